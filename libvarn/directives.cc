// Directives: recognising a "#" line, checking it against the language,
// running its handler, and the conditional-group stack with the
// multiple-include guard detection that rides on it.  Also the input
// buffer stack and the operations that run a directive on client text.
#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "libvarn/mkdeps.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

// Drives a '#' line from its name token to a table row, through the checks on that row, into its
// handler and out through one common exit that resets the lexer. The identifier nodes carry an
// index into the table, so init_directive_names has to run before names can be recognised.
// Conditionals hang on the current input buffer and steer the shared skipping_group flag, which
// decides whether other handlers run. The guard state in the reader follows the same path:
// handle_directive clears it, open_conditional stores a candidate and dir_endif confirms it.
// Client text for definitions and assertions is pushed as a small buffer and goes through the same
// handlers.
enum directive_origin { ORIGIN_KANDR = 0, ORIGIN_C89 = 1, ORIGIN_C2X = 2, ORIGIN_EXTENSION = 3 };

// The conditional flag lets a row run inside a skipped group, and the opening flag spares the
// include-guard state. The include flag turns on header-name lexing, the preprocessed flag lets an
// unindented directive act in already preprocessed input, and the expand flag tells traditional
// mode to expand the line first.
enum {
  DIRECTIVE_CONDITIONAL = 0x01,
  DIRECTIVE_OPENS = 0x02,
  DIRECTIVE_INCLUDE = 0x04,
  DIRECTIVE_IN_PREPROCESSED = 0x08,
  DIRECTIVE_EXPAND = 0x10,
  DIRECTIVE_DEPRECATED = 0x20,
  DIRECTIVE_ELIFDEF = 0x40,
};

typedef void (*directive_handler)(preprocessor_instance *);

struct directive_row {
  directive_handler handler;
  const char *name;
  unsigned short length;
  unsigned char origin;
  unsigned char flags;
};

// One open conditional group, linked from the innermost outwards. A set skip_elses means that no
// later branch may be taken, either because one already was or because the whole group lies in
// skipped text. The was_skipping value is what #endif restores. The type follows the latest branch
// directive, while location stays at the opening one.
struct conditional_entry {
  conditional_entry *next;
  location_t location;
  const identifier_node *guard;
  unsigned char skip_elses;
  unsigned char was_skipping;
  int type;
};

static void dir_define(preprocessor_instance *);
static void dir_include(preprocessor_instance *);
static void dir_endif(preprocessor_instance *);
static void dir_ifdef(preprocessor_instance *);
static void dir_if(preprocessor_instance *);
static void dir_else(preprocessor_instance *);
static void dir_ifndef(preprocessor_instance *);
static void dir_undef(preprocessor_instance *);
static void dir_line(preprocessor_instance *);
static void dir_elif(preprocessor_instance *);
static void dir_error(preprocessor_instance *);
static void dir_warning(preprocessor_instance *);
static void dir_include_next(preprocessor_instance *);
static void dir_ident(preprocessor_instance *);
static void dir_import(preprocessor_instance *);
static void dir_assert(preprocessor_instance *);
static void dir_unassert(preprocessor_instance *);
static void dir_linemarker(preprocessor_instance *);

// The name must be a string literal, as sizeof counts its characters and the closing null:
// "define" gives 7 - 1 = 6.
#define ROW(handler, name, origin, flags) {handler, name, sizeof name - 1, origin, flags}

// The order must match the T_ constants below, because they index this table and are compared with
// its row addresses. Three rows share dir_elif and two share dir_ident, and those handlers tell
// the rows apart through current_directive.
static const directive_row directive_table[] = {
    ROW(dir_define, "define", ORIGIN_KANDR, DIRECTIVE_IN_PREPROCESSED),
    ROW(dir_include, "include", ORIGIN_KANDR, DIRECTIVE_INCLUDE | DIRECTIVE_EXPAND),
    ROW(dir_endif, "endif", ORIGIN_KANDR, DIRECTIVE_CONDITIONAL),
    ROW(dir_ifdef, "ifdef", ORIGIN_KANDR, DIRECTIVE_CONDITIONAL | DIRECTIVE_OPENS),
    ROW(dir_if, "if", ORIGIN_KANDR, DIRECTIVE_CONDITIONAL | DIRECTIVE_OPENS | DIRECTIVE_EXPAND),
    ROW(dir_else, "else", ORIGIN_KANDR, DIRECTIVE_CONDITIONAL),
    ROW(dir_ifndef, "ifndef", ORIGIN_KANDR, DIRECTIVE_CONDITIONAL | DIRECTIVE_OPENS),
    ROW(dir_undef, "undef", ORIGIN_KANDR, DIRECTIVE_IN_PREPROCESSED),
    ROW(dir_line, "line", ORIGIN_KANDR, DIRECTIVE_EXPAND),
    ROW(dir_elif, "elif", ORIGIN_C89, DIRECTIVE_CONDITIONAL | DIRECTIVE_EXPAND),
    ROW(dir_elif, "elifdef", ORIGIN_C2X, DIRECTIVE_CONDITIONAL | DIRECTIVE_ELIFDEF),
    ROW(dir_elif, "elifndef", ORIGIN_C2X, DIRECTIVE_CONDITIONAL | DIRECTIVE_ELIFDEF),
    ROW(dir_error, "error", ORIGIN_C89, 0),
    ROW(dir_pragma, "pragma", ORIGIN_C89, DIRECTIVE_IN_PREPROCESSED),
    ROW(dir_warning, "warning", ORIGIN_C2X, 0),
    ROW(dir_include_next, "include_next", ORIGIN_EXTENSION, DIRECTIVE_INCLUDE | DIRECTIVE_EXPAND),
    ROW(dir_ident, "ident", ORIGIN_EXTENSION, DIRECTIVE_IN_PREPROCESSED),
    ROW(dir_import, "import", ORIGIN_EXTENSION, DIRECTIVE_INCLUDE | DIRECTIVE_EXPAND),
    ROW(dir_assert, "assert", ORIGIN_EXTENSION, DIRECTIVE_DEPRECATED),
    ROW(dir_unassert, "unassert", ORIGIN_EXTENSION, DIRECTIVE_DEPRECATED),
    ROW(dir_ident, "sccs", ORIGIN_EXTENSION, DIRECTIVE_IN_PREPROCESSED),
};

// This row is kept out of the table so that no identifier can reach it; handle_directive picks it
// when a number follows the '#'.
static const directive_row linemarker_row =
    ROW(dir_linemarker, "#", ORIGIN_KANDR, DIRECTIVE_IN_PREPROCESSED);

#undef ROW

// Each constant is the position of its row, so a new directive goes at the same place in the table
// and here. The last one then yields the row count, now 21, which bounds the loop in
// init_directive_names.
enum {
  T_DEFINE = 0, T_INCLUDE, T_ENDIF, T_IFDEF, T_IF, T_ELSE, T_IFNDEF, T_UNDEF, T_LINE, T_ELIF,
  T_ELIFDEF, T_ELIFNDEF, T_ERROR, T_PRAGMA, T_WARNING, T_INCLUDE_NEXT, T_IDENT, T_IMPORT,
  T_ASSERT, T_UNASSERT, T_SCCS, directive_count
};

// The candidates for spelling suggestions, ending with a null.
static const char *const directive_names[] = {
    "define", "include", "endif", "ifdef", "if", "else", "ifndef", "undef", "line", "elif",
    "elifdef", "elifndef", "error", "pragma", "warning", "include_next", "ident", "import",
    "assert", "unassert", "sccs", nullptr};

static bool is_row(const preprocessor_instance *reader, int row)
{
  return reader->current_directive == &directive_table[row];
}

// Storing the row index in the identifier node lets handle_directive find a row without comparing
// strings. T_SCCS, for example, puts 20 in the node for "sccs".
void init_directive_names(preprocessor_instance *reader)
{
  for (int i = 0; i < directive_count; i++) {
    const directive_row *row = &directive_table[i];
    identifier_node *node =
        lookup_identifier(reader, (const unsigned char *) row->name, row->length);
    node->is_directive = 1;
    node->directive_index = i;
  }
}

const char *directive_name_of_row(int row)
{
  return directive_table[row].name;
}

const directive_row *pragma_directive_row()
{
  return &directive_table[T_PRAGMA];
}

// Tokens of the directive line.
static const preprocessor_token *expanded_token(preprocessor_instance *reader)
{
  // Padding tokens carry no meaning for a directive's operands, so both token readers drop them.
  // This one expands macros, while direct_token takes the tokens as they were written.
  const preprocessor_token *token;
  do
    token = get_expanded_token(reader);
  while (token->kind == TK_PADDING);
  return token;
}

static const preprocessor_token *direct_token(preprocessor_instance *reader)
{
  const preprocessor_token *token;
  do
    token = _cpp_lex_token(reader);
  while (token->kind == TK_PADDING);
  return token;
}

// Tells whether the last token read from the line was its end. It looks at the slot before the
// next free one, and tokens that were backed up count as still unread.
static bool seen_end_of_line(preprocessor_instance *reader)
{
  const preprocessor_token *slot = reader->next_token_slot;
  const token_run *run = reader->current_token_run;
  if (slot == run->base) {
    // At the base of the first run nothing has been lexed yet, so there is no earlier token to
    // look at. For a later run the preceding token is the last one of the run before it.
    if (!run->prev)
      return false;
    slot = run->prev->limit;
  }
  return slot[-1].kind == TK_EOF && reader->lookahead_count == 0;
}

// The base context has no prev and must stay, so the loop stops there.
static void pop_macro_contexts(preprocessor_instance *reader)
{
  while (reader->context->prev)
    _cpp_pop_context(reader);
}

// Reads up to the end-of-line token after dropping unfinished macro expansions. A second call does
// nothing, because seen_end_of_line finds the end already read; without that test the lexer would
// be asked for tokens beyond the directive.
static void skip_rest_of_line(preprocessor_instance *reader)
{
  pop_macro_contexts(reader);
  if (!seen_end_of_line(reader))
    while (_cpp_lex_token(reader)->kind != TK_EOF)
      ;
}

// Reads at most one token, so a line with several stray tokens gets a single complaint and
// end_directive disposes of the others. With expand set, a trailing macro that expands to nothing
// is accepted; without it the macro's name itself counts as extra.
void check_end_of_directive(preprocessor_instance *reader, bool expand, int reason)
{
  if (seen_end_of_line(reader))
    return;
  const preprocessor_token *token = expand ? expanded_token(reader) : direct_token(reader);
  if (token->kind != TK_EOF)
    report_pedwarn_for(reader, reason, "extra tokens at end of #%s directive",
                       reader->current_directive->name);
}

// Must run before the directive's first token is lexed, since directive_mode governs how the line
// ends. The location saved here stands for the whole line, and the handlers pass it to callbacks
// and conditional entries.
static void start_directive(preprocessor_instance *reader)
{
  reader->state.directive_mode = 1;
  reader->state.keep_comments = 0;
  reader->directive_result.kind = TK_PADDING;
  reader->directive_result.flags = 0;
  reader->directive_location = reader->line_table->highest_line;
}

static void end_directive(preprocessor_instance *reader, bool skip_line)
{
  if (reader->settings.traditional_mode) {
    if (!reader->state.in_deferred_pragma) {
      // Takes back the single increment that prepare_directive_trad makes on each of its paths.
      // The test for zero covers lines that had no row and so were never prepared.
      if (reader->state.expansion_blocked)
        reader->state.expansion_blocked--;
      // A #define is not overlaid by prepare_directive_trad, so there is nothing of its own to
      // remove.
      if (reader->current_directive != &directive_table[T_DEFINE] && reader->overlay_prior_buffer)
        remove_overlay(reader);
    }
  } else if (skip_line && !reader->state.in_deferred_pragma) {
    skip_rest_of_line(reader);
    // The token slots can be reused from the start only when nobody is holding on to tokens and
    // none wait as lookahead; otherwise the next line would overwrite tokens still in use.
    if (!reader->keep_tokens_depth && !reader->lookahead_count) {
      reader->current_token_run = &reader->first_token_run;
      reader->next_token_slot = reader->first_token_run.base;
    }
  }
  reader->state.directive_mode = 0;
  reader->state.keep_comments = !reader->settings.drop_comments;
  reader->state.header_names_allowed = 0;
  reader->state.keep_padding_in_directive = 0;
  reader->state.in_if_expression = 0;
  reader->current_directive = nullptr;
}

// Traditional mode scans the logical line first, expanding macros only
// for the directives that take expanded operands.
static void prepare_directive_trad(preprocessor_instance *reader)
{
  const directive_row *row = reader->current_directive;
  // A #define is left unscanned and without an overlay, and its handler works on the original line
  // with expansion blocked.
  if (row == &directive_table[T_DEFINE]) {
    reader->state.expansion_blocked++;
    return;
  }
  bool no_expand = !(row->flags & DIRECTIVE_EXPAND);
  bool in_if = row == &directive_table[T_IF] || row == &directive_table[T_ELIF];
  bool was_skipping = reader->state.skipping_group;
  if (no_expand)
    reader->state.expansion_blocked++;
  // An #elif after a failed branch arrives with skipping on, which has to be off while its
  // expression is scanned. The old value comes back afterwards because dir_elif still has to see
  // it.
  if (in_if) {
    reader->state.skipping_group = 0;
    reader->state.in_if_expression = 1;
  }
  scan_logical_line_trad(reader, nullptr, false);
  if (in_if)
    reader->state.skipping_group = was_skipping;
  // The handler then lexes the scanned text in place of the original line, until end_directive
  // removes the overlay.
  overlay_buffer(reader, reader->trad_out.base, reader->trad_out.cur - reader->trad_out.base);
  // Expansion has been done by now, so it is blocked for the handler. This also makes the count
  // rise by one on this path, which end_directive relies on.
  if (!no_expand)
    reader->state.expansion_blocked++;
}

// The checks on extensions and language version stay silent in a skipped group, but the ones for
// traditional C do not. The first set is a single chain, so a directive draws at most one message
// from it: with pedantic on, #assert gets the extension message and not the deprecation one.
static void directive_diagnostics(preprocessor_instance *reader, const directive_row *row,
                                  bool indented)
{
  const preprocessor_settings &settings = reader->settings;
  if (!reader->state.skipping_group) {
    bool import = row == &directive_table[T_IMPORT];
    bool objc_import = import && settings.objective_c;
    if (row->origin == ORIGIN_EXTENSION && !objc_import && settings.pedantic)
      report_pedwarn_for(reader, REASON_NONE, "#%s is a ZAV extension", row->name);
    else if (((row->flags & DIRECTIVE_DEPRECATED) || (import && !objc_import))
             && settings.warn_deprecated)
      report_warning_for(reader, REASON_DEPRECATED, "#%s is a deprecated ZAV extension",
                         row->name);
    else if (row == &directive_table[T_WARNING]) {
      // When pedantic does not apply or the language already has #warning, the compatibility
      // warning can still be given, provided its setting is above zero.
      if (settings.pedantic && !settings.warning_directive_std)
        report_pedwarn_for(reader, REASON_NONE,
                           settings.is_cxx ? "#%s before C++23 is a ZAV extension"
                                           : "#%s before C2X is a ZAV extension",
                           row->name);
      else if (settings.warn_c11_c2x_compat > 0)
        report_warning_for(reader, REASON_C11_C2X_COMPAT, "#%s before C2X is a ZAV extension",
                           row->name);
    }
  }
  if (settings.warn_traditional) {
    // A directive from K&R C should have its '#' unindented, and a later one should have it
    // indented so that an old compiler passes over it. Thus an indented #define and an unindented
    // #error are both reported, while #elif gets its own advice at either position.
    if (row == &directive_table[T_ELIF])
      report_warning_for(reader, REASON_TRADITIONAL, "suggest not using #elif in traditional C");
    else if (indented && row->origin == ORIGIN_KANDR)
      report_warning_for(reader, REASON_TRADITIONAL,
                         "traditional C ignores #%s with the # indented", row->name);
    else if (!indented && row->origin != ORIGIN_KANDR)
      report_warning_for(reader, REASON_TRADITIONAL,
                         "suggest hiding #%s from traditional C with an indented #", row->name);
  }
}

// The word is turned into text before the line is skipped, while the name token is still intact. A
// suggestion needs both a client callback and a name token; without a hint the plain error is
// given.
static void report_unknown_directive(preprocessor_instance *reader,
                                     const preprocessor_token *name)
{
  const char *word = (const char *) token_as_text(reader, name);
  const char *hint = nullptr;
  if (reader->callbacks.suggest_spelling && name->kind == TK_NAME)
    hint = reader->callbacks.suggest_spelling(reader, word, directive_names);
  if (hint) {
    // The fix-it ends just past the word, a place the line table knows
    // only once the line has been read on; the line is skipped anyway.
    skip_rest_of_line(reader);
    annotated_location location;
    init_annotated_location(&location, reader->line_table, name->location, nullptr);
    add_replacement(&location, hint);
    report_at_range(reader, level_error, &location,
                    "invalid preprocessing directive #%s; did you mean #%s?", word, hint);
    destroy_annotated_location(&location);
  } else {
    report_at_location(reader, level_error, name->location, "invalid preprocessing directive #%s",
                       word);
  }
}

// Returns true when the line was consumed, even if it was unknown or skipped. False means that it
// should be lexed as ordinary text, and the token read after the '#' has then been backed up. The
// state for macro arguments and discarded output is suspended on entry and put back at the end.
bool handle_directive(preprocessor_instance *reader, bool indented)
{
  lexer_flags &state = reader->state;
  const preprocessor_settings &settings = reader->settings;
  bool was_collecting = state.collecting_args != 0;
  bool was_discarding = state.output_discarded != 0;
  if (was_discarding)
    state.expansion_blocked = 0;
  // A directive inside a macro call's arguments must be read as a directive line, not as argument
  // tokens, so both the collecting state and the block on expansion are lifted for its duration.
  if (was_collecting) {
    if (settings.pedantic)
      report_pedwarn_for(reader, REASON_NONE,
                         "embedding a directive within macro arguments is not portable");
    state.collecting_args = 0;
    state.expansion_blocked = 0;
  }
  start_directive(reader);

  const preprocessor_token *name = _cpp_lex_token(reader);
  const directive_row *row = nullptr;
  bool taken = true;
  if (name->kind == TK_NAME) {
    const identifier_node *node = name->value.identifier.node;
    if (node->is_directive) {
      row = &directive_table[node->directive_index];
      // In strict mode without the newer conditionals, #elifdef and #elifndef lose their row and
      // are handled like unknown names.
      if ((row->flags & DIRECTIVE_ELIFDEF) && !settings.elifdef_directives
          && settings.strict_standard)
        row = nullptr;
    }
  } else if (name->kind == TK_NUMBER && settings.language != LANG_ASM) {
    // A line such as # 33 "a.h" has a number where the name would be. Assembler input is exempt,
    // so there the same line ends up as text.
    row = &linemarker_row;
    if (settings.pedantic && !settings.input_preprocessed && !state.skipping_group)
      report_pedwarn_for(reader, REASON_NONE, "style of line directive is a ZAV extension");
  }
  reader->directive_name_location = name->location;

  if (row) {
    // A directive that does not open a conditional ends the chance that the next #ifndef guards
    // the whole file. An #endif clears the flag here too, and dir_endif sets it again if it closes
    // the guard group.
    if (!(row->flags & DIRECTIVE_OPENS))
      reader->guard.valid = false;
    // Input that was already preprocessed keeps only a few directives active, and only unindented
    // ones. An #include found there is handed back as text and not run.
    if (settings.input_preprocessed && !settings.directives_only
        && (indented || !(row->flags & DIRECTIVE_IN_PREPROCESSED))) {
      taken = false;
      row = nullptr;
    } else {
      // Set after the name has been lexed and before the operand is, so that <stdio.h> can come
      // back as one header-name token. end_directive switches it off again.
      state.header_names_allowed = (row->flags & DIRECTIVE_INCLUDE) != 0;
      state.keep_padding_in_directive = state.header_names_allowed;
      if (!settings.input_preprocessed)
        directive_diagnostics(reader, row, indented);
      // In a skipped group the conditionals still have to run to keep the nesting right. Other
      // rows are dropped here, yet the line stays taken and is therefore consumed in silence.
      if (state.skipping_group && !(row->flags & DIRECTIVE_CONDITIONAL))
        row = nullptr;
    }
  } else if (name->kind != TK_EOF) {
    // A '#' with nothing after it does not get this far and is accepted as an empty directive.
    if (settings.language == LANG_ASM)
      taken = false;
    else if (!state.skipping_group)
      report_unknown_directive(reader, name);
  }

  // Has to be set before the preparation and the handler, as both read it to learn which directive
  // they are working on.
  reader->current_directive = row;
  if (row) {
    if (settings.traditional_mode)
      prepare_directive_trad(reader);
    row->handler(reader);
  } else if (!taken) {
    // Just the token after the '#' has been read, so backing up one token restores the line for
    // the text path.
    _cpp_backup_tokens(reader, 1);
  }
  end_directive(reader, taken);

  if (was_collecting && !state.in_deferred_pragma) {
    state.expansion_blocked = 1;
    state.collecting_args = 2;
  }
  if (was_discarding)
    state.expansion_blocked = 1;
  return taken;
}

// Macro names.
identifier_node *lex_macro_name(preprocessor_instance *reader, bool definition)
{
  // Returns null if the name cannot be used, so callers need not report anything themselves. A
  // poisoned name also gives null, without a message from here. The word "defined" is refused only
  // when the caller is defining or undefining.
  const preprocessor_token *token = direct_token(reader);
  if (token->kind == TK_NAME) {
    identifier_node *node = token->value.identifier.node;
    if (definition && node == reader->spec_nodes.n_defined)
      report_at_level(reader, level_error, "\"%s\" cannot be used as a macro name",
                      (const char *) node->text);
    else if (!(node->node_flags & NODE_POISONED))
      return node;
  } else if (token->flags & TF_NAMED_OPERATOR) {
    report_at_level(reader, level_error,
                    "\"%s\" cannot be used as a macro name as it is an operator in C++",
                    (const char *) token->value.identifier.node->text);
  } else if (token->kind == TK_EOF) {
    report_at_level(reader, level_error, "no macro name given in #%s directive",
                    reader->current_directive->name);
  } else {
    report_at_level(reader, level_error, "macro names must be identifiers");
  }
  return nullptr;
}

// Conditionals.
void open_conditional(preprocessor_instance *reader, bool skip, int type,
                      const identifier_node *candidate)
{
  input_buffer *buffer = reader->current_buffer;
  // Entries lie on the same obstack as the buffer, above it, so they must be released in reverse
  // order. dir_endif frees one at a time, and pop_buffer frees the leftovers together with the
  // buffer.
  conditional_entry *entry = static_cast<conditional_entry *>(
      obstack_alloc(&reader->buffer_obstack, sizeof(conditional_entry)));
  entry->location = reader->directive_location;
  entry->next = buffer->conditional_stack;
  entry->type = type;
  entry->was_skipping = reader->state.skipping_group;
  // For a true #if, skip is 0 and this becomes 1, so later branches are passed over. For a false
  // one outside skipped text it becomes 0 and leaves them open. Inside skipped text it is 1, so no
  // branch of the nested group can start.
  entry->skip_elses = reader->state.skipping_group || !skip;
  // The candidate is kept only if nothing has invalidated the guard state and no earlier group has
  // claimed it. A second #ifndef after a complete guard group therefore gets null, and its #endif
  // leaves the guard invalid.
  entry->guard = reader->guard.valid && !reader->guard.candidate ? candidate : nullptr;
  buffer->conditional_stack = entry;
  reader->state.skipping_group = skip;
}

// Whether NODE counts as defined for #ifdef and its kin; the use is
// recorded on the way.
static bool test_defined(preprocessor_instance *reader, identifier_node *node)
{
  // A conditional macro counts as undefined from the start. For a name not yet marked as used,
  // _cpp_notify_macro_use also has a say, and a false result from it makes the name undefined.
  bool defined = node_is_macro(node) && !(node->node_flags & NODE_CONDITIONAL);
  if (!(node->node_flags & NODE_USED)
      && !_cpp_notify_macro_use(reader, node, reader->directive_location))
    defined = false;
  if (node->node_kind == NODE_USER_MACRO && node->value.macro)
    node->value.macro->used = 1;
  // The client hears about the test even when the name turns out not to be defined.
  if (reader->callbacks.on_macro_used)
    reader->callbacks.on_macro_used(reader, reader->directive_location, node);
  return defined;
}

// In a skipped group the expression is not evaluated, so errors in it go unnoticed, but the group
// is still opened so that its #endif finds a partner. The guard candidate is read after the
// evaluation and is stored or refused by open_conditional.
static void dir_if(preprocessor_instance *reader)
{
  bool skip = true;
  const identifier_node *candidate = nullptr;
  if (!reader->state.skipping_group) {
    reader->state.in_if_expression = 1;
    skip = !evaluate_if_expression(reader, true);
    reader->state.in_if_expression = 0;
    candidate = reader->guard.if_not_defined_candidate;
  }
  open_conditional(reader, skip, T_IF, candidate);
}

// With a missing or unusable name skip stays true and the group is opened all the same, which
// keeps the nesting balanced. No guard candidate is passed, because text under #ifdef does not
// vanish once the macro is defined.
static void dir_ifdef(preprocessor_instance *reader)
{
  bool skip = true;
  if (!reader->state.skipping_group) {
    if (identifier_node *node = lex_macro_name(reader, false)) {
      skip = !test_defined(reader, node);
      check_end_of_directive(reader, false, REASON_NONE);
    }
  }
  open_conditional(reader, skip, T_IFDEF, nullptr);
}

// The mirror of dir_ifdef, with the name offered as a guard. If FOO_H is undefined at the top of a
// header, test_defined gives false, the group is read, and FOO_H goes into the entry for dir_endif
// to confirm.
static void dir_ifndef(preprocessor_instance *reader)
{
  bool skip = true;
  const identifier_node *candidate = nullptr;
  if (!reader->state.skipping_group) {
    if (identifier_node *node = lex_macro_name(reader, false)) {
      skip = test_defined(reader, node);
      candidate = node;
      check_end_of_directive(reader, false, REASON_NONE);
    }
  }
  open_conditional(reader, skip, T_IFNDEF, candidate);
}

static void warn_elifdef_extension(preprocessor_instance *reader)
{
  // At the directive's name, wherever the line has been read to.
  report_pedwarn_at_line(reader, REASON_NONE, reader->directive_name_location, 0,
                         reader->settings.is_cxx ? "#%s before C++23 is a ZAV extension"
                                                 : "#%s before C2X is a ZAV extension",
                         reader->current_directive->name);
}

// The entry keeps the location of the directive that opened the group, so the second message
// points there and not at the #else.
static void report_after_else(preprocessor_instance *reader, const conditional_entry *entry)
{
  report_at_level(reader, level_error, "#%s after #else", reader->current_directive->name);
  report_at_location(reader, level_error, entry->location, "the conditional began here");
}

// Serves #elif, #elifdef and #elifndef. For #if 0, #elif 1, #elif 1 the entry starts with
// skip_elses 0; the first #elif is evaluated, turns skipping off and sets skip_elses to 1; the
// second sees that and is skipped without being evaluated.
static void dir_elif(preprocessor_instance *reader)
{
  conditional_entry *entry = reader->current_buffer->conditional_stack;
  const directive_row *row = reader->current_directive;
  const preprocessor_settings &settings = reader->settings;
  if (!entry) {
    report_at_level(reader, level_error, "#%s without #if", row->name);
    return;
  }
  if (entry->type == T_ELSE)
    report_after_else(reader, entry);
  // Also recorded for the two newer forms, so pop_buffer names an unterminated group "#elif" in
  // those cases.
  entry->type = T_ELIF;
  bool elifdef_kind = (row->flags & DIRECTIVE_ELIFDEF) != 0;

  if (entry->skip_elses) {
    // The extension warning is given where the directive changes what is read. Here that means a
    // branch was being read up to this line and the directive ends it.
    if (elifdef_kind && settings.pedantic && !settings.elifdef_directives
        && !reader->state.skipping_group)
      warn_elifdef_extension(reader);
    reader->state.skipping_group = 1;
  } else {
    if (!elifdef_kind) {
      // Skipping is still on from the failed branch, and the expression has to be read as live
      // text.
      reader->state.skipping_group = 0;
      reader->state.in_if_expression = 1;
      reader->state.skipping_group = !evaluate_if_expression(reader, false);
      reader->state.in_if_expression = 0;
    } else {
      bool was_skipping = reader->state.skipping_group;
      // Skipping is lifted just for reading the name and then put back. The comparison below needs
      // the earlier value, and a line without a usable name leaves the group as it was.
      reader->state.skipping_group = 0;
      identifier_node *node = lex_macro_name(reader, false);
      reader->state.skipping_group = was_skipping;
      if (node) {
        bool defined = test_defined(reader, node);
        check_end_of_directive(reader, false, REASON_NONE);
        // With X defined, #elifdef X gives skip false and starts the branch, while #elifndef X
        // gives skip true.
        bool skip = row == &directive_table[T_ELIFDEF] ? !defined : defined;
        if (settings.pedantic && !settings.elifdef_directives
            && skip != (bool) reader->state.skipping_group)
          warn_elifdef_extension(reader);
        reader->state.skipping_group = skip;
      }
    }
    // A branch that starts here closes the group to later ones; a failed test leaves it open for
    // the next #elif or #else.
    entry->skip_elses = !reader->state.skipping_group;
  }
  // A group with an alternative branch can yield text even when its macro is defined, so it cannot
  // serve as an include guard. dir_else clears the candidate for the same reason.
  entry->guard = nullptr;
}

static void dir_else(preprocessor_instance *reader)
{
  conditional_entry *entry = reader->current_buffer->conditional_stack;
  if (!entry) {
    report_at_level(reader, level_error, "#else without #if");
    return;
  }
  if (entry->type == T_ELSE)
    report_after_else(reader, entry);
  entry->type = T_ELSE;
  // The branch is skipped exactly when an earlier one was taken or the whole group is in skipped
  // text. Setting skip_elses afterwards shuts out further branches, even those that follow a
  // misplaced #else.
  reader->state.skipping_group = entry->skip_elses;
  entry->skip_elses = 1;
  entry->guard = nullptr;
  // Labels after #else are not checked when the whole group lies in skipped text.
  if (!entry->was_skipping && reader->settings.warn_endif_labels)
    check_end_of_directive(reader, false, REASON_ENDIF_LABELS);
}

// Closes the innermost group of the current buffer. Groups opened by an including file are on
// another buffer's stack and cannot be closed from here.
static void dir_endif(preprocessor_instance *reader)
{
  input_buffer *buffer = reader->current_buffer;
  conditional_entry *entry = buffer->conditional_stack;
  if (!entry) {
    report_at_level(reader, level_error, "#endif without #if");
    return;
  }
  if (!entry->was_skipping && reader->settings.warn_endif_labels)
    check_end_of_directive(reader, false, REASON_ENDIF_LABELS);
  // The file may end here: its contents were all inside this group.
  if (!entry->next && entry->guard) {
    // handle_directive has just cleared the flag for this #endif, so it is set again. A later
    // directive that does not open a group, such as a #define below the guard, clears it once
    // more.
    reader->guard.valid = true;
    reader->guard.candidate = entry->guard;
  }
  buffer->conditional_stack = entry->next;
  // Restores the state from before the group opened, whichever branch was last. The entry is
  // unlinked first, because obstack_free releases it along with whatever was allocated after it.
  reader->state.skipping_group = entry->was_skipping;
  obstack_free(&reader->buffer_obstack, entry);
}

// Include directives.
char *gather_angle_header(preprocessor_instance *reader)
{
  // Joins the spellings of the expanded tokens up to '>' into one name, which the caller must
  // free. When the '>' is missing, the text gathered so far is returned after the error.
  size_t used = 0, allocated = 64;
  char *text = static_cast<char *>(checked_malloc(allocated));
  for (;;) {
    const preprocessor_token *token = expanded_token(reader);
    if (token->kind == TK_GREATER)
      break;
    if (token->kind == TK_EOF) {
      report_at_level(reader, level_error, "missing terminating > character");
      // The end stays for the caller: past the end of the main file
      // there is nothing more to read.
      _cpp_backup_tokens(reader, 1);
      break;
    }
    const unsigned char *spelling = token_as_text(reader, token);
    size_t length = strlen((const char *) spelling);
    // The 2 leaves room for a space and the final null. With 60 bytes used and a token of 10, 72
    // exceeds 64 and the buffer grows to 144.
    if (used + length + 2 > allocated) {
      allocated = (used + length + 2) * 2;
      text = static_cast<char *>(checked_realloc(text, allocated));
    }
    // A run of white space between tokens shrinks to one space, and white space before the first
    // token is dropped.
    if (used && (token->flags & TF_WHITE_BEFORE))
      text[used++] = ' ';
    memcpy(text + used, spelling, length);
    used += length;
  }
  text[used] = '\0';
  return text;
}

// A growing array that ends with a null pointer. It stays null when the line has no comments, and
// whoever receives it frees the array but not the tokens.
struct comment_list {
  const preprocessor_token **tokens;
  size_t count;
  size_t allocated;
};

// Reads the line to its end and reports each token that is not a comment, where
// check_end_of_directive would stop after one.
static void collect_comments(preprocessor_instance *reader, comment_list *list)
{
  for (;;) {
    const preprocessor_token *token = direct_token(reader);
    if (token->kind == TK_EOF)
      break;
    if (token->kind != TK_COMMENT) {
      report_pedwarn_for(reader, REASON_NONE, "extra tokens at end of #%s directive",
                         reader->current_directive->name);
      continue;
    }
    // Counts the new pointer and the null after it. An empty list grows to 8 slots, and when 7 are
    // filled, 7 + 2 > 8 enlarges it to 24.
    if (list->count + 2 > list->allocated) {
      list->allocated = list->allocated * 2 + 8;
      list->tokens = static_cast<const preprocessor_token **>(
          checked_realloc(list->tokens, list->allocated * sizeof(preprocessor_token *)));
    }
    // The token slot is reused by the next line: keep a copy.
    preprocessor_token *copy =
        reinterpret_cast<preprocessor_token *>(alloc_aligned(reader, sizeof(preprocessor_token)));
    *copy = *token;
    list->tokens[list->count++] = copy;
    list->tokens[list->count] = nullptr;
  }
}

char *parse_include_name(preprocessor_instance *reader, bool *angled,
                         const preprocessor_token ***comments, location_t *location)
{
  // Operands go through macro expansion, so the name can come from a macro. On success the caller
  // owns the returned text and the comment array; on failure the error has been reported and null
  // is returned.
  const preprocessor_token *header = expanded_token(reader);
  *location = header->location;
  char *name = nullptr;
  // A raw string is refused, since its spelling begins with R and the stripping below takes off
  // just one character at either end.
  if ((header->kind == TK_STRING || header->kind == TK_HEADER_NAME)
      && header->value.literal.text[0] != 'R') {
    // The length includes both delimiters: "a.h" in quotes is 5 characters, so 3 are copied from
    // the second one on. An empty pair of quotes gives an empty name, which do_include_common
    // reports.
    size_t length = header->value.literal.length - 2;
    name = static_cast<char *>(checked_malloc(length + 1));
    memcpy(name, header->value.literal.text + 1, length);
    name[length] = '\0';
    *angled = header->kind == TK_HEADER_NAME;
  } else if (header->kind == TK_LESS) {
    name = gather_angle_header(reader);
    *angled = true;
  } else {
    const char *directive = is_row(reader, T_PRAGMA) ? "pragma dependency"
                                                      : reader->current_directive->name;
    report_at_level(reader, level_error, "#%s expects \"FILENAME\" or <FILENAME>", directive);
    return nullptr;
  }
  if (comments) {
    comment_list list = {nullptr, 0, 0};
    collect_comments(reader, &list);
    *comments = list.tokens;
  } else if (!is_row(reader, T_PRAGMA)) {
    check_end_of_directive(reader, true, REASON_NONE);
  }
  return name;
}

// Shared by the three include directives. The name and the comment array are freed before it
// returns, so on_include can rely on them only during its call.
static void do_include_common(preprocessor_instance *reader, int kind)
{
  // The main file was not found through the search path, so there is no next directory to go on
  // from and the directive is treated as a plain #include. The main_file_search setting turns this
  // off.
  if (kind == INCLUDE_NEXT && (reader->current_buffer->flags & BUFFER_MAIN_FILE)
      && !reader->settings.main_file_search) {
    report_warning_for(reader, REASON_NONE, "#include_next in primary source file");
    kind = INCLUDE_DIRECTIVE;
  }
  reader->state.directive_mode = 2;
  // Undoes the setting from start_directive, so that comments on the line arrive as tokens for
  // collect_comments unless the client drops them.
  reader->state.keep_comments = !reader->settings.drop_comments;
  bool angled = false;
  location_t location;
  const preprocessor_token **comments = nullptr;
  char *name = parse_include_name(reader, &angled,
                                  reader->callbacks.on_include ? &comments : nullptr, &location);
  if (!name) {
    free(comments);
    return;
  }
  if (!*name) {
    report_at_location(reader, level_error, location, "empty filename in #%s",
                       reader->current_directive->name);
  } else if (reader->line_table->depth >= reader->settings.include_depth_limit) {
    // Checked before the file is opened, which stops a header that includes itself without a
    // guard.
    report_at_level(reader, level_error,
                    "#include nested depth %u exceeds maximum of %u (use "
                    "-fmax-include-depth=DEPTH to increase the maximum)",
                    reader->line_table->depth, reader->settings.include_depth_limit);
  } else {
    // The line is finished while its own buffer is still current; a buffer pushed for the new file
    // would otherwise hide the unread rest.
    skip_rest_of_line(reader);
    if (reader->callbacks.on_include)
      reader->callbacks.on_include(reader, reader->directive_location,
                                   (const unsigned char *) reader->current_directive->name, name,
                                   angled, comments);
    stack_include(reader, name, angled, kind, reader->directive_location);
  }
  free(name);
  free(comments);
}

static void dir_include(preprocessor_instance *reader)
{
  do_include_common(reader, INCLUDE_DIRECTIVE);
}

static void dir_import(preprocessor_instance *reader)
{
  do_include_common(reader, INCLUDE_IMPORT);
}

static void dir_include_next(preprocessor_instance *reader)
{
  do_include_common(reader, INCLUDE_NEXT);
}

// Line numbers: digits, with digit separators between them.
bool parse_line_number(const unsigned char *digits, size_t length, uint64_t *value,
                       bool *wrapped)
{
  // Returns true when the text is not a number, and value is then left unset. A number beyond 32
  // bits is still accepted but sets wrapped: 4294967296 exceeds the limit at its last digit and
  // comes out as 0.
  uint64_t result = 0;
  *wrapped = false;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = digits[i];
    // A separator must have a digit on both sides, so 1'000 reads as 1000, while a leading,
    // trailing or doubled one falls through to the digit test and is rejected.
    if (c == '\'' && i > 0 && i + 1 < length && digits[i - 1] != '\'')
      continue;
    if (c < '0' || c > '9')
      return true;
    uint64_t next = result * 10 + (c - '0');
    if (next / 10 != result || next > 0xFFFFFFFFu)
      *wrapped = true;
    result = next & 0xFFFFFFFFu;
  }
  *value = result;
  return false;
}

// The result is owned by the caller, who passes it on to keep_file_name. Null means that the
// string could not be read.
static char *verbatim_file_name(preprocessor_instance *reader, const preprocessor_token *token)
{
  interpreted_string text = {nullptr, 0};
  if (!read_string_tokens_verbatim(reader, token, 1, &text))
    return nullptr;
  return reinterpret_cast<char *>(text.text);
}

// The current file's name and system level, for #line without a name.
static const char *current_file_name(preprocessor_instance *reader)
{
  const file_line_map *map =
      find_file_line_map(reader->line_table, reader->line_table->highest_line);
  return map ? map->file_name : "";
}

// File names given to the line maps live as long as the reader.
static const char *keep_file_name(preprocessor_instance *reader, char *name)
{
  size_t length = strlen(name);
  char *copy = reinterpret_cast<char *>(alloc_aligned(reader, length + 1));
  memcpy(copy, name, length + 1);
  // This function takes over the caller's text, so the caller must use the returned copy from here
  // on.
  free(name);
  return copy;
}

static void dir_line(preprocessor_instance *reader)
{
  const preprocessor_settings &settings = reader->settings;
  uint64_t cap = settings.c99_rules ? 2147483647 : 32767;
  const preprocessor_token *token = expanded_token(reader);
  uint64_t line;
  bool wrapped;
  if (token->kind != TK_NUMBER
      || parse_line_number(token->value.literal.text, token->value.literal.length, &line,
                           &wrapped)) {
    if (token->kind == TK_EOF)
      report_at_level(reader, level_error, "unexpected end of file after #line");
    else
      report_at_level(reader, level_error, "\"%s\" after #line is not a positive integer",
                      (const char *) token_as_text(reader, token));
    return;
  }
  if (settings.pedantic && (line == 0 || line > cap || wrapped))
    report_pedwarn_for(reader, REASON_NONE, "line number out of range");
  else if (wrapped)
    report_warning_for(reader, REASON_NONE, "line number out of range");

  // A #line without a file name keeps the name now in force.
  const char *file = current_file_name(reader);
  token = expanded_token(reader);
  if (token->kind == TK_STRING) {
    char *name = verbatim_file_name(reader, token);
    if (!name)
      return;
    file = keep_file_name(reader, name);
    check_end_of_directive(reader, true, REASON_NONE);
  } else if (token->kind != TK_EOF) {
    report_at_level(reader, level_error, "\"%s\" is not a valid filename",
                    (const char *) token_as_text(reader, token));
    return;
  }
  // The rest of the line is read under the old map, and the new one is added after that, so the
  // given number applies to what follows the directive.
  skip_rest_of_line(reader);
  announce_file_change(reader, LC_RENAME_VERBATIM, file, (unsigned) line,
                       reader->current_buffer->system_level);
  reader->line_table->seen_line_directive = true;
}

// The next flag of a line marker: 0 at the end, -1 after a reported error.
static int read_linemarker_flag(preprocessor_instance *reader, int last)
{
  const preprocessor_token *token = direct_token(reader);
  if (token->kind == TK_EOF)
    return 0;
  if (token->kind == TK_NUMBER && token->value.literal.length == 1) {
    int flag = token->value.literal.text[0] - '0';
    // Flags must rise, 1 and 2 may only come first, and 4 must follow 3. So "1 3 4" and "3" are
    // accepted, while "1 2" and a lone "4" are errors.
    bool valid = flag > last && flag >= 1 && flag <= 4 && (flag > 2 || last == 0)
                 && (flag != 4 || last == 3);
    if (valid)
      return flag;
  }
  report_at_level(reader, level_error, "invalid flag \"%s\" in line directive",
                  (const char *) token_as_text(reader, token));
  return -1;
}

static void dir_linemarker(preprocessor_instance *reader)
{
  // handle_directive has consumed the line number as if it were the directive's name, so it is put
  // back and read again as an operand.
  _cpp_backup_tokens(reader, 1);
  const preprocessor_token *token = direct_token(reader);
  uint64_t line;
  bool wrapped;
  if (token->kind != TK_NUMBER
      || parse_line_number(token->value.literal.text, token->value.literal.length, &line,
                           &wrapped)) {
    report_at_level(reader, level_error, "\"%s\" after # is not a positive integer",
                    (const char *) token_as_text(reader, token));
    return;
  }

  const char *file = current_file_name(reader);
  int reason = LC_RENAME_VERBATIM;
  unsigned system_level = 0;
  token = direct_token(reader);
  if (token->kind == TK_STRING) {
    char *name = verbatim_file_name(reader, token);
    if (!name)
      return;
    file = keep_file_name(reader, name);
    // Each call passes the previous flag as the lower bound. For # 1 "a.h" 1 3 4 the reason
    // becomes LC_ENTER, the system level goes from 1 to 2, and the final call returns 0 at the end
    // of the line.
    int flag = read_linemarker_flag(reader, 0);
    if (flag == 1) {
      reason = LC_ENTER;
      make_fake_include(reader, file);
      flag = read_linemarker_flag(reader, 1);
    } else if (flag == 2) {
      reason = LC_LEAVE;
      flag = read_linemarker_flag(reader, 2);
    }
    if (flag == 3) {
      system_level = 1;
      flag = read_linemarker_flag(reader, 3);
      if (flag == 4) {
        system_level = 2;
        flag = read_linemarker_flag(reader, 4);
      }
    }
    if (flag < 0)
      return;
    // Kept in the buffer because a later #line passes on the buffer's level and not one of its
    // own.
    reader->current_buffer->system_level = (unsigned char) system_level;
  } else if (token->kind != TK_EOF) {
    report_at_level(reader, level_error, "\"%s\" is not a valid filename",
                    (const char *) token_as_text(reader, token));
    return;
  }
  skip_rest_of_line(reader);

  // A marker for leaving a file is honoured only if there is an includer and its name matches the
  // one given. An empty name skips the comparison and accepts whichever file is the includer.
  if (reason == LC_LEAVE) {
    const file_line_map *map =
        find_file_line_map(reader->line_table, reader->line_table->highest_line);
    const file_line_map *from = map ? find_includer_map(reader->line_table, map) : nullptr;
    if (!from || (file[0] && strcmp(from->file_name, file) != 0)) {
      report_warning_for(reader, REASON_NONE,
                         "file \"%s\" linemarker ignored due to incorrect nesting", file);
      return;
    }
  }
  reader->line_table->highest_location--;
  announce_file_change(reader, reason, file, (unsigned) line, system_level);
}

void announce_file_change(preprocessor_instance *reader, int reason, const char *name,
                          unsigned line, unsigned system_level)
{
  linemap_table *table = reader->line_table;
  const file_line_map *map = nullptr;
  const file_line_map *last =
      table->file_maps.used ? &table->file_maps.maps[table->file_maps.used - 1] : nullptr;
  if (reason == LC_RENAME_VERBATIM && line == 0 && last && last->first_line == 0 && name
      && strcmp(last->file_name, name) == 0
      && locate_expansion_line(table, table->highest_line) == 1) {
    table->highest_location = table->highest_line = last->start_location;
  } else {
    map = add_file_line_map(table, (map_reason) reason, system_level, name, line);
    // The map is null when no file remains to return to. Its own first line is used because
    // pop_buffer passes 0 for the line, and the place to resume is known to the map alone.
    if (map)
      allocate_line_location(table, map->first_line, 127);
  }
  if (reader->callbacks.on_file_change)
    reader->callbacks.on_file_change(reader, map);
}

// #define and #undef.
static void dir_define(preprocessor_instance *reader)
{
  identifier_node *node = lex_macro_name(reader, true);
  if (!node)
    return;
  // Called once the name is known to be usable and before the old definition is touched.
  if (reader->callbacks.before_definition_change)
    reader->callbacks.before_definition_change(reader);
  // Comments in the macro's body follow a setting of their own; end_directive brings back the
  // general one.
  reader->state.keep_comments = !reader->settings.drop_comments_in_expansion;
  if (create_definition(reader, node)) {
    if (reader->callbacks.on_define)
      reader->callbacks.on_define(reader, reader->directive_location, node);
    // A new definition starts out unused, so the next test or use is notified afresh.
    node->node_flags &= ~NODE_USED;
  }
}

static void dir_undef(preprocessor_instance *reader)
{
  identifier_node *node = lex_macro_name(reader, true);
  if (node) {
    if (reader->callbacks.before_definition_change)
      reader->callbacks.before_definition_change(reader);
    // The client is told even if the name is not a macro, and before the definition is freed, so
    // it can still inspect it.
    if (reader->callbacks.on_undef)
      reader->callbacks.on_undef(reader, reader->directive_location, node);
    if (node_is_macro(node)) {
      if (node->node_flags & NODE_WARN_ON_REDEFINE)
        report_warning_for(reader, REASON_NONE, "undefining \"%s\"", (const char *) node->text);
      else if (node->node_kind == NODE_BUILTIN_MACRO
               && reader->settings.warn_builtin_macro_redefined)
        report_warning_at_line(reader, REASON_BUILTIN_MACRO_REDEFINED, reader->directive_location,
                               0, "undefining \"%s\"", (const char *) node->text);
      // This is the last moment to report the macro as unused, as its definition is freed right
      // after.
      if (node->node_kind == NODE_USER_MACRO && reader->settings.warn_unused_macros)
        warn_if_unused_macro(reader, node, nullptr);
      free_macro_definition(node);
    }
  }
  check_end_of_directive(reader, false, REASON_NONE);
}

// #error and #warning.
static void dir_error_or_warning(preprocessor_instance *reader, bool error)
{
  // The message should show the text as written, so expansion is blocked by raising the counter,
  // which leaves an outer block intact.
  reader->state.expansion_blocked++;
  char *text = (char *) line_as_text(reader, (const unsigned char *) reader->current_directive->name);
  reader->state.expansion_blocked--;
  // The text is passed as an argument to "%s", so a percent sign in the user's message is not
  // taken as a format.
  if (error)
    report_at_location(reader, level_error, reader->directive_name_location, "%s", text);
  else
    report_level1_warning_at_line(reader, REASON_WARNING_DIRECTIVE,
                                  reader->directive_name_location, 0, "%s", text);
  free(text);
}

static void dir_error(preprocessor_instance *reader)
{
  dir_error_or_warning(reader, true);
}

static void dir_warning(preprocessor_instance *reader)
{
  dir_error_or_warning(reader, false);
}

static void dir_ident(preprocessor_instance *reader)
{
  const preprocessor_token *token = expanded_token(reader);
  if (token->kind != TK_STRING) {
    report_at_level(reader, level_error, "invalid #%s directive",
                    reader->current_directive->name);
    return;
  }
  // The client receives the literal as spelled, with its quotes.
  if (reader->callbacks.on_ident)
    reader->callbacks.on_ident(reader, reader->directive_location, token->value.literal.text);
  check_end_of_directive(reader, false, REASON_NONE);
}

// Assertions: a predicate "#name" whose value is its list of answers.
static bool parse_answer(preprocessor_instance *reader, int type, location_t predicate_location,
                         macro_definition **answer)
{
  const preprocessor_token *paren = direct_token(reader);
  if (paren->kind != TK_OPEN_PAREN) {
    // In an #if, a predicate may stand without an answer, as in #if #machine. The token belongs to
    // the rest of the expression and is put back, and answer stays null.
    if (type == T_IF) {
      _cpp_backup_tokens(reader, 1);
      return true;
    }
    // An #unassert that names just the predicate is valid too, and the null answer tells
    // dir_unassert to drop the whole list.
    if (type == T_UNASSERT && paren->kind == TK_EOF)
      return true;
    report_at_location(reader, level_error, predicate_location, "missing '(' after predicate");
    return false;
  }
  size_t count = 0, allocated = 8;
  preprocessor_token *tokens =
      static_cast<preprocessor_token *>(checked_malloc(allocated * sizeof(preprocessor_token)));
  for (;;) {
    const preprocessor_token *token = direct_token(reader);
    if (token->kind == TK_CLOSE_PAREN)
      break;
    if (token->kind == TK_EOF) {
      report_at_level(reader, level_error, "missing ')' to complete answer");
      free(tokens);
      return false;
    }
    if (count == allocated) {
      allocated *= 2;
      tokens = static_cast<preprocessor_token *>(
          checked_realloc(tokens, allocated * sizeof(preprocessor_token)));
    }
    tokens[count++] = *token;
  }
  if (!count) {
    report_at_level(reader, level_error, "predicate's answer is empty");
    free(tokens);
    return false;
  }
  // Answers compare token by token; leading white space is not part of one.
  tokens[0].flags &= ~TF_WHITE_BEFORE;
  // The tokens are stored directly behind the header, so the size is the offset of the token array
  // plus the tokens themselves. Only the header needs clearing, because the array is filled in
  // full.
  size_t size = offsetof(macro_definition, exp.tokens) + count * sizeof(preprocessor_token);
  macro_definition *result = reinterpret_cast<macro_definition *>(alloc_aligned(reader, size));
  memset(result, 0, offsetof(macro_definition, exp.tokens));
  result->kind = MACRO_ASSERTION;
  result->count = (uint32_t) count;
  memcpy(result->exp.tokens, tokens, count * sizeof(preprocessor_token));
  free(tokens);
  *answer = result;
  return true;
}

static identifier_node *parse_assertion_directive(preprocessor_instance *reader, int type,
                                                  macro_definition **answer)
{
  // Returns the node for the predicate, or null after an error. The answer can be null on success
  // for #if and #unassert, but not for #assert, where parse_answer insists on one.
  identifier_node *result = nullptr;
  *answer = nullptr;
  reader->state.expansion_blocked++;
  const preprocessor_token *predicate = direct_token(reader);
  if (predicate->kind == TK_EOF) {
    report_at_level(reader, level_error, "assertion without predicate");
  } else if (predicate->kind != TK_NAME) {
    report_at_location(reader, level_error, predicate->location,
                       "predicate must be an identifier");
  } else {
    identifier_node *name = predicate->value.identifier.node;
    location_t location = predicate->location;
    if (parse_answer(reader, type, location, answer)) {
      size_t length = name->length;
      unsigned char *text = static_cast<unsigned char *>(checked_malloc(length + 1));
      // The '#' keeps predicates apart from macros in the one identifier table: machine is stored
      // as #machine, which no macro can be called.
      text[0] = '#';
      memcpy(text + 1, name->text, length);
      result = lookup_identifier(reader, text, length + 1);
      free(text);
    }
  }
  reader->state.expansion_blocked--;
  return result;
}

// Returns the link that points to the match and not the match itself, so dir_unassert can cut it
// out without searching for its predecessor. The number of tokens is compared first, then the
// tokens in order.
static macro_definition **find_assertion_answer(identifier_node *predicate,
                                                const macro_definition *answer)
{
  macro_definition **link = &predicate->value.macro;
  if (predicate->node_kind != NODE_USER_MACRO)
    return nullptr;
  for (; *link; link = &(*link)->parm.next_answer) {
    const macro_definition *candidate = *link;
    if (candidate->count != answer->count)
      continue;
    unsigned i = 0;
    while (i < answer->count && tokens_equal(&candidate->exp.tokens[i], &answer->exp.tokens[i]))
      i++;
    if (i == answer->count)
      return link;
  }
  return nullptr;
}

static void dir_assert(preprocessor_instance *reader)
{
  macro_definition *answer;
  identifier_node *predicate = parse_assertion_directive(reader, T_ASSERT, &answer);
  if (!predicate)
    return;
  if (find_assertion_answer(predicate, answer)) {
    // The node's text starts with the added '#', and the + 1 leaves it out of the message.
    report_warning_for(reader, REASON_NONE, "\"%s\" re-asserted",
                       (const char *) predicate->text + 1);
  } else {
    // New answers go to the front: after machine(a) and machine(b) the list runs b, a. The old
    // value may be followed only if the node already holds answers, hence the test of its kind.
    answer->parm.next_answer =
        predicate->node_kind == NODE_USER_MACRO ? predicate->value.macro : nullptr;
    predicate->node_kind = NODE_USER_MACRO;
    predicate->value.macro = answer;
    check_end_of_directive(reader, false, REASON_NONE);
  }
}

static void dir_unassert(preprocessor_instance *reader)
{
  macro_definition *answer;
  identifier_node *predicate = parse_assertion_directive(reader, T_UNASSERT, &answer);
  if (!predicate)
    return;
  if (answer) {
    if (macro_definition **link = find_assertion_answer(predicate, answer)) {
      *link = (*link)->parm.next_answer;
      // With its last answer gone the predicate becomes void, so a later #if #machine is false.
      if (!predicate->value.macro)
        predicate->node_kind = NODE_VOID;
    }
    check_end_of_directive(reader, false, REASON_NONE);
  } else {
    predicate->node_kind = NODE_VOID;
    predicate->value.macro = nullptr;
  }
}

// The return value reports a malformed assertion, and the outcome goes into value. Without an
// answer the test succeeds if the predicate has at least one; with an answer that very one must be
// on the list.
bool test_assertion(preprocessor_instance *reader, int *value)
{
  macro_definition *answer;
  identifier_node *predicate = parse_assertion_directive(reader, T_IF, &answer);
  *value = 0;
  if (!predicate)
    return true;
  if (predicate->node_kind == NODE_USER_MACRO && predicate->value.macro)
    *value = !answer || find_assertion_answer(predicate, answer) != nullptr;
  return false;
}

// Directives on client text.
void run_directive_text(preprocessor_instance *reader, int row, const char *text, size_t length)
{
  // The text holds the operands without '#' or name, so the row is set directly and the name
  // lookup is bypassed. The buffer refers to the caller's memory, which must stay valid until the
  // pop and have a newline at text[length].
  push_buffer(reader, (const unsigned char *) text, length, true);
  start_directive(reader);
  // Prepares the pushed text as the current line, which the handler then lexes.
  clean_line(reader);
  reader->current_directive = &directive_table[row];
  if (reader->settings.traditional_mode)
    prepare_directive_trad(reader);
  directive_table[row].handler(reader);
  end_directive(reader, true);
  pop_buffer(reader);
}

// TEXT, a newline and the padding the lexer's scanners read past the end.
static char *line_buffer(const char *text, size_t length, size_t *out_length)
{
  char *buffer = static_cast<char *>(checked_malloc(length + 1 + 16));
  memcpy(buffer, text, length);
  buffer[length] = '\n';
  // The length handed back leaves out both the newline and these 16 bytes, so they are readable
  // but not part of the directive.
  memset(buffer + length + 1, 0, 16);
  *out_length = length;
  return buffer;
}

static void run_on_line(preprocessor_instance *reader, int row, const char *text, size_t length)
{
  size_t used;
  char *buffer = line_buffer(text, length, &used);
  // A newline inside the text ends the directive there.
  if (char *newline = static_cast<char *>(memchr(buffer, '\n', used)))
    used = newline - buffer;
  run_directive_text(reader, row, buffer, used);
  free(buffer);
}

void define_macro_from_text(preprocessor_instance *reader, const char *text)
{
  // Turns the command-line form into what follows #define. "A=b=c" becomes "A b=c", as just the
  // first '=' is replaced, and a bare "NAME" becomes "NAME 1"; the 3 extra bytes hold the space,
  // the 1 and the null.
  size_t length = strlen(text);
  char *buffer = static_cast<char *>(checked_malloc(length + 3));
  memcpy(buffer, text, length + 1);
  if (char *equals = strchr(buffer, '='))
    *equals = ' ';
  else {
    memcpy(buffer + length, " 1", 3);
    length += 2;
  }
  run_on_line(reader, T_DEFINE, buffer, length);
  free(buffer);
}

void define_macro_quietly(preprocessor_instance *reader, const char *text)
{
  // The setting is switched off just while the macro is being defined, and the saved value is put
  // back whatever it was.
  unsigned char saved = reader->settings.warn_unused_macros;
  reader->settings.warn_unused_macros = 0;
  define_macro_from_text(reader, text);
  reader->settings.warn_unused_macros = saved;
}

static char *format_text(const char *format, va_list args)
{
  va_list copy;
  // Measuring uses up an argument list, so the first pass works on a copy and the second one
  // formats from the original.
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  char *text = static_cast<char *>(checked_malloc(length + 1));
  vsnprintf(text, length + 1, format, args);
  return text;
}

void define_formatted(preprocessor_instance *reader, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  char *text = format_text(format, args);
  va_end(args);
  define_macro_from_text(reader, text);
  free(text);
}

void define_formatted_quietly(preprocessor_instance *reader, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  char *text = format_text(format, args);
  va_end(args);
  define_macro_quietly(reader, text);
  free(text);
}

void define_builtin_text(preprocessor_instance *reader, const char *text)
{
  // The text must already have the form that follows #define, with a space before the value,
  // because no '=' is rewritten here.
  run_on_line(reader, T_DEFINE, text, strlen(text));
}

void undefine_macro_text(preprocessor_instance *reader, const char *name)
{
  run_on_line(reader, T_UNDEF, name, strlen(name));
}

static void run_assertion_text(preprocessor_instance *reader, int row, const char *text)
{
  size_t length = strlen(text);
  // "machine=x86" has 11 characters and becomes "machine(x86)" with 12, so the 2 extra bytes hold
  // the added parenthesis and the null. Text without '=' is used as it stands.
  char *buffer = static_cast<char *>(checked_malloc(length + 2));
  memcpy(buffer, text, length + 1);
  if (char *equals = strchr(buffer, '=')) {
    *equals = '(';
    buffer[length++] = ')';
    buffer[length] = '\0';
  }
  run_on_line(reader, row, buffer, length);
  free(buffer);
}

void assert_text(preprocessor_instance *reader, const char *text)
{
  run_assertion_text(reader, T_ASSERT, text);
}

void unassert_text(preprocessor_instance *reader, const char *text)
{
  run_assertion_text(reader, T_UNASSERT, text);
}

// Answers to assertions go as well, since their predicates live in the same table. Clearing the
// poisoned flag makes such names usable again.
static int undefine_node(preprocessor_instance *, identifier_node *node, void *)
{
  node->node_kind = NODE_VOID;
  node->node_flags &= ~(NODE_POISONED | NODE_DISABLED | NODE_USED);
  node->value.macro = nullptr;
  return 1;
}

void undefine_all_macros(preprocessor_instance *reader)
{
  for_each_identifier(reader, undefine_node, nullptr);
}

// The input-buffer stack.
input_buffer *push_buffer(preprocessor_instance *reader, const unsigned char *text, size_t length,
                          bool from_stage3)
{
  input_buffer *buffer =
      static_cast<input_buffer *>(obstack_alloc(&reader->buffer_obstack, sizeof(input_buffer)));
  // Zeroing gives an empty conditional stack, no file and nothing to free, which pop_buffer relies
  // on for client text.
  memset(buffer, 0, sizeof *buffer);
  // The text is not copied, so it must outlive the buffer. BUFFER_NEED_LINE below makes the lexer
  // prepare a line before it reads from here.
  buffer->next_line = buffer->buf = buffer->cur = buffer->line_base = text;
  buffer->rlimit = text + length;
  buffer->prev = reader->current_buffer;
  buffer->flags = BUFFER_NEED_LINE | (from_stage3 ? BUFFER_FROM_STAGE3 : 0);
  reader->current_buffer = buffer;
  return buffer;
}

void pop_buffer(preprocessor_instance *reader)
{
  input_buffer *buffer = reader->current_buffer;
  // Groups still open at the end of a buffer are reported from the innermost outwards, each at the
  // place where it began.
  for (conditional_entry *entry = buffer->conditional_stack; entry; entry = entry->next)
    report_at_location(reader, level_error, entry->location, "unterminated #%s",
                       directive_table[entry->type].name);
  // An unterminated skipped group must not carry over into the buffer below, which was being read
  // when this one was pushed.
  reader->state.skipping_group = 0;
  reader->current_buffer = buffer->prev;
  free(buffer->notes);
  // Both values are fetched before obstack_free, which releases the buffer and any conditional
  // entries stacked above it.
  include_file *file = buffer->file;
  const unsigned char *to_free = buffer->to_free;
  obstack_free(&reader->buffer_obstack, buffer);
  if (file) {
    pop_file_buffer(reader, file, to_free);
    // The includer's buffer is current again by now, and the map for it is added after the file
    // has been given up. Buffers without a file leave the line maps alone.
    announce_file_change(reader, LC_LEAVE, nullptr, 0, 0);
  } else {
    free(const_cast<unsigned char *>(to_free));
  }
}

// Accessors.
preprocessor_settings *get_settings(preprocessor_instance *reader)
{
  return &reader->settings;
}

preprocessor_callbacks *get_callbacks(preprocessor_instance *reader)
{
  return &reader->callbacks;
}

void set_callbacks(preprocessor_instance *reader, const preprocessor_callbacks *callbacks)
{
  reader->callbacks = *callbacks;
}

dependency_set *get_dependency_set(preprocessor_instance *reader)
{
  // Created on first request and then shared by later callers. With the style at 0 and no set yet,
  // the result is null.
  if (!reader->deps && reader->settings.deps.style != 0)
    reader->deps = new_dependency_set();
  return reader->deps;
}
