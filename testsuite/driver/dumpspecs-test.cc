// -dumpspecs prints every built-in spec, byte for byte, and reads no
// spec file before it answers.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using zavtest::driver_sandbox;

// Checks how a user's spec file bears on a run: it must leave the -dumpspecs output equal to the
// golden file, yet steer a normal compile, which shows in the arguments the child recorded.
TEST(dumpspecs, prints_the_built_in_specs)
{
  std::ifstream golden(ZAVTEST_SOURCE_DIR "/dumpspecs.golden", std::ios::binary);
  std::stringstream expected;
  expected << golden.rdbuf();
  // An unreadable golden file would leave this text empty; stopping here keeps an empty output
  // from matching it.
  ASSERT_FALSE(expected.str().empty());

  driver_sandbox box;
  box.write_file("user.specs", "*cpp:\nchanged\n");
  auto r = box.run({"-specs=user.specs", "-dumpspecs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected.str());
}

TEST(dumpspecs, user_spec_file_changes_the_run)
{
  driver_sandbox box;
  box.write_file("x.foo", "");
  // %i becomes the input name and %b its base, so x.foo gives "jornpp x.foo -o x.o".
  box.write_file("user.specs", "*cpp_options:\n+ -DEXTRA\n\n.foo:\njornpp %i -o %b.o\n");
  auto r = box.run({"-specs=user.specs", "-c", "x.foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  ASSERT_EQ(log.size(), 1u);
  // The program word is compared with itself, which leaves its path out of the check.
  EXPECT_EQ(log[0].args, (std::vector<std::string>{log[0].args[0], "x.foo", "-o", "x.o"}));
  r = box.run({"-specs=missing.specs", "-c", "x.foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read spec file 'missing.specs': No such file or directory"),
            std::string::npos)
    << r.err;
}
