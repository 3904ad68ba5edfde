// Stand-in with the real interface; see opts-help-stand-in.h.

#include "opts-help-stand-in.h"

void print_specific_help(unsigned, unsigned, unsigned, option_values *, unsigned) {}
