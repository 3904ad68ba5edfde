// Universal character names and identifier characters: reading \u, \U,
// \u{...} and \N{...}, checking UTF-8 written in identifiers, which
// characters each language allows in identifiers, and how far an
// identifier is from Unicode normalization.
#ifndef ZAV_LIBVARN_UCN_H
#define ZAV_LIBVARN_UCN_H

#include <cstddef>
#include <cstdint>

// The entry points (_cpp_valid_ucn, classify_identifier_char,
// decode_identifier_utf8, convert_identifier_ucns) are declared with the
// normalization state in libvarn/internal.h; this is the table behind them.

// Flags of identifier_char_ranges.
enum {
  IDCHAR_C99 = 0x001,
  IDCHAR_C99_NOT_FIRST = 0x002,
  IDCHAR_CXX98 = 0x004,
  IDCHAR_C11 = 0x008,
  IDCHAR_C11_NOT_FIRST = 0x010,
  IDCHAR_CXX23 = 0x020,
  IDCHAR_CXX23_NOT_FIRST = 0x040,
  IDCHAR_NFC_FOR_IDENTIFIERS = 0x080,
  IDCHAR_NFC = 0x100,
  IDCHAR_NFKC = 0x200,
  IDCHAR_NFC_DEPENDS_ON_PREVIOUS = 0x400,
};

// Row i covers the code points after row i - 1's last up to its own.
struct identifier_char_range {
  uint16_t flags;
  uint8_t combining_class;
  uint8_t unused;
  uint32_t last;
};

extern const identifier_char_range identifier_char_ranges[];
extern const unsigned identifier_char_range_count;

// UTF-8 bytes of VALUE (up to 0x7FFFFFFF) into OUT; their count, 1 to 6.
unsigned encode_utf8_code_point(uint32_t value, unsigned char out[6]);

#endif
