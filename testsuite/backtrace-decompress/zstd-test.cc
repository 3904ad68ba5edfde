// zstd frame decoding against frames that the zstd command produces.
#include <gtest/gtest.h>

#include "backtrace/decompress.h"
#include "testsuite/backtrace-decompress/sample-data.h"

namespace {

bool zstd_decode_once(const bytes &frame, size_t size, bytes *out) {
  std::vector<uint64_t> work(zstd_work_table_bytes / 8);
  out->assign(size, 0xee);
  return zstd_decompress_frame(frame.data(), frame.size(),
                               reinterpret_cast<unsigned char *>(work.data()),
                               out->data(), out->size());
}

// Both ways of decoding must give the same verdict and the same bytes.
bool zstd_decode(const bytes &frame, size_t size, bytes *out) {
  bytes plain;
  zstd_plain_loops = 1;
  bool plain_ok = zstd_decode_once(frame, size, &plain);
  zstd_plain_loops = 0;
  bool ok = zstd_decode_once(frame, size, out);
  EXPECT_EQ(ok, plain_ok);
  if (ok) EXPECT_TRUE(*out == plain);
  return ok;
}

bytes zstd_compress(const std::string &options, const bytes &in) {
  bytes out;
  EXPECT_TRUE(run_filter("zstd -q -c " + options, in, &out)) << options;
  return out;
}

TEST(Zstd, LevelsWithAndWithoutChecksum) {
  const char *const options[] = {"-1 --no-check", "-1 --check",
                                 "-3 --no-check", "-9 --check",
                                 "-19 --no-check", "-19 --check",
                                 "--ultra -22 --check", "--fast=5 --no-check"};
  for (const sample &s : samples())
    for (const char *o : options) {
      SCOPED_TRACE(std::string(s.name) + " " + o);
      bytes frame = zstd_compress(o, s.data), out;
      ASSERT_TRUE(zstd_decode(frame, s.data.size(), &out));
      EXPECT_TRUE(out == s.data);
    }
}

// Frames larger than the encoder's window carry a window descriptor
// instead of the single-segment flag.
TEST(Zstd, WindowedFrames) {
  for (const sample &s : samples()) {
    if (s.data.size() < 4096) continue;
    for (const char *o : {"--zstd=wlog=10 -3 --check", "--zstd=wlog=12 -19"}) {
      SCOPED_TRACE(std::string(s.name) + " " + o);
      bytes frame = zstd_compress(o, s.data), out;
      ASSERT_EQ(frame[4] & 0x20, 0);
      ASSERT_TRUE(zstd_decode(frame, s.data.size(), &out));
      EXPECT_TRUE(out == s.data);
      EXPECT_FALSE(zstd_decode(frame, s.data.size() - 1, &out));
    }
  }
}

// Matches that reach megabytes back (offset codes from 22 on).
TEST(Zstd, MatchesMegabytesBack) {
  bytes in;
  uint32_t seed = 12345;
  auto random_run = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      in.push_back(static_cast<unsigned char>(seed >> 16));
    }
  };
  const bytes &text = samples()[4].data;
  in.insert(in.end(), text.begin(), text.end());
  random_run(5u << 20);
  in.insert(in.end(), text.begin(), text.end());
  in.insert(in.end(), in.begin() + 100000, in.begin() + 400000);
  bytes frame = zstd_compress("-3 --zstd=wlog=23", in), out;
  ASSERT_LT(frame.size(), in.size() - text.size());
  ASSERT_TRUE(zstd_decode(frame, in.size(), &out));
  EXPECT_TRUE(out == in);
}

// Many short inputs exercise the small literal and sequence formats.
TEST(Zstd, ShortInputs) {
  const bytes &text = samples()[4].data;
  const bytes &binary = samples()[6].data;
  for (size_t len : {2, 5, 17, 31, 64, 200, 1000, 4097}) {
    for (const bytes *src : {&text, &binary}) {
      bytes in(src->begin() + 1000, src->begin() + 1000 + static_cast<long>(len));
      SCOPED_TRACE(len);
      bytes frame = zstd_compress("-19 --check", in), out;
      ASSERT_TRUE(zstd_decode(frame, in.size(), &out));
      EXPECT_TRUE(out == in);
    }
  }
}

bytes with_byte(bytes b, size_t i, unsigned char v) {
  b[i] = v;
  return b;
}

TEST(Zstd, RejectedFrames) {
  const bytes &text = samples()[4].data;
  bytes in(text.begin(), text.begin() + 20000);
  bytes plain = zstd_compress("-3 --no-check", in);
  bytes checked = zstd_compress("-3 --check", in);
  ASSERT_EQ(plain[4] & 0x24, 0x20);  // single segment, no checksum
  ASSERT_EQ(checked[4] & 0x24, 0x24);

  bytes streamed;  // from a pipe: no content size
  ASSERT_TRUE(run_filter("zstd -q -c -3 <", in, &streamed));
  ASSERT_EQ(streamed[4] & 0xe0, 0);

  bytes trailing = plain;
  trailing.push_back(0);
  bytes cut = checked;
  cut.resize(cut.size() - 1);
  bytes no_checksum_bytes = checked;
  no_checksum_bytes.resize(no_checksum_bytes.size() - 4);
  bytes bad_checksum = with_byte(checked, checked.size() - 1,
                                 checked.back() ^ 0x40);
  // A dictionary id of one byte inserted after the descriptor.
  bytes dictionary = plain;
  dictionary[4] |= 0x01;
  dictionary.insert(dictionary.begin() + 5, 7);
  bytes reserved = with_byte(plain, 4, plain[4] | 0x08);
  bytes no_last_block = plain;
  no_last_block.resize(no_last_block.size() - 1);

  struct row {
    const char *name;
    bytes frame;
    size_t size;
  } rows[] = {
      {"trailing_byte", trailing, in.size()},
      {"cut_checksum", cut, in.size()},
      {"missing_checksum", no_checksum_bytes, in.size()},
      {"wrong_checksum", bad_checksum, in.size()},
      {"size_larger_than_expected", plain, in.size() - 1},
      {"size_smaller_than_expected", plain, in.size() + 1},
      {"dictionary", dictionary, in.size()},
      {"no_content_size", streamed, in.size()},
      {"reserved_bit", reserved, in.size()},
      {"bad_magic", with_byte(plain, 0, 0x29), in.size()},
      {"truncated_block", no_last_block, in.size()},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    bytes out;
    EXPECT_FALSE(zstd_decode(r.frame, r.size, &out));
  }
  bytes out;
  EXPECT_TRUE(zstd_decode(plain, in.size(), &out));
  EXPECT_TRUE(zstd_decode(checked, in.size(), &out));
}

// Frames assembled by hand, for block forms the command never chooses.
bytes frame_of(size_t content_size, const bytes &blocks) {
  bytes f = {0x28, 0xb5, 0x2f, 0xfd, 0x20, static_cast<unsigned char>(content_size)};
  f.insert(f.end(), blocks.begin(), blocks.end());
  return f;
}
bytes block_header(int last, int type, size_t size) {
  uint32_t h = static_cast<uint32_t>(last | (type << 1) | (size << 3));
  return {static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8),
          static_cast<unsigned char>(h >> 16)};
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Zstd, HandBuiltBlocks) {
  bytes out;
  // Raw block then RLE block.
  bytes raw_rle = frame_of(7, cat({block_header(0, 0, 3), {'a', 'b', 'c'},
                                   block_header(1, 1, 4), {'z'}}));
  ASSERT_TRUE(zstd_decode(raw_rle, 7, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abczzzz");

  // Compressed block with 0 sequences: exactly its raw literals.
  bytes literals_only = frame_of(
      3, cat({block_header(1, 2, 5), {3 << 3, 'x', 'y', 'z', 0}}));
  ASSERT_TRUE(zstd_decode(literals_only, 3, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "xyz");

  // A block of the reserved type.
  EXPECT_FALSE(zstd_decode(frame_of(1, cat({block_header(1, 3, 1), {'q'}})),
                           1, &out));
  // Treeless literals (type 3) with no earlier table.
  EXPECT_FALSE(zstd_decode(
      frame_of(4, cat({block_header(1, 2, 6), {0x03 | (4 << 4), 0, 0, 0x80, 0, 0}})),
      4, &out));
  // Repeat mode for a sequence table in the first block: one sequence,
  // modes byte with every field in mode 3.
  EXPECT_FALSE(zstd_decode(
      frame_of(4, cat({block_header(1, 2, 5), {1 << 3, 'a', 1, 0xfc, 0x80}})),
      4, &out));
}

// RLE sequence tables: literal length code 1, offset code 0 (repeat
// offset 1), match length code 0 (3 bytes), for every sequence.
TEST(Zstd, RleSequenceFields) {
  // Literals "ab"; two sequences with literal length 1 and a match of 3 at
  // repeat offset 1 (value 1: offset 1 initially).  The bit stream holds
  // no extra bits and no state bits, just the end marker.
  bytes block = {2 << 3, 'a', 'b', 2, 0x54, 1, 0, 0, 0x01};
  bytes frame = frame_of(8, cat({block_header(1, 2, block.size()), block}));
  bytes out;
  ASSERT_TRUE(zstd_decode(frame, 8, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaabbbb");

  // Offset value 3 with literal length 0 while repeat offset 1 is 1 gives
  // offset 0.  Literal length code 0, offset code 1 with its 1 extra bit
  // set (value 3), match length code 0.
  bytes zero = {1 << 3, 'a', 1, 0x54, 0, 1, 0, 0x03};
  frame = frame_of(4, cat({block_header(1, 2, zero.size()), zero}));
  EXPECT_FALSE(zstd_decode(frame, 4, &out));

  // Offset code 2 with its two extra bits: a new offset of 1 + extra.
  // After one literal, offset 1 repeats it; offset 3 reaches before the
  // output.
  bytes near = {1 << 3, 'a', 1, 0x54, 1, 2, 0, 0x04};
  frame = frame_of(4, cat({block_header(1, 2, near.size()), near}));
  ASSERT_TRUE(zstd_decode(frame, 4, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");
  bytes far = {1 << 3, 'a', 1, 0x54, 1, 2, 0, 0x06};
  frame = frame_of(4, cat({block_header(1, 2, far.size()), far}));
  EXPECT_FALSE(zstd_decode(frame, 4, &out));

  // More literals than output left: after a raw block of four bytes, three
  // raw literals and a match of 3 at repeat offset 2 (literal length 0)
  // would need 6 bytes where 2 are left.
  bytes overfull = {3 << 3, 'a', 'b', 'c', 1, 0x54, 0, 0, 0, 0x01};
  frame = frame_of(6, cat({block_header(0, 0, 4), {'w', 'x', 'y', 'z'},
                           block_header(1, 2, overfull.size()), overfull}));
  EXPECT_FALSE(zstd_decode(frame, 6, &out));
  frame = frame_of(10, cat({block_header(0, 0, 4), {'w', 'x', 'y', 'z'},
                            block_header(1, 2, overfull.size()), overfull}));
  ASSERT_TRUE(zstd_decode(frame, 10, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "wxyzwxyabc");

  // Sequences in a frame of no content, decoded into no buffer at all:
  // five matches of 3 with no literals, their stream long enough for the
  // unchecked loop.
  bytes empty = {0, 5, 0x54, 0, 0, 0};
  empty.insert(empty.end(), 40, 0);
  empty.push_back(0x01);
  frame = frame_of(0, cat({block_header(1, 2, empty.size()), empty}));
  EXPECT_FALSE(zstd_decode(frame, 0, &out));
}

}  // namespace
