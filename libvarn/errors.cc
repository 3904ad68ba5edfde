// The diagnostics front: translation, location and the hand-over to the
// client.  A client that lets the library report anything must have
// installed on_diagnostic first; its absence is a broken client, not a
// condition to survive.
#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "support/consistency.h"

#include <cerrno>
#include <cstring>
#include <libintl.h>

// The variadic entry points gather their arguments into a va_list, settle on a location and reach
// the client's on_diagnostic callback through cpp_diagnostic_at or cpp_diagnostic_with_line. Those
// two check that the callback exists and translate the format, so the layers above pass it on
// untranslated. Three macros hold the shared bodies: one for the current token's location, one for
// a location object from the caller, one for a line with a column. The callback's answer travels
// back unchanged as the return value.
static const char message_domain[] = "varnlib";

// Names the domain on each lookup, so the host program's default text domain is left alone.
// Without a translation gettext returns msgid itself, so the result can serve as a format either
// way.
const char *varnlib_text(const char *msgid)
{
  return dgettext(message_domain, msgid);
}

// Traditional mode uses the directive's own location inside a directive and otherwise the highest
// line in the line table. Other modes use the token just before next_token_slot.
location_t current_diagnostic_location(preprocessor_instance *reader)
{
  if (reader->settings.traditional_mode) {
    if (reader->state.directive_mode)
      return reader->directive_location;
    return reader->line_table->highest_line;
  }
  // With the slot at the start of its run, index -1 would read before the array.
  if (reader->next_token_slot == reader->current_token_run->base)
    return 0;
  return reader->next_token_slot[-1].location;
}

// args is a pointer to the caller's va_list. The caller still has to call va_end on it, and must
// not read arguments from it after the callback has.
bool cpp_diagnostic_at(preprocessor_instance *reader, int level, int reason,
                       annotated_location *location, const char *format, va_list *args)
{
  if (!reader->callbacks.on_diagnostic)
    report_consistency_failure("libvarn/errors.cc", 66, "cpp_diagnostic_at");
  return reader->callbacks.on_diagnostic(reader, level, reason, location,
                                         varnlib_text(format), args);
}

// Wraps a plain location in a temporary annotated_location. It is destroyed as soon as the
// callback returns, so a client must not keep the pointer.
static bool diagnose_at_location(preprocessor_instance *reader, int level, int reason,
                                 location_t where, const char *format, va_list *args)
{
  annotated_location location;
  init_annotated_location(&location, reader->line_table, where, nullptr);
  bool issued = cpp_diagnostic_at(reader, level, reason, &location, format, args);
  destroy_annotated_location(&location);
  return issued;
}

bool cpp_diagnostic_with_line(preprocessor_instance *reader, int level, int reason,
                              location_t where, unsigned column, const char *format,
                              va_list *args)
{
  // This path calls the callback itself and does not go through cpp_diagnostic_at, so it needs its
  // own check.
  if (!reader->callbacks.on_diagnostic)
    report_consistency_failure("libvarn/errors.cc", 203, "cpp_diagnostic_with_line");
  annotated_location location;
  init_annotated_location(&location, reader->line_table, where, nullptr);
  // Column 0 means no override: the location is then handed over as initialised.
  if (column)
    set_column_override(&location, column);
  bool issued = reader->callbacks.on_diagnostic(reader, level, reason, &location,
                                                varnlib_text(format), args);
  destroy_annotated_location(&location);
  return issued;
}

// Expands to a whole function body: it needs parameters named reader and format, declares args and
// issued, and returns. The verdict is stored first so that va_end runs before the return.
#define AT_CURRENT_TOKEN(level, reason)                                                 \
  va_list args;                                                                        \
  va_start(args, format);                                                              \
  bool issued = diagnose_at_location(reader, level, reason,                            \
                                     current_diagnostic_location(reader), format, &args); \
  va_end(args);                                                                        \
  return issued

// Here location is the caller's annotated_location pointer. It is passed through and not
// destroyed, so the caller keeps ownership.
#define AT_RANGE(level, reason)                                                       \
  va_list args;                                                                      \
  va_start(args, format);                                                            \
  bool issued = cpp_diagnostic_at(reader, level, reason, location, format, &args);   \
  va_end(args);                                                                      \
  return issued

// Here location is a plain location_t, and a parameter named column must exist as well.
#define AT_LINE(level, reason)                                                        \
  va_list args;                                                                      \
  va_start(args, format);                                                            \
  bool issued =                                                                      \
      cpp_diagnostic_with_line(reader, level, reason, location, column, format, &args); \
  va_end(args);                                                                      \
  return issued

bool report_at_level(preprocessor_instance *reader, int level, const char *format, ...)
{
  AT_CURRENT_TOKEN(level, REASON_NONE);
}

bool report_warning_for(preprocessor_instance *reader, int reason, const char *format, ...)
{
  AT_CURRENT_TOKEN(level_warning, reason);
}

bool report_pedwarn_for(preprocessor_instance *reader, int reason, const char *format, ...)
{
  AT_CURRENT_TOKEN(level_pedwarn, reason);
}

bool report_level1_warning_for(preprocessor_instance *reader, int reason, const char *format,
                               ...)
{
  AT_CURRENT_TOKEN(level_warning_1, reason);
}

bool report_warning_at_range(preprocessor_instance *reader, int reason,
                             annotated_location *location, const char *format, ...)
{
  AT_RANGE(level_warning, reason);
}

bool report_pedwarn_at_range(preprocessor_instance *reader, int reason,
                             annotated_location *location, const char *format, ...)
{
  AT_RANGE(level_pedwarn, reason);
}

bool report_at_range(preprocessor_instance *reader, int level, annotated_location *location,
                     const char *format, ...)
{
  AT_RANGE(level, REASON_NONE);
}

bool report_at_line(preprocessor_instance *reader, int level, location_t location,
                    unsigned column, const char *format, ...)
{
  AT_LINE(level, REASON_NONE);
}

bool report_warning_at_line(preprocessor_instance *reader, int reason, location_t location,
                            unsigned column, const char *format, ...)
{
  AT_LINE(level_warning, reason);
}

bool report_pedwarn_at_line(preprocessor_instance *reader, int reason, location_t location,
                            unsigned column, const char *format, ...)
{
  AT_LINE(level_pedwarn, reason);
}

bool report_level1_warning_at_line(preprocessor_instance *reader, int reason,
                                   location_t location, unsigned column, const char *format,
                                   ...)
{
  AT_LINE(level_warning_1, reason);
}

bool report_at_location(preprocessor_instance *reader, int level, location_t where,
                        const char *format, ...)
{
  va_list args;
  va_start(args, format);
  bool issued = diagnose_at_location(reader, level, REASON_NONE, where, format, &args);
  va_end(args);
  return issued;
}

bool report_system_error(preprocessor_instance *reader, int level, const char *message)
{
  // errno is saved before anything else, because the translation calls below may change it.
  int error_number = errno;
  // The message is translated here because it travels as an argument; further down only the format
  // "%s: %s" is looked up.
  return report_at_level(reader, level, "%s: %s", varnlib_text(message),
                         strerror(error_number));
}

bool report_file_system_error(preprocessor_instance *reader, int level, const char *file_name,
                              location_t location)
{
  int error_number = errno;
  // An empty name stands for standard output. The name is dereferenced, so it must not be null.
  if (!*file_name)
    file_name = varnlib_text("stdout");
  return report_at_location(reader, level, location, "%s: %s", file_name,
                            strerror(error_number));
}
