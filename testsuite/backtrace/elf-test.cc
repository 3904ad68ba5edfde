// The ELF reader on the fixture and on damaged copies of it: the header
// error texts, bounds checks on every header, extent and index, and the
// debug link reached through a chain of symbolic links.
#include "backtrace/internal.h"
#include "testsuite/backtrace/fixture-kit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using bt_test::collect_error;
using bt_test::collect_frame;
using bt_test::collect_symbol;
using bt_test::kept_name;
using bt_test::read_file;
using bt_test::reports;
using bt_test::run;
using bt_test::section_header;
using bt_test::shell_quote;
using bt_test::write_file;

// Reads a T at byte AT of a file image, in host byte order. memcpy allows unaligned offsets;
// nothing checks AT, so all of T must lie inside the image.
template <typename T>
T get(const std::vector<unsigned char> &b, size_t at) {
  T v;
  memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// T is named at each call because it fixes the field width: put<uint16_t>(b, 60, 0xfffe) changes
// bytes 60 and 61 and leaves the index at 62 alone.
template <typename T>
void put(std::vector<unsigned char> &b, size_t at, T v) {
  memcpy(b.data() + at, &v, sizeof v);
}

// Builds and runs the fixture once for the whole suite. Tests leave that binary unchanged and work
// on damaged, cut or stripped copies in the same directory.
class backtrace_elf_reader : public testing::Test {
 protected:
  static bt_test::temp_dir *dir;
  static std::string fixture;
  static std::string fixture_output;

  static void SetUpTestSuite() {
    dir = new bt_test::temp_dir;
    fixture = dir->path + "/fixture";
    // Without PIE the program runs at its link-time addresses, so a pc it printed can be looked up
    // later from this process. An empty name marks a failed build, which SetUp turns into a fatal
    // failure before the test body.
    if (!bt_test::build_fixture(dir->path, fixture, "-gdwarf-5 -fno-pie -no-pie"))
      fixture.clear();
    else
      fixture_output = run(shell_quote(fixture));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(fixture.empty()); }

  // Reads PATH as one ELF file on a fresh state; the reader's result.
  int read_one(const std::string &path, reports *out) {
    frame_lookup_state *state = create_frame_lookup_state(nullptr, 0, collect_error, out);
    int descriptor = open(path.c_str(), O_RDONLY);
    EXPECT_GE(descriptor, 0);
    file_line_lookup fn = nullptr;
    int found_sym = 0, found_dwarf = 0;
    return add_elf_file(state, path.c_str(), descriptor, nullptr, 0, 0,
                        collect_error, out, &fn, &found_sym, &found_dwarf,
                        nullptr, 0, 0, nullptr, 0);
  }

  // The pc of the fixture's innermost frame.
  uintptr_t walk_here_pc() {
    unsigned long pc = 0;
    // Matches from the start of the output, so its first line must be a FRAME line; otherwise pc
    // stays 0.
    sscanf(fixture_output.c_str(), "FRAME %lx", &pc);
    return pc;
  }
};

bt_test::temp_dir *backtrace_elf_reader::dir;
std::string backtrace_elf_reader::fixture;
std::string backtrace_elf_reader::fixture_output;

TEST_F(backtrace_elf_reader, reads_the_fixture) {
  reports out;
  EXPECT_EQ(read_one(fixture, &out), 1);
  EXPECT_TRUE(out.errors.empty());
}

// Through the public entry points, as a user of the library meets them:
// the first lookup reports the header's fault, later ones the failed state.
TEST_F(backtrace_elf_reader, header_error_texts) {
  // Each row replaces one byte of the ELF identification: 1 is the 'E' of the magic, 4 the class,
  // 5 the byte order, 6 the version.
  struct row {
    const char *what;
    size_t at;
    unsigned char value;
    const char *message;
  } rows[] = {
      {"not ELF", 1, 'X', "executable file is not ELF [0]"},
      {"unknown ELF version", 6, 9, "executable file is unrecognized ELF version [0]"},
      {"32-bit class", 4, 1, "executable file is unexpected ELF class [0]"},
      {"unknown class", 4, 7, "executable file is unexpected ELF class [0]"},
      {"unknown endianness", 5, 0, "executable file has unknown endianness [0]"},
  };
  std::vector<unsigned char> good = read_file(fixture);
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = good;
    bytes[c.at] = c.value;
    std::string path = dir->path + "/damaged";
    write_file(path, bytes);
    reports out;
    // Each row needs a fresh state, since a failed one answers later lookups with the generic
    // message checked below.
    frame_lookup_state *state = create_frame_lookup_state(kept_name(path), 0,
                                                          collect_error, &out);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(lookup_pc_file_line(state, walk_here_pc(), collect_frame, collect_error, &out), 0);
    EXPECT_EQ(out.errors, std::vector<std::string>{c.message});
    out.errors.clear();
    lookup_pc_file_line(state, walk_here_pc(), collect_frame, collect_error, &out);
    EXPECT_EQ(out.errors,
              std::vector<std::string>{"failed to read executable information [-1]"});
    EXPECT_TRUE(out.frames.empty());
  }
}

// Damaged headers, extents and indexes are reported, never followed.
TEST_F(backtrace_elf_reader, checks_headers_extents_and_indexes) {
  typedef void (*damage)(std::vector<unsigned char> &);
  // Offsets follow the 64-bit ELF layout. In the file header, 40 holds the section table's offset,
  // 60 its entry count and 62 the index of the name table. A section header takes 64 bytes, with
  // its name at 0, file offset at 24, size at 32 and link at 40. The first row starts the table 8
  // bytes before the end, so the start is in range but not even one header fits.
  struct row {
    const char *what;
    damage apply;
    const char *message;
  } rows[] = {
      {"section headers past the end",
       [](std::vector<unsigned char> &b) { put<uint64_t>(b, 40, b.size() - 8); },
       "out of range for ELF file [0]"},
      {"section count past the end",
       [](std::vector<unsigned char> &b) { put<uint16_t>(b, 60, 0xfffe); },
       "out of range for ELF file [0]"},
      {"name table index past the count",
       [](std::vector<unsigned char> &b) { put<uint16_t>(b, 62, get<uint16_t>(b, 60) + 3); },
       "ELF section name table index out of range [0]"},
      {"name table past the end",
       [](std::vector<unsigned char> &b) {
         // With the table at 10000 and index 30, the name table's header is at 10000 + 30 * 64 =
         // 11920 and its file offset field at 11944.
         size_t h = get<uint64_t>(b, 40) + get<uint16_t>(b, 62) * 64;
         put<uint64_t>(b, h + 24, b.size() + 4096);
       },
       "out of range for ELF file [0]"},
      {"section name past its table",
       [](std::vector<unsigned char> &b) { put<uint32_t>(b, get<uint64_t>(b, 40) + 64, 0x7fffffff); },
       "ELF section name out of range [0]"},
      {"debug section past the end",
       [](std::vector<unsigned char> &b) { put<uint64_t>(b, section_header(b, ".debug_info") + 24, b.size() + 100); },
       "out of range for ELF file [0]"},
      {"debug section too long",
       [](std::vector<unsigned char> &b) { put<uint64_t>(b, section_header(b, ".debug_line") + 32, uint64_t(1) << 40); },
       "out of range for ELF file [0]"},
      {"symbol table too long",
       [](std::vector<unsigned char> &b) { put<uint64_t>(b, section_header(b, ".symtab") + 32, uint64_t(1) << 40); },
       "out of range for ELF file [0]"},
      {"string table link past the count",
       [](std::vector<unsigned char> &b) { put<uint32_t>(b, section_header(b, ".symtab") + 40, 0xffff); },
       "ELF symbol table strtab link out of range [0]"},
      {"string table cut short",
       [](std::vector<unsigned char> &b) { put<uint64_t>(b, section_header(b, ".strtab") + 32, 1); },
       "symbol string index out of range [0]"},
  };
  std::vector<unsigned char> good = read_file(fixture);
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = good;
    c.apply(bytes);
    std::string path = dir->path + "/damaged";
    write_file(path, bytes);
    reports out;
    EXPECT_EQ(read_one(path, &out), 0);
    // Comparing the whole vector also demands a single message, so reading on after the fault and
    // reporting again would fail.
    EXPECT_EQ(out.errors, std::vector<std::string>{c.message});
  }
}

// A file cut anywhere is either read or reported, and never read past
// its end.
TEST_F(backtrace_elf_reader, truncated_files_are_reported) {
  std::vector<unsigned char> good = read_file(fixture);
  // 63 leaves the ELF header one byte short; 64 leaves it whole with nothing behind it. The
  // fixture must be larger than 4096 bytes, or the subtraction would wrap.
  for (size_t cut : {size_t(0), size_t(10), size_t(63), size_t(64), size_t(200), good.size() / 3,
                     good.size() / 2, good.size() - 4096, good.size() - 1}) {
    SCOPED_TRACE(cut);
    std::vector<unsigned char> bytes(good.begin(), good.begin() + cut);
    std::string path = dir->path + "/cut";
    write_file(path, bytes);
    reports out;
    EXPECT_EQ(read_one(path, &out), 0);
    EXPECT_FALSE(out.errors.empty());
  }
}

// The debug link is looked for beside the real file, however many
// relative links lead to it.
TEST_F(backtrace_elf_reader, debug_link_behind_symbolic_links) {
  std::string real = dir->path + "/real";
  // The debug data is copied out before prog is stripped, and prog.debug must exist when the link
  // is added because objcopy stores its checksum. The link holds only a base name, and links/ has
  // no such file, so searching beside the symbolic links would find nothing.
  ASSERT_EQ(run("mkdir -p " + shell_quote(real) + " " + shell_quote(dir->path + "/links") +
                " && cp " + shell_quote(fixture) + " " + shell_quote(real + "/prog") +
                " && cd " + shell_quote(real) +
                " && objcopy --only-keep-debug prog prog.debug"
                " && objcopy --strip-debug --add-gnu-debuglink=prog.debug prog && echo ok"),
            "ok\n");
  std::string target = "../real/prog";
  // Relative targets resolve from the link's own directory: l0 points to ../real/prog, l1 to l0,
  // and so on up to l29. Thirty links stay below the 40 that Linux follows in one path lookup.
  for (int i = 0; i < 30; ++i) {
    std::string link = dir->path + "/links/l" + std::to_string(i);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    target = "l" + std::to_string(i);
  }
  std::string entry = dir->path + "/links/" + target;
  reports out;
  frame_lookup_state *state = create_frame_lookup_state(kept_name(entry), 0,
                                                        collect_error, &out);
  lookup_pc_file_line(state, walk_here_pc(), collect_frame, collect_error, &out);
  // front() is evaluated only when the check fails, and then the list is not empty.
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  ASSERT_EQ(out.frames.size(), 1u);
  // rfind at position 0 tests for a prefix, and the trailing space makes the function name match
  // as a whole.
  EXPECT_EQ(out.frames[0].rfind("_Z9walk_herei ", 0), 0u) << out.frames[0];
  EXPECT_NE(out.frames[0].find("call-chain.cc:"), std::string::npos) << out.frames[0];
}

// Without debug information the symbol table still names the pc.  (Frame
// lookups fall back to it only when no loaded object has DWARF, which the
// static fixture covers.)
TEST_F(backtrace_elf_reader, symbol_lookup_without_debug_info) {
  std::string stripped = dir->path + "/stripped";
  ASSERT_EQ(run("strip --strip-debug -o " + shell_quote(stripped) + " " +
                shell_quote(fixture) + " && echo ok"),
            "ok\n");
  reports out;
  frame_lookup_state *state = create_frame_lookup_state(kept_name(stripped), 0,
                                                        collect_error, &out);
  reports seen;
  EXPECT_EQ(lookup_pc_symbol(state, walk_here_pc(), collect_symbol, collect_error, &seen), 1);
  EXPECT_EQ(seen.symbol, "_Z9walk_herei");
  // The pc must fall in the half-open range from value to value + size, so a symbol that merely
  // lies nearest below it does not pass.
  EXPECT_LE(seen.symbol_value, walk_here_pc());
  EXPECT_GT(seen.symbol_value + seen.symbol_size, walk_here_pc());
}

}  // namespace
