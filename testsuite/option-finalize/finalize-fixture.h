// An options state read the way a compiler proper reads its command
// line, for the optimization-level and finalization tests.
#ifndef ZAV_TESTSUITE_OPTION_FINALIZE_FIXTURE_H
#define ZAV_TESTSUITE_OPTION_FINALIZE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostic.h"
#include "opts-finalize.h"
#include "opts-handle-common.h"
#include "opts.h"
#include "vec.h"

namespace finalize_test {

inline bool report_unknown_now(const decoded_option *) { return true; }
inline void ignore_wrong_language(const decoded_option *, unsigned) {}

// The mask has a single bit at the name's index in language_name_table, so a match at index 3
// gives 0x8. An unmatched name records a test failure and gives 0, leaving the caller's mask with
// no language bit.
inline unsigned language(const char *name) {
  for (unsigned i = 0; i < option_language_count; i++)
    if (strcmp(language_name_table[i], name) == 0)
      return 1u << i;
  ADD_FAILURE() << name;
  return 0;
}

// The entries go first because they are reached through the list. The pointer is taken by
// reference and cleared, and a null list is accepted, since most command lines never create one.
inline void free_list(deferred_option_list *&list) {
  if (!list)
    return;
  vec_free(list->entries);
  free(list);
  list = nullptr;
}

// SetUp builds fresh option state and read() runs a command line through it. The diagnostic engine
// is the global one, so each SetUp needs its matching TearDown before the next.
class options_state : public ::testing::Test {
protected:
  option_values state, marks;
  option_handler_table handlers;
  diagnostic_engine *e = global_diagnostic_engine;
  unsigned mask = language("C++") | class_common | class_target;

  void SetUp() override {
    begin_option_obstack();
    program_name = "zavdrv";
    init_diagnostic_engine(e, option_count);
    init_options_struct(&state, &marks);
    handlers = {};
    handlers.unknown_option_callback = report_unknown_now;
    handlers.wrong_language_callback = ignore_wrong_language;
    handlers.handler_count = 2;
    handlers.handlers[0] = {common_handle_option, class_common};
    handlers.handlers[1] = {target_handle_option, class_target};
  }
  void TearDown() override {
    free_list(state.ignored_attribute_list);
    free_list(state.instrument_exclude_files);
    free_list(state.instrument_exclude_functions);
    finish_diagnostic_engine(e);
  }
  // Gives a table-driven test a clean state per row. The framework's own TearDown then pairs with
  // the last SetUp made here.
  void restart() {
    TearDown();
    SetUp();
  }

  // Decodes ARGV (without the program name); the caller frees the array.
  std::vector<decoded_option> decode(std::vector<const char *> argv) {
    // Element 0 must be the program name, which is why read() starts its option loop at 1.
    argv.insert(argv.begin(), "zavdrv");
    decoded_option *decoded;
    unsigned count;
    decode_argv_options((unsigned)argv.size(), argv.data(), mask, &decoded, &count);
    // The elements are copied into the vector before the decoder's array is freed, so callers have
    // nothing to release.
    std::vector<decoded_option> out(decoded, decoded + count);
    free(decoded);
    return out;
  }
  // Levels first, then the options themselves, as a compiler reads them;
  // returns what was reported.
  std::string read(std::vector<const char *> argv, bool finalize = false) {
    std::vector<decoded_option> d = decode(argv);
    ::testing::internal::CaptureStderr();
    // Runs over the whole command line before any single option is handled, so an explicit option
    // is applied on top of the level's defaults wherever it stands.
    apply_optimization_level_defaults(&state, &marks, d.data(), (unsigned)d.size(),
                                      unknown_location, mask, &handlers, e);
    for (size_t i = 1; i < d.size(); i++)
      read_cmdline_option(&state, &marks, &d[i], unknown_location, mask, &handlers, e);
    if (finalize)
      finalize_option_settings(&state, &marks, unknown_location);
    return ::testing::internal::GetCapturedStderr();
  }
};

}  // namespace finalize_test

#endif
