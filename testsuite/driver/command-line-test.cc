// The driver's command line end to end: immediate queries, unknown
// options, response files, the derived exec prefix and the -v echo.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using zavtest::driver_sandbox;

// Runs the built driver in a private sandbox and checks what its command line handling prints and
// returns. A test writes its input files first, then passes the words to run() and compares the
// exit status, stdout and stderr of the result. Where the driver has to stop early, sibling_log(),
// the record of the programs it launched, must also be empty. A sandbox can serve several runs in
// a row, so files written for an earlier run are still there for the next one.
struct query_case {
  std::vector<std::string> args;
  std::string out;
};

TEST(command_line, immediate_queries_answer_before_anything_else)
{
  // The last two rows put the query beside an unknown option and beside an input that is never
  // created. Both would fail if the driver checked options or opened inputs before it answered.
  const query_case cases[] = {
    {{"-dumpversion"}, "31.7.2\n"},
    {{"-dumpfullversion"}, "31.7.2\n"},
    {{"-dumpmachine"}, "x86_64-zq-linux-kiv\n"},
    {{"-fbogus-option", "-dumpversion"}, "31.7.2\n"},
    {{"x.cc", "-dumpmachine", "-c"}, "x86_64-zq-linux-kiv\n"},
  };
  for (const query_case &c : cases) {
    driver_sandbox box;
    auto r = box.run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(command_line, unknown_option_beside_input_fails_before_children)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // The input exists and could be compiled, so status 1 and the empty log come from the option
  // alone.
  auto r = box.run({"-fbogus-option", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zavdrv: error: unrecognized command-line option '-fbogus-option'"),
            std::string::npos)
    << r.err;
  EXPECT_TRUE(box.sibling_log().empty());
}

TEST(command_line, options_of_other_classes_are_accepted)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // One option each for optimization, warnings, language and target. The empty stderr rules out a
  // warning as well as an error.
  auto r = box.run({"-O2", "-Wall", "-fno-rtti", "-march=x86-64", "-c", "x.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(command_line, response_file_errors)
{
  driver_sandbox box;
  // The file names itself, so expansion could go on without end; the driver has to give up with an
  // error instead.
  box.write_file("self.rsp", "@self.rsp\n");
  auto r = box.run({"@self.rsp"});
  EXPECT_EQ(r.status, 1);
  // These come before the program name is known: they name argv[0].
  EXPECT_EQ(r.err, std::string(zavtest::driver_path()) + ": error: too many @-files encountered\n");

  mkdir((box.work() + "/dir.rsp").c_str(), 0755);
  r = box.run({"@dir.rsp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(zavtest::driver_path()) + ": error: @-file refers to a directory\n");

  // A response file that does not exist is no error in itself: the run goes on and the query after
  // it is answered.
  r = box.run({"@missing.rsp", "-dumpversion"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "31.7.2\n");
}

TEST(command_line, response_file_splits_like_a_shell)
{
  driver_sandbox box;
  // Quotes may cover part of a word: the file holds "-dump"version, which joins up to
  // -dumpversion.
  box.write_file("args.rsp", "\"-dump\"version\n");
  auto r = box.run({"@args.rsp"});
  EXPECT_EQ(r.out, "31.7.2\n") << r.err;
  // Single quotes work too, and the last word counts without a newline after it.
  box.write_file("quoted.rsp", "'-dumpmachine'");
  r = box.run({"@quoted.rsp"});
  EXPECT_EQ(r.out, "x86_64-zq-linux-kiv\n") << r.err;
}

TEST(command_line, exec_prefix_is_derived_from_the_driver_location)
{
  driver_sandbox box;
  // A copy of the driver in a second place shows that the prefix follows the running program and
  // not a fixed path.
  std::string bin = box.root() + "/inst/bin";
  box.write_file(bin + "/zavdrv", box.read_file(zavtest::driver_path()));
  // The copy needs its execute bit before run() can start it.
  chmod((bin + "/zavdrv").c_str(), 0755);
  // With the variable unset, the value that the children record has to come from the driver
  // itself.
  box.unset("ZAV_EXEC_PREFIX");
  box.set("ZAVTEST_RECORD_ENV", "ZAV_EXEC_PREFIX");
  box.write_file("x.cc", "int x;\n");
  // The sandbox's siblings sit in that installation's libexec/zav/.
  auto r = box.run({"-c", "x.cc"}, "", bin + "/zavdrv");
  EXPECT_EQ(r.status, 0) << r.err;
  auto log = box.sibling_log();
  // An assertion and not an expectation, because log[0] below must exist.
  ASSERT_FALSE(log.empty());
  // The ".." stays in the text: for a root R the children see R/inst/bin/../lib/zav/.
  EXPECT_EQ(log[0].env["ZAV_EXEC_PREFIX"], bin + "/../lib/zav/");
}

TEST(command_line, verbose_echoes_the_environment_it_sets)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // -Wa splits at its commas, so -a,,-b gives three words, the middle one empty. -Xassembler hands
  // over the word after it whole.
  auto r = box.run({"-v", "-Wa,-a,,-b", "-Xassembler", "it's", "-c", "x.cc"});
  // Words are echoed in single quotes, so the empty one survives as ''. The quote inside it's is
  // written by closing, escaping and reopening: 'it'\''s'.
  EXPECT_NE(r.err.find("TRESK_AS_OPTIONS='-a' '' '-b' 'it'\\''s'\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TRESK_ZAV=" + std::string(zavtest::driver_path()) + "\n"),
            std::string::npos);
}

TEST(command_line, output_naming_the_input_is_fatal)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  auto r = box.run({"-c", "a.cc", "-o", "a.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zavdrv: fatal error: input file 'a.cc' is the same as output file\n"
                   "compilation terminated.\n");
  // The empty word still counts as the argument of -o, so the complaint is about an empty name and
  // not a missing one.
  r = box.run({"-c", "a.cc", "-o", ""});
  EXPECT_EQ(r.err, "zavdrv: fatal error: output filename may not be empty\n"
                   "compilation terminated.\n");
}

TEST(command_line, late_language_and_pipe_warnings)
{
  driver_sandbox box;
  box.write_file("a.c", "int a;\n");
  // -x applies to the inputs that follow it, and here none does.
  auto r = box.run({"-c", "a.c", "-x", "c"});
  EXPECT_NE(r.err.find("warning: '-x c' after last input file has no effect"), std::string::npos)
    << r.err;
  // Kept intermediates have to be files, so -save-temps wins over -pipe.
  r = box.run({"-c", "a.c", "-pipe", "-save-temps"});
  EXPECT_NE(r.err.find("warning: '-pipe' ignored because '-save-temps' specified"),
            std::string::npos)
    << r.err;
}

TEST(command_line, misspelt_option_gets_a_suggestion)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // One letter is missing from "color"; the suggestion mends the name and keeps the "=always"
  // part.
  auto r = box.run({"-fdiagnostics-colr=always", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zavdrv: error: unrecognized command-line option '-fdiagnostics-colr=always';"
                   " did you mean '-fdiagnostics-color=always'?\n");
  EXPECT_TRUE(box.sibling_log().empty());
}

TEST(command_line, completion_answers_and_stops)
{
  driver_sandbox box;
  auto r = box.run({"--completion=-march="});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("-march=x86-64\n"), std::string::npos) << r.out;
  // Answers must start with the given text, so options of another name stay out.
  EXPECT_EQ(r.out.find("-mtune="), std::string::npos);
  r = box.run({"--completion=-fno-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("-fno-rtti\n"), std::string::npos);
  // A prefix that matches nothing gives an empty answer, not a failure.
  r = box.run({"--completion=-zzzz-nothing"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(command_line, colour_option_reaches_the_driver_reports)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  // The bytes ESC and "[" begin a terminal colour sequence. Finding them shows that the setting is
  // in force by the time the bad option is reported.
  auto r = box.run({"-fdiagnostics-color=always", "-fbogus-option", "-c", "x.cc"});
  EXPECT_NE(r.err.find("\033["), std::string::npos) << r.err;
  // A known option with a bad value gets another message than an unknown option.
  r = box.run({"-fdiagnostics-color=bogus", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unrecognized argument in option '-fdiagnostics-color=bogus'"),
            std::string::npos)
    << r.err;
}

TEST(command_line, offload_target_errors)
{
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  auto r = box.run({"-foffload=disablx", "-c", "x.cc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("note: valid '-foffload=' arguments are: default disable; did you mean "
                       "'disable'?"),
            std::string::npos)
    << r.err;
}

// Reports that quote outside text (option words, file names, words from
// response files and spec files) show its control characters escaped, so
// none reaches the terminal raw.
TEST(command_line, control_characters_in_reports_are_escaped)
{
  // The name labels a failure, and shown is the text that stderr must contain once args have run.
  struct escape_case {
    const char *name;
    std::vector<std::string> args;
    std::string shown;
  };
  // \33 is the ESC byte and must appear as the four characters \x1b; \a is byte 7 and appears as
  // \x07. The rows take the byte through different routes: straight from an argument, from a
  // response file, from a spec's text and from a file name.
  const escape_case cases[] = {
    {"option", {"-fo\33[31mo", "-c", "x.cc"},
     "zavdrv: error: unrecognized command-line option '-fo\\x1b[31mo'\n"},
    {"response_file_word", {"@words.rsp", "-c", "x.cc"},
     "zavdrv: error: unrecognized command-line option '-fbad\\x1bword'\n"},
    {"language", {"-x", "c\33", "x.cc"}, "zavdrv: error: language c\\x1b not recognized\n"},
    {"late_language", {"-c", "x.cc", "-x", "c++\a"},
     "zavdrv: warning: '-x c++\\x07' after last input file has no effect\n"},
    {"linker_input", {"-c", "x.cc", "gone\33]0;t\a.o"},
     "zavdrv: warning: gone\\x1b]0;t\\x07.o: linker input file unused because linking not done\n"
     "zavdrv: error: gone\\x1b]0;t\\x07.o: linker input file not found: No such file or "
     "directory\n"},
    {"spec_error_text", {"-specs=e.spec", "x.zz"}, "zavdrv: error: oops\\x1b[2J\n"},
    {"spec_file_name", {"-v", "-specs=sp\33ec", "-c", "x.cc"}, "Reading specs from sp\\x1bec\n"},
  };
  driver_sandbox box;
  box.write_file("x.cc", "int x;\n");
  box.write_file("x.zz", "zz\n");
  box.write_file("words.rsp", "-fbad\33word\n");
  // %e in a spec reports the text after it as an error, which brings the raw ESC into a message.
  box.write_file("e.spec", ".zz:\n%eoops\33[2J\n");
  // The octal form matters in this name: in "\x1bec" the letters e and c would be read as further
  // hex digits.
  box.write_file("sp\33ec", "*cpp:\n+ -DX\n\n");
  for (const escape_case &c : cases) {
    auto r = box.run(c.args);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.name << "\n" << r.err;
    // Under -v the echo of the environment and the commands that follows
    // is the children's text as it is.
    std::string reports = r.err.substr(0, r.err.find("TRESK_ZAV="));
    // Without -v there is no TRESK_ZAV= text, find gives npos and substr keeps the whole of
    // stderr, so the check then covers everything.
    EXPECT_EQ(reports.find_first_of("\33\r\a"), std::string::npos) << c.name << "\n" << r.err;
  }
}
