// Edit distance with a length-dependent cutoff, and the closest-string
// search built on it.

#include "spellcheck.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "vec.h"

// A restricted Damerau-Levenshtein distance.  Only three rows of the
// table are kept: the current one, the previous one and the one before,
// which the transposition step needs.
unsigned compute_edit_distance(const char *s, size_t s_length, const char *t,
                               size_t t_length) {
  size_t width = s_length + 1;
  // Option texts are short: their rows fit on the stack.
  unsigned local[3 * 128];
  // One block is carved into three rows of s_length + 1 cells, so only the length of S decides
  // between stack and heap.
  unsigned *rows = width <= 128 ? local : (unsigned *)checked_malloc(3 * width * sizeof(unsigned));
  unsigned *before = rows, *previous = rows + width, *current = rows + 2 * width;
  // Distances from an empty T: dropping j characters of S costs 2 each. The row called before has
  // no contents yet, which is why the transposition step tests i > 0 before reading it.
  for (size_t j = 0; j < width; j++)
    previous[j] = 2 * (unsigned)j;
  for (size_t i = 0; i < t_length; i++) {
    current[0] = 2 * (unsigned)(i + 1);
    for (size_t j = 0; j < s_length; j++) {
      unsigned cost = s[j] == t[i] ? 0
                      : tolower((unsigned char)s[j]) == tolower((unsigned char)t[i]) ? 1
                                                                                       : 2;
      unsigned best = current[j] + 2;
      if (previous[j + 1] + 2 < best)
        best = previous[j + 1] + 2;
      if (previous[j] + cost < best)
        best = previous[j] + cost;
      // Swapped neighbours cost 2 in total. For "ab" against "ba", before[0] is 0, giving 2 where
      // two substitutions would give 4. The letters must match exactly, case included.
      if (i > 0 && j > 0 && s[j] == t[i - 1] && s[j - 1] == t[i] && before[j - 1] + 2 < best)
        best = before[j - 1] + 2;
      current[j + 1] = best;
    }
    // The rows rotate by pointer, and the oldest is overwritten next. The row just finished is now
    // previous, so the result is read from there.
    unsigned *spare = before;
    before = previous;
    previous = current;
    current = spare;
  }
  unsigned result = previous[s_length];
  if (rows != local)
    free(rows);
  return result;
}

unsigned edit_distance_counted(const char *s, size_t s_length, const char *t,
                               size_t t_length) {
  if (s_length == 0)
    return 2 * (unsigned)t_length;
  if (t_length == 0)
    return 2 * (unsigned)s_length;
  return compute_edit_distance(s, s_length, t, t_length);
}

unsigned edit_distance_strings(const char *s, const char *t) {
  return edit_distance_counted(s, strlen(s), t, strlen(t));
}

// Lengths 6 and 5 give 4, while 8 and 5 give (16 + 4) / 3 = 6. When neither string is longer than
// one character the cutoff is 0, so no such pair is suggested.
unsigned get_edit_distance_cutoff(size_t goal_length, size_t candidate_length) {
  size_t max = goal_length > candidate_length ? goal_length : candidate_length;
  size_t min = goal_length > candidate_length ? candidate_length : goal_length;
  if (max <= 1)
    return 0;
  if (max - min <= 1) {
    size_t third = max / 3;
    return 2 * (unsigned)(third > 1 ? third : 1);
  }
  return (unsigned)((2 * max + 4) / 3);
}

// The result is the candidate's own pointer, not a copy.
const char *find_closest_string(const char *target, const vec<const char *> *candidates) {
  zav_assert(target);
  zav_assert(candidates);
  size_t target_length = strlen(target);
  bool target_ends_in_equals = target_length && target[target_length - 1] == '=';
  const char *best = nullptr;
  unsigned best_distance = UINT_MAX;
  size_t best_length = 0;
  for (const char *candidate : *candidates) {
    size_t length = strlen(candidate);
    // The real distance is at least twice this length difference, so skipping on it loses no
    // candidate that could be suggested, and saves filling the table.
    unsigned lower_bound =
        (unsigned)(length > target_length ? length - target_length : target_length - length);
    if (lower_bound >= best_distance ||
        lower_bound > get_edit_distance_cutoff(target_length, length))
      continue;
    unsigned distance = edit_distance_counted(target, target_length, candidate, length);
    // On a tie an option taking an argument wins when the target takes
    // none: the user most likely left the '=' out.
    bool wins = distance < best_distance ||
                (distance == best_distance && length && candidate[length - 1] == '=' &&
                 !target_ends_in_equals);
    // For the target "-std", both "-stdx" and "-std=" are at distance 2, and "-std=" wins even if
    // it comes later. Other ties keep the earlier candidate.
    if (wins) {
      best = candidate;
      best_distance = distance;
      best_length = length;
    }
  }
  // Distance 0 means the target is itself a candidate, so there is no spelling to correct, however
  // close the others are.
  if (!best || best_distance == 0 ||
      best_distance > get_edit_distance_cutoff(target_length, best_length))
    return nullptr;
  return best;
}

const char *candidates_list_and_hint(const char *argument, char **text,
                                     const vec<const char *> *candidates) {
  zav_assert(candidates && !candidates->is_empty());
  size_t length = 0;
  for (const char *c : *candidates)
    length += strlen(c) + 1;
  // Each candidate counted one extra byte: a blank between neighbours, and the terminator after
  // the last. "a" and "bc" need 2 + 3 = 5 bytes.
  char *list = (char *)checked_malloc(length);
  char *p = list;
  for (const char *c : *candidates) {
    if (p != list)
      *p++ = ' ';
    size_t n = strlen(c);
    memcpy(p, c, n);
    p += n;
  }
  *p = '\0';
  *text = list;
  return find_closest_string(argument, candidates);
}
