// The non-template parts of hash_table: prime sizing, slot arrays and the
// checking failure.
#include "hash-table.h"

#include <cstdio>

#include "support/consistency.h"

// Turns a requested table size into the index of a prime, and hands out zeroed slot arrays from
// the collector or the heap and takes them back, reporting a consistency failure when no prime is
// large enough or the collector gives no memory.
unsigned hash_table_higher_prime_index(unsigned long n) {
  int index = prime_table_index_at_least(n);
  if (index < 0)
    report_consistency_failure("hash-table.cc", 99, "hash_table_higher_prime_index");
  return (unsigned)index;
}

void hashtab_chk_error() {
  fprintf(stderr, "hash table checking failed: equal operator returns true "
                  "for a pair of values with a different hash value\n");
  report_consistency_failure("hash-table.cc", 137, "hashtab_chk_error");
}

void *hash_table_alloc_slots(size_t count, size_t size, bool collector_owned) {
  if (!collector_owned)
    return checked_calloc(count, size);
  void *slots = mulk_internal_cleared_alloc(count * size, nullptr, size, count);
  if (!slots)
    report_consistency_failure("hash-table.h", 769, "alloc_entries");
  return slots;
}

// The flag must be the one the array was allocated with, since it alone selects the matching
// release.
void hash_table_free_slots(void *slots, bool collector_owned) {
  if (collector_owned)
    mulk_release(slots);
  else
    free(slots);
}
