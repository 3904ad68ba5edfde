// Comparing two crash logs: addresses that begin a line may differ.
#include "zav-crash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string scratch_file(const char *tag, const std::string &text)
{
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/zavcrash.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  std::string path = dir + "/" + tag;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

bool match(const std::string &a, const std::string &b)
{
  std::string pa = scratch_file("a", a), pb = scratch_file("b", b);
  bool result = files_match_ignoring_addresses(pa.c_str(), pb.c_str());
  unlink(pa.c_str());
  unlink(pb.c_str());
  return result;
}

TEST(crash_logs, addresses_before_a_blank_at_line_starts_are_ignored)
{
  const std::string long_prefix(255, 'a');
  struct compare_case {
    std::string a, b;
    bool same;
  } cases[] = {
    {"", "", true},
    {"x.cc:1: internal compiler error\n", "x.cc:1: internal compiler error\n", true},
    {"crash\n0x4011d6 f()\n0x401000 main\n", "crash\n0x5522ab f()\n0x77 main\n", true},
    {"0x4011d6 f()\n", "0x4011d6 g()\n", false},
    // Without a blank after the digits the lines are compared whole.
    {"0x4011d6\n", "0x5522ab\n", false},
    {"0x12:f\n", "0x34:f\n", false},
    // Only lower-case digits count, and at most 16 of them.
    {"0xABCD f\n", "0xABCE f\n", false},
    {"0x0123456789abcdef f\n", "0xfedcba9876543210 f\n", true},
    {"0x0123456789abcdef0 f\n", "0x0123456789abcdef1 f\n", false},
    // No digits at all: whole lines.
    {"0x f\n", "0x f\n", true},
    {"0x f\n", "0x1 f\n", false},
    // Not at the start of a line.
    {"at 0x12 f\n", "at 0x34 f\n", false},
    {long_prefix + "0x12 f\n", long_prefix + "0x34 f\n", false},
    // One log ends first.
    {"a\nb\n", "a\n", false},
    {"a\n", "a\nb\n", false},
    {"a", "a\n", false},
  };
  for (const compare_case &c : cases)
    EXPECT_EQ(match(c.a, c.b), c.same) << "[" << c.a << "] [" << c.b << "]";
}

TEST(crash_logs, a_missing_file_matches_nothing)
{
  std::string pa = scratch_file("only", "a\n");
  EXPECT_FALSE(files_match_ignoring_addresses(pa.c_str(), "/nonexistent/zav/b"));
  EXPECT_FALSE(files_match_ignoring_addresses("/nonexistent/zav/b", pa.c_str()));
  unlink(pa.c_str());
}

}  // namespace
