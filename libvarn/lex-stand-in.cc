// Stand-in for the tokenizer's block-comment skipper with the interface
// traditional mode uses, until the tokenizer exports its own: the comment
// is skipped line by line, without the checks the tokenizer makes inside
// comments.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstring>

static void gather(unsigned char **text, size_t *length, const unsigned char *piece, size_t size)
{
  *text = static_cast<unsigned char *>(checked_realloc(*text, *length + size));
  memcpy(*text + *length, piece, size);
  *length += size;
}

bool skip_block_comment_body(preprocessor_instance *reader, const unsigned char *base,
                             unsigned char **text, size_t *length)
{
  input_buffer *buffer = reader->current_buffer;
  linemap_table *table = reader->line_table;
  if (text) {
    *text = nullptr;
    *length = 0;
  }
  const unsigned char *cur = buffer->cur + 1, *piece = base;
  if (*cur == '/')
    cur++;
  for (;;) {
    unsigned char c = *cur++;
    if (c == '/' && cur[-2] == '*')
      break;
    if (c != '\n')
      continue;
    buffer->cur = cur - 1;
    _cpp_process_line_notes(reader, true);
    if (buffer->next_line >= buffer->rlimit) {
      if (text && *length)
        gather(text, length, piece, (size_t) (cur - 1 - piece));
      return true;
    }
    if (text)
      gather(text, length, piece, (size_t) (cur - piece));
    clean_line(reader);
    allocate_line_location(table, current_line_number(table) + 1,
                           (unsigned) (buffer->next_line - buffer->line_base));
    cur = piece = buffer->cur;
  }
  buffer->cur = cur;
  _cpp_process_line_notes(reader, true);
  if (text && *length)
    gather(text, length, piece, (size_t) (cur - piece));
  return false;
}
