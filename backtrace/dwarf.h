// The DWARF reader: units and their address ranges, read when a file is
// added; line programs and functions, read at the first pc in a unit.
#ifndef ZAV_BACKTRACE_DWARF_H
#define ZAV_BACKTRACE_DWARF_H

#include "backtrace/internal.h"

// Positions shared by debug_section_names, dwarf_sections and the tables the ELF reader fills, so
// one index names the same section in all of them. A new section goes before DEBUG_SECTION_COUNT,
// which sizes those arrays, and needs its name at the same position.
enum debug_section_index {
  DEBUG_INFO,
  DEBUG_LINE,
  DEBUG_ABBREV,
  DEBUG_RANGES,
  DEBUG_STR,
  DEBUG_ADDR,
  DEBUG_STR_OFFSETS,
  DEBUG_LINE_STR,
  DEBUG_RNGLISTS,
  DEBUG_SECTION_COUNT
};

// Must stay in the order of debug_section_index: the ELF reader stores a section under the index
// of the name it matched.
extern const char *const debug_section_names[DEBUG_SECTION_COUNT];

// The bytes are borrowed, not owned: they lie in a mapped file, an in-memory image or a
// decompressed copy that has to outlive the module built on them. A section the file lacks has a
// null pointer and size 0.
struct dwarf_sections {
  const unsigned char *data[DEBUG_SECTION_COUNT];
  size_t size[DEBUG_SECTION_COUNT];
};

// A bounds-checked reader over a section, or a stretch of one.
struct dwarf_buffer {
  const char *name;
  const unsigned char *start;
  const unsigned char *buf;
  uint64_t left;
  int is_bigendian;
  lookup_error_callback on_error;
  void *data;
  int reported_underflow;
};

// Tells how the number or string in an attribute_value is to be taken. The index kinds are not yet
// usable values: a string index or address index first goes through resolve_string_value or
// resolve_address_index, with the base offset of its unit.
enum attribute_kind {
  ATTR_NONE,
  ATTR_ADDRESS,
  ATTR_ADDRESS_INDEX,
  ATTR_UNSIGNED,
  ATTR_SIGNED,
  ATTR_STRING,
  ATTR_STRING_INDEX,
  ATTR_UNIT_REFERENCE,
  ATTR_INFO_REFERENCE,
  ATTR_ALT_INFO_REFERENCE,
  ATTR_SECTION_REFERENCE,
  ATTR_TYPE_IDENTIFIER,
  ATTR_RANGELIST_INDEX,
  ATTR_BLOCK,
  ATTR_EXPRESSION
};

// A tagged union: look at kind before touching u, since the members share storage.
struct attribute_value {
  attribute_kind kind;
  union {
    uint64_t uint;
    int64_t sint;
    const char *string;
  } u;
};

struct abbrev_attribute {
  uint32_t name;
  uint32_t form;
  // In DWARF the value of an implicit-constant form is stored here, in the abbreviation, and takes
  // no bytes in the entry itself. That is why read_attribute_value is handed it beside the form.
  int64_t implicit_const;
};

struct abbrev_entry {
  uint64_t code;
  uint32_t tag;
  uint32_t has_children;
  uint64_t num_attrs;
  abbrev_attribute *attrs;
};

struct abbrev_table {
  size_t num_abbrevs;
  abbrev_entry *abbrevs;
};

struct line_entry;
struct function_range;

// What is known of one unit. The addr, str_offsets and rnglists bases are kept per unit because an
// index in one unit's entries means nothing without that unit's own base.
struct unit_record {
  const unsigned char *unit_data;
  size_t unit_data_len;
  size_t unit_data_offset;
  size_t low_offset;
  size_t high_offset;
  int version;
  int is_dwarf64;
  int addrsize;
  uint64_t lineoff;
  uint64_t str_offsets_base;
  uint64_t addr_base;
  uint64_t rnglists_base;
  const char *filename;
  const char *comp_dir;
  const char *abs_filename;
  abbrev_table abbrevs;
  line_entry *lines;
  size_t lines_count;
  function_range *function_addrs;
  size_t function_addrs_count;
};

struct unit_range {
  uint64_t low;
  uint64_t high;
  unit_record *u;
};

// Collects the address attributes of one entry, which may come in any order, until add_pc_ranges
// can turn them into ranges. The have_ flags are needed because 0 is a possible address or offset
// and cannot stand for absent.
struct pc_range {
  uint64_t lowpc;
  int have_lowpc;
  int lowpc_is_addr_index;
  uint64_t highpc;
  int have_highpc;
  // Set when highpc is a length, not an address: with lowpc 0x1000 and highpc 0x40 the range then
  // ends at 0x1040.
  int highpc_is_relative;
  int highpc_is_addr_index;
  uint64_t ranges;
  int have_ranges;
  int ranges_is_index;
};

// One file's debug information at one load address. Modules are chained through next; altlink
// points to the module of the alternate debug file, which references and strings may lead into.
struct dwarf_module {
  dwarf_module *next;
  dwarf_module *altlink;
  uintptr_t base_address;
  unit_range *addrs;
  size_t addrs_count;
  unit_record **units;
  size_t units_count;
  dwarf_sections sections;
  int is_bigendian;
  growable_vector fvec;
};

struct line_entry {
  uint64_t pc;
  const char *filename;
  int lineno;
  int idx;
};

// A function and the ranges of the functions nested in it. Each function_range points back to a
// function_record, so the two types together form a tree.
struct function_record {
  const char *name;
  const char *caller_filename;
  int caller_lineno;
  function_range *function_addrs;
  size_t function_addrs_count;
};

struct function_range {
  uint64_t low;
  uint64_t high;
  function_record *function;
};

// Appends [LOW, HIGH] for the owner RDATA to VEC, a vector of RANGE
// records ({low, high, owner}); when the last record is the same owner's
// and adjoins, it is widened instead.
template <typename Range, typename Owner, Owner *Range::*owner_field>
int add_coalesced_range(frame_lookup_state *state, void *rdata, uint64_t low, uint64_t high,
                        lookup_error_callback on_error, void *data, growable_vector *vec) {
  Owner *owner = static_cast<Owner *>(rdata);
  // The vector counts its size in bytes, so it is divided down to records.
  size_t count = vec->size / sizeof(Range);
  if (count > 0) {
    Range *last = static_cast<Range *>(vec->base) + count - 1;
    // The test looks at the last record alone, so ranges that arrive out of order stay separate.
    // After [0x1000, 0x1040], a range from 0x1040 or 0x1041 to 0x1060 for the same owner leaves
    // one record ending at 0x1060.
    if (last->*owner_field == owner && (low == last->high || low == last->high + 1)) {
      // The end may only grow: a range that starts at the old end but is empty must not shorten
      // the record.
      if (high > last->high) last->high = high;
      return 1;
    }
  }
  Range *r = static_cast<Range *>(
      growable_vector_extend(state, sizeof(Range), on_error, data, vec));
  if (!r) return 0;
  r->low = low;
  r->high = high;
  r->*owner_field = owner;
  return 1;
}

// How deep entry trees and reference chains are followed: corrupt data
// must not exhaust the stack of the internal-error path.
enum { dwarf_max_tree_depth = 512, dwarf_max_reference_depth = 16,
       dwarf_max_indirect_depth = 4 };

// Section reader.
void dwarf_buf_error(dwarf_buffer *buf, const char *message, int errnum);
int skip_bytes(dwarf_buffer *buf, uint64_t count);
const char *read_string(dwarf_buffer *buf);
unsigned char read_byte(dwarf_buffer *buf);
signed char read_sbyte(dwarf_buffer *buf);
uint16_t read_u16(dwarf_buffer *buf);
uint32_t read_u24(dwarf_buffer *buf);
uint32_t read_u32(dwarf_buffer *buf);
uint64_t read_u64(dwarf_buffer *buf);
// DWARF stores offsets in 8 bytes in its 64-bit format and in 4 bytes in its 32-bit format,
// whatever the size of an address.
uint64_t read_offset(dwarf_buffer *buf, int is_dwarf64);
uint64_t read_address(dwarf_buffer *buf, int addrsize);
// LEB128 carries seven bits a byte, lowest first, with the top bit set on all but the last: 0x80
// 0x02 is 256.
uint64_t read_unsigned_leb128(dwarf_buffer *buf);
// The last byte's bit 0x40 is the sign here: the single byte 0x7f is -1, where the unsigned form
// gives 127.
int64_t read_signed_leb128(dwarf_buffer *buf);
void init_dwarf_buffer(dwarf_buffer *buf, const char *name,
                       const unsigned char *start, const unsigned char *at,
                       uint64_t left, int is_bigendian,
                       lookup_error_callback on_error, void *data);

int read_attribute_value(uint64_t form, int64_t implicit_const,
                         dwarf_buffer *buf, int is_dwarf64, int version,
                         int addrsize, const dwarf_sections *sections,
                         dwarf_module *altlink, attribute_value *val);
int resolve_string_value(const dwarf_sections *sections, int is_dwarf64,
                         int is_bigendian, uint64_t str_offsets_base,
                         const attribute_value *val,
                         lookup_error_callback on_error, void *data,
                         const char **string);
int resolve_address_index(const dwarf_sections *sections, uint64_t addr_base,
                          int addrsize, int is_bigendian, uint64_t index,
                          lookup_error_callback on_error, void *data,
                          uint64_t *address);
const abbrev_entry *find_abbrev(const abbrev_table *abbrevs, uint64_t code,
                                lookup_error_callback on_error, void *data);
void note_range_attribute(uint32_t name, const attribute_value *val,
                          pc_range *range);

// The sink add_pc_ranges hands its ranges to. RDATA is the owner to record, passed untyped so that
// units and functions can share the walk; instances of add_coalesced_range fit this type and
// return 0 when the vector cannot grow.
typedef int (*add_range_fn)(frame_lookup_state *state, void *rdata,
                            uint64_t low, uint64_t high,
                            lookup_error_callback on_error, void *data,
                            growable_vector *vec);
int add_pc_ranges(frame_lookup_state *state, const dwarf_sections *sections,
                  uintptr_t base_address, int is_bigendian, unit_record *u,
                  uint64_t base, const pc_range *range, add_range_fn add,
                  void *rdata, lookup_error_callback on_error, void *data,
                  growable_vector *vec);

const char *name_from_reference_attribute(dwarf_module *module,
                                          unit_record *u,
                                          const abbrev_attribute *attr,
                                          const attribute_value *val,
                                          lookup_error_callback on_error,
                                          void *data, int depth);
const char *name_from_referenced_entry(dwarf_module *module, unit_record *u,
                                       uint64_t offset,
                                       lookup_error_callback on_error,
                                       void *data, int depth);
unit_record *find_unit_by_offset(unit_record **units, size_t count,
                                 uint64_t offset);

// Appends the module to MODULE_LIST, the state's list when that is null.
int add_dwarf_module(frame_lookup_state *state, uintptr_t base_address,
                     const dwarf_sections *sections, int is_bigendian,
                     dwarf_module *altlink, lookup_error_callback on_error,
                     void *data, file_line_lookup *fileline_fn,
                     dwarf_module **module_out,
                     dwarf_module **module_list = nullptr);

// The file/line operation installed once any file had DWARF.
int lookup_pc_all_modules(frame_lookup_state *state, uintptr_t pc,
                          frame_visit_callback on_frame,
                          lookup_error_callback on_error, void *data);

// One module's answer; *FOUND is 0 when none of its units covers PC.
int lookup_pc_in_module(frame_lookup_state *state, dwarf_module *module,
                        uintptr_t pc, frame_visit_callback on_frame,
                        lookup_error_callback on_error, void *data,
                        int *found);

// The first answer of the modules on the list at *LIST; *FOUND as above.
int lookup_pc_in_modules(frame_lookup_state *state, dwarf_module **list,
                         uintptr_t pc, frame_visit_callback on_frame,
                         lookup_error_callback on_error, void *data,
                         int *found);

#endif
