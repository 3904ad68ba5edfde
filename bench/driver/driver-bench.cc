// Whole-process cost of the driver: `zavdrv -### -c x.cc` and
// `zavdrv -c x.cc` with the stand-in siblings, beside running the same
// siblings directly.  Prints mean wall time and peak memory per run.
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

struct measurement {
  double seconds;
  long peak_kib;
};

static measurement run_once(const std::vector<std::string> &args, const std::string &cwd)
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
    fprintf(stderr, "%s failed\n", args[0].c_str());
    exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

static measurement average(const std::vector<std::vector<std::string>> &commands,
                           const std::string &cwd, int runs)
{
  measurement total = {0, 0};
  for (int i = 0; i < runs; i++)
    for (const auto &args : commands) {
      measurement m = run_once(args, cwd);
      total.seconds += m.seconds;
      if (m.peak_kib > total.peak_kib)
        total.peak_kib = m.peak_kib;
    }
  total.seconds /= runs;
  return total;
}

int main(int argc, char **argv)
{
  if (argc < 3) {
    fprintf(stderr, "usage: %s ZAVDRV SIBLING [RUNS]\n", argv[0]);
    return 2;
  }
  std::string driver = argv[1], sibling = argv[2];
  int runs = argc > 3 ? atoi(argv[3]) : 200;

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

  measurement dry = average({{driver, "-###", "-c", "x.cc"}}, work, runs);
  measurement full = average({{driver, "-c", "x.cc"}}, work, runs);
  measurement direct = average({{programs + "jornpp", "x.cc", "-o", root + "/tmp/x.s"},
                                {programs + "as", "--64", "-o", "x.o", root + "/tmp/x.s"}},
                               work, runs);

  printf("%-36s %12s %14s\n", "command", "ms per run", "peak KiB");
  printf("%-36s %12.3f %14ld\n", "zavdrv -### -c x.cc", dry.seconds * 1e3, dry.peak_kib);
  printf("%-36s %12.3f %14ld\n", "zavdrv -c x.cc (stand-in siblings)", full.seconds * 1e3,
         full.peak_kib);
  printf("%-36s %12.3f %14ld\n", "the two siblings run directly", direct.seconds * 1e3,
         direct.peak_kib);
  printf("%-36s %12.3f\n", "driver overhead per compile", (full.seconds - direct.seconds) * 1e3);
  std::string cleanup = "rm -rf " + root;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
