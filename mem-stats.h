// Memory-usage statistics of vectors and hash tables.  The objects exist
// for the whole run; in this program nothing records into them.
#ifndef ZAV_MEM_STATS_H
#define ZAV_MEM_STATS_H

#include <cstddef>

#include "hash-table.h"

enum mem_alloc_origin {
  HASH_TABLE_ORIGIN,
  HASH_MAP_ORIGIN,
  HASH_SET_ORIGIN,
  VEC_ORIGIN,
  BITMAP_ORIGIN,
  MULK_ORIGIN,
  ALLOC_POOL_ORIGIN,
  MEM_ALLOC_ORIGIN_LENGTH
};

extern const char *const mem_alloc_origin_names[MEM_ALLOC_ORIGIN_LENGTH];

// One allocation site.
struct mem_location {
  const char *file;
  const char *function;
  int line;
  mem_alloc_origin origin;
};

// What one site allocated.
struct mem_usage {
  mem_location location;
  size_t element_size;
  size_t allocated; // bytes now live (the leak at exit)
  size_t peak;      // greatest live bytes
  size_t times;     // allocations
  size_t items;     // elements now live
  size_t peak_items;
};

struct mem_location_hash : zero_one_markers<const mem_location *> {
  typedef const mem_location *value_type;
  typedef const mem_location *compare_type;
  static hashval_t hash(const mem_location *l);
  static bool equal(const mem_location *a, const mem_location *b);
  static void remove(const mem_location *&) {}
};

struct mem_pointer_record {
  mem_usage *usage;
  size_t size;
  size_t items;
};

class mem_alloc_description {
public:
  mem_alloc_description();
  ~mem_alloc_description();
  mem_alloc_description(const mem_alloc_description &) = delete;
  mem_alloc_description &operator=(const mem_alloc_description &) = delete;

  // Counts one allocation of COUNT elements of ELEMENT_SIZE bytes at POINTER
  // by the site (file, function, line) of ORIGIN.
  void record_allocation(const void *pointer, mem_alloc_origin origin,
                         const char *file, const char *function, int line,
                         size_t count, size_t element_size);
  // Takes POINTER's bytes off its site; more than the site holds is an
  // internal consistency failure.
  void release_allocation(const void *pointer);
  // The usage record of a site, or null.
  mem_usage *find_site(mem_alloc_origin origin, const char *file,
                       const char *function, int line);
  // Prints the usage table of ORIGIN on stderr.
  void dump(mem_alloc_origin origin);

private:
  hash_map<mem_location_hash, mem_usage *> m_sites;
  hash_map<pointer_hash<const mem_usage>, const mem_location *> m_locations;
  hash_map<pointer_hash<const void>, mem_pointer_record> m_pointers;
};

// Built before main and destroyed at exit.
extern mem_alloc_description vec_mem_usage;
// Built on first use and destroyed at exit.
mem_alloc_description &hash_table_mem_usage();

#endif
