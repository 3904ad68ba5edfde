// The CRC-32 of the debug-link check and of xz, and xz's CRC-64, both
// reflected.  Eight bytes a step through eight tables: the step's bytes
// are looked up independently instead of one after the other.

#include "backtrace/decompress.h"
#include "backtrace/internal.h"

#include <string.h>

namespace {

// TABLE[0] is the byte table of POLYNOMIAL; TABLE[k] advances a byte's
// remainder by k more zero bytes.
template <typename T>
struct slice_tables {
  T table[8][256];
  explicit slice_tables(T polynomial) {
    for (unsigned i = 0; i < 256; ++i) {
      T c = i;
      for (int j = 0; j < 8; ++j) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
      table[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (unsigned i = 0; i < 256; ++i)
        table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xff];
  }
};

template <typename T>
T crc_update(const slice_tables<T> &t, T crc, const unsigned char *p,
             size_t size) {
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    uint64_t v = load_le64(p) ^ crc;
    crc = t.table[7][v & 0xff] ^ t.table[6][(v >> 8) & 0xff] ^
          t.table[5][(v >> 16) & 0xff] ^ t.table[4][(v >> 24) & 0xff] ^
          t.table[3][(v >> 32) & 0xff] ^ t.table[2][(v >> 40) & 0xff] ^
          t.table[1][(v >> 48) & 0xff] ^ t.table[0][v >> 56];
  }
  for (; size > 0; --size, ++p) crc = t.table[0][(*p ^ crc) & 0xff] ^ (crc >> 8);
  return ~crc;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const unsigned char *buf, size_t size) {
  static const slice_tables<uint32_t> tables(0xEDB88320u);
  return crc_update(tables, crc, buf, size);
}

uint64_t crc64_of(const unsigned char *buf, size_t size) {
  static const slice_tables<uint64_t> tables(0xC96C5795D7870F42ull);
  return crc_update(tables, uint64_t(0), buf, size);
}
