// Stand-in reports: until readers and their diagnostic callback exist no
// client can be told, so every report says it was not issued.
#include "libvarn/errors.h"

bool report_at_level(preprocessor_instance *, int, const char *, ...) { return false; }

bool report_at_location(preprocessor_instance *, int, location_t, const char *, ...)
{
  return false;
}

bool report_system_error(preprocessor_instance *, int, const char *) { return false; }

bool report_file_system_error(preprocessor_instance *, int, const char *, location_t)
{
  return false;
}
