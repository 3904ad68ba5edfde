// The x86 option hooks: the hook table, the processor and tuning names,
// the optimization-level defaults and the handler of the -m options.

#include "common/config/i386/i386-common.h"

#include <cstring>

#include "diagnostic-core.h"
#include "opts-common.h"
#include "support/checked-alloc.h"
#include "vec.h"

// Supplies the x86 hooks gathered in target_hooks: name lists, optimization-level defaults and the
// handler of the -m options. ix86_handle_option first looks an option up in isa_entries; for an
// instruction set it computes the closure of bits to set or clear and passes it to
// apply_isa_change, which also marks those bits as explicitly chosen. The remaining options go
// through a switch. The settings live in the option_values passed in, so the order in which
// options are handled matters: a later one overrides the bits an earlier one touched.
const char *const x86_processor_table[] = {
    "i386", "i486", "i586", "pentium", "lakemont", "pentium-mmx", "winchip-c6", "winchip2",
    "c3", "samuel-2", "c3-2", "nehemiah", "c7", "esther", "i686", "pentiumpro", "pentium2",
    "pentium3", "pentium3m", "pentium-m", "pentium4", "pentium4m", "prescott", "nocona",
    "core2", "nehalem", "corei7", "westmere", "sandybridge", "corei7-avx", "ivybridge",
    "core-avx-i", "haswell", "core-avx2", "broadwell", "skylake", "skylake-avx512",
    "cannonlake", "icelake-client", "rocketlake", "icelake-server", "cascadelake",
    "tigerlake", "cooperlake", "sapphirerapids", "emeraldrapids", "alderlake", "raptorlake",
    "meteorlake", "graniterapids", "graniterapids-d", "bonnell", "atom", "silvermont", "slm",
    "goldmont", "goldmont-plus", "tremont", "gracemont", "sierraforest", "grandridge", "knl",
    "knm", "intel", "geode", "k6", "k6-2", "k6-3", "athlon", "athlon-tbird", "athlon-4",
    "athlon-xp", "athlon-mp", "x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4", "eden-x2",
    "nano", "nano-1000", "nano-2000", "nano-3000", "nano-x2", "eden-x4", "nano-x4",
    "lujiazui", "k8", "k8-sse3", "opteron", "opteron-sse3", "athlon64", "athlon64-sse3",
    "athlon-fx", "amdfam10", "barcelona", "bdver1", "bdver2", "bdver3", "bdver4", "znver1",
    "znver2", "znver3", "znver4", "znver5", "btver1", "btver2", "generic",
    // CPU family names: known to the processor table, but no -march= values.
    "amd", "amdfam10h", "amdfam15h", "amdfam17h", "amdfam19h", "shanghai", "istanbul"};
// Counts only the names valid for -march=. The family names must stay at the end of the table,
// behind this count, or x86_list_cpu_arguments would offer them as values.
const size_t x86_processor_count = 107;
// Adding a name breaks the build until the counts agree: 107 values plus 7 family names. A new
// -march= value has to raise both this 107 and x86_processor_count.
static_assert(sizeof x86_processor_table / sizeof *x86_processor_table == 107 + 7, "");

const char *const x86_tuning_names[] = {
    "generic", "i386", "i486", "pentium", "lakemont", "pentiumpro", "pentium4", "nocona",
    "core2", "nehalem", "sandybridge", "haswell", "bonnell", "silvermont", "goldmont",
    "goldmont-plus", "tremont", "sierraforest", "grandridge", "knl", "knm", "skylake",
    "skylake-avx512", "cannonlake", "icelake-client", "icelake-server", "cascadelake",
    "tigerlake", "cooperlake", "sapphirerapids", "alderlake", "rocketlake", "graniterapids",
    "graniterapids-d", "intel", "lujiazui", "geode", "k6", "athlon", "k8", "amdfam10",
    "bdver1", "bdver2", "bdver3", "bdver4", "btver1", "btver2", "znver1", "znver2", "znver3",
    "znver4", "znver5"};
const size_t x86_tuning_count = sizeof x86_tuning_names / sizeof *x86_tuning_names;
// Adding or dropping a tuning name stops the build until this number is adjusted too.
static_assert(sizeof x86_tuning_names / sizeof *x86_tuning_names == 52, "");

// Each row gives the levels it applies to, the option, its text argument and its value. The table
// is handed on without a length, and the levels_end row marks its end.
const option_default_row x86_optimization_defaults[] = {
    {levels_2_plus, OPT_free, nullptr, 1},
    {levels_2_plus, OPT_freorder_blocks_and_partition, nullptr, 1},
    {levels_2_plus, OPT_freorder_blocks_algorithm_, nullptr, 1},
    {levels_2_plus_speed, OPT_funroll_loops, nullptr, 1},
    {levels_2_plus_speed, OPT_munroll_only_small_loops, nullptr, 1},
    {levels_all, OPT_frename_registers, nullptr, 0},
    {levels_all, OPT_fweb, nullptr, 0},
    {levels_all, OPT_fschedule_insns, nullptr, 0},
    {levels_end, 0, nullptr, 0}};

// ------------------------------------------------------ instruction sets

// Each instruction set with its bit and the sets it needs.  Turning one
// on turns on everything it needs, turning it off turns off everything
// that needs it; the closures are computed from these direct needs.
struct isa_entry {
  // The option index, the flag word (1 or 2) and the bit within that word. Word and bit together
  // identify the entry in an isa_set, so no two entries may share them.
  x86_isa_bit where;
  bool vector;  // floating-point or vector state: off under -mgeneral-regs-only
  // Option indexes of the direct needs, with unused slots set to none. Each index must have its
  // own row in isa_entries, because add_needs uses the result of isa_position without checking for
  // -1.
  size_t needs[3];
};

#define W1(name, bit, vector, ...) {{OPT_m##name, 1, bit}, vector, {__VA_ARGS__}}
#define W2(name, bit, vector, ...) {{OPT_m##name, 2, bit}, vector, {__VA_ARGS__}}
// Fills unused slots of needs; add_needs skips it.
static const size_t none = option_count;

// Only direct needs are listed, since the closures follow the chain: avx2 names avx, and sse4_2
// down to sse come in through that. The order of the rows has no meaning, as lookups go by option
// index.
static const isa_entry isa_entries[] = {
    W1(3dnow, 2, true, OPT_mmmx, none, none),
    W1(3dnowa, 3, true, OPT_m3dnow, none, none),
    W1(64, 4, false, none, none, none),
    W1(abm, 5, false, OPT_mpopcnt, none, none),
    W1(adx, 6, false, none, none, none),
    W1(aes, 7, true, OPT_msse2, none, none),
    W1(avx, 8, true, OPT_msse4_2, none, none),
    W1(avx2, 9, true, OPT_mavx, none, none),
    W1(avx512bitalg, 10, true, OPT_mavx512bw, none, none),
    W1(avx512bw, 11, true, OPT_mavx512f, none, none),
    W1(avx512cd, 12, true, OPT_mavx512f, none, none),
    W1(avx512dq, 13, true, OPT_mavx512f, none, none),
    W1(avx512er, 14, true, OPT_mavx512f, none, none),
    W1(avx512f, 15, true, OPT_mavx2, OPT_mfma, OPT_mf16c),
    W1(avx512ifma, 16, true, OPT_mavx512f, none, none),
    W1(avx512pf, 17, true, OPT_mavx512f, none, none),
    W1(avx512vbmi, 18, true, OPT_mavx512bw, none, none),
    W1(avx512vbmi2, 19, true, OPT_mavx512bw, none, none),
    W1(avx512vl, 20, true, OPT_mavx512f, none, none),
    W1(avx512vnni, 21, true, OPT_mavx512f, none, none),
    W1(avx512vpopcntdq, 22, true, OPT_mavx512f, none, none),
    W1(bmi, 23, false, none, none, none),
    W1(bmi2, 24, false, none, none, none),
    W1(clflushopt, 25, false, none, none, none),
    W1(clwb, 26, false, none, none, none),
    W1(crc32, 27, false, none, none, none),
    W1(f16c, 28, true, OPT_mavx, none, none),
    W1(fma, 29, true, OPT_mavx, none, none),
    W1(fma4, 30, true, OPT_msse4a, OPT_mavx, none),
    W1(fsgsbase, 31, false, none, none, none),
    W1(fxsr, 32, false, none, none, none),
    W1(gfni, 33, true, none, none, none),
    W1(lwp, 34, false, none, none, none),
    W1(lzcnt, 35, false, none, none, none),
    W1(mmx, 36, true, none, none, none),
    W1(movdiri, 37, false, none, none, none),
    W1(sse4_1, 38, true, OPT_mssse3, none, none),
    W1(pclmul, 39, true, OPT_msse2, none, none),
    W1(pku, 40, false, none, none, none),
    W1(popcnt, 41, false, none, none, none),
    W1(prefetchwt1, 42, false, none, none, none),
    W1(prfchw, 43, false, none, none, none),
    W1(rdrnd, 44, false, none, none, none),
    W1(rdseed, 45, false, none, none, none),
    W1(rtm, 46, false, none, none, none),
    W1(sahf, 47, false, none, none, none),
    W1(sha, 48, true, OPT_msse2, none, none),
    W1(shstk, 49, false, none, none, none),
    W1(sse, 50, true, none, none, none),
    W1(sse2, 51, true, OPT_msse, none, none),
    W1(sse3, 52, true, OPT_msse2, none, none),
    W1(sse4_2, 53, true, OPT_msse4_1, none, none),
    W1(sse4a, 54, true, OPT_msse3, none, none),
    W1(ssse3, 55, true, OPT_msse3, none, none),
    W1(tbm, 56, false, none, none, none),
    W1(vpclmulqdq, 57, true, OPT_mavx, OPT_mpclmul, none),
    W1(x32, 58, false, none, none, none),
    W1(xop, 59, true, OPT_mfma4, none, none),
    W1(xsave, 60, false, none, none, none),
    W1(xsavec, 61, false, OPT_mxsave, none, none),
    W1(xsaveopt, 62, false, OPT_mxsave, none, none),
    W1(xsaves, 63, false, OPT_mxsave, none, none),
    W2(amx_bf16, 0, true, OPT_mamx_tile, none, none),
    W2(amx_complex, 1, true, OPT_mamx_tile, none, none),
    W2(amx_fp16, 2, true, OPT_mamx_tile, none, none),
    W2(amx_int8, 3, true, OPT_mamx_tile, none, none),
    W2(amx_tile, 4, true, none, none, none),
    W2(avx5124fmaps, 5, true, OPT_mavx512f, none, none),
    W2(avx5124vnniw, 6, true, OPT_mavx512f, none, none),
    W2(avx512bf16, 7, true, OPT_mavx512bw, none, none),
    W2(avx512fp16, 8, true, OPT_mavx512bw, none, none),
    W2(avx512vp2intersect, 9, true, OPT_mavx512f, none, none),
    W2(avxifma, 10, true, OPT_mavx2, none, none),
    W2(avxneconvert, 11, true, OPT_mavx2, none, none),
    W2(avxvnni, 12, true, OPT_mavx2, none, none),
    W2(avxvnniint8, 13, true, OPT_mavx2, none, none),
    W2(cldemote, 14, false, none, none, none),
    W2(clzero, 15, false, none, none, none),
    W2(cmpccxadd, 16, false, none, none, none),
    W2(cx16, 17, false, none, none, none),
    W2(enqcmd, 18, false, none, none, none),
    W2(hle, 19, false, none, none, none),
    W2(hreset, 20, false, none, none, none),
    W2(kl, 21, false, none, none, none),
    W2(movbe, 22, false, none, none, none),
    W2(movdir64b, 23, false, none, none, none),
    W2(mwait, 24, false, none, none, none),
    W2(mwaitx, 25, false, none, none, none),
    W2(pconfig, 26, false, none, none, none),
    W2(prefetchi, 27, false, none, none, none),
    W2(ptwrite, 28, false, none, none, none),
    W2(raoint, 29, false, none, none, none),
    W2(rdpid, 30, false, none, none, none),
    W2(serialize, 31, false, none, none, none),
    W2(sgx, 32, false, none, none, none),
    W2(tsxldtrk, 33, false, none, none, none),
    W2(uintr, 34, false, none, none, none),
    W2(vaes, 35, true, OPT_mavx2, none, none),
    W2(waitpkg, 36, false, none, none, none),
    W2(wbnoinvd, 37, false, none, none, none),
    W2(widekl, 38, false, OPT_mkl, none, none),
};
#undef W1
#undef W2
static const size_t isa_count = sizeof isa_entries / sizeof *isa_entries;

// Returns the row of the option, or -1 when it is not an instruction-set option. The handler
// relies on the -1 to pass on to its switch.
static int isa_position(size_t index) {
  for (size_t i = 0; i < isa_count; i++)
    if (isa_entries[i].where.option_index == index)
      return (int)i;
  return -1;
}

// The result points into the constant table, so it stays valid and must not be freed. It is null
// for an option that is not an instruction set.
const x86_isa_bit *x86_find_isa_option(size_t index) {
  int i = isa_position(index);
  return i < 0 ? nullptr : &isa_entries[i].where;
}

// Bits in both words.
struct isa_set {
  uint64_t word[2];
};

static void add_bit(isa_set *set, const isa_entry &e) {
  // Words are numbered from 1 but the array from 0. The constant has to be 64 bits wide, because
  // bits go up to 63.
  set->word[e.where.word - 1] |= 1ULL << e.where.bit;
}

static bool set_holds(const isa_set &set, const isa_entry &e) {
  return set.word[e.where.word - 1] & (1ULL << e.where.bit);
}

// Everything entry I needs, itself included.
static void add_needs(isa_set *set, size_t i) {
  // A bit already present means its needs have been or are being added. This saves repeated walks
  // where paths meet, as avx512f reaches avx through avx2, fma and f16c, and it would also end a
  // cycle.
  if (set_holds(*set, isa_entries[i]))
    return;
  add_bit(set, isa_entries[i]);
  for (size_t need : isa_entries[i].needs)
    if (need != none)
      add_needs(set, (size_t)isa_position(need));
}

// For avx this gives seven bits: avx, sse4_2, sse4_1, ssse3, sse3, sse2 and sse.
static isa_set implied_set(size_t i) {
  isa_set set = {{0, 0}};
  add_needs(&set, i);
  return set;
}

// Everything that needs entry I, itself included.
static isa_set dependent_set(size_t i) {
  isa_set set = {{0, 0}};
  // The table has no reverse links, so each entry's closure is computed and tested for entry I.
  // For avx512bw the result is avx512bw itself with avx512bitalg, avx512vbmi, avx512vbmi2,
  // avx512bf16 and avx512fp16.
  for (size_t j = 0; j < isa_count; j++)
    if (set_holds(implied_set(j), isa_entries[i]))
      add_bit(&set, isa_entries[j]);
  return set;
}

// Sets or clears the bits in both flag words and records them as explicit either way, so that a
// set switched off can be told from one never mentioned. After -mavx2 and then -mno-avx, avx and
// avx2 are off while sse4_2 and the sets below it stay on.
static void apply_isa_change(option_values *state, const isa_set &bits, bool on) {
  int64_t *words[2] = {&state->ix86_isa_flags, &state->ix86_isa_flags2};
  int64_t *explicit_words[2] = {&state->ix86_isa_flags_explicit,
                                &state->ix86_isa_flags2_explicit};
  for (int w = 0; w < 2; w++) {
    // The work is done on unsigned values because bit 63, used by xsaves, is the sign bit of the
    // stored words.
    if (on)
      *words[w] = (int64_t)((uint64_t)*words[w] | bits.word[w]);
    else
      *words[w] = (int64_t)((uint64_t)*words[w] & ~bits.word[w]);
    *explicit_words[w] = (int64_t)((uint64_t)*explicit_words[w] | bits.word[w]);
  }
}

// ----------------------------------------------------------- the handler

static void handle_obsolete_alignment(option_values *state, const decoded_option *option,
                                      location_t location, const char *what,
                                      const char **field) {
  // The warning comes before the argument is looked at, so a bad argument gets both the warning
  // and an error. Any other text in WHAT is taken as loops.
  if (strcmp(what, "functions") == 0)
    warning_at(location, 0, "%<-malign-functions%> is obsolete, use %<-falign-functions%>");
  else if (strcmp(what, "jumps") == 0)
    warning_at(location, 0, "%<-malign-jumps%> is obsolete, use %<-falign-jumps%>");
  else
    warning_at(location, 0, "%<-malign-loops%> is obsolete, use %<-falign-loops%>");
  (void)state;

  // The argument is stored as text; its value is the power of two.
  int error = 0;
  // A missing or empty argument is not parsed but sets the error directly.
  int64_t value = option->argument && *option->argument
                      ? parse_integer_argument(option->argument, &error, false)
                      : (error = 1, 0);
  if (error || value < 0) {
    report_decode_errors(location, option->option_index, option->typed_text,
                         option->argument, error_bad_integer, class_target);
    // On this path and on the range error below, the field keeps its former value.
    return;
  }
  // The old options took an exponent and the new ones take a byte count, so an argument of 4 is
  // stored as "16". The largest result, 65536, fits the buffer with its terminator.
  if (value <= 16) {
    char text[8];
    snprintf(text, sizeof text, "%d", 1 << value);
    *field = concat_on_option_obstack(text, nullptr);
    return;
  }
  if (strcmp(what, "functions") == 0)
    error_at(location, "%<-malign-functions=%d%> is not between 0 and %d", (int)value, 16);
  else if (strcmp(what, "jumps") == 0)
    error_at(location, "%<-malign-jumps=%d%> is not between 0 and %d", (int)value, 16);
  else
    error_at(location, "%<-malign-loops=%d%> is not between 0 and %d", (int)value, 16);
}

// Returns true on each path, also after reporting an error, so a bad argument shows up only as a
// diagnostic.
bool ix86_handle_option(option_values *state, option_values *, const decoded_option *option,
                        location_t location) {
  size_t index = option->option_index;
  int64_t value = option->decoded_value;

  int position = isa_position(index);
  if (position >= 0) {
    size_t i = (size_t)position;
    // Switching on brings in what the set needs; switching off removes what depends on it. Using
    // the wrong closure could leave a set enabled without its base.
    apply_isa_change(state, value ? implied_set(i) : dependent_set(i), value != 0);
    return true;
  }

  switch (index) {
  case OPT_mgeneral_regs_only: {
    // Only the positive form is expected here; there is no code to turn the vector sets back on.
    zav_assert(value);
    isa_set vector_bits = {{0, 0}};
    // The marked entries are cleared directly, without dependent_set. That is complete only as
    // long as each entry that needs a vector set is marked as vector itself, which a new row has
    // to respect.
    for (const isa_entry &e : isa_entries)
      if (e.vector)
        add_bit(&vector_bits, e);
    apply_isa_change(state, vector_bits, false);
    // The x87 unit has no row in isa_entries, so its flag is cleared separately.
    state->target_flags &= ~target_mask_80387;
    return true;
  }
  case OPT_malign_functions_:
    handle_obsolete_alignment(state, option, location, "functions",
                              &state->flag_align_functions_arg);
    return true;
  case OPT_malign_jumps_:
    handle_obsolete_alignment(state, option, location, "jumps", &state->flag_align_jumps_arg);
    return true;
  case OPT_malign_loops_:
    handle_obsolete_alignment(state, option, location, "loops", &state->flag_align_loops_arg);
    return true;
  case OPT_mbranch_cost_:
    if (value > 5) {
      error_at(location, "%<-mbranch-cost=%d%> is not between 0 and 5", (int)value);
      // After the error the cost is set to the upper limit, so later code does not see the
      // rejected number.
      state->ix86_branch_cost_arg = 5;
    }
    return true;
  default:
    // The stored value is all there is to it.
    return true;
  }
}

// --------------------------------------------------------- the other hooks

void x86_preset_option_defaults(option_values *state) {
  // Not yet decided: the target settles them once every option is read.
  state->flag_pcc_struct_return = 2;
  state->flag_asynchronous_unwind_tables = 2;
}

// The answer is the same whatever the options say.
int x86_unwind_info_kind(option_values *) { return unwind_info_tables; }

bool x86_check_split_stack(bool report, option_values *state) {
  if (state->ix86_libc == 1)
    return true;
  // With REPORT false the caller can ask about support without causing a diagnostic. No option
  // location is passed in, hence unknown_location.
  if (report)
    error_at(unknown_location, "%<-fsplit-stack%> currently only supported on KIV/Linux");
  return false;
}

vec<const char *> *x86_list_cpu_arguments(size_t index, const char *) {
  // Stays null for an option other than -march= and -mtune=, so callers must expect null. The
  // vector is created by the first push, and its elements point to constant strings.
  vec<const char *> *values = nullptr;
  if (index == OPT_march_) {
    for (size_t i = 0; i < x86_processor_count; i++)
      vec_safe_push(values, x86_processor_table[i]);
    // "native" is not in the processor table, so it is added here; the -mtune= list is given
    // without it.
    vec_safe_push(values, (const char *)"native");
  } else if (index == OPT_mtune_) {
    for (size_t i = 0; i < x86_tuning_count; i++)
      vec_safe_push(values, x86_tuning_names[i]);
  }
  return values;
}

// Hands the directory back unchanged and ignores the other arguments.
const char *keep_multilib_directory(const driver_switch *, int, const char *multilib_directory,
                                    const char *, const char *, const char *, const char *,
                                    const char *) {
  return multilib_directory;
}

// The initializers are matched by position, so their order must follow the fields of
// target_hook_table.
const target_hook_table target_hooks = {
    ix86_handle_option,
    x86_preset_option_defaults,
    x86_optimization_defaults,
    0x10002802,
    x86_unwind_info_kind,
    x86_check_split_stack,
    x86_list_cpu_arguments,
    keep_multilib_directory,
    false,
    true,
};
