// Processor identification with cpuid and xgetbv.
#include "common/config/i386/cpuinfo.h"

#include "diagnostic-core.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

// Works out a processor's vendor, family, model, features and class from what cpuid and xgetbv
// answer. cpu_indicator_init drives it in a fixed order: vendor, signature, feature bits, then the
// levels and the class, which are derived from those bits. Results gather in one cpu_model_info
// that is cleared at the start and passed from step to step. Both instructions are reached through
// cpuid_ops, so a caller can supply answers other than the host's. The table here ties feature
// names to their numbers and options, with a null option where there is none.
const isa_row isa_table[feature_count] = {
  {"cmov", feature_cmov, 0, nullptr},
  {"mmx", feature_mmx, 1, "-mmmx"},
  {"popcnt", feature_popcnt, 13, "-mpopcnt"},
  {"sse", feature_sse, 2, "-msse"},
  {"sse2", feature_sse2, 3, "-msse2"},
  {"sse3", feature_sse3, 5, "-msse3"},
  {"ssse3", feature_ssse3, 6, "-mssse3"},
  {"sse4.1", feature_sse4_1, 10, "-msse4.1"},
  {"sse4.2", feature_sse4_2, 11, "-msse4.2"},
  {"avx", feature_avx, 17, "-mavx"},
  {"avx2", feature_avx2, 27, "-mavx2"},
  {"sse4a", feature_sse4a, 8, "-msse4a"},
  {"fma4", feature_fma4, 21, "-mfma4"},
  {"xop", feature_xop, 22, "-mxop"},
  {"fma", feature_fma, 24, "-mfma"},
  {"avx512f", feature_avx512f, 30, "-mavx512f"},
  {"bmi", feature_bmi, 19, "-mbmi"},
  {"bmi2", feature_bmi2, 26, "-mbmi2"},
  {"aes", feature_aes, 15, "-maes"},
  {"pclmul", feature_pclmul, 16, "-mpclmul"},
  {"avx512vl", feature_avx512vl, 0, "-mavx512vl"},
  {"avx512bw", feature_avx512bw, 0, "-mavx512bw"},
  {"avx512dq", feature_avx512dq, 0, "-mavx512dq"},
  {"avx512cd", feature_avx512cd, 0, "-mavx512cd"},
  {"avx512er", feature_avx512er, 0, "-mavx512er"},
  {"avx512pf", feature_avx512pf, 0, "-mavx512pf"},
  {"avx512vbmi", feature_avx512vbmi, 0, "-mavx512vbmi"},
  {"avx512ifma", feature_avx512ifma, 0, "-mavx512ifma"},
  {"avx5124vnniw", feature_avx5124vnniw, 0, "-mavx5124vnniw"},
  {"avx5124fmaps", feature_avx5124fmaps, 0, "-mavx5124fmaps"},
  {"avx512vpopcntdq", feature_avx512vpopcntdq, 0, "-mavx512vpopcntdq"},
  {"avx512vbmi2", feature_avx512vbmi2, 0, "-mavx512vbmi2"},
  {"gfni", feature_gfni, 0, "-mgfni"},
  {"vpclmulqdq", feature_vpclmulqdq, 0, "-mvpclmulqdq"},
  {"avx512vnni", feature_avx512vnni, 0, "-mavx512vnni"},
  {"avx512bitalg", feature_avx512bitalg, 0, "-mavx512bitalg"},
  {"avx512bf16", feature_avx512bf16, 0, "-mavx512bf16"},
  {"avx512vp2intersect", feature_avx512vp2intersect, 0, "-mavx512vp2intersect"},
  {"3dnow", feature_3dnow, 0, "-m3dnow"},
  {"3dnowp", feature_3dnowp, 0, nullptr},
  {"adx", feature_adx, 0, "-madx"},
  {"abm", feature_abm, 0, "-mabm"},
  {"cldemote", feature_cldemote, 0, "-mcldemote"},
  {"clflushopt", feature_clflushopt, 0, "-mclflushopt"},
  {"clwb", feature_clwb, 0, "-mclwb"},
  {"clzero", feature_clzero, 0, "-mclzero"},
  {"cmpxchg16b", feature_cmpxchg16b, 0, "-mcx16"},
  {"cmpxchg8b", feature_cmpxchg8b, 0, nullptr},
  {"enqcmd", feature_enqcmd, 0, "-menqcmd"},
  {"f16c", feature_f16c, 0, "-mf16c"},
  {"fsgsbase", feature_fsgsbase, 0, "-mfsgsbase"},
  {"fxsave", feature_fxsave, 0, "-mfxsr"},
  {"hle", feature_hle, 0, "-mhle"},
  {"ibt", feature_ibt, 0, nullptr},
  {"lahf_lm", feature_lahf_lm, 0, "-msahf"},
  {"lm", feature_lm, 0, nullptr},
  {"lwp", feature_lwp, 0, "-mlwp"},
  {"lzcnt", feature_lzcnt, 0, "-mlzcnt"},
  {"movbe", feature_movbe, 0, "-mmovbe"},
  {"movdir64b", feature_movdir64b, 0, "-mmovdir64b"},
  {"movdiri", feature_movdiri, 0, "-mmovdiri"},
  {"mwaitx", feature_mwaitx, 0, "-mmwaitx"},
  {"osxsave", feature_osxsave, 0, nullptr},
  {"pconfig", feature_pconfig, 0, "-mpconfig"},
  {"pku", feature_pku, 0, "-mpku"},
  {"prefetchwt1", feature_prefetchwt1, 0, "-mprefetchwt1"},
  {"prfchw", feature_prfchw, 0, "-mprfchw"},
  {"ptwrite", feature_ptwrite, 0, "-mptwrite"},
  {"rdpid", feature_rdpid, 0, "-mrdpid"},
  {"rdrnd", feature_rdrnd, 0, "-mrdrnd"},
  {"rdseed", feature_rdseed, 0, "-mrdseed"},
  {"rtm", feature_rtm, 0, "-mrtm"},
  {"serialize", feature_serialize, 0, "-mserialize"},
  {"sgx", feature_sgx, 0, "-msgx"},
  {"sha", feature_sha, 0, "-msha"},
  {"shstk", feature_shstk, 0, "-mshstk"},
  {"tbm", feature_tbm, 0, "-mtbm"},
  {"tsxldtrk", feature_tsxldtrk, 0, "-mtsxldtrk"},
  {"vaes", feature_vaes, 0, "-mvaes"},
  {"waitpkg", feature_waitpkg, 0, "-mwaitpkg"},
  {"wbnoinvd", feature_wbnoinvd, 0, "-mwbnoinvd"},
  {"xsave", feature_xsave, 0, "-mxsave"},
  {"xsavec", feature_xsavec, 0, "-mxsavec"},
  {"xsaveopt", feature_xsaveopt, 0, "-mxsaveopt"},
  {"xsaves", feature_xsaves, 0, "-mxsaves"},
  {"amx-tile", feature_amx_tile, 0, "-mamx-tile"},
  {"amx-int8", feature_amx_int8, 0, "-mamx-int8"},
  {"amx-bf16", feature_amx_bf16, 0, "-mamx-bf16"},
  {"uintr", feature_uintr, 0, "-muintr"},
  {"hreset", feature_hreset, 0, "-mhreset"},
  {"kl", feature_kl, 0, "-mkl"},
  {"aeskle", feature_aeskle, 0, nullptr},
  {"widekl", feature_widekl, 0, "-mwidekl"},
  {"avxvnni", feature_avxvnni, 0, "-mavxvnni"},
  {"avx512fp16", feature_avx512fp16, 0, "-mavx512fp16"},
  {"x86-64", feature_x86_64, 4, nullptr},
  {"x86-64-v2", feature_x86_64_v2, 14, nullptr},
  {"x86-64-v3", feature_x86_64_v3, 29, nullptr},
  {"x86-64-v4", feature_x86_64_v4, 32, nullptr},
  {"avxifma", feature_avxifma, 0, "-mavxifma"},
  {"avxvnniint8", feature_avxvnniint8, 0, "-mavxvnniint8"},
  {"avxneconvert", feature_avxneconvert, 0, "-mavxneconvert"},
  {"cmpccxadd", feature_cmpccxadd, 0, "-mcmpccxadd"},
  {"amx-fp16", feature_amx_fp16, 0, "-mamx-fp16"},
  {"prefetchi", feature_prefetchi, 0, "-mprefetchi"},
  {"raoint", feature_raoint, 0, "-mraoint"},
  {"amx-complex", feature_amx_complex, 0, "-mamx-complex"},
};

// Fills regs in the order EAX, EBX, ECX, EDX; the code below relies on these positions.
static void host_cpuid(void *, unsigned leaf, unsigned subleaf, unsigned regs[4])
{
#if defined(__x86_64__) || defined(__i386__)
  // The subleaf is loaded into ECX on each call, because leaves such as 7 and 0xd answer according
  // to it.
  __asm__ __volatile__("cpuid"
                       : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                       : "a"(leaf), "c"(subleaf));
#else
  (void)leaf;
  (void)subleaf;
  // Zeros make the highest leaf 0, so cpu_indicator_init returns false on other architectures.
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

// The instruction faults unless the operating system has enabled it, so call this only after
// seeing the OSXSAVE bit, as get_available_features does.
static uint64_t host_xgetbv(void *, unsigned index)
{
#if defined(__x86_64__) || defined(__i386__)
  uint32_t low, high;
  // The encoding rather than the mnemonic, for assemblers that lack it.
  __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(index));
  // The cast comes before the shift, since moving a 32-bit value by 32 is undefined.
  return (uint64_t)high << 32 | low;
#else
  (void)index;
  return 0;
#endif
}

// The host functions ignore their context argument, so it can be null.
const cpuid_ops host_cpuid_ops = {host_cpuid, host_xgetbv, nullptr};

// The first four characters of the vendor text, as cpuid's EBX holds them.
static constexpr uint32_t vendor_word(const char (&text)[5])
{
  // The first character lands in the lowest byte: "Genu" is 0x47, 0x65, 0x6e, 0x75 and gives
  // 0x756e6547. The casts to unsigned char stop a negative char from spreading into the higher
  // bytes, and the array type accepts only four-character literals.
  return (uint32_t)(unsigned char)text[0] | (uint32_t)(unsigned char)text[1] << 8
         | (uint32_t)(unsigned char)text[2] << 16 | (uint32_t)(unsigned char)text[3] << 24;
}

// The features are a bit set in 32-bit words: number 37 is bit 5 of word 1.
static void set_feature(cpu_model_info *info, int feature)
{
  info->features[feature / 32] |= 1u << (feature % 32);
}

// Undoes set_feature for a bit that the processor reports but that should not count; derived
// features must be worked out afterwards.
static void clear_feature(cpu_model_info *info, int feature)
{
  info->features[feature / 32] &= ~(1u << (feature % 32));
}

// One register bit and the feature it announces, with the register state
// the operating system must save for the feature to count.
enum { needs_none, needs_avx, needs_avx512, needs_amx };

struct feature_bit {
  // Position in the 32-bit register, 0 to 31.
  unsigned char bit;
  // One of the needs_ values above; map_bits checks it against os_state.
  unsigned char needs;
  short feature;
};

// None of these rows depends on state beyond what needs_none allows, so they count whatever xgetbv
// says.
static const feature_bit leaf1_edx[] = {
  {8, needs_none, feature_cmpxchg8b}, {15, needs_none, feature_cmov},
  {23, needs_none, feature_mmx},      {24, needs_none, feature_fxsave},
  {25, needs_none, feature_sse},      {26, needs_none, feature_sse2},
};

// FMA, AVX and F16C work on the wide registers and so wait for the operating system; the rest
// count on the processor's word alone.
static const feature_bit leaf1_ecx[] = {
  {0, needs_none, feature_sse3},        {1, needs_none, feature_pclmul},
  {9, needs_none, feature_ssse3},       {12, needs_avx, feature_fma},
  {13, needs_none, feature_cmpxchg16b}, {19, needs_none, feature_sse4_1},
  {20, needs_none, feature_sse4_2},     {22, needs_none, feature_movbe},
  {23, needs_none, feature_popcnt},     {25, needs_none, feature_aes},
  {26, needs_none, feature_xsave},      {27, needs_none, feature_osxsave},
  {28, needs_avx, feature_avx},         {29, needs_avx, feature_f16c},
  {30, needs_none, feature_rdrnd},
};

// Register EBX of leaf 7, subleaf 0. BMI and BMI2 use general registers and need no extra state,
// unlike AVX2 beside them.
static const feature_bit leaf7_ebx[] = {
  {0, needs_none, feature_fsgsbase},     {2, needs_none, feature_sgx},
  {3, needs_none, feature_bmi},          {4, needs_none, feature_hle},
  {5, needs_avx, feature_avx2},          {8, needs_none, feature_bmi2},
  {11, needs_none, feature_rtm},         {16, needs_avx512, feature_avx512f},
  {17, needs_avx512, feature_avx512dq},  {18, needs_none, feature_rdseed},
  {19, needs_none, feature_adx},         {21, needs_avx512, feature_avx512ifma},
  {23, needs_none, feature_clflushopt},  {24, needs_none, feature_clwb},
  {26, needs_avx512, feature_avx512pf},  {27, needs_avx512, feature_avx512er},
  {28, needs_avx512, feature_avx512cd},  {29, needs_none, feature_sha},
  {30, needs_avx512, feature_avx512bw},  {31, needs_avx512, feature_avx512vl},
};

// Bit 23 has no row here: get_available_features tests it by hand, because it counts only together
// with leaf 0x19.
static const feature_bit leaf7_ecx[] = {
  {0, needs_none, feature_prefetchwt1},      {1, needs_avx512, feature_avx512vbmi},
  {4, needs_none, feature_pku},              {5, needs_none, feature_waitpkg},
  {6, needs_avx512, feature_avx512vbmi2},    {7, needs_none, feature_shstk},
  {8, needs_none, feature_gfni},             {9, needs_avx, feature_vaes},
  {10, needs_avx, feature_vpclmulqdq},       {11, needs_avx512, feature_avx512vnni},
  {12, needs_avx512, feature_avx512bitalg},  {14, needs_avx512, feature_avx512vpopcntdq},
  {22, needs_none, feature_rdpid},           {25, needs_none, feature_cldemote},
  {27, needs_none, feature_movdiri},         {28, needs_none, feature_movdir64b},
  {29, needs_none, feature_enqcmd},
};

// The three AMX rows need the tile state, which is enabled separately from the AVX-512 state.
static const feature_bit leaf7_edx[] = {
  {2, needs_avx512, feature_avx5124vnniw},       {3, needs_avx512, feature_avx5124fmaps},
  {5, needs_none, feature_uintr},                {8, needs_avx512, feature_avx512vp2intersect},
  {14, needs_none, feature_serialize},           {16, needs_none, feature_tsxldtrk},
  {18, needs_none, feature_pconfig},             {20, needs_none, feature_ibt},
  {22, needs_amx, feature_amx_bf16},             {23, needs_avx512, feature_avx512fp16},
  {24, needs_amx, feature_amx_tile},             {25, needs_amx, feature_amx_int8},
};

// Subleaf 1 of leaf 7, read only when subleaf 0 reports that further subleaves exist.
static const feature_bit leaf7_1_eax[] = {
  {3, needs_none, feature_raoint},    {4, needs_avx, feature_avxvnni},
  {5, needs_avx512, feature_avx512bf16}, {7, needs_none, feature_cmpccxadd},
  {21, needs_amx, feature_amx_fp16},  {22, needs_none, feature_hreset},
  {23, needs_avx, feature_avxifma},
};

static const feature_bit leaf7_1_edx[] = {
  {4, needs_avx, feature_avxvnniint8}, {5, needs_avx, feature_avxneconvert},
  {8, needs_amx, feature_amx_complex}, {14, needs_none, feature_prefetchi},
};

// Subleaf 1 of leaf 0xd, not subleaf 0.
static const feature_bit leaf_d_1_eax[] = {
  {0, needs_none, feature_xsaveopt}, {1, needs_none, feature_xsavec},
  {3, needs_none, feature_xsaves},
};

static const feature_bit leaf_14_ebx[] = {
  {4, needs_none, feature_ptwrite},
};

// Bit 5 has two rows because it announces both abm and lzcnt; a single row can set only one
// feature.
static const feature_bit ext1_ecx[] = {
  {0, needs_none, feature_lahf_lm}, {5, needs_none, feature_abm},
  {5, needs_none, feature_lzcnt},   {6, needs_none, feature_sse4a},
  {8, needs_none, feature_prfchw},  {11, needs_avx, feature_xop},
  {15, needs_none, feature_lwp},    {16, needs_avx, feature_fma4},
  {21, needs_none, feature_tbm},    {29, needs_none, feature_mwaitx},
};

static const feature_bit ext1_edx[] = {
  {29, needs_none, feature_lm},
  {30, needs_none, feature_3dnowp},
  {31, needs_none, feature_3dnow},
};

// Register EBX of leaf 0x80000008, which needs a higher extended level than the two tables above.
static const feature_bit ext8_ebx[] = {
  {0, needs_none, feature_clzero},
  {9, needs_none, feature_wbnoinvd},
};

// Which register sets the operating system saves on a context switch. All stay false when it has
// not enabled xgetbv.
struct os_state {
  bool avx, avx512, amx;
};

// Takes the table by reference so that its length comes from the type; a new row needs no count
// changed.
template <size_t N>
static void map_bits(cpu_model_info *info, unsigned word, const feature_bit (&bits)[N],
                     const os_state &os)
{
  for (const feature_bit &b : bits) {
    if (!((word >> b.bit) & 1))
      continue;
    // A processor bit is not enough by itself. With leaf 1 ECX bit 28 set but os.avx false, the
    // avx feature stays off, because using those registers would fault.
    if ((b.needs == needs_avx && !os.avx) || (b.needs == needs_avx512 && !os.avx512)
        || (b.needs == needs_amx && !os.amx))
      continue;
    set_feature(info, b.feature);
  }
}

// Expects max_level to be set already and takes ECX and EDX of leaf 1 from the caller. It also
// fills in ext_level, which classify_auth reads later.
static void get_available_features(const cpuid_ops *ops, cpu_model_info *info, unsigned ecx,
                                   unsigned edx)
{
  unsigned r[4];
  os_state os = {false, false, false};
  // Bit 27 is OSXSAVE; without it xgetbv must not be executed.
  if ((ecx >> 27) & 1) {
    uint64_t xcr0 = ops->xgetbv(ops->context, 0);
    // Bits 1 and 2 are the SSE and AVX state, and both are required.
    os.avx = (xcr0 & 0x6) == 0x6;
    // Adds bits 5 to 7, the mask registers and the two parts of the 512-bit state. An xcr0 of 0x7
    // gives avx alone, 0xe7 gives avx and avx512.
    os.avx512 = os.avx && (xcr0 & 0xe6) == 0xe6;
    // Bits 17 and 18 are the tile configuration and the tile data.
    os.amx = (xcr0 & 0x60000) == 0x60000;
  }

  map_bits(info, edx, leaf1_edx, os);
  map_bits(info, ecx, leaf1_ecx, os);

  // Kept apart because r is overwritten by the later leaves. It stays 0 when leaf 7 does not
  // exist, so the key locker test below then fails.
  unsigned leaf7_ecx_word = 0;
  // A leaf above the maximum can return another leaf's data, so each query is guarded by the
  // level.
  if (info->max_level >= 7) {
    ops->cpuid(ops->context, 7, 0, r);
    // EAX of subleaf 0 holds the highest subleaf and has to be copied before r is used again.
    unsigned subleaves = r[0];
    leaf7_ecx_word = r[2];
    map_bits(info, r[1], leaf7_ebx, os);
    map_bits(info, r[2], leaf7_ecx, os);
    map_bits(info, r[3], leaf7_edx, os);
    if (subleaves != 0) {
      ops->cpuid(ops->context, 7, 1, r);
      map_bits(info, r[0], leaf7_1_eax, os);
      map_bits(info, r[3], leaf7_1_edx, os);
    }
  }
  if (info->max_level >= 13) {
    ops->cpuid(ops->context, 0xd, 1, r);
    map_bits(info, r[0], leaf_d_1_eax, os);
  }
  if (info->max_level >= 20) {
    ops->cpuid(ops->context, 0x14, 0, r);
    map_bits(info, r[1], leaf_14_ebx, os);
  }
  if (info->max_level >= 25) {
    ops->cpuid(ops->context, 0x19, 0, r);
    // Bit 0 gates the whole group: widekl and kl are set only when aeskle is, whatever their own
    // bits say.
    if (r[1] & 1) {
      set_feature(info, feature_aeskle);
      if (r[1] & 4)
        set_feature(info, feature_widekl);
      if ((leaf7_ecx_word >> 23) & 1)
        set_feature(info, feature_kl);
    }
  }

  ops->cpuid(ops->context, 0x80000000, 0, r);
  info->ext_level = r[0];
  // The answer must lie above the base number itself, or there is no leaf 0x80000001 to read.
  if (info->ext_level > 0x80000000) {
    ops->cpuid(ops->context, 0x80000001, 0, r);
    map_bits(info, r[2], ext1_ecx, os);
    map_bits(info, r[3], ext1_edx, os);
  }
  if (info->ext_level >= 0x80000008) {
    ops->cpuid(ops->context, 0x80000008, 0, r);
    map_bits(info, r[1], ext8_ebx, os);
  }
}

// An empty list counts as satisfied.
static bool has_all(const cpu_model_info *info, std::initializer_list<int> features)
{
  for (int f : features)
    if (!has_feature(info, f))
      return false;
  return true;
}

// The levels build on each other: the first unmet list ends the climb, so v3 is never set without
// v2. It reads the feature bits as they stand, so any that are to be cleared must be cleared
// before this call.
static void set_isa_levels(cpu_model_info *info)
{
  if (!has_feature(info, feature_lm) || !has_feature(info, feature_sse2))
    return;
  set_feature(info, feature_x86_64);
  if (!has_all(info, {feature_cmpxchg16b, feature_popcnt, feature_lahf_lm, feature_sse4_2}))
    return;
  set_feature(info, feature_x86_64_v2);
  if (!has_all(info, {feature_avx2, feature_bmi, feature_bmi2, feature_f16c, feature_fma,
                      feature_lzcnt, feature_movbe}))
    return;
  set_feature(info, feature_x86_64_v3);
  // Asks only for the additions to v3; the earlier returns have already secured everything below.
  if (has_all(info, {feature_avx512bw, feature_avx512cd, feature_avx512vl, feature_avx512dq}))
    set_feature(info, feature_x86_64_v4);
}

// The name goes with class_named. The other classes leave it null, which also overwrites any
// earlier name.
static void set_class(cpu_model_info *info, unsigned type, const char *name = nullptr)
{
  info->type = type;
  info->class_name = name;
}

// Goes from special cases to general ones and stops at the first match, so the order of the tests
// decides the result. Needs ext_level and the features to be complete.
static void classify_auth(const cpuid_ops *ops, cpu_model_info *info)
{
  if (info->ext_level >= 0x80000002) {
    unsigned r[4];
    ops->cpuid(ops->context, 0x80000002, 0, r);
    // EAX of this leaf holds the first four characters of the processor's brand text, in the byte
    // order vendor_word uses.
    if (r[0] == vendor_word("Geod"))
      return set_class(info, class_named, "geode");
  }
  auto has = [info](int f) { return has_feature(info, f); };
  // Ordered from newest to oldest, because a newer processor usually has the older features too.
  // One with avx512f, vaes and avx2 but no avx512vp2intersect stops at znver4; in reverse order it
  // would be taken for a much older one.
  static const struct {
    int feature;
    const char *name;
  } by_feature[] = {
    {feature_avx512vp2intersect, "znver5"}, {feature_avx512f, "znver4"},
    {feature_vaes, "znver3"},               {feature_clwb, "znver2"},
    {feature_clzero, "znver1"},             {feature_avx2, "bdver4"},
    {feature_xsaveopt, "bdver3"},           {feature_bmi, "bdver2"},
    {feature_xop, "bdver1"},
  };
  // Has to come before the table: a family 22 processor that reports bmi would otherwise match the
  // bdver2 row.
  if (has(feature_movbe) && info->family == 22)
    return set_class(info, class_named, "btver2");
  for (const auto &row : by_feature)
    if (has(row.feature))
      return set_class(info, class_named, row.name);
  // Reached only when no row of the table matched, so sse4a here points to the older designs, and
  // ssse3 tells the two apart.
  if (has(feature_sse4a))
    return set_class(info, class_named, has(feature_ssse3) ? "btver1" : "amdfam10");
  if (has(feature_sse2) || has(feature_lm))
    return set_class(info, class_k8);
  if (has(feature_3dnowp) && info->family == 6)
    return set_class(info, class_athlon);
  // The last resort, so each processor of this vendor gets some class.
  set_class(info, has(feature_mmx) ? class_k6 : class_pentium);
}

// The 64-bit test precedes the model tests: family 6 model 15 is class_k8 with lm and
// class_pentium_pro without it, while model 7 without lm is class_i486. Families from 7 up do not
// arrive here, as cpu_indicator_init has moved them to vendor_sh.
static void classify_cent(cpu_model_info *info)
{
  unsigned family = info->family, model = info->model;
  if (family == 5 && (has_feature(info, feature_mmx) || has_feature(info, feature_3dnow)))
    set_class(info, class_i486);
  else if (family == 6 && has_feature(info, feature_lm))
    set_class(info, class_k8);
  else if (family == 6 && model >= 9)
    set_class(info, class_pentium_pro);
  else if (family == 6 && model >= 6)
    set_class(info, class_i486);
  else
    set_class(info, class_generic);
}

// Serves the vendors without rules of their own. Those whose family was left at 0 fall to the
// default and become generic.
static void classify_by_family(cpu_model_info *info)
{
  switch (info->family) {
  case 4:
    return set_class(info, class_i486);
  case 5:
    return set_class(info, class_pentium);
  case 6:
    return set_class(info, class_pentium_pro);
  case 15:
    // Family 15 splits on sse3 first; lm matters only once sse3 is present.
    if (has_feature(info, feature_sse3))
      return set_class(info, class_named,
                       has_feature(info, feature_lm) ? "nocona" : "prescott");
    return set_class(info, class_named, "pentium4");
  default:
    return set_class(info, class_generic);
  }
}

// Fills info from scratch and returns false when there is no leaf 1 to read; by then only the
// vendor and the highest leaf are meaningful. Later steps read what earlier ones stored, so their
// order must stay.
bool cpu_indicator_init(const cpuid_ops *ops, cpu_model_info *info)
{
  memset(info, 0, sizeof *info);
  unsigned r[4];
  ops->cpuid(ops->context, 0, 0, r);
  info->max_level = r[0];
  // Only the first four of the twelve vendor characters are compared.
  uint32_t word = r[1];
  if (word == vendor_word("Genu"))
    info->vendor = vendor_genu;
  else if (word == vendor_word("Auth"))
    info->vendor = vendor_auth;
  else if (word == vendor_word("  Sh"))
    info->vendor = vendor_sh;
  else if (word == vendor_word("Cent"))
    info->vendor = vendor_cent;
  else if (word == vendor_word("Cyri"))
    info->vendor = vendor_cyri;
  else if (word == vendor_word("Geod"))
    info->vendor = vendor_geod;
  else
    info->vendor = vendor_other;
  if (info->max_level == 0)
    return false;

  ops->cpuid(ops->context, 1, 0, r);
  unsigned version = r[0], ecx = r[2], edx = r[3];
  // For a version of 0x906ea the family is 6, the base model 14 and the extended model 9, so the
  // full model is 9 * 16 + 14 = 158.
  unsigned base_family = (version >> 8) & 0xf;
  unsigned base_model = (version >> 4) & 0xf;
  unsigned extended_model = (version >> 16) & 0xf;
  unsigned extended_family = (version >> 20) & 0xff;
  unsigned full_model = extended_model * 16 + base_model;
  // Done before the switch, so that these processors get their model by the vendor_sh rule, which
  // takes in the extended bits for family 7.
  if (info->vendor == vendor_cent && base_family >= 7)
    info->vendor = vendor_sh;

  switch (info->vendor) {
  case vendor_genu:
    // The extended family is added only to 15, the largest value the four bits can hold: 15 with
    // an extended family of 8 gives 23.
    info->family = base_family == 15 ? extended_family + 15 : base_family;
    info->model = base_family == 6 || base_family == 15 ? full_model : base_model;
    break;
  case vendor_auth:
    info->family = base_family == 15 ? extended_family + 15 : base_family;
    // Unlike the case above, family 6 uses the base model alone here.
    info->model = base_family == 15 ? full_model : base_model;
    break;
  case vendor_sh:
    info->family = base_family;
    info->model = base_family == 7 ? full_model : base_model;
    break;
  case vendor_cent:
    info->family = base_family;
    info->model = base_model;
    break;
  default:
    // Family and model stay 0, which the rules treat as generic.
    break;
  }

  // Must precede both the level and the class steps, which look only at the stored bits.
  get_available_features(ops, info, ecx, edx);

  // Model 0x3b is extended model 3 with base model 11. Only these two bits are cleared, and that
  // is enough to stop set_isa_levels at v2, since v3 asks for f16c.
  if (info->vendor == vendor_sh && info->family == 7 && info->model == 0x3b) {
    clear_feature(info, feature_avx);
    clear_feature(info, feature_f16c);
  }
  set_isa_levels(info);

  switch (info->vendor) {
  case vendor_auth:
    classify_auth(ops, info);
    break;
  case vendor_cent:
    classify_cent(info);
    break;
  case vendor_sh:
    if (info->family == 7 && info->model == 0x3b)
      set_class(info, class_named, "lujiazui");
    else
      set_class(info, class_generic);
    break;
  default:
    // Other vendors than vendor_genu come here with family 0 and so end up generic.
    classify_by_family(info);
    break;
  }
  // Checks that the stored numbers stay within their limits. Nothing above assigns subtype, so it
  // still holds the 0 from memset.
  if (info->type >= 20 || info->subtype >= 33)
    report_failed_assertion(__FILE__, __LINE__, "cpu_indicator_init");
  return true;
}
