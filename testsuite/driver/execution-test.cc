// Running the children end to end: the -### echo, the compile and
// assemble steps, child outcomes, signals, response files, the jobserver
// and a real assemble and link.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using zavtest::driver_sandbox;
using zavtest::sibling_run;

// The driver names its programs by the libexec prefix it derives from
// ZAV_EXEC_PREFIX, which reaches the sandbox's program folder through "..".
static std::string seen_program_dir(const driver_sandbox &box)
{
  // The dots stay in the result because the tests compare it as text with what the driver prints.
  // The prefix has to end in a slash for ".." to be a path step of its own.
  return box.exec_prefix() + "../../libexec/zav/";
}

static std::vector<std::string> programs(const std::vector<sibling_run> &log)
{
  // The names keep the order of the log and a program that ran twice appears twice, so comparing
  // the list checks order and count together.
  std::vector<std::string> names;
  for (const sibling_run &r : log)
    names.push_back(r.program);
  return names;
}

static bool has_arg(const sibling_run &r, const std::string &arg)
{
  // Whole words are compared, so "x.o" is not found inside "-ox.o".
  for (const std::string &a : r.args)
    if (a == arg)
      return true;
  return false;
}

TEST(execution, dry_run_prints_compile_and_assemble)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-###", "-c", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(box.sibling_log().empty());
  std::smatch m;
  // The leading space is part of the echo: each command line is printed with a space before its
  // program.
  std::string jornpp = " " + seen_program_dir(box) + "jornpp -quiet";
  EXPECT_NE(r.err.find(jornpp), std::string::npos) << r.err;
  // The group captures the temporary's full name: the temporary folder, "cc", six letters or
  // digits, and ".s".
  std::regex as_line(" " + seen_program_dir(box) + "as --64 -o x\\.o (" + box.tmpdir() +
                     "/cc[A-Za-z0-9]{6}\\.s)\n");
  // m holds iterators into r.err, so r must not be assigned again before m[1] is read. The
  // assertion also guards that read, since a failed search leaves no group.
  ASSERT_TRUE(std::regex_search(r.err, m, as_line)) << r.err;
  // The newline ties the match to the end of a command, where the compiler names its output.
  EXPECT_NE(r.err.find("-o " + m[1].str() + "\n"), std::string::npos)
    << "the compiler's output is the assembler's input";
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty()) << "no temporary left behind";
}

TEST(execution, dry_run_quotes_for_a_shell)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // The driver splits -D from its value, so the echo quotes the value alone. A space calls for
  // double quotes, and inside them $ needs a backslash or a shell would expand it: B=x$y prints as
  // "B=x\$y".
  auto r = box.run({"-###", "-c", "x.cc", "-DA=a b", "-DB=x$y"});
  EXPECT_NE(r.err.find(" -D \"A=a b\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" -D \"B=x\\$y\""), std::string::npos) << r.err;
}

TEST(execution, link_needs_the_plugin)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // The link wants the plugin by default, so removing the file is enough to make even a dry run
  // fail.
  unlink((box.program_dir() + "libquorplug.so").c_str());
  auto r = box.run({"-###", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zavdrv: fatal error: '-fuse-linker-plugin', but libquorplug.so not found\n"),
            std::string::npos)
    << r.err;
  // With the plugin turned off, its absence no longer matters and the link command is printed.
  r = box.run({"-###", "-fno-use-linker-plugin", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" " + seen_program_dir(box) + "tresk "), std::string::npos) << r.err;
}

TEST(execution, compile_then_assemble_through_a_temporary)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-c", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  // The order matters as well as the names, and log[0] and log[1] below rely on there being two
  // entries.
  ASSERT_EQ(programs(log), (std::vector<std::string>{"jornpp", "as"}));
  // The assembler's input is its last argument. Finding the same name among the compiler's
  // arguments proves that the two steps share one file.
  std::string temp = log[1].args.back();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(temp.rfind(box.tmpdir() + "/cc", 0), 0u) << temp;
  EXPECT_TRUE(has_arg(log[0], temp));
  EXPECT_TRUE(has_arg(log[1], "x.o"));
  EXPECT_TRUE(box.exists("x.o"));
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty());
}

TEST(execution, pipe_joins_compiler_and_assembler)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-###", "-pipe", "-c", "x.cc"});
  // The compiler writes to "-", its standard output, and the bar at the end of the line marks the
  // join. The assembler's line ends after x.o because it has no input file to name.
  EXPECT_NE(r.err.find(" -o - |\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("as --64 -o x.o\n"), std::string::npos) << r.err;
  // The compiler prints this text and the assembler copies its input to its output, so the text
  // reaches r.out only if the pipe joins them.
  box.set("ZAVTEST_jornpp_STDOUT", "assembly\n");
  box.set("ZAVTEST_as_CAT", "1");
  r = box.run({"-pipe", "-c", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "assembly\n") << "the assembler read the compiler's output";
}

TEST(execution, save_temps_keeps_intermediates)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-save-temps", "-c", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  // Keeping x.ii makes preprocessing a step of its own, so jornpp runs twice: once to write x.ii
  // and once to turn it into x.s.
  ASSERT_EQ(programs(log), (std::vector<std::string>{"jornpp", "jornpp", "as"}));
  EXPECT_TRUE(has_arg(log[0], "x.ii"));
  EXPECT_TRUE(has_arg(log[2], "x.s"));
  EXPECT_TRUE(box.exists("x.ii"));
  EXPECT_TRUE(box.exists("x.s"));
}

// One way for a child to end and what the driver makes of it. The env pairs are set in the sandbox
// before the run, and extra_args follow "-c x.cc".
struct outcome_case {
  const char *name;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> extra_args;
  int status;
  const char *message;   // expected in stderr, or "" for an empty stderr
};

TEST(execution, child_outcomes)
{
  // A child's exit code becomes 1 unless -pass-exit-codes lets it through, so 3 gives 1 in one row
  // and 3 in the next. Signals go by kind: 9 and 15 are fatal errors with status 1, 11 is reported
  // as an internal compiler error with status 4, and 13, a broken pipe, gives 2 without a message.
  const outcome_case cases[] = {
    {"exit_1", {{"ZAVTEST_jornpp_EXIT", "1"}}, {}, 1, ""},
    {"exit_3_plain", {{"ZAVTEST_as_EXIT", "3"}}, {}, 1, ""},
    {"exit_3_passed", {{"ZAVTEST_as_EXIT", "3"}}, {"-pass-exit-codes"}, 3, ""},
    {"sigkill", {{"ZAVTEST_jornpp_SIGNAL", "9"}}, {}, 1,
     "zavdrv: fatal error: Killed signal terminated program jornpp\ncompilation terminated.\n"},
    {"sigterm", {{"ZAVTEST_as_SIGNAL", "15"}}, {}, 1,
     "zavdrv: fatal error: Terminated signal terminated program as\n"},
    {"sigsegv", {{"ZAVTEST_jornpp_SIGNAL", "11"}}, {}, 4,
     "zavdrv: internal compiler error: Segmentation fault signal terminated program jornpp\n"},
    {"sigpipe", {{"ZAVTEST_jornpp_SIGNAL", "13"}}, {}, 2, ""},
  };
  for (const outcome_case &c : cases) {
    // A new sandbox for each row keeps one row's variables from reaching the next.
    driver_sandbox box;
    box.write_file("x.cc", "int x;\n");
    for (auto &kv : c.env)
      box.set(kv.first, kv.second);
    std::vector<std::string> args = {"-c", "x.cc"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    auto r = box.run(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    // Searching for an empty string would succeed on any text, so rows without a message require
    // stderr itself to be empty.
    if (*c.message)
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    else
      EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(execution, missing_program_cannot_execute)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  unlink((box.program_dir() + "jornpp").c_str());
  // PATH is searched once the program folder has no jornpp. Pointing it at the sandbox root, which
  // holds none either, makes execvp fail with "No such file or directory".
  box.set("PATH", box.root());
  auto r = box.run({"-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zavdrv: fatal error: cannot execute 'jornpp': execvp: No such file or directory"),
            std::string::npos)
    << r.err;
}

TEST(execution, interrupt_removes_temporaries_and_ends_by_the_signal)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // The compiler sends SIGINT to its parent, the driver, so the signal arrives while a child is
  // running and a temporary may exist.
  box.set("ZAVTEST_jornpp_SIGNAL_PARENT", std::to_string(SIGINT));
  auto r = box.run({"-c", "x.cc"});
  // The driver has to die by the signal and not exit with a code, so that whoever waits for it can
  // see the interrupt.
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty());
}

// A fatal signal to the driver reaches the child that runs: the child
// ends before the driver does, so it cannot write its output after the
// driver removed the temporaries, and the driver still ends by that
// signal.
TEST(execution, fatal_signal_is_passed_on_to_the_running_child)
{
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // A new sandbox for each signal, so that neither the pid file nor the late mark of an earlier
    // round can be mistaken for this one's.
    driver_sandbox box;
    box.write_file("x.cc", "int x;\n");
    std::string pid_file = box.root() + "/child.pid";
    std::string late_file = box.root() + "/late";
    // The compiler proper signals the driver, then would go on to write
    // its output and a mark a moment later.
    std::string script = box.program_dir() + "jornpp";
    unlink(script.c_str());
    // The loop picks out the word after -o, which is the temporary the driver expects. The sleep
    // has its streams on /dev/null so that, should it outlive the shell, it does not hold the
    // driver's output open.
    box.write_file(script, "#!/bin/sh\n"
                           "echo $$ > " + pid_file + "\n"
                           "out=; prev=\n"
                           "for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                           "kill -" + std::to_string(sig) + " $PPID\n"
                           "sleep 1 </dev/null >/dev/null 2>&1\n"
                           "echo late > \"$out\"\n"
                           "echo late > " + late_file + "\n");
    chmod(script.c_str(), 0755);
    auto r = box.run({"-c", "x.cc"});
    EXPECT_EQ(r.signal, sig) << r.err;
    // stoi stops at the newline that echo wrote after the number.
    pid_t child = std::stoi(box.read_file(pid_file));
    // Signal 0 delivers nothing and just asks whether the process exists. A child that has ended
    // but was not waited for still exists, so a failure here means that the driver collected it.
    EXPECT_NE(kill(child, 0), 0) << "the child was waited for before the driver ended";
    // The script sleeps for 1 second; 1.5 seconds is long enough for a surviving child to have
    // left its mark.
    usleep(1500 * 1000);
    EXPECT_FALSE(box.exists(late_file)) << "the child went on after the driver ended";
    EXPECT_TRUE(box.list_dir(box.tmpdir()).empty()) << "no temporary left behind";
  }
}

TEST(execution, response_files_reach_the_linker)
{
  driver_sandbox box;
  box.write_file("a.o", "");
  box.write_file("b.o", "");
  box.write_file("objs.rsp", "a.o b.o\n");
  // The driver takes the names out of the user's response file and writes files of its own for the
  // linker, so the linker does not simply get @objs.rsp.
  auto r = box.run({"@objs.rsp", "-Lsome/dir"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  ASSERT_EQ(programs(log), (std::vector<std::string>{"tresk"}));
  int at_args = 0;
  for (const std::string &a : log[0].args)
    if (a[0] == '@')
      at_args++;
  EXPECT_EQ(at_args, 2) << "the -L group and the inputs";
  // at_file_lines holds what the linker found inside its response files, which shows that the
  // words arrived and not just the @ names.
  EXPECT_NE(std::find(log[0].at_file_lines.begin(), log[0].at_file_lines.end(), "a.o"),
            log[0].at_file_lines.end());
  EXPECT_NE(std::find(log[0].at_file_lines.begin(), log[0].at_file_lines.end(), "-Lsome/dir"),
            log[0].at_file_lines.end());
}

TEST(execution, link_environment)
{
  driver_sandbox box;
  box.write_file("a.o", "");
  // A colon separates the names of the variables that the child is to record.
  box.set("ZAVTEST_RECORD_ENV", "COMPILER_PATH:LIBRARY_PATH:MAKEFLAGS:TRESK_ZAV");
  // Descriptors 300 and 301 are not open in the driver, so the jobserver word is taken out and the
  // text around it stays: " -j4 --jobserver-auth=300,301" becomes " -j4 " with both spaces.
  box.set("MAKEFLAGS", " -j4 --jobserver-auth=300,301");
  auto r = box.run({"a.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].env["MAKEFLAGS"], " -j4 ");
  EXPECT_NE(log[0].env["COMPILER_PATH"].find(seen_program_dir(box)), std::string::npos)
    << log[0].env["COMPILER_PATH"];
  EXPECT_EQ(log[0].env["TRESK_ZAV"], zavtest::driver_path());

  driver_sandbox fifo_box;
  fifo_box.write_file("a.o", "");
  fifo_box.set("ZAVTEST_RECORD_ENV", "MAKEFLAGS");
  // The fifo form names a path and no descriptors, so the value goes through unchanged, although
  // the path need not exist, and so do the words after "--".
  fifo_box.set("MAKEFLAGS", "-j --jobserver-auth=fifo:/tmp/no-such-fifo -- X=1");
  r = fifo_box.run({"a.o"});
  log = fifo_box.sibling_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].env["MAKEFLAGS"], "-j --jobserver-auth=fifo:/tmp/no-such-fifo -- X=1");
}

TEST(execution, unused_linker_input_warns)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // With -c there is no link, so lib.a draws a warning. It does not exist either, and that second
  // report is the error that makes the status 1.
  auto r = box.run({"-c", "x.cc", "lib.a"});
  EXPECT_NE(r.err.find("warning: lib.a: linker input file unused because linking not done"),
            std::string::npos)
    << r.err;
  EXPECT_NE(r.err.find("error: lib.a: linker input file not found: No such file or directory"),
            std::string::npos)
    << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(execution, o_with_several_compiled_inputs_is_fatal)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  box.write_file("b.c", "int b;\n");
  // "-x c" covers just b.c, so the two inputs are of different languages. Each would give an
  // object, and one -o name cannot serve both.
  auto r = box.run({"-c", "a.cc", "-x", "c", "b.c", "-o", "out.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot specify '-o' with '-c', '-S' or '-E' with multiple files"),
            std::string::npos)
    << r.err;
}

TEST(execution, uninstalled_language)
{
  driver_sandbox box;
  // The suffix is known although its compiler is absent, so the message can name the language
  // instead of treating the file as a linker input.
  box.write_file("x.f90", "end\n");
  auto r = box.run({"-c", "x.f90"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zavdrv: error: x.f90: Fortran compiler not installed on this system"),
            std::string::npos)
    << r.err;
  EXPECT_TRUE(box.sibling_log().empty());
}

// The system assembler and linker, found on PATH, build a program that
// only makes the exit system call.
TEST(execution, real_assemble_and_link)
{
  if (access("/usr/bin/as", X_OK) != 0 || access("/usr/bin/ld", X_OK) != 0)
    GTEST_SKIP() << "no system assembler and linker";
  driver_sandbox box;
  // With the sandbox's own programs gone, the search has to go on to PATH, where the system's
  // tools are.
  for (const char *name : {"as", "tresk", "ld"})
    unlink((box.program_dir() + name).c_str());
  // On x86-64 Linux the number of the system call goes in eax, 60 for exit, and its first argument
  // in edi. The program thus ends with 42, a status that a failed start would not give by chance.
  box.write_file("exit.s", ".globl _start\n_start:\n  mov $60, %eax\n  mov $42, %edi\n  syscall\n");
  // Without the startup files and the libraries, _start in exit.s is the entry point and nothing
  // else is linked in.
  auto r = box.run({"-nostdlib", "-nostartfiles", "-static", "-fno-use-linker-plugin", "exit.s",
                    "-o", "prog"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string prog = box.work() + "/prog";
  int status = system(prog.c_str());
  // system() returns a wait status; WEXITSTATUS has a meaning only once WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

// make hands its jobserver to a recipe line marked '+' and not to others;
// the driver re-exports MAKEFLAGS without the jobserver only when the
// descriptors it names are not open.
TEST(execution, jobserver_under_make)
{
  if (access("/usr/bin/make", X_OK) != 0)
    GTEST_SKIP() << "no make";
  driver_sandbox box;
  box.write_file("a.o", "");
  // "shared" carries the '+' and "plain" does not; the '@' just keeps make from echoing the line.
  box.write_file("Makefile", "all: shared plain\n"
                             "shared:\n\t+@$(ZAVDRV) a.o -o shared.out\n"
                             "plain:\n\t@$(ZAVDRV) a.o -o plain.out\n");
  box.set("ZAVTEST_RECORD_ENV", "MAKEFLAGS");
  auto r = box.run({"-j2", "ZAVDRV=" + std::string(zavtest::driver_path())}, "", "/usr/bin/make");
  ASSERT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  ASSERT_EQ(log.size(), 2u);
  // Under -j2 the two links can finish in either order, so a run is known by its output name and
  // not by its place in the log.
  for (const sibling_run &run : log) {
    bool shared = has_arg(run, "shared.out");
    // run is const, so at() is used where operator[] would not compile; a variable that was not
    // recorded throws.
    const std::string &flags = run.env.at("MAKEFLAGS");
    // The comparison works both ways: the shared link must keep the jobserver and the plain one
    // must have lost it.
    EXPECT_EQ(flags.find("--jobserver-auth=") != std::string::npos, shared) << flags;
  }
}

TEST(execution, debug_comparison_compiles_twice_and_compares)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-fcompare-debug", "-c", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  // The second compile comes after the assembler and is not assembled itself: its purpose is the
  // comparison, and -w keeps it from repeating warnings.
  ASSERT_EQ(programs(log), (std::vector<std::string>{"jornpp", "as", "jornpp"}));
  EXPECT_TRUE(has_arg(log[2], "-fcompare-debug-second"));
  EXPECT_TRUE(has_arg(log[2], "-w"));
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty());

  // This makes the compiler's dump differ from run to run, so the comparison has something to
  // find.
  box.set("ZAVTEST_jornpp_DUMP_VARIES", "1");
  r = box.run({"-fcompare-debug", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zavdrv: error: x.cc: '-fcompare-debug' failure"), std::string::npos) << r.err;
}

TEST(execution, unknown_language_is_reported_once)
{
  driver_sandbox box;
  box.write_file("a.f", "end\n");
  auto r = box.run({"-x", "fortran", "-c", "a.f"});
  EXPECT_EQ(r.status, 1);
  // Comparing the whole of stderr shows that the message comes once and that the input draws no
  // further report.
  EXPECT_EQ(r.err, "zavdrv: error: language fortran not recognized\n");
}

// The -time= report is checked like any output: a report that cannot be
// written ends the run with a fatal error naming the file.
TEST(execution, time_report_that_cannot_be_written_is_fatal)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-time=times.out", "-c", "x.cc"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The report can come out empty when the children are too quick to measure, and then the write
  // below would have nothing to fail on.
  if (box.read_file("times.out").empty())
    GTEST_SKIP() << "the children used no measurable time";
  EXPECT_NE(box.read_file("times.out").find(" jornpp "), std::string::npos)
    << box.read_file("times.out");
  // /dev/full opens normally and fails when data is written, so this tests the check on writing
  // and not the one on opening.
  r = box.run({"-time=/dev/full", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zavdrv: fatal error: error writing to /dev/full: No space left on device\n"
                       "compilation terminated.\n"),
            std::string::npos)
    << r.err;
  EXPECT_TRUE(box.list_dir(box.tmpdir()).empty()) << "temporaries are still removed";
}

// A spec file can write "|" with no program beside it (first, doubled,
// last); such a "|" goes, as a trailing one does, rather than start a
// program without a name.
TEST(execution, pipe_without_a_program_is_dropped)
{
  driver_sandbox box;
  box.write_file("x.zz", "zz\n");
  // This recipe has a bar first, two together and one last. Just the one between jornpp and as
  // joins two programs, so a single bar is left in the echo.
  box.write_file("pipes.spec", ".zz:\n| jornpp %i | | as -o %b.o |\n");
  auto r = box.run({"-###", "-specs=pipes.spec", "-c", "x.zz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" " + seen_program_dir(box) + "jornpp x.zz |\n " + seen_program_dir(box) +
                       "as -o x.o\n"),
            std::string::npos)
    << r.err;
  // A real run follows the dry run, to show that the remaining pair also starts and ends well.
  r = box.run({"-specs=pipes.spec", "-c", "x.zz"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The two run side by side, so either may log first.
  auto ran = programs(box.sibling_log());
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"as", "jornpp"}));
}
