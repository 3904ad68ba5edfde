// End-to-end test kit: runs the built zavdrv in a fresh folder with a
// private TMPDIR and an exec prefix holding the stand-in sibling programs.
#ifndef ZAVTEST_DRIVER_RUN_H
#define ZAVTEST_DRIVER_RUN_H

#include <map>
#include <string>
#include <vector>

namespace zavtest {

struct run_result {
  std::string out;
  std::string err;
  int status = -1;   // exit status, or -1 when ended by a signal
  int signal = 0;    // the ending signal, or 0
};

// One run of a stand-in sibling, as it recorded itself.
struct sibling_run {
  std::string program;
  std::vector<std::string> args;   // args[0] is the path it was run as
  std::string cwd;
  std::map<std::string, std::string> env;   // the recorded set variables
  std::vector<std::string> unset;           // the recorded unset ones
  std::vector<std::string> at_file_lines;   // lines of its @FILE arguments
};

class driver_sandbox {
public:
  driver_sandbox();
  ~driver_sandbox();
  driver_sandbox(const driver_sandbox &) = delete;
  driver_sandbox &operator=(const driver_sandbox &) = delete;

  const std::string &root() const { return root_; }     // the fresh folder
  const std::string &work() const { return work_; }     // the run's cwd
  const std::string &tmpdir() const { return tmp_; }    // TMPDIR
  // ZAV_EXEC_PREFIX, laid out as an installation's lib/zav/ (ends in '/').
  const std::string &exec_prefix() const { return exec_; }
  // Where the driver finds its sibling programs for that prefix: the
  // installation's libexec/zav/ (ends in '/').  It also holds the linker
  // plug-in file, so links do not stop for the lack of it.
  const std::string &program_dir() const { return programs_; }

  // Environment of the run: starts as PATH, LC_ALL=C, TMPDIR,
  // ZAV_EXEC_PREFIX and ZAVTEST_LOG; set() adds or replaces, unset() drops.
  void set(const std::string &name, const std::string &value);
  void unset(const std::string &name);

  // Puts the stand-in under NAME into DIR (created as needed).
  void install_sibling(const std::string &dir, const std::string &name);
  // Writes a file (relative names are under work()).
  std::string write_file(const std::string &name, const std::string &text);
  std::string read_file(const std::string &name) const;
  bool exists(const std::string &name) const;
  // Names of the entries of DIR, sorted.
  std::vector<std::string> list_dir(const std::string &dir) const;

  // A bound on the CPU seconds of each later run (0: none); a run over it
  // ends by SIGXCPU.  Scale tests bound the work this way, not the time.
  void set_cpu_limit(unsigned seconds) { cpu_limit_ = seconds; }

  run_result run(const std::vector<std::string> &args,
                 const std::string &stdin_text = "",
                 const std::string &driver = "");

  // Where the driver's stdout goes in later runs: the pipe that run()
  // reads into out (the default), /dev/full, or nowhere (closed).
  enum stdout_target { stdout_to_pipe, stdout_to_full_device, stdout_closed };
  void set_stdout(stdout_target target) { stdout_target_ = target; }

  // Sibling records since the sandbox was made, oldest first.
  std::vector<sibling_run> sibling_log() const;

  // Replaces @ROOT@, @WORK@, @TMP@, @EXEC@ and @PROGRAMS@ in TEXT.
  std::string expand(const std::string &text) const;

private:
  std::string path_of(const std::string &name) const;
  std::string root_, work_, tmp_, exec_, programs_, log_;
  std::map<std::string, std::string> env_;
  unsigned cpu_limit_ = 0;
  stdout_target stdout_target_ = stdout_to_pipe;
};

// The built programs.
const char *driver_path();
const char *sibling_path();

}  // namespace zavtest

#endif
