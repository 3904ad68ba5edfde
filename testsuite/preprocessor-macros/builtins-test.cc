// The built-in macros: counters, lines in multi-line invocations, file
// names and include levels, the build time with and without a fixed
// epoch, the file time, the queries through the client's callbacks and
// __has_include.
#include "macro-fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <utime.h>

namespace {

// The number is taken when __COUNTER__ expands, not when a macro naming it is defined. Defining C
// uses none, the two direct uses take 0 and 1, the two uses of C take 2 and 3, and the #if takes
// 4, which leaves 5 for the last line.
TEST(builtins, counter_counts_up)
{
  expander_session session("#define C __COUNTER__\n__COUNTER__ __COUNTER__ C C\n"
                           "#if __COUNTER__ == 4\nyes\n#endif\n__COUNTER__\n");
  EXPECT_EQ(session.printed(), "0 1 2 3 yes 5");
}

TEST(builtins, counter_in_directives_only_mode)
{
  // In this mode a __COUNTER__ inside a directive draws a report. The test reads everything and
  // checks only the reports, not whether the group is kept.
  expander_session session("#if __COUNTER__ == 0\nzero\n#endif\n", LANG_GNUC17,
                           [](preprocessor_settings *s, preprocessor_callbacks *) {
                             s->directives_only = true;
                           });
  session.read_all();
  EXPECT_EQ(session.report_texts(), "__COUNTER__ expanded inside directive with -fdirectives-only");
}

// __LINE__ is the line of the outermost invocation's name, except for
// a __LINE__ written in an argument, which keeps its own line.
TEST(builtins, line_in_multi_line_invocations)
{
  expander_session session("#define f(x) x __LINE__\n"
                           "#define g(x, y) x y\n"
                           "#define L __LINE__\n"
                           "f(a\n"
                           "__LINE__\n"
                           "b)\n"
                           "g(__LINE__,\n"
                           "  L\n"
                           ")\n"
                           "L\n"
                           "f(\n"
                           "L)\n"
                           "__LINE__\n");
  EXPECT_EQ(session.printed(), "a 5 b 4 7 8 10 12 11 13");
}

TEST(builtins, line_without_tracking_is_the_invocation_line)
{
  expander_session session("#define f(x) x __LINE__\nf(a\n__LINE__\nb)\n", LANG_GNUC17,
                           [](preprocessor_settings *s, preprocessor_callbacks *) {
                             s->track_macro_expansion = 0;
                           });
  EXPECT_EQ(session.printed(), "a 2 b 2");
}

TEST(builtins, files_and_include_levels)
{
  // The header is included by its full path, so __FILE__ gives that whole path and __FILE_NAME__
  // only its last part. __BASE_FILE__ names the main file even inside the header. The level is 1
  // there and back to 0 after the include.
  scratch_dir headers;
  headers.write("inner.h", "__FILE__ __FILE_NAME__ __BASE_FILE__ __INCLUDE_LEVEL__\n");
  std::string quoted_dir = headers.path;
  expander_session session("#include \"" + quoted_dir + "/inner.h\"\n"
                           "__FILE_NAME__ __INCLUDE_LEVEL__\n",
                           LANG_GNUC17);
  std::string file = session.file_name;
  std::string inner = quoted_dir + "/inner.h";
  EXPECT_EQ(session.printed(), "\"" + inner + "\" \"inner.h\" \"" + file + "\" 1 \"test.c\" 0");
}

TEST(builtins, file_names_are_quoted_and_remapped)
{
  // The name holds a backslash and a quote, both of which need escaping inside a string literal.
  const char *name = "we\\ir\"d.c";
  expander_session session("__FILE__\n", LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->remap_file_name = [](const char *file) {
                               // Only the main file's name is replaced; other names come back
                               // unchanged. The new name holds a quote too, so the expected text
                               // shows that escaping is done after remapping.
                               return strstr(file, "we\\ir") ? "re\"mapped" : file;
                             };
                           },
                           name);
  EXPECT_EQ(session.printed(), "\"re\\\"mapped\"");

  expander_session raw("__FILE__\n", LANG_GNUC17, nullptr, name);
  EXPECT_EQ(raw.printed(), "\"" + raw.dir.path + "/we\\\\ir\\\"d.c\"");
  // Inside a directive the name is not remapped.
  expander_session directive("#if __FILE__[0]\n#endif\n", LANG_GNUC17,
                             [](preprocessor_settings *, preprocessor_callbacks *c) {
                               // Being called at all is the failure. A string is still returned so
                               // that the run can go on.
                               c->remap_file_name = [](const char *) -> const char * {
                                 ADD_FAILURE() << "remapped in a directive";
                                 return "x";
                               };
                             });
  // What the #if makes of a string is not checked; only the callback can fail this part.
  directive.read_all();
}

// The callback gets nothing but the instance, so the epoch reaches it through this variable. It
// must be set before a session reads its source.
time_t fixed_epoch;
time_t epoch_callback(preprocessor_instance *) { return fixed_epoch; }

// Runs the date and time macros at the given epoch and returns what they print, with the reports
// if asked for. __DATE__ appears twice to check that a repeated use gives the same text.
std::string dates_at(time_t epoch, std::string *reports = nullptr)
{
  fixed_epoch = epoch;
  expander_session session("__DATE__ __TIME__ __DATE__\n", LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->read_source_date_epoch = epoch_callback;
                           });
  // The source is read first, because the reports arise during the reading.
  std::string printed = session.printed();
  if (reports)
    *reports = session.report_texts();
  return printed;
}

TEST(builtins, date_and_time_from_a_fixed_epoch)
{
  std::string reports;
  // Zero is a valid time, not a sign of failure, so nothing is reported. A day below 10 is padded
  // with a blank, hence two blanks after "Jan".
  EXPECT_EQ(dates_at(0, &reports), "\"Jan  1 1970\" \"00:00:00\" \"Jan  1 1970\"");
  EXPECT_EQ(reports, "");
  // A fixed epoch is in UTC, whatever the local zone.
  setenv("TZ", "Asia/Tokyo", 1);
  // Makes the C library take up the changed TZ. Tokyo is nine hours ahead of UTC, so a conversion
  // to local time would give Nov 15 07:13:20 below.
  tzset();
  EXPECT_EQ(dates_at(1700000000), "\"Nov 14 2023\" \"22:13:20\" \"Nov 14 2023\"");
  unsetenv("TZ");
  tzset();
  // The last second of the year 9999, the latest with a four-digit year. The next test starts one
  // second later.
  EXPECT_EQ(dates_at(253402300799), "\"Dec 31 9999\" \"23:59:59\" \"Dec 31 9999\"");
}

TEST(builtins, date_and_time_placeholders)
{
  // Past the year 9999 the date does not fit its text; far past it the
  // time functions give nothing.
  for (time_t epoch : {(time_t) 253402300800, (time_t) INT64_MAX}) {
    std::string reports;
    EXPECT_EQ(dates_at(epoch, &reports), "\"??? ?? ????\" \"??:??:??\" \"??? ?? ????\"") << epoch;
    // Only the first 33 characters, the length of this phrase, are compared, so the rest of the
    // report is free to vary.
    EXPECT_EQ(reports.compare(0, 33, "could not determine date and time"), 0) << reports;
  }
}

TEST(builtins, date_and_time_from_the_clock)
{
  expander_session session("__DATE__ __TIME__\n", LANG_GNUC17,
                           [](preprocessor_settings *s, preprocessor_callbacks *) {
                             s->warn_date_time = 1;
                           });
  // Taken before the macros expand, so it can only be a lower bound for the time they print.
  time_t before = time(nullptr);
  std::string printed = session.printed();
  // The date takes 11 characters and the time 8; with four quotes and one blank that makes 24.
  ASSERT_EQ(printed.size(), 24u) << printed;
  char month[4];
  int day, year, hour, minute, second;
  ASSERT_EQ(sscanf(printed.c_str(), "\"%3s %d %d\" \"%d:%d:%d\"", month, &day, &year, &hour,
                   &minute, &second),
            6)
      << printed;
  struct tm *now = localtime(&before);
  // The year may turn between the two clock readings, so a later one is accepted. The other fields
  // only have to parse.
  EXPECT_GE(year, now->tm_year + 1900);
  ASSERT_EQ(session.reports.size(), 2u);
  EXPECT_EQ(session.reports[0].text, "macro \"__DATE__\" might prevent reproducible builds");
  EXPECT_EQ(session.reports[0].reason, REASON_DATE_TIME);
  EXPECT_EQ(session.reports[1].text, "macro \"__TIME__\" might prevent reproducible builds");
}

TEST(builtins, timestamp_of_a_file_of_known_time)
{
  scratch_dir dir;
  std::string header = dir.write("t.h", "__TIMESTAMP__\n");
  // Sets both the access and the modification time of the header. One billion seconds after the
  // epoch is 01:46:40 UTC on 9 September 2001.
  struct utimbuf times = {1000000000, 1000000000};
  ASSERT_EQ(utime(header.c_str(), &times), 0);
  // The file time is written in local time, so the zone is pinned until the text has been read.
  setenv("TZ", "UTC", 1);
  tzset();
  expander_session session("#include \"" + header + "\"\n");
  std::string printed = session.printed();
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(printed, "\"Sun Sep  9 01:46:40 2001\"");
}

// Stands in for a client that answers attribute queries. It reads the operand up to its matching
// ')', so that none of it is left for the #if expression. For "(x)" the depth goes to 1, x is
// passed over, and the ')' brings it back to 0. An operand that is never closed ends at TK_EOF.
int attribute_answer(preprocessor_instance *instance, bool standard)
{
  // The operand is the client's to read.
  int depth = 0;
  for (;;) {
    const preprocessor_token *token = get_expanded_token(instance);
    if (token->kind == TK_EOF)
      break;
    if (token->kind == TK_OPEN_PAREN)
      depth++;
    if (token->kind == TK_CLOSE_PAREN && --depth == 0)
      break;
  }
  // Two different answers show which query was asked: __has_c_attribute passes standard as true,
  // __has_attribute as false.
  return standard ? 201904 : 7;
}

TEST(builtins, queries_through_the_callbacks)
{
  const char *source = "#if __has_attribute(x) == 7 && __has_c_attribute(y) == 201904\nok\n#endif\n"
                       "#if __has_builtin(z) == 0\nnone\n#endif\n";
  expander_session session(source, LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->query_attribute = attribute_answer;
                           });
  // Without a built-in query __has_builtin answers 0.
  EXPECT_EQ(session.printed(), "ok none");
  EXPECT_EQ(session.report_texts(), "");
}

TEST(builtins, has_include)
{
  scratch_dir dir;
  // The header is empty, since the query depends on the file being there and not on what it holds.
  dir.write("there.h", "");
  std::string source = "#if __has_include(\"" + dir.path + "/there.h\")\nyes\n#endif\n"
                       "#if __has_include(\"" + dir.path + "/missing.h\")\nno\n#endif\n"
                       "#if defined __has_include\ndefined\n#endif\n";
  expander_session session(source);
  EXPECT_EQ(session.printed(), "yes defined");
  EXPECT_EQ(session.report_texts(), "");

  // A missing '(' ends in one error, but an operand cut off right after '(' gives two: no header
  // name and no ')'. A plain name such as x is not a header name.
  static const struct {
    const char *source;
    const char *reports;
  } errors[] = {
      {"#if __has_include\n#endif\n", "missing '(' before \"__has_include\" operand"},
      {"#if __has_include \"x.h\"\n#endif\n", "missing '(' before \"__has_include\" operand"},
      {"#if __has_include(\n#endif\n",
       "operator \"__has_include\" requires a header-name|"
       "missing ')' after \"__has_include\" operand"},
      {"#if __has_include(x)\n#endif\n", "operator \"__has_include\" requires a header-name"},
      {"#if __has_include(\"x.h\"\n#endif\n", "missing ')' after \"__has_include\" operand"},
      {"__has_include(\"x.h\")\n", "\"__has_include\" used outside of preprocessing directive"},
  };
  for (const auto &e : errors) {
    expander_session s(e.source);
    s.read_all();
    std::string texts;
    // Keeps errors only and joins them with '|', the form used in the table, so reports of other
    // levels do not matter here.
    for (const macro_report &report : s.reports)
      if (report.level == level_error)
        texts += (texts.empty() ? "" : "|") + report.text;
    EXPECT_EQ(texts, e.reports) << e.source;
  }
}

TEST(builtins, pragma_operator_is_left_alone_in_directives)
{
  // P stands in a skipped group, so neither it nor the _Pragma it names reaches the output.
  expander_session session("#define P _Pragma(\"x\")\n#if 0\nP\n#endif\nafter\n");
  EXPECT_EQ(session.printed(), "after");
}

TEST(builtins, stdc_is_one)
{
  expander_session session("__STDC__\n");
  EXPECT_EQ(session.printed(), "1");
}

} // namespace
