// The preprocessor's reports: every message goes to the diagnostic
// callback that the library's client installs in its reader.
#ifndef ZAV_LIBVARN_ERRORS_H
#define ZAV_LIBVARN_ERRORS_H

#include "libvarn/location.h"

struct preprocessor_instance;

enum report_level {
  level_warning = 0,
  level_warning_1 = 1,
  level_pedwarn = 2,
  level_error = 3,
  level_internal_error = 4,
  level_note = 5,
  level_fatal = 6,
};

bool report_at_level(preprocessor_instance *reader, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
bool report_at_location(preprocessor_instance *reader, int level, location_t location,
                        const char *format, ...) __attribute__((format(printf, 4, 5)));
bool report_system_error(preprocessor_instance *reader, int level, const char *message);
bool report_file_system_error(preprocessor_instance *reader, int level, const char *file_name,
                              location_t location);

#endif
