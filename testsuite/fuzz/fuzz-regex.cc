// Compiles a pattern from the input and matches it against a fixed set of
// subjects, through the POSIX entries or, with other syntax bits, through
// the lower-level entries over two strings.
#include "support/regex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Backtracking can take time exponential in the subject length and in
// the nesting of repetitions; short subjects and a small budget of
// operators (unbounded ones cost more) keep each input fast.
constexpr size_t max_pattern = 48;
constexpr int operator_budget = 5;
constexpr int max_bound = 3;

const char *const subjects[] = {
    "", "a", "ab", "aab", "a\nb", "x_1 2", "AbA", "a.-c", "((a))", "\\{1}",
};

bool small_enough(const std::string &pattern) {
  int cost = 0;
  for (size_t i = 0; i < pattern.size(); i++) {
    char c = pattern[i];
    if (c == '*' || c == '+')
      cost += 2;
    else if (c == '?' || c == '|' || c == '\n')
      cost += 1;
    if (c != '{')
      continue;
    cost += 2;
    int value = 0;
    for (size_t j = i + 1; j < pattern.size(); j++) {
      char d = pattern[j];
      if (d == ',') {
        if (j + 1 < pattern.size() && (pattern[j + 1] < '0' || pattern[j + 1] > '9'))
          cost += 2; // no upper bound
        value = 0;
        continue;
      }
      if (d < '0' || d > '9')
        break;
      value = value * 10 + (d - '0');
      if (value > max_bound)
        return false;
    }
  }
  return cost <= operator_budget;
}

void run_posix(const std::string &pattern, int cflags, int eflags) {
  zav_regex::regex_t re;
  int error = zav_regex::regcomp(&re, pattern.c_str(), cflags);
  if (error) {
    char text[16];
    zav_regex::regerror(error, &re, text, sizeof text);
    zav_regex::regfree(&re);
    return;
  }
  zav_regex::regmatch_t m[4];
  for (const char *subject : subjects) {
    memset(m, 0xff, sizeof m); // all -1: untouched under ZAV_REG_NOSUB
    if (zav_regex::regexec(&re, subject, 4, m, eflags) == 0) {
      size_t length = strlen(subject);
      for (const zav_regex::regmatch_t &r : m)
        if (r.rm_so != -1 && (r.rm_so > r.rm_eo || (size_t)r.rm_eo > length))
          abort();
    }
  }
  zav_regex::regfree(&re);
}

void run_lower_level(const std::string &pattern, unsigned long syntax) {
  zav_regex::compiled_regex buf = {};
  buf.first_byte_map = static_cast<char *>(malloc(256));
  zav_regex::match_registers regs = {0, nullptr, nullptr};
  unsigned long saved = zav_regex::regex_set_syntax(syntax);
  if (!zav_regex::regex_compile_pattern(pattern.data(), pattern.size(), &buf)) {
    for (const char *subject : subjects) {
      int length = (int)strlen(subject);
      int half = length / 2;
      int at = zav_regex::regex_search_2(&buf, subject, half, subject + half, length - half, 0,
                                         length, &regs, length);
      if (at >= 0 && (regs.start[0] != at || regs.end[0] < at || regs.end[0] > length))
        abort();
      zav_regex::regex_search(&buf, subject, length, length, -length, nullptr);
    }
  }
  zav_regex::regex_set_syntax(saved);
  free(buf.code);
  free(buf.first_byte_map);
  free(regs.start);
  free(regs.end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size - 4 > max_pattern)
    return 0;
  std::string pattern(reinterpret_cast<const char *>(data + 4), size - 4);
  if (!small_enough(pattern))
    return 0;
  if (data[0] & 0x80) {
    unsigned long syntax = data[1] | (data[2] << 8) | ((unsigned long)(data[3] & 0x3f) << 16);
    run_lower_level(pattern, syntax);
  } else {
    pattern = pattern.c_str(); // regcomp reads up to the first NUL
    run_posix(pattern, data[0] & 0xf, (data[0] >> 4) & 3);
  }
  return 0;
}
