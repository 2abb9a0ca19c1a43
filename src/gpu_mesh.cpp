/*
 * Builds a cube, a sphere and a cylinder, each one unit across and centred on the origin, as
 * vertex and index lists. The geometry functions need no device; the generate functions pass their
 * lists on to mesh_upload. Indices count on the exact order in which vertices were pushed, so the
 * two must change together. Positions are repeated at hard edges, where normals differ, and at
 * seams, where u ends at 1 and begins at 0.
 */
#include "gpu_mesh.h"

#include <cmath>

#include "core_math.h"

namespace {

void push(std::vector<Mesh_Vertex>& v, Vec3 p, Vec3 n, float u, float t) {
  v.push_back(Mesh_Vertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, t}});
}

}  // namespace

void cube_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  struct Face {
    Vec3 n, u, v;
  };
  // In each row u cross v equals n, so the corners pushed below run counter-clockwise seen from
  // outside. A new or changed row must keep that.
  static const Face faces[6] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  vertices.clear();
  indices.clear();
  for (uint32_t k = 0; k < 6; ++k) {
    const Face& f = faces[k];
    Vec3 c = f.n * 0.5f;
    push(vertices, c - f.u * 0.5f - f.v * 0.5f, f.n, 0, 0);
    push(vertices, c + f.u * 0.5f - f.v * 0.5f, f.n, 1, 0);
    push(vertices, c + f.u * 0.5f + f.v * 0.5f, f.n, 1, 1);
    push(vertices, c - f.u * 0.5f + f.v * 0.5f, f.n, 0, 1);
    // Two triangles share the face's diagonal; face 2 yields 8, 9, 10 and 8, 10, 11.
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(4 * k + i);
  }
}

void sphere_geometry(int segments, int rings, std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  // Leaves both lists empty and avoids dividing by zero below.
  if (segments < 1 || rings < 1) return;
  for (int j = 0; j <= rings; ++j) {
    float v = float(j) / float(rings);
    float theta = v * kPiF;
    for (int i = 0; i <= segments; ++i) {
      float u = float(i) / float(segments);
      float phi = u * 2.0f * kPiF;
      Vec3 n{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      push(vertices, n * 0.5f, n, u, v);
    }
  }
  const uint32_t w = uint32_t(segments) + 1;
  for (uint32_t j = 0; j < uint32_t(rings); ++j)
    for (uint32_t i = 0; i < uint32_t(segments); ++i) {
      // Each row has one vertex more than there are segments. With 4 segments w is 5, so row 1,
      // column 2 gives a = 7 and the triangles 7, 8, 12 and 8, 13, 12.
      uint32_t a = j * w + i;
      for (uint32_t x : {a, a + 1, a + w, a + 1, a + w + 1, a + w}) indices.push_back(x);
    }
}

void cylinder_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  // Each ring has 25 vertices for 24 steps. They land at 0-24 for the lower side, 25-49 for the
  // upper side, 50 and 51 for the top and bottom centres, 52-76 for the top rim and 77-101 for the
  // bottom rim.
  auto phi = [](int i) { return float(i) / 24.0f * 2.0f * kPiF; };
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), -0.5f, 0.5f * std::sin(phi(i))}, {std::cos(phi(i)), 0, std::sin(phi(i))}, i / 24.0f, 0);
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), 0.5f, 0.5f * std::sin(phi(i))}, {std::cos(phi(i)), 0, std::sin(phi(i))}, i / 24.0f, 1);
  push(vertices, {0, 0.5f, 0}, {0, 1, 0}, 0.5f, 0.5f);
  push(vertices, {0, -0.5f, 0}, {0, -1, 0}, 0.5f, 0.5f);
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), 0.5f, 0.5f * std::sin(phi(i))}, {0, 1, 0}, 0.5f + 0.5f * std::cos(phi(i)),
         0.5f + 0.5f * std::sin(phi(i)));
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), -0.5f, 0.5f * std::sin(phi(i))}, {0, -1, 0}, 0.5f + 0.5f * std::cos(phi(i)),
         0.5f + 0.5f * std::sin(phi(i)));
  for (uint32_t i = 0; i < 24; ++i)
    for (uint32_t x : {i, i + 25, i + 1, i + 1, i + 25, i + 26}) indices.push_back(x);
  for (uint32_t i = 0; i < 24; ++i) {
    // The top and bottom fans list their rim vertices in opposite orders, so that both face
    // outwards.
    for (uint32_t x : {50u, 53 + i, 52 + i}) indices.push_back(x);
    for (uint32_t x : {51u, 77 + i, 78 + i}) indices.push_back(x);
  }
}

Mesh generate_cube_vertices(Gpu_Device* device) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cube_geometry(v, i);
  return mesh_upload(device, v, i);
}

Mesh generate_sphere_vertices(Gpu_Device* device, int segments, int rings) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  sphere_geometry(segments, rings, v, i);
  return mesh_upload(device, v, i);
}

Mesh generate_cylinder_vertices(Gpu_Device* device) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cylinder_geometry(v, i);
  return mesh_upload(device, v, i);
}
