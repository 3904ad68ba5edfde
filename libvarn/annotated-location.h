// The location a report is attached to: a primary location, further
// ranges and fix-it hints.  Minimal form: ranges and fix-its are read,
// never added, until the full library lands.
#ifndef ZAV_LIBVARN_ANNOTATED_LOCATION_H
#define ZAV_LIBVARN_ANNOTATED_LOCATION_H

#include "libvarn/line-map.h"

#include <cstdint>

struct range_caption;
struct event_path;

enum range_display_kind {
  range_with_caret = 0,
  range_without_caret = 1,
  lines_without_range = 2,
};

enum location_part { part_caret = 0, part_start = 1, part_finish = 2 };

struct ranged_location {
  location_t location;
  uint32_t display_kind;
  range_caption *caption;
};

struct fixit_edit {
  location_t start;
  location_t next;
  char *text;
  uint64_t text_length;
};

struct annotated_location {
  linemap_table *line_table;
  int range_count;
  ranged_location inline_ranges[3];
  int range_overflow_capacity;
  ranged_location *range_overflow;
  int column_override;
  bool have_expansion;
  bool seen_impossible_fixit;
  bool fixits_not_auto_applicable;
  bool escape_on_output;
  expanded_location cached_expansion;
  int fixit_count;
  fixit_edit *inline_fixits[2];
  int fixit_overflow_capacity;
  fixit_edit **fixit_overflow;
  event_path *path;
};

// Provided by the diagnostics: expands a location at its spelling point.
expanded_location locate_spelling_point(location_t location, location_part part);

void init_annotated_location(annotated_location *record, linemap_table *table,
                             location_t location, range_caption *caption);
void destroy_annotated_location(annotated_location *record);
location_t get_range_location(const annotated_location *record, int i);
expanded_location expand_annotated_range(annotated_location *record, int i);
const fixit_edit *get_fixit_edit(const annotated_location *record, int i);

#endif
