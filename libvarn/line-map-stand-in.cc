// Stand-in line maps: no table is ever built, so every location is one
// of the reserved ones or unknown to the table.
#include "libvarn/line-map.h"

// Answers location queries without maps: a location resolves to itself, lookups give null, and
// spans shrink to a point. Its definitions share names with those in line-map.cc, so a program
// links one or the other.
linemap_table *current_linemap_table;

const file_line_map *find_file_line_map(linemap_table *, location_t) { return nullptr; }

const file_line_map *find_includer_map(linemap_table *, const file_line_map *) { return nullptr; }

bool check_spelled_in_system_header(linemap_table *, location_t) { return false; }

bool is_macro_expansion_location(linemap_table *, location_t) { return false; }

location_t linemap_resolve_location(linemap_table *, location_t location, resolve_mode,
                                    const file_line_map **map)
{
  // Null tells callers such as print_location_record to skip expansion.
  if (map)
    *map = nullptr;
  return location;
}

expanded_location linemap_expand_location(linemap_table *, const file_line_map *, location_t)
{
  return expanded_location();
}

int linemap_compare_locations(linemap_table *, location_t a, location_t b)
{
  // Positive when a is the lower number: 40 and 42 give 2.
  return (int) (b - a);
}

location_span get_location_span(linemap_table *, location_t location)
{
  return location_span{location, location};
}

location_t strip_location_span(linemap_table *, location_t location) { return location; }

unsigned locate_expansion_line(linemap_table *, location_t) { return 0; }

const char *locate_expansion_file(linemap_table *, location_t) { return nullptr; }
