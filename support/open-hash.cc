// open_hash_table and the hashes beside it.
#include "support/open-hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/checked-alloc.h"
#include "support/primes.h"

// Implements an open-addressing hash table of pointers with double hashing, plus hash and equality
// functions for strings, pointers and byte ranges. Slot counts are primes named by prime_index,
// which gives both the first index and the step of a probe, so slots, slot_count and prime_index
// must change together. A removed entry leaves a marker that keeps later probes going;
// element_count includes these markers, and deleted_count tells how many there are. Inserting
// through find_open_hash_table_slot_hashed rebuilds the table at three quarters full, which drops
// the markers and moves the slots.
unsigned open_hash_table_prime_index(uint64_t n) {
  int index = prime_table_index_at_least(n);
  if (index < 0) {
    fprintf(stderr, "Cannot find prime bigger than %lu\n", (unsigned long)n);
    abort();
  }
  return (unsigned)index;
}

static inline bool live_entry(void *entry) {
  return entry != OPEN_HASH_EMPTY && entry != OPEN_HASH_DELETED;
}

// The allocator that takes an argument wins when both are set. Either must return zeroed memory,
// since nobody clears the new slots before they are read as empty.
static void **allocate_slots(open_hash_table *table, size_t count) {
  if (table->alloc_with_arg_fn)
    return static_cast<void **>(
        table->alloc_with_arg_fn(table->alloc_arg, count, sizeof(void *)));
  return static_cast<void **>(table->alloc_fn(count, sizeof(void *)));
}

// With neither function set nothing is freed, which suits memory whose lifetime is managed
// elsewhere.
static void free_block(open_hash_table *table, void *block) {
  if (table->free_with_arg_fn)
    table->free_with_arg_fn(table->alloc_arg, block);
  else if (table->free_fn)
    table->free_fn(block);
}

// The record and the slots may come from different allocators, but both are released through
// freer. size is a minimum number of slots, not of entries: 128 gives 251 slots, and the first
// rebuild comes when 189 are in use.
open_hash_table *create_open_hash_table_typed(
    size_t size, open_hash_fn hash, open_equal_fn equal, open_delete_fn del,
    open_alloc_fn record_alloc, open_alloc_fn slot_alloc, open_free_fn freer) {
  unsigned index = open_hash_table_prime_index(size);
  size = table_size_primes[index].prime;
  open_hash_table *table =
      static_cast<open_hash_table *>(record_alloc(1, sizeof(open_hash_table)));
  if (!table)
    return nullptr;
  // Zeroes the counters and also the with-argument functions, so that allocate_slots and
  // free_block fall back to the plain ones stored below.
  memset(table, 0, sizeof *table);
  table->slots = static_cast<void **>(slot_alloc(size, sizeof(void *)));
  // Without slots the record is of no use, so it is given back before reporting failure.
  if (!table->slots) {
    if (freer)
      freer(table);
    return nullptr;
  }
  table->slot_count = size;
  table->prime_index = index;
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_fn = slot_alloc;
  table->free_fn = freer;
  return table;
}

open_hash_table *create_open_hash_table_alloc(size_t size, open_hash_fn hash,
                                              open_equal_fn equal,
                                              open_delete_fn del,
                                              open_alloc_fn alloc,
                                              open_free_fn freer) {
  return create_open_hash_table_typed(size, hash, equal, del, alloc, alloc,
                                      freer);
}

static void *checked_calloc_fn(size_t count, size_t size) {
  return checked_calloc(count, size);
}

open_hash_table *create_open_hash_table(size_t size, open_hash_fn hash,
                                        open_equal_fn equal,
                                        open_delete_fn del) {
  return create_open_hash_table_alloc(size, hash, equal, del, checked_calloc_fn,
                                      free);
}

// Uses plain calloc, so running out of memory comes back as null, here and later from an inserting
// slot lookup.
open_hash_table *try_create_open_hash_table(size_t size, open_hash_fn hash,
                                            open_equal_fn equal,
                                            open_delete_fn del) {
  return create_open_hash_table_alloc(size, hash, equal, del, calloc, free);
}

open_hash_table *create_open_hash_table_with_arg(
    size_t size, open_hash_fn hash, open_equal_fn equal, open_delete_fn del,
    void *arg, open_alloc_with_arg_fn alloc, open_free_with_arg_fn freer) {
  unsigned index = open_hash_table_prime_index(size);
  size = table_size_primes[index].prime;
  open_hash_table *table =
      static_cast<open_hash_table *>(alloc(arg, 1, sizeof(open_hash_table)));
  if (!table)
    return nullptr;
  memset(table, 0, sizeof *table);
  table->slots = static_cast<void **>(alloc(arg, size, sizeof(void *)));
  if (!table->slots) {
    if (freer)
      freer(arg, table);
    return nullptr;
  }
  table->slot_count = size;
  table->prime_index = index;
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_arg = arg;
  table->alloc_with_arg_fn = alloc;
  table->free_with_arg_fn = freer;
  return table;
}

// Changes no entry and no slot. On a table in use, the new hash must agree with the old one or
// entries are no longer found, and the new freer must accept the blocks already held. The plain
// alloc_fn and free_fn stay as fallbacks for null arguments.
void set_open_hash_table_functions(open_hash_table *table, open_hash_fn hash,
                                   open_equal_fn equal, open_delete_fn del,
                                   void *arg, open_alloc_with_arg_fn alloc,
                                   open_free_with_arg_fn freer) {
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_arg = arg;
  table->alloc_with_arg_fn = alloc;
  table->free_with_arg_fn = freer;
}

void delete_open_hash_table(open_hash_table *table) {
  if (table->delete_fn)
    for (size_t i = table->slot_count; i-- > 0;)
      if (live_entry(table->slots[i]))
        table->delete_fn(table->slots[i]);
  // The slots go first, because both the slot pointer and the free function are read from the
  // record.
  free_block(table, table->slots);
  free_block(table, table);
}

void empty_open_hash_table(open_hash_table *table) {
  if (table->delete_fn)
    for (size_t i = table->slot_count; i-- > 0;)
      if (live_entry(table->slots[i]))
        table->delete_fn(table->slots[i]);
  // A large array is replaced by one of 251 slots (the prime for 128);
  // its size and prime index go with it, or later probes would run past
  // the new array.  When the small array cannot be had, the old one is
  // kept and cleared.
  void **small = nullptr;
  // 131072 slots of 8 bytes are 1 MiB; up to that size clearing the array in place is enough.
  if (table->slot_count > 131072) {
    unsigned index = open_hash_table_prime_index(128);
    size_t size = table_size_primes[index].prime;
    small = allocate_slots(table, size);
    if (small) {
      free_block(table, table->slots);
      table->slots = small;
      table->slot_count = size;
      table->prime_index = index;
    }
  }
  if (!small)
    memset(table->slots, 0, table->slot_count * sizeof(void *));
  table->element_count = 0;
  table->deleted_count = 0;
}

// The first empty slot on HASH's probe path, in a table without deleted
// markers.
static void **find_empty_slot_for_expand(open_hash_table *table,
                                         uint32_t hash) {
  // No equality test is needed, as the entries being moved are already distinct. A deleted marker
  // in a freshly allocated array means corruption, hence the aborts.
  size_t index = prime_table_mod(hash, table->prime_index);
  void **slot = &table->slots[index];
  if (*slot == OPEN_HASH_EMPTY)
    return slot;
  if (*slot == OPEN_HASH_DELETED)
    abort();
  size_t step = prime_table_mod_step(hash, table->prime_index);
  for (;;) {
    index += step;
    if (index >= table->slot_count)
      index -= table->slot_count;
    slot = &table->slots[index];
    if (*slot == OPEN_HASH_EMPTY)
      return slot;
    if (*slot == OPEN_HASH_DELETED)
      abort();
  }
}

// Rebuilds the table without deleted markers, resized when it is too full
// or too sparse; 0 when the new array cannot be allocated.
static int expand_open_hash_table(open_hash_table *table) {
  void **old_slots = table->slots;
  size_t old_count = table->slot_count;
  // Markers are not carried over, so only live entries decide the new size.
  size_t live = table->element_count - table->deleted_count;
  unsigned new_index = table->prime_index;
  size_t new_count = old_count;
  size_t sparse_limit = 8 * live > 32 ? 8 * live : 32;
  // With 251 slots, 189 live entries ask for at least 378 slots and 20 ask for at least 40, since
  // 251 is above 8 * 20. With 100 the size stays and the rebuild just clears markers. The floor of
  // 32 keeps tiny tables from shrinking.
  if (old_count < 2 * live || old_count > sparse_limit) {
    new_index = open_hash_table_prime_index(2 * live);
    new_count = table_size_primes[new_index].prime;
  }
  void **new_slots = allocate_slots(table, new_count);
  if (!new_slots)
    return 0;
  table->slots = new_slots;
  table->slot_count = new_count;
  table->prime_index = new_index;
  table->element_count = live;
  table->deleted_count = 0;
  // Here hash_fn receives stored entries, while the lookups give it keys. It must return the same
  // value for an entry and for the key that finds it.
  for (size_t i = 0; i < old_count; i++)
    if (live_entry(old_slots[i]))
      *find_empty_slot_for_expand(table, table->hash_fn(old_slots[i])) =
          old_slots[i];
  free_block(table, old_slots);
  return 1;
}

// Returns the entry itself, or OPEN_HASH_EMPTY when there is none. equal_fn gets the stored entry
// first and the key second. HASH must be what hash_fn gives for the matching entry, or the probe
// starts in the wrong place.
void *find_open_hash_table_entry_hashed(open_hash_table *table,
                                        const void *key, uint32_t hash) {
  table->search_count++;
  size_t index = prime_table_mod(hash, table->prime_index);
  void *entry = table->slots[index];
  if (entry == OPEN_HASH_EMPTY ||
      (entry != OPEN_HASH_DELETED && table->equal_fn(entry, key)))
    return entry;
  size_t step = prime_table_mod_step(hash, table->prime_index);
  // Ends only at a match or an empty slot. Inserting keeps part of the array empty, and markers
  // count as used, so such a slot exists. Because the slot count is prime, the steps reach it.
  for (;;) {
    table->collision_count++;
    index += step;
    if (index >= table->slot_count)
      index -= table->slot_count;
    entry = table->slots[index];
    if (entry == OPEN_HASH_EMPTY ||
        (entry != OPEN_HASH_DELETED && table->equal_fn(entry, key)))
      return entry;
  }
}

void *find_open_hash_table_entry(open_hash_table *table, const void *key) {
  return find_open_hash_table_entry_hashed(table, key, table->hash_fn(key));
}

void **find_open_hash_table_slot_hashed(open_hash_table *table,
                                        const void *key, uint32_t hash,
                                        int insert) {
  // The test counts markers too: 189 of 251 slots qualify, since 756 >= 753. The rebuild happens
  // before the search, even if the key is already present, so slot pointers from earlier calls do
  // not survive an insert.
  if (insert == OPEN_INSERT &&
      table->element_count * 4 >= table->slot_count * 3 &&
      !expand_open_hash_table(table))
    return nullptr;
  table->search_count++;
  void **first_deleted = nullptr;
  size_t index = prime_table_mod(hash, table->prime_index);
  void **slot = &table->slots[index];
  size_t step = 0;
  for (;;) {
    void *entry = *slot;
    if (entry == OPEN_HASH_EMPTY)
      break;
    if (entry == OPEN_HASH_DELETED) {
      // Remembers the first marker but keeps probing, because the key may still sit further along
      // the path; stopping here could insert it twice.
      if (!first_deleted)
        first_deleted = slot;
    } else if (table->equal_fn(entry, key)) {
      return slot;
    }
    if (!step)
      step = prime_table_mod_step(hash, table->prime_index);
    table->collision_count++;
    index += step;
    if (index >= table->slot_count)
      index -= table->slot_count;
    slot = &table->slots[index];
  }
  if (insert == OPEN_NO_INSERT)
    return nullptr;
  if (first_deleted) {
    // element_count already includes the marker. With 10 elements and 3 deleted, reuse gives 10
    // and 2, so the live count goes from 7 to 8.
    table->deleted_count--;
    *first_deleted = OPEN_HASH_EMPTY;
    return first_deleted;
  }
  // Counts the entry before it is stored. The caller must fill the returned slot, which it
  // recognises as new by its empty value.
  table->element_count++;
  return slot;
}

void **find_open_hash_table_slot(open_hash_table *table, const void *key,
                                 int insert) {
  return find_open_hash_table_slot_hashed(table, key, table->hash_fn(key),
                                          insert);
}

void remove_open_hash_table_entry_hashed(open_hash_table *table,
                                         const void *key, uint32_t hash) {
  // Without insertion the table is not rebuilt, so removal needs no memory and leaves other slots
  // in place.
  void **slot = find_open_hash_table_slot_hashed(table, key, hash, OPEN_NO_INSERT);
  if (!slot)
    return;
  if (table->delete_fn)
    table->delete_fn(*slot);
  *slot = OPEN_HASH_DELETED;
  // A marker stays instead of an empty slot, since an empty one would cut off entries whose probe
  // path passes through here. element_count is left alone for the same reason.
  table->deleted_count++;
}

void remove_open_hash_table_entry(open_hash_table *table, const void *key) {
  remove_open_hash_table_entry_hashed(table, key, table->hash_fn(key));
}

// Removes by position, without a search. The slot must belong to the current array and hold a live
// entry; otherwise the program aborts.
void clear_open_hash_table_slot(open_hash_table *table, void **slot) {
  if (slot < table->slots || slot >= table->slots + table->slot_count ||
      !live_entry(*slot))
    abort();
  if (table->delete_fn)
    table->delete_fn(*slot);
  *slot = OPEN_HASH_DELETED;
  table->deleted_count++;
}

// Stops early when the callback returns 0. The callback may clear the slot it is given, but an
// insert could rebuild the array under the loop and make it miss or repeat entries.
void traverse_open_hash_table_fixed(open_hash_table *table,
                                    open_traverse_fn callback, void *data) {
  for (size_t i = 0; i < table->slot_count; i++)
    if (live_entry(table->slots[i]) && !callback(&table->slots[i], data))
      break;
}

void traverse_open_hash_table(open_hash_table *table, open_traverse_fn callback,
                              void *data) {
  size_t live = table->element_count - table->deleted_count;
  size_t sparse_limit = 8 * live > 32 ? 8 * live : 32;
  // Shrinks a sparse table first so that fewer slots are walked. This moves entries, so callers
  // holding slot pointers need the fixed variant. A failed allocation is harmless: the old array
  // is walked.
  if (table->slot_count > sparse_limit)
    expand_open_hash_table(table);
  traverse_open_hash_table_fixed(table, callback, data);
}

size_t open_hash_table_capacity(const open_hash_table *table) {
  return table->slot_count;
}

size_t open_hash_table_count(const open_hash_table *table) {
  return table->element_count - table->deleted_count;
}

double open_hash_table_collision_ratio(const open_hash_table *table) {
  if (!table->search_count)
    return 0.0;
  // Average number of extra probes for each search, so it can exceed 1. Probes made during a
  // rebuild are not counted.
  return (double)table->collision_count / (double)table->search_count;
}

uint32_t hash_c_string(const void *text) {
  uint32_t r = 0;
  // Unsigned characters make bytes above 127 hash alike whether or not char is signed. The
  // arithmetic wraps modulo 2^32: "a" (97) gives -16, stored as 4294967280, and an empty string
  // gives 0.
  for (const unsigned char *p = static_cast<const unsigned char *>(text); *p; p++)
    r = r * 67 + *p - 113;
  return r;
}

int c_strings_equal(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Compares identity, so it belongs with a hash of the address such as mix_pointer_bits, not with
// one of the contents.
int pointers_equal(const void *a, const void *b) { return a == b; }

// One mixing round of the lookup2 hash.
#define LOOKUP2_MIX(a, b, c)                                                   \
  do {                                                                         \
    a -= b; a -= c; a ^= (c >> 13);                                            \
    b -= c; b -= a; b ^= (a << 8);                                             \
    c -= a; c -= b; c ^= (b >> 13);                                            \
    a -= b; a -= c; a ^= (c >> 12);                                            \
    b -= c; b -= a; b ^= (a << 16);                                            \
    c -= a; c -= b; c ^= (b >> 5);                                             \
    a -= b; a -= c; a ^= (c >> 3);                                             \
    b -= c; b -= a; b ^= (a << 10);                                            \
    c -= a; c -= b; c ^= (b >> 15);                                            \
  } while (0)

uint32_t mix_pointer_bits(const void *pointer) {
  uint64_t v = (uint64_t)(uintptr_t)pointer;
  // The two halves of the address enter separately, so pointers that differ only in the high 32
  // bits still mix differently. Results follow addresses and can change from run to run.
  uint32_t a = 0x9e3779b9u + (uint32_t)(v >> 32);
  uint32_t b = 0x9e3779b9u + (uint32_t)v;
  uint32_t c = 0x42135234u;
  LOOKUP2_MIX(a, b, c);
  return c;
}

// Takes 12 bytes a round into a, b and c, then the tail. An earlier result can be passed as SEED
// to chain several ranges into one hash.
uint32_t hash_bytes_seeded(const void *bytes, size_t length, uint32_t seed) {
  const unsigned char *k = static_cast<const unsigned char *>(bytes);
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = seed;
  size_t len = length;
  // Aligned input could be read as words; byte reads give the same
  // little-endian result and are always safe.
  while (len >= 12) {
    a += k[0] + ((uint32_t)k[1] << 8) + ((uint32_t)k[2] << 16) + ((uint32_t)k[3] << 24);
    b += k[4] + ((uint32_t)k[5] << 8) + ((uint32_t)k[6] << 16) + ((uint32_t)k[7] << 24);
    c += k[8] + ((uint32_t)k[9] << 8) + ((uint32_t)k[10] << 16) + ((uint32_t)k[11] << 24);
    LOOKUP2_MIX(a, b, c);
    k += 12;
    len -= 12;
  }
  // Adds the full length, not the remainder, so inputs that differ only in trailing zero bytes
  // enter the last mix differently.
  c += (uint32_t)length;
  switch (len) {
  // The cases fall through to pick up each remaining byte: 15 bytes leave 3, which all go into a.
  // Bytes 8 to 10 start at bit 8 of c because the length was added at the bottom.
  case 11: c += (uint32_t)k[10] << 24; [[fallthrough]];
  case 10: c += (uint32_t)k[9] << 16; [[fallthrough]];
  case 9: c += (uint32_t)k[8] << 8; [[fallthrough]];
  case 8: b += (uint32_t)k[7] << 24; [[fallthrough]];
  case 7: b += (uint32_t)k[6] << 16; [[fallthrough]];
  case 6: b += (uint32_t)k[5] << 8; [[fallthrough]];
  case 5: b += k[4]; [[fallthrough]];
  case 4: a += (uint32_t)k[3] << 24; [[fallthrough]];
  case 3: a += (uint32_t)k[2] << 16; [[fallthrough]];
  case 2: a += (uint32_t)k[1] << 8; [[fallthrough]];
  case 1: a += k[0]; break;
  default: break;
  }
  LOOKUP2_MIX(a, b, c);
  return c;
}
