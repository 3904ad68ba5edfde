// The driver's own reports, end to end: locale and colour set-up.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

using zavtest::driver_sandbox;

namespace {

// What a run without arguments writes to stderr. The tests below compare against it in full, so a
// stray escape or extra line fails them.
const char no_input[] = "zavdrv: fatal error: no input files\ncompilation terminated.\n";

TEST(driver_reports, same_text_under_a_utf8_locale)
{
  driver_sandbox box;
  box.set("LC_ALL", "C.UTF-8");
  auto r = box.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_input);
}

TEST(driver_reports, auto_colour_stays_off_on_a_pipe)
{
  driver_sandbox box;
  box.set("TERM", "xterm-256color");
  // Colours and links are both configured and TERM is capable, leaving the piped stderr as the
  // reason for plain text.
  box.set("ZAV_COLORS", "error=01;31");
  box.set("ZAV_URLS", "st");
  auto r = box.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_input);
}

TEST(driver_reports, extra_output_adds_nothing_without_fixits)
{
  driver_sandbox box;
  box.set("ZAV_EXTRA_DIAGNOSTIC_OUTPUT", "fixits-v2");
  auto r = box.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_input);
}

}  // namespace
