// Directives-only preprocessing: the input is not tokenized.  Each buffer
// is scanned byte by byte; plain text goes to the client untouched,
// directives at a line start run through the directive code, and C++
// module control lines are tokenized and handed over token by token.
// Comments and literals are still recognised, so that a '#' or a quote
// inside them is not taken for the start of something else.
#include "libvarn/internal.h"
#include "support/consistency.h"

#include <cstring>

static bool is_identifier_char(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool is_digit(unsigned char c)
{
  return c >= '0' && c <= '9';
}

static void start_next_line(linemap_table *table)
{
  allocate_line_location(table, current_line_number(table) + 1, 0);
}

// Past escaped line breaks (a backslash and a newline, carriage return or
// both) at P.
const unsigned char *peek_after_backslash(const unsigned char *p, const unsigned char *limit)
{
  while (p < limit && *p == '\\') {
    const unsigned char *q = p + 1;
    if (*q == '\n')
      q++;
    else if (*q == '\r')
      q += q[1] == '\n' ? 2 : 1;
    else
      break;
    p = q;
  }
  return p;
}

const unsigned char *peek_next(const unsigned char *p, const unsigned char *limit)
{
  return *p == '\\' ? peek_after_backslash(p, limit) : p;
}

// The character before P, stepping back over escaped line breaks; null at
// BOUND.
const unsigned char *peek_before(const unsigned char *p, const unsigned char *bound)
{
  for (;;) {
    if (p == bound)
      return nullptr;
    const unsigned char *c = p - 1;
    if (*c != '\n' && *c != '\r')
      return c;
    const unsigned char *line_break = c;
    if (*c == '\n' && line_break > bound && line_break[-1] == '\r')
      line_break--;
    if (line_break > bound && line_break[-1] == '\\') {
      p = line_break - 1;
      continue;
    }
    return c;
  }
}

// P is at WORD's second character: the rest of WORD, then no identifier
// character; returns the next significant character after the blanks (and
// escaped line breaks), or null when WORD is not there.
const unsigned char *peek_identifier(const char *word, const unsigned char *p,
                                     const unsigned char *limit)
{
  for (const char *w = word + 1; *w; w++, p++) {
    if (*p != (unsigned char) *w) {
      p = peek_after_backslash(p, limit);
      if (*p != (unsigned char) *w)
        return nullptr;
    }
  }
  p = peek_after_backslash(p, limit);
  if (is_identifier_char(*p))
    return nullptr;
  for (;;) {
    while (*p == ' ' || *p == '\t')
      p++;
    if (*p != '\\')
      return p;
    const unsigned char *next = peek_after_backslash(p, limit);
    if (next == p)
      return p;
    p = next;
  }
}

// Whether the '#' before P starts a directive in assembler: a directive's
// name or nothing follows it.  A comment first leaves it to the directive
// code.
static bool names_directive(preprocessor_instance *reader, const unsigned char *p,
                            const unsigned char *limit)
{
  for (;;) {
    while (*p == ' ' || *p == '\t')
      p++;
    const unsigned char *next = peek_after_backslash(p, limit);
    if (next == p)
      break;
    p = next;
  }
  if (p >= limit || *p == '\n' || *p == '\r' || *p == '/')
    return true;
  const unsigned char *end = p;
  while (is_identifier_char(*end))
    end++;
  if (end == p || is_digit(*p))
    return false;
  identifier_node *node = identifier_table_lookup(reader->identifiers, p, end - p, false);
  return node && node->is_directive;
}

// Whether the word at P (line splices and all) is a C++ operator name,
// which the tokenizer takes for an operator, not a name.
static bool is_named_operator(preprocessor_instance *reader, const unsigned char *p,
                              const unsigned char *limit)
{
  unsigned char word[8];
  size_t length = 0;
  for (p = peek_next(p, limit); is_identifier_char(*p); p = peek_next(p + 1, limit)) {
    if (length == sizeof word)
      return false;
    word[length++] = *p;
  }
  identifier_node *node = identifier_table_lookup(reader->identifiers, word, length, false);
  return node && (node->node_flags & NODE_NAMED_OPERATOR);
}

// Whether a C++ module control line starts with C, the rest of the line
// being at P.
static bool module_line_starts(preprocessor_instance *reader, unsigned char c,
                               const unsigned char *p, const unsigned char *limit)
{
  bool import = false;
  switch (c) {
  case 'e':
    if (!((*p == 'x' || *p == '\\') && (p = peek_identifier("export", p, limit))))
      return false;
    if (*p == 'i') {
      if (!((p[1] == 'm' || p[1] == '\\') && (p = peek_identifier("import", p + 1, limit))))
        return false;
      import = true;
    } else if (*p == 'm') {
      if (!((p[1] == 'o' || p[1] == '\\') && (p = peek_identifier("module", p + 1, limit))))
        return false;
    } else {
      return false;
    }
    break;
  case 'i':
    if (!((*p == 'm' || *p == '\\') && (p = peek_identifier("import", p, limit))))
      return false;
    import = true;
    break;
  case '_':
    if (!((*p == '_' || *p == '\\') && (p = peek_identifier("__import", p, limit))))
      return false;
    import = true;
    break;
  case 'm':
    if (!((*p == 'o' || *p == '\\') && (p = peek_identifier("module", p, limit))))
      return false;
    break;
  default:
    return false;
  }

  const preprocessor_settings &settings = reader->settings;
  // After an encoding prefix: a literal follows, raw ones included (the
  // tokenizer takes uR"..." as a literal, never as a name).
  auto literal_follows = [&](const unsigned char *q) {
    q = peek_next(q, limit);
    if (*q == '\'' || *q == '"')
      return true;
    return *q == 'R' && settings.raw_strings && *peek_next(q + 1, limit) == '"';
  };
  const unsigned char *next;
  switch (*p) {
  case 'u':
    next = peek_next(p + 1, limit);
    if (*next == '8')
      return !literal_follows(next + 1);
    return !literal_follows(p + 1);
  case 'L':
  case 'U':
    return !literal_follows(p + 1);
  case 'R':
    return !(settings.raw_strings && *peek_next(p + 1, limit) == '"');
  case '"':
    return import;
  case ':':
    next = peek_next(p + 1, limit);
    return !(*next == ':' || (settings.accept_digraphs && *next == '>'));
  case ';':
    return !import;
  case '<':
    if (!import)
      return false;
    next = peek_next(p + 1, limit);
    return !(*next == '<' || *next == '=' || (settings.accept_digraphs && *next == ':'));
  default:
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_'))
      return false;
    return !is_named_operator(reader, p, limit);
  }
}

// Whether the quote C at Q opens a literal, looking back no further than
// LOW_WATER (the end of the previous comment or literal).  *RAW is set
// when it opens a raw string.  A single quote between digits is a digit
// separator and opens nothing.
static bool quote_opens_literal(preprocessor_instance *reader, unsigned char c,
                                const unsigned char *q, const unsigned char *low_water,
                                bool *raw)
{
  const preprocessor_settings &settings = reader->settings;
  bool seeking_raw_prefix = c == '"';
  bool after_eight = false, maybe_number_start = false, want_number = false;
  *raw = false;
  for (const unsigned char *p = q; (p = peek_before(p, low_water));) {
    unsigned char b = *p;
    bool identifier_test = false;
    if (seeking_raw_prefix) {
      if (!*raw) {
        if (b != 'R')
          break;
        *raw = true;
        continue;
      }
      seeking_raw_prefix = false;
      if (b == '8')
        after_eight = true;
      else if (b != 'L' && b != 'U' && b != 'u')
        identifier_test = true;
    } else if (after_eight) {
      if (b != 'u') {
        *raw = false;
        break;
      }
      after_eight = false;
    } else if (c == '"') {
      identifier_test = true;
    }
    // An 'R' ending a longer identifier is no prefix.
    if (identifier_test && !want_number && is_identifier_char(b)) {
      *raw = false;
      break;
    }

    if (is_digit(b)) {
      maybe_number_start = true;
    } else if (b == '.') {
      want_number = true;
    } else if (is_identifier_char(b)) {
      maybe_number_start = false;
    } else if (b == '+' || b == '-') {
      const unsigned char *before = peek_before(p, low_water);
      if (!before || !(*before == 'e' || *before == 'E' || *before == 'p' || *before == 'P'))
        break;
      want_number = true;
      maybe_number_start = false;
    } else if (b == '\'' || b == '"') {
      // At the low-water mark this ends the previous literal, so what
      // follows it is that literal's suffix.
      if (p == low_water && settings.unicode_literals) {
        if (!maybe_number_start && !want_number)
          *raw = false;
      } else if (b == '\'' && settings.digit_separator_quote) {
        maybe_number_start = true;
      }
      break;
    } else if (c == '\'' || (!seeking_raw_prefix && !after_eight)) {
      break;
    }
  }
  if (maybe_number_start) {
    if (c == '\'')
      return false;
    *raw = false;
  }
  return true;
}

// A literal whose opening quote END is just before *POS.  Line breaks are
// counted into *LINES, *LINE_START follows them.  Returns the literal's
// last character.
static const unsigned char *scan_literal(preprocessor_instance *reader, unsigned char end,
                                         bool raw, const unsigned char **pos,
                                         const unsigned char *limit, unsigned *lines,
                                         const unsigned char **line_start)
{
  linemap_table *table = reader->line_table;
  const unsigned char *p = *pos;
  location_t start = make_column_location(table, p - *line_start);
  const unsigned char *delimiter = nullptr;
  size_t delimiter_length = 0;
  if (raw) {
    delimiter = p;
    for (;;) {
      if (p >= limit)
        goto unterminated;
      unsigned char c = *p++;
      if (c == '(')
        break;
      bool bad = false;
      if (delimiter_length == 16) {
        report_at_line(reader, level_error, start, 0,
                       "raw string delimiter longer than %d characters", 16);
        bad = true;
      } else if (c && strchr(") \\\t\v\f\n", c)) {
        report_at_line(reader, level_error, start, 0,
                       "invalid character '%c' in raw string delimiter", c);
        bad = true;
      }
      if (bad) {
        // Read again as an ordinary literal.
        raw = false;
        p = delimiter;
        break;
      }
      delimiter_length++;
    }
  }
  {
    unsigned escapes = 0;
    while (p < limit) {
      unsigned char c = *p++;
      switch (c) {
      case '\\':
        if (!raw)
          escapes++;
        break;
      case '\r':
        if (*p == '\n')
          p++;
        // Fall through.
      case '\n':
        start_next_line(table);
        ++*lines;
        *line_start = p;
        if (escapes)
          escapes--;
        break;
      default:
        if (raw) {
          if (c == ')' && p + delimiter_length < limit && p[delimiter_length] == end
              && !memcmp(p, delimiter, delimiter_length)) {
            p += delimiter_length + 1;
            *pos = p;
            return p - 1;
          }
        } else if (c == end && !(escapes & 1)) {
          *pos = p;
          return p - 1;
        }
        escapes = 0;
        break;
      }
    }
  }
unterminated:
  report_at_line(reader, level_error, start, 0, "unterminated literal");
  *pos = p;
  return p - 1;
}

// Scans the current buffer from its next line, to its end (and pops it)
// or to a directive or module control line, after which scanning starts
// again in the buffer then current.
static void scan_buffer(preprocessor_instance *reader, void *data,
                        directives_only_callback callback)
{
  linemap_table *table = reader->line_table;
  const preprocessor_settings &settings = reader->settings;
  lexer_flags &state = reader->state;
  input_buffer *buffer = reader->current_buffer;
  buffer->cur_note = buffer->notes_used = 0;
  buffer->cur = buffer->line_base = buffer->next_line;
  buffer->flags &= ~BUFFER_NEED_LINE;
  if (*buffer->rlimit != '\n' && *buffer->rlimit != '\r')
    report_consistency_failure("libvarn/lex.cc", __LINE__, "cpp_directive_only_process");

  const unsigned char *base = buffer->cur, *line_start = base, *low_water = base;
  const unsigned char *pos = base, *limit = buffer->rlimit;
  unsigned lines = 0;
  bool at_line_start = true;

  while (pos < limit) {
    unsigned char c = *pos++;
    switch (c) {
    case ' ':
    case '\t':
    case '\f':
    case '\v':
      continue;

    case '\r':
      if (*pos == '\n')
        pos++;
      // Fall through.
    case '\n':
      at_line_start = true;
      start_next_line(table);
      lines++;
      line_start = pos;
      continue;

    case '\\':
      // An escaped line break: a new line, but not a line start.
      if (*pos == '\n' || *pos == '\r') {
        if (*pos++ == '\r' && *pos == '\n')
          pos++;
        start_next_line(table);
        lines++;
        line_start = pos;
        continue;
      }
      break;

    case '#':
      if (!at_line_start)
        break;
      // Assembler comments begin with '#' too: those pass as text.
      if (settings.language == LANG_ASM && !names_directive(reader, pos, limit))
        break;
      if (pos - 1 > base && !state.skipping_group)
        callback(reader, DIRECTIVES_ONLY_PRINT, data, lines, base, (size_t) (pos - 1 - base));
      buffer->next_line = pos;
      buffer->flags |= BUFFER_NEED_LINE;
      get_fresh_line(reader);
      // Columns in messages count from the line's start.
      buffer->line_base -= pos - line_start;
      if (!handle_directive(reader, line_start + 1 != pos)) {
        // Scanning goes on by bytes from the next line: the word looked at
        // and stepped back over must not come back as the next directive's
        // name, and the line table moves past the line as if it were read.
        reader->lookahead_count = 0;
        if (buffer->next_line < buffer->rlimit)
          start_next_line(table);
      }
      table->highest_location = table->highest_line;
      if (!state.skipping_group && reader->current_buffer->next_line < reader->current_buffer->rlimit)
        callback(reader, DIRECTIVES_ONLY_LOCATION, data, table->highest_line);
      return;

    case '/': {
      const unsigned char *opener = peek_next(pos, limit);
      if (*opener != '/' && *opener != '*')
        break;
      bool block = *opener == '*';
      location_t start = make_column_location(table, pos - line_start);
      bool armed = false, escaped = false, ended = false;
      while (pos < limit && !ended) {
        const unsigned char *here = pos;
        unsigned char d = *pos++;
        switch (d) {
        case '\\':
          escaped = true;
          break;
        case '\r':
          if (*pos == '\n')
            pos++;
          // Fall through.
        case '\n':
          start_next_line(table);
          lines++;
          line_start = pos;
          if (!escaped && !block) {
            at_line_start = true;
            ended = true;
            break;
          }
          if (!escaped)
            armed = false;
          escaped = false;
          break;
        case '*':
          // The opening '*' does not close the comment.
          if (here != opener)
            armed = block;
          escaped = false;
          break;
        case '/':
          if (armed) {
            ended = true;
            break;
          }
          // Fall through.
        default:
          armed = false;
          escaped = false;
          break;
        }
      }
      if (!ended && block)
        report_at_line(reader, level_error, start, 0, "unterminated comment");
      low_water = pos;
      continue;
    }

    case '\'':
    case '"': {
      bool raw = false;
      bool may_be_raw_or_number =
          c == '\'' ? settings.digit_separator_quote && is_identifier_char(*peek_next(pos, limit))
                    : settings.raw_strings;
      if (may_be_raw_or_number && !quote_opens_literal(reader, c, pos - 1, low_water, &raw))
        break;
      low_water = scan_literal(reader, c, raw, &pos, limit, &lines, &line_start);
      break;
    }

    case '_':
    case 'e':
    case 'i':
    case 'm':
      if (at_line_start && settings.module_control_lines && !state.skipping_group
          && module_line_starts(reader, c, pos, limit)) {
        const unsigned char *start = pos - 1;
        while (start > line_start && (start[-1] == ' ' || start[-1] == '\t'))
          start--;
        if (start > base)
          callback(reader, DIRECTIVES_ONLY_PRINT, data, lines, base, (size_t) (start - base));
        buffer->next_line = start;
        buffer->flags |= BUFFER_NEED_LINE;
        do {
          location_t spelling;
          const preprocessor_token *token = get_expanded_token_with_location(reader, &spelling);
          if (!state.in_deferred_pragma && token->kind != TK_PRAGMA_EOL)
            report_consistency_failure("libvarn/lex.cc", __LINE__, "cpp_directive_only_process");
          callback(reader, DIRECTIVES_ONLY_TOKEN, data, token, spelling);
        } while (state.in_deferred_pragma);
        if (reader->current_buffer->next_line < reader->current_buffer->rlimit)
          callback(reader, DIRECTIVES_ONLY_LOCATION, data, table->highest_line);
        reader->guard.valid = false;
        return;
      }
      break;

    default:
      break;
    }
    at_line_start = false;
    reader->guard.valid = false;
  }

  if (limit > base && !state.skipping_group) {
    const unsigned char *end = limit;
    if (pos > limit) {
      // A carriage return took the newline at the limit with it: the last
      // line is already counted.
      end = pos;
    } else if (end[-1] != '\n') {
      // A last line without a newline takes the one at the limit.
      end++;
      start_next_line(table);
      lines++;
    }
    callback(reader, DIRECTIVES_ONLY_PRINT, data, lines, base, (size_t) (end - base));
  }
  pop_buffer(reader);
}

void cpp_directive_only_process(preprocessor_instance *reader, void *data,
                                directives_only_callback callback)
{
  while (reader->current_buffer)
    scan_buffer(reader, data, callback);
}
