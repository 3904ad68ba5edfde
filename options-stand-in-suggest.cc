// Stand-in for the spelling suggester: never suggests.

#include "options-stand-ins.h"

const char *find_closest_string(const char *, const vec<const char *> *) { return nullptr; }
