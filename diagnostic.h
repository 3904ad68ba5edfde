// The diagnostic engine: the one context every report passes through.
#ifndef ZAV_DIAGNOSTIC_H
#define ZAV_DIAGNOSTIC_H

#include "diagnostic-core.h"
#include "libvarn/annotated-location.h"
#include "pretty-print.h"

#include <cstdarg>

// Holds the state that reports are judged and printed with, and declares the functions that work
// on it. One report travels as a diagnostic_record; report_diagnostic_record takes it together
// with a diagnostic_engine, which carries the counters, option classification, display settings
// and callbacks. The callbacks are plain function pointers and, option_enabled_hook aside, get the
// engine back as an argument, so a custom starter or finalizer can read the same settings. Facts
// about the client come in through client_hooks, whose default answers are null. The engine has no
// constructor, so init_diagnostic_engine has to come before any use and finish_diagnostic_engine
// last.
enum diagnostic_kind {
  kind_unspecified = 0,
  kind_ignored = 1,
  kind_fatal = 2,
  kind_internal = 3,
  kind_error = 4,
  kind_unimplemented = 5,
  kind_warning = 6,
  kind_anachronism = 7,
  kind_note = 8,
  kind_debug = 9,
  kind_path = 10,
  kind_pedwarn = 11,
  kind_permerror = 12,
  // Counts warnings that -Werror made errors; such reports use kind_error.
  kind_warning_as_error = 13,
  kind_internal_no_backtrace = 14,
  // Sizes kind_counts, so kinds 0 to 14 have a counter there. kind_pop, at 16, lies past the end
  // of that array and must not index it. A new countable kind needs a value below this one.
  kind_limit = 15,
  // Only inside the classification history.
  kind_pop = 16,
};

// diagnostic_output_format_init takes the choice as a plain int, so the compiler will not object
// to a number outside 0 to 4.
enum output_format_kind {
  output_text = 0,
  output_json_stderr = 1,
  output_json_file = 2,
  output_sarif_stderr = 3,
  output_sarif_file = 4,
};

// One step in the ordered history of option changes. Test kind before reading option: a 4 there is
// option number 4 in an ordinary entry, but a history length of 4 in a kind_pop entry.
struct classification_change {
  location_t location;
  int option;   // for kind_pop: the history length to jump back to
  int kind;
};

// A named rule a report was checked against.  Both operations give a new
// string or null.
class metadata_rule {
public:
  virtual char *make_text() const = 0;
  virtual char *make_url() const = 0;
protected:
  // Protected and not virtual, so code that holds a metadata_rule pointer cannot delete through
  // it. Whoever created the concrete rule has to destroy it.
  ~metadata_rule() {}
};

// Borrows what it points to: rules is an array of rule_count pointers, and nothing here frees the
// array or the rules. Both must outlive every record that refers to them.
struct report_metadata {
  int cwe;
  metadata_rule *const *rules;
  int rule_count;
};

// A small vector with 8 elements inline.
struct location_vector {
  location_t inline_slots[8];
  // A plain copy of the struct copies this pointer and not the elements, so two copies would share
  // one heap block.
  location_t *heap;
  int count;
  int capacity;
};

// Has no destructor of its own, so the location, metadata and heap block it points to are not
// released when a record goes out of scope.
struct diagnostic_record {
  text_record text;   // format, arguments, saved errno, extra data, text location
  annotated_location *location;
  const report_metadata *metadata;
  void *extra_slot;
  int kind;
  int option;
  location_vector locations_to_test;
  void *abstract_origin;
  bool all_in_system_headers;
};

// Declarations are enough here because these types appear below just as pointers or template
// arguments. The body of fixit_applier is in edit-context.cc, so other code has to go through the
// functions offered there.
struct diagnostic_engine;
struct source_file_cache;
struct fixit_applier;
struct event_path;
struct json_value;
template <typename> class hash_table;
template <typename> struct int_hash;

// What a client of the diagnostics tells the machine-readable formats.
class logical_location {
public:
  virtual const char *short_name() const = 0;
  virtual const char *scoped_name() const = 0;
  virtual const char *internal_name() const = 0;
  virtual int location_kind() const = 0;   // 0 none .. 8 variable
protected:
  ~logical_location() {}
};

class client_plugin_info {
public:
  virtual const char *short_name() const = 0;
  virtual const char *full_name() const = 0;
  virtual const char *version_text() const = 0;
protected:
  ~client_plugin_info() {}
};

// Passed to client_version_info::visit_plugins, so that plugins can be handed over one call at a
// time without building a list that somebody must own.
class client_plugin_visitor {
public:
  virtual void sarif_add_plugin_component(const client_plugin_info *plugin) = 0;
protected:
  ~client_plugin_visitor() {}
};

// Ownership differs between the getters: the two that return a plain char * give the caller a new
// string to release, while the const char * ones do not hand over ownership.
class client_version_info {
public:
  virtual const char *tool_name() const = 0;
  virtual char *tool_full_name() const = 0;   // new string or null
  virtual const char *tool_version() const = 0;
  virtual char *tool_info_url() const = 0;    // new string or null
  virtual void visit_plugins(client_plugin_visitor *visitor) const = 0;
protected:
  ~client_version_info() {}
};

// Usable as it stands, since each query has a default that returns null. Callers must therefore be
// ready for a null answer even when hooks are installed.
class client_data_hooks {
public:
  // Public and virtual, unlike the destructors of the interfaces above, so a derived hooks object
  // can be deleted through this type.
  virtual ~client_data_hooks() {}
  virtual const client_version_info *version_info() const { return nullptr; }
  virtual const logical_location *current_logical_location() const { return nullptr; }
  virtual const char *source_language_of(const char *) const { return nullptr; }
};

typedef void (*diagnostic_starter_fn)(diagnostic_engine *, diagnostic_record *);
typedef void (*diagnostic_start_span_fn)(diagnostic_engine *, expanded_location);
// kind0 is passed beside the record, which has a kind field of its own, so a finalizer must not
// assume that the two are equal.
typedef void (*diagnostic_finalizer_fn)(diagnostic_engine *, diagnostic_record *, int kind0);
// The va_list comes by address, so arguments read by the hook are also consumed for the caller.
typedef void (*internal_error_hook_fn)(diagnostic_engine *, const char *format, va_list *args);
// Gets no engine. The option settings reach it through the untyped option_state pointer, which it
// must cast to the type that was installed.
typedef int (*option_enabled_hook_fn)(int option, unsigned language_mask, void *option_state);
typedef char *(*option_name_hook_fn)(diagnostic_engine *, int option, int kind0, int kind);
typedef char *(*option_url_hook_fn)(diagnostic_engine *, int option);
typedef void (*print_path_fn)(diagnostic_engine *, const event_path *);
typedef json_value *(*make_json_for_path_fn)(diagnostic_engine *, const event_path *);
typedef void (*engine_callback_fn)(diagnostic_engine *);
typedef void (*set_locations_hook_fn)(diagnostic_engine *, diagnostic_record *);

// No member has an initializer, so a fresh object holds indeterminate values until it is set up.
// The arrays are raw pointers with separate counts, such as classification_history with
// history_length; change each pair together.
struct diagnostic_engine {
  text_printer *printer;
  source_file_cache *file_cache;
  int kind_counts[kind_limit];
  bool warnings_as_errors;
  int classified_options;
  int *option_kinds;
  classification_change *classification_history;
  int history_length;
  int *push_stack;
  int push_depth;
  bool show_caret;
  int source_width_limit;
  // Three separate characters with no terminator promised, so do not print the array as a string.
  char caret_chars[3];
  bool show_cwe;
  bool show_rules;
  int path_format;
  bool show_path_depths;
  bool show_option;
  bool abort_on_error;
  bool show_column;
  bool pedantic_errors;
  bool permissive;
  int permissive_option;
  bool fatal_errors;
  bool inhibit_warnings;
  bool warn_system_headers;
  int max_errors;
  diagnostic_starter_fn starter;
  diagnostic_start_span_fn start_span;
  diagnostic_finalizer_fn finalizer;
  internal_error_hook_fn internal_error_hook;
  option_enabled_hook_fn option_enabled_hook;
  void *option_state;
  option_name_hook_fn option_name_hook;
  option_url_hook_fn option_url_hook;
  print_path_fn print_path;
  make_json_for_path_fn make_json_for_path;
  void *client_data;
  location_t last_quoted_location;
  const file_line_map *last_module_map;
  int lock;
  unsigned language_mask;
  bool inhibit_notes;
  bool color_source_ranges;
  bool show_labels;
  bool show_line_numbers;
  int min_margin_width;
  bool show_ruler;
  bool report_bug;
  int extra_output;
  int column_unit;
  int column_origin;
  int tab_stop;
  int escape_format;
  fixit_applier *fixits;
  int group_depth;
  int group_emission_count;
  engine_callback_fn begin_group;
  engine_callback_fn end_group;
  engine_callback_fn final;
  set_locations_hook_fn set_locations_hook;
  engine_callback_fn ice_handler;
  hash_table<int_hash<location_t>> *include_seen;
  client_data_hooks *client_hooks;
};

extern diagnostic_engine *global_diagnostic_engine;
extern output_format_kind selected_output_format;

// The driver's base name of argv[0]: the location text of reports that
// have no file.
extern const char *program_name;

void init_diagnostic_engine(diagnostic_engine *engine, int classified_options);
void finish_diagnostic_engine(diagnostic_engine *engine);
void set_source_quote_width(diagnostic_engine *engine, int value);
int query_terminal_columns();
void apply_color_mode(diagnostic_engine *engine, int mode);
void apply_url_mode(diagnostic_engine *engine, int mode);

int set_option_diagnostic_kind(diagnostic_engine *engine, int option, int kind, location_t location);
void push_classification_state(diagnostic_engine *engine);
// Needs a location because the pop is itself a dated step in the history. If 4 changes existed at
// the push and 6 at the pop, the kind_pop entry carries 4, and a search that meets it going
// backwards skips entries 4 and 5.
void pop_classification_state(diagnostic_engine *engine, location_t location);

bool report_diagnostic_record(diagnostic_engine *engine, diagnostic_record *record);
bool is_report_enabled(diagnostic_engine *engine, diagnostic_record *record);
bool would_emit_warning_at(location_t location, int option);
void diagnostic_action_after_output(diagnostic_engine *engine, int kind);
void diagnostic_output_format_init(diagnostic_engine *engine, const char *base_name, int format);
void check_error_limit(diagnostic_engine *engine, bool finish);

// Neither group function takes an engine, so a caller that works with a second engine cannot
// direct a group to it.
void open_diagnostic_group();
void close_diagnostic_group();

const char *kind_color_key(int kind);
const char *kind_prefix_text(int kind);

void diagnostic_set_info(diagnostic_record *record, const char *format, va_list *args,
                         annotated_location *location, int kind);
void diagnostic_set_info_translated(diagnostic_record *record, const char *format,
                                    va_list *args, annotated_location *location, int kind);
void print_verbatim_message(const char *format, ...);
const char *shorten_source_path(const char *path);

// Text layout: the default callbacks and their pieces.
void start_text_report(diagnostic_engine *engine, diagnostic_record *record);
void finish_text_report(diagnostic_engine *engine, diagnostic_record *record, int kind0);
void print_span_start(diagnostic_engine *engine, expanded_location location);
void report_werror_summary(diagnostic_engine *engine);
char *diagnostic_build_prefix(diagnostic_engine *engine, diagnostic_record *record);
char *format_location_text(diagnostic_engine *engine, expanded_location location);
int compute_reported_column(diagnostic_engine *engine, expanded_location location);
void report_include_chain(diagnostic_engine *engine, location_t location);
bool include_already_reported(diagnostic_engine *engine, const file_line_map *map);
void append_note_to_report(diagnostic_engine *engine, location_t location, const char *format, ...);
void print_parseable_fixits(text_printer *printer, annotated_location *location,
                            int column_unit, int tab_stop);
void print_escaped_string(text_printer *printer, const char *text);
int num_digits(int n);
// The attribute lets the compiler check the arguments from position 2 on against the format in
// position 1. append_note_to_report has no such check, so its callers must match format and
// arguments by hand.
char *build_report_string(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *locus_file_prefix(text_printer *printer, const char *file_name);

// Web address of a CWE weakness's definition (a new string), or null.
char *cwe_definition_url(int cwe);

// Quotes the source lines of a report; without a line table there are none.
void show_source_lines(diagnostic_engine *engine, annotated_location *location, int kind);
bool add_nearby_range(annotated_location *location, location_t nearby, bool restrict_to_shown,
                      range_caption *caption);
int get_line_bytes_without_trailing_whitespace(const char *line, int length);

#endif
