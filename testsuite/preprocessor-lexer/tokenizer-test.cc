// The tokenizer over tables of small sources: punctuators and digraphs,
// numbers, identifiers, literals of every prefix, raw strings, comments,
// trigraphs, line splices and the end of the text.
#include "lexer-fixture.h"

#include <gtest/gtest.h>

namespace {

// The expected text is in the form summary() gives: operators by their spelling, other tokens as
// KIND:spelling, with one blank between tokens. The source is a C string, so a text holding a null
// character cannot go in such a table and is built as a sized std::string in its test.
struct lex_case {
  int language;
  const char *source;
  const char *expected;
};

void check_cases(const lex_case *cases, size_t count)
{
  for (size_t i = 0; i < count; i++) {
    const lex_case &c = cases[i];
    SCOPED_TRACE(std::string("language ") + std::to_string(c.language) + ": " + c.source);
    lex_session session(c.language, c.source);
    // A mismatch does not end the loop, so one run shows all failing rows. Reports are not looked
    // at here; a test that cares about them opens its own session.
    EXPECT_EQ(session.summary(), c.expected);
  }
}

// The count comes from sizeof, so the argument must be a real array; a pointer would compile and
// give a wrong count.
#define CHECK_CASES(cases) check_cases(cases, sizeof cases / sizeof *cases)

TEST(tokenizer, every_punctuator)
{
  // Each operator spelling lexes as one token of its kind, alone and
  // between names.
  for (int kind = 0; kind < token_kind_count; kind++) {
    if (token_spellings[kind].category != TOKEN_CATEGORY_OPERATOR)
      continue;
    std::string spelling = token_spellings[kind].text;
    // The language must know every operator in the table: in an older one <=> would split into <=
    // and > and the count of three tokens would fail.
    int language = LANG_GNUCXX20;
    SCOPED_TRACE(spelling);
    lex_session session(language, "x " + spelling + " y");
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].kind, kind);
    EXPECT_EQ(tokens[1].spelling, spelling);
    EXPECT_TRUE(session.reports.empty()) << session.report_texts();
  }
}

TEST(tokenizer, digraphs)
{
  struct {
    const char *spelling;
    int kind;
  } digraphs[] = {{"<:", TK_OPEN_SQUARE}, {":>", TK_CLOSE_SQUARE}, {"<%", TK_OPEN_BRACE},
                  {"%>", TK_CLOSE_BRACE}, {"%:", TK_HASH},         {"%:%:", TK_PASTE}};
  for (auto d : digraphs) {
    SCOPED_TRACE(d.spelling);
    lex_session session(LANG_GNUC17, std::string("a ") + d.spelling + " b");
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 3u);
    // The kind is that of the ordinary punctuator, so just the flag and the spelling tell <: from
    // [.
    EXPECT_EQ(tokens[1].kind, d.kind);
    EXPECT_TRUE(tokens[1].flags & TF_IS_DIGRAPH);
    EXPECT_EQ(tokens[1].spelling, d.spelling);
  }
  // %:% shows the lexer backing off: it needs %:%: for a paste token, so it settles for %: and
  // leaves the last % as a token of its own.
  static const lex_case cases[] = {
      // ISO C89 has no digraphs.
      {LANG_STDC89, "<: :> <% %> %:", "< : : > < % % > % :"},
      {LANG_STDC94, "<:", "<:"},
      {LANG_CXX11, "%:%: %:% %>", "%:%: %: % %>"},
  };
  CHECK_CASES(cases);
}

TEST(tokenizer, operators_by_language)
{
  // The longest match wins, so five plus signs give ++ ++ + and four dots give ... and a single
  // dot. Two dots are no token, and both come out singly. Strict C17 has no :: token, while the
  // GNU modes of C17 and C2X do.
  static const lex_case cases[] = {
      // "<::" in C++11 is "<" and "::" unless a ':' or '>' follows.
      {LANG_CXX11, "<::b", "< :: NAME:b"},
      {LANG_CXX11, "<:::", "<: ::"},
      {LANG_CXX11, "<::>", "<: :>"},
      {LANG_CXX98, "<::b", "<: : NAME:b"},
      {LANG_GNUC17, "<::b", "<: : NAME:b"},
      {LANG_STDC17, "a::b", "NAME:a : : NAME:b"},
      {LANG_GNUC17, "a::b", "NAME:a :: NAME:b"},
      {LANG_GNUC2X, "a::b", "NAME:a :: NAME:b"},
      {LANG_CXX20, "a<=>b", "NAME:a <=> NAME:b"},
      {LANG_CXX17, "a<=>b", "NAME:a <= > NAME:b"},
      {LANG_GNUC17, "a<=>b", "NAME:a <= > NAME:b"},
      {LANG_GNUC17, "..", ". ."},
      {LANG_GNUC17, "....", "... ."},
      {LANG_CXX11, "a.*b->*c", "NAME:a .* NAME:b ->* NAME:c"},
      {LANG_GNUC17, "a.*b->*c", "NAME:a . * NAME:b -> * NAME:c"},
      {LANG_GNUC17, "a+++++b", "NAME:a ++ ++ + NAME:b"},
      {LANG_GNUC17, "a>>=b<<=c", "NAME:a >>= NAME:b <<= NAME:c"},
      {LANG_GNUC17, "#a##b", "# NAME:a ## NAME:b"},
      {LANG_GNUC17, "a-->b", "NAME:a -- > NAME:b"},
      {LANG_GNUC17, "$x", "NAME:$x"},
      {LANG_GNUC17, "@`\\", "@ OTHER:` OTHER:\\"},
  };
  CHECK_CASES(cases);
}

TEST(tokenizer, colons_without_the_scope_token)
{
  lex_session session(LANG_STDC17, "a::b");
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 4u);
  // The first colon records that another follows it directly, so a later stage can still tell ::
  // from two colons with a blank between. The second is followed by b and carries no mark.
  EXPECT_TRUE(tokens[1].flags & TF_ADJACENT_COLONS);
  EXPECT_FALSE(tokens[2].flags & TF_ADJACENT_COLONS);
}

TEST(tokenizer, numbers)
{
  // A sign continues a number just after an exponent letter, so in 1e+5+2 the second plus starts a
  // token. That holds for 0x1e+5 too, where e is a hexadecimal digit: lexing takes the longest
  // number, valid as a constant or not. A separator right before the letter cancels this, which is
  // why 0x1'p-3 ends at p. In 1'.5 the quote has no digit or letter after it, so it opens a
  // character constant that runs to the end of the line.
  static const lex_case cases[] = {
      {LANG_GNUC17, "1.e+5", "NUMBER:1.e+5"},
      {LANG_GNUC17, "0x1p-3", "NUMBER:0x1p-3"},
      {LANG_GNUC17, ".5e-3f", "NUMBER:.5e-3f"},
      {LANG_GNUC17, "1..2", "NUMBER:1..2"},
      {LANG_GNUC17, "0x1e+5", "NUMBER:0x1e+5"},
      {LANG_GNUC17, "1e+5+2", "NUMBER:1e+5 + NUMBER:2"},
      {LANG_GNUC17, "12abc_3", "NUMBER:12abc_3"},
      {LANG_GNUC17, "1$", "NUMBER:1$"},
      // ISO C89 has no hexadecimal floats: the '-' after 'p' starts a token.
      {LANG_STDC89, "0x1p-3", "NUMBER:0x1p - NUMBER:3"},
      {LANG_STDC89, "1e-3", "NUMBER:1e-3"},
      // Digit separators only where the language has them.
      {LANG_CXX14, "1'000'000", "NUMBER:1'000'000"},
      {LANG_CXX14, "0x1'p-3", "NUMBER:0x1'p - NUMBER:3"},
      {LANG_CXX14, "1'e+5", "NUMBER:1'e + NUMBER:5"},
      {LANG_CXX14, "1'.5 x", "NUMBER:1 OTHER:'.5 x"},
      {LANG_STDC2X, "1'2", "NUMBER:1'2"},
      {LANG_CXX11, "1'2'", "NUMBER:1 CHAR:'2'"},
      {LANG_GNUC17, "1'2'", "NUMBER:1 CHAR:'2'"},
  };
  CHECK_CASES(cases);
}

TEST(tokenizer, digit_separator_errors)
{
  {
    lex_session session(LANG_CXX14, "1''2");
    // The doubled separator is reported but stays in the number, because a digit follows it.
    EXPECT_EQ(session.summary(), "NUMBER:1''2");
    EXPECT_EQ(session.report_texts(), "adjacent digit separators");
  }
  {
    // Trailing separators are given back, so nothing is reported there.
    lex_session session(LANG_CXX14, "1'' x");
    // The two quotes left over form an empty character constant.
    EXPECT_EQ(session.summary(), "NUMBER:1 CHAR:'' NAME:x");
    EXPECT_FALSE(session.has_report("adjacent digit separators"));
  }
}

TEST(tokenizer, identifiers)
{
  // Letters such as L or u8R act as prefixes when a quote follows; standing alone before a blank
  // they are ordinary names.
  static const lex_case cases[] = {
      {LANG_GNUC17, "_a1 b_2 __x", "NAME:_a1 NAME:b_2 NAME:__x"},
      {LANG_GNUC17, "a$b", "NAME:a$b"},
      {LANG_GNUC17, "L u U R u8 LR uR", "NAME:L NAME:u NAME:U NAME:R NAME:u8 NAME:LR NAME:uR"},
      {LANG_CXX11, "and or not", "and or not"},
      {LANG_GNUC17, "and or not", "NAME:and NAME:or NAME:not"},
  };
  CHECK_CASES(cases);
  {
    lex_session session(LANG_GNUC17, "a$b", [](preprocessor_settings *s) {
      // With the setting off, the dollar ends the name and becomes a token of its own, so a$b
      // splits in three.
      s->dollars_in_identifiers = 0;
    });
    EXPECT_EQ(session.summary(), "NAME:a OTHER:$ NAME:b");
  }
  {
    // The '$' warning comes once per instance.
    lex_session session(LANG_GNUC17, "a$ b$");
    session.tokens();
    EXPECT_EQ(session.report_texts(), "'$' in identifier or number");
  }
  {
    lex_session session(LANG_CXX11, "and bitor");
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 2u);
    // A named operator takes the kind of its symbol: and is &&, bitor is the single |. The flag is
    // what remains to tell the word from the sign.
    EXPECT_EQ(tokens[0].kind, TK_AND_AND);
    EXPECT_TRUE(tokens[0].flags & TF_NAMED_OPERATOR);
    EXPECT_EQ(tokens[1].kind, TK_OR);
  }
}

TEST(tokenizer, variadic_names_need_a_variadic_macro)
{
  // The names stand in plain text, outside any macro definition, which is what brings the report.
  // Its wording follows the language: C99 for C, C++11 or C++20 for C++. Calling tokens() matters
  // for its side effect alone, since reports are made while lexing.
  lex_session c(LANG_GNUC17, "__VA_ARGS__");
  c.tokens();
  EXPECT_EQ(c.report_texts(),
            "__VA_ARGS__ can only appear in the expansion of a C99 variadic macro");
  lex_session cxx(LANG_CXX20, "__VA_OPT__ __VA_ARGS__");
  cxx.tokens();
  EXPECT_EQ(cxx.report_texts(),
            "__VA_OPT__ can only appear in the expansion of a C++20 variadic macro|"
            "__VA_ARGS__ can only appear in the expansion of a C++11 variadic macro");
  // C++17 does not have __VA_OPT__ yet, so in pedantic mode the report is about availability and
  // the misplaced use adds no second one.
  lex_session pedantic(LANG_CXX17, "__VA_OPT__", [](preprocessor_settings *s) { s->pedantic = 1; });
  pedantic.tokens();
  EXPECT_EQ(pedantic.report_texts(), "__VA_OPT__ is not available until C++20");
}

TEST(tokenizer, strings_and_characters)
{
  // A prefix the language does not know stays a name, and the quote after it starts a plain
  // literal: u8'a' gives two tokens in C++14 and one in C++17. A backslash keeps the quote after
  // it from closing the literal.
  static const lex_case cases[] = {
      {LANG_GNUC17, "\"a\" 'b'", "STRING:\"a\" CHAR:'b'"},
      {LANG_GNUC17, "L\"a\" L'b'", "WSTRING:L\"a\" WCHAR:L'b'"},
      {LANG_GNUC17, "u\"a\" u'b'", "STRING16:u\"a\" CHAR16:u'b'"},
      {LANG_GNUC17, "U\"a\" U'b'", "STRING32:U\"a\" CHAR32:U'b'"},
      {LANG_GNUC17, "u8\"a\"", "UTF8STRING:u8\"a\""},
      // u8 characters come with C2X and C++17.
      {LANG_GNUC17, "u8'a'", "NAME:u8 CHAR:'a'"},
      {LANG_GNUC2X, "u8'a'", "UTF8CHAR:u8'a'"},
      {LANG_CXX17, "u8'a'", "UTF8CHAR:u8'a'"},
      {LANG_CXX14, "u8'a'", "NAME:u8 CHAR:'a'"},
      // ISO C89 has only L.
      {LANG_STDC89, "u\"a\" U'b' L\"c\"", "NAME:u STRING:\"a\" NAME:U CHAR:'b' WSTRING:L\"c\""},
      {LANG_GNUC17, "\"a\\\"b\" '\\''", "STRING:\"a\\\"b\" CHAR:'\\''"},
      {LANG_GNUC17, "'ab' \"\"", "CHAR:'ab' STRING:\"\""},
      // User-defined literal suffixes in C++11; plain names after in C.
      {LANG_CXX11, "\"a\"_x 'b'_y u8\"c\"_z", "STRING_USERDEF:\"a\"_x CHAR_USERDEF:'b'_y "
                                               "UTF8STRING_USERDEF:u8\"c\"_z"},
      {LANG_GNUC17, "\"a\"_x", "STRING:\"a\" NAME:_x"},
  };
  CHECK_CASES(cases);
}

TEST(tokenizer, unterminated_literals)
{
  {
    lex_session session(LANG_GNUC17, "a \"bc\nd");
    // The broken literal stops before the newline, so d on the next line lexes as usual.
    EXPECT_EQ(session.summary(), "NAME:a OTHER:\"bc NAME:d");
    ASSERT_EQ(session.reports.size(), 1u);
    EXPECT_EQ(session.reports[0].text, "missing terminating \" character");
    EXPECT_EQ(session.reports[0].level, level_pedwarn);
    EXPECT_EQ(session.reports[0].line, 1);
    // The report points at the opening quote, the third character of the line, not at the place
    // where the closing one was missed.
    EXPECT_EQ(session.reports[0].column, 3);
  }
  {
    lex_session session(LANG_GNUC17, "'x");
    EXPECT_EQ(session.summary(), "OTHER:'x");
    EXPECT_EQ(session.report_texts(), "missing terminating ' character");
  }
  {
    // Assembler tolerates stray quotes.
    lex_session session(LANG_ASM, "don't");
    // The quote still yields an OTHER token running to the end of the text; what assembler changes
    // is that no report is made.
    EXPECT_EQ(session.summary(), "NAME:don OTHER:'t");
    EXPECT_TRUE(session.reports.empty());
  }
  {
    // The length of 5 counts the null between a and b; without it the string would be cut there
    // and the literal would have no closing quote.
    lex_session session(LANG_GNUC17, std::string("\"a\0b\"", 5));
    EXPECT_EQ(session.tokens().size(), 1u);
    EXPECT_EQ(session.report_texts(), "null character(s) preserved in literal");
  }
}

TEST(tokenizer, header_names)
{
  lex_session session(LANG_GNUC17, "<stdio.h> <a\n");
  // The state is changed after the session is built but before the first token is asked for, since
  // < is judged at the moment it is lexed.
  session.instance->state.header_names_allowed = 1;
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].kind, TK_HEADER_NAME);
  EXPECT_EQ(tokens[0].spelling, "<stdio.h>");
  // An unclosed header name is a '<' and the rest lexes again.
  EXPECT_EQ(tokens[1].kind, TK_LESS);
  EXPECT_EQ(tokens[2].spelling, "a");

  // What it holds is reported once, when lexed again.
  lex_session unclosed(LANG_GNUC17, "<\xC3 b\n",
                       [](preprocessor_settings *s) { s->warn_invalid_utf8 = 1; });
  unclosed.instance->state.header_names_allowed = 1;
  // The lone lead byte is followed by a blank, so it makes no character and comes out as OTHER.
  EXPECT_EQ(unclosed.summary(), "< OTHER:\xC3 NAME:b");
  EXPECT_EQ(unclosed.report_texts(), "invalid UTF-8 character <c3>");
}

TEST(tokenizer, raw_strings)
{
  // The literal closes at a parenthesis, the delimiter and a quote together. In the first row the
  // inner )" lacks abc and is content. With an empty delimiter the first )" does close, so
  // R"(a))")" leaves a parenthesis and an open quote behind. Backslashes escape nothing inside.
  static const lex_case cases[] = {
      {LANG_CXX11, "R\"abc(x)\"y)abc\"", "STRING:R\"abc(x)\"y)abc\""},
      {LANG_CXX11, "R\"(a)\" LR\"(b)\" uR\"(c)\" UR\"(d)\" u8R\"(e)\"",
       "STRING:R\"(a)\" WSTRING:LR\"(b)\" STRING16:uR\"(c)\" STRING32:UR\"(d)\" "
       "UTF8STRING:u8R\"(e)\""},
      {LANG_CXX11, "R\"x(a\nb)x\" c", "STRING:R\"x(a\nb)x\" NAME:c"},
      {LANG_CXX11, "R\"(a))\")\"", "STRING:R\"(a))\" ) OTHER:\""},
      {LANG_CXX11, "R\"((\\n))\"", "STRING:R\"((\\n))\""},
      // Raw strings are kept exactly, splices and trigraphs included.
      {LANG_CXX11, "R\"(a\\\nb)\"", "STRING:R\"(a\\\nb)\""},
      {LANG_CXX11, "R\"(a\\  \nb)\"", "STRING:R\"(a\\ \nb)\""},
      {LANG_CXX11, "R\"(?\?=)\"", "STRING:R\"(?\?=)\""},
      {LANG_CXX11, "R\"(x?\?/\ny)\"", "STRING:R\"(x?\?/\ny)\""},
      {LANG_CXX11, "R\"(a)\"_s", "STRING_USERDEF:R\"(a)\"_s"},
      // Without raw strings R is a name.
      {LANG_CXX98, "R\"(a)\"", "NAME:R STRING:\"(a)\""},
      {LANG_STDC17, "R\"(a)\"", "NAME:R STRING:\"(a)\""},
      {LANG_GNUC17, "R\"(a)\"", "STRING:R\"(a)\""},
  };
  CHECK_CASES(cases);
}

TEST(tokenizer, raw_string_delimiter_errors)
{
  // A bad delimiter turns the literal into an OTHER token. For a wrong character or too great a
  // length, that token still runs to the matching end, so y after it lexes cleanly. A newline in
  // the delimiter ends the token at the line, and the rest of the text is lexed as ordinary
  // source.
  struct {
    const char *source;
    const char *summary;
    const char *report;
  } cases[] = {
      {"R\"12345678901234567(x)12345678901234567\" y",
       "OTHER:R\"12345678901234567(x)12345678901234567\" NAME:y",
       "raw string delimiter longer than 16 characters"},
      {"R\"a b(x)a b\" y", "OTHER:R\"a b(x)a b\" NAME:y", "invalid character ' ' in raw string delimiter"},
      {"R\"a\\(x)a\\\"", "OTHER:R\"a\\(x)a\\\"", "invalid character '\\' in raw string delimiter"},
      {"R\"ab\ncd\"", "OTHER:R\"ab NAME:cd OTHER:\"", "invalid new-line in raw string delimiter"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.source);
    lex_session session(LANG_CXX11, c.source);
    EXPECT_EQ(session.summary(), c.summary);
    ASSERT_FALSE(session.reports.empty());
    // Just the first report is compared; a case may bring others after it.
    EXPECT_EQ(session.reports[0].text, c.report);
  }
  {
    // Extended characters are no delimiter characters, checked or not.
    lex_session session(LANG_CXX11, "R\"\xC3\xA9(x)\xC3\xA9\"",
                        [](preprocessor_settings *s) { s->warn_invalid_utf8 = 1; });
    // The message names the first byte of the two-byte letter and, though UTF-8 checking is on, no
    // report about encoding joins it.
    EXPECT_EQ(session.summary(), "OTHER:R\"\xC3\xA9(x)\xC3\xA9\"");
    EXPECT_EQ(session.report_texts(), "invalid character '\xC3' in raw string delimiter");
  }
  {
    // A delimiter of 16 characters is fine.
    lex_session session(LANG_CXX11, "R\"1234567890123456(x)1234567890123456\"");
    EXPECT_EQ(session.summary(), "STRING:R\"1234567890123456(x)1234567890123456\"");
    EXPECT_TRUE(session.reports.empty());
  }
}

TEST(tokenizer, unterminated_raw_string)
{
  lex_session session(LANG_CXX11, "a R\"(x\ny\n");
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(session.report_texts(), "unterminated raw string");
  EXPECT_EQ(session.reports[0].line, 1);
  EXPECT_EQ(session.reports[0].column, 3);
}

TEST(tokenizer, comments)
{
  static const lex_case cases[] = {
      {LANG_GNUC17, "a/* x */b", "NAME:a NAME:b"},
      {LANG_GNUC17, "a/* x\n y */b", "NAME:a NAME:b"},
      {LANG_GNUC17, "a // x\nb", "NAME:a NAME:b"},
      {LANG_GNUC17, "a /*/ b */ c", "NAME:a NAME:c"},
      {LANG_GNUC17, "a/**/b", "NAME:a NAME:b"},
      {LANG_GNUC17, "a //* x */ b\nc", "NAME:a NAME:c"},
      // In ISO C89 '//*' is a '/' and a block comment.
      {LANG_STDC89, "a //* x */ b\nc", "NAME:a / NAME:b NAME:c"},
  };
  CHECK_CASES(cases);
  {
    lex_session session(LANG_GNUC17, "a/**/b");
    std::vector<plain_token> tokens = session.tokens();
    // The comment counts as white space. The flag keeps a printer from joining the two names into
    // ab.
    EXPECT_TRUE(tokens[1].flags & TF_WHITE_BEFORE);
  }
  {
    lex_session session(LANG_GNUC17, "a /* x");
    // The open comment runs to the end of the text and leaves no token.
    EXPECT_EQ(session.summary(), "NAME:a");
    EXPECT_EQ(session.report_texts(), "unterminated comment");
  }
}

TEST(tokenizer, line_comments_in_c90)
{
  {
    // The error comes once per file, with its note.
    lex_session session(LANG_STDC89, "a // x\nb // y\n");
    EXPECT_EQ(session.summary(), "NAME:a NAME:b");
    EXPECT_EQ(session.report_texts(), "C++ style comments are not allowed in ISO C90|"
                                      "(this will be reported only once per input file)");
    // The note comes as a separate report right after the error, so the order of the two matters
    // here.
    EXPECT_EQ(session.reports[0].level, level_error);
    EXPECT_EQ(session.reports[1].level, level_note);
  }
  {
    // After the report '//*' is still two tokens: the language decides,
    // not whether the report was given.
    lex_session session(LANG_STDC89, "a // x\nb //* y */ c\n");
    EXPECT_EQ(session.summary(), "NAME:a NAME:b / NAME:c");
  }
  {
    lex_session session(LANG_STDC94, "//*x*/ a");
    // The first slash stands alone and the second opens the block comment, so no line comment is
    // seen and nothing is reported.
    EXPECT_EQ(session.summary(), "/ NAME:a");
    EXPECT_TRUE(session.reports.empty());
  }
  {
    lex_session session(LANG_GNUC89, "a // x\n", [](preprocessor_settings *s) { s->pedantic = 1; });
    EXPECT_EQ(session.summary(), "NAME:a");
    ASSERT_EQ(session.reports.size(), 2u);
    // GNU C89 accepts line comments; pedantic mode adds a report, at a milder level than the error
    // of ISO C89.
    EXPECT_EQ(session.reports[0].level, level_pedwarn);
  }
  {
    lex_session session(LANG_GNUC89, "a // x\n");
    EXPECT_EQ(session.summary(), "NAME:a");
    EXPECT_TRUE(session.reports.empty());
  }
  {
    lex_session session(LANG_GNUC99, "a // x\n",
                        [](preprocessor_settings *s) { s->warn_c90_c99_compat = 1; });
    session.tokens();
    EXPECT_EQ(session.report_texts(), "C++ style comments are incompatible with C90|"
                                      "(this will be reported only once per input file)");
  }
  {
    // In traditional mode '//' is two slashes.
    lex_session session(LANG_GNUC17, "a // b", [](preprocessor_settings *s) { s->traditional_mode = 1; });
    EXPECT_EQ(session.summary(), "NAME:a / / NAME:b");
  }
}

TEST(tokenizer, comment_warnings)
{
  auto warn = [](preprocessor_settings *s) { s->warn_comments = 1; };
  {
    lex_session session(LANG_GNUC17, "/* a /* b */", warn);
    session.tokens();
    EXPECT_EQ(session.report_texts(), "\"/*\" within comment");
  }
  {
    lex_session session(LANG_GNUC17, "// a \\\n b\nc", warn);
    // The splice carries the comment onto the second line, so b belongs to it and c is the first
    // token.
    EXPECT_EQ(session.summary(), "NAME:c");
    EXPECT_EQ(session.report_texts(), "multi-line comment");
  }
}

TEST(tokenizer, kept_comments)
{
  // Comments are dropped by default, so keeping them has to be asked for.
  auto keep = [](preprocessor_settings *s) { s->drop_comments = 0; };
  lex_session session(LANG_GNUC17, "a /* x \\\ny\nz */ b // c\n", keep);
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].kind, TK_COMMENT);
  // The splice is gone and nothing of the removed characters shows.
  EXPECT_EQ(tokens[1].spelling, "/* x y\nz */");
  // A line comment is kept without the newline that ends it.
  EXPECT_EQ(tokens[3].spelling, "// c");
  const saved_comment_table *comments = get_saved_comments(session.instance);
  // Kept comments also go into a table of their own, in source order, holding the text without the
  // splice.
  ASSERT_EQ(comments->count, 2);
  EXPECT_STREQ((const char *) comments->entries[0].text, "/* x y\nz */");
}

TEST(tokenizer, line_comment_in_a_directive_becomes_a_block)
{
  auto keep = [](preprocessor_settings *s) { s->drop_comments = 0; };
  lex_session session(LANG_GNUC17, "a // x*/y /*z\n", keep);
  session.next();
  // Set between the two calls, so that a is lexed as plain text and the comment as part of a
  // directive.
  session.instance->state.directive_mode = 1;
  const preprocessor_token *comment = session.next();
  ASSERT_EQ(comment->kind, TK_COMMENT);
  EXPECT_STREQ((const char *) comment->value.literal.text, "/* x*|y |*z*/");
  session.instance->state.directive_mode = 0;
}

TEST(tokenizer, trigraphs)
{
  static const lex_case cases[] = {
      // Converted in the ISO modes only.
      {LANG_STDC89, "?\?= ?\?( ?\?) ?\?< ?\?> ?\?' ?\?! ?\?-", "# [ ] { } ^ | ~"},
      {LANG_CXX11, "a ?\?/\nb", "NAME:a NAME:b"},
      {LANG_CXX17, "?\?=", "? ? ="},
      {LANG_GNUC17, "?\?=", "? ? ="},
      {LANG_STDC89, "?\?\?=", "? #"},
      {LANG_STDC89, "?\?=?\?=", "##"},
      {LANG_STDC89, "\"?\?/\"\"", "STRING:\"\\\"\""},
  };
  CHECK_CASES(cases);
  {
    lex_session session(LANG_GNUC17, "a ?\?= b");
    // An ignored trigraph is reported as well, and the reason lets a caller tell this kind of
    // warning from others.
    session.tokens();
    EXPECT_EQ(session.report_texts(), "trigraph ?\?= ignored, use -trigraphs to enable");
    EXPECT_EQ(session.reports[0].reason, REASON_TRIGRAPHS);
  }
  {
    lex_session session(LANG_STDC89, "a ?\?= b", [](preprocessor_settings *s) { s->warn_trigraphs = 1; });
    session.tokens();
    EXPECT_EQ(session.report_texts(), "trigraph ?\?= converted to #");
  }
  {
    // Inside a comment only an escaped newline counts.
    lex_session session(LANG_GNUC17, "/* ?\?= */ /* ?\?/\n */ // ?\?/ \n x");
    EXPECT_EQ(session.summary(), "NAME:x");
    EXPECT_EQ(session.report_texts(), "trigraph ?\?/ ignored, use -trigraphs to enable|"
                                      "trigraph ?\?/ ignored, use -trigraphs to enable");
  }
}

TEST(tokenizer, splices)
{
  static const lex_case cases[] = {
      {LANG_GNUC17, "ab\\\ncd", "NAME:abcd"},
      {LANG_GNUC17, "a\\\n\\\nb", "NAME:ab"},
      {LANG_GNUC17, "\"x\\\ny\"", "STRING:\"xy\""},
      {LANG_GNUC17, "a\\\r\nb", "NAME:ab"},
      {LANG_GNUC17, "a\\b", "NAME:a OTHER:\\ NAME:b"},
      // Two backslashes then a newline: the second joins, the first stays.
      {LANG_GNUC17, "a\\\\\nb", "NAME:a OTHER:\\ NAME:b"},
      {LANG_GNUC17, "x\\\\\n\n y", "NAME:x OTHER:\\ NAME:y"},
      // A trigraph right after a splice, and a splice right after a
      // trigraph, in the ISO modes.
      {LANG_STDC89, "a\\\n?\?=b", "NAME:a # NAME:b"},
      {LANG_STDC89, "?\?=\\\n?\?=", "##"},
      {LANG_STDC89, "a?\?/\nb?\?/\nc", "NAME:abc"},
      {LANG_STDC89, "a?\?/\n?\?/\nb", "NAME:ab"},
  };
  CHECK_CASES(cases);
  {
    lex_session session(LANG_GNUC17, "ab\\  \ncd\n");
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].spelling, "abcd");
    // Blanks after the backslash do not stop the splice, they just earn a report placed at the
    // backslash in column 3.
    EXPECT_EQ(session.report_texts(), "backslash and newline separated by space");
    EXPECT_EQ(session.reports[0].line, 1);
    EXPECT_EQ(session.reports[0].column, 3);
  }
  {
    lex_session session(LANG_GNUC17, "a\\\n b\n c");
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].line, 2);
    EXPECT_EQ(tokens[1].column, 2);
    EXPECT_EQ(tokens[2].line, 3);
    EXPECT_EQ(tokens[2].column, 2);
  }
  {
    lex_session session(LANG_GNUC17, "a\\\n");
    // With nothing left to join, the splice is reported and adds no token.
    EXPECT_EQ(session.summary(), "NAME:a");
    EXPECT_EQ(session.report_texts(), "backslash-newline at end of file");
  }
}

TEST(tokenizer, end_of_text_and_line_ends)
{
  // A carriage return ends a line with or without a newline after it, and the pair counts as one
  // line end.
  static const lex_case cases[] = {
      {LANG_GNUC17, "a b", "NAME:a NAME:b"},
      {LANG_GNUC17, "", ""},
      {LANG_GNUC17, "\n\n", ""},
      {LANG_GNUC17, "a\r\nb\rc\n", "NAME:a NAME:b NAME:c"},
      {LANG_GNUC17, "a\r", "NAME:a"},
      {LANG_GNUC17, "x \"y", "NAME:x OTHER:\"y"},
  };
  CHECK_CASES(cases);
  lex_session session(LANG_GNUC17, "a\r\nb\rc");
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].line, 2);
  EXPECT_EQ(tokens[2].line, 3);
  EXPECT_TRUE(tokens[2].flags & TF_LINE_START);
  EXPECT_TRUE(session.reports.empty());
}

TEST(tokenizer, white_space)
{
  // Nine characters, two of them nulls, hence the explicit length. The nulls act as white space
  // between a and b and bring one report for the run. The form feed and the vertical tab pass in
  // silence outside a directive.
  lex_session session(LANG_GNUC17, std::string("a\0\0b \f\v c", 9));
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_TRUE(tokens[1].flags & TF_WHITE_BEFORE);
  EXPECT_EQ(session.report_texts(), "null character(s) ignored");
  lex_session directive(LANG_GNUC17, "a \f b", [](preprocessor_settings *s) { s->pedantic = 1; });
  directive.next();
  // Switched on after a has been read, so the form feed before b is met inside the directive.
  directive.instance->state.directive_mode = 1;
  directive.next();
  directive.instance->state.directive_mode = 0;
  EXPECT_EQ(directive.report_texts(), "form feed in preprocessing directive");
}

TEST(tokenizer, locations_span_the_token)
{
  lex_session session(LANG_GNUC17, "  abc +=\n");
  const preprocessor_token *token = session.next();
  location_span span = get_location_span(&session.table, token->location);
  EXPECT_EQ(locate_spelling_point(span.start, part_caret).column, 3);
  // The finish is the column of the last character, c, not the one after it.
  EXPECT_EQ(locate_spelling_point(span.finish, part_caret).column, 5);
  EXPECT_TRUE(token->flags & TF_LINE_START);
  // The indent counts as white space, so the first token of a line can carry both flags.
  EXPECT_TRUE(token->flags & TF_WHITE_BEFORE);
}

TEST(tokenizer, fallthrough_comments)
{
  // Level 1 takes any comment and levels 0 and 5 none. Between them the match tightens: Fallthru
  // passes at 3 and fails at 4, while 2 finds the words inside a longer text. Case must be
  // consistent at level 3, so ELSE goes with FALLTHROUGH but not with fallthrough.
  struct {
    int level;
    const char *comment;
    bool recognised;
  } cases[] = {
      {3, "/* FALLTHRU */", true},         {3, "/* Fallthru */", true},
      {3, "/* fallthru - no break */", true}, {3, "/* FALLTHRU anyway */", false},
      {3, "// falls through\n", true},     {3, "/* Falls Through. */", true},
      {3, "/* else fall-through */", true}, {3, "/* ELSE FALLTHROUGH */", true},
      {3, "/* ELSE fallthrough */", false}, {3, "/* intentionally fall through */", true},
      {3, "/* else FALLTHRU */", false},   {3, "//-fallthrough\n", true},
      {3, "// -fallthrough\n", false},
      {3, "/*lint -fallthrough */", true}, {4, "/* FALLTHROUGH */", true},
      {4, "/* Fallthru */", false},        {2, "/* we FALL  thru here */", true},
      {2, "/* nothing */", false},         {1, "/* nothing */", true},
      {0, "/* FALLTHRU */", false},        {5, "/* FALLTHRU */", false},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.comment);
    int level = c.level;
    // The flag sits on the token after the comment, so one is appended. Rows with a line comment
    // carry their own newline; without it x would be part of the comment.
    lex_session session(LANG_GNUC17, std::string(c.comment) + " x",
                        [level](preprocessor_settings *s) { s->warn_implicit_fallthrough = level; });
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    // The flag is turned into a bool first, as its bit value would not equal true.
    EXPECT_EQ((tokens[0].flags & TF_AFTER_FALLTHROUGH) != 0, c.recognised);
  }
}

TEST(tokenizer, literal_suffix_that_names_a_macro)
{
  lex_session session(LANG_CXX11, "\"a\"MAC \"b\"_x");
  // The node found here is the one the lexer will reach for the same name, so marking it as a
  // macro has to come before any token is lexed.
  identifier_node *node = lookup_identifier(session.instance, (const unsigned char *) "MAC", 3);
  node->node_kind = NODE_BUILTIN_MACRO;
  // MAC is split off as a name because it is a macro; _x is not one and stays a suffix.
  EXPECT_EQ(session.summary(), "STRING:\"a\" NAME:MAC STRING_USERDEF:\"b\"_x");
  EXPECT_EQ(session.report_texts(), "invalid suffix on literal; C++11 requires a space "
                                    "between literal and string macro");
}

TEST(tokenizer, lex_token_runs_restart_at_each_line)
{
  lex_session session(LANG_GNUC17, "a b\nc\n");
  const preprocessor_token *a = session.next();
  session.next();
  const preprocessor_token *c = session.next();
  // Without a raised keep_tokens_depth the run of tokens starts over at a new line, so the pointer
  // for a now shows c. Code that needs a token beyond its line has to copy it or raise the depth
  // first.
  EXPECT_EQ(a, c);
  EXPECT_EQ(c->value.identifier.node->text[0], 'c');
}

} // namespace
