// Symbolic backtraces of the running program.
//
// A frame_lookup_state describes one executable (and the objects it has
// loaded).  Everything the library needs comes from the state's own page
// allocator, never from the process heap, so the walk is usable on the
// internal-error path.  Problems are reported through the caller's
// lookup_error_callback and answered by failure; the library never ends
// the process.

#ifndef ZAV_BACKTRACE_BACKTRACE_H
#define ZAV_BACKTRACE_BACKTRACE_H

#include <stddef.h>
#include <stdint.h>

struct frame_lookup_state;

// One call per frame, and for a pc inside inlined code one call per
// inlined level, innermost first.  FILE and FUNCTION may be null and are
// valid only during the call.  Return 0 to go on, non-zero to stop.
typedef int (*frame_visit_callback)(void *data, uintptr_t pc,
                                    const char *file, int line,
                                    const char *function);

// ERRNUM is an errno value when positive, 0 when there is none, and -1
// when the information is absent or in a form the library does not read.
// MESSAGE is valid only during the call.
typedef void (*lookup_error_callback)(void *data, const char *message,
                                      int errnum);

// Called once per symbol lookup; NAME is null when no symbol covers PC.
typedef void (*symbol_callback)(void *data, uintptr_t pc, const char *name,
                                uintptr_t value, uintptr_t size);

// FILENAME null means the running program.  THREADED non-zero lets several
// threads share the state.  Null after "mmap" was reported with errno.
frame_lookup_state *create_frame_lookup_state(const char *filename,
                                              int threaded,
                                              lookup_error_callback on_error,
                                              void *data);

// Walks the caller's stack, hiding SKIP frames beyond the walk's own.
// Returns the non-zero callback result that stopped it, else 0.
int trace_current_stack(frame_lookup_state *state, int skip,
                        frame_visit_callback on_frame,
                        lookup_error_callback on_error, void *data);

// File, line and function (inlined levels first) for one pc.  Returns the
// frame callback's result, or 0.
int lookup_pc_file_line(frame_lookup_state *state, uintptr_t pc,
                        frame_visit_callback on_frame,
                        lookup_error_callback on_error, void *data);

// The symbol covering PC.  1 once the symbol callback was called, 0 when
// the state could not be initialised.
int lookup_pc_symbol(frame_lookup_state *state, uintptr_t pc,
                     symbol_callback on_symbol,
                     lookup_error_callback on_error, void *data);

// The state's page allocator: 8-byte aligned memory, never from the heap.
// ON_ERROR may be null.  state_free wants the size that was allocated.
void *state_alloc(frame_lookup_state *state, size_t size,
                  lookup_error_callback on_error, void *data);
void state_free(frame_lookup_state *state, void *block, size_t size,
                lookup_error_callback on_error, void *data);

#endif
