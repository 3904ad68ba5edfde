// Stand-in for the driver's sibling programs (jornpp, jorn, as, tresk, ld,
// dravrun, objcopy).  It records how it was run and behaves as the test
// tells it through the environment, where NAME is its own base name with
// every character that is not alphanumeric turned into '_':
//   ZAVTEST_LOG            file to append the record to
//   ZAVTEST_RECORD_ENV     colon-separated variable names to record
//   ZAVTEST_<NAME>_STDOUT  text written to stdout
//   ZAVTEST_<NAME>_STDERR  text written to stderr
//   ZAVTEST_<NAME>_CAT     when set, copy stdin to stdout
//   ZAVTEST_<NAME>_EXIT    exit status
//   ZAVTEST_<NAME>_SIGNAL  signal number to kill itself with
//   ZAVTEST_<NAME>_SIGNAL_PARENT  signal number to send its parent first
//   ZAVTEST_<NAME>_DUMP_VARIES  when set, each -fdump-final-insns= file
//                          written differs from the last
// An argument "@FILE" naming a readable file is recorded with the file's
// lines, since the driver deletes its response files at exit.  An
// argument -fdump-final-insns=FILE makes it write FILE, as a compiler
// proper's final dump.
// The variables without _<NAME>_ (ZAVTEST_EXIT and so on) apply to every
// program that has no variable of its own.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char **environ;

static std::string program_name;

static const char *setting(const char *what)
{
  std::string own = "ZAVTEST_" + program_name + "_" + what;
  if (const char *v = getenv(own.c_str()))
    return v;
  std::string all = std::string("ZAVTEST_") + what;
  return getenv(all.c_str());
}

static void record(int argc, char **argv)
{
  const char *log = getenv("ZAVTEST_LOG");
  if (!log)
    return;
  FILE *f = fopen(log, "a");
  if (!f)
    return;
  fprintf(f, "program %s\n", program_name.c_str());
  for (int i = 0; i < argc; i++) {
    fprintf(f, "arg %s\n", argv[i]);
    if (argv[i][0] == '@' && i > 0) {
      if (FILE *at = fopen(argv[i] + 1, "r")) {
        char line[4096];
        while (fgets(line, sizeof line, at)) {
          line[strcspn(line, "\n")] = '\0';
          fprintf(f, "atfile %s\n", line);
        }
        fclose(at);
      }
    }
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd))
    fprintf(f, "cwd %s\n", cwd);
  if (const char *names = getenv("ZAVTEST_RECORD_ENV")) {
    std::string list = names;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos)
        end = list.size();
      std::string name = list.substr(start, end - start);
      if (!name.empty()) {
        const char *value = getenv(name.c_str());
        if (value)
          fprintf(f, "env %s=%s\n", name.c_str(), value);
        else
          fprintf(f, "unset %s\n", name.c_str());
      }
      start = end + 1;
    }
  }
  fprintf(f, "end\n");
  fclose(f);
}

static void create_outputs(int argc, char **argv)
{
  static const char dump_option[] = "-fdump-final-insns=";
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], dump_option, sizeof dump_option - 1) == 0) {
      if (FILE *f = fopen(argv[i] + sizeof dump_option - 1, "w")) {
        fprintf(f, "final insns\n");
        if (setting("DUMP_VARIES"))
          fprintf(f, "%d\n", (int)getpid());
        fclose(f);
      }
    }
    const char *out = nullptr;
    if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      out = argv[i + 1];
    else if (strncmp(argv[i], "-o", 2) == 0 && argv[i][2])
      out = argv[i] + 2;
    if (out && strcmp(out, "-") != 0) {
      FILE *f = fopen(out, "w");
      if (f) {
        fprintf(f, "output of %s\n", program_name.c_str());
        fclose(f);
      }
    }
  }
}

int main(int argc, char **argv)
{
  const char *base = strrchr(argv[0], '/');
  program_name = base ? base + 1 : argv[0];
  for (char &c : program_name)
    if (!isalnum(static_cast<unsigned char>(c)))
      c = '_';

  record(argc, argv);
  create_outputs(argc, argv);
  if (const char *text = setting("STDOUT"))
    fputs(text, stdout);
  if (const char *text = setting("STDERR"))
    fputs(text, stderr);
  if (setting("CAT")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
      fwrite(buf, 1, n, stdout);
  }
  fflush(stdout);
  fflush(stderr);
  if (const char *sig = setting("SIGNAL_PARENT")) {
    kill(getppid(), atoi(sig));
    // Give the parent's handler time to clean up and end.
    sleep(1);
  }
  if (const char *sig = setting("SIGNAL")) {
    int s = atoi(sig);
    signal(s, SIG_DFL);
    raise(s);
  }
  if (const char *status = setting("EXIT"))
    return atoi(status);
  return 0;
}
