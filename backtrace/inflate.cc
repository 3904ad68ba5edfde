// DEFLATE inside zlib streams, decoded into a buffer of known size with a
// caller-provided work table.
//
// Decoding tables hold 1024 16-bit entries: 256 primary entries indexed by
// the next 8 input bits, then secondary tables for longer codes.
//   bits 0-8   symbol, or (bit 12 set) secondary table start from entry 256
//   bits 9-11  primary: code length - 1; pointer: log2 of the secondary
//              table size; secondary: code length - 8
//   bit 12     primary entry points to a secondary table

#include "backtrace/decompress.h"
#include "backtrace/copy-match.h"
#include "backtrace/internal.h"

#include <string.h>

namespace {

const unsigned table_entries = 1024;
const unsigned chain_entries = 316;
const unsigned secondary_limit = 512;
const uint16_t secondary_flag = 1u << 12;

// Work-table layout, in 16-bit units: literal/length table, distance table,
// chain array, then the code lengths as bytes.
uint16_t *litlen_table(uint16_t *work) { return work; }
uint16_t *distance_table(uint16_t *work) { return work + table_entries; }
uint16_t *chain_array(uint16_t *work) { return work + 2 * table_entries; }
unsigned char *code_lengths(uint16_t *work) {
  return reinterpret_cast<unsigned char *>(work + 2 * table_entries +
                                           chain_entries);
}

const uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,
                                  11, 13, 15, 17,  19,  23,  27,  31,
                                  35, 43, 51, 59,  67,  83,  99,  115,
                                  131, 163, 195, 227, 258};
const unsigned char length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                        1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                        4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distance_base[30] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const unsigned char distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3,
                                          4, 4, 5, 5, 6, 6, 7, 7, 8, 8,
                                          9, 9, 10, 10, 11, 11, 12, 12,
                                          13, 13};

// The code-length code's lengths arrive in this order.
const unsigned char code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,
                                             6,  10, 5,  11, 4, 12, 3,
                                             13, 2,  14, 1,  15};

// Increments a code of LEN bits held bit-reversed (first bit lowest).
unsigned reversed_increment(unsigned code, unsigned len) {
  unsigned bit = 1u << (len - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return bit ? code | bit : 0;
}

// Bit reader.  BITS holds COUNT unread bits, lowest first; the bits above
// them are either zero or the input's next bits, so that a later load of
// the same bytes can be OR-ed in again.
struct bit_reader {
  const unsigned char *pos;
  const unsigned char *end;
  uint64_t bits;
  unsigned count;
};

// Tops the reader up to at least 56 bits with one load, without a branch.
// Needs 8 input bytes at the position.  56 bits cover a whole length and
// distance pair: codes of 15 and 15 bits with 5 and 13 extra bits.
inline void refill_wide(bit_reader *br) {
  br->bits |= load_le64(br->pos) << br->count;
  br->pos += (63 - br->count) >> 3;
  br->count |= 56;
}

// Near the end of the input: whole 32-bit words while they last, then
// single bytes, so that only bits really beyond the input fail.
inline void refill(bit_reader *br) {
  if (br->count > 14) return;
  if (br->end - br->pos >= 4) {
    uint32_t word = static_cast<uint32_t>(br->pos[0]) |
                    (static_cast<uint32_t>(br->pos[1]) << 8) |
                    (static_cast<uint32_t>(br->pos[2]) << 16) |
                    (static_cast<uint32_t>(br->pos[3]) << 24);
    br->bits |= static_cast<uint64_t>(word) << br->count;
    br->count += 32;
    br->pos += 4;
    return;
  }
  while (br->count <= 56 && br->pos < br->end) {
    br->bits |= static_cast<uint64_t>(*br->pos++) << br->count;
    br->count += 8;
  }
}

// Reads N bits (at most 15).  0 when the input has too few.
inline int read_bits(bit_reader *br, unsigned n, unsigned *value) {
  refill(br);
  if (br->count < n) return 0;
  *value = static_cast<unsigned>(br->bits & ((1u << n) - 1));
  br->bits >>= n;
  br->count -= n;
  return 1;
}

// The TABLE entry of the code at the front of BITS, its length in *LEN.
inline unsigned lookup_code(uint64_t bits, const uint16_t *table,
                            unsigned *len) {
  unsigned entry = table[bits & 0xff];
  if (entry & secondary_flag) {
    unsigned size_bits = (entry >> 9) & 7;
    unsigned index = static_cast<unsigned>((bits >> 8) &
                                           ((1u << size_bits) - 1));
    entry = table[256 + (entry & 0x1ff) + index];
    *len = 8 + ((entry >> 9) & 7);
  } else {
    *len = ((entry >> 9) & 7) + 1;
  }
  return entry;
}

// Decodes one symbol through TABLE.  0 when its code runs past the input.
inline int decode_symbol(bit_reader *br, const uint16_t *table,
                         unsigned *symbol) {
  refill(br);
  unsigned len;
  unsigned entry = lookup_code(br->bits, table, &len);
  if (len > br->count) return 0;
  br->bits >>= len;
  br->count -= len;
  *symbol = entry & 0x1ff;
  return 1;
}

// Decodes one symbol through TABLE from a reader holding at least 15 bits.
inline unsigned take_symbol(bit_reader *br, const uint16_t *table) {
  unsigned len;
  unsigned entry = lookup_code(br->bits, table, &len);
  br->bits >>= len;
  br->count -= len;
  return entry & 0x1ff;
}

// N bits (at most 15) from a reader holding them.
inline unsigned take_bits(bit_reader *br, unsigned n) {
  unsigned v = static_cast<unsigned>(br->bits & ((1u << n) - 1));
  br->bits >>= n;
  br->count -= n;
  return v;
}

// The fixed codes of block type 1, built once.
struct fixed_tables {
  uint16_t litlen[table_entries];
  uint16_t distance[table_entries];
  int ok;
};

const fixed_tables *get_fixed_tables() {
  static const fixed_tables tables = [] {
    fixed_tables t;
    uint16_t scratch[2 * table_entries + chain_entries];
    unsigned char lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    t.ok = build_inflate_table(lengths, 288, scratch, t.litlen);
    memset(lengths, 5, 32);
    t.ok &= build_inflate_table(lengths, 32, scratch, t.distance);
    return t;
  }();
  return &tables;
}

// Reads a dynamic block's code descriptions and builds both tables.
int read_dynamic_tables(bit_reader *br, uint16_t *work) {
  unsigned hlit, hdist, hclen;
  if (!read_bits(br, 5, &hlit) || !read_bits(br, 5, &hdist) ||
      !read_bits(br, 4, &hclen))
    return 0;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > 286 || hdist > 30) return 0;

  unsigned char *lengths = code_lengths(work);
  unsigned char code_length_lengths[19] = {0};
  for (unsigned i = 0; i < hclen; ++i) {
    unsigned len;
    if (!read_bits(br, 3, &len)) return 0;
    code_length_lengths[code_length_order[i]] = static_cast<unsigned char>(len);
  }
  uint16_t *table = litlen_table(work);
  if (!build_inflate_table(code_length_lengths, 19, work, table)) return 0;

  unsigned total = hlit + hdist;
  unsigned n = 0;
  while (n < total) {
    refill(br);
    if (table[br->bits & 0xff] & secondary_flag) return 0;
    unsigned symbol;
    if (!decode_symbol(br, table, &symbol)) return 0;
    if (symbol < 16) {
      lengths[n++] = static_cast<unsigned char>(symbol);
      continue;
    }
    unsigned repeat, value = 0;
    if (symbol == 16) {
      if (n == 0) return 0;
      value = lengths[n - 1];
      if (!read_bits(br, 2, &repeat)) return 0;
      repeat += 3;
    } else if (symbol == 17) {
      if (!read_bits(br, 3, &repeat)) return 0;
      repeat += 3;
    } else if (symbol == 18) {
      if (!read_bits(br, 7, &repeat)) return 0;
      repeat += 11;
    } else {
      return 0;
    }
    if (repeat > total - n) return 0;
    memset(lengths + n, static_cast<int>(value), repeat);
    n += repeat;
  }
  if (lengths[256] == 0) return 0;
  return build_inflate_table(lengths, hlit, work, litlen_table(work)) &&
         build_inflate_table(lengths + hlit, hdist, work,
                             distance_table(work));
}

// Decodes the symbols of one Huffman block.  While the input has a word
// to spare and the output room for the longest match and the slack, the
// loop checks only what the data decides; near either end every step is
// checked.
int inflate_codes(bit_reader *br, const uint16_t *litlen,
                  const uint16_t *distance, unsigned char *output,
                  size_t *written, size_t output_size) {
  size_t pos = *written;
  for (;;) {
    while (br->end - br->pos >= 8 && output_size - pos >= 258 + copy_match_slack) {
      refill_wide(br);
      unsigned symbol = take_symbol(br, litlen);
      if (symbol < 256) {
        output[pos++] = static_cast<unsigned char>(symbol);
        continue;
      }
      if (symbol == 256) {
        *written = pos;
        return 1;
      }
      symbol -= 257;
      if (symbol >= 29) return 0;
      size_t len = length_base[symbol] + take_bits(br, length_extra[symbol]);
      symbol = take_symbol(br, distance);
      if (symbol >= 30) return 0;
      size_t dist = distance_base[symbol] + take_bits(br, distance_extra[symbol]);
      if (dist > pos) return 0;
      copy_match_wide(output + pos, dist, len);
      pos += len;
    }

    unsigned symbol;
    if (!decode_symbol(br, litlen, &symbol)) return 0;
    if (symbol < 256) {
      if (pos >= output_size) return 0;
      output[pos++] = static_cast<unsigned char>(symbol);
      continue;
    }
    if (symbol == 256) break;
    symbol -= 257;
    if (symbol >= 29) return 0;
    unsigned extra = 0;
    if (length_extra[symbol] && !read_bits(br, length_extra[symbol], &extra))
      return 0;
    size_t len = length_base[symbol] + extra;
    if (!decode_symbol(br, distance, &symbol)) return 0;
    if (symbol >= 30) return 0;
    extra = 0;
    if (distance_extra[symbol] &&
        !read_bits(br, distance_extra[symbol], &extra))
      return 0;
    size_t dist = distance_base[symbol] + extra;
    if (dist > pos || len > output_size - pos) return 0;
    copy_match_exact(output + pos, dist, len);
    pos += len;
  }
  *written = pos;
  return 1;
}

// One zlib stream: header and blocks, up to the end of the final block.
int inflate_one_stream(bit_reader *br, uint16_t *work, unsigned char *output,
                       size_t *written, size_t output_size) {
  const unsigned char *p = br->pos;
  if ((p[0] & 0x0f) != 8 || (p[0] & 0x80) != 0 || (p[1] & 0x20) != 0 ||
      ((p[0] << 8) | p[1]) % 31 != 0)
    return 0;
  br->pos += 2;

  for (;;) {
    unsigned final_block, type;
    if (!read_bits(br, 1, &final_block) || !read_bits(br, 2, &type)) return 0;
    if (type == 0) {
      // Drop the partial byte and give back the whole bytes held.
      unsigned drop = br->count & 7;
      br->bits >>= drop;
      br->count -= drop;
      br->pos -= br->count / 8;
      br->bits = 0;
      br->count = 0;
      if (br->end - br->pos < 4) return 0;
      unsigned len = br->pos[0] | (br->pos[1] << 8);
      unsigned nlen = br->pos[2] | (br->pos[3] << 8);
      br->pos += 4;
      if (len != (~nlen & 0xffff)) return 0;
      if (static_cast<size_t>(br->end - br->pos) < len ||
          output_size - *written < len)
        return 0;
      if (len) memcpy(output + *written, br->pos, len);
      *written += len;
      br->pos += len;
    } else if (type == 1) {
      const fixed_tables *fixed = get_fixed_tables();
      if (!fixed->ok ||
          !inflate_codes(br, fixed->litlen, fixed->distance, output, written,
                         output_size))
        return 0;
    } else if (type == 2) {
      if (!read_dynamic_tables(br, work) ||
          !inflate_codes(br, litlen_table(work), distance_table(work), output,
                         written, output_size))
        return 0;
    } else {
      return 0;
    }
    if (final_block) return 1;
  }
}

}  // namespace

int build_inflate_table(const unsigned char *lengths, size_t count,
                        uint16_t *work_table, uint16_t *table) {
  if (count > chain_entries) return 0;
  uint16_t *next = chain_array(work_table);
  unsigned counts[16] = {0};
  int first[16], last[16];
  for (int &f : first) f = -1;
  for (size_t i = 0; i < count; ++i) {
    unsigned len = lengths[i];
    if (len > 15) return 0;
    if (len == 0) continue;
    if (first[len] < 0)
      first[len] = static_cast<int>(i);
    else
      next[last[len]] = static_cast<uint16_t>(i);
    last[len] = static_cast<int>(i);
    ++counts[len];
  }
  // An over-subscribed set of lengths can hide from the filled-entry check
  // below (symbol 0 with a 1-bit code has the entry value 0), so check the
  // code space itself.
  long space = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    space = 2 * space - counts[len];
    if (space < 0) return 0;
  }

  memset(table, 0, table_entries * sizeof(uint16_t));

  unsigned code = 0;
  for (unsigned len = 1; len <= 8; ++len) {
    if (counts[len] > (1u << len)) return 0;
    int symbol = first[len];
    for (unsigned n = 0; n < counts[len]; ++n) {
      for (unsigned i = code; i < 256; i += 1u << len) {
        if (table[i] != 0) return 0;
        table[i] = static_cast<uint16_t>(((len - 1) << 9) | symbol);
      }
      code = reversed_increment(code, len);
      symbol = next[symbol];
    }
  }

  // Longer codes: find each length's first code, then place the secondary
  // tables from the longest codes down, so each table gets the size its
  // longest code needs.
  unsigned first_code[16] = {0};
  for (unsigned len = 9; len <= 15; ++len) {
    first_code[len] = code;
    for (unsigned n = 0; n < counts[len]; ++n)
      code = reversed_increment(code, len);
  }
  unsigned next_secondary = 0;
  for (unsigned len = 15; len >= 9; --len) {
    unsigned sub_bits = len - 8;
    code = first_code[len];
    int symbol = first[len];
    for (unsigned n = 0; n < counts[len]; ++n) {
      unsigned primary = code & 0xff;
      unsigned entry = table[primary];
      unsigned start, size_bits;
      if (entry == 0) {
        start = next_secondary;
        size_bits = sub_bits;
        if (start >= secondary_limit) return 0;
        next_secondary += 1u << sub_bits;
        table[primary] =
            static_cast<uint16_t>(start | (sub_bits << 9) | secondary_flag);
      } else {
        if (!(entry & secondary_flag)) return 0;
        size_bits = (entry >> 9) & 7;
        if (size_bits < sub_bits) return 0;
        start = entry & 0x1ff;
      }
      for (unsigned i = code >> 8; i < (1u << size_bits); i += 1u << sub_bits) {
        uint16_t *slot = &table[256 + start + i];
        if (*slot != 0) return 0;
        *slot = static_cast<uint16_t>((sub_bits << 9) | symbol);
      }
      code = reversed_increment(code, len);
      symbol = next[symbol];
    }
  }
  return 1;
}

int inflate_stream(const unsigned char *input, size_t input_size,
                   uint16_t *work_table, unsigned char *output,
                   size_t output_size) {
  bit_reader br = {input, input + input_size, 0, 0};
  size_t written = 0;
  if (input_size > 4) {
    if (!inflate_one_stream(&br, work_table, output, &written, output_size))
      return 0;
    // Only the stream's trailer may follow its final block.  Reading on
    // would take the trailer for the next stream's header, and the
    // caller's check of the last trailer covers the whole output, so a
    // second stream could never be verified.  Whole bytes still held by
    // the reader belong to what follows.
    if (br.end - (br.pos - br.count / 8) > 4) return 0;
  }
  return written == output_size;
}

int verify_adler32(const unsigned char *trailer, const unsigned char *output,
                   size_t output_size) {
  // Blocks of up to 5552 bytes keep the sums from overflowing before they
  // are reduced.  Within a block, 16 lanes add up the bytes of each
  // position (SUMS) and, before each row of 16, the sums so far (RUNNING):
  // b gains the block's 16 * RUNNING plus each lane's sum weighted by its
  // distance from the row's end, which plain vector adds can compute.
  uint32_t a = 1, b = 0;
  while (output_size > 0) {
    size_t n = output_size < 5552 ? output_size : 5552;
    size_t rows = n / 16;
    output_size -= n;
    if (rows) {
      uint32_t sums[16] = {0}, running[16] = {0};
      for (size_t r = 0; r < rows; ++r, output += 16)
        for (int i = 0; i < 16; ++i) {
          running[i] += sums[i];
          sums[i] += output[i];
        }
      uint64_t block_a = 0, block_b = 0;
      for (int i = 0; i < 16; ++i) {
        block_a += sums[i];
        block_b += 16 * static_cast<uint64_t>(running[i]) +
                   static_cast<uint64_t>(16 - i) * sums[i];
      }
      block_b += static_cast<uint64_t>(16 * rows) * a;
      b = static_cast<uint32_t>((b + block_b) % 65521);
      a = static_cast<uint32_t>((a + block_a) % 65521);
    }
    for (size_t rest = n - 16 * rows; rest > 0; --rest) {
      a += *output++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  uint32_t stored = (static_cast<uint32_t>(trailer[0]) << 24) |
                    (static_cast<uint32_t>(trailer[1]) << 16) |
                    (static_cast<uint32_t>(trailer[2]) << 8) | trailer[3];
  return stored == ((b << 16) | a);
}

int decompress_zdebug_section(frame_lookup_state *state,
                              const unsigned char *section,
                              size_t section_size, uint16_t *work_table,
                              lookup_error_callback on_error, void *data,
                              unsigned char **output, size_t *output_size) {
  *output = nullptr;
  *output_size = 0;
  if (section_size < 12 || memcmp(section, "ZLIB", 4) != 0) return 1;
  uint64_t size = 0;
  for (int i = 4; i < 12; ++i) size = (size << 8) | section[i];
  unsigned char *buffer = static_cast<unsigned char *>(
      state_alloc(state, static_cast<size_t>(size), on_error, data));
  if (!buffer) return 0;
  if (!inflate_stream(section + 12, section_size - 12, work_table, buffer,
                      static_cast<size_t>(size)) ||
      !verify_adler32(section + section_size - 4, buffer,
                      static_cast<size_t>(size)))
    return 1;
  *output = buffer;
  *output_size = static_cast<size_t>(size);
  return 1;
}

int decompress_zdebug_standalone(frame_lookup_state *state,
                                 const unsigned char *section,
                                 size_t section_size,
                                 lookup_error_callback on_error, void *data,
                                 unsigned char **output,
                                 size_t *output_size) {
  *output = nullptr;
  *output_size = 0;
  uint16_t *work = static_cast<uint16_t *>(
      state_alloc(state, zstd_work_table_bytes, on_error, data));
  if (!work) return 0;
  int ok = decompress_zdebug_section(state, section, section_size, work,
                                     on_error, data, output, output_size);
  state_free(state, work, zstd_work_table_bytes, on_error, data);
  return ok;
}
