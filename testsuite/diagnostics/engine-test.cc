// The engine: counting, classification, the endings and re-entry.
#include "diagnostic.h"
#include "diagnostic-color.h"
#include "intl.h"
#include "testsuite/diagnostics/test-support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

using ::testing::ExitedWithCode;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Sets up the global engine afresh for each test. Tests change its fields directly, and the next
// SetUp starts over.
class engine : public ::testing::Test {
protected:
  diagnostic_engine *e = global_diagnostic_engine;
  void SetUp() override
  {
    program_name = "zavdrv";
    // A global outside the engine, changed by one of the tests below, so it is put back here.
    selected_output_format = output_text;
    // Room for eight options: 0 to 7 can be classified, while 8 is already out of range.
    init_diagnostic_engine(e, 8);
  }
  void TearDown() override
  {
    // Some tests finish the engine themselves; a null printer shows that, and a second finish is
    // skipped.
    if (e->printer)
      finish_diagnostic_engine(e);
  }
  static std::string captured(void (*report)())
  {
    CaptureStderr();
    report();
    return GetCapturedStderr();
  }
  int count(int kind) const { return e->kind_counts[kind]; }
};

TEST_F(engine, error_without_location_names_the_program)
{
  CaptureStderr();
  error_at_input("unrecognized command-line option %qs", "-fxyz");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: unrecognized command-line option '-fxyz'\n");
  EXPECT_EQ(count(kind_error), 1);
  EXPECT_TRUE(any_error_reported());
}

TEST_F(engine, each_kind_prints_its_text_and_counts)
{
  CaptureStderr();
  // Option 0 means that the warning belongs to no option.
  EXPECT_TRUE(warning_at_input(0, "w"));
  inform(unknown_location, "n");
  unimplemented_at_input("u");
  EXPECT_TRUE(report_with_kind(kind_anachronism, unknown_location, 0, "a"));
  EXPECT_TRUE(report_with_kind(kind_debug, unknown_location, 0, "d"));
  EXPECT_EQ(GetCapturedStderr(),
            "zavdrv: warning: w\n"
            "zavdrv: note: n\n"
            "zavdrv: sorry, unimplemented: u\n"
            "zavdrv: anachronism: a\n"
            "zavdrv: debug: d\n");
  EXPECT_EQ(count(kind_warning), 1);
  EXPECT_EQ(count(kind_note), 1);
  EXPECT_EQ(count(kind_unimplemented), 1);
  // No plain error was reported: the "sorry, unimplemented" report is enough to count as one.
  EXPECT_TRUE(any_error_reported());
}

TEST_F(engine, warnings_alone_are_no_error)
{
  CaptureStderr();
  warning_at_input(0, "w");
  GetCapturedStderr();
  EXPECT_FALSE(any_error_reported());
}

TEST_F(engine, werror_prints_error_and_fails_the_run)
{
  e->warnings_as_errors = true;
  CaptureStderr();
  // A promoted warning is printed as an error but counted under kind_warning_as_error, leaving
  // kind_error at 0.
  warning_at_input(0, "w");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: w\n");
  EXPECT_EQ(count(kind_warning_as_error), 1);
  EXPECT_EQ(count(kind_error), 0);
  // A run that printed "error:" must not succeed.
  EXPECT_TRUE(any_error_reported());
  CaptureStderr();
  // The summary is written while finishing, so this needs a capture of its own. TearDown then
  // finds no printer and leaves the engine alone.
  finish_diagnostic_engine(e);
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: all warnings being treated as errors\n");
}

TEST_F(engine, some_warnings_summary_without_general_werror)
{
  // Promotes option 3 alone, with warnings_as_errors left off; that is why the summary says "some"
  // and not "all".
  e->option_kinds[3] = kind_error;
  CaptureStderr();
  warning_at_input(3, "w");
  finish_diagnostic_engine(e);
  EXPECT_EQ(GetCapturedStderr(),
            "zavdrv: error: w\nzavdrv: some warnings being treated as errors\n");
}

TEST_F(engine, pedwarn_under_pedantic_errors_is_an_error)
{
  e->pedantic_errors = true;
  CaptureStderr();
  // Counted as a plain error and not as a promoted warning, unlike a warning under
  // warnings_as_errors.
  EXPECT_TRUE(pedwarn(unknown_location, 0, "p"));
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: p\n");
  EXPECT_EQ(count(kind_error), 1);
  EXPECT_EQ(count(kind_warning_as_error), 0);
}

TEST_F(engine, pedwarn_is_a_warning_by_default)
{
  CaptureStderr();
  pedwarn(unknown_location, 0, "p");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: warning: p\n");
  EXPECT_EQ(count(kind_warning), 1);
}

TEST_F(engine, permerror_follows_the_permissive_flag)
{
  CaptureStderr();
  permerror(unknown_location, "x");
  // The flag is read at each report, so it changes the second call without affecting the first.
  e->permissive = true;
  permerror(unknown_location, "y");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: x\nzavdrv: warning: y\n");
  EXPECT_EQ(count(kind_error), 1);
  EXPECT_EQ(count(kind_warning), 1);
}

TEST_F(engine, inhibit_warnings_drops_warnings_only)
{
  e->inhibit_warnings = true;
  CaptureStderr();
  // False tells the caller that nothing was printed; the dropped warning isn't counted either.
  EXPECT_FALSE(warning_at_input(0, "w"));
  error_at_input("e");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: e\n");
  EXPECT_EQ(count(kind_warning), 0);
}

TEST_F(engine, inhibit_notes_drops_notes)
{
  e->inhibit_notes = true;
  CaptureStderr();
  inform(unknown_location, "n");
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(engine, plural_forms_follow_the_count)
{
  CaptureStderr();
  // The count is passed twice: once to choose between the two forms and once, as unsigned long for
  // %lu, to be printed.
  warning_n(unknown_location, 0, 1, "%lu file", "%lu files", 1UL);
  warning_n(unknown_location, 0, 2, "%lu file", "%lu files", 2UL);
  // Zero takes the plural form.
  error_plural(unknown_location, 0, "%lu thing", "%lu things", 0UL);
  inform_plural(unknown_location, 1, "%lu note", "%lu notes", 1UL);
  EXPECT_EQ(GetCapturedStderr(),
            "zavdrv: warning: 1 file\n"
            "zavdrv: warning: 2 files\n"
            "zavdrv: error: 0 things\n"
            "zavdrv: note: 1 note\n");
}

TEST_F(engine, error_number_is_the_callers)
{
  errno = ENOENT;
  CaptureStderr();
  // %m takes no argument: it prints the text for errno as it stood when the caller made the
  // report, before the engine's own calls could change it.
  error_at_input("cannot open %qs: %m", "f");
  EXPECT_EQ(GetCapturedStderr(),
            std::string("zavdrv: error: cannot open 'f': ") + strerror(ENOENT) + "\n");
}

TEST_F(engine, builtin_location_has_no_line)
{
  CaptureStderr();
  error_at(builtins_location, "b");
  EXPECT_EQ(GetCapturedStderr(), "<built-in>: error: b\n");
}

TEST_F(engine, classified_option_is_ignored)
{
  // Written straight into the array, so it holds for option 5 at every location that has no
  // history entry.
  e->option_kinds[5] = kind_ignored;
  CaptureStderr();
  EXPECT_FALSE(warning_at_input(5, "w"));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(count(kind_warning), 0);
}

TEST_F(engine, options_beyond_the_array_are_not_classified)
{
  // The engine is restarted with no options at all, so 3 and -1 both lie outside the array. Such
  // options must be treated as unclassified and not looked up.
  finish_diagnostic_engine(e);
  init_diagnostic_engine(e, 0);
  CaptureStderr();
  EXPECT_TRUE(warning_at_input(3, "w"));
  EXPECT_TRUE(warning_at_input(-1, "v"));
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: warning: w\nzavdrv: warning: v\n");
  EXPECT_EQ(set_option_diagnostic_kind(e, 0, kind_error, unknown_location), kind_unspecified);
}

// Says whether a warning option is on; here that is option 2 and no other.
int only_option_2_on(int option, unsigned, void *) { return option == 2; }

TEST_F(engine, option_enabled_hook_decides)
{
  e->option_enabled_hook = only_option_2_on;
  CaptureStderr();
  // An option the hook reports as off is dropped before printing, and the caller gets false.
  EXPECT_FALSE(warning_at_input(4, "off"));
  EXPECT_TRUE(warning_at_input(2, "on"));
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: warning: on\n");
}

TEST_F(engine, classification_history_with_push_and_pop)
{
  push_classification_state(e);   // at 10
  EXPECT_EQ(set_option_diagnostic_kind(e, 5, kind_ignored, 20), kind_warning);
  // The history is searched by source location, not by the order of calls. Option 5 is ignored
  // from 20 until the pop at 30: a warning at 25 is dropped, while those at 15 and 35 are emitted.
  // Option 6 has no entry and isn't affected.
  pop_classification_state(e, 30);
  EXPECT_FALSE(would_emit_warning_at(25, 5));
  EXPECT_TRUE(would_emit_warning_at(35, 5));
  EXPECT_TRUE(would_emit_warning_at(15, 5));
  EXPECT_TRUE(would_emit_warning_at(25, 6));
  // Past the pop the array decides.
  e->option_kinds[5] = kind_ignored;
  EXPECT_FALSE(would_emit_warning_at(35, 5));
}

TEST_F(engine, classification_returns_the_previous_kind)
{
  // Without a location the change goes to the array, whose entries start out as kind_unspecified.
  EXPECT_EQ(set_option_diagnostic_kind(e, 3, kind_error, unknown_location), kind_unspecified);
  EXPECT_EQ(set_option_diagnostic_kind(e, 3, kind_ignored, unknown_location), kind_error);
  // With a real location the first change reports kind_warning as the earlier kind, and later ones
  // report the entry before them: kind_error from 50 is what the call at 60 returns.
  EXPECT_EQ(set_option_diagnostic_kind(e, 4, kind_error, 50), kind_warning);
  EXPECT_EQ(set_option_diagnostic_kind(e, 4, kind_ignored, 60), kind_error);
  // Option 8 is one past the last of the eight, and kind_limit isn't a kind that can be set. Both
  // calls answer kind_unspecified.
  EXPECT_EQ(set_option_diagnostic_kind(e, 8, kind_error, 60), kind_unspecified);
  EXPECT_EQ(set_option_diagnostic_kind(e, 4, kind_limit, 60), kind_unspecified);
}

TEST_F(engine, warning_promoted_by_history_counts_as_error)
{
  // The entry at 5 lies before the warning's location 10, so it applies and promotes the warning.
  set_option_diagnostic_kind(e, 2, kind_error, 5);
  CaptureStderr();
  // The driver reports at location 0, before every history entry.
  warning_at(10, 2, "late");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: late\n");
  EXPECT_EQ(count(kind_warning_as_error), 1);
  EXPECT_TRUE(any_error_reported());
}

TEST_F(engine, groups_run_their_callbacks_once)
{
  // Static so that the captureless lambdas can reach them; cleared by hand because statics survive
  // a repeated run.
  static int begins, ends;
  begins = ends = 0;
  e->begin_group = [](diagnostic_engine *) { begins++; };
  e->end_group = [](diagnostic_engine *) { ends++; };
  CaptureStderr();
  open_diagnostic_group();
  error_at_input("a");
  inform(unknown_location, "b");
  close_diagnostic_group();
  inform(unknown_location, "c");
  GetCapturedStderr();
  // The explicit group holds "a" and "b" and counts once; "c" comes after it and gets a group of
  // its own, which makes two.
  EXPECT_EQ(begins, 2);
  EXPECT_EQ(ends, 2);
}

TEST_F(engine, option_tail_names_the_option)
{
  e->show_option = true;
  e->option_name_hook = [](diagnostic_engine *, int option, int, int) {
    // A null name means no tail, as the report for option 6 shows.
    return option == 7 ? strdup("-Wseven") : nullptr;
  };
  CaptureStderr();
  warning_at_input(7, "w");
  warning_at_input(6, "v");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: warning: w [-Wseven]\nzavdrv: warning: v\n");
}

// A rule with fixed text and URL, either of which may be null. It keeps the pointers it is given,
// so they must outlive it; each call hands out a new heap copy that the receiver can free.
class fixed_rule : public metadata_rule {
public:
  fixed_rule(const char *text, const char *url) : text_(text), url_(url) {}
  char *make_text() const override { return text_ ? strdup(text_) : nullptr; }
  char *make_url() const override { return url_ ? strdup(url_) : nullptr; }

private:
  const char *text_, *url_;
};

TEST_F(engine, metadata_tails_follow_the_message)
{
  fixed_rule named("R1", "https://rules.invalid/r1"), nameless(nullptr, nullptr);
  metadata_rule *const rules[] = {&named, &nameless};
  // The CWE number, the rule array and its length. The nameless second rule has neither text nor
  // URL and adds no brackets.
  report_metadata metadata = {119, rules, 2};
  annotated_location where;
  init_annotated_location(&where, nullptr, unknown_location, nullptr);
  CaptureStderr();
  // The same report is made three times: with the switches off it has no tails, then plain tails,
  // then linked ones.
  warning_meta(&where, &metadata, 0, "w");
  e->show_cwe = true;
  e->show_rules = true;
  warning_meta(&where, &metadata, 0, "w");
  // Each bracket's text is now wrapped in a terminal hyperlink: an opening sequence with the
  // address, the text, and a closing sequence with no address. The brackets themselves stay
  // outside.
  e->printer->url_format = url_st;
  warning_meta(&where, &metadata, 0, "w");
  EXPECT_EQ(GetCapturedStderr(),
            "zavdrv: warning: w\n"
            "zavdrv: warning: w [CWE-119] [R1]\n"
            "zavdrv: warning: w [\33]8;;https://cwe.mitre.org/data/definitions/119.html\33\\CWE-119"
            "\33]8;;\33\\] [\33]8;;https://rules.invalid/r1\33\\R1\33]8;;\33\\]\n");
  destroy_annotated_location(&where);
}

TEST_F(engine, internal_error_hook_and_formatter_both_see_the_arguments)
{
  static std::string seen;
  e->internal_error_hook = [](diagnostic_engine *, const char *format, va_list *args) {
    char buffer[64];
    // This uses up the argument list it is given. The report printed afterwards must still show
    // "thing" and 42, so it can't depend on the same list.
    vsnprintf(buffer, sizeof buffer, format, *args);
    seen = buffer;
  };
  EXPECT_EXIT(
    {
      internal_error("bad %s %d", "thing", 42);
    },
    ExitedWithCode(4), "internal compiler error: bad thing 42\n");
}

// The endings run in child processes.

TEST_F(engine, fatal_error_ends_with_status_1)
{
  // EXPECT_EXIT runs the statement in a child process, so the exit doesn't end the test run and
  // the counts in the parent stay as they were.
  EXPECT_EXIT(fatal_error(unknown_location, "no input files"), ExitedWithCode(1),
              "^zavdrv: fatal error: no input files\ncompilation terminated.\n$");
}

TEST_F(engine, fatal_error_prints_the_werror_summary_first)
{
  // The order matters: the fatal message comes first, then the summary of promoted warnings, then
  // "compilation terminated."
  e->warnings_as_errors = true;
  EXPECT_EXIT(
    {
      warning_at_input(0, "w");
      fatal_error(unknown_location, "f");
    },
    ExitedWithCode(1),
    "zavdrv: error: w\nzavdrv: fatal error: f\n"
    "zavdrv: all warnings being treated as errors\ncompilation terminated.\n$");
}

TEST_F(engine, fatal_errors_flag_ends_at_the_first_error)
{
  // The first error is still printed in full; "second" is never reached.
  e->fatal_errors = true;
  EXPECT_EXIT(
    {
      error_at_input("first");
      error_at_input("second");
    },
    ExitedWithCode(1), "^zavdrv: error: first\ncompilation terminated due to -Wfatal-errors.\n$");
}

TEST_F(engine, max_errors_stops_at_the_next_counted_report)
{
  // The note doesn't use up the limit: "one" and "two" are both printed with the note between
  // them, and the run ends without printing "three".
  e->max_errors = 2;
  EXPECT_EXIT(
    {
      error_at_input("one");
      inform(unknown_location, "note");
      error_at_input("two");
      warning_at_input(0, "three");
    },
    ExitedWithCode(1),
    "^zavdrv: error: one\nzavdrv: note: note\nzavdrv: error: two\n"
    "compilation terminated due to -fmax-errors=2.\n$");
}

TEST_F(engine, internal_error_ends_with_status_4_and_advice)
{
  // The backtrace is optional in the pattern, since it depends on the platform. In the extended
  // regular expressions used here a dot also matches a newline, so "(0x.*)?" covers a backtrace of
  // several lines.
  EXPECT_EXIT(internal_error("in %s, at %s:%d", "f", "zav.cc", 12), ExitedWithCode(4),
              "^zavdrv: internal compiler error: in f, at zav.cc:12\n"
              "(0x.*)?Please submit a full bug report, with preprocessed source "
              "\\(by using -freport-bug\\).\n"
              "(Please include the complete backtrace with any bug report.\n)?"
              "See <.*> for instructions.\n$");
}

TEST_F(engine, report_bug_changes_the_advice)
{
  e->report_bug = true;
  // Without a backtrace the pattern needs no optional parts, and with report_bug set the advice no
  // longer mentions the option.
  EXPECT_EXIT(internal_error_no_backtrace("x"), ExitedWithCode(4),
              "^zavdrv: internal compiler error: x\n"
              "Please submit a full bug report, with preprocessed source.\n"
              "See <.*> for instructions.\n$");
}

TEST_F(engine, internal_error_after_errors_bails_out)
{
  // After an ordinary error the internal one is taken for a consequence: its text "second" isn't
  // printed, though the status is still 4.
  EXPECT_EXIT(
    {
      error_at_input("first");
      internal_error("second");
    },
    ExitedWithCode(4),
    "^zavdrv: error: first\nzavdrv: confused by earlier errors, bailing out\n$");
}

TEST_F(engine, abort_on_error_aborts_after_the_report)
{
  e->abort_on_error = true;
  // EXPECT_DEATH, because abort ends the child by a signal and not with an exit status.
  EXPECT_DEATH(error_at_input("e"), "zavdrv: error: e");
}

// A starter that reports again, as a faulty callback would.
void starter_reporting_error(diagnostic_engine *engine, diagnostic_record *record)
{
  // Puts the normal starter back first, so that a nested report doesn't call this function again
  // and recurse.
  engine->starter = start_text_report;
  start_text_report(engine, record);
  error_at_input("inner");
}

void starter_reporting_ice(diagnostic_engine *engine, diagnostic_record *record)
{
  engine->starter = start_text_report;
  start_text_report(engine, record);
  // Leaves unfinished text in the printer, as if the report had failed halfway through.
  pp_append_string(engine->printer, "partial");
  internal_error("inner %d", 1);
}

TEST_F(engine, reentered_reporting_ends_with_status_4)
{
  e->starter = starter_reporting_error;
  // The expected text starts with a newline and a message without the program name; neither
  // "outer" nor "inner" appears before it.
  EXPECT_EXIT(warning_at_input(0, "outer"), ExitedWithCode(4),
              "^\ninternal compiler error: error reporting routines re-entered.\n"
              "(0x.*)?Please submit a full bug report");
}

TEST_F(engine, internal_error_during_a_report_is_reported)
{
  e->starter = starter_reporting_ice;
  // The unfinished "partial" is written out and its line ended before the internal error is
  // reported. "outer" is missing because the starter runs ahead of the message.
  EXPECT_EXIT(warning_at_input(0, "outer"), ExitedWithCode(4),
              "^zavdrv: warning: partial\nzavdrv: internal compiler error: inner 1\n"
              "(0x.*)?Please submit a full bug report");
}

TEST_F(engine, unknown_kind_after_output_fails_the_check)
{
  // kind_path isn't a kind that a report can end with, so the function's own check fails and
  // reports its name and file.
  EXPECT_EXIT(diagnostic_action_after_output(e, kind_path), ExitedWithCode(4),
              "internal compiler error: in diagnostic_action_after_output, at diagnostic.cc:");
}

TEST_F(engine, notices_are_silent_while_a_log_owns_stderr)
{
  CaptureStderr();
  fnotice(stderr, "a%d\n", 1);
  // While SARIF or JSON goes to stderr, a notice would corrupt it, so "b" and "c" vanish. With the
  // log in a file stderr is free again and "d" appears.
  selected_output_format = output_sarif_stderr;
  fnotice(stderr, "b\n");
  selected_output_format = output_json_stderr;
  fnotice(stderr, "c\n");
  selected_output_format = output_sarif_file;
  fnotice(stderr, "d\n");
  EXPECT_EQ(GetCapturedStderr(), "a1\nd\n");
  selected_output_format = output_text;
}

TEST_F(engine, extra_output_setting_comes_from_the_environment)
{
  // The variable is read while the engine is being set up, so each case needs its own init and
  // finish, starting from a finished engine.
  finish_diagnostic_engine(e);
  struct {
    const char *value;
    // An unknown version such as "fixits-v3" counts as no request, the same as an unset variable.
    int expected;
  } const cases[] = {{"fixits-v1", 1}, {"fixits-v2", 2}, {"fixits-v3", 0}, {"", 0}, {nullptr, 0}};
  for (const auto &c : cases) {
    diagtest::scoped_env env("ZAV_EXTRA_DIAGNOSTIC_OUTPUT", c.value);
    init_diagnostic_engine(e, 0);
    EXPECT_EQ(e->extra_output, c.expected) << (c.value ? c.value : "(unset)");
    finish_diagnostic_engine(e);
  }
  init_diagnostic_engine(e, 0);
}

TEST_F(engine, terminal_columns_from_the_environment)
{
  {
    diagtest::scoped_env columns("COLUMNS", "77");
    EXPECT_EQ(query_terminal_columns(), 77);
  }
  // The limit is one less than the width: 50 gives 49. A width of 1 would leave 0 columns, and
  // that is taken as no limit.
  set_source_quote_width(e, 50);
  EXPECT_EQ(e->source_width_limit, 49);
  set_source_quote_width(e, 1);
  EXPECT_EQ(e->source_width_limit, INT_MAX);
}

TEST(assertion, source_paths_lose_shared_directories)
{
  EXPECT_STREQ(shorten_source_path("../../libvarn/lex.cc"), "libvarn/lex.cc");
  std::string own = __FILE__;
  // Everything before this file's own directory, taken from the path the compiler was given, so
  // the checks work wherever the tree lies. For "/src/testsuite/diagnostics/engine-test.cc" the
  // root is "/src/"; for a relative path it can be empty.
  std::string root = own.substr(0, own.find("testsuite/diagnostics/"));
  EXPECT_STREQ(shorten_source_path((root + "zav.cc").c_str()), "zav.cc");
  EXPECT_STREQ(shorten_source_path((root + "libvarn/charset.cc").c_str()), "libvarn/charset.cc");
  EXPECT_STREQ(shorten_source_path((root + "diagnostic-color.cc").c_str()), "diagnostic-color.cc");
}

TEST(assertion, before_the_engine_prints_and_aborts)
{
  // Finishing the engine inside the child leaves it without a printer, so the failed check has to
  // print its message by itself. This is a plain TEST, as the fixture would set the engine up.
  EXPECT_DEATH(
    {
      if (global_diagnostic_engine->printer)
        finish_diagnostic_engine(global_diagnostic_engine);
      zav_assert(1 + 1 == 3);
    },
    "internal compiler error: in TestBody, at testsuite/diagnostics/engine-test.cc:[0-9]+\n");
}

TEST_F(engine, assertion_after_set_up_is_an_internal_error)
{
  // With the engine running, the same kind of failure goes through it: the message carries the
  // program name and the status is 4.
  EXPECT_EXIT(zav_assert(false), ExitedWithCode(4),
              "^zavdrv: internal compiler error: in TestBody, at "
              "testsuite/diagnostics/engine-test.cc:[0-9]+\n");
}

}  // namespace
