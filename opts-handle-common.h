// The common option handler's helpers: the pieces of the language-
// independent options that need more than a stored value.  The handler
// itself, common_handle_option, is declared in opts.h.
#ifndef ZAV_OPTS_HANDLE_COMMON_H
#define ZAV_OPTS_HANDLE_COMMON_H

#include <cstddef>
#include <cstdint>

#include "opts-common.h"

// The sanitizers by name, ended by a row with a null name.
struct sanitizer_name_entry {
  const char *name;
  uint32_t flags;
  size_t length;
  bool can_recover;
  bool can_trap;
};
extern const sanitizer_name_entry sanitizer_name_table[];

// Debug-format set bits.
enum : int {
  debug_format_none = 0,
  debug_format_dwarf2 = 0x2,
  debug_format_vms = 0x4,
  debug_format_ctf = 0x8,
  debug_format_btf = 0x10,
  debug_format_btf_core = 0x20
};

// Every --help= argument, in order, and the -fcanon-prefix-map flag.
extern vec<const char *> *help_class_requests;
extern bool canon_prefix_map_flag;

bool common_handle_option_auto(option_values *state, option_values *set_marks,
                               const decoded_option *option, unsigned language_mask, int kind,
                               location_t location, const option_handler_table *handlers,
                               diagnostic_engine *engine);
void apply_profile_feedback_defaults(option_values *state, option_values *set_marks,
                                     int value);
bool parse_patchable_entry_counts(const char *text, bool report, int64_t *count,
                                  int64_t *start);
bool read_patchable_entry_option(const char *text, bool report, int64_t *count,
                                 int64_t *start);
// The items of a comma list become the arguments of the holder's entries;
// "\," stands for a comma inside an item.
void split_commas_into_vector(deferred_option_list **holder, const char *text);
void set_debug_level(int format, const char *text, option_values *state,
                     option_values *set_marks, location_t location);
int debug_set_to_format(int set);
const char *debug_format_name(int set);
uint32_t parse_sanitizer_list(const char *text, location_t location, size_t option_index,
                              uint32_t flags, int value, bool report);
int zero_call_used_regs_kind(const char *word, location_t location);
bool parse_alignment_values(const char *text, const char *name, vec<int> **values,
                            bool report, location_t location);
void apply_alignment_option(location_t location, const char *text, const char *name,
                            int *flag_field, const char **string_field);

#endif
