/*
 * Passes each argument after argv[0] to record_switch in order, stopping with a fatal error at one
 * without a leading '-' or a bare '-'.
 */
#include "zav-option-stand-in.h"

#include "diagnostic-core.h"
#include "zav-switches.h"

#include <cstring>

void read_spec_generated_switches(int argc, const char **argv)
{
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] != '-')
      fatal_error(unknown_location, "switch %qs does not start with %<-%>", argv[i]);
    if (argv[i][1] == '\0')
      fatal_error(unknown_location, "spec-generated switch is just %<-%>");
    record_switch(argv[i], 0, nullptr, false, true);
  }
}
