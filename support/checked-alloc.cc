// Checked allocation and the small system helpers beside it.
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <unistd.h>

// Gives callers allocation that ends the process instead of returning null, strings formatted into
// new blocks, and small wrappers over exit, error texts, the stack limit and stream locking. When
// malloc, calloc or realloc fails, the allocator calls report_allocation_failure, which prints the
// size and a running total and leaves through exit_with_cleanup, so the hook gets its turn before
// exit. The program name and the first program break are shared static state that
// set_allocation_program_name fills in for that report.
extern char **environ;

static const char *allocation_program_name = "";
static char *initial_program_break;
static char error_text_buffer[64];

void (*exit_cleanup_hook)(int status);

void set_allocation_program_name(const char *name) {
  allocation_program_name = name;
  // Keeps the first break: a later call that replaced it would leave the memory allocated so far
  // out of the total.
  if (!initial_program_break)
    initial_program_break = static_cast<char *>(sbrk(0));
}

const char *support_program_name() { return allocation_program_name; }

void report_allocation_failure(uint64_t size) {
  // The total measures growth of the program break, so blocks that malloc maps elsewhere are not
  // in it.
  char *now = static_cast<char *>(sbrk(0));
  unsigned long total =
      initial_program_break
          ? (unsigned long)(now - initial_program_break)
          : (unsigned long)(now - reinterpret_cast<char *>(&environ));
  fprintf(stderr,
          "\n%s%sout of memory allocating %lu bytes after a total of %lu "
          "bytes\n",
          allocation_program_name, *allocation_program_name ? ": " : "",
          (unsigned long)size, total);
  exit_with_cleanup(1);
}

void *checked_malloc(uint64_t size) {
  // malloc may return null for size 0, which the test below would take for exhausted memory.
  if (size == 0)
    size = 1;
  void *block = malloc(size);
  if (!block)
    report_allocation_failure(size);
  return block;
}

void *checked_calloc(uint64_t count, uint64_t size) {
  if (count == 0 || size == 0)
    count = size = 1;
  void *block = calloc(count, size);
  if (!block)
    report_allocation_failure(count * size);
  return block;
}

void *checked_realloc(void *block, uint64_t size) {
  // realloc with size 0 may free the block and return null, which would be reported as a failure.
  if (size == 0)
    size = 1;
  void *result = block ? realloc(block, size) : malloc(size);
  if (!result)
    report_allocation_failure(size);
  return result;
}

// LENGTH must not exceed SIZE, because the copy is not clipped. With length 3 and size 8, bytes 3
// to 7 are zeroed.
void *duplicate_memory(const void *source, uint64_t length, uint64_t size) {
  void *block = checked_malloc(size);
  if (length)
    memcpy(block, source, length);
  if (length < size)
    memset(static_cast<char *>(block) + length, 0, size - length);
  return block;
}

char *duplicate_string(const char *string) {
  size_t length = strlen(string) + 1;
  return static_cast<char *>(memcpy(checked_malloc(length), string, length));
}

// strnlen stops at N, so STRING needs no terminator within its first N bytes: "abcdef" with n 3
// gives "abc" in a block of 4.
char *duplicate_string_n(const char *string, uint64_t n) {
  size_t length = strnlen(string, n);
  char *copy = static_cast<char *>(checked_malloc(length + 1));
  memcpy(copy, string, length);
  copy[length] = 0;
  return copy;
}

// Adds widths, precisions, string lengths and 30 per conversion to the format's own size: "%5d"
// gives 4 + 5 + 30 = 39.
int estimate_formatted_length(const char *format, va_list args) {
  const char *p = format;
  int total = (int)strlen(format) + 1;
  va_list ap;
  va_copy(ap, args);
  while (*p) {
    if (*p++ != '%')
      continue;
    // strchr also finds the terminating null, so the test of *p is what stops the scan at the end
    // of the format.
    while (*p && strchr("-+ #0", *p))
      ++p;
    if (*p == '*') {
      ++p;
      total += abs(va_arg(ap, int));
    } else {
      total += (int)strtoul(p, const_cast<char **>(&p), 10);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        total += abs(va_arg(ap, int));
      } else {
        total += (int)strtoul(p, const_cast<char **>(&p), 10);
      }
    }
    while (*p == 'h' || *p == 'l' || *p == 'L')
      ++p;
    total += 30;
    switch (*p) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      (void)va_arg(ap, int);
      break;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      (void)va_arg(ap, double);
      total += 307;
      break;
    case 's':
      total += (int)strlen(va_arg(ap, const char *));
      break;
    case 'p': case 'n':
      (void)va_arg(ap, void *);
      break;
    default:
      break;
    }
    // A format that ends right after "%" must not be stepped past its terminator.
    if (*p)
      ++p;
  }
  va_end(ap);
  return total;
}

// Sized exactly by a first formatting pass: the estimate above can fall
// short (for example with "%ld" of a long, or wide floating values).
char *vformat_new_string(const char *format, va_list args) {
  // Each vsnprintf uses up its va_list, so both passes take a fresh copy. The first returns the
  // length without the terminator, hence the added byte.
  va_list ap;
  va_copy(ap, args);
  int length = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (length < 0)
    length = 0;
  char *result = static_cast<char *>(checked_malloc((uint64_t)length + 1));
  va_copy(ap, args);
  if (vsnprintf(result, (size_t)length + 1, format, ap) < 0)
    result[0] = 0;
  va_end(ap);
  return result;
}

char *format_new_string(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *result = vformat_new_string(format, ap);
  va_end(ap);
  return result;
}

void exit_with_cleanup(int status) {
  if (exit_cleanup_hook)
    exit_cleanup_hook(status);
  exit(status);
}

const char *describe_error_number(int error_number) {
  // The library names every value it has a text for; for the others its
  // strerror invents one, which we replace by our own.
  const char *text = strerror(error_number);
  if (!text || !strerrorname_np(error_number)) {
    snprintf(error_text_buffer, sizeof error_text_buffer,
             "undocumented error #%d", error_number);
    return error_text_buffer;
  }
  return text;
}

void raise_stack_limit(uint64_t size) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0)
    return;
  rlim_t request = (rlim_t)size;
  // Example: a soft limit of 8 MB, a hard one of 16 MB and a request of 64 MB give a soft limit of
  // 16 MB.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= request)
    return;
  if (limit.rlim_max != RLIM_INFINITY) {
    if (limit.rlim_cur >= limit.rlim_max)
      return;
    if (limit.rlim_max < request)
      request = limit.rlim_max;
  }
  limit.rlim_cur = request;
  (void)setrlimit(RLIMIT_STACK, &limit);
}

int descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) >= 0 ? 1 : 0; }

// After this the caller must do any locking between threads. Null is accepted so the openers below
// can pass on a failed open.
void disable_locking_on_stream(FILE *stream) {
  if (stream)
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

void disable_locking_on_standard_streams() {
  disable_locking_on_stream(stdin);
  disable_locking_on_stream(stdout);
  disable_locking_on_stream(stderr);
}

FILE *open_file_unlocked(const char *path, const char *mode) {
  FILE *stream = fopen(path, mode);
  disable_locking_on_stream(stream);
  return stream;
}

FILE *open_descriptor_unlocked(int fd, const char *mode) {
  FILE *stream = fdopen(fd, mode);
  disable_locking_on_stream(stream);
  return stream;
}

FILE *reopen_file_unlocked(const char *path, const char *mode, FILE *stream) {
  FILE *result = freopen(path, mode, stream);
  disable_locking_on_stream(result);
  return result;
}
