// Search prefixes: the exec, startfile and include lists, the walk over
// their candidate directories and the lookups on them.
#ifndef ZAV_PREFIXES_H
#define ZAV_PREFIXES_H

struct prefix_entry {
  char *prefix;
  int require_machine_suffix;   // 0, 1 or 2
  int priority;                 // 0 for -B, 1 otherwise
  int os_multilib;
  prefix_entry *next;
};

struct search_prefix_list {
  prefix_entry *head;
  int max_length;
  const char *name;
};

extern search_prefix_list exec_prefixes, startfile_prefixes, include_prefixes;

// The file-system questions the lookups ask, behind one table so tests can
// answer them without touching system folders.
struct file_probe {
  bool (*accessible)(const char *path, int mode);   // access(2) modes
  bool (*is_directory)(const char *path);
};
extern const file_probe *current_file_probe;
extern const file_probe system_file_probe;

void insert_search_prefix(search_prefix_list *list, const char *prefix, const char *key,
                          int priority, int require_machine_suffix, int os_multilib);
void insert_sysrooted_prefix(const char *prefix, const char *key);

typedef void *(*prefix_walk_callback)(char *path, void *data);
void *walk_search_prefixes(search_prefix_list *list, bool multilib, int extra_space,
                           prefix_walk_callback callback, void *data);

// Owned full path of NAME on LIST, or null.
char *find_on_prefixes(search_prefix_list *list, const char *name, int mode, bool multilib);

// "VARIABLE=dir:dir..." finished on OB.
struct obstack;
char *join_search_prefixes(obstack *ob, search_prefix_list *list, const char *variable,
                           bool existing_only, bool multilib);

bool is_usable_directory(const char *path, bool linker);

void free_search_prefixes(search_prefix_list *list);

#endif
