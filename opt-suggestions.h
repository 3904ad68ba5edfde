// Spelling suggestions for unrecognised options and shell completion of
// option prefixes, both over one lazily built list of every spelling of
// every option.
#ifndef ZAV_OPT_SUGGESTIONS_H
#define ZAV_OPT_SUGGESTIONS_H

#include "options.h"

template <typename> struct vec;

// The candidate spellings are heap strings without their leading '-'.
// Zero-initialise it; the list is built on first use.
struct option_suggester {
  vec<const char *> *candidates;
};

// Adds every spelling of TEXT, an option text with its leading '-', as
// written for the option of ROW.
void add_misspelling_candidates(vec<const char *> *&candidates, const option_record *row,
                                const char *text);
// PREFIX (or null) is what the target's value lists are asked for.
void build_option_suggestions(option_suggester *suggester, const char *prefix);

// The closest spelling to TEXT, an option as typed without its leading
// '-', also without one; null when nothing is close enough.  The result
// belongs to the suggester.
const char *suggest_option(option_suggester *suggester, const char *text);

// Adds "-" + each spelling that begins with PREFIX (given with or
// without one leading '-') to RESULTS as new heap strings.
void get_completions(option_suggester *suggester, const char *prefix,
                     vec<char *> *&results);
// The answer to --completion=PREFIX: each completion on a line of its own
// on stdout; nothing for an empty prefix or one that matches nothing.
void print_option_completions(option_suggester *suggester, const char *prefix);

void destroy_option_suggester(option_suggester *suggester);

#endif
