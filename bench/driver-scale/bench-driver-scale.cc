// Work that must grow in proportion to the input, measured beside a
// reference that does the same work in the plain way:
// - response files: 1,998 files spliced ahead of N arguments, beside the
//   same N arguments in one file (in process, splice_response_files);
// - spec files: 4 N sections beside N sections, scaled by 4 (whole
//   driver runs, -specs= with -### -c, less a run with one section).
// A ratio near 1 is linear growth.  Each measurement runs in a child of
// its own, so the peak memory is that of the work alone.
#include "support/argv.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct measurement {
  double seconds;
  long peak_kib;
};

std::string scratch;

void write_file(const std::string &name, const std::string &text)
{
  FILE *f = fopen(name.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", name.c_str());
    exit(1);
  }
}

// Runs WORK in a child; its wall time and peak memory.
template <typename F> measurement in_child(F work)
{
  fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "a measured run failed\n");
    exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

measurement splice(const std::string &file)
{
  return in_child([&] {
    std::string at = "@" + file;
    char *argv[] = {const_cast<char *>("zav"), const_cast<char *>(at.c_str()), nullptr};
    int argc = 2;
    char **v = argv;
    splice_response_files(&argc, &v);
  });
}

measurement driver_run(const std::string &driver, const std::string &specs)
{
  return in_child([&] {
    if (chdir(scratch.c_str()) != 0)
      _exit(126);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(driver.c_str(), driver.c_str(), ("-specs=" + specs).c_str(), "-###", "-c", "x.cc",
          (char *)nullptr);
    _exit(127);
  });
}

void row(const char *what, measurement ours, measurement reference, double scale,
         size_t input_bytes)
{
  printf("%-44s %10.3f %10.3f %7.2f %10ld %8.1f\n", what, ours.seconds,
         reference.seconds * scale, ours.seconds / (reference.seconds * scale), ours.peak_kib,
         ours.peak_kib * 1024.0 / input_bytes);
}

std::string arguments_text(size_t count)
{
  std::string text;
  text.reserve(count * 8);
  for (size_t i = 0; i < count; i++)
    text += "-DX" + std::to_string(i % 1000) + " ";
  return text;
}

std::string spec_sections(int count)
{
  std::string text;
  for (int i = 0; i < count; i++)
    text += "*spec" + std::to_string(i) + ":\n-DSPEC" + std::to_string(i) + "\n\n";
  return text;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: %s ZAVDRV\n", argv[0]);
    return 2;
  }
  std::string driver = argv[1];
  char tmpl[] = "/tmp/zavbench-scale.XXXXXX";
  scratch = mkdtemp(tmpl);
  write_file(scratch + "/x.cc", "int x;\n");
  write_file(scratch + "/two", "b c\n");

  printf("%-44s %10s %10s %7s %10s %8s\n", "work", "ours s", "ref s", "ratio", "peak KiB",
         "B/B in");
  for (size_t count : {1000000, 5000000}) {
    std::string tail = arguments_text(count);
    std::string nested;
    for (int i = 0; i < 1998; i++)
      nested += "@" + scratch + "/two\n";
    write_file(scratch + "/flat", tail);
    write_file(scratch + "/nested", nested + tail);
    measurement flat = splice(scratch + "/flat");
    measurement ahead = splice(scratch + "/nested");
    std::string what = "1998 @-files ahead of " + std::to_string(count / 1000000) + "M arguments";
    row(what.c_str(), ahead, flat, 1, nested.size() + tail.size());
  }
  write_file(scratch + "/one.specs", spec_sections(1));
  measurement start_up = driver_run(driver, scratch + "/one.specs");
  for (int sections : {400000, 1000000}) {
    write_file(scratch + "/small.specs", spec_sections(sections / 4));
    std::string big = spec_sections(sections);
    write_file(scratch + "/big.specs", big);
    measurement small_run = driver_run(driver, scratch + "/small.specs");
    measurement big_run = driver_run(driver, scratch + "/big.specs");
    small_run.seconds -= start_up.seconds;
    big_run.seconds -= start_up.seconds;
    std::string what = std::to_string(sections) + " spec sections (ref: a quarter, x4)";
    row(what.c_str(), big_run, small_run, 4, big.size());
  }
  std::string cleanup = "rm -rf " + scratch;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
