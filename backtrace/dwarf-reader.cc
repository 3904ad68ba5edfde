// The bounds-checked section reader and attribute values.
#include "backtrace/dwarf.h"

#include <stdio.h>
#include <string.h>

// Reads section bytes through a dwarf_buffer cursor and turns encoded attributes into tagged
// values. The read functions reach the bytes through take or memchr, bounded by the bytes left,
// and take alone advances the cursor here. A short read reports once, sets reported_underflow and
// yields zero or null, so callers check that flag to tell a real zero from truncated input.
// read_attribute_value picks the decoding from the form. String and address indexes come back
// unresolved, because the bases they need may appear later in the same entry; resolve_string_value
// and resolve_address_index finish them.
const char *const debug_section_names[DEBUG_SECTION_COUNT] = {
    ".debug_info",   ".debug_line", ".debug_abbrev",
    ".debug_ranges", ".debug_str",  ".debug_addr",
    ".debug_str_offsets", ".debug_line_str", ".debug_rnglists"};

// Positions start and at differ when reading begins inside a section: left counts from at, while
// start only serves to compute offsets for messages. The struct holds plain pointers, so copying
// it gives an independent look-ahead reader over the same bytes.
void init_dwarf_buffer(dwarf_buffer *buf, const char *name,
                       const unsigned char *start, const unsigned char *at,
                       uint64_t left, int is_bigendian,
                       lookup_error_callback on_error, void *data) {
  buf->name = name;
  buf->start = start;
  buf->buf = at;
  buf->left = left;
  buf->is_bigendian = is_bigendian;
  buf->on_error = on_error;
  buf->data = data;
  buf->reported_underflow = 0;
}

// The offset in the message is measured from start, as in "DWARF underflow in .debug_info at 18".
// The text lives on this stack frame, so the callback must copy it to keep it.
void dwarf_buf_error(dwarf_buffer *buf, const char *message, int errnum) {
  char text[200];
  snprintf(text, sizeof text, "%s in %s at %d", message, buf->name,
           static_cast<int>(buf->buf - buf->start));
  buf->on_error(buf->data, text, errnum);
}

namespace {

// Only the first short read of a reader is reported.
bool require(dwarf_buffer *buf, uint64_t count) {
  if (buf->left >= count) return true;
  if (!buf->reported_underflow) {
    dwarf_buf_error(buf, "DWARF underflow", 0);
    // The flag stays set for the life of this reader. A copied reader has its own flag, so a short
    // read in the copy leaves the original unmarked.
    buf->reported_underflow = 1;
  }
  return false;
}

// Consumes all count bytes or none: on a short read the cursor stays where it was.
const unsigned char *take(dwarf_buffer *buf, uint64_t count) {
  if (!require(buf, count)) return nullptr;
  const unsigned char *p = buf->buf;
  buf->buf += count;
  buf->left -= count;
  return p;
}

// Shifts bytes in from the most significant down, so p needs no alignment. Bytes 34 12 (hex) give
// 0x1234 in little-endian order, where index 1 is taken first, and 0x3412 in big-endian order.
uint64_t assemble(const unsigned char *p, int count, int is_bigendian) {
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    int at = is_bigendian ? i : count - 1 - i;
    v = (v << 8) | p[at];
  }
  return v;
}

}  // namespace

int skip_bytes(dwarf_buffer *buf, uint64_t count) {
  return take(buf, count) != nullptr;
}

// Returns a pointer into the section itself, not a copy, and moves past the NUL as well; an empty
// string therefore consumes one byte.
const char *read_string(dwarf_buffer *buf) {
  const void *nul = buf->left ? memchr(buf->buf, 0, buf->left) : nullptr;
  if (!nul) {
    // Report as reading one byte past the end.
    require(buf, buf->left + 1);
    return nullptr;
  }
  uint64_t len = static_cast<const unsigned char *>(nul) - buf->buf;
  const char *s = reinterpret_cast<const char *>(buf->buf);
  take(buf, len + 1);
  return s;
}

unsigned char read_byte(dwarf_buffer *buf) {
  const unsigned char *p = take(buf, 1);
  return p ? p[0] : 0;
}

signed char read_sbyte(dwarf_buffer *buf) {
  return static_cast<signed char>(read_byte(buf));
}

uint16_t read_u16(dwarf_buffer *buf) {
  const unsigned char *p = take(buf, 2);
  return p ? static_cast<uint16_t>(assemble(p, 2, buf->is_bigendian)) : 0;
}

uint32_t read_u24(dwarf_buffer *buf) {
  const unsigned char *p = take(buf, 3);
  return p ? static_cast<uint32_t>(assemble(p, 3, buf->is_bigendian)) : 0;
}

uint32_t read_u32(dwarf_buffer *buf) {
  const unsigned char *p = take(buf, 4);
  return p ? static_cast<uint32_t>(assemble(p, 4, buf->is_bigendian)) : 0;
}

uint64_t read_u64(dwarf_buffer *buf) {
  const unsigned char *p = take(buf, 8);
  return p ? assemble(p, 8, buf->is_bigendian) : 0;
}

uint64_t read_offset(dwarf_buffer *buf, int is_dwarf64) {
  return is_dwarf64 ? read_u64(buf) : read_u32(buf);
}

// An unsupported size is reported and yields 0 without moving the reader or setting
// reported_underflow.
uint64_t read_address(dwarf_buffer *buf, int addrsize) {
  switch (addrsize) {
    case 1: return read_byte(buf);
    case 2: return read_u16(buf);
    case 4: return read_u32(buf);
    case 8: return read_u64(buf);
    default:
      dwarf_buf_error(buf, "unrecognized address size", 0);
      return 0;
  }
}

// Each byte adds seven bits, lowest group first, until one has its top bit clear. Bytes e5 8e 26
// (hex) give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. A short read drops the partial value and
// returns 0.
uint64_t read_unsigned_leb128(dwarf_buffer *buf) {
  uint64_t ret = 0;
  unsigned shift = 0;
  bool overflow = false;
  for (;;) {
    const unsigned char *p = take(buf, 1);
    if (!p) return 0;
    // Shifting by 64 or more is undefined, so later bytes are read but not stored. Reading on to
    // the final byte leaves the cursor at the next item.
    if (shift < 64) {
      ret |= static_cast<uint64_t>(*p & 0x7f) << shift;
    } else if (!overflow) {
      dwarf_buf_error(buf, "LEB128 overflows uint64_t", 0);
      overflow = true;
    }
    shift += 7;
    if (!(*p & 0x80)) return ret;
  }
}

int64_t read_signed_leb128(dwarf_buffer *buf) {
  uint64_t ret = 0;
  unsigned shift = 0;
  bool overflow = false;
  unsigned char last;
  for (;;) {
    const unsigned char *p = take(buf, 1);
    if (!p) return 0;
    last = *p;
    if (shift < 64) {
      ret |= static_cast<uint64_t>(last & 0x7f) << shift;
    } else if (!overflow) {
      dwarf_buf_error(buf, "signed LEB128 overflows uint64_t", 0);
      overflow = true;
    }
    shift += 7;
    if (!(last & 0x80)) break;
  }
  // Bit 0x40 of the last byte is the sign and is copied into the bits above. The single byte 7f
  // (hex) leaves shift at 7 and becomes -1; bytes 80 7f leave shift at 14 and become -128. Once
  // shift reaches 64 no bits remain to fill.
  if ((last & 0x40) && shift < 64) ret |= ~static_cast<uint64_t>(0) << shift;
  return static_cast<int64_t>(ret);
}

namespace {

// Checks only where the string starts. That suffices because add_dwarf_module has cut the string
// sections to end at their last NUL. The offset equal to size is rejected, since no byte lies
// there.
int read_string_offset(dwarf_buffer *buf, uint64_t offset,
                       const unsigned char *section, size_t size,
                       const char *message, attribute_value *val) {
  if (offset >= size) {
    dwarf_buf_error(buf, message, 0);
    return 0;
  }
  val->kind = ATTR_STRING;
  val->u.string = reinterpret_cast<const char *>(section + offset);
  return 1;
}

// Must consume exactly the bytes of the form, or the attributes after it are misread. A fixed-size
// value cut short still returns 1 with a zero value, which is why gather_unit_ranges tests
// reported_underflow after an entry's attributes.
int read_form(uint64_t form, int64_t implicit_const, dwarf_buffer *buf,
              int is_dwarf64, int version, int addrsize,
              const dwarf_sections *sections, dwarf_module *altlink,
              attribute_value *val, int depth) {
  auto set = [val](attribute_kind kind, uint64_t v) {
    val->kind = kind;
    val->u.uint = v;
    return 1;
  };
  switch (form) {
    case 0x01: return set(ATTR_ADDRESS, read_address(buf, addrsize));
    // Blocks are stepped over, not kept: the length is read first, and the result tells whether
    // that many bytes existed.
    case 0x03: set(ATTR_BLOCK, 0); return skip_bytes(buf, read_u16(buf));
    case 0x04: set(ATTR_BLOCK, 0); return skip_bytes(buf, read_u32(buf));
    case 0x05: return set(ATTR_UNSIGNED, read_u16(buf));
    case 0x06: return set(ATTR_UNSIGNED, read_u32(buf));
    case 0x07: return set(ATTR_UNSIGNED, read_u64(buf));
    case 0x08: {
      const char *s = read_string(buf);
      if (!s) return 0;
      val->kind = ATTR_STRING;
      val->u.string = s;
      return 1;
    }
    case 0x09:
      set(ATTR_BLOCK, 0);
      return skip_bytes(buf, read_unsigned_leb128(buf));
    case 0x0a: set(ATTR_BLOCK, 0); return skip_bytes(buf, read_byte(buf));
    case 0x0b:
    case 0x0c: return set(ATTR_UNSIGNED, read_byte(buf));
    case 0x0d:
      val->kind = ATTR_SIGNED;
      val->u.sint = read_signed_leb128(buf);
      return 1;
    case 0x0e:
      return read_string_offset(buf, read_offset(buf, is_dwarf64),
                                sections->data[DEBUG_STR],
                                sections->size[DEBUG_STR],
                                "DW_FORM_strp out of range", val);
    case 0x0f: return set(ATTR_UNSIGNED, read_unsigned_leb128(buf));
    // The width depends on the version: with 8-byte addresses and 32-bit offsets this takes 8
    // bytes in version 2 and 4 bytes from version 3 on.
    case 0x10:
      return set(ATTR_INFO_REFERENCE, version == 2
                                          ? read_address(buf, addrsize)
                                          : read_offset(buf, is_dwarf64));
    case 0x11: return set(ATTR_UNIT_REFERENCE, read_byte(buf));
    case 0x12: return set(ATTR_UNIT_REFERENCE, read_u16(buf));
    case 0x13: return set(ATTR_UNIT_REFERENCE, read_u32(buf));
    case 0x14: return set(ATTR_UNIT_REFERENCE, read_u64(buf));
    case 0x15: return set(ATTR_UNIT_REFERENCE, read_unsigned_leb128(buf));
    case 0x16: {
      uint64_t real = read_unsigned_leb128(buf);
      // An implicit constant is stored in the abbreviation, and a form read from the entry has no
      // such value to use.
      if (real == 0x21) {
        dwarf_buf_error(buf, "DW_FORM_indirect to DW_FORM_implicit_const", 0);
        return 0;
      }
      // An indirect form may name another indirect form, so the depth limit bounds the recursion
      // on malformed input.
      if (depth >= dwarf_max_indirect_depth) {
        dwarf_buf_error(buf, "DW_FORM_indirect nested too deeply", 0);
        return 0;
      }
      return read_form(real, 0, buf, is_dwarf64, version, addrsize, sections,
                       altlink, val, depth + 1);
    }
    case 0x17: return set(ATTR_SECTION_REFERENCE, read_offset(buf, is_dwarf64));
    case 0x18:
      set(ATTR_EXPRESSION, 0);
      return skip_bytes(buf, read_unsigned_leb128(buf));
    case 0x19: return set(ATTR_UNSIGNED, 1);
    case 0x1a: return set(ATTR_STRING_INDEX, read_unsigned_leb128(buf));
    case 0x1b: return set(ATTR_ADDRESS_INDEX, read_unsigned_leb128(buf));
    case 0x1c: return set(ATTR_SECTION_REFERENCE, read_u32(buf));
    case 0x1d:
    case 0x1f21: {
      uint64_t offset = read_offset(buf, is_dwarf64);
      // The offset is already consumed here, so the next attribute is read from the right place
      // even when there is no alternate file. The value is then ATTR_NONE and counts as success.
      if (!altlink) return set(ATTR_NONE, 0);
      return read_string_offset(buf, offset,
                                altlink->sections.data[DEBUG_STR],
                                altlink->sections.size[DEBUG_STR],
                                "DW_FORM_strp_sup out of range", val);
    }
    case 0x1e: set(ATTR_BLOCK, 0); return skip_bytes(buf, 16);
    case 0x1f:
      return read_string_offset(buf, read_offset(buf, is_dwarf64),
                                sections->data[DEBUG_LINE_STR],
                                sections->size[DEBUG_LINE_STR],
                                "DW_FORM_line_strp out of range", val);
    case 0x20: return set(ATTR_TYPE_IDENTIFIER, read_u64(buf));
    case 0x21:
      // Consumes nothing from the entry; the value comes from the abbreviation.
      val->kind = ATTR_UNSIGNED;
      val->u.sint = implicit_const;
      return 1;
    case 0x22: return set(ATTR_SECTION_REFERENCE, read_unsigned_leb128(buf));
    case 0x23: return set(ATTR_RANGELIST_INDEX, read_unsigned_leb128(buf));
    case 0x24: return set(ATTR_SECTION_REFERENCE, read_u64(buf));
    case 0x25: return set(ATTR_STRING_INDEX, read_byte(buf));
    case 0x26: return set(ATTR_STRING_INDEX, read_u16(buf));
    case 0x27: return set(ATTR_STRING_INDEX, read_u24(buf));
    case 0x28: return set(ATTR_STRING_INDEX, read_u32(buf));
    case 0x29: return set(ATTR_ADDRESS_INDEX, read_byte(buf));
    case 0x2a: return set(ATTR_ADDRESS_INDEX, read_u16(buf));
    case 0x2b: return set(ATTR_ADDRESS_INDEX, read_u24(buf));
    case 0x2c: return set(ATTR_ADDRESS_INDEX, read_u32(buf));
    case 0x1f01:
    case 0x1f02: return set(ATTR_SECTION_REFERENCE, read_unsigned_leb128(buf));
    case 0x1f20: {
      uint64_t offset = read_offset(buf, is_dwarf64);
      if (!altlink) return set(ATTR_NONE, 0);
      return set(ATTR_ALT_INFO_REFERENCE, offset);
    }
    default:
      // The size of an unknown form is unknown too, so the rest of the entry cannot be located and
      // reading has to stop.
      dwarf_buf_error(buf, "unrecognized DWARF form", -1);
      return 0;
  }
}

}  // namespace

int read_attribute_value(uint64_t form, int64_t implicit_const,
                         dwarf_buffer *buf, int is_dwarf64, int version,
                         int addrsize, const dwarf_sections *sections,
                         dwarf_module *altlink, attribute_value *val) {
  return read_form(form, implicit_const, buf, is_dwarf64, version, addrsize,
                   sections, altlink, val, 0);
}

int resolve_string_value(const dwarf_sections *sections, int is_dwarf64,
                         int is_bigendian, uint64_t str_offsets_base,
                         const attribute_value *val,
                         lookup_error_callback on_error, void *data,
                         const char **string) {
  if (val->kind == ATTR_STRING) {
    *string = val->u.string;
    return 1;
  }
  // Other kinds succeed without touching *string, so callers set it to null beforehand.
  if (val->kind != ATTR_STRING_INDEX) return 1;
  uint64_t width = is_dwarf64 ? 8 : 4;
  uint64_t size = sections->size[DEBUG_STR_OFFSETS];
  uint64_t index = val->u.uint;
  // The division keeps base + index * width from wrapping, the second test keeps the subtraction
  // from wrapping, and the third requires a whole slot. With base 8, index 3 and width 4 the slot
  // starts at 20, so size must be at least 24.
  if (index > (UINT64_MAX - str_offsets_base) / width ||
      str_offsets_base + index * width > size ||
      size - (str_offsets_base + index * width) < width) {
    on_error(data, "DW_FORM_strx value out of range", 0);
    return 0;
  }
  uint64_t at = str_offsets_base + index * width;
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_str_offsets",
                    sections->data[DEBUG_STR_OFFSETS],
                    sections->data[DEBUG_STR_OFFSETS] + at, size - at,
                    is_bigendian, on_error, data);
  uint64_t offset = read_offset(&buf, is_dwarf64);
  if (offset >= sections->size[DEBUG_STR]) {
    dwarf_buf_error(&buf, "DW_FORM_strx offset out of range", 0);
    return 0;
  }
  *string = reinterpret_cast<const char *>(sections->data[DEBUG_STR] + offset);
  return 1;
}

int resolve_address_index(const dwarf_sections *sections, uint64_t addr_base,
                          int addrsize, int is_bigendian, uint64_t index,
                          lookup_error_callback on_error, void *data,
                          uint64_t *address) {
  uint64_t size = sections->size[DEBUG_ADDR];
  uint64_t width = static_cast<uint64_t>(addrsize);
  // The zero test must come first because width is the divisor. With base 8, index 2 and 8-byte
  // addresses the slot starts at 24 and needs a size of at least 32.
  if (width == 0 || index > (UINT64_MAX - addr_base) / width ||
      addr_base + index * width > size ||
      size - (addr_base + index * width) < width) {
    on_error(data, "DW_FORM_addrx value out of range", 0);
    return 0;
  }
  uint64_t at = addr_base + index * width;
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_addr", sections->data[DEBUG_ADDR],
                    sections->data[DEBUG_ADDR] + at, size - at, is_bigendian,
                    on_error, data);
  *address = read_address(&buf, addrsize);
  return 1;
}
