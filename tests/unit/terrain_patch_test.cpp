/*
 * Builds the mesh of single terrain cells and compares it, vertex by vertex, with
 * terrain_patch_sample called for the same cell and grid coordinates. A patch of N cells a side
 * keeps (N + 3)^2 samples, a and b both running from -1 to N + 1, with the outermost ring forming
 * the skirt. Positions are floats relative to the patch origin, so tests that need a place on the
 * body add the origin back. Winding, seams between neighbours, texture coordinates and the water
 * mesh are checked on top of that layout.
 */
#include "terrain/terrain_patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "terrain_fixtures.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_patch_test {

namespace {

using testing_support::airless_moon;
using testing_support::terrain_body;

// Samples lie row by row in a, with both coordinates shifted by one for the ring. With 16 cells a
// row holds 19 samples: (-1, -1) is 0, (0, 0) is 20 and (17, 17) is 360, the last of 361.
size_t sample_index(int cells, int a, int b) { return size_t(a + 1) * size_t(cells + 3) + size_t(b + 1); }

// Compares bytes instead of values, so 0 and -0 differ here although == would call them equal.
bool same_bits(const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * size_t(n)) == 0; }

Vec3d pos_of(const Mesh_Vertex& v) { return {v.pos[0], v.pos[1], v.pos[2]}; }
Vec3d normal_of(const Mesh_Vertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// For 32 cells that is 35^2 = 1225 vertices, 34^2 x 6 = 6936 indices and 32^2 x 6 = 6144 of the
// grid; for 16 cells 19^2, 18^2 x 6 and 16^2 x 6.
TEST(TerrainPatch, CountsOfBothProfiles) {
  // The grid plus its skirt: (N + 2)^2 quads, the N^2 of the grid proper first.
  struct Case {
    int cells;
    size_t vertices, indices, grid_indices;
  };
  for (const Case& c : {Case{32, 1225, 6936, 6144}, Case{16, 361, 1944, 1536}}) {
    SCOPED_TRACE(c.cells);
    Terrain_Geometry g;
    terrain_patch_geometry(airless_moon(), 4, 6, 17, 40, c.cells, g);
    EXPECT_EQ(g.ground_vertices.size(), c.vertices);
    ASSERT_EQ(g.indices.size(), c.indices);
    EXPECT_TRUE(g.water_vertices.empty());
    for (size_t i = 0; i < g.indices.size(); ++i) {
      const uint32_t k = g.indices[i];
      ASSERT_LT(k, c.vertices);
      // Undoes sample_index: with 16 cells, k = 20 gives 20 / 19 - 1 = 0 and 20 % 19 - 1 = 0.
      const int a = int(k / uint32_t(c.cells + 3)) - 1, b = int(k % uint32_t(c.cells + 3)) - 1;
      const bool grid = a >= 0 && b >= 0 && a <= c.cells && b <= c.cells;
      if (i < c.grid_indices) {
        ASSERT_TRUE(grid) << "grid index " << i << " reaches the ring";
      }
    }
    // Every ring sample is used by the skirt.
    std::vector<bool> used(c.vertices, false);
    for (size_t i = c.grid_indices; i < g.indices.size(); ++i) used[g.indices[i]] = true;
    for (int a = -1; a <= c.cells + 1; ++a) {
      for (int b = -1; b <= c.cells + 1; ++b) {
        const bool ring = a < 0 || b < 0 || a > c.cells || b > c.cells;
        if (ring) {
          EXPECT_TRUE(used[sample_index(c.cells, a, b)]) << a << "," << b;
        }
      }
    }
  }
}

// First index 7 and row stride 10 give the corners 7, 8, 17 and 18. Both calls cut along 8-17; the
// flag swaps two corners in each triangle, which reverses the winding.
TEST(TerrainPatch, EmitQuadSplitsAlongTheSameDiagonal) {
  std::vector<uint32_t> idx;
  terrain_emit_quad(idx, 7, 10, false);
  terrain_emit_quad(idx, 7, 10, true);
  EXPECT_EQ(idx, (std::vector<uint32_t>{7, 8, 17, 8, 18, 17, 7, 17, 8, 8, 17, 18}));
}

TEST(TerrainPatch, TrianglesFaceOutwardOnEveryFace) {
  const Terrain_Params p = airless_moon();
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    Terrain_Geometry g;
    terrain_patch_geometry(p, face, 2, 1, 2, 16, g);
    // The origin is a body-frame point on the terrain, so its direction serves as up for the whole
    // patch.
    const Vec3d up = normalize(g.origin);
    int inward = 0;
    // Stops after the 6 x 16 x 16 grid indices, because the skirt's walls need not face up. A flat
    // triangle with no area counts as inward too.
    for (size_t i = 0; i < 6 * 16 * 16; i += 3) {
      const Vec3d a = pos_of(g.ground_vertices[g.indices[i]]);
      const Vec3d b = pos_of(g.ground_vertices[g.indices[i + 1]]);
      const Vec3d c = pos_of(g.ground_vertices[g.indices[i + 2]]);
      if (dot(cross(b - a, c - a), up) <= 0) ++inward;
    }
    EXPECT_EQ(inward, 0);
  }
}

TEST(TerrainPatch, OriginNormalsShadingAndSkirt) {
  const Terrain_Params p = airless_moon();  // cratered: shading varies
  const int n = 16;
  const int64_t face = 1, level = 5, v = 11, u = 20;
  Terrain_Geometry g;
  terrain_patch_geometry(p, face, level, v, u, n, g);

  const Terrain_Patch_Sample centre = terrain_patch_sample(p, face, level, v, u, n, n / 2, n / 2);
  EXPECT_EQ(g.origin, centre.position);
  // Level 5 has 2^5 = 32 cells along a face, and a face spans a quarter of the circumference.
  const double side = (kPi / 2) * p.radius_m / 32.0;
  const double skirt = 0.08 * side + 40.0;

  bool shaded = false;
  for (int a = -1; a <= n + 1; ++a) {
    for (int b = -1; b <= n + 1; ++b) {
      const Mesh_Vertex& vx = g.ground_vertices[sample_index(n, a, b)];
      // A ring vertex is the nearest grid sample moved down: a = -1 takes sample 0 and a = 17
      // takes sample 16. Only where clamping changed a coordinate is the skirt depth subtracted.
      const int sa = std::clamp(a, 0, n), sb = std::clamp(b, 0, n);
      const Terrain_Patch_Sample src = terrain_patch_sample(p, face, level, v, u, n, sa, sb);
      const bool ring = sa != a || sb != b;
      const Vec3d expect = (ring ? src.position - src.dir * skirt : src.position) - g.origin;
      ASSERT_LT(length(pos_of(vx) - expect), 1e-7 * side) << a << "," << b;
      if (!ring) {
        ASSERT_LT(length(pos_of(vx)), 1.5 * side);
      }
      // Unit normal scaled by a quarter of the crater shading range, pointing up.
      const double want = (double(src.shade) - 1.0) * 0.25 + 1.0;
      // The normal's length carries the shading: a shade of 1 gives length 1, a shade of 0.6 gives
      // (0.6 - 1) x 0.25 + 1 = 0.9.
      ASSERT_NEAR(length(normal_of(vx)), want, 1e-5);
      ASSERT_GT(dot(normal_of(vx), src.dir), 0.0);
      // Without one clearly shaded vertex the length check would also hold for a mesh that ignored
      // shading.
      if (std::fabs(want - 1.0) > 1e-3) shaded = true;
    }
  }
  EXPECT_TRUE(shaded) << "fixture should cross a crater";
}

// Neighbouring cells see one terrain along their shared edge: the same
// body-frame points, bit-identical normals and shading, positions equal up to
// the float rounding of their different origins.
TEST(TerrainPatch, SharedEdgesOfNeighboursMatch) {
  const Terrain_Params p = testing_support::rock_world();
  const int n = 16;
  struct Pair {
    const char* what;
    int64_t face, level, v, u;  // first cell; the second is its +u (along a) or +v (along b) neighbour
    bool along_u;
  };
  for (const Pair& c : {Pair{"u neighbours", 0, 7, 60, 61, true}, Pair{"v neighbours", 3, 9, 200, 301, false}}) {
    SCOPED_TRACE(c.what);
    Terrain_Geometry g1, g2;
    terrain_patch_geometry(p, c.face, c.level, c.v, c.u, n, g1);
    const int64_t v2 = c.along_u ? c.v : c.v + 1, u2 = c.along_u ? c.u + 1 : c.u;
    terrain_patch_geometry(p, c.face, c.level, v2, u2, n, g2);
    for (int i = 0; i <= n; ++i) {
      // The shared edge is a = 16 in the first cell and a = 0 in its u neighbour, or the same in b
      // for a v neighbour; i runs along it.
      const int a1 = c.along_u ? n : i, b1 = c.along_u ? i : n;
      const int a2 = c.along_u ? 0 : i, b2 = c.along_u ? i : 0;
      const Terrain_Patch_Sample s1 = terrain_patch_sample(p, c.face, c.level, c.v, c.u, n, a1, b1);
      const Terrain_Patch_Sample s2 = terrain_patch_sample(p, c.face, c.level, v2, u2, n, a2, b2);
      ASSERT_EQ(s1.position, s2.position) << i;
      const Mesh_Vertex& m1 = g1.ground_vertices[sample_index(n, a1, b1)];
      const Mesh_Vertex& m2 = g2.ground_vertices[sample_index(n, a2, b2)];
      ASSERT_TRUE(same_bits(m1.normal, m2.normal, 3)) << i;
      ASSERT_TRUE(same_bits(m1.uv, m2.uv, 2)) << i;
      // The stored floats cannot match directly, since each patch subtracts its own origin.
      ASSERT_LT(length((pos_of(m1) + g1.origin) - (pos_of(m2) + g2.origin)), 0.01) << i;  // float rounding of ~40 km offsets
    }
  }
  // Across a cube edge the grid edge points are the same too: face 0's s = 1
  // column is face 4's t = 1 row.
  for (int i = 0; i <= n; ++i) {
    // At level 2 a face has four cells a side, so cell 3 at sample n lies at 2 x 4 / 4 - 1 = 1.
    // The other coordinate is cell 1, sample i on both faces.
    const Terrain_Patch_Sample x = terrain_patch_sample(p, 0, 2, 1, 3, n, n, i);
    const Terrain_Patch_Sample z = terrain_patch_sample(p, 4, 2, 3, 1, n, i, n);
    ASSERT_EQ(x.position, z.position) << i;
  }
}

// Texture u stays on one side of the longitude seam within a patch: it runs
// past 1 or below 0 rather than jumping by a whole turn.
TEST(TerrainPatch, TextureUContinuousAcrossTheSeam) {
  const Terrain_Params p = airless_moon();
  const int n = 16;
  // With 2^level columns, s = 0 lies between columns 3 and 4 at level 3, on the far edge of column
  // 31 at level 6, and through the middle of the single level 0 cell.
  struct Cell {
    int64_t level, v, u;
  };
  // Face 0 (+X) holds longitude 0 on its s = 0 line.
  for (const Cell& c : {Cell{0, 0, 0}, Cell{3, 4, 3}, Cell{3, 3, 4}, Cell{6, 30, 31}}) {
    SCOPED_TRACE(c.level * 1000 + c.u);
    Terrain_Geometry g;
    terrain_patch_geometry(p, 0, c.level, c.v, c.u, n, g);
    // The centre vertex is the reference: staying within half a turn of it means no vertex wrapped
    // to the other side.
    const float uc = g.ground_vertices[sample_index(n, n / 2, n / 2)].uv[0];
    bool touches = false;
    for (int a = -1; a <= n + 1; ++a) {
      for (int b = -1; b <= n + 1; ++b) {
        const float tu = g.ground_vertices[sample_index(n, a, b)].uv[0];
        ASSERT_LT(std::fabs(tu - uc), 0.5f);
        if (a > -1) {
          const float prev = g.ground_vertices[sample_index(n, a - 1, b)].uv[0];
          ASSERT_LT(std::fabs(tu - prev), 0.3f) << a << "," << b;
        }
        touches |= tu <= 0 || tu >= 1;
      }
    }
    EXPECT_TRUE(touches) << "every case reaches the seam";
  }
}

TEST(TerrainPatch, WaterMeshOnlyWhereWaterIs) {
  struct Case {
    const char* what;
    Terrain_Params params;
    bool water;
  };
  const double r = 8e5;
  const Case cases[] = {
      {"ice with a sea", terrain_body("ice", 5, r, 0.5, 0, 1e5), false},
      {"dry rock", terrain_body("rock", 5, r, 0, 1, 0), false},
      {"rock, sea far below the ground", terrain_body("rock", 5, r, 0, 1, -1e5), false},
      {"rock, sea far above the ground", terrain_body("rock", 5, r, 0, 1, 1e5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terrain_Geometry g;
    terrain_patch_geometry(c.params, 2, 3, 5, 2, 16, g);
    EXPECT_EQ(g.water_vertices.empty(), !c.water);
    if (c.water) {
      // Ground and water have a vertex for the same samples, so sample_index addresses both.
      EXPECT_EQ(g.water_vertices.size(), g.ground_vertices.size());
    }
  }
}

TEST(TerrainPatch, WaterVerticesAtTheLevelOrHiddenUnderTheGround) {
  // A whole face with a sea at 1 m: some samples lie under it, some above.
  const Terrain_Params p = terrain_body("rock", 99, 6e5, 0, 0, 1.0);
  const int n = 16;
  Terrain_Geometry g;
  terrain_patch_geometry(p, 0, 0, 0, 0, n, g);
  ASSERT_FALSE(g.water_vertices.empty());
  // Both counts must end above zero, or one of the two branches below would have gone untested.
  int wet = 0, dry = 0;
  for (int a = 0; a <= n; ++a) {
    for (int b = 0; b <= n; ++b) {
      const Terrain_Patch_Sample s = terrain_patch_sample(p, 0, 0, 0, 0, n, a, b);
      const Mesh_Vertex& w = g.water_vertices[sample_index(n, a, b)];
      const double r = length(pos_of(w) + g.origin);
      if (s.height < 1.0) {
        ++wet;
        EXPECT_NEAR(r, p.radius_m + 1.0, 0.25);
      } else {
        ++dry;
        // Over dry ground the water vertex sits 20 m under the terrain: at height 500 its radius
        // is the body's plus 480.
        EXPECT_NEAR(r, p.radius_m + s.height - 20.0, 0.25);
      }
      EXPECT_NEAR(length(normal_of(w)), 1.0, 1e-6);
      ASSERT_TRUE(same_bits(w.uv, g.ground_vertices[sample_index(n, a, b)].uv, 2));
    }
  }
  EXPECT_GT(wet, 0);
  EXPECT_GT(dry, 0);
}

}  // namespace

}  // namespace terrain_patch_test
}  // namespace
