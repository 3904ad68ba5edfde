// The state's page allocator and growable vectors.  Memory comes straight
// from the system so that a corrupted heap cannot stop a backtrace.
#include "backtrace/internal.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Serves blocks first-fit from a short free list kept in the state, and maps fresh pages when no
// listed block fits; what a mapping leaves over goes back through state_free. Listed blocks carry
// their own header, so the list needs no memory of its own. It is touched only with the lock held,
// and a threaded caller that misses the lock maps pages, or gives up the block it frees, instead
// of waiting. Growable vectors sit on top: extend moves them to larger blocks, seal hands out the
// filled part, trim returns the unused tail.
const size_t free_list_limit = 16;

size_t page_size() { return static_cast<size_t>(getpagesize()); }

// TO must be a power of two for the mask to work: 13 rounded to 8 is (13 + 7) & ~7 = 16.
size_t round_up(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

// Threaded states try the lock once: waiting could deadlock a signal path.
bool take_lock(frame_lookup_state *state) {
  if (!state->threaded) return true;
  return __atomic_exchange_n(&state->lock, 1, __ATOMIC_ACQUIRE) == 0;
}

void release_lock(frame_lookup_state *state) {
  if (state->threaded) __atomic_store_n(&state->lock, 0, __ATOMIC_RELEASE);
}

// Keeps at most free_list_limit blocks, the largest ones.
void free_list_add(frame_lookup_state *state, void *addr, size_t size) {
  size_t count = 0;
  free_block **smallest = nullptr;
  for (free_block **p = &state->freelist; *p; p = &(*p)->next) {
    ++count;
    if (!smallest || (*p)->size < (*smallest)->size) smallest = p;
  }
  if (count >= free_list_limit) {
    if (size <= (*smallest)->size) return;
    *smallest = (*smallest)->next;
  }
  free_block *block = static_cast<free_block *>(addr);
  block->next = state->freelist;
  block->size = size;
  state->freelist = block;
}

}  // namespace

void *state_alloc(frame_lookup_state *state, size_t size,
                  lookup_error_callback on_error, void *data) {
  if (take_lock(state)) {
    void *found = nullptr;
    for (free_block **p = &state->freelist; *p; p = &(*p)->next) {
      if ((*p)->size < size) continue;
      free_block *block = *p;
      *p = block->next;
      size_t wanted = round_up(size, 8);
      // Read before the remainder is listed, whose header may overlap this block's own when wanted
      // is small.
      size_t have = block->size;
      // A block freed as 13 bytes can serve a request for 13, where wanted is 16; without the
      // first test the difference would wrap.
      if (have > wanted && have - wanted >= sizeof(free_block))
        free_list_add(state, reinterpret_cast<char *>(block) + wanted,
                      have - wanted);
      found = block;
      break;
    }
    release_lock(state);
    if (found) return found;
  }

  size_t pagesize = page_size();
  if (size > SIZE_MAX - pagesize) {
    if (on_error) on_error(data, "mmap", ENOMEM);
    return nullptr;
  }
  size_t mapped = round_up(size ? size : 1, pagesize);
  void *page = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    if (on_error) on_error(data, "mmap", errno);
    return nullptr;
  }
  // The lock is no longer held here, which matters because state_free takes it itself.
  size_t used = round_up(size, 8);
  if (mapped > used)
    state_free(state, static_cast<char *>(page) + used, mapped - used, on_error,
               data);
  return page;
}

void state_free(frame_lookup_state *state, void *block, size_t size,
                lookup_error_callback, void *) {
  if (!block) return;
  size_t pagesize = page_size();
  if (size >= 65536 && reinterpret_cast<uintptr_t>(block) % pagesize == 0 &&
      size % pagesize == 0) {
    // If munmap fails, the block is listed like a smaller one.
    if (munmap(block, size) == 0) return;
  }
  if (!take_lock(state)) return;
  if (size >= sizeof(free_block)) free_list_add(state, block, size);
  release_lock(state);
}

void *growable_vector_extend(frame_lookup_state *state, size_t bytes,
                             lookup_error_callback on_error, void *data,
                             growable_vector *vec) {
  if (bytes > vec->room) {
    size_t pagesize = page_size();
    size_t want = vec->size + bytes;
    size_t alloc;
    // With 8-byte items and 4096-byte pages the first block has 128 bytes; the 17th item makes
    // want 136 and moves the vector to 272 bytes.
    if (vec->size == 0)
      alloc = 16 * bytes;
    else if (want < pagesize)
      alloc = 2 * want < pagesize ? 2 * want : pagesize;
    else
      alloc = round_up(2 * want, pagesize);
    void *base = state_alloc(state, alloc, on_error, data);
    if (!base) return nullptr;
    // Copy before the free, which may write a list header into the old block.
    if (vec->size) memcpy(base, vec->base, vec->size);
    if (vec->base) state_free(state, vec->base, vec->size + vec->room, on_error, data);
    vec->base = base;
    vec->room = alloc - vec->size;
  }
  void *ret = static_cast<char *>(vec->base) + vec->size;
  vec->size += bytes;
  vec->room -= bytes;
  return ret;
}

void *growable_vector_seal(frame_lookup_state *, growable_vector *vec,
                           lookup_error_callback, void *) {
  void *ret = vec->base;
  // ROOM is unchanged, so later items fill the same block behind the sealed run, which the vector
  // no longer frees.
  vec->base = static_cast<char *>(vec->base) + vec->size;
  vec->size = 0;
  return ret;
}

int growable_vector_trim(frame_lookup_state *state, growable_vector *vec,
                         lookup_error_callback on_error, void *data) {
  if (vec->base) {
    char *end = static_cast<char *>(vec->base) + vec->size + vec->room;
    // Size 12 and room 20 give back bytes 16 to 32.
    char *start = reinterpret_cast<char *>(
        round_up(reinterpret_cast<uintptr_t>(vec->base) + vec->size, 8));
    if (end > start) state_free(state, start, end - start, on_error, data);
  }
  vec->room = 0;
  if (vec->size == 0) vec->base = nullptr;
  return 1;
}
