// Location encoding, allocation, resolution and expansion.
#include "table-fixture.h"

#include "libvarn/line-map.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Drives a linemap_table through the calls a lexer makes and checks that the integers handed out
// decode back to a file, line, column, macro token or span. Fixtures inherit one table from
// line_table_test; a test normally adds a file map, allocates a line, then takes a column on it.
// Ordinary locations count up from 2, while macro maps take theirs downwards from 0x7FFFFFFF.
// Spans and data are attached afterwards, in a location's low bits or in an ad hoc entry. Some
// tests write table fields directly to reach states near the limits.
TEST(line_map_without_table, reserved_and_table_free_locations_answer_plainly)
{
  // 0 and 1 are reserved; 25 would be an ordinary location, but without a table it has no map to
  // be found in.
  for (location_t location : {0u, 1u, 25u}) {
    SCOPED_TRACE(location);
    // The pointer starts as a non-null dummy, so the null check after the resolve call proves that
    // the out parameter was written and not just left alone.
    const file_line_map *map = reinterpret_cast<const file_line_map *>(8);
    EXPECT_EQ(find_file_line_map(nullptr, location), nullptr);
    EXPECT_EQ(find_line_map(nullptr, location), nullptr);
    EXPECT_FALSE(check_spelled_in_system_header(nullptr, location));
    EXPECT_FALSE(is_macro_expansion_location(nullptr, location));
    EXPECT_EQ(linemap_resolve_location(nullptr, location, resolve_spelling_point, &map),
              location);
    EXPECT_EQ(map, nullptr);
    expanded_location where = linemap_expand_location(nullptr, nullptr, location);
    EXPECT_EQ(where.file, nullptr);
    EXPECT_EQ(where.line, 0);
    EXPECT_EQ(strip_location_span(nullptr, location), location);
    location_span span = get_location_span(nullptr, location);
    EXPECT_EQ(span.start, location);
    EXPECT_EQ(span.finish, location);
    EXPECT_EQ(locate_expansion_line(nullptr, location), 0u);
    EXPECT_EQ(locate_expansion_file(nullptr, location), nullptr);
  }
  // The sign reads as second minus first: a positive result means the first location comes before
  // the second, as 10 comes before 20.
  EXPECT_GT(linemap_compare_locations(nullptr, 10, 20), 0);
  EXPECT_LT(linemap_compare_locations(nullptr, 35, 15), 0);
  EXPECT_EQ(linemap_compare_locations(nullptr, 1, 1), 0);
}

class line_map : public line_table_test {};

TEST_F(line_map, reserved_locations_with_a_table_have_no_map)
{
  // A map exists here, but it starts at 2, so 0 and 1 lie below it and must still resolve to
  // themselves with no map.
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  for (location_t location : {0u, 1u}) {
    const file_line_map *map = nullptr;
    EXPECT_EQ(linemap_resolve_location(&table, location, resolve_expansion_point, &map),
              location);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(find_file_line_map(&table, location), nullptr);
    EXPECT_FALSE(check_spelled_in_system_header(&table, location));
    EXPECT_EQ(linemap_expand_location(&table, nullptr, location).file, nullptr);
  }
}

TEST_F(line_map, lines_and_columns_decode_to_what_was_handed_out)
{
  const file_line_map *map = add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  // The first map starts right above the reserved values 0 and 1, and a file that nothing includes
  // has 0 as its including location.
  EXPECT_EQ(map->start_location, 2u);
  EXPECT_EQ(map->included_from, 0u);
  struct {
    unsigned line, column;
  } cases[] = {{1, 1}, {1, 5}, {2, 1}, {2, 100}, {5, 3}, {12, 7}, {13, 127}};
  for (auto c : cases) {
    location_t location = at(c.line, c.column);
    expanded_location where = expand(location);
    EXPECT_STREQ(where.file, "a.c");
    EXPECT_EQ(where.line, (int) c.line);
    EXPECT_EQ(where.column, (int) c.column);
    EXPECT_FALSE(where.in_system_header);
  }
  EXPECT_EQ(table.file_maps.used, 1u);
}

TEST_F(line_map, column_bits_follow_the_hint)
{
  struct {
    unsigned hint, column_bits;
  } cases[] = {{0, 7}, {100, 7}, {127, 7}, {128, 8}, {200, 8}, {1000, 10}};
  unsigned line = 1;
  for (auto c : cases) {
    SCOPED_TRACE(c.hint);
    add_file_line_map(&table, LC_ENTER, 0, "a.c", line);
    allocate_line_location(&table, line, c.hint ? c.hint : 1);
    // The map is read from the table after the allocation, because allocating a line can append a
    // map and the one added above need not be the last.
    const file_line_map *map = &table.file_maps.maps[table.file_maps.used - 1];
    // The field counts column and span bits together, so the span bits are taken off to leave the
    // column width.
    EXPECT_EQ(map->column_and_span_bits - map->span_bits, (int) c.column_bits);
    line += 3;
  }
}

TEST_F(line_map, small_line_jumps_stay_in_the_map)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  allocate_line_location(&table, 1, 100);
  allocate_line_location(&table, 12, 100); // 11 lines x 7 bits = 77
  EXPECT_EQ(table.file_maps.used, 1u);
  location_t far = at(212, 3, 100); // 200 lines x 7 bits = 1400
  EXPECT_EQ(table.file_maps.used, 2u);
  // The map opened for the jump continues the same file, so its reason is a rename and not an
  // enter.
  EXPECT_EQ(table.file_maps.maps[1].reason, LC_RENAME);
  EXPECT_EQ(expand(far).line, 212);
  EXPECT_EQ(expand(far).column, 3);
  location_t back = at(5, 2, 100);
  EXPECT_EQ(expand(back).line, 5);
  EXPECT_EQ(table.file_maps.used, 3u);
}

TEST_F(line_map, columns_are_dropped_high_up_and_lines_overflow_to_zero)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  at(1, 1);
  // Raising the counter by hand reaches the range without columns at once, instead of allocating
  // lines until it is used up.
  table.highest_location = LINE_MAP_MAX_LOCATION_WITH_COLS + 1;
  location_t line = allocate_line_location(&table, 2, 10);
  const file_line_map *map = &table.file_maps.maps[table.file_maps.used - 1];
  EXPECT_EQ(map->column_and_span_bits, 0);
  EXPECT_GT(line, LINE_MAP_MAX_LOCATION_WITH_COLS);
  // With no column bits there is nowhere to store column 9, so the line's own location comes back
  // and later decodes to column 0.
  EXPECT_EQ(make_column_location(&table, 9), line);
  EXPECT_EQ(expand(line).line, 2);
  EXPECT_EQ(expand(line).column, 0);

  table.highest_location = table.highest_line = max_ordinary_location - 2;
  allocate_line_location(&table, 3, 10);
  EXPECT_EQ(allocate_line_location(&table, 5, 10), 0u);
  EXPECT_EQ(table.highest_location, max_ordinary_location - 1);
  // The table stays full.
  EXPECT_EQ(allocate_line_location(&table, 6, 10), 0u);
  EXPECT_EQ(allocate_line_location(&table, 7, 0), 0u);
}

TEST_F(line_map, a_wide_column_goes_without_column)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  location_t line = allocate_line_location(&table, 1, 10);
  // The hint of 10 gives 7 column bits, enough for 127. Column 300 is beyond that too but gets
  // room on demand, while 5000 is given up and answers with the line's location.
  EXPECT_EQ(make_column_location(&table, 5000), line);
  location_t wide = make_column_location(&table, 300);
  EXPECT_EQ(expand(wide).column, 300);
}

TEST_F(line_map, includes_record_the_including_line)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  at(1, 1);
  at(2, 1);
  location_t directive = at(3, 1);
  const file_line_map *header = add_file_line_map(&table, LC_ENTER, 1, "b.h", 1);
  EXPECT_EQ(table.depth, 2u);
  location_t inside = at(1, 4);
  EXPECT_TRUE(check_spelled_in_system_header(&table, inside));
  EXPECT_FALSE(check_spelled_in_system_header(&table, directive));
  const file_line_map *includer = find_includer_map(&table, header);
  ASSERT_NE(includer, nullptr);
  // The including location belongs to the includer's map, so that map, and not the header's own,
  // must be passed to expand it.
  expanded_location from = linemap_expand_location(&table, includer, header->included_from);
  EXPECT_STREQ(from.file, "a.c");
  EXPECT_EQ(from.line, 3);

  testing::internal::CaptureStderr();
  // Both files are still open at this point, but only the header is reported; the main file is
  // expected to be open.
  report_unclosed_files(&table);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "line-map: file \"b.h\" entered but not left\n");

  // Leaving passes no name and no line: both are taken from the includer, found through the
  // header's including location.
  const file_line_map *back = add_file_line_map(&table, LC_LEAVE, 0, nullptr, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->file_name, "a.c");
  // The line holding the next map's start: the directive's own line,
  // which the lexer then leaves.
  EXPECT_EQ(back->first_line, 3u);
  EXPECT_EQ(back->included_from, 0u);
  EXPECT_EQ(table.depth, 1u);
  EXPECT_EQ(expand(at(4, 2)).line, 4);
  EXPECT_STREQ(expand(at(4, 2)).file, "a.c");
  // Locations in a header count as following the directive that included it, so the directive
  // compares as the earlier one.
  EXPECT_LT(linemap_compare_locations(&table, inside, directive), 0);
  EXPECT_GT(linemap_compare_locations(&table, directive, inside), 0);

  // Leaving the main file gives no map.
  EXPECT_EQ(add_file_line_map(&table, LC_LEAVE, 0, nullptr, 0), nullptr);
  EXPECT_EQ(table.depth, 0u);

  location_t last = 0;
  EXPECT_TRUE(find_last_location_of_file(&table, "b.h", &last));
  // The last location of b.h is the one just below the start of the map that follows it.
  EXPECT_EQ(last, back->start_location - 1);
  EXPECT_FALSE(find_last_location_of_file(&table, "c.h", &last));
}

TEST_F(line_map, empty_names_are_standard_input_unless_verbatim)
{
  EXPECT_STREQ(add_file_line_map(&table, LC_ENTER, 0, "", 1)->file_name, "<stdin>");
  at(1, 1);
  // The verbatim reason only keeps the empty name from being replaced. It is stored as a plain
  // rename, so later readers of the map see a single kind.
  const file_line_map *verbatim = add_file_line_map(&table, LC_RENAME_VERBATIM, 0, "", 7);
  EXPECT_STREQ(verbatim->file_name, "");
  EXPECT_EQ(verbatim->reason, LC_RENAME);
}

TEST_F(line_map, trace_includes_prints_the_nesting)
{
  table.trace_includes = true;
  // Capturing starts before the first map is added, because the trace is written as files are
  // entered. There is one dot for each file already open: none for a.c, two for c.h.
  testing::internal::CaptureStderr();
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  at(1, 1);
  add_file_line_map(&table, LC_ENTER, 0, "b.h", 1);
  at(1, 1);
  add_file_line_map(&table, LC_ENTER, 0, "c.h", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " a.c\n. b.h\n.. c.h\n");
}

class macro_maps : public line_table_test {
protected:
  location_t use, first_token, second_token;
  // Its address is passed as the identifier node below, which works as long as reading the macro's
  // name looks no further than a leading pointer to the spelling. It must live as long as the map.
  const char *name = "MAX";
  macro_expansion_map *map = nullptr;

  void SetUp() override
  {
    line_table_test::SetUp();
    add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
    // Lines are asked for in rising order, so everything stays in file map 0, which the resolve
    // and system header tests index directly.
    first_token = at(1, 10);
    second_token = at(1, 12);
    use = at(5, 3);
    map = add_macro_expansion_map(&table, (const identifier_node *) &name, use, 5);
  }
};

TEST_F(macro_maps, macro_maps_are_handed_out_downwards)
{
  // Five tokens end at 0x7FFFFFFF, so the map starts at 0x7FFFFFFB. The next map's three tokens
  // lie directly below it, from 0x7FFFFFF8.
  EXPECT_EQ(map->start_location, 0x7FFFFFFBu);
  EXPECT_STREQ(fetch_expanded_macro_name(map), "MAX");
  macro_expansion_map *next = add_macro_expansion_map(&table, nullptr, use, 3);
  EXPECT_EQ(next->start_location, 0x7FFFFFF8u);
  // This many tokens would push the start down to 0x6FFFFFF8, which is too low, so no map is made
  // and the caller gets null.
  EXPECT_EQ(add_macro_expansion_map(&table, nullptr, use, 0x10000000), nullptr);
}

TEST_F(macro_maps, tokens_resolve_to_expansion_spelling_and_definition)
{
  // The third argument is where the token was spelled and the fourth its place in the macro
  // definition. They differ here, as for a token that came in through an argument. Index 1 gives
  // the map's start plus 1.
  location_t token = set_macro_token_locations(map, 1, second_token, first_token);
  EXPECT_EQ(token, 0x7FFFFFFCu);
  EXPECT_TRUE(is_macro_expansion_location(&table, token));
  EXPECT_TRUE(is_macro_expansion_map(find_line_map(&table, token)));
  EXPECT_TRUE(check_macro_maps_present(&table));
  struct {
    resolve_mode mode;
    location_t expected;
  } cases[] = {{resolve_expansion_point, use},
               {resolve_spelling_point, second_token},
               {resolve_definition_point, first_token}};
  for (auto c : cases) {
    const file_line_map *file_map = nullptr;
    EXPECT_EQ(linemap_resolve_location(&table, token, c.mode, &file_map), c.expected);
    // Whichever way the token is resolved, it ends in a file, so the map handed back is the file
    // map and not the macro map.
    EXPECT_EQ(file_map, &table.file_maps.maps[0]);
  }
  EXPECT_EQ(locate_expansion_line(&table, token), 5u);
  EXPECT_STREQ(locate_expansion_file(&table, token), "a.c");
  EXPECT_FALSE(check_spelled_in_macro_definition(&table, token));
  // When both places are the same, the token was written in the definition itself, and the check
  // turns true.
  location_t own = set_macro_token_locations(map, 2, first_token, first_token);
  EXPECT_TRUE(check_spelled_in_macro_definition(&table, own));
}

TEST_F(macro_maps, tokens_of_one_expansion_compare_by_position)
{
  // Token 0 is spelled later in the file than token 3, so the comparison can only come out right
  // if it goes by position in the expansion and not by spelling.
  location_t a = set_macro_token_locations(map, 0, second_token, second_token);
  location_t b = set_macro_token_locations(map, 3, first_token, first_token);
  EXPECT_GT(linemap_compare_locations(&table, a, b), 0);
  EXPECT_LT(linemap_compare_locations(&table, b, a), 0);
  EXPECT_EQ(linemap_compare_locations(&table, a, a), 0);
  location_t later = at(6, 1);
  EXPECT_GT(linemap_compare_locations(&table, a, later), 0);
}

TEST_F(macro_maps, nested_expansions_compare_in_their_common_map)
{
  location_t outer_2 = set_macro_token_locations(map, 2, first_token, first_token);
  location_t outer_3 = set_macro_token_locations(map, 3, second_token, second_token);
  // The inner macro is expanded at token 2 of the outer one. Its tokens must therefore be stepped
  // up to outer_2 before they can be compared with outer_3.
  macro_expansion_map *inner = add_macro_expansion_map(&table, nullptr, outer_2, 2);
  location_t inner_0 = set_macro_token_locations(inner, 0, second_token, second_token);
  EXPECT_GT(linemap_compare_locations(&table, inner_0, outer_3), 0);
  EXPECT_LT(linemap_compare_locations(&table, outer_3, inner_0), 0);
  location_t a = 0, b = 0;
  // Besides the shared map, the call returns both locations as seen in that map: inner_0 turns
  // into outer_2, while outer_3 is already there.
  EXPECT_EQ(find_common_map_of_pair(&table, inner_0, outer_3, &a, &b), map);
  EXPECT_EQ(a, outer_2);
  EXPECT_EQ(b, outer_3);
  EXPECT_EQ(linemap_resolve_location(&table, inner_0, resolve_expansion_point, nullptr), use);
  location_t file_token = at(6, 1);
  // A file token lies in no macro map, so the pair has no common one and the result is null.
  EXPECT_EQ(find_common_map_of_pair(&table, inner_0, file_token, &a, &b), nullptr);
}

TEST_F(macro_maps, built_in_tokens_ask_the_expansion_point_about_system_headers)
{
  // A built-in location has no file map to ask, so the answer comes from the map of the expansion
  // point. Flipping that map's flag therefore flips the answer.
  location_t token = set_macro_token_locations(map, 0, builtins_location, builtins_location);
  EXPECT_FALSE(check_spelled_in_system_header(&table, token));
  table.file_maps.maps[0].in_system_header = 1;
  EXPECT_TRUE(check_spelled_in_system_header(&table, token));
  const void *where = nullptr;
  // Unwinding leaves the expansion and stops at the point of use, and the map it reports is a file
  // map.
  EXPECT_EQ(unwind_to_user_location(&table, token, &where), use);
  EXPECT_FALSE(is_macro_expansion_map(where));
}

TEST_F(macro_maps, offsets_leave_macro_locations_alone)
{
  // In a macro map the next number is the next token and not the next column, so adding an offset
  // would name something else.
  location_t token = set_macro_token_locations(map, 0, first_token, first_token);
  EXPECT_EQ(offset_location_by_columns(&table, token, 1), token);
}

TEST_F(line_map, offsets_move_along_the_line_within_what_was_handed_out)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  location_t five = at(1, 5);
  // Taking column 9 raises the highest location handed out, which is what makes column 6 a valid
  // target for the move below.
  at(1, 9);
  location_t six = offset_location_by_columns(&table, five, 1);
  EXPECT_EQ(expand(six).column, 6);
  EXPECT_EQ(offset_location_by_columns(&table, five, 0), five);
  EXPECT_EQ(offset_location_by_columns(&table, five, 200), five); // past the column bits
  location_t nine = at(1, 9);
  EXPECT_EQ(offset_location_by_columns(&table, nine, 1), nine); // never handed out
  EXPECT_EQ(offset_location_by_columns(&table, 1, 1), 1u);
}

class spans : public line_table_test {
protected:
  void SetUp() override
  {
    line_table_test::SetUp();
    // This must be set before lines are allocated, since it decides the layout of the locations.
    // Five low bits hold a span of up to 31 columns, and the column sits above them.
    table.default_span_bits = 5;
    add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  }
};

TEST_F(spans, short_spans_pack_into_the_location)
{
  location_t start = at(1, 4);
  location_t finish = at(1, 7);
  // Three columns apart means 3 x 32 = 96 in the location. Packing divides that out again and
  // stores the plain 3 in the low bits.
  EXPECT_EQ(finish - start, 3u << 5);
  location_t packed = attach_span_and_data(&table, start, {start, finish}, nullptr, 0);
  EXPECT_EQ(packed, start | 3);
  EXPECT_EQ(table.packed_span_count, 1u);
  location_span span = get_location_span(&table, packed);
  EXPECT_EQ(span.start, start);
  EXPECT_EQ(span.finish, finish);
  EXPECT_EQ(strip_location_span(&table, packed), start);
  EXPECT_FALSE(check_location_has_no_span(&table, packed));
  EXPECT_TRUE(check_location_has_no_span(&table, start));
  EXPECT_EQ(expand(packed).column, 4);
  // An empty span without data adds nothing to the location, so it comes back unchanged.
  EXPECT_EQ(attach_span_and_data(&table, start, {start, start}, nullptr, 0), start);
}

TEST_F(spans, long_spans_and_data_need_ad_hoc_entries)
{
  location_t start = at(1, 4);
  // 32 columns is one more than five bits can hold, so this span needs an entry of its own.
  location_t finish = at(1, 4 + 32);
  location_t adhoc = attach_span_and_data(&table, start, {start, finish}, nullptr, 0);
  EXPECT_TRUE(is_adhoc_location(adhoc));
  EXPECT_EQ(table.unpacked_span_count, 1u);
  // Asking again with equal contents finds the existing entry and returns the same location.
  EXPECT_EQ(attach_span_and_data(&table, start, {start, finish}, nullptr, 0), adhoc);
  EXPECT_EQ(fetch_adhoc_locus(&table, adhoc), start);
  EXPECT_EQ(get_location_span(&table, adhoc).finish, finish);
  EXPECT_EQ(strip_location_span(&table, adhoc), start);

  // Only the address is stored and compared; the value is not read.
  int data;
  // The span is empty and would fit, but data and a discriminator have no room in the location and
  // force an entry.
  location_t with_data = attach_span_and_data(&table, start, {start, start}, &data, 7);
  EXPECT_NE(with_data, adhoc);
  EXPECT_EQ(fetch_location_discriminator(&table, with_data), 7u);
  EXPECT_EQ(fetch_location_discriminator(&table, start), 0u);
  expanded_location where = expand(with_data);
  EXPECT_EQ(where.data, &data);
  EXPECT_EQ(where.line, 1);
  EXPECT_EQ(where.column, 4);
  EXPECT_EQ(attach_span_and_data(&table, 0, {0, 0}, nullptr, 0), 0u);
}

TEST_F(spans, ad_hoc_entries_survive_the_array_moving)
{
  location_t base = at(1, 1);
  std::vector<location_t> handed;
  // Discriminators start at 1, so even the first span, just two columns long, cannot be packed.
  // Each round makes a new entry, as the count of 600 confirms.
  for (unsigned i = 0; i < 600; i++)
    handed.push_back(
        attach_span_and_data(&table, base, {base, base + 64 * i + 64}, nullptr, i + 1));
  EXPECT_EQ(table.adhoc.used, 600u);
  // A second pass must find the old entries by content and add none, even if the array was moved
  // while it grew.
  for (unsigned i = 0; i < 600; i++) {
    EXPECT_EQ(attach_span_and_data(&table, base, {base, base + 64 * i + 64}, nullptr, i + 1),
              handed[i]);
    EXPECT_EQ(fetch_adhoc_discriminator(&table, handed[i]), i + 1);
  }
  EXPECT_EQ(table.adhoc.used, 600u);
  // Only the lookup index is given up here; the entries stay, and reindexing rebuilds it from
  // them. Entry 5 has its finish at base + 384 and discriminator 6.
  free_adhoc_table(&table);
  reindex_adhoc_entries(&table);
  EXPECT_EQ(attach_span_and_data(&table, base, {base, base + 64 * 5 + 64}, nullptr, 6), handed[5]);
}

TEST_F(line_map, map_arrays_grow_and_lookups_find_every_map)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  std::vector<location_t> starts;
  for (unsigned line = 1; line < 400; line++)
    starts.push_back(at(line * 300, 2, 100)); // each jump starts a new map
  EXPECT_GT(table.file_maps.used, 150u);
  EXPECT_GT(table.file_maps.allocated, 128u);
  EXPECT_GE(table.file_maps.allocated, table.file_maps.used);
  for (unsigned i = 0; i < starts.size(); i += 37) {
    // Resetting the cached map index makes the lookup search for the map instead of starting from
    // the previous hit.
    table.file_maps.cache = 0;
    EXPECT_EQ(expand(starts[i]).line, (int) ((i + 1) * 300));
  }
}

// Rounds up to a multiple of 1024: 3072 stays 3072, and 3073 becomes 4096.
size_t round_to_kib(size_t size) { return (size + 1023) / 1024 * 1024; }

TEST_F(line_map, map_arrays_double_from_at_least_128)
{
  // Twice one map would be 2, which is raised to 128. The call also counts the new maps as used,
  // so the next one starts from 1.
  grow_line_map_array(&table, false, 1);
  EXPECT_EQ(table.file_maps.allocated, 128u);
  // 1 + 127 fills the array exactly, so it does not grow until one more map is asked for.
  grow_line_map_array(&table, false, 127);
  EXPECT_EQ(table.file_maps.allocated, 128u);
  grow_line_map_array(&table, false, 1);
  EXPECT_EQ(table.file_maps.allocated, 258u); // twice the used + count
  grow_line_map_array(&table, true, 100);
  EXPECT_EQ(table.macro_maps.allocated, 200u);
  EXPECT_EQ(table.macro_maps.used, 100u);
  // New slots are zeroed, so a map that has not been filled in reads as having no tokens.
  EXPECT_EQ(table.macro_maps.maps[99].token_count, 0u);

  linemap_table rounded;
  init_linemap_table(&rounded, builtins_location);
  rounded.round_size = round_to_kib;
  grow_line_map_array(&rounded, false, 1); // 128 maps of 24 bytes: 3072
  // The capacity is worked out from the rounded byte size, so space gained by rounding would
  // become extra maps.
  EXPECT_EQ(rounded.file_maps.allocated, 3072 / sizeof(file_line_map));
  // TearDown releases just the fixture's table, so the arrays of this one are freed by hand.
  free(rounded.file_maps.maps);
  free_adhoc_table(&rounded);
}

TEST_F(line_map, dumps_describe_the_maps)
{
  add_file_line_map(&table, LC_ENTER, 0, "a.c", 1);
  at(1, 1);
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  print_linemap_table(stream, &table, 1, 0);
  // The stream must be closed before the text is read, since that is when the buffer and size are
  // brought up to date.
  fclose(stream);
  EXPECT_NE(strstr(text, "# of ordinary maps:  1\n"), nullptr);
  EXPECT_NE(strstr(text, "REASON: LC_ENTER - SYSP: no\nFile: a.c:1\nIncluded from: [-1] None\n"),
            nullptr);
  free(text);
}

} // namespace
