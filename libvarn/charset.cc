// Character-set conversion and source reading.
#include "libvarn/charset.h"

#include "libvarn/errors.h"
#include "libvarn/include-file.h"
#include "libvarn/internal.h"
#include "libvarn/ucn.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <unistd.h>

// Converts text between encodings, loads source files as UTF-8 and sets up the
// execution-character-set converters. init_encoding_converter pairs a routine with a handle, which
// is this unused marker for copying, a byte-order flag for the built-in UTF routines or an iconv
// descriptor, so the two must stay together. The routines append to a conversion_buffer that they
// enlarge as needed, and return false with errno set on failure. A source file passes through
// open_source_file, read_source_file and recode_input_buffer in that order. The reader's
// converters must be initialized before they are selected and closed when no longer used.
static void *const identity_handle = (void *) -1;

// The built-in rows store 0 or 1 as the handle, so null means little-endian. It must not be asked
// about an iconv descriptor.
static bool big_endian(void *handle) { return handle != nullptr; }

static bool fail_with(int error)
{
  errno = error;
  return false;
}

// Reallocating may move the text, so pointers into it have to be computed again afterwards.
static void grow_by(conversion_buffer *output, size_t step)
{
  output->allocated += step;
  output->text = (unsigned char *) checked_realloc(output->text, output->allocated);
}

// Room for the next output unit, in steps of 256 bytes.
static void make_room(conversion_buffer *output, size_t needed)
{
  while (output->allocated - output->length < needed)
    grow_by(output, 256);
}

// Decodes one character and returns 0, EILSEQ for a malformed sequence or EINVAL for one cut off
// by end. The cursor and value change only on success. The cursor must be before end, since the
// first byte is read unchecked.
int decode_utf8_char(const unsigned char **cursor, const unsigned char *end,
                            uint32_t *value)
{
  const unsigned char *p = *cursor;
  unsigned char lead = *p;
  unsigned length;
  uint32_t result;
  if (lead < 0x80) {
    *value = lead;
    *cursor = p + 1;
    return 0;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
    result = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // The lead keeps its low four bits and each further byte adds six. E2 82 AC gives 2, then
    // 0x82, then 0x20AC.
    length = 3;
    result = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
    result = lead & 0x07;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    length = 5;
    result = lead & 0x03;
  } else if (lead >= 0xFC && lead <= 0xFD) {
    length = 6;
    result = lead & 0x01;
  } else
    return EILSEQ;
  for (unsigned i = 1; i < length; i++) {
    // Checked before each read, so a sequence truncated at the end of the input is told apart from
    // a malformed one.
    if (p + i >= end)
      return EINVAL;
    if ((p[i] & 0xC0) != 0x80)
      return EILSEQ;
    result = (result << 6) | (p[i] & 0x3F);
  }
  // The smallest value that needs each length, indexed by that length. C0 80 decodes to 0, which
  // is below 0x80, and is rejected as overlong.
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (result < smallest[length] || (result >= 0xD800 && result <= 0xDFFF))
    return EILSEQ;
  *value = result;
  *cursor = p + length;
  return 0;
}

static void put_utf8(conversion_buffer *output, uint32_t value)
{
  if (value < 0x80) {
    make_room(output, 1);
    output->text[output->length++] = (unsigned char) value;
    return;
  }
  // Six bytes is the longest form that the decoder above accepts, for values up to 0x7FFFFFFF.
  unsigned char bytes[6];
  unsigned length = encode_utf8_code_point(value, bytes);
  make_room(output, length);
  memcpy(output->text + output->length, bytes, length);
  output->length += length;
}

// Appends the low size bytes of value in the requested byte order.
static void put_unit(conversion_buffer *output, uint32_t value, unsigned size, bool big)
{
  make_room(output, size);
  unsigned char *out = output->text + output->length;
  for (unsigned i = 0; i < size; i++) {
    // For 0xD83D in two bytes, big-endian shifts by 8 and then 0 and writes D8 3D; little-endian
    // writes 3D D8.
    unsigned shift = big ? 8 * (size - 1 - i) : 8 * i;
    out[i] = (unsigned char) (value >> shift);
  }
  output->length += size;
}

// The inverse of put_unit; the caller must have checked that size bytes are available.
static uint32_t get_unit(const unsigned char *in, unsigned size, bool big)
{
  uint32_t value = 0;
  for (unsigned i = 0; i < size; i++)
    value |= (uint32_t) in[i] << (big ? 8 * (size - 1 - i) : 8 * i);
  return value;
}

bool convert_by_copying(void *, const unsigned char *input, size_t length,
                        conversion_buffer *output)
{
  if (output->length + length > output->allocated) {
    size_t size = output->length + length;
    // A quarter more than needed is reserved, so that repeated appends do not reallocate each
    // time.
    output->allocated = size + size / 4;
    output->text = (unsigned char *) checked_realloc(output->text, output->allocated);
  }
  // Skipped for empty input, where either pointer may be null and memcpy does not allow that.
  if (length)
    memcpy(output->text + output->length, input, length);
  output->length += length;
  return true;
}

// On failure the characters converted so far stay in the output.
bool encode_utf8_as_utf32(void *handle, const unsigned char *input, size_t length,
                          conversion_buffer *output)
{
  const unsigned char *end = input + length;
  while (input < end) {
    uint32_t value;
    if (int error = decode_utf8_char(&input, end, &value))
      return fail_with(error);
    put_unit(output, value, 4, big_endian(handle));
  }
  return true;
}

bool encode_utf8_as_utf16(void *handle, const unsigned char *input, size_t length,
                          conversion_buffer *output)
{
  const unsigned char *end = input + length;
  while (input < end) {
    uint32_t value;
    if (int error = decode_utf8_char(&input, end, &value))
      return fail_with(error);
    // Surrogate pairs reach no further than U+10FFFF, while the decoder accepts larger values.
    if (value > 0x10FFFF)
      return fail_with(EILSEQ);
    if (value <= 0xFFFF)
      put_unit(output, value, 2, big_endian(handle));
    else {
      // For U+1F600 the remainder is 0xF600. Its upper ten bits are 0x3D and its lower ten 0x200,
      // which gives the pair D83D DE00.
      value -= 0x10000;
      put_unit(output, 0xD800 + (value >> 10), 2, big_endian(handle));
      put_unit(output, 0xDC00 + (value & 0x3FF), 2, big_endian(handle));
    }
  }
  return true;
}

bool decode_utf32_into_utf8(void *handle, const unsigned char *input, size_t length,
                            conversion_buffer *output)
{
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t value = get_unit(input + i, 4, big_endian(handle));
    // Surrogates are not characters in UTF-32, so they are refused rather than encoded.
    if ((value >= 0xD800 && value <= 0xDFFF) || value >= 0x7FFFFFFF)
      return fail_with(EILSEQ);
    put_utf8(output, value);
  }
  // One to three leftover bytes mean an incomplete unit, which is reported as EINVAL after the
  // whole units have been converted.
  return i == length ? true : fail_with(EINVAL);
}

bool decode_utf16_into_utf8(void *handle, const unsigned char *input, size_t length,
                            conversion_buffer *output)
{
  bool big = big_endian(handle);
  size_t i = 0;
  while (i + 2 <= length) {
    uint32_t unit = get_unit(input + i, 2, big);
    // A low surrogate is legal only after a high one, and the branch below consumes that pair in
    // one step, so meeting one here means it is unpaired.
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return fail_with(EILSEQ);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The high surrogate is the last whole unit, so its partner is cut off and not merely wrong.
      if (i + 4 > length)
        return fail_with(EINVAL);
      uint32_t low = get_unit(input + i + 2, 2, big);
      if (low < 0xDC00 || low > 0xDFFF)
        return fail_with(EILSEQ);
      // Reverses the split in encode_utf8_as_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      put_utf8(output, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 4;
    } else {
      put_utf8(output, unit);
      i += 2;
    }
  }
  return i == length ? true : fail_with(EINVAL);
}

bool run_iconv_conversion(void *handle, const unsigned char *input, size_t length,
                          conversion_buffer *output)
{
  iconv_t descriptor = (iconv_t) handle;
  // Puts the descriptor back into its initial shift state, since it is reused and an earlier
  // conversion may have stopped midway.
  if (iconv(descriptor, nullptr, nullptr, nullptr, nullptr) == (size_t) -1)
    return false;
  char *in = (char *) input;
  size_t in_left = length;
  size_t out_left = output->allocated - output->length;
  char *out = (char *) output->text + output->length;
  while (in_left > 0) {
    if (iconv(descriptor, &in, &in_left, &out, &out_left) != (size_t) -1)
      continue;
    // E2BIG only means that the output is full. Other errors end the conversion, with length set
    // to cover what was already written.
    if (errno != E2BIG) {
      output->length = output->allocated - out_left;
      return false;
    }
    // The offset is saved because growing may move the block. The added 256 bytes go to out_left
    // too, which keeps allocated - out_left equal to the bytes written.
    size_t used = out - (char *) output->text;
    grow_by(output, 256);
    out = (char *) output->text + used;
    out_left += 256;
  }
  // A call without input writes any closing shift sequence that a stateful encoding needs. It can
  // run out of room as well, so it is tried once more after growing.
  if (iconv(descriptor, nullptr, nullptr, &out, &out_left) == (size_t) -1) {
    if (errno != E2BIG) {
      output->length = output->allocated - out_left;
      return false;
    }
    size_t used = out - (char *) output->text;
    grow_by(output, 256);
    out = (char *) output->text + used;
    out_left += 256;
    if (iconv(descriptor, nullptr, nullptr, &out, &out_left) == (size_t) -1) {
      output->length = output->allocated - out_left;
      return false;
    }
  }
  output->length = output->allocated - out_left;
  return true;
}

// A conversion handled without iconv, looked up by a "from/to" key.
struct builtin_converter {
  const char *key;
  conversion_fn convert;
  int big_endian;
};

static const builtin_converter builtin_converter_table[] = {
    {"UTF-8/UTF-32LE", encode_utf8_as_utf32, 0},   {"UTF-8/UTF-32BE", encode_utf8_as_utf32, 1},
    {"UTF-8/UTF-16LE", encode_utf8_as_utf16, 0},   {"UTF-8/UTF-16BE", encode_utf8_as_utf16, 1},
    {"UTF-32LE/UTF-8", decode_utf32_into_utf8, 0}, {"UTF-32BE/UTF-8", decode_utf32_into_utf8, 1},
    {"UTF-16LE/UTF-8", decode_utf16_into_utf8, 0}, {"UTF-16BE/UTF-8", decode_utf16_into_utf8, 1},
};

// Chooses copying for equal names, then a built-in routine, then iconv. The names are stored as
// given and not duplicated, so they must outlive the converter. A null reader suppresses the error
// reports.
encoding_converter init_encoding_converter(preprocessor_instance *reader, const char *to,
                                           const char *from)
{
  // Starts as a plain copy, which is also what the caller gets when iconv cannot be opened. The
  // width of -1 stands until the caller sets one.
  encoding_converter result = {convert_by_copying, identity_handle, -1, from, to};
  if (strcasecmp(to, from) == 0)
    return result;
  char *key = format_new_string("%s/%s", from, to);
  // Keys match without regard to case, but the byte order must be spelled out: "UTF-16" alone
  // finds no row and goes to iconv.
  for (const builtin_converter &row : builtin_converter_table)
    if (strcasecmp(key, row.key) == 0) {
      result.convert = row.convert;
      result.handle = (void *) (intptr_t) row.big_endian;
      free(key);
      return result;
    }
  free(key);
  iconv_t descriptor = iconv_open(to, from);
  if (descriptor == (iconv_t) -1) {
    if (reader) {
      if (errno == EINVAL)
        report_at_level(reader, level_error, "conversion from %s to %s not supported by iconv",
                        from, to);
      else
        report_system_error(reader, level_error, "iconv_open");
    }
    return result;
  }
  result.convert = run_iconv_conversion;
  result.handle = (void *) descriptor;
  return result;
}

// Takes ownership of buffer, a heap block of size bytes with length in use. The result may point
// inside the block to free, so only *block_to_free may be passed to free.
const unsigned char *recode_input_buffer(preprocessor_instance *reader, const char *charset,
                                         unsigned char *buffer, size_t size, size_t length,
                                         unsigned char **block_to_free, size_t *length_out)
{
  encoding_converter converter = init_encoding_converter(reader, "UTF-8", charset);
  // With a copying converter the input block itself becomes the result and nothing is copied.
  conversion_buffer text = {buffer, size, length};
  if (converter.convert != convert_by_copying) {
    text.allocated = length > 65536 ? length : 65536;
    text.text = (unsigned char *) checked_malloc(text.allocated);
    text.length = 0;
    bool converted = converter.convert(converter.handle, buffer, length, &text);
    // Saved because free and iconv_close may change errno before the failure is reported.
    int error = errno;
    free(buffer);
    if (converter.convert == run_iconv_conversion)
      iconv_close((iconv_t) converter.handle);
    if (!converted) {
      // Without a reader a failed conversion yields null. With one, the error is reported and the
      // part converted so far is still returned.
      if (!reader) {
        free(text.text);
        *block_to_free = nullptr;
        *length_out = 0;
        return nullptr;
      }
      errno = error;
      report_at_level(reader, level_error, "failure to convert %s to %s", charset, "UTF-8");
    }
  }
  // Room for the end-of-line byte and the 16 bytes the line scanner may
  // read ahead, without keeping much more than that.
  if (text.allocated > text.length + 4096 || text.allocated < text.length + 16) {
    text.allocated = text.length + 16;
    text.text = (unsigned char *) checked_realloc(text.text, text.allocated);
  }
  memset(text.text + text.length, 0, 16);
  // Text ending in a carriage return gets another one, because a newline there would merge with it
  // into a single CR LF line end.
  text.text[text.length] =
      text.length > 0 && text.text[text.length - 1] == '\r' ? '\r' : '\n';
  *block_to_free = text.text;
  const unsigned char *start = text.text;
  // Checked after conversion, so a mark that came from another encoding is dropped as well. The
  // block's start is already stored, so moving start leaves the pointer to free intact.
  if (text.length > 2 && detect_utf8_bom(start, text.length)) {
    start += 3;
    text.length -= 3;
  }
  *length_out = text.length;
  return start;
}

// Returns the size of the mark, or 0 when there is none or the input is shorter than three bytes.
int detect_utf8_bom(const unsigned char *bytes, size_t length)
{
  return length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

const char *get_default_input_charset() { return "UTF-8"; }

bool check_charset_is_utf8(const char *name) { return strcasecmp(name, "UTF-8") == 0; }

// Stricter than decode_utf8_char: sequences stop at four bytes and U+10FFFF. Empty input is well
// formed.
bool check_utf8_well_formed(const unsigned char *bytes, size_t length)
{
  const unsigned char *p = bytes, *end = bytes + length;
  while (p < end) {
    unsigned char lead = *p;
    if (lead < 0x80) {
      p++;
      continue;
    }
    unsigned count;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF)
      count = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 3;
      if (lead == 0xE0)
        low = 0xA0; // overlong below U+0800
      else if (lead == 0xED)
        high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 4;
      if (lead == 0xF0)
        low = 0x90; // overlong below U+10000
      else if (lead == 0xF4)
        high = 0x8F; // above U+10FFFF
    } else
      return false;
    // The length is tested first, so a sequence cut off at the end is refused without reading past
    // it. The narrowed range matters only for the second byte; later ones need just the
    // continuation pattern.
    if ((size_t) (end - p) < count || p[1] < low || p[1] > high)
      return false;
    for (unsigned i = 2; i < count; i++)
      if ((p[i] & 0xC0) != 0x80)
        return false;
    p += count;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading source files.

bool open_source_file(include_file *file)
{
  // An empty path stands for standard input, which is already open as descriptor 0.
  if (file->path[0] == '\0')
    file->fd = 0;
  else {
    file->fd = open(file->path, O_RDONLY | O_NOCTTY);
    if (file->fd < 0) {
      // A path that runs through something other than a directory counts as not found, like any
      // missing file.
      file->err_no = errno == ENOTDIR ? ENOENT : errno;
      return false;
    }
  }
  int error = 0;
  if (fstat(file->fd, &file->st) != 0)
    error = errno;
  else if (S_ISDIR(file->st.st_mode))
    error = ENOENT;
  if (error) {
    // Descriptor 0 is left open, since it was not opened here.
    if (file->fd > 0)
      close(file->fd);
    file->fd = -1;
    file->err_no = error;
    return false;
  }
  file->err_no = 0;
  return true;
}

// Needs a file opened by open_source_file, whose st and fd it uses, and leaves the descriptor open
// for the caller to close. With a null reader failures are silent.
bool read_source_file(preprocessor_instance *reader, include_file *file, location_t location,
                      const char *charset)
{
  if (S_ISBLK(file->st.st_mode)) {
    if (reader)
      report_at_location(reader, level_error, location, "%s is a block device", file->path);
    return false;
  }
  bool regular = S_ISREG(file->st.st_mode);
  // A regular file's size is known in advance; for pipes and terminals it is only a starting
  // guess. The 16 extra bytes let recode_input_buffer add its padding without reallocating.
  size_t capacity = regular ? (size_t) file->st.st_size : 8192;
  unsigned char *buffer = (unsigned char *) checked_malloc(capacity + 16);
  size_t total = 0;
  for (;;) {
    // Reading stops at the recorded size even if the file has grown since, and an empty regular
    // file is not read at all.
    if (regular && total == capacity)
      break;
    ssize_t count = read(file->fd, buffer + total, capacity - total);
    if (count < 0) {
      // A signal interrupted the call before any data arrived, so the same read is repeated.
      if (errno == EINTR)
        continue;
      file->err_no = errno;
      if (reader)
        report_file_system_error(reader, level_error, file->path, location);
      free(buffer);
      return false;
    }
    if (count == 0)
      break;
    total += (size_t) count;
    // Doubling as soon as the buffer is full keeps the next read from asking for zero bytes, whose
    // result of 0 would look like the end of the input.
    if (!regular && total == capacity) {
      capacity *= 2;
      buffer = (unsigned char *) checked_realloc(buffer, capacity + 16);
    }
  }
  if (regular && total < capacity && reader)
    report_at_location(reader, level_warning, location, "%s is shorter than expected",
                       file->path);
  // The buffer is handed over here and must not be used or freed afterwards.
  file->buffer = recode_input_buffer(reader, charset, buffer, capacity + 16, total,
                                     &file->buffer_start, &file->length);
  file->buffer_valid = file->buffer != nullptr;
  return file->buffer_valid;
}

// Loads a whole file without a reader, so failure shows only as a null text. On success the caller
// has to free block_to_free, not text, which may start after a byte-order mark.
utf8_source read_source_as_utf8(const char *path, const char *charset)
{
  utf8_source result = {nullptr, nullptr, 0};
  include_file file = include_file();
  file.path = path;
  const char *slash = strrchr(path, '/');
  file.name = slash ? slash + 1 : path;
  file.fd = -1;
  if (!open_source_file(&file))
    return result;
  // The descriptor is closed whether or not the read succeeded, as the text no longer depends on
  // it.
  bool read = read_source_file(nullptr, &file, 0, charset);
  // Standard input stays open for the children.
  if (file.fd > 0)
    close(file.fd);
  if (read) {
    result.block_to_free = file.buffer_start;
    result.text = file.buffer;
    result.length = file.length;
  }
  return result;
}

// ---------------------------------------------------------------------------
// The reader's execution-character-set converters.

void init_reader_converters(preprocessor_instance *reader)
{
  const preprocessor_settings *s = &reader->settings;
  const char *utf16 = s->target_big_endian ? "UTF-16BE" : "UTF-16LE";
  const char *utf32 = s->target_big_endian ? "UTF-32BE" : "UTF-32LE";
  // Without a configured narrow set both names are UTF-8, and the conversion becomes plain
  // copying.
  const char *narrow = s->exec_charset ? s->exec_charset : "UTF-8";
  const char *wide = s->wide_exec_charset;
  // The default follows the target's wchar_t: 32 bits or more selects UTF-32, 16 to 31 bits
  // UTF-16, and anything narrower UTF-8.
  if (!wide)
    wide = s->target_wchar_bits >= 32 ? utf32 : s->target_wchar_bits >= 16 ? utf16 : "UTF-8";

  reader->narrow_converter = init_encoding_converter(reader, narrow, "UTF-8");
  // The width is the target's unit size in bits and is set after each initialization, which leaves
  // it at -1.
  reader->narrow_converter.width = (int) s->target_char_bits;
  reader->utf8_converter = init_encoding_converter(reader, "UTF-8", "UTF-8");
  reader->utf8_converter.width = (int) s->target_char_bits;
  reader->char16_converter = init_encoding_converter(reader, utf16, "UTF-8");
  reader->char16_converter.width = 16;
  reader->char32_converter = init_encoding_converter(reader, utf32, "UTF-8");
  reader->char32_converter.width = 32;
  reader->wide_converter = init_encoding_converter(reader, wide, "UTF-8");
  reader->wide_converter.width = (int) s->target_wchar_bits;
}

// Only iconv converters hold a resource; the others have nothing to release.
void close_reader_converters(preprocessor_instance *reader)
{
  encoding_converter *converters[] = {&reader->narrow_converter, &reader->utf8_converter,
                                      &reader->char16_converter, &reader->char32_converter,
                                      &reader->wide_converter};
  for (encoding_converter *converter : converters)
    if (converter->convert == run_iconv_conversion) {
      iconv_close((iconv_t) converter->handle);
      // Falling back to copying keeps a second call from closing the same descriptor again.
      converter->convert = convert_by_copying;
      converter->handle = identity_handle;
    }
}

// Returns a copy that shares the reader's handle, so it must not be used to convert after
// close_reader_converters, nor closed by the caller.
encoding_converter select_token_converter(preprocessor_instance *reader, int kind)
{
  switch (kind) {
  case TK_WCHAR:
  case TK_WSTRING:
  case TK_WCHAR_USERDEF:
  case TK_WSTRING_USERDEF:
    return reader->wide_converter;
  case TK_CHAR16:
  case TK_STRING16:
  case TK_CHAR16_USERDEF:
  case TK_STRING16_USERDEF:
    return reader->char16_converter;
  case TK_CHAR32:
  case TK_STRING32:
  case TK_CHAR32_USERDEF:
  case TK_STRING32_USERDEF:
    return reader->char32_converter;
  case TK_UTF8CHAR:
  case TK_UTF8STRING:
  case TK_UTF8CHAR_USERDEF:
  case TK_UTF8STRING_USERDEF:
    return reader->utf8_converter;
  default:
    // Plain characters and strings, and any kind not listed above, use the narrow set.
    return reader->narrow_converter;
  }
}

const char *narrow_exec_charset_name(preprocessor_instance *reader)
{
  return reader->narrow_converter.to;
}

const char *wide_exec_charset_name(preprocessor_instance *reader)
{
  return reader->wide_converter.to;
}

// Returns the character's single byte in the narrow execution set, or 0 after reporting an error.
// A result of 0 is therefore also what the null character gives in an ASCII-based set.
unsigned convert_host_char_to_exec(preprocessor_instance *reader, unsigned c)
{
  if (c > 126) {
    report_at_level(reader, level_internal_error,
                    "character 0x%lx is not in the basic source character set\n",
                    (unsigned long) c);
    return 0;
  }
  unsigned char byte = (unsigned char) c;
  // One byte is enough for the expected result; a converter that produces more enlarges the block,
  // and the length test below then catches it.
  conversion_buffer out = {(unsigned char *) checked_malloc(1), 1, 0};
  encoding_converter converter = reader->narrow_converter;
  unsigned result = 0;
  if (!converter.convert(converter.handle, &byte, 1, &out))
    report_system_error(reader, level_internal_error, "converting to execution character set");
  else if (out.length != 1)
    report_at_level(reader, level_internal_error,
                    "character 0x%lx is not unibyte in execution character set",
                    (unsigned long) c);
  else
    result = out.text[0];
  // Frees through out.text, because the conversion may have moved the block.
  free(out.text);
  return result;
}
