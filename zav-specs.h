// The spec store: static specs, named specs from spec files, the link
// command and the compiler table.
#ifndef ZAV_SPECS_H
#define ZAV_SPECS_H

#include <cstddef>

struct spec_entry {
  const char *name;
  const char *own_text;
  const char **current;      // where the current text lives
  spec_entry *next;
  int name_length;
  bool user;
  bool allocated;
  const char *default_text;
};

struct compiler_entry {
  const char *suffix;        // ".cc", "-", or "@" + language
  const char *spec;          // spec text, "@lang" redirection or "#Name"
  const char *cpp_spec;
  int combinable;
  int needs_preprocessing;
};

extern spec_entry static_spec_table[45];
extern spec_entry *named_specs;
extern const char *link_command;
extern compiler_entry *compiler_table;
extern int compiler_count;

// The current text of the named spec NAME (LENGTH bytes), or null.
const char *find_named_spec(const char *name, size_t length);

// Records each static spec's built-in text; main calls it first, before
// anything can replace one (a static constructor would cost every run
// start-up time before main).
void fill_static_spec_defaults();
void set_static_spec(const char **variable, const char *text, bool allocated);
void define_user_spec(const char *name, const char *text, bool user);
void load_builtin_specs();
void read_spec_file(const char *path, bool main_file, bool user);
void apply_self_spec(const char *spec);
void apply_option_default_spec(const char *key, const char *spec);
// Copies the 72 built-in compiler rows into compiler_table.
void install_compiler_table();
// For tools that want the configure-time defaults: calls CALLBACK with the
// text of each switch the option default specs create.
void driver_get_configure_time_options(void (*callback)(const char *text, void *data),
                                       void *data);
// Spec set-up; process_command is its first step.
struct decoded_option;
void prepare_specs(unsigned decoded_count, decoded_option *decoded);
// The two switch sets of a debug-comparison run; the swap makes the other
// one current.
void prepare_compare_debug_switches();
void swap_compare_debug_switches();
// Marks every switch that some spec names as valid.
void validate_all_switches();
void dump_specs();

#endif
