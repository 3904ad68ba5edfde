// Colours and hyperlinks: ZAV_COLORS, the modes and the auto rule.
#include "diagnostic.h"
#include "diagnostic-color.h"
#include "testsuite/diagnostics/test-support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

using diagtest::scoped_env;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Returns a std::string so that comparisons look at the text and not at the pointer.
std::string start(const char *name) { return color_start_sequence(true, name); }

class colors : public ::testing::Test {
protected:
  // The colour table is shared by the whole process and overrides stay in it, so it is reset
  // before and after each test.
  void SetUp() override { reset_color_table(); }
  void TearDown() override { reset_color_table(); }
};

TEST_F(colors, builtin_table)
{
  // A null value stands for an unset variable, which leaves the built-in table in force whatever
  // the caller's environment holds.
  scoped_env env("ZAV_COLORS", nullptr);
  EXPECT_TRUE(colorize_init(tty_always));
  struct {
    const char *name;
    const char *escape;
  } const cases[] = {
    {"error", "\33[01;31m\33[K"},   {"warning", "\33[01;35m\33[K"},
    {"note", "\33[01;36m\33[K"},    {"range1", "\33[32m\33[K"},
    {"range2", "\33[34m\33[K"},     {"locus", "\33[01m\33[K"},
    {"quote", "\33[01m\33[K"},      {"path", "\33[01;36m\33[K"},
    {"fnname", "\33[01;32m\33[K"},  {"targs", "\33[35m\33[K"},
    {"fixit-insert", "\33[32m\33[K"}, {"fixit-delete", "\33[31m\33[K"},
    {"diff-filename", "\33[01m\33[K"}, {"diff-hunk", "\33[36m\33[K"},
    {"diff-delete", "\33[31m\33[K"}, {"diff-insert", "\33[32m\33[K"},
    {"type-diff", "\33[01;32m\33[K"},
  };
  // Each escape is a colour sequence followed by "\33[K", which erases to the end of the line.
  for (const auto &c : cases)
    EXPECT_EQ(start(c.name), c.escape) << c.name;
  EXPECT_EQ(start("nonesuch"), "");
  // Names must match in full: a prefix of "error" gets the same empty answer as an unknown name.
  EXPECT_EQ(start("erro"), "");
  EXPECT_STREQ(color_start_sequence(false, "error"), "");
  EXPECT_STREQ(color_stop_sequence(true), "\33[m\33[K");
  EXPECT_STREQ(color_stop_sequence(false), "");
}

TEST_F(colors, zav_colors_overrides_and_ignores_unknown_names)
{
  // The unknown "foo" is skipped and parsing goes on, so "note" after it still takes effect.
  // "warning" isn't mentioned and keeps its built-in colour.
  scoped_env env("ZAV_COLORS", "error=01;32:foo=1:note=33");
  EXPECT_TRUE(colorize_init(tty_always));
  EXPECT_EQ(start("error"), "\33[01;32m\33[K");
  EXPECT_EQ(start("note"), "\33[33m\33[K");
  EXPECT_EQ(start("warning"), "\33[01;35m\33[K");
}

TEST_F(colors, malformed_entries_stop_parsing_but_keep_colours_on)
{
  // A bad entry stops the parse there, but earlier entries stay applied: in
  // "note=2:error=1x:warning=3" note becomes 2 and error keeps its built-in escape. An entry with
  // no "=", with two of them or with no name counts as bad, whereas a missing value and empty
  // entries between colons are accepted.
  struct {
    const char *value;
    const char *error;   // error's escape afterwards
    const char *note;
  } const cases[] = {
    {"error=1x", "\33[01;31m\33[K", "\33[01;36m\33[K"},
    {"note=2:error=1x:warning=3", "\33[01;31m\33[K", "\33[2m\33[K"},
    {"=1:error=2", "\33[01;31m\33[K", "\33[01;36m\33[K"},
    {"error=1=2", "\33[01;31m\33[K", "\33[01;36m\33[K"},
    {"error", "\33[01;31m\33[K", "\33[01;36m\33[K"},
    {"error=:note=4", "\33[m\33[K", "\33[4m\33[K"},
    {"::error=7", "\33[7m\33[K", "\33[01;36m\33[K"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // Overrides outlast a call to colorize_init: without this reset the note=2 of the second case
    // would still be there in the third, which expects the built-in colour.
    reset_color_table();
    scoped_env env("ZAV_COLORS", c.value);
    EXPECT_TRUE(colorize_init(tty_always));
    EXPECT_EQ(start("error"), c.error);
    EXPECT_EQ(start("note"), c.note);
  }
}

TEST_F(colors, empty_zav_colors_turns_colours_off)
{
  scoped_env env("ZAV_COLORS", "");
  EXPECT_FALSE(colorize_init(tty_always));
  EXPECT_FALSE(colorize_init(tty_never));
}

TEST_F(colors, repeated_overrides_replace_the_owned_escape)
{
  scoped_env env("ZAV_COLORS", "error=1:error=2:error=3");
  EXPECT_TRUE(colorize_init(tty_always));
  // The second run replaces an override left by the first, not a built-in escape. Within one run
  // the last entry wins, hence 3.
  EXPECT_TRUE(colorize_init(tty_always));
  EXPECT_EQ(start("error"), "\33[3m\33[K");
}

// Puts a pseudo-terminal on stderr for one scope.
class pty_on_stderr {
public:
  // Opens a pseudo-terminal pair and puts its slave end on descriptor 2. A failure on the way
  // returns early with ok_ still false and stderr untouched. O_NOCTTY keeps the new terminal from
  // becoming the controlling terminal of the test process.
  pty_on_stderr()
  {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0)
      return;
    // The old stderr has to be duplicated before dup2 replaces it, or there would be nothing to
    // restore.
    saved_ = dup(2);
    dup2(slave, 2);
    // Descriptor 2 still refers to the slave, so this extra descriptor isn't needed.
    close(slave);
    // Set last, so the destructor restores stderr only after a completed swap.
    ok_ = true;
  }
  ~pty_on_stderr()
  {
    // Stderr is put back before the master is closed, so it never refers to a terminal whose other
    // end is gone. The master is closed even if the swap failed, as it may have been opened by
    // then.
    if (ok_) {
      dup2(saved_, 2);
      close(saved_);
    }
    if (master_ >= 0)
      close(master_);
  }
  bool ok() const { return ok_; }

private:
  int master_ = -1, saved_ = -1;
  bool ok_ = false;
};

TEST_F(colors, auto_colours_only_a_terminal_that_is_not_dumb)
{
  scoped_env colors_env("ZAV_COLORS", nullptr);
  {
    // TERM names a capable terminal here, so the refusal can only come from stderr not being one.
    scoped_env term("TERM", "xterm");
    // /dev/null is a device but not a terminal, which makes the outcome independent of how the
    // test was started.
    int null_fd = open("/dev/null", O_WRONLY);
    int saved = dup(2);
    dup2(null_fd, 2);
    bool on = colorize_init(tty_auto);
    // The real stderr is restored before the check, so nothing the check reports is lost.
    dup2(saved, 2);
    close(saved);
    close(null_fd);
    EXPECT_FALSE(on) << "stderr not a terminal";
  }
  pty_on_stderr pty;
  if (!pty.ok())
    GTEST_SKIP() << "no pseudo-terminal";
  struct {
    const char *term;
    // Stderr is a terminal in all four cases, so TERM alone decides: "dumb" and unset both mean no
    // colour.
    bool on;
  } const cases[] = {{"xterm", true}, {"dumb", false}, {nullptr, false}, {"linux", true}};
  for (const auto &c : cases) {
    scoped_env term("TERM", c.term);
    EXPECT_EQ(colorize_init(tty_auto), c.on) << (c.term ? c.term : "(unset)");
  }
}

TEST_F(colors, url_format_from_the_environment)
{
  // ZAV_URLS outranks TERM_URLS: "no" wins over "st". An unrecognised word such as "other" gives
  // the same format as leaving both unset.
  struct {
    const char *zav_urls, *term_urls;
    int format;
  } const cases[] = {
    {nullptr, nullptr, url_bel}, {"st", nullptr, url_st}, {"bel", nullptr, url_bel},
    {"no", "st", url_none},      {"", nullptr, url_none}, {nullptr, "st", url_st},
    {"other", nullptr, url_bel},
  };
  for (const auto &c : cases) {
    scoped_env a("ZAV_URLS", c.zav_urls), b("TERM_URLS", c.term_urls);
    EXPECT_EQ(parse_url_env(), c.format);
    // With tty_always the environment picks the format; with tty_never it has no say.
    EXPECT_EQ(determine_url_format(tty_always), c.format);
    EXPECT_EQ(determine_url_format(tty_never), url_none);
  }
}

TEST_F(colors, auto_links_on_a_terminal)
{
  pty_on_stderr pty;
  if (!pty.ok())
    GTEST_SKIP() << "no pseudo-terminal";
  // The terminal is judged as well as the variables. A plain "xterm" gets no links by itself, but
  // "st" turns them on; COLORTERM "gnome-terminal", TERM "dumb" or no TERM refuse them in spite of
  // "st".
  struct {
    const char *term, *colorterm, *zav_urls;
    int format;
  } const cases[] = {
    {"xterm", nullptr, nullptr, url_none},
    {"linux", nullptr, nullptr, url_none},
    {"xterm", "truecolor", nullptr, url_bel},
    {"xterm-256color", nullptr, nullptr, url_bel},
    {"xterm", nullptr, "st", url_st},
    {"xterm", "gnome-terminal", "st", url_none},
    {"xterm", "xfce4-terminal", nullptr, url_none},
    {"dumb", nullptr, "st", url_none},
    {nullptr, nullptr, "st", url_none},
  };
  for (const auto &c : cases) {
    // All four variables are pinned for each case, so settings in the caller's shell can't change
    // the outcome.
    scoped_env t("TERM", c.term), ct("COLORTERM", c.colorterm), zu("ZAV_URLS", c.zav_urls),
      tu("TERM_URLS", nullptr);
    EXPECT_EQ(determine_url_format(tty_auto), c.format)
      << (c.term ? c.term : "-") << " " << (c.colorterm ? c.colorterm : "-");
  }
}

TEST_F(colors, always_colours_the_program_name_and_the_kind)
{
  scoped_env env("ZAV_COLORS", nullptr);
  program_name = "zavdrv";
  init_diagnostic_engine(global_diagnostic_engine, 0);
  // Applied after the engine is set up, and needed because the captured stderr isn't a terminal.
  apply_color_mode(global_diagnostic_engine, tty_always);
  CaptureStderr();
  error_at_input("bad %qs", "x");
  warning_at_input(0, "w");
  inform(unknown_location, "n");
  std::string err = GetCapturedStderr();
  finish_diagnostic_engine(global_diagnostic_engine);
  // The program name is coloured together with its colon, and the kind with its colon and space.
  // For %qs the quote marks stay outside the colour.
  EXPECT_EQ(err,
            "\33[01m\33[Kzavdrv:\33[m\33[K \33[01;31m\33[Kerror: \33[m\33[Kbad "
            "'\33[01m\33[Kx\33[m\33[K'\n"
            "\33[01m\33[Kzavdrv:\33[m\33[K \33[01;35m\33[Kwarning: \33[m\33[Kw\n"
            "\33[01m\33[Kzavdrv:\33[m\33[K \33[01;36m\33[Knote: \33[m\33[Kn\n");
}

TEST_F(colors, engine_modes_off_and_auto_without_terminal)
{
  init_diagnostic_engine(global_diagnostic_engine, 0);
  apply_color_mode(global_diagnostic_engine, tty_never);
  EXPECT_FALSE(global_diagnostic_engine->printer->show_color);
  {
    scoped_env term("TERM", nullptr);
    // Mode -1 is neither always nor never: with TERM unset both colours and links come out off.
    apply_color_mode(global_diagnostic_engine, -1);
    apply_url_mode(global_diagnostic_engine, -1);
  }
  EXPECT_FALSE(global_diagnostic_engine->printer->show_color);
  EXPECT_EQ(global_diagnostic_engine->printer->url_format, url_none);
  finish_diagnostic_engine(global_diagnostic_engine);
}

TEST(colors_death, unknown_mode_fails_the_check)
{
  // A failed check ends the process, so each call runs in a child and its message is matched
  // there.
  EXPECT_DEATH(colorize_init(7), "internal compiler error");
  EXPECT_DEATH(determine_url_format(3), "internal compiler error");
}

}  // namespace
