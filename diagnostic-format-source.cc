// Whole files read once and kept: these outputs read a few files at the
// end of a run, so a simple list of loaded files is enough.
#include "diagnostic-format-source.h"

#include "support/checked-alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Serves whole files, single lines and display columns from source files on disk. Queries that
// need text go through load, which searches a linked list by path and reads the file on the first
// request. Entries are not freed or reread here, so text pointers handed out stay usable and later
// changes on disk go unseen.
struct loaded_file {
  loaded_file *next;
  char *path;
  char *data;   // null when the file could not be read
  int size;
  int *line_starts;   // line i begins at line_starts[i - 1]
  int line_count;
};

loaded_file *loaded_files;

loaded_file *load(const char *path)
{
  for (loaded_file *f = loaded_files; f; f = f->next)
    if (strcmp(f->path, path) == 0)
      return f;
  loaded_file *f = static_cast<loaded_file *>(checked_calloc(1, sizeof *f));
  f->path = duplicate_string(path);
  // Linked in before the read, so a path that cannot be opened or read is remembered with null
  // data and not tried again.
  f->next = loaded_files;
  loaded_files = f;
  FILE *stream = fopen(path, "rb");
  if (!stream)
    return f;
  size_t capacity = 4096, used = 0;
  char *data = static_cast<char *>(checked_malloc(capacity));
  for (;;) {
    if (used == capacity)
      data = static_cast<char *>(checked_realloc(data, capacity *= 2));
    size_t n = fread(data + used, 1, capacity - used, stream);
    if (n == 0)
      break;
    used += n;
  }
  bool failed = ferror(stream);
  fclose(stream);
  // Sizes and line starts are kept as int, so a larger file counts as unreadable.
  if (failed || used > (size_t) 0x7fffffff) {
    free(data);
    return f;
  }
  f->data = data;
  f->size = (int) used;
  int lines = 0;
  for (size_t i = 0; i < used; i++)
    lines += data[i] == '\n';
  // An unfinished last line counts too: "a\nb" has one newline but two lines, starting at 0 and 2,
  // while "a\n" has one.
  lines += used && data[used - 1] != '\n';
  f->line_starts = static_cast<int *>(checked_malloc((lines + 1) * sizeof(int)));
  int line = 0;
  f->line_starts[line++] = 0;
  // Stopping at the line count keeps a final newline from recording a start past the last line.
  for (size_t i = 0; i < used && line < lines; i++)
    if (data[i] == '\n')
      f->line_starts[line++] = (int) i + 1;
  f->line_count = lines;
  return f;
}

}  // namespace

bool format_source_line(const char *path, int line, const char **text, int *length)
{
  if (!path || line < 1)
    return false;
  loaded_file *f = load(path);
  if (!f->data || line > f->line_count)
    return false;
  int start = f->line_starts[line - 1];
  int end = start;
  while (end < f->size && f->data[end] != '\n')
    end++;
  *text = f->data + start;
  *length = end - start;
  return true;
}

bool format_source_file(const char *path, const char **text, int *length)
{
  if (!path)
    return false;
  loaded_file *f = load(path);
  if (!f->data)
    return false;
  *text = f->data;
  *length = f->size;
  return true;
}

bool format_source_lacks_trailing_newline(const char *path)
{
  loaded_file *f = path ? load(path) : nullptr;
  // An empty file has no last byte to test and gives false.
  return f && f->data && f->size && f->data[f->size - 1] != '\n';
}

int format_display_column(const column_width_rules &rules, expanded_location location)
{
  if (!location.file || !*location.file || location.line == 0 || location.column == 0)
    return location.column;
  const char *text;
  int length;
  if (!format_source_line(location.file, location.line, &text, &length))
    return location.column;
  return locate_display_column(text, length, location.column, rules);
}
