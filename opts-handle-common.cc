// The handler of the language-independent options: help and version
// requests, warning control, the diagnostic engine's settings, sanitizer
// lists, debug formats and levels, and the option bundles.

#include "opts-handle-common.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "opt-suggestions.h"
#include "opts-help.h"
#include "opts.h"
#include "pretty-print.h"
#include "spellcheck.h"
#include "support/checked-alloc.h"
#include "vec.h"

// Applies one decoded option at a time to an options state. common_handle_option switches on the
// option index; a case writes fields of the state, settings of the diagnostic engine or a list,
// and unless it returns false, common_handle_option_auto then applies what the option implies.
// set_marks, a second record of the same type, tells which options were given explicitly, so that
// bundles such as the profile defaults leave those alone. The order of calls matters, since some
// cases build on what earlier options stored. Copied texts live on the option obstack, because the
// state holds only pointers to them.
vec<const char *> *help_class_requests;
// Shared by the whole process, unlike the fields of option_values: the -fcanon-prefix-map case
// sets it whatever state is being filled.
bool canon_prefix_map_flag;

#define SANITIZER(name, flags, recover, trap) {name, flags, sizeof name - 1, recover, trap}
// An entry can share bits with another: bounds-strict is 0x820000, which contains the 0x20000 of
// bounds, so turning bounds-strict off clears bounds too. parse_sanitizer_list reads the last two
// fields only to choose spelling hints, and its loops stop at the null name, which must stay last.
const sanitizer_name_entry sanitizer_name_table[] = {
    SANITIZER("address", 0x3, true, false),
    SANITIZER("hwaddress", 0x30000000, true, false),
    SANITIZER("kernel-address", 0x5, true, false),
    SANITIZER("kernel-hwaddress", 0x50000000, true, false),
    SANITIZER("pointer-compare", 0x4000000, true, false),
    SANITIZER("pointer-subtract", 0x8000000, true, false),
    SANITIZER("thread", 0x8, false, false),
    SANITIZER("leak", 0x10, false, false),
    SANITIZER("shift", 0x60, true, true),
    SANITIZER("shift-base", 0x20, true, true),
    SANITIZER("shift-exponent", 0x40, true, true),
    SANITIZER("integer-divide-by-zero", 0x80, true, true),
    SANITIZER("undefined", 0x37E7FE0, true, true),
    SANITIZER("unreachable", 0x100, false, true),
    SANITIZER("vla-bound", 0x200, true, true),
    SANITIZER("return", 0x800, false, true),
    SANITIZER("null", 0x400, true, true),
    SANITIZER("signed-integer-overflow", 0x1000, true, true),
    SANITIZER("bool", 0x2000, true, true),
    SANITIZER("enum", 0x4000, true, true),
    SANITIZER("float-divide-by-zero", 0x8000, true, true),
    SANITIZER("float-cast-overflow", 0x10000, true, true),
    SANITIZER("bounds", 0x20000, true, true),
    SANITIZER("bounds-strict", 0x820000, true, true),
    SANITIZER("alignment", 0x40000, true, true),
    SANITIZER("nonnull-attribute", 0x80000, true, true),
    SANITIZER("returns-nonnull-attribute", 0x100000, true, true),
    SANITIZER("object-size", 0x200000, true, true),
    SANITIZER("vptr", 0x400000, true, false),
    SANITIZER("pointer-overflow", 0x1000000, true, true),
    SANITIZER("builtin", 0x2000000, true, true),
    SANITIZER("shadow-call-stack", 0x80000000u, false, false),
    SANITIZER("all", 0xFFFFFFFFu, true, true),
    {nullptr, 0, 0, false, false}};
#undef SANITIZER

// These values must agree with the table above, since parse_sanitizer_list tests and repairs sets
// with them.
enum : uint32_t {
  // Shared by address (0x1 | 0x2) and kernel-address (0x1 | 0x4), so it tells that one of the two
  // is on but not which.
  sanitize_any_address = 0x1,
  sanitize_user_address = 0x2,
  sanitize_kernel_address = 0x4,
  sanitize_kernel_hwaddress = 0x40000000
};

// ------------------------------------------------------------- helpers

static bool mask_is_driver(unsigned mask) { return mask == class_driver; }


// The integer field of option INDEX, whatever its width.
static void store_int(option_values *state, size_t index, int64_t value) {
  void *field = option_variable_address(index, state);
  // Callers must name an option that has a field in the state.
  zav_assert(field);
  // wide_integer gives the width of the field. load_int passes the same flag, so both touch the
  // same number of bytes.
  store_option_integer(static_cast<char *>(field), option_table[index].wide_integer, value);
}

static int64_t load_int(option_values *state, size_t index) {
  void *field = option_variable_address(index, state);
  zav_assert(field);
  return load_option_integer(static_cast<const char *>(field), option_table[index].wide_integer);
}

// Stores the pointer and not the characters, so the text must outlive the state: callers pass an
// obstack copy, a literal or null. The assertion keeps a pointer from being written over a field
// of another kind.
static void store_string(option_values *state, size_t index, const char *text) {
  void *field = option_variable_address(index, state);
  zav_assert(field && option_table[index].variable_kind == kind_string);
  memcpy(field, &text, sizeof text);
}

// Null set_marks counts as nothing given explicitly, so the bundles then write over each field
// they cover.
static bool set_explicitly(const option_values *set_marks, size_t index) {
  return set_marks && option_set_explicitly(set_marks, index);
}

// Sets an option's field unless the user gave the option.
static void set_if_unset(option_values *state, const option_values *set_marks, size_t index,
                         int64_t value) {
  // No mark is set here, so a value that came from one bundle can still be replaced by a later
  // one.
  if (!set_explicitly(set_marks, index))
    store_int(state, index, value);
}

// Null gives an empty copy, not a null pointer.
static const char *copy_text(const char *text) {
  return concat_on_option_obstack(text ? text : "", nullptr);
}

// --------------------------------------------------- comma-separated lists

void split_commas_into_vector(deferred_option_list **holder, const char *text) {
  // The list is made on first use and kept through the holder, so a repeated option adds to the
  // earlier items.
  if (!*holder) {
    *holder = (deferred_option_list *)checked_calloc(1, sizeof **holder);
    vec_alloc((*holder)->entries, 1);
  }
  // The copy is the items' storage for the rest of the run.
  char *copy = concat_on_option_obstack(text, nullptr);
  // Unescaping happens in place. out cannot pass in, because a plain character keeps its size and
  // an escaped comma shrinks from two characters to one.
  char *item = copy, *out = copy;
  for (char *in = copy; *in; in++) {
    // A backslash keeps the comma after it: a\,b,c gives the items "a,b" and "c". Before any other
    // character the backslash is copied like the rest.
    if (in[0] == '\\' && in[1] == ',') {
      *out++ = ',';
      // Steps over the comma, since the loop itself only steps over the backslash.
      in++;
      continue;
    }
    // An item that ends in a comma is added even when empty, but the text after the last comma
    // only when it is not: "a,,b" gives three items and "a," gives one.
    if (*in == ',') {
      *out++ = '\0';
      deferred_option entry = {option_count, item, 1};
      vec_safe_push((*holder)->entries, entry);
      item = out;
      continue;
    }
    *out++ = *in;
  }
  *out = '\0';
  if (*item) {
    deferred_option entry = {option_count, item, 1};
    vec_safe_push((*holder)->entries, entry);
  }
}

// ------------------------------------------------------- patchable entry

bool parse_patchable_entry_counts(const char *text, bool report, int64_t *count,
                                  int64_t *start) {
  // A copy is needed because the comma is overwritten to end the first number.
  char *copy = duplicate_string(text);
  char *comma = strchr(copy, ',');
  int error = 0, start_error = 0;
  // Without a comma *start is not written, yet the range check below reads it, so the caller must
  // have set it. With 0 there, "16" gives 16 and 0. "16,4" is valid, while "4,16" fails because
  // the start exceeds the count.
  if (comma)
    *comma = '\0';
  *count = parse_integer_argument(copy, &error, false);
  if (comma)
    *start = parse_integer_argument(comma + 1, &start_error, false);
  free(copy);
  // A failed parse gives -1, which is out of range like any negative.
  bool valid = *count >= 0 && *count <= 65535 && *start >= 0 && *start <= 65535 &&
               *start <= *count && !error && !start_error;
  // The outputs keep whatever was parsed, so use them only when the result is true.
  if (!valid && report)
    error_at(unknown_location, "invalid arguments for %<-fpatchable-function-entry%>");
  return valid;
}

// Sets both outputs to 0 first, which parse_patchable_entry_counts relies on for a text without a
// comma. A null text succeeds with that pair and nothing is parsed.
bool read_patchable_entry_option(const char *text, bool report, int64_t *count,
                                 int64_t *start) {
  *count = 0;
  *start = 0;
  if (!text)
    return true;
  return parse_patchable_entry_counts(text, report, count, start);
}

// ------------------------------------------------------------ alignment

bool parse_alignment_values(const char *text, const char *name, vec<int> **values,
                            bool report, location_t location) {
  // Numbers are appended to *values and the whole vector is counted afterwards, so pass an empty
  // one. The caller frees it after a failure too, since the pieces before a bad one are already in
  // it. "16:8:32" gives 16, 8 and 32.
  char *copy = duplicate_string(text);
  bool valid = true;
  for (char *piece = copy;;) {
    char *colon = strchr(piece, ':');
    if (colon)
      *colon = '\0';
    int error = 0;
    // An empty piece, as in "16::8" or after a final colon, is an error and never reaches the
    // integer parser.
    int64_t v = *piece ? parse_integer_argument(piece, &error, false) : (error = 1, -1);
    if (error || v < 0) {
      if (report)
        error_at(location, "invalid arguments for %<-falign-%s%> option: %qs", name, text);
      valid = false;
      break;
    }
    // A value above 65536 is stored as 65537, so that it fits an int and the check below still
    // finds it too large. The cast alone could turn a huge number into one that looks valid.
    vec_safe_push(*values, (int)(v > 65537 ? 65537 : v));
    if (!colon)
      break;
    piece = colon + 1;
  }
  free(copy);
  if (!valid)
    return false;
  // Between one and four numbers are accepted, so a fifth is rejected only after all were read.
  unsigned n = vec_safe_length(*values);
  if (n < 1 || n > 4) {
    if (report)
      error_at(location, "invalid number of arguments for %<-falign-%s%> option: %qs", name,
               text);
    return false;
  }
  for (int v : **values)
    if (v > 65536) {
      if (report)
        error_at(location, "%<-falign-%s%> is not between 0 and %d", name, 65536);
      return false;
    }
  return true;
}

// Checks the text and reports errors, but changes the two fields only if the first number is 0.
// Reading that element is possible because a successful parse has stored at least one. For "16:8"
// both fields stay as they were.
void apply_alignment_option(location_t location, const char *text, const char *name,
                            int *flag_field, const char **string_field) {
  vec<int> *values = nullptr;
  if (parse_alignment_values(text, name, &values, true, location) && (*values)[0] == 0) {
    // An alignment of 0 asks for the default one.
    *flag_field = 1;
    *string_field = nullptr;
  }
  vec_free(values);
}

// ---------------------------------------------------------- debug levels

int debug_set_to_format(int set) {
  // The bit count below is undefined for 0, so the empty set must be answered first.
  if (set == 0)
    return 0;
  // Only a single format may be passed: for a set of 12, 12 & 11 is 8, and the assertion fails.
  zav_assert((set & (set - 1)) == 0);
  int bit = __builtin_ctz((unsigned)set);
  zav_assert(bit <= 5);
  return bit;
}

// The bit number is the index, so a set of 8 gives bit 3 and "ctf"; the names must stay in the
// order of the bits. Bit 5 passes debug_set_to_format but has no name, hence the second assertion.
// The text is static and is not freed.
const char *debug_format_name(int set) {
  static const char *const names[] = {"none", "dwarf-2", "vms", "ctf", "btf"};
  int bit = debug_set_to_format(set);
  zav_assert(bit < (int)(sizeof names / sizeof *names));
  return names[bit];
}

// Settles the format set first and the level after it. The format is a single one, or
// debug_format_none for plain -g, and an empty text means that no level was given. DWARF can be
// combined with CTF or with BTF; any other new format replaces the earlier set.
void set_debug_level(int format, const char *text, option_values *state,
                     option_values *set_marks, location_t location) {
  int &set = state->debug_formats;
  int scratch = 0;
  // Without set_marks the mark is a scratch 0, so a conflict is not reported, though the new
  // format still replaces the old one.
  int &mark = set_marks ? set_marks->debug_formats : scratch;
  if (format == debug_format_none) {
    // DWARF chosen by plain -g is not marked, so a later explicit format replaces it without an
    // error: -g -gvms ends with vms alone. In the other order, -gvms -g also keeps vms.
    if (set == 0)
      set = debug_format_dwarf2;
    else if (set & (debug_format_ctf | debug_format_btf)) {
      // Plain -g after -gctf or -gbtf asks for DWARF beside that format, and this time it is
      // marked.
      set |= debug_format_dwarf2;
      mark |= debug_format_dwarf2;
    }
  } else {
    const int dwarf_ctf = debug_format_dwarf2 | debug_format_ctf;
    const int dwarf_btf = debug_format_dwarf2 | debug_format_btf;
    // An empty set fails this test and the next, and so reaches the last branch, which installs
    // the format alone.
    bool set_in_dwarf_ctf = set && (set & ~dwarf_ctf) == 0;
    bool set_in_dwarf_btf = set && (set & ~dwarf_btf) == 0;
    if ((format == debug_format_dwarf2 || format == debug_format_ctf) && set_in_dwarf_ctf) {
      set |= format;
      mark |= format;
    } else if ((format == debug_format_dwarf2 || format == debug_format_btf) &&
               set_in_dwarf_btf) {
      set |= format;
      mark |= format;
    } else {
      // A zero mark means that the present set was not chosen explicitly, which is no conflict.
      // Giving the same format twice is none either.
      if (mark && set && set != format)
        error_at(location, "debug format %qs conflicts with prior selection",
                 debug_format_name(format));
      set = format;
      mark = format;
    }
  }

  // BTF has no level of its own, so nothing below applies. The -gbtf case raises debug_level to 2
  // itself.
  if (format == debug_format_btf) {
    if (*text)
      error_at(location, "unrecognized btf debug output level %qs", text);
    return;
  }
  // Without a number debug_level is raised to 2 but not lowered, so -g3 -g stays at 3. The CTF
  // level is set to 2 in any case.
  if (!*text) {
    if (format == debug_format_ctf)
      state->ctf_debug_level = 2;
    else if (state->debug_level < 2)
      state->debug_level = 2;
    return;
  }
  int error = 0;
  int64_t level = parse_integer_argument(text, &error, false);
  // An explicit level replaces a higher one too: -g3 -g1 ends at 1. A bad level is reported and
  // the old level stays, but the format chosen above is kept.
  if (error || level < 0)
    error_at(location, "unrecognized debug output level %qs", text);
  else if (level > 3)
    error_at(location, "debug output level %qs is too high", text);
  else if (format == debug_format_ctf)
    state->ctf_debug_level = (int)level;
  else
    state->debug_level = (int)level;
}

// ------------------------------------------------------------ sanitizers

uint32_t parse_sanitizer_list(const char *text, location_t location, size_t option_index,
                              uint32_t flags, int value, bool report) {
  const char *suffix = option_index == OPT_fsanitize_recover_ ? "-recover"
                       : option_index == OPT_fsanitize_trap_  ? "-trap"
                                                              : "";
  // Items are applied from left to right onto flags. "address,leak" adds 0x3 and 0x10, so an empty
  // set becomes 0x13. Empty items are skipped without a message.
  for (const char *p = text;;) {
    const char *comma = strchr(p, ',');
    size_t length = comma ? (size_t)(comma - p) : strlen(p);
    if (length) {
      const sanitizer_name_entry *found = nullptr;
      for (const sanitizer_name_entry *s = sanitizer_name_table; s->name; s++)
        if (s->length == length && memcmp(s->name, p, length) == 0) {
          found = s;
          break;
        }
      if (found && value) {
        // The table value of all, 0xFFFFFFFF, is used only for turning off, where it clears the
        // whole set. Turning on needs a narrower mask for each option.
        bool all = strcmp(found->name, "all") == 0;
        if (all && option_index == OPT_fsanitize_) {
          // The item adds nothing even when the error is not reported, and the rest of the list is
          // still read.
          if (report)
            error_at(location, "%<-fsanitize=all%> option is not valid");
        } else if (all && option_index == OPT_fsanitize_recover_) {
          // All bits except those of the entries that cannot recover: 0xFFFFFFFF without 0x8,
          // 0x10, 0x100, 0x800 and 0x80000000.
          flags |= 0x7FFFF6E7;
        } else if (all && option_index == OPT_fsanitize_trap_) {
          // Covers the bits from shift-base (0x20) up to builtin (0x2000000), which leaves out the
          // address, thread and leak bits below them.
          flags |= 0x3FFFFE0;
        } else if (option_index == OPT_fsanitize_recover_ &&
                   strcmp(found->name, "undefined") == 0) {
          // Neither unreachable nor return can recover.
          flags |= 0x37E76E0;
        } else if (option_index == OPT_fsanitize_trap_ && strcmp(found->name, "vptr") == 0) {
          // vptr itself adds no bits, but later items in the list still apply.
          if (report)
            error_at(location, "%<-fsanitize-trap=%s%> is not supported", found->name);
        } else {
          flags |= found->flags;
        }
      } else if (found) {
        // The address entry, 0x3, also holds the shared bit 0x1. Removing it from 0x7 leaves 0x4,
        // and the step below restores the shared bit to give 0x5, which is kernel-address again.
        flags &= ~found->flags;
        // Some address sanitizer is still on.
        if (flags & (sanitize_user_address | sanitize_kernel_address))
          flags |= sanitize_any_address;
      } else if (report) {
        vec<const char *> *candidates = nullptr;
        for (const sanitizer_name_entry *s = sanitizer_name_table; s->name; s++) {
          // Hints for a positive form leave out all for -fsanitize=, which is rejected above, and
          // names whose entry cannot recover or trap. The no- forms take any name in the table, so
          // nothing is left out for them.
          if (value) {
            if (option_index == OPT_fsanitize_ && strcmp(s->name, "all") == 0)
              continue;
            if (option_index == OPT_fsanitize_recover_ && !s->can_recover)
              continue;
            if (option_index == OPT_fsanitize_trap_ && !s->can_trap)
              continue;
          }
          vec_safe_push(candidates, s->name);
        }
        // The item is not null-terminated inside the list, so the search needs a copy of just its
        // characters.
        char *item = duplicate_string_n(p, length);
        const char *hint = find_closest_string(item, candidates);
        free(item);
        if (hint)
          error_at(location,
                   "unrecognized argument to %<-f%ssanitize%s=%> option: %q.*s; did you "
                   "mean %qs?",
                   value ? "" : "no-", suffix, (int)length, p, hint);
        else
          error_at(location, "unrecognized argument to %<-f%ssanitize%s=%> option: %q.*s",
                   value ? "" : "no-", suffix, (int)length, p);
        vec_free(candidates);
      }
    }
    if (!comma)
      return flags;
    p = comma + 1;
  }
}

// ------------------------------------------------------ other arguments

int zero_call_used_regs_kind(const char *word, location_t location) {
  // Apart from skip, the values are built from 0x10 by adding 0x2 for used, 0x4 for gpr and 0x8
  // for arg. So used-gpr-arg is 0x1E and all-arg is 0x18. A new word must keep to these bits.
  static const struct {
    const char *name;
    int value;
  } kinds[] = {{"skip", 1},      {"used-gpr-arg", 0x1E}, {"used-gpr", 0x16},
               {"used-arg", 0x1A}, {"used", 0x12},       {"all-gpr-arg", 0x1C},
               {"all-gpr", 0x14}, {"all-arg", 0x18},     {"all", 0x10}};
  for (const auto &k : kinds)
    if (strcmp(k.name, word) == 0)
      return k.value;
  error_at(location, "unrecognized argument to %<-fzero-call-used-regs=%>: %qs", word);
  // No word in the table has the value 0, so it tells the caller that the word was not recognized.
  return 0;
}

// Turns a group of optimizations on or off with value, passing over options that set_marks shows
// as given: an explicit -fno-unroll-loops survives profile use. Three cases share it, namely
// -fprofile-use and the two auto-profile forms.
void apply_profile_feedback_defaults(option_values *state, option_values *set_marks,
                                     int value) {
  static const size_t first[] = {OPT_fbranch_probabilities, OPT_fprofile_values,
                                 OPT_funroll_loops,         OPT_fpeel_loops,
                                 OPT_ftracer,               OPT_fvpt,
                                 OPT_finline_functions,     OPT_fipa_cp};
  for (size_t index : first)
    set_if_unset(state, set_marks, index, value);
  // These two are only ever turned on here; a value of 0 leaves them as they are.
  if (value) {
    set_if_unset(state, set_marks, OPT_fipa_cp_clone, 1);
    set_if_unset(state, set_marks, OPT_fipa_bit_cp, 1);
  }
  static const size_t loops[] = {OPT_fpredictive_commoning,   OPT_fsplit_loops,
                                 OPT_funswitch_loops,         OPT_fgcse_after_reload,
                                 OPT_ftree_loop_vectorize,    OPT_ftree_slp_vectorize,
                                 OPT_fversion_loops_for_strides};
  for (size_t index : loops)
    set_if_unset(state, set_marks, index, value);
  set_if_unset(state, set_marks, OPT_fvect_cost_model_, -1);  // "dynamic"
  static const size_t last[] = {OPT_ftree_loop_distribute_patterns, OPT_floop_interchange,
                                OPT_floop_unroll_and_jam, OPT_ftree_loop_distribution};
  for (size_t index : last)
    set_if_unset(state, set_marks, index, value);
}

// Each flag of the math bundles unless a front end fixed it.
static void set_unless_fixed(option_values *state, int fixed, size_t index, int64_t value) {
  // Looks at the front end's marks and not at the user's, so a bundle overwrites an earlier
  // explicit option. After -fsigned-zeros, -ffast-math turns signed zeros off unless the front end
  // fixed them.
  if (!fixed)
    store_int(state, index, value);
}

// Trapping math and signed zeros restrict the optimizer while the other two free it, so the first
// pair gets the opposite of value. A value of 1 stores 0, 0, 1 and 1 in this order.
static void apply_unsafe_math(option_values *state, int value) {
  set_unless_fixed(state, state->frontend_set_trapping_math, OPT_ftrapping_math, !value);
  set_unless_fixed(state, state->frontend_set_signed_zeros, OPT_fsigned_zeros, !value);
  set_unless_fixed(state, state->frontend_set_associative_math, OPT_fassociative_math, value);
  set_unless_fixed(state, state->frontend_set_reciprocal_math, OPT_freciprocal_math, value);
}

static void apply_fast_math(option_values *state, int value) {
  // store_int only writes the field and does not run the option's case, so the four parts must be
  // set here as well. If the front end fixed unsafe math, its parts are left alone too.
  if (!state->frontend_set_unsafe_math) {
    store_int(state, OPT_funsafe_math_optimizations, value);
    apply_unsafe_math(state, value);
  }
  set_unless_fixed(state, state->frontend_set_finite_math, OPT_ffinite_math_only, value);
  set_unless_fixed(state, state->frontend_set_errno_math, OPT_fmath_errno, !value);
  // These four change only when the bundle is turned on; -fno-fast-math does not restore their
  // earlier values.
  if (value) {
    set_unless_fixed(state, state->frontend_set_excess_precision, OPT_fexcess_precision_,
                     1);  // "fast"
    set_unless_fixed(state, state->frontend_set_signaling_nans, OPT_fsignaling_nans, 0);
    set_unless_fixed(state, state->frontend_set_rounding_math, OPT_frounding_math, 0);
    set_unless_fixed(state, state->frontend_set_cx_limited_range, OPT_fcx_limited_range, 1);
  }
}

// -dH: a core file when an error is reported.
static void enable_core_dumps(diagnostic_engine *engine, location_t location) {
  // The default action of SIGABRT ends the process with a core file, which a handler installed
  // earlier could prevent.
  signal(SIGABRT, SIG_DFL);
  struct rlimit limit;
  if (getrlimit(RLIMIT_CORE, &limit) != 0)
    fatal_error(location, "getting core file size maximum limit: %m");
  // An ordinary process may raise its soft limit only as far as the hard one, so this is the
  // largest size it can ask for.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_CORE, &limit) != 0)
    fatal_error(location, "setting core file size limit to maximum: %m");
  engine->abort_on_error = true;
}

// Each letter acts by itself, so -dpA equals -dp -dA. An unknown letter gives a warning and the
// letters after it are still read.
static void handle_dump_letters(option_values *state, const char *letters,
                                diagnostic_engine *engine, location_t location) {
  for (const char *p = letters; *p; p++) {
    switch (*p) {
    case 'A': state->annotate_asm = 1; break;
    case 'p': state->asm_pass_names = 1; break;
    case 'P':
      state->rtl_in_asm = 1;
      state->asm_pass_names = 1;
      break;
    case 'x': state->stop_after_rtl_dump = 1; break;
    case 'a': state->dump_every_pass = 1; break;
    // Accepted with no effect here, so that they do not reach the warning below.
    case 'D': case 'I': case 'M': case 'N': case 'U': break;
    case 'H': enable_core_dumps(engine, location); break;
    default:
      warning_at(location, 0, "unrecognized zav debugging option: %c", *p);
      break;
    }
  }
}

// The suggester behind the -Werror= hints, built on first need.
static option_suggester warning_suggester;

// Builds the name of the warning option from the argument, so "unused" becomes "Wunused", and has
// its diagnostic kind changed. The no- form passes kind_warning, which asks for a plain warning
// and not an error. The driver does not call this.
static void handle_werror_argument(const char *argument, int value, unsigned mask,
                                   location_t location, const option_handler_table *handlers,
                                   option_values *state, option_values *set_marks,
                                   diagnostic_engine *engine) {
  char *word = concat_on_option_obstack("W", argument, nullptr);
  size_t index = lookup_option(word, mask);
  if (index == special_unknown) {
    const char *hint = suggest_option(&warning_suggester, word);
    // The escaped copies serve only the messages and are freed on each path after them.
    char *shown_argument = escape_for_display(argument);
    char *shown_word = escape_for_display(word);
    if (hint)
      error_at(location, "%<-W%serror=%s%>: no option %<-%s%>; did you mean %<-%s%>?",
               value ? "" : "no-", shown_argument, shown_word, hint);
    else
      error_at(location, "%<-W%serror=%s%>: no option %<-%s%>", value ? "" : "no-",
               shown_argument, shown_word);
    free(shown_argument);
    free(shown_word);
    return;
  }
  const option_record *r = &option_table[index];
  // A word that the lookup finds need not be a warning, so the class is checked before its kind is
  // changed.
  if (!(r->flags & class_warning)) {
    char *shown_argument = escape_for_display(argument);
    char *shown_word = escape_for_display(word);
    error_at(location, "%<-Werror=%s%>: %<-%s%> is not an option that controls warnings",
             shown_argument, shown_word);
    free(shown_argument);
    free(shown_word);
    return;
  }
  // Points into word, which is one reason for building word on the obstack. It must not be freed
  // by itself.
  const char *option_argument = (r->flags & flag_joined) ? word + r->text_length : nullptr;
  control_warning_option(index, value ? kind_error : kind_warning, option_argument, value,
                         location, mask, handlers, state, set_marks, engine);
}

// Prints the languages one by one and then the option classes. handler_context, when given, runs
// before the first section is printed.
static void handle_help(option_values *state, unsigned mask, void (*handler_context)()) {
  if (handler_context)
    handler_context();
  unsigned all_languages = option_language_mask;
  // Undocumented options are left out unless verbose output or extra warnings are already on in
  // the state at this moment.
  unsigned undocumented =
      (state->opt_v || state->warn_extra) ? 0 : (unsigned)flag_undocumented;
  // Each pass asks for one language and excludes the others: with a language mask of 0x7 and i = 1
  // it includes 0x2 and excludes 0x5. This needs the language bits to be the lowest ones, with no
  // gaps.
  for (unsigned i = 0; i < option_language_count; i++)
    print_specific_help(1u << i, (all_languages & ~(1u << i)) | undocumented, 0, state, mask);
  print_specific_help(0, undocumented, all_languages, state, mask);
  print_specific_help(class_params, undocumented, 0, state, mask);
  print_specific_help(class_warning, undocumented, 0, state, mask);
  print_specific_help(class_optimization, undocumented, 0, state, mask);
  print_specific_help(class_target, undocumented, 0, state, mask);
  print_specific_help(class_common, undocumented | class_driver, 0, state, mask);
  state->stop_after_options = 1;
}

// ------------------------------------------------------------ the handler

bool common_handle_option(option_values *state, option_values *set_marks,
                          const decoded_option *option, unsigned mask, int kind,
                          location_t location, const option_handler_table *handlers,
                          diagnostic_engine *engine, void (*handler_context)()) {
  zav_assert(option->canonical_count <= 2);
  size_t index = option->option_index;
  const char *argument = option->argument;
  // A working copy. Some cases change it before they use a bundle or fall through, while the
  // implied options below still get the decoded value of the option itself.
  int64_t value = option->decoded_value;
  // True only if the mask is exactly class_driver; a mask with further bits is treated as a
  // compiler.
  bool driver = mask_is_driver(mask);

  // A case that breaks goes on to the implied options and returns true. A case that returns false
  // refuses the option and skips them.
  switch (index) {
  case OPT__help:
    if (!driver)
      handle_help(state, mask, handler_context);
    break;
  case OPT__help_:
    // Only the pointer is queued, so the argument must stay valid until the requests are read. The
    // driver queues it too, unlike the other help cases.
    vec_safe_push(help_class_requests, argument);
    state->stop_after_options = 1;
    break;
  case OPT__target_help:
    if (!driver) {
      if (handler_context)
        handler_context();
      print_specific_help(class_target, 0, 0, state, mask);
      state->stop_after_options = 1;
    }
    break;
  case OPT__version:
    if (!driver)
      state->stop_after_options = 1;
    break;

  // Stored, handled elsewhere or deferred.
  case OPT__completion_: case OPT_O: case OPT_Ofast: case OPT_Og: case OPT_Os:
  case OPT_Oz: case OPT_fasan_shadow_offset_: case OPT_fcall_saved_D:
  case OPT_fcall_used_D: case OPT_fdbg_cnt_: case OPT_fdebug_prefix_map_: case OPT_fdump_D:
  case OPT_ffile_prefix_map_: case OPT_ffixed_D: case OPT_fmultiflags:
  case OPT_foffload_options_: case OPT_fopt_info: case OPT_fopt_info_D:
  case OPT_fplugin_arg_D: case OPT_fplugin_: case OPT_fprofile_prefix_map_:
  case OPT_frandom_seed_: case OPT_fsched_verbose_: case OPT_fstack_limit_register_:
  case OPT_fstack_limit_symbol_: case OPT_ftree_vectorize: case OPT_fuse_ld__plov:
  case OPT_fuse_ld__vrell: case OPT_fuse_ld__lld: case OPT_fuse_ld__mold:
  case OPT_fuse_linker_plugin: case OPT_gz: case OPT_gz_:
    // These are listed so that they do not reach the default case, which insists on a variable.
    break;
  // Its settings arrive as the options that decoding put after it.
  case OPT_fdiagnostics_plain_output:
    break;

  // Only the negative form stores names. A trailing comma is reported here because
  // split_commas_into_vector would drop the empty last item without a word.
  case OPT_Wattributes_:
    if (driver)
      break;
    if (value)
      error_at(location,
               "arguments ignored for %<-Wattributes=%>; use %<-Wno-attributes=%> instead");
    else if (*argument && argument[strlen(argument) - 1] == ',')
      error_at(location, "trailing %<,%> in arguments for %<-Wno-attributes=%>");
    else
      split_commas_into_vector(&state->ignored_attribute_list, argument);
    break;
  case OPT_Werror:
    engine->warnings_as_errors = value != 0;
    break;
  case OPT_Werror_:
    if (!driver)
      handle_werror_argument(argument, (int)value, mask, location, handlers, state, set_marks,
                             engine);
    break;
  case OPT_Wfatal_errors:
    engine->fatal_errors = value != 0;
    break;
  case OPT_Wstack_usage_:
    state->stack_usage_requested = value != -1;
    break;
  // The forms without a number write to the option that has levels: on means 3 here and 2 for
  // strict overflow below, and off means 0.
  case OPT_Wstrict_aliasing:
    zav_assert(value == 0 || value == 1);
    store_int(state, OPT_Wstrict_aliasing_, value ? 3 : 0);
    break;
  case OPT_Wstrict_overflow:
    store_int(state, OPT_Wstrict_overflow_, value ? 2 : 0);
    break;
  case OPT_Wsystem_headers:
    engine->warn_system_headers = value != 0;
    break;
  case OPT_aux_info:
    state->auxiliary_info = 1;
    break;
  case OPT_d:
    handle_dump_letters(state, argument, engine, location);
    break;

  case OPT_falign_functions_:
    apply_alignment_option(location, argument, "functions", &state->flag_align_functions,
                           &state->flag_align_functions_arg);
    break;
  case OPT_falign_jumps_:
    apply_alignment_option(location, argument, "jumps", &state->flag_align_jumps,
                           &state->flag_align_jumps_arg);
    break;
  case OPT_falign_labels_:
    apply_alignment_option(location, argument, "labels", &state->flag_align_labels,
                           &state->flag_align_labels_arg);
    break;
  case OPT_falign_loops_:
    apply_alignment_option(location, argument, "loops", &state->flag_align_loops,
                           &state->flag_align_loops_arg);
    break;

  case OPT_fauto_profile_:
    store_string(state, OPT_fauto_profile_, copy_text(argument));
    store_int(state, OPT_fauto_profile, 1);
    // The argument is a path and not a number, so value is set to 1 to turn the bundle on.
    value = 1;
    apply_profile_feedback_defaults(state, set_marks, (int)value);
    set_if_unset(state, set_marks, OPT_fprofile_correction, value);
    break;
  case OPT_fauto_profile:
    apply_profile_feedback_defaults(state, set_marks, (int)value);
    set_if_unset(state, set_marks, OPT_fprofile_correction, value);
    break;
  case OPT_fcallgraph_info:
    store_int(state, OPT_fcallgraph_info, 1);
    break;
  case OPT_fcallgraph_info_: {
    // Starts from the stored bits, so that items add up: with 1 stored by -fcallgraph-info,
    // "su,da" gives 1 | 2 | 4 = 7. The field is written only when the whole list was understood.
    int bits = (int)load_int(state, OPT_fcallgraph_info);
    for (const char *p = argument;;) {
      const char *comma = strchr(p, ',');
      size_t length = comma ? (size_t)(comma - p) : strlen(p);
      if (length == 2 && memcmp(p, "su", 2) == 0) {
        bits |= 2;
        state->stack_usage_requested = 1;
      } else if (length == 2 && memcmp(p, "da", 2) == 0) {
        bits |= 4;
      } else {
        return false;
      }
      if (!comma)
        break;
      p = comma + 1;
    }
    store_int(state, OPT_fcallgraph_info, bits);
    break;
  }
  case OPT_fcanon_prefix_map:
    canon_prefix_map_flag = value != 0;
    break;

  case OPT_fdiagnostics_color_:
    apply_color_mode(engine, (int)value);
    break;
  case OPT_fdiagnostics_urls_:
    apply_url_mode(engine, (int)value);
    break;
  case OPT_fdiagnostics_column_origin_:
    engine->column_origin = (int)value;
    break;
  case OPT_fdiagnostics_column_unit_:
    engine->column_unit = (int)value;
    break;
  case OPT_fdiagnostics_escape_format_:
    engine->escape_format = (int)value;
    break;
  case OPT_fdiagnostics_minimum_margin_width_:
    engine->min_margin_width = (int)value;
    break;
  case OPT_fdiagnostics_path_format_:
    engine->path_format = (int)value;
    break;
  case OPT_fdiagnostics_format_: {
    // Read at this moment, so a dump base has to be handled before this option to have an effect
    // here.
    const char *base = state->opt_dumpbase_arg;
    diagnostic_output_format_init(engine, base, (int)value);
    break;
  }
  case OPT_fdiagnostics_parseable_fixits:
    engine->extra_output = value ? 1 : 0;
    break;
  case OPT_fdiagnostics_show_caret:
    engine->show_caret = value != 0;
    break;
  case OPT_fdiagnostics_show_cwe:
    engine->show_cwe = value != 0;
    break;
  case OPT_fdiagnostics_show_labels:
    engine->show_labels = value != 0;
    break;
  case OPT_fdiagnostics_show_line_numbers:
    engine->show_line_numbers = value != 0;
    break;
  case OPT_fdiagnostics_show_option:
    engine->show_option = value != 0;
    break;
  case OPT_fdiagnostics_show_path_depths:
    engine->show_path_depths = value != 0;
    break;
  case OPT_fdiagnostics_show_rules:
    engine->show_rules = value != 0;
    break;
  case OPT_fshow_column:
    engine->show_column = value != 0;
    break;
  case OPT_fdiagnostics_show_location_:
    engine->printer->prefixing = (int)value;
    break;
  case OPT_fmessage_length_:
    set_printer_line_length(engine->printer, (int)value);
    // Message text and quoted source lines follow the same width, so both are updated.
    set_source_quote_width(engine, (int)value);
    break;
  case OPT_fmax_errors_:
    engine->max_errors = (int)value;
    break;
  case OPT_ftabstop_:
    // A value outside 1 to 100 is ignored without a message and the old tab stop stays.
    if (value >= 1 && value <= 100)
      engine->tab_stop = (int)value;
    break;
  case OPT_freport_bug:
    engine->report_bug = value != 0;
    break;
  case OPT_pedantic_errors:
    engine->pedantic_errors = true;
    control_warning_option(OPT_Wpedantic, kind_error, nullptr, value != 0, location, mask,
                           handlers, state, set_marks, engine);
    break;
  case OPT_w:
    engine->inhibit_warnings = true;
    break;

  case OPT_ffast_math:
    apply_fast_math(state, (int)value);
    break;
  case OPT_funsafe_math_optimizations:
    apply_unsafe_math(state, (int)value);
    break;
  case OPT_finline_limit_:
    // Each parameter gets half of the limit, rounded down, so 601 gives 300, unless the parameter
    // was given explicitly.
    set_if_unset(state, set_marks, OPT__param__max_inline_insns_single_, value / 2);
    set_if_unset(state, set_marks, OPT__param__max_inline_insns_auto_, value / 2);
    break;
  case OPT_finstrument_functions_exclude_file_list_:
    split_commas_into_vector(&state->instrument_exclude_files, argument);
    break;
  case OPT_finstrument_functions_exclude_function_list_:
    split_commas_into_vector(&state->instrument_exclude_functions, argument);
    break;
  case OPT_fipa_icf:
    store_int(state, OPT_fipa_icf_functions, value);
    store_int(state, OPT_fipa_icf_variables, value);
    break;
  case OPT_flto:
    // On stores a non-null pointer and off stores null.
    store_string(state, OPT_flto_, value ? copy_text("") : nullptr);
    break;
  case OPT_flto_:
    // Apart from the three words a number is expected. atoi gives 0 for a text that starts with no
    // number and for "0" itself, so both are rejected, while "8" passes.
    if (strcmp(argument, "none") != 0 && strcmp(argument, "jobserver") != 0 &&
        strcmp(argument, "auto") != 0 && atoi(argument) == 0)
      error_at(location, "unrecognized argument to %<-flto=%> option: %qs", argument);
    break;
  case OPT_foffload_abi_:
    error_at(location, "%<-foffload-abi%> option can be specified only for offload compiler");
    break;
  case OPT_fpack_struct_:
    // A power of two has a single bit, so value & (value - 1) is 0 for 8 and 4 for 6. The test for
    // a positive value is needed because 0 would pass the bit test.
    if (value > 0 && value <= 16 && (value & (value - 1)) == 0)
      state->max_field_alignment = (int)value;
    else
      error_at(location, "structure alignment must be a small power of two, not %wu",
               (uint64_t)value);
    break;
  case OPT_fpatchable_function_entry_: {
    // The numbers are dropped, as the call only checks the text and reports errors. start is
    // preset because the parser writes it only after a comma.
    int64_t count, start = 0;
    parse_patchable_entry_counts(argument, true, &count, &start);
    break;
  }
  case OPT_fprofile_generate_:
    store_string(state, OPT_fprofile_dir_, copy_text(argument));
    value = 1;
    // Then as -fprofile-generate.
    [[fallthrough]];
  case OPT_fprofile_generate:
    set_if_unset(state, set_marks, OPT_fprofile_arcs, value);
    set_if_unset(state, set_marks, OPT_fprofile_values, value);
    set_if_unset(state, set_marks, OPT_finline_functions, value);
    set_if_unset(state, set_marks, OPT_fipa_bit_cp, value);
    break;
  case OPT_fprofile_info_section:
    store_string(state, OPT_fprofile_info_section_, ".kesk_info");
    break;
  case OPT_fprofile_use_:
    store_string(state, OPT_fprofile_dir_, copy_text(argument));
    store_int(state, OPT_fprofile_use, 1);
    value = 1;
    [[fallthrough]];
  case OPT_fprofile_use:
    apply_profile_feedback_defaults(state, set_marks, (int)value);
    set_if_unset(state, set_marks, OPT_fprofile_reorder_functions, value);
    // Read after the defaults above, which may just have turned fvpt on. Speculative
    // devirtualization then goes off unless it was given explicitly.
    if (load_int(state, OPT_fvpt))
      set_if_unset(state, set_marks, OPT_fdevirtualize_speculatively, 0);
    break;
  case OPT_frandom_seed:
  case OPT_fstack_limit:
    // Only the negative forms exist; the positive ones need an argument.
    if (value)
      return false;
    break;
  case OPT_fsanitize_address_use_after_scope:
    store_int(state, OPT_fsanitize_address_use_after_scope, value);
    break;
  // The plain form covers a fixed group: 0xFC00001F clears exactly 0x3FFFFE0. Setting uses
  // 0x3FFF6E0, the same group without unreachable (0x100) and return (0x800), which cannot
  // recover.
  case OPT_fsanitize_recover:
    if (value)
      state->sanitizer_recover_set |= 0x3FFF6E0;
    else
      state->sanitizer_recover_set &= 0xFC00001F;
    break;
  case OPT_fsanitize_recover_:
    // Parsing starts from the stored set, so the list adds to or removes from earlier options.
    state->sanitizer_recover_set = (int)parse_sanitizer_list(
        argument, location, index, (uint32_t)state->sanitizer_recover_set, (int)value, true);
    break;
  // One group serves both directions here, since unreachable and return can trap even though they
  // cannot recover.
  case OPT_fsanitize_trap:
    if (value)
      state->sanitizer_trap_set |= 0x3FFFFE0;
    else
      state->sanitizer_trap_set &= 0xFC00001F;
    break;
  case OPT_fsanitize_trap_:
    state->sanitizer_trap_set = (int)parse_sanitizer_list(
        argument, location, index, (uint32_t)state->sanitizer_trap_set, (int)value, true);
    break;
  case OPT_fsanitize_: {
    // Marks the choice as explicit for the no- form as well, since value is not consulted.
    if (set_marks)
      set_marks->sanitizer_set = 1;
    uint32_t set = parse_sanitizer_list(argument, location, index,
                                        (uint32_t)state->sanitizer_set, (int)value, true);
    state->sanitizer_set = (int)set;
    // Tests the kernel's own bit, because 0x1 is also set by address. The whole resulting set
    // counts, so a kernel-address from an earlier option triggers this again. Parameters given
    // explicitly keep their values.
    if (set & sanitize_kernel_address) {
      set_if_unset(state, set_marks, OPT__param__asan_instrumentation_with_call_threshold_, 0);
      set_if_unset(state, set_marks, OPT__param__asan_globals_, 0);
      set_if_unset(state, set_marks, OPT__param__asan_stack_, 0);
      set_if_unset(state, set_marks, OPT__param__asan_instrument_allocas_, 0);
      set_if_unset(state, set_marks, OPT__param__asan_use_after_return_, 0);
    }
    // hwaddress (0x30000000) and kernel-hwaddress (0x50000000) share 0x10000000, so only
    // 0x40000000 tells the kernel form.
    if (set & sanitize_kernel_hwaddress) {
      set_if_unset(state, set_marks, OPT__param__hwasan_instrument_stack_, 0);
      set_if_unset(state, set_marks, OPT__param__hwasan_random_frame_tag_, 0);
      set_if_unset(state, set_marks, OPT__param__hwasan_instrument_allocas_, 0);
    }
    break;
  }
  case OPT_fsched_stalled_insns_dep_:
    store_int(state, OPT_fsched_stalled_insns_dep, value);
    break;
  case OPT_fsched_stalled_insns_:
    // An argument of 0 is stored as -1, which keeps it apart from a field that holds 0.
    store_int(state, OPT_fsched_stalled_insns, value ? value : -1);
    break;
  case OPT_fstack_check_:
    // The three words store 0, 1 and 2; any other word only warns and the stored mode stays.
    if (strcmp(argument, "no") == 0)
      store_int(state, OPT_fstack_check, 0);
    else if (strcmp(argument, "generic") == 0)
      store_int(state, OPT_fstack_check, 1);
    else if (strcmp(argument, "specific") == 0)
      store_int(state, OPT_fstack_check, 2);
    else
      warning_at(location, 0, "unknown stack check parameter %qs", argument);
    break;
  case OPT_fstack_usage:
    store_int(state, OPT_fstack_usage, value);
    state->stack_usage_requested = value != 0;
    break;
  case OPT_fstrict_overflow:
    // Strict overflow is the opposite of wrapping, so -fno-strict-overflow stores 1 for both
    // integers and pointers. It also clears ftrapv, since an overflow cannot both wrap and trap.
    store_int(state, OPT_fwrapv, !value);
    state->pointer_wraparound = !value;
    if (!value)
      store_int(state, OPT_ftrapv, 0);
    break;
  case OPT_ftrapv:
    // Turning on either of -ftrapv and -fwrapv turns the other off, so the later one wins. Turning
    // one off leaves the other as it is.
    if (value)
      store_int(state, OPT_fwrapv, 0);
    break;
  case OPT_fwrapv:
    if (value)
      store_int(state, OPT_ftrapv, 0);
    break;
  case OPT_fzero_call_used_regs_:
    state->zeroed_registers_kind = zero_call_used_regs_kind(argument, location);
    break;

  case OPT_g:
  case OPT_gdolp:
    set_debug_level(debug_format_none, argument, state, set_marks, location);
    break;
  case OPT_gbtf:
    set_debug_level(debug_format_btf, argument, state, set_marks, location);
    if (state->debug_level < 2)
      state->debug_level = 2;
    break;
  case OPT_gctf:
    set_debug_level(debug_format_ctf, argument, state, set_marks, location);
    // -gctf0 leaves a CTF level of 0 and so must not raise the general level, while -gctf1 raises
    // it to 2.
    if (state->debug_level < 2 && state->ctf_debug_level > 0)
      state->debug_level = 2;
    break;
  case OPT_gvms:
    set_debug_level(debug_format_vms, argument, state, set_marks, location);
    break;
  case OPT_gdwarf:
    // A number directly after -gdwarf could be a version or a level, so it is refused, and neither
    // the formats nor the level change.
    if (argument && *argument) {
      char *shown = escape_for_display(argument);
      error_at(location,
               "%<-gdwarf%s%> is ambiguous; use %<-gdwarf-%s%> for DWARF version or "
               "%<-gdwarf%> %<-g%s%> for debug level",
               shown, shown, shown);
      free(shown);
      break;
    }
    // Without a number the version already stored is used, whether a default or one from an
    // earlier -gdwarf-N.
    value = load_int(state, OPT_gdwarf_D);
    [[fallthrough]];
  case OPT_gdwarf_D:
    // Versions 2 to 5 are stored. After an error the old version stays, but DWARF is still
    // selected below, and the empty level text raises debug_level to at least 2.
    if (value < 2 || value > 5)
      error_at(location, "dwarf version %wu is not supported", (uint64_t)value);
    else
      store_int(state, OPT_gdwarf_D, value);
    set_debug_level(debug_format_dwarf2, "", state, set_marks, location);
    break;

  default:
    // An option without a case of its own must at least have a field, or it would be accepted with
    // no effect.
    zav_assert(option_table[index].variable_offset != no_variable_offset);
    break;
  }

  // Runs after the case, so that implied options are applied to a state that already holds this
  // option's own changes.
  common_handle_option_auto(state, set_marks, option, mask, kind, location, handlers, engine);
  return true;
}

// Splits the decoded option into the parts that implied_options_common takes. The result is true
// in every case, so it tells nothing about errors.
bool common_handle_option_auto(option_values *state, option_values *set_marks,
                               const decoded_option *option, unsigned mask, int kind,
                               location_t location, const option_handler_table *handlers,
                               diagnostic_engine *engine) {
  zav_assert(option->canonical_count <= 2);
  implied_options_common(state, set_marks, option->option_index, option->argument,
                         option->decoded_value, mask, kind, location, handlers, engine);
  return true;
}
