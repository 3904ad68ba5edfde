// xz stream decoding against streams that the xz command produces, and
// streams assembled here around hand-made LZMA2 data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "backtrace/decompress.h"
#include "testsuite/backtrace-decompress/sample-data.h"

namespace {

void ignore_error(void *, const char *, int) {}

frame_lookup_state *test_state() {
  static frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, ignore_error, nullptr);
  return state;
}

// 1 and the decoded bytes, or 0.
int xz_decode(const bytes &stream, bytes *out) {
  unsigned char *data = nullptr;
  size_t size = 0;
  int ok = xz_decompress(test_state(), stream.data(), stream.size(),
                         ignore_error, nullptr, &data, &size);
  out->assign(data, data + size);
  if (data) state_free(test_state(), data, size, ignore_error, nullptr);
  return ok;
}

bytes xz_compress(const std::string &options, const bytes &in) {
  bytes out;
  EXPECT_TRUE(run_filter("xz -q -c -T1 " + options, in, &out)) << options;
  return out;
}

TEST(Xz, EveryAcceptedCheckAndSeveralPresets) {
  const char *const checks[] = {"--check=none", "--check=crc32",
                                "--check=crc64"};
  const char *const presets[] = {"-0", "-1", "-6", "-9e",
                                 "--lzma2=preset=6,lc=0,lp=2,pb=0",
                                 "--lzma2=preset=6,lc=4,lp=0,pb=4",
                                 "--lzma2=preset=1,lc=1,lp=3,pb=2"};
  for (const sample &s : samples())
    for (const char *check : checks)
      for (const char *preset : presets) {
        SCOPED_TRACE(std::string(s.name) + " " + check + " " + preset);
        bytes stream = xz_compress(std::string(check) + " " + preset, s.data);
        bytes out;
        ASSERT_EQ(xz_decode(stream, &out), 1);
        EXPECT_TRUE(out == s.data);
      }
}

TEST(Xz, EmptyStreamGivesNoOutput) {
  bytes stream = xz_compress("--check=crc32", bytes()), out;
  unsigned char *data = reinterpret_cast<unsigned char *>(1);
  size_t size = 1;
  EXPECT_EQ(xz_decompress(test_state(), stream.data(), stream.size(),
                          ignore_error, nullptr, &data, &size), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

// The LZMA range encoder, to write chunks by hand.
struct range_encoder {
  uint64_t low = 0;
  uint32_t range = 0xffffffffu;
  unsigned char cache = 0;
  uint64_t cache_size = 1;
  bytes out;
  void shift_low() {
    if (static_cast<uint32_t>(low) < 0xff000000u || (low >> 32) != 0) {
      unsigned char carry = static_cast<unsigned char>(low >> 32);
      unsigned char temp = cache;
      do {
        out.push_back(static_cast<unsigned char>(temp + carry));
        temp = 0xff;
      } while (--cache_size != 0);
      cache = static_cast<unsigned char>(low >> 24);
    }
    ++cache_size;
    low = (low & 0x00ffffff) << 8;
  }
  void bit(uint16_t *p, unsigned b) {
    uint32_t bound = (range >> 11) * *p;
    if (!b) {
      range = bound;
      *p = static_cast<uint16_t>(*p + ((2048 - *p) >> 5));
    } else {
      low += bound;
      range -= bound;
      *p = static_cast<uint16_t>(*p - (*p >> 5));
    }
    while (range < (1u << 24)) {
      range <<= 8;
      shift_low();
    }
  }
  bytes finish() {
    for (int i = 0; i < 5; ++i) shift_low();
    return out;
  }
};

// One LZMA chunk whose only symbol is a short rep (one byte at distance
// 1), with state reset and properties lc=3 lp=0 pb=2.
bytes short_rep_chunk(unsigned char control) {
  std::vector<uint16_t> probs(14134, 0x400);
  range_encoder rc;
  rc.bit(&probs[0], 1);    // is-match, state 0, position state 0
  rc.bit(&probs[192], 1);  // is-rep
  rc.bit(&probs[204], 0);  // is-rep0
  rc.bit(&probs[240], 0);  // is-rep0-long: short rep
  bytes packed = rc.finish();
  bytes chunk = {control, 0, 0, 0, static_cast<unsigned char>(packed.size() - 1)};
  if (control >= 0xc0) chunk.push_back(3 + 9 * 0 + 45 * 2);
  chunk.insert(chunk.end(), packed.begin(), packed.end());
  return chunk;
}

bytes uncompressed_chunk(unsigned char control, const bytes &data) {
  bytes chunk = {control, static_cast<unsigned char>((data.size() - 1) >> 8),
                 static_cast<unsigned char>(data.size() - 1)};
  chunk.insert(chunk.end(), data.begin(), data.end());
  return chunk;
}

void put_le32(bytes *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_varint(bytes *b, uint64_t v) {
  while (v >= 0x80) {
    b->push_back(static_cast<unsigned char>(v | 0x80));
    v >>= 7;
  }
  b->push_back(static_cast<unsigned char>(v));
}
uint32_t crc_of(const unsigned char *p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}
void pad4(bytes *b) {
  while (b->size() % 4) b->push_back(0);
}

// An xz stream around LZMA2 DATA (its end marker included) that decodes
// to CONTENT, with a CRC-32 check and RECORDS index records.
const bytes lzma2_filter = {0, 0x21, 1, 16};  // block flags, one filter

// PADDING_WORDS adds four bytes of PADDING each to the block header's
// padding.  FIELDS are the header's flags and filter flags.
bytes xz_stream(const bytes &data, const bytes &content, unsigned records = 1,
                unsigned padding_words = 0, unsigned char padding = 0,
                const bytes &fields = lzma2_filter) {
  bytes s = {0xfd, '7', 'z', 'X', 'Z', 0, 0, 1};
  put_le32(&s, crc_of(s.data() + 6, 2));
  size_t block = s.size();
  bytes header = {0};
  header.insert(header.end(), fields.begin(), fields.end());
  pad4(&header);
  header.insert(header.end(), 4 * padding_words, padding);
  header[0] = static_cast<unsigned char>(header.size() / 4);  // (size + 4) / 4 - 1
  size_t header_size = header.size() + 4;
  s.insert(s.end(), header.begin(), header.end());
  put_le32(&s, crc_of(s.data() + block, header_size - 4));
  s.insert(s.end(), data.begin(), data.end());
  uint64_t unpadded = header_size + data.size() + 4;
  pad4(&s);
  put_le32(&s, crc_of(content.data(), content.size()));
  size_t index = s.size();
  s.push_back(0);
  put_varint(&s, records);
  for (unsigned i = 0; i < records; ++i) {
    put_varint(&s, unpadded);
    put_varint(&s, content.size());
  }
  pad4(&s);
  put_le32(&s, crc_of(s.data() + index, s.size() - index));
  size_t footer = s.size();
  put_le32(&s, 0);
  put_le32(&s, static_cast<uint32_t>((footer - index) / 4 - 1));
  s.insert(s.end(), {0, 1, 'Y', 'Z'});
  uint32_t crc = crc_of(s.data() + footer + 4, 6);
  for (int i = 0; i < 4; ++i) s[footer + i] = static_cast<unsigned char>(crc >> (8 * i));
  return s;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Xz, HandBuiltChunks) {
  const bytes abc = {'a', 'b', 'c'};
  bytes out;
  // A short rep after an uncompressed chunk repeats its last byte.
  bytes data = cat({uncompressed_chunk(1, abc), short_rep_chunk(0xc0), {0}});
  ASSERT_EQ(xz_decode(xz_stream(data, {'a', 'b', 'c', 'c'}), &out), 1);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcc");

  struct row {
    const char *name;
    bytes data;
    bytes content;
  } rows[] = {
      // The same short rep right after a dictionary reset reaches before it.
      {"match_before_dictionary_reset",
       cat({uncompressed_chunk(1, abc), short_rep_chunk(0xe0), {0}}),
       {'a', 'b', 'c', 'c'}},
      {"first_chunk_without_dictionary_reset",
       cat({uncompressed_chunk(2, abc), {0}}), abc},
      {"first_lzma_chunk_without_properties",
       cat({uncompressed_chunk(1, abc), short_rep_chunk(0xa0), {0}}),
       {'a', 'b', 'c', 'c'}},
      {"first_chunk_properties_without_reset",
       cat({short_rep_chunk(0xc0), {0}}), {0}},
      {"control_byte_3", cat({{3}, uncompressed_chunk(1, abc), {0}}), abc},
      {"more_output_than_the_index_says",
       cat({uncompressed_chunk(1, abc), {0}}), {'a', 'b'}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(xz_decode(xz_stream(r.data, r.content), &out), 0);
  }
  // The index must list the one block: not twice, and not as absent
  // behind an index that is otherwise whole.
  bytes one = cat({uncompressed_chunk(1, abc), {0}});
  EXPECT_EQ(xz_decode(xz_stream(one, abc, 1), &out), 1);
  EXPECT_EQ(xz_decode(xz_stream(one, abc, 2), &out), 0);
  EXPECT_EQ(xz_decode(xz_stream(one, abc, 0), &out), 0);
  // A block header with more null padding than its fields need, as
  // encoders write that reserve room for size fields; the padding must be
  // null.
  EXPECT_EQ(xz_decode(xz_stream(one, abc, 1, 1), &out), 1);
  EXPECT_EQ(xz_decode(xz_stream(one, abc, 1, 2), &out), 1);
  EXPECT_EQ(xz_decode(xz_stream(one, abc, 1, 1, 0x01), &out), 0);

  struct header_row {
    const char *name;
    bytes fields;
    int ok;
  } headers[] = {
      {"lzma2", lzma2_filter, 1},
      {"with_both_sizes", {0xc0, 12, 3, 0x21, 1, 16}, 1},
      {"dictionary_code_40", {0, 0x21, 1, 40}, 1},
      {"dictionary_code_41", {0, 0x21, 1, 41}, 0},
      {"two_filters", {1, 0x03, 1, 0, 0x21, 1, 16}, 0},
      {"delta_filter", {0, 0x03, 1, 0}, 0},
      {"two_property_bytes", {0, 0x21, 2, 16, 0}, 0},
      {"reserved_flag", {0x04, 0x21, 1, 16}, 0},
  };
  for (const header_row &h : headers) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(xz_decode(xz_stream(one, abc, 1, 0, 0, h.fields), &out), h.ok);
  }
}

// Rewrites the check type in the header and footer, with their CRCs.
bytes with_check_type(bytes s, unsigned char type) {
  s[7] = type;
  uint32_t crc = crc_of(s.data() + 6, 2);
  for (int i = 0; i < 4; ++i) s[8 + i] = static_cast<unsigned char>(crc >> (8 * i));
  size_t footer = s.size() - 12;
  s[footer + 9] = type;
  crc = crc_of(s.data() + footer + 4, 6);
  for (int i = 0; i < 4; ++i) s[footer + i] = static_cast<unsigned char>(crc >> (8 * i));
  return s;
}

// Where the index starts, from the footer's backward size.
size_t index_start(const bytes &s) {
  size_t f = s.size() - 12;
  uint32_t backward = s[f + 4] | (s[f + 5] << 8) | (s[f + 6] << 16) |
                      (static_cast<uint32_t>(s[f + 7]) << 24);
  return f - (backward + 1) * 4;
}

// Changes the index's uncompressed size by DELTA in its last varint byte.
bytes with_index_size_delta(bytes s, int delta) {
  size_t index = index_start(s);
  size_t p = index + 2;  // indicator, record count
  while (s[p] & 0x80) ++p;  // unpadded size
  ++p;
  while (s[p] & 0x80) ++p;  // uncompressed size: its last byte
  s[p] = static_cast<unsigned char>(s[p] + delta);
  size_t crc_pos = s.size() - 12 - 4;
  uint32_t crc = crc_of(s.data() + index, crc_pos - index);
  for (int i = 0; i < 4; ++i) s[crc_pos + i] = static_cast<unsigned char>(crc >> (8 * i));
  return s;
}

bytes flip(bytes s, size_t i, unsigned char mask) {
  s[i] ^= mask;
  return s;
}

TEST(Xz, RejectedStreams) {
  const bytes &random = samples()[5].data;
  bytes in(random.begin(), random.begin() + 3000);  // stored as uncompressed chunks
  bytes crc32_stream = xz_compress("--check=crc32 -6", in);
  bytes crc64_stream = xz_compress("--check=crc64 -6", in);
  bytes sha_stream = xz_compress("--check=sha256 -6", in);
  bytes two_blocks = xz_compress("--check=crc32 -6 --block-size=1000", in);
  bytes out;
  ASSERT_EQ(xz_decode(crc32_stream, &out), 1);
  ASSERT_EQ(xz_decode(crc64_stream, &out), 1);
  ASSERT_EQ(crc32_stream[12 + 12], 0x01);  // first chunk: uncompressed, reset
  // Check types 2 and 3 name 4-byte checks of no known kind: a stream with
  // one passes the header and fails at the end.
  bytes type2 = with_check_type(crc32_stream, 2);
  bytes type3 = with_check_type(crc32_stream, 3);
  bytes trailing = crc32_stream;
  trailing.insert(trailing.end(), 4, 0);
  bytes cut = crc32_stream;
  cut.resize(cut.size() - 1);
  size_t data = 12 + 12 + 3;  // block header, control byte and size
  bytes lzma_text = xz_compress("--check=crc32 -6", samples()[4].data);
  ASSERT_GE(lzma_text[24], 0xe0);
  // Properties byte of the first LZMA chunk: lc=4 lp=1 pb=0.
  bytes lc4_lp1 = lzma_text;
  lc4_lp1[24 + 5] = 4 + 9 * 1;

  struct row {
    const char *name;
    bytes stream;
  } rows[] = {
      {"sha256_check", sha_stream},
      {"check_type_2", type2},
      {"check_type_3", type3},
      {"two_blocks", two_blocks},
      {"trailing_bytes", trailing},
      {"cut_footer", cut},
      {"crc32_of_output", flip(crc32_stream, data + 100, 0x10)},
      {"crc64_of_output", flip(crc64_stream, data + 100, 0x10)},
      {"stored_crc32", flip(crc32_stream, index_start(crc32_stream) - 1, 1)},
      {"stored_crc64", flip(crc64_stream, index_start(crc64_stream) - 1, 1)},
      {"size_larger_than_output", with_index_size_delta(crc32_stream, 1)},
      {"size_smaller_than_output", with_index_size_delta(crc32_stream, -1)},
      {"header_crc", flip(crc32_stream, 8, 1)},
      {"block_header_crc", flip(crc32_stream, 12 + 8, 1)},
      {"bad_magic", flip(crc32_stream, 0, 1)},
      {"lc_plus_lp_above_4", lc4_lp1},
      // A record count of 0 where the index holds one record.
      {"record_count_flipped", flip(crc32_stream, index_start(crc32_stream) + 1, 1)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(xz_decode(r.stream, &out), 0);
  }
}

// Writes LEN (2-273) with the length coder at PROBS, as LZMA does.
void encode_length(range_encoder *rc, uint16_t *probs, unsigned pos_state,
                   unsigned len) {
  unsigned v = len - 2, bits, m = 1;
  uint16_t *tree;
  if (v < 8) {
    rc->bit(&probs[0], 0);
    tree = &probs[2 + 8 * pos_state];
    bits = 3;
  } else if (v < 16) {
    rc->bit(&probs[0], 1);
    rc->bit(&probs[1], 0);
    tree = &probs[130 + 8 * pos_state];
    bits = 3;
    v -= 8;
  } else {
    rc->bit(&probs[0], 1);
    rc->bit(&probs[1], 1);
    tree = &probs[258];
    bits = 8;
    v -= 16;
  }
  for (unsigned i = bits; i-- > 0;) {
    unsigned b = (v >> i) & 1;
    rc->bit(&tree[m], b);
    m = (m << 1) | b;
  }
}

TEST(Xz, RangeDecoderPrimitives) {
  const unsigned lengths[] = {2, 5, 9, 10, 17, 18, 100, 273};
  for (int repeat = 0; repeat <= 1; ++repeat)
    for (unsigned pos_state = 0; pos_state < 4; ++pos_state) {
      std::vector<uint16_t> enc(14134, 0x400), dec(14134, 0x400);
      range_encoder rc;
      for (unsigned len : lengths)
        encode_length(&rc, &enc[repeat ? 1332 : 818], pos_state, len);
      rc.bit(&enc[0], 1);
      bytes packed = rc.finish();
      size_t pos = 5;
      uint32_t range = 0xffffffffu;
      uint32_t code = (packed[1] << 24) | (packed[2] << 16) | (packed[3] << 8) |
                      packed[4];
      for (unsigned len : lengths)
        EXPECT_EQ(lzma_decode_length(packed.data(), packed.size(), dec.data(),
                                     repeat, pos_state, &pos, &range, &code) + 2,
                  len);
      EXPECT_EQ(lzma_decode_bit(packed.data(), packed.size(), &dec[0], &pos,
                                &range, &code), 1);
      EXPECT_LT(dec[0], 0x400);  // a 1 lowers the probability of 0
    }
}

TEST(Xz, Crc32MatchesTheStandardValue) {
  const unsigned char text[] = "123456789";
  EXPECT_EQ(crc32_update(0, text, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update(crc32_update(0, text, 4), text + 4, 5), 0xCBF43926u);
  // Eight bytes a step, then the rest one by one, from any alignment.
  const bytes &random = samples()[5].data;
  for (size_t start = 0; start < 8; ++start)
    for (size_t len = 0; len <= 40; ++len) {
      const unsigned char *p = random.data() + start;
      ASSERT_EQ(crc32_update(0, p, len), crc32(0, p, static_cast<uInt>(len)))
          << start << " " << len;
    }
}

// Decoding into the caller's buffer, which must have the size the index
// states.
TEST(Xz, IntoTheCallersBuffer) {
  const bytes &text = samples()[4].data;
  bytes stream = xz_compress("--check=crc64 -6", text);
  bytes out(text.size() + 1, 0xee);
  EXPECT_EQ(xz_decompress_into(test_state(), stream.data(), stream.size(),
                               ignore_error, nullptr, out.data(), text.size()),
            1);
  EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
  EXPECT_EQ(out.back(), 0xee);
  for (size_t size : {text.size() - 1, text.size() + 1})
    EXPECT_EQ(xz_decompress_into(test_state(), stream.data(), stream.size(),
                                 ignore_error, nullptr, out.data(), size),
              0);
  bytes empty = xz_compress("--check=crc32", bytes());
  EXPECT_EQ(xz_decompress_into(test_state(), empty.data(), empty.size(),
                               ignore_error, nullptr, out.data(), 0),
            1);
  EXPECT_EQ(xz_decompress_into(test_state(), empty.data(), empty.size(),
                               ignore_error, nullptr, out.data(), 1),
            0);
}

}  // namespace
