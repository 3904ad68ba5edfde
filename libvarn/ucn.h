// Universal character names and identifier characters: reading \u, \U,
// \u{...} and \N{...}, checking UTF-8 written in identifiers, which
// characters each language allows in identifiers, and how far an
// identifier is from Unicode normalization.
#ifndef ZAV_LIBVARN_UCN_H
#define ZAV_LIBVARN_UCN_H

#include <cstddef>
#include <cstdint>

struct preprocessor_instance;
struct identifier_node;
struct location_span;
struct string_location_cursor;

// Where a character stands: inside a literal, or first or later in an
// identifier.
enum identifier_position { IN_LITERAL = 0, IDENTIFIER_START = 1, IDENTIFIER_LATER = 2 };

// How normalized the identifier read so far is.
enum normalization_level {
  NORMALIZED_NFKC = 0,
  NORMALIZED_NFC = 1,
  NORMALIZED_IDENTIFIER_NFC = 2, // NFC except for decompositions only identifiers see
  NOT_NORMALIZED = 3,
};

// One per identifier being lexed; starts all zero.
struct normalization_state {
  uint32_t previous_starter;
  unsigned char previous_class;
  int level;
};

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

// Reads a universal character name; *CURSOR is just after the u, U or N and
// moves past what was read.  Inside a literal a bad name is reported and
// still yields a value; in an identifier false means the backslash is not
// a universal character name (and *CODE_POINT is 0).  SPAN, when given,
// is extended with CURSOR_LOCATIONS' location of every character read.
bool _cpp_valid_ucn(preprocessor_instance *reader, const unsigned char **cursor,
                    const unsigned char *limit, int position, normalization_state *state,
                    uint32_t *code_point, location_span *span,
                    string_location_cursor *cursor_locations);

// 0 not allowed in identifiers, 1 allowed, 2 allowed but not first.
int classify_identifier_char(preprocessor_instance *reader, uint32_t code_point,
                             normalization_state *state);

// Reads one UTF-8 character at *CURSOR.  In an identifier false leaves the
// cursor where it was: the character is not part of the identifier.
bool decode_identifier_utf8(preprocessor_instance *reader, const unsigned char **cursor,
                            const unsigned char *limit, int position,
                            normalization_state *state, uint32_t *code_point);

// The identifier spelled SPELLING with every universal character name
// replaced by its UTF-8 bytes, looked up (and inserted) in the table.
identifier_node *convert_identifier_ucns(preprocessor_instance *reader,
                                         const unsigned char *spelling, size_t length);

// UTF-8 bytes of VALUE (up to 0x7FFFFFFF) into OUT; their count, 1 to 6.
unsigned encode_utf8_code_point(uint32_t value, unsigned char out[6]);

#endif
