// Line programs, function entries and the pc lookup, read lazily at the
// first pc that falls into a unit.
#include "backtrace/dwarf.h"

#include <string.h>

namespace {

// Turns a unit's line program into rows sorted by pc and its function entries into nested pc
// ranges, then answers a pc from both. lookup_pc_all_modules walks the module list;
// lookup_pc_in_module finds the unit, reads its tables on first use and keeps them in the unit
// record. Tables built here end in a sentinel that their count leaves out, so a binary search may
// look one entry past the last. The unit's lines field also carries its state: null before
// reading, this marker after a failed read, otherwise the table.
line_entry *const unreadable_lines = reinterpret_cast<line_entry *>(~static_cast<uintptr_t>(0));

// The fields of one program header. It owns the two arrays, which free_line_header releases, but
// not the strings they point to: rows and function records go on using those.
struct line_header {
  int version;
  int addrsize;
  unsigned min_insn_len;
  unsigned max_ops_per_insn;
  int line_base;
  unsigned line_range;
  unsigned opcode_base;
  const unsigned char *opcode_lengths;
  size_t dirs_count;
  const char **dirs;
  size_t filenames_count;
  const char **filenames;
};

// DIR + "/" + NAME in the state's memory; NAME alone when DIR is null.
const char *join_path(frame_lookup_state *state, const char *dir,
                      const char *name, lookup_error_callback on_error,
                      void *data) {
  if (!dir) return name;
  size_t dlen = strlen(dir), nlen = strlen(name);
  // Two bytes more than the names: the slash, and the terminator that the last memcpy brings along
  // with NAME.
  char *s = static_cast<char *>(
      state_alloc(state, dlen + nlen + 2, on_error, data));
  if (!s) return nullptr;
  memcpy(s, dir, dlen);
  s[dlen] = '/';
  memcpy(s + dlen + 1, name, nlen + 1);
  return s;
}

const char **push_text(frame_lookup_state *state, growable_vector *vec,
                       const char *text, lookup_error_callback on_error,
                       void *data) {
  const char **slot = static_cast<const char **>(
      growable_vector_extend(state, sizeof(const char *), on_error, data, vec));
  if (slot) *slot = text;
  return slot;
}

// Size plus room is the whole block counted from base, which is the size state_free has to be
// given. The vector is empty afterwards and can be extended again.
void free_vector(frame_lookup_state *state, growable_vector *vec,
                 lookup_error_callback on_error, void *data) {
  if (vec->base) state_free(state, vec->base, vec->size + vec->room, on_error, data);
  vec->base = nullptr;
  vec->size = vec->room = 0;
}

// One directory or file table of a version 5 header.
int read_path_entries(frame_lookup_state *state, dwarf_module *module,
                      unit_record *u, dwarf_buffer *buf, line_header *hdr,
                      size_t *count_out, const char ***texts_out) {
  *count_out = 0;
  *texts_out = nullptr;
  unsigned format_count = read_byte(buf);
  // FORMAT_COUNT comes from a single byte, so 255 pairs of content type and form are enough for
  // any table.
  uint64_t formats[255][2];
  for (unsigned i = 0; i < format_count; ++i) {
    formats[i][0] = read_unsigned_leb128(buf);
    formats[i][1] = read_unsigned_leb128(buf);
  }
  uint64_t count = read_unsigned_leb128(buf);
  if (buf->reported_underflow) return 0;
  if (count == 0) return 1;
  // Every entry that can succeed takes at least one byte.
  if (count > buf->left) {
    skip_bytes(buf, count);
    return 0;
  }
  const char **texts = static_cast<const char **>(
      state_alloc(state, count * sizeof(const char *), buf->on_error, buf->data));
  if (!texts) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const char *path = nullptr, *dir = nullptr;
    for (unsigned j = 0; j < format_count; ++j) {
      attribute_value val;
      if (!read_attribute_value(formats[j][1], 0, buf, u->is_dwarf64,
                                hdr->version, hdr->addrsize, &module->sections,
                                module->altlink, &val))
        goto fail;
      // Content type 1 is the path and 2 the directory index. Values of other types are still read
      // above, because that is what moves the buffer on to the next field.
      if (formats[j][0] == 1) {
        if (!resolve_string_value(&module->sections, u->is_dwarf64,
                                  module->is_bigendian, u->str_offsets_base,
                                  &val, buf->on_error, buf->data, &path))
          goto fail;
      } else if (formats[j][0] == 2 && val.kind == ATTR_UNSIGNED) {
        // While the directory table itself is read, COUNT_OUT is hdr->dirs_count and still 0, so a
        // directory entry with an index of its own fails here. The file table is read second and
        // sees the finished count.
        if (val.u.uint >= hdr->dirs_count) {
          dwarf_buf_error(buf, "invalid directory index in line number program header", 0);
          goto fail;
        }
        dir = hdr->dirs[val.u.uint];
      }
    }
    if (buf->reported_underflow) goto fail;
    if (!path) {
      dwarf_buf_error(buf, "missing file name in line number program header", 0);
      goto fail;
    }
    // An absolute name stands on its own.
    if (path[0] == '/') dir = nullptr;
    texts[i] = join_path(state, dir, path, buf->on_error, buf->data);
    if (!texts[i]) goto fail;
  }
  *count_out = count;
  *texts_out = texts;
  return 1;
fail:
  state_free(state, texts, count * sizeof(const char *), buf->on_error, buf->data);
  return 0;
}

// Directories and files of a version 2 to 4 header.
int read_v4_paths(frame_lookup_state *state, unit_record *u,
                  dwarf_buffer *buf, line_header *hdr) {
  growable_vector dirs = {nullptr, 0, 0}, files = {nullptr, 0, 0};
  lookup_error_callback on_error = buf->on_error;
  void *data = buf->data;
  // Directory 0 is the unit's own in these versions and the listed ones count from 1. A null
  // comp_dir still takes its slot, so the numbering holds, and join_path then returns the bare
  // name.
  if (!push_text(state, &dirs, u->comp_dir, on_error, data)) goto fail;
  for (;;) {
    const char *dir = read_string(buf);
    if (!dir) goto fail;
    if (!*dir) break;
    if (!push_text(state, &dirs, dir, on_error, data)) goto fail;
  }
  // No directory is added after this point, so base no longer moves and the file loop can already
  // join against it.
  hdr->dirs_count = dirs.size / sizeof(const char *);
  hdr->dirs = static_cast<const char **>(dirs.base);
  // Files count from 1 as well; slot 0 takes the unit's own name.
  if (!push_text(state, &files, u->filename, on_error, data)) goto fail;
  for (;;) {
    const char *name = read_string(buf);
    if (!name) goto fail;
    if (!*name) break;
    uint64_t dir_index = read_unsigned_leb128(buf);
    // Modification time and length, read only to reach the next entry.
    read_unsigned_leb128(buf);
    read_unsigned_leb128(buf);
    if (buf->reported_underflow) goto fail;
    if (dir_index >= hdr->dirs_count) {
      dwarf_buf_error(buf, "invalid directory index in line number program header", 0);
      goto fail;
    }
    const char *path = name;
    if (name[0] != '/')
      path = join_path(state, hdr->dirs[dir_index], name, on_error, data);
    if (!path || !push_text(state, &files, path, on_error, data)) goto fail;
  }
  hdr->filenames_count = files.size / sizeof(const char *);
  hdr->filenames = static_cast<const char **>(files.base);
  // The arrays are released with the header; keep exact sizes for that.
  growable_vector_trim(state, &dirs, on_error, data);
  growable_vector_trim(state, &files, on_error, data);
  return 1;
fail:
  free_vector(state, &dirs, on_error, data);
  free_vector(state, &files, on_error, data);
  hdr->dirs = hdr->filenames = nullptr;
  hdr->dirs_count = hdr->filenames_count = 0;
  return 0;
}

void free_line_header(frame_lookup_state *state, line_header *hdr,
                      lookup_error_callback on_error, void *data) {
  state_free(state, hdr->dirs, hdr->dirs_count * sizeof(const char *), on_error, data);
  state_free(state, hdr->filenames, hdr->filenames_count * sizeof(const char *),
             on_error, data);
  hdr->dirs = hdr->filenames = nullptr;
  hdr->dirs_count = hdr->filenames_count = 0;
}

// On success BUF stands at the first opcode. On failure no array is left for the caller to free:
// read_v4_paths cleans up after itself, and the version 5 branch calls free_line_header, which
// copes with a table that was never read.
int read_line_header(frame_lookup_state *state, dwarf_module *module,
                     unit_record *u, int is_dwarf64, dwarf_buffer *buf,
                     line_header *hdr) {
  memset(hdr, 0, sizeof *hdr);
  hdr->version = read_u16(buf);
  if (buf->reported_underflow) return 0;
  if (hdr->version < 2 || hdr->version > 5) {
    dwarf_buf_error(buf, "unsupported line number version", -1);
    return 0;
  }
  hdr->addrsize = u->addrsize;
  if (hdr->version >= 5) {
    hdr->addrsize = read_byte(buf);
    if (read_byte(buf) != 0) {
      dwarf_buf_error(buf, "non-zero segment_selector_size not supported", -1);
      return 0;
    }
  }
  uint64_t hdrlen = read_offset(buf, is_dwarf64);
  if (buf->reported_underflow) return 0;
  // The copy reads the header while BUF skips straight to the program. Header bytes that are not
  // read here therefore do not shift the first opcode, and limiting the copy to hdrlen keeps the
  // tables from running into the program.
  dwarf_buffer hdr_buf = *buf;
  if (!skip_bytes(buf, hdrlen)) return 0;
  hdr_buf.left = hdrlen;

  hdr->min_insn_len = read_byte(&hdr_buf);
  hdr->max_ops_per_insn = hdr->version >= 4 ? read_byte(&hdr_buf) : 1;
  read_byte(&hdr_buf);
  hdr->line_base = read_sbyte(&hdr_buf);
  hdr->line_range = read_byte(&hdr_buf);
  hdr->opcode_base = read_byte(&hdr_buf);
  hdr->opcode_lengths = hdr_buf.buf;
  // Byte n - 1 of this array is the operand count of standard opcode n, so an opcode_base of 13 is
  // followed by 12 bytes.
  if (hdr->opcode_base > 0 && !skip_bytes(&hdr_buf, hdr->opcode_base - 1))
    return 0;
  if (hdr_buf.reported_underflow) return 0;
  // Both are divisors of the line program's arithmetic.
  if (hdr->line_range == 0) {
    dwarf_buf_error(&hdr_buf, "zero line range in line number program header", 0);
    return 0;
  }
  if (hdr->max_ops_per_insn == 0) {
    dwarf_buf_error(&hdr_buf, "zero maximum operations per instruction in line number program header", 0);
    return 0;
  }

  if (hdr->version < 5) {
    if (!read_v4_paths(state, u, &hdr_buf, hdr)) return 0;
  } else {
    if (!read_path_entries(state, module, u, &hdr_buf, hdr, &hdr->dirs_count,
                           &hdr->dirs) ||
        !read_path_entries(state, module, u, &hdr_buf, hdr,
                           &hdr->filenames_count, &hdr->filenames)) {
      free_line_header(state, hdr, buf->on_error, buf->data);
      return 0;
    }
  }
  return 1;
}

void add_line_entry(frame_lookup_state *state, dwarf_module *module,
                    uint64_t pc, const char *filename, int lineno,
                    lookup_error_callback on_error, void *data,
                    growable_vector *vec) {
  pc += module->base_address;
  size_t count = vec->size / sizeof(line_entry);
  // A row equal to the one before it would not change a lookup. Names are compared as pointers, so
  // the same text at two addresses still makes a new row.
  if (count > 0) {
    line_entry *prev = static_cast<line_entry *>(vec->base) + count - 1;
    if (prev->pc == pc && prev->filename == filename && prev->lineno == lineno)
      return;
  }
  line_entry *e = static_cast<line_entry *>(
      growable_vector_extend(state, sizeof(line_entry), on_error, data, vec));
  if (!e) return;
  e->pc = pc;
  e->filename = filename;
  e->lineno = lineno;
  // The position in emission order, which compare_lines uses to break ties between equal pcs.
  e->idx = static_cast<int>(count);
}

// Runs the opcodes over the registers address, op_index, file and line, and appends a row wherever
// the program emits one. Returns 0 when the data breaks off or a file or directory number is out
// of range; read_line_info then drops the rows gathered so far.
int run_line_program(frame_lookup_state *state, dwarf_module *module,
                     const line_header *hdr, dwarf_buffer *buf,
                     growable_vector *lines) {
  lookup_error_callback on_error = buf->on_error;
  void *data = buf->data;
  const char *reset_file = hdr->filenames_count >= 2 ? hdr->filenames[1] : "";
  uint64_t address = 0, op_index = 0;
  const char *file = reset_file;
  uint64_t line = 1;  // Unsigned so that corrupt advances wrap harmlessly.
  // N counts operations, and max_ops_per_insn of them make one instruction. With a maximum of 1,
  // op_index stays 0 and the address grows by n * min_insn_len. With a maximum of 3, op_index 2
  // and n 2, the address moves one instruction and op_index becomes 1.
  auto advance = [&](uint64_t n) {
    address += hdr->min_insn_len * ((op_index + n) / hdr->max_ops_per_insn);
    op_index = (op_index + n) % hdr->max_ops_per_insn;
  };
  auto add_row = [&]() {
    add_line_entry(state, module, address, file,
                   static_cast<int>(static_cast<uint32_t>(line)), on_error,
                   data, lines);
  };
  while (buf->left > 0) {
    unsigned op = read_byte(buf);
    if (op >= hdr->opcode_base) {
      // One special opcode moves both address and line. With opcode_base 13, line_base -5 and
      // line_range 14, opcode 75 gives adjusted 62: advance by 62 / 14 = 4 operations and change
      // the line by -5 + 62 % 14 = +1.
      unsigned adjusted = op - hdr->opcode_base;
      advance(adjusted / hdr->line_range);
      line += static_cast<uint64_t>(
          static_cast<int64_t>(hdr->line_base + static_cast<int>(adjusted % hdr->line_range)));
      add_row();
      continue;
    }
    switch (op) {
      case 0: {
        uint64_t len = read_unsigned_leb128(buf);
        if (buf->reported_underflow) return 0;
        if (len > buf->left || buf->left == 0) {
          skip_bytes(buf, len ? len : 1);
          return 0;
        }
        unsigned sub = read_byte(buf);
        switch (sub) {
          // The end of a sequence resets the registers for the next one and adds no row.
          case 1:
            address = op_index = 0;
            file = reset_file;
            line = 1;
            break;
          case 2: address = read_address(buf, hdr->addrsize); break;
          case 3: {
            const char *name = read_string(buf);
            uint64_t dir_index = read_unsigned_leb128(buf);
            read_unsigned_leb128(buf);
            read_unsigned_leb128(buf);
            if (buf->reported_underflow) return 0;
            if (name[0] == '/') {
              file = name;
            } else {
              if (dir_index >= hdr->dirs_count) {
                dwarf_buf_error(buf, "invalid directory index in line number program", 0);
                return 0;
              }
              file = join_path(state, hdr->dirs[dir_index], name, on_error, data);
              if (!file) return 0;
            }
            break;
          }
          case 4: read_unsigned_leb128(buf); break;
          default:
            if (len > 1) skip_bytes(buf, len - 1);
            break;
        }
        break;
      }
      case 1: add_row(); break;
      case 2: advance(read_unsigned_leb128(buf)); break;
      case 3: line += static_cast<uint64_t>(read_signed_leb128(buf)); break;
      case 4: {
        uint64_t index = read_unsigned_leb128(buf);
        if (buf->reported_underflow) return 0;
        if (index >= hdr->filenames_count) {
          dwarf_buf_error(buf, "invalid file number in line number program", 0);
          return 0;
        }
        file = hdr->filenames[index];
        break;
      }
      case 5: read_unsigned_leb128(buf); break;
      // These opcodes take no operand and only set flags that the table does not keep.
      case 6: case 7: case 10: case 11: break;
      // Moves the address as special opcode 255 would, 17 operations with base 13 and range 14,
      // but leaves the line alone and adds no row.
      case 8: advance((255 - hdr->opcode_base) / hdr->line_range); break;
      case 9:
        // The operand is an address difference as it stands, so it is not multiplied by
        // min_insn_len.
        address += read_u16(buf);
        op_index = 0;
        break;
      case 12: read_unsigned_leb128(buf); break;
      default:
        // An opcode without a case above but below opcode_base: the header tells how many operands
        // to pass over. Since op < opcode_base, op - 1 stays inside the opcode_base - 1 bytes that
        // read_line_header stepped over.
        for (unsigned i = 0; i < hdr->opcode_lengths[op - 1]; ++i)
          read_unsigned_leb128(buf);
        break;
    }
    if (buf->reported_underflow) return 0;
  }
  return 1;
}

// Rows at the same pc keep the order in which the program emitted them. The lookup picks the last
// row of such a group, so this tie-break decides which line is reported.
int compare_lines(const void *a, const void *b) {
  const line_entry *x = static_cast<const line_entry *>(a);
  const line_entry *y = static_cast<const line_entry *>(b);
  if (x->pc != y->pc) return x->pc < y->pc ? -1 : 1;
  return x->idx < y->idx ? -1 : x->idx > y->idx ? 1 : 0;
}

int read_line_info(frame_lookup_state *state, dwarf_module *module,
                   unit_record *u, line_header *hdr,
                   lookup_error_callback on_error, void *data,
                   line_entry **lines_out, size_t *count_out) {
  const unsigned char *section = module->sections.data[DEBUG_LINE];
  size_t size = module->sections.size[DEBUG_LINE];
  if (u->lineoff >= size) {
    on_error(data, "unit line offset out of range", 0);
    return 0;
  }
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_line", section, section + u->lineoff,
                    size - u->lineoff, module->is_bigendian, on_error, data);
  uint64_t len = read_u32(&buf);
  int is_dwarf64 = 0;
  // This length is the escape for 64-bit DWARF: the real length follows in eight bytes, and
  // offsets in the header are then eight bytes wide too.
  if (len == 0xffffffff) {
    len = read_u64(&buf);
    is_dwarf64 = 1;
  }
  if (buf.reported_underflow) return 0;
  if (len > buf.left) {
    skip_bytes(&buf, len);
    return 0;
  }
  buf.left = len;
  if (!read_line_header(state, module, u, is_dwarf64, &buf, hdr)) return 0;

  growable_vector lines = {nullptr, 0, 0};
  // A program that ran through without emitting a row counts as a failure too, and the unit is
  // then marked unreadable.
  int ok = run_line_program(state, module, hdr, &buf, &lines) &&
           !buf.reported_underflow && lines.size > 0;
  line_entry *sentinel = nullptr;
  if (ok)
    sentinel = static_cast<line_entry *>(
        growable_vector_extend(state, sizeof(line_entry), on_error, data, &lines));
  if (!sentinel) {
    free_vector(state, &lines, on_error, data);
    free_line_header(state, hdr, on_error, data);
    return 0;
  }
  // The lookup turns away the all-ones pc, so whatever pc it searches for lies below this entry
  // and the last real row reaches up to it. The sentinel is left out of the sort and of the count.
  sentinel->pc = ~static_cast<uint64_t>(0);
  sentinel->filename = nullptr;
  sentinel->lineno = 0;
  sentinel->idx = 0x7fffffff;
  growable_vector_trim(state, &lines, on_error, data);
  size_t count = lines.size / sizeof(line_entry) - 1;
  sort_records(lines.base, count, sizeof(line_entry), compare_lines);
  *lines_out = static_cast<line_entry *>(lines.base);
  *count_out = count;
  return 1;
}

// Gives add_coalesced_range the signature that add_pc_ranges calls back with. RDATA is the
// function_record the new range will point to.
int add_function_range(frame_lookup_state *state, void *rdata, uint64_t low,
                       uint64_t high, lookup_error_callback on_error,
                       void *data, growable_vector *vec) {
  return add_coalesced_range<function_range, function_record, &function_range::function>(
      state, rdata, low, high, on_error, data, vec);
}

// At an equal start the longer range sorts first, so an outer function stands before the one
// nested in it and search_ranges, stepping backwards, meets the inner one first. The names are
// dereferenced, so the sentinel with its null function must stay out of the sort; the ranges added
// here belong to records with a name.
int compare_function_ranges(const void *a, const void *b) {
  const function_range *x = static_cast<const function_range *>(a);
  const function_range *y = static_cast<const function_range *>(b);
  if (x->low != y->low) return x->low < y->low ? -1 : 1;
  if (x->high != y->high) return x->high > y->high ? -1 : 1;
  return strcmp(x->function->name, y->function->name);
}

// Appends the sentinel and sorts; false when memory ran out.
bool finish_ranges(frame_lookup_state *state, growable_vector *vec,
                   lookup_error_callback on_error, void *data) {
  function_range *s = static_cast<function_range *>(
      growable_vector_extend(state, sizeof(function_range), on_error, data, vec));
  if (!s) return false;
  s->low = s->high = ~static_cast<uint64_t>(0);
  s->function = nullptr;
  size_t count = vec->size / sizeof(function_range) - 1;
  sort_records(vec->base, count, sizeof(function_range), compare_function_ranges);
  return true;
}

// DW_TAG_subprogram, DW_TAG_inlined_subroutine and DW_TAG_entry_point.
bool is_function_tag(uint32_t tag) {
  return tag == 0x2e || tag == 0x1d || tag == 0x03;
}

// Reads one list of sibling entries up to its closing zero code and calls itself for their
// children. FVEC collects functions with code of their own, IVEC the calls inlined into the
// nearest enclosing function that was kept. The outermost call passes one vector as both, so an
// inlined entry outside such a function lands among the ordinary ones. A return of 0 abandons the
// whole unit.
int read_function_entries(frame_lookup_state *state, dwarf_module *module,
                          unit_record *u, uint64_t *base, dwarf_buffer *buf,
                          const line_header *hdr,
                          lookup_error_callback on_error, void *data,
                          growable_vector *fvec, growable_vector *ivec,
                          int depth) {
  // The nesting depth comes from the data and each level is a recursive call, so the limit bounds
  // the use of the stack.
  if (depth > dwarf_max_tree_depth) {
    dwarf_buf_error(buf, "DWARF entries nested too deeply", 0);
    return 0;
  }
  while (buf->left > 0) {
    uint64_t code = read_unsigned_leb128(buf);
    if (code == 0) return 1;
    const abbrev_entry *abbrev = find_abbrev(&u->abbrevs, code, on_error, data);
    if (!abbrev) return 0;
    bool unit_entry = abbrev->tag == 0x11 || abbrev->tag == 0x4a;
    function_record *fn = nullptr;
    if (is_function_tag(abbrev->tag)) {
      fn = static_cast<function_record *>(
          state_alloc(state, sizeof(function_record), on_error, data));
      if (!fn) return 0;
      memset(fn, 0, sizeof *fn);
    }
    pc_range range;
    memset(&range, 0, sizeof range);
    bool have_linkage_name = false;
    for (uint64_t i = 0; i < abbrev->num_attrs; ++i) {
      const abbrev_attribute *attr = &abbrev->attrs[i];
      attribute_value val;
      if (!read_attribute_value(attr->form, attr->implicit_const, buf,
                                u->is_dwarf64, u->version, u->addrsize,
                                &module->sections, module->altlink, &val))
        return 0;
      // The low pc of the unit entry is the base for the pc ranges of the entries below it. It is
      // stored through the pointer before the children are read, so the recursive calls see it.
      if (unit_entry && attr->name == 0x11) {
        if (val.kind == ATTR_ADDRESS) *base = val.u.uint;
        else if (val.kind == ATTR_ADDRESS_INDEX &&
                 !resolve_address_index(&module->sections, u->addr_base,
                                        u->addrsize, module->is_bigendian,
                                        val.u.uint, on_error, data, base))
          return 0;
      }
      note_range_attribute(attr->name, &val, &range);
      if (!fn) continue;
      // The order of the attributes does not decide the name. A linkage name replaces whatever is
      // there, a name found through a reference replaces a plain one, and the plain name only
      // fills an empty slot.
      switch (attr->name) {
        case 0x03:
          if (!fn->name &&
              !resolve_string_value(&module->sections, u->is_dwarf64,
                                    module->is_bigendian, u->str_offsets_base,
                                    &val, on_error, data, &fn->name))
            return 0;
          break;
        case 0x31:
        case 0x47:
          if (!have_linkage_name && attr->form != 0x20) {
            const char *s = name_from_reference_attribute(
                module, u, attr, &val, on_error, data, 0);
            if (s) fn->name = s;
          }
          break;
        case 0x6e:
        case 0x2007: {
          const char *s = nullptr;
          if (!resolve_string_value(&module->sections, u->is_dwarf64,
                                    module->is_bigendian, u->str_offsets_base,
                                    &val, on_error, data, &s))
            return 0;
          if (s) {
            fn->name = s;
            have_linkage_name = true;
          }
          break;
        }
        case 0x58:
          // Call file and call line tell where the inlined body was called from.
          // report_inlined_frames passes them on as the position of the next outer level.
          if (val.kind == ATTR_UNSIGNED) {
            if (val.u.uint >= hdr->filenames_count) {
              dwarf_buf_error(buf, "invalid file number in DW_AT_call_file attribute", 0);
              return 0;
            }
            fn->caller_filename = hdr->filenames[val.u.uint];
          }
          break;
        case 0x59:
          if (val.kind == ATTR_UNSIGNED)
            fn->caller_lineno = static_cast<int>(static_cast<uint32_t>(val.u.uint));
          break;
      }
    }
    if (buf->reported_underflow) return 0;

    // A low pc without a high pc gives no extent, so such an entry counts as having no code.
    bool has_range = range.have_ranges || (range.have_lowpc && range.have_highpc);
    if (fn && fn->name && has_range) {
      growable_vector *target = abbrev->tag == 0x1d ? ivec : fvec;
      if (!add_pc_ranges(state, &module->sections, module->base_address,
                         module->is_bigendian, u, *base, &range,
                         add_function_range, fn, on_error, data, target))
        return 0;
      if (abbrev->has_children) {
        // Calls inlined below this entry go to a list of its own, while ordinary functions nested
        // in it still go to FVEC.
        growable_vector inlined = {nullptr, 0, 0};
        if (!read_function_entries(state, module, u, base, buf, hdr, on_error,
                                   data, fvec, &inlined, depth + 1))
          return 0;
        if (inlined.size > 0) {
          if (!finish_ranges(state, &inlined, on_error, data)) return 0;
          growable_vector_trim(state, &inlined, on_error, data);
          fn->function_addrs = static_cast<function_range *>(inlined.base);
          // finish_ranges added the sentinel to the size, so one entry is taken off again.
          fn->function_addrs_count = inlined.size / sizeof(function_range) - 1;
        }
      }
    } else {
      // An entry without a name or without code, such as a declaration, keeps no record. Its
      // children are still read, with the same two vectors, so they join the lists of the entry
      // around it.
      if (fn) state_free(state, fn, sizeof *fn, on_error, data);
      if (abbrev->has_children &&
          !read_function_entries(state, module, u, base, buf, hdr, on_error,
                                 data, fvec, ivec, depth + 1))
        return 0;
    }
  }
  return 1;
}

void read_unit_functions(frame_lookup_state *state, dwarf_module *module,
                         unit_record *u, const line_header *hdr,
                         lookup_error_callback on_error, void *data,
                         function_range **ranges_out, size_t *count_out) {
  *ranges_out = nullptr;
  *count_out = 0;
  growable_vector fresh = {nullptr, 0, 0};
  // Without threads the units share the module's vector: each sealed run is followed by the next
  // unit's ranges in the same block. Concurrent readers would overwrite each other there, so in a
  // threaded state each read builds a vector of its own.
  growable_vector *fvec = state->threaded ? &fresh : &module->fvec;
  fvec->size = 0;
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_info", module->sections.data[DEBUG_INFO],
                    u->unit_data, u->unit_data_len, module->is_bigendian,
                    on_error, data);
  uint64_t base = 0;
  if (!read_function_entries(state, module, u, &base, &buf, hdr, on_error,
                             data, fvec, fvec, 0)) {
    // The ranges gathered so far are dropped; the next unit reuses the room.
    if (fvec == &fresh) free_vector(state, fvec, on_error, data);
    else fvec->room += fvec->size, fvec->size = 0;
    return;
  }
  // Nothing was added, so there is no sentinel to append either; the outputs stay null and 0.
  if (fvec->size == 0) return;
  if (!finish_ranges(state, fvec, on_error, data)) {
    if (fvec == &fresh) free_vector(state, fvec, on_error, data);
    else fvec->room += fvec->size, fvec->size = 0;
    return;
  }
  size_t count = fvec->size / sizeof(function_range) - 1;
  function_range *ranges;
  if (state->threaded) {
    // A vector of its own has no further use for its room, so the tail goes back to the state.
    growable_vector_trim(state, fvec, on_error, data);
    ranges = static_cast<function_range *>(fvec->base);
  } else {
    ranges = static_cast<function_range *>(
        growable_vector_seal(state, fvec, on_error, data));
  }
  *ranges_out = ranges;
  *count_out = count;
}

// Entry with low <= pc <= next low, moved forward over entries that start
// at pc and back to one that covers it.  Works for units and functions.
template <typename Range>
Range *search_ranges(Range *ranges, size_t count, uint64_t pc) {
  // RANGES must be sorted and have a sentinel at index count, because the test below reads
  // ranges[mid + 1]. A pc equal to the next start also matches; the forward step after the loop
  // corrects that, without stepping onto the sentinel.
  size_t lo = 0, hi = count;
  Range *found = nullptr;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (pc < ranges[mid].low) hi = mid;
    else if (pc > ranges[mid + 1].low) lo = mid + 1;
    else {
      found = &ranges[mid];
      break;
    }
  }
  if (!found) return nullptr;
  while (found + 1 < ranges + count && found[1].low == pc) ++found;
  // Take the ranges 10-50, 10-20 and 30-40 in that order. For pc 25 the search stops at 10-20,
  // which ends too early, and one step back finds 10-50. For pc 45 it stops at 30-40; the entry
  // before starts elsewhere, so the result is null.
  for (;;) {
    if (pc < found->high) return found;
    if (found == ranges || found[-1].low != found->low) return nullptr;
    --found;
  }
}

int report_inlined_frames(uintptr_t pc, function_range *ranges, size_t count,
                          frame_visit_callback on_frame, void *data,
                          const char **filename, int *lineno) {
  // The all-ones pc equals the sentinel's start, so it is turned away before the search.
  if (count == 0 || pc == ~static_cast<uintptr_t>(0)) return 0;
  function_range *r = search_ranges(ranges, count, pc);
  if (!r) return 0;
  function_record *inlined = r->function;
  // Deeper levels are reported first. On return FILENAME and LINENO hold the place where the next
  // deeper level was called, or still the row's position if there was none.
  int ret = report_inlined_frames(pc, inlined->function_addrs,
                                  inlined->function_addrs_count, on_frame,
                                  data, filename, lineno);
  if (ret) return ret;
  ret = on_frame(data, pc, *filename, *lineno, inlined->name);
  if (ret) return ret;
  *filename = inlined->caller_filename;
  *lineno = inlined->caller_lineno;
  return 0;
}

}  // namespace

int lookup_pc_in_module(frame_lookup_state *state, dwarf_module *module,
                        uintptr_t pc, frame_visit_callback on_frame,
                        lookup_error_callback on_error, void *data,
                        int *found) {
  *found = 1;
  // The all-ones value is the pc of the sentinels, so the searches below rely on it being excluded
  // here.
  if (pc == ~static_cast<uintptr_t>(0) || module->addrs_count == 0) {
    *found = 0;
    return 0;
  }
  unit_range *entry = search_ranges(module->addrs, module->addrs_count, pc);
  if (!entry) {
    *found = 0;
    return 0;
  }
  unit_record *u = entry->u;
  line_entry *lines = load_shared(state, &u->lines);
  // Ranges of units may overlap. When the unit found has no readable lines, an earlier entry that
  // also covers the pc gets its chance, and the walk stops at the first one that is readable or
  // not read yet.
  while (entry > module->addrs && entry[-1].low <= pc && pc < entry[-1].high &&
         lines == unreadable_lines) {
    --entry;
    u = entry->u;
    lines = load_shared(state, &u->lines);
  }

  if (!lines) {
    line_header hdr;
    size_t count = 0;
    line_entry *read = nullptr;
    if (read_line_info(state, module, u, &hdr, on_error, data, &read, &count)) {
      function_range *ranges;
      size_t ranges_count;
      // The function entries need the header's file table for their call sites, so they are read
      // before it is released. If they fail, the ranges come back empty and the line table is
      // still used.
      read_unit_functions(state, module, u, &hdr, on_error, data, &ranges,
                          &ranges_count);
      // Rows and function records point to the name strings and not into these arrays, so the
      // arrays can go now.
      free_line_header(state, &hdr, on_error, data);
      // The counts and the function table are stored before lines, since a reader takes a non-null
      // lines as the sign that the other fields are in place.
      store_shared(state, &u->lines_count, count);
      store_shared(state, &u->function_addrs, ranges);
      store_shared(state, &u->function_addrs_count, ranges_count);
      lines = read;
    } else {
      // The failure is remembered through the marker, so later lookups neither read the unit again
      // nor repeat its errors.
      store_shared(state, &u->lines_count, static_cast<size_t>(0));
      lines = unreadable_lines;
    }
    store_shared(state, &u->lines, lines);
  }

  // The unit covers the pc but has no lines to offer, so the frame is reported with its pc alone.
  // FOUND stays 1, which ends the search through the modules.
  if (lines == unreadable_lines) return on_frame(data, pc, nullptr, 0, nullptr);

  size_t count = load_shared(state, &u->lines_count);
  line_entry *row = nullptr;
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    // Going right on equality selects the last of several rows at one pc. With three rows at pc
    // 10, mid 1 fails because row 2 starts at 10 as well, and row 2 then matches against the
    // sentinel.
    if (pc < lines[mid].pc) hi = mid;
    else if (pc >= lines[mid + 1].pc) lo = mid + 1;
    else {
      row = &lines[mid];
      break;
    }
  }
  if (!row) {
    // Inside the unit but before its first row.
    const char *abs = u->abs_filename;
    // The name is built once and kept in the unit, so further lookups of this kind allocate
    // nothing. An absolute name, or one without a compilation directory, is used as it stands.
    if (!abs && u->filename) {
      if (u->filename[0] == '/' || !u->comp_dir) {
        abs = u->filename;
      } else {
        abs = join_path(state, u->comp_dir, u->filename, on_error, data);
        if (!abs) {
          *found = 0;
          return 0;
        }
      }
      u->abs_filename = abs;
    }
    return on_frame(data, pc, abs, 0, nullptr);
  }

  size_t fcount = load_shared(state, &u->function_addrs_count);
  function_range *franges = load_shared(state, &u->function_addrs);
  // Without a function table, or with no function over the pc, the frame still gets its file and
  // line, only with a null name.
  if (fcount == 0) return on_frame(data, pc, row->filename, row->lineno, nullptr);
  function_range *fr = search_ranges(franges, fcount, pc);
  if (!fr) return on_frame(data, pc, row->filename, row->lineno, nullptr);
  function_record *fn = fr->function;
  const char *filename = row->filename;
  int lineno = row->lineno;
  int ret = report_inlined_frames(pc, fn->function_addrs,
                                  fn->function_addrs_count, on_frame, data,
                                  &filename, &lineno);
  if (ret) return ret;
  // The outermost function comes last. If levels were inlined, its position is the call site they
  // left in FILENAME and LINENO, otherwise the row's own.
  return on_frame(data, pc, filename, lineno, fn->name);
}

// Moves on to the next module only while the callback returned 0 and FOUND is 0. The first module
// whose unit covers the pc therefore settles the answer, even if that unit had no readable lines.
int lookup_pc_in_modules(frame_lookup_state *state, dwarf_module **list,
                         uintptr_t pc, frame_visit_callback on_frame,
                         lookup_error_callback on_error, void *data,
                         int *found) {
  for (dwarf_module *m = load_shared(state, list); m;
       m = load_shared(state, &m->next)) {
    int ret = lookup_pc_in_module(state, m, pc, on_frame, on_error, data, found);
    if (ret || *found) return ret;
  }
  *found = 0;
  return 0;
}

int lookup_pc_all_modules(frame_lookup_state *state, uintptr_t pc,
                          frame_visit_callback on_frame,
                          lookup_error_callback on_error, void *data) {
  int found;
  int ret = lookup_pc_in_modules(state, &state->fileline_data, pc, on_frame,
                                 on_error, data, &found);
  if (ret || found) return ret;
  // No module covers the pc; the callback still runs once, so the frame does not vanish from the
  // trace.
  return on_frame(data, pc, nullptr, 0, nullptr);
}
