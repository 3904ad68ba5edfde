// The driver's main method: the stages of one run, in order.
#include "zav.h"
#include "diagnostic-core.h"
#include "diagnostic.h"
#include "intl.h"

#include <cstdlib>
#include <cstring>

static int signal_child_count;
static int greatest_child_status = 1;
static bool pass_exit_codes;
static unsigned input_file_count;

compiler_driver::compiler_driver()
  : explicit_link_inputs(nullptr), decoded_options(nullptr), decoded_option_count(0)
{
}

compiler_driver::~compiler_driver()
{
  free(explicit_link_inputs);
  free(decoded_options);
}

static void record_program_name(const char *argv0)
{
  const char *slash = strrchr(argv0, '/');
  program_name = slash ? slash + 1 : argv0;
}

void compiler_driver::decode_driver_arguments(int argc, char **argv)
{
  decoded_options = static_cast<decoded_option *>(calloc(argc, sizeof *decoded_options));
  decoded_option_count = argc;
  for (int i = 1; i < argc; i++) {
    decoded_options[i].arg = argv[i];
    decoded_options[i].is_input = argv[i][0] != '-';
    if (decoded_options[i].is_input)
      input_file_count++;
  }
}

void compiler_driver::set_up_process_state()
{
  init_message_catalog();
  init_diagnostic_engine(global_diagnostic_engine, 0);
  apply_color_mode(global_diagnostic_engine, -1);
  apply_url_mode(global_diagnostic_engine, -1);
}

bool compiler_driver::prepare_input_files()
{
  if (input_file_count == 0)
    fatal_error(unknown_location, "no input files");
  return any_error_reported();
}

void compiler_driver::finish_run() {}

int compiler_driver::compute_exit_status()
{
  if (signal_child_count != 0)
    return 2;
  if (!any_error_reported())
    return 0;
  return pass_exit_codes ? greatest_child_status : 1;
}

int compiler_driver::run(int argc, char **argv)
{
  record_program_name(argv[0]);
  decode_driver_arguments(argc, argv);
  set_up_process_state();
  if (!prepare_input_files())
    finish_run();
  return compute_exit_status();
}
