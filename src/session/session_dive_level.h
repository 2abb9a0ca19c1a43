// Generated dive levels: a few axis-aligned boxes of open space (an entry
// room, then rooms each joined to an earlier box by a corridor), the entry
// point and the placement points. A level is a pure function of a 64-bit
// seed and a count, so every client builds the same facility from the same
// offer; the same boxes are the flyable volume that keeps ships, machines
// and crawlers inside.
//
// All arithmetic is 32-bit float, evaluated in the order written in
// session_dive_level.cpp (the build turns off contraction), so the boxes are the same
// bits everywhere; tools/oracle holds a separate model that checks this.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/core_math.h"
#include "core/core_rand.h"

// Open space in level metres, min <= max on every axis.
struct Dive_Box {
  Vec3 min;
  Vec3 max;
};

struct Dive_Level {
  // Box 0 is the entry room, then (room, corridor) pairs in the order they
  // were generated: rooms sit at the odd indices 1, 3, 5, ...
  std::vector<Dive_Box> boxes;
  Vec3 start;                // entry point, always (0, 0, 20)
  std::vector<Vec3> points;  // placement points, one per requested count
};

// Key of the box stream and of the point stream of `dive_level_generate`.
constexpr uint64_t kDiveLevelBoxKey = 0xAE3BF73142E33877ULL;
constexpr uint64_t kDiveLevelPointKey = 0xCFFCCCEE4CA6FF7EULL;

// The dive's generator seeded from a 64-bit value x and a key K:
// h = sm(x ^ K), a = sm(h), b = sm(h + 1), increment = 2b + 1,
// state = a x multiplier + increment, where sm is one SplitMix64 output.
// Draw with `Pcg32::next` / `Pcg32::unit` (output of the old state, then
// advance).
constexpr Pcg32 dive_pcg32_seeded(uint64_t x, uint64_t key) {
  const uint64_t h = splitmix64(x ^ key);
  const uint64_t a = splitmix64(h);
  const uint64_t b = splitmix64(h + 1);
  const uint64_t inc = 2 * b + 1;
  return Pcg32{a * kPcgMult + inc, inc};
}

// Centre (min + max) x 0.5 and half sizes (max - min) x 0.5 of a box.
Vec3 dive_box_centre(const Dive_Box& box);
Vec3 dive_box_half(const Dive_Box& box);

// Builds the level for (seed, count): 5 to 7 rooms and count points (none
// when count <= 0), cycling over the rooms. Anything the record held before
// is dropped first.
void dive_level_generate(Dive_Level& level, uint64_t seed, int64_t count);

// True when p lies in some taking-part box shrunk by margin on every side
// (bounds included). A box takes part when the mask is empty or its byte is
// non-zero; a mask shorter than the box list leaves the boxes past its end
// out.
bool dive_level_inside(const Dive_Level& level, std::span<const uint8_t> mask, Vec3 p, float margin);

// Keeps a sphere of radius margin inside the union of the taking-part boxes.
// The centre may lie in any box shrunk by margin or in a joint of two boxes
// (along one axis both boxes' extent, across it what both share, shrunk by
// margin), so a ship can pass between a room and its corridor. There: point
// and velocity are left alone and the result is false. Otherwise the point
// moves to the nearest point of the nearest of those regions (shrunk boxes in
// order first, then the joints; the first wins on ties), every velocity
// component along which it moved by more than 1e-5 is multiplied by -0.15,
// and the result is true (also when no box takes part, with point and
// velocity unchanged).
bool dive_level_contain(const Dive_Level& level, std::span<const uint8_t> mask, Vec3& point, Vec3& velocity,
                        float margin);

// Frees both lists and leaves them empty.
void dive_level_destroy(Dive_Level& level);
