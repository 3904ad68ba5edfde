// Array sorting: top-down merge sort with sorting networks for short runs.
#include "support/sort.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/checked-alloc.h"

namespace {

struct sort_context {
  sort_compare_fn compare;
  sort_compare_data_fn compare_data;
  void *data;
  size_t size;
  size_t run_limit;

  bool less(const void *a, const void *b) const {
    int r = compare ? compare(a, b) : compare_data(a, b, data);
    return r < 0;
  }
};

inline void copy_element(char *to, const char *from, size_t size) {
  if (size == 8) {
    uint64_t word;
    memcpy(&word, from, 8);
    memcpy(to, &word, 8);
  } else if (size == 4) {
    uint32_t word;
    memcpy(&word, from, 4);
    memcpy(to, &word, 4);
  } else {
    memcpy(to, from, size);
  }
}

inline void swap_bytes(char *a, char *b, size_t size) {
  while (size--) {
    char t = *a;
    *a++ = *b;
    *b++ = t;
  }
}

// Compare-exchange of two element addresses: ej goes first when it is less.
inline void exchange(const sort_context &c, char **e, int i, int j) {
  bool swap = c.less(e[j], e[i]);
  char *lo = swap ? e[j] : e[i];
  char *hi = swap ? e[i] : e[j];
  e[i] = lo;
  e[j] = hi;
}

// Sorts N (at most 5) elements of IN through a network and writes them to
// OUT in their final order; OUT may be IN itself.
void network_sort(const sort_context &c, char *in, char *out, size_t n) {
  char *e[5];
  for (size_t i = 0; i < n; i++)
    e[i] = in + i * c.size;
  switch (n) {
  case 2:
    exchange(c, e, 0, 1);
    break;
  case 3:
    exchange(c, e, 0, 1);
    exchange(c, e, 1, 2);
    exchange(c, e, 0, 1);
    break;
  case 4:
    exchange(c, e, 0, 1);
    exchange(c, e, 2, 3);
    exchange(c, e, 0, 2);
    exchange(c, e, 1, 3);
    exchange(c, e, 1, 2);
    break;
  case 5:
    exchange(c, e, 0, 1);
    exchange(c, e, 3, 4);
    exchange(c, e, 2, 4);
    exchange(c, e, 2, 3);
    exchange(c, e, 0, 3);
    exchange(c, e, 1, 4);
    exchange(c, e, 0, 2);
    exchange(c, e, 1, 3);
    exchange(c, e, 1, 2);
    break;
  default:
    break;
  }
  if (out != in) {
    for (size_t i = 0; i < n; i++)
      copy_element(out + i * c.size, e[i], c.size);
    return;
  }
  // In place: bring each element to its position by swapping, following
  // the element that the swap displaced.
  for (size_t i = 0; i < n; i++) {
    char *position = in + i * c.size;
    if (e[i] == position)
      continue;
    swap_bytes(position, e[i], c.size);
    for (size_t k = i + 1; k < n; k++)
      if (e[k] == position) {
        e[k] = e[i];
        break;
      }
    e[i] = position;
  }
}

// Sorts N elements from IN into OUT, with TMP as scratch.
void merge_sort(const sort_context &c, char *in, char *out, char *tmp,
                size_t n) {
  if (n <= c.run_limit) {
    network_sort(c, in, out, n);
    return;
  }
  size_t left_count = n / 2, right_count = n - left_count;
  size_t left_bytes = left_count * c.size;
  char *mid = in + left_bytes;
  char *right = out + left_bytes;
  char *left = in == out ? tmp : in;
  merge_sort(c, mid, right, tmp, right_count);
  merge_sort(c, in, left, mid, left_count);

  char *right_end = right + right_count * c.size;
  char *left_end = left + left_bytes;
  char *last_left = left_end - c.size;
  if (!c.less(right, last_left)) {
    memcpy(out, left, left_bytes);
    return;
  }
  char *to = out;
  while (left < left_end) {
    if (right == right_end) {
      memcpy(to, left, (size_t)(left_end - left));
      return;
    }
    bool take_right = c.less(right, left);
    char *from = take_right ? right : left;
    copy_element(to, from, c.size);
    to += c.size;
    right += take_right ? c.size : 0;
    left += take_right ? 0 : c.size;
  }
  // What is left of the right run is already in place.
}

// SIZE with all bits inverted asks for a stable sort.
void sort_common(void *base, size_t count, size_t size,
                 sort_compare_fn compare, sort_compare_data_fn compare_data,
                 void *data) {
  if (count < 2)
    return;
  bool stable = (intptr_t)size < 0;
  if (stable)
    size = ~size;
  sort_context c = {compare, compare_data, data, size, stable ? 3u : 5u};
  size_t scratch_bytes = (count / 2) * size;
  char stack_scratch[256];
  char *scratch = scratch_bytes <= sizeof stack_scratch
                      ? stack_scratch
                      : static_cast<char *>(checked_malloc(scratch_bytes));
  char *array = static_cast<char *>(base);
  merge_sort(c, array, array, scratch, count);
  if (scratch != stack_scratch)
    free(scratch);
}

} // namespace

void sort_array(void *base, size_t count, size_t size, sort_compare_fn compare) {
  sort_common(base, count, size, compare, nullptr, nullptr);
}

void sort_array_with_data(void *base, size_t count, size_t size,
                          sort_compare_data_fn compare, void *data) {
  sort_common(base, count, size, nullptr, compare, data);
}

void stable_sort_array(void *base, size_t count, size_t size,
                       sort_compare_fn compare) {
  sort_common(base, count, ~size, compare, nullptr, nullptr);
}

void stable_sort_array_with_data(void *base, size_t count, size_t size,
                                 sort_compare_data_fn compare, void *data) {
  sort_common(base, count, ~size, nullptr, compare, data);
}
