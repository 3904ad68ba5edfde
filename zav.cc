// The driver's main method: the stages of one run, in order.
#include "zav.h"

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "intl.h"
#include "opts-common.h"
#include "pretty-print.h"
#include "support/argv.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "zav-compile.h"
#include "zav-env.h"
#include "zav-execute.h"
#include "zav-multilib.h"
#include "zav-output.h"
#include "zav-prefixes.h"
#include "zav-queries.h"
#include "zav-spec-texts.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-stand-ins.h"
#include "zav-state.h"
#include "zav-switches.h"
#include "zav-temps.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Takes one invocation of the compiler driver from its argument vector to an exit status. The run
// method expands response files, decodes the options, sets up diagnostics, cleanup and specs, and
// hands settings to child processes through the environment. Completion requests and answered
// queries end the run early with status 0; otherwise inputs are matched to compilers, compiled and
// linked, and temporary files are removed. The stages share the driver object and globals such as
// switches, inputs and the cleanup queues, so their order matters.
static obstack environment_obstack;

compiler_driver::compiler_driver()
  : explicit_link_inputs(nullptr), decoded_options(nullptr), decoded_option_count(0),
    suggester()
{
  global_env.set_modes(false, false);
}

compiler_driver::~compiler_driver()
{
  free(explicit_link_inputs);
  free(decoded_options);
  destroy_option_suggester(&suggester);
}

static void record_program_name(const char *argv0)
{
  // The name points into argv0 instead of a copy, so that string must stay alive. "/usr/bin/zav"
  // gives "zav"; without a slash the whole string is used.
  const char *slash = strrchr(argv0, '/');
  program_name = slash ? slash + 1 : argv0;
  set_allocation_program_name(program_name);
}

void compiler_driver::decode_driver_arguments(int argc, char **argv)
{
  begin_option_obstack();
  init_options_struct(&current_option_values, &option_set_marks);
  // The array and its count land in members because prepare_specs reads them later; the destructor
  // frees the array.
  decode_argv_options(argc, argv, 0x80000, &decoded_options, &decoded_option_count);
}

void compiler_driver::set_up_process_state()
{
  disable_locking_on_standard_streams();
  init_message_catalog();
  init_diagnostic_engine(global_diagnostic_engine, 0);
  apply_color_mode(global_diagnostic_engine, -1);
  apply_url_mode(global_diagnostic_engine, -1);
  // Covers the paths of run that return before finish_run. After finish_run the exit queue is
  // already empty, so this second call finds nothing to delete.
  if (atexit(remove_queued_temp_files) != 0)
    fatal_error(unknown_location, "atexit failed");
  install_fatal_signal_handlers();
  raise_stack_limit(0x4000000);
  init_spec_interpreter();
}

// Builds "NAME=VALUE" on the environment obstack, begun afresh per text.
static const char *environment_text(const char *name, const char *value)
{
  obstack_init(&environment_obstack);
  obstack_grow_text(&environment_obstack, name);
  obstack_grow_text(&environment_obstack, value);
  obstack_1grow(&environment_obstack, '\0');
  return static_cast<const char *>(obstack_finish(&environment_obstack));
}

// Joins the options into one value, each in single quotes with a space between, so that
// shell-style parsing gets them back whole. The options -a and it's become TRESK_AS_OPTIONS='-a'
// 'it'\''s'. With a null or empty list the variable is left as it was.
static void export_assembler_options()
{
  if (vec_safe_is_empty(assembler_option_list))
    return;
  obstack_init(&environment_obstack);
  obstack_grow_text(&environment_obstack, "TRESK_AS_OPTIONS=");
  for (unsigned i = 0; i < assembler_option_list->length(); i++) {
    if (i)
      obstack_1grow(&environment_obstack, ' ');
    obstack_1grow(&environment_obstack, '\'');
    // A quote inside an option would end the quoting early.
    for (const char *p = (*assembler_option_list)[i]; *p; p++) {
      if (*p == '\'')
        obstack_grow_text(&environment_obstack, "'\\''");
      else
        obstack_1grow(&environment_obstack, *p);
    }
    obstack_1grow(&environment_obstack, '\'');
  }
  obstack_1grow(&environment_obstack, '\0');
  global_env.xput(static_cast<const char *>(obstack_finish(&environment_obstack)));
}

static void export_tresk_zav(const char *argv0)
{
  global_env.xput(environment_text("TRESK_ZAV=", argv0));
}

static void export_dravrun_path()
{
  // Without an executable dravrun on the prefixes, neither the spec nor the variable is touched.
  char *path = find_on_prefixes(&exec_prefixes, "dravrun", X_OK, false);
  if (!path)
    return;
  obstack ob;
  obstack_init(&ob);
  for (const char *p = path; *p; p++) {
    if (*p == ' ' || *p == '\t')
      obstack_1grow(&ob, '\\');
    obstack_1grow(&ob, *p);
  }
  obstack_1grow(&ob, '\0');
  const char *exported = static_cast<char *>(obstack_finish(&ob));
  // The spec text is read again by the interpreter: every character it
  // treats specially is escaped, not only blanks.
  set_static_spec(&drav_run_spec, escape_for_spec(path), true);
  global_env.xput(environment_text("TRESK_DRAVRUN=", exported));
  // environment_text has already copied the exported text to its own obstack, so this one can be
  // released.
  obstack_free(&ob, nullptr);
  free(path);
}

static void export_offload_targets()
{
  if (offload_target_names && *offload_target_names)
    global_env.xput(environment_text("OFFLOAD_TARGET_NAMES=", offload_target_names));
  free(offload_target_names);
  offload_target_names = nullptr;
}

// These errors are not fatal, so the loop names every unvalidated switch; prepare_input_files then
// sees them and stops the run.
void compiler_driver::report_unrecognized_switches()
{
  for (int i = 0; i < switches.count; i++) {
    if (switches.entries[i].validated)
      continue;
    const char *text = switches.entries[i].text;
    char *shown = escape_for_display(text);
    if (const char *hint = suggest_option(&suggester, text))
      error_at_input("unrecognized command-line option %<-%s%>; did you mean %<-%s%>?", shown,
                     hint);
    else
      error_at_input("unrecognized command-line option %<-%s%>", shown);
    free(shown);
  }
}

// Returns true when errors were already reported: nothing is allocated, and run skips compiling,
// linking and finish_run.
bool compiler_driver::prepare_input_files()
{
  // Libraries the driver added itself do not count as input.
  if (inputs.count == added_library_count)
    fatal_error(unknown_location, "no input files");
  if (any_error_reported())
    return true;
  output_names_count = inputs.count;
  output_names = static_cast<const char **>(checked_calloc(inputs.count + 1, sizeof(char *)));
  explicit_link_inputs = static_cast<unsigned char *>(checked_calloc(inputs.count + 1, 1));
  // Combining starts from the options, and a single input whose compiler is not combinable turns
  // it off for all.
  combine_inputs = output_option_seen || wpa_flag;
  int language_inputs = 0, compiled_inputs = 0;
  compiler_entry *input_compiler = nullptr;
  for (int i = 0; i < inputs.count; i++) {
    input_file &f = inputs.entries[i];
    compiler_entry *c = find_input_compiler(f.name, strlen(f.name), f.language);
    if (c && !c->combinable)
      combine_inputs = false;
    if (c)
      compiled_inputs++;
    // An input that -x gives a different compiler keeps that compiler but does not replace
    // input_compiler, which later inputs are compared with.
    if (language_inputs > 0 && c && c != input_compiler && f.language && f.language[0] != '*') {
      f.compiler = c;
    } else if (c) {
      language_inputs++;
      input_compiler = c;
      f.compiler = c;
    } else {
      f.compiler = nullptr;
      // No compiler claims this input, so it is marked for the linker; the zeroed array leaves the
      // others unmarked.
      explicit_link_inputs[i] = 1;
    }
    f.compiled = false;
    f.preprocessed = false;
  }
  // Every input with a compiler counts, also one that -x sent to another
  // compiler: its output would overwrite the first one's.
  if (!combine_inputs && stop_before_link && output_option_seen && compiled_inputs > 1)
    fatal_error(unknown_location,
                "cannot specify %<-o%> with %<-c%>, %<-S%> or %<-E%> with multiple files");
  return false;
}

void compiler_driver::finish_run()
{
  // The failure queue is handled first. A file on both queues is gone by the second pass, where
  // the failed stat skips it silently.
  if (any_error_reported())
    delete_failure_queue();
  remove_queued_temp_files();
  if (print_help_flag) {
    printf("\nFor bug reporting instructions, please see:\n<%s>\n", ZAV_BUG_URL);
    finish_standard_output();
  }
}

// A child ended by a signal outranks ordinary errors and gives 2. Otherwise errors give 1, or
// greatest_child_status if opt_pass_exit_codes is set.
int compiler_driver::compute_exit_status()
{
  if (signal_child_count != 0)
    return 2;
  if (!any_error_reported())
    return 0;
  return current_option_values.opt_pass_exit_codes ? greatest_child_status : 1;
}

int compiler_driver::run(int argc, char **argv)
{
  record_program_name(argv[0]);
  char **original = argv;
  splice_response_files(&argc, &argv);
  // A changed pointer is the sign that splicing replaced the argument vector.
  at_files_used = argv != original;
  decode_driver_arguments(argc, argv);
  set_up_process_state();
  build_multilib_texts();
  prepare_specs(decoded_option_count, decoded_options);
  export_assembler_options();
  export_tresk_zav(argv[0]);
  if (!stop_before_link)
    export_dravrun_path();
  export_offload_targets();
  report_unrecognized_switches();
  if (completion_request) {
    print_option_completions(&suggester, completion_request);
    finish_standard_output();
    return 0;
  }
  if (answer_queries() == 0) {
    finish_standard_output();
    return 0;
  }
  if (!prepare_input_files()) {
    // The link marks set by prepare_input_files are passed to both stages, so compiling must come
    // before linking.
    do_spec_on_infiles(explicit_link_inputs);
    maybe_run_linker(argv[0], explicit_link_inputs);
    finish_run();
  }
  if (time_report_file) {
    close_output_stream(time_report_file, time_report_name);
    time_report_file = nullptr;
  }
  return compute_exit_status();
}
