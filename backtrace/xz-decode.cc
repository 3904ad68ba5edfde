// xz streams holding one LZMA2 block, the form of an ELF file's compressed
// mini debug information.  The whole output is one buffer of the size the
// index states, and it doubles as the LZMA dictionary.

#include "backtrace/decompress.h"
#include "backtrace/copy-match.h"
#include "backtrace/internal.h"

#include <string.h>

namespace {

// Probability table layout (16-bit entries).
const unsigned prob_is_match = 0;
const unsigned prob_is_rep = 192;
const unsigned prob_is_rep0 = 204;
const unsigned prob_is_rep1 = 216;
const unsigned prob_is_rep2 = 228;
const unsigned prob_is_rep0_long = 240;
const unsigned prob_distance_slot = 432;
const unsigned prob_special = 688;
const unsigned prob_align = 802;
const unsigned prob_match_length = 818;
const unsigned prob_rep_length = 1332;
const unsigned prob_literal = 1846;
const unsigned prob_count = 14134;

// Within a length coder.
const unsigned length_choice = 0;
const unsigned length_choice2 = 1;
const unsigned length_low = 2;
const unsigned length_mid = 130;
const unsigned length_high = 258;

const unsigned check_none = 0;
const unsigned check_crc32 = 1;
const unsigned check_crc64 = 4;

inline uint32_t read_le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A multi-byte integer at *POS, below END: 7 bits per byte, lowest first,
// at most 9 bytes.
int read_varint(const unsigned char *input, size_t end, size_t *pos,
                uint64_t *value) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 9; ++i) {
    if (*pos >= end) return 0;
    unsigned char b = input[(*pos)++];
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      *value = v;
      return 1;
    }
  }
  return 0;
}

// The range decoder and its registers.  A CHECKED decoder shifts in no
// byte at or past END; the chunk loop runs unchecked while more input is
// left than one symbol can take.
struct range_decoder {
  const unsigned char *input;
  size_t end;
  size_t pos;
  uint32_t range;
  uint32_t code;
};

// Input bytes one symbol takes at most: a byte per bit, and a match has
// at most 48 bits (flags, length, slot, direct and alignment bits).
const size_t symbol_input_limit = 64;

#define ALWAYS_INLINE inline __attribute__((always_inline))

template <bool checked>
ALWAYS_INLINE void normalize(range_decoder *rc) {
  if (rc->range < (1u << 24) && (!checked || rc->pos < rc->end)) {
    rc->range <<= 8;
    rc->code = (rc->code << 8) | rc->input[rc->pos++];
  }
}

// For flags, which branch well.
template <bool checked>
ALWAYS_INLINE unsigned decode_bit(range_decoder *rc, uint16_t *prob) {
  normalize<checked>(rc);
  uint32_t p = *prob;
  uint32_t bound = (rc->range >> 11) * p;
  if (rc->code < bound) {
    rc->range = bound;
    *prob = static_cast<uint16_t>(p + ((2048 - p) >> 5));
    return 0;
  }
  rc->range -= bound;
  rc->code -= bound;
  *prob = static_cast<uint16_t>(p - (p >> 5));
  return 1;
}

// For the bits of trees, which are hard to predict: the same by masks,
// which the compiler keeps free of branches.
template <bool checked>
ALWAYS_INLINE unsigned decode_tree_bit(range_decoder *rc, uint16_t *prob) {
  normalize<checked>(rc);
  uint32_t p = *prob;
  uint32_t bound = (rc->range >> 11) * p;
  unsigned bit = rc->code >= bound;
  uint32_t mask = 0u - bit;
  uint32_t if_zero = p + ((2048 - p) >> 5), if_one = p - (p >> 5);
  rc->range = bound ^ ((bound ^ (rc->range - bound)) & mask);
  rc->code -= bound & mask;
  *prob = static_cast<uint16_t>(if_zero ^ ((if_zero ^ if_one) & mask));
  return bit;
}

template <bool checked, unsigned bits>
ALWAYS_INLINE unsigned decode_tree(range_decoder *rc, uint16_t *probs) {
  unsigned m = 1;
  for (unsigned i = 0; i < bits; ++i)
    m = (m << 1) | decode_tree_bit<checked>(rc, &probs[m]);
  return m - (1u << bits);
}

template <bool checked>
ALWAYS_INLINE unsigned decode_reverse_tree(range_decoder *rc, uint16_t *probs,
                                    unsigned bits) {
  unsigned m = 1, symbol = 0;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned bit = decode_tree_bit<checked>(rc, &probs[m]);
    m = (m << 1) | bit;
    symbol |= bit << i;
  }
  return symbol;
}

template <bool checked>
ALWAYS_INLINE uint32_t decode_direct(range_decoder *rc, unsigned bits) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bits; ++i) {
    normalize<checked>(rc);
    rc->range >>= 1;
    uint32_t bit = rc->code >= rc->range;
    rc->code -= rc->range & (0u - bit);
    v = (v << 1) | bit;
  }
  return v;
}

// Match length minus 2, from the length coder at PROBS.
template <bool checked>
ALWAYS_INLINE unsigned decode_length(range_decoder *rc, uint16_t *probs,
                              unsigned pos_state) {
  if (!decode_bit<checked>(rc, &probs[length_choice]))
    return decode_tree<checked, 3>(rc, &probs[length_low + 8 * pos_state]);
  if (!decode_bit<checked>(rc, &probs[length_choice2]))
    return 8 + decode_tree<checked, 3>(rc, &probs[length_mid + 8 * pos_state]);
  return 16 + decode_tree<checked, 8>(rc, &probs[length_high]);
}

// LZMA state carried across the chunks of a block.
struct lzma_state {
  uint16_t *probs;
  unsigned state;
  uint32_t rep[4];
  unsigned lc, lp, pb;
  int have_properties;
  size_t dict_start;
};

void reset_state(lzma_state *s) {
  for (unsigned i = 0; i < prob_count; ++i) s->probs[i] = 0x400;
  s->state = 0;
  s->rep[0] = s->rep[1] = s->rep[2] = s->rep[3] = 0;
}

// Decodes symbols into OUTPUT from *OUT_POS up to LIMIT; unchecked, only
// while the input has symbol_input_limit bytes left.  The registers live
// in locals here: output bytes may alias anything, so the compiler would
// reload fields of the records after every byte written.
template <bool checked>
int decode_symbols(range_decoder *rcp, lzma_state *s, unsigned char *output,
                   size_t *out_pos, size_t limit, size_t output_size) {
  range_decoder rc = *rcp;
  uint16_t *const probs = s->probs;
  unsigned st = s->state;
  uint32_t rep0 = s->rep[0], rep1 = s->rep[1], rep2 = s->rep[2],
           rep3 = s->rep[3];
  const size_t dict_start = s->dict_start;
  const unsigned lc = s->lc;
  const unsigned pb_mask = (1u << s->pb) - 1, lp_mask = (1u << s->lp) - 1;
  size_t pos = *out_pos;
  int ok = 1;
  while (pos < limit && (checked || rc.end - rc.pos >= symbol_input_limit)) {
    size_t dict_pos = pos - dict_start;
    unsigned pos_state = static_cast<unsigned>(dict_pos) & pb_mask;
    if (!decode_bit<checked>(&rc, &probs[prob_is_match + 16 * st + pos_state])) {
      unsigned prev = dict_pos ? output[pos - 1] : 0;
      uint16_t *lit = &probs[prob_literal +
                             0x300 * (((dict_pos & lp_mask) << lc) +
                                      (prev >> (8 - lc)))];
      unsigned symbol = 1;
      if (st >= 7) {
        // A matched literal: the byte at rep0 guides the tree until the
        // first bit that differs from it.
        if (static_cast<size_t>(rep0) + 1 > dict_pos) {
          ok = 0;
          break;
        }
        unsigned match = output[pos - rep0 - 1];
        unsigned offset = 0x100;
        do {
          match <<= 1;
          unsigned match_bit = match & offset;
          unsigned bit =
              decode_tree_bit<checked>(&rc, &lit[offset + match_bit + symbol]);
          symbol = (symbol << 1) | bit;
          offset &= bit ? match_bit : ~match_bit;
        } while (symbol < 0x100);
      } else {
        symbol = decode_tree<checked, 8>(&rc, lit) | 0x100;
      }
      output[pos++] = static_cast<unsigned char>(symbol);
      st = st < 4 ? 0 : st < 10 ? st - 3 : st - 6;
      continue;
    }

    size_t len;
    if (decode_bit<checked>(&rc, &probs[prob_is_rep + st])) {
      if (!decode_bit<checked>(&rc, &probs[prob_is_rep0 + st])) {
        if (!decode_bit<checked>(&rc, &probs[prob_is_rep0_long + 16 * st + pos_state])) {
          // Short rep: one byte at the last distance.
          st = st < 7 ? 9 : 11;
          if (static_cast<size_t>(rep0) + 1 > dict_pos) {
            ok = 0;
            break;
          }
          output[pos] = output[pos - rep0 - 1];
          ++pos;
          continue;
        }
      } else {
        uint32_t distance;
        if (!decode_bit<checked>(&rc, &probs[prob_is_rep1 + st])) {
          distance = rep1;
        } else {
          if (!decode_bit<checked>(&rc, &probs[prob_is_rep2 + st])) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      len = 2 + decode_length<checked>(&rc, &probs[prob_rep_length], pos_state);
      st = st < 7 ? 8 : 11;
    } else {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = 2 + decode_length<checked>(&rc, &probs[prob_match_length], pos_state);
      st = st < 7 ? 7 : 10;
      unsigned len_state = len - 2 < 3 ? static_cast<unsigned>(len - 2) : 3;
      unsigned slot = decode_tree<checked, 6>(
          &rc, &probs[prob_distance_slot + 64 * len_state]);
      uint32_t distance;
      if (slot < 4) {
        distance = slot;
      } else {
        unsigned direct = (slot >> 1) - 1;
        distance = (2 | (slot & 1)) << direct;
        if (slot < 14) {
          distance += decode_reverse_tree<checked>(
              &rc, &probs[prob_special + distance - slot - 1], direct);
        } else {
          distance += decode_direct<checked>(&rc, direct - 4) << 4;
          distance += decode_reverse_tree<checked>(&rc, &probs[prob_align], 4);
        }
      }
      rep0 = distance;
    }
    size_t dist = static_cast<size_t>(rep0) + 1;
    if (dist > dict_pos || len > limit - pos) {
      ok = 0;
      break;
    }
    if (output_size - pos >= len + copy_match_slack)
      copy_match_wide(output + pos, dist, len);
    else
      copy_match_exact(output + pos, dist, len);
    pos += len;
  }
  *rcp = rc;
  s->state = st;
  s->rep[0] = rep0;
  s->rep[1] = rep1;
  s->rep[2] = rep2;
  s->rep[3] = rep3;
  *out_pos = pos;
  return ok;
}

// Decodes one LZMA chunk of UNPACKED bytes from the range decoder.  The
// chunk ends when its unpacked size is produced, not when its packed
// bytes are used up: the range decoder reads its five initial bytes ahead,
// so a short chunk can be all read before its last symbols are decoded.
int decode_lzma_chunk(range_decoder *rc, lzma_state *s, unsigned char *output,
                      size_t *out_pos, size_t output_size, size_t unpacked) {
  if (unpacked > output_size - *out_pos) return 0;
  const size_t limit = *out_pos + unpacked;
  if (!decode_symbols<false>(rc, s, output, out_pos, limit, output_size) ||
      !decode_symbols<true>(rc, s, output, out_pos, limit, output_size))
    return 0;
  normalize<true>(rc);
  return 1;
}

// The LZMA2 chunks of the block's data, from *POS up to END.  The data
// ends with a control byte 0.
int decode_lzma2(const unsigned char *input, size_t *pos, size_t end,
                 lzma_state *s, unsigned char *output, size_t output_size,
                 size_t *out_pos) {
  int first = 1;
  for (;;) {
    if (*pos >= end) return 0;
    unsigned control = input[(*pos)++];
    if (control == 0) return 1;
    // The first chunk must start a dictionary; an LZMA chunk needs the
    // properties from this or an earlier chunk.
    if (first && control != 0x01 && control < 0xe0) return 0;
    first = 0;
    if (control < 0x80) {
      if (control > 0x02 || end - *pos < 2) return 0;
      size_t size = ((static_cast<size_t>(input[*pos]) << 8) | input[*pos + 1]) + 1;
      *pos += 2;
      if (control == 0x01) s->dict_start = *out_pos;
      if (size > end - *pos || size > output_size - *out_pos) return 0;
      memcpy(output + *out_pos, input + *pos, size);
      *pos += size;
      *out_pos += size;
      continue;
    }
    if (end - *pos < 4) return 0;
    size_t unpacked = ((static_cast<size_t>(control & 0x1f) << 16) |
                       (static_cast<size_t>(input[*pos]) << 8) |
                       input[*pos + 1]) + 1;
    size_t packed = ((static_cast<size_t>(input[*pos + 2]) << 8) |
                     input[*pos + 3]) + 1;
    *pos += 4;
    if (control >= 0xc0) {
      if (*pos >= end) return 0;
      unsigned props = input[(*pos)++];
      if (props > 224) return 0;
      s->pb = props / 45;
      props %= 45;
      s->lp = props / 9;
      s->lc = props % 9;
      if (s->lc + s->lp > 4) return 0;
      s->have_properties = 1;
    } else if (!s->have_properties) {
      return 0;
    }
    if (control >= 0xe0) s->dict_start = *out_pos;
    if (control >= 0xa0) reset_state(s);
    if (packed > end - *pos || packed < 5) return 0;
    range_decoder rc = {input, *pos + packed, *pos + 5, 0xffffffffu,
                        (static_cast<uint32_t>(input[*pos + 1]) << 24) |
                            (static_cast<uint32_t>(input[*pos + 2]) << 16) |
                            (static_cast<uint32_t>(input[*pos + 3]) << 8) |
                            input[*pos + 4]};
    if (!decode_lzma_chunk(&rc, s, output, out_pos, output_size, unpacked))
      return 0;
    *pos += packed;
  }
}

// What the stream's header, footer and index say.
struct stream_layout {
  unsigned check;
  size_t index_start;
  int has_block;
  uint64_t unpadded, uncompressed;
};

// Checks the stream around its block: header, footer and index.
int read_stream_layout(const unsigned char *input, size_t input_size,
                       stream_layout *layout) {
  static const unsigned char magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
  if (input_size < 24 || memcmp(input, magic, 6) != 0) return 0;
  if (input[6] != 0 || input[7] > 7 ||
      crc32_update(0, input + 6, 2) != read_le32(input + 8))
    return 0;
  layout->check = input[7];

  const unsigned char *footer = input + input_size - 12;
  if (footer[10] != 'Y' || footer[11] != 'Z' || footer[8] != input[6] ||
      footer[9] != input[7] ||
      crc32_update(0, footer + 4, 6) != read_le32(footer))
    return 0;
  uint64_t index_size = (static_cast<uint64_t>(read_le32(footer + 4)) + 1) * 4;
  if (index_size > input_size - 24) return 0;
  size_t index_start = input_size - 12 - static_cast<size_t>(index_size);
  size_t index_end = input_size - 12;
  layout->index_start = index_start;

  size_t pos = index_start;
  uint64_t records;
  layout->unpadded = layout->uncompressed = 0;
  if (input[pos++] != 0 || !read_varint(input, index_end, &pos, &records))
    return 0;
  if (records > 1 ||
      (records == 1 &&
       (!read_varint(input, index_end, &pos, &layout->unpadded) ||
        !read_varint(input, index_end, &pos, &layout->uncompressed))))
    return 0;
  pos = (pos + 3) & ~static_cast<size_t>(3);
  if (pos + 4 != index_end ||
      crc32_update(0, input + index_start, pos - index_start) !=
          read_le32(input + pos))
    return 0;
  layout->has_block = records == 1;
  // An index without records must describe a stream without blocks: a
  // damaged record count must not turn a stream into empty data.
  if (!layout->has_block) return index_start == 12;
  return layout->uncompressed <= SIZE_MAX - 8 && layout->unpadded <= index_start;
}

// Decodes the block into OUT, of the size the index states, with the
// probability table PROBS.
int decode_block(const unsigned char *input, const stream_layout &layout,
                 uint16_t *probs, unsigned char *out) {
  const size_t index_start = layout.index_start;
  const size_t size = static_cast<size_t>(layout.uncompressed);
  size_t header = 12;
  size_t header_size = (static_cast<size_t>(input[header]) + 1) * 4;
  if (header_size > index_start - header) return 0;
  size_t header_end = header + header_size;
  unsigned flags = input[header + 1];
  if (flags & 0x3c || (flags & 3) != 0) return 0;
  size_t pos = header + 2;
  uint64_t skipped, filter_id, props_size;
  if ((flags & 0x40) && !read_varint(input, header_end, &pos, &skipped)) return 0;
  if ((flags & 0x80) && !read_varint(input, header_end, &pos, &skipped)) return 0;
  if (!read_varint(input, header_end, &pos, &filter_id) || filter_id != 0x21 ||
      !read_varint(input, header_end, &pos, &props_size) || props_size != 1 ||
      pos >= header_end || input[pos++] > 40)
    return 0;
  // Null padding up to the CRC in the last four bytes.  Encoders that
  // reserve room for the size fields before they know them leave more
  // padding than the fields need.
  size_t crc_pos = header_end - 4;
  if (pos > crc_pos) return 0;
  while (pos < crc_pos && input[pos] == 0) ++pos;
  if (pos != crc_pos ||
      crc32_update(0, input + header, crc_pos - header) !=
          read_le32(input + crc_pos))
    return 0;
  pos = header_end;

  lzma_state s;
  s.probs = probs;
  s.state = 0;
  s.rep[0] = s.rep[1] = s.rep[2] = s.rep[3] = 0;
  s.lc = s.lp = s.pb = 0;
  s.have_properties = 0;
  s.dict_start = 0;
  size_t produced = 0;
  if (!decode_lzma2(input, &pos, index_start, &s, out, size, &produced) ||
      produced != size)
    return 0;

  pos = (pos + 3) & ~static_cast<size_t>(3);
  if (layout.check == check_crc32) {
    if (index_start - pos < 4 || crc32_update(0, out, size) != read_le32(input + pos))
      return 0;
    pos += 4;
  } else if (layout.check == check_crc64) {
    if (index_start - pos < 8 ||
        crc64_of(out, size) !=
            (read_le32(input + pos) |
             (static_cast<uint64_t>(read_le32(input + pos + 4)) << 32)))
      return 0;
    pos += 8;
  } else if (layout.check != check_none) {
    return 0;
  }
  size_t block_end = header + ((static_cast<size_t>(layout.unpadded) + 3) &
                               ~static_cast<size_t>(3));
  return pos == block_end && pos == index_start;
}

const size_t prob_bytes = prob_count * sizeof(uint16_t);

}  // namespace

int lzma_decode_bit(const unsigned char *input, size_t input_size,
                    uint16_t *probability, size_t *position, uint32_t *range,
                    uint32_t *code) {
  range_decoder rc = {input, input_size, *position, *range, *code};
  unsigned bit = decode_bit<true>(&rc, probability);
  *position = rc.pos;
  *range = rc.range;
  *code = rc.code;
  return static_cast<int>(bit);
}

unsigned lzma_decode_length(const unsigned char *input, size_t input_size,
                            uint16_t *probabilities, int repeat,
                            unsigned position_state, size_t *position,
                            uint32_t *range, uint32_t *code) {
  range_decoder rc = {input, input_size, *position, *range, *code};
  unsigned len = decode_length<true>(
      &rc, &probabilities[repeat ? prob_rep_length : prob_match_length],
      position_state);
  *position = rc.pos;
  *range = rc.range;
  *code = rc.code;
  return len;
}

int xz_decompress(frame_lookup_state *state, const unsigned char *input,
                  size_t input_size, lookup_error_callback on_error,
                  void *data, unsigned char **output, size_t *output_size) {
  *output = nullptr;
  *output_size = 0;
  stream_layout layout;
  if (!read_stream_layout(input, input_size, &layout)) return 0;
  if (!layout.has_block) return 1;
  // The probability table is taken first and given back last, so that the
  // next call finds it whole at the head of the state's free list instead
  // of split by an output allocation.
  size_t size = static_cast<size_t>(layout.uncompressed);
  uint16_t *probs =
      static_cast<uint16_t *>(state_alloc(state, prob_bytes, on_error, data));
  if (!probs) return 0;
  unsigned char *out =
      static_cast<unsigned char *>(state_alloc(state, size, on_error, data));
  int ok = out && decode_block(input, layout, probs, out);
  if (!ok && out) state_free(state, out, size, on_error, data);
  state_free(state, probs, prob_bytes, on_error, data);
  if (!ok) return 0;
  *output = out;
  *output_size = size;
  return 1;
}

int xz_decompress_into(frame_lookup_state *state, const unsigned char *input,
                       size_t input_size, lookup_error_callback on_error,
                       void *data, unsigned char *output, size_t output_size) {
  stream_layout layout;
  if (!read_stream_layout(input, input_size, &layout)) return 0;
  if (!layout.has_block) return output_size == 0;
  if (layout.uncompressed != output_size) return 0;
  uint16_t *probs =
      static_cast<uint16_t *>(state_alloc(state, prob_bytes, on_error, data));
  if (!probs) return 0;
  int ok = decode_block(input, layout, probs, output);
  state_free(state, probs, prob_bytes, on_error, data);
  return ok;
}

int decompress_xz_standalone(frame_lookup_state *state,
                             const unsigned char *input, size_t input_size,
                             lookup_error_callback on_error, void *data,
                             unsigned char **output, size_t *output_size) {
  return xz_decompress(state, input, input_size, on_error, data, output,
                       output_size);
}
