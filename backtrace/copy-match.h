// Match copies shared by the decoders: LEN bytes from DIST bytes back in
// the output, where a DIST shorter than LEN repeats the last DIST bytes.
#ifndef ZAV_BACKTRACE_COPY_MATCH_H
#define ZAV_BACKTRACE_COPY_MATCH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Room that copy_match_wide may write past the end of its match.
const size_t copy_match_slack = 16;

inline void store_word(unsigned char *p, uint64_t v) { memcpy(p, &v, 8); }
inline uint64_t load_word(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Exactly LEN bytes.
__attribute__((always_inline)) inline void copy_match_exact(unsigned char *out, size_t dist, size_t len) {
  const unsigned char *from = out - dist;
  if (dist == 1) {
    memset(out, *from, len);
    return;
  }
  if (dist >= len) {
    memcpy(out, from, len);
    return;
  }
  while (len > 0) {
    size_t step = len < dist ? len : dist;
    memcpy(out, from, step);
    out += step;
    len -= step;
  }
}

// In whole words, which may write up to copy_match_slack - 1 bytes past
// the match, into output not produced yet.  LEN is at least 1.
__attribute__((always_inline)) inline void copy_match_wide(unsigned char *out, size_t dist, size_t len) {
  const unsigned char *from = out - dist;
  unsigned char *end = out + len;
  if (dist >= 16) {
    do {
      memcpy(out, from, 16);
      out += 16;
      from += 16;
    } while (out < end);
  } else if (dist >= 8) {
    do {
      store_word(out, load_word(from));
      out += 8;
      from += 8;
    } while (out < end);
  } else if (dist == 1) {
    uint64_t fill = 0x0101010101010101ull * *from;
    do {
      store_word(out, fill);
      out += 8;
    } while (out < end);
  } else {
    // A short period: its first 8 bytes one at a time, then words from a
    // whole number of periods back, at least 8 bytes.
    for (int i = 0; i < 8; ++i) out[i] = from[i];
    size_t period = dist * ((8 + dist - 1) / dist);
    for (out += 8; out < end; out += 8) store_word(out, load_word(out - period));
  }
}

#endif
