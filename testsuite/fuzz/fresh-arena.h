// The arena that a backtrace fuzz target's state draws from, mapped afresh
// before each input.
#ifndef ZAV_TESTSUITE_FUZZ_FRESH_ARENA_H
#define ZAV_TESTSUITE_FUZZ_FRESH_ARENA_H

#include "backtrace/internal.h"

#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>

// Maps SIZE bytes at *ARENA afresh (anywhere the first time) and makes
// them the whole of STATE's free list.
inline void reset_arena(frame_lookup_state *state, void **arena, size_t size) {
  void *p = mmap(*arena, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (*arena ? MAP_FIXED : 0), -1, 0);
  if (p == MAP_FAILED) abort();
  *arena = p;
  free_block *block = static_cast<free_block *>(p);
  block->next = nullptr;
  block->size = size;
  state->freelist = block;
}

#endif
