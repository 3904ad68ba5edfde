// Whole-process cost of the driver beside the exec floor, /bin/true:
// `zavdrv -### -c x.cc`, two queries, and `zavdrv -c x.cc` with the
// stand-in siblings beside running the same siblings directly.  The
// commands take turns run by run, so a busy machine slows them alike;
// each row gives the median and the fastest wall time of its runs (the
// fastest is the least disturbed by other load) and the greatest peak
// resident size any run reached.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using command = std::vector<std::string>;

struct row {
  const char *label;
  std::vector<command> commands;   // run one after the other, timed together
  std::vector<double> seconds;
  long peak_kib = 0;
};

// One run, through fork and execv as a build tool starts a program.  The
// peak resident size the kernel reports covers the forked copy of this
// process too, which stays below the programs measured (see /bin/true).
double run_once(const command &args, const std::string &cwd, long *peak_kib)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s %s failed\n", args[0].c_str(), args.size() > 1 ? args[1].c_str() : "");
    exit(1);
  }
  *peak_kib = std::max(*peak_kib, usage.ru_maxrss);
  return std::chrono::duration<double>(end - start).count();
}

double median_ms(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) * 1e3;
}

double fastest_ms(const std::vector<double> &v)
{
  return *std::min_element(v.begin(), v.end()) * 1e3;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 3) {
    fprintf(stderr, "usage: %s ZAVDRV SIBLING [RUNS]\n", argv[0]);
    return 2;
  }
  std::string driver = argv[1], sibling = argv[2];
  int runs = argc > 3 ? atoi(argv[3]) : 400;

  char tmpl[] = "/tmp/zavbench.XXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string programs = root + "/inst/libexec/zav/";
  for (const char *dir : {"/inst", "/inst/lib", "/inst/lib/zav", "/inst/libexec",
                          "/inst/libexec/zav", "/work", "/tmp"})
    mkdir((root + dir).c_str(), 0755);
  for (const char *name : {"jornpp", "as"})
    if (symlink(sibling.c_str(), (programs + name).c_str()) != 0)
      return 1;
  std::string work = root + "/work";
  FILE *f = fopen((work + "/x.cc").c_str(), "w");
  fputs("int main() { return 0; }\n", f);
  fclose(f);
  setenv("ZAV_EXEC_PREFIX", (root + "/inst/lib/zav/").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  unsetenv("ZAVTEST_LOG");

  std::vector<row> rows = {
    {"/bin/true (the exec floor)", {{"/bin/true"}}, {}},
    {"zavdrv -### -c x.cc", {{driver, "-###", "-c", "x.cc"}}, {}},
    {"zavdrv --version", {{driver, "--version"}}, {}},
    {"zavdrv -dumpversion", {{driver, "-dumpversion"}}, {}},
    {"zavdrv -c x.cc (stand-in siblings)", {{driver, "-c", "x.cc"}}, {}},
    {"the two siblings run directly",
     {{programs + "jornpp", "x.cc", "-o", root + "/tmp/x.s"},
      {programs + "as", "--64", "-o", "x.o", root + "/tmp/x.s"}},
     {}},
  };
  for (int i = 0; i < runs; i++)
    for (row &r : rows) {
      double total = 0;
      for (const command &c : r.commands)
        total += run_once(c, work, &r.peak_kib);
      r.seconds.push_back(total);
    }

  double floor_ms = median_ms(rows[0].seconds), floor_fastest = fastest_ms(rows[0].seconds);
  printf("%d runs each; wall time per run in ms, median and fastest\n", runs);
  printf("%-36s %8s %8s %8s %8s %7s %9s\n", "command", "median", "-floor", "fastest",
         "-floor", "ratio", "peak KiB");
  for (const row &r : rows) {
    double ms = median_ms(r.seconds), fastest = fastest_ms(r.seconds);
    printf("%-36s %8.3f %8.3f %8.3f %8.3f %7.2f %9ld\n", r.label, ms, ms - floor_ms, fastest,
           fastest - floor_fastest, ms / floor_ms, r.peak_kib);
  }
  double full = median_ms(rows[4].seconds), direct = median_ms(rows[5].seconds);
  printf("%-36s %10.3f\n", "driver overhead per compile", full - direct);
  std::string cleanup = "rm -rf " + root;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
