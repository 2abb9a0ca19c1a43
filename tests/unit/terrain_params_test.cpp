#include <gtest/gtest.h>

#include <cmath>

#include "core/core_rand.h"
#include "terrain/terrain_params.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_params_test {

TEST(TerrainRelief, ByMaterialAndRadius) {
  struct Case {
    const char* material;
    double radius_m;
    double relief;
  } cases[] = {
      {"ice", 100e3, 700},     // floor
      {"ice", 1000e3, 1600},
      {"ice", 10000e3, 9000},  // cap
      {"rock", 1000e3, 2200},
      {"rock", 100e3, 900},
      {"rock", 50000e3, 14000},
      {"gas", 50000e3, 0},     // no relief: the body has no terrain
      {"", 1000e3, 0},
      {"Rock", 1000e3, 0},     // material names match exactly
  };
  for (const auto& c : cases) EXPECT_EQ(terrain_relief(c.material, c.radius_m), c.relief) << c.material << " " << c.radius_m;
}

TEST(TerrainKeys, BodyKeys) {
  EXPECT_EQ(body_key_planet(0), 0u);
  EXPECT_EQ(body_key_planet(2), 128u);
  EXPECT_EQ(body_key_moon(2, 0), 129u);
  EXPECT_EQ(body_key_moon(2, 62), 191u);
}

TEST(TerrainKeys, TileKeyFaceAndCell) {
  struct Case {
    Vec3d d;
    int level;
    uint64_t face, u, v;
  } cases[] = {
      {{1, 0, 0}, 3, 0, 4, 4},
      {{-1, 0, 0}, 3, 1, 4, 4},
      {{0, 0, 1}, 0, 4, 0, 0},
      {{0, 1, 0}, 1, 2, 1, 1},
      {{0, -1, 0}, 1, 3, 1, 1},
      {{0, 0, -1}, 2, 5, 2, 2},
      {{1, 1, 0}, 2, 0, 2, 3},     // on the cube edge x = y: the X face
      {{-1, -1, 0}, 2, 1, 2, 0},
      {{0, 1, 1}, 2, 2, 3, 2},     // y = z: the Y face
      {{1, 0, 1}, 19, 0, (1u << 19) - 1, 1u << 18},  // s = 1 stays in the last cell
      {{1, 0, -1}, 19, 0, 0, 1u << 18},              // s = -1: the first cell
      {{0.3, 0.2, 0.9}, 4, 4, 9, 10},
      {{0.3, 0.2, -0.9}, 4, 5, 9, 5},                // -Z mirrors t
      {{-0.2, 0.9, 0.3}, 4, 2, 10, 6},
      {{-0.2, -0.9, 0.3}, 4, 3, 5, 6},               // -Y mirrors s
      {{2, 0, 0}, 3, 0, 4, 4},                       // only ratios count
  };
  for (const auto& c : cases) {
    Tile_Key k = tile_key(c.d, c.level);
    EXPECT_EQ(tile_key_face(k), c.face) << c.d.x << "," << c.d.y << "," << c.d.z;
    EXPECT_EQ(tile_key_level(k), uint64_t(c.level));
    EXPECT_EQ(tile_key_u(k), c.u) << c.d.x << "," << c.d.y << "," << c.d.z;
    EXPECT_EQ(tile_key_v(k), c.v) << c.d.x << "," << c.d.y << "," << c.d.z;
    EXPECT_EQ(k, c.face << 58 | uint64_t(c.level) << 52 | c.v << 26 | c.u);
  }
  // NaN and zero directions give a defined cell.
  EXPECT_EQ(tile_key_u(tile_key({std::nan(""), 0, 0}, 19)), 0u);
  EXPECT_EQ(tile_key_v(tile_key({0, 0, 0}, 19)), 0u);
}

TEST(TerrainKeys, FacePointInvertsTileKey) {
  // A direction anywhere inside a cell maps back to that cell's key, and the
  // coarser cells of the same direction are the key's shifted u and v.
  Pcg32 rng{splitmix64(99), 2 * splitmix64(100) + 1};
  for (int n = 0; n < 2000; ++n) {
    const int face = int(rng.next() % 6);
    const int level = int(rng.next() % 20);
    const uint64_t cells = uint64_t(1) << level;
    const uint64_t u = rng.next() % cells, v = rng.next() % cells;
    const double a = 0.02 + 0.96 * rng.unit(), b = 0.02 + 0.96 * rng.unit();
    const double s = 2 * (u + a) / double(cells) - 1;
    const double t = 2 * (v + b) / double(cells) - 1;
    const Vec3d p = face_point(face, s, t);
    const Vec3d d = normalize(p);
    const Tile_Key k = tile_key(d, level);
    ASSERT_EQ(k, tile_key_pack(face, level, u, v)) << "face " << face << " level " << level << " u " << u << " v " << v;
    EXPECT_EQ(tile_key(p, level), k);
    for (int up = 1; up <= level; ++up) {
      const Tile_Key c = tile_key(d, level - up);
      EXPECT_EQ(tile_key_u(c), u >> up);
      EXPECT_EQ(tile_key_v(c), v >> up);
    }
  }
  // Face centres.
  const Vec3d centres[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) EXPECT_TRUE(face_point(f, 0, 0) == centres[f]) << f;
  EXPECT_TRUE(face_point(6, 0.5, 0.5) == Vec3d{});
}

}  // namespace terrain_params_test
}  // namespace
