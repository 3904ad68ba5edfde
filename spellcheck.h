// Weighted edit distance and closest-spelling lookup, for "did you mean"
// hints.  Distances are in half-units: 2 per insertion, deletion,
// substitution or transposition, 1 for a substitution of letter case only.
#ifndef ZAV_SPELLCHECK_H
#define ZAV_SPELLCHECK_H

#include <cstddef>

template <typename> struct vec;

unsigned compute_edit_distance(const char *s, size_t s_length, const char *t, size_t t_length);
unsigned edit_distance_counted(const char *s, size_t s_length, const char *t, size_t t_length);
unsigned edit_distance_strings(const char *s, const char *t);

// The largest distance still worth suggesting between strings of these
// lengths.
unsigned get_edit_distance_cutoff(size_t goal_length, size_t candidate_length);

// The candidate closest to TARGET within the cutoff, never TARGET itself;
// null when there is none.
const char *find_closest_string(const char *target, const vec<const char *> *candidates);

// The closest candidate to ARGUMENT (or null); *TEXT receives a new heap
// string of every candidate joined by single blanks.
const char *candidates_list_and_hint(const char *argument, char **text,
                                     const vec<const char *> *candidates);

#endif
