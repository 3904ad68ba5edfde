// Source-line quoting: carets, ranges, labels, fix-it lines, line
// numbers, tabs, wide characters and long lines.
#include "testsuite/diagnostics-source/source-fixture.h"

#include <string>

namespace {

// Holds one annotated location at a time: locate() replaces it, quote() renders it and TearDown()
// releases the last one.
class quoting : public source_fixture {
protected:
  annotated_location where;
  // True while where holds an initialised location, so that a test which never calls locate()
  // doesn't destroy an uninitialised one.
  bool have_where = false;

  void SetUp() override
  {
    // The base set-up initialises the engine, so options have to be set after it.
    source_fixture::SetUp();
    e->show_caret = true;
  }
  void TearDown() override
  {
    // Released before the base tear-down, which releases the line table that where was initialised
    // with.
    if (have_where)
      destroy_annotated_location(&where);
    source_fixture::TearDown();
  }
  // Points where at a new location, destroying the previous one first, so a test may call it
  // repeatedly. Ranges and fix-its added to the old location are gone afterwards. The caption, if
  // given, belongs to the first range.
  annotated_location *locate(location_t location, range_caption *caption = nullptr)
  {
    if (have_where)
      destroy_annotated_location(&where);
    init_annotated_location(&where, &table, location, caption);
    have_where = true;
    return &where;
  }
  // Renders where into the engine's printer, then copies the text and clears the printer, so each
  // call returns just its own output. The kind matters when colours are on.
  std::string quote(int kind = kind_error)
  {
    show_source_lines(e, &where, kind);
    std::string text = pp_current_text(e->printer);
    pp_reset_output(e->printer);
    return text;
  }
};

TEST_F(quoting, caret_and_range)
{
  source("a.cc", "int x = foo + bar;\n");
  // Columns count from 1: foo starts at 9, the plus is at 13 and bar ends at 17. Each quoted row
  // begins with one margin space, so column 9 is drawn after nine characters.
  location_t start = at(1, 9), caret = at(1, 13), finish = at(1, 17);
  locate(at(1, 5));
  EXPECT_EQ(quote(), " int x = foo + bar;\n     ^\n");
  locate(range(caret, start, finish));
  EXPECT_EQ(quote(), " int x = foo + bar;\n         ~~~~^~~~~\n");
}

TEST_F(quoting, nothing_without_caret_option_or_location)
{
  source("a.cc", "x\n");
  locate(at(1, 1));
  e->show_caret = false;
  EXPECT_EQ(quote(), "");
  e->show_caret = true;
  // Neither 0 nor 1 stands for a column of a.cc, so there is no line to quote even with carets
  // switched on.
  locate(0);
  EXPECT_EQ(quote(), "");
  locate(1);
  EXPECT_EQ(quote(), "");
}

TEST_F(quoting, the_same_point_is_quoted_once)
{
  source("a.cc", "abc\n");
  location_t point = at(1, 2);
  locate(point);
  EXPECT_EQ(quote(), " abc\n  ^\n");
  // The engine remembers the last location it quoted and skips a repeat. Tests that want the same
  // point again set last_quoted_location to 0.
  EXPECT_EQ(quote(), "");
  borrowed_label_text label("here");
  locate(point, &label);
  e->show_labels = true;
  EXPECT_NE(quote(), "");   // a caption is worth repeating
}

TEST_F(quoting, secondary_ranges_and_line_numbers)
{
  source("a.cc", "call(first, second);\n");
  location_t open = at(1, 5), a1 = at(1, 6), a2 = at(1, 10), b1 = at(1, 13), b2 = at(1, 18);
  locate(open);
  // The caret at column 5 comes from locate(). This range covers columns 6 to 10 with tildes
  // alone, while the next one puts its own caret at 13 and tildes up to 18.
  add_ranged_location(&where, range(a1, a1, a2), range_without_caret, nullptr);
  add_ranged_location(&where, range(b1, b1, b2), range_with_caret, nullptr);
  EXPECT_EQ(quote(), " call(first, second);\n     ^~~~~~  ^~~~~~\n");
  e->show_line_numbers = true;
  // Without this the second quote would be empty, since the location is unchanged.
  e->last_quoted_location = 0;
  EXPECT_EQ(quote(), "1 | call(first, second);\n  |     ^~~~~~  ^~~~~~\n");
  // The margin is the part before the bar: four spaces, the digit and one space make the six
  // columns asked for.
  e->min_margin_width = 6;
  e->last_quoted_location = 0;
  EXPECT_EQ(quote(), "    1 | call(first, second);\n      |     ^~~~~~  ^~~~~~\n");
}

TEST_F(quoting, spans_merge_within_the_allowed_gap)
{
  std::string text;
  for (int i = 1; i <= 12; i++)
    text += "line" + std::to_string(i) + "\n";
  const char *path = source("g.cc", text);
  location_t ten = at(10, 1), twelve = at(12, 2);
  locate(ten);
  add_ranged_location(&where, twelve, range_with_caret, nullptr);
  e->show_line_numbers = true;
  EXPECT_EQ(quote(), "10 | line10\n"
                     "   | ^\n"
                     "11 | line11\n"
                     "12 | line12\n"
                     "   |  ^\n");
  e->show_line_numbers = false;
  e->last_quoted_location = 0;
  EXPECT_EQ(quote(), " line10\n ^\n" + std::string(path) + ":12:\n line12\n  ^\n");
}

TEST_F(quoting, separated_spans_with_line_numbers_get_a_dotted_gap)
{
  std::string text;
  for (int i = 1; i <= 9; i++)
    text += "l" + std::to_string(i) + "\n";
  source("d.cc", text);
  location_t two = at(2, 1), eight = at(8, 1);
  locate(two);
  add_ranged_location(&where, eight, range_with_caret, nullptr);
  e->show_line_numbers = true;
  EXPECT_EQ(quote(), "  2 | l2\n"
                     "    | ^\n"
                     "....\n"
                     "  8 | l8\n"
                     "    | ^\n");
}

TEST_F(quoting, multi_line_range_skips_indentation)
{
  source("m.cc", "x = a +\n    b;\n");
  location_t start = at(1, 5), finish = at(2, 5);
  locate(range(start, start, finish));
  EXPECT_EQ(quote(), " x = a +\n     ^~~\n     b;\n     ~\n");
}

TEST_F(quoting, tabs_and_wide_characters)
{
  source("t.cc", "\tx = 1;\n\xE4\xB8\xAD = y;\n");
  // The tab is column 1 and x is column 2, yet the tab is drawn as eight blanks, so the caret
  // follows nine characters including the margin.
  location_t x = at(1, 2);
  // Columns count bytes: the first character takes three, which puts y at 7. On screen that
  // character is two columns wide, so y is drawn in column 6, after the margin and five others.
  location_t y = at(2, 7);
  locate(x);
  EXPECT_EQ(quote(), "         x = 1;\n         ^\n");
  locate(y);
  EXPECT_EQ(quote(), " \xE4\xB8\xAD = y;\n      ^\n");
}

TEST_F(quoting, labels_move_down_when_they_would_touch)
{
  source("l.cc", "a + b\n");
  location_t a = at(1, 1), b = at(1, 5);
  borrowed_label_text left("left side"), right("right");
  locate(a, &left);
  // "left side" would run from column 1 to column 9, across the bar at column 5. The right label
  // is therefore printed first and the left one moves down a row.
  add_ranged_location(&where, b, range_with_caret, &right);
  e->show_labels = true;
  EXPECT_EQ(quote(), " a + b\n"
                     " ^   ^\n"
                     " |   |\n"
                     " |   right\n"
                     " left side\n");
  borrowed_label_text short_left("l");
  // A one-letter label ends before column 5, so both fit on one row. No reset of
  // last_quoted_location is needed, because a captioned location is quoted again.
  locate(a, &short_left);
  add_ranged_location(&where, b, range_with_caret, &right);
  EXPECT_EQ(quote(), " a + b\n"
                     " ^   ^\n"
                     " |   |\n"
                     " l   right\n");
}

TEST_F(quoting, fixit_lines)
{
  source("f.cc", "int i = 0\nfoo(bar);\n");
  // "int i = 0" has nine characters, so column 10 is just past its end. Inserting after it puts
  // the semicolon under column 11, one to the right of the caret.
  location_t end = at(1, 10);
  location_t name1 = at(2, 1), name3 = at(2, 3), arg1 = at(2, 5), arg3 = at(2, 7);
  at(2, 9);   // the line table must know the column after a range
  locate(end);
  add_insertion_after(&where, ";");
  EXPECT_EQ(quote(), " int i = 0\n          ^\n           ;\n");

  // A replacement of an underlined range shows only the new text.
  locate(range(name1, name1, name3));
  add_replacement(&where, "baz");
  EXPECT_EQ(quote(), " foo(bar);\n ^~~\n baz\n");

  // A removal always shows its dashes.
  locate(range(arg1, arg1, arg3));
  add_removal(&where);
  EXPECT_EQ(quote(), " foo(bar);\n     ^~~\n     ---\n");

  // A replacement elsewhere on the line dashes what it replaces.
  locate(name1);
  // The caret is at column 1, so nothing underlines columns 5 to 7; the dashes show what "qux"
  // replaces.
  add_replacement_range(&where, location_span{arg1, arg3}, "qux");
  EXPECT_EQ(quote(), " foo(bar);\n ^\n     ---\n     qux\n");
}

TEST_F(quoting, inserted_lines_show_above_the_line)
{
  source("n.cc", "int f();\nint g();\n");
  at(1, 1);
  location_t g = at(2, 1);
  locate(g);
  add_insertion_before(&where, "#include <x>\n");
  e->show_line_numbers = true;
  EXPECT_EQ(quote(), "1 | int f();\n"
                     "+ |#include <x>\n"
                     "2 | int g();\n"
                     "  | ^\n");
}

TEST_F(quoting, long_lines_scroll_to_the_caret)
{
  std::string text(300, 'a');
  // Index 249 is column 250, the one located below, and is the only X in the line.
  text[249] = 'X';
  source("w.cc", text + "\n");
  locate(at(1, 250));
  e->source_width_limit = 80;
  std::string quoted = quote();
  size_t newline = quoted.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string source_line = quoted.substr(0, newline);
  std::string annotation = quoted.substr(newline + 1);
  size_t caret = annotation.find('^');
  ASSERT_NE(caret, std::string::npos);
  // Both rows are scrolled by the same amount, so the caret's offset must find the X in the source
  // row.
  EXPECT_EQ(source_line[caret], 'X');
  // The sum is 69, an offset counted from 0 that includes the margin space.
  EXPECT_EQ(caret, 80u - 10 - 1 + 1 - 1);   // ten columns short of the edge
}

TEST_F(quoting, escaped_bytes)
{
  // The explicit length of 4 keeps the bytes after the NUL; a plain C string would end at "a".
  source("z.cc", std::string("a\0b\n", 4));
  locate(at(1, 3));
  where.escape_on_output = true;
  // Format 0 writes the NUL as the eight columns "<U+0000>", format 1 as the four of "<00>". The
  // caret under b moves with it, from ten characters of lead to six.
  e->escape_format = 0;
  EXPECT_EQ(quote(), " a<U+0000>b\n          ^\n");
  e->escape_format = 1;
  e->last_quoted_location = 0;
  EXPECT_EQ(quote(), " a<00>b\n      ^\n");
}

TEST_F(quoting, trailing_whitespace_is_not_quoted)
{
  // The result is a length, not a string: of five bytes, the three trailing blanks are dropped and
  // 2 remain.
  EXPECT_EQ(get_line_bytes_without_trailing_whitespace("ab \t\r", 5), 2);
  EXPECT_EQ(get_line_bytes_without_trailing_whitespace("", 0), 0);
}

TEST_F(quoting, nearby_ranges_only_on_shown_lines)
{
  source("r.cc", "one\ntwo\nthree\nfour\nfive\n");
  location_t l1 = at(1, 1), l2 = at(2, 1);
  at(3, 1);
  at(4, 1);
  location_t l5 = at(5, 1);
  locate(l1);
  EXPECT_TRUE(add_nearby_range(&where, l2, false, nullptr));
  EXPECT_EQ(where.range_count, 2);
  // The return value tells whether the range was added. A refused range leaves range_count as it
  // was.
  EXPECT_FALSE(add_nearby_range(&where, l5, true, nullptr));
  EXPECT_EQ(where.range_count, 2);
}

TEST_F(quoting, colours_follow_ranges_and_fixits)
{
  source("c.cc", "ab\n");
  locate(at(1, 1));
  add_insertion_before(&where, "x");
  // Set straight on the printer, so the result doesn't depend on a terminal.
  e->printer->show_color = true;
  std::string quoted = quote(kind_error);
  EXPECT_NE(quoted.find(color_start_sequence(true, "error")), std::string::npos);
  EXPECT_NE(quoted.find(color_start_sequence(true, "fixit-insert")), std::string::npos);
  EXPECT_NE(quoted.find(color_stop_sequence(true)), std::string::npos);
}

}  // namespace
