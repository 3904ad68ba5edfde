// Handling of decoded options: reports, stored values and dispatch.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "opts.h"
#include "options-test-support.h"
#include "vec.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using opttest::language_bit;
using opttest::row;

namespace {

// Follows options from their text to what they leave behind: messages on stderr, values in state
// and marks, and calls to the callbacks. The fixture sends driver options to a recorder and common
// ones to common_handle_option; read() decodes an argument list, passes the results to
// read_cmdline_option() in order and returns the captured messages. The recorders append to
// file-wide vectors, which SetUp must clear so that one test does not see the calls of another.
// The remaining tests cover state queries, warning control and the splitting of quoted option
// strings.
std::vector<std::string> driver_calls;
std::vector<std::string> wrong_language_calls;
// While this is null the recorder accepts what it is given. Otherwise it returns false for the
// option with exactly this text, and the reader then reports that option as unrecognized.
const char *refused_text = nullptr;

bool record_driver_option(option_values *, option_values *, const decoded_option *option,
                          unsigned, int, location_t, const option_handler_table *,
                          diagnostic_engine *, void (*)()) {
  // Recorded before the verdict, so a refused option is listed too.
  driver_calls.push_back(option->typed_text);
  return !refused_text || strcmp(option->typed_text, refused_text) != 0;
}

// Returning true lets the error for an unknown option come out at once, as the '-fbogus' case
// expects.
bool report_unknown_now(const decoded_option *) { return true; }

// Reached when an option does not belong to the mask being read. It prints nothing, so such
// options show up only in the vector.
void record_wrong_language(const decoded_option *option, unsigned) {
  wrong_language_calls.push_back(option->typed_text);
}

class handling : public ::testing::Test {
protected:
  option_values state, marks;
  option_handler_table handlers;

  void SetUp() override {
    begin_option_obstack();
    // Diagnostics start with this name, which is why the expected messages below begin with
    // "zavdrv:".
    program_name = "zavdrv";
    init_diagnostic_engine(global_diagnostic_engine, option_count);
    init_options_struct(&state, &marks);
    handlers = {};
    handlers.unknown_option_callback = report_unknown_now;
    handlers.wrong_language_callback = record_wrong_language;
    // Has to match the number of slots filled below; raise it when adding a handler.
    handlers.handler_count = 2;
    handlers.handlers[0] = {record_driver_option, class_driver};
    handlers.handlers[1] = {common_handle_option, class_common};
    driver_calls.clear();
    wrong_language_calls.clear();
    refused_text = nullptr;
  }
  void TearDown() override { finish_diagnostic_engine(global_diagnostic_engine); }

  // Decodes and reads ARGV (without program name) for MASK; returns what
  // was reported.
  std::string read(std::vector<const char *> argv, unsigned mask) {
    // The decoder expects the program name in front. argv is a by-value copy, so the caller's
    // list, such as a table entry in the reports test, is not changed.
    argv.insert(argv.begin(), "zavdrv");
    std::vector<decoded_option> decoded = opttest::decode_all(argv, mask);
    // Capturing starts after decoding, so the returned text holds only what reading the options
    // printed.
    CaptureStderr();
    // Entry 0 stands for the program name and is no option to handle.
    for (size_t i = 1; i < decoded.size(); i++)
      read_cmdline_option(&state, &marks, &decoded[i], unknown_location, mask, &handlers,
                          global_diagnostic_engine);
    return GetCapturedStderr();
  }
};

TEST_F(handling, reports) {
  struct report_case {
    std::vector<const char *> argv;
    unsigned mask;
    const char *expected;
  };
  const unsigned c = language_bit("C") | class_common;
  // The mask decides which path a case takes, so the same text can give another result under
  // another mask. Both large -fmax-errors= values get the same message, although 3000000000 only
  // exceeds a 32-bit int and 99999999999999999999 does not fit in 64 bits either. In
  // '-Wbidi-chars=any,' the trailing comma starts a second, empty part, and that part is the one
  // reported.
  const report_case cases[] = {
      {{"-fbogus"}, class_driver, "zavdrv: error: unrecognized command-line option '-fbogus'\n"},
      {{"-frepo"}, class_common,
       "zavdrv: warning: switch '-frepo' is no longer supported\n"},
      {{"-fno-repo"}, class_common, ""},
      {{"-fstrength-reduce"}, class_common, ""},
      {{"-fno-diagnostics-color=never"}, class_driver,
       "zavdrv: error: unrecognized command-line option '-fno-diagnostics-color=never'\n"},
      {{"-I"}, class_driver, "zavdrv: error: missing argument to '-I'\n"},
      {{"-stdlib=libtolk"}, class_driver,
       "zavdrv: error: command-line option '-stdlib=libtolk' is not supported by this "
       "configuration\n"},
      {{"-Wformat=x"}, c,
       "zavdrv: error: argument to '-Wformat=' should be a non-negative integer\n"},
      {{"-Wlarger-than=3kb"}, c,
       "zavdrv: error: argument to '-Wlarger-than=' should be a non-negative integer "
       "optionally followed by a size unit\n"},
      {{"-Wformat=3"}, c, "zavdrv: error: argument to '-Wformat=' is not between 0 and 2\n"},
      {{"-fdiagnostics-color=bogus"}, class_driver,
       "zavdrv: error: unrecognized argument in option '-fdiagnostics-color=bogus'\n"
       "zavdrv: note: valid arguments to '-fdiagnostics-color=' are: always auto never\n"},
      // Options of another class with a bad argument are reported by the
      // reader itself.
      {{"-ftls-model=bogus"}, class_driver,
       "zavdrv: error: unknown TLS model 'bogus'\n"
       "zavdrv: note: valid arguments to '-ftls-model=' are: global-dynamic initial-exec "
       "local-dynamic local-exec\n"},
      {{"-Wbidi-chars=none,any"}, c,
       "zavdrv: error: invalid argument in option '-Wbidi-chars=none,any'\n"
       "zavdrv: note: 'none' is mutually exclusive with 'any' and cannot be specified "
       "together\n"},
      {{"-Wbidi-chars=ucn,ucn"}, c,
       "zavdrv: error: invalid argument in option '-Wbidi-chars=ucn,ucn'\n"
       "zavdrv: note: 'ucn' specified multiple times in the same option\n"},
      {{"-Wbidi-chars=ucn,bad"}, c,
       "zavdrv: error: argument 'bad' to '-Wbidi-chars' not recognized\n"
       "zavdrv: note: valid arguments to '-Wbidi-chars=' are: any none ucn unpaired\n"},
      {{"-Wbidi-chars=any,"}, c,
       "zavdrv: error: argument '' to '-Wbidi-chars' not recognized\n"
       "zavdrv: note: valid arguments to '-Wbidi-chars=' are: any none ucn unpaired\n"},
      {{"-fmax-errors=3000000000"}, class_common,
       "zavdrv: error: argument to '-fmax-errors=' is bigger than 2147483647\n"},
      {{"-fmax-errors=99999999999999999999"}, class_common,
       "zavdrv: error: argument to '-fmax-errors=' is bigger than 2147483647\n"},
      {{"-mcpu=k8"}, class_target,
       "zavdrv: warning: '-mcpu=' is deprecated; use '-mtune=' or '-march=' instead\n"},
  };
  for (const report_case &rc : cases) {
    // GoogleTest sets the fixture up once per test, not per case. Finishing and starting again
    // here gives each case fresh structures and a fresh diagnostic engine. The order keeps the
    // calls paired: the first TearDown() answers the fixture's own SetUp(), and the last SetUp()
    // is answered by the fixture's TearDown().
    TearDown();
    SetUp();
    EXPECT_EQ(read(rc.argv, rc.mask), rc.expected) << rc.argv[0];
  }
}

TEST_F(handling, driver_class_dispatch) {
  // Of these four options only -pipe and -o are driver options. The other two go to the
  // wrong-language callback, and the handlers do not see them.
  std::string err = read({"-ftls-model=global-dynamic", "-pipe", "-Wall", "-o", "x"},
                         class_driver);
  EXPECT_EQ(err, "");
  // The typed text of an option with a separate argument joins the two with a space, so "-o", "x"
  // is recorded as "-o x".
  EXPECT_EQ(driver_calls, (std::vector<std::string>{"-pipe", "-o x"}));
  EXPECT_EQ(wrong_language_calls,
            (std::vector<std::string>{"-ftls-model=global-dynamic", "-Wall"}));
  EXPECT_EQ(state.opt_pipe, 1);
  EXPECT_EQ(marks.opt_pipe, 1);
  EXPECT_STREQ(state.opt_o_arg, "x");
  EXPECT_STREQ(marks.opt_o_arg, "");
}

TEST_F(handling, refused_option_is_unrecognized) {
  // Must come after SetUp(), which resets it to null. The option itself is valid; the error
  // results from the handler returning false.
  refused_text = "-pipe";
  EXPECT_EQ(read({"-pipe"}, class_driver),
            "zavdrv: error: unrecognized command-line option '-pipe'\n");
}

TEST_F(handling, stored_values) {
  const unsigned common = class_common;
  EXPECT_EQ(read({"-fmax-errors=7"}, common), "");
  EXPECT_EQ(state.flag_max_errors_arg, 7);
  EXPECT_EQ(read({"-fmax-errors=3000000000"}, common).empty(), false);
  EXPECT_EQ(state.flag_max_errors_arg, 7);  // the old value stays
  // The number refused for -fmax-errors= is accepted here, because this option's field is wider
  // than an int.
  EXPECT_EQ(read({"-mlarge-data-threshold=3000000000"}, class_target), "");
  EXPECT_EQ(state.ix86_large_data_threshold_arg, 3000000000LL);
  // A size option's mark holds the value itself.
  EXPECT_EQ(read({"-Wlarger-than=0"}, common), "");
  EXPECT_EQ(marks.warn_larger_than_arg, 0);
  // KiB is a binary unit: 1 * 1024 = 1024.
  EXPECT_EQ(read({"-Wlarger-than=1KiB"}, common), "");
  EXPECT_EQ(state.warn_larger_than_arg, 1024);
  EXPECT_EQ(marks.warn_larger_than_arg, 1024);
  // Shared fields of the -fpic family.
  EXPECT_EQ(state.flag_pic, -1);
  EXPECT_EQ(read({"-fPIC"}, common), "");
  // -fpic and -fPIC write one field and differ in the value stored. The -1 seen before means that
  // neither form was given, so it can be told from the 0 that -fno-pic stores.
  EXPECT_EQ(state.flag_pic, 2);
  EXPECT_EQ(read({"-fno-pic"}, common), "");
  EXPECT_EQ(state.flag_pic, 0);
  EXPECT_EQ(read({"-fdiagnostics-urls=never"}, class_driver), "");
  // "never" is stored as its enumeration value 0, replacing the initial 2.
  EXPECT_EQ(state.flag_diagnostics_urls_arg, 0);
  EXPECT_EQ(read({"-Wbidi-chars=ucn"}, language_bit("C")), "");
  EXPECT_EQ(state.warn_bidi_chars_arg, 4);
}

TEST_F(handling, deferred_options_keep_their_order) {
  // Both arguments match the joined option -fdump-, so what follows that prefix becomes the
  // argument: "-fdump-tree-all" yields "tree-all". The entries are queued in command-line order
  // instead of one replacing the other.
  EXPECT_EQ(read({"-fdump-tree-all", "-fdump-rtl-expand"}, class_common), "");
  // An ASSERT, not an EXPECT, since the next line would otherwise dereference a null pointer.
  ASSERT_NE(state.flag_dump_arg, nullptr);
  vec<deferred_option> *entries = state.flag_dump_arg->entries;
  ASSERT_EQ(entries->length(), 2u);
  EXPECT_STREQ((*entries)[0].argument, "tree-all");
  EXPECT_STREQ((*entries)[1].argument, "rtl-expand");
  EXPECT_EQ((*entries)[0].option_index, row("-fdump-"));
  EXPECT_EQ(marks.flag_dump_arg, state.flag_dump_arg);
  // The vector goes first because it is reached through the holder. marks points to the same
  // holder, so that is freed once, through state only.
  vec_free(state.flag_dump_arg->entries);
  free(state.flag_dump_arg);
}

// No option is read here, so these are the values that init_options_struct() leaves. Changing a
// default in the option definitions means changing it here too.
TEST_F(handling, initial_state) {
  EXPECT_EQ(state.flag_diagnostics_urls_arg, 2);
  EXPECT_EQ(state.flag_diagnostics_color_arg, 0);
  EXPECT_EQ(state.flag_diagnostics_show_caret, 1);
  EXPECT_EQ(state.flag_diagnostics_minimum_margin_width_arg, 6);
  EXPECT_EQ(state.flag_diagnostics_path_format_arg, 2);
  EXPECT_EQ(state.debug_dwarf_arg, 5);
  EXPECT_EQ(state.flag_pie, -1);
  EXPECT_EQ(state.flag_split_stack, -1);
  EXPECT_EQ(state.flag_vect_cost_model_arg, 1);
  EXPECT_EQ(state.param_max_inline_insns_auto_arg, 15);
  EXPECT_EQ(state.flag_signed_char, 1);
  EXPECT_EQ(state.flag_short_enums, 2);
  EXPECT_EQ(state.target_flags, 0x10002802);
  EXPECT_EQ(state.flag_unwind_tables, 0);
  EXPECT_EQ(state.flag_pcc_struct_return, 2);
  // The state already holds 2, but the mark is 0: a default does not count as an explicit setting.
  EXPECT_EQ(marks.flag_diagnostics_urls_arg, 0);
}

TEST_F(handling, option_state_queries) {
  // The query answers 1 for on, 0 for off and -1 when neither can be said.
  EXPECT_EQ(query_option_enabled(row("-fdiagnostics-show-caret"), 0, &state), 1);
  // flag_pic is still -1 at this point, yet the answer is 0: for an option that shares its field,
  // the query does not simply return the field. For -fsplit-stack below, the -1 does come through.
  EXPECT_EQ(query_option_enabled(row("-fpic"), 0, &state), 0);
  EXPECT_EQ(query_option_enabled(row("-fsplit-stack"), 0, &state), -1);
  EXPECT_EQ(query_option_enabled(row("-o"), 0, &state), -1);
  // A C-only warning is off for Fortran.
  EXPECT_EQ(query_option_enabled(row("-Wpointer-arith"), language_bit("Fortran"), &state), 0);
  EXPECT_EQ(read({"-Wlarger-than=5"}, class_common), "");
  // Only on or off is answered, so the stored 5 gives 1.
  EXPECT_EQ(query_option_enabled(row("-Wlarger-than="), 0, &state), 1);

  option_state_view view;
  EXPECT_TRUE(read_option_state(&state, row("-fdiagnostics-urls="), &view));
  // view.data is untyped, and the size tells how many bytes to read there. Here it is a 4-byte
  // int.
  EXPECT_EQ(view.size, 4u);
  EXPECT_EQ(*(const int *)view.data, 2);
  EXPECT_TRUE(read_option_state(&state, row("-o"), &view));
  EXPECT_EQ(view.size, 1u);
  EXPECT_STREQ((const char *)view.data, "");
  // Deferred options, like those without a variable, have no state to show. The call then returns
  // false, and the view must not be used.
  EXPECT_FALSE(read_option_state(&state, row("-fdump-"), &view));
  EXPECT_FALSE(read_option_state(&state, row("-###"), &view));
  // A null address means that the option has no variable, so callers have to check before they
  // dereference.
  EXPECT_EQ(option_variable_address(row("-###"), &state), nullptr);
  EXPECT_EQ(option_variable_address(row("-fpic"), &state), &state.flag_pic);
}

TEST_F(handling, warning_control_implies_the_option) {
  const unsigned c = language_bit("C") | class_common;
  // Setting the kind of a warning also turns it on. -Wformat has no argument and stores 1 in the
  // field that it shares with -Wformat=.
  control_warning_option(row("-Wformat"), kind_error, nullptr, true, unknown_location, c,
                         &handlers, &state, &marks, global_diagnostic_engine);
  EXPECT_EQ(state.warn_format_arg, 1);
  // The argument comes as text and is converted like one on the command line, so "2" is stored as
  // the number 2.
  control_warning_option(row("-Wformat="), kind_error, "2", true, unknown_location, c,
                         &handlers, &state, &marks, global_diagnostic_engine);
  EXPECT_EQ(state.warn_format_arg, 2);
  CaptureStderr();
  control_warning_option(row("-Wformat="), kind_error, "", true, unknown_location, c,
                         &handlers, &state, &marks, global_diagnostic_engine);
  EXPECT_EQ(GetCapturedStderr(), "zavdrv: error: missing argument to '-Wformat='\n");
}

TEST(quoted_options, split_and_prefix) {
  obstack ob;
  obstack_init(&ob);
  int count = 0;
  // Only quoted text forms words, so the bare x is skipped and three words remain. In 'b'\''c' the
  // quote closes after b, the escaped quote is taken literally, and a new quote opens for c,
  // giving b'c as a single word.
  char **words = split_quoted_option_string("'-a' 'b'\\''c' x ''", &ob, &count);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(words[0], "-a");
  EXPECT_STREQ(words[1], "b'c");
  EXPECT_STREQ(words[2], "");
  // The array ends with a null pointer, like argv, and the count does not include it.
  EXPECT_EQ(words[3], nullptr);

  prefix_assembler_options("'-a' 'b'\\''c'", &ob);
  // prefix_assembler_options() leaves its text as an unfinished object on the obstack. The caller
  // has to add the terminator and finish the object before reading it as a string.
  obstack_1grow(&ob, '\0');
  // Each word gets its own '-Xassembler' in front and keeps its quoting, so the result can be
  // split again.
  EXPECT_STREQ((char *)obstack_finish(&ob), " '-Xassembler' '-a' '-Xassembler' 'b'\\''c'");
  // Freeing with a null pointer releases the whole obstack, so no string taken from it may be used
  // afterwards.
  obstack_free(&ob, nullptr);
}

TEST(quoted_options_death, unterminated_word_is_fatal) {
  // GoogleTest runs the statement in a child process, so the fatal error does not end the test
  // program. The child must exit with status 1 and its stderr must match the pattern. There is no
  // fixture here, so the program name and the engine are set up inside the statement.
  EXPECT_EXIT(
      {
        program_name = "zavdrv";
        init_diagnostic_engine(global_diagnostic_engine, 0);
        obstack ob;
        obstack_init(&ob);
        int count;
        split_quoted_option_string("'-a' 'b", &ob, &count);
      },
      ::testing::ExitedWithCode(1), "malformed 'TRESK_ZAV_OPTIONS'");
}

}  // namespace
