// The candidate list of option spellings, "did you mean" lookups on it
// and shell completion.

#include "opt-suggestions.h"

#include <cstdio>
#include <cstring>

#include "common/config/i386/i386-common.h"
#include "diagnostic-core.h"
#include "opts-handle-common.h"
#include "spellcheck.h"
#include "support/checked-alloc.h"
#include "support/paths.h"
#include "vec.h"

// Expands the option table into one list of typed spellings and answers both suggestion and
// completion queries from it. build_option_suggestions walks the rows, attaches known argument
// values and passes each text to add_misspelling_candidates, which adds the text and its rewritten
// forms. suggest_option and get_completions build the list if it is absent and reuse it
// afterwards. The suggester owns every candidate until destroy_option_suggester frees them.
void add_misspelling_candidates(vec<const char *> *&candidates, const option_record *row,
                                const char *text) {
  // The one row that only stops lookups (-gno-) is never suggested.
  if ((row->flags & flag_joined) && (row->flags & flag_undocumented) &&
      !(row->flags & (option_language_mask | class_driver | class_target | class_common)))
    return;
  vec_safe_push(candidates, (const char *)duplicate_string(text + 1));

  size_t text_length = strlen(text);
  for (const option_prefix_rewrite &w : option_prefix_rewrites) {
    if (w.negates && row->reject_negative)
      continue;
    size_t to = strlen(w.to_prefix);
    if (strncmp(text, w.to_prefix, to) != 0)
      continue;
    // Rewrites run backwards here, from the table's prefix to the typed one: with from_prefix
    // "-fno-" and to_prefix "-f", "-fabc" yields "fno-abc".
    const char *rest = text + to;
    char *spelling;
    if (w.second_prefix)
      spelling = join_strings(w.from_prefix + 1, " ", w.second_prefix, rest, nullptr);
    else
      spelling = join_strings(w.from_prefix + 1, rest, nullptr);
    vec_safe_push(candidates, (const char *)spelling);
  }

  // "--param=key=value" may also be typed "--param key=value".
  if (text_length > 8 && strncmp(text, "--param=", 8) == 0) {
    // Without its first dash the text starts "-param=", which puts the '=' at index 6. The length
    // test above leaves out a bare "--param=".
    char *spelling = duplicate_string(text + 1);
    zav_assert(spelling[6] == '=');
    spelling[6] = ' ';
    vec_safe_push(candidates, (const char *)spelling);
  }
}

// Adds TEXT + SUFFIX for ROW.
static void add_with_suffix(vec<const char *> *&candidates, const option_record *row,
                            const char *suffix) {
  char *text = join_strings(row->text, suffix, nullptr);
  add_misspelling_candidates(candidates, row, text);
  // The joined text is only scratch, as the candidates hold copies of their own.
  free(text);
}

void build_option_suggestions(option_suggester *suggester, const char *prefix) {
  zav_assert(suggester->candidates == nullptr);
  // A reference, so that a vector created by the first push is stored in the suggester.
  vec<const char *> *&candidates = suggester->candidates;
  for (size_t i = 0; i < option_count; i++) {
    const option_record *row = &option_table[i];
    if (i == OPT_fsanitize_ || i == OPT_fsanitize_recover_) {
      add_misspelling_candidates(candidates, row, row->text);
      for (const sanitizer_name_entry *s = sanitizer_name_table; s->name; s++) {
        if (i == OPT_fsanitize_ && strcmp(s->name, "all") == 0) {
          // Only the negative form of "all" is valid for -fsanitize=.
          option_record positive_only = *row;
          // Changes a copy, not the table row. The text is already negative, and the flag stops
          // negating rewrites from negating it again.
          positive_only.reject_negative = 1;
          add_misspelling_candidates(candidates, &positive_only, "-fno-sanitize=all");
          continue;
        }
        add_with_suffix(candidates, row, s->name);
      }
      continue;
    }
    if (row->variable_kind == kind_enum) {
      for (const option_enum_value *v = option_enums[row->enum_index].values; v->name; v++)
        add_with_suffix(candidates, row, v->name);
      add_misspelling_candidates(candidates, row, row->text);
      continue;
    }
    if (row->flags & class_target) {
      vec<const char *> *values = target_hooks.valid_option_values(i, prefix);
      // With target values, only the joined spellings are added; the bare text is added below when
      // there are none.
      if (!vec_safe_is_empty(values)) {
        for (const char *value : *values)
          add_with_suffix(candidates, row, value);
        vec_free(values);
        continue;
      }
      vec_free(values);
    }
    add_misspelling_candidates(candidates, row, row->text);
  }
}

const char *suggest_option(option_suggester *suggester, const char *text) {
  if (!suggester->candidates)
    build_option_suggestions(suggester, nullptr);
  return find_closest_string(text, suggester->candidates);
}

void get_completions(option_suggester *suggester, const char *prefix,
                     vec<char *> *&results) {
  if (!prefix || !*prefix)
    return;
  // Candidates lack their first dash, so "--par" is matched as "-par". A lone "-" becomes empty
  // and matches every candidate.
  if (*prefix == '-')
    prefix++;
  // PREFIX reaches the target's value hook only in the call that builds the list.
  if (!suggester->candidates)
    build_option_suggestions(suggester, prefix);
  size_t length = strlen(prefix);
  for (const char *candidate : *suggester->candidates)
    if (strlen(candidate) >= length && strncmp(candidate, prefix, length) == 0)
      vec_safe_push(results, join_strings("-", candidate, nullptr));
}

void print_option_completions(option_suggester *suggester, const char *prefix) {
  vec<char *> *results = nullptr;
  get_completions(suggester, prefix, results);
  // The vector is created by the first match, so null means there were none and the loop must not
  // run.
  if (!results)
    return;
  for (char *completion : *results) {
    printf("%s\n", completion);
    free(completion);
  }
  vec_free(results);
}

void destroy_option_suggester(option_suggester *suggester) {
  if (!suggester->candidates)
    return;
  // Each candidate is a separate heap string, so the strings go before the vector that lists them.
  for (const char *candidate : *suggester->candidates)
    free(const_cast<char *>(candidate));
  vec_free(suggester->candidates);
}
