// The generated language handlers: options implied by others.

#include <gtest/gtest.h>

#include "diagnostic.h"
#include "opts.h"
#include "options-test-support.h"

using opttest::language_bit;
using opttest::row;

namespace {

// Calls the generated implied-option handlers directly, without decoding a command line, on option
// structures set up anew for each test. trigger() finds the table index for an option's text and
// passes it with a value to the chosen handler; the test then reads what was written to state. A
// nonzero field in marks stands for an explicit setting, which the handler must not overwrite.
// Where one implied option leads to others, the test fires the second trigger itself.
class implied : public ::testing::Test {
protected:
  option_values state, marks;
  option_handler_table handlers = {};

  void SetUp() override {
    begin_option_obstack();
    init_diagnostic_engine(global_diagnostic_engine, option_count);
    init_options_struct(&state, &marks);
  }
  void TearDown() override { finish_diagnostic_engine(global_diagnostic_engine); }

  void trigger(implied_options_fn handler, const char *text, int64_t value) {
    handler(&state, &marks, row(text), nullptr, value, language_bit("C") | class_common, 0,
            unknown_location, &handlers, global_diagnostic_engine);
  }
};

TEST_F(implied, wall_turns_on_its_family_for_c) {
  trigger(implied_options_c, "-Wall", 1);
  EXPECT_EQ(state.warn_format_arg, 1);
  EXPECT_EQ(state.warn_main, 2);  // "2 when on"
  EXPECT_EQ(state.warn_strict_aliasing_arg, 3);
  EXPECT_EQ(state.warn_unused, 1);
  // Generated options leave the set marks alone.
  EXPECT_EQ(marks.warn_format_arg, 0);
  // The -Wformat= trigger, at the level -Wall gave it.
  trigger(implied_options_c, "-Wformat=", state.warn_format_arg);
  // Level 1 is enough for warn_format_zero_length, while warn_format_y2k needs the level 2 passed
  // next.
  EXPECT_EQ(state.warn_format_y2k, 0);
  EXPECT_EQ(state.warn_format_zero_length, 1);
  trigger(implied_options_c, "-Wformat=", 2);
  EXPECT_EQ(state.warn_format_y2k, 1);
  // C++ only options stay off for C.
  EXPECT_EQ(state.warn_reorder, 0);
}

TEST_F(implied, explicit_settings_are_kept) {
  marks.warn_format_arg = 1;
  state.warn_format_arg = 0;  // as after -Wall -Wno-format
  trigger(implied_options_c, "-Wall", 1);
  EXPECT_EQ(state.warn_format_arg, 0);
  // The value passed on is the kept 0, so the format family stays off as well.
  trigger(implied_options_c, "-Wformat=", state.warn_format_arg);
  EXPECT_EQ(state.warn_format_security, 0);
}

TEST_F(implied, pedantic_and_traditional_share_variadic_macros) {
  trigger(implied_options_c, "-Wpedantic", 1);
  EXPECT_EQ(state.warn_variadic_macros, 1);
  // Cleared by hand, so that the 1 read below can only come from the second trigger.
  state.warn_variadic_macros = 0;
  trigger(implied_options_cxx, "-Wtraditional", 1);
  EXPECT_EQ(state.warn_variadic_macros, 1);
}

TEST_F(implied, empty_handlers_and_other_indices_do_nothing) {
  option_values before = state;
  for (implied_options_fn f : {implied_options_ada, implied_options_adascil,
                               implied_options_adawhy, implied_options_go,
                               implied_options_pelkdump, implied_options_modula2})
    trigger(f, "-Wall", 1);
  // A real option, but one that implies nothing in the C handler.
  trigger(implied_options_c, "-fexceptions", 1);
  EXPECT_EQ(memcmp(&before, &state, sizeof state), 0);
}

TEST_F(implied, common_unused_parameter_needs_extra) {
  trigger(implied_options_common, "-Wunused", 1);
  EXPECT_EQ(state.warn_unused_variable, 1);
  EXPECT_EQ(state.warn_unused_parameter, 0);  // -Wunused and -Wextra not both on
  // trigger() runs only the implications, so both options' own fields are set here by hand.
  state.warn_unused = 1;
  state.warn_extra = 1;
  trigger(implied_options_common, "-Wextra", 1);
  EXPECT_EQ(state.warn_unused_parameter, 1);
}

}  // namespace
