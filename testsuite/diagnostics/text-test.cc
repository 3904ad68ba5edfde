// The text layout: prefixes, location texts, escapes and fix-it lines.
#include "diagnostic.h"
#include "testsuite/diagnostics/test-support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Checks the text the diagnostic engine lays out: location texts, prefixes, escaped strings and
// fix-it lines. The tests share the one global engine, which SetUp starts and TearDown finishes,
// so settings changed inside a test last only until its end. Helpers and tests copy a result into
// a std::string and then free it or reset the printer, which keeps one check's text out of the
// next. Failing checks run under EXPECT_EXIT in a child process and must end with status 4.
class text_layout : public ::testing::Test {
protected:
  diagnostic_engine *e = global_diagnostic_engine;
  void SetUp() override
  {
    // Stands in for the file name wherever a location has none, so it opens most of the expected
    // texts.
    program_name = "zavdrv";
    init_diagnostic_engine(e, 0);
  }
  void TearDown() override
  {
    // Guards against finishing an engine that has no printer.
    if (e->printer)
      finish_diagnostic_engine(e);
  }
  std::string location_text(expanded_location where)
  {
    // The text comes back as a heap string; it is copied so that it can be freed here rather than
    // in each check.
    char *text = format_location_text(e, where);
    std::string result = text;
    free(text);
    return result;
  }
  std::string printed(void (*print)(text_printer *))
  {
    print(e->printer);
    std::string result = pp_current_text(e->printer);
    pp_reset_output(e->printer);
    return result;
  }
};

expanded_location at(const char *file, int line, int column)
{
  // Value-initialised, so the fields not set below are zero instead of stray stack contents.
  expanded_location where = expanded_location();
  where.file = file;
  where.line = line;
  where.column = column;
  return where;
}

TEST_F(text_layout, location_texts)
{
  // No file gives the program name, and the <built-in> name gets no line even when one is set. The
  // engine's settings build up from step to step below, so the order of the checks matters.
  EXPECT_EQ(location_text(at(nullptr, 0, 0)), "zavdrv:");
  EXPECT_EQ(location_text(at("<built-in>", 0, 0)), "<built-in>:");
  EXPECT_EQ(location_text(at("<built-in>", 4, 2)), "<built-in>:");
  EXPECT_EQ(location_text(at("a.cc", 3, 5)), "a.cc:3:");
  // The column is shown from here on, except that column 0 means no column and is left out.
  e->show_column = true;
  e->column_unit = 1;
  EXPECT_EQ(location_text(at("a.cc", 3, 5)), "a.cc:3:5:");
  EXPECT_EQ(location_text(at("a.cc", 3, 0)), "a.cc:3:");
  // The origin is the number of the first column: with 0, column 5 is shown as 4.
  e->column_origin = 0;
  EXPECT_EQ(location_text(at("a.cc", 3, 5)), "a.cc:3:4:");
  e->column_unit = 0;
  e->column_origin = 1;
  EXPECT_EQ(location_text(at("a.cc", 3, 5)), "a.cc:3:5:");
  e->printer->show_color = true;
  EXPECT_EQ(location_text(at("a.cc", 3, 0)), "\33[01m\33[Ka.cc:3:\33[m\33[K");
}

TEST_F(text_layout, reported_columns)
{
  EXPECT_EQ(compute_reported_column(e, at("a.cc", 1, 0)), -1);
  EXPECT_EQ(compute_reported_column(e, at("a.cc", 1, 7)), 7);
  // A unit outside the handled values ends in an internal error instead of a wrong column.
  e->column_unit = 5;
  EXPECT_EXIT(compute_reported_column(e, at("a.cc", 1, 7)), ::testing::ExitedWithCode(4),
              "internal compiler error: in compute_reported_column");
}

TEST_F(text_layout, prefix_per_kind)
{
  annotated_location where;
  init_annotated_location(&where, nullptr, unknown_location, nullptr);
  diagnostic_record record;
  // Clears every field first, because the record is a plain local and just its location and kind
  // are set here.
  memset(&record, 0, sizeof record);
  record.location = &where;
  struct {
    // An ignored diagnostic has an empty label, and a warning turned into an error is labelled as
    // a plain error. As the location is unknown, each prefix starts with the program name.
    int kind;
    const char *prefix;
  } const cases[] = {
    {kind_fatal, "zavdrv: fatal error: "},
    {kind_internal, "zavdrv: internal compiler error: "},
    {kind_error, "zavdrv: error: "},
    {kind_unimplemented, "zavdrv: sorry, unimplemented: "},
    {kind_warning, "zavdrv: warning: "},
    {kind_anachronism, "zavdrv: anachronism: "},
    {kind_note, "zavdrv: note: "},
    {kind_debug, "zavdrv: debug: "},
    {kind_path, "zavdrv: path: "},
    {kind_pedwarn, "zavdrv: pedwarn: "},
    {kind_permerror, "zavdrv: permerror: "},
    {kind_warning_as_error, "zavdrv: error: "},
    {kind_internal_no_backtrace, "zavdrv: internal compiler error: "},
    {kind_ignored, "zavdrv: "},
  };
  for (const auto &c : cases) {
    record.kind = c.kind;
    char *prefix = diagnostic_build_prefix(e, &record);
    EXPECT_STREQ(prefix, c.prefix);
    free(prefix);
  }
  // The limit is one of the values that is no real kind, so building a prefix for it must stop the
  // program.
  record.kind = kind_limit;
  EXPECT_EXIT(diagnostic_build_prefix(e, &record), ::testing::ExitedWithCode(4),
              "internal compiler error: in diagnostic_build_prefix");
  destroy_annotated_location(&where);
}

TEST_F(text_layout, kind_colours)
{
  EXPECT_STREQ(kind_color_key(kind_fatal), "error");
  EXPECT_STREQ(kind_color_key(kind_warning), "warning");
  EXPECT_STREQ(kind_color_key(kind_anachronism), "warning");
  EXPECT_STREQ(kind_color_key(kind_debug), "note");
  EXPECT_STREQ(kind_color_key(kind_path), "path");
  // These two kinds have no colour of their own, reported as a null key rather than an empty
  // string.
  EXPECT_EQ(kind_color_key(kind_pedwarn), nullptr);
  EXPECT_EQ(kind_color_key(kind_warning_as_error), nullptr);
  EXPECT_STREQ(kind_color_key(kind_internal_no_backtrace), "error");
}

TEST_F(text_layout, escaped_strings)
{
  // The function adds the surrounding quotes itself, so empty text gives two quotes. Bytes without
  // a short escape become three octal digits: 0xff is \377, which also shows that the byte isn't
  // handled as a negative char.
  struct {
    const char *text, *escaped;
  } const cases[] = {
    {"plain", "\"plain\""},
    {"a\\b", "\"a\\\\b\""},
    {"t\tn\n", "\"t\\tn\\n\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"\x01", "\"\\001\""},
    {"\xff", "\"\\377\""},
    {"", "\"\""},
  };
  for (const auto &c : cases) {
    print_escaped_string(e->printer, c.text);
    EXPECT_EQ(std::string(pp_current_text(e->printer)), c.escaped);
    pp_reset_output(e->printer);
  }
}

TEST_F(text_layout, digit_counts)
{
  // Zero still needs one digit, the largest 32-bit int needs ten, and a negative number fails the
  // check.
  EXPECT_EQ(num_digits(0), 1);
  EXPECT_EQ(num_digits(9), 1);
  EXPECT_EQ(num_digits(10), 2);
  EXPECT_EQ(num_digits(2147483647), 10);
  EXPECT_EXIT(num_digits(-1), ::testing::ExitedWithCode(4), "internal compiler error");
}

TEST_F(text_layout, parseable_fixits_without_positions)
{
  annotated_location where;
  init_annotated_location(&where, nullptr, unknown_location, nullptr);
  fixit_edit *edit = new fixit_edit{unknown_location, unknown_location, strdup("x\"y"), 3};
  where.inline_fixits[0] = edit;
  where.fixit_count = 1;
  // The prefix must stay out of the parseable line, yet still be set on the printer afterwards.
  pp_replace_prefix(e->printer, strdup("kept: "));
  print_parseable_fixits(e->printer, &where, 1, 8);
  EXPECT_EQ(std::string(pp_current_text(e->printer)), "fix-it:\"\":{0:-1-0:-1}:\"x\\\"y\"\n");
  EXPECT_STREQ(e->printer->prefix, "kept: ");
  pp_reset_output(e->printer);
  destroy_annotated_location(&where);
}

TEST_F(text_layout, parseable_fixits_follow_the_report)
{
  diagtest::scoped_env env("ZAV_EXTRA_DIAGNOSTIC_OUTPUT", "fixits-v1");
  // SetUp has already started the engine without the variable, so it is finished and started again
  // with the variable in place.
  finish_diagnostic_engine(e);
  init_diagnostic_engine(e, 0);
  annotated_location where;
  init_annotated_location(&where, nullptr, unknown_location, nullptr);
  where.inline_fixits[0] = new fixit_edit{unknown_location, unknown_location, strdup(";"), 1};
  where.fixit_count = 1;
  // Capturing starts before the report so that both the message and the fix-it line after it are
  // caught.
  CaptureStderr();
  error_at(&where, "missing %qs", ";");
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: missing ';'\nfix-it:\"\":{0:-1-0:-1}:\";\"\n");
  destroy_annotated_location(&where);
}

TEST_F(text_layout, locus_prefix)
{
  char *prefix = locus_file_prefix(e->printer, "a.cc");
  EXPECT_STREQ(prefix, "a.cc: ");
  free(prefix);
}

TEST_F(text_layout, include_chain_is_silent_for_reserved_locations)
{
  // The pending newline is written and its flag cleared, though a reserved location adds no
  // include text.
  e->printer->newline_pending = true;
  report_include_chain(e, builtins_location);
  EXPECT_EQ(std::string(pp_current_text(e->printer)), "\n");
  EXPECT_FALSE(e->printer->newline_pending);
  pp_reset_output(e->printer);
}

TEST_F(text_layout, null_annotated_location_fails_the_check)
{
  // A typed null pointer selects the overloads that take an annotated_location.
  annotated_location *none = nullptr;
  EXPECT_EXIT(error_at(none, "x"), ::testing::ExitedWithCode(4),
              "internal compiler error: in error_at, at diagnostic.cc:");
  EXPECT_EXIT(warning_n(none, 0, 2, "a", "b"), ::testing::ExitedWithCode(4),
              "internal compiler error: in warning_n, at diagnostic.cc:");
}

}  // namespace
