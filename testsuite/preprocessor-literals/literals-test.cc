// Interpretation of string and character literals.
#include "libvarn/literals.h"

#include "reader-fixture.h"

namespace {

// Turns the source spelling of a literal into bytes or a constant. The inherited reader starts out
// as GNU C++23 with a big-endian target and a 32-bit wchar_t, so wide results below take four
// bytes per character, high byte first, until a test changes the settings.
class literal_test : public reader_test {
protected:
  // The bytes of TEXT interpreted as a token of KIND, final NUL included;
  // "failed" when interpretation gives up.
  std::string interpret(const std::string &text, int kind = TK_STRING)
  {
    // The token points into text without copying it, so text has to outlive the call. A temporary
    // passed in by a test lives until the end of the full expression, which is long enough.
    preprocessor_token token = literal_token(kind, text);
    interpreted_string out;
    if (!translate_string_tokens(reader, &token, 1, &out, kind))
      return "failed";
    // Built from pointer and length because the result may hold NUL bytes in the middle, as "\0\7"
    // does. The length counts the terminator as well.
    std::string bytes((const char *) out.text, out.length);
    // The caller owns the returned buffer, so the copy has to be taken before it is freed.
    free(out.text);
    return bytes;
  }

  // What interpret_char_constant hands back: the value as a 32-bit pattern, the number of
  // characters that went into it, and the signedness of its type. With a signed char, '\xff' gives
  // 0xFFFFFFFF, 1 and 0.
  struct constant {
    uint32_t value;
    unsigned chars;
    int is_unsigned;
  };

  constant char_constant(const std::string &text, int kind = TK_CHAR)
  {
    preprocessor_token token = literal_token(kind, text);
    constant c;
    c.value = interpret_char_constant(reader, &token, &c.chars, &c.is_unsigned);
    return c;
  }
};

// Takes ints so that values above 127 need no cast inside the braces; the low byte is what is
// stored. Unlike a string made from a plain C literal, the result can contain NULs, so the tests
// write out the terminator.
std::string bytes(std::initializer_list<int> values)
{
  std::string s;
  for (int v : values)
    s += (char) v;
  return s;
}

TEST_F(literal_test, escape_values)
{
  // The text includes the quotes and doubles its backslashes for this file's own compiler. An
  // octal escape takes three digits at most, so \1234 is \123, which is 'S', followed by a plain
  // '4'. A hex escape runs on while digits follow, so \x0000041 is a single 'A'.
  struct {
    const char *text;
    std::string value;
  } cases[] = {
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", bytes({7, 8, 12, 10, 13, 9, 11, 0})},
      {"\"\\\\\\'\\\"\\?\"", bytes({'\\', '\'', '"', '?', 0})},
      {"\"\\e\\E\"", bytes({27, 27, 0})},
      {"\"\\(\\[\\{\\%\"", bytes({'(', '[', '{', '%', 0})},
      {"\"\\0\\7\\101\\1234\"", bytes({0, 7, 'A', 'S', '4', 0})},
      {"\"\\o{101}\\o{0}\"", bytes({'A', 0, 0})},
      {"\"\\x41\\x4a\\x0000041\\x{42}\"", bytes({'A', 'J', 'A', 'B', 0})},
      {"\"\\u00e9\\U0001F600\"", bytes({0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0})},
      {"\"\\N{GREEK SMALL LETTER PI}\"", bytes({0xCF, 0x80, 0})},
      {"\"\"", bytes({0})},
  };
  for (auto &c : cases) {
    reports.clear();
    EXPECT_EQ(interpret(c.text), c.value) << c.text;
    // The streamed message is evaluated just when the check fails, which is when reports[0]
    // exists.
    EXPECT_TRUE(reports.empty()) << c.text << ": " << reports[0].text;
  }
}

TEST_F(literal_test, out_of_range_values_are_masked)
{
  // A value too wide for the 8-bit unit keeps its low bits: 0x100 leaves 0, and 0777, which is
  // 511, leaves 0xFF. In a\x41b the letter b is a hex digit too, so the escape is 0x41B and leaves
  // 0x1B.
  struct {
    const char *text;
    std::string value;
    const char *message;
  } cases[] = {
      {"\"\\x100\"", bytes({0, 0}), "2:0:hex escape sequence out of range"},
      {"\"\\777\"", bytes({0xFF, 0}), "2:0:octal escape sequence out of range"},
      {"\"a\\x41b\"", bytes({'a', 0x1B, 0}), "2:0:hex escape sequence out of range"},
      {"\"\\x123456789\"", bytes({0x89, 0}), "2:0:hex escape sequence out of range"},
      {"\"\\o{77777777777}\"", bytes({0xFF, 0}), "2:0:octal escape sequence out of range"},
  };
  for (auto &c : cases) {
    reports.clear();
    EXPECT_EQ(interpret(c.text), c.value) << c.text;
    // Comparing the whole list also checks that one escape gives one report, even where the value
    // overflows 32 bits as well as the unit.
    EXPECT_EQ(report_lines(), std::vector<std::string>{c.message}) << c.text;
  }
  // Wide characters have room for them.
  reports.clear();
  // In 32-bit units 0x100 is stored as 0, 0, 1, 0 and 0777 as 0, 0, 1, 0xFF, with nothing masked.
  // The terminator is a full unit of four zero bytes.
  EXPECT_EQ(interpret("L\"\\x100\\777\"", TK_WSTRING),
            bytes({0, 0, 1, 0, 0, 0, 1, 0xFF, 0, 0, 0, 0}));
  EXPECT_TRUE(reports.empty());
  // Overflowing 32 bits while reading is out of range there too.
  EXPECT_EQ(interpret("L\"\\x123456789\"", TK_WSTRING), bytes({0x23, 0x45, 0x67, 0x89, 0, 0, 0, 0}));
  // Nine hex digits starting with 1 need 33 bits. The leading 1 drops out, leaving 0x23456789.
  EXPECT_EQ(report_lines(), std::vector<std::string>{"2:0:hex escape sequence out of range"});
}

TEST_F(literal_test, invalid_escapes)
{
  struct {
    const char *text;
    std::string value;
    const char *message;
  } cases[] = {
      {"\"\\x\"", bytes({0}), "3:0:\\x used with no following hex digits"},
      {"\"\\xg\"", bytes({'g', 0}), "3:0:\\x used with no following hex digits"},
      {"\"\\x{}\"", bytes({0}), "3:0:empty delimited escape sequence"},
      {"\"\\x{41\"", bytes({0}), "3:0:'\\x{' not terminated with '}' after \\x{41"},
      {"\"\\o41\"", bytes({'4', '1', 0}), "3:0:'\\o' not followed by '{'"},
      {"\"\\o{}\"", bytes({0}), "3:0:empty delimited escape sequence"},
      {"\"\\o{18}\"", bytes({'8', '}', 0}), "3:0:'\\o{' not terminated with '}' after \\o{1"},
      {"\"\\q\"", bytes({'q', 0}), "2:0:unknown escape sequence: '\\q'"},
      {"\"\\\x01\"", bytes({1, 0}), "2:0:unknown escape sequence: '\\001'"},
      {"\"\\u00\"", bytes({1, 0}), "3:0:incomplete universal character name \\u00"},
  };
  for (auto &c : cases) {
    reports.clear();
    EXPECT_EQ(interpret(c.text), c.value) << c.text;
    EXPECT_EQ(report_lines(), std::vector<std::string>{c.message}) << c.text;
  }
}

TEST_F(literal_test, pedantic_and_traditional_notes)
{
  // Both escapes pass silently in escape_values. The pedantic setting adds the reports but leaves
  // the bytes as they were.
  reader->settings.pedantic = 1;
  EXPECT_EQ(interpret("\"\\e\\(\""), bytes({27, '(', 0}));
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(report_lines(), (std::vector<std::string>{"2:0:non-ISO-standard escape sequence, '\\e'",
                                                      "2:0:unknown escape sequence: '\\('"}));
  // Replaces the reader and empties the reports, so pedantic has to be set again afterwards.
  use_language(LANG_CXX17);
  reader->settings.pedantic = 1;
  EXPECT_EQ(interpret("\"\\x{41}\\o{101}\""), bytes({'A', 'A', 0}));
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{"2:0:delimited escape sequences are only valid in C++23",
                                      "2:0:delimited escape sequences are only valid in C++23"}));
  use_language(LANG_GNUC17);
  reader->settings.warn_traditional = 1;
  EXPECT_EQ(interpret("\"\\a\\x41\\u00e9\""), bytes({7, 'A', 0xC3, 0xA9, 0}));
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{"0:6:the meaning of '\\a' is different in traditional C",
                                      "0:6:the meaning of '\\x' is different in traditional C",
                                      "0:6:the meaning of '\\u' is different in traditional C"}));
}

TEST_F(literal_test, wide_and_unicode_strings)
{
  // The character and the terminator both take a full four-byte unit, and U+00E9 becomes the
  // single value 0xE9 and not its two UTF-8 bytes.
  EXPECT_EQ(interpret("L\"A\\u00e9\"", TK_WSTRING),
            bytes({0, 0, 0, 'A', 0, 0, 0, 0xE9, 0, 0, 0, 0}));
  // Above U+FFFF a character takes two 16-bit units: 0x1F600 less 0x10000 is 0xF600, whose upper
  // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(interpret("u\"\\U0001F600\"", TK_STRING16), bytes({0xD8, 0x3D, 0xDE, 0x00, 0, 0}));
  EXPECT_EQ(interpret("U\"\xC3\xA9\"", TK_STRING32), bytes({0, 0, 0, 0xE9, 0, 0, 0, 0}));
  // The escaped 0xFF goes in as a bare byte, although no UTF-8 text could contain it. Numeric
  // escapes are not run through the converter.
  EXPECT_EQ(interpret("u8\"\xC3\xA9\\xff\"", TK_UTF8STRING), bytes({0xC3, 0xA9, 0xFF, 0}));
  EXPECT_TRUE(reports.empty());
  // Little-endian targets store the units the other way round.
  reader->settings.target_big_endian = false;
  // The encoding names are picked from the settings when the converters are opened. Changing
  // target_big_endian alone would leave the big-endian ones in place.
  open_converters("UTF-8", nullptr);
  // The plain A comes from the converter and \x1234 from the numeric escape path. Both have to
  // agree on the byte order within one string.
  EXPECT_EQ(interpret("L\"A\\x1234\"", TK_WSTRING),
            bytes({'A', 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(interpret("u\"\\u00e9\"", TK_STRING16), bytes({0xE9, 0, 0, 0}));
  // A 16-bit wchar_t.
  reader->settings.target_wchar_bits = 16;
  // With 16 bits the wide converter becomes UTF-16LE, so the character and the terminator shrink
  // to two bytes each.
  open_converters("UTF-8", nullptr);
  EXPECT_EQ(interpret("L\"\\u00e9\"", TK_WSTRING), bytes({0xE9, 0, 0, 0}));
}

TEST_F(literal_test, narrow_execution_charset)
{
  open_converters("ISO-8859-1", nullptr);
  EXPECT_EQ(interpret("\"\xC3\xA9\\u00e8\\xff\""), bytes({0xE9, 0xE8, 0xFF, 0}));
  EXPECT_TRUE(reports.empty());
  // Not in Latin-1.
  EXPECT_EQ(interpret("\"\\u03C0\""), bytes({0}));
  ASSERT_EQ(reports.size(), 1u);
  // Finding the prefix at position 0 is a starts-with test; the rest of the message is left
  // unchecked.
  EXPECT_EQ(reports[0].text.rfind("converting UCN to execution character set: ", 0), 0u);
  reports.clear();
  // The same character written directly, not as an escape, makes the whole string fail instead of
  // vanishing from it.
  EXPECT_EQ(interpret("\"\xCF\x80\""), "failed");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text.rfind("converting to execution character set: ", 0), 0u);
}

TEST_F(literal_test, conversion_failures)
{
  // Plain text that is not UTF-8 cannot become UTF-32.
  EXPECT_EQ(interpret("L\"\xC3(\"", TK_WSTRING), "failed");
  // 0xC3 opens a two-byte sequence, and '(' is not a continuation byte, so there is nothing to
  // convert and the whole string is given up.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, level_error);
  EXPECT_EQ(reports[0].text.rfind("converting to execution character set: ", 0), 0u);
  // No UTF-16 for a value past U+10FFFF; the string goes on.
  reports.clear();
  // C++17 accepts \U00110000 without a report of its own, so the one report expected below must
  // come from the conversion to UTF-16.
  use_language(LANG_CXX17);
  EXPECT_EQ(interpret("u\"\\U00110000x\"", TK_STRING16), bytes({0, 'x', 0, 0}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text.rfind("converting UCN to execution character set: ", 0), 0u);
  // An escaped byte on its own is no UTF-8 for the wide converter.
  reports.clear();
  // A backslash before the lone byte 0xC3 makes it an escape. Its conversion fails without ending
  // the string, so the four-byte terminator is left. The first of the two reports is counted but
  // not compared.
  EXPECT_EQ(interpret("L\"\\\xC3\"", TK_WSTRING), bytes({0, 0, 0, 0}));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].text.rfind("converting escape sequence to execution character set: ", 0), 0u);
}

TEST_F(literal_test, raw_strings_and_concatenation)
{
  // In a raw string the backslash and n stay two characters, and the inner quote does not end it,
  // since the end needs )x before the quote. The NUL is appended separately because the C literal
  // beside it cannot carry one.
  EXPECT_EQ(interpret("R\"x(a\\n\"b)x\""), "a\\n\"b" + bytes({0}));
  EXPECT_EQ(interpret("u8R\"(\\u00e9)\"", TK_UTF8STRING), "\\u00e9" + bytes({0}));
  EXPECT_EQ(interpret("LR\"--(A)--\"", TK_WSTRING), bytes({0, 0, 0, 'A', 0, 0, 0, 0}));
  std::string a = "\"ab\"", b = "u8\"c\\x64\"", c = "\"_s\"_x";
  // The three tokens point into a, b and c, which therefore have to be named variables that live
  // through the call.
  preprocessor_token tokens[] = {literal_token(TK_STRING, a), literal_token(TK_UTF8STRING, b),
                                 literal_token(TK_STRING_USERDEF, c)};
  interpreted_string out;
  ASSERT_TRUE(translate_string_tokens(reader, tokens, 3, &out, TK_UTF8STRING));
  // The pieces run together with a single NUL at the very end. The suffix _x outside the quotes is
  // dropped, while _s inside them is text.
  EXPECT_EQ(std::string((const char *) out.text, out.length), "abcd_s" + bytes({0}));
  free(out.text);
  EXPECT_TRUE(reports.empty());
}

TEST_F(literal_test, large_strings_grow_the_buffer)
{
  // Alternates escapes with plain letters, so the buffer has to grow along both paths that write
  // to it. The z is no hex digit and ends the escape before it.
  std::string text = "L\"";
  for (int i = 0; i < 500; i++)
    text += "\\x41z";
  text += "\"";
  std::string value = interpret(text, TK_WSTRING);
  // 500 pairs make 1000 characters, and the terminator is one more unit of four bytes.
  ASSERT_EQ(value.size(), 4u * 1001);
  EXPECT_EQ(value.substr(value.size() - 8), bytes({0, 0, 0, 'z', 0, 0, 0, 0}));
}

TEST_F(literal_test, verbatim_reading_keeps_the_source_bytes)
{
  open_converters("ISO-8859-1", nullptr);
  std::string text = "\"\xC3\xA9\\n\"";
  preprocessor_token token = literal_token(TK_STRING, text);
  interpreted_string out;
  // With the Latin-1 converter in place an ordinary reading gives 0xE9 for the accented letter.
  // The verbatim one keeps C3 A9, yet still turns \n into a newline.
  ASSERT_TRUE(read_string_tokens_verbatim(reader, &token, 1, &out));
  EXPECT_EQ(std::string((const char *) out.text, out.length), bytes({0xC3, 0xA9, '\n', 0}));
  free(out.text);
  // The reader's converter is back.
  EXPECT_EQ(reader->narrow_converter.convert, run_iconv_conversion);
  EXPECT_EQ(interpret(text), bytes({0xE9, '\n', 0}));
}

TEST_F(literal_test, character_constants)
{
  // Narrow constants shift in eight bits per character: 'ab' is 0x6162, and in 'abcde' the first
  // letter falls out of 32 bits, leaving 0x62636465 and a count of 4. The other kinds keep the
  // last unit, so u8 with a two-byte letter gives 0xA9. The level of the "too long" report depends
  // on language and kind. A null message means no report.
  struct {
    int language;
    int kind;
    const char *text;
    uint32_t value;
    unsigned chars;
    int is_unsigned;
    const char *message;
  } cases[] = {
      {LANG_GNUCXX23, TK_CHAR, "'a'", 'a', 1, 0, nullptr},
      {LANG_GNUCXX23, TK_CHAR, "'\\xff'", 0xFFFFFFFF, 1, 0, nullptr},
      {LANG_GNUCXX23, TK_CHAR, "'\\377'", 0xFFFFFFFF, 1, 0, nullptr},
      {LANG_GNUCXX23, TK_CHAR, "'ab'", 0x6162, 2, 0, "0:5:multi-character character constant"},
      {LANG_GNUCXX23, TK_CHAR, "'\\xff\\xfe\\xfd\\xfc'", 0xFFFEFDFC, 4, 0,
       "0:5:multi-character character constant"},
      {LANG_GNUCXX23, TK_CHAR, "'abcde'", 0x62636465, 4, 0,
       "0:0:character constant too long for its type"},
      {LANG_GNUCXX23, TK_UTF8CHAR, "u8'a'", 'a', 1, 1, nullptr},
      {LANG_GNUCXX23, TK_UTF8CHAR, "u8'\\xff'", 0xFF, 1, 1, nullptr},
      {LANG_GNUCXX23, TK_UTF8CHAR, "u8'ab'", 'b', 1, 1, "3:0:character constant too long for its type"},
      {LANG_GNUCXX23, TK_UTF8CHAR, "u8'\xC3\xA9'", 0xA9, 1, 1,
       "3:0:character constant too long for its type"},
      {LANG_CXX23, TK_WCHAR, "L'ab'", 'b', 1, 1, "3:0:character constant too long for its type"},
      {LANG_CXX17, TK_WCHAR, "L'ab'", 'b', 1, 1, "0:0:character constant too long for its type"},
      {LANG_STDC11, TK_WCHAR, "L'ab'", 'b', 1, 1, "0:0:character constant too long for its type"},
      {LANG_CXX17, TK_CHAR16, "u'ab'", 'b', 1, 1, "3:0:character constant too long for its type"},
      {LANG_CXX17, TK_CHAR32, "U'ab'", 'b', 1, 1, "3:0:character constant too long for its type"},
      {LANG_STDC11, TK_CHAR16, "u'ab'", 'b', 1, 1, "0:0:character constant too long for its type"},
      {LANG_CXX17, TK_CHAR16, "u'\\U0001F600'", 0xDE00, 1, 1,
       "3:0:character constant too long for its type"},
      {LANG_CXX17, TK_WCHAR, "L'\\u00e9'", 0xE9, 1, 1, nullptr},
      {LANG_CXX17, TK_CHAR32, "U'\\U0001F600'", 0x1F600, 1, 1, nullptr},
      {LANG_CXX17, TK_CHAR16, "u'\\xffff'", 0xFFFF, 1, 1, nullptr},
      {LANG_CXX17, TK_CHAR, "''", 0, 0, 0, "3:0:empty character constant"},
      {LANG_CXX17, TK_WCHAR, "L''", 0, 0, 0, "3:0:empty character constant"},
      {LANG_CXX17, TK_CHAR_USERDEF, "'a'_x", 'a', 1, 0, nullptr},
  };
  for (auto &c : cases) {
    // Also empties the reports, so the cases need no clearing of their own.
    use_language(c.language);
    constant k = char_constant(c.text, c.kind);
    EXPECT_EQ(k.value, c.value) << c.text;
    EXPECT_EQ(k.chars, c.chars) << c.text;
    EXPECT_EQ(k.is_unsigned, c.is_unsigned) << c.text;
    if (c.message)
      EXPECT_EQ(report_lines(), std::vector<std::string>{c.message}) << c.text;
    else
      EXPECT_TRUE(reports.empty()) << c.text << ": " << reports[0].text;
  }
}

TEST_F(literal_test, character_constant_signedness_settings)
{
  reader->settings.char_unsigned = true;
  EXPECT_EQ(char_constant("'\\xff'").value, 0xFFu);
  EXPECT_EQ(char_constant("'\\xff'").is_unsigned, 1);
  // Multi-character constants are ints whatever char is.
  reader->settings.warn_multichar = 0;
  constant k = char_constant("'\\xff\\xff\\xff\\xff'");
  EXPECT_EQ(k.value, 0xFFFFFFFFu);
  EXPECT_EQ(k.is_unsigned, 0);
  EXPECT_TRUE(reports.empty());
  // Now the byte 0xFF is negative and is sign-extended to 32 bits, where the default setting gives
  // 0xFF.
  reader->settings.utf8char_unsigned = false;
  EXPECT_EQ(char_constant("u8'\\xff'", TK_UTF8CHAR).value, 0xFFFFFFFFu);
  reader->settings.wchar_unsigned = false;
  // A 32-bit character already fills the result, so the value cannot show the sign. The
  // is_unsigned check below is what tells the two settings apart.
  EXPECT_EQ(char_constant("L'\\xffffffff'", TK_WCHAR).value, 0xFFFFFFFFu);
  EXPECT_EQ(char_constant("L'\\xffffffff'", TK_WCHAR).is_unsigned, 0);
  reader->settings.target_wchar_bits = 16;
  open_converters("UTF-8", nullptr);
  // In 16 bits 0xffff has its top bit set and is extended to 0xFFFFFFFF, while 0x7fff has not and
  // stays as it is.
  EXPECT_EQ(char_constant("L'\\xffff'", TK_WCHAR).value, 0xFFFFFFFFu);
  EXPECT_EQ(char_constant("L'\\x7fff'", TK_WCHAR).value, 0x7FFFu);
}

TEST_F(literal_test, numeric_escapes_by_width)
{
  // Starts with room for one byte, so the first escape fits exactly and the second one forces the
  // buffer to grow.
  conversion_buffer buffer = {(unsigned char *) checked_malloc(1), 1, 0};
  append_numeric_escape(reader, 0x41, &buffer, 8);
  append_numeric_escape(reader, 0x11223344, &buffer, 32);
  append_numeric_escape(reader, 0x5566, &buffer, 16);
  // The byte order is looked up at each call, so no converters have to be reopened before the next
  // escape comes out reversed.
  reader->settings.target_big_endian = false;
  append_numeric_escape(reader, 0x11223344, &buffer, 32);
  EXPECT_EQ(std::string((const char *) buffer.text, buffer.length),
            bytes({0x41, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x44, 0x33, 0x22, 0x11}));
  // One growth step of 256 bytes covered the ten bytes that followed the first. Growing may move
  // the block, which is why buffer.text is what gets freed.
  EXPECT_EQ(buffer.allocated, 1u + 256);
  free(buffer.text);
}

// Adds real source columns to the literal helpers, so that spans can be checked as readable column
// numbers.
class span_test : public literal_test {
protected:
  location_t column(unsigned n)
  {
    if (!table.file_maps.used) {
      add_file_line_map(&table, LC_ENTER, 0, "spans.c", 1);
      allocate_line_location(&table, 1, 200);
    }
    return make_column_location(&table, n);
  }

  // The columns of each character's span, "START-FINISH" or "COLUMN".
  std::vector<std::string> columns(const char_range_list &list)
  {
    std::vector<std::string> out;
    for (unsigned i = 0; i < list.count; i++) {
      // Index 0 is enough because column() adds a single map.
      expanded_location start = linemap_expand_location(&table, &table.file_maps.maps[0],
                                                        list.ranges[i].start);
      expanded_location finish = linemap_expand_location(&table, &table.file_maps.maps[0],
                                                         list.ranges[i].finish);
      out.push_back(start.column == finish.column
                        ? std::to_string(start.column)
                        : std::to_string(start.column) + "-" + std::to_string(finish.column));
    }
    return out;
  }
};

TEST_F(span_test, every_character_gets_its_source_span)
{
  std::string a = "\"ab\\ncd\\u00e9\"", b = "u8\"x\"";
  location_t first = column(10), second = column(30);
  preprocessor_token tokens[] = {literal_token(TK_STRING, a), literal_token(TK_UTF8STRING, b)};
  // One cursor per token, since the tokens need not be adjacent: here they start at columns 10 and
  // 30.
  string_location_cursor cursors[2];
  init_string_location_cursor(&cursors[0], first, &table);
  init_string_location_cursor(&cursors[1], second, &table);
  char_range_list list;
  init_char_range_list(&list);
  EXPECT_EQ(compute_string_char_spans(reader, tokens, cursors, 2, &list, TK_STRING), nullptr);
  // a b \n c d é(2 bytes) x NUL
  EXPECT_EQ(columns(list), (std::vector<std::string>{"11", "12", "13-14", "15", "16", "17-22",
                                                     "17-22", "33", "34"}));
  free_char_range_list(&list);
}

TEST_F(span_test, raw_strings_skip_their_delimiters)
{
  std::string a = "R\"d(a\\)d\"";
  preprocessor_token token = literal_token(TK_STRING, a);
  string_location_cursor cursor;
  init_string_location_cursor(&cursor, column(1), &table);
  char_range_list list;
  init_char_range_list(&list);
  EXPECT_EQ(compute_string_char_spans(reader, &token, &cursor, 1, &list, TK_STRING), nullptr);
  // R"d( fills columns 1 to 4, so a is at 5 and the backslash, plain text here, at 6. The closing
  // )d" ends at 9, and the NUL gets that column.
  EXPECT_EQ(columns(list), (std::vector<std::string>{"5", "6", "9"}));
  free_char_range_list(&list);
}

TEST_F(span_test, failures)
{
  std::string wide = "L\"a\"", bad = "abc";
  string_location_cursor cursor;
  init_string_location_cursor(&cursor, column(1), &table);
  char_range_list list;
  init_char_range_list(&list);
  preprocessor_token token = literal_token(TK_WSTRING, wide);
  // Spans are matched to result bytes one for one, which fails as soon as the text is converted to
  // another encoding, as for a wide string.
  EXPECT_STREQ(compute_string_char_spans(reader, &token, &cursor, 1, &list, TK_WSTRING),
               "execution character set != source character set");
  token = literal_token(TK_STRING, bad);
  EXPECT_STREQ(compute_string_char_spans(reader, &token, &cursor, 1, &list, TK_STRING),
               "cpp_interpret_string_1 failed");
  // Nothing reported, and the client's callback is back.
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(reader->callbacks.on_diagnostic, keep_report);
  // Reported when the caller asks for spans itself.
  EXPECT_FALSE(cpp_interpret_string_1(reader, &token, 1, nullptr, TK_STRING, &cursor, &list));
  EXPECT_EQ(report_lines(), std::vector<std::string>{"3:0:missing open quote"});
  free_char_range_list(&list);
}

TEST_F(span_test, locations_stop_past_the_column_limit)
{
  // Starts one below the limit. Reading returns the current location and then steps on, up to one
  // past the limit, where the cursor stays: the last two reads agree.
  string_location_cursor cursor = {LINE_MAP_MAX_LOCATION_WITH_COLS - 1, 1};
  EXPECT_EQ(next_string_location(&cursor).start, LINE_MAP_MAX_LOCATION_WITH_COLS - 1);
  EXPECT_EQ(next_string_location(&cursor).start, LINE_MAP_MAX_LOCATION_WITH_COLS);
  EXPECT_EQ(next_string_location(&cursor).start, LINE_MAP_MAX_LOCATION_WITH_COLS + 1);
  EXPECT_EQ(next_string_location(&cursor).start, LINE_MAP_MAX_LOCATION_WITH_COLS + 1);
  char_range_list list;
  init_char_range_list(&list);
  append_string_locations(&list, 20, &cursor);
  EXPECT_EQ(list.count, 20u);
  // The list reserves room ahead of need, so 20 entries sit in space for 32.
  EXPECT_EQ(list.capacity, 32u);
  free_char_range_list(&list);
}

using literal_death_test = literal_test;

TEST_F(literal_death_test, spans_need_both_cursors_and_list)
{
  std::string text = "\"a\"";
  preprocessor_token token = literal_token(TK_STRING, text);
  string_location_cursor cursor = {0, 1};
  // The death happens in a child process, so the reader here is unharmed and can be used for the
  // second check.
  EXPECT_DEATH(cpp_interpret_string_1(reader, &token, 1, nullptr, TK_STRING, &cursor, nullptr),
               "");
  std::string unquoted = "abc";
  token = literal_token(TK_STRING, unquoted);
  // The failures test gets a report for this same text with cursors and a list. With neither, the
  // call ends the process.
  EXPECT_DEATH(translate_string_tokens(reader, &token, 1, nullptr, TK_STRING), "");
}

} // namespace
