// The spec functions, called through the interpreter as specs call them.
#include "testsuite/driver-functions/function-fixture.h"

#include "opts-common.h"
#include "zav-compile.h"
#include "zav-prefixes.h"
#include "zav-spec-functions.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstdlib>
#include <cstring>

namespace {

// The raw text a function returns, before the interpreter reads it; the
// result is the caller's to free.
struct raw_text {
  // Takes ownership of the text.
  explicit raw_text(char *t) : text(t) {}
  // A copy would free the same text twice. Returning the object from call_raw still works, because
  // C++17 builds it directly in the caller.
  raw_text(const raw_text &) = delete;
  ~raw_text() { free(text); }
  // Lets EXPECT_STREQ take the object directly; the text lives until the end of that statement.
  operator const char *() const { return text; }
  char *text;
};

// Calls a spec function without the interpreter, so a test sees the escapes and blanks that
// interpretation would consume. An unknown name fails the test and yields a null text.
raw_text call_raw(const char *name, std::vector<const char *> argv)
{
  const spec_function *f = lookup_spec_function(name);
  EXPECT_NE(f, nullptr) << name;
  // Counted before the terminating null is added, so argc covers the real arguments only.
  int argc = argv.size();
  argv.push_back(nullptr);
  return raw_text(f ? f->func(argc, argv.data()) : nullptr);
}

// Fatal errors end the driver with 1 and internal errors with 4. EXPECT_EXIT runs its statement in
// a child process, so the tests go on afterwards with their state unchanged.
const ::testing::ExitedWithCode fatal_exit(1);
const ::testing::ExitedWithCode internal_exit(4);

TEST(spec_function_table, holds_the_functions_in_order)
{
  const char *const names[] = {
    "getenv", "if-exists", "if-exists-else", "if-exists-then-else", "sanitize",
    "replace-outfile", "remove-outfile", "version-compare", "include", "find-file",
    "find-plugindir", "print-asm-header", "compare-debug-dump-opt", "compare-debug-self-opt",
    "pass-through-libs", "dumps", "gt", "debug-level-gt", "dwarf-version-gt",
    "fortran-preinclude-file", "local_cpu_detect"};
  int i = 0;
  // The table ends at an entry whose name is null.
  for (const spec_function *f = spec_function_table; f->name; f++, i++) {
    // Stops before names[i] is read past its end if the table has grown.
    ASSERT_LT(i, 21);
    EXPECT_STREQ(f->name, names[i]);
    EXPECT_EQ(lookup_spec_function(names[i]), f);
  }
  EXPECT_EQ(i, 21);
  // A lookup needs the whole name: "get" is the start of "getenv" but finds nothing.
  EXPECT_EQ(lookup_spec_function("get"), nullptr);
}

using getenv_test = function_test;

TEST_F(getenv_test, value_comes_through_as_one_literal_argument)
{
  // The value holds characters with a meaning in specs, and even the reference %(link); none of it
  // may be interpreted.
  setenv("ZAVTEST_VALUE", "a b%c|d\\e\tf%(link)", 1);
  EXPECT_EQ(interpret("%:getenv(ZAVTEST_VALUE /x)"), args({"a b%c|d\\e\tf%(link)/x"}));
  // The value joins the argument around the call.
  EXPECT_EQ(interpret("-I%:getenv(ZAVTEST_VALUE /inc) -o"),
            args({"-Ia b%c|d\\e\tf%(link)/inc", "-o"}));
  setenv("ZAVTEST_VALUE", "ab", 1);
  // The function puts a backslash before each character of the value but leaves the suffix as it
  // is, so "ab" with "/x" gives "\a\b/x".
  EXPECT_STREQ(call_raw("getenv", {"ZAVTEST_VALUE", "/x"}), "\\a\\b/x");
  unsetenv("ZAVTEST_VALUE");
}

TEST_F(getenv_test, wrong_counts_give_nothing)
{
  setenv("ZAVTEST_VALUE", "v", 1);
  EXPECT_EQ(interpret("%:getenv(ZAVTEST_VALUE)"), args());
  EXPECT_EQ(interpret("%:getenv(ZAVTEST_VALUE a b)"), args());
  // A call that gives nothing counts as false in a condition.
  EXPECT_EQ(interpret("%{%:getenv(ZAVTEST_VALUE):yes;:no}"), args({"no"}));
  unsetenv("ZAVTEST_VALUE");
}

TEST_F(getenv_test, unset_variable)
{
  unsetenv("ZAVTEST_UNSET");
  undefined_env_allowed = true;
  // When undefined variables are allowed, the result is "/" and the variable's name, and the
  // suffix is dropped.
  EXPECT_EQ(interpret("%:getenv(ZAVTEST_UNSET /suffix)"), args({"/ZAVTEST_UNSET"}));
  // The error below is raised only while undefined variables are not allowed.
  undefined_env_allowed = false;
  EXPECT_EXIT(interpret("%:getenv(ZAVTEST_UNSET /suffix)"), fatal_exit,
              "fatal error: environment variable 'ZAVTEST_UNSET' not defined");
}

using file_test = function_test;

// A folder whose name holds characters the interpreter treats specially.
TEST_F(file_test, if_exists_family)
{
  std::string dir = scratch() + "/odd %dir|x\\y";
  std::string file = write_file(dir + "/crt.o", "");
  // The specs need the escaped name, while the expected arguments hold the plain one.
  std::string lit = spec_literal(file);
  std::string missing = spec_literal(scratch() + "/none.o");
  struct row {
    std::string spec;
    args expected;
  } rows[] = {
    {"%:if-exists(" + lit + ")", {file}},
    {"%:if-exists(" + missing + ")", {}},
    {"%:if-exists(crt.o)", {}},   // relative names never count
    {"%:if-exists(" + lit + " more)", {}},
    {"%:if-exists-else(" + lit + " other.o)", {file}},
    {"%:if-exists-else(" + missing + " other.o)", {"other.o"}},
    {"%:if-exists-else(" + lit + ")", {}},
    {"%:if-exists-then-else(" + lit + " then.o else.o)", {"then.o"}},
    {"%:if-exists-then-else(" + missing + " then.o else.o)", {"else.o"}},
    {"%:if-exists-then-else(" + missing + " then.o)", {}},
    {"%:if-exists-then-else(" + lit + " then.o)", {"then.o"}},
    {"%:if-exists-then-else(" + lit + ")", {}},
    {"%:if-exists-then-else(" + lit + " a b c)", {}},
    // In a condition the returned name is also interpreted in place.
    {"%{%:if-exists(" + lit + "):yes;:no}", {file, "yes"}},
    {"%{%:if-exists(" + missing + "):yes;:no}", {"no"}},
  };
  // A wrong number of arguments gives nothing instead of an error. The two-argument form of
  // if-exists-then-else is valid and gives nothing when the file is missing.
  for (const row &r : rows)
    EXPECT_EQ(interpret(r.spec.c_str()), r.expected) << r.spec;
}

TEST_F(file_test, find_file_and_plugin_folder)
{
  std::string lib = scratch() + "/lib %dir/";
  std::string file = write_file(lib + "crtx.o", "");
  // Writing a file into it creates the plugin folder that find-plugindir looks for.
  write_file(lib + "plugin/keep", "");
  std::string abs = spec_literal(file);
  // No search folder is registered yet, so a name that is not found comes back as given, and
  // find-plugindir falls back to plain "plugin". "%%" in a spec reads as a single "%".
  struct row {
    std::string spec;
    args expected;
  } rows[] = {
    {"%:find-file(crtx.o)", {"crtx.o"}},
    {"%:find-file(no\\ such.o)", {"no such.o"}},
    {"%:find-file(" + abs + ")", {file}},
    {"%:find-file(/nonexistent/a%%b.o)", {"/nonexistent/a%b.o"}},
    {"%:find-plugindir()", {"-iplugindir=plugin"}},
  };
  for (const row &r : rows)
    EXPECT_EQ(interpret(r.spec.c_str()), r.expected) << r.spec;

  // With the folder on startfile_prefixes the same two calls give full paths. The folder ends in
  // '/' because the expected results simply append the name to it.
  insert_search_prefix(&startfile_prefixes, lib.c_str(), nullptr, 1, 0, 0);
  EXPECT_EQ(interpret("%:find-file(crtx.o)"), args({file}));
  EXPECT_EQ(interpret("%:find-plugindir()"), args({"-iplugindir=" + lib + "plugin"}));
  EXPECT_EXIT(interpret("%:find-file(a b)"), internal_exit, "internal compiler error");
  EXPECT_EXIT(interpret("%:find-plugindir(x)"), internal_exit, "internal compiler error");
}

TEST_F(file_test, include_reads_a_spec_file)
{
  std::string dir = scratch() + "/specs dir/";
  write_file(dir + "extra.spec", "*zavtest_included:\nfrom the file\n");
  std::string path = spec_literal(dir + "extra.spec");
  // The include itself produces no arguments; its effect is the named spec that the file defines,
  // which is looked up next. The second argument of find_named_spec is the length of the name, 16
  // here.
  EXPECT_EQ(interpret(("%:include(" + path + ")").c_str()), args());
  const char *text = find_named_spec("zavtest_included", 16);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "from the file");

  write_file(dir + "other.spec", "*zavtest_other:\nfound on the prefixes\n");
  // A relative file name is searched for along startfile_prefixes.
  insert_search_prefix(&startfile_prefixes, dir.c_str(), nullptr, 1, 0, 0);
  EXPECT_EQ(interpret("%:include(other.spec)"), args());
  text = find_named_spec("zavtest_other", 13);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "found on the prefixes");
  EXPECT_EXIT(interpret("%:include()"), internal_exit, "internal compiler error");
  EXPECT_EXIT(interpret("%:include(/no/such.spec)"), fatal_exit,
              "cannot read spec file '/no/such.spec'");
}

TEST_F(file_test, fortran_preinclude_file)
{
  std::string dir = scratch() + "/inc %dir";
  std::string file = write_file(dir + "/omp.h", "");
  // The folder is passed with its final '/', and the result is the option, the folder and the file
  // name joined into one argument.
  std::string lit = spec_literal(dir + "/");
  EXPECT_EQ(interpret(("%:fortran-preinclude-file(-fpre-include= omp.h " + lit + ")").c_str()),
            args({"-fpre-include=" + file}));
  // A file that is not found gives nothing, and so does a call without a folder.
  EXPECT_EQ(interpret(("%:fortran-preinclude-file(-fpre-include= none.h " + lit + ")").c_str()),
            args());
  EXPECT_EQ(interpret("%:fortran-preinclude-file(-fpre-include= omp.h)"), args());
}

using sanitize_test = function_test;

TEST_F(sanitize_test, kinds_by_bit)
{
  // A kind is looked up as bits of the enabled set, and for "undefined" the trapping bits are left
  // out: bit 5 enabled and trapped is off, but bits 5 and 6 with only bit 5 trapped is on through
  // bit 6. "leak" is on with bit 4 alone and off once bit 0 or bit 3 joins it. "memory" stays off
  // even with all bits set.
  struct row {
    unsigned set, trap;
    const char *kind;
    bool on;
  } rows[] = {
    {1u << 1, 0, "address", true},
    {1u << 2, 0, "address", false},
    {1u << 29, 0, "hwaddress", true},
    {1u << 2, 0, "kernel-address", true},
    {1u << 30, 0, "kernel-hwaddress", true},
    {1u << 3, 0, "thread", true},
    {1u << 5, 0, "undefined", true},
    {1u << 25, 0, "undefined", true},
    {1u << 26, 0, "undefined", false},
    {1u << 5, 1u << 5, "undefined", false},
    {(1u << 5) | (1u << 6), 1u << 5, "undefined", true},
    {1u << 4, 0, "leak", true},
    {(1u << 4) | 1u, 0, "leak", false},
    {(1u << 4) | (1u << 3), 0, "leak", false},
    {~0u, 0, "memory", false},
  };
  for (const row &r : rows) {
    current_option_values.sanitizer_set = r.set;
    current_option_values.sanitizer_trap_set = r.trap;
    std::string spec = std::string("%{%:sanitize(") + r.kind + "):on;:off}";
    EXPECT_EQ(interpret(spec.c_str()), args({r.on ? "on" : "off"})) << r.kind << " " << r.set;
  }
  current_option_values.sanitizer_set = 1u << 1;
  // The function takes a single kind; with two it is false although the address bit is set.
  EXPECT_EQ(interpret("%{%:sanitize(address thread):on;:off}"), args({"off"}));
  // These values are global and SetUp does not reset them, so later tests would see them.
  current_option_values.sanitizer_set = 0;
  current_option_values.sanitizer_trap_set = 0;
}

using outfile_test = function_test;

TEST_F(outfile_test, replace_and_remove)
{
  // Three inputs are registered to go with the three output names below.
  inputs.count = 0;
  for (const char *name : {"a.c", "b.c", "c.c"})
    append_input_file(name, nullptr);
  end_input_list();
  const char *names[3] = {"a.o", "-lm", "a.o"};
  output_names = names;
  output_names_count = 3;
  // Every matching entry is replaced, here the first and the third.
  EXPECT_EQ(interpret("%:replace-outfile(a.o new\\ name.o)"), args());
  EXPECT_STREQ(names[0], "new name.o");
  EXPECT_STREQ(names[1], "-lm");
  EXPECT_STREQ(names[2], "new name.o");
  EXPECT_EQ(interpret("%:remove-outfile(-lm)"), args());
  // Removal leaves a null in the slot, so the other names keep their positions.
  EXPECT_EQ(names[1], nullptr);
  EXPECT_STREQ(names[0], "new name.o");
  EXPECT_EXIT(interpret("%:replace-outfile(a.o)"), internal_exit, "internal compiler error");
  EXPECT_EXIT(interpret("%:remove-outfile(a b)"), internal_exit, "internal compiler error");
  // The array is local to this test, so the global pointer must not outlive it.
  output_names = nullptr;
  output_names_count = 0;
}

using version_compare_test = function_test;

TEST_F(version_compare_test, operators)
{
  // Versions compare part by part as numbers, so 10.10 is not below 10.3. "><" is true inside a
  // range whose upper end is excluded: with 10 and 11, 10.5 passes and 11 does not; "<>" is the
  // opposite. "!<" and ">=" differ when the switch is absent: the first is true, the second false.
  struct row {
    const char *spec;
    std::vector<const char *> switches;
    bool yes;
  } rows[] = {
    {">= 10.3", {"-mver=10.3.9"}, true},
    {">= 10.3", {"-mver=10.2"}, false},
    {">= 10.3", {"-mver=10.3"}, true},
    {">= 10.3", {}, false},
    {"!< 10.3", {"-mver=10.4"}, true},
    {"!< 10.3", {"-mver=9"}, false},
    {"!< 10.3", {}, true},
    {"< 10.3", {"-mver=10.2.99"}, true},
    {"< 10.3", {"-mver=10.10"}, false},
    {"< 10.3", {}, true},   // an absent switch compares as less
    {"!> 10.3", {"-mver=10.4"}, false},
    {"!> 10.3", {"-mver=2"}, true},
    {"!> 10.3", {}, true},
    {">< 10 11", {"-mver=10.5"}, true},
    {">< 10 11", {"-mver=11"}, false},
    {">< 10 11", {"-mver=9.9"}, false},
    {">< 10 11", {}, false},
    {"<> 10 11", {"-mver=9.9"}, true},
    {"<> 10 11", {"-mver=11.0"}, true},
    {"<> 10 11", {"-mver=10.5"}, false},
    {"<> 10 11", {}, true},
    // The last switch that begins with the name decides.
    {">= 10", {"-mver=11", "-mver=9"}, false},
    {">= 10", {"-mver=9", "-mver=11"}, true},
  };
  for (const row &r : rows) {
    // Replaces the switches of the previous row, which could otherwise decide this one.
    set_switches(r.switches);
    // The switch is named without its '-', so "mver=" matches "-mver=10.3". The last argument is
    // what a true comparison returns.
    std::string spec = std::string("%:version-compare(") + r.spec + " mver= yes)";
    EXPECT_EQ(interpret(spec.c_str()), r.yes ? args({"yes"}) : args()) << spec;
  }
}

TEST_F(version_compare_test, errors)
{
  // The leading zero in "02" makes this version invalid. The first three cases still report
  // argument counts, so those are checked before the switch's version is parsed.
  set_switches({"-mver=1.02"});
  EXPECT_EXIT(interpret("%:version-compare(>= mver=)"), fatal_exit,
              "too few arguments to %:version-compare");
  EXPECT_EXIT(interpret("%:version-compare(>= 1 2 mver= yes)"), fatal_exit,
              "too many arguments to %:version-compare");
  EXPECT_EXIT(interpret("%:version-compare(>< 1 mver= yes)"), fatal_exit,
              "too many arguments to %:version-compare");
  EXPECT_EXIT(interpret("%:version-compare(>= 1 mver= yes)"), fatal_exit,
              "invalid version number '1.02'");
  // With a valid switch in place, the errors below come from the bound or the operator.
  set_switches({"-mver=1.2"});
  EXPECT_EXIT(interpret("%:version-compare(>= 1.x mver= yes)"), fatal_exit,
              "invalid version number '1.x'");
  EXPECT_EXIT(interpret("%:version-compare(>= 1. mver= yes)"), fatal_exit,
              "invalid version number '1.'");
  EXPECT_EXIT(interpret("%:version-compare(== 1 mver= yes)"), fatal_exit,
              "unknown operator '==' in %:version-compare");
  EXPECT_EXIT(interpret("%:version-compare(%\" 1 mver= yes)"), internal_exit,
              "internal compiler error");
  // A part that is a lone zero is valid, unlike "02" above.
  EXPECT_EQ(interpret("%:version-compare(>= 0.0 mver= yes)"), args({"yes"}));
}

using number_test = function_test;

TEST_F(number_test, gt_and_levels)
{
  // The level functions compare these values with their argument: level 2 is greater than 1 but
  // not than 2.
  current_option_values.debug_level = 2;
  current_option_values.debug_dwarf_arg = 4;
  struct row {
    const char *spec;
    bool yes;
  } rows[] = {
    {"%:gt(4 1)", true},
    {"%:gt(1 4)", false},
    {"%:gt(1 1)", false},
    {"%:gt(1)", false},
    {"%:gt(9 3 2)", true},   // the last two decide
    {"%:gt(-1 -2)", true},
    {"%:debug-level-gt(0)", true},
    {"%:debug-level-gt(1)", true},
    {"%:debug-level-gt(2)", false},
    {"%:dwarf-version-gt(3)", true},
    {"%:dwarf-version-gt(4)", false},
  };
  for (const row &r : rows) {
    // These functions answer true or false, so each call is made the condition of a yes/no choice.
    std::string spec = std::string("%{") + r.spec + ":yes;:no}";
    EXPECT_EQ(interpret(spec.c_str()), args({r.yes ? "yes" : "no"})) << r.spec;
  }
  // No argument or a non-number is an internal error for gt, whereas a single number is merely
  // false. The two level functions report a wrong count as a fatal error instead.
  EXPECT_EXIT(interpret("%:gt()"), internal_exit, "internal compiler error");
  EXPECT_EXIT(interpret("%:gt(x 1)"), internal_exit, "internal compiler error");
  EXPECT_EXIT(interpret("%:debug-level-gt()"), fatal_exit,
              "wrong number of arguments to %:debug-level-gt");
  EXPECT_EXIT(interpret("%:debug-level-gt(1 2)"), fatal_exit,
              "wrong number of arguments to %:debug-level-gt");
  EXPECT_EXIT(interpret("%:debug-level-gt(one)"), internal_exit, "internal compiler error");
  EXPECT_EXIT(interpret("%:dwarf-version-gt()"), fatal_exit,
              "wrong number of arguments to %:dwarf-version-gt");
  // Later tests share these values and SetUp leaves them alone.
  current_option_values.debug_level = 0;
  current_option_values.debug_dwarf_arg = 5;
}

using pass_through_test = function_test;

TEST_F(pass_through_test, libraries_and_archives)
{
  // "-L/y" is neither a library nor an archive and is dropped. The result begins and ends with a
  // blank, which separates it from neighbouring text in the spec.
  EXPECT_STREQ(call_raw("pass-through-libs", {"-lm", "/x/libz.a", "-L/y"}),
               " -plugin-opt=-pass-through=-lm -plugin-opt=-pass-through=/x/libz.a ");
  EXPECT_STREQ(call_raw("pass-through-libs", {}), " ");
  // "-l" on its own takes the next argument as its name, giving "-lpthread". An archive is
  // recognised by its ending, so ".a" alone counts, while "a" and "x.so" are dropped.
  EXPECT_STREQ(call_raw("pass-through-libs", {"-l", "pthread", ".a", "a", "x.so"}),
               " -plugin-opt=-pass-through=-lpthread -plugin-opt=-pass-through=.a ");
  // A final "-l" with no name after it is dropped.
  EXPECT_STREQ(call_raw("pass-through-libs", {"-lc", "-l"}), " -plugin-opt=-pass-through=-lc ");
  // A path with blanks and '%' stays one argument.
  EXPECT_EQ(interpret("%:pass-through-libs(-lm /odd\\ dir/lib\\%q.a)"),
            args({"-plugin-opt=-pass-through=-lm", "-plugin-opt=-pass-through=/odd dir/lib%q.a"}));
}

using dumps_test = function_test;

TEST_F(dumps_test, names)
{
  set_input("dir/foo.c");
  // The folder of the input does not appear in the dump name: "dir/foo.c" gives "foo.c".
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpbase foo.c -dumpbase-ext .c");
  EXPECT_EQ(interpret("%:dumps()"), args({"-dumpbase", "foo.c", "-dumpbase-ext", ".c"}));
  // The argument replaces the extension of the input in both options.
  EXPECT_EQ(interpret("%:dumps(.ext)"),
            args({"-dumpbase", "foo.ext", "-dumpbase-ext", ".ext"}));

  // The driver's variables are pointers to writable characters, hence the local arrays. SetUp
  // clears the pointers again before the next test.
  char dir[] = "a-";
  dump_dir = dir;
  dump_dir_length = 2;
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpdir a- -dumpbase foo.c -dumpbase-ext .c");

  char odd_dir[] = "odd %dir/";
  dump_dir = odd_dir;
  // The blank and the '%' survive interpretation, so the function must escape the folder name.
  EXPECT_EQ(interpret("%:dumps()"),
            args({"-dumpdir", "odd %dir/", "-dumpbase", "foo.c", "-dumpbase-ext", ".c"}));
  dump_dir = nullptr;

  // The value -1 stands for the second compilation of a compare-debug run, whose dump names get
  // ".gk" before the extension so that they differ from those of the first.
  compare_debug_mode = -1;
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpbase foo.gk.c -dumpbase-ext .c");
  compare_debug_mode = 0;

  // -dumpbase sets output_base to the base less its extension.
  char base[] = "out", base_with_ext[] = "out.x", ext[] = ".x", cut[] = "out";
  dump_base = base;
  output_base = cut;
  output_base_length = 3;
  // The dump base equals the output base, so there is no extension to report.
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpbase out");
  dump_base = base_with_ext;
  dump_base_ext = ext;
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpbase out.x -dumpbase-ext .x");
  compare_debug_mode = -1;
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpbase out.gk.x -dumpbase-ext .x");
  compare_debug_mode = 0;
  // The next case depends on this: output_base names the dump only when no dump base is given.
  // "prog" then takes the extension of the input and becomes "prog.c".
  dump_base = dump_base_ext = nullptr;

  char link_base[] = "prog";
  output_base = link_base;
  output_base_length = 4;
  EXPECT_STREQ(call_raw("dumps", {}), " -dumpbase prog.c -dumpbase-ext .c");
  output_base = nullptr;
  output_base_length = 0;

  EXPECT_EXIT(interpret("%:dumps(a b)"), fatal_exit, "too many arguments for %:dumps");
}

using compare_debug_test = function_test;

TEST_F(compare_debug_test, dump_option)
{
  set_input("dir/foo.c");
  EXPECT_EQ(interpret("%:compare-debug-dump-opt()"), args());
  // With "." as the file name, the dump is named after the input, and the option is returned with
  // that name.
  set_switches({"-fdump-final-insns=."});
  EXPECT_EQ(interpret("%:compare-debug-dump-opt()"), args({"-fdump-final-insns=foo.c.gkd"}));
  EXPECT_STREQ(debug_dump_names[0], "foo.c.gkd");

  // A name given in full needs no replacement, so nothing is returned; the name is still recorded.
  set_switches({"-fdump-final-insns=/tmp/x.gkd"});
  EXPECT_EQ(interpret("%:compare-debug-dump-opt()"), args());

  // The first compilation picks a seed, the second uses it once.
  compare_debug_mode = 1;
  // The calls from here on depend on their order, because the seed is kept between them. Mode 1
  // creates it, the first call in mode -1 returns the same seed, and the next call finds it used
  // up.
  args first = interpret("%:compare-debug-dump-opt()");
  ASSERT_EQ(first.size(), 1u);
  // Only the prefix is compared, since the seed itself is not fixed.
  EXPECT_EQ(first[0].rfind("-frandom-seed=0x", 0), 0u) << first[0];
  EXPECT_STREQ(debug_dump_names[0], "/tmp/x.gkd");
  compare_debug_mode = -1;
  EXPECT_EQ(interpret("%:compare-debug-dump-opt()"), first);
  // The first compilation records its dump name in slot 0 and the second in slot 1.
  EXPECT_STREQ(debug_dump_names[1], "/tmp/x.gkd");
  EXPECT_EQ(interpret("%:compare-debug-dump-opt()"), args());
  // An explicit seed wins.
  compare_debug_mode = 1;
  set_switches({"-fdump-final-insns=/tmp/x.gkd", "-frandom-seed=7"});
  EXPECT_EQ(interpret("%:compare-debug-dump-opt()"), args());

  EXPECT_EXIT(interpret("%:compare-debug-dump-opt(x)"), fatal_exit,
              "too many arguments to %:compare-debug-dump-opt");
}

TEST_F(compare_debug_test, self_options)
{
  // Outside the second compilation the result is null, not an empty text.
  EXPECT_STREQ(call_raw("compare-debug-self-opt", {}), nullptr);
  compare_debug_mode = -1;
  compare_debug_options = "-gtoggle";
  // The result is spec text itself. It is compared raw because the interpreter would carry out its
  // % directives instead of showing them. The text in compare_debug_options comes last.
  EXPECT_STREQ(call_raw("compare-debug-self-opt", {}),
               "%<o %<MD %<MMD %<MF* %<MG %<MP %<MQ* %<MT* %<fdump-final-insns=* -w -S -o %j "
               "%{!fcompare-debug-second:-fcompare-debug-second} -gtoggle");
  // SetUp does not clear this pointer.
  compare_debug_options = nullptr;
  EXPECT_EXIT(interpret("%:compare-debug-self-opt(x)"), fatal_exit,
              "too many arguments to %:compare-debug-self-opt");
}

using misc_function_test = function_test;

TEST_F(misc_function_test, assembler_header_and_cpu_detection)
{
  // The header goes to standard output and not into the arguments, so the output is captured
  // around the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(interpret("%:print-asm-header()"), args());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Assembler options\n=================\n\n"
            "Use \"-Wa,OPTION\" to pass \"OPTION\" to the assembler.\n\n");
  // The detected processor depends on the machine that runs the test, so only the start of the
  // first argument is checked.
  args cpu = interpret("%:local_cpu_detect(arch 64)");
  ASSERT_FALSE(cpu.empty());
  EXPECT_EQ(cpu[0].rfind("-march=", 0), 0u) << cpu[0];
  EXPECT_EQ(interpret("%:local_cpu_detect(arch 16)"), args());
}

}  // namespace
