// -march=native and -mtune=native: the processor the driver runs on,
// named as those options name processors, with its instruction-set
// extensions and cache sizes as options.
#include "common/config/i386/driver-i386.h"

#include "common/config/i386/cpuinfo.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"

#include <cstdio>
#include <cstring>

// Builds the option text that replaces -march=native or -mtune=native from what the cpuid queries
// report. local_cpu_detect hands its arguments to describe_host_cpu, which has cpu_indicator_init
// fill a cpu_model_info and then appends pieces to one obstack. For tune these are the cache
// parameters followed by the processor name; for arch, the name followed by the instruction-set
// options. The cache readers fill cache_desc records that start zeroed, so a size of 0 means the
// level was not found. Naming starts from the class, and falls back on features where class and
// model do not settle it.
struct cache_desc {
  unsigned size_kib;
  unsigned associativity;
  unsigned line_size;
};

static void query(const cpuid_ops *ops, unsigned leaf, unsigned subleaf, unsigned r[4])
{
  ops->cpuid(ops->context, leaf, subleaf, r);
}

// ECX alone describes the level-1 data cache: size in KiB in the top byte, ways in the next, line
// size in the lowest. An ECX of 0x40020040 gives 64 KiB, 2 ways and 64-byte lines. The caller must
// have checked ext_level, as this function does not.
static void read_extended_level1(const cpuid_ops *ops, cache_desc *level1)
{
  unsigned r[4];
  query(ops, 0x80000005, 0, r);
  level1->size_kib = r[2] >> 24;
  level1->associativity = (r[2] >> 16) & 0xff;
  level1->line_size = r[2] & 0xff;
}

static void read_extended_level2(const cpuid_ops *ops, cache_desc *level2)
{
  unsigned r[4];
  query(ops, 0x80000006, 0, r);
  // The field is a 4-bit code, not a count. Codes 6 and 8 stand for 8 and 16 ways; 10 gives 16 *
  // 10 - 128 = 32, 11 gives 48 and 12 gives 64; 13 gives 32 * 13 - 320 = 96 and 14 gives 128.
  // Other codes are kept as read.
  unsigned ways = (r[2] >> 12) & 0xf;
  if (ways == 6)
    ways = 8;
  else if (ways == 8)
    ways = 16;
  else if (ways >= 10 && ways <= 12)
    ways = 16 * ways - 128;
  else if (ways == 13 || ways == 14)
    ways = 32 * ways - 320;
  level2->size_kib = r[2] >> 16;
  level2->associativity = ways;
  level2->line_size = r[2] & 0xff;
}

// The cache descriptors of leaf 2 that name a data or unified cache.
struct cache_descriptor {
  unsigned char code;
  unsigned char level;
  unsigned short size_kib;
  unsigned char associativity;
  unsigned char line_size;
};

// Columns are code, level, KiB, ways and line size. The codes must stay unique, because the lookup
// stops at the first match. There is no row for code 0, so unused descriptor bytes have no effect.
static const cache_descriptor leaf2_descriptors[] = {
  {0x0a, 1, 8, 2, 32},     {0x0c, 1, 16, 4, 32},    {0x0d, 1, 16, 4, 64},
  {0x0e, 1, 24, 6, 64},    {0x21, 2, 256, 8, 64},   {0x24, 2, 1024, 16, 64},
  {0x2c, 1, 32, 8, 64},    {0x39, 2, 128, 4, 64},   {0x3a, 2, 192, 6, 64},
  {0x3b, 2, 128, 2, 64},   {0x3c, 2, 256, 4, 64},   {0x3d, 2, 384, 6, 64},
  {0x3e, 2, 512, 4, 64},   {0x41, 2, 128, 4, 32},   {0x42, 2, 256, 4, 32},
  {0x43, 2, 512, 4, 32},   {0x44, 2, 1024, 4, 32},  {0x45, 2, 2048, 4, 32},
  {0x48, 2, 3072, 12, 64}, {0x49, 2, 4096, 16, 64}, {0x4e, 2, 6144, 24, 64},
  {0x60, 1, 16, 8, 64},    {0x66, 1, 8, 4, 64},     {0x67, 1, 16, 4, 64},
  {0x68, 1, 32, 4, 64},    {0x78, 2, 1024, 4, 64},  {0x79, 2, 128, 8, 64},
  {0x7a, 2, 256, 8, 64},   {0x7b, 2, 512, 8, 64},   {0x7c, 2, 1024, 8, 64},
  {0x7d, 2, 2048, 8, 64},  {0x7f, 2, 512, 2, 64},   {0x80, 2, 512, 8, 64},
  {0x82, 2, 256, 8, 32},   {0x83, 2, 512, 8, 32},   {0x84, 2, 1024, 8, 32},
  {0x85, 2, 2048, 8, 32},  {0x86, 2, 512, 4, 64},   {0x87, 2, 1024, 8, 64},
};

static void decode_descriptor(const cpu_model_info *info, unsigned code, cache_desc *level1,
                              cache_desc *level2)
{
  // On family 15 model 6 this descriptor describes a level-3 cache.
  if (code == 0x49 && info->family == 15 && info->model == 6)
    return;
  for (const cache_descriptor &d : leaf2_descriptors)
    if (d.code == code) {
      cache_desc *level = d.level == 1 ? level1 : level2;
      *level = {d.size_kib, d.associativity, d.line_size};
      return;
    }
}

static void read_leaf2_caches(const cpuid_ops *ops, const cpu_model_info *info,
                              cache_desc *level1, cache_desc *level2)
{
  unsigned r[4];
  query(ops, 2, 0, r);
  // The low byte of EAX says how often the leaf has to be queried. It is a count, not a
  // descriptor, so it is cleared in each round before the registers are decoded.
  unsigned rounds = r[0] & 0xff;
  for (unsigned round = 0; round < rounds; round++) {
    if (round > 0)
      query(ops, 2, 0, r);
    r[0] &= ~0xffu;
    for (unsigned word : r) {
      // A set top bit marks a register that holds no valid descriptors.
      if (word >> 31)
        continue;
      // Bytes are taken from high to low, and a later descriptor for the same level replaces an
      // earlier one.
      for (int shift = 24; shift >= 0; shift -= 8)
        decode_descriptor(info, (word >> shift) & 0xff, level1, level2);
    }
  }
}

static void read_leaf4_caches(const cpuid_ops *ops, cache_desc *level1, cache_desc *level2,
                              cache_desc *level3)
{
  unsigned r[4];
  for (unsigned subleaf = 0;; subleaf++) {
    query(ops, 4, subleaf, r);
    unsigned type = r[0] & 0x1f;
    // Type 0 ends the list of caches; it is the loop's only way out.
    if (type == 0)
      break;
    // Data (1) and unified (3) caches count. An instruction cache also reports level 1 and would
    // otherwise overwrite the data cache.
    if (type != 1 && type != 3)
      continue;
    cache_desc c;
    // The fields are stored minus one. EBX 0x01c0003f with ECX 63 means 8 ways, 64-byte lines, 1
    // partition and 64 sets, so 8 * 64 * 1 * 64 / 1024 = 32 KiB.
    c.associativity = (r[1] >> 22) + 1;
    c.line_size = (r[1] & 0xfff) + 1;
    unsigned partitions = ((r[1] >> 12) & 0x3ff) + 1;
    unsigned sets = r[2] + 1;
    // The byte count is formed in 64 bits, since it can exceed 32 bits before the division.
    c.size_kib = (unsigned)((unsigned long long)c.associativity * c.line_size * partitions
                            * sets / 1024);
    switch ((r[0] >> 5) & 7) {
    case 1:
      *level1 = c;
      break;
    case 2:
      *level2 = c;
      break;
    case 3:
      *level3 = c;
      break;
    }
  }
}

// Appends the three cache parameters; nothing when the caches are unknown.
static void grow_cache_text(obstack *ob, const cpuid_ops *ops, const cpu_model_info *info)
{
  cache_desc level1 = {0, 0, 0}, level2 = {0, 0, 0}, level3 = {0, 0, 0};
  switch (info->vendor) {
  case vendor_auth:
  case vendor_cent:
  case vendor_cyri:
  case vendor_geod:
    if (info->ext_level < 0x80000005)
      return;
    read_extended_level1(ops, &level1);
    // Without this leaf level 2 stays zero, and the text then gives l2-cache-size=0.
    if (info->ext_level >= 0x80000006)
      read_extended_level2(ops, &level2);
    break;
  case vendor_genu:
  case vendor_sh:
    if (info->max_level >= 4)
      read_leaf4_caches(ops, &level1, &level2, &level3);
    else if (info->max_level >= 2)
      read_leaf2_caches(ops, info, &level1, &level2);
    else
      return;
    // The leaves described no data cache, so no parameters are written instead of zeros.
    if (level1.size_kib == 0)
      return;
    // l2-cache-size reports the outermost cache found: 256 KiB at level 2 with 8192 KiB at level 3
    // is written as 8192.
    if (level3.size_kib != 0)
      level2 = level3;
    if (level2.size_kib == 0 && info->ext_level >= 0x80000006)
      read_extended_level2(ops, &level2);
    break;
  default:
    return;
  }
  char text[160];
  // The trailing space separates this from the -mtune= that describe_host_cpu appends next. Even
  // with three ten-digit numbers the text is 104 characters long, which fits the buffer.
  snprintf(text, sizeof text,
           "--param l1-cache-size=%u --param l1-cache-line-size=%u --param l2-cache-size=%u ",
           level1.size_kib, level1.line_size, level2.size_kib);
  obstack_grow_text(ob, text);
}

struct model_name {
  unsigned char model;
  const char *name;
};

// Family 6 models.  0x55 is decided by its features.
static const model_name family6_models[] = {
  {0x0f, "core2"},           {0x17, "core2"},           {0x1d, "core2"},
  {0x1a, "nehalem"},         {0x1e, "nehalem"},         {0x1f, "nehalem"},
  {0x2e, "nehalem"},         {0x25, "westmere"},        {0x2c, "westmere"},
  {0x2f, "westmere"},        {0x1c, "bonnell"},         {0x26, "bonnell"},
  {0x2a, "sandybridge"},     {0x2d, "sandybridge"},     {0x37, "silvermont"},
  {0x4a, "silvermont"},      {0x4c, "silvermont"},      {0x4d, "silvermont"},
  {0x5a, "silvermont"},      {0x5d, "silvermont"},      {0x75, "silvermont"},
  {0x3a, "ivybridge"},       {0x3e, "ivybridge"},       {0x3c, "haswell"},
  {0x3f, "haswell"},         {0x45, "haswell"},         {0x46, "haswell"},
  {0x3d, "broadwell"},       {0x47, "broadwell"},       {0x4f, "broadwell"},
  {0x56, "broadwell"},       {0x4e, "skylake"},         {0x5e, "skylake"},
  {0x8e, "skylake"},         {0x9e, "skylake"},         {0xa5, "skylake"},
  {0xa6, "skylake"},         {0x57, "knl"},             {0x5c, "goldmont"},
  {0x5f, "goldmont"},        {0x66, "cannonlake"},      {0x6a, "icelake-server"},
  {0x6c, "icelake-server"},  {0x7a, "goldmont-plus"},   {0x7d, "icelake-client"},
  {0x7e, "icelake-client"},  {0x9d, "icelake-client"},  {0x85, "knm"},
  {0x86, "tremont"},         {0x96, "tremont"},         {0x9c, "tremont"},
  {0x8c, "tigerlake"},       {0x8d, "tigerlake"},       {0x8f, "sapphirerapids"},
  {0xcf, "sapphirerapids"},  {0x97, "alderlake"},       {0x9a, "alderlake"},
  {0xaa, "alderlake"},       {0xac, "alderlake"},       {0xb7, "alderlake"},
  {0xba, "alderlake"},       {0xbe, "alderlake"},       {0xbf, "alderlake"},
  {0xa7, "rocketlake"},      {0xad, "graniterapids"},   {0xae, "graniterapids-d"},
  {0xaf, "sierraforest"},    {0xb6, "grandridge"},
};

// A feature and the name it gives, tried in order.
struct feature_name {
  int feature;
  const char *name;
};

// The order of the rows decides the name, because features of a newer generation usually come on
// top of the older ones. A processor with both avx512f and serialize is named by an AVX-512 row,
// and avx2, which many of the others also have, must stay last.
static const feature_name avx_generations[] = {
  {feature_amx_complex, "graniterapids-d"},
  {feature_amx_fp16, "graniterapids"},
  {feature_avxvnniint8, "sierraforest"},
  {feature_avx512vp2intersect, "tigerlake"},
  {feature_tsxldtrk, "sapphirerapids"},
  {feature_avx512bf16, "cooperlake"},
  {feature_wbnoinvd, "icelake-server"},
  {feature_avx512bitalg, "icelake-client"},
  {feature_avx512vbmi, "cannonlake"},
  {feature_avx5124vnniw, "knm"},
  {feature_avx512er, "knl"},
  {feature_avx512f, "skylake-avx512"},
  {feature_serialize, "alderlake"},
  {feature_clflushopt, "skylake"},
  {feature_adx, "broadwell"},
  {feature_avx2, "haswell"},
};

static const feature_name sse42_generations[] = {
  {feature_gfni, "tremont"},
  {feature_sgx, "goldmont-plus"},
  {feature_xsave, "goldmont"},
  {feature_movbe, "silvermont"},
};

static const char *first_feature_name(const cpu_model_info *info, const feature_name *rows,
                                      size_t count, const char *otherwise)
{
  for (size_t i = 0; i < count; i++)
    if (has_feature(info, rows[i].feature))
      return rows[i].name;
  return otherwise;
}

static const char *family6_model_name(const cpu_model_info *info)
{
  // Three names share this model. avx512bf16 is tested before avx512vnni, so a processor with both
  // is cooperlake.
  if (info->model == 0x55) {
    if (has_feature(info, feature_avx512bf16))
      return "cooperlake";
    return has_feature(info, feature_avx512vnni) ? "cascadelake" : "skylake-avx512";
  }
  for (const model_name &m : family6_models)
    if (m.model == info->model)
      return m.name;
  // Null sends pentium_pro_name on to its feature tests.
  return nullptr;
}

static const char *pentium_pro_name(const cpu_model_info *info, bool arch)
{
  if (info->family == 6)
    if (const char *name = family6_model_name(info))
      return name;
  // Only arch goes on to derive a name from features; an unlisted model is tuned as generic.
  if (!arch)
    return "generic";
  auto has = [info](int f) { return has_feature(info, f); };
  bool cent = info->vendor == vendor_cent;
  // Tests run from newer sets to older ones, as a processor with AVX would also pass the SSE tests
  // below. With adx and avx2 but no feature of an earlier row, the result is broadwell; with AVX
  // alone it is sandybridge.
  if (has(feature_avx))
    return first_feature_name(info, avx_generations,
                              sizeof avx_generations / sizeof *avx_generations, "sandybridge");
  if (has(feature_sse4_2))
    return first_feature_name(info, sse42_generations,
                              sizeof sse42_generations / sizeof *sse42_generations, "nehalem");
  if (has(feature_ssse3))
    return has(feature_movbe) ? "bonnell" : "core2";
  if (has(feature_lm))
    return "x86-64";
  if (has(feature_sse3))
    return cent ? "c7" : "pentium-m";
  if (has(feature_sse2))
    return "pentium-m";
  if (has(feature_sse)) {
    if (cent)
      return info->model >= 9 ? "nehemiah" : "c3-2";
    return "pentium3";
  }
  return has(feature_mmx) ? "pentium2" : "pentiumpro";
}

static const char *generic_name(const cpu_model_info *info, bool arch)
{
  if (!arch)
    return "generic";
  auto has = [info](int f) { return has_feature(info, f); };
  if (has(feature_ssse3))
    return "core2";
  if (has(feature_sse3))
    return has(feature_lm) ? "nocona" : "prescott";
  if (has(feature_lm))
    return "x86-64";
  if (has(feature_sse2))
    return "pentium4";
  if (has(feature_cmov))
    return "pentiumpro";
  if (has(feature_mmx))
    return "pentium-mmx";
  if (has(feature_cmpxchg8b))
    return "pentium";
  return "i386";
}

static const char *processor_name(const cpu_model_info *info, bool arch)
{
  auto has = [info](int f) { return has_feature(info, f); };
  bool cent = info->vendor == vendor_cent;
  switch (info->type) {
  case class_i486:
    // The finer names are given for arch only; tune gets the plain i486.
    if (cent && arch) {
      if (info->model >= 6)
        return "c3";
      return has(feature_3dnow) ? "winchip2" : "winchip-c6";
    }
    return "i486";
  case class_pentium:
    return arch && has(feature_mmx) ? "pentium-mmx" : "pentium";
  case class_k6:
    return arch && has(feature_3dnow) ? "k6-3" : "k6";
  case class_athlon:
    return arch && has(feature_sse) ? "athlon-4" : "athlon";
  case class_k8:
    if (!arch)
      return "k8";
    if (cent) {
      if (has(feature_sse4_1))
        return "nano-3000";
      if (has(feature_ssse3))
        return "nano";
      return has(feature_sse3) ? "eden-x2" : "k8";
    }
    return has(feature_sse3) ? "k8-sse3" : "k8";
  case class_pentium_pro:
    return pentium_pro_name(info, arch);
  // The vendor rules already chose this name, and it serves arch and tune alike.
  case class_named:
    return info->class_name;
  default:
    return generic_name(info, arch);
  }
}

static void grow_isa_options(obstack *ob, const cpu_model_info *info, bool is_64bit)
{
  for (const isa_row &row : isa_table) {
    if (!row.option)
      continue;
    // Missing features are written out too, so that the text switches off what the processor name
    // would otherwise imply.
    if (has_feature(info, row.feature)) {
      // The user-interrupt instructions exist only in 64-bit code.
      if (row.feature == feature_uintr && !is_64bit)
        continue;
      obstack_1grow(ob, ' ');
      obstack_grow_text(ob, row.option);
    } else {
      obstack_grow_text(ob, " -mno-");
      // Skips the leading "-m" of the option: "-mavx2" becomes " -mno-avx2".
      obstack_grow_text(ob, row.option + 2);
    }
  }
}

char *describe_host_cpu(const char *kind, const char *bits, const cpuid_ops *ops)
{
  bool arch = strcmp(kind, "arch") == 0;
  if (!arch && strcmp(kind, "tune") != 0)
    return nullptr;
  if (strcmp(bits, "32") != 0 && strcmp(bits, "64") != 0)
    return nullptr;

  // The arguments are checked before the obstack exists, so the early returns have nothing to
  // release.
  obstack ob;
  obstack_init(&ob);
  cpu_model_info info;
  // On failure the features and levels say nothing useful, so the name is i386 and neither caches
  // nor extensions are added.
  if (!cpu_indicator_init(ops, &info)) {
    obstack_grow_text(&ob, "-m");
    obstack_grow_text(&ob, kind);
    obstack_grow_text(&ob, "=i386");
  } else {
    if (!arch)
      grow_cache_text(&ob, ops, &info);
    obstack_grow_text(&ob, "-m");
    obstack_grow_text(&ob, kind);
    obstack_1grow(&ob, '=');
    obstack_grow_text(&ob, processor_name(&info, arch));
    if (arch)
      grow_isa_options(&ob, &info, strcmp(bits, "64") == 0);
  }
  obstack_1grow(&ob, '\0');
  // The finished text lives in the obstack, so it is copied before the obstack is freed. The
  // caller owns the copy.
  char *text = duplicate_string(static_cast<char *>(obstack_finish(&ob)));
  obstack_free(&ob, nullptr);
  return text;
}

char *local_cpu_detect(int argc, const char **argv)
{
  if (argc < 2)
    return nullptr;
  return describe_host_cpu(argv[0], argv[1], &host_cpuid_ops);
}
