/*
 * Checks the sorting routines for correct order, for stability and for the exact number of
 * comparisons on small inputs. The comparison functions count their calls, in a global for plain
 * sorts and through the data pointer for the variants that take one. Tests with keyed elements
 * record each starting position, which shows whether equal keys kept their order.
 */
#include "support/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// compare_ints has no data argument, so it counts here. A test that checks the count must reset it
// before each sort.
int comparisons;

int compare_ints(const void *a, const void *b) {
  comparisons++;
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  // Gives -1, 0 or 1 without subtracting, which could overflow for ints far apart.
  return (x > y) - (x < y);
}

// Elements with a key and their original position, compared by key only.
struct keyed {
  int key;
  int position;
  char padding[20];
};

int compare_keys(const void *a, const void *b, void *data) {
  ++*static_cast<int *>(data);
  int x = static_cast<const keyed *>(a)->key, y = static_cast<const keyed *>(b)->key;
  return (x > y) - (x < y);
}

TEST(SupportSort, TableOfInputs) {
  std::vector<std::vector<int>> inputs = {
      {},
      {1},
      {2, 1},
      {3, 1, 2},
      {4, 3, 2, 1},
      {5, 1, 4, 2, 3},
      {6, 5, 4, 3, 2, 1},
      {1, 1, 1, 1, 1, 1, 1},
      {3, -1, 3, 7, -100, 0, 2, 2, 9, 8},
  };
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t n : {17u, 64u, 100u, 257u, 1000u, 5000u}) {
    std::vector<int> v(n);
    for (int &x : v)
      x = (int)(random() % 50) - 25;
    inputs.push_back(v);
  }
  for (auto input : inputs) {
    std::vector<int> expected = input;
    std::sort(expected.begin(), expected.end());
    sort_array(input.data(), input.size(), sizeof(int), compare_ints);
    EXPECT_EQ(input, expected) << "n=" << input.size();
  }
}

TEST(SupportSort, ComparisonCounts) {
  struct {
    std::vector<int> input;
    int comparisons;
  } cases[] = {
      {{}, 0},
      {{1}, 0},
      {{5, 4, 3, 2, 1}, 9},          // network only
      {{1, 2, 3, 4, 5, 6}, 3 + 3 + 1}, // 3 + 3, one check that the halves are in order
  };
  for (auto &c : cases) {
    comparisons = 0;
    sort_array(c.input.data(), c.input.size(), sizeof(int), compare_ints);
    EXPECT_EQ(comparisons, c.comparisons) << c.input.size();
  }
}

TEST(SupportSort, StableKeepsInputOrder) {
  std::mt19937 random(3);
  // Takes each size from 0 to 20, then steps by 37 up to 279.
  for (size_t n = 0; n < 300; n += (n < 20 ? 1 : 37)) {
    std::vector<keyed> v(n);
    for (size_t i = 0; i < n; i++)
      v[i] = {(int)(random() % 4), (int)i, {}};
    int calls = 0;
    stable_sort_array_with_data(v.data(), n, sizeof(keyed), compare_keys, &calls);
    for (size_t i = 1; i < n; i++) {
      ASSERT_LE(v[i - 1].key, v[i].key) << n;
      // Just four different keys make ties frequent; within a tie the original positions must
      // still rise.
      if (v[i - 1].key == v[i].key)
        ASSERT_LT(v[i - 1].position, v[i].position) << n;
    }
  }
  std::vector<int> plain = {3, 1, 2, 1, 3, 0, 9, 8};
  stable_sort_array(plain.data(), plain.size(), sizeof(int), compare_ints);
  EXPECT_EQ(plain, (std::vector<int>{0, 1, 1, 2, 3, 3, 8, 9}));
}

TEST(SupportSort, UnstableNetworkMayReorderEqualElements) {
  // Equal keys in a 4-element run: the network's exchange (0,2) moves a
  // later equal element ahead of an earlier one.
  std::vector<keyed> v = {{2, 0, {}}, {1, 1, {}}, {1, 2, {}}, {2, 3, {}}};
  int calls = 0;
  sort_array_with_data(v.data(), v.size(), sizeof(keyed), compare_keys, &calls);
  // The network for four elements makes five comparisons whatever the input. Below, only the keys
  // are checked, since the order of ties is not promised.
  EXPECT_EQ(calls, 5);
  for (size_t i = 1; i < v.size(); i++)
    EXPECT_LE(v[i - 1].key, v[i].key);
}

TEST(SupportSort, LargeElementsUseHeapScratch) {
  // 7919 and 600 share no factor, so the formula gives each key from 0 to 599 once (i = 1 gives
  // 119). After sorting, the key therefore equals the index.
  std::vector<keyed> v(600);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = {(int)((i * 7919) % 600), (int)i, {}};
  int calls = 0;
  sort_array_with_data(v.data(), v.size(), sizeof(keyed), compare_keys, &calls);
  for (size_t i = 0; i < v.size(); i++)
    ASSERT_EQ(v[i].key, (int)i);
}

} // namespace
