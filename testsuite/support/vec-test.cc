/*
 * Checks the growable array: its capacity rule, the move from embedded storage to the heap, and
 * the editing operations. Growing may replace the block, so the helpers take the pointer by
 * reference and the tests use the updated pointer afterwards.
 */
#include "vec.h"

#include <gtest/gtest.h>

namespace {

// Covers both sides of the change at 16: 15 doubles to 30, while 16 grows by half to 24. From 4 to
// 100 the request itself wins over the doubled 8.
TEST(SupportVec, AllocationRule) {
  struct {
    unsigned current, desired, expected;
  } cases[] = {{0, 1, 4},   {4, 5, 8},   {8, 9, 16}, {16, 17, 24},
               {24, 25, 36}, {4, 100, 100}, {0, 9, 9}, {15, 16, 30}};
  for (const auto &c : cases)
    EXPECT_EQ(calculate_allocation_1(c.current, c.desired), c.expected)
        << c.current << " " << c.desired;
  // The rule accepts only real growth; a desired count equal to the current capacity ends the
  // process.
  EXPECT_DEATH(calculate_allocation_1(8, 8), "");
}

TEST(SupportVec, PushGrowsZeroFourThenDoublingThenByHalf) {
  vec<int> *v = nullptr;
  EXPECT_EQ(vec_safe_length(v), 0u);
  std::vector<unsigned> capacities;
  for (int i = 0; i < 60; i++) {
    vec_safe_push(v, i);
    if (capacities.empty() || capacities.back() != v->allocated())
      capacities.push_back(v->allocated());
  }
  EXPECT_EQ(capacities, (std::vector<unsigned>{4, 8, 16, 24, 36, 54, 81}));
  for (int i = 0; i < 60; i++)
    ASSERT_EQ((*v)[i], i);
  EXPECT_EQ(v->last(), 59);
  EXPECT_EQ(v->pop(), 59);
  EXPECT_EQ(v->length(), 59u);
  vec_free(v);
  EXPECT_EQ(v, nullptr);
}

TEST(SupportVec, EmbeddedStorageMovesToTheHeap) {
  vec_embedded_storage<long, 2> storage;
  vec<long> *v = storage.init();
  vec_safe_push(v, 1L);
  vec_safe_push(v, 2L);
  EXPECT_EQ(static_cast<void *>(v), static_cast<void *>(storage.bytes));
  // The two embedded slots are full, so this push moves the elements to a heap block; the needed 3
  // is raised to the minimum of 4.
  vec_safe_push(v, 3L);
  EXPECT_NE(static_cast<void *>(v), static_cast<void *>(storage.bytes));
  EXPECT_EQ(v->allocated(), 4u);
  EXPECT_FALSE(v->prefix.embedded);
  EXPECT_EQ((*v)[0] + (*v)[1] + (*v)[2], 6);
  vec_free(v);

  vec_embedded_storage<int, 8> big;
  vec<int> *w = big.init();
  for (int i = 0; i < 9; i++)
    vec_safe_push(w, i);
  EXPECT_EQ(w->allocated(), 9u); // max(count + 1, 4)
  vec_free(w);
}

TEST(SupportVec, EditingOperations) {
  vec<int> *v = nullptr;
  for (int x : {5, 1, 4})
    vec_safe_push(v, x);
  // The list goes from 5 1 4 to 9 5 1 4, then loses index 2 and becomes 9 5 4. The unordered
  // removal below fills slot 0 with the last element, giving 4 5.
  vec_safe_insert(v, 0, 9);
  v->ordered_remove(2);
  EXPECT_EQ(std::vector<int>(v->begin(), v->end()), (std::vector<int>{9, 5, 4}));
  v->unordered_remove(0);
  EXPECT_EQ(std::vector<int>(v->begin(), v->end()), (std::vector<int>{4, 5}));
  EXPECT_TRUE(v->contains(5));
  EXPECT_FALSE(v->contains(9));
  // Slots 2 and 3 still hold old values from the removals, so growing must clear them as well as
  // the new memory.
  vec_safe_grow_cleared(v, 6);
  EXPECT_EQ(v->length(), 6u);
  EXPECT_EQ((*v)[5], 0);
  v->qsort([](const void *a, const void *b) {
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
  });
  EXPECT_EQ(std::vector<int>(v->begin(), v->end()),
            (std::vector<int>{0, 0, 0, 0, 4, 5}));
  vec<int> *copy = vec_safe_copy(v);
  vec_safe_truncate(v, 1);
  EXPECT_EQ(v->length(), 1u);
  EXPECT_EQ(copy->length(), 6u);
  vec_free(v);
  vec_free(copy);
  EXPECT_EQ(vec_safe_copy(v), nullptr);
  // vec_alloc reserves exactly what is asked, without the growth rule, and leaves the length at 0.
  vec_alloc(v, 10);
  EXPECT_EQ(v->allocated(), 10u);
  EXPECT_TRUE(vec_safe_is_empty(v));
  vec_free(v);
}

} // namespace
