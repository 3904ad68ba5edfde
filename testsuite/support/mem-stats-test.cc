/*
 * Checks allocation statistics kept per source site, their printed table and the mulk allocation
 * functions. Recording ties an address to an origin, file, function and line, while releasing
 * needs only the address. The addresses of local ints therefore serve as distinct keys, and no
 * such memory is really allocated.
 */
#include "mem-stats.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mulk.h"

namespace {

TEST(SupportMemStats, RecordsAndReleasesPerSite) {
  mem_alloc_description stats;
  int a, b, c;
  stats.record_allocation(&a, VEC_ORIGIN, "/src/zav/x.cc", "f", 10, 4, 8);
  stats.record_allocation(&b, VEC_ORIGIN, "/src/zav/x.cc", "f", 10, 2, 8);
  stats.record_allocation(&c, VEC_ORIGIN, "/src/zav/y.cc", "g", 3, 1, 16);
  mem_usage *site = stats.find_site(VEC_ORIGIN, "/src/zav/x.cc", "f", 10);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->times, 2u);
  // 4 items of 8 bytes plus 2 of 8 make 48. Releasing the first takes 32 off again, but the peaks
  // stay at 48 bytes and 6 items.
  EXPECT_EQ(site->allocated, 48u);
  stats.release_allocation(&a);
  EXPECT_EQ(site->allocated, 16u);
  EXPECT_EQ(site->peak, 48u);
  EXPECT_EQ(site->items, 2u);
  EXPECT_EQ(site->peak_items, 6u);
  // The origin is part of the key, so the same file, function and line under another origin find
  // nothing.
  EXPECT_EQ(stats.find_site(HASH_TABLE_ORIGIN, "/src/zav/x.cc", "f", 10), nullptr);
}

TEST(SupportMemStats, DumpLayout) {
  mem_alloc_description stats;
  int a, b;
  // The larger leak is recorded first, so the order expected below can't come from insertion
  // order.
  stats.record_allocation(&a, VEC_ORIGIN, "/build/zav/zav/opts.cc", "decode", 77, 20000, 1);
  stats.record_allocation(&b, VEC_ORIGIN, "vec-user.cc", "push", 5, 3, 4);
  testing::internal::CaptureStderr();
  stats.dump(VEC_ORIGIN);
  std::string out = testing::internal::GetCapturedStderr();
  std::string dashes(140, '-');
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(out.rfind("\n" + dashes + "\nHeap vectors", 0), 0u) << out;
  EXPECT_NE(out.find("sizeof(T)       Leak"), std::string::npos);
  // The file name is cut after its last "zav/"; 20000 bytes show as 19k.
  EXPECT_NE(out.find("opts.cc:77 (decode)"), std::string::npos) << out;
  EXPECT_EQ(out.find("build/zav"), std::string::npos);
  // 20000 / 1024 is about 19.5, and the fraction is dropped.
  EXPECT_NE(out.find("        19k:"), std::string::npos) << out;
  // Rows come out smallest leak first.
  EXPECT_LT(out.find("vec-user.cc:5 (push)"), out.find("opts.cc:77"));
  EXPECT_NE(out.find("\nTotal"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 3), "-\n\n") << out;
}

TEST(SupportMemStats, GlobalObjectsExist) {
  EXPECT_EQ(vec_mem_usage.find_site(VEC_ORIGIN, "a", "b", 1), nullptr);
  EXPECT_EQ(&hash_table_mem_usage(), &hash_table_mem_usage());
}

TEST(SupportMemStats, CollectorStubs) {
  void *p = mulk_internal_alloc(10, nullptr);
  p = mulk_resize(p, 100);
  mulk_release(p);
  char *z = static_cast<char *>(mulk_internal_cleared_alloc(8, nullptr));
  EXPECT_EQ(z[7], 0);
  mulk_release(z);
  EXPECT_EQ(mulk_round_request(13), 13u);
  // A callback as second argument must end the process, so the call runs in a death test.
  EXPECT_DEATH(mulk_internal_alloc(8, [](void *) {}), "");
}

} // namespace
