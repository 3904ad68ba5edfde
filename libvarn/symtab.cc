// The identifier hash table: open addressing with an odd double-hash step
// and growth at three quarters full.  The tokenizer computes the hash while
// it scans a name, so a plain identifier costs one pass.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Interns names: a lookup returns the one node for a spelling, so equal names can be compared by
// pointer. Slots are chosen by masking the hash, which needs a power-of-two slot count, and
// collisions are resolved by stepping through the array. A scanner that hashes as it reads must
// start at 0, apply this step to each byte and finish with the length, or its lookups miss nodes
// entered through identifier_hash. Growing replaces the slot array but not the nodes, so node
// pointers stay valid.
unsigned identifier_hash_step(unsigned hash, unsigned char c)
{
  // Wraps modulo the width of unsigned: for "a" the sum is 97 - 113 = -16, stored as 0xfffffff0 in
  // 32 bits, and finishing with length 1 gives 0xfffffff1.
  return hash * 67 + (c - 113);
}

unsigned identifier_hash_finish(unsigned hash, size_t length)
{
  return hash + (unsigned) length;
}

unsigned identifier_hash(const unsigned char *text, size_t length)
{
  unsigned r = 0;
  for (size_t i = 0; i < length; i++)
    r = identifier_hash_step(r, text[i]);
  return identifier_hash_finish(r, length);
}

// ORDER is the base-two logarithm of the slot count: 14 gives 16384 slots. The table starts
// zeroed, so allocate_node must be set before the first inserting lookup.
identifier_table *create_identifier_table(unsigned order)
{
  identifier_table *table =
      static_cast<identifier_table *>(checked_calloc(1, sizeof(identifier_table)));
  // Alignment 1 packs the strings without padding.
  _obstack_begin(&table->strings, 0, 1, checked_malloc, free);
  table->slot_count = 1u << order;
  table->slots =
      static_cast<identifier_node **>(checked_calloc(table->slot_count, sizeof(identifier_node *)));
  table->owns_slots = true;
  return table;
}

// Frees the strings kept in the obstack, and the slots if owned. Nodes come from allocate_node and
// are not released here.
void destroy_identifier_table(identifier_table *table)
{
  obstack_free(&table->strings, nullptr);
  if (table->owns_slots)
    free(table->slots);
  free(table);
}

static bool live_slot(const identifier_node *node)
{
  return node && node != DELETED_IDENTIFIER_SLOT;
}

// Deleted marks are not carried over, so growing also shortens the probe chains they had
// lengthened.
static void grow_identifier_table(identifier_table *table)
{
  unsigned size = table->slot_count * 2;
  unsigned mask = size - 1;
  identifier_node **slots =
      static_cast<identifier_node **>(checked_calloc(size, sizeof(identifier_node *)));
  for (unsigned i = 0; i < table->slot_count; i++) {
    identifier_node *node = table->slots[i];
    if (!live_slot(node))
      continue;
    unsigned index = node->hash & mask;
    if (slots[index]) {
      // The step is odd and the size a power of two, so the probe visits every slot before
      // repeating. With 8 slots and hash 10 the start is 2 and the step (170 & 7) | 1 = 3, giving
      // 2, 5, 0, 3, 6, 1, 4, 7.
      unsigned step = ((node->hash * 17) & mask) | 1;
      do
        index = (index + step) & mask;
      while (slots[index]);
    }
    slots[index] = node;
  }
  if (table->owns_slots)
    free(table->slots);
  table->slots = slots;
  table->slot_count = size;
  table->owns_slots = true;
}

// The length is checked before memcmp, which keeps the comparison inside both texts.
static bool node_matches(const identifier_node *node, const unsigned char *text, size_t length,
                         unsigned hash)
{
  return node->hash == hash && node->length == length && memcmp(node->text, text, length) == 0;
}

// HASH must be what identifier_hash gives for TEXT, which need not be terminated. Returns null for
// an unknown name unless INSERT is set.
identifier_node *identifier_table_lookup_with_hash(identifier_table *table,
                                                   const unsigned char *text, size_t length,
                                                   unsigned hash, bool insert)
{
  unsigned mask = table->slot_count - 1;
  unsigned index = hash & mask;
  identifier_node **deleted = nullptr;
  table->searches++;

  identifier_node *node = table->slots[index];
  if (node) {
    if (node == DELETED_IDENTIFIER_SLOT)
      deleted = &table->slots[index];
    else if (node_matches(node, text, length, hash))
      return node;
    unsigned step = ((hash * 17) & mask) | 1;
    // Ends only at a match or an empty slot; growth at three quarters full keeps empty slots
    // available.
    for (;;) {
      table->collisions++;
      index = (index + step) & mask;
      node = table->slots[index];
      if (!node)
        break;
      if (node == DELETED_IDENTIFIER_SLOT) {
        // The first deleted slot is remembered but not taken yet, as the name may still be found
        // further along the chain.
        if (!deleted)
          deleted = &table->slots[index];
      } else if (node_matches(node, text, length, hash)) {
        return node;
      }
    }
  }
  if (!insert)
    return nullptr;

  identifier_node **slot = deleted ? deleted : &table->slots[index];
  node = table->allocate_node(table);
  *slot = node;
  node->length = (unsigned) length;
  node->hash = hash;
  unsigned char *copy;
  if (table->allocate_text)
    copy = static_cast<unsigned char *>(table->allocate_text(length + 1));
  else
    copy = static_cast<unsigned char *>(obstack_alloc(&table->strings, length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  node->text = copy;

  // With 8 slots the sixth insertion makes 24 >= 24 and doubles the table to 16. The local slot
  // pointers are stale after this; the node is not.
  if (++table->element_count * 4 >= table->slot_count * 3)
    grow_identifier_table(table);
  return node;
}

identifier_node *identifier_table_lookup(identifier_table *table, const unsigned char *text,
                                         size_t length, bool insert)
{
  return identifier_table_lookup_with_hash(table, text, length, identifier_hash(text, length),
                                           insert);
}

// A callback that returns false stops the walk. One that inserts may grow the table, and nodes
// could then be missed or met twice.
void identifier_table_for_each(identifier_table *table, identifier_callback callback,
                               void *data)
{
  for (unsigned i = 0; i < table->slot_count; i++) {
    identifier_node *node = table->slots[i];
    if (live_slot(node) && !callback(table->owner, node, data))
      return;
  }
}

// Here a true result removes the node. The slot gets a mark, not null, because null would end the
// probe for names stored beyond it. element_count stays as it was, so marked slots still count
// towards growth.
void identifier_table_purge(identifier_table *table, identifier_callback callback, void *data)
{
  for (unsigned i = 0; i < table->slot_count; i++) {
    identifier_node *node = table->slots[i];
    if (live_slot(node) && callback(table->owner, node, data))
      table->slots[i] = DELETED_IDENTIFIER_SLOT;
  }
}

// Replaces the whole slot array. slot_count must be a power of two and the nodes placed by this
// table's own probing, or lookups will miss them. With OWNED false the array is left for its
// provider to free.
void identifier_table_load(identifier_table *table, identifier_node **slots, unsigned slot_count,
                           unsigned element_count, bool owned)
{
  if (table->owns_slots)
    free(table->slots);
  table->slots = slots;
  table->slot_count = slot_count;
  table->element_count = element_count;
  table->owns_slots = owned;
}

// Newton's method; below 1 the first guess is 1, since from s = x the
// first step would overshoot towards zero and stop too early.  A negative
// argument can only come from rounding in the variance and is clamped
// when tiny.
double approx_sqrt(double x)
{
  if (x < 0) {
    if (x > -1e-6)
      return 0;
    report_consistency_failure("libvarn/symtab.cc", __LINE__, "approx_sqrt");
  }
  if (x == 0)
    return 0;
  double s = x < 1 ? 1 : x;
  double d;
  do {
    // The start is at or above the root, so s falls towards it and d shows how far it moved. For x
    // = 9, s goes 9, 5, 3.4, about 3.02, and on to 3.
    d = (s * s - x) / (2 * s);
    s -= d;
  } while (d > 0.0001);
  return s;
}

// The thresholds must match those of scale_unit. 10239 prints in full, 10240 as 10k and 0xA00000
// as 10M; division drops the remainder.
static unsigned long scaled_amount(size_t amount)
{
  if (amount < 10240)
    return amount;
  if (amount < 0xA00000)
    return amount / 1024;
  return amount / (1024 * 1024);
}

static char scale_unit(size_t amount)
{
  return amount < 10240 ? ' ' : amount < 0xA00000 ? 'k' : 'M';
}

void identifier_table_print_statistics(identifier_table *table)
{
  size_t deleted = 0, live = 0, total = 0, longest = 0;
  double squares = 0;
  for (unsigned i = 0; i < table->slot_count; i++) {
    identifier_node *node = table->slots[i];
    if (node == DELETED_IDENTIFIER_SLOT) {
      deleted++;
    } else if (node) {
      live++;
      total += node->length;
      squares += (double) node->length * node->length;
      if (node->length > longest)
        longest = node->length;
    }
  }
  // Not the same as the live count: purging does not lower it, and refilling a deleted slot raises
  // it again.
  unsigned long elements = table->element_count;
  fprintf(stderr, "\nString pool\n%-32s%lu\n", "entries:", elements);
  fprintf(stderr, "%-32s%lu (%.2f%%)\n", "identifiers:", (unsigned long) live,
          elements ? 100.0 * live / elements : 0.0);
  fprintf(stderr, "%-32s%lu\n", "slots:", (unsigned long) table->slot_count);
  fprintf(stderr, "%-32s%lu\n", "deleted:", (unsigned long) deleted);
  if (table->allocate_text) {
    fprintf(stderr, "%-32s%lu%c\n", "MULK bytes:", scaled_amount(total), scale_unit(total));
  } else {
    // Includes the terminators as well as the obstack's own unused space, since total counts only
    // the names' lengths.
    size_t overhead = _obstack_memory_used(&table->strings) - total;
    fprintf(stderr, "%-32s%lu%c (%lu%c overhead)\n", "obstack bytes:", scaled_amount(total),
            scale_unit(total), scaled_amount(overhead), scale_unit(overhead));
  }
  size_t table_bytes = (size_t) table->slot_count * 8;
  fprintf(stderr, "%-32s%lu%c\n", "table size:", scaled_amount(table_bytes),
          scale_unit(table_bytes));
  // Using 1 for an unused table avoids dividing by zero.
  double searches = table->searches ? table->searches : 1;
  fprintf(stderr, "%-32s%.4f\n", "coll/search:", table->collisions / searches);
  fprintf(stderr, "%-32s%.4f\n", "ins/search:", elements / searches);
  double mean = elements ? (double) total / elements : 0;
  // The standard deviation, from the mean square less the squared mean: lengths 2 and 4 give 10 -
  // 9 = 1, so a spread of about 1.
  double spread = elements ? approx_sqrt(squares / elements - mean * mean) : 0;
  fprintf(stderr, "%-32s%.2f bytes (+/- %.2f)\n", "avg. entry:", mean, spread);
  fprintf(stderr, "%-32s%lu\n", "longest entry:", (unsigned long) longest);
}
