// The internal-error path's cost: resolving every frame of a crash in the
// driver, first lookup included, beside addr2line -f -i and llvm-symbolizer
// on the same pcs, each in one process of its own.
//
// The crash is staged inside the real driver: the benchmark runs
// compiler_driver::run on a spec file whose "cpp" spec reads the variable
// ZAV_BENCH_CRASH through the getenv spec function.  The link wraps the
// driver's calls to getenv, and the wrapper walks the stack from there,
// stopping at "main" as the diagnostics do.  A deep recursion of the
// benchmark's own gives a second, larger stack.
//
// Each first walk runs on a fresh state, so it reads the debug information
// again; the median of several runs is printed, and the same for the
// other resolvers.  The last columns count the pcs whose frames (function,
// file name, line, inlined levels included) are those that addr2line and
// llvm-symbolizer give; the pcs where they differ are listed on stderr.
#include "backtrace/backtrace.h"
#include "zav.h"

#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" char *__real_getenv(const char *name);
extern "C" char *__wrap_getenv(const char *name);

namespace {

const int runs = 7;
const int recursion_depth = 2000;
const char crash_variable[] = "ZAV_BENCH_CRASH";

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string base_name(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One level of a pc's answer: function, file's base name, line.
struct level {
  std::string function, file;
  int line;
  bool operator==(const level &o) const {
    return function == o.function && file == o.file && line == o.line;
  }
};

struct resolved_pc {
  uintptr_t pc;
  std::vector<level> levels;  // innermost first
};

struct walk_record {
  std::vector<resolved_pc> pcs;
  size_t frames = 0;
};

int record_frame(void *data, uintptr_t pc, const char *file, int line, const char *function) {
  walk_record *w = static_cast<walk_record *>(data);
  ++w->frames;
  if (w->pcs.empty() || w->pcs.back().pc != pc) w->pcs.push_back({pc, {}});
  w->pcs.back().levels.push_back(
      {function ? function : "??", file ? base_name(file) : "??", file ? line : 0});
  // The internal-error path stops at main.
  return function && strcmp(function, "main") == 0;
}

std::vector<std::string> *errors = new std::vector<std::string>;

void record_error(void *, const char *message, int errnum) {
  errors->push_back(std::string(message) + " (" + std::to_string(errnum) + ")");
}

// A scenario's timings, all in ms.
struct scenario {
  const char *name;
  walk_record walk;
  std::vector<double> first, later;
};

scenario crash = {"driver crash", {}, {}, {}};
scenario recursion = {"deep recursion", {}, {}, {}};

// The first walk on a fresh state, then a later one on the same state.
__attribute__((noinline)) void measure_here(scenario *s) {
  for (int i = 0; i < runs; ++i) {
    walk_record w;
    double t0 = now_ms();
    frame_lookup_state *state = create_frame_lookup_state(nullptr, 0, record_error, nullptr);
    if (!state) return;
    trace_current_stack(state, 0, record_frame, record_error, &w);
    double t1 = now_ms();
    walk_record again;
    trace_current_stack(state, 0, record_frame, record_error, &again);
    double t2 = now_ms();
    s->first.push_back(t1 - t0);
    s->later.push_back(t2 - t1);
    if (i == 0) s->walk = w;
  }
}

__attribute__((noinline)) int descend_b(int n);

static inline __attribute__((always_inline)) int step(int n) { return descend_b(n - 1) + 1; }

__attribute__((noinline)) int descend_a(int n) {
  if (n <= 0) {
    measure_here(&recursion);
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

std::string self_path() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  return exe;
}

std::string temp_dir;

// Runs COMMAND with the pcs of S, one per line, on its standard input;
// its output, or false when it failed.
bool run_resolver(const std::string &command, const walk_record &w, std::string *out,
                  double *ms) {
  std::string list = temp_dir + "/pcs";
  FILE *f = fopen(list.c_str(), "w");
  if (!f) return false;
  for (const resolved_pc &p : w.pcs)
    fprintf(f, "0x%lx\n", static_cast<unsigned long>(p.pc - load_base));
  fclose(f);
  double t0 = now_ms();
  FILE *p = popen((command + " < " + list + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int rc = pclose(p);
  *ms = now_ms() - t0;
  return rc == 0;
}

// addr2line -a -f -i: an address line, then function and file:line pairs.
std::vector<std::vector<level>> parse_addr2line(const std::string &text) {
  std::vector<std::vector<level>> result;
  size_t at = 0;
  std::vector<std::string> lines;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("0x", 0) == 0) {
      result.emplace_back();
      continue;
    }
    if (result.empty() || i + 1 >= lines.size()) break;
    std::string location = lines[++i];
    size_t disc = location.find(" (discriminator");
    if (disc != std::string::npos) location.erase(disc);
    size_t colon = location.rfind(':');
    std::string file = location.substr(0, colon);
    int line = colon == std::string::npos ? 0 : atoi(location.c_str() + colon + 1);
    if (file == "??") line = 0;
    result.back().push_back({lines[i - 1], file == "??" ? "??" : base_name(file), line});
  }
  return result;
}

// llvm-symbolizer: function and file:line:column pairs, a blank line
// after each address.
std::vector<std::vector<level>> parse_symbolizer(const std::string &text) {
  std::vector<std::vector<level>> result(1);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string function = text.substr(at, nl - at);
    at = nl + 1;
    if (function.empty()) {
      result.emplace_back();
      continue;
    }
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string location = text.substr(at, nl - at);
    at = nl + 1;
    // file:line:column
    size_t c2 = location.rfind(':');
    size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : location.rfind(':', c2 - 1);
    std::string file = c1 == std::string::npos ? location : location.substr(0, c1);
    int line = c1 == std::string::npos ? 0 : atoi(location.c_str() + c1 + 1);
    if (file == "??") line = 0;
    result.back().push_back({function, file == "??" ? "??" : base_name(file), line});
  }
  if (result.back().empty()) result.pop_back();
  return result;
}

struct reference_times {
  double addr2line = -1, symbolizer = -1;
  size_t agree_addr2line = 0, agree_symbolizer = 0;
};

// PCs of W whose frames THEIRS gives alike; the others go to stderr, so
// that they can be looked into.
size_t count_agreement(const char *who, const walk_record &w,
                       const std::vector<std::vector<level>> &theirs) {
  size_t agree = 0;
  for (size_t i = 0; i < w.pcs.size() && i < theirs.size(); ++i) {
    if (theirs[i] == w.pcs[i].levels) {
      ++agree;
      continue;
    }
    fprintf(stderr, "pc 0x%lx differs:\n", static_cast<unsigned long>(w.pcs[i].pc - load_base));
    for (const level &l : w.pcs[i].levels)
      fprintf(stderr, "  %-16s %s %s:%d\n", "ours", l.function.c_str(), l.file.c_str(), l.line);
    for (const level &l : theirs[i])
      fprintf(stderr, "  %-16s %s %s:%d\n", who, l.function.c_str(), l.file.c_str(), l.line);
  }
  return agree;
}

reference_times time_references(const walk_record &w) {
  reference_times t;
  std::string exe = self_path();
  std::vector<double> a2l, sym;
  std::string out;
  for (int i = 0; i < runs; ++i) {
    double ms;
    if (run_resolver("addr2line -a -f -i -e '" + exe + "'", w, &out, &ms)) a2l.push_back(ms);
    if (run_resolver("llvm-symbolizer --no-demangle --obj='" + exe + "'", w, &out, &ms))
      sym.push_back(ms);
  }
  t.addr2line = median(a2l);
  t.symbolizer = median(sym);
  double ms;
  if (run_resolver("addr2line -a -f -i -e '" + exe + "'", w, &out, &ms))
    t.agree_addr2line = count_agreement("addr2line", w, parse_addr2line(out));
  if (run_resolver("llvm-symbolizer --no-demangle --obj='" + exe + "'", w, &out, &ms))
    t.agree_symbolizer = count_agreement("llvm-symbolizer", w, parse_symbolizer(out));
  return t;
}

void print_ratio(double ours, double theirs) {
  if (theirs > 0) printf(" %10.2f %7.2f", theirs, ours / theirs);
  else printf(" %10s %7s", "n/a", "");
}

void print_scenario(const scenario &s) {
  fflush(stdout);
  reference_times ref = time_references(s.walk);
  double first = median(s.first), later = median(s.later);
  const char *what[] = {"first walk", "later walk"};
  double ours[] = {first, later};
  for (int k = 0; k < 2; ++k) {
    std::string name = std::string(s.name) + ", " + what[k];
    printf("%-28s %6zu %5zu %9.2f", name.c_str(), s.walk.frames, s.walk.pcs.size(), ours[k]);
    print_ratio(ours[k], ref.addr2line);
    print_ratio(ours[k], ref.symbolizer);
    if (k == 0)
      printf(" %5zu %5zu", ref.agree_addr2line, ref.agree_symbolizer);
    printf("\n");
  }
}

// Runs the driver on a C++ file with a spec that reads the crash variable.
bool stage_driver_crash() {
  std::string source = temp_dir + "/crash.cc", specs = temp_dir + "/crash.specs";
  FILE *f = fopen(source.c_str(), "w");
  if (!f) return false;
  fputs("int main() {}\n", f);
  fclose(f);
  f = fopen(specs.c_str(), "w");
  if (!f) return false;
  fprintf(f, "*cpp:\n+ %%:getenv(%s /crash)\n\n", crash_variable);
  fclose(f);
  std::string specs_option = "-specs=" + specs;
  char *argv[] = {const_cast<char *>("zavdrv"), const_cast<char *>("-###"),
                  const_cast<char *>(specs_option.c_str()), const_cast<char *>("-c"),
                  const_cast<char *>(source.c_str()), nullptr};
  // The driver's own report of the commands is not what is measured.
  fflush(stderr);
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 2);
    close(null);
  }
  compiler_driver driver;
  driver.run(5, argv);
  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  return !crash.first.empty();
}

}  // namespace

// The driver's getenv calls land here; the crash variable is the crash.
extern "C" char *__wrap_getenv(const char *name) {
  static char value[] = "/bench";
  if (strcmp(name, crash_variable) == 0) {
    if (crash.first.empty()) measure_here(&crash);
    return value;
  }
  return __real_getenv(name);
}

int main() {
  dl_iterate_phdr(find_base, nullptr);
  char tmpl[] = "/tmp/bench-backtrace-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  temp_dir = tmpl;
  bool staged = stage_driver_crash();
  descend_a(recursion_depth);

  printf("Resolving every frame of a stack, first lookup included (fresh state) and\n"
         "again on the same state; ms, median of %d runs; ratio = ours / reference\n", runs);
  printf("%-28s %6s %5s %9s %10s %7s %10s %7s %11s\n", "stack", "frames", "pcs", "ours",
         "addr2line", "ratio", "llvm-symb", "ratio", "same pcs as");
  printf("%-28s %6s %5s %9s %10s %7s %10s %7s %5s %5s\n", "", "", "", "", "", "", "", "",
         "a2l", "llvm");
  if (staged) print_scenario(crash);
  else printf("%-28s (the driver never read %s)\n", crash.name, crash_variable);
  print_scenario(recursion);
  // Every run reports the same problems; once each is enough.
  std::sort(errors->begin(), errors->end());
  errors->erase(std::unique(errors->begin(), errors->end()), errors->end());
  for (const std::string &e : *errors) fprintf(stderr, "backtrace: %s\n", e.c_str());

  std::string cleanup = "rm -rf '" + temp_dir + "'";
  return system(cleanup.c_str()) == 0 && staged ? 0 : 1;
}
