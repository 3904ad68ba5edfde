// The candidate list of option spellings, suggestions and completion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config/i386/i386-common.h"
#include "opt-suggestions.h"
#include "opts-common.h"
#include "vec.h"

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Checks the list of option spellings and the two services that read it: suggestions for mistyped
// options and completion of prefixes. The fixture shares one option_suggester, which starts
// without a list and is destroyed after each test. candidates() builds the list when there is none
// yet and copies it into strings, and complete() copies and frees what get_completions hands back.
// Candidates are spelled without their first dash, while completions carry it.
class suggester : public ::testing::Test {
protected:
  option_suggester s = {};
  void TearDown() override { destroy_option_suggester(&s); }

  std::vector<std::string> candidates() {
    if (!s.candidates)
      build_option_suggestions(&s, nullptr);
    return std::vector<std::string>(s.candidates->begin(), s.candidates->end());
  }
  bool has(const std::vector<std::string> &list, const char *spelling) {
    return std::find(list.begin(), list.end(), spelling) != list.end();
  }
  std::vector<std::string> complete(const char *prefix) {
    // The vector can still be null after the call when nothing matches, hence the check before the
    // loop. The strings are allocated apart from the vector, so each needs its own free.
    vec<char *> *results = nullptr;
    get_completions(&s, prefix, results);
    std::vector<std::string> out;
    if (results)
      for (char *r : *results) {
        out.push_back(r);
        free(r);
      }
    vec_free(results);
    return out;
  }
};

TEST_F(suggester, spellings_of_one_option) {
  vec<const char *> *list = nullptr;
  // Putting "no-" after the W gives the negative form, and the "-warn-" pair stands for
  // --warn-unused and --warn-no-unused less a dash.
  add_misspelling_candidates(list, &option_table[OPT_Wunused], "-Wunused");
  std::vector<std::string> got(list->begin(), list->end());
  EXPECT_EQ(got, (std::vector<std::string>{"Wunused", "Wno-unused", "-warn-unused",
                                           "-warn-no-unused"}));
  for (const char *c : *list)
    free(const_cast<char *>(c));
  // vec_free must leave list null: the next call starts a new vector through the same variable,
  // and the last check compares it with null.
  vec_free(list);

  // No "no-" forms for an option that rejects them.
  add_misspelling_candidates(list, &option_table[OPT_march_], "-march=k8");
  got.assign(list->begin(), list->end());
  EXPECT_EQ(got, (std::vector<std::string>{"march=k8", "-machine-arch=k8", "-machine=arch=k8",
                                           "-machine arch=k8"}));
  for (const char *c : *list)
    free(const_cast<char *>(c));
  vec_free(list);

  // The one row that only stops lookups is no spelling at all.
  add_misspelling_candidates(list, &option_table[OPT_gno_D], "-gno-");
  EXPECT_EQ(list, nullptr);
}

TEST_F(suggester, list_holds_negative_forms_values_and_param_spellings) {
  std::vector<std::string> list = candidates();
  // An option with listed values appears with its values, and -fdiagnostics-color= also bare. A
  // parameter has two spellings, one with a blank and one with '='.
  const char *present[] = {
      "Wall", "Wno-all", "fno-exceptions", "fdiagnostics-color=always",
      "fdiagnostics-color=never", "fdiagnostics-color=", "fsanitize=address",
      "fno-sanitize=address", "fno-sanitize=all", "fsanitize-recover=all",
      "fsanitize-recover=", "march=native", "march=znver5", "mtune=generic",
      "Wbidi-chars=unpaired", "-param max-inline-insns-auto=", "-param=max-inline-insns-auto=",
      "mno-avx2",
  };
  for (const char *p : present)
    EXPECT_TRUE(has(list, p)) << p;
  const char *absent[] = {
      "fsanitize=all",    // only valid negated
      "march=",           // the option comes with its values instead
      "mtune=native",     // not a tuning name
      "march=amd",        // a family name, not a processor
      "mno-arch=k8",      // -march= has no negative form
      "gno-",
  };
  for (const char *a : absent)
    EXPECT_FALSE(has(list, a)) << a;
}

TEST_F(suggester, suggestions) {
  struct suggest_case {
    const char *typed;
    const char *expected;  // null: nothing close enough
  };
  // "march=znver" is one character short of both znver1 and znver5, so they tie and the earlier
  // one is suggested.
  const suggest_case cases[] = {
      {"fdiagnostics-colour=always", "fdiagnostics-color=always"},
      {"Wunused-variabel", "Wunused-variable"},
      {"fno-sanitize=adress", "fno-sanitize=address"},
      {"march=znver", "march=znver1"},
      {"xyzzy-plugh-nonsense-words", nullptr},
      {"Wall", nullptr},  // a real option is not "misspelt"
  };
  for (const suggest_case &c : cases) {
    const char *got = suggest_option(&s, c.typed);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.typed;
    else
      EXPECT_EQ(got, nullptr) << c.typed << " gave " << got;
  }
}

TEST_F(suggester, completes_march_values_in_table_order) {
  std::vector<std::string> got = complete("-march=");
  // The loop below indexes got, so a wrong size has to stop the test here. The one extra entry is
  // "native", which follows the rows of the processor table.
  ASSERT_EQ(got.size(), x86_processor_count + 1);
  for (size_t i = 0; i < x86_processor_count; i++)
    EXPECT_EQ(got[i], std::string("-march=") + x86_processor_table[i]);
  EXPECT_EQ(got.back(), "-march=native");
}

TEST_F(suggester, completion_cases) {
  struct completion_case {
    const char *prefix;
    std::vector<std::string> expected;
  };
  // The leading dash of a prefix may be left out: march=ge and -march=ge complete alike.
  const completion_case cases[] = {
      {"-march=ge", {"-march=geode", "-march=generic"}},
      {"march=ge", {"-march=geode", "-march=generic"}},
      {"-mtune=i", {"-mtune=i386", "-mtune=i486", "-mtune=icelake-client",
                    "-mtune=icelake-server", "-mtune=intel"}},
      {"-fdiagnostics-color=", {"-fdiagnostics-color=always", "-fdiagnostics-color=auto",
                                "-fdiagnostics-color=never", "-fdiagnostics-color="}},
      {"-fsanitize=shi", {"-fsanitize=shift", "-fsanitize=shift-base",
                          "-fsanitize=shift-exponent"}},
      {"-zzzznothing", {}},
      {"", {}},
  };
  for (const completion_case &c : cases)
    EXPECT_EQ(complete(c.prefix), c.expected) << c.prefix;
  // A null prefix completes to nothing rather than to the whole list.
  EXPECT_EQ(complete(nullptr), std::vector<std::string>{});
  // A lone '-' is a prefix of every option.
  EXPECT_EQ(complete("-").size(), candidates().size());
}

TEST_F(suggester, fno_completions_are_negative_spellings) {
  std::vector<std::string> got = complete("-fno-");
  // A lower bound leaves room for options to come and go, yet catches a short or empty result,
  // over which the loop below would pass without checking much.
  EXPECT_GT(got.size(), 100u);
  for (const std::string &g : got)
    EXPECT_EQ(g.compare(0, 5, "-fno-"), 0) << g;
  EXPECT_TRUE(has(got, "-fno-exceptions"));
  EXPECT_TRUE(has(got, "-fno-sanitize=all"));
  EXPECT_FALSE(has(got, "-fno-diagnostics-color=always"));  // rejects "no-"
}

TEST_F(suggester, prints_one_completion_a_line) {
  CaptureStdout();
  print_option_completions(&s, "-march=ge");
  EXPECT_EQ(GetCapturedStdout(), "-march=geode\n-march=generic\n");
  CaptureStdout();
  // One capture spans both calls, so neither may print even a blank line.
  print_option_completions(&s, "-nothing-begins-so");
  print_option_completions(&s, "");
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(suggester_lifetime, destroying_an_unbuilt_suggester_is_harmless) {
  // Destroying has to cope with a null list, which is what the fixture's TearDown meets when a
  // test never builds one.
  option_suggester s = {};
  destroy_option_suggester(&s);
  EXPECT_EQ(s.candidates, nullptr);
}

}  // namespace
