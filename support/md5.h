// The MD5 message digest (RFC 1321), computed incrementally.
#ifndef ZAV_SUPPORT_MD5_H
#define ZAV_SUPPORT_MD5_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct md5_accumulator {
  uint32_t A, B, C, D;
  uint32_t total[2]; // bytes processed: low, high
  uint32_t buffered;
  alignas(4) unsigned char buffer[128];
};

void md5_start(md5_accumulator *ctx);
void md5_feed(const void *bytes, size_t length, md5_accumulator *ctx);
// LENGTH is a multiple of 64.
void md5_transform_blocks(const void *bytes, size_t length, md5_accumulator *ctx);
// Pads, processes the rest and writes the 16-byte digest to OUTPUT.
void *md5_conclude(md5_accumulator *ctx, void *output);
void *md5_copy_digest(const md5_accumulator *ctx, void *output);
void *md5_of_memory(const void *bytes, size_t length, void *output);
// 1 on a read error (OUTPUT untouched), else 0.
int md5_of_stream(FILE *stream, void *output);

#endif
