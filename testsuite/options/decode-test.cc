// Decoding of single options and of whole command lines.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "options-test-support.h"

using opttest::index_name;
using opttest::language_bit;

namespace {

// Feeds command-line elements to the decoder and compares the decoded fields with tables of
// expected results. For single options, check() adds the terminating null, calls
// decode_cmdline_option once and compares the outcome with a decode_case. The mask says who is
// asking: an option of another front end is still found and decoded, but carries
// error_wrong_language. Whole lines go through opttest::decode_all, which also shows which options
// cancel, merge or move. The decoding fixture starts the option obstack before each test.
const unsigned driver = class_driver;
unsigned c_family() { return language_bit("C") | class_common; }

// One call and its outcome. argv leaves out the final null, a null argument expects none to be
// decoded, and errors is the exact set of error bits. consumed is 2 when a separate element was
// used up, and an empty canonical list means that the canonical form is not compared.
struct decode_case {
  std::vector<const char *> argv;
  unsigned mask;
  const char *option;  // row text or a special name
  const char *argument;
  int64_t value;
  int errors;
  unsigned consumed;
  std::vector<const char *> canonical;
};

void check(const decode_case &c) {
  std::vector<const char *> argv = c.argv;
  // The null marks the end of the line; it is how a lone "-o" is found to lack its argument.
  argv.push_back(nullptr);
  decoded_option d;
  unsigned consumed = decode_cmdline_option(argv.data(), c.mask, &d);
  std::string what = c.argv[0];
  EXPECT_EQ(index_name(d.option_index), c.option) << what;
  if (c.argument)
    EXPECT_STREQ(d.argument ? d.argument : "(null)", c.argument) << what;
  else
    EXPECT_EQ(d.argument, nullptr) << what;
  EXPECT_EQ(d.decoded_value, c.value) << what;
  EXPECT_EQ(d.error_bits, c.errors) << what;
  EXPECT_EQ(consumed, c.consumed) << what;
  if (!c.canonical.empty()) {
    // A wrong count ends this check before the loop can index past the elements, while the
    // remaining cases of the table still run.
    ASSERT_EQ(d.canonical_count, c.canonical.size()) << what;
    for (size_t i = 0; i < c.canonical.size(); i++)
      EXPECT_STREQ(d.canonical_elements[i], c.canonical[i]) << what;
  }
}

class decoding : public ::testing::Test {
protected:
  void SetUp() override { begin_option_obstack(); }
};

TEST_F(decoding, lookup_and_negative_forms) {
  // A "no-" spelling is looked up in its positive form and decoded with value 0. If the positive
  // form is unknown too, as with -fno-foo, the option is plainly unknown with value 1. If it
  // exists but rejects negation, the index is also "unknown", but the value is 0 and
  // error_negative is set. Joined arguments may follow the negative form: -Wno-error=format gives
  // -Werror= with "format" and 0.
  const decode_case cases[] = {
      {{"-Wall"}, driver, "-Wall", nullptr, 1, error_wrong_language, 1, {"-Wall"}},
      {{"-Wall"}, c_family(), "-Wall", nullptr, 1, 0, 1, {"-Wall"}},
      {{"-Wa,-x"}, driver, "-Wa,", "-x", 1, 0, 1, {"-Wa,-x"}},
      {{"-Wa,"}, driver, "-Wa,", "", 1, 0, 1, {"-Wa,"}},
      {{"-Wno-unused"}, c_family(), "-Wunused", nullptr, 0, 0, 1, {"-Wno-unused"}},
      {{"-fno-foo"}, driver, "unknown", "-fno-foo", 1, 0, 1, {"-fno-foo"}},
      {{"-foo"}, driver, "unknown", "-foo", 1, 0, 1, {"-foo"}},
      // A "no-" form of an option without one.
      {{"-fno-diagnostics-color=never"}, driver, "unknown", "-fno-diagnostics-color=never", 0,
       error_negative, 1, {}},
      {{"-mno-32"}, class_target, "unknown", "-mno-32", 0, error_negative, 1, {}},
      {{"-fno-pic"}, c_family(), "-fpic", nullptr, 0, 0, 1, {"-fno-pic"}},
      {{"-mno-daz-ftz"}, class_target, "-mdaz-ftz", nullptr, 0, 0, 1, {"-mno-daz-ftz"}},
      {{"-gno-split-dwarf"}, driver, "-gsplit-dwarf", nullptr, 0, 0, 1, {"-gno-split-dwarf"}},
      // -gno- stops the lookup; the rewrite then finds -g, which has no
      // negative form.
      {{"-gno-foo"}, driver, "unknown", "-gno-foo", 0, error_negative, 1, {}},
      {{"-gfoo"}, driver, "-g", "foo", 1, 0, 1, {"-gfoo"}},
      {{"-E"}, driver, "-E", nullptr, 1, 0, 1, {"-E"}},
      // -Werror stands for itself, beside the joined -Werror=.
      {{"-Werror"}, c_family(), "-Werror", nullptr, 1, 0, 1, {"-Werror"}},
      {{"-Wno-error"}, c_family(), "-Werror", nullptr, 0, 0, 1, {"-Wno-error"}},
      {{"-Wno-error=format"}, c_family(), "-Werror=", "format", 0, 0, 1, {"-Wno-error=format"}},
      {{"-gkiv-pubnames"}, driver, "-gkiv-pubnames", nullptr, 1, 0, 1, {}},
  };
  for (const decode_case &c : cases)
    check(c);
}

TEST_F(decoding, aliases) {
  // The result names the target of the alias, with the argument the alias supplies: -Wformat
  // becomes -Wformat= with "1", and its negative form gets "0". The number in -Wno-larger-than
  // overflows when multiplied by EiB and saturates to all bits set, which reads as -1. --output
  // takes one or two elements, yet its canonical form is two either way.
  const decode_case cases[] = {
      {{"-Wformat"}, c_family(), "-Wformat=", "1", 1, 0, 1, {"-Wformat=1"}},
      {{"-Wno-format"}, c_family(), "-Wformat=", "0", 0, 0, 1, {"-Wformat=0"}},
      {{"-Waligned-new"}, language_bit("C++"), "-Waligned-new=", "global", 1, 0, 1, {}},
      {{"-Wno-aligned-new"}, language_bit("C++"), "-Waligned-new=", "none", 0, 0, 1, {}},
      {{"-Wno-larger-than"}, class_common, "-Wlarger-than=", "18446744073709551615EiB", -1, 0,
       1, {"-Wlarger-than=18446744073709551615EiB"}},
      {{"--compile"}, driver, "-c", nullptr, 1, 0, 1, {"-c"}},
      {{"--output", "a.out"}, driver, "-o", "a.out", 1, 0, 2, {"-o", "a.out"}},
      {{"--output=a.out"}, driver, "-o", "a.out", 1, 0, 1, {"-o", "a.out"}},
      {{"--for-assembler=-x"}, driver, "-Xassembler", "-x", 1, 0, 1, {"-Xassembler", "-x"}},
      {{"--for-linker="}, driver, "-Xlinker", "", 1, 0, 1, {"-Xlinker", ""}},
      {{"-fhelp"}, driver, "--help", nullptr, 1, 0, 1, {"--help"}},
      {{"--verbose"}, driver, "-v", nullptr, 1, 0, 1, {"-v"}},
      {{"--sysroot", "/s"}, driver, "--sysroot=", "/s", 1, 0, 2, {"--sysroot=/s"}},
      // Abbreviations of "--" options.
      {{"--compi"}, driver, "-c", nullptr, 1, 0, 1, {"-c"}},
      {{"--pre"}, driver, "unknown", "--pre", 1, 0, 1, {"--pre"}},
      {{"--print-file-nam", "x"}, driver, "-print-file-name=", "x", 1, 0, 2, {}},
  };
  for (const decode_case &c : cases)
    check(c);
}

TEST_F(decoding, arguments) {
  // Errors can combine: -I from the driver both lacks an argument and belongs to another language.
  // For -MD the mask decides how much is consumed: C takes x.d and uses two elements, while the
  // driver leaves it on the line and uses one.
  const decode_case cases[] = {
      {{"-ofile"}, driver, "-o", "file", 1, 0, 1, {"-o", "file"}},
      {{"-o", "file"}, driver, "-o", "file", 1, 0, 2, {"-o", "file"}},
      {{"-o"}, driver, "-o", nullptr, 1, error_missing_argument, 1, {"-o"}},
      {{"-x", "c++"}, driver, "-x", "c++", 1, 0, 2, {}},
      {{"-xc++"}, driver, "-x", "c++", 1, 0, 1, {}},
      {{"-Tbss", "0x10"}, driver, "-Tbss", "0x10", 1, 0, 2, {"-Tbss", "0x10"}},
      {{"-Tbss"}, driver, "-Tbss", nullptr, 1, error_missing_argument, 1, {}},
      {{"-I"}, driver, "-I", nullptr, 1, error_missing_argument | error_wrong_language, 1, {}},
      {{"-specs="}, driver, "-specs=", nullptr, 1, error_missing_argument, 1, {}},
      {{"-g"}, driver, "-g", "", 1, 0, 1, {"-g"}},
      // The driver does not give -MD a separate argument.
      {{"-MD", "x.d"}, driver, "-MD", nullptr, 1, error_wrong_language, 1, {"-MD"}},
      {{"-MD", "x.d"}, language_bit("C"), "-MD", "x.d", 1, 0, 2, {"-MD", "x.d"}},
      {{"--write-dependencies", "x.d"}, driver, "-MD", nullptr, 1, error_wrong_language, 1, {}},
      {{"-stdlib=libc++"}, driver, "-stdlib=", "libc++", 2,
       error_unsupported | error_wrong_language, 1, {}},
      {{"-mcpu=k8"}, class_target, "-mcpu=", "k8", 1, 0, 1, {}},
  };
  for (const decode_case &c : cases)
    check(c);
  // decode_case has no field for the deprecation text, so the option is decoded again here. It is
  // only a warning; the case above expects no error bit.
  const char *argv[] = {"-mcpu=k8", nullptr};
  decoded_option d;
  decode_cmdline_option(argv, class_target, &d);
  EXPECT_STREQ(d.warning_message, "%<-mcpu=%> is deprecated; use %<-mtune=%> or %<-march=%> instead");
}

TEST_F(decoding, integer_and_size_arguments) {
  const unsigned common = class_common;
  // A malformed number decodes as -1 with an error bit, while one that is merely too large is also
  // -1 but without an error. 17EiB would wrap to 2^60, which is larger than 17, so comparing the
  // product with the number typed would miss it. 15EiB still fits in 64 unsigned bits and turns
  // negative only when stored as int64_t. An out-of-range 3 is kept as the value.
  const decode_case cases[] = {
      {{"-Wformat=2"}, c_family(), "-Wformat=", "2", 2, 0, 1, {}},
      {{"-Wformat=3"}, c_family(), "-Wformat=", "3", 3, error_out_of_range, 1, {}},
      {{"-Wformat=x"}, c_family(), "-Wformat=", "x", -1, error_bad_integer, 1, {}},
      {{"-gdwarf-0x10"}, driver, "-gdwarf-", "0x10", 16, 0, 1, {}},
      {{"-gdwarf-4"}, driver, "-gdwarf-", "4", 4, 0, 1, {"-gdwarf-4"}},
      {{"-Wlarger-than=1KiB"}, common, "-Wlarger-than=", "1KiB", 1024, 0, 1, {}},
      {{"-Wlarger-than=1kib"}, common, "-Wlarger-than=", "1kib", 1024, 0, 1, {}},
      {{"-Wlarger-than=2kB"}, common, "-Wlarger-than=", "2kB", 2000, 0, 1, {}},
      {{"-Wlarger-than=3kb"}, common, "-Wlarger-than=", "3kb", -1, error_bad_integer, 1, {}},
      {{"-Wlarger-than=3mb"}, common, "-Wlarger-than=", "3mb", -1, error_bad_integer, 1, {}},
      {{"-Wlarger-than=2gb"}, common, "-Wlarger-than=", "2gb", 2000000000, 0, 1, {}},
      {{"-Wlarger-than=1ZB"}, common, "-Wlarger-than=", "1ZB", -1, error_bad_integer, 1, {}},
      {{"-Wlarger-than=7"}, common, "-Wlarger-than=", "7", 7, 0, 1, {}},
      // Products that do not fit saturate, including ones that wrap to a
      // number above the one typed.
      {{"-Wlarger-than=20EiB"}, common, "-Wlarger-than=", "20EiB", -1, 0, 1, {}},
      {{"-Wlarger-than=17EiB"}, common, "-Wlarger-than=", "17EiB", -1, 0, 1, {}},
      {{"-Wlarger-than=15EiB"}, common, "-Wlarger-than=", "15EiB",
       (int64_t)(15ULL << 60), 0, 1, {}},
  };
  for (const decode_case &c : cases)
    check(c);
}

TEST(parse_integer_argument, plain_and_sized) {
  // The value -1 is ambiguous by itself, and error tells the two meanings apart: EINVAL for text
  // that is no number, 0 for saturation. 19EB is 1.9e19, above the unsigned 64-bit limit of about
  // 1.8e19, so it saturates. Unit spelling matters: KB counts 1024, so 3KB is 3072, while Kb is
  // rejected. Units are read only when size is true.
  struct parse_case {
    const char *text;
    bool size;
    int64_t value;
    int error;
  };
  const parse_case cases[] = {
      {"0x10", false, 16, 0},
      {"017", false, 17, 0},  // decimal unless something follows
      {"017x", false, -1, EINVAL},
      {"42", true, 42, 0},
      {"", false, -1, EINVAL},
      {"-1", false, -1, EINVAL},
      {"12abc", false, -1, EINVAL},
      {"99999999999999999999999", false, -1, 0},  // saturates, all bits set
      {"3KB", true, 3072, 0},
      {"3Kb", true, -1, EINVAL},
      {"1MiB", true, 1 << 20, 0},
      {"1mib", true, 1 << 20, 0},
      {"1TB", true, 1000000000000LL, 0},
      {"1pib", true, 1LL << 50, 0},
      {"1EB", true, 1000000000000000000LL, 0},
      {"19EB", true, -1, 0},
      {"0EiB", true, 0, 0},
      {"4x", true, -1, EINVAL},
  };
  for (const parse_case &c : cases) {
    // An arbitrary start value shows that error is written on success as well.
    int error = 12345;
    EXPECT_EQ(parse_integer_argument(c.text, &error, c.size), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(decoding, enumerated_arguments) {
  const unsigned c = language_bit("C");
  const unsigned fortran = language_bit("Fortran");
  // Names from different sets add up: swap,r16_ieee gives 5, and trace-pc,trace-cmp gives 1 + 2 =
  // 3. "any" and "none" belong to one set and exclude each other. A rejected list leaves the value
  // at 1 with error_bad_enum_set.
  const decode_case cases[] = {
      {{"-fdiagnostics-color=always"}, driver, "-fdiagnostics-color=", "always", 1, 0, 1, {}},
      {{"-fdiagnostics-color=bogus"}, driver, "-fdiagnostics-color=", "bogus", 1, error_bad_enum,
       1, {}},
      {{"-gz=zstd"}, driver, "-gz=", "zstd", 2, 0, 1, {}},
      {{"-ftls-model=initial-exec"}, driver, "-ftls-model=", "initial-exec", 4,
       error_wrong_language, 1, {}},
      {{"-fvect-cost-model=cheap"}, class_common, "-fvect-cost-model=", "cheap", -2, 0, 1, {}},
      {{"-Wbidi-chars=none,ucn"}, c, "-Wbidi-chars=", "none,ucn", 4, 0, 1, {}},
      {{"-Wbidi-chars=any,none"}, c, "-Wbidi-chars=", "any,none", 1, error_bad_enum_set, 1, {}},
      {{"-Wbidi-chars=ucn,"}, c, "-Wbidi-chars=", "ucn,", 1, error_bad_enum_set, 1, {}},
      {{"-Wbidi-chars=bad"}, c, "-Wbidi-chars=", "bad", 1, error_bad_enum_set, 1, {}},
      {{"-fsanitize-coverage=trace-pc,trace-cmp"}, class_common, "-fsanitize-coverage=",
       "trace-pc,trace-cmp", 3, 0, 1, {}},
      {{"-fconvert=swap,r16_ieee"}, fortran, "-fconvert=", "swap,r16_ieee", 5, 0, 1, {}},
      // The argument is lower-cased before it is looked up.
      {{"-finit-real=NAN"}, fortran, "-finit-real=", "nan", 2, 0, 1, {"-finit-real=nan"}},
  };
  for (const decode_case &dc : cases)
    check(dc);

  // set_mask, which decode_case does not hold, tells which bits the argument governs. "none" adds
  // no bit to the value but still claims its whole set, so the mask is 7 where the value is 4. For
  // independent flags it covers just those named, here 2.
  const char *argv[] = {"-Wbidi-chars=none,ucn", nullptr};
  decoded_option d;
  decode_cmdline_option(argv, c, &d);
  EXPECT_EQ(d.set_mask, 7);  // both sets: any, none, unpaired and ucn
  const char *bits[] = {"-fsanitize-coverage=trace-cmp", nullptr};
  decode_cmdline_option(bits, class_common, &d);
  EXPECT_EQ(d.set_mask, 2);
}

TEST_F(decoding, prefix_rewrites) {
  const unsigned target = class_target;
  // The long prefix is replaced by the short one and the result is looked up again, so a "no-"
  // after it works as usual: --machine no-sse becomes -mno-sse, then -msse with value 0.
  // --no-exceptions likewise turns into -fno-exceptions. A separate second element is merged into
  // the option, hence 2 consumed but one canonical element.
  const decode_case cases[] = {
      {{"--machine", "arch=x86-64"}, target, "-march=", "x86-64", 1, 0, 2, {"-march=x86-64"}},
      {{"--machine", "no-sse"}, target, "-msse", nullptr, 0, 0, 2, {"-mno-sse"}},
      {{"--machine=arch=k8"}, target, "-march=", "k8", 1, 0, 1, {"-march=k8"}},
      {{"--machine=no-sse"}, target, "-msse", nullptr, 0, 0, 1, {}},
      {{"--machine-sse"}, target, "-msse", nullptr, 1, 0, 1, {}},
      {{"--machine-no-sse"}, target, "-msse", nullptr, 0, 0, 1, {}},
      {{"--std", "c++17"}, language_bit("C++"), "-std=c++17", nullptr, 1, 0, 2, {"-std=c++17"}},
      {{"--std=c++17"}, language_bit("C++"), "-std=c++17", nullptr, 1, 0, 1, {}},
      {{"--optimize=2"}, class_common, "-O", "2", 1, 0, 1, {"-O2"}},
      {{"--debug=3"}, driver, "-g", "3", 1, 0, 1, {"-g3"}},
      {{"--warn-all"}, c_family(), "-Wall", nullptr, 1, 0, 1, {}},
      {{"--warn-no-all"}, c_family(), "-Wall", nullptr, 0, 0, 1, {"-Wno-all"}},
      {{"--no-exceptions"}, class_common, "-fexceptions", nullptr, 0, 0, 1, {"-fno-exceptions"}},
      {{"--exceptions"}, class_common, "-fexceptions", nullptr, 1, 0, 1, {}},
      // The second element is not taken when nothing follows.
      {{"--machine"}, target, "unknown", "--machine", 1, 0, 1, {}},
      {{"--machine-"}, target, "unknown", "--machine-", 1, 0, 1, {}},
  };
  for (const decode_case &c : cases)
    check(c);
}

TEST_F(decoding, dropped_options) {
  // Dropped options are not errors. They decode to a special index in place of their own row, and
  // the value still records a "no-" form, as in -fno-repo.
  const decode_case cases[] = {
      {{"-fstrength-reduce"}, class_common, "ignore", nullptr, 1, 0, 1, {}},
      {{"-Wimport"}, class_common, "ignore", nullptr, 1, 0, 1, {}},
      {{"-frepo"}, class_common, "removed", nullptr, 1, 0, 1, {}},
      {{"-fno-repo"}, class_common, "removed", nullptr, 0, 0, 1, {}},
      {{"-gstabs"}, driver, "removed", nullptr, 1, 0, 1, {}},
      {{"-gxcoff+3"}, driver, "removed", nullptr, 1, 0, 1, {}},
      {{"-mmpx"}, class_target, "removed", nullptr, 1, 0, 1, {}},
  };
  for (const decode_case &c : cases)
    check(c);
}

TEST_F(decoding, werror_names_checked_against_the_table) {
  const unsigned fortran = language_bit("Fortran") | class_common;
  // -Werror= itself suits both masks; it is the warning named in its argument that Fortran does
  // not have, and that sets the error bit.
  const decode_case cases[] = {
      {{"-Werror=pointer-arith"}, c_family(), "-Werror=", "pointer-arith", 1, 0, 1, {}},
      {{"-Werror=pointer-arith"}, fortran, "-Werror=", "pointer-arith", 1, error_wrong_language,
       1, {}},
      // A list is left to the handler; an unknown name too.
      {{"-Werror=pointer-arith,x"}, fortran, "-Werror=", "pointer-arith,x", 1, 0, 1, {}},
      {{"-Werror=nosuch"}, fortran, "-Werror=", "nosuch", 1, 0, 1, {}},
  };
  for (const decode_case &c : cases)
    check(c);
}

// typed_text joins an option with its separate argument, so "-o a.o" is one string. Comparing
// these texts checks the order as well as which options survive.
std::vector<std::string> texts(const std::vector<decoded_option> &v) {
  std::vector<std::string> out;
  for (const decoded_option &d : v)
    out.push_back(d.typed_text);
  return out;
}

using strings = std::vector<std::string>;

TEST_F(decoding, whole_command_lines) {
  struct line_case {
    std::vector<const char *> argv;
    unsigned mask;
    strings typed;
  };
  // A later option removes earlier ones that it cancels, so of -m32 -m64 -m32 only the last is
  // left. -nocpp drops a plain -cpp but not -cpp=x, whose joined argument exempts it. The last
  // colour option moves to just behind the program name, and -Wno-complain-wrong-lang goes ahead
  // of even that. -fdiagnostics-plain-output is replaced by five options.
  const line_case cases[] = {
      {{"zavdrv", "-c", "a.cc", "-", "-o", "a.o"}, driver, {"zavdrv", "-c", "a.cc", "-", "-o a.o"}},
      {{"zavdrv", "--param", "x=1"}, driver, {"zavdrv", "--param=x=1"}},
      {{"zavdrv", "--param"}, driver, {"zavdrv", "--param"}},
      {{"zavdrv", "--", "-x", ""}, driver, {"zavdrv", "--", "-x \"\""}},
      // Cancelled options and negation cycles.
      {{"zavdrv", "-m32", "-m64"}, class_target, {"zavdrv", "-m64"}},
      {{"zavdrv", "-m32", "-m64", "-m32"}, class_target, {"zavdrv", "-m32"}},
      {{"zavdrv", "-m32", "-m64"}, driver, {"zavdrv", "-m64"}},
      {{"zavdrv", "-fpic", "-fPIE"}, driver, {"zavdrv", "-fPIE"}},
      {{"zavdrv", "-fpie", "-fpic"}, driver, {"zavdrv", "-fpic"}},
      {{"zavdrv", "-fPIC", "-fpic", "-fno-pic"}, driver, {"zavdrv", "-fno-pic"}},
      {{"zavdrv", "-fexceptions", "-fno-exceptions"}, driver, {"zavdrv", "-fno-exceptions"}},
      {{"zavdrv", "-fno-exceptions", "-fexceptions"}, driver, {"zavdrv", "-fexceptions"}},
      {{"zavdrv", "-pie", "-shared"}, driver, {"zavdrv", "-shared"}},
      {{"zavdrv", "-cpp", "-cpp=x", "-nocpp"}, language_bit("Fortran"),
       {"zavdrv", "-cpp=x", "-nocpp"}},
      {{"zavdrv", "-nocpp", "-cpp=x"}, language_bit("Fortran"), {"zavdrv", "-nocpp", "-cpp=x"}},
      // Joined options and errors stay.
      {{"zavdrv", "-Wa,-x", "-Wa,-y"}, driver, {"zavdrv", "-Wa,-x", "-Wa,-y"}},
      {{"zavdrv", "-fbogus", "-fbogus"}, driver, {"zavdrv", "-fbogus", "-fbogus"}},
      {{"zavdrv", "-c", "-fdiagnostics-color=always", "x.c", "-fdiagnostics-color=never"}, driver,
       {"zavdrv", "-fdiagnostics-color=never", "-c", "x.c"}},
      {{"zavdrv", "-Wcomplain-wrong-lang", "-fdiagnostics-color=auto", "-Wno-complain-wrong-lang"},
       driver, {"zavdrv", "-Wno-complain-wrong-lang", "-fdiagnostics-color=auto"}},
      {{"zavdrv", "-fdiagnostics-plain-output"}, driver,
       {"zavdrv", "-fdiagnostics-color=never", "-fno-diagnostics-show-caret",
        "-fno-diagnostics-show-line-numbers", "-fdiagnostics-urls=never",
        "-fdiagnostics-path-format=separate-events"}},
  };
  for (const line_case &c : cases)
    EXPECT_EQ(texts(opttest::decode_all(c.argv, c.mask)), c.typed) << c.argv[1];

  auto v = opttest::decode_all({"zavdrv", "a.c", "-"}, driver);
  // The indexing below relies on three entries. A lone "-" counts as an input file, not as an
  // option.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].option_index, special_program_name);
  EXPECT_EQ(v[1].option_index, special_input_file);
  EXPECT_EQ(v[2].option_index, special_input_file);
  EXPECT_STREQ(v[2].argument, "-");
}

TEST_F(decoding, generate_option) {
  decoded_option d;
  // The text is rebuilt from the row and the value, so 0 yields the "no-" spelling. A mask that
  // does not fit, as for -o below, sets the error bit but still produces the text.
  generate_option(opttest::row("-fexceptions"), nullptr, 0, class_common, &d);
  EXPECT_STREQ(d.typed_text, "-fno-exceptions");
  EXPECT_EQ(d.error_bits, 0);
  generate_option(opttest::row("-o"), "x", 1, class_target, &d);
  EXPECT_STREQ(d.typed_text, "-o x");
  EXPECT_EQ(d.error_bits, error_wrong_language);
  // The final null ends the variable argument list and has to be passed.
  EXPECT_STREQ(concat_on_option_obstack("a", "", "bc", nullptr), "abc");
}

}  // namespace
