/*
 * Keeps priority-ordered lists of directory prefixes and looks files up on them. Insertion records
 * the longest prefix, from which walk_search_prefixes sizes one path buffer for all its
 * candidates. The walk hands the candidates to a callback: find_on_prefixes probes for a file that
 * way, and join_search_prefixes collects directories into a colon-separated list. The multilib and
 * multiarch directories are shared state, so they have to be set before a walk that should use
 * them.
 */
#include "zav-prefixes.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "zav-relocate.h"
#include "zav-state.h"

#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

search_prefix_list exec_prefixes = {nullptr, 0, "exec"};
search_prefix_list startfile_prefixes = {nullptr, 0, "startfile"};
search_prefix_list include_prefixes = {nullptr, 0, "include"};

static bool system_accessible(const char *path, int mode) { return access(path, mode) == 0; }

static bool system_is_directory(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const file_probe system_file_probe = {system_accessible, system_is_directory};
const file_probe *current_file_probe = &system_file_probe;

void insert_search_prefix(search_prefix_list *list, const char *prefix, const char *key,
                          int priority, int require_machine_suffix, int os_multilib)
{
  char *translated = translate_prefix_path(prefix, key);
  int length = strlen(translated);
  if (length > list->max_length)
    list->max_length = length;

  prefix_entry **slot = &list->head;
  // Stepping past equal priorities keeps insertion order among them: a new 1 in the list 0, 1, 2
  // lands after the old 1.
  while (*slot && (*slot)->priority <= priority)
    slot = &(*slot)->next;
  prefix_entry *e = static_cast<prefix_entry *>(checked_malloc(sizeof *e));
  e->prefix = translated;
  e->require_machine_suffix = require_machine_suffix;
  e->priority = priority;
  e->os_multilib = os_multilib;
  e->next = *slot;
  *slot = e;
}

void insert_sysrooted_prefix(const char *prefix, const char *key)
{
  if (prefix[0] != '/')
    fatal_error(unknown_location, "system path %qs is not absolute", prefix);
  char *rooted = nullptr;
  if (target_system_root) {
    char *root = duplicate_string(target_system_root);
    size_t n = strlen(root);
    // The prefix starts with '/', so a root of /sr/ is cut to /sr; with no suffix, /lib then gives
    // /sr/lib and not /sr//lib.
    if (n && root[n - 1] == '/')
      root[n - 1] = '\0';
    rooted = join_strings(root, target_sysroot_suffix ? target_sysroot_suffix : "", prefix, nullptr);
    free(root);
    prefix = rooted;
    key = "ZAV";
  }
  insert_search_prefix(&startfile_prefixes, prefix, key, 1, 0, 1);
  free(rooted);
}

static bool is_set_dir(const char *dir) { return dir && strcmp(dir, ".") != 0; }

// Returns heap memory even for the empty case, so the walk can free each part alike and empty one
// by writing a NUL at its start.
static char *directory_part(bool wanted, const char *dir)
{
  return wanted ? join_strings(dir, "/", nullptr) : duplicate_string("");
}

static size_t longest_of(const char *a, const char *b, const char *c, const char *d)
{
  size_t n = strlen(a);
  for (const char *s : {b, c, d})
    if (strlen(s) > n)
      n = strlen(s);
  return n;
}

// Stops at the first non-null callback result. A callback may return the path it was given, and
// the buffer then belongs to the caller; otherwise the walk frees it, so a callback must not keep
// the pointer.
void *walk_search_prefixes(search_prefix_list *list, bool multilib, int extra_space,
                           prefix_walk_callback callback, void *data)
{
  char *multilib_part = directory_part(multilib && is_set_dir(multilib_dir), multilib_dir);
  char *os_part = directory_part(multilib && is_set_dir(multilib_os_dir), multilib_os_dir);
  char *multiarch_part = directory_part(multiarch_dir != nullptr, multiarch_dir);
  char *machine = join_strings(machine_suffix, multilib_part, nullptr);
  char *plain_machine = join_strings(just_machine_suffix, multilib_part, nullptr);
  bool had_multilib = *multilib_part != '\0', had_os = *os_part != '\0';

  // Allocated once for both passes, as the second pass only shortens the tails. The extra space
  // lets a callback append to the path in place.
  char *path = static_cast<char *>(checked_malloc(
    list->max_length + extra_space + 1 + longest_of(machine, plain_machine, os_part, multiarch_part)));

  bool skip_machine = false, skip_os = false;
  void *result = nullptr;
  for (int pass = 0; pass < 2 && !result; pass++) {
    if (pass == 1) {
      // With no multilib and no OS directory the second pass would repeat the first.
      if (!had_multilib && !had_os)
        break;
      // The second pass drops the multilib forms, or skips what had none.
      if (had_multilib)
        *multilib_part = '\0';
      else
        skip_machine = true;
      // An entry kind that had no directory of its own was already tried bare in the first pass,
      // so it is skipped here instead of being offered twice.
      if (had_os)
        *os_part = '\0';
      else
        skip_os = true;
      free(machine);
      free(plain_machine);
      machine = join_strings(machine_suffix, multilib_part, nullptr);
      plain_machine = join_strings(just_machine_suffix, multilib_part, nullptr);
    }
    for (prefix_entry *e = list->head; e && !result; e = e->next) {
      size_t n = strlen(e->prefix);
      memcpy(path, e->prefix, n);
      // The machine form comes first. A require_machine_suffix of 2 adds the just_machine_suffix
      // form, and 0 adds the multiarch and bare forms, so other values get the machine form alone.
      const char *tails[4];
      int count = 0;
      if (!skip_machine)
        tails[count++] = machine;
      if (!skip_machine && e->require_machine_suffix == 2)
        tails[count++] = plain_machine;
      if (!skip_machine && e->require_machine_suffix == 0 && multiarch_dir)
        tails[count++] = multiarch_part;
      if (e->require_machine_suffix == 0) {
        if (e->os_multilib ? !skip_os : !skip_machine)
          tails[count++] = e->os_multilib ? os_part : multilib_part;
      }
      for (int i = 0; i < count && !result; i++) {
        // Copying from n again overwrites whatever the previous callback appended.
        strcpy(path + n, tails[i]);
        result = callback(path, data);
      }
    }
  }
  if (result != path)
    free(path);
  free(multilib_part);
  free(os_part);
  free(multiarch_part);
  free(machine);
  free(plain_machine);
  return result;
}

struct probe_request {
  const char *name;
  size_t name_length;
  int mode;
};

static void *probe_candidate_file(char *path, void *data)
{
  probe_request *req = static_cast<probe_request *>(data);
  size_t n = strlen(path);
  // Fits because find_on_prefixes passed the name's length as extra space; the added 1 copies the
  // NUL.
  memcpy(path + n, req->name, req->name_length + 1);
  // Directories can pass an X_OK test too, since there it means search permission, so they are
  // ruled out first.
  if (req->mode == X_OK && (!current_file_probe->accessible(path, F_OK)
                            || current_file_probe->is_directory(path)))
    return nullptr;
  return current_file_probe->accessible(path, req->mode) ? path : nullptr;
}

// An absolute name bypasses the list. A match comes back as heap memory for the caller to free,
// and null means no match.
char *find_on_prefixes(search_prefix_list *list, const char *name, int mode, bool multilib)
{
  if (name[0] == '/')
    return current_file_probe->accessible(name, mode) ? duplicate_string(name) : nullptr;
  probe_request req = {name, strlen(name), mode};
  return static_cast<char *>(
    walk_search_prefixes(list, multilib, req.name_length, probe_candidate_file, &req));
}

struct join_request {
  obstack *ob;
  bool existing_only;
  bool first;
};

// Returning null each time keeps the walk going through all candidates and leaves the buffer for
// the walk to free.
static void *add_joined_directory(char *path, void *data)
{
  join_request *req = static_cast<join_request *>(data);
  if (req->existing_only && !current_file_probe->is_directory(path))
    return nullptr;
  if (!req->first)
    obstack_1grow(req->ob, ':');
  obstack_grow_text(req->ob, path);
  req->first = false;
  return nullptr;
}

// Builds VARIABLE=dir:dir as one object on OB, so no other object may be growing there. When no
// directory qualifies, the result is just VARIABLE= with nothing after it.
char *join_search_prefixes(obstack *ob, search_prefix_list *list, const char *variable,
                           bool existing_only, bool multilib)
{
  join_request req = {ob, existing_only, true};
  obstack_grow_text(ob, variable);
  obstack_1grow(ob, '=');
  walk_search_prefixes(list, multilib, 0, add_joined_directory, &req);
  obstack_1grow(ob, '\0');
  return static_cast<char *>(obstack_finish(ob));
}

bool is_usable_directory(const char *path, bool linker)
{
  size_t n = strlen(path);
  // Both /lib and /lib/ turn into /lib/., so one comparison covers either spelling. For the
  // linker, /lib and /usr/lib are turned down without a probe.
  char *formed = join_strings(path, n && path[n - 1] == '/' ? "." : "/.", nullptr);
  bool usable = !(linker && (strcmp(formed, "/lib/.") == 0 || strcmp(formed, "/usr/lib/.") == 0))
                && current_file_probe->is_directory(formed);
  free(formed);
  return usable;
}
void free_search_prefixes(search_prefix_list *list)
{
  while (prefix_entry *e = list->head) {
    list->head = e->next;
    free(e->prefix);
    free(e);
  }
  // With the head already null, this leaves an empty list that can be filled again.
  list->max_length = 0;
}
