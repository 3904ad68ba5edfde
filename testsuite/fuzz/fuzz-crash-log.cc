// Comparing crash logs of arbitrary bytes, long lines and embedded nulls
// included: no fault, and a log always matches itself.
#include "zav-crash.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static std::string scratch_name(const char *tag)
{
  return std::string("/tmp/zav-fuzz-crash-log.") + std::to_string(getpid()) + "." + tag;
}

static void write_all(const std::string &name, const uint8_t *data, size_t size)
{
  FILE *f = fopen(name.c_str(), "wb");
  if (!f)
    abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const std::string a = scratch_name("a"), b = scratch_name("b");
  size_t half = size / 2;
  write_all(a, data, half);
  write_all(b, data + half, size - half);
  files_match_ignoring_addresses(a.c_str(), b.c_str());
  files_match_ignoring_addresses(b.c_str(), a.c_str());
  if (!files_match_ignoring_addresses(a.c_str(), a.c_str()))
    abort();
  unlink(a.c_str());
  unlink(b.c_str());
  return 0;
}
