// Brace constructs of the spec language: %{...}, %W{...} and %@{...}.
#include "zav-spec.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "zav-specs.h"
#include "zav-switches.h"

#include <cstring>

// '.' and ',' count as atom characters, so just a leading one acts as a suffix or type mark. '*',
// '!' and the separators end an atom.
static bool is_atom_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
         || c == '_' || c == '-' || c == '+' || c == '=' || c == ',' || c == '.' || c == '@';
}

// ATOM is compared over LENGTH characters and need not be terminated there, so it may point
// straight into the spec. Without STARRED the switch text must end at that length too.
bool switch_matches_atom(const char *atom, int length, bool starred)
{
  for (int i = 0; i < switches.count; i++) {
    const driver_switch &s = switches.entries[i];
    if (strncmp(s.text, atom, length) == 0 && (starred || s.text[length] == '\0')
        && switch_is_live(i, starred ? length : -1))
      return true;
    // -DNAME given as -D NAME matches the atom DNAME too.
    if (length > 0 && s.arguments && (s.text[0] == 'D' || s.text[0] == 'U')
        && s.text[0] == atom[0]) {
      // For -D FOO the text is "D" and the argument "FOO". The atom DFOO has length 4, so three
      // characters are compared and arg[3] must be the terminator unless the atom is starred.
      const char *arg = s.arguments[0];
      if (strncmp(arg, atom + 1, length - 1) != 0)
        continue;
      if (starred && switch_is_live(i, 1))
        return true;
      if (s.text[1] == '\0' && arg[length - 1] == '\0' && switch_is_live(i, -1))
        return true;
    }
  }
  return false;
}

[[noreturn]] static void invalid_construct(const char *start, const char *p)
{
  fatal_error(unknown_location, "braced spec %qs is invalid at %qc", start, *p);
}

// Skips a spec-function call at P (after "%:") without running it.
static const char *skip_function_call(const char *start, const char *p)
{
  while (*p && *p != '(')
    p++;
  // Counts nested parentheses so that the call ends at the one matching its first; reaching the
  // end of the text first is an error.
  int depth = 0;
  for (; *p; p++) {
    if (*p == '(')
      depth++;
    else if (*p == ')' && --depth == 0)
      return p + 1;
  }
  invalid_construct(start, p);
}


// P points just after the '{'; the result points after the matching '}', or is null when a spec
// function or a body fails. Each turn reads one atom and its separator. Atoms joined by '&' or
// ended by '}' select switches to emit, while '|' and ':' build a condition for a body, and ';'
// starts the next alternative. Only the first alternative that matches runs its body, but later
// ones are still parsed, so their syntax errors are reported.
const char *interpret_braces(const char *p)
{
  const char *start = p - 1;
  bool had_ordered = false, had_disjunction = false, n_way = false;
  // disjunction_matched belongs to the alternative being read, while earlier_matched stays set
  // once a body has run. Either one stops further tests.
  bool earlier_matched = false, disjunction_matched = false, disjunction_starred = true;
  char *remembered_atom = nullptr;
  int remembered_length = 0;
  char *atom_copy = nullptr;

  for (;;) {
    while (*p == ' ' || *p == '\t')
      p++;
    bool negate = false;
    if (*p == '!') {
      negate = true;
      p++;
      while (*p == ' ' || *p == '\t')
        p++;
    }

    bool function_test = false, function_result = false;
    bool suffix_test = false, type_test = false, starred = false;
    const char *atom = p;
    int length = 0;
    // Drops the unescaped copy from the turn before. remembered_atom has memory of its own, so it
    // stays valid.
    free(atom_copy);
    atom_copy = nullptr;
    if (p[0] == '%' && p[1] == ':') {
      function_test = true;
      // Once the outcome is settled the function is skipped, not called, so it can neither act nor
      // fail.
      if (!disjunction_matched && !earlier_matched) {
        p = call_spec_function(p + 2, &function_result, nullptr);
        if (!p) {
          free(remembered_atom);
          return nullptr;
        }
      } else {
        p = skip_function_call(start, p + 2);
      }
    } else {
      if (*p == '.')
        suffix_test = true, p++;
      else if (*p == ',')
        type_test = true, p++;
      atom = p;
      bool escaped = false;
      while (is_atom_char(*p) || *p == '\\') {
        if (*p == '\\') {
          if (p[1] == '\0')
            fatal_error(unknown_location, "braced spec %qs ends in escape", start);
          escaped = true;
          p++;
        }
        p++;
      }
      length = p - atom;
      // Backslashes are dropped in a copy, since the spec text is const: a\:b, four characters,
      // becomes a:b with length 3.
      if (escaped) {
        atom_copy = static_cast<char *>(checked_malloc(length + 1));
        int n = 0;
        for (const char *q = atom; q < p; q++) {
          if (*q == '\\')
            q++;
          atom_copy[n++] = *q;
        }
        atom_copy[n] = '\0';
        atom = atom_copy;
        length = n;
      }
      if (*p == '*')
        starred = true, p++;
    }
    while (*p == ' ' || *p == '\t')
      p++;

    char sep = *p;
    if (sep == '&' || sep == '}') {
      // The ordered form takes plain atoms, starred or not, and cannot be mixed with conditions in
      // the same braces.
      if (negate || suffix_test || type_test || function_test || length == 0 || had_disjunction)
        invalid_construct(start, p);
      had_ordered = true;
      // Matches are only marked here. A switch that fits several atoms is thus emitted once, and
      // the output follows the switch table, not the order of the atoms.
      for (int i = 0; i < switches.count; i++) {
        driver_switch &s = switches.entries[i];
        if (strncmp(s.text, atom, length) == 0 && (starred || s.text[length] == '\0')
            && switch_is_live(i, starred ? length : -1))
          s.ordering_mark = true;
      }
      if (sep == '}') {
        for (int i = 0; i < switches.count; i++)
          if (switches.entries[i].ordering_mark) {
            emit_switch(i, false);
            // Clearing the mark keeps it from leaking into the next construct.
            switches.entries[i].ordering_mark = false;
          }
        free(atom_copy);
        return p + 1;
      }
      p++;
      continue;
    }

    if (sep != '|' && sep != ':')
      invalid_construct(start, p);
    if (had_ordered)
      invalid_construct(start, p);
    // An empty atom is the default branch, as in %{a:x;:y}. It must follow a ';' and stand alone
    // before its ':'.
    bool otherwise = !function_test && length == 0;
    if (otherwise && (!n_way || negate || starred || suffix_test || type_test || sep == '|'))
      invalid_construct(start, p);
    if (starred && (suffix_test || type_test))
      invalid_construct(start, p);
    had_disjunction = true;

    if (!disjunction_matched && !earlier_matched) {
      bool result;
      if (otherwise)
        result = true;
      else if (function_test)
        result = function_result;
      else if (suffix_test)
        result = current_input.suffix && (int)strlen(current_input.suffix) == length
                 && strncmp(current_input.suffix, atom, length) == 0;
      else if (type_test)
        result = current_compiler && (int)strlen(current_compiler->suffix + 1) == length
                 && strncmp(current_compiler->suffix + 1, atom, length) == 0;
      else
        result = switch_matches_atom(atom, length, starred);
      // A negated atom matches when its test fails. The default branch cannot be negated, so its
      // result is used directly.
      if (otherwise ? result : result != negate) {
        disjunction_matched = true;
        free(remembered_atom);
        // The atom that matched is kept because its prefix is needed for %* after later atoms of
        // the same condition have been read.
        remembered_atom = duplicate_string_n(atom, length);
        remembered_length = length;
      }
    }
    if (!starred)
      disjunction_starred = false;

    if (sep == '|') {
      p++;
      continue;
    }

    // The body runs to the ';' or '}' at this construct's own level.
    const char *body = ++p;
    // Nested braces raise the depth, so their ';' and '}' do not end this body. "%{" is not
    // skipped as a pair, which lets its brace be counted.
    int depth = 0;
    bool substitution = false;
    for (;; p++) {
      if (*p == '\0')
        fatal_error(unknown_location, "braced spec body %qs is invalid", body);
      if (*p == '{')
        depth++;
      else if (*p == '}' && depth-- == 0)
        break;
      else if (*p == ';' && depth == 0)
        break;
      else if (*p == '%' && p[1] == '*' && depth == 0)
        substitution = true;
      else if (*p == '%' && p[1] != '\0' && p[1] != '{')
        p++;   // %% and the other two-character directives
    }
    // Nothing may follow the default branch, as it always matches.
    if (otherwise && *p != '}')
      invalid_construct(start, p);
    const char *body_end = p;
    while (body_end > body && (body_end[-1] == ' ' || body_end[-1] == '\t'))
      body_end--;
    // %* stands for the part a star matched, so each atom of the condition must be starred. This
    // is checked even when the branch is not taken.
    if (substitution && !disjunction_starred)
      fatal_error(unknown_location, "braced spec body %qs is invalid", body);

    if (disjunction_matched && !earlier_matched) {
      // do_spec_1 takes a terminated string, while the body is followed by the rest of the spec,
      // hence the copy.
      char *text = duplicate_string_n(body, body_end - body);
      if (substitution) {
        // Runs the body once for each live switch that starts with the remembered atom. With atom
        // f and switch text foo, %* receives "oo".
        for (int i = 0; i < switches.count; i++) {
          const driver_switch &s = switches.entries[i];
          if (strncmp(s.text, remembered_atom, remembered_length) != 0
              || !switch_is_live(i, remembered_length))
            continue;
          if (do_spec_1(text, false, s.text + remembered_length) < 0) {
            free(text);
            free(remembered_atom);
            free(atom_copy);
            return nullptr;
          }
          emit_switch(i, true);
          clear_suffix_substitution();
        }
      } else if (do_spec_1(text, false, nullptr) < 0) {
        free(text);
        free(remembered_atom);
        free(atom_copy);
        return nullptr;
      }
      free(text);
      earlier_matched = true;
    }
    // Resets the state of one condition before the next alternative; earlier_matched is left set
    // on purpose so that no second body runs.
    disjunction_matched = false;
    disjunction_starred = true;

    if (*p == ';') {
      n_way = true;
      p++;
      continue;
    }
    free(remembered_atom);
    free(atom_copy);
    return p + 1;
  }
}
