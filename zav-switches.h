// The switch table that the specs test and pass on, and the input list.
#ifndef ZAV_SWITCHES_H
#define ZAV_SWITCHES_H

enum {
  live_on = 1,
  live_off = 2,
  live_ignored = 4,
  live_ignored_always = 8,
  live_kept_for_driver = 16,
};

struct driver_switch {
  const char *text;          // the option as typed, without its '-'
  const char **arguments;    // null-terminated separate arguments, or null
  int live_bits;
  bool known;
  bool validated;
  bool ordering_mark;
};

struct switch_table {
  driver_switch *entries;
  int count;
  int capacity;
};

struct compiler_entry;

struct input_file {
  const char *name;
  const char *language;      // null: by suffix; "*": linker input
  compiler_entry *compiler;
  bool compiled;
  bool preprocessed;
};

struct input_list {
  input_file *entries;
  int count;
  int capacity;
};

extern switch_table switches;
extern input_list inputs;

// Appends a switch; TEXT is the option text with its leading '-'.
void record_switch(const char *option_text, int argument_count,
                   const char *const *arguments, bool validated, bool known);
// Puts a null-text entry after the last switch (not counted).
void end_switch_table();
void append_input_file(const char *name, const char *language);
void end_input_list();

bool switch_is_live(int index, int prefix_length);

// Marks the switches that the condition at P (just after "%{", "%<",
// "%W{" or "%@{") names as valid; returns the position after it.
const char *mark_named_switches_valid(const char *p, bool user, bool braced);

#endif
