// Fix-it application on copies of source lines, and the unified diffs.
#include "edit-context.h"
#include "input.h"
#include "pretty-print.h"
#include "testsuite/diagnostics-formats/source-fixture.h"

#include <cstdlib>
#include <string>

namespace {

// Checks how recorded fix-its change a copy of a file's lines and how the result reads as a
// unified diff. A test writes a small source with source(), takes locations in it with at(), and
// feeds edits to one applier shared by the whole test through replace() and insert_before(). It
// then compares the edited text or the diff with a literal. Edits accumulate in the applier, so
// their order matters where they meet at one column, and one refused edit spoils the whole set.
const char ten_lines[] =
    "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n";

class edit_context : public source_test {
protected:
  fixit_applier *applier = nullptr;
  void SetUp() override
  {
    source_test::SetUp();
    applier = new_fixit_applier();
  }
  // Undoes SetUp in reverse, with the base fixture last. Dropping the cache keeps lines read here
  // from being served to a later test that reuses a file name with other text, as a.c is.
  void TearDown() override
  {
    delete_fixit_applier(applier);
    // The lines were read through the engine's file cache.
    diagnostic_file_cache_fini();
    source_test::TearDown();
  }

  // One report's fix-its: replace [START, FINISH] by TEXT.
  void replace(location_t start, location_t finish, const char *text)
  {
    // The record lives only for this call, so the results read later must come from what the
    // applier took over in record_fixits. FINISH is inclusive: columns 1 to 5 cover all of
    // "line1".
    annotated_location record;
    // As a lexer would, see the character after the range before asking for it.
    expanded_location last = expand_location(finish);
    at(last.line, last.column + 1);
    init_annotated_location(&record, &table, start, nullptr);
    add_replacement_range(&record, location_span{start, finish}, text);
    record_fixits(applier, &record);
    destroy_annotated_location(&record);
  }
  void insert_before(location_t where, const char *text)
  {
    annotated_location record;
    init_annotated_location(&record, &table, where, nullptr);
    add_insertion_before_at(&record, where, text);
    record_fixits(applier, &record);
    destroy_annotated_location(&record);
  }

  std::string content(const char *file)
  {
    char *text = applier_file_content(applier, file);
    std::string result = text ? text : "<none>";
    free(text);
    return result;
  }
  std::string diff(bool names = false)
  {
    char *text = generate_fixit_diff(applier, names);
    std::string result = text ? text : "<none>";
    free(text);
    return result;
  }
};

TEST_F(edit_context, insertions_at_one_column_land_after_earlier_ones)
{
  const char *file = source("a.c", "int x;\n");
  insert_before(at(1, 5), "abc");
  insert_before(at(1, 5), "de");
  EXPECT_TRUE(applier_is_valid(applier));
  EXPECT_EQ(content(file), "int abcdex;\n");
  EXPECT_EQ(applier_effective_column(applier, file, 1, 5), 10);
  EXPECT_EQ(applier_effective_column(applier, file, 1, 4), 4);
  EXPECT_EQ(applier_effective_column(applier, file, 2, 5), 5);
}

TEST_F(edit_context, later_fixits_use_columns_of_the_unedited_line)
{
  const char *file = source("b.c", "abcdefgh\n");
  replace(at(1, 2), at(1, 4), "X");
  // Column 6 still means the "f", although the first edit has shrunk the line by two and moved it
  // to column 4.
  replace(at(1, 6), at(1, 6), "Y");
  EXPECT_EQ(content(file), "aXeYgh\n");
}

TEST_F(edit_context, a_line_inserted_before_a_target_line)
{
  const char *file = source("c.c", "one\ntwo\nthree\n");
  insert_before(at(2, 1), "inserted\n");
  EXPECT_EQ(content(file), "one\ninserted\ntwo\nthree\n");
  // Text ending in a newline counts as an added line of its own, so "two" stays context and only
  // the new side grows, from 3 to 4.
  EXPECT_EQ(diff(), "@@ -1,3 +1,4 @@\n one\n+inserted\n two\n three\n");
}

TEST_F(edit_context, one_change_gives_a_hunk_clipped_at_the_top)
{
  const char *file = source("d.c", ten_lines);
  replace(at(2, 1), at(2, 5), "LINE2");
  std::string name = file;
  EXPECT_EQ(diff(true), "--- " + name + "\n+++ " + name + "\n"
                        "@@ -1,5 +1,5 @@\n line1\n-line2\n+LINE2\n line3\n line4\n line5\n");
}

TEST_F(edit_context, changes_five_lines_apart_share_one_hunk)
{
  source("e.c", ten_lines);
  replace(at(2, 1), at(2, 5), "L2");
  replace(at(8, 1), at(8, 5), "L8");
  EXPECT_EQ(diff(), "@@ -1,10 +1,10 @@\n line1\n-line2\n+L2\n line3\n line4\n line5\n"
                    " line6\n line7\n-line8\n+L8\n line9\n line10\n");
}

TEST_F(edit_context, changes_six_lines_apart_make_two_hunks)
{
  source("f.c", ten_lines);
  replace(at(2, 1), at(2, 5), "L2");
  replace(at(9, 1), at(9, 5), "L9");
  // Here the contexts end at 5 and begin at 6. They touch without sharing a line, which is not
  // enough to merge.
  EXPECT_EQ(diff(), "@@ -1,5 +1,5 @@\n line1\n-line2\n+L2\n line3\n line4\n line5\n"
                    "@@ -6,5 +6,5 @@\n line6\n line7\n line8\n-line9\n+L9\n line10\n");
}

TEST_F(edit_context, line_counts_carry_into_later_hunks)
{
  source("g.c", ten_lines);
  insert_before(at(1, 1), "first\n");
  replace(at(9, 1), at(9, 5), "L9");
  EXPECT_EQ(diff(), "@@ -1,3 +1,4 @@\n+first\n line1\n line2\n line3\n"
                    "@@ -6,5 +7,5 @@\n line6\n line7\n line8\n-line9\n+L9\n line10\n");
}

TEST_F(edit_context, files_are_shown_by_name)
{
  const char *second = source("z.c", "zz\n");
  const char *first = source("a.c", "aa\n");
  // at() refers to the file entered last. The edits are recorded z first, so the expected order
  // shows that recording order does not decide it.
  enter(second);
  replace(at(1, 1), at(1, 1), "Z");
  enter(first);
  replace(at(1, 1), at(1, 1), "A");
  std::string a = first, z = second;
  EXPECT_EQ(diff(true), "--- " + a + "\n+++ " + a + "\n@@ -1,1 +1,1 @@\n-aa\n+Aa\n"
                        "--- " + z + "\n+++ " + z + "\n@@ -1,1 +1,1 @@\n-zz\n+Zz\n");
}

TEST_F(edit_context, a_file_without_final_newline_keeps_it_missing)
{
  const char *file = source("h.c", "x\ny");
  replace(at(2, 1), at(2, 1), "z");
  EXPECT_EQ(content(file), "x\nz");
}

TEST_F(edit_context, a_fixit_over_two_lines_invalidates_everything)
{
  const char *file = source("i.c", "ab\ncd\n");
  replace(at(1, 1), at(1, 1), "X");
  replace(at(1, 2), at(2, 1), "Y");
  EXPECT_FALSE(applier_is_valid(applier));
  EXPECT_EQ(diff(), "<none>");
  EXPECT_EQ(content(file), "<none>");
  text_printer printer(0);
  print_fixit_diff(applier, &printer, true);
  EXPECT_STREQ(pp_current_text(&printer), "");
}

TEST_F(edit_context, a_column_past_the_line_is_refused)
{
  source("j.c", "ab\n");
  insert_before(at(1, 9), "X");
  EXPECT_FALSE(applier_is_valid(applier));
}

TEST_F(edit_context, an_unreadable_file_is_refused)
{
  enter("/nonexistent/zav-formats/none.c");
  insert_before(at(1, 1), "X");
  EXPECT_FALSE(applier_is_valid(applier));
}

TEST_F(edit_context, appending_at_the_end_of_a_line)
{
  const char *file = source("k.c", "ab\n");
  // Column 3 is one past the "b", the last place on the line that still accepts an insertion.
  insert_before(at(1, 3), ";");
  EXPECT_EQ(content(file), "ab;\n");
}

TEST_F(edit_context, many_lines_in_random_order_stay_ordered)
{
  std::string text;
  for (int i = 1; i <= 200; i++)
    text += "l" + std::to_string(i) + "\n";
  const char *file = source("m.c", text);
  location_t starts[201];
  for (int i = 1; i <= 200; i++)
    starts[i] = at(i, 1);
  // 37 and 200 have no common factor, so the index visits each line exactly once: 1, 38, 75 and so
  // on, wrapping to 23 at i = 6.
  for (int i = 0; i < 200; i++)
    insert_before(starts[(i * 37) % 200 + 1], "+");
  std::string expected;
  for (int i = 1; i <= 200; i++)
    expected += "+l" + std::to_string(i) + "\n";
  EXPECT_EQ(content(file), expected);
}

}  // namespace
