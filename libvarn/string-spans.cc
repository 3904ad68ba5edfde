// The source spans of a string's characters, for diagnostics that point
// inside strings.
#include "libvarn/literals.h"

#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstdlib>

// Collects one source span per character of a string literal in a growable list.
// compute_string_char_spans drives the work by running the string interpreter with a cursor per
// token; a cursor hands out one location at a time and append_string_locations stores them. A list
// must be initialised before use and released with free_char_range_list.
void init_char_range_list(char_range_list *list)
{
  list->capacity = 8;
  list->count = 0;
  list->ranges = (location_span *) checked_malloc(list->capacity * sizeof(location_span));
}

// The zero capacity left behind makes a later append start again at 8.
void free_char_range_list(char_range_list *list)
{
  free(list->ranges);
  list->ranges = nullptr;
  list->count = list->capacity = 0;
}

void append_char_range(char_range_list *list, location_span span)
{
  if (list->count == list->capacity) {
    list->capacity = list->capacity ? list->capacity * 2 : 8;
    list->ranges = (location_span *) checked_realloc(list->ranges,
                                                     list->capacity * sizeof(location_span));
  }
  list->ranges[list->count++] = span;
}

void init_string_location_cursor(string_location_cursor *cursor, location_t location,
                                 linemap_table *line_table)
{
  const file_line_map *map = find_file_line_map(line_table, location);
  cursor->current = location;
  // One column is 1 << span_bits locations wide: with 5 bits, neighbouring characters lie 32
  // apart.
  cursor->step = map ? 1u << map->span_bits : 1;
}

location_span next_string_location(string_location_cursor *cursor)
{
  location_span span = {cursor->current, cursor->current};
  // Past the last location with columns every character shares one.
  if (cursor->current <= LINE_MAP_MAX_LOCATION_WITH_COLS)
    cursor->current += cursor->step;
  return span;
}

void append_string_locations(char_range_list *list, unsigned count,
                             string_location_cursor *cursor)
{
  for (unsigned i = 0; i < count; i++)
    append_char_range(list, next_string_location(cursor));
}

bool ignore_diagnostic(preprocessor_instance *, int, int, annotated_location *, const char *,
                       va_list *)
{
  return true;
}

// Returns null on success and otherwise a constant message, which must not be freed.
const char *compute_string_char_spans(preprocessor_instance *reader,
                                      const preprocessor_token *tokens,
                                      string_location_cursor *cursors, size_t count,
                                      char_range_list *out, int kind)
{
  // Converted text could differ in length from the source, so columns would no longer match
  // characters.
  if (select_token_converter(reader, kind).convert != convert_by_copying)
    return "execution character set != source character set";
  auto saved = reader->callbacks.on_diagnostic;
  // The string is interpreted only for its locations, so messages are swallowed. The handler must
  // be put back whether or not interpretation succeeds.
  reader->callbacks.on_diagnostic = ignore_diagnostic;
  bool ok = cpp_interpret_string_1(reader, tokens, count, nullptr, kind, cursors, out);
  reader->callbacks.on_diagnostic = saved;
  return ok ? nullptr : "cpp_interpret_string_1 failed";
}
