// The whole expander over one source file: the tokens a client reads,
// printed or kept as records, and the reports, with the settings and
// callbacks a test wants.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_MACROS_MACRO_FIXTURE_H
#define ZAV_TESTSUITE_PREPROCESSOR_MACROS_MACRO_FIXTURE_H

#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "testsuite/kit/varn-instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// One report with its text formatted and its location resolved on arrival, so tests can compare
// plain values.
struct macro_report {
  int level;
  int reason;
  std::string text;
  std::string file;
  int line;
  int column;
};

struct read_token {
  int kind;
  std::string spelling;
  unsigned flags;
  const preprocessor_token *padding_source; // PADDING only
  location_t location;                      // as the expander gives it
};

// A scratch directory with files in it, removed at the end.
class scratch_dir {
public:
  scratch_dir()
  {
    // mkdtemp replaces the X's in place, so the name has to be a writable array.
    char name[] = "/tmp/varn-macros-XXXXXX";
    path = mkdtemp(name) ? name : "/tmp";
  }
  ~scratch_dir()
  {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0)
      perror(command.c_str());
  }
  // The full path comes back even when the file cannot be opened. A subdirectory in the name must
  // already exist.
  std::string write(const std::string &name, const std::string &text) const
  {
    std::string file = path + "/" + name;
    FILE *stream = fopen(file.c_str(), "w");
    if (stream) {
      fwrite(text.data(), 1, text.size(), stream);
      fclose(stream);
    }
    return file;
  }
  std::string path;
};

class expander_session {
public:
  // Runs after the fixture's own defaults and before finish_settings(), so a test's values win.
  typedef std::function<void(preprocessor_settings *, preprocessor_callbacks *)> setup;

  explicit expander_session(const std::string &source, int language = LANG_GNUC17,
                            const setup &change = nullptr, const char *name = "test.c")
  {
    file_name = dir.write(name, source);
    instance = open_varn_instance(&table, language, capture);
    get_settings(instance)->warn_dollars = 0;
    if (change)
      change(get_settings(instance), get_callbacks(instance));
    // capture() dereferences current() without a check, so it is set before the settings are
    // finished and the file is read, steps that can report.
    current() = this;
    finish_settings(instance);
    define_initial_builtins(instance, true);
    // Stays false when the main file could not be read; the constructor itself does not fail.
    opened = read_main_file(instance, file_name.c_str(), false) != nullptr;
  }

  // The body runs before the members are destroyed, so the instance closes while the table and the
  // scratch files still exist. current() is cleared last, as finishing can still report, and only
  // if no later session has replaced it.
  ~expander_session()
  {
    finish_preprocessing(instance, nullptr);
    close_varn_instance(instance, &table);
    if (current() == this)
      current() = nullptr;
  }

  // A copy would close the same instance and remove the same directory a second time.
  expander_session(const expander_session &) = delete;
  expander_session &operator=(const expander_session &) = delete;

  // Every token to the end, paddings included.
  std::vector<read_token> read_all()
  {
    std::vector<read_token> result;
    for (;;) {
      location_t location;
      const preprocessor_token *token = get_expanded_token_with_location(instance, &location);
      if (token->kind == TK_EOF)
        break;
      result.push_back(record(token, location));
    }
    return result;
  }

  // Copies what a test compares out of the token, so the result does not depend on the token
  // staying unchanged during later reads.
  read_token record(const preprocessor_token *token, location_t location)
  {
    read_token plain;
    plain.kind = token->kind;
    plain.flags = token->flags;
    // The source is read from the token's value for paddings alone; other kinds get null.
    plain.padding_source = token->kind == TK_PADDING ? token->value.source : nullptr;
    plain.location = location;
    if (token_spellings[token->kind].category != TOKEN_CATEGORY_NONE) {
      // The bound may exceed the real length. spell_token returns the end of what it wrote, so
      // with a bound of 12 and 3 bytes written the text shrinks to 3.
      std::string text(token_length_bound(token), '\0');
      unsigned char *start = (unsigned char *) &text[0];
      text.resize((size_t) (spell_token(instance, token, start, true) - start));
      plain.spelling = text;
    } else if (token->kind == TK_PRAGMA) {
      plain.spelling = "#pragma";
    }
    return plain;
  }

  // The tokens, paddings left out, joined by single blanks.
  std::string tokens()
  {
    // White space in the source has no effect here: both a+b and a + b give "a + b".
    std::string result;
    for (const read_token &token : read_all()) {
      if (token.kind == TK_PADDING)
        continue;
      if (!result.empty())
        result += ' ';
      result += token.spelling;
    }
    return result;
  }

  // The tokens printed as a client prints them: a blank where the
  // white-space source of the paddings before a token (or the token
  // itself) had white space, or where the two tokens would paste; every
  // line of output joined into one.
  std::string printed()
  {
    std::string result;
    varn_spacing spacing;
    for (;;) {
      const preprocessor_token *token = get_expanded_token(instance);
      if (token->kind == TK_EOF)
        break;
      // Paddings are not printed, but spacing has to see each one to decide on the blank before
      // the next real token.
      if (spacing.padding(token))
        continue;
      // The first token gets no blank, whatever stood before it.
      if (spacing.blank_before(instance, token) && !result.empty())
        result += ' ';
      result += record(token, 0).spelling;
      // Told after the blank is decided, so that decision still compares with the previous token.
      spacing.printed(token);
    }
    return result;
  }

  // The expansion point (or spelling point) of LOCATION as line:column.
  std::string where(location_t location, resolve_mode mode = resolve_spelling_point)
  {
    const file_line_map *map = nullptr;
    location_t resolved = linemap_resolve_location(&table, location, mode, &map);
    // Without a map there is no line to expand, so the answer is a question mark.
    if (!map)
      return "?";
    expanded_location x = linemap_expand_location(&table, map, resolved);
    return std::to_string(x.line) + ":" + std::to_string(x.column);
  }

  // The reports' texts joined by '|'.
  std::string report_texts(int minimum_level = level_warning) const
  {
    std::string result;
    for (const macro_report &report : reports) {
      // Notes pass whatever the minimum, so they stay beside the reports they explain.
      if (report.level < minimum_level && report.level != level_note)
        continue;
      if (!result.empty())
        result += "|";
      result += report.text;
    }
    return result;
  }

  // The whole text has to match; a part of it is not enough.
  bool has_report(const std::string &text) const
  {
    for (const macro_report &report : reports)
      if (report.text == text)
        return true;
    return false;
  }

  // Gives the first match or null. The pointer goes into reports, so a report added later can
  // leave it dangling.
  const macro_report *find_report(const std::string &text) const
  {
    for (const macro_report &report : reports)
      if (report.text == text)
        return &report;
    return nullptr;
  }

  identifier_node *node(const char *name)
  {
    return lookup_identifier(instance, (const unsigned char *) name, strlen(name));
  }

  scratch_dir dir;
  std::string file_name;
  linemap_table table;
  preprocessor_instance *instance;
  std::vector<macro_report> reports;
  bool opened = false;

  // A static inside the function gives the header one shared slot without a separate definition.
  // It starts out null.
  static expander_session *&current()
  {
    static expander_session *session;
    return session;
  }

private:
  // The callback gets no session pointer, so the report goes to the session in current(), the one
  // constructed last.
  static bool capture(preprocessor_instance *, int level, int reason,
                      annotated_location *location, const char *message, va_list *args)
  {
    macro_report report;
    report.level = level;
    report.reason = reason;
    report.text = varn_report_text(message, args);
    expanded_location where = expand_annotated_range(location, 0);
    // A std::string cannot be built from a null pointer, so a location without a file gets an
    // empty name.
    report.file = where.file ? where.file : "";
    report.line = where.line;
    report.column = where.column;
    current()->reports.push_back(report);
    return true;
  }
};

#endif
