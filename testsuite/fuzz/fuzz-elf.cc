// Arbitrary bytes as one ELF file with DWARF sections: read as a file
// (even sizes) or as an in-memory image (odd sizes), whole and in the two
// parts of a loaded object, then looked up at the addresses of the units
// that came out of it.
#include "backtrace/dwarf.h"
#include "backtrace/internal.h"
#include "testsuite/fuzz/fresh-arena.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The library never gives memory back, by design.  So that a long run
// does not exhaust the machine, each input draws from one arena that is
// mapped afresh before the next input.
const size_t arena_size = size_t(256) << 20;
void *arena;

// Views of the input file that a successful read keeps.
void unmap_input_views() {
  FILE *maps = fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[512];
  uintptr_t ranges[64][2];
  int count = 0;
  while (count < 64 && fgets(line, sizeof line, maps)) {
    if (!strstr(line, "memfd:fuzz-elf")) continue;
    unsigned long lo, hi;
    if (sscanf(line, "%lx-%lx", &lo, &hi) == 2) {
      ranges[count][0] = lo;
      ranges[count][1] = hi;
      ++count;
    }
  }
  fclose(maps);
  for (int i = 0; i < count; ++i)
    munmap(reinterpret_cast<void *>(ranges[i][0]), ranges[i][1] - ranges[i][0]);
}

void ignore_error(void *, const char *, int) {}

int count_frame(void *data, uintptr_t, const char *, int, const char *) {
  ++*static_cast<int *>(data);
  return 0;
}

// One read of the input: as a file from a copy of FD, or as an image
// when FD is -1.
int read_input(frame_lookup_state *state, int fd, const uint8_t *data, size_t size,
               elf_read_part part, elf_object_extent *extent, dwarf_module **module,
               dwarf_module **list) {
  file_line_lookup fn = nullptr;
  int found_sym = 0, found_dwarf = 0;
  if (fd < 0)
    return add_elf_file(state, "", -1, data, size, 0, ignore_error, nullptr, &fn, &found_sym,
                        &found_dwarf, module, 0, 0, nullptr, 0, part, extent, list);
  int copy = dup(fd);
  if (copy < 0) return 0;
  int ret = add_elf_file(state, "", copy, nullptr, 0, 0, ignore_error, nullptr, &fn, &found_sym,
                         &found_dwarf, module, 0, 0, nullptr, 0, part, extent, list);
  if (ret < 0) close(copy);
  return ret;
}

void look_up(frame_lookup_state *state, dwarf_module *module, uint64_t extra_pc) {
  int frames = 0, found;
  for (size_t i = 0; i < module->addrs_count && i < 8; ++i) {
    const unit_range &r = module->addrs[i];
    lookup_pc_in_module(state, module, r.low, count_frame, ignore_error, &frames, &found);
    lookup_pc_in_module(state, module, r.low + (r.high - r.low) / 2, count_frame,
                        ignore_error, &frames, &found);
  }
  lookup_pc_in_module(state, module, extra_pc, count_frame, ignore_error, &frames, &found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, ignore_error, nullptr);
  if (!state) return 0;
  reset_arena(state, &arena, arena_size);
  state->fileline_data = nullptr;
  state->syminfo_data = nullptr;

  int fd = -1;
  if (size % 2 == 0) {
    fd = memfd_create("fuzz-elf", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  // The whole file at once.
  dwarf_module *module = nullptr;
  if (read_input(state, fd, data, size, ELF_READ_WHOLE, nullptr, &module, nullptr) == 1 && module)
    look_up(state, module, 0);

  // In two parts, as a loaded object is read: its symbols and extent, then
  // its debug information at need.
  elf_object_extent extent;
  memset(&extent, 0, sizeof extent);
  if (read_input(state, fd, data, size, ELF_READ_SYMBOLS, &extent, nullptr, nullptr) == 1 &&
      extent.has_debug_info) {
    dwarf_module *list = nullptr;
    read_input(state, fd, data, size, ELF_READ_DEBUG_INFO, nullptr, nullptr, &list);
    for (dwarf_module *m = list; m; m = m->next) look_up(state, m, extent.low);
  }

  if (fd >= 0) {
    close(fd);
    unmap_input_views();
  }
  return 0;
}
