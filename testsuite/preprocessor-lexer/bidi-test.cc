// Bidirectional control characters in comments and literals, and invalid
// UTF-8 in every context.
#include "lexer-fixture.h"

#include <gtest/gtest.h>

namespace {

// The controls as UTF-8.
#define LRE "\xE2\x80\xAA"
#define RLE "\xE2\x80\xAB"
#define PDF "\xE2\x80\xAC"
#define LRO "\xE2\x80\xAD"
#define RLO "\xE2\x80\xAE"
#define LRI "\xE2\x81\xA6"
#define RLI "\xE2\x81\xA7"
#define FSI "\xE2\x81\xA8"
#define PDI "\xE2\x81\xA9"
// A mark rather than an opener: it starts no context, so it may stand alone.
#define LRM "\xE2\x80\x8E"

// The wording depends on how many controls are still open when the context ends, one or several.
const char unpaired_one[] = "unpaired UTF-8 bidirectional control character detected";
const char unpaired_many[] = "unpaired UTF-8 bidirectional control characters detected";

// Captures the level by value, since the session applies the change after this function has
// returned. The tests below use 0 for silence, 2 to report any control and 5 to have escapes count
// as well.
lex_session::settings_change bidi_level(int level)
{
  return [level](preprocessor_settings *s) { s->warn_bidi = (unsigned char) level; };
}

TEST(bidi, paired_controls_are_silent)
{
  static const char *const sources[] = {
      "\"a" RLO "b" PDF "c\"",
      "/* " LRI "x" PDI " */",
      "\"" LRI RLE "x" PDI "\"",    // the PDI closes the isolate and all above it
      "// " FSI "x" PDI "\n",
      "'" LRM "'",
      "\"" PDF "\"",                // closing nothing is fine unless any control warns
      "\"" PDI PDF "\"",
  };
  for (const char *source : sources) {
    SCOPED_TRACE(source);
    lex_session session(LANG_GNUC17, source);
    session.tokens();
    EXPECT_TRUE(session.reports.empty()) << session.report_texts();
    // The depth is asked for without naming a session, so a context left open here could reach the
    // next source.
    EXPECT_EQ(bidi_context_depth(), 0u);
  }
}

TEST(bidi, unpaired_in_a_string)
{
  // Columns count bytes: the opening quote is 5, the a is 6, the RLO takes 7 to 9, b and c are 10
  // and 11, and the closing quote is 12.
  lex_session session(LANG_GNUC17, "x = \"a" RLO "bc\";");
  std::vector<plain_token> tokens = session.tokens();
  ASSERT_EQ(tokens.size(), 4u);
  ASSERT_EQ(session.reports.size(), 1u);
  const captured_report &report = session.reports[0];
  EXPECT_EQ(report.text, unpaired_one);
  EXPECT_EQ(report.reason, REASON_BIDIRECTIONAL);
  EXPECT_EQ(report.line, 1);
  // At the closing quote: the RLO is 3 bytes in 1 character.
  EXPECT_EQ(report.column, 12);
  // One range for the place where the context ends and one for the control left open, captioned in
  // that order.
  EXPECT_EQ(report.range_count, 2);
  EXPECT_EQ(report.captions,
            (std::vector<std::string>{"end of bidirectional context",
                                      "U+202E (RIGHT-TO-LEFT OVERRIDE)"}));
  EXPECT_EQ(bidi_context_depth(), 0u);
}

// Captions start with the end of the context, followed by the open controls in the order they
// appeared. The second case shows that a line end inside a block comment closes the context,
// although the comment goes on.
TEST(bidi, unpaired_in_comments_and_characters)
{
  struct {
    const char *source;
    const char *text;
    std::vector<std::string> captions;
  } cases[] = {
      {"/* " RLI " x */ y", unpaired_one,
       {"end of bidirectional context", "U+2067 (RIGHT-TO-LEFT ISOLATE)"}},
      {"/* " RLI "\n x */ y", unpaired_one,
       {"end of bidirectional context", "U+2067 (RIGHT-TO-LEFT ISOLATE)"}},
      {"// " LRE " " RLO "\ny", unpaired_many,
       {"end of bidirectional context", "U+202A (LEFT-TO-RIGHT EMBEDDING)",
        "U+202E (RIGHT-TO-LEFT OVERRIDE)"}},
      {"'" LRO "'", unpaired_one,
       {"end of bidirectional context", "U+202D (LEFT-TO-RIGHT OVERRIDE)"}},
      {"R\"x(" RLE ")x\"", unpaired_one,
       {"end of bidirectional context", "U+202B (RIGHT-TO-LEFT EMBEDDING)"}},
      // An unterminated string still closes its context at the line end.
      {"\"" FSI "abc\n", unpaired_one,
       {"end of bidirectional context", "U+2068 (FIRST STRONG ISOLATE)"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.source);
    lex_session session(LANG_GNUCXX17, c.source);
    session.tokens();
    // Only the first report is compared, since a source such as the unterminated string may draw
    // others.
    ASSERT_FALSE(session.reports.empty());
    EXPECT_EQ(session.reports[0].text, c.text);
    EXPECT_EQ(session.reports[0].captions, c.captions);
    EXPECT_EQ(bidi_context_depth(), 0u);
  }
}

TEST(bidi, contexts_never_span_tokens)
{
  // If the context carried over, the PDF in the second string would close the RLO and nothing
  // would be reported. Instead the first string reports its RLO, and the lone PDF stays silent at
  // the default level.
  lex_session session(LANG_GNUC17, "\"" RLO "\" \"" PDF "\"");
  session.tokens();
  EXPECT_EQ(session.report_texts(), unpaired_one);
}

// A control outside comments, literals and identifiers is a token of its
// own: it leaves no context open for what follows, in this run or the
// next.  (C11 lets the embeddings into identifiers; C89 has no extended
// identifiers.)
TEST(bidi, stray_controls_leave_nothing_open)
{
  for (int language : {LANG_GNUC89}) {
    // The clean string and comment on the second line give a context left open by the first a
    // place to show up.
    lex_session session(language, "x" RLO " " RLE "\\u202E\n\"a\" /* b */");
    session.tokens();
    EXPECT_TRUE(session.reports.empty()) << session.report_texts();
    EXPECT_EQ(bidi_context_depth(), 0u);
  }
}

TEST(bidi, any_control_with_level_two)
{
  // At this level the lone PDF, silent by default, is reported too, and the RLO is reported for
  // its mere presence, with no further report of it being unpaired. Several report texts are
  // joined with a bar.
  lex_session session(LANG_GNUC17, "\"" PDF "\" \"" RLO "\"", bidi_level(2));
  session.tokens();
  EXPECT_EQ(session.report_texts(),
            "\"U+202C (POP DIRECTIONAL FORMATTING)\" is closing an unopened context|"
            "found problematic Unicode character \"U+202E (RIGHT-TO-LEFT OVERRIDE)\"");
  // Level 0 silences even an unpaired control.
  lex_session none(LANG_GNUC17, "\"" RLO "\"", bidi_level(0));
  none.tokens();
  EXPECT_TRUE(none.reports.empty());
}

TEST(bidi, escapes)
{
  {
    // An escaped control opens a context but is not reported at level 1.
    lex_session session(LANG_CXX23, "\"\\u202E\"");
    session.tokens();
    EXPECT_TRUE(session.reports.empty()) << session.report_texts();
  }
  {
    // The same source as above: only the level makes the escape reportable.
    lex_session session(LANG_CXX23, "\"\\u202E\"", bidi_level(5));
    session.tokens();
    EXPECT_EQ(session.report_texts(), unpaired_one);
  }
  {
    // A named escape counts just like a numeric one.
    lex_session session(LANG_CXX23, "\"\\N{RIGHT-TO-LEFT OVERRIDE}x\"", bidi_level(5));
    session.tokens();
    EXPECT_EQ(session.report_texts(), unpaired_one);
  }
  {
    // Closed by the other spelling.
    lex_session session(LANG_CXX23, "\"\\u202B" PDF "\"", bidi_level(5));
    session.tokens();
    EXPECT_EQ(session.report_texts(), "UTF-8 vs UCN mismatch when closing a context by "
                                      "\"U+202C (POP DIRECTIONAL FORMATTING)\"");
    // The ranges cover both ends of the mismatched pair.
    EXPECT_EQ(session.reports[0].range_count, 2);
  }
  {
    // The same mixed pair is silent at the default level.
    lex_session session(LANG_CXX23, "\"\\u202B" PDF "\"");
    session.tokens();
    EXPECT_TRUE(session.reports.empty());
  }
}

// Calls the decoder directly on the text after the backslash and its letter; is_long selects the
// form with eight digits. The length includes braces, so {202a} is 4 digits plus 2, or 6. All
// eight digits of the long form matter: 0001202E is U+1202E, which is no control. An unclosed
// brace or too few digits gives no kind.
TEST(bidi, escape_forms)
{
  struct {
    const char *text;
    bool is_long;
    int kind;
    size_t length;
  } cases[] = {
      {"202E", false, BIDI_RLO, 4},   {"202e", false, BIDI_RLO, 4},
      {"{00202E}", false, BIDI_RLO, 8}, {"{202a}", false, BIDI_LRE, 6},
      {"0000202E", true, BIDI_RLO, 8}, {"0001202E", true, BIDI_NONE, 0},
      {"2069", false, BIDI_PDI, 4},   {"200F", false, BIDI_RLM, 4},
      {"2030", false, BIDI_NONE, 0},  {"{202E", false, BIDI_NONE, 0},
      {"20", false, BIDI_NONE, 0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.text);
    // The newline ends the digits, so a short escape such as 20 meets a character that can't
    // belong to it.
    std::string text = std::string(c.text) + "\n";
    const unsigned char *start = (const unsigned char *) text.c_str();
    const unsigned char *end = nullptr;
    EXPECT_EQ(bidi_kind_of_ucn(start, c.is_long, &end), c.kind);
    // The end position is compared only when a control is expected, so the zero lengths in the
    // table are never checked.
    if (c.kind)
      EXPECT_EQ((size_t) (end - start), c.length);
  }
}

TEST(invalid_utf8, every_context)
{
  auto warn = [](preprocessor_settings *s) { s->warn_invalid_utf8 = 1; };
  // Literals are split before an A because a hexadecimal escape takes every hex digit that
  // follows, and A is one. A truncated sequence is reported as one group, e.g. <e2><82>, without
  // the character that broke it. ED A0 80 has the right shape but encodes the surrogate U+D800.
  // The last row holds valid characters of 2, 3 and 4 bytes and expects no report.
  struct {
    const char *source;
    const char *reports;
  } cases[] = {
      {"/* a \xC3" "A */", "invalid UTF-8 character <c3>"},
      {"// \xE2\x82" "A\n", "invalid UTF-8 character <e2><82>"},
      {"\"\xF0\x9F\x98" "\"", "invalid UTF-8 character <f0><9f><98>"},
      {"'\x80'", "invalid UTF-8 character <80>"},
      {"R\"(\xFF)\"", "invalid UTF-8 character <ff>"},
      {"\xC3 x", "invalid UTF-8 character <c3>"},
      {"a\xC3", "invalid UTF-8 character <c3>"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 character <ed><a0><80>"},
      {"/* \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 */ \"\xC3\xA9\"", ""},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.source);
    lex_session session(LANG_GNUCXX17, c.source, warn);
    session.tokens();
    EXPECT_EQ(session.report_texts(), c.reports);
    for (const captured_report &report : session.reports)
      EXPECT_EQ(report.reason, REASON_INVALID_UTF8);
  }
  {
    // Past U+10FFFF: C leaves it out of identifiers, as a stray character;
    // C++ takes it into the identifier with an error.
    lex_session c_session(LANG_GNUC17, "\xF4\x90\x80\x80", warn);
    // The four bytes decode to U+110000, one past the last code point: F4 contributes 0x100000 and
    // 90 contributes 0x10000.
    c_session.tokens();
    EXPECT_EQ(c_session.report_texts(), "invalid UTF-8 character <f4><90><80><80>");
    lex_session cxx_session(LANG_GNUCXX17, "\xF4\x90\x80\x80", warn);
    cxx_session.tokens();
    ASSERT_FALSE(cxx_session.reports.empty());
    EXPECT_EQ(cxx_session.reports[0].text,
              "extended character \xF4\x90\x80\x80 is not valid in an identifier");
  }
  {
    // Without the setting, bad bytes pass unreported in a comment, in a string and on their own.
    lex_session session(LANG_GNUC17, "/* \xC3 */ \"\xC3\" \xC3");
    session.tokens();
    EXPECT_TRUE(session.reports.empty());
  }
}

TEST(invalid_utf8, stray_bytes_are_tokens)
{
  auto warn = [](preprocessor_settings *s) { s->warn_invalid_utf8 = 1; };
  {
    // The continuation byte that the report counted is a token of its own,
    // reported no further.
    lex_session session(LANG_GNUC17, "\xE2\x82" "A \x80", warn);
    std::vector<plain_token> tokens = session.tokens();
    // E2, 82, A and 80: the sequence broken by the A is one report but two tokens.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].spelling, "\xE2");
    EXPECT_EQ(tokens[1].spelling, "\x82");
    EXPECT_EQ(tokens[2].spelling, "A");
    EXPECT_EQ(session.report_texts(),
              "invalid UTF-8 character <e2><82>|invalid UTF-8 character <80>");
    EXPECT_EQ(session.reports[0].column, 1);
    // Columns are bytes here too: E2, 82, A and the blank fill 1 to 4.
    EXPECT_EQ(session.reports[1].column, 5);
  }
  {
    // A valid character outside identifiers is one token, a code point
    // above U+10FFFF too.
    lex_session session(LANG_GNUC17, "\xC3\xA9 \xF4\x90\x80\x80", warn);
    std::vector<plain_token> tokens = session.tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].spelling, "\xC3\xA9");
    EXPECT_EQ(tokens[1].spelling, "\xF4\x90\x80\x80");
    // Only the second token is reported; being a single token doesn't make it valid.
    EXPECT_EQ(session.report_texts(), "invalid UTF-8 character <f4><90><80><80>");
  }
  {
    lex_session session(LANG_GNUC17, "\xC3", [](preprocessor_settings *s) {
      s->warn_invalid_utf8 = 2;
      s->pedantic = 1;
    });
    session.tokens();
    ASSERT_EQ(session.reports.size(), 1u);
    // The value 2 together with pedantic makes the report a pedwarn. The tests above, which use 1,
    // check text and position or reason but not the level.
    EXPECT_EQ(session.reports[0].level, level_pedwarn);
  }
}

} // namespace
