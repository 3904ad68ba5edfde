// DEFLATE decoding against streams that zlib produces, and hand-built
// streams for the failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string.h>

#include "backtrace/decompress.h"
#include "testsuite/backtrace-decompress/sample-data.h"

namespace {

bytes zlib_compress(const bytes &in, int level, int strategy, int window = 15,
                    int mem_level = 8) {
  z_stream z;
  memset(&z, 0, sizeof z);
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window, mem_level, strategy),
            Z_OK);
  bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<unsigned char *>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Decodes a whole zlib stream (trailer included) into EXPECTED_SIZE bytes
// and checks its trailer, as the ELF reader does.
bool inflate_all(const bytes &stream, size_t expected_size, bytes *out) {
  std::vector<uint16_t> work(zstd_work_table_bytes / 2);
  out->assign(expected_size, 0xee);
  return inflate_stream(stream.data(), stream.size(), work.data(), out->data(),
                        out->size()) &&
         stream.size() >= 4 &&
         verify_adler32(stream.data() + stream.size() - 4, out->data(),
                        out->size());
}

struct strategy_row {
  const char *name;
  int strategy;
};
const strategy_row strategies[] = {
    {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED},
    {"huffman_only", Z_HUFFMAN_ONLY}, {"rle", Z_RLE},
    {"fixed", Z_FIXED}};

TEST(Inflate, EveryLevelAndStrategyRoundTrips) {
  for (const sample &s : samples())
    for (const strategy_row &st : strategies)
      for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(std::string(s.name) + " " + st.name + " level " +
                     std::to_string(level));
        bytes stream = zlib_compress(s.data, level, st.strategy), out;
        ASSERT_TRUE(inflate_all(stream, s.data.size(), &out));
        EXPECT_TRUE(out == s.data);
      }
}

TEST(Inflate, SmallWindowsAndMemoryLevels) {
  const bytes &text = samples()[4].data;
  for (int window = 9; window <= 15; ++window)
    for (int mem_level : {1, 9}) {
      SCOPED_TRACE("window " + std::to_string(window) + " mem " +
                   std::to_string(mem_level));
      bytes stream = zlib_compress(text, 6, Z_DEFAULT_STRATEGY, window,
                                   mem_level), out;
      ASSERT_TRUE(inflate_all(stream, text.size(), &out));
      EXPECT_TRUE(out == text);
    }
}

// The last codes of a stream may sit inside the final four bytes before
// the trailer's end; such streams must still decode.
TEST(Inflate, LastCodeNearEndOfInput) {
  bytes a100(100, 'a'), out;
  bytes stream = zlib_compress(a100, 1, Z_HUFFMAN_ONLY);
  ASSERT_TRUE(inflate_all(stream, a100.size(), &out));
  EXPECT_TRUE(out == a100);

  const bytes &text = samples()[4].data;
  for (size_t len = 0; len <= 300; ++len)
    for (const strategy_row &st : strategies)
      for (int level : {1, 6, 9}) {
        SCOPED_TRACE(std::to_string(len) + " " + st.name + " " +
                     std::to_string(level));
        bytes in(text.begin(), text.begin() + static_cast<long>(len));
        stream = zlib_compress(in, level, st.strategy);
        ASSERT_TRUE(inflate_all(stream, in.size(), &out));
        EXPECT_TRUE(out == in);
      }
}

// Matches at every short distance, which are copied by periods, and at
// longer ones, copied by words, both far from the output's end and in its
// last bytes, where every copy is exact.
TEST(Inflate, PeriodicData) {
  const bytes &random = samples()[5].data;
  for (size_t period = 1; period <= 40; ++period)
    for (size_t len : {3, 9, 17, 100, 259, 600}) {
      SCOPED_TRACE(std::to_string(period) + " " + std::to_string(len));
      bytes in(random.begin(), random.begin() + static_cast<long>(period));
      for (size_t i = 0; i < len; ++i) in.push_back(in[i]);
      bytes tail(random.begin() + 1000, random.begin() + 1000 + static_cast<long>(len));
      bytes twice = in;
      twice.insert(twice.end(), tail.begin(), tail.end());
      twice.insert(twice.end(), in.begin(), in.end());
      for (const bytes *data : {&in, &twice}) {
        bytes stream = zlib_compress(*data, 9, Z_DEFAULT_STRATEGY), out;
        ASSERT_TRUE(inflate_all(stream, data->size(), &out));
        EXPECT_TRUE(out == *data);
      }
    }
}

// A minimal DEFLATE writer for streams zlib would never produce.
struct bit_writer {
  bytes out;
  unsigned long long acc = 0;
  unsigned count = 0;
  void put(unsigned value, unsigned n) {
    acc |= static_cast<unsigned long long>(value) << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<unsigned char>(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  // A Huffman code goes out first bit first.
  void put_code(unsigned code, unsigned len) {
    for (unsigned i = len; i-- > 0;) put((code >> i) & 1, 1);
  }
  bytes finish() {
    if (count) put(0, 8 - count);
    return out;
  }
};

// Canonical codes for LENGTHS.
std::vector<unsigned> canonical_codes(const std::vector<unsigned> &lengths) {
  unsigned counts[16] = {0}, next[16] = {0};
  for (unsigned l : lengths) if (l) ++counts[l];
  unsigned code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + counts[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<unsigned> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

struct token {
  unsigned symbol;      // literal/length symbol
  unsigned extra, extra_bits;
  int distance_symbol;  // -1 for none
  unsigned dist_extra, dist_extra_bits;
};

// One final dynamic block with the given code lengths, wrapped in a zlib
// header; the trailer is the Adler-32 of EXPECTED.
bytes dynamic_stream(std::vector<unsigned> litlen, std::vector<unsigned> dist,
                     const std::vector<token> &tokens, const bytes &expected) {
  bit_writer w;
  w.put(1, 1);
  w.put(2, 2);
  w.put(static_cast<unsigned>(litlen.size() - 257), 5);
  w.put(static_cast<unsigned>(dist.size() - 1), 5);
  w.put(19 - 4, 4);
  for (int i = 0; i < 19; ++i) w.put(5, 3);  // every code-length symbol: 5 bits
  std::vector<unsigned> all = litlen;
  all.insert(all.end(), dist.begin(), dist.end());
  for (unsigned l : all) w.put_code(l, 5);  // code of symbol l is l
  std::vector<unsigned> lc = canonical_codes(litlen), dc = canonical_codes(dist);
  for (const token &t : tokens) {
    w.put_code(lc[t.symbol], litlen[t.symbol]);
    if (t.extra_bits) w.put(t.extra, t.extra_bits);
    if (t.distance_symbol >= 0) {
      w.put_code(dc[t.distance_symbol], dist[t.distance_symbol]);
      if (t.dist_extra_bits) w.put(t.dist_extra, t.dist_extra_bits);
    }
  }
  bytes body = w.finish();
  bytes stream = {0x78, 0x01};
  stream.insert(stream.end(), body.begin(), body.end());
  uLong adler = adler32(1, expected.data(), static_cast<uInt>(expected.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    stream.push_back(static_cast<unsigned char>(adler >> shift));
  return stream;
}

bytes with_byte(bytes b, size_t i, unsigned char v) {
  b[i] = v;
  return b;
}

TEST(Inflate, HandBuiltBlocks) {
  // Literal 'a', end of block, length code 257 (3 bytes); distance codes
  // 0 (1) and 1 (2).
  std::vector<unsigned> litlen(258, 0), dist = {1, 1};
  litlen['a'] = 2;
  litlen[256] = 2;
  litlen[257] = 2;
  const token lit_a = {'a', 0, 0, -1, 0, 0};
  const token eob = {256, 0, 0, -1, 0, 0};
  const token match_d1 = {257, 0, 0, 0, 0, 0};
  const token match_d2 = {257, 0, 0, 1, 0, 0};
  bytes out;

  bytes good = dynamic_stream(litlen, dist, {lit_a, match_d1, eob}, bytes(4, 'a'));
  EXPECT_TRUE(inflate_all(good, 4, &out));
  EXPECT_TRUE(out == bytes(4, 'a'));

  // A distance of 2 after one byte reaches before the output.
  bytes before = dynamic_stream(litlen, dist, {lit_a, match_d2, eob}, bytes(4, 'a'));
  EXPECT_FALSE(inflate_all(before, 4, &out));

  // End of block without a code of its own.
  std::vector<unsigned> no_eob(258, 0);
  no_eob['a'] = 1;
  no_eob['b'] = 1;
  bytes missing = dynamic_stream(no_eob, {1}, {lit_a, lit_a}, bytes(2, 'a'));
  EXPECT_FALSE(inflate_all(missing, 2, &out));
}

TEST(Inflate, RejectedStreams) {
  const bytes &text = samples()[4].data;
  bytes in(text.begin(), text.begin() + 5000);
  bytes good = zlib_compress(in, 6, Z_DEFAULT_STRATEGY);
  bytes stored = zlib_compress(in, 0, Z_DEFAULT_STRATEGY);

  z_stream z;
  memset(&z, 0, sizeof z);
  deflateInit(&z, 6);
  deflateSetDictionary(&z, in.data(), 100);
  bytes dict(deflateBound(&z, in.size()));
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = dict.data();
  z.avail_out = static_cast<uInt>(dict.size());
  deflate(&z, Z_FINISH);
  dict.resize(z.total_out);
  deflateEnd(&z);

  // 0x88 0x1f: window field 8, a multiple of 31.
  bytes big_window = with_byte(with_byte(good, 0, 0x88), 1, 0x1f);
  bytes cut = good;
  cut.resize(cut.size() - 1);
  bytes trailing = good;
  trailing.push_back(0);
  bytes bad_nlen = with_byte(stored, 5, stored[5] ^ 1);  // LEN at 3, NLEN at 5
  bytes bad_adler = with_byte(good, good.size() - 1, good.back() ^ 1);

  struct row {
    const char *name;
    bytes stream;
    size_t size;
  } rows[] = {
      {"preset_dictionary", dict, in.size()},
      {"method_7", with_byte(with_byte(good, 0, 0x77), 1, 0x01 + 0), in.size()},
      {"window_8", big_window, in.size()},
      {"check_not_multiple_of_31", with_byte(good, 1, good[1] ^ 1), in.size()},
      {"stored_nlen", bad_nlen, in.size()},
      {"fewer_bytes_than_expected", good, in.size() + 1},
      {"more_bytes_than_expected", good, in.size() - 1},
      {"cut_checksum", cut, in.size()},
      {"trailing_byte", trailing, in.size()},
      {"wrong_adler32", bad_adler, in.size()},
      {"block_type_3", with_byte(good, 2, static_cast<unsigned char>(good[2] | 6)), in.size()},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    bytes out;
    EXPECT_FALSE(inflate_all(r.stream, r.size, &out));
  }
  bytes out;
  EXPECT_TRUE(inflate_all(good, in.size(), &out));
}

TEST(Inflate, TableBuilding) {
  std::vector<uint16_t> work(zstd_work_table_bytes / 2);
  uint16_t *table = work.data() + 4096;
  struct row {
    const char *name;
    std::vector<unsigned char> lengths;
    int ok;
  } rows[] = {
      {"three_of_length_1", {1, 1, 1}, 0},
      {"over_subscribed_after_symbol_0", {1, 1, 2}, 0},
      {"over_subscribed_long", std::vector<unsigned char>(300, 8), 0},
      {"length_16", {1, 16}, 0},
      {"complete", {1, 2, 3, 3}, 1},
      {"incomplete", {2, 2}, 1},
      {"long_codes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(build_inflate_table(r.lengths.data(), r.lengths.size(),
                                  work.data(), table), r.ok);
  }
}

// The sums are reduced per block of 5552 bytes and computed 16 bytes at a
// time: lengths around those steps, on bytes of 0xff (the largest sums)
// and on mixed bytes.
TEST(Inflate, Adler32AgreesWithZlib) {
  const bytes &text = samples()[4].data;
  const bytes ones(3 * 5552 + 40, 0xff);
  for (const bytes *data : {&ones, &text})
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 5551, 5552, 5553, 5552 + 16,
                       2 * 5552 - 1, 2 * 5552 + 7, 3 * 5552 + 40}) {
      if (len > data->size()) continue;
      SCOPED_TRACE(len);
      uLong sum = adler32(1, data->data(), static_cast<uInt>(len));
      unsigned char trailer[4] = {static_cast<unsigned char>(sum >> 24),
                                  static_cast<unsigned char>(sum >> 16),
                                  static_cast<unsigned char>(sum >> 8),
                                  static_cast<unsigned char>(sum)};
      EXPECT_EQ(verify_adler32(trailer, data->data(), len), 1);
      trailer[3] ^= 1;
      EXPECT_EQ(verify_adler32(trailer, data->data(), len), 0);
    }
}

// An input is one stream: a second one after the first's trailer fails
// rather than being read as the trailer's continuation.
TEST(Inflate, OneStreamPerInput) {
  std::vector<uint16_t> work(zstd_work_table_bytes / 2);
  const bytes more = {'m', 'o', 'r', 'e'};
  // 100 bytes whose Adler-32 trailer, 78 01 03 00, also reads as a whole
  // zlib stream: a valid header and an empty final block of fixed codes.
  bytes tricky(100, 0);
  tricky[59] = tricky[60] = tricky[61] = 255;
  tricky[89] = tricky[90] = 1;
  ASSERT_EQ(adler32(1, tricky.data(), 100), 0x78010300u);
  const bytes &text = samples()[4].data;
  bytes plain(text.begin(), text.begin() + 1000);

  for (const bytes *first : {&tricky, &plain}) {
    bytes both = zlib_compress(*first, 6, Z_DEFAULT_STRATEGY);
    bytes second = zlib_compress(more, 6, Z_DEFAULT_STRATEGY);
    both.insert(both.end(), second.begin(), second.end());
    bytes whole = *first;
    whole.insert(whole.end(), more.begin(), more.end());
    bytes out(whole.size());
    EXPECT_EQ(inflate_stream(both.data(), both.size(), work.data(), out.data(),
                             out.size()), 0);
    out.resize(first->size());
    EXPECT_EQ(inflate_stream(both.data(), both.size(), work.data(), out.data(),
                             out.size()), 0);
  }
  // The trailer alone may follow, even cut short.
  bytes stream = zlib_compress(plain, 6, Z_DEFAULT_STRATEGY), out(plain.size());
  for (size_t cut = 0; cut <= 4; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(inflate_stream(stream.data(), stream.size() - cut, work.data(),
                             out.data(), out.size()), 1);
    EXPECT_TRUE(out == plain);
  }
}

TEST(Inflate, EmptyInputsDecodeToNothing) {
  std::vector<uint16_t> work(zstd_work_table_bytes / 2);
  unsigned char in[4] = {0x78, 0x9c, 0, 0}, out[1];
  EXPECT_EQ(inflate_stream(in, 4, work.data(), out, 0), 1);
  EXPECT_EQ(inflate_stream(in, 4, work.data(), out, 1), 0);
}

}  // namespace
