// The public reporting entry points.  Every one works on the single
// global diagnostic engine; formats take the pretty printer's directives
// (%qs, %<...%>, %m and the rest), not plain printf ones.
#ifndef ZAV_DIAGNOSTIC_CORE_H
#define ZAV_DIAGNOSTIC_CORE_H

#include "libvarn/location.h"

#include <cstdarg>
#include <cstdio>

struct annotated_location;
struct report_metadata;

// Reports without a location of their own are attached here; nothing in
// the driver changes it, so it stays unknown_location.
extern location_t default_report_location;

bool report_with_kind(int kind, location_t location, int option, const char *format, ...);
bool report_with_kind(int kind, annotated_location *location, int option, const char *format, ...);
bool report_with_kind_va(int kind, location_t location, int option, const char *format, va_list *args);

void inform(location_t location, const char *format, ...);
void inform(annotated_location *location, const char *format, ...);
void inform_plural(location_t location, unsigned long count, const char *singular, const char *plural, ...);

bool warning_at_input(int option, const char *format, ...);
bool warning_at(location_t location, int option, const char *format, ...);
bool warning_at(annotated_location *location, int option, const char *format, ...);
bool warning_meta(annotated_location *location, const report_metadata *metadata, int option, const char *format, ...);
bool warning_n(location_t location, int option, unsigned long count, const char *singular, const char *plural, ...);
bool warning_n(annotated_location *location, int option, unsigned long count, const char *singular, const char *plural, ...);

bool pedwarn(location_t location, int option, const char *format, ...);
bool pedwarn(annotated_location *location, int option, const char *format, ...);
bool permerror(location_t location, const char *format, ...);
bool permerror(annotated_location *location, const char *format, ...);

void error_at_input(const char *format, ...);
void error_at(location_t location, const char *format, ...);
void error_at(annotated_location *location, const char *format, ...);
void error_plural(location_t location, unsigned long count, const char *singular, const char *plural, ...);

void unimplemented_at_input(const char *format, ...);
void unimplemented_at(location_t location, const char *format, ...);

[[noreturn]] void fatal_error(location_t location, const char *format, ...);
[[noreturn]] void internal_error(const char *format, ...);
[[noreturn]] void internal_error_no_backtrace(const char *format, ...);

// Translated printf-style text outside the report machinery.  On stderr
// it stays silent while a machine-readable format owns that stream.
void fnotice(FILE *stream, const char *format, ...);

// True once an error (including a warning that -Werror made one) or an
// unimplemented report was counted.
bool any_error_reported();

[[noreturn]] void report_failed_assertion(const char *source_path, int line, const char *function);

// Internal consistency check of the driver and its libraries.
#define zav_assert(expr) \
  ((expr) ? (void)0 : report_failed_assertion(__FILE__, __LINE__, __func__))

// A point the code can never reach.
#define zav_unreachable() report_failed_assertion(__FILE__, __LINE__, __func__)

#endif
