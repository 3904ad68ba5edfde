/*
 * Checks obstacks, which carve objects out of larger chunks, and the pool that recycles such
 * chunks. The fixture's chunk functions log requested sizes and released chunks in two global
 * vectors. From these logs the tests tell when an obstack took a new chunk, moved its growing
 * object or let an old chunk go. The pool tests instead compare block addresses to see whether a
 * block was reused.
 */
#include "support/obstack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/checked-alloc.h"

namespace {

// Chunk functions that record what they were asked for.
std::vector<size_t> allocated_sizes;
std::vector<void *> freed_chunks;

void *recording_alloc(size_t size) {
  allocated_sizes.push_back(size);
  return checked_malloc(size);
}
// The address is logged before the chunk is freed. Tests may compare logged addresses but must not
// read through them.
void recording_free(void *chunk) {
  freed_chunks.push_back(chunk);
  free(chunk);
}

struct SupportObstackTest : ::testing::Test {
  obstack ob;
  void SetUp() override {
    allocated_sizes.clear();
    freed_chunks.clear();
    // Zero size and alignment select the defaults. The logs are cleared first, so entry 0 of
    // allocated_sizes is the initial chunk.
    _obstack_begin(&ob, 0, 0, recording_alloc, recording_free);
  }
  void TearDown() override {
    // Freeing to null leaves current_chunk null, so a test that has already released everything is
    // not freed a second time.
    if (ob.current_chunk)
      obstack_free(&ob, nullptr);
  }
};

TEST_F(SupportObstackTest, DefaultsGiveA4064ByteChunkAnd16ByteAlignment) {
  ASSERT_EQ(allocated_sizes, std::vector<size_t>{4064});
  EXPECT_EQ(ob.align_mask, 15u);
  char *chunk = reinterpret_cast<char *>(ob.current_chunk);
  // The chunk header takes the first 16 bytes, which leaves 4064 - 16 = 4048 for objects.
  EXPECT_EQ(ob.object_start, chunk + 16);
  EXPECT_EQ(ob.chunk_end, chunk + 4064);
  EXPECT_EQ(_obstack_memory_used(&ob), 4064u);
}

TEST_F(SupportObstackTest, FinishedObjectsAreAligned) {
  // Sizes such as 1, 3 and 17 end off a 16-byte boundary, so the following object shows whether
  // the end was rounded up. An empty object needs an aligned address too.
  for (size_t n : {1u, 3u, 17u, 100u, 0u, 5u}) {
    void *p = obstack_alloc(&ob, n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
  }
  obstack other;
  _obstack_begin(&other, 256, 64, recording_alloc, recording_free);
  // Twenty objects at 64-byte steps take 1280 bytes, more than a 256-byte chunk holds, so
  // alignment is also checked at the start of later chunks.
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(obstack_alloc(&other, 7)) % 64, 0u);
  obstack_free(&other, nullptr);
}

TEST_F(SupportObstackTest, GrowingPastTheChunkMovesTheObject) {
  std::string expected;
  // 4000 bytes still fit in the 4048 available. Only 48 are left, so the 200 added below force a
  // move.
  for (int i = 0; i < 4000; i++) {
    char c = (char)('a' + i % 26);
    obstack_1grow(&ob, c);
    expected += c;
  }
  obstack_chunk_record *first = ob.current_chunk;
  std::string more(200, 'z');
  obstack_grow(&ob, more.data(), more.size());
  expected += more;
  ASSERT_EQ(allocated_sizes.size(), 2u);
  // The new size is 4000 + 200 for the object, 15 for alignment, 4000 / 8 = 500 for further growth
  // and 100 extra.
  EXPECT_EQ(allocated_sizes[1], 4815u);
  // The old chunk held only this object, so it went.
  EXPECT_EQ(freed_chunks, std::vector<void *>{first});
  EXPECT_EQ(ob.current_chunk->previous_chunk, nullptr);
  EXPECT_EQ(obstack_object_size(&ob), 4200u);
  char *text = static_cast<char *>(obstack_finish(&ob));
  EXPECT_EQ(std::string(text, 4200), expected);
}

// An empty object has the same address as the growing object that follows it, so the chunk looks
// unused. The flag records that someone may hold that address, which stops the chunk from being
// released when growth moves on. It is cleared afterwards because the new chunk holds no empty
// object.
TEST_F(SupportObstackTest, AnEmptyFinishedObjectKeepsTheOldChunk) {
  obstack_finish(&ob);
  EXPECT_TRUE(ob.may_hold_empty_object);
  obstack_chunk_record *first = ob.current_chunk;
  obstack_blank(&ob, 5000);
  EXPECT_TRUE(freed_chunks.empty());
  EXPECT_EQ(ob.current_chunk->previous_chunk, first);
  EXPECT_FALSE(ob.may_hold_empty_object);
}

TEST_F(SupportObstackTest, AnOlderObjectKeepsTheOldChunk) {
  char *kept = static_cast<char *>(obstack_copy0(&ob, "kept", 4));
  obstack_chunk_record *first = ob.current_chunk;
  // The growing object no longer starts at the front of the chunk. Releasing the chunk here would
  // leave kept dangling.
  obstack_blank(&ob, 5000);
  EXPECT_TRUE(freed_chunks.empty());
  EXPECT_EQ(ob.current_chunk->previous_chunk, first);
  EXPECT_STREQ(kept, "kept");
}

TEST_F(SupportObstackTest, FreeingToAMarkReleasesNewerChunks) {
  char *mark = static_cast<char *>(obstack_alloc(&ob, 8));
  char *second = static_cast<char *>(obstack_alloc(&ob, 8));
  obstack_alloc(&ob, 8);
  obstack_chunk_record *first = ob.current_chunk;
  // Inside the current chunk: the object end just moves back.
  obstack_free(&ob, second);
  EXPECT_EQ(ob.object_start, second);
  EXPECT_TRUE(freed_chunks.empty());
  // 6000 bytes exceed the first chunk, and a chunk made for one such object has no room for
  // another. Three allocations thus add three chunks to the first.
  for (int i = 0; i < 3; i++)
    obstack_alloc(&ob, 6000);
  EXPECT_EQ(allocated_sizes.size(), 4u);
  // In an older chunk: every newer chunk goes.
  obstack_free(&ob, mark);
  EXPECT_EQ(freed_chunks.size(), 3u);
  EXPECT_EQ(ob.current_chunk, first);
  EXPECT_EQ(ob.object_start, mark);
  EXPECT_EQ(ob.object_end, mark);
  // The limit must return to the older chunk's end along with the object pointers, or later growth
  // would be measured against a released chunk.
  EXPECT_EQ(ob.chunk_end, reinterpret_cast<char *>(first) + 4064);
  EXPECT_EQ(_obstack_allocated_p(&ob, mark), 1);
  EXPECT_EQ(_obstack_memory_used(&ob), 4064u);
}

TEST_F(SupportObstackTest, FreeingToNullReleasesEverything) {
  // The first object fits in the initial chunk and the other four take a new one apiece, which
  // gives five chunks to release.
  for (int i = 0; i < 5; i++)
    obstack_alloc(&ob, 3000);
  size_t chunks = allocated_sizes.size();
  obstack_free(&ob, nullptr);
  EXPECT_EQ(freed_chunks.size(), chunks);
  EXPECT_EQ(ob.current_chunk, nullptr);
}

TEST_F(SupportObstackTest, FreeingAForeignAddressAborts) {
  int local;
  // A stack address lies in no chunk, so the search runs out and aborts. That happens in the child
  // process, so ob is still usable on the next line.
  EXPECT_DEATH(_obstack_free(&ob, &local), "");
  EXPECT_EQ(_obstack_allocated_p(&ob, &local), 0);
}

TEST(SupportObstack, ArgumentAllocatorGetsItsArgument) {
  // Being static, the counter can be used by lambdas without captures, which is what lets them
  // convert to plain function pointers. It is reset because a static outlives one run of the test.
  static int calls;
  calls = 0;
  auto alloc = [](void *arg, size_t size) -> void * {
    calls += *static_cast<int *>(arg);
    return checked_malloc(size);
  };
  auto release = [](void *arg, void *chunk) {
    calls += *static_cast<int *>(arg);
    free(chunk);
  };
  int weight = 10;
  obstack ob;
  EXPECT_EQ(_obstack_begin_1(&ob, 128, 8, alloc, release, &weight), 1);
  // 1000 bytes don't fit in the 128-byte chunk, so a second one is requested.
  obstack_blank(&ob, 1000);
  obstack_free(&ob, nullptr);
  EXPECT_EQ(calls, 40); // two allocations, two frees
}

TEST(SupportObstack, OverflowingGrowthCallsTheFailureHandler) {
  obstack ob;
  obstack_init(&ob);
  obstack_1grow(&ob, 'x');
  // One byte already held plus SIZE_MAX wraps around to 0. The overflow must be caught before a
  // far too small chunk is requested.
  EXPECT_EXIT(_obstack_newchunk(&ob, SIZE_MAX), ::testing::ExitedWithCode(1),
              "^memory exhausted\n$");
  obstack_free(&ob, nullptr);
}

TEST(SupportObstack, FailedChunkAllocationCallsTheFailureHandler) {
  obstack ob;
  auto failing = [](size_t) -> void * { return nullptr; };
  EXPECT_EXIT(_obstack_begin(&ob, 0, 0, failing, free),
              ::testing::ExitedWithCode(1), "memory exhausted");
}

TEST(SupportBlockPool, ReusesFullSizeBlocksOnly) {
  void *block = pool_chunk_alloc(BLOCK_POOL_BLOCK_SIZE);
  // pool_chunk_free learns the block's size from its header. No obstack has filled that in here,
  // so the test must do so before freeing.
  static_cast<obstack_chunk_record *>(block)->end_of_chunk =
      static_cast<char *>(block) + BLOCK_POOL_BLOCK_SIZE;
  pool_chunk_free(block);
  EXPECT_EQ(pool_chunk_alloc(BLOCK_POOL_BLOCK_SIZE), block);

  void *small = pool_chunk_alloc(4064);
  static_cast<obstack_chunk_record *>(small)->end_of_chunk =
      static_cast<char *>(small) + 4064;
  pool_chunk_free(small); // freed, not pooled
  static_cast<obstack_chunk_record *>(block)->end_of_chunk =
      static_cast<char *>(block) + BLOCK_POOL_BLOCK_SIZE;
  pool_chunk_free(block);
  EXPECT_EQ(pool_chunk_alloc(BLOCK_POOL_BLOCK_SIZE), block);
  // The block was taken out of the pool again, so the test owns it and releases it directly.
  free(block);
}

TEST(SupportBlockPool, ObstackChunksCycleThroughThePool) {
  obstack ob;
  _obstack_begin(&ob, BLOCK_POOL_BLOCK_SIZE, 0, pool_chunk_alloc, pool_chunk_free);
  void *first = ob.current_chunk;
  obstack_free(&ob, nullptr);
  _obstack_begin(&ob, BLOCK_POOL_BLOCK_SIZE, 0, pool_chunk_alloc, pool_chunk_free);
  EXPECT_EQ(static_cast<void *>(ob.current_chunk), first);
  obstack_free(&ob, nullptr);
  // The obstack's chunk went back to the pool, not to the heap, so the pool has to be emptied
  // explicitly.
  trim_global_block_pool(0);
}

TEST(SupportBlockPool, TrimKeepsTheFirstBlocks) {
  block_pool pool;
  init_block_pool(&pool);
  // Builds the free list by hand: the first word of a block points to the next one, and the newest
  // block is the head.
  for (int i = 0; i < 4; i++) {
    void *b = checked_malloc(64);
    *static_cast<void **>(b) = pool.first_free;
    pool.first_free = b;
  }
  void *head = pool.first_free;
  // Trimming to 2 keeps the head and its successor, and must end the list there so that it doesn't
  // lead into freed blocks.
  trim_block_pool(&pool, 2);
  ASSERT_EQ(pool.first_free, head);
  void *second = *static_cast<void **>(head);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*static_cast<void **>(second), nullptr);
  trim_block_pool(&pool, 0);
  EXPECT_EQ(pool.first_free, nullptr);
}

} // namespace
