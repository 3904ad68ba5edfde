// Memory-usage statistics.
#include "mem-stats.h"

#include <cstdio>
#include <cstring>

#include "support/consistency.h"
#include "support/sort.h"

// Keeps live bytes, live elements, their peaks and an allocation count for each allocation site.
// record_allocation finds or creates the site's record and notes under the pointer what it added;
// release_allocation looks that pointer up and takes the same amounts off, so a release needs no
// size. The records belong to m_sites, while the other two maps only point at or into them. dump
// reads the records of one origin and changes none. The names are indexed by mem_alloc_origin, so
// their order must follow the enum.
const char *const mem_alloc_origin_names[MEM_ALLOC_ORIGIN_LENGTH] = {
    "Hash tables", "Hash maps", "Hash sets", "Heap vectors",
    "Bitmaps",     "MULK memory", "Allocation pool"};

// Origin seeds the file hash and that result seeds the function hash. Names are hashed by content,
// since equal compares them with strcmp and equal keys must hash alike.
hashval_t mem_location_hash::hash(const mem_location *l) {
  hashval_t h = hash_bytes_seeded(l->file, strlen(l->file), (uint32_t)l->origin);
  h = hash_bytes_seeded(l->function, strlen(l->function), h);
  return h ^ (hashval_t)l->line;
}

bool mem_location_hash::equal(const mem_location *a, const mem_location *b) {
  return a->line == b->line && a->origin == b->origin &&
         strcmp(a->file, b->file) == 0 && strcmp(a->function, b->function) == 0;
}

mem_alloc_description::mem_alloc_description()
    : m_sites(13), m_locations(13), m_pointers(13) {}

// The keys of m_sites lie inside the blocks freed here, so no lookup may follow.
mem_alloc_description::~mem_alloc_description() {
  for (auto &e : m_sites)
    free(e.value);
}

mem_usage *mem_alloc_description::find_site(mem_alloc_origin origin,
                                            const char *file,
                                            const char *function, int line) {
  mem_location key = {file, function, line, origin};
  mem_usage **found = m_sites.get(&key);
  return found ? *found : nullptr;
}

void mem_alloc_description::record_allocation(const void *pointer,
                                              mem_alloc_origin origin,
                                              const char *file,
                                              const char *function, int line,
                                              size_t count,
                                              size_t element_size) {
  mem_usage *usage = find_site(origin, file, function, line);
  if (!usage) {
    usage = static_cast<mem_usage *>(checked_calloc(1, sizeof(mem_usage)));
    usage->location = {file, function, line, origin};
    usage->element_size = element_size;
    // The key is the location inside the new record, so it lives as long as the record. The file
    // and function strings are not copied and must outlive it too.
    m_sites.put(&usage->location, usage);
    m_locations.put(usage, &usage->location);
  }
  size_t bytes = count * element_size;
  usage->times++;
  usage->allocated += bytes;
  usage->items += count;
  // Peaks never fall: allocating 100 bytes, releasing them and allocating 60 leaves allocated 60,
  // peak 100 and times 2.
  if (usage->allocated > usage->peak)
    usage->peak = usage->allocated;
  if (usage->items > usage->peak_items)
    usage->peak_items = usage->items;
  m_pointers.put(pointer, {usage, bytes, count});
}

void mem_alloc_description::release_allocation(const void *pointer) {
  mem_pointer_record *record = m_pointers.get(pointer);
  if (!record)
    return;
  mem_usage *usage = record->usage;
  if (record->size > usage->allocated)
    report_consistency_failure("mem-stats.cc", 153, "release_overhead");
  usage->allocated -= record->size;
  // Clamped, so the unsigned item count stops at 0 instead of wrapping.
  usage->items -= record->items < usage->items ? record->items : usage->items;
  // Comes last because the subtractions above still read the record.
  m_pointers.remove(pointer);
}

static void print_dashes() {
  fprintf(stderr, "%s\n",
          "------------------------------------------------------------------"
          "------------------------------------------------------------------"
          "--------");
}

// An amount in units, k or M.
static unsigned long scaled(size_t amount) {
  // 10239 prints as is, 10240 as 10k, 10485759 as 10239k and 10485760 as 10M. scale_suffix must
  // keep the same limits.
  if (amount > 10485759)
    return (unsigned long)(amount / 1048576);
  if (amount >= 10240)
    return (unsigned long)(amount / 1024);
  return (unsigned long)amount;
}
static char scale_suffix(size_t amount) {
  return amount > 10485759 ? 'M' : amount >= 10240 ? 'k' : ' ';
}

static double percent(size_t part, size_t whole) {
  return whole ? 100.0 * (double)part / (double)whole : 0.0;
}

// Descending by leak, then peak, then times.
static int compare_usage(const void *a, const void *b) {
  const mem_usage *x = *static_cast<const mem_usage *const *>(a);
  const mem_usage *y = *static_cast<const mem_usage *const *>(b);
  if (x->allocated != y->allocated)
    return x->allocated > y->allocated ? -1 : 1;
  if (x->peak != y->peak)
    return x->peak > y->peak ? -1 : 1;
  if (x->times != y->times)
    return x->times > y->times ? -1 : 1;
  return 0;
}

static void print_header(const char *name) {
  // Each width covers a number, its suffix and any percentage before it: 16 for Peak is 6 for the
  // leak's ":%4.1f%%" plus 9 digits and a suffix.
  fprintf(stderr, "%-48s %10s%11s%16s%10s%17s%11s\n", name, "sizeof(T)", "Leak",
          "Peak", "Times", "Leak items", "Peak items");
}

void mem_alloc_description::dump(mem_alloc_origin origin) {
  size_t count = 0;
  for (auto &e : m_sites)
    if (e.value->location.origin == origin)
      count++;
  mem_usage **rows =
      static_cast<mem_usage **>(checked_malloc((count ? count : 1) * sizeof(mem_usage *)));
  size_t n = 0, total_leak = 0, total_times = 0, total_items = 0;
  for (auto &e : m_sites)
    if (e.value->location.origin == origin) {
      rows[n++] = e.value;
      total_leak += e.value->allocated;
      total_times += e.value->times;
      total_items += e.value->items;
    }
  sort_array(rows, n, sizeof(mem_usage *), compare_usage);

  fprintf(stderr, "\n");
  print_dashes();
  print_header(mem_alloc_origin_names[origin]);
  print_dashes();
  // Walks the descending order backwards, so the largest leak lands just above the totals.
  for (size_t i = n; i-- > 0;) {
    const mem_usage *u = rows[i];
    const char *file = u->location.file;
    // Keeps what follows the last "zav/": "a/zav/b/zav/c.cc" becomes "c.cc".
    for (const char *p = strstr(file, "zav/"); p; p = strstr(p + 1, "zav/"))
      file = p + 4;
    // Holds the 48 characters of the first column and the terminator; snprintf cuts longer sites.
    char site[49];
    snprintf(site, sizeof site, "%s:%i (%s)", file, u->location.line,
             u->location.function);
    fprintf(stderr,
            "%-48s %10lu%10lu%c:%4.1f%%%9lu%c%10lu:%4.1f%%%10lu%c%10lu%c\n",
            site, (unsigned long)u->element_size, scaled(u->allocated),
            scale_suffix(u->allocated), percent(u->allocated, total_leak),
            scaled(u->peak), scale_suffix(u->peak), (unsigned long)u->times,
            percent(u->times, total_times), scaled(u->items),
            scale_suffix(u->items), scaled(u->peak_items),
            scale_suffix(u->peak_items));
  }
  print_dashes();
  print_header(mem_alloc_origin_names[origin]);
  print_dashes();
  // "Total" and 64 more columns make 69, where a row's leak digits end: 48 + 1 + 10 + 10.
  fprintf(stderr, "%s%64lu%c%25lu%c%16lu%c\n", "Total", scaled(total_leak),
          scale_suffix(total_leak), scaled(total_times),
          scale_suffix(total_times), scaled(total_items),
          scale_suffix(total_items));
  print_dashes();
  fprintf(stderr, "\n");
  free(rows);
}

mem_alloc_description vec_mem_usage;

// A local static is ready even when another file's static constructor calls this, which the global
// vec_mem_usage cannot promise.
mem_alloc_description &hash_table_mem_usage() {
  static mem_alloc_description usage;
  return usage;
}
