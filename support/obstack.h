// Obstacks: objects grown byte by byte at the end of a chunk, then
// finished; everything allocated after an object can be freed in one step.
// The block pool recycles 64 KiB chunks.
//
// These declarations have C++ linkage on purpose: the C library exports
// functions of the same names, and ours must never bind to them.
#ifndef ZAV_SUPPORT_OBSTACK_H
#define ZAV_SUPPORT_OBSTACK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

struct obstack_chunk_record {
  char *end_of_chunk;
  obstack_chunk_record *previous_chunk;
  // The contents follow the 16-byte head.
};

typedef void *(*obstack_chunk_alloc_fn)(size_t size);
typedef void (*obstack_chunk_free_fn)(void *chunk);
typedef void *(*obstack_chunk_alloc_arg_fn)(void *arg, size_t size);
typedef void (*obstack_chunk_free_arg_fn)(void *arg, void *chunk);

struct obstack {
  uint64_t default_chunk_size;
  obstack_chunk_record *current_chunk;
  char *object_start;
  char *object_end;
  char *chunk_end;
  union {
    intptr_t integer;
    void *pointer;
  } scratch;
  uint64_t align_mask;
  union {
    obstack_chunk_alloc_fn plain;
    obstack_chunk_alloc_arg_fn with_arg;
  } chunk_allocator;
  union {
    obstack_chunk_free_fn plain;
    obstack_chunk_free_arg_fn with_arg;
  } chunk_freer;
  void *allocator_arg;
  unsigned pass_allocator_arg : 1;
  unsigned may_hold_empty_object : 1;
  unsigned allocation_failed : 1;
};

int _obstack_begin(obstack *ob, size_t chunk_size, size_t alignment,
                   obstack_chunk_alloc_fn allocator,
                   obstack_chunk_free_fn freer);
int _obstack_begin_1(obstack *ob, size_t chunk_size, size_t alignment,
                     obstack_chunk_alloc_arg_fn allocator,
                     obstack_chunk_free_arg_fn freer, void *arg);
void _obstack_newchunk(obstack *ob, size_t length);
int _obstack_allocated_p(obstack *ob, void *address);
void _obstack_free(obstack *ob, void *object);
size_t _obstack_memory_used(obstack *ob);

namespace zav {
// Called when a chunk cannot be allocated; must not return.  Initially
// report_obstack_exhaustion.
extern void (*obstack_alloc_failed_handler)();
}
using zav::obstack_alloc_failed_handler;

[[noreturn]] void report_obstack_exhaustion();

// The block pool: a free list of 65536-byte chunks.
struct block_pool {
  void *first_free;
};
enum { BLOCK_POOL_BLOCK_SIZE = 65536 };

void *pool_chunk_alloc(size_t size);
void pool_chunk_free(void *chunk);
void init_block_pool(block_pool *pool);
void trim_block_pool(block_pool *pool, int keep);
void trim_global_block_pool(int keep);

// Operations on the growing object, inline because every user runs them
// in its inner loops.

// Begins OB on checked allocation with the default chunk size.
void obstack_init(obstack *ob);

inline size_t obstack_object_size(const obstack *ob) {
  return (size_t)(ob->object_end - ob->object_start);
}
inline void *obstack_base(const obstack *ob) { return ob->object_start; }
inline void *obstack_next_free(const obstack *ob) { return ob->object_end; }
inline size_t obstack_room(const obstack *ob) {
  return (size_t)(ob->chunk_end - ob->object_end);
}

inline void obstack_blank(obstack *ob, size_t n) {
  if (obstack_room(ob) < n)
    _obstack_newchunk(ob, n);
  ob->object_end += n;
}
inline void obstack_grow(obstack *ob, const void *data, size_t n) {
  if (obstack_room(ob) < n)
    _obstack_newchunk(ob, n);
  if (n)
    memcpy(ob->object_end, data, n);
  ob->object_end += n;
}
// N bytes of DATA and a terminating NUL.
inline void obstack_grow0(obstack *ob, const void *data, size_t n) {
  if (obstack_room(ob) < n + 1)
    _obstack_newchunk(ob, n + 1);
  if (n)
    memcpy(ob->object_end, data, n);
  ob->object_end += n;
  *ob->object_end++ = 0;
}
inline void obstack_1grow(obstack *ob, char c) {
  if (obstack_room(ob) < 1)
    _obstack_newchunk(ob, 1);
  *ob->object_end++ = c;
}
inline void obstack_ptr_grow(obstack *ob, const void *pointer) {
  obstack_grow(ob, &pointer, sizeof pointer);
}
// The text without its terminator.
inline void obstack_grow_text(obstack *ob, const char *text) {
  obstack_grow(ob, text, strlen(text));
}

inline void *obstack_finish(obstack *ob) {
  char *result = ob->object_start;
  if (ob->object_end == result)
    ob->may_hold_empty_object = 1;
  char *chunk = (char *)ob->current_chunk;
  // Compared as distances from the chunk start, so rounding past the
  // chunk's end cannot wrap.
  uint64_t offset = (((uint64_t)(uintptr_t)ob->object_end + ob->align_mask) &
                     ~ob->align_mask) -
                    (uint64_t)(uintptr_t)chunk;
  if (offset > (uint64_t)(ob->chunk_end - chunk))
    offset = (uint64_t)(ob->chunk_end - chunk);
  ob->object_end = ob->object_start = chunk + offset;
  return result;
}
inline void *obstack_alloc(obstack *ob, size_t n) {
  obstack_blank(ob, n);
  return obstack_finish(ob);
}
inline void *obstack_copy(obstack *ob, const void *data, size_t n) {
  obstack_grow(ob, data, n);
  return obstack_finish(ob);
}
inline void *obstack_copy0(obstack *ob, const void *data, size_t n) {
  obstack_grow0(ob, data, n);
  return obstack_finish(ob);
}
// Frees OBJECT and everything allocated after it; null frees everything.
inline void obstack_free(obstack *ob, void *object) {
  char *p = (char *)object;
  if (p > (char *)ob->current_chunk && p < ob->chunk_end)
    ob->object_start = ob->object_end = p;
  else
    _obstack_free(ob, object);
}

#endif
