// The --help listings: headings, filters, the two-column layout and its
// wrapping, the state texts and the lists printed after the rows.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostic.h"
#include "opts-help.h"
#include "opts.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Checks the text of the option listings at two levels. entry() prints a single row to test layout
// and wrapping, while the help_listing fixture passes whole --help= arguments to the parser and
// captures both output streams. The state remembers which rows and enumerations have been shown,
// so a later listing on the same state prints less, and tests that need a full one call TearDown
// and SetUp first. The fixture sets opt_quiet, which gives rows their documentation text; tests of
// the state column clear it.
const char *const lacks = "This option lacks documentation.";

std::string entry(const char *help, const char *option, unsigned columns) {
  CaptureStdout();
  print_help_entry(help, option, (int)strlen(option), columns);
  // The listing goes through C stdio, so buffered text must be flushed before the capture ends or
  // it would be missing from the result.
  fflush(stdout);
  return GetCapturedStdout();
}

TEST(help_entry, wrapping) {
  // The text starts at column 30: two blanks, 27 for the option and one blank. At 40 columns that
  // leaves room for 10, so "aaaa bbbb" (9) fits and "cccc" moves down. The 32-character option at
  // 42 columns leaves 42 - 35 = 7 on its own line, enough for "aaaa", and 12 on the next. The
  // break in "abcdefghij/klmn" falls after 11 characters because there is no earlier one.
  struct wrap_case {
    const char *help, *option;
    unsigned columns;
    const char *expected;
  };
  // Room beside a short column: columns - 30.
  const wrap_case cases[] = {
      {"short text", "-fa", 80, "  -fa                         short text\n"},
      {"aaaa bbbb cccc dddd", "-fa", 40,
       "  -fa                         aaaa bbbb\n"
       "                              cccc dddd\n"},
      // A long option widens its own line only; later lines use room C-30.
      {"aaaa bbbb cccc", "-fthe-option-that-is-much-longer", 42,
       "  -fthe-option-that-is-much-longer aaaa\n"
       "                              bbbb cccc\n"},
      // '-' and '/' after a letter end the line after themselves.
      {"abcdefgh-ijkl and/or", "-x", 40,
       "  -x                          abcdefgh-\n"
       "                              ijkl and/\n"
       "                              or\n"},
      {"abcdefghij/klmn", "-x", 40,
       "  -x                          abcdefghij/\n"
       "                              klmn\n"},
      // No candidate before the room: the first one after it.
      {"abcdefghijklmn op", "-x", 40,
       "  -x                          abcdefghijklmn\n"
       "                              op\n"},
      // No candidate at all: the whole rest.
      {"abcdefghijklmnopqrstuvwxyz", "-x", 40,
       "  -x                          abcdefghijklmnopqrstuvwxyz\n"},
      // Narrower than 30 columns: room 0, so every word starts a line.
      {"one two  three", "-x", 20,
       "  -x                          one\n"
       "                              two\n"
       "                              three\n"},
      // A '-' after a blank or before one is no candidate.
      {"aaaa -bbbbbbbbbb", "-x", 38,
       "  -x                          aaaa\n"
       "                              -bbbbbbbbbb\n"},
  };
  for (const wrap_case &c : cases)
    EXPECT_EQ(entry(c.help, c.option, c.columns), c.expected) << c.help << " " << c.columns;
}

class help_listing : public ::testing::Test {
protected:
  option_values state, marks;
  diagnostic_engine *e = global_diagnostic_engine;
  // Despite its name this is the whole mask given to the parser: the common class, to which SetUp
  // adds the C++ bit.
  unsigned cxx = class_common;

  void SetUp() override {
    begin_option_obstack();
    program_name = "zavdrv";
    init_diagnostic_engine(e, option_count);
    init_options_struct(&state, &marks);
    state.opt_quiet = 1;
    state.help_width = 80;
    // The position of a name in the table is also its bit number in the mask.
    for (unsigned i = 0; i < option_language_count; i++)
      if (strcmp(language_name_table[i], "C++") == 0)
        cxx |= 1u << i;
  }
  void TearDown() override {
    // The listing allocates these two records of what was shown. They may still be null here,
    // which free accepts.
    free(state.help_row_shown);
    free(state.help_enum_state);
    finish_diagnostic_engine(e);
  }
  std::string help(const char *argument, std::string *reports = nullptr) {
    CaptureStderr();
    CaptureStdout();
    parse_help_class_argument(&state, cxx, argument);
    fflush(stdout);
    std::string out = GetCapturedStdout();
    // Stderr is collected even when the caller does not ask for it, since each capture has to be
    // ended before the next can start.
    std::string err = GetCapturedStderr();
    if (reports)
      *reports = err;
    return out;
  }
  static std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
  }
  static std::string line_of(const std::string &text, const char *option) {
    // The leading newline ties the match to the start of a row, and the trailing blank keeps an
    // option from matching a longer one that begins the same way.
    std::string start = std::string("\n  ") + option + " ";
    size_t at = text.find(start);
    if (at == std::string::npos)
      return "";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
  }
};

TEST_F(help_listing, headings) {
  struct heading_case {
    const char *argument, *heading;
  };
  // A prefix is enough when it settles on one name: "co" selects the common options. A full name
  // wins over a prefix, so "c" is the language C.
  const heading_case cases[] = {
      {"warnings,c", "The following options control compiler warning messagesC:"},
      {"c", "The following options are supported by the language C:"},
      {"C++", "The following options are supported by the language C++:"},
      {"co", "The following options are language-independent:"},
      {"target", "The following options are target specific:"},
      {"optimizers", "The following options control optimizations:"},
      {"params", "The following options control parameters:"},
      {"joined", "The following options take joined arguments:"},
      {"separate", "The following options take separate arguments:"},
      {"undocumented", "The following options are not documented:"},
  };
  for (const heading_case &c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(first_line(help(c.argument)), c.heading) << c.argument;
  }
}

TEST_F(help_listing, any_flags_headings) {
  CaptureStdout();
  // With no flags to include, the heading is chosen from the third argument.
  print_specific_help(0, flag_undocumented, option_language_mask, &state, cxx);
  fflush(stdout);
  EXPECT_EQ(first_line(GetCapturedStdout()), "The following options are language-related:");
}

TEST_F(help_listing, unknown_include_flags_are_an_internal_error) {
  // The call ends the process, so EXPECT_DEATH runs it in a child and matches the message from
  // there.
  EXPECT_DEATH(print_specific_help(flag_no_producer_record, 0, 0, &state, cxx),
               "unrecognized 'include_flags 0x2000000' passed to 'print_specific_help'");
}

TEST_F(help_listing, undocumented_rows) {
  // No row carries a help text, so leaving out the undocumented ones
  // leaves nothing to print.
  std::string all = help("target");
  // This option is padded to 27 characters. The next one has 28, so its text starts one column
  // further right.
  EXPECT_EQ(line_of(all, "-m128bit-long-double"),
            std::string("  -m128bit-long-double        ") + lacks);
  EXPECT_EQ(line_of(all, "-mstack-protector-guard-reg="),
            std::string("  -mstack-protector-guard-reg= ") + lacks);
  // Without a fresh state the rows above would count as shown, and the same message would appear
  // even if "^undocumented" did nothing.
  TearDown();
  SetUp();
  EXPECT_EQ(help("target,^undocumented"),
            "The following options are target specific:\n"
            " All options with the desired characteristics have already been displayed\n\n");
}

TEST_F(help_listing, second_listing_repeats_nothing) {
  std::string first = help("target");
  // Makes sure the first listing had rows, or the check on the second would prove nothing.
  EXPECT_NE(first.find("-march="), std::string::npos);
  EXPECT_EQ(help("target"),
            "The following options are target specific:\n"
            " All options with the desired characteristics have already been displayed\n\n");
}

TEST_F(help_listing, lists_after_the_rows) {
  std::string out = help("target");
  // An enumeration with a heading is listed once, words wrapped at the
  // columns; the target's valid values after it.
  EXPECT_NE(out.find("\n  Known assembler dialects (for use with the -masm= option):\n    "),
            std::string::npos);
  size_t known = out.find("\n  Known valid arguments for -march= option:\n    i386 i486 ");
  ASSERT_NE(known, std::string::npos);
  // The search is confined to the -march= paragraph, because the -mtune= list contains "generic"
  // as well.
  size_t end = out.find("\n\n", known + 1);
  EXPECT_NE(out.substr(known, end - known).find(" generic native"), std::string::npos);
  EXPECT_NE(out.find("\n  Known valid arguments for -mtune= option:\n    generic i386 "),
            std::string::npos);
  // Enumeration words wrap within the columns, four blanks in.
  size_t words = out.find("\n  Known code models (for use with the -mcmodel= option):\n");
  ASSERT_NE(words, std::string::npos);
  // The heading is indented by two blanks, so the first newline followed by four must be the one
  // that ends it.
  EXPECT_EQ(out.substr(words, out.find("\n\n", words + 1) - words).find("\n    "),
            strlen("\n  Known code models (for use with the -mcmodel= option):"));
}

TEST_F(help_listing, ranges_and_states) {
  state.opt_quiet = 0;
  std::string warnings = help("warnings,c");
  EXPECT_EQ(line_of(warnings, "-Wformat=<0,2>"), "  -Wformat=<0,2>              \t\t0");
  state.flag_tls_model_arg = 2;
  std::string common = help("common");
  EXPECT_EQ(line_of(common, "-ftls-model="), "  -ftls-model=                \t\tglobal-dynamic");
  // Options of another language than the mask's name their languages.
  cxx = class_common;
  // The mask was assigned afresh, which drops the C++ bit; otherwise -fmodules-ts would belong to
  // a language in use.
  for (unsigned i = 0; i < option_language_count; i++)
    if (strcmp(language_name_table[i], "C") == 0)
      cxx |= 1u << i;
  std::string c = help("C++");
  EXPECT_EQ(line_of(c, "-fmodules-ts"),
            "  -fmodules-ts                \t\t[available in C++, ObjC++]");
}

TEST_F(help_listing, state_tabs_by_column_width) {
  // Both rows bring the state to column 40. The shorter takes 2 + 28 + 1 = 31 columns, so tabs
  // lead to 32 and 40; the longer already reaches 32 and needs one.
  state.opt_quiet = 0;
  std::string out = help("target");
  // 28 characters: two tabs; 29: one.
  EXPECT_EQ(line_of(out, "-mstack-protector-guard-reg="),
            "  -mstack-protector-guard-reg= \t\t");
  EXPECT_EQ(line_of(out, "-mavx256-split-unaligned-load"),
            "  -mavx256-split-unaligned-load \t[disabled]");
}

TEST_F(help_listing, nothing_found) {
  unsigned go = 0;
  for (unsigned i = 0; i < option_language_count; i++)
    if (strcmp(language_name_table[i], "Go") == 0)
      go = 1u << i;
  CaptureStdout();
  // The hint to use --help=Go needs a language in the requested flags. The second call asks for
  // classes alone and gets the general message.
  list_help_options(go | class_params, 0, 0, 80, &state, cxx);
  list_help_options(class_params | class_target | class_warning, 0, 0, 80, &state, cxx);
  fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(),
            " None found.  Use --help=Go to show *all* the options supported by the Go "
            "front-end.\n\n"
            " No options with the desired characteristics were found\n\n");
}

TEST_F(help_listing, argument_reports) {
  struct report_case {
    const char *argument, *reports;
    bool prints;
  };
  // An unknown or ambiguous word lists nothing, but the bad "^" item does not undo the "target"
  // before it. Empty items are skipped, and case is ignored.
  const report_case cases[] = {
      {"bogus", "zavdrv: warning: unrecognized argument to '--help=' option: 'bogus'\n", false},
      {"o", "zavdrv: warning: '--help' argument 'o' is ambiguous, please be more specific\n",
       false},
      {"target,^", "zavdrv: error: missing argument to '--help=^'\n", true},
      {",,target,", "", true},
      {"TARGET,^UNDOC", "", true},
  };
  for (const report_case &c : cases) {
    TearDown();
    SetUp();
    std::string reports;
    std::string out = help(c.argument, &reports);
    EXPECT_EQ(reports, c.reports) << c.argument;
    EXPECT_EQ(!out.empty(), c.prints) << c.argument;
  }
  // The driver never lists.
  CaptureStdout();
  parse_help_class_argument(&state, class_driver, "target");
  fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
