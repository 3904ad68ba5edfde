// Strings, file names and paths.
#include "support/paths.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/char-table.h"
#include "support/checked-alloc.h"

// String joining.

static size_t joined_length(const char *first, va_list args) {
  // Walking the list uses up ARGS, so a caller that needs a second pass, such as join_strings,
  // must end and restart it in between. The terminator is not counted: "lib", "/" and "a" give 5.
  size_t length = 0;
  for (const char *s = first; s; s = va_arg(args, const char *))
    length += strlen(s);
  return length;
}

// Nothing here checks the room: BUFFER must hold the joined length plus one byte. The pieces must
// not overlap the part being written, because memcpy does not allow that.
static char *join_into(char *buffer, const char *first, va_list args) {
  char *end = buffer;
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t n = strlen(s);
    memcpy(end, s, n);
    end += n;
  }
  *end = 0;
  return buffer;
}

size_t compute_joined_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = joined_length(first, args);
  va_end(args);
  return length;
}

char *join_strings_into(char *buffer, const char *first, ...) {
  va_list args;
  va_start(args, first);
  join_into(buffer, first, args);
  va_end(args);
  return buffer;
}

char *join_strings_static_buffer;

// Each call writes from the start of the shared buffer, so it overwrites the result of the call
// before.
char *join_strings_static(const char *first, ...) {
  va_list args;
  va_start(args, first);
  join_into(join_strings_static_buffer, first, args);
  va_end(args);
  return join_strings_static_buffer;
}

char *join_strings(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = joined_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(checked_malloc(length + 1));
  va_start(args, first);
  join_into(result, first, args);
  va_end(args);
  return result;
}

char *rejoin_strings(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = joined_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(checked_malloc(length + 1));
  va_start(args, first);
  join_into(result, first, args);
  va_end(args);
  // OLD is freed after the copy because the pieces may point into it, as in s = rejoin_strings(s,
  // s, ".o", nullptr).
  free(old);
  return result;
}

// File names.  The host is POSIX: names compare byte by byte and '/' is
// the only separator.

int compare_file_names(const char *a, const char *b) { return strcmp(a, b); }

int compare_file_names_prefix(const char *a, const char *b, size_t n) {
  return strncmp(a, b, n);
}

uint32_t hash_file_name(const char *name) {
  uint32_t r = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    // A backslash hashes as a slash, so "a\b" and "a/b" collide although file_names_equal tells
    // them apart. Byte-equal names still hash alike, which is what a table needs. The arithmetic
    // is unsigned and wraps: a first mapped value of 97 gives 97 - 113, stored as 4294967280.
    unsigned c = *p == '\\' ? '/' : *p;
    r = r * 67 + to_lower_map[c] - 113;
  }
  return r;
}

int file_names_equal(const char *a, const char *b) {
  return strcmp(a, b) == 0 ? 1 : 0;
}

// When either real-path copy cannot be made, the names are not known to
// be the same file.
int same_file_by_real_path(const char *a, const char *b) {
  char *real_a = copy_real_path(a);
  char *real_b = copy_real_path(b);
  int same = real_a && real_b && strcmp(real_a, real_b) == 0;
  free(real_a);
  free(real_b);
  return same;
}

const char *path_base_name(const char *path) {
  // The result points into PATH, and a trailing slash gives an empty name: "usr/lib/" yields "".
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *const_path_base_name(const char *path) { return path_base_name(path); }

const char *dos_path_base_name(const char *path) {
  // The second character is read only after the first proved to be a letter, so an empty path is
  // not overrun. "c:foo" gives "foo" and "c:\x/y" gives "y".
  if (char_is_alpha(path[0]) && path[1] == ':')
    path += 2;
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}

char *copy_real_path(const char *name) {
  char buffer[4096];
  const char *real = realpath(name, buffer);
  return strdup(real ? real : name);
}

// The cached name may point into the environment or to a malloc'd buffer, so callers must not free
// it. A later change of directory is not noticed.
static char *current_directory;
static int current_directory_error;

const char *get_current_directory() {
  if (current_directory)
    return current_directory;
  // A failure is cached as well: later calls set the same errno again without another attempt.
  if (current_directory_error) {
    errno = current_directory_error;
    return nullptr;
  }
  // PWD is accepted when it is absolute and has the same device and inode as ".", which rules out
  // a stale value. It can keep symbolic links in the name that getcwd would resolve.
  const char *pwd = getenv("PWD");
  struct stat pwd_stat, dot_stat;
  if (pwd && pwd[0] == '/' && stat(pwd, &pwd_stat) == 0 &&
      stat(".", &dot_stat) == 0 && pwd_stat.st_dev == dot_stat.st_dev &&
      pwd_stat.st_ino == dot_stat.st_ino) {
    current_directory = const_cast<char *>(pwd);
    return current_directory;
  }
  size_t size = 4097;
  for (;;) {
    char *buffer = static_cast<char *>(checked_malloc(size));
    if (getcwd(buffer, size)) {
      current_directory = buffer;
      return current_directory;
    }
    // errno is saved first because free may change it. ERANGE means the buffer was too small, so
    // the size doubles from 4097 to 8194 and so on; any other error ends the search.
    int error = errno;
    free(buffer);
    if (error != ERANGE) {
      current_directory_error = error;
      errno = error;
      return nullptr;
    }
    size *= 2;
  }
}

// Path components.

void free_path_components(char **components) {
  if (!components)
    return;
  for (char **p = components; *p; p++)
    free(*p);
  free(components);
}

char **split_path_components(const char *path, int *count) {
  if (!path || !*path)
    return nullptr;
  // Counts runs of slashes, not single ones, to bound the array. "/usr//lib/x" has 3 runs, so 5
  // pointers are reserved: "/", "usr//", "lib/", "x" and the null.
  int separators = 0;
  for (const char *p = path; *p;) {
    if (*p == '/') {
      separators++;
      while (*p == '/')
        p++;
    } else {
      p++;
    }
  }
  char **components =
      static_cast<char **>(malloc((size_t)(separators + 2) * sizeof(char *)));
  if (!components)
    return nullptr;
  int n = 0;
  const char *start = path;
  while (*start) {
    const char *end = start;
    // At a leading slash this loop does not move, so the next one makes "/" a component of its
    // own.
    while (*end && *end != '/')
      end++;
    while (*end == '/')
      end++;
    char *component = static_cast<char *>(malloc((size_t)(end - start) + 1));
    if (!component) {
      // Ends the partly filled array here so that free_path_components stops after the components
      // already made.
      components[n] = nullptr;
      free_path_components(components);
      return nullptr;
    }
    memcpy(component, start, (size_t)(end - start));
    component[end - start] = 0;
    components[n++] = component;
    start = end;
  }
  components[n] = nullptr;
  if (count)
    *count = n;
  return components;
}

// Relative prefixes.

// The executable named NAME on PATH, as a new malloc'd string; NAME itself
// (copied) when no element of PATH holds it.
static char *search_program_on_path(const char *name) {
  const char *path = getenv("PATH");
  // A name containing a slash is already a path, so PATH is not consulted.
  if (!path || strchr(name, '/'))
    return strdup(name);
  size_t name_length = strlen(name);
  const char *element = path;
  for (;;) {
    const char *end = strchr(element, ':');
    size_t length = end ? (size_t)(end - element) : strlen(element);
    // An empty element stands for the current directory and takes one byte for ".". For "/bin" and
    // "ls" this is 4 + 1 + 2 = 7, and the terminator makes 8.
    size_t needed = (length ? length : 1) + 1 + name_length;
    char stack_buffer[4032];
    char *candidate =
        needed + 1 < sizeof stack_buffer ? stack_buffer
                                         : static_cast<char *>(malloc(needed + 1));
    if (!candidate)
      return nullptr;
    size_t at = 0;
    if (length) {
      memcpy(candidate, element, length);
      at = length;
    } else {
      candidate[at++] = '.';
    }
    if (candidate[at - 1] != '/')
      candidate[at++] = '/';
    memcpy(candidate + at, name, name_length + 1);
    struct stat st;
    // Directories can pass the execute check too, so the candidate must also be a regular file.
    if (access(candidate, X_OK) == 0 && stat(candidate, &st) == 0 &&
        S_ISREG(st.st_mode)) {
      char *result = strdup(candidate);
      if (candidate != stack_buffer)
        free(candidate);
      return result;
    }
    if (candidate != stack_buffer)
      free(candidate);
    if (!end)
      break;
    element = end + 1;
  }
  return strdup(name);
}

// Splits all three paths, then climbs from the program's directory to what BIN_PREFIX and PREFIX
// share and descends into the rest of PREFIX. With program "/home/u/bin/prog", bin prefix
// "/opt/z/bin/" and prefix "/opt/z/share/", the result is "/home/u/bin/../share/". Components are
// compared with their slashes, so both prefixes need a trailing one to match.
char *compute_relative_prefix(const char *program, const char *bin_prefix,
                              const char *prefix, int resolve_links) {
  if (!program || !bin_prefix || !prefix)
    return nullptr;
  char *found = search_program_on_path(program);
  if (!found)
    return nullptr;
  char *full_program = resolve_links ? copy_real_path(found) : strdup(found);
  free(found);
  if (!full_program)
    return nullptr;

  int program_count = 0, bin_count = 0, prefix_count = 0;
  char **program_dirs = split_path_components(full_program, &program_count);
  char **bin_dirs = split_path_components(bin_prefix, &bin_count);
  char **prefix_dirs = split_path_components(prefix, &prefix_count);
  free(full_program);
  char *result = nullptr;
  if (!program_dirs || !bin_dirs || !prefix_dirs)
    goto done;

  // Drop the program's own name, leaving its directories.
  program_count--;
  free(program_dirs[program_count]);
  // The null shortens the array, so the cleanup at the end does not free the name a second time.
  program_dirs[program_count] = nullptr;

  // When every directory matches BIN_PREFIX the program is where it was configured, and the result
  // stays null.
  if (program_count == bin_count) {
    int i = 0;
    while (i < program_count && strcmp(program_dirs[i], bin_dirs[i]) == 0)
      i++;
    if (program_count <= 0 || i == program_count)
      goto done;
  }

  {
    int common_limit = bin_count < prefix_count ? bin_count : prefix_count;
    int common = 0;
    while (common < common_limit &&
           strcmp(bin_dirs[common], prefix_dirs[common]) == 0)
      common++;
    // With no shared first component, for instance one absolute and one relative prefix, no number
    // of "../" steps links the two.
    if (common_limit <= 0 || common == 0)
      goto done;

    // Starts at 1 for the terminator and adds 3 for each "../". The example above needs 1 + 12 + 3
    // + 6 = 22 bytes.
    size_t length = 1;
    for (int i = 0; i < program_count; i++)
      length += strlen(program_dirs[i]);
    length += (size_t)(bin_count - common) * 3;
    for (int i = common; i < prefix_count; i++)
      length += strlen(prefix_dirs[i]);
    result = static_cast<char *>(malloc(length));
    if (!result)
      goto done;
    char *end = result;
    for (int i = 0; i < program_count; i++)
      end = stpcpy(end, program_dirs[i]);
    for (int i = common; i < bin_count; i++)
      end = stpcpy(end, "../");
    for (int i = common; i < prefix_count; i++)
      end = stpcpy(end, prefix_dirs[i]);
    *end = 0;
  }

done:
  // Some of these arrays may be null when a split failed; free_path_components accepts that.
  free_path_components(program_dirs);
  free_path_components(bin_dirs);
  free_path_components(prefix_dirs);
  return result;
}

char *relative_prefix_resolving_links(const char *program,
                                      const char *bin_prefix,
                                      const char *prefix) {
  return compute_relative_prefix(program, bin_prefix, prefix, 1);
}

char *relative_prefix_keeping_links(const char *program,
                                    const char *bin_prefix,
                                    const char *prefix) {
  return compute_relative_prefix(program, bin_prefix, prefix, 0);
}
