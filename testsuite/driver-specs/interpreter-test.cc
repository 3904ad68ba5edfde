// The spec interpreter and its brace constructs: spec text, switches and
// input in; argument vector out.
#include "testsuite/driver-specs/spec-fixture.h"
#include "testsuite/kit/heap-in-use.h"

#include "zav-execute.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstdlib>
#include <cstring>

using args = std::vector<std::string>;

// Switches are recorded in the order listed, and the order matters because a later switch can
// cancel an earlier one. An empty expected list requires that the spec runs and yields nothing.
struct interpret_case {
  const char *name;
  std::vector<spec_case_switch> switches;
  const char *input;   // null: no current input
  const char *spec;
  args expected;
};

class interpret_table : public spec_test,
                        public ::testing::WithParamInterface<interpret_case> {};

TEST_P(interpret_table, produces_arguments)
{
  const interpret_case &c = GetParam();
  set_switches(c.switches);
  // Rows with a null input keep the empty input record that SetUp installed.
  if (c.input)
    set_input(c.input);
  EXPECT_EQ(interpret(c.spec), c.expected);
}

// Several rows come in pairs that differ in one thing. With -O2 then -O0, %{O*} passes both on,
// while %{O2} yields nothing because the later -O0 cancels it; -Wfoo and -Wno-foo cancel each
// other in the same way, whichever comes last winning. In suffix_substitution, %.d before %* swaps
// the suffix of the switch's argument, so x/y.o becomes x/y.d. In ordered_list, %{S*&T*} keeps
// command-line order instead of grouping by letter.
static const interpret_case interpret_cases[] = {
  {"plain_words", {}, nullptr, "a  b\tc", {"a", "b", "c"}},
  {"escaped_blank", {}, nullptr, "a\\ b", {"a b"}},
  {"percent", {}, nullptr, "100%%", {"100%"}},
  {"empty_argument", {}, nullptr, "a %\" b", {"a", "", "b"}},
  {"switch_with_argument", {{"-o", {"out"}}}, nullptr, "%{o*}", {"-o", "out"}},
  {"substitution_of_argument", {{"-o", {"out"}}}, nullptr, "%{o*:%*}", {"out"}},
  {"negated_absent", {}, nullptr, "%{!S:-x}", {"-x"}},
  {"negated_present", {{"-S", {}}}, nullptr, "%{!S:-x}", {}},
  {"disjunction", {{"-fpic", {}}}, nullptr, "%{fPIC|fpic:-X}", {"-X"}},
  {"one_letter_star_sees_all", {{"-O2", {}}, {"-O0", {}}}, nullptr, "%{O*}", {"-O2", "-O0"}},
  {"later_O_cancels", {{"-O2", {}}, {"-O0", {}}}, nullptr, "%{O2}", {}},
  {"n_way_first", {{"-m32", {}}}, nullptr, "%{m32:A;m64:B;:C}", {"A"}},
  {"n_way_second", {{"-m64", {}}}, nullptr, "%{m32:A;m64:B;:C}", {"B"}},
  {"n_way_otherwise", {}, nullptr, "%{m32:A;m64:B;:C}", {"C"}},
  {"ordered_list", {{"-T1", {}}, {"-S2", {}}, {"-T3", {}}}, nullptr, "%{S*&T*}",
   {"-T1", "-S2", "-T3"}},
  {"suffix_test_hit", {}, "a.c", "%{.c:X}", {"X"}},
  {"suffix_test_miss", {}, "a.cc", "%{.c:X}", {}},
  {"define_as_separate_argument", {{"-D", {"NDEBUG"}}}, nullptr, "%{DNDEBUG:yes}", {"yes"}},
  {"negative_form_cancels", {{"-Wfoo", {}}, {"-Wno-foo", {}}}, nullptr, "%{Wfoo:on}", {}},
  {"later_positive_cancels_negative", {{"-Wno-foo", {}}, {"-Wfoo", {}}}, nullptr,
   "%{Wno-foo:off}", {}},
  {"ignored_switch", {{"-fdump-final-insns", {}}}, nullptr,
   "%<fdump-final-insns %{fdump-final-insns}", {}},
  {"starred_prefix_passes_all", {{"-Wall", {}}, {"-Wextra", {}}}, nullptr, "%{W*}",
   {"-Wall", "-Wextra"}},
  {"nested_condition", {{"-c", {}}, {"-o", {"x.o"}}}, "a.cc", "%{c:%{o*:%*}%{!o*:%b.o}}",
   {"x.o"}},
  {"base_name", {}, "dir/a.cc", "%b %B", {"a", "a.cc"}},
  {"suffix_substitution", {{"-o", {"x/y.o"}}}, "a.cc", "%{o*:%.d%*}", {"x/y.d"}},
  {"object_suffix", {}, "a.cc", "%b%O", {"a.o"}},
  {"named_spec", {{"-posix", {}}}, nullptr, "%(cpp)", {"-D_POSIX_SOURCE"}},
  {"unknown_named_spec", {}, nullptr, "a%(no_such_spec)b", {"ab"}},
  {"input_name", {}, "src/x.cc", "%i", {"src/x.cc"}},
  {"devnull_for_j", {}, "a.cc", "-o %j", {"-o", "/dev/null"}},
};

// The row names become part of the test names, so each must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(spec, interpret_table, ::testing::ValuesIn(interpret_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(spec_test, same_suffix_temporary_is_shared)
{
  set_input("a.cc");
  // Both uses of %g.s agree on one name for the suffix. %u.s makes a different name, and %U.s
  // gives that one back instead of making a third.
  args a = interpret("%g.s %g.s %u.s %U.s");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], a[1]);
  EXPECT_NE(a[0], a[2]);
  EXPECT_EQ(a[2], a[3]);
  EXPECT_EQ(a[0].substr(a[0].size() - 2), ".s");
  // The four strings hold two distinct names, so the second unlink of each pair fails; the results
  // are ignored.
  for (const std::string &name : a)
    unlink(name.c_str());
}

TEST_F(spec_test, linker_option_seen_once_ends_the_spec)
{
  // The options collected by %x outlive a single interpretation. The first call records -lfoo and
  // goes on to a; the second finds it recorded and stops before b; %X in the third still yields it
  // once.
  EXPECT_EQ(interpret("%x{-lfoo} a"), (args{"a"}));
  EXPECT_EQ(interpret("%x{-lfoo} b"), (args{}));
  EXPECT_EQ(interpret("%X"), (args{"-lfoo"}));
}

TEST_F(spec_test, ignored_switch_stays_out_of_options_unless_kept)
{
  set_switches({{"-fa", {}}, {"-fb", {}}});
  // The resulting arguments do not matter here. %< and %> leave their marks in live_bits, and the
  // entries stand in the order given above: 0 is -fa, 1 is -fb.
  interpret("%<fa %>fb");
  EXPECT_TRUE(switches.entries[0].live_bits & live_ignored);
  EXPECT_FALSE(switches.entries[0].live_bits & live_kept_for_driver);
  EXPECT_TRUE(switches.entries[1].live_bits & live_kept_for_driver);
}

TEST_F(spec_test, spec_type_test_uses_compiler_key)
{
  // The key is matched without its leading '@' and as a whole, so c++-header does not satisfy the
  // ,c++ test although it begins with the same letters.
  compiler_entry header = {"@c++-header", "", nullptr, 0, 0};
  current_compiler = &header;
  EXPECT_EQ(interpret("%{,c++-header:Y}%{,c++:N}"), (args{"Y"}));
}

TEST_F(spec_test, unrecognised_directive_reports_and_goes_on)
{
  // interpret also expects a return of 0, so the report about %q does not fail the spec, unlike
  // %e.
  EXPECT_EQ(interpret("a %q b"), (args{"a", "b"}));
}

using spec_death_test = spec_test;

TEST_F(spec_death_test, malformed_specs_are_fatal)
{
  // The messages are regular expressions. The dots in '.:C.' stand for the braces, and the star in
  // '%\\*}' is escaped, since unescaped these characters could be read as operators.
  const struct {
    const char *spec;
    const char *message;
  } cases[] = {
    {"abc %", "spec 'abc %' invalid"},
    {"%{:C}", "braced spec '.:C.' is invalid at ':'"},
    {"%{fa|fb:%*}", "braced spec body '%\\*}' is invalid"},
    {"%{fa:x", "braced spec body 'x' is invalid"},
    {"%(unterminated", "invalid"},
    {"%Wx", "has invalid '%Wx'"},
    {"%{S*&!T}", "is invalid at"},
  };
  // Each case runs in a child process, so a fatal exit with status 1 does not end the loop.
  for (const auto &c : cases)
    EXPECT_EXIT(interpret_spec_fresh(c.spec, nullptr), ::testing::ExitedWithCode(1), c.message)
      << c.spec;
}

TEST_F(spec_death_test, self_reference_ends_with_an_error)
{
  // Expanding the text calls for the same spec again, one level deeper each time, until the depth
  // limit ends the run.
  define_user_spec("loop", "x %(loop)", false);
  EXPECT_EXIT(interpret_spec_fresh("%(loop)", nullptr), ::testing::ExitedWithCode(1),
              "spec nesting too deep");
}

TEST_F(spec_test, named_switches_are_validated)
{
  set_switches({{"-fexample", {}}, {"-mother", {}}, {"-Dx", {}}});
  // The text starts just inside an opening "%{". fex* validates -fexample by prefix, the nested
  // %{Dx} validates -Dx, and nothing names -mother.
  mark_named_switches_valid("fex*:%{Dx}} rest", false, true);
  EXPECT_TRUE(switches.entries[0].validated);
  EXPECT_FALSE(switches.entries[1].validated);
  EXPECT_TRUE(switches.entries[2].validated);
}

TEST_F(spec_test, option_lists_and_directories)
{
  // These lists are global and SetUp leaves them alone, so entries from an earlier test are
  // dropped first.
  vec_safe_truncate(assembler_option_list, 0);
  vec_safe_truncate(preprocessor_option_list, 0);
  vec_safe_push(assembler_option_list, const_cast<char *>("-a1"));
  vec_safe_push(preprocessor_option_list, const_cast<char *>("-p1"));
  EXPECT_EQ(interpret("x%Y y%Z"), (args{"x", "-a1", "y", "-p1"}));
  // A null directory makes %M expand to ".", so lib%M gives "lib." below.
  multilib_os_dir = nullptr;
  EXPECT_EQ(interpret("lib%M"), (args{"lib."}));
  multilib_os_dir = "../lib64";
  EXPECT_EQ(interpret("-L/usr/lib/%M"), (args{"-L/usr/lib/../lib64"}));
  EXPECT_EQ(interpret("%M"), (args{})) << "appended text alone begins no argument";
  // SetUp does not reset this global, so later tests would see ../lib64.
  multilib_os_dir = nullptr;
}

TEST_F(spec_test, function_results_in_conditions)
{
  // A function serves as a condition by succeeding or failing: 2 is greater than 1, so the first
  // body is taken, and the failing gt(1 2) is negated to reach the second.
  EXPECT_EQ(interpret("%{%:gt(2 1):yes} %{!%:gt(1 2):no-is-true}"), (args{"yes", "no-is-true"}));
  EXPECT_EQ(interpret("%{%:gt(1 2):never;:otherwise}"), (args{"otherwise"}));
}

TEST_F(spec_test, error_directive_fails_the_spec)
{
  // These two checks call the interpreter directly because interpret() itself expects a return of
  // 0.
  EXPECT_EQ(interpret_spec_fresh("a %estop here\nb", nullptr), -1);
  EXPECT_EQ(interpret_spec_fresh("%{S:%eunused}", nullptr), 0) << "an unchosen body reports nothing";
}

TEST_F(spec_test, response_group_writes_one_argument_per_line)
{
  set_switches({{"-Lone", {}}, {"-Ltwo words", {}}});
  at_files_used = true;
  args a = interpret("%@{L*}");
  // Cleared before the first ASSERT, which could leave the test early and keep the global set for
  // later tests.
  at_files_used = false;
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0][0], '@');
  FILE *f = fopen(a[0].c_str() + 1, "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  // The blank inside -Ltwo words is written with a backslash, so a reader of the file gets one
  // argument back and not two.
  EXPECT_EQ(std::string(buf, n), "-Lone\n-Ltwo\\ words\n");
  unlink(a[0].c_str() + 1);
  EXPECT_EQ(interpret("%@{L*}"), (args{"-Lone", "-Ltwo words"})) << "without @files, in place";
}

TEST_F(spec_test, function_call_inside_a_response_group_keeps_what_it_collected)
{
  set_switches({{"-La", {}}});
  at_files_used = true;
  // The function's own arguments are interpreted while the group is half collected; -x, gathered
  // before the call, has to survive it, and -y has to follow.
  args a = interpret("%@{La:-x %:gt(2 1) -y}");
  at_files_used = false;
  ASSERT_EQ(a.size(), 1u);
  FILE *f = fopen(a[0].c_str() + 1, "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  unlink(a[0].c_str() + 1);
  EXPECT_EQ(std::string(buf, n), "-x\n-y\n");
}

// Every command exports TRESK_ZAV_OPTIONS afresh; the text it replaces is
// given back, so a run of many commands does not pile them up.
TEST_F(spec_test, each_command_replaces_the_options_text)
{
  set_switches({{"-O2", {}}, {"-o", {"it's"}}});
  build_tresk_options();
  EXPECT_STREQ(getenv("TRESK_ZAV_OPTIONS"), "'-O2' '-o' 'it'\\''s'");
  // Taken after one call, so the text that stays in the environment is already counted.
  size_t before = zavtest::heap_in_use();
  for (int i = 0; i < 5000; i++)
    build_tresk_options();
  // The value alone is 20 characters long, so keeping one copy per call would add at least 100,000
  // bytes over 5,000 calls, far above the allowance.
  EXPECT_LT(zavtest::heap_in_use(), before + 16384);
  EXPECT_STREQ(getenv("TRESK_ZAV_OPTIONS"), "'-O2' '-o' 'it'\\''s'");
}
