// Display width: how many terminal columns a line of source takes.  Tabs
// advance to the next tab stop, wide characters take two columns,
// combining marks and invisible format characters none, and a byte that
// is not valid UTF-8 whatever width the caller chooses.
#ifndef ZAV_LIBVARN_DISPLAY_WIDTH_H
#define ZAV_LIBVARN_DISPLAY_WIDTH_H

#include <cstdint>

typedef int (*codepoint_width_fn)(uint32_t codepoint);

struct column_width_rules {
  int tab_stop; // greater than 0
  int undecodable_byte_width;
  codepoint_width_fn width_of; // required
};

struct codepoint_span {
  const char *first_byte;
  const char *next_byte;
  bool valid; // false when the step consumed an undecodable byte
  uint32_t codepoint; // 9 for a tab; unset when not valid
};

// One walk over one byte string, on the caller's stack.
class cpp_display_width_computation {
public:
  cpp_display_width_computation(const char *text, uint64_t length,
                                const column_width_rules &rules);
  int consume_codepoint(codepoint_span *span = nullptr);
  int skip_display_columns(int n);
  bool done() const { return bytes_left == 0; }
  int bytes_processed() const { return (int) (cursor - start); }
  int display_columns_processed() const { return display_columns; }

private:
  const char *start;
  const char *cursor;
  uint64_t bytes_left;
  const column_width_rules *rules;
  int display_columns;
};

// Counts: the display width of the first BYTE_COLUMN bytes of the line, and
// the number of bytes that fill DISPLAY_COLUMN columns.  Positions past the
// end of the line count one column per byte.
int locate_display_column(const char *line, int length, int byte_column,
                          const column_width_rules &rules);
int locate_byte_column(const char *line, int length, int display_column,
                       const column_width_rules &rules);

// 0, 1 or 2 columns.
int lookup_codepoint_width(uint32_t codepoint);

// The range table behind lookup_codepoint_width: row i covers the code
// points after row i-1's end up to its own.
struct codepoint_width_table {
  const uint32_t *ends;
  const unsigned char *widths;
  unsigned rows;
};
extern const codepoint_width_table codepoint_widths;

#endif
