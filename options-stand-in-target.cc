// Stand-in for the x86 option hooks: accepts every target option and
// presets the two settings that the target decides later.

#include "options-stand-ins.h"

#include "opts-common.h"

bool ix86_handle_option(option_values *, option_values *, const decoded_option *, location_t) {
  return true;
}

void x86_preset_option_defaults(option_values *state) {
  state->flag_pcc_struct_return = 2;  // not yet decided
  state->flag_asynchronous_unwind_tables = 2;
}
