// The tokenizer on arbitrary bytes as a source file.  The first byte picks
// the language (and from 128 on, lines that begin with '#' are lexed as
// directives are, to their end), the second the settings (trigraphs,
// comments, bidirectional and UTF-8 checks, fall-through comments,
// peeking); the rest is the file.
// The text is lexed once with each line scanner: all must give the same
// tokens and reports.  Every token is spelled, and printing neighbours
// with avoid_paste's blanks must lex back into the same tokens.
#include <cpuid.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "testsuite/kit/varn-instance.h"

namespace {

std::string *report_log;

bool on_diagnostic(preprocessor_instance *, int level, int reason, annotated_location *location,
                   const char *message, va_list *args)
{
  std::string text = varn_report_text(message, args);
  expanded_location where = expand_annotated_range(location, 0);
  for (int i = 0; i < location->range_count; i++) {
    const ranged_location *range = get_ranged_location(location, i);
    if (range->caption) {
      caption_text caption = range->caption->get_text((unsigned) i);
      if (caption.text)
        *report_log += caption.text;
    }
  }
  *report_log += std::to_string(level) + "/" + std::to_string(reason) + "@" +
                 std::to_string(where.line) + ":" + std::to_string(where.column) + " " + text +
                 "\n";
  return true;
}

struct lexed {
  std::vector<std::string> tokens;        // kind, flags and spelling
  std::vector<std::string> kinds_and_spellings;
  std::string reports;
  std::string printed; // the lines printed with avoid_paste's blanks
  // An unterminated literal that ends in a backslash cannot be printed at
  // the end of a line without joining the next one.
  bool unprintable = false;
};

std::string spelling_of(preprocessor_instance *instance, const preprocessor_token *token)
{
  if (token_spellings[token->kind].category == TOKEN_CATEGORY_NONE)
    return token_spellings[token->kind].text;
  std::string text(token_length_bound(token), '\0');
  unsigned char *start = (unsigned char *) &text[0];
  text.resize((size_t) (spell_token(instance, token, start, true) - start));
  return text;
}

// Lexes TEXT as a file; with PRINTED, also prints it back.
lexed lex(const unsigned char *data, size_t size, int language, unsigned options,
          bool directives, line_scanner scanner)
{
  lexed result;
  report_log = &result.reports;
  search_line_fast = scanner;
  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, language, on_diagnostic, 5);
  preprocessor_settings *s = get_settings(instance);
  s->convert_trigraphs = (options & 1) != 0;
  s->drop_comments = (options & 2) == 0;
  s->warn_bidi = (unsigned char) ((options >> 2) & 7);
  s->warn_invalid_utf8 = (options & 32) ? 1 : 0;
  s->warn_comments = (options & 32) != 0;
  s->warn_implicit_fallthrough = (options & 64) ? 3 : 0;
  finish_settings(instance);

  push_varn_text(instance, data, size, "fuzz.c");

  bool have_previous = false;
  preprocessor_token previous = preprocessor_token();
  unsigned count = 0;
  for (;;) {
    // Once the end has been lexed and the text popped, only tokens already
    // looked ahead remain; a client stops there.
    if (!instance->current_buffer && !instance->lookahead_count)
      break;
    if ((options & 128) && count % 5 == 3)
      peek_token(instance, (int) (count % 4));
    const preprocessor_token *token = _cpp_lex_token(instance);
    if (token->kind == TK_EOF) {
      // A peek may have lexed the end of the text already, while its
      // tokens were still to come.
      if (!instance->state.directive_mode || !instance->current_buffer)
        break;
      // The end of a directive's line.
      instance->state.directive_mode = 0;
      instance->state.header_names_allowed = 0;
      result.tokens.push_back("end of directive");
      continue;
    }
    if (directives && instance->state.directive_mode == 1 && token->kind == TK_NAME
        && token_is_identifier(token, "include")) {
      instance->state.directive_mode = 2;
      instance->state.header_names_allowed = 1;
    }
    if (directives && (token->flags & TF_LINE_START) && token->kind == TK_HASH)
      instance->state.directive_mode = 1;
    count++;
    std::string spelling = spelling_of(instance, token);
    result.tokens.push_back(std::to_string(token->kind) + ":" + std::to_string(token->flags) +
                            ":" + spelling);
    result.kinds_and_spellings.push_back(std::to_string(token->kind) + ":" + spelling);
    if (token->flags & TF_LINE_START) {
      if (!result.printed.empty() && result.printed.back() == '\\')
        result.printed += "/**/";
      if (!result.printed.empty())
        result.printed += '\n';
      have_previous = false;
    }
    if (have_previous &&
        ((token->flags & TF_WHITE_BEFORE) || avoid_paste(instance, &previous, token)))
      result.printed += ' ';
    result.printed += token_spellings[token->kind].category == TOKEN_CATEGORY_NONE ? "" : spelling;
    if (token->kind == TK_OTHER && spelling.size() > 1 && spelling.back() == '\\')
      result.unprintable = true;
    if (!tokens_equal(token, token))
      abort();
    previous = *token;
    have_previous = true;
  }
  close_varn_instance(instance, &table);
  report_log = nullptr;
  return result;
}

bool have_sse42()
{
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)
         && (ecx & bit_SSE4_2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  int language = data[0] % source_language_count;
  bool directives = data[0] >= 128;
  unsigned options = data[1];
  const unsigned char *text = data + 2;
  size_t length = size - 2;

  std::vector<line_scanner> scanners = {scan_line_scalar, scan_line_sse2};
  if (have_sse42())
    scanners.push_back(scan_line_sse42);
  lexed first = lex(text, length, language, options, directives, scanners[0]);
  for (size_t i = 1; i < scanners.size(); i++) {
    lexed other = lex(text, length, language, options, directives, scanners[i]);
    if (other.tokens != first.tokens || other.reports != first.reports)
      abort();
  }

  // The printed form lexes back into the same tokens.  Comments are not
  // kept there, NUL bytes and invalid UTF-8 print as they came, and the
  // line structure is the printer's, so only kinds and spellings count.
  // Directive lines are run, not printed, so a text that may hold one
  // ('#', its digraph or its trigraph) has no printed form to compare.
  std::string source((const char *) text, length);
  bool may_hold_directive = source.find('#') != std::string::npos
                            || source.find("%:") != std::string::npos
                            || source.find("?\?=") != std::string::npos;
  if (!(options & 2) && !first.unprintable && !may_hold_directive) {
    lexed again = lex((const unsigned char *) first.printed.data(), first.printed.size(),
                      language, options & ~128u, directives, scanners[0]);
    if (again.kinds_and_spellings != first.kinds_and_spellings)
      abort();
  }
  init_line_scanner();
  return 0;
}
