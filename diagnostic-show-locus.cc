// Quoting the source lines under a report: each line with an optional
// line-number margin, an annotation line with carets and "~" under the
// ranges, caption labels, and the fix-it hints shown in place.
#include "diagnostic.h"

#include "diagnostic-color.h"
#include "input.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Quotes the source lines a report points at, with carets, underlines, labels and edits around
// them. show_source_lines builds a source_layout, which keeps the ranges and edits that can be
// drawn, merges their lines into spans and picks a horizontal offset; the rows of the spans then
// go through print_quoted_line. The layout also carries the current colour and row prefix. Byte
// columns from locations are converted to display columns, in which the drawing works.
// add_nearby_range builds the same layout only to test whether a range would fit.
int get_line_bytes_without_trailing_whitespace(const char *line, int length)
{
  zav_assert(length >= 0);
  while (length > 0
         && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r'))
    length--;
  return length;
}

namespace {

// Column widths of escaped characters: "<U+XXXX>" forms and "<xx>" bytes.
int codepoint_escape_width(uint32_t c)
{
  if (c >= 0x20 && c < 0x7f)
    return 1;
  // At least four hex digits plus the four characters of "<U+>": 8 columns for U+00E9, 9 for
  // U+1F600 and 10 from U+100000 up.
  return c > 0xFFFFF ? 10 : c > 0xFFFF ? 9 : 8;
}

int byte_escape_width(uint32_t c)
{
  if (c >= 0x20 && c < 0x7f)
    return 1;
  // Four columns for each UTF-8 byte: U+00E9 prints as <c3><a9>, 8 columns.
  return 4 * (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
}

struct quoted_point {
  int line;
  int column;    // bytes
  int display;   // display columns
};

// One range as it is drawn, with inclusive ends. index is its position in the annotated location,
// not in the layout, so colour and caret character stay the same when earlier ranges are dropped.
struct quoted_range {
  quoted_point start, finish, caret;
  int kind;
  int index;
  range_caption *caption;

  // Columns matter only on the first and last line: with start 2:5 and finish 4:3, the points 2:9
  // and 3:1 are inside and 4:4 is not.
  bool contains(int line, int display) const
  {
    if (line < start.line || line > finish.line)
      return false;
    if (line == start.line && display < start.display)
      return false;
    if (line == finish.line && display > finish.display)
      return false;
    return true;
  }
};

struct line_span {
  int first, last;
};

struct shown_fixit {
  const fixit_edit *edit;
  expanded_location start, next;
};

// What the drawing functions share for one report. build_layout fills it in a fixed order: ranges
// need the width rules and the primary location, spans need ranges and edits, and the offset needs
// the margin width.
struct source_layout {
  diagnostic_engine *engine;
  text_printer *printer;
  column_width_rules rules;
  bool escape;
  int escape_format;
  location_t primary;
  expanded_location primary_expansion;
  int primary_display;
  bool color_source;
  bool show_labels;
  bool show_line_numbers;
  bool path_kind;
  int kind;
  int color_state;
  const char *prefix;
  std::vector<quoted_range> ranges;
  std::vector<shown_fixit> fixits;
  std::vector<line_span> spans;
  int line_number_width;
  // Display columns cut from the left of source and annotation rows; the first one shown is
  // x_offset + 1.
  int x_offset;
};

bool same_file(const char *a, const char *b)
{
  return a == b || (a && b && strcmp(a, b) == 0);
}

void put(source_layout &layout, const char *text, size_t length)
{
  if (length)
    pp_append_unwrapped(layout.printer, text, text + length);
}

void put(source_layout &layout, const char *text)
{
  put(layout, text, strlen(text));
}

void put_spaces(source_layout &layout, int n)
{
  for (int i = 0; i < n; i++)
    put(layout, " ", 1);
}

// The colouriser: -1 normal text, -2 insertion, -3 deletion, else a range.
void set_color_state(source_layout &layout, int state)
{
  zav_assert(state >= -3);
  // In path reports the ranges share the colour of the kind, so they collapse to state 0 before
  // the comparison.
  if (layout.path_kind && state >= 0)
    state = 0;
  if (state == layout.color_state)
    return;
  bool colors = layout.printer->show_color;
  if (layout.color_state != -1)
    put(layout, color_stop_sequence(colors));
  layout.color_state = state;
  const char *name = nullptr;
  if (state == -2)
    name = "fixit-insert";
  else if (state == -3)
    name = "fixit-delete";
  else if (state == 0)
    name = kind_color_key(layout.kind);
  else if (state > 0)
    name = state % 2 ? "range1" : "range2";
  if (name)
    put(layout, color_start_sequence(colors, name));
}

// Colour goes back to normal first, so it cannot run into the prefix or margin of the next row.
void newline(source_layout &layout)
{
  set_color_state(layout, -1);
  put(layout, "\n", 1);
}

// Starts a row that carries no line number. margin_char fills at most the last three margin
// columns: a width of 5 with '+' gives two spaces and "+++".
void begin_annotation_row(source_layout &layout, char margin_char = ' ')
{
  put(layout, layout.prefix);
  if (layout.show_line_numbers) {
    int i = 0;
    for (; i < layout.line_number_width - 3; i++)
      put(layout, " ", 1);
    for (; i < layout.line_number_width; i++)
      put(layout, &margin_char, 1);
    put(layout, " |");
  }
}

bool read_line(int line, const char *file, const char **text, int *length)
{
  return cached_source_line(file, line, text, length);
}

// The first display column of the character at byte COLUMN.
int first_display_column(const source_layout &layout, expanded_location where)
{
  if (where.column <= 0)
    return where.column;
  const char *text;
  int length;
  if (!read_line(where.line, where.file, &text, &length))
    return where.column;
  // The width before the character, plus one, gives the left edge of a character that is several
  // columns wide, such as a tab.
  return locate_display_column(text, length, where.column - 1, layout.rules) + 1;
}

// Gives the right edge instead, measuring through the byte at the column, so that the underline of
// a range covers a wide last character in full.
int last_display_column(const source_layout &layout, expanded_location where)
{
  if (where.column <= 0)
    return where.column;
  const char *text;
  int length;
  if (!read_line(where.line, where.file, &text, &length))
    return where.column;
  return locate_display_column(text, length, where.column, layout.rules);
}

int text_display_width(const source_layout &layout, const char *text, size_t length)
{
  cpp_display_width_computation walk(text, length, layout.rules);
  while (!walk.done())
    walk.consume_codepoint();
  return walk.display_columns_processed();
}

// Escapes written here must be as wide as the width functions chosen in build_layout say, or the
// rows below lose their alignment.
void print_character(source_layout &layout, const codepoint_span &span)
{
  size_t bytes = span.next_byte - span.first_byte;
  char escaped[16];
  if (!layout.escape) {
    if (span.valid && (span.codepoint == 0 || span.codepoint == '\r'))
      put(layout, " ", 1);
    else
      put(layout, span.first_byte, bytes);
    return;
  }
  if (span.valid && span.codepoint >= 0x20 && span.codepoint < 0x7f) {
    put(layout, span.first_byte, bytes);
    return;
  }
  // Undecodable bytes have no codepoint to name, so they take the byte form below in either escape
  // format.
  if (span.valid && layout.escape_format == 0) {
    snprintf(escaped, sizeof escaped, "<U+%04X>", span.codepoint);
    put(layout, escaped);
    return;
  }
  for (size_t i = 0; i < bytes; i++) {
    snprintf(escaped, sizeof escaped, "<%02x>", (unsigned char) span.first_byte[i]);
    put(layout, escaped);
  }
}

// Tokens of one macro expansion are compatible only when their spellings
// are; anything else needs the same ordinary map or at least its file.
bool compatible_locations(linemap_table *table, location_t a, location_t b)
{
  if (!table)
    return a == b;
  if (is_adhoc_location(a))
    a = fetch_adhoc_locus(table, a);
  if (is_adhoc_location(b))
    b = fetch_adhoc_locus(table, b);
  if (a < reserved_location_count || b < reserved_location_count)
    return a == b;
  const void *map_a = find_line_map(table, a);
  const void *map_b = find_line_map(table, b);
  if (map_a == map_b) {
    if (!map_a || !is_macro_expansion_map(map_a))
      return true;
    if (check_spelled_in_macro_definition(table, a) != check_spelled_in_macro_definition(table, b))
      return false;
    const macro_expansion_map *macro = static_cast<const macro_expansion_map *>(map_a);
    // Goes one step toward the spelling; the recursion unwinds nested expansions until it meets
    // ordinary maps or two different maps.
    return compatible_locations(table, fetch_token_spelling_location(table, macro, a),
                                fetch_token_spelling_location(table, macro, b));
  }
  if (!map_a || !map_b || is_macro_expansion_map(map_a) || is_macro_expansion_map(map_b))
    return false;
  return static_cast<const file_line_map *>(map_a)->file_name
         == static_cast<const file_line_map *>(map_b)->file_name;
}

bool line_is_shown(const source_layout &layout, int line)
{
  for (const line_span &span : layout.spans)
    if (line >= span.first && line <= span.last)
      return true;
  return false;
}

// Turns one range into a quoted_range and adds it if it can be drawn beside the primary location;
// on false the layout is unchanged. The primary range has to be offered first, because an empty
// range list is how it is recognised below.
bool maybe_add_location_range(source_layout &layout, const ranged_location *range, int index,
                              bool restrict_to_shown)
{
  linemap_table *table = current_linemap_table;
  location_span span = get_location_span(table, range->location);
  expanded_location start = locate_spelling_point(span.start, part_start);
  expanded_location finish = locate_spelling_point(span.finish, part_finish);
  expanded_location caret = locate_spelling_point(range->location, part_caret);
  const char *file = layout.primary_expansion.file;
  if (!same_file(start.file, file) || !same_file(finish.file, file))
    return false;
  bool with_caret = range->display_kind == range_with_caret;
  if (with_caret && !same_file(caret.file, file))
    return false;
  if (with_caret && !layout.ranges.empty()
      && !compatible_locations(table, range->location, layout.primary))
    return false;
  quoted_range shown;
  shown.start = {start.line, start.column, first_display_column(layout, start)};
  shown.finish = {finish.line, finish.column, last_display_column(layout, finish)};
  shown.caret = {caret.line, caret.column, first_display_column(layout, caret)};
  shown.kind = (int) range->display_kind;
  shown.index = index;
  shown.caption = range->caption;
  // Ends from an unrelated expansion, or in reverse line order, give no sensible underline. The
  // primary range then shrinks to its caret, so the report still points somewhere, and any other
  // range is dropped.
  if (start.line > finish.line || !compatible_locations(table, span.start, layout.primary)
      || !compatible_locations(table, span.finish, layout.primary)) {
    if (!layout.ranges.empty())
      return false;
    shown.start = shown.finish = shown.caret;
  }
  // Tested after the shrinking above, on the lines that would really be drawn.
  if (restrict_to_shown
      && (!line_is_shown(layout, shown.start.line) || !line_is_shown(layout, shown.finish.line)
          || (with_caret && !line_is_shown(layout, shown.caret.line))))
    return false;
  layout.ranges.push_back(shown);
  return true;
}

// Collects the lines to show into sorted spans that neither overlap nor touch. Nearby spans merge:
// with line numbers, 10-12 and 14-15 become 10-15, because 14 <= 12 + 2; without them 14 > 12 + 1
// keeps them apart.
void compute_line_spans(source_layout &layout)
{
  std::vector<line_span> spans;
  int primary_line = layout.primary_expansion.line;
  spans.push_back({primary_line, primary_line});
  for (const quoted_range &range : layout.ranges)
    spans.push_back({range.start.line, range.finish.line});
  for (const shown_fixit &fixit : layout.fixits) {
    int first = fixit.start.line;
    // A whole inserted line is shown above its start line, so the line before that is quoted too
    // for context.
    if (check_fixit_newline_terminated(fixit.edit) && first > 1)
      first--;
    spans.push_back({first, std::max(first, fixit.next.line)});
  }
  std::stable_sort(spans.begin(), spans.end(), [](const line_span &a, const line_span &b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  int gap = layout.show_line_numbers ? 2 : 1;
  layout.spans.push_back(spans[0]);
  for (size_t i = 1; i < spans.size(); i++) {
    line_span &current = layout.spans.back();
    if (spans[i].first <= current.last + gap)
      current.last = std::max(current.last, spans[i].last);
    else
      layout.spans.push_back(spans[i]);
  }
  for (size_t i = 0; i < layout.spans.size(); i++) {
    zav_assert(layout.spans[i].first <= layout.spans[i].last);
    if (i)
      zav_assert(layout.spans[i].first > layout.spans[i - 1].last + 1);
  }
}

// Picks how many columns to cut so that the caret of a long line fits in source_width_limit. With
// limit 80, no line numbers, caret 100 and line end 120, the margin of 1 makes them 101 and 121;
// the caret may stand at 80 - 10 = 70 at most, so the offset is 31.
void compute_x_offset(source_layout &layout)
{
  diagnostic_engine *engine = layout.engine;
  layout.x_offset = 0;
  int limit = engine->source_width_limit;
  if (limit <= 0 || limit == INT_MAX)
    return;
  const char *text;
  int length;
  if (!read_line(layout.primary_expansion.line, layout.primary_expansion.file, &text, &length))
    return;
  int eol = text_display_width(layout, text, get_line_bytes_without_trailing_whitespace(text, length));
  int caret = layout.primary_display;
  if (caret == 0 || caret > eol)
    return;
  // The number column plus " | ", or the single space that print_source_line writes.
  int left_margin = layout.show_line_numbers ? layout.line_number_width + 3 : 1;
  caret += left_margin;
  eol += left_margin;
  if (eol <= limit)
    return;
  // Up to 10 columns are kept to the right of the caret, fewer when the line ends sooner.
  int right_margin = std::min(10, eol - caret);
  if (right_margin + left_margin >= limit)
    return;
  if (caret > limit - right_margin) {
    layout.x_offset = caret - (limit - right_margin);
    // An offset that would leave fewer than two columns of text is given up.
    if (eol - left_margin - layout.x_offset < 2)
      layout.x_offset = 0;
  }
}

void build_layout(source_layout &layout, diagnostic_engine *engine, annotated_location *location,
                  int kind)
{
  layout.engine = engine;
  layout.printer = engine->printer;
  layout.escape = location->escape_on_output;
  layout.escape_format = engine->escape_format;
  layout.rules.tab_stop = engine->tab_stop > 0 ? engine->tab_stop : 8;
  layout.rules.undecodable_byte_width = 1;
  layout.rules.width_of = lookup_codepoint_width;
  if (layout.escape) {
    layout.rules.undecodable_byte_width = 4;
    zav_assert(layout.escape_format == 0 || layout.escape_format == 1);
    layout.rules.width_of = layout.escape_format == 0 ? codepoint_escape_width : byte_escape_width;
  }
  layout.primary = get_range_location(location, 0);
  layout.primary_expansion = expand_annotated_range(location, 0);
  layout.primary_display = first_display_column(layout, layout.primary_expansion);
  layout.color_source = engine->color_source_ranges;
  layout.show_labels = engine->show_labels;
  layout.show_line_numbers = engine->show_line_numbers;
  layout.path_kind = kind == kind_path;
  layout.kind = kind;
  layout.color_state = -1;
  layout.prefix = "";

  for (int i = 0; i < location->range_count; i++)
    maybe_add_location_range(layout, get_ranged_location(location, i), i, false);

  for (int i = 0; i < location->fixit_count; i++) {
    const fixit_edit *edit = get_fixit_edit(location, i);
    shown_fixit fixit = {edit, expand_location(edit->start), expand_location(edit->next)};
    if (same_file(fixit.start.file, layout.primary_expansion.file)
        && same_file(fixit.next.file, layout.primary_expansion.file))
      layout.fixits.push_back(fixit);
  }
  // print_trailing_fixits merges neighbours and moves from left to right, so it relies on this
  // order; edits at the same point keep the order they were given in.
  std::stable_sort(layout.fixits.begin(), layout.fixits.end(),
                   [](const shown_fixit &a, const shown_fixit &b) {
                     if (a.start.line != b.start.line)
                       return a.start.line < b.start.line;
                     return a.start.column < b.start.column;
                   });

  compute_line_spans(layout);

  int last_line = layout.spans.back().last;
  layout.line_number_width = last_line > 0 ? num_digits(last_line) : 0;
  if (layout.line_number_width < 1)
    layout.line_number_width = 1;
  // Several spans mean a row of dots between them when line numbers are on; the minimum of 3 makes
  // that row at least four dots.
  if (layout.spans.size() > 1 && layout.line_number_width < 3)
    layout.line_number_width = 3;
  if (layout.line_number_width < engine->min_margin_width - 1)
    layout.line_number_width = engine->min_margin_width - 1;

  compute_x_offset(layout);
}

// Prints column numbers as digits read downwards: column 120 shows 1, 2 and 0. The hundreds row
// appears only when the last column is over 99, and numbering starts after the columns cut off.
void print_ruler(source_layout &layout)
{
  int limit = layout.engine->source_width_limit;
  if (limit <= 0 || limit == INT_MAX)
    limit = 80;
  int last = layout.x_offset + limit;
  char digit;
  if (last > 99) {
    begin_annotation_row(layout);
    put(layout, " ");
    for (int column = layout.x_offset + 1; column <= last; column++) {
      digit = column % 10 == 0 ? (char) ('0' + column / 100 % 10) : ' ';
      put(layout, &digit, 1);
    }
    newline(layout);
  }
  begin_annotation_row(layout);
  put(layout, " ");
  for (int column = layout.x_offset + 1; column <= last; column++) {
    digit = column % 10 == 0 ? (char) ('0' + column / 10 % 10) : ' ';
    put(layout, &digit, 1);
  }
  newline(layout);
  begin_annotation_row(layout);
  put(layout, " ");
  for (int column = layout.x_offset + 1; column <= last; column++) {
    digit = (char) ('0' + column % 10);
    put(layout, &digit, 1);
  }
  newline(layout);
}

// The range whose colour a point takes, or -1.
int state_at_point(const source_layout &layout, int line, int display)
{
  // The first match wins where ranges overlap, so the primary range hides the others.
  for (const quoted_range &range : layout.ranges) {
    if (range.kind == lines_without_range)
      continue;
    if (range.contains(line, display))
      return range.index;
  }
  return -1;
}

const quoted_range *range_at_point(const source_layout &layout, int line, int display)
{
  for (const quoted_range &range : layout.ranges) {
    if (range.kind == lines_without_range)
      continue;
    if (range.contains(line, display))
      return &range;
  }
  return nullptr;
}

struct line_bounds {
  int first_non_blank;   // display columns; 0 when the line is blank
  int last_non_blank;
};

void print_leading_fixits(source_layout &layout, int row)
{
  for (const shown_fixit &fixit : layout.fixits) {
    if (!check_fixit_newline_terminated(fixit.edit) || fixit.start.line != row)
      continue;
    zav_assert(fixit.edit->start == fixit.edit->next);
    begin_annotation_row(layout, '+');
    set_color_state(layout, -2);
    // The text's own newline is left off, since newline() ends the row after resetting the colour.
    put(layout, fixit.edit->text, fixit.edit->text_length - 1);
    newline(layout);
  }
}

line_bounds print_source_line(source_layout &layout, int row, const char *text, int length)
{
  put(layout, layout.prefix);
  if (layout.show_line_numbers) {
    put_spaces(layout, layout.line_number_width - num_digits(row));
    char number[32];
    snprintf(number, sizeof number, "%i | ", row);
    put(layout, number);
  } else {
    put(layout, " ", 1);
  }
  length = get_line_bytes_without_trailing_whitespace(text, length);
  line_bounds bounds = {0, 0};
  cpp_display_width_computation walk(text, length, layout.rules);
  while (!walk.done()) {
    int first_column = walk.display_columns_processed() + 1;
    codepoint_span span;
    int width = walk.consume_codepoint(&span);
    int last_column = first_column + width - 1;
    bool blank = span.valid && (span.codepoint == ' ' || span.codepoint == '\t');
    if (!blank) {
      // Bounds are measured before the offset is applied, so they also count columns that are cut
      // off.
      if (!bounds.first_non_blank)
        bounds.first_non_blank = first_column;
      bounds.last_non_blank = last_column;
    }
    if (last_column <= layout.x_offset)
      continue;
    if (layout.color_source)
      set_color_state(layout, state_at_point(layout, row, first_column));
    // A tab or wide character straddling the offset becomes blanks for its visible part: columns
    // 9-16 with an offset of 10 give 6 spaces, which keeps the rest aligned.
    if (first_column <= layout.x_offset) {
      put_spaces(layout, last_column - layout.x_offset);   // cut by the offset
    } else if (span.valid && span.codepoint == '\t') {
      put_spaces(layout, width);
    } else {
      print_character(layout, span);
    }
  }
  newline(layout);
  return bounds;
}

bool should_print_annotation_line(const source_layout &layout, int row)
{
  // A lines_without_range entry suppresses the annotation unless an earlier range already covers
  // the row, so the order of ranges matters.
  for (const quoted_range &range : layout.ranges) {
    if (range.kind == lines_without_range)
      return false;
    if (row >= range.start.line && row <= range.finish.line)
      return true;
  }
  return false;
}

void print_annotation_line(source_layout &layout, int row, line_bounds bounds)
{
  // One past the last column to draw. A range ending on this row reaches its finish, while one
  // that continues below reaches the last non-blank character.
  int bound = layout.primary_display + 1;
  for (const quoted_range &range : layout.ranges) {
    if (range.start.line > row || range.finish.line < row)
      continue;
    if (range.finish.line == row)
      bound = std::max(bound, range.finish.display + 1);
    else
      bound = std::max(bound, bounds.last_non_blank + 1);
  }
  begin_annotation_row(layout);
  put(layout, " ", 1);
  for (int column = layout.x_offset + 1; column < bound; column++) {
    const quoted_range *range = range_at_point(layout, row, column);
    if (!range) {
      set_color_state(layout, -1);
      put(layout, " ", 1);
      continue;
    }
    char c;
    // The caret is tested first, so it shows even inside the underline; ranges from index 3 on get
    // '^'.
    if (range->kind == range_with_caret && range->caret.line == row
        && range->caret.display == column)
      c = range->index < 3 ? layout.engine->caret_chars[range->index] : '^';
    else if (range->start.line != range->finish.line
             && (column < bounds.first_non_blank || column > bounds.last_non_blank))
      c = ' ';
    else
      c = '~';
    set_color_state(layout, c == ' ' ? -1 : range->index);
    put(layout, &c, 1);
  }
  newline(layout);
}

// Pads to display column TARGET, starting a new annotation row when the
// output is already past it.
void move_to_column(source_layout &layout, int *column, int target)
{
  if (*column > target) {
    newline(layout);
    begin_annotation_row(layout);
    put(layout, " ", 1);
    *column = layout.x_offset + 1;
  }
  set_color_state(layout, -1);
  while (*column < target) {
    put(layout, " ", 1);
    (*column)++;
  }
}

// A caption placed under the caret of its range. line is the label row it is printed on, counted
// from 1, since row 0 holds only bars.
struct quoted_label {
  int column;
  int range_index;
  int state;
  const char *text;
  bool owned;
  int width;
  int line;
  bool has_bar;
};

// Prints a row of bars, then the captions, pushing one further down when it would touch the next.
// With a caption of width 12 at column 5 and another at column 15, 5 + 12 >= 15, so the left one
// goes to row 2, and row 1 shows its bar beside the right caption.
void print_labels(source_layout &layout, int row)
{
  std::vector<quoted_label> labels;
  for (const quoted_range &range : layout.ranges) {
    // Checked before get_text, so no owned text is fetched for a label that is not printed.
    if (!range.caption || range.caret.line != row || range.caret.display <= layout.x_offset)
      continue;
    caption_text caption = range.caption->get_text(range.index);
    if (!caption.text)
      continue;
    quoted_label label = {range.caret.display, range.index, range.index, caption.text,
                          caption.owned, 0, 0, true};
    label.width = text_display_width(layout, caption.text, strlen(caption.text));
    labels.push_back(label);
  }
  if (labels.empty())
    return;
  // At one column the higher index sorts first, so the backward walk below puts the lower index
  // nearer the source.
  std::stable_sort(labels.begin(), labels.end(), [](const quoted_label &a, const quoted_label &b) {
    return a.column != b.column ? a.column < b.column : a.range_index > b.range_index;
  });
  int max_line = 1;
  int next_column = INT_MAX;
  // Walked from right to left, because a caption's row depends on its right neighbour. Rows do not
  // decrease toward the left, so text does not run over a bar that is still needed.
  for (size_t i = labels.size(); i-- > 0;) {
    quoted_label &label = labels[i];
    if (next_column != INT_MAX && label.column + label.width >= next_column) {
      max_line++;
      // Of several captions in one column, only the one nearest the source keeps its bar;
      // otherwise the same bar would be printed twice.
      if (label.column == next_column)
        label.has_bar = false;
    }
    label.line = max_line;
    next_column = label.column;
  }
  for (int line = 0; line <= max_line; line++) {
    begin_annotation_row(layout);
    put(layout, " ", 1);
    int column = layout.x_offset + 1;
    for (const quoted_label &label : labels) {
      if (line > label.line)
        continue;
      if (line == label.line) {
        zav_assert(column <= label.column);
        move_to_column(layout, &column, label.column);
        if (!layout.path_kind)
          set_color_state(layout, label.state);
        put(layout, label.text);
        set_color_state(layout, -1);
        column += label.width;
      } else if (label.has_bar) {
        zav_assert(column <= label.column);
        move_to_column(layout, &column, label.column);
        set_color_state(layout, label.state);
        put(layout, "|", 1);
        set_color_state(layout, -1);
        column++;
      }
    }
    newline(layout);
  }
  // Texts marked as owned belong to this function and are freed once the last row is printed.
  for (const quoted_label &label : labels)
    if (label.owned)
      free(const_cast<char *>(label.text));
}

// One edit, or several merged ones, under a row. Ends are inclusive, so an insertion at byte 5 has
// byte_start 5 and byte_finish 4.
struct correction {
  int byte_start, byte_finish;        // affected bytes
  int display_start, display_finish;  // affected display columns
  int printed_finish;
  std::string text;
};

void update_printed_finish(const source_layout &layout, correction &c)
{
  int width = text_display_width(layout, c.text.data(), c.text.size());
  c.printed_finish = c.display_start + width - 1;
  if (c.byte_finish >= c.byte_start)
    c.printed_finish = std::max(c.printed_finish, c.display_finish);
}

// True when a range of this row has just the columns the correction replaces, which makes dashes
// under them redundant once the annotation line is shown.
bool range_shows_exactly(const source_layout &layout, int row, const correction &c)
{
  for (const quoted_range &range : layout.ranges)
    if (range.kind != lines_without_range && range.start.line == row
        && range.finish.line == row && range.start.display == c.display_start
        && range.finish.display == c.display_finish)
      return true;
  return false;
}

// Shows the edits that stay within this row: dashes for replaced or removed columns, and the new
// text. Edits ending in a newline are left to print_leading_fixits, and ones that reach another
// row are not drawn.
void print_trailing_fixits(source_layout &layout, int row, bool annotation_shown)
{
  std::vector<correction> corrections;
  const char *file = layout.primary_expansion.file;
  for (const shown_fixit &fixit : layout.fixits) {
    if (check_fixit_newline_terminated(fixit.edit) || fixit.start.line != row
        || fixit.next.line != row)
      continue;
    correction c;
    c.byte_start = fixit.start.column;
    // next is exclusive: replacing bytes 5 to 7 has next at 8 and byte_finish 7.
    c.byte_finish = fixit.next.column - 1;
    zav_assert(c.byte_finish >= c.byte_start - 1);
    c.display_start = first_display_column(layout, fixit.start);
    if (c.byte_finish < c.byte_start) {
      c.display_finish = c.display_start - 1;
    } else {
      expanded_location before = fixit.next;
      before.column = c.byte_finish;
      c.display_finish = last_display_column(layout, before);
    }
    c.text.assign(fixit.edit->text, fixit.edit->text_length);
    update_printed_finish(layout, c);
    if (!corrections.empty()) {
      correction &previous = corrections.back();
      const char *text;
      int length;
      // Printed apart, the two would overlap, so they become one correction with the source
      // between them copied in. In plain ASCII, replacing bytes 5-7 by ten characters prints up to
      // column 14, so an edit at byte 10 joins it, along with bytes 8 and 9. The length tests keep
      // the copy inside the line.
      if (c.display_start <= previous.printed_finish && read_line(row, file, &text, &length)
          && previous.byte_finish <= length && c.byte_start - 1 <= length) {
        int from = previous.byte_finish + 1, to = c.byte_start - 1;
        if (to >= from)
          previous.text.append(text + from - 1, to - from + 1);
        previous.text += c.text;
        previous.byte_finish = c.byte_finish;
        previous.display_finish = c.display_finish;
        update_printed_finish(layout, previous);
        continue;
      }
    }
    corrections.push_back(c);
  }
  if (corrections.empty())
    return;
  begin_annotation_row(layout);
  put(layout, " ", 1);
  int column = layout.x_offset + 1;
  for (const correction &c : corrections) {
    bool insertion = c.byte_finish < c.byte_start;
    // Dashes are left out for a replacement whose range is already underlined; a removal has no
    // new text to show and gets them regardless.
    if (!insertion
        && (c.text.empty() || !annotation_shown || !range_shows_exactly(layout, row, c))) {
      move_to_column(layout, &column, c.display_start);
      set_color_state(layout, -3);
      for (; column <= c.display_finish; column++)
        put(layout, "-", 1);
      set_color_state(layout, -1);
    }
    if (!c.text.empty()) {
      // After dashes the output is past display_start, so this begins a new row and the text
      // appears below them.
      move_to_column(layout, &column, c.display_start);
      set_color_state(layout, -2);
      put(layout, c.text.data(), c.text.size());
      set_color_state(layout, -1);
      column += text_display_width(layout, c.text.data(), c.text.size());
    }
  }
  newline(layout);
}

// Prints one source row and what belongs to it, from inserted lines above to edits below. A row
// that cannot be read prints nothing, not even its edits.
void print_quoted_line(source_layout &layout, int row)
{
  const char *text;
  int length;
  if (!read_line(row, layout.primary_expansion.file, &text, &length))
    return;
  print_leading_fixits(layout, row);
  line_bounds bounds = print_source_line(layout, row, text, length);
  bool annotation = should_print_annotation_line(layout, row);
  if (annotation)
    print_annotation_line(layout, row, bounds);
  if (layout.show_labels)
    print_labels(layout, row);
  print_trailing_fixits(layout, row, annotation);
}

// Picks the place a heading names: the primary location if it is in the span, else the start of
// the first range there, else an edit. Spans are built from these, so one of them is found.
expanded_location span_heading(const source_layout &layout, const line_span &span)
{
  int primary_line = layout.primary_expansion.line;
  if (primary_line >= span.first && primary_line <= span.last)
    return layout.primary_expansion;
  for (const quoted_range &range : layout.ranges)
    if (range.start.line >= span.first && range.start.line <= span.last) {
      expanded_location where = layout.primary_expansion;
      where.line = range.start.line;
      where.column = range.start.column;
      return where;
    }
  for (const shown_fixit &fixit : layout.fixits)
    if (fixit.start.line >= span.first && fixit.start.line <= span.last)
      return fixit.start;
  zav_unreachable();
}

}  // namespace

void show_source_lines(diagnostic_engine *engine, annotated_location *location, int kind)
{
  location_t primary = get_range_location(location, 0);
  if (!engine->show_caret || primary < reserved_location_count)
    return;
  // The same place is not quoted twice running unless this report has more to show: an edit, a
  // second range or a caption.
  if (primary == engine->last_quoted_location && location->fixit_count == 0
      && location->range_count == 1 && !get_ranged_location(location, 0)->caption)
    return;
  engine->last_quoted_location = primary;

  source_layout layout;
  build_layout(layout, engine, location, kind);
  text_printer *printer = engine->printer;
  // The quoted lines are written as they are: no wrapping, and the
  // printer's own prefix is put at the start of every row by hand.
  char *saved_prefix = printer->prefix;
  int saved_line_length = printer->line_length;
  printer->prefix = nullptr;
  printer->line_length = 0;
  layout.prefix = saved_prefix ? saved_prefix : "";

  if (engine->show_ruler)
    print_ruler(layout);
  for (size_t i = 0; i < layout.spans.size(); i++) {
    const line_span &span = layout.spans[i];
    if (layout.show_line_numbers) {
      if (i > 0) {
        put(layout, layout.prefix);
        for (int n = 0; n <= layout.line_number_width; n++)
          put(layout, ".", 1);
        put(layout, "\n", 1);
      }
    } else if (i > 0 || layout.primary_expansion.line > span.last) {
      // Later spans get a heading; the first does only when the primary line lies below it.
      if (engine->start_span) {
        // The heading callback may print through the printer, so the prefix is put back for that
        // call.
        printer->prefix = saved_prefix;
        engine->start_span(engine, span_heading(layout, span));
        printer->prefix = nullptr;
      }
    }
    for (int row = span.first; row <= span.last; row++)
      print_quoted_line(layout, row);
  }
  set_color_state(layout, -1);
  // Both settings were cleared above, so a new exit from the drawing code has to restore them too.
  printer->prefix = saved_prefix;
  printer->line_length = saved_line_length;
}

// Adds a range to the location if it can be drawn beside what is already quoted. A trial layout
// decides that and is thrown away; the location changes only on success.
bool add_nearby_range(annotated_location *location, location_t nearby, bool restrict_to_shown,
                      range_caption *caption)
{
  zav_assert(global_diagnostic_engine);
  source_layout layout;
  build_layout(layout, global_diagnostic_engine, location, kind_error);
  ranged_location range = {nearby, range_without_caret, caption};
  if (!maybe_add_location_range(layout, &range, location->range_count, restrict_to_shown))
    return false;
  add_ranged_location(location, nearby, range_without_caret, caption);
  return true;
}
