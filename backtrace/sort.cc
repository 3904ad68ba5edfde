// The library's own in-place sort: no heap, logarithmic stack depth.
#include "backtrace/internal.h"

namespace {

void swap_bytes(char *a, char *b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

}  // namespace

void sort_records(void *base_arg, size_t count, size_t size,
                  int (*compare)(const void *, const void *)) {
  char *base = static_cast<char *>(base_arg);
  while (count > 1) {
    swap_bytes(base, base + (count / 2) * size, size);
    size_t mid = 0;
    for (size_t i = 1; i < count; ++i) {
      if (compare(base, base + i * size) > 0) {
        ++mid;
        if (i != mid) swap_bytes(base + mid * size, base + i * size, size);
      }
    }
    if (mid > 0) swap_bytes(base, base + mid * size, size);
    // Recurse on the smaller side so the stack stays shallow.
    if (2 * mid < count) {
      sort_records(base, mid, size, compare);
      base += (mid + 1) * size;
      count -= mid + 1;
    } else {
      sort_records(base + (mid + 1) * size, count - mid - 1, size, compare);
      count = mid;
    }
  }
}
