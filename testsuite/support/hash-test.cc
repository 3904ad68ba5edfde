/*
 * Tests the table of prime sizes, the hash functions and two kinds of hash table that draw their
 * sizes from it: open_hash_table, which stores void pointers and works through callbacks, and the
 * hash_table and hash_map templates. For open_hash_table and hash_table, asking for a slot with
 * insertion counts the entry at once, and the caller then stores the key in it. Many tests use
 * small integers as keys, so that slots and sizes can be worked out by hand. The three-quarter
 * load rule, deleted markers and resizing are checked on both kinds.
 */
#include "support/open-hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>

#include "hash-table.h"
#include "support/primes.h"

namespace {

// The largest prime below each power of two from 2^3 to 2^32, one per row.
const uint32_t expected_primes[] = {
    7,        13,        31,        61,        127,       251,
    509,      1021,      2039,      4093,      8191,      16381,
    32749,    65521,     131071,    262139,    524287,    1048573,
    2097143,  4194301,   8388593,   16777213,  33554393,  67108859,
    134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u};

TEST(SupportPrimeTable, RowsAndRemainders) {
  ASSERT_EQ(sizeof expected_primes / sizeof expected_primes[0], (size_t)PRIME_TABLE_ROWS);
  const prime_table_row &first = table_size_primes[0];
  EXPECT_EQ(first.prime, 7u);
  EXPECT_EQ(first.inverse, 0x24924925u);
  EXPECT_EQ(first.inverse_minus2, 0x9999999bu);
  EXPECT_EQ(first.shift, 2u);
  const prime_table_row &second = table_size_primes[1];
  EXPECT_EQ(second.inverse, 0x3b13b13cu);
  EXPECT_EQ(second.inverse_minus2, 0x745d1747u);
  EXPECT_EQ(second.shift, 3u);

  std::mt19937 random(12345);
  for (unsigned i = 0; i < PRIME_TABLE_ROWS; i++) {
    uint32_t p = table_size_primes[i].prime;
    EXPECT_EQ(p, expected_primes[i]);
    // Picked where a remainder computed from an inverse could round wrongly: both ends of the
    // range, around p, and the largest 32-bit multiple of p. For the last prime 2 * p - 1 wraps,
    // which still gives a valid sample.
    std::vector<uint32_t> samples = {0, 1, p - 1, p, p + 1, 2 * p - 1,
                                     UINT32_MAX, UINT32_MAX - 1, UINT32_MAX / p * p};
    for (int k = 0; k < 200000; k++)
      samples.push_back(random());
    for (uint32_t x : samples) {
      ASSERT_EQ(prime_table_mod(x, i), x % p) << x << " " << p;
      // The step lies between 1 and p - 2, so it is never a multiple of the prime and repeated
      // steps reach every slot. With p = 7, x = 9 gives 1 + 9 % 5 = 5.
      ASSERT_EQ(prime_table_mod_step(x, i), 1 + x % (p - 2)) << x << " " << p;
    }
  }
}

// The index is that of the first row whose prime is at least n: 8 skips 7 and takes 13, and 128
// skips 127 and takes 251.
TEST(SupportPrimeTable, HigherPrimeIndex) {
  struct {
    unsigned long n;
    unsigned index;
  } cases[] = {{0, 0}, {7, 0}, {8, 1}, {13, 1}, {14, 2}, {128, 5},
               {4294967291ul, 29}};
  for (const auto &c : cases) {
    EXPECT_EQ(hash_table_higher_prime_index(c.n), c.index) << c.n;
    EXPECT_EQ(open_hash_table_prime_index(c.n), c.index) << c.n;
  }
  EXPECT_DEATH(open_hash_table_prime_index(4294967292ul),
               "Cannot find prime bigger than 4294967292\n");
  EXPECT_DEATH(hash_table_higher_prime_index(4294967292ul), "");
}

TEST(SupportHashes, CStringAndBytes) {
  EXPECT_EQ(hash_c_string(""), 0u);
  EXPECT_EQ(hash_c_string("a"), 4294967280u);
  // Each character c turns r into r * 67 + c - 113, modulo 2^32: a gives -16, and b then gives -16
  // * 67 - 15 = -1087.
  EXPECT_EQ(hash_c_string("ab"), (uint32_t)((97 - 113) * 67 + 98 - 113));
  EXPECT_TRUE(c_strings_equal("x", "x"));
  EXPECT_FALSE(c_strings_equal("x", "y"));
  int a, b;
  EXPECT_TRUE(pointers_equal(&a, &a));
  EXPECT_FALSE(pointers_equal(&a, &b));
  EXPECT_NE(mix_pointer_bits(&a), mix_pointer_bits(&b));

  // Aligned and unaligned input hash alike, for every tail length.
  alignas(8) unsigned char buffer[64];
  for (int i = 0; i < 64; i++)
    buffer[i] = (unsigned char)(i * 37 + 11);
  for (size_t length = 0; length < 40; length++) {
    alignas(8) unsigned char shifted[64];
    memcpy(shifted + 1, buffer, length);
    EXPECT_EQ(hash_bytes_seeded(buffer, length, 7),
              hash_bytes_seeded(shifted + 1, length, 7));
  }
  EXPECT_NE(hash_bytes_seeded(buffer, 20, 1), hash_bytes_seeded(buffer, 20, 2));
  EXPECT_NE(hash_bytes_seeded(buffer, 20, 1), hash_bytes_seeded(buffer, 21, 1));
}

// Keys are small integers stored as pointers; the hash is the value itself,
// so probe paths are predictable.
uint32_t identity_hash(const void *p) { return (uint32_t)(uintptr_t)p; }
int identity_equal(const void *a, const void *b) { return a == b; }
void *key(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Shared by the tests that pass count_delete, so each of them sets it to 0 first.
int deleted_count;
void count_delete(void *) { deleted_count++; }

// The lookup reserves and counts the slot, but the entry is not there until the key is stored, so
// no other table call may come between the two.
void insert(open_hash_table *t, uintptr_t n) {
  void **slot = find_open_hash_table_slot(t, key(n), OPEN_INSERT);
  ASSERT_NE(slot, nullptr);
  *slot = key(n);
}

TEST(SupportOpenHashTable, SizingAndGrowth) {
  open_hash_table *t = create_open_hash_table(10, identity_hash, identity_equal, nullptr);
  EXPECT_EQ(open_hash_table_capacity(t), 13u);
  for (uintptr_t n = 2; n < 12; n++)
    insert(t, n);
  EXPECT_EQ(open_hash_table_capacity(t), 13u);
  EXPECT_EQ(open_hash_table_count(t), 10u);
  // The insert that meets 10 counted elements grows the table first.
  insert(t, 100);
  // With 10 counted, 10 * 4 = 40 passes 13 * 3 = 39; the tenth insert saw 9 * 4 = 36 and stayed.
  // The new size is the first table prime from 2 * 10 = 20 up.
  EXPECT_EQ(open_hash_table_capacity(t), 31u);
  EXPECT_EQ(t->prime_index, 2u);
  EXPECT_EQ(open_hash_table_count(t), 11u);
  for (uintptr_t n = 2; n < 12; n++)
    EXPECT_EQ(find_open_hash_table_entry(t, key(n)), key(n));
  EXPECT_EQ(find_open_hash_table_entry(t, key(50)), nullptr);
  delete_open_hash_table(t);
}

TEST(SupportOpenHashTable, DeletedSlotsAreReused) {
  deleted_count = 0;
  open_hash_table *t = create_open_hash_table(7, identity_hash, identity_equal, count_delete);
  // 3, 10 and 17 share their first slot (3 mod 7).
  insert(t, 3);
  insert(t, 10);
  EXPECT_EQ(t->element_count, 2u);
  // Removal leaves a marker in slot 3. An empty slot there would end the probe for 10 too early
  // and make it unfindable.
  remove_open_hash_table_entry(t, key(3));
  EXPECT_EQ(deleted_count, 1);
  EXPECT_EQ(t->deleted_count, 1u);
  EXPECT_EQ(t->slots[3], OPEN_HASH_DELETED);
  // Absent key whose first slot is deleted: probes on and finds nothing.
  EXPECT_EQ(find_open_hash_table_entry(t, key(17)), nullptr);
  EXPECT_EQ(find_open_hash_table_slot(t, key(17), OPEN_NO_INSERT), nullptr);
  EXPECT_EQ(find_open_hash_table_entry(t, key(10)), key(10));
  // Key 17 takes the marker's slot, which turns the marker back into an entry, so deleted_count
  // drops to 0.
  void **slot = find_open_hash_table_slot(t, key(17), OPEN_INSERT);
  EXPECT_EQ(slot, &t->slots[3]);
  *slot = key(17);
  EXPECT_EQ(t->element_count, 2u);
  EXPECT_EQ(t->deleted_count, 0u);
  clear_open_hash_table_slot(t, slot);
  EXPECT_EQ(deleted_count, 2);
  EXPECT_DEATH(clear_open_hash_table_slot(t, slot), "");
  delete_open_hash_table(t);
  EXPECT_EQ(deleted_count, 3); // 10 left at the end
}

TEST(SupportOpenHashTable, EmptyingALargeTableResetsItsSize) {
  deleted_count = 0;
  open_hash_table *t = create_open_hash_table(200000, identity_hash, identity_equal, count_delete);
  EXPECT_EQ(open_hash_table_capacity(t), 262139u);
  for (uintptr_t n = 2; n < 1000; n++)
    insert(t, n * 7919);
  empty_open_hash_table(t);
  EXPECT_EQ(deleted_count, 998);
  EXPECT_EQ(open_hash_table_capacity(t), 251u);
  // The index has to follow the new size: a hash reduced by the old prime 262139 could point past
  // the 251 slots.
  EXPECT_EQ(t->prime_index, 5u);
  EXPECT_EQ(open_hash_table_count(t), 0u);
  // The table works at its new size: large hashes stay inside the array.
  for (uintptr_t n = 2; n < 150; n++)
    insert(t, n * 104729);
  for (uintptr_t n = 2; n < 150; n++)
    EXPECT_EQ(find_open_hash_table_entry(t, key(n * 104729)), key(n * 104729));
  delete_open_hash_table(t);

  t = create_open_hash_table(100, identity_hash, identity_equal, nullptr);
  insert(t, 5);
  empty_open_hash_table(t);
  EXPECT_EQ(open_hash_table_capacity(t), 127u);
  EXPECT_EQ(find_open_hash_table_entry(t, key(5)), nullptr);
  delete_open_hash_table(t);
}

TEST(SupportOpenHashTable, TraversalShrinksSparseTables) {
  open_hash_table *t = create_open_hash_table(500, identity_hash, identity_equal, nullptr);
  EXPECT_EQ(open_hash_table_capacity(t), 509u);
  for (uintptr_t n = 2; n < 12; n++)
    insert(t, n);
  std::set<uintptr_t> seen;
  traverse_open_hash_table(
      t,
      [](void **slot, void *data) {
        static_cast<std::set<uintptr_t> *>(data)->insert((uintptr_t)*slot);
        return 1;
      },
      &seen);
  EXPECT_EQ(seen.size(), 10u);
  // Ten entries in 509 slots are sparse enough for the traversal to rebuild the table at 31, so
  // slot pointers taken before it are stale afterwards.
  EXPECT_EQ(open_hash_table_capacity(t), 31u);
  int visits = 0;
  // The callback returns 0 on its third call, which stops the walk with 7 entries unvisited.
  traverse_open_hash_table_fixed(
      t, [](void **, void *data) { return (int)(++*static_cast<int *>(data) < 3); }, &visits);
  EXPECT_EQ(visits, 3);
  EXPECT_GE(open_hash_table_collision_ratio(t), 0.0);
  delete_open_hash_table(t);
}

TEST(SupportOpenHashTable, StringKeysAndFailingAllocators) {
  open_hash_table *t = create_open_hash_table(13, hash_c_string, c_strings_equal, nullptr);
  const char *words[] = {"alpha", "beta", "gamma"};
  for (const char *w : words)
    *find_open_hash_table_slot(t, w, OPEN_INSERT) = const_cast<char *>(w);
  // A separate array with equal text: the lookup compares contents and returns the stored pointer.
  char probe[] = "beta";
  EXPECT_EQ(find_open_hash_table_entry(t, probe), words[1]);
  delete_open_hash_table(t);

  static int calls;
  calls = 0;
  auto second_fails = [](size_t count, size_t size) -> void * {
    return ++calls == 2 ? nullptr : calloc(count, size);
  };
  EXPECT_EQ(create_open_hash_table_alloc(13, identity_hash, identity_equal,
                                         nullptr, second_fails, free),
            nullptr);
  calls = 0;
  // Creation takes two allocations, so the third is the array wanted for growth. That comes at the
  // seventh key, when 6 * 4 = 24 passes 7 * 3 = 21.
  auto third_fails = [](size_t count, size_t size) -> void * {
    return ++calls == 3 ? nullptr : calloc(count, size);
  };
  t = create_open_hash_table_alloc(7, identity_hash, identity_equal, nullptr,
                                   third_fails, free);
  ASSERT_NE(t, nullptr);
  for (uintptr_t n = 2; n < 8; n++)
    insert(t, n);
  // Growth cannot get its array: the insert fails, the table is intact.
  EXPECT_EQ(find_open_hash_table_slot(t, key(9), OPEN_INSERT), nullptr);
  EXPECT_EQ(open_hash_table_capacity(t), 7u);
  EXPECT_EQ(find_open_hash_table_entry(t, key(4)), key(4));
  delete_open_hash_table(t);
}

// hash_table with integer entries: 0 is empty, 1 deleted.
struct value_hash : int_hash<unsigned> {};

TEST(SupportHashTable, ThreeQuarterRuleAndGrowth) {
  hash_table<value_hash> t(13);
  EXPECT_EQ(t.size(), 13u);
  for (unsigned n = 2; n < 12; n++)
    *t.find_slot(n, INSERT) = n;
  EXPECT_EQ(t.size(), 13u);
  EXPECT_EQ(t.elements(), 10u);
  *t.find_slot(40, INSERT) = 40;
  EXPECT_EQ(t.size(), 31u);
  EXPECT_EQ(t.size_prime_index(), 2u);
  for (unsigned n = 2; n < 12; n++)
    EXPECT_EQ(t.find(n), n);
  EXPECT_EQ(t.find(99), 0u);
  EXPECT_EQ(t.find_slot(99, NO_INSERT), nullptr);
}

TEST(SupportHashTable, SparseTablesShrinkOnExpansion) {
  hash_table<value_hash> t(500);
  EXPECT_EQ(t.size(), 509u);
  // Many inserts and removals leave deleted markers until the 3/4 rule
  // forces an expansion, which sizes for the 10 live entries.
  for (unsigned n = 2; n < 12; n++)
    *t.find_slot(n, INSERT) = n;
  unsigned next = 1000;
  // Each round can leave one more marker, and markers count toward the three-quarter limit. The
  // loop watches the size because an insert may reuse a marker, which makes the number of rounds
  // hard to predict.
  while (t.size() == 509u) {
    *t.find_slot(next, INSERT) = next;
    t.remove_elt(next);
    next++;
  }
  EXPECT_EQ(t.size(), 31u);
  EXPECT_EQ(t.elements(), 10u);
  EXPECT_EQ(t.deleted(), 1u); // the key removed after the expanding insert

  hash_table<value_hash> small(31);
  for (unsigned n = 2; n < 5; n++)
    *small.find_slot(n, INSERT) = n;
  // 24 entries and markers reach the limit, as 24 * 4 = 96 passes 31 * 3 = 93, so the insert after
  // the loop rebuilds the table and drops the markers.
  for (unsigned n = 100; small.elements_with_deleted() < 24; n++) {
    *small.find_slot(n, INSERT) = n;
    small.remove_elt(n);
  }
  *small.find_slot(500, INSERT) = 500;
  EXPECT_EQ(small.size(), 31u); // 31 is not above 32: rebuilt in place
  EXPECT_EQ(small.deleted(), 0u);
}

TEST(SupportHashTable, DeletedSlotReuse) {
  hash_table<value_hash> t(7);
  *t.find_slot(3, INSERT) = 3;
  *t.find_slot(10, INSERT) = 10;
  t.remove_elt(3);
  EXPECT_EQ(t.deleted(), 1u);
  EXPECT_EQ(t.find(17), 0u);
  unsigned *slot = t.find_slot(17, INSERT);
  // A reused marker is handed back as empty, which lets callers tell a new slot from a found
  // entry.
  EXPECT_EQ(*slot, 0u);
  *slot = 17;
  EXPECT_EQ(t.elements_with_deleted(), 2u);
  EXPECT_EQ(t.deleted(), 0u);
  EXPECT_EQ(t.find(17), 17u);
  EXPECT_EQ(t.find(10), 10u);
  unsigned count = 0;
  for (unsigned v : t)
    count += v;
  EXPECT_EQ(count, 27u);
  t.empty();
  EXPECT_EQ(t.elements(), 0u);
  EXPECT_EQ(t.find(10), 0u);
}

TEST(SupportHashTable, StringSetsAndMaps) {
  hash_table<owned_string_hash> owned(13);
  for (const char *w : {"x", "y", "x"}) {
    char **slot = owned.find_slot(w, INSERT);
    // The second x finds the copy already stored; overwriting the slot with another duplicate
    // would leak the first.
    if (!*slot)
      *slot = strdup(w);
  }
  EXPECT_EQ(owned.elements(), 2u);
  owned.remove_elt("x");
  EXPECT_EQ(owned.elements(), 1u);

  hash_map<string_hash, int> map;
  EXPECT_FALSE(map.put("one", 1));
  EXPECT_FALSE(map.put("two", 2));
  EXPECT_TRUE(map.put("one", 11));
  ASSERT_NE(map.get("one"), nullptr);
  EXPECT_EQ(*map.get("one"), 11);
  EXPECT_EQ(map.get("three"), nullptr);
  bool existed = true;
  map.get_or_insert("three", &existed) = 3;
  EXPECT_FALSE(existed);
  EXPECT_EQ(*map.get("three"), 3);
  map.remove("two");
  EXPECT_EQ(map.elements(), 2u);
  int sum = 0;
  for (auto &e : map)
    sum += e.value;
  EXPECT_EQ(sum, 14);

  hash_table<pointer_hash<int>> pointers;
  int a, b;
  *pointers.find_slot(&a, INSERT) = &a;
  EXPECT_EQ(pointers.find(&a), &a);
  EXPECT_EQ(pointers.find(&b), nullptr);
}

TEST(SupportHashTable, CollectorOwnedSlots) {
  // The second argument must not change growth: 13 slots go to 31 at 10 entries and to 61 at 24,
  // and 38 entries stay below the next limit.
  hash_table<value_hash> t(13, true);
  for (unsigned n = 2; n < 40; n++)
    *t.find_slot(n, INSERT) = n;
  EXPECT_EQ(t.elements(), 38u);
  EXPECT_EQ(t.size(), 61u);
}

} // namespace
