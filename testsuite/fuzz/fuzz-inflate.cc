// DEFLATE decoder on arbitrary input: two bytes of expected output size
// (little-endian), then the zlib stream with its trailer.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "backtrace/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t out_size = data[0] | (static_cast<size_t>(data[1]) << 8);
  static uint16_t work[zstd_work_table_bytes / 2];
  std::vector<unsigned char> out(out_size);
  const unsigned char *in = data + 2;
  size_t in_size = size - 2;
  if (inflate_stream(in, in_size, work, out.data(), out_size) && in_size >= 4)
    verify_adler32(in + in_size - 4, out.data(), out_size);
  return 0;
}
