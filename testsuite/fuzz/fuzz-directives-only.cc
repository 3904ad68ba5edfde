// Directives-only scanning on arbitrary bytes as a file.  The first byte
// picks the language, the second the settings (module control lines,
// digit separators, raw strings, comments kept).  Every run of text handed
// over must lie inside the file, after the run before it.
// Nothing is read from the file system and nothing expands without
// bound: includes stop at the depth limit, __has_include is no built-in,
// and inputs that define macros (also through a trigraph line splice),
// import header units or name a dependency pragma are skipped.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libvarn/internal.h"
#include "testsuite/fuzz/varn-offline.h"
#include "testsuite/kit/varn-instance.h"

namespace {

bool on_diagnostic(preprocessor_instance *, int, int, annotated_location *, const char *,
                   va_list *)
{
  return true;
}

struct file_bounds {
  const unsigned char *start;
  const unsigned char *end; // the byte at the limit included
  const unsigned char *last_end;
};

void on_task(preprocessor_instance *, int task, void *data, ...)
{
  file_bounds *bounds = static_cast<file_bounds *>(data);
  va_list args;
  va_start(args, data);
  if (task == DIRECTIVES_ONLY_PRINT) {
    va_arg(args, unsigned);
    const unsigned char *text = va_arg(args, const unsigned char *);
    size_t length = va_arg(args, size_t);
    // Runs come in order and never overlap.
    if (text < bounds->start || text + length > bounds->end || text < bounds->last_end)
      abort();
    bounds->last_end = text + length;
  } else if (task == DIRECTIVES_ONLY_TOKEN) {
    const preprocessor_token *token = va_arg(args, const preprocessor_token *);
    if (!token)
      abort();
  } else if (task != DIRECTIVES_ONLY_LOCATION) {
    abort();
  }
  va_end(args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  int language = data[0] % source_language_count;
  unsigned options = data[1];
  data += 2;
  size -= 2;
  std::string plain = unspliced(data, size);
  for (const char *word : {"define", "import", "dependency", "?\?/"})
    if (plain.find(word) != std::string::npos)
      return 0;

  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, language, on_diagnostic);
  preprocessor_settings *s = get_settings(instance);
  s->directives_only = 1;
  s->module_control_lines = (options & 1) != 0;
  if (options & 2)
    s->digit_separator_quote = !s->digit_separator_quote;
  if (options & 4)
    s->raw_strings = !s->raw_strings;
  s->drop_comments = (options & 8) == 0;
  s->include_depth_limit = 1;
  finish_settings(instance);
  define_initial_builtins(instance, true);
  drop_has_include(instance);

  input_buffer *buffer = push_varn_text(instance, data, size, "fuzz.cc");
  file_bounds bounds = {buffer->buf, buffer->rlimit + 1, buffer->buf};
  cpp_directive_only_process(instance, &bounds, on_task);

  finish_preprocessing(instance, nullptr);
  close_varn_instance(instance, &table);
  return 0;
}
