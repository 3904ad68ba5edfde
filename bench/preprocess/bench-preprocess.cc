// Throughput of the tokenizer (with each line scanner) and of varn-pp, and
// clang -E on the same input, with peak memory; printed as a table with
// the ratio to clang.  The input is the system's C headers with their
// directive lines taken out (the directives are not built yet, and clang
// would otherwise preprocess their includes): once, and repeated to at
// least 20 MB.
// Usage: bench-preprocess [megabytes]
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <algorithm>
#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

static double now()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

static std::string build_input(size_t minimum)
{
  std::string headers;
  std::vector<std::string> names;
  if (DIR *dir = opendir("/usr/include")) {
    while (dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
        names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::ifstream in("/usr/include/" + name, std::ios::binary);
    std::string line;
    bool continued = false;
    while (std::getline(in, line)) {
      size_t first = line.find_first_not_of(" \t");
      bool directive = continued || (first != std::string::npos && line[first] == '#');
      continued = directive && !line.empty() && line.back() == '\\';
      if (!directive)
        headers += line + "\n";
    }
  }
  std::string input = headers;
  while (input.size() < minimum && !headers.empty())
    input += headers;
  return input;
}

struct lex_result {
  double seconds;
  size_t tokens;
};

static bool on_diagnostic(preprocessor_instance *, int, int, annotated_location *, const char *,
                          va_list *)
{
  return true;
}

// Lexes the whole text in process, REPEAT times; the best time counts.
static lex_result lex_text(const std::string &text, line_scanner scanner, int repeat)
{
  lex_result best = {1e9, 0};
  for (int r = 0; r < repeat; r++) {
    search_line_fast = scanner;
    linemap_table table;
    init_linemap_table(&table, builtins_location);
    table.default_span_bits = 5;
    preprocessor_instance *instance = create_preprocessor_instance(LANG_GNUC17, nullptr, &table);
    get_callbacks(instance)->on_diagnostic = on_diagnostic;
    finish_settings(instance);
    unsigned char *block = (unsigned char *) checked_malloc(text.size() + 16);
    memcpy(block, text.data(), text.size());
    unsigned char *to_free;
    size_t length;
    const unsigned char *start = recode_input_buffer(nullptr, "UTF-8", block, text.size() + 16,
                                                     text.size(), &to_free, &length);
    announce_file_change(instance, LC_ENTER, "input", 1, 0);
    input_buffer *buffer = push_buffer(instance, start, length, false);
    buffer->to_free = to_free;
    double t0 = now();
    size_t count = 0;
    while (_cpp_lex_token(instance)->kind != TK_EOF)
      count++;
    double elapsed = now() - t0;
    destroy_preprocessor_instance(instance);
    release_linemap_table(&table);
    if (elapsed < best.seconds)
      best = {elapsed, count};
  }
  return best;
}

struct run_result {
  double seconds;
  long peak_kb;
  int status;
};

// Runs a command with its output discarded; the best of REPEAT runs.
static run_result run(const std::vector<std::string> &args, int repeat)
{
  run_result best = {1e9, 0, 0};
  for (int r = 0; r < repeat; r++) {
    fflush(stdout);
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
      // Only the speed counts: the output and any reports go nowhere.
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
        _exit(127);
      std::vector<char *> argv;
      for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    double elapsed = now() - t0;
    if (elapsed < best.seconds)
      best = {elapsed, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
  return best;
}

static bool have_sse42()
{
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)
         && (ecx & bit_SSE4_2);
}

// One table for one input.
static int bench_input(const std::string &input, const char *what)
{
  char path[] = "/tmp/bench-preprocess-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, input.data(), input.size()) != (ssize_t) input.size()) {
    perror("bench-preprocess");
    return 1;
  }
  close(fd);
  double mb = (double) input.size() / (1 << 20);
  printf("\ninput: %.1f MB, %s\n", mb, what);

  run_result clang = run({"clang", "-E", "-P", "-w", "-x", "c", "-std=gnu17", path}, 3);
  bool have_clang = clang.status == 0;
  printf("%-32s %10s %10s %12s %14s\n", "run", "seconds", "MB/s", "peak MB", "time vs clang");
  auto row = [&](const char *label, double seconds, double peak_mb) {
    printf("%-32s %10.3f %10.1f ", label, seconds, mb / seconds);
    if (peak_mb >= 0)
      printf("%12.1f ", peak_mb);
    else
      printf("%12s ", "-");
    if (have_clang)
      printf("%14.2f\n", seconds / clang.seconds);
    else
      printf("%14s\n", "-");
  };

  struct {
    const char *label;
    line_scanner scanner;
  } scanners[] = {{"tokenizer, scalar scanner", scan_line_scalar},
                  {"tokenizer, SSE2 scanner", scan_line_sse2},
                  {"tokenizer, SSE4.2 scanner", scan_line_sse42}};
  for (auto &s : scanners) {
    if (s.scanner == scan_line_sse42 && !have_sse42())
      continue;
    lex_result r = lex_text(input, s.scanner, 3);
    row(s.label, r.seconds, -1);
  }
  run_result ours = run({VARN_PP_PATH, "-P", "-x", "c", "-std=gnu17", path}, 3);
  row("varn-pp -P", ours.seconds, ours.peak_kb / 1024.0);
  if (have_clang)
    row("clang -E -P", clang.seconds, clang.peak_kb / 1024.0);
  else
    printf("clang -E -P: not available\n");
  unlink(path);
  return ours.status;
}

int main(int argc, char **argv)
{
  size_t megabytes = argc > 1 ? (size_t) atol(argv[1]) : 20;
  std::string once = build_input(0);
  if (once.empty()) {
    fprintf(stderr, "bench-preprocess: no headers in /usr/include\n");
    return 1;
  }
  printf("The system's C headers without their directive lines (the directives are\n"
         "not built yet, and clang would otherwise preprocess what they include).\n"
         "Beyond some 300000 lines a file's locations no longer hold their spans,\n"
         "and every token's span goes to the line maps' ad-hoc table.\n");
  int status = bench_input(once, "the headers once");
  std::string large;
  while (large.size() < (megabytes << 20))
    large += once;
  status |= bench_input(large, "the headers repeated");
  return status;
}
