// Fuzz target for the argument parsers of the common handler and for the
// suggester: the first byte picks a parser, the rest is the argument as a
// user would type it.  Nothing may crash, read out of bounds or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "diagnostic.h"
#include "opt-suggestions.h"
#include "opts-handle-common.h"
#include "opts.h"
#include "spellcheck.h"
#include "vec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 512)
    return 0;
  static option_suggester suggester;
  static option_values state, marks;
  static bool ready;
  if (!ready) {
    begin_option_obstack();
    program_name = "zavdrv";
    init_diagnostic_engine(global_diagnostic_engine, option_count);
    init_options_struct(&state, &marks);
    build_option_suggestions(&suggester, nullptr);
    ready = true;
  }
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const char *arg = text.c_str();
  int64_t count, start;
  switch (data[0] % 10) {
  case 0: {
    size_t options[] = {OPT_fsanitize_, OPT_fsanitize_recover_, OPT_fsanitize_trap_};
    parse_sanitizer_list(arg, unknown_location, options[data[0] / 10 % 3], 0,
                         data[0] & 0x80 ? 0 : 1, true);
    break;
  }
  case 1: {
    vec<int> *values = nullptr;
    parse_alignment_values(arg, "loops", &values, true, unknown_location);
    vec_free(values);
    break;
  }
  case 2:
    parse_patchable_entry_counts(arg, true, &count, &start);
    break;
  case 3: {
    deferred_option_list *list = nullptr;
    split_commas_into_vector(&list, arg);
    if (list) {
      // The items live on the option obstack.
      vec_free(list->entries);
      free(list);
    }
    break;
  }
  case 4: {
    option_values s = state;
    const int formats[] = {debug_format_none, debug_format_dwarf2, debug_format_ctf,
                           debug_format_btf, debug_format_vms};
    set_debug_level(formats[data[0] / 10 % 5], arg, &s, nullptr, unknown_location);
    break;
  }
  case 5:
    zero_call_used_regs_kind(arg, unknown_location);
    break;
  case 6: {
    // A target and its candidates, one a line: the whole option list is
    // too slow to search on every input.
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t i = 0; i <= text.size(); i++)
      if (i == text.size() || text[i] == '\n') {
        lines.push_back(text.substr(from, i - from));
        from = i + 1;
      }
    vec<const char *> *candidates = nullptr;
    vec_safe_reserve(candidates, 1);
    for (size_t i = 1; i < lines.size(); i++)
      vec_safe_push(candidates, lines[i].c_str());
    find_closest_string(lines[0].c_str(), candidates);
    vec_free(candidates);
    break;
  }
  case 7: {
    vec<char *> *results = nullptr;
    get_completions(&suggester, arg, results);
    if (results)
      for (char *r : *results)
        free(r);
    vec_free(results);
    break;
  }
  default: {
    size_t half = text.size() / 2;
    edit_distance_counted(arg, half, arg + half, text.size() - half);
    break;
  }
  }
  // Reports must not pile up into the error limit or grow without end.
  global_diagnostic_engine->kind_counts[kind_error] = 0;
  return 0;
}
