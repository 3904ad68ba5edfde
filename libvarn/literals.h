// String and character literals: interpretation of string tokens into the
// execution character sets, the values of character constants, and the
// source spans of a string's characters.
#ifndef ZAV_LIBVARN_LITERALS_H
#define ZAV_LIBVARN_LITERALS_H

#include "libvarn/line-map.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct preprocessor_instance;
struct preprocessor_token;
struct annotated_location;
struct conversion_buffer;
struct linemap_table;

// A block from checked allocation, owned by the caller, ending with one
// terminating NUL of the converter's width that the length includes.
struct interpreted_string {
  unsigned char *text;
  size_t length;
};

// The source spans of a string's characters; starts with room for 8.
struct char_range_list {
  location_span *ranges;
  unsigned count;
  unsigned capacity;
};

// Walks the locations of a token's characters, one column at a time.
struct string_location_cursor {
  location_t current;
  location_t step;
};

// Interprets COUNT string tokens of kind KIND into *OUT (when given).  With
// both CURSORS (one per token) and RANGES, records the span of every
// output character; that needs the identity converter.
bool cpp_interpret_string_1(preprocessor_instance *reader, const preprocessor_token *tokens,
                            size_t count, interpreted_string *out, int kind,
                            string_location_cursor *cursors, char_range_list *ranges);
bool translate_string_tokens(preprocessor_instance *reader, const preprocessor_token *tokens,
                             size_t count, interpreted_string *out, int kind);
// As a plain narrow string, with no conversion to the execution charset.
bool read_string_tokens_verbatim(preprocessor_instance *reader, const preprocessor_token *tokens,
                                 size_t count, interpreted_string *out);
// Null on success, else why the spans could not be had.
const char *compute_string_char_spans(preprocessor_instance *reader,
                                      const preprocessor_token *tokens,
                                      string_location_cursor *cursors, size_t count,
                                      char_range_list *out, int kind);

// The bits of a character constant's value; *CHAR_COUNT characters, and
// whether the value is unsigned.
uint32_t interpret_char_constant(preprocessor_instance *reader, const preprocessor_token *token,
                                 unsigned *char_count, int *is_unsigned);

// VALUE as one execution character WIDTH bits wide.
void append_numeric_escape(preprocessor_instance *reader, uint64_t value,
                           conversion_buffer *output, uint64_t width);

void init_char_range_list(char_range_list *list);
void free_char_range_list(char_range_list *list);
void append_char_range(char_range_list *list, location_span span);

void init_string_location_cursor(string_location_cursor *cursor, location_t location,
                                 linemap_table *line_table);
location_span next_string_location(string_location_cursor *cursor);
void append_string_locations(char_range_list *list, unsigned count,
                             string_location_cursor *cursor);

// A diagnostic callback that reports nothing.
bool ignore_diagnostic(preprocessor_instance *reader, int level, int reason,
                       annotated_location *location, const char *message, va_list *args);

#endif
