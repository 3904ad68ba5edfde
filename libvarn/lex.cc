// The tokenizer: clean lines into preprocessing tokens.  lex_direct_token
// makes one token from the current buffer; _cpp_lex_token above it serves
// tokens lexed ahead, runs directives, recognises module control lines and
// drops the tokens of skipped groups.
#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdlib>
#include <cstring>

static const char this_file[] = "libvarn/lex.cc";

// The classes are bits so that one table lookup answers each question, and a character can be in
// several: a letter is both IDSTART and IDCHAR, a digit both IDCHAR and DIGIT.
enum {
  CC_IDSTART = 0x1, // letters and '_'
  CC_IDCHAR = 0x2,  // letters, digits and '_'
  CC_DIGIT = 0x4,
};

// Built at compile time and indexed by an unsigned byte, so no index can fall outside the 256
// entries. Whatever the constructor doesn't set stays zero: the newline therefore ends every
// is_idchar loop, and '$', the backslash and bytes from 0x80 drop out to continues_identifier.
struct char_class_table {
  unsigned char bits[256];
  constexpr char_class_table() : bits()
  {
    // Sets both cases in one pass; it needs 'a' to 'z' and 'A' to 'Z' to be contiguous and in the
    // same order, as they are in ASCII.
    for (int c = 'a'; c <= 'z'; c++)
      bits[c] = bits[c - 'a' + 'A'] = CC_IDSTART | CC_IDCHAR;
    bits[(unsigned char) '_'] = CC_IDSTART | CC_IDCHAR;
    for (int c = '0'; c <= '9'; c++)
      bits[c] = CC_IDCHAR | CC_DIGIT;
  }
};
static constexpr char_class_table char_classes;

static inline bool is_idchar(unsigned char c) { return char_classes.bits[c] & CC_IDCHAR; }
static inline bool is_idstart(unsigned char c) { return char_classes.bits[c] & CC_IDSTART; }
static inline bool is_digit(unsigned char c) { return char_classes.bits[c] & CC_DIGIT; }

// True once buffer->cur has reached the next unprocessed note. The entry at cur_note is read
// without a bound, so the notes array has to hold one there even when no real note is left.
static inline bool note_due(const input_buffer *buffer)
{
  return buffer->cur >= buffer->notes[buffer->cur_note].pos;
}

// Measured from line_base, so with P just past a character the result is that character's column
// counted from 1. For "foo" at the start of a line the token begins at column 1 (one byte
// consumed) and ends at column 3.
static inline unsigned buffer_column(const input_buffer *buffer, const unsigned char *p)
{
  return (unsigned) (p - buffer->line_base);
}

// A growing byte buffer for texts gathered across lines.
struct text_accumulator {
  // Null until the first accumulate call. Whoever owns the accumulator frees it; the struct has no
  // destructor.
  unsigned char *data;
  size_t length;
  size_t allocated;
};

static void accumulate(text_accumulator *acc, const unsigned char *text, size_t length)
{
  // Growing to twice the needed size plus 64 keeps reallocations rare when a text arrives line by
  // line. A first piece of 10 bytes allocates 84; adding 80 more needs 90, which exceeds 84, so
  // the buffer grows to 244.
  if (acc->length + length > acc->allocated) {
    acc->allocated = (acc->length + length) * 2 + 64;
    acc->data = (unsigned char *) checked_realloc(acc->data, acc->allocated);
  }
  memcpy(acc->data + acc->length, text, length);
  acc->length += length;
}

// ---------------------------------------------------------------------------
// Small reports.

static void warn_invalid_or_skip_utf8(preprocessor_instance *instance, const unsigned char **cur)
{
  // Moves *CUR past one valid character, or reports the bytes there and moves past what the report
  // covered. A lead byte below 0xC0 cannot start a multibyte sequence, so it goes straight to the
  // report.
  input_buffer *buffer = instance->current_buffer;
  const unsigned char *p = *cur;
  uint32_t code_point = 0;
  // The decoder wants a normalization state to update; this one is scratch, since normalization
  // matters for identifiers and not for the text of comments and literals.
  normalize_state state = {0, 0, NORMALIZED_KC};
  const unsigned char *q = p;
  if (*p >= 0xC0
      && decode_identifier_utf8(instance, &q, buffer->rlimit, IDENT_POS_LITERAL, &state,
                                &code_point)
      && code_point <= 0x10FFFF) {
    *cur = q;
    return;
  }
  // report_invalid_utf8 is given no position and works from buffer->cur, so it has to be set here.
  // The callers keep their own local cursor and store buffer->cur again when they finish.
  buffer->cur = p;
  *cur = report_invalid_utf8(instance);
}

// A byte from 0x80 inside a comment or literal: a bidirectional control
// is reported, and invalid UTF-8 too when asked.  *CUR is at the byte and
// moves past what was examined.
static void check_extended_byte(preprocessor_instance *instance, const unsigned char **cur)
{
  const unsigned char *p = *cur;
  // The bidirectional controls checked for have UTF-8 forms that begin with 0xE2, so other bytes
  // skip the lookup.
  if (*p == 0xE2 && bidi_checks_on(instance)) {
    location_t location;
    int kind = bidi_kind_of_utf8(instance, p, &location);
    if (kind)
      warn_bidi_char(instance, kind, false, location);
  }
  // Without the UTF-8 check only one byte is passed. The continuation bytes that follow lie in
  // 0x80 to 0xBF, so they come back here one by one but never match 0xE2, and no character is
  // looked up twice.
  if (instance->settings.warn_invalid_utf8)
    warn_invalid_or_skip_utf8(instance, cur);
  else
    *cur = p + 1;
}

// A bidirectional control written as an escape; P is at the backslash.
static void check_bidi_escape(preprocessor_instance *instance, const unsigned char *p)
{
  location_t location = 0;
  int kind;
  if (p[1] == 'N') {
    kind = bidi_kind_of_name(instance, p + 2, &location);
  } else {
    const unsigned char *end = p + 2;
    kind = bidi_kind_of_ucn(p + 2, p[1] == 'U', &end);
    if (kind)
      location = byte_range_location(instance, p, (unsigned) (end - p));
  }
  if (kind)
    warn_bidi_char(instance, kind, true, location);
}

static void warn_about_normalization(preprocessor_instance *instance,
                                     const preprocessor_token *token,
                                     const normalize_state *state)
{
  // The setting is the loosest level still accepted, so a token is reported only when its level is
  // greater. Names and numbers in a skipped group are not reported.
  if (instance->settings.warn_normalize >= state->level || instance->state.skipping_group)
    return;
  input_buffer *buffer = instance->current_buffer;
  location_t location = token->location;
  // Widens the location from the first character to the last one read. With a note due, the column
  // of buffer->cur may belong to another physical line, so the plain start location is kept
  // instead.
  if (location >= reserved_location_count && token->kind != TK_EOF
      && (!note_due(buffer) || instance->overlay_prior_buffer)) {
    location_span span = {location, make_column_location(instance->line_table,
                                                         buffer_column(buffer, buffer->cur))};
    location = attach_span_and_data(instance->line_table, location, span, nullptr, 0);
  }
  // The spelling is printed with an explicit length because spell_token returns the end of what it
  // wrote, and the text is not relied on to be terminated.
  unsigned char *spelling = (unsigned char *) checked_malloc(token_length_bound(token) + 1);
  int length = (int) (spell_token(instance, token, spelling, false) - spelling);
  annotated_location rich;
  init_annotated_location(&rich, instance->line_table, location, nullptr);
  rich.escape_on_output = true;
  // Text that is in NFC but not in NFKC gets a plain warning in any mode. Text that is not even in
  // NFC becomes a pedwarn for names when the XID rules for identifier characters are on, and stays
  // a warning otherwise.
  if (state->level == NORMALIZED_C)
    report_warning_at_range(instance, REASON_NORMALIZE, &rich, "`%.*s' is not in NFKC", length,
                            spelling);
  else if (instance->settings.xid_identifier_chars && token->kind == TK_NAME)
    report_pedwarn_at_range(instance, REASON_NORMALIZE, &rich, "`%.*s' is not in NFC", length,
                            spelling);
  else
    report_warning_at_range(instance, REASON_NORMALIZE, &rich, "`%.*s' is not in NFC", length,
                            spelling);
  destroy_annotated_location(&rich);
  free(spelling);
}

// ---------------------------------------------------------------------------
// Identifiers and numbers.

// Whether what follows cur continues an identifier: '$', or with extended
// identifiers a UTF-8 character or universal character name.  Consumes it
// when it does.
static bool continues_identifier(preprocessor_instance *instance, bool first,
                                 normalize_state *state)
{
  // On a false return buffer->cur is where it was on entry, which callers rely on to lex the same
  // character in another way.
  input_buffer *buffer = instance->current_buffer;
  const unsigned char *p = buffer->cur;
  if (*p == '$') {
    if (!instance->settings.dollars_in_identifiers)
      return false;
    buffer->cur++;
    if (instance->settings.warn_dollars && !instance->state.skipping_group) {
      // Clearing the setting makes this a once-only report for the whole instance. It is not
      // cleared inside a skipped group, so the first '$' in live code is still reported.
      instance->settings.warn_dollars = 0;
      report_at_level(instance, level_pedwarn, "'$' in identifier or number");
    }
    return true;
  }
  if (!instance->settings.extended_identifiers)
    return false;
  // A bidirectional control is looked at only once the character belongs
  // to the identifier, which closes the context at its end; one that is
  // refused is lexed again as a token of its own.
  int position = first ? IDENT_POS_FIRST : IDENT_POS_SUBSEQUENT;
  // Bytes 0x80 to 0xBF cannot start a UTF-8 character and so never continue an identifier here;
  // lex_direct_token passes them to lex_other when they begin a token.
  if (*p >= 0xC0) {
    uint32_t code_point;
    const unsigned char *q = p;
    if (!decode_identifier_utf8(instance, &q, buffer->rlimit, position, state, &code_point))
      return false;
    if (*p == 0xE2 && bidi_checks_on(instance)) {
      location_t location;
      int kind = bidi_kind_of_utf8(instance, p, &location);
      if (kind)
        warn_bidi_char(instance, kind, false, location);
    }
    buffer->cur = q;
    return true;
  }
  if (*p == '\\' && (p[1] == 'u' || p[1] == 'U' || p[1] == 'N')) {
    // Steps over the backslash and the letter because _cpp_valid_ucn is handed the position after
    // them. A refused escape undoes the step, so the backslash can become a token of its own.
    buffer->cur += 2;
    uint32_t code_point;
    const unsigned char *q = buffer->cur;
    if (_cpp_valid_ucn(instance, &q, buffer->rlimit, position, state, &code_point, nullptr,
                       nullptr)) {
      if (bidi_checks_on(instance))
        check_bidi_escape(instance, p);
      buffer->cur = q;
      return true;
    }
    buffer->cur -= 2;
  }
  return false;
}

static void check_va_opt_use(preprocessor_instance *instance)
{
  // Only one of the two reports is made: a language version without __VA_OPT__ is reported first,
  // and the misplaced use is considered only when that report does not apply.
  const preprocessor_settings *s = &instance->settings;
  if (s->pedantic && !s->va_opt_allowed && !buffer_in_system_header(instance))
    report_at_level(instance, level_pedwarn,
                    s->is_cxx ? "__VA_OPT__ is not available until C++20"
                              : "__VA_OPT__ is not available until C2X");
  else if (!instance->state.variadic_names_allowed)
    report_at_level(instance, level_pedwarn,
                    "__VA_OPT__ can only appear in the expansion of a C++20 variadic macro");
}

static void check_identifier(preprocessor_instance *instance, identifier_node *node)
{
  // Nearly all names leave at this test. NODE_NEEDS_DIAGNOSTIC therefore has to be set on a node
  // along with any of the conditions checked below, or the condition goes unnoticed.
  if (!(node->node_flags & NODE_NEEDS_DIAGNOSTIC) || instance->state.skipping_group)
    return;
  if ((node->node_flags & NODE_POISONED) && !instance->state.poisoned_names_allowed)
    report_at_level(instance, level_error, "attempt to use poisoned \"%s\"", node->text);
  if (node == instance->spec_nodes.n__VA_ARGS__ && !instance->state.variadic_names_allowed)
    report_at_level(instance, level_pedwarn,
                    instance->settings.is_cxx
                        ? "__VA_ARGS__ can only appear in the expansion of a C++11 variadic macro"
                        : "__VA_ARGS__ can only appear in the expansion of a C99 variadic macro");
  if (node == instance->spec_nodes.n__VA_OPT__)
    check_va_opt_use(instance);
  if (node->node_flags & NODE_WARN_OPERATOR)
    report_warning_for(instance, REASON_CXX_OPERATOR_NAMES,
                       "identifier \"%s\" is a special operator name in C++", node->text);
}

// BASE is the identifier's first byte; buffer->cur is past its first
// character.  EXTENDED: that character was a universal character name or
// extended character.
static void scan_identifier(preprocessor_instance *instance, const unsigned char *base,
                            bool extended, normalize_state *state, preprocessor_token *token)
{
  input_buffer *buffer = instance->current_buffer;
  // The hash is built in the same loop that finds the end of the name, so a plain name is read
  // once. It is used only if the name stays plain; an extended one is looked up again from its
  // whole spelling.
  unsigned hash = 0;
  if (!extended) {
    const unsigned char *cur = base;
    while (is_idchar(*cur))
      hash = identifier_hash_step(hash, *cur++);
    // Only the last character of the plain run is passed to the normalization state, as it is the
    // one that a following combining character could join. BASE is a letter or '_' here, so the
    // loop has run at least once and cur[-1] is part of the name.
    normalize_plain_char(state, cur[-1]);
    buffer->cur = cur;
  }
  identifier_node *node, *spelling;
  // For a plain start, the call to continues_identifier both asks and consumes: if it says yes,
  // the extended character is already taken and the loop goes on after it.
  if (extended || continues_identifier(instance, false, state)) {
    do {
      while (is_idchar(*buffer->cur))
        normalize_plain_char(state, *buffer->cur++);
    } while (continues_identifier(instance, false, state));
    if (bidi_checks_on(instance))
      warn_bidi_unclosed(instance, buffer->cur);
    // The two nodes may differ: the spelling node is found from the bytes as written, the other
    // after universal character names are converted. Writing the same letter once as an escape and
    // once in UTF-8 is meant to give one identifier with two spellings.
    size_t length = (size_t) (buffer->cur - base);
    node = convert_identifier_ucns(instance, base, length);
    spelling = lookup_identifier(instance, base, length);
  } else {
    size_t length = (size_t) (buffer->cur - base);
    node = identifier_table_lookup_with_hash(instance->identifiers, base, length,
                                             identifier_hash_finish(hash, length), true);
    spelling = node;
  }
  token->kind = TK_NAME;
  token->value.identifier.node = node;
  token->value.identifier.spelling = spelling;
  // Comes after the token is filled in, and looks at the converted node, so writing a poisoned
  // name with an escape does not get round the check.
  check_identifier(instance, node);
}

// BASE is the first character, already consumed.
static void scan_pp_number(preprocessor_instance *instance, preprocessor_token *token,
                           const unsigned char *base, normalize_state *state)
{
  input_buffer *buffer = instance->current_buffer;
  const preprocessor_settings *s = &instance->settings;
  bool separators = s->digit_separator_quote;
  // Start of the first pair of adjacent separators, held back until the end of the number is
  // known, since separators at the end are given back and should not be reported.
  const unsigned char *adjacent = nullptr;
  for (;;) {
    const unsigned char *cur = buffer->cur;
    // Reading cur[-1] is fine on the first pass because the first character, a digit or '.', has
    // already been consumed. For "1e+5" the '+' is taken because 'e' precedes it; for "1+5" the
    // loop stops at '+' and the number is "1".
    for (;; cur++) {
      unsigned char c = *cur, prev = cur[-1];
      bool after_separator = separators && prev == '\'';
      if (is_idchar(c)) {
        normalize_plain_char(state, c);
        continue;
      }
      // A '.' right after a separator ends the number: in "1'.5" the scan stops at '.', the quote
      // is given back, and the number is "1".
      if (c == '.' && !after_separator)
        continue;
      if (separators && c == '\'') {
        if (after_separator && !adjacent)
          adjacent = cur - 1;
        continue;
      }
      // A sign belongs to the number only after an exponent letter: 'e' or 'E' in any mode, 'p' or
      // 'P' with extended number forms. If a separator stands directly before that letter, as in
      // "1'e+5", the sign is left out.
      if ((c == '+' || c == '-')
          && (prev == 'e' || prev == 'E'
              || ((prev == 'p' || prev == 'P') && s->extended_number_forms))
          && !(separators && cur - 2 >= base && cur[-2] == '\''))
        continue;
      break;
    }
    // A number cannot end in a separator, so trailing quotes go back to be lexed as the start of a
    // character literal. In "12'" the token is "12". The loop ends at the latest at the number's
    // first character, which is not a quote.
    while (separators && cur[-1] == '\'')
      cur--;
    // Reported only if the pair lies within the number kept. In "1''2" it does; in "1''" both
    // quotes were given back, so nothing is said.
    if (adjacent && adjacent < cur) {
      report_at_level(instance, level_error, "adjacent digit separators");
      adjacent = nullptr;
    }
    buffer->cur = cur;
    // An extended character or '$' may carry the number on, and then the plain scan resumes after
    // it. Otherwise the number is complete.
    if (!continues_identifier(instance, false, state))
      break;
  }
  token->kind = TK_NUMBER;
  token->value.literal.length = (unsigned) (buffer->cur - base);
  token->value.literal.text = store_token_text(instance, base, buffer->cur - base);
}

// ---------------------------------------------------------------------------
// Strings, characters and header names.

// The user-defined-literal suffix after a literal that ends before CUR.
static const unsigned char *scan_literal_suffix(preprocessor_instance *instance,
                                                preprocessor_token *token,
                                                const unsigned char *cur)
{
  const preprocessor_settings *s = &instance->settings;
  if (s->user_defined_literals) {
    // A macro name directly after a literal is left as a separate token, so older code such as
    // "%"PRId64 still expands. A suffix that starts with one underscore is the usual form for
    // user-defined literals and is taken even if a macro has that name.
    if (!(cur[0] == '_' && cur[1] != '_') && name_is_macro(instance, cur)) {
      if (s->warn_literal_suffix && !instance->state.skipping_group)
        report_warning_for(instance, REASON_LITERAL_SUFFIX,
                           "invalid suffix on literal; C++11 requires a space between literal "
                           "and string macro");
    } else if (is_idstart(*cur)) {
      // The user-defined kinds have to be declared in the same order as the plain ones, since one
      // offset maps the whole group. The character kinds TK_CHAR to TK_UTF8CHAR use one offset,
      // the string kinds another.
      if (token->kind >= TK_CHAR && token->kind <= TK_UTF8CHAR)
        token->kind += TK_CHAR_USERDEF - TK_CHAR;
      else
        token->kind += TK_STRING_USERDEF - TK_STRING;
      while (is_idchar(*cur))
        cur++;
    }
  } else if (s->warn_cxx11_compat && !instance->state.skipping_group
             && name_is_macro(instance, cur)) {
    report_warning_for(instance, REASON_CXX11_COMPAT,
                       "C++11 requires a space between string literal and macro");
  }
  return cur;
}

// The kind of a literal by its prefix; *CUR moves past the prefix.
static int literal_kind(const unsigned char **cur, bool *is_char)
{
  // Stops at the 'R' of a raw string rather than after it, which is how scan_string_literal tells
  // raw strings apart. For u8R"(x)" the kind is TK_UTF8STRING and *CUR is left at 'R'.
  const unsigned char *p = *cur;
  int string_kind = TK_STRING, char_kind = TK_CHAR;
  if (*p == 'L') {
    string_kind = TK_WSTRING, char_kind = TK_WCHAR;
    p++;
  } else if (*p == 'U') {
    string_kind = TK_STRING32, char_kind = TK_CHAR32;
    p++;
  } else if (*p == 'u') {
    p++;
    if (*p == '8') {
      string_kind = TK_UTF8STRING, char_kind = TK_UTF8CHAR;
      p++;
    } else {
      string_kind = TK_STRING16, char_kind = TK_CHAR16;
    }
  }
  *cur = p;
  if (*p == 'R')
    p++;
  *is_char = *p == '\'';
  return *is_char ? char_kind : string_kind;
}

// Progress through a raw string: reading the delimiter, inside the body, after a ')' that may
// start the closing sequence, or past a bad delimiter and looking only for a quote to resume at.
enum raw_phase { RAW_DELIMITER, RAW_BODY, RAW_CLOSING, RAW_BAD_DELIMITER };

// A raw string: kept exactly as written, across lines, with the line
// cleaning undone.  BASE is its first byte; the R is at R_POS.
static void lex_raw_string(preprocessor_instance *instance, preprocessor_token *token,
                           const unsigned char *base, const unsigned char *r_pos, int kind)
{
  input_buffer *buffer = instance->current_buffer;
  linemap_table *table = instance->line_table;
  const preprocessor_settings *s = &instance->settings;
  // Kept apart because token->location is overwritten when the input ends inside the string, while
  // the report has to name where the string began.
  const location_t start_location = token->location;
  token->kind = (unsigned char) kind;

  // Notes before the opening quote are ordinary.
  buffer->cur = r_pos + 1;
  _cpp_process_line_notes(instance, false);

  text_accumulator acc = {nullptr, 0, 0};
  const unsigned char *piece = base; // start of the current line's part
  // Past both the 'R' and the opening quote. PIECE still starts at BASE, so the prefix, quotes and
  // delimiter all become part of the token's text.
  const unsigned char *cur = r_pos + 2;
  unsigned char delimiter[16];
  unsigned delimiter_length = 0, matched = 0;
  raw_phase phase = RAW_DELIMITER;

  for (;;) {
    // Undo the cleaning recorded at this position.
    for (;;) {
      line_note *note = &buffer->notes[buffer->cur_note];
      if (note->pos != cur || note->type == NOTE_NEWLINE)
        break;
      buffer->cur_note++;
      if (note->type == NOTE_BACKSLASH || note->type == NOTE_BLANK) {
        // If the source has "ab", a backslash, a newline and "cd", the cleaned line holds "abcd"
        // with a note at 'c'. "ab" is stored, then the backslash and newline are put back, and
        // PIECE restarts at 'c'.
        accumulate(&acc, piece, (size_t) (cur - piece));
        accumulate(&acc, (const unsigned char *) (note->type == NOTE_BLANK ? "\\ \n" : "\\\n"),
                   note->type == NOTE_BLANK ? 3 : 2);
        piece = cur;
        // Columns after the splice count from the new physical line, and the line number moves on
        // with it.
        buffer->line_base = cur;
        allocate_line_location(table, current_line_number(table) + 1, 0);
      } else if (note->type < 256 && trigraph_map[note->type]) {
        unsigned type = note->type;
        // Marked as handled so that no later pass over the notes reports a trigraph that is meant
        // literally inside a raw string.
        note->type = NOTE_HANDLED;
        if (s->convert_trigraphs) {
          accumulate(&acc, piece, (size_t) (cur - piece));
          // NOTE->type holds the third character of the trigraph, so the original three characters
          // can be written back. Without trigraph conversion the cleaned text still contains them
          // and nothing needs undoing.
          unsigned char written[3] = {'?', '?', (unsigned char) type};
          accumulate(&acc, written, 3);
          line_note *next = &buffer->notes[buffer->cur_note];
          if (type == '/' && next->pos == note->pos) {
            // The backslash it stood for joined two lines, and went with
            // the splice noted at the same place.
            if (next->type != NOTE_BACKSLASH && next->type != NOTE_BLANK)
              report_consistency_failure(this_file, __LINE__, "lex_raw_string");
            accumulate(&acc, (const unsigned char *) (next->type == NOTE_BLANK ? " \n" : "\n"),
                       next->type == NOTE_BLANK ? 2 : 1);
            buffer->cur_note++;
            buffer->line_base = cur;
            allocate_line_location(table, current_line_number(table) + 1, 0);
          } else {
            // Skips the one character that replaced the trigraph, so that it is not stored after
            // the three written back.
            cur++;
          }
          piece = cur;
        }
      } else {
        note->type = NOTE_HANDLED;
      }
    }

    unsigned char c = *cur++;
    if (c == '\n') {
      if (phase == RAW_DELIMITER || phase == RAW_BAD_DELIMITER) {
        if (phase == RAW_DELIMITER)
          report_at_line(instance, level_error, start_location, buffer_column(buffer, cur),
                         "invalid new-line in raw string delimiter");
        token->kind = TK_OTHER;
        // The newline is given back because it still has to end the line for lex_direct_token,
        // which does the line counting there.
        cur--;
        break;
      }
      // A directive or deferred pragma ends at its line; arguments being
      // collected may go on to the next line while there is one.
      if (instance->state.directive_mode || instance->state.in_deferred_pragma
          || (instance->state.collecting_args && buffer->next_line >= buffer->rlimit)) {
        report_at_location(instance, level_error, start_location, "unterminated raw string");
        token->kind = TK_OTHER;
        cur--;
        break;
      }
      // The piece goes in with its newline before clean_line moves the buffer to the next line;
      // CUR and PIECE then restart there.
      accumulate(&acc, piece, (size_t) (cur - piece));
      buffer->cur = cur - 1;
      _cpp_process_line_notes(instance, false);
      if (buffer->next_line >= buffer->rlimit) {
        if (bidi_checks_on(instance))
          warn_bidi_unclosed(instance, cur - 1);
        // The early return skips the free at the end, so the gathered text is released here.
        free(acc.data);
        report_at_location(instance, level_error, start_location, "unterminated raw string");
        // The input ended inside the string, so the token becomes the end of the text, with the
        // line-start flag and location that lex_direct_token gives such a token. BUFFER cannot be
        // relied on after pop_buffer, hence the direct return.
        token->kind = TK_EOF;
        token->flags = TF_LINE_START;
        allocate_line_location(table, current_line_number(table) + 1, 0);
        token->location = table->highest_line;
        buffer->flags |= BUFFER_NEED_LINE;
        if (instance->state.directive_mode)
          report_consistency_failure(this_file, __LINE__, "lex_raw_string");
        pop_buffer(instance);
        return;
      }
      allocate_line_location(table, current_line_number(table) + 1, 0);
      clean_line(instance);
      cur = piece = buffer->cur;
      continue;
    }
    if (c >= 0x80 && (phase == RAW_BODY || phase == RAW_CLOSING)
        && (bidi_checks_on(instance) || s->warn_invalid_utf8)) {
      const unsigned char *p = cur - 1;
      check_extended_byte(instance, &p);
      cur = p;
      // A byte from 0x80 cannot be in a delimiter, so it breaks off any closing sequence in
      // progress.
      phase = RAW_BODY;
      continue;
    }

    if (phase == RAW_DELIMITER) {
      if (c == '(') {
        phase = RAW_BODY;
        continue;
      }
      const char *problem = nullptr;
      // The length is tested before the character is stored, so the 16-byte array cannot overflow:
      // a 17th character ends up here, not in the array.
      if (delimiter_length == 16)
        problem = "raw string delimiter longer than 16 characters";
      else if (c <= ' ' || c >= 0x7F || c == '$' || c == ')' || c == '@' || c == '\\'
               || c == '`')
        problem = "invalid character '%c' in raw string delimiter";
      if (problem) {
        report_at_line(instance, level_error, start_location, buffer_column(buffer, cur),
                       problem, (int) c);
        token->kind = TK_OTHER;
        // The bad-delimiter phase skips to the next quote on the line, so that the rest of the
        // string is not lexed as stray tokens. If the offending character is itself a quote, the
        // token ends with it.
        delimiter_length = 0;
        phase = RAW_BAD_DELIMITER;
        if (c == '"')
          break;
        continue;
      }
      delimiter[delimiter_length++] = c;
    } else if (phase == RAW_BAD_DELIMITER) {
      if (c == '"')
        break;
    } else if (phase == RAW_CLOSING) {
      // With delimiter "ab" the sequence )ab" closes the string: MATCHED goes 1, 2, and then the
      // quote is accepted because MATCHED equals the delimiter's length. An empty delimiter
      // accepts the quote directly after ')'.
      if (matched < delimiter_length && c == delimiter[matched]) {
        matched++;
      } else if (matched == delimiter_length && c == '"') {
        break;
      } else {
        // After a mismatch only the current character has to be looked at again. A delimiter
        // cannot contain ')', so no earlier character of the failed match could have started
        // another closing sequence.
        phase = RAW_BODY;
        if (c == ')') {
          phase = RAW_CLOSING;
          matched = 0;
        }
      }
    } else if (c == ')') {
      phase = RAW_CLOSING;
      matched = 0;
    }
  }

  if (bidi_checks_on(instance))
    warn_bidi_unclosed(instance, cur - 1);
  buffer->cur = cur;
  // A malformed string has kind TK_OTHER, to which the suffix's kind offset must not be added.
  if (token->kind != TK_OTHER)
    cur = scan_literal_suffix(instance, token, cur);
  buffer->cur = cur;
  accumulate(&acc, piece, (size_t) (cur - piece));
  token->value.literal.length = (unsigned) acc.length;
  token->value.literal.text = store_token_text(instance, acc.data, acc.length);
  // store_token_text has been given the bytes by now, and the gathered copy is released on this
  // path too.
  free(acc.data);
}

// BASE is the literal's first byte (a prefix letter, a quote, or the '<'
// of a header name).
static void scan_string_literal(preprocessor_instance *instance, preprocessor_token *token,
                                const unsigned char *base)
{
  input_buffer *buffer = instance->current_buffer;
  const preprocessor_settings *s = &instance->settings;
  const unsigned char *cur = base;
  int kind;
  unsigned char terminator;
  if (*base == '<') {
    // An unclosed header name is lexed again as other tokens: find the
    // '>' first, so that nothing inside is reported twice.
    const unsigned char *end = base + 1;
    // Looks ahead to the end of the line only, and moves nothing. Without a '>' the token is a
    // plain '<' and the rest is lexed as usual, so "a < b" is not disturbed.
    while (*end != '>' && *end != '\n')
      end++;
    if (*end != '>') {
      token->kind = TK_LESS;
      buffer->cur = base + 1;
      return;
    }
    kind = TK_HEADER_NAME;
    terminator = '>';
    cur++;
  } else {
    bool is_char;
    kind = literal_kind(&cur, &is_char);
    if (*cur == 'R') {
      lex_raw_string(instance, token, base, cur, kind);
      return;
    }
    terminator = *cur++;
  }

  // Where header names are allowed a backslash is an ordinary character, so a path such as
  // "dir\name.h" is kept as written and a backslash before the closing quote does not escape it.
  bool escapes = !instance->state.header_names_allowed;
  bool saw_nul = false, terminated = false;
  for (;;) {
    unsigned char c = *cur++;
    // Skipping the character after the backslash keeps an escaped quote from ending the literal. A
    // newline is not skipped, as it is the end of the cleaned line and the loop must stop there.
    if (c == '\\' && escapes && *cur != '\n') {
      if ((*cur == 'u' || *cur == 'U' || *cur == 'N') && bidi_checks_on(instance))
        check_bidi_escape(instance, cur - 1);
      cur++;
    } else if (c == terminator) {
      if (bidi_checks_on(instance))
        warn_bidi_unclosed(instance, cur - 1);
      terminated = true;
      break;
    } else if (c == '\n') {
      // Given back so that an unterminated literal ends before the newline and the line is still
      // closed in the usual way.
      cur--;
      break;
    } else if (c == '\0') {
      saw_nul = true;
    } else if (c >= 0x80 && (bidi_checks_on(instance) || s->warn_invalid_utf8)) {
      const unsigned char *p = cur - 1;
      check_extended_byte(instance, &p);
      cur = p;
    }
  }

  bool skipping = instance->state.skipping_group;
  if (!terminated) {
    if (kind == TK_HEADER_NAME) {
      token->kind = TK_LESS;
      buffer->cur = base + 1;
      return;
    }
    if (bidi_checks_on(instance))
      warn_bidi_unclosed(instance, cur);
    // Text in a skipped group need not be valid tokens; an apostrophe in prose there is common and
    // draws no report.
    if (!skipping) {
      if (saw_nul)
        report_at_level(instance, level_warning, "null character(s) preserved in literal");
      if (s->language != LANG_ASM)
        report_at_level(instance, level_pedwarn, "missing terminating %c character",
                        (int) terminator);
    }
    // The token keeps everything up to the end of the line as its text, so the spelling is not
    // lost.
    kind = TK_OTHER;
  } else if (saw_nul && !skipping) {
    report_at_level(instance, level_warning, "null character(s) preserved in literal");
  }
  token->kind = (unsigned char) kind;
  buffer->cur = cur;
  // A header name takes no suffix: in <a.h>x the x is a separate token.
  if (terminated && kind != TK_HEADER_NAME)
    cur = scan_literal_suffix(instance, token, cur);
  buffer->cur = cur;
  token->value.literal.length = (unsigned) (cur - base);
  token->value.literal.text = store_token_text(instance, base, cur - base);
}

// ---------------------------------------------------------------------------
// Comments.

// Block comment; buffer->cur is at the '*'.  Returns true when the text
// ends first.  With TEXT, the comment's cleaned text from BASE on is
// gathered there when it runs over several lines.
static bool skip_block_comment(preprocessor_instance *instance, const unsigned char *base,
                               text_accumulator *text)
{
  input_buffer *buffer = instance->current_buffer;
  linemap_table *table = instance->line_table;
  const preprocessor_settings *s = &instance->settings;
  bool extended_checks = bidi_checks_on(instance) || s->warn_invalid_utf8;
  const unsigned char *cur = buffer->cur + 1;
  const unsigned char *piece = base;
  if (*cur == '/')
    cur++;
  for (;;) {
    unsigned char c = *cur++;
    if (c == '/') {
      if (cur[-2] == '*') {
        if (bidi_checks_on(instance))
          warn_bidi_unclosed(instance, cur - 1);
        break;
      }
      if (*cur == '*' && cur[1] != '/' && s->warn_comments) {
        buffer->cur = cur;
        report_warning_at_line(instance, REASON_COMMENTS, table->highest_line,
                               buffer_column(buffer, cur), "\"/*\" within comment");
      }
    } else if (c == '\n') {
      buffer->cur = cur - 1;
      if (bidi_checks_on(instance))
        warn_bidi_unclosed(instance, cur - 1);
      // Called at the newline while the old line is still current, so that splices in this line
      // are counted before clean_line replaces it.
      _cpp_process_line_notes(instance, true);
      if (buffer->next_line >= buffer->rlimit) {
        buffer->cur = cur - 1;
        // If nothing was gathered before, the comment lies on one line and the caller reads it
        // straight from BASE; storing it here would be a needless copy. The newline is left out
        // and stays unconsumed.
        if (text && text->length)
          accumulate(text, piece, (size_t) (cur - 1 - piece));
        return true;
      }
      if (text)
        accumulate(text, piece, (size_t) (cur - piece));
      clean_line(instance);
      // The length of the cleaned line, newline included, is passed on as the number of columns
      // the new line needs.
      unsigned columns = (unsigned) (buffer->next_line - buffer->line_base);
      allocate_line_location(table, current_line_number(table) + 1, columns);
      cur = piece = buffer->cur;
    } else if (c >= 0x80 && extended_checks) {
      const unsigned char *p = cur - 1;
      check_extended_byte(instance, &p);
      cur = p;
    }
  }
  buffer->cur = cur;
  _cpp_process_line_notes(instance, true);
  if (text && text->length)
    accumulate(text, piece, (size_t) (cur - piece));
  return false;
}

bool skip_block_comment_body(preprocessor_instance *reader, const unsigned char *base,
                             unsigned char **text, size_t *length)
{
  // When the comment fits on one line, *TEXT comes back null with *LENGTH zero, and the caller
  // takes the text from BASE up to buffer->cur. Otherwise *TEXT is a heap block that passes to the
  // caller. Both are left untouched if TEXT is null.
  text_accumulator gathered = {nullptr, 0, 0};
  bool unterminated = skip_block_comment(reader, base, text ? &gathered : nullptr);
  if (text) {
    *text = gathered.data;
    *length = gathered.length;
  }
  return unterminated;
}

// Line comment; buffer->cur is just past the second '/'.  Stops at the
// newline without consuming it.
static void skip_line_comment(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  const preprocessor_settings *s = &instance->settings;
  const unsigned char *cur = buffer->cur;
  // The byte-by-byte checks are needed only when one of the two settings is on; otherwise the loop
  // looks for the newline alone.
  if (bidi_checks_on(instance) || s->warn_invalid_utf8) {
    while (*cur != '\n') {
      if (*cur >= 0x80)
        check_extended_byte(instance, &cur);
      else
        cur++;
    }
    if (bidi_checks_on(instance))
      warn_bidi_unclosed(instance, cur);
  } else {
    while (*cur != '\n')
      cur++;
  }
  buffer->cur = cur;
}

// A small matcher over the comment body for the fall-through forms.
struct text_cursor {
  // The range runs from P up to but not including END. The matchers test against END because a
  // comment body is not terminated.
  const unsigned char *p;
  const unsigned char *end;
};

static bool take(text_cursor *t, const char *word)
{
  // Moves the cursor only on a full match, so a failed attempt can be followed by another from the
  // same place.
  size_t n = strlen(word);
  if ((size_t) (t->end - t->p) < n || memcmp(t->p, word, n) != 0)
    return false;
  t->p += n;
  return true;
}

static bool take_any(text_cursor *t, const char *const *words)
{
  for (; *words; words++)
    if (take(t, *words))
      return true;
  return false;
}

static void skip_set(text_cursor *t, const char *set)
{
  // The last test is needed because strchr also finds the terminator of SET, so a null byte in the
  // comment would otherwise count as a member.
  while (t->p < t->end && strchr(set, *t->p) && *t->p)
    t->p++;
}

// The fall/through words in one of three cases.  CASES: 1 upper, 2
// capitalised, 4 lower.
static bool take_fallthrough_words(text_cursor *t, unsigned cases)
{
  // Each spelling starts again from the saved position, since a partial match has already moved
  // the cursor. On failure the caller's cursor is back where it was.
  text_cursor saved = *t;
  if ((cases & 1) && take(t, "FALL")) {
    // The separator is optional and can be "S ", a space or '-': "FALLS THROUGH", "FALL-THRU" and
    // "FALLTHROUGH" match, while "FALLSTHROUGH" does not, as the S counts only with a space after
    // it.
    if (!take(t, "S ") && !take(t, " "))
      take(t, "-");
    if (take(t, "THR") && (take(t, "OUGH") || take(t, "U")))
      return true;
  }
  *t = saved;
  if ((cases & 2) && take(t, "Fall")) {
    // Without a separator the t must be lower case; after one, either case will do. "Fallthrough",
    // "Fall Through" and "Falls through" match, "FallThrough" does not.
    bool ok = take(t, "t");
    if (!ok && (take(t, "s ") || take(t, " ") || take(t, "-")))
      ok = take(t, "T") || take(t, "t");
    if (ok && take(t, "hr") && (take(t, "ough") || take(t, "u")))
      return true;
  }
  *t = saved;
  if ((cases & 4) && take(t, "fall")) {
    if (!take(t, "s ") && !take(t, " "))
      take(t, "-");
    if (take(t, "thr") && (take(t, "ough") || take(t, "u")))
      return true;
  }
  *t = saved;
  return false;
}

static bool matches_strict_form(text_cursor t, int level)
{
  // The cursor is passed by value and copied again for each form, so a failed form leaves nothing
  // behind for the next. The two markers without spaces must be the whole body.
  text_cursor u = t;
  if ((take(&u, "-fallthrough") || take(&u, "@fallthrough@")) && u.p == u.end)
    return true;
  u = t;
  if (take(&u, "lint -fallthrough")) {
    skip_set(&u, " \t");
    if (u.p == u.end)
      return true;
  }
  // Level 4 accepts just the two upper-case words with blanks around them, besides the forms
  // above. " FALLTHRU " passes and " fall through " does not.
  if (level == 4) {
    u = t;
    skip_set(&u, " \t");
    static const char *const words[] = {"FALLTHROUGH", "FALLTHRU", nullptr};
    if (take_any(&u, words)) {
      skip_set(&u, " \t");
      return u.p == u.end;
    }
    return false;
  }
  u = t;
  skip_set(&u, " \t.!");
  // Starts with all three spellings allowed. An upper-case lead word narrows it to 1 (upper), and
  // a lower-case one to 6, which is 2 for capitalised plus 4 for lower. A capitalised lead word,
  // or none, leaves it at 7.
  unsigned cases = 7;
  static const char *const upper[] = {"INTENTIONALLY ", "INTENTIONAL ", nullptr};
  static const char *const lower[] = {"intentionally ", "intentional ", nullptr};
  static const char *const capital[] = {"Intentionally ", "Intentional ", nullptr};
  if (take(&u, "ELSE")) {
    take(&u, ",");
    if (!take(&u, " "))
      return false;
    cases = 1;
  } else if (take(&u, "else")) {
    take(&u, ",");
    if (!take(&u, " "))
      return false;
    cases = 6;
  } else if (take(&u, "Else")) {
    take(&u, ",");
    if (!take(&u, " "))
      return false;
  } else if (take_any(&u, upper)) {
    cases = 1;
  } else if (take_any(&u, lower)) {
    cases = 6;
  } else {
    take_any(&u, capital);
  }
  if (!take_fallthrough_words(&u, cases))
    return false;
  skip_set(&u, " \t.!");
  if (u.p == u.end)
    return true;
  // A remark may follow a dash: "fall through - shares the cleanup" passes, while "fall through to
  // the next case" fails at the 't' of "to".
  return *u.p == '-';
}

// BODY: the comment between its markers.
static bool is_fallthrough_comment(preprocessor_instance *instance, const unsigned char *body,
                                   size_t length)
{
  // Level 1 accepts any comment, level 2 looks for the words anywhere in any case, and levels 3
  // and 4 go to the strict forms. Zero and levels from 5 up accept no comment at all.
  int level = instance->settings.warn_implicit_fallthrough;
  if (level == 0 || level >= 5)
    return false;
  if (level == 1)
    return true;
  text_cursor t = {body, body + length};
  if (level == 2) {
    // In "we Falls-Thru here" the match starts at "Fall", passes the s and the '-', finds "Thr"
    // and then 'u'. Every comparison is preceded by a length check, since the body has no
    // terminator.
    for (const unsigned char *p = body; p + 4 <= t.end; p++) {
      if (strncasecmp((const char *) p, "fall", 4) != 0)
        continue;
      const unsigned char *q = p + 4;
      if (q < t.end && (*q == 's' || *q == 'S'))
        q++;
      while (q < t.end && (*q == ' ' || *q == '\t' || *q == '-'))
        q++;
      if (t.end - q >= 3 && strncasecmp((const char *) q, "thr", 3) == 0) {
        q += 3;
        if ((t.end - q >= 1 && (*q == 'u' || *q == 'U'))
            || (t.end - q >= 4 && strncasecmp((const char *) q, "ough", 4) == 0))
          return true;
      }
    }
    return false;
  }
  return matches_strict_form(t, level);
}

static void save_comment(preprocessor_instance *instance, preprocessor_token *token,
                         const unsigned char *text, size_t length, bool line_comment)
{
  // In a directive or among macro arguments, text after the comment may come to stand on the same
  // line, and a '//' comment would swallow it. The block form ends by itself.
  bool to_block =
      line_comment && (instance->state.directive_mode || instance->state.collecting_args);
  // For "// x" the length is 4 and the block form needs 6 bytes, plus one for the terminator,
  // which is not counted in the token's length.
  size_t size = length + (to_block ? 2 : 0);
  unsigned char *copy = alloc_unaligned(instance, size + 1);
  memcpy(copy, text, length);
  if (to_block) {
    // "// x" becomes "/* x */"; no '/' may touch a '*' inside it.
    copy[1] = '*';
    for (size_t i = 2; i < length; i++)
      if (copy[i] == '/' && (copy[i - 1] == '*' || (i + 1 < length && copy[i + 1] == '*')))
        copy[i] = '|';
    copy[length] = '*';
    copy[length + 1] = '/';
  }
  copy[size] = '\0';
  token->kind = TK_COMMENT;
  token->value.literal.length = (unsigned) size;
  token->value.literal.text = copy;

  // The table holds a heap copy of its own, separate from the token's text, which comes from the
  // instance's allocator. Its capacity starts at 256 entries and doubles when full.
  saved_comment_table *table = &instance->comments;
  if (table->count == table->allocated) {
    table->allocated = table->allocated ? table->allocated * 2 : 256;
    table->entries = (saved_comment *) checked_realloc(
        table->entries, (size_t) table->allocated * sizeof(saved_comment));
  }
  table->entries[table->count].text = (unsigned char *) duplicate_memory(copy, size + 1, size + 1);
  table->entries[table->count].location = token->location;
  table->count++;
}

// The C90 rules for '//'.  Returns false when the '//' is not a comment.
static bool accept_line_comment(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  const preprocessor_settings *s = &instance->settings;
  bool c90 = s->language == LANG_STDC89 || s->language == LANG_STDC94;
  // In ISO C90 '//*' and '//' in directives or skipped groups are two
  // tokens; that is the language's rule, reported or not.
  if (c90 && (buffer->cur[1] == '*' || instance->state.directive_mode
              || instance->state.skipping_group))
    return false;
  if (buffer_in_system_header(instance) || (buffer->flags & BUFFER_WARNED_LINE_COMMENTS))
    return true;
  bool issued = false;
  if (s->language == LANG_GNUC89 && s->pedantic)
    issued = report_at_level(instance, level_pedwarn,
                             "C++ style comments are not allowed in ISO C90");
  else if (s->warn_c90_c99_compat > 0 && !s->is_cxx)
    issued = report_at_level(instance, level_warning,
                             "C++ style comments are incompatible with C90");
  else if (c90)
    issued = report_at_level(instance, level_error,
                             "C++ style comments are not allowed in ISO C90");
  // The flag is set only when a report was really issued, so a suppressed one does not use up the
  // single report for the buffer.
  if (issued) {
    report_at_level(instance, level_note, "(this will be reported only once per input file)");
    buffer->flags |= BUFFER_WARNED_LINE_COMMENTS;
  }
  return true;
}

// ---------------------------------------------------------------------------
// White space.

// C, the first character, is consumed.
static void skip_whitespace(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  // Steps back to look at the first character again, so a form feed or null there gets the same
  // handling as later ones.
  const unsigned char *cur = buffer->cur - 1;
  bool saw_nul = false;
  for (;; cur++) {
    unsigned char c = *cur;
    if (c == ' ' || c == '\t')
      continue;
    if (c == '\0') {
      saw_nul = true;
      continue;
    }
    if (c == '\f' || c == '\v') {
      if (instance->state.directive_mode && instance->settings.pedantic)
        report_at_line(instance, level_pedwarn, instance->line_table->highest_line,
                       buffer_column(buffer, cur) + 1, "%s in preprocessing directive",
                       c == '\f' ? "form feed" : "vertical tab");
      continue;
    }
    break;
  }
  buffer->cur = cur;
  // A run of nulls yields one warning, made after buffer->cur has been moved past the run.
  if (saw_nul) {
    annotated_location rich;
    init_annotated_location(&rich, instance->line_table, current_diagnostic_location(instance),
                            nullptr);
    rich.escape_on_output = true;
    report_warning_at_range(instance, REASON_NONE, &rich, "null character(s) ignored");
    destroy_annotated_location(&rich);
  }
}

// ---------------------------------------------------------------------------
// One token.

static void end_deferred_pragma(preprocessor_instance *instance)
{
  instance->state.in_deferred_pragma = 0;
  if (!instance->state.pragma_expands)
    instance->state.expansion_blocked--;
}

// Whether the character at P begins a literal after the prefix letter C.
static bool starts_prefixed_literal(const preprocessor_settings *s, unsigned char c,
                                    const unsigned char *p)
{
  // Decides only from the next few characters and consumes nothing, so a refused prefix is read as
  // an ordinary identifier: in "u8x" or "Lfoo" the letter is just the start of a name.
  if (!(c == 'L' || s->raw_strings || ((c == 'u' || c == 'U') && s->unicode_literals)))
    return false;
  // There are no raw character literals, so R'x' is the name R followed by a character literal.
  if ((*p == '\'' && c != 'R') || *p == '"')
    return true;
  if (*p == 'R' && c != 'R' && p[1] == '"' && s->raw_strings)
    return true;
  if (c == 'u' && *p == '8')
    return p[1] == '"' || (p[1] == '\'' && s->utf8_char_prefix)
           || (p[1] == 'R' && p[2] == '"' && s->raw_strings);
  return false;
}

static inline void one_or_two(input_buffer *buffer, preprocessor_token *result,
                              unsigned char second, int with, int without)
{
  if (*buffer->cur == second) {
    buffer->cur++;
    result->kind = (unsigned char) with;
  } else {
    result->kind = (unsigned char) without;
  }
}

// C C, C= or C alone, the first C already taken.
static inline void doubled_or_assign(input_buffer *buffer, preprocessor_token *result,
                                     unsigned char c, int doubled, int assign, int alone)
{
  if (*buffer->cur == c) {
    buffer->cur++;
    result->kind = (unsigned char) doubled;
  } else {
    one_or_two(buffer, result, '=', assign, alone);
  }
}

// The digraph spelling KIND, its second character still to take.
static inline void take_digraph(input_buffer *buffer, preprocessor_token *result, int kind)
{
  buffer->cur++;
  result->flags |= TF_IS_DIGRAPH;
  result->kind = (unsigned char) kind;
}

static void finish_identifier(preprocessor_instance *instance, preprocessor_token *result,
                              const normalize_state *state, bool fallthrough)
{
  // Must come before the kind is changed below, because the choice of report depends on the token
  // still being TK_NAME.
  warn_about_normalization(instance, result, state);
  identifier_node *node = result->value.identifier.node;
  // For names such as "and" that stand for operators, directive_index holds the token kind of the
  // operator. The flag remembers that the token was spelled as a name.
  if (node->node_flags & NODE_NAMED_OPERATOR) {
    result->flags |= TF_NAMED_OPERATOR;
    result->kind = (unsigned char) node->directive_index;
  }
  if (fallthrough)
    result->flags |= TF_AFTER_FALLTHROUGH;
}

// A stray character; BASE is at it and buffer->cur just past it.  A valid
// UTF-8 sequence is one token; an invalid one is reported once, and the
// continuation bytes that report counted follow as tokens of their own.
static void lex_other(preprocessor_instance *instance, preprocessor_token *result,
                      const unsigned char *base)
{
  input_buffer *buffer = instance->current_buffer;
  const preprocessor_settings *s = &instance->settings;
  unsigned char c = *base;
  // A whole UTF-8 character becomes one token even if it cannot be in an identifier. If it does
  // not decode, the token is the lead byte alone.
  if (c >= 0xC0) {
    const unsigned char *q = base;
    uint32_t code_point = 0;
    normalize_state scratch = {0, 0, NORMALIZED_KC};
    if (decode_identifier_utf8(instance, &q, buffer->rlimit, IDENT_POS_LITERAL, &scratch,
                               &code_point)) {
      if (code_point > 0x10FFFF && s->warn_invalid_utf8) {
        buffer->cur = base;
        report_invalid_utf8(instance);
      }
      buffer->cur = q;
    } else if (s->warn_invalid_utf8) {
      buffer->cur = base;
      const unsigned char *after = report_invalid_utf8(instance);
      // If the report covered three bytes from BASE, two are left pending; each following
      // continuation byte uses one up and becomes its own token without a further report.
      instance->invalid_utf8_pending = (unsigned) (after - base - 1);
      buffer->cur = base + 1;
    }
  } else if (c >= 0x80) {
    if (instance->invalid_utf8_pending) {
      instance->invalid_utf8_pending--;
    } else if (s->warn_invalid_utf8) {
      buffer->cur = base;
      report_invalid_utf8(instance);
      buffer->cur = base + 1;
    }
  }
  result->kind = TK_OTHER;
  result->value.literal.length = (unsigned) (buffer->cur - base);
  result->value.literal.text = store_token_text(instance, base, buffer->cur - base);
}

preprocessor_token *lex_direct_token(preprocessor_instance *instance)
{
  // Takes the next slot without checking that the run has room, so the caller has to have seen to
  // that, as _cpp_lex_token does. The slot is reused when white space or a comment is skipped, so
  // flags build up on it.
  preprocessor_token *result = instance->next_token_slot++;
  linemap_table *table = instance->line_table;
  const preprocessor_settings *s = &instance->settings;
  result->flags = 0;
  bool fallthrough = false;
  bool after_newline = false;
  input_buffer *buffer;
  unsigned char c;

fresh_line:
  buffer = instance->current_buffer;
  // After the end of the input every further token is the end again (a
  // peek may have lexed past it while its tokens were still to come).
  if (!buffer) {
    result->kind = TK_EOF;
    result->flags = TF_LINE_START;
    result->location = table->highest_line;
    return result;
  }
  if (buffer->flags & BUFFER_NEED_LINE) {
    if (instance->state.in_deferred_pragma) {
      result->kind = TK_PRAGMA_EOL;
      result->location = table->highest_line;
      end_deferred_pragma(instance);
      return result;
    }
    if (!get_fresh_line(instance)) {
      result->kind = TK_EOF;
      // A directive's end keeps the place of its newline, so reports at
      // the end of the line name the directive's line, not the next one.
      if (!after_newline)
        result->location = table->highest_line;
      // In a directive or while arguments are collected, the end token marks only the end of that
      // text, and the buffer is left for the code that set up the state to deal with.
      if (!instance->state.directive_mode && !instance->state.collecting_args) {
        result->location = table->highest_line;
        result->flags = TF_LINE_START;
        pop_buffer(instance);
      }
      return result;
    }
    // A fall-through comment at the end of one buffer must not mark the first name of another.
    if (buffer != instance->current_buffer)
      fallthrough = false;
    // Unless someone has asked for tokens to be kept, each line starts again at the first slot of
    // the first run and overwrites the previous line's tokens. Token pointers held across a line
    // need keep_tokens_depth.
    if (!instance->keep_tokens_depth) {
      instance->current_token_run = &instance->first_token_run;
      result = instance->current_token_run->base;
      instance->next_token_slot = result + 1;
    }
    result->flags = TF_LINE_START;
    // Inside macro arguments a line break counts as white space, so the first token of the new
    // line records it.
    if (instance->state.collecting_args == 2)
      result->flags |= TF_WHITE_BEFORE;
  }
  buffer = instance->current_buffer;

skip:
  result->location = table->highest_line;
  // Notes at the start of a token are processed before its location is made, as they can move the
  // line on. Without this, a token after a line splice would be placed on the line before.
  if (note_due(buffer) && !instance->overlay_prior_buffer) {
    _cpp_process_line_notes(instance, false);
    result->location = table->highest_line;
  }
  c = *buffer->cur++;
  result->location = instance->forced_location
                         ? instance->forced_location
                         : make_column_location(table, buffer_column(buffer, buffer->cur));

  normalize_state state;
  switch (c) {
  case ' ':
  case '\t':
  case '\f':
  case '\v':
  case '\0':
    result->flags |= TF_WHITE_BEFORE;
    skip_whitespace(instance);
    goto skip;

  case '\n':
    // The line count is not advanced at the last newline of the buffer, except in a directive
    // where directive_mode is above 1 and traditional mode is off.
    if (buffer->cur < buffer->rlimit
        || (instance->state.directive_mode > 1 && !s->traditional_mode))
      allocate_line_location(table, current_line_number(table) + 1, 0);
    buffer->flags |= BUFFER_NEED_LINE;
    if (instance->state.in_deferred_pragma) {
      result->kind = TK_PRAGMA_EOL;
      result->flags &= ~TF_WHITE_BEFORE;
      end_deferred_pragma(instance);
      return result;
    }
    after_newline = true;
    goto fresh_line;

  case '0': case '1': case '2': case '3': case '4':
  case '5': case '6': case '7': case '8': case '9':
    state = {0, 0, NORMALIZED_KC};
    scan_pp_number(instance, result, buffer->cur - 1, &state);
    warn_about_normalization(instance, result, &state);
    break;

  case 'L':
  case 'u':
  case 'U':
  case 'R':
    if (starts_prefixed_literal(s, c, buffer->cur)) {
      scan_string_literal(instance, result, buffer->cur - 1);
      break;
    }
    // Fall through.
  case '_':
  case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g':
  case 'h': case 'i': case 'j': case 'k': case 'l': case 'm': case 'n':
  case 'o': case 'p': case 'q': case 'r': case 's': case 't':
  case 'v': case 'w': case 'x': case 'y': case 'z':
  case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
  case 'H': case 'I': case 'J': case 'K': case 'M': case 'N':
  case 'O': case 'P': case 'Q': case 'S': case 'T':
  case 'V': case 'W': case 'X': case 'Y': case 'Z':
    state = {0, 0, NORMALIZED_KC};
    scan_identifier(instance, buffer->cur - 1, false, &state, result);
    finish_identifier(instance, result, &state, fallthrough);
    break;

  default: {
    // continues_identifier expects buffer->cur at the character, so the byte taken above is given
    // back first. If the character cannot start a name, it is consumed again and becomes a stray
    // token.
    const unsigned char *base = buffer->cur - 1;
    buffer->cur = base;
    state = {0, 0, NORMALIZED_KC};
    if (continues_identifier(instance, true, &state)) {
      scan_identifier(instance, base, true, &state, result);
      finish_identifier(instance, result, &state, fallthrough);
      break;
    }
    buffer->cur = base + 1;
    lex_other(instance, result, base);
    break;
  }

  case '\'':
  case '"':
    scan_string_literal(instance, result, buffer->cur - 1);
    break;

  case '/': {
    const unsigned char *base = buffer->cur - 1;
    text_accumulator text = {nullptr, 0, 0};
    // Text across lines is gathered only when the comment will be kept or a callback wants it;
    // otherwise only the part between BASE and buffer->cur is at hand below.
    bool want_text = instance->state.keep_comments || instance->callbacks.on_comment;
    bool line_comment = false;
    size_t body_start = 2;
    if (*buffer->cur == '*') {
      if (skip_block_comment(instance, base, want_text ? &text : nullptr))
        report_at_level(instance, level_error, "unterminated comment");
    } else if (*buffer->cur == '/' && !s->traditional_mode) {
      if (!accept_line_comment(instance)) {
        // buffer->cur is still at the second '/', which the next call lexes as a token of its own.
        result->kind = TK_DIV;
        break;
      }
      line_comment = true;
      location_t line_before = table->highest_line;
      buffer->cur++;
      skip_line_comment(instance);
      _cpp_process_line_notes(instance, true);
      // A line comment grows past its line only through a backslash at the end, which shows up as
      // a higher line number once the notes are processed.
      if (table->highest_line != line_before && s->warn_comments)
        report_warning_for(instance, REASON_COMMENTS, "multi-line comment");
    } else {
      one_or_two(buffer, result, '=', TK_DIV_EQ, TK_DIV);
      break;
    }
    buffer = instance->current_buffer;
    // Gathered text exists only for a comment over several lines. A comment on one line is read in
    // place from BASE.
    const unsigned char *comment = text.length ? text.data : base;
    size_t length = text.length ? text.length : (size_t) (buffer->cur - base);
    size_t body_length = length > body_start ? length - body_start : 0;
    if (!line_comment && body_length >= 2 && comment[length - 1] == '/')
      body_length -= 2;
    if (is_fallthrough_comment(instance, comment + body_start, body_length))
      fallthrough = true;
    if (instance->callbacks.on_comment)
      instance->callbacks.on_comment(instance, result->location, comment, length);
    if (!instance->state.keep_comments) {
      free(text.data);
      // A dropped comment counts as white space, and FALLTHROUGH stays set across the jump, and
      // across newlines, until the next token. Only a name picks it up, which covers "case" and
      // "default".
      result->flags |= TF_WHITE_BEFORE;
      goto skip;
    }
    save_comment(instance, result, comment, length, line_comment);
    free(text.data);
    // The local is lost on return, so a kept comment carries the mark on its own token.
    if (fallthrough)
      result->flags |= TF_AFTER_FALLTHROUGH;
    break;
  }

  case '<':
    if (instance->state.header_names_allowed) {
      scan_string_literal(instance, result, buffer->cur - 1);
      // TK_LESS means that no closing '>' was found. buffer->cur is then just after the '<', and
      // the operator forms below are tried as usual.
      if (result->kind != TK_LESS)
        break;
    }
    result->kind = TK_LESS;
    if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = TK_LESS_EQ;
      if (*buffer->cur == '>' && s->is_cxx && s->language >= LANG_GNUCXX20) {
        buffer->cur++;
        result->kind = TK_SPACESHIP;
      }
    } else if (*buffer->cur == '<') {
      buffer->cur++;
      one_or_two(buffer, result, '=', TK_LSHIFT_EQ, TK_LSHIFT);
    } else if (s->accept_digraphs) {
      if (*buffer->cur == ':') {
        // C++11: "<::" is "<" then "::" unless a ':' or '>' follows.
        if (s->is_cxx && s->language != LANG_GNUCXX98 && s->language != LANG_CXX98
            && buffer->cur[1] == ':' && buffer->cur[2] != ':' && buffer->cur[2] != '>')
          break;
        take_digraph(buffer, result, TK_OPEN_SQUARE);
      } else if (*buffer->cur == '%') {
        take_digraph(buffer, result, TK_OPEN_BRACE);
      }
    }
    break;

  case '>':
    result->kind = TK_GREATER;
    if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = TK_GREATER_EQ;
    } else if (*buffer->cur == '>') {
      buffer->cur++;
      one_or_two(buffer, result, '=', TK_RSHIFT_EQ, TK_RSHIFT);
    }
    break;

  case '%':
    result->kind = TK_MOD;
    if (*buffer->cur == '=') {
      buffer->cur++;
      result->kind = TK_MOD_EQ;
    } else if (s->accept_digraphs) {
      if (*buffer->cur == ':') {
        take_digraph(buffer, result, TK_HASH);
        // "%:%:" is the digraph for "##". If only "%:%" is there, the second '%' is left for the
        // next token.
        if (buffer->cur[0] == '%' && buffer->cur[1] == ':') {
          buffer->cur += 2;
          result->kind = TK_PASTE;
          result->value.paste_position = 0;
        }
      } else if (*buffer->cur == '>') {
        take_digraph(buffer, result, TK_CLOSE_BRACE);
      }
    }
    break;

  case '.':
    if (is_digit(*buffer->cur)) {
      state = {0, 0, NORMALIZED_KC};
      scan_pp_number(instance, result, buffer->cur - 1, &state);
      warn_about_normalization(instance, result, &state);
    } else if (buffer->cur[0] == '.' && buffer->cur[1] == '.') {
      buffer->cur += 2;
      result->kind = TK_ELLIPSIS;
    } else if (*buffer->cur == '*' && s->is_cxx) {
      buffer->cur++;
      result->kind = TK_DOT_STAR;
    } else {
      result->kind = TK_DOT;
    }
    break;

  case '+':
    doubled_or_assign(buffer, result, '+', TK_PLUS_PLUS, TK_PLUS_EQ, TK_PLUS);
    break;

  case '-':
    if (*buffer->cur == '>') {
      buffer->cur++;
      result->kind = TK_DEREF;
      if (*buffer->cur == '*' && s->is_cxx) {
        buffer->cur++;
        result->kind = TK_DEREF_STAR;
      }
    } else {
      doubled_or_assign(buffer, result, '-', TK_MINUS_MINUS, TK_MINUS_EQ, TK_MINUS);
    }
    break;

  case '&':
    doubled_or_assign(buffer, result, '&', TK_AND_AND, TK_AND_EQ, TK_AND);
    break;

  case '|':
    doubled_or_assign(buffer, result, '|', TK_OR_OR, TK_OR_EQ, TK_OR);
    break;

  case ':':
    result->kind = TK_COLON;
    if (*buffer->cur == ':') {
      if (s->scope_token) {
        buffer->cur++;
        result->kind = TK_SCOPE;
      } else {
        // Where "::" is not a token, two colons are lexed, and the flag on the first records that
        // they touched.
        result->flags |= TF_ADJACENT_COLONS;
      }
    } else if (*buffer->cur == '>' && s->accept_digraphs) {
      take_digraph(buffer, result, TK_CLOSE_SQUARE);
    }
    break;

  case '*':
    one_or_two(buffer, result, '=', TK_MULT_EQ, TK_MULT);
    break;
  case '=':
    one_or_two(buffer, result, '=', TK_EQ_EQ, TK_EQ);
    break;
  case '!':
    one_or_two(buffer, result, '=', TK_NOT_EQ, TK_NOT);
    break;
  case '^':
    one_or_two(buffer, result, '=', TK_XOR_EQ, TK_XOR);
    break;
  case '#':
    one_or_two(buffer, result, '#', TK_PASTE, TK_HASH);
    if (result->kind == TK_PASTE)
      result->value.paste_position = 0;
    break;

  case '?': result->kind = TK_QUERY; break;
  case '~': result->kind = TK_COMPL; break;
  case ',': result->kind = TK_COMMA; break;
  case '(': result->kind = TK_OPEN_PAREN; break;
  case ')': result->kind = TK_CLOSE_PAREN; break;
  case '[': result->kind = TK_OPEN_SQUARE; break;
  case ']': result->kind = TK_CLOSE_SQUARE; break;
  case '{': result->kind = TK_OPEN_BRACE; break;
  case '}': result->kind = TK_CLOSE_BRACE; break;
  case ';': result->kind = TK_SEMICOLON; break;
  case '@': result->kind = TK_ATSIGN; break;
  }

  // Read again because a raw string cut off by the end of the input may have popped the buffer.
  // That token is TK_EOF, so the test below keeps a null buffer from being used.
  buffer = instance->current_buffer;
  if (result->location >= reserved_location_count && result->kind != TK_EOF) {
    // Notes reached by the end of the token are processed before its end column is computed from
    // the buffer.
    if (note_due(buffer) && !instance->overlay_prior_buffer)
      _cpp_process_line_notes(instance, false);
    location_span span = {result->location,
                          make_column_location(table, buffer_column(buffer, buffer->cur))};
    result->location = attach_span_and_data(table, result->location, span, nullptr, 0);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Module control lines.

static bool last_map_was_included(const linemap_table *table)
{
  if (!table->file_maps.used)
    return false;
  return table->file_maps.maps[table->file_maps.used - 1].included_from != 0;
}

// Marks a module keyword token that names a defined macro as used; such a
// macro must be function-like.
static void check_module_keyword(preprocessor_instance *instance, preprocessor_token *token)
{
  // The keyword must stay as written even if a macro has its name. The macro counts as used, and a
  // function-like one is tolerated.
  token->flags |= TF_NO_EXPAND;
  identifier_node *node = token->value.identifier.node;
  if (!node_is_macro(node) || (node->node_flags & NODE_CONDITIONAL))
    return;
  if (_cpp_notify_macro_use(instance, node, token->location)
      && !(node->node_kind == NODE_USER_MACRO && node->value.macro
           && node->value.macro->function_like))
    report_at_location(instance, level_error, token->location,
                       "module control-line \"%s\" cannot be an object-like macro",
                       node->text);
}

static void recognise_module_line(preprocessor_instance *instance, preprocessor_token *keyword)
{
  lexer_flags *state = &instance->state;
  special_nodes *nodes = &instance->spec_nodes;
  state->in_deferred_pragma = 1;
  state->pragma_expands = 1;
  instance->directive_location = keyword->location;
  state->keep_comments = 0;

  preprocessor_token *first = keyword;
  const preprocessor_token *peeked = nullptr;
  unsigned backup = 0;
  // Minus one means that the line is not a module line, zero a module declaration, and a positive
  // value an import, after which a header name may follow.
  int header_count = -1;
  identifier_node *node = keyword->value.identifier.node;
  bool exported = false;
  if (node == nodes->n_modules[0][0]) {
    preprocessor_token *next = lex_direct_token(instance);
    peeked = next;
    backup = 1;
    if (next->kind == TK_NAME && (next->value.identifier.node->node_flags & NODE_MODULE_NAME)) {
      exported = true;
      keyword = next;
      node = next->value.identifier.node;
    } else {
      node = nullptr;
    }
  }
  // BACKUP is 1 after an export keyword, so a plain import in source that is not yet preprocessed
  // gives 2, and an exported one gives 3.
  if (node == nodes->n_modules[3][0])
    header_count = (int) backup + 2 + 16;
  else if (node == nodes->n_modules[2][0])
    header_count = (int) backup + 2 + (instance->settings.input_preprocessed ? 16 : 0);
  else if (node == nodes->n_modules[1][0])
    header_count = 0;

  bool is_module = false;
  if (header_count >= 0) {
    // Must be set before the next token is lexed, since it decides whether '<' begins a header
    // name.
    if (header_count)
      state->header_names_allowed = 1;
    const preprocessor_token *next = lex_direct_token(instance);
    peeked = next;
    backup++;
    // A name or ':' fits either form, ';' only a module declaration, and '<', a header name or a
    // string that is not raw only an import. Otherwise, as in "import = 3;", the keyword is an
    // ordinary name.
    int kind = next->kind;
    if (kind == TK_NAME || kind == TK_COLON)
      is_module = true;
    else if (header_count)
      is_module = kind == TK_LESS || kind == TK_HEADER_NAME
                  || (kind == TK_STRING && next->value.literal.text[0] != 'R');
    else
      is_module = kind == TK_SEMICOLON;
  }

  if (is_module) {
    state->pragma_expands = !instance->settings.input_preprocessed;
    if (!state->pragma_expands)
      state->expansion_blocked++;
    if (!header_count && last_map_was_included(instance->line_table))
      report_at_location(instance, level_error, keyword->location,
                         "module control-line cannot be in included file");
    check_module_keyword(instance, keyword);
    if (exported)
      check_module_keyword(instance, first);
    // The token's node is exchanged for the second entry of its pair, so later code can tell a
    // control line's keyword from the same word used as a plain name. Both import spellings share
    // one replacement. The macro checks above need the old node and so come first.
    keyword->value.identifier.node =
        header_count ? nodes->n_modules[2][1] : nodes->n_modules[1][1];
    if (exported)
      first->value.identifier.node = nodes->n_modules[0][1];
    state->header_token_index = (unsigned char) header_count;
  } else {
    // Sets the flags back to fixed values instead of saved ones, so comments must have been kept
    // according to the settings when the line began.
    state->keep_comments = !instance->settings.drop_comments;
    state->in_deferred_pragma = 0;
    state->header_names_allowed = 0;
  }

  if (backup && !(backup == 1 && peeked->kind == TK_PRAGMA_EOL)) {
    backup_tokens_direct(instance, backup);
    if (peeked->kind == TK_PRAGMA_EOL)
      instance->lookahead_count--;
  }
}

// ---------------------------------------------------------------------------
// The token stream of the macro expander.

const preprocessor_token *_cpp_lex_token(preprocessor_instance *instance)
{
  for (;;) {
    // Makes sure lex_direct_token has a slot to take. Runs are chained, so a long stretch of kept
    // tokens continues in the next one without moving the earlier tokens.
    if (instance->next_token_slot == instance->current_token_run->limit) {
      instance->current_token_run = next_token_run(instance->current_token_run);
      instance->next_token_slot = instance->current_token_run->base;
    }
    if (instance->next_token_slot < instance->current_token_run->base
        || instance->next_token_slot >= instance->current_token_run->limit)
      report_consistency_failure(this_file, __LINE__, "_cpp_lex_token");

    preprocessor_token *token;
    // Tokens put back by a lookahead still sit in their slots and are served from there. Their
    // line-start flag is looked at again below, just like that of a new token.
    if (instance->lookahead_count) {
      instance->lookahead_count--;
      token = instance->next_token_slot++;
    } else {
      token = lex_direct_token(instance);
    }
    const preprocessor_token *result = token;

    if (token->flags & TF_LINE_START) {
      lexer_flags *state = &instance->state;
      // With collecting_args at 1 a '#' at the start of a line is not run as a directive.
      if (token->kind == TK_HASH && state->collecting_args != 1) {
        if (handle_directive(instance, (token->flags & TF_WHITE_BEFORE) != 0)) {
          // Padding means that the directive left nothing for the caller, so lexing goes on after
          // it. If handle_directive returns false, the '#' itself is passed on as an ordinary
          // token.
          if (instance->directive_result.kind == TK_PADDING)
            continue;
          result = &instance->directive_result;
        }
      } else if (state->in_deferred_pragma) {
        result = &instance->directive_result;
      } else if (token->kind == TK_NAME
                 && (token->value.identifier.node->node_flags & NODE_MODULE_NAME)
                 && !state->skipping_group && !state->collecting_args) {
        // The keyword token is changed in place, so RESULT, which points at it, shows the new
        // node.
        recognise_module_line(instance, token);
      }
      if (instance->callbacks.on_line_change && !state->skipping_group)
        instance->callbacks.on_line_change(instance, result, state->collecting_args);
    }

    // Tokens of a directive are returned even in a skipped group, because conditionals there still
    // have to be read to find the end of the group.
    if (instance->state.directive_mode || instance->state.in_deferred_pragma)
      return result;
    // Reaching this line means that a token turned up outside any directive, so what guard
    // recorded no longer holds. That is also true of tokens about to be dropped.
    instance->guard.valid = false;
    // The end of the input is passed on even while skipping; otherwise the loop would never end on
    // an unclosed conditional.
    if (!instance->state.skipping_group || result->kind == TK_EOF)
      return result;
  }
}

// ---------------------------------------------------------------------------
// Names for clients.

identifier_node *lookup_plain_identifier(preprocessor_instance *instance,
                                         const unsigned char *text)
{
  // Takes the leading identifier characters of TEXT, which must be followed by some other byte,
  // such as a terminator. The name is added to the table if it is new, and gets the same checks as
  // a name met while lexing, so a poisoned one is reported here too.
  const unsigned char *cur = text;
  unsigned hash = 0;
  while (is_idchar(*cur))
    hash = identifier_hash_step(hash, *cur++);
  size_t length = (size_t) (cur - text);
  identifier_node *node = identifier_table_lookup_with_hash(
      instance->identifiers, text, length, identifier_hash_finish(hash, length), true);
  check_identifier(instance, node);
  return node;
}

bool name_is_macro(preprocessor_instance *instance, const unsigned char *text)
{
  if (!is_idstart(*text))
    return false;
  const unsigned char *cur = text;
  unsigned hash = 0;
  while (is_idchar(*cur))
    hash = identifier_hash_step(hash, *cur++);
  size_t length = (size_t) (cur - text);
  // The last argument is false, unlike in lookup_plain_identifier, so that merely asking does not
  // add the name to the table. An unknown name gives null and so is not a macro.
  identifier_node *node = identifier_table_lookup_with_hash(
      instance->identifiers, text, length, identifier_hash_finish(hash, length), false);
  return node && node_is_macro(node);
}

int token_value_kind(const preprocessor_token *token)
{
  // Tells which member of token->value is in use, judged by how the kind is spelled. An operator
  // written as a name, such as "and", keeps its node, so the flag is tested before the paste case.
  int kind = token->kind;
  switch (token_spellings[kind].category) {
  case TOKEN_CATEGORY_IDENTIFIER:
    return TOKEN_VALUE_NODE;
  case TOKEN_CATEGORY_LITERAL:
    return TOKEN_VALUE_TEXT;
  case TOKEN_CATEGORY_OPERATOR:
    if (token->flags & TF_NAMED_OPERATOR)
      return TOKEN_VALUE_NODE;
    return kind == TK_PASTE ? TOKEN_VALUE_PASTE : TOKEN_VALUE_NONE;
  default:
    if (kind == TK_MACRO_ARG)
      return TOKEN_VALUE_MACRO_ARG;
    if (kind == TK_PADDING)
      return TOKEN_VALUE_SOURCE;
    if (kind == TK_PRAGMA)
      return TOKEN_VALUE_PRAGMA;
    return TOKEN_VALUE_NONE;
  }
}
