// Random extended patterns against a small reference matcher that
// computes, by sets of end positions, the leftmost-longest match.  The
// backtracking engine must find the same start and end.
#include "support/regex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zav_regex::regcomp;
using zav_regex::regex_t;
using zav_regex::regexec;
using zav_regex::regfree;
using zav_regex::regmatch_t;

// Builds random pattern trees, prints each as an extended regular expression and checks the
// engine's match against one computed straight from the tree. The generator makes the tree, show
// turns it into pattern text, and ends maps a set of start positions to the set of positions where
// a match can end. The test tries starts from the left and takes the highest end, which is the
// leftmost-longest match by definition. The global newline_mode must be set before ends is called
// and must agree with the flags given to regcomp.
struct node {
  // Decides which other fields count: lit uses ch, set uses chars and negated, rep uses lo, hi and
  // one kid, grp has one kid, and cat and alt have a list. A cat without kids stands for the empty
  // pattern.
  enum kind_t { lit, any, set, bol, eol, cat, alt, grp, rep } kind;
  char ch = 0;
  std::string chars;
  bool negated = false;
  int lo = 0, hi = -1; // hi -1: no upper bound
  std::vector<node> kids;
};

node make_node(node::kind_t kind) {
  node n;
  n.kind = kind;
  return n;
}

// Fully determined by its seed, so a failing round comes back on the next run. Adding or removing
// a call of next changes the patterns that follow.
struct generator {
  uint32_t state;
  unsigned next(unsigned n) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so they are shifted out before
    // the remainder is taken. n must not be 0.
    return (state >> 8) % n;
  }

  node leaf() {
    node n;
    unsigned k = next(20);
    // Of 20 equal chances, 12 give a literal, and two each give ".", a set, an anchor and an empty
    // group.
    if (k < 12) {
      n.kind = node::lit;
      n.ch = "ab"[next(2)];
    } else if (k < 14) {
      n.kind = node::any;
    } else if (k < 16) {
      n.kind = node::set;
      n.chars = next(3) == 0 ? "ab" : next(2) ? "a" : "b";
      n.negated = next(3) == 0;
    } else if (k < 18) {
      n.kind = next(2) ? node::bol : node::eol;
    } else {
      n.kind = node::grp;
      n.kids.push_back(make_node(node::cat));
    }
    return n;
  }

  node make(int depth) {
    unsigned k = next(20);
    // Running out of depth forces a leaf, which ends the recursion.
    if (depth <= 0 || k < 6)
      return leaf();
    node n;
    if (k < 10) {
      n.kind = node::cat;
      for (unsigned i = 0, count = 2 + next(2); i < count; i++)
        n.kids.push_back(make(depth - 1));
    } else if (k < 13) {
      // An alternation is built inside a group because "|" binds loosest. Without the parentheses
      // "a" followed by "a|b" would print as "aa|b", a different pattern from the tree.
      node choice = make_node(node::alt);
      for (unsigned i = 0, count = 2 + next(2); i < count; i++)
        choice.kids.push_back(make(depth - 1));
      n.kind = node::grp;
      n.kids.push_back(choice);
    } else if (k < 16) {
      n.kind = node::grp;
      n.kids.push_back(make(depth - 1));
    } else {
      // Pairs of lo and hi; {0, 0} makes an item that may match only the empty string.
      static const int bounds[][2] = {{0, -1}, {1, -1}, {0, 1}, {2, 2}, {0, 2}, {1, 3}, {2, -1}, {0, 0}};
      const int *b = bounds[next(8)];
      n.kind = node::rep;
      n.lo = b[0];
      n.hi = b[1];
      node item = next(2) ? make(depth - 1) : leaf();
      // Repeated items are groups or single atoms, never bare anchors.
      if (item.kind != node::lit && item.kind != node::any && item.kind != node::set &&
          item.kind != node::grp) {
        // The group also keeps the repetition on the whole item: a sequence "ab" under "*" prints
        // as "(ab)*" and not as "ab*".
        node g = make_node(node::grp);
        g.kids.push_back(item);
        item = g;
      }
      n.kids.push_back(item);
    }
    return n;
  }
};

std::string show(const node &n) {
  switch (n.kind) {
  case node::lit:
    return std::string(1, n.ch);
  case node::any:
    return ".";
  case node::set:
    return "[" + std::string(n.negated ? "^" : "") + n.chars + "]";
  case node::bol:
    return "^";
  case node::eol:
    return "$";
  case node::cat: {
    std::string out;
    for (const node &k : n.kids)
      out += show(k);
    return out;
  }
  case node::alt: {
    std::string out;
    for (size_t i = 0; i < n.kids.size(); i++)
      out += (i ? "|" : "") + show(n.kids[i]);
    return out;
  }
  case node::grp:
    return "(" + show(n.kids[0]) + ")";
  case node::rep: {
    std::string item = show(n.kids[0]);
    // The short forms are tried before the braces, so {0, -1} prints "*", while {2, -1} prints
    // "{2,}", {2, 2} prints "{2}" and {1, 3} prints "{1,3}".
    if (n.lo == 0 && n.hi == -1)
      return item + "*";
    if (n.lo == 1 && n.hi == -1)
      return item + "+";
    if (n.lo == 0 && n.hi == 1)
      return item + "?";
    if (n.hi == -1)
      return item + "{" + std::to_string(n.lo) + ",}";
    if (n.lo == n.hi)
      return item + "{" + std::to_string(n.lo) + "}";
    return item + "{" + std::to_string(n.lo) + "," + std::to_string(n.hi) + "}";
  }
  }
  return "";
}

// With newline_mode (ZAV_REG_NEWLINE) "." and negated sets skip the
// newline, and "^" and "$" also match after and before one.
bool newline_mode;

// The end positions (as bits) reachable from the start positions.
uint32_t ends(const node &n, const std::string &s, uint32_t starts) {
  // Bit i stands for the position before character i, and bit size for the end of the subject.
  // Subjects have at most 7 characters, so 8 bits of the word are used.
  int size = (int)s.size();
  uint32_t out = 0;
  switch (n.kind) {
  case node::lit:
  case node::any:
  case node::set:
    for (int i = 0; i < size; i++) {
      if (!(starts >> i & 1))
        continue;
      // For a set, comparing membership with negated by != flips the answer when the set is
      // negated.
      bool ok = n.kind == node::any ||
                (n.kind == node::lit ? s[i] == n.ch
                                     : (n.chars.find(s[i]) != std::string::npos) != n.negated);
      if (newline_mode && s[i] == '\n' && n.kind != node::lit)
        ok = false;
      if (ok)
        out |= 1u << (i + 1);
    }
    return out;
  case node::bol:
    // Marks the positions where the anchor holds, then keeps those among the starts, as an anchor
    // consumes nothing. Testing i == 0 first keeps s[i - 1] within the string.
    for (int i = 0; i <= size; i++)
      if (i == 0 || (newline_mode && s[i - 1] == '\n'))
        out |= 1u << i;
    return starts & out;
  case node::eol:
    for (int i = 0; i <= size; i++)
      if (i == size || (newline_mode && s[i] == '\n'))
        out |= 1u << i;
    return starts & out;
  case node::cat:
    // The ends of one part are the starts of the next. With no parts the starts come back
    // unchanged, which is how "()" matches the empty string.
    for (const node &k : n.kids)
      starts = ends(k, s, starts);
    return starts;
  case node::alt:
    for (const node &k : n.kids)
      out |= ends(k, s, starts);
    return out;
  case node::grp:
    return ends(n.kids[0], s, starts);
  case node::rep: {
    // Past the required passes only one that consumes a character can add a position, so size
    // further passes are enough without an upper bound. For "a{2,}" on "aaab" from 0 the passes
    // reach 1, 2, 3 and then nothing; from the second on they are collected, giving ends 2 and 3.
    int passes = n.hi >= 0 ? n.hi : n.lo + size + 1;
    uint32_t current = starts;
    // Zero repetitions leave each start as an end. With hi 0 the loop does not run and this is the
    // whole result.
    if (n.lo == 0)
      out = current;
    for (int k = 1; k <= passes && current; k++) {
      current = ends(n.kids[0], s, current);
      if (k >= n.lo)
        out |= current;
    }
    return out;
  }
  }
  return 0;
}

class regex_reference : public ::testing::TestWithParam<bool> {};

TEST_P(regex_reference, leftmost_longest) {
  newline_mode = GetParam();
  const char *alphabet = newline_mode ? "ab\n" : "ab";
  int flags = zav_regex::ZAV_REG_EXTENDED | (newline_mode ? zav_regex::ZAV_REG_NEWLINE : 0);
  generator gen{12345};
  for (int round = 0; round < 5000; round++) {
    node pattern = make_node(node::cat);
    for (unsigned i = 0, count = 1 + gen.next(4); i < count; i++)
      pattern.kids.push_back(gen.make(3));
    std::string text = show(pattern);
    std::string subject;
    for (unsigned i = 0, length = gen.next(8); i < length; i++)
      subject += alphabet[gen.next(newline_mode ? 3 : 2)];
    int want_start = -1, want_end = -1;
    // Runs up to and including the subject's size, since an empty match may lie at the very end.
    // The first start with an end wins.
    for (int start = 0; start <= (int)subject.size() && want_start < 0; start++) {
      uint32_t e = ends(pattern, subject, 1u << start);
      if (e) {
        want_start = start;
        // Scanning from the top finds the longest match first. An empty match has the bit of its
        // own start set, so e is not zero then either.
        for (int i = (int)subject.size(); i >= 0; i--)
          if (e >> i & 1) {
            want_end = i;
            break;
          }
      }
    }
    regex_t re;
    ASSERT_EQ(regcomp(&re, text.c_str(), flags), 0) << text;
    regmatch_t m[1];
    int result = regexec(&re, subject.c_str(), 1, m, 0);
    if (want_start < 0) {
      EXPECT_EQ(result, zav_regex::ZAV_REG_NOMATCH) << text << " on \"" << subject << '"';
    } else {
      ASSERT_EQ(result, 0) << text << " on \"" << subject << '"';
      EXPECT_EQ(m[0].rm_so, want_start) << text << " on \"" << subject << '"';
      EXPECT_EQ(m[0].rm_eo, want_end) << text << " on \"" << subject << '"';
    }
    regfree(&re);
  }
}

INSTANTIATE_TEST_SUITE_P(newline, regex_reference, ::testing::Bool());

} // namespace
