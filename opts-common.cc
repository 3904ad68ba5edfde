// Command-line decoding against the option table, and the handling of
// decoded options: reporting their errors, storing their values and
// calling the installed handlers.

#include "opts-common.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "common/config/i386/i386-common.h"
#include "spellcheck.h"
#include "support/checked-alloc.h"
#include "vec.h"

// Turns an argument vector into decoded_option records and then applies such records to an
// option_values block. decode_argv_options walks the words and hands options to
// decode_cmdline_option, which finds a table row, follows its alias, converts the argument and
// collects faults as error bits instead of reporting them; prune_options then drops cancelled
// records. read_cmdline_option takes one record, reports its faults or passes it to
// dispatch_option, which stores the value and runs the handlers. Strings built on the way live on
// this obstack, so begin_option_obstack must run before any decoding, and records point into both
// the obstack and the caller's argument strings.
obstack option_obstack;
// Guards against a second _obstack_begin, which would reinitialise the obstack and lose track of
// the strings already on it.
static bool option_obstack_started;

option_values current_option_values;
// Has the same layout as the values, so one variable_offset locates both an option's value and the
// mark saying it was given explicitly.
option_values option_set_marks;

// Calling this again is harmless: after the first call it returns at once and existing strings
// stay where they are.
void begin_option_obstack() {
  if (option_obstack_started)
    return;
  _obstack_begin(&option_obstack, BLOCK_POOL_BLOCK_SIZE, 0, pool_chunk_alloc,
                 pool_chunk_free);
  option_obstack_started = true;
}

bool option_obstack_begun() { return option_obstack_started; }

// Joins its arguments into one new string. The list must end with a null pointer, since that is
// what stops the loop; with a single string it serves as a plain copy. The result belongs to the
// obstack and must not be passed to free.
char *concat_on_option_obstack(const char *first, ...) {
  va_list args;
  va_start(args, first);
  for (const char *s = first; s; s = va_arg(args, const char *))
    obstack_grow(&option_obstack, s, strlen(s));
  va_end(args);
  obstack_1grow(&option_obstack, '\0');
  return (char *)obstack_finish(&option_obstack);
}

// Real rows are numbered below option_count, so the special_ codes must lie at or above it. Code
// that indexes option_table has to rule them out first.
static bool is_special(uint64_t index) { return index >= option_count; }

// ------------------------------------------------------------- lookup

size_t lookup_option(const char *word, unsigned mask) {
  // Binary search over rows sorted by text. The word comes without its leading dash, hence text +
  // 1. Comparing just text_length characters makes a row whose text is a prefix of the word count
  // as equal and move lo up, so the search ends on the last row that does not sort after the word.
  size_t lo = 0, hi = option_count;
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    const option_record *r = &option_table[mid];
    if (strncmp(word, r->text + 1, r->text_length) < 0)
      hi = mid;
    else
      lo = mid;
  }

  // Remembers the first row that fits the text but not MASK. Returning it instead of
  // special_unknown lets the caller say that the option belongs to another language.
  size_t candidate = option_count;
  // prefix_row leads to rows with shorter texts that may also begin the word, so the longest match
  // is tried first. The chain ends at option_count.
  for (size_t i = lo; i != option_count; i = option_table[i].prefix_row) {
    const option_record *r = &option_table[i];
    if (strncmp(word, r->text + 1, r->text_length) != 0)
      continue;
    // Text left over after the row's own is an argument, which a row without flag_joined cannot
    // take.
    if (word[r->text_length] != '\0' && !(r->flags & flag_joined))
      continue;
    if (r->flags & mask)
      return i;
    // A joined row of no class at all only stops lookups.
    if ((r->flags & flag_joined) && (r->flags & flag_undocumented) &&
        !(r->flags & (option_language_mask | class_driver | class_target | class_common)))
      return special_unknown;
    if (candidate == option_count)
      candidate = i;
  }

  // Options typed with "--" may be abbreviated when only one row (or a
  // row and the same text followed by "=") begins with the word.
  if (candidate == option_count && word[0] == '-') {
    // Rows that extend the word sort directly after it, so the scan starts at lo + 1 and stops at
    // the first row that does not begin with the word.
    size_t n = strlen(word);
    size_t first = option_count;
    unsigned seen = 0;
    for (size_t i = lo + 1; i < option_count && strncmp(option_table[i].text + 1, word, n) == 0;
         i++, seen++) {
      const option_record *r = &option_table[i];
      if (seen == 0) {
        // An abbreviation of a joined row alone is refused, because the word would not show where
        // the option ends and its argument starts.
        if (r->flags & flag_joined)
          return special_unknown;
        first = i;
      } else if (seen == 1) {
        // A second match is tolerated when it is joined and repeats the first row's text plus
        // exactly one character. Comparing text_length + 1 characters covers the leading dash too.
        // The plain row is the one chosen.
        const option_record *f = &option_table[first];
        if (!(r->flags & flag_joined) || r->text_length != f->text_length + 1 ||
            strncmp(r->text, f->text, f->text_length + 1) != 0)
          return special_unknown;
      } else {
        return special_unknown;
      }
    }
    candidate = first;
  }
  // When the abbreviation scan found nothing, first is still option_count, which becomes
  // special_unknown here.
  return candidate == option_count ? (size_t)special_unknown : candidate;
}

// ------------------------------------------------------------ integers

struct size_unit {
  const char *name;
  // Needed where case changes the meaning: "kB" is 1000 but "KB" is 1024. Units without it match
  // in any case, so "gb" works while "mb" is refused.
  bool exact_case;
  uint64_t factor;
};

static const size_unit size_units[] = {
    {"kB", true, 1000ULL},
    {"KB", true, 1024ULL},
    {"KiB", false, 1024ULL},
    {"MB", true, 1000000ULL},
    {"MiB", false, 1ULL << 20},
    {"GB", false, 1000000000ULL},
    {"GiB", false, 1ULL << 30},
    {"TB", false, 1000000000000ULL},
    {"TiB", false, 1ULL << 40},
    {"PB", false, 1000000000000000ULL},
    {"PiB", false, 1ULL << 50},
    {"EB", false, 1000000000000000000ULL},
    {"EiB", false, 1ULL << 60},
};

// Returns the number, or -1 with *error set. A value too large for 64 bits also comes back as -1
// but with *error left at 0, so callers must test *error and not the result.
int64_t parse_integer_argument(const char *text, int *error, bool size_suffix) {
  *error = 0;
  // Refuses signs, leading blanks and empty text, which strtoull below would otherwise accept or
  // skip.
  if (!isdigit((unsigned char)text[0])) {
    *error = EINVAL;
    return -1;
  }
  uint64_t number = 0;
  const char *p = text;
  for (; isdigit((unsigned char)*p); p++) {
    unsigned digit = *p - '0';
    // Tests for overflow before multiplying. For 18446744073709551616 the number is
    // 1844674407370955161 when the digit 6 arrives, and the limit is 1844674407370955160, so it
    // saturates. Further digits keep it saturated.
    if (number > (UINT64_MAX - digit) / 10)
      number = UINT64_MAX;
    else
      number = number * 10 + digit;
  }
  // Text made of digits alone is decimal, even with a leading zero: "010" gives 10, because the
  // base detection of strtoull is not reached.
  if (!*p)
    return (int64_t)number;

  if (!size_suffix) {
    char *end;
    errno = 0;
    // Handles what the digit loop could not finish, chiefly hexadecimal: "0x1F" stops that loop at
    // the x and yields 31 here. Anything left over after the number is an error.
    uint64_t value = strtoull(text, &end, 0);
    if (*end) {
      *error = errno ? errno : EINVAL;
      return -1;
    }
    return (int64_t)value;
  }

  // P now points at the text after the digits, which must be a unit name in full. "64KiB" gives 64
  // * 1024 = 65536. "16EiB" saturates, since 2^60 exceeds UINT64_MAX / 16. Hexadecimal is not
  // accepted on this path.
  for (const size_unit &u : size_units) {
    bool same = u.exact_case ? strcmp(p, u.name) == 0 : strcasecmp(p, u.name) == 0;
    if (!same)
      continue;
    // A product that does not fit saturates to all bits set.
    if (number && u.factor > UINT64_MAX / number)
      return -1;
    return (int64_t)(number * u.factor);
  }
  *error = EINVAL;
  return -1;
}

// -------------------------------------------------------- enumerations

int match_enum_argument(const option_enum_value *values, const char *word, size_t length,
                        int *value, unsigned mask) {
  // Returns the position in VALUES, or -1 with *value untouched. A LENGTH of 0 means that the word
  // ends at its NUL, so callers that cut items out of a list must reject empty items themselves.
  for (int i = 0; values[i].name; i++) {
    const option_enum_value *v = &values[i];
    if ((v->flags & enum_value_driver_only) && !(mask & class_driver))
      continue;
    // The check for NUL at LENGTH stops an item from matching a longer name that merely begins
    // with it.
    bool same = length ? strncmp(v->name, word, length) == 0 && v->name[length] == '\0'
                       : strcmp(v->name, word) == 0;
    if (same) {
      *value = v->decoded_value;
      return i;
    }
  }
  return -1;
}

bool opt_enum_arg_to_value(size_t index, const char *word, int *value, unsigned mask) {
  // The row must be a real one of enumeration kind; for others enum_index would not name a usable
  // table entry.
  zav_assert(index < option_count && option_table[index].variable_kind == kind_enum);
  const option_enum_record *e = &option_enums[option_table[index].enum_index];
  return match_enum_argument(e->values, word, 0, value, mask) >= 0;
}

bool enum_value_spelling(const option_enum_value *values, const char **spelling, int value,
                         unsigned mask) {
  // Several names may share a value. True means that a canonical name was found; on false
  // *spelling is the first name with that value, or null when none has it.
  const char *first = nullptr;
  for (int i = 0; values[i].name; i++) {
    const option_enum_value *v = &values[i];
    if ((v->flags & enum_value_driver_only) && !(mask & class_driver))
      continue;
    if (v->decoded_value != value)
      continue;
    if (v->flags & enum_value_canonical) {
      *spelling = v->name;
      return true;
    }
    if (!first)
      first = v->name;
  }
  *spelling = first;
  return false;
}

static unsigned value_set_number(const option_enum_value *v) {
  // The bits above the shift number the set a value belongs to. Users of this number shift 1ULL by
  // it, so it has to stay below 64.
  return v->flags >> enum_value_set_shift;
}

// ------------------------------------------------------------ decoding

// The language check of decoding: whether the row is wrong for MASK.
static bool wrong_for_mask(const option_record *r, unsigned mask) {
  if (!(r->flags & mask))
    return true;
  // A target row that also names languages or the driver must match MASK through one of those.
  // Sharing just the common or target bit is not enough: a row for the target and one language is
  // wrong for a mask of the target and a different language.
  if ((r->flags & class_target) && (r->flags & (option_language_mask | class_driver)) &&
      !(r->flags & mask & ~(class_common | class_target)))
    return true;
  return false;
}

void generate_canonical_option(size_t index, const char *argument, int64_t value,
                               decoded_option *out) {
  const option_record *r = &option_table[index];
  const char *text = r->text;
  // Rebuilds the negative form by putting "no-" after the letter: "-fcaret" with value 0 becomes
  // "-fno-caret". Rows that reject negation keep their text.
  if (value == 0 && !r->reject_negative && strchr("Wfgm", text[1])) {
    char letter[2] = {text[1], '\0'};
    text = concat_on_option_obstack("-", letter, "no-", text + 2, nullptr);
  }
  for (const char *&e : out->canonical_elements)
    e = nullptr;
  if (!argument) {
    out->canonical_elements[0] = text;
    out->canonical_count = 1;
  } else if (!(r->flags & flag_separate) || r->separate_alias) {
    // An argument that cannot be an element of its own must be glued to the text, so the row has
    // to be a joined one.
    zav_assert(r->flags & flag_joined);
    out->canonical_elements[0] = concat_on_option_obstack(text, argument, nullptr);
    out->canonical_count = 1;
  } else {
    // The separate form keeps option and argument as two elements. The argument is stored as a
    // pointer and not copied.
    out->canonical_elements[0] = text;
    out->canonical_elements[1] = argument;
    out->canonical_count = 2;
  }
}

static const char *typed_text_of(const char *const *elements, unsigned count) {
  for (unsigned i = 0; i < count; i++) {
    if (i)
      obstack_1grow(&option_obstack, ' ');
    // An empty element is written as a pair of quotes, as it would otherwise vanish from messages.
    if (*elements[i])
      obstack_grow(&option_obstack, elements[i], strlen(elements[i]));
    else
      obstack_grow(&option_obstack, "\"\"", 2);
  }
  obstack_1grow(&option_obstack, '\0');
  return (const char *)obstack_finish(&option_obstack);
}

// A set-of-values or set-of-bits argument: the or of its items.
static bool decode_enum_set(const option_record *r, const char *argument, unsigned mask,
                            int64_t *sum, int64_t *set_mask) {
  // SUM is the value to store and SET_MASK the bits it replaces. False means an empty item, an
  // unknown name or, in set mode, two items of one set.
  const option_enum_value *values = option_enums[r->enum_index].values;
  uint64_t sets_used = 0;
  *sum = 0;
  *set_mask = 0;
  const char *p = argument;
  for (;;) {
    const char *comma = strchr(p, ',');
    size_t length = comma ? (size_t)(comma - p) : strlen(p);
    int value;
    int pos = length ? match_enum_argument(values, p, length, &value, mask) : -1;
    if (pos < 0)
      return false;
    unsigned set = value_set_number(&values[pos]);
    // A variable_value of 1 selects set mode. There, an item's mask takes in the values of its
    // whole set, so that choosing one member clears the others when it is stored; in bit mode the
    // mask covers just the bits named.
    if (r->variable_value == 1) {
      if (sets_used & (1ULL << set))
        return false;
      sets_used |= 1ULL << set;
      for (int i = 0; values[i].name; i++)
        if (value_set_number(&values[i]) == set)
          *set_mask |= values[i].decoded_value;
    } else {
      zav_assert(set == 0);
      *set_mask |= value;
    }
    *sum |= value;
    if (!comma)
      return true;
    p = comma + 1;
  }
}

// Decodes the option at argv[0] and returns how many elements it used, from 1 to 4. ARGV must end
// with a null pointer, because that is how a missing argument is noticed. Faults go to error_bits
// and nothing is printed.
unsigned decode_cmdline_option(const char *const *argv, unsigned mask, decoded_option *out) {
  const char *word = argv[0];
  size_t index = lookup_option(word + 1, mask);
  int64_t value = 1;
  int errors = 0;
  unsigned extra = 0;
  const char *argument = nullptr;
  const char *warning = nullptr;
  int64_t set_mask = 0;

  if (index == special_unknown) {
    // Tries other spellings of a word the table does not know, such as negated ones. The entries
    // are tried in order and the first whose rewritten text is found wins.
    for (const option_prefix_rewrite &w : option_prefix_rewrites) {
      size_t from = strlen(w.from_prefix);
      if (strncmp(word, w.from_prefix, from) != 0)
        continue;
      const char *rest = word + from;
      if (w.second_prefix) {
        // The rest of the option comes from the next element.
        if (*rest || !argv[1] || strncmp(argv[1], w.second_prefix, strlen(w.second_prefix)))
          continue;
        rest = argv[1] + strlen(w.second_prefix);
      }
      if (w.needs_more_text && !*rest)
        continue;
      // The candidate stays on the obstack when it is found, so that the
      // argument can be taken from it whichever element it came from.
      char *candidate = concat_on_option_obstack(w.to_prefix, rest, nullptr);
      size_t found = lookup_option(candidate + 1, mask);
      if (found == special_unknown) {
        // Gives the failed candidate's space back. It was the latest object on the obstack, so
        // nothing else is released with it.
        obstack_free(&option_obstack, candidate);
        continue;
      }
      // A negated spelling of a row that has no negative form stays unknown, but with
      // error_negative recorded so that the cause is not lost.
      if (w.negates && option_table[found].reject_negative) {
        index = special_unknown;
        value = 0;
        errors = error_negative;
        break;
      }
      index = found;
      value = w.negates ? 0 : 1;
      // From here the argument is cut from the rewritten word, while typed_text is still built
      // from argv and shows what was typed.
      word = candidate;
      if (w.second_prefix)
        extra = 1;
      break;
    }
  }

  if (index == special_unknown) {
    // An unknown word uses up one element, so decoding resumes with the next. The whole word is
    // stored as the argument, which read_cmdline_option prints.
    out->option_index = special_unknown;
    out->warning_message = nullptr;
    out->argument = argv[0];
    out->decoded_value = value;
    out->set_mask = 0;
    out->error_bits = errors;
    for (const char *&e : out->canonical_elements)
      e = nullptr;
    out->canonical_elements[0] = argv[0];
    out->canonical_count = 1;
    out->typed_text = typed_text_of(argv, 1);
    return 1;
  }

  const option_record *r = &option_table[index];
  if (r->variable_kind == kind_size)
    value = 0;
  warning = r->warning_message;
  if (r->unsupported)
    errors |= error_unsupported;

  // How many following elements the option needs. Rows marked no_driver_argument take none when
  // the driver is decoding.
  unsigned separate_count = 0;
  if ((r->flags & flag_separate) && !(r->no_driver_argument && (mask & class_driver)))
    separate_count = r->separate_argument_extra + 1;
  bool took_separate = false;

  if (r->flags & flag_joined) {
    argument = word + 1 + r->text_length;
    // With nothing after the text, a row that is joined and separate falls back to the next
    // element. Where an empty argument is allowed, the empty string stands and the next element is
    // left alone.
    if (!*argument && !r->empty_argument_allowed) {
      argument = nullptr;
      if (separate_count && argv[1 + extra]) {
        argument = argv[1 + extra];
        extra++;
        took_separate = true;
      }
    }
  } else if (separate_count) {
    argument = argv[1 + extra];
    // The argument is the first element, and the others are counted as consumed. With two needed
    // and one present, the argument is set but error_missing_argument is still recorded.
    for (unsigned i = 0; i < separate_count; i++) {
      if (!argv[1 + extra]) {
        errors |= error_missing_argument;
        break;
      }
      extra++;
      took_separate = true;
    }
  }
  if (((r->flags & flag_joined) || separate_count) && !argument)
    errors |= error_missing_argument;

  // A separate_alias row acts as an alias just when its argument came from the next element;
  // otherwise it stands for itself.
  if (r->alias_row != option_count && (!r->separate_alias || took_separate)) {
    if (r->alias_row == special_ignore || r->alias_row == special_removed) {
      index = r->alias_row;
      argument = nullptr;
    } else {
      // The sign of the option picks one of two fixed arguments, after which the value must be 1
      // because the target is used in its positive form.
      if (r->negative_alias_argument) {
        argument = value ? r->alias_argument : r->negative_alias_argument;
        value = 1;
      } else if (r->alias_argument) {
        zav_assert(value == 1 && !argument);
        argument = r->alias_argument;
      }
      // The alias means the opposite of its target, so the positive spelling becomes value 0 and
      // the negated one becomes 1.
      if (r->negative_alias)
        value = !value;
      index = r->alias_row;
      const option_record *t = &option_table[index];
      // Aliases are followed one step, so a target must not be an alias itself.
      zav_assert(t->alias_row == option_count);
      zav_assert(value != 0 || !t->reject_negative);
      zav_assert(!argument || (t->flags & (flag_joined | flag_separate)));
      // The target's code expects a string where empty arguments are allowed, so a null pointer is
      // replaced by "".
      if ((t->flags & (flag_joined | flag_separate)) && !argument && t->empty_argument_allowed)
        argument = "";
      if (!warning)
        warning = t->warning_message;
      if (t->unsupported)
        errors |= error_unsupported;
      // From here on the target's row governs the checks, the conversion and the canonical form.
      r = t;
    }
  }

  if (!is_special(index)) {
    if (wrong_for_mask(r, mask)) {
      errors |= error_wrong_language;
    } else if (index == OPT_Werror_ && argument && !strchr(argv[0], ',')) {
      // "-Werror=NAME" is judged by the warning it names: the row for "WNAME" must suit MASK too.
      // An unknown name is let through here, and a word containing a comma is not examined.
      char *name = concat_on_option_obstack("W", argument, nullptr);
      size_t named = lookup_option(name, mask);
      if (!is_special(named) && wrong_for_mask(&option_table[named], mask))
        errors |= error_wrong_language;
    }

    if (argument) {
      if (r->to_lower) {
        // Works on a copy because the argument may point into the caller's strings.
        char *lower = concat_on_option_obstack(argument, nullptr);
        for (char *p = lower; *p; p++)
          *p = (char)tolower((unsigned char)*p);
        argument = lower;
      }
      if (r->unsigned_integer || r->wide_integer) {
        int error = 0;
        // An empty argument counts as 0 without error. A highest_value of -1 below means that the
        // row has no range; with a lowest value of 0, a saturated number, seen as -1, is out of
        // range.
        value = *argument ? parse_integer_argument(argument, &error, r->byte_size) : 0;
        if (error)
          errors |= error_bad_integer;
        else if (r->highest_value != -1 &&
                 (value < r->lowest_value || value > r->highest_value))
          errors |= error_out_of_range;
      }
      if (r->variable_kind == kind_enum) {
        const option_enum_record *e = &option_enums[r->enum_index];
        if (r->variable_value == 0) {
          zav_assert(value == 1);
          int found;
          if (match_enum_argument(e->values, argument, 0, &found, mask) >= 0) {
            value = found;
            // Swaps in the canonical name when there is one, so that different spellings of one
            // value give the same canonical option.
            const char *spelling;
            if (enum_value_spelling(e->values, &spelling, found, mask))
              argument = spelling;
          } else {
            errors |= error_bad_enum;
          }
        } else {
          int64_t sum;
          if (!decode_enum_set(r, argument, mask, &sum, &set_mask))
            errors |= error_bad_enum_set;
          else if (value == 1)
            value = sum;
        }
      }
    }
  }

  unsigned consumed = 1 + extra;
  // canonical_elements has four slots, and multi-argument options copy up to that many elements
  // into it.
  zav_assert(consumed <= 4);
  out->option_index = index;
  out->warning_message = warning;
  out->argument = argument;
  out->decoded_value = value;
  out->set_mask = set_mask;
  out->error_bits = errors;
  if (is_special(index)) {
    for (const char *&e : out->canonical_elements)
      e = nullptr;
    out->canonical_count = 0;
  } else {
    generate_canonical_option(index, argument, value, out);
    // generate_canonical_option fills at most two elements; the further separate arguments are
    // added here.
    if (r->separate_argument_extra && took_separate) {
      for (unsigned i = 2; i < consumed && i < 4; i++)
        out->canonical_elements[i] = argv[i];
      out->canonical_count = consumed;
    }
  }
  out->typed_text = typed_text_of(argv, consumed);
  return consumed;
}

void generate_option(size_t index, const char *argument, int64_t value, unsigned mask,
                     decoded_option *out) {
  // Builds a record for an option raised by the program and not typed. ARGUMENT is taken as it is,
  // without conversion or range check; the language check is the one fault recorded. INDEX must be
  // a real row.
  out->option_index = index;
  out->warning_message = nullptr;
  out->argument = argument;
  out->decoded_value = value;
  out->set_mask = 0;
  out->error_bits = wrong_for_mask(&option_table[index], mask) ? error_wrong_language : 0;
  generate_canonical_option(index, argument, value, out);
  zav_assert(out->canonical_count <= 2);
  out->typed_text = out->canonical_count == 1
                        ? out->canonical_elements[0]
                        : concat_on_option_obstack(out->canonical_elements[0], " ",
                                                   out->canonical_elements[1], nullptr);
}

void make_input_file_option(const char *word, decoded_option *out) {
  // Keeps WORD by pointer, so it must outlive the record. decode_argv_options also uses this for
  // the program name and then changes the index.
  out->option_index = special_input_file;
  out->warning_message = nullptr;
  out->argument = word;
  out->typed_text = word;
  for (const char *&e : out->canonical_elements)
    e = nullptr;
  out->canonical_elements[0] = word;
  out->canonical_count = 1;
  out->decoded_value = 1;
  out->set_mask = 0;
  out->error_bits = 0;
}

// Whether the later record LATER cancels EARLIER: EARLIER lies on the
// negation chain that starts at LATER.  The walk is bounded because a
// chain may lead into a cycle that does not pass through LATER (-cpp=).
static bool cancels(const decoded_option *later, const decoded_option *earlier) {
  size_t start = later->option_index;
  int32_t at = (int32_t)start;
  for (size_t steps = 0; steps <= option_count; steps++) {
    at = option_table[at].negation_index;
    if (at < 0)
      return false;
    // Tested before the check for START, so a row whose negation_index is itself is cancelled by
    // its own repetition.
    if ((uint64_t)at == earlier->option_index)
      return true;
    if ((size_t)at == start)
      return false;
  }
  return false;
}

// Records with other faults are kept out of cancelling, so a bad option neither disappears nor
// removes a good one.
static bool only_wrong_language(const decoded_option *d) {
  return (d->error_bits & ~error_wrong_language) == 0;
}

// Rows that a joined option must be to take part in cancelling.
static bool joined_exempt(const option_record *r, size_t index) {
  // A joined row takes part when it rejects negation and its negation_index is itself, so that the
  // last use wins. Other joined rows are kept, since uses with different arguments need not
  // replace each other.
  return (r->flags & flag_joined) && !(r->reject_negative && r->negation_index == (int32_t)index);
}

// Works in place and returns the new count. The order of the surviving records is kept, apart from
// the two kinds moved to the front.
unsigned prune_options(decoded_option *options, unsigned count) {
  // The extra slot avoids a request for zero bytes when COUNT is 0.
  decoded_option *kept = (decoded_option *)checked_malloc(sizeof(decoded_option) * (count + 1));
  unsigned n = 0;
  const decoded_option *last_complain = nullptr, *last_color = nullptr;
  for (unsigned i = 0; i < count; i++) {
    const decoded_option *d = &options[i];
    uint64_t index = d->option_index;
    if (!only_wrong_language(d) || is_special(index)) {
      kept[n++] = *d;
      continue;
    }
    if (index == OPT_Wcomplain_wrong_lang) {
      last_complain = d;
      continue;
    }
    if (index == OPT_fdiagnostics_color_) {
      last_color = d;
      continue;
    }
    const option_record *r = &option_table[index];
    if (r->negation_index < 0 || joined_exempt(r, index)) {
      kept[n++] = *d;
      continue;
    }
    bool cancelled = false;
    // Compares with later records in the original array, including ones that are cancelled
    // themselves. The cost grows with the square of the count.
    for (unsigned j = i + 1; j < count && !cancelled; j++) {
      const decoded_option *l = &options[j];
      if (!only_wrong_language(l) || is_special(l->option_index))
        continue;
      const option_record *lr = &option_table[l->option_index];
      if (lr->negation_index < 0 || joined_exempt(lr, l->option_index))
        continue;
      cancelled = cancels(l, d);
    }
    if (!cancelled)
      kept[n++] = *d;
  }
  // The last -Wcomplain-wrong-lang and -fdiagnostics-color= go right after
  // the program name, so that they act before anything is reported.
  decoded_option complain, color;
  // Both pointers lead into OPTIONS, which the loops below overwrite, so the records must be
  // copied out first.
  if (last_complain)
    complain = *last_complain;
  if (last_color)
    color = *last_color;
  unsigned out = 0;
  unsigned from = 0;
  if (n && kept[0].option_index == special_program_name)
    options[out++] = kept[from++];
  if (last_complain)
    options[out++] = complain;
  if (last_color)
    options[out++] = color;
  for (; from < n; from++)
    options[out++] = kept[from];
  free(kept);
  return out;
}

// The caller owns *array and frees it. The strings in the records are not freed with it: they
// belong to the obstack, to ARGV or to static storage.
void decode_argv_options(unsigned argc, const char *const *argv, unsigned mask,
                         decoded_option **array, unsigned *count) {
  // One slot for each word is enough, as a word normally yields at most one record; the
  // plain-output expansion is the exception and grows the array itself.
  unsigned allocated = argc ? argc : 1;
  decoded_option *decoded = (decoded_option *)checked_malloc(sizeof(decoded_option) * allocated);
  // A private copy, since "--param" rewrites the element after it.
  const char **words = (const char **)checked_malloc(sizeof(const char *) * (argc + 1));
  for (unsigned i = 0; i < argc; i++)
    words[i] = argv[i];
  words[argc] = nullptr;

  unsigned n = 0;
  if (argc) {
    decoded_option *d = &decoded[n++];
    make_input_file_option(argv[0], d);
    d->option_index = special_program_name;
  }
  for (unsigned i = 1; i < argc;) {
    const char *w = words[i];
    // A lone "-" and an empty word are input files too, not options.
    if (w[0] != '-' || !w[1]) {
      make_input_file_option(w, &decoded[n++]);
      i++;
      continue;
    }
    // Joins the pair into one word: "--param" "a=1" becomes "--param=a=1", which the next round
    // decodes. As the last word, "--param" is left for the decoder to deal with.
    if (strcmp(w, "--param") == 0 && i + 1 < argc) {
      words[i + 1] = concat_on_option_obstack("--param=", words[i + 1], nullptr);
      i++;
      continue;
    }
    if (strcmp(w, "-fdiagnostics-plain-output") == 0) {
      static const char *const expansion[5] = {
          "-fno-diagnostics-show-caret", "-fno-diagnostics-show-line-numbers",
          "-fdiagnostics-color=never", "-fdiagnostics-urls=never",
          "-fdiagnostics-path-format=separate-events"};
      // One word turns into five records, so four more slots are needed. The array must grow
      // before the loop writes to it.
      allocated += 4;
      decoded = (decoded_option *)checked_realloc(decoded, sizeof(decoded_option) * allocated);
      for (const char *e : expansion) {
        const char *one[2] = {e, nullptr};
        decode_cmdline_option(one, mask, &decoded[n++]);
      }
      i++;
      continue;
    }
    i += decode_cmdline_option(words + i, mask, &decoded[n++]);
  }
  // Frees the array of pointers alone; the records still refer to the strings themselves.
  free(words);
  n = prune_options(decoded, n);
  decoded = (decoded_option *)checked_realloc(decoded, sizeof(decoded_option) * (n ? n : 1));
  *array = decoded;
  *count = n;
}

// ------------------------------------------------------------ handling

static char *field_of(option_values *state, const option_record *r) {
  return (char *)state + r->variable_offset;
}

// Returns null for rows without a variable. STATE may be either the values or the marks, as both
// share one layout.
void *option_variable_address(size_t index, option_values *state) {
  const option_record *r = &option_table[index];
  if (r->variable_offset == no_variable_offset)
    return nullptr;
  return field_of(state, r);
}

// WIDE must match the field's real width, 8 bytes or an int; otherwise neighbouring bytes are
// read. A narrow value is sign-extended.
int64_t load_option_integer(const char *field, bool wide) {
  if (wide) {
    int64_t v;
    memcpy(&v, field, sizeof v);
    return v;
  }
  int v;
  memcpy(&v, field, sizeof v);
  return v;
}

void store_option_integer(char *field, bool wide, int64_t value) {
  if (wide) {
    memcpy(field, &value, sizeof value);
  } else {
    int v = (int)value;
    memcpy(field, &v, sizeof v);
  }
}

bool option_set_explicitly(const option_values *set_marks, size_t index) {
  const option_record *r = &option_table[index];
  if (r->variable_offset == no_variable_offset)
    return false;
  const char *field = (const char *)set_marks + r->variable_offset;
  // The kind decides how store_option_value left its mark: a non-null pointer for strings and
  // deferred options, the row's own bits for bit options, and a nonzero number for the others.
  switch (r->variable_kind) {
  case kind_string:
  case kind_deferred: {
    const void *p;
    memcpy(&p, field, sizeof p);
    return p != nullptr;
  }
  case kind_bit_set:
  case kind_bit_clear:
    // Several rows can share one field, so just this row's bits say whether this option was given.
    return (load_option_integer(field, r->wide_integer) & r->variable_value) != 0;
  default:
    return load_option_integer(field, r->wide_integer) != 0;
  }
}

// SET_MARKS may be null, in which case the value is stored without being marked as explicit.
// ARGUMENT is kept by pointer and must outlive STATE's use of it.
void store_option_value(option_values *state, option_values *set_marks, size_t index,
                        int64_t value, const char *argument, int kind, location_t location,
                        diagnostic_engine *engine, int64_t mask) {
  const option_record *r = &option_table[index];
  if (r->variable_offset == no_variable_offset)
    return;
  if (kind != 0 && engine)
    set_option_diagnostic_kind(engine, (int)index, kind, location);
  char *field = field_of(state, r);
  char *mark = set_marks ? field_of(set_marks, r) : nullptr;
  bool wide = r->wide_integer;

  switch (r->variable_kind) {
  case kind_integer:
    // Compared as unsigned so that a huge argument is refused, not
    // stored as a negative number.
    if (!wide && (uint64_t)value > (uint64_t)INT_MAX) {
      error_at(location, "argument to %qs is bigger than %d", r->text, INT_MAX);
      return;
    }
    store_option_integer(field, wide, value);
    if (mark)
      store_option_integer(mark, wide, 1);
    break;
  case kind_equal:
    // The negative form stores the logical not of variable_value: 0 for a nonzero variable_value,
    // and 1 when variable_value is 0.
    store_option_integer(field, wide, value ? r->variable_value : !r->variable_value);
    if (mark)
      store_option_integer(mark, wide, 1);
    break;
  case kind_size:
    store_option_integer(field, wide, value);
    if (mark)
      store_option_integer(mark, wide, value);
    break;
  case kind_bit_set:
  case kind_bit_clear: {
    int64_t bits = load_option_integer(field, wide);
    // Bits are set when the sign agrees with the kind. For kind_bit_clear the sense turns round:
    // value 1 clears the bits and value 0 sets them.
    if ((value != 0) == (r->variable_kind == kind_bit_set))
      bits |= r->variable_value;
    else
      bits &= ~r->variable_value;
    store_option_integer(field, wide, bits);
    if (mark)
      store_option_integer(mark, wide, load_option_integer(mark, wide) | r->variable_value);
    break;
  }
  case kind_string: {
    memcpy(field, &argument, sizeof argument);
    if (mark) {
      // The text does not matter here; the mark needs a pointer that is not null, which
      // option_set_explicitly tests for.
      static const char empty[] = "";
      const char *p = empty;
      memcpy(mark, &p, sizeof p);
    }
    break;
  }
  case kind_enum: {
    const option_enum_record *e = &option_enums[r->enum_index];
    // Replaces just the bits under MASK. With an old value of 0x21, a mask of 0x30 and a value of
    // 0x10, 0x01 is kept and 0x11 is stored. A zero mask overwrites the whole field.
    if (mask)
      e->setter(field, (int)(value | (e->getter(field) & ~mask)));
    else
      e->setter(field, (int)value);
    if (mark)
      e->setter(mark, 1);
    break;
  }
  case kind_deferred: {
    deferred_option_list *list;
    memcpy(&list, field, sizeof list);
    // The list is created on first use and later uses are appended, so the options stay in
    // command-line order.
    if (!list) {
      list = (deferred_option_list *)checked_calloc(1, sizeof *list);
      vec_alloc(list->entries, 4);
      memcpy(field, &list, sizeof list);
    }
    deferred_option entry = {index, argument, (int32_t)value};
    vec_safe_push(list->entries, entry);
    // The mark holds the same list pointer as the field, so the list must not be freed through
    // both. Growing the entries does not move the list itself.
    if (mark)
      memcpy(mark, &list, sizeof list);
    break;
  }
  }
}

// Stores the value first, so handlers already see it in STATE. Handlers run in table order, and
// the first to return false ends the walk with its refusal; the stored value is not undone. True
// also covers the case where no handler's mask fits.
bool dispatch_option(option_values *state, option_values *set_marks,
                     const decoded_option *option, unsigned language_mask, int kind,
                     location_t location, const option_handler_table *handlers, bool generated,
                     diagnostic_engine *engine) {
  size_t index = option->option_index;
  const option_record *r = &option_table[index];
  if (r->variable_offset != no_variable_offset)
    store_option_value(state, generated ? nullptr : set_marks, index, option->decoded_value,
                       option->argument, kind, location, engine, option->set_mask);
  for (unsigned i = 0; i < handlers->handler_count; i++) {
    const option_handler_entry &h = handlers->handlers[i];
    if (!(h.mask & r->flags))
      continue;
    if (!h.handler(state, set_marks, option, language_mask, kind, location, handlers, engine,
                   handlers->handler_context))
      return false;
  }
  return true;
}

void dispatch_generated_option(option_values *state, option_values *set_marks, size_t index,
                               const char *argument, int64_t value, unsigned language_mask,
                               int kind, location_t location,
                               const option_handler_table *handlers, bool generated,
                               diagnostic_engine *engine) {
  decoded_option d;
  generate_option(index, argument, value, language_mask, &d);
  // The result of dispatch_option is dropped, so a handler's refusal of a generated option goes
  // unreported here.
  dispatch_option(state, set_marks, &d, language_mask, kind, location, handlers, generated,
                  engine);
}

bool target_handle_option(option_values *state, option_values *set_marks,
                          const decoded_option *option, unsigned, int kind,
                          location_t location, const option_handler_table *,
                          diagnostic_engine *engine, void (*)()) {
  // ix86_handle_option receives neither the engine nor the kind, so calls that depend on other
  // values of them must be stopped here.
  zav_assert(engine == global_diagnostic_engine);
  zav_assert(kind == 0);
  return ix86_handle_option(state, set_marks, option, location);
}

// The error and the note for a word that is not in the enumeration.
static void report_unknown_enum_value(location_t location, const option_record *r,
                                      const char *typed_text, const char *argument,
                                      unsigned mask) {
  // The group ties the error to the note listing the valid names. Names reserved for the driver
  // are left out unless the driver is asking, just as match_enum_argument would refuse them.
  const option_enum_record *e = &option_enums[r->enum_index];
  open_diagnostic_group();
  if (e->unknown_value_message)
    error_at(location, e->unknown_value_message, argument);
  else
    error_at(location, "unrecognized argument in option %qs", typed_text);

  vec<const char *> *candidates = nullptr;
  size_t length = 0;
  for (const option_enum_value *v = e->values; v->name; v++) {
    if ((v->flags & enum_value_driver_only) && !(mask & class_driver))
      continue;
    vec_safe_push(candidates, v->name);
    // Counts one extra character for the blank after each name, so the buffer holds the joined
    // list and its NUL.
    length += strlen(v->name) + 1;
  }
  char *list = (char *)checked_malloc(length + 1);
  char *p = list;
  for (const char *name : *candidates) {
    if (p != list)
      *p++ = ' ';
    size_t n = strlen(name);
    memcpy(p, name, n);
    p += n;
  }
  *p = '\0';
  const char *closest = find_closest_string(argument, candidates);
  if (closest)
    inform(location, "valid arguments to %qs are: %s; did you mean %qs?", r->text, list,
           closest);
  else
    inform(location, "valid arguments to %qs are: %s", r->text, list);
  free(list);
  vec_free(candidates);
  close_diagnostic_group();
}

// Finds why a set-of-values argument was refused and reports it.
static bool report_enum_set_error(location_t location, const option_record *r,
                                  const char *typed_text, const char *argument,
                                  unsigned mask) {
  // Repeats the walk of decode_enum_set, which recorded just that something failed. The tests must
  // stay in step with it, or a refused argument finds no cause here and false is returned.
  const option_enum_value *values = option_enums[r->enum_index].values;
  bool by_sets = r->variable_value == 1;
  uint64_t sets_used = 0;
  for (const char *p = argument;;) {
    const char *comma = strchr(p, ',');
    size_t length = comma ? (size_t)(comma - p) : strlen(p);
    int value;
    int pos = length ? match_enum_argument(values, p, length, &value, mask) : -1;
    if (pos < 0) {
      // The item is followed by the rest of the list, so messages need a copy that ends after
      // LENGTH characters.
      char *item = (char *)obstack_copy0(&option_obstack, p, length);
      report_unknown_enum_value(location, r, typed_text, item, mask);
      return true;
    }
    unsigned set = value_set_number(&values[pos]);
    if (by_sets && (sets_used & (1ULL << set))) {
      // Find the earlier item of the same set.
      const char *q = argument;
      size_t q_length = 0;
      // This search needs no end test: the set's bit is in sets_used, so an item before P must
      // match, and a comma follows it.
      for (;;) {
        const char *qc = strchr(q, ',');
        q_length = qc ? (size_t)(qc - q) : strlen(q);
        int qv;
        int qpos = match_enum_argument(values, q, q_length, &qv, mask);
        if (qpos >= 0 && value_set_number(&values[qpos]) == set)
          break;
        q = qc + 1;
      }
      char *earlier = (char *)obstack_copy0(&option_obstack, q, q_length);
      char *later = (char *)obstack_copy0(&option_obstack, p, length);
      error_at(location, "invalid argument in option %qs", typed_text);
      if (strcmp(earlier, later) == 0)
        inform(location, "%qs specified multiple times in the same option", later);
      else
        inform(location, "%qs is mutually exclusive with %qs and cannot be specified together",
               earlier, later);
      return true;
    }
    sets_used |= 1ULL << set;
    if (!comma)
      return false;
    p = comma + 1;
  }
}

// Reports one fault, the first in this order, and returns true. False means that none of the
// faults known here was present, as with error_wrong_language, which the caller handles. INDEX
// must be a real row.
bool report_decode_errors(location_t location, size_t index, const char *typed_text,
                          const char *argument, int errors, unsigned language_mask) {
  const option_record *r = &option_table[index];
  if (errors & error_unsupported) {
    error_at(location, "command-line option %qs is not supported by this configuration",
             typed_text);
    return true;
  }
  if (errors & error_missing_argument) {
    if (r->missing_argument_message)
      error_at(location, r->missing_argument_message, typed_text);
    else
      error_at(location, "missing argument to %qs", typed_text);
    return true;
  }
  if (errors & error_bad_integer) {
    if (r->byte_size)
      error_at(location,
               "argument to %qs should be a non-negative integer optionally followed by a "
               "size unit",
               r->text);
    else
      error_at(location, "argument to %qs should be a non-negative integer", r->text);
    return true;
  }
  if (errors & error_out_of_range) {
    error_at(location, "argument to %qs is not between %d and %d", r->text, r->lowest_value,
             r->highest_value);
    return true;
  }
  // ARGUMENT is tested because the walk starts by searching it for a comma.
  if ((errors & error_bad_enum_set) && argument &&
      report_enum_set_error(location, r, typed_text, argument, language_mask))
    return true;
  if (errors & error_bad_enum) {
    report_unknown_enum_value(location, r, typed_text, argument, language_mask);
    return true;
  }
  return false;
}

void read_cmdline_option(option_values *state, option_values *set_marks,
                         const decoded_option *option, location_t location,
                         unsigned language_mask, const option_handler_table *handlers,
                         diagnostic_engine *engine) {
  // The row's warning comes first, even when the option then turns out to be in error.
  if (option->warning_message)
    warning_at(location, 0, option->warning_message, option->typed_text);

  uint64_t index = option->option_index;
  if (index == special_unknown) {
    // The callback decides whether the unknown option is reported: the error is given when it
    // returns true.
    if (handlers->unknown_option_callback(option))
      error_at(location, "unrecognized command-line option %qs", option->argument);
    return;
  }
  if (index == special_ignore)
    return;
  if (index == special_removed) {
    // The negated form of a removed switch has value 0 and is dropped silently.
    if (option->decoded_value)
      warning_at(location, 0, "switch %qs is no longer supported", option->typed_text);
    return;
  }
  // Program names and input files are the caller's.
  if (is_special(index))
    return;

  if (option->error_bits) {
    // Decoding faults take precedence over the wrong language, so an option with both gets the
    // more specific message and the callback is not run.
    if (report_decode_errors(location, index, option->typed_text, option->argument,
                             option->error_bits, language_mask))
      return;
    if (option->error_bits & error_wrong_language) {
      handlers->wrong_language_callback(option, language_mask);
      return;
    }
    // error_negative does not reach this point, because decoding pairs it with special_unknown,
    // which returned above. A new error bit must be handled before here.
    zav_unreachable();
  }

  if (!dispatch_option(state, set_marks, option, language_mask, 0, location, handlers, false,
                       engine))
    error_at(location, "unrecognized command-line option %qs", option->typed_text);
}

// Returns 1 for on, 0 for off and -1 when the question has no answer, as with strings,
// enumerations, deferred options and rows without a variable.
int query_option_enabled(size_t index, unsigned language_mask, const option_values *state) {
  const option_record *r = &option_table[index];
  // A language option that is not common and fits none of the given languages counts as off,
  // whatever its field holds.
  if ((r->flags & option_language_mask) && !(r->flags & class_common) &&
      !(r->flags & language_mask & option_language_mask))
    return 0;
  if (r->variable_offset == no_variable_offset)
    return -1;
  const char *field = (const char *)state + r->variable_offset;
  int64_t v = 0;
  switch (r->variable_kind) {
  case kind_string:
  case kind_enum:
  case kind_deferred:
    return -1;
  default:
    v = load_option_integer(field, r->wide_integer);
    break;
  }
  switch (r->variable_kind) {
  case kind_integer:
    // A negative integer means neither on nor off, so it gives -1 and callers should not treat the
    // result as a plain truth value.
    return v > 0 ? 1 : v < 0 ? -1 : 0;
  case kind_size:
    // For sizes -1 is the off state, so a size of 0 counts as on.
    return v != -1;
  case kind_equal:
    return v == r->variable_value;
  case kind_bit_clear:
    return (v & r->variable_value) == 0;
  case kind_bit_set:
    return (v & r->variable_value) != 0;
  default:
    return -1;
  }
}

// Gives the bytes that represent an option's state, without copying where it can. OUT then points
// into STATE and is valid while STATE is unchanged. False means that there is no state to show.
bool read_option_state(const option_values *state, size_t index, option_state_view *out) {
  const option_record *r = &option_table[index];
  if (r->variable_offset == no_variable_offset || r->variable_kind == kind_deferred)
    return false;
  const char *field = (const char *)state + r->variable_offset;
  switch (r->variable_kind) {
  case kind_integer:
  case kind_equal:
  case kind_size:
    out->data = field;
    out->size = r->wide_integer ? 8 : 4;
    break;
  case kind_bit_set:
  case kind_bit_clear:
    // Bit options share a field with others, so the row's own state is reduced to one byte.
    // Passing the full language mask keeps the language check from answering 0. DATA points into
    // OUT itself, so a copy of the view would still refer to the original.
    out->scratch = (char)query_option_enabled(index, option_language_mask, state);
    out->data = &out->scratch;
    out->size = 1;
    break;
  case kind_string: {
    const char *s;
    memcpy(&s, field, sizeof s);
    // A null string and an empty one read the same: one NUL byte of size 1.
    if (!s)
      s = "";
    out->data = s;
    out->size = strlen(s) + 1;
    break;
  }
  case kind_enum:
    out->data = field;
    // Enumeration fields differ in width, so the size comes from the enumeration's record.
    out->size = option_enums[r->enum_index].variable_size;
    break;
  default:
    return false;
  }
  return true;
}
