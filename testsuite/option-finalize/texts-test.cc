// The option texts and the small helpers of finalization.

#include "testsuite/option-finalize/finalize-fixture.h"

namespace {

using finalize_test::options_state;

// Checks the texts made from options for messages, manual links and the record of a compilation,
// then the parsing of sanitizer names and struct debug limits, and last some helpers for file
// names, debug formats and fast math. The fixture tests share its state and engine e; the plain
// ones work on their arguments or on current_option_values, which must be put back. Returned texts
// that the caller owns go through take, which copies and frees them.
typedef options_state option_texts;

// The text must come from malloc and is gone after the call. Null becomes "(null)", so the tables
// can expect a missing text and tell it from an empty one.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

TEST_F(option_texts, diagnostic_option_text) {
  struct text_case {
    size_t option;
    int issued, reported;
    bool werror;
    const char *expected;
  };
  // With an option, the text is -Werror=name when a warning or pedwarn was reported as an error,
  // and -Wname where the kind did not change. With option 0, -Werror appears where werror is on
  // and the kinds differ; equal kinds give null.
  const text_case cases[] = {
      {OPT_Wunused_variable, kind_warning, kind_error, false, "-Werror=unused-variable"},
      {OPT_Wunused_variable, kind_pedwarn, kind_error, false, "-Werror=unused-variable"},
      {OPT_Wunused_variable, kind_warning, kind_warning, true, "-Wunused-variable"},
      {OPT_Wunused_variable, kind_error, kind_error, false, "-Wunused-variable"},
      {0, kind_warning, kind_error, true, "-Werror"},
      {0, kind_error, kind_warning, true, "-Werror"},
      {0, kind_warning, kind_warning, false, "(null)"},
      {0, kind_error, kind_error, true, "(null)"},
  };
  for (const text_case &c : cases) {
    e->warnings_as_errors = c.werror;
    EXPECT_EQ(take(diagnostic_option_text(e, c.option, c.issued, c.reported)), c.expected)
        << c.option << " " << c.issued << " " << c.reported;
  }
}

TEST_F(option_texts, documentation_url) {
  const std::string base = "https://zavdrv.invalid/onlinedocs/";
  EXPECT_EQ(take(option_documentation_url(e, 0)), "(null)");
  EXPECT_EQ(take(option_documentation_url(e, OPT_Wall)),
            base + "zav/Warning-Options.html#index-Wall");
  EXPECT_EQ(take(option_documentation_url(e, OPT_flto_)),
            base + "zav/Optimize-Options.html#index-flto=");
  // option_count, one past the last index, means not found yet. The first match is kept, and the
  // assertions below guard the table lookups.
  size_t analyzer = option_count, fortran_only = option_count;
  unsigned fortran = finalize_test::language("Fortran");
  unsigned c_family = finalize_test::language("C") | finalize_test::language("C++");
  for (size_t i = 0; i < option_count; i++) {
    if (analyzer == option_count && strstr(option_table[i].text, "analyzer-"))
      analyzer = i;
    // An option that Fortran accepts but C and C++ do not is documented in another manual, the one
    // under morv/.
    if (fortran_only == option_count && (option_table[i].flags & fortran) &&
        !(option_table[i].flags & c_family))
      fortran_only = i;
  }
  ASSERT_LT(analyzer, (size_t)option_count);
  ASSERT_LT(fortran_only, (size_t)option_count);
  EXPECT_EQ(take(option_documentation_url(e, analyzer)),
            base + "zav/Static-Analyzer-Options.html#index" + option_table[analyzer].text);
  EXPECT_EQ(take(option_documentation_url(e, fortran_only)),
            base + "morv/Error-and-Warning-Options.html#index" +
                option_table[fortran_only].text);
}

TEST_F(option_texts, recorded_switches_and_producer) {
  // -flto=auto is recorded without its argument, and -o, -I and -isystem disappear together with
  // the word after them. The switches that remain keep their order.
  std::vector<decoded_option> d =
      decode({"-O2", "-o", "x.o", "-Wall", "-flto=auto", "-I", "inc", "-fdump-tree-all", "-g",
              "-fdiagnostics-color=never", "file.cc", "-mavx", "-DX=1", "-MD", "-isystem",
              "sys", "-fno-diagnostics-show-caret", "-fchecking=2", "-fPIC"});
  EXPECT_EQ(take(record_switches_text(d.data(), (unsigned)d.size())),
            "-O2 -flto -g -mavx -fPIC");
  EXPECT_EQ(take(build_producer_text("C++", d.data(), (unsigned)d.size())),
            "C++ 31.7.2 -O2 -flto -g -mavx -fPIC");
  std::vector<decoded_option> none = decode({"-o", "x.o"});
  EXPECT_EQ(take(record_switches_text(none.data(), (unsigned)none.size())), "");
  // The space after the version is written even when no switch follows.
  EXPECT_EQ(take(build_producer_text("C", none.data(), (unsigned)none.size())), "C 31.7.2 ");
}

TEST_F(option_texts, sanitizer_names) {
  EXPECT_EQ(sanitizer_set_from_names("address"), 0x3u);
  EXPECT_EQ(sanitizer_set_from_names("thread,leak"), 0x18u);
  // The union is 0x3FFFFE0, wider than the 0x37E7FE0 that -fsanitize=undefined sets on the command
  // line.
  EXPECT_EQ(sanitizer_set_from_names("undefined"), 0x37E7FE0u | 0x818000u);
  ::testing::internal::CaptureStderr();
  // An unknown name costs a warning but not the rest of the list: leak still gives 0x10.
  EXPECT_EQ(sanitizer_set_from_names("addres,leak"), 0x10u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zavdrv: warning: 'addres' attribute directive ignored\n");
  state.sanitizer_set = 0x3 | 0x8;
  EXPECT_STREQ(name_sanitizer_in_set(&state, 0x1), "address");
  EXPECT_STREQ(name_sanitizer_in_set(&state, 0x8), "thread");
  EXPECT_EQ(name_sanitizer_in_set(&state, 0x10), nullptr);
}

TEST_F(option_texts, struct_debug_spec) {
  struct spec_case {
    const char *text;
    int ordinary[3], generic[3];
    const char *reports;
  };
  // The arrays run dfn, dir, ind, and none, base, sys and any count from 0 to 3. A bare word sets
  // six fields, while ind:ord:sys lowers just the ordinary ind from 3 to 2. An error does not undo
  // what was stored: sysx is reported for its x, yet leaves 2 in the fields.
  const spec_case cases[] = {
      {"base", {1, 1, 1}, {1, 1, 1}, ""},
      {"ind:ord:sys", {3, 3, 2}, {3, 3, 3}, ""},
      {"ind:gen:base,dfn:none", {0, 3, 3}, {0, 3, 1}, ""},
      {"ind:any,dir:none", {3, 0, 3}, {3, 0, 3},
       "zavdrv: error: '-femit-struct-debug-detailed=dir:...' must allow at least as much as "
       "'-femit-struct-debug-detailed=ind:...'\n"},
      {"bogus", {3, 3, 3}, {3, 3, 3},
       "zavdrv: error: argument 'bogus' to '-femit-struct-debug-detailed' not recognized\n"
       "zavdrv: error: argument 'bogus' to '-femit-struct-debug-detailed' unknown\n"},
      {"sysx", {2, 2, 2}, {2, 2, 2},
       "zavdrv: error: argument 'x' to '-femit-struct-debug-detailed' unknown\n"},
  };
  for (const spec_case &c : cases) {
    restart();
    ::testing::internal::CaptureStderr();
    parse_struct_debug_spec(&state, unknown_location, c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.reports) << c.text;
    const int ordinary[3] = {state.debug_struct_ordinary_dfn, state.debug_struct_ordinary_dir,
                             state.debug_struct_ordinary_ind};
    const int generic[3] = {state.debug_struct_generic_dfn, state.debug_struct_generic_dir,
                            state.debug_struct_generic_ind};
    for (int u = 0; u < 3; u++) {
      EXPECT_EQ(ordinary[u], c.ordinary[u]) << c.text << " ordinary " << u;
      EXPECT_EQ(generic[u], c.generic[u]) << c.text << " generic " << u;
    }
  }
}

TEST(file_names, suffixes) {
  struct cut_case {
    const char *name, *expected;
  };
  const cut_case cuts[] = {{"foo.c", "foo"},    {"foo.cpp", "foo"}, {"foo.text", "foo.text"},
                           {"a.b", "a"},        {".c", ".c"},       {"x.y.zz", "x.y"},
                           {"noext", "noext"}};
  for (const cut_case &c : cuts) {
    std::string name = c.name;
    // The cut happens inside the buffer and size() does not change, so the result is compared as a
    // C string.
    cut_file_suffix(&name[0], name.size());
    EXPECT_STREQ(name.c_str(), c.expected) << c.name;
  }
  const char *base;
  // The result counts from base, not from the start of the path: file.tar, up to the last dot, has
  // 8 characters. In a.d/file the dot belongs to the directory, so the whole name counts, 4.
  EXPECT_EQ(split_path_suffix("dir/file.tar.gz", &base), 8u);
  EXPECT_STREQ(base, "file.tar.gz");
  EXPECT_EQ(split_path_suffix("dir/sub/file", &base), 4u);
  EXPECT_STREQ(base, "file");
  EXPECT_EQ(split_path_suffix("a.d/file", &base), 4u);
  EXPECT_EQ(split_path_suffix("", &base), 0u);
}

TEST(debug_formats, names_and_counts) {
  EXPECT_STREQ(name_debug_format_set(debug_format_none), "none");
  EXPECT_STREQ(name_debug_format_set(debug_format_dwarf2), "dwarf-2");
  EXPECT_STREQ(name_debug_format_set(debug_format_btf | debug_format_dwarf2 | debug_format_vms),
               "dwarf-2 vms btf");
  EXPECT_EQ(count_debug_formats(debug_format_ctf | debug_format_btf | debug_format_dwarf2), 3);
  EXPECT_EQ(count_debug_formats(0), 0);
  // The predicates without an argument read the global values, which later tests in this process
  // share. EXPECT macros do not return early, so the restore below is reached.
  option_values saved = current_option_values;
  current_option_values.debug_formats = debug_format_ctf | debug_format_btf_core;
  EXPECT_TRUE(debug_format_has_ctf());
  EXPECT_FALSE(debug_format_has_btf());
  EXPECT_TRUE(debug_format_has_btf_core());
  EXPECT_TRUE(debug_format_has_ctf_or_btf());
  EXPECT_FALSE(debug_format_has_dwarf(&current_option_values));
  current_option_values = saved;
}

TEST(fast_math, all_set) {
  option_values v = initial_option_values;
  v.flag_trapping_math = 0;
  v.flag_unsafe_math_optimizations = 1;
  v.flag_finite_math_only = 1;
  v.flag_signed_zeros = 0;
  v.flag_math_errno = 0;
  // This setting separates the two checks: at 2 the struct check still passes while
  // fast_math_all_set fails, and 1 satisfies the stricter one.
  v.flag_excess_precision_arg = 2;
  EXPECT_TRUE(fast_math_all_set_in_struct(&v));
  EXPECT_FALSE(fast_math_all_set(&v));
  v.flag_excess_precision_arg = 1;
  EXPECT_TRUE(fast_math_all_set(&v));
  v.flag_signed_zeros = 1;
  EXPECT_FALSE(fast_math_all_set_in_struct(&v));
}

}  // namespace
