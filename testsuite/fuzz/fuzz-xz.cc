// xz decoder on arbitrary input, with its output from a backtrace state.
// An input that starts with 0xff is instead taken as two bytes of
// uncompressed size and raw LZMA2 data, and wrapped into a stream with
// valid CRCs, so that the fuzzer reaches the LZMA2 decoder past the
// container's checksums.  Inputs whose index claims more than 1 MiB are
// skipped, to keep each run short.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <vector>

#include "backtrace/decompress.h"
#include "backtrace/internal.h"
#include "testsuite/fuzz/fresh-arena.h"

namespace {

// The state's allocator keeps at most 16 free blocks and never gives the
// rest back.  So that inputs neither pile up memory nor see each other's
// free list, each one draws from an arena mapped afresh before it.
const size_t arena_size = size_t(64) << 20;
void *arena;

void ignore_error(void *, const char *, int) {}

bool read_varint(const uint8_t *p, size_t end, size_t *pos, uint64_t *v) {
  *v = 0;
  for (unsigned i = 0; i < 9 && *pos < end; ++i) {
    uint8_t b = p[(*pos)++];
    *v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The uncompressed size that the index claims, or 0 when there is none.
uint64_t claimed_size(const uint8_t *data, size_t size) {
  if (size < 24) return 0;
  const uint8_t *footer = data + size - 12;
  uint64_t backward = (footer[4] | (footer[5] << 8) | (footer[6] << 16) |
                       (static_cast<uint64_t>(footer[7]) << 24));
  uint64_t index_size = (backward + 1) * 4;
  if (index_size > size - 24) return 0;
  size_t pos = size - 12 - static_cast<size_t>(index_size) + 1;
  uint64_t records, unpadded, uncompressed;
  if (!read_varint(data, size - 12, &pos, &records) || records != 1 ||
      !read_varint(data, size - 12, &pos, &unpadded) ||
      !read_varint(data, size - 12, &pos, &uncompressed))
    return 0;
  return uncompressed;
}

void put_le32(std::vector<uint8_t> *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_varint(std::vector<uint8_t> *b, uint64_t v) {
  while (v >= 0x80) {
    b->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  b->push_back(static_cast<uint8_t>(v));
}

// A stream without check around one block of LZMA2 DATA.
std::vector<uint8_t> wrap_lzma2(const uint8_t *data, size_t size,
                                uint64_t uncompressed) {
  std::vector<uint8_t> s = {0xfd, '7', 'z', 'X', 'Z', 0, 0, 0};
  put_le32(&s, crc32_update(0, s.data() + 6, 2));
  s.insert(s.end(), {2, 0, 0x21, 1, 16, 0, 0, 0});
  put_le32(&s, crc32_update(0, s.data() + 12, 8));
  s.insert(s.end(), data, data + size);
  while (s.size() % 4) s.push_back(0);
  size_t index = s.size();
  s.push_back(0);
  put_varint(&s, 1);
  put_varint(&s, 12 + size);
  put_varint(&s, uncompressed);
  while (s.size() % 4) s.push_back(0);
  put_le32(&s, crc32_update(0, s.data() + index, s.size() - index));
  size_t footer = s.size();
  std::vector<uint8_t> tail;
  put_le32(&tail, static_cast<uint32_t>((footer - index) / 4 - 1));
  tail.insert(tail.end(), {0, 0});
  put_le32(&s, crc32_update(0, tail.data(), tail.size()));
  s.insert(s.end(), tail.begin(), tail.end());
  s.insert(s.end(), {'Y', 'Z'});
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, ignore_error, nullptr);
  if (!state) return 0;
  reset_arena(state, &arena, arena_size);
  std::vector<uint8_t> wrapped;
  if (size >= 3 && data[0] == 0xff) {
    wrapped = wrap_lzma2(data + 3, size - 3, data[1] | (data[2] << 8));
    data = wrapped.data();
    size = wrapped.size();
  }
  if (claimed_size(data, size) > (1u << 20)) return 0;
  unsigned char *out = nullptr;
  size_t out_size = 0;
  if (xz_decompress(state, data, size, ignore_error, nullptr, &out, &out_size) &&
      out)
    state_free(state, out, out_size, ignore_error, nullptr);
  return 0;
}
