// The option table and its companions.  The rows themselves are
// generated at build time from options.def (see optgen/); this header
// gives their record types and the names of the generated tables.
#ifndef ZAV_OPTIONS_H
#define ZAV_OPTIONS_H

#include <cstddef>
#include <cstdint>

#include "options-index.h"
#include "options-values.h"

// The flags word of a row.  Bits 0-13 are the languages of
// language_name_table; bits 0-21 together are what a lookup mask tests.
enum : uint32_t {
  class_params = 1u << 16,
  class_warning = 1u << 17,
  class_optimization = 1u << 18,
  class_driver = 1u << 19,
  class_target = 1u << 20,
  class_common = 1u << 21,
  flag_joined = 1u << 22,
  flag_separate = 1u << 23,
  flag_undocumented = 1u << 24,
  flag_no_producer_record = 1u << 25,
  option_language_mask = (1u << 14) - 1,
  option_class_mask = option_language_mask | 0x3F0000u
};

enum option_variable_kind : uint32_t {
  kind_integer,
  kind_equal,
  kind_bit_clear,
  kind_bit_set,
  kind_size,
  kind_string,
  kind_enum,
  kind_deferred
};

struct option_record {
  const char *text;
  const char *help_text;
  const char *missing_argument_message;
  const char *warning_message;
  const char *alias_argument;
  const char *negative_alias_argument;
  uint16_t alias_row;
  uint16_t prefix_row;
  uint8_t text_length;
  int32_t negation_index;
  uint32_t flags;
  unsigned unsupported : 1;
  unsigned separate_argument_extra : 2;
  unsigned separate_alias : 1;
  unsigned negative_alias : 1;
  unsigned no_driver_argument : 1;
  unsigned reject_driver : 1;
  unsigned reject_negative : 1;
  unsigned empty_argument_allowed : 1;
  unsigned unsigned_integer : 1;
  unsigned wide_integer : 1;
  unsigned to_lower : 1;
  unsigned byte_size : 1;
  uint16_t variable_offset;
  uint16_t enum_index;
  option_variable_kind variable_kind;
  int64_t variable_value;
  int32_t lowest_value;
  int32_t highest_value;
};

enum : uint16_t { no_variable_offset = 0xFFFF };

// flags of an enumeration value; the set number sits above bit 1.
enum : uint32_t {
  enum_value_canonical = 1u << 0,
  enum_value_driver_only = 1u << 1,
  enum_value_set_shift = 2
};

struct option_enum_value {
  const char *name;
  int32_t decoded_value;
  uint32_t flags;
};

struct option_enum_record {
  const char *heading;
  const char *unknown_value_message;
  const option_enum_value *values;
  uint32_t variable_size;
  void (*setter)(void *variable, int value);
  int (*getter)(const void *variable);
};

struct option_prefix_rewrite {
  const char *from_prefix;
  const char *second_prefix;
  const char *to_prefix;
  bool needs_more_text;
  bool negates;
};

struct help_class_entry {
  const char *word;
  uint32_t flag;
};

extern const option_record option_table[option_count];
extern const option_enum_record option_enums[option_enum_count];
extern const option_prefix_rewrite option_prefix_rewrites[option_prefix_rewrite_count];
extern const char *const language_name_table[option_language_count];
extern const help_class_entry help_class_table[];
extern const option_values initial_option_values;

#endif
