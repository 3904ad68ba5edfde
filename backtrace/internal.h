// What the parts of the backtrace library share among themselves.
#ifndef ZAV_BACKTRACE_INTERNAL_H
#define ZAV_BACKTRACE_INTERNAL_H

#include "backtrace/backtrace.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef int (*file_line_lookup)(frame_lookup_state *state, uintptr_t pc,
                                frame_visit_callback on_frame,
                                lookup_error_callback on_error, void *data);
typedef void (*symbol_lookup)(frame_lookup_state *state, uintptr_t pc,
                              symbol_callback on_symbol,
                              lookup_error_callback on_error, void *data);

struct dwarf_module;
struct elf_symbol_table;
struct loaded_object;

// A freed block carries this header in its own first bytes.
struct free_block {
  free_block *next;
  uint64_t size;
};

struct frame_lookup_state {
  const char *filename;
  int threaded;
  file_line_lookup fileline_fn;
  dwarf_module *fileline_data;
  symbol_lookup syminfo_fn;
  elf_symbol_table *syminfo_data;
  int fileline_initialization_failed;
  int lock;
  free_block *freelist;
  // The executable and the objects the loader has loaded, in the loader's
  // order, each with its debug information read at need.
  loaded_object *objects;
};

// Bytes in use at BASE, and ROOM more allocated behind them.
struct growable_vector {
  void *base;
  size_t size;
  size_t room;
};

// A read-only mapping that covers whole pages; DATA is the byte asked for.
struct file_view {
  const void *data;
  void *map_base;
  size_t map_length;
};

// Lets a symbol lookup answer a file/line request.
struct symbol_to_frame_adapter {
  frame_visit_callback on_frame;
  lookup_error_callback on_error;
  void *data;
  int result;
};

void *growable_vector_extend(frame_lookup_state *state, size_t bytes,
                             lookup_error_callback on_error, void *data,
                             growable_vector *vec);
void *growable_vector_seal(frame_lookup_state *state, growable_vector *vec,
                           lookup_error_callback on_error, void *data);
int growable_vector_trim(frame_lookup_state *state, growable_vector *vec,
                         lookup_error_callback on_error, void *data);

int open_for_reading(const char *path, lookup_error_callback on_error,
                     void *data, int *does_not_exist);
int close_descriptor(int descriptor, lookup_error_callback on_error,
                     void *data);
int map_file_view(frame_lookup_state *state, int descriptor, int64_t offset,
                  uint64_t size, lookup_error_callback on_error, void *data,
                  file_view *view);
void unmap_file_view(frame_lookup_state *state, file_view *view,
                     lookup_error_callback on_error, void *data);

void sort_records(void *base, size_t count, size_t size,
                  int (*compare)(const void *, const void *));

void forward_symbol_as_frame(void *adapter, uintptr_t pc, const char *name,
                             uintptr_t value, uintptr_t size);
void forward_symbol_error(void *adapter, const char *message, int errnum);

// The format initialiser: reads the executable and the loaded objects.
int initialize_from_executable(frame_lookup_state *state, const char *filename,
                               int descriptor, lookup_error_callback on_error,
                               void *data, file_line_lookup *fileline_fn);

// How much of a file one read covers.  A loaded object is read in two
// parts: its symbols when the state is initialised, its debug information
// (debug files, debug sections, the DWARF units) at the first pc inside it.
enum elf_read_part { ELF_READ_WHOLE, ELF_READ_SYMBOLS, ELF_READ_DEBUG_INFO };

// What a read of the symbols learns for the later read.
struct elf_object_extent {
  // The pcs of the loaded segments, base address added; LOW >= HIGH when
  // the file does not tell them, and then any pc may be inside.
  uint64_t low, high;
  // The later read has something to read: debug sections, a debug file
  // to look for, or mini debug information.
  int has_debug_info;
  // Mini debug information, which also holds symbols.
  int has_mini_debug_info;
};

// Reads one ELF file (from DESCRIPTOR, or from IMAGE when that is not
// null): its symbols, debug sections and the debug files it names.  1 on
// success, 0 on failure, -1 for a position-independent executable whose
// load address must come from the loader (EXE set); the descriptor is
// closed unless -1 is returned.  PART limits the read; a read of the
// symbols fills EXTENT.  Modules go to MODULE_LIST, the state's list when
// that is null.
int add_elf_file(frame_lookup_state *state, const char *filename,
                 int descriptor, const unsigned char *image, size_t image_size,
                 uintptr_t base_address, lookup_error_callback on_error,
                 void *data, file_line_lookup *fileline_fn, int *found_sym,
                 int *found_dwarf, dwarf_module **module_out, int exe,
                 int debuginfo, const unsigned char *with_buildid_data,
                 size_t with_buildid_size, elf_read_part part = ELF_READ_WHOLE,
                 elf_object_extent *extent = nullptr,
                 dwarf_module **module_list = nullptr);

// The symbol operations and the file/line operation without DWARF.
void lookup_elf_symbol(frame_lookup_state *state, uintptr_t pc,
                       symbol_callback on_symbol, lookup_error_callback on_error,
                       void *data);
void report_no_symbol_table(frame_lookup_state *state, uintptr_t pc,
                            symbol_callback on_symbol,
                            lookup_error_callback on_error, void *data);
int lookup_without_debug_info(frame_lookup_state *state, uintptr_t pc,
                              frame_visit_callback on_frame,
                              lookup_error_callback on_error, void *data);

// Before a symbol lookup: the mini debug information of the objects that
// hold PC, whose symbols come with their debug information.  0 when that
// read failed the state.
int read_symbols_at_need(frame_lookup_state *state, uintptr_t pc,
                         lookup_error_callback on_error, void *data);

// The CRC-64 of xz streams (reflected polynomial 0xC96C5795D7870F42).
uint64_t crc64_of(const unsigned char *buf, size_t size);

// Eight bytes at P, which need not be aligned, as a little-endian number.
inline uint64_t load_le64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Atomic helpers for the threaded mode; plain accesses otherwise.
template <typename T>
inline T load_shared(frame_lookup_state *state, T *where) {
  return state->threaded ? __atomic_load_n(where, __ATOMIC_ACQUIRE) : *where;
}
template <typename T>
inline void store_shared(frame_lookup_state *state, T *where, T value) {
  if (state->threaded)
    __atomic_store_n(where, value, __ATOMIC_RELEASE);
  else
    *where = value;
}

// Sets *WHERE to VALUE, unless in the threaded mode another thread has set
// it first: that thread's value stays.
template <typename T>
inline void publish_first(frame_lookup_state *state, T **where, T *value) {
  if (!state->threaded) {
    *where = value;
    return;
  }
  T *expected = nullptr;
  __atomic_compare_exchange_n(where, &expected, value, false, __ATOMIC_RELEASE,
                              __ATOMIC_RELAXED);
}

#endif
