// Annotated locations: ranges, the cached primary expansion and the
// fix-it rules.
#include "libvarn/annotated-location.h"

#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

// Keeps a record's ranges and fix-its, each in a small inline array that spills into a heap array
// growing by doubling. Insertions, replacements and removals are turned into a start and an
// exclusive next location, then pass through admit_fixit_edit, which refuses, merges or stores
// them. A refusal frees the stored edits and sets a flag that blocks later ones. The expansion of
// range 0 is computed on demand and cached until that range or the column override changes.
// Initialise a record before any other call and destroy it last.
void init_annotated_location(annotated_location *record, linemap_table *table,
                             location_t location, range_caption *caption)
{
  memset(record, 0, sizeof *record);
  record->line_table = table;
  record->range_count = 1;
  record->inline_ranges[0] = ranged_location{location, range_with_caret, caption};
}

// Returns the slot's address so that callers can store into it as well as read it. Index 1 is the
// last inline slot and index 3 is fixit_overflow[1].
static fixit_edit **fixit_slot(annotated_location *record, int i)
{
  return i < inline_fixit_count ? &record->inline_fixits[i]
                                : &record->fixit_overflow[i - inline_fixit_count];
}

static void free_fixits(annotated_location *record)
{
  for (int i = 0; i < record->fixit_count; i++) {
    fixit_edit *edit = *fixit_slot(record, i);
    free(edit->text);
    delete edit;
  }
  // The overflow array and its capacity stay as they are, so the two still agree after a drop.
  record->fixit_count = 0;
}

// Frees the edits while the overflow array that points to them still exists. Captions are left
// alone, as the record does not own them.
void destroy_annotated_location(annotated_location *record)
{
  free_fixits(record);
  free(record->range_overflow);
  free(record->fixit_overflow);
  record->range_overflow = nullptr;
  record->fixit_overflow = nullptr;
  record->range_overflow_capacity = record->fixit_overflow_capacity = 0;
}

// ---------------------------------------------------------------------------
// Ranges.

const ranged_location *get_ranged_location(const annotated_location *record, int i)
{
  return i < inline_range_count ? &record->inline_ranges[i]
                                : &record->range_overflow[i - inline_range_count];
}

ranged_location *get_ranged_location_for_update(annotated_location *record, int i)
{
  return const_cast<ranged_location *>(get_ranged_location(record, i));
}

location_t get_range_location(const annotated_location *record, int i)
{
  return get_ranged_location(record, i)->location;
}

// Appends a range and stores the caption pointer as given, so the caption must outlive its use
// through the record. Growth may move the overflow array, so don't hold pointers to overflow
// ranges across this call.
void add_ranged_location(annotated_location *record, location_t location,
                         range_display_kind kind, range_caption *caption)
{
  int i = record->range_count;
  if (i >= inline_range_count) {
    int overflow = i - inline_range_count;
    // The fourth range (i = 3) finds capacity 0 and allocates 16 entries; i = 19 gives overflow
    // 16, which doubles that to 32.
    if (overflow == record->range_overflow_capacity) {
      int capacity = record->range_overflow_capacity ? record->range_overflow_capacity * 2 : 16;
      record->range_overflow = (ranged_location *) checked_realloc(
          record->range_overflow, capacity * sizeof(ranged_location));
      record->range_overflow_capacity = capacity;
    }
  }
  record->range_count++;
  *get_ranged_location_for_update(record, i) = ranged_location{location, (uint32_t) kind, caption};
}

void set_ranged_location(annotated_location *record, int i, location_t location,
                         range_display_kind kind)
{
  // The cached expansion describes range 0 only, so changing another range leaves it valid.
  if (i == 0)
    record->have_expansion = false;
  // An index one past the end appends a range without a caption; an existing range keeps the
  // caption it has.
  if (i == record->range_count) {
    add_ranged_location(record, location, kind, nullptr);
    return;
  }
  ranged_location *range = get_ranged_location_for_update(record, i);
  range->location = location;
  range->display_kind = kind;
}

expanded_location expand_annotated_range(annotated_location *record, int i)
{
  if (i != 0)
    return locate_spelling_point(get_range_location(record, i), part_caret);
  // Only range 0 is cached, and the column override is applied before caching, so repeated calls
  // return the same adjusted column.
  if (!record->have_expansion) {
    record->cached_expansion = locate_spelling_point(get_range_location(record, 0), part_caret);
    if (record->column_override)
      record->cached_expansion.column = record->column_override;
    record->have_expansion = true;
  }
  return record->cached_expansion;
}

void set_column_override(annotated_location *record, int column)
{
  record->column_override = column;
  // Without this, an expansion cached earlier would keep its old column.
  record->have_expansion = false;
}

// ---------------------------------------------------------------------------
// Fix-it records.

void init_fixit_edit(fixit_edit *edit, location_t start, location_t next, const char *text)
{
  edit->start = start;
  edit->next = next;
  // The edit owns this copy, which free_fixits releases.
  edit->text = duplicate_string(text);
  edit->text_length = strlen(text);
}

void append_fixit_text(fixit_edit *edit, location_t next, const char *text)
{
  size_t extra = strlen(text);
  edit->next = next;
  edit->text = (char *) checked_realloc(edit->text, edit->text_length + extra + 1);
  // Copies the terminator too: adding "cd" to "ab" allocates 5 bytes, copies 3 at offset 2 and
  // leaves the length at 4.
  memcpy(edit->text + edit->text_length, text, extra + 1);
  edit->text_length += extra;
}

bool try_extend_fixit(fixit_edit *edit, location_t start, location_t next, const char *text)
{
  // Edits merge only when they touch exactly. Replacing columns 5 to 7 leaves next at column 8, so
  // an insertion at column 8 joins that edit.
  if (start != edit->next)
    return false;
  append_fixit_text(edit, next, text);
  return true;
}

bool check_fixit_newline_terminated(const fixit_edit *edit)
{
  return edit->text_length > 0 && edit->text[edit->text_length - 1] == '\n';
}

bool check_fixit_on_line(const fixit_edit *edit, const char *file_name, int line)
{
  expanded_location start = locate_spelling_point(edit->start, part_start);
  // File names are compared as pointers, so file_name must be the very pointer that the expansion
  // yields, not an equal copy.
  if (start.file != file_name || start.line > line)
    return false;
  expanded_location next = locate_spelling_point(edit->next, part_start);
  return next.file == file_name && next.line >= line;
}

const fixit_edit *get_fixit_edit(const annotated_location *record, int i)
{
  return *fixit_slot(const_cast<annotated_location *>(record), i);
}

const fixit_edit *peek_last_fixit(const annotated_location *record)
{
  return record->fixit_count ? get_fixit_edit(record, record->fixit_count - 1) : nullptr;
}

void drop_all_fixits(annotated_location *record)
{
  // The flag is not cleared again here, so one refusal also turns away later fix-its.
  record->seen_impossible_fixit = true;
  free_fixits(record);
}

bool reject_fixit_beyond_columns(annotated_location *record, location_t location)
{
  // An earlier refusal answers true for any location, even one that has columns.
  if (record->seen_impossible_fixit)
    return true;
  if (location <= LINE_MAP_MAX_LOCATION_WITH_COLS)
    return false;
  drop_all_fixits(record);
  return true;
}

static void admit_fixit_edit(annotated_location *record, location_t start, location_t next,
                             const char *text)
{
  // Both ends are checked before expansion, and a failure has already dropped the stored edits.
  if (reject_fixit_beyond_columns(record, start) || reject_fixit_beyond_columns(record, next))
    return;
  expanded_location from = locate_spelling_point(start, part_start);
  expanded_location to = locate_spelling_point(next, part_start);
  // An edit must stay within one line of one file and may not run backwards. Column 0 means no
  // column is known, so there is no place to edit.
  if (from.file != to.file || from.line != to.line || to.column < from.column
      || from.column == 0 || to.column == 0) {
    drop_all_fixits(record);
    return;
  }
  // Newlines only as whole lines inserted before a line.
  const char *newline = strchr(text, '\n');
  // Looks at the first newline, which must end the text: "x;\n" inserted at column 1 passes, while
  // "a\nb\n" is refused.
  if (newline && (start != next || from.column != 1 || newline[1] != '\0')) {
    drop_all_fixits(record);
    return;
  }
  fixit_edit *last = const_cast<fixit_edit *>(peek_last_fixit(record));
  // A whole inserted line stays an edit of its own; text added at the same point afterwards starts
  // a new one.
  if (last && !check_fixit_newline_terminated(last) && try_extend_fixit(last, start, next, text))
    return;

  int i = record->fixit_count;
  if (i >= inline_fixit_count) {
    int overflow = i - inline_fixit_count;
    // The third edit (i = 2) allocates 16 pointers and i = 18 doubles them. Only the pointers
    // move, so the edits keep their addresses.
    if (overflow == record->fixit_overflow_capacity) {
      int capacity = record->fixit_overflow_capacity ? record->fixit_overflow_capacity * 2 : 16;
      record->fixit_overflow = (fixit_edit **) checked_realloc(record->fixit_overflow,
                                                               capacity * sizeof(fixit_edit *));
      record->fixit_overflow_capacity = capacity;
    }
  }
  fixit_edit *edit = new fixit_edit;
  init_fixit_edit(edit, start, next, text);
  record->fixit_count++;
  *fixit_slot(record, i) = edit;
}

// Turns an inclusive finish into the exclusive next that edits use. Getting finish itself back
// means the step failed, which callers must test for.
static location_t after_finish(annotated_location *record, location_t finish)
{
  return offset_location_by_columns(record->line_table, finish, 1);
}

void add_insertion_before_at(annotated_location *record, location_t location, const char *text)
{
  // Equal start and next make a pure insertion that replaces nothing.
  location_t start = get_location_span(record->line_table, location).start;
  admit_fixit_edit(record, start, start, text);
}

void add_insertion_before(annotated_location *record, const char *text)
{
  add_insertion_before_at(record, get_range_location(record, 0), text);
}

void add_insertion_after_at(annotated_location *record, location_t location, const char *text)
{
  location_t finish = get_location_span(record->line_table, location).finish;
  location_t next = after_finish(record, finish);
  // With no location after the finish, the text would land before the last character, so the whole
  // set is dropped instead.
  if (next == finish) {
    drop_all_fixits(record);
    return;
  }
  admit_fixit_edit(record, next, next, text);
}

void add_insertion_after(annotated_location *record, const char *text)
{
  add_insertion_after_at(record, get_range_location(record, 0), text);
}

void add_replacement_range(annotated_location *record, location_span span, const char *text)
{
  // Each end may itself carry a span, so both are reduced to plain locations before the one-column
  // step.
  location_t start = strip_location_span(record->line_table, span.start);
  location_t finish = strip_location_span(record->line_table, span.finish);
  location_t next = after_finish(record, finish);
  if (next == finish) {
    drop_all_fixits(record);
    return;
  }
  admit_fixit_edit(record, start, next, text);
}

void add_replacement_at(annotated_location *record, location_t location, const char *text)
{
  add_replacement_range(record, get_location_span(record->line_table, location), text);
}

void add_replacement(annotated_location *record, const char *text)
{
  add_replacement_at(record, get_range_location(record, 0), text);
}

void add_removal_range(annotated_location *record, location_span span)
{
  // A removal is a replacement with empty text, so it follows the same checks and merging.
  add_replacement_range(record, span, "");
}

void add_removal_at(annotated_location *record, location_t location)
{
  add_replacement_at(record, location, "");
}

void add_removal(annotated_location *record)
{
  add_replacement(record, "");
}
