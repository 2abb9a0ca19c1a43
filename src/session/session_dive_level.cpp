#include "session/session_dive_level.h"

#include <cmath>

namespace {

// Unit vectors of the six growth directions, by table index.
constexpr float kDirections[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

float& axis_of(Vec3& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
float axis_of(const Vec3& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// truncate(n x u) taken modulo n: a product that rounds up to n wraps to 0.
size_t pick_index(Pcg32& rng, size_t n) {
  const float scaled = static_cast<float>(n) * rng.unit();
  return static_cast<size_t>(scaled) % n;
}

// 2u - 1, in [-1, 1).
float signed_unit(Pcg32& rng) { return 2.0f * rng.unit() - 1.0f; }

// Clamps to [lo, hi], lo first: a box narrower than twice the margin gives hi.
float clamp_to(float p, float lo, float hi) {
  if (p < lo) return lo;
  if (p > hi) return hi;
  return p;
}

bool takes_part(std::span<const uint8_t> mask, size_t i) { return mask.empty() || (i < mask.size() && mask[i] != 0); }

// A region the centre of a sphere of radius margin may occupy.
struct Region {
  Vec3 lo, hi;
};

bool region_holds(const Region& r, Vec3 p) {
  return r.lo.x <= p.x && p.x <= r.hi.x && r.lo.y <= p.y && p.y <= r.hi.y && r.lo.z <= p.z && p.z <= r.hi.z;
}

}  // namespace

Vec3 dive_box_centre(const Dive_Box& box) { return (box.min + box.max) * 0.5f; }

Vec3 dive_box_half(const Dive_Box& box) { return (box.max - box.min) * 0.5f; }

void dive_level_generate(Dive_Level& level, uint64_t seed, int64_t count) {
  dive_level_destroy(level);
  Pcg32 rng = dive_pcg32_seeded(seed, kDiveLevelBoxKey);
  level.boxes.push_back({{-30, -12, -30}, {30, 12, 30}});
  level.start = {0, 0, 20};

  const uint64_t rooms = (seed >> 8) % 3 + 5;
  level.boxes.reserve(1 + 2 * rooms);
  for (uint64_t r = 0; r < rooms; ++r) {
    // Draw order: parent, direction, three half sizes, gap, then one draw
    // per axis the direction does not move along.
    const Dive_Box parent = level.boxes[pick_index(rng, level.boxes.size())];
    const float* d = kDirections[pick_index(rng, 6)];
    const float hx = 16.0f + 18.0f * rng.unit();
    const float hy = 9.0f + 7.0f * rng.unit();
    const float hz = 16.0f + 18.0f * rng.unit();
    const float gap = 24.0f + 31.0f * rng.unit();

    const Vec3 pc = dive_box_centre(parent);
    const Vec3 ph = dive_box_half(parent);
    const float distance =
        std::fabs(d[0]) * (hx + ph.x) + std::fabs(d[1]) * (hy + ph.y) + std::fabs(d[2]) * (hz + ph.z) + gap;
    Vec3 centre{pc.x + distance * d[0], pc.y + distance * d[1], pc.z + distance * d[2]};
    int axis = 0;
    for (int k = 0; k < 3; ++k) {
      if (d[k] != 0.0f) {
        axis = k;
        continue;
      }
      const float jitter = signed_unit(rng);
      axis_of(centre, k) += jitter * std::fmax(axis_of(ph, k) - 5.0f, 0.0f);
    }
    const Vec3 half{hx, hy, hz};
    const Dive_Box room{centre - half, centre + half};

    // 8 m by 8 m around the room's centre, reaching 2 m into both boxes.
    Dive_Box corridor{centre - Vec3{4, 4, 4}, centre + Vec3{4, 4, 4}};
    if (d[axis] > 0.0f) {
      axis_of(corridor.min, axis) = axis_of(parent.max, axis) - 2.0f;
      axis_of(corridor.max, axis) = axis_of(room.min, axis) + 2.0f;
    } else {
      axis_of(corridor.min, axis) = axis_of(room.max, axis) - 2.0f;
      axis_of(corridor.max, axis) = axis_of(parent.min, axis) + 2.0f;
    }
    level.boxes.push_back(room);
    level.boxes.push_back(corridor);
  }

  if (count <= 0) return;
  rng = dive_pcg32_seeded(seed, kDiveLevelPointKey);
  level.points.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const Dive_Box& room = level.boxes[1 + 2 * static_cast<size_t>(static_cast<uint64_t>(i) % rooms)];
    const Vec3 c = dive_box_centre(room);
    const Vec3 h = dive_box_half(room);
    const float ex = std::fmax(h.x - 6.0f, 1.0f);
    const float ey = std::fmax(h.y - 4.0f, 1.0f);
    const float ez = std::fmax(h.z - 6.0f, 1.0f);
    Vec3 p;
    p.x = c.x + ex * signed_unit(rng);
    p.y = c.y + ey * signed_unit(rng);
    p.z = c.z + ez * signed_unit(rng);
    level.points.push_back(p);
  }
}

bool dive_level_inside(const Dive_Level& level, std::span<const uint8_t> mask, Vec3 p, float margin) {
  const Vec3 m{margin, margin, margin};
  for (size_t i = 0; i < level.boxes.size(); ++i) {
    if (takes_part(mask, i) && region_holds({level.boxes[i].min + m, level.boxes[i].max - m}, p)) return true;
  }
  return false;
}

namespace {

// Where two boxes meet, a sphere can sit across both although its centre is
// in neither shrunk box: a corridor reaches only 2 m into its room, less
// than a ship's radius, so without these joints a ship slower than about
// 120 m/s could never fly from a room into its corridor. Along axis k the
// joint spans both boxes (their intervals overlap), across it only what both
// boxes share; every sphere centred in it lies in the union of the two. An
// empty joint gives false.
// std::fmin and std::fmax (a NaN loses to a number) without the library call.
float min_of(float a, float b) { return (a < b || b != b) ? a : b; }
float max_of(float a, float b) { return (a > b || b != b) ? a : b; }

bool joint_region(const Dive_Box& a, const Dive_Box& b, int k, float margin, Region& out) {
  if (axis_of(a.min, k) > axis_of(b.max, k) || axis_of(b.min, k) > axis_of(a.max, k)) return false;
  for (int j = 0; j < 3; ++j) {
    float lo, hi;
    if (j == k) {
      lo = min_of(axis_of(a.min, j), axis_of(b.min, j)) + margin;
      hi = max_of(axis_of(a.max, j), axis_of(b.max, j)) - margin;
    } else {
      lo = max_of(axis_of(a.min, j), axis_of(b.min, j)) + margin;
      hi = min_of(axis_of(a.max, j), axis_of(b.max, j)) - margin;
    }
    if (!(lo <= hi)) return false;
    axis_of(out.lo, j) = lo;
    axis_of(out.hi, j) = hi;
  }
  return true;
}

bool apart(const Dive_Box& a, const Dive_Box& b) {
  return a.min.x > b.max.x || b.min.x > a.max.x || a.min.y > b.max.y || b.min.y > a.max.y || a.min.z > b.max.z ||
         b.min.z > a.max.z;
}

// Calls fn on each joint of two taking-part boxes, in pair order (i < j), then axis order.
template <typename Fn>
void for_each_joint(const Dive_Level& level, std::span<const uint8_t> mask, float margin, Fn fn) {
  const size_t n = level.boxes.size();
  for (size_t i = 0; i < n; ++i) {
    if (!takes_part(mask, i)) continue;
    for (size_t j = i + 1; j < n; ++j) {
      if (!takes_part(mask, j)) continue;
      // Boxes apart along some axis share no joint (with a margin of 0 or more).
      if (margin >= 0.0f && apart(level.boxes[i], level.boxes[j])) continue;
      for (int k = 0; k < 3; ++k) {
        Region r;
        if (joint_region(level.boxes[i], level.boxes[j], k, margin, r)) fn(r);
      }
    }
  }
}

}  // namespace

bool dive_level_contain(const Dive_Level& level, std::span<const uint8_t> mask, Vec3& point, Vec3& velocity,
                        float margin) {
  if (dive_level_inside(level, mask, point, margin)) return false;
  const Vec3 p = point;
  bool in_joint = false;
  for_each_joint(level, mask, margin, [&](const Region& r) { in_joint = in_joint || region_holds(r, p); });
  if (in_joint) return false;

  // The nearest point of the nearest region: the shrunk boxes in order, then
  // the joints; the first wins on ties.
  float best = 1e30f;
  Vec3 nearest = p;
  const auto consider = [&](Vec3 lo, Vec3 hi) {
    const Vec3 q{clamp_to(p.x, lo.x, hi.x), clamp_to(p.y, lo.y, hi.y), clamp_to(p.z, lo.z, hi.z)};
    // The true distance, not its square, so points far outside (up to the
    // float range) still find a box.
    const float dist = length(q - p);
    if (dist < best) {
      best = dist;
      nearest = q;
    }
  };
  const Vec3 m{margin, margin, margin};
  for (size_t i = 0; i < level.boxes.size(); ++i) {
    if (takes_part(mask, i)) consider(level.boxes[i].min + m, level.boxes[i].max - m);
  }
  for_each_joint(level, mask, margin, [&](const Region& r) { consider(r.lo, r.hi); });
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(axis_of(nearest, k) - axis_of(p, k)) > 1e-5f) axis_of(velocity, k) *= -0.15f;
  }
  point = nearest;
  return true;
}

void dive_level_destroy(Dive_Level& level) {
  // Swapping with empty lists gives the memory back; clear() would keep it.
  std::vector<Dive_Box>().swap(level.boxes);
  std::vector<Vec3>().swap(level.points);
}
