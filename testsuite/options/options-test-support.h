// Helpers shared by the option machinery tests.
#ifndef ZAV_TESTSUITE_OPTIONS_TEST_SUPPORT_H
#define ZAV_TESTSUITE_OPTIONS_TEST_SUPPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "opts-common.h"

namespace opttest {

// The row whose text is TEXT; fails the test when there is none.
inline size_t row(const char *text) {
  for (size_t i = 0; i < option_count; i++)
    if (strcmp(option_table[i].text, text) == 0)
      return i;
  ADD_FAILURE() << "no row " << text;
  return option_count;
}

inline unsigned language_bit(const char *name) {
  for (unsigned i = 0; i < option_language_count; i++)
    if (strcmp(language_name_table[i], name) == 0)
      return 1u << i;
  ADD_FAILURE() << "no language " << name;
  return 0;
}

// The name of an index as the tests write it.
inline std::string index_name(uint64_t index) {
  switch (index) {
  case special_unknown: return "unknown";
  case special_ignore: return "ignore";
  case special_removed: return "removed";
  case special_program_name: return "program";
  case special_input_file: return "input";
  default: return index < option_count ? option_table[index].text : "?";
  }
}

inline std::vector<decoded_option> decode_all(std::vector<const char *> argv, unsigned mask) {
  decoded_option *array;
  unsigned count;
  decode_argv_options((unsigned)argv.size(), argv.data(), mask, &array, &count);
  std::vector<decoded_option> out(array, array + count);
  free(array);
  return out;
}

}  // namespace opttest

#endif
