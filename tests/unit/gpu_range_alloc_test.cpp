// The range allocator behind GPU memory blocks: alignment, exhaustion and
// merging of freed neighbours.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "gpu/gpu_range_alloc.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gpu_range_alloc_test {

TEST(RangeAlloc, AlignsAndKeepsThePaddingFree) {
  Range_Allocator r;
  range_init(r, 1024);
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(range_alloc(r, 10, 1, &a));
  ASSERT_TRUE(range_alloc(r, 100, 256, &b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 256u);
  // The padding between 10 and 256 is still usable.
  ASSERT_TRUE(range_alloc(r, 200, 16, &c));
  EXPECT_EQ(c, 16u);
  EXPECT_EQ(r.used, 310u);
}

TEST(RangeAlloc, RefusesWhatDoesNotFit) {
  struct Case {
    uint64_t size, alignment;
    bool fits;
  } cases[] = {{0, 1, false}, {1025, 1, false}, {1024, 1, true}, {1024, 2048, true}, {1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.alignment);
    Range_Allocator r;
    range_init(r, 1024);
    uint64_t off = 99;
    EXPECT_EQ(range_alloc(r, c.size, c.alignment, &off), c.fits);
  }
  Range_Allocator r;
  range_init(r, 1024);
  uint64_t x = 0, y = 0;
  ASSERT_TRUE(range_alloc(r, 1000, 1, &x));
  EXPECT_FALSE(range_alloc(r, 8, 32, &y));  // 24 bytes free, but none at a multiple of 32
}

TEST(RangeAlloc, FreedNeighboursMergeBackIntoOneRange) {
  Range_Allocator r;
  range_init(r, 4096);
  std::vector<uint64_t> offs(8);
  for (auto& o : offs) ASSERT_TRUE(range_alloc(r, 512, 1, &o));
  EXPECT_TRUE(r.free_.empty());
  // Free in an order that needs merging on the left, the right and both sides.
  for (int i : {1, 3, 2, 0, 7, 5, 6, 4}) range_free(r, offs[i], 512);
  EXPECT_TRUE(range_empty(r));
  ASSERT_EQ(r.free_.size(), 1u);
  uint64_t all = 1;
  EXPECT_TRUE(range_alloc(r, 4096, 1, &all));
  EXPECT_EQ(all, 0u);
}

// Random churn never hands out overlapping ranges and ends fully merged.
TEST(RangeAlloc, ChurnNeverOverlaps) {
  Range_Allocator r;
  range_init(r, 1 << 20);
  std::mt19937 rng(7);
  struct Live {
    uint64_t off, size;
  };
  std::vector<Live> live;
  for (int step = 0; step < 5000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const uint64_t size = 1 + rng() % 4000, align = uint64_t(1) << (rng() % 9);
      uint64_t off = 0;
      if (!range_alloc(r, size, align, &off)) continue;
      ASSERT_EQ(off % align, 0u);
      for (const Live& l : live) ASSERT_TRUE(off + size <= l.off || l.off + l.size <= off);
      live.push_back({off, size});
    } else {
      const size_t k = rng() % live.size();
      range_free(r, live[k].off, live[k].size);
      live[k] = live.back();
      live.pop_back();
    }
  }
  for (const Live& l : live) range_free(r, l.off, l.size);
  EXPECT_TRUE(range_empty(r));
  EXPECT_EQ(r.free_.size(), 1u);
}

// The allocator refuses a request without walking its ranges when none is
// long enough. Near exhaustion, with many refusals, every answer must still
// be the first fit found by walking all free ranges.
TEST(RangeAlloc, RefusalsAndPlacementsAreThoseOfAFullWalk) {
  Range_Allocator r;
  range_init(r, 1 << 16);
  std::mt19937 rng(11);
  std::vector<std::pair<uint64_t, uint64_t>> live;
  int refused = 0, placed = 0;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 5 < 3) {
      const uint64_t size = 1 + rng() % 3000, align = uint64_t(1) << (rng() % 8);
      std::optional<uint64_t> want;
      for (const auto& [start, len] : r.free_) {
        const uint64_t aligned = (start + align - 1) & ~(align - 1);
        if (aligned <= start + len && start + len - aligned >= size) {
          want = aligned;
          break;
        }
      }
      uint64_t off = 0;
      const bool ok = range_alloc(r, size, align, &off);
      ASSERT_EQ(ok, want.has_value()) << "step " << step;
      if (!ok) {
        ++refused;
        continue;
      }
      ASSERT_EQ(off, *want) << "step " << step;
      ++placed;
      live.emplace_back(off, size);
    } else {
      const size_t k = rng() % live.size();
      range_free(r, live[k].first, live[k].second);
      live[k] = live.back();
      live.pop_back();
    }
  }
  EXPECT_GT(refused, 1000);
  EXPECT_GT(placed, 1000);
}

}  // namespace gpu_range_alloc_test
}  // namespace
