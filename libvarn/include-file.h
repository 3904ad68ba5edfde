// Stand-in for the include machinery's record of one source file: only
// the fields the source reader uses.  The include machinery replaces it.
#ifndef ZAV_LIBVARN_INCLUDE_FILE_H
#define ZAV_LIBVARN_INCLUDE_FILE_H

#include <cstddef>
#include <sys/stat.h>

struct include_file {
  include_file *next_file;   // on the reader's list of all files, newest first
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
