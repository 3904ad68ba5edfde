// Line maps: what a location_t stands for.  A table hands out locations
// while a reader goes through its files and macro expansions, and answers
// the queries of the diagnostics.  Every query answers the reserved
// locations 0 and 1, and any location when there is no table, without
// touching a table: the driver never creates one.
#ifndef ZAV_LIBVARN_LINE_MAP_H
#define ZAV_LIBVARN_LINE_MAP_H

#include "libvarn/location.h"

#include <cstddef>
#include <cstdio>

// Declares the records and functions that turn a 32-bit location_t back into a file, line and
// column. A linemap_table holds an array of file maps, an array of macro expansion maps and a side
// store of ad-hoc entries. A reader adds maps and asks for locations as it goes; the queries take
// the same table with a location. Most functions take the table first and keep their state in it,
// so calls that add to it must follow the order of the text being read.
struct open_hash_table;
struct identifier_node;

// Encoding limits of location_t.
const location_t max_packed_span_location = 0x50000000;
// The four limits rise in steps, 0x50000000, 0x60000000, 0x70000000 and 0x7FFFFFFF; a change to
// one must keep that order.
const location_t LINE_MAP_MAX_LOCATION_WITH_COLS = 0x60000000;
const location_t max_ordinary_location = 0x70000000;
// The largest value with bit 31 clear. One more would be 0x80000000, which is_adhoc_location
// already takes for an ad-hoc location.
const location_t MAX_LOCATION_T = 0x7FFFFFFF;
// Two to the 12th: columns up to 4095 fit in 12 bits, while 4096 itself needs a 13th.
const unsigned max_column_number = 4096;

// add_file_line_map takes one of these, and a file map has a single byte for its reason, so the
// values must stay below 256.
enum map_reason {
  LC_ENTER = 0,
  LC_LEAVE = 1,
  LC_RENAME = 2,
  LC_RENAME_VERBATIM = 3,
  LC_ENTER_MACRO = 4,
  LC_MODULE = 5,
};

// One mode for each of the three places a macro_expansion_map records for a token: the expansion
// point of the whole map, and the token's own spelling and definition locations.
enum resolve_mode {
  resolve_expansion_point = 0,
  resolve_spelling_point = 1,
  resolve_definition_point = 2,
};

// Holds a start but no end, so a map alone cannot tell whether a location lies past it; that takes
// the table.
struct file_line_map {
  location_t start_location;
  unsigned char reason;
  unsigned char in_system_header;
  unsigned char column_and_span_bits;
  unsigned char span_bits;
  const char *file_name;
  unsigned first_line;
  location_t included_from;
};

// One expansion of one macro, with a pair of locations for each token it produced.
struct macro_expansion_map {
  location_t start_location;
  // Counts tokens, not array slots: macro_locations needs twice as many. With 3 tokens there are 6
  // slots, and token 2 uses [4] and [5].
  unsigned token_count;
  // The macro's identifier node; its first field is the name.
  const identifier_node *macro;
  // For token i: [2i] its spelling location, [2i + 1] its location in the
  // macro definition.
  location_t *macro_locations;
  // Kept once for the whole expansion, unlike the spelling and definition locations, which differ
  // from token to token.
  location_t expansion_point;
};

// Both ends are included: the literal reader sets finish to the location of the last character it
// consumed, not the one after it.
struct location_span {
  location_t start;
  location_t finish;
};

// What a bare 32-bit location has no room for. attach_span_and_data takes these four values and
// gives back a single location_t that stands for them.
struct adhoc_entry {
  location_t locus;
  location_span span;
  void *data;
  unsigned discriminator;
};

// The readable form of a location, returned by value from linemap_expand_location.
struct expanded_location {
  const char *file;
  int line;
  int column;
  void *data;
  bool in_system_header;
};

// The same growable array for both kinds of map. Entries from used up to allocated are spare room,
// so a walk over the maps must stop at used.
template <typename map_type> struct line_map_array {
  map_type *maps;
  unsigned allocated;
  unsigned used;
  unsigned cache;
};

// Shaped like realloc: it takes the old block and the new size and returns the block to use from
// then on. That block may lie elsewhere, so a map pointer held across a growth can go stale.
typedef void *(*linemap_reallocator)(void *block, size_t size);
typedef size_t (*linemap_round_size)(size_t size);

struct linemap_table {
  line_map_array<file_line_map> file_maps;
  line_map_array<macro_expansion_map> macro_maps;
  unsigned depth;
  bool trace_includes;
  bool seen_line_directive;
  location_t highest_location;
  location_t highest_line;
  unsigned max_column_hint;
  linemap_reallocator reallocator;
  linemap_round_size round_size;
  // The ad-hoc store has its own counts, separate from those of the two map arrays, and
  // free_adhoc_table releases it separately.
  struct {
    open_hash_table *hash;
    unsigned used;
    unsigned allocated;
    adhoc_entry *entries;
  } adhoc;
  location_t builtin_location;
  unsigned default_span_bits;
  unsigned packed_span_count;
  unsigned unpacked_span_count;
};

struct linemap_usage_report {
  size_t file_maps_allocated_size;
  size_t file_maps_used_size;
  size_t macro_maps_allocated_size;
  size_t macro_maps_used_size;
  size_t macro_token_locations_size;
  size_t duplicated_macro_token_locations_size;
  size_t adhoc_entries_allocated_size;
  size_t adhoc_entries_used;
  size_t expanded_macros;
  size_t expanded_macro_tokens;
};

// The table every diagnostics query is given; the driver never makes one.
extern linemap_table *current_linemap_table;

// Bit 31 alone decides: 0x80000005 is ad-hoc, 0x7FFFFFFF is not. Test this before comparing a
// location with the start of a map, since an ad-hoc value is larger than any ordinary one.
inline bool is_adhoc_location(location_t location) { return (location & 0x80000000u) != 0; }

// Creation and growth.
void init_linemap_table(linemap_table *table, location_t builtin_location);
void free_adhoc_table(linemap_table *table);
// Frees everything a table holds (the table record is the caller's).
void release_linemap_table(linemap_table *table);
void reindex_adhoc_entries(linemap_table *table);
// Returns an untyped pointer because the flag decides which of the two record types the caller
// gets.
void *grow_line_map_array(linemap_table *table, bool macro, unsigned count);
const file_line_map *add_file_line_map(linemap_table *table, map_reason reason,
                                       unsigned in_system_header, const char *file_name,
                                       unsigned line);
// The map comes back writable, since its tokens are filled in afterwards, one by one, through
// set_macro_token_locations.
macro_expansion_map *add_macro_expansion_map(linemap_table *table, const identifier_node *macro,
                                             location_t expansion_point, unsigned token_count);
// The index must be below the map's token_count, because token i owns slots 2i and 2i + 1.
location_t set_macro_token_locations(macro_expansion_map *map, unsigned i, location_t spelling,
                                     location_t definition);
location_t allocate_line_location(linemap_table *table, unsigned line, unsigned max_column_hint);
// Takes no line, so the line comes from the state of the table; call allocate_line_location for
// the line first.
location_t make_column_location(linemap_table *table, unsigned column);
location_t make_line_column_location(linemap_table *table, const file_line_map *map,
                                     unsigned line, unsigned column);
void add_module_map(linemap_table *table, location_t from, const char *module_name);
location_t reopen_map_after_module(linemap_table *table, unsigned map_index);
void set_map_includer(linemap_table *table, location_t location, location_t includer);
location_t attach_span_and_data(linemap_table *table, location_t locus, location_span span,
                                void *data, unsigned discriminator);

// Queries.
const file_line_map *find_file_line_map(linemap_table *table, location_t location);
unsigned find_macro_map_index(linemap_table *table, location_t location);
// A file_line_map or a macro_expansion_map; tell them apart with
// is_macro_expansion_map.
const void *find_line_map(linemap_table *table, location_t location);
bool is_macro_expansion_map(const void *map);
bool check_macro_maps_present(const linemap_table *table);
const file_line_map *find_includer_map(linemap_table *table, const file_line_map *map);
location_t fetch_adhoc_locus(const linemap_table *table, location_t location);
void *fetch_adhoc_data(const linemap_table *table, location_t location);
unsigned fetch_adhoc_discriminator(const linemap_table *table, location_t location);
unsigned fetch_location_discriminator(const linemap_table *table, location_t location);
location_span get_location_span(linemap_table *table, location_t location);
bool check_location_has_no_span(linemap_table *table, location_t location);
location_t strip_location_span(linemap_table *table, location_t location);
// Also hands back the file map through the last argument, which is what linemap_expand_location
// needs next to the location.
location_t linemap_resolve_location(linemap_table *table, location_t location,
                                    resolve_mode mode, const file_line_map **map);
location_t fetch_token_spelling_location(linemap_table *table, const macro_expansion_map *map,
                                         location_t location);
// The map comes back untyped, as it may be of either kind; ask is_macro_expansion_map before
// casting it.
location_t step_out_of_macro_token(linemap_table *table, location_t location,
                                   const void **map);
location_t unwind_to_user_location(linemap_table *table, location_t location,
                                   const void **map);
expanded_location linemap_expand_location(linemap_table *table, const file_line_map *map,
                                          location_t location);
bool check_spelled_in_system_header(linemap_table *table, location_t location);
bool is_macro_expansion_location(linemap_table *table, location_t location);
bool check_spelled_in_macro_definition(linemap_table *table, location_t location);
// Moves both locations in place, so pass copies when the originals are still needed.
const macro_expansion_map *find_common_expansion_map(linemap_table *table, location_t *a,
                                                     location_t *b);
// The same, leaving A and B untouched and storing the moved pair.
const macro_expansion_map *find_common_map_of_pair(linemap_table *table, location_t a,
                                                   location_t b, location_t *a_out,
                                                   location_t *b_out);
int linemap_compare_locations(linemap_table *table, location_t a, location_t b);
location_t offset_location_by_columns(linemap_table *table, location_t location, int columns);
unsigned locate_expansion_line(linemap_table *table, location_t location);
const char *locate_expansion_file(linemap_table *table, location_t location);
const char *fetch_expanded_macro_name(const macro_expansion_map *map);
bool find_last_location_of_file(linemap_table *table, const char *file_name, location_t *out);
void report_unclosed_files(linemap_table *table);

// Dumps for debugging the maps.
void print_line_map(FILE *stream, linemap_table *table, unsigned index, bool macro);
void print_location_record(linemap_table *table, location_t location, FILE *stream);
void print_linemap_table(FILE *stream, linemap_table *table, unsigned file_maps,
                         unsigned macro_maps);
void measure_linemap_usage(linemap_table *table, linemap_usage_report *report);

#endif
