// The include machinery's record of one source file, as far as the source
// reader uses it; the include machinery adds the search state.
#ifndef ZAV_LIBVARN_INCLUDE_FILE_H
#define ZAV_LIBVARN_INCLUDE_FILE_H

#include <cstddef>
#include <sys/stat.h>

struct include_file {
  const char *name;          // as written in the directive
  const char *path;          // "" means standard input
  int fd;                    // -1 when not open
  struct stat st;
  int err_no;                // errno of the last failure, 0 after success
  unsigned char *buffer_start; // the block to free
  const unsigned char *buffer; // UTF-8 text inside buffer_start
  size_t length;
  bool buffer_valid;
};

#endif
