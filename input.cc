// The diagnostics' source file cache and location expansion over the line
// maps.  Files are read lazily, a line at a time, and kept open so that a
// run of reports on one file reads it once.
#include "input.h"

#include "diagnostic.h"
#include "diagnostic-core.h"
#include "hash-table.h"
#include "intl.h"
#include "libvarn/charset.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

// Serves source text to the diagnostics by path and line, and turns packed locations into file,
// line and column through current_linemap_table. Path requests go through slot_for_path, which
// finds or opens a slot in the cache held by global_diagnostic_engine; get_next_line reads that
// slot forward, filling its buffer and line records, and read_line_num uses the records to go
// back. Copying a source range and dumping locations combine both halves. A separate table maps
// the start of a string literal to the locations of its concatenated pieces. A cached line points
// into a slot's buffer, so it lasts only until the next read or eviction.
const char *no_input_conversion(const char *)
{
  return nullptr;
}

// Meant for a slot that owns nothing yet: the memset would lose an open stream or a buffer. A slot
// already in use goes through empty_slot or open_source_file_slot instead.
static void init_slot(source_file_slot *slot)
{
  memset(slot, 0, sizeof *slot);
  slot->missing_trailing_newline = true;
}

static source_file_cache *make_cache()
{
  source_file_cache *cache = static_cast<source_file_cache *>(checked_calloc(1, sizeof *cache));
  cache->slots = static_cast<source_file_slot *>(
      checked_calloc(source_file_slot_count, sizeof(source_file_slot)));
  for (int i = 0; i < source_file_slot_count; i++)
    init_slot(&cache->slots[i]);
  cache->charset_hook = no_input_conversion;
  return cache;
}

// Creates the cache on first use and keeps an existing one, so slot_for_path can call it before
// every lookup.
void diagnostic_file_cache_init()
{
  zav_assert(global_diagnostic_engine);
  if (!global_diagnostic_engine->file_cache)
    global_diagnostic_engine->file_cache = make_cache();
}

// A null hook is replaced by no_input_conversion, which asks for no conversion. Slots that are
// already open keep the text they hold; the new settings take effect when a file is next opened.
void set_input_context(source_file_cache *cache, input_charset_hook hook, bool skip_bom)
{
  cache->charset_hook = hook ? hook : no_input_conversion;
  cache->skip_utf8_bom = skip_bom;
}

// Works on the engine passed in, which need not be the global one, and creates its cache if there
// is none yet.
void init_source_input_context(diagnostic_engine *engine, input_charset_hook hook, bool skip_bom)
{
  if (!engine->file_cache)
    engine->file_cache = make_cache();
  set_input_context(engine->file_cache, hook, skip_bom);
}

// Matches paths by their spelling, so two names for one file take two slots. A hit adds two to the
// use count, once in the loop and once after it, which makes the slot less likely to be evicted.
source_file_slot *lookup_file(source_file_cache *cache, const char *path)
{
  zav_assert(path);
  source_file_slot *found = nullptr;
  for (int i = 0; i < source_file_slot_count; i++) {
    source_file_slot *slot = &cache->slots[i];
    if (slot->path && strcmp(slot->path, path) == 0) {
      slot->use_count++;
      found = slot;
    }
  }
  if (found)
    found->use_count++;
  return found;
}

// Picks the first empty slot, or else the one with the lowest use count. Also gives the highest
// count among the slots it looked at, from which the new file's count is derived.
source_file_slot *choose_slot_to_evict(source_file_cache *cache, unsigned *highest_use_count)
{
  source_file_slot *candidate = &cache->slots[0];
  unsigned highest = candidate->use_count;
  for (int i = 1; i < source_file_slot_count; i++) {
    source_file_slot *slot = &cache->slots[i];
    // An empty slot wins over an occupied candidate whatever the counts say; between occupied
    // slots a tie keeps the earlier one.
    if (slot->use_count < candidate->use_count || (candidate->path && !slot->path))
      candidate = slot;
    if (slot->use_count > highest)
      highest = slot->use_count;
    if (!slot->path)
      break;
  }
  *highest_use_count = highest;
  return candidate;
}

// Moves data back to the start of its allocation, the only address that may be passed to free or
// realloc. The skipped bytes are added back to size, so a buffer of 4093 usable bytes after a
// 3-byte mark becomes 4096 again.
static void undo_data_offset(source_file_slot *slot)
{
  if (slot->data && slot->data_offset) {
    slot->data -= slot->data_offset;
    slot->size += slot->data_offset;
  }
  slot->data_offset = 0;
}

// Grows the buffer: 4096 bytes at first, then twice the whole allocation.
static void maybe_grow(source_file_slot *slot)
{
  if (slot->bytes_read < slot->size)
    return;
  // Size counts only the bytes from data onward, so the skipped prefix has to be added to get the
  // real allocation. With 4093 usable bytes and an offset of 3, the 4096 bytes grow to 8192 and
  // size becomes 8189.
  size_t allocation = slot->size + slot->data_offset;
  size_t new_allocation = allocation ? allocation * 2 : 4096;
  char *base = slot->data ? slot->data - slot->data_offset : nullptr;
  // The block may move here, which invalidates every line pointer taken from this slot. That is
  // why line records hold offsets and not pointers.
  base = static_cast<char *>(checked_realloc(base, new_allocation));
  slot->data = base + slot->data_offset;
  slot->size = new_allocation - slot->data_offset;
}

// Appends one chunk to the buffer and returns true only when bytes were added. A slot without a
// stream, such as one holding converted text, has nothing more to read.
static bool read_more_data(source_file_slot *slot)
{
  if (!slot->stream || feof(slot->stream) || ferror(slot->stream))
    return false;
  maybe_grow(slot);
  size_t n = fread(slot->data + slot->bytes_read, 1, slot->size - slot->bytes_read, slot->stream);
  if (ferror(slot->stream))
    return false;
  slot->bytes_read += n;
  return n > 0;
}

// Reuses the slot for another file and takes over STREAM. The buffer and the record array stay
// allocated for the new file, while every count that describes the old contents is reset. PATH is
// stored as a pointer, not copied, so the string must live as long as the slot uses it.
bool open_source_file_slot(source_file_slot *slot, source_file_cache *cache, const char *path,
                           FILE *stream, unsigned highest_use_count)
{
  if (slot->stream)
    fclose(slot->stream);
  slot->path = path;
  slot->stream = stream;
  // Must come before the buffer is reused or freed, because data may still point past a mark
  // skipped in the previous file.
  undo_data_offset(slot);
  slot->bytes_read = slot->next_line_start = 0;
  slot->lines_read = 0;
  slot->record_count = 0;
  // Starting one above the highest count seen keeps a newly opened file from being the next one
  // evicted.
  slot->use_count = highest_use_count + 1;
  slot->total_lines = 0;
  location_t last;
  // The line of the file's last known location serves as its line count, used to space out the
  // line records. It stays 0 for a file the line table does not know, and then no records are
  // made.
  if (current_linemap_table && find_last_location_of_file(current_linemap_table, path, &last)) {
    zav_assert(last >= reserved_location_count);
    slot->total_lines = linemap_expand_location(current_linemap_table,
                                                find_file_line_map(current_linemap_table, last),
                                                last).line;
  }
  slot->missing_trailing_newline = true;

  const char *charset = cache->charset_hook ? cache->charset_hook(path) : nullptr;
  if (charset) {
    // The converter reads the file by path itself, so the stream is not needed. With no stream,
    // later reads are served from the converted text alone.
    fclose(slot->stream);
    slot->stream = nullptr;
    utf8_source text = read_source_as_utf8(path, charset);
    if (!text.text)
      return false;
    free(slot->data);
    slot->data = const_cast<char *>(reinterpret_cast<const char *>(text.text));
    // The text may begin inside its block; keeping the distance lets the block be released later
    // through data minus data_offset.
    slot->data_offset = (int) (text.text - text.block_to_free);
    slot->bytes_read = slot->size = text.length;
    return true;
  }
  if (cache->skip_utf8_bom) {
    // The mark can only be recognised once the first bytes are in the buffer, so a chunk is read
    // ahead here.
    read_more_data(slot);
    if (detect_utf8_bom(reinterpret_cast<unsigned char *>(slot->data), slot->bytes_read) == 3) {
      // All four fields move together: data now starts after the mark, and bytes_read and size
      // count from there. Offsets and columns of the first line therefore never include the mark.
      slot->data += 3;
      slot->data_offset += 3;
      slot->size -= 3;
      slot->bytes_read -= 3;
    }
  }
  return true;
}

// Returns the open slot for PATH, opening the file in an evicted slot if needed. Null means the
// file could not be opened or converted. The file is opened before a victim is chosen, so a
// missing file costs no cached one.
static source_file_slot *slot_for_path(const char *path)
{
  diagnostic_file_cache_init();
  source_file_cache *cache = global_diagnostic_engine->file_cache;
  if (source_file_slot *slot = lookup_file(cache, path))
    return slot;
  FILE *stream = fopen(path, "r");
  if (!stream)
    return nullptr;
  unsigned highest;
  source_file_slot *slot = choose_slot_to_evict(cache, &highest);
  if (!open_source_file_slot(slot, cache, path, stream, highest)) {
    // Leave the slot empty rather than half-filled with a failed file.
    slot->path = nullptr;
    slot->use_count = 0;
    return nullptr;
  }
  return slot;
}

// Closes the file and forgets its contents but keeps the buffer and the record array for the next
// file. data_offset is left alone because open_source_file_slot still needs it to find the start
// of the buffer.
static void empty_slot(source_file_slot *slot)
{
  slot->path = nullptr;
  if (slot->stream)
    fclose(slot->stream);
  slot->stream = nullptr;
  slot->bytes_read = slot->next_line_start = 0;
  slot->lines_read = 0;
  slot->record_count = 0;
  slot->use_count = 0;
  slot->total_lines = 0;
  slot->missing_trailing_newline = true;
}

void forcibly_evict_file(source_file_cache *cache, const char *path)
{
  zav_assert(path);
  for (int i = 0; i < source_file_slot_count; i++)
    if (cache->slots[i].path && strcmp(cache->slots[i].path, path) == 0) {
      empty_slot(&cache->slots[i]);
      return;
    }
}

// Makes the next request for PATH read the file afresh, for instance after its contents have
// changed. Does nothing when there is no engine or cache.
void diagnostics_file_cache_forcibly_evict_file(const char *path)
{
  zav_assert(path);
  if (global_diagnostic_engine && global_diagnostic_engine->file_cache)
    forcibly_evict_file(global_diagnostic_engine->file_cache, path);
}

// Frees everything the slots own; the paths are not freed since the cache only borrows them.
// Clearing the engine's pointer makes a second call harmless and lets a later lookup build a new
// cache.
void destroy_global_file_cache()
{
  if (!global_diagnostic_engine || !global_diagnostic_engine->file_cache)
    return;
  source_file_cache *cache = global_diagnostic_engine->file_cache;
  for (int i = 0; i < source_file_slot_count; i++) {
    source_file_slot *slot = &cache->slots[i];
    if (slot->stream)
      fclose(slot->stream);
    // The allocation begins data_offset bytes before data.
    if (slot->data)
      free(slot->data - slot->data_offset);
    free(slot->records);
  }
  free(cache->slots);
  free(cache);
  global_diagnostic_engine->file_cache = nullptr;
}

void diagnostic_file_cache_fini()
{
  destroy_global_file_cache();
}

// Called with lines_read already naming the line just read. Records stay in increasing line order,
// which read_line_num relies on when it picks one by index.
static void maybe_record_line(source_file_slot *slot, size_t start, size_t end)
{
  if (slot->lines_read > slot->total_lines || slot->record_count >= max_line_records)
    return;
  // After a step back, lines are read a second time; those up to the last record must not be added
  // again.
  if (slot->record_count && slot->records[slot->record_count - 1].line >= slot->lines_read)
    return;
  bool record = slot->total_lines <= (unsigned long) max_line_records
                || slot->record_count == 0
                || slot->lines_read * 100 / slot->total_lines >= (unsigned long) slot->record_count;
  if (!record)
    return;
  if (!slot->records)
    slot->records = static_cast<line_record *>(
        checked_malloc(max_line_records * sizeof(line_record)));
  slot->records[slot->record_count++] = line_record{slot->lines_read, start, end};
}

// Reads the line at next_line_start and moves past it. TEXT is not NUL-terminated and LENGTH
// excludes the line end, except that the "\r" of a "\r\n" pair is kept. Returns false at the end
// of the data or on a read error, leaving the position unchanged.
static bool get_next_line(source_file_slot *slot, const char **text, size_t *length)
{
  // Reads ahead when the buffer is empty or full, or when at most one unread byte is left, so the
  // test below sees the end only when the file has really ended.
  if (slot->stream && (slot->bytes_read == 0 || slot->bytes_read == slot->size
                       || slot->next_line_start + 1 >= slot->bytes_read))
    read_more_data(slot);
  if (slot->next_line_start >= slot->bytes_read)
    return false;
  size_t start = slot->next_line_start;
  size_t scan = start;
  size_t end = 0, next = 0;
  bool ended = false;
  for (;;) {
    while (scan < slot->bytes_read && slot->data[scan] != '\n' && slot->data[scan] != '\r')
      scan++;
    if (scan < slot->bytes_read && slot->data[scan] == '\n') {
      end = scan;
      next = scan + 1;
      ended = true;
      break;
    }
    if (scan + 1 < slot->bytes_read) {   // a "\r" with a character after it
      if (slot->data[scan + 1] == '\n') {
        end = scan + 1;   // the "\r" stays part of the text
        next = scan + 2;
      } else {
        end = scan;
        next = scan + 1;
      }
      ended = true;
      break;
    }
    // End of the data, or a "\r" as its last byte: read on if we can.
    if (!read_more_data(slot))
      break;
  }
  if (slot->stream && ferror(slot->stream))
    return false;
  // The data ran out without a line end. A lone "\r" as the very last byte still counts as one and
  // is dropped from the text; otherwise the line is unterminated.
  if (!ended) {
    end = next = slot->bytes_read;
    if (end > start && slot->data[end - 1] == '\r') {
      end--;
      ended = true;
    }
  }
  // Describes the line just read, so it answers for the whole file only once the last line has
  // been reached.
  slot->missing_trailing_newline = !ended;
  slot->lines_read++;
  maybe_record_line(slot, start, end);
  slot->next_line_start = next;
  *text = slot->data + start;
  *length = end - start;
  return true;
}

// Finds line N, counted from 1. A line already passed is taken from its record, or reached by
// going back to the nearest record before it and reading on; a later line is reached by reading
// forward from the current position.
static bool read_line_num(source_file_slot *slot, unsigned long n, const char **text,
                          size_t *length)
{
  zav_assert(n != 0);
  if (n <= slot->lines_read) {
    const line_record *record = nullptr;
    if (slot->record_count) {
      unsigned long i = slot->total_lines <= (unsigned long) max_line_records
                            ? n - 1
                            : n * 100 / slot->total_lines;
      // The wanted record may not have been made, so the last one is used and the remaining lines
      // are read.
      if (i >= (unsigned long) slot->record_count)
        i = slot->record_count - 1;
      record = &slot->records[i];
    }
    if (record) {
      zav_assert(record->line <= n);
      if (record->line == n) {
        *text = slot->data + record->start;
        *length = record->end - record->start;
        return true;
      }
      // Puts the slot in the state it had just before the recorded line, so the next get_next_line
      // call returns that line again.
      slot->lines_read = record->line - 1;
      slot->next_line_start = record->start;
    } else {
      slot->lines_read = 0;
      slot->next_line_start = 0;
    }
  }
  while (slot->lines_read < n - 1)
    if (!get_next_line(slot, text, length))
      return false;
  return get_next_line(slot, text, length);
}

// The text belongs to the cache and has no terminating NUL, so use LENGTH, and copy the text if it
// must outlive the next request. A null path, a line below 1, an unreadable file or a line past
// the end gives false.
bool cached_source_line(const char *path, int line, const char **text, int *length)
{
  if (!path || line <= 0)
    return false;
  source_file_slot *slot = slot_for_path(path);
  size_t n;
  if (!slot || !read_line_num(slot, line, text, &n))
    return false;
  *length = (int) n;
  return true;
}

bool whole_source_file(const char *path, const char **text, int *length)
{
  if (!path)
    return false;
  source_file_slot *slot = slot_for_path(path);
  if (!slot)
    return false;
  const char *line;
  size_t n;
  // Run only for its effect of pulling the rest of the file into the buffer; the lines themselves
  // are not used.
  while (get_next_line(slot, &line, &n)) {
  }
  *text = slot->data ? slot->data : "";
  *length = (int) slot->bytes_read;
  return true;
}

// Reads on to the last line, whose ending sets the flag. An empty file has no line and keeps the
// initial true, while a file that cannot be opened gives false.
bool lacks_trailing_newline(const char *path)
{
  if (!path)
    return false;
  source_file_slot *slot = slot_for_path(path);
  if (!slot)
    return false;
  const char *line;
  size_t n;
  while (get_next_line(slot, &line, &n)) {
  }
  return slot->missing_trailing_newline;
}

// Location expansion.

expanded_location expand_location_1(location_t location, bool at_expansion_point,
                                    location_part part)
{
  linemap_table *table = current_linemap_table;
  void *data = nullptr;
  location_t locus = location;
  if (is_adhoc_location(location) && table) {
    // Taken from the location as passed in, since resolving it below may lead to one that no
    // longer carries this data.
    data = fetch_adhoc_data(table, location);
    locus = fetch_adhoc_locus(table, location);
  }
  expanded_location result = expanded_location();
  result.data = data;
  if (locus < reserved_location_count || !table) {
    if (locus == builtins_location)
      result.file = _("<built-in>");
    return result;
  }
  const file_line_map *map = nullptr;
  if (!at_expansion_point) {
    const void *any_map = nullptr;
    location = unwind_to_user_location(table, location, &any_map);
    location = linemap_resolve_location(table, location, resolve_spelling_point, &map);
  } else {
    location = linemap_resolve_location(table, location, resolve_expansion_point, &map);
  }
  if (part == part_start || part == part_finish) {
    location_span span = get_location_span(table, location);
    location_t end = part == part_start ? span.start : span.finish;
    // The end of a span may itself need resolving, so it is expanded by a recursive call. The
    // recursion stops when a location is its own start or finish.
    if (end != location)
      return expand_location_1(end, at_expansion_point, part);
  } else {
    zav_assert(part == part_caret);
  }
  location_t pure = is_adhoc_location(location) ? fetch_adhoc_locus(table, location) : location;
  // Checked a second time because resolving a macro location can lead to a reserved one.
  if (pure < reserved_location_count) {
    if (pure == builtins_location)
      result.file = _("<built-in>");
    return result;
  }
  if (!map)
    map = find_file_line_map(table, pure);
  if (!map)
    return result;
  result = linemap_expand_location(table, map, pure);
  result.data = data;
  return result;
}

expanded_location expand_source_location(location_t location)
{
  return expand_location_1(location, true, part_caret);
}

expanded_location expand_location(location_t location)
{
  return expand_source_location(location);
}

expanded_location expand_location_to_spelling_point(location_t location, location_part part)
{
  return expand_location_1(location, false, part);
}

expanded_location locate_spelling_point(location_t location, location_part part)
{
  return expand_location_1(location, false, part);
}

// Converts a byte column to a display column, which differs where the line has tabs or characters
// that are not one column wide. Without a usable position or a readable line the byte column is
// returned unchanged.
int display_column_of(const column_width_rules &rules, expanded_location location)
{
  if (!location.file || !*location.file || location.line == 0 || location.column == 0)
    return location.column;
  const char *text;
  int length;
  if (!cached_source_line(location.file, location.line, &text, &length))
    return location.column;
  return locate_display_column(text, length, location.column, rules);
}

int location_display_column(expanded_location location, int tab_stop)
{
  // A tab stop of zero or less falls back to 8.
  column_width_rules rules = {tab_stop > 0 ? tab_stop : 8, 1, lookup_codepoint_width};
  return display_column_of(rules, location);
}

const char *builtin_location_name()
{
  return _("<built-in>");
}

// Resolves to the spelling point first, so a token that came through a macro is judged by where it
// was spelled. Without a line table only a direct comparison is possible.
bool is_builtin_location(location_t location)
{
  if (!current_linemap_table)
    return location == builtins_location;
  return linemap_resolve_location(current_linemap_table, location, resolve_spelling_point,
                                  nullptr)
         == builtins_location;
}

location_t expansion_point_of(location_t location)
{
  if (!current_linemap_table)
    return location;
  return linemap_resolve_location(current_linemap_table, location, resolve_expansion_point,
                                  nullptr);
}

// The location is resolved before the span is taken, so the result describes the spelled text and
// not the macro use.
location_span spelling_range_of(location_t location)
{
  location_t spelling = current_linemap_table
                            ? linemap_resolve_location(current_linemap_table, location,
                                                       resolve_spelling_point, nullptr)
                            : location;
  return get_location_span(current_linemap_table, spelling);
}

// The caret's own span is removed before the new one is attached. The null data and zero
// discriminator mean that neither is carried over from CARET.
location_t combine_caret_and_span(location_t caret, location_span span)
{
  linemap_table *table = current_linemap_table;
  return attach_span_and_data(table, strip_location_span(table, caret), span, nullptr, 0);
}

location_t combine_caret_and_span(location_t caret, location_t start, location_t finish)
{
  linemap_table *table = current_linemap_table;
  // Uses the outer ends of both spans: a start covering columns 5 to 7 and a finish covering 12 to
  // 15 give 5 to 15.
  location_span span = {get_location_span(table, start).start,
                        get_location_span(table, finish).finish};
  return combine_caret_and_span(caret, span);
}

// Rebuilds the location with the new discriminator while keeping its caret, span and attached
// data. The unknown location is returned as it is, so it can still be recognised by comparison.
location_t attach_discriminator(location_t location, unsigned discriminator)
{
  if (location == unknown_location)
    return location;
  linemap_table *table = current_linemap_table;
  void *data = is_adhoc_location(location) ? fetch_adhoc_data(table, location) : nullptr;
  location_t locus = is_adhoc_location(location) ? fetch_adhoc_locus(table, location) : location;
  return attach_span_and_data(table, locus, get_location_span(table, location), data,
                              discriminator);
}

unsigned location_discriminator(location_t location)
{
  return fetch_location_discriminator(current_linemap_table, location);
}

bool has_location_discriminator(location_t location)
{
  return location_discriminator(location) != 0;
}

// Moves a location spelled in a system header to the place where the macro was used. If that place
// is in a system header too, nothing is gained and the original location is returned.
location_t system_header_expansion_point(location_t location)
{
  linemap_table *table = current_linemap_table;
  if (!table || !check_spelled_in_system_header(table, location))
    return location;
  location_t expansion = linemap_resolve_location(table, location, resolve_expansion_point,
                                                  nullptr);
  return check_spelled_in_system_header(table, expansion) ? location : expansion;
}

// Appends LENGTH bytes of TEXT to the growing buffer.
static void append_text(char **buffer, size_t *used, const char *text, size_t length)
{
  *buffer = static_cast<char *>(checked_realloc(*buffer, *used + length + 1));
  memcpy(*buffer + *used, text, length);
  *used += length;
  (*buffer)[*used] = 0;
}

// Returns the text from the start of START to the end of FINISH as a new string that the caller
// frees. Null means that the ends lie in different files or in reverse order, have no column, or
// lie outside the readable text. Several lines are joined into one, with each later line's
// indentation replaced by a single space.
char *copy_source_range_text(location_t start, location_t finish)
{
  expanded_location from = expand_location_1(start, false, part_start);
  expanded_location to = expand_location_1(finish, false, part_finish);
  if (!from.file || !to.file || strcmp(from.file, to.file) != 0 || to.line < from.line
      || (from.line == to.line && to.column < from.column) || from.column == 0
      || to.column == 0)
    return nullptr;
  const char *line;
  int length;
  char *result = nullptr;
  size_t used = 0;
  if (from.line == to.line) {
    if (!cached_source_line(from.file, from.line, &line, &length) || length < to.column)
      return nullptr;
    // Columns count from 1 and the last one is included: columns 5 to 9 start at offset 4 and take
    // 5 bytes.
    append_text(&result, &used, line + from.column - 1, to.column - from.column + 1);
    return result;
  }
  for (int n = from.line; n <= to.line; n++) {
    if (!cached_source_line(from.file, n, &line, &length)) {
      free(result);
      return nullptr;
    }
    int begin = 0, end = length;
    if (n == from.line) {
      // A start just past the last character is accepted and adds nothing; anything further right
      // is an error.
      if (length < from.column - 1) {
        free(result);
        return nullptr;
      }
      begin = from.column - 1;
    } else {
      // For "foo (a," followed by "     b)", the five blanks are skipped and one space is added,
      // giving "foo (a, b)".
      while (begin < length && (line[begin] == ' ' || line[begin] == '\t'))
        begin++;
      if (n != to.line && begin == length)
        continue;   // an empty middle line adds nothing
      append_text(&result, &used, " ", 1);
    }
    if (n == to.line) {
      if (length < to.column) {
        free(result);
        return nullptr;
      }
      end = to.column;
    }
    // When the range ends within the indentation of its last line, begin has already passed end
    // and there is nothing to copy.
    if (end > begin)
      append_text(&result, &used, line + begin, end - begin);
  }
  if (!result)
    append_text(&result, &used, "", 0);
  return result;
}

// The string concatenation database.

namespace {

// One recorded concatenation. The entry owns its locations array, and key is the start of the
// first piece as spelled.
struct string_concat {
  location_t key;
  int count;
  location_t *locations;
};

struct string_concat_hash : zero_one_markers<string_concat *> {
  typedef string_concat *value_type;
  typedef location_t compare_type;
  static hashval_t hash(location_t key) { return (hashval_t) key; }
  // Must agree with the hash of a bare key, because the table rehashes stored entries with this
  // overload when it grows, while lookups use the other.
  static hashval_t hash(const string_concat *entry) { return (hashval_t) entry->key; }
  static bool equal(const string_concat *entry, location_t key) { return entry->key == key; }
  // The table calls this for each entry it drops, including all live ones when the table is
  // destroyed, so deleting the database frees the entries as well.
  static void remove(string_concat *&entry)
  {
    free(entry->locations);
    free(entry);
  }
};

}  // namespace

struct string_concat_db {
  hash_table<string_concat_hash> table{64};
};

string_concat_db *create_string_concat_db()
{
  return new string_concat_db;
}

void destroy_string_concat_db(string_concat_db *db)
{
  delete db;
}

// Reduces a location to the start of its spelling, so recording and lookup agree even if the two
// locations have different carets or span ends.
static location_t concatenation_key(location_t location)
{
  linemap_table *table = current_linemap_table;
  location_t spelling = table ? linemap_resolve_location(table, location, resolve_spelling_point,
                                                         nullptr)
                              : location;
  return get_location_span(table, spelling).start;
}

// Stores a private copy of LOCATIONS, so the caller keeps its own array. The first piece
// identifies the whole string, and recording it again replaces the earlier entry.
void record_string_concatenation(string_concat_db *db, int count, const location_t *locations)
{
  zav_assert(count > 1);
  zav_assert(locations);
  location_t key = concatenation_key(locations[0]);
  // A reserved location names no place in a file, so different strings would share the key.
  if (key < reserved_location_count)
    return;
  string_concat *entry = static_cast<string_concat *>(checked_malloc(sizeof *entry));
  entry->key = key;
  entry->count = count;
  entry->locations = static_cast<location_t *>(checked_malloc(count * sizeof(location_t)));
  memcpy(entry->locations, locations, count * sizeof(location_t));
  string_concat **slot = db->table.find_slot_with_hash(key, string_concat_hash::hash(key), INSERT);
  // The slot holds an old entry for the same key; it is freed before its pointer is overwritten.
  // The table's counts stay right because the slot remains occupied.
  if (!string_concat_hash::is_empty(*slot) && !string_concat_hash::is_deleted(*slot))
    string_concat_hash::remove(*slot);
  *slot = entry;
}

// The array handed out still belongs to the database and must not be freed; it is valid until the
// same string is recorded again or the database is destroyed.
bool get_string_concatenation(string_concat_db *db, location_t location, int *count,
                              location_t **locations)
{
  zav_assert(count);
  zav_assert(locations);
  location_t key = concatenation_key(location);
  string_concat *entry = db->table.find_with_hash(key, string_concat_hash::hash(key));
  if (string_concat_hash::is_empty(entry) || string_concat_hash::is_deleted(entry))
    return false;
  *count = entry->count;
  *locations = entry->locations;
  return true;
}

// The line table's memory report.

static void print_amount(const char *heading, size_t amount)
{
  char unit = ' ';
  if (amount > 0x9FFFFF) {
    amount >>= 20;
    unit = 'M';
  } else if (amount >= 10240) {
    amount >>= 10;
    unit = 'k';
  }
  fprintf(stderr, "%s%5lu%c\n", heading, (unsigned long) amount, unit);
}

void print_line_map_memory_report()
{
  linemap_table *table = current_linemap_table;
  if (!table)
    return;
  linemap_usage_report usage = linemap_usage_report();
  measure_linemap_usage(table, &usage);
  fprintf(stderr, "Number of expanded macros:                     %5ld\n",
          (long) usage.expanded_macros);
  // Guards the division when no macro was expanded.
  if (usage.expanded_macros)
    fprintf(stderr, "Average number of tokens per macro expansion:  %5ld\n",
            (long) (usage.expanded_macro_tokens / usage.expanded_macros));
  fprintf(stderr, "\nLine Table allocations during the compilation process\n");
  size_t macro_maps = usage.macro_maps_used_size + usage.macro_token_locations_size;
  // The macro token locations have one size only, which is counted in both the allocated and the
  // used total.
  size_t total_allocated = usage.file_maps_allocated_size + usage.macro_maps_allocated_size
                           + usage.macro_token_locations_size;
  size_t total_used = usage.file_maps_used_size + macro_maps;
  print_amount("Number of ordinary maps used:        ", table->file_maps.used);
  print_amount("Ordinary map used size:              ", usage.file_maps_used_size);
  print_amount("Number of ordinary maps allocated:   ", table->file_maps.allocated);
  print_amount("Ordinary maps allocated size:        ", usage.file_maps_allocated_size);
  print_amount("Number of macro maps used:           ", table->macro_maps.used);
  print_amount("Macro maps used size:                ", usage.macro_maps_used_size);
  print_amount("Macro maps locations size:           ", usage.macro_token_locations_size);
  print_amount("Macro maps size:                     ", macro_maps);
  print_amount("Duplicated maps locations size:      ", usage.duplicated_macro_token_locations_size);
  print_amount("Total allocated maps size:           ", total_allocated);
  print_amount("Total used maps size:                ", total_used);
  print_amount("Ad-hoc table size:                   ", usage.adhoc_entries_allocated_size);
  print_amount("Ad-hoc table entries used:           ", usage.adhoc_entries_used);
  print_amount("optimized_ranges:                    ", table->packed_span_count);
  print_amount("unoptimized_ranges:                  ", table->unpacked_span_count);
  fprintf(stderr, "\n");
}

// The location dump.

static void dump_interval(FILE *stream, const char *label, location_t start, location_t end)
{
  fprintf(stream, "%s\n", label);
  fprintf(stream, "  location_t interval: %u <= loc < %u\n", start, end);
}

static const char *reason_name(unsigned reason)
{
  // Indexed by the numeric reason, so the order must match the values stored in the maps.
  static const char *const names[] = {"LC_ENTER", "LC_LEAVE", "LC_RENAME", "LC_RENAME_VERBATIM",
                                      "LC_RENAME_MACRO"};
  return reason < sizeof names / sizeof *names ? names[reason] : "Unknown";
}

// One row of digits of the locations of the line's columns.
static void dump_digit_row(FILE *stream, int indent, location_t line_start,
                           const file_line_map *map, int length, unsigned divisor)
{
  fprintf(stream, "%*s|", indent, "");
  for (int column = 1; column <= length; column++) {
    // Neighbouring columns lie 1 << span_bits apart, because the low bits are kept for spans. With
    // 5 span bits, column 3 is 96 above the start of the line.
    location_t location = line_start + ((location_t) column << map->span_bits);
    fputc('0' + location / divisor % 10, stream);
  }
  fputc('\n', stream);
}

static void dump_file_map_lines(FILE *stream, linemap_table *table, const file_line_map *map,
                                location_t end)
{
  // One step covers all columns and span bits of a line, so each step lands on column 0 of the
  // next line.
  location_t step = (location_t) 1 << map->column_and_span_bits;
  for (location_t location = map->start_location; location < end; location += step) {
    zav_assert(check_location_has_no_span(table, location));
    expanded_location where = linemap_expand_location(table, map, location);
    if (where.column != 0)
      continue;
    const char *text;
    int length;
    // Stops at the first line that cannot be read, leaving out the rest of this map.
    if (!cached_source_line(where.file, where.line, &text, &length))
      break;
    // The width of this prefix is passed on as the indent, so that the digits line up under the
    // source text.
    int indent = fprintf(stream, "%s:%3i|loc:%5i", where.file, where.line, location);
    fprintf(stream, "|%.*s\n", length, text);
    // The higher rows are printed only when the map's end is large enough to need them; locations
    // above 9999 show just their last four digits.
    if (end >= 1000) {
      dump_digit_row(stream, indent, location, map, length, 1000);
      dump_digit_row(stream, indent, location, map, length, 100);
    } else if (end >= 100) {
      dump_digit_row(stream, indent, location, map, length, 100);
    }
    dump_digit_row(stream, indent, location, map, length, 10);
    dump_digit_row(stream, indent, location, map, length, 1);
  }
}

void dump_location_info(FILE *stream)
{
  linemap_table *table = current_linemap_table;
  if (!table)
    return;
  dump_interval(stream, "RESERVED LOCATIONS", 0, reserved_location_count);
  unsigned file_maps = table->file_maps.used;
  for (unsigned i = 0; i < file_maps; i++) {
    const file_line_map *map = &table->file_maps.maps[i];
    // A map has no end of its own: it runs up to the start of the next one, and the last map up to
    // the highest location given out.
    location_t end = i + 1 < file_maps ? table->file_maps.maps[i + 1].start_location
                                       : table->highest_location + 1;
    fprintf(stream, "ORDINARY MAP: %i\n", i);
    fprintf(stream, "  location_t interval: %u <= loc < %u\n", map->start_location, end);
    fprintf(stream, "  file: %s\n", map->file_name);
    fprintf(stream, "  starting at line: %i\n", map->first_line);
    fprintf(stream, "  column and range bits: %i\n", map->column_and_span_bits);
    fprintf(stream, "  column bits: %i\n", map->column_and_span_bits - map->span_bits);
    fprintf(stream, "  range bits: %i\n", map->span_bits);
    fprintf(stream, "  reason: %d (%s)\n", map->reason, reason_name(map->reason));
    fprintf(stream, "  included from location: %d", map->included_from);
    if (const file_line_map *includer = map->included_from
                                            ? find_file_line_map(table, map->included_from)
                                            : nullptr)
      fprintf(stream, " (in ordinary map %d)", (int) (includer - table->file_maps.maps));
    fprintf(stream, "\n");
    dump_file_map_lines(stream, table, map, end);
    fprintf(stream, "\n");
  }

  unsigned macro_maps = table->macro_maps.used;
  // Macro maps are given out downwards from the top, so the newest one starts lowest and bounds
  // the unallocated gap. Without macro maps the gap reaches MAX_LOCATION_T.
  location_t lowest_macro = macro_maps ? table->macro_maps.maps[macro_maps - 1].start_location
                                       : MAX_LOCATION_T;
  dump_interval(stream, "UNALLOCATED LOCATIONS", table->highest_location + 1, lowest_macro);
  fprintf(stream, "\n");
  for (unsigned i = 0; i < macro_maps; i++) {
    const macro_expansion_map *map = &table->macro_maps.maps[i];
    fprintf(stream, "MACRO %i: %s (%u tokens)\n", i, fetch_expanded_macro_name(map),
            map->token_count);
    fprintf(stream, "  location_t interval: %u <= loc < %u\n", map->start_location,
            map->start_location + map->token_count);
    // Goes through the diagnostics instead of writing to STREAM directly, so the message is
    // attached to the expansion point itself.
    inform(map->expansion_point, "expansion point is location %i", map->expansion_point);
    fprintf(stream, "  map->start_location: %u\n", map->start_location);
    fprintf(stream, "  macro_locations:\n");
    for (unsigned token = 0; token < map->token_count; token++) {
      // Each token has two consecutive locations, x at the even index and y at the odd one after
      // it.
      location_t x = map->macro_locations[2 * token];
      location_t y = map->macro_locations[2 * token + 1];
      fprintf(stream, "    %u: %u, %u\n", token, x, y);
      if (x == y) {
        // A location below the start of this map can be reported as a place of its own. At or
        // above the start it stands for a token number: with a start of 5000, 5003 means token 3.
        if (x < map->start_location)
          inform(x, "token %u has %<x-location == y-location == %u%>", token, x);
        else
          fprintf(stream, "x-location == y-location == %u encodes token # %u\n", x,
                  x - map->start_location);
      } else {
        inform(x, "token %u has %<x-location == %u%>", token, x);
        inform(x, "token %u has %<y-location == %u%>", token, y);
      }
    }
    fprintf(stream, "\n");
  }
  dump_interval(stream, "MAX_LOCATION_T", MAX_LOCATION_T, MAX_LOCATION_T + 1);
  fprintf(stream, "\n");
  dump_interval(stream, "AD-HOC LOCATIONS", MAX_LOCATION_T + 1, 0xFFFFFFFF);
}
