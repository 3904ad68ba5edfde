// The print-and-exit queries, --help, --version and the -v block, run
// end to end in a sandbox installation.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

using zavtest::run_result;

namespace {

using zavtest::driver_sandbox;

// Tests look for this text as one unbroken piece of stderr, so the order of the lines and every
// space count, including the one after "(ZAV)" at the end. The literals from "Configured with:" to
// "--with-isl=/usr" join into a single line of output.
const char configuration_block[] =
  "Target: x86_64-zq-linux-kiv\n"
  "Configured with: ../configure --build=x86_64-zq-linux-kiv --prefix=/usr --libdir=/usr/lib "
  "--mandir=/usr/share/man --infodir=/usr/share/info --docdir=/usr/share/doc/zav-31.7.2 "
  "--enable-languages=c,c++ --enable-shared --enable-linker-build-id --disable-multilib "
  "--with-system-zlib --disable-bootstrap --with-isl=/usr\n"
  "Thread model: posix\n"
  "Supported LTO compression algorithms: zlib zstd\n"
  "zav version 31.7.2 (ZAV) \n";

// Used in both directions: plain --help must print this hint, while -v --help must leave it out,
// because there the sub-processes are asked for their options.
const char help_hint[] =
  "  (Use '-v --help' to display command line options of sub-processes).\n";

bool contains(const std::string &text, const std::string &part)
{
  return text.find(part) != std::string::npos;
}

// The size test has to come first. Sizes are unsigned, so with a text shorter than the tail the
// subtraction would wrap to a huge position and compare() would throw instead of the helper
// returning false.
bool ends_with(const std::string &text, const std::string &tail)
{
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives the names in the order of the log, repeats included, so a test can compare the whole
// sequence of children at once.
std::vector<std::string> programs_run(const driver_sandbox &box)
{
  std::vector<std::string> names;
  for (const auto &s : box.sibling_log())
    names.push_back(s.program);
  return names;
}

// Runs ARGS and expects a quiet success with OUT on stdout.
void expect_answer(driver_sandbox &box, const std::vector<std::string> &args,
                   const std::string &out)
{
  run_result r = box.run(args);
  // The arguments are joined only to label failures, since many calls share these three checks and
  // the line number alone would point here.
  std::string shown;
  for (const auto &a : args)
    shown += a + " ";
  EXPECT_EQ(r.status, 0) << shown << r.err;
  EXPECT_EQ(r.out, out) << shown;
  EXPECT_EQ(r.err, "") << shown;
}

TEST(driver_queries, version)
{
  driver_sandbox box;
  run_result r = box.run({"--version"});
  EXPECT_EQ(r.status, 0);
  // If the output held no newline, find() would give npos and adding 1 would make it 0. The first
  // line would then be an empty string and the check would fail without throwing.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "zavdrv (ZAV) 31.7.2\n");
  EXPECT_TRUE(contains(r.out, "\nCopyright (C) "));
  EXPECT_TRUE(ends_with(r.out, ".\n\n"));
  EXPECT_EQ(r.err, "");
  // An empty log shows that the driver answered by itself and started no sub-process.
  EXPECT_TRUE(box.sibling_log().empty());
}

TEST(driver_queries, verbose_configuration_block)
{
  driver_sandbox box;
  run_result r = box.run({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, configuration_block)) << r.err;
  EXPECT_TRUE(box.sibling_log().empty());

  // With an input the block comes first and the compilation goes on.
  box.write_file("a.cc", "int x;\n");
  r = box.run({"-v", "-c", "a.cc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, configuration_block));
  // Equality covers the whole log: one compile step, then the assembler, and no linker because of
  // -c.
  EXPECT_EQ(programs_run(box), std::vector<std::string>({"jornpp", "as"}));
}

TEST(driver_queries, help)
{
  driver_sandbox box;
  run_result r = box.run({"--help"});
  EXPECT_EQ(r.status, 0);
  // A search backwards from position 0 can match only at the start, so a result of 0 means that
  // the output begins with this text.
  EXPECT_EQ(r.out.rfind("Usage: zavdrv [options] file...\nOptions:\n"
                        "  -pass-exit-codes         Exit with highest error code from a phase.\n",
                        0),
            0u)
    << r.out;
  EXPECT_TRUE(contains(r.out, help_hint));
  EXPECT_TRUE(contains(r.out, "  -x <language>            Specify the language of the following "
                              "input files.\n"));
  EXPECT_TRUE(contains(r.out, " passed on to the various sub-processes invoked by zavdrv.  In order"));
  // Here the address is followed by a full stop. With -v --help the closing line has none, so the
  // two expected endings are not interchangeable.
  EXPECT_TRUE(ends_with(r.out, "the -W<letter> options must be used.\n"
                               "\nFor bug reporting instructions, please see:\n<" ZAV_BUG_URL ">.\n"))
    << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(box.sibling_log().empty());
}

TEST(driver_queries, verbose_help_goes_on_to_the_children)
{
  driver_sandbox box;
  run_result r = box.run({"-v", "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, help_hint));
  EXPECT_TRUE(contains(r.out, "the -W<letter> options must be used.\n\n"));
  EXPECT_TRUE(contains(r.err, configuration_block));
  auto log = box.sibling_log();
  // ASSERT rather than EXPECT, because the next lines read log[0], which an empty log does not
  // have.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].program, "jorn");
  const auto &a = log[0].args;
  // No input file was given, yet a compiler run is logged: it gets the name help-dummy in place of
  // an input, along with the --help passed down to it.
  EXPECT_NE(std::find(a.begin(), a.end(), "help-dummy"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "--help"), a.end());
  EXPECT_TRUE(ends_with(r.out, "\nFor bug reporting instructions, please see:\n<" ZAV_BUG_URL ">\n"))
    << r.out;

  // A second sandbox has its own log, so log2[0] cannot be a child of the --help run above.
  driver_sandbox box2;
  r = box2.run({"-v", "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("zavdrv (ZAV) 31.7.2\n", 0), 0u);
  auto log2 = box2.sibling_log();
  ASSERT_FALSE(log2.empty());
  const auto &v = log2[0].args;
  EXPECT_NE(std::find(v.begin(), v.end(), "--version"), v.end());
}

TEST(driver_queries, multilib_defaults)
{
  driver_sandbox box;
  expect_answer(box, {"-print-multi-lib"}, ".;\n");
  // The default and -m32 give the same answer here: a selection without a directory is printed as
  // ".", and "." is also what the built-in texts name for -m32.
  expect_answer(box, {"-print-multi-directory"}, ".\n");
  expect_answer(box, {"-print-multi-os-directory"}, "../lib\n");
  // Without a multiarch name the answer is still a line, an empty one.
  expect_answer(box, {"-print-multiarch"}, "\n");
  expect_answer(box, {"-m32", "-print-multi-directory"}, ".\n");
  expect_answer(box, {"-m32", "-print-multi-os-directory"}, "../lib\n");
  expect_answer(box, {"-m64", "-print-multi-lib"}, ".;\n");
}

TEST(driver_queries, spec_file_sets_the_multilibs)
{
  driver_sandbox box;
  std::string spec =
    box.write_file("multi.spec", "*multilib:\n. !m64 !m32;32:../lib32:i386-kiv m32;64:../lib64 m64;\n\n");
  std::string specs = "-specs=" + spec;
  // The m64 entry is missing from the list because m64 is the default. For the same reason the
  // plain run below prints "." as its directory, although it takes ../lib64 from that entry.
  expect_answer(box, {specs, "-print-multi-lib"}, ".;\n32;@m32\n");
  expect_answer(box, {specs, "-print-multi-directory"}, ".\n");
  expect_answer(box, {specs, "-print-multi-os-directory"}, "../lib64\n");
  expect_answer(box, {specs, "-m32", "-print-multi-directory"}, "32\n");
  expect_answer(box, {specs, "-m32", "-print-multi-os-directory"}, "../lib32\n");
  expect_answer(box, {specs, "-m32", "-print-multiarch"}, "i386-kiv\n");

  // The selection steers the library lookups.
  std::string lib = box.write_file(box.exec_prefix() + "32/libq.a", "");
  // The file lies in the "32" directory, which is searched only when -m32 selects it. Without the
  // switch the lookup fails and the name comes back as it was given.
  expect_answer(box, {specs, "-m32", "-print-file-name=libq.a"}, lib + "\n");
  expect_answer(box, {specs, "-print-file-name=libq.a"}, "libq.a\n");
  run_result r = box.run({specs, "-m32", "-print-search-dirs"});
  EXPECT_EQ(r.status, 0);
  // The two parts of the selection go to different places: the directory "32" is added to the
  // installation's own path, the OS directory "../lib32" to system paths such as /lib/.
  EXPECT_TRUE(contains(r.out, box.exec_prefix() + "x86_64-zq-linux-kiv/31.7.2/32/:")) << r.out;
  EXPECT_TRUE(contains(r.out, ":/lib/../lib32/:")) << r.out;
}

TEST(driver_queries, program_names)
{
  driver_sandbox box;
  run_result r = box.run({"-print-prog-name=as"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(ends_with(r.out, "/libexec/zav/as\n")) << r.out;
  // The last character is the newline, which the ASSERT above has shown to be there. It is cut off
  // so that access() gets the bare path.
  EXPECT_EQ(access(r.out.substr(0, r.out.size() - 1).c_str(), X_OK), 0);
  expect_answer(box, {"-print-prog-name=nosuch"}, "nosuch\n");
  // Asked before and after ld.mold is installed: first the bare name with its suffix comes back,
  // then the full path.
  expect_answer(box, {"-fuse-ld=mold", "-print-prog-name=ld"}, "ld.mold\n");
  box.install_sibling(box.program_dir(), "ld.mold");
  r = box.run({"-fuse-ld=mold", "-print-prog-name=ld"});
  EXPECT_TRUE(ends_with(r.out, "/libexec/zav/ld.mold\n")) << r.out;
  r = box.run({"-print-prog-name=ld"});
  EXPECT_TRUE(ends_with(r.out, "/libexec/zav/ld\n")) << r.out;
  // The suffix applies to ld alone.
  expect_answer(box, {"-fuse-ld=mold", "-print-prog-name=lld"}, "lld\n");
  EXPECT_TRUE(box.sibling_log().empty());
}

TEST(driver_queries, file_names)
{
  driver_sandbox box;
  // Both names are asked for twice. While the files do not exist the bare names come back with
  // status 0, so a failed lookup is not an error. Once written, they are answered with full paths.
  expect_answer(box, {"-print-file-name=libfoo.a"}, "libfoo.a\n");
  expect_answer(box, {"-print-libzav-file-name"}, "libzav.a\n");
  std::string foo = box.write_file(box.exec_prefix() + "libfoo.a", "");
  std::string zav = box.write_file(box.exec_prefix() + "x86_64-zq-linux-kiv/31.7.2/libzav.a", "");
  expect_answer(box, {"-print-file-name=libfoo.a"}, foo + "\n");
  expect_answer(box, {"-print-libzav-file-name"}, zav + "\n");
}

TEST(driver_queries, search_dirs)
{
  driver_sandbox box;
  run_result r = box.run({"-print-search-dirs"});
  EXPECT_EQ(r.status, 0);
  std::string install = "install: " + box.exec_prefix() + "x86_64-zq-linux-kiv/31.7.2/\n";
  ASSERT_EQ(r.out.rfind(install, 0), 0u) << r.out;
  size_t programs = r.out.find("\nprograms: =");
  size_t libraries = r.out.find("\nlibraries: =");
  ASSERT_NE(programs, std::string::npos);
  ASSERT_NE(libraries, std::string::npos);
  // find() gives the position of the newline that ends the install line, which is install.size() -
  // 1. Adding 1 gives the full size only if the programs line follows directly.
  EXPECT_EQ(programs + 1, install.size());
  // Starts after one newline and runs up to and including the next. With newlines at 50 and 120 it
  // takes 70 characters, 51 to 120.
  std::string program_line = r.out.substr(programs + 1, libraries - programs);
  EXPECT_TRUE(contains(program_line, "/libexec/zav/:")) << program_line;
  std::string library_line = r.out.substr(libraries + 1);
  EXPECT_TRUE(contains(library_line, "=" + box.exec_prefix() + "x86_64-zq-linux-kiv/31.7.2/:"));
  EXPECT_TRUE(ends_with(library_line, ":/lib/:/usr/lib/\n")) << library_line;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);

  // Only the first query in the fixed order is answered.
  run_result both = box.run({"-print-multi-lib", "-print-search-dirs"});
  // The order on the command line does not matter: -print-search-dirs is answered although it
  // comes second, and the multilib query is dropped.
  EXPECT_EQ(both.out, r.out);
  expect_answer(box, {"-print-multi-os-directory", "-print-multi-directory"}, ".\n");
}

TEST(driver_queries, sysroot)
{
  driver_sandbox box;
  // Without a sysroot nothing at all is printed, not even a newline, unlike -print-multiarch
  // above.
  expect_answer(box, {"-print-sysroot"}, "");
  expect_answer(box, {"--sysroot=/opt/root", "-print-sysroot"}, "/opt/root\n");
  run_result r = box.run({"-print-sysroot-headers-suffix"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "fatal error: not configured with sysroot headers suffix")) << r.err;
  std::string spec = box.write_file("hdrs.spec", "*sysroot_hdrs_suffix_spec:\n/hdrs\n\n");
  // Once a spec file sets the suffix text the query no longer fails, but the expected answer is an
  // empty line, not "/hdrs".
  expect_answer(box, {"-specs=" + spec, "-print-sysroot-headers-suffix"}, "\n");
}

// An answer that cannot be written is no answer: the run fails, naming
// the stream, whether stdout is a full device or not open at all.
TEST(driver_queries, unwritable_answer_is_fatal)
{
  const std::vector<std::vector<std::string>> queries = {
    {"-dumpspecs"}, {"-dumpversion"}, {"-dumpmachine"}, {"--help"}, {"--version"},
    {"-print-search-dirs"}, {"-print-multi-lib"}, {"-print-multi-directory"},
    {"-print-prog-name=ld"}, {"-print-file-name=libzav.a"}, {"--completion=-fno-"},
    {"-v", "--help"},
  };
  driver_sandbox box;
  for (auto target : {driver_sandbox::stdout_to_full_device, driver_sandbox::stdout_closed}) {
    for (const auto &query : queries) {
      // The setting lasts from run to run, so it is put back to the pipe for each query. The run
      // through the pipe shows that the query itself works, so the failure that follows is due to
      // stdout alone.
      box.set_stdout(driver_sandbox::stdout_to_pipe);
      run_result fine = box.run(query);
      EXPECT_EQ(fine.status, 0) << query[0] << fine.err;
      box.set_stdout(target);
      run_result r = box.run(query);
      EXPECT_EQ(r.status, 1) << query[0] << " " << target;
      EXPECT_TRUE(contains(r.err, "zavdrv: fatal error: error writing to standard output"))
        << query[0] << " " << target << "\n" << r.err;
      EXPECT_TRUE(ends_with(r.err, "compilation terminated.\n")) << r.err;
    }
  }
}

// A run that writes nothing on stdout does not fail for lack of one.
TEST(driver_queries, closed_stdout_without_an_answer_is_fine)
{
  driver_sandbox box;
  box.set_stdout(driver_sandbox::stdout_closed);
  run_result r = box.run({"-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, configuration_block)) << r.err;
  // With no sysroot given this query succeeds and prints nothing, so there is no write that could
  // fail. The -v run above passes because its block goes to stderr.
  r = box.run({"-print-sysroot"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
