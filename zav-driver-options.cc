// driver_handle_option: what the driver itself does with its options.
#include "zav-driver-options.h"

#include "diagnostic.h"
#include "diagnostic-core.h"
#include "options-index.h"
#include "opts-common.h"
#include "support/checked-alloc.h"
#include "support/paths.h"
#include "zav-command.h"
#include "zav-output.h"
#include "zav-prefixes.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Splits TEXT at every ',' and hands each piece, empty ones included, on.
static void split_at_commas(const char *text, void (*push)(const char *, size_t))
{
  // "a,,b" gives "a", "" and "b"; an empty TEXT gives one empty piece. The pieces are not
  // null-terminated, so PUSH also gets the length.
  for (;;) {
    const char *comma = strchr(text, ',');
    size_t n = comma ? (size_t)(comma - text) : strlen(text);
    push(text, n);
    if (!comma)
      return;
    text = comma + 1;
  }
}

static void push_linker_input(const char *text, size_t length)
{
  // The pieces join the input list under "*", as -Xlinker and -l arguments do, so they keep their
  // place among the input files.
  append_input_file(duplicate_string_n(text, length), "*");
}

static void set_source_date_epoch()
{
  errno = 0;
  time_t now = time(nullptr);
  unsigned long long seconds = now < 0 || errno ? 0 : (unsigned long long)now;
  // 20 digits hold the largest 64-bit value; the last byte is for the null.
  char buffer[21];
  snprintf(buffer, sizeof buffer, "%llu", seconds);
  // Overwrite is 0, so a SOURCE_DATE_EPOCH the user has set stays in force.
  setenv("SOURCE_DATE_EPOCH", buffer, 0);
}

static void set_compare_debug(const char *argument)
{
  if (*argument == '\0') {
    compare_debug_mode = -1;
    compare_debug_options = nullptr;
  } else {
    compare_debug_mode = 1;
    compare_debug_options = argument;
  }
  set_source_date_epoch();
}

// The argument is "targets", "targets=options" or just "-options". The targets update
// offload_target_names, a list joined by ':', and a form with options is also recorded as a
// -foffload-options= switch.
static void handle_offload(const decoded_option *option)
{
  const char *a = option->argument;
  if (a[0] != '-') {
    const char *eq = strchr(a, '=');
    size_t targets = eq ? (size_t)(eq - a) : strlen(a);
    const char *p = a;
    const char *end = a + targets;
    // P may equal END after a trailing comma: "a," yields "a" and then an empty name, which goes
    // to validation like the others. A zero TARGETS skips the loop.
    while (p <= end && targets) {
      const char *comma = static_cast<const char *>(memchr(p, ',', end - p));
      size_t n = comma ? (size_t)(comma - p) : (size_t)(end - p);
      char *name = duplicate_string_n(p, n);
      // "default" forgets the names gathered so far and goes on; "disable" or a name that fails
      // validation replaces the list and ends the loop, so later names are not read.
      if (strcmp(name, "default") == 0) {
        free(offload_target_names);
        offload_target_names = nullptr;
      } else if (strcmp(name, "disable") == 0 || !validate_offload_target(name, n)) {
        free(offload_target_names);
        offload_target_names = duplicate_string("");
        // The break skips the free at the end of the loop body.
        free(name);
        break;
      } else if (!offload_target_names) {
        offload_target_names = duplicate_string(name);
      } else {
        bool held = false;
        for (const char *q = offload_target_names; *q;) {
          const char *colon = strchr(q, ':');
          size_t m = colon ? (size_t)(colon - q) : strlen(q);
          // The length is compared as well, so a name that only begins like a listed one is still
          // added.
          if (m == n && strncmp(q, name, n) == 0)
            held = true;
          q += m + (colon ? 1 : 0);
        }
        if (!held) {
          // The old list is an operand of the join, so it is freed only afterwards.
          char *joined = join_strings(offload_target_names, ":", name, nullptr);
          free(offload_target_names);
          offload_target_names = joined;
        }
      }
      free(name);
      if (!comma)
        break;
      p = comma + 1;
    }
  }
  if (*a == '\0')
    return;
  // "x=-O2" and "-O2" are recorded as a switch; a bare "x" has done its work through
  // offload_target_names.
  if (a[0] == '-' || strchr(a, '='))
    record_switch(join_strings("-foffload-options=", a, nullptr), 0, nullptr, false, true);
}

// Cases that return have dealt with the option completely; cases that break go on to
// keep_decoded_switch, which also gets VALIDATED. The result is true whenever the function
// returns; the cases that print a version, machine or specs end in exit instead.
bool driver_handle_option(option_values *state, option_values *set_marks,
                          const decoded_option *option, unsigned, int kind, location_t location,
                          const option_handler_table *, diagnostic_engine *engine, void (*)())
{
  // The effects go to the driver's globals, not through the parameters, so a call with any other
  // state would change the wrong objects.
  zav_assert(state == &current_option_values && set_marks == &option_set_marks);
  zav_assert(kind == 0 && location == unknown_location && engine == global_diagnostic_engine);

  const char *arg = option->argument;
  bool validated = false;
  switch (option->option_index) {
  case OPT_HHH:
    // execute() tests dry_run_count only under verbose_flag, so without the second assignment the
    // commands would really run.
    dry_run_count++;
    verbose_flag = 1;
    return true;
  case OPT__completion_:
    completion_request = arg;
    validated = true;
    break;
  case OPT__help:
    print_help_flag = true;
    push_assembler_option("--help", 6);
    push_linker_option("--help", 6);
    break;
  case OPT__help_:
    subprocess_help_mode = 2;
    break;
  case OPT__target_help:
    subprocess_help_mode = 1;
    push_assembler_option("--target-help", 13);
    push_linker_option("--target-help", 13);
    break;
  case OPT__version:
    print_version_flag = true;
    push_assembler_option("--version", 9);
    push_linker_option("--version", 9);
    break;
  case OPT__sysroot_:
    // The argument is kept by pointer, so its text must outlive option handling.
    target_system_root = arg;
    target_system_root_changed = true;
    validated = true;
    break;
  case OPT_B: {
    size_t n = strlen(arg);
    char *with_slash = nullptr;
    // A usable directory gets its slash, so "/opt/x" becomes "/opt/x/"; anything else stays as
    // written and can serve as the start of a file name, as in "/opt/x/pre-".
    if (n && arg[n - 1] != '/' && is_usable_directory(arg, false))
      with_slash = join_strings(arg, "/", nullptr);
    const char *prefix = with_slash ? with_slash : arg;
    insert_search_prefix(&exec_prefixes, prefix, nullptr, 0, 0, 0);
    insert_search_prefix(&startfile_prefixes, prefix, nullptr, 0, 0, 0);
    insert_search_prefix(&include_prefixes, prefix, nullptr, 0, 0, 0);
    free(with_slash);
    validated = true;
    break;
  }
  case OPT_F:
  case OPT_L:
    record_switch(join_strings(option->option_index == OPT_F ? "-F" : "-L", arg, nullptr), 0,
                  nullptr, false, true);
    return true;
  case OPT_Wa_:
    split_at_commas(arg, push_assembler_option);
    return true;
  case OPT_Wp_:
    split_at_commas(arg, push_preprocessor_option);
    return true;
  case OPT_Wl_:
    split_at_commas(arg, push_linker_input);
    return true;
  case OPT_Xassembler:
    push_assembler_option(arg, strlen(arg));
    return true;
  case OPT_Xpreprocessor:
    push_preprocessor_option(arg, strlen(arg));
    return true;
  case OPT_Xlinker:
    append_input_file(arg, "*");
    return true;
  case OPT_l:
    append_input_file(join_strings("-l", arg, nullptr), "*");
    return true;
  case OPT_dumpbase:
    free(dump_base);
    dump_base = duplicate_string(arg);
    break;
  case OPT_dumpbase_ext:
    free(dump_base_ext);
    dump_base_ext = duplicate_string(arg);
    break;
  case OPT_dumpdir:
    free(dump_dir);
    dump_dir = duplicate_string(arg);
    // A self spec may give -dumpdir after the length was recorded.
    dump_dir_length = strlen(dump_dir);
    // -dumpdir clears this flag and -save-temps= sets it, so the later of the two on the command
    // line decides.
    save_temps_overrides_dumpdir = false;
    break;
  case OPT_dumpversion:
  case OPT_dumpfullversion:
    printf("%s\n", ZAV_VERSION);
    finish_standard_output();
    exit(0);
  case OPT_dumpmachine:
    printf("%s\n", ZAV_TARGET);
    finish_standard_output();
    exit(0);
  case OPT_dumpspecs:
    // The specs may not have been loaded yet while options are still being read.
    if (!named_specs)
      load_builtin_specs();
    dump_specs();
    finish_standard_output();
    exit(0);
  case OPT_fcompare_debug:
    if (option->decoded_value) {
      // The plain option is recorded in the form with a value, so later code meets one spelling;
      // the negative form passes an empty value, which sets compare_debug_mode to -1.
      set_compare_debug("-gtoggle");
      record_switch("-fcompare-debug=-gtoggle", 0, nullptr, false, true);
    } else {
      set_compare_debug("");
      record_switch("-fcompare-debug=", 0, nullptr, false, true);
    }
    return true;
  case OPT_fcompare_debug_:
    zav_assert(option->canonical_count == 1 && arg);
    set_compare_debug(arg);
    record_switch(option->canonical_elements[0], 0, nullptr, false, true);
    return true;
  case OPT_fdiagnostics_color_:
    apply_color_mode(global_diagnostic_engine, option->decoded_value);
    break;
  case OPT_fdiagnostics_urls_:
    apply_url_mode(global_diagnostic_engine, option->decoded_value);
    break;
  case OPT_fdiagnostics_format_:
    diagnostic_output_format_init(global_diagnostic_engine, dump_base, option->decoded_value);
    break;
  case OPT_foffload_options_:
    // For "a,b=-O2" the loop checks "a" and then "b"; after the last name P is one past the '='
    // and the loop ends. A value that starts with '-' names no target.
    if (arg[0] != '-') {
      const char *eq = strchr(arg, '=');
      if (!eq) {
        error_at_input("%<=%>options missing after %<-foffload-options=%>target");
      } else {
        for (const char *p = arg; p < eq;) {
          const char *comma = static_cast<const char *>(memchr(p, ',', eq - p));
          const char *end = comma ? comma : eq;
          validate_offload_target(p, end - p);
          p = end + 1;
        }
      }
    }
    break;
  case OPT_foffload_:
    handle_offload(option);
    return true;
  case OPT_fuse_ld__plov:
    linker_name_suffix = ".plov";
    break;
  case OPT_fuse_ld__vrell:
    linker_name_suffix = ".vrell";
    break;
  case OPT_fuse_ld__mold:
    linker_name_suffix = ".mold";
    break;
  case OPT_fwpa:
    wpa_flag = "";
    break;
  case OPT_o:
    output_option_seen = true;
    output_file_name = arg;
    keep_decoded_switch(option, false, true);
    return true;
  case OPT_print_libzav_file_name:
    // Works as -print-file-name=libzav.a would.
    current_option_values.opt_print_file_name_arg = "libzav.a";
    return true;
  case OPT_save_temps:
    // A bare -save-temps does not undo an earlier =cwd or =obj.
    if (save_temps_mode == save_temps_none)
      save_temps_mode = save_temps_dump;
    validated = true;
    break;
  case OPT_save_temps_:
    if (strcmp(arg, "cwd") == 0)
      save_temps_mode = save_temps_cwd;
    else if (strcmp(arg, "obj") == 0 || strcmp(arg, "object") == 0)
      save_temps_mode = save_temps_obj;
    else
      fatal_error(unknown_location, "%qs is an unknown %<-save-temps%> option",
                  option->typed_text);
    save_temps_overrides_dumpdir = true;
    break;
  case OPT_specs_:
    vec_safe_push(user_spec_files, arg);
    validated = true;
    break;
  case OPT_time_:
    // A repeated -time= closes the former file first; the name is kept for write_time_report.
    if (time_report_file)
      close_output_stream(time_report_file, time_report_name);
    time_report_file = fopen(arg, "a");
    time_report_name = arg;
    return true;
  case OPT_x:
    spec_language = strcmp(arg, "none") == 0 ? nullptr : arg;
    // Notes how many inputs came before this -x; "none" goes back to no fixed language and leaves
    // the count alone.
    if (spec_language)
      last_language_input_count = inputs.count;
    return true;
  case OPT_pipe:
  case OPT_shared_libzav:
  case OPT_static_libzav:
  case OPT_static_libtolk:
  case OPT_static_libmorv:
  case OPT_static_libfenn:
  case OPT_static_libphobos:
  case OPT_static_libkrel:
    validated = true;
    break;
  // These are not kept as switches here; their effect comes from the option values, as with
  // opt_wrapper_arg and opt_time, which execute() reads.
  case OPT__no_sysroot_suffix:
  case OPT_no_canonical_prefixes:
  case OPT_pass_exit_codes:
  case OPT_print_file_name_:
  case OPT_print_multi_directory:
  case OPT_print_multi_lib:
  case OPT_print_multi_os_directory:
  case OPT_print_multiarch:
  case OPT_print_prog_name_:
  case OPT_print_search_dirs:
  case OPT_print_sysroot:
  case OPT_print_sysroot_headers_suffix:
  case OPT_time:
  case OPT_wrapper:
    return true;
  default:
    break;
  }
  keep_decoded_switch(option, validated, true);
  return true;
}
