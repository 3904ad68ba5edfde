// The final consistency pass: its diagnostics and what it settles.

#include "testsuite/option-finalize/finalize-fixture.h"

namespace {

using finalize_test::options_state;

// TEST_F takes its suite name from the fixture's name, so the alias makes these tests appear as
// finalization.* while using options_state unchanged.
typedef options_state finalization;

// Each row is a whole command line, read and finalized from a clean state. The complete captured
// text is compared, so a missing, additional or reordered line fails the row, as does a change of
// severity between note, warning, error and sorry.
TEST_F(finalization, diagnostics) {
  struct report_case {
    std::vector<const char *> argv;
    const char *expected;
  };
  // Many rows come in pairs that differ in one option, to pin down the condition and not only the
  // message. For example, -flto with -fno-use-linker-plugin is quiet, and adding
  // -fno-fat-lto-objects brings the error. Likewise -fsplit-stack is quiet with -mkivlibc but
  // gives two errors, in a fixed order, with -mmusl. When adding a check, add both the row that
  // triggers it and its quiet neighbour.
  const report_case cases[] = {
      {{}, ""},
      {{"-O2", "-fsection-anchors"}, ""},
      {{"-fno-unit-at-a-time", "-fsection-anchors"},
       "zavdrv: error: section anchors must be disabled when unit-at-a-time is disabled\n"},
      {{"-fno-unit-at-a-time", "-ftoplevel-reorder"},
       "zavdrv: error: toplevel reorder must be disabled when unit-at-a-time is disabled\n"},
      {{"-fno-toplevel-reorder", "-fsection-anchors"},
       "zavdrv: error: section anchors must be disabled when toplevel reorder is disabled\n"},
      {{"-fkiv-tm", "-fnon-call-exceptions"},
       "zavdrv: sorry, unimplemented: transactional memory is not supported with non-call "
       "exceptions\n"},
      {{"-flto", "-fno-use-linker-plugin", "-fno-fat-lto-objects"},
       "zavdrv: error: '-fno-fat-lto-objects' are supported only with linker plugin\n"},
      {{"-flto", "-fno-use-linker-plugin"}, ""},
      {{"-flto", "-gsplit-dwarf"},
       "zavdrv: note: '-gsplit-dwarf' is not supported with LTO, disabling\n"},
      {{"-fsplit-stack", "-mkivlibc"}, ""},
      {{"-fsplit-stack", "-mmusl"},
       "zavdrv: error: '-fsplit-stack' currently only supported on KIV/Linux\n"
       "zavdrv: error: '-fsplit-stack' is not supported by this compiler configuration\n"},
      {{"-fsanitize=pointer-compare"},
       "zavdrv: error: '-fsanitize=pointer-compare' must be combined with "
       "'-fsanitize=address' or '-fsanitize=kernel-address'\n"},
      {{"-fsanitize=pointer-subtract", "-fsanitize=address"}, ""},
      {{"-fsanitize=thread,address"},
       "zavdrv: error: '-fsanitize=thread' is incompatible with '-fsanitize=address'\n"},
      {{"-fsanitize=leak", "-fsanitize=thread"},
       "zavdrv: error: '-fsanitize=leak' is incompatible with '-fsanitize=thread'\n"},
      {{"-fsanitize=address", "-fsanitize=kernel-address"},
       "zavdrv: error: '-fsanitize=address' is incompatible with '-fsanitize=kernel-address'\n"},
      {{"-fsanitize=hwaddress", "-fsanitize=address"},
       "zavdrv: error: '-fsanitize=hwaddress' is incompatible with '-fsanitize=address'\n"},
      {{"-fsanitize=address", "-fstack-reuse=all"},
       "zavdrv: error: '-fsanitize-address-use-after-scope' requires '-fstack-reuse=none' "
       "option\n"},
      {{"-fsanitize=address", "-fstack-reuse=none"}, ""},
      {{"-fsanitize=address", "-fkiv-tm"},
       "zavdrv: sorry, unimplemented: transactional memory is not supported with "
       "'-fsanitize=address'\n"},
      {{"-flive-patching=inline-only-static", "-fipa-cp"},
       "zavdrv: error: '-fipa-cp' is incompatible with '-flive-patching=inline-only-static'\n"},
      {{"-flive-patching=inline-clone", "-fipa-cp"}, ""},
      {{"-flive-patching=inline-clone", "-fipa-icf"},
       "zavdrv: error: '-fipa-icf' is incompatible with "
       "'-flive-patching=inline-only-static|inline-clone'\n"},
      {{"-flive-patching=inline-clone", "-fipa-modref"},
       "zavdrv: error: '-fipa-modref' is incompatible with "
       "'-flive-patching=inline-only-static|inline-clone'\n"},
      {{"-flive-patching=inline-only-static", "-flto"},
       "zavdrv: sorry, unimplemented: live patching (with 'inline-only-static') is not "
       "supported with LTO\n"},
      {{"-fvtable-verify=std", "-flto"},
       "zavdrv: sorry, unimplemented: vtable verification is not supported with LTO\n"},
      {{"-fvar-tracking"},
       "zavdrv: warning: variable tracking requested, but useless unless producing debug "
       "info\n"},
      {{"-O1"}, ""},
      {{"-g", "-fvar-tracking"}, ""},
      {{"-g", "-fvar-tracking", "-fselective-scheduling"},
       "zavdrv: warning: var-tracking-assignments changes selective scheduling\n"},
      {{"-Wstrict-flex-arrays"},
       "zavdrv: warning: '-Wstrict-flex-arrays' is ignored when '-fstrict-flex-arrays' is "
       "not present\n"},
      {{"-Wstrict-flex-arrays", "-fstrict-flex-arrays"}, ""},
  };
  for (const report_case &c : cases) {
    // SetUp ran only once for the whole test, so without this the options of earlier rows would
    // stay set. An -flto from one row, for instance, would still be on when a later sanitizer or
    // split-stack row is read.
    restart();
    std::string argv;
    // The joined options serve only as the failure message, which is what identifies the row.
    for (const char *a : c.argv)
      argv += std::string(a) + " ";
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(read(c.argv, true), c.expected) << argv;
  }
}

// The sets are written straight into the state, with no command line read, so what is reported
// comes from the finalizer alone. The recover set is reported before the trap set.
TEST_F(finalization, sanitizer_sets_that_cannot_recover_or_trap) {
  state.sanitizer_recover_set = 0x8;  // thread
  // Two bits are set, 0x400010 in all, but only leak is expected in the output. The vptr bit shows
  // that an acceptable member of the set is passed over without a message.
  state.sanitizer_trap_set = 0x400000 | 0x10;  // vptr, leak
  ::testing::internal::CaptureStderr();
  finalize_option_settings(&state, &marks, unknown_location);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zavdrv: error: '-fsanitize-recover=thread' is not supported\n"
            "zavdrv: error: '-fsanitize-trap=leak' is not supported\n");
}

// Checks values instead of messages: each row names one field and what it must hold after
// finalization. The text returned by read() is dropped, so a row may also cause a diagnostic, as
// -flto with -gsplit-dwarf does; the wording belongs in the diagnostics test.
TEST_F(finalization, settled_state) {
  struct state_case {
    std::vector<const char *> argv;
    const char *name;
    // A pointer to member lets one loop check different fields. It fits int fields only, which is
    // why the string opt_dumpbase_arg has a test of its own.
    int option_values::*field;
    int value;
  };
  // Rows for the same field show how a default and an explicit choice part ways. Under
  // -fsplit-stack, the partitioning that -O2 turns on is settled to 0, yet an explicit
  // -freorder-blocks-and-partition stays 1. With -gtoggle, a line without -g ends at debug level
  // 2, and one with -g ends at 0. With -fPIE, pic becomes 2 and shlib stays 0, while -fpic makes
  // shlib 1.
  const state_case cases[] = {
      {{}, "toplevel-reorder at -O0", &option_values::flag_toplevel_reorder, 0},
      {{"-O2"}, "toplevel-reorder at -O2", &option_values::flag_toplevel_reorder, 2},
      {{}, "pic", &option_values::flag_pic, 0},
      {{}, "pie", &option_values::flag_pie, 0},
      {{}, "shlib", &option_values::flag_shlib, 0},
      {{"-fpic"}, "shlib with -fpic", &option_values::flag_shlib, 1},
      {{"-fPIE"}, "pic with -fPIE", &option_values::flag_pic, 2},
      {{"-fPIE"}, "shlib with -fPIE", &option_values::flag_shlib, 0},
      {{}, "no-inline at -O0", &option_values::flag_no_inline, 1},
      {{"-O1"}, "no-inline at -O1", &option_values::flag_no_inline, 0},
      {{"-Winline"}, "-Winline at -O0", &option_values::warn_inline, 0},
      {{"-O2"}, "unreachable-traps at -O2", &option_values::flag_unreachable_traps, 0},
      {{"-Og"}, "unreachable-traps at -Og", &option_values::flag_unreachable_traps, 1},
      {{"-fno-unreachable-traps"}, "explicit unreachable-traps",
       &option_values::flag_unreachable_traps, 0},
      {{}, "split-stack", &option_values::flag_split_stack, 0},
      {{"-fsplit-stack", "-mkivlibc", "-O2"}, "partitioning under split stack",
       &option_values::flag_reorder_blocks_and_partition, 0},
      {{"-fsplit-stack", "-mkivlibc", "-freorder-blocks-and-partition"},
       "explicit partitioning under split stack",
       &option_values::flag_reorder_blocks_and_partition, 1},
      {{"-O2"}, "partitioning on x86", &option_values::flag_reorder_blocks_and_partition, 1},
      {{"-fsel-sched-pipelining-outer-loops"}, "outer-loop pipelining alone",
       &option_values::flag_sel_sched_pipelining_outer_loops, 0},
      {{"-fconserve-stack"}, "large-stack-frame", &option_values::param_large_stack_frame_arg,
       100},
      {{"-fconserve-stack"}, "large-stack-frame-growth",
       &option_values::param_large_stack_frame_growth_arg, 40},
      {{"-flto"}, "generate-lto", &option_values::flag_generate_lto, 1},
      {{"-flto", "-fwhole-program"}, "whole-program under LTO",
       &option_values::flag_whole_program, 0},
      {{"-flto", "-fno-use-linker-plugin"}, "fat objects without the plug-in",
       &option_values::flag_fat_lto_objects, 1},
      {{"-flto", "-gsplit-dwarf"}, "split dwarf under LTO", &option_values::debug_split_dwarf,
       0},
      {{"-gsplit-dwarf"}, "pubnames with split dwarf", &option_values::debug_pubnames, 2},
      {{"-fself-test=x"}, "syntax-only for self-tests", &option_values::flag_syntax_only, 1},
      {{"-fsanitize=null"}, "null checks", &option_values::flag_delete_null_pointer_checks, 0},
      {{"-fsanitize=null"}, "aggressive loops",
       &option_values::flag_aggressive_loop_optimizations, 0},
      {{"-faggressive-loop-optimizations", "-fsanitize=leak"}, "aggressive loops with leak",
       &option_values::flag_aggressive_loop_optimizations, 1},
      {{"-fsanitize=address"}, "use-after-scope",
       &option_values::flag_sanitize_address_use_after_scope, 1},
      {{"-fsanitize=address"}, "stack reuse", &option_values::flag_stack_reuse_arg, 0},
      {{"-fsanitize=kernel-address"}, "use-after-scope for the kernel",
       &option_values::flag_sanitize_address_use_after_scope, 0},
      {{"-flive-patching=inline-only-static", "-O3"}, "ipa-cp-clone under live patching",
       &option_values::flag_ipa_cp_clone, 0},
      {{"-flive-patching=inline-clone", "-O3"}, "ipa-cp-clone under inline-clone",
       &option_values::flag_ipa_cp_clone, 1},
      {{"-flive-patching=inline-clone", "-O2"}, "ipa-icf under live patching",
       &option_values::flag_ipa_icf, 0},
      {{"-O3"}, "unroll growth at -O3", &option_values::flag_unroll_completely_grow_size, 1},
      {{"-fpeel-loops"}, "unroll growth with peeling",
       &option_values::flag_unroll_completely_grow_size, 1},
      {{"-O2", "-fno-unroll-loops"}, "unroll growth at -O2",
       &option_values::flag_unroll_completely_grow_size, 0},
      {{"-fcx-limited-range"}, "complex method", &option_values::flag_complex_method, 0},
      {{"-fcx-fortran-rules", "-fno-cx-fortran-rules"}, "complex method restored",
       &option_values::flag_complex_method, 2},
      {{"-gtoggle"}, "debug level after -gtoggle", &option_values::debug_level, 2},
      {{"-gtoggle"}, "formats after -gtoggle", &option_values::debug_formats, 0x2},
      {{"-g", "-gtoggle"}, "-g toggled off", &option_values::debug_level, 0},
      {{"-O1"}, "var-tracking without -g", &option_values::flag_var_tracking, 0},
      {{"-O1", "-g"}, "var-tracking with -g", &option_values::flag_var_tracking, 1},
      {{"-O1", "-g"}, "assignments follow", &option_values::flag_var_tracking_assignments, 1},
      {{"-fsyntax-only", "-g"}, "formats under -fsyntax-only", &option_values::debug_formats,
       0},
      {{"-fsyntax-only", "-p"}, "-p under -fsyntax-only", &option_values::opt_p, 0},
      {{"-Wstrict-flex-arrays"}, "ignored warning", &option_values::warn_strict_flex_arrays, 0},
  };
  for (const state_case &c : cases) {
    // Needed for the same reason as in the diagnostics test, and more so here: a field left over
    // from an earlier row could hold the expected value and hide a failure.
    restart();
    read(c.argv, true);
    // The row's name is printed on failure because several rows share a field and the field
    // pointer itself says nothing readable.
    EXPECT_EQ(state.*c.field, c.value) << c.name;
  }
}

// Covers how the dump directory and base name are joined: x with out/ becomes out/x.
TEST_F(finalization, dump_base_name) {
  const char *const argv[] = {"-dumpbase", "x", "-dumpdir", "out/"};
  read({argv[0], argv[1], argv[2], argv[3]}, true);
  EXPECT_STREQ(state.opt_dumpbase_arg, "out/x");
  // Settled once: a second pass leaves it alone.
  finalize_option_settings(&state, &marks, unknown_location);
  // A pass that joined them again would give out/out/x here.
  EXPECT_STREQ(state.opt_dumpbase_arg, "out/x");
  // Starts over so that neither the joined name nor any record that it was settled carries into
  // the second command line.
  restart();
  read({"-dumpbase", "sub/x", "-dumpdir", "out/"}, true);
  // A base name that already has a directory part is kept as given, so the result is not
  // out/sub/x.
  EXPECT_STREQ(state.opt_dumpbase_arg, "sub/x");
}

// Finalizes once from -fpie, then changes the inputs by hand and finalizes again, to show that the
// second pass does not work the position-independence flags out anew.
TEST_F(finalization, position_independence_is_settled_once) {
  read({"-fpie"}, true);
  EXPECT_EQ(state.flag_pic, 1);
  // This leaves pic set without pie, the situation of plain -fpic, for which the settled_state
  // table expects shlib to be 1. The final check for shlib 0 therefore fails if the second pass
  // derives it again.
  state.flag_pie = 0;
  state.flag_pic = 2;
  finalize_option_settings(&state, &marks, unknown_location);
  // The hand-set value must survive; a return to 1 would mean the pass had restored its earlier
  // result.
  EXPECT_EQ(state.flag_pic, 2);
  EXPECT_EQ(state.flag_shlib, 0);
}

// Here debug info is on but its format cannot carry variable tracking, which gives a different
// warning from the one for no debug info at all.
TEST_F(finalization, variable_tracking_and_debug_formats) {
  // Set before read(), which does not reset the state, so both values are still in place when the
  // finalizer looks at them. The nonzero level matters: without it the case would resemble the
  // plain -fvar-tracking row of the diagnostics table.
  state.debug_level = 2;
  state.debug_formats = debug_format_ctf;
  EXPECT_EQ(read({"-fvar-tracking"}, true),
            "zavdrv: warning: variable tracking requested, but not supported by this debug "
            "format\n");
  // The request is not only warned about but also switched off.
  EXPECT_EQ(state.flag_var_tracking, 0);
}

// Partitioning combined with exceptions and unwind tables must pass the check with no message and
// keep its value of 1.
TEST_F(finalization, partitioning_stays_on_x86) {
  // Finalization is left out, so the check below is the first to judge the combination. read() has
  // also ended its own stderr capture by the time it returns, which the next capture needs, as the
  // framework allows only one at a time.
  read({"-freorder-blocks-and-partition", "-fexceptions", "-funwind-tables"});
  ::testing::internal::CaptureStderr();
  check_partition_with_unwind(&state, &marks, unknown_location);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(state.flag_reorder_blocks_and_partition, 1);
}

}  // namespace
