// xz streams holding one LZMA2 block, the form of an ELF file's compressed
// mini debug information.  The whole output is one buffer of the size the
// index states, and it doubles as the LZMA dictionary.

#include "backtrace/decompress.h"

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

const uint32_t *crc32_table() {
  static const struct table {
    uint32_t entry[256];
    table() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int j = 0; j < 8; ++j) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        entry[i] = c;
      }
    }
  } t;
  return t.entry;
}

uint64_t crc64(const unsigned char *p, size_t size) {
  static const struct table {
    uint64_t entry[256];
    table() {
      for (uint64_t i = 0; i < 256; ++i) {
        uint64_t c = i;
        for (int j = 0; j < 8; ++j)
          c = (c & 1) ? (c >> 1) ^ 0xC96C5795D7870F42ull : c >> 1;
        entry[i] = c;
      }
    }
  } t;
  uint64_t crc = ~0ull;
  for (size_t i = 0; i < size; ++i)
    crc = t.entry[(p[i] ^ crc) & 0xff] ^ (crc >> 8);
  return ~crc;
}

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

// The range decoder and its registers.
struct range_decoder {
  const unsigned char *input;
  size_t end;
  size_t pos;
  uint32_t range;
  uint32_t code;
};

inline void normalize(range_decoder *rc) {
  if (rc->range < (1u << 24) && rc->pos < rc->end) {
    rc->range <<= 8;
    rc->code = (rc->code << 8) | rc->input[rc->pos++];
  }
}

inline unsigned decode_bit(range_decoder *rc, uint16_t *prob) {
  normalize(rc);
  uint32_t bound = (rc->range >> 11) * *prob;
  if (rc->code < bound) {
    rc->range = bound;
    *prob = static_cast<uint16_t>(*prob + ((2048 - *prob) >> 5));
    return 0;
  }
  rc->range -= bound;
  rc->code -= bound;
  *prob = static_cast<uint16_t>(*prob - (*prob >> 5));
  return 1;
}

inline unsigned decode_tree(range_decoder *rc, uint16_t *probs,
                            unsigned bits) {
  unsigned m = 1;
  for (unsigned i = 0; i < bits; ++i) m = (m << 1) | decode_bit(rc, &probs[m]);
  return m - (1u << bits);
}

inline unsigned decode_reverse_tree(range_decoder *rc, uint16_t *probs,
                                    unsigned bits) {
  unsigned m = 1, symbol = 0;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned bit = decode_bit(rc, &probs[m]);
    m = (m << 1) | bit;
    symbol |= bit << i;
  }
  return symbol;
}

inline uint32_t decode_direct(range_decoder *rc, unsigned bits) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bits; ++i) {
    normalize(rc);
    rc->range >>= 1;
    uint32_t bit = rc->code >= rc->range;
    if (bit) rc->code -= rc->range;
    v = (v << 1) | bit;
  }
  return v;
}

// Match length minus 2, from the length coder at PROBS.
inline unsigned decode_length(range_decoder *rc, uint16_t *probs,
                              unsigned pos_state) {
  if (!decode_bit(rc, &probs[length_choice]))
    return decode_tree(rc, &probs[length_low + 8 * pos_state], 3);
  if (!decode_bit(rc, &probs[length_choice2]))
    return 8 + decode_tree(rc, &probs[length_mid + 8 * pos_state], 3);
  return 16 + decode_tree(rc, &probs[length_high], 8);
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

inline int copy_match(unsigned char *output, size_t *pos, size_t dict_start,
                      size_t output_size, uint32_t distance, size_t len) {
  size_t p = *pos;
  if (static_cast<size_t>(distance) + 1 > p - dict_start ||
      len > output_size - p)
    return 0;
  unsigned char *out = output + p;
  const unsigned char *from = out - distance - 1;
  *pos = p + len;
  if (distance == 0) {
    memset(out, *from, len);
    return 1;
  }
  size_t step = static_cast<size_t>(distance) + 1;
  while (len > 0) {
    size_t n = len < step ? len : step;
    memcpy(out, from, n);
    out += n;
    len -= n;
  }
  return 1;
}

// Decodes one LZMA chunk of UNPACKED bytes from the range decoder.
int decode_lzma_chunk(range_decoder *rc, lzma_state *s, unsigned char *output,
                      size_t *out_pos, size_t output_size, size_t unpacked) {
  uint16_t *probs = s->probs;
  size_t pos = *out_pos;
  if (unpacked > output_size - pos) return 0;
  const size_t limit = pos + unpacked;
  const unsigned pb_mask = (1u << s->pb) - 1, lp_mask = (1u << s->lp) - 1;
  // The chunk ends when its unpacked size is produced, not when its packed
  // bytes are used up: the range decoder reads its five initial bytes ahead,
  // so a short chunk can be all read before its last symbols are decoded.
  while (pos < limit) {
    size_t dict_pos = pos - s->dict_start;
    unsigned pos_state = static_cast<unsigned>(dict_pos) & pb_mask;
    unsigned st = s->state;
    if (!decode_bit(rc, &probs[prob_is_match + 16 * st + pos_state])) {
      unsigned prev = dict_pos ? output[pos - 1] : 0;
      uint16_t *lit = &probs[prob_literal +
                             0x300 * (((dict_pos & lp_mask) << s->lc) +
                                      (prev >> (8 - s->lc)))];
      unsigned symbol = 1;
      if (st >= 7) {
        if (static_cast<size_t>(s->rep[0]) + 1 > dict_pos) return 0;
        unsigned match = output[pos - s->rep[0] - 1];
        while (symbol < 0x100) {
          unsigned match_bit = (match >> 7) & 1;
          match <<= 1;
          unsigned bit =
              decode_bit(rc, &lit[0x100 + (match_bit << 8) + symbol]);
          symbol = (symbol << 1) | bit;
          if (bit != match_bit) break;
        }
      }
      while (symbol < 0x100) symbol = (symbol << 1) | decode_bit(rc, &lit[symbol]);
      output[pos++] = static_cast<unsigned char>(symbol);
      s->state = st < 4 ? 0 : st < 10 ? st - 3 : st - 6;
      continue;
    }

    size_t len;
    if (decode_bit(rc, &probs[prob_is_rep + st])) {
      if (!decode_bit(rc, &probs[prob_is_rep0 + st])) {
        if (!decode_bit(rc, &probs[prob_is_rep0_long + 16 * st + pos_state])) {
          // Short rep: one byte at the last distance.
          s->state = st < 7 ? 9 : 11;
          if (!copy_match(output, &pos, s->dict_start, limit, s->rep[0], 1))
            return 0;
          continue;
        }
      } else {
        uint32_t distance;
        if (!decode_bit(rc, &probs[prob_is_rep1 + st])) {
          distance = s->rep[1];
        } else {
          if (!decode_bit(rc, &probs[prob_is_rep2 + st])) {
            distance = s->rep[2];
          } else {
            distance = s->rep[3];
            s->rep[3] = s->rep[2];
          }
          s->rep[2] = s->rep[1];
        }
        s->rep[1] = s->rep[0];
        s->rep[0] = distance;
      }
      len = 2 + decode_length(rc, &probs[prob_rep_length], pos_state);
      s->state = st < 7 ? 8 : 11;
    } else {
      s->rep[3] = s->rep[2];
      s->rep[2] = s->rep[1];
      s->rep[1] = s->rep[0];
      len = 2 + decode_length(rc, &probs[prob_match_length], pos_state);
      s->state = st < 7 ? 7 : 10;
      unsigned len_state = len - 2 < 3 ? static_cast<unsigned>(len - 2) : 3;
      unsigned slot =
          decode_tree(rc, &probs[prob_distance_slot + 64 * len_state], 6);
      uint32_t distance;
      if (slot < 4) {
        distance = slot;
      } else {
        unsigned direct = (slot >> 1) - 1;
        distance = (2 | (slot & 1)) << direct;
        if (slot < 14) {
          distance += decode_reverse_tree(
              rc, &probs[prob_special + distance - slot - 1], direct);
        } else {
          distance += decode_direct(rc, direct - 4) << 4;
          distance += decode_reverse_tree(rc, &probs[prob_align], 4);
        }
      }
      s->rep[0] = distance;
    }
    if (!copy_match(output, &pos, s->dict_start, limit, s->rep[0], len))
      return 0;
  }
  normalize(rc);
  *out_pos = pos;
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

// Checks the stream around the block and decodes it.  *OUTPUT stays null
// for a stream without a block.
int decode_stream(frame_lookup_state *state, const unsigned char *input,
                  size_t input_size, lookup_error_callback on_error,
                  void *data, unsigned char **output, size_t *output_size) {
  static const unsigned char magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
  if (input_size < 24 || memcmp(input, magic, 6) != 0) return 0;
  if (input[6] != 0 || input[7] > 7 ||
      crc32_update(0, input + 6, 2) != read_le32(input + 8))
    return 0;
  unsigned check = input[7];

  const unsigned char *footer = input + input_size - 12;
  if (footer[10] != 'Y' || footer[11] != 'Z' || footer[8] != input[6] ||
      footer[9] != input[7] ||
      crc32_update(0, footer + 4, 6) != read_le32(footer))
    return 0;
  uint64_t index_size = (static_cast<uint64_t>(read_le32(footer + 4)) + 1) * 4;
  if (index_size > input_size - 24) return 0;
  size_t index_start = input_size - 12 - static_cast<size_t>(index_size);
  size_t index_end = input_size - 12;

  size_t pos = index_start;
  uint64_t records, unpadded = 0, uncompressed = 0;
  if (input[pos++] != 0 || !read_varint(input, index_end, &pos, &records))
    return 0;
  if (records > 1 ||
      (records == 1 && (!read_varint(input, index_end, &pos, &unpadded) ||
                        !read_varint(input, index_end, &pos, &uncompressed))))
    return 0;
  pos = (pos + 3) & ~static_cast<size_t>(3);
  if (pos + 4 != index_end ||
      crc32_update(0, input + index_start, pos - index_start) !=
          read_le32(input + pos))
    return 0;
  // An index without records must describe a stream without blocks: a
  // damaged record count must not turn a stream into empty data.
  if (records == 0) return index_start == 12;
  if (uncompressed > SIZE_MAX - 8 || unpadded > index_start) return 0;

  // The probability table is taken first and given back last, so that the
  // next call finds it whole at the head of the state's free list instead
  // of split by an output allocation.
  size_t size = static_cast<size_t>(uncompressed);
  const size_t prob_bytes = prob_count * sizeof(uint16_t);
  uint16_t *probs =
      static_cast<uint16_t *>(state_alloc(state, prob_bytes, on_error, data));
  if (!probs) return 0;
  unsigned char *out =
      static_cast<unsigned char *>(state_alloc(state, size, on_error, data));
  if (!out) {
    state_free(state, probs, prob_bytes, on_error, data);
    return 0;
  }

  int ok = 0;
  size_t produced = 0;
  do {
    // Block header.
    size_t header = 12;
    size_t header_size = (static_cast<size_t>(input[header]) + 1) * 4;
    if (header_size > index_start - header) break;
    size_t header_end = header + header_size;
    unsigned flags = input[header + 1];
    if (flags & 0x3c || (flags & 3) != 0) break;
    pos = header + 2;
    uint64_t skipped, filter_id, props_size;
    if ((flags & 0x40) && !read_varint(input, header_end, &pos, &skipped)) break;
    if ((flags & 0x80) && !read_varint(input, header_end, &pos, &skipped)) break;
    if (!read_varint(input, header_end, &pos, &filter_id) || filter_id != 0x21 ||
        !read_varint(input, header_end, &pos, &props_size) || props_size != 1 ||
        pos >= header_end || input[pos++] > 40)
      break;
    // Null padding up to the CRC in the last four bytes.  Encoders that
    // reserve room for the size fields before they know them leave more
    // padding than the fields need.
    size_t crc_pos = header_end - 4;
    if (pos > crc_pos) break;
    while (pos < crc_pos && input[pos] == 0) ++pos;
    if (pos != crc_pos ||
        crc32_update(0, input + header, crc_pos - header) !=
            read_le32(input + crc_pos))
      break;
    pos = header_end;

    lzma_state s;
    s.probs = probs;
    s.state = 0;
    s.rep[0] = s.rep[1] = s.rep[2] = s.rep[3] = 0;
    s.lc = s.lp = s.pb = 0;
    s.have_properties = 0;
    s.dict_start = 0;
    if (!decode_lzma2(input, &pos, index_start, &s, out, size, &produced))
      break;
    if (produced != size) break;

    pos = (pos + 3) & ~static_cast<size_t>(3);
    if (check == check_crc32) {
      if (index_start - pos < 4 ||
          crc32_update(0, out, size) != read_le32(input + pos))
        break;
      pos += 4;
    } else if (check == check_crc64) {
      if (index_start - pos < 8 ||
          crc64(out, size) != (read_le32(input + pos) |
                               (static_cast<uint64_t>(read_le32(input + pos + 4))
                                << 32)))
        break;
      pos += 8;
    } else if (check != check_none) {
      break;
    }
    size_t block_end = header + ((static_cast<size_t>(unpadded) + 3) &
                                 ~static_cast<size_t>(3));
    ok = pos == block_end && pos == index_start;
  } while (0);

  if (!ok) state_free(state, out, size, on_error, data);
  state_free(state, probs, prob_bytes, on_error, data);
  if (!ok) return 0;
  *output = out;
  *output_size = size;
  return 1;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const unsigned char *buf, size_t size) {
  const uint32_t *table = crc32_table();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(buf[i] ^ crc) & 0xff] ^ (crc >> 8);
  return ~crc;
}

int lzma_decode_bit(const unsigned char *input, size_t input_size,
                    uint16_t *probability, size_t *position, uint32_t *range,
                    uint32_t *code) {
  range_decoder rc = {input, input_size, *position, *range, *code};
  unsigned bit = decode_bit(&rc, probability);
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
  unsigned len = decode_length(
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
  return decode_stream(state, input, input_size, on_error, data, output,
                       output_size);
}

int decompress_xz_standalone(frame_lookup_state *state,
                             const unsigned char *input, size_t input_size,
                             lookup_error_callback on_error, void *data,
                             unsigned char **output, size_t *output_size) {
  return xz_decompress(state, input, input_size, on_error, data, output,
                       output_size);
}
