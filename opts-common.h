// Decoding command-line words into decoded_option records and handling
// them: storing values into option_values and calling the installed
// handlers.
#ifndef ZAV_OPTS_COMMON_H
#define ZAV_OPTS_COMMON_H

#include <cstddef>
#include <cstdint>

#include "libvarn/location.h"
#include "options.h"
#include "support/obstack.h"

// Carries command-line words into option settings. decode_cmdline_option and decode_argv_options
// turn words into decoded_option records, prune_options shortens that array, and
// read_cmdline_option and dispatch_option take a record together with a table of handlers.
// Settings travel as a pair of option_values: the state holds the values, and the set marks say
// which of them the user gave. Settings that the program derives itself enter through
// dispatch_generated_option, which takes an index, argument and value in place of a decoded
// record. The implied_options functions at the end share one signature, so a caller can hold a
// pointer to whichever fits the language.
struct diagnostic_engine;

// Error bits of a decoded option.
enum : int {
  // Every constant is a separate bit, so one record can carry several errors at once: a missing
  // argument and a negative form together give 0x02 | 0x40 = 0x42. Test with &, not ==.
  error_unsupported = 0x01,
  error_missing_argument = 0x02,
  error_wrong_language = 0x04,
  error_bad_integer = 0x08,
  error_out_of_range = 0x10,
  error_bad_enum = 0x20,
  error_negative = 0x40,
  error_bad_enum_set = 0x80
};

struct decoded_option {
  // May be option_count or above for a word that is no table entry, so compare it with
  // option_count before indexing option_table, as left_out_of_record does.
  uint64_t option_index;
  const char *warning_message;
  const char *argument;
  const char *typed_text;
  const char *canonical_elements[4];
  // Number of canonical_elements in use, at most 4. It can be zero, in which case readers fall
  // back on typed_text rather than look at element 0.
  uint32_t canonical_count;
  int64_t decoded_value;
  int64_t set_mask;
  int32_t error_bits;
};

// Every string that decoding builds lives here until exit.
extern obstack option_obstack;
void begin_option_obstack();
bool option_obstack_begun();
// The argument list must end with a null pointer, since a variadic function cannot see how many
// strings it was given.
char *concat_on_option_obstack(const char *first, ...);

size_t lookup_option(const char *word, unsigned mask);
int64_t parse_integer_argument(const char *text, int *error, bool size_suffix);
unsigned decode_cmdline_option(const char *const *argv, unsigned mask, decoded_option *out);
void generate_canonical_option(size_t index, const char *argument, int64_t value,
                               decoded_option *out);
void generate_option(size_t index, const char *argument, int64_t value, unsigned mask,
                     decoded_option *out);
void make_input_file_option(const char *word, decoded_option *out);
int match_enum_argument(const option_enum_value *values, const char *word, size_t length,
                        int *value, unsigned mask);
bool opt_enum_arg_to_value(size_t index, const char *word, int *value, unsigned mask);
bool enum_value_spelling(const option_enum_value *values, const char **spelling, int value,
                         unsigned mask);
// The array is allocated with checked allocation and owned by the caller.
void decode_argv_options(unsigned argc, const char *const *argv, unsigned mask,
                         decoded_option **array, unsigned *count);
// Drops options cancelled by later ones; returns the new count.
unsigned prune_options(decoded_option *options, unsigned count);

// ------------------------------------------------------------- handling

// One entry of a kind_deferred list, kept for later processing.
struct deferred_option {
  uint64_t option_index;
  const char *argument;
  int32_t value;
};
// A declaration is enough here because deferred_option_list holds no more than a pointer to the
// vector. Code that touches the entries needs the full template.
template <typename> struct vec;
struct deferred_option_list {
  vec<deferred_option> *entries;
};

// The program-wide state and its marks. Most functions here take both as parameters, so they work
// on another pair too; the debug_format_has_btf family reads current_option_values directly.
extern option_values current_option_values;
extern option_values option_set_marks;

struct option_handler_table;
// Handlers receive the handler table itself, so a handler can dispatch further options through the
// same table.
typedef bool (*option_handler_fn)(option_values *state, option_values *set_marks,
                                  const decoded_option *option, unsigned language_mask,
                                  int kind, location_t location,
                                  const option_handler_table *handlers,
                                  diagnostic_engine *engine, void (*handler_context)());

struct option_handler_entry {
  option_handler_fn handler;
  uint32_t mask;
};

struct option_handler_table {
  // Returns whether "unrecognized command-line option" is to be reported now.
  bool (*unknown_option_callback)(const decoded_option *option);
  void (*wrong_language_callback)(const decoded_option *option, unsigned language_mask);
  void (*handler_context)();
  // Number of handlers in use. It must not exceed 3, the fixed size of the array below.
  unsigned handler_count;
  option_handler_entry handlers[3];
};

void init_options_struct(option_values *state, option_values *set_marks);
void read_cmdline_option(option_values *state, option_values *set_marks,
                         const decoded_option *option, location_t location,
                         unsigned language_mask, const option_handler_table *handlers,
                         diagnostic_engine *engine);
bool report_decode_errors(location_t location, size_t index, const char *typed_text,
                          const char *argument, int errors, unsigned language_mask);
void store_option_value(option_values *state, option_values *set_marks, size_t index,
                        int64_t value, const char *argument, int kind, location_t location,
                        diagnostic_engine *engine, int64_t mask);
bool dispatch_option(option_values *state, option_values *set_marks,
                     const decoded_option *option, unsigned language_mask, int kind,
                     location_t location, const option_handler_table *handlers, bool generated,
                     diagnostic_engine *engine);
void dispatch_generated_option(option_values *state, option_values *set_marks, size_t index,
                               const char *argument, int64_t value, unsigned language_mask,
                               int kind, location_t location,
                               const option_handler_table *handlers, bool generated,
                               diagnostic_engine *engine);
bool target_handle_option(option_values *state, option_values *set_marks,
                          const decoded_option *option, unsigned language_mask, int kind,
                          location_t location, const option_handler_table *handlers,
                          diagnostic_engine *engine, void (*handler_context)());
void control_warning_option(size_t index, int kind, const char *argument, bool imply,
                            location_t location, unsigned language_mask,
                            const option_handler_table *handlers, option_values *state,
                            option_values *set_marks, diagnostic_engine *engine);
// Gives an untyped address inside STATE. Whoever reads or writes through it must know the width of
// the field, which for integers comes from the option's wide_integer flag.
void *option_variable_address(size_t index, option_values *state);
// An integer field of the options state, int or 64-bit as WIDE says.
int64_t load_option_integer(const char *field, bool wide);
// WIDE must match the real field: a 64-bit store into an int field would overwrite whatever
// follows it.
void store_option_integer(char *field, bool wide, int64_t value);
// Whether the set marks say the user gave the option's setting.
bool option_set_explicitly(const option_values *set_marks, size_t index);
int query_option_enabled(size_t index, unsigned language_mask, const option_values *state);

struct option_state_view {
  const void *data;
  size_t size;
  char scratch;
};
bool read_option_state(const option_values *state, size_t index, option_state_view *out);

char **split_quoted_option_string(const char *text, obstack *ob, int *count);
void prefix_assembler_options(const char *text, obstack *ob);

// ------------------------------------------------------ generated code

typedef bool (*implied_options_fn)(option_values *state, option_values *set_marks, size_t index,
                                   const char *argument, int64_t value,
                                   unsigned language_mask, int kind, location_t location,
                                   const option_handler_table *handlers,
                                   diagnostic_engine *engine);
// Declares one function per suffix, so ZAV_IMPLIED_OPTIONS(ada) declares implied_options_ada. The
// parameter list must stay the same as in implied_options_fn, or the functions no longer convert
// to that pointer type.
#define ZAV_IMPLIED_OPTIONS(name)                                                        \
  bool implied_options_##name(option_values *, option_values *, size_t, const char *,   \
                              int64_t, unsigned, int, location_t,                        \
                              const option_handler_table *, diagnostic_engine *)
ZAV_IMPLIED_OPTIONS(ada);
ZAV_IMPLIED_OPTIONS(adascil);
ZAV_IMPLIED_OPTIONS(adawhy);
ZAV_IMPLIED_OPTIONS(c);
ZAV_IMPLIED_OPTIONS(cxx);
ZAV_IMPLIED_OPTIONS(d);
ZAV_IMPLIED_OPTIONS(fortran);
ZAV_IMPLIED_OPTIONS(go);
ZAV_IMPLIED_OPTIONS(lto);
ZAV_IMPLIED_OPTIONS(pelkdump);
ZAV_IMPLIED_OPTIONS(modula2);
ZAV_IMPLIED_OPTIONS(objc);
ZAV_IMPLIED_OPTIONS(objcxx);
ZAV_IMPLIED_OPTIONS(rust);
ZAV_IMPLIED_OPTIONS(common);
#undef ZAV_IMPLIED_OPTIONS

#endif
