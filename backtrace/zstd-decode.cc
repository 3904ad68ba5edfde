// zstd frames, as compressed ELF sections carry them: one frame without
// dictionary that states its content size, decoded into a buffer of that
// size with a caller-provided 16384-byte work table.
//
// Literals are decoded into the tail of the output buffer and moved forward
// by the sequences, so no literal buffer is needed.

#include "backtrace/decompress.h"
#include "backtrace/copy-match.h"

#include <cpuid.h>
#include <string.h>

namespace {

// Whether the processor has the BMI2 instructions (leaf 7, EBX bit 8).
int processor_has_bmi2() {
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 7) return 0;
  __cpuid_count(7, 0, a, b, c, d);
  return (b >> 8) & 1;
}

// One row of a decoded FSE table.
struct fse_entry {
  uint8_t symbol;
  uint8_t bits;
  uint16_t base;
};

// One row of a sequence field's table: FSE row plus the field's code value.
// Built as one little-endian word, in this order.
struct sequence_entry {
  uint32_t baseline;
  uint8_t extra_bits;
  uint8_t state_bits;
  int16_t next_step;  // the next state's base, less this row's index
};

// Work-table layout in bytes.
const size_t literal_length_offset = 0;       // 512 sequence entries
const size_t match_length_offset = 4096;      // 512 sequence entries
const size_t offset_table_offset = 8192;      // 256 sequence entries
const size_t huffman_offset = 10240;          // 2048 16-bit entries
const unsigned huffman_table_bits = 11;
const size_t scratch_offset = 14336;          // 2048 bytes

// The match-length and offset tables from the literal-length table, in
// entries.
const size_t ml_entry_base =
    (match_length_offset - literal_length_offset) / sizeof(sequence_entry);
const size_t of_entry_base =
    (offset_table_offset - literal_length_offset) / sizeof(sequence_entry);

// Scratch use while reading Huffman weights.
const size_t weights_counts_offset = 0;       // 256 16-bit counts
const size_t weights_table_offset = 512;      // 64 FSE entries
const size_t weights_offset = 768;            // 256 weights
// Scratch use while an FSE table is built, by any reader.
const size_t spread_offset = 1024;            // 512 + 8 bytes

struct field_state {
  const sequence_entry *table;
  int accuracy;  // -1 while no table has been set
};

struct frame_state {
  uint32_t repeat[3];
  field_state literal_length, offset, match_length;
  unsigned huffman_bits;  // 0 while no Huffman table has been set
  int bmi2;               // whether the hot loops may use BMI2
};

inline uint32_t read_le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr unsigned highest_bit(uint32_t v) { return 31 - __builtin_clz(v); }

// Backward bit stream: read from the last byte towards the first, most
// significant bits first.  WINDOW holds the stream's bytes [OFFSET,
// OFFSET + 8), and CONSUMED bits are taken from its top.  Bytes before the
// stream's start read as 0: a short stream starts with a negative OFFSET,
// and near the start the window stops moving.
struct backward_bits {
  const unsigned char *start;
  ptrdiff_t offset;
  uint64_t window;
  unsigned consumed;
};

inline uint64_t read_le64(const unsigned char *p) {
  return read_le32(p) | (static_cast<uint64_t>(read_le32(p + 4)) << 32);
}

// Moves the window down past the whole bytes consumed.
__attribute__((always_inline)) inline void refill_backward(backward_bits *br) {
  if (br->offset <= 0) return;
  ptrdiff_t bytes = br->consumed >> 3;
  if (bytes > br->offset) bytes = br->offset;
  br->offset -= bytes;
  br->consumed -= static_cast<unsigned>(8 * bytes);
  br->window = read_le64(br->start + br->offset);
}

// Bits of the stream not yet consumed; negative after a read past its start.
__attribute__((always_inline)) inline ptrdiff_t bits_left(const backward_bits *br) {
  return 64 - static_cast<ptrdiff_t>(br->consumed) + 8 * br->offset;
}

// The next N bits (at most 32) from the window as it stands.
__attribute__((always_inline)) inline uint32_t peek_window(const backward_bits *br, unsigned n) {
  if (br->consumed >= 64) return 0;
  return static_cast<uint32_t>((br->window << br->consumed) >> 1 >> (63 - n));
}

// The next N bits (at most 32) without consuming them; missing bits past
// the start of the stream read as 0.
inline uint32_t peek_backward(backward_bits *br, unsigned n) {
  refill_backward(br);
  return peek_window(br, n);
}

// Takes N bits (at most 32) from the window as it stands; the caller checks
// bits_left afterwards.
__attribute__((always_inline)) inline uint32_t take_window(backward_bits *br, unsigned n) {
  uint32_t v = peek_window(br, n);
  br->consumed += n;
  return v;
}

// Reads N bits; 0 when they run past the start of the stream.
inline int read_backward(backward_bits *br, unsigned n, uint32_t *value) {
  *value = peek_backward(br, n);
  if (bits_left(br) < static_cast<ptrdiff_t>(n)) return 0;
  br->consumed += n;
  return 1;
}

// Starts a backward stream over [START, END).  The last byte holds the
// end marker, its highest set bit.
int init_backward_bits(const unsigned char *end, const unsigned char *start,
                       backward_bits *br) {
  if (end <= start || end[-1] == 0) return 0;
  ptrdiff_t size = end - start;
  br->start = start;
  br->offset = size - 8;
  if (size >= 8) {
    br->window = read_le64(end - 8);
  } else {
    br->window = 0;
    for (ptrdiff_t i = 0; i < size; ++i)
      br->window |= static_cast<uint64_t>(start[i]) << (8 * (i + 8 - size));
  }
  br->consumed = 8 - highest_bit(end[-1]);
  return 1;
}

// A row's state part for each accuracy from 5 to 9 and each state counter
// C below 2^(ACCURACY + 1): the bits to read, ACCURACY less C's highest
// bit, and the next state's base, C shifted up to the table's size, less
// the size; as BITS | BASE << 8.  Built at compile time, so that building
// a table takes one load a row in place of a bit scan and two shifts.
struct fse_state_parts {
  uint32_t part[(4u << 9) - 64];
  constexpr fse_state_parts() : part() {
    for (unsigned accuracy = 5; accuracy <= 9; ++accuracy)
      for (unsigned c = 1; c < 2u << accuracy; ++c) {
        unsigned bits = accuracy - highest_bit(c);
        part[(2u << accuracy) - 64 + c] = bits | ((c << bits) - (1u << accuracy)) << 8;
      }
  }
};
constexpr fse_state_parts fse_state_table;

// Spreads normalised COUNTS (-1 for less than one) over a table of
// 2^ACCURACY rows (ACCURACY from 5 to 9) and gives each row its state part
// (above) through EMIT(row, symbol, part).  COUNTS is used up as the rows'
// counters.  SPREAD holds 2^ACCURACY + 8 bytes: the symbols in order, each
// as often as its count, written a word at a time, so that the walk over
// the rows is one plain loop.  The rows are emitted last first, so that a table of larger
// rows can be written in place over TABLE: going downwards never
// overwrites a row not yet read.
template <typename Emit>
int build_fse_table(int16_t *counts, unsigned symbols, unsigned accuracy,
                    fse_entry *table, unsigned char *spread, Emit emit) {
  unsigned size = 1u << accuracy;
  unsigned high = size - 1;
  for (unsigned s = 0; s < symbols; ++s) high -= counts[s] == -1;
  size_t n = 0;
  for (unsigned s = 0; s < symbols; ++s) {
    if (counts[s] <= 0) continue;
    // The counts of positive symbols add up to at most HIGH + 1 rows.
    size_t count = static_cast<size_t>(counts[s]);
    if (count > high + 1 - n) return 0;
    uint64_t word = 0x0101010101010101ull * s;
    for (size_t i = 0; i < count; i += 8) memcpy(spread + n + i, &word, 8);
    n += count;
  }
  if (n != high + 1) return 0;
  spread[n] = 0;
  // The walk visits every row once, since the step is odd.  Rows above
  // HIGH, kept for the symbols below one, take a symbol on the way too
  // without using it up, and get their own afterwards: no branch to skip
  // them.
  unsigned step = (size >> 1) + (size >> 3) + 3, mask = size - 1, pos = 0;
  size_t k = 0;
  // Two rows a round, so that the positions' chain is half as long.
  for (unsigned i = 0; i < size; i += 2) {
    unsigned next = (pos + step) & mask;
    table[pos].symbol = spread[k];
    k += pos <= high;
    table[next].symbol = spread[k];
    k += next <= high;
    pos = (pos + 2 * step) & mask;
  }
  for (unsigned s = 0, row = size - 1; s < symbols; ++s)
    if (counts[s] == -1) table[row--].symbol = static_cast<uint8_t>(s);
  // A symbol's rows take the states COUNT to 2 COUNT - 1 in row order, so
  // from the last row down they count back from 2 COUNT - 1.
  for (unsigned s = 0; s < symbols; ++s)
    counts[s] = static_cast<int16_t>(counts[s] == -1 ? 1 : 2 * counts[s] - 1);
  const uint32_t *parts = fse_state_table.part + (2u << accuracy) - 64;
  for (unsigned i = size; i-- > 0;) {
    unsigned s = table[i].symbol;
    emit(i, s, parts[counts[s]--]);
  }
  return 1;
}

// Emits plain FSE rows in place.
struct fse_rows {
  fse_entry *table;
  void operator()(unsigned i, unsigned symbol, uint32_t part) const {
    uint32_t row = symbol | part << 8;
    memcpy(&table[i], &row, sizeof row);
  }
};

// Reads an FSE table description at *CURSOR (RFC 8878 section 4.1.1) and
// builds its table.  *ACCURACY holds the largest accuracy allowed and
// receives the table's.  SCRATCH holds the counts (up to 256 of them).
template <typename Emit>
int read_fse_table(const unsigned char **cursor, const unsigned char *end,
                   unsigned char *scratch, unsigned max_symbol,
                   fse_entry *table, int *accuracy, Emit emit) {
  const unsigned char *p = *cursor;
  if (p >= end) return 0;
  size_t avail_bits = static_cast<size_t>(end - p) * 8;
  size_t bitpos = 0;
  // Little-endian bits from BITPOS; bits past the end read as 0, and
  // consuming them fails below.
  auto peek = [&](unsigned n) -> uint32_t {
    size_t byte = bitpos >> 3;
    uint32_t v = 0;
    if (static_cast<size_t>(end - p) - byte >= 4) {
      v = read_le32(p + byte);
    } else {
      for (unsigned i = 0; byte + i < static_cast<size_t>(end - p); ++i)
        v |= static_cast<uint32_t>(p[byte + i]) << (8 * i);
    }
    return (v >> (bitpos & 7)) & ((1u << n) - 1);
  };
  unsigned log = (p[0] & 0x0f) + 5;
  if (static_cast<int>(log) > *accuracy) return 0;
  bitpos = 4;
  int16_t *counts = reinterpret_cast<int16_t *>(scratch);
  int remaining = (1 << log) + 1;
  unsigned symbol = 0;
  while (remaining > 1) {
    if (symbol > max_symbol) return 0;
    unsigned bits = highest_bit(static_cast<uint32_t>(remaining)) + 1;
    uint32_t low_values = (1u << bits) - 1 - static_cast<uint32_t>(remaining);
    uint32_t v = peek(bits - 1);
    if (v < low_values) {
      bitpos += bits - 1;
    } else {
      v = peek(bits);
      if (v >= (1u << (bits - 1))) v -= low_values;
      bitpos += bits;
    }
    if (bitpos > avail_bits) return 0;
    int count = static_cast<int>(v) - 1;
    counts[symbol++] = static_cast<int16_t>(count);
    remaining -= count < 0 ? 1 : count;
    if (count == 0) {
      // Repeat flags: each adds up to three more zero counts.
      for (;;) {
        uint32_t repeat = peek(2);
        bitpos += 2;
        if (bitpos > avail_bits) return 0;
        if (symbol + repeat > max_symbol + 1) return 0;
        for (uint32_t i = 0; i < repeat; ++i) counts[symbol++] = 0;
        if (repeat != 3) break;
      }
    }
  }
  if (remaining != 1) return 0;
  *cursor = p + (bitpos + 7) / 8;
  *accuracy = static_cast<int>(log);
  return build_fse_table(counts, symbol, log, table, scratch + spread_offset,
                         emit);
}

// The code tables of RFC 8878 for literal lengths 16-35 and match lengths
// 32-52.
constexpr uint32_t literal_length_base[20] = {
    16, 18, 20, 22, 24, 28, 32, 40, 48, 64,
    128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr uint8_t literal_length_bits[20] = {1, 1, 1, 1, 2,  2,  3,  3,  4,  6,
                                         7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t match_length_base[21] = {
    35,  37,  39,  41,   43,   47,   51,   59,   67,    83,    99,
    131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr uint8_t match_length_bits[21] = {1, 1, 1, 1, 2,  2,  3,  3,  4,  4, 5,
                                       7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Each sequence code's baseline and extra bits, laid out as a sequence
// row's first five bytes, for each field.  The offset's baseline is the
// offset value as the stream has it: 1-3 select a repeat offset, and larger
// values are the real offset plus 3.
struct sequence_code_parts {
  uint64_t literal_length[36];
  uint64_t match_length[53];
  uint64_t offset[32];
  static constexpr uint64_t part(uint32_t baseline, unsigned extra) {
    return baseline | static_cast<uint64_t>(extra) << 32;
  }
  constexpr sequence_code_parts() : literal_length(), match_length(), offset() {
    for (unsigned c = 0; c < 36; ++c)
      literal_length[c] = c < 16 ? part(c, 0)
                                 : part(literal_length_base[c - 16],
                                        literal_length_bits[c - 16]);
    for (unsigned c = 0; c < 53; ++c)
      match_length[c] = c < 32 ? part(c + 3, 0)
                               : part(match_length_base[c - 32],
                                      match_length_bits[c - 32]);
    for (unsigned c = 0; c < 32; ++c) offset[c] = part(1u << c, c);
  }
};
constexpr sequence_code_parts sequence_codes;

// Emits sequence rows, in place over the FSE rows: each is twice an FSE
// row's size, and rows come last first.
struct sequence_rows {
  sequence_entry *table;
  const uint64_t *code_parts;
  void operator()(unsigned i, unsigned symbol, uint32_t part) const {
    // The next state's base becomes a step from this row; a borrow only
    // reaches bits shifted out.
    uint64_t row = code_parts[symbol] |
                   static_cast<uint64_t>(part - (i << 8)) << 40;
    memcpy(&table[i], &row, sizeof row);
  }
};

// The predefined distributions of RFC 8878, built once.
struct predefined_tables {
  sequence_entry literal_length[64];
  sequence_entry match_length[64];
  sequence_entry offset[32];
  int ok;
};

const predefined_tables *get_predefined_tables() {
  static const predefined_tables tables = [] {
    static const int16_t ll[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                   2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
    static const int16_t ml[53] = {
        1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
    static const int16_t of[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, -1, -1, -1, -1, -1};
    predefined_tables t;
    int16_t counts[53];
    unsigned char spread[64 + 8];
    memcpy(counts, ll, sizeof ll);
    t.ok = build_fse_table(counts, 36, 6,
                           reinterpret_cast<fse_entry *>(t.literal_length), spread,
                           sequence_rows{t.literal_length, sequence_codes.literal_length});
    memcpy(counts, ml, sizeof ml);
    t.ok = t.ok && build_fse_table(counts, 53, 6,
                                   reinterpret_cast<fse_entry *>(t.match_length), spread,
                                   sequence_rows{t.match_length, sequence_codes.match_length});
    memcpy(counts, of, sizeof of);
    t.ok = t.ok && build_fse_table(counts, 29, 5,
                                   reinterpret_cast<fse_entry *>(t.offset), spread,
                                   sequence_rows{t.offset, sequence_codes.offset});
    return t;
  }();
  return &tables;
}

// Sets up one sequence field's table for the block by its mode.
int setup_sequence_table(unsigned mode, const unsigned char **cursor,
                         const unsigned char *end,
                         const sequence_entry *predefined,
                         int predefined_accuracy, unsigned char *scratch,
                         unsigned max_symbol, sequence_entry *field_table,
                         int max_accuracy, const uint64_t *code_parts,
                         field_state *field) {
  fse_entry *fse = reinterpret_cast<fse_entry *>(field_table);
  switch (mode) {
    case 0:
      // Copied into the field's own table, so that the sequence loop finds
      // all three tables at fixed places in the work table.
      memcpy(field_table, predefined,
             sizeof(sequence_entry) << predefined_accuracy);
      field->table = field_table;
      field->accuracy = predefined_accuracy;
      return 1;
    case 1: {
      if (*cursor >= end || **cursor > max_symbol) return 0;
      memcpy(field_table, &code_parts[*(*cursor)++], sizeof *field_table);
      field->table = field_table;
      field->accuracy = 0;
      return 1;
    }
    case 2: {
      int accuracy = max_accuracy;
      if (!read_fse_table(cursor, end, scratch, max_symbol, fse, &accuracy,
                          sequence_rows{field_table, code_parts}))
        return 0;
      field->table = field_table;
      field->accuracy = accuracy;
      return 1;
    }
    default:
      return field->accuracy >= 0;
  }
}

// Reads a Huffman tree description at *CURSOR (ending before END) and
// builds the literal table.  0 on any malformed description.
int read_huffman_table(const unsigned char **cursor, const unsigned char *end,
                       unsigned char *work, frame_state *fs) {
  unsigned char *scratch = work + scratch_offset;
  unsigned char *weights = scratch + weights_offset;
  const unsigned char *p = *cursor;
  if (p >= end) return 0;
  unsigned header = *p++;
  unsigned count = 0;
  if (header < 128) {
    if (header == 0 || header > static_cast<size_t>(end - p)) return 0;
    const unsigned char *stream_end = p + header;
    fse_entry *table =
        reinterpret_cast<fse_entry *>(scratch + weights_table_offset);
    int accuracy = 6;
    if (!read_fse_table(&p, stream_end, scratch + weights_counts_offset, 255,
                        table, &accuracy, fse_rows{table}))
      return 0;
    backward_bits br;
    if (!init_backward_bits(stream_end, p, &br)) return 0;
    uint32_t s1, s2, bits;
    if (!read_backward(&br, static_cast<unsigned>(accuracy), &s1) ||
        !read_backward(&br, static_cast<unsigned>(accuracy), &s2))
      return 0;
    // Two states take turns; when an update runs out of bits (which then
    // read as 0), each state gives one last symbol.
    for (;;) {
      if (count + 2 > 255) return 0;
      weights[count++] = table[s1].symbol;
      int more = read_backward(&br, table[s1].bits, &bits);
      s1 = table[s1].base + (more ? bits : peek_backward(&br, table[s1].bits));
      weights[count++] = table[s2].symbol;
      if (!more) break;
      more = read_backward(&br, table[s2].bits, &bits);
      s2 = table[s2].base + (more ? bits : peek_backward(&br, table[s2].bits));
      if (!more) {
        if (count >= 255) return 0;
        weights[count++] = table[s1].symbol;
        break;
      }
    }
    p = stream_end;
  } else {
    count = header - 127;
    size_t size = (count + 1) / 2;
    if (size > static_cast<size_t>(end - p)) return 0;
    for (unsigned i = 0; i < count; i += 2) {
      weights[i] = p[i / 2] >> 4;
      weights[i + 1] = p[i / 2] & 0x0f;
    }
    p += size;
  }

  uint32_t sum = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (weights[i] > 12) return 0;
    if (weights[i]) sum += 1u << (weights[i] - 1);
  }
  if (sum == 0) return 0;
  unsigned max_bits = highest_bit(sum) + 1;
  if (max_bits > 11) return 0;
  uint32_t rest = (1u << max_bits) - sum;
  if (rest & (rest - 1)) return 0;
  if (count >= 256) return 0;
  weights[count++] = static_cast<unsigned char>(highest_bit(rest) + 1);
  unsigned ones = 0;
  for (unsigned i = 0; i < count; ++i) ones += weights[i] == 1;
  if (ones < 2 || (ones & 1)) return 0;

  // The table always has 2^11 entries, indexed by the next 11 bits, so
  // that lookups need no shift by the code length: each entry is repeated
  // 2^(11 - max_bits) times.  Symbols are grouped by ascending weight,
  // each group in symbol order.  The symbols are sorted that way first, so
  // that each group fills its runs of one length in a loop of its own.
  unsigned group_size[13] = {0}, next[13];
  for (unsigned s = 0; s < count; ++s) ++group_size[weights[s]];
  for (unsigned w = 0, n = 0; w <= 12; ++w) {
    next[w] = n;
    n += group_size[w];
  }
  unsigned char by_weight[256];
  for (unsigned s = 0; s < count; ++s)
    by_weight[next[weights[s]]++] = static_cast<unsigned char>(s);
  uint16_t *at = reinterpret_cast<uint16_t *>(work + huffman_offset);
  const unsigned char *symbol = by_weight + group_size[0];
  const unsigned scale = huffman_table_bits - max_bits;
  for (unsigned w = 1; w <= max_bits; ++w) {
    unsigned n = group_size[w], run = 1u << (w - 1 + scale);
    uint16_t bits = static_cast<uint16_t>(max_bits + 1 - w);
    if (run == 1) {
      for (unsigned i = 0; i < n; ++i) at[i] = static_cast<uint16_t>(symbol[i] << 8 | bits);
    } else if (run == 2) {
      for (unsigned i = 0; i < n; ++i) {
        uint32_t pair = 0x00010001u * (symbol[i] << 8 | bits);
        memcpy(at + 2 * i, &pair, 4);
      }
    } else {
      // Runs are powers of two: from 4 on, whole words fill them.
      for (unsigned i = 0; i < n; ++i) {
        uint64_t word = 0x0001000100010001ull * (symbol[i] << 8 | bits);
        for (unsigned j = 0; j < run; j += 4) memcpy(at + i * run + j, &word, 8);
      }
    }
    at += n * run;
    symbol += n;
  }
  fs->huffman_bits = max_bits;
  *cursor = p;
  return 1;
}

__attribute__((always_inline)) inline void decode_huffman_symbol(
    backward_bits *br, const uint16_t *table, unsigned char *out) {
  uint16_t entry = table[peek_window(br, huffman_table_bits)];
  br->consumed += entry & 0xff;
  *out = static_cast<unsigned char>(entry >> 8);
}

// One of four streams in the fast loop: the window of 8 bytes at PTR,
// shifted left past the CONSUMED bits.  The count is kept apart from the
// bits so that a refill's load does not wait on the last symbol's shift.
struct huffman_stream {
  const unsigned char *ptr;
  uint64_t bits;
  unsigned consumed;
};

__attribute__((always_inline)) inline void refill_stream(huffman_stream &s) {
  s.ptr -= (s.consumed & 0xff) >> 3;
  s.consumed &= 7;
  s.bits = read_le64(s.ptr) << s.consumed;
}

// Whole entries are added to the count: between refills its low byte, the
// sum of at most 62 bits, is all that is read of it.  Lengths are
// below 64, so the shift needs no more of the entry than a shift takes.
__attribute__((always_inline)) inline unsigned char next_symbol(
    huffman_stream &s, const uint16_t *table) {
  uint16_t entry = table[s.bits >> (64 - huffman_table_bits)];
  s.bits <<= entry & 63;
  s.consumed += entry;
  return static_cast<unsigned char>(entry >> 8);
}

// Bytes before the window that a stream needs for one round of the fast
// loop: a refill leaves at most 7 bits consumed, and five codes of at most
// 11 bits then take at most 62, so the next refill steps back at most 7.
const ptrdiff_t huffman_round_bytes = 7;

// Decodes five symbols of each of the four streams per round, interleaved,
// as long as every stream stays clear of its start.  Returns how many
// symbols each stream gave.
__attribute__((always_inline)) inline size_t decode_four_streams_fast(
    backward_bits *br, const uint16_t *table, unsigned char *const *dest,
    size_t count) {
  huffman_stream st[4];
  for (int s = 0; s < 4; ++s) {
    // Whole bytes consumed move the window first, so that at most 7 bits
    // are consumed on entry.
    if (br[s].consumed >= 64 || br[s].offset < 8) return 0;
    const unsigned char *ptr = br[s].start + br[s].offset - (br[s].consumed >> 3);
    st[s].ptr = ptr;
    st[s].consumed = br[s].consumed & 7;
    st[s].bits = read_le64(ptr) << st[s].consumed;
  }
  huffman_stream a = st[0], b = st[1], c = st[2], d = st[3];
  unsigned char *const d0 = dest[0], *const d1 = dest[1], *const d2 = dest[2],
                       *const d3 = dest[3];
  size_t i = 0;
  for (;;) {
    // Rounds every stream can afford from where it stands.
    ptrdiff_t room = a.ptr - br[0].start;
    if (b.ptr - br[1].start < room) room = b.ptr - br[1].start;
    if (c.ptr - br[2].start < room) room = c.ptr - br[2].start;
    if (d.ptr - br[3].start < room) room = d.ptr - br[3].start;
    size_t rounds = static_cast<size_t>(room / huffman_round_bytes);
    if (rounds > (count - i) / 5) rounds = (count - i) / 5;
    if (rounds == 0) break;
    for (size_t end = i + 5 * rounds; i < end; i += 5) {
      refill_stream(a);
      refill_stream(b);
      refill_stream(c);
      refill_stream(d);
      for (int k = 0; k < 5; ++k) {
        d0[i + k] = next_symbol(a, table);
        d1[i + k] = next_symbol(b, table);
        d2[i + k] = next_symbol(c, table);
        d3[i + k] = next_symbol(d, table);
      }
    }
  }
  const huffman_stream *all[4] = {&a, &b, &c, &d};
  for (int s = 0; s < 4; ++s) {
    br[s].offset = all[s]->ptr - br[s].start;
    br[s].window = read_le64(all[s]->ptr);
    br[s].consumed = all[s]->consumed & 0xff;
  }
  return i;
}

// The same loop with three-operand shifts, for the processors that have
// them.
__attribute__((target("bmi2"), noinline)) size_t decode_four_streams_bmi2(
    backward_bits *br, const uint16_t *table, unsigned char *const *dest,
    size_t count) {
  return decode_four_streams_fast(br, table, dest, count);
}

__attribute__((noinline)) size_t decode_four_streams_plain(
    backward_bits *br, const uint16_t *table, unsigned char *const *dest,
    size_t count) {
  return decode_four_streams_fast(br, table, dest, count);
}

// Decodes the symbols of the streams [STARTS[i], STARTS[i+1]) into OUT,
// COUNTS[i] each.  Four streams run interleaved in the fast loop while
// they can; the rest goes one symbol per refill, checked.
int decode_huffman_streams(const unsigned char *const *starts, int streams,
                           const size_t *counts, const uint16_t *table,
                           int bmi2, unsigned char *out) {
  backward_bits br[4];
  unsigned char *dest[4];
  size_t common = counts[0];
  for (int s = 0; s < streams; ++s) {
    if (!init_backward_bits(starts[s + 1], starts[s], &br[s])) return 0;
    dest[s] = out;
    out += counts[s];
    if (counts[s] < common) common = counts[s];
  }
  size_t i = 0;
  if (streams == 4)
    i = (bmi2 ? decode_four_streams_bmi2 : decode_four_streams_plain)(
        br, table, dest, common);
  for (int s = 0; s < streams; ++s) {
    for (size_t j = i; j < counts[s]; ++j) {
      refill_backward(&br[s]);
      decode_huffman_symbol(&br[s], table, dest[s] + j);
    }
    if (bits_left(&br[s]) < 0) return 0;
  }
  return 1;
}

// The literals section of a compressed block.  On success *LITERALS and
// *LITERAL_SIZE give the block's literals, which lie either in the input
// (raw) or at the end of the output area.
int read_literals(const unsigned char **cursor, const unsigned char *block_end,
                  unsigned char *work, frame_state *fs,
                  unsigned char *write_pos, unsigned char *output_end,
                  const unsigned char **literals, size_t *literal_size) {
  const unsigned char *p = *cursor;
  if (p >= block_end) return 0;
  unsigned type = p[0] & 3, format = (p[0] >> 2) & 3;
  size_t avail = static_cast<size_t>(block_end - p);
  if (type < 2) {
    size_t size, header;
    if (format == 0 || format == 2) {
      size = p[0] >> 3;
      header = 1;
    } else if (format == 1) {
      if (avail < 2) return 0;
      size = (p[0] >> 4) | (static_cast<size_t>(p[1]) << 4);
      header = 2;
    } else {
      if (avail < 3) return 0;
      size = (p[0] >> 4) | (static_cast<size_t>(p[1]) << 4) |
             (static_cast<size_t>(p[2]) << 12);
      header = 3;
    }
    p += header;
    if (type == 0) {
      if (size > static_cast<size_t>(block_end - p)) return 0;
      *literals = p;
      p += size;
    } else {
      if (p >= block_end) return 0;
      if (size > static_cast<size_t>(output_end - write_pos)) return 0;
      if (size) memset(output_end - size, *p, size);
      ++p;
      *literals = output_end - size;
    }
    *literal_size = size;
    *cursor = p;
    return 1;
  }

  size_t header = format < 2 ? 3 : format == 2 ? 4 : 5;
  if (avail < header) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < header; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  unsigned size_bits = format < 2 ? 10 : format == 2 ? 14 : 18;
  size_t regenerated = static_cast<size_t>((v >> 4) & ((1u << size_bits) - 1));
  size_t compressed =
      static_cast<size_t>((v >> (4 + size_bits)) & ((1u << size_bits) - 1));
  int four_streams = format != 0;
  p += header;
  if (compressed > static_cast<size_t>(block_end - p)) return 0;
  const unsigned char *end = p + compressed;
  if (type == 2) {
    if (!read_huffman_table(&p, end, work, fs)) return 0;
  } else if (fs->huffman_bits == 0) {
    return 0;
  }
  if (regenerated > static_cast<size_t>(output_end - write_pos)) return 0;
  unsigned char *out = output_end - regenerated;
  const uint16_t *table = reinterpret_cast<const uint16_t *>(work + huffman_offset);
  const unsigned char *starts[5] = {p, end};
  size_t counts[4] = {regenerated};
  int streams = 1;
  if (four_streams) {
    if (end - p < 6) return 0;
    size_t sizes[3] = {static_cast<size_t>(p[0] | (p[1] << 8)),
                       static_cast<size_t>(p[2] | (p[3] << 8)),
                       static_cast<size_t>(p[4] | (p[5] << 8))};
    p += 6;
    if (sizes[0] + sizes[1] + sizes[2] > static_cast<size_t>(end - p)) return 0;
    size_t segment = (regenerated + 3) / 4;
    if (3 * segment > regenerated) return 0;
    streams = 4;
    starts[0] = p;
    for (int i = 0; i < 3; ++i) {
      starts[i + 1] = starts[i] + sizes[i];
      counts[i] = segment;
    }
    starts[4] = end;
    counts[3] = regenerated - 3 * segment;
  }
  if (!decode_huffman_streams(starts, streams, counts, table, fs->bmi2, out))
    return 0;
  *literals = output_end - regenerated;
  *literal_size = regenerated;
  *cursor = end;
  return 1;
}

// Moves literals forward to the write position (FROM lies at or after TO,
// possibly overlapping).  Short runs go byte by byte.
__attribute__((always_inline)) inline void move_bytes(unsigned char *to,
                                                      const unsigned char *from,
                                                      size_t len) {
  if (len <= 16) {
    for (size_t i = 0; i < len; ++i) to[i] = from[i];
  } else {
    memmove(to, from, len);
  }
}

// Copies LEN literals in 16-byte pieces, reading and writing up to 16
// bytes past them (a whole piece when LEN is 0).  FROM lies at or after
// TO, by any distance: each piece is read before it is written.
__attribute__((always_inline)) inline void copy_literals_wide(
    unsigned char *to, const unsigned char *from, size_t len) {
  unsigned char *end = to + len;
  do {
    unsigned char piece[16];
    memcpy(piece, from, 16);
    memcpy(to, piece, 16);
    to += 16;
    from += 16;
  } while (to < end);
}

// Registers of the sequence loop, kept in locals: output bytes may alias
// anything, so the compiler would reload fields of records after every
// byte written.
struct sequence_registers {
  unsigned char *out;
  const unsigned char *literals;
  size_t literals_left;
  uint32_t repeat[3];
};

// Resolves the offset value of one sequence against the repeat offsets
// and copies its literals and match.  0 on corrupt data.
__attribute__((always_inline)) inline int apply_sequence(
    sequence_registers &r, unsigned offset_extra_bits, uint32_t offset_value,
    uint32_t literal_length, uint32_t match_length, unsigned char *output,
    unsigned char *output_end) {
  // By selects rather than branches: which kind of offset comes next is
  // hard to predict.  A new offset pushes the repeat offsets down; offset
  // values 1-3 (shifted by one without literals) pick one, or repeat offset
  // 1 less 1, and move it to the front.
  uint32_t rep0 = r.repeat[0], rep1 = r.repeat[1], rep2 = r.repeat[2];
  int is_new = offset_extra_bits > 1;
  unsigned index = offset_value - 1 + (literal_length == 0);
  uint32_t picked = index == 0 ? rep0 : index == 1 ? rep1 : index == 2 ? rep2 : rep0 - 1;
  uint32_t offset = is_new ? offset_value - 3 : picked;
  r.repeat[2] = is_new || index >= 2 ? rep1 : rep2;
  r.repeat[1] = is_new || index >= 1 ? rep0 : rep1;
  r.repeat[0] = offset;
  if (offset == 0) return 0;

  unsigned char *out = r.out;
  if (literal_length > r.literals_left ||
      literal_length > static_cast<size_t>(output_end - out))
    return 0;
  // The output before the literals still to come, which are either in the
  // input or at the end of the output.  It stays the same across the
  // literal copy, and the match must fit in it.
  size_t room = static_cast<size_t>(output_end - out) - r.literals_left;
  if (room >= copy_match_slack &&
      r.literals_left - literal_length >= copy_match_slack) {
    // The pieces' overrun stays short of the literals still to come, and
    // the reads short of the literals' end.
    copy_literals_wide(out, r.literals, literal_length);
  } else if (r.literals != out) {
    move_bytes(out, r.literals, literal_length);
  }
  out += literal_length;
  r.literals += literal_length;
  r.literals_left -= literal_length;

  if (match_length > room || offset > static_cast<size_t>(out - output))
    return 0;
  if (room - match_length >= copy_match_slack)
    copy_match_wide(out, offset, match_length);
  else
    copy_match_exact(out, offset, match_length);
  r.out = out + match_length;
  return 1;
}

// The N low bits of V, N below 64.
__attribute__((always_inline)) inline uint64_t low_bits(uint64_t v, unsigned n) {
  return v & ((uint64_t{1} << n) - 1);
}

// Gives V its final value here, in a register.  Without it the compiler
// keeps the values V is made from alive until V's use, and the sequence
// loop, short of registers, spills them.
template <typename T>
__attribute__((always_inline)) inline void settle(T &v) {
  __asm__("" : "+r"(v));
}

// The state of the unchecked sequence loop.
struct fast_sequences {
  const sequence_entry *tables;
  const unsigned char *ptr;
  uint64_t window;
  unsigned consumed;
  uint32_t ll_state, ml_state, of_state;
  uint32_t rep0, rep1, rep2;
  unsigned char *out;
  const unsigned char *lit;
};

struct decoded_sequence {
  uint32_t offset, literal_length, match_length;
};

// Copies one decoded sequence near the end of the literals or the room,
// exactly.  0 on corrupt data.
int copy_sequence_exact(fast_sequences &f, decoded_sequence d,
                        const unsigned char *lit_end, ptrdiff_t room_base,
                        unsigned char *output) {
  unsigned char *out = f.out;
  const unsigned char *lit = f.lit;
  if (d.offset - size_t{1} >= static_cast<size_t>(out - output) + d.literal_length ||
      d.literal_length > static_cast<size_t>(lit_end - lit) ||
      room_base + (lit - out) < static_cast<ptrdiff_t>(d.match_length))
    return 0;
  if (lit != out) move_bytes(out, lit, d.literal_length);
  out += d.literal_length;
  copy_match_exact(out, d.offset, d.match_length);
  f.out = out + d.match_length;
  f.lit = lit + d.literal_length;
  return 1;
}

// N sequences of the unchecked loop, which all lie far enough from the
// stream's start that refills need no checks.  Everything lives in locals
// so that it stays in registers.  Each sequence refills once, where its
// fields begin, and again only if its lengths or states would pass bit 63
// of the window.  0 on corrupt data.
//
// Each sequence is copied as soon as it is decoded, so that the copies
// fill the gaps of the decoding's long chain of dependent loads; AHEAD
// instead decodes a batch first, fetching every match's source into the
// cache meanwhile, for matches that reach megabytes back and would
// otherwise stall their copies.
template <bool ahead>
__attribute__((always_inline)) inline int fast_sequence_run(
    fast_sequences &f, size_t n, const unsigned char *lit_end,
    ptrdiff_t room_base, unsigned char *output) {
  const sequence_entry *const ll_table = f.tables;
  const sequence_entry *const ml_table = f.tables + ml_entry_base;
  const sequence_entry *const of_table = f.tables + of_entry_base;
  const unsigned char *ptr = f.ptr;
  // Bits of the window not yet taken, counted from its bottom.
  unsigned avail = 64 - f.consumed;
  uint64_t window = f.window;
  // The states as their rows, which give the next rows without the tables'
  // start.
  const sequence_entry *ll_row = ll_table + f.ll_state,
                       *ml_row = ml_table + f.ml_state,
                       *of_row = of_table + f.of_state;
  uint32_t rep0 = f.rep0, rep1 = f.rep1, rep2 = f.rep2;
  fast_sequences copies = f;
  // Wide copies need the copies' slack left beyond the literals read and
  // beyond the output written (up to the literals still to come, which
  // lie either in the input or at the end of the output).
  const ptrdiff_t slack = static_cast<ptrdiff_t>(copy_match_slack);
  const ptrdiff_t room_limit = room_base - slack;
  // The next N bits of the window, N at most AVAIL.  AVAIL is 64 after
  // taking no bits from a fresh window; the shift then takes none either.
  auto take = [&window, &avail](unsigned bits) -> uint64_t {
    avail -= bits;
    return low_bits(window >> (avail & 63), bits);
  };
  auto refill = [&window, &avail, &ptr]() {
    unsigned used = 64 - avail;
    ptr -= used >> 3;
    avail = 64 - (used & 7);
    window = read_le64(ptr);
  };
  auto decode = [&]() -> decoded_sequence {
    const sequence_entry *of = of_row, *ml = ml_row, *ll = ll_row;
    refill();
    uint32_t offset_value =
        of->baseline + static_cast<uint32_t>(take(of->extra_bits));
    settle(offset_value);
    const unsigned ll_bits = ll->extra_bits;
    const unsigned length_bits = ml->extra_bits + ll_bits;
    if (avail <= length_bits) refill();
    uint64_t lengths = take(length_bits);
    uint32_t literal_length =
        ll->baseline + static_cast<uint32_t>(low_bits(lengths, ll_bits));
    uint32_t match_length =
        ml->baseline + static_cast<uint32_t>(lengths >> ll_bits);
    settle(literal_length);
    settle(match_length);
    const unsigned of_bits = of->state_bits, ml_bits = ml->state_bits;
    const unsigned state_bits = ll->state_bits + ml_bits + of_bits;
    if (avail <= state_bits) refill();
    uint32_t states = static_cast<uint32_t>(take(state_bits));
    of_row = of + of->next_step + low_bits(states, of_bits);
    states >>= of_bits;
    ml_row = ml + ml->next_step + low_bits(states, ml_bits);
    ll_row = ll + ll->next_step + (states >> ml_bits);

    // A new offset pushes the repeat offsets down; values 1-3 (shifted by
    // one without literals) pick one, or repeat offset 1 less 1, and move
    // it to the front.  A new offset takes the place of that last case,
    // which pushes the other two down as well.  Which case comes is hard
    // to predict, so by selects rather than branches.
    const bool is_new = offset_value > 3;
    unsigned index = offset_value - 1 + (literal_length == 0);
    index = __builtin_unpredictable(is_new) ? 3 : index;
    uint32_t last = __builtin_unpredictable(is_new) ? offset_value - 3 : rep0 - 1;
    uint32_t offset = __builtin_unpredictable(index == 0) ? rep0 : rep1;
    offset = __builtin_unpredictable(index >= 2) ? rep2 : offset;
    offset = __builtin_unpredictable(index == 3) ? last : offset;
    rep2 = __builtin_unpredictable(index >= 2) ? rep1 : rep2;
    rep1 = __builtin_unpredictable(index >= 1) ? rep0 : rep1;
    rep0 = offset;
    return decoded_sequence{offset, literal_length, match_length};
  };
  auto copy = [&](decoded_sequence d) -> int {
    const unsigned char *lit_next = copies.lit + d.literal_length;
    unsigned char *out_next = copies.out + d.literal_length + d.match_length;
    if (__builtin_expect(lit_end - lit_next < slack || out_next - lit_next > room_limit, 0))
      return copy_sequence_exact(copies, d, lit_end, room_base, output);
    // Pieces of 16 bytes: their overrun stays short of the literals still
    // to come, and their reads short of the literals' end.  An offset of 0
    // wraps around and fails the distance check.
    unsigned char *out = copies.out + d.literal_length;
    if (d.offset - size_t{1} >= static_cast<size_t>(out - output)) return 0;
    copy_literals_wide(copies.out, copies.lit, d.literal_length);
    copies.lit += d.literal_length;
    copy_match_wide(out, d.offset, d.match_length);
    copies.out = out + d.match_length;
    return 1;
  };

  int ok = 1;
  if (!ahead) {
    for (; n > 0 && ok; --n) ok = copy(decode());
  } else {
    const size_t batch_size = 64;
    decoded_sequence batch[batch_size];
    while (n > 0 && ok) {
      size_t m = n < batch_size ? n : batch_size;
      uintptr_t at = reinterpret_cast<uintptr_t>(copies.out);
      for (size_t k = 0; k < m; ++k) {
        decoded_sequence d = decode();
        at += d.literal_length;
        __builtin_prefetch(reinterpret_cast<const void *>(at - d.offset));
        __builtin_prefetch(reinterpret_cast<const void *>(at - d.offset + 63));
        at += d.match_length;
        batch[k] = d;
      }
      for (size_t k = 0; k < m && ok; ++k) ok = copy(batch[k]);
      n -= m;
    }
  }
  f.ptr = ptr;
  f.window = window;
  f.consumed = 64 - avail;
  f.ll_state = static_cast<uint32_t>(ll_row - ll_table);
  f.ml_state = static_cast<uint32_t>(ml_row - ml_table);
  f.of_state = static_cast<uint32_t>(of_row - of_table);
  f.rep0 = rep0;
  f.rep1 = rep1;
  f.rep2 = rep2;
  f.out = copies.out;
  f.lit = copies.lit;
  return ok;
}

// The loop with three-operand shifts and bit extraction, for the
// processors that have them (variable shifts otherwise all go through one
// register), and without; each schedule.
typedef int (*fast_sequence_loop)(fast_sequences &f, size_t n,
                                  const unsigned char *lit_end,
                                  ptrdiff_t room_base, unsigned char *output);

template <bool ahead>
__attribute__((target("bmi2"), noinline)) int fast_sequence_run_bmi2(
    fast_sequences &f, size_t n, const unsigned char *lit_end,
    ptrdiff_t room_base, unsigned char *output) {
  return fast_sequence_run<ahead>(f, n, lit_end, room_base, output);
}

template <bool ahead>
__attribute__((noinline)) int fast_sequence_run_plain(
    fast_sequences &f, size_t n, const unsigned char *lit_end,
    ptrdiff_t room_base, unsigned char *output) {
  return fast_sequence_run<ahead>(f, n, lit_end, room_base, output);
}

// Bytes a sequence may move the stream's window back: its fields take at
// most 89 bits.
const ptrdiff_t sequence_stream_bytes = 12;
const size_t sequence_run_limit = 4096;

// The unchecked sequence loop, run by run.  A sequence that starts with
// 32 bytes left before the window stays inside the stream, and each
// further one needs at most sequence_stream_bytes more on top of the
// window's own 8, so a run holds as many as the bytes left allow.  The
// last sequence updates no states, so it is left to the checked loop.
// Returns how many sequences were done; *OK is 0 on corrupt data.
size_t run_fast_sequences(fast_sequences &f, size_t count,
                          const unsigned char *ptr_limit,
                          const unsigned char *lit_end, ptrdiff_t room_base,
                          unsigned char *output, fast_sequence_loop loop,
                          int *ok) {
  size_t done = 0;
  *ok = 1;
  while (done < count && f.ptr >= ptr_limit) {
    ptrdiff_t spare = f.ptr - ptr_limit - 8;
    size_t n = 1 + (spare > 0 ? static_cast<size_t>(spare / sequence_stream_bytes) : 0);
    if (n > sequence_run_limit) n = sequence_run_limit;
    if (n > count - done) n = count - done;
    if (!loop(f, n, lit_end, room_base, output)) {
      *ok = 0;
      return done;
    }
    done += n;
  }
  return done;
}

// The sequences of a block, from the bit stream [P, BLOCK_END).
int execute_sequences(const unsigned char *p, const unsigned char *block_end,
                      frame_state *fs, size_t sequences, unsigned char *output,
                      unsigned char **write_pos, unsigned char *output_end,
                      const unsigned char **literals, size_t *literals_left) {
  backward_bits br;
  if (!init_backward_bits(block_end, p, &br)) return 0;
  const sequence_entry *ll_table = fs->literal_length.table;
  const sequence_entry *of_table = fs->offset.table;
  const sequence_entry *ml_table = fs->match_length.table;
  uint32_t ll_state, of_state, ml_state;
  if (!read_backward(&br, static_cast<unsigned>(fs->literal_length.accuracy),
                     &ll_state) ||
      !read_backward(&br, static_cast<unsigned>(fs->offset.accuracy),
                     &of_state) ||
      !read_backward(&br, static_cast<unsigned>(fs->match_length.accuracy),
                     &ml_state))
    return 0;
  sequence_registers r = {*write_pos, *literals, *literals_left,
                          {fs->repeat[0], fs->repeat[1], fs->repeat[2]}};
  size_t n = 0;

  if (br.offset >= 32 && sequences > 1 &&
      ml_table == ll_table + ml_entry_base &&
      of_table == ll_table + of_entry_base) {
    fast_sequences f = {ll_table, br.start + br.offset, br.window, br.consumed,
                        ll_state, ml_state, of_state, r.repeat[0], r.repeat[1],
                        r.repeat[2], r.out, r.literals};
    const unsigned char *const lit_end = r.literals + r.literals_left;
    // Output before the literals still to come (in the input or at the
    // end of the output) is room_base + lit - out: a match must fit in it.
    const ptrdiff_t room_base = output_end - lit_end;
    // Offset codes from 22 on reach 4 MiB back: loads from that far miss
    // the inner caches.
    unsigned max_offset_code = 0;
    for (int i = 0; i < (1 << fs->offset.accuracy); ++i)
      if (of_table[i].extra_bits > max_offset_code)
        max_offset_code = of_table[i].extra_bits;
    const bool ahead = max_offset_code >= 22;
    fast_sequence_loop loop =
        fs->bmi2 ? (ahead ? fast_sequence_run_bmi2<true> : fast_sequence_run_bmi2<false>)
                 : (ahead ? fast_sequence_run_plain<true> : fast_sequence_run_plain<false>);
    int ok;
    n = run_fast_sequences(f, sequences - 1, br.start + 32, lit_end, room_base,
                           output, loop, &ok);
    if (!ok) return 0;
    br.offset = f.ptr - br.start;
    br.window = f.window;
    br.consumed = f.consumed;
    ll_state = f.ll_state;
    ml_state = f.ml_state;
    of_state = f.of_state;
    r.repeat[0] = f.rep0;
    r.repeat[1] = f.rep1;
    r.repeat[2] = f.rep2;
    r.out = f.out;
    r.literals = f.lit;
    r.literals_left = static_cast<size_t>(lit_end - f.lit);
  }

  // The checked loop, near the stream's start and for the last sequence.
  for (; n < sequences; ++n) {
    // A refill leaves at least 57 bits: enough for the offset's extra
    // bits, then for both lengths', then for the three state updates.
    const sequence_entry &of = of_table[of_state];
    const sequence_entry &ml = ml_table[ml_state];
    const sequence_entry &ll = ll_table[ll_state];
    refill_backward(&br);
    uint32_t offset_value = of.baseline + take_window(&br, of.extra_bits);
    refill_backward(&br);
    uint32_t match_length = ml.baseline + take_window(&br, ml.extra_bits);
    uint32_t literal_length = ll.baseline + take_window(&br, ll.extra_bits);
    if (n + 1 < sequences) {
      refill_backward(&br);
      ll_state += ll.next_step + take_window(&br, ll.state_bits);
      ml_state += ml.next_step + take_window(&br, ml.state_bits);
      of_state += of.next_step + take_window(&br, of.state_bits);
    }
    if (bits_left(&br) < 0) return 0;
    if (!apply_sequence(r, of.extra_bits, offset_value, literal_length,
                        match_length, output, output_end))
      return 0;
  }
  fs->repeat[0] = r.repeat[0];
  fs->repeat[1] = r.repeat[1];
  fs->repeat[2] = r.repeat[2];
  *write_pos = r.out;
  *literals = r.literals;
  *literals_left = r.literals_left;
  return 1;
}

// One compressed block: literals, then the sequences that interleave them
// with matches.  *WRITE_POS advances past the block's output.
int decompress_block(const unsigned char *p, const unsigned char *block_end,
                     unsigned char *work, frame_state *fs,
                     unsigned char *output, unsigned char **write_pos,
                     unsigned char *output_end) {
  const unsigned char *literals;
  size_t literals_left;
  unsigned char *out = *write_pos;
  // Every literal must find room in the output; the checks below rely on
  // it.
  if (!read_literals(&p, block_end, work, fs, out, output_end, &literals,
                     &literals_left) ||
      literals_left > static_cast<size_t>(output_end - out))
    return 0;

  if (p >= block_end) return 0;
  size_t sequences = *p++;
  if (sequences >= 128) {
    if (p >= block_end) return 0;
    if (sequences < 255) {
      sequences = ((sequences - 128) << 8) + *p++;
    } else {
      if (block_end - p < 2) return 0;
      sequences = p[0] + (static_cast<size_t>(p[1]) << 8) + 0x7f00;
      p += 2;
    }
  }

  if (sequences > 0) {
    // Each sequence writes a match of at least 3 bytes, and no sequence
    // loop runs on an output that cannot take them all (nor on no output).
    if (sequences > (static_cast<size_t>(output_end - out) - literals_left) / 3)
      return 0;
    if (p >= block_end) return 0;
    unsigned modes = *p++;
    if (modes & 3) return 0;
    const predefined_tables *pre = get_predefined_tables();
    unsigned char *scratch = work + scratch_offset;
    if (!pre->ok ||
        !setup_sequence_table(
            modes >> 6, &p, block_end, pre->literal_length, 6, scratch, 35,
            reinterpret_cast<sequence_entry *>(work + literal_length_offset),
            9, sequence_codes.literal_length, &fs->literal_length) ||
        !setup_sequence_table(
            (modes >> 4) & 3, &p, block_end, pre->offset, 5, scratch, 31,
            reinterpret_cast<sequence_entry *>(work + offset_table_offset), 8,
            sequence_codes.offset, &fs->offset) ||
        !setup_sequence_table(
            (modes >> 2) & 3, &p, block_end, pre->match_length, 6, scratch,
            52, reinterpret_cast<sequence_entry *>(work + match_length_offset),
            9, sequence_codes.match_length, &fs->match_length))
      return 0;

    if (!execute_sequences(p, block_end, fs, sequences, output, &out,
                           output_end, &literals, &literals_left))
      return 0;
  }
  if (literals_left > static_cast<size_t>(output_end - out)) return 0;
  if (literals != out) move_bytes(out, literals, literals_left);
  *write_pos = out + literals_left;
  return 1;
}

// XXH64 with seed 0, for the frame's content checksum.
const uint64_t xxh_p1 = 11400714785074694791ull;
const uint64_t xxh_p2 = 14029467366897019727ull;
const uint64_t xxh_p3 = 1609587929392839161ull;
const uint64_t xxh_p4 = 9650029242287828579ull;
const uint64_t xxh_p5 = 2870177450012600261ull;

inline uint64_t rotl64(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t xxh_round(uint64_t acc, uint64_t lane) {
  return rotl64(acc + lane * xxh_p2, 31) * xxh_p1;
}
inline uint64_t xxh_merge(uint64_t acc, uint64_t v) {
  return (acc ^ xxh_round(0, v)) * xxh_p1 + xxh_p4;
}

// XXH64 of the output, taken in as the blocks produce it, while it is
// still in the cache: whole stripes of 32 bytes on the way, the rest at
// the end.
struct xxh64_stream {
  uint64_t v1, v2, v3, v4;
  const unsigned char *next;  // the first byte not taken in yet
};

void xxh64_begin(xxh64_stream *s, const unsigned char *start) {
  s->v1 = xxh_p1 + xxh_p2;
  s->v2 = xxh_p2;
  s->v3 = 0;
  s->v4 = 0 - xxh_p1;
  s->next = start;
}

// Takes in the whole stripes that end at or before UPTO.
void xxh64_take(xxh64_stream *s, const unsigned char *upto) {
  const unsigned char *p = s->next;
  uint64_t v1 = s->v1, v2 = s->v2, v3 = s->v3, v4 = s->v4;
  for (; upto - p >= 32; p += 32) {
    v1 = xxh_round(v1, read_le64(p));
    v2 = xxh_round(v2, read_le64(p + 8));
    v3 = xxh_round(v3, read_le64(p + 16));
    v4 = xxh_round(v4, read_le64(p + 24));
  }
  s->v1 = v1;
  s->v2 = v2;
  s->v3 = v3;
  s->v4 = v4;
  s->next = p;
}

// The hash of [START, END).
uint64_t xxh64_end(xxh64_stream *s, const unsigned char *start,
                   const unsigned char *end) {
  xxh64_take(s, end);
  size_t len = static_cast<size_t>(end - start);
  const unsigned char *p = s->next;
  uint64_t h;
  if (len >= 32) {
    h = rotl64(s->v1, 1) + rotl64(s->v2, 7) + rotl64(s->v3, 12) +
        rotl64(s->v4, 18);
    h = xxh_merge(xxh_merge(xxh_merge(xxh_merge(h, s->v1), s->v2), s->v3),
                  s->v4);
  } else {
    h = xxh_p5;
  }
  h += len;
  for (; end - p >= 8; p += 8)
    h = rotl64(h ^ xxh_round(0, read_le64(p)), 27) * xxh_p1 + xxh_p4;
  if (end - p >= 4) {
    h = rotl64(h ^ (read_le32(p) * xxh_p1), 23) * xxh_p2 + xxh_p3;
    p += 4;
  }
  for (; p < end; ++p) h = rotl64(h ^ (*p * xxh_p5), 11) * xxh_p1;
  h ^= h >> 33;
  h *= xxh_p2;
  h ^= h >> 29;
  h *= xxh_p3;
  h ^= h >> 32;
  return h;
}

}  // namespace

int zstd_plain_loops = 0;

int zstd_decompress_frame(const unsigned char *input, size_t input_size,
                          unsigned char *work, unsigned char *output,
                          size_t output_size) {
  const unsigned char *p = input, *end = input + input_size;
  if (input_size < 5 || read_le32(p) != 0xFD2FB528u) return 0;
  unsigned descriptor = p[4];
  p += 5;
  if (descriptor & 0x0b) return 0;
  int checksum = (descriptor & 0x04) != 0;
  // A frame larger than its encoder's window is not single-segment and
  // carries a window descriptor; sections of a few MB are compressed so.
  // The whole output serves as the window, so the descriptor is skipped,
  // but the frame must still state its size.
  if (!(descriptor & 0x20)) {
    if ((descriptor >> 6) == 0 || p >= end) return 0;
    ++p;
  }
  static const unsigned size_bytes[4] = {1, 2, 4, 8};
  unsigned n = size_bytes[descriptor >> 6];
  if (static_cast<size_t>(end - p) < n) return 0;
  uint64_t content_size = 0;
  for (unsigned i = 0; i < n; ++i)
    content_size |= static_cast<uint64_t>(p[i]) << (8 * i);
  if (n == 2) content_size += 256;
  p += n;
  if (content_size != output_size) return 0;

  frame_state fs;
  fs.repeat[0] = 1;
  fs.repeat[1] = 4;
  fs.repeat[2] = 8;
  fs.literal_length.table = fs.offset.table = fs.match_length.table = nullptr;
  fs.literal_length.accuracy = fs.offset.accuracy = fs.match_length.accuracy =
      -1;
  fs.huffman_bits = 0;
  fs.bmi2 = !zstd_plain_loops && processor_has_bmi2();

  unsigned char *out = output, *output_end = output + output_size;
  xxh64_stream hash;
  xxh64_begin(&hash, output);
  for (;;) {
    if (end - p < 3) return 0;
    uint32_t header = p[0] | (p[1] << 8) | (p[2] << 16);
    p += 3;
    int last = header & 1;
    unsigned type = (header >> 1) & 3;
    size_t size = header >> 3;
    switch (type) {
      case 0:
        if (size > static_cast<size_t>(end - p) ||
            size > static_cast<size_t>(output_end - out))
          return 0;
        if (size) memcpy(out, p, size);
        out += size;
        p += size;
        break;
      case 1:
        if (p >= end || size > static_cast<size_t>(output_end - out)) return 0;
        if (size) memset(out, *p, size);
        ++p;
        out += size;
        break;
      case 2:
        if (size > static_cast<size_t>(end - p) ||
            !decompress_block(p, p + size, work, &fs, output, &out,
                              output_end))
          return 0;
        p += size;
        break;
      default:
        return 0;
    }
    if (checksum) xxh64_take(&hash, out);
    if (last) break;
  }
  if (checksum) {
    if (end - p < 4 ||
        read_le32(p) !=
            static_cast<uint32_t>(xxh64_end(&hash, output, output_end)))
      return 0;
    p += 4;
  }
  // Fewer bytes than the frame states is as corrupt as more.
  return p == end && out == output_end;
}

int decompress_zstd_standalone(frame_lookup_state *state,
                               const unsigned char *input, size_t input_size,
                               lookup_error_callback on_error, void *data,
                               unsigned char *output, size_t output_size) {
  unsigned char *work = static_cast<unsigned char *>(
      state_alloc(state, zstd_work_table_bytes, on_error, data));
  if (!work) return 0;
  int ok = zstd_decompress_frame(input, input_size, work, output, output_size);
  state_free(state, work, zstd_work_table_bytes, on_error, data);
  return ok;
}
