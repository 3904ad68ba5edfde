// Display width of source text.
#include "libvarn/display-width.h"

#include "diagnostic-core.h"

#include "libvarn/codepoint-width-table.inc"

// Measures UTF-8 text in terminal columns by walking it one character at a time, and converts
// between byte and column positions on a line. Each step decodes at the cursor, takes a width from
// the caller's rules and adds it to a running total, which tab steps read back to find the next
// stop. The range table serves lookup_codepoint_width, which a walk reaches only when the rules
// name it as width_of.
const codepoint_width_table codepoint_widths = {codepoint_width_ends, codepoint_width_values,
                                                codepoint_width_rows};

// The checks keep the position the diagnostics have always reported.
static void check_rules(const column_width_rules &rules, const char *function)
{
  // The tab step divides by tab_stop, so zero has to be caught before a walk starts.
  if (rules.tab_stop <= 0)
    report_failed_assertion("libvarn/charset", 3034, function);
  if (!rules.width_of)
    report_failed_assertion("libvarn/charset", 3035, function);
}

// Keeps pointers to the text and the rules, not copies, so both must outlive the walk.
cpp_display_width_computation::cpp_display_width_computation(const char *text, uint64_t length,
                                                             const column_width_rules &rules)
    : start(text), cursor(text), bytes_left(length), rules(&rules), display_columns(0)
{
  check_rules(rules, "cpp_display_width_computation");
}

// One UTF-8 character of 1 to 6 bytes at P; false when undecodable.
static bool decode_character(const unsigned char *p, uint64_t left, uint32_t *value,
                             unsigned *length)
{
  if (left == 0)
    return false;
  unsigned char lead = p[0];
  unsigned count;
  uint32_t result;
  if (lead < 0x80) {
    *value = lead;
    *length = 1;
    return true;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    count = 2;
    result = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    result = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    count = 4;
    result = lead & 0x07;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    count = 5;
    result = lead & 0x03;
  } else if (lead >= 0xFC && lead <= 0xFD) {
    count = 6;
    result = lead & 0x01;
  } else
    return false;
  // Tested before the continuation bytes are read, so a character cut off by the end of the text
  // never causes a read past it.
  if (left < count)
    return false;
  for (unsigned i = 1; i < count; i++) {
    if ((p[i] & 0xC0) != 0x80)
      return false;
    result = (result << 6) | (p[i] & 0x3F);
  }
  // Indexed by byte count to reject overlong forms: C0 80 decodes to 0, below the two-byte minimum
  // of 0x80. Surrogates fail too, but values above 0x10FFFF pass and reach width_of.
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (result < smallest[count] || (result >= 0xD800 && result <= 0xDFFF))
    return false;
  *value = result;
  *length = count;
  return true;
}

int cpp_display_width_computation::consume_codepoint(codepoint_span *span)
{
  if (span)
    span->first_byte = cursor;
  int width;
  if (bytes_left > 0 && *cursor == '\t') {
    cursor++;
    bytes_left--;
    // With tab_stop 8, a tab at column 10 takes 6 columns and one at column 16 takes a full 8.
    width = rules->tab_stop - display_columns % rules->tab_stop;
    if (span) {
      span->codepoint = '\t';
      span->valid = true;
    }
  } else {
    uint32_t value;
    unsigned length;
    if (decode_character((const unsigned char *) cursor, bytes_left, &value, &length)) {
      cursor += length;
      bytes_left -= length;
      width = rules->width_of(value);
      if (span) {
        span->codepoint = value;
        span->valid = true;
      }
    } else {
      // Only one byte is given up, so decoding resumes at the very next byte.
      if (bytes_left > 0) {
        cursor++;
        bytes_left--;
      }
      width = rules->undecodable_byte_width;
      if (span)
        span->valid = false;
    }
  }
  if (span)
    span->next_byte = cursor;
  display_columns += width;
  return width;
}

int cpp_display_width_computation::skip_display_columns(int n)
{
  if (n <= 0)
    return 0;
  int before = display_columns;
  // Characters are consumed whole, so the result can exceed n: asking for 1 before a two-column
  // character returns 2.
  while (display_columns - before < n && bytes_left > 0)
    consume_codepoint();
  return display_columns - before;
}

int locate_display_column(const char *line, int length, int byte_column,
                          const column_width_rules &rules)
{
  check_rules(rules, "locate_display_column");
  // For length 10 and byte_column 13, ten bytes are walked and 3 columns added.
  int offset = byte_column > length ? byte_column - length : 0;
  int walked = byte_column - offset;
  cpp_display_width_computation walk(line, walked > 0 ? walked : 0, rules);
  while (!walk.done())
    walk.consume_codepoint();
  return walk.display_columns_processed() + offset;
}

int locate_byte_column(const char *line, int length, int display_column,
                       const column_width_rules &rules)
{
  check_rules(rules, "locate_byte_column");
  if (display_column <= 0)
    return 0;
  cpp_display_width_computation walk(line, length > 0 ? length : 0, rules);
  while (walk.display_columns_processed() < display_column && !walk.done())
    walk.consume_codepoint();
  // Negative when a wide character or tab overshot the target; that character's bytes then count
  // in full.
  int rest = display_column - walk.display_columns_processed();
  return walk.bytes_processed() + (rest > 0 ? rest : 0);
}

int lookup_codepoint_width(uint32_t codepoint)
{
  if (codepoint <= 0x2FF)
    return 1;
  // Binary search for the first row whose end is not below the code point; running past the last
  // row gives width 1.
  unsigned first = 1, length = codepoint_width_rows - 1;
  while (length > 0) {
    unsigned half = length / 2, middle = first + half;
    if (codepoint > codepoint_width_ends[middle]) {
      first = middle + 1;
      length -= half + 1;
    } else
      length = half;
  }
  return first == codepoint_width_rows ? 1 : codepoint_width_values[first];
}
