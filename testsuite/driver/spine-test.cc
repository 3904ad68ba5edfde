// The driver's stages end to end: what a run without work reports.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

using zavtest::driver_sandbox;

TEST(spine, no_arguments_is_fatal)
{
  driver_sandbox box;
  auto r = box.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zavdrv: fatal error: no input files\ncompilation terminated.\n");
  EXPECT_TRUE(box.sibling_log().empty());
}
