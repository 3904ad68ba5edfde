// Make-style dependency rules: the targets of a compiled file, the files
// it read, and for C++ modules what it provides and imports.
#ifndef ZAV_LIBVARN_MKDEPS_H
#define ZAV_LIBVARN_MKDEPS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct preprocessor_instance;

struct dependency_list {
  char **entries;
  unsigned count;
  unsigned allocated;
};

struct vpath_entry {
  char *text;
  size_t length;
};

struct dependency_set {
  dependency_list targets;
  dependency_list dependencies;
  vpath_entry *vpath_entries;
  unsigned vpath_count;
  unsigned vpath_allocated;
  dependency_list module_dependencies;
  char *module_name;
  char *module_file_name;
  bool is_header_unit;
  uint16_t quoted_from;    // targets before this index are written as they are
  uint8_t first_phony_index;
};

dependency_set *new_dependency_set();
void free_dependency_set(dependency_set *set);
void add_target(dependency_set *set, const char *name, bool quote);
void add_default_target(dependency_set *set, const char *file_name);
void add_dependency(dependency_set *set, const char *name);
void add_vpath(dependency_set *set, const char *list);
void deps_add_module_target(dependency_set *set, const char *module_name,
                            const char *module_file_name, bool is_header_unit);
void add_module_dependency(dependency_set *set, const char *module_name);
void write_dependencies(preprocessor_instance *instance, FILE *stream, unsigned limit);
// Writes SET's rules as the settings PHONY and MODULES ask; the instance
// form above reads them from its settings.
void write_dependency_rules(const dependency_set *set, FILE *stream, unsigned limit,
                            bool phony, bool modules);
int save_dependencies(const dependency_set *set, FILE *stream);
int restore_dependencies(dependency_set *set, FILE *stream, const char *own_name);

#endif
