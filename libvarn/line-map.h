// Line maps: what a location_t stands for.  Only the queries the
// diagnostics make are declared here, answering the reserved locations
// 0 and 1 without a table; the full line-map library replaces this.
#ifndef ZAV_LIBVARN_LINE_MAP_H
#define ZAV_LIBVARN_LINE_MAP_H

#include "libvarn/location.h"

enum map_reason {
  LC_ENTER = 0,
  LC_LEAVE = 1,
  LC_RENAME = 2,
  LC_RENAME_VERBATIM = 3,
  LC_ENTER_MACRO = 4,
  LC_MODULE = 5,
};

enum resolve_mode {
  resolve_expansion_point = 0,
  resolve_spelling_point = 1,
  resolve_definition_point = 2,
};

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

struct linemap_table;

struct expanded_location {
  const char *file;
  int line;
  int column;
  void *data;
  bool in_system_header;
};

struct location_span {
  location_t start;
  location_t finish;
};

// The table every diagnostics query is given; the driver never makes one.
extern linemap_table *current_linemap_table;

const file_line_map *find_file_line_map(linemap_table *table, location_t location);
const file_line_map *find_includer_map(linemap_table *table, const file_line_map *map);
bool check_spelled_in_system_header(linemap_table *table, location_t location);
bool is_macro_expansion_location(linemap_table *table, location_t location);
location_t linemap_resolve_location(linemap_table *table, location_t location,
                                    resolve_mode mode, const file_line_map **map);
expanded_location linemap_expand_location(linemap_table *table, const file_line_map *map,
                                          location_t location);
int linemap_compare_locations(linemap_table *table, location_t a, location_t b);
location_span get_location_span(linemap_table *table, location_t location);
location_t strip_location_span(linemap_table *table, location_t location);
unsigned locate_expansion_line(linemap_table *table, location_t location);
const char *locate_expansion_file(linemap_table *table, location_t location);

#endif
