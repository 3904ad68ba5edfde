// The text printer.  Formatting runs in three phases: split the format
// into literal and directive chunks, format each argument into its chunk,
// then append the chunks to the output with prefix and wrapping.
#include "pretty-print.h"
#include "diagnostic-color.h"
#include "diagnostic-core.h"
#include "intl.h"
#include "libvarn/annotated-location.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

// Builds text in an obstack and writes it to a stream, with optional prefixes, line wrapping,
// colours, quotes and URLs. Formatting parses a format into a record of chunks, replaces the
// directive chunks with formatted arguments, and then appends the chunks to the output obstack.
// During the middle step the current buffer points at the chunks obstack, so the same append
// functions serve both purposes. The column count drives wrapping and decides when a prefix is
// due, while prefix_emitted and indentation carry the state from one line to the next. A call of
// pp_format has to be matched by pp_output_formatted_text, which pops the chunk record. The last
// part decodes UTF-8 and recodes identifiers for the locale.
static bool is_print(unsigned char c) { return c >= 0x20 && c < 0x7f; }
static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static obstack *output(text_printer *printer) { return printer->buffer->current; }

// Has to run after a change of prefix or line length, since it derives wrap_width from both. With
// a length of 80, a prefix of 40 leaves 40 columns and the width stays 80; a prefix of 60 leaves
// 20, so the width becomes 112. A length of 0 means no wrapping.
static void recompute_wrap_width(text_printer *printer)
{
  int n = printer->line_length;
  printer->wrap_width = n;
  if (n > 0 && printer->prefixing == prefix_every_line) {
    int prefix_length = printer->prefix ? (int) strlen(printer->prefix) : 0;
    // Leave room for at least 32 characters of text after the prefix.
    if (n - prefix_length < 32)
      printer->wrap_width = n + 32;
  }
}

// The buffer comes from calloc, so the column and the chunk stack start out as zero. Finished text
// and chunks get separate obstacks, which lets chunks be freed without touching the output.
text_printer::text_printer(int n)
  : buffer(static_cast<printer_buffer *>(checked_calloc(1, sizeof(printer_buffer)))),
    prefix(nullptr), pending_space(0), wrap_width(n), indentation(0),
    prefixing(prefix_once), line_length(n), format_decoder(nullptr),
    postprocessor(nullptr), prefix_emitted(false), newline_pending(false),
    translate_identifiers(true), show_color(false), url_format(url_none)
{
  _obstack_begin(&buffer->formatted, 0, 0, pool_chunk_alloc, pool_chunk_free);
  _obstack_begin(&buffer->chunks, 0, 0, pool_chunk_alloc, pool_chunk_free);
  buffer->current = &buffer->formatted;
  buffer->stream = stderr;
  buffer->flush_on_end = true;
}

// The printer owns its postprocessor, buffer and prefix. The prefix is released with free, so it
// must come from the malloc family. The stream is left open.
text_printer::~text_printer()
{
  delete postprocessor;
  obstack_free(&buffer->formatted, nullptr);
  obstack_free(&buffer->chunks, nullptr);
  free(buffer);
  free(prefix);
}

// The copy gets its own empty buffer and a clone of the postprocessor. The prefix and any text not
// yet written stay with the original.
text_printer *text_printer::clone() const
{
  text_printer *copy = new text_printer(wrap_width);
  copy->pending_space = pending_space;
  copy->prefixing = prefixing;
  copy->format_decoder = format_decoder;
  copy->newline_pending = newline_pending;
  copy->translate_identifiers = translate_identifiers;
  copy->show_color = show_color;
  copy->url_format = url_format;
  recompute_wrap_width(copy);
  if (postprocessor)
    copy->postprocessor = postprocessor->clone();
  return copy;
}

static void emit_prefix_text(text_printer *printer)
{
  for (const char *p = printer->prefix; *p; p++) {
    obstack_1grow(output(printer), *p);
    printer->buffer->column = *p == '\n' ? 0 : printer->buffer->column + 1;
  }
  printer->prefix_emitted = true;
}

void pp_put_prefix(text_printer *printer)
{
  if (!printer->prefix)
    return;
  // Under prefix_once the first line gets the prefix and adds 3 to the indentation; later lines
  // get that indentation as spaces instead. Under prefix_every_line the prefix is repeated. Other
  // rules print nothing here.
  switch (printer->prefixing) {
  case prefix_once:
    if (printer->prefix_emitted) {
      pp_put_indentation(printer);
    } else {
      printer->indentation += 3;
      emit_prefix_text(printer);
    }
    break;
  case prefix_every_line:
    emit_prefix_text(printer);
    break;
  default:
    break;
  }
}

static void write_newline(text_printer *printer)
{
  obstack_1grow(output(printer), '\n');
  printer->buffer->column = 0;
  printer->newline_pending = false;
}

void pp_append_char(text_printer *printer, char c)
{
  // A UTF-8 continuation byte never triggers a line break, so a multibyte character is not torn
  // apart. The column still advances by one for each byte.
  bool continuation = (c & 0xc0) == 0x80;
  if (printer->line_length > 0 && !continuation
      && printer->buffer->column >= printer->wrap_width) {
    write_newline(printer);
    // The line break just written stands in for the blank or newline, which is dropped.
    if (is_blank(c) || c == '\n')
      return;
  }
  obstack_1grow(output(printer), c);
  printer->buffer->column++;
}

void pp_append_unwrapped(text_printer *printer, const char *start, const char *end)
{
  // Column 0 means that a line is starting, so the prefix goes first, even if the text is empty.
  // With wrapping on, leading spaces are skipped so that wrapped lines align.
  if (printer->buffer->column == 0) {
    pp_put_prefix(printer);
    if (printer->line_length > 0)
      while (start != end && *start == ' ')
        start++;
  }
  if (start == end)
    return;
  obstack_grow(output(printer), start, end - start);
  // Newlines within the text reset the column, but no prefix follows them until the next call that
  // starts at column 0.
  for (const char *p = start; p != end; p++)
    printer->buffer->column = *p == '\n' ? 0 : printer->buffer->column + 1;
}

// Works word by word. A word moves to a new line if its length is at least the room left: at
// column 75 of 80 a word of four bytes stays and one of five moves. A word too long for a whole
// line is not split. Tabs come out as single spaces.
void pp_append_wrapped(text_printer *printer, const char *start, const char *end)
{
  while (start != end) {
    const char *word_end = start;
    while (word_end != end && !is_blank(*word_end) && *word_end != '\n')
      word_end++;
    // A newline at column 0 would only leave an empty line behind.
    if (word_end - start >= pp_room_left_on_line(printer) && printer->buffer->column > 0)
      write_newline(printer);
    pp_append_unwrapped(printer, start, word_end);
    start = word_end;
    if (start != end && is_blank(*start)) {
      pp_append_char(printer, ' ');
      start++;
    }
    if (start != end && *start == '\n') {
      write_newline(printer);
      start++;
    }
  }
}

static void append_text(text_printer *printer, const char *start, const char *end)
{
  if (printer->line_length > 0)
    pp_append_wrapped(printer, start, end);
  else
    pp_append_unwrapped(printer, start, end);
}

void pp_append_string(text_printer *printer, const char *text)
{
  append_text(printer, text, text + strlen(text));
}

// Writes N bytes of TEXT to OUT (room for 4 * N) as quoted outside text
// is shown: printable ASCII and whole UTF-8 sequences stay, every other
// byte becomes "\x%02x".  Sequences of the C1 controls (U+0080 to
// U+009F) count as other bytes: a terminal may act on them as on ESC.
static size_t escape_bytes(const unsigned char *bytes, size_t n, char *out)
{
  char *start = out;
  for (size_t i = 0; i < n;) {
    int code_point;
    // ASCII bytes skip the decoder and leave the sequence at 0, so code_point is read only after a
    // successful decode.
    int sequence = bytes[i] >= 0x80 ? decode_utf8_char(bytes + i, n - i, &code_point) : 0;
    if (sequence > 0 && code_point > 0x9f) {
      memcpy(out, bytes + i, sequence);
      out += sequence;
      i += sequence;
    } else if (is_print(bytes[i])) {
      *out++ = bytes[i++];
    } else {
      // The limit of 5 covers four characters and the terminator, which the next write replaces.
      // This is why callers allocate 4 * n + 1 bytes. Byte 0x1b becomes \x1b.
      out += snprintf(out, 5, "\\x%02x", bytes[i++]);
    }
  }
  return out - start;
}

// A negative length means that the text is null-terminated. Escaping comes before wrapping, so the
// column counts the escaped form.
void pp_append_escaped(text_printer *printer, const char *text, long length)
{
  size_t n = length < 0 ? strlen(text) : (size_t) length;
  char *escaped = static_cast<char *>(checked_malloc(4 * n + 1));
  size_t written = escape_bytes(reinterpret_cast<const unsigned char *>(text), n, escaped);
  append_text(printer, escaped, escaped + written);
  free(escaped);
}

// Returns a newly allocated string that the caller has to free.
char *escape_for_display(const char *text)
{
  // Callers report with %m afterwards.
  int saved_errno = errno;
  size_t n = strlen(text);
  char *escaped = static_cast<char *>(checked_malloc(4 * n + 1));
  escaped[escape_bytes(reinterpret_cast<const unsigned char *>(text), n, escaped)] = '\0';
  errno = saved_errno;
  return escaped;
}

void pp_line_break(text_printer *printer)
{
  write_newline(printer);
}

// Clearing prefix_emitted and the indentation makes the next line start like a new message. If
// flush_on_end is off, the text stays in the buffer.
void pp_line_break_and_flush(text_printer *printer)
{
  write_newline(printer);
  printer->prefix_emitted = false;
  printer->indentation = 0;
  if (printer->buffer->flush_on_end) {
    pp_write_out(printer);
    fflush(printer->buffer->stream);
  }
}

// The change of indentation persists, so a later call with a negative n undoes it.
void pp_line_break_and_indent(text_printer *printer, int n)
{
  printer->indentation += n;
  write_newline(printer);
  pp_put_indentation(printer);
}

void pp_put_indentation(text_printer *printer)
{
  for (int i = 0; i < printer->indentation; i++)
    pp_append_char(printer, ' ');
}

void pp_put_separator(text_printer *printer, char c)
{
  pp_append_char(printer, c);
  pp_append_char(printer, ' ');
}

void pp_optional_space(text_printer *printer)
{
  if (printer->pending_space) {
    pp_append_char(printer, ' ');
    printer->pending_space = 0;
  }
}

// Takes ownership of new_prefix and frees the old prefix. The new one must be stored before the
// width is recomputed, because its length is measured there.
void pp_replace_prefix(text_printer *printer, char *new_prefix)
{
  free(printer->prefix);
  printer->prefix = new_prefix;
  recompute_wrap_width(printer);
  printer->prefix_emitted = false;
  printer->indentation = 0;
}

// Hands ownership of the prefix to the caller, so the destructor will no longer free it.
char *pp_release_prefix(text_printer *printer)
{
  char *prefix = printer->prefix;
  printer->prefix = nullptr;
  return prefix;
}

void pp_free_prefix(text_printer *printer)
{
  free(printer->prefix);
  printer->prefix = nullptr;
}

void set_printer_line_length(text_printer *printer, int n)
{
  printer->line_length = n;
  recompute_wrap_width(printer);
}

// Discards the growing object by moving its end back to its start; the obstack keeps the memory
// for further text.
void pp_reset_output(text_printer *printer)
{
  obstack *ob = output(printer);
  ob->object_end = ob->object_start;
  printer->buffer->column = 0;
}

// The terminator is written and then taken out of the object again, so the next append overwrites
// it. The returned pointer is good only until the buffer changes, as growth may move the object.
const char *pp_current_text(text_printer *printer)
{
  obstack *ob = output(printer);
  obstack_1grow(ob, '\0');
  ob->object_end--;
  return static_cast<const char *>(obstack_base(ob));
}

// Null if the buffer is empty.
const char *pp_last_char_position(text_printer *printer)
{
  obstack *ob = output(printer);
  return obstack_object_size(ob) ? ob->object_end - 1 : nullptr;
}

// May be zero or negative once the column has reached or passed the width.
int pp_room_left_on_line(text_printer *printer)
{
  return printer->wrap_width - printer->buffer->column;
}

// Passes the text to the stream and empties the buffer, but does not flush the stream; the flush
// functions add that.
void pp_write_out(text_printer *printer)
{
  fputs(pp_current_text(printer), printer->buffer->stream);
  pp_reset_output(printer);
}

void pp_flush_always(text_printer *printer)
{
  printer->prefix_emitted = false;
  printer->indentation = 0;
  pp_write_out(printer);
  fflush(printer->buffer->stream);
}

void pp_flush_if_set(text_printer *printer)
{
  printer->prefix_emitted = false;
  printer->indentation = 0;
  if (printer->buffer->flush_on_end) {
    pp_write_out(printer);
    fflush(printer->buffer->stream);
  }
}

// The colour starts after the opening quote and pp_close_quote stops it before the closing one, so
// the quote marks themselves stay uncoloured.
void pp_open_quote(text_printer *printer, bool show_color)
{
  pp_append_string(printer, opening_quote_text);
  pp_append_string(printer, color_start_sequence(show_color, "quote"));
}

void pp_close_quote(text_printer *printer, bool show_color)
{
  pp_append_string(printer, color_stop_sequence(show_color));
  pp_append_string(printer, closing_quote_text);
}

// Writes the terminal hyperlink escape, OSC 8, with the URL. The two formats differ in how the
// escape ends: ESC and backslash, or BEL. The text printed up to pp_finish_url becomes the link.
void pp_begin_url(text_printer *printer, const char *url)
{
  switch (printer->url_format) {
  case url_none:
    return;
  case url_st:
    pp_append_string(printer, "\33]8;;");
    pp_append_string(printer, url);
    pp_append_string(printer, "\33\\");
    return;
  case url_bel:
    pp_append_string(printer, "\33]8;;");
    pp_append_string(printer, url);
    pp_append_string(printer, "\a");
    return;
  default:
    zav_unreachable();
  }
}

void pp_finish_url(text_printer *printer)
{
  pp_append_string(printer, get_end_url_string(printer->url_format));
}

// The digit buffer is scratch space shared by the number printers; its content is copied into the
// output at once.
void pp_print_long(text_printer *printer, const long *value)
{
  snprintf(printer->buffer->digit_buffer, sizeof printer->buffer->digit_buffer, "%ld", *value);
  pp_append_string(printer, printer->buffer->digit_buffer);
}

void pp_print_u16(text_printer *printer, const unsigned short *value)
{
  snprintf(printer->buffer->digit_buffer, sizeof printer->buffer->digit_buffer, "%ld",
           (long) *value);
  pp_append_string(printer, printer->buffer->digit_buffer);
}

// Phase 1: split TEXT's format into chunks on the chunks obstack.  ARGS
// receives, per argument number, the slot of its directive.
static format_chunks *split_format(text_printer *printer, text_record *text,
                                   const char **args[format_argument_limit])
{
  obstack *ob = &printer->buffer->chunks;
  format_chunks *chunks = static_cast<format_chunks *>(obstack_alloc(ob, sizeof(format_chunks)));
  memset(chunks, 0, sizeof *chunks);
  // Records form a stack, so a format call made while another is in progress gets its own chunks.
  chunks->link = printer->buffer->chunk_stack;
  printer->buffer->chunk_stack = chunks;
  memset(args, 0, format_argument_limit * sizeof args[0]);

  enum { numbering_unknown, numbering_explicit, numbering_implicit } numbering = numbering_unknown;
  int next_argument = 0;
  int chunk = 0;
  bool colors = printer->show_color;

  // A format uses either explicit numbers such as %1$s or implicit order; mixing the two fails the
  // assertion.
  auto use_numbering = [&](bool explicit_number) {
    auto wanted = explicit_number ? numbering_explicit : numbering_implicit;
    zav_assert(numbering == numbering_unknown || numbering == wanted);
    numbering = wanted;
  };
  // Binds an argument number to its slot. An argument may be claimed once, so a format cannot
  // print the same one twice.
  auto claim = [&](int argument, const char **slot) {
    zav_assert(argument >= 0 && argument < format_argument_limit);
    zav_assert(!args[argument]);
    args[argument] = slot;
  };
  auto read_number = [](const char *&p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
      zav_assert(value < INT_MAX / 10);
      value = value * 10 + (*p++ - '0');
    }
    return value;
  };

  // Slots alternate between literal text and directives. "a %d b" gives "a ", "d", " b" and a
  // closing null, with args[0] pointing at the second slot. Directives that take no argument, such
  // as %% or %<, are expanded straight into the literal being grown.
  for (const char *p = text->format; *p;) {
    if (*p != '%') {
      const char *run = p;
      while (*p && *p != '%')
        p++;
      obstack_grow(ob, run, p - run);
      continue;
    }
    p++;
    switch (*p) {
    case '\0':
      zav_unreachable();
    case '%':
      obstack_1grow(ob, '%');
      p++;
      continue;
    case '\'':
      obstack_grow_text(ob, closing_quote_text);
      p++;
      continue;
    case '<':
      obstack_grow_text(ob, opening_quote_text);
      obstack_grow_text(ob, color_start_sequence(colors, "quote"));
      p++;
      continue;
    case '>':
      obstack_grow_text(ob, color_stop_sequence(colors));
      obstack_grow_text(ob, closing_quote_text);
      p++;
      continue;
    case 'R':
      obstack_grow_text(ob, color_stop_sequence(colors));
      p++;
      continue;
    case 'm':
      // Uses the errno saved in the text record, because calls made since then may have changed
      // the current one.
      obstack_grow_text(ob, describe_error_number(text->saved_errno));
      p++;
      continue;
    case '}':
      obstack_grow_text(ob, get_end_url_string(printer->url_format));
      p++;
      continue;
    default:
      break;
    }

    // A directive with an argument: end the literal chunk.
    zav_assert(chunk < format_chunk_slots - 2);
    // The literal is finished even if it is empty, which keeps the alternation of literals and
    // directives intact.
    obstack_1grow(ob, '\0');
    chunks->slots[chunk++] = static_cast<const char *>(obstack_finish(ob));
    const char **slot = &chunks->slots[chunk++];

    int argument;
    if (*p >= '0' && *p <= '9') {
      // Numbers in the format count from 1, the args array from 0: %2$s claims args[1].
      argument = read_number(p) - 1;
      zav_assert(*p == '$');
      p++;
      use_numbering(true);
    } else {
      argument = next_argument++;
      use_numbering(false);
    }
    claim(argument, slot);

    // Modifiers are copied into the directive's chunk, where format_arguments parses them. The
    // test for the terminator is needed because strchr would find it too.
    while (*p && strchr("qwl+#", *p))
      obstack_1grow(ob, *p++);
    if (*p == '.') {
      obstack_1grow(ob, *p++);
      if (*p == '*') {
        obstack_1grow(ob, *p++);
        // The precision is an int argument just before the string.
        int string_argument = argument;
        // In "%2$.*1$s" the string is args[1] and its precision must be args[0], directly before
        // it. The string's claim is cleared first, so that both can then be claimed in order with
        // the same slot.
        if (numbering == numbering_explicit) {
          zav_assert(*p >= '0' && *p <= '9');
          int precision_argument = read_number(p) - 1;
          zav_assert(*p == '$');
          p++;
          zav_assert(precision_argument == string_argument - 1);
          args[string_argument] = nullptr;
          claim(precision_argument, slot);
          claim(string_argument, slot);
        } else {
          // Here the precision took the number already claimed and the string takes the next one,
          // so "%.*s" fills two entries of args with the same slot.
          claim(next_argument++, slot);
        }
      } else {
        zav_assert(*p >= '0' && *p <= '9');
        while (*p >= '0' && *p <= '9')
          obstack_1grow(ob, *p++);
      }
      zav_assert(*p == 's');
    }
    zav_assert(*p);
    obstack_1grow(ob, *p++);
    obstack_1grow(ob, '\0');
    *slot = static_cast<const char *>(obstack_finish(ob));
  }

  // The last literal chunk and the null slot that ends the list.
  zav_assert(chunk < format_chunk_slots - 1);
  // The text after the last directive, possibly empty. The slot list always ends with such a
  // literal.
  obstack_1grow(ob, '\0');
  chunks->slots[chunk++] = static_cast<const char *>(obstack_finish(ob));
  chunks->slots[chunk] = nullptr;
  return chunks;
}

static void append_number(text_printer *printer, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  vsnprintf(printer->buffer->digit_buffer, sizeof printer->buffer->digit_buffer, format, ap);
  va_end(ap);
  pp_append_string(printer, printer->buffer->digit_buffer);
}

// Formats an integer directive; the conversion picks the printf letter.
static void append_integer(text_printer *printer, va_list *ap, char conversion,
                           int long_count, bool wide)
{
  bool is_signed = conversion == 'd' || conversion == 'i';
  const char *letter = conversion == 'i' ? "d" : conversion == 'u' ? "u"
                     : conversion == 'o' ? "o" : conversion == 'x' ? "x" : "d";
  char format[8];
  if (long_count == 2) {
    snprintf(format, sizeof format, "%%ll%s", letter);
    if (is_signed)
      append_number(printer, format, va_arg(*ap, long long));
    else
      append_number(printer, format, va_arg(*ap, unsigned long long));
  } else if (long_count == 1 || wide) {
    // Both w and a single l read a long. With w, the x conversion also gets the # flag, so 255
    // prints as 0xff.
    snprintf(format, sizeof format, "%%%sl%s", wide && conversion == 'x' ? "#" : "", letter);
    if (is_signed)
      append_number(printer, format, va_arg(*ap, long));
    else
      append_number(printer, format, va_arg(*ap, unsigned long));
  } else {
    snprintf(format, sizeof format, "%%%s", letter);
    if (is_signed)
      append_number(printer, format, va_arg(*ap, int));
    else
      append_number(printer, format, va_arg(*ap, unsigned));
  }
}

// Phase 2: format each argument into the slot of its directive.
static void format_arguments(text_printer *printer, text_record *text,
                             const char **args[format_argument_limit])
{
  obstack *ob = &printer->buffer->chunks;
  va_list *ap = text->arguments;

  // Arguments are visited by number, not by their place in the text, because a va_list can be read
  // only in order. "%2$s %1$d" fetches the int first, and the slots still put the string first in
  // the output. The loop stops at the first unclaimed number, so numbers must run without a gap.
  for (int argument = 0; argument < format_argument_limit && args[argument]; argument++) {
    const char **slot = args[argument];
    const char *spec = *slot;
    bool quote = false, wide = false, plus = false, hash = false;
    int long_count = 0;
    // Collects the modifiers and leaves spec at the conversion character.
    for (;; spec++) {
      if (*spec == 'q') {
        zav_assert(!quote);
        quote = true;
      } else if (*spec == 'w') {
        zav_assert(!wide && !long_count);
        wide = true;
      } else if (*spec == 'l') {
        zav_assert(long_count < 2 && !wide);
        long_count++;
      } else if (*spec == '+') {
        zav_assert(!plus);
        plus = true;
      } else if (*spec == '#') {
        zav_assert(!hash);
        hash = true;
      } else {
        break;
      }
    }

    // The quote and the argument grow as one object on the chunks obstack, so they end up together
    // in the slot.
    if (quote)
      pp_open_quote(printer, printer->show_color);

    switch (*spec) {
    case 'c': {
      char c = (char) va_arg(*ap, int);
      // A quoted character is escaped like a quoted string, so a control byte shows as a \x
      // escape.
      if (quote)
        pp_append_escaped(printer, &c, 1);
      else
        pp_append_char(printer, c);
      break;
    }
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
      append_integer(printer, ap, *spec, long_count, wide);
      break;
    case 'f':
      append_number(printer, "%f", va_arg(*ap, double));
      break;
    case 'p':
      append_number(printer, "%p", va_arg(*ap, void *));
      break;
    case 's': {
      const char *s = va_arg(*ap, const char *);
      if (quote)
        pp_append_escaped(printer, s, -1);
      else
        pp_append_string(printer, s);
      break;
    }
    case '.': {
      int precision;
      if (spec[1] == '*') {
        precision = va_arg(*ap, int);
        // The string is the next argument, recorded in the same slot.
        argument++;
        zav_assert(argument < format_argument_limit && args[argument] == slot);
      } else {
        // atoi stops at the s that ends the directive, so ".12s" gives 12.
        precision = atoi(spec + 1);
      }
      const char *s = va_arg(*ap, const char *);
      // A negative precision means the whole string. Otherwise at most that many bytes are
      // examined, so a string with no terminator within the precision is allowed.
      size_t n = precision < 0 ? strlen(s) : strnlen(s, precision);
      // Quoted, it is outside text like %qs.
      if (quote)
        pp_append_escaped(printer, s, n);
      else
        pp_append_unwrapped(printer, s, s + n);
      break;
    }
    case 'r':
      pp_append_string(printer,
                       color_start_sequence(printer->show_color, va_arg(*ap, const char *)));
      break;
    case '@': {
      const int *event_id = va_arg(*ap, const int *);
      // Event ids count from 0 and are shown from 1, so id 0 prints as (1). An id of -1 is not
      // accepted.
      zav_assert(*event_id != -1);
      pp_append_string(printer, color_start_sequence(printer->show_color, "path"));
      append_number(printer, "(%d)", *event_id + 1);
      pp_append_string(printer, color_stop_sequence(printer->show_color));
      break;
    }
    case 'Z': {
      // One argument number consumes two values here, the array and its length. The values 3, 5
      // and 7 print as "3, 5, 7", and a count of 0 prints nothing.
      const int *values = va_arg(*ap, const int *);
      unsigned count = va_arg(*ap, unsigned);
      for (unsigned i = 0; i < count; i++)
        append_number(printer, i ? ", %i" : "%i", values[i]);
      break;
    }
    case '{':
      pp_begin_url(printer, va_arg(*ap, const char *));
      break;
    default: {
      // Other conversions go to the client's decoder, which must exist and accept them. It
      // receives quote by address and can thereby decide whether a closing quote follows.
      bool known = printer->format_decoder
        && printer->format_decoder(printer, text, spec, long_count, wide, plus, hash,
                                   &quote, slot);
      zav_assert(known);
      break;
    }
    }

    if (quote)
      pp_close_quote(printer, printer->show_color);
    // The finished text replaces the directive in the slot, so phase 3 can treat literals and
    // arguments alike.
    obstack_1grow(ob, '\0');
    *slot = static_cast<const char *>(obstack_finish(ob));
  }
}

// Runs the first two phases and leaves the result on the chunk stack, where the postprocessor can
// still change it before pp_output_formatted_text prints it.
void pp_format(text_printer *printer, text_record *text)
{
  const char **args[format_argument_limit];
  split_format(printer, text, args);

  printer_buffer *buffer = printer->buffer;
  int saved_rule = printer->prefixing;
  int saved_length = printer->line_length;
  int saved_column = buffer->column;
  // Output goes to the chunks for now. Prefix and wrapping are switched off, because the final
  // column of a chunk is unknown until the chunks are appended in phase 3.
  buffer->current = &buffer->chunks;
  printer->prefixing = prefix_never;
  printer->line_length = 0;

  format_arguments(printer, text, args);
  if (printer->postprocessor)
    printer->postprocessor->handle(printer);

  buffer->current = &buffer->formatted;
  // Formatting the chunks moved the column, although nothing was added to the real output, so the
  // old value comes back.
  buffer->column = saved_column;
  printer->prefixing = saved_rule;
  printer->line_length = saved_length;
  printer->prefix_emitted = false;
  printer->indentation = 0;
}

void pp_output_formatted_text(text_printer *printer)
{
  printer_buffer *buffer = printer->buffer;
  zav_assert(buffer->current == &buffer->formatted);
  format_chunks *chunks = buffer->chunk_stack;
  for (const char *const *slot = chunks->slots; *slot; slot++)
    append_text(printer, *slot, *slot + strlen(*slot));
  // The link is read before the free, which releases this record together with whatever was
  // allocated on the obstack after it. Records must therefore be output in reverse order of
  // formatting.
  buffer->chunk_stack = chunks->link;
  obstack_free(&buffer->chunks, chunks);
}

void pp_formatted_print(text_printer *printer, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  // errno is captured here, before formatting can disturb it, for use by %m.
  text_record text = {format, &ap, errno, nullptr, nullptr};
  pp_format(printer, &text);
  pp_output_formatted_text(printer);
  va_end(ap);
}

void pp_format_plain(text_printer *printer, text_record *text)
{
  int saved_rule = printer->prefixing;
  int saved_length = printer->line_length;
  // pp_format restores these values when it returns, so setting them here keeps prefix and
  // wrapping off during the output phase as well.
  printer->prefixing = prefix_never;
  printer->line_length = 0;
  pp_format(printer, text);
  pp_output_formatted_text(printer);
  printer->prefixing = saved_rule;
  printer->line_length = saved_length;
}

void pp_plain_print(text_printer *printer, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  text_record text = {format, &ap, errno, nullptr, nullptr};
  pp_format_plain(printer, &text);
  va_end(ap);
}

// Writes the buffered text to the stream in the form of a Graphviz label and empties the buffer.
// With for_record, the characters that structure record labels, and spaces, also get a backslash.
void pp_write_text_as_dot_label_to_stream(text_printer *printer, bool for_record)
{
  const char *text = pp_current_text(printer);
  FILE *stream = printer->buffer->stream;
  for (const char *p = text; *p; p++) {
    switch (*p) {
    case '\n':
      // Writes \l, which ends a left-justified line in dot, and then a backslash and newline,
      // which continue the quoted string on the next source line.
      fputs("\\l\\\n", stream);
      break;
    case '"':
      fputs("\\\"", stream);
      break;
    case '\\':
      zav_assert(p[1] != '\0');
      fputs("\\\\", stream);
      break;
    case '|':
    case '{':
    case '}':
    case '<':
    case '>':
    case ' ':
      if (for_record)
        fputc('\\', stream);
      fputc(*p, stream);
      break;
    default:
      fputc(*p, stream);
      break;
    }
  }
  pp_reset_output(printer);
}

// Writes the buffered text to the stream with the markup characters replaced by entities, then
// empties the buffer. The stream is not flushed.
void pp_write_html_escaped_text(text_printer *printer)
{
  const char *text = pp_current_text(printer);
  FILE *stream = printer->buffer->stream;
  for (const char *p = text; *p; p++) {
    switch (*p) {
    case '"':
      fputs("&quot;", stream);
      break;
    case '&':
      fputs("&amp;", stream);
      break;
    case '<':
      fputs("&lt;", stream);
      break;
    case '>':
      fputs("&gt;", stream);
      break;
    default:
      fputc(*p, stream);
      break;
    }
  }
  pp_reset_output(printer);
}

// Index 0 is the primary location; other indexes give unknown_location.
location_t primary_location_of_text(const text_record *text, int i)
{
  return i == 0 ? get_range_location(text->location, 0) : unknown_location;
}

// Returns the number of bytes used, or 0 with a code point of -1 for a malformed sequence. A lone
// continuation byte, a truncated or overlong sequence and a surrogate count as malformed. The
// length must be at least 1.
int decode_utf8_char(const unsigned char *bytes, size_t length, int *code_point)
{
  zav_assert(length > 0);
  if (bytes[0] < 0x80) {
    *code_point = bytes[0];
    return 1;
  }
  int sequence = 0;
  // The leading one bits of the first byte give the length: 0xe2 is 11100010, hence three bytes.
  for (unsigned char c = bytes[0]; c & 0x80; c <<= 1)
    sequence++;
  if (sequence >= 2 && sequence <= 6 && (size_t) sequence <= length) {
    // The mask removes the length bits, and each further byte adds six bits. For e2 82 ac the
    // value goes from 0x2 to 0x82 to 0x20ac.
    unsigned long value = bytes[0] & (0x7f >> sequence);
    int i = 1;
    for (; i < sequence && (bytes[i] & 0xc0) == 0x80; i++)
      value = (value << 6) | (bytes[i] & 0x3f);
    // Holds, by sequence length, the largest value that a shorter sequence could carry. The bytes
    // c0 80 decode to 0, which is not above 0x7f, so they are rejected.
    static const unsigned long overlong_limit[] = {0, 0, 0x7f, 0x7ff, 0xffff, 0x1fffff, 0x3ffffff};
    if (i == sequence && value > overlong_limit[sequence]
        && !(value >= 0xd800 && value <= 0xdfff)) {
      *code_point = (int) value;
      return sequence;
    }
  }
  *code_point = -1;
  return 0;
}

// The identifier recoders take their result memory through this pair, so a replacement must change
// both together.
static void *(*recode_allocate)(uint64_t) = checked_malloc;
static void (*recode_free)(void *) = free;

// Every byte that is not printable ASCII as an octal escape.
static char *escape_bytes_octal(const char *identifier, size_t length)
{
  // An escape such as \303 takes four characters, so this size holds even if no byte is printable.
  char *result = static_cast<char *>(recode_allocate(4 * length + 1));
  char *out = result;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = identifier[i];
    if (is_print(c))
      *out++ = c;
    else
      out += snprintf(out, 5, "\\%03o", c);
  }
  *out = '\0';
  return result;
}

static char *convert_to_locale(const char *identifier, size_t length)
{
  iconv_t converter = iconv_open(locale_codeset, "UTF-8");
  if (converter == (iconv_t) -1)
    return nullptr;
  // A first guess at the size, which doubles while iconv reports E2BIG. Each attempt starts over
  // from the beginning of the identifier.
  size_t size = 4 * length + 1;
  for (;;) {
    char *result = static_cast<char *>(recode_allocate(size));
    char *in = const_cast<char *>(identifier);
    size_t in_left = length;
    char *out = result;
    // One byte is held back for the terminator.
    size_t out_left = size - 1;
    size_t status = iconv(converter, &in, &in_left, &out, &out_left);
    if (status != (size_t) -1) {
      // A call without input writes the sequence that returns a stateful encoding to its initial
      // shift state.
      iconv(converter, nullptr, nullptr, &out, &out_left);
      *out = '\0';
      iconv_close(converter);
      return result;
    }
    // Saved at once, because releasing the buffer may change errno.
    int error = errno;
    recode_free(result);
    if (error != E2BIG)
      break;
    size *= 2;
    // Resets the converter, since the failed attempt may have left it in a shifted state.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return nullptr;
}

// Returns either the identifier itself or a new buffer from recode_allocate, so a caller must not
// assume that it owns the result. It tries the unchanged text, then the locale's encoding, then \U
// escapes.
const char *recode_identifier_for_display(const char *identifier)
{
  size_t length = strlen(identifier);
  if (length == 0)
    return identifier;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(identifier);
  bool all_ascii = true;
  for (size_t i = 0; i < length;) {
    int code_point;
    int sequence = decode_utf8_char(bytes + i, length - i, &code_point);
    // One malformed sequence or control character turns the whole identifier to octal, including
    // its valid multibyte characters.
    if (sequence == 0 || code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f))
      return escape_bytes_octal(identifier, length);
    if (code_point >= 0x80)
      all_ascii = false;
    i += sequence;
  }
  if (all_ascii || utf8_codeset_flag)
    return identifier;
  // If the codeset is unknown or the conversion fails, control falls through to the \U escapes.
  if (locale_codeset)
    if (char *converted = convert_to_locale(identifier, length))
      return converted;
  // A character takes at least one byte of input and at most ten of output: U+00E9 becomes
  // \U000000e9.
  char *result = static_cast<char *>(recode_allocate(10 * length + 1));
  char *out = result;
  for (size_t i = 0; i < length;) {
    int code_point;
    // The first loop has already accepted these bytes, so sequence cannot be 0 here and the loop
    // advances.
    int sequence = decode_utf8_char(bytes + i, length - i, &code_point);
    if (code_point < 0x80)
      *out++ = (char) code_point;
    else
      out += snprintf(out, 11, "\\U%08x", code_point);
    i += sequence;
  }
  *out = '\0';
  return result;
}
