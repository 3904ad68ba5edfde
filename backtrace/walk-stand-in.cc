// Least behaviour of the library until the readers are in: the walk
// reports each frame by its pc alone.
#include "backtrace/backtrace.h"

#include <errno.h>
#include <sys/mman.h>
#include <unwind.h>

struct frame_lookup_state {
  const char *filename;
  int threaded;
};

frame_lookup_state *create_frame_lookup_state(const char *filename,
                                              int threaded,
                                              lookup_error_callback on_error,
                                              void *data) {
  // Mapped directly, because state_alloc needs no state here and a failure can be reported with
  // errno still intact.
  void *mem = mmap(nullptr, sizeof(frame_lookup_state), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    if (on_error) on_error(data, "mmap", errno);
    return nullptr;
  }
  frame_lookup_state *state = static_cast<frame_lookup_state *>(mem);
  state->filename = filename;
  state->threaded = threaded;
  return state;
}

namespace {
struct walk_context {
  int skip;
  frame_visit_callback on_frame;
  void *data;
  int result;
};

_Unwind_Reason_Code visit_unwound_frame(_Unwind_Context *context, void *arg) {
  walk_context *walk = static_cast<walk_context *>(arg);
  int before = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &before);
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  // Moves a return address back into its call, so 0x1005 is reported as 0x1004; a frame
  // interrupted by a signal keeps its pc.
  if (!before) --pc;
  walk->result = walk->on_frame(walk->data, pc, nullptr, 0, nullptr);
  // Any nonzero callback result stops the walk and becomes its return value.
  return walk->result ? _URC_END_OF_STACK : _URC_NO_REASON;
}
}  // namespace

__attribute__((noinline)) int trace_current_stack(
    frame_lookup_state *, int skip, frame_visit_callback on_frame,
    lookup_error_callback, void *data) {
  // The added one hides this function's own frame: skip 1 drops it and its caller.
  walk_context walk = {skip + 1, on_frame, data, 0};
  _Unwind_Backtrace(visit_unwound_frame, &walk);
  return walk.result;
}

int lookup_pc_file_line(frame_lookup_state *, uintptr_t pc,
                        frame_visit_callback on_frame, lookup_error_callback,
                        void *data) {
  return on_frame(data, pc, nullptr, 0, nullptr);
}

// Returns 1 although the name is null, so callers must check the name and not the result.
int lookup_pc_symbol(frame_lookup_state *, uintptr_t pc,
                     symbol_callback on_symbol, lookup_error_callback,
                     void *data) {
  on_symbol(data, pc, nullptr, 0, 0);
  return 1;
}

// Each block takes whole pages, and a size of 0 makes mmap fail, giving null.
void *state_alloc(frame_lookup_state *, size_t size,
                  lookup_error_callback on_error, void *data) {
  void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    if (on_error) on_error(data, "mmap", errno);
    return nullptr;
  }
  return mem;
}

void state_free(frame_lookup_state *, void *block, size_t size,
                lookup_error_callback, void *) {
  // The size must be the one allocated, as munmap releases just the pages that range covers.
  munmap(block, size);
}
