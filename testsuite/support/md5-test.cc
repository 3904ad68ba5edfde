/*
 * Checks the MD5 functions by turning 16-byte digests into hex and comparing the text. Published
 * message and digest pairs pin the one-shot call, which then serves as the reference for the
 * incremental and stream versions. An incremental digest needs md5_start first, then feeds in
 * message order, then md5_conclude.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const unsigned char *digest) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  // The high half of a byte goes first, so 0x0c becomes "0c" and the result is 32 characters long.
  for (int i = 0; i < 16; i++) {
    r += digits[digest[i] >> 4];
    r += digits[digest[i] & 15];
  }
  return r;
}

std::string md5_hex(const std::string &s) {
  unsigned char digest[16];
  md5_of_memory(s.data(), s.size(), digest);
  return hex(digest);
}

TEST(SupportMd5, RfcTestSuite) {
  struct {
    const char *input, *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(md5_hex(c.input), c.digest) << c.input;
}

TEST(SupportMd5, ChunksGiveTheSameDigest) {
  std::string message;
  // The cast keeps the low 8 bits. Because 31 is odd, 256 steps pass through all byte values
  // before the pattern repeats.
  for (int i = 0; i < 1000; i++)
    message += (char)(i * 31 + 7);
  std::string whole = md5_hex(message);
  // MD5 works on 64-byte blocks, so these sizes stop just short of, exactly on and just past one
  // or two blocks.
  for (size_t chunk : {1u, 63u, 64u, 65u, 100u, 127u, 128u}) {
    for (size_t offset : {0u, 1u}) {
      md5_accumulator ctx;
      md5_start(&ctx);
      // An odd offset makes the feeds unaligned.
      std::string copy = std::string(offset, 'x') + message;
      const char *p = copy.data() + offset;
      for (size_t at = 0; at < message.size(); at += chunk)
        md5_feed(p + at, std::min(chunk, message.size() - at), &ctx);
      unsigned char digest[16];
      // Reading the digest through the returned pointer checks that value as well as the buffer.
      EXPECT_EQ(hex(static_cast<unsigned char *>(md5_conclude(&ctx, digest))), whole)
          << chunk << " " << offset;
    }
  }
  // Lengths around the padding boundary.
  for (size_t n = 50; n < 140; n++) {
    md5_accumulator ctx;
    md5_start(&ctx);
    md5_feed(message.data(), n, &ctx);
    unsigned char a[16], b[16];
    md5_conclude(&ctx, a);
    md5_of_memory(message.data(), n, b);
    EXPECT_EQ(hex(a), hex(b));
  }
  // Padding adds one marker byte and an 8-byte length. 56 + 1 + 8 is 65, so 56 bytes already need
  // a second block.
  EXPECT_EQ(md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(SupportMd5, CopyDigestWithoutPadding) {
  md5_accumulator ctx;
  md5_start(&ctx);
  unsigned char d[16];
  // With nothing fed, this exposes the starting state, low byte first: the word 0x67452301 prints
  // as 01234567.
  md5_copy_digest(&ctx, d);
  EXPECT_EQ(hex(d), "0123456789abcdeffedcba9876543210");
}

TEST(SupportMd5, Streams) {
  std::string big;
  for (int i = 0; i < 10000; i++)
    big += (char)('a' + i % 26);
  FILE *f = tmpfile();
  fwrite(big.data(), 1, big.size(), f);
  rewind(f);
  unsigned char digest[16];
  EXPECT_EQ(md5_of_stream(f, digest), 0);
  EXPECT_EQ(hex(digest), md5_hex(big));
  fclose(f);

  // A stream opened for writing only fails when read.
  f = fopen("/dev/null", "w");
  // The leading 1 is a sentinel: a failed read must return 1 and leave the caller's buffer alone.
  unsigned char untouched[16] = {1};
  EXPECT_EQ(md5_of_stream(f, untouched), 1);
  EXPECT_EQ(untouched[0], 1);
  fclose(f);
}

} // namespace
