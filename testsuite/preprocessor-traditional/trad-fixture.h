// Runs of the reader in traditional mode and in directives-only mode over
// one in-memory file, with the output and the reports as text.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_TRADITIONAL_TRAD_FIXTURE_H
#define ZAV_TESTSUITE_PREPROCESSOR_TRADITIONAL_TRAD_FIXTURE_H

#include "../preprocessor-lexer/lexer-fixture.h"

#include <cstdarg>
#include <string>

// What a case changes from the defaults.
enum {
  KEEP_COMMENTS = 1,       // comments are copied (drop_comments off)
  KEEP_MACRO_COMMENTS = 2, // comments in definitions are kept too
  BUILTINS = 4,            // the built-in macros are defined
  WARN_TRADITIONAL = 8,
  DIGIT_SEPARATORS = 16,
  MODULES = 32,
};

inline lex_session::settings_change settings_for(unsigned options, bool traditional)
{
  return [options, traditional](preprocessor_settings *s) {
    s->traditional_mode = traditional;
    s->directives_only = !traditional;
    if (options & KEEP_COMMENTS)
      s->drop_comments = 0;
    if (options & KEEP_MACRO_COMMENTS)
      s->drop_comments_in_expansion = 0;
    if (options & WARN_TRADITIONAL)
      s->warn_traditional = 1;
    if (options & DIGIT_SEPARATORS)
      s->digit_separator_quote = 1;
    if (options & MODULES)
      s->module_control_lines = 1;
  };
}

struct trad_run {
  std::string output;  // each logical line followed by a newline
  std::string reports; // report texts joined by '|'
  std::vector<int> first_lines;
};

inline trad_run run_traditional(const std::string &source, unsigned options = 0,
                                int language = LANG_GNUC17)
{
  lex_session session(language, source, settings_for(options, true));
  if (options & BUILTINS)
    define_initial_builtins(session.instance, true);
  trad_run run;
  while (read_logical_line_trad(session.instance)) {
    size_t length;
    location_t first_line;
    const unsigned char *text = traditional_output_line(session.instance, &length, &first_line);
    run.output.append((const char *) text, length);
    run.output += '\n';
    run.first_lines.push_back(locate_expansion_line(&session.table, first_line));
  }
  run.reports = session.report_texts();
  return run;
}

// Directives-only runs: the hand-overs as text, "[N]" after each printed
// run with its line count, "@L" for a resumed location on line L, and
// "<KIND:spelling>" for each token of a module control line.
struct directives_only_log {
  lex_session *session;
  std::string text;
};

inline void log_directives_only(preprocessor_instance *instance, int task, void *data, ...)
{
  directives_only_log *log = static_cast<directives_only_log *>(data);
  va_list args;
  va_start(args, data);
  if (task == DIRECTIVES_ONLY_PRINT) {
    unsigned lines = va_arg(args, unsigned);
    const char *text = va_arg(args, const char *);
    size_t length = va_arg(args, size_t);
    log->text.append(text, length);
    log->text += "[" + std::to_string(lines) + "]";
  } else if (task == DIRECTIVES_ONLY_LOCATION) {
    location_t location = va_arg(args, location_t);
    log->text += "@" + std::to_string(locate_expansion_line(&log->session->table, location));
  } else {
    const preprocessor_token *token = va_arg(args, const preprocessor_token *);
    va_arg(args, location_t);
    log->text += "<" + std::string(token_spellings[token->kind].text);
    if (token_spellings[token->kind].category != TOKEN_CATEGORY_NONE
        && token_spellings[token->kind].category != TOKEN_CATEGORY_OPERATOR)
      log->text += ":" + token_spelling_text(instance, token);
    log->text += ">";
  }
  va_end(args);
}

inline trad_run run_directives_only(const std::string &source, unsigned options = 0,
                                    int language = LANG_GNUCXX17)
{
  lex_session session(language, source, settings_for(options, false));
  if (options & BUILTINS)
    define_initial_builtins(session.instance, true);
  directives_only_log log = {&session, ""};
  cpp_directive_only_process(session.instance, &log, log_directives_only);
  trad_run run;
  run.output = log.text;
  run.reports = session.report_texts();
  return run;
}

#endif
