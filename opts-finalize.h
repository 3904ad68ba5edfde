// Completing an options state after the command line was read: the
// optimization-level defaults, the final consistency pass, and the texts
// that describe options to the rest of a compiler.
#ifndef ZAV_OPTS_FINALIZE_H
#define ZAV_OPTS_FINALIZE_H

#include <cstddef>
#include <cstdint>

#include "common/config/i386/i386-common.h"
#include "opts-common.h"

// Declares the work done on whole option_values records rather than on one option at a time. The
// functions for defaults and for the final pass take the state to change together with set_marks,
// a record of the same type that tells which options were given explicitly. Functions that only
// test or describe a state take it as const.
struct diagnostic_engine;

// The size is not part of this declaration, so sizeof cannot count the rows in code that sees only
// this header.
extern const option_default_row common_optimization_defaults[];

void maybe_default_option(option_values *state, option_values *set_marks,
                          const option_default_row *row, int level, int size, bool fast,
                          bool debug, unsigned language_mask,
                          const option_handler_table *handlers, location_t location,
                          diagnostic_engine *engine);
void apply_optimization_level_defaults(option_values *state, option_values *set_marks,
                                       const decoded_option *options, unsigned count,
                                       location_t location, unsigned language_mask,
                                       const option_handler_table *handlers,
                                       diagnostic_engine *engine);
void finalize_option_settings(option_values *state, option_values *set_marks,
                              location_t location);
void check_partition_with_unwind(option_values *state, option_values *set_marks,
                                 location_t location);

void report_conflicting_sanitizer_options(const option_values *state, location_t location,
                                          uint32_t left, uint32_t right);
// Sets are uint32_t here but int in option_values, so convert with a cast as the option handler
// does; shadow-call-stack uses the top bit, 0x80000000.
const char *name_sanitizer_in_set(const option_values *state, uint32_t set);
uint32_t sanitizer_set_from_names(const char *names);

// The set is a bit mask in which DWARF can stand beside CTF or BTF.
int count_debug_formats(int set);
// A static text, overwritten by the next call.
const char *name_debug_format_set(int set);
bool debug_format_has_btf();
bool debug_format_has_btf_core();
bool debug_format_has_ctf();
bool debug_format_has_ctf_or_btf();
// The four checks above take no state, so they can only answer from global data.
bool debug_format_has_dwarf(const option_values *state);

// -femit-struct-debug-detailed= values.
enum : int { struct_debug_none, struct_debug_base, struct_debug_sys, struct_debug_any };
void parse_struct_debug_spec(option_values *state, location_t location, const char *text);

// Takes the caller's own buffer, so the name must be writable and not a literal.
void cut_file_suffix(char *name, size_t length);
size_t split_path_suffix(const char *path, const char **base);

bool fast_math_all_set(const option_values *state);
bool fast_math_all_set_in_struct(const option_values *record);

// Each returns a new string (or null) that the caller frees.
char *diagnostic_option_text(const diagnostic_engine *engine, size_t option_index,
                             int issued_kind, int reported_kind);
char *option_documentation_url(const diagnostic_engine *engine, size_t option_index);
char *record_switches_text(const decoded_option *options, unsigned count);
char *build_producer_text(const char *language_name, const decoded_option *options,
                          unsigned count);

#endif
