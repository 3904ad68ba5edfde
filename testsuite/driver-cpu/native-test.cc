// -march=native and -mtune=native on the machine the tests run on.
#include "common/config/i386/i386-common.h"
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using sandbox = zavtest::driver_sandbox;

// The whole name has to equal a table entry, so a prefix of a processor name does not count.
bool valid_processor(const std::string &name)
{
  for (size_t i = 0; i < x86_processor_count; i++)
    if (name == x86_processor_table[i])
      return true;
  return false;
}

// The echoed compiler line of a -### run.
std::string compiler_line(const std::string &err)
{
  std::smatch m;
  // The pattern cannot cross a newline, so the match stays within one echoed command. It needs a
  // space before the program path, and without a match the result is an empty string.
  if (std::regex_search(err, m, std::regex(" [^ \n]*jornpp [^\n]*\n")))
    return m.str();
  return "";
}

TEST(native_cpu, march_native_names_this_processor)
{
  sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-###", "-march=native", "-c", "x.cc"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string line = compiler_line(r.err);
  ASSERT_NE(line, "") << r.err;
  EXPECT_EQ(line.find("native"), std::string::npos) << line;
  std::smatch m;
  // The match keeps iterators into line, so line must stay alive and unchanged while m is read.
  // Group 1 is the text between the equals sign and the closing quote.
  ASSERT_TRUE(std::regex_search(line, m, std::regex(" \"-march=([^\"]+)\"")))
    << line;
  EXPECT_TRUE(valid_processor(m[1].str())) << m[1].str();
  // The instruction sets follow as options, and -mtune= comes with it.
  EXPECT_TRUE(line.find(" -msse2") != std::string::npos
              || line.find(" -mno-sse2") != std::string::npos) << line;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(" \"-mtune=([^\"]+)\""))) << line;
  EXPECT_TRUE(valid_processor(m[1].str())) << m[1].str();
}

TEST(native_cpu, mtune_native_alone_names_only_the_tuning)
{
  sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-###", "-mtune=native", "-m32", "-c", "x.cc"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string line = compiler_line(r.err);
  EXPECT_EQ(line.find("native"), std::string::npos) << line;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(" \"-mtune=([^\"]+)\""))) << line;
  EXPECT_TRUE(valid_processor(m[1].str())) << m[1].str();
  // Only tuning was asked for, so no instruction set option may be added, unlike the -march=native
  // run above.
  EXPECT_EQ(line.find(" -msse2"), std::string::npos) << line;
}

}  // namespace
