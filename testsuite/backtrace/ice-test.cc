// The road of an internal error: a failed check in a test build of the
// driver prints the internal-error text, then its own frames with
// demangled names, file and line, and exits with status 4.
#include "testsuite/backtrace/fixture-kit.h"

#include <gtest/gtest.h>

namespace {

TEST(backtrace_internal_error, failed_check_prints_symbolic_frames_and_exits_4) {
  int status;
  std::string err =
      bt_test::run(bt_test::shell_quote(BT_ICE_PROGRAM) + " 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 4) << err;
  EXPECT_NE(err.find("zavdrv: internal compiler error: in verify_switch_table, at "),
            std::string::npos)
      << err;
  // The failing function's own frame, demangled, at its source line.
  EXPECT_NE(err.find(" ice_test::verify_switch_table(ice_test::switch_table const*)\n\t"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ice-program.cc:15\n"), std::string::npos) << err;
  // The walk stops at main, which is not printed.
  EXPECT_EQ(err.find(" main\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Please include the complete backtrace with any bug report.\n"),
            std::string::npos)
      << err;
}

}  // namespace
