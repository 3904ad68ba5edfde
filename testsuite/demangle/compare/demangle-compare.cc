// Differential check of the demangler against an independent one.
//
//   demangle-compare NAMES REFERENCE [SHOW]
//
// NAMES holds one mangled name a line; REFERENCE the other demangler's
// output for the same lines (a name it cannot read is echoed unchanged).
// Each name is demangled with the parameters bit and sorted into one of the
// classes below; the counts are printed, then up to SHOW (default 20)
// examples of every class that needs a look.  Exit status 1 when any name
// is wrong or fails where the reference succeeds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "compare-normalise.h"
#include "support/demangle.h"

namespace {

enum outcome {
  SAME,            // identical text
  SAME_BY_CONVENTION,  // identical once the by-design differences are normalised
  SAME_BUT_PARENS, // identical but for expression parentheses
  WRONG,           // both demangle, the texts differ
  FAILS,           // the reference demangles, we do not
  OURS_ONLY,       // we demangle, the reference does not
  BOTH_REFUSE,     // neither demangles
  OUTCOME_COUNT
};

const char *const outcome_names[OUTCOME_COUNT] = {
    "same", "same by convention", "same but for parentheses", "wrong", "fails",
    "only ours demangles", "both refuse",
};

struct example {
  std::string name, ours, reference;
};

// The normalised texts around their first difference.
std::string difference(const std::string &ours, const std::string &reference) {
  std::string a = demangle_normalise_ours(ours), b = demangle_normalise_reference(reference);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  size_t from = i > 30 ? i - 30 : 0;
  return a.substr(from, 70) + "\n  vs    " + b.substr(from, 70);
}

bool read_lines(const char *path, std::vector<std::string> *out) {
  FILE *f = fopen(path, "r");
  if (!f) {
    perror(path);
    return false;
  }
  std::string line;
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\n') {
      out->push_back(line);
      line.clear();
    } else {
      line += (char)c;
    }
  }
  if (!line.empty()) out->push_back(line);
  fclose(f);
  return true;
}

outcome classify(const std::string &name, const char *ours, const std::string &reference) {
  bool ref_ok = reference != name;
  if (!ours) return ref_ok ? FAILS : BOTH_REFUSE;
  if (!ref_ok) return OURS_ONLY;
  if (reference == ours) return SAME;
  std::string a = demangle_normalise_ours(ours), b = demangle_normalise_reference(reference);
  std::string c = demangle_normalise_reference(reference, true);
  if (a == b || a == c) return SAME_BY_CONVENTION;
  if (demangle_strip_parens(a) == demangle_strip_parens(b)
      || demangle_strip_parens(a) == demangle_strip_parens(c))
    return SAME_BUT_PARENS;
  return WRONG;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s NAMES REFERENCE [SHOW]\n", argv[0]);
    return 2;
  }
  size_t show = argc > 3 ? (size_t)atol(argv[3]) : 20;
  std::vector<std::string> names, reference;
  if (!read_lines(argv[1], &names) || !read_lines(argv[2], &reference)) return 2;
  if (names.size() != reference.size()) {
    fprintf(stderr, "%s: %zu lines, %s: %zu lines\n", argv[1], names.size(), argv[2],
            reference.size());
    return 2;
  }
  size_t counts[OUTCOME_COUNT] = {};
  size_t over_limit = 0;
  std::vector<example> examples[OUTCOME_COUNT];
  for (size_t i = 0; i < names.size(); i++) {
    // The input-length limit is lifted so that long names are compared
    // too; they are counted apart.
    if (names[i].size() > 1024) over_limit++;
    char *ours = demangle_symbol_name(names[i].c_str(), DEMANGLE_PARAMS | DEMANGLE_NO_RECURSE_LIMIT);
    outcome o = classify(names[i], ours, reference[i]);
    counts[o]++;
    if (examples[o].size() < show)
      examples[o].push_back({names[i], ours ? ours : "(null)", reference[i]});
    free(ours);
  }
  const outcome listed[] = {WRONG, FAILS, OURS_ONLY, SAME_BUT_PARENS};
  for (outcome o : listed) {
    if (examples[o].empty()) continue;
    printf("== %s\n", outcome_names[o]);
    for (const example &e : examples[o])
    {
      printf("%s\n  ours: %s\n  ref:  %s\n", e.name.c_str(), e.ours.c_str(), e.reference.c_str());
      if (o == WRONG || o == SAME_BUT_PARENS)
        printf("  diff: %s\n", difference(e.ours, e.reference).c_str());
    }
  }
  printf("\n%-28s %9zu\n", "names", names.size());
  printf("%-28s %9zu\n", "longer than 1024 bytes", over_limit);
  for (int o = 0; o < OUTCOME_COUNT; o++) printf("%-28s %9zu\n", outcome_names[o], counts[o]);
  return counts[WRONG] || counts[FAILS] ? 1 : 0;
}
