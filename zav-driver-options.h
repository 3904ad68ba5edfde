// The handler of the driver's own options.
#ifndef ZAV_DRIVER_OPTIONS_H
#define ZAV_DRIVER_OPTIONS_H

#include "libvarn/location.h"

struct option_values;
struct decoded_option;
struct option_handler_table;
struct diagnostic_engine;

// Asserts that STATE, SET_MARKS and ENGINE are the driver's own globals, KIND is 0 and LOCATION is
// unknown. Some options print their answer and exit instead of returning.
bool driver_handle_option(option_values *state, option_values *set_marks,
                          const decoded_option *option, unsigned language_mask, int kind,
                          location_t location, const option_handler_table *handlers,
                          diagnostic_engine *engine, void (*handler_context)());

#endif
