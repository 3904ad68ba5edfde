// The macro examples of the C and C++ standards, run through varn-pp -P:
// the output must be the golden text, and must be what clang -E -P
// prints once blank lines and indentation are left aside.
#include "run-program.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct golden_case {
  const char *file;
  const char *standard;
};

const golden_case golden_cases[] = {
    {"c-simple.c", "-std=c11"},           {"c-rescan.c", "-std=c11"},
    {"c-rescan-nested.c", "-std=c11"},    {"c-no-recursion.c", "-std=c11"},
    {"c-stringify-paste.c", "-std=c11"},  {"c-hash-hash.c", "-std=c11"},
    {"c-placemarker.c", "-std=c11"},      {"c-redefinition.c", "-std=c11"},
    {"c-variadic.c", "-std=c11"},         {"cxx-hash-hash.cc", "-std=c++20"},
    {"cxx-va-opt.cc", "-std=c++20"},      {"cxx-va-opt-paste.cc", "-std=c++20"},
    {"cxx-va-opt-rescan.cc", "-std=c++20"},
};

std::string golden_path(const std::string &name) { return std::string(MACRO_GOLDEN_DIR) + "/" + name; }

// The lines that hold tokens, without their indentation.
std::string token_lines(const std::string &text)
{
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
      continue;
    result += line.substr(start) + "\n";
  }
  return result;
}

TEST(standard_examples, varn_pp_prints_the_golden_text)
{
  for (const golden_case &c : golden_cases) {
    SCOPED_TRACE(c.file);
    std::string input = golden_path(c.file);
    program_result ours = run_shell(std::string(VARN_PP) + " -P " + c.standard + " "
                                    + shell_quoted(input));
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.err, "");
    EXPECT_EQ(ours.out, read_whole_file(input + ".out"));
  }
}

TEST(standard_examples, clang_agrees)
{
  if (!clang_available())
    GTEST_SKIP() << "no clang";
  for (const golden_case &c : golden_cases) {
    SCOPED_TRACE(c.file);
    std::string input = golden_path(c.file);
    program_result theirs =
        run_shell(std::string("clang -E -P ") + c.standard + " " + shell_quoted(input));
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(token_lines(read_whole_file(input + ".out")), token_lines(theirs.out));
  }
}

} // namespace
