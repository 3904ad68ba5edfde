// The location a report is attached to: a primary location, further
// ranges (each optionally captioned) and fix-it hints, plus an optional
// event path.  Fix-its are all or nothing: once one is refused the record
// keeps none, so a report never shows a partial set of edits.
#ifndef ZAV_LIBVARN_ANNOTATED_LOCATION_H
#define ZAV_LIBVARN_ANNOTATED_LOCATION_H

#include "libvarn/line-map.h"

#include <cstdint>

struct event_path;

enum range_display_kind {
  range_with_caret = 0,
  range_without_caret = 1,
  lines_without_range = 2,
};

enum location_part { part_caret = 0, part_start = 1, part_finish = 2 };

struct caption_text {
  const char *text;
  bool owned; // the caller frees an owned text
};

class range_caption {
public:
  virtual ~range_caption() {}
  virtual caption_text get_text(unsigned range_index) const = 0;
};

// The ready-made caption: one text, given out without copying.
class borrowed_label_text : public range_caption {
public:
  explicit borrowed_label_text(const char *text) : text(text) {}
  caption_text get_text(unsigned) const override { return caption_text{text, false}; }

private:
  const char *text;
};

struct ranged_location {
  location_t location;
  uint32_t display_kind;
  range_caption *caption;
};

struct fixit_edit {
  location_t start;
  location_t next; // first character after the replaced text
  char *text;
  uint64_t text_length;
};

const int inline_range_count = 3;
const int inline_fixit_count = 2;

struct annotated_location {
  linemap_table *line_table;
  int range_count;
  ranged_location inline_ranges[inline_range_count];
  int range_overflow_capacity;
  ranged_location *range_overflow;
  int column_override;
  bool have_expansion;
  bool seen_impossible_fixit;
  bool fixits_not_auto_applicable;
  bool escape_on_output;
  expanded_location cached_expansion;
  int fixit_count;
  fixit_edit *inline_fixits[inline_fixit_count];
  int fixit_overflow_capacity;
  fixit_edit **fixit_overflow;
  event_path *path;
};

// Provided by the diagnostics: expands a location at its spelling point,
// taking the caret, start or finish of its span.
expanded_location locate_spelling_point(location_t location, location_part part);

void init_annotated_location(annotated_location *record, linemap_table *table,
                             location_t location, range_caption *caption);
void destroy_annotated_location(annotated_location *record);

location_t get_range_location(const annotated_location *record, int i);
const ranged_location *get_ranged_location(const annotated_location *record, int i);
ranged_location *get_ranged_location_for_update(annotated_location *record, int i);
void add_ranged_location(annotated_location *record, location_t location,
                         range_display_kind kind, range_caption *caption);
void set_ranged_location(annotated_location *record, int i, location_t location,
                         range_display_kind kind);
expanded_location expand_annotated_range(annotated_location *record, int i);
void set_column_override(annotated_location *record, int column);

const fixit_edit *get_fixit_edit(const annotated_location *record, int i);
const fixit_edit *peek_last_fixit(const annotated_location *record);
void add_insertion_before(annotated_location *record, const char *text);
void add_insertion_before_at(annotated_location *record, location_t location, const char *text);
void add_insertion_after(annotated_location *record, const char *text);
void add_insertion_after_at(annotated_location *record, location_t location, const char *text);
void add_replacement(annotated_location *record, const char *text);
void add_replacement_at(annotated_location *record, location_t location, const char *text);
void add_replacement_range(annotated_location *record, location_span span, const char *text);
void add_removal(annotated_location *record);
void add_removal_at(annotated_location *record, location_t location);
void add_removal_range(annotated_location *record, location_span span);
void drop_all_fixits(annotated_location *record);
bool reject_fixit_beyond_columns(annotated_location *record, location_t location);

void init_fixit_edit(fixit_edit *edit, location_t start, location_t next, const char *text);
void append_fixit_text(fixit_edit *edit, location_t next, const char *text);
bool try_extend_fixit(fixit_edit *edit, location_t start, location_t next, const char *text);
bool check_fixit_newline_terminated(const fixit_edit *edit);
bool check_fixit_on_line(const fixit_edit *edit, const char *file_name, int line);

#endif
