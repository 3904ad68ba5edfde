// Host processor detection on synthetic processors: the cpuid answers come
// from a table, so every vendor, family and feature rule can be reached.
#include "common/config/i386/cpuinfo.h"
#include "common/config/i386/driver-i386.h"
#include "common/config/i386/i386-common.h"
#include "options-index.h"
#include "options.h"
#include "opts-common.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs processor detection on invented processors, so results don't depend on the machine running
// the tests. A fake_cpu maps cpuid leaves to register values; make_cpu fills in vendor, version
// and level limits, announce sets feature bits, and xcr0 gives the register state the operating
// system saves. The callbacks fake_cpuid and fake_xgetbv serve these answers through cpuid_ops.
// Tests then read the outcome as option text from describe or as vendor, family, model and
// features from identify, often changing the same processor between calls. The enumerators index
// the four registers in the order the callback fills them.
enum { eax, ebx, ecx, edx };

// A processor as its cpuid leaves answer; unlisted leaves answer zeros.
struct fake_cpu {
  // Keyed by leaf and sub-leaf; the array holds the four registers in enum order.
  std::map<std::pair<unsigned, unsigned>, std::array<unsigned, 4>> leaves;
  // Zero means that no register state is saved, so tests that want AVX features must set it.
  uint64_t xcr0 = 0;
  // Lets tests prove whether, and how often, the register state was asked for.
  int xgetbv_calls = 0;

  // Indexing the map creates a missing leaf with four zeros, so merely naming a leaf here adds it
  // to the processor.
  unsigned &reg(unsigned leaf, unsigned subleaf, int r) { return leaves[{leaf, subleaf}][r]; }
  // Ors the bit in, so bits set earlier stay and setting one twice does no harm.
  void bit(unsigned leaf, unsigned subleaf, int r, int b) { reg(leaf, subleaf, r) |= 1u << b; }
};

void fake_cpuid(void *context, unsigned leaf, unsigned subleaf, unsigned regs[4])
{
  auto *cpu = static_cast<fake_cpu *>(context);
  // Looks the leaf up with find rather than indexing, so a read never adds a leaf.
  auto it = cpu->leaves.find({leaf, subleaf});
  for (int i = 0; i < 4; i++)
    regs[i] = it == cpu->leaves.end() ? 0 : it->second[i];
}

uint64_t fake_xgetbv(void *context, unsigned index)
{
  auto *cpu = static_cast<fake_cpu *>(context);
  // Counted before the index is looked at, so a request for another register counts as well.
  cpu->xgetbv_calls++;
  return index == 0 ? cpu->xcr0 : 0;
}

unsigned word_of(const char *four)
{
  unsigned w;
  // Copies the four characters as they lie in memory. On a little-endian host the first one lands
  // in the low byte, as cpuid returns vendor text: "Genu" gives 0x756e6547. The text must have at
  // least four characters.
  memcpy(&w, four, 4);
  return w;
}

// The version word for FAMILY and MODEL as cpuid leaf 1 encodes them.
unsigned version_word(unsigned family, unsigned model)
{
  // The base family field holds at most 15 and the rest goes into the extended field. Family 25,
  // model 0x11 gives 10 << 20 | 1 << 16 | 15 << 8 | 1 << 4 | 1 = 0xa10f11.
  unsigned base_family = family >= 15 ? 15 : family;
  unsigned extended_family = family >= 15 ? family - 15 : 0;
  return extended_family << 20 | (model >> 4) << 16 | base_family << 8 | (model & 0xf) << 4 | 1;
}

fake_cpu make_cpu(const char *vendor, unsigned family, unsigned model,
                  unsigned max_level = 0x1b, unsigned ext_level = 0x80000008)
{
  fake_cpu cpu;
  // The two level limits say which leaves exist. Their defaults cover each leaf named in the
  // places table; tests lower them to hide leaves whose bits are still in the map.
  cpu.reg(0, 0, eax) = max_level;
  cpu.reg(0, 0, ebx) = word_of(vendor);
  cpu.reg(1, 0, eax) = version_word(family, model);
  cpu.reg(0x80000000, 0, eax) = ext_level;
  return cpu;
}

// Where each feature that the tests use is announced.
struct feature_place {
  const char *name;
  unsigned leaf, subleaf;
  // The register is one of the enum values eax to edx, and the bit counts from 0.
  int reg, bit;
};

// The names ending in -leaf7 and -leaf19 stand for single bits of features that need several bits
// at once, so that tests can set the bits one by one.
const feature_place places[] = {
  {"cmpxchg8b", 1, 0, edx, 8},   {"cmov", 1, 0, edx, 15},        {"mmx", 1, 0, edx, 23},
  {"fxsave", 1, 0, edx, 24},     {"sse", 1, 0, edx, 25},         {"sse2", 1, 0, edx, 26},
  {"sse3", 1, 0, ecx, 0},        {"pclmul", 1, 0, ecx, 1},       {"ssse3", 1, 0, ecx, 9},
  {"fma", 1, 0, ecx, 12},        {"cmpxchg16b", 1, 0, ecx, 13},  {"sse4.1", 1, 0, ecx, 19},
  {"sse4.2", 1, 0, ecx, 20},     {"movbe", 1, 0, ecx, 22},       {"popcnt", 1, 0, ecx, 23},
  {"aes", 1, 0, ecx, 25},        {"xsave", 1, 0, ecx, 26},       {"osxsave", 1, 0, ecx, 27},
  {"avx", 1, 0, ecx, 28},        {"f16c", 1, 0, ecx, 29},        {"rdrnd", 1, 0, ecx, 30},
  {"sgx", 7, 0, ebx, 2},         {"bmi", 7, 0, ebx, 3},          {"avx2", 7, 0, ebx, 5},
  {"bmi2", 7, 0, ebx, 8},        {"avx512f", 7, 0, ebx, 16},     {"avx512dq", 7, 0, ebx, 17},
  {"adx", 7, 0, ebx, 19},        {"clflushopt", 7, 0, ebx, 23},  {"clwb", 7, 0, ebx, 24},
  {"avx512er", 7, 0, ebx, 27},   {"avx512cd", 7, 0, ebx, 28},    {"avx512bw", 7, 0, ebx, 30},
  {"avx512vl", 7, 0, ebx, 31},   {"avx512vbmi", 7, 0, ecx, 1},   {"gfni", 7, 0, ecx, 8},
  {"vaes", 7, 0, ecx, 9},        {"avx512vnni", 7, 0, ecx, 11},  {"avx512bitalg", 7, 0, ecx, 12},
  {"kl-leaf7", 7, 0, ecx, 23},   {"avx5124vnniw", 7, 0, edx, 2}, {"uintr", 7, 0, edx, 5},
  {"avx512vp2intersect", 7, 0, edx, 8}, {"serialize", 7, 0, edx, 14},
  {"tsxldtrk", 7, 0, edx, 16},   {"amx-tile", 7, 0, edx, 24},    {"avxvnni", 7, 1, eax, 4},
  {"avx512bf16", 7, 1, eax, 5},  {"amx-fp16", 7, 1, eax, 21},    {"avxvnniint8", 7, 1, edx, 4},
  {"amx-complex", 7, 1, edx, 8}, {"xsaveopt", 0xd, 1, eax, 0},   {"ptwrite", 0x14, 0, ebx, 4},
  {"aeskle-leaf19", 0x19, 0, ebx, 0}, {"widekl-leaf19", 0x19, 0, ebx, 2},
  {"lahf_lm", 0x80000001, 0, ecx, 0}, {"lzcnt", 0x80000001, 0, ecx, 5},
  {"sse4a", 0x80000001, 0, ecx, 6}, {"xop", 0x80000001, 0, ecx, 11},
  {"lm", 0x80000001, 0, edx, 29}, {"3dnowp", 0x80000001, 0, edx, 30},
  {"3dnow", 0x80000001, 0, edx, 31}, {"clzero", 0x80000008, 0, ebx, 0},
  {"wbnoinvd", 0x80000008, 0, ebx, 9},
};

// Announces the blank-separated FEATURES; "avx" state and the like also
// need the operating system's register state (xcr0), set apart.
void announce(fake_cpu &cpu, const std::string &features)
{
  std::istringstream in(features);
  std::string name;
  while (in >> name) {
    bool found = false;
    for (const feature_place &p : places)
      if (name == p.name) {
        // The scan goes on after a match, which changes nothing as long as names in the table are
        // unique.
        cpu.bit(p.leaf, p.subleaf, p.reg, p.bit);
        found = true;
      }
    // An unknown name is a typing error in a test. The assertion returns from announce alone: the
    // calling test goes on but is marked as failed.
    ASSERT_TRUE(found) << name;
    // Sub-leaf 1 of leaf 7 is read only when sub-leaf 0 says it exists.
    if (found && cpu.leaves.count({7, 1}))
      cpu.reg(7, 0, eax) |= 1;
  }
}

// 0x7 covers the state AVX needs, and 0xe0 adds the three AVX-512 bits.
const uint64_t xcr0_avx512 = 0xe7;
// 0x60000 on top of the value above sets bits 17 and 18, the state that AMX needs.
const uint64_t xcr0_all = 0x600e7;

std::string describe(fake_cpu &cpu, const char *kind, const char *bits = "64")
{
  // The processor is passed by pointer, so the xgetbv count adds up over several calls on the same
  // fake_cpu.
  cpuid_ops ops = {fake_cpuid, fake_xgetbv, &cpu};
  char *text = describe_host_cpu(kind, bits, &ops);
  // A null result becomes a visible word that tests can compare with; free accepts the null
  // pointer.
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

cpu_model_info identify(fake_cpu &cpu)
{
  cpuid_ops ops = {fake_cpuid, fake_xgetbv, &cpu};
  cpu_model_info info;
  // Uses the same callbacks as describe but fills in the raw result, for tests that check numbers
  // and single features instead of option text.
  cpu_indicator_init(&ops, &info);
  return info;
}

std::vector<std::string> words(const std::string &text)
{
  std::istringstream in(text);
  std::vector<std::string> out;
  // Extraction skips runs of blanks, so neither doubled nor trailing blanks produce empty words.
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

bool holds(const std::string &text, const std::string &word)
{
  // Compares whole words, so -mavx isn't taken as present just because -mavx512f is.
  for (const std::string &w : words(text))
    if (w == word)
      return true;
  return false;
}

// Uses at(), so an empty text throws and fails the test instead of reading past the vector. With
// arch, the processor name is the first word.
std::string first_word(const std::string &text) { return words(text).at(0); }
// With tune, cache parameters may come before the name, so the name is looked for at the end.
std::string last_word(const std::string &text) { return words(text).at(words(text).size() - 1); }

TEST(isa_table, rows_in_feature_order_with_their_options)
{
  ASSERT_EQ(feature_count, 107);
  // A row's position must equal its feature number, because code such as isa_table[feature_fxsave]
  // below uses the feature as an index.
  for (int i = 0; i < feature_count; i++)
    EXPECT_EQ(isa_table[i].feature, i) << isa_table[i].name;
  EXPECT_STREQ(isa_table[0].name, "cmov");
  EXPECT_STREQ(isa_table[106].name, "amx-complex");
  EXPECT_STREQ(isa_table[feature_cmpxchg16b].option, "-mcx16");
  EXPECT_STREQ(isa_table[feature_fxsave].option, "-mfxsr");
  EXPECT_STREQ(isa_table[feature_lahf_lm].option, "-msahf");
  EXPECT_STREQ(isa_table[feature_sse4_1].option, "-msse4.1");
  // Counts the rows without an option. 107 rows less these 11 leaves the 96 options that the arch
  // tests expect.
  int without = 0;
  for (const isa_row &row : isa_table)
    without += row.option == nullptr;
  EXPECT_EQ(without, 11);
  EXPECT_EQ(isa_table[feature_x86_64_v4].priority, 32);
  EXPECT_EQ(isa_table[feature_avx512f].priority, 30);
}

TEST(isa_table, every_option_is_a_target_option)
{
  // The option storage is shared by the process and may already have been started by another test.
  if (!option_obstack_begun())
    begin_option_obstack();
  for (const isa_row &row : isa_table) {
    if (!row.option)
      continue;
    // Skips the leading -m and puts -mno- in its place: -mcx16 becomes -mno-cx16. Detection prints
    // either form, so both must decode.
    std::string negated = std::string("-mno-") + (row.option + 2);
    for (const std::string &text : {std::string(row.option), negated}) {
      // The decoder gets an argument vector ending in a null pointer, like a command line.
      const char *argv[] = {text.c_str(), nullptr};
      decoded_option d;
      decode_cmdline_option(argv, class_target, &d);
      EXPECT_NE(d.option_index, (uint64_t)special_unknown) << text;
      EXPECT_EQ(d.error_bits, 0) << text;
    }
  }
}

TEST(cpu_detection, arguments_other_than_arch_or_tune_and_32_or_64_give_nothing)
{
  // A processor that would be recognised, so the null results come from the arguments alone.
  fake_cpu cpu = make_cpu("Genu", 6, 0x8c);
  EXPECT_EQ(describe(cpu, "cpu"), "(null)");
  EXPECT_EQ(describe(cpu, "arch", "16"), "(null)");
  EXPECT_EQ(describe(cpu, "tune", ""), "(null)");
  // A lone kind without the bits argument, and then an empty list, must return null.
  const char *one[] = {"arch", nullptr};
  EXPECT_EQ(local_cpu_detect(1, one), nullptr);
  const char *none[] = {nullptr};
  EXPECT_EQ(local_cpu_detect(0, none), nullptr);
}

TEST(cpu_detection, no_leaf_one_is_i386)
{
  // The highest leaf is 0, so the version word is out of reach even though make_cpu stored it.
  fake_cpu cpu = make_cpu("Genu", 6, 0x8c, 0);
  EXPECT_EQ(describe(cpu, "arch"), "-march=i386");
  EXPECT_EQ(describe(cpu, "tune"), "-mtune=i386");
}

// A "Genu" family 6 model 0x8c processor with AVX-512.
fake_cpu tigerlake(uint64_t xcr0)
{
  fake_cpu cpu = make_cpu("Genu", 6, 0x8c);
  // AMX, 3DNow!, sse4a and Key Locker are left out on purpose, so tests can look for their -mno-
  // forms or add them later.
  announce(cpu, "cmpxchg8b cmov mmx fxsave sse sse2 sse3 pclmul ssse3 fma cmpxchg16b sse4.1 "
                "sse4.2 movbe popcnt aes xsave osxsave avx f16c rdrnd bmi avx2 bmi2 avx512f "
                "avx512dq adx clflushopt clwb avx512cd avx512bw avx512vl avx512vbmi gfni vaes "
                "avx512vnni avx512bitalg avx512vp2intersect uintr lahf_lm lzcnt lm");
  // Left to the caller, so the same feature bits can be tried under different operating system
  // states.
  cpu.xcr0 = xcr0;
  return cpu;
}

TEST(cpu_detection, tigerlake_with_avx512_state)
{
  // A row with an option yields -m or -mno-, never silence, so the word count is fixed: the name
  // plus 96.
  fake_cpu cpu = tigerlake(xcr0_avx512);
  std::string text = describe(cpu, "arch");
  std::vector<std::string> w = words(text);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], "-march=tigerlake");
  // One option per row that has one.
  EXPECT_EQ(w.size(), 1u + 96u) << text;
  for (const char *present : {"-mavx512vp2intersect", "-mavx512f", "-mavx2", "-mfma", "-mcx16",
                              "-mfxsr", "-msahf", "-msse4.1", "-mlzcnt", "-muintr"})
    EXPECT_TRUE(holds(text, present)) << present;
  for (const char *absent : {"-mno-avx512er", "-mno-3dnow", "-mno-sse4a", "-mno-amx-tile",
                             "-mno-widekl", "-mno-amx-complex"})
    EXPECT_TRUE(holds(text, absent)) << absent;
  // Options follow the table's order.
  EXPECT_EQ(w[1], "-mmmx");
  EXPECT_EQ(w.back(), "-mno-amx-complex");
  // Checked before the next describe call, which would raise the count again.
  EXPECT_EQ(cpu.xgetbv_calls, 1);

  // For 32-bit code uintr is dropped in both forms, so the text is exactly one word shorter.
  std::string text32 = describe(cpu, "arch", "32");
  EXPECT_FALSE(holds(text32, "-muintr"));
  EXPECT_FALSE(holds(text32, "-mno-uintr"));
  EXPECT_EQ(words(text32).size(), w.size() - 1);

  cpu_model_info info = identify(cpu);
  EXPECT_EQ(info.vendor, vendor_genu);
  EXPECT_EQ(info.family, 6u);
  EXPECT_EQ(info.model, 0x8cu);
  EXPECT_TRUE(has_feature(&info, feature_x86_64_v4));
}

TEST(cpu_detection, features_need_the_register_state_the_os_saves)
{
  // With 0x7 the AVX group turns on while the AVX-512 group stays off. With 0xe1 both stay off,
  // because AVX-512 also needs the AVX state below it.
  struct state_case {
    uint64_t xcr0;
    bool avx, avx512;
  } cases[] = {
    {0x1, false, false},   // no AVX state
    {0x7, true, false},    // AVX, but no AVX-512 state
    {0xe7, true, true},
    {0xe1, false, false},  // AVX-512 bits alone are not enough
  };
  for (const state_case &c : cases) {
    fake_cpu cpu = tigerlake(c.xcr0);
    std::string text = describe(cpu, "arch");
    SCOPED_TRACE(c.xcr0);
    // The name doesn't change with the state: for this family the model number decides it, not the
    // features.
    EXPECT_EQ(first_word(text), "-march=tigerlake");
    for (const char *f : {"avx", "avx2", "fma", "f16c", "vaes"})
      EXPECT_TRUE(holds(text, (c.avx ? "-m" : "-mno-") + std::string(f))) << f;
    for (const char *f : {"avx512f", "avx512vl", "avx512vp2intersect", "avx512bitalg"})
      EXPECT_TRUE(holds(text, (c.avx512 ? "-m" : "-mno-") + std::string(f))) << f;
    // These two need no extra register state, so they stay on in every row.
    EXPECT_TRUE(holds(text, "-msse4.2"));
    EXPECT_TRUE(holds(text, "-mbmi2"));
  }
  // Without osxsave the register state is not asked for at all.
  fake_cpu cpu = tigerlake(xcr0_avx512);
  // Clears the osxsave bit. The processor is a new one, so its count of xgetbv calls starts at 0.
  cpu.reg(1, 0, ecx) &= ~(1u << 27);
  EXPECT_TRUE(holds(describe(cpu, "arch"), "-mno-avx"));
  EXPECT_EQ(cpu.xgetbv_calls, 0);
}

TEST(cpu_detection, amx_needs_its_own_state)
{
  // The AMX bits are announced while just the AVX-512 state is saved, so the feature must be
  // reported as absent until xcr0 gets the two extra bits.
  fake_cpu cpu = tigerlake(xcr0_avx512);
  announce(cpu, "amx-tile amx-complex");
  EXPECT_TRUE(holds(describe(cpu, "arch"), "-mno-amx-tile"));
  cpu.xcr0 = xcr0_all;
  std::string text = describe(cpu, "arch");
  EXPECT_TRUE(holds(text, "-mamx-tile"));
  EXPECT_TRUE(holds(text, "-mamx-complex"));
}

TEST(cpu_detection, key_locker_features)
{
  fake_cpu cpu = tigerlake(xcr0_avx512);
  // The bits are added step by step. Wide Key Locker needs bits 0 and 2 of leaf 0x19; plain kl
  // needs bit 0 there plus its bit in leaf 7.
  announce(cpu, "widekl-leaf19");
  EXPECT_TRUE(holds(describe(cpu, "arch"), "-mno-widekl")) << "needs bit 0";
  announce(cpu, "aeskle-leaf19");
  std::string text = describe(cpu, "arch");
  EXPECT_TRUE(holds(text, "-mwidekl"));
  EXPECT_TRUE(holds(text, "-mno-kl")) << "needs leaf 7 as well";
  announce(cpu, "kl-leaf7");
  EXPECT_TRUE(holds(describe(cpu, "arch"), "-mkl"));
  // Lowers the limit below 0x19, so that leaf is no longer read although its bits are still in the
  // map.
  cpu.reg(0, 0, eax) = 0x18;
  EXPECT_TRUE(holds(describe(cpu, "arch"), "-mno-kl")) << "leaf 0x19 beyond max_level";
}

TEST(cpu_detection, leaves_beyond_the_levels_are_not_read)
{
  fake_cpu cpu = tigerlake(xcr0_avx512);
  announce(cpu, "xsaveopt ptwrite");
  std::string text = describe(cpu, "arch");
  EXPECT_TRUE(holds(text, "-mxsaveopt"));
  EXPECT_TRUE(holds(text, "-mptwrite"));
  // With 6 as the highest leaf, leaves 7, 0xd and 0x14 are all out of range, so features announced
  // there must turn to their -mno- form.
  cpu.reg(0, 0, eax) = 6;
  text = describe(cpu, "arch");
  for (const char *f : {"-mno-avx2", "-mno-xsaveopt", "-mno-ptwrite", "-mno-bmi2"})
    EXPECT_TRUE(holds(text, f)) << f;
  // Now 0x80000001 is out of range too, which hides lahf_lm, whose option is called sahf, and
  // lzcnt.
  cpu.reg(0x80000000, 0, eax) = 0x80000000;
  text = describe(cpu, "arch");
  EXPECT_TRUE(holds(text, "-mno-sahf"));
  EXPECT_TRUE(holds(text, "-mno-lzcnt"));
}

TEST(cpu_detection, isa_levels)
{
  struct level_case {
    const char *features;
    // Levels build on each other: the last row has the level 3 features but lacks sse4.2, so it
    // stays at level 1.
    int highest;   // 0 none, 1 x86-64, 2..4 the -v levels
  } cases[] = {
    {"sse2", 0},
    {"lm", 0},
    {"lm sse2", 1},
    {"lm sse2 cmpxchg16b popcnt lahf_lm sse4.2", 2},
    {"lm sse2 cmpxchg16b popcnt lahf_lm sse4.2 osxsave avx2 bmi bmi2 f16c fma lzcnt movbe", 3},
    {"lm sse2 cmpxchg16b popcnt lahf_lm sse4.2 osxsave avx2 bmi bmi2 f16c fma lzcnt movbe "
     "avx512bw avx512cd avx512vl avx512dq", 4},
    {"lm sse2 cmpxchg16b popcnt lahf_lm osxsave avx2 bmi bmi2 f16c fma lzcnt movbe", 1},
  };
  const int levels[] = {feature_x86_64, feature_x86_64_v2, feature_x86_64_v3,
                        feature_x86_64_v4};
  for (const level_case &c : cases) {
    fake_cpu cpu = make_cpu("Genu", 6, 0x3c);
    announce(cpu, c.features);
    // Without this the AVX features in the rows for levels 3 and 4 would not count.
    cpu.xcr0 = xcr0_avx512;
    cpu_model_info info = identify(cpu);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(has_feature(&info, levels[i]), i < c.highest) << c.features << " " << i;
  }
}

TEST(cpu_detection, family_and_model_by_vendor)
{
  struct version_case {
    const char *vendor;
    // The raw word, low bits first: stepping, model, family, then the extended model at bit 16 and
    // extended family at bit 20. 0x000806c1 is family 6 with model 0x80 + 0xc = 0x8c; 0x00100f61
    // is family 15 + 1 = 16.
    unsigned version;
    // May differ from the vendor text: "Cent" with family 7 is reported as vendor_sh. Vendors
    // whose version isn't decoded give family and model 0.
    int expect_vendor;
    unsigned family, model;
  } cases[] = {
    {"Genu", 0x000806c1, vendor_genu, 6, 0x8c},
    {"Genu", 0x00000f41, vendor_genu, 15, 4},
    {"Genu", 0x00100f61, vendor_genu, 16, 6},
    {"Genu", 0x00010561, vendor_genu, 5, 6},    // extended model only for 6 and 15
    {"Auth", 0x00a10f11, vendor_auth, 25, 0x11},
    {"Auth", 0x00010661, vendor_auth, 6, 6},
    {"  Sh", 0x000307b1, vendor_sh, 7, 0x3b},
    {"  Sh", 0x000306f1, vendor_sh, 6, 0xf},
    {"Cent", 0x000307b1, vendor_sh, 7, 0x3b},
    {"Cent", 0x000106f1, vendor_cent, 6, 0xf},
    {"Cyri", 0x00000521, vendor_cyri, 0, 0},
    {"Geod", 0x00000521, vendor_geod, 0, 0},
    {"Hygo", 0x00900f01, vendor_other, 0, 0},
  };
  for (const version_case &c : cases) {
    fake_cpu cpu = make_cpu(c.vendor, 0, 0);
    // Replaces the word that make_cpu built, since version_word can't express every combination
    // listed here.
    cpu.reg(1, 0, eax) = c.version;
    cpu_model_info info = identify(cpu);
    EXPECT_EQ(info.vendor, c.expect_vendor) << c.vendor << std::hex << c.version;
    EXPECT_EQ(info.family, c.family) << c.vendor << std::hex << c.version;
    EXPECT_EQ(info.model, c.model) << c.vendor << std::hex << c.version;
    EXPECT_LT(info.type, 20u);
  }
}

TEST(cpu_detection, genu_caches_from_leaf_4)
{
  // Leaf 4 lists one cache per sub-leaf. The name comes from the model, so it stays the same while
  // the cache leaves change below.
  fake_cpu cpu = tigerlake(xcr0_avx512);
  // Sub-leaves: L1 data 48 KiB (12 ways, 64-byte lines, 64 sets), L1
  // instructions 32 KiB, L2 1280 KiB, L3 30 MiB (12 ways, 40960 sets).
  auto cache = [&](unsigned subleaf, unsigned type, unsigned level, unsigned ways,
                   unsigned line, unsigned sets) {
    // The type sits in the low bits (1 data, 2 instructions, 3 unified) and the level starts at
    // bit 5. Ways, line size and sets are stored less one.
    cpu.reg(4, subleaf, eax) = level << 5 | type;
    cpu.reg(4, subleaf, ebx) = (ways - 1) << 22 | (line - 1);
    cpu.reg(4, subleaf, ecx) = sets - 1;
  };
  // Size is ways times line size times sets: 12 * 64 * 64 bytes is 48 KiB.
  cache(0, 1, 1, 12, 64, 64);
  cache(1, 2, 1, 8, 128, 32);
  cache(2, 3, 2, 20, 64, 1024);
  // 12 * 64 * 40960 bytes is 30720 KiB. That figure appears as l2-cache-size, so the last level
  // replaces level 2 when there is one.
  cache(3, 3, 3, 12, 64, 40960);
  EXPECT_EQ(describe(cpu, "tune"), "--param l1-cache-size=48 --param l1-cache-line-size=64 "
                                   "--param l2-cache-size=30720 -mtune=tigerlake");
  EXPECT_EQ(first_word(describe(cpu, "arch")), "-march=tigerlake") << "no caches for arch";

  // An erased sub-leaf answers zeros, and type 0 marks the end of the list. The level 2 cache, 20
  // * 64 * 1024 bytes or 1280 KiB, is now the last one.
  cpu.leaves.erase({4, 3});
  EXPECT_EQ(describe(cpu, "tune"), "--param l1-cache-size=48 --param l1-cache-line-size=64 "
                                   "--param l2-cache-size=1280 -mtune=tigerlake");
  // Without a level 2, the extended leaf supplies it.
  cpu.leaves.erase({4, 2});
  // The size in KiB sits in the upper 16 bits, so this announces 256 KiB.
  cpu.reg(0x80000006, 0, ecx) = 256u << 16 | 6u << 12 | 64;
  EXPECT_EQ(describe(cpu, "tune"), "--param l1-cache-size=48 --param l1-cache-line-size=64 "
                                   "--param l2-cache-size=256 -mtune=tigerlake");
  // No level 1: no cache text.
  cpu.leaves.erase({4, 0});
  EXPECT_EQ(describe(cpu, "tune"), "-mtune=tigerlake");
}

TEST(cpu_detection, genu_caches_from_leaf_2)
{
  struct descriptor_case {
    unsigned family, model;
    // Each register packs four descriptor bytes, and within a register the high byte counts first.
    // In 0x2c0a0001 the 0x2c is therefore met before 0x0a, which replaces it and gives 8 KiB with
    // 32-byte lines. In 0x00ff0087, 0xff is ignored and 0x87 gives 1024 KiB.
    std::array<unsigned, 4> regs;
    const char *expect;
  } cases[] = {
    // 0x2c: L1 32 KiB, 64-byte lines; 0x7d: L2 2 MiB.  EAX's low byte is the count.
    {6, 0x0f, {0x00002c01, 0, 0, 0x7d000000},
     "--param l1-cache-size=32 --param l1-cache-line-size=64 --param l2-cache-size=2048 "},
    // A register with bit 31 set holds no descriptors.
    {6, 0x0f, {0x00002c01, 0x80000087, 0, 0x7d000000},
     "--param l1-cache-size=32 --param l1-cache-line-size=64 --param l2-cache-size=2048 "},
    // Later descriptors replace earlier ones of their level; unknown ones
    // are ignored.
    {6, 0x0f, {0x2c0a0001, 0x00ff0087, 0, 0},
     "--param l1-cache-size=8 --param l1-cache-line-size=32 --param l2-cache-size=1024 "},
    // 0x49 is a level-3 cache on family 15 model 6.
    {15, 6, {0x00004901, 0x0000002c, 0, 0},
     "--param l1-cache-size=32 --param l1-cache-line-size=64 --param l2-cache-size=0 "},
    {15, 4, {0x00004901, 0x0000002c, 0, 0},
     "--param l1-cache-size=32 --param l1-cache-line-size=64 --param l2-cache-size=4096 "},
    // No level 1 descriptor: no cache text.
    {6, 0x0f, {0x00007d01, 0, 0, 0}, ""},
    // A count of 0 runs no round.
    {6, 0x0f, {0x00002c00, 0, 0, 0x7d000000}, ""},
  };
  for (const descriptor_case &c : cases) {
    // A highest leaf of 3 rules out leaf 4, and the low extended limit rules out 0x80000006, so
    // leaf 2 is the sole source of cache sizes.
    fake_cpu cpu = make_cpu("Genu", c.family, c.model, 3, 0x80000004);
    // These features make family 15 a nocona; family 6 gets its name from model 0x0f.
    announce(cpu, "sse3 lm");
    cpu.leaves[{2, 0}] = c.regs;
    std::string text = describe(cpu, "tune");
    std::string name = c.family == 6 ? "core2" : "nocona";
    EXPECT_EQ(text, c.expect + ("-mtune=" + name)) << std::hex << c.regs[0];
  }
  // Below leaf 2 there are no caches to read.
  fake_cpu cpu = make_cpu("Genu", 6, 0x0f, 1);
  cpu.leaves[{2, 0}] = {0x00002c01, 0, 0, 0x7d000000};
  EXPECT_EQ(describe(cpu, "tune"), "-mtune=core2");
}

TEST(cpu_detection, leaf_2_runs_as_often_as_it_says)
{
  // A leaf that asks for two rounds; the fake answers the same both times,
  // so the result is that of one round.
  fake_cpu cpu = make_cpu("Genu", 6, 0x0f, 3);
  // The low byte of eax is the number of rounds, 2 here; 0x2c and 0x7d are the descriptors.
  cpu.leaves[{2, 0}] = {0x00002c02, 0, 0, 0x7d000000};
  EXPECT_EQ(describe(cpu, "tune"), "--param l1-cache-size=32 --param l1-cache-line-size=64 "
                                   "--param l2-cache-size=2048 -mtune=core2");
}

TEST(cpu_detection, auth_caches_from_the_extended_leaves)
{
  // The extended limit is just high enough for both cache leaves, and is lowered one leaf at a
  // time below.
  fake_cpu cpu = make_cpu("Auth", 25, 0x11, 0x10, 0x80000006);
  announce(cpu, "sse2 lm osxsave avx avx2 avx512f clzero clwb vaes");
  cpu.xcr0 = xcr0_avx512;
  // Level 1 has its size in KiB in the top byte and its line size in the low byte; level 2 has its
  // size in the upper 16 bits.
  cpu.reg(0x80000005, 0, ecx) = 32u << 24 | 8u << 16 | 64;
  cpu.reg(0x80000006, 0, ecx) = 1024u << 16 | 8u << 12 | 64;
  EXPECT_EQ(describe(cpu, "tune"), "--param l1-cache-size=32 --param l1-cache-line-size=64 "
                                   "--param l2-cache-size=1024 -mtune=znver4");
  // Level 1 is still readable, so the text is printed with a level 2 size of 0.
  cpu.reg(0x80000000, 0, eax) = 0x80000005;
  EXPECT_EQ(describe(cpu, "tune"), "--param l1-cache-size=32 --param l1-cache-line-size=64 "
                                   "--param l2-cache-size=0 -mtune=znver4");
  // Both cache leaves are out of range now, and without level 1 the whole cache text goes.
  cpu.reg(0x80000000, 0, eax) = 0x80000004;
  EXPECT_EQ(describe(cpu, "tune"), "-mtune=znver4");
}

TEST(cpu_detection, auth_processors)
{
  struct auth_case {
    unsigned family;
    const char *features;
    // Arch and tune can differ: k8-sse3 is tuned as k8, and k6-3 as k6.
    const char *arch, *tune;
  } cases[] = {
    {25, "sse2 lm osxsave avx avx512f avx512vp2intersect vaes clwb clzero", "znver5", "znver5"},
    {25, "sse2 lm osxsave avx avx512f vaes clwb clzero", "znver4", "znver4"},
    {25, "sse2 lm osxsave avx avx2 vaes clwb clzero", "znver3", "znver3"},
    {23, "sse2 lm clwb clzero", "znver2", "znver2"},
    {23, "sse2 lm clzero", "znver1", "znver1"},
    {21, "sse2 lm osxsave avx avx2 xop", "bdver4", "bdver4"},
    {21, "sse2 lm xsaveopt", "bdver3", "bdver3"},
    {21, "sse2 lm bmi", "bdver2", "bdver2"},
    {21, "sse2 lm osxsave avx xop", "bdver1", "bdver1"},
    {22, "sse2 lm movbe bmi", "btver2", "btver2"},
    {20, "sse2 lm sse4a ssse3", "btver1", "btver1"},
    {16, "sse2 lm sse4a", "amdfam10", "amdfam10"},
    {15, "sse2 sse3 lm", "k8-sse3", "k8"},
    {15, "sse2 lm", "k8", "k8"},
    {6, "3dnowp sse mmx", "athlon-4", "athlon"},
    {6, "3dnowp mmx", "athlon", "athlon"},
    {5, "mmx 3dnow", "k6-3", "k6"},
    {5, "mmx", "k6", "k6"},
    {5, "cmpxchg8b", "pentium", "pentium"},
  };
  for (const auth_case &c : cases) {
    // The model is 1 throughout, so family and features alone pick the name. Neighbouring rows
    // often differ in one deciding feature, such as avx512vp2intersect between znver5 and znver4.
    fake_cpu cpu = make_cpu("Auth", c.family, 1);
    announce(cpu, c.features);
    cpu.xcr0 = xcr0_avx512;
    EXPECT_EQ(first_word(describe(cpu, "arch")), std::string("-march=") + c.arch) << c.features;
    EXPECT_EQ(last_word(describe(cpu, "tune")), std::string("-mtune=") + c.tune) << c.features;
  }
  // Without the AVX-512 state the same processor is a znver3.
  fake_cpu cpu = make_cpu("Auth", 25, 1);
  announce(cpu, "sse2 lm osxsave avx avx512f vaes");
  // AVX state without AVX-512 state: avx512f no longer counts, while vaes does and leads to
  // znver3.
  cpu.xcr0 = 0x7;
  EXPECT_EQ(first_word(describe(cpu, "arch")), "-march=znver3");
}

TEST(cpu_detection, auth_geode_by_its_brand_text)
{
  fake_cpu cpu = make_cpu("Auth", 5, 10, 1, 0x80000004);
  announce(cpu, "mmx 3dnow");
  // The brand text starts in this leaf; its first four characters are enough to tell a geode.
  cpu.reg(0x80000002, 0, eax) = word_of("Geod");
  EXPECT_EQ(first_word(describe(cpu, "arch")), "-march=geode");
  EXPECT_EQ(describe(cpu, "tune"), "-mtune=geode");
  // The brand leaves are now out of range but 0x80000001 isn't, so 3dnow is still seen and the
  // name falls back to k6-3.
  cpu.reg(0x80000000, 0, eax) = 0x80000001;
  EXPECT_EQ(first_word(describe(cpu, "arch")), "-march=k6-3");
}

TEST(cpu_detection, genu_family_6_models)
{
  struct model_case {
    // The model alone gives the name, even with no features at all. Model 0x55 is the exception:
    // it covers three processors, told apart first by avx512bf16 and then by avx512vnni.
    unsigned model;
    const char *features;
    const char *name;
  } cases[] = {
    {0x0f, "", "core2"},           {0x1a, "", "nehalem"},          {0x2c, "", "westmere"},
    {0x26, "", "bonnell"},         {0x2d, "", "sandybridge"},      {0x75, "", "silvermont"},
    {0x3e, "", "ivybridge"},       {0x46, "", "haswell"},          {0x56, "", "broadwell"},
    {0xa6, "", "skylake"},         {0x57, "", "knl"},              {0x5f, "", "goldmont"},
    {0x66, "", "cannonlake"},      {0x6c, "", "icelake-server"},   {0x7a, "", "goldmont-plus"},
    {0x9d, "", "icelake-client"},  {0x85, "", "knm"},              {0x9c, "", "tremont"},
    {0x8d, "", "tigerlake"},       {0xcf, "", "sapphirerapids"},   {0xbf, "", "alderlake"},
    {0xa7, "", "rocketlake"},      {0xad, "", "graniterapids"},    {0xae, "", "graniterapids-d"},
    {0xaf, "", "sierraforest"},    {0xb6, "", "grandridge"},
    {0x55, "osxsave avx avx512f avx512vnni avx512bf16", "cooperlake"},
    {0x55, "osxsave avx avx512f avx512vnni", "cascadelake"},
    {0x55, "osxsave avx avx512f", "skylake-avx512"},
  };
  for (const model_case &c : cases) {
    fake_cpu cpu = make_cpu("Genu", 6, c.model);
    announce(cpu, c.features);
    cpu.xcr0 = xcr0_avx512;
    std::string name = c.name;
    EXPECT_EQ(first_word(describe(cpu, "arch")), "-march=" + name) << std::hex << c.model;
    // Compares the whole text: the cache leaves answer zeros, so no parameters come before the
    // name.
    EXPECT_EQ(describe(cpu, "tune"), "-mtune=" + name) << std::hex << c.model;
  }
}

TEST(cpu_detection, unknown_family_6_models_by_features)
{
  struct feature_case {
    // Checked from the newest feature to the oldest. Many rows also carry the feature that decides
    // the next row, which pins the order: amx-complex together with amx-fp16 must give
    // graniterapids-d, and amx-fp16 without it graniterapids.
    const char *features;
    const char *name;
  } cases[] = {
    {"avx amx-complex amx-fp16", "graniterapids-d"},
    {"avx amx-fp16 avxvnniint8", "graniterapids"},
    {"avx avxvnniint8 avx512vp2intersect", "sierraforest"},
    {"avx avx512f avx512vp2intersect tsxldtrk", "tigerlake"},
    {"avx avx512f tsxldtrk avx512bf16", "sapphirerapids"},
    {"avx avx512f avx512bf16 wbnoinvd", "cooperlake"},
    {"avx avx512f wbnoinvd avx512bitalg", "icelake-server"},
    {"avx avx512f avx512bitalg avx512vbmi", "icelake-client"},
    {"avx avx512f avx512vbmi", "cannonlake"},
    {"avx avx512f avx5124vnniw avx512er", "knm"},
    {"avx avx512f avx512er", "knl"},
    {"avx avx512f serialize", "skylake-avx512"},
    {"avx serialize clflushopt", "alderlake"},
    {"avx clflushopt adx", "skylake"},
    {"avx adx avx2", "broadwell"},
    {"avx avx2", "haswell"},
    {"avx", "sandybridge"},
    {"sse4.2 gfni sgx", "tremont"},
    {"sse4.2 sgx xsave", "goldmont-plus"},
    {"sse4.2 xsave movbe", "goldmont"},
    {"sse4.2 movbe", "silvermont"},
    {"sse4.2", "nehalem"},
    {"ssse3 movbe", "bonnell"},
    {"ssse3", "core2"},
    {"lm sse3", "x86-64"},
    {"sse3", "pentium-m"},
    {"sse2", "pentium-m"},
    {"sse mmx", "pentium3"},
    {"mmx", "pentium2"},
    {"", "pentiumpro"},
  };
  for (const feature_case &c : cases) {
    // 0xf0 is a model that detection doesn't know, so it has to guess from the features.
    fake_cpu cpu = make_cpu("Genu", 6, 0xf0);
    announce(cpu, c.features);
    // Added to every row so that its AVX features count; the state set next includes AMX as well.
    announce(cpu, "osxsave");
    cpu.xcr0 = xcr0_all;
    EXPECT_EQ(first_word(describe(cpu, "arch")), std::string("-march=") + c.name) << c.features;
    // A guessed name is used for arch alone. Tuning stays generic, because the real processor
    // isn't known.
    EXPECT_EQ(describe(cpu, "tune"), "-mtune=generic") << c.features;
  }
}

TEST(cpu_detection, genu_by_family)
{
  struct family_case {
    unsigned family;
    const char *features;
    // Families 4, 5 and 15 are known and get a tuning name. Family 16 isn't: sse3 with lm still
    // gives nocona for arch, but generic for tune.
    const char *arch, *tune;
  } cases[] = {
    {4, "", "i486", "i486"},
    {5, "mmx", "pentium-mmx", "pentium"},
    {5, "", "pentium", "pentium"},
    {15, "sse2 sse3 lm", "nocona", "nocona"},
    {15, "sse2 sse3", "prescott", "prescott"},
    {15, "sse2", "pentium4", "pentium4"},
    // Any other family: generic, named by its features for arch.
    {16, "ssse3 sse3 lm", "core2", "generic"},
    {16, "sse3 lm", "nocona", "generic"},
    {16, "sse3", "prescott", "generic"},
    {16, "lm sse2", "x86-64", "generic"},
    {16, "sse2", "pentium4", "generic"},
    {16, "cmov", "pentiumpro", "generic"},
    {16, "mmx", "pentium-mmx", "generic"},
    {16, "cmpxchg8b", "pentium", "generic"},
    {16, "", "i386", "generic"},
  };
  for (const family_case &c : cases) {
    fake_cpu cpu = make_cpu("Genu", c.family, 2);
    announce(cpu, c.features);
    EXPECT_EQ(first_word(describe(cpu, "arch")), std::string("-march=") + c.arch)
      << c.family << " " << c.features;
    EXPECT_EQ(describe(cpu, "tune"), std::string("-mtune=") + c.tune)
      << c.family << " " << c.features;
  }
}

TEST(cpu_detection, other_vendors_are_generic)
{
  for (const char *vendor : {"Cyri", "Geod", "Hygo"}) {
    // Family 6 with model 0x8c would be tigerlake under "Genu"; here the model is ignored and the
    // features lead to nocona.
    fake_cpu cpu = make_cpu(vendor, 6, 0x8c);
    announce(cpu, "sse2 sse3 lm");
    EXPECT_EQ(first_word(describe(cpu, "arch")), "-march=nocona") << vendor;
    EXPECT_EQ(last_word(describe(cpu, "tune")), "-mtune=generic") << vendor;
  }
}

TEST(cpu_detection, cent_processors)
{
  struct cent_case {
    unsigned family, model;
    const char *features;
    // Arch and tune are chosen separately: model 9 is named nehemiah yet tuned as generic. Where
    // no rule fits, as for family 6 model 5, the arch comes from the features.
    const char *arch, *tune;
  } cases[] = {
    {5, 8, "mmx", "c3", "i486"},
    {5, 4, "mmx 3dnow", "winchip2", "i486"},
    {5, 4, "mmx", "winchip-c6", "i486"},
    {5, 4, "", "i386", "generic"},
    {6, 0xf, "lm sse2 sse3 ssse3 sse4.1", "nano-3000", "k8"},
    {6, 0xf, "lm sse2 sse3 ssse3", "nano", "k8"},
    {6, 0xf, "lm sse2 sse3", "eden-x2", "k8"},
    {6, 0xf, "lm sse2", "k8", "k8"},
    {6, 0xa, "sse2 sse3", "c7", "generic"},
    {6, 0x9, "sse", "nehemiah", "generic"},
    {6, 0x7, "sse", "c3", "i486"},
    {6, 0x5, "mmx", "pentium-mmx", "generic"},
  };
  for (const cent_case &c : cases) {
    fake_cpu cpu = make_cpu("Cent", c.family, c.model);
    announce(cpu, c.features);
    EXPECT_EQ(first_word(describe(cpu, "arch")), std::string("-march=") + c.arch)
      << c.model << " " << c.features;
    EXPECT_EQ(last_word(describe(cpu, "tune")), std::string("-mtune=") + c.tune)
      << c.model << " " << c.features;
  }
}

TEST(cpu_detection, sh_family_7_model_3b_is_lujiazui_without_avx_and_f16c)
{
  // Both vendor texts must lead to the same result, since family 7 under "Cent" is treated like "
  // Sh".
  for (const char *vendor : {"  Sh", "Cent"}) {
    fake_cpu cpu = make_cpu(vendor, 7, 0x3b);
    announce(cpu, "sse2 sse3 ssse3 sse4.1 sse4.2 lm osxsave avx f16c");
    // The saved state would allow AVX, so its absence below is due to the processor and not to the
    // operating system.
    cpu.xcr0 = xcr0_avx512;
    std::string text = describe(cpu, "arch");
    EXPECT_EQ(first_word(text), "-march=lujiazui") << vendor;
    EXPECT_TRUE(holds(text, "-mno-avx"));
    EXPECT_TRUE(holds(text, "-mno-f16c"));
    EXPECT_TRUE(holds(text, "-msse4.2"));
    EXPECT_EQ(describe(cpu, "tune"), "-mtune=lujiazui");

    // Same vendor and family with another model: avx stays on, so it is model 0x3b that loses it.
    fake_cpu other = make_cpu(vendor, 7, 0x1b);
    announce(other, "sse2 osxsave avx");
    other.xcr0 = xcr0_avx512;
    text = describe(other, "arch");
    EXPECT_EQ(first_word(text), "-march=pentium4") << vendor;
    EXPECT_TRUE(holds(text, "-mavx"));
  }
}

// Random processors of every vendor and family: every name is one that
// -march= and -mtune= accept, and every option is one word per row.
TEST(cpu_detection, every_name_is_a_valid_processor)
{
  // Searches the table of accepted names for an exact match.
  auto valid = [](const std::string &name) {
    for (size_t i = 0; i < x86_processor_count; i++)
      if (name == x86_processor_table[i])
        return true;
    return false;
  };
  // A fixed seed, so a failing processor turns up again when the same build is rerun.
  std::mt19937 random(2024);
  const char *vendors[] = {"Genu", "Auth", "  Sh", "Cent", "Cyri", "Geod", "Hygo"};
  const unsigned families[] = {4, 5, 6, 7, 15, 16, 21, 22, 23, 25, 26};
  for (int round = 0; round < 3000; round++) {
    // Half of the processors have the full range of leaves. The others stop at 3 or 4, which hides
    // leaf 7 and exercises the paths for older processors.
    fake_cpu cpu = make_cpu(vendors[random() % 7], families[random() % 11], random() % 256,
                            random() % 2 ? 0x1b : 3 + random() % 2);
    for (unsigned leaf : {1u, 7u, 0x80000001u})
      for (int r : {ebx, ecx, edx})
        cpu.reg(leaf, 0, r) = random() & random();
    cpu.reg(7, 1, eax) = random() & random();
    // Says that sub-leaf 1 exists; otherwise the bits drawn for it would not be read.
    cpu.reg(7, 0, eax) = 1;
    cpu.xcr0 = random() % 2 ? xcr0_all : 0x7;
    for (const char *kind : {"arch", "tune"}) {
      std::vector<std::string> w = words(describe(cpu, kind));
      ASSERT_FALSE(w.empty());
      std::string prefix = std::string("-m") + kind + "=";
      // rfind with position 0 matches at the start only, so this tests for a leading -m.
      ASSERT_EQ(w.back().rfind("-m", 0), 0u);
      // The name is the first word for arch and the last for tune, where cache parameters may come
      // before it.
      const std::string &named = kind[0] == 'a' ? w[0] : w.back();
      ASSERT_EQ(named.rfind(prefix, 0), 0u) << named;
      EXPECT_TRUE(valid(named.substr(prefix.size()))) << named;
      // One name and 96 options, whatever the features: an option missing or printed twice would
      // change the count.
      if (kind[0] == 'a')
        EXPECT_EQ(w.size(), 1u + 96u);
    }
  }
}

}  // namespace
