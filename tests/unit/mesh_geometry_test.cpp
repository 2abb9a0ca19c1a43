// The primitive generators: counts, exact corners, and that every triangle
// winds counter-clockwise seen from outside (the pipelines cull back faces).
#include <gtest/gtest.h>

#include <cmath>

#include "core/core_math.h"
#include "render/mesh.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace mesh_geometry_test {

namespace {

Vec3 pos(const Mesh_Vertex& v) { return {v.pos[0], v.pos[1], v.pos[2]}; }
Vec3 nrm(const Mesh_Vertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// Every non-degenerate triangle's face normal points along its vertices'
// normals (outward); returns the number of degenerate triangles skipped.
int check_outward(const std::vector<Mesh_Vertex>& v, const std::vector<uint32_t>& idx) {
  int degenerate = 0;
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    for (int k = 0; k < 3; ++k) EXPECT_LT(idx[t + k], v.size());
    const Vec3 a = pos(v[idx[t]]), b = pos(v[idx[t + 1]]), c = pos(v[idx[t + 2]]);
    const Vec3 face = cross(b - a, c - a);
    if (length(face) < 1e-7f) {
      ++degenerate;
      continue;
    }
    const Vec3 n = nrm(v[idx[t]]) + nrm(v[idx[t + 1]]) + nrm(v[idx[t + 2]]);
    EXPECT_GT(dot(face, n), 0.0f) << "triangle " << t / 3;
  }
  return degenerate;
}

}  // namespace

TEST(CubeGeometry, CountsCornersWinding) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cube_geometry(v, i);
  ASSERT_EQ(v.size(), 24u);
  ASSERT_EQ(i.size(), 36u);
  // +z face: counter-clockwise seen from +z.
  EXPECT_EQ(pos(v[i[0]]), (Vec3{-0.5f, -0.5f, 0.5f}));
  EXPECT_EQ(pos(v[i[1]]), (Vec3{0.5f, -0.5f, 0.5f}));
  EXPECT_EQ(pos(v[i[2]]), (Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(v[2].uv[0], 1.0f);
  EXPECT_EQ(v[2].uv[1], 1.0f);
  EXPECT_EQ(check_outward(v, i), 0);
  for (const Mesh_Vertex& m : v) {
    EXPECT_EQ(std::fabs(m.pos[0]) + std::fabs(m.pos[1]) + std::fabs(m.pos[2]), 1.5f);
    EXPECT_FLOAT_EQ(length(nrm(m)), 1.0f);
  }
  // Face order +z, -z, +x, -x, +y, -y.
  const Vec3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(nrm(v[4 * k]), normals[k]) << k;
}

TEST(SphereGeometry, CountsAndWinding) {
  struct Case {
    int segments, rings;
    size_t vertices, indices;
  } cases[] = {{12, 8, 117, 576}, {48, 32, 1617, 9216}, {24, 16, 425, 2304}, {3, 2, 12, 36}};
  for (const Case& c : cases) {
    std::vector<Mesh_Vertex> v;
    std::vector<uint32_t> i;
    sphere_geometry(c.segments, c.rings, v, i);
    ASSERT_EQ(v.size(), c.vertices) << c.segments;
    ASSERT_EQ(i.size(), c.indices) << c.segments;
    // Only the triangles touching the poles collapse (one per segment and pole).
    EXPECT_EQ(check_outward(v, i), 2 * c.segments);
    EXPECT_NEAR(pos(v.front()).y, 0.5f, 1e-6f);  // ring 0 is the +y pole
    EXPECT_NEAR(pos(v.back()).y, -0.5f, 1e-6f);
    for (const Mesh_Vertex& m : v) EXPECT_NEAR(length(pos(m)), 0.5f, 1e-6f);
    // The seam column repeats with u = 1.
    EXPECT_EQ(v[c.segments].uv[0], 1.0f);
  }
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  sphere_geometry(0, 8, v, i);
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(i.empty());
}

TEST(CylinderGeometry, CountsAndWinding) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cylinder_geometry(v, i);
  ASSERT_EQ(v.size(), 102u);
  ASSERT_EQ(i.size(), 288u);
  EXPECT_EQ(check_outward(v, i), 0);
  EXPECT_EQ(pos(v[50]), (Vec3{0, 0.5f, 0}));
  EXPECT_EQ(pos(v[51]), (Vec3{0, -0.5f, 0}));
  EXPECT_EQ(nrm(v[60]), (Vec3{0, 1, 0}));
  EXPECT_EQ(nrm(v[90]), (Vec3{0, -1, 0}));
  // Side first (i, i + 25, i + 1, ...), then top and bottom caps interleaved.
  const uint32_t head[6] = {0, 25, 1, 1, 25, 26};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(i[k], head[k]);
  const uint32_t caps[6] = {50, 53, 52, 51, 77, 78};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(i[144 + k], caps[k]);
  EXPECT_FLOAT_EQ(v[24].uv[0], 1.0f);  // the seam repeats
}

}  // namespace mesh_geometry_test
}  // namespace
