// Fuzz target for the text parsers of option finalization and help: the
// first byte picks a parser, the rest is the argument as a user would
// type it.  Nothing may crash, read out of bounds or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "diagnostic.h"
#include "opts-finalize.h"
#include "opts-help.h"
#include "opts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256)
    return 0;
  static option_values state, marks;
  static bool ready;
  if (!ready) {
    begin_option_obstack();
    program_name = "zavdrv";
    init_diagnostic_engine(global_diagnostic_engine, option_count);
    init_options_struct(&state, &marks);
    // The listings go to stdout; keep the fuzzer's output readable.
    if (!freopen("/dev/null", "w", stdout))
      abort();
    ready = true;
  }
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *arg = text.c_str();
  switch (data[0] % 4) {
  case 0:
    parse_struct_debug_spec(&state, unknown_location, arg);
    break;
  case 1:
    sanitizer_set_from_names(arg);
    break;
  case 2: {
    // A fresh listing state each time, so that rows are printed again.
    free(state.help_row_shown);
    free(state.help_enum_state);
    state.help_row_shown = nullptr;
    state.help_enum_state = nullptr;
    state.help_width = data[0] / 4 % 100;
    state.opt_quiet = data[0] & 1;
    parse_help_class_argument(&state, class_common | 0x10, arg);
    break;
  }
  case 3: {
    char *name = (char *)malloc(text.size() + 1);
    memcpy(name, arg, text.size() + 1);
    cut_file_suffix(name, strlen(name));
    const char *base;
    split_path_suffix(arg, &base);
    free(name);
    break;
  }
  }
  return 0;
}
