// The C++ adjustments of the decoded command line, on decoded arrays.
#include "cp/kiv++spec.h"
#include "opts-common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// Decodes ARGS for the driver, adjusts them, and spells the result as
// its canonical elements joined by blanks, one string per option.
static std::vector<std::string> adjust(std::vector<const char *> args, int *libraries = nullptr)
{
  // The option obstack is set up once per process and shared by all calls.
  static bool begun;
  if (!begun) {
    begin_option_obstack();
    begun = true;
  }
  // The decoder expects the program name in place 0; the loop below starts at 1 to leave it out
  // again.
  args.insert(args.begin(), "zavdrv");
  decoded_option *decoded;
  unsigned count;
  decode_argv_options(args.size(), args.data(), 0x80000, &decoded, &count);
  int added = 0;
  // The adjustment may put a new array in place of the decoded one. The old pointer is kept so
  // that it can be freed in that case, and is not freed twice when the array stays the same.
  decoded_option *given = decoded;
  lang_specific_driver(&decoded, &count, &added);
  if (decoded != given)
    free(given);
  if (libraries)
    *libraries = added;
  std::vector<std::string> out;
  for (unsigned i = 1; i < count; i++) {
    std::string text;
    // An option with a separate argument has two elements, so -x and c++ become "-x c++".
    for (unsigned j = 0; j < decoded[i].canonical_count; j++)
      text += (j ? " " : "") + std::string(decoded[i].canonical_elements[j]);
    out.push_back(text);
  }
  free(decoded);
  return out;
}

using list = std::vector<std::string>;

struct adjustment_case {
  const char *name;
  std::vector<const char *> args;
  list expected;
};

class adjustments : public ::testing::TestWithParam<adjustment_case> {};

TEST_P(adjustments, rewrite)
{
  EXPECT_EQ(adjust(GetParam().args), GetParam().expected);
}

// A C source is wrapped in -x c++ and -x none, so that the language ends with that input; an
// explicit -x c prevents the wrapping. -static-libtolk is replaced by -Bstatic and -Bdynamic
// around the runtime, except under -static, where everything is static anyway. A -lm or -lc given
// by the user moves behind the runtime library.
static const adjustment_case cases[] = {
  {"one_source", {"x.cc"}, {"x.cc", "-l tolk", "-l m", "-shared-libzav"}},
  {"no_link", {"-c", "x.cc"}, {"-c", "x.cc", "-shared-libzav"}},
  {"c_source_compiled_as_cxx", {"-c", "x.c"}, {"-c", "-x c++", "x.c", "-x none", "-shared-libzav"}},
  {"language_given_leaves_input", {"-x", "c", "x.c"}, {"-x c", "x.c", "-shared-libzav"}},
  {"lone_header", {"x.hpp"}, {"x.hpp", "-shared-libzav"}},
  {"c_header_wrapped", {"x.h"}, {"-x c++-header", "x.h", "-x none", "-shared-libzav"}},
  {"math_and_c_move_behind", {"-lm", "-lc", "x.cc"}, {"x.cc", "-l tolk", "-l m", "-l c", "-shared-libzav"}},
  {"static_runtime", {"-static-libtolk", "x.cc"},
   {"x.cc", "-Wl,-Bstatic", "-l tolk", "-Wl,-Bdynamic", "-l m", "-shared-libzav"}},
  {"static_runtime_static_link", {"-static-libtolk", "-static", "x.cc"},
   {"-static", "x.cc", "-l tolk", "-l m"}},
  {"other_runtime", {"-stdlib=libc++", "x.cc"},
   {"-stdlib=libc++", "x.cc", "-l c++", "-l c++abi", "-l m", "-shared-libzav"}},
  {"contracts", {"-fcontracts", "x.cc"},
   {"-fcontracts", "x.cc", "-l tolkexp", "-l tolk", "-l m", "-shared-libzav"}},
  {"static_libzav", {"-static-libzav", "x.cc"}, {"-static-libzav", "x.cc", "-l tolk", "-l m"}},
  {"nostdlibxx", {"-nostdlib++", "x.cc"}, {"x.cc", "-shared-libzav"}},
  {"nostdlib", {"-nostdlib", "x.cc"}, {"-nostdlib", "x.cc", "-shared-libzav"}},
  {"nothing", {}, {"-shared-libzav"}},
};

INSTANTIATE_TEST_SUITE_P(cxx, adjustments, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(cxx_adjustments, counts_added_libraries)
{
  int added = 0;
  adjust({"x.cc"}, &added);
  // The runtime and the math library are added; -shared-libzav does not count as a library.
  EXPECT_EQ(added, 2);
  adjust({"-lm", "x.cc"}, &added);
  // The given -lm is moved and not added, which leaves only the runtime.
  EXPECT_EQ(added, 1);
  adjust({"-stdlib=libc++", "x.cc"}, &added);
  // This runtime needs c++ and c++abi, and the math library makes three.
  EXPECT_EQ(added, 3);
}
