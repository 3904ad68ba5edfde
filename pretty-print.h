// The text printer: formats a report's %-directives into text on an
// obstack, then writes it out with the prefix, wrapping and colours.
#ifndef ZAV_PRETTY_PRINT_H
#define ZAV_PRETTY_PRINT_H

#include "libvarn/location.h"
#include "support/obstack.h"

#include <cstdarg>
#include <cstdio>

struct annotated_location;

// What pp_format reads.  A diagnostic_record begins with this.
struct text_record {
  const char *format;
  va_list *arguments;
  int saved_errno;
  void *extra_data;
  annotated_location *location;
};

enum { format_argument_limit = 30, format_chunk_slots = 2 * format_argument_limit };

// One pp_format's work area: literal and formatted chunks, null ended.
struct format_chunks {
  format_chunks *link;
  const char *slots[format_chunk_slots];
};

struct printer_buffer {
  obstack formatted;
  obstack chunks;
  obstack *current;
  format_chunks *chunk_stack;
  FILE *stream;
  int column;
  char digit_buffer[128];
  bool flush_on_end;
};

enum prefix_rule { prefix_once = 0, prefix_never = 1, prefix_every_line = 2 };

class text_printer;

// Called for a conversion pp_format does not know: appends its text and
// answers true, or answers false for a directive it does not know either.
typedef bool (*format_decoder_fn)(text_printer *printer, text_record *text,
                                  const char *spec, int long_count, bool wide,
                                  bool plus, bool hash, bool *quote,
                                  const char **slot);

class format_postprocessor {
public:
  virtual ~format_postprocessor() {}
  virtual format_postprocessor *clone() const = 0;
  virtual void handle(text_printer *printer) = 0;
};

class text_printer {
public:
  explicit text_printer(int line_length = 0);
  text_printer(const text_printer &) = delete;
  text_printer &operator=(const text_printer &) = delete;
  virtual ~text_printer();
  virtual text_printer *clone() const;

  printer_buffer *buffer;
  char *prefix;
  int pending_space;
  int wrap_width;
  int indentation;
  int prefixing;
  int line_length;
  format_decoder_fn format_decoder;
  format_postprocessor *postprocessor;
  bool prefix_emitted;
  bool newline_pending;
  bool translate_identifiers;
  bool show_color;
  int url_format;
};

// The quote characters, set by init_message_catalog.
extern const char *opening_quote_text;
extern const char *closing_quote_text;

void pp_append_char(text_printer *printer, char c);
void pp_append_unwrapped(text_printer *printer, const char *start, const char *end);
void pp_append_wrapped(text_printer *printer, const char *start, const char *end);
void pp_append_string(text_printer *printer, const char *text);
void pp_append_escaped(text_printer *printer, const char *text, long length);
// A new copy of TEXT as %qs shows it, for outside text (file names,
// option words) that reaches a message some other way; errno is kept.
char *escape_for_display(const char *text);
void pp_line_break(text_printer *printer);
void pp_line_break_and_flush(text_printer *printer);
void pp_line_break_and_indent(text_printer *printer, int n);
void pp_put_indentation(text_printer *printer);
void pp_put_separator(text_printer *printer, char c);
void pp_optional_space(text_printer *printer);
void pp_put_prefix(text_printer *printer);
void pp_replace_prefix(text_printer *printer, char *new_prefix);
char *pp_release_prefix(text_printer *printer);
void pp_free_prefix(text_printer *printer);
void set_printer_line_length(text_printer *printer, int n);
void pp_reset_output(text_printer *printer);
const char *pp_current_text(text_printer *printer);
const char *pp_last_char_position(text_printer *printer);
int pp_room_left_on_line(text_printer *printer);
void pp_write_out(text_printer *printer);
void pp_flush_if_set(text_printer *printer);
void pp_flush_always(text_printer *printer);
void pp_open_quote(text_printer *printer, bool show_color);
void pp_close_quote(text_printer *printer, bool show_color);
void pp_begin_url(text_printer *printer, const char *url);
void pp_finish_url(text_printer *printer);
void pp_print_long(text_printer *printer, const long *value);
void pp_print_u16(text_printer *printer, const unsigned short *value);

void pp_format(text_printer *printer, text_record *text);
void pp_output_formatted_text(text_printer *printer);
void pp_formatted_print(text_printer *printer, const char *format, ...);
void pp_plain_print(text_printer *printer, const char *format, ...);
void pp_format_plain(text_printer *printer, text_record *text);

void pp_write_text_as_dot_label_to_stream(text_printer *printer, bool for_record);
void pp_write_html_escaped_text(text_printer *printer);

location_t primary_location_of_text(const text_record *text, int i);

// Length of the UTF-8 sequence at BYTES (0 with *CODE_POINT -1 when it is
// not a valid one).
int decode_utf8_char(const unsigned char *bytes, size_t length, int *code_point);

// IDENTIFIER itself when it displays as it is, else a new string.
const char *recode_identifier_for_display(const char *identifier);

#endif
