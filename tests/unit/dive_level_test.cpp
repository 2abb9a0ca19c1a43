// Generated dive levels: room counts, fixed entry, points cycling over the
// rooms, determinism, and containment of a moving sphere in the boxes and
// through the joints between them. The boxes themselves are checked bit for
// bit against the Python model in oracle_test.cpp.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "session/session_dive_level.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace dive_level_test {

namespace {

// Compares bit patterns rather than values, so 0 and -0 count as different and a NaN equals the
// same NaN. Determinism and exact clamping need this stricter test.
bool same_bits(Vec3 a, Vec3 b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

// Both ends are inclusive, so a point lying on a face counts as inside.
bool within(Vec3 p, const Dive_Box& b) {
  return b.min.x <= p.x && p.x <= b.max.x && b.min.y <= p.y && p.y <= b.max.y && b.min.z <= p.z && p.z <= b.max.z;
}

// The entry room, a corridor grown along +x from it and the room it leads to.
Dive_Level three_boxes() {
  Dive_Level level;
  // The corridor overlaps each room by 2 m, at x 28..30 and 60..62. Shrunk by the ship's 3 m
  // margin, the boxes span x -27..27, 31..59 and 63..97, so a centre crossing from one to the next
  // passes through gaps that no shrunk box covers. The joint cases below rest on these numbers.
  level.boxes = {{{-30, -12, -30}, {30, 12, 30}}, {{28, -4, -4}, {62, 4, 4}}, {{60, -10, -20}, {100, 10, 20}}};
  level.start = {0, 0, 20};
  return level;
}

}  // namespace

TEST(DiveLevel, RoomCountFollowsTheSeedAndTheEntryIsFixed) {
  const struct {
    uint64_t seed;
    size_t boxes;
  } cases[] = {{0, 11}, {0x100, 13}, {0x200, 15}, {0x2FF, 15}, {0x300, 11}, {~0ull, 11}};
  // The count is 11 + 2 * ((seed >> 8) % 3), so the low byte has no say: 0x200 and 0x2FF both give
  // 15, and 0x300 wraps round to 11.
  for (const auto& c : cases) {
    Dive_Level level;
    dive_level_generate(level, c.seed, 0);
    SCOPED_TRACE(c.seed);
    ASSERT_EQ(level.boxes.size(), c.boxes);
    EXPECT_TRUE(same_bits(level.boxes[0].min, {-30, -12, -30}));
    EXPECT_TRUE(same_bits(level.boxes[0].max, {30, 12, 30}));
    EXPECT_TRUE(same_bits(level.start, {0, 0, 20}));
    EXPECT_TRUE(level.points.empty());
    dive_level_destroy(level);
  }
}

TEST(DiveLevel, CorridorsAreEightMetresWideAndReachTwoMetresIntoTheirRoom) {
  for (uint64_t seed : {0ull, 6ull, 0x200ull, 0xDEADBEEFull}) {
    Dive_Level level;
    dive_level_generate(level, seed, 0);
    // After the entry at index 0 the boxes come in pairs, a room at an odd index and its corridor
    // right after it.
    for (size_t i = 1; i + 1 < level.boxes.size(); i += 2) {
      const Dive_Box& room = level.boxes[i];
      const Dive_Box& corridor = level.boxes[i + 1];
      const Vec3 size = corridor.max - corridor.min;
      const float s[3] = {size.x, size.y, size.z};
      int narrow = 0, axis = 0;
      for (int k = 0; k < 3; ++k) {
        // Two sides of a corridor measure 8 m, and the one that does not is the axis it runs
        // along. The assertion on narrow must hold before axis means anything.
        if (std::fabs(s[k] - 8.0f) < 1e-4f)
          ++narrow;
        else
          axis = k;
      }
      ASSERT_EQ(narrow, 2) << seed << " box " << i;
      const float rlo[3] = {room.min.x, room.min.y, room.min.z}, rhi[3] = {room.max.x, room.max.y, room.max.z};
      const float clo[3] = {corridor.min.x, corridor.min.y, corridor.min.z};
      const float chi[3] = {corridor.max.x, corridor.max.y, corridor.max.z};
      // The shared length is the lower of the two upper ends less the higher of the two lower
      // ends. For a corridor 28..62 and a room 60..100 that is 62 - 60 = 2.
      const float overlap = std::fmin(rhi[axis], chi[axis]) - std::fmax(rlo[axis], clo[axis]);
      EXPECT_NEAR(overlap, 2.0f, 1e-4f) << seed << " box " << i;
      EXPECT_GE(s[axis], 24.0f + 4.0f - 1e-4f);  // the gap plus both overlaps
    }
    dive_level_destroy(level);
  }
}

TEST(DiveLevel, PointsCycleOverTheRoomsInsideTheirMargins) {
  Dive_Level level;
  dive_level_generate(level, 0x200, 23);
  ASSERT_EQ(level.points.size(), 23u);
  // Halving drops the entry box: 15 boxes give 7 rooms. Point 8 then belongs to room 8 % 7 = 1,
  // which is box 3.
  const size_t rooms = level.boxes.size() / 2;
  for (size_t i = 0; i < level.points.size(); ++i) {
    const Dive_Box& room = level.boxes[1 + 2 * (i % rooms)];
    EXPECT_TRUE(within(level.points[i], room)) << i;
  }
  // Fewer points are the first draws of the same stream; none for 0 or less.
  Dive_Level fewer;
  dive_level_generate(fewer, 0x200, 5);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(same_bits(fewer.points[i], level.points[i])) << i;
  dive_level_generate(fewer, 0x200, 0);
  EXPECT_TRUE(fewer.points.empty());
  // The same record is generated into again each time, so its 15 boxes at the end also show that
  // earlier contents are replaced.
  dive_level_generate(fewer, 0x200, -7);
  EXPECT_TRUE(fewer.points.empty());
  EXPECT_EQ(fewer.boxes.size(), 15u);
}

TEST(DiveLevel, SameSeedAndCountGiveTheSameBitsIntoAUsedRecord) {
  Dive_Level a, b;
  dive_level_generate(a, 0x9E3779B97F4A7C15ull, 17);
  dive_level_generate(b, 42, 3);  // replaced, not appended to
  dive_level_generate(b, 0x9E3779B97F4A7C15ull, 17);
  ASSERT_EQ(a.boxes.size(), b.boxes.size());
  ASSERT_EQ(a.points.size(), b.points.size());
  for (size_t i = 0; i < a.boxes.size(); ++i) {
    EXPECT_TRUE(same_bits(a.boxes[i].min, b.boxes[i].min)) << i;
    EXPECT_TRUE(same_bits(a.boxes[i].max, b.boxes[i].max)) << i;
  }
  for (size_t i = 0; i < a.points.size(); ++i) EXPECT_TRUE(same_bits(a.points[i], b.points[i])) << i;
  Dive_Level other;
  dive_level_generate(other, 0x9E3779B97F4A7C16ull, 17);
  // Box 1 is compared because box 0 is the fixed entry and has the same bits for any seed.
  EXPECT_FALSE(same_bits(other.boxes[1].min, a.boxes[1].min));
}

TEST(DiveLevel, DestroyEmptiesAndIsSafeOnAZeroRecord) {
  Dive_Level zero{};
  dive_level_destroy(zero);
  dive_level_destroy(zero);
  EXPECT_TRUE(zero.boxes.empty() && zero.points.empty());
  Dive_Level level;
  dive_level_generate(level, 7, 30);
  dive_level_destroy(level);
  EXPECT_TRUE(level.boxes.empty() && level.points.empty());
  // Emptying a vector with clear() would keep its storage; zero capacity shows that the memory was
  // given back.
  EXPECT_EQ(level.boxes.capacity(), 0u);
  EXPECT_EQ(level.points.capacity(), 0u);
}

TEST(DiveLevel, ContainTable) {
  const Dive_Level level = three_boxes();
  // An empty mask lets every box take part. Otherwise a box takes part only if its byte is
  // nonzero, and boxes past the end of the mask are left out.
  const std::vector<uint8_t> all, entry_only = {1, 0, 0}, no_corridor = {1, 0, 1}, none = {0, 0, 0}, short_mask = {1};
  const float below_min = std::nextafter(-27.0f, -100.0f);
  // A centre outside the shrunk boxes moves to the nearest allowed point, and the velocity on a
  // moved axis is multiplied by -0.15, so 20 becomes -3. This holds even where it pointed back
  // inside, as z does in the corner case; a move of a single float step leaves it alone. In the
  // tie case both rooms are 18 m away (45 - 27 and 63 - 45). At 1e16 floats lie about 1e9 apart,
  // so the distances come out equal, while at 1e6 they still differ.
  const struct {
    const char* what;
    const std::vector<uint8_t>& mask;
    Vec3 p, v;
    bool moved;
    Vec3 p_out, v_out;
  } cases[] = {
      {"inside the entry room", all, {1, 2, 3}, {4, 5, 6}, false, {1, 2, 3}, {4, 5, 6}},
      {"exactly at min + margin", all, {-27, -9, -27}, {4, 5, 6}, false, {-27, -9, -27}, {4, 5, 6}},
      {"exactly at max - margin", all, {27, 9, 27}, {4, 5, 6}, false, {27, 9, 27}, {4, 5, 6}},
      {"1 m above the ceiling of the only box", entry_only, {5, 13, 2}, {1, 2, 3}, true, {5, 9, 2}, {1, -0.3f, 3}},
      {"one step below min + margin: moved, velocity kept", all, {below_min, 0, 0}, {4, 5, 6}, true, {-27, 0, 0},
       {4, 5, 6}},
      {"outside a corner", entry_only, {40, 20, -40}, {10, 20, 30}, true, {27, 9, -27}, {-1.5f, -3, -4.5f}},
      {"in the corridor", all, {45, 0.5f, -1}, {30, 0, 0}, false, {45, 0.5f, -1}, {30, 0, 0}},
      {"in the joint of room and corridor", all, {29, 0, 0}, {30, 0, 0}, false, {29, 0, 0}, {30, 0, 0}},
      {"in the joint of corridor and far room", all, {61, -1, 1}, {30, 0, 0}, false, {61, -1, 1}, {30, 0, 0}},
      {"beside the joint: pushed into it", all, {29, 2, 0}, {30, 5, 0}, true, {29, 1, 0}, {30, -0.75f, 0}},
      {"corridor left out: tie goes to the first box", no_corridor, {45, 0, 0}, {30, 1, 0}, true, {27, 0, 0},
       {-4.5f, 1, 0}},
      {"a mask shorter than the boxes leaves the rest out", short_mask, {45, 0, 0}, {30, 0, 0}, true, {27, 0, 0},
       {-4.5f, 0, 0}},
      {"no box takes part", none, {45, 0, 0}, {30, 0, 0}, true, {45, 0, 0}, {30, 0, 0}},
      {"far outside: every distance rounds alike, the first box wins", all, {1e16f, 0, 0}, {1, 0, 0}, true, {27, 0, 0},
       {-0.15f, 0, 0}},
      {"far outside, distances apart", all, {1e6f, 0, 0}, {1, 0, 0}, true, {97, 0, 0}, {-0.15f, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vec3 p = c.p, v = c.v;
    EXPECT_EQ(dive_level_contain(level, c.mask, p, v, 3.0f), c.moved);
    EXPECT_TRUE(same_bits(p, c.p_out)) << p.x << " " << p.y << " " << p.z;
    EXPECT_TRUE(same_bits(v, c.v_out)) << v.x << " " << v.y << " " << v.z;
  }
}

TEST(DiveLevel, InsideUsesTheShrunkBoxesOnly) {
  const Dive_Level level = three_boxes();
  EXPECT_TRUE(dive_level_inside(level, {}, {29.7f, 3.7f, 0}, 0.2f));  // overlap of room and corridor
  // With a 0.2 m margin the corridor's ceiling of 4 m comes down to 3.8 m, so 3.9 is out and 3.8,
  // right on the limit, is in.
  EXPECT_FALSE(dive_level_inside(level, {}, {45, 3.9f, 0}, 0.2f));
  EXPECT_TRUE(dive_level_inside(level, {}, {45, 3.8f, 0}, 0.2f));
  // The entry ends at x 27 and the corridor starts at 31 once shrunk by 3 m. Containment accepts
  // this same centre as lying in a joint, so the two functions differ here on purpose of their
  // callers' margins.
  EXPECT_FALSE(dive_level_inside(level, {}, {29, 0, 0}, 3.0f));  // only a joint holds this centre
}

TEST(DiveLevel, ShipFliesFromTheEntryThroughTheCorridorIntoTheRoom) {
  const Dive_Level level = three_boxes();
  Vec3 p{0, 0, 0}, v{30, 0, 0};
  float furthest = 0;
  for (int step = 0; step < 600; ++step) {
    p += v / 60.0f;
    dive_level_contain(level, {}, p, v, 3.0f);
    furthest = std::fmax(furthest, p.x);
    // The margin is 0 because in a joint the centre lies in no box shrunk by 3 m, though it is
    // still within the full boxes.
    ASSERT_TRUE(dive_level_inside(level, {}, p, 0.0f)) << step;
  }
  EXPECT_GE(furthest, 97.0f - 1e-3f);  // crossed both joints and met the far wall
  EXPECT_LT(v.x, 0.0f);                // and bounced off it
}

TEST(DiveLevel, FullSpeedIntoTheWallsStaysInside) {
  Dive_Level level;
  dive_level_generate(level, 0x200, 15);
  const Vec3 directions[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0.6f, 0.48f, -0.64f}};
  for (const Vec3& d : directions) {
    // At 180 m/s and 60 steps a second the ship covers 3 m a step, as much as the margin it must
    // keep from the walls.
    Vec3 p = level.start, v = d * 180.0f;
    for (int step = 0; step < 600; ++step) {
      p += v / 60.0f;
      dive_level_contain(level, {}, p, v, 3.0f);
      ASSERT_TRUE(dive_level_inside(level, {}, p, 0.0f)) << step;
      v += d * 3.0f;  // keeps pushing into whatever wall it meets
      // Without the cap the push of 3 m/s a step would build up along free directions and the
      // steps would grow longer than 3 m.
      if (length(v) > 180.0f) v = normalize(v) * 180.0f;
    }
  }
}

}  // namespace dive_level_test
}  // namespace
