// Fuzz target for command-line decoding: the input, split at newlines,
// is an argument vector decoded for the driver and for two compiler
// masks; every record must name a row or a special index and carry a
// canonical form within bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "opts-common.h"
#include "support/obstack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 2048)
    return 0;
  // Decoding keeps its texts on the option obstack until exit; each input
  // frees back to this mark, so nothing piles up across inputs.
  static void *first_text = [] {
    begin_option_obstack();
    return obstack_alloc(&option_obstack, 1);
  }();
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> words = {"zavdrv"};
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); i++)
    if (i == text.size() || text[i] == '\n' || text[i] == '\0') {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  std::vector<const char *> argv;
  for (const std::string &w : words)
    argv.push_back(w.c_str());
  argv.push_back(nullptr);

  const unsigned masks[] = {class_driver, class_common | 0x18u /* C, C++ */, class_target};
  for (unsigned mask : masks) {
    decoded_option *decoded;
    unsigned count;
    decode_argv_options((unsigned)words.size(), argv.data(), mask, &decoded, &count);
    for (unsigned i = 0; i < count; i++) {
      const decoded_option &d = decoded[i];
      if (d.option_index > special_input_file || d.canonical_count > 4 || !d.typed_text)
        abort();
      for (unsigned k = 0; k < d.canonical_count; k++)
        if (!d.canonical_elements[k])
          abort();
    }
    free(decoded);
  }
  obstack_free(&option_obstack, first_text);
  first_text = obstack_alloc(&option_obstack, 1);
  // What is left is the chunk that holds the mark.
  if (_obstack_memory_used(&option_obstack) > BLOCK_POOL_BLOCK_SIZE)
    abort();
  return 0;
}
