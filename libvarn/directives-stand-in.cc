// Stand-in for the directives until they are built: no line is taken as a
// directive, so a '#' line goes through as text; buffers are pushed and
// popped, and file changes reach the line maps and the client.
#include "libvarn/include-file.h"
#include "libvarn/internal.h"

#include <cstdlib>
#include <cstring>

// Answers directive queries with a plain no and keeps the rest of the reader working around that.
// Buffers form a linked stack through prev, and popping one that belongs to a file also records
// the return to the includer. Both paths that change file add a line map first and then pass it to
// on_file_change, so a client sees positions that already match the new file. The text-definition
// entry points accept their input and do nothing.
bool handle_directive(preprocessor_instance *, bool)
{
  return false;
}

void announce_file_change(preprocessor_instance *instance, int reason, const char *name,
                          unsigned line, unsigned system_level)
{
  const file_line_map *map =
      add_file_line_map(instance->line_table, (map_reason) reason, system_level, name, line);
  // A null map means that no file is current any more, so no line is allocated, yet the callback
  // below still runs and receives the null.
  if (map)
    allocate_line_location(instance->line_table, line, 127);
  if (instance->callbacks.on_file_change)
    instance->callbacks.on_file_change(instance, map);
}

input_buffer *push_buffer(preprocessor_instance *instance, const unsigned char *text,
                          size_t length, bool preprocessed)
{
  input_buffer *buffer =
      (input_buffer *) obstack_alloc(&instance->buffer_obstack, sizeof(input_buffer));
  memset(buffer, 0, sizeof *buffer);
  buffer->next_line = buffer->buf = buffer->cur = buffer->line_base = text;
  buffer->rlimit = text + length;
  buffer->flags = BUFFER_NEED_LINE | (preprocessed ? BUFFER_FROM_STAGE3 : 0);
  buffer->prev = instance->current_buffer;
  instance->current_buffer = buffer;
  return buffer;
}

void pop_buffer(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  include_file *file = buffer->file;
  // The file and to_free are copied out first because obstack_free gives back the memory that
  // holds the buffer.
  const unsigned char *to_free = buffer->to_free;
  instance->state.skipping_group = 0;
  instance->current_buffer = buffer->prev;
  free(buffer->notes);
  obstack_free(&instance->buffer_obstack, buffer);
  if (file) {
    pop_file_buffer(instance, file, to_free);
    const file_line_map *map =
        add_file_line_map(instance->line_table, LC_LEAVE, 0, nullptr, 0);
    if (instance->callbacks.on_file_change)
      instance->callbacks.on_file_change(instance, map);
  } else {
    free(const_cast<unsigned char *>(to_free));
  }
}

void define_builtin_text(preprocessor_instance *, const char *)
{
}

void define_macro_from_text(preprocessor_instance *, const char *)
{
}

void undefine_macro_text(preprocessor_instance *, const char *)
{
}

void init_directive_names(preprocessor_instance *)
{
}

preprocessor_settings *get_settings(preprocessor_instance *instance)
{
  return &instance->settings;
}

preprocessor_callbacks *get_callbacks(preprocessor_instance *instance)
{
  return &instance->callbacks;
}

void set_callbacks(preprocessor_instance *instance, const preprocessor_callbacks *callbacks)
{
  instance->callbacks = *callbacks;
}

dependency_set *get_dependency_set(preprocessor_instance *instance)
{
  // The set is created on first request, and the result stays null while the dependency style is
  // 0.
  if (!instance->deps && instance->settings.deps.style != 0)
    instance->deps = new_dependency_set();
  return instance->deps;
}
