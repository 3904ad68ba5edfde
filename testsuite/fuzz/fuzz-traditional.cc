// Traditional mode on arbitrary bytes.  The first byte picks the
// language, the second the settings and what the rest is:
// - definitions (bit 0): each line is run as a #define of its own; the
//   definitions are compared on redefinition and written back as text,
//   whose length must be the one computed;
// - otherwise a file scanned line by line after a prelude of macros whose
//   expansions grow no faster than the text.  The file may define nothing
//   itself: one macro that doubles its argument, nested in the text, makes
//   the output exponential.
// Nothing is read from the file system: includes stop at the depth limit,
// __has_include is no built-in, and inputs naming a dependency pragma are
// skipped.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "testsuite/fuzz/varn-offline.h"
#include "testsuite/kit/varn-instance.h"

namespace {

bool on_diagnostic(preprocessor_instance *, int, int, annotated_location *, const char *,
                   va_list *)
{
  return true;
}

// __has_attribute(...): reads its tokens to the closing parenthesis.
int on_query_attribute(preprocessor_instance *instance, bool)
{
  int depth = 0;
  for (;;) {
    const preprocessor_token *token = get_expanded_token(instance);
    if (token->kind == TK_EOF)
      return 0;
    if (token->kind == TK_OPEN_PAREN)
      depth++;
    else if (token->kind == TK_CLOSE_PAREN && --depth <= 0)
      return 1;
  }
}

const char prelude[] = "#define obj 1\n"
                       "#define id(x) x\n"
                       "#define str(x) \"x\"\n"
                       "#define chr(x) 'x'\n"
                       "#define cat(a,b) a/**/b\n"
                       "#define two(a,b) [a|b]\n"
                       "#define none() N\n"
                       "#define self self\n"
                       "#define rec(x) rec(x)\n"
                       "#define call id\n"
                       "#define fn(x) id(x)\n"
                       "#define cm /* c */ k\n";

int check_definition_text(preprocessor_instance *instance, identifier_node *node, void *)
{
  if (node->node_kind != NODE_USER_MACRO || !node->value.macro
      || node->value.macro->kind != MACRO_TRADITIONAL)
    return 1;
  const macro_definition *macro = node->value.macro;
  size_t length = replacement_text_length(macro);
  unsigned char *text = (unsigned char *) checked_malloc(length + 1);
  if ((size_t) (copy_replacement_text(macro, text) - text) != length)
    abort();
  free(text);
  macro_definition_text_of(instance, node, macro);
  return 1;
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
  bool definitions = options & 1;
  if (plain.find("dependency") != std::string::npos
      || (!definitions && plain.find("define") != std::string::npos))
    return 0;

  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, language, on_diagnostic);
  preprocessor_settings *s = get_settings(instance);
  s->traditional_mode = 1;
  s->drop_comments = (options & 2) == 0;
  s->drop_comments_in_expansion = (options & 4) == 0;
  s->include_depth_limit = 1;
  get_callbacks(instance)->query_attribute = on_query_attribute;
  finish_settings(instance);
  define_initial_builtins(instance, true);
  drop_has_include(instance);

  if (definitions) {
    size_t start = 0;
    while (start < size) {
      const uint8_t *end = (const uint8_t *) memchr(data + start, '\n', size - start);
      size_t length = end ? (size_t) (end - data) - start : size - start;
      std::string line((const char *) data + start, length);
      if (line.find('\0') == std::string::npos)
        define_builtin_text(instance, line.c_str());
      start += length + 1;
    }
    for_each_identifier(instance, check_definition_text, nullptr);
  } else {
    std::string source = std::string(prelude) + std::string((const char *) data, size);
    push_varn_text(instance, source.data(), source.size(), "fuzz.c");
    while (read_logical_line_trad(instance)) {
      size_t line_length;
      location_t first_line;
      const unsigned char *line = traditional_output_line(instance, &line_length, &first_line);
      if (line_length && !line)
        abort();
    }
  }

  finish_preprocessing(instance, nullptr);
  close_varn_instance(instance, &table);
  return 0;
}
