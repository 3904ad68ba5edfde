// MD5 (RFC 1321).
#include "support/md5.h"

#include <cstring>

// Computes MD5 digests of data that arrives in pieces of any size. md5_start sets the four state
// words, md5_feed gathers input into 64-byte blocks for md5_transform_blocks, and md5_conclude
// adds the padding and the bit length before writing the digest. The accumulator carries the
// state, the count of bytes already transformed and up to 64 waiting bytes from call to call, and
// needs md5_start again before it takes another message. Words are read and written byte by byte
// in little-endian order, so the result does not depend on the machine's byte order.
static inline uint32_t load_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}

static inline void store_le32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// N must lie in 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The amounts in shifts run from 4 to 23.
static inline uint32_t rotate_left(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

void md5_start(md5_accumulator *ctx) {
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buffered = 0;
}

// The per-step constants: floor(abs(sin(i + 1)) * 2^32).
static const uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

static const int shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void md5_transform_blocks(const void *bytes, size_t length, md5_accumulator *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Kept to detect a wrap: an unsigned sum below its old value has overflowed and owes a carry to
  // the high word.
  uint32_t low = ctx->total[0];
  ctx->total[0] += (uint32_t)length;
  // Carry into the high word, including lengths above 4 GiB.
  ctx->total[1] += (uint32_t)((uint64_t)length >> 32) + (ctx->total[0] < low);

  uint32_t A = ctx->A, B = ctx->B, C = ctx->C, D = ctx->D;
  for (const unsigned char *end = p + length; p < end; p += 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; i++)
      X[i] = load_le32(p + 4 * i);
    uint32_t a = A, b = B, c = C, d = D;
    for (int i = 0; i < 64; i++) {
      uint32_t f;
      int k;
      int round = i / 16;
      switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // Steps 16, 17 and 18 read words 1, 6 and 11 (5 * 16 + 1 = 81, and 81 % 16 = 1). As 5 and
        // 16 share no factor, the round reads each word once.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
      }
      // The variables move along one place. The old a is still needed for the new b, so the old d
      // waits in t until b is done.
      uint32_t t = d;
      d = c;
      c = b;
      b = b + rotate_left(a + f + sine_table[i] + X[k], shifts[round][i % 4]);
      a = t;
    }
    A += a;
    B += b;
    C += c;
    D += d;
  }
  ctx->A = A;
  ctx->B = B;
  ctx->C = C;
  ctx->D = D;
}

void md5_feed(const void *bytes, size_t length, md5_accumulator *ctx) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  if (ctx->buffered) {
    size_t left = ctx->buffered;
    // With 10 bytes waiting and 100 arriving, all 100 fit: of the 110 bytes one block is
    // transformed and the last 46 move to the front. Input is left over only when the buffer
    // reached 128, which empties it.
    size_t add = 128 - left > length ? length : 128 - left;
    memcpy(ctx->buffer + left, p, add);
    ctx->buffered += (uint32_t)add;
    if (ctx->buffered > 64) {
      md5_transform_blocks(ctx->buffer, ctx->buffered & ~63u, ctx);
      ctx->buffered &= 63;
      memmove(ctx->buffer, ctx->buffer + ((left + add) & ~(size_t)63),
              ctx->buffered);
    }
    p += add;
    length -= add;
  }
  if (length > 64) {
    if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {
      size_t whole = length & ~(size_t)63;
      md5_transform_blocks(p, whole, ctx);
      p += whole;
      length &= 63;
    } else {
      // Leaves 1 to 64 bytes, so a full block may wait in the buffer for the next call.
      while (length > 64) {
        memcpy(ctx->buffer, p, 64);
        md5_transform_blocks(ctx->buffer, 64, ctx);
        p += 64;
        length -= 64;
      }
    }
  }
  // At most 64 bytes remain here (and nothing was buffered): keep them.
  if (length > 0) {
    memcpy(ctx->buffer + ctx->buffered, p, length);
    ctx->buffered += (uint32_t)length;
  }
}

void *md5_copy_digest(const md5_accumulator *ctx, void *output) {
  unsigned char *out = static_cast<unsigned char *>(output);
  store_le32(out, ctx->A);
  store_le32(out + 4, ctx->B);
  store_le32(out + 8, ctx->C);
  store_le32(out + 12, ctx->D);
  return output;
}

void *md5_conclude(md5_accumulator *ctx, void *output) {
  uint32_t bytes = ctx->buffered;
  uint32_t low = ctx->total[0];
  ctx->total[0] += bytes;
  if (ctx->total[0] < low)
    ctx->total[1]++;
  // The 8 length bytes must end a block. With 3 bytes waiting, pad is 53 and one block results;
  // with 60 there is no room, so pad is 60 and the length goes to offset 120 of a second block.
  size_t pad = bytes >= 56 ? 64 + 56 - bytes : 56 - bytes;
  ctx->buffer[bytes] = 0x80;
  memset(ctx->buffer + bytes + 1, 0, pad - 1);
  store_le32(ctx->buffer + bytes + pad, ctx->total[0] << 3);
  store_le32(ctx->buffer + bytes + pad + 4,
             (ctx->total[1] << 3) | (ctx->total[0] >> 29));
  // The padding and length are not message bytes: process them without
  // counting them.
  uint32_t saved_low = ctx->total[0], saved_high = ctx->total[1];
  md5_transform_blocks(ctx->buffer, bytes + pad + 8, ctx);
  ctx->total[0] = saved_low;
  ctx->total[1] = saved_high;
  ctx->buffered = 0;
  return md5_copy_digest(ctx, output);
}

void *md5_of_memory(const void *bytes, size_t length, void *output) {
  md5_accumulator ctx;
  md5_start(&ctx);
  md5_feed(bytes, length, &ctx);
  return md5_conclude(&ctx, output);
}

int md5_of_stream(FILE *stream, void *output) {
  enum { BLOCK = 4096 };
  static_assert(BLOCK % 64 == 0, "whole blocks");
  unsigned char buffer[BLOCK + 72];
  md5_accumulator ctx;
  md5_start(&ctx);
  size_t sum;
  for (;;) {
    sum = 0;
    for (;;) {
      // fread may return less than asked before the end of the stream, so reading goes on until
      // the block is full or a read yields nothing.
      size_t n = fread(buffer + sum, 1, BLOCK - sum, stream);
      sum += n;
      if (sum == BLOCK)
        break;
      if (n == 0) {
        if (ferror(stream))
          return 1;
        goto last;
      }
    }
    md5_transform_blocks(buffer, BLOCK, &ctx);
  }
last:
  if (sum > 0)
    md5_feed(buffer, sum, &ctx);
  md5_conclude(&ctx, output);
  return 0;
}
