// Whole preprocessing beside clang -E in the same run, on three inputs:
// a translation unit that includes every top-level system C header clang
// takes, a generated macro-heavy file of 20 MB, and the headers' text
// without its directive lines repeated to 20 MB (lexing, with each line
// scanner).  Ours is the library read in process (tokens only, nothing
// printed) and varn-pp -P; both get clang's predefined macros as a
// prelude and clang's include directories.  Each table gives seconds,
// MB/s, peak memory, and time and memory as ratios to clang.
// Usage: bench-preprocess [megabytes]
#include "libvarn/internal.h"
#include "testsuite/kit/system-dirs.h"
#include "testsuite/kit/varn-instance.h"

#include <algorithm>
#include <cpuid.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Times preprocessing and plain lexing of C source against clang on inputs built from the
// machine's own headers and on generated text. main makes the setup, forks the spawner and only
// then builds the large inputs, so measured children inherit a small image. bench_whole and
// bench_lexing send argument vectors through the spawner's pipes and get one timing back for each
// run; lex_run alone works in the calling process. The prelude file has to last until the final
// run, and the clang timing in table_printer has to be set before a row is printed, since the
// ratios divide by it.
static double now()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

// Gives the command's standard output, or an empty string when the pipe cannot be opened. The exit
// status is not passed on, so callers judge by the text alone.
static std::string command_output(const std::string &command)
{
  std::string output;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// Puts text in a fresh file under /tmp and returns its path; the caller has to unlink it. Failure
// ends the whole program, so callers need no check.
static std::string write_temp(const std::string &text, const char *suffix)
{
  std::string name = std::string("/tmp/bench-preprocess-XXXXXX") + suffix;
  // mkstemps replaces the six X characters in place, so it needs a writable, terminated copy, and
  // the suffix length to find them.
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  int fd = mkstemps(path.data(), (int) strlen(suffix));
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t) text.size()) {
    perror("bench-preprocess");
    exit(1);
  }
  close(fd);
  return path.data();
}

// Looks in /usr/include itself and not in its subdirectories. The list is empty when the directory
// cannot be opened.
static std::vector<std::string> top_level_headers()
{
  std::vector<std::string> names;
  if (DIR *dir = opendir("/usr/include")) {
    while (dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      // The size test leaves out a file called just ".h" and keeps the position given to compare
      // from wrapping below zero.
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
        names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting keeps the generated inputs the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// What both sides are given: clang's include directories and, for ours,
// clang's predefined macros less those the library defines itself.
struct setup {
  // Kept in search order. library_pass stores pointers into these strings, so the setup has to
  // outlive the pass.
  std::vector<std::string> system_dirs;
  // The path of a temporary file holding the macros, not their text.
  std::string prelude;
};

static setup make_setup()
{
  setup s;
  std::string resource = command_output("clang -print-resource-dir 2>/dev/null");
  // The printed directory ends in a newline, which would otherwise land in the middle of the
  // include path.
  while (!resource.empty() && (resource.back() == '\n' || resource.back() == ' '))
    resource.pop_back();
  // clang's own directory comes first so that its versions of headers such as stddef.h are found
  // ahead of the system's.
  s.system_dirs = {resource + "/include", multiarch_dir("/usr/include"), "/usr/include"};
  std::istringstream lines(command_output("clang -dM -E -x c -std=gnu17 /dev/null 2>/dev/null"));
  std::string line, prelude;
  static const char *const own[] = {"__STDC__", "__STDC_VERSION__", "__STDC_HOSTED__",
                                    "__STDC_UTF_16__", "__STDC_UTF_32__"};
  while (std::getline(lines, line)) {
    bool skip = false;
    // The compared length is "#define " (8), the name and one space: 17 characters for __STDC__.
    // The space makes only whole names match.
    for (const char *name : own)
      if (line.compare(0, 8 + strlen(name) + 1, std::string("#define ") + name + " ") == 0)
        skip = true;
    if (!skip)
      prelude += line + "\n";
  }
  // clang evaluates these itself and does not list them with -dM. Defined to 0, they answer no to
  // each such query in a header.
  prelude += "#define __has_feature(x) 0\n#define __has_extension(x) 0\n"
             "#define __has_warning(x) 0\n";
  s.prelude = write_temp(prelude, ".h");
  return s;
}

// Every top-level header clang preprocesses by itself, included in turn.
static std::string headers_translation_unit()
{
  std::string unit;
  for (const std::string &name : top_level_headers()) {
    std::string include = "#include <" + name + ">\n";
    std::string file = write_temp(include, ".c");
    std::string command = "clang -E -w -x c -std=gnu17 " + file + " >/dev/null 2>&1";
    // A header that fails when included alone, for instance because it needs another one first, is
    // left out of the unit.
    if (system(command.c_str()) == 0)
      unit += include;
    unlink(file.c_str());
  }
  return unit;
}

// The bytes of every file clang reads for FILE.
static size_t bytes_read_for(const std::string &file)
{
  // The output is a make rule: "x.o: x.c a.h \" adds the sizes of x.c and a.h, so FILE itself is
  // counted too.
  std::string rules = command_output("clang -M -w -x c -std=gnu17 " + file + " 2>/dev/null");
  size_t total = 0;
  std::istringstream words(rules);
  std::string word;
  bool past_colon = false;
  while (words >> word) {
    if (!past_colon) {
      // Words up to and including the one that ends in a colon are the rule's target, not files
      // that were read.
      past_colon = word.back() == ':';
      continue;
    }
    // A lone backslash only continues the rule on the next line.
    if (word == "\\")
      continue;
    struct stat st;
    if (stat(word.c_str(), &st) == 0)
      total += (size_t) st.st_size;
  }
  return total;
}

// The headers' text with their directive lines taken out: tokens only.
static std::string headers_without_directives()
{
  std::string text;
  for (const std::string &name : top_level_headers()) {
    std::ifstream in("/usr/include/" + name, std::ios::binary);
    std::string line;
    bool continued = false;
    while (std::getline(in, line)) {
      size_t first = line.find_first_not_of(" \t");
      // A line that continues a directive goes with it: after "#define A \" the line "  1" is
      // dropped as well. The flag from the previous line is used here before the next statement
      // replaces it.
      bool directive = continued || (first != std::string::npos && line[first] == '#');
      continued = directive && !line.empty() && line.back() == '\\';
      if (!directive)
        text += line + "\n";
    }
  }
  return text;
}

// Macro-heavy C: X-macros, pastes, stringification, argument counting,
// the comma paste before __VA_ARGS__, nested invocations and #if on macro values, in
// numbered blocks to the given size.
static std::string macro_heavy_file(size_t minimum)
{
  // CAT and STR go through a second macro so that their arguments are expanded before ## or #
  // applies: STR(CAT(value_, 7)) gives "value_7". COUNT lets its arguments push the falling
  // numbers to the right: with a, b, c, d the first nine slots take a to d and 9 to 5, which
  // leaves 4 in n.
  std::string text =
      "#define CAT(a, b) CAT_(a, b)\n"
      "#define CAT_(a, b) a ## b\n"
      "#define STR(x) STR_(x)\n"
      "#define STR_(x) #x\n"
      "#define FIRST(a, ...) a\n"
      "#define REST(a, ...) __VA_ARGS__\n"
      "#define COUNT(...) COUNT_(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)\n"
      "#define COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, n, ...) n\n"
      "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n"
      "#define SQUARE(x) ((x) * (x))\n"
      "#define CUBE(x) (SQUARE(x) * (x))\n"
      "#define FIELDS(X) X(int, id) X(double, value) X(const char *, name) X(long, count) \\\n"
      "  X(unsigned char, flags) X(short, kind)\n"
      "#define DECLARE(type, name) type name;\n"
      "#define SHOW(type, name) show(STR(type), #name, &object->name);\n"
      "#define LOG(fmt, ...) log_write(__FILE__, __LINE__, fmt, ## __VA_ARGS__)\n"
      "#define APPLY(m, ...) m(__VA_ARGS__)\n"
      "#define TWICE(x) x x\n"
      "#define FOUR(x) TWICE(TWICE(x))\n"
      "#define LEVEL 3\n"
      "#define ENABLED(x) ((x) & 1)\n";
  char block[4096];
  // Whole blocks are added until the size is reached, so the text may pass the minimum by part of
  // a block. A minimum of 0 gives the definitions alone.
  for (unsigned i = 0; text.size() < minimum; i++) {
    // The number keeps the names of each block distinct and chooses its #if branch: 3 is odd and
    // takes the first, 14 is even with 3 * 14 divisible by 7 and takes the second, 2 takes the
    // last. The thirteen arguments must match the thirteen %u in order.
    snprintf(block, sizeof block,
             "struct CAT(record_, %u) { FIELDS(DECLARE) };\n"
             "static void CAT(show_, %u)(struct CAT(record_, %u) *object) { FIELDS(SHOW) }\n"
             "static long CAT(compute_, %u)(long x)\n"
             "{\n"
             "  LOG(\"compute %%ld\", x);\n"
             "  LOG(\"plain\");\n"
             "  long y = MAX(SQUARE(x + %u), CUBE(x - 1)) + COUNT(a, b, c, d) + FIRST(%u, 2, 3);\n"
             "  y += APPLY(MAX, REST(0, y, %u)) * COUNT(REST(1, 2, 3, 4, 5));\n"
             "  FOUR(y += ENABLED(x);)\n"
             "  return y;\n"
             "}\n"
             "#if ENABLED(%u) && COUNT(1, 2, 3) == 3 && LEVEL > 2\n"
             "const char *CAT(odd_, %u) = STR(CAT(value_, %u)) STR(MAX(a, b));\n"
             "#elif defined(LEVEL) && LEVEL * %u %% 7 == 0\n"
             "const char *CAT(seventh_, %u) = STR(FIELDS(DECLARE));\n"
             "#else\n"
             "const char *CAT(even_, %u) = \"even\";\n"
             "#endif\n",
             i, i, i, i, i, i, i, i, i, i, i, i, i);
    text += block;
  }
  return text;
}

// Travels through a pipe as raw bytes, so it must hold plain values and no pointers.
struct timing {
  double seconds;
  // Taken from ru_maxrss, which Linux counts in units of 1024 bytes.
  long peak_kb;
  // The exit code, or -1 when the child ended by a signal or no run was completed.
  int status;
};

// Drops each report it is handed, so that printing messages does not enter the timing.
static bool quiet(preprocessor_instance *, int, int, annotated_location *, const char *,
                  va_list *)
{
  return true;
}

// The library over FILE, every token read and none printed.
static void library_pass(const std::string &file, const setup &s)
{
  // Declared ahead of the instance and passed again when it is closed, so it has to live through
  // the whole pass.
  linemap_table table;
  // As varn-pp: short spans stay in the locations.
  preprocessor_instance *instance = open_varn_instance(&table, LANG_GNUC17, quiet, 5);
  get_settings(instance)->warn_dollars = 0;
  // Sized once at the start: the links below point at elements, and growing the vector would leave
  // them dangling.
  std::vector<search_dir> dirs(s.system_dirs.size());
  for (size_t i = 0; i < dirs.size(); i++) {
    dirs[i].name = s.system_dirs[i].c_str();
    dirs[i].length = (unsigned) s.system_dirs[i].size();
    dirs[i].system_level = 1;
    dirs[i].next = i + 1 < dirs.size() ? &dirs[i + 1] : nullptr;
  }
  set_include_chains(instance, &dirs[0], &dirs[0], false);
  finish_settings(instance);
  define_initial_builtins(instance, true);
  if (read_main_file(instance, file.c_str(), false)) {
    // The prelude has to be in place before the first token is asked for, because the headers test
    // its macros.
    push_command_line_include(instance, s.prelude.c_str());
    while (get_expanded_token(instance)->kind != TK_EOF) {
    }
  }
  finish_preprocessing(instance, nullptr);
  close_varn_instance(instance, &table);
}

// The runs happen in children of a small process forked before the
// inputs are built: a child's peak memory counts the pages it shares
// with its parent at the fork, so the parent must stay small.  A request
// is an argument vector (or "@library" and a file), a response the run's
// timing.
struct spawner {
  // The parent's ends of two pipes: requests is written, responses is read. -1 stands for not
  // open.
  int requests = -1, responses = -1;
};

// A pipe may hand over fewer bytes than asked, hence the loop. False means end of file or an
// error; a size of 0 succeeds at once.
static bool read_exactly(int fd, void *data, size_t size)
{
  char *p = static_cast<char *>(data);
  while (size) {
    ssize_t n = read(fd, p, size);
    if (n <= 0)
      return false;
    p += n;
    size -= (size_t) n;
  }
  return true;
}

// The counterpart of read_exactly, going on after partial writes.
static bool write_exactly(int fd, const void *data, size_t size)
{
  const char *p = static_cast<const char *>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n <= 0)
      return false;
    p += n;
    size -= (size_t) n;
  }
  return true;
}

static timing run_child(const std::vector<std::string> &args, const setup &s)
{
  // Taken before the fork, so the time covers process creation, exec and exit as well as the work.
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    // The library runs in the forked child without exec. _exit then leaves the stdio buffers
    // copied from the parent unwritten.
    if (args[0] == "@library") {
      library_pass(args[1], s);
      _exit(0);
    }
    // Only the speed counts: the output and any reports go nowhere.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
      _exit(127);
    std::vector<char *> argv;
    for (const std::string &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; a clang that is not installed shows up as this status and
    // turns the ratios into dashes.
    _exit(127);
  }
  int status = 0;
  rusage usage;
  // wait4 reports the usage of this one child, where getrusage would mix in all earlier children.
  wait4(pid, &status, 0, &usage);
  return {now() - t0, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

static spawner start_spawner(const setup &s)
{
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    perror("bench-preprocess");
    exit(1);
  }
  // Text still buffered would be copied by the fork and written a second time when a child reopens
  // stdout.
  fflush(stdout);
  if (fork() == 0) {
    // With its own copy of the write end open, the child would never see end of file on the
    // request pipe.
    close(to_child[1]);
    close(from_child[0]);
    for (;;) {
      uint32_t count;
      // End of file here means the parent is gone, the normal way for this loop to finish.
      if (!read_exactly(to_child[0], &count, sizeof count))
        _exit(0);
      std::vector<std::string> args(count);
      for (std::string &arg : args) {
        uint32_t length;
        if (!read_exactly(to_child[0], &length, sizeof length))
          _exit(1);
        arg.resize(length);
        if (length && !read_exactly(to_child[0], &arg[0], length))
          _exit(1);
      }
      // Requests are served one at a time, so measured runs do not overlap.
      timing result = run_child(args, s);
      if (!write_exactly(from_child[1], &result, sizeof result))
        _exit(1);
    }
  }
  close(to_child[0]);
  close(from_child[1]);
  return {to_child[1], from_child[0]};
}

// The best of REPEAT runs of ARGS.
static timing run(const spawner &sp, const std::vector<std::string> &args, int repeat)
{
  // The huge time lets a real run replace it; the status stays -1 if none comes back.
  timing best = {1e9, 0, -1};
  for (int r = 0; r < repeat; r++) {
    uint32_t count = (uint32_t) args.size();
    // The order is count, then length and bytes for each argument, and must match the reads in
    // start_spawner.
    write_exactly(sp.requests, &count, sizeof count);
    for (const std::string &arg : args) {
      uint32_t length = (uint32_t) arg.size();
      write_exactly(sp.requests, &length, sizeof length);
      write_exactly(sp.requests, arg.data(), length);
    }
    timing result;
    if (!read_exactly(sp.responses, &result, sizeof result))
      return best;
    // The timing is kept as a whole, so memory and status belong to the fastest run and are not
    // the extremes over all runs.
    if (result.seconds < best.seconds)
      best = result;
  }
  return best;
}

// Lexes TEXT in process with SCANNER, REPEAT times; the best time.
static double lex_run(const std::string &text, line_scanner scanner, int repeat)
{
  double best = 1e9;
  for (int r = 0; r < repeat; r++) {
    // This pointer is shared by the whole process and keeps the last scanner after the return;
    // bench_lexing sets it anew with init_line_scanner.
    search_line_fast = scanner;
    linemap_table table;
    preprocessor_instance *instance = open_varn_instance(&table, LANG_GNUC17, quiet, 5);
    finish_settings(instance);
    push_varn_text(instance, text.data(), text.size(), "input");
    // The clock starts after the instance is opened and the text pushed, so only the token loop
    // counts.
    double t0 = now();
    while (_cpp_lex_token(instance)->kind != TK_EOF) {
    }
    best = std::min(best, now() - t0);
    close_varn_instance(instance, &table);
  }
  return best;
}

static bool have_sse42()
{
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)
         && (ecx & bit_SSE4_2);
}

// The clang member has to be filled in first, then header sets mb, and only then can row compute
// rates and ratios.
struct table_printer {
  double mb;
  timing clang;

  void header(const char *what, size_t bytes)
  {
    mb = (double) bytes / (1 << 20);
    printf("\n%s: %.1f MB\n", what, mb);
    printf("%-30s %9s %9s %9s %11s %11s\n", "run", "seconds", "MB/s", "peak MB", "time/clang",
           "peak/clang");
  }

  void row(const char *label, double seconds, long peak_kb)
  {
    // Ratios to a failed clang run would mean nothing, so dashes take their place.
    bool have_clang = clang.status == 0;
    printf("%-30s %9.3f %9.1f ", label, seconds, mb / seconds);
    // A peak of 0 stands for not measured, as with the in-process lexing rows.
    if (peak_kb > 0)
      printf("%9.1f ", peak_kb / 1024.0);
    else
      printf("%9s ", "-");
    if (have_clang)
      printf("%11.2f ", seconds / clang.seconds);
    else
      printf("%11s ", "-");
    if (have_clang && peak_kb > 0)
      printf("%11.2f\n", (double) peak_kb / clang.peak_kb);
    else
      printf("%11s\n", "-");
  }
};

static std::vector<std::string> varn_pp_command(const setup &s, const std::string &file)
{
  std::vector<std::string> command = {VARN_PP_PATH, "-P", "-x", "c", "-std=gnu17",
                                      "-include", s.prelude};
  // The directories go in the same order as in library_pass, so both find the same headers.
  for (const std::string &dir : s.system_dirs) {
    command.push_back("-isystem");
    command.push_back(dir);
  }
  command.push_back(file);
  return command;
}

// The whole preprocessing of FILE (BYTES of source read) by both.
static int bench_whole(const spawner &sp, const char *what, const std::string &file,
                       size_t bytes, const setup &s)
{
  table_printer table;
  table.clang = run(sp, {"clang", "-E", "-P", "-w", "-x", "c", "-std=gnu17", file}, 3);
  table.header(what, bytes);
  timing library = run(sp, {"@library", file}, 3);
  table.row("library, tokens in process", library.seconds, library.peak_kb);
  timing ours = run(sp, varn_pp_command(s, file), 3);
  table.row("varn-pp -P", ours.seconds, ours.peak_kb);
  if (table.clang.status == 0)
    table.row("clang -E -P", table.clang.seconds, table.clang.peak_kb);
  else
    printf("clang -E -P: not available\n");
  // Nonzero when either of ours failed; a missing clang does not count as a failure.
  return ours.status | library.status;
}

// Lexing only, with each line scanner, beside both whole runs.
static int bench_lexing(const spawner &sp, const std::string &text, const setup &s)
{
  std::string file = write_temp(text, ".c");
  table_printer table;
  table.clang = run(sp, {"clang", "-E", "-P", "-w", "-x", "c", "-std=gnu17", file}, 3);
  table.header("the headers' text without directive lines, lexed", text.size());
  struct {
    const char *label;
    line_scanner scanner;
  } scanners[] = {{"tokenizer, scalar scanner", scan_line_scalar},
                  {"tokenizer, SSE2 scanner", scan_line_sse2},
                  {"tokenizer, SSE4.2 scanner", scan_line_sse42}};
  // The SSE4.2 row is left out on processors without it.
  for (auto &scanner : scanners)
    if (scanner.scanner != scan_line_sse42 || have_sse42())
      table.row(scanner.label, lex_run(text, scanner.scanner, 3), 0);
  init_line_scanner();
  timing ours = run(sp, varn_pp_command(s, file), 3);
  table.row("varn-pp -P", ours.seconds, ours.peak_kb);
  if (table.clang.status == 0)
    table.row("clang -E -P", table.clang.seconds, table.clang.peak_kb);
  unlink(file.c_str());
  return ours.status;
}

int main(int argc, char **argv)
{
  size_t megabytes = argc > 1 ? (size_t) atol(argv[1]) : 20;
  setup s = make_setup();
  // After make_setup, because the child works from its own copy of the setup, and before the
  // inputs are built, to keep that child small.
  spawner sp = start_spawner(s);
  int status = 0;

  std::string unit = headers_translation_unit();
  // Also the case when clang is missing, since then no header passes.
  if (unit.empty()) {
    fprintf(stderr, "bench-preprocess: no headers in /usr/include that clang takes\n");
    return 1;
  }
  std::string unit_file = write_temp(unit, ".c");
  status |= bench_whole(sp, "every top-level system header clang takes, in one file",
                        unit_file, bytes_read_for(unit_file), s);
  unlink(unit_file.c_str());

  std::string macros = macro_heavy_file(megabytes << 20);
  std::string macro_file = write_temp(macros, ".c");
  status |= bench_whole(sp, "a generated macro-heavy file", macro_file, macros.size(), s);
  unlink(macro_file.c_str());

  std::string once = headers_without_directives();
  std::string lexing;
  // The second test ends the loop when there is no header text, which could never reach the size.
  while (lexing.size() < (megabytes << 20) && !once.empty())
    lexing += once;
  status |= bench_lexing(sp, lexing, s);

  unlink(s.prelude.c_str());
  return status;
}
