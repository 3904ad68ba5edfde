// Inputs far larger than usual: specs nested without end, spec files of
// many sections.  The runs are bounded in CPU seconds, many times what the
// work takes, so that work growing faster than the input shows as a run
// ended by SIGXCPU rather than as a slow test.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

using zavtest::driver_sandbox;

namespace {

// The switch validation walks nested conditions as the interpreter does,
// and stops at the same depth instead of running out of stack.
TEST(scale, spec_nested_too_deep_is_fatal)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  const size_t depth = 2000000;
  std::string body;
  body.reserve(depth * 6 + 8);
  for (size_t i = 0; i < depth; i++)
    body += "%{!x:";
  body += "-DX";
  body.append(depth, '}');
  box.write_file("deep.specs", "*cpp_unique_options:\n+ " + body + "\n\n");
  auto r = box.run({"-specs=deep.specs", "-c", "a.cc"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("zavdrv: fatal error: spec nesting too deep at ", 0), 0u)
    << r.err.substr(0, 200);
  EXPECT_TRUE(box.sibling_log().empty());
}

// Nesting the interpreter accepts is accepted by the validation too.
TEST(scale, spec_nested_within_bounds_runs)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  std::string body;
  for (int i = 0; i < 150; i++)
    body += "%{!x:";
  body += "-DDEEP" + std::string(150, '}');
  box.write_file("deep.specs", "*cpp_unique_options:\n+ " + body + "\n\n");
  auto r = box.run({"-specs=deep.specs", "-c", "a.cc"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
  auto log = box.sibling_log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::find(log[0].args.begin(), log[0].args.end(), "-DDEEP"), log[0].args.end());
}

// 400,000 named specs and 100,000 compiler rows: reading them is linear,
// so the run takes well under a second of CPU where a walk of the named
// specs for every new section would take minutes.
TEST(scale, spec_file_of_many_sections)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  std::string text;
  text.reserve(14 << 20);
  for (int i = 0; i < 400000; i++)
    text += "*spec" + std::to_string(i) + ":\n-DSPEC" + std::to_string(i) + "\n\n";
  for (int i = 0; i < 100000; i++)
    text += ".x" + std::to_string(i) + ":\ncompiler-" + std::to_string(i) + " %i\n\n";
  text += "%rename spec123456 found\n";
  text += "*cpp_unique_options:\n+ %(found) %(spec399999)\n\n";
  box.write_file("many.specs", text);
  box.set_cpu_limit(60);
  auto r = box.run({"-specs=many.specs", "-c", "a.cc"});
  EXPECT_NE(r.signal, SIGXCPU) << "the spec file took more than the bound";
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 400);
  auto log = box.sibling_log();
  ASSERT_FALSE(log.empty());
  const auto &args = log[0].args;
  EXPECT_NE(std::find(args.begin(), args.end(), "-DSPEC123456"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "-DSPEC399999"), args.end());
}

}  // namespace
