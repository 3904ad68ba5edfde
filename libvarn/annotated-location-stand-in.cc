// Stand-in annotated locations: one range, never any fix-its.
#include "libvarn/annotated-location.h"

#include <cstdlib>
#include <cstring>

// Zeroes a record, gives it one primary range, then serves ranges and fix-its by index and caches
// the expansion of range 0. The zeroing must come first, since the counts, overflow pointers and
// cache flag all rely on it.
void init_annotated_location(annotated_location *record, linemap_table *table,
                             location_t location, range_caption *caption)
{
  memset(record, 0, sizeof *record);
  record->line_table = table;
  record->range_count = 1;
  record->inline_ranges[0] = ranged_location{location, range_with_caret, caption};
}

void destroy_annotated_location(annotated_location *record)
{
  // Edits go before the arrays, because get_fixit_edit reads fixit_overflow for indexes from 2 up.
  for (int i = 0; i < record->fixit_count; i++) {
    fixit_edit *edit = const_cast<fixit_edit *>(get_fixit_edit(record, i));
    free(edit->text);
    delete edit;
  }
  free(record->range_overflow);
  free(record->fixit_overflow);
}

location_t get_range_location(const annotated_location *record, int i)
{
  // Index 3 is overflow entry 0; the caller must keep i below range_count.
  return i < 3 ? record->inline_ranges[i].location : record->range_overflow[i - 3].location;
}

expanded_location expand_annotated_range(annotated_location *record, int i)
{
  if (i != 0)
    return locate_spelling_point(get_range_location(record, i), part_caret);
  if (!record->have_expansion) {
    record->cached_expansion = locate_spelling_point(get_range_location(record, 0), part_caret);
    // Zero means no override, so the expanded column stands.
    if (record->column_override)
      record->cached_expansion.column = record->column_override;
    record->have_expansion = true;
  }
  return record->cached_expansion;
}

const fixit_edit *get_fixit_edit(const annotated_location *record, int i)
{
  return i < 2 ? record->inline_fixits[i] : record->fixit_overflow[i - 2];
}
