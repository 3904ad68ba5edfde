// Universal character names, identifier characters and normalization.
#include "libvarn/ucn.h"

#include "reader-fixture.h"

namespace {

// The outcome of one read. When the name is declined, value is 0 and used is 0, since the cursor
// has not moved.
struct ucn_result {
  bool accepted;
  uint32_t value;
  size_t used; // characters read after the backslash and letter
};

// Feeds single names to the reader. The GNU C++23 reader from SetUp applies unless a test picks
// another language.
class ucn_test : public reader_test {
protected:
  // Carries the previous character, its combining class and the level reached from one read to the
  // next. Tests that check the level, or run many unrelated characters, reset it first.
  normalize_state state = {0, 0, 0};

  // TEXT begins with the backslash.
  ucn_result read_ucn(const std::string &text, int position = IDENT_POS_LITERAL)
  {
    const unsigned char *start = (const unsigned char *) text.data() + 2;
    const unsigned char *cursor = start;
    ucn_result result;
    result.accepted = _cpp_valid_ucn(reader, &cursor, (const unsigned char *) text.data() + text.size(),
                                     position, &state, &result.value, nullptr, nullptr);
    result.used = (size_t) (cursor - start);
    return result;
  }
};

TEST_F(ucn_test, named_characters_in_literals)
{
  // Hangul syllables are computed from their parts: GAG has first consonant 0, vowel 0 and final
  // 1, giving 0xAC00 + 1; A has first consonant 11, giving 0xAC00 + 11 * 588 = 0xC544. Ideograph
  // names carry the code point in hex after the hyphen.
  struct {
    const char *text;
    uint32_t value;
  } cases[] = {
      {"\\N{LATIN SMALL LETTER A}", 0x61},
      {"\\N{HANGUL SYLLABLE GAG}", 0xAC01},
      {"\\N{HANGUL SYLLABLE A}", 0xC544},
      {"\\N{CJK UNIFIED IDEOGRAPH-4E00}", 0x4E00},
      {"\\N{CJK UNIFIED IDEOGRAPH-2A6DF}", 0x2A6DF},
      {"\\N{CJK COMPATIBILITY IDEOGRAPH-F900}", 0xF900},
      {"\\N{TANGUT IDEOGRAPH-18D08}", 0x18D08},
      {"\\N{NUSHU CHARACTER-1B170}", 0x1B170},
      {"\\N{KHITAN SMALL SCRIPT CHARACTER-18B00}", 0x18B00},
      {"\\N{LINE FEED}", 0x0A},
      {"\\N{LATIN CAPITAL LETTER GHA}", 0x01A2}, // a correction alias
      {"\\N{HANGUL JUNGSEONG O-E}", 0x1180},
  };
  for (auto &c : cases) {
    reports.clear();
    ucn_result r = read_ucn(c.text);
    EXPECT_TRUE(r.accepted) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
    // The whole text is consumed, closing brace included; the 2 is the backslash and the N.
    EXPECT_EQ(r.used, strlen(c.text) - 2) << c.text;
    EXPECT_TRUE(reports.empty()) << c.text << ": " << reports[0].text;
  }
}

TEST_F(ucn_test, loose_name_is_an_error_with_a_suggestion)
{
  // Lower case does not match a name exactly. In a literal the character is still found and used,
  // but the error stays and the proper spelling follows as a second report.
  ucn_result r = read_ucn("\\N{latin small letter a}");
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.value, 0x61u);
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{
                "3:0:\\N{latin small letter a} is not a valid universal character",
                "5:0:did you mean \\N{LATIN SMALL LETTER A}?"}));
}

TEST_F(ucn_test, loose_names_suggest_their_canonical_spelling)
{
  // Case, blanks and underscores do not matter in the loose comparison, and neither do most
  // hyphens. The hyphen of O-E does, since it alone separates U+1180 from U+116C; with an
  // underscore in its place the name means U+116C.
  struct {
    const char *text;
    uint32_t value;
    const char *canonical;
  } cases[] = {
      {"\\N{hangul syllable gag}", 0xAC01, "HANGUL SYLLABLE GAG"},
      {"\\N{cjk unified ideograph-4e00}", 0x4E00, "CJK UNIFIED IDEOGRAPH-4E00"},
      {"\\N{Latin_Small_Letter_A}", 0x61, "LATIN SMALL LETTER A"},
      {"\\N{hangul jungseong o-e}", 0x1180, "HANGUL JUNGSEONG O-E"},
      {"\\N{hangul jungseong oe}", 0x116C, "HANGUL JUNGSEONG OE"},
      {"\\N{hangul_jungseong_o_e}", 0x116C, "HANGUL JUNGSEONG OE"},
      {"\\N{LATIN SMALL LETTERA}", 0x61, "LATIN SMALL LETTER A"}, // strict form, blank missing
  };
  for (auto &c : cases) {
    reports.clear();
    ucn_result r = read_ucn(c.text);
    EXPECT_EQ(r.value, c.value) << c.text;
    // The error comes first and the suggestion second, so the line below needs both to be there.
    ASSERT_EQ(reports.size(), 2u) << c.text;
    EXPECT_EQ(reports[1].text, std::string("did you mean \\N{") + c.canonical + "}?");
  }
}

TEST_F(ucn_test, unknown_names_give_a_placeholder)
{
  // Near misses: a code point outside the ideograph ranges, one with three digits, a syllable with
  // no letters and one with a letter that fits nowhere. The last name lacks the hyphen that its
  // real spelling has before PHRU.
  const char *names[] = {"\\N{CJK UNIFIED IDEOGRAPH-A000}", "\\N{CJK UNIFIED IDEOGRAPH-4E0}",
                         "\\N{HANGUL SYLLABLE }", "\\N{HANGUL SYLLABLE GX}",
                         "\\N{LATIN SMALL LETTER}", "\\N{no such character}",
                         "\\N{tibetan mark tsa phru}"};
  for (const char *text : names) {
    reports.clear();
    ucn_result r = read_ucn(text);
    EXPECT_TRUE(r.accepted) << text;
    // The placeholder lets reading go on with a real character after the error.
    EXPECT_EQ(r.value, 0xC0u) << text;
    // One report and no second, so no spelling is suggested when even the loose comparison finds
    // nothing.
    ASSERT_EQ(reports.size(), 1u) << text;
    EXPECT_EQ(reports[0].level, level_error);
  }
  // The hyphen after a blank is not medial: its loose form keeps it.
  reports.clear();
  EXPECT_EQ(read_ucn("\\N{tibetan mark tsa -phru}").value, 0x0F39u);
}

TEST_F(ucn_test, malformed_names_in_literals)
{
  struct {
    const char *text;
    uint32_t value;
    const char *message;
  } cases[] = {
      {"\\N", 1, "'\\N' not followed by '{'"},
      {"\\N(A)", 1, "'\\N' not followed by '{'"},
      {"\\N{}", 1, "empty named universal character escape sequence"},
      {"\\N{LATIN", 1, "'\\N{' not terminated with '}' after \\N{LATIN"},
      {"\\N{A\"", 1, "'\\N{' not terminated with '}' after \\N{A"},
      {"\\u12", 1, "incomplete universal character name \\u12"},
      {"\\U0001F60", 1, "incomplete universal character name \\U0001F60"},
      {"\\u{}", 1, "empty delimited escape sequence"},
      {"\\u{41", 1, "'\\u{' not terminated with '}' after \\u{41"},
      {"\\u{100000000}", 1, "\\u{100000000} is not a valid universal character"},
      {"\\u{FFFFFFFF}", 1, "\\u{FFFFFFFF} is not a valid universal character"},
      {"\\uD800", 1, "\\uD800 is not a valid universal character"},
      {"\\U0000DFFF", 1, "\\U0000DFFF is not a valid universal character"},
  };
  for (auto &c : cases) {
    reports.clear();
    ucn_result r = read_ucn(c.text);
    // In a literal a malformed name is an error but still counts as read, with the value 1. In
    // identifiers the same mistakes are declined instead.
    EXPECT_TRUE(r.accepted) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
    ASSERT_EQ(reports.size(), 1u) << c.text;
    EXPECT_EQ(reports[0].level, level_error) << c.text;
    EXPECT_EQ(reports[0].text, c.message);
  }
}

TEST_F(ucn_test, delimited_values)
{
  // Nine digits are fine here because the leading zeros add nothing to the value; overflow depends
  // on the value and not on the number of digits.
  ucn_result r = read_ucn("\\u{000000041}");
  EXPECT_EQ(r.value, 0x41u);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(read_ucn("\\u{1F600}").value, 0x1F600u);
  EXPECT_EQ(read_ucn("\\u00e9").value, 0xE9u);
  EXPECT_EQ(read_ucn("\\U0010FFFF").value, 0x10FFFFu);
  // Four digits are read and no more.
  r = read_ucn("\\u00e9ab");
  EXPECT_EQ(r.value, 0xE9u);
  EXPECT_EQ(r.used, 4u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ucn_test, basic_characters_by_language)
{
  use_language(LANG_STDC11);
  EXPECT_EQ(read_ucn("\\u0041").value, 1u);
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"3:0:\\u0041 is not a valid universal character"});
  reports.clear();
  // The three that C allows below U+00A0.
  EXPECT_EQ(read_ucn("\\u0024").value, 0x24u);
  EXPECT_EQ(read_ucn("\\u0040").value, 0x40u);
  EXPECT_EQ(read_ucn("\\u0060").value, 0x60u);
  // U+00A0 is the first character past the restricted range, so it needs no exception.
  EXPECT_EQ(read_ucn("\\u00A0").value, 0xA0u);
  EXPECT_TRUE(reports.empty());
  use_language(LANG_CXX17);
  EXPECT_EQ(read_ucn("\\u0041").value, 0x41u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ucn_test, outside_the_codespace)
{
  // The value is kept in spite of the report, unlike the surrogates, which are replaced by 1.
  use_language(LANG_STDC2X);
  EXPECT_EQ(read_ucn("\\u{110000}").value, 0x110000u);
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"2:0:\\u{110000} is outside the UCS codespace"});
  // C++ before C++20 takes it silently.
  use_language(LANG_CXX17);
  EXPECT_EQ(read_ucn("\\U00110000").value, 0x110000u);
  EXPECT_TRUE(reports.empty());
  use_language(LANG_CXX20);
  // The result is ignored; what counts is that C++20 reports what C++17 has just accepted in
  // silence.
  read_ucn("\\U00110000");
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"2:0:\\U00110000 is outside the UCS codespace"});
}

TEST_F(ucn_test, language_warnings)
{
  use_language(LANG_STDC89);
  // A report at level 0, though the language has no such names; the value is not checked here.
  read_ucn("\\u00e9");
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"0:0:universal character names are only valid in C++ and C99"});
  reports.clear();
  use_language(LANG_STDC99);
  reader->settings.warn_c90_c99_compat = 1;
  reader->settings.warn_traditional = 1;
  read_ucn("\\u00e9");
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"0:23:C99's universal character names are incompatible with C90"});
  reports.clear();
  reader->settings.warn_c90_c99_compat = 0;
  // The message names the letter that was used, here U.
  read_ucn("\\U000000e9");
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"0:6:the meaning of '\\U' is different in traditional C"});
  // Not in identifiers.
  reports.clear();
  // warn_traditional is still on from above, so the silence comes from the identifier position.
  read_ucn("\\u00e9", IDENT_POS_FIRST);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ucn_test, pedantic_delimited_forms_before_cxx23)
{
  // Before C++23 the GNU dialect reads both delimited forms correctly. With pedantic on, each form
  // gets its own wording.
  use_language(LANG_GNUCXX17);
  reader->settings.pedantic = 1;
  EXPECT_EQ(read_ucn("\\u{e9}").value, 0xE9u);
  EXPECT_EQ(read_ucn("\\N{LATIN SMALL LETTER E WITH ACUTE}").value, 0xE9u);
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{"2:0:delimited escape sequences are only valid in C++23",
                                      "2:0:named universal character escapes are only valid in C++23"}));
}

TEST_F(ucn_test, identifiers_decline_what_is_not_a_name)
{
  // ISO C++20: no delimited forms in identifiers.
  use_language(LANG_CXX20);
  // Declining means giving back the text: not accepted, value 0 and the cursor at its starting
  // point, so that the caller can read the same characters as other tokens. No report is made.
  const char *declined[] = {"\\u{e9}", "\\N{LATIN SMALL LETTER E WITH ACUTE}", "\\u12", "\\N", "\\U0000"};
  for (const char *text : declined) {
    ucn_result r = read_ucn(text, IDENT_POS_SUBSEQUENT);
    EXPECT_FALSE(r.accepted) << text;
    EXPECT_EQ(r.value, 0u) << text;
    EXPECT_EQ(r.used, 0u) << text;
  }
  EXPECT_TRUE(reports.empty());

  use_language(LANG_GNUCXX23);
  // With delimited forms allowed, a broken one is still declined but gets a warning that says so.
  // A loose name is declined as well, although a literal would accept it with a suggestion.
  struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"\\u{}", "empty delimited escape sequence; treating it as separate tokens"},
      {"\\u{e9", "'\\u{' not terminated with '}' after \\u{e9; treating it as separate tokens"},
      {"\\N{}", "empty named universal character escape sequence; treating it as separate tokens"},
      {"\\N{LATIN", "'\\N{' not terminated with '}' after \\N{LATIN; treating it as separate tokens"},
      {"\\N{latin small letter e with acute}",
       "\\N{latin small letter e with acute} is not a valid universal character; treating it as "
       "separate tokens"},
  };
  for (auto &c : cases) {
    reports.clear();
    ucn_result r = read_ucn(c.text, IDENT_POS_SUBSEQUENT);
    EXPECT_FALSE(r.accepted) << c.text;
    EXPECT_EQ(report_lines(), std::vector<std::string>{std::string("0:30:") + c.message});
  }
  // A strict name that is unknown is an error, and stays a name.
  reports.clear();
  ucn_result r = read_ucn("\\N{LATIN SMALL LETTER E WITH ACUTEX}", IDENT_POS_SUBSEQUENT);
  EXPECT_TRUE(r.accepted);
  // The one report is the unknown name. The placeholder U+00C0 is itself valid in an identifier,
  // so no second complaint follows.
  EXPECT_EQ(r.value, 0xC0u);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ucn_test, identifier_validity_by_language)
{
  // With pedantic on, a character must belong to the rules of the chosen language; without it, the
  // rules of another language are enough. That is why C++23 takes U+00A8 in one case and refuses
  // it in the other. The position matters too, since some characters may continue a name but not
  // start it.
  struct {
    int language;
    bool pedantic;
    const char *text;
    int position;
    const char *message; // null: accepted silently
  } cases[] = {
      // U+00A8 is in C11's ranges only.
      {LANG_STDC99, true, "\\u00A8", IDENT_POS_SUBSEQUENT,
       "universal character \\u00A8 is not valid in an identifier"},
      {LANG_STDC11, true, "\\u00A8", IDENT_POS_SUBSEQUENT, nullptr},
      {LANG_CXX23, true, "\\u00A8", IDENT_POS_SUBSEQUENT,
       "universal character \\u00A8 is not valid in an identifier"},
      {LANG_CXX23, false, "\\u00A8", IDENT_POS_SUBSEQUENT, nullptr},
      // Combining marks may not start a C11 or C++23 identifier.
      {LANG_STDC11, true, "\\u0300", IDENT_POS_FIRST,
       "universal character \\u0300 is not valid at the start of an identifier"},
      {LANG_CXX23, false, "\\u0300", IDENT_POS_FIRST,
       "universal character \\u0300 is not valid at the start of an identifier"},
      {LANG_CXX23, false, "\\u0300", IDENT_POS_SUBSEQUENT, nullptr},
      // C99 digits may not start a C99 identifier; C11 lets them.
      {LANG_STDC99, true, "\\u0660", IDENT_POS_FIRST,
       "universal character \\u0660 is not valid at the start of an identifier"},
      {LANG_STDC99, true, "\\u0660", IDENT_POS_SUBSEQUENT, nullptr},
      {LANG_GNUC99, false, "\\u0660", IDENT_POS_FIRST, nullptr},
      // Below U+00A8 nothing, in any language.
      {LANG_CXX23, false, "\\u00A7", IDENT_POS_SUBSEQUENT,
       "universal character \\u00A7 is not valid in an identifier"},
      {LANG_CXX17, false, "\\u0041", IDENT_POS_SUBSEQUENT,
       "universal character \\u0041 is not valid in an identifier"},
      {LANG_CXX23, false, "\\U00110000", IDENT_POS_SUBSEQUENT,
       "universal character \\U00110000 is not valid in an identifier"},
      {LANG_CXX23, true, "\\U0001F600", IDENT_POS_SUBSEQUENT,
       "universal character \\U0001F600 is not valid in an identifier"},
      {LANG_CXX23, false, "\\U0001F600", IDENT_POS_SUBSEQUENT, nullptr}, // C11 allows it
      {LANG_CXX23, false, "\\u03C0", IDENT_POS_FIRST, nullptr},
  };
  for (auto &c : cases) {
    use_language(c.language);
    // Set after use_language, which creates a reader with pedantic off.
    reader->settings.pedantic = c.pedantic;
    // Drops the previous case's character, so that a combining mark is not judged against it.
    state = {0, 0, 0};
    ucn_result r = read_ucn(c.text, c.position);
    // A character that is wrong for an identifier is an error, but it stays part of the name.
    EXPECT_TRUE(r.accepted) << c.text;
    if (c.message)
      EXPECT_EQ(report_lines(), std::vector<std::string>{std::string("3:0:") + c.message})
          << c.language << " " << c.text;
    else
      EXPECT_TRUE(reports.empty()) << c.language << " " << c.text << ": " << reports[0].text;
  }
}

TEST_F(ucn_test, dollar_sign_in_identifiers)
{
  use_language(LANG_GNUC11);
  EXPECT_TRUE(read_ucn("\\u0024", IDENT_POS_FIRST).accepted);
  EXPECT_TRUE(read_ucn("\\u0024", IDENT_POS_SUBSEQUENT).accepted);
  // Two reads, one report: the first one clears warn_dollars, so the second finds it off.
  EXPECT_EQ(report_lines(), std::vector<std::string>{"2:0:'$' in identifier or number"});
  EXPECT_EQ(reader->settings.warn_dollars, 0);
  // Not while a group is skipped, and not when dollars are no identifier
  // characters.
  use_language(LANG_GNUC11);
  // The fresh reader has warn_dollars on again, so the silence below is due to the skipped group.
  reader->state.skipping_group = 1;
  read_ucn("\\u0024", IDENT_POS_SUBSEQUENT);
  EXPECT_TRUE(reports.empty());
  reader->state.skipping_group = 0;
  // The dollar now falls under the ordinary rule for low characters and becomes an error, not a
  // note about style.
  reader->settings.dollars_in_identifiers = 0;
  read_ucn("\\u0024", IDENT_POS_SUBSEQUENT);
  EXPECT_EQ(report_lines(),
            std::vector<std::string>{"3:0:universal character \\u0024 is not valid in an identifier"});
}

TEST_F(ucn_test, combining_accent_after_a_is_not_normalized)
{
  // The lexer records the letter a as the starter.
  state = {'a', 0, NORMALIZED_KC};
  ucn_result r = read_ucn("\\u0301", IDENT_POS_SUBSEQUENT);
  EXPECT_TRUE(r.accepted);
  // The letter a and U+0301 compose to U+00E1, so the pair as written is not in NFC and the level
  // drops as far as it can.
  EXPECT_EQ(state.level, NORMALIZED_NONE);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ucn_test, normalization_levels)
{
  // The expected level is the one left after the whole sequence. Hangul pairs that compose, such
  // as U+1100 and U+1161 into U+AC00, lower it, while U+AC01 already has its final consonant and
  // takes no other. Marks have to come in rising class order, so 0x316 (220) before 0x301 (230) is
  // fine and the reverse is not.
  struct {
    std::vector<uint32_t> characters;
    int level;
  } cases[] = {
      {{0xE9, 0x3C0}, NORMALIZED_KC},
      {{0x1100, 0x1161}, NORMALIZED_IDENTIFIER_C}, // L V: composes to a syllable
      {{0xAC00, 0x11A8}, NORMALIZED_IDENTIFIER_C}, // LV T
      {{0xAC01, 0x11A8}, NORMALIZED_KC},           // LVT T does not compose
      {{0x1100, 0x1100}, NORMALIZED_KC},
      {{0xAA}, NORMALIZED_C},                      // NFKC would change it
      {{0x212B}, NORMALIZED_NONE},                    // ANGSTROM SIGN is U+00C5 in NFC
      {{0x37E}, NORMALIZED_IDENTIFIER_C},          // its NFC form cannot be in identifiers
      {{0xE9, 0x301, 0x316}, NORMALIZED_NONE},        // class 220 after class 230
      {{0xE9, 0x316, 0x301}, NORMALIZED_KC},
      {{0x65, 0x301}, NORMALIZED_NONE},
      {{0x3B1, 0x301}, NORMALIZED_NONE},
      {{0x3C0, 0x301}, NORMALIZED_KC},             // nothing to compose with
  };
  for (auto &c : cases) {
    state = {0, 0, 0};
    for (uint32_t ch : c.characters)
      if (ch < 0x80) {
        // The classifier answers 0 for such low characters, so e is entered by hand as the lexer
        // would do: as the previous character, with class 0.
        state.previous = ch;
        state.prev_class = 0;
      } else
        EXPECT_NE(classify_identifier_char(reader, ch, &state), 0) << std::hex << ch;
    EXPECT_EQ(state.level, c.level) << std::hex << c.characters[0] << " " << c.characters.back();
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(ucn_test, classification_without_pedantic_takes_any_language)
{
  // The answer is 0 for a character no identifier may hold, 1 for one that may stand anywhere and
  // 2 for one that may not come first, such as the combining mark U+0300.
  normalize_state s = {0, 0, 0};
  EXPECT_EQ(classify_identifier_char(reader, 0xA7, &s), 0);
  EXPECT_EQ(classify_identifier_char(reader, 0xA8, &s), 1); // C11
  EXPECT_EQ(classify_identifier_char(reader, 0x0300, &s), 2);
  EXPECT_EQ(classify_identifier_char(reader, 0x0660, &s), 1); // C11 lets a digit start
  EXPECT_EQ(classify_identifier_char(reader, 0x200B, &s), 1); // C11 only
  EXPECT_EQ(classify_identifier_char(reader, 0x2000, &s), 0);
  EXPECT_EQ(classify_identifier_char(reader, 0x10FFFF, &s), 0);
  // One past the last table row; the lookup has to answer 0 and not run off the end.
  EXPECT_EQ(classify_identifier_char(reader, 0x110000, &s), 0);
}

TEST_F(ucn_test, utf8_in_identifiers)
{
  // A name can be declined silently, with the cursor left in place, or accepted with an error.
  // U+00A7 gets the first in C11 and the second in C++23. Badly formed UTF-8 is declined: C0 80 is
  // a two-byte form of 0, ED A0 80 is U+D800, and E2 82 lacks its third byte. F4 90 80 80 decodes
  // to 0x110000, which a literal takes.
  struct {
    int language;
    const char *bytes;
    int position;
    bool accepted;
    size_t used;
    const char *message;
  } cases[] = {
      {LANG_STDC11, "\xC3\xA9x", IDENT_POS_SUBSEQUENT, true, 2, nullptr},
      {LANG_STDC11, "\xC2\xA7", IDENT_POS_SUBSEQUENT, false, 0, nullptr},
      {LANG_CXX23, "\xC2\xA7", IDENT_POS_SUBSEQUENT, true, 2,
       "extended character \xC2\xA7 is not valid in an identifier"},
      {LANG_CXX23, "\xCC\x80", IDENT_POS_FIRST, true, 2,
       "extended character \xCC\x80 is not valid at the start of an identifier"},
      {LANG_CXX23, "\xCC\x80", IDENT_POS_SUBSEQUENT, true, 2, nullptr},
      {LANG_CXX23, "\xC0\x80", IDENT_POS_SUBSEQUENT, false, 0, nullptr},     // overlong
      {LANG_CXX23, "\xED\xA0\x80", IDENT_POS_SUBSEQUENT, false, 0, nullptr}, // surrogate
      {LANG_CXX23, "\xE2\x82", IDENT_POS_SUBSEQUENT, false, 0, nullptr},     // cut short
      {LANG_CXX23, "\xC2\xA7", IDENT_POS_LITERAL, true, 2, nullptr},
      {LANG_CXX23, "\xF4\x90\x80\x80", IDENT_POS_LITERAL, true, 4, nullptr},
      {LANG_CXX23, "\xF4\x90\x80\x80", IDENT_POS_SUBSEQUENT, true, 4,
       "extended character \xF4\x90\x80\x80 is not valid in an identifier"},
  };
  for (auto &c : cases) {
    use_language(c.language);
    state = {0, 0, 0};
    // The length comes from strlen, so a case cannot contain a NUL byte.
    const unsigned char *start = (const unsigned char *) c.bytes, *cursor = start;
    uint32_t value = 0;
    bool accepted = decode_identifier_utf8(reader, &cursor, start + strlen(c.bytes), c.position,
                                           &state, &value);
    EXPECT_EQ(accepted, c.accepted) << c.bytes;
    EXPECT_EQ((size_t) (cursor - start), c.used) << c.bytes;
    if (c.message)
      EXPECT_EQ(report_lines(), std::vector<std::string>{std::string("3:0:") + c.message});
    else
      EXPECT_TRUE(reports.empty()) << c.bytes;
  }
}

TEST_F(ucn_test, identifier_spelling_with_names_replaced)
{
  // The expected text is UTF-8. In one row it is split before the b, because the compiler would
  // otherwise read that letter as one more digit of the \xA9 escape.
  struct {
    const char *spelling;
    const char *converted;
  } cases[] = {
      {"plain", "plain"},
      {"a\\u00E9b", "a\xC3\xA9" "b"},
      {"\\U0001D400x", "\xF0\x9D\x90\x80x"},
      {"x\\u{e9}y", "x\xC3\xA9y"},
      {"x\\u{0000e9}", "x\xC3\xA9"},
      {"\\N{LATIN SMALL LETTER E WITH ACUTE}t", "\xC3\xA9t"},
      {"d\\u0024", "d$"},
      {"\\u00e9\\u00E9", "\xC3\xA9\xC3\xA9"},
  };
  for (auto &c : cases) {
    // The node belongs to the reader's identifier table and is freed with the reader, so nothing
    // is released here.
    identifier_node *node = convert_identifier_ucns(reader, (const unsigned char *) c.spelling,
                                                    strlen(c.spelling));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string((const char *) node->text, node->length), c.converted) << c.spelling;
  }
  // The same identifier whichever way it is spelled.
  identifier_node *a = convert_identifier_ucns(reader, (const unsigned char *) "a\\u00E9", 7);
  identifier_node *b = convert_identifier_ucns(reader, (const unsigned char *) "a\\u{e9}", 7);
  // Compares node pointers, not text. Both spellings must be looked up in their converted form, or
  // one identifier would end up as two nodes.
  EXPECT_EQ(a, b);
}

TEST_F(ucn_test, long_spellings_are_converted_off_the_stack)
{
  std::string spelling, expected;
  for (int i = 0; i < 200; i++) {
    // Six characters of spelling become two bytes of UTF-8, so 200 rounds give 1200 characters in
    // and 400 bytes out.
    spelling += "\\u03C0";
    expected += "\xCF\x80";
  }
  identifier_node *node = convert_identifier_ucns(reader, (const unsigned char *) spelling.data(),
                                                  spelling.size());
  EXPECT_EQ(std::string((const char *) node->text, node->length), expected);
}

TEST_F(ucn_test, characters_outside_the_table_rows)
{
  // Every row ends after the one before it; the last ends at U+10FFFF.
  ASSERT_GT(identifier_char_range_count, 1u);
  // A row stores just its last character and starts after the end of the row before, so the first
  // one covers 0 to 0xA7.
  EXPECT_EQ(identifier_char_ranges[0].last, 0xA7u);
  EXPECT_EQ(identifier_char_ranges[0].flags & 0x2D, 0);
  // With the last row ending here and the ends rising, as checked below, the rows cover the whole
  // code space without gaps or overlaps.
  EXPECT_EQ(identifier_char_ranges[identifier_char_range_count - 1].last, 0x10FFFFu);
  for (unsigned i = 1; i < identifier_char_range_count; i++) {
    EXPECT_GT(identifier_char_ranges[i].last, identifier_char_ranges[i - 1].last);
    // Neighbours that agree in both flags and combining class would be one row split in two, so
    // they have to differ in at least one of them.
    EXPECT_FALSE(identifier_char_ranges[i].flags == identifier_char_ranges[i - 1].flags &&
                 identifier_char_ranges[i].combining_class ==
                     identifier_char_ranges[i - 1].combining_class)
        << i;
  }
}

TEST_F(ucn_test, table_rows_per_flag)
{
  // Counts rows and not characters. A row with several flags is counted once under each of them,
  // so the counts add up to far more than the number of rows.
  unsigned counts[11] = {};
  for (unsigned i = 0; i < identifier_char_range_count; i++)
    for (unsigned bit = 0; bit < 11; bit++)
      if (identifier_char_ranges[i].flags & (1u << bit))
        counts[bit]++;
  // Exact figures for the current table: a change that adds, splits or merges rows has to bring
  // them up to date, along with the total below.
  unsigned expected[11] = {585, 15, 450, 2722, 85, 1854, 769, 2522, 2692, 2446, 44};
  for (unsigned bit = 0; bit < 11; bit++)
    EXPECT_EQ(counts[bit], expected[bit]) << "flag 0x" << std::hex << (1u << bit);
  EXPECT_EQ(identifier_char_range_count, 2765u);
}

} // namespace
