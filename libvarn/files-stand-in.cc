// Stand-in for the include machinery until it is built: a file is found
// by its name as given, read through the source reader and entered as a
// buffer; nothing is searched, cached or guarded.
#include "libvarn/include-file.h"
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Opens source files, feeds their text to the reader as buffers and releases them. find_file()
// puts each file on a list owned by the instance, stack_include_file() reads it and pushes its
// text, and free_file_tables() releases whatever the list still holds. The text block is known to
// both the file and its buffer, so whichever side frees it must leave no second pointer behind.
void init_file_tables(preprocessor_instance *instance)
{
  instance->includes.all_files = nullptr;
}

void free_file_tables(preprocessor_instance *instance)
{
  for (include_file *file = instance->includes.all_files; file;) {
    // Saved first, since the entry is gone by the time the loop advances.
    include_file *next = file->next_file;
    if (file->fd > 0)
      close(file->fd);
    free(file->buffer_start);
    free(const_cast<char *>(file->name));
    free(file);
    file = next;
  }
  instance->includes.all_files = nullptr;
}

void set_include_chains(preprocessor_instance *instance, search_dir *quote, search_dir *bracket,
                        bool quote_ignores_source_dir)
{
  instance->includes.quote_include = quote;
  // Without a bracket chain of its own, <...> uses the quote chain.
  instance->includes.bracket_include = bracket ? bracket : quote;
  instance->includes.quote_ignores_source_dir = quote_ignores_source_dir;
}

include_file *find_file(preprocessor_instance *instance, const char *name, search_dir *,
                        bool, int, location_t location)
{
  include_file *file = (include_file *) checked_calloc(1, sizeof(include_file));
  file->name = duplicate_string(name);
  // Shares the string with `name`, so it must not be freed separately.
  file->path = file->name;
  file->fd = -1;
  // Linked before the open is tried, so a failed entry is still released with the list.
  file->next_file = instance->includes.all_files;
  instance->includes.all_files = file;
  if (!open_source_file(file)) {
    errno = file->err_no;
    report_file_system_error(instance, level_fatal, file->path, location);
  }
  return file;
}

bool stack_include_file(preprocessor_instance *instance, include_file *file, int kind,
                        location_t location)
{
  if (file->err_no || file->fd < 0)
    return false;
  bool read = read_source_file(instance, file, location, instance->settings.source_charset);
  if (file->fd > 0)
    close(file->fd);
  // Marks the descriptor closed whether or not the read succeeded, so that it is not closed twice.
  file->fd = -1;
  if (!read)
    return false;
  bool preprocessed = instance->settings.input_preprocessed && !instance->settings.directives_only;
  input_buffer *buffer = push_buffer(instance, file->buffer, file->length, preprocessed);
  buffer->file = file;
  buffer->to_free = file->buffer_start;
  file->buffer_valid = false;
  if (kind == INCLUDE_MAIN || kind == INCLUDE_MAIN_INJECTED)
    buffer->flags |= BUFFER_MAIN_FILE;
  announce_file_change(instance, LC_ENTER, file->path, kind == INCLUDE_MAIN_INJECTED ? 0 : 1,
                       buffer->system_level);
  return true;
}

void pop_file_buffer(preprocessor_instance *, include_file *file, const unsigned char *block)
{
  // The file forgets the block only if it still owns this one; otherwise free_file_tables() would
  // free it again.
  if (block == file->buffer_start) {
    file->buffer_start = nullptr;
    file->buffer = nullptr;
    file->buffer_valid = false;
  }
  free(const_cast<unsigned char *>(block));
}

void report_missing_guards(preprocessor_instance *)
{
}

bool push_forced_include(preprocessor_instance *, const char *)
{
  return false;
}
