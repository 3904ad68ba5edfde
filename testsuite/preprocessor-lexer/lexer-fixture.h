// A reader over one in-memory source text, with its reports captured and
// its tokens collected as plain values.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_LEXER_LEXER_FIXTURE_H
#define ZAV_TESTSUITE_PREPROCESSOR_LEXER_LEXER_FIXTURE_H

#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "testsuite/kit/varn-instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Filled in by lex_session::capture while the report is being made. Line and column are those of
// the location's first range.
struct captured_report {
  int level;
  int reason;
  int line;
  int column;
  std::string text;
  // The caption texts of the ranges, when any range has one.
  std::vector<std::string> captions;
  // Counts all ranges, captioned or not, so it can exceed the size of captions. An index into
  // captions is therefore not a range index.
  int range_count;
};

struct plain_token {
  int kind;
  std::string spelling; // as written
  unsigned flags;
  // Both are 0 for a token whose location is one of the reserved values and so has no place in the
  // text.
  int line;
  int column;
};

// The buffer is sized by the token's length bound, which may be more than needed, then cut back to
// where spell_token stopped writing. Kinds without a spelling, such as an end marker, return their
// name from the table and never reach spell_token.
inline std::string token_spelling_text(preprocessor_instance *instance,
                                       const preprocessor_token *token, bool as_written = true)
{
  if (token_spellings[token->kind].category == TOKEN_CATEGORY_NONE)
    return token_spellings[token->kind].text;
  std::string text(token_length_bound(token), '\0');
  unsigned char *start = (unsigned char *) &text[0];
  size_t length = (size_t) (spell_token(instance, token, start, as_written) - start);
  text.resize(length);
  return text;
}

class lex_session {
public:
  typedef std::function<void(preprocessor_settings *)> settings_change;

  // The order matters. The session is registered before settings are finished, because that step
  // can already report. The change runs before finish_settings, which derives further values from
  // the settings, and text is pushed only when all of that is settled.
  lex_session(int language, const std::string &source, const settings_change &change = nullptr,
              const char *file_name = "test.c")
  {
    instance = open_varn_instance(&table, language, capture, 5);
    session_of(instance) = this;
    if (change)
      change(get_settings(instance));
    finish_settings(instance);
    push_text(source, file_name);
  }

  ~lex_session()
  {
    close_varn_instance(instance, &table);
  }

  // The instance is closed by the destructor and the report callback keeps a pointer to the
  // session, so a copy would close the instance twice.
  lex_session(const lex_session &) = delete;
  lex_session &operator=(const lex_session &) = delete;

  void push_text(const std::string &source, const char *file_name)
  {
    push_varn_text(instance, source.data(), source.size(), file_name);
  }

  // The tokenizer's own tokens: '#' lines are not run as directives, so
  // that every token the text holds comes back.
  const preprocessor_token *next()
  {
    // The step to the next run comes before the lookahead check, since tokens lexed ahead may lie
    // beyond the boundary. Otherwise a token would be handed out from past the end of the run.
    if (instance->next_token_slot == instance->current_token_run->limit) {
      instance->current_token_run = next_token_run(instance->current_token_run);
      instance->next_token_slot = instance->current_token_run->base;
    }
    // Tokens already lexed by a peek, or returned by a backup, are handed out from their slots
    // before new text is lexed.
    if (instance->lookahead_count) {
      instance->lookahead_count--;
      return instance->next_token_slot++;
    }
    return lex_direct_token(instance);
  }

  // Copies everything needed out of the token slot, so the result does not depend on what later
  // happens to the run.
  plain_token to_plain(const preprocessor_token *token)
  {
    plain_token plain;
    plain.kind = token->kind;
    plain.spelling = token_spelling_text(instance, token);
    plain.flags = token->flags;
    plain.line = plain.column = 0;
    if (token->location >= reserved_location_count) {
      expanded_location where = locate_spelling_point(token->location, part_caret);
      plain.line = where.line;
      plain.column = where.column;
    }
    return plain;
  }

  // Every token up to the end, EOF excluded.
  std::vector<plain_token> tokens()
  {
    std::vector<plain_token> result;
    for (;;) {
      const preprocessor_token *token = next();
      if (token->kind == TK_EOF)
        break;
      result.push_back(to_plain(token));
    }
    return result;
  }

  // The tokens as "KIND:spelling" words joined by blanks.
  std::string summary()
  {
    std::string result;
    // Operators appear by their spelling alone, without a kind, so a plus sign is just "+".
    // Calling this uses up the tokens, as it reads them through tokens().
    for (const plain_token &token : tokens()) {
      if (!result.empty())
        result += ' ';
      result += token_spellings[token.kind].category == TOKEN_CATEGORY_OPERATOR
                    ? token.spelling
                    : std::string(token_spellings[token.kind].text) + ":" + token.spelling;
    }
    return result;
  }

  // The texts of every report, joined by "|".
  std::string report_texts() const
  {
    std::string result;
    for (const captured_report &report : reports) {
      if (!result.empty())
        result += "|";
      result += report.text;
    }
    return result;
  }

  // Compares the whole text, so a part of a message does not match.
  bool has_report(const std::string &text) const
  {
    for (const captured_report &report : reports)
      if (report.text == text)
        return true;
    return false;
  }

  linemap_table table;
  preprocessor_instance *instance;
  std::vector<captured_report> reports;

private:
  // One pointer serves every instance, whatever argument is passed. The session made last receives
  // all reports, so sessions should be used one after another and not side by side.
  static lex_session *&session_of(preprocessor_instance *)
  {
    static lex_session *current;
    return current;
  }

  static bool capture(preprocessor_instance *instance, int level, int reason,
                      annotated_location *location, const char *message, va_list *args)
  {
    captured_report report;
    report.level = level;
    report.reason = reason;
    // The text is formed at once, because the argument list is valid only during this call.
    report.text = varn_report_text(message, args);
    expanded_location where = expand_annotated_range(location, 0);
    report.line = where.line;
    report.column = where.column;
    report.range_count = location->range_count;
    for (int i = 0; i < location->range_count; i++) {
      const ranged_location *range = get_ranged_location(location, i);
      if (range->caption) {
        caption_text caption = range->caption->get_text((unsigned) i);
        // A caption object may yield no text. It is recorded as an empty string, so the range
        // still counts as captioned.
        report.captions.push_back(caption.text ? caption.text : "");
      }
    }
    session_of(instance)->reports.push_back(report);
    return true;
  }
};

#endif
