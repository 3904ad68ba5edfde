// Macro definitions and expansion on arbitrary bytes, after a prelude of
// macros that use every operator.  The first byte picks the language and
// the settings (location tracking, pedantic and traditional warnings,
// unused-macro reports); the rest follows the prelude in one source file.
// The expansion must give the same tokens with and without location
// tracking (with __LINE__ undefined, as its value depends on it), and
// the tokens printed with the padding's blanks must lex back into the
// same tokens.
//
// Bounds: at most 4096 bytes of input, and a budget of tokens pushed by
// expansions per run, after which no macro is expanded any more (one
// expansion can still multiply its arguments, but only once).  Inputs
// lose their '/' bytes, so no #include or __has_include can name a path
// outside the working directory (a device would be read without end);
// the prelude has '/' for them.  With FUZZ_MACROS_DEBUG set, a failed
// comparison prints both sides before the abort.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "testsuite/kit/varn-instance.h"

namespace {

const char prelude[] =
    "#define EMPTY\n"
    "#define SLASH /\n"
    "#define DIV(a, b) a / b\n"
    "#define ID(x) x\n"
    "#define CAT(a, b) a ## b\n"
    "#define XCAT(a, b) CAT(a, b)\n"
    "#define CAT3(a, b, c) a ## b ## c\n"
    "#define STR(x) #x\n"
    "#define XSTR(x) STR(x)\n"
    "#define VA(...) __VA_ARGS__\n"
    "#define VA1(a, ...) a __VA_OPT__(, __VA_ARGS__)\n"
    "#define SVA(...) #__VA_OPT__(__VA_ARGS__)\n"
    "#define PVA(x, ...) x ## __VA_OPT__(y) ## x\n"
    "#define COMMA(fmt, ...) f(fmt, ## __VA_ARGS__)\n"
    "#define NAMED(fmt, args...) g(fmt, ## args)\n"
    "#define REC REC + 1\n"
    "#define F(x) F(x) G(x)\n"
    "#define G(x) x F\n"
    "#define TWICE(x) x x\n"
    "#define LP (\n"
    "#define RP )\n"
    "#define HASH #\n"
    "#define HH # ## #\n"
    "#define EXTRA a ## ## b\n"
    "#define C __COUNTER__\n"
    "#define P(x) _Pragma(#x)\n";

const size_t max_input = 4096;
const unsigned long expansion_budget = 20000;

unsigned long budget_start;

// Past the budget nothing more expands: expansion_blocked only ever goes
// up and down by one around a call, so a high value stays above zero.
void on_macro_used(preprocessor_instance *instance, location_t, identifier_node *)
{
  if (macro_token_count - budget_start > expansion_budget)
    instance->state.expansion_blocked = 64;
}

unsigned error_count;

bool on_diagnostic(preprocessor_instance *, int level, int, annotated_location *location,
                   const char *message, va_list *)
{
  expand_annotated_range(location, 0);
  // An unterminated literal is one OTHER token, and '#' puts it in a
  // string as it is: that string does not lex back.
  if (level == level_error || level == level_fatal || level == level_internal_error
      || strncmp(message, "missing terminating", 19) == 0)
    error_count++;
  return true;
}

struct run_result {
  std::vector<std::string> tokens; // kind and spelling
  std::string printed;
  bool over_budget = false;
  // After an error (an invocation with the wrong arguments leaves its
  // name touching what follows) the printed form means nothing.
  bool printable = true;
};

std::string spelling_of(preprocessor_instance *instance, const preprocessor_token *token)
{
  if (token_spellings[token->kind].category == TOKEN_CATEGORY_NONE)
    return "";
  std::string text(token_length_bound(token), '\0');
  unsigned char *start = (unsigned char *) &text[0];
  text.resize((size_t) (spell_token(instance, token, start, true) - start));
  return text;
}

run_result expand(const std::string &file, int language, unsigned options, int track)
{
  run_result result;
  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, language, on_diagnostic, 5);
  preprocessor_settings *s = get_settings(instance);
  s->track_macro_expansion = (unsigned char) track;
  s->pedantic = (options & 4) != 0;
  s->warn_traditional = (options & 8) != 0;
  s->warn_unused_macros = (options & 16) != 0;
  s->warn_dollars = 0;
  get_callbacks(instance)->on_macro_used = on_macro_used;
  finish_settings(instance);
  define_initial_builtins(instance, true);
  budget_start = macro_token_count;
  error_count = 0;

  if (read_main_file(instance, file.c_str(), false)) {
    varn_spacing spacing;
    for (;;) {
      const preprocessor_token *token = get_expanded_token(instance);
      if (token->kind == TK_EOF)
        break;
      if (spacing.padding(token))
        continue;
      std::string spelling = spelling_of(instance, token);
      result.tokens.push_back(std::to_string(token->kind) + ":" + spelling);
      // The printed form is one line: a backslash could end it early, an
      // unterminated literal would take in what follows, and stray bytes
      // of UTF-8 that an expansion brings together can make a character.
      if (token_spellings[token->kind].category == TOKEN_CATEGORY_NONE
          || spelling.find('\\') != std::string::npos
          || (token->kind == TK_OTHER
              && (spelling.find_first_of("'\"") != std::string::npos
                  || (unsigned char) spelling[0] >= 0x80)))
        result.printable = false;
      if (!result.printed.empty() && spacing.blank_before(instance, token))
        result.printed += ' ';
      else if (spacing.have_previous && token->kind == TK_NAME
               && token_spellings[spacing.previous.kind].category == TOKEN_CATEGORY_LITERAL)
        // A literal touching a name that is a macro is no user-defined
        // literal; where no macro of that name is defined it would be.
        result.printable = false;
      result.printed += spelling;
      spacing.printed(token);
    }
  }
  result.over_budget = macro_token_count - budget_start > expansion_budget;
  if (error_count)
    result.printable = false;
  finish_preprocessing(instance, nullptr);
  close_varn_instance(instance, &table);
  return result;
}

// The tokens of TEXT as lexed, with no directives and no expansion.
std::vector<std::string> lex(const std::string &text, int language)
{
  linemap_table table;
  init_linemap_table(&table, builtins_location);
  table.default_span_bits = 5;
  current_linemap_table = &table;
  preprocessor_instance *instance = create_preprocessor_instance(language, nullptr, &table);
  get_callbacks(instance)->on_diagnostic = on_diagnostic;
  get_settings(instance)->warn_dollars = 0;
  finish_settings(instance);
  // A first token keeps a '#' among the tokens from starting a directive.
  std::string line = "x " + text + "\n";
  unsigned char *block = (unsigned char *) checked_malloc(line.size() + 16);
  memcpy(block, line.data(), line.size());
  unsigned char *to_free;
  size_t length;
  const unsigned char *start =
      recode_input_buffer(nullptr, "UTF-8", block, line.size() + 16, line.size(), &to_free, &length);
  announce_file_change(instance, LC_ENTER, "printed.c", 1, 0);
  input_buffer *buffer = push_buffer(instance, start, length, false);
  buffer->to_free = to_free;
  std::vector<std::string> tokens;
  bool first = true;
  for (;;) {
    const preprocessor_token *token = _cpp_lex_token(instance);
    if (token->kind == TK_EOF)
      break;
    if (!first)
      tokens.push_back(std::to_string(token->kind) + ":" + spelling_of(instance, token));
    first = false;
  }
  destroy_preprocessor_instance(instance);
  release_linemap_table(&table);
  return tokens;
}

const int languages[] = {LANG_GNUC17, LANG_STDC17, LANG_GNUCXX20, LANG_CXX20,
                         LANG_STDC89, LANG_CXX98,  LANG_GNUC2X,   LANG_ASM};

std::string source_file()
{
  static std::string name = "/tmp/fuzz-macros-" + std::to_string(getpid()) + ".c";
  return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > max_input)
    return 0;
  int language = languages[data[0] & 7];
  unsigned options = data[0] >> 3;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  for (char &c : text)
    if (c == '/')
      c = ' ';
  std::string file = source_file();
  FILE *stream = fopen(file.c_str(), "wb");
  if (!stream)
    abort();
  // __LINE__ is the one macro whose value depends on the tracking: it
  // stays only when the runs are not compared.
  bool keep_line = (options & 1) != 0;
  if (!keep_line)
    fputs("#undef __LINE__\n", stream);
  fputs(prelude, stream);
  fwrite(text.data(), 1, text.size(), stream);
  fclose(stream);

  run_result tracked = expand(file, language, options, 2);
  run_result plain = expand(file, language, options, (options & 2) ? 1 : 0);
  if (!tracked.over_budget && !plain.over_budget && !keep_line && tracked.tokens != plain.tokens) {
    if (getenv("FUZZ_MACROS_DEBUG")) {
      for (size_t i = 0; i < tracked.tokens.size() || i < plain.tokens.size(); i++)
        fprintf(stderr, "%s | %s\n", i < tracked.tokens.size() ? tracked.tokens[i].c_str() : "",
                i < plain.tokens.size() ? plain.tokens[i].c_str() : "");
    }
    abort();
  }

  // Two '?' printed before a trigraph's third character would read back
  // as the trigraph.
  if (!tracked.over_budget && tracked.printable && language != LANG_ASM
      && tracked.printed.find("??") == std::string::npos
      && lex(tracked.printed, language) != tracked.tokens) {
    if (getenv("FUZZ_MACROS_DEBUG")) {
      fprintf(stderr, "printed: %s\n", tracked.printed.c_str());
      for (const std::string &t : tracked.tokens)
        fprintf(stderr, "[%s] ", t.c_str());
      fprintf(stderr, "\n");
      for (const std::string &t : lex(tracked.printed, language))
        fprintf(stderr, "[%s] ", t.c_str());
      fprintf(stderr, "\n");
    }
    abort();
  }
  unlink(file.c_str());
  return 0;
}
