// Source-text conversion on arbitrary bytes: the first byte picks the
// input charset, the rest is the file's content.  Checks that well-formed
// UTF-8 round-trips through UTF-16 and UTF-32, that decoded UTF-16 is
// well-formed, and that the display-width walk consumes every byte.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "libvarn/charset.h"
#include "libvarn/display-width.h"
#include "support/checked-alloc.h"

// Turns one fuzz input into text and aborts when a promised property fails, which the fuzzer
// reports as a crash. The entry point recodes the bytes, and text that is well-formed UTF-8 then
// goes through round_trip, which calls convert out and back, and through the display-width walk.
// Input that cannot be converted is a normal result and returns 0.
static const char *const charsets[] = {
    "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "ISO-8859-1",
};

static bool convert(const char *to, const char *from, const unsigned char *in, size_t length,
                    conversion_buffer *out)
{
  encoding_converter converter = init_encoding_converter(nullptr, to, from);
  // The output starts with room for a single byte, so longer results make the converter enlarge
  // the buffer. The caller frees out->text.
  out->text = (unsigned char *) checked_malloc(1);
  out->allocated = 1;
  out->length = 0;
  return converter.convert(converter.handle, in, length, out);
}

static void round_trip(const char *middle, const unsigned char *text, size_t length)
{
  conversion_buffer there, back;
  if (!convert(middle, "UTF-8", text, length, &there))
    abort();
  if (!convert("UTF-8", middle, there.text, there.length, &back))
    abort();
  // Lengths are compared first, so memcmp runs only when both sides hold length bytes.
  if (back.length != length || memcmp(back.text, text, length) != 0)
    abort();
  free(there.text);
  free(back.text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  // The remainder keeps the index inside the table: with six names, byte 7 picks entry 1,
  // UTF-16LE.
  const char *charset = charsets[data[0] % (sizeof charsets / sizeof *charsets)];
  const unsigned char *input = data + 1;
  size_t length = size - 1;

  // The extra byte gives the buffer a capacity of length + 1, which is passed on below, and makes
  // the request nonzero for an empty input.
  unsigned char *buffer = (unsigned char *) checked_malloc(length + 1);
  memcpy(buffer, input, length);
  unsigned char *block = nullptr;
  size_t text_length = 0;
  const unsigned char *text =
      recode_input_buffer(nullptr, charset, buffer, length + 1, length, &block, &text_length);
  if (text) {
    // The converted text must be followed by a line end that is not counted in text_length.
    if (text[text_length] != '\n' && text[text_length] != '\r')
      abort();
    bool well_formed = check_utf8_well_formed(text, text_length);
    // For these charsets ill-formed output is a failure. For the others it is allowed and merely
    // skips the checks below.
    if (!strcmp(charset, "UTF-16LE") || !strcmp(charset, "UTF-16BE") ||
        !strcmp(charset, "ISO-8859-1"))
      if (!well_formed)
        abort();
    if (well_formed) {
      round_trip("UTF-16BE", text, text_length);
      round_trip("UTF-32LE", text, text_length);
    }
    column_width_rules rules = {8, 1, lookup_codepoint_width};
    cpp_display_width_computation walk((const char *) text, text_length, rules);
    while (!walk.done()) {
      int before = walk.bytes_processed();
      walk.consume_codepoint();
      // Each step has to move forward, or the loop might never end.
      if (walk.bytes_processed() <= before)
        abort();
    }
    if ((size_t) walk.bytes_processed() != text_length)
      abort();
  }
  free(block);
  return 0;
}
