// The x86 option hooks: the hook table, the value lists and the
// instruction-set options.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config/i386/i386-common.h"
#include "diagnostic-core.h"
#include "diagnostic.h"
#include "opts.h"
#include "vec.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Sends x86 options through the common dispatcher and checks the state that the target hook
// leaves. handle() builds a decoded option, dispatches it through a one-entry handler table and
// returns what reached stderr, so an empty string means nothing was reported. The ISA bits sit in
// two flag words, each with a companion word of explicit marks, and bits() works out the expected
// masks from the lookup table. The diagnostic engine is global, so restart() must finish it before
// setting it up again.
class x86_hooks : public ::testing::Test {
protected:
  option_values state, marks;
  diagnostic_engine *e = global_diagnostic_engine;

  void SetUp() override {
    begin_option_obstack();
    program_name = "zavdrv";
    init_diagnostic_engine(e, option_count);
    init_options_struct(&state, &marks);
  }
  void TearDown() override { finish_diagnostic_engine(e); }
  // A fresh state and engine within one test.
  void restart() {
    TearDown();
    SetUp();
  }

  std::string handle(size_t index, const char *argument, int64_t value) {
    decoded_option d;
    generate_option(index, argument, value, class_target, &d);
    CaptureStderr();
    dispatch_option(&state, &marks, &d, class_target, 0, unknown_location, &handlers, false, e);
    return GetCapturedStderr();
  }
  // The bits of the named ISA options, in their words.
  static uint64_t bits(std::vector<size_t> options, int word) {
    // Options that live in the other word add nothing, so one list can be checked against both
    // words.
    uint64_t result = 0;
    for (size_t o : options) {
      const x86_isa_bit *b = x86_find_isa_option(o);
      EXPECT_NE(b, nullptr) << option_table[o].text;
      if (b && b->word == word)
        result |= 1ULL << b->bit;
    }
    return result;
  }
  option_handler_table handlers = {nullptr, nullptr, nullptr, 1,
                                   {{target_handle_option, class_target}}};
};

TEST_F(x86_hooks, fresh_state) {
  // The state and the hook table are held to the same number, so changing one without the other is
  // noticed.
  EXPECT_EQ(state.target_flags, 0x10002802);
  EXPECT_EQ(state.flag_pcc_struct_return, 2);
  EXPECT_EQ(state.flag_asynchronous_unwind_tables, 2);
  EXPECT_EQ(target_hooks.default_target_flags, 0x10002802);
  EXPECT_EQ(target_hooks.unwind_info_kind(&state), 2);
  EXPECT_FALSE(target_hooks.unwind_tables_default);
  EXPECT_TRUE(target_hooks.named_sections);
  EXPECT_STREQ(target_hooks.multilib_hook(nullptr, 0, "64", "", "", "", "", ""), "64");
}

TEST_F(x86_hooks, isa_options_set_what_they_need_and_clear_what_needs_them) {
  struct isa_case {
    size_t option;
    int value;
    std::vector<size_t> changed;  // in word 1 or 2
  };
  // Turning on -m3dnow also sets MMX, which it needs. Turning it off also clears -m3dnowa, which
  // needs it, but leaves MMX alone, so the list of changed bits differs with the direction.
  const isa_case cases[] = {
      {OPT_m3dnow, 1, {OPT_m3dnow, OPT_mmmx}},
      {OPT_m3dnow, 0, {OPT_m3dnow, OPT_m3dnowa}},
      {OPT_m3dnowa, 1, {OPT_m3dnowa, OPT_m3dnow, OPT_mmmx}},
      {OPT_m3dnowa, 0, {OPT_m3dnowa}},
      {OPT_mabm, 1, {OPT_mabm, OPT_mpopcnt}},
      {OPT_mabm, 0, {OPT_mabm}},
      {OPT_maes, 1, {OPT_maes, OPT_msse2, OPT_msse}},
      {OPT_maes, 0, {OPT_maes}},
      {OPT_madx, 1, {OPT_madx}},
      {OPT_madx, 0, {OPT_madx}},
      {OPT_mamx_bf16, 1, {OPT_mamx_bf16, OPT_mamx_tile}},
      {OPT_mamx_bf16, 0, {OPT_mamx_bf16}},
      {OPT_mhreset, 1, {OPT_mhreset}},
      {OPT_mgfni, 0, {OPT_mgfni}},
      {OPT_mclflushopt, 1, {OPT_mclflushopt}},
  };
  for (const isa_case &c : cases) {
    restart();
    EXPECT_EQ(handle(c.option, nullptr, c.value), "");
    uint64_t w1 = bits(c.changed, 1), w2 = bits(c.changed, 2);
    // A fresh state has no ISA bit set, so turning an option off leaves the flags at zero and
    // shows up in the explicit marks alone: -mno-3dnow marks two bits there.
    EXPECT_EQ((uint64_t)state.ix86_isa_flags, c.value ? w1 : 0) << option_table[c.option].text;
    EXPECT_EQ((uint64_t)state.ix86_isa_flags2, c.value ? w2 : 0) << option_table[c.option].text;
    EXPECT_EQ((uint64_t)state.ix86_isa_flags_explicit, w1) << option_table[c.option].text;
    EXPECT_EQ((uint64_t)state.ix86_isa_flags2_explicit, w2) << option_table[c.option].text;
  }
  // Every instruction set turned on keeps what it needs on; turned off,
  // nothing left on needs it.
  for (size_t i = 0; i < option_count; i++) {
    const x86_isa_bit *b = x86_find_isa_option(i);
    if (!b)
      continue;
    restart();
    // These two bring in many prerequisites, so that the switch-off of option i has dependants to
    // clear.
    handle(OPT_mavx512f, nullptr, 1);
    handle(OPT_mamx_int8, nullptr, 1);
    handle(i, nullptr, 0);
    EXPECT_FALSE((b->word == 1 ? state.ix86_isa_flags : state.ix86_isa_flags2) &
                 (int64_t)(1ULL << b->bit))
        << option_table[i].text;
    // AVX512F survives when it does not need option i, and then turning i back on must not disturb
    // AVX2, AVX or SSE4.2. With i as -mavx2, AVX512F went off with it and this part is skipped.
    if (state.ix86_isa_flags & (int64_t)(1ULL << x86_find_isa_option(OPT_mavx512f)->bit)) {
      handle(i, nullptr, 1);
      EXPECT_EQ(state.ix86_isa_flags & (int64_t)bits({OPT_mavx2, OPT_mavx, OPT_msse4_2}, 1),
                (int64_t)bits({OPT_mavx2, OPT_mavx, OPT_msse4_2}, 1))
          << option_table[i].text;
    }
  }
  restart();
}

TEST_F(x86_hooks, general_regs_only_clears_vector_sets_and_x87) {
  handle(OPT_mavx2, nullptr, 1);
  handle(OPT_mbmi2, nullptr, 1);
  handle(OPT_mamx_tile, nullptr, 1);
  handle(OPT_mgeneral_regs_only, nullptr, 1);
  // BMI2 works on general registers and is the one bit left in this word; AVX2 and what it brought
  // in are gone.
  EXPECT_EQ((uint64_t)state.ix86_isa_flags, bits({OPT_mbmi2}, 1));
  EXPECT_EQ(state.ix86_isa_flags2, 0);
  EXPECT_EQ(state.target_flags & target_mask_80387, 0);
  // Bits cleared as a side effect count as explicit too: no option here names SSE.
  EXPECT_TRUE(state.ix86_isa_flags_explicit & (int64_t)bits({OPT_msse}, 1));
}

TEST_F(x86_hooks, obsolete_alignment_and_branch_cost) {
  // The argument is an exponent: 4 is stored as 1 << 4 = 16, and 0 as 1 << 0 = 1. The obsolescence
  // warning comes before the argument is judged, and a rejected 17 leaves the stored "16" in
  // place.
  EXPECT_EQ(handle(OPT_malign_loops_, "4", 1),
            "zavdrv: warning: '-malign-loops' is obsolete, use '-falign-loops'\n");
  EXPECT_STREQ(state.flag_align_loops_arg, "16");
  EXPECT_EQ(handle(OPT_malign_loops_, "17", 1),
            "zavdrv: warning: '-malign-loops' is obsolete, use '-falign-loops'\n"
            "zavdrv: error: '-malign-loops=17' is not between 0 and 16\n");
  EXPECT_STREQ(state.flag_align_loops_arg, "16");
  EXPECT_EQ(handle(OPT_malign_functions_, "0", 1),
            "zavdrv: warning: '-malign-functions' is obsolete, use '-falign-functions'\n");
  EXPECT_STREQ(state.flag_align_functions_arg, "1");
  EXPECT_EQ(handle(OPT_malign_jumps_, "x", 1),
            "zavdrv: warning: '-malign-jumps' is obsolete, use '-falign-jumps'\n"
            "zavdrv: error: argument to '-malign-jumps=' should be a non-negative integer\n");

  // An excessive cost is reported and also clamped, so 9 stores 5, whereas a rejected alignment
  // stores nothing.
  EXPECT_EQ(handle(OPT_mbranch_cost_, "9", 9),
            "zavdrv: error: '-mbranch-cost=9' is not between 0 and 5\n");
  EXPECT_EQ(state.ix86_branch_cost_arg, 5);
  EXPECT_EQ(handle(OPT_mbranch_cost_, "3", 3), "");
  EXPECT_EQ(state.ix86_branch_cost_arg, 3);
}

TEST_F(x86_hooks, value_lists) {
  // The prefix "ge" does not narrow the list: i386 still comes first.
  vec<const char *> *march = x86_list_cpu_arguments(OPT_march_, "ge");
  ASSERT_EQ(vec_safe_length(march), 108u);
  EXPECT_STREQ((*march)[0], "i386");
  EXPECT_STREQ((*march)[106], "generic");
  EXPECT_STREQ((*march)[107], "native");
  vec_free(march);

  vec<const char *> *mtune = x86_list_cpu_arguments(OPT_mtune_, nullptr);
  ASSERT_EQ(vec_safe_length(mtune), 52u);
  EXPECT_STREQ((*mtune)[0], "generic");
  EXPECT_STREQ((*mtune)[51], "znver5");
  for (const char *t : *mtune)
    EXPECT_STRNE(t, "native");
  vec_free(mtune);

  // An option without CPU names yields null, not an empty vector.
  EXPECT_EQ(x86_list_cpu_arguments(OPT_mavx, nullptr), nullptr);
}

TEST_F(x86_hooks, split_stack_needs_the_kiv_c_library) {
  // The libc setting decides the answer; the first argument decides just whether a refusal is
  // reported.
  state.ix86_libc = 1;
  EXPECT_TRUE(x86_check_split_stack(true, &state));
  state.ix86_libc = 2;
  CaptureStderr();
  EXPECT_FALSE(x86_check_split_stack(false, &state));
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_FALSE(x86_check_split_stack(true, &state));
  EXPECT_EQ(GetCapturedStderr(),
            "zavdrv: error: '-fsplit-stack' currently only supported on KIV/Linux\n");
}

TEST(x86_tables, optimization_defaults) {
  int rows = 0;
  // A row with zero levels ends the table and is not counted.
  for (const option_default_row *r = x86_optimization_defaults; r->levels; r++)
    rows++;
  EXPECT_EQ(rows, 8);
  EXPECT_EQ(target_hooks.optimization_defaults, x86_optimization_defaults);
}

}  // namespace
