// The lexer's buffers: clean lines (backslash-newlines removed and
// trigraphs replaced in place, each change kept as a line note), scratch
// storage for token texts and macro data, the runs that hold lexed tokens,
// and the small token-stream operations of look-ahead.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdlib>
#include <cstring>

// Turns raw buffer text into lines the lexer can read, and manages the memory its texts and tokens
// live in. get_fresh_line finds the next line, popping finished buffers, and has clean_line
// compact it and record notes; _cpp_process_line_notes later replays those notes up to the read
// position, to warn and to advance the line map. Scratch buffers pass between chains in use and a
// free list on the instance. Token runs form a doubly linked list in which peek_token can lex
// ahead and then step back.
static const char this_file[] = "libvarn/lex-buffers.cc";

static inline bool is_nvspace(unsigned char c)
{
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// Notes must arrive in order of position, though two may share one, since _cpp_process_line_notes
// stops at the first beyond the read position. The array may move when it grows.
void add_line_note(input_buffer *buffer, const unsigned char *pos, unsigned type)
{
  if (buffer->notes_used == buffer->notes_cap) {
    buffer->notes_cap = buffer->notes_cap * 2 + 200;
    buffer->notes =
        (line_note *) checked_realloc(buffer->notes, buffer->notes_cap * sizeof(line_note));
  }
  buffer->notes[buffer->notes_used].pos = pos;
  buffer->notes[buffer->notes_used].type = type;
  buffer->notes_used++;
}

// The text of a buffer is written in place while lines are cleaned.
static inline unsigned char *writable(const unsigned char *p)
{
  return const_cast<unsigned char *>(p);
}

// A fast scan leaves the text as it is up to the first splice or converted trigraph; from there a
// slow loop copies characters down from s to d. For "ab\", newline, "cd", the note goes at offset
// 2, d drops to 1, then c and d land at offsets 2 and 3 and the newline at 4. A line end must
// stand at rlimit to stop the scans.
void clean_line(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  const unsigned char *rlimit = buffer->rlimit;
  buffer->cur_note = buffer->notes_used = 0;
  buffer->cur = buffer->line_base = buffer->next_line;
  buffer->flags &= ~BUFFER_NEED_LINE;
  // S is the last character read once the line end is found; D the last
  // character kept.
  unsigned char *s = writable(buffer->next_line);
  unsigned char *d;

  if (buffer->flags & BUFFER_FROM_STAGE3) {
    while (*s != '\n' && *s != '\r')
      s++;
    d = s;
    if (*s == '\r' && s + 1 != rlimit && s[1] == '\n')
      s++;
    goto done;
  }

  {
    const unsigned char *backslash = nullptr;
    bool convert = instance->settings.convert_trigraphs;
    unsigned char *p;
    for (;;) {
      s = writable(search_line_fast(s, rlimit));
      unsigned char c = *s;
      if (c == '\\') {
        backslash = s++;
        continue;
      }
      if (c == '?') {
        if (s[1] == '?' && trigraph_map[s[2]]) {
          add_line_note(buffer, s, s[2]);
          if (convert) {
            *s = trigraph_map[s[2]];
            d = s;
            s += 2;
            goto slow_path;
          }
        }
        s++;
        continue;
      }
      break;
    }

    d = s;
    if (s == rlimit)
      goto done;
    if (*s == '\r' && s[1] == '\n') {
      s++;
      if (s == rlimit)
        goto done;
    }
    if (!backslash)
      goto done;
    p = d;
    // This walk needs no lower bound: the backslash found earlier on the line stops it.
    while (is_nvspace(p[-1]))
      p--;
    if (p - 1 != backslash)
      goto done;
    add_line_note(buffer, p - 1, p != d ? NOTE_BLANK : NOTE_BACKSLASH);
    // d may now be one before the line start, which is fine because the slow loop advances it
    // before writing. Until the end of the function next_line marks where the joined text begins,
    // so that the backward scans below stop there.
    d = p - 2;
    buffer->next_line = p - 1;

  slow_path:
    // S and D both point at the last character handled: advance, then
    // read, so that a splice or trigraph right after another is seen.
    for (;;) {
      unsigned char c = *++s;
      *++d = c;
      if (c == '\n' || c == '\r') {
        if (c == '\r' && s != rlimit && s[1] == '\n')
          s++;
        // A line end at rlimit closes the text, so a backslash before it joins nothing.
        if (s == rlimit)
          break;
        p = d;
        while (p != buffer->next_line && is_nvspace(p[-1]))
          p--;
        if (p == buffer->next_line || p[-1] != '\\')
          break;
        add_line_note(buffer, p - 1, p != d ? NOTE_BLANK : NOTE_BACKSLASH);
        d = p - 2;
        buffer->next_line = p - 1;
      } else if (c == '?' && s[1] == '?' && trigraph_map[s[2]]) {
        add_line_note(buffer, d, s[2]);
        if (convert) {
          *d = trigraph_map[s[2]];
          s += 2;
        }
      }
    }
  }

done:
  *d = '\n';
  // This sentinel stands one past the newline. It ends the replay of notes and makes note[1]
  // readable after any other note.
  add_line_note(buffer, d + 1, NOTE_NEWLINE);
  // For a line that ended at rlimit this gives rlimit + 1, a state that get_fresh_line and
  // _cpp_process_line_notes test for.
  buffer->next_line = s + 1;
}

// Returns false inside a directive, when text runs out while arguments are collected, or at the
// end of a buffer that is not popped. After a pop the loop tests the buffer below, which may still
// be in mid-line and then needs no cleaning.
bool get_fresh_line(preprocessor_instance *instance)
{
  if (instance->state.directive_mode)
    return false;
  for (;;) {
    input_buffer *buffer = instance->current_buffer;
    if (!(buffer->flags & BUFFER_NEED_LINE))
      return true;
    if (buffer->next_line < buffer->rlimit) {
      clean_line(instance);
      return true;
    }
    if (instance->state.collecting_args)
      return false;
    if (buffer->buf != buffer->rlimit && buffer->next_line > buffer->rlimit
        && !(buffer->flags & BUFFER_FROM_STAGE3))
      buffer->next_line = buffer->rlimit;
    if (buffer->prev && !(buffer->flags & BUFFER_RETURN_AT_EOF)) {
      pop_buffer(instance);
      continue;
    }
    // The end-of-file token sits on a line of its own.
    linemap_table *table = instance->line_table;
    allocate_line_location(table, current_line_number(table) + 1, 0);
    return false;
  }
}

bool _cpp_get_fresh_line(preprocessor_instance *instance)
{
  return get_fresh_line(instance);
}

// A trigraph in a comment matters only when it makes an escaped newline.
static bool trigraph_counts_in_comment(preprocessor_instance *instance, const line_note *note)
{
  if (note->type != '/')
    return false;
  // The trigraph is already a backslash here; a splice noted at the same position shows that it
  // escaped a newline.
  if (instance->settings.convert_trigraphs)
    return note[1].pos == note->pos;
  // Unconverted, the three characters are still in the text, so look past them and any blanks for
  // a newline that comes before the next note.
  const unsigned char *p = note->pos + 3;
  while (is_nvspace(*p))
    p++;
  return *p == '\n' && p < note[1].pos;
}

// Handles the notes at or before cur and moves cur_note past them, so a repeated call reports
// nothing twice.
void _cpp_process_line_notes(preprocessor_instance *instance, bool in_comment)
{
  input_buffer *buffer = instance->current_buffer;
  linemap_table *table = instance->line_table;
  for (;;) {
    line_note *note = &buffer->notes[buffer->cur_note];
    // The sentinel after the line end is never passed.
    if (note->pos > buffer->cur || note->type == NOTE_NEWLINE)
      break;
    buffer->cur_note++;
    unsigned column = (unsigned) (note->pos + 1 - buffer->line_base);
    if (note->type == NOTE_BACKSLASH || note->type == NOTE_BLANK) {
      if (note->type == NOTE_BLANK && !in_comment)
        report_at_line(instance, level_warning, table->highest_line, column,
                       "backslash and newline separated by space");
      if (buffer->next_line > buffer->rlimit) {
        report_at_line(instance, level_pedwarn, table->highest_line, column,
                       "backslash-newline at end of file");
        // Pulling next_line back keeps a further splice on this line from repeating the message.
        buffer->next_line = buffer->rlimit;
      }
      // The character now at note->pos begins the next source line. Rebasing gives it column 1,
      // and the line map advances once per splice.
      buffer->line_base = note->pos;
      allocate_line_location(table, current_line_number(table) + 1, 0);
    } else if (note->type < 256 && trigraph_map[note->type]) {
      // The type of a trigraph note is the trigraph's third character, which is also the index
      // into trigraph_map.
      if (instance->settings.warn_trigraphs
          && (!in_comment || trigraph_counts_in_comment(instance, note))) {
        if (instance->settings.convert_trigraphs)
          report_warning_at_line(instance, REASON_TRIGRAPHS, table->highest_line, column,
                                 "trigraph ??%c converted to %c", (int) note->type,
                                 (int) trigraph_map[note->type]);
        else
          report_warning_at_line(instance, REASON_TRIGRAPHS, table->highest_line, column,
                                 "trigraph ??%c ignored, use -trigraphs to enable",
                                 (int) note->type);
      }
    } else if (note->type != NOTE_HANDLED) {
      report_consistency_failure(this_file, __LINE__, "_cpp_process_line_notes");
    }
  }
}

// ---------------------------------------------------------------------------
// Scratch buffers.

scratch_buffer *get_scratch_buffer(preprocessor_instance *instance, size_t minimum)
{
  // First fit, with an upper bound so that a small request does not tie up a large buffer: for
  // 1000 bytes, sizes from 1000 to 1500 plus minimum_scratch_size qualify.
  for (scratch_buffer **link = &instance->free_scratch; *link; link = &(*link)->next) {
    scratch_buffer *buffer = *link;
    size_t size = (size_t) (buffer->limit - buffer->base);
    if (size >= minimum && size <= minimum * 3 / 2 + minimum_scratch_size) {
      *link = buffer->next;
      buffer->next = nullptr;
      buffer->cur = buffer->base;
      return buffer;
    }
  }
  size_t size = minimum > minimum_scratch_size ? minimum : minimum_scratch_size;
  // The header follows the storage in one block. Rounding keeps it aligned, and freeing base frees
  // both, which is why free_scratch_chain reads next first.
  size = (size + 7) & ~(size_t) 7;
  unsigned char *base = (unsigned char *) checked_malloc(size + sizeof(scratch_buffer));
  scratch_buffer *buffer = (scratch_buffer *) (base + size);
  buffer->next = nullptr;
  buffer->base = buffer->cur = base;
  buffer->limit = base + size;
  return buffer;
}

// Puts the whole chain on the free list. Its storage will be handed out again, so pointers into it
// must no longer be used.
void release_scratch_buffer(preprocessor_instance *instance, scratch_buffer *chain)
{
  if (!chain)
    return;
  scratch_buffer *last = chain;
  while (last->next)
    last = last->next;
  last->next = instance->free_scratch;
  instance->free_scratch = chain;
}

void free_scratch_chain(scratch_buffer *chain)
{
  while (chain) {
    scratch_buffer *next = chain->next;
    free(chain->base);
    chain = next;
  }
}

// Moves the unfinished data at cur into a larger buffer at the head of the chain. With 100 bytes
// of room and 50 extra, 250 are requested. The old buffer stays linked, so finished data in it
// remains valid, but work on the unfinished part must go on in the new one.
void extend_scratch_buffer(preprocessor_instance *instance, scratch_buffer **head, size_t extra)
{
  scratch_buffer *old = *head;
  size_t room = scratch_room(old);
  scratch_buffer *buffer = get_scratch_buffer(instance, extra + 2 * room);
  memcpy(buffer->base, old->cur, room);
  buffer->next = old;
  *head = buffer;
}

// Like extend_scratch_buffer, but the new buffer is linked after old, so the chain's head does not
// change.
scratch_buffer *append_extend_scratch_buffer(preprocessor_instance *instance,
                                             scratch_buffer *old, size_t extra)
{
  size_t room = scratch_room(old);
  scratch_buffer *buffer = get_scratch_buffer(instance, extra + 2 * room);
  memcpy(buffer->base, old->cur, room);
  buffer->next = old->next;
  old->next = buffer;
  return buffer;
}

// The chain must already hold a buffer. When the front one is too small, a new one goes before it
// and the old remainder is no longer carved from. The bytes returned are not cleared.
static unsigned char *carve(preprocessor_instance *instance, scratch_buffer **chain,
                            size_t length)
{
  scratch_buffer *buffer = *chain;
  if (scratch_room(buffer) < length) {
    buffer = get_scratch_buffer(instance, length);
    buffer->next = *chain;
    *chain = buffer;
  }
  unsigned char *result = buffer->cur;
  buffer->cur += length;
  return result;
}

unsigned char *alloc_unaligned(preprocessor_instance *instance, size_t length)
{
  return carve(instance, &instance->unaligned_scratch, length);
}

// Records carved here hold pointers: every one starts on an 8-byte
// boundary, so each length is rounded up.
unsigned char *alloc_aligned(preprocessor_instance *instance, size_t length)
{
  return carve(instance, &instance->aligned_scratch, (length + 7) & ~(size_t) 7);
}

// Keeps a record the caller has already written at the aligned buffer's cur; it must fit there, as
// nothing here checks. With an allocate_text hook the record is copied out and cur stays, leaving
// the scratch space for reuse.
unsigned char *commit_aligned(preprocessor_instance *instance, size_t size)
{
  scratch_buffer *buffer = instance->aligned_scratch;
  if (text_allocator allocate = instance->identifiers->allocate_text) {
    unsigned char *copy = (unsigned char *) allocate(size);
    memcpy(copy, buffer->cur, size);
    return copy;
  }
  unsigned char *result = buffer->cur;
  size_t rounded = (size + 7) & ~(size_t) 7;
  buffer->cur += rounded <= scratch_room(buffer) ? rounded : size;
  return result;
}

unsigned char *store_token_text(preprocessor_instance *instance, const unsigned char *text,
                                size_t length)
{
  unsigned char *copy = alloc_unaligned(instance, length + 1);
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// ---------------------------------------------------------------------------
// Token runs and look-ahead.

void init_token_run(token_run *run, unsigned count)
{
  run->base = (preprocessor_token *) checked_malloc(count * sizeof(preprocessor_token));
  run->limit = run->base + count;
  run->next = nullptr;
}

// Runs stay linked once made, so stepping back and then forward meets the same slots.
token_run *next_token_run(token_run *run)
{
  if (!run->next) {
    token_run *next = (token_run *) checked_calloc(1, sizeof(token_run));
    next->prev = run;
    init_token_run(next, token_run_size);
    run->next = next;
  }
  return run->next;
}

// A position in the token runs.
struct slot_cursor {
  token_run *run;
  preprocessor_token *slot;
};

static void step_forward(slot_cursor *cursor)
{
  cursor->slot++;
  if (cursor->slot == cursor->run->limit) {
    cursor->run = next_token_run(cursor->run);
    cursor->slot = cursor->run->base;
  }
}

// At a run's base a previous run must exist. make_temp_token ensures this by stepping back no
// further than it stepped forward.
static void step_back(slot_cursor *cursor)
{
  if (cursor->slot == cursor->run->base) {
    cursor->run = cursor->run->prev;
    cursor->slot = cursor->run->limit;
  }
  cursor->slot--;
}

// A slot for a token the library makes up, placed right after the last
// token handed out.  Tokens already lexed ahead move up by one, crossing
// into the next run (made when missing) wherever a run ends, so that no
// write ever lands past a run.
preprocessor_token *make_temp_token(preprocessor_instance *instance)
{
  if (instance->next_token_slot == instance->current_token_run->limit) {
    instance->current_token_run = next_token_run(instance->current_token_run);
    instance->next_token_slot = instance->current_token_run->base;
  }
  token_run *run = instance->current_token_run;
  preprocessor_token *slot = instance->next_token_slot;
  location_t location = 0;
  // The new token takes the location of the one before it, which is the last of the previous run
  // when slot opens a run, or 0 when there is none.
  if (slot != run->base)
    location = slot[-1].location;
  else if (run->prev)
    location = run->prev->limit[-1].location;

  unsigned ahead = instance->lookahead_count;
  if (ahead) {
    slot_cursor end = {run, slot};
    for (unsigned i = 0; i < ahead; i++)
      step_forward(&end);
    // Copying from the far end keeps a token from being overwritten before it has moved: with A
    // and B ahead, B moves first, then A. Pointers already held to these slots now see different
    // tokens.
    for (unsigned i = 0; i < ahead; i++) {
      slot_cursor from = end;
      step_back(&from);
      *end.slot = *from.slot;
      end = from;
    }
  }
  // lookahead_count is unchanged, since the same tokens are still ahead. Apart from location, the
  // slot keeps its old contents until the caller fills it.
  instance->next_token_slot = slot + 1;
  slot->location = location;
  return slot;
}

// Makes the last count tokens unread again; they must still be in the runs. A position at the base
// of a later run is rewritten as the limit of the run before, so the next decrement lands on a
// token.
void backup_tokens_direct(preprocessor_instance *instance, unsigned count)
{
  instance->lookahead_count += count;
  while (count--) {
    instance->next_token_slot--;
    token_run *run = instance->current_token_run;
    if (instance->next_token_slot == run->base && run->prev) {
      instance->current_token_run = run->prev;
      instance->next_token_slot = run->prev->limit;
    }
  }
}

int _cpp_remaining_tokens_num_in_context(const expansion_context *context)
{
  switch (context->kind) {
  case CONTEXT_TOKENS:
    return (int) (context->last.tokens - context->first.tokens);
  case CONTEXT_POINTERS:
  case CONTEXT_LOCATED:
    return (int) (context->last.pointers - context->first.pointers);
  default:
    report_consistency_failure(this_file, __LINE__, "_cpp_remaining_tokens_num_in_context");
  }
}

static const preprocessor_token *context_token_at(const expansion_context *context, int index)
{
  if (context->kind == CONTEXT_TOKENS)
    return &context->first.tokens[index];
  return context->first.pointers[index];
}

const preprocessor_token *peek_token(preprocessor_instance *instance, int index)
{
  for (expansion_context *context = instance->context; context->prev;
       context = context->prev) {
    int left = _cpp_remaining_tokens_num_in_context(context);
    if (index < left)
      return context_token_at(context, index);
    index -= left;
  }

  // index drops by one per token lexed, so count minus index is the number to back up: a start of
  // 2 ends at -1 after three tokens.
  int count = index;
  instance->keep_tokens_depth++;
  // Peeked tokens must not announce lines.
  void (*line_change)(preprocessor_instance *, const preprocessor_token *, int) =
      instance->callbacks.on_line_change;
  instance->callbacks.on_line_change = nullptr;
  const preprocessor_token *token;
  for (;;) {
    token = _cpp_lex_token(instance);
    if (token->kind == TK_EOF) {
      index--;
      break;
    }
    if (token->kind == TK_PRAGMA) {
      if (token == &instance->directive_result) {
        if (instance->next_token_slot == instance->current_token_run->limit) {
          instance->current_token_run = next_token_run(instance->current_token_run);
          instance->next_token_slot = instance->current_token_run->base;
        }
        *instance->next_token_slot = *token;
        token = instance->next_token_slot++;
      }
      index--;
      break;
    }
    if (index-- <= 0)
      break;
  }
  backup_tokens_direct(instance, (unsigned) (count - index));
  instance->keep_tokens_depth--;
  instance->callbacks.on_line_change = line_change;
  return token;
}

void force_token_location(preprocessor_instance *instance, location_t location)
{
  // 0 doubles as the off state, so it cannot be forced as a location.
  instance->forced_location = location;
}

void stop_forcing_token_location(preprocessor_instance *instance)
{
  instance->forced_location = 0;
}

const saved_comment_table *get_saved_comments(preprocessor_instance *instance)
{
  return &instance->comments;
}
