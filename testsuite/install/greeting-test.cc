// The README's first program: testsuite/data/greeting.s assembled and
// linked by the built driver with the machine's assembler and linker
// (found on PATH, since the build folder holds no installation), then run.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using zavtest::driver_sandbox;

TEST(greeting, the_readme_program_is_built_and_runs)
{
  if (access("/usr/bin/as", X_OK) != 0 || access("/usr/bin/ld", X_OK) != 0)
    GTEST_SKIP() << "no system assembler and linker";
  driver_sandbox box;
  box.unset("ZAV_EXEC_PREFIX");
  auto r = box.run({"-nostdlib", "-fno-use-linker-plugin", "-Wa,--noexecstack", "-o", "greeting",
                    ZAVTEST_DATA_DIR "/greeting.s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(box.sibling_log().empty()) << "the real as and ld ran, not the stand-ins";
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty()) << "the object file is gone";

  r = box.run({}, "", box.work() + "/greeting");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Hello from a program that zavdrv assembled and linked.\n");
}
