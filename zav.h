// The driver's spine: the compiler_driver object and its stages.
#ifndef ZAV_ZAV_H
#define ZAV_ZAV_H

#include "opt-suggestions.h"

// Declares the object whose run method calls the private stages in order, and which owns the
// decoded options and the per-input link marks; the destructor frees both, so a copy would free
// them twice.
struct decoded_option;

class compiler_driver {
public:
  compiler_driver();
  ~compiler_driver();
  compiler_driver(const compiler_driver &) = delete;
  compiler_driver &operator=(const compiler_driver &) = delete;

  int run(int argc, char **argv);

private:
  void decode_driver_arguments(int argc, char **argv);
  void set_up_process_state();
  void report_unrecognized_switches();
  bool prepare_input_files();
  void finish_run();
  int compute_exit_status();

  unsigned char *explicit_link_inputs;
  decoded_option *decoded_options;
  unsigned decoded_option_count;
  option_suggester suggester;
};

#endif
