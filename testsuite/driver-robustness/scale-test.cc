// Inputs far larger than usual: specs nested without end.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
