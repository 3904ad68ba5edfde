// #pragma lines and the _Pragma operator.  Names live in a two-level
// table: top-level pragmas and namespaces, and the pragmas of a namespace.
// The library's own pragmas run at once; a client's may instead become a
// pragma token for its parser, and unregistered ones go to on_def_pragma.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdlib>
#include <cstring>

typedef void (*pragma_handler)(preprocessor_instance *);

struct pragma_entry {
  // Newest first, as new entries go in at the head.
  pragma_entry *next;
  // Compared by address, so it must be the node of the reader's current identifier table.
  const identifier_node *name;
  unsigned char is_namespace;
  unsigned char is_internal;
  unsigned char is_deferred;
  unsigned char allows_expansion;
  union {
    pragma_handler handler;
    pragma_entry *space;
    unsigned identifier;
  } u;
};

// Flags of a saved macro record. With neither set, the record carries the text of a definition.
enum { PUSHED_UNDEFINED = 1, PUSHED_BUILTIN = 2 };

static pragma_entry *lookup_pragma_entry(pragma_entry *list, const identifier_node *name)
{
  for (; list; list = list->next)
    if (list->name == name)
      return list;
  return nullptr;
}

static pragma_entry *new_pragma_entry(preprocessor_instance *reader, pragma_entry **list)
{
  pragma_entry *entry = reinterpret_cast<pragma_entry *>(alloc_aligned(reader, sizeof(pragma_entry)));
  // Zeroing also empties the union, so a new namespace starts with an empty list.
  memset(entry, 0, sizeof *entry);
  entry->next = *list;
  *list = entry;
  return entry;
}

static identifier_node *pragma_name_node(preprocessor_instance *reader, const char *name)
{
  return lookup_identifier(reader, (const unsigned char *) name, strlen(name));
}

// Finds or creates the namespace, if one is given, and then adds the name to the list chosen. On a
// conflict it reports an internal error, returns null and leaves the existing entry in place. The
// caller fills in the union and the remaining flags.
static pragma_entry *register_pragma_entry(preprocessor_instance *reader, const char *space,
                                           const char *name, bool name_expansion)
{
  pragma_entry **list = &reader->pragma_table;
  if (space) {
    identifier_node *node = pragma_name_node(reader, space);
    pragma_entry *entry = lookup_pragma_entry(*list, node);
    if (!entry) {
      entry = new_pragma_entry(reader, list);
      entry->name = node;
      entry->is_namespace = 1;
      entry->allows_expansion = name_expansion;
    } else if (!entry->is_namespace) {
      report_at_level(reader, level_internal_error,
                      "registering \"%s\" as both a pragma and a pragma namespace",
                      (const char *) node->text);
      return nullptr;
    } else if (entry->allows_expansion != name_expansion) {
      report_at_level(reader, level_internal_error,
                      "registering pragmas in namespace \"%s\" with mismatched name expansion",
                      space);
      return nullptr;
    }
    list = &entry->u.space;
  } else if (name_expansion) {
    report_at_level(reader, level_internal_error,
                    "registering pragma \"%s\" with name expansion and no namespace", name);
    return nullptr;
  }

  identifier_node *node = pragma_name_node(reader, name);
  pragma_entry *entry = lookup_pragma_entry(*list, node);
  if (!entry) {
    entry = new_pragma_entry(reader, list);
    entry->name = node;
    return entry;
  }
  if (entry->is_namespace)
    report_at_level(reader, level_internal_error,
                    "registering \"%s\" as both a pragma and a pragma namespace",
                    (const char *) node->text);
  else if (space)
    report_at_level(reader, level_internal_error, "#pragma %s %s is already registered", space,
                    name);
  else
    report_at_level(reader, level_internal_error, "#pragma %s is already registered", name);
  return nullptr;
}

pragma_entry *register_pragma(preprocessor_instance *reader, const char *space, const char *name,
                              pragma_handler handler, bool allows_expansion)
{
  if (!handler) {
    report_at_level(reader, level_internal_error, "registering pragma with NULL handler");
    return nullptr;
  }
  pragma_entry *entry = register_pragma_entry(reader, space, name, false);
  if (entry) {
    entry->allows_expansion = allows_expansion;
    entry->u.handler = handler;
  }
  return entry;
}

pragma_entry *register_deferred_pragma(preprocessor_instance *reader, const char *space,
                                       const char *name, unsigned identifier,
                                       bool allows_expansion, bool allows_name_expansion)
{
  pragma_entry *entry = register_pragma_entry(reader, space, name, allows_name_expansion);
  if (entry) {
    entry->is_deferred = 1;
    entry->allows_expansion = allows_expansion;
    entry->u.identifier = identifier;
  }
  return entry;
}

static const preprocessor_token *next_non_padding(preprocessor_instance *reader)
{
  const preprocessor_token *token;
  do
    token = get_expanded_token(reader);
  while (token->kind == TK_PADDING);
  return token;
}

// The contents of a string literal without its prefix and quotes, with
// \\ and \" unescaped; allocated.
static char *destringize(const preprocessor_token *string, size_t *out_length)
{
  const unsigned char *text = string->value.literal.text;
  size_t length = string->value.literal.length;
  // Skips an encoding prefix. For u8"a" the length goes from 5 to 3, and taking off the two quotes
  // leaves 1.
  while (length && *text != '"') {
    text++;
    length--;
  }
  text++;
  length = length >= 2 ? length - 2 : 0;
  char *result = static_cast<char *>(checked_malloc(length + 2));
  size_t used = 0;
  for (size_t i = 0; i < length; i++) {
    // Only these two escapes are undone, so \n stays as two characters. The bound keeps a final
    // backslash from looking past the contents.
    if (text[i] == '\\' && i + 1 < length && (text[i + 1] == '\\' || text[i + 1] == '"'))
      i++;
    result[used++] = text[i];
  }
  result[used] = '\0';
  *out_length = used;
  return result;
}

static bool is_string_kind(int kind)
{
  return kind == TK_STRING || kind == TK_WSTRING || kind == TK_STRING16 || kind == TK_STRING32
         || kind == TK_UTF8STRING;
}

// The next token; an end of line or file is left for the caller, since
// past the end of the main file there is nothing more to read.
static const preprocessor_token *next_before_end(preprocessor_instance *reader)
{
  const preprocessor_token *token = next_non_padding(reader);
  if (token->kind == TK_EOF)
    _cpp_backup_tokens(reader, 1);
  return token;
}

// "(" a string literal ")", as _Pragma, push_macro and pop_macro take.
static const preprocessor_token *get_pragma_string(preprocessor_instance *reader)
{
  // Returns null at the first token that does not fit. Tokens read before that are not put back,
  // apart from an end token.
  if (next_before_end(reader)->kind != TK_OPEN_PAREN)
    return nullptr;
  const preprocessor_token *string = next_before_end(reader);
  if (!is_string_kind(string->kind))
    return nullptr;
  if (next_before_end(reader)->kind != TK_CLOSE_PAREN)
    return nullptr;
  return string;
}

static void pop_contexts_and_skip_line(preprocessor_instance *reader)
{
  // Leaves macro expansions first, so that none of their remaining tokens turn up after the line.
  // The raw lexer then reads up to the end token of the directive.
  while (reader->context->prev)
    _cpp_pop_context(reader);
  while (_cpp_lex_token(reader)->kind != TK_EOF)
    ;
}

// By the file, so that a _Pragma's own buffer counts as its file's.
static bool in_main_file(const preprocessor_instance *reader)
{
  return reader->current_buffer && reader->current_buffer->file
         && reader->current_buffer->file == reader->includes.main_file
         && !reader->settings.main_file_search;
}

static void pragma_once(preprocessor_instance *reader)
{
  if (in_main_file(reader))
    report_warning_for(reader, REASON_NONE, "#pragma once in main file");
  check_end_of_directive(reader, false, REASON_NONE);
  // A buffer need not have a file, and then there is nothing to mark.
  if (include_file *file = reader->current_buffer->file)
    mark_file_once_only(reader, file);
}

static void pragma_push_macro(preprocessor_instance *reader)
{
  const preprocessor_token *string = get_pragma_string(reader);
  if (!string) {
    report_at_level(reader, level_error, "invalid #pragma push_macro directive");
    pop_contexts_and_skip_line(reader);
    return;
  }
  // Extra tokens must be checked for before the rest of the line is thrown away.
  check_end_of_directive(reader, false, REASON_NONE);
  pop_contexts_and_skip_line(reader);

  size_t length;
  char *name = destringize(string, &length);
  identifier_node *node = lookup_identifier(reader, (const unsigned char *) name, length);
  // Zeroed, so flags and definition are empty unless set below.
  pushed_macro *record = static_cast<pushed_macro *>(checked_calloc(1, sizeof(pushed_macro)));
  record->name = name;
  if (node->node_kind == NODE_BUILTIN_MACRO) {
    record->flags = PUSHED_BUILTIN;
  } else if (!node_is_macro(node) || !resolve_macro_definition(reader, node, 0)) {
    // An undefined name is recorded too, so that the matching pop removes whatever was defined in
    // between.
    record->flags = PUSHED_UNDEFINED;
  } else {
    macro_definition *macro = node->value.macro;
    // Keeps the definition as text, starting with the macro's name; cpp_pop_definition parses it
    // again. The two extra bytes are the newline, which ends the body there, and the terminator.
    const unsigned char *text = macro_definition_text_of(reader, node, macro);
    size_t text_length = strlen((const char *) text);
    record->definition = static_cast<unsigned char *>(checked_malloc(text_length + 2));
    memcpy(record->definition, text, text_length);
    record->definition[text_length] = '\n';
    record->definition[text_length + 1] = '\0';
    // Parsing the text again would lose the original location and the used marks, so they are
    // saved beside it.
    record->line = macro->definition_location;
    record->node_used = (node->node_flags & NODE_USED) != 0;
    record->macro_used = macro->used;
  }
  // Goes in at the head, so the latest push of a name is found first. After pushing X as 1 and
  // then X as 2, the first pop gives 2 and the second gives 1.
  record->next = reader->pushed_macro_list;
  reader->pushed_macro_list = record;
}

// Puts back a definition saved by push_macro.
static void cpp_pop_definition(preprocessor_instance *reader, pushed_macro *record)
{
  identifier_node *node =
      lookup_identifier(reader, (const unsigned char *) record->name, strlen(record->name));
  if (reader->callbacks.before_definition_change)
    reader->callbacks.before_definition_change(reader);
  // The current definition goes first, whatever the record holds. Callbacks and the unused-macro
  // warning run before it is freed, while the node still has it.
  if (node_is_macro(node)) {
    if (reader->callbacks.on_undef)
      reader->callbacks.on_undef(reader, reader->directive_location, node);
    if (reader->settings.warn_unused_macros)
      warn_if_unused_macro(reader, node, nullptr);
    free_macro_definition(node);
  }
  // Removing the current macro was all that was needed.
  if (record->flags & PUSHED_UNDEFINED)
    return;
  if (record->flags & PUSHED_BUILTIN) {
    restore_builtin_macro(reader, record);
    return;
  }

  const unsigned char *text = record->definition;
  const unsigned char *body = text;
  // Steps over the name, since the node is already known. "ADD(a,b) a+b" leaves "(a,b) a+b", "N 4"
  // leaves " 4", and a macro with an empty body leaves nothing.
  while (*body && *body != '(' && *body != ' ' && *body != '\n')
    body++;
  size_t length = strcspn((const char *) body, "\n");
  unsigned char *line = static_cast<unsigned char *>(checked_malloc(length + 1 + 16));
  memcpy(line, body, length);
  line[length] = '\n';
  memset(line + length + 1, 0, 16);
  input_buffer *buffer = push_buffer(reader, line, length, true);
  if (!buffer)
    report_consistency_failure("libvarn/directives.cc", 2650, "cpp_pop_definition");
  clean_line(reader);
  buffer->system_level = 1;
  // The definition is read as a directive line of its own.
  unsigned char saved_mode = reader->state.directive_mode;
  const directive_row *saved_directive = reader->current_directive;
  // The mode, the current directive and the directive location are set back afterwards, because
  // this runs in the middle of the pop_macro directive.
  reader->state.directive_mode = 1;
  location_t saved_location = reader->directive_location;
  // Makes the definition appear to come from the line where it was first written.
  reader->directive_location = record->line;
  bool defined = create_definition(reader, node);
  reader->directive_location = saved_location;
  reader->state.directive_mode = saved_mode;
  reader->current_directive = saved_directive;
  // The text came from a macro that had already been accepted, so a failure here is an internal
  // error.
  if (!defined)
    report_consistency_failure("libvarn/directives.cc", 2646, "cpp_pop_definition");
  // The buffer reads from line, so it is popped before line is freed.
  pop_buffer(reader);
  free(line);
  node->value.macro->definition_location = record->line;
  // The macro is newly made, so its used marks are copied from the record to keep unused-macro
  // warnings as they were before the push.
  node->value.macro->used = record->macro_used;
  if (record->node_used)
    node->node_flags |= NODE_USED;
  else
    node->node_flags &= ~NODE_USED;
}

static void pragma_pop_macro(preprocessor_instance *reader)
{
  const preprocessor_token *string = get_pragma_string(reader);
  if (!string) {
    report_at_level(reader, level_error, "invalid #pragma pop_macro directive");
    pop_contexts_and_skip_line(reader);
    return;
  }
  pop_contexts_and_skip_line(reader);
  size_t length;
  char *name = destringize(string, &length);
  // Holding the address of the link lets the record be unhooked in the same way at the head and
  // further down.
  pushed_macro **link = &reader->pushed_macro_list;
  while (*link && strcmp((*link)->name, name) != 0)
    link = &(*link)->next;
  free(name);
  // A pop without a matching push is silently ignored, and the macro keeps its current definition.
  if (!*link)
    return;
  pushed_macro *record = *link;
  *link = record->next;
  cpp_pop_definition(reader, record);
  free(record->name);
  free(record->definition);
  free(record);
}

static void pragma_poison(preprocessor_instance *reader)
{
  // Lets a name that is already poisoned be listed again without an error. Both ways out of the
  // loop reach the reset below, which must not be missed.
  reader->state.poisoned_names_allowed = 1;
  for (;;) {
    // Read without expansion, so that a macro's own name is seen and not its replacement.
    const preprocessor_token *token = _cpp_lex_token(reader);
    if (token->kind == TK_EOF)
      break;
    // Names listed before the bad token stay poisoned.
    if (token->kind != TK_NAME) {
      report_at_level(reader, level_error, "invalid #pragma ZAV poison directive");
      break;
    }
    identifier_node *node = token->value.identifier.node;
    if (node->node_flags & NODE_POISONED)
      continue;
    // A macro of that name is dropped with a warning, since the name may no longer be used.
    if (node_is_macro(node)) {
      report_warning_for(reader, REASON_NONE, "poisoning existing macro \"%s\"",
                         (const char *) node->text);
      free_macro_definition(node);
    }
    node->node_flags |= NODE_POISONED | NODE_NEEDS_DIAGNOSTIC;
  }
  reader->state.poisoned_names_allowed = 0;
}

static void pragma_system_header(preprocessor_instance *reader)
{
  if (in_main_file(reader)) {
    report_warning_for(reader, REASON_NONE, "#pragma system_header ignored outside include file");
    return;
  }
  check_end_of_directive(reader, false, REASON_NONE);
  pop_contexts_and_skip_line(reader);
  make_system_header(reader, true, false);
}

static void pragma_dependency(preprocessor_instance *reader)
{
  bool angled;
  location_t location;
  char *name = parse_include_name(reader, &angled, nullptr, &location);
  if (!name)
    return;
  // Negative means that the file was not found, positive that the current file is older. Zero is
  // the normal case and prints nothing.
  int ordering = compare_file_date(reader, name, angled);
  if (ordering < 0) {
    report_warning_for(reader, REASON_NONE, "cannot find source file %s", name);
  } else if (ordering > 0) {
    report_warning_for(reader, REASON_NONE, "current file is older than %s", name);
    const preprocessor_token *next = peek_token(reader, 0);
    if (next->kind != TK_EOF) {
      // Taken before line_as_text reads on, so the second warning points at the start of the
      // user's text.
      location_t at = next->location;
      // Keeps macros in the message as they were written.
      reader->state.expansion_blocked++;
      char *text = (char *) line_as_text(reader, nullptr);
      reader->state.expansion_blocked--;
      report_at_location(reader, level_warning, at, "%s", text);
      free(text);
    }
  }
  free(name);
}

static void pragma_message(preprocessor_instance *reader, bool error)
{
  const preprocessor_token *token = next_non_padding(reader);
  interpreted_string text = {nullptr, 0};
  // Wide and other prefixed strings are refused, and the count of 1 means that one literal alone
  // is read.
  if (token->kind != TK_STRING || !read_string_tokens_verbatim(reader, token, 1, &text)) {
    report_at_level(reader, level_error, "invalid \"#pragma ZAV %s\" directive",
                    error ? "error" : "warning");
    return;
  }
  // The text is passed as an argument, so a percent sign in it is not taken for a format.
  report_at_level(reader, error ? level_error : level_warning, "%s", (const char *) text.text);
  free(text.text);
}

static void pragma_warning(preprocessor_instance *reader)
{
  pragma_message(reader, false);
}

static void pragma_error(preprocessor_instance *reader)
{
  pragma_message(reader, true);
}

void init_internal_pragmas(preprocessor_instance *reader)
{
  struct {
    const char *space;
    const char *name;
    pragma_handler handler;
  } rows[] = {
      {nullptr, "once", pragma_once},
      {nullptr, "push_macro", pragma_push_macro},
      {nullptr, "pop_macro", pragma_pop_macro},
      {"ZAV", "poison", pragma_poison},
      {"ZAV", "system_header", pragma_system_header},
      {"ZAV", "dependency", pragma_dependency},
      {"ZAV", "warning", pragma_warning},
      {"ZAV", "error", pragma_error},
  };
  // The first ZAV row creates the namespace and the later ones find it. As entries go in at the
  // head, the top level of an empty table ends up as ZAV, pop_macro, push_macro, once. None of
  // them expands its arguments.
  for (const auto &row : rows)
    if (pragma_entry *entry = register_pragma(reader, row.space, row.name, row.handler, false))
      entry->is_internal = 1;
}

void dir_pragma(preprocessor_instance *reader)
{
  reader->state.expansion_blocked++;
  location_t location;
  const preprocessor_token *token = get_expanded_token_with_location(reader, &location);
  while (token->kind == TK_PADDING)
    token = get_expanded_token_with_location(reader, &location);
  const preprocessor_token *first = token;
  const preprocessor_token *names[2] = {token, nullptr};
  unsigned count = 1;
  pragma_entry *entry = nullptr;
  if (token->kind == TK_NAME) {
    entry = lookup_pragma_entry(reader->pragma_table, token->value.identifier.node);
    if (entry && entry->is_namespace) {
      bool expand = entry->allows_expansion;
      // The block is lifted for the second name alone and put back at once, so the count is the
      // same on both paths.
      if (expand)
        reader->state.expansion_blocked--;
      token = next_non_padding(reader);
      if (expand)
        reader->state.expansion_blocked++;
      // Recorded even when it is not a name, since it has been read and must be given back too.
      names[count++] = token;
      entry = token->kind == TK_NAME
                  ? lookup_pragma_entry(entry->u.space, token->value.identifier.node)
                  : nullptr;
    }
  }

  if (entry) {
    if (entry->is_deferred) {
      preprocessor_token &result = reader->directive_result;
      result.location = first->location;
      result.kind = TK_PRAGMA;
      result.flags = first->flags;
      result.value.pragma = entry->u.identifier;
      reader->state.in_deferred_pragma = 1;
      reader->state.pragma_expands = entry->allows_expansion;
      if (entry->allows_expansion)
        reader->state.expansion_blocked--;
      return;
    }
    if (reader->callbacks.on_line_change)
      reader->callbacks.on_line_change(reader, first, 0);
    // Lowered for the handler and raised again after it, so that the final decrement fits both
    // cases.
    if (entry->allows_expansion)
      reader->state.expansion_blocked--;
    entry->u.handler(reader);
    if (entry->allows_expansion)
      reader->state.expansion_blocked++;
  } else if (reader->callbacks.on_def_pragma) {
    // One token can be put back even inside an expansion, but two only when no macro context is
    // active.
    if (count == 1 || reader->context->prev == nullptr) {
      _cpp_backup_tokens(reader, count);
    } else {
      // Tokens out of a macro expansion cannot be stepped back over.
      preprocessor_token *copies =
          static_cast<preprocessor_token *>(checked_malloc(2 * sizeof(preprocessor_token)));
      copies[0] = *names[0];
      copies[1] = *names[1];
      // The names were read once already, so they are marked against being expanded on the second
      // reading. The space flag keeps the second name apart from the first.
      copies[0].flags |= TF_NO_EXPAND;
      copies[1].flags |= TF_NO_EXPAND | TF_WHITE_BEFORE;
      push_owned_token_context(reader, copies, 2);
      free(copies);
    }
    reader->callbacks.on_def_pragma(reader, reader->directive_location);
  }
  reader->state.expansion_blocked--;
}

bool run_pragma_operator(preprocessor_instance *reader, location_t expansion_location)
{
  // Raised while the parentheses are read, as the string token is still needed after the token
  // behind it has been fetched.
  reader->keep_tokens_depth++;
  reader->directive_result.kind = TK_PADDING;
  const preprocessor_token *string = get_pragma_string(reader);
  reader->keep_tokens_depth--;
  if (!string) {
    report_at_level(reader, level_error, "_Pragma takes a parenthesized string literal");
    return false;
  }

  size_t length;
  // _Pragma("ZAV warning \"x\"") becomes the line ZAV warning "x".
  char *text = destringize(string, &length);
  unsigned char *line = static_cast<unsigned char *>(checked_malloc(length + 1 + 16));
  memcpy(line, text, length);
  line[length] = '\n';
  memset(line + length + 1, 0, 16);
  free(text);

  expansion_context *saved_context = reader->context;
  preprocessor_token *saved_slot = reader->next_token_slot;
  token_run *saved_run = reader->current_token_run;
  // Start afresh: the pragma's own tokens must not mix with the expansion.
  reader->context = &reader->base_context;
  expansion_context *saved_next = reader->base_context.next;
  reader->base_context.next = nullptr;

  input_buffer *buffer = push_buffer(reader, line, length, true);
  buffer->file = buffer->prev ? buffer->prev->file : nullptr;
  // The loops below wait for an end token, so the end of this text must not run on into the
  // enclosing buffer.
  buffer->flags |= BUFFER_RETURN_AT_EOF;
  reader->state.directive_mode = 1;
  reader->state.keep_comments = 0;
  reader->directive_location = reader->line_table->highest_line;
  clean_line(reader);
  const directive_row *saved_directive = reader->current_directive;
  reader->current_directive = pragma_directive_row();
  dir_pragma(reader);
  bool deferred = reader->directive_result.kind == TK_PRAGMA;
  if (deferred)
    reader->directive_result.flags |= TF_PRAGMA_OPERATOR;

  preprocessor_token *collected = nullptr;
  unsigned count = 0, allocated = 50;
  if (deferred) {
    // The tokens have to outlive the temporary buffer, so they are copied and handed on after it
    // is gone.
    collected = static_cast<preprocessor_token *>(checked_malloc(allocated * sizeof(preprocessor_token)));
    collected[count] = reader->directive_result;
    // The collected tokens get the place of the _Pragma, since their own positions lie in the
    // temporary line.
    collected[count].location = expansion_location;
    collected[count].flags |= TF_NO_EXPAND;
    count++;
    reader->state.directive_mode = 0;
    for (;;) {
      const preprocessor_token *token = get_expanded_token(reader);
      if (count == allocated) {
        // Grows by half: 50, 75, 112.
        allocated += allocated / 2;
        collected = static_cast<preprocessor_token *>(
            checked_realloc(collected, allocated * sizeof(preprocessor_token)));
      }
      collected[count] = *token;
      collected[count].location = expansion_location;
      collected[count].flags |= TF_NO_EXPAND;
      count++;
      if (token->kind == TK_PRAGMA_EOL || token->kind == TK_EOF)
        break;
    }
  } else {
    // Drops whatever the handler or callback left unread on the line.
    while (_cpp_lex_token(reader)->kind != TK_EOF)
      ;
    if (reader->callbacks.on_line_change)
      reader->callbacks.on_line_change(reader, &reader->spacer_token, 0);
  }
  reader->state.directive_mode = 0;
  // Set from the settings and not from a saved value, because it was cleared above.
  reader->state.keep_comments = !reader->settings.drop_comments;
  reader->state.in_deferred_pragma = 0;
  reader->current_directive = saved_directive;

  while (reader->context != &reader->base_context)
    _cpp_pop_context(reader);
  // The file belongs to the enclosing buffer, so the loan ends before this one is popped.
  buffer->file = nullptr;
  pop_buffer(reader);
  free(line);
  reader->base_context.next = saved_next;
  reader->context = saved_context;
  reader->next_token_slot = saved_slot;
  reader->current_token_run = saved_run;
  if (deferred)
    push_owned_token_context(reader, collected, count);
  free(collected);
  return true;
}

// Copies of every name, each namespace before its own entries.
static unsigned count_pragma_names(const pragma_entry *list)
{
  unsigned count = 0;
  for (; list; list = list->next) {
    count++;
    if (list->is_namespace)
      count += count_pragma_names(list->u.space);
  }
  return count;
}

// Returns the next free slot, so that a namespace's names can be written in the middle of the
// outer list.
static char **store_pragma_names(const pragma_entry *list, char **out)
{
  for (; list; list = list->next) {
    size_t length = list->name->length;
    char *copy = static_cast<char *>(checked_malloc(length + 1));
    // The extra byte is the terminator, which the restoring side needs for strlen.
    memcpy(copy, list->name->text, length + 1);
    *out++ = copy;
    if (list->is_namespace)
      out = store_pragma_names(list->u.space, out);
  }
  return out;
}

char **save_pragma_names(preprocessor_instance *reader)
{
  unsigned count = count_pragma_names(reader->pragma_table);
  // Asks for at least one slot, as a request for zero bytes may return null.
  char **names = static_cast<char **>(checked_malloc((count ? count : 1) * sizeof(char *)));
  store_pragma_names(reader->pragma_table, names);
  return names;
}

// Walks in the order used for saving, gives each entry the node for its spelling and frees the
// copy. The returned position tells the outer list where to go on.
static char **restore_names_of(preprocessor_instance *reader, pragma_entry *list, char **names)
{
  for (; list; list = list->next) {
    char *name = *names++;
    list->name = lookup_identifier(reader, (const unsigned char *) name, strlen(name));
    free(name);
    if (list->is_namespace)
      names = restore_names_of(reader, list->u.space, names);
  }
  return names;
}

// Takes over the array from save_pragma_names and frees it, so it can be used once.
void restore_pragma_names(preprocessor_instance *reader, char **names)
{
  restore_names_of(reader, reader->pragma_table, names);
  free(names);
}
