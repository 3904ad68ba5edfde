#include "zav-state.h"

char *dump_dir, *dump_base, *dump_base_ext, *output_base;
size_t dump_dir_length, output_base_length;
bool dumpdir_dash_added;
int save_temps_mode;
int compare_debug_mode;
const char *output_file_name;

bool verbose_flag;
bool dry_run_flag;
bool pipe_flag;
bool at_files_used;
bool stop_before_link;

vec<char *> *assembler_option_list, *preprocessor_option_list, *linker_option_list;

char *exec_prefix;

const char *multilib_dir, *multilib_os_dir, *multiarch_dir;

const char *target_system_root, *target_sysroot_suffix, *target_sysroot_hdrs_suffix;
bool target_system_root_changed;

const char *machine_suffix = ZAV_TARGET "/" ZAV_VERSION "/";
const char *just_machine_suffix = ZAV_TARGET "/";
