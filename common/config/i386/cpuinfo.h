// Identification of the processor the driver runs on: vendor, family,
// model, instruction-set features with the operating system's support for
// their register state, and the class the vendor rules put it in.
#ifndef ZAV_COMMON_CONFIG_I386_CPUINFO_H
#define ZAV_COMMON_CONFIG_I386_CPUINFO_H

#include <cstdint>

// The two processor queries, behind a table so that tests can feed values.
struct cpuid_ops {
  // REGS receives EAX, EBX, ECX and EDX of cpuid LEAF, SUBLEAF.
  void (*cpuid)(void *context, unsigned leaf, unsigned subleaf, unsigned regs[4]);
  // The extended control register INDEX.
  uint64_t (*xgetbv)(void *context, unsigned index);
  void *context;
};

// The instructions of the processor the driver runs on.
extern const cpuid_ops host_cpuid_ops;

// Vendors, named by the first four characters of their cpuid vendor text.
// A "Cent" processor of base family 7 or above counts as "  Sh".
enum cpu_vendor {
  vendor_genu = 1,
  vendor_auth = 2,
  vendor_sh = 3,
  vendor_other = 4,
  vendor_cent = 5,
  vendor_cyri = 6,
  vendor_geod = 7,
};

// Feature numbers, in the order of isa_table.
enum cpu_feature {
  feature_cmov,
  feature_mmx,
  feature_popcnt,
  feature_sse,
  feature_sse2,
  feature_sse3,
  feature_ssse3,
  feature_sse4_1,
  feature_sse4_2,
  feature_avx,
  feature_avx2,
  feature_sse4a,
  feature_fma4,
  feature_xop,
  feature_fma,
  feature_avx512f,
  feature_bmi,
  feature_bmi2,
  feature_aes,
  feature_pclmul,
  feature_avx512vl,
  feature_avx512bw,
  feature_avx512dq,
  feature_avx512cd,
  feature_avx512er,
  feature_avx512pf,
  feature_avx512vbmi,
  feature_avx512ifma,
  feature_avx5124vnniw,
  feature_avx5124fmaps,
  feature_avx512vpopcntdq,
  feature_avx512vbmi2,
  feature_gfni,
  feature_vpclmulqdq,
  feature_avx512vnni,
  feature_avx512bitalg,
  feature_avx512bf16,
  feature_avx512vp2intersect,
  feature_3dnow,
  feature_3dnowp,
  feature_adx,
  feature_abm,
  feature_cldemote,
  feature_clflushopt,
  feature_clwb,
  feature_clzero,
  feature_cmpxchg16b,
  feature_cmpxchg8b,
  feature_enqcmd,
  feature_f16c,
  feature_fsgsbase,
  feature_fxsave,
  feature_hle,
  feature_ibt,
  feature_lahf_lm,
  feature_lm,
  feature_lwp,
  feature_lzcnt,
  feature_movbe,
  feature_movdir64b,
  feature_movdiri,
  feature_mwaitx,
  feature_osxsave,
  feature_pconfig,
  feature_pku,
  feature_prefetchwt1,
  feature_prfchw,
  feature_ptwrite,
  feature_rdpid,
  feature_rdrnd,
  feature_rdseed,
  feature_rtm,
  feature_serialize,
  feature_sgx,
  feature_sha,
  feature_shstk,
  feature_tbm,
  feature_tsxldtrk,
  feature_vaes,
  feature_waitpkg,
  feature_wbnoinvd,
  feature_xsave,
  feature_xsavec,
  feature_xsaveopt,
  feature_xsaves,
  feature_amx_tile,
  feature_amx_int8,
  feature_amx_bf16,
  feature_uintr,
  feature_hreset,
  feature_kl,
  feature_aeskle,
  feature_widekl,
  feature_avxvnni,
  feature_avx512fp16,
  feature_x86_64,
  feature_x86_64_v2,
  feature_x86_64_v3,
  feature_x86_64_v4,
  feature_avxifma,
  feature_avxvnniint8,
  feature_avxneconvert,
  feature_cmpccxadd,
  feature_amx_fp16,
  feature_prefetchi,
  feature_raoint,
  feature_amx_complex,
  feature_count
};

// Where the vendor rules put a processor.  The named class carries its
// processor name directly.
enum cpu_class {
  class_generic,
  class_i486,
  class_pentium,
  class_pentium_pro,
  class_k6,
  class_athlon,
  class_k8,
  class_named,
};

struct cpu_model_info {
  int vendor;            // cpu_vendor
  unsigned family;
  unsigned model;
  unsigned max_level;    // highest standard cpuid leaf
  unsigned ext_level;    // highest extended cpuid leaf
  unsigned type;         // cpu_class
  unsigned subtype;      // no finer classification is kept: always 0
  const char *class_name;   // the name of class_named
  uint32_t features[4];
};

inline bool has_feature(const cpu_model_info *info, int feature)
{
  return (info->features[feature / 32] >> (feature % 32)) & 1;
}

struct isa_row {
  const char *name;
  int feature;
  int priority;          // kept with the row; the driver does not use it
  const char *option;    // null when the feature has no option
};

extern const isa_row isa_table[feature_count];

// Fills INFO from the queries of OPS.  False when cpuid has no leaf 1,
// which leaves every field but max_level and vendor 0.
bool cpu_indicator_init(const cpuid_ops *ops, cpu_model_info *info);

#endif
