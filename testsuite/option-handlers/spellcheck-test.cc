// Edit distance, its cutoff and the closest-string search.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "spellcheck.h"
#include "vec.h"

namespace {

// A vector of the given strings; freed by the caller with vec_free.
vec<const char *> *make_list(std::vector<const char *> items) {
  vec<const char *> *v = nullptr;
  for (const char *s : items)
    vec_safe_push(v, s);
  return v;
}

TEST(edit_distance, half_units) {
  struct distance_case {
    const char *s, *t;
    unsigned expected;
  };
  const distance_case cases[] = {
      {"abc", "ABC", 3},       // three case-only substitutions
      {"ab", "ba", 2},         // one transposition
      {"", "abc", 6},
      {"abc", "", 6},
      {"", "", 0},
      {"kitten", "sitting", 6},
      {"never", "nevr", 2},
      {"abcd", "acbd", 2},
      {"ca", "abc", 6},        // restricted: no edit inside a transposed pair
      {"-fsanitize", "-fsanitize", 0},
      {"Werror", "werror", 1},
  };
  for (const distance_case &c : cases) {
    EXPECT_EQ(edit_distance_strings(c.s, c.t), c.expected) << c.s << " / " << c.t;
    EXPECT_EQ(edit_distance_strings(c.t, c.s), c.expected) << c.t << " / " << c.s;
  }
  EXPECT_EQ(edit_distance_counted("abcdef", 3, "abd", 3), 2u);
}

TEST(edit_distance, cutoff_by_lengths) {
  struct cutoff_case {
    size_t goal, candidate;
    unsigned expected;
  };
  const cutoff_case cases[] = {
      {0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 2, 2}, {3, 4, 2}, {6, 6, 4},
      {6, 7, 4}, {9, 9, 6}, {10, 2, 8}, {2, 10, 8}, {5, 3, 4}, {20, 5, 14},
  };
  for (const cutoff_case &c : cases)
    EXPECT_EQ(get_edit_distance_cutoff(c.goal, c.candidate), c.expected)
        << c.goal << ", " << c.candidate;
}

TEST(closest_string, picks_the_nearest_within_the_cutoff) {
  struct closest_case {
    const char *target;
    std::vector<const char *> candidates;
    const char *expected;  // null: no suggestion
  };
  const closest_case cases[] = {
      {"nevr", {"always", "auto", "never"}, "never"},
      {"bogus", {"always", "auto", "never"}, nullptr},
      // The target itself is never offered, however close.
      {"never", {"never"}, nullptr},
      {"never", {"never", "nevers"}, nullptr},
      // Too far for its length.
      {"ab", {"xyz"}, nullptr},
      {"", {"a", "b"}, nullptr},
      // The first of equally close candidates wins...
      {"colour", {"colou", "colours"}, "colou"},
      // ...unless a later one ends in '=' and the target does not.
      {"fmax-error", {"fmax-errors", "fmax-errors="}, "fmax-errors"},
      {"fmax-errorsx", {"fmax-errors", "fmax-errors="}, "fmax-errors="},
      {"abcdz", {"abcdx", "abcd="}, "abcd="},
      // A target that has its '=' gains nothing from the rule.
      {"abcd=", {"abcdx", "abce="}, "abcdx"},
      {"address", {}, nullptr},
      // Letter case costs half.
      {"Wall", {"wall", "Wal"}, "wall"},
  };
  for (const closest_case &c : cases) {
    vec<const char *> *list = make_list(c.candidates);
    vec<const char *> *empty_holder = nullptr;
    const vec<const char *> *arg = list;
    vec_safe_reserve(empty_holder, 1);  // an empty but real vector for {}
    if (!list)
      arg = empty_holder;
    const char *got = find_closest_string(c.target, arg);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.target;
    else
      EXPECT_EQ(got, nullptr) << c.target << " gave " << got;
    vec_free(list);
    vec_free(empty_holder);
  }
}

TEST(closest_string, list_and_hint) {
  vec<const char *> *list = make_list({"always", "auto", "never"});
  char *text = nullptr;
  EXPECT_STREQ(candidates_list_and_hint("alway", &text, list), "always");
  EXPECT_STREQ(text, "always auto never");
  free(text);
  EXPECT_EQ(candidates_list_and_hint("zzzzzz", &text, list), nullptr);
  EXPECT_STREQ(text, "always auto never");
  free(text);
  vec_free(list);
}

}  // namespace
