// The regular expressions through their POSIX and lower-level entries.
#include "support/regex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Lookup finds these before the C library's names, which the test
// framework's headers bring in.
namespace {
using namespace zav_regex;
using zav_regex::regcomp;
using zav_regex::regerror;
using zav_regex::regex_t;
using zav_regex::regexec;
using zav_regex::regfree;
using zav_regex::regmatch_t;
using zav_regex::regoff_t;

// Tests the POSIX functions first, then the lower-level entries beneath them, mostly from tables
// of patterns with expected registers or error codes. A POSIX test compiles into a regex_t, runs
// it and frees it. The lower-level tests set a global syntax value, compile into a compiled_regex
// whose buffers they free themselves, and restore the old syntax so that later tests are not
// affected. The last tests cover repeated runs of one compiled pattern and the entries that keep a
// single static pattern.
constexpr int nomatch = ZAV_REG_NOMATCH;
constexpr int ere = ZAV_REG_EXTENDED;

// The registers as "so,eo so,eo ..." for the first n entries.
std::string format_matches(const regmatch_t *m, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (i)
      out += ' ';
    // A register that took no part prints as "-1,-1", so a table row can require that a group
    // stayed unset.
    out += std::to_string(m[i].rm_so) + ',' + std::to_string(m[i].rm_eo);
  }
  return out;
}

struct match_case {
  const char *pattern;
  int cflags;
  const char *subject;
  int eflags;
  int result;
  // Also decides how many entries are requested from regexec, so groups beyond those listed are
  // not checked.
  const char *registers; // pmatch[0..] when the result is 0
};

// One more than the number of blanks: "0,2 0,1" gives 2. An empty text gives 1, so rows without a
// match still ask for one register.
size_t count_registers(const char *text) {
  size_t n = 1;
  for (const char *p = text; *p; p++)
    n += *p == ' ';
  return n;
}

// The overall match is the longest, and a repeated group keeps its last pass. "(ab|a)(bc|c)" on
// "abc" gives "0,3 0,2 2,3", the first group taking "ab". "(a|b)*c" on "abac" leaves the group at
// 2,3, its third pass. "x(a?){3}y" on "xaay" needs three passes for two letters, so the last one
// is empty at 3,3.
const match_case match_cases[] = {
    // Basic syntax.
    {"abc", 0, "xabcx", 0, 0, "1,4"},
    {"a\\{3\\}", 0, "aaaa", 0, 0, "0,3"},
    {"a\\{3\\}", 0, "aa", 0, nomatch, ""},
    {"a\\{2,3\\}", 0, "aaaa", 0, 0, "0,3"},
    {"a\\{,2\\}b", 0, "aab", 0, 0, "0,3"},
    {"a{2}", 0, "a{2}", 0, 0, "0,4"},
    {"a+", 0, "aa+", 0, 0, "1,3"},
    {"a?", 0, "a?", 0, 0, "0,2"},
    {"a\\+", 0, "xaaa", 0, 0, "1,4"},
    {"*a", 0, "x*a", 0, 0, "1,3"},
    {"^*a", 0, "*a", 0, 0, "0,2"},
    {"\\(ab\\)*c", 0, "ababc", 0, 0, "0,5 2,4"},
    {"\\(a\\)\\1", 0, "xaa", 0, 0, "1,3 1,2"},
    {"a\\|b", 0, "cb", 0, 0, "1,2"},
    {"(a)", 0, "(a)", 0, 0, "0,3"},
    {"a^b$c", 0, "a^b$c", 0, 0, "0,5"},
    {"\\(^a\\)", 0, "ba", 0, nomatch, ""},
    // Extended syntax.
    {"a|ab", ere, "ab", 0, 0, "0,2"},
    {"(a*)*b", ere, "ab", 0, 0, "0,2 0,1"},
    {"(a*)+b", ere, "aab", 0, 0, "0,3 0,2"},
    {"(a|b)*c", ere, "abac", 0, 0, "0,4 2,3"},
    {"(ab|a)(bc|c)", ere, "abc", 0, 0, "0,3 0,2 2,3"},
    {"(a)(b)?", ere, "a", 0, 0, "0,1 0,1 -1,-1"},
    {"(a)|b", ere, "b", 0, 0, "0,1 -1,-1"},
    {"(a)x|ay", ere, "ay", 0, 0, "0,2 -1,-1"},
    {"(a)x|a\\1", ere, "aa", 0, nomatch, ""},
    {"VV((.|())*()*)\\)", ere, "VV))()", 0, 0, "0,6 2,5 4,5 5,5"},
    {"x{0}y", ere, "xy", 0, 0, "1,2"},
    {"x{1}", ere, "xx", 0, 0, "0,1"},
    {"x{2,}", ere, "xxxx", 0, 0, "0,4"},
    {"x{,2}", ere, "xxx", 0, 0, "0,2"},
    {"(ab){2}c", ere, "abababc", 0, 0, "2,7 4,6"},
    {"a*{2}", ere, "aa", 0, 0, "0,2"},
    {"b*{2,3}c", ere, "c", 0, 0, "0,1"},
    {"x(a?){3}y", ere, "xaay", 0, 0, "0,4 3,3"},
    {"x(a?){3}y", ere, "xaaaay", 0, nomatch, ""},
    {"(|b){1,3}", ere, "bbb", 0, 0, "0,3 2,3"},
    {"(.|()){2,}", ere, "", 0, 0, "0,0 0,0"},
    {"(b){0,2}(.){0}(a)?", ere, "ba", 0, 0, "0,2 0,1 -1,-1 1,2"},
    {"a?b+c*", ere, "xbbc", 0, 0, "1,4"},
    {"a)", ere, "a)", 0, 0, "0,2"},
    {"a*", ere, "bbb", 0, 0, "0,0"},
    {"", ere, "abc", 0, 0, "0,0"},
    {"a.c", ere, "a\nc", 0, 0, "0,3"},
    {"ABC", ere | ZAV_REG_ICASE, "xabc", 0, 0, "1,4"},
    {"a*\n", ere, "baa\n", 0, 0, "1,4"},
    {".*\n", ere | ZAV_REG_NEWLINE, "ab\ncd\n", 0, 0, "0,3"},
    // Bracket expressions.
    {"[a-c]+", ere, "xxbcay", 0, 0, "2,5"},
    {"[^a-c]", ere, "abcd", 0, 0, "3,4"},
    {"[]a]+", ere, "x]a]", 0, 0, "1,4"},
    {"[a-]+", ere, "x-a", 0, 0, "1,3"},
    {"[[:digit:]]+", ere, "ab123c", 0, 0, "2,5"},
    {"[[:alpha:][:space:]]+", ere, "1a b2", 0, 0, "1,4"},
    {"[[:upper:]]", ere | ZAV_REG_ICASE, "1a", 0, 0, "1,2"},
    {"[[:xdigit:]]+", ere, "xyzBEEF", 0, 0, "3,7"},
    {"[[.-.]]", ere, "a-", 0, 0, "1,2"},
    {"[[=a=]]", ere, "ba", 0, 0, "1,2"},
    {"[[:abc]", ere, "b", 0, 0, "0,1"},
    {"[\\n]", ere, "\\", 0, 0, "0,1"},
    {"[A-Z]", ere | ZAV_REG_ICASE, "q", 0, 0, "0,1"},
    // Back references.
    {"(a+)b\\1", ere, "aabaa", 0, 0, "0,5 0,2"},
    {"(a)|b\\1", ere, "b", 0, nomatch, ""},
    {"(a*)x\\1", ere, "x", 0, 0, "0,1 0,0"},
    {"(A)\\1", ere | ZAV_REG_ICASE, "aA", 0, 0, "0,2 0,1"},
    // A repeated empty back reference ends its loop.
    {"()\\1*", ere, "a", 0, 0, "0,0 0,0"},
    {"(a*)\\1+$", ere, "b", 0, 0, "1,1 1,1"},
    // Word and buffer operators.
    {"\\bfoo\\b", ere, "a foo b", 0, 0, "2,5"},
    {"\\<fo", ere, "ofo fo", 0, 0, "4,6"},
    {"oo\\>", ere, "foob foo", 0, 0, "6,8"},
    {"\\Bo", ere, "foo", 0, 0, "1,2"},
    {"\\w+", ere, "  ab_1 ", 0, 0, "2,6"},
    {"\\W", ere, "ab c", 0, 0, "2,3"},
    {"\\`a", ere, "aa", 0, 0, "0,1"},
    {"a\\'", ere, "aa", 0, 0, "1,2"},
    // Newlines and anchors.
    {"^b", ere, "a\nb", 0, nomatch, ""},
    {"^b", ere | ZAV_REG_NEWLINE, "a\nb", 0, 0, "2,3"},
    {"a$", ere, "a\nb", 0, nomatch, ""},
    {"a$", ere | ZAV_REG_NEWLINE, "a\nb", 0, 0, "0,1"},
    {"a.b", ere | ZAV_REG_NEWLINE, "a\nb", 0, nomatch, ""},
    {"[^a]", ere | ZAV_REG_NEWLINE, "\n", 0, nomatch, ""},
    {"[^a]", ere, "\n", 0, 0, "0,1"},
    {"^a", ere, "a", ZAV_REG_NOTBOL, nomatch, ""},
    {"a$", ere, "a", ZAV_REG_NOTEOL, nomatch, ""},
    {"^b", ere | ZAV_REG_NEWLINE, "a\nb", ZAV_REG_NOTBOL, 0, "2,3"},
    {"a$", ere | ZAV_REG_NEWLINE, "a\nb", ZAV_REG_NOTEOL, 0, "0,1"},
    {"^$", ere, "", 0, 0, "0,0"},
    // The version numbers of the driver.
    {"^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", ere, "31.7.2", 0, 0, "0,6 0,2 4,6 5,6"},
    {"^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", ere, "0.1", 0, 0, "0,3 0,1 1,3 2,3"},
};

class regex_match_table : public ::testing::TestWithParam<match_case> {};

TEST_P(regex_match_table, registers) {
  const match_case &c = GetParam();
  regex_t re;
  // Stops the row here on failure, since there would be no compiled pattern for regexec to run.
  ASSERT_EQ(regcomp(&re, c.pattern, c.cflags), 0) << c.pattern;
  // A row may list at most 8 registers; a longer one needs a larger array.
  regmatch_t m[8];
  size_t n = count_registers(c.registers);
  int result = regexec(&re, c.subject, n, m, c.eflags);
  EXPECT_EQ(result, c.result) << c.pattern << " on " << c.subject;
  // The registers are compared only when a match was both expected and found; a wrong result has
  // been reported just above.
  if (result == 0 && c.result == 0)
    EXPECT_EQ(format_matches(m, n), c.registers) << c.pattern << " on " << c.subject;
  regfree(&re);
}

INSTANTIATE_TEST_SUITE_P(cases, regex_match_table, ::testing::ValuesIn(match_cases));

TEST(regex_version, accepts_and_rejects) {
  regex_t re;
  // A number is either 0 alone or starts with 1 to 9, and a dot must be followed by another
  // number. So "01.2" fails after its 0, "1." for want of a number, and "1.02" at the 2.
  ASSERT_EQ(regcomp(&re, "^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", ZAV_REG_EXTENDED | ZAV_REG_NOSUB), 0);
  for (const char *good : {"31.7.2", "0.1", "0", "10.0.3"})
    EXPECT_EQ(regexec(&re, good, 0, nullptr, 0), 0) << good;
  for (const char *bad : {"01.2", "1..2", "1.", "", ".1", "1.02", "a"})
    EXPECT_EQ(regexec(&re, bad, 0, nullptr, 0), ZAV_REG_NOMATCH) << bad;
  regfree(&re);
}

TEST(regex_nosub, leaves_matches_alone) {
  regex_t re;
  ASSERT_EQ(regcomp(&re, "(a)b", ZAV_REG_EXTENDED | ZAV_REG_NOSUB), 0);
  // 7 lies beyond the end of both subjects, so no match could produce it; entries still at 7,7
  // were not written.
  regmatch_t m[2] = {{7, 7}, {7, 7}};
  EXPECT_EQ(regexec(&re, "xab", 2, m, 0), 0);
  EXPECT_EQ(format_matches(m, 2), "7,7 7,7");
  EXPECT_EQ(regexec(&re, "xb", 2, m, 0), ZAV_REG_NOMATCH);
  regfree(&re);
}

TEST(regex_nmatch, extra_entries_are_unset) {
  regex_t re;
  ASSERT_EQ(regcomp(&re, "(a)", ZAV_REG_EXTENDED), 0);
  regmatch_t m[4];
  ASSERT_EQ(regexec(&re, "ba", 4, m, 0), 0);
  // Entry 0 is the whole match and entry 1 the only group. The two further entries are filled with
  // -1 and do not keep old contents.
  EXPECT_EQ(format_matches(m, 4), "1,2 1,2 -1,-1 -1,-1");
  // With a count of 0 only the result is asked for.
  ASSERT_EQ(regexec(&re, "ba", 0, m, 0), 0);
  regfree(&re);
}

struct error_case {
  const char *pattern;
  int cflags;
  int code;
};

// A pattern that ends inside an interval gives ZAV_REG_EBRACE, while a closed or malformed one
// with bad contents gives ZAV_REG_BADBR; in basic syntax "a\{1}" is of the second kind because its
// brace lacks the backslash. Ending inside "[[:" or "[[=" has its own code, apart from the plain
// unclosed bracket.
const error_case error_cases[] = {
    {"a{2,1}", ere, ZAV_REG_BADBR},
    {"a{", ere, ZAV_REG_EBRACE},
    {"a{1", ere, ZAV_REG_EBRACE},
    {"a{x}", ere, ZAV_REG_BADBR},
    {"a{32768}", ere, ZAV_REG_BADBR},
    {"a{1,32768}", ere, ZAV_REG_BADBR},
    {"(a", ere, ZAV_REG_EPAREN},
    {"[z-a]", ere, ZAV_REG_ERANGE},
    {"[a-", ere, ZAV_REG_ERANGE},
    {"[[:alpha:]-z]", ere, ZAV_REG_ERANGE},
    {"[[:foo:]]", ere, ZAV_REG_ECTYPE},
    {"[[:alphabet:]]", ere, ZAV_REG_ECTYPE},
    {"[[=ab=]]", ere, ZAV_REG_ECOLLATE},
    {"[[.ab.]]", ere, ZAV_REG_ECOLLATE},
    {"a\\", ere, ZAV_REG_EESCAPE},
    {"*a", ere, ZAV_REG_BADRPT},
    {"a|*b", ere, ZAV_REG_BADRPT},
    {"(+a)", ere, ZAV_REG_BADRPT},
    {"{1}a", ere, ZAV_REG_BADRPT},
    {"[abc", ere, ZAV_REG_EBRACK},
    {"[[:", ere, regex_err_premature_end},
    {"[[=", 0, regex_err_premature_end},
    {"\\(a\\)\\2", 0, ZAV_REG_ESUBREG},
    {"\\(a", 0, ZAV_REG_EPAREN},
    {"a\\)", 0, ZAV_REG_EPAREN},
    {"a\\{1", 0, ZAV_REG_EBRACE},
    {"a\\{1,0\\}", 0, ZAV_REG_BADBR},
    {"a\\{1}", 0, ZAV_REG_BADBR},
    {"a*\\", 0, ZAV_REG_EESCAPE},
    {"[a", 0, ZAV_REG_EBRACK},
};

class regex_error_table : public ::testing::TestWithParam<error_case> {};

TEST_P(regex_error_table, code) {
  const error_case &c = GetParam();
  regex_t re;
  EXPECT_EQ(regcomp(&re, c.pattern, c.cflags), c.code) << c.pattern;
  // Called although the compilation failed, so regcomp must leave re in a state that regfree
  // accepts.
  regfree(&re);
}

INSTANTIATE_TEST_SUITE_P(cases, regex_error_table, ::testing::ValuesIn(error_cases));

TEST(regex_errors, texts) {
  // Indexed by the numeric error code, so the order here is the order of the codes. A new code
  // needs its text at the matching place and a higher bound in the loop below.
  const char *const texts[] = {
      "Success",
      "No match",
      "Invalid regular expression",
      "Invalid collation character",
      "Invalid character class name",
      "Trailing backslash",
      "Invalid back reference",
      "Unmatched [ or [^",
      "Unmatched ( or \\(",
      "Unmatched \\{",
      "Invalid content of \\{\\}",
      "Invalid range end",
      "Memory exhausted",
      "Invalid preceding regular expression",
      "Premature end of regular expression",
      "Regular expression too big",
      "Unmatched ) or \\)",
  };
  for (int code = 0; code < 17; code++) {
    char buf[64];
    size_t size = regerror(code, nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, texts[code]);
    // The returned size includes the final NUL.
    EXPECT_EQ(size, strlen(texts[code]) + 1);
  }
}

TEST(regex_errors, short_buffer) {
  char buf[5] = {'x', 'x', 'x', 'x', 'x'};
  // The result is the size needed for the full text, here 8 characters and a NUL, whatever the
  // buffer holds. Five bytes leave room for "No m" and the NUL.
  EXPECT_EQ(regerror(ZAV_REG_NOMATCH, nullptr, buf, sizeof buf), 9u);
  EXPECT_STREQ(buf, "No m");
  char untouched = 'q';
  // With size 0 nothing may be written, not even a NUL, but the needed size is still returned.
  EXPECT_EQ(regerror(ZAV_REG_BADRPT, nullptr, &untouched, 0), 37u);
  EXPECT_EQ(untouched, 'q');
  char one = 'q';
  // A single byte has room for the NUL alone.
  EXPECT_EQ(regerror(ZAV_REG_EBRACK, nullptr, &one, 1), 18u);
  EXPECT_EQ(one, '\0');
}

TEST(regex_errors, unknown_code_aborts) {
  char buf[8];
  // 17 is the first number past the known codes. The call runs in a child process, so its abort
  // does not end the test program.
  EXPECT_DEATH(regerror(17, nullptr, buf, sizeof buf), "");
  EXPECT_DEATH(regerror(-1, nullptr, buf, sizeof buf), "");
}

// The code of a pattern stays within what 16-bit jumps reach.
TEST(regex_limits, too_big) {
  // 40000 literals lie past 32767, the most a signed 16-bit offset can hold, yet below 64 KiB, so
  // this length separates the limit on jumps from the one on total code.
  std::string run(40000, 'a');
  regex_t re;
  // Fits: no jump crosses the run.
  ASSERT_EQ(regcomp(&re, ("(" + run + ")").c_str(), ZAV_REG_EXTENDED), 0);
  EXPECT_EQ(regexec(&re, run.c_str(), 0, nullptr, 0), 0);
  regfree(&re);
  // The loop's back edge and the alternative's jump would need more
  // than 16 bits.
  for (std::string pattern : {"(" + run + ")*", run + "|b", "(" + run + ")?", "(" + run + "){2}"}) {
    EXPECT_EQ(regcomp(&re, pattern.c_str(), ZAV_REG_EXTENDED), regex_err_too_big);
    regfree(&re);
  }
  // More than 64 KiB of code.
  std::string sets;
  // The pattern is only 15000 characters long; it is the compiled code that passes the limit, at a
  // little over 13 bytes a set.
  for (int i = 0; i < 5000; i++)
    sets += "[a]";
  EXPECT_EQ(regcomp(&re, sets.c_str(), ZAV_REG_EXTENDED), regex_err_too_big);
  regfree(&re);
}

TEST(regex_limits, many_groups) {
  // More registers than the matcher keeps on its stack, and groups
  // beyond the 255th, which count but record nothing.
  std::string pattern;
  std::string subject;
  for (int i = 0; i < 300; i++) {
    // One letter per group, so group k must match exactly from k - 1 to k, which gives the numbers
    // checked below.
    pattern += "(" + std::string(1, (char)('a' + i % 26)) + ")";
    subject += (char)('a' + i % 26);
  }
  regex_t re;
  ASSERT_EQ(regcomp(&re, pattern.c_str(), ZAV_REG_EXTENDED), 0);
  EXPECT_EQ(re.group_count, 300u);
  // Entry 0, the 300 groups and one entry more, to see that an entry without a group is unset too.
  regmatch_t m[302];
  ASSERT_EQ(regexec(&re, subject.c_str(), 302, m, 0), 0);
  EXPECT_EQ(format_matches(m, 1), "0,300");
  EXPECT_EQ(format_matches(m + 40, 1), "39,40");
  EXPECT_EQ(format_matches(m + 255, 1), "254,255");
  // Group 256 exists and has matched, but it is past the last one recorded and so reads like an
  // unset group.
  EXPECT_EQ(format_matches(m + 256, 1), "-1,-1");
  EXPECT_EQ(format_matches(m + 301, 1), "-1,-1");
  regfree(&re);
}

TEST(regex_limits, failure_stack) {
  regex_t re;
  ASSERT_EQ(regcomp(&re, "x(a|b)*y", ZAV_REG_EXTENDED), 0);
  std::string subject = "x";
  for (int i = 0; i < 500; i++)
    subject += "ab";
  subject += "y";
  regmatch_t m[2];
  ASSERT_EQ(regexec(&re, subject.c_str(), 2, m, 0), 0);
  // The x, 1000 letters and the y make 1002 characters. The group keeps its last pass, the letter
  // at index 1000.
  EXPECT_EQ(format_matches(m, 2), "0,1002 1000,1001");
  // Beyond 4000 failure points the attempt ends as an internal error.
  std::string longer = "x" + std::string(5000, 'a') + "y";
  EXPECT_EQ(regexec(&re, longer.c_str(), 0, nullptr, 0), ZAV_REG_NOMATCH);
  // The search returns -2 for this failure, apart from -1 for no match. regexec has no such
  // distinction and gives ZAV_REG_NOMATCH.
  EXPECT_EQ(regex_search(&re, longer.c_str(), (int)longer.size(), 0, (int)longer.size(), nullptr), -2);
  regfree(&re);
}

// The lower-level entries work with the global default syntax.
class regex_lower_level : public ::testing::Test {
protected:
  // Setting the syntax returns the previous value, which TearDown puts back because the setting is
  // shared by the whole process.
  void SetUp() override { saved = regex_set_syntax(syntax_posix_extended); }
  void TearDown() override {
    regex_set_syntax(saved);
    // These buffers come from malloc, either in a test or inside the engine. Those a test never
    // filled are null, which free accepts.
    free(buf.code);
    free(buf.first_byte_map);
    free(regs.start);
    free(regs.end);
  }
  unsigned long saved = 0;
  // Zeroed, so that the first compilation starts without a code buffer. Several tests compile into
  // it again and again.
  compiled_regex buf = {};
  match_registers regs = {0, nullptr, nullptr};
};

TEST_F(regex_lower_level, longest_and_first_match) {
  // Success is a null pointer; otherwise the result is the error text.
  ASSERT_EQ(regex_compile_pattern("a|ab", 4, &buf), nullptr);
  EXPECT_EQ(regex_match(&buf, "ab", 2, 0, nullptr), 2);
  // The syntax is read during compilation, so it must be set before the next compile. The new bit
  // makes the first alternative win, and the length drops from 2 to 1.
  regex_set_syntax(syntax_posix_extended | syn_first_match);
  ASSERT_EQ(regex_compile_pattern("a|ab", 4, &buf), nullptr);
  EXPECT_EQ(regex_match(&buf, "ab", 2, 0, nullptr), 1);
}

TEST_F(regex_lower_level, error_message) {
  EXPECT_STREQ(regex_compile_pattern("a(", 2, &buf), "Unmatched ( or \\(");
  // In extended syntax a lone ")" is an ordinary character, so no error is expected; the basic
  // form "\)" below is one.
  EXPECT_STREQ(regex_compile_pattern("a)", 2, &buf), nullptr);
  regex_set_syntax(syntax_posix_basic);
  EXPECT_STREQ(regex_compile_pattern("a\\)", 3, &buf), "Unmatched ) or \\)");
}

TEST_F(regex_lower_level, pattern_with_nul) {
  // The length is passed explicitly and covers the NUL; strlen would stop after the "a".
  ASSERT_EQ(regex_compile_pattern("a\0b", 3, &buf), nullptr);
  EXPECT_EQ(regex_search(&buf, "xa\0b", 4, 0, 4, nullptr), 1);
}

TEST_F(regex_lower_level, registers_are_allocated) {
  ASSERT_EQ(regex_compile_pattern("(b)(c)?", 7, &buf), nullptr);
  EXPECT_EQ(regex_search(&buf, "abd", 3, 0, 3, &regs), 1);
  // The engine allocates 30 entries although this pattern fills only three. The unused ones are
  // set to -1 as far as the last.
  ASSERT_EQ(regs.count, 30u);
  // Records that the engine owns the choice of size now and may enlarge the arrays in a later
  // call.
  EXPECT_EQ(buf.register_storage, (unsigned)regs_reallocate);
  EXPECT_EQ(regs.start[0], 1);
  EXPECT_EQ(regs.end[0], 2);
  EXPECT_EQ(regs.start[1], 1);
  EXPECT_EQ(regs.end[1], 2);
  EXPECT_EQ(regs.start[2], -1);
  EXPECT_EQ(regs.start[29], -1);
}

TEST_F(regex_lower_level, two_strings) {
  ASSERT_EQ(regex_compile_pattern("b(cd)", 5, &buf), nullptr);
  // The two pieces are treated as one subject "abcde", and positions count across both. "bcd"
  // starts at 1 in the first piece and ends at 4 in the second.
  EXPECT_EQ(regex_search_2(&buf, "ab", 2, "cde", 3, 0, 5, &regs, 5), 1);
  EXPECT_EQ(regs.start[0], 1);
  EXPECT_EQ(regs.end[0], 4);
  EXPECT_EQ(regs.start[1], 2);
  EXPECT_EQ(regs.end[1], 4);
  // The match may not reach beyond stop.
  EXPECT_EQ(regex_search_2(&buf, "ab", 2, "cde", 3, 0, 5, nullptr, 3), -1);
  // A back reference across the two strings.
  ASSERT_EQ(regex_compile_pattern("(ab)\\1", 6, &buf), nullptr);
  // Starting at 1 in "xabab", the group takes "ab" across the join and the back reference takes
  // the second "ab", 4 characters in total.
  EXPECT_EQ(regex_match_2(&buf, "xa", 2, "bab", 3, 1, nullptr, 5), 4);
  // A longer match ending in string 2 wins.
  ASSERT_EQ(regex_compile_pattern("a|abc", 5, &buf), nullptr);
  // "a" already matches inside the first string, but "abc" goes one character into the second and
  // is longer.
  EXPECT_EQ(regex_match_2(&buf, "ab", 2, "cx", 2, 0, nullptr, 4), 3);
}

TEST_F(regex_lower_level, search_ranges) {
  ASSERT_EQ(regex_compile_pattern("a", 1, &buf), nullptr);
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, 0, 4, nullptr), 1);
  // The range counts how many positions after the start may be tried: from 2 with range 2 these
  // are 2, 3 and 4.
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, 2, 2, nullptr), 3);
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, 3, -3, nullptr), 3);
  // A negative range searches backwards. It is cut off at the beginning of the subject, so -100
  // tries 2, then 1, where the "a" is.
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, 2, -100, nullptr), 1);
  // Range 0 tries the start position alone, and position 0 holds an "x".
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, 0, 0, nullptr), -1);
  // A start outside the subject, here 5 of 4 characters and then -1, finds nothing and is not
  // moved inside.
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, 5, 1, nullptr), -1);
  EXPECT_EQ(regex_search(&buf, "xaxa", 4, -1, 1, nullptr), -1);
  // A pattern anchored at the subject start tries position 0 only.
  ASSERT_EQ(regex_compile_pattern("\\`a", 3, &buf), nullptr);
  EXPECT_EQ(regex_search(&buf, "aa", 2, 1, 1, nullptr), -1);
  // Searching backwards from 1 reaches position 0, the only place where this pattern can match.
  EXPECT_EQ(regex_search(&buf, "aa", 2, 1, -1, nullptr), 0);
}

TEST_F(regex_lower_level, set_registers) {
  // Taken from malloc because the engine may enlarge the arrays with realloc and TearDown frees
  // them through regs.
  regoff_t *starts = static_cast<regoff_t *>(malloc(2 * sizeof(regoff_t)));
  regoff_t *ends = static_cast<regoff_t *>(malloc(2 * sizeof(regoff_t)));
  regex_set_registers(&buf, &regs, 2, starts, ends);
  EXPECT_EQ(buf.register_storage, (unsigned)regs_reallocate);
  ASSERT_EQ(regex_compile_pattern("(a)(b)(c)", 9, &buf), nullptr);
  // Set again after the compilation, so that the match treats the two arrays as ones it may
  // enlarge.
  buf.register_storage = regs_reallocate;
  EXPECT_EQ(regex_match(&buf, "abc", 3, 0, &regs), 3);
  // The whole match and three groups need 4 entries. The two supplied are enlarged to 5, and the
  // spare entry is unset.
  ASSERT_EQ(regs.count, 5u);
  EXPECT_EQ(regs.start[3], 2);
  EXPECT_EQ(regs.end[3], 3);
  EXPECT_EQ(regs.start[4], -1);
  match_registers cleared = {3, nullptr, nullptr};
  // Passing no registers takes the arrays away: the count falls from 3 to 0, and the next match is
  // to allocate its own.
  regex_set_registers(&buf, &cleared, 0, nullptr, nullptr);
  EXPECT_EQ(buf.register_storage, (unsigned)regs_unallocated);
  EXPECT_EQ(cleared.count, 0u);
}

TEST_F(regex_lower_level, first_byte_map) {
  // One entry for each value of a byte. The caller supplies the map, and the fixture frees it.
  buf.first_byte_map = static_cast<char *>(malloc(256));
  ASSERT_EQ(regex_compile_pattern("(abc|x)[0-2]", 12, &buf), nullptr);
  ASSERT_EQ(regex_compute_first_bytes(&buf), 0);
  EXPECT_FALSE(buf.matches_empty);
  std::string marked;
  for (int c = 0; c < 256; c++)
    if (buf.first_byte_map[c])
      marked += (char)c;
  // A match can begin only with the first letter of either alternative; the digits of the set come
  // later and are not marked.
  EXPECT_EQ(marked, "ax");
  ASSERT_EQ(regex_compile_pattern("a*b", 3, &buf), nullptr);
  ASSERT_EQ(regex_compute_first_bytes(&buf), 0);
  EXPECT_FALSE(buf.matches_empty);
  const char *map = buf.first_byte_map;
  EXPECT_TRUE(map[(int)'a'] && map[(int)'b'] && !map[(int)'c']);
  ASSERT_EQ(regex_compile_pattern("a*", 2, &buf), nullptr);
  ASSERT_EQ(regex_compute_first_bytes(&buf), 0);
  // A pattern that can match nothing may succeed at any position, so the map must not be used to
  // skip ahead. The search below finds the empty match at 0 although "b" cannot start an "a".
  EXPECT_TRUE(buf.matches_empty);
  EXPECT_EQ(regex_search(&buf, "bbb", 3, 0, 3, nullptr), 0);
  ASSERT_EQ(regex_compile_pattern("(a*)\\1", 6, &buf), nullptr);
  ASSERT_EQ(regex_compute_first_bytes(&buf), 0);
  EXPECT_TRUE(buf.matches_empty);
  // The search computes a map that a compilation made stale.
  ASSERT_EQ(regex_compile_pattern("[[:digit:]]", 11, &buf), nullptr);
  // Compiling clears the flag, and the next search that needs the map fills it again.
  EXPECT_FALSE(buf.first_byte_map_valid);
  EXPECT_EQ(regex_search(&buf, "ab7", 3, 0, 3, nullptr), 2);
  EXPECT_TRUE(buf.first_byte_map_valid);
}

struct syntax_case {
  unsigned long syntax;
  const char *pattern;
  const char *subject;
  // Holds a POSIX error code, or 0 if the pattern compiles. The test compares the text of that
  // code, as the lower-level entry returns a message and not a number.
  int error;    // from the compilation
  int position; // of the match, or -1
  int length;
  // Needed where the subject contains a NUL; other rows leave it out.
  int subject_length = -1; // -1: up to the NUL
};

constexpr unsigned long basic = syntax_posix_basic;
constexpr unsigned long extended = syntax_posix_extended;

// Most rows switch one syntax bit and show what changes. Without syn_class_names, "[[:digit:]]" is
// a set that closes at the first "]", followed by a literal "]", so it matches "t]". With
// syn_dot_not_nul, as in the extended syntax, "a.b" rejects "a\0b"; without it the match is 3
// long.
const syntax_case syntax_cases[] = {
    {extended | syn_newline_is_or, "a\nb", "xb", 0, 1, 1},
    {extended, "a\nb", "a\nb", 0, 0, 3},
    {extended | syn_few_operators, "a+|b", "a+|b", 0, 0, 4},
    {extended | syn_no_backrefs, "(a)\\1", "a1", 0, 0, 2},
    {extended | syn_bad_interval_literal, "a{x", "a{x", 0, 0, 3},
    {extended | syn_bad_interval_literal, "a{1,0}", "a{1,0}", 0, 0, 6},
    {extended | syn_escape_in_brackets, "[\\]]+", "x]]", 0, 1, 2},
    {extended & ~syn_reject_empty_range, "x[z-a]|y", "y", 0, 0, 1},
    {extended & ~syn_dot_not_nul, "a.b", "a\0b", 0, 0, 3, 3},
    {extended, "a.b", "a\0b", 0, -1, 0, 3},
    {extended | syn_no_word_ops, "\\w\\<", "w<", 0, 0, 2},
    {extended & ~syn_lone_close_literal, "a)", "a)", regex_err_unmatched_close, -1, 0},
    {extended & ~syn_bad_free_repeats, "*a", "a", 0, 0, 1},
    {basic | syn_free_anchors, "a^", "a", 0, -1, 0},
    {basic, "a^", "a^", 0, 0, 2},
    {basic & ~syn_intervals, "a\\{2\\}", "a{2}", 0, 0, 4},
    {basic & ~syn_class_names, "[[:digit:]]", "t]", 0, 0, 2},
    {basic | syn_no_backrefs, "\\(a\\)\\1", "a1", 0, 0, 2},
    {basic | syn_first_match, "a\\|ab", "ab", 0, 0, 1},
    {0, "a+b?", "aab", 0, 0, 3},
};

class regex_syntax_table : public ::testing::TestWithParam<syntax_case> {};

TEST_P(regex_syntax_table, search) {
  const syntax_case &c = GetParam();
  unsigned long saved = regex_set_syntax(c.syntax);
  compiled_regex buf = {};
  size_t pattern_length = strlen(c.pattern);
  int subject_length = c.subject_length < 0 ? (int)strlen(c.subject) : c.subject_length;
  const char *message = regex_compile_pattern(c.pattern, pattern_length, &buf);
  // Restored before the first assertion, so a failing row cannot leave its syntax behind. The
  // search does not need it, as it works from the compiled pattern.
  regex_set_syntax(saved);
  if (c.error) {
    char text[64];
    regerror(c.error, nullptr, text, sizeof text);
    EXPECT_STREQ(message, text) << c.pattern;
  } else {
    ASSERT_EQ(message, nullptr) << c.pattern << ": " << message;
    // Starts out empty and is filled by a successful search. After a failed one both pointers are
    // still null, and freeing them does nothing.
    match_registers regs = {0, nullptr, nullptr};
    EXPECT_EQ(regex_search(&buf, c.subject, subject_length, 0, subject_length, &regs), c.position)
        << c.pattern;
    if (c.position >= 0)
      EXPECT_EQ(regs.end[0] - regs.start[0], c.length) << c.pattern;
    free(regs.start);
    free(regs.end);
  }
  free(buf.code);
}

INSTANTIATE_TEST_SUITE_P(cases, regex_syntax_table, ::testing::ValuesIn(syntax_cases));

// Matching rewrites loop back edges in the code; a second run of the
// same pattern gives the same answers.
TEST(regex_rewrite, stable_across_runs) {
  regex_t re;
  ASSERT_EQ(regcomp(&re, "([ab]*c|a*d)(x*)", ZAV_REG_EXTENDED), 0);
  // A round uses each alternative once and also fails once, so a lasting change to the code by one
  // of these runs would show in the next round.
  for (int run = 0; run < 3; run++) {
    regmatch_t m[3];
    ASSERT_EQ(regexec(&re, "zabcxx", 3, m, 0), 0);
    // "[ab]*c" takes "abc" from 1 to 4 and "x*" the rest. In "aad" the second group matches
    // nothing and sits empty at 3,3.
    EXPECT_EQ(format_matches(m, 3), "1,6 1,4 4,6");
    ASSERT_EQ(regexec(&re, "aad", 3, m, 0), 0);
    EXPECT_EQ(format_matches(m, 3), "0,3 0,3 3,3");
    EXPECT_EQ(regexec(&re, "ab", 3, m, 0), ZAV_REG_NOMATCH);
  }
  regfree(&re);
}

TEST(regex_bsd, static_pattern) {
  // A null pattern means the previous one. The expected message relies on nothing having been
  // compiled through this entry earlier in the process.
  EXPECT_STREQ(regex_compile_bsd(nullptr), "No previous regular expression");
  EXPECT_EQ(regex_exec_bsd("abc"), 0);
  EXPECT_EQ(regex_compile_bsd("a.c"), nullptr);
  EXPECT_EQ(regex_exec_bsd("xabc"), 1);
  EXPECT_EQ(regex_exec_bsd("xyz"), 0);
  // With a pattern in place, null keeps it and succeeds, so "abc" still matches "a.c".
  EXPECT_EQ(regex_compile_bsd(nullptr), nullptr);
  EXPECT_EQ(regex_exec_bsd("abc"), 1);
  EXPECT_STREQ(regex_compile_bsd("a\\"), "Trailing backslash");
  // The failed compilation does not leave the old pattern in use: "abc" matched before it and does
  // not match now.
  EXPECT_EQ(regex_exec_bsd("abc"), 0);
}

} // namespace
