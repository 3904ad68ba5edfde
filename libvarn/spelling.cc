// Tokens back into text: for messages, stringification and pasting, for
// printing preprocessed output, and for directives that take the rest of a
// line as text.  avoid_paste tells a printer where a blank must separate
// two tokens so that the printed text lexes back into the same tokens.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdlib>
#include <cstring>

// Writers and comparison choose the live member of a token's value by the category token_spellings
// gives its kind. spell_token writes into a buffer its caller has sized with token_length_bound,
// as token_as_text and line_as_text do, while output_token writes the same categories to a stream.
// Non-ASCII characters of identifiers go through utf8_to_ucn on both routes, unless spell_token is
// asked for the spelling as written. output_line and line_as_text consume expanded tokens up to
// TK_EOF, so a line can be taken by one of them but not both.
static const char this_file[] = "libvarn/spelling.cc";

// Indexed directly by token kind, so the entries of token-kinds.def must stand in the order of the
// kind values.
const token_spelling token_spellings[token_kind_count] = {
#define TOKEN_KIND(name, category, spelling) {TOKEN_CATEGORY_##category, spelling},
#include "libvarn/token-kinds.def"
#undef TOKEN_KIND
};

// For TK_HASH up to TK_CLOSE_BRACE when written as digraphs.
static const char *const digraph_spellings[] = {"%:", "%:%:", "<:", ":>", "<%", "%>"};

// The spelling depends on the flags as well as the kind: the kind two past TK_HASH gives "<:" with
// TF_IS_DIGRAPH set and its table text without it.
static const char *operator_spelling(int kind, int flags)
{
  if ((flags & TF_IS_DIGRAPH) && kind >= TK_HASH && kind <= TK_CLOSE_BRACE)
    return digraph_spellings[kind - TK_HASH];
  return token_spellings[kind].text;
}

static inline int category_of(int kind)
{
  return token_spellings[kind].category;
}

// Writes exactly ten bytes with no terminator and returns how many source bytes it used. For C3 A9
// the lead byte has two leading one bits, so length is 2; its low five bits give 3, and (3 << 6) |
// 0x29 is 0xE9, written as \U000000e9.
unsigned utf8_to_ucn(unsigned char *out, const unsigned char *text)
{
  unsigned char lead = *text;
  unsigned length = 0;
  while (length < 7 && (lead & (0x80 >> length)))
    length++;
  // Length 0 is an ASCII byte and length 1 a continuation byte; neither can start a sequence, so
  // callers must handle ASCII themselves and stay on character boundaries.
  if (length < 2 || length > 6)
    report_consistency_failure(this_file, __LINE__, "utf8_to_ucn");
  uint32_t value = lead & ((1u << (7 - length)) - 1);
  for (unsigned i = 1; i < length; i++) {
    if ((text[i] & 0xC0) != 0x80)
      report_consistency_failure(this_file, __LINE__, "utf8_to_ucn");
    value = (value << 6) | (text[i] & 0x3F);
  }
  static const char hex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'U';
  // The digits come from the top four bits down, at shifts 28, 24 and so on to 0, which keeps the
  // leading zeros that \U needs.
  for (int i = 0; i < 8; i++)
    out[2 + i] = (unsigned char) hex[(value >> (28 - 4 * i)) & 0xF];
  return length;
}

// An upper bound for what spell_token writes, whichever way as_written is set. It counts neither a
// terminator nor a separating blank; callers add those.
size_t token_length_bound(const preprocessor_token *token)
{
  switch (category_of(token->kind)) {
  case TOKEN_CATEGORY_IDENTIFIER: {
    // Every byte may become a 10-byte escape; a spelling as written (with
    // universal character names of any form) may be longer still.
    size_t bound = 10 * (size_t) token->value.identifier.node->length;
    const identifier_node *spelling = token->value.identifier.spelling;
    if (spelling && spelling->length > bound)
      bound = spelling->length;
    return bound;
  }
  // Exact, since spell_token copies a literal unchanged. The quotes that output_token puts round a
  // header name are not counted.
  case TOKEN_CATEGORY_LITERAL:
    return token->value.literal.length;
  case TOKEN_CATEGORY_OPERATOR:
    if (token->flags & TF_NAMED_OPERATOR)
      return 10 * (size_t) token->value.identifier.node->length;
    // Must be no smaller than the longest operator text in token_spellings, because spell_token
    // copies that text without checking for room.
    return 6;
  default:
    return 6;
  }
}

// The two positions move at different rates: a two-byte character advances the input by 2 and the
// output by 10. Returns the end of the output, unterminated.
unsigned char *spell_identifier_ucns(unsigned char *out, const identifier_node *node)
{
  const unsigned char *text = node->text;
  for (size_t i = 0; i < node->length;) {
    if (text[i] < 0x80)
      *out++ = text[i++];
    else {
      i += utf8_to_ucn(out, text + i);
      out += 10;
    }
  }
  return out;
}

static unsigned char *copy_text(unsigned char *out, const void *text, size_t length)
{
  memcpy(out, text, length);
  return out + length;
}

// Returns the position after the last byte written and adds no terminator. as_written affects
// identifiers alone and needs their spelling node to be set; an operator name is escaped from its
// node either way.
unsigned char *spell_token(preprocessor_instance *instance, const preprocessor_token *token,
                           unsigned char *out, bool as_written)
{
  switch (category_of(token->kind)) {
  case TOKEN_CATEGORY_OPERATOR:
    if (!(token->flags & TF_NAMED_OPERATOR)) {
      const char *spelling = operator_spelling(token->kind, token->flags);
      return copy_text(out, spelling, strlen(spelling));
    }
    // An operator name is spelled as the identifier it is.
    return spell_identifier_ucns(out, token->value.identifier.node);
  case TOKEN_CATEGORY_IDENTIFIER:
    if (as_written) {
      const identifier_node *spelling = token->value.identifier.spelling;
      return copy_text(out, spelling->text, spelling->length);
    }
    return spell_identifier_ucns(out, token->value.identifier.node);
  case TOKEN_CATEGORY_LITERAL:
    return copy_text(out, token->value.literal.text, token->value.literal.length);
  default:
    // Nothing has been written here, so the caller gets its own position back and sees an empty
    // spelling.
    report_at_level(instance, level_internal_error, "unspellable token %s",
                    token_spellings[token->kind].text);
    return out;
  }
}

const unsigned char *token_as_text(preprocessor_instance *instance,
                                   const preprocessor_token *token)
{
  // The extra byte is for the terminator, which the bound leaves out.
  unsigned char *text = alloc_unaligned(instance, token_length_bound(token) + 1);
  unsigned char *end = spell_token(instance, token, text, false);
  *end = '\0';
  return text;
}

// Needs no token, only its kind and flags. With TF_IS_DIGRAPH the kind must lie between TK_HASH
// and TK_CLOSE_BRACE, as it becomes the index into the digraph spellings.
const char *token_kind_name(int kind, int flags)
{
  if (flags & TF_IS_DIGRAPH)
    return digraph_spellings[kind - TK_HASH];
  if (flags & TF_NAMED_OPERATOR)
    return named_operator_name(kind);
  return token_spellings[kind].text;
}

static void output_identifier(const identifier_node *node, FILE *stream)
{
  const unsigned char *text = node->text;
  for (size_t i = 0; i < node->length;) {
    if (text[i] < 0x80) {
      putc(text[i++], stream);
    } else {
      unsigned char escape[10];
      i += utf8_to_ucn(escape, text + i);
      fwrite(escape, 1, sizeof escape, stream);
    }
  }
}

// The stream counterpart of spell_token, with two differences: a header name gets double quotes
// round its text, and a kind without a spelling is passed over silently instead of being reported.
void output_token(const preprocessor_token *token, FILE *stream)
{
  switch (category_of(token->kind)) {
  case TOKEN_CATEGORY_OPERATOR:
    if (token->flags & TF_NAMED_OPERATOR)
      output_identifier(token->value.identifier.node, stream);
    else
      fputs(operator_spelling(token->kind, token->flags), stream);
    break;
  case TOKEN_CATEGORY_IDENTIFIER:
    output_identifier(token->value.identifier.node, stream);
    break;
  case TOKEN_CATEGORY_LITERAL:
    if (token->kind == TK_HEADER_NAME)
      putc('"', stream);
    fwrite(token->value.literal.text, 1, token->value.literal.length, stream);
    if (token->kind == TK_HEADER_NAME)
      putc('"', stream);
    break;
  default:
    break;
  }
}

// Blanks come only from TF_WHITE_BEFORE, and not before the first token; avoid_paste is not
// consulted. An empty line still produces its newline.
void output_line(preprocessor_instance *instance, FILE *stream)
{
  const preprocessor_token *token = get_expanded_token(instance);
  bool first = true;
  while (token->kind != TK_EOF) {
    if (!first && (token->flags & TF_WHITE_BEFORE))
      putc(' ', stream);
    output_token(token, stream);
    first = false;
    token = get_expanded_token(instance);
  }
  putc('\n', stream);
}

unsigned char *line_as_text(preprocessor_instance *instance, const unsigned char *directive)
{
  size_t name_length = directive ? strlen((const char *) directive) : 0;
  // The 120 spare bytes also cover '#', the blank and the terminator, so a line with no tokens
  // needs no further allocation.
  size_t allocated = 120 + name_length;
  unsigned char *text = (unsigned char *) checked_malloc(allocated);
  size_t used = 0;
  if (directive) {
    text[used++] = '#';
    used = (size_t) (copy_text(text + used, directive, name_length) - text);
    text[used++] = ' ';
  }
  bool first = true;
  for (const preprocessor_token *token = get_expanded_token(instance); token->kind != TK_EOF;
       token = get_expanded_token(instance)) {
    // The two extra bytes are a blank before this token and the terminator. As each round reserves
    // the latter, the final store after the loop has room.
    size_t needed = used + token_length_bound(token) + 2;
    if (needed > allocated) {
      // Doubling keeps reallocations few, but one long token may need more. With 100 of 120 bytes
      // used, a 10-byte identifier needs 202 and gets 240; a 30-byte one needs 402 and gets
      // exactly that.
      allocated = allocated * 2 >= needed ? allocated * 2 : needed;
      text = (unsigned char *) checked_realloc(text, allocated);
    }
    if (!first && (token->flags & TF_WHITE_BEFORE))
      text[used++] = ' ';
    used = (size_t) (spell_token(instance, token, text + used, false) - text);
    first = false;
  }
  text[used] = '\0';
  return text;
}

// Flags must match exactly, so two tokens that differ only in preceding white space are unequal.
int tokens_equal(const preprocessor_token *a, const preprocessor_token *b)
{
  if (a->kind != b->kind || a->flags != b->flags)
    return 0;
  switch (category_of(a->kind)) {
  case TOKEN_CATEGORY_OPERATOR:
    // The one operator whose value is compared: two pastes with different positions are different
    // tokens.
    if (a->kind == TK_PASTE)
      return a->value.paste_position == b->value.paste_position;
    return 1;
  case TOKEN_CATEGORY_NONE:
    if (a->kind == TK_MACRO_ARG)
      return a->value.macro_arg.index == b->value.macro_arg.index
             && a->value.macro_arg.spelling == b->value.macro_arg.spelling;
    return 1;
  case TOKEN_CATEGORY_IDENTIFIER:
    // Comparing pointers is enough because the identifier table holds one node per name. The
    // spelling is compared too, since one name can be written in more than one way.
    return a->value.identifier.node == b->value.identifier.node
           && a->value.identifier.spelling == b->value.identifier.spelling;
  case TOKEN_CATEGORY_LITERAL:
    return a->value.literal.length == b->value.literal.length
           && memcmp(a->value.literal.text, b->value.literal.text, a->value.literal.length) == 0;
  }
  return 0;
}

// The kind test comes first because only then is the identifier member read; an operator name has
// an operator's kind and does not match.
bool token_is_identifier(const preprocessor_token *token, const char *text)
{
  return token->kind == TK_NAME && strcmp((const char *) token->value.identifier.node->text, text) == 0;
}

// ---------------------------------------------------------------------------
// Paste avoidance.

static inline bool identifier_byte(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Relies on the order of the token kinds: each range must stay contiguous, with the user-defined
// kinds in step.
static inline bool is_string_or_char(int kind)
{
  return (kind >= TK_CHAR && kind <= TK_UTF8CHAR) || (kind >= TK_STRING && kind <= TK_UTF8STRING)
         || (kind >= TK_CHAR_USERDEF && kind <= TK_UTF8STRING_USERDEF);
}

// The first byte of a literal's text, or 0.
static inline unsigned char literal_start(const preprocessor_token *token)
{
  if (category_of(token->kind) != TOKEN_CATEGORY_LITERAL || !token->value.literal.length)
    return 0;
  return token->value.literal.text[0];
}

// token1 is printed first. Below, b is its kind and a is that of token2; c is the first character
// of token2 if it is an operator, and first is its first byte if it is a literal, each 0
// otherwise. For '+' before '+', c is '+' and the answer is true; for '+' before '-' it is false.
bool avoid_paste(preprocessor_instance *instance, const preprocessor_token *token1,
                 const preprocessor_token *token2)
{
  const preprocessor_settings *s = &instance->settings;
  int b = token1->kind, a = token2->kind;
  // An operator name is printed as letters, so it joins its neighbours as a name does.
  if (token1->flags & TF_NAMED_OPERATOR)
    b = TK_NAME;
  if (token2->flags & TF_NAMED_OPERATOR)
    a = TK_NAME;
  int c = 0;
  // The flags matter: a '#' written as "%:" gives '%' here, and after '<' that would read as the
  // digraph "<%".
  if (category_of(a) == TOKEN_CATEGORY_OPERATOR)
    c = operator_spelling(a, token2->flags)[0];
  else if (a == TK_COMMENT)
    c = literal_start(token2);
  unsigned char first = literal_start(token2);

  // Only the first character is tested, so a following "==" is kept apart as well as "=".
  if (b <= TK_LAST_EQ_FORMABLE && c == '=')
    return true;
  switch (b) {
  // Covers ">>" and, after "<=", the three-way "<=>".
  case TK_GREATER:
  case TK_LESS_EQ:
    return c == '>';
  case TK_LESS:
    return c == '<' || c == '%' || c == ':';
  case TK_PLUS:
    return c == '+';
  case TK_MINUS:
    return c == '-' || c == '>';
  case TK_DIV:
    return c == '/' || c == '*';
  // One test serves both: '%' could begin "%:" or "%>", and ':' could begin "::" or ":>".
  case TK_MOD:
  case TK_COLON:
    return c == ':' || c == '>';
  case TK_AND:
    return c == '&';
  case TK_OR:
    return c == '|';
  case TK_DEREF:
    return c == '*';
  // A number after the dot would be read as its fraction; ".*" is a single token only in C++.
  case TK_DOT:
    return c == '.' || c == '%' || a == TK_NUMBER || (c == '*' && s->is_cxx);
  case TK_HASH:
    return c == '#' || c == '%';
  case TK_QUERY:
    // "??" and a third character would be a trigraph.
    return c == '?' && s->convert_trigraphs;
  case TK_OPEN_SQUARE:
    // "<:" and ':' would read as "<" then "::" in C++11.
    return (token1->flags & TF_IS_DIGRAPH) && c == ':';
  case TK_NAME:
  case TK_PRAGMA:
    // Any number that starts with a digit, and any literal that starts
    // with an identifier character (a prefix) or a quote, joins the name.
    return a == TK_NAME || (a == TK_NUMBER && identifier_byte(first))
           || (first && (identifier_byte(first) || first == '\'' || first == '"'));
  // A preprocessing number takes in letters, dots, a quote as digit separator, and a sign after an
  // exponent letter. The number's last character is not examined, so '+' and '-' are kept apart
  // from every number, not just from one like 1e.
  case TK_NUMBER:
    return a == TK_NUMBER || a == TK_NAME || a == TK_CHAR || c == '.' || c == '+' || c == '-'
           || (first && (identifier_byte(first) || first == '\''));
  // A backslash before a name such as u00e9 would turn into a universal character name.
  case TK_OTHER:
    if (token1->value.literal.text[0] == '\\' && a == TK_NAME)
      return true;
    return s->objective_c && token1->value.literal.text[0] == '@'
           && (a == TK_NAME || a == TK_STRING);
  default:
    if (!is_string_or_char(b) || !s->user_defined_literals)
      return false;
    // A suffix starts with an identifier-start character and, once
    // started, takes digits too.
    if (a == TK_NAME)
      return true;
    // This literal already has a suffix, so digits extend it: after "x"_a, a 1 would make _a1.
    if (b >= TK_CHAR_USERDEF)
      return identifier_byte(first);
    // No suffix yet, and a digit cannot start one, so a string followed by 1 needs no blank.
    return identifier_byte(first) && !(first >= '0' && first <= '9');
  }
}
