// Stand-ins with the real interfaces; see options-stand-ins.h.

#include "options-stand-ins.h"

#include "opts.h"

const char *find_closest_string(const char *, const vec<const char *> *) { return nullptr; }

bool ix86_handle_option(option_values *, option_values *, const decoded_option *, location_t) {
  return true;
}

// Undecided until the target's option handling has run.
void x86_preset_option_defaults(option_values *state) {
  state->flag_pcc_struct_return = 2;
  state->flag_asynchronous_unwind_tables = 2;
}

// Accepts every option; the stored value is all that happens for now.
bool common_handle_option(option_values *, option_values *, const decoded_option *, unsigned,
                          int, location_t, const option_handler_table *, diagnostic_engine *,
                          void (*)()) {
  return true;
}
