// Interpretation of string and character literals into the execution
// character sets.
#include "libvarn/literals.h"

#include "libvarn/internal.h"
#include "libvarn/ucn.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The checks keep the positions they have always been known by.
const char checks_file[] = "libvarn/charset.cc";

// Compares the function itself, so a converter counts as identity only when it is
// convert_by_copying.
bool is_identity(const encoding_converter &converter)
{
  return converter.convert == convert_by_copying;
}

// A mask of the low bits: width 8 gives 0xFF. Widths of 64 and up are handled apart because
// shifting a 64-bit value by 64 is undefined.
uint64_t width_mask(uint64_t width)
{
  return width >= 64 ? ~(uint64_t) 0 : ((uint64_t) 1 << width) - 1;
}

// One string being interpreted: the output, the converter, and in span
// mode where the characters came from.
struct interpretation {
  preprocessor_instance *reader;
  encoding_converter converter;
  // Shared by all tokens of the string, so adjacent literals join simply by appending to it.
  conversion_buffer output;
  string_location_cursor *locations; // the current token's; null outside span mode
  // In span mode this grows by one entry per output byte and must stay in step with the output.
  char_range_list *ranges;
};

// Reads an escape's characters, extending its span in span mode.
struct escape_reader {
  const unsigned char *cursor;
  // The closing quote, which is never part of an escape.
  const unsigned char *limit;
  interpretation *work;
  // Starts as the backslash's location; its finish moves on with each character read.
  location_span span;

  bool more() const { return cursor < limit; }

  // Moves the text and the location cursor together. Stepping the cursor alone would shift the
  // location of every later character.
  void advance()
  {
    cursor++;
    if (work->locations)
      span.finish = next_string_location(work->locations).finish;
  }
};

// Entered with the cursor on the letter after the backslash. _cpp_valid_ucn gets the address of
// the cursor, and in span mode the span and location cursor too, so that it can move them past the
// escape.
void convert_ucn(interpretation *work, escape_reader *in)
{
  preprocessor_instance *reader = work->reader;
  in->advance(); // the u, U or N
  // The call needs a state to work on, but a literal has no use for the result, so it is dropped.
  normalize_state unused = {0, 0, 0};
  uint32_t value;
  _cpp_valid_ucn(reader, &in->cursor, in->limit, IDENT_POS_LITERAL, &unused, &value,
                 work->locations ? &in->span : nullptr, work->locations);
  // Six bytes of UTF-8 in its long form carry 31 bits, so larger values cannot be encoded. No
  // library call has failed here, hence errno is set by hand before the report.
  if (value > 0x7FFFFFFF) {
    errno = EILSEQ;
    report_system_error(reader, level_error, "converting UCN to source character set");
    return;
  }
  unsigned char bytes[6];
  unsigned length = encode_utf8_code_point(value, bytes);
  // A UCN names a character, so it goes through the converter, unlike the numeric escapes: U+20AC
  // becomes E2 82 AC first and is then converted.
  if (!work->converter.convert(work->converter.handle, bytes, length, &work->output))
    report_system_error(reader, level_error, "converting UCN to execution character set");
}

// Writes the number as one code unit, bypassing the converter. It is cut to the width of the unit
// after the diagnostic: \x1FF in an 8-bit string is written as 0xFF.
void write_numeric(interpretation *work, uint64_t value, bool overflow, const char *range_text)
{
  uint64_t width = (uint64_t) work->converter.width;
  uint64_t mask = width_mask(width);
  if (overflow || (value & ~mask)) {
    report_at_level(work->reader, level_pedwarn, "%s", range_text);
    value &= mask;
  }
  append_numeric_escape(work->reader, value, &work->output, width);
}

// The '}' that ends \x{...} or \o{...} (LETTER) begun at BASE, with the
// checks shared by both.  False when an error was reported.
bool close_delimited(interpretation *work, escape_reader *in, const unsigned char *base,
                     char letter, bool digits)
{
  preprocessor_instance *reader = work->reader;
  // The message quotes the escape from its backslash up to the character that should have been
  // '}'.
  if (!in->more() || *in->cursor != '}') {
    report_at_level(reader, level_error, "'\\%c{' not terminated with '}' after %.*s", letter,
                    (int) (in->cursor - base), base);
    return false;
  }
  // The brace is consumed before the check for digits, so after \x{} reading resumes behind it.
  in->advance();
  if (!digits) {
    report_at_level(reader, level_error, "empty delimited escape sequence");
    return false;
  }
  if (reader->settings.pedantic && !reader->settings.delimited_escapes)
    report_at_level(reader, level_pedwarn, "delimited escape sequences are only valid in C++23");
  return true;
}

// \x and its digits, or \x{digits}.
void convert_hex(interpretation *work, escape_reader *in)
{
  preprocessor_instance *reader = work->reader;
  // The cursor is on the x, so this is the backslash.
  const unsigned char *base = in->cursor - 1;
  if (reader->settings.warn_traditional)
    report_warning_for(reader, REASON_TRADITIONAL, "the meaning of '\\x' is different in traditional C");
  in->advance();
  bool delimited = in->more() && *in->cursor == '{';
  if (delimited)
    in->advance();
  uint64_t value = 0;
  bool digits = false, overflow = false;
  // There is no limit on digits: \x41bc is one escape with the value 0x41BC.
  while (in->more() && hex_digit_value(*in->cursor) >= 0) {
    // Tested before the shift, while the bits about to be lost are still there. In \x123456789 the
    // ninth digit finds 0x12345678 with its top four bits in use, so overflow is set and
    // 0x23456789 remains.
    overflow |= (value & 0xF0000000u) != 0;
    value = ((value << 4) | (uint64_t) hex_digit_value(*in->cursor)) & 0xFFFFFFFFu;
    digits = true;
    in->advance();
  }
  if (delimited) {
    if (!close_delimited(work, in, base, 'x', digits))
      return;
  } else if (!digits) {
    // Returning here writes nothing, but the rest of the string is still interpreted.
    report_at_level(reader, level_error, "\\x used with no following hex digits");
    return;
  }
  write_numeric(work, value, overflow, "hex escape sequence out of range");
}

// Up to three octal digits, or \o{digits}.
void convert_octal(interpretation *work, escape_reader *in)
{
  preprocessor_instance *reader = work->reader;
  const unsigned char *base = in->cursor - 1;
  uint64_t value = 0;
  bool overflow = false;
  if (*in->cursor == 'o') {
    in->advance();
    if (!in->more() || *in->cursor != '{') {
      report_at_level(reader, level_error, "'\\o' not followed by '{'");
      return;
    }
    in->advance();
    bool digits = false;
    while (in->more() && *in->cursor >= '0' && *in->cursor <= '7') {
      // An octal digit shifts by three, so the top three of the 32 bits are checked.
      overflow |= (value & 0xE0000000u) != 0;
      value = ((value << 3) | (uint64_t) (*in->cursor - '0')) & 0xFFFFFFFFu;
      digits = true;
      in->advance();
    }
    if (!close_delimited(work, in, base, 'o', digits))
      return;
  } else {
    // Stops after three digits: \1234 is \123 followed by a plain 4. The largest value, \777 or
    // 0x1FF, cannot overflow 32 bits, and write_numeric checks it against the character width.
    for (int count = 0; count < 3 && in->more() && *in->cursor >= '0' && *in->cursor <= '7';
         count++) {
      value = (value << 3) | (uint64_t) (*in->cursor - '0');
      in->advance();
    }
  }
  write_numeric(work, value, overflow, "octal escape sequence out of range");
}

void report_unknown_escape(preprocessor_instance *reader, unsigned char c)
{
  // A character with no visible form is shown as three octal digits, a space as \040.
  if (isgraph(c))
    report_at_level(reader, level_pedwarn, "unknown escape sequence: '\\%c'", c);
  else {
    char octal[8];
    snprintf(octal, sizeof octal, "%03o", c);
    report_at_level(reader, level_pedwarn, "unknown escape sequence: '\\%s'", octal);
  }
}

// One escape sequence, the backslash already read.
void convert_escape(interpretation *work, escape_reader *in)
{
  preprocessor_instance *reader = work->reader;
  const preprocessor_settings &settings = reader->settings;
  unsigned char c = *in->cursor;
  switch (c) {
  case 'u':
  case 'U':
  case 'N':
    convert_ucn(work, in);
    return;
  case 'x':
    convert_hex(work, in);
    return;
  case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
  case 'o':
    convert_octal(work, in);
    return;
  // These keep their own value and are converted like the rest below.
  case '\\': case '\'': case '"': case '?':
    break;
  case '(': case '[': case '{': case '%':
    // They stand for themselves; a pedantic run counts them as unknown.
    if (settings.pedantic)
      report_unknown_escape(reader, c);
    break;
  // The codes given here are in the source character set; the converter call at the end turns them
  // into the execution set.
  case 'b': c = 8; break;
  case 'f': c = 12; break;
  case 'n': c = '\n'; break;
  case 'r': c = '\r'; break;
  case 't': c = '\t'; break;
  case 'v': c = 11; break;
  case 'a':
    if (settings.warn_traditional)
      report_warning_for(reader, REASON_TRADITIONAL, "the meaning of '\\a' is different in traditional C");
    c = 7;
    break;
  case 'e':
  case 'E':
    if (settings.pedantic)
      report_at_level(reader, level_pedwarn, "non-ISO-standard escape sequence, '\\%c'", c);
    c = 27;
    break;
  // The backslash is dropped and the character kept, so \q yields q.
  default:
    report_unknown_escape(reader, c);
    break;
  }
  // The letter is consumed only here, for the simple escapes. The UCN, hex and octal branches have
  // already moved past theirs and return early.
  in->advance();
  if (!work->converter.convert(work->converter.handle, &c, 1, &work->output))
    report_system_error(reader, level_error, "converting escape sequence to execution character set");
}

// Every byte written since FROM gets SPAN.
void record_spans(interpretation *work, size_t from, location_span span)
{
  // One escape can yield several bytes: a character of three bytes adds three entries with the
  // same span.
  for (size_t i = from; i < work->output.length; i++)
    append_char_range(work->ranges, span);
}

// Moves only the location cursor, for characters that produce no output; the caller moves its own
// text pointer.
void skip_located(interpretation *work, const unsigned char *from, const unsigned char *to)
{
  if (work->locations)
    for (; from < to; from++)
      next_string_location(work->locations);
}

// Plain characters: through the converter, one location each in span mode.
bool convert_run(interpretation *work, const unsigned char *from, const unsigned char *to,
                 int check_line)
{
  if (work->locations) {
    // One location is added per source byte, which matches the output only if the converter copies
    // bytes one for one.
    if (!is_identity(work->converter))
      report_consistency_failure(checks_file, check_line, "cpp_interpret_string_1");
    append_string_locations(work->ranges, (unsigned) (to - from), work->locations);
  }
  if (work->converter.convert(work->converter.handle, from, (size_t) (to - from), &work->output))
    return true;
  // A failure here ends the whole string, whereas a failed escape is reported and skipped.
  report_system_error(work->reader, level_error, "converting to execution character set");
  return false;
}

// One token's characters between its quotes.
bool interpret_token(interpretation *work, const preprocessor_token *token)
{
  const unsigned char *text = token->value.literal.text;
  const unsigned char *end = text + token->value.literal.length;
  const unsigned char *quote = text;
  // Steps over an encoding prefix such as u8 or LR.
  while (quote < end && *quote != '"' && *quote != '\'')
    quote++;
  // A token without a quote breaks an internal rule outside span mode; in span mode it is an
  // ordinary error.
  if (quote == end) {
    if (!work->locations)
      report_consistency_failure(checks_file, 2383, "cpp_interpret_string_1");
    report_at_level(work->reader, level_error, "missing open quote");
    return false;
  }
  // The closing quote: a suffix after it holds none.
  const unsigned char *close = end - 1;
  while (close > quote && *close != *quote)
    close--;
  // Leaves the location cursor on the first character after the opening quote.
  skip_located(work, text, quote + 1);

  // A raw string. In R"x(ab)x" the quote is at 1, the parenthesis at 3 and the closing quote at 8;
  // the delimiter is 1 long, so body_end is 8 - 1 - 1 = 6, the closing parenthesis, and the body
  // is 4 up to 6.
  if (quote > text && quote[-1] == 'R') {
    const unsigned char *body = quote + 1;
    while (body < close && *body != '(')
      body++;
    size_t delimiter = (size_t) (body - quote - 1);
    const unsigned char *body_end = close - delimiter - 1;
    // With no parenthesis, or no room for the closing delimiter, the body becomes empty.
    if (body >= close || body_end < body + 1)
      body_end = body = close;
    else
      body++;
    skip_located(work, quote + 1, body);
    if (!convert_run(work, body, body_end, 2371))
      return false;
    // Passes the closing parenthesis and delimiter, so the location cursor ends on the closing
    // quote, as it does for an ordinary string.
    skip_located(work, body_end, close);
    return true;
  }

  const unsigned char *p = quote + 1;
  // Alternates between a run without backslashes, converted in one call, and a single escape.
  while (p < close) {
    const unsigned char *run = p;
    while (p < close && *p != '\\')
      p++;
    if (p > run && !convert_run(work, run, p, 2414))
      return false;
    if (p == close)
      break;
    escape_reader in = {p + 1, close, work, {0, 0}};
    // Takes the location of the backslash; advance then extends the span from there.
    if (work->locations)
      in.span = next_string_location(work->locations);
    // Noted before the conversion so that just the bytes this escape adds get its span. An escape
    // that wrote nothing gets no entry.
    size_t written = work->output.length;
    convert_escape(work, &in);
    if (work->locations)
      record_spans(work, written, in.span);
    p = in.cursor;
  }
  return true;
}

} // namespace

// Stores a value as width / char_bits target bytes in the target's byte order. With 8-bit bytes
// and width 16, 0x20AC is AC 20 on a little-endian target and 20 AC on a big-endian one.
void append_numeric_escape(preprocessor_instance *reader, uint64_t value,
                           conversion_buffer *output, uint64_t width)
{
  uint64_t char_bits = reader->settings.target_char_bits;
  size_t count = width == char_bits || !char_bits ? 1 : (size_t) (width / char_bits);
  // A width smaller than a byte would divide to zero; at least one byte is written.
  if (!count)
    count = 1;
  while (output->allocated - output->length < count) {
    output->allocated += 256;
    output->text = (unsigned char *) checked_realloc(output->text, output->allocated);
  }
  unsigned char *out = output->text + output->length;
  uint64_t mask = width_mask(char_bits);
  for (size_t i = 0; i < count; i++) {
    uint64_t shift = i * char_bits;
    // A shift of 64 or more is undefined, so bytes beyond the value are written as zero.
    unsigned char c = (unsigned char) (shift < 64 ? (value >> shift) & mask : 0);
    out[reader->settings.target_big_endian ? count - 1 - i : i] = c;
  }
  output->length += count;
}

// Interprets the tokens in order into one buffer, ends it with a NUL and passes it to the caller,
// who must free the text. Span mode needs one cursor per token and a range list; OUT may be null
// when just the ranges are wanted.
bool cpp_interpret_string_1(preprocessor_instance *reader, const preprocessor_token *tokens,
                            size_t count, interpreted_string *out, int kind,
                            string_location_cursor *cursors, char_range_list *ranges)
{
  if ((cursors == nullptr) != (ranges == nullptr))
    report_consistency_failure(checks_file, 2302, "cpp_interpret_string_1");
  interpretation work;
  work.reader = reader;
  // Chosen once from KIND, not from each token, so joined literals share one encoding.
  work.converter = select_token_converter(reader, kind);
  work.ranges = ranges;
  work.locations = nullptr;
  size_t first_length = count ? tokens[0].value.literal.length : 0;
  work.output.allocated = first_length > 256 ? first_length : 256;
  work.output.text = (unsigned char *) checked_malloc(work.output.allocated);
  work.output.length = 0;

  for (size_t i = 0; i < count; i++) {
    if (cursors)
      work.locations = &cursors[i];
    if (!interpret_token(&work, &tokens[i])) {
      // The buffer is still owned here on failure, and OUT is left untouched.
      free(work.output.text);
      return false;
    }
  }
  size_t nul = work.output.length;
  // The terminator is a full code unit: a 32-bit string with 8-bit bytes gets four zero bytes.
  // Every successful result therefore has a length of at least one.
  append_numeric_escape(reader, 0, &work.output, (uint64_t) work.converter.width);
  // The last token's cursor now stands on its closing quote, which becomes the location of the
  // NUL.
  if (work.locations)
    record_spans(&work, nul, next_string_location(work.locations));
  work.output.text = (unsigned char *) checked_realloc(work.output.text, work.output.length);
  if (out) {
    out->text = work.output.text;
    out->length = work.output.length;
  } else
    free(work.output.text);
  return true;
}

bool translate_string_tokens(preprocessor_instance *reader, const preprocessor_token *tokens,
                             size_t count, interpreted_string *out, int kind)
{
  return cpp_interpret_string_1(reader, tokens, count, out, kind, nullptr, nullptr);
}

// Escapes are still interpreted; what changes is that characters are copied instead of converted.
// This is done by swapping the reader's narrow converter for the length of the call.
bool read_string_tokens_verbatim(preprocessor_instance *reader, const preprocessor_token *tokens,
                                 size_t count, interpreted_string *out)
{
  encoding_converter saved = reader->narrow_converter;
  reader->narrow_converter.convert = convert_by_copying;
  reader->narrow_converter.handle = (void *) -1;
  reader->narrow_converter.width = (int) reader->settings.target_char_bits;
  bool ok = cpp_interpret_string_1(reader, tokens, count, out, TK_STRING, nullptr, nullptr);
  // Put back before the result is returned, so that a failed string also leaves the reader as it
  // was.
  reader->narrow_converter = saved;
  return ok;
}

namespace {

// The UTF-8 kinds are not among them, so their constants go through narrow_constant.
bool is_wide_kind(int kind)
{
  switch (kind) {
  case TK_WCHAR: case TK_CHAR16: case TK_CHAR32:
  case TK_WCHAR_USERDEF: case TK_CHAR16_USERDEF: case TK_CHAR32_USERDEF:
    return true;
  default:
    return false;
  }
}

bool is_utf8_kind(int kind) { return kind == TK_UTF8CHAR || kind == TK_UTF8CHAR_USERDEF; }

bool is_wchar_kind(int kind) { return kind == TK_WCHAR || kind == TK_WCHAR_USERDEF; }

// With width 8, 0x80 becomes 0xFFFFFF80 and 0x7F stays. The width must not be zero, since the sign
// bit is found at width - 1.
uint32_t sign_extend(uint32_t value, uint64_t width)
{
  if (width >= 32)
    return value;
  uint32_t mask = ((uint32_t) 1 << width) - 1;
  if (value & ((uint32_t) 1 << (width - 1)))
    return value | ~mask;
  return value & mask;
}

uint32_t narrow_constant(preprocessor_instance *reader, const interpreted_string &str, int kind,
                         unsigned *char_count, int *is_unsigned)
{
  const preprocessor_settings &settings = reader->settings;
  uint64_t width = settings.target_char_bits;
  // A 32-bit int with 8-bit characters holds four.
  uint64_t max_chars = width ? settings.target_int_bits / width : 1;
  uint32_t mask = (uint32_t) width_mask(width);
  uint32_t result = 0;
  size_t count = str.length - 1; // less the final NUL
  for (size_t i = 0; i < count; i++) {
    uint32_t c = str.text[i] & mask;
    // Earlier characters move up: 'ab' is 0x6162. In 'abcde' the first is shifted out, leaving
    // 0x62636465.
    result = width < 32 ? (result << width) | c : c;
  }
  if (is_utf8_kind(kind) && count > 1) {
    report_at_level(reader, level_error, "character constant too long for its type");
    count = 1;
    // The byte before the final NUL, so the last one counts.
    result = str.text[str.length - 2] & mask;
  } else if (count > max_chars) {
    count = (size_t) max_chars;
    report_at_level(reader, level_warning, "character constant too long for its type");
  } else if (count > 1 && settings.warn_multichar)
    report_warning_for(reader, REASON_MULTICHAR, "multi-character character constant");
  bool unsigned_value;
  // Several characters together have the value of an int, so the sign is taken at int width and
  // not at character width.
  if (count > 1) {
    unsigned_value = false;
    width = settings.target_int_bits;
  } else
    unsigned_value = is_utf8_kind(kind) ? settings.utf8char_unsigned : settings.char_unsigned;
  if (!unsigned_value)
    result = sign_extend(result, width);
  else if (width < 32)
    result &= ((uint32_t) 1 << width) - 1;
  *char_count = (unsigned) count;
  *is_unsigned = unsigned_value;
  return result;
}

uint32_t wide_constant(preprocessor_instance *reader, const interpreted_string &str, int kind,
                       unsigned *char_count, int *is_unsigned)
{
  const preprocessor_settings &settings = reader->settings;
  encoding_converter converter = select_token_converter(reader, kind);
  uint64_t width = (uint64_t) converter.width;
  uint64_t char_bits = settings.target_char_bits;
  // Target bytes per character: 4 for a 32-bit character with 8-bit bytes.
  size_t unit = char_bits && width > char_bits ? (size_t) (width / char_bits) : 1;
  uint32_t mask = (uint32_t) width_mask(char_bits);
  uint32_t result = 0;
  // The text ends with a NUL unit, so the last character starts two units before the end: with 8
  // bytes and a unit of 4, at 0. A shorter text has no character, and the result stays zero.
  if (str.length >= 2 * unit) {
    const unsigned char *last = str.text + str.length - 2 * unit;
    for (size_t j = 0; j < unit; j++) {
      // Takes the most significant byte first in either byte order, so the shifts rebuild the
      // value.
      unsigned char c = settings.target_big_endian ? last[j] : last[unit - 1 - j];
      result = char_bits < 32 ? (result << char_bits) | (c & mask) : c;
    }
  }
  // More than one character before the NUL; the value is already that of the last one.
  if (str.length > 2 * unit) {
    if (!settings.is_cxx)
      report_at_level(reader, level_warning, "character constant too long for its type");
    else if (!is_wchar_kind(kind) || settings.size_suffixes)
      report_at_level(reader, level_error, "character constant too long for its type");
    else
      report_at_level(reader, level_warning, "character constant too long for its type");
  }
  // Only the wchar_t kinds can be signed; the 16-bit and 32-bit kinds are always unsigned.
  bool unsigned_value = is_wchar_kind(kind) ? settings.wchar_unsigned : true;
  if (!unsigned_value)
    result = sign_extend(result, width);
  else if (width < 32)
    result &= ((uint32_t) 1 << width) - 1;
  *char_count = 1;
  *is_unsigned = unsigned_value;
  return result;
}

} // namespace

uint32_t interpret_char_constant(preprocessor_instance *reader, const preprocessor_token *token,
                                 unsigned *char_count, int *is_unsigned)
{
  *char_count = 0;
  *is_unsigned = 0;
  const unsigned char *text = token->value.literal.text;
  size_t length = token->value.literal.length;
  const unsigned char *quote = (const unsigned char *) memchr(text, '\'', length);
  // Caught before interpretation, as an empty body would yield just a NUL. The count and
  // signedness stay zero on this and the other error return.
  if (quote && quote + 1 < text + length && quote[1] == '\'') {
    report_at_level(reader, level_error, "empty character constant");
    return 0;
  }
  interpreted_string str;
  // The constant is read as a string of one token, so both helpers below must allow for the NUL at
  // its end.
  if (!cpp_interpret_string_1(reader, token, 1, &str, token->kind, nullptr, nullptr))
    return 0;
  uint32_t result = is_wide_kind(token->kind)
                        ? wide_constant(reader, str, token->kind, char_count, is_unsigned)
                        : narrow_constant(reader, str, token->kind, char_count, is_unsigned);
  free(str.text);
  return result;
}
