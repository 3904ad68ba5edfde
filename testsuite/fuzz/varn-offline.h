// What the preprocessor fuzz targets share to keep a run off the file
// system and bounded: the words an input holds once its line splices are
// gone (so that a spliced "define" is seen too), and __has_include taken
// from the built-ins.
#ifndef ZAV_TESTSUITE_FUZZ_VARN_OFFLINE_H
#define ZAV_TESTSUITE_FUZZ_VARN_OFFLINE_H

#include "libvarn/internal.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

// DATA without its line splices (a backslash, blanks, then an end of line).
inline std::string unspliced(const uint8_t *data, size_t size)
{
  std::string text;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\\') {
      size_t j = i + 1;
      while (j < size && (data[j] == ' ' || data[j] == '\t'))
        j++;
      if (j < size && (data[j] == '\n' || data[j] == '\r')) {
        i = j + (data[j] == '\r' && j + 1 < size && data[j + 1] == '\n');
        continue;
      }
    }
    text += (char) data[i];
  }
  return text;
}

// After the built-ins are defined: __has_include and __has_include_next
// become plain names, so that no input probes the file system.
inline void drop_has_include(preprocessor_instance *instance)
{
  for (const char *name : {"__has_include", "__has_include_next"})
    lookup_identifier(instance, (const unsigned char *) name, strlen(name))->node_kind = NODE_VOID;
}

#endif
