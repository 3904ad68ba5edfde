// The state, the walk over the stack unwinder and the dispatch of the two
// lookups to the format readers.
#include "backtrace/internal.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <unwind.h>

// Creates the lookup state and answers pc queries through it. trace_current_stack passes each
// unwound pc to lookup_pc_file_line, or straight to the caller's callback when a trial allocation
// fails. Both lookups go through locate_executable_once first, which opens the executable, has
// initialize_from_executable supply the file and line reader, and stores that reader or a failure
// flag in the state for later calls. The two forwarding functions at the end let a symbol lookup
// answer a frame callback.
frame_lookup_state *create_frame_lookup_state(const char *filename,
                                              int threaded,
                                              lookup_error_callback on_error,
                                              void *data) {
  frame_lookup_state init;
  memset(&init, 0, sizeof init);
  // Only the pointer is kept, so the string must stay valid while lookups may still open the file.
  init.filename = filename;
  init.threaded = threaded;
  // The template's free list keeps the rest of the first page, and the copy
  // below hands it to the real state.
  void *mem = state_alloc(&init, sizeof init, on_error, data);
  if (!mem) return nullptr;
  frame_lookup_state *state = static_cast<frame_lookup_state *>(mem);
  *state = init;
  return state;
}

namespace {

// Travels through the unwinder as its void argument. skip counts down to zero before frames are
// reported, and result keeps the last callback's value for trace_current_stack to return.
struct walk_context {
  int skip;
  frame_lookup_state *state;
  frame_visit_callback on_frame;
  lookup_error_callback on_error;
  void *data;
  int result;
  int may_allocate;
};

_Unwind_Reason_Code visit_unwound_frame(_Unwind_Context *context, void *arg) {
  walk_context *walk = static_cast<walk_context *>(arg);
  int before_insn = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &before_insn);
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  // A return address lies after its call and may already belong to the next line or function. A
  // five-byte call at 0x1000 returns to 0x1005, so 0x1004 is looked up. For a signal frame
  // before_insn is set and pc is already the right instruction.
  if (!before_insn) --pc;
  if (walk->may_allocate)
    walk->result = lookup_pc_file_line(walk->state, pc, walk->on_frame,
                                       walk->on_error, walk->data);
  else
    walk->result = walk->on_frame(walk->data, pc, nullptr, 0, nullptr);
  return walk->result ? _URC_END_OF_STACK : _URC_NO_REASON;
}

int locate_executable_once(frame_lookup_state *state,
                           lookup_error_callback on_error, void *data) {
  // Failure is sticky: later lookups report it again with -1 and try no file.
  if (load_shared(state, &state->fileline_initialization_failed)) {
    on_error(data, "failed to read executable information", -1);
    return 0;
  }
  if (load_shared(state, &state->fileline_fn)) return 1;

  const char *filename = nullptr;
  int descriptor = -1;
  bool called_error = false;
  // Declared outside the loop because filename may still point here when the reader is
  // initialized.
  char buf[64];
  for (int pass = 0; pass < 4; ++pass) {
    switch (pass) {
      case 0: filename = state->filename; break;
      case 1: filename = "/proc/self/exe"; break;
      case 2: filename = "/proc/curproc/file"; break;
      case 3:
        snprintf(buf, sizeof buf, "/proc/%ld/object/a.out",
                 static_cast<long>(getpid()));
        filename = buf;
        break;
    }
    if (!filename) continue;
    int does_not_exist;
    descriptor = open_for_reading(filename, on_error, data, &does_not_exist);
    // Only a missing file moves on to the next candidate. Another open failure ends the search and
    // counts as reported, which suppresses the message below.
    if (descriptor < 0 && !does_not_exist) {
      called_error = true;
      break;
    }
    if (descriptor >= 0) break;
  }

  file_line_lookup fileline_fn = nullptr;
  bool failed = descriptor < 0;
  if (descriptor < 0 && !called_error) {
    if (state->filename)
      on_error(data, state->filename, ENOENT);
    else
      on_error(data, "libsorn could not find executable to open", 0);
  }
  if (!failed && !initialize_from_executable(state, filename, descriptor,
                                             on_error, data, &fileline_fn))
    failed = true;
  if (failed) {
    store_shared(state, &state->fileline_initialization_failed, 1);
    return 0;
  }
  // Stored only after initialization succeeded, since a nonnull pointer lets later calls skip all
  // of the above.
  store_shared(state, &state->fileline_fn, fileline_fn);
  return 1;
}

}  // namespace

// Kept out of line so that it has a frame of its own, which the extra one in skip drops. With skip
// 0 the first frame reported is the caller's.
__attribute__((noinline)) int trace_current_stack(
    frame_lookup_state *state, int skip, frame_visit_callback on_frame,
    lookup_error_callback on_error, void *data) {
  walk_context walk = {skip + 1, state, on_frame, on_error, data, 0, 0};
  // Without memory for the readers, frames can still be told by pc.
  void *probe = state_alloc(state, 4096, nullptr, nullptr);
  if (probe) {
    state_free(state, probe, 4096, nullptr, nullptr);
    walk.may_allocate = 1;
  }
  _Unwind_Backtrace(visit_unwound_frame, &walk);
  return walk.result;
}

int lookup_pc_file_line(frame_lookup_state *state, uintptr_t pc,
                        frame_visit_callback on_frame,
                        lookup_error_callback on_error, void *data) {
  if (!locate_executable_once(state, on_error, data)) return 0;
  if (load_shared(state, &state->fileline_initialization_failed)) return 0;
  file_line_lookup fn = load_shared(state, &state->fileline_fn);
  return fn(state, pc, on_frame, on_error, data);
}

// Returns 1 once the symbol reader has run, whatever it found; the answer itself goes to
// on_symbol. syminfo_fn is loaded only after read_symbols_at_need succeeds.
int lookup_pc_symbol(frame_lookup_state *state, uintptr_t pc,
                     symbol_callback on_symbol, lookup_error_callback on_error,
                     void *data) {
  if (!locate_executable_once(state, on_error, data)) return 0;
  if (load_shared(state, &state->fileline_initialization_failed)) return 0;
  if (!read_symbols_at_need(state, pc, on_error, data)) return 0;
  symbol_lookup fn = load_shared(state, &state->syminfo_fn);
  fn(state, pc, on_symbol, on_error, data);
  return 1;
}

// A symbol callback returns nothing, so the frame callback's result is left in the adapter for
// whoever started the lookup.
void forward_symbol_as_frame(void *arg, uintptr_t pc, const char *name,
                             uintptr_t, uintptr_t) {
  symbol_to_frame_adapter *adapter = static_cast<symbol_to_frame_adapter *>(arg);
  adapter->result = adapter->on_frame(adapter->data, pc, nullptr, 0, name);
}

void forward_symbol_error(void *arg, const char *message, int errnum) {
  symbol_to_frame_adapter *adapter = static_cast<symbol_to_frame_adapter *>(arg);
  adapter->on_error(adapter->data, message, errnum);
}
