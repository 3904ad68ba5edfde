// Stand-in for the common option handler: the stored value is all that
// happens.

#include "opts.h"

bool common_handle_option(option_values *, option_values *, const decoded_option *, unsigned,
                          int, location_t, const option_handler_table *, diagnostic_engine *,
                          void (*)()) {
  return true;
}
