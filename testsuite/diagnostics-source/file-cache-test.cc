// The source file cache: line endings, the slot choice, line records and
// limits, and location expansion over a line table.
#include "testsuite/diagnostics-source/source-fixture.h"

#include <cstring>

namespace {

using file_cache = source_fixture;

TEST_F(file_cache, reserved_locations_expand_without_a_file)
{
  expanded_location none = expand_location(0);
  EXPECT_EQ(none.file, nullptr);
  expanded_location builtin = expand_location(1);
  ASSERT_NE(builtin.file, nullptr);
  EXPECT_STREQ(builtin.file, "<built-in>");
  // Location 1 has a file name but no line or column, so a non-null file doesn't prove a real
  // position.
  EXPECT_EQ(builtin.line, 0);
  EXPECT_EQ(builtin.column, 0);
  EXPECT_TRUE(is_builtin_location(1));
  EXPECT_FALSE(is_builtin_location(0));
  EXPECT_EQ(copy_source_range_text(0, 1), nullptr);
}

TEST_F(file_cache, line_endings)
{
  struct {
    const char *text;
    // A line feed ends a line and leaves a preceding carriage return in its text, while a lone
    // carriage return ends a line by itself. So "a\nlast\r" counts as ending in a newline.
    std::vector<std::string> lines;
    bool lacks_newline;
  } cases[] = {
    {"a\nbb\n", {"a", "bb"}, false},
    {"a\r\nbb\r\n", {"a\r", "bb\r"}, false},
    {"a\rbb\rc", {"a", "bb", "c"}, true},
    {"a\nlast\r", {"a", "last"}, false},
    {"one", {"one"}, true},
    {"\n\nx\n", {"", "", "x"}, false},
  };
  int i = 0;
  for (const auto &c : cases) {
    // A new name for each case keeps one case's cached text from answering for the next.
    std::string name = "e" + std::to_string(i++);
    const char *path = write_file(name.c_str(), c.text);
    for (size_t n = 0; n < c.lines.size(); n++)
      EXPECT_EQ(line(path, n + 1), c.lines[n]) << c.text << " line " << n + 1;
    // One past the last line must give nothing: a final line ending doesn't start another, empty
    // line.
    EXPECT_EQ(line(path, c.lines.size() + 1), "<none>") << c.text;
    EXPECT_EQ(lacks_trailing_newline(path), c.lacks_newline) << c.text;
    const char *whole;
    int length;
    // Must hold before going on, since the pointer and length have no value until the call sets
    // them.
    ASSERT_TRUE(whole_source_file(path, &whole, &length));
    EXPECT_EQ(std::string(whole, length), c.text);
  }
}

TEST_F(file_cache, unreadable_files_and_bad_queries_give_no_line)
{
  EXPECT_EQ(line((dir + "/missing").c_str(), 1), "<none>");
  EXPECT_EQ(line(nullptr, 1), "<none>");
  const char *path = write_file("f", "x\n");
  EXPECT_EQ(line(path, 0), "<none>");
  EXPECT_FALSE(lacks_trailing_newline((dir + "/missing").c_str()));
}

TEST_F(file_cache, a_line_longer_than_the_first_buffer)
{
  std::string big(10000, 'q');
  const char *path = write_file("big", "short\n" + big + "\nend");
  EXPECT_EQ(line(path, 2), big);
  EXPECT_EQ(line(path, 3), "end");
  EXPECT_EQ(line(path, 1), "short");
}

TEST_F(file_cache, byte_order_mark_is_skipped_only_when_asked)
{
  const char *path = write_file("bom", "\xEF\xBB\xBFint x;\nsecond\n");
  EXPECT_EQ(line(path, 1), "\xEF\xBB\xBFint x;");
  // The cached slot holds text read with the mark in place, so the file must be dropped and read
  // again for the new setting to show.
  diagnostics_file_cache_forcibly_evict_file(path);
  init_source_input_context(e, nullptr, true);
  EXPECT_EQ(line(path, 1), "int x;");
  EXPECT_EQ(line(path, 2), "second");
  const char *whole;
  int length;
  ASSERT_TRUE(whole_source_file(path, &whole, &length));
  EXPECT_EQ(std::string(whole, length), "int x;\nsecond\n");
}

TEST_F(file_cache, files_in_another_charset_are_converted_whole)
{
  const char *path = write_file("latin1", "caf\xE9\nna\xEFve\n");
  init_source_input_context(e, [](const char *) -> const char * { return "ISO-8859-1"; }, false);
  // The second line is asked for first: each accented letter grows from one byte to two, so line
  // positions must be those of the converted text.
  EXPECT_EQ(line(path, 2), "na\xC3\xAFve");
  EXPECT_EQ(line(path, 1), "caf\xC3\xA9");
  EXPECT_FALSE(lacks_trailing_newline(path));
  init_source_input_context(e, nullptr, false);
  const char *other = write_file("other", "\xE9\n");
  // With no charset callback the bytes come back as they are, even though this one isn't valid
  // UTF-8.
  EXPECT_EQ(line(other, 1), "\xE9");
}

TEST_F(file_cache, the_least_used_slot_is_evicted_and_hits_count_twice)
{
  std::vector<const char *> paths;
  // One file more than there are slots, so the last has to push another out.
  for (int i = 0; i < 17; i++)
    paths.push_back(write_file(("f" + std::to_string(i)).c_str(), "line of " + std::to_string(i) + "\n"));
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(line(paths[i], 1), "line of " + std::to_string(i));
  source_file_cache *cache = e->file_cache;
  ASSERT_NE(cache, nullptr);
  // Each file was opened with one more than the highest count so far.
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(cache->slots[i].use_count, (unsigned) i + 1);
  unsigned before = cache->slots[3].use_count;
  EXPECT_EQ(line(paths[3], 1), "line of 3");
  // Slot 3 was opened with count 4, and one hit takes it to 6.
  EXPECT_EQ(cache->slots[3].use_count, before + 2);
  // Slot 0 holds the least used file; the 17th replaces it.
  EXPECT_EQ(line(paths[16], 1), "line of 16");
  EXPECT_STREQ(cache->slots[0].path, paths[16]);
  for (int i = 1; i < 16; i++)
    EXPECT_STREQ(cache->slots[i].path, paths[i]);
  // Slot 0 now has the newest file and the highest count, so slot 1, with the lowest count of 2,
  // is the next to give way.
  EXPECT_EQ(line(paths[0], 1), "line of 0");   // reopened elsewhere
}

TEST_F(file_cache, an_empty_slot_is_used_before_a_filled_one)
{
  const char *a = write_file("a", "a\n");
  const char *b = write_file("b", "b\n");
  line(a, 1);
  line(b, 1);
  forcibly_evict_file(e->file_cache, a);
  unsigned highest;
  // The file a was opened first and so sat in slot 0. That slot is chosen as the first empty one,
  // although b still has a low count in slot 1.
  EXPECT_EQ(choose_slot_to_evict(e->file_cache, &highest), &e->file_cache->slots[0]);
  EXPECT_EQ(e->file_cache->slots[0].path, nullptr);
  EXPECT_EQ(line(a, 1), "a");
}

TEST_F(file_cache, records_let_earlier_lines_be_read_without_starting_over)
{
  std::string text;
  for (int i = 1; i <= 8; i++)
    text += "line " + std::to_string(i) + "\n";
  const char *path = source("short.cc", text);
  at(8, 1);   // the line maps know 8 lines of this file
  EXPECT_EQ(line(path, 5), "line 5");
  source_file_slot *slot = lookup_file(e->file_cache, path);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->total_lines, 8u);
  EXPECT_EQ(slot->record_count, 5);
  EXPECT_EQ(line(path, 3), "line 3");
  EXPECT_EQ(slot->lines_read, 5u);   // answered from the record
  EXPECT_EQ(line(path, 8), "line 8");
  EXPECT_EQ(line(path, 1), "line 1");
}

TEST_F(file_cache, long_files_keep_at_most_a_hundred_spread_records)
{
  std::string text;
  const int count = 1000;
  for (int i = 1; i <= count; i++)
    text += "L" + std::to_string(i) + "\n";
  const char *path = source("long.cc", text);
  at(count, 1);
  EXPECT_EQ(line(path, count), "L1000");
  source_file_slot *slot = lookup_file(e->file_cache, path);
  ASSERT_NE(slot, nullptr);
  // A thousand lines share at most 100 records, about one for every ten lines, so a line between
  // two records has to be found by scanning.
  EXPECT_LE(slot->record_count, 100);
  EXPECT_GE(slot->record_count, 90);
  // The line numbers rise strictly, so no line is recorded twice.
  for (int i = 1; i < slot->record_count; i++)
    EXPECT_GT(slot->records[i].line, slot->records[i - 1].line);
  // The order jumps back and forth to reach the first, last, middle and in-between lines after the
  // whole file has been read.
  for (int n : {1, 999, 500, 17, 501, 2, 1000, 250})
    EXPECT_EQ(line(path, n), "L" + std::to_string(n));
  EXPECT_EQ(line(path, count + 1), "<none>");
}

TEST_F(file_cache, display_columns_count_tabs_and_wide_characters)
{
  // The second line starts with a character of three bytes that is two columns wide.
  const char *path = source("cols.cc", "\tx\n\xE4\xB8\xADy\n");
  at(1, 1);
  at(2, 1);
  column_width_rules rules = {8, 1, lookup_codepoint_width};
  expanded_location where = expanded_location();
  where.file = path;
  where.line = 1;
  where.column = 2;
  // The tab fills columns 1 to 8, so x, at byte 2, is at display column 9.
  EXPECT_EQ(display_column_of(rules, where), 9);
  where.line = 2;
  where.column = 4;
  // Byte 4 is the y after the wide character: two columns come before it, so it is at 3.
  EXPECT_EQ(display_column_of(rules, where), 3);
  where.column = 0;
  EXPECT_EQ(display_column_of(rules, where), 0);
  where.line = 40;   // beyond the file: the byte column
  where.column = 5;
  EXPECT_EQ(display_column_of(rules, where), 5);
}

TEST_F(file_cache, expansion_of_ranges_and_discriminators)
{
  const char *path = source("r.cc", "int value = other;\n");
  // Start, caret and finish all differ, so a mix-up of the parts would show in the columns.
  location_t start = at(1, 5), caret = at(1, 7), finish = at(1, 9);
  location_t whole = combine_caret_and_span(caret, start, finish);
  expanded_location c = expand_location_to_spelling_point(whole, part_caret);
  expanded_location s = expand_location_to_spelling_point(whole, part_start);
  expanded_location f = expand_location_to_spelling_point(whole, part_finish);
  EXPECT_STREQ(c.file, path);
  EXPECT_EQ(c.line, 1);
  EXPECT_EQ(c.column, 7);
  EXPECT_EQ(s.column, 5);
  EXPECT_EQ(f.column, 9);
  EXPECT_EQ(expand_location(whole).column, 7);
  location_span span = spelling_range_of(whole);
  EXPECT_EQ(span.start, start);
  EXPECT_EQ(span.finish, finish);

  // The reserved location 0 can't carry a discriminator and comes back unchanged.
  EXPECT_EQ(attach_discriminator(0, 3), 0u);
  location_t tagged = attach_discriminator(whole, 3);
  EXPECT_EQ(location_discriminator(tagged), 3u);
  EXPECT_TRUE(has_location_discriminator(tagged));
  EXPECT_FALSE(has_location_discriminator(whole));
  // Tagging keeps the range: the start is still column 5, not the caret's 7.
  EXPECT_EQ(expand_location_to_spelling_point(tagged, part_start).column, 5);
  // The location doesn't come from a macro, so there is nothing to step out of and it is returned
  // as it is.
  EXPECT_EQ(system_header_expansion_point(caret), caret);
}

TEST_F(file_cache, source_text_between_locations)
{
  const char *path = source("t.cc", "  call(first,\n\t   second,\n\n      third);\n");
  (void) path;
  location_t a = at(1, 3), b = at(1, 6);
  location_t c = at(4, 12);
  char *one = copy_source_range_text(a, b);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one, "call");
  free(one);
  char *three = copy_source_range_text(a, c);
  ASSERT_NE(three, nullptr);
  // Line breaks, indentation and the empty third line shrink to single spaces.
  EXPECT_STREQ(three, "call(first, second, third)");
  free(three);
  EXPECT_EQ(copy_source_range_text(b, a), nullptr);   // reversed
  location_t beyond = at(5, 1);
  EXPECT_EQ(copy_source_range_text(a, beyond), nullptr);
}

TEST_F(file_cache, string_concatenations_are_found_by_their_first_piece)
{
  source("s.cc", "\"a\" \"b\" \"c\"\n");
  location_t a = at(1, 1), b = at(1, 5), c = at(1, 9), other = at(1, 10);
  string_concat_db *db = create_string_concat_db();
  // The first piece is a range, yet the lookup below finds it by the plain location a. The last
  // one uses the range itself, so both forms lead to the same key.
  location_t pieces[] = {range(a, a, at(1, 3)), b, c};
  record_string_concatenation(db, 3, pieces);
  int count = 0;
  location_t *found = nullptr;
  ASSERT_TRUE(get_string_concatenation(db, a, &count, &found));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(found[1], b);
  // This location is inside the third piece and isn't the start of a recorded string.
  EXPECT_FALSE(get_string_concatenation(db, other, &count, &found));
  // A later record under the same key replaces the earlier one.
  location_t two[] = {a, c};
  record_string_concatenation(db, 2, two);
  ASSERT_TRUE(get_string_concatenation(db, pieces[0], &count, &found));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(found[1], c);
  // Reserved keys record nothing.
  location_t builtin[] = {1, 1};
  record_string_concatenation(db, 2, builtin);
  EXPECT_FALSE(get_string_concatenation(db, 1, &count, &found));
  // A single piece is no concatenation and counts as a programming error.
  EXPECT_DEATH(record_string_concatenation(db, 1, pieces), "");
  destroy_string_concat_db(db);
}

TEST_F(file_cache, memory_report_lists_the_line_table)
{
  source("m.cc", "x\n");
  at(1, 1);
  testing::internal::CaptureStderr();
  print_line_map_memory_report();
  std::string report = testing::internal::GetCapturedStderr();
  // Position 0 means that the report opens with this line.
  EXPECT_EQ(report.find("Number of expanded macros:                         0\n"), 0u);
  // No macros were expanded, so there is nothing to average and that line is left out.
  EXPECT_EQ(report.find("Average number"), std::string::npos);
  EXPECT_NE(report.find("Number of ordinary maps used:            1 \n"), std::string::npos);
  EXPECT_NE(report.find("unoptimized_ranges:"), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 3), " \n\n");
}

TEST_F(file_cache, location_dump_shows_maps_and_source_lines)
{
  const char *path = source("dump.cc", "ab\ncd\n");
  location_t first = at(1, 1);
  at(2, 2);
  std::string name = dir + "/dump.txt";
  FILE *out = fopen(name.c_str(), "w+");
  ASSERT_NE(out, nullptr);
  dump_location_info(out);
  // The same stream is written and then read, and C requires a repositioning between the two; it
  // also takes reading back to the start.
  rewind(out);
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, out))
    text.append(buffer, n);
  fclose(out);
  EXPECT_EQ(text.find("RESERVED LOCATIONS\n  location_t interval: 0 <= loc < 2\n"), 0u);
  EXPECT_NE(text.find("ORDINARY MAP: 0\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("  file: ") + path + "\n"), std::string::npos);
  EXPECT_NE(text.find("  reason: 0 (LC_ENTER)\n"), std::string::npos);
  char header[512];
  // The dump labels a line with the location just before its first column, hence one less than the
  // location of column 1.
  snprintf(header, sizeof header, "%s:  1|loc:%5i|ab\n", path, first - 1);
  EXPECT_NE(text.find(header), std::string::npos) << text;
  EXPECT_NE(text.find("|cd\n"), std::string::npos);
  EXPECT_NE(text.find("AD-HOC LOCATIONS\n"), std::string::npos);
}

}  // namespace
