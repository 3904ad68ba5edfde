// Internal consistency failures of the compiler-side support code.
#include "support/consistency.h"

#include <cstdlib>

consistency_failure_fn consistency_failure_handler;

void report_consistency_failure(const char *file, int line,
                                const char *function) {
  if (consistency_failure_handler)
    consistency_failure_handler(file, line, function);
  abort();
}
