// The objects of the process: the executable and what the loader has
// loaded.  The first lookup reads their symbols; an object's debug
// information (debug files, compressed sections, DWARF units) is read the
// first time a pc inside it is looked up.  Reading it for every object at
// once costs far more than the lookups: the separate, compressed debug
// files of the C library and its neighbours dwarf the program's own.
//
// The answers stay those of reading everything at once.  Objects are
// consulted in the loader's order, each for the pcs of its own loaded
// segments, which is all that its DWARF describes.  How a pc that no
// module covers is answered depends on whether any object has DWARF, so
// that question reads the other objects, in order, until one has.
#include "backtrace/dwarf.h"

#include <link.h>
#include <string.h>

struct loaded_object {
  loaded_object *next;
  const char *filename;  // opened again for the debug information
  uintptr_t base_address;
  elf_object_extent extent;
  // The executable read before the loader's walk: a failure to read it
  // fails the state, as it would have failed the initialisation.
  int fails_state;
  int read;  // the debug information was read, or its read failed
  int found_dwarf;
  dwarf_module *modules;  // what that read added, in order
};

namespace {

bool holds(const loaded_object *o, uintptr_t pc) {
  return o->extent.low >= o->extent.high ||
         (pc >= o->extent.low && pc < o->extent.high);
}

// Appends a record for a file whose debug information waits; false when
// memory ran out.
bool add_object(frame_lookup_state *state, loaded_object ***tail,
                const char *filename, uintptr_t base_address,
                const elf_object_extent &extent, int fails_state,
                lookup_error_callback on_error, void *data) {
  size_t len = strlen(filename) + 1;
  loaded_object *o = static_cast<loaded_object *>(
      state_alloc(state, sizeof(loaded_object), on_error, data));
  if (!o) return false;
  // The loader's names go with their objects, and the executable's may be
  // the caller's buffer.
  char *name = static_cast<char *>(state_alloc(state, len, on_error, data));
  if (!name) {
    state_free(state, o, sizeof(loaded_object), on_error, data);
    return false;
  }
  memcpy(name, filename, len);
  memset(o, 0, sizeof *o);
  o->filename = name;
  o->base_address = base_address;
  o->extent = extent;
  o->fails_state = fails_state;
  **tail = o;
  *tail = &o->next;
  return true;
}

// Reads O's debug information unless that was done; 0 when the read
// failed the state.  Threads that get here at once both read, and one
// copy is dropped.
int read_debug_info(frame_lookup_state *state, loaded_object *o,
                    lookup_error_callback on_error, void *data,
                    int *found_sym = nullptr) {
  if (load_shared(state, &o->read)) return 1;
  dwarf_module *modules = nullptr;
  int ret = 0, symbols = 0, dwarf = 0;
  int descriptor = open_for_reading(o->filename, on_error, data, nullptr);
  if (descriptor >= 0) {
    file_line_lookup unused = nullptr;
    ret = add_elf_file(state, o->filename, descriptor, nullptr, 0,
                       o->base_address, on_error, data, &unused, &symbols,
                       &dwarf, nullptr, 0, 0, nullptr, 0, ELF_READ_DEBUG_INFO,
                       nullptr, &modules);
  }
  publish_first(state, &o->modules, modules);
  store_shared(state, &o->found_dwarf, ret == 1 && dwarf ? 1 : 0);
  store_shared(state, &o->read, 1);
  if (found_sym && ret == 1 && symbols) *found_sym = 1;
  if (ret != 1 && o->fails_state) {
    store_shared(state, &state->fileline_initialization_failed, 1);
    return 0;
  }
  return 1;
}

int lookup_pc_read_at_need(frame_lookup_state *state, uintptr_t pc,
                           frame_visit_callback on_frame,
                           lookup_error_callback on_error, void *data) {
  loaded_object *objects = load_shared(state, &state->objects);
  bool any_dwarf = false;
  for (loaded_object *o = objects; o; o = o->next) {
    if (holds(o, pc) && !read_debug_info(state, o, on_error, data)) return 0;
    any_dwarf |= load_shared(state, &o->read) && load_shared(state, &o->found_dwarf);
  }
  for (loaded_object *o = objects; o && !any_dwarf; o = o->next) {
    if (!read_debug_info(state, o, on_error, data)) return 0;
    any_dwarf = load_shared(state, &o->found_dwarf);
  }
  if (!any_dwarf) return lookup_without_debug_info(state, pc, on_frame, on_error, data);

  for (loaded_object *o = objects; o; o = o->next) {
    if (!holds(o, pc)) continue;
    int found;
    int ret = lookup_pc_in_modules(state, &o->modules, pc, on_frame, on_error, data, &found);
    if (ret || found) return ret;
  }
  return on_frame(data, pc, nullptr, 0, nullptr);
}

struct loaded_object_walk {
  frame_lookup_state *state;
  lookup_error_callback on_error;
  void *data;
  int *found_sym;
  const char *exe_filename;
  int exe_descriptor;
  loaded_object **tail;
};

int visit_loaded_object(dl_phdr_info *info, size_t, void *arg) {
  loaded_object_walk *walk = static_cast<loaded_object_walk *>(arg);
  const char *filename;
  int descriptor;
  if (!info->dlpi_name || !info->dlpi_name[0]) {
    if (walk->exe_descriptor < 0) return 0;
    filename = walk->exe_filename;
    descriptor = walk->exe_descriptor;
    walk->exe_descriptor = -1;
  } else {
    if (walk->exe_descriptor >= 0) {
      close_descriptor(walk->exe_descriptor, walk->on_error, walk->data);
      walk->exe_descriptor = -1;
    }
    filename = info->dlpi_name;
    int does_not_exist;
    descriptor = open_for_reading(filename, walk->on_error, walk->data,
                                  &does_not_exist);
    if (descriptor < 0) return 0;
  }
  file_line_lookup unused = nullptr;
  int found_sym = 0, found_dwarf = 0;
  elf_object_extent extent;
  memset(&extent, 0, sizeof extent);
  if (add_elf_file(walk->state, filename, descriptor, nullptr, 0,
                   info->dlpi_addr, walk->on_error, walk->data, &unused,
                   &found_sym, &found_dwarf, nullptr, 0, 0, nullptr, 0,
                   ELF_READ_SYMBOLS, &extent) == 1) {
    if (found_sym) *walk->found_sym = 1;
    // Without memory for the record the object is left out, as a file
    // that cannot be read is.
    if (extent.has_debug_info)
      add_object(walk->state, &walk->tail, filename, info->dlpi_addr, extent,
                 0, walk->on_error, walk->data);
  }
  return 0;
}

}  // namespace

int initialize_from_executable(frame_lookup_state *state, const char *filename,
                               int descriptor, lookup_error_callback on_error,
                               void *data, file_line_lookup *fileline_fn) {
  int found_sym = 0, found_dwarf = 0;
  file_line_lookup unused = nullptr;
  elf_object_extent extent;
  memset(&extent, 0, sizeof extent);
  loaded_object *objects = nullptr, **tail = &objects;
  int ret = add_elf_file(state, filename, descriptor, nullptr, 0, 0, on_error,
                         data, &unused, &found_sym, &found_dwarf, nullptr, 1, 0,
                         nullptr, 0, ELF_READ_SYMBOLS, &extent);
  if (ret == 0) return 0;
  if (ret == 1 && extent.has_debug_info &&
      !add_object(state, &tail, filename, 0, extent, 1, on_error, data))
    return 0;

  loaded_object_walk walk = {state, on_error, data, &found_sym, filename,
                             ret < 0 ? descriptor : -1, tail};
  dl_iterate_phdr(visit_loaded_object, &walk);
  if (walk.exe_descriptor >= 0) close_descriptor(walk.exe_descriptor, on_error, data);

  // Without any symbol table, symbols from mini debug information decide
  // the symbol operation, so those are read now.
  for (loaded_object *o = objects; o && !found_sym; o = o->next)
    if (o->extent.has_mini_debug_info &&
        !read_debug_info(state, o, on_error, data, &found_sym))
      return 0;

  if (found_sym) {
    store_shared(state, &state->syminfo_fn,
                 static_cast<symbol_lookup>(lookup_elf_symbol));
  } else if (!state->threaded) {
    if (!state->syminfo_fn) state->syminfo_fn = report_no_symbol_table;
  } else {
    symbol_lookup expected = nullptr;
    __atomic_compare_exchange_n(&state->syminfo_fn, &expected,
                                static_cast<symbol_lookup>(report_no_symbol_table),
                                false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
  }

  // A thread that initialised first keeps its objects; these are dropped.
  publish_first(state, &state->objects, objects);

  file_line_lookup current = load_shared(state, &state->fileline_fn);
  *fileline_fn = current && current != lookup_without_debug_info
                     ? current
                     : objects ? lookup_pc_read_at_need
                               : lookup_without_debug_info;
  return 1;
}

int read_symbols_at_need(frame_lookup_state *state, uintptr_t pc,
                         lookup_error_callback on_error, void *data) {
  for (loaded_object *o = load_shared(state, &state->objects); o; o = o->next)
    if (o->extent.has_mini_debug_info && holds(o, pc) &&
        !read_debug_info(state, o, on_error, data))
      return 0;
  return 1;
}
