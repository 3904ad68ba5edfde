// The --help listings.  Each listing marks the rows it showed in the
// options state, so that the several listings of one --help run never
// repeat a row.

#include "opts-help.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/config/i386/i386-common.h"
#include "diagnostic-core.h"
#include "diagnostic.h"
#include "intl.h"
#include "opts-common.h"
#include "support/checked-alloc.h"
#include "vec.h"

namespace {

// Minimum width of the options column. With 80 terminal columns it leaves 80 - 3 - 27 = 50 for the
// help text, as room_beside works out.
const int option_column_width = 27;

// A row whose options column is this long or longer gets one tab before
// its state instead of two.
const size_t one_tab_column = 29;

// help_enum_state values.
enum : unsigned char { enum_not_needed, enum_to_list, enum_listed };

const char lacks_documentation[] = "This option lacks documentation.";
const char diagnosed_sentence[] = "Uses of this option are diagnosed.";

// Argument words a target hook supplied for one row. list_help_options gathers these while it
// prints rows, shows them after the table, and frees each vector once it is printed.
struct known_values {
  size_t row;
  vec<const char *> *values;
};

// The alias and warning notes, built in a buffer of fixed size as the
// listing always did (longer texts are cut).
const char *annotate_help(const option_record *r, const char *help, bool documented,
                          char *buffer, size_t size) {
  bool noted = false;
  // The bound is tested first because alias_row is used as an index into option_table. A target
  // without help text of its own earns no note.
  if (r->alias_row < option_count && option_table[r->alias_row].help_text) {
    const char *target = option_table[r->alias_row].text;
    // Without documentation, help is only the placeholder sentence, so the note replaces it. With
    // documentation, the note follows the text.
    if (!documented) {
      if (r->alias_argument && r->negative_alias_argument)
        snprintf(buffer, size, _("Same as %s%s (or, in negated form, %s%s)."), target,
                 r->alias_argument, target, r->negative_alias_argument);
      else if (r->alias_argument)
        snprintf(buffer, size, _("Same as %s%s."), target, r->alias_argument);
      else
        snprintf(buffer, size, _("Same as %s."), target);
    } else {
      snprintf(buffer, size, _("%s  Same as %s."), help, target);
    }
    noted = true;
  }
  if (r->warning_message) {
    // After an alias note the help text is already in the buffer, so the sentence is appended in
    // place. snprintf always terminates what it cut, so used stays below size and the remaining
    // room is at least one byte.
    if (noted) {
      size_t used = strlen(buffer);
      snprintf(buffer + used, size - used, "  %s", _(diagnosed_sentence));
    } else {
      snprintf(buffer, size, "%s  %s", help, _(diagnosed_sentence));
      noted = true;
    }
  }
  // The result may point into the caller's buffer, which must therefore stay alive as long as the
  // text is used.
  return noted ? buffer : help;
}

// The on/off state of a row, or "" when nothing is known.
const char *on_off_state(size_t index, unsigned mask, const option_values *state,
                         char *buffer, size_t size) {
  const option_record *r = &option_table[index];
  // An alias shows the option it stands for, with any argument, instead of a state of its own.
  // This is the only branch that writes to the buffer.
  if (r->alias_row < option_count) {
    snprintf(buffer, size, "%s%s", option_table[r->alias_row].text,
             r->alias_argument ? r->alias_argument : "");
    return buffer;
  }
  if (r->alias_row == special_ignore)
    return _("[ignored]");
  // Positive means on, zero means off, and a negative answer means the state is not known, which
  // shows as nothing.
  int enabled = query_option_enabled(index, mask, state);
  if (enabled > 0)
    return _("[enabled]");
  if (enabled == 0)
    return _("[disabled]");
  return "";
}

// The state text shown in place of the help (without its leading tabs).
void describe_state(size_t index, unsigned mask, option_values *state, char *buffer,
                    size_t size) {
  const option_record *r = &option_table[index];
  bool joined = (r->flags & flag_joined) != 0;
  buffer[0] = '\0';
  // Separate scratch space for on_off_state. Its result may point here and is then formatted into
  // buffer, and snprintf must not read from the buffer it writes.
  char alias[256];
  // These rows have no plain stored value to read, so on or off is all that can be shown. A joined
  // row then keeps the empty text set above.
  if (r->variable_offset == no_variable_offset || r->variable_kind == kind_deferred) {
    if (!joined)
      snprintf(buffer, size, "%s", on_off_state(index, mask, state, alias, sizeof alias));
    return;
  }
  unsigned languages = r->flags & option_language_mask;
  // A row that belongs only to languages outside the mask names those languages instead of a
  // value.
  if (languages && !(languages & mask)) {
    size_t used = (size_t)snprintf(buffer, size, "%s", _("[available in "));
    bool first = true;
    // snprintf returns the length it wanted, not the length it wrote, so used can pass size.
    // Testing used < size here and before the closing bracket keeps the unsigned size - used from
    // wrapping around.
    for (unsigned i = 0; i < option_language_count && used < size; i++) {
      if (!(languages & (1u << i)))
        continue;
      used += (size_t)snprintf(buffer + used, size - used, "%s%s", first ? "" : ", ",
                               language_name_table[i]);
      first = false;
    }
    if (used < size)
      snprintf(buffer + used, size - used, "]");
    return;
  }
  if (!joined) {
    snprintf(buffer, size, "%s", on_off_state(index, mask, state, alias, sizeof alias));
    return;
  }
  const void *field = option_variable_address(index, state);
  if (r->variable_kind == kind_string) {
    const char *text = *(const char *const *)field;
    snprintf(buffer, size, "%s", text ? text : "");
  } else if (r->variable_kind == kind_enum) {
    const option_enum_record *e = &option_enums[r->enum_index];
    // Stays null when no spelling is found for the value, and the row then shows "[default]".
    const char *word = nullptr;
    // A value without a canonical word still shows its first spelling.
    enum_value_spelling(e->values, &word, e->getter(field), mask);
    if (word)
      snprintf(buffer, size, "%s", word);
    else
      snprintf(buffer, size, "%s", _("[default]"));
  } else if (r->wide_integer) {
    snprintf(buffer, size, _("%llu bytes"),
             (unsigned long long)load_option_integer((const char *)field, true));
  } else {
    snprintf(buffer, size, "%i", (int)load_option_integer((const char *)field, false));
  }
}

// Prints the words of an enumeration, wrapped at columns behind an indent of 4. With 20 columns
// and words of 7, 8 and 5 letters, the first ends at 11, the second fits exactly at 11 + 1 + 8 =
// 20, and the third would reach 26, so it starts a new line. A word too long for any line is
// printed whole on its own.
void list_enumeration_words(const option_enum_record *e, unsigned columns) {
  printf("  %s\n    ", _(e->heading));
  unsigned position = 4;
  for (const option_enum_value *v = e->values; v->name; v++) {
    unsigned length = (unsigned)strlen(v->name);
    if (position > 4 && position + 1 + length <= columns) {
      printf(" %s", v->name);
      position += 1 + length;
    } else {
      if (position > 4) {
        printf("\n    ");
        position = 4;
      }
      printf("%s", v->name);
      position += length;
    }
  }
  printf("\n\n");
}

// The 3 covers the two leading spaces and the one between the columns. The sum is signed so that a
// narrow terminal gives 0 rather than a huge unsigned number. With 80 columns, a 40-character
// option leaves 37.
unsigned room_beside(int width, unsigned columns) {
  long room = (long)columns - 3 - (width > option_column_width ? width : option_column_width);
  return room < 0 ? 0 : (unsigned)room;
}

// Tells whether a line may end at i. A space is dropped from the line, while a hyphen or slash
// after a letter stays on it: in "pre-built" the hyphen at 3 gives a line end of 4. The i > 0 test
// guards the look at the previous character, so an option's leading hyphen at the start of the
// text is no break.
bool break_candidate(const char *help, size_t i, size_t *line_end) {
  if (help[i] == ' ') {
    *line_end = i;
    return true;
  }
  if ((help[i] == '-' || help[i] == '/') && i > 0 && help[i + 1] != ' ' &&
      ((help[i - 1] >= 'a' && help[i - 1] <= 'z') || (help[i - 1] >= 'A' && help[i - 1] <= 'Z'))) {
    *line_end = i + 1;
    return true;
  }
  return false;
}

}  // namespace

// Wraps the help text beside the options column, using the last break before the room runs out, or
// the first one after it if there is none. With 42 columns and a short option the room is 12, so
// "alpha beta gamma delta" breaks at the space at 10, and the remaining 11 characters fit on the
// final line.
void print_help_entry(const char *help, const char *option, int width, unsigned columns) {
  unsigned room = room_beside(width, columns);
  size_t remaining = strlen(help);
  while (remaining > room) {
    size_t line_end = 0;
    bool found = false;
    for (size_t i = 0; help[i]; i++) {
      if (i >= room && found)
        break;
      found |= break_candidate(help, i, &line_end);
    }
    // Text with no break at all goes out whole through the last printf, even if it is too wide.
    if (!found)
      break;
    printf("  %-*.*s %.*s\n", option_column_width, width, option, (int)line_end, help);
    // Skipping the spaces starts the next line at a word. It also guarantees progress when the
    // break was a space at position 0.
    while (help[line_end] == ' ')
      line_end++;
    help += line_end;
    remaining -= line_end;
    // Continuation lines leave the options column blank, so the room is worked out again and may
    // grow after a long option.
    width = 0;
    option = "";
    room = room_beside(0, columns);
  }
  printf("  %-*.*s %s\n", option_column_width, width, option, help);
}

// Prints the rows the flags select, then the words of enumerations those rows use, then the
// target's known arguments. The two arrays in state are allocated on the first call and kept,
// which lets later calls skip what was already shown.
void list_help_options(unsigned include, unsigned exclude, unsigned any, unsigned columns,
                       option_values *state, unsigned mask) {
  if (!state->help_row_shown)
    state->help_row_shown = (unsigned char *)checked_calloc(option_count, 1);
  if (!state->help_enum_state)
    state->help_enum_state = (unsigned char *)checked_calloc(option_enum_count, 1);

  vec<known_values> *known = nullptr;
  bool found = false, displayed = false;
  for (size_t i = 0; i < option_count; i++) {
    const option_record *r = &option_table[i];
    uint32_t flags = r->flags;
    // A row needs every include bit but just one of the any bits. An include of zero selects
    // nothing by itself, so any can be used alone.
    if (!((include && (flags & include) == include) || (flags & any)))
      continue;
    if (flags & exclude)
      continue;
    // Rows that are purely for the driver are left out.
    if ((flags & class_driver) &&
        !(flags & (option_language_mask | class_common | class_target)))
      continue;
    unsigned languages = flags & option_language_mask;
    // In the language-independent listing, a row tied to some languages but not to all of them
    // does not belong.
    if ((include & class_common) && !(flags & class_driver) && languages &&
        languages != option_language_mask)
      continue;

    // Set before the test for rows already shown, so that the closing message can tell "none
    // exist" from "all were displayed earlier".
    found = true;
    if (state->help_row_shown[i])
      continue;
    state->help_row_shown[i] = 1;

    bool documented = r->help_text != nullptr;
    if (!documented && (exclude & flag_undocumented))
      continue;
    const char *help = _(documented ? r->help_text : lacks_documentation);
    char noted[256];
    help = annotate_help(r, help, documented, noted, sizeof noted);

    char column[256];
    // A tab in the help text separates a custom options column from the description. The search
    // runs after annotate_help, whose notes are added at the end and so normally land in the
    // description half.
    const char *tab = strchr(help, '\t');
    if (tab) {
      snprintf(column, sizeof column, "%.*s", (int)(tab - help), help);
      help = tab + 1;
    } else {
      snprintf(column, sizeof column, "%s", r->text);
    }

    char state_text[256];
    // With opt_quiet at zero the current state takes the place of the help text. A column of 28
    // characters gets two tabs, one of 29 gets one.
    if (state->opt_quiet == 0) {
      const char *tabs = strlen(column) < one_tab_column ? "\t\t" : "\t";
      char described[240];
      describe_state(i, mask, state, described, sizeof described);
      snprintf(state_text, sizeof state_text, "%s%s", tabs, described);
      help = state_text;
    }

    // A highest_value of -1 means no range. Otherwise limits 0 and 3 add "<0,3>" to the option's
    // name, but not to a column that the help text supplied itself.
    if (r->highest_value != -1 && !tab) {
      size_t used = strlen(column);
      snprintf(column + used, sizeof column - used, "<%d,%d>", r->lowest_value,
               r->highest_value);
    }

    print_help_entry(help, column, (int)strlen(column), columns);
    displayed = true;

    if (r->variable_kind == kind_enum) {
      // Only an enumeration not yet seen is queued, so one that an earlier listing printed is not
      // printed again.
      if (state->help_enum_state[r->enum_index] == enum_not_needed)
        state->help_enum_state[r->enum_index] = enum_to_list;
    } else if (target_hooks.valid_option_values) {
      vec<const char *> *values = target_hooks.valid_option_values(i, nullptr);
      // The vector from the hook is owned here: a non-empty one is kept in known until it is
      // printed, an empty one is freed at once.
      if (!vec_safe_is_empty(values))
        vec_safe_push(known, known_values{i, values});
      else
        vec_free(values);
    }
  }

  if (!found) {
    unsigned languages = include & option_language_mask;
    if (!languages)
      printf("%s", _(" No options with the desired characteristics were found\n"));
    for (unsigned i = 0; i < option_language_count; i++)
      if (languages & (1u << i))
        printf(_(" None found.  Use --help=%s to show *all* the options supported by the %s "
                 "front-end.\n"),
               language_name_table[i], language_name_table[i]);
  } else if (!displayed) {
    printf("%s", _(" All options with the desired characteristics have already been "
                   "displayed\n"));
  }
  putchar('\n');

  for (unsigned i = 0; i < option_enum_count; i++) {
    // Enumerations without a heading are passed over and stay in the enum_to_list state.
    if (state->help_enum_state[i] != enum_to_list || !option_enums[i].heading)
      continue;
    list_enumeration_words(&option_enums[i], columns);
    state->help_enum_state[i] = enum_listed;
  }

  for (unsigned k = 0; k < vec_safe_length(known); k++) {
    known_values *entry = &(*known)[k];
    printf(_("  Known valid arguments for %s option:\n   "), option_table[entry->row].text);
    for (const char *value : *entry->values)
      printf(" %s", value);
    printf("\n\n");
    vec_free(entry->values);
  }
  vec_free(known);
}

// Chooses a heading from the flags and prints the listing under it. One of include or any must
// yield a heading, otherwise this ends in an internal error.
void print_specific_help(unsigned include, unsigned exclude, unsigned any,
                         option_values *state, unsigned mask) {
  // Zero means the width has not been asked for yet. The answer is kept in state for later
  // listings, with 80 standing in when the query gives the largest int.
  if (state->help_width == 0) {
    int columns = query_terminal_columns();
    state->help_width = columns == __INT_MAX__ ? 80 : columns;
  }

  const char *description = nullptr;
  const char *language = "";
  // Bits are visited from low to high and each match overwrites description, so the highest bit
  // that has a heading decides it.
  for (unsigned bit = 0; bit <= 21; bit++) {
    unsigned flag = 1u << bit;
    if (!(include & flag))
      continue;
    switch (flag) {
    case class_params:
      description = "The following options control parameters";
      break;
    case class_warning:
      description = "The following options control compiler warning messages";
      break;
    case class_optimization:
      description = "The following options control optimizations";
      break;
    case class_target:
      description = "The following options are target specific";
      break;
    case class_common:
      description = "The following options are language-independent";
      break;
    case class_driver:
      break;
    default:
      if (bit < option_language_count) {
        // Excluding other languages narrows the listing to options of this one alone, and the
        // wording follows.
        description = (exclude & option_language_mask)
                          ? "The following options are specific to just the language "
                          : "The following options are supported by the language ";
        language = language_name_table[bit];
      }
      break;
    }
  }
  if (!description) {
    if (any)
      description = (any & option_language_mask)
                        ? "The following options are language-related"
                        : "The following options are language-independent";
    else if (include & flag_undocumented)
      description = "The following options are not documented";
    else if (include & flag_separate)
      description = "The following options take separate arguments";
    else if (include & flag_joined)
      description = "The following options take joined arguments";
    else
      internal_error("unrecognized %<include_flags 0x%x%> passed to %<print_specific_help%>",
                     include);
  }
  printf("%s%s:\n", _(description), language);
  list_help_options(include, exclude, any, (unsigned)state->help_width, state, mask);
}

// Reads a comma list where "^" before an item moves it from the include set to the exclude set:
// "a,^b" lists what has a's flag but not b's. All items feed one listing.
void parse_help_class_argument(option_values *state, unsigned mask, const char *argument) {
  if (mask == class_driver || !*argument)
    return;

  unsigned include = 0, exclude = 0;
  for (const char *a = argument; *a;) {
    unsigned *flags = &include;
    if (*a == '^') {
      a++;
      // A "^" with nothing after it ends the parsing, but items read before it still count.
      if (!*a) {
        error_at(unknown_location, "missing argument to %qs", "--help=^");
        break;
      }
      flags = &exclude;
    }
    const char *comma = strchr(a, ',');
    size_t length = comma ? (size_t)(comma - a) : strlen(a);
    // Empty items, as in "a,,b", are skipped without a message.
    if (length) {
      unsigned class_flag = 0, language_flag = 0;
      // Comparing only the item's length accepts any abbreviation, in either case, and the first
      // matching entry wins.
      for (const help_class_entry *c = help_class_table; c->word; c++)
        if (strncasecmp(a, c->word, length) == 0) {
          class_flag = c->flag;
          break;
        }
      for (unsigned i = 0; i < option_language_count; i++)
        if (strncasecmp(a, language_name_table[i], length) == 0) {
          language_flag = 1u << i;
          break;
        }
      // An abbreviation can fit both a class and a language. Just the single letter "c" is
      // settled, in favour of the language; anything else gets a warning and adds no flag.
      if (class_flag && language_flag) {
        if (strncasecmp(a, "c", length) == 0)
          *flags |= language_flag;
        else
          warning_at(unknown_location, 0,
                     "%<--help%> argument %q.*s is ambiguous, please be more specific",
                     (int)length, a);
      } else if (language_flag) {
        *flags |= language_flag;
      } else if (class_flag) {
        *flags |= class_flag;
      } else {
        warning_at(unknown_location, 0, "unrecognized argument to %<--help=%> option: %q.*s",
                   (int)length, a);
      }
    }
    a += length;
    if (*a == ',')
      a++;
  }

  // Optimization listings leave out warnings, and parameters appear in a listing only when they
  // were asked for by name.
  if (include & class_optimization) {
    exclude |= class_warning;
    if (!(include & class_params))
      exclude |= class_params;
  } else if (!(include & class_params)) {
    exclude |= class_params;
  }
  // A list made only of exclusions, or only of unknown words, prints no listing.
  if (include)
    print_specific_help(include, exclude, 0, state, mask);
}
