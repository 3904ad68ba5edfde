// Line maps: handing out locations and answering what they stand for.
#include "libvarn/line-map.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "support/open-hash.h"
#include "support/paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Divides one number range among ordinary locations, which climb from the bottom, macro token
// locations, which descend from 0x80000000, and ad-hoc locations, which have the top bit set and
// index an array. add_file_line_map opens a map, then allocate_line_location and
// make_column_location hand out places in the last map. Queries strip the ad-hoc layer, follow
// macro maps outward where needed, and end in a binary search of the file maps. Lookups write a
// cached index into the table, and adding maps may move the arrays, so map pointers are
// short-lived.
linemap_table *current_linemap_table;

static void *checked_reallocator(void *block, size_t size)
{
  return checked_realloc(block, size);
}

static unsigned low_mask(unsigned bits)
{
  // Shifting a 32-bit value by 32 is undefined, so full width is handled apart. For example, 5
  // bits give 31 and 0 bits give 0.
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Ad-hoc locations stand for their locus; without a table they stand for
// nothing but themselves.
static location_t resolve_adhoc(const linemap_table *table, location_t location)
{
  // An index past the used entries leaves the location unchanged rather than reading out of
  // bounds.
  if (table && is_adhoc_location(location)
      && (location & 0x7FFFFFFFu) < table->adhoc.used)
    return table->adhoc.entries[location & 0x7FFFFFFFu].locus;
  return location;
}

static location_t lowest_macro_start(const linemap_table *table)
{
  // Macro maps are added with falling starts, so the last one holds the lowest. Without macro maps
  // the bound is 0x80000000, where the ad-hoc numbers begin.
  const line_map_array<macro_expansion_map> &maps = table->macro_maps;
  return maps.used ? maps.maps[maps.used - 1].start_location : 0x80000000u;
}

static bool in_macro_map(const linemap_table *table, location_t resolved)
{
  // Ad-hoc values have the top bit set and would also pass the comparison with the lowest start,
  // so they are ruled out first.
  return table->macro_maps.used && !is_adhoc_location(resolved)
         && resolved >= lowest_macro_start(table);
}

static unsigned line_in_map(const file_line_map *map, location_t location)
{
  return ((location - map->start_location) >> map->column_and_span_bits) + map->first_line;
}

static unsigned column_in_map(const file_line_map *map, location_t location)
{
  // For the same location 16544 and 5 span bits, the low 12 bits of the offset are 160, and
  // dropping the span bits leaves column 5.
  return ((location - map->start_location) & low_mask(map->column_and_span_bits))
         >> map->span_bits;
}

static file_line_map *last_file_map(linemap_table *table)
{
  line_map_array<file_line_map> &maps = table->file_maps;
  return maps.used ? &maps.maps[maps.used - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Ad-hoc entries.

static uint32_t hash_adhoc_entry(const void *p)
{
  // Sums the same five fields that equal_adhoc_entries compares, so equal entries hash alike. A
  // field hashed here must also be compared there.
  const adhoc_entry *entry = (const adhoc_entry *) p;
  return (uint32_t) (entry->locus + entry->span.start + entry->span.finish
                     + (uintptr_t) entry->data + entry->discriminator);
}

static int equal_adhoc_entries(const void *a, const void *b)
{
  const adhoc_entry *x = (const adhoc_entry *) a;
  const adhoc_entry *y = (const adhoc_entry *) b;
  return x->locus == y->locus && x->span.start == y->span.start
         && x->span.finish == y->span.finish && x->data == y->data
         && x->discriminator == y->discriminator;
}

// Zeroing clears the whole table, so settings such as default_span_bits or round_size have to be
// made after this call. With highest_location at 1, the first map starts at 2, or at the next
// multiple its span bits demand.
void init_linemap_table(linemap_table *table, location_t builtin_location)
{
  memset(table, 0, sizeof *table);
  table->reallocator = checked_reallocator;
  table->highest_location = 1;
  table->highest_line = 1;
  table->adhoc.hash = create_open_hash_table(100, hash_adhoc_entry, equal_adhoc_entries, nullptr);
  table->builtin_location = builtin_location;
}

// Drops the hash index but keeps the entries array, so existing ad-hoc locations still decode. The
// null pointer makes attach_span_and_data rebuild the index when it next needs one.
void free_adhoc_table(linemap_table *table)
{
  if (table->adhoc.hash)
    delete_open_hash_table(table->adhoc.hash);
  table->adhoc.hash = nullptr;
}

void release_linemap_table(linemap_table *table)
{
  if (current_linemap_table == table)
    current_linemap_table = nullptr;
  // Token arrays are reached through the maps, so they go before the maps array. The table struct
  // itself is left to its owner.
  for (unsigned i = 0; i < table->macro_maps.used; i++)
    free(table->macro_maps.maps[i].macro_locations);
  free(table->macro_maps.maps);
  free(table->file_maps.maps);
  free(table->adhoc.entries);
  free_adhoc_table(table);
}

// Hashes the stored entries afresh, leaving their indices and therefore the handed-out ad-hoc
// locations unchanged. The old hash pointer is overwritten without being deleted, so it should be
// null on entry.
void reindex_adhoc_entries(linemap_table *table)
{
  table->adhoc.hash = create_open_hash_table(100, hash_adhoc_entry, equal_adhoc_entries, nullptr);
  for (unsigned i = 0; i < table->adhoc.used; i++) {
    void **slot = find_open_hash_table_slot(table->adhoc.hash, &table->adhoc.entries[i],
                                            OPEN_INSERT);
    *slot = &table->adhoc.entries[i];
  }
}

struct adhoc_move {
  adhoc_entry *old_base;
  adhoc_entry *new_base;
};

// Keeps the index and swaps the base: old_base + 5 becomes new_base + 5. The hash depends on entry
// contents, not addresses, so the entries can stay in their slots.
static int move_adhoc_pointer(void **slot, void *data)
{
  adhoc_move *move = (adhoc_move *) data;
  *slot = move->new_base + ((adhoc_entry *) *slot - move->old_base);
  return 1;
}

// Returns locus with the extras attached, in the cheapest form that holds them: the locus itself,
// the locus with a span length in its low bits, or an ad-hoc index. An ad-hoc layer already on
// locus is replaced, not merged.
location_t attach_span_and_data(linemap_table *table, location_t locus, location_span span,
                                void *data, unsigned discriminator)
{
  locus = resolve_adhoc(table, locus);
  if (locus == 0 && !data)
    return 0;
  if (!data && !discriminator) {
    location_t lowest = lowest_macro_start(table);
    // Packing needs a span that starts at the locus and stays among ordinary numbers, since macro
    // tokens are numbered consecutively and have no spare low bits.
    if (span.start == locus && span.finish >= span.start && locus >= reserved_location_count
        && locus < max_packed_span_location && locus < lowest && span.start < lowest
        && span.finish < lowest) {
      const file_line_map *map = find_file_line_map(table, locus);
      if (map) {
        unsigned bits = map->span_bits;
        // With 5 span bits, a finish 96 above the start gives 3, which is below 32 and goes into
        // the low bits. get_location_span reverses this by shifting 3 back to 96.
        location_t delta = (span.finish - span.start) >> bits;
        if (delta < (1u << bits)) {
          table->packed_span_count++;
          return locus | delta;
        }
      }
    }
    if (locus == span.start && span.start == span.finish)
      return locus;
    table->unpacked_span_count++;
  }

  adhoc_entry key = {locus, span, data, discriminator};
  if (!table->adhoc.hash)
    reindex_adhoc_entries(table);
  // This finds either an equal entry or the slot for a new one, so equal combinations share one
  // ad-hoc location.
  void **slot = find_open_hash_table_slot(table->adhoc.hash, &key, OPEN_INSERT);
  if (*slot && *slot != OPEN_HASH_DELETED)
    return (location_t) ((adhoc_entry *) *slot - table->adhoc.entries) | 0x80000000u;
  if (table->adhoc.used == table->adhoc.allocated) {
    adhoc_entry *old_base = table->adhoc.entries;
    // The array starts at 128 entries and doubles. Indices survive a move, so ad-hoc locations
    // stay valid while raw entry pointers do not.
    unsigned count = table->adhoc.allocated ? table->adhoc.allocated * 2 : 128;
    adhoc_entry *new_base =
        (adhoc_entry *) table->reallocator(old_base, count * sizeof(adhoc_entry));
    table->adhoc.entries = new_base;
    table->adhoc.allocated = count;
    // The hash table holds pointers into the array; the slot for the new
    // entry is still empty, so moving every stored pointer is safe.
    if (old_base && new_base != old_base) {
      adhoc_move move = {old_base, new_base};
      traverse_open_hash_table_fixed(table->adhoc.hash, move_adhoc_pointer, &move);
    }
  }
  adhoc_entry *entry = &table->adhoc.entries[table->adhoc.used];
  *entry = key;
  *slot = entry;
  return table->adhoc.used++ | 0x80000000u;
}

// Needs an ad-hoc location whose index is below adhoc.used; unlike resolve_adhoc, it checks
// neither.
location_t fetch_adhoc_locus(const linemap_table *table, location_t location)
{
  return table->adhoc.entries[location & 0x7FFFFFFFu].locus;
}

void *fetch_adhoc_data(const linemap_table *table, location_t location)
{
  return table->adhoc.entries[location & 0x7FFFFFFFu].data;
}

unsigned fetch_adhoc_discriminator(const linemap_table *table, location_t location)
{
  return table->adhoc.entries[location & 0x7FFFFFFFu].discriminator;
}

unsigned fetch_location_discriminator(const linemap_table *table, location_t location)
{
  return table && is_adhoc_location(location) ? fetch_adhoc_discriminator(table, location) : 0;
}

// ---------------------------------------------------------------------------
// Map arrays.

void *grow_line_map_array(linemap_table *table, bool macro, unsigned count)
{
  // Claims count entries at the end of the chosen array and returns the first. The array may move,
  // so map pointers obtained earlier must be fetched again afterwards.
  size_t map_size = macro ? sizeof(macro_expansion_map) : sizeof(file_line_map);
  unsigned *allocated = macro ? &table->macro_maps.allocated : &table->file_maps.allocated;
  unsigned *used = macro ? &table->macro_maps.used : &table->file_maps.used;
  void **maps = macro ? (void **) &table->macro_maps.maps : (void **) &table->file_maps.maps;
  if (*allocated - *used < count) {
    // Doubling applies to the larger of capacity and need: a full array of 128 asked for 1 more
    // goes to 258. The first allocation has at least 128.
    size_t wanted = *allocated > *used + count ? *allocated : *used + count;
    size_t new_count = 2 * wanted;
    if (*allocated == 0 && new_count < 128)
      new_count = 128;
    size_t bytes = new_count * map_size;
    if (table->round_size)
      bytes = table->round_size(bytes);
    // Dividing the rounded bytes by the map size again turns any surplus into usable entries.
    new_count = bytes / map_size;
    *maps = table->reallocator(*maps, new_count * map_size);
    memset((char *) *maps + *allocated * map_size, 0, (new_count - *allocated) * map_size);
    *allocated = (unsigned) new_count;
  }
  void *result = (char *) *maps + *used * map_size;
  *used += count;
  return result;
}

// Opens a map after the highest location handed out so far and returns it. A leave without a file
// name, from a map that has no includer, just lowers the depth and returns null.
const file_line_map *add_file_line_map(linemap_table *table, map_reason reason,
                                       unsigned in_system_header, const char *file_name,
                                       unsigned line)
{
  location_t start = table->highest_location + 1;
  if (start <= 0x5FFFFFFF) {
    // Aligning the start leaves the low span bits clear for packed spans. With 5 span bits and
    // highest location 1000, 1001 rounds up to 1024.
    location_t mask = low_mask(table->default_span_bits);
    start = (start + mask) & ~mask;
  }
  file_line_map *last = last_file_map(table);
  if (reason == LC_LEAVE && (!last || last->included_from == 0) && !file_name) {
    table->depth--;
    return nullptr;
  }
  if (start >= max_ordinary_location)
    start = 0;

  file_line_map *map = (file_line_map *) grow_line_map_array(table, false, 1);
  unsigned index = table->file_maps.used - 1;
  // Growth may have moved the array, so last can be stale and the previous map is found from the
  // new one.
  file_line_map *previous = index ? map - 1 : nullptr;
  map->start_location = start;
  if (file_name && !*file_name && reason != LC_RENAME_VERBATIM)
    file_name = "<stdin>";
  // Verbatim differs from a plain rename just in keeping an empty file name, so it is stored as
  // LC_RENAME.
  if (reason == LC_RENAME_VERBATIM)
    reason = LC_RENAME;
  map->reason = (unsigned char) reason;

  const file_line_map *from = nullptr;
  if (reason == LC_LEAVE && previous) {
    // The lookup searches the new map too, so its start must already be set.
    from = find_file_line_map(table, previous->included_from);
    // Without a name, the includer's file, system-header flag and line are resumed. from[1]
    // exists, because the map being left comes after its includer.
    if (from && !file_name) {
      file_name = from->file_name;
      in_system_header = from->in_system_header;
      line = line_in_map(from, from[1].start_location);
    }
  }

  map->in_system_header = (unsigned char) in_system_header;
  map->file_name = file_name;
  map->first_line = line;
  table->file_maps.cache = index;
  // Zero bits give one number per line until allocate_line_location chooses a width.
  map->column_and_span_bits = 0;
  map->span_bits = 0;
  table->highest_location = table->highest_line = start;
  // A zero hint makes make_column_location request a line with column room first, since no column
  // is below zero.
  table->max_column_hint = 0;

  switch (reason) {
  case LC_ENTER:
    // The outermost file has no includer, marked by 0. Otherwise the includer is the start of the
    // line holding the last number before this map: with previous start 4096, 12 bits and new
    // start 16544, offset 12447 is cut to 12288, giving 16384.
    if (table->depth == 0 || !previous)
      map->included_from = 0;
    else
      map->included_from = previous->start_location
                           + ((start - 1 - previous->start_location)
                              & ~low_mask(previous->column_and_span_bits));
    if (table->trace_includes) {
      for (unsigned i = 0; i < table->depth; i++)
        fputc('.', stderr);
      fprintf(stderr, " %s\n", file_name);
    }
    table->depth++;
    break;
  case LC_RENAME:
    map->included_from = previous ? previous->included_from : 0;
    break;
  case LC_LEAVE:
    table->depth--;
    map->included_from = from ? from->included_from : 0;
    break;
  default:
    break;
  }
  return map;
}

// Reserves one number per token just below the previous macro map, and returns null when they
// would reach into the ordinary range. The token pairs start zeroed and are filled through
// set_macro_token_locations.
macro_expansion_map *add_macro_expansion_map(linemap_table *table, const identifier_node *macro,
                                             location_t expansion_point, unsigned token_count)
{
  location_t top = table->macro_maps.used ? lowest_macro_start(table) : 0x80000000u;
  if (token_count > top - max_ordinary_location)
    return nullptr;
  // For a first expansion of 10 tokens, 0x80000000 minus 10 gives 0x7FFFFFF6, and the tokens run
  // up to 0x7FFFFFFF.
  location_t start = top - token_count;
  macro_expansion_map *map = (macro_expansion_map *) grow_line_map_array(table, true, 1);
  map->start_location = start;
  map->token_count = token_count;
  map->macro = macro;
  size_t bytes = 2 * (size_t) token_count * sizeof(location_t);
  // The array belongs to the map and is freed by release_linemap_table.
  map->macro_locations = (location_t *) table->reallocator(nullptr, bytes);
  memset(map->macro_locations, 0, bytes);
  map->expansion_point = expansion_point;
  table->macro_maps.cache = table->macro_maps.used - 1;
  return map;
}

// Index i must be below token_count, as nothing here checks it. The result is the token's own
// location, from which resolution finds the pair again.
location_t set_macro_token_locations(macro_expansion_map *map, unsigned i, location_t spelling,
                                     location_t definition)
{
  map->macro_locations[2 * i] = spelling;
  map->macro_locations[2 * i + 1] = definition;
  return map->start_location + i;
}

// ---------------------------------------------------------------------------
// Handing out locations.

static location_t overflow_lines(linemap_table *table)
{
  table->highest_location = table->highest_line = max_ordinary_location - 1;
  table->max_column_hint = 1;
  return 0;
}

// Moves to to_line and returns the number of its start, with room for hint columns. It advances
// within the last map or, when that map's layout no longer suits, picks new bit widths first. Zero
// means that there is no map or no number left.
location_t allocate_line_location(linemap_table *table, unsigned to_line, unsigned hint)
{
  file_line_map *map = last_file_map(table);
  if (!map)
    return 0;
  // Once pinned at the top of the ordinary range the table stays full: a
  // map added there would start at 0 and hand out small numbers again.
  const location_t pinned = max_ordinary_location - 1;
  unsigned last_line = line_in_map(map, table->highest_line);
  int64_t delta = (int64_t) to_line - last_line;
  unsigned column_bits = map->column_and_span_bits - map->span_bits;
  location_t highest = table->highest_location;
  int64_t result;

  // A new layout is chosen when the line goes backwards, when a jump would waste numbers (100
  // lines at 12 bits score 1200, above 1000, while 80 lines score 960), when columns do not fit or
  // have far too much room, or when the range is filling up and bits must be saved.
  bool rearrange = delta < 0 || (delta > 10 && delta * map->column_and_span_bits > 1000)
                   || (uint64_t) hint >= (1ull << column_bits) || (hint <= 80 && column_bits >= 10)
                   || (highest > max_packed_span_location && map->span_bits)
                   || (highest > LINE_MAP_MAX_LOCATION_WITH_COLS
                       && (table->max_column_hint || highest >= pinned));
  if (!rearrange) {
    result = (int64_t) table->highest_line + (delta << map->column_and_span_bits);
    hint = table->max_column_hint;
  } else {
    unsigned span_bits;
    // Here columns are given up and a line takes a single number.
    if (hint > max_column_number || highest > LINE_MAP_MAX_LOCATION_WITH_COLS) {
      column_bits = 0;
      span_bits = 0;
      hint = 1;
      if (highest >= pinned)
        return overflow_lines(table);
    } else {
      // At least 7 column bits are used, and hint becomes the full room: 80 gives 128, while 200
      // needs 8 bits and gives 256.
      column_bits = 7;
      while ((1u << column_bits) <= hint)
        column_bits++;
      hint = 1u << column_bits;
      span_bits = highest <= max_packed_span_location ? table->default_span_bits : 0;
    }
    unsigned bits = column_bits + span_bits;
    unsigned highest_column = column_in_map(map, highest);
    // Changing the width alters how earlier numbers in the map decode. The last map is therefore
    // reused just while it is on its first line, its columns fit the new width, the line offset
    // fits in 32 bits and its span bits do not shrink.
    if (delta >= 0 && last_line == map->first_line && (highest_column >> column_bits) == 0
        && (((uint64_t) to_line - map->first_line) >> (32 - bits)) == 0
        && map->span_bits <= span_bits) {
      map->column_and_span_bits = (unsigned char) bits;
      map->span_bits = (unsigned char) span_bits;
    } else {
      // The same file continues in a fresh map. The pointer is replaced because adding a map can
      // move the array, and the widths are set afterwards because a new map starts with none.
      map = (file_line_map *) add_file_line_map(table, LC_RENAME, map->in_system_header,
                                                map->file_name, to_line);
      map->column_and_span_bits = (unsigned char) bits;
      map->span_bits = (unsigned char) span_bits;
    }
    result = (int64_t) map->start_location
             + ((int64_t) (to_line - map->first_line) << map->column_and_span_bits);
  }
  // The sum is kept in 64 bits so that running past the ordinary range shows up here instead of
  // wrapping.
  if (result > (int64_t) (max_ordinary_location - 1) || result < 0)
    return overflow_lines(table);
  table->highest_line = (location_t) result;
  if (table->highest_location < table->highest_line)
    table->highest_location = table->highest_line;
  table->max_column_hint = hint;
  return (location_t) result;
}

// Gives the place of a column on the line last allocated, so allocate_line_location normally comes
// first. Where columns are not available, the line's own number is returned.
location_t make_column_location(linemap_table *table, unsigned column)
{
  file_line_map *map = last_file_map(table);
  if (!map)
    return 0;
  if (column >= table->max_column_hint) {
    if (table->highest_line > LINE_MAP_MAX_LOCATION_WITH_COLS || column > max_column_number)
      return table->highest_line;
    // Asking for 50 extra columns avoids widening again for the next few tokens: with room for
    // 128, column 130 requests 180 and gets 256.
    location_t line_start =
        allocate_line_location(table, line_in_map(map, table->highest_line), column + 50);
    // Widening may have added a map, so the last one is fetched again.
    map = last_file_map(table);
    if (map->column_and_span_bits == map->span_bits)
      return line_start;
  }
  location_t result = table->highest_line + (column << map->span_bits);
  if (table->highest_location < result)
    table->highest_location = result;
  return result;
}

static location_t line_column_in_map(const linemap_table *table, const file_line_map *map,
                                     unsigned line, unsigned column)
{
  // Past the column limit the column is dropped, and the result is held below the lowest macro
  // token so that it cannot be taken for one.
  location_t result =
      map->start_location + ((line - map->first_line) << map->column_and_span_bits);
  if (result <= LINE_MAP_MAX_LOCATION_WITH_COLS)
    result += (column & low_mask(map->column_and_span_bits)) << map->span_bits;
  location_t lowest = lowest_macro_start(table);
  if (result >= lowest)
    result = lowest - 1;
  return result;
}

location_t make_line_column_location(linemap_table *table, const file_line_map *map,
                                     unsigned line, unsigned column)
{
  location_t result = line_column_in_map(table, map, line, column);
  // Raising the highest location makes maps added later start above the result.
  if (table->highest_location < result)
    table->highest_location = result;
  return result;
}

void add_module_map(linemap_table *table, location_t from, const char *module_name)
{
  file_line_map *map =
      (file_line_map *) add_file_line_map(table, LC_MODULE, false, module_name, 0);
  map->included_from = from;
  allocate_line_location(table, 0, 0);
}

location_t reopen_map_after_module(linemap_table *table, unsigned map_index)
{
  if (map_index == 0 || map_index > table->file_maps.used)
    return 0;
  const file_line_map *before = &table->file_maps.maps[map_index - 1];
  const file_line_map *after = map_index < table->file_maps.used
                                   ? &table->file_maps.maps[map_index]
                                   : nullptr;
  unsigned line = after ? line_in_map(before, after->start_location - 1) + 1
                        : line_in_map(before, table->highest_line) + 1;
  // These are copied because adding a map can move the array and leave before dangling.
  const char *name = before->file_name;
  unsigned sysp = before->in_system_header;
  location_t includer = before->included_from;
  file_line_map *map =
      (file_line_map *) add_file_line_map(table, LC_RENAME_VERBATIM, sysp, name, line);
  if (!map)
    return 0;
  // A rename inherits the includer of the map just before it, which need not belong to the file
  // resumed here, so the saved one is put back.
  map->included_from = includer;
  return map->start_location;
}

void set_map_includer(linemap_table *table, location_t location, location_t includer)
{
  file_line_map *map = const_cast<file_line_map *>(find_file_line_map(table, location));
  if (map)
    map->included_from = includer;
}

// ---------------------------------------------------------------------------
// Finding maps.

const file_line_map *find_file_line_map(linemap_table *table, location_t location)
{
  // A macro token number is not rejected below and would land in the last file map, so such a
  // location must be resolved first.
  if (!table)
    return nullptr;
  location = resolve_adhoc(table, location);
  line_map_array<file_line_map> &maps = table->file_maps;
  if (location < reserved_location_count || maps.used == 0)
    return nullptr;
  unsigned cache = maps.cache < maps.used ? maps.cache : 0;
  const file_line_map *cached = &maps.maps[cache];
  if (location >= cached->start_location
      && (cache + 1 == maps.used || location < maps.maps[cache + 1].start_location))
    return cached;
  // The cached start tells which side to search. With starts 32, 4096 and 8192 and the cache at 0,
  // location 5000 narrows to index 1.
  unsigned low = location < cached->start_location ? 0 : cache;
  unsigned high = location < cached->start_location ? cache : maps.used;
  // The last map whose start is not above the location.
  while (high - low > 1) {
    unsigned middle = low + (high - low) / 2;
    if (maps.maps[middle].start_location <= location)
      low = middle;
    else
      high = middle;
  }
  // When the search ends at index 0, its start may not have been compared yet; a location below
  // the first map has no map.
  if (maps.maps[low].start_location > location)
    return nullptr;
  maps.cache = low;
  return &maps.maps[low];
}

// Expects a location inside a macro map, which callers of macro_map_of establish with in_macro_map
// or a map lookup. For other locations it still gives some index, and 0 when there are no macro
// maps.
unsigned find_macro_map_index(linemap_table *table, location_t location)
{
  location = resolve_adhoc(table, location);
  line_map_array<macro_expansion_map> &maps = table->macro_maps;
  if (maps.used == 0)
    return 0;
  unsigned cache = maps.cache < maps.used ? maps.cache : 0;
  const macro_expansion_map *cached = &maps.maps[cache];
  if (location >= cached->start_location
      && location - cached->start_location < cached->token_count)
    return cache;
  // Starts decrease: the first map whose start is not above the location.
  unsigned low = 0, high = maps.used;
  // With starts 0x7FFFFFF6 and 0x7FFFFFF0, location 0x7FFFFFF2 rejects index 0 and settles on 1.
  while (low < high) {
    unsigned middle = low + (high - low) / 2;
    if (maps.maps[middle].start_location <= location)
      high = middle;
    else
      low = middle + 1;
  }
  if (low == maps.used)
    low = maps.used - 1;
  maps.cache = low;
  return low;
}

static const macro_expansion_map *macro_map_of(linemap_table *table, location_t resolved)
{
  return &table->macro_maps.maps[find_macro_map_index(table, resolved)];
}

const void *find_line_map(linemap_table *table, location_t location)
{
  if (!table)
    return nullptr;
  location = resolve_adhoc(table, location);
  if (location < reserved_location_count)
    return nullptr;
  if (in_macro_map(table, location))
    return macro_map_of(table, location);
  return find_file_line_map(table, location);
}

bool is_macro_expansion_map(const void *map)
{
  // Reads the start without knowing the map's type, so that field must come first in both types.
  // File maps start below max_ordinary_location and macro maps at or above it.
  return map && *(const location_t *) map >= max_ordinary_location;
}

bool check_macro_maps_present(const linemap_table *table)
{
  return table && table->macro_maps.used > 0;
}

const file_line_map *find_includer_map(linemap_table *table, const file_line_map *map)
{
  if (!table || !map || map->included_from < reserved_location_count)
    return nullptr;
  return find_file_line_map(table, map->included_from);
}

bool is_macro_expansion_location(linemap_table *table, location_t location)
{
  if (!table)
    return false;
  return in_macro_map(table, resolve_adhoc(table, location));
}

// ---------------------------------------------------------------------------
// Spans.

location_span get_location_span(linemap_table *table, location_t location)
{
  location_span span = {location, location};
  if (!table)
    return span;
  if (is_adhoc_location(location))
    return table->adhoc.entries[location & 0x7FFFFFFFu].span;
  if (location >= reserved_location_count && location <= max_packed_span_location
      && location < lowest_macro_start(table)) {
    const file_line_map *map = find_file_line_map(table, location);
    if (map) {
      // Map starts are aligned, so the low bits of the location hold the packed length. An offset
      // of 3 with 5 span bits puts the finish 96 above the start, and an offset of 0 gives a
      // single point.
      location_t offset = location & low_mask(map->span_bits);
      span.start = location - offset;
      span.finish = span.start + (offset << map->span_bits);
    }
  }
  return span;
}

bool check_location_has_no_span(linemap_table *table, location_t location)
{
  // An ad-hoc location counts as having a span even if its entry covers a single point.
  if (is_adhoc_location(location))
    return false;
  if (!table || location < reserved_location_count || in_macro_map(table, location))
    return true;
  const file_line_map *map = find_file_line_map(table, location);
  return !map || (location & low_mask(map->span_bits)) == 0;
}

location_t strip_location_span(linemap_table *table, location_t location)
{
  if (!table)
    return location;
  location = resolve_adhoc(table, location);
  // Macro token numbers use their low bits to tell tokens apart, so nothing may be masked off
  // there.
  if (location < reserved_location_count || in_macro_map(table, location))
    return location;
  const file_line_map *map = find_file_line_map(table, location);
  return map ? location & ~low_mask(map->span_bits) : location;
}

// ---------------------------------------------------------------------------
// Resolution and expansion.

location_t fetch_token_spelling_location(linemap_table *, const macro_expansion_map *map,
                                         location_t location)
{
  // The location must already be free of its ad-hoc layer and lie in this map.
  return map->macro_locations[2 * (location - map->start_location)];
}

// Follows a location out of nested macros, by expansion points in one mode and by the token's
// spelling or definition entry in the others. If map is given, it receives the file map of the
// result, or null when there is none.
location_t linemap_resolve_location(linemap_table *table, location_t location,
                                    resolve_mode mode, const file_line_map **map)
{
  if (map)
    *map = nullptr;
  if (!table)
    return location;
  location_t resolved = resolve_adhoc(table, location);
  if (resolved < reserved_location_count)
    return location;
  switch (mode) {
  case resolve_expansion_point:
    location = resolved;
    // An expansion point may itself be a token of an outer expansion, so this repeats until the
    // location is outside macros.
    while (in_macro_map(table, location))
      location = resolve_adhoc(table, macro_map_of(table, location)->expansion_point);
    break;
  case resolve_spelling_point:
  case resolve_definition_point:
    while (in_macro_map(table, resolved)) {
      const macro_expansion_map *macro = macro_map_of(table, resolved);
      unsigned token = resolved - macro->start_location;
      // The mode picks the member of the pair, 0 for spelling and 1 for definition. resolved
      // serves the macro test, while location keeps its ad-hoc layer for the caller.
      location = macro->macro_locations[2 * token + (mode == resolve_definition_point)];
      resolved = resolve_adhoc(table, location);
    }
    break;
  default:
    zav_unreachable();
  }
  if (map)
    *map = find_file_line_map(table, location);
  return location;
}

// *map must be the macro map holding location. A spelling that is itself a macro token is taken
// first, otherwise the expansion point, and *map then follows the new location.
location_t step_out_of_macro_token(linemap_table *table, location_t location, const void **map)
{
  const macro_expansion_map *macro = (const macro_expansion_map *) *map;
  location_t spelling =
      fetch_token_spelling_location(table, macro, resolve_adhoc(table, location));
  if (is_macro_expansion_location(table, spelling)) {
    *map = find_line_map(table, spelling);
    return spelling;
  }
  location = macro->expansion_point;
  *map = find_line_map(table, location);
  return location;
}

// Steps outward until a token is spelled in a real place outside system headers, or the location
// has left the macros. In the first case the result is still a macro token location and *map its
// macro map.
location_t unwind_to_user_location(linemap_table *table, location_t location,
                                   const void **map)
{
  const void *current = find_line_map(table, location);
  while (is_macro_expansion_map(current)) {
    location_t spelling = fetch_token_spelling_location(
        table, (const macro_expansion_map *) current, resolve_adhoc(table, location));
    if (resolve_adhoc(table, spelling) >= reserved_location_count
        && !check_spelled_in_system_header(table, spelling))
      break;
    location = step_out_of_macro_token(table, location, &current);
  }
  if (map)
    *map = current;
  return location;
}

// map has to be the one that holds location, and location must already be out of the macros;
// linemap_resolve_location can supply both. Data from an ad-hoc entry is kept even when its locus
// is reserved.
expanded_location linemap_expand_location(linemap_table *table, const file_line_map *map,
                                          location_t location)
{
  expanded_location result = expanded_location();
  if (!table)
    return result;
  if (is_adhoc_location(location)) {
    result.data = fetch_adhoc_data(table, location);
    location = fetch_adhoc_locus(table, location);
  }
  if (location < reserved_location_count)
    return result;
  zav_assert(map != nullptr);
  zav_assert(!in_macro_map(table, location));
  result.file = map->file_name;
  result.line = (int) line_in_map(map, location);
  result.column = (int) column_in_map(map, location);
  result.in_system_header = map->in_system_header != 0;
  return result;
}

bool check_spelled_in_system_header(linemap_table *table, location_t location)
{
  if (!table)
    return false;
  for (;;) {
    location = resolve_adhoc(table, location);
    if (location < reserved_location_count)
      return false;
    const void *map = find_line_map(table, location);
    if (!map)
      return false;
    if (!is_macro_expansion_map(map))
      return ((const file_line_map *) map)->in_system_header != 0;
    const macro_expansion_map *macro = (const macro_expansion_map *) map;
    location_t spelling = fetch_token_spelling_location(table, macro, location);
    // A built-in macro's tokens are spelled nowhere: ask about its use.
    location = resolve_adhoc(table, spelling) < reserved_location_count ? macro->expansion_point
                                                                         : spelling;
  }
}

// Follows the definition entries until they leave the macro maps. The token counts when its two
// entries agree at that last level: 5000 and 5000 give true, 5000 and 7000 give false.
bool check_spelled_in_macro_definition(linemap_table *table, location_t location)
{
  if (!table)
    return false;
  location = resolve_adhoc(table, location);
  if (!in_macro_map(table, location))
    return false;
  for (;;) {
    const macro_expansion_map *macro = macro_map_of(table, location);
    unsigned token = location - macro->start_location;
    location_t spelling = resolve_adhoc(table, macro->macro_locations[2 * token]);
    location_t definition = resolve_adhoc(table, macro->macro_locations[2 * token + 1]);
    if (!in_macro_map(table, definition))
      return spelling == definition;
    location = definition;
  }
}

// On success *a and *b become the two locations within the shared map; on null they stay as they
// were.
const macro_expansion_map *find_common_expansion_map(linemap_table *table, location_t *a,
                                                     location_t *b)
{
  if (!table)
    return nullptr;
  location_t x = resolve_adhoc(table, *a), y = resolve_adhoc(table, *b);
  const void *map_x = find_line_map(table, x);
  const void *map_y = find_line_map(table, y);
  while (is_macro_expansion_map(map_x) && is_macro_expansion_map(map_y) && map_x != map_y) {
    const macro_expansion_map *mx = (const macro_expansion_map *) map_x;
    const macro_expansion_map *my = (const macro_expansion_map *) map_y;
    // Macro maps are added with falling starts, so the lower one is newer. Moving that side out
    // first keeps the other from being stepped past a map that both share.
    if (mx->start_location < my->start_location) {
      x = resolve_adhoc(table, mx->expansion_point);
      map_x = find_line_map(table, x);
    } else {
      y = resolve_adhoc(table, my->expansion_point);
      map_y = find_line_map(table, y);
    }
  }
  if (map_x != map_y || !is_macro_expansion_map(map_x))
    return nullptr;
  *a = x;
  *b = y;
  return (const macro_expansion_map *) map_x;
}

const macro_expansion_map *find_common_map_of_pair(linemap_table *table, location_t a,
                                                   location_t b, location_t *a_out,
                                                   location_t *b_out)
{
  const macro_expansion_map *map = find_common_expansion_map(table, &a, &b);
  if (map) {
    *a_out = a;
    *b_out = b;
  }
  return map;
}

// Positive means that a comes first, negative that b does. Macro tokens are compared by expansion
// point and, on a tie, by position in a common macro map: tokens 2 and 5 give 3.
int linemap_compare_locations(linemap_table *table, location_t a, location_t b)
{
  if (!table)
    return (int) (b - a);
  a = resolve_adhoc(table, a);
  b = resolve_adhoc(table, b);
  if (a == b)
    return 0;
  bool a_in_macro = in_macro_map(table, a);
  location_t ea = a_in_macro ? linemap_resolve_location(table, a, resolve_expansion_point, nullptr)
                             : a;
  location_t eb = in_macro_map(table, b)
                      ? linemap_resolve_location(table, b, resolve_expansion_point, nullptr)
                      : b;
  if (ea == eb && a_in_macro) {
    location_t x = a, y = b;
    const macro_expansion_map *map = find_common_expansion_map(table, &x, &y);
    if (map)
      return (int) ((y - map->start_location) - (x - map->start_location));
    // Without columns, tokens of two expansions on one line can meet here.
    zav_assert(ea > LINE_MAP_MAX_LOCATION_WITH_COLS);
  }
  return (int) (eb - ea);
}

// Shifts a location along its line and gives the original back when the result cannot be
// expressed. A shifted result is rebuilt from line and column, so it carries no packed span or
// ad-hoc data.
location_t offset_location_by_columns(linemap_table *table, location_t location, int columns)
{
  if (!table || columns == 0)
    return location;
  location_t resolved = resolve_adhoc(table, location);
  if (resolved < reserved_location_count || in_macro_map(table, resolved))
    return location;
  const file_line_map *map = nullptr;
  location_t spelling = linemap_resolve_location(table, location, resolve_spelling_point, &map);
  spelling = resolve_adhoc(table, spelling);
  if (!map)
    return location;
  // Columns are scaled by the span bits: 3 columns at 5 bits move 96 numbers.
  int64_t shifted = (int64_t) spelling + ((int64_t) columns << map->span_bits);
  if ((int64_t) map->start_location >= shifted)
    return location;
  unsigned line = line_in_map(map, spelling);
  unsigned index = (unsigned) (map - table->file_maps.maps);
  while (index + 1 < table->file_maps.used
         && shifted >= (int64_t) table->file_maps.maps[index + 1].start_location) {
    const file_line_map *next = &table->file_maps.maps[index + 1];
    // A line may go on in a later map after its layout was widened, so renames within the same
    // file are followed as long as they start no later than this line.
    if (next->reason != LC_RENAME || !next->file_name || !map->file_name
        || strcmp(next->file_name, map->file_name) != 0 || next->first_line > line)
      return location;
    map = next;
    index++;
  }
  int64_t column = (int64_t) column_in_map(map, spelling) + columns;
  unsigned column_bits = map->column_and_span_bits - map->span_bits;
  if (column < 0 || column >= ((int64_t) 1 << column_bits))
    return location;
  location_t result = line_column_in_map(table, map, line, (unsigned) column);
  // Numbers above the highest one handed out stand for nothing yet, and one found in another map
  // would decode with that map's widths.
  if (result > table->highest_location || find_file_line_map(table, result) != map)
    return location;
  return result;
}

unsigned locate_expansion_line(linemap_table *table, location_t location)
{
  const file_line_map *map = nullptr;
  location = linemap_resolve_location(table, location, resolve_expansion_point, &map);
  return map ? line_in_map(map, location) : 0;
}

const char *locate_expansion_file(linemap_table *table, location_t location)
{
  const file_line_map *map = nullptr;
  linemap_resolve_location(table, location, resolve_expansion_point, &map);
  return map ? map->file_name : nullptr;
}

const char *fetch_expanded_macro_name(const macro_expansion_map *map)
{
  // Reads the first member of the identifier node as its name pointer, so the node must keep that
  // pointer first.
  return *(const char *const *) map->macro;
}

bool find_last_location_of_file(linemap_table *table, const char *file_name, location_t *out)
{
  if (!table || table->file_maps.used == 0)
    return false;
  // The newest maps are tried first, as a file may own several. A map ends one below the next
  // map's start, for example at 16543 before 16544, and the final map at the highest location
  // handed out. On false, *out is untouched.
  for (unsigned i = table->file_maps.used; i-- > 0;) {
    const file_line_map *map = &table->file_maps.maps[i];
    if (map->file_name && compare_file_names(map->file_name, file_name) == 0) {
      *out = i + 1 == table->file_maps.used ? table->highest_location
                                            : table->file_maps.maps[i + 1].start_location - 1;
      return true;
    }
  }
  return false;
}

void report_unclosed_files(linemap_table *table)
{
  if (!table)
    return;
  const file_line_map *map = last_file_map(table);
  // Climbs from the last map through its includers and stops at the outermost file, whose includer
  // is 0, so that one is not reported.
  while (map && map->included_from) {
    fprintf(stderr, "line-map: file \"%s\" entered but not left\n", map->file_name);
    map = find_includer_map(table, map);
  }
}
