// Macro expansion: the token source for the client and the directives.
// Expansions are contexts stacked over the lexer; arguments are collected
// as pointers to tokens already lexed, never copied; a macro is disabled
// while any context of its expansion is on the stack, which is what stops
// recursion.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdlib>
#include <cstring>

// Turns the lexer's tokens into the macro-expanded stream, one token per call. next_expanded_token
// reads the topmost context, or the lexer when just the base context is left, and passes a name
// that may be expanded to enter_macro. That collects the arguments, has replace_args build the
// replacement and pushes it as a context, so the following calls read and rescan it. The reader
// holds the shared state: the context stack, the location of the outermost invocation and the
// counters that block expansion. Arguments must be collected and pre-expanded before the macro's
// own name is disabled.
unsigned long expanded_macro_count;
// Grows by the length of a replacement when it is pushed, paddings included, while the counter
// above grows when a context belonging to a macro runs out. One invocation can own several
// contexts, so the two do not count the same events.
unsigned long macro_token_count;

// One argument in up to three forms. FIRST is the raw tokens, COUNT of them and then an end
// marker; EXPANDED and STRINGIFIED are made on first need, and null means not made yet, so the
// record must start zeroed. A null FIRST after collection marks a variadic argument that was left
// out, which ", ## __VA_ARGS__" treats differently from an empty one.
struct macro_argument {
  const preprocessor_token **first;
  const preprocessor_token **expanded;
  const preprocessor_token *stringified;
  unsigned count;
  unsigned expanded_count;
  // Present only when macro expansion is tracked, parallel to FIRST and with a place for the end
  // marker too. It is a heap block that free_arguments releases, unlike EXPANDED_LOCATIONS, which
  // lies inside EXPANDED_BUFFER and must not be freed by itself.
  location_t *locations;
  location_t *expanded_locations;
  unsigned expanded_capacity;
  // Holds EXPANDED and then EXPANDED_LOCATIONS, each for the capacity:
  // scratch buffers are reused where the heap would be asked every time.
  scratch_buffer *expanded_buffer;
};

// Declared early because the calls form a cycle: expand_argument reads through this function,
// which reaches expand_argument again through enter_macro and replace_args.
static const preprocessor_token *next_expanded_token(preprocessor_instance *reader,
                                                     location_t *location);

// Reports a broken internal rule. Being noreturn, it lets a switch such as the one in
// reached_end_of_context end in it without a return value.
[[noreturn]] static void macro_check_failed(const char *function)
{
  report_consistency_failure("libvarn/macro.cc", __LINE__, function);
}

// The macro whose expansion CONTEXT belongs to, or null. KIND decides which member of MACRO is
// valid: a located context reaches the node through its located_tokens record, the other kinds
// hold it directly.
static identifier_node *context_macro(const expansion_context *context)
{
  if (context->kind == CONTEXT_LOCATED)
    return context->macro.located ? context->macro.located->macro : nullptr;
  return context->macro.node;
}

// The length of the replacement list without the TK_PASTE tokens kept at its end. With a, b,
// TK_PASTE stored and extra_paste_tokens set, COUNT is 3 and the result is 2. Expansion must use
// this length, or those trailing tokens would reach the output.
unsigned macro_real_count(const macro_definition *macro)
{
  unsigned count = macro->count;
  if (macro->extra_paste_tokens)
    while (count && macro->exp.tokens[count - 1].kind == TK_PASTE)
      count--;
  return count;
}

// Contexts.
// The next context record over the current one (a kept record is reused),
// of KIND and owning BUFFER.
static expansion_context *next_context(preprocessor_instance *reader, int kind,
                                       scratch_buffer *buffer)
{
  // On return the new record is the current context, with its token range and macro still unset;
  // the caller has to fill them before anything reads from the reader.
  expansion_context *result = reader->context->next;
  if (!result) {
    result = static_cast<expansion_context *>(checked_calloc(1, sizeof(expansion_context)));
    result->prev = reader->context;
    reader->context->next = result;
  }
  result->kind = kind;
  result->buffer = buffer;
  reader->context = result;
  return result;
}

// Pushes COUNT tokens stored one after another, without copying them, so FIRST must stay valid
// until the context is popped. A null MACRO makes the tokens part of the expansion now being read.
void push_token_context(preprocessor_instance *reader, identifier_node *macro,
                        const preprocessor_token *first, unsigned count)
{
  // This has to come before next_context, which makes the new, still empty record the current one.
  if (!macro)
    macro = context_macro(reader->context);
  expansion_context *context = next_context(reader, CONTEXT_TOKENS, nullptr);
  context->macro.node = macro;
  context->first.tokens = first;
  context->last.tokens = first + count;
}

// For tokens that would not outlive the caller: they are copied into a scratch buffer that the
// context owns and _cpp_pop_context releases.
void push_owned_token_context(preprocessor_instance *reader, const preprocessor_token *tokens,
                              unsigned count)
{
  scratch_buffer *buffer = get_scratch_buffer(reader, count * sizeof(preprocessor_token));
  preprocessor_token *copy = reinterpret_cast<preprocessor_token *>(buffer->base);
  memcpy(copy, tokens, count * sizeof(preprocessor_token));
  push_token_context(reader, nullptr, copy, count);
  // push_token_context creates the context without a buffer, so ownership is handed over
  // afterwards. Without this line the copy would not be released by the pop.
  reader->context->buffer = buffer;
}

// Pushes an array of token pointers. BUFFER, when not null, is released with the context; null
// means that the caller keeps the array and must outlast the context, as expand_argument does with
// an argument's raw tokens.
void push_pointer_context(preprocessor_instance *reader, identifier_node *macro,
                          scratch_buffer *buffer, const preprocessor_token **first,
                          unsigned count)
{
  if (!macro)
    macro = context_macro(reader->context);
  expansion_context *context = next_context(reader, CONTEXT_POINTERS, buffer);
  context->macro.node = macro;
  context->first.pointers = first;
  context->last.pointers = first + count;
}

// Like push_pointer_context, with one location per token in a parallel array. BUFFER decides the
// ownership of both arrays: when it is null, LOCATIONS stays with the caller; otherwise the pop
// frees it. LOCATIONS must then be a heap block of its own.
void push_located_context(preprocessor_instance *reader, identifier_node *macro,
                          scratch_buffer *buffer, location_t *locations,
                          const preprocessor_token **first, unsigned count)
{
  if (!macro)
    macro = context_macro(reader->context);
  located_tokens *located = static_cast<located_tokens *>(checked_malloc(sizeof(located_tokens)));
  located->macro = macro;
  located->locations = locations;
  located->current = locations;
  expansion_context *context = next_context(reader, CONTEXT_LOCATED, buffer);
  context->macro.located = located;
  context->first.pointers = first;
  context->last.pointers = first + count;
}

// Leaves the top context, releasing what it owns and enabling its macro again when this was the
// last context of the expansion. The base context has no PREV and cannot be popped.
void _cpp_pop_context(preprocessor_instance *reader)
{
  expansion_context *context = reader->context;
  if (!context->prev)
    macro_check_failed("_cpp_pop_context");
  // Read before the located record is freed below, since for that kind the node is stored in the
  // record.
  identifier_node *macro = context_macro(context);
  if (context->kind == CONTEXT_LOCATED && context->macro.located) {
    if (context->buffer)
      free(context->macro.located->locations);
    free(context->macro.located);
  }
  if (macro) {
    // Several neighbouring contexts can belong to one expansion, such as a pasted token pushed
    // over the rest of its replacement. The macro is enabled again only when the context
    // underneath belongs to something else; doing it earlier would let the macro expand inside
    // itself.
    if (!(context->prev && context_macro(context->prev) == macro))
      macro->node_flags &= ~NODE_DISABLED;
    // Back at the base context the outermost expansion is over, so its name must not be taken for
    // the enclosing macro of a later builtin.
    if (macro == reader->top_macro_node && context->prev == &reader->base_context)
      reader->top_macro_node = nullptr;
  }
  if (context->buffer)
    release_scratch_buffer(reader, context->buffer);
  reader->context = context->prev;
  // The record is about to be freed, and next_context would otherwise pick up the dangling pointer
  // as a record to reuse.
  reader->context->next = nullptr;
  free(context);
}

// True when the next read would pass the end. consume_context_token makes no such test itself, so
// next_expanded_token asks here first.
static bool reached_end_of_context(const expansion_context *context)
{
  switch (context->kind) {
  case CONTEXT_TOKENS:
    return context->first.tokens == context->last.tokens;
  case CONTEXT_POINTERS:
  case CONTEXT_LOCATED:
    return context->first.pointers == context->last.pointers;
  default:
    macro_check_failed("reached_end_of_context");
  }
}

// Takes the next token and stores its location, so LOCATION must not be null. In a located context
// the location cursor advances together with the token cursor; _cpp_backup_tokens undoes both.
static const preprocessor_token *consume_context_token(expansion_context *context,
                                                       location_t *location)
{
  const preprocessor_token *token;
  switch (context->kind) {
  case CONTEXT_TOKENS:
    token = context->first.tokens++;
    *location = token->location;
    break;
  case CONTEXT_POINTERS:
    token = *context->first.pointers++;
    *location = token->location;
    break;
  default: {
    token = *context->first.pointers++;
    located_tokens *located = context->macro.located;
    *location = located && located->locations ? *located->current++ : token->location;
    break;
  }
  }
  return token;
}

// Steps back over tokens just read. With only the base context left, the lexer does it for any
// COUNT; inside an expansion exactly one token can be returned, and it must have come from the
// context that is now on top, because only that context's cursor moves.
void _cpp_backup_tokens(preprocessor_instance *reader, unsigned count)
{
  expansion_context *context = reader->context;
  if (!context->prev) {
    backup_tokens_direct(reader, count);
    return;
  }
  if (count != 1)
    macro_check_failed("_cpp_backup_tokens");
  switch (context->kind) {
  case CONTEXT_TOKENS:
    context->first.tokens--;
    break;
  case CONTEXT_POINTERS:
    context->first.pointers--;
    break;
  case CONTEXT_LOCATED:
    if (!context->macro.located)
      macro_check_failed("_cpp_backup_tokens");
    context->first.pointers--;
    // The location cursor moved when the token was consumed, so it has to step back as well, or
    // the tokens that follow would take their neighbours' locations.
    if (context->macro.located->locations)
      context->macro.located->current--;
    break;
  default:
    macro_check_failed("_cpp_backup_tokens");
  }
}

// Token arrays in scratch buffers.
static scratch_buffer *tokens_buffer_new(preprocessor_instance *reader, size_t count,
                                         location_t **locations)
{
  scratch_buffer *buffer = get_scratch_buffer(reader, count * sizeof(preprocessor_token *));
  // At least one element is requested, so an empty replacement does not ask for a block of zero
  // bytes.
  if (locations)
    *locations = static_cast<location_t *>(checked_malloc((count ? count : 1) * sizeof(location_t)));
  return buffer;
}

// The number of pointers stored so far, taken from how far CUR has advanced. It holds only for
// buffers filled with token pointers from BASE on, not for the one in collect_args, which begins
// with argument records.
static unsigned tokens_buffer_count(const scratch_buffer *buffer)
{
  return (unsigned) ((buffer->cur - buffer->base) / sizeof(preprocessor_token *));
}

static const preprocessor_token **tokens_buffer_first(const scratch_buffer *buffer)
{
  return reinterpret_cast<const preprocessor_token **>(buffer->base);
}

void tokens_buff_add_token(scratch_buffer *buffer, location_t *locations,
                           const preprocessor_token *token, location_t location,
                           location_t definition_location, macro_expansion_map *map,
                           unsigned index)
{
  // Output buffers do not grow: the caller computes the full size beforehand, and a wrong count
  // stops here instead of writing past the end.
  if (buffer->cur + sizeof(preprocessor_token *) > buffer->limit)
    macro_check_failed("tokens_buff_add_token");
  // Taken before CUR advances, so COUNT is the slot of this token and LOCATIONS stays parallel to
  // the pointers.
  unsigned count = tokens_buffer_count(buffer);
  *reinterpret_cast<const preprocessor_token **>(buffer->cur) = token;
  buffer->cur += sizeof(preprocessor_token *);
  if (locations) {
    // With a map, the token gets a virtual location that stands for both its spelling and its
    // place in the definition; without one, LOCATION is stored as given.
    if (map)
      location = set_macro_token_locations(map, index, location, definition_location);
    locations[count] = location;
  }
}

// Shortens the buffer by one pointer and does nothing when it is empty. The location array needs
// no change, since its index follows from the buffer's count and the slot is overwritten by the
// next addition.
static void tokens_buffer_remove_last(scratch_buffer *buffer)
{
  if (buffer->cur > buffer->base)
    buffer->cur -= sizeof(preprocessor_token *);
}

// Makes a token that carries only spacing. SOURCE is the token whose leading white space it stands
// for; stringify_argument and funlike_invocation_p look at it to decide whether a space belongs
// there.
const preprocessor_token *make_padding(preprocessor_instance *reader,
                                       const preprocessor_token *source)
{
  preprocessor_token *token = make_temp_token(reader);
  token->kind = TK_PADDING;
  token->value.source = source;
  token->flags = 0;
  return token;
}

// A copy of TOKEN whose paste flag is SOURCE's.
static const preprocessor_token *copy_paste_flag(preprocessor_instance *reader,
                                                 const preprocessor_token *token,
                                                 const preprocessor_token *source)
{
  // A copy is needed because the token may belong to a macro definition or an argument that is
  // used again elsewhere; setting the flag in place would change those uses too. The copy keeps
  // the location of its own temporary slot.
  preprocessor_token *copy = make_temp_token(reader);
  location_t location = copy->location;
  *copy = *token;
  copy->location = location;
  copy->flags = (token->flags & ~TF_PASTE_WITH_NEXT) | (source->flags & TF_PASTE_WITH_NEXT);
  return copy;
}

// Whether the tokens now being read come from a builtin macro or from a user macro defined in a
// system header. Outside an expansion the answer is false.
bool current_macro_is_system(preprocessor_instance *reader)
{
  identifier_node *node = context_macro(reader->context);
  if (!node)
    return false;
  if (node->node_kind == NODE_BUILTIN_MACRO)
    return true;
  return node->node_kind == NODE_USER_MACRO && node->value.macro
         && node->value.macro->in_system_header;
}

// Asks the client for a definition that has not been loaded yet and stores the result in the node.
// If there is none, the node becomes NODE_VOID, so later uses treat the name as an ordinary
// identifier and do not ask again.
macro_definition *fetch_deferred_macro(preprocessor_instance *reader, identifier_node *node,
                                       location_t location)
{
  macro_definition *macro =
      reader->callbacks.load_deferred_macro
          ? reader->callbacks.load_deferred_macro(reader, location, node)
          : nullptr;
  node->value.macro = macro;
  if (!macro)
    node->node_kind = NODE_VOID;
  return macro;
}

// Returns the definition in a usable state, or null if it could not be loaded. A lazy definition
// is first passed to the client's callback.
macro_definition *resolve_macro_definition(preprocessor_instance *reader, identifier_node *node,
                                           location_t location)
{
  macro_definition *macro = node->value.macro;
  if (!macro)
    return fetch_deferred_macro(reader, node, location);
  if (macro->lazy) {
    // LAZY holds the client's number plus one, so that zero can mean not lazy: number 0 is stored
    // as 1 and passed back as 0. Clearing it afterwards keeps the callback from running a second
    // time.
    if (reader->callbacks.on_lazy_macro)
      reader->callbacks.on_lazy_macro(reader, macro, macro->lazy - 1);
    macro->lazy = 0;
  }
  return macro;
}

// The definition must already be present. NUMBER plus one has to fit an unsigned char, so the
// largest usable number is 254; 255 would wrap to zero, which means not lazy.
void mark_macro_lazy(preprocessor_instance *, identifier_node *node, unsigned number)
{
  node->value.macro->lazy = (unsigned char) (number + 1);
}

// Marks NODE as used and tells the client, as a use of a definition or of an undefined name.
// Returns false only when a user macro's definition could not be loaded, in which case the name is
// no longer a macro.
bool _cpp_notify_macro_use(preprocessor_instance *reader, identifier_node *node,
                           location_t location)
{
  node->node_flags |= NODE_USED;
  switch (node->node_kind) {
  case NODE_USER_MACRO:
    if (!resolve_macro_definition(reader, node, location))
      return false;
    [[fallthrough]];
  case NODE_BUILTIN_MACRO:
    if (reader->callbacks.on_used_define)
      reader->callbacks.on_used_define(reader, location, node);
    break;
  case NODE_VOID:
    if (reader->callbacks.on_used_undef)
      reader->callbacks.on_used_undef(reader, location, node);
    break;
  default:
    macro_check_failed("_cpp_notify_macro_use");
  }
  return true;
}

// Stringification.
void quote_for_string(unsigned char **out, const unsigned char *text, size_t length)
{
  // Writes at most two bytes for each input byte, and the caller must have that room at *OUT. A
  // real newline, possible inside a raw string, becomes the two characters \n, since the resulting
  // string literal cannot span lines.
  unsigned char *dest = *out;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = text[i];
    if (c == '\\' || c == '"') {
      *dest++ = '\\';
      *dest++ = c;
    } else if (c == '\n') {
      *dest++ = '\\';
      *dest++ = 'n';
    } else {
      *dest++ = c;
    }
  }
  *out = dest;
}

// The literals whose quotes and backslashes must be escaped by '#'. The tests rely on the token
// kinds of each family being numbered consecutively.
static bool is_quoted_literal(int kind)
{
  return (kind >= TK_CHAR && kind <= TK_UTF8CHAR) || (kind >= TK_STRING && kind <= TK_UTF8STRING)
         || (kind >= TK_CHAR_USERDEF && kind <= TK_UTF8STRING_USERDEF);
}

// Builds the string for '#'. White space between tokens shrinks to one space, and white space at
// either end disappears: the tokens a and b with any amount of space between them give "a b". With
// COUNT zero the result is the empty string literal "".
const preprocessor_token *stringify_argument(preprocessor_instance *reader,
                                             const preprocessor_token *const *tokens,
                                             unsigned count)
{
  size_t allocated = 64, used = 0;
  unsigned char *text = static_cast<unsigned char *>(checked_malloc(allocated));
  text[used++] = '"';
  const preprocessor_token *source = nullptr;
  unsigned backslashes = 0;
  for (unsigned i = 0; i < count; i++) {
    const preprocessor_token *token = tokens[i];
    if (token->kind == TK_PADDING) {
      // Of several paddings in a row, the one kept says whether there was white space: the first
      // source stands unless it shows no space and a later padding has no source at all.
      if (!source || (!(source->flags & TF_WHITE_BEFORE) && !token->value.source))
        source = token->value.source;
      continue;
    }
    bool quoted = is_quoted_literal(token->kind);
    size_t bound = token_length_bound(token);
    // Escaping at most doubles a spelling, so four times the bound covers a quoted token; the 3
    // leaves room for a separating space and the closing quote. With 60 bytes used and an unquoted
    // bound of 10, need is 13, and 73 exceeds 64, so the buffer grows to 146.
    size_t need = (quoted ? bound * 4 : bound) + 3;
    if (used + need > allocated) {
      allocated = (used + need) * 2;
      text = static_cast<unsigned char *>(checked_realloc(text, allocated));
    }
    // USED is 1 while only the opening quote is written, so the first token gets no space in
    // front. Without a padding before it, a token's own flag tells whether white space preceded
    // it.
    if (used > 1) {
      if (!source)
        source = token;
      if (source->flags & TF_WHITE_BEFORE)
        text[used++] = ' ';
    }
    source = nullptr;
    if (quoted) {
      // The spelling goes to a separate block first, because escaping lengthens it and could not
      // be done in place.
      unsigned char *spelled = static_cast<unsigned char *>(checked_malloc(bound + 1));
      unsigned char *end = spell_token(reader, token, spelled, true);
      unsigned char *dest = text + used;
      quote_for_string(&dest, spelled, end - spelled);
      used = dest - text;
      free(spelled);
    } else {
      used = spell_token(reader, token, text + used, true) - text;
    }
    if (token->kind == TK_OTHER && token->value.literal.length == 1
        && token->value.literal.text[0] == '\\')
      backslashes++;
    else
      backslashes = 0;
  }
  // An odd number of lone backslashes at the end would escape the closing quote. One trailing
  // backslash is dropped with a warning; two stay, as they form a complete escape. Trailing
  // padding does not reset the count and writes nothing, so the last byte is still the backslash.
  if (backslashes & 1) {
    report_at_level(reader, level_warning, "invalid string literal, ignoring final '\\'");
    used--;
  }
  text[used++] = '"';
  preprocessor_token *token = make_temp_token(reader);
  token->kind = TK_STRING;
  token->flags = 0;
  token->value.literal.text = store_token_text(reader, text, used);
  token->value.literal.length = (unsigned) used;
  free(text);
  return token;
}

// Pasting.
static bool buffer_fully_consumed(const preprocessor_instance *reader)
{
  return reader->current_buffer->cur >= reader->current_buffer->rlimit;
}

// Lexes TEXT (LENGTH bytes, then a newline and padding) into a temporary
// slot; *CONSUMED tells whether it was exactly one token.
preprocessor_token *lex_one_token_from_text(preprocessor_instance *reader, unsigned char *text,
                                         size_t length, bool *consumed)
{
  // The text is put on the buffer stack as if it were input, so the ordinary lexer rules decide
  // what it is. TEXT has to stay valid until pop_buffer, and the test for leftover text must come
  // before the pop, while this buffer is still the current one.
  push_buffer(reader, text, length, true);
  clean_line(reader);
  preprocessor_token *slot = make_temp_token(reader);
  reader->next_token_slot = slot;
  preprocessor_token *token = lex_direct_token(reader);
  *consumed = buffer_fully_consumed(reader);
  pop_buffer(reader);
  return token;
}

bool paste_two_tokens(preprocessor_instance *reader, location_t location,
                      const preprocessor_token **left, const preprocessor_token *right)
{
  const preprocessor_token *lhs = *left;
  // Most pastes join short tokens: the heap only for long ones.  The
  // text is followed by a newline and the padding the line scanner reads.
  unsigned char local[256];
  // The 18 extra bytes are the separating space, the newline and the 16 zero bytes after it.
  size_t size = token_length_bound(lhs) + token_length_bound(right) + 2 + 16;
  unsigned char *buffer =
      size <= sizeof local ? local : static_cast<unsigned char *>(checked_malloc(size));
  unsigned char *end = spell_token(reader, lhs, buffer, true);
  size_t left_length = end - buffer;
  // A slash joined to another slash or to a star would start a comment. The space keeps them
  // apart, so the lexer stops after the slash and the paste is reported as invalid; "/" with "="
  // still gives "/=".
  if (lhs->kind == TK_DIV && right->kind != TK_EQ)
    *end++ = ' ';
  unsigned char *right_start = end;
  // A padding on the right adds no text, so the left token is lexed again alone and the paste
  // succeeds.
  if (right->kind != TK_PADDING)
    end = spell_token(reader, right, end, true);
  size_t length = end - buffer;
  end[0] = '\n';
  memset(end + 1, 0, 16);

  bool consumed;
  preprocessor_token *token = lex_one_token_from_text(reader, buffer, length, &consumed);
  if (consumed) {
    // The new token stands where the left one stood, so it takes over that token's leading white
    // space. It does not take the paste flag; the caller decides from the right operand whether to
    // go on.
    token->flags |= lhs->flags & (TF_WHITE_BEFORE | TF_AFTER_FALLTHROUGH);
    *left = token;
    if (buffer != local)
      free(buffer);
    return true;
  }
  // On failure the left token is kept without its paste flag, as a copy because the original may
  // belong to a definition. The right token is left for the caller to put back.
  location_t kept = token->location;
  *token = *lhs;
  token->location = kept;
  token->flags &= ~TF_PASTE_WITH_NEXT;
  *left = token;
  // Assembler source may use '##' where no valid token results, so the message is left out there;
  // the outcome is the same.
  if (reader->settings.language != LANG_ASM)
    report_at_location(reader, level_error, location,
                       "pasting \"%.*s\" and \"%.*s\" does not give a valid preprocessing token",
                       (int) left_length, buffer, (int) (end - right_start), right_start);
  if (buffer != local)
    free(buffer);
  return false;
}

// Called when LEFT, just taken from the current context, is to be pasted with what follows. It
// joins as long as the right operand carries the paste flag, so in a ## b ## c first ab and then
// abc is formed. The last token of a context must not carry the flag, since the end is not tested
// here.
static void paste_all_tokens(preprocessor_instance *reader, const preprocessor_token *left)
{
  expansion_context *context = reader->context;
  if (!context_macro(context) || !(left->flags & TF_PASTE_WITH_NEXT))
    macro_check_failed("paste_all_tokens");
  location_t location = reader->invocation_location;
  // LEFT has already been consumed, so its location is the one just before the cursor.
  if (context->kind == CONTEXT_LOCATED && context->macro.located->locations)
    location = context->macro.located->current[-1];

  const preprocessor_token *right;
  do {
    location_t ignored;
    right = consume_context_token(context, &ignored);
    if (right->kind == TK_PADDING && (right->flags & TF_PASTE_WITH_NEXT))
      macro_check_failed("paste_all_tokens");
    if (!paste_two_tokens(reader, location, &left, right)) {
      // The right operand did not join, so it is put back and will be read as a token of its own.
      _cpp_backup_tokens(reader, 1);
      break;
    }
  } while (right->flags & TF_PASTE_WITH_NEXT);

  // The result is pushed as a context of one token instead of being returned, so the caller reads
  // it like any other token and expands it if it names a macro. It is located whenever the current
  // context is, which keeps tracked locations available.
  if (context->kind == CONTEXT_LOCATED) {
    location_t *locations;
    scratch_buffer *buffer = tokens_buffer_new(reader, 1, &locations);
    tokens_buff_add_token(buffer, locations, left, location, location, nullptr, 0);
    push_located_context(reader, nullptr, buffer, locations, tokens_buffer_first(buffer), 1);
  } else {
    push_token_context(reader, nullptr, left, 1);
  }
}

// __VA_OPT__ as the replacement list is walked, at definition and at
// expansion time.
enum { VA_OPT_ERROR = 0, VA_OPT_DROP = 1, VA_OPT_INCLUDE = 2, VA_OPT_BEGIN = 3, VA_OPT_END = 4 };

// Follows one replacement list token by token. STATE is 0 outside __VA_OPT__, 1 after the name, 2
// after its opening parenthesis and from 3 on inside, one higher for each nested parenthesis.
// ARGUMENT is null when a definition is checked. The tokens must be given in order, with none left
// out.
struct va_opt_tracker {
  preprocessor_instance *reader;
  macro_argument *argument;
  bool variadic;
  bool last_was_paste = false;
  bool stringify = false;
  int state = 0;
  location_t location = 0;
  location_t paste_location = 0;
  // Whether the contents are kept depends only on the variadic argument, so it is worked out once
  // and reused by further __VA_OPT__ in the same list.
  int verdict = 0; // 0 not yet known

  va_opt_tracker(preprocessor_instance *reader, bool variadic, macro_argument *argument)
      : reader(reader), argument(argument), variadic(variadic)
  {
  }

  int update(const preprocessor_token *token);
  bool completed();
};

static void expand_argument(preprocessor_instance *reader, macro_argument *argument);

// Tells the caller what to do with TOKEN. For __VA_OPT__(a(b)) the name gives BEGIN, the first
// parenthesis DROP, and a, (, b and the inner ) give the verdict while STATE goes 3, 4, 4, 3; the
// last ) brings it to 2 and gives END. In a macro that is not variadic, tokens are simply
// included.
int va_opt_tracker::update(const preprocessor_token *token)
{
  if (!variadic)
    return VA_OPT_INCLUDE;
  if (token->kind == TK_NAME && token->value.identifier.node == reader->spec_nodes.n__VA_OPT__) {
    if (state > 0) {
      report_at_location(reader, level_error, token->location,
                         "__VA_OPT__ may not appear in a __VA_OPT__");
      return VA_OPT_ERROR;
    }
    state = 1;
    location = token->location;
    stringify = (token->flags & TF_STRINGIFY_PARAM) != 0;
    return VA_OPT_BEGIN;
  }
  if (state == 1) {
    if (token->kind != TK_OPEN_PAREN) {
      report_at_location(reader, level_error, location,
                         "__VA_OPT__ must be followed by an open parenthesis");
      return VA_OPT_ERROR;
    }
    state = 2;
    if (!verdict) {
      if (!argument) {
        verdict = VA_OPT_INCLUDE;
      } else {
        // The test is made on the expanded argument, so one that is written but expands to
        // nothing, or only to padding, drops the contents just like an empty one.
        expand_argument(reader, argument);
        verdict = VA_OPT_DROP;
        for (unsigned i = 0; i < argument->expanded_count; i++)
          if (argument->expanded[i]->kind != TK_PADDING) {
            verdict = VA_OPT_INCLUDE;
            break;
          }
      }
    }
    return VA_OPT_DROP;
  }
  if (state >= 2) {
    if (state == 2 && token->kind == TK_PASTE) {
      report_at_location(reader, level_error, token->location,
                         "'##' cannot appear at either end of __VA_OPT__");
      return VA_OPT_ERROR;
    }
    // STATE moves on before the token is examined, so a closing parenthesis directly after the
    // opening one goes from 3 to 2 and ends an empty __VA_OPT__().
    if (state == 2)
      state = 3;
    bool was_paste = last_was_paste;
    last_was_paste = false;
    if (token->kind == TK_PASTE) {
      last_was_paste = true;
      paste_location = token->location;
    } else if (token->kind == TK_OPEN_PAREN) {
      state++;
    } else if (token->kind == TK_CLOSE_PAREN && --state == 2) {
      state = 0;
      if (was_paste) {
        report_at_location(reader, level_error, paste_location,
                           "'##' cannot appear at either end of __VA_OPT__");
        return VA_OPT_ERROR;
      }
      return VA_OPT_END;
    }
    return verdict;
  }
  return VA_OPT_INCLUDE;
}

// To be asked after the last token: any STATE but 0 means that the parentheses were not closed.
bool va_opt_tracker::completed()
{
  if (variadic && state != 0) {
    report_at_location(reader, level_error, location, "unterminated __VA_OPT__");
    return false;
  }
  return true;
}

// The definition side needs the tracker without the argument machinery.
bool check_va_opt_definition(preprocessor_instance *reader, bool variadic,
                             const preprocessor_token *token, void **state)
{
  // *STATE must be null before the first token; the tracker is created then and lives between
  // calls. A null TOKEN ends the list, gives the final verdict and frees it. A caller that stops
  // early has to use discard_va_opt_definition instead.
  va_opt_tracker *tracker = static_cast<va_opt_tracker *>(*state);
  if (!tracker)
    *state = tracker = new va_opt_tracker(reader, variadic, nullptr);
  if (!token) {
    bool ok = tracker->completed();
    delete tracker;
    *state = nullptr;
    return ok;
  }
  return tracker->update(token) != VA_OPT_ERROR;
}

void discard_va_opt_definition(void **state)
{
  delete static_cast<va_opt_tracker *>(*state);
  *state = nullptr;
}

// Arguments.
// Pre-expanding an argument runs the expander again, so invocations
// nested in arguments nest on the stack: past this depth the argument
// expands to nothing, with an error.
const unsigned max_argument_nesting = 500;

// Room in ARGUMENT's expanded arrays for CAPACITY tokens, keeping what
// they hold.
static void grow_expanded(preprocessor_instance *reader, macro_argument *argument,
                          unsigned capacity, bool track)
{
  // One buffer serves both arrays, the pointers first and the locations after the last pointer
  // slot. The start of the locations therefore depends on the capacity, and growing has to copy
  // the two parts separately.
  size_t each = sizeof(preprocessor_token *) + (track ? sizeof(location_t) : 0);
  scratch_buffer *buffer = get_scratch_buffer(reader, capacity * each);
  const preprocessor_token **tokens = reinterpret_cast<const preprocessor_token **>(buffer->base);
  location_t *locations = track ? reinterpret_cast<location_t *>(tokens + capacity) : nullptr;
  if (argument->expanded_count) {
    memcpy(tokens, argument->expanded, argument->expanded_count * sizeof *tokens);
    if (track)
      memcpy(locations, argument->expanded_locations,
             argument->expanded_count * sizeof *locations);
  }
  release_scratch_buffer(reader, argument->expanded_buffer);
  argument->expanded_buffer = buffer;
  argument->expanded = tokens;
  argument->expanded_locations = locations;
  argument->expanded_capacity = capacity;
}

static void expand_argument(preprocessor_instance *reader, macro_argument *argument)
{
  // An empty argument keeps a null EXPANDED and a count of zero, which readers handle as nothing.
  // One already expanded is not expanded again, however often its parameter occurs.
  if (argument->count == 0 || argument->expanded)
    return;
  bool track = reader->settings.track_macro_expansion != 0;
  if (reader->argument_nesting >= max_argument_nesting) {
    report_at_level(reader, level_error, "macro invocations nested more than %u deep in arguments",
                    max_argument_nesting);
    // Gives a non-null EXPANDED with no tokens, so the argument counts as done and the error is
    // not repeated at its next use.
    grow_expanded(reader, argument, 1, track);
    return;
  }
  unsigned char saved_warn_traditional = reader->settings.warn_traditional;
  reader->settings.warn_traditional = 0;
  grow_expanded(reader, argument, 256, track);

  // The raw tokens are read through a context that includes the end marker, hence COUNT + 1. No
  // buffer is passed, because the arrays still belong to the argument and must survive the pop.
  if (track)
    push_located_context(reader, nullptr, nullptr, argument->locations, argument->first,
                         argument->count + 1);
  else
    push_pointer_context(reader, nullptr, nullptr, argument->first, argument->count + 1);
  unsigned char saved_ignored = reader->state.pragma_operator_ignored;
  reader->state.pragma_operator_ignored = 1;
  reader->argument_nesting++;

  for (;;) {
    location_t location;
    const preprocessor_token *token = next_expanded_token(reader, &location);
    // The end marker ends the loop. It also keeps a function-like name at the end of the argument
    // from looking for its parenthesis beyond the argument.
    if (token->kind == TK_EOF)
      break;
    // The capacity doubles when the arrays are full: 256, 512, 1024 and so on.
    if (argument->expanded_count == argument->expanded_capacity)
      grow_expanded(reader, argument, argument->expanded_capacity * 2, track);
    if (track)
      argument->expanded_locations[argument->expanded_count] = location;
    argument->expanded[argument->expanded_count++] = token;
  }
  reader->argument_nesting--;
  // Removes the argument's own context, where the end marker was read. The settings changed above
  // are restored only now, once nothing of the argument is being read any longer.
  _cpp_pop_context(reader);
  reader->state.pragma_operator_ignored = saved_ignored;
  reader->settings.warn_traditional = saved_warn_traditional;
}

// Frees what the argument records own, not BUFFER itself, which holds the records and must be
// released after this call. COUNT must cover the spare record that a macro without parameters has.
static void free_arguments(preprocessor_instance *reader, scratch_buffer *buffer, unsigned count)
{
  macro_argument *arguments = reinterpret_cast<macro_argument *>(buffer->base);
  for (unsigned i = 0; i < count; i++) {
    release_scratch_buffer(reader, arguments[i].expanded_buffer);
    free(arguments[i].locations);
  }
}

bool check_arg_count(preprocessor_instance *reader, const macro_definition *macro,
                     const identifier_node *node, unsigned argc)
{
  const preprocessor_settings &settings = reader->settings;
  if (argc == macro->param_count)
    return true;
  // The variadic argument may be missing: f(a, ...) called as f(1) has argc 1 for 2 parameters and
  // is accepted, at most with a pedantic warning.
  if (argc + 1 == macro->param_count && macro->variadic) {
    if (settings.pedantic && !macro->in_system_header && !settings.va_opt_allowed)
      report_pedwarn_for(reader, REASON_NONE,
                         settings.is_cxx
                             ? "ISO C++11 requires at least one argument for the \"...\" in a "
                               "variadic macro"
                             : "ISO C99 requires at least one argument for the \"...\" in a "
                               "variadic macro");
    return true;
  }
  if (argc < macro->param_count)
    report_at_level(reader, level_error, "macro \"%s\" requires %u arguments, but only %u given",
                    (const char *) node->text, (unsigned) macro->param_count, argc);
  else
    report_at_level(reader, level_error, "macro \"%s\" passed %u arguments, but takes just %u",
                    (const char *) node->text, argc, (unsigned) macro->param_count);
  if (macro->definition_location > 2)
    report_at_location(reader, level_note, macro->definition_location,
                       "macro \"%s\" defined here", (const char *) node->text);
  return false;
}

// A pragma met while arguments are collected, with its line, kept for
// after the expansion.
static void save_pragma_token(scratch_buffer **chain, preprocessor_instance *reader,
                              const preprocessor_token *token)
{
  scratch_buffer *buffer = *chain;
  if (!buffer || buffer->cur + sizeof(preprocessor_token *) > buffer->limit) {
    // A full buffer is not copied: a new one of twice the size, 32 pointers at first and then 64,
    // is put in front of it. The chain thus runs from newest to oldest, and within one buffer the
    // tokens are in reading order.
    size_t used = buffer ? tokens_buffer_count(buffer) : 0;
    scratch_buffer *fresh =
        get_scratch_buffer(reader, (used ? used * 2 : 32) * sizeof(preprocessor_token *));
    fresh->next = buffer;
    *chain = buffer = fresh;
  }
  *reinterpret_cast<const preprocessor_token **>(buffer->cur) = token;
  buffer->cur += sizeof(preprocessor_token *);
}

// Reads up to the closing parenthesis, the opening one being already taken, and returns a buffer
// that starts with the argument records, or null after an error. The caller has to call
// free_arguments and then release the buffer.
static scratch_buffer *collect_args(preprocessor_instance *reader, identifier_node *node,
                                    scratch_buffer **pragmas)
{
  macro_definition *macro = node->value.macro;
  bool track = reader->settings.track_macro_expansion != 0;
  // A macro without parameters still gets one record, so that the text between its parentheses has
  // somewhere to go and can be found empty or reported.
  unsigned slots = macro->param_count ? macro->param_count : 1;
  size_t pointer = sizeof(preprocessor_token *);
  scratch_buffer *base = get_scratch_buffer(reader, slots * (50 * pointer + sizeof(macro_argument)));
  scratch_buffer *buffer = base;
  macro_argument *arguments = reinterpret_cast<macro_argument *>(base->base);
  memset(arguments, 0, slots * sizeof(macro_argument));
  buffer->cur = reinterpret_cast<unsigned char *>(&arguments[slots]);

  macro_argument *argument = arguments;
  unsigned argc = 0;
  const preprocessor_token *token;
  location_t location = 0;
  do {
    unsigned depth = 0, ntokens = 0, locations_capacity = 50;
    argc++;
    argument->first = reinterpret_cast<const preprocessor_token **>(buffer->cur);
    if (track) {
      // The surplus arguments of a call with too many reuse the last record, so it may still hold
      // the locations of the one before.
      free(argument->locations);
      argument->locations =
          static_cast<location_t *>(checked_malloc(locations_capacity * sizeof(location_t)));
    }
    for (;;) {
      // Room for two more pointers is kept, the next token and the end marker. An argument must
      // lie in one piece, so FIRST is taken again from the extended buffer.
      if (reinterpret_cast<unsigned char *>(&argument->first[ntokens + 2]) > buffer->limit) {
        buffer = append_extend_scratch_buffer(reader, buffer, 1000 * pointer);
        argument->first = reinterpret_cast<const preprocessor_token **>(buffer->cur);
      }
      if (track && ntokens + 2 > locations_capacity) {
        locations_capacity += 1000;
        argument->locations = static_cast<location_t *>(
            checked_realloc(argument->locations, locations_capacity * sizeof(location_t)));
      }
      token = next_expanded_token(reader, &location);
      // Padding is dropped before an argument's first token and trimmed after its last one, so an
      // argument of white space alone counts as empty.
      if (token->kind == TK_PADDING) {
        if (ntokens == 0)
          continue;
      } else if (token->kind == TK_OPEN_PAREN) {
        depth++;
      } else if (token->kind == TK_CLOSE_PAREN) {
        // DEPTH counts the parentheses opened inside the argument, so only the one that matches
        // the invocation ends it: in f((a,b),c) the first comma is at depth 1 and does not
        // separate.
        if (depth-- == 0)
          break;
      } else if (token->kind == TK_COMMA) {
        // The variadic parameter takes the remaining commas as well: for f(a, ...) the call
        // f(1,2,3) has argc 2, and the second argument is 2,3.
        if (depth == 0 && !(macro->variadic && argc == macro->param_count))
          break;
      } else if (token->kind == TK_EOF
                 || (token->kind == TK_HASH && (token->flags & TF_LINE_START))) {
        break;
      } else if (token->kind == TK_PRAGMA && !(token->flags & TF_PRAGMA_OPERATOR)) {
        // The PRAGMA lives in the directive's result, which the next
        // directive overwrites.
        preprocessor_token *copy = make_temp_token(reader);
        *copy = *token;
        token = copy;
        do {
          save_pragma_token(pragmas, reader, token);
          if (token->kind == TK_PRAGMA_EOL)
            break;
          token = next_expanded_token(reader, &location);
        } while (token->kind != TK_EOF);
        reader->state.expansion_blocked = 1;
        reader->state.collecting_args = 2;
        if (token->kind == TK_EOF)
          break;
        continue;
      }
      argument->first[ntokens] = token;
      if (track)
        argument->locations[ntokens] = location;
      ntokens++;
    }
    while (ntokens > 0 && argument->first[ntokens - 1]->kind == TK_PADDING)
      ntokens--;
    argument->count = ntokens;
    reader->arg_end_token.location = location;
    // The marker is one object shared by the reader's arguments, so its location is that of the
    // latest argument to end. It has kind TK_EOF and is not included in COUNT.
    argument->first[ntokens] = &reader->arg_end_token;
    if (track)
      argument->locations[ntokens] = location;
    if (argc <= macro->param_count) {
      // The space is claimed only for arguments that have a parameter. Surplus ones are still read
      // and counted for the error message, each written over the one before.
      buffer->cur = reinterpret_cast<unsigned char *>(&argument->first[ntokens + 1]);
      if (argc != macro->param_count)
        argument++;
    }
  } while (token->kind != TK_CLOSE_PAREN && token->kind != TK_EOF);

  if (token->kind == TK_EOF) {
    // The end marker here belongs to an outer argument that is being expanded. It is put back so
    // that the loop in expand_argument sees it and stops there.
    if (token == &reader->arg_end_token)
      _cpp_backup_tokens(reader, 1);
    report_at_level(reader, level_error, "unterminated argument list invoking macro \"%s\"",
                    (const char *) node->text);
  } else {
    // f() yields one empty argument, which for a macro without parameters means none at all.
    if (argc == 1 && macro->param_count == 0 && arguments[0].count == 0)
      argc = 0;
    if (check_arg_count(reader, macro, node, argc)) {
      // Marks the variadic argument as left out, which makes ", ## __VA_ARGS__" drop its comma.
      // Outside strict mode an empty argument to a macro whose only parameter is variadic is
      // treated the same way.
      if (macro->variadic
          && (argc < macro->param_count
              || (argc == 1 && arguments[0].count == 0 && !reader->settings.strict_standard)))
        arguments[macro->param_count - 1].first = nullptr;
      return base;
    }
  }
  free_arguments(reader, base, slots);
  release_scratch_buffer(reader, base);
  return nullptr;
}

// Looks past padding for an opening parenthesis. If there is one, returns the collected arguments;
// if not, returns null with the token that was read put back, so the macro's name stands as a
// plain identifier.
static scratch_buffer *funlike_invocation_p(preprocessor_instance *reader, identifier_node *node,
                                            scratch_buffer **pragmas)
{
  const preprocessor_token *token, *padding = nullptr;
  for (;;) {
    token = next_expanded_token(reader, nullptr);
    if (token->kind != TK_PADDING)
      break;
    if (token->flags & TF_WHITE_BEFORE)
      macro_check_failed("funlike_invocation_p");
    // Keeps one padding to represent those skipped, by the same preference that stringify_argument
    // uses, so the white space after the name is not lost.
    if (!padding || !padding->value.source
        || (!(padding->value.source->flags & TF_WHITE_BEFORE) && !token->value.source))
      padding = token;
  }
  if (token->kind == TK_OPEN_PAREN) {
    reader->state.collecting_args = 2;
    return collect_args(reader, node, pragmas);
  }
  // The end marker of an argument is put back for expand_argument. An end of file from the lexer
  // is not, and in that case the padding is dropped too.
  if (token->kind != TK_EOF || token == &reader->arg_end_token) {
    _cpp_backup_tokens(reader, 1);
    // Pushed after the token was put back, so the padding is read first, in the order of the
    // source.
    if (padding)
      push_token_context(reader, nullptr, padding, 1);
  }
  return nullptr;
}

// The replacement of a function-like macro with its arguments.
static void warn_empty_argument(preprocessor_instance *reader, const identifier_node *node,
                                const macro_definition *macro, unsigned index)
{
  const preprocessor_settings &settings = reader->settings;
  bool system = macro->in_system_header || buffer_in_system_header(reader);
  if (system)
    return;
  if (settings.pedantic && !settings.c99_rules) {
    if (settings.is_cxx)
      report_pedwarn_for(reader, REASON_PEDANTIC,
                         "invoking macro %s argument %d: empty macro arguments are undefined in "
                         "ISO C++98",
                         (const char *) node->text, (int) index);
    else if (settings.warn_c90_c99_compat)
      report_pedwarn_for(reader,
                         settings.warn_c90_c99_compat > 0 ? REASON_C90_C99_COMPAT
                                                          : REASON_PEDANTIC,
                         "invoking macro %s argument %d: empty macro arguments are undefined in "
                         "ISO C90",
                         (const char *) node->text, (int) index);
  } else if (settings.warn_c90_c99_compat > 0 && !settings.is_cxx) {
    report_warning_for(reader, REASON_C90_C99_COMPAT,
                       "invoking macro %s argument %d: empty macro arguments are undefined in "
                       "ISO C90",
                       (const char *) node->text, (int) index);
  }
}

struct replacement_output {
  preprocessor_instance *reader;
  scratch_buffer *buffer;
  location_t *locations;
  macro_expansion_map *map;

  unsigned count() const { return tokens_buffer_count(buffer); }
  const preprocessor_token **slots() const { return tokens_buffer_first(buffer); }
  const preprocessor_token **last() const { return count() ? &slots()[count() - 1] : nullptr; }

  void add(const preprocessor_token *token, location_t location, location_t definition,
           unsigned index)
  {
    // The slot and its location come from the same count, and the map entry from INDEX, so
    // paddings may share an index with a token without disturbing the slots.
    tokens_buff_add_token(buffer, locations, token, location, definition, map, index);
  }
  // Spacers and the strings of #__VA_OPT__ keep their own location:
  // they get no place in the expansion's map.
  void add_unmapped(const preprocessor_token *token)
  {
    tokens_buff_add_token(buffer, locations, token, token->location, token->location, nullptr, 0);
  }
};

// The tokens of a __VA_OPT__ with '#', pasted among themselves where
// they ask for it and made one string.
static const preprocessor_token *stringify_va_opt(preprocessor_instance *reader,
                                                  const preprocessor_token *const *slots,
                                                  unsigned count)
{
  const preprocessor_token **kept = static_cast<const preprocessor_token **>(
      checked_malloc((count ? count : 1) * sizeof(preprocessor_token *)));
  unsigned kept_count = 0;
  for (unsigned i = 0; i < count; i++) {
    const preprocessor_token *left = slots[i];
    if (left->flags & TF_PASTE_WITH_NEXT) {
      while (i + 1 < count && (left->flags & TF_PASTE_WITH_NEXT)) {
        const preprocessor_token *right = slots[i + 1];
        bool again = (right->flags & TF_PASTE_WITH_NEXT) != 0;
        if (!paste_two_tokens(reader, reader->invocation_location, &left, right))
          break;
        i++;
        if (!again)
          break;
      }
    }
    kept[kept_count++] = left;
  }
  const preprocessor_token *string = stringify_argument(reader, kept, kept_count);
  free(kept);
  return string;
}

static void replace_args(preprocessor_instance *reader, identifier_node *node,
                         macro_definition *macro, macro_argument *arguments,
                         location_t expansion_point)
{
  // Works in two passes. The first makes the needed forms of the arguments and counts the output;
  // the second fills a buffer of exactly computed room and pushes it. Arguments are expanded
  // before the map is made, since their own expansions may add maps.
  const preprocessor_token *tokens = macro->exp.tokens;
  unsigned n = macro_real_count(macro);
  const preprocessor_token *limit = tokens + n;
  // TOTAL counts the output with a padding on both sides of every
  // argument; MAPPED the places the expansion's map needs: one per token
  // of level 2's running index (paddings share the next token's), or at
  // level 1 one per replacement token.
  size_t total = n, mapped = 1;
  for (const preprocessor_token *src = tokens; src < limit; src++) {
    if (src->kind != TK_MACRO_ARG) {
      // __VA_OPT__ looks at the variadic argument's expansion: made now,
      // it adds no macro maps while the map made below is in use (more
      // maps move them all).
      if (macro->variadic && src->kind == TK_NAME
          && src->value.identifier.node == reader->spec_nodes.n__VA_OPT__)
        expand_argument(reader, &arguments[macro->param_count - 1]);
      mapped++;
      continue;
    }
    // For the list x + y with three tokens for x and none for y, TOTAL is 3 + (2 + 2) + (2 - 1) =
    // 8: a padding, three tokens and a padding, the plus, and two paddings. MAPPED becomes 1 + 3 +
    // 1 + 0 = 5.
    total += 2;
    macro_argument *argument = &arguments[src->value.macro_arg.index - 1];
    size_t count;
    if (src->flags & TF_STRINGIFY_PARAM) {
      if (!argument->stringified)
        argument->stringified = stringify_argument(reader, argument->first, argument->count);
      count = 1;
    } else if ((src->flags & TF_PASTE_WITH_NEXT)
               || (src != tokens && (src[-1].flags & TF_PASTE_WITH_NEXT))) {
      count = argument->count;
    } else {
      expand_argument(reader, argument);
      count = argument->expanded_count;
    }
    // For an empty argument COUNT - 1 wraps around, but unsigned arithmetic makes the sum right
    // again: the parameter's own place in N is taken away.
    total += count - 1;
    mapped += count;
  }

  int track = reader->settings.track_macro_expansion;
  replacement_output out = {reader, nullptr, nullptr, nullptr};
  // The buffer keeps its place while it is filled, so pointers to its slots, such as paste_flag
  // below, remain valid as tokens are added.
  out.buffer = tokens_buffer_new(reader, total, track ? &out.locations : nullptr);
  if (track)
    out.map = add_macro_expansion_map(reader->line_table, node, expansion_point,
                                      (unsigned) (track == 1 ? n : mapped));

  va_opt_tracker tracker(reader, macro->variadic,
                         macro->param_count ? &arguments[macro->param_count - 1] : nullptr);
  // The output slot that was last when the __VA_OPT__ began: -1 while
  // outside one, and also when the output was still empty then.
  long va_opt_start = -1;
  // True when nothing has been added since the __VA_OPT__ began. Its first token then sits
  // directly beside what precedes the __VA_OPT__, so no padding may come between them that would
  // get in the way of a '##'.
  auto last_is_va_opt_start = [&]() {
    return va_opt_start >= 0 && (long) out.count() - 1 == va_opt_start;
  };
  unsigned i = 0; // the running output index of tracking level 2

  for (const preprocessor_token *src = tokens; src < limit; src++) {
    unsigned position = (unsigned) (src - tokens);
    // For the list x + 1 with the tokens a b for x, level 2 gives a, b, + and 1 the indexes 0, 1,
    // 2 and 3. Level 1 uses the place in the definition, so a and b share 0, + has 1 and 1 has 2.
    unsigned index = track > 1 ? i : position;
    int state = tracker.update(src);
    if (state != VA_OPT_INCLUDE) {
      if (state == VA_OPT_BEGIN) {
        if (src != tokens && !(src[-1].flags & TF_PASTE_WITH_NEXT))
          out.add(make_padding(reader, src), src->location, src->location, index);
        va_opt_start = (long) out.count() - 1;
      } else if (state == VA_OPT_END) {
        long start = va_opt_start;
        va_opt_start = -1;
        // With '#' the tokens added since the start are replaced by one string. The string takes
        // its paste flag from the closing parenthesis, which is where a '##' after the __VA_OPT__
        // is recorded.
        if (tracker.stringify) {
          unsigned from = (unsigned) (start + 1);
          const preprocessor_token *string =
              stringify_va_opt(reader, out.slots() + from, out.count() - from);
          while (out.count() > from)
            tokens_buffer_remove_last(out.buffer);
          out.add_unmapped(copy_paste_flag(reader, string, src));
        } else {
          // The __VA_OPT__ produced nothing, so the token before it must not keep asking to be
          // pasted, or it would join whatever comes after the parenthesis. It takes the spacer's
          // flag in place of its own.
          if (start >= 0 && (long) out.count() - 1 == start
              && (out.slots()[start]->flags & TF_PASTE_WITH_NEXT))
            out.slots()[start] =
                copy_paste_flag(reader, out.slots()[start], &reader->spacer_token);
          // When '##' follows the __VA_OPT__, the spacers at its end have to go so that the last
          // real token becomes the left operand. Removal stops at the start position, leaving
          // earlier output untouched.
          if (src->flags & TF_PASTE_WITH_NEXT) {
            while ((long) out.count() - 1 > start && *out.last() == &reader->spacer_token)
              tokens_buffer_remove_last(out.buffer);
            if (out.count() && (*out.last())->kind != TK_PADDING)
              *out.last() = copy_paste_flag(reader, *out.last(), src);
          } else {
            out.add_unmapped(&reader->spacer_token);
          }
        }
      }
      continue;
    }

    if (src->kind != TK_MACRO_ARG) {
      out.add(src, src->location, src->location, index);
      i++;
      continue;
    }

    const preprocessor_token **paste_flag = nullptr;
    macro_argument *argument = &arguments[src->value.macro_arg.index - 1];
    const preprocessor_token *const *from;
    const location_t *from_locations = nullptr;
    unsigned count;
    bool pasted_to_previous = src != tokens && (src[-1].flags & TF_PASTE_WITH_NEXT);
    if (src->flags & TF_STRINGIFY_PARAM) {
      from = &argument->stringified;
      // Tested before the left side: in a ## x ## b an empty x leaves the paste flag of a in
      // place, so a is joined with b.
      count = 1;
    } else if (src->flags & TF_PASTE_WITH_NEXT) {
      from = argument->first;
      count = argument->count;
      from_locations = argument->locations;
    } else if (pasted_to_previous) {
      from = argument->first;
      count = argument->count;
      from_locations = argument->locations;
      if (out.count()) {
        const preprocessor_token **last = out.last();
        // A comma before the variadic parameter is not pasted. If the argument was left out, the
        // comma is removed; otherwise the comma takes the parameter's cleared paste flag, so it
        // stays a token of its own before the argument.
        if ((*last)->kind == TK_COMMA && macro->variadic
            && src->value.macro_arg.index == macro->param_count) {
          // ", ## __VA_ARGS__": the comma goes with an absent argument.
          if (!argument->first)
            tokens_buffer_remove_last(out.buffer);
          else
            paste_flag = last;
        } else if (count == 0 && !last_is_va_opt_start()) {
          // The right operand is empty and no '##' follows it, so the token before it must lose
          // its paste flag; otherwise it would be joined to the next token of the list.
          paste_flag = last;
        }
      }
    } else {
      from = argument->expanded;
      count = argument->expanded_count;
      from_locations = argument->expanded_locations;
      // At the start of a __VA_OPT__ the argument's leading padding is skipped, so a token before
      // it with the paste flag meets a real token. The locations advance with the tokens to stay
      // parallel.
      if (last_is_va_opt_start())
        while (count && (*from)->kind == TK_PADDING) {
          from++;
          count--;
          if (from_locations)
            from_locations++;
        }
    }

    // The padding carries the parameter's own white space to the argument's first token. A right
    // operand of '##' must get none, because the left token would then be pasted with the padding.
    if ((!reader->state.directive_mode || reader->state.keep_padding_in_directive)
        && src != tokens && !pasted_to_previous && !last_is_va_opt_start())
      out.add(make_padding(reader, src), src->location, src->location, index);

    if (count) {
      for (unsigned j = 0; j < count; j++) {
        // A stringified argument has no location array, so its token's own location is used.
        location_t location = from_locations && track ? from_locations[j] : from[j]->location;
        out.add(from[j], location, src->location, track > 1 ? i + j : position);
      }
      // The '##' after the parameter applies to the last token of the argument only: with x being
      // a b, x ## c gives a bc.
      if (src->flags & TF_PASTE_WITH_NEXT)
        paste_flag = out.last();
    } else if (!(src->flags & TF_STRINGIFY_PARAM)) {
      warn_empty_argument(reader, node, macro, src->value.macro_arg.index);
    }

    // The spacer keeps the argument's last token from running into the next one when the output is
    // written as text. Directives do not need it.
    if (!reader->state.directive_mode && !(src->flags & TF_PASTE_WITH_NEXT)
        && !last_is_va_opt_start())
      out.add_unmapped(&reader->spacer_token);

    // Done after the spacer was added, which is why the slot was remembered by its address instead
    // of being looked up as the last one.
    if (paste_flag)
      *paste_flag = copy_paste_flag(reader, *paste_flag, src);
    i += count;
  }

  unsigned count = out.count();
  // The context takes over the buffer and the locations, and _cpp_pop_context frees them. The
  // output points to the argument's tokens but not into its arrays, so the caller may free the
  // argument records right away.
  if (track)
    push_located_context(reader, node, out.buffer, out.locations, out.slots(), count);
  else
    push_pointer_context(reader, node, out.buffer, out.slots(), count);
  macro_token_count += count;
}

// Entering a macro.
static int enter_macro(preprocessor_instance *reader, identifier_node *node,
                       const preprocessor_token *token, location_t location)
{
  reader->guard.valid = false;
  reader->state.header_names_allowed = 0;
  reader->about_to_expand = true;

  if (node->node_kind == NODE_BUILTIN_MACRO) {
    reader->about_to_expand = false;
    location_t expansion = reader->invocation_location;
    identifier_node *top = reader->top_macro_node;
    // Inside a function-like expansion with tracking on, the builtin is placed at its own virtual
    // location; otherwise it takes the location of the outermost invocation.
    if (top && top->node_kind == NODE_USER_MACRO && top->value.macro
        && top->value.macro->function_like && reader->settings.track_macro_expansion)
      expansion = location;
    return expand_builtin_macro(reader, node, location, expansion);
  }

  macro_definition *macro = node->value.macro;
  scratch_buffer *pragmas = nullptr;
  if (macro->function_like) {
    // While the arguments are read, names must not be expanded: they have to be collected as
    // written, since '#' and '##' use them that way. replace_args expands them later, after the
    // block is lifted.
    reader->state.expansion_blocked++;
    reader->keep_tokens_depth++;
    reader->state.collecting_args = 1;
    scratch_buffer *arguments = funlike_invocation_p(reader, node, &pragmas);
    reader->state.collecting_args = 0;
    reader->keep_tokens_depth--;
    reader->state.expansion_blocked--;
    if (!arguments) {
      if (reader->settings.warn_traditional && !macro->in_system_header)
        report_warning_for(reader, REASON_TRADITIONAL,
                           "function-like macro \"%s\" must be used with arguments in "
                           "traditional C",
                           (const char *) node->text);
      if (pragmas)
        release_scratch_buffer(reader, pragmas);
      reader->about_to_expand = false;
      return 0;
    }
    if (macro->param_count > 0)
      replace_args(reader, node, macro, reinterpret_cast<macro_argument *>(arguments->base),
                   location);
    free_arguments(reader, arguments, macro->param_count ? macro->param_count : 1);
    release_scratch_buffer(reader, arguments);
  }

  // Set only after the arguments were collected and expanded, so in f(f(1)) the inner call still
  // expands. From here until the last context of this expansion is popped, the name is left alone.
  node->node_flags |= NODE_DISABLED;
  if (!(node->node_flags & NODE_USED))
    _cpp_notify_macro_use(reader, node, location);
  if (reader->callbacks.on_macro_used)
    reader->callbacks.on_macro_used(reader, location, node);
  macro->used = 1;

  // Covers object-like macros and function-like ones without parameters. The list needs no
  // substitution, so without tracking the definition's own tokens are read in place and nothing is
  // copied.
  if (macro->param_count == 0) {
    unsigned count = macro_real_count(macro);
    if (reader->settings.track_macro_expansion) {
      location_t *locations;
      scratch_buffer *buffer = tokens_buffer_new(reader, count, &locations);
      macro_expansion_map *map =
          add_macro_expansion_map(reader->line_table, node, location, count);
      for (unsigned i = 0; i < count; i++) {
        const preprocessor_token *t = &macro->exp.tokens[i];
        tokens_buff_add_token(buffer, locations, t, t->location, t->location, map, i);
      }
      push_located_context(reader, node, buffer, locations, tokens_buffer_first(buffer), count);
    } else {
      push_token_context(reader, node, macro->exp.tokens, count);
    }
    macro_token_count += count;
  }

  if (pragmas) {
    if (!reader->state.directive_mode)
      push_token_context(reader, nullptr, make_padding(reader, token), 1);
    // The chain is newest first, so the oldest pragma ends on top and is
    // read first.
    for (scratch_buffer *buffer = pragmas; buffer;) {
      // Each context releases its own buffer when it is popped, so the link is cut before the
      // buffer is handed over.
      scratch_buffer *next = buffer->next;
      buffer->next = nullptr;
      unsigned count = tokens_buffer_count(buffer);
      push_pointer_context(reader, nullptr, buffer, tokens_buffer_first(buffer), count);
      if (!reader->settings.track_macro_expansion)
        macro_token_count += count;
      buffer = next;
    }
    reader->about_to_expand = false;
    return 2;
  }
  reader->about_to_expand = false;
  return 1;
}

// Also true while a macro's arguments are being collected or expanded, when the current context
// may still be the base one. Names met there must not replace the recorded location of the
// outermost invocation.
static bool in_macro_expansion(const preprocessor_instance *reader)
{
  return reader->about_to_expand || context_macro(reader->context) != nullptr;
}

// Module control lines: the token that may be a header name.
static const preprocessor_token *module_header_name(preprocessor_instance *reader,
                                                    const preprocessor_token *token)
{
  // Bit 0x10 of the index asks for the name to be taken as written, without a search. It has to be
  // read before the index is cleared.
  bool search = !(reader->state.header_token_index & 0x10);
  reader->state.header_names_allowed = 0;
  reader->state.header_token_index = 0;
  char *name = nullptr;
  bool angled = false;
  if (token->kind == TK_HEADER_NAME
      || (token->kind == TK_STRING && token->value.literal.text[0] != 'R')) {
    // Drops the two delimiters, the quotes or the angle brackets. Raw strings are excluded above,
    // since their delimiters are longer.
    size_t length = token->value.literal.length - 2;
    name = static_cast<char *>(checked_malloc(length + 1));
    memcpy(name, token->value.literal.text + 1, length);
    name[length] = '\0';
    angled = token->kind != TK_STRING;
  } else if (token->kind == TK_LESS) {
    name = gather_angle_header(reader);
    angled = true;
  }
  // Anything else, such as a plain module name, passes through unchanged.
  if (!name)
    return token;
  const char *path = name;
  if (search) {
    path = find_header_unit(reader, name, angled, token->location);
    if (!path)
      path = "";
  }
  size_t length = strlen(path);
  // A relative path gets ./ in front: inc/a.h becomes ./inc/a.h, while /usr/a.h and ./a.h stay as
  // they are. When the search finds nothing, the path is empty and gets no prefix.
  bool prefix = length && path[0] != '/' && strncmp(path, "./", 2) != 0;
  unsigned char *text = static_cast<unsigned char *>(checked_malloc(length + 3));
  size_t at = 0;
  if (prefix) {
    text[at++] = '.';
    text[at++] = '/';
  }
  memcpy(text + at, path, length);
  at += length;
  preprocessor_token *result = make_temp_token(reader);
  location_t kept = result->location;
  *result = *token;
  result->location = kept;
  result->kind = TK_HEADER_NAME;
  result->value.literal.text = store_token_text(reader, text, at);
  result->value.literal.length = (unsigned) at;
  free(text);
  free(name);
  return result;
}

static const preprocessor_token *next_expanded_token(preprocessor_instance *reader,
                                                     location_t *location)
{
  // Expansions started below set the flag to false when they finish. Restoring it on the way out
  // keeps it true for an outer macro whose arguments are still being handled.
  bool saved_about_to_expand = reader->about_to_expand;
  const preprocessor_token *result;
  location_t virtual_location = 0;
  for (;;) {
    expansion_context *context = reader->context;
    if (!context->prev) {
      result = _cpp_lex_token(reader);
      virtual_location = result->location;
    } else if (!reached_end_of_context(context)) {
      result = consume_context_token(context, &virtual_location);
      // The joined token now lies on top as a context of its own. In a directive the loop goes on
      // to read it; elsewhere a padding is returned first, which carries the white space of the
      // left operand.
      if (result->flags & TF_PASTE_WITH_NEXT) {
        paste_all_tokens(reader, result);
        if (reader->state.directive_mode)
          continue;
        result = make_padding(reader, result);
        break;
      }
    } else {
      // A used-up context is popped and a spacer returned, so the last token of an expansion does
      // not run into what follows it. In directives the loop simply reads on.
      if (context_macro(context))
        expanded_macro_count++;
      _cpp_pop_context(reader);
      if (reader->state.directive_mode)
        continue;
      result = &reader->spacer_token;
      virtual_location = result->location;
      break;
    }

    if (reader->state.directive_mode && result->kind == TK_COMMENT)
      continue;
    if (result->kind != TK_NAME)
      break;
    identifier_node *node = result->value.identifier.node;
    if (node->node_kind == NODE_VOID || (result->flags & TF_NO_EXPAND))
      break;
    // A name is known to be a macro but its definition has not been loaded. If loading fails, the
    // name is returned as an ordinary identifier.
    if (node->node_kind == NODE_USER_MACRO && !(node->node_flags & NODE_USED)
        && !node->value.macro && !fetch_deferred_macro(reader, node, result->location))
      break;
    if (node->node_kind == NODE_MACRO_PARAM)
      break;

    // The name was met inside its own expansion. The copy is marked for good, so it stays
    // unexpanded even if it is read again after the macro is enabled: with #define x x + 1, the x
    // in the result remains x. The original, which belongs to the definition, is not touched.
    if (node->node_flags & NODE_DISABLED) {
      preprocessor_token *copy = make_temp_token(reader);
      location_t kept = copy->location;
      *copy = *result;
      copy->location = kept;
      copy->flags |= TF_NO_EXPAND;
      result = copy;
      break;
    }
    // Recorded for the outermost macro only, and before the test for blocked expansion. Without
    // tracking, this is the location reported for the tokens of the expansion.
    if (!in_macro_expansion(reader)) {
      reader->invocation_location = result->location;
      reader->top_macro_node = node;
    }
    if (reader->state.expansion_blocked)
      break;

    // The client decides whether a conditional macro applies and may name another node to expand
    // in its place; a null answer leaves the name as it is.
    if (node->node_flags & NODE_CONDITIONAL) {
      if (!reader->callbacks.choose_macro)
        break;
      const preprocessor_token *peeked = peek_token(reader, 0);
      bool white = peeked->kind == TK_PADDING || (peeked->flags & TF_WHITE_BEFORE);
      identifier_node *chosen = reader->callbacks.choose_macro(reader, result);
      if (!chosen) {
        // The client may have consumed tokens while deciding. If white space followed the name
        // before and the next token no longer shows any, a padding is pushed to keep the two
        // apart.
        if (white) {
          const preprocessor_token *next = peek_token(reader, 0);
          if (next->kind != TK_PADDING && !(next->flags & TF_WHITE_BEFORE))
            push_token_context(reader, nullptr, make_padding(reader, next), 1);
        }
        break;
      }
      node = chosen;
    }

    int entered = enter_macro(reader, node, result, virtual_location);
    if (!entered)
      break;
    if (reader->state.directive_mode || entered == 2)
      continue;
    // The replacement is on the stack and will be read by later calls. The padding returned now
    // passes on the white space that stood before the macro's name.
    result = make_padding(reader, result);
    break;
  }

  if (location) {
    *location = virtual_location;
    // Without tracking, a token from a macro has no useful location of its own for the client, so
    // it gets that of the outermost invocation.
    if (!reader->settings.track_macro_expansion && context_macro(reader->context))
      *location = reader->invocation_location;
    if (reader->settings.traditional_mode && reader->state.directive_mode)
      *location = reader->directive_location;
  }
  reader->about_to_expand = saved_about_to_expand;

  if (reader->state.header_token_index && !reader->state.collecting_args
      && result->kind != TK_PADDING && result->kind != TK_COMMENT) {
    // The low four bits count down the tokens until the one that may be a header name; paddings,
    // comments and tokens read for arguments do not count. Starting at 2, the second token is
    // examined; starting at 0x12 it is too, but without a search.
    reader->state.header_token_index--;
    if ((reader->state.header_token_index & 0xF) == 0)
      result = module_header_name(reader, result);
  }
  return result;
}

const preprocessor_token *get_expanded_token(preprocessor_instance *reader)
{
  return next_expanded_token(reader, nullptr);
}

const preprocessor_token *get_expanded_token_with_location(preprocessor_instance *reader,
                                                           location_t *location)
{
  return next_expanded_token(reader, location);
}

void scan_without_output(preprocessor_instance *reader)
{
  // Reads the current buffer to its end only for the effect of its directives. The flag makes the
  // lexer report the end of this buffer instead of going on with the one below, which the loops
  // need in order to stop.
  reader->current_buffer->flags |= BUFFER_RETURN_AT_EOF;
  reader->state.output_discarded++;
  // Names need not be expanded when the output is thrown away. Both counters are lowered again at
  // the end, so calls may nest.
  reader->state.expansion_blocked++;
  if (reader->settings.traditional_mode)
    while (read_logical_line_trad(reader))
      ;
  else
    while (get_expanded_token(reader)->kind != TK_EOF)
      ;
  reader->state.output_discarded--;
  reader->state.expansion_blocked--;
}
