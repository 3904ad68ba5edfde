// The x86 target's part of the option machinery: the hook table through
// which everything target-specific is reached, the -march= and -mtune=
// value lists and the instruction-set options.
#ifndef ZAV_COMMON_CONFIG_I386_I386_COMMON_H
#define ZAV_COMMON_CONFIG_I386_I386_COMMON_H

#include <cstddef>
#include <cstdint>

#include "libvarn/location.h"

struct option_values;
struct decoded_option;
struct driver_switch;
template <typename> struct vec;

// One row of an optimization-level default table; a levels kind of 0
// ends the table.  Levels kinds: 1 every level, 2 level 0 only, 3 level 1
// and above, 4 the same but not for size or debugging, 5 level 1 and
// above but not for debugging, 6 level 2 and above, 7 the same but not for
// size or debugging, 8 level 3 and above, 9 level 3 and above or for size,
// 10 for size, 11 -Ofast.
struct option_default_row {
  int levels;
  size_t option_index;
  const char *argument;
  int value;
};

enum : int {
  levels_end = 0,
  levels_all = 1,
  levels_0_only = 2,
  levels_1_plus = 3,
  levels_1_plus_speed_only = 4,
  levels_1_plus_not_debug = 5,
  levels_2_plus = 6,
  levels_2_plus_speed = 7,
  levels_3_plus = 8,
  levels_3_plus_and_size = 9,
  levels_size = 10,
  levels_fast = 11
};

// How unwind information is produced; table-driven frame unwinding.
enum : int { unwind_info_tables = 2 };

struct target_hook_table {
  bool (*handle_option)(option_values *state, option_values *set_marks,
                        const decoded_option *option, location_t location);
  void (*preset_option_defaults)(option_values *state);
  const option_default_row *optimization_defaults;
  int default_target_flags;
  int (*unwind_info_kind)(option_values *state);
  bool (*check_split_stack)(bool report, option_values *state);
  // A new vector of the valid values of an option, or null.
  vec<const char *> *(*valid_option_values)(size_t index, const char *prefix);
  const char *(*multilib_hook)(const driver_switch *switches, int count,
                               const char *multilib_directory, const char *defaults,
                               const char *select, const char *matches,
                               const char *exclusions, const char *reuse);
  bool unwind_tables_default;
  bool named_sections;
};

extern const target_hook_table target_hooks;

bool ix86_handle_option(option_values *state, option_values *set_marks,
                        const decoded_option *option, location_t location);
void x86_preset_option_defaults(option_values *state);
int x86_unwind_info_kind(option_values *state);
bool x86_check_split_stack(bool report, option_values *state);
vec<const char *> *x86_list_cpu_arguments(size_t index, const char *prefix);
const char *keep_multilib_directory(const driver_switch *switches, int count,
                                    const char *multilib_directory, const char *defaults,
                                    const char *select, const char *matches,
                                    const char *exclusions, const char *reuse);

extern const char *const x86_processor_table[];
extern const size_t x86_processor_count;
extern const char *const x86_tuning_names[];
extern const size_t x86_tuning_count;
extern const option_default_row x86_optimization_defaults[];

// The bit of the target flag word that says x87 instructions may be used.
enum : int { target_mask_80387 = 0x2 };

// Where an instruction-set option keeps its bit: word 1 or word 2 of the
// ISA flags.  Null for an option that is no instruction-set option.
struct x86_isa_bit {
  size_t option_index;
  unsigned char word;
  unsigned char bit;
};
const x86_isa_bit *x86_find_isa_option(size_t index);

#endif
