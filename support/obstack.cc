// Obstacks and the block pool.
#include "support/obstack.h"

#include <cstdio>
#include <cstdlib>

#include "support/checked-alloc.h"

namespace zav {
// Manages obstacks, which carve objects out of chained chunks, and a free list that recycles
// 65536-byte chunks. The inline operations in the header move object_end within the current chunk
// and call _obstack_newchunk when the room runs out. Chunks are linked newest first through
// previous_chunk, and _obstack_free walks that chain back to the one holding the given address.
// Chunk memory comes through the function pair given at the start; pool_chunk_alloc and
// pool_chunk_free have the right types to be that pair. The failure handler can be replaced but
// must not return, as its callers go on to use the chunk.
void (*obstack_alloc_failed_handler)() = report_obstack_exhaustion;
}

// The head is two pointers, so the check below holds only where a pointer takes 8 bytes.
enum { DEFAULT_CHUNK_SIZE = 4064, DEFAULT_ALIGNMENT = 16, CHUNK_HEAD_SIZE = 16 };

static_assert(sizeof(obstack_chunk_record) == CHUNK_HEAD_SIZE,
              "the chunk head is two words");

void report_obstack_exhaustion() {
  fprintf(stderr, "%s\n", "memory exhausted");
  exit_with_cleanup(1);
}

// The two function types share a union, so pass_allocator_arg must say which one was stored.
static void *call_chunk_allocator(obstack *ob, size_t size) {
  if (ob->pass_allocator_arg)
    return ob->chunk_allocator.with_arg(ob->allocator_arg, size);
  return ob->chunk_allocator.plain(size);
}

static void call_chunk_freer(obstack *ob, void *chunk) {
  if (ob->pass_allocator_arg)
    ob->chunk_freer.with_arg(ob->allocator_arg, chunk);
  else
    ob->chunk_freer.plain(chunk);
}

// The aligned start of a chunk's contents.
static char *chunk_contents(obstack_chunk_record *chunk, uint64_t mask) {
  // With mask 15, a chunk at 0x1008 has its contents at 0x1020: 0x1008 + 16 + 15 = 0x1027, rounded
  // down.
  return reinterpret_cast<char *>(
      ((uintptr_t)chunk + CHUNK_HEAD_SIZE + mask) & ~(uintptr_t)mask);
}

static void start_obstack(obstack *ob, size_t chunk_size, size_t alignment) {
  if (alignment == 0)
    alignment = DEFAULT_ALIGNMENT;
  if (chunk_size == 0)
    chunk_size = DEFAULT_CHUNK_SIZE;
  // Works as a mask only when the alignment is a power of two, such as 16 giving 15.
  ob->align_mask = alignment - 1;
  ob->default_chunk_size = chunk_size;
  obstack_chunk_record *chunk =
      static_cast<obstack_chunk_record *>(call_chunk_allocator(ob, chunk_size));
  if (!chunk)
    obstack_alloc_failed_handler();
  ob->current_chunk = chunk;
  ob->object_start = ob->object_end = chunk_contents(chunk, ob->align_mask);
  ob->chunk_end = chunk->end_of_chunk = reinterpret_cast<char *>(chunk) + chunk_size;
  chunk->previous_chunk = nullptr;
  ob->may_hold_empty_object = 0;
  ob->allocation_failed = 0;
}

int _obstack_begin(obstack *ob, size_t chunk_size, size_t alignment,
                   obstack_chunk_alloc_fn allocator,
                   obstack_chunk_free_fn freer) {
  ob->chunk_allocator.plain = allocator;
  ob->chunk_freer.plain = freer;
  ob->pass_allocator_arg = 0;
  ob->allocator_arg = nullptr;
  // Comes last because it allocates the first chunk through the functions and the flag set above.
  start_obstack(ob, chunk_size, alignment);
  return 1;
}

int _obstack_begin_1(obstack *ob, size_t chunk_size, size_t alignment,
                     obstack_chunk_alloc_arg_fn allocator,
                     obstack_chunk_free_arg_fn freer, void *arg) {
  ob->chunk_allocator.with_arg = allocator;
  ob->chunk_freer.with_arg = freer;
  ob->allocator_arg = arg;
  ob->pass_allocator_arg = 1;
  start_obstack(ob, chunk_size, alignment);
  return 1;
}

static void *checked_chunk_alloc(size_t size) { return checked_malloc(size); }

void obstack_init(obstack *ob) {
  _obstack_begin(ob, 0, 0, checked_chunk_alloc, free);
}

void _obstack_newchunk(obstack *ob, size_t length) {
  obstack_chunk_record *old_chunk = ob->current_chunk;
  size_t object_size = obstack_object_size(ob);
  size_t sum1 = object_size + length;
  size_t sum2 = sum1 + ob->align_mask;
  if (sum1 < length || sum2 < sum1)
    obstack_alloc_failed_handler();
  // Leaves room for the head and for further growth. An object of 8000 bytes growing by 100 with
  // mask 15 gives 8115 + 1000 + 100 = 9215.
  size_t new_size = sum2 + object_size / 8 + 100;
  if (new_size < sum2)
    new_size = sum2;
  if (new_size < ob->default_chunk_size)
    new_size = ob->default_chunk_size;

  obstack_chunk_record *chunk =
      static_cast<obstack_chunk_record *>(call_chunk_allocator(ob, new_size));
  if (!chunk)
    obstack_alloc_failed_handler();
  ob->current_chunk = chunk;
  chunk->previous_chunk = old_chunk;
  ob->chunk_end = chunk->end_of_chunk = reinterpret_cast<char *>(chunk) + new_size;

  char *object_base = chunk_contents(chunk, ob->align_mask);
  memcpy(object_base, ob->object_start, object_size);

  // The old chunk goes when it held nothing but the object just moved.
  if (!ob->may_hold_empty_object &&
      ob->object_start == chunk_contents(old_chunk, ob->align_mask)) {
    // An empty object finished at the chunk's start has the same address as the growing one, which
    // is why the flag is tested too. The link must be read before the old chunk is freed.
    chunk->previous_chunk = old_chunk->previous_chunk;
    call_chunk_freer(ob, old_chunk);
  }
  ob->object_start = object_base;
  ob->object_end = object_base + object_size;
  ob->may_hold_empty_object = 0;
}

int _obstack_allocated_p(obstack *ob, void *address) {
  char *p = static_cast<char *>(address);
  // The end address counts as inside, since an empty object can lie exactly there.
  for (obstack_chunk_record *chunk = ob->current_chunk; chunk;
       chunk = chunk->previous_chunk)
    if (reinterpret_cast<char *>(chunk) < p && p <= chunk->end_of_chunk)
      return 1;
  return 0;
}

void _obstack_free(obstack *ob, void *object) {
  char *p = static_cast<char *>(object);
  obstack_chunk_record *chunk = ob->current_chunk;
  // Frees the chunks newer than the one holding p. A null p matches none of them, so the whole
  // chain goes.
  while (chunk &&
         (reinterpret_cast<char *>(chunk) >= p || p > chunk->end_of_chunk)) {
    obstack_chunk_record *previous = chunk->previous_chunk;
    call_chunk_freer(ob, chunk);
    chunk = previous;
    // An older chunk becomes current, and whether an empty object was finished in it is no longer
    // known.
    ob->may_hold_empty_object = 1;
  }
  if (chunk) {
    ob->object_start = ob->object_end = p;
    ob->chunk_end = chunk->end_of_chunk;
    ob->current_chunk = chunk;
  } else if (p) {
    abort();
  } else {
    ob->current_chunk = nullptr;
    ob->object_start = ob->object_end = ob->chunk_end = nullptr;
  }
}

size_t _obstack_memory_used(obstack *ob) {
  size_t total = 0;
  for (obstack_chunk_record *chunk = ob->current_chunk; chunk;
       chunk = chunk->previous_chunk)
    total += (size_t)(chunk->end_of_chunk - reinterpret_cast<char *>(chunk));
  return total;
}

// The block pool.  Free blocks are linked through their first word.

static block_pool global_block_pool;

namespace {
// Empties the global pool before main runs.
struct block_pool_reset {
  block_pool_reset() { init_block_pool(&global_block_pool); }
} block_pool_reset_instance;
} // namespace

void init_block_pool(block_pool *pool) { pool->first_free = nullptr; }

void *pool_chunk_alloc(size_t size) {
  // The pool keeps one size only; other requests, and those that find it empty, go to the heap.
  if (size == BLOCK_POOL_BLOCK_SIZE && global_block_pool.first_free) {
    void *block = global_block_pool.first_free;
    global_block_pool.first_free = *static_cast<void **>(block);
    return block;
  }
  return checked_malloc(size);
}

void pool_chunk_free(void *chunk) {
  obstack_chunk_record *record = static_cast<obstack_chunk_record *>(chunk);
  // The size is worked out from the chunk head, so end_of_chunk must still be intact. Linking the
  // block then overwrites that very word.
  if (record->end_of_chunk - static_cast<char *>(chunk) == BLOCK_POOL_BLOCK_SIZE) {
    *static_cast<void **>(chunk) = global_block_pool.first_free;
    global_block_pool.first_free = chunk;
    return;
  }
  free(chunk);
}

void trim_block_pool(block_pool *pool, int keep) {
  // Points at the link to cut rather than at a block, so keeping 0 blocks needs no special case:
  // first_free itself becomes null.
  void **link = &pool->first_free;
  for (int i = 0; i < keep && *link; i++)
    link = static_cast<void **>(*link);
  void *block = *link;
  *link = nullptr;
  while (block) {
    void *next = *static_cast<void **>(block);
    free(block);
    block = next;
  }
}

void trim_global_block_pool(int keep) { trim_block_pool(&global_block_pool, keep); }
