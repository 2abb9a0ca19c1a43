/*
 * Generates stars from cell coordinates alone, so the same cell gives the same stars whenever it
 * is visited. The density at a cell's centre sets the expected star count, and the cell's hash
 * seeds the random stream that draws the actual count and then each star's position and class.
 * Region queries walk the cells around a centre and filter by distance; a stride above 1 visits
 * one picked cell per block to thin the result. The order of random draws is part of the outcome,
 * so changing it changes the galaxy.
 */
#include "world/galaxy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/core_rand.h"

namespace {

constexpr double kTwoPi = 2.0 * kPi;
constexpr uint64_t kGalaxySeedWord = 0x4d696c6b79576179ULL;
// Bounds the counting loop; it is used for means of at most 30, for which counts near 200 are
// vanishingly rare.
constexpr int64_t kPoissonCap = 201;

// Class thresholds: the first class whose bound the uniform draw does not exceed.
constexpr double kClassBound[kGalaxyClassCount - 1] = {0.74, 0.86, 0.93, 0.96, 0.975, 0.979, 0.9792, 0.996, 0.9994};

uint8_t class_of(double uc) {
  for (int c = 0; c < kGalaxyClassCount - 1; ++c) {
    if (uc <= kClassBound[c]) return static_cast<uint8_t>(c);
  }
  return kGalaxyClassCount - 1;
}

// Cells past the 32-bit range lie far outside the galaxy and hold no star, so
// the walks below may skip them.
bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

double dist2(const Galaxy_Star& s, Vec3d c) {
  double dx = s.x - c.x, dy = s.y - c.y, dz = s.z - c.z;
  return dx * dx + dy * dy + dz * dz;
}

// Shared walk of galaxy_within and galaxy_sample: the block corners around
// the centre's cell, one generated cell per block, stars inside the sphere.
void gather(Vec3d centre, double radius, int64_t stride, std::vector<Galaxy_Star>& out) {
  // Past 2^33 cells the block walk spans far more than the 32-bit cell range;
  // the cap only keeps the index arithmetic below from overflowing.
  const int64_t n = std::min<int64_t>(i64_trunc_sat(std::ceil(radius / 10.0)), int64_t(1) << 33);
  const int64_t s = stride < 2 ? 1 : stride;
  // A radius of 25 gives n = 3. Stride 1 then has t = 8, nine cells per axis from c - 4 to c + 4;
  // stride 4 has t = 2, with block corners at c - 4, c and c + 4.
  const int64_t t = (2 * n + 2) / s;
  const double r2 = radius * radius;
  const Galaxy_Cell c = galaxy_cell_of(centre.x, centre.y, centre.z);
  std::vector<Galaxy_Star> scratch;
  scratch.reserve(256);
  for (int64_t i = 0; i <= t; ++i) {
    for (int64_t j = 0; j <= t; ++j) {
      for (int64_t k = 0; k <= t; ++k) {
        int64_t bx = int64_t(c.x) - n - 1 + s * i;
        int64_t by = int64_t(c.y) - n - 1 + s * j;
        int64_t bz = int64_t(c.z) - n - 1 + s * k;
        if (s >= 2) {
          // The corner must fit before it is narrowed for hashing. The picked cell is checked
          // again below because its offset can carry it past the range.
          if (!fits_i32(bx) || !fits_i32(by) || !fits_i32(bz)) continue;
          const uint64_t k1 = galaxy_cell_hash({int32_t(bx), int32_t(by), int32_t(bz)});
          const uint64_t k2 = splitmix64(k1);
          const uint64_t k3 = splitmix64(k2);
          const uint64_t us = static_cast<uint64_t>(s);
          // Each offset lies in 0 to s - 1 and depends only on the block corner. Corners are
          // counted from the centre's cell, so moving the centre to another cell can change which
          // cells are picked.
          bx += static_cast<int64_t>(k1 % us);
          by += static_cast<int64_t>(k2 % us);
          bz += static_cast<int64_t>(k3 % us);
        }
        if (!fits_i32(bx) || !fits_i32(by) || !fits_i32(bz)) continue;
        scratch.clear();
        galaxy_stars_into({int32_t(bx), int32_t(by), int32_t(bz)}, scratch);
        for (const Galaxy_Star& star : scratch) {
          if (dist2(star, centre) <= r2) out.push_back(star);
        }
      }
    }
  }
}

}  // namespace

std::string_view galaxy_class_name(uint8_t star_class) {
  static constexpr std::string_view kNames[kGalaxyClassCount] = {"M", "K", "G", "F", "A", "B", "O", "WD", "NS", "BH"};
  return star_class < kGalaxyClassCount ? kNames[star_class] : std::string_view{};
}

double galaxy_density(double x, double y, double z) {
  const double d = std::sqrt(x * x + z * z);
  const double h = std::fabs(y);
  if (!(d <= 50000.0)) return 0.0;  // also refuses NaN
  const double disc = std::exp(-(d - 26000.0) / 8500.0) * std::exp(-h / 1000.0);
  const double bulge = 6.0 * std::exp(-d / 4500.0) * std::exp(-h / 2000.0);
  double arm = 1.0;
  // Nearer the axis the arm factor stays 1, which also keeps the logarithm in galaxy_arm_distance
  // away from d = 0.
  if (d > 3500.0) {
    const double r = galaxy_arm_distance(x, z);
    arm = 1.0 + 0.9 * std::exp(-(r * r) / 0.2048);
  }
  // At d = 26000 in the plane, the disc term is 1 and the bulge about 0.019, giving roughly
  // 0.00425 midway between arms and 0.0077 on an arm.
  return 0.004 * (bulge + disc * arm);
}

double galaxy_arm_distance(double x, double z) {
  const double d = std::sqrt(x * x + z * z);
  const double theta = std::atan2(z, x);
  const double spiral = std::log(d / 10000.0) / 0.22;
  double r = kPi;
  for (int k = 0; k < 4; ++k) {
    // The arms are a quarter turn apart and share one logarithmic twist: at d = 20000 it is ln 2 /
    // 0.22, about 3.15 radians.
    const double phi = k * kPi / 2.0 + spiral;
    // fmod keeps the sign of its input, so both ends need folding: 3.5 becomes about -2.78, a
    // distance of 2.78.
    double diff = std::fmod(theta - phi, kTwoPi);
    if (diff > kPi) {
      diff -= kTwoPi;
    } else if (diff < -kPi) {
      diff += kTwoPi;
    }
    r = std::fmin(r, std::fabs(diff));
  }
  return r;
}

Galaxy_Cell galaxy_cell_of(double x, double y, double z) {
  // Floor before converting, because truncation alone would put x = -5 into cell 0 instead of cell
  // -1.
  return {i32_trunc_sat(std::floor(x / 10.0)), i32_trunc_sat(std::floor(y / 10.0)),
          i32_trunc_sat(std::floor(z / 10.0))};
}

uint64_t galaxy_cell_hash(Galaxy_Cell cell) {
  // Each coordinate enters as its unsigned 32-bit pattern: cell -1 is 0xFFFFFFFF.
  const uint64_t ux = static_cast<uint32_t>(cell.x);
  const uint64_t uy = static_cast<uint32_t>(cell.y);
  const uint64_t uz = static_cast<uint32_t>(cell.z);
  const uint64_t h1 = splitmix64((ux * 0x9e3779b97f4a7c15ULL) ^ kGalaxySeedWord);
  const uint64_t h2 = splitmix64(h1 ^ (uy * 0xc2b2ae3d27d4eb4fULL));
  return splitmix64(h2 ^ (uz * 0x165667b19e3779f9ULL));
}

void galaxy_stars_into(Galaxy_Cell cell, std::vector<Galaxy_Star>& list) {
  const double cx = (double(cell.x) + 0.5) * 10.0;
  const double cy = (double(cell.y) + 0.5) * 10.0;
  const double cz = (double(cell.z) + 0.5) * 10.0;
  const double density = galaxy_density(cx, cy, cz);
  // A cell is 10 ly wide and so holds 1000 cubic light years; its centre's density stands for the
  // whole cell.
  const double lambda = density * 1000.0;
  if (!(density > 0.0) || !(lambda > 0.0)) return;

  const uint64_t h = galaxy_cell_hash(cell);
  Pcg32 rng = seeded_pcg32(h);
  // Discards one value of the stream; every later draw depends on this step.
  rng.step();
  auto draw = [&rng]() -> double { return rng.unit(); };

  int64_t count = 0;
  if (lambda > 30.0) {
    double u1 = draw();
    const double u2 = draw();
    // Keeps the logarithm finite when the draw is 0. This branch approximates a large Poisson
    // count with a normal draw: a mean of 100 and g = 1 give 110 stars.
    if (u1 < 1e-9) u1 = 1e-9;
    const double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
    const double n = lambda + std::sqrt(lambda) * g;
    if (n < 0.0) return;
    count = i64_trunc_sat(n + 0.5);
  } else {
    // Poisson count by multiplying uniform draws until the product falls to exp(-lambda). With
    // lambda = 1 the limit is about 0.368; draws 0.7, 0.6 and 0.5 give 0.7, 0.42 and 0.21, so the
    // count is 2.
    const double limit = std::exp(-lambda);
    double p = 1.0;
    while (count < kPoissonCap) {
      p *= draw();
      if (p <= limit) break;
      ++count;
    }
  }

  list.reserve(list.size() + static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const double ux = draw();
    const double uy = draw();
    const double uz = draw();
    const double uc = draw();
    Galaxy_Star s;
    s.cell_x = cell.x;
    s.cell_y = cell.y;
    s.cell_z = cell.z;
    s.index = i;
    s.x = (double(cell.x) + ux) * 10.0;
    s.y = (double(cell.y) + uy) * 10.0;
    s.z = (double(cell.z) + uz) * 10.0;
    s.star_class = class_of(uc);
    // Uses i + 1 because index 0 would zero the product and leave only the cell's hash.
    s.seed = splitmix64((static_cast<uint64_t>(i + 1) * 0x9e3779b97f4a7c15ULL) ^ h);
    list.push_back(s);
  }
}

std::vector<Galaxy_Star> galaxy_within(Vec3d centre, double radius) {
  std::vector<Galaxy_Star> out;
  if (!(radius >= 0.0) || !std::isfinite(radius)) return out;
  gather(centre, radius, 1, out);
  return out;
}

std::vector<Galaxy_Star> galaxy_sample(Vec3d centre, double radius, int64_t stride) {
  std::vector<Galaxy_Star> out;
  if (!(radius > 0.0) || !std::isfinite(radius)) return out;
  out.reserve(12000);
  gather(centre, radius, stride, out);
  return out;
}

int64_t galaxy_sample_stride(Vec3d centre, double radius, int64_t budget) {
  if (!(radius > 0.0)) return 1;
  const double density = galaxy_density(centre.x, centre.y, centre.z);
  if (density == 0.0) return 1;
  const double expected = density * 4.0 / 3.0 * kPi * (radius * radius * radius);
  const double b = double(budget);
  if (b >= expected) return 1;
  // A stride past 2^31 cells already spans the whole galaxy; the cap keeps a
  // zero or negative budget from overflowing the arithmetic below.
  const double m_max = 2147483648.0;
  // A stride m keeps about one cell in m cubed, hence the cube root. For 100000 expected stars and
  // a budget of 5000 it gives 2; that would leave 12500, above the tolerated 6750, so the result
  // is 3.
  double m = std::floor(std::pow(expected / b, 1.0 / 3.0));
  if (!(m >= 1.0)) m = (b > 0.0) ? 1.0 : m_max;
  if (m > m_max) m = m_max;
  const int64_t mi = static_cast<int64_t>(m);
  return (b * 1.35 >= expected / (m * m * m)) ? mi : mi + 1;
}

std::string galaxy_star_id(const Galaxy_Star& star) {
  return fmt::format("mw:{},{},{}:{}", star.cell_x, star.cell_y, star.cell_z, star.index);
}
