// Universal character names and identifier characters.
#include "libvarn/ucn.h"

#include "libvarn/charnames.h"
#include "libvarn/internal.h"
#include "libvarn/literals.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

namespace {

// {second, first}: canonical composition joins first and second.
struct composition_pair {
  // The search key: composes does a binary search on this field, so composition_pairs must be
  // sorted by it, with pairs that share a second standing together.
  uint32_t second;
  uint32_t first;
};

} // namespace

#include "libvarn/identifier-char-table.inc"

namespace {

// The bits that admit a character in some language. The NOT_FIRST bits are left out because they
// restrict a permission and do not grant one.
const unsigned language_bits = IDCHAR_C99 | IDCHAR_CXX98 | IDCHAR_C11 | IDCHAR_CXX23;

// Binary search for the first row whose last is not below CODE_POINT; rows must be sorted by last.
// With rows ending at 0x40, 0x5A and 0x60, 0x41 first lowers high to 1, then raises low to 1,
// giving the 0x5A row. A code point past the final row still gets that row, so
// classify_identifier_char checks the upper bound first.
const identifier_char_range *find_range(uint32_t code_point)
{
  unsigned low = 0, high = identifier_char_range_count - 1;
  while (low < high) {
    unsigned middle = (low + high) / 2;
    if (identifier_char_ranges[middle].last < code_point)
      low = middle + 1;
    else
      high = middle;
  }
  return &identifier_char_ranges[low];
}

// Finds the first pair with SECOND, then walks the run of pairs that share it, looking for FIRST.
// KNOWN tells whether SECOND occurs in the table at all, so the caller can tell "does not compose
// with this one" from "no data".
bool composes(uint32_t first, uint32_t second, bool *known)
{
  const composition_pair *end = composition_pairs + sizeof composition_pairs / sizeof *composition_pairs;
  const composition_pair *p = composition_pairs;
  size_t count = (size_t) (end - p);
  while (count) {
    size_t half = count / 2;
    if (p[half].second < second) {
      p += half + 1;
      count -= half + 1;
    } else
      count = half;
  }
  *known = p != end && p->second == second;
  // Pairs with the same second are adjacent, so the walk ends at the first different one.
  for (; p != end && p->second == second; p++)
    if (p->first == first)
      return true;
  return false;
}

// Keeps the worst level met so far: a well-normalized character later in the identifier must not
// lower it again.
void raise_level(normalize_state *state, int level)
{
  if (state->level < level)
    state->level = level;
}

// Folds one accepted character into STATE. It compares C with the state left by the characters
// before it, so it must run once per character, in source order, and store the new state last.
void update_normalization(preprocessor_instance *reader, uint32_t c,
                          const identifier_char_range *row, normalize_state *state)
{
  unsigned flags = row->flags;
  // Nonzero combining classes must not decrease within a run of marks: class 220 after class 230
  // is out of canonical order. Class 0 is exempt because it begins a new run.
  if (row->combining_class && row->combining_class < state->prev_class)
    state->level = NORMALIZED_NONE;
  else if (flags & IDCHAR_NFC_DEPENDS_ON_PREVIOUS) {
    // The last character of combining class 0, not simply the last one: several marks in a row can
    // each compose with the same base.
    uint32_t p = state->previous;
    bool known;
    // Hangul composes by arithmetic, so it is decided here without the pair table. A vowel after a
    // leading consonant would form one syllable.
    if (c >= 0x1161 && c <= 0x1175) {
      if (p >= 0x1100 && p <= 0x1112)
        raise_level(state, NORMALIZED_IDENTIFIER_C);
    } else if (c >= 0x11A8 && c <= 0x11C2) {
      // A trailing consonant joins a syllable that has none yet, which is where the offset is a
      // multiple of 28: 0xAC1C is at offset 28 and qualifies, 0xAC01 is at offset 1 and does not.
      if (p >= 0xAC00 && p <= 0xD7A3 && (p - 0xAC00) % 28 == 0)
        raise_level(state, NORMALIZED_IDENTIFIER_C);
    } else if (composes(p, c, &known))
      state->level = NORMALIZED_NONE;
    else if (!known)
      report_at_level(reader, level_internal_error, "Character %x might not be NFKC", c);
  } else if (flags & IDCHAR_NFKC)
    ;
  else if (flags & IDCHAR_NFC)
    raise_level(state, NORMALIZED_C);
  else if (flags & IDCHAR_NFC_FOR_IDENTIFIERS)
    raise_level(state, NORMALIZED_IDENTIFIER_C);
  else
    state->level = NORMALIZED_NONE;
  state->prev_class = row->combining_class;
  // A mark leaves previous alone, so that the next mark is still compared with the base character.
  if (!row->combining_class)
    state->previous = c;
}

// Reads the name and characters of one universal character name for
// _cpp_valid_ucn, extending the span as it goes.
struct ucn_reader {
  // A private copy of the caller's cursor: when the identifier declines the name, _cpp_valid_ucn
  // returns without writing it back, and the caller's cursor stays behind the letter.
  const unsigned char *cursor;
  const unsigned char *limit;
  location_span *span;
  // Null when the caller does not track locations within the spelling; otherwise it must move in
  // step with cursor, one step per byte.
  string_location_cursor *locations;

  // Tests the limit first, so the end of the input counts as a mismatch and is not read.
  bool at(unsigned char c) const { return cursor < limit && *cursor == c; }

  void advance()
  {
    cursor++;
    if (locations)
      span->finish = next_string_location(locations).finish;
  }
};

// True when the language lacks these escapes and -pedantic style reports are wanted; the escape is
// still accepted.
bool delimited_escapes_pedantic(preprocessor_instance *reader)
{
  return !reader->settings.delimited_escapes && reader->settings.pedantic;
}

// A \N{ or \u{ (LETTER) without its '}', as read_named_ucn returns it: in
// an identifier a warning and false, the characters being tokens of their
// own; elsewhere an error and a stand-in value.
bool refuse_unclosed(preprocessor_instance *reader, char letter, int read,
                     const unsigned char *base, int position, uint32_t *result, bool *reported)
{
  // Position is used as a truth value here and in the two functions below, which relies on
  // IDENT_POS_LITERAL being zero.
  if (position) {
    report_warning_for(reader, REASON_UNICODE,
                       "'\\%c{' not terminated with '}' after %.*s; treating it as separate "
                       "tokens",
                       letter, read, base);
    return false;
  }
  // In a literal the characters read so far are consumed. Setting reported keeps _cpp_valid_ucn
  // from judging the substitute value and reporting a second time.
  report_at_level(reader, level_error, "'\\%c{' not terminated with '}' after %.*s", letter, read,
                  base);
  *result = 1;
  *reported = true;
  return true;
}

// Likewise for \N{} or \u{}, IN at the '}'; WHAT names the fault.
bool refuse_empty(preprocessor_instance *reader, ucn_reader *in, const char *what, int position,
                  uint32_t *result, bool *reported)
{
  if (position) {
    report_warning_for(reader, REASON_UNICODE, "%s; treating it as separate tokens", what);
    return false;
  }
  // Steps over the '}' so that the literal goes on after the whole escape.
  in->advance();
  report_at_level(reader, level_error, "%s", what);
  *result = 1;
  *reported = true;
  return true;
}

// \N{...}: the value, or false when the identifier does not take it.
bool read_named_ucn(preprocessor_instance *reader, ucn_reader *in, const unsigned char *base,
                    int position, uint32_t *result, bool *reported)
{
  const unsigned char *name = in->cursor;
  // Cleared by a lower-case letter or an underscore. Such a name is read to its end anyway, so
  // that the loose lookup can suggest the proper spelling.
  bool strict = true;
  while (in->cursor < in->limit) {
    unsigned char c = *in->cursor;
    if ((c >= 'a' && c <= 'z') || c == '_')
      strict = false;
    else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'))
      break;
    in->advance();
  }
  // Counts from the backslash for the message: \N{AB without a brace gives 5, while length below
  // counts just the name.
  int read = (int) (in->cursor - base);
  if (!in->at('}'))
    return refuse_unclosed(reader, 'N', read, base, position, result, reported);
  size_t length = (size_t) (in->cursor - name);
  if (!length)
    return refuse_empty(reader, in, "empty named universal character escape sequence", position,
                        result, reported);
  in->advance();
  if (delimited_escapes_pedantic(reader))
    report_at_level(reader, level_pedwarn,
                    "named universal character escapes are only valid in C++23");
  int32_t found = -1;
  // The exact lookup is skipped for names that cannot match: wrong letter case, or longer than the
  // longest name.
  if (strict && length <= max_character_name_length)
    found = lookup_character_name((const char *) name, length, character_name_trie, nullptr);
  if (found != -1) {
    *result = (uint32_t) found;
    return true;
  }
  // In an identifier the name falls apart into tokens if the language has no such escapes or the
  // spelling is not strict. A strict but unknown name in a language that has them is an error
  // below.
  if (position && (!reader->settings.delimited_escapes || !strict)) {
    report_warning_for(reader, REASON_UNICODE,
                       "\\N{%.*s} is not a valid universal character; treating it as separate "
                       "tokens",
                       (int) length, name);
    return false;
  }
  *reported = true;
  *result = 0xC0;
  // The suggestion hangs on the error having been given. When a loose match is found, its
  // character also replaces 0xC0 as the value, and convert_identifier_ucns repeats that choice.
  if (report_at_level(reader, level_error, "\\N{%.*s} is not a valid universal character",
                      (int) length, name)) {
    canonical_name_builder builder;
    found = lookup_loose_character_name((const char *) name, length, &builder);
    if (found != -1) {
      report_at_level(reader, level_note, "did you mean \\N{%s}?", builder.text);
      *result = (uint32_t) found;
    }
  }
  return true;
}

// \u{...}: the value, or false when the identifier does not take it.
bool read_delimited_ucn(preprocessor_instance *reader, ucn_reader *in,
                        const unsigned char *base, int position, uint32_t *result,
                        bool *reported)
{
  uint32_t value = 0;
  unsigned significant = 0;
  bool any = false;
  while (in->cursor < in->limit && hex_digit_value(*in->cursor) >= 0) {
    int digit = hex_digit_value(*in->cursor);
    in->advance();
    any = true;
    if (!significant && !digit)
      continue;
    if (significant == 8)
      value |= 0x80000000u; // too many digits: never a valid value
    else {
      value = (value << 4) | (uint32_t) digit;
      significant++;
    }
  }
  int read = (int) (in->cursor - base);
  if (!in->at('}'))
    return refuse_unclosed(reader, 'u', read, base, position, result, reported);
  if (!any)
    return refuse_empty(reader, in, "empty delimited escape sequence", position, result,
                        reported);
  in->advance();
  if (delimited_escapes_pedantic(reader))
    report_at_level(reader, level_pedwarn, "delimited escape sequences are only valid in C++23");
  *result = value;
  return true;
}

} // namespace

unsigned encode_utf8_code_point(uint32_t value, unsigned char out[6])
{
  if (value < 0x80) {
    out[0] = (unsigned char) value;
    return 1;
  }
  unsigned length = value < 0x800 ? 2 : value < 0x10000 ? 3 : value < 0x200000 ? 4
                    : value < 0x4000000 ? 5 : 6;
  static const unsigned char lead_marks[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // Fills the continuation bytes from the back, six bits each; what remains fits the lead byte.
  // For 0x20AC the length is 3: 0xAC and 0x82 are stored last to first, 2 is left over, and the
  // lead becomes 0xE2.
  for (unsigned i = length - 1; i > 0; i--) {
    out[i] = (unsigned char) (0x80 | (value & 0x3F));
    value >>= 6;
  }
  out[0] = (unsigned char) (lead_marks[length] | value);
  return length;
}

// Returns 0 for a character not allowed in identifiers, 1 for one that may start them, and 2 for
// one that may only follow. Accepted characters also update STATE; refused ones leave it
// untouched.
int classify_identifier_char(preprocessor_instance *reader, uint32_t code_point,
                             normalize_state *state)
{
  if (code_point > 0x10FFFF)
    return 0;
  const preprocessor_settings &settings = reader->settings;
  const identifier_char_range *row = find_range(code_point);
  unsigned allowed = language_bits, not_first = 0;
  // Pedantic mode holds the source to the one language in force, the newest rule set being tested
  // first. Otherwise a character is accepted if some language admits it.
  if (settings.pedantic) {
    if (settings.xid_identifier_chars) {
      allowed = IDCHAR_CXX23;
      not_first = IDCHAR_CXX23_NOT_FIRST;
    } else if (settings.c11_identifier_chars) {
      allowed = IDCHAR_C11;
      not_first = IDCHAR_C11_NOT_FIRST;
    } else if (settings.c99_rules) {
      allowed = IDCHAR_C99;
      not_first = IDCHAR_C99_NOT_FIRST;
    }
  }
  if (!(row->flags & allowed))
    return 0;
  update_normalization(reader, code_point, row, state);
  // Zero when no single rule set was chosen, either without pedantic or when none of the three
  // settings applies.
  if (not_first)
    return (row->flags & not_first) ? 2 : 1;
  // Without a single language to follow, a character may start an
  // identifier when any of them lets it.
  unsigned flags = row->flags;
  // IDCHAR_CXX98 suffices by itself because that language has no NOT_FIRST flag.
  bool may_start = ((flags & IDCHAR_C99) && !(flags & IDCHAR_C99_NOT_FIRST)) ||
                   (flags & IDCHAR_CXX98) ||
                   ((flags & IDCHAR_C11) && !(flags & IDCHAR_C11_NOT_FIRST)) ||
                   ((flags & IDCHAR_CXX23) && !(flags & IDCHAR_CXX23_NOT_FIRST));
  return may_start ? 1 : 2;
}

// On false neither *cursor nor *code_point has been written, so the caller can lex the bytes as
// something else.
bool decode_identifier_utf8(preprocessor_instance *reader, const unsigned char **cursor,
                            const unsigned char *limit, int position,
                            normalize_state *state, uint32_t *code_point)
{
  const unsigned char *start = *cursor, *p = start;
  uint32_t c;
  // This decoder returns nonzero on failure, the reverse of the functions here.
  if (decode_utf8_char(&p, limit, &c))
    return false;
  if (position != IDENT_POS_LITERAL) {
    int kind = classify_identifier_char(reader, c, state);
    int length = (int) (p - start);
    if (!kind) {
      // In C a character that does not belong simply ends the identifier. In C++ it is reported
      // and still taken in, so one bad character does not split the name.
      if (!reader->settings.is_cxx)
        return false;
      report_at_level(reader, level_error, "extended character %.*s is not valid in an identifier",
                      length, start);
    } else if (kind == 2 && position == IDENT_POS_FIRST)
      report_at_level(reader, level_error,
                      "extended character %.*s is not valid at the start of an identifier",
                      length, start);
  }
  *cursor = p;
  *code_point = c;
  return true;
}

bool _cpp_valid_ucn(preprocessor_instance *reader, const unsigned char **cursor,
                    const unsigned char *limit, int position, normalize_state *state,
                    uint32_t *code_point, location_span *span,
                    string_location_cursor *cursor_locations)
{
  preprocessor_settings &settings = reader->settings;
  ucn_reader in = {*cursor, limit, span, cursor_locations};
  const unsigned char *base = *cursor - 2; // the backslash
  unsigned char letter = (*cursor)[-1];
  *code_point = 0;

  // One chain, so a name draws at most one of these three compatibility warnings.
  if (!settings.is_cxx && !settings.c99_rules)
    report_at_level(reader, level_warning, "universal character names are only valid in C++ and C99");
  else if (!settings.is_cxx && settings.warn_c90_c99_compat > 0)
    report_warning_for(reader, REASON_C90_C99_COMPAT,
                       "C99's universal character names are incompatible with C90");
  else if (position == IDENT_POS_LITERAL && settings.warn_traditional)
    report_warning_for(reader, REASON_TRADITIONAL, "the meaning of '\\%c' is different in traditional C",
                       letter);

  bool identifier_declines = position != IDENT_POS_LITERAL && !settings.delimited_escapes &&
                             settings.strict_standard;
  uint32_t result = 0;
  bool reported = false;
  if (letter == 'u' && in.at('{')) {
    if (identifier_declines)
      return false;
    in.advance();
    if (!read_delimited_ucn(reader, &in, base, position, &result, &reported))
      return false;
  } else if (letter == 'u' || letter == 'U') {
    unsigned length = letter == 'u' ? 4 : 8;
    for (; length && in.cursor < limit && hex_digit_value(*in.cursor) >= 0; length--) {
      result = (result << 4) | (uint32_t) hex_digit_value(*in.cursor);
      in.advance();
    }
    if (length) {
      // Too few digits in an identifier is no error: the backslash is left to become a token of
      // its own.
      if (position != IDENT_POS_LITERAL)
        return false;
      report_at_level(reader, level_error, "incomplete universal character name %.*s",
                      (int) (in.cursor - base), base);
      result = 1;
      reported = true;
    }
  } else if (letter == 'N') {
    if (!in.at('{')) {
      if (position != IDENT_POS_LITERAL)
        return false;
      report_at_level(reader, level_error, "'\\N' not followed by '{'");
      result = 1;
      reported = true;
    } else {
      if (identifier_declines)
        return false;
      in.advance();
      if (!read_named_ucn(reader, &in, base, position, &result, &reported))
        return false;
    }
  } else {
    report_at_level(reader, level_internal_error, "In _cpp_valid_ucn but not a UCN");
    return false;
  }

  // One message for a bad name: its substitute value goes unchecked.
  if (!reported) {
    int length = (int) (in.cursor - base);
    bool dollar = false;
    if (result < 0xA0) {
      if (position != IDENT_POS_LITERAL && result == 0x24 && settings.dollars_in_identifiers) {
        dollar = true;
        if (settings.warn_dollars && !reader->state.skipping_group) {
          // Cleared so that the report comes once. Inside a skipped group it is neither given nor
          // used up.
          settings.warn_dollars = 0;
          report_at_level(reader, level_pedwarn, "'$' in identifier or number");
        }
      } else if (!settings.is_cxx && result != 0x24 && result != 0x40 && result != 0x60) {
        report_at_level(reader, level_error, "%.*s is not a valid universal character", length,
                        base);
        result = 1;
        reported = true;
      }
    } else if (result >= 0x80000000u || (result >= 0xD800 && result <= 0xDFFF)) {
      report_at_level(reader, level_error, "%.*s is not a valid universal character", length, base);
      result = 1;
      reported = true;
    }
    if (!reported && position == IDENT_POS_LITERAL && result > 0x10FFFF &&
        (!settings.is_cxx || settings.language > LANG_CXX17))
      report_at_level(reader, level_pedwarn, "%.*s is outside the UCS codespace", length,
                         base);
    if (!reported && !dollar && position != IDENT_POS_LITERAL) {
      // A character the tables refuse is reported, yet remains part of the identifier.
      int kind = result > 0x10FFFF ? 0 : classify_identifier_char(reader, result, state);
      if (!kind)
        report_at_level(reader, level_error, "universal character %.*s is not valid in an identifier",
                        length, base);
      else if (kind == 2 && position == IDENT_POS_FIRST)
        report_at_level(reader, level_error,
                        "universal character %.*s is not valid at the start of an identifier",
                        length, base);
    }
  }
  *code_point = result;
  *cursor = in.cursor;
  return true;
}

identifier_node *convert_identifier_ucns(preprocessor_instance *reader,
                                         const unsigned char *spelling, size_t length)
{
  // No universal character name is shorter than its UTF-8 form.
  unsigned char local[256];
  size_t capacity = length + 6;
  unsigned char *buffer =
      capacity <= sizeof local ? local : (unsigned char *) checked_malloc(capacity);
  size_t out = 0;
  const unsigned char *p = spelling, *end = spelling + length;
  while (p < end) {
    // Ordinary bytes, and a backslash that begins no name, are copied as they are.
    if (*p != '\\' || p + 1 == end || (p[1] != 'u' && p[1] != 'U' && p[1] != 'N')) {
      buffer[out++] = *p++;
      continue;
    }
    unsigned char letter = p[1];
    const unsigned char *q = p + 2;
    uint32_t value = 0;
    bool valid = true;
    if (letter == 'N' && (q == end || *q != '{'))
      valid = false;
    else if (letter == 'N') {
      const unsigned char *name = q + 1;
      const unsigned char *close = name;
      while (close < end && *close != '}')
        close++;
      int32_t found = close < end ? lookup_character_name((const char *) name,
                                                          (size_t) (close - name),
                                                          character_name_trie, nullptr)
                                  : -1;
      if (found == -1 && close < end) {
        // An unknown name was reported already; keep the value it got.
        canonical_name_builder builder;
        found = lookup_loose_character_name((const char *) name, (size_t) (close - name),
                                            &builder);
        if (found == -1)
          found = 0xC0;
      }
      valid = found != -1;
      value = (uint32_t) found;
      q = close + 1;
    } else if (letter == 'u' && q < end && *q == '{') {
      // The same digit rule as in read_delimited_ucn; the two must change together.
      unsigned significant = 0;
      for (q++; q < end && *q != '}'; q++) {
        int digit = hex_digit_value(*q);
        if (digit < 0) {
          valid = false;
          break;
        }
        if (!significant && !digit)
          continue;
        if (significant == 8)
          value |= 0x80000000u;
        else {
          value = (value << 4) | (uint32_t) digit;
          significant++;
        }
      }
      // Steps over the '}'. If the loop ran out without finding one, q is now past end, which the
      // check below turns into a refusal.
      q++;
    } else {
      for (unsigned n = letter == 'u' ? 4 : 8; n; n--, q++) {
        int digit = q < end ? hex_digit_value(*q) : -1;
        if (digit < 0) {
          valid = false;
          break;
        }
        value = (value << 4) | (uint32_t) digit;
      }
    }
    if (!valid || q > end) {
      // Copies just the backslash and resumes behind it, so the rest of the malformed name follows
      // as ordinary bytes.
      buffer[out++] = *p++;
      continue;
    }
    if (value >= 0x80000000u || (value >= 0xD800 && value <= 0xDFFF))
      value = 1; // what the lexer's report left it
    unsigned char bytes[6];
    unsigned n = encode_utf8_code_point(value, bytes);
    if (out + n > capacity)
      break;
    memcpy(buffer + out, bytes, n);
    out += n;
    p = q;
  }
  identifier_node *node = identifier_table_lookup(reader->identifiers, buffer, out, true);
  // The heap is used for spellings over 250 bytes, where length + 6 no longer fits local.
  if (buffer != local)
    free(buffer);
  return node;
}
