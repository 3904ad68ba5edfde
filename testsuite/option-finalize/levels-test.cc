// The optimization levels: which level each -O option selects and what
// the default tables then switch on or off.

#include "testsuite/option-finalize/finalize-fixture.h"

namespace {

using finalize_test::options_state;

// Feeds short command lines to the option reader and compares the fields left in state with tables
// of expected numbers. The fixture's read returns the text that was reported, so an empty string
// means no complaint. Options add up in state, so restart comes between command lines that must
// not affect one another. Two tests skip the reader: one hands made-up rows to
// maybe_default_option, the other walks common_optimization_defaults itself.
typedef options_state levels;

// The last -O option decides, and what an earlier one set for size, fast or debug is cleared:
// -Ofast then -Og gives level 1, debug 1 and fast back at 0. -O7 is kept as 7, while -O99999 is
// held to 255.
TEST_F(levels, selected_level) {
  struct level_case {
    std::vector<const char *> argv;
    int level, size, fast, debug;
  };
  const level_case cases[] = {
      {{}, 0, 0, 0, 0},          {{"-O"}, 1, 0, 0, 0},      {{"-O0"}, 0, 0, 0, 0},
      {{"-O1"}, 1, 0, 0, 0},     {{"-O2"}, 2, 0, 0, 0},     {{"-O3"}, 3, 0, 0, 0},
      {{"-Os"}, 2, 1, 0, 0},     {{"-Oz"}, 2, 2, 0, 0},     {{"-Ofast"}, 3, 0, 1, 0},
      {{"-Og"}, 1, 0, 0, 1},     {{"-O7"}, 7, 0, 0, 0},     {{"-O99999"}, 255, 0, 0, 0},
      {{"-Os", "-O2"}, 2, 0, 0, 0}, {{"-Ofast", "-Og"}, 1, 0, 0, 1},
      {{"-Og", "-Oz"}, 2, 2, 0, 0},
  };
  for (const level_case &c : cases) {
    restart();
    EXPECT_EQ(read(c.argv), "");
    // back() must not run on the empty vector of the first row, hence the test before it.
    EXPECT_EQ(state.optimize_level, c.level) << (c.argv.empty() ? "" : c.argv.back());
    EXPECT_EQ(state.optimize_size, c.size);
    EXPECT_EQ(state.optimize_fast, c.fast);
    EXPECT_EQ(state.optimize_debug, c.debug);
  }
}

TEST_F(levels, bad_level_argument) {
  EXPECT_EQ(read({"-O2", "-Ox"}),
            "zavdrv: error: argument to '-O' should be a non-negative integer, 'g', 's', 'z' "
            "or 'fast'\n");
  // The 2 comes from the -O2 read earlier; the rejected -Ox leaves it alone.
  EXPECT_EQ(state.optimize_level, 2);
}

TEST_F(levels, default_tables) {
  // One column per level: -O0 -O1 -Og -O2 -Os -Oz -O3 -Ofast.
  const char *const argv[] = {"-O0", "-O1", "-Og", "-O2", "-Os", "-Oz", "-O3", "-Ofast"};
  // A pointer to member lets one loop check unrelated int fields. values runs parallel to argv, so
  // a new level needs a column in both and a larger loop bound.
  struct effect {
    const char *name;
    int option_values::*field;
    int values[8];
  };
  const effect effects[] = {
      {"tree-ccp", &option_values::flag_tree_ccp, {0, 1, 1, 1, 1, 1, 1, 1}},
      {"omit-frame-pointer", &option_values::flag_omit_frame_pointer, {0, 1, 1, 1, 1, 1, 1, 1}},
      {"dse", &option_values::flag_dse, {0, 1, 0, 1, 1, 1, 1, 1}},
      {"gcse", &option_values::flag_gcse, {0, 0, 0, 1, 1, 1, 1, 1}},
      {"optimize-strlen", &option_values::flag_optimize_strlen, {0, 0, 0, 1, 0, 0, 1, 1}},
      {"ipa-cp-clone", &option_values::flag_ipa_cp_clone, {0, 0, 0, 0, 0, 0, 1, 1}},
      {"fast-math", &option_values::flag_fast_math, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"vect-cost-model=", &option_values::flag_vect_cost_model_arg,
       {1, 1, 1, -3, -3, -3, -1, -1}},
      {"reorder-blocks-algorithm=", &option_values::flag_reorder_blocks_algorithm_arg,
       {0, 0, 0, 1, 1, 1, 1, 1}},
      {"openmp-target-simd-clone=", &option_values::flag_openmp_target_simd_clone_arg,
       {0, 0, 0, 2, 0, 0, 2, 2}},
      {"semantic-interposition", &option_values::flag_semantic_interposition,
       {1, 1, 1, 1, 1, 1, 1, 0}},
      // The target's table: on at -O2 and above, but never for size or
      // debugging; off at every level.
      {"unroll-loops", &option_values::flag_unroll_loops, {0, 0, 0, 1, 0, 0, 1, 1}},
      {"reorder-blocks-and-partition", &option_values::flag_reorder_blocks_and_partition,
       {0, 0, 0, 1, 1, 1, 1, 1}},
      {"web", &option_values::flag_web, {0, 0, 0, 0, 0, 0, 0, 0}},
      // The common table turns it on at -O2; the target's turns it off.
      {"schedule-insns", &option_values::flag_schedule_insns, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"max-inline-insns-auto", &option_values::param_max_inline_insns_auto_arg,
       {15, 15, 15, 15, 15, 15, 30, 30}},
      {"max-fields-for-field-sensitive", &option_values::param_max_fields_for_field_sensitive_arg,
       {0, 0, 0, 100, 100, 100, 100, 100}},
      {"min-crossjump-insns", &option_values::param_min_crossjump_insns_arg,
       {0, 0, 0, 0, 1, 1, 0, 0}},
      {"max-combine-insns", &option_values::param_max_combine_insns_arg,
       {0, 0, 2, 0, 0, 0, 0, 0}},
  };
  for (int column = 0; column < 8; column++) {
    restart();
    EXPECT_EQ(read({argv[column]}), "");
    for (const effect &x : effects)
      EXPECT_EQ(state.*x.field, x.values[column]) << x.name << " at " << argv[column];
  }
}

// By the table above, -O2 alone gives 1 and 100 for these two fields, so 0 and 7 show that the
// later options won.
TEST_F(levels, user_settings_read_after_the_levels_win) {
  EXPECT_EQ(read({"-O2", "-fno-gcse", "--param=max-fields-for-field-sensitive=7"}), "");
  EXPECT_EQ(state.flag_gcse, 0);
  EXPECT_EQ(state.param_max_fields_for_field_sensitive_arg, 7);
  restart();
  // -fopenacc asks for points-to analysis across functions.
  EXPECT_EQ(read({"-fopenacc"}), "");
  EXPECT_EQ(state.flag_ipa_pta, 1);
}

TEST_F(levels, inconsistent_row_arguments) {
  // In the cases above size goes with level 2 and fast with level 3, so level 3 with size and
  // level 2 with fast must stop the run. The third call has consistent arguments, which leaves the
  // row's kind, 12, as the cause.
  const option_default_row row = {levels_1_plus, OPT_ftree_ccp, nullptr, 1};
  const option_default_row bad_kind = {12, OPT_ftree_ccp, nullptr, 1};
  EXPECT_DEATH(maybe_default_option(&state, &marks, &row, 3, 1, false, false, mask, &handlers,
                                    unknown_location, e),
               "internal compiler error");
  EXPECT_DEATH(maybe_default_option(&state, &marks, &row, 2, 0, true, false, mask, &handlers,
                                    unknown_location, e),
               "internal compiler error");
  EXPECT_DEATH(maybe_default_option(&state, &marks, &bad_kind, 1, 0, false, false, mask,
                                    &handlers, unknown_location, e),
               "internal compiler error");
}

TEST(level_tables, shape) {
  size_t rows = 0;
  // A row whose levels is 0 ends the table and is not counted, so the 106 below has to follow when
  // a row is added or removed.
  for (const option_default_row *r = common_optimization_defaults; r->levels; r++, rows++) {
    EXPECT_LE(r->levels, levels_fast);
    EXPECT_LT(r->option_index, (size_t)option_count);
  }
  EXPECT_EQ(rows, 106u);
}

}  // namespace
