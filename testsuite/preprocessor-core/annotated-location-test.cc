// Annotated locations: ranges, the cached expansion and the fix-it rules.
#include "table-fixture.h"

#include "libvarn/annotated-location.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(annotated_location_without_table, location_zero_has_one_range_and_nothing_else)
{
  annotated_location record;
  init_annotated_location(&record, nullptr, unknown_location, nullptr);
  EXPECT_EQ(record.range_count, 1);
  EXPECT_EQ(record.fixit_count, 0);
  EXPECT_EQ(get_range_location(&record, 0), unknown_location);
  expanded_location where = expand_annotated_range(&record, 0);
  EXPECT_EQ(where.file, nullptr);
  EXPECT_EQ(where.line, 0);
  EXPECT_EQ(where.column, 0);
  destroy_annotated_location(&record);
}

TEST(annotated_location_without_table, ranges_beyond_the_inline_slots_overflow)
{
  annotated_location record;
  init_annotated_location(&record, nullptr, 10, nullptr);
  borrowed_label_text caption("here");
  // Locations 11 to 39 add 29 ranges to the initial one, making 30. Range k therefore holds
  // location 10 + k, for example 13 at index 3 and 39 at index 29.
  for (location_t i = 11; i < 40; i++)
    add_ranged_location(&record, i, range_without_caret, i == 13 ? &caption : nullptr);
  EXPECT_EQ(record.range_count, 30);
  EXPECT_EQ(get_range_location(&record, 3), 13u);
  EXPECT_EQ(get_range_location(&record, 29), 39u);
  EXPECT_EQ(record.range_overflow_capacity, 32);
  // The record hands back the caption object by pointer, so the caption has to live as long as the
  // record is used. owned is false because the text belongs to the caption, and nothing is freed
  // here.
  caption_text text = get_ranged_location(&record, 3)->caption->get_text(3);
  EXPECT_STREQ(text.text, "here");
  EXPECT_FALSE(text.owned);
  set_ranged_location(&record, 2, 50, lines_without_range);
  EXPECT_EQ(get_ranged_location(&record, 2)->location, 50u);
  EXPECT_EQ(get_ranged_location(&record, 2)->display_kind, (uint32_t) lines_without_range);
  // An index equal to the current count appends a range; a smaller one, as with index 2 above,
  // overwrites in place.
  set_ranged_location(&record, 30, 60, range_with_caret);
  EXPECT_EQ(record.range_count, 31);
  EXPECT_EQ(get_range_location(&record, 30), 60u);
  destroy_annotated_location(&record);
}

TEST(annotated_location_without_table, fixits_beyond_the_column_limit_drop_everything)
{
  annotated_location record;
  init_annotated_location(&record, nullptr, 10, nullptr);
  add_insertion_before_at(&record, LINE_MAP_MAX_LOCATION_WITH_COLS + 1, "x");
  EXPECT_EQ(record.fixit_count, 0);
  EXPECT_TRUE(record.seen_impossible_fixit);
  // Location 5 is far below the column limit, yet it is rejected too, because the refusal above
  // has already marked the record.
  EXPECT_TRUE(reject_fixit_beyond_columns(&record, 5));
  destroy_annotated_location(&record);
}

class fixits : public line_table_test {
protected:
  annotated_location record;
  location_t line1_col5 = 0, line1_col9 = 0, line2_col1 = 0, line2_col3 = 0;

  void SetUp() override
  {
    // The base class has to run first, since the calls below work on its table.
    line_table_test::SetUp();
    add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
    at(1, 1);
    line1_col5 = at(1, 5);
    line1_col9 = at(1, 9);
    // The result is dropped on purpose. The call makes the table cover columns beyond 9, so that
    // an insertion after column 9 has a column 10 to land on.
    at(1, 20);
    line2_col1 = at(2, 1);
    line2_col3 = at(2, 3);
    at(2, 30);
    init_annotated_location(&record, &table, line1_col5, nullptr);
  }

  void TearDown() override
  {
    // The record goes first because it was set up with a pointer to the table.
    destroy_annotated_location(&record);
    line_table_test::TearDown();
  }

  std::string edit(int i)
  {
    // Formats an edit as a half-open range, where next is the first location after the edited
    // text. An insertion therefore shows the same position twice, as in "1:5-1:5".
    const fixit_edit *e = get_fixit_edit(&record, i);
    expanded_location from = expand(e->start), to = expand(e->next);
    return std::to_string(from.line) + ":" + std::to_string(from.column) + "-"
           + std::to_string(to.line) + ":" + std::to_string(to.column) + " '" + e->text + "'";
  }
};

TEST_F(fixits, expansion_is_cached_and_follows_the_column_override)
{
  add_ranged_location(&record, line2_col3, range_without_caret, nullptr);
  EXPECT_EQ(expand_annotated_range(&record, 0).column, 5);
  EXPECT_TRUE(record.have_expansion);
  // The override throws away the cached expansion, so the next call computes it again. It affects
  // range 0 only: range 1 keeps its own column 3.
  set_column_override(&record, 8);
  EXPECT_FALSE(record.have_expansion);
  EXPECT_EQ(expand_annotated_range(&record, 0).column, 8);
  EXPECT_EQ(expand_annotated_range(&record, 0).line, 1);
  EXPECT_EQ(expand_annotated_range(&record, 1).column, 3);
  set_ranged_location(&record, 0, line2_col1, range_with_caret);
  EXPECT_EQ(expand_annotated_range(&record, 0).line, 2);
  EXPECT_EQ(expand_annotated_range(&record, 0).column, 8);
}

TEST_F(fixits, each_kind_of_edit_lands_where_it_should)
{
  add_insertion_before(&record, "(");
  add_insertion_after_at(&record, line1_col9, ")");
  add_replacement_at(&record, line2_col3, "y");
  add_removal_at(&record, line2_col1);
  ASSERT_EQ(record.fixit_count, 4);
  EXPECT_EQ(edit(0), "1:5-1:5 '('");
  EXPECT_EQ(edit(1), "1:10-1:10 ')'");
  EXPECT_EQ(edit(2), "2:3-2:4 'y'");
  EXPECT_EQ(edit(3), "2:1-2:2 ''");
  // Edits stay in the order they were added, not in source order: the removal at 2:1 comes after
  // the replacement at 2:3.
  EXPECT_EQ(peek_last_fixit(&record), get_fixit_edit(&record, 3));
  EXPECT_TRUE(check_fixit_on_line(get_fixit_edit(&record, 2), table.file_maps.maps[0].file_name, 2));
  EXPECT_FALSE(check_fixit_on_line(get_fixit_edit(&record, 2), table.file_maps.maps[0].file_name, 1));
}

TEST_F(fixits, adjacent_insertions_merge)
{
  // The insertion at 1:5 also ends at 1:5, so the next one starts exactly where it ends and the
  // texts join.
  add_insertion_before(&record, "ab");
  add_insertion_before(&record, "cd");
  ASSERT_EQ(record.fixit_count, 1);
  EXPECT_EQ(edit(0), "1:5-1:5 'abcd'");
  EXPECT_EQ(get_fixit_edit(&record, 0)->text_length, 4u);
  // A replacement that starts where the insertion ends joins it too.
  add_replacement(&record, "X");
  ASSERT_EQ(record.fixit_count, 1);
  EXPECT_EQ(edit(0), "1:5-1:6 'abcdX'");
}

TEST_F(fixits, a_newline_is_only_a_whole_line_insertion)
{
  struct {
    const char *name;
    void (*add)(annotated_location *, location_t, const char *);
    int where; // 0: line 2 column 1, 1: line 1 column 5
    const char *text;
    int count;
  } cases[] = {
      {"insertion at column 1", add_insertion_before_at, 0, "int x;\n", 1},
      {"insertion at column 5", add_insertion_before_at, 1, "int x;\n", 0},
      {"newline not last", add_insertion_before_at, 0, "a\nb", 0},
      {"replacement", add_replacement_at, 0, "int x;\n", 0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    annotated_location one;
    init_annotated_location(&one, &table, line1_col5, nullptr);
    // Each case gets a record of its own, because one refusal would make the record ignore the
    // cases after it.
    c.add(&one, c.where == 0 ? line2_col1 : line1_col5, c.text);
    EXPECT_EQ(one.fixit_count, c.count);
    EXPECT_EQ(one.seen_impossible_fixit, c.count == 0);
    if (c.count)
      EXPECT_TRUE(check_fixit_newline_terminated(get_fixit_edit(&one, 0)));
    destroy_annotated_location(&one);
  }
}

TEST_F(fixits, a_refused_fixit_drops_the_others_and_later_ones)
{
  add_insertion_before(&record, "a");
  add_insertion_before_at(&record, line2_col1, "b");
  EXPECT_EQ(record.fixit_count, 2);
  add_replacement_range(&record, {line1_col9, line2_col3}, "z"); // two lines
  EXPECT_EQ(record.fixit_count, 0);
  add_insertion_before(&record, "c");
  EXPECT_EQ(record.fixit_count, 0);
  EXPECT_EQ(peek_last_fixit(&record), nullptr);
}

TEST_F(fixits, an_insertion_after_an_impossible_offset_is_refused)
{
  location_t last = at(3, 4);
  add_insertion_after_at(&record, last, ";"); // column 5 was never handed out
  EXPECT_EQ(record.fixit_count, 0);
  EXPECT_TRUE(record.seen_impossible_fixit);
}

TEST_F(fixits, many_fixits_overflow_the_inline_slots)
{
  // Columns 1, 3, up to 19 give ten edits. None starts where the previous one ends, so they stay
  // separate instead of merging.
  for (unsigned column = 1; column <= 19; column += 2)
    add_insertion_before_at(&record, at(1, column), "x");
  EXPECT_EQ(record.fixit_count, 10);
  EXPECT_EQ(edit(9), "1:19-1:19 'x'");
}

TEST(fixit_records, appending_extends_text_and_range)
{
  fixit_edit e;
  init_fixit_edit(&e, 10, 12, "ab");
  // An edit is extended only by one that starts exactly at its end: 11 is not 12 and is refused,
  // while 12 to 14 fits and moves next to 14.
  EXPECT_FALSE(try_extend_fixit(&e, 11, 13, "x"));
  EXPECT_TRUE(try_extend_fixit(&e, 12, 14, "cde"));
  EXPECT_STREQ(e.text, "abcde");
  EXPECT_EQ(e.text_length, 5u);
  EXPECT_EQ(e.next, 14u);
  EXPECT_FALSE(check_fixit_newline_terminated(&e));
  // The text is a heap block owned by the edit, and with no record around it the test has to free
  // it.
  free(e.text);
}

} // namespace
