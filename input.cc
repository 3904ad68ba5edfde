// Location expansion over the line maps.
#include "input.h"
#include "intl.h"

static expanded_location expand_location_1(location_t location, bool at_spelling_point)
{
  expanded_location result = expanded_location();
  if (location == builtins_location) {
    result.file = _("<built-in>");
    return result;
  }
  if (location < reserved_location_count)
    return result;
  const file_line_map *map = nullptr;
  location = linemap_resolve_location(current_linemap_table, location,
                                      at_spelling_point ? resolve_spelling_point
                                                        : resolve_expansion_point,
                                      &map);
  if (!map)
    return result;
  return linemap_expand_location(current_linemap_table, map, location);
}

expanded_location expand_location(location_t location)
{
  return expand_location_1(location, false);
}

expanded_location expand_location_to_spelling_point(location_t location, location_part part)
{
  location_span span = get_location_span(current_linemap_table, location);
  if (part == part_start)
    location = span.start;
  else if (part == part_finish)
    location = span.finish;
  return expand_location_1(location, true);
}

expanded_location locate_spelling_point(location_t location, location_part part)
{
  return expand_location_to_spelling_point(location, part);
}

int location_display_column(expanded_location location, int tab_stop)
{
  (void) tab_stop;
  return location.column;
}

void diagnostic_file_cache_fini() {}
