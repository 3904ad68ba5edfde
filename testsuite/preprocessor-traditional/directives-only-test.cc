// Directives-only scanning: what the client is handed (text with its line
// counts, resumed locations, module-line tokens) and the reports; and the
// looks past escaped line breaks it is built on.
#include "trad-fixture.h"

#include <gtest/gtest.h>

namespace {

struct directives_only_case {
  const char *name;
  const char *input;
  const char *log;
  const char *reports;
  unsigned options;
  int language;
};

const directives_only_case cases[] = {
    {"hash_in_literals_and_comments", "a \"#x\" /* # */ '#'\n  #define X 1\nX\n",
     "a \"#x\" /* # */ '#'\n  [1]@3X\n[1]", "", 0, LANG_GNUCXX17},
    // The '#' after blanks runs as an indented directive.
    {"indented_directive", "  #define X 1\n#define Y 2\n", "  [0]@2",
     "traditional C ignores #define with the # indented", WARN_TRADITIONAL, LANG_GNUC17},
    {"digit_separator", "int x = 1'000;\n#define Y\ny\n", "int x = 1'000;\n[1]@3y\n[1]", "", 0,
     LANG_GNUCXX17},
    {"digit_separator_after_exponent", "f = 1e+1'0; g = 0x1'2'3;\n#define Y\n",
     "f = 1e+1'0; g = 0x1'2'3;\n[1]", "", 0, LANG_GNUCXX17},
    // Without digit separators the quote opens a literal that runs on.
    {"quote_without_separators", "int x = 1'000;\n#define Y\ny\n",
     "int x = 1'000;\n#define Y\ny\n[3]", "unterminated literal", 0, LANG_GNUC17},
    {"char_literal_after_identifier", "c = u'#' + x'y';\n#define Y\n",
     "c = u'#' + x'y';\n[1]", "", 0, LANG_GNUCXX17},
    {"raw_string_prefixes", "u8R\"x(a\"#)x\" uR\"(#)\" LR\"(\")\"\n#define Z 1\n",
     "u8R\"x(a\"#)x\" uR\"(#)\" LR\"(\")\"\n[1]", "", 0, LANG_GNUCXX17},
    {"raw_string_over_lines", "R\"(\n#define NOT\n)\"\nNOT\n", "R\"(\n#define NOT\n)\"\nNOT\n[4]",
     "", 0, LANG_GNUCXX17},
    // After xR the quote starts an ordinary string, so the backslash is an
    // escape, not a bad delimiter character.
    {"identifier_ending_in_r", "xR\"a\\\"b\"\n", "xR\"a\\\"b\"\n[1]", "", 0, LANG_GNUCXX17},
    {"bad_raw_delimiter", "R\"a\\\"b\"\n", "R\"a\\\"b\"\n[1]",
     "invalid character '\\' in raw string delimiter", 0, LANG_GNUCXX17},
    {"long_raw_delimiter", "R\"12345678901234567(x)12345678901234567\"\n",
     "R\"12345678901234567(x)12345678901234567\"\n[1]",
     "raw string delimiter longer than 16 characters", 0, LANG_GNUCXX17},
    {"unterminated_raw_delimiter", "R\"abc", "R\"abc\n[1]", "unterminated literal", 0,
     LANG_GNUCXX17},
    {"raw_string_at_file_end", "R\"(x)\"", "R\"(x)\"\n[1]", "", 0, LANG_GNUCXX17},
    // No raw strings in C: the 'R' is an identifier, the string ordinary.
    {"no_raw_strings_in_c", "R\"(\\\")\"\n#define Z\n", "R\"(\\\")\"\n[1]", "", 0, LANG_GNUC89},
    {"escaped_newline_in_string", "\"a\\\nb\" c\n#define Z\nd\n", "\"a\\\nb\" c\n[2]@4d\n[1]", "",
     0, LANG_GNUCXX17},
    {"no_final_newline", "a\nb", "a\nb\n[2]", "", 0, LANG_GNUCXX17},
    {"final_newline", "a\nb\n", "a\nb\n[2]", "", 0, LANG_GNUCXX17},
    {"crlf_lines", "a\r\n#define Z\r\nb\r\n", "a\r\n[1]@3b\r\n[1]", "", 0, LANG_GNUCXX17},
    {"skipped_groups", "#if 0\nhidden\n#else\nshown\n#endif\ntail\n", "@4shown\n[1]@6tail\n[1]", "",
     0, LANG_GNUCXX17},
    {"comments", "/* a\n# b */ c\n// d # e\n#define F\n", "/* a\n# b */ c\n// d # e\n[3]", "", 0,
     LANG_GNUCXX17},
    {"line_comment_continued", "// a \\\n#define NOT\n#define Y\n", "// a \\\n#define NOT\n[2]", "",
     0, LANG_GNUCXX17},
    {"escaped_newline_is_no_line_start", "a \\\n#define NO\nb\n", "a \\\n#define NO\nb\n[3]", "",
     0, LANG_GNUCXX17},
    {"comment_opened_over_escaped_newline", "/\\\n* ' */ x\n#define Q\nQ\n",
     "/\\\n* ' */ x\n[2]@4Q\n[1]", "", 0, LANG_GNUCXX17},
    {"comment_closed_over_escaped_newline", "/* *\\\n/ ' x\n", "/* *\\\n/ ' x\n[2]",
     "unterminated literal", 0, LANG_GNUCXX17},
    {"opening_star_does_not_close", "/*/ x */ y\n", "/*/ x */ y\n[1]", "", 0, LANG_GNUCXX17},
    {"unterminated_comment", "a /* b\nc", "a /* b\nc\n[2]", "unterminated comment", 0,
     LANG_GNUCXX17},
    {"unterminated_string", "a \"b\nc\n", "a \"b\nc\n[2]", "unterminated literal", 0,
     LANG_GNUCXX17},
    // Assembler comments start with '#'.
    {"assembler_comment_lines", "# comment\n#define X\n#123\n#ifdef X\nyes\n#endif\n",
     "# comment\n[1]@3#123\n[1]@5yes\n[1]", "", 0, LANG_ASM},
    // One the directive code turns down leaves no word behind for the next.
    {"assembler_line_turned_down", "# /* c */ foo\n#define Y\n#ifdef Y\ny\n#endif\nmodule;\n",
     "@2@3@4y\n[1]@6<NAME:module><;><PRAGMA_EOL>", "", MODULES, LANG_ASM},
    {"counter_in_directive", "#if __COUNTER__\n#endif\n", "",
     "__COUNTER__ expanded inside directive with -fdirectives-only", BUILTINS, LANG_GNUCXX17},
    {"module_line", "export module m;\nint x;\n",
     "<NAME:export><NAME:module><NAME:m><;><PRAGMA_EOL>@2int x;\n[1]", "", MODULES,
     LANG_GNUCXX20},
    // The blanks before a module line are not handed over.
    {"module_import", "a\n  import m2;\nx\n", "a\n[1]<NAME:import><NAME:m2><;><PRAGMA_EOL>@3x\n[1]",
     "", MODULES, LANG_GNUCXX20},
    {"module_scope_is_no_module_line", "module ::x;\nmodule;\n",
     "module ::x;\n[1]<NAME:module><;><PRAGMA_EOL>", "", MODULES, LANG_GNUCXX20},
    // The tokenizer reads these as raw strings, so they start no module line.
    {"module_word_then_raw_string", "module uR\"(x)\";\nmodule LR\"(y)\";\nmodule u8R\"(z)\";\n",
     "module uR\"(x)\";\nmodule LR\"(y)\";\nmodule u8R\"(z)\";\n[3]", "", MODULES, LANG_GNUCXX20},
    {"module_names_with_prefix_letters", "module u8x;\nmodule Ux;\n",
     "<NAME:module><NAME:u8x><;><PRAGMA_EOL>@2<NAME:module><NAME:Ux><;><PRAGMA_EOL>", "", MODULES,
     LANG_GNUCXX20},
    // An operator name is an operator to the tokenizer, also split over lines.
    {"module_word_then_operator_name", "module and;\nmodule an\\\nd;\nmodule andx;\n",
     "module and;\nmodule an\\\nd;\n[3]<NAME:module><NAME:andx><;><PRAGMA_EOL>", "", MODULES,
     LANG_GNUCXX20},
    {"module_words_need_their_option", "export module m;\n", "export module m;\n[1]", "", 0,
     LANG_GNUCXX20},
    {"exported_string_is_no_module_line", "export module \"m\";\nimport u8\"x\";\n",
     "export module \"m\";\nimport u8\"x\";\n[2]", "", MODULES, LANG_GNUCXX20},
};

class directives_only_table : public ::testing::TestWithParam<directives_only_case> {};

TEST_P(directives_only_table, hand_overs_and_reports)
{
  const directives_only_case &c = GetParam();
  trad_run run = run_directives_only(c.input, c.options, c.language);
  EXPECT_EQ(run.output, c.log);
  EXPECT_EQ(run.reports, c.reports);
}

INSTANTIATE_TEST_SUITE_P(cases, directives_only_table, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<directives_only_case> &info) {
                           return std::string(info.param.name);
                         });

TEST(directives_only, reports_point_at_the_construct)
{
  lex_session session(LANG_GNUCXX17, "ab\n  x /* c\n", settings_for(0, false));
  directives_only_log log = {&session, ""};
  cpp_directive_only_process(session.instance, &log, log_directives_only);
  ASSERT_EQ(session.reports.size(), 1u);
  EXPECT_EQ(session.reports[0].line, 2);
  EXPECT_EQ(session.reports[0].column, 5);
}

TEST(directives_only, directive_columns_count_from_the_line_start)
{
  lex_session session(LANG_GNUCXX17, "   #foo\n", settings_for(0, false));
  directives_only_log log = {&session, ""};
  cpp_directive_only_process(session.instance, &log, log_directives_only);
  ASSERT_EQ(session.reports.size(), 1u);
  EXPECT_EQ(session.reports[0].text, "invalid preprocessing directive #foo");
  EXPECT_EQ(session.reports[0].column, 5);
}

// The looks at raw text.
const unsigned char *u(const char *text)
{
  return reinterpret_cast<const unsigned char *>(text);
}

TEST(peek, after_backslash_steps_over_escaped_line_breaks)
{
  struct {
    const char *text;
    size_t skipped;
  } cases[] = {
      {"\\\nx", 2},      {"\\\r\nx", 3},  {"\\\rx", 2}, {"\\\n\\\r\n\\\nx", 7},
      {"\\x", 0},        {"x", 0},        {"\\ \nx", 0},
  };
  for (const auto &c : cases) {
    const unsigned char *text = u(c.text);
    EXPECT_EQ(peek_after_backslash(text, text + strlen(c.text)) - text, (ptrdiff_t) c.skipped)
        << c.text;
    EXPECT_EQ(peek_next(text, text + strlen(c.text)) - text, (ptrdiff_t) c.skipped) << c.text;
  }
  // A backslash at the limit is not looked past.
  const unsigned char *text = u("a\\\nb");
  EXPECT_EQ(peek_after_backslash(text + 1, text + 1), text + 1);
}

TEST(peek, before_steps_back_over_escaped_line_breaks)
{
  const unsigned char *text = u("ab\\\n\\\r\ncd\ne");
  // From 'c' back to 'b', past both escaped breaks.
  EXPECT_EQ(peek_before(text + 7, text), text + 1);
  // A break without a backslash is a character of its own.
  EXPECT_EQ(peek_before(text + 10, text), text + 9);
  EXPECT_EQ(peek_before(text + 1, text), text);
  EXPECT_EQ(peek_before(text, text), nullptr);
  // The bound stops the look even inside an escaped break.
  EXPECT_EQ(peek_before(text + 4, text + 3), text + 3);
}

TEST(peek, identifier_matches_across_escaped_line_breaks)
{
  struct {
    const char *text; // from the word's second character
    const char *word;
    ptrdiff_t next;   // offset of the next significant character, -1 none
  } cases[] = {
      {"xport module", "export", 6},
      {"x\\\nport \t m", "export", 10},
      {"xport\\\n m", "export", 8},
      {"xports m", "export", -1},
      {"xpor", "export", -1},
      {"mport;", "import", 5},
      {"_import<x>", "__import", 7},
      {"odule \\\n\\\n x", "module", 11},
      {"odul\\\ne x", "module", 8},
  };
  for (const auto &c : cases) {
    const unsigned char *text = u(c.text);
    const unsigned char *next = peek_identifier(c.word, text, text + strlen(c.text));
    EXPECT_EQ(next ? next - text : -1, c.next) << c.text;
  }
}

} // namespace
