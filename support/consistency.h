// Internal consistency failures of the compiler-side support code (vec,
// hash_table, the collector stubs).  The diagnostics install their
// assertion routine as the handler; without one the process aborts.
#ifndef ZAV_SUPPORT_CONSISTENCY_H
#define ZAV_SUPPORT_CONSISTENCY_H

typedef void (*consistency_failure_fn)(const char *file, int line,
                                       const char *function);
extern consistency_failure_fn consistency_failure_handler;

// Calls the handler; aborts when there is none or it returns.
[[noreturn]] void report_consistency_failure(const char *file, int line,
                                             const char *function);

#endif
