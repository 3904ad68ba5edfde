// Traditional mode: preprocessing on text rather than tokens.  A logical
// line is copied character by character into the instance's output line,
// macros are replaced by their text, arguments are substituted as written
// (inside string literals too), and directives are handed to the
// directive code, which re-lexes the scanned line through an overlay.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// A parameterised definition is a run of blocks, each the text before a
// parameter and that parameter's 1-based index; index 0 ends the run.  A
// block is its six header bytes and its text, rounded up to 8 bytes.
struct trad_block {
  uint32_t text_length;
  uint16_t param_index;
};
const size_t block_header = 6;
static_assert(offsetof(trad_block, param_index) + sizeof(uint16_t) == block_header,
              "six header bytes before a block's text");

static size_t block_size(size_t text_length)
{
  return (block_header + text_length + 7) & ~(size_t) 7;
}

static const unsigned char *block_text(const trad_block *block)
{
  return reinterpret_cast<const unsigned char *>(block) + block_header;
}

static const trad_block *first_block(const macro_definition *macro)
{
  return reinterpret_cast<const trad_block *>(macro->exp.text);
}

static const trad_block *next_block(const trad_block *block)
{
  return reinterpret_cast<const trad_block *>(reinterpret_cast<const unsigned char *>(block)
                                              + block_size(block->text_length));
}

enum scan_state {
  STATE_NONE,
  STATE_FUNCTION_OPEN,  // a function-like macro's name, waiting for its '('
  STATE_FUNCTION_CLOSE, // collecting its arguments
  STATE_DEFINED,        // after "defined" in #if
  STATE_DEFINED_CLOSE,
  STATE_HASH,           // after '#' in #if
  STATE_PREDICATE,      // an assertion's name after that '#'
  STATE_ANSWER,         // its parenthesised answer
};

// A function-like macro invocation being collected.  Argument I runs in
// the output from offsets[I - 1] up to the ',' or ')' at offsets[I] - 1.
struct invocation {
  scratch_buffer *buffer;
  size_t *offsets;
  identifier_node *node;
  size_t name_offset;
  location_t first_line;
  unsigned param_count;
  unsigned arg_count;
};

static bool is_blank(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

static bool is_space(unsigned char c)
{
  return is_blank(c) || c == '\n' || c == '\r';
}

static bool is_identifier_start(unsigned char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool is_identifier_char(unsigned char c)
{
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

static const unsigned char *find_newline(const unsigned char *p)
{
  while (*p != '\n')
    p++;
  return p;
}

// The current line of the buffer ended at the newline before CUR.  As for
// the tokenizer, the line table moves on only when more text follows: the
// end of the input gets its line when no fresh line comes, and a line of
// client text (a definition run mid-file) moves the file's lines not at
// all.
static void end_line(preprocessor_instance *reader, const unsigned char *cur)
{
  input_buffer *buffer = reader->current_buffer;
  buffer->flags |= BUFFER_NEED_LINE;
  if (cur < buffer->rlimit)
    allocate_line_location(reader->line_table, current_line_number(reader->line_table) + 1, 0);
}

// Room for LENGTH more bytes of text, two to close an unterminated comment
// and one for a terminator.
static void ensure_output_room(preprocessor_instance *reader, size_t length)
{
  traditional_output &out = reader->trad_out;
  size_t needed = length + 3;
  if (needed <= (size_t) (out.limit - out.cur))
    return;
  size_t used = out.cur - out.base;
  size_t size = (used + needed) * 3 / 2;
  out.base = static_cast<unsigned char *>(checked_realloc(out.base, size));
  out.limit = out.base + size;
  out.cur = out.base + used;
}

// The identifier at START, copied to the output and looked up; *END is set
// past it.
static identifier_node *lex_identifier_trad(preprocessor_instance *reader,
                                            const unsigned char *start, const unsigned char **end)
{
  const unsigned char *p = start;
  unsigned hash = identifier_hash_step(0, *p++);
  while (is_identifier_char(*p))
    hash = identifier_hash_step(hash, *p++);
  size_t length = p - start;
  memcpy(reader->trad_out.cur, start, length);
  reader->trad_out.cur += length;
  *end = p;
  return identifier_table_lookup_with_hash(reader->identifiers, start, length,
                                           identifier_hash_finish(hash, length), true);
}

static bool is_function_like(const identifier_node *node)
{
  if (node->node_kind == NODE_BUILTIN_MACRO)
    return node->value.builtin >= BUILTIN_HAS_ATTRIBUTE
           && node->value.builtin <= BUILTIN_HAS_INCLUDE_NEXT;
  return node->value.macro->function_like;
}

// Overlays.  The overlaid text is a line with nothing after it: a
// comment or raw string that the tokenizer finds open at its end must end
// there, not go on to clean the buffer's next line against the overlay's
// limit.
void overlay_buffer(preprocessor_instance *reader, const unsigned char *text, size_t length)
{
  input_buffer *buffer = reader->current_buffer;
  reader->overlay_prior_buffer = buffer;
  reader->overlay.cur = buffer->cur;
  reader->overlay.rlimit = buffer->rlimit;
  reader->overlay.next_line = buffer->next_line;
  buffer->flags &= ~BUFFER_NEED_LINE;
  buffer->cur = buffer->line_base = text;
  buffer->rlimit = buffer->next_line = text + length;
}

void remove_overlay(preprocessor_instance *reader)
{
  input_buffer *buffer = reader->overlay_prior_buffer;
  buffer->cur = reader->overlay.cur;
  buffer->rlimit = reader->overlay.rlimit;
  buffer->line_base = buffer->next_line = reader->overlay.next_line;
  buffer->flags |= BUFFER_NEED_LINE;
  reader->overlay_prior_buffer = nullptr;
}

// Comments.

// Where the comment whose '*' is at P ends on its line (past the '/'), or
// null when the line ends first.
static const unsigned char *comment_end_on_line(const unsigned char *p)
{
  p++;
  if (*p == '/')
    p++;
  for (; *p != '\n'; p++)
    if (*p == '/' && p[-1] == '*')
      return p + 1;
  return nullptr;
}

enum comment_fate { COMMENT_DROPPED, COMMENT_BLANK, COMMENT_COPIED };

// The comment whose '*' is at CUR; its '/' is already in the output.
// Returns the position after the comment.
static const unsigned char *copy_comment_trad(preprocessor_instance *reader,
                                              const unsigned char *cur, bool in_define)
{
  location_t start_line = reader->line_table->highest_line;
  const preprocessor_settings &settings = reader->settings;
  traditional_output &out = reader->trad_out;
  comment_fate fate;
  if (reader->state.directive_mode)
    // A blank keeps the tokens on either side apart when the directive
    // code re-lexes the line.
    fate = !in_define ? COMMENT_BLANK
                      : settings.drop_comments_in_expansion ? COMMENT_DROPPED : COMMENT_COPIED;
  else
    fate = settings.drop_comments ? COMMENT_DROPPED : COMMENT_COPIED;
  if (fate == COMMENT_DROPPED)
    out.cur--;
  else if (fate == COMMENT_BLANK)
    out.cur[-1] = ' ';

  const unsigned char *end;
  bool unterminated;
  unsigned char *text = nullptr;
  size_t text_length = 0;
  if (reader->context->prev) {
    // Macro text is one line: the comment ends on it or not at all.
    end = comment_end_on_line(cur);
    unterminated = end == nullptr;
    if (!end)
      end = find_newline(cur);
  } else {
    input_buffer *buffer = reader->current_buffer;
    buffer->cur = cur;
    // Lines run over are cleaned in place one by one, so only the
    // tokenizer's gathered text holds such a comment as it reads.
    unterminated = skip_block_comment_body(reader, cur - 1,
                                           fate == COMMENT_COPIED ? &text : nullptr, &text_length);
    end = buffer->cur;
  }
  if (unterminated)
    report_at_line(reader, level_error, start_line, 0, "unterminated comment");
  if (fate == COMMENT_COPIED) {
    if (text) {
      // The gathered text starts at the '/', which is already out.
      memcpy(out.cur, text + 1, text_length - 1);
      // A macro's text stays one line.
      if (reader->state.directive_mode)
        for (unsigned char *p = out.cur; p < out.cur + text_length - 1; p++)
          if (*p == '\n')
            *p = ' ';
      out.cur += text_length - 1;
      free(text);
    } else {
      memcpy(out.cur, cur, end - cur);
      out.cur += end - cur;
    }
    if (unterminated) {
      *out.cur++ = '*';
      *out.cur++ = '/';
    }
  }
  return end;
}

// Copies blanks, tabs, form feeds and vertical tabs, and comments when
// asked, to the output; returns the first other position.
static const unsigned char *skip_trad_whitespace(preprocessor_instance *reader,
                                                 const unsigned char *cur, bool comments)
{
  for (;;) {
    unsigned char c = *cur;
    if (is_blank(c)) {
      *reader->trad_out.cur++ = c;
      cur++;
    } else if (c == '/' && comments && cur[1] == '*') {
      *reader->trad_out.cur++ = c;
      cur = copy_comment_trad(reader, cur + 1, false);
    } else {
      return cur;
    }
  }
}

// Expansion contexts of text.
void push_text_context(preprocessor_instance *reader, identifier_node *node,
                       const unsigned char *text, size_t length)
{
  expansion_context *context = reader->context->next;
  if (!context) {
    context = static_cast<expansion_context *>(checked_calloc(1, sizeof *context));
    context->prev = reader->context;
    reader->context->next = context;
  }
  reader->context = context;
  context->kind = CONTEXT_TOKENS;
  context->macro.node = node;
  context->buffer = nullptr;
  context->first.text = text;
  context->last.text = text + length;
  node->node_flags |= NODE_DISABLED;
}

// A macro met again inside its own expansion.  An object-like one always
// recurses; a function-like one may recurse to some depth and stop, so it
// counts as recursing only when one of its contexts lies more than 20
// contexts down.
static bool macro_is_recursive(preprocessor_instance *reader, identifier_node *node)
{
  if (!(node->node_flags & NODE_DISABLED))
    return false;
  bool recursive = true;
  if (is_function_like(node)) {
    unsigned depth = 0;
    const expansion_context *context = reader->context;
    for (; context; context = context->prev) {
      depth++;
      if (context->macro.node == node && depth > 20)
        break;
    }
    recursive = context != nullptr;
  }
  if (recursive)
    report_at_level(reader, level_error, "detected recursion whilst expanding macro \"%s\"",
                    (const char *) node->text);
  return recursive;
}

static void push_replacement_text(preprocessor_instance *reader, identifier_node *node)
{
  const unsigned char *text;
  size_t length;
  if (node->node_kind == NODE_BUILTIN_MACRO) {
    const unsigned char *value = _cpp_builtin_macro_text(reader, node, 0);
    length = strlen((const char *) value);
    unsigned char *copy = static_cast<unsigned char *>(alloc_unaligned(reader, length + 1));
    memcpy(copy, value, length);
    copy[length] = '\n';
    text = copy;
  } else {
    macro_definition *macro = node->value.macro;
    macro->used = 1;
    text = macro->exp.text;
    length = macro->count;
  }
  push_text_context(reader, node, text, length);
}

static size_t argument_length(const invocation *call, unsigned index)
{
  return call->offsets[index] - call->offsets[index - 1] - 1;
}

// The replacement with the arguments put in, as a new context that owns
// its text.  A parameter inside a string literal of the definition gets
// its argument with the argument's own quotes (and the backslashes inside
// its strings) escaped, so the string stays one string.
static void replace_args_and_push(preprocessor_instance *reader, const invocation *call)
{
  const macro_definition *macro = call->node->value.macro;
  if (macro->param_count == 0) {
    push_replacement_text(reader, call->node);
    return;
  }
  size_t size = 0;
  for (const trad_block *block = first_block(macro);; block = next_block(block)) {
    size += block->text_length;
    if (!block->param_index)
      break;
    size += 2 * argument_length(call, block->param_index);
  }
  scratch_buffer *buffer = get_scratch_buffer(reader, size + 1);
  unsigned char *p = buffer->base;
  bool in_string = false;
  for (const trad_block *block = first_block(macro);; block = next_block(block)) {
    for (size_t i = 0; i < block->text_length; i++) {
      if (block_text(block)[i] == '"')
        in_string = !in_string;
      *p++ = block_text(block)[i];
    }
    if (!block->param_index)
      break;
    const unsigned char *arg = reader->trad_out.base + call->offsets[block->param_index - 1];
    size_t length = argument_length(call, block->param_index);
    bool in_argument_string = false;
    for (size_t i = 0; i < length; i++) {
      unsigned char c = arg[i];
      if (in_string) {
        if (c == '"') {
          *p++ = '\\';
          if (i == 0 || arg[i - 1] != '\\')
            in_argument_string = !in_argument_string;
        } else if (c == '\\' && in_argument_string) {
          *p++ = '\\';
        }
      }
      *p++ = c;
    }
  }
  *p = '\n';
  push_text_context(reader, call->node, buffer->base, p - buffer->base);
  reader->context->buffer = buffer;
}

static void start_invocation(preprocessor_instance *reader, invocation *call,
                             identifier_node *node, size_t name_offset)
{
  if (call->buffer)
    release_scratch_buffer(reader, call->buffer);
  call->param_count =
      node->node_kind == NODE_BUILTIN_MACRO ? 1 : node->value.macro->param_count;
  call->buffer = get_scratch_buffer(reader, (call->param_count + 1) * sizeof(size_t));
  call->offsets = reinterpret_cast<size_t *>(call->buffer->base);
  call->node = node;
  call->name_offset = name_offset;
  call->first_line = reader->line_table->highest_line;
  call->arg_count = 0;
}

static void save_argument(invocation *call, size_t offset)
{
  call->arg_count++;
  if (call->arg_count <= call->param_count)
    call->offsets[call->arg_count] = offset;
}

// A built-in function-like macro (__has_include and the attribute
// queries): its argument, macro-expanded as a line of its own, is read by
// the ISO tokenizer from the current buffer, and the answer is pushed as
// text.  CUR is where the scan goes on after the ')'.  False when the
// argument count is wrong.
static bool expand_builtin_call(preprocessor_instance *reader, const invocation *call,
                                const unsigned char *cur)
{
  macro_definition counted;
  memset(&counted, 0, sizeof counted);
  counted.param_count = (uint16_t) call->param_count;
  if (!check_arg_count(reader, &counted, call->node, call->arg_count))
    return false;

  traditional_output &out = reader->trad_out;
  input_buffer *buffer = reader->current_buffer;
  expansion_context *context = reader->context;
  size_t length = call->offsets[1] - call->offsets[0];
  unsigned char *line = static_cast<unsigned char *>(alloc_unaligned(reader, length + 2));
  line[0] = '(';
  memcpy(line + 1, out.base + call->offsets[0], length);
  line[length + 1] = '\n';
  out.cur = out.base + call->name_offset;

  const unsigned char *saved_cur = buffer->cur, *saved_rlimit = buffer->rlimit;
  const unsigned char *saved_line_base = buffer->line_base, *saved_next_line = buffer->next_line;
  unsigned char saved_flags = buffer->flags;
  const unsigned char *saved_last = context->last.text;
  expansion_context *saved_prev = context->prev;
  unsigned char saved_mode = reader->state.directive_mode;
  unsigned char saved_collecting = reader->state.collecting_args;
  input_buffer *saved_overlay = reader->overlay_prior_buffer;

  // Cutting the context's link makes it the scan's base context and the
  // expander's lexer context.
  buffer->cur = buffer->line_base = line;
  buffer->rlimit = buffer->next_line = line + length + 1;
  reader->state.directive_mode = 1;
  context->prev = nullptr;
  scan_logical_line_trad(reader, nullptr, true);
  reader->state.directive_mode = saved_mode;

  ensure_output_room(reader, 1);
  *out.cur = '\n';
  buffer->cur = buffer->line_base = out.base + call->name_offset;
  buffer->rlimit = buffer->next_line = out.cur;
  context->first.text = buffer->cur;
  context->last.text = buffer->rlimit;
  // The line notes belong to the real line, not this one; and reading
  // past the argument must end at its newline, not end the buffer.
  reader->overlay_prior_buffer = buffer;
  reader->state.collecting_args = 2;
  reader->state.expansion_blocked++;
  const unsigned char *value = _cpp_builtin_macro_text(reader, call->node, 0);
  reader->state.expansion_blocked--;
  // What it peeked at belongs to the argument line, which is done: left
  // behind, it would come back as the next directive's first token.
  reader->lookahead_count = 0;
  reader->state.collecting_args = saved_collecting;
  reader->overlay_prior_buffer = saved_overlay;

  context->prev = saved_prev;
  context->first.text = cur;
  context->last.text = saved_last;
  buffer->cur = saved_cur;
  buffer->rlimit = saved_rlimit;
  buffer->line_base = saved_line_base;
  buffer->next_line = saved_next_line;
  buffer->flags = saved_flags;
  out.cur = out.base + call->name_offset;

  size_t value_length = strlen((const char *) value);
  unsigned char *text = static_cast<unsigned char *>(alloc_unaligned(reader, value_length + 1));
  memcpy(text, value, value_length);
  text[value_length] = '\n';
  push_text_context(reader, call->node, text, value_length);
  return true;
}

// The definition's text so far, up to a parameter with 1-based index INDEX
// or (INDEX 0) the end, stored; the output restarts.
static void save_replacement_text(preprocessor_instance *reader, macro_definition *macro,
                                  unsigned index)
{
  traditional_output &out = reader->trad_out;
  size_t length = out.cur - out.base;
  if (macro->param_count == 0) {
    unsigned char *text = static_cast<unsigned char *>(alloc_unaligned(reader, length + 1));
    memcpy(text, out.base, length);
    text[length] = '\n';
    macro->exp.text = text;
    macro->count = (uint32_t) length;
    return;
  }
  size_t size = block_size(length);
  scratch_buffer *scratch = reader->aligned_scratch;
  if (macro->count + size > (size_t) (scratch->limit - scratch->cur))
    extend_scratch_buffer(reader, &reader->aligned_scratch, macro->count + size);
  unsigned char *front = reader->aligned_scratch->cur;
  trad_block *block = reinterpret_cast<trad_block *>(front + macro->count);
  block->text_length = (uint32_t) length;
  block->param_index = (uint16_t) index;
  unsigned char *text = front + macro->count + block_header;
  memcpy(text, out.base, length);
  memset(text + length, 0, size - block_header - length);
  macro->count += (uint32_t) size;
  out.cur = out.base;
  if (index == 0)
    macro->exp.text = static_cast<const unsigned char *>(commit_aligned(reader, macro->count));
}

// The scanner.

// The rest of a directive's line, read and dropped.
static void skip_directive_line(preprocessor_instance *reader)
{
  unsigned char saved_mode = reader->state.directive_mode;
  reader->state.directive_mode = 1;
  reader->state.expansion_blocked++;
  scan_logical_line_trad(reader, nullptr, false);
  reader->state.expansion_blocked--;
  reader->state.directive_mode = saved_mode;
}

bool scan_logical_line_trad(preprocessor_instance *reader, macro_definition *macro,
                            bool builtin_call)
{
  traditional_output &output = reader->trad_out;
  lexer_flags &flags = reader->state;
  input_buffer *buffer = reader->current_buffer;
  bool result = true;
  invocation call;
  memset(&call, 0, sizeof call);
  scan_state state = STATE_NONE;
  unsigned depth = 0;
  unsigned char quote = 0;
  // '<' quotes a header name only before anything else on the line.
  bool header_ok = flags.header_names_allowed;

  reader->context->first.text = buffer->cur;
  reader->context->last.text = buffer->rlimit;
  if (!builtin_call) {
    output.cur = output.base;
    output.first_line = reader->line_table->highest_line;
  }
  const unsigned char *line_start = buffer->cur;

  expansion_context *context;
  const unsigned char *cur;
  unsigned char *out;
new_context:
  context = reader->context;
  cur = context->first.text;
  ensure_output_room(reader, context->last.text - cur);
  out = output.cur;

  for (;;) {
    if (!context->prev && !builtin_call && buffer->cur_note < buffer->notes_used
        && cur >= buffer->notes[buffer->cur_note].pos) {
      buffer->cur = cur;
      _cpp_process_line_notes(reader, false);
    }
    unsigned char c = *cur++;
    *out++ = c;

    switch (c) {
    case ' ':
    case '\t':
    case '\f':
    case '\v':
    case '\0':
      continue;

    case '\n':
      output.cur = --out;
      if (context->prev) {
        _cpp_pop_context(reader);
        goto new_context;
      }
      buffer->cur = cur;
      if (builtin_call)
        goto done;
      end_line(reader, cur);
      if ((state == STATE_FUNCTION_OPEN || state == STATE_FUNCTION_CLOSE) && !flags.directive_mode
          && get_fresh_line(reader)) {
        // Arguments run on across lines as blanks.  Before the '(' the
        // line break stays, so the name does not join what follows when
        // no '(' comes.
        *out++ = state == STATE_FUNCTION_CLOSE ? ' ' : '\n';
        output.cur = out;
        buffer = reader->current_buffer;
        context->first.text = buffer->cur;
        context->last.text = buffer->rlimit;
        goto new_context;
      }
      goto done;

    case '<':
      if (header_ok)
        quote = '>';
      break;

    case '>':
      if (c == quote)
        quote = 0;
      break;

    case '"':
    case '\'':
      if (c == quote)
        quote = 0;
      else if (!quote)
        quote = c;
      break;

    case '\\':
      if (*cur == '\\' || *cur == '"' || *cur == '\'')
        *out++ = *cur++;
      break;

    case '/':
      if (!quote && *cur == '*') {
        output.cur = out;
        cur = copy_comment_trad(reader, cur, macro != nullptr);
        buffer = reader->current_buffer;
        ensure_output_room(reader, context->last.text - cur);
        out = output.cur;
        continue;
      }
      break;

    case '(':
      if (!quote) {
        depth++;
        if (state == STATE_FUNCTION_OPEN) {
          if (macro_is_recursive(reader, call.node)) {
            state = STATE_NONE;
          } else {
            state = STATE_FUNCTION_CLOSE;
            depth = 1;
            call.offsets[0] = out - output.base;
          }
        } else if (state == STATE_PREDICATE) {
          state = STATE_ANSWER;
        } else if (state == STATE_DEFINED) {
          state = STATE_DEFINED_CLOSE;
        }
      }
      break;

    case ',':
      if (!quote && depth == 1 && state == STATE_FUNCTION_CLOSE)
        save_argument(&call, out - output.base);
      break;

    case ')':
      if (!quote) {
        if (depth)
          depth--;
        if (state == STATE_FUNCTION_CLOSE && depth == 0) {
          state = STATE_NONE;
          save_argument(&call, out - output.base);
          if (call.node->node_kind == NODE_BUILTIN_MACRO) {
            output.cur = out;
            if (expand_builtin_call(reader, &call, cur))
              goto new_context;
            break;
          }
          macro_definition *m = call.node->value.macro;
          m->used = 1;
          // A single empty argument is no argument.
          if (call.arg_count == 1 && m->param_count == 0
              && (size_t) (out - output.base) == call.offsets[0] + 1)
            call.arg_count = 0;
          if (check_arg_count(reader, m, call.node, call.arg_count)) {
            // The invocation leaves the output for its replacement; the
            // arguments stay readable past the output's end meanwhile.
            output.cur = output.base + call.name_offset;
            context->first.text = cur;
            replace_args_and_push(reader, &call);
            goto new_context;
          }
        } else if (state == STATE_ANSWER || state == STATE_DEFINED_CLOSE) {
          state = STATE_NONE;
        }
      }
      break;

    case '#':
      if (cur - 1 == line_start && !context->prev && !flags.directive_mode) {
        output.cur = out;
        cur = skip_trad_whitespace(reader, cur, true);
        buffer = reader->current_buffer;
        out = output.cur;
        if (*cur == '\n') {
          // An empty directive: nothing to output.
          buffer->cur = cur + 1;
          end_line(reader, cur + 1);
          result = false;
          goto done;
        }
        // Assembler passes a '#' through unless a directive's name
        // follows it.
        bool directive = reader->settings.language != LANG_ASM;
        if (!directive && is_identifier_start(*cur)) {
          const unsigned char *end = cur;
          while (is_identifier_char(*end))
            end++;
          identifier_node *node =
              identifier_table_lookup(reader->identifiers, cur, end - cur, false);
          directive = node && node->is_directive;
        }
        if (directive) {
          buffer->cur = cur;
          handle_directive(reader, false);
          // One that did not run (unknown, or in a skipped group) has
          // left the rest of its line unread.
          if (reader->current_buffer == buffer && !(buffer->flags & BUFFER_NEED_LINE)
              && !reader->overlay_prior_buffer)
            skip_directive_line(reader);
          result = false;
          goto done;
        }
      }
      if (flags.in_if_expression && state != STATE_FUNCTION_CLOSE) {
        state = STATE_HASH;
        continue;
      }
      break;

    default:
      if (is_identifier_start(c) && !flags.skipping_group && (!quote || macro)) {
        output.cur = out - 1;
        identifier_node *node = lex_identifier_trad(reader, cur - 1, &cur);
        out = output.cur;
        if (node_is_macro(node) && (state == STATE_NONE || state == STATE_FUNCTION_OPEN)
            && !flags.expansion_blocked) {
          reader->guard.valid = false;
          if (is_function_like(node)) {
            start_invocation(reader, &call, node, (out - output.base) - node->length);
            state = STATE_FUNCTION_OPEN;
            continue;
          }
          if (!macro_is_recursive(reader, node)) {
            output.cur = out - node->length;
            context->first.text = cur;
            push_replacement_text(reader, node);
            state = STATE_NONE;
            goto new_context;
          }
        } else if (macro && node->node_kind == NODE_MACRO_PARAM) {
          output.cur = out - node->length;
          save_replacement_text(reader, macro, node->value.param_index);
          out = output.cur;
        } else if (state == STATE_HASH) {
          state = STATE_PREDICATE;
          continue;
        } else if (flags.in_if_expression && node == reader->spec_nodes.n_defined
                   && state != STATE_FUNCTION_CLOSE) {
          state = STATE_DEFINED;
          continue;
        }
      }
      break;
    }

    header_ok = false;
    if (!flags.directive_mode)
      reader->guard.valid = false;
    // A function-like macro's name not followed by '(' is plain text.
    if (state == STATE_FUNCTION_OPEN || state == STATE_HASH || state == STATE_PREDICATE
        || state == STATE_DEFINED)
      state = STATE_NONE;
  }

done:
  if (call.buffer)
    release_scratch_buffer(reader, call.buffer);
  if (state == STATE_FUNCTION_CLOSE)
    report_at_line(reader, level_error, call.first_line, 0,
                   "unterminated argument list invoking macro \"%s\"",
                   (const char *) call.node->text);
  return result;
}

bool read_logical_line_trad(preprocessor_instance *reader)
{
  do {
    if ((reader->current_buffer->flags & BUFFER_NEED_LINE) && !get_fresh_line(reader)) {
      pop_buffer(reader);
      return false;
    }
  } while (!scan_logical_line_trad(reader, nullptr, false) || reader->state.skipping_group);
  return reader->current_buffer != nullptr;
}

// Definitions.

// While a definition is read, each parameter's node is a macro parameter
// whose value is its 1-based index; the nodes' own values are kept here.
struct saved_node {
  identifier_node *node;
  decltype(identifier_node::value) value;
  unsigned kind;
};

struct parameter_list {
  saved_node *saved;
  unsigned count;
  unsigned allocated;
};

static bool save_parameter(preprocessor_instance *reader, parameter_list *list,
                           identifier_node *node)
{
  if (node->node_kind == NODE_MACRO_PARAM) {
    report_at_level(reader, level_error, "duplicate macro parameter \"%s\"",
                    (const char *) node->text);
    return false;
  }
  if (list->count == list->allocated) {
    list->allocated = list->allocated * 2 + 8;
    list->saved = static_cast<saved_node *>(
        checked_realloc(list->saved, list->allocated * sizeof(saved_node)));
  }
  saved_node &saved = list->saved[list->count++];
  saved.node = node;
  saved.value = node->value;
  saved.kind = node->node_kind;
  node->node_kind = NODE_MACRO_PARAM;
  node->value.param_index = (unsigned short) list->count;
  return true;
}

static void restore_parameters(parameter_list *list)
{
  for (unsigned i = list->count; i-- > 0;) {
    list->saved[i].node->value = list->saved[i].value;
    list->saved[i].node->node_kind = list->saved[i].kind;
  }
  free(list->saved);
}

// The parameter list after the '(' at CUR; returns the position after its
// ')', or null after a report.
static const unsigned char *read_parameters(preprocessor_instance *reader, parameter_list *list,
                                            const unsigned char *cur)
{
  bool after_name = false;
  for (;;) {
    cur = skip_trad_whitespace(reader, cur, true);
    unsigned char c = *cur;
    if (!after_name
        && (is_identifier_start(c) || (c == '$' && reader->settings.dollars_in_identifiers))) {
      const unsigned char *start = cur++;
      while (is_identifier_char(*cur))
        cur++;
      identifier_node *node =
          identifier_table_lookup(reader->identifiers, start, cur - start, true);
      if (!save_parameter(reader, list, node))
        return nullptr;
      after_name = true;
    } else if (after_name && c == ',') {
      cur++;
      after_name = false;
    } else if (c == ')' && (after_name || list->count == 0)) {
      return cur + 1;
    } else {
      report_at_level(reader, level_error, "syntax error in macro parameter list");
      return nullptr;
    }
  }
}

macro_definition *create_trad_definition(preprocessor_instance *reader)
{
  input_buffer *buffer = reader->current_buffer;
  expansion_context *context = reader->context;
  traditional_output &out = reader->trad_out;
  out.cur = out.base;
  context->first.text = buffer->cur;
  context->last.text = buffer->rlimit;
  ensure_output_room(reader, context->last.text - context->first.text);

  const unsigned char *cur = buffer->cur;
  parameter_list list = {nullptr, 0, 0};
  bool function_like = *cur == '(';
  bool list_ok = true;
  if (function_like) {
    const unsigned char *after = read_parameters(reader, &list, cur + 1);
    list_ok = after != nullptr;
    // A bad list's line is still read to its end.
    cur = after ? after : cur + 1;
  }

  macro_definition *macro = nullptr;
  if (list_ok) {
    macro = reinterpret_cast<macro_definition *>(alloc_aligned(reader, sizeof(macro_definition)));
    memset(macro, 0, offsetof(macro_definition, exp));
    macro->definition_location = reader->directive_location;
    macro->used = !reader->settings.warn_unused_macros;
    macro->in_system_header = buffer_in_system_header(reader);
    macro->kind = MACRO_TRADITIONAL;
    macro->function_like = function_like;
    macro->param_count = (uint16_t) list.count;
    if (list.count) {
      identifier_node **params = reinterpret_cast<identifier_node **>(
          alloc_aligned(reader, list.count * sizeof(identifier_node *)));
      for (unsigned i = 0; i < list.count; i++)
        params[i] = list.saved[i].node;
      macro->parm.params = params;
    }
  }

  out.cur = out.base;
  buffer->cur = skip_trad_whitespace(reader, cur, reader->settings.drop_comments_in_expansion);
  reader->state.expansion_blocked++;
  scan_logical_line_trad(reader, macro, false);
  reader->state.expansion_blocked--;
  restore_parameters(&list);

  if (macro) {
    while (out.cur > out.base && is_space(out.cur[-1]))
      out.cur--;
    save_replacement_text(reader, macro, 0);
  }
  return macro;
}

// Definitions compare with every run of white space outside quotes as one
// blank.  The quote state runs on from block to block.
static size_t canonical_text(unsigned char *dest, const unsigned char *text, size_t length,
                             unsigned char *quote)
{
  unsigned char *start = dest;
  const unsigned char *end = text + length;
  while (text < end) {
    if (!*quote && is_space(*text)) {
      while (text < end && is_space(*text))
        text++;
      *dest++ = ' ';
      continue;
    }
    if (*text == '"' || *text == '\'') {
      if (!*quote)
        *quote = *text;
      else if (*quote == *text)
        *quote = 0;
    }
    *dest++ = *text++;
  }
  return dest - start;
}

bool expansions_differ_trad(const macro_definition *a, const macro_definition *b)
{
  if (a->param_count != b->param_count)
    return true;
  unsigned char *canon_a = static_cast<unsigned char *>(checked_malloc(a->count + b->count + 1));
  unsigned char *canon_b = canon_a + a->count;
  unsigned char quote_a = 0, quote_b = 0;
  bool differ = true;
  if (a->param_count) {
    const trad_block *x = first_block(a), *y = first_block(b);
    for (;; x = next_block(x), y = next_block(y)) {
      if (x->param_index != y->param_index)
        break;
      size_t length_a = canonical_text(canon_a, block_text(x), x->text_length, &quote_a);
      size_t length_b = canonical_text(canon_b, block_text(y), y->text_length, &quote_b);
      if (length_a != length_b || memcmp(canon_a, canon_b, length_a))
        break;
      if (x->param_index == 0) {
        differ = false;
        break;
      }
    }
  } else {
    size_t length_a = canonical_text(canon_a, a->exp.text, a->count, &quote_a);
    size_t length_b = canonical_text(canon_b, b->exp.text, b->count, &quote_b);
    differ = length_a != length_b || memcmp(canon_a, canon_b, length_a);
  }
  free(canon_a);
  return differ;
}

// The replacement as text, with the parameters' names back in place.
size_t replacement_text_length(const macro_definition *macro)
{
  if (macro->param_count == 0)
    return macro->count;
  size_t length = 0;
  for (const trad_block *block = first_block(macro);; block = next_block(block)) {
    length += block->text_length;
    if (!block->param_index)
      return length;
    length += macro->parm.params[block->param_index - 1]->length;
  }
}

unsigned char *copy_replacement_text(const macro_definition *macro, unsigned char *out)
{
  if (macro->param_count == 0) {
    memcpy(out, macro->exp.text, macro->count);
    return out + macro->count;
  }
  for (const trad_block *block = first_block(macro);; block = next_block(block)) {
    memcpy(out, block_text(block), block->text_length);
    out += block->text_length;
    if (!block->param_index)
      return out;
    const identifier_node *param = macro->parm.params[block->param_index - 1];
    memcpy(out, param->text, param->length);
    out += param->length;
  }
}

const unsigned char *traditional_output_line(preprocessor_instance *reader, size_t *length,
                                             location_t *first_line)
{
  *length = reader->trad_out.cur - reader->trad_out.base;
  *first_line = reader->trad_out.first_line;
  return reader->trad_out.base;
}
