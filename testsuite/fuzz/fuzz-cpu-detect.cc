// Host processor detection on processors that answer cpuid with arbitrary
// values: every leaf the detection reads comes from the input.
#include "common/config/i386/cpuinfo.h"
#include "common/config/i386/driver-i386.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Register values are keyed by leaf and sub-leaf, in the order they are returned to the caller;
// the context pointer of both callbacks is one of these.
struct fuzz_cpu {
  std::map<std::pair<unsigned, unsigned>, std::array<unsigned, 4>> leaves;
  uint64_t xcr0 = 0;
};

void fuzz_cpuid(void *context, unsigned leaf, unsigned subleaf, unsigned regs[4])
{
  auto *cpu = static_cast<fuzz_cpu *>(context);
  // A pair that no record set reads as four zero registers, so an input without records describes
  // a processor that reports nothing.
  auto it = cpu->leaves.find({leaf, subleaf});
  for (int i = 0; i < 4; i++)
    regs[i] = it == cpu->leaves.end() ? 0 : it->second[i];
}

uint64_t fuzz_xgetbv(void *context, unsigned) { return static_cast<fuzz_cpu *>(context)->xcr0; }

const unsigned leaves[] = {0,          1,          2,          4,          7,
                           0xd,        0x14,       0x19,       0x80000000, 0x80000001,
                           0x80000002, 0x80000005, 0x80000006, 0x80000008};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_cpu cpu;
  if (size >= 8) {
    memcpy(&cpu.xcr0, data, 8);
    data += 8;
    size -= 8;
  }
  // Records of a leaf selector, a sub-leaf and the four registers.
  while (size >= 18) {
    // The remainder keeps the index inside the table: byte 20 gives 20 % 14 = 6, which is leaf
    // 0x14.
    unsigned leaf = leaves[data[0] % (sizeof leaves / sizeof *leaves)];
    std::array<unsigned, 4> regs;
    memcpy(regs.data(), data + 2, 16);
    // Sub-leaves are folded to 0 through 7, and a later record for the same pair replaces the
    // earlier one.
    cpu.leaves[{leaf, data[1] % 8u}] = regs;
    data += 18;
    size -= 18;
  }
  cpuid_ops ops = {fuzz_cpuid, fuzz_xgetbv, &cpu};
  for (const char *kind : {"arch", "tune"})
    for (const char *bits : {"32", "64"}) {
      char *text = describe_host_cpu(kind, bits, &ops);
      // A null result fails as well as text that starts with neither option form.
      if (!text || (strncmp(text, "-m", 2) != 0 && strncmp(text, "--param ", 8) != 0))
        abort();
      free(text);
    }
  return 0;
}
