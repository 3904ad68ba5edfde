// Stand-in for the help listings, which are not built yet: the real
// interface with the least behaviour.  The driver never lists help
// through the option machinery, so nothing it does depends on this.
#ifndef ZAV_OPTS_HELP_STAND_IN_H
#define ZAV_OPTS_HELP_STAND_IN_H

struct option_values;

// Prints one heading and the options selected by the flags.
void print_specific_help(unsigned include_flags, unsigned exclude_flags, unsigned any_flags,
                         option_values *state, unsigned language_mask);

#endif
