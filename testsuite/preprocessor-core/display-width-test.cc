// Display widths of characters, tabs and undecodable bytes, and the
// conversions between byte and display columns.
#include "libvarn/display-width.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks how many display columns text takes and how byte and display columns map onto each other.
// These shared rules set a tab stop every 8 columns, one column for an undecodable byte, and
// lookup_codepoint_width for everything else. The walker cpp_display_width_computation consumes a
// string one code point at a time and keeps running totals of bytes and columns, which a tab needs
// to find its next stop; steps() records that walk for comparison. The two locate functions answer
// the same questions for a whole line in one call.
const column_width_rules rules = {8, 1, lookup_codepoint_width};

struct step {
  int width;
  bool valid;
  uint32_t codepoint;
  int bytes;
};

std::vector<step> steps(const std::string &text, const column_width_rules &r = rules)
{
  std::vector<step> result;
  cpp_display_width_computation walk(text.data(), text.size(), r);
  while (!walk.done()) {
    codepoint_span span;
    int width = walk.consume_codepoint(&span);
    // For an undecodable byte the code point is replaced with 0, so that expected steps can be
    // written without depending on what the span holds.
    result.push_back({width, span.valid, span.valid ? span.codepoint : 0,
                      (int) (span.next_byte - span.first_byte)});
  }
  return result;
}

TEST(codepoint_widths, characters_of_each_class)
{
  // Many cases come in pairs around the edge of a range, such as D7A3 with width 2 and D7A4 with
  // width 1, so a table border off by one shows up. Code points after the last row have width 1,
  // even 7FFFFFFF.
  struct {
    uint32_t codepoint;
    int width;
  } cases[] = {
      {'a', 1},     {0x00AD, 1},  {0x02FF, 1},  {0x0300, 0},  {0x0483, 0},  {0x0600, 1},
      {0x1100, 2},  {0x115F, 2},  {0x1160, 0},  {0x11FF, 0},  {0x200B, 0},  {0x2028, 1},
      {0x3000, 2},  {0x302A, 0},  {0x4E00, 2},  {0xAC00, 2},  {0xD7A3, 2},  {0xD7A4, 1},
      {0xD7B0, 0},  {0xD7FB, 0},  {0xD7FC, 1},  {0xFEFF, 0},  {0xFF01, 2},  {0xFF61, 1},
      {0x110BD, 1}, {0x1F300, 2}, {0x2F800, 2}, {0x2FA1D, 2}, {0x2FA1E, 1}, {0x30000, 2},
      {0x3134A, 2}, {0x3134B, 1}, {0x31350, 2}, {0x323AF, 2}, {0x323B0, 1}, {0xE0000, 1},
      {0xE0001, 0}, {0xE0002, 1}, {0xE0020, 0}, {0xE007F, 0}, {0xE0080, 1}, {0xE0100, 0},
      {0xE01EF, 0}, {0xE01F0, 1}, {0x10FFFF, 1}, {0x7FFFFFFF, 1},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.codepoint);
    EXPECT_EQ(lookup_codepoint_width(c.codepoint), c.width);
  }
}

TEST(codepoint_widths, the_table_is_well_formed)
{
  const codepoint_width_table &t = codepoint_widths;
  ASSERT_GT(t.rows, 2u);
  EXPECT_EQ(t.ends[0], 0x2FFu);
  EXPECT_EQ(t.widths[0], 1);
  EXPECT_EQ(t.ends[t.rows - 1], 0xE01EFu);
  // A row stores only its last code point; it begins one past the end of the row before. Ends must
  // rise, and neighbours must differ in width, since equal ones would belong in a single row.
  for (unsigned i = 1; i < t.rows; i++) {
    EXPECT_LT(t.ends[i - 1], t.ends[i]);
    EXPECT_NE(t.widths[i - 1], t.widths[i]);
    EXPECT_LE(t.widths[i], 2);
    // Every row answers for its own range, first and last code point.
    EXPECT_EQ(lookup_codepoint_width(t.ends[i]), t.widths[i]);
    EXPECT_EQ(lookup_codepoint_width(t.ends[i - 1] + 1), t.widths[i]);
  }
}

TEST(display_width, steps_over_text)
{
  // When a sequence cannot be decoded only its first byte is consumed, and decoding starts again
  // at the next: C3 28 gives one bad byte and then a normal parenthesis. The five-byte form F8 88
  // 80 80 80 still counts as valid and yields 200000.
  struct {
    const char *name;
    std::string text;
    std::vector<step> expected;
  } cases[] = {
      {"ascii", "ab", {{1, true, 'a', 1}, {1, true, 'b', 1}}},
      {"tab after a", "a\tb", {{1, true, 'a', 1}, {7, true, 9, 1}, {1, true, 'b', 1}}},
      {"wide and combining", "\xE4\xB8\x80" "e\xCC\x81", {{2, true, 0x4E00, 3}, {1, true, 'e', 1},
                                                          {0, true, 0x301, 2}}},
      {"invalid lead then paren", "\xC3\x28", {{1, false, 0, 1}, {1, true, '(', 1}}},
      {"overlong", std::string("\xC0\x80", 2), {{1, false, 0, 1}, {1, false, 0, 1}}},
      {"surrogate", "\xED\xA0\x80", {{1, false, 0, 1}, {1, false, 0, 1}, {1, false, 0, 1}}},
      {"truncated", "\xE4\xB8", {{1, false, 0, 1}, {1, false, 0, 1}}},
      {"beyond unicode", "\xF8\x88\x80\x80\x80", {{1, true, 0x200000, 5}}},
      {"fe and ff", "\xFE\xFF", {{1, false, 0, 1}, {1, false, 0, 1}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<step> got = steps(c.text);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].width, c.expected[i].width) << i;
      EXPECT_EQ(got[i].valid, c.expected[i].valid) << i;
      EXPECT_EQ(got[i].codepoint, c.expected[i].codepoint) << i;
      EXPECT_EQ(got[i].bytes, c.expected[i].bytes) << i;
    }
  }
}

TEST(display_width, tabs_reach_the_next_stop)
{
  std::string text = "abcdefgh\tx";
  cpp_display_width_computation walk(text.data(), text.size(), rules);
  EXPECT_EQ(walk.skip_display_columns(8), 8);
  // The tab starts at column 8, which is already a stop, so it takes the full 8 columns to reach
  // 16. After a single "a" it would take 7.
  EXPECT_EQ(walk.consume_codepoint(), 8);
  EXPECT_EQ(walk.display_columns_processed(), 16);
  column_width_rules four = {4, 3, lookup_codepoint_width};
  EXPECT_EQ(steps("\t", four)[0].width, 4);
  EXPECT_EQ(steps("\xFF", four)[0].width, 3);
}

TEST(display_width, skipping_columns_can_overshoot)
{
  std::string text = "\xE4\xB8\x80\xE4\xB8\x80z";
  cpp_display_width_computation walk(text.data(), text.size(), rules);
  EXPECT_EQ(walk.skip_display_columns(0), 0);
  // Characters are not split: the first gives 2 columns, still short of 3, so the second is
  // consumed whole and the result is 4 columns and 6 bytes.
  EXPECT_EQ(walk.skip_display_columns(3), 4);
  EXPECT_EQ(walk.bytes_processed(), 6);
  // Running out of text ends the skip early, and the result is the number of columns really
  // passed.
  EXPECT_EQ(walk.skip_display_columns(10), 1);
  EXPECT_TRUE(walk.done());
}

TEST(display_width, byte_and_display_columns_convert)
{
  std::string wide = "\xE4\xB8\x80x";
  std::string tab = "a\tb";
  // Positions past the end of the line count one column per byte. The tab line has 3 bytes and 9
  // columns, so byte 5 becomes 9 + 2 = 11.
  struct {
    const std::string *line;
    int byte_column, display_column;
  } to_display[] = {
      {&tab, 1, 1}, {&tab, 2, 8}, {&tab, 3, 9}, {&tab, 5, 11}, {&wide, 3, 2}, {&wide, 4, 3},
      {&wide, 0, 0},
  };
  for (auto c : to_display)
    EXPECT_EQ(locate_display_column(c.line->data(), c.line->size(), c.byte_column, rules),
              c.display_column)
        << c.byte_column;
  // A column inside a wide character or a tab gives the byte position after that character, so
  // column 1 of the wide line becomes byte 3. Past the end each column adds one byte: column 6 is
  // 4 + (6 - 3) = 7. Negative columns become 0.
  struct {
    const std::string *line;
    int display_column, byte_column;
  } to_byte[] = {
      {&wide, 1, 3}, {&wide, 2, 3}, {&wide, 3, 4}, {&wide, 6, 7}, {&wide, 0, 0}, {&wide, -2, 0},
      {&tab, 5, 2},  {&tab, 9, 3},
  };
  for (auto c : to_byte)
    EXPECT_EQ(locate_byte_column(c.line->data(), c.line->size(), c.display_column, rules),
              c.byte_column)
        << c.display_column;
}

TEST(display_width_death, bad_rules_fail_the_consistency_check)
{
  column_width_rules no_tab = {0, 1, lookup_codepoint_width};
  column_width_rules no_callback = {8, 1, nullptr};
  // Constructing the walker is enough to trigger the check; no character has to be consumed. Each
  // expected text is matched against the error output of the dying process.
  EXPECT_DEATH(cpp_display_width_computation("a", 1, no_tab), "libvarn/charset:3034");
  EXPECT_DEATH(locate_display_column("a", 1, 1, no_callback), "libvarn/charset:3035");
}

} // namespace
