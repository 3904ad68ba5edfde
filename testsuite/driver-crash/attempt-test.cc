// The reruns of a crashed compiler proper, driven directly: which command
// lines are rerun, how, and what one attempt reports.
#include "diagnostic.h"
#include "zav-crash.h"
#include "zav-spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A fresh folder that is also TMPDIR, chosen before the first temporary
// file of the process.
const std::string &scratch()
{
  // The first call does the set-up and later calls return the same folder, so every helper has to
  // get its paths through here. mkdtemp fills in the X characters in place, which is why the
  // template is a writable array.
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/zavcrash.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("TMPDIR", dir.c_str(), 1);
    init_diagnostic_engine(global_diagnostic_engine, 0);
  }
  return dir;
}

std::string read_text(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string write_script(const std::string &name, const std::string &body)
{
  std::string path = scratch() + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script is made executable and run.
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> temp_files()
{
  std::vector<std::string> names;
  if (DIR *d = opendir(scratch().c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The length test keeps the subtraction from wrapping on short names. Scripts, the run log
      // and the .o and .e files of the attempt tests do not match, so clean-up leaves them alone.
      if (n.size() > 4 && (n.substr(n.size() - 4) == ".out" || n.substr(n.size() - 4) == ".err"))
        names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

void remove_temp_files()
{
  // The list is complete before the first unlink, so the folder is not being read while its
  // entries disappear.
  for (const std::string &n : temp_files())
    unlink((scratch() + "/" + n).c_str());
}

// A compiler proper that records its arguments, one run per block, and
// crashes unless it only preprocesses.
class reproduction : public ::testing::Test {
protected:
  void SetUp() override
  {
    log_ = scratch() + "/runs";
    unlink(log_.c_str());
    // The script finds its log through the environment, which leaves the argument list exactly as
    // the reproduction code built it.
    setenv("ZAVCRASH_LOG", log_.c_str(), 1);
    // Logging comes first so that the -E run is recorded too. Status 4 is the one an attempt
    // reports as a crash.
    compiler_ = write_script("jornfake", "{ echo run; for a in \"$@\"; do echo \"$a\"; done; } "
                                         ">> \"$ZAVCRASH_LOG\"\n"
                                         "for a in \"$@\"; do\n"
                                         "  [ \"$a\" = -E ] && { echo 'int x;'; exit 0; }\n"
                                         "done\n"
                                         "echo 'internal compiler error' >&2\n"
                                         "exit 4\n");
    // This is global state that a test may change, so it is reset each time to a named input that
    // can be reproduced.
    current_input = current_input_record();
    current_input.name = "x.cc";
    remove_temp_files();
  }
  void TearDown() override { remove_temp_files(); }

  // The argument lists of the recorded runs.
  std::vector<std::vector<std::string>> runs()
  {
    // The script writes "run" before any argument, so out.back() always has a block to add to. A
    // missing log gives an empty list, and an argument spelled "run" would be misread as a new
    // block.
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_text(log_));
    for (std::string line; std::getline(in, line);) {
      if (line == "run")
        out.emplace_back();
      else
        out.back().push_back(line);
    }
    return out;
  }

  // The arguments are taken by value because argv points into these strings. They must not be
  // resized or reassigned until the call returns. The list starts with the program and ends with a
  // null pointer, as for main.
  std::string reproduce(std::vector<std::string> args)
  {
    std::vector<char *> argv = {const_cast<char *>(compiler_.c_str())};
    for (std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    try_reproduce_crash(argv.data());
    return testing::internal::GetCapturedStderr();
  }

  std::string log_, compiler_;
};

using strings = std::vector<std::string>;

TEST_F(reproduction, reruns_write_to_standard_output_with_fixed_seeds)
{
  // The two rows cover both spellings of the output option. "-o x.s" becomes "-o -" and "-ox.s"
  // becomes "-o-", each in its old position, while the two extra options go at the end.
  struct rerun_case {
    strings args;
    strings rerun;
  } cases[] = {
    {{"-quiet", "x.cc", "-o", "x.s"},
     {"-quiet", "x.cc", "-o", "-", "-frandom-seed=0", "-fdump-noaddr"}},
    {{"x.cc", "-ox.s", "-quiet", "-O2"},
     {"x.cc", "-o-", "-quiet", "-O2", "-frandom-seed=0", "-fdump-noaddr"}},
  };
  for (const rerun_case &c : cases) {
    // The script appends to its log, so without this the second case would see eight runs instead
    // of four.
    unlink(log_.c_str());
    std::string err = reproduce(c.args);
    std::vector<strings> r = runs();
    ASSERT_EQ(r.size(), 4u) << err;
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(r[i], c.rerun) << i;
    // The fourth run is the same command with -E added last, and its output supplies the source
    // for the reproducer.
    strings preprocess = c.rerun;
    preprocess.push_back("-E");
    EXPECT_EQ(r[3], preprocess);
    std::vector<std::string> left = temp_files();
    ASSERT_EQ(left.size(), 1u) << "only the reproducer stays";
    std::string kept = scratch() + "/" + left[0];
    EXPECT_EQ(err, "Preprocessed source stored into " + kept
                     + " file, please attach this to your bugreport.\n");
    remove_temp_files();
  }
}

TEST_F(reproduction, commands_that_cannot_be_reproduced_are_left_alone)
{
  // Each row breaks one condition: already preprocessing, a time report, two outputs, no output,
  // no -quiet, and an -o without its value.
  const strings cases[] = {
    {"-quiet", "x.cc", "-E", "-o", "x.i"},
    {"-quiet", "x.cc", "-ftime-report", "-o", "x.s"},
    {"-quiet", "x.cc", "-o", "x.s", "-oy.s"},
    {"-quiet", "x.cc"},
    {"x.cc", "-o", "x.s"},
    {"-quiet", "x.cc", "-o"},
  };
  for (const strings &args : cases) {
    EXPECT_EQ(reproduce(args), "");
    EXPECT_TRUE(runs().empty()) << args.size();
    EXPECT_TRUE(temp_files().empty());
  }
  // The command line here is one that is otherwise accepted, so the input name alone must stop the
  // rerun.
  for (const char *input : {"-", static_cast<const char *>(nullptr)}) {
    current_input.name = input;
    EXPECT_EQ(reproduce({"-quiet", "x.cc", "-o", "x.s"}), "");
    EXPECT_TRUE(runs().empty());
  }
}

TEST_F(reproduction, reproducer_holds_log_command_and_source)
{
  std::string err = reproduce({"-quiet", "x.cc", "-o", "x.s"});
  std::vector<std::string> left = temp_files();
  ASSERT_EQ(left.size(), 1u) << err;
  std::string text = read_text(scratch() + "/" + left[0]);
  EXPECT_EQ(text.rfind("// Target: x86_64-zq-linux-kiv\n// Configured with: ", 0), 0u) << text;
  // Log lines get a "// " prefix, even the blank one, while the preprocessed source follows bare
  // so that the file still compiles. The command shown is the crashing one, without -E.
  std::string tail = "// \n// internal compiler error\n\n// " + compiler_
                     + " -quiet x.cc -o - -frandom-seed=0 -fdump-noaddr\n\nint x;\n";
  // A shorter text would make the subtraction below wrap and substr throw, so the test stops here
  // first.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST_F(reproduction, a_rerun_that_does_not_crash_ends_it)
{
  // n counts the runs logged before this one. The first run sees 0 and crashes, the second sees 1
  // and succeeds, so two log lines prove that no third run was started.
  compiler_ = write_script("jornonce", "n=$(wc -l < \"$ZAVCRASH_LOG\" 2>/dev/null || echo 0)\n"
                                       "echo \"$@\" >> \"$ZAVCRASH_LOG\"\n"
                                       "[ \"$n\" -eq 1 ] && exit 0\n"
                                       "exit 4\n");
  std::string err = reproduce({"-quiet", "x.cc", "-o", "x.s"});
  EXPECT_EQ(err, "The bug is not reproducible, so it is likely a hardware or OS problem.\n");
  std::string log = read_text(log_);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(reproduction, crash_logs_that_differ_end_it)
{
  // The count includes the current run, so the text reads "run 1", then "run 2". FD selects the
  // stream that carries it, which shows that both output and errors are compared.
  compiler_ = write_script("jornvary", "echo \"$@\" >> \"$ZAVCRASH_LOG\"\n"
                                       "echo \"0x$(wc -l < \"$ZAVCRASH_LOG\") frame\" >&2\n"
                                       "echo \"run $(wc -l < \"$ZAVCRASH_LOG\")\" >&$FD\n"
                                       "exit 4\n");
  // Addresses that start a line may differ; other text may not.
  for (const char *fd : {"1", "2"}) {
    unlink(log_.c_str());
    setenv("FD", fd, 1);
    EXPECT_EQ(reproduce({"-quiet", "x.cc", "-o", "x.s"}),
              "The bug is not reproducible, so it is likely a hardware or OS problem.\n")
      << fd;
    EXPECT_TRUE(temp_files().empty());
  }
  // Only the leading address changes here, from "0x1f" to "0x2f" to "0x3f", so the three crashes
  // count as equal and the -E run is reached. The spaces around $* let the pattern match -E as a
  // whole word in any position.
  compiler_ = write_script("jornaddr", "echo \"$@\" >> \"$ZAVCRASH_LOG\"\n"
                                       "case \" $* \" in *\" -E \"*) exit 1;; esac\n"
                                       "echo \"0x$(wc -l < \"$ZAVCRASH_LOG\")f frame\" >&2\n"
                                       "exit 4\n");
  unlink(log_.c_str());
  EXPECT_EQ(reproduce({"-quiet", "x.cc", "-o", "x.s"}), "");
  std::string log = read_text(log_);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4)
    << "three crashes alike and the preprocessing run";
  EXPECT_TRUE(temp_files().empty()) << "a failed preprocessing run keeps nothing";
}

TEST(reproduction_attempt, statuses_and_files)
{
  std::string script = write_script("attempt", "echo out; echo err >&2\n"
                                               "[ \"$1\" = kill ] && kill -9 $$\n"
                                               "exit \"$1\"\n");
  std::string out = scratch() + "/attempt.o", err = scratch() + "/attempt.e";
  auto attempt = [&](const char *arg, bool configuration, bool append) {
    char *argv[] = {const_cast<char *>(script.c_str()), const_cast<char *>(arg), nullptr};
    return run_reproduction_attempt(argv, out.c_str(), err.c_str(), configuration, append);
  };
  // Exit 0 gives 1, exit 4 gives 2, and anything else gives 0, including death by a signal, where
  // there is no exit status at all.
  struct status_case {
    const char *exit;
    int result;
  } cases[] = {{"0", 1}, {"4", 2}, {"1", 0}, {"3", 0}, {"kill", 0}};
  for (const status_case &c : cases) {
    EXPECT_EQ(attempt(c.exit, false, false), c.result) << c.exit;
    // Without append both files are truncated, so each of the five runs leaves just one copy.
    EXPECT_EQ(read_text(out), "out\n");
    EXPECT_EQ(read_text(err), "err\n");
  }
  // This builds on the files left by the last loop case, so the second copy shows that the old
  // text was kept.
  EXPECT_EQ(attempt("0", false, true), 1);
  EXPECT_EQ(read_text(out), "out\nout\n");
  EXPECT_EQ(read_text(err), "err\nerr\n");
  // Starting without an error file lets the configuration text be checked at position 0, although
  // append is set.
  unlink(err.c_str());
  EXPECT_EQ(attempt("4", true, true), 2);
  std::string e = read_text(err);
  EXPECT_EQ(e.rfind("Target: x86_64-zq-linux-kiv\n", 0), 0u) << e;
  EXPECT_NE(e.find("\nThread model: posix\n"), std::string::npos) << e;
  EXPECT_EQ(e.substr(e.size() - 6), "\n\nerr\n") << "a blank line, then the program's errors";
  unlink(out.c_str());
  unlink(err.c_str());
}

TEST(reproduction_attempt, a_program_that_cannot_start_is_fatal)
{
  std::string out = scratch() + "/never.o", err = scratch() + "/never.e";
  char program[] = "/nonexistent/zav/jornpp";
  char *argv[] = {program, nullptr};
  // The call runs in a child process, since it is expected to exit with status 1 instead of
  // returning. The pattern is matched against that child's standard error.
  EXPECT_EXIT(run_reproduction_attempt(argv, out.c_str(), err.c_str(), false, false),
              ::testing::ExitedWithCode(1), "cannot execute .*/nonexistent/zav/jornpp");
}

}  // namespace
