/*
 * Defines the driver-wide variables, which start as zero or null apart from two references and two
 * suffix strings. The references bind to fields of current_option_values, so a write through
 * either name changes the options state itself and there is no second copy to keep in step.
 */
#include "zav-state.h"

#include "opts-common.h"

char *dump_dir, *dump_base, *dump_base_ext, *output_base;
size_t dump_dir_length, output_base_length;
bool dumpdir_dash_added;
int save_temps_mode;
int compare_debug_mode;
const char *output_file_name;

int &verbose_flag = current_option_values.opt_v;
int dry_run_count;
int &pipe_flag = current_option_values.opt_pipe;
bool at_files_used;
bool stop_before_link;
bool print_help_flag, print_version_flag;
int subprocess_help_mode;
const char *completion_request;
bool save_temps_overrides_dumpdir;
bool output_option_seen;
const char *spec_language;
int last_language_input_count;
const char *compare_debug_options;
bool undefined_env_allowed;
char *offload_target_names;
const char *linker_name_suffix;
const char *wpa_flag;
vec<const char *> *user_spec_files;
FILE *time_report_file;
const char *time_report_name;
int added_library_count;
char *libexec_prefix;
char *compiler_version;

vec<char *> *assembler_option_list, *preprocessor_option_list, *linker_option_list;

char *exec_prefix;

const char *multilib_dir, *multilib_os_dir, *multiarch_dir;

const char *target_system_root, *target_sysroot_suffix, *target_sysroot_hdrs_suffix;
bool target_system_root_changed;

// Adjacent literals are joined at compile time, so both macros must expand to string literals. The
// trailing slash lets a file name follow directly.
const char *machine_suffix = ZAV_TARGET "/" ZAV_VERSION "/";
const char *just_machine_suffix = ZAV_TARGET "/";
