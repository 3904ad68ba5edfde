// open_hash_table: a hash table of entry pointers with open addressing over
// a prime-sized slot array, double hashing, and caller-supplied hash,
// equality and delete callbacks.
#ifndef ZAV_SUPPORT_OPEN_HASH_H
#define ZAV_SUPPORT_OPEN_HASH_H

#include <cstddef>
#include <cstdint>

// Sets out the callback types, the slot markers and the table record for a hash table that stores
// bare entry pointers. One hash callback serves both stored entries and lookup keys, so an entry
// and a key that compare equal must hash alike. The record holds no hash per entry, so moving
// entries to another slot array means hashing them again. Lookups hand back either the entry or
// its slot, and a slot can then be filled, cleared or visited in a traversal.
typedef uint32_t (*open_hash_fn)(const void *entry_or_key);
typedef int (*open_equal_fn)(const void *entry, const void *key);
typedef void (*open_delete_fn)(void *entry);
typedef void *(*open_alloc_fn)(size_t count, size_t size);
typedef void (*open_free_fn)(void *block);
typedef void *(*open_alloc_with_arg_fn)(void *arg, size_t count, size_t size);
typedef void (*open_free_with_arg_fn)(void *arg, void *block);
// Returns 0 to stop the traversal.
typedef int (*open_traverse_fn)(void **slot, void *data);

// Null and address 1 are reserved as markers, so neither can be stored as an entry. A probe may
// stop at an empty slot but has to go on past a deleted one, since the wanted entry may lie
// further along.
#define OPEN_HASH_EMPTY ((void *)0)
#define OPEN_HASH_DELETED ((void *)1)

// OPEN_NO_INSERT is zero, so the int insert parameters below can be tested as a plain truth value.
enum open_insert_option { OPEN_NO_INSERT = 0, OPEN_INSERT = 1 };

struct open_hash_table {
  open_hash_fn hash_fn;
  open_equal_fn equal_fn;
  open_delete_fn delete_fn;
  // Slot pointers given to callers point into this array, so they are of no use once the array is
  // replaced.
  void **slots;
  // With a prime count, any nonzero step smaller than it reaches every slot: 7 slots from 0 by 3
  // gives 0, 3, 6, 2, 5, 1, 4.
  uint64_t slot_count;
  uint64_t element_count; // live entries plus deleted markers
  // Live entries are element_count less this: 10 and 3 leave 7.
  uint64_t deleted_count;
  uint32_t search_count;
  uint32_t collision_count;
  open_alloc_fn alloc_fn;
  open_free_fn free_fn;
  void *alloc_arg;
  open_alloc_with_arg_fn alloc_with_arg_fn;
  open_free_with_arg_fn free_with_arg_fn;
  uint32_t prime_index;
};

unsigned open_hash_table_prime_index(uint64_t n);

// The record and the slot array can come from different allocators, but there is one freer, so it
// must accept blocks from both.
open_hash_table *create_open_hash_table_typed(
    size_t size, open_hash_fn hash, open_equal_fn equal, open_delete_fn del,
    open_alloc_fn record_alloc, open_alloc_fn slot_alloc, open_free_fn freer);
open_hash_table *create_open_hash_table_alloc(size_t size, open_hash_fn hash,
                                              open_equal_fn equal,
                                              open_delete_fn del,
                                              open_alloc_fn alloc,
                                              open_free_fn freer);
// On checked allocation: never null.
open_hash_table *create_open_hash_table(size_t size, open_hash_fn hash,
                                        open_equal_fn equal,
                                        open_delete_fn del);
open_hash_table *try_create_open_hash_table(size_t size, open_hash_fn hash,
                                            open_equal_fn equal,
                                            open_delete_fn del);
open_hash_table *create_open_hash_table_with_arg(
    size_t size, open_hash_fn hash, open_equal_fn equal, open_delete_fn del,
    void *arg, open_alloc_with_arg_fn alloc, open_free_with_arg_fn freer);
void set_open_hash_table_functions(open_hash_table *table, open_hash_fn hash,
                                   open_equal_fn equal, open_delete_fn del,
                                   void *arg, open_alloc_with_arg_fn alloc,
                                   open_free_with_arg_fn freer);

void delete_open_hash_table(open_hash_table *table);
void empty_open_hash_table(open_hash_table *table);

// The given hash must equal what hash_fn returns for the key, or the probe starts elsewhere and
// can miss an equal entry.
void *find_open_hash_table_entry_hashed(open_hash_table *table,
                                        const void *key, uint32_t hash);
void *find_open_hash_table_entry(open_hash_table *table, const void *key);
// The slot of the equal entry; with OPEN_INSERT a free slot for it (the
// caller stores the entry).  Null when absent without insert, or when the
// table could not grow.
void **find_open_hash_table_slot_hashed(open_hash_table *table,
                                        const void *key, uint32_t hash,
                                        int insert);
void **find_open_hash_table_slot(open_hash_table *table, const void *key,
                                 int insert);
void remove_open_hash_table_entry_hashed(open_hash_table *table,
                                         const void *key, uint32_t hash);
void remove_open_hash_table_entry(open_hash_table *table, const void *key);
void clear_open_hash_table_slot(open_hash_table *table, void **slot);

void traverse_open_hash_table(open_hash_table *table, open_traverse_fn callback,
                              void *data);
void traverse_open_hash_table_fixed(open_hash_table *table,
                                    open_traverse_fn callback, void *data);

size_t open_hash_table_capacity(const open_hash_table *table);
size_t open_hash_table_count(const open_hash_table *table);
double open_hash_table_collision_ratio(const open_hash_table *table);

// Has the shape of open_hash_fn and pairs with c_strings_equal, so both can be passed straight to
// a create function.
uint32_t hash_c_string(const void *text);
int c_strings_equal(const void *a, const void *b);
int pointers_equal(const void *a, const void *b);
uint32_t mix_pointer_bits(const void *pointer);
// The published lookup2 hash with SEED as the initial third word.
uint32_t hash_bytes_seeded(const void *bytes, size_t length, uint32_t seed);

#endif
