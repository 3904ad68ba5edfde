// The DWARF reader on hand-built sections: the section reader's limits,
// the line program header checks, file names, and the depth bounds that
// keep corrupt data from exhausting the stack.
#include "backtrace/dwarf.h"
#include "testsuite/backtrace/dwarf-builder.h"
#include "testsuite/backtrace/fixture-kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bt_test::byte_builder;
using bt_test::collect_error;
using bt_test::collect_frame;
using bt_test::reports;

// One module from the given sections, looked up at PC.
struct module_run {
  reports out;
  int added = 0;
  void run(const byte_builder &info, const byte_builder &abbrev,
           const byte_builder &line, uintptr_t pc) {
    frame_lookup_state *state = create_frame_lookup_state(nullptr, 0, collect_error, &out);
    ASSERT_NE(state, nullptr);
    dwarf_sections sections = {};
    sections.data[DEBUG_INFO] = info.v.data();
    sections.size[DEBUG_INFO] = info.size();
    sections.data[DEBUG_ABBREV] = abbrev.v.data();
    sections.size[DEBUG_ABBREV] = abbrev.size();
    sections.data[DEBUG_LINE] = line.v.data();
    sections.size[DEBUG_LINE] = line.size();
    file_line_lookup fn = nullptr;
    added = add_dwarf_module(state, 0, &sections, 0, nullptr, collect_error, &out,
                             &fn, nullptr);
    if (added) lookup_pc_all_modules(state, pc, collect_frame, collect_error, &out);
  }
};

// Abbreviations: 1 the unit (name, stmt_list, low_pc, high_pc), children;
// 2 a subprogram (name, low_pc, high_pc).
byte_builder basic_abbrevs() {
  byte_builder a;
  a.uleb(1).uleb(0x11).u8(1)
      .uleb(0x03).uleb(0x08).uleb(0x10).uleb(0x17)
      .uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06).uleb(0).uleb(0);
  a.uleb(2).uleb(0x2e).u8(0)
      .uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06)
      .uleb(0).uleb(0);
  return a.uleb(0);
}

byte_builder basic_entries() {
  byte_builder e;
  e.uleb(1).str("a.c").u32(0).u64(0x1000).u32(0x20);
  e.uleb(2).str("fn").u64(0x1000).u32(0x20);
  return e.uleb(0);
}

TEST(backtrace_dwarf_reader, resolves_a_hand_built_unit) {
  module_run r;
  r.run(bt_test::info_unit_v5(basic_entries()), basic_abbrevs(),
        bt_test::line_program_v5(0x1000, "b.c", 1), 0x1014);
  ASSERT_TRUE(r.added);
  EXPECT_EQ(r.out.frames, std::vector<std::string>{"fn /dir/b.c:5"});
  EXPECT_TRUE(r.out.errors.empty());
}

// A version 5 file name that is already absolute stands on its own; a
// relative one is joined to its directory.
TEST(backtrace_dwarf_reader, version5_file_names) {
  struct row {
    const char *file;
    unsigned dir;
    const char *expect;
  } rows[] = {
      {"b.c", 1, "fn /dir/b.c:1"},
      {"/abs/b.c", 1, "fn /abs/b.c:1"},
      {"/abs/b.c", 0, "fn /abs/b.c:1"},
      {"sub/b.c", 0, "fn /comp/sub/b.c:1"},
  };
  for (const row &c : rows) {
    module_run r;
    r.run(bt_test::info_unit_v5(basic_entries()), basic_abbrevs(),
          bt_test::line_program_v5(0x1000, c.file, c.dir), 0x1004);
    EXPECT_EQ(r.out.frames, std::vector<std::string>{c.expect}) << c.file;
  }
}

// A line range or maximum operations of 0 would divide by zero; the unit
// becomes unreadable and its pcs come back bare.
TEST(backtrace_dwarf_reader, rejects_zero_divisors_in_line_header) {
  struct row {
    unsigned line_range, max_ops;
    const char *message;
  } rows[] = {
      {0, 1, "zero line range in line number program header"},
      {14, 0, "zero maximum operations per instruction in line number program header"},
  };
  for (const row &c : rows) {
    module_run r;
    r.run(bt_test::info_unit_v5(basic_entries()), basic_abbrevs(),
          bt_test::line_program_v5(0x1000, "b.c", 1, c.line_range, c.max_ops), 0x1014);
    ASSERT_TRUE(r.added);
    EXPECT_EQ(r.out.frames, std::vector<std::string>{"?? ??:0"});
    ASSERT_EQ(r.out.errors.size(), 1u);
    EXPECT_EQ(r.out.errors[0].rfind(c.message, 0), 0u) << r.out.errors[0];
  }
}

// Entries nested deeper than any real program are refused, not recursed
// into until the stack runs out.
TEST(backtrace_dwarf_reader, bounds_entry_nesting) {
  byte_builder abbrev;
  abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0).uleb(0);
  abbrev.uleb(2).uleb(0x0b).u8(1).uleb(0).uleb(0);  // lexical block, children
  abbrev.uleb(0);
  for (int depth : {100, 200000}) {
    byte_builder e;
    e.uleb(1).str("a.c");
    for (int i = 0; i < depth; ++i) e.uleb(2);
    for (int i = 0; i <= depth; ++i) e.uleb(0);
    module_run r;
    r.run(bt_test::info_unit_v5(e), abbrev, byte_builder(), 0x1000);
    if (depth == 100) {
      EXPECT_TRUE(r.added);
      EXPECT_TRUE(r.out.errors.empty());
    } else {
      EXPECT_FALSE(r.added);
      ASSERT_FALSE(r.out.errors.empty());
      EXPECT_EQ(r.out.errors[0].rfind("DWARF entries nested too deeply", 0), 0u);
    }
  }
}

// A subprogram whose DW_AT_specification names itself: the chain ends at a bound
// and the function goes without a name.
TEST(backtrace_dwarf_reader, bounds_specification_chains) {
  byte_builder abbrev;
  abbrev.uleb(1).uleb(0x11).u8(1)
      .uleb(0x03).uleb(0x08).uleb(0x10).uleb(0x17)
      .uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06).uleb(0).uleb(0);
  abbrev.uleb(2).uleb(0x2e).u8(0)
      .uleb(0x47).uleb(0x13).uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06)
      .uleb(0).uleb(0);
  abbrev.uleb(0);
  byte_builder e;
  e.uleb(1).str("a.c").u32(0).u64(0x1000).u32(0x20);
  // The unit header is 12 bytes; the subprogram follows the unit entry.
  uint32_t self = static_cast<uint32_t>(12 + e.size());
  e.uleb(2).u32(self).u64(0x1000).u32(0x20);
  e.uleb(0);
  module_run r;
  r.run(bt_test::info_unit_v5(e), abbrev, bt_test::line_program_v5(0x1000, "b.c", 1),
        0x1004);
  ASSERT_TRUE(r.added);
  EXPECT_EQ(r.out.frames, std::vector<std::string>{"?? /dir/b.c:1"});
  ASSERT_FALSE(r.out.errors.empty());
  EXPECT_NE(r.out.errors[0].find("chain too long"), std::string::npos) << r.out.errors[0];
}

// DW_FORM_indirect naming DW_FORM_indirect again is followed a few times
// only; one level is an ordinary value.
TEST(backtrace_dwarf_reader, bounds_indirect_forms) {
  byte_builder abbrev;
  abbrev.uleb(1).uleb(0x11).u8(0).uleb(0x03).uleb(0x16).uleb(0).uleb(0).uleb(0);
  struct row {
    int levels;
    bool ok;
  } rows[] = {{1, true}, {3, true}, {64, false}};
  for (const row &c : rows) {
    byte_builder e;
    e.uleb(1);
    for (int i = 1; i < c.levels; ++i) e.uleb(0x16);
    e.uleb(0x08).str("a.c");
    module_run r;
    r.run(bt_test::info_unit_v5(e), abbrev, byte_builder(), 0x1000);
    EXPECT_EQ(r.added != 0, c.ok) << c.levels;
    if (!c.ok) {
      ASSERT_FALSE(r.out.errors.empty());
      EXPECT_EQ(r.out.errors[0].rfind("DW_FORM_indirect nested too deeply", 0), 0u);
    }
  }
}

// A type unit is passed over and the compile unit after it still read;
// abbreviation codes with gaps, given out of order, are still found.
TEST(backtrace_dwarf_reader, skips_type_units_and_finds_sparse_abbrevs) {
  byte_builder abbrev;
  abbrev.uleb(9).uleb(0x2e).u8(0)
      .uleb(0x03).uleb(0x08).uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06)
      .uleb(0).uleb(0);
  abbrev.uleb(4).uleb(0x11).u8(1)
      .uleb(0x03).uleb(0x08).uleb(0x10).uleb(0x17).uleb(0).uleb(0);
  abbrev.uleb(0);
  byte_builder type_unit;
  type_unit.u16(5).u8(2).u8(8).u32(0).u64(0x1234).u32(0).u8(0xff).u8(0xff);
  byte_builder info;
  info.u32(static_cast<uint32_t>(type_unit.size())).append(type_unit);
  byte_builder e;
  e.uleb(4).str("a.c").u32(0);
  e.uleb(9).str("sparse").u64(0x1000).u32(0x20);
  e.uleb(0);
  info.append(bt_test::info_unit_v5(e));
  module_run r;
  r.run(info, abbrev, bt_test::line_program_v5(0x1000, "b.c", 1), 0x1014);
  ASSERT_TRUE(r.added);
  EXPECT_EQ(r.out.frames, std::vector<std::string>{"sparse /dir/b.c:5"});
  EXPECT_TRUE(r.out.errors.empty()) << r.out.errors.front();
}

TEST(backtrace_dwarf_reader, rejects_unknown_versions) {
  for (int version : {1, 6}) {
    byte_builder info;
    info.u32(8).u16(version).u8(1).u8(8).u32(0);
    module_run r;
    r.run(info, basic_abbrevs(), byte_builder(), 0x1000);
    EXPECT_FALSE(r.added);
    ASSERT_EQ(r.out.errors.size(), 1u);
    EXPECT_EQ(r.out.errors[0], "unrecognized DWARF version in .debug_info at 6 [-1]");
  }
}

// The section reader reports its first underflow only, and LEB128 bits
// beyond 64 once per number.
TEST(backtrace_dwarf_reader, section_reader_reports) {
  reports out;
  const unsigned char leb[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                               0xff, 0xff, 0x01, 0x05};
  dwarf_buffer buf;
  init_dwarf_buffer(&buf, ".debug_info", leb, leb, sizeof leb, 0, collect_error, &out);
  EXPECT_EQ(read_unsigned_leb128(&buf), ~static_cast<uint64_t>(0));
  EXPECT_EQ(out.errors, std::vector<std::string>{"LEB128 overflows uint64_t in .debug_info at 11 [0]"});
  EXPECT_EQ(read_byte(&buf), 5);
  out.errors.clear();
  EXPECT_EQ(read_u32(&buf), 0u);
  EXPECT_EQ(read_u16(&buf), 0u);
  EXPECT_EQ(out.errors, std::vector<std::string>{"DWARF underflow in .debug_info at 12 [0]"});

  const unsigned char neg[] = {0x7f};
  init_dwarf_buffer(&buf, ".debug_line", neg, neg, 1, 0, collect_error, &out);
  EXPECT_EQ(read_signed_leb128(&buf), -1);
  const unsigned char be[] = {0x12, 0x34, 0x56};
  init_dwarf_buffer(&buf, ".debug_line", be, be, 3, 1, collect_error, &out);
  EXPECT_EQ(read_u24(&buf), 0x123456u);
}

}  // namespace
