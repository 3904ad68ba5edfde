// The state's allocator, vectors and sort, and the walk over the running
// test program itself.
#include "backtrace/internal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

namespace {

size_t page() { return static_cast<size_t>(getpagesize()); }

// Sorted, so the tests depend on which blocks are free and not on their order in the list.
std::vector<uint64_t> free_sizes(const frame_lookup_state &s) {
  std::vector<uint64_t> sizes;
  for (free_block *b = s.freelist; b; b = b->next) sizes.push_back(b->size);
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

TEST(backtrace_allocator, free_list_keeps_the_largest_sixteen) {
  frame_lookup_state s = {};
  // Freed blocks hold their list header in their own memory, so the arena must be writable and
  // aligned. Slots are 400 bytes apart and the largest block is 272, so none overlap.
  alignas(16) static unsigned char arena[32 * 400];
  for (int k = 1; k <= 17; ++k) state_free(&s, arena + 400 * k, 16 * k, nullptr, nullptr);
  std::vector<uint64_t> sizes = free_sizes(s);
  // Seventeen blocks of 16, 32, up to 272 bytes were freed. The list holds sixteen, so the 16-byte
  // block is the one missing and 32 is now the smallest.
  ASSERT_EQ(sizes.size(), 16u);
  EXPECT_EQ(sizes.front(), 32u);
  EXPECT_EQ(sizes.back(), 16u * 17);
  // No larger than the smallest of a full list: nothing changes.
  state_free(&s, arena, 32, nullptr, nullptr);
  EXPECT_EQ(free_sizes(s), sizes);
  // Too small to carry the block header: dropped.
  frame_lookup_state t = {};
  state_free(&t, arena, 15, nullptr, nullptr);
  EXPECT_TRUE(free_sizes(t).empty());
}

TEST(backtrace_allocator, large_page_aligned_blocks_go_back_to_the_system) {
  frame_lookup_state s = {};
  // One page more than is freed first, so that the tail stays mapped for the second free.
  void *big = mmap(nullptr, 65536 + page(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  state_free(&s, big, 65536, nullptr, nullptr);
  EXPECT_TRUE(free_sizes(s).empty());
  unsigned char vec;
  // mincore fails on an address range that is not mapped, which shows that the block was really
  // returned.
  EXPECT_EQ(mincore(big, page(), &vec), -1);  // unmapped
  // With 4096-byte pages this frees 4096 bytes. With 64 KiB pages it frees 65535, so either way
  // the block stays below 65536 and goes to the free list.
  state_free(&s, static_cast<char *>(big) + 65536, 65535 > page() ? page() : 65535,
             nullptr, nullptr);
  EXPECT_EQ(free_sizes(s).size(), 1u);
}

TEST(backtrace_allocator, reuses_and_splits_free_blocks) {
  frame_lookup_state s = {};
  void *first = state_alloc(&s, 100, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
  // The rest of the page went to the free list and serves the next request.
  std::vector<uint64_t> sizes = free_sizes(s);
  ASSERT_EQ(sizes.size(), 1u);
  // The request for 100 bytes is rounded up to 104, a multiple of 8. With a 4096-byte page, 3992
  // bytes remain.
  EXPECT_EQ(sizes[0], page() - 104);
  void *second = state_alloc(&s, 13, nullptr, nullptr);
  EXPECT_EQ(second, static_cast<char *>(first) + 104);
  // 13 bytes are rounded up to 16 and cut from the front of the free block, so 104 + 16 = 120
  // bytes of the page are now in use.
  EXPECT_EQ(free_sizes(s), std::vector<uint64_t>{page() - 120});
}

TEST(backtrace_vector, grows_as_documented) {
  frame_lookup_state s = {};
  growable_vector v = {nullptr, 0, 0};
  // The first extension reserves space for sixteen items of the requested size: 16 * 24 = 384.
  ASSERT_NE(growable_vector_extend(&s, 24, nullptr, nullptr, &v), nullptr);
  EXPECT_EQ(v.size + v.room, 384u);
  growable_vector w = {nullptr, 0, 0};
  growable_vector_extend(&s, 100, nullptr, nullptr, &w);   // 1600 bytes
  growable_vector_extend(&s, 1500, nullptr, nullptr, &w);  // full
  memset(w.base, 7, w.size);
  growable_vector_extend(&s, 600, nullptr, nullptr, &w);   // over half a page
  EXPECT_EQ(w.size + w.room, page());
  // Byte 1599 is the last one written before the vector grew, so it shows that the old contents
  // came along in full.
  EXPECT_EQ(static_cast<unsigned char *>(w.base)[1599], 7);
  // Uses up exactly the room left, so the next extension has to grow.
  growable_vector_extend(&s, w.room, nullptr, nullptr, &w);
  growable_vector_extend(&s, 100, nullptr, nullptr, &w);   // past a page
  // With 4096-byte pages the size is now 4196. Twice that is 8392, which rounds up to three pages,
  // 12288 bytes.
  EXPECT_EQ(w.size + w.room, (2 * w.size + page() - 1) / page() * page());
  // Sealed contents stay; the next ones are built behind them.
  size_t used = w.size;
  void *sealed = growable_vector_seal(&s, &w, nullptr, nullptr);
  EXPECT_EQ(w.base, static_cast<char *>(sealed) + used);
  EXPECT_EQ(w.size, 0u);
  growable_vector_trim(&s, &w, nullptr, nullptr);
  EXPECT_EQ(w.base, nullptr);
  EXPECT_EQ(w.room, 0u);
}

int compare_ints(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  // Compares instead of subtracting, since a difference of two ints can overflow.
  return x < y ? -1 : x > y;
}

TEST(backtrace_sort, sorts_like_the_standard_sort) {
  // A fixed seed, so a failure can be repeated.
  srand(7);
  for (size_t n : {0, 1, 2, 3, 17, 1000, 5000}) {
    // A spread of 3 gives long runs of equal values, and 1 << 20 gives mostly distinct ones.
    for (int spread : {3, 1 << 20}) {
      std::vector<int> v(n);
      for (int &x : v) x = rand() % spread;
      std::vector<int> expect = v;
      std::sort(expect.begin(), expect.end());
      sort_records(v.data(), v.size(), sizeof(int), compare_ints);
      EXPECT_EQ(v, expect) << n << " " << spread;
    }
  }
  // Input already in order is a classic bad case for a quicksort that picks its pivot poorly.
  std::vector<int> sorted(4000);
  for (int i = 0; i < 4000; ++i) sorted[i] = i;
  std::vector<int> copy = sorted;
  sort_records(copy.data(), copy.size(), sizeof(int), compare_ints);
  EXPECT_EQ(copy, sorted);
}

struct walk_record {
  std::vector<std::string> functions;
  std::vector<std::string> errors;
  int stop_after = 0;
};

// Returns 42 once stop_after frames are recorded, and 0 to go on. A stop_after of 0 never stops
// the walk. A null function name is stored as an empty string.
int record_frame(void *data, uintptr_t, const char *, int, const char *function) {
  walk_record *r = static_cast<walk_record *>(data);
  r->functions.push_back(function ? function : "");
  return r->stop_after && static_cast<int>(r->functions.size()) >= r->stop_after ? 42 : 0;
}

void record_error(void *data, const char *message, int errnum) {
  static_cast<walk_record *>(data)->errors.push_back(std::string(message) + " " +
                                                     std::to_string(errnum));
}

frame_lookup_state *shared_state() {
  static frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, record_error, nullptr);
  return state;
}

// C linkage keeps the name plain for the comparison, and noinline gives the function a frame of
// its own.
extern "C" __attribute__((noinline)) int bt_test_walk_inner(int skip, walk_record *r) {
  int ret = trace_current_stack(shared_state(), skip, record_frame, record_error, r);
  // Work after the call keeps it from becoming a tail call, which would drop this function's frame
  // from the stack.
  asm volatile("");
  return ret;
}

extern "C" __attribute__((noinline)) int bt_test_walk_outer(int skip, walk_record *r) {
  int ret = bt_test_walk_inner(skip, r);
  asm volatile("");
  return ret;
}

TEST(backtrace_walk, skip_counts_hide_frames) {
  walk_record r0, r1;
  // Two frames are enough. Stopping there keeps the test framework's own frames out of the record.
  r0.stop_after = r1.stop_after = 2;
  EXPECT_EQ(bt_test_walk_outer(0, &r0), 42);
  EXPECT_EQ(r0.functions, (std::vector<std::string>{"bt_test_walk_inner", "bt_test_walk_outer"}));
  EXPECT_EQ(bt_test_walk_outer(1, &r1), 42);
  ASSERT_EQ(r1.functions.size(), 2u);
  EXPECT_EQ(r1.functions[0], "bt_test_walk_outer");
  EXPECT_TRUE(r0.errors.empty() && r1.errors.empty());
}

TEST(backtrace_walk, missing_file_name_falls_back_to_the_running_program) {
  walk_record r;
  frame_lookup_state *state =
      create_frame_lookup_state("/nonexistent/program", 0, record_error, &r);
  // One byte past the entry is still inside the function, so its name is expected.
  lookup_pc_file_line(state, reinterpret_cast<uintptr_t>(&bt_test_walk_inner) + 1,
                      record_frame, record_error, &r);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.functions, std::vector<std::string>{"bt_test_walk_inner"});
}

// A threaded state shared by several threads from its first lookup on:
// every thread sees the same answer.
TEST(backtrace_walk, threaded_state_answers_every_thread) {
  frame_lookup_state *state = create_frame_lookup_state(nullptr, 1, record_error, nullptr);
  ASSERT_NE(state, nullptr);
  // The threads only count wrong answers, and the check is made once after they are joined. Each
  // lookup has its own record, so the callbacks share nothing.
  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        walk_record r;
        lookup_pc_file_line(state, reinterpret_cast<uintptr_t>(&bt_test_walk_outer) + 1,
                            record_frame, record_error, &r);
        if (r.functions != std::vector<std::string>{"bt_test_walk_outer"} || !r.errors.empty())
          ++wrong;
      }
    });
  // The threads use state and wrong by reference, so they must end before this function returns.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
