// Hand-built DWARF for the reader tests: just enough to state a unit, its
// entries and a line program byte by byte.
#ifndef ZAV_TESTSUITE_BACKTRACE_DWARF_BUILDER_H
#define ZAV_TESTSUITE_BACKTRACE_DWARF_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace bt_test {

struct byte_builder {
  std::vector<unsigned char> v;
  byte_builder &u8(unsigned x) { v.push_back(static_cast<unsigned char>(x)); return *this; }
  byte_builder &u16(unsigned x) { return u8(x).u8(x >> 8); }
  byte_builder &u32(uint32_t x) { return u16(x & 0xffff).u16(x >> 16); }
  byte_builder &u64(uint64_t x) { return u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(x >> 32)); }
  byte_builder &uleb(uint64_t x) {
    do {
      unsigned char b = x & 0x7f;
      x >>= 7;
      u8(x ? b | 0x80 : b);
    } while (x);
    return *this;
  }
  byte_builder &sleb(int64_t x) {
    for (;;) {
      unsigned char b = x & 0x7f;
      x >>= 7;
      bool done = (x == 0 && !(b & 0x40)) || (x == -1 && (b & 0x40));
      u8(done ? b : b | 0x80);
      if (done) return *this;
    }
  }
  byte_builder &str(const char *s) {
    v.insert(v.end(), s, s + strlen(s) + 1);
    return *this;
  }
  byte_builder &append(const byte_builder &o) {
    v.insert(v.end(), o.v.begin(), o.v.end());
    return *this;
  }
  size_t size() const { return v.size(); }
  // Writes a 32-bit little-endian value at AT.
  void patch32(size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
  }
};

// A DWARF 5 line program for one sequence: rows at BASE (line 1) and
// BASE + 0x10 (line 5), ending at BASE + 0x20.  Files: "a.c" and FILE1
// (the default file), both naming directory DIR_INDEX of
// {"/comp", "/dir"}.
inline byte_builder line_program_v5(uint64_t base, const char *file1,
                                    unsigned dir_index, unsigned line_range = 14,
                                    unsigned max_ops = 1) {
  byte_builder header;
  header.u8(1).u8(max_ops).u8(1).u8(static_cast<unsigned char>(-5)).u8(line_range).u8(13);
  const unsigned char lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  for (unsigned char l : lengths) header.u8(l);
  header.u8(1).uleb(1).uleb(0x08);            // directory format: path, string
  header.uleb(2).str("/comp").str("/dir");
  header.u8(2).uleb(1).uleb(0x08).uleb(2).uleb(0x0b);  // file format
  header.uleb(2).str("a.c").u8(dir_index).str(file1).u8(dir_index);
  byte_builder program;
  program.u8(0).uleb(9).u8(2).u64(base);  // DW_LNE_set_address
  program.u8(1);                          // copy: line 1
  program.u8(2).uleb(0x10).u8(3).sleb(4).u8(1);  // +0x10, line 5
  program.u8(2).uleb(0x10).u8(0).uleb(1).u8(1);  // +0x10, end_sequence
  byte_builder unit;
  unit.u16(5).u8(8).u8(0).u32(static_cast<uint32_t>(header.size())).append(header).append(program);
  byte_builder out;
  out.u32(static_cast<uint32_t>(unit.size())).append(unit);
  return out;
}

// A DWARF 5 compile unit header followed by ENTRIES.
inline byte_builder info_unit_v5(const byte_builder &entries) {
  byte_builder unit;
  unit.u16(5).u8(1).u8(8).u32(0).append(entries);
  byte_builder out;
  out.u32(static_cast<uint32_t>(unit.size())).append(unit);
  return out;
}

}  // namespace bt_test

#endif
