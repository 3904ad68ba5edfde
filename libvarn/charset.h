// Character-set conversion and source reading.  The preprocessor works in
// UTF-8; built-in converters handle UTF-16 and UTF-32 in both byte orders,
// equal names copy, and iconv does everything else.
#ifndef ZAV_LIBVARN_CHARSET_H
#define ZAV_LIBVARN_CHARSET_H

#include "libvarn/location.h"

#include <cstddef>
#include <cstdint>

struct preprocessor_instance;
struct include_file;

// Text being converted: a block from checked allocation, owned by the
// caller; converters append to it and grow it.
struct conversion_buffer {
  unsigned char *text;
  size_t allocated;
  size_t length;
};

// On failure false with errno set: EILSEQ for an invalid sequence, EINVAL
// for input that ends inside a character, or what iconv set.
typedef bool (*conversion_fn)(void *handle, const unsigned char *input, size_t length,
                              conversion_buffer *output);

struct encoding_converter {
  conversion_fn convert;
  // The iconv descriptor, a built-in converter's byte order (nonzero:
  // big-endian), or (void *) -1 for the identity.
  void *handle;
  int width; // bits of one execution character; -1 until the owner sets it
  const char *from;
  const char *to;
};

// One UTF-8 character of 1 to 6 bytes at *CURSOR (before END) into *VALUE,
// moving the cursor past it: 0, or the errno of the failure (EILSEQ for a
// bad, overlong or surrogate form, EINVAL when END cuts the character
// short), leaving the cursor.
int decode_utf8_char(const unsigned char **cursor, const unsigned char *end, uint32_t *value);

// READER may be null: failures then go unreported.
encoding_converter init_encoding_converter(preprocessor_instance *reader, const char *to,
                                           const char *from);

bool convert_by_copying(void *handle, const unsigned char *input, size_t length,
                        conversion_buffer *output);
bool run_iconv_conversion(void *handle, const unsigned char *input, size_t length,
                          conversion_buffer *output);
bool encode_utf8_as_utf32(void *handle, const unsigned char *input, size_t length,
                          conversion_buffer *output);
bool encode_utf8_as_utf16(void *handle, const unsigned char *input, size_t length,
                          conversion_buffer *output);
bool decode_utf32_into_utf8(void *handle, const unsigned char *input, size_t length,
                            conversion_buffer *output);
bool decode_utf16_into_utf8(void *handle, const unsigned char *input, size_t length,
                            conversion_buffer *output);

// Converts BUFFER (SIZE bytes allocated, LENGTH used, from checked
// allocation; taken over) from CHARSET to UTF-8.  The text is followed by
// an end-of-line byte (a carriage return when the text ends in one, else a
// newline) and 16 zero bytes in all, which *LENGTH_OUT does not count; a
// leading byte-order mark is skipped.  Null with *LENGTH_OUT 0 when the
// conversion fails without a reader.
const unsigned char *recode_input_buffer(preprocessor_instance *reader, const char *charset,
                                         unsigned char *buffer, size_t size, size_t length,
                                         unsigned char **block_to_free, size_t *length_out);

// 3 when the text begins with a UTF-8 byte-order mark, else 0.
int detect_utf8_bom(const unsigned char *bytes, size_t length);
const char *get_default_input_charset();
bool check_charset_is_utf8(const char *name);
// Well-formed UTF-8 in the strict sense: at most four bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool check_utf8_well_formed(const unsigned char *bytes, size_t length);

bool open_source_file(include_file *file);
bool read_source_file(preprocessor_instance *reader, include_file *file, location_t location,
                      const char *charset);

struct utf8_source {
  unsigned char *block_to_free;
  const unsigned char *text;
  size_t length;
};

// A whole file as UTF-8, or all empty when it cannot be read or converted.
utf8_source read_source_as_utf8(const char *path, const char *charset);

#endif
