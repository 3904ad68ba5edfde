// The preprocessor's reports.  The library prints nothing itself: every
// message is translated in the "varnlib" domain, given a location and
// handed to the client's on_diagnostic callback, which decides what to
// print.  Every entry point returns the callback's verdict (issued or not).
#ifndef ZAV_LIBVARN_ERRORS_H
#define ZAV_LIBVARN_ERRORS_H

#include "libvarn/location.h"

#include <cstdarg>

struct preprocessor_instance;
struct annotated_location;

enum report_level {
  level_warning = 0,
  level_warning_1 = 1, // the second kind: #warning and the level-1 entry points
  level_pedwarn = 2,
  level_error = 3,
  level_internal_error = 4,
  level_note = 5,
  level_fatal = 6,
};

// Warning reasons: what option a client maps a warning to.
enum warning_reason {
  REASON_NONE = 0,
  REASON_DEPRECATED = 1,
  REASON_COMMENTS = 2,
  REASON_TRIGRAPHS = 4,
  REASON_MULTICHAR = 5,
  REASON_TRADITIONAL = 6,
  REASON_LONG_LONG = 7,
  REASON_ENDIF_LABELS = 8,
  REASON_VARIADIC_MACROS = 10,
  REASON_BUILTIN_MACRO_REDEFINED = 11,
  REASON_UNDEF = 13,
  REASON_UNUSED_MACROS = 14,
  REASON_CXX_OPERATOR_NAMES = 15,
  REASON_NORMALIZE = 16,
  REASON_WARNING_DIRECTIVE = 18,
  REASON_LITERAL_SUFFIX = 19,
  REASON_SIZE_T_LITERALS = 20,
  REASON_DATE_TIME = 21,
  REASON_PEDANTIC = 22,
  REASON_C90_C99_COMPAT = 23,
  REASON_C11_C2X_COMPAT = 24,
  REASON_CXX11_COMPAT = 25,
  REASON_EXPANSION_TO_DEFINED = 27,
  REASON_BIDIRECTIONAL = 28,
  REASON_INVALID_UTF8 = 29,
  REASON_UNICODE = 30,
};

#define VARN_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))

bool report_at_level(preprocessor_instance *reader, int level, const char *format, ...)
    VARN_PRINTF(3, 4);
bool report_warning_for(preprocessor_instance *reader, int reason, const char *format, ...)
    VARN_PRINTF(3, 4);
bool report_pedwarn_for(preprocessor_instance *reader, int reason, const char *format, ...)
    VARN_PRINTF(3, 4);
bool report_level1_warning_for(preprocessor_instance *reader, int reason, const char *format,
                               ...) VARN_PRINTF(3, 4);
bool report_warning_at_range(preprocessor_instance *reader, int reason,
                             annotated_location *location, const char *format, ...)
    VARN_PRINTF(4, 5);
bool report_pedwarn_at_range(preprocessor_instance *reader, int reason,
                             annotated_location *location, const char *format, ...)
    VARN_PRINTF(4, 5);
bool report_at_range(preprocessor_instance *reader, int level, annotated_location *location,
                     const char *format, ...) VARN_PRINTF(4, 5);
bool report_at_line(preprocessor_instance *reader, int level, location_t location,
                    unsigned column, const char *format, ...) VARN_PRINTF(5, 6);
bool report_warning_at_line(preprocessor_instance *reader, int reason, location_t location,
                            unsigned column, const char *format, ...) VARN_PRINTF(5, 6);
bool report_pedwarn_at_line(preprocessor_instance *reader, int reason, location_t location,
                            unsigned column, const char *format, ...) VARN_PRINTF(5, 6);
bool report_level1_warning_at_line(preprocessor_instance *reader, int reason,
                                   location_t location, unsigned column, const char *format,
                                   ...) VARN_PRINTF(5, 6);
bool report_at_location(preprocessor_instance *reader, int level, location_t location,
                        const char *format, ...) VARN_PRINTF(4, 5);
bool report_system_error(preprocessor_instance *reader, int level, const char *message);
bool report_file_system_error(preprocessor_instance *reader, int level, const char *file_name,
                              location_t location);

// The two shared steps behind the entry points.
bool cpp_diagnostic_at(preprocessor_instance *reader, int level, int reason,
                       annotated_location *location, const char *format, va_list *args);
bool cpp_diagnostic_with_line(preprocessor_instance *reader, int level, int reason,
                              location_t location, unsigned column, const char *format,
                              va_list *args);

// Where a report about the current token goes.
location_t current_diagnostic_location(preprocessor_instance *reader);

// The library's own translations.
const char *varnlib_text(const char *msgid);

#endif
