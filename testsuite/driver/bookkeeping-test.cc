// Runs that walk the driver's bookkeeping (prefixes, spec files, spec
// functions, temporary names, response files, wrappers, the cleanup
// queues): each ends as it should, and under the sanitizers of the asan
// preset a leak report or any other sanitizer report fails it.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using zavtest::driver_sandbox;

namespace {

// One driver run and its expected exit status; a run that is meant to fail must still clean up
// after itself.
struct bookkeeping_case {
  const char *name;
  std::vector<std::string> args;
  int status;
};

// Sections, appends, renames (also to itself), two link commands, a
// compiler row, an include that is there and one that is not.
const char spec_file[] =
  "*cpp:\n+ -DFOO\n\n"
  "*new_spec:\n%{v:-vv}\n\n"
  "%rename new_spec other_spec\n\n"
  "%rename other_spec other_spec\n\n"
  "*link_command:\n%{!c:tresk %o}\n\n"
  "*link_command:\n%{!c:tresk %o %{v}}\n\n"
  ".zz:\njornpp %i -o %g.s\n\n"
  "%include <functions.spec>\n\n"
  "%include_noerr <missing.spec>\n";

// Every spec function that returns a text, one after the other.
const char functions_spec[] =
  "*self_spec:\n-DSELF\n\n"
  "*asm:\n+ %:if-exists(/etc/passwd) %:if-exists-else(/nonexistent x) "
  "%:if-exists-then-else(/nonexistent a b) %:find-file(specs) %:find-plugindir() "
  "%:getenv(PATH /x) %:version-compare(>= 1.2 fabi-version= -Wx) %:gt(4 1) "
  "%:pass-through-libs(-lm x.a) %:dumps() %:sanitize(address)\n\n";

const bookkeeping_case cases[] = {
  {"compile", {"-c", "a.cc"}, 0},
  {"link_two_inputs", {"a.cc", "b.cc", "-o", "prog"}, 0},
  {"dry_run_reuses_temporary_names", {"-###", "a.cc", "b.cc", "c.c"}, 0},
  {"pipe", {"-pipe", "a.cc"}, 0},
  {"save_temps_compile", {"-save-temps", "-c", "a.cc", "b.cc"}, 0},
  {"wrapper", {"-wrapper", "dolp,--args", "-###", "-c", "a.cc"}, 0},
  {"search_prefixes", {"-B", "sub", "-B", "nonexistent/", "-c", "a.cc"}, 0},
  {"spec_file", {"-specs=my.spec", "-v", "-c", "a.cc"}, 0},
  {"spec_file_compiler_row", {"-specs=my.spec", "a.zz"}, 0},
  {"spec_file_renaming_twice", {"-specs=my.spec", "-specs=my.spec", "-c", "a.cc"}, 1},
  {"response_files", {"@outer.rsp"}, 0},
  {"response_file_to_the_linker", {"@inputs.rsp"}, 0},
  {"compare_debug", {"-fcompare-debug", "-c", "a.cc"}, 0},
  {"compare_debug_dump", {"-fdump-final-insns=.", "-fcompare-debug", "-c", "a.cc"}, 0},
  {"dump_options", {"-dumpbase", "foo", "-dumpbase", "bar", "-dumpdir", "d/", "-c", "a.cc"}, 0},
  {"dump_base_for_two_inputs", {"-dumpbase", "foo.cc", "-dumpbase-ext", ".cc", "a.cc", "b.cc"}, 0},
  {"assembler_and_linker_options",
   {"-Wa,-x,-y", "-Xassembler", "-z", "-Wl,-z,now", "-Xlinker", "-q", "-lm", "a.cc"}, 0},
  {"language_switches", {"-x", "c++", "a.zz", "-x", "none", "b.cc"}, 0},
  {"offload", {"-foffload=nvptx", "-c", "a.cc"}, 1},
  {"unrecognized_options", {"-fo", "-std=c++9x", "-c", "a.cc"}, 1},
  {"one_output_for_two_inputs", {"-c", "a.cc", "b.cc", "-o", "x.o"}, 1},
  {"bad_spec_file", {"-specs=bad.spec", "a.cc"}, 1},
  {"help", {"--help"}, 0},
  {"verbose_help", {"-v", "--help"}, 0},
  {"search_dirs", {"-print-search-dirs"}, 0},
  {"completion", {"--completion=-fno-"}, 0},
  {"time_report", {"-time=times.out", "-c", "a.cc"}, 0},
};

// Without this gtest prints the raw bytes of the struct, which include pointers that differ from
// run to run.
void PrintTo(const bookkeeping_case &c, std::ostream *os) { *os << c.name; }

class bookkeeping : public ::testing::TestWithParam<bookkeeping_case> {};

TEST_P(bookkeeping, run_ends_cleanly)
{
  const bookkeeping_case &c = GetParam();
  // Each case gets a fresh sandbox with the same files, whether it uses them or not, so no case
  // depends on what another left behind.
  driver_sandbox box;
  box.write_file("a.cc", "int main() {}\n");
  box.write_file("b.cc", "int b;\n");
  box.write_file("c.c", "int c;\n");
  box.write_file("a.zz", "zz\n");
  // Writing a file is what brings the directory into being: sub for the -B case and, next, d for
  // -dumpdir d/.
  box.write_file("sub/keep", "");
  box.write_file("d/keep", "");
  box.write_file("my.spec", spec_file);
  // my.spec names this file in a plain %include, so every case that reads my.spec needs it too.
  box.write_file("functions.spec", functions_spec);
  box.write_file("bad.spec", "%rename nosuch other\n");
  box.write_file("inner.rsp", "-c\na.cc\n");
  // A response file that names another: outer.rsp expands to -c a.cc from inner.rsp, followed by
  // -O2.
  box.write_file("outer.rsp", "@inner.rsp\n-O2\n");
  box.write_file("inputs.rsp", "a.cc\nb.cc\n-o\nprog\n");
  auto r = box.run(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  // The exit status alone is not enough: a case that expects 1 could hide a report that ends the
  // run with 1, and an undefined-behaviour report, which reads "runtime error", need not change
  // the status at all.
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(runs, bookkeeping, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<bookkeeping_case> &info) {
                           // The name is used in the test name, so it must be unique and hold only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
