// Finding and entering include files.  Every lookup is cached per (name,
// starting directory), found or not, and paths known not to exist are
// remembered, so a header missing from many directories costs the file
// system once.
#include "libvarn/internal.h"
#include "libvarn/mkdeps.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"
#include "support/md5.h"
#include "support/open-hash.h"
#include "support/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// One cache entry: the chain of a slot holds every entry for one name.
struct file_hash_entry {
  // Links the entries that share one name. New entries go in at the front, so a chain runs from
  // newest to oldest.
  file_hash_entry *next;
  // Also tells which union member is live: non-null means u.file, null means u.dir. A reader has
  // to test it before touching the union.
  search_dir *start_dir; // null in the directory table
  // Where the lookup that made this entry came from. included_by compares it with a bound to
  // answer "before this point" queries.
  location_t location;
  union {
    include_file *file;
    search_dir *dir;
  } u;
};

// Entries are carved out of blocks rather than allocated singly, and are given back together when
// free_file_tables releases the blocks.
const unsigned entries_per_block = 127;

// Blocks form a list with the newest first. The head alone can have room, because a new block is
// pushed once the head is full.
struct file_entry_block {
  file_entry_block *next;
  unsigned used;
  file_hash_entry entries[entries_per_block];
};

// The file list of a precompiled header, installed for the whole process.
struct pch_file_entry {
  // The size and digest together form the sort and search key. They must stay the first two
  // fields, since compare_pch_entries compares the raw bytes up to once_only.
  uint64_t size;
  unsigned char digest[16];
  unsigned char once_only;
  // Spells out the tail that alignment would add (8 + 16 + 1 + 7 = 32 bytes). Entries are written
  // to disk as raw memory, so these bytes exist by name and are zeroed with the rest of the entry.
  unsigned char padding[7];
};

struct pch_file_list {
  uint64_t count;
  // Nonzero if an entry in the list is once-only. It lets stack_include_file skip hashing a file
  // for a plain #include when no entry could stop it.
  uint64_t any_once_only;
  pch_file_entry *entries;
};

// Shared by every reader in the process. read_file_entries replaces it, and free_file_tables
// leaves it alone.
static pch_file_list *installed_pch_files;

static char *copy_string(const char *text)
{
  size_t length = strlen(text);
  char *copy = static_cast<char *>(checked_malloc(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

// Gives the key of an entry from either table, so that both tables can share one pair of hash and
// compare functions.
static const char *entry_name(const file_hash_entry *entry)
{
  return entry->start_dir ? entry->u.file->name : entry->u.dir->name;
}

// A slot holds the head of a chain, and every entry in the chain has the same name, so hashing the
// head is enough. The result must equal hash_c_string of the name, which entry_chain passes for
// lookups.
static uint32_t hash_entry(const void *entry)
{
  return hash_c_string(entry_name(static_cast<const file_hash_entry *>(entry)));
}

// The two arguments differ in kind: the first is a stored chain head, the second a plain string
// being looked up.
static int entry_has_name(const void *entry, const void *name)
{
  return strcmp(entry_name(static_cast<const file_hash_entry *>(entry)),
                static_cast<const char *>(name)) == 0;
}

// Returns the address of the slot, not the chain, so that a caller can push a new head through it.
// Without insert the result may be null for an unknown name, and included_by tests for that.
static file_hash_entry **entry_chain(open_hash_table *table, const char *name, bool insert)
{
  return reinterpret_cast<file_hash_entry **>(find_open_hash_table_slot_hashed(
      table, name, hash_c_string(name), insert ? OPEN_INSERT : OPEN_NO_INSERT));
}

// The entry comes back uninitialised, so the caller has to set all four fields. Its address stays
// fixed because blocks are not moved or resized, which lets chains link entries directly.
static file_hash_entry *new_entry(preprocessor_instance *reader)
{
  file_entry_block *block = reader->includes.entry_blocks;
  if (!block || block->used == entries_per_block) {
    block = static_cast<file_entry_block *>(checked_malloc(sizeof(file_entry_block)));
    block->next = reader->includes.entry_blocks;
    block->used = 0;
    reader->includes.entry_blocks = block;
  }
  return &block->entries[block->used++];
}

// Pushes without looking for an entry with the same start. find_file makes sure beforehand that
// there is none.
static void add_file_entry(preprocessor_instance *reader, file_hash_entry **chain,
                           search_dir *start, include_file *file, location_t location)
{
  file_hash_entry *entry = new_entry(reader);
  entry->start_dir = start;
  entry->location = location;
  entry->u.file = file;
  entry->next = *chain;
  *chain = entry;
}

void init_file_tables(preprocessor_instance *reader)
{
  include_state &inc = reader->includes;
  inc.file_hash = create_open_hash_table(127, hash_entry, entry_has_name, nullptr);
  inc.dir_hash = create_open_hash_table(127, hash_entry, entry_has_name, nullptr);
  // This table stores bare path strings instead of entries, hence the plain string hash and
  // comparison. The strings live on the obstack set up next.
  inc.nonexistent_file_hash = create_open_hash_table(127, hash_c_string, c_strings_equal, nullptr);
  obstack_init(&inc.nonexistent_file_obstack);
  inc.entry_blocks = nullptr;
  inc.all_files = nullptr;
  inc.main_file = nullptr;
  inc.no_search_path.name = "";
}

// A name map is a flat array of from/to pairs ended by a null pointer, with every string
// separately allocated. Clearing the pointer makes remap_file_name load the map again at the next
// need.
static void free_name_map(search_dir *dir)
{
  if (!dir->name_map)
    return;
  for (char **p = dir->name_map; *p; p++)
    free(*p);
  free(dir->name_map);
  dir->name_map = nullptr;
}

static void free_file_record(include_file *file)
{
  if (file->fd > 0)
    close(file->fd);
  // path may be the same pointer as name, so freeing it without this test would free the name
  // twice.
  if (file->path != file->name)
    free(const_cast<char *>(file->path));
  free(const_cast<char *>(file->name));
  free(file->dir_name);
  free(file->pch_path);
  free(file->buffer_start);
  free(file);
}

// Frees the directories and their names but not the entries, which belong to the blocks. That is
// why entry->next can still be read after the directory is gone.
static int free_directory_chain(void **slot, void *)
{
  for (file_hash_entry *entry = static_cast<file_hash_entry *>(*slot); entry; entry = entry->next) {
    search_dir *dir = entry->u.dir;
    free_name_map(dir);
    free(const_cast<char *>(dir->name));
    free(dir);
  }
  return 1;
}

void free_file_tables(preprocessor_instance *reader)
{
  include_state &inc = reader->includes;
  // A null file_hash marks tables that are already freed, which makes a second call do nothing.
  if (!inc.file_hash)
    return;
  // This has to come before the table and the entry blocks are released, since the walk goes
  // through both.
  traverse_open_hash_table(inc.dir_hash, free_directory_chain, nullptr);
  // Directories on the client's chains are not freed here. Only the name maps that this code
  // attached to them are.
  for (search_dir *dir = inc.quote_include; dir; dir = dir->next)
    free_name_map(dir);
  free_name_map(&inc.no_search_path);
  delete_open_hash_table(inc.file_hash);
  delete_open_hash_table(inc.dir_hash);
  delete_open_hash_table(inc.nonexistent_file_hash);
  obstack_free(&inc.nonexistent_file_obstack, nullptr);
  while (inc.entry_blocks) {
    file_entry_block *next = inc.entry_blocks->next;
    free(inc.entry_blocks);
    inc.entry_blocks = next;
  }
  // Every file record is on this list once, however many cache entries point to it, so freeing by
  // the list avoids freeing a shared record twice.
  while (inc.all_files) {
    include_file *next = inc.all_files->next_file;
    free_file_record(inc.all_files);
    inc.all_files = next;
  }
  inc.file_hash = inc.dir_hash = inc.nonexistent_file_hash = nullptr;
  inc.main_file = nullptr;
}

// The include chains set by set_include_chains survive a reset, because neither step touches them.
// Pointers to file records or to directories from make_search_dir do not.
void reset_file_tables(preprocessor_instance *reader)
{
  free_file_tables(reader);
  init_file_tables(reader);
}

void set_include_chains(preprocessor_instance *reader, search_dir *quote, search_dir *bracket,
                        bool quote_ignores_source_dir)
{
  include_state &inc = reader->includes;
  inc.quote_include = quote;
  // The bracket chain is a tail of the quote chain. If the given bracket directory is not met in
  // the loop below, angled includes search the whole quote chain.
  inc.bracket_include = quote;
  inc.quote_ignores_source_dir = quote_ignores_source_dir;
  for (search_dir *dir = quote; dir; dir = dir->next) {
    if (dir == bracket)
      inc.bracket_include = bracket;
    free_name_map(dir);
    // The client need only fill in the name. The path-joining code relies on length and does not
    // measure the name again.
    dir->length = (uint32_t) strlen(dir->name);
  }
}

// Returns the one record for this directory name, making it at the first request. A later request
// with another system_level gets the existing record with its first level unchanged.
search_dir *make_search_dir(preprocessor_instance *reader, const char *name, int system_level)
{
  file_hash_entry **chain = entry_chain(reader->includes.dir_hash, name, true);
  for (file_hash_entry *entry = *chain; entry; entry = entry->next)
    if (!entry->start_dir)
      return entry->u.dir;
  search_dir *dir = static_cast<search_dir *>(checked_calloc(1, sizeof(search_dir)));
  // Puts the new directory in front of the quote chain, so a search starting here goes on through
  // the client's directories. The head is captured now, so the chains need to be set before the
  // first lookup.
  dir->next = reader->includes.quote_include;
  dir->name = copy_string(name);
  dir->length = (uint32_t) strlen(name);
  dir->system_level = (uint8_t) system_level;
  file_hash_entry *entry = new_entry(reader);
  entry->start_dir = nullptr;
  entry->location = 0;
  entry->u.dir = dir;
  entry->next = *chain;
  *chain = entry;
  return dir;
}

// May return null, for instance before a main file has been entered, so callers test the result.
static include_file *current_file(preprocessor_instance *reader)
{
  if (reader->current_buffer)
    return reader->current_buffer->file;
  return reader->includes.main_file;
}

// The directory of FILE's path, up to and including the last '/'.
static const char *directory_of(include_file *file)
{
  // Computed once and kept in the record. A later change of path does not refresh it.
  if (!file->dir_name) {
    const char *slash = strrchr(file->path, '/');
    // The slash is kept: "a/b.h" gives length 2 and "a/", while "b.h" has no slash and gives an
    // empty string.
    size_t length = slash ? (size_t) (slash - file->path + 1) : 0;
    file->dir_name = static_cast<char *>(checked_malloc(length + 1));
    memcpy(file->dir_name, file->path, length);
    file->dir_name[length] = '\0';
  }
  return file->dir_name;
}

// Whether DIR is one of the client's quote or bracket directories, rather
// than an including file's own directory.
static bool on_search_chain(preprocessor_instance *reader, const search_dir *dir)
{
  // Compares pointers, not names. Walking the quote chain covers the bracket directories too, as
  // they are its tail.
  for (const search_dir *d = reader->includes.quote_include; d; d = d->next)
    if (d == dir)
      return true;
  return false;
}

// Picks where a search begins; find_file then follows the next pointers from there. A null result
// means that the error has been reported already.
search_dir *choose_start_dir(preprocessor_instance *reader, const char *name, bool angled,
                             int kind)
{
  include_state &inc = reader->includes;
  if (name[0] == '/')
    return &inc.no_search_path;
  include_file *file = current_file(reader);
  search_dir *dir = nullptr;
  // The search resumes just after the directory in which the current file was found. If that
  // directory is not on a chain, as for a file found beside its includer, there is no position to
  // resume from and the name is treated like an ordinary include.
  if (kind == INCLUDE_NEXT && file && on_search_chain(reader, file->dir)) {
    dir = file->dir->next;
    if (!dir)
      report_at_level(reader, level_error, "no include path in which to search for %s", name);
    return dir;
  }
  // Tested before the command-line case, so an angled name starts at the bracket chain whatever
  // its kind. push_forced_include depends on this.
  if (angled) {
    dir = inc.bracket_include;
  } else if (kind == INCLUDE_COMMAND_LINE) {
    // Command-line names are looked up from the working directory first, then along the quote
    // chain.
    return make_search_dir(reader, "./", 0);
  } else if (inc.quote_ignores_source_dir) {
    dir = inc.quote_include;
  } else {
    if (!file)
      return make_search_dir(reader, "", 0);
    // A quoted include starts in the includer's own directory and takes over its system level, so
    // headers beside a system header count as system headers too.
    return make_search_dir(reader, directory_of(file),
                           reader->current_buffer ? reader->current_buffer->system_level : 0);
  }
  if (!dir)
    report_at_level(reader, level_error, "no include path in which to search for %s", name);
  return dir;
}

static dependency_set *dependencies(preprocessor_instance *reader)
{
  if (!reader->deps)
    reader->deps = new_dependency_set();
  return reader->deps;
}

static void report_open_failure(preprocessor_instance *reader, include_file *file, bool angled,
                                location_t location)
{
  const preprocessor_settings &settings = reader->settings;
  int system_level = reader->current_buffer && reader->line_table->highest_line > 1
                         ? reader->current_buffer->system_level
                         : 0;
  // Collapses to 0 or 1 for comparison with the style. Style 1 lists a user header (1 > 0) but not
  // a system one (1 > 1 is false); style 2 lists both.
  int system = angled || system_level;
  bool print_dep = settings.deps.style > system;
  // The failure may have happened much earlier, during a cached lookup, so the saved code is put
  // back before anything is reported.
  errno = file->err_no;
  if (print_dep && file->err_no == ENOENT && settings.deps.missing_files_generated) {
    // A missing header is assumed to be generated later and is listed under its name as written,
    // since no directory was found for it. It is still fatal if preprocessed output is wanted as
    // well, because that output would be incomplete.
    add_dependency(dependencies(reader), file->name);
    if (settings.deps.preprocessed_output_wanted)
      report_file_system_error(reader, level_fatal, file->path, location);
    return;
  }
  // The failure drops to a warning when dependencies are being made, this header would not be
  // listed in them and no preprocessed output is wanted. An example is a missing angled header
  // under style 1.
  int level = !settings.deps.style || print_dep || settings.deps.preprocessed_output_wanted
                  ? level_fatal
                  : level_warning;
  report_file_system_error(reader, level, file->path, location);
}

// Reads the directory's header.zav, if there is one, into dir->name_map. Without the file the map
// is empty but not null, so the directory is not tried again.
static void load_header_name_map(search_dir *dir)
{
  size_t used = 0, allocated = 8;
  // The extra slot is for the null that ends the map. allocated counts the strings alone.
  char **map = static_cast<char **>(checked_malloc((allocated + 1) * sizeof(char *)));
  bool slash = dir->length && dir->name[dir->length - 1] != '/';
  char *file_name = join_strings(dir->name, slash ? "/" : "", "header.zav", (char *) nullptr);
  FILE *stream = fopen(file_name, "r");
  free(file_name);
  if (stream) {
    char *line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, stream) > 0) {
      char *p = line;
      char *words[2];
      int count = 0;
      // Takes the first two words of the line and ignores the rest. "a.h long.h x" gives "a.h" and
      // "long.h".
      while (count < 2) {
        while (*p == ' ' || *p == '\t')
          p++;
        if (!*p || *p == '\n' || *p == '\r')
          break;
        words[count++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
          p++;
        // Ends the word in place and steps past the delimiter. If that was the newline, p now
        // stands on the line's terminator and the next round stops there.
        if (*p)
          *p++ = '\0';
      }
      // Blank lines and lines with a single word define no mapping. Skipping them before anything
      // is stored keeps the map in whole pairs, which the step of two in remap_file_name needs.
      if (count < 2)
        continue;
      if (used + 2 > allocated) {
        allocated += 8; // four more pairs
        map = static_cast<char **>(checked_realloc(map, (allocated + 1) * sizeof(char *)));
      }
      map[used++] = copy_string(words[0]);
      // An absolute target is kept as it is. Others are relative to this directory and are joined
      // here, so lookups can hand out the stored path directly.
      if (words[1][0] == '/')
        map[used++] = copy_string(words[1]);
      else
        map[used++] = join_strings(dir->name, slash ? "/" : "", words[1], (char *) nullptr);
    }
    free(line);
    fclose(stream);
  }
  map[used] = nullptr;
  dir->name_map = map;
}

// The path a name map gives for NAME in DIR, or null.
static char *remap_file_name(preprocessor_instance *reader, const char *name, search_dir *dir)
{
  // Tries the whole name in this directory's map, then moves the first component into the
  // directory and tries the rest there. For "sys/types.h" in "inc" it looks up "sys/types.h" in
  // inc, then "types.h" in "inc/sys/".
  const char *rest = name;
  for (;;) {
    if (!dir->name_map)
      load_header_name_map(dir);
    for (char **p = dir->name_map; *p; p += 2)
      if (strcmp(p[0], rest) == 0)
        return copy_string(p[1]);
    // An empty remainder has no further component, and the search from rest + 1 below would start
    // past its terminator.
    if (!rest[0])
      return nullptr;
    // Starting one character in keeps a leading slash with its component, so "/usr/x.h" splits
    // into "/usr" and "x.h".
    const char *slash = strchr(rest + 1, '/');
    if (!slash)
      return nullptr;
    size_t component = slash - rest;
    bool join = dir->length && dir->name[dir->length - 1] != '/';
    // The three extra bytes are for a joining slash, the closing slash and the terminator.
    char *sub = static_cast<char *>(checked_malloc(dir->length + component + 3));
    memcpy(sub, dir->name, dir->length);
    size_t at = dir->length;
    if (join)
      sub[at++] = '/';
    memcpy(sub + at, rest, component);
    at += component;
    sub[at++] = '/';
    sub[at] = '\0';
    // Using the shared directory record means the map of a subdirectory is loaded once and then
    // reused by other names that lead there. The record holds its own copy of the name, so sub can
    // be freed.
    dir = make_search_dir(reader, sub, dir->system_level);
    free(sub);
    rest = slash + 1;
  }
}

static char *join_directory(const search_dir *dir, const char *name)
{
  // Doubles as a byte count of 0 or 1. "inc" and "a.h" need 3 + 1 + 3 + 1 = 8 bytes, while a
  // directory of length zero adds no slash and gives the name unchanged.
  bool slash = dir->length && dir->name[dir->length - 1] != '/';
  size_t name_length = strlen(name);
  char *path = static_cast<char *>(checked_malloc(dir->length + slash + name_length + 1));
  memcpy(path, dir->name, dir->length);
  if (slash)
    path[dir->length] = '/';
  memcpy(path + dir->length + slash, name, name_length + 1);
  return path;
}

// Takes ownership of path, which must be allocated. Null puts the record back to its unresolved
// state, where path is the same pointer as name.
static void set_path(include_file *file, char *path)
{
  if (file->path != file->name)
    free(const_cast<char *>(file->path));
  file->path = path ? path : file->name;
}

// The list runs from newest to oldest, so this looks at the files recorded since the main file.
// One ordinary include among them is enough to rule out a precompiled header. The file being
// looked up is not on the list yet.
static bool only_preincludes_so_far(preprocessor_instance *reader)
{
  for (include_file *f = reader->includes.all_files; f && f != reader->includes.main_file;
       f = f->next_file)
    if (!f->implicit_preinclude)
      return false;
  return true;
}

static int compare_c_strings(const void *a, const void *b)
{
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Tries one precompiled-header candidate; true when the client takes it.
static bool try_pch_candidate(preprocessor_instance *reader, include_file *file,
                              const char *candidate)
{
  // O_NOCTTY keeps a candidate that is a terminal device from becoming the controlling terminal.
  int fd = open(candidate, O_RDONLY | O_NOCTTY);
  if (fd < 0)
    return false;
  bool valid = reader->callbacks.check_pch(reader, candidate, fd) != 0;
  if (reader->settings.list_included_files) {
    // One dot for each level below the first, so depth 3 prints "..". The mark after them shows
    // whether the candidate was accepted (!) or refused (x).
    for (unsigned i = 1; i < reader->line_table->depth; i++)
      fputc('.', stderr);
    fprintf(stderr, "%c %s\n", valid ? '!' : 'x', candidate);
  }
  if (!valid) {
    close(fd);
    return false;
  }
  file->pch_path = copy_string(candidate);
  // The descriptor stays open and belongs to the file record until stack_include_file passes it to
  // load_pch.
  file->fd = fd;
  return true;
}

// Probes PATH.zph (a file, or a directory of candidates).
static bool probe_pch(preprocessor_instance *reader, include_file *file, const char *path,
                      bool *invalid_pch)
{
  char *pch = join_strings(path, ".zph", (char *) nullptr);
  struct stat st;
  bool found = false;
  if (stat(pch, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      // Sorted, so that the choice does not depend on the directory's order.
      size_t count = 0, allocated = 0;
      char **names = nullptr;
      if (DIR *dir = opendir(pch)) {
        while (struct dirent *entry = readdir(dir)) {
          if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
          if (count == allocated) {
            // The capacity goes 0, 8, 24, 56 and so on. The added 8 is what gets it off zero.
            allocated = allocated * 2 + 8;
            names = static_cast<char **>(checked_realloc(names, allocated * sizeof(char *)));
          }
          names[count++] = copy_string(entry->d_name);
        }
        closedir(dir);
      }
      if (count)
        qsort(names, count, sizeof(char *), compare_c_strings);
      // Goes on after a match because the remaining names still have to be freed. Only the trying
      // stops.
      for (size_t i = 0; i < count; i++) {
        if (!found) {
          char *candidate = join_strings(pch, "/", names[i], (char *) nullptr);
          found = try_pch_candidate(reader, file, candidate);
          free(candidate);
        }
        free(names[i]);
      }
      free(names);
    } else {
      found = try_pch_candidate(reader, file, pch);
    }
    // Reached when something by that name existed but nothing in it was accepted. The flag is not
    // cleared in later directories, so find_file can mention it if the whole search fails.
    if (!found)
      *invalid_pch = true;
  }
  free(pch);
  return found;
}

// One directory of a search; true when the search ends here.
static bool find_file_in_dir(preprocessor_instance *reader, include_file *file, int kind,
                             bool angled, bool *invalid_pch, location_t location)
{
  // A true result does not mean the file was found. It also covers an error that stops the search,
  // so callers look at err_no. False means moving on to the next directory.
  search_dir *dir = file->dir;
  char *path = nullptr;
  if (reader->settings.remap_file_names)
    path = remap_file_name(reader, file->name, dir);
  if (!path) {
    // A directory can build its own paths. When it gives none, the name is absent here, and with
    // no path there is nothing to put in the nonexistent table.
    if (dir->construct) {
      path = dir->construct(file->name, dir);
      if (!path) {
        file->err_no = ENOENT;
        return false;
      }
    } else {
      path = join_directory(dir, file->name);
    }
  }
  if (reader->settings.canonical_system_headers && dir->system_level) {
    // The resolved path is used only if it is shorter. realpath returns null for a path that does
    // not exist, which leaves the joined path in place.
    if (char *real = realpath(path, nullptr)) {
      if (strlen(real) < strlen(path)) {
        free(path);
        path = real;
      } else {
        free(real);
      }
    }
  }
  // The check uses the final path, after remapping and canonicalising, because that is the form in
  // which misses are stored below.
  if (find_open_hash_table_entry(reader->includes.nonexistent_file_hash, path)) {
    free(path);
    file->err_no = ENOENT;
    return false;
  }
  // From here the record owns the path, and it must not be freed separately.
  set_path(file, path);

  // A precompiled header is tried before the header itself and ends the search without opening it.
  // file->fd then refers to the precompiled header, and pch_path being set is what tells the two
  // apart.
  if (file->name[0] && reader->callbacks.check_pch && only_preincludes_so_far(reader)
      && probe_pch(reader, file, file->path, invalid_pch))
    return true;

  if (open_source_file(file))
    return true;
  // A file that exists but cannot be opened, for example for lack of permission, ends the search,
  // so a header of the same name further on does not silently take its place. For a __has_include
  // query the error is just stored, and is reported if the file is really wanted later.
  if (file->err_no != ENOENT) {
    if (kind != LOOKUP_HAS_INCLUDE) {
      report_open_failure(reader, file, angled, location);
      file->dont_read = true;
    }
    return true;
  }
  // The table needs a string that outlives this record's path, which set_path frees just below.
  // The copy must therefore be made first.
  size_t length = strlen(file->path);
  char *copy =
      static_cast<char *>(obstack_copy0(&reader->includes.nonexistent_file_obstack, file->path, length));
  *find_open_hash_table_slot(reader->includes.nonexistent_file_hash, copy, OPEN_INSERT) = copy;
  set_path(file, nullptr);
  return false;
}

// Start directories are matched by pointer. This works because make_search_dir gives one record
// per name.
static file_hash_entry *entry_from(file_hash_entry *chain, const search_dir *start)
{
  for (; chain; chain = chain->next)
    if (chain->start_dir == start)
      return chain;
  return nullptr;
}

// Returns the cached record for this name and start, or searches and caches the outcome, failures
// included. A non-null result may thus carry err_no, and the record belongs to the tables, not to
// the caller.
include_file *find_file(preprocessor_instance *reader, const char *name, search_dir *start,
                        bool angled, int kind, location_t location)
{
  include_state &inc = reader->includes;
  if (!start) {
    report_at_location(reader, level_internal_error, location, "NULL directory in find_file");
    return nullptr;
  }
  file_hash_entry **chain = entry_chain(inc.file_hash, name, true);
  // A hit is returned whatever kind of lookup made it. This is how an ordinary include can meet a
  // failure that a __has_include query stored without reporting.
  if (file_hash_entry *entry = entry_from(*chain, start))
    return entry->u.file;

  include_file *file = static_cast<include_file *>(checked_calloc(1, sizeof(include_file)));
  file->name = copy_string(name);
  file->path = file->name;
  // The record was zeroed, and 0 would count as an open descriptor in the fd < 0 test of
  // read_file.
  file->fd = -1;
  file->dir = start;
  // The flag is inherited, so headers pulled in by a preincluded file do not end the period in
  // which a precompiled header may be used.
  file->implicit_preinclude = kind == LOOKUP_PREINCLUDE
                              || (current_file(reader) && current_file(reader)->implicit_preinclude);

  bool invalid_pch = false;
  // Note which chain heads the search walked through. The outcome also holds for a search starting
  // at those heads, so entries for them are added at the end.
  bool passed_bracket = false, passed_quote = false;
  search_dir *cached_from = nullptr;
  // A fake lookup opens nothing. It just makes a record and caches it under the starting
  // directory.
  if (kind != LOOKUP_FAKE) {
    for (;;) {
      if (find_file_in_dir(reader, file, kind, angled, &invalid_pch, location))
        break;
      file->dir = file->dir->next;
      if (!file->dir) {
        // Last resort once every directory has failed: the client may name a path itself. On
        // success the entry is added for the original start alone, since the chain heads did not
        // lead to this file.
        if (reader->callbacks.on_missing_header) {
          search_dir *dir = nullptr;
          const char *path = reader->callbacks.on_missing_header(reader, name, &dir);
          if (path) {
            set_path(file, copy_string(path));
            file->dir = dir;
            if (open_source_file(file)) {
              file->next_file = inc.all_files;
              inc.all_files = file;
              add_file_entry(reader, chain, start, file, location);
              return file;
            }
            set_path(file, nullptr);
            file->dir = nullptr;
          }
        }
        if (invalid_pch) {
          report_at_location(reader, level_error, location,
                             "one or more PCH files were found, but they were invalid");
          if (!reader->settings.warn_invalid_pch)
            report_at_location(reader, level_note, location,
                               "use -Winvalid-pch for more information");
        }
        // A missing preinclude is not an error. Its record is dropped and nothing is cached, so a
        // later lookup of the name searches again and can report it.
        if (kind == LOOKUP_PREINCLUDE) {
          free_file_record(file);
          return nullptr;
        }
        file->err_no = ENOENT;
        if (kind != LOOKUP_HAS_INCLUDE) {
          report_open_failure(reader, file, angled, location);
          // The failure has been reported, and this flag keeps read_file from reporting it a
          // second time. The failed record is still cached, so later includes of the name do not
          // repeat the search.
          file->dont_read = true;
        }
        break;
      }
      // The cache is consulted just at the two chain heads, as other directories in mid-chain have
      // no entries of this search to reuse. If both heads are the same directory, it counts as the
      // bracket head.
      if (file->dir == inc.bracket_include)
        passed_bracket = true;
      else if (file->dir == inc.quote_include)
        passed_quote = true;
      else
        continue;
      // The rest of the chain was searched before from this head.
      if (file_hash_entry *entry = entry_from(*chain, file->dir)) {
        // The new record has not been put on any list yet, so it can simply be freed in favour of
        // the cached one.
        free_file_record(file);
        file = entry->u.file;
        cached_from = entry->start_dir;
        break;
      }
    }
  }

  // A record taken from the cache is on all_files already. Linking it again would corrupt the
  // list.
  if (!cached_from) {
    file->next_file = inc.all_files;
    inc.all_files = file;
  }
  add_file_entry(reader, chain, start, file, location);
  // Both tests prevent duplicate entries. If a search from "src/" passes the quote head and finds
  // a cached entry at the bracket head, it adds entries for "src/" and the quote head, and leaves
  // the bracket entry that already exists.
  if (passed_bracket && start != inc.bracket_include && cached_from != inc.bracket_include)
    add_file_entry(reader, chain, inc.bracket_include, file, location);
  if (passed_quote && start != inc.quote_include && cached_from != inc.quote_include)
    add_file_entry(reader, chain, inc.quote_include, file, location);
  return file;
}

// Makes sure that file->buffer holds the contents. False means the failure has been dealt with and
// dont_read is set, so each file is complained about once.
static bool read_file(preprocessor_instance *reader, include_file *file, location_t location)
{
  if (file->buffer_valid)
    return true;
  if (file->dont_read)
    return false;
  // A failure a __has_include query met quietly is reported once the file
  // is really wanted.
  if (file->err_no) {
    report_open_failure(reader, file, false, location);
    file->dont_read = true;
    return false;
  }
  // The descriptor is closed after every read, so a file that is entered again has to be opened
  // again.
  if (file->fd < 0 && !open_source_file(file)) {
    report_open_failure(reader, file, false, location);
    file->dont_read = true;
    return false;
  }
  // A block handed to an input buffer is that buffer's to free, even when
  // the file is read again while it is still being read (it includes
  // itself).
  file->buffer_start = nullptr;
  bool ok = read_source_file(reader, file, location, reader->settings.source_charset);
  if (file->fd > 0)
    close(file->fd);
  file->fd = -1;
  if (!ok)
    file->dont_read = true;
  return ok;
}

// The contents must be in file->buffer at the first call. Afterwards the stored digest is used,
// even if the buffer is gone.
static const unsigned char *digest_of(include_file *file)
{
  if (!file->digest_valid) {
    md5_of_memory(file->buffer, file->length, file->digest);
    file->digest_valid = true;
  }
  return file->digest;
}

static int compare_pch_entries(const void *a, const void *b)
{
  // The order is that of raw bytes, not of numbers: on a little-endian machine size 256 sorts
  // before size 1. That does not matter as long as qsort and bsearch both use this function.
  return memcmp(a, b, offsetof(pch_file_entry, once_only));
}

// A file that is byte for byte one already entered as once-only (or, for
// #import, any file entered) is not entered again.
static bool same_as_once_only_file(preprocessor_instance *reader, include_file *file, bool import)
{
  // Compares contents rather than paths, which catches a header reached through a link or a copy.
  // The file's own record is skipped, because it would always match itself.
  for (include_file *f = reader->includes.all_files; f; f = f->next_file) {
    if (f == file || (!import && !f->once_only) || f->err_no || f->dont_read)
      continue;
    // Time and size are compared first, so that most files are ruled out without reading them.
    if (f->st.st_mtime != file->st.st_mtime || f->st.st_size != file->st.st_size)
      continue;
    bool same;
    // Nothing of f is in memory, so it can be read into its own record, where the contents stay
    // for later use.
    if (!f->buffer && !f->buffer_start) {
      if (!read_file(reader, f, 0))
        continue;
      same = f->length == file->length && memcmp(f->buffer, file->buffer, file->length) == 0;
    } else if (!f->buffer_valid) {
      // The contents of f belong to an input buffer that is still being read. Reading into f would
      // disturb its record, so a scratch record is used. It borrows the name and path, and only
      // its own buffer may be freed.
      include_file copy = include_file();
      copy.name = f->name;
      copy.path = f->path;
      copy.fd = -1;
      if (!open_source_file(&copy) || !read_source_file(reader, &copy, 0, reader->settings.source_charset)) {
        if (copy.fd > 0)
          close(copy.fd);
        continue;
      }
      if (copy.fd > 0)
        close(copy.fd);
      same = copy.length == file->length && memcmp(copy.buffer, file->buffer, file->length) == 0;
      free(copy.buffer_start);
    } else {
      same = f->length == file->length && memcmp(f->buffer, file->buffer, file->length) == 0;
    }
    if (same)
      return true;
  }
  return false;
}

// Returns true if something was pushed for reading. The tests run from cheap to costly: flags and
// the guard macro first, then reading the file, then comparing it with others.
bool stack_include_file(preprocessor_instance *reader, include_file *file, int kind,
                        location_t location)
{
  include_state &inc = reader->includes;
  const preprocessor_settings &settings = reader->settings;
  if (file->once_only)
    return false;
  // #import makes the file once-only for later includes of any kind. If it has been entered
  // before, by whatever directive, it is not entered now.
  if (kind == INCLUDE_IMPORT) {
    inc.seen_once_only = true;
    file->once_only = true;
    if (file->stack_count)
      return false;
  }
  // While the guard macro is defined the whole file would be skipped, so it is not even read. If
  // the macro has been undefined, the file is entered again.
  if (file->guard_macro && node_is_macro(file->guard_macro))
    return false;
  // Loading a precompiled header pushes no buffer, hence the false result. The descriptor passes
  // to load_pch, and clearing both fields keeps it from being closed or loaded again from here.
  if (file->pch_path) {
    if (reader->callbacks.load_pch)
      reader->callbacks.load_pch(reader, file->pch_path, file->fd, file->path);
    file->fd = -1;
    free(file->pch_path);
    file->pch_path = nullptr;
    return false;
  }

  bool header_unit = false;
  // The client is asked once per file, and the answer is kept in header_unit.
  if (file->header_unit == HEADER_UNIT_UNKNOWN
      && (kind == INCLUDE_DIRECTIVE || kind == INCLUDE_IMPORT || kind == INCLUDE_COMMAND_LINE
          || kind == INCLUDE_FORCED)) {
    char *text = reader->callbacks.translate_include_path
                     ? reader->callbacks.translate_include_path(reader, reader->line_table,
                                                                location, file->path)
                     : nullptr;
    if (text) {
      size_t length = strlen(text);
      // Buffers are stacked, so the one pushed last is read first: the translated text, then these
      // two newlines. The zero bytes after each text are not counted in the length given to
      // push_buffer.
      unsigned char *newlines = static_cast<unsigned char *>(checked_malloc(2 + 16));
      memcpy(newlines, "\n\n", 2);
      memset(newlines + 2, 0, 16);
      input_buffer *first = push_buffer(reader, newlines, 2, true);
      first->to_free = newlines;
      unsigned char *copy = static_cast<unsigned char *>(checked_malloc(length + 1 + 16));
      memcpy(copy, text, length);
      copy[length] = '\n';
      memset(copy + length + 1, 0, 16);
      free(text);
      input_buffer *second = push_buffer(reader, copy, length + 1, true);
      second->to_free = copy;
      file->header_unit = HEADER_UNIT_KNOWN;
      mark_file_once_only(reader, file);
      header_unit = true;
    } else {
      file->header_unit = HEADER_UNIT_KNOWN_NOT;
    }
  }

  unsigned system_level = 0;
  if (!header_unit) {
    // The checks below need the contents and the file's size and time, so the file has to be read
    // before them.
    if (!read_file(reader, file, location))
      return false;

    if (installed_pch_files && installed_pch_files->count
        && (kind == INCLUDE_IMPORT || installed_pch_files->any_once_only)) {
      pch_file_entry key = pch_file_entry();
      key.size = file->st.st_size;
      memcpy(key.digest, digest_of(file), 16);
      const pch_file_entry *match = static_cast<const pch_file_entry *>(
          bsearch(&key, installed_pch_files->entries, installed_pch_files->count,
                  sizeof(pch_file_entry), compare_pch_entries));
      // #import is stopped by any file that the precompiled header contains, #include just by one
      // marked once-only there.
      if (match && (kind == INCLUDE_IMPORT || match->once_only)) {
        mark_file_once_only(reader, file);
        return false;
      }
    }
    if (inc.seen_once_only && same_as_once_only_file(reader, file, kind == INCLUDE_IMPORT))
      return false;

    // The file takes the higher of its directory's level and its includer's. A user directory (0)
    // included from a system header (1) gives 1.
    system_level = file->dir ? file->dir->system_level : 0;
    if (reader->current_buffer && reader->current_buffer->system_level > system_level)
      system_level = reader->current_buffer->system_level;
    int style = settings.deps.style;
    bool is_main = kind == INCLUDE_MAIN || kind == INCLUDE_MAIN_INJECTED;
    // Testing stack_count before it is raised below lists a file at its first entry alone. Style 1
    // leaves out files with a system level, style 2 takes them all.
    if (((style == 1 && system_level == 0) || style == 2) && !file->stack_count
        && !(is_main && settings.deps.ignore_main_file))
      add_dependency(dependencies(reader), file->path);

    // The contents now belong to the input buffer, which may free them. Clearing the flag makes
    // the next read_file fetch the file afresh.
    file->buffer_valid = false;
    file->stack_count++;
    bool preprocessed = settings.input_preprocessed && !settings.directives_only;
    input_buffer *buffer = push_buffer(reader, file->buffer, file->length, preprocessed);
    buffer->file = file;
    buffer->system_level = (unsigned char) system_level;
    buffer->to_free = file->buffer_start;
    if (is_main) {
      buffer->flags |= BUFFER_MAIN_FILE;
      inc.main_file = file;
    }
    // Starts watching for an include guard around this file. pop_file_buffer collects the result
    // when the buffer ends.
    reader->guard.valid = true;
    reader->guard.candidate = nullptr;
  }

  bool taken_back = false;
  // Entering a file from a directive gives one location back first. taken_back records this for
  // the header-unit case.
  if (kind <= INCLUDE_IMPORT && reader->line_table->highest_location != 0x6FFFFFFF) {
    reader->line_table->highest_location--;
    taken_back = true;
  }
  // A header unit announces no change of file, so if a location was given back, the current line
  // is started again explicitly.
  if (header_unit) {
    if (taken_back)
      allocate_line_location(reader->line_table, locate_expansion_line(reader->line_table,
                                                                       reader->line_table->highest_line),
                             0);
  } else {
    announce_file_change(reader, LC_ENTER, file->path, kind == INCLUDE_MAIN_INJECTED ? 0 : 1,
                         system_level);
  }
  return true;
}

bool stack_include(preprocessor_instance *reader, const char *name, bool angled, int kind,
                   location_t location)
{
  search_dir *dir = choose_start_dir(reader, name, angled, kind);
  if (!dir)
    return false;
  include_file *file = find_file(reader, name, dir, angled,
                                 kind == INCLUDE_FORCED ? LOOKUP_PREINCLUDE : LOOKUP_NORMAL,
                                 location);
  if (!file)
    return false;
  // The cached record may hold a failure that has not been reported, which the dont_read flag
  // tells apart from one that has.
  if (file->err_no && !file->dont_read) {
    // Only a __has_include query has met this failure so far; a forced
    // include may be missing.
    if (kind == INCLUDE_FORCED && file->err_no == ENOENT)
      return false;
    report_open_failure(reader, file, angled, location);
    file->dont_read = true;
    return false;
  }
  return stack_include_file(reader, file, kind, location);
}

bool push_command_line_include(preprocessor_instance *reader, const char *name)
{
  return stack_include(reader, name, false, INCLUDE_COMMAND_LINE, 0);
}

// Passing angled as true starts the search at the bracket chain. A missing file gives false
// without an error, unlike push_command_line_include.
bool push_forced_include(preprocessor_instance *reader, const char *name)
{
  return stack_include(reader, name, true, INCLUDE_FORCED, 0);
}

include_file *make_fake_include(preprocessor_instance *reader, const char *name)
{
  search_dir *dir = choose_start_dir(reader, name, false, INCLUDE_DIRECTIVE);
  // Even when there is no directory to start from, the caller gets a record, because a fake lookup
  // does not search.
  if (!dir)
    dir = &reader->includes.no_search_path;
  return find_file(reader, name, dir, false, LOOKUP_FAKE, 0);
}

static unsigned current_line(preprocessor_instance *reader)
{
  return locate_expansion_line(reader->line_table, reader->line_table->highest_line);
}

// Needs a current buffer. The rename repeats the current name and line, so that the lines from
// here on carry the new level while positions stay the same.
void make_system_header(preprocessor_instance *reader, bool system_header, bool second_kind)
{
  unsigned level = system_header ? (second_kind ? 2 : 1) : 0;
  reader->current_buffer->system_level = (unsigned char) level;
  const file_line_map *map =
      find_file_line_map(reader->line_table, reader->line_table->highest_line);
  announce_file_change(reader, LC_RENAME, map ? map->file_name : "", current_line(reader), level);
}

void change_file(preprocessor_instance *reader, int reason, const char *name)
{
  announce_file_change(reader, reason, name, 1,
                       reader->current_buffer ? reader->current_buffer->system_level : 0);
}

void cpp_retrofit_as_include(preprocessor_instance *reader)
{
  input_buffer *buffer = reader->current_buffer;
  // Works on the outermost buffer alone, so it must run before anything is included.
  if (!buffer || buffer->prev)
    report_consistency_failure("libvarn/files.cc", 1173, "cpp_retrofit_as_include");
  include_file *file = buffer->file;
  if (file && file->name[0]) {
    for (search_dir *dir = reader->includes.quote_include; dir; dir = dir->next) {
      size_t length = dir->length;
      // Trailing slashes are dropped so that the match must end at a slash in the path: "inc/"
      // matches "inc/a.h" but not "include/a.h".
      while (length && dir->name[length - 1] == '/')
        length--;
      if (length && strncmp(dir->name, file->path, length) == 0 && file->path[length] == '/') {
        file->dir = dir;
        if (dir->system_level)
          make_system_header(reader, true, false);
        break;
      }
    }
  }
  reader->guard.valid = true;
  reader->guard.candidate = nullptr;
}

// Both flags belong together. Without seen_once_only, stack_include_file would skip the comparison
// that recognises copies of this file.
void mark_file_once_only(preprocessor_instance *reader, include_file *file)
{
  reader->includes.seen_once_only = true;
  file->once_only = true;
}

// Returns 1 if the named file is newer than the current one, 0 if it is not and -1 if it cannot be
// found or opened.
int compare_file_date(preprocessor_instance *reader, const char *name, bool angled)
{
  search_dir *dir = choose_start_dir(reader, name, angled, INCLUDE_DIRECTIVE);
  if (!dir)
    return -1;
  include_file *file = find_file(reader, name, dir, angled, LOOKUP_HAS_INCLUDE, 0);
  if (!file || file->err_no)
    return -1;
  // The lookup leaves the file open, but nothing is read here. read_file opens it again if it is
  // included later.
  if (file->fd > 0) {
    close(file->fd);
    file->fd = -1;
  }
  include_file *current = current_file(reader);
  return current && file->st.st_mtime > current->st.st_mtime ? 1 : 0;
}

bool has_header(preprocessor_instance *reader, const char *name, bool angled, int kind)
{
  search_dir *dir = choose_start_dir(reader, name, angled, kind);
  if (!dir)
    return false;
  include_file *file = find_file(reader, name, dir, angled, LOOKUP_HAS_INCLUDE, 0);
  // A file that exists but could not be opened counts as present, so including it afterwards
  // produces the real error.
  return file && file->err_no != ENOENT;
}

const char *find_header_unit(preprocessor_instance *reader, const char *name, bool angled,
                             location_t location)
{
  search_dir *dir = choose_start_dir(reader, name, angled, INCLUDE_DIRECTIVE);
  if (!dir)
    return nullptr;
  include_file *file = find_file(reader, name, dir, angled, LOOKUP_NORMAL, location);
  if (!file)
    return nullptr;
  // Storing the answer now means stack_include_file will not ask the client to translate this
  // file.
  file->header_unit = HEADER_UNIT_KNOWN;
  mark_file_once_only(reader, file);
  return file->path;
}

// A quiet query: a missing file gives null without a message. The path belongs to the file record
// and lasts until the tables are freed.
const char *find_include_path(preprocessor_instance *reader, const char *name, bool angled,
                              location_t location)
{
  search_dir *dir = choose_start_dir(reader, name, angled, INCLUDE_DIRECTIVE);
  if (!dir)
    return nullptr;
  include_file *file = find_file(reader, name, dir, angled, LOOKUP_HAS_INCLUDE, location);
  return file && !file->err_no ? file->path : nullptr;
}

static bool included_by(preprocessor_instance *reader, const char *name, bool bounded,
                        location_t location)
{
  // Looks without inserting, so a question about an unknown name leaves no empty slot behind.
  file_hash_entry **chain = entry_chain(reader->includes.file_hash, name, false);
  if (!chain)
    return false;
  // An entry counts if its lookup met no error, and the location compared is that of the lookup.
  // Whether the file was then entered plays no part.
  for (file_hash_entry *entry = *chain; entry; entry = entry->next)
    if (entry->start_dir && !entry->u.file->err_no && (!bounded || entry->location <= location))
      return true;
  return false;
}

bool file_was_included(preprocessor_instance *reader, const char *name)
{
  return included_by(reader, name, false, 0);
}

bool file_was_included_before(preprocessor_instance *reader, const char *name,
                              location_t location)
{
  return included_by(reader, name, true, location);
}

// Carries the growing list through the table walk. The names are borrowed from the file records,
// so just the array is freed.
struct unguarded_files {
  const include_file *main_file;
  const char **names;
  size_t count;
  size_t allocated;
};

static int collect_unguarded(void **slot, void *data)
{
  unguarded_files *list = static_cast<unguarded_files *>(data);
  file_hash_entry *entry = static_cast<file_hash_entry *>(*slot);
  while (entry && !entry->start_dir)
    entry = entry->next;
  if (!entry)
    return 1;
  const include_file *file = entry->u.file;
  // Picks files entered exactly once that have neither a guard nor a once-only mark. The main file
  // is left out, as it is not meant to be included.
  if (file->stack_count == 1 && !file->once_only && !file->guard_macro
      && file != list->main_file) {
    if (list->count == list->allocated) {
      list->allocated = list->allocated * 2 + 16;
      list->names = static_cast<const char **>(
          checked_realloc(list->names, list->allocated * sizeof(const char *)));
    }
    list->names[list->count++] = file->name;
  }
  return 1;
}

static int compare_names(const void *a, const void *b)
{
  return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

void report_missing_guards(preprocessor_instance *reader)
{
  unguarded_files list = {reader->includes.main_file, nullptr, 0, 0};
  traverse_open_hash_table(reader->includes.file_hash, collect_unguarded, &list);
  if (list.count) {
    // The walk follows hash order, so sorting makes the report the same from run to run.
    qsort(list.names, list.count, sizeof(const char *), compare_names);
    fputs(varnlib_text("Multiple include guards may be useful for:\n"), stderr);
    for (size_t i = 0; i < list.count; i++) {
      fputs(list.names[i], stderr);
      putc('\n', stderr);
    }
  }
  free(list.names);
}

void pop_file_buffer(preprocessor_instance *reader, include_file *file,
                     const unsigned char *block)
{
  // The candidate may be null if no guard was seen. A guard that is already known is kept.
  if (reader->guard.valid && !file->guard_macro)
    file->guard_macro = reader->guard.candidate;
  reader->guard.valid = false;
  // If the file included itself, the inner read put its own block into the record. The outer block
  // then no longer matches, and the record is left alone while the block is still freed.
  if (block == file->buffer_start) {
    file->buffer = nullptr;
    file->buffer_start = nullptr;
    file->buffer_valid = false;
  }
  free(const_cast<unsigned char *>(block));
}

bool save_file_entries(preprocessor_instance *reader, FILE *stream)
{
  size_t count = 0, allocated = 0;
  pch_file_entry *entries = nullptr;
  uint64_t any_once_only = 0;
  for (include_file *f = reader->includes.all_files; f; f = f->next_file) {
    // Files that were looked up but not entered are not part of the precompiled header.
    if (f->err_no || f->dont_read || !f->stack_count)
      continue;
    pch_file_entry entry = pch_file_entry();
    entry.size = f->st.st_size;
    // Contents still in memory are hashed there. Otherwise the file is read once more from disk,
    // and if it can no longer be opened the save fails.
    if (f->buffer_valid) {
      md5_of_memory(f->buffer, f->length, entry.digest);
    } else {
      FILE *in = fopen(f->path, "rb");
      if (!in) {
        f->err_no = errno;
        report_open_failure(reader, f, false, 0);
        free(entries);
        return false;
      }
      md5_of_stream(in, entry.digest);
      fclose(in);
    }
    entry.once_only = f->once_only;
    any_once_only |= f->once_only;
    if (count == allocated) {
      allocated = allocated * 2 + 16;
      entries = static_cast<pch_file_entry *>(
          checked_realloc(entries, allocated * sizeof(pch_file_entry)));
    }
    entries[count++] = entry;
  }
  // The reader searches the list with bsearch and does not sort it, so it has to be written in
  // order.
  if (count)
    qsort(entries, count, sizeof(pch_file_entry), compare_pch_entries);
  // The layout is a 16-byte header, holding the count and the once-only flag, followed by 32 bytes
  // per entry. Three entries make 16 + 96 = 112 bytes.
  size_t size = 16 + count * sizeof(pch_file_entry);
  unsigned char *block = static_cast<unsigned char *>(checked_malloc(size));
  uint64_t header[2] = {count, any_once_only};
  memcpy(block, header, 16);
  if (count)
    memcpy(block + 16, entries, count * sizeof(pch_file_entry));
  bool ok = fwrite(block, 1, size, stream) == size;
  free(block);
  free(entries);
  return ok;
}

bool read_file_entries(preprocessor_instance *, FILE *stream)
{
  uint64_t header[2];
  if (fread(header, 1, 16, stream) != 16)
    return false;
  uint64_t count = header[0];
  // Keeps the later multiplications by the entry size from overflowing.
  if (count > (uint64_t) SIZE_MAX / sizeof(pch_file_entry))
    return false;
  // A count the rest of the file cannot hold is refused before it sizes
  // anything; where the size cannot be known the entries are read in
  // growing steps, so a short list still costs no more than it holds.
  struct stat st;
  long position = ftell(stream);
  if (position >= 0 && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) {
    uint64_t left = (uint64_t) st.st_size > (uint64_t) position
                        ? (uint64_t) st.st_size - (uint64_t) position
                        : 0;
    // Dividing avoids an overflow that multiplying the count could cause. With 100 bytes left, at
    // most 100 / 32 = 3 entries are accepted.
    if (count > left / sizeof(pch_file_entry))
      return false;
  }
  pch_file_entry *entries = nullptr;
  uint64_t read = 0, allocated = 0;
  while (read < count) {
    if (read == allocated) {
      // Doubles up to the exact count: for 2500 entries the steps are 1024, 2048 and 2500.
      allocated = allocated ? allocated * 2 : 1024;
      if (allocated > count)
        allocated = count;
      entries = static_cast<pch_file_entry *>(
          checked_realloc(entries, allocated * sizeof(pch_file_entry)));
    }
    size_t want = (size_t) (allocated - read);
    size_t got = fread(entries + read, sizeof(pch_file_entry), want, stream);
    read += got;
    if (got != want)
      break;
  }
  if (read != count) {
    free(entries);
    return false;
  }
  pch_file_list *list = static_cast<pch_file_list *>(checked_malloc(sizeof(pch_file_list)));
  list->count = count;
  list->any_once_only = header[1];
  list->entries = entries;
  // The old list is released only after the new one has been read in full, so a failed read leaves
  // the installed list as it was.
  if (installed_pch_files) {
    free(installed_pch_files->entries);
    free(installed_pch_files);
  }
  installed_pch_files = list;
  return true;
}
