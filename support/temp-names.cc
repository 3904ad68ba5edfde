// Temporary file names.
#include "support/temp-names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/checked-alloc.h"
#include "support/paths.h"

static char *temp_directory;

static bool usable_directory(const char *dir) {
  struct stat st;
  return dir && access(dir, R_OK | W_OK | X_OK) == 0 && stat(dir, &st) == 0 &&
         S_ISDIR(st.st_mode);
}

const char *find_temp_directory() {
  if (temp_directory)
    return temp_directory;
  const char *candidates[] = {getenv("TMPDIR"), getenv("TMP"), getenv("TEMP"),
                              "/tmp", "/var/tmp", "/tmp"};
  const char *chosen = ".";
  for (const char *dir : candidates)
    if (usable_directory(dir)) {
      chosen = dir;
      break;
    }
  temp_directory = join_strings(chosen, "/", nullptr);
  return temp_directory;
}

// The run cannot go on without its intermediate files; a directory that
// passed the checks may still refuse files (/proc, a name too long), and
// that is the user's setting, not a fault of the program.
[[noreturn]] static void cannot_create_temp_file(const char *dir, int error) {
  const char *program = support_program_name();
  fprintf(stderr, "%s%sCannot create temporary file in %s: %s\n", program,
          *program ? ": " : "", dir, describe_error_number(error));
  exit_with_cleanup(1);
}

char *create_temp_file_with_affixes(const char *prefix, const char *suffix) {
  const char *dir = find_temp_directory();
  if (!prefix)
    prefix = "cc";
  if (!suffix)
    suffix = "";
  char *name = join_strings(dir, prefix, "XXXXXX", suffix, nullptr);
  int fd = mkstemps(name, (int)strlen(suffix));
  if (fd < 0 || close(fd) != 0)
    cannot_create_temp_file(dir, errno);
  return name;
}

char *create_temp_file(const char *suffix) {
  return create_temp_file_with_affixes(nullptr, suffix);
}
