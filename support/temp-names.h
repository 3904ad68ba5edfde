// Temporary files: new, empty, uniquely named files in the temporary
// directory.
#ifndef ZAV_SUPPORT_TEMP_NAMES_H
#define ZAV_SUPPORT_TEMP_NAMES_H

// The temporary directory with a trailing '/', chosen on the first call
// from TMPDIR, TMP, TEMP, /tmp, /var/tmp, then ".".
const char *find_temp_directory();
// Creates the file directory + PREFIX (default "cc") + six unique
// characters + SUFFIX (default empty) and returns its name, owned by the
// caller.  A failure is reported on stderr and ends the process with
// status 1.
char *create_temp_file_with_affixes(const char *prefix, const char *suffix);
char *create_temp_file(const char *suffix);

#endif
