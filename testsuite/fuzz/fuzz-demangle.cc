// Fuzz target for the C++ symbol demangler: every input under the option
// sets callers use, including the one that lifts the limits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "support/demangle.h"

static void discard(const char *, size_t, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  static const int option_sets[] = {
      DEMANGLE_BACKTRACE_OPTIONS,
      0,
      DEMANGLE_TYPES | DEMANGLE_PARAMS,
      DEMANGLE_JAVA | DEMANGLE_PARAMS | DEMANGLE_RET_POSTFIX,
      DEMANGLE_PARAMS | DEMANGLE_RET_DROP | DEMANGLE_TYPES,
      DEMANGLE_BACKTRACE_OPTIONS | DEMANGLE_TYPES | DEMANGLE_NO_RECURSE_LIMIT,
  };
  for (int options : option_sets) free(demangle_symbol_name(text.c_str(), options));
  demangle_with_callback(text.c_str(), DEMANGLE_PARAMS, discard, nullptr);
  is_mangled_constructor(text.c_str());
  is_mangled_destructor(text.c_str());
  return 0;
}
