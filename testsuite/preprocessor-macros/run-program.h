// Running a program of the build (or clang) with a shell command line,
// and its output and status.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_MACROS_RUN_PROGRAM_H
#define ZAV_TESTSUITE_PREPROCESSOR_MACROS_RUN_PROGRAM_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct program_result {
  int status = -1; // the exit status, or -1 when it did not exit
  std::string out;
  std::string err;
};

inline std::string read_whole_file(const std::string &path)
{
  std::string text;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, n);
    fclose(f);
  }
  return text;
}

inline std::string shell_quoted(const std::string &text)
{
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// COMMAND runs under sh; its standard error is kept apart.
inline program_result run_shell(const std::string &command)
{
  char err_name[] = "/tmp/varn-run-XXXXXX";
  int fd = mkstemp(err_name);
  if (fd >= 0)
    close(fd);
  program_result result;
  std::string full = "(" + command + ") 2>" + err_name;
  FILE *pipe = popen(full.c_str(), "r");
  if (!pipe)
    return result;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_whole_file(err_name);
  unlink(err_name);
  return result;
}

inline bool clang_available()
{
  static int found = -1;
  if (found < 0)
    found = system("clang --version >/dev/null 2>&1") == 0;
  return found == 1;
}

#endif
