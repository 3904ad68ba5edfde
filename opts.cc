// The options state as a whole: initialisation, warning control and the
// quoted options string the driver passes to its children.

#include "opts.h"

#include <cstring>

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "common/config/i386/i386-common.h"

// Fills a fresh options state, applies a warning option's diagnostic kind and implied value, and
// unpacks or rewrites the quoted options string. The state is built in layers, from the static
// initial values through the target's defaults to the x86 presets, so the whole-struct copy must
// come first. Warning control resolves an alias, informs the diagnostic engine, then checks the
// argument and hands it to the generated dispatcher. The string helpers share one quoting rule: a
// word stands between single quotes, and a quote inside it is written '\''.
void init_options_struct(option_values *state, option_values *set_marks) {
  // Decoding may run before any state exists, but never after: strings
  // that states point to live on the option obstack.
  zav_assert(option_obstack_begun());
  *state = initial_option_values;
  if (set_marks)
    memset(set_marks, 0, sizeof *set_marks);
  state->flag_signed_char = 1;
  state->flag_short_enums = 2;  // not yet decided
  state->target_flags = target_default_flags;
  state->flag_unwind_tables = target_default_unwind_tables;
  x86_preset_option_defaults(state);
}

void control_warning_option(size_t index, int kind, const char *argument, bool imply,
                            location_t location, unsigned language_mask,
                            const option_handler_table *handlers, option_values *state,
                            option_values *set_marks, diagnostic_engine *engine) {
  const option_record *r = &option_table[index];
  // An alias_row equal to option_count marks an option that is no alias. Otherwise the target's
  // row replaces the index, and an argument stored with the alias overrides the caller's.
  if (r->alias_row != option_count) {
    zav_assert(!r->separate_alias && !r->negative_alias);
    index = r->alias_row;
    if (r->alias_argument)
      argument = r->alias_argument;
  }
  if (index == special_ignore || index == special_removed)
    return;
  r = &option_table[index];
  if (engine)
    set_option_diagnostic_kind(engine, (int)index, kind, location);
  // The kind has been set by now; what follows gives the option its value, which needs imply and a
  // variable of one of these three kinds.
  if (!imply || (r->variable_kind != kind_integer && r->variable_kind != kind_size &&
                 r->variable_kind != kind_enum))
    return;

  int64_t value = 1;
  if (argument && !*argument && !r->empty_argument_allowed)
    argument = nullptr;
  if ((r->flags & flag_joined) && !argument) {
    report_decode_errors(location, index, r->text, argument, error_missing_argument,
                         language_mask);
    return;
  }
  if (argument && (r->unsigned_integer || r->wide_integer)) {
    int error = 0;
    // An empty argument counts as 0 without reaching the parser.
    value = *argument ? parse_integer_argument(argument, &error, r->byte_size) : 0;
    if (error) {
      report_decode_errors(location, index, r->text, argument, error_bad_integer,
                           language_mask);
      return;
    }
  }
  if (argument && r->variable_kind == kind_enum) {
    int v;
    if (!opt_enum_arg_to_value(index, argument, &v, language_mask)) {
      report_decode_errors(location, index, r->text, argument, error_bad_enum, language_mask);
      return;
    }
    value = v;
    const char *spelling;
    if (enum_value_spelling(option_enums[r->enum_index].values, &spelling, v, language_mask))
      argument = spelling;
  }
  dispatch_generated_option(state, set_marks, index, argument, value, language_mask, kind,
                            location, handlers, false, engine);
}

char **split_quoted_option_string(const char *text, obstack *ob, int *count) {
  char *copy = (char *)obstack_copy0(ob, text, strlen(text));
  int n = 0;
  char *in = copy;
  while (*in) {
    if (*in != '\'') {
      in++;
      continue;
    }
    char *word = ++in;
    char *out = word;
    // Decoding works in place: out cannot overtake in, because an embedded quote takes four
    // characters of input and writes one. The input 'a'\''b' becomes the word a'b.
    for (;;) {
      if (!*in)
        fatal_error(unknown_location, "malformed %<TRESK_ZAV_OPTIONS%>");
      if (*in == '\'') {
        // '\'' inside a word stands for one quote.
        if (in[1] == '\\' && in[2] == '\'' && in[3] == '\'') {
          *out++ = '\'';
          in += 4;
          continue;
        }
        in++;
        break;
      }
      *out++ = *in++;
    }
    *out = '\0';
    obstack_ptr_grow(ob, word);
    n++;
  }
  obstack_ptr_grow(ob, nullptr);
  *count = n;
  return (char **)obstack_finish(ob);
}

// Appends to ob, for each word, the pair '-Xassembler' and the word quoted again, so '-g' yields "
// '-Xassembler' '-g'". The decoded words live on a local obstack that is released at the end.
void prefix_assembler_options(const char *text, obstack *ob) {
  obstack words;
  obstack_init(&words);
  int count;
  char **list = split_quoted_option_string(text, &words, &count);
  for (int i = 0; i < count; i++) {
    obstack_grow_text(ob, " '-Xassembler' '");
    for (const char *p = list[i]; *p; p++) {
      if (*p == '\'')
        obstack_grow_text(ob, "'\\''");
      else
        obstack_1grow(ob, *p);
    }
    obstack_1grow(ob, '\'');
  }
  obstack_free(&words, nullptr);
}
