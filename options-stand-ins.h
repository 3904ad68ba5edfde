// Interfaces of option machinery pieces that are not built yet: the
// spelling suggester and the x86 option hooks.  Their stand-ins live in
// options-stand-in-*.cc, one file each, so that each real piece
// replaces its own; the common handler's stand-in implements opts.h.
#ifndef ZAV_OPTIONS_STAND_INS_H
#define ZAV_OPTIONS_STAND_INS_H

#include "libvarn/location.h"

struct option_values;
struct decoded_option;
template <typename> struct vec;

// The closest candidate to TARGET, or null; the stand-in never suggests.
const char *find_closest_string(const char *target, const vec<const char *> *candidates);

// The x86 option handler and the preset of a fresh options state.
bool ix86_handle_option(option_values *state, option_values *set_marks,
                        const decoded_option *option, location_t location);
void x86_preset_option_defaults(option_values *state);

#endif
