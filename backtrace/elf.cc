// The ELF reader: the executable and the loaded objects, their symbol
// tables and debug sections, and the separate debug files they name.
// Every header, extent and index read from a file is checked against the
// file before it is used, so a truncated or corrupt file is reported, not
// dereferenced.
#include "backtrace/decompress.h"
#include "backtrace/dwarf.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Record sizes of the 64-bit ELF layout. They hold for each file that gets past the class check in
// add_elf_file, and the field offsets used with get depend on them.
const size_t elf_header_size = 64;
const size_t section_header_size = 64;
const size_t symbol_size = 24;

// Numbers fixed by the ELF format and compared directly with fields read from the file.
enum {
  SHT_PROGBITS_ = 1,
  SHT_SYMTAB_ = 2,
  SHT_NOBITS_ = 8,
  SHT_DYNSYM_ = 11,
  SHF_COMPRESSED_ = 0x800,
  ET_DYN_ = 3,
  EM_PPC64_ = 21,
  NT_GNU_BUILD_ID_ = 3,
  ELFCOMPRESS_ZLIB_ = 1,
  ELFCOMPRESS_ZSTD_ = 2
};

// The name is borrowed from the string table of the file, whose view must therefore stay mapped.
// The address already includes the load address, so a pc can be compared with it as it is.
struct elf_symbol_entry {
  const char *name;
  uint64_t address;
  uint64_t size;
};

}  // namespace

// One file's symbols, sorted by address. Tables are linked at the end of the state's list and are
// not unlinked here, so a reader may walk the list while another thread appends.
struct elf_symbol_table {
  elf_symbol_table *next;
  elf_symbol_entry *symbols;
  size_t count;
};

namespace {

// Reads a field through memcpy because an offset taken from a file need not be aligned for T. It
// checks no bounds: the caller must have a view that covers AT plus the size of T.
template <typename T>
T get(const unsigned char *p, size_t at) {
  T v;
  memcpy(&v, p + at, sizeof v);
  return v;
}

struct section_header {
  uint32_t name;
  uint32_t type;
  uint64_t flags;
  uint64_t addr;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
};

// P must have section_header_size readable bytes. The fields after link are not needed by this
// reader and are left out.
section_header parse_section_header(const unsigned char *p) {
  section_header h;
  h.name = get<uint32_t>(p, 0);
  h.type = get<uint32_t>(p, 4);
  h.flags = get<uint64_t>(p, 8);
  h.addr = get<uint64_t>(p, 16);
  h.offset = get<uint64_t>(p, 24);
  h.size = get<uint64_t>(p, 32);
  h.link = get<uint32_t>(p, 40);
  return h;
}

// Bytes of a file together with the duty to unmap them. RELEASE is 1 only for a mapping made for
// this view; bytes that point into an in-memory image leave it 0, so release_view can be called on
// either.
struct section_view {
  file_view view;
  int release;
};

// Where one file's bytes come from: a descriptor or an in-memory image.
struct elf_source {
  frame_lookup_state *state;
  int descriptor;
  const unsigned char *image;
  uint64_t size;
  lookup_error_callback on_error;
  void *data;
};

// The gate through which extents taken from a file become pointers. On failure it returns 0 with
// release at 0, so a cleanup that covers the view has nothing to undo.
int get_section_view(const elf_source *src, uint64_t offset, uint64_t size,
                     section_view *view) {
  view->release = 0;
  // Written as a subtraction, since offset + size could wrap around. In a file of 100 bytes,
  // offset 90 with size 20 fails because 20 exceeds the 10 bytes left.
  if (offset > src->size || size > src->size - offset) {
    src->on_error(src->data,
                  src->image ? "out of range for in-memory file"
                             : "out of range for ELF file",
                  0);
    return 0;
  }
  if (src->image) {
    view->view.data = src->image + offset;
    view->view.map_base = nullptr;
    view->view.map_length = 0;
    return 1;
  }
  if (!map_file_view(src->state, src->descriptor, static_cast<int64_t>(offset),
                     size, src->on_error, src->data, &view->view))
    return 0;
  view->release = 1;
  return 1;
}

// Clears the flag as it lets go, so a second call does nothing. That lets release_all run after
// some views were already released one by one.
void release_view(const elf_source *src, section_view *view) {
  if (view->release) unmap_file_view(src->state, &view->view, src->on_error, src->data);
  view->release = 0;
}

const unsigned char *bytes(const section_view &v) {
  return static_cast<const unsigned char *>(v.view.data);
}

// NAME (with AVAIL bytes left in its table) equals WANT, terminator included.
bool name_is(const char *name, size_t avail, const char *want) {
  size_t len = strlen(want) + 1;
  return len <= avail && memcmp(name, want, len) == 0;
}

}  // namespace

// Stands in as the symbol operation when there is no table. lookup_without_debug_info also
// compares against its address, so it serves as a marker too.
void report_no_symbol_table(frame_lookup_state *, uintptr_t, symbol_callback,
                            lookup_error_callback on_error, void *data) {
  on_error(data, "no symbol table in ELF executable", -1);
}

// Searches each table in list order and stops at the first symbol whose extent holds PC. Finding
// none is not an error: the callback still runs once, with a null name.
void lookup_elf_symbol(frame_lookup_state *state, uintptr_t pc,
                       symbol_callback on_symbol, lookup_error_callback,
                       void *data) {
  for (elf_symbol_table *t = load_shared(state, &state->syminfo_data); t;
       t = load_shared(state, &t->next)) {
    size_t lo = 0, hi = t->count;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      const elf_symbol_entry *e = &t->symbols[mid];
      // Below the entry go left, at or past its end go right. With symbols 0x1000 of size 0x20 and
      // 0x1040 of size 0x10, pc 0x1030 is left of the second and past the first, so the range
      // empties and the next table is tried. An entry of size 0 matches no pc.
      if (pc < e->address) hi = mid;
      else if (pc - e->address >= e->size) lo = mid + 1;
      else {
        on_symbol(data, pc, e->name, e->address, e->size);
        return;
      }
    }
  }
  on_symbol(data, pc, nullptr, 0, 0);
}

int lookup_without_debug_info(frame_lookup_state *state, uintptr_t pc,
                              frame_visit_callback on_frame,
                              lookup_error_callback on_error, void *data) {
  symbol_lookup fn = load_shared(state, &state->syminfo_fn);
  // With a real symbol operation the pc can still be reported as a frame with a function name. The
  // placeholder is passed over so that the message is about missing debug info, not a missing
  // symbol table.
  if (fn && fn != report_no_symbol_table) {
    // Translates between the callback types: the symbol operation reports to the adapter, which
    // carries the caller's callbacks, and the frame callback's answer comes back in result.
    symbol_to_frame_adapter adapter = {on_frame, on_error, data, 0};
    fn(state, pc, forward_symbol_as_frame, forward_symbol_error, &adapter);
    return adapter.result;
  }
  on_error(data, "no debug info in ELF executable", -1);
  return 0;
}

namespace {

// Compares instead of subtracting: a 64-bit difference such as 0x100000000 would become 0 when cut
// down to int.
int compare_symbols(const void *a, const void *b) {
  uint64_t x = static_cast<const elf_symbol_entry *>(a)->address;
  uint64_t y = static_cast<const elf_symbol_entry *>(b)->address;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Appending at the tail keeps the search order equal to the order in which files were added. The
// table must be complete before it comes here, because other threads may read it at once.
void append_symbol_table(frame_lookup_state *state, elf_symbol_table *table) {
  if (!state->threaded) {
    elf_symbol_table **pp = &state->syminfo_data;
    while (*pp) pp = &(*pp)->next;
    *pp = table;
    return;
  }
  for (;;) {
    elf_symbol_table **pp = &state->syminfo_data;
    while (__atomic_load_n(pp, __ATOMIC_ACQUIRE)) pp = &(*pp)->next;
    // The slot was null when the walk ended, but another thread may fill it first. The exchange
    // then fails and the walk starts again, so neither table is lost. Release ordering makes the
    // table's contents visible to a thread that loads the pointer with acquire.
    elf_symbol_table *expected = nullptr;
    if (__atomic_compare_exchange_n(pp, &expected, table, false,
                                    __ATOMIC_RELEASE, __ATOMIC_RELAXED))
      return;
  }
}

// Opens DIR + SUBDIR + NAME; a missing file is quiet.
int try_debug_file_path(frame_lookup_state *state, const char *dir,
                        size_t dir_len, const char *subdir, size_t subdir_len,
                        const char *name, size_t name_len,
                        lookup_error_callback on_error, void *data) {
  // The three parts are joined without separators, so DIR and SUBDIR must bring their own trailing
  // slash. The extra byte is the terminator.
  size_t total = dir_len + subdir_len + name_len + 1;
  char *path = static_cast<char *>(state_alloc(state, total, on_error, data));
  if (!path) return -1;
  memcpy(path, dir, dir_len);
  memcpy(path + dir_len, subdir, subdir_len);
  memcpy(path + dir_len + subdir_len, name, name_len);
  path[total - 1] = '\0';
  int does_not_exist;
  int descriptor = open_for_reading(path, on_error, data, &does_not_exist);
  state_free(state, path, total, on_error, data);
  return descriptor;
}

const int max_symlink_hops = 40;
const size_t max_symlink_length = 65536;

// FILENAME with its symbolic links followed, in the state's memory; the
// size of the allocation goes to *ALLOCATED.  Null when memory ran out.
char *resolve_symlinks(frame_lookup_state *state, const char *filename,
                       lookup_error_callback on_error, void *data,
                       size_t *allocated) {
  size_t len = strlen(filename) + 1;
  char *current = static_cast<char *>(state_alloc(state, len, on_error, data));
  if (!current) return nullptr;
  memcpy(current, filename, len);
  *allocated = len;
  // Bounded: a link cycle or an endless chain must not hang the caller.
  for (int hop = 0; hop < max_symlink_hops; ++hop) {
    struct stat st;
    // Stops at the first path that is not a link. A path that cannot be examined also ends here,
    // and is returned as it stands.
    if (lstat(current, &st) < 0 || !S_ISLNK(st.st_mode)) break;
    char *target = nullptr;
    size_t size = 128;
    ssize_t got = -1;
    // readlink cuts a long target short without saying so, so a result that leaves no room to
    // spare is taken as cut. A target of 127 characters in the 128-byte buffer is read again with
    // 256 bytes.
    while (size <= max_symlink_length) {
      target = static_cast<char *>(state_alloc(state, size, on_error, data));
      // Running out of memory midway is not fatal: the path as far as it was followed is still a
      // usable answer.
      if (!target) return current;
      got = readlink(current, target, size);
      if (got < 0 || static_cast<size_t>(got) < size - 1) break;
      state_free(state, target, size, on_error, data);
      target = nullptr;
      size *= 2;
    }
    if (!target) break;
    if (got < 0) {
      state_free(state, target, size, on_error, data);
      break;
    }
    // readlink writes no terminator; the loop above left room for one.
    target[got] = '\0';
    char *next;
    size_t next_size;
    if (target[0] == '/') {
      next = target;
      // The allocation's size, not the string's length, because state_free has to be given the
      // size that was allocated.
      next_size = size;
    } else {
      const char *slash = strrchr(current, '/');
      // A relative target counts from the directory of the link. From /usr/bin/app, the target
      // ../lib/app gives 9 + 10 + 1 = 20 bytes for /usr/bin/../lib/app.
      size_t dir_len = slash ? slash - current + 1 : 0;
      next_size = dir_len + got + 1;
      next = static_cast<char *>(state_alloc(state, next_size, on_error, data));
      if (!next) {
        state_free(state, target, size, on_error, data);
        return current;
      }
      memcpy(next, current, dir_len);
      memcpy(next + dir_len, target, got + 1);
      state_free(state, target, size, on_error, data);
    }
    // The old path is freed only now, since its directory part was copied into the new one.
    state_free(state, current, *allocated, on_error, data);
    current = next;
    *allocated = next_size;
  }
  return current;
}

// Returns a descriptor the caller must close, or a negative value. For /opt/bin/prog and the link
// prog.debug it tries /opt/bin/prog.debug, then /opt/bin/.debug/prog.debug, then the same
// directory under /usr/lib/debug/.
int find_debug_file_by_link(frame_lookup_state *state, const char *filename,
                            const char *link, size_t link_len,
                            lookup_error_callback on_error, void *data) {
  // An absolute name (as alternate links usually are) names the file
  // itself; joined to a directory it would name nothing.
  if (link[0] == '/') {
    int descriptor = try_debug_file_path(state, "", 0, "", 0, link, link_len,
                                         on_error, data);
    if (descriptor >= 0) return descriptor;
  }
  size_t allocated = 0;
  // The search starts from the real file's directory, because debug files are placed next to it
  // and not next to a link that leads to it.
  char *resolved = resolve_symlinks(state, filename, on_error, data, &allocated);
  if (!resolved) return -1;
  const char *slash = strrchr(resolved, '/');
  size_t prefix_len = slash ? slash - resolved + 1 : 0;
  static const char debug_dir[] = ".debug/";
  static const char global_dir[] = "/usr/lib/debug/";
  int descriptor = try_debug_file_path(state, resolved, prefix_len, "", 0, link,
                                       link_len, on_error, data);
  if (descriptor < 0)
    descriptor = try_debug_file_path(state, resolved, prefix_len, debug_dir,
                                     sizeof debug_dir - 1, link, link_len,
                                     on_error, data);
  if (descriptor < 0)
    descriptor = try_debug_file_path(state, global_dir, sizeof global_dir - 1,
                                     resolved, prefix_len, link, link_len,
                                     on_error, data);
  state_free(state, resolved, allocated, on_error, data);
  return descriptor;
}

// One debug section as found in the section headers. DATA stays null until the section is mapped,
// and a size of 0 marks it absent. After decompression the row describes the output instead of the
// file's bytes.
struct debug_row {
  uint64_t offset;
  uint64_t size;
  const unsigned char *data;
  int compressed;
};

// Everything one read of a file holds, so that every exit can let go.
struct elf_read {
  elf_source src;
  section_view shdrs, names, symtab, strtab, buildid, debuglink, altlink, opd,
      debugdata, span;
  // Used in place of span when the debug sections lie too far apart for one mapping; otherwise
  // these stay empty and releasing them does nothing.
  section_view split[DEBUG_SECTION_COUNT];
  section_view zsplit[DEBUG_SECTION_COUNT];
};

// Leaves out strtab on purpose: once a symbol table is published, its names point into that view.
// The failure exit of add_elf_file lets go of strtab itself while it is still owned.
void release_all(elf_read *r) {
  section_view *views[] = {&r->shdrs,     &r->names,   &r->symtab,
                           &r->buildid,   &r->debuglink, &r->altlink,
                           &r->opd,       &r->debugdata, &r->span};
  for (section_view *v : views) release_view(&r->src, v);
  for (int i = 0; i < DEBUG_SECTION_COUNT; ++i) {
    release_view(&r->src, &r->split[i]);
    release_view(&r->src, &r->zsplit[i]);
  }
}

// A debug file found for this one takes over: its read is the result.
int read_debug_file(elf_read *r, int debug_descriptor, uintptr_t base_address,
                    file_line_lookup *fileline_fn, int *found_sym,
                    int *found_dwarf, dwarf_module **module_out,
                    dwarf_module **module_list) {
  // Goes first, as nothing of the first file but its symbol names is needed from here on. Strings
  // found in its sections, such as the link name, are gone after this.
  release_all(r);
  // Reads with DEBUGINFO set, so no symbols are taken from the debug file and the found flags
  // already set for the first file are kept.
  int ret = add_elf_file(r->src.state, "", debug_descriptor, nullptr, 0,
                         base_address, r->src.on_error, r->src.data,
                         fileline_fn, found_sym, found_dwarf, module_out, 0, 1,
                         nullptr, 0, ELF_READ_WHOLE, nullptr, module_list);
  // A negative result means the nested read left its descriptor open, so it is closed here and the
  // first file's stays with the caller. On 0 or 1 the nested read has closed its own, and the
  // first file's is closed.
  if (ret < 0)
    close_descriptor(debug_descriptor, r->src.on_error, r->src.data);
  else if (r->src.descriptor >= 0)
    close_descriptor(r->src.descriptor, r->src.on_error, r->src.data);
  return ret;
}

// Maps the whole file for the time of the checksum. A file that cannot be examined or mapped
// counts as a mismatch.
bool debug_file_crc_matches(frame_lookup_state *state, int descriptor,
                            uint32_t expected, lookup_error_callback on_error,
                            void *data) {
  struct stat st;
  if (fstat(descriptor, &st) < 0) {
    on_error(data, "fstat", errno);
    return false;
  }
  // An empty file has nothing to map, so the checksum of zero bytes is compared directly.
  if (st.st_size == 0) return crc32_update(0, nullptr, 0) == expected;
  file_view view;
  if (!map_file_view(state, descriptor, 0, static_cast<uint64_t>(st.st_size),
                     on_error, data, &view))
    return false;
  uint32_t crc = crc32_update(0, static_cast<const unsigned char *>(view.data),
                              static_cast<size_t>(st.st_size));
  unmap_file_view(state, &view, on_error, data);
  return crc == expected;
}

enum { PT_LOAD_ = 1, program_header_size = 56 };

// The span of the loadable segments, which holds every pc of the object.
// Program headers that are absent or do not add up leave it unknown.
void read_load_extent(const elf_source *src, const unsigned char *ehdr,
                      uintptr_t base_address, elf_object_extent *extent) {
  // Equal bounds mean unknown, and each early return below leaves them so.
  extent->low = extent->high = 0;
  uint64_t phoff = get<uint64_t>(ehdr, 32);
  uint64_t entsize = get<uint16_t>(ehdr, 54);
  uint64_t count = get<uint16_t>(ehdr, 56);
  // 0xffff hands the count over to section 0; any pc may be inside then.
  if (phoff == 0 || count == 0 || count == 0xffff || entsize < program_header_size ||
      phoff > src->size || count * entsize > src->size - phoff)
    return;
  // The table's extent was compared with the file just above, so bad program headers end quietly
  // there and raise no error. The product cannot overflow, as both factors come from 16-bit
  // fields.
  section_view v;
  if (!get_section_view(src, phoff, count * entsize, &v)) return;
  uint64_t low = UINT64_MAX, high = 0;
  bool sound = true;
  for (uint64_t i = 0; i < count && sound; ++i) {
    const unsigned char *p = bytes(v) + i * entsize;
    if (get<uint32_t>(p, 0) != PT_LOAD_) continue;
    uint64_t vaddr = get<uint64_t>(p, 16), memsz = get<uint64_t>(p, 40);
    // A segment that takes no memory holds no pc and must not stretch the span.
    if (memsz == 0) continue;
    // Tests both sums for wraparound, the end within the file's addresses and then the end after
    // loading. One bad segment discards the whole span, since a span that is too small would hide
    // valid pcs.
    if (vaddr > UINT64_MAX - memsz || vaddr + memsz > UINT64_MAX - base_address) {
      sound = false;
      break;
    }
    if (vaddr < low) low = vaddr;
    if (vaddr + memsz > high) high = vaddr + memsz;
  }
  release_view(src, &v);
  if (!sound || low >= high) return;
  // Segments at 0 with size 0x800 and at 0x1000 with size 0x500, loaded at 0x400000, give 0x400000
  // to 0x401500. The gap between them counts as inside.
  extent->low = low + base_address;
  extent->high = high + base_address;
}

}  // namespace

// Reads one file, from DESCRIPTOR or from IMAGE when that is not null, in a fixed order: header,
// section table, symbols, separate debug files, then its own debug sections. Returns 1 on success
// and 0 on failure, having closed the descriptor in both cases. A position-independent executable
// gives -1 with the descriptor still open, so the caller can add it again once its load address is
// known.
int add_elf_file(frame_lookup_state *state, const char *filename,
                 int descriptor, const unsigned char *image, size_t image_size,
                 uintptr_t base_address, lookup_error_callback on_error,
                 void *data, file_line_lookup *fileline_fn, int *found_sym,
                 int *found_dwarf, dwarf_module **module_out, int exe,
                 int debuginfo, const unsigned char *with_buildid_data,
                 size_t with_buildid_size, elf_read_part part,
                 elf_object_extent *extent, dwarf_module **module_list) {
  elf_read r;
  // Zeroed before anything can fail, so that the cleanup at the end finds release at 0 in each
  // view not yet made.
  memset(&r, 0, sizeof r);
  r.src = {state, descriptor, image, image_size, on_error, data};
  if (!debuginfo) {
    *found_sym = 0;
    *found_dwarf = 0;
  }

  // Plain sections go in rows and the older .zdebug_ kind in zrows. Both are kept until all
  // headers were seen, because a plain section is preferred over its compressed twin.
  debug_row rows[DEBUG_SECTION_COUNT], zrows[DEBUG_SECTION_COUNT];
  memset(rows, 0, sizeof rows);
  memset(zrows, 0, sizeof zrows);
  const unsigned char *buildid_data = nullptr;
  size_t buildid_size = 0;
  const char *debuglink_name = nullptr;
  size_t debuglink_len = 0;
  uint32_t debuglink_crc = 0;
  const char *altlink_name = nullptr;
  size_t altlink_len = 0;
  const unsigned char *altlink_buildid = nullptr;
  size_t altlink_buildid_size = 0;
  uint64_t debugdata_offset = 0, debugdata_size = 0;
  uint64_t opd_addr = 0, opd_size = 0;
  bool have_opd = false;
  // Filled in by the nested read of an alternate file and handed to add_dwarf_module at the end;
  // it stays null when there is none.
  dwarf_module *altlink_module = nullptr;
  int big_endian;
  uint16_t machine;
  uint32_t e_flags;
  uint64_t shoff, shnum, shstrndx;
  uint64_t symtab_index = 0, dynsym_index = 0;
  unsigned char ehdr[elf_header_size];

  if (!image) {
    struct stat st;
    if (fstat(descriptor, &st) < 0) {
      on_error(data, "fstat", errno);
      goto fail;
    }
    r.src.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  // The header, copied so that a short file reads as zeros, never past
  // its end.
  memset(ehdr, 0, sizeof ehdr);
  if (image) {
    section_view v;
    if (!get_section_view(&r.src, 0, elf_header_size, &v)) goto fail;
    memcpy(ehdr, bytes(v), elf_header_size);
  } else if (r.src.size > 0) {
    section_view v;
    uint64_t n = r.src.size < elf_header_size ? r.src.size : elf_header_size;
    if (!get_section_view(&r.src, 0, n, &v)) goto fail;
    memcpy(ehdr, bytes(v), n);
    release_view(&r.src, &v);
  }
  if (ehdr[0] != 0x7f || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F') {
    on_error(data, "executable file is not ELF", 0);
    goto fail;
  }
  if (ehdr[6] != 1) {
    on_error(data, "executable file is unrecognized ELF version", 0);
    goto fail;
  }
  if (ehdr[4] != 2) {
    on_error(data, "executable file is unexpected ELF class", 0);
    goto fail;
  }
  if (ehdr[5] != 1 && ehdr[5] != 2) {
    on_error(data, "executable file has unknown endianness", 0);
    goto fail;
  }
  // A short file that does begin with the ELF identification gets this far on the zeros that pad
  // its header, and is turned away before those zeros are used as offsets and counts.
  if (!image && r.src.size < elf_header_size) {
    on_error(data, "out of range for ELF file", 0);
    goto fail;
  }
  // Only recorded here; it is passed on to the DWARF reader, which needs it for each multi-byte
  // read.
  big_endian = ehdr[5] == 2;
  // A position-independent executable waits for its load address.
  if (exe && get<uint16_t>(ehdr, 16) == ET_DYN_) return -1;
  if (part == ELF_READ_SYMBOLS && extent)
    read_load_extent(&r.src, ehdr, base_address, extent);
  machine = get<uint16_t>(ehdr, 18);
  e_flags = get<uint32_t>(ehdr, 48);
  shoff = get<uint64_t>(ehdr, 40);
  shnum = get<uint16_t>(ehdr, 60);
  shstrndx = get<uint16_t>(ehdr, 62);

  // Counts and indexes too large for the 16-bit header fields are kept in section header 0, the
  // count in its size and the name table's index in its link.
  if ((shnum == 0 || shstrndx == 0xffff) && shoff != 0) {
    section_view v;
    if (!get_section_view(&r.src, shoff, section_header_size, &v)) goto fail;
    section_header h0 = parse_section_header(bytes(v));
    release_view(&r.src, &v);
    if (shnum == 0) shnum = h0.size;
    if (shstrndx == 0xffff) shstrndx = h0.link;
  }
  // An extended index past the end of the table is tried again 0x100 lower; the range check below
  // still applies to the result.
  if (shstrndx >= shnum && shstrndx >= 0x10000) shstrndx -= 0x100;
  // Without sections or a section name table there is nothing to look up. This ends the read with
  // 0 and no message.
  if (shnum == 0 || shstrndx == 0) goto fail;
  if (shstrndx >= shnum) {
    on_error(data, "ELF section name table index out of range", 0);
    goto fail;
  }
  // Makes sure that the offset and size computed for the next view do not wrap around, since SHNUM
  // can be a full 64-bit value taken from section 0.
  if (shoff > UINT64_MAX - section_header_size ||
      shnum - 1 > (UINT64_MAX - section_header_size - shoff) / section_header_size) {
    on_error(data, image ? "out of range for in-memory file" : "out of range for ELF file", 0);
    goto fail;
  }
  // The view begins at section 1, as section 0 describes no section. Hence header() subtracts one,
  // and must not be called with 0 or with an index of SHNUM or more.
  if (!get_section_view(&r.src, shoff + section_header_size,
                        (shnum - 1) * section_header_size, &r.shdrs))
    goto fail;

  {
    auto header = [&](uint64_t index) {
      return parse_section_header(bytes(r.shdrs) + (index - 1) * section_header_size);
    };
    section_header names_header = header(shstrndx);
    if (!get_section_view(&r.src, names_header.offset, names_header.size, &r.names))
      goto fail;
    const char *names = static_cast<const char *>(r.names.view.data);
    uint64_t names_size = names_header.size;
    bool seen_buildid = false, seen_debuglink = false, seen_altlink = false,
         seen_debugdata = false;

    // One pass that only records where things are. Nothing is acted on until it ends, because
    // sections may come in any order: the symbols, for instance, may need .opd.
    for (uint64_t i = 1; i < shnum; ++i) {
      section_header h = header(i);
      if (h.name >= names_size) {
        on_error(data, "ELF section name out of range", 0);
        goto fail;
      }
      const char *name = names + h.name;
      size_t avail = names_size - h.name;
      if (h.type == SHT_SYMTAB_) symtab_index = i;
      else if (h.type == SHT_DYNSYM_) dynsym_index = i;

      // A section without contents in this file (as in a separate debug
      // file) describes nothing here; its extent need not fit the file.
      if (h.type == SHT_NOBITS_) continue;

      bool matched = false;
      for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
        if (name_is(name, avail, debug_section_names[j])) {
          rows[j] = {h.offset, h.size, nullptr, (h.flags & SHF_COMPRESSED_) != 0};
          matched = true;
          break;
        }
        // The legacy spelling puts a z after the dot. For .zdebug_info and the wanted name
        // .debug_info, both sides are compared from the d onwards.
        if (avail > 2 && name[0] == '.' && name[1] == 'z' &&
            name_is(name + 2, avail - 2, debug_section_names[j] + 1)) {
          // The compressed flag stays 0 because these sections carry their own header and go
          // through decompress_zdebug_section, not through the path for flagged sections.
          zrows[j] = {h.offset, h.size, nullptr, 0};
          matched = true;
          break;
        }
      }
      if (matched) continue;

      // A debug file's own build id matters only when the caller asked for a certain one. Reading
      // it otherwise would send the debug file looking for a debug file again.
      if ((!debuginfo || with_buildid_data) && !seen_buildid &&
          name_is(name, avail, ".note.gnu.build-id")) {
        seen_buildid = true;
        if (!get_section_view(&r.src, h.offset, h.size, &r.buildid)) goto fail;
        const unsigned char *note = bytes(r.buildid);
        // A note is three 4-byte words, then the name, here the four bytes of GNU with its
        // terminator, then the id: 12 + 4 puts the id at 16. The size left after that bounds
        // DESCSZ.
        if (h.size >= 16) {
          uint32_t namesz = get<uint32_t>(note, 0);
          uint32_t descsz = get<uint32_t>(note, 4);
          uint32_t type = get<uint32_t>(note, 8);
          if (type == NT_GNU_BUILD_ID_ && namesz == 4 &&
              memcmp(note + 12, "GNU", 4) == 0 && descsz <= h.size - 16) {
            buildid_data = note + 16;
            buildid_size = descsz;
          }
        }
        // The caller's id came from the file that named this one. When this file's note disagrees,
        // it is a different build whose offsets would not fit, so it is refused.
        if (with_buildid_data &&
            (buildid_size != with_buildid_size ||
             memcmp(buildid_data, with_buildid_data, buildid_size) != 0))
          goto fail;
      } else if (!debuginfo && !seen_debuglink &&
                 name_is(name, avail, ".gnu_debuglink")) {
        seen_debuglink = true;
        if (!get_section_view(&r.src, h.offset, h.size, &r.debuglink)) goto fail;
        const char *text = static_cast<const char *>(r.debuglink.view.data);
        size_t len = strnlen(text, h.size);
        // The checksum follows the terminated name, rounded up to a multiple of four. A name of 9
        // characters gives (9 + 1 + 3) with the low two bits cleared, which is 12.
        uint64_t crc_at = (len + 1 + 3) & ~static_cast<uint64_t>(3);
        if (len > 0) {
          debuglink_name = text;
          debuglink_len = len;
          if (crc_at + 4 <= h.size)
            debuglink_crc = get<uint32_t>(bytes(r.debuglink), crc_at);
        }
      } else if (!seen_altlink && name_is(name, avail, ".gnu_debugaltlink")) {
        seen_altlink = true;
        if (!get_section_view(&r.src, h.offset, h.size, &r.altlink)) goto fail;
        const char *text = static_cast<const char *>(r.altlink.view.data);
        size_t len = strnlen(text, h.size);
        if (len > 0) {
          altlink_name = text;
          altlink_len = len;
          // Whatever follows the name's terminator is the raw build id of the alternate file, with
          // no note header around it.
          if (len + 1 < h.size) {
            altlink_buildid = bytes(r.altlink) + len + 1;
            altlink_buildid_size = h.size - len - 1;
          }
        }
      } else if (!seen_debugdata && name_is(name, avail, ".gnu_debugdata")) {
        // Just the extent is noted; the section is mapped later, and only if no separate debug
        // file has taken over by then.
        seen_debugdata = true;
        debugdata_offset = h.offset;
        debugdata_size = h.size;
      } else if (machine == EM_PPC64_ && !(e_flags & 2) && !have_opd &&
                 h.type == SHT_PROGBITS_ && name_is(name, avail, ".opd")) {
        if (!get_section_view(&r.src, h.offset, h.size, &r.opd)) goto fail;
        have_opd = true;
        opd_addr = h.addr;
        opd_size = h.size;
      }
    }

    // Symbols.
    uint64_t sym_index = symtab_index ? symtab_index : dynsym_index;
    // The full symbol table is preferred and the dynamic one is the fallback. A debug-info read
    // skips this, as does a file opened as another's debug file, so the same symbols are not
    // published twice.
    if (!debuginfo && part != ELF_READ_DEBUG_INFO && sym_index) {
      section_header sh = header(sym_index);
      if (sh.link >= shnum) {
        on_error(data, "ELF symbol table strtab link out of range", 0);
        goto fail;
      }
      section_header strh = {};
      if (sh.link != 0) strh = header(sh.link);
      if (!get_section_view(&r.src, sh.offset, sh.size, &r.symtab) ||
          !get_section_view(&r.src, strh.offset, strh.size, &r.strtab))
        goto fail;
      const unsigned char *syms = bytes(r.symtab);
      const char *strings = static_cast<const char *>(r.strtab.view.data);
      // Only names terminated inside the table are usable.
      uint64_t strings_size = strh.size;
      while (strings_size > 0 && strings[strings_size - 1] != '\0') --strings_size;
      uint64_t nsyms = sh.size / symbol_size;
      size_t count = 0;
      // Counts before allocating. Type 1 is a data object and type 2 a function; section index 0
      // marks a symbol defined elsewhere, which has no address here.
      for (uint64_t k = 0; k < nsyms; ++k) {
        unsigned type = syms[k * symbol_size + 4] & 0xf;
        uint16_t shndx = get<uint16_t>(syms, k * symbol_size + 6);
        if ((type == 1 || type == 2) && shndx != 0) ++count;
      }
      elf_symbol_entry *entries = nullptr;
      if (count) {
        entries = static_cast<elf_symbol_entry *>(
            state_alloc(state, count * sizeof(elf_symbol_entry), on_error, data));
        if (!entries) goto fail;
      }
      size_t n = 0;
      for (uint64_t k = 0; k < nsyms; ++k) {
        const unsigned char *s = syms + k * symbol_size;
        unsigned type = s[4] & 0xf;
        uint16_t shndx = get<uint16_t>(s, 6);
        // Must select exactly what the counting loop selected, or the entries would overrun their
        // allocation or leave part of it unset.
        if (!((type == 1 || type == 2) && shndx != 0)) continue;
        uint32_t name_index = get<uint32_t>(s, 0);
        // The limit is the trimmed size, so each accepted index has a terminator at or after it
        // inside the table.
        if (name_index >= strings_size) {
          on_error(data, "symbol string index out of range", 0);
          state_free(state, entries, count * sizeof(elf_symbol_entry), on_error, data);
          goto fail;
        }
        uint64_t value = get<uint64_t>(s, 8);
        // Replaces the descriptor's address by the code address in its first 8 bytes, provided all
        // 8 lie inside .opd. Other values, such as those of data objects, are used unchanged.
        if (have_opd && value >= opd_addr && value - opd_addr < opd_size &&
            opd_size - (value - opd_addr) >= 8)
          value = get<uint64_t>(bytes(r.opd), value - opd_addr);
        entries[n].name = strings + name_index;
        entries[n].address = value + base_address;
        entries[n].size = get<uint64_t>(s, 16);
        ++n;
      }
      // lookup_elf_symbol searches by halves and depends on this order.
      sort_records(entries, count, sizeof(elf_symbol_entry), compare_symbols);
      // The entries hold copies of the numbers, so the raw symbols can go; the string table
      // cannot, as the names point into it.
      release_view(&r.src, &r.symtab);
      elf_symbol_table *table = static_cast<elf_symbol_table *>(
          state_alloc(state, sizeof(elf_symbol_table), on_error, data));
      if (!table) goto fail;
      table->next = nullptr;
      table->symbols = entries;
      table->count = count;
      *found_sym = 1;
      append_symbol_table(state, table);
      // The names stay in use: the table's view lives with the state.
      r.strtab.release = 0;
    }
  }
  // Past this point no header or section name is looked at again; what is still needed was copied
  // into the locals above.
  release_view(&r.src, &r.shdrs);
  release_view(&r.src, &r.names);

  // An alternate file names no further files, and an in-memory image
  // holds no further image: either could otherwise lead back to itself.
  if (with_buildid_data) {
    buildid_size = 0;
    debuglink_name = altlink_name = nullptr;
    debugdata_size = 0;
  }
  if (image) debugdata_size = 0;

  // The symbols-only read ends here, before any other file is opened. It notes in the extent
  // whether a later read for debug info is worthwhile.
  if (part == ELF_READ_SYMBOLS) {
    if (extent) {
      bool sections = false;
      for (int j = 0; j < DEBUG_SECTION_COUNT; ++j)
        sections |= rows[j].size > 0 || zrows[j].size > 0;
      // A build id or link counts as debug info although the file it names may turn out not to
      // exist; that is found out by the later read.
      extent->has_debug_info = sections || (buildid_data && buildid_size > 0) ||
                               debuglink_name || altlink_name || debugdata_size > 0;
      extent->has_mini_debug_info = debugdata_size > 0;
    }
    release_all(&r);
    if (descriptor >= 0) close_descriptor(descriptor, on_error, data);
    return 1;
  }

  // Separate debug files.
  if (buildid_data && buildid_size > 0) {
    static const char prefix[] = "/usr/lib/debug/.build-id/";
    static const char suffix[] = ".debug";
    static const char hex[] = "0123456789abcdef";
    // For an id of 20 bytes this is 25 + 40 + 1 + 6 + 1 = 73: the prefix, two digits a byte, the
    // slash, the suffix and the terminator.
    size_t len = sizeof prefix - 1 + buildid_size * 2 + 1 + sizeof suffix - 1 + 1;
    char *path = static_cast<char *>(state_alloc(state, len, on_error, data));
    if (!path) goto fail;
    char *t = path;
    memcpy(t, prefix, sizeof prefix - 1);
    t += sizeof prefix - 1;
    for (size_t k = 0; k < buildid_size; ++k) {
      *t++ = hex[buildid_data[k] >> 4];
      *t++ = hex[buildid_data[k] & 0xf];
      // The first byte names a directory: an id starting ab cd becomes ab/cd and so on.
      if (k == 0) *t++ = '/';
    }
    // sizeof includes the suffix's terminator, which ends the path.
    memcpy(t, suffix, sizeof suffix);
    int does_not_exist;
    int d = open_for_reading(path, on_error, data, &does_not_exist);
    state_free(state, path, len, on_error, data);
    if (d >= 0)
      return read_debug_file(&r, d, base_address, fileline_fn, found_sym,
                             found_dwarf, module_out, module_list);
  }

  if (debuglink_name) {
    int d = find_debug_file_by_link(state, filename, debuglink_name,
                                    debuglink_len, on_error, data);
    // A checksum of 0 means there is none to compare, which is also the value left when the link
    // section is too short to hold one.
    if (d >= 0 && debuglink_crc != 0 &&
        !debug_file_crc_matches(state, d, debuglink_crc, on_error, data)) {
      close_descriptor(d, on_error, data);
      d = -1;
    }
    if (d >= 0)
      return read_debug_file(&r, d, base_address, fileline_fn, found_sym,
                             found_dwarf, module_out, module_list);
  }

  // The alternate file adds to this one and does not replace it: its module is kept for references
  // from here, and the read goes on. If it is missing or fails with 0, the module pointer stays
  // null.
  if (altlink_name) {
    int d = find_debug_file_by_link(state, filename, altlink_name, altlink_len,
                                    on_error, data);
    if (d >= 0) {
      int ret = add_elf_file(state, filename, d, nullptr, 0, base_address,
                             on_error, data, fileline_fn, found_sym,
                             found_dwarf, &altlink_module, 0, 1,
                             altlink_buildid, altlink_buildid_size,
                             ELF_READ_WHOLE, nullptr, module_list);
      if (ret < 0) {
        close_descriptor(d, on_error, data);
        release_all(&r);
        if (descriptor >= 0) close_descriptor(descriptor, on_error, data);
        return ret;
      }
    }
  }

  if (debugdata_size > 0) {
    // The section holds a whole ELF file compressed with xz, read below as an in-memory image.
    if (!get_section_view(&r.src, debugdata_offset, debugdata_size, &r.debugdata))
      goto fail;
    unsigned char *mini = nullptr;
    size_t mini_size = 0;
    if (xz_decompress(state, bytes(r.debugdata), debugdata_size, on_error,
                      data, &mini, &mini_size) &&
        mini) {
      // The unpacked image is a separate copy, so this file's views can go. The image itself is
      // not freed after a successful read, as symbol names point straight into it.
      release_all(&r);
      int ret = add_elf_file(state, filename, -1, mini, mini_size,
                             base_address, on_error, data, fileline_fn,
                             found_sym, found_dwarf, nullptr, 0, 0, nullptr, 0,
                             ELF_READ_WHOLE, nullptr, module_list);
      if (ret >= 0 && descriptor >= 0) close_descriptor(descriptor, on_error, data);
      return ret;
    }
    // When it cannot be unpacked, the file's own debug sections are still tried.
    release_view(&r.src, &r.debugdata);
  }
  // Kept until now because the build id, the link names and the alternate file's id are pointers
  // into these views.
  release_view(&r.src, &r.buildid);
  release_view(&r.src, &r.debuglink);
  release_view(&r.src, &r.altlink);
  release_view(&r.src, &r.opd);

  {
    // The debug sections: one view over all of them unless they are
    // spread too far apart.
    uint64_t min_offset = UINT64_MAX, max_end = 0, total = 0;
    // Checks both tables against the file and finds the smallest stretch that holds them all.
    // Checking each extent first means that the sums of offset and size cannot wrap.
    for (int pass = 0; pass < 2; ++pass) {
      debug_row *table = pass ? zrows : rows;
      for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
        if (table[j].size == 0) continue;
        if (table[j].offset > r.src.size || table[j].size > r.src.size - table[j].offset) {
          on_error(data, image ? "out of range for in-memory file" : "out of range for ELF file", 0);
          goto fail;
        }
        if (table[j].offset < min_offset) min_offset = table[j].offset;
        if (table[j].offset + table[j].size > max_end) max_end = table[j].offset + table[j].size;
        total += table[j].size;
      }
    }
    // No debug sections at all is still success: the symbols may have been found, and FOUND_DWARF
    // is left as it was.
    if (max_end == 0) {
      release_all(&r);
      if (descriptor >= 0) close_descriptor(descriptor, on_error, data);
      return 1;
    }
    // Separate views are used when the stretch is 512 MB or more and over 0xffff bytes larger than
    // the sections' total, that is, when one mapping would mostly cover unrelated bytes.
    bool split = max_end - min_offset > 0x1fffffff &&
                 max_end - min_offset > total + 0xffff;
    bool in_span[DEBUG_SECTION_COUNT] = {};
    if (split) {
      for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
        if (rows[j].size) {
          if (!get_section_view(&r.src, rows[j].offset, rows[j].size, &r.split[j])) goto fail;
          rows[j].data = bytes(r.split[j]);
        }
        if (zrows[j].size) {
          if (!get_section_view(&r.src, zrows[j].offset, zrows[j].size, &r.zsplit[j])) goto fail;
          zrows[j].data = bytes(r.zsplit[j]);
        }
      }
    } else {
      if (!get_section_view(&r.src, min_offset, max_end - min_offset, &r.span)) goto fail;
      for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
        if (rows[j].size) {
          rows[j].data = bytes(r.span) + (rows[j].offset - min_offset);
          // Marks a row that reads straight from the span. The legacy rows are not marked, since
          // they are replaced by unpacked copies before the span might be released.
          in_span[j] = true;
        }
        if (zrows[j].size) zrows[j].data = bytes(r.span) + (zrows[j].offset - min_offset);
      }
    }
    // Mappings outlast the descriptor, so it can be closed here. Both copies are set to -1 so that
    // the failure exit does not close it a second time.
    if (descriptor >= 0) close_descriptor(descriptor, on_error, data);
    descriptor = -1;
    r.src.descriptor = -1;

    // Legacy compressed sections.
    uint16_t *zwork = nullptr;
    for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
      // Skips a section that is also present in plain form, or that has no legacy form.
      if (rows[j].size || !zrows[j].size) continue;
      // The work table is allocated once, at the first section that needs it, and used again for
      // the others.
      if (!zwork) {
        zwork = static_cast<uint16_t *>(
            state_alloc(state, inflate_work_table_bytes, on_error, data));
        if (!zwork) goto fail;
      }
      unsigned char *out = nullptr;
      size_t out_size = 0;
      if (!decompress_zdebug_section(state, zrows[j].data, zrows[j].size, zwork,
                                     on_error, data, &out, &out_size)) {
        state_free(state, zwork, inflate_work_table_bytes, on_error, data);
        goto fail;
      }
      // From here on the row is like any plain section. The copy is not freed after success,
      // because the module reads from it.
      rows[j].data = out;
      rows[j].size = out ? out_size : 0;
      rows[j].compressed = 0;
      release_view(&r.src, &r.zsplit[j]);
    }
    if (zwork) state_free(state, zwork, inflate_work_table_bytes, on_error, data);
    // Catches the views of sections skipped above because a plain one existed.
    for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) release_view(&r.src, &r.zsplit[j]);

    // Compressed sections.
    unsigned char *work = nullptr;
    for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
      if (!rows[j].compressed || !rows[j].size) continue;
      if (!work) {
        work = static_cast<unsigned char *>(
            state_alloc(state, zstd_work_table_bytes, on_error, data));
        if (!work) goto fail;
      }
      const unsigned char *in = rows[j].data;
      uint64_t in_size = rows[j].size;
      unsigned char *out = nullptr;
      uint64_t out_size = 0;
      // A flagged section begins with a 24-byte header: the type at 0 and the unpacked size at 8.
      // The output is allocated from that size, so zero and absurdly large values are turned down
      // first.
      if (in_size >= 24) {
        uint32_t type = get<uint32_t>(in, 0);
        out_size = get<uint64_t>(in, 8);
        if ((type == ELFCOMPRESS_ZLIB_ || type == ELFCOMPRESS_ZSTD_) &&
            out_size > 0 && out_size < SIZE_MAX / 2) {
          out = static_cast<unsigned char *>(
              state_alloc(state, out_size, on_error, data));
          bool ok = false;
          // A zlib stream ends in a 4-byte checksum of the output, hence the minimum of 24 + 4 =
          // 28 and the read at the last 4 bytes.
          if (out && type == ELFCOMPRESS_ZLIB_)
            ok = in_size >= 28 &&
                 inflate_stream(in + 24, in_size - 24,
                                reinterpret_cast<uint16_t *>(work), out, out_size) &&
                 verify_adler32(in + in_size - 4, out, out_size);
          else if (out)
            ok = zstd_decompress_frame(in + 24, in_size - 24, work, out, out_size);
          // Output that failed to unpack or verify is dropped, not used in part. The section then
          // counts as absent, and the others are still read.
          if (!ok && out) {
            state_free(state, out, out_size, on_error, data);
            out = nullptr;
          }
        }
      }
      rows[j].data = out;
      rows[j].size = out ? out_size : 0;
      rows[j].compressed = 0;
      // The row now points to its own copy and no longer keeps the span, or its split view, in
      // use.
      in_span[j] = false;
      release_view(&r.src, &r.split[j]);
    }
    if (work) state_free(state, work, zstd_work_table_bytes, on_error, data);
    // The span is one mapping, so it can go only if no row still points into it. That is the case
    // when all sections present were compressed.
    bool span_used = false;
    for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) span_used |= in_span[j];
    if (!span_used) release_view(&r.src, &r.span);

    dwarf_sections sections;
    for (int j = 0; j < DEBUG_SECTION_COUNT; ++j) {
      sections.data[j] = rows[j].data;
      sections.size[j] = rows[j].size;
    }
    // The module takes over the section bytes. On success the function returns without
    // release_all, so the remaining views stay mapped for later lookups.
    if (!add_dwarf_module(state, base_address, &sections, big_endian,
                          altlink_module, on_error, data, fileline_fn,
                          module_out, module_list))
      goto fail;
    *found_dwarf = 1;
    return 1;
  }

fail:
  // Works from any point above, since release_view ignores views never made or already let go.
  release_all(&r);
  // Still owned only if the failure came before the symbol table was published; publishing sets
  // this flag to 0.
  if (r.strtab.release) release_view(&r.src, &r.strtab);
  if (descriptor >= 0) close_descriptor(descriptor, on_error, data);
  return 0;
}
