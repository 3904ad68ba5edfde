// Macro definitions: reading the rest of a #define line into a
// definition with the standard's constraints, redefinition checks, the
// definition as text, and the built-in macros' expansions.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"
#include "support/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Turns the rest of a #define line into a stored macro definition, and turns macros back into text
// or into tokens. create_definition drives the first half: it reads parameters and body token by
// token, undoes the temporary marks on the parameter names, compares the result with an older
// definition, then attaches it to the name's node. While a definition is being read, parameter
// nodes carry their index in place of their own meaning, and the old meanings wait in the
// instance's macro buffer, which the definition printer also writes to. Built-in macros take
// another path: their value is written as text, lexed again as one token and pushed as a context.
struct saved_parameter {
  identifier_node *node;
  // Must be kept because save_parameter overwrites the node's value with the parameter index; a
  // parameter may share its name with an existing macro.
  decltype(identifier_node::value) value;
  unsigned kind;
};

// The parameter spelling nodes of the definition being read.
struct parameter_list {
  // Grown with realloc and freed by create_definition; read_definition copies the entries into
  // longer-lived storage first.
  identifier_node **spellings;
  unsigned count;
  unsigned allocated;
};

// Grows to exactly SIZE and never shrinks. The block may move, so pointers into macro_buffer taken
// before a call must be fetched again afterwards.
static void grow_macro_buffer(preprocessor_instance *reader, size_t size)
{
  if (reader->macro_buffer_length < size) {
    reader->macro_buffer =
        static_cast<unsigned char *>(checked_realloc(reader->macro_buffer, size));
    reader->macro_buffer_length = (unsigned) size;
  }
}

// Marks NODE as parameter number count + 1 after saving its old meaning. NODE is the identity used
// for lookups, while SPELLING is what the definition stores and prints. Returns false, with
// nothing recorded, for a duplicate.
static bool save_parameter(preprocessor_instance *reader, parameter_list *list,
                           identifier_node *node, identifier_node *spelling)
{
  // A node still carrying this kind was saved earlier in the same list, so the mark itself detects
  // duplicates: in (a, b, a) the second a stops here. It also ensures that no node is saved twice,
  // which would overwrite its real meaning with the mark.
  if (node->node_kind == NODE_MACRO_PARAM) {
    report_at_level(reader, level_error, "duplicate macro parameter \"%s\"",
                    (const char *) node->text);
    return false;
  }
  unsigned n = list->count;
  grow_macro_buffer(reader, (n + 1) * sizeof(saved_parameter));
  // Fetched after the grow, as the realloc may have moved the entries saved so far. Nothing else
  // may write to macro_buffer until restore_parameters has run.
  saved_parameter *saved = reinterpret_cast<saved_parameter *>(reader->macro_buffer);
  saved[n].node = node;
  saved[n].value = node->value;
  saved[n].kind = node->node_kind;
  if (n == list->allocated) {
    // Capacity runs 0, 8, 24, 56.
    list->allocated = list->allocated * 2 + 8;
    list->spellings = static_cast<identifier_node **>(
        checked_realloc(list->spellings, list->allocated * sizeof(identifier_node *)));
  }
  list->spellings[n] = spelling;
  list->count++;
  node->node_kind = NODE_MACRO_PARAM;
  // Indexes start at 1: for (x, y), x gets 1 and y gets 2. read_definition copies this number into
  // each argument token of the body.
  node->value.param_index = (unsigned short) (n + 1);
  return true;
}

// Undoes save_parameter for the first COUNT entries, last one first. COUNT must be the list's own
// count, which leaves out a rejected duplicate.
static void restore_parameters(preprocessor_instance *reader, unsigned count)
{
  saved_parameter *saved = reinterpret_cast<saved_parameter *>(reader->macro_buffer);
  for (unsigned i = count; i-- > 0;) {
    saved[i].node->value = saved[i].value;
    saved[i].node->node_kind = saved[i].kind;
  }
}

// STORAGE must be large enough for the header and the tokens. Only the part before exp is zeroed,
// so the caller has to fill in the token area itself.
static macro_definition *new_macro_definition(preprocessor_instance *reader, int kind,
                                              void *storage)
{
  macro_definition *macro = static_cast<macro_definition *>(storage);
  memset(macro, 0, offsetof(macro_definition, exp));
  macro->definition_location = reader->directive_location;
  // With the unused-macro warning off, each macro starts out as used, which makes
  // warn_if_unused_macro pass over it.
  macro->used = !reader->settings.warn_unused_macros;
  macro->in_system_header = buffer_in_system_header(reader);
  macro->kind = kind;
  return macro;
}

// Detaches the definition from the name without releasing memory, since definitions live in the
// instance's own allocation. Flags other than the two cleared here, such as NODE_WARN_ON_REDEFINE,
// survive.
void free_macro_definition(identifier_node *node)
{
  node->node_kind = NODE_VOID;
  node->value.macro = nullptr;
  node->node_flags &= ~(NODE_DISABLED | NODE_USED);
}

// Definitions can be longer than a token run: their tokens are lexed
// into a window of our own, whose first slot keeps the previous token for
// the reports about the current one.
static preprocessor_token lex_definition_token(preprocessor_instance *reader)
{
  // The window is a local array, so the token is returned by value and the reader's slot pointer
  // is put back before returning.
  preprocessor_token window[2];
  preprocessor_token *saved = reader->next_token_slot;
  // Needs a valid token just before next_token_slot. The slot is refreshed below, so the next call
  // finds this call's token there as its previous one.
  window[0] = saved[-1];
  reader->next_token_slot = &window[1];
  preprocessor_token token = *lex_direct_token(reader);
  reader->next_token_slot = saved;
  saved[-1] = token;
  return token;
}

// Parameter list, after the '('.
static bool parse_parameters(preprocessor_instance *reader, parameter_list *list, bool *variadic)
{
  const preprocessor_settings &settings = reader->settings;
  // True when the last thing accepted was a name, so a comma, an ellipsis or the closing
  // parenthesis may follow. In the switch below, continue accepts a token and break leads to the
  // error report.
  bool after_name = false;
  *variadic = false;
  for (;;) {
    preprocessor_token lexed = lex_definition_token(reader);
    const preprocessor_token *token = &lexed;
    switch (token->kind) {
    case TK_COMMENT:
      // Comments reach this point as tokens when they are kept in expansions; they may stand
      // anywhere in the list and leave the state alone.
      if (!settings.drop_comments_in_expansion)
        continue;
      break;
    case TK_NAME:
      if (after_name || *variadic)
        break;
      if (!save_parameter(reader, list, token->value.identifier.node,
                          token->value.identifier.spelling))
        return false;
      after_name = true;
      continue;
    case TK_CLOSE_PAREN:
      // Accepts (), (a) and (...). For (a,) the list is not empty and no name follows the comma,
      // so control falls into the comma case, which rejects it as well.
      if (after_name || list->count == 0 || *variadic)
        return true;
      [[fallthrough]];
    case TK_COMMA:
      if (!after_name || *variadic)
        break;
      after_name = false;
      continue;
    case TK_ELLIPSIS:
      if (*variadic)
        break;
      // An ellipsis with no name before it adds __VA_ARGS__ as a parameter of its own. After a
      // name, as in (args...), that name is already saved and becomes the variadic parameter.
      if (!after_name) {
        identifier_node *va_args = reader->spec_nodes.n__VA_ARGS__;
        if (!save_parameter(reader, list, va_args, va_args))
          return false;
        // Set before the body is lexed, so that the variadic names are accepted there;
        // create_definition clears it once the definition has been read, whether or not that
        // succeeded.
        reader->state.variadic_names_allowed = 1;
        if (!settings.c99_rules && settings.pedantic && settings.warn_variadic_macros)
          report_pedwarn_for(reader, REASON_VARIADIC_MACROS,
                             settings.is_cxx
                                 ? "anonymous variadic macros were introduced in C++11"
                                 : "anonymous variadic macros were introduced in C99");
        else if (settings.warn_c90_c99_compat > 0 && !settings.is_cxx)
          report_warning_for(reader, REASON_NONE,
                             "anonymous variadic macros were introduced in C99");
      } else if (settings.pedantic && settings.warn_variadic_macros) {
        report_pedwarn_for(reader, REASON_VARIADIC_MACROS,
                           settings.is_cxx ? "ISO C++ does not permit named variadic macros"
                                           : "ISO C does not permit named variadic macros");
      }
      *variadic = true;
      continue;
    // The end of the line also lands here; the report below tells it apart from an unexpected
    // token.
    default:
      break;
    }
    // Anything not accepted above.
    if (*variadic)
      report_at_level(reader, level_error, "expected ')' after \"...\"");
    else if (token->kind == TK_EOF)
      report_at_level(reader, level_error,
                      after_name ? "expected ')' before end of line"
                                 : "expected parameter name before end of line");
    else
      report_at_level(reader, level_error,
                      after_name ? "expected ',' or ')', found \"%s\""
                                 : "expected parameter name, found \"%s\"",
                      (const char *) token_as_text(reader, token));
    return false;
  }
}

static bool is_identifier_start(unsigned char c, bool dollars)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c == '$' && dollars);
}

static bool is_identifier_char(unsigned char c, bool dollars)
{
  return is_identifier_start(c, dollars) || (c >= '0' && c <= '9');
}

// Traditional C replaced parameter names inside string literals.
static void check_trad_stringification(preprocessor_instance *reader,
                                       const parameter_list *list,
                                       const preprocessor_token *token)
{
  bool dollars = reader->settings.dollars_in_identifiers;
  const unsigned char *p = token->value.literal.text;
  // Stops before the last character, which is the closing quote.
  const unsigned char *limit = p + token->value.literal.length - 1;
  while (p < limit && *p != '"' && *p != '\'')
    p++;
  // The loop above skipped any encoding prefix up to the opening quote; this steps over the quote
  // itself.
  for (p++; p < limit;) {
    // Characters that cannot start a name are passed one by one, so in "3n" the digit is skipped
    // and n is still compared with the parameters.
    if (!is_identifier_start(*p, dollars)) {
      p++;
      continue;
    }
    const unsigned char *start = p;
    while (p < limit && is_identifier_char(*p, dollars))
      p++;
    size_t length = p - start;
    for (unsigned i = 0; i < list->count; i++) {
      const identifier_node *name = list->spellings[i];
      if (name->length == length && memcmp(name->text, start, length) == 0) {
        report_warning_for(reader, REASON_TRADITIONAL,
                           "macro argument \"%s\" would be stringified in traditional C",
                           (const char *) name->text);
        // Parameter names are distinct, so one match settles this word. A parameter that occurs
        // twice in the literal is reported twice.
        break;
      }
    }
  }
}

// The whitespace the standard wants between a macro name and its body.
static void warn_missing_whitespace(preprocessor_instance *reader,
                                    const preprocessor_token *token)
{
  // Reached for a body that touches the macro name and does not begin with '('. The C99 rules make
  // it a pedantic error for every kind of token; under older rules the severity depends on the
  // token.
  const preprocessor_settings &settings = reader->settings;
  if (token->kind == TK_COMMENT) {
    if (settings.c99_rules)
      report_pedwarn_for(reader, REASON_NONE,
                         settings.is_cxx ? "ISO C++11 requires whitespace after the macro name"
                                         : "ISO C99 requires whitespace after the macro name");
    else
      report_warning_for(reader, REASON_NONE, "missing whitespace after the macro name");
    return;
  }
  if (settings.c99_rules) {
    report_pedwarn_for(reader, REASON_NONE,
                       settings.is_cxx ? "ISO C++11 requires whitespace after the macro name"
                                       : "ISO C99 requires whitespace after the macro name");
    return;
  }
  static const char basic[] = "!\"#%&'()*+,-./:;<=>?[\\]^{|}~";
  // Under the older rules, a stray character outside the list above, such as a backquote, is
  // treated more severely than ordinary punctuation: X+1 gets the plain warning.
  bool pedantic = token->kind == TK_ATSIGN || token->kind == TK_AT_NAME
                  || token->kind == TK_OBJC_STRING
                  || (token->kind == TK_OTHER && !strchr(basic, token->value.literal.text[0]));
  if (pedantic)
    report_pedwarn_for(reader, REASON_NONE, "missing whitespace after the macro name");
  else
    report_warning_for(reader, REASON_NONE, "missing whitespace after the macro name");
}

// A growing array that starts as all zeros. The owner frees tokens; read_definition does so after
// copying them into the final definition.
struct token_list {
  preprocessor_token *tokens;
  unsigned count;
  unsigned allocated;

  // May move the array, so references to earlier elements do not survive a call. Capacity runs 0,
  // 16, 48, 112.
  void push(const preprocessor_token &token)
  {
    if (count == allocated) {
      allocated = allocated * 2 + 16;
      tokens = static_cast<preprocessor_token *>(
          checked_realloc(tokens, allocated * sizeof(preprocessor_token)));
    }
    tokens[count++] = token;
  }
};

// Reads the replacement list; null after a reported error.
static macro_definition *read_definition(preprocessor_instance *reader, parameter_list *list)
{
  const preprocessor_settings &settings = reader->settings;
  // Whether this token has whitespace before it decides the macro's form: F(x) takes parameters,
  // while F (x) is an object-like macro whose body starts with the parenthesis.
  preprocessor_token first = lex_definition_token(reader);
  bool function_like = false, variadic = false;

  if (first.flags & TF_WHITE_BEFORE) {
    // The body starts here.
  } else if (first.kind == TK_OPEN_PAREN) {
    function_like = true;
    // Returning at once is fine here, as neither token list has allocated anything yet. The caller
    // restores the parameters and frees LIST.
    if (!parse_parameters(reader, list, &variadic))
      return nullptr;
  } else if (first.kind != TK_EOF
             && !(first.kind == TK_COMMENT && !settings.drop_comments_in_expansion)) {
    warn_missing_whitespace(reader, &first);
  } else if (first.kind == TK_COMMENT) {
    warn_missing_whitespace(reader, &first);
  }

  // body holds the tokens of the expansion, with # and ## folded into flags on their neighbours.
  // extra holds those ## tokens that directly follow another ##, which flags cannot express.
  token_list body = {nullptr, 0, 0};
  token_list extra = {nullptr, 0, 0};
  void *tracker = nullptr;
  bool ok = false;
  bool after_paste = false;
  // In an object-like macro the first token already belongs to the body; in a function-like one it
  // was the '(' and a new token is needed.
  preprocessor_token token = function_like ? lex_definition_token(reader) : first;
  for (;;) {
    if (token.kind == TK_NAME && token.value.identifier.node->node_kind == NODE_MACRO_PARAM) {
      // Index and spelling are both read before the token's value is rewritten as a macro
      // argument, so the order holds even where the two forms share storage.
      identifier_node *spelling = token.value.identifier.spelling;
      unsigned index = token.value.identifier.node->value.param_index;
      token.kind = TK_MACRO_ARG;
      token.value.macro_arg.index = index;
      token.value.macro_arg.spelling = spelling;
    } else if (settings.warn_traditional && function_like
               && (token.kind == TK_STRING || token.kind == TK_CHAR)) {
      check_trad_stringification(reader, list, &token);
    }

    if (function_like && body.count && body.tokens[body.count - 1].kind == TK_HASH
        && token.kind != TK_EOF) {
      // Besides a parameter, # may be applied to __VA_OPT__, but only in a variadic macro.
      bool va_opt = token.kind == TK_NAME && variadic
                    && token.value.identifier.node == reader->spec_nodes.n__VA_OPT__;
      // Folds the # into its operand. The operand keeps its own leading space as
      // TF_WHITE_BEFORE_PASTE and takes over the space that stood before the #, so a # x ends up
      // as a followed by one flagged argument token with a space before it.
      if (token.kind == TK_MACRO_ARG || va_opt) {
        const preprocessor_token &hash = body.tokens[body.count - 1];
        token.flags |= TF_STRINGIFY_PARAM;
        if (token.flags & TF_WHITE_BEFORE)
          token.flags |= TF_WHITE_BEFORE_PASTE;
        if (hash.flags & TF_IS_DIGRAPH)
          token.flags |= TF_HASH_WAS_DIGRAPH;
        token.flags = (token.flags & ~TF_WHITE_BEFORE) | (hash.flags & TF_WHITE_BEFORE);
        // Drops the #, and the operand is pushed into its place further down. The hash reference
        // must not be used after that push.
        body.count--;
      } else if (settings.language != LANG_ASM) {
        report_at_level(reader, level_error, "'#' is not followed by a macro parameter");
        goto done;
      }
    }

    if (token.kind == TK_EOF) {
      // Catches a ## with nothing to its right, which shows up only once the line has ended.
      if (after_paste) {
        report_at_level(reader, level_error,
                        "'##' cannot appear at either end of a macro expansion");
        goto done;
      }
      // Called with no token to mark the end of the body, which lets the check reject a __VA_OPT__
      // left incomplete.
      if (!check_va_opt_definition(reader, variadic, nullptr, &tracker))
        goto done;
      ok = true;
      break;
    }

    if (token.kind == TK_PASTE) {
      // The left operand must already be in the body, so a leading ## is an error.
      if (body.count == 0) {
        report_at_level(reader, level_error,
                        "'##' cannot appear at either end of a macro expansion");
        goto done;
      }
      if (after_paste) {
        // Remembers the body index of the token to its left. For a ## ## b the first ## becomes a
        // flag on a, and the second is stored in extra with position 0.
        token.value.paste_position = body.count - 1;
        extra.push(token);
      } else {
        preprocessor_token &previous = body.tokens[body.count - 1];
        // The ## itself is not stored: a ## b becomes two tokens, the first flagged. Its digraph
        // spelling and leading space move onto the left operand too.
        previous.flags |= TF_PASTE_WITH_NEXT;
        if (token.flags & TF_IS_DIGRAPH)
          previous.flags |= TF_HASH_WAS_DIGRAPH;
        if (token.flags & TF_WHITE_BEFORE)
          previous.flags |= TF_WHITE_BEFORE_PASTE;
      }
      after_paste = true;
      if (!check_va_opt_definition(reader, variadic, &token, &tracker))
        goto done;
    } else {
      after_paste = false;
      if (!check_va_opt_definition(reader, variadic, &token, &tracker))
        goto done;
      body.push(token);
    }
    token = lex_definition_token(reader);
  }

done:
  // Runs on success and on every error that jumps here, so the __VA_OPT__ state does not outlive
  // the call.
  discard_va_opt_definition(&tracker);
  macro_definition *macro = nullptr;
  if (ok) {
    unsigned count = body.count + extra.count;
    // Leaves room for at least one token, even when the body is empty.
    size_t size = offsetof(macro_definition, exp.tokens) + (count ? count : 1) * sizeof(preprocessor_token);
    // Allocated only after the whole line has been accepted, with the exact size known. For a ##
    // ## b that is three tokens: a, b and one extra.
    macro = new_macro_definition(reader, MACRO_ORDINARY, alloc_aligned(reader, size));
    macro->function_like = function_like;
    macro->variadic = variadic;
    macro->param_count = (uint16_t) list->count;
    if (list->count) {
      identifier_node **params = reinterpret_cast<identifier_node **>(
          alloc_aligned(reader, list->count * sizeof(identifier_node *)));
      // The parameter array needs its own copy, because the caller frees the list's array.
      memcpy(params, list->spellings, list->count * sizeof(identifier_node *));
      macro->parm.params = params;
    }
    if (body.count) {
      memcpy(macro->exp.tokens, body.tokens, body.count * sizeof(preprocessor_token));
      // Space between the macro name and its body is not part of the definition, so differing
      // amounts of it do not make two definitions differ.
      macro->exp.tokens[0].flags &= ~TF_WHITE_BEFORE;
    }
    if (extra.count) {
      memcpy(macro->exp.tokens + body.count, extra.tokens, extra.count * sizeof(preprocessor_token));
      macro->extra_paste_tokens = 1;
    }
    // Includes the extra ## tokens, which sit after the real ones. Code that wants just the
    // expansion goes through macro_real_count, as the printer below does.
    macro->count = count;
  }
  free(body.tokens);
  free(extra.tokens);
  return macro;
}

// Returns true when the two differ. Parameters are compared by spelling node, so f(a) a and f(b) b
// count as different, as the standard requires.
bool compare_macro_definitions(const macro_definition *a, const macro_definition *b)
{
  if (a->param_count != b->param_count || a->function_like != b->function_like
      || a->variadic != b->variadic)
    return true;
  for (unsigned i = 0; i < a->param_count; i++)
    if (a->parm.params[i] != b->parm.params[i])
      return true;
  // The kind of A decides for both; past this point their expansions are taken to be token lists.
  if (a->kind == MACRO_TRADITIONAL)
    return expansions_differ_trad(a, b);
  if (a->count != b->count)
    return true;
  for (unsigned i = 0; i < a->count; i++)
    if (!tokens_equal(&a->exp.tokens[i], &b->exp.tokens[i]))
      return true;
  return false;
}

// The constant result 1 carries no finding; with the ignored last argument it gives the function
// the shape of a callback for walking the identifiers.
int warn_if_unused_macro(preprocessor_instance *reader, identifier_node *node, void *)
{
  if (node->node_kind != NODE_USER_MACRO || !node->value.macro)
    return 1;
  macro_definition *macro = node->value.macro;
  if (macro->used)
    return 1;
  const file_line_map *map = find_file_line_map(reader->line_table, macro->definition_location);
  // Reports just the macros defined in a file that nothing included, which leaves out those from
  // headers.
  if (map && map->included_from == 0)
    report_warning_at_line(reader, REASON_UNUSED_MACROS, macro->definition_location, 0,
                           "macro \"%s\" is not used", (const char *) node->text);
  return 1;
}

// The order of the tests matters: the explicit flag wins over everything, built-ins follow their
// own setting, and conditional macros are passed over before their definition is looked up. What
// remains warns only if the definitions differ.
static bool warn_of_redefinition(preprocessor_instance *reader, identifier_node *node,
                                 const macro_definition *macro)
{
  if (node->node_flags & NODE_WARN_ON_REDEFINE)
    return true;
  if (node->node_kind == NODE_BUILTIN_MACRO)
    return reader->settings.warn_builtin_macro_redefined;
  if (node->node_flags & NODE_CONDITIONAL)
    return false;
  const macro_definition *old = resolve_macro_definition(reader, node, reader->directive_location);
  return old && compare_macro_definitions(old, macro);
}

bool create_definition(preprocessor_instance *reader, identifier_node *node)
{
  macro_definition *macro;
  if (reader->settings.traditional_mode) {
    macro = create_trad_definition(reader);
  } else {
    parameter_list list = {nullptr, 0, 0};
    macro = read_definition(reader, &list);
    reader->state.variadic_names_allowed = 0;
    // Must come before the name's node is looked at below: in #define f(f) the macro's own node is
    // marked as a parameter until this point. It also runs after a failed read.
    restore_parameters(reader, list.count);
    free(list.spellings);
  }
  // The old definition has not been touched yet, so a faulty #define leaves it in force.
  if (!macro)
    return false;

  if (node_is_macro(node)) {
    // The old definition is about to be dropped, so this is the last chance to report that it was
    // never used.
    if (reader->settings.warn_unused_macros)
      warn_if_unused_macro(reader, node, nullptr);
    if (warn_of_redefinition(reader, node, macro)) {
      int reason = node->node_kind == NODE_BUILTIN_MACRO
                           && !(node->node_flags & NODE_WARN_ON_REDEFINE)
                       ? REASON_BUILTIN_MACRO_REDEFINED
                       : REASON_NONE;
      bool issued = report_pedwarn_at_line(reader, reason, reader->directive_location, 0,
                                           "\"%s\" redefined", (const char *) node->text);
      // Needs the old definition's location, so it has to come before the node is cleared. The
      // note is left out when the main diagnostic was suppressed.
      if (issued && node->node_kind == NODE_USER_MACRO && node->value.macro)
        report_at_location(reader, level_note, node->value.macro->definition_location,
                           "this is the location of the previous definition");
    }
    free_macro_definition(node);
  }

  node->node_kind = NODE_USER_MACRO;
  node->value.macro = macro;
  const char *name = (const char *) node->text;
  // Names reserved by the standard complain about any later redefinition, even an identical one.
  // The three exceptions are macros that programs define themselves to control C library headers.
  if (strncmp(name, "__STDC_", 7) == 0 && strcmp(name, "__STDC_FORMAT_MACROS") != 0
      && strcmp(name, "__STDC_LIMIT_MACROS") != 0 && strcmp(name, "__STDC_CONSTANT_MACROS") != 0)
    node->node_flags |= NODE_WARN_ON_REDEFINE;
  // From here on it is an ordinary macro; with the flag left set, warn_of_redefinition would stay
  // silent about later changes.
  node->node_flags &= ~NODE_CONDITIONAL;
  return true;
}

// The definition as text, in the instance's macro buffer.
const unsigned char *macro_definition_text_of(preprocessor_instance *reader,
                                              const identifier_node *node,
                                              const macro_definition *macro)
{
  // Measures first and writes second; a piece added to one pass must be added to the other. An
  // identifier byte can grow to at most ten, the length of a \UXXXXXXXX escape, and the 2 covers
  // the space after the head and the final NUL.
  size_t length = node->length * 10 + 2;
  if (macro->function_like) {
    // The two parentheses and two dots of a closing ellipsis; the third dot fits in the separator
    // byte counted for the last parameter, which has no comma after it.
    length += 4;
    for (unsigned i = 0; i < macro->param_count; i++)
      length += macro->parm.params[i]->length + 1;
  }
  unsigned count = macro_real_count(macro);
  if (macro->kind == MACRO_TRADITIONAL) {
    length += replacement_text_length(macro);
  } else {
    for (unsigned i = 0; i < count; i++) {
      const preprocessor_token *token = &macro->exp.tokens[i];
      length += token->kind == TK_MACRO_ARG ? token->value.macro_arg.spelling->length
                                            : token_length_bound(token);
      if (token->flags & TF_STRINGIFY_PARAM)
        length++;
      if (token->flags & TF_PASTE_WITH_NEXT)
        length += 3;
      if (token->flags & TF_WHITE_BEFORE)
        length++;
    }
  }
  // For f(x,y...) #x ## y the estimate is 12 + 4 + 4 + 5 + 2 = 27 bytes, of which 18 are used with
  // the NUL. The returned text lasts until the macro buffer is next used.
  grow_macro_buffer(reader, length);
  unsigned char *out = spell_identifier_ucns(reader->macro_buffer, node);
  if (macro->function_like) {
    *out++ = '(';
    for (unsigned i = 0; i < macro->param_count; i++) {
      const identifier_node *param = macro->parm.params[i];
      // An anonymous variadic parameter prints as a bare ellipsis, and a named one as its name
      // followed by the ellipsis.
      if (param != reader->spec_nodes.n__VA_ARGS__) {
        memcpy(out, param->text, param->length);
        out += param->length;
      }
      if (i + 1 < macro->param_count)
        *out++ = ',';
      else if (macro->variadic) {
        memcpy(out, "...", 3);
        out += 3;
      }
    }
    *out++ = ')';
  }
  *out++ = ' ';
  if (macro->kind == MACRO_TRADITIONAL) {
    out = copy_replacement_text(macro, out);
  } else {
    for (unsigned i = 0; i < count; i++) {
      const preprocessor_token *token = &macro->exp.tokens[i];
      if (token->flags & TF_WHITE_BEFORE)
        *out++ = ' ';
      if (token->flags & TF_STRINGIFY_PARAM)
        *out++ = '#';
      if (token->kind == TK_MACRO_ARG) {
        const identifier_node *spelling = token->value.macro_arg.spelling;
        memcpy(out, spelling->text, spelling->length);
        out += spelling->length;
      } else {
        out = spell_token(reader, token, out, true);
      }
      // Writes the ## back from the flag on its left operand. The space after it comes from the
      // next token's own flag.
      if (token->flags & TF_PASTE_WITH_NEXT) {
        memcpy(out, " ##", 3);
        out += 3;
      }
    }
  }
  *out = '\0';
  return reader->macro_buffer;
}

// Null when the name has no definition to print.
const unsigned char *macro_definition_text(preprocessor_instance *reader, identifier_node *node)
{
  macro_definition *macro = resolve_macro_definition(reader, node, 0);
  if (!macro)
    return nullptr;
  return macro_definition_text_of(reader, node, macro);
}

// The build time, read once per instance.
int read_build_time(preprocessor_instance *reader, time_t *out)
{
  // time_stamp_kind is 0 before the first call, -1 for a date fixed by the callback, -2 for the
  // system clock, and a positive errno after a failure. The result is cached, so later calls agree
  // with the first.
  if (reader->time_stamp_kind == 0) {
    time_t fixed = reader->callbacks.read_source_date_epoch
                       ? reader->callbacks.read_source_date_epoch(reader)
                       : (time_t) -1;
    if (fixed != (time_t) -1) {
      reader->time_stamp = fixed;
      reader->time_stamp_kind = -1;
    } else {
      // Cleared first, because -1 from time counts as a failure only if errno was set as well.
      errno = 0;
      reader->time_stamp = time(nullptr);
      if (reader->time_stamp == (time_t) -1 && errno)
        reader->time_stamp_kind = errno;
      else
        reader->time_stamp_kind = -2;
    }
  }
  *out = reader->time_stamp;
  if (reader->time_stamp_kind > 0) {
    // Puts the saved error back on each call, so the caller can report it even if errno has
    // changed since. Failure is returned as -3.
    errno = reader->time_stamp_kind;
    return -3;
  }
  return reader->time_stamp_kind;
}

static const unsigned char *quoted_name(preprocessor_instance *reader, const char *name)
{
  size_t length = strlen(name);
  // Room for every byte to be escaped into two, plus two quotes and the NUL: a name of 3 bytes
  // gets 9.
  unsigned char *text = reinterpret_cast<unsigned char *>(alloc_unaligned(reader, length * 2 + 3));
  unsigned char *out = text;
  *out++ = '"';
  quote_for_string(&out, (const unsigned char *) name, length);
  *out++ = '"';
  *out = '\0';
  return text;
}

static void warn_reproducible(preprocessor_instance *reader, const identifier_node *node)
{
  if (reader->settings.warn_date_time)
    report_warning_for(reader, REASON_DATE_TIME, "macro \"%s\" might prevent reproducible builds",
                       (const char *) node->text);
}

// Moves text, with its NUL, into the instance's storage, so that it can outlive the caller's local
// buffers.
static const unsigned char *copy_text(preprocessor_instance *reader, const char *text)
{
  size_t length = strlen(text);
  unsigned char *copy = reinterpret_cast<unsigned char *>(alloc_unaligned(reader, length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

static void make_date_and_time(preprocessor_instance *reader)
{
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t when;
  int kind = read_build_time(reader, &when);
  struct tm *tb = nullptr;
  if (kind != -3)
    tb = kind == -1 ? gmtime(&when) : localtime(&when);
  if (!tb) {
    report_system_error(reader, level_warning, "could not determine date and time");
    // The placeholders are cached like real values, so the warning is given once and both macros
    // still expand to a string.
    reader->date_text = copy_text(reader, "\"??? ?? ????\"");
    reader->time_text = copy_text(reader, "\"??:??:??\"");
    return;
  }
  char date[32], clock_text[32];
  // The quotes are part of the text, and the day is padded with a space: "Jan  5 2024".
  snprintf(date, sizeof date, "\"%s %2d %4d\"", months[tb->tm_mon], tb->tm_mday,
           tb->tm_year + 1900);
  snprintf(clock_text, sizeof clock_text, "\"%02d:%02d:%02d\"", tb->tm_hour, tb->tm_min,
           tb->tm_sec);
  reader->date_text = copy_text(reader, date);
  reader->time_text = copy_text(reader, clock_text);
}

static const unsigned char *timestamp_text(preprocessor_instance *reader)
{
  input_buffer *buffer = reader->current_buffer;
  if (!buffer)
    return nullptr;
  // Computed once per buffer from the file's modification time. A buffer with no file and no
  // earlier value yields null.
  if (!buffer->timestamp && buffer->file) {
    struct tm *tb = localtime(&buffer->file->st.st_mtime);
    if (tb) {
      const char *text = asctime(tb);
      size_t length = strlen(text);
      unsigned char *result = reinterpret_cast<unsigned char *>(alloc_unaligned(reader, length + 2));
      result[0] = '"';
      memcpy(result + 1, text, length);
      // asctime ends its text with a newline. Shifted right by the opening quote, the usual 25
      // characters put that newline at index 25, where the closing quote replaces it.
      result[length] = '"'; // in place of the final newline
      result[length + 1] = '\0';
      buffer->timestamp = result;
    } else {
      report_system_error(reader, level_warning, "could not determine file timestamp");
      buffer->timestamp = copy_text(reader, "\"??? ??? ?? ??:??:?? ????\"");
    }
  }
  return buffer->timestamp;
}

static const preprocessor_token *next_non_padding(preprocessor_instance *reader)
{
  const preprocessor_token *token;
  do
    token = get_expanded_token(reader);
  while (token->kind == TK_PADDING);
  return token;
}

static unsigned has_include_value(preprocessor_instance *reader, const identifier_node *node,
                                  bool next)
{
  const char *name = (const char *) node->text;
  if (!reader->state.directive_mode)
    report_at_level(reader, level_error, "\"%s\" used outside of preprocessing directive", name);
  // Must be on before the operand is lexed, and peeking lexes too, so that <a.h> can be read as
  // one header name. It is switched off before the closing parenthesis is handled.
  reader->state.header_names_allowed = 1;
  bool paren = false;
  const preprocessor_token *token;
  // Looks ahead before taking a token, so that the end of the directive is left for the
  // directive's own code to find.
  if (peek_token(reader, 0)->kind == TK_EOF) {
    report_at_level(reader, level_error, "missing '(' before \"%s\" operand", name);
    token = nullptr;
  } else {
    token = next_non_padding(reader);
    if (token->kind == TK_OPEN_PAREN) {
      paren = true;
      if (peek_token(reader, 0)->kind == TK_EOF) {
        report_at_level(reader, level_error, "operator \"%s\" requires a header-name", name);
        token = nullptr;
      } else {
        token = next_non_padding(reader);
      }
    } else {
      // Carries on with this token as the operand, so a missing parenthesis gives one error; paren
      // stays false and no closing one is demanded.
      report_at_level(reader, level_error, "missing '(' before \"%s\" operand", name);
    }
  }
  reader->state.header_names_allowed = 0;

  unsigned result = 0;
  if (token) {
    char *header = nullptr;
    bool angled = true;
    if (token->kind == TK_STRING || token->kind == TK_HEADER_NAME) {
      // Strips the delimiters at both ends: "a.h" has length 5 and leaves 3 characters.
      size_t length = token->value.literal.length - 2;
      header = static_cast<char *>(checked_malloc(length + 1));
      memcpy(header, token->value.literal.text + 1, length);
      header[length] = '\0';
      angled = token->kind != TK_STRING;
    } else if (token->kind == TK_LESS) {
      header = gather_angle_header(reader);
    } else {
      report_at_level(reader, level_error, "operator \"%s\" requires a header-name", name);
    }
    // In a skipped part of a condition the operand is still parsed, so its syntax is checked, but
    // no file is looked for and the value is 0.
    if (header && reader->state.eval_skip_depth == 0)
      result = has_header(reader, header, angled, next ? INCLUDE_NEXT : INCLUDE_DIRECTIVE);
    free(header);
  }
  if (paren) {
    const preprocessor_token *close = nullptr;
    if (peek_token(reader, 0)->kind != TK_EOF)
      close = next_non_padding(reader);
    if (!close || close->kind != TK_CLOSE_PAREN)
      report_at_level(reader, level_error, "missing ')' after \"%s\" operand", name);
  }
  return result;
}

// Gives the expansion as text in the instance's storage. String-valued macros return from their
// case; the others set number and leave the switch to be formatted at the end.
const unsigned char *_cpp_builtin_macro_text(preprocessor_instance *reader, identifier_node *node,
                                             location_t location)
{
  linemap_table *table = reader->line_table;
  unsigned number = 1;
  switch (node->value.builtin) {
  case BUILTIN_TIMESTAMP: {
    warn_reproducible(reader, node);
    if (const unsigned char *text = timestamp_text(reader))
      return text;
    break;
  }
  case BUILTIN_FILE:
  case BUILTIN_FILE_NAME:
  case BUILTIN_BASE_FILE: {
    const char *name;
    if (node->value.builtin == BUILTIN_BASE_FILE) {
      include_file *main = reader->includes.main_file;
      if (!main)
        report_consistency_failure("libvarn/macro.cc", __LINE__, "_cpp_builtin_macro_text");
      name = main->path;
    } else {
      const file_line_map *map = nullptr;
      // Goes by the newest line read rather than by LOCATION, so the name is that of the file
      // being read now.
      linemap_resolve_location(table, table->highest_line, resolve_expansion_point, &map);
      name = map ? map->file_name : "";
      if (node->value.builtin == BUILTIN_FILE_NAME)
        name = path_base_name(name);
    }
    if (!reader->state.directive_mode && reader->callbacks.remap_file_name)
      name = reader->callbacks.remap_file_name(name);
    return quoted_name(reader, name);
  }
  case BUILTIN_INCLUDE_LEVEL:
    // A depth of 1, with no include open, gives level 0.
    number = table->depth - 1;
    break;
  case BUILTIN_LINE:
    if (reader->settings.traditional_mode)
      number = locate_expansion_line(table, table->highest_line);
    else
      number = locate_expansion_line(
          table, linemap_resolve_location(table, location, resolve_expansion_point, nullptr));
    break;
  case BUILTIN_STDC:
    number = buffer_in_system_header(reader) ? 0 : 1;
    break;
  case BUILTIN_DATE:
  case BUILTIN_TIME:
    warn_reproducible(reader, node);
    // Date and time are made together from one reading and cached, so the two cannot disagree.
    if (!reader->date_text)
      make_date_and_time(reader);
    return node->value.builtin == BUILTIN_DATE ? reader->date_text : reader->time_text;
  case BUILTIN_COUNTER:
    if (reader->settings.directives_only && reader->state.directive_mode)
      report_at_level(reader, level_error,
                      "__COUNTER__ expanded inside directive with -fdirectives-only");
    // The value used is the one before the increment, so each expansion gets a new number.
    number = reader->counter_next++;
    break;
  case BUILTIN_HAS_ATTRIBUTE:
    number = reader->callbacks.query_attribute ? reader->callbacks.query_attribute(reader, false) : 0;
    break;
  case BUILTIN_HAS_STD_ATTRIBUTE:
    number = reader->callbacks.query_attribute ? reader->callbacks.query_attribute(reader, true) : 0;
    break;
  case BUILTIN_HAS_BUILTIN:
    number = reader->callbacks.query_builtin ? reader->callbacks.query_builtin(reader) : 0;
    break;
  case BUILTIN_HAS_INCLUDE:
  case BUILTIN_HAS_INCLUDE_NEXT:
    number = has_include_value(reader, node, node->value.builtin == BUILTIN_HAS_INCLUDE_NEXT);
    break;
  default:
    report_at_level(reader, level_internal_error, "invalid built-in macro \"%s\"",
                    (const char *) node->text);
    break;
  }
  // An unsigned value of 32 bits needs at most 10 digits and the NUL, well within 21 bytes.
  unsigned char *text = reinterpret_cast<unsigned char *>(alloc_unaligned(reader, 21));
  snprintf((char *) text, 21, "%u", number);
  return text;
}

int expand_builtin_macro(preprocessor_instance *reader, identifier_node *node, location_t location,
                         location_t expansion_location)
{
  if (node->value.builtin == BUILTIN_PRAGMA) {
    if (reader->state.directive_mode || reader->state.pragma_operator_ignored)
      return 0;
    return run_pragma_operator(reader, expansion_location) ? 1 : 0;
  }
  const unsigned char *text = _cpp_builtin_macro_text(reader, node, expansion_location);
  size_t length = strlen((const char *) text);
  // The text is copied to gain a newline as line end and 16 zero bytes behind it; the length given
  // to the lexer counts neither.
  unsigned char *buffer = static_cast<unsigned char *>(checked_malloc(length + 1 + 16));
  memcpy(buffer, text, length);
  buffer[length] = '\n';
  memset(buffer + length + 1, 0, 16);
  bool consumed;
  preprocessor_token *token = lex_one_token_from_text(reader, buffer, length, &consumed);
  // The token is used after this, so it must not point into the buffer.
  free(buffer);
  token->location = location;
  // When the enclosing context tracks locations, the token needs an expansion map of its own and a
  // matching location array; otherwise the bare token is pushed.
  if (reader->context->kind == CONTEXT_LOCATED) {
    location_t *locations = static_cast<location_t *>(checked_malloc(sizeof(location_t)));
    scratch_buffer *tokens = get_scratch_buffer(reader, sizeof(preprocessor_token *));
    macro_expansion_map *map = add_macro_expansion_map(reader->line_table, node, location, 1);
    location_t builtin = reader->line_table->builtin_location;
    tokens_buff_add_token(tokens, locations, token, builtin, builtin, map, 0);
    push_located_context(reader, nullptr, tokens, locations,
                         reinterpret_cast<const preprocessor_token **>(tokens->base), 1);
  } else {
    push_token_context(reader, nullptr, token, 1);
  }
  // The text has to form exactly one token, such as 12 or "a.c"; anything left over means the
  // built-in's text was malformed.
  if (!consumed)
    report_at_level(reader, level_internal_error, "invalid built-in macro \"%s\"",
                    (const char *) node->text);
  return 1;
}
