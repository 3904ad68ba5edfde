// Dumps of the line maps, for debugging a reader's location handling.
#include "libvarn/line-map.h"

// Prints the maps and locations of a table as text and adds up the memory they take.
// print_linemap_table writes the totals and then hands map after map to print_line_map, while
// print_location_record resolves and expands a single location on one line. The printers add no
// maps, but the lookups they use may move the table's cached index. measure_linemap_usage prints
// nothing and fills a report from the counts and the macro token arrays.
static const char *const reason_names[] = {
    "LC_ENTER", "LC_LEAVE", "LC_RENAME", "LC_RENAME_VERBATIM", "LC_ENTER_MACRO", "LC_MODULE",
};

static const char *reason_name(unsigned reason)
{
  return reason < sizeof reason_names / sizeof *reason_names ? reason_names[reason] : "???";
}

void print_line_map(FILE *stream, linemap_table *table, unsigned index, bool macro)
{
  if (!stream)
    stream = stderr;
  if (macro) {
    // The index is not checked here; print_linemap_table keeps it below the used count.
    const macro_expansion_map *map = &table->macro_maps.maps[index];
    fprintf(stream, "Map #%u [%p] - LOC: %u - REASON: %s - SYSP: %s\n", index, (const void *) map,
            map->start_location, "LC_ENTER_MACRO", "no");
    fprintf(stream, "Macro: %s (%u tokens)\n", fetch_expanded_macro_name(map), map->token_count);
  } else {
    const file_line_map *map = &table->file_maps.maps[index];
    fprintf(stream, "Map #%u [%p] - LOC: %u - REASON: %s - SYSP: %s\n", index, (const void *) map,
            map->start_location, reason_name(map->reason), map->in_system_header ? "yes" : "no");
    const file_line_map *includer = find_includer_map(table, map);
    fprintf(stream, "File: %s:%d\n", map->file_name, (int) map->first_line);
    // Subtracting the array base turns the includer pointer into its index; -1 stands for a map
    // with no includer.
    fprintf(stream, "Included from: [%d] %s\n",
            includer ? (int) (includer - table->file_maps.maps) : -1,
            includer ? includer->file_name : "None");
  }
  fprintf(stream, "\n");
}

void print_location_record(linemap_table *table, location_t location, FILE *stream)
{
  const char *path = "", *from = "";
  int line = -1, column = -1, sysp = -1, is_macro = -1;
  location_t resolved = location;
  const void *map = find_line_map(table, location);
  if (map) {
    is_macro = is_macro_expansion_map(map);
    const file_line_map *file_map = nullptr;
    resolved = linemap_resolve_location(table, location, resolve_definition_point, &file_map);
    // A location with no file map behind it keeps the -1 and empty defaults, because expansion
    // needs a map to decode with.
    if (file_map) {
      expanded_location where = linemap_expand_location(table, file_map, resolved);
      path = where.file;
      line = where.line;
      column = where.column;
      sysp = where.in_system_header;
      if (is_macro)
        from = "N/A";
      else {
        const file_line_map *includer = find_includer_map(table, file_map);
        from = includer ? includer->file_name : "<NULL>";
      }
    }
  }
  fprintf(stream, "{P:%s;F:%s;L:%d;C:%d;S:%d;M:%p;E:%d,LOC:%d,R:%d}", path, from, line, column,
          sysp, map, is_macro, (int) location, (int) resolved);
}

void print_linemap_table(FILE *stream, linemap_table *table, unsigned file_maps,
                         unsigned macro_maps)
{
  // Unlike print_line_map, nothing falls back to stderr here, so the stream must not be null.
  fprintf(stream, "# of ordinary maps:  %d\n", (int) table->file_maps.used);
  fprintf(stream, "# of macro maps:     %d\n", (int) table->macro_maps.used);
  fprintf(stream, "Include stack depth: %d\n", (int) table->depth);
  fprintf(stream, "Highest location:    %u\n", table->highest_location);
  fprintf(stream, "\nOrdinary line maps\n");
  for (unsigned i = 0; i < file_maps && i < table->file_maps.used; i++)
    print_line_map(stream, table, i, false);
  fprintf(stream, "\nMacro line maps\n");
  for (unsigned i = 0; i < macro_maps && i < table->macro_maps.used; i++)
    print_line_map(stream, table, i, true);
}

void measure_linemap_usage(linemap_table *table, linemap_usage_report *report)
{
  *report = linemap_usage_report();
  report->file_maps_allocated_size = table->file_maps.allocated * (size_t) 24;
  report->file_maps_used_size = table->file_maps.used * (size_t) 24;
  report->macro_maps_allocated_size = table->macro_maps.allocated * (size_t) 32;
  report->macro_maps_used_size = table->macro_maps.used * (size_t) 32;
  for (unsigned i = 0; i < table->macro_maps.used; i++) {
    const macro_expansion_map *map = &table->macro_maps.maps[i];
    // A token has two entries, spelling and definition. When both match, one counts as duplicated:
    // 10 tokens with 7 equal pairs add 80 bytes here and 28 below.
    report->macro_token_locations_size += 2 * (size_t) map->token_count * 4;
    for (unsigned t = 0; t < map->token_count; t++)
      if (map->macro_locations[2 * t] == map->macro_locations[2 * t + 1])
        report->duplicated_macro_token_locations_size += 4;
  }
  report->adhoc_entries_allocated_size = table->adhoc.allocated * (size_t) 32;
  report->adhoc_entries_used = table->adhoc.used;
}
