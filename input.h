// The diagnostics' own reading of source files (a small cache of open
// files) and their layer over the line maps: expanding locations, display
// columns and building locations from ranges.
#ifndef ZAV_INPUT_H
#define ZAV_INPUT_H

#include "libvarn/annotated-location.h"
#include "libvarn/display-width.h"

struct diagnostic_engine;

// Names the character set of a file, or null when it needs no conversion.
typedef const char *(*input_charset_hook)(const char *path);
const char *no_input_conversion(const char *path);

struct line_record {
  unsigned long long line;
  unsigned long long start;
  unsigned long long end;
};

const int source_file_slot_count = 16;
const int max_line_records = 100;

struct source_file_slot {
  unsigned use_count;
  const char *path;   // not owned; null for an empty slot
  FILE *stream;       // null once the whole file was converted in memory
  char *data;
  int data_offset;    // how far data lies past the start of its allocation
  size_t size;        // bytes allocated after data
  size_t bytes_read;
  size_t next_line_start;
  unsigned long lines_read;
  unsigned long total_lines;   // a hint from the line maps; 0 when unknown
  bool missing_trailing_newline;
  line_record *records;
  int record_count;
};

struct source_file_cache {
  source_file_slot *slots;
  input_charset_hook charset_hook;
  bool skip_utf8_bom;
};

void diagnostic_file_cache_init();
void init_source_input_context(diagnostic_engine *engine, input_charset_hook hook, bool skip_bom);
void set_input_context(source_file_cache *cache, input_charset_hook hook, bool skip_bom);
source_file_slot *lookup_file(source_file_cache *cache, const char *path);
source_file_slot *choose_slot_to_evict(source_file_cache *cache, unsigned *highest_use_count);
bool open_source_file_slot(source_file_slot *slot, source_file_cache *cache, const char *path,
                           FILE *stream, unsigned highest_use_count);
void forcibly_evict_file(source_file_cache *cache, const char *path);
void diagnostics_file_cache_forcibly_evict_file(const char *path);
void destroy_global_file_cache();
// Frees the global engine's source file cache, if one was made.
void diagnostic_file_cache_fini();

// LINE of PATH without its line ending ("\r\n" keeps the "\r").  The text
// stays valid until the file's slot changes.
bool cached_source_line(const char *path, int line, const char **text, int *length);
bool whole_source_file(const char *path, const char **text, int *length);
bool lacks_trailing_newline(const char *path);

expanded_location expand_location_1(location_t location, bool at_expansion_point,
                                    location_part part);
expanded_location expand_source_location(location_t location);
// The same as expand_source_location: the name other code uses.
expanded_location expand_location(location_t location);
expanded_location expand_location_to_spelling_point(location_t location, location_part part);

int display_column_of(const column_width_rules &rules, expanded_location location);
// The display column of LOCATION under TAB_STOP, reading the source line.
int location_display_column(expanded_location location, int tab_stop);

const char *builtin_location_name();
bool is_builtin_location(location_t location);
location_t expansion_point_of(location_t location);
location_span spelling_range_of(location_t location);
location_t combine_caret_and_span(location_t caret, location_t start, location_t finish);
location_t combine_caret_and_span(location_t caret, location_span span);
location_t attach_discriminator(location_t location, unsigned discriminator);
unsigned location_discriminator(location_t location);
bool has_location_discriminator(location_t location);
location_t system_header_expansion_point(location_t location);
// The source text from START to FINISH (a new string), or null.
char *copy_source_range_text(location_t start, location_t finish);

// Where each literal of a concatenated string was spelled, keyed
// by the start of the first literal.
struct string_concat_db;
string_concat_db *create_string_concat_db();
void destroy_string_concat_db(string_concat_db *db);
void record_string_concatenation(string_concat_db *db, int count, const location_t *locations);
bool get_string_concatenation(string_concat_db *db, location_t location, int *count,
                              location_t **locations);

// Debugging dumps: the line table's memory use (on stderr) and every
// map of the line table with the locations of its source lines.
void print_line_map_memory_report();
void dump_location_info(FILE *stream);

#endif
