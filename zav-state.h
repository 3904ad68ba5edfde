// Driver-wide state shared by the stages: the naming state that
// process_command derives, the settings the driver's own options record,
// and the multilib and sysroot results.  All of it lives for the run.
#ifndef ZAV_STATE_H
#define ZAV_STATE_H

#include "vec.h"

#include <cstddef>
#include <cstdio>

// Naming state.
extern char *dump_dir, *dump_base, *dump_base_ext, *output_base;
extern size_t dump_dir_length, output_base_length;
extern bool dumpdir_dash_added;
enum { save_temps_none, save_temps_cwd, save_temps_dump, save_temps_obj };
extern int save_temps_mode;
extern int compare_debug_mode;   // 0 off; 1 on; 2, 3 pending; negative: second run
extern const char *output_file_name;

// Settings of the driver's own options; the ones the option machinery
// stores live in the options state and are named here for the driver.
extern int &verbose_flag;        // -v, also set by -###
extern int dry_run_count;        // -###: echo, do not run
extern int &pipe_flag;           // -pipe
extern bool at_files_used;       // @files changed the argument vector
extern bool stop_before_link;    // -E, -S or -c
extern bool print_help_flag, print_version_flag;
extern int subprocess_help_mode;          // 1 --target-help, 2 --help=
extern const char *completion_request;    // --completion=
extern bool save_temps_overrides_dumpdir;
extern bool output_option_seen;
extern const char *spec_language;         // -x, null for "none"
extern int last_language_input_count;
extern const char *compare_debug_options;
extern bool undefined_env_allowed;
extern char *offload_target_names;
extern const char *linker_name_suffix;    // -fuse-ld=
extern const char *wpa_flag;              // -fwpa: set to ""
extern vec<const char *> *user_spec_files;
extern FILE *time_report_file;            // -time=
extern const char *time_report_name;      // its file name
extern int added_library_count;           // by lang_specific_driver
extern char *libexec_prefix;
extern char *compiler_version;

// Texts collected from -Wa, -Xassembler, -Wp, -Xpreprocessor, -Wl, -Xlinker.
extern vec<char *> *assembler_option_list, *preprocessor_option_list, *linker_option_list;

// The exec prefix (ZAV_EXEC_PREFIX or derived); null when none.
extern char *exec_prefix;

// Multilib results; null or "." when none.
extern const char *multilib_dir, *multilib_os_dir, *multiarch_dir;

// System root (--sysroot=) and its suffixes.
extern const char *target_system_root, *target_sysroot_suffix, *target_sysroot_hdrs_suffix;
extern bool target_system_root_changed;

// "x86_64-zq-linux-kiv/31.7.2/" and "x86_64-zq-linux-kiv/".
extern const char *machine_suffix, *just_machine_suffix;

#endif
