// Stand-in for universal character names and identifier characters until
// they are built: no universal character name and no extended character is
// accepted in an identifier.  UTF-8 is still decoded, so that literals and
// comments can be checked for invalid sequences.
#include "libvarn/internal.h"

bool _cpp_valid_ucn(preprocessor_instance *, const unsigned char **, const unsigned char *,
                    int, normalize_state *, uint32_t *code_point, location_span *,
                    string_location_cursor *)
{
  *code_point = 0;
  return false;
}

int classify_identifier_char(preprocessor_instance *, uint32_t, normalize_state *)
{
  return 0;
}

// One character of 1 to 6 bytes; overlong forms and surrogates fail.
static bool decode_utf8(const unsigned char **cursor, const unsigned char *limit,
                        uint32_t *value)
{
  const unsigned char *p = *cursor;
  unsigned char lead = *p;
  unsigned length;
  uint32_t result;
  if (lead < 0x80) {
    length = 1;
    result = lead;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
    result = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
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
  } else {
    return false;
  }
  for (unsigned i = 1; i < length; i++) {
    if (p + i >= limit || (p[i] & 0xC0) != 0x80)
      return false;
    result = (result << 6) | (p[i] & 0x3F);
  }
  static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (length > 1 && (result < smallest[length] || (result >= 0xD800 && result <= 0xDFFF)))
    return false;
  *value = result;
  *cursor = p + length;
  return true;
}

bool decode_identifier_utf8(preprocessor_instance *, const unsigned char **cursor,
                            const unsigned char *limit, int identifier_pos, normalize_state *,
                            uint32_t *code_point)
{
  const unsigned char *p = *cursor;
  uint32_t value;
  if (!decode_utf8(&p, limit, &value))
    return false;
  if (identifier_pos != IDENT_POS_LITERAL)
    return false;
  *code_point = value;
  *cursor = p;
  return true;
}

identifier_node *convert_identifier_ucns(preprocessor_instance *reader,
                                         const unsigned char *spelling, size_t length)
{
  return lookup_identifier(reader, spelling, length);
}
