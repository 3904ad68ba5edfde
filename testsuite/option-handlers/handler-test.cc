// The common option handler, reached through the option reader as the
// driver and the compilers reach it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/config/i386/i386-common.h"
#include "diagnostic-core.h"
#include "diagnostic.h"
#include "opts-handle-common.h"
#include "opts.h"
#include "vec.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Runs command lines through the decoder and the option reader into common_handle_option, then
// looks at the option fields, the diagnostic engine and the text written to stderr. The fixture's
// read does the whole trip; its mask says whether the driver or the C++ compiler is reading, and
// several options behave differently between the two. Settings pile up over successive reads,
// which some tests rely on, and restart clears them. The tests at the end call single helpers, or
// the handler itself once or twice per suitable table row, without going through read.
bool report_unknown_now(const decoded_option *) { return true; }
// Options meant for another language are dropped silently, so they add nothing to the text that
// read returns.
void ignore_wrong_language(const decoded_option *, unsigned) {}
// Accepts whatever it is given and changes nothing, so what the driver tests observe comes from
// the common handler and the reader, not from here.
bool accept_driver_option(option_values *, option_values *, const decoded_option *, unsigned,
                          int, location_t, const option_handler_table *, diagnostic_engine *,
                          void (*)()) {
  return true;
}

// The position of a name in language_name_table is its bit number, so the third name gives 1u <<
// 2, or 4. An unknown name records a failure and gives 0, a mask without a language.
unsigned language(const char *name) {
  for (unsigned i = 0; i < option_language_count; i++)
    if (strcmp(language_name_table[i], name) == 0)
      return 1u << i;
  ADD_FAILURE() << name;
  return 0;
}

const unsigned driver = class_driver;

// The options state keeps its lists until exit; tests give them back.
void free_list(deferred_option_list *&list) {
  // A list that was not created has a null pointer. The entries go before the struct that points
  // to them, and clearing the caller's pointer makes a second call harmless.
  if (!list)
    return;
  vec_free(list->entries);
  free(list);
  list = nullptr;
}
const unsigned cxx = language("C++") | class_common;

// state holds the option values, and marks holds, under the same field names, which of them were
// set explicitly. The engine is the global one shared by the whole process, so it has to be
// finished after a test and initialized again before the next.
class common_handler : public ::testing::Test {
protected:
  option_values state, marks;
  option_handler_table handlers;
  diagnostic_engine *e = global_diagnostic_engine;

  void SetUp() override {
    begin_option_obstack();
    // Reports start with this name, and the expected texts spell it out.
    program_name = "zavdrv";
    // The count gives the engine room for a kind per option, which the tests later read from
    // option_kinds by option index.
    init_diagnostic_engine(e, option_count);
    init_options_struct(&state, &marks);
    handlers = {};
    handlers.unknown_option_callback = report_unknown_now;
    handlers.wrong_language_callback = ignore_wrong_language;
    // Must match the number of entries filled in below, which pair a handler with the class of
    // options it serves.
    handlers.handler_count = 3;
    handlers.handlers[0] = {accept_driver_option, class_driver};
    handlers.handlers[1] = {common_handle_option, class_common};
    handlers.handlers[2] = {target_handle_option, class_target};
  }
  void TearDown() override {
    free_list(state.ignored_attribute_list);
    free_list(state.instrument_exclude_files);
    free_list(state.instrument_exclude_functions);
    free(state.help_row_shown);
    free(state.help_enum_state);
    finish_diagnostic_engine(e);
  }
  // A fresh state and engine within one test.
  void restart() {
    // The order matters: SetUp initializes state afresh, and the lists it still pointed to could
    // then no longer be freed.
    TearDown();
    SetUp();
  }

  // Decodes and reads ARGV (without the program name) for MASK and
  // returns what was reported.
  std::string read(std::vector<const char *> argv, unsigned mask) {
    // argv is a copy, so adding the program name does not disturb the caller's table.
    argv.insert(argv.begin(), "zavdrv");
    decoded_option *decoded;
    unsigned count;
    // Decoding runs before the capture starts, so the returned text covers the reading of the
    // options alone.
    decode_argv_options((unsigned)argv.size(), argv.data(), mask, &decoded, &count);
    CaptureStderr();
    // Entry 0 is the program name.
    for (unsigned i = 1; i < count; i++)
      read_cmdline_option(&state, &marks, &decoded[i], unknown_location, mask, &handlers, e);
    free(decoded);
    return GetCapturedStderr();
  }
};

TEST_F(common_handler, reports) {
  // expected is the complete stderr text, so an empty string claims that the command line passed
  // without a message.
  struct report_case {
    std::vector<const char *> argv;
    unsigned mask;
    const char *expected;
  };
  // Neighbouring rows mark out limits. A hint needs a close candidate: nevr suggests never, bogus
  // suggests nothing. -gctf with -gbtf conflicts, yet DWARF may join ctf. For patchable entries
  // 3,2 passes but 2,3 does not, because the second number may not exceed the first. An alignment
  // of 65536 is the largest allowed, so 65537 is refused. -Werror=l,x is looked up as -Wl,x, which
  // exists but is no warning. The driver lets -Werror=nonexistent pass, since it leaves the name
  // to the compilers. Tab stops of 0 and 101 are ignored without a report.
  const report_case cases[] = {
      {{"-fdiagnostics-color=bogus"}, driver,
       "zavdrv: error: unrecognized argument in option '-fdiagnostics-color=bogus'\n"
       "zavdrv: note: valid arguments to '-fdiagnostics-color=' are: always auto never\n"},
      {{"-fdiagnostics-color=nevr"}, driver,
       "zavdrv: error: unrecognized argument in option '-fdiagnostics-color=nevr'\n"
       "zavdrv: note: valid arguments to '-fdiagnostics-color=' are: always auto never; did "
       "you mean 'never'?\n"},
      {{"-fdiagnostics-urls=alway"}, driver,
       "zavdrv: error: unrecognized argument in option '-fdiagnostics-urls=alway'\n"
       "zavdrv: note: valid arguments to '-fdiagnostics-urls=' are: always auto never; did "
       "you mean 'always'?\n"},
      {{"-Wbidi-chars=none,any"}, cxx,
       "zavdrv: error: invalid argument in option '-Wbidi-chars=none,any'\n"
       "zavdrv: note: 'none' is mutually exclusive with 'any' and cannot be specified "
       "together\n"},
      {{"-gdwarf4"}, driver,
       "zavdrv: error: '-gdwarf4' is ambiguous; use '-gdwarf-4' for DWARF version or "
       "'-gdwarf' '-g4' for debug level\n"},
      {{"-gdwarf-6"}, driver, "zavdrv: error: dwarf version 6 is not supported\n"},
      {{"-gdwarf-1"}, driver, "zavdrv: error: dwarf version 1 is not supported\n"},
      {{"-gdwarf-4", "-gdwarf"}, driver, ""},
      {{"-gctf", "-gbtf"}, driver,
       "zavdrv: error: debug format 'btf' conflicts with prior selection\n"},
      {{"-gbtf1"}, driver, "zavdrv: error: unrecognized btf debug output level '1'\n"},
      {{"-g4"}, driver, "zavdrv: error: debug output level '4' is too high\n"},
      {{"-gx"}, driver, "zavdrv: error: unrecognized debug output level 'x'\n"},
      {{"-g", "-gctf", "-gdwarf-5", "-g3"}, driver, ""},
      {{"-Werror=unused-variabl"}, cxx,
       "zavdrv: error: '-Werror=unused-variabl': no option '-Wunused-variabl'; did you mean "
       "'-Wunused-variable'?\n"},
      {{"-Wno-error=unused-variabl"}, cxx,
       "zavdrv: error: '-Wno-error=unused-variabl': no option '-Wunused-variabl'; did you "
       "mean '-Wunused-variable'?\n"},
      {{"-Werror=qqqqqqqqqqqqqqqqqqqq"}, cxx,
       "zavdrv: error: '-Werror=qqqqqqqqqqqqqqqqqqqq': no option '-Wqqqqqqqqqqqqqqqqqqqq'\n"},
      {{"-Werror=l,x"}, cxx,
       "zavdrv: error: '-Werror=l,x': '-Wl,x' is not an option that controls warnings\n"},
      {{"-Werror=unused-variable", "-Werror=nonexistent"}, driver, ""},
      {{"-fsanitize=adress"}, driver,
       "zavdrv: error: unrecognized argument to '-fsanitize=' option: 'adress'; did you mean "
       "'address'?\n"},
      {{"-fno-sanitize=zzzzzzzzzz"}, driver,
       "zavdrv: error: unrecognized argument to '-fno-sanitize=' option: 'zzzzzzzzzz'\n"},
      {{"-fsanitize=all"}, driver, "zavdrv: error: '-fsanitize=all' option is not valid\n"},
      {{"-fsanitize-trap=vptr"}, driver,
       "zavdrv: error: '-fsanitize-trap=vptr' is not supported\n"},
      // "thread" cannot recover, so it is no candidate for the hint.
      {{"-fsanitize-recover=threa"}, cxx,
       "zavdrv: error: unrecognized argument to '-fsanitize-recover=' option: 'threa'\n"},
      {{"-fpack-struct=3"}, cxx,
       "zavdrv: error: structure alignment must be a small power of two, not 3\n"},
      {{"-fpack-struct=0"}, cxx,
       "zavdrv: error: structure alignment must be a small power of two, not 0\n"},
      {{"-fpatchable-function-entry=2,3"}, cxx,
       "zavdrv: error: invalid arguments for '-fpatchable-function-entry'\n"},
      {{"-fpatchable-function-entry=65536"}, cxx,
       "zavdrv: error: invalid arguments for '-fpatchable-function-entry'\n"},
      {{"-fpatchable-function-entry=3,2"}, cxx, ""},
      {{"-falign-loops=32:7:16"}, cxx, ""},
      {{"-falign-loops=1:2:3:4:5"}, cxx,
       "zavdrv: error: invalid number of arguments for '-falign-loops' option: "
       "'1:2:3:4:5'\n"},
      {{"-falign-loops=65537"}, cxx,
       "zavdrv: error: '-falign-loops' is not between 0 and 65536\n"},
      {{"-falign-jumps=-1"}, cxx,
       "zavdrv: error: invalid arguments for '-falign-jumps' option: '-1'\n"},
      {{"-falign-labels=x"}, cxx,
       "zavdrv: error: invalid arguments for '-falign-labels' option: 'x'\n"},
      {{"-fzero-call-used-regs=bogus"}, cxx,
       "zavdrv: error: unrecognized argument to '-fzero-call-used-regs=': 'bogus'\n"},
      {{"-flto=bogus"}, cxx, "zavdrv: error: unrecognized argument to '-flto=' option: 'bogus'\n"},
      {{"-flto=auto", "-flto=4", "-flto=jobserver"}, cxx, ""},
      {{"-fstack-check=sometimes"}, cxx,
       "zavdrv: warning: unknown stack check parameter 'sometimes'\n"},
      {{"-dAz"}, cxx, "zavdrv: warning: unrecognized zav debugging option: z\n"},
      {{"-Wattributes=foo::bar"}, cxx,
       "zavdrv: error: arguments ignored for '-Wattributes='; use '-Wno-attributes=' "
       "instead\n"},
      {{"-Wno-attributes=foo::bar,"}, cxx,
       "zavdrv: error: trailing ',' in arguments for '-Wno-attributes='\n"},
      {{"-foffload-abi=lp64"}, cxx,
       "zavdrv: error: '-foffload-abi' option can be specified only for offload compiler\n"},
      {{"-frandom-seed"}, cxx, "zavdrv: error: unrecognized command-line option '-frandom-seed'\n"},
      {{"-fno-random-seed", "-fno-stack-limit"}, cxx, ""},
      {{"-fcallgraph-info=su,zz"}, cxx,
       "zavdrv: error: unrecognized command-line option '-fcallgraph-info=su,zz'\n"},
      {{"-ftabstop=0", "-ftabstop=101"}, cxx, ""},
  };
  for (const report_case &c : cases) {
    // Debug formats and the engine's settings would otherwise carry over, and a row such as -gbtf1
    // could then report a conflict with an earlier row.
    restart();
    std::string got = read(c.argv, c.mask);
    EXPECT_EQ(got, c.expected) << c.argv[0];
  }
}

TEST_F(common_handler, diagnostic_settings_reach_the_engine) {
  read({"-fdiagnostics-color=always"}, driver);
  EXPECT_TRUE(e->printer->show_color);
  read({"-fdiagnostics-color=never"}, driver);
  EXPECT_FALSE(e->printer->show_color);

  // -ftabstop=0 comes after -ftabstop=4 on purpose: it is out of range and ignored, so the engine
  // must still hold 4.
  read({"-fmax-errors=7", "-Wfatal-errors", "-ftabstop=4", "-ftabstop=0", "-w",
        "-fno-diagnostics-show-caret", "-fdiagnostics-minimum-margin-width=3",
        "-Wsystem-headers", "-freport-bug", "-fdiagnostics-parseable-fixits"},
       cxx);
  EXPECT_EQ(e->max_errors, 7);
  EXPECT_TRUE(e->fatal_errors);
  EXPECT_EQ(e->tab_stop, 4);
  EXPECT_TRUE(e->inhibit_warnings);
  EXPECT_FALSE(e->show_caret);
  EXPECT_EQ(e->min_margin_width, 3);
  EXPECT_TRUE(e->warn_system_headers);
  EXPECT_TRUE(e->report_bug);
  EXPECT_EQ(e->extra_output, 1);

  // -Wfatal-errors and -fmax-errors above must not have turned warnings into errors; that is left
  // to -Werror.
  EXPECT_FALSE(e->warnings_as_errors);
  read({"-Werror"}, cxx);
  EXPECT_TRUE(e->warnings_as_errors);
  read({"-Wno-error"}, cxx);
  EXPECT_FALSE(e->warnings_as_errors);
}

TEST_F(common_handler, werror_classifies_single_warnings) {
  EXPECT_EQ(read({"-Werror=unused-variable"}, cxx), "");
  EXPECT_EQ(e->option_kinds[OPT_Wunused_variable], kind_error);
  // Making a warning an error also switches the warning on.
  EXPECT_EQ(state.warn_unused_variable, 1);
  EXPECT_EQ(read({"-Wno-error=unused-variable"}, cxx), "");
  // -Wno-error= sets the kind to warning explicitly; it does not go back to kind_unspecified.
  EXPECT_EQ(e->option_kinds[OPT_Wunused_variable], kind_warning);

  // A joined warning takes the rest of the word as its argument.
  EXPECT_EQ(read({"-Werror=format=2"}, cxx), "");
  // The text after -Werror= is split like an option of its own: format=2 becomes -Wformat= with
  // argument 2, so both the kind and the level are set.
  EXPECT_EQ(e->option_kinds[OPT_Wformat_], kind_error);
  EXPECT_EQ(state.warn_format_arg, 2);

  // -pedantic-errors makes -Wpedantic's reports errors.
  EXPECT_EQ(read({"-pedantic-errors"}, cxx), "");
  EXPECT_TRUE(e->pedantic_errors);
  EXPECT_EQ(e->option_kinds[OPT_Wpedantic], kind_error);

  // In the driver -Werror= stays for the compilers.
  restart();
  EXPECT_EQ(read({"-Werror=unused-variable"}, driver), "");
  EXPECT_EQ(e->option_kinds[OPT_Wunused_variable], kind_unspecified);
}

TEST_F(common_handler, debug_formats_and_levels) {
  struct debug_case {
    std::vector<const char *> argv;
    int formats, level, ctf_level, dwarf_version;
  };
  // A plain -g means level 2 but does not lower a level already set, so -g3 -g stays at 3. In the
  // same way -gdwarf keeps the version 4 chosen before it; 5 is what remains when no version is
  // asked for. -gctf1 sets the ctf level to 1 while the general level becomes 2, but -gctf0 brings
  // both to 0. -gbtf leaves the ctf level at 0.
  const debug_case cases[] = {
      {{"-g"}, debug_format_dwarf2, 2, 0, 5},
      {{"-g1"}, debug_format_dwarf2, 1, 0, 5},
      {{"-g3", "-g"}, debug_format_dwarf2, 3, 0, 5},
      {{"-gdwarf-4"}, debug_format_dwarf2, 2, 0, 4},
      {{"-gdwarf-4", "-gdwarf"}, debug_format_dwarf2, 2, 0, 4},
      {{"-gctf"}, debug_format_ctf, 2, 2, 5},
      {{"-gctf0"}, debug_format_ctf, 0, 0, 5},
      {{"-gctf1"}, debug_format_ctf, 2, 1, 5},
      {{"-gctf", "-g"}, debug_format_ctf | debug_format_dwarf2, 2, 2, 5},
      {{"-gbtf"}, debug_format_btf, 2, 0, 5},
      {{"-gbtf", "-gdwarf"}, debug_format_btf | debug_format_dwarf2, 2, 0, 5},
      {{"-gvms2"}, debug_format_vms, 2, 0, 5},
  };
  for (const debug_case &c : cases) {
    restart();
    EXPECT_EQ(read(c.argv, driver), "") << c.argv[0];
    EXPECT_EQ(state.debug_formats, c.formats) << c.argv[0];
    EXPECT_EQ(state.debug_level, c.level) << c.argv[0];
    EXPECT_EQ(state.ctf_debug_level, c.ctf_level) << c.argv[0];
    EXPECT_EQ(state.debug_dwarf_arg, c.dwarf_version) << c.argv[0];
  }
  restart();
  EXPECT_EQ(debug_set_to_format(0), 0);
  EXPECT_EQ(debug_set_to_format(debug_format_btf), 4);
  EXPECT_STREQ(debug_format_name(debug_format_ctf), "ctf");
}

TEST_F(common_handler, sanitizer_sets) {
  read({"-fsanitize=address,undefined"}, driver);
  // Address is 0x3 and undefined 0x37E7FE0. They share no bits, so removing undefined below leaves
  // exactly 0x3.
  EXPECT_EQ((uint32_t)state.sanitizer_set, 0x3u | 0x37E7FE0u);
  EXPECT_TRUE(marks.sanitizer_set);
  read({"-fno-sanitize=undefined"}, driver);
  EXPECT_EQ((uint32_t)state.sanitizer_set, 0x3u);

  restart();
  // kernel-address is 0x5, so clearing it plainly would turn 0x3 into 0x2 and leave address half
  // set.
  read({"-fsanitize=address", "-fno-sanitize=kernel-address"}, driver);
  EXPECT_EQ((uint32_t)state.sanitizer_set, 0x3u);  // bit 0 stays with bit 1

  restart();
  read({"-fsanitize=kernel-address"}, driver);
  EXPECT_EQ((uint32_t)state.sanitizer_set, 0x5u);
  // Choosing the kernel variant also turns these two parameters off.
  EXPECT_EQ(state.param_asan_globals_arg, 0);
  EXPECT_EQ(state.param_asan_stack_arg, 0);

  restart();
  read({"-fsanitize-recover=all"}, cxx);
  // The mask lacks 0x8 and 0x10, thread and leak, as well as 0x100, 0x800 and the top bit, because
  // these cannot recover.
  EXPECT_EQ((uint32_t)state.sanitizer_recover_set, 0x7FFFF6E7u);
  read({"-fno-sanitize-recover"}, cxx);
  // Without a list, the negative form clears the bits 0x3FFFFE0 and keeps the others, so
  // 0x7FFFF6E7 becomes 0x7C000007.
  EXPECT_EQ((uint32_t)state.sanitizer_recover_set, 0x7FFFF6E7u & 0xFC00001Fu);
  read({"-fsanitize-recover=undefined"}, cxx);
  EXPECT_EQ((uint32_t)state.sanitizer_recover_set & 0x900u, 0u);  // no unreachable, return
  read({"-fsanitize-trap=all"}, driver);
  // Trapping covers the same bits that the bare -fno-sanitize-recover cleared; address, thread and
  // leak are not among them.
  EXPECT_EQ((uint32_t)state.sanitizer_trap_set, 0x3FFFFE0u);
}

TEST_F(common_handler, settings_and_bundles) {
  EXPECT_EQ(read({"-fpack-struct=8", "-fzero-call-used-regs=used-gpr", "-fstack-check=specific",
                  "-finline-limit=100", "-fstack-usage", "-Wstrict-aliasing",
                  "-Wstrict-overflow", "-dAPx", "-aux-info", "x.aux"},
                 cxx),
            "");
  EXPECT_EQ(state.max_field_alignment, 8);
  EXPECT_EQ(state.zeroed_registers_kind, 0x16);
  EXPECT_EQ(state.flag_stack_check, 2);
  // The inline limit is halved for both parameters: 100 gives 50.
  EXPECT_EQ(state.param_max_inline_insns_single_arg, 50);
  EXPECT_EQ(state.param_max_inline_insns_auto_arg, 50);
  EXPECT_EQ(state.stack_usage_requested, 1);
  // The bare warnings stand for a level: 3 for strict aliasing and 2 for strict overflow.
  EXPECT_EQ(state.warn_strict_aliasing_arg, 3);
  EXPECT_EQ(state.warn_strict_overflow_arg, 2);
  // -dAPx is read letter by letter, and its three letters account for the four fields from here to
  // stop_after_rtl_dump.
  EXPECT_EQ(state.annotate_asm, 1);
  EXPECT_EQ(state.rtl_in_asm, 1);
  EXPECT_EQ(state.asm_pass_names, 1);
  EXPECT_EQ(state.stop_after_rtl_dump, 1);
  EXPECT_EQ(state.auxiliary_info, 1);

  // An explicit setting is not overridden by a bundle.
  restart();
  // The explicit parameter comes first, so the later -finline-limit has the chance to overwrite
  // it. It sets just the parameter the user left alone.
  read({"--param=max-inline-insns-auto=7", "-finline-limit=100"}, cxx);
  EXPECT_EQ(state.param_max_inline_insns_auto_arg, 7);
  EXPECT_EQ(state.param_max_inline_insns_single_arg, 50);

  restart();
  read({"-ffast-math"}, cxx);
  EXPECT_EQ(state.flag_unsafe_math_optimizations, 1);
  EXPECT_EQ(state.flag_trapping_math, 0);
  EXPECT_EQ(state.flag_associative_math, 1);
  EXPECT_EQ(state.flag_finite_math_only, 1);
  EXPECT_EQ(state.flag_math_errno, 0);
  EXPECT_EQ(state.flag_excess_precision_arg, 1);
  EXPECT_EQ(state.flag_cx_limited_range, 1);

  restart();
  // Set by hand, as a front end would do before options are read. The bundle would otherwise clear
  // trapping math; it must skip that one field and still set the rest, which reciprocal math
  // shows.
  state.frontend_set_trapping_math = 1;
  state.flag_trapping_math = 1;
  read({"-funsafe-math-optimizations"}, cxx);
  EXPECT_EQ(state.flag_trapping_math, 1);  // the front end fixed it
  EXPECT_EQ(state.flag_reciprocal_math, 1);

  restart();
  // One option stores the directory, turns profile use on and enables the passes that profit from
  // it. The cost model becomes -1, the value -O3 gives as well.
  read({"-fprofile-use=dir"}, cxx);
  EXPECT_STREQ(state.flag_profile_dir_arg, "dir");
  EXPECT_EQ(state.flag_profile_use, 1);
  EXPECT_EQ(state.flag_branch_probabilities, 1);
  EXPECT_EQ(state.flag_ipa_cp_clone, 1);
  EXPECT_EQ(state.flag_vect_cost_model_arg, -1);

  restart();
  // The later option wins, and its negative form makes both integer and pointer overflow wrap.
  read({"-fstrict-overflow", "-fno-strict-overflow"}, cxx);
  EXPECT_EQ(state.flag_wrapv, 1);
  EXPECT_EQ(state.pointer_wraparound, 1);
  // Read without a restart, so wrapping is still on and -ftrapv has to switch it off; the two
  // exclude each other.
  read({"-ftrapv"}, cxx);
  EXPECT_EQ(state.flag_wrapv, 0);

  restart();
  read({"-flto"}, cxx);
  // A bare -flto must leave a non-null pointer, because null is how -fno-lto is represented. Code
  // that asks whether the option is on has to compare with null.
  ASSERT_NE(state.flag_lto_arg, nullptr);
  EXPECT_STREQ(state.flag_lto_arg, "");
  read({"-fno-lto"}, cxx);
  EXPECT_EQ(state.flag_lto_arg, nullptr);

  restart();
  // Zero turns alignment on but leaves no explicit value behind, hence the flag of 1 with a null
  // argument.
  read({"-falign-loops=0"}, cxx);
  EXPECT_EQ(state.flag_align_loops, 1);
  EXPECT_EQ(state.flag_align_loops_arg, nullptr);
}

TEST_F(common_handler, help_requests) {
  // The driver prints its own help; only --help= is recorded.
  read({"--help", "--target-help", "--version"}, driver);
  EXPECT_EQ(state.stop_after_options, 0);
  // The request list is global and survives restart, so the test compares with its earlier length
  // and does not expect it to be empty.
  unsigned before = vec_safe_length(help_class_requests);
  read({"--help=warnings"}, driver);
  // Must be an ASSERT, since the next line indexes the entry that this one proves to exist.
  ASSERT_EQ(vec_safe_length(help_class_requests), before + 1);
  EXPECT_STREQ((*help_class_requests)[before], "warnings");
  EXPECT_EQ(state.stop_after_options, 1);

  restart();
  // Under the compiler's mask --version itself asks to stop, whereas the driver's read above left
  // the field at 0.
  read({"--version"}, cxx);
  EXPECT_EQ(state.stop_after_options, 1);
}

TEST(comma_lists, backslash_keeps_a_comma_and_empty_items_stay) {
  // There is no fixture here, so the test starts the option obstack itself.
  begin_option_obstack();
  deferred_option_list *list = nullptr;
  // The literal holds one backslash, which is removed while its comma stays, giving b,c. The gap
  // between two commas is kept as an empty item, but the comma at the end starts no further item.
  split_commas_into_vector(&list, "a,b\\,c,,d,");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> items;
  for (const deferred_option &d : *list->entries)
    items.push_back(d.argument);
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b,c", "", "d"}));
  free_list(list);
}

TEST(patchable_entry, counts) {
  int64_t count, start;
  // A missing argument is valid and means a count of 0. In 5,2 the first number is the count and
  // the second the start; a word in either place makes the parse fail.
  EXPECT_TRUE(read_patchable_entry_option(nullptr, false, &count, &start));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(parse_patchable_entry_counts("5,2", false, &count, &start));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(start, 2);
  EXPECT_FALSE(parse_patchable_entry_counts("x", false, &count, &start));
  EXPECT_FALSE(parse_patchable_entry_counts("2,x", false, &count, &start));
}

// Every option the handler can see is handled without a failed check,
// whatever its argument.
TEST_F(common_handler, every_common_row_is_handled) {
  // With the languages and the common class in the mask, no row is turned away because of its
  // language.
  const unsigned all = option_language_mask | class_common;
  for (size_t i = 0; i < option_count; i++) {
    const option_record *r = &option_table[i];
    // An alias_row equal to option_count means the row is no alias. Aliases are skipped, as their
    // target rows are tested in their own right.
    if (!(r->flags & class_common) || r->alias_row != option_count)
      continue;
    // Beyond the driver's options, one without a field is a compiler's
    // own business and may not reach this handler.
    static const size_t listed[] = {OPT_O,         OPT_Ofast,  OPT_Og,
                                    OPT_Os,        OPT_Oz,     OPT_Wattributes_,
                                    OPT_Werror,    OPT_Werror_, OPT_aux_info};
    if (r->variable_offset == no_variable_offset && !(r->flags & class_driver) &&
        std::find(std::begin(listed), std::end(listed), i) == std::end(listed))
      continue;
    // -dH would change this process's core-file limit.
    if (i == OPT_d)
      continue;
    // Stays null for an option that takes no argument. Enum options get their first listed name
    // and integer options 1, values of the right form; the rest get x, which some of them will
    // reject.
    const char *argument = nullptr;
    if (r->flags & (flag_joined | flag_separate))
      argument = r->variable_kind == kind_enum ? option_enums[r->enum_index].values[0].name
                 : (r->unsigned_integer || r->wide_integer) ? "1"
                                                            : "x";
    // Tries the positive form and then the negative one, which is left out for an option that has
    // no negation.
    for (int value = 1; value >= 0; value--) {
      if (!value && r->negation_index < 0)
        break;
      decoded_option d;
      generate_option(i, argument, value, all, &d);
      CaptureStderr();
      // Called directly, so a row reaches this handler whatever the reader or the other handlers
      // would do with it.
      common_handle_option(&state, &marks, &d, all, 0, unknown_location, &handlers, e,
                           nullptr);
      // Complaints about the argument x are expected and thrown away. The test passes when no call
      // ends the process through a failed internal check.
      GetCapturedStderr();
      // An error limit would end the run at the next report.
      e->max_errors = 0;
      e->fatal_errors = false;
    }
  }
}

}  // namespace
