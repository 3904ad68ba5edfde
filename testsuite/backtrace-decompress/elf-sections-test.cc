// Compressed debug sections that objcopy writes decode to the bytes of the
// uncompressed sections of the same binary.
#include <gtest/gtest.h>

#include <elf.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>

#include "backtrace/decompress.h"
#include "testsuite/backtrace-decompress/sample-data.h"

namespace {

// For a compressed section the data still begins with its Elf64_Chdr, and the SHF_COMPRESSED bit
// in the flags is what tells the tests to decode it.
struct section {
  uint64_t flags;
  bytes data;
};

// The sections of a 64-bit little-endian ELF file, by name.
std::map<std::string, section> read_sections(const bytes &file) {
  std::map<std::string, section> out;
  // Too short a file, a wrong magic or another ELF class gives an empty map, which the callers
  // notice through their lookups and counts.
  if (file.size() < sizeof(Elf64_Ehdr)) return out;
  Elf64_Ehdr eh;
  memcpy(&eh, file.data(), sizeof eh);
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return out;
  std::vector<Elf64_Shdr> headers(eh.e_shnum);
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    memcpy(&headers[i], file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr),
           sizeof(Elf64_Shdr));
  // Section names are offsets into this string table; at() throws if the index lies outside the
  // headers read.
  const Elf64_Shdr &names = headers.at(eh.e_shstrndx);
  for (const Elf64_Shdr &sh : headers) {
    // A section such as .bss takes no room in the file, so its offset and size describe no bytes
    // to copy.
    if (sh.sh_type == SHT_NOBITS) continue;
    std::string name(reinterpret_cast<const char *>(file.data() + names.sh_offset +
                                                    sh.sh_name));
    section s;
    s.flags = sh.sh_flags;
    s.data.assign(file.begin() + static_cast<long>(sh.sh_offset),
                  file.begin() + static_cast<long>(sh.sh_offset + sh.sh_size));
    out[name] = s;
  }
  return out;
}

// objcopy's output for this test program with the given compression.
std::map<std::string, section> objcopy_sections(const std::string &how) {
  char name[] = "/tmp/zav-decomp-elf-XXXXXX";
  int fd = mkstemp(name);
  // Only the unique name is needed, since objcopy writes to the file by its path.
  close(fd);
  std::string cmd = "objcopy --compress-debug-sections=" + how + " " +
                    self_path() + " " + name;
  bytes file;
  bool ok = system(cmd.c_str()) == 0 && read_file(name, &file);
  unlink(name);
  // ASSERT macros need a void function, so a failure is only recorded here; the file bytes are
  // then empty and so is the returned map.
  EXPECT_TRUE(ok) << cmd;
  return read_sections(file);
}

std::map<std::string, section> original_sections() {
  bytes file;
  EXPECT_TRUE(read_file(self_path(), &file));
  return read_sections(file);
}

// Decodes an SHF_COMPRESSED section as the ELF reader does.
bool decode_compressed(const bytes &data, bytes *out) {
  if (data.size() < sizeof(Elf64_Chdr)) return false;
  Elf64_Chdr ch;
  memcpy(&ch, data.data(), sizeof ch);
  out->assign(ch.ch_size, 0);
  // Elements of eight bytes align the table for both decoders, which view it as 16-bit entries or
  // as plain bytes.
  std::vector<uint64_t> work(zstd_work_table_bytes / 8);
  const unsigned char *in = data.data() + sizeof ch;
  size_t in_size = data.size() - sizeof ch;
  // Inflating does not check the sum, so the stream's last four bytes, its Adler-32, are compared
  // with the output separately.
  if (ch.ch_type == ELFCOMPRESS_ZLIB)
    return inflate_stream(in, in_size, reinterpret_cast<uint16_t *>(work.data()),
                          out->data(), out->size()) &&
           verify_adler32(in + in_size - 4, out->data(), out->size());
  if (ch.ch_type == 2)
    return zstd_decompress_frame(in, in_size,
                                 reinterpret_cast<unsigned char *>(work.data()),
                                 out->data(), out->size());
  return false;
}

class CompressedSections : public ::testing::TestWithParam<const char *> {};

TEST_P(CompressedSections, DecodeToTheUncompressedBytes) {
  std::map<std::string, section> plain = original_sections();
  std::map<std::string, section> packed = objcopy_sections(GetParam());
  int compared = 0;
  for (const auto &entry : plain) {
    if (entry.first.compare(0, 7, ".debug_") != 0) continue;
    ASSERT_TRUE(packed.count(entry.first)) << entry.first;
    const section &s = packed[entry.first];
    // A section that objcopy left uncompressed has nothing to decode and is not counted.
    if (!(s.flags & SHF_COMPRESSED)) continue;
    SCOPED_TRACE(entry.first);
    bytes out;
    ASSERT_TRUE(decode_compressed(s.data, &out));
    EXPECT_TRUE(out == entry.second.data);
    ++compared;
  }
  // Without a minimum the test would pass even if no section had been compressed.
  EXPECT_GE(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(Objcopy, CompressedSections,
                         ::testing::Values("zlib", "zstd"));

// A debug section of several MB is compressed into a frame larger than the
// encoder's window, which carries a window descriptor.
TEST(LargeSections, ZstdFrameBeyondTheWindow) {
  bytes big;
  // Whole rounds are added until 6291456 bytes are reached. With a full 400000-byte binary slice a
  // round is 840108 bytes, so eight rounds give 6720864. The round number after each sample makes
  // the repeats differ slightly.
  for (unsigned round = 0; big.size() < (6u << 20); ++round)
    for (const sample &s : samples()) {
      big.insert(big.end(), s.data.begin(), s.data.end());
      big.push_back(static_cast<unsigned char>(round));
    }
  char data_name[] = "/tmp/zav-decomp-big-XXXXXX";
  char elf_name[] = "/tmp/zav-decomp-elf-XXXXXX";
  int fd = mkstemp(data_name);
  ASSERT_EQ(write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  close(fd);
  close(mkstemp(elf_name));
  // The section is added raw first and compressed by a second run in place, which starts only if
  // the first succeeded.
  std::string cmd = "objcopy --add-section .debug_zavtest=" + std::string(data_name) +
                    " " + self_path() + " " + elf_name +
                    " && objcopy --compress-debug-sections=zstd " + elf_name;
  bytes file;
  bool ok = system(cmd.c_str()) == 0 && read_file(elf_name, &file);
  // Both files are removed before the assertion, because a failed ASSERT leaves the test at once.
  unlink(data_name);
  unlink(elf_name);
  ASSERT_TRUE(ok) << cmd;
  std::map<std::string, section> sections = read_sections(file);
  ASSERT_TRUE(sections.count(".debug_zavtest"));
  const section &z = sections[".debug_zavtest"];
  ASSERT_TRUE(z.flags & SHF_COMPRESSED);
  // The frame follows the Elf64_Chdr: four magic bytes, then the descriptor byte read below, so
  // more than five bytes must be there.
  ASSERT_GT(z.data.size(), sizeof(Elf64_Chdr) + 5);
  EXPECT_EQ(z.data[sizeof(Elf64_Chdr) + 4] & 0x20, 0);  // not single-segment
  bytes out;
  ASSERT_TRUE(decode_compressed(z.data, &out));
  EXPECT_TRUE(out == big);
}

void ignore_error(void *, const char *, int) {}

TEST(LegacySections, ZdebugSectionsDecode) {
  std::map<std::string, section> plain = original_sections();
  std::map<std::string, section> packed = objcopy_sections("zlib-gnu");
  frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, ignore_error, nullptr);
  ASSERT_NE(state, nullptr);
  // The constant counts bytes and the elements take two, so the extra element covers an odd count.
  std::vector<uint16_t> work(inflate_work_table_bytes / 2 + 1);
  int compared = 0;
  for (const auto &entry : packed) {
    if (entry.first.compare(0, 8, ".zdebug_") != 0) continue;
    SCOPED_TRACE(entry.first);
    // Dropping two characters and putting the dot back turns ".zdebug_info" into ".debug_info",
    // the name in the uncompressed binary.
    const bytes &expected = plain.at("." + entry.first.substr(2)).data;
    const bytes &z = entry.second.data;
    unsigned char *out;
    size_t size;
    ASSERT_EQ(decompress_zdebug_section(state, z.data(), z.size(), work.data(),
                                        ignore_error, nullptr, &out, &size), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(bytes(out, out + size) == expected);
    // The decoder allocated this buffer through the state, so it goes back there with its size,
    // after the comparison has copied it.
    state_free(state, out, size, ignore_error, nullptr);

    // A wrong Adler-32 leaves the section undecoded.
    bytes bad = z;
    // The section ends with the checksum, so this flips one bit of the sum and leaves the
    // compressed data intact. The call still returns 1; only the null output shows that nothing
    // was decoded.
    bad.back() ^= 1;
    ASSERT_EQ(decompress_zdebug_section(state, bad.data(), bad.size(),
                                        work.data(), ignore_error, nullptr,
                                        &out, &size), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    ++compared;
  }
  EXPECT_GE(compared, 3);

  // Not "ZLIB", or too short: left undecoded, which is no failure.
  const unsigned char other[16] = "ZLIX";
  // Starting from a non-null pointer proves that the call itself stores the null.
  unsigned char *out = reinterpret_cast<unsigned char *>(1);
  size_t size = 1;
  EXPECT_EQ(decompress_zdebug_section(state, other, 16, work.data(),
                                      ignore_error, nullptr, &out, &size), 1);
  EXPECT_EQ(out, nullptr);
  // The legacy header takes 12 bytes, four of magic and eight of size, so 11 is one too few.
  EXPECT_EQ(decompress_zdebug_standalone(state, other, 11, ignore_error,
                                         nullptr, &out, &size), 1);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
