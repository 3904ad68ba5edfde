// Regular expressions: the BSD-style pair that keeps one compiled
// pattern in a static buffer.
#include "support/regex.h"

#include <cstdlib>
#include <cstring>

namespace zav_regex {

namespace {
compiled_regex bsd_pattern;
bool bsd_pattern_usable; // the last compilation succeeded
} // namespace

const char *regex_compile_bsd(const char *pattern) {
  if (!pattern)
    return bsd_pattern.code ? nullptr : "No previous regular expression";
  if (!bsd_pattern.code) {
    bsd_pattern.code = static_cast<unsigned char *>(malloc(200));
    if (!bsd_pattern.code)
      return "Memory exhausted";
    bsd_pattern.code_capacity = 200;
    bsd_pattern.first_byte_map = static_cast<char *>(malloc(256));
    if (!bsd_pattern.first_byte_map)
      return "Memory exhausted";
  }
  const char *error = regex_compile_pattern(pattern, strlen(pattern), &bsd_pattern);
  bsd_pattern_usable = !error;
  return error;
}

int regex_exec_bsd(const char *subject) {
  // A pattern that failed to compile matches nothing.
  if (!bsd_pattern_usable)
    return 0;
  int length = (int)strnlen(subject, 0x7fffffff);
  return regex_search(&bsd_pattern, subject, length, 0, length, nullptr) >= 0;
}

} // namespace zav_regex
