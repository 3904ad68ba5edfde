// Dependency sets and their make rules.  Names are quoted the way make
// reads them back: blanks and '#' escaped, '$' doubled, and the
// backslashes before a blank doubled so that they stay backslashes.
#include "libvarn/mkdeps.h"
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"
#include "support/paths.h"

#include <cstdlib>
#include <cstring>

// Collects the targets, dependencies and module names of a compile and writes them as make rules.
// Names are copied on entry, so the set owns its strings until free_dependency_set. Targets and
// dependencies lose their vpath prefix as they are added, so add_vpath has to run before the names
// it should affect. Writing leaves the set unchanged and passes a running column from name to name
// to decide where lines are continued. Saving and restoring carry the dependency list alone
// through a binary stream, and restored names pass through add_dependency again.
static void list_append(dependency_list *list, char *entry)
{
  if (list->count == list->allocated) {
    // Capacity goes 16, 32, 64 and so on. A zeroed list needs no setup, since reallocating a null
    // pointer allocates.
    list->allocated = list->allocated ? list->allocated * 2 : 16;
    list->entries =
        static_cast<char **>(checked_realloc(list->entries, list->allocated * sizeof(char *)));
  }
  list->entries[list->count++] = entry;
}

// Frees the strings and the array but not the list itself, which is embedded in the set. The count
// is left as it was, so the list must not be used afterwards.
static void list_free(dependency_list *list)
{
  for (unsigned i = list->count; i-- > 0;)
    free(list->entries[i]);
  free(list->entries);
}

static char *copy_text(const char *text)
{
  size_t length = strlen(text);
  char *copy = static_cast<char *>(checked_malloc(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

dependency_set *new_dependency_set()
{
  dependency_set *set = static_cast<dependency_set *>(checked_calloc(1, sizeof(dependency_set)));
  // Index 0 normally gets no phony rule. The other fields start at zero, which means empty lists,
  // no module and no unquoted targets.
  set->first_phony_index = 1;
  return set;
}

void free_dependency_set(dependency_set *set)
{
  list_free(&set->targets);
  list_free(&set->dependencies);
  for (unsigned i = set->vpath_count; i-- > 0;)
    free(set->vpath_entries[i].text);
  free(set->vpath_entries);
  list_free(&set->module_dependencies);
  free(set->module_name);
  free(set->module_file_name);
  free(set);
}

// Returns a pointer into name and allocates nothing, so callers copy the result before they keep
// it.
static const char *strip_vpath(const dependency_set *set, const char *name)
{
  // The search runs backwards, so the vpath added last wins, and at most one prefix is removed.
  for (unsigned i = set->vpath_count; i-- > 0;) {
    const vpath_entry *entry = &set->vpath_entries[i];
    // With the vpath "src", "src/a.h" becomes "a.h", but "src/../a.h" keeps its prefix, because
    // "../a.h" would name a file in another place.
    if (compare_file_names_prefix(name, entry->text, entry->length) == 0
        && name[entry->length] == '/' && strncmp(name + entry->length + 1, "../", 3) != 0) {
      name += entry->length + 1;
      break;
    }
  }
  // Leading "./" parts go too, with any extra slashes: "././/a.h" becomes "a.h". A leading "../"
  // does not match and stays.
  while (name[0] == '.' && name[1] == '/') {
    name += 2;
    while (*name == '/')
      name++;
  }
  return name;
}

void add_target(dependency_set *set, const char *name, bool quote)
{
  char *copy = copy_text(strip_vpath(set, name));
  if (quote) {
    list_append(&set->targets, copy);
    return;
  }
  // Unquoted targets stay in front of the quoted ones.
  if (set->quoted_from != set->targets.count) {
    // The first quoted target moves to the end to free its slot. With targets u1, q1, q2 and
    // quoted_from 1, adding u2 gives u1, u2, q2, q1 and quoted_from 2, so quoted targets may
    // change order.
    list_append(&set->targets, set->targets.entries[set->quoted_from]);
    set->targets.entries[set->quoted_from] = copy;
  } else {
    list_append(&set->targets, copy);
  }
  set->quoted_from++;
}

// Does nothing once a target exists, so explicit targets must be added first. An empty file name
// gives the target "-".
void add_default_target(dependency_set *set, const char *file_name)
{
  if (set->targets.count)
    return;
  if (!*file_name) {
    add_target(set, "-", true);
    return;
  }
  const char *base = path_base_name(file_name);
  const char *dot = strrchr(base, '.');
  // The last dot ends the stem: "foo.tar.c" gives "foo.tar.o", and "foo" without a dot gives
  // "foo.o".
  size_t stem = dot ? (size_t) (dot - base) : strlen(base);
  // The 3 extra bytes hold ".o" and the terminator, which the second memcpy brings along.
  char *target = static_cast<char *>(checked_malloc(stem + 3));
  memcpy(target, base, stem);
  memcpy(target + stem, ".o", 3);
  add_target(set, target, true);
  free(target);
}

void add_dependency(dependency_set *set, const char *name)
{
  // An empty name is not stored. If it comes before any dependency, it takes the place of the
  // entry that phony rules skip, so the index drops to 0 and the first stored name gets a phony
  // rule as well.
  if (*name)
    list_append(&set->dependencies, copy_text(strip_vpath(set, name)));
  else if (!set->dependencies.count)
    set->first_phony_index = 0;
}

void add_vpath(dependency_set *set, const char *list)
{
  // "a:b" adds "a" and "b". An empty piece is added too, with length 0. The list passed in is not
  // modified.
  for (;;) {
    const char *end = strchr(list, ':');
    size_t length = end ? (size_t) (end - list) : strlen(list);
    if (set->vpath_count == set->vpath_allocated) {
      set->vpath_allocated = set->vpath_allocated ? set->vpath_allocated * 2 : 16;
      set->vpath_entries = static_cast<vpath_entry *>(
          checked_realloc(set->vpath_entries, set->vpath_allocated * sizeof(vpath_entry)));
    }
    char *text = static_cast<char *>(checked_malloc(length + 1));
    memcpy(text, list, length);
    text[length] = '\0';
    set->vpath_entries[set->vpath_count++] = vpath_entry{text, length};
    if (!end)
      break;
    list = end + 1;
  }
}

void deps_add_module_target(dependency_set *set, const char *module_name,
                            const char *module_file_name, bool is_header_unit)
{
  // A set describes at most one module, so a second call is reported as an internal failure.
  if (set->module_name)
    report_consistency_failure("libvarn/mkdeps.cc", __LINE__, "deps_add_module_target");
  set->module_name = copy_text(module_name);
  set->module_file_name = copy_text(module_file_name);
  set->is_header_unit = is_header_unit;
}

void add_module_dependency(dependency_set *set, const char *module_name)
{
  // The name is kept without a suffix and without vpath stripping; ".c++m" is added when the rules
  // are written.
  list_append(&set->module_dependencies, copy_text(module_name));
}

// The escaped text lives in one growing buffer: each name is written out
// before the next is escaped.
struct escape_buffer {
  char *text;
  // Bytes allocated, not bytes in use.
  size_t size;
};

// Escapes text and then trailing, which may be null, into one string. The result belongs to the
// buffer and is overwritten by the next call.
static const char *escape_for_make(escape_buffer *buffer, const char *text, const char *trailing)
{
  size_t used = 0;
  unsigned backslashes = 0;
  for (int part = 0; part < 2; part++) {
    const char *p = part ? trailing : text;
    for (; p && *p; p++) {
      // A blank can need every counted backslash again, plus its own escape and itself. One growth
      // is enough, because the count cannot exceed what is already written.
      if (buffer->size - used < 4 + backslashes) {
        buffer->size = buffer->size * 2 + 32;
        buffer->text = static_cast<char *>(checked_realloc(buffer->text, buffer->size));
      }
      char c = *p;
      switch (c) {
      case ' ':
      case '\t':
        // The pending backslashes were already written once, so this doubles them. One backslash
        // and a blank come out as three backslashes and a blank.
        for (; backslashes; backslashes--)
          buffer->text[used++] = '\\';
        buffer->text[used++] = '\\';
        break;
      case '#':
        buffer->text[used++] = '\\';
        break;
      case '$':
        buffer->text[used++] = '$';
        break;
      case '\\':
        backslashes++;
        break;
      default:
        backslashes = 0;
        break;
      }
      buffer->text[used++] = c;
    }
  }
  // An empty name never enters the loop, so the buffer may still be null here.
  if (buffer->size - used < 1) {
    buffer->size = buffer->size * 2 + 32;
    buffer->text = static_cast<char *>(checked_realloc(buffer->text, buffer->size));
  }
  buffer->text[used] = '\0';
  return buffer->text;
}

// Returns the column after the name. Column 0 means the start of a line and suppresses the
// separating space.
static unsigned write_make_name(escape_buffer *buffer, const char *name, FILE *stream,
                                unsigned column, unsigned limit, bool quote,
                                const char *trailing)
{
  const char *text = name;
  size_t length;
  if (quote) {
    text = escape_for_make(buffer, name, trailing);
    length = strlen(text);
  } else {
    length = strlen(name);
  }
  if (column) {
    // A limit of 0 turns wrapping off. With limit 72, column 70 and a name of 5, the line is
    // continued and the result is 1 + 5 = 6. A name longer than the limit is still written whole.
    if (limit && column + length > limit) {
      fputs(" \\\n", stream);
      column = 1;
    } else {
      column++;
    }
    fputc(' ', stream);
  }
  fputs(text, stream);
  if (!quote && trailing)
    fputs(trailing, stream), length += strlen(trailing);
  return column + (unsigned) length;
}

static unsigned write_target_names(escape_buffer *buffer, const dependency_set *set,
                                   FILE *stream, unsigned limit, bool modules)
{
  unsigned column = 0;
  for (unsigned i = 0; i < set->targets.count; i++)
    column = write_make_name(buffer, set->targets.entries[i], stream, column, limit,
                             i >= set->quoted_from, nullptr);
  // The module file is one more target of the rule, since the same compile produces it.
  if (modules && set->module_file_name)
    column = write_make_name(buffer, set->module_file_name, stream, column, limit, true,
                             nullptr);
  fputc(':', stream);
  return column + 1;
}

void write_dependency_rules(const dependency_set *set, FILE *stream, unsigned limit,
                            bool phony, bool modules)
{
  // Small limits are raised to 34, while 0 keeps its meaning of no limit.
  if (limit >= 1 && limit <= 33)
    limit = 34;
  escape_buffer buffer = {nullptr, 0};

  if (set->dependencies.count) {
    unsigned column = write_target_names(&buffer, set, stream, limit, modules);
    for (unsigned i = 0; i < set->dependencies.count; i++)
      column = write_make_name(&buffer, set->dependencies.entries[i], stream, column, limit,
                               true, nullptr);
    fputc('\n', stream);
    // Rules without prerequisites keep make from stopping when a listed header has been deleted.
    // For main.c, a.h and b.h with index 1, "a.h:" and "b.h:" are written.
    if (phony)
      for (unsigned i = set->first_phony_index; i < set->dependencies.count; i++)
        fprintf(stream, "%s:\n", escape_for_make(&buffer, set->dependencies.entries[i], nullptr));
  }

  if (modules) {
    const char *module_suffix = ".c++m";
    if (set->module_dependencies.count) {
      unsigned column = write_target_names(&buffer, set, stream, limit, modules);
      for (unsigned i = 0; i < set->module_dependencies.count; i++)
        column = write_make_name(&buffer, set->module_dependencies.entries[i], stream, column,
                                 limit, true, module_suffix);
      fputc('\n', stream);
    }
    // Ties the module's name to its file, so that importers can depend on the name with its
    // ".c++m" suffix. That name is no real file, hence .PHONY.
    if (set->module_name && set->module_file_name) {
      unsigned column =
          write_make_name(&buffer, set->module_name, stream, 0, limit, true, module_suffix);
      fputc(':', stream);
      write_make_name(&buffer, set->module_file_name, stream, column + 1, limit, true, nullptr);
      fputc('\n', stream);
      fputs(".PHONY:", stream);
      // 7 is the width of ".PHONY:", already on the line.
      write_make_name(&buffer, set->module_name, stream, 7, limit, true, module_suffix);
      fputc('\n', stream);
      if (!set->is_header_unit && set->targets.count) {
        column = write_make_name(&buffer, set->module_file_name, stream, 0, limit, true,
                                 nullptr);
        // After "|" come order-only prerequisites: make brings the target up to date first, but a
        // newer target does not by itself make the module file out of date.
        fputs(":|", stream);
        write_make_name(&buffer, set->targets.entries[0], stream, column + 2, limit,
                        set->quoted_from == 0, nullptr);
        fputc('\n', stream);
      }
    }
    if (set->module_dependencies.count) {
      fputs("CXX_IMPORTS +=", stream);
      // 14 is the width of "CXX_IMPORTS +=".
      unsigned column = 14;
      for (unsigned i = 0; i < set->module_dependencies.count; i++)
        column = write_make_name(&buffer, set->module_dependencies.entries[i], stream, column,
                                 limit, true, module_suffix);
      fputc('\n', stream);
    }
  }
  free(buffer.text);
}

void write_dependencies(preprocessor_instance *instance, FILE *stream, unsigned limit)
{
  write_dependency_rules(instance->deps, stream, limit, instance->settings.deps.phony_targets,
                         instance->settings.deps.modules);
}

// Writes a 64-bit count, then for each name a 64-bit length and the bytes without terminator, in
// the machine's own byte order. Returns -1 at the first short write, with the earlier part already
// in the stream.
int save_dependencies(const dependency_set *set, FILE *stream)
{
  uint64_t count = set->dependencies.count;
  if (fwrite(&count, sizeof count, 1, stream) != 1)
    return -1;
  for (unsigned i = 0; i < set->dependencies.count; i++) {
    uint64_t length = strlen(set->dependencies.entries[i]);
    if (fwrite(&length, sizeof length, 1, stream) != 1
        || fwrite(set->dependencies.entries[i], 1, length, stream) != length)
      return -1;
  }
  return 0;
}

// Adds to what the set already holds. On failure it returns -1, and names read up to that point
// stay in the set.
int restore_dependencies(dependency_set *set, FILE *stream, const char *own_name)
{
  uint64_t count;
  if (fread(&count, sizeof count, 1, stream) != 1)
    return -1;
  char *buffer = nullptr;
  uint64_t size = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t length;
    if (fread(&length, sizeof length, 1, stream) != 1) {
      free(buffer);
      return -1;
    }
    if (length + 1 > size) {
      size = length + 512;
      if (size < length) { // a length from a corrupt file
        free(buffer);
        return -1;
      }
      buffer = static_cast<char *>(checked_realloc(buffer, size));
    }
    if (fread(buffer, 1, length, stream) != length) {
      free(buffer);
      return -1;
    }
    buffer[length] = '\0';
    // A null own_name keeps every name; otherwise entries that match it are dropped.
    if (!own_name || compare_file_names(buffer, own_name) != 0)
      add_dependency(set, buffer);
  }
  free(buffer);
  return 0;
}
