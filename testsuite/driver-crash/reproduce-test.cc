// Crash reproduction end to end: the built driver under -freport-bug with
// compiler propers that crash.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using zavtest::driver_sandbox;
using zavtest::sibling_run;

namespace {

const char crash_text[] = "x.cc:1:1: internal compiler error: Segmentation fault\n";

using sandbox = driver_sandbox;

// Keeps the log's order, so the tests can take index 0 as the crash and the later indexes as the
// reruns.
std::vector<sibling_run> runs_of(const driver_sandbox &box, const std::string &program)
{
  std::vector<sibling_run> out;
  for (const sibling_run &r : box.sibling_log())
    if (r.program == program)
      out.push_back(r);
  return out;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &part)
{
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    n++;
  return n;
}

// Replaces the stand-in jornpp by a shell script.
void install_script(driver_sandbox &box, const std::string &body)
{
  std::string path = box.program_dir() + "jornpp";
  // Removing the old entry first makes the script a new file, so nothing is written through the
  // entry if it is a link.
  unlink(path.c_str());
  box.write_file(path, "#!/bin/sh\n" + body);
  // The driver executes this path, and a freshly written text file has no execute permission.
  chmod(path.c_str(), 0755);
}

TEST(crash_reproduction, a_crashing_compiler_is_run_again)
{
  sandbox box;
  box.write_file("x.cc", "int x;\n");
  // Exit status 4 is what marks a crash here; a row of the table test below shows that status 3
  // causes no rerun.
  box.set("ZAVTEST_jornpp_EXIT", "4");
  box.set("ZAVTEST_jornpp_STDERR", crash_text);
  auto r = box.run({"-freport-bug", "-c", "x.cc"});
  // Without -pass-exit-codes the driver reports plain failure, 1, and not the compiler's 4.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(count_of(r.err, crash_text), 1u) << "reruns write their errors to files";
  EXPECT_EQ(r.err.find("not reproducible"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Preprocessed source"), std::string::npos) << r.err;

  // Run 0 is the crash, runs 1 to 3 are the reruns and run 4 is the preprocessing run.
  std::vector<sibling_run> runs = runs_of(box, "jornpp");
  ASSERT_EQ(runs.size(), 5u) << "the crash, three reruns and the preprocessing run";
  EXPECT_TRUE(runs_of(box, "as").empty());
  // The expected rerun arguments are built from those of the crash: "-o FILE" becomes "-o -", and
  // the two options that keep output stable are appended. Order matters, because whole argument
  // lists are compared.
  std::vector<std::string> rerun = runs[0].args;
  bool replaced = false;
  for (size_t i = 0; i + 1 < rerun.size(); i++)
    if (rerun[i] == "-o") {
      rerun[i + 1] = "-";
      replaced = true;
    }
  // Were there no -o to replace, the comparisons below would check an output redirection that
  // never took place.
  ASSERT_TRUE(replaced);
  rerun.push_back("-frandom-seed=0");
  rerun.push_back("-fdump-noaddr");
  for (int i = 1; i <= 3; i++)
    EXPECT_EQ(runs[i].args, rerun) << i;
  rerun.push_back("-E");
  EXPECT_EQ(runs[4].args, rerun);
  // The preprocessing run crashed too, so no reproducer stays.
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty());
}

TEST(crash_reproduction, the_driver_result_stays_that_of_the_crash)
{
  sandbox box;
  box.write_file("x.cc", "int x;\n");
  box.set("ZAVTEST_jornpp_EXIT", "4");
  // With -pass-exit-codes the status 4 of the crash comes through, and the four later runs do not
  // change it.
  auto r = box.run({"-freport-bug", "-pass-exit-codes", "-c", "x.cc"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(runs_of(box, "jornpp").size(), 5u);
}

TEST(crash_reproduction, only_a_compiler_crash_under_report_bug_is_rerun)
{
  // Each row breaks one condition for a rerun: no -freport-bug, a status other than 4,
  // preprocessing only, -ftime-report, and a failure in the assembler instead of the compiler. One
  // jornpp run is expected in all of them.
  struct case_row {
    std::vector<std::string> args;
    const char *variable, *status;
    size_t compiler_runs;
  } cases[] = {
    {{"-c", "x.cc"}, "ZAVTEST_jornpp_EXIT", "4", 1},
    {{"-freport-bug", "-c", "x.cc"}, "ZAVTEST_jornpp_EXIT", "3", 1},
    {{"-freport-bug", "-E", "x.cc"}, "ZAVTEST_jornpp_EXIT", "4", 1},
    {{"-freport-bug", "-ftime-report", "-c", "x.cc"}, "ZAVTEST_jornpp_EXIT", "4", 1},
    {{"-freport-bug", "-c", "x.cc"}, "ZAVTEST_as_EXIT", "4", 1},
  };
  for (const case_row &c : cases) {
    // A new sandbox for each row keeps the variables and logged runs of one row out of the next.
    sandbox box;
    box.write_file("x.cc", "int x;\n");
    box.set(c.variable, c.status);
    auto r = box.run(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(runs_of(box, "jornpp").size(), c.compiler_runs) << c.args[0] << " " << c.variable;
    EXPECT_EQ(r.err.find("not reproducible"), std::string::npos) << r.err;
  }
  // Standard input cannot be read again.
  sandbox box;
  box.set("ZAVTEST_jornpp_EXIT", "4");
  auto r = box.run({"-freport-bug", "-x", "c++", "-c", "-"}, "int x;\n");
  EXPECT_EQ(runs_of(box, "jornpp").size(), 1u);
}

TEST(crash_reproduction, a_reproducible_crash_leaves_a_reproducer)
{
  sandbox box;
  box.write_file("x.cc", "int x;\n");
  // The script appends its arguments here on every run, so the line count is the number of the
  // current run.
  box.set("CRASH_LOG", box.root() + "/compiler-runs");
  // Backtrace addresses change from run to run; the reproducer does not
  // mind them.
  install_script(box, "echo \"$*\" >> \"$CRASH_LOG\"\n"
                      "n=$(wc -l < \"$CRASH_LOG\")\n"
                      "case \" $* \" in *\" -E \"*) printf '# 1 \"x.cc\"\\nint x;\\n'; exit 0;; esac\n"
                      "echo 'x.cc:1:1: internal compiler error: Segmentation fault' >&2\n"
                      "echo \"0x40${n}0 crash_site\" >&2\n"
                      "exit 4\n");
  // Runs 1 to 4 crash with the addresses 0x4010, 0x4020, 0x4030 and 0x4040, so their logs differ
  // in nothing but the address. Run 5 has -E, prints the preprocessed source and exits with 0.
  auto r = box.run({"-freport-bug", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> left = box.list_dir(box.tmpdir());
  // The reproducer is the one file that may remain; the logs of the reruns must be gone.
  ASSERT_EQ(left.size(), 1u) << r.err;
  std::string reproducer = box.tmpdir() + "/" + left[0];
  EXPECT_EQ(reproducer.substr(reproducer.size() - 4), ".out");
  EXPECT_NE(r.err.find("Preprocessed source stored into " + reproducer
                       + " file, please attach this to your bugreport.\n"),
            std::string::npos)
    << r.err;

  std::string text = box.read_file(reproducer);
  EXPECT_EQ(text.rfind("// Target: x86_64-zq-linux-kiv\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n// Thread model: posix\n"), std::string::npos) << text;
  // The crash of the last rerun as comments, then the command as one
  // comment line, then the preprocessed source.
  std::string runs = box.read_file(box.root() + "/compiler-runs");
  // The first logged line holds the arguments of the crashing run, from which the command in the
  // reproducer is derived.
  std::string first = runs.substr(0, runs.find('\n'));
  size_t output = first.find(" -o ");
  ASSERT_NE(output, std::string::npos) << first;
  // " -o " is four characters long, so the search starts at the output name and stops at the blank
  // after it. For example, "x.cc -o /tmp/c.s -O" turns into "x.cc -o - -O" plus the two rerun
  // options. If -o FILE comes last, nothing follows to be copied.
  size_t after = first.find(' ', output + 4);
  std::string command = first.substr(0, output) + " -o -"
                        + (after == std::string::npos ? "" : first.substr(after))
                        + " -frandom-seed=0 -fdump-noaddr";
  // 0x4040 belongs to run 4, which shows that the log copied into the reproducer is that of the
  // third rerun.
  std::string tail = "// \n// x.cc:1:1: internal compiler error: Segmentation fault\n"
                     "// 0x4040 crash_site\n\n// "
                     + box.exec_prefix() + "../../libexec/zav/jornpp " + command
                     + "\n\n# 1 \"x.cc\"\nint x;\n";
  // Checked first because the unsigned subtraction below would wrap if the text were shorter than
  // the tail.
  ASSERT_GE(text.size(), tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST(crash_reproduction, a_rerun_that_succeeds_makes_it_not_reproducible)
{
  sandbox box;
  box.write_file("x.cc", "int x;\n");
  box.set("CRASH_LOG", box.root() + "/compiler-runs");
  // The crash, the first rerun crashes, the second one succeeds.
  install_script(box, "echo \"$*\" >> \"$CRASH_LOG\"\n"
                      "[ \"$(wc -l < \"$CRASH_LOG\")\" -eq 3 ] && exit 0\n"
                      "echo 'internal compiler error' >&2\n"
                      "exit 4\n");
  // The script exits with 0 on its third run, which is the second rerun. One success among the
  // reruns is enough for the verdict, yet the driver still fails with the status of the first
  // crash.
  auto r = box.run({"-freport-bug", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The bug is not reproducible, so it is likely a hardware or OS "
                       "problem.\n"),
            std::string::npos)
    << r.err;
  EXPECT_EQ(r.err.find("Preprocessed source"), std::string::npos) << r.err;
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty());
}

}  // namespace
