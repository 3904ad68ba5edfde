// The optimization levels, the final consistency pass over an options
// state and the option texts.  Nothing in the driver calls these: they
// finish the state the way a compiler proper reading the same options
// would.

#include "opts-finalize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "opts-handle-common.h"
#include "support/checked-alloc.h"

// ------------------------------------------------------------ the levels

const option_default_row common_optimization_defaults[] = {
    {levels_1_plus, OPT_fcombine_stack_adjustments, nullptr, 1},
    {levels_1_plus, OPT_fcompare_elim, nullptr, 1},
    {levels_1_plus, OPT_fcprop_registers, nullptr, 1},
    {levels_1_plus, OPT_fdefer_pop, nullptr, 1},
    {levels_1_plus, OPT_fforward_propagate, nullptr, 1},
    {levels_1_plus, OPT_fguess_branch_probability, nullptr, 1},
    {levels_1_plus, OPT_fipa_profile, nullptr, 1},
    {levels_1_plus, OPT_fipa_pure_const, nullptr, 1},
    {levels_1_plus, OPT_fipa_reference, nullptr, 1},
    {levels_1_plus, OPT_fipa_reference_addressable, nullptr, 1},
    {levels_1_plus, OPT_fmerge_constants, nullptr, 1},
    {levels_1_plus, OPT_fomit_frame_pointer, nullptr, 1},
    {levels_1_plus, OPT_freorder_blocks, nullptr, 1},
    {levels_1_plus, OPT_fshrink_wrap, nullptr, 1},
    {levels_1_plus, OPT_fsplit_wide_types, nullptr, 1},
    {levels_1_plus, OPT_fthread_jumps, nullptr, 1},
    {levels_1_plus, OPT_ftree_builtin_call_dce, nullptr, 1},
    {levels_1_plus, OPT_ftree_ccp, nullptr, 1},
    {levels_1_plus, OPT_ftree_ch, nullptr, 1},
    {levels_1_plus, OPT_ftree_coalesce_vars, nullptr, 1},
    {levels_1_plus, OPT_ftree_copy_prop, nullptr, 1},
    {levels_1_plus, OPT_ftree_dce, nullptr, 1},
    {levels_1_plus, OPT_ftree_dominator_opts, nullptr, 1},
    {levels_1_plus, OPT_ftree_fre, nullptr, 1},
    {levels_1_plus, OPT_ftree_sink, nullptr, 1},
    {levels_1_plus, OPT_ftree_slsr, nullptr, 1},
    {levels_1_plus, OPT_ftree_ter, nullptr, 1},
    {levels_1_plus, OPT_fvar_tracking, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fbranch_count_reg, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fdse, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fif_conversion, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fif_conversion2, nullptr, 1},
    {levels_1_plus_not_debug, OPT_finline_functions_called_once, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fmove_loop_invariants, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fmove_loop_stores, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fssa_phiopt, nullptr, 1},
    {levels_1_plus_not_debug, OPT_fipa_modref, nullptr, 1},
    {levels_1_plus_not_debug, OPT_ftree_bit_ccp, nullptr, 1},
    {levels_1_plus_not_debug, OPT_ftree_dse, nullptr, 1},
    {levels_1_plus_not_debug, OPT_ftree_pta, nullptr, 1},
    {levels_1_plus_not_debug, OPT_ftree_sra, nullptr, 1},
    {levels_2_plus, OPT_fcaller_saves, nullptr, 1},
    {levels_2_plus, OPT_fcode_hoisting, nullptr, 1},
    {levels_2_plus, OPT_fcrossjumping, nullptr, 1},
    {levels_2_plus, OPT_fcse_follow_jumps, nullptr, 1},
    {levels_2_plus, OPT_fdevirtualize, nullptr, 1},
    {levels_2_plus, OPT_fdevirtualize_speculatively, nullptr, 1},
    {levels_2_plus, OPT_fexpensive_optimizations, nullptr, 1},
    {levels_2_plus, OPT_fgcse, nullptr, 1},
    {levels_2_plus, OPT_fhoist_adjacent_loads, nullptr, 1},
    {levels_2_plus, OPT_findirect_inlining, nullptr, 1},
    {levels_2_plus, OPT_finline_small_functions, nullptr, 1},
    {levels_2_plus, OPT_fipa_bit_cp, nullptr, 1},
    {levels_2_plus, OPT_fipa_cp, nullptr, 1},
    {levels_2_plus, OPT_fipa_icf, nullptr, 1},
    {levels_2_plus, OPT_fipa_ra, nullptr, 1},
    {levels_2_plus, OPT_fipa_sra, nullptr, 1},
    {levels_2_plus, OPT_fipa_vrp, nullptr, 1},
    {levels_2_plus, OPT_fisolate_erroneous_paths_dereference, nullptr, 1},
    {levels_2_plus, OPT_flra_remat, nullptr, 1},
    {levels_2_plus, OPT_foptimize_sibling_calls, nullptr, 1},
    {levels_2_plus, OPT_fpartial_inlining, nullptr, 1},
    {levels_2_plus, OPT_fpeephole2, nullptr, 1},
    {levels_2_plus, OPT_freorder_functions, nullptr, 1},
    {levels_2_plus, OPT_frerun_cse_after_loop, nullptr, 1},
    {levels_2_plus, OPT_fschedule_insns2, nullptr, 1},
    {levels_2_plus, OPT_fstrict_aliasing, nullptr, 1},
    {levels_2_plus, OPT_fstore_merging, nullptr, 1},
    {levels_2_plus, OPT_ftree_pre, nullptr, 1},
    {levels_2_plus, OPT_ftree_switch_conversion, nullptr, 1},
    {levels_2_plus, OPT_ftree_tail_merge, nullptr, 1},
    {levels_2_plus, OPT_ftree_vrp, nullptr, 1},
    {levels_2_plus, OPT_fvect_cost_model_, "very-cheap", -3},
    {levels_2_plus, OPT_finline_functions, nullptr, 1},
    {levels_2_plus, OPT_ftree_loop_distribute_patterns, nullptr, 1},
    {levels_2_plus_speed, OPT_falign_functions, nullptr, 1},
    {levels_2_plus_speed, OPT_falign_jumps, nullptr, 1},
    {levels_2_plus_speed, OPT_falign_labels, nullptr, 1},
    {levels_2_plus_speed, OPT_falign_loops, nullptr, 1},
    {levels_2_plus_speed, OPT_foptimize_strlen, nullptr, 1},
    {levels_2_plus_speed, OPT_freorder_blocks_algorithm_, "stc", 1},
    {levels_2_plus_speed, OPT_ftree_loop_vectorize, nullptr, 1},
    {levels_2_plus_speed, OPT_ftree_slp_vectorize, nullptr, 1},
    {levels_2_plus_speed, OPT_fopenmp_target_simd_clone_, "nohost", 2},
    {levels_2_plus_speed, OPT_fschedule_insns, nullptr, 1},
    {levels_3_plus, OPT_fgcse_after_reload, nullptr, 1},
    {levels_3_plus, OPT_fipa_cp_clone, nullptr, 1},
    {levels_3_plus, OPT_floop_interchange, nullptr, 1},
    {levels_3_plus, OPT_floop_unroll_and_jam, nullptr, 1},
    {levels_3_plus, OPT_fpeel_loops, nullptr, 1},
    {levels_3_plus, OPT_fpredictive_commoning, nullptr, 1},
    {levels_3_plus, OPT_fsplit_loops, nullptr, 1},
    {levels_3_plus, OPT_fsplit_paths, nullptr, 1},
    {levels_3_plus, OPT_ftree_loop_distribution, nullptr, 1},
    {levels_3_plus, OPT_ftree_partial_pre, nullptr, 1},
    {levels_3_plus, OPT_funswitch_loops, nullptr, 1},
    {levels_3_plus, OPT_fvect_cost_model_, "dynamic", -1},
    {levels_3_plus, OPT_fversion_loops_for_strides, nullptr, 1},
    {levels_3_plus, OPT__param__max_inline_insns_auto_, "30", 30},
    {levels_3_plus, OPT__param__early_inlining_insns_, "14", 14},
    {levels_3_plus, OPT__param__inline_heuristics_hint_percent_, "600", 600},
    {levels_3_plus, OPT__param__inline_min_speedup_, "15", 15},
    {levels_3_plus, OPT__param__max_inline_insns_single_, "200", 200},
    {levels_fast, OPT_ffast_math, nullptr, 1},
    {levels_fast, OPT_fallow_store_data_races, nullptr, 1},
    {levels_fast, OPT_fsemantic_interposition, nullptr, 0},
    {levels_end, 0, nullptr, 0}};

namespace {

// Sanitizer bits that the checks below name.
enum : uint32_t {
  // Sanitizers are sets of bits within one 32-bit word. The "any" bits let a check cover the user
  // and the kernel flavour with a single test, while the user and kernel bits tell the two apart.
  san_any_address = 0x1,
  san_user_address = 0x2,
  san_kernel_address = 0x4,
  san_thread = 0x8,
  san_leak = 0x10,
  san_unreachable = 0x100,
  san_null = 0x400,
  san_nonnull_attribute = 0x80000,
  san_returns_nonnull_attribute = 0x100000,
  san_vptr = 0x400000,
  san_pointer_compare = 0x4000000,
  san_pointer_subtract = 0x8000000,
  san_any_hwaddress = 0x10000000,
  san_user_hwaddress = 0x20000000,
  san_kernel_hwaddress = 0x40000000,
  // What "undefined" adds in an attribute beyond its own bits.
  san_undefined_extra = 0x818000
};

// unwind_info_kind values that rule out hot/cold partitioning.
enum : int { unwind_info_tableless = 1, unwind_info_target = 4 };

// Page names are appended directly, so the trailing slash has to stay.
const char documentation_base[] = "https://zavdrv.invalid/onlinedocs/";

// Decides whether a table row's level class covers the current settings. SIZE is 0, 1 for -Os or 2
// for -Oz. With -Os, level is 2 and size is 1, so levels_2_plus holds but levels_2_plus_speed does
// not; with -Og, level is 1 and debug is set, so levels_1_plus_not_debug fails.
bool row_applies(int levels, int level, int size, bool fast, bool debug) {
  switch (levels) {
  case levels_all: return true;
  case levels_0_only: return level == 0;
  case levels_1_plus: return level >= 1;
  case levels_1_plus_speed_only: return level >= 1 && !size && !debug;
  case levels_1_plus_not_debug: return level >= 1 && !debug;
  case levels_2_plus: return level >= 2;
  case levels_2_plus_speed: return level >= 2 && !size && !debug;
  case levels_3_plus: return level >= 3;
  case levels_3_plus_and_size: return level >= 3 || size;
  case levels_size: return size != 0;
  case levels_fast: return fast;
  // The end marker has no case of its own. Callers stop at it before asking, and a new level class
  // needs a case here.
  default: zav_unreachable();
  }
}

// Reads through the option table, so the caller need not know the field's width. A 64-bit setting
// is cut down to int, which suits the on/off flags that are read this way.
int get_int(const option_values *state, size_t index) {
  const option_record *r = &option_table[index];
  return (int)load_option_integer(
      (const char *)option_variable_address(index, const_cast<option_values *>(state)),
      r->wide_integer);
}

// Writes the value without touching the set marks, so the setting still counts as not given by the
// user afterwards.
void set_int(option_values *state, size_t index, int64_t value) {
  const option_record *r = &option_table[index];
  store_option_integer((char *)option_variable_address(index, state), r->wide_integer, value);
}

// The default of a setting the user left alone.
void set_if_unset(option_values *state, const option_values *set_marks, size_t index,
                  int64_t value) {
  // With null marks nothing counts as given by the user, so the default is stored. That agrees
  // with explicit_option, which answers false for null marks.
  if (!set_marks || !option_set_explicitly(set_marks, index))
    set_int(state, index, value);
}

// Accepts null marks, which option_set_explicitly is not asked to handle. True means that the user
// gave the setting, not that it is switched on; callers test the value separately.
bool explicit_option(const option_values *set_marks, size_t index) {
  return set_marks && option_set_explicitly(set_marks, index);
}

// Either the plain flag or the argument form is enough, so later checks should use this rather
// than one of the two fields.
bool lto_requested(const option_values *state) {
  return state->flag_lto || state->flag_lto_arg;
}

// Parses the digits of -ON; false for anything else.
bool parse_level(const char *text, int *level) {
  // An empty text is refused here. For a bare -O the caller skips this function and keeps its own
  // default of 1.
  if (!*text)
    return false;
  // LEVEL is written only on success, so a caller's earlier value survives a bad text.
  long value = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9')
      return false;
    // Digits stop accumulating once the value reaches 255, which keeps a long number from
    // overflowing while the rest is still checked for being digits. "300" goes 3, 30, 300 and is
    // then cut to 255; "99999" stops at 999 and also gives 255.
    if (value < 255)
      value = value * 10 + (*p - '0');
  }
  *level = value > 255 ? 255 : (int)value;
  return true;
}

}  // namespace

// Applies one table row. A row that covers the current level dispatches its own value; otherwise a
// plain on/off option is dispatched with the opposite value, so lowering the level also undoes it.
// At -O2 the levels_3_plus row for -fgcse-after-reload dispatches 0, and outside -Ofast the row
// for -fsemantic-interposition, whose value is 0, dispatches 1.
void maybe_default_option(option_values *state, option_values *set_marks,
                          const option_default_row *row, int level, int size, bool fast,
                          bool debug, unsigned mask, const option_handler_table *handlers,
                          location_t location, diagnostic_engine *engine) {
  // The size, fast and debug modes each imply a fixed level. The scan in
  // apply_optimization_level_defaults sets them together, and row_applies relies on that pairing.
  zav_assert(!size || level == 2);
  zav_assert(!fast || level == 3);
  zav_assert(!debug || level == 1);
  zav_assert(row->levels > levels_end && row->levels <= levels_fast);
  // Rows with an argument, options without a negative form and parameters have no opposite to
  // dispatch, so a row that does not apply leaves them alone. At -O2 the vectorizer cost model
  // keeps -3 from its level 2 row; at -O3 both rows are dispatched in table order, -3 and then -1.
  const option_record *r = &option_table[row->option_index];
  if (row_applies(row->levels, level, size, fast, debug))
    dispatch_generated_option(state, set_marks, row->option_index, row->argument, row->value,
                              mask, 0, location, handlers, true, engine);
  else if (!row->argument && !r->reject_negative && !(r->flags & class_params))
    dispatch_generated_option(state, set_marks, row->option_index, nullptr,
                              row->value == 0 ? 1 : 0, mask, 0, location, handlers, true,
                              engine);
}

// Works in two passes: the options are scanned for the last optimization request, and then the
// default tables are run against the result. Running the tables during the scan would apply the
// defaults of levels that a later option replaces.
void apply_optimization_level_defaults(option_values *state, option_values *set_marks,
                                       const decoded_option *options, unsigned count,
                                       location_t location, unsigned mask,
                                       const option_handler_table *handlers,
                                       diagnostic_engine *engine) {
  bool openacc = false;
  // Starts at 1, so element 0 of the array is never looked at. Later options overwrite earlier
  // ones: "-O3 -Os" ends with level 2 and size 1.
  for (unsigned i = 1; i < count; i++) {
    const decoded_option *o = &options[i];
    switch (o->option_index) {
    case OPT_O: {
      // The level of a bare -O, whose argument is the empty string. The argument must not be null,
      // because its first character is read at once.
      int level = 1;
      if (*o->argument && !parse_level(o->argument, &level)) {
        error_at(location, "argument to %<-O%> should be a non-negative integer, %<g%>, "
                           "%<s%>, %<z%> or %<fast%>");
        // A bad argument leaves all four fields as they were, so "-O2 -Ofoo" reports an error and
        // carries on at level 2.
        break;
      }
      // All four fields are written together here and in the cases below. Leaving one out would
      // let -Os followed by -O3 keep size set at level 3, which the assertions in
      // maybe_default_option reject.
      state->optimize_level = level;
      state->optimize_size = 0;
      state->optimize_fast = 0;
      state->optimize_debug = 0;
      break;
    }
    case OPT_Os:
    case OPT_Oz:
      state->optimize_level = 2;
      // Both size options work at level 2; the stored 1 or 2 is what keeps -Os and -Oz apart.
      state->optimize_size = o->option_index == OPT_Os ? 1 : 2;
      state->optimize_fast = 0;
      state->optimize_debug = 0;
      break;
    case OPT_Ofast:
      state->optimize_level = 3;
      state->optimize_size = 0;
      state->optimize_fast = 1;
      state->optimize_debug = 0;
      break;
    case OPT_Og:
      state->optimize_level = 1;
      state->optimize_size = 0;
      state->optimize_fast = 0;
      state->optimize_debug = 1;
      break;
    case OPT_fopenacc:
      // Remembers the last form given, so a later negative form cancels an earlier positive one.
      openacc = o->decoded_value != 0;
      break;
    default:
      break;
    }
  }

  // Read back from the state rather than from the options, so a level already stored there counts
  // when the scan met no -O option.
  int level = state->optimize_level, size = state->optimize_size;
  bool fast = state->optimize_fast != 0, debug = state->optimize_debug != 0;
  // The row whose levels field is zero ends the table.
  for (const option_default_row *row = common_optimization_defaults; row->levels; row++)
    maybe_default_option(state, set_marks, row, level, size, fast, debug, mask, handlers,
                         location, engine);
  // These defaults depend on conditions that a table row cannot express. They are stored directly
  // and respect the user's own settings through the marks.
  if (openacc)
    set_if_unset(state, set_marks, OPT_fipa_pta, 1);
  if (level >= 2)
    set_if_unset(state, set_marks, OPT__param__max_fields_for_field_sensitive_, 100);
  if (size)
    set_if_unset(state, set_marks, OPT__param__min_crossjump_insns_, 1);
  if (debug)
    set_if_unset(state, set_marks, OPT__param__max_combine_insns_, 2);
  // The target's table goes last, after the common rows, and must end with the same kind of zero
  // row.
  for (const option_default_row *row = target_hooks.optimization_defaults; row->levels; row++)
    maybe_default_option(state, set_marks, row, level, size, fast, debug, mask, handlers,
                         location, engine);
}

// ----------------------------------------------------- the final pass

namespace {

struct live_patching_option {
  size_t index;
  const char *text;
};

// Switches off an optimization that live patching rules out, or reports
// the conflict when the user asked for it.
void exclude_for_live_patching(option_values *state, const option_values *set_marks,
                               const live_patching_option &o, const char *level_text,
                               location_t location, const char *format = nullptr) {
  // An error needs both: the user gave the option and it is on. An explicit negative form agrees
  // with live patching, so it takes the other branch and stays 0. After an error the setting is
  // left on.
  if (explicit_option(set_marks, o.index) && get_int(state, o.index)) {
    if (format)
      error_at(location, format, level_text);
    else
      error_at(location, "%qs is incompatible with %qs", o.text, level_text);
  } else {
    set_int(state, o.index, 0);
  }
}

// Level 1 is inline-only-static and rules out both lists below; level 2 is inline-clone and rules
// out just the second. Zero must be filtered out by the caller.
void control_options_for_live_patching(option_values *state, const option_values *set_marks,
                                       int level, location_t location) {
  zav_assert(level == 1 || level == 2);
  static const live_patching_option static_only[] = {
      {OPT_fipa_cp_clone, "-fipa-cp-clone"},
      {OPT_fipa_sra, "-fipa-sra"},
      {OPT_fpartial_inlining, "-fpartial-inlining"},
      {OPT_fipa_cp, "-fipa-cp"}};
  static const live_patching_option both_levels[] = {
      {OPT_fwhole_program, "-fwhole-program"},
      {OPT_fipa_pta, "-fipa-pta"},
      {OPT_fipa_reference, "-fipa-reference"},
      {OPT_fipa_ra, "-fipa-ra"},
      {OPT_fipa_icf, "-fipa-icf"},
      {OPT_fipa_icf_functions, "-fipa-icf-functions"},
      {OPT_fipa_icf_variables, "-fipa-icf-variables"},
      {OPT_fipa_bit_cp, "-fipa-bit-cp"},
      {OPT_fipa_vrp, "-fipa-vrp"},
      {OPT_fipa_pure_const, "-fipa-pure-const"},
      {OPT_fipa_reference_addressable, "-fipa-reference-addressable"},
      {OPT_fipa_stack_alignment, "-fipa-stack-alignment"}};
  // The narrower level also excludes passes that clone or split functions or change their
  // parameters, and its messages name that level alone.
  if (level == 1)
    for (const live_patching_option &o : static_only)
      exclude_for_live_patching(state, set_marks, o, "-flive-patching=inline-only-static",
                                location);
  const char *both = "-flive-patching=inline-only-static|inline-clone";
  for (const live_patching_option &o : both_levels)
    exclude_for_live_patching(state, set_marks, o, both, location);
  // Goes through the same helper with a message of its own. The format must hold exactly one %qs,
  // because the helper passes level_text as its sole argument.
  exclude_for_live_patching(state, set_marks, {OPT_fipa_modref, "-fipa-modref"}, both,
                            location, "%<-fipa-modref%> is incompatible with %qs");
}

// Reports combinations that cannot work together, then switches off optimizations that would get
// in the way of the checks. Errors do not stop the function, so one run can report several
// conflicts.
void check_sanitizers(option_values *state, location_t location) {
  uint32_t set = (uint32_t)state->sanitizer_set;
  // Pointer comparison needs address checking of either flavour, which is why the shared "any" bit
  // is tested and not the user or kernel bit.
  if ((set & san_pointer_compare) && !(set & san_any_address))
    error_at(location, "%<-fsanitize=pointer-compare%> must be combined with "
                       "%<-fsanitize=address%> or %<-fsanitize=kernel-address%>");
  if ((set & san_pointer_subtract) && !(set & san_any_address))
    error_at(location, "%<-fsanitize=pointer-subtract%> must be combined with "
                       "%<-fsanitize=address%> or %<-fsanitize=kernel-address%>");
  // Each call tests one pair and stays silent unless both sides are present. The last two pairs
  // set user against kernel checking, which the "any" bits could not tell apart.
  report_conflicting_sanitizer_options(state, location, san_thread, san_any_address);
  report_conflicting_sanitizer_options(state, location, san_thread, san_any_hwaddress);
  report_conflicting_sanitizer_options(state, location, san_leak, san_thread);
  report_conflicting_sanitizer_options(state, location, san_any_hwaddress, san_any_address);
  report_conflicting_sanitizer_options(state, location, san_user_hwaddress,
                                       san_kernel_hwaddress);
  report_conflicting_sanitizer_options(state, location, san_user_address, san_kernel_address);

  uint32_t recover = (uint32_t)state->sanitizer_recover_set;
  uint32_t trap = (uint32_t)state->sanitizer_trap_set;
  // Goes by name so that the message can say which sanitizer is refused. One shared bit is enough
  // to match, so an entry that covers several bits is reported even when just part of it was
  // requested.
  for (const sanitizer_name_entry *s = sanitizer_name_table; s->name; s++) {
    if (!s->can_recover && (recover & s->flags))
      error_at(location, "%<-fsanitize-recover=%s%> is not supported", s->name);
    // vptr is exempt: a trap request that includes it passes without an error even if its table
    // entry cannot trap.
    if (!s->can_trap && s->flags != san_vptr && (trap & s->flags))
      error_at(location, "%<-fsanitize-trap=%s%> is not supported", s->name);
  }
  // These sanitizers test for null pointers at run time. Removing null checks as redundant would
  // remove the very tests they insert.
  if (set & (san_null | san_nonnull_attribute | san_returns_nonnull_attribute))
    state->flag_delete_null_pointer_checks = 0;
  // Leak and unreachable checking leave this optimization alone. A set of 0x110 keeps it, while
  // 0x118, which adds thread checking, turns it off.
  if (set & ~(san_leak | san_unreachable))
    state->flag_aggressive_loop_optimizations = 0;
}

// Settles the debug level first, then variable tracking, then the assignments form that follows
// it. The order matters because each step reads what the one before it stored.
void check_variable_tracking(option_values *state, const option_values *set_marks,
                             location_t location) {
  // Inverts debug output: any positive level becomes none, and none becomes level 2 with DWARF.
  // This has to come before the tests below, which look at the resulting level and formats.
  if (state->debug_toggle) {
    if (state->debug_level > 0) {
      state->debug_level = 0;
      state->debug_formats = debug_format_none;
    } else {
      state->debug_level = 2;
      state->debug_formats = debug_format_dwarf2;
    }
  }
  // Warnings are limited to users who asked for tracking. When it is on merely as a default, it is
  // dropped silently.
  bool requested = explicit_option(set_marks, OPT_fvar_tracking) && state->flag_var_tracking;
  // Tracking needs level 2 or more and some debug format. At level 1 it is cleared even when DWARF
  // output is on.
  if (state->debug_level < 2 || state->debug_formats == debug_format_none) {
    if (requested)
      warning_at(location, 0, "variable tracking requested, but useless unless producing "
                              "debug info");
    state->flag_var_tracking = 0;
  } else if (!(state->debug_formats & debug_format_dwarf2)) {
    if (requested)
      warning_at(location, 0, "variable tracking requested, but not supported by this "
                              "debug format");
    state->flag_var_tracking = 0;
  }
  // Copies the tracking setting as it stands after the clearing above, so dropping tracking drops
  // its assignments form too unless the user chose that one.
  if (!explicit_option(set_marks, OPT_fvar_tracking_assignments))
    state->flag_var_tracking_assignments = state->flag_var_tracking;
  if (state->flag_var_tracking_assignments &&
      (state->flag_selective_scheduling || state->flag_selective_scheduling2))
    warning_at(location, 0, "var-tracking-assignments changes selective scheduling");
  // Comes last so that nothing above can switch a debug format back on when the run checks syntax
  // alone.
  if (state->flag_syntax_only) {
    state->debug_formats = debug_format_none;
    state->opt_p = 0;
  }
}

}  // namespace

// Brings a filled-in state into agreement with itself by resolving undecided values, deriving
// dependent settings and reporting conflicts. It belongs after the optimization defaults, since it
// reads the level and the flags they set. The steps are ordered: several clear a flag that a later
// one tests. SET_MARKS separates a user's conflicting request, often an error, from a conflicting
// default, which is mostly changed quietly.
void finalize_option_settings(option_values *state, option_values *set_marks,
                              location_t location) {
  // 1. The dump base name, in the dump directory unless it names its own.
  if (state->opt_dumpbase_arg && !state->dump_base_prefixed) {
    // The two parts are joined without a separator, so the directory must bring its own slash:
    // "out/" and "a.c" give "out/a.c". A base name that contains a slash is taken as it is.
    if (!strchr(state->opt_dumpbase_arg, '/') && state->opt_dumpdir_arg)
      state->opt_dumpbase_arg =
          concat_on_option_obstack(state->opt_dumpdir_arg, state->opt_dumpbase_arg, nullptr);
    // Set even when nothing was added, so a second pass over the same state does not put the
    // directory in front again.
    state->dump_base_prefixed = 1;
  }

  // 2-4. Unit-at-a-time, toplevel reordering and section anchors.
  bool anchors_given = explicit_option(set_marks, OPT_fsection_anchors);
  // Both anchors and reordering depend on this mode, so they go off with it. The anchors flag is
  // cleared here, which also keeps the check further down from reporting the same conflict a
  // second time.
  if (!state->flag_unit_at_a_time) {
    if (state->flag_section_anchors && anchors_given)
      error_at(location, "section anchors must be disabled when unit-at-a-time is disabled");
    state->flag_section_anchors = 0;
    // The value 1 counts as a request and is an error; the value 2, which the level 0 rule below
    // also looks for, is cleared without a word.
    if (state->flag_toplevel_reorder == 1)
      error_at(location, "toplevel reorder must be disabled when unit-at-a-time is disabled");
    state->flag_toplevel_reorder = 0;
  }
  if (state->flag_self_test_arg)
    state->flag_syntax_only = 1;
  if (state->flag_kiv_tm && state->flag_non_call_exceptions)
    unimplemented_at(location, "transactional memory is not supported with non-call "
                               "exceptions");
  // Without optimization, reordering still at 2 is switched off together with the anchors. If the
  // user asked for anchors, both stay, because turning reordering off would make the next check
  // reject that request.
  if (state->optimize_level == 0 && state->flag_toplevel_reorder == 2 &&
      !(state->flag_section_anchors && anchors_given)) {
    state->flag_toplevel_reorder = 0;
    state->flag_section_anchors = 0;
  }
  // Tests the value left by the two steps above, so it also catches reordering that was switched
  // off there.
  if (!state->flag_toplevel_reorder) {
    if (state->flag_section_anchors && anchors_given)
      error_at(location, "section anchors must be disabled when toplevel reorder is disabled");
    state->flag_section_anchors = 0;
  }

  // 5. Position independence, decided once per state.
  if (!state->flag_opts_finished) {
    if (state->flag_pie == -1)
      state->flag_pie = 0;
    // A position-independent executable takes over its own level for the code as well, so pie 2
    // gives pic 2 whatever pic was before.
    if (state->flag_pie)
      state->flag_pic = state->flag_pie;
    else if (state->flag_pic == -1)
      state->flag_pic = 0;
    // Position-independent code that is not for an executable is taken to be for a shared library.
    // With pic 1 and pie 0 the flag becomes 1; with pie set it is left alone.
    if (state->flag_pic && !state->flag_pie)
      state->flag_shlib = 1;
    state->flag_opts_finished = 1;
  }

  // 6.
  if (state->flag_stack_protector == -1)
    state->flag_stack_protector = 0;
  // Without optimization, inlining and its warning are overridden outright; the set marks are not
  // consulted.
  if (state->optimize_level == 0) {
    state->warn_inline = 0;
    state->flag_no_inline = 1;
  }
  if (state->optimize_level == 0 || state->optimize_debug)
    set_if_unset(state, set_marks, OPT_funreachable_traps, 1);
  // Pipelining of outer loops extends pipelining itself, so it cannot stay on alone.
  if (!state->flag_sel_sched_pipelining)
    state->flag_sel_sched_pipelining_outer_loops = 0;
  // Smaller stack limits that act as defaults: a limit given by the user wins over the 100 and the
  // 40.
  if (state->flag_conserve_stack) {
    set_if_unset(state, set_marks, OPT__param__large_stack_frame_, 100);
    set_if_unset(state, set_marks, OPT__param__large_stack_frame_growth_, 40);
  }

  // 7. Link-time optimization.
  if (lto_requested(state)) {
    state->flag_generate_lto = 1;
    // Symbols must stay visible until the link sees the whole program.
    state->flag_whole_program = 0;
    // Slim objects need the linker plugin to be usable. When the user has turned the plugin off,
    // fat objects are forced, and an error is added if the user had also chosen slim ones.
    if (!state->flag_fat_lto_objects && explicit_option(set_marks, OPT_fuse_linker_plugin) &&
        !state->flag_use_linker_plugin) {
      if (explicit_option(set_marks, OPT_ffat_lto_objects))
        error_at(location, "%<-fno-fat-lto-objects%> are supported only with linker plugin");
      state->flag_fat_lto_objects = 1;
    }
    // Has to come before the later test of the same flag, so that a split request dropped here
    // does not still raise debug_pubnames.
    if (state->debug_split_dwarf) {
      inform(location, "%<-gsplit-dwarf%> is not supported with LTO, disabling");
      state->debug_split_dwarf = 0;
    }
  }

  // 8. Split stack and hot/cold partitioning.
  if (state->flag_split_stack == -1) {
    state->flag_split_stack = 0;
  } else if (state->flag_split_stack && !target_hooks.check_split_stack(true, state)) {
    // The target hook is asked just when splitting was really requested; an undecided -1 has
    // already become 0 without asking it.
    error_at(location, "%<-fsplit-stack%> is not supported by this compiler configuration");
    state->flag_split_stack = 0;
  }
  // Split stacks turn partitioning off unless the user named it. This goes before the next test,
  // so function reordering is not defaulted on for partitioning that has just been dropped.
  if (state->flag_split_stack && !explicit_option(set_marks, OPT_freorder_blocks_and_partition))
    state->flag_reorder_blocks_and_partition = 0;
  if (state->flag_reorder_blocks_and_partition)
    set_if_unset(state, set_marks, OPT_freorder_functions, 1);
  if (state->debug_split_dwarf)
    state->debug_pubnames = 2;

  // 9-10. Sanitizers.
  check_sanitizers(state, location);
  // The default for user-space address checking. It must be stored before the next test, which
  // acts on the final value however it came about.
  if (state->sanitizer_set & (san_user_address | san_user_hwaddress))
    set_if_unset(state, set_marks, OPT_fsanitize_address_use_after_scope, 1);
  if (state->flag_sanitize_address_use_after_scope) {
    // Scopes must keep their own stack slots for the checks to see them.
    if (state->flag_stack_reuse_arg != 0 && explicit_option(set_marks, OPT_fstack_reuse_))
      error_at(location, "%<-fsanitize-address-use-after-scope%> requires "
                         "%<-fstack-reuse=none%> option");
    state->flag_stack_reuse_arg = 0;
  }
  if (state->flag_kiv_tm && (state->sanitizer_set & san_user_address))
    unimplemented_at(location, "transactional memory is not supported with "
                               "%<-fsanitize=address%>");
  if (state->flag_kiv_tm && (state->sanitizer_set & san_kernel_address))
    unimplemented_at(location, "transactional memory is not supported with "
                               "%<-fsanitize=kernel-address%>");

  // 11. Live patching; -flive-patching alone means its widest level.
  int live_patching =
      state->flag_live_patching_arg ? state->flag_live_patching_arg
                                    : (state->flag_live_patching ? 2 : 0);
  // Applies to inline-only-static alone; live patching at level 2 can be combined with LTO.
  if (live_patching == 1 && lto_requested(state))
    unimplemented_at(location, "live patching (with %qs) is not supported with LTO",
                     "inline-only-static");
  if (state->flag_vtable_verify_arg && lto_requested(state))
    unimplemented_at(location, "vtable verification is not supported with LTO");
  // Runs this late so that it has the last word on the passes it excludes, after the optimization
  // levels may have switched them on.
  if (live_patching)
    control_options_for_live_patching(state, set_marks, live_patching, location);

  // 12.
  if (state->flag_unroll_loops || state->flag_peel_loops || state->optimize_level >= 3)
    set_if_unset(state, set_marks, OPT_funroll_completely_grow_size, 1);
  // Either range option selects method 0. If neither is on but the user mentioned one, as with a
  // negative form, the method returns to its default; otherwise it keeps its present value.
  if (state->flag_cx_limited_range || state->flag_cx_fortran_rules)
    state->flag_complex_method = 0;
  else if (explicit_option(set_marks, OPT_fcx_limited_range) ||
           explicit_option(set_marks, OPT_fcx_fortran_rules))
    state->flag_complex_method = state->flag_default_complex_method;

  // 13.
  check_variable_tracking(state, set_marks, location);

  // 14.
  if (state->warn_strict_flex_arrays && !state->flag_strict_flex_arrays) {
    // The warning has nothing to work from without the language option, so it is reported as
    // ignored and cleared rather than left on with no effect.
    warning_at(location, OPT_Wstrict_flex_arrays,
               "%<-Wstrict-flex-arrays%> is ignored when %<-fstrict-flex-arrays%> is not "
               "present");
    state->warn_strict_flex_arrays = 0;
  }

  // 15.
  check_partition_with_unwind(state, set_marks, location);
}

// Drops hot/cold partitioning where the target's unwinding or sections cannot support it. The
// three reasons are tried in order and the first that holds supplies the text. Without a reason
// the state stays unchanged.
void check_partition_with_unwind(option_values *state, option_values *set_marks,
                                 location_t location) {
  if (!state->flag_reorder_blocks_and_partition)
    return;
  bool given = explicit_option(set_marks, OPT_freorder_blocks_and_partition);
  // Asked through a hook that receives the state, so the answer can depend on the options as
  // settled so far.
  int kind = target_hooks.unwind_info_kind(state);
  // Kind 1 and kinds from 4 upwards count as having no suitable tables; 2 and 3 do not.
  bool no_tables = kind == unwind_info_tableless || kind >= unwind_info_target;
  // Compares with 1 exactly, so other nonzero values of these flags do not count as a request.
  bool unwind_requested =
      state->flag_unwind_tables == 1 || state->flag_asynchronous_unwind_tables == 1;
  const char *note = nullptr;
  if (no_tables && state->flag_exceptions)
    note = "%<-freorder-blocks-and-partition%> does not work with exceptions on this "
           "architecture";
  else if (no_tables && unwind_requested && !target_hooks.unwind_tables_default)
    note = "%<-freorder-blocks-and-partition%> does not support unwind info on this "
           "architecture";
  else if (!target_hooks.named_sections ||
           (state->flag_unwind_tables == 1 && target_hooks.unwind_tables_default && no_tables))
    note = "%<-freorder-blocks-and-partition%> does not work on this architecture";
  if (!note)
    return;
  // The explanation goes to users who asked for partitioning; for a default the change is silent.
  // NOTE serves as the format itself, so it must not contain directives that take arguments.
  if (given)
    inform(location, note);
  // Plain block reordering replaces partitioning, so the function's blocks are still laid out anew
  // within one section.
  state->flag_reorder_blocks_and_partition = 0;
  state->flag_reorder_blocks = 1;
}

// ------------------------------------------------------------ sanitizers

const char *name_sanitizer_in_set(const option_values *state, uint32_t set) {
  // An entry matches when all of its bits are enabled and at least one lies in SET. With 0x3
  // enabled and SET 0x1, an entry of 0x3 matches while one of 0x5 does not, because 0x4 is
  // missing. The first match in table order is returned, or null.
  uint32_t have = (uint32_t)state->sanitizer_set;
  for (const sanitizer_name_entry *s = sanitizer_name_table; s->name; s++)
    if ((s->flags & have) == s->flags && (s->flags & set))
      return s->name;
  return nullptr;
}

// LEFT and RIGHT are bit masks; one enabled bit on each side makes a conflict. The names are
// looked up from what is enabled, so the message shows the user's sanitizers rather than the
// masks.
void report_conflicting_sanitizer_options(const option_values *state, location_t location,
                                          uint32_t left, uint32_t right) {
  uint32_t have = (uint32_t)state->sanitizer_set;
  if (!(have & left) || !(have & right))
    return;
  const char *left_name = name_sanitizer_in_set(state, left);
  const char *right_name = name_sanitizer_in_set(state, right);
  // Holds as long as every bit passed in here belongs to a table entry whose bits are enabled as a
  // whole. Keep that in mind when adding a pair in check_sanitizers.
  zav_assert(left_name && right_name);
  error_at(location, "%<-fsanitize=%s%> is incompatible with %<-fsanitize=%s%>", left_name,
           right_name);
}

// Turns a comma-separated attribute argument into a bit set. An unknown name gives a warning and
// adds nothing, and the names after it still count. An empty text gives 0.
uint32_t sanitizer_set_from_names(const char *names) {
  uint32_t set = 0;
  for (const char *p = names; *p;) {
    const char *comma = strchr(p, ',');
    size_t length = comma ? (size_t)(comma - p) : strlen(p);
    // The length is compared before the bytes, because the word ends at a comma and not at a null.
    // This also keeps a name from matching a longer word that begins with it.
    const sanitizer_name_entry *s = sanitizer_name_table;
    for (; s->name; s++)
      if (s->length == length && memcmp(s->name, p, length) == 0)
        break;
    if (s->name) {
      set |= s->flags;
      if (strcmp(s->name, "undefined") == 0)
        set |= san_undefined_extra;
    } else {
      // The warning needs a terminated string, so the word is copied out of the list and released
      // right after use.
      char *word = duplicate_string_n(p, length);
      warning_at(unknown_location, OPT_Wattributes, "%qs attribute directive ignored", word);
      free(word);
    }
    // Steps over the word and then over one comma, so a trailing comma simply ends the loop.
    p += length;
    if (*p == ',')
      p++;
  }
  return set;
}

// ---------------------------------------------------------- debug formats

int count_debug_formats(int set) {
  // One bit per format, so the number of set bits is the number of formats: DWARF together with
  // CTF gives 2.
  return __builtin_popcount((unsigned)set);
}

// Lists the formats in the order of the table, separated by spaces: CTF and DWARF together read
// "dwarf-2 ctf" whichever was requested first.
const char *name_debug_format_set(int set) {
  static const struct {
    int bit;
    const char *name;
  } names[] = {{debug_format_dwarf2, "dwarf-2"},
               {debug_format_vms, "vms"},
               {debug_format_ctf, "ctf"},
               {debug_format_btf, "btf"}};
  // Shared by all calls, so the result lasts until the next one and must be copied to be kept. The
  // longest text, "dwarf-2 vms ctf btf", takes 19 characters and the terminator; check the size
  // when adding a name.
  static char text[32];
  if (set == debug_format_none)
    return "none";
  // A bit without a name in the table stops here instead of silently missing from the text. The
  // separate BTF core bit is not among those accepted.
  zav_assert(!(set & ~(debug_format_dwarf2 | debug_format_vms | debug_format_ctf |
                       debug_format_btf)));
  text[0] = '\0';
  for (const auto &n : names)
    if (set & n.bit) {
      if (text[0])
        strcat(text, " ");
      strcat(text, n.name);
    }
  return text;
}

bool debug_format_has_btf() {
  return (current_option_values.debug_formats & debug_format_btf) != 0;
}
bool debug_format_has_btf_core() {
  return (current_option_values.debug_formats & debug_format_btf_core) != 0;
}
bool debug_format_has_ctf() {
  return (current_option_values.debug_formats & debug_format_ctf) != 0;
}
bool debug_format_has_ctf_or_btf() {
  return debug_format_has_ctf() || debug_format_has_btf();
}
// Takes the state as a parameter, unlike the BTF and CTF tests above, which look at the global
// one.
bool debug_format_has_dwarf(const option_values *state) {
  return (state->debug_formats & debug_format_dwarf2) != 0;
}

// -femit-struct-debug-detailed=: which structures get full debug
// information, by usage (definition, direct or indirect use) and kind.
void parse_struct_debug_spec(option_values *state, location_t location, const char *text) {
  // Reads comma-separated items, each an optional usage, an optional kind and a required value.
  // Later items overwrite earlier ones, so "any,ind:base" allows everything and then limits
  // indirect uses to base. The two arrays address the state's fields in the order of the usages
  // table, which lets one index serve both.
  int *ordinary[3] = {&state->debug_struct_ordinary_dfn, &state->debug_struct_ordinary_dir,
                      &state->debug_struct_ordinary_ind};
  int *generic[3] = {&state->debug_struct_generic_dfn, &state->debug_struct_generic_dir,
                     &state->debug_struct_generic_ind};
  static const char *const usages[] = {"dfn:", "dir:", "ind:"};
  static const char *const values[] = {"none", "base", "sys", "any"};
  const char *p = text;
  for (;;) {
    // Stays -1 when the item names no usage, and then the value goes to all three.
    int usage = -1;
    for (int u = 0; u < 3; u++)
      if (strncmp(p, usages[u], 4) == 0) {
        usage = u;
        p += 4;
        break;
      }
    // Both kinds are meant unless one is named; a prefix switches the other one off.
    bool ord = true, gen = true;
    if (strncmp(p, "ord:", 4) == 0) {
      gen = false;
      p += 4;
    } else if (strncmp(p, "gen:", 4) == 0) {
      ord = false;
      p += 4;
    }
    // The position in the values table is what gets stored, so the table has to run from the least
    // to the most information. The comparison at the end depends on that order.
    int value = -1;
    for (int v = 0; v < 4; v++)
      if (strncmp(p, values[v], strlen(values[v])) == 0) {
        value = v;
        p += strlen(values[v]);
        break;
      }
    if (value < 0) {
      error_at(location, "argument %qs to %<-femit-struct-debug-detailed%> not recognized", p);
      // After the error the item still gets a value, the most generous one, so the fields never
      // receive -1.
      value = struct_debug_any;
    }
    // "dir:ord:sys" writes one field, the ordinary one for direct use, while a bare "sys" writes
    // all six.
    for (int u = 0; u < 3; u++) {
      if (usage >= 0 && u != usage)
        continue;
      if (ord)
        *ordinary[u] = value;
      if (gen)
        *generic[u] = value;
    }
    if (*p != ',')
      break;
    p++;
  }
  // Text that remains after a complete value, such as the "x" in "anyx", is reported here.
  if (*p)
    error_at(location, "argument %qs to %<-femit-struct-debug-detailed%> unknown", p);
  // Checked once all items are in, so their order does not matter: "ind:base,dir:sys" is fine
  // although the indirect part comes first.
  if (*ordinary[1] < *ordinary[2] || *generic[1] < *generic[2])
    error_at(location, "%<-femit-struct-debug-detailed=dir:...%> must allow at least as much "
                       "as %<-femit-struct-debug-detailed=ind:...%>");
}

// ---------------------------------------------------------- file names

void cut_file_suffix(char *name, size_t length) {
  // Looks for a dot with one to three characters after it, trying the shortest suffix first:
  // "a.cc" becomes "a", and "x.html" stays whole. Because length must exceed i, a name is never
  // cut down to nothing, so ".c" is kept. The cut is made in the caller's buffer.
  for (size_t i = 2; i < 5 && length > i; i++)
    if (name[length - i] == '.') {
      name[length - i] = '\0';
      return;
    }
}

size_t split_path_suffix(const char *path, const char **base) {
  const char *slash = strrchr(path, '/');
  *base = slash ? slash + 1 : path;
  // Searched from the base name, so a dot in a directory name is not taken for a suffix. The
  // result is an offset into the base name: "dir/foo.tar.gz" gives 7, a name without a dot gives
  // its full length, and ".rc" gives 0.
  const char *dot = strrchr(*base, '.');
  return dot ? (size_t)(dot - *base) : strlen(*base);
}

// ------------------------------------------------------------ fast math

bool fast_math_all_set_in_struct(const option_values *record) {
  // True when the individual flags have the values of fast math, whether they came from one option
  // or from several. Excess precision is left out here and added by fast_math_all_set.
  return !record->flag_trapping_math && record->flag_unsafe_math_optimizations &&
         record->flag_finite_math_only && !record->flag_signed_zeros &&
         !record->flag_math_errno;
}

bool fast_math_all_set(const option_values *state) {
  return fast_math_all_set_in_struct(state) && state->flag_excess_precision_arg == 1;
}

// ---------------------------------------------------------- option texts

char *diagnostic_option_text(const diagnostic_engine *engine, size_t option_index,
                             int issued_kind, int reported_kind) {
  // Gives the option name shown with a diagnostic. ISSUED_KIND is what the code raised and
  // REPORTED_KIND what the user sees, so a warning that became an error shows up as a difference
  // between them. Null means there is nothing to name.
  bool warning = issued_kind == kind_warning || issued_kind == kind_pedwarn;
  // Index 0 stands for no option, here and in option_documentation_url.
  if (option_index > 0 && option_index < option_count) {
    const char *text = option_table[option_index].text;
    // Skips the two characters "-W", so "-Wunused" turns into "-Werror=unused".
    if (warning && reported_kind == kind_error)
      return format_new_string("-Werror=%s", text + 2);
    return duplicate_string(text);
  }
  // Without an option to name, the general switch is still the reason for the promotion, provided
  // it is on.
  if ((warning || reported_kind == kind_warning) && engine->warnings_as_errors)
    return duplicate_string("-Werror");
  return nullptr;
}

char *option_documentation_url(const diagnostic_engine *, size_t option_index) {
  if (option_index == 0 || option_index >= option_count)
    return nullptr;
  const option_record *r = &option_table[option_index];
  // The language bits are found by name, because bit i of an option's flags belongs to entry i of
  // the language table. That keeps the code independent of the order of the languages.
  unsigned fortran = 0, c_family = 0;
  for (unsigned i = 0; i < option_language_count; i++) {
    const char *name = language_name_table[i];
    if (strcmp(name, "Fortran") == 0)
      fortran = 1u << i;
    else if (strcmp(name, "C") == 0 || strcmp(name, "C++") == 0)
      c_family |= 1u << i;
  }
  const char *page = "zav/Warning-Options.html";
  // The first match decides. Analyzer options go ahead of the language test, and the Fortran page
  // is used for options that Fortran has but C and C++ do not.
  if (strstr(r->text, "analyzer-"))
    page = "zav/Static-Analyzer-Options.html";
  else if (strstr(r->text, "flto"))
    page = "zav/Optimize-Options.html";
  else if ((r->flags & fortran) && !(r->flags & c_family))
    page = "morv/Error-and-Warning-Options.html";
  // The option text begins with a dash, which separates it from "index" in the anchor: "-Wunused"
  // gives "#index-Wunused".
  return format_new_string("%s%s#index%s", documentation_base, page, r->text);
}

namespace {

// Tells which options stay out of the recorded switches: words that are no table entry, the fixed
// list below, options flagged in the table, and whole families by prefix.
bool left_out_of_record(const decoded_option *o) {
  size_t index = o->option_index;
  // Must come first, since such an index would reach beyond option_table further down.
  if (index >= option_count)
    return true;
  switch (index) {
  case OPT_o: case OPT_d: case OPT_dumpbase: case OPT_dumpbase_ext: case OPT_dumpdir:
  case OPT_quiet: case OPT_version: case OPT_v: case OPT_w: case OPT_L: case OPT_D:
  case OPT_I: case OPT_U: case OPT_grecord_zav_switches: case OPT_frecord_zav_switches:
  case OPT__output_pch: case OPT_fdiagnostics_show_location_:
  case OPT_fdiagnostics_show_option: case OPT_fdiagnostics_show_caret:
  case OPT_fdiagnostics_show_labels: case OPT_fdiagnostics_show_line_numbers:
  case OPT_fdiagnostics_color_: case OPT_fdiagnostics_format_: case OPT_fverbose_asm:
  case OPT_HHH: case OPT__sysroot_: case OPT_nostdinc: case OPT_nostdincPP:
  case OPT_fpreprocessed: case OPT_fltrans_output_list_: case OPT_fresolution_:
  case OPT_fdebug_prefix_map_: case OPT_fmacro_prefix_map_: case OPT_ffile_prefix_map_:
  case OPT_fprofile_prefix_map_: case OPT_fcanon_prefix_map: case OPT_fcompare_debug:
  case OPT_fchecking: case OPT_fchecking_:
    return true;
  default:
    break;
  }
  if (option_table[index].flags & flag_no_producer_record)
    return true;
  // The canonical spelling is preferred, so different ways of typing an option are judged alike.
  // The prefixes cover whole groups: "-W" alone takes out the warning options.
  const char *canonical = o->canonical_count ? o->canonical_elements[0] : o->typed_text;
  return strncmp(canonical, "-M", 2) == 0 || strncmp(canonical, "-i", 2) == 0 ||
         strncmp(canonical, "-W", 2) == 0 || strncmp(canonical, "-fdump", 6) == 0;
}

}  // namespace

// Joins the kept switches with spaces into a new string that the caller frees. If nothing is kept,
// the result is an empty string, not null.
char *record_switches_text(const decoded_option *options, unsigned count) {
  size_t length = 0;
  // The measuring pass must use the same filter and the same "-flto" replacement as the copying
  // pass, or the buffer would not fit. For "-O2" and "-g" it counts 4 + 3 = 7, and the text with
  // its terminator takes 7.
  for (unsigned i = 0; i < count; i++)
    if (!left_out_of_record(&options[i]))
      length += strlen(options[i].option_index == OPT_flto_ ? "-flto"
                                                            : options[i].typed_text) + 1;
  char *text = (char *)checked_malloc(length + 1);
  char *end = text;
  for (unsigned i = 0; i < count; i++) {
    if (left_out_of_record(&options[i]))
      continue;
    // The argument of the -flto= form is left out, so different arguments give the same record.
    const char *word = options[i].option_index == OPT_flto_ ? "-flto" : options[i].typed_text;
    // A space goes before every word but the first, so the text has none at either end.
    if (end != text)
      *end++ = ' ';
    size_t n = strlen(word);
    memcpy(end, word, n);
    end += n;
  }
  *end = '\0';
  return text;
}

char *build_producer_text(const char *language_name, const decoded_option *options,
                          unsigned count) {
  char *switches = record_switches_text(options, count);
  char *text = format_new_string("%s %s %s", language_name, ZAV_VERSION, switches);
  // The switches were copied into the new text, so the intermediate string is released here; the
  // caller receives just the result.
  free(switches);
  return text;
}
