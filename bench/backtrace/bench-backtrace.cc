// Time to resolve every frame of a deep stack in a large program: the
// first walk (which reads the debug information), repeated walks, and
// lookups of the same pcs one by one, beside addr2line resolving the same
// addresses in one run.
#include "backtrace/backtrace.h"

#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifdef BENCH_WITH_DRIVER
#include "zav.h"
// Keeps the whole driver, and its debug information, in this program.
int (compiler_driver::*volatile keep_driver)(int, char **) = &compiler_driver::run;
#endif

namespace {

const int stack_depth = 2000;
const int repeats = 20;

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct collected {
  std::vector<uintptr_t> pcs;  // one per call frame
  size_t frames = 0;
  size_t named = 0;
};

int collect(void *data, uintptr_t pc, const char *, int, const char *function) {
  collected *c = static_cast<collected *>(data);
  if (c->pcs.empty() || c->pcs.back() != pc) c->pcs.push_back(pc);
  ++c->frames;
  if (function) ++c->named;
  return 0;
}

void report(void *, const char *message, int errnum) {
  fprintf(stderr, "backtrace: %s (%d)\n", message, errnum);
}

frame_lookup_state *state;
double first_walk_ms, repeat_walk_ms;
collected first;

__attribute__((noinline)) void at_the_bottom() {
  state = create_frame_lookup_state(nullptr, 0, report, nullptr);
  double t0 = now_ms();
  trace_current_stack(state, 0, collect, report, &first);
  first_walk_ms = now_ms() - t0;
  t0 = now_ms();
  for (int i = 0; i < repeats; ++i) {
    collected again;
    trace_current_stack(state, 0, collect, report, &again);
  }
  repeat_walk_ms = (now_ms() - t0) / repeats;
}

__attribute__((noinline)) int descend_b(int n);

static inline __attribute__((always_inline)) int step(int n) { return descend_b(n - 1) + 1; }

__attribute__((noinline)) int descend_a(int n) {
  if (n <= 0) {
    at_the_bottom();
    return 0;
  }
  return step(n) + 1;
}

__attribute__((noinline)) int descend_b(int n) { return descend_a(n - 1) + 2; }

uintptr_t load_base;
int find_base(dl_phdr_info *info, size_t, void *) {
  if (!info->dlpi_name || !info->dlpi_name[0]) {
    load_base = info->dlpi_addr;
    return 1;
  }
  return 0;
}

// addr2line on the same addresses, in one run; its wall time.
double time_addr2line(const std::vector<uintptr_t> &pcs, size_t *lines) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  std::string list = "/tmp/bench-backtrace-addresses-" + std::to_string(getpid());
  FILE *f = fopen(list.c_str(), "w");
  if (!f) return -1;
  for (uintptr_t pc : pcs) fprintf(f, "0x%lx\n", static_cast<unsigned long>(pc - load_base));
  fclose(f);
  std::string command = "addr2line -f -i -e '" + std::string(exe) + "' < " + list;
  double t0 = now_ms();
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  *lines = 0;
  while (fgets(buf, sizeof buf, p)) ++*lines;
  int rc = pclose(p);
  double ms = now_ms() - t0;
  unlink(list.c_str());
  return rc == 0 ? ms : -1;
}

}  // namespace

int main() {
  dl_iterate_phdr(find_base, nullptr);
  descend_a(stack_depth);

  size_t pcs = first.pcs.size();
  double t0 = now_ms();
  for (int i = 0; i < repeats; ++i) {
    collected c;
    for (uintptr_t pc : first.pcs) lookup_pc_file_line(state, pc, collect, report, &c);
  }
  double lookup_ms = (now_ms() - t0) / repeats;

  size_t a2l_lines = 0;
  double a2l_ms = time_addr2line(first.pcs, &a2l_lines);

  printf("A stack of %zu call frames, %zu frames with inlined levels (%zu named)\n",
         pcs, first.frames, first.named);
  printf("%-44s %10s %14s\n", "run", "ms", "us/call frame");
  printf("%-44s %10.2f %14.2f\n", "first walk (reads the debug information)", first_walk_ms,
         first_walk_ms * 1e3 / pcs);
  printf("%-44s %10.2f %14.2f\n", "later walk", repeat_walk_ms, repeat_walk_ms * 1e3 / pcs);
  printf("%-44s %10.2f %14.2f\n", "lookups of the same pcs one by one", lookup_ms,
         lookup_ms * 1e3 / pcs);
  if (a2l_ms >= 0)
    printf("%-44s %10.2f %14.2f\n", "addr2line -f -i, same pcs, one process", a2l_ms,
           a2l_ms * 1e3 / pcs);
  else
    printf("%-44s %10s\n", "addr2line -f -i, same pcs, one process", "unavailable");
  return 0;
}
