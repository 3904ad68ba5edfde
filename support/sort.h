// Array sorting: a top-down merge sort whose short runs go through fixed
// sorting networks.
#ifndef ZAV_SUPPORT_SORT_H
#define ZAV_SUPPORT_SORT_H

#include <cstddef>

typedef int (*sort_compare_fn)(const void *a, const void *b);
typedef int (*sort_compare_data_fn)(const void *a, const void *b, void *data);

void sort_array(void *base, size_t count, size_t size, sort_compare_fn compare);
void sort_array_with_data(void *base, size_t count, size_t size,
                          sort_compare_data_fn compare, void *data);
void stable_sort_array(void *base, size_t count, size_t size,
                       sort_compare_fn compare);
void stable_sort_array_with_data(void *base, size_t count, size_t size,
                                 sort_compare_data_fn compare, void *data);

#endif
