// ASCII character classes and case maps, independent of the locale.
#ifndef ZAV_SUPPORT_CHAR_TABLE_H
#define ZAV_SUPPORT_CHAR_TABLE_H

#include <cstdint>

enum {
  CHAR_UPPER = 0x0001,   // A-Z
  CHAR_LOWER = 0x0002,   // a-z
  CHAR_DIGIT = 0x0004,   // 0-9
  CHAR_XDIGIT = 0x0008,  // 0-9 A-F a-f
  CHAR_SPACE = 0x0010,   // blank \t \n \v \f \r
  CHAR_BLANK = 0x0020,   // blank \t
  CHAR_VSPACE = 0x0040,  // \n \r
  CHAR_NVSPACE = 0x0080, // blank \t \v \f
  CHAR_PUNCT = 0x0100,   // printable, not alphanumeric, not blank
  CHAR_PRINT = 0x0200,   // 0x20-0x7e
  CHAR_CNTRL = 0x0400,   // 0x00-0x1f, 0x7f
  CHAR_IDNUM = 0x0800,   // A-Z a-z 0-9 _
  CHAR_IDSTART = 0x1000, // A-Z a-z _
};

extern const uint16_t char_class_bits[256];
extern const unsigned char to_lower_map[256];
extern const unsigned char to_upper_map[256];
// Value of a hexadecimal digit, 0 for any other byte.
extern const unsigned char hex_digit_values[256];

inline bool char_has_class(int c, unsigned bits) {
  return (char_class_bits[(unsigned char)c] & bits) != 0;
}
inline bool char_is_alpha(int c) { return char_has_class(c, CHAR_UPPER | CHAR_LOWER); }
inline bool char_is_alnum(int c) { return char_has_class(c, CHAR_UPPER | CHAR_LOWER | CHAR_DIGIT); }
inline bool char_is_upper(int c) { return char_has_class(c, CHAR_UPPER); }
inline bool char_is_lower(int c) { return char_has_class(c, CHAR_LOWER); }
inline bool char_is_digit(int c) { return char_has_class(c, CHAR_DIGIT); }
inline bool char_is_xdigit(int c) { return char_has_class(c, CHAR_XDIGIT); }
inline bool char_is_space(int c) { return char_has_class(c, CHAR_SPACE); }
inline bool char_is_blank(int c) { return char_has_class(c, CHAR_BLANK); }
inline bool char_is_vspace(int c) { return char_has_class(c, CHAR_VSPACE); }
inline bool char_is_nvspace(int c) { return char_has_class(c, CHAR_NVSPACE); }
inline bool char_is_punct(int c) { return char_has_class(c, CHAR_PUNCT); }
inline bool char_is_print(int c) { return char_has_class(c, CHAR_PRINT); }
inline bool char_is_graph(int c) { return char_has_class(c, CHAR_PUNCT | CHAR_UPPER | CHAR_LOWER | CHAR_DIGIT); }
inline bool char_is_cntrl(int c) { return char_has_class(c, CHAR_CNTRL); }
inline bool char_is_idnum(int c) { return char_has_class(c, CHAR_IDNUM); }
inline bool char_is_idstart(int c) { return char_has_class(c, CHAR_IDSTART); }
inline int char_to_lower(int c) { return to_lower_map[(unsigned char)c]; }
inline int char_to_upper(int c) { return to_upper_map[(unsigned char)c]; }
inline int hex_digit_value(int c) { return hex_digit_values[(unsigned char)c]; }

#endif
