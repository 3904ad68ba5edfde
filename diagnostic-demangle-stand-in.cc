// Until the support library carries the demangler, backtraces print the
// names as the symbol table has them.
#include "support/demangle.h"

char *demangle_symbol_name(const char *, int) { return nullptr; }
