// Demangles every name of a corpus repeatedly and prints names per second.
// Usage: bench-demangle [corpus] [seconds]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/demangle.h"

// Loads one name per line, skipping empty lines, then times three runs over the whole list: two
// through demangle_symbol_name, whose result is freed each time, and one through the callback
// form, whose output is dropped. The clock is read once per pass, so a run covers whole passes and
// may exceed the requested seconds.
static double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void discard(const char *, size_t, void *) {}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : DEMANGLE_BENCH_CORPUS;
  double seconds = argc > 2 ? atof(argv[2]) : 2.0;
  FILE *f = fopen(path, "r");
  if (!f) {
    perror(path);
    return 1;
  }
  std::vector<std::string> names;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0]) names.push_back(line);
  }
  fclose(f);
  if (names.empty()) {
    fprintf(stderr, "%s: no names\n", path);
    return 1;
  }

  struct {
    const char *label;
    int options;
    int callback;
  } runs[] = {
      {"demangle_symbol_name, backtrace options", DEMANGLE_BACKTRACE_OPTIONS, 0},
      {"demangle_symbol_name, names only", 0, 0},
      {"demangle_with_callback, backtrace options", DEMANGLE_BACKTRACE_OPTIONS, 1},
  };
  printf("corpus: %zu names from %s\n", names.size(), path);
  printf("%-44s %12s %10s\n", "run", "names/s", "failed");
  for (const auto &run : runs) {
    long done = 0, failed = 0;
    double start = now(), elapsed = 0;
    // The body runs at least once, so even a time of 0 leaves a nonzero pass count for the
    // division below.
    do {
      for (const std::string &name : names) {
        if (run.callback) {
          failed += !demangle_with_callback(name.c_str(), run.options, discard, nullptr);
        } else {
          char *s = demangle_symbol_name(name.c_str(), run.options);
          failed += !s;
          free(s);
        }
      }
      done += (long)names.size();
      elapsed = now() - start;
    } while (elapsed < seconds);
    // Failures add up over all passes, so they are divided by the number of passes: 12 failures in
    // 2000 calls on 500 names print as 3.
    printf("%-44s %12.0f %10ld\n", run.label, (double)done / elapsed, failed / (done / (long)names.size()));
  }
  return 0;
}
