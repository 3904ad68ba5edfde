// The options state as a whole: its initialisation, the common option
// handler, warning control and the quoted options string that the driver
// hands to its children.
#ifndef ZAV_OPTS_H
#define ZAV_OPTS_H

#include "opts-common.h"

bool common_handle_option(option_values *state, option_values *set_marks,
                          const decoded_option *option, unsigned language_mask, int kind,
                          location_t location, const option_handler_table *handlers,
                          diagnostic_engine *engine, void (*handler_context)());

// The target's defaults that a fresh options state starts with.
enum : int { target_default_flags = 0x10002802, target_default_unwind_tables = 0 };

#endif
