// Abbreviations, units and their address ranges, and the names of
// referenced entries.
#include "backtrace/dwarf.h"

#include <string.h>

namespace {

// Builds the unit and address tables of a module from its DWARF sections, and finds the names of
// entries that others refer to. add_dwarf_module drives the work: read_units walks the unit
// headers, read_abbrevs loads the table needed to decode each unit, and gather_unit_ranges
// collects the unit's settings and code ranges. These steps share two growing vectors, one of
// units and one of ranges, which end up in the module or are freed together on failure. The name
// functions run on a stored unit and call each other to follow references, with a depth limit.
void free_abbrevs(frame_lookup_state *state, abbrev_table *abbrevs,
                  lookup_error_callback on_error, void *data) {
  for (size_t i = 0; i < abbrevs->num_abbrevs; ++i)
    state_free(state, abbrevs->abbrevs[i].attrs,
               abbrevs->abbrevs[i].num_attrs * sizeof(abbrev_attribute),
               on_error, data);
  state_free(state, abbrevs->abbrevs,
             abbrevs->num_abbrevs * sizeof(abbrev_entry), on_error, data);
  abbrevs->num_abbrevs = 0;
  abbrevs->abbrevs = nullptr;
}

int compare_abbrevs(const void *a, const void *b) {
  uint64_t x = static_cast<const abbrev_entry *>(a)->code;
  uint64_t y = static_cast<const abbrev_entry *>(b)->code;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Reads the table in two passes, since the entry array is allocated once at its final size. The
// caller must have checked that abbrev_offset lies within the section, because size -
// abbrev_offset would otherwise wrap.
int read_abbrevs(frame_lookup_state *state, uint64_t abbrev_offset,
                 const dwarf_sections *sections, int is_bigendian,
                 lookup_error_callback on_error, void *data,
                 abbrev_table *abbrevs) {
  // Emptied first, so a failure at any later point leaves a table that free_abbrevs can be given.
  abbrevs->num_abbrevs = 0;
  abbrevs->abbrevs = nullptr;
  const unsigned char *section = sections->data[DEBUG_ABBREV];
  size_t size = sections->size[DEBUG_ABBREV];
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_abbrev", section, section + abbrev_offset,
                    size - abbrev_offset, is_bigendian, on_error, data);

  // First pass: count the entries.
  dwarf_buffer count_buf = buf;
  size_t count = 0;
  for (;;) {
    if (count_buf.reported_underflow) return 0;
    if (read_unsigned_leb128(&count_buf) == 0) break;
    ++count;
    read_unsigned_leb128(&count_buf);
    read_byte(&count_buf);
    for (;;) {
      uint64_t name = read_unsigned_leb128(&count_buf);
      uint64_t form = read_unsigned_leb128(&count_buf);
      // This form has its constant inside the abbreviation, so both passes must step over it to
      // stay aligned with the next pair.
      if (form == 0x21) read_signed_leb128(&count_buf);
      // A short read also returns zeros, so the underflow flag is what separates a real end pair
      // from truncated data.
      if ((name == 0 && form == 0) || count_buf.reported_underflow) break;
    }
  }
  // The outer loop also ends when a cut-off code reads as 0; that is an error, not the end of the
  // table.
  if (count_buf.reported_underflow) return 0;
  if (count == 0) return 1;

  abbrev_entry *entries = static_cast<abbrev_entry *>(
      state_alloc(state, count * sizeof(abbrev_entry), on_error, data));
  if (!entries) return 0;
  // Zeroing lets free_abbrevs walk the whole array while only some entries are filled: the rest
  // have null attrs and a count of zero.
  memset(entries, 0, count * sizeof(abbrev_entry));
  abbrevs->abbrevs = entries;
  abbrevs->num_abbrevs = count;

  for (size_t i = 0; i < count; ++i) {
    abbrev_entry *e = &entries[i];
    e->code = read_unsigned_leb128(&buf);
    e->tag = static_cast<uint32_t>(read_unsigned_leb128(&buf));
    e->has_children = read_byte(&buf);
    // Looks ahead on another copy to count this entry's attributes, so that their array can be
    // allocated before they are stored.
    dwarf_buffer attr_count_buf = buf;
    size_t nattrs = 0;
    for (;;) {
      uint64_t name = read_unsigned_leb128(&attr_count_buf);
      uint64_t form = read_unsigned_leb128(&attr_count_buf);
      if (form == 0x21) read_signed_leb128(&attr_count_buf);
      if ((name == 0 && form == 0) || attr_count_buf.reported_underflow) break;
      ++nattrs;
    }
    if (attr_count_buf.reported_underflow) {
      free_abbrevs(state, abbrevs, on_error, data);
      return 0;
    }
    if (nattrs) {
      e->attrs = static_cast<abbrev_attribute *>(
          state_alloc(state, nattrs * sizeof(abbrev_attribute), on_error, data));
      if (!e->attrs) {
        free_abbrevs(state, abbrevs, on_error, data);
        return 0;
      }
    }
    // Set only once the array exists, because free_abbrevs computes the size to free from this
    // count.
    e->num_attrs = nattrs;
    for (size_t j = 0;; ++j) {
      uint64_t name = read_unsigned_leb128(&buf);
      uint64_t form = read_unsigned_leb128(&buf);
      int64_t implicit_const = form == 0x21 ? read_signed_leb128(&buf) : 0;
      // The end pair is consumed but not stored, which leaves buf at the code of the next entry.
      if (name == 0 && form == 0) break;
      if (j < nattrs) {
        e->attrs[j].name = static_cast<uint32_t>(name);
        e->attrs[j].form = static_cast<uint32_t>(form);
        e->attrs[j].implicit_const = implicit_const;
      }
      if (buf.reported_underflow) break;
    }
    if (buf.reported_underflow) {
      free_abbrevs(state, abbrevs, on_error, data);
      return 0;
    }
  }
  // find_abbrev depends on ascending codes, both for its direct index and for its binary search.
  sort_records(entries, count, sizeof(abbrev_entry), compare_abbrevs);
  return 1;
}

// Has the add_range_fn shape that add_pc_ranges calls; gather_unit_ranges passes the unit_record
// as rdata.
int add_unit_range(frame_lookup_state *state, void *rdata, uint64_t low,
                   uint64_t high, lookup_error_callback on_error, void *data,
                   growable_vector *vec) {
  return add_coalesced_range<unit_range, unit_record, &unit_range::u>(state, rdata, low, high,
                                                                      on_error, data, vec);
}

// Orders by ascending low, then by descending high, so of two ranges with the same start the wider
// comes first: 0x100-0x500 precedes 0x100-0x200. Identical ranges are ordered by line offset, with
// a null unit counting as 0.
int compare_unit_ranges(const void *a, const void *b) {
  const unit_range *x = static_cast<const unit_range *>(a);
  const unit_range *y = static_cast<const unit_range *>(b);
  if (x->low != y->low) return x->low < y->low ? -1 : 1;
  if (x->high != y->high) return x->high > y->high ? -1 : 1;
  uint64_t lx = x->u ? x->u->lineoff : 0, ly = y->u ? y->u->lineoff : 0;
  return lx < ly ? -1 : lx > ly ? 1 : 0;
}

bool is_unit_tag(uint32_t tag) { return tag == 0x11 || tag == 0x4a; }

// Walks one level of sibling entries and recurses for children. The unit's own entry fills in u
// and *base_pc, which deeper levels then use. Returns 1 at the zero code that closes a level or at
// the end of the data, and 0 on error.
int gather_unit_ranges(frame_lookup_state *state, dwarf_module *module,
                       const dwarf_sections *sections, uintptr_t base_address,
                       int is_bigendian, dwarf_buffer *buf, unit_record *u,
                       uint64_t *base_pc, growable_vector *ranges,
                       lookup_error_callback on_error, void *data, int depth) {
  // Nesting comes from the input, so this limit bounds the stack use.
  if (depth > dwarf_max_tree_depth) {
    dwarf_buf_error(buf, "DWARF entries nested too deeply", 0);
    return 0;
  }
  while (buf->left > 0) {
    uint64_t code = read_unsigned_leb128(buf);
    if (code == 0) return 1;
    const abbrev_entry *abbrev = find_abbrev(&u->abbrevs, code, on_error, data);
    if (!abbrev) return 0;
    bool unit_entry = is_unit_tag(abbrev->tag);
    pc_range range;
    // note_range_attribute sets only what it finds, so the flags must start out clear for each
    // entry.
    memset(&range, 0, sizeof range);
    attribute_value name_val = {ATTR_NONE, {0}}, dir_val = {ATTR_NONE, {0}};
    for (uint64_t i = 0; i < abbrev->num_attrs; ++i) {
      const abbrev_attribute *attr = &abbrev->attrs[i];
      attribute_value val;
      if (!read_attribute_value(attr->form, attr->implicit_const, buf,
                                u->is_dwarf64, u->version, u->addrsize,
                                sections, module ? module->altlink : nullptr,
                                &val))
        return 0;
      note_range_attribute(attr->name, &val, &range);
      // The attributes of other entries still had to be read above, since that is the only way to
      // reach the next entry.
      if (!unit_entry) continue;
      switch (attr->name) {
        case 0x03: name_val = val; break;
        case 0x1b: dir_val = val; break;
        case 0x10:
          // The line offset may arrive as a plain constant or as a section offset, depending on
          // the form, so both kinds are accepted.
          if (val.kind == ATTR_UNSIGNED || val.kind == ATTR_SECTION_REFERENCE)
            u->lineoff = val.u.uint;
          break;
        case 0x72:
          if (val.kind == ATTR_SECTION_REFERENCE) u->str_offsets_base = val.u.uint;
          break;
        case 0x73:
          if (val.kind == ATTR_SECTION_REFERENCE) u->addr_base = val.u.uint;
          break;
        case 0x74:
          if (val.kind == ATTR_SECTION_REFERENCE) u->rnglists_base = val.u.uint;
          break;
      }
    }
    // After a short read the values are zeros that were never in the input, so stop before any of
    // them is used.
    if (buf->reported_underflow) return 0;
    if (unit_entry) {
      // The bases above may be needed to resolve these, so only now.
      if (!resolve_string_value(sections, u->is_dwarf64, is_bigendian,
                                u->str_offsets_base, &name_val, on_error, data,
                                &u->filename) ||
          !resolve_string_value(sections, u->is_dwarf64, is_bigendian,
                                u->str_offsets_base, &dir_val, on_error, data,
                                &u->comp_dir))
        return 0;
      // For an index, lowpc holds a slot number rather than an address and has to be looked up
      // before it can serve as the base for range lists.
      if (range.have_lowpc && !range.lowpc_is_addr_index) *base_pc = range.lowpc;
      else if (range.have_lowpc &&
               !resolve_address_index(sections, u->addr_base, u->addrsize,
                                      is_bigendian, range.lowpc, on_error,
                                      data, base_pc))
        return 0;
    }
    if (unit_entry || abbrev->tag == 0x2e) {
      if (!add_pc_ranges(state, sections, base_address, is_bigendian, u,
                         *base_pc, &range, add_unit_range, u, on_error, data,
                         ranges))
        return 0;
      // Ranges on the unit entry cover the unit, so its children are not visited. Leaving bytes
      // unread is harmless because read_units has already moved its own reader past the unit.
      // Without such ranges the walk goes on and collects them from the 0x2e entries.
      if (unit_entry &&
          (range.have_ranges || (range.have_lowpc && range.have_highpc)))
        return 1;
    }
    // The recursive call consumes the children and their closing zero code, so this loop continues
    // at the next sibling.
    if (abbrev->has_children &&
        !gather_unit_ranges(state, module, sections, base_address,
                            is_bigendian, buf, u, base_pc, ranges, on_error,
                            data, depth + 1))
      return 0;
  }
  return 1;
}

// The unit's base is not needed here, because low is already a full address within the module.
// Index values are resolved through the unit's addr_base first.
int add_low_high_range(frame_lookup_state *state,
                       const dwarf_sections *sections, uintptr_t base_address,
                       int is_bigendian, unit_record *u, const pc_range *range,
                       add_range_fn add, void *rdata,
                       lookup_error_callback on_error, void *data,
                       growable_vector *vec) {
  uint64_t low = range->lowpc;
  if (range->lowpc_is_addr_index &&
      !resolve_address_index(sections, u->addr_base, u->addrsize, is_bigendian,
                             low, on_error, data, &low))
    return 0;
  uint64_t high = range->highpc;
  if (range->highpc_is_addr_index &&
      !resolve_address_index(sections, u->addr_base, u->addrsize, is_bigendian,
                             high, on_error, data, &high))
    return 0;
  // Must follow the lookup of low: a low of 0x1000 with a relative high of 0x40 gives an end of
  // 0x1040.
  if (range->highpc_is_relative) high += low;
  // base_address is added last, which keeps the values before it in the module's own address
  // space.
  return add(state, rdata, low + base_address, high + base_address, on_error,
             data, vec);
}

// Walks a version 5 range list, where each item starts with a kind byte. The base is a local copy,
// so base changes inside one list do not reach the caller.
int add_rnglists(frame_lookup_state *state, const dwarf_sections *sections,
                 uintptr_t base_address, int is_bigendian, unit_record *u,
                 uint64_t base, const pc_range *range, add_range_fn add,
                 void *rdata, lookup_error_callback on_error, void *data,
                 growable_vector *vec) {
  uint64_t size = sections->size[DEBUG_RNGLISTS];
  const unsigned char *section = sections->data[DEBUG_RNGLISTS];
  uint64_t offset = range->ranges;
  if (range->ranges_is_index) {
    uint64_t width = u->is_dwarf64 ? 8 : 4;
    // Same three-step check as for string and address indexes: no wrap, start within the section,
    // room for a whole slot.
    if (offset > (UINT64_MAX - u->rnglists_base) / width ||
        u->rnglists_base + offset * width > size ||
        size - (u->rnglists_base + offset * width) < width) {
      on_error(data, "rnglists offset out of range", 0);
      return 0;
    }
    dwarf_buffer entry;
    uint64_t at = u->rnglists_base + offset * width;
    init_dwarf_buffer(&entry, ".debug_rnglists", section, section + at,
                      size - at, is_bigendian, on_error, data);
    // The slot holds an offset relative to rnglists_base, not to the section. With a base of 12,
    // index 2 and 4-byte slots, the slot at 20 is read; if it holds 0x30, the list starts at 0x3c.
    offset = read_offset(&entry, u->is_dwarf64);
    if (offset > UINT64_MAX - u->rnglists_base ||
        offset + u->rnglists_base >= size) {
      on_error(data, "rnglists index offset out of range", 0);
      return 0;
    }
    offset += u->rnglists_base;
  } else if (offset >= size) {
    on_error(data, "rnglists offset out of range", 0);
    return 0;
  }
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_rnglists", section, section + offset,
                    size - offset, is_bigendian, on_error, data);
  for (;;) {
    unsigned char kind = read_byte(&buf);
    // A failed read returns 0, which is also the kind that ends a list, so this test has to come
    // before the switch.
    if (buf.reported_underflow) return 0;
    uint64_t low, high;
    switch (kind) {
      case 0: return !buf.reported_underflow;
      case 1:
        if (!resolve_address_index(sections, u->addr_base, u->addrsize,
                                   is_bigendian, read_unsigned_leb128(&buf),
                                   on_error, data, &base))
          return 0;
        // Kinds 1 and 5 only change the base and add no range, so they skip the add call below.
        continue;
      case 2:
        // The || evaluates left to right, which guarantees that the start index is read before the
        // end index.
        if (!resolve_address_index(sections, u->addr_base, u->addrsize,
                                   is_bigendian, read_unsigned_leb128(&buf),
                                   on_error, data, &low) ||
            !resolve_address_index(sections, u->addr_base, u->addrsize,
                                   is_bigendian, read_unsigned_leb128(&buf),
                                   on_error, data, &high))
          return 0;
        break;
      case 3:
        if (!resolve_address_index(sections, u->addr_base, u->addrsize,
                                   is_bigendian, read_unsigned_leb128(&buf),
                                   on_error, data, &low))
          return 0;
        high = low + read_unsigned_leb128(&buf);
        break;
      case 4:
        // Both values are offsets from the current base: with base 0x4000, offsets 0x10 and 0x30
        // give 0x4010 to 0x4030. They are read in separate statements to fix their order.
        low = base + read_unsigned_leb128(&buf);
        high = base + read_unsigned_leb128(&buf);
        break;
      case 5:
        base = read_address(&buf, u->addrsize);
        continue;
      case 6:
        low = read_address(&buf, u->addrsize);
        high = read_address(&buf, u->addrsize);
        break;
      case 7:
        low = read_address(&buf, u->addrsize);
        high = low + read_unsigned_leb128(&buf);
        break;
      default:
        dwarf_buf_error(&buf, "unrecognized DW_RLE value", -1);
        return 0;
    }
    // Catches operands cut short in the switch before a range made from zeros is added.
    if (buf.reported_underflow) return 0;
    if (!add(state, rdata, low + base_address, high + base_address, on_error,
             data, vec))
      return 0;
  }
}

// Walks the older list format, which is a plain series of address pairs.
int add_ranges_section(frame_lookup_state *state,
                       const dwarf_sections *sections, uintptr_t base_address,
                       int is_bigendian, unit_record *u, uint64_t base,
                       const pc_range *range, add_range_fn add, void *rdata,
                       lookup_error_callback on_error, void *data,
                       growable_vector *vec) {
  uint64_t size = sections->size[DEBUG_RANGES];
  if (range->ranges >= size) {
    on_error(data, "ranges offset out of range", 0);
    return 0;
  }
  const unsigned char *section = sections->data[DEBUG_RANGES];
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_ranges", section, section + range->ranges,
                    size - range->ranges, is_bigendian, on_error, data);
  // The largest address of the unit's width marks a change of base; 4-byte addresses give
  // 0xffffffff. Eight bytes need their own branch because a shift by 64 is undefined.
  uint64_t all_ones = u->addrsize >= 8
                          ? ~static_cast<uint64_t>(0)
                          : (static_cast<uint64_t>(1) << (u->addrsize * 8)) - 1;
  for (;;) {
    uint64_t low = read_address(&buf, u->addrsize);
    uint64_t high = read_address(&buf, u->addrsize);
    // Checked before the end test, since a truncated pair also reads as two zeros.
    if (buf.reported_underflow) return 0;
    if (low == 0 && high == 0) return 1;
    if (low == all_ones) {
      // The second address of a marker pair replaces the base for the pairs that follow.
      base = high;
      continue;
    }
    if (!add(state, rdata, low + base + base_address,
             high + base + base_address, on_error, data, vec))
      return 0;
  }
}

}  // namespace

// Needs the table sorted by read_abbrevs. The returned entry stays owned by the table.
const abbrev_entry *find_abbrev(const abbrev_table *abbrevs, uint64_t code,
                                lookup_error_callback on_error, void *data) {
  size_t n = abbrevs->num_abbrevs;
  if (n > 0) {
    // Codes numbered 1 to n without gaps sit at index code - 1, so code 5 is found at index 4.
    // With codes 1, 2 and 5 that index is beyond the table and the search below finds it. Code 0
    // wraps to a huge index and fails the test.
    if (code - 1 < n && abbrevs->abbrevs[code - 1].code == code)
      return &abbrevs->abbrevs[code - 1];
    size_t lo = 0, hi = n;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      uint64_t c = abbrevs->abbrevs[mid].code;
      if (c == code) return &abbrevs->abbrevs[mid];
      if (c < code) lo = mid + 1;
      else hi = mid;
    }
  }
  on_error(data, "invalid abbreviation code", 0);
  return nullptr;
}

// Records attributes 0x11, 0x12 and 0x55 and ignores others. A value of an unexpected kind leaves
// its have_ flag unset, so the attribute counts as absent.
void note_range_attribute(uint32_t name, const attribute_value *val,
                          pc_range *range) {
  switch (name) {
    case 0x11:
      if (val->kind == ATTR_ADDRESS || val->kind == ATTR_ADDRESS_INDEX) {
        range->lowpc = val->u.uint;
        range->have_lowpc = 1;
        range->lowpc_is_addr_index = val->kind == ATTR_ADDRESS_INDEX;
      }
      break;
    case 0x12:
      if (val->kind == ATTR_ADDRESS || val->kind == ATTR_UNSIGNED ||
          val->kind == ATTR_ADDRESS_INDEX) {
        range->highpc = val->u.uint;
        range->have_highpc = 1;
        // A constant here is a length from the low address rather than an address;
        // add_low_high_range adds the two.
        range->highpc_is_relative = val->kind == ATTR_UNSIGNED;
        range->highpc_is_addr_index = val->kind == ATTR_ADDRESS_INDEX;
      }
      break;
    case 0x55:
      if (val->kind == ATTR_UNSIGNED || val->kind == ATTR_SECTION_REFERENCE ||
          val->kind == ATTR_RANGELIST_INDEX) {
        range->ranges = val->u.uint;
        range->have_ranges = 1;
        range->ranges_is_index = val->kind == ATTR_RANGELIST_INDEX;
      }
      break;
  }
}

// Sends a range to the reader for its format. A low and high pair takes precedence over a range
// list, and an entry with neither adds nothing and succeeds.
int add_pc_ranges(frame_lookup_state *state, const dwarf_sections *sections,
                  uintptr_t base_address, int is_bigendian, unit_record *u,
                  uint64_t base, const pc_range *range, add_range_fn add,
                  void *rdata, lookup_error_callback on_error, void *data,
                  growable_vector *vec) {
  if (range->have_lowpc && range->have_highpc)
    return add_low_high_range(state, sections, base_address, is_bigendian, u,
                              range, add, rdata, on_error, data, vec);
  if (!range->have_ranges) return 1;
  if (u->version >= 5)
    return add_rnglists(state, sections, base_address, is_bigendian, u, base,
                        range, add, rdata, on_error, data, vec);
  return add_ranges_section(state, sections, base_address, is_bigendian, u,
                            base, range, add, rdata, on_error, data, vec);
}

// Requires units in ascending offset order, which read_units gives by appending them as they occur
// in the section. Each covers low_offset up to but not including high_offset. An offset inside a
// skipped unit returns null.
unit_record *find_unit_by_offset(unit_record **units, size_t count,
                                 uint64_t offset) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    unit_record *u = units[mid];
    if (offset < u->low_offset) hi = mid;
    else if (offset >= u->high_offset) lo = mid + 1;
    else return u;
  }
  return nullptr;
}

// Turns a reference into a unit and an offset within it. Returns null without an error when the
// reference is of another kind or no unit contains it.
const char *name_from_reference_attribute(dwarf_module *module,
                                          unit_record *u,
                                          const abbrev_attribute *attr,
                                          const attribute_value *val,
                                          lookup_error_callback on_error,
                                          void *data, int depth) {
  // This form reads as a type identifier, not an offset, so it cannot be looked up in the unit
  // list.
  if (attr->form == 0x20) return nullptr;
  if (val->kind == ATTR_UNSIGNED || val->kind == ATTR_UNIT_REFERENCE)
    return name_from_referenced_entry(module, u, val->u.uint, on_error, data,
                                      depth);
  dwarf_module *target = nullptr;
  // References across units are looked up in this module or, for the alternate kind, in the units
  // of altlink.
  if (val->kind == ATTR_INFO_REFERENCE) target = module;
  else if (val->kind == ATTR_ALT_INFO_REFERENCE) target = module->altlink;
  if (!target) return nullptr;
  unit_record *ref =
      find_unit_by_offset(target->units, target->units_count, val->u.uint);
  if (!ref) return nullptr;
  // Makes the section offset relative to the unit: 0x1050 in a unit that starts at 0x1000 becomes
  // 0x50.
  return name_from_referenced_entry(target, ref, val->u.uint - ref->low_offset,
                                    on_error, data, depth);
}

// Picks a name by precedence: attribute 0x6e or 0x2007 wins at once, then a name found through
// 0x47, then the entry's own 0x03. The string points into section data, so the module's sections
// must outlive it.
const char *name_from_referenced_entry(dwarf_module *module, unit_record *u,
                                       uint64_t offset,
                                       lookup_error_callback on_error,
                                       void *data, int depth) {
  // The offset counts from the unit header, while unit_data starts after it. With an 11-byte
  // header, offset 45 is byte 34 of the data, and offsets below 11 fall in the header and are
  // rejected.
  if (offset < u->unit_data_offset ||
      offset - u->unit_data_offset >= u->unit_data_len) {
    on_error(data, "abstract origin or DW_AT_specification out of range", 0);
    return nullptr;
  }
  dwarf_buffer buf;
  uint64_t at = offset - u->unit_data_offset;
  init_dwarf_buffer(&buf, ".debug_info", module->sections.data[DEBUG_INFO],
                    u->unit_data + at, u->unit_data_len - at,
                    module->is_bigendian, on_error, data);
  // Report offsets from the section start, as for every .debug_info read.
  uint64_t code = read_unsigned_leb128(&buf);
  if (code == 0) {
    dwarf_buf_error(&buf, "invalid abstract origin or specification", 0);
    return nullptr;
  }
  const abbrev_entry *abbrev = find_abbrev(&u->abbrevs, code, on_error, data);
  if (!abbrev) return nullptr;
  const char *result = nullptr;
  for (uint64_t i = 0; i < abbrev->num_attrs; ++i) {
    const abbrev_attribute *attr = &abbrev->attrs[i];
    attribute_value val;
    if (!read_attribute_value(attr->form, attr->implicit_const, &buf,
                              u->is_dwarf64, u->version, u->addrsize,
                              &module->sections, module->altlink, &val))
      return nullptr;
    switch (attr->name) {
      case 0x03:
        // Keeps a name already found through 0x47 when that attribute came first in the entry.
        if (!result &&
            !resolve_string_value(&module->sections, u->is_dwarf64,
                                  module->is_bigendian, u->str_offsets_base,
                                  &val, on_error, data, &result))
          return nullptr;
        break;
      case 0x6e:
      case 0x2007: {
        const char *s = nullptr;
        if (!resolve_string_value(&module->sections, u->is_dwarf64,
                                  module->is_bigendian, u->str_offsets_base,
                                  &val, on_error, data, &s))
          return nullptr;
        if (s) return s;
        break;
      }
      case 0x47: {
        // References can form a loop, and this limit is what ends it.
        if (depth >= dwarf_max_reference_depth) {
          dwarf_buf_error(&buf, "abstract origin or specification chain too long", 0);
          return nullptr;
        }
        const char *s = name_from_reference_attribute(module, u, attr, &val,
                                                      on_error, data, depth + 1);
        // Replaces a name from 0x03, so the order of the two attributes does not matter.
        if (s) result = s;
        break;
      }
    }
  }
  return result;
}

namespace {

// Usable length of a string section: up to and including its last NUL, so
// that no string can run past the section's end.
size_t terminated_length(const unsigned char *p, size_t size) {
  while (size > 0 && p[size - 1] != 0) --size;
  // For the bytes a, b, NUL, c, d this gives 3. A section without any NUL gives 0, so each offset
  // into it then fails the range check.
  return size;
}

// Appends each unit to the vector in section order. On failure it returns with the vectors partly
// filled and leaves the cleanup to add_dwarf_module.
int read_units(frame_lookup_state *state, dwarf_module *module,
               const dwarf_sections *sections, uintptr_t base_address,
               int is_bigendian, lookup_error_callback on_error, void *data,
               growable_vector *units, growable_vector *ranges) {
  const unsigned char *info = sections->data[DEBUG_INFO];
  dwarf_buffer info_buf;
  init_dwarf_buffer(&info_buf, ".debug_info", info, info,
                    sections->size[DEBUG_INFO], is_bigendian, on_error, data);
  while (info_buf.left > 0) {
    const unsigned char *unit_start = info_buf.buf;
    uint64_t len = read_u32(&info_buf);
    int is_dwarf64 = 0;
    // This value is an escape: the real length follows in 8 bytes, and offsets in the unit are 8
    // bytes wide as well.
    if (len == 0xffffffff) {
      len = read_u64(&info_buf);
      is_dwarf64 = 1;
    }
    if (info_buf.reported_underflow) return 0;
    if (len > info_buf.left) {
      // This skip cannot succeed; it is called so that the reader reports the underflow.
      skip_bytes(&info_buf, len);
      return 0;
    }
    // The copy is limited to this unit, so damaged entries cannot run into the next one. It keeps
    // the section start, so messages still show section offsets. The main reader moves on at once,
    // which makes it possible to continue or stop early below.
    dwarf_buffer unit_buf = info_buf;
    unit_buf.left = len;
    skip_bytes(&info_buf, len);

    int version = read_u16(&unit_buf);
    if (unit_buf.reported_underflow) return 0;
    if (version < 2 || version > 5) {
      dwarf_buf_error(&unit_buf, "unrecognized DWARF version", -1);
      return 0;
    }
    int unit_type = 1;
    if (version == 5) {
      unit_type = read_byte(&unit_buf);
      // Types 2 and 6 are skipped before a record is made, so they leave gaps in the unit list.
      if (unit_type == 2 || unit_type == 6) continue;
    }
    unit_record *u = static_cast<unit_record *>(
        state_alloc(state, sizeof(unit_record), on_error, data));
    if (!u) return 0;
    // Zeroing makes the empty abbreviation table valid for free_abbrevs and leaves the names null
    // until they are resolved.
    memset(u, 0, sizeof *u);
    unit_record **slot = static_cast<unit_record **>(
        growable_vector_extend(state, sizeof(unit_record *), on_error, data,
                               units));
    if (!slot) {
      // The vector does not hold the unit yet, so it must be freed here. Once stored in the slot
      // it is released by add_dwarf_module's cleanup.
      state_free(state, u, sizeof *u, on_error, data);
      return 0;
    }
    *slot = u;

    int addrsize = 0;
    // Version 5 places the address size before the abbreviation offset, while earlier versions
    // place it after, hence the second read below.
    if (version == 5) addrsize = read_byte(&unit_buf);
    uint64_t abbrev_offset = read_offset(&unit_buf, is_dwarf64);
    if (unit_buf.reported_underflow) return 0;
    if (abbrev_offset >= sections->size[DEBUG_ABBREV]) {
      dwarf_buf_error(&unit_buf, "abbrev offset out of range", 0);
      return 0;
    }
    if (!read_abbrevs(state, abbrev_offset, sections, is_bigendian, on_error,
                      data, &u->abbrevs))
      return 0;
    if (version < 5) addrsize = read_byte(&unit_buf);
    // These two types have 8 more header bytes, which must be passed before the first entry.
    if (version == 5 && (unit_type == 4 || unit_type == 5))
      skip_bytes(&unit_buf, 8);
    if (unit_buf.reported_underflow) return 0;

    u->unit_data = unit_buf.buf;
    u->unit_data_len = unit_buf.left;
    // The header size, used to translate unit offsets. With a 4-byte length, version 4 gives 4 + 2
    // + 4 + 1 = 11 and version 5 gives 12, or 20 with the extra 8 bytes.
    u->unit_data_offset = unit_buf.buf - unit_start;
    u->low_offset = unit_start - info;
    u->high_offset = info_buf.buf - info;
    u->version = version;
    u->is_dwarf64 = is_dwarf64;
    u->addrsize = addrsize;
    uint64_t base_pc = 0;
    if (!gather_unit_ranges(state, module, sections, base_address,
                            is_bigendian, &unit_buf, u, &base_pc, ranges,
                            on_error, data, 0))
      return 0;
    if (unit_buf.reported_underflow) return 0;
  }
  return !info_buf.reported_underflow;
}

}  // namespace

// Creates a module, fills it and appends it to a list. On failure the units, ranges and module are
// freed, and neither *module_out nor *fileline_fn is written.
int add_dwarf_module(frame_lookup_state *state, uintptr_t base_address,
                     const dwarf_sections *sections_in, int is_bigendian,
                     dwarf_module *altlink, lookup_error_callback on_error,
                     void *data, file_line_lookup *fileline_fn,
                     dwarf_module **module_out, dwarf_module **module_list) {
  // The string sizes are trimmed in a local copy, so the caller's sections keep their original
  // sizes.
  dwarf_sections sections = *sections_in;
  sections.size[DEBUG_STR] =
      terminated_length(sections.data[DEBUG_STR], sections.size[DEBUG_STR]);
  sections.size[DEBUG_LINE_STR] = terminated_length(
      sections.data[DEBUG_LINE_STR], sections.size[DEBUG_LINE_STR]);

  // Built first so that references to the alternate file resolve while
  // the units are read.
  dwarf_module *module = static_cast<dwarf_module *>(
      state_alloc(state, sizeof(dwarf_module), on_error, data));
  if (!module) return 0;
  memset(module, 0, sizeof *module);
  module->altlink = altlink;
  module->base_address = base_address;
  module->sections = sections;
  module->is_bigendian = is_bigendian;

  growable_vector units = {nullptr, 0, 0}, ranges = {nullptr, 0, 0};
  bool ok = read_units(state, module, &sections, base_address, is_bigendian,
                       on_error, data, &units, &ranges);
  unit_range *sentinel = nullptr;
  // One extra range is reserved as an end marker. Failing to get it takes the same cleanup path as
  // a failed read, because sentinel is null in both cases.
  if (ok)
    sentinel = static_cast<unit_range *>(growable_vector_extend(
        state, sizeof(unit_range), on_error, data, &ranges));
  if (!sentinel) {
    unit_record **list = static_cast<unit_record **>(units.base);
    size_t count = units.size / sizeof(unit_record *);
    for (size_t i = 0; i < count; ++i) {
      // Tables must go before their units, since each unit_record holds the pointer to its table.
      free_abbrevs(state, &list[i]->abbrevs, on_error, data);
      state_free(state, list[i], sizeof(unit_record), on_error, data);
    }
    // The full capacity is size plus the unused room, not just the part in use.
    state_free(state, units.base, units.size + units.room, on_error, data);
    state_free(state, ranges.base, ranges.size + ranges.room, on_error, data);
    state_free(state, module, sizeof *module, on_error, data);
    return 0;
  }
  // The highest possible address with no unit closes the array.
  sentinel->low = sentinel->high = ~static_cast<uint64_t>(0);
  sentinel->u = nullptr;
  growable_vector_trim(state, &ranges, on_error, data);
  growable_vector_trim(state, &units, on_error, data);

  // The base pointers are taken after trimming, so the module keeps what the vectors hold at the
  // end.
  module->addrs = static_cast<unit_range *>(ranges.base);
  // The count leaves out the end marker, so the sort below cannot move it from the last place.
  module->addrs_count = ranges.size / sizeof(unit_range) - 1;
  module->units = static_cast<unit_record **>(units.base);
  module->units_count = units.size / sizeof(unit_record *);
  sort_records(module->addrs, module->addrs_count, sizeof(unit_range),
               compare_unit_ranges);

  // Without a separate list the module joins the one kept in the state.
  dwarf_module **head = module_list ? module_list : &state->fileline_data;
  if (!state->threaded) {
    dwarf_module **pp = head;
    while (*pp) pp = &(*pp)->next;
    *pp = module;
  } else {
    // Finds the null at the tail and swaps in the module only if it is still null. If another
    // thread appended first, the exchange fails and the walk starts again from the head.
    for (;;) {
      dwarf_module **pp = head;
      while (__atomic_load_n(pp, __ATOMIC_ACQUIRE))
        pp = &(*pp)->next;
      dwarf_module *expected = nullptr;
      // Release order makes the filled-in fields visible to threads that reach the module through
      // an acquire load, so the module must be complete before this point.
      if (__atomic_compare_exchange_n(pp, &expected, module, false,
                                      __ATOMIC_RELEASE, __ATOMIC_RELAXED))
        break;
    }
  }
  if (module_out) *module_out = module;
  *fileline_fn = lookup_pc_all_modules;
  return 1;
}
