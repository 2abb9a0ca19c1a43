#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "terrain/terrain_features.h"
#include "terrain_fixtures.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_height_test {

namespace {

using testing_support::rock_world;
using testing_support::spiral;
using testing_support::terrain_body;

double sample(const Terrain_Params& p, Vec3d d, int64_t detail = kDetailFull) {
  double h = 0;
  terrain_sample(p, terrain_relief(p.material, p.radius_m), d, detail, nullptr, h);
  return h;
}

double corner_value(uint64_t seed, int64_t i, int64_t j, int64_t k) {
  uint64_t h = seed_derive(seed_derive(seed_derive(seed, uint64_t(i) * 0x9e3779b97f4a7c15ULL),
                                       uint64_t(j) * 0xc2b2ae3d27d4eb4fULL),
                           uint64_t(k) * 0x165667b19e3779f9ULL);
  return double(h >> 11) * 0x1p-53;
}

}  // namespace

TEST(ValueNoise, LatticePointsAndCentres) {
  EXPECT_EQ(seed_derive(0, 0), 0xe220a8397b1dcdafULL);  // the published first SplitMix64 output
  struct Case {
    uint64_t seed;
    int64_t i, j, k;
  } cases[] = {{1, 0, 0, 0}, {42, 3, -5, 7}, {0xdeadbeef, -1, -1, -1}, {7, -1000000, 2, 999999}};
  for (const auto& c : cases) {
    // At a lattice point the value is 2 x that corner's value - 1, exactly.
    EXPECT_EQ(value_noise3(c.seed, double(c.i), double(c.j), double(c.k)), 2.0 * corner_value(c.seed, c.i, c.j, c.k) - 1.0);
    // At a cell centre every fade is 0.5: the mean of the eight corners.
    double mean = 0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (int e = 0; e < 2; ++e) mean += corner_value(c.seed, c.i + a, c.j + b, c.k + e) / 8;
    EXPECT_NEAR(value_noise3(c.seed, c.i + 0.5, c.j + 0.5, c.k + 0.5), 2.0 * mean - 1.0, 1e-15);
  }
}

TEST(ValueNoise, ContinuousAcrossCellFacesAndInRange) {
  // Approaching a lattice plane from either side gives the same value: this
  // catches a corner or axis mix-up, which would jump at the faces.
  const double eps = 1e-9;
  const double pts[][3] = {{2.4, 0.3, 0.7}, {-3.2, 1.4, -2.2}, {0.25, -7.1, 5.5}, {9.9, 4.1, -1.3}};
  for (const auto& p : pts) {
    for (int axis = 0; axis < 3; ++axis) {
      double lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
      lo[axis] = std::round(p[axis]) - eps;
      hi[axis] = std::round(p[axis]) + eps;
      EXPECT_NEAR(value_noise3(5, lo[0], lo[1], lo[2]), value_noise3(5, hi[0], hi[1], hi[2]), 1e-13) << axis;
    }
  }
  double lo = 1, hi = -1;
  for (const Vec3d& d : spiral(4000)) {
    const double v = value_noise3(11, d.x * 37.3, d.y * 37.3 - 20, d.z * 37.3);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, -1.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_LT(lo, -0.6);
  EXPECT_GT(hi, 0.6);
  // Far out and NaN coordinates stay defined.
  EXPECT_TRUE(std::isfinite(value_noise3(3, 1e300, -1e300, 0.5)));
  EXPECT_TRUE(std::isnan(value_noise3(3, std::nan(""), 0, 0)));
}

TEST(TerrainHeight, NoReliefAnswersZero) {
  for (const char* m : {"gas", "", "metal"}) {
    Terrain_Params p = terrain_body(m, 5, 6e6, 0.5, 0.5, 100);
    EXPECT_EQ(terrain_height_at(p, 0.3, 1.2), 0.0) << m;
    double h = -1;
    EXPECT_EQ(terrain_shade_at(p, 0.3, 1.2, h), 1.0f);
    EXPECT_EQ(h, 0.0);
  }
  EXPECT_EQ(terrain_height_at(Terrain_Params{}, 0.1, 0.1), 0.0);
}

TEST(TerrainHeight, RepeatableAndShadeAgreesWithHeight) {
  const Terrain_Params bodies[] = {rock_world(), testing_support::airless_moon(),
                                   terrain_body("ice", 31337, 2.1e6, 0.2, 0.8, -150)};
  for (const Terrain_Params& p : bodies) {
    const double relief = terrain_relief(p.material, p.radius_m);
    double lo = 1e30, hi = -1e30;
    for (const Vec3d& d : spiral(500)) {
      const double lat = std::asin(d.y), lon = std::atan2(d.z, d.x);
      const double h = terrain_height_at(p, lat, lon);
      EXPECT_EQ(h, terrain_height_at(p, lat, lon));
      double hs = 0;
      const float shade = terrain_shade_at(p, lat, lon, hs);
      EXPECT_EQ(hs, h);
      EXPECT_GE(shade, 0.55f);
      EXPECT_LE(shade, 1.5f);
      lo = std::min(lo, h);
      hi = std::max(hi, h);
    }
    EXPECT_GT(lo, -3 * relief) << p.material;
    EXPECT_LT(hi, 3 * relief) << p.material;
    EXPECT_GT(hi - lo, 0.2 * relief) << p.material;
  }
}

TEST(TerrainHeight, CraterValueOnlyWithCraters) {
  const Vec3d d = normalize(Vec3d{0.3, -0.4, 0.8});
  Terrain_Params smooth = terrain_body("rock", 4, 1e6, 0, 0, 0);
  double crater = 12.5, h = 0;  // left as the caller set it
  terrain_sample(smooth, 2200, d, kDetailFull, &crater, h);
  EXPECT_EQ(crater, 12.5);
  Terrain_Params rough = smooth;
  rough.crater_strength = 1;
  terrain_sample(rough, 2200, d, kDetailFull, &crater, h);
  EXPECT_EQ(crater, crater_field(4, d, 1e6, 2200));
  // Crater relief is added with weight (0.5 m + 0.5) x strength.
  double h0 = 0;
  const double m = terrain_sample(smooth, 2200, d, kDetailFull, nullptr, h0);
  EXPECT_NEAR(h - h0, (0.5 * m + 0.5) * crater, 1e-9);
}

TEST(TerrainHeight, SeaShaping) {
  // With no air the unshaped height does not depend on the sea level, so the
  // shaped ground can be checked against it: land stays land, flattened
  // towards the coast; sea floor stays below; ice lies as level ice.
  struct Case {
    const char* material;
    double sea_m;
  } cases[] = {{"rock", 400}, {"rock", -800}, {"ice", 250}, {"ice", -300}};
  for (const auto& c : cases) {
    const Terrain_Params dry = terrain_body(c.material, 2024, 2.5e6, 0, 0, 0);
    Terrain_Params wet = dry;
    wet.sea_m = c.sea_m;
    const double relief = terrain_relief(c.material, dry.radius_m);
    const bool ice = std::string(c.material) == "ice";
    int land = 0, sea = 0;
    for (const Vec3d& d : spiral(1500)) {
      const double raw = sample(dry, d);
      const double shaped = sample(wet, d);
      if (raw >= c.sea_m) {
        ++land;
        EXPECT_GE(shaped, c.sea_m);
        EXPECT_LE(shaped - c.sea_m, raw - c.sea_m + 1e-9);
        EXPECT_GE(shaped - c.sea_m, 0.3 * (raw - c.sea_m) - 1e-9);
      } else {
        ++sea;
        if (ice) {
          EXPECT_LE(std::fabs(shaped - c.sea_m), 0.0015 * relief + 1e-9);  // level ice, faint texture
        } else {
          EXPECT_LT(shaped, c.sea_m);
          EXPECT_GE(shaped, c.sea_m + (raw - c.sea_m) * 0.1 - 0.3 * relief - 1e-6);
        }
      }
    }
    EXPECT_GT(land, 100) << c.material << " " << c.sea_m;
    EXPECT_GT(sea, 100) << c.material << " " << c.sea_m;
  }
}

TEST(TerrainHeight, DetailLevelsWithoutAirAreEqual) {
  // No air: no rivers, gullies or basins, so with no flats every detail level
  // gives the same ground.
  const Terrain_Params p = terrain_body("rock", 99, 1.5e6, 0, 0.7, 200);
  for (const Vec3d& d : spiral(300)) {
    const double h0 = sample(p, d, kDetailNoise);
    EXPECT_EQ(h0, sample(p, d, kDetailBasins));
    EXPECT_EQ(h0, sample(p, d, kDetailFull));
    EXPECT_EQ(h0, sample(p, d, 7));
  }
}

TEST(TerrainHeight, FlatsLevelTheGroundAroundPads) {
  Terrain_Params p = rock_world();
  p.flats[0] = {0.4, 1.1, 500};
  p.flats[1] = {-0.9, -2.0, 2000};
  p.flat_count = 2;
  Terrain_Params bare = p;
  bare.flat_count = 0;
  for (int f = 0; f < 2; ++f) {
    const Terrain_Flat& flat = p.flats[f];
    const Vec3d c = terrain_dir(flat.lat_rad, flat.lon_rad);
    const double centre = sample(p, c, kDetailBasins);
    // A tangent frame at the pad centre.
    const Vec3d e = normalize(cross(Vec3d{0, 1, 0}, c));
    const Vec3d n = cross(c, e);
    const double k = flat.radius_m / p.radius_m;
    EXPECT_EQ(terrain_height_at(p, flat.lat_rad, flat.lon_rad), centre);
    for (double q : {0.0, 0.3, 0.7, 0.99}) {
      for (int a = 0; a < 8; ++a) {
        const double ang = a * 0.785398;
        const Vec3d d = normalize(c + (e * std::cos(ang) + n * std::sin(ang)) * (q * k));
        EXPECT_EQ(sample(p, d), centre) << "flat " << f << " q " << q;
      }
    }
    // Beyond 2.5 radii the pad changes nothing; in between it blends.
    const Vec3d out = normalize(c + e * (2.6 * k));
    EXPECT_EQ(sample(p, out), sample(bare, out));
    const Vec3d mid = normalize(c + e * (1.75 * k));
    const double hb = sample(bare, mid), hf = sample(p, mid);
    EXPECT_LE(std::fabs(hf - centre), std::fabs(hb - centre) + 1e-9);
  }
  // Only the first flat_count entries count, and never more than four.
  Terrain_Params none = p;
  none.flat_count = 0;
  const Vec3d at0 = terrain_dir(0.4, 1.1);
  EXPECT_EQ(sample(none, at0), sample(bare, at0));
  Terrain_Params many = p;
  many.flat_count = 99;
  EXPECT_TRUE(std::isfinite(sample(many, at0)));
}

}  // namespace terrain_height_test
}  // namespace
