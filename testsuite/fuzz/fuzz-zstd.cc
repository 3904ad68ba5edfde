// zstd decoder on arbitrary input.  The output size is the one the frame
// header states (up to 1 MiB), so that inputs reach the blocks.  The loops
// with and without BMI2 must agree.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "backtrace/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t out_size = 0;
  if (size >= 6) {
    static const unsigned bytes_for_flag[4] = {1, 2, 4, 8};
    unsigned n = bytes_for_flag[data[4] >> 6];
    size_t at = (data[4] & 0x20) ? 5 : 6;  // after the window descriptor
    if (size >= at + n) {
      uint64_t v = 0;
      for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(data[at + i]) << (8 * i);
      if (n == 2) v += 256;
      out_size = v <= (1u << 20) ? static_cast<size_t>(v) : 0;
    }
  }
  alignas(8) static unsigned char work[zstd_work_table_bytes];
  std::vector<unsigned char> out(out_size), plain(out_size);
  zstd_plain_loops = 0;
  int ok = zstd_decompress_frame(data, size, work, out.data(), out_size);
  zstd_plain_loops = 1;
  int plain_ok = zstd_decompress_frame(data, size, work, plain.data(), out_size);
  zstd_plain_loops = 0;
  if (ok != plain_ok || (ok && out != plain)) __builtin_trap();
  return 0;
}
