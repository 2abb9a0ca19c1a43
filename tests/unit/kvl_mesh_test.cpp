// Interior meshes of KVL levels on the CPU lists (walls, openings, covers,
// skins, deformed rooms, colours), the cache without a device, and the level
// lighting: light factors, ranges, the light cap and ambient tints.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "kvl_writer.h"
#include "session/session_dive_level.h"
#include "view/kvl_mesh.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace kvl_mesh_test {

namespace {

Kvl_Volume room(uint32_t id, Vec3 position, Vec3 size, std::vector<Kvl_Face_Link> links = {}) {
  Kvl_Volume v;
  v.id = id;
  v.kind = 0;
  v.flags = 1;
  v.position = position;
  v.size = size;
  v.links = std::move(links);
  return v;
}

Kvl_Face_Link open_link(Kvl_Face face, uint32_t other, Kvl_Face other_face) {
  return Kvl_Face_Link{face, other, other_face, true};
}

size_t quads(const Kvl_Mesh_Lists& l) { return l.indices.size() / 6; }

Vec3 pos(const Mesh_Vertex& v) { return {v.pos[0], v.pos[1], v.pos[2]}; }
Vec3 nrm(const Mesh_Vertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// Sum of the areas of the quads whose normal is `normal` (and, given a
// point, whose plane passes through it).
float area_facing(const Kvl_Mesh_Lists& l, Vec3 normal, const Vec3* plane_point = nullptr) {
  float area = 0;
  for (size_t i = 0; i + 3 < l.vertices.size(); i += 4) {
    if (length(nrm(l.vertices[i]) - normal) > 1e-4f) continue;
    if (plane_point && std::fabs(dot(pos(l.vertices[i]) - *plane_point, normal)) > 1e-3f) continue;
    area += length(cross(pos(l.vertices[i + 1]) - pos(l.vertices[i]), pos(l.vertices[i + 3]) - pos(l.vertices[i])));
  }
  return area;
}
float area_at(const Kvl_Mesh_Lists& l, Vec3 normal, Vec3 plane_point) { return area_facing(l, normal, &plane_point); }

// The triangle's geometric normal from its winding.
Vec3 winding_normal(const Kvl_Mesh_Lists& l, size_t tri) {
  const Vec3 a = pos(l.vertices[l.indices[3 * tri]]), b = pos(l.vertices[l.indices[3 * tri + 1]]),
             c = pos(l.vertices[l.indices[3 * tri + 2]]);
  return normalize(cross(b - a, c - a));
}

TEST(KvlMesh, LoneRoomIsSixInnerWallsAndSixSkinsInOnePart) {
  Kvl level;
  level.volumes.push_back(room(1, {0, 0, 0}, {10, 6, 8}));
  const auto parts = kvl_mesh_build_lists(level);
  ASSERT_EQ(parts.size(), 1u);
  const Kvl_Mesh_Lists& w = parts[0];
  EXPECT_FALSE(w.window);
  EXPECT_EQ(w.vertices.size(), 48u);
  EXPECT_EQ(w.indices.size(), 72u);
  for (uint32_t i : w.indices) EXPECT_LT(i, 48u);

  // Inner walls face in and lie on the box; skins face out 0.35 m beyond it
  // and reach 0.35 m past its edges. Winding agrees with the vertex normals.
  const Vec3 half{5, 3, 4};
  int inner = 0, skin = 0;
  for (size_t q = 0; q < 12; ++q) {
    const Vec3 n = nrm(w.vertices[4 * q]);
    const Vec3 centre = (pos(w.vertices[4 * q]) + pos(w.vertices[4 * q + 2])) * 0.5f;
    const float reach = std::fabs(dot(centre, n));
    const float face_half = std::fabs(dot(half, n));
    if (dot(centre, n) < 0) {  // normal toward the room centre
      ++inner;
      EXPECT_NEAR(reach, face_half, 1e-4f);
      EXPECT_NEAR(length(pos(w.vertices[4 * q]) - centre), length(half - n * dot(half, n)), 1e-3f);
    } else {
      ++skin;
      EXPECT_NEAR(reach, face_half + 0.35f, 1e-4f);
      const Vec3 grown = Vec3{5.35f, 3.35f, 4.35f};
      EXPECT_NEAR(length(pos(w.vertices[4 * q]) - centre), length(grown - n * dot(grown, n)), 1e-3f);
    }
    for (size_t t = 2 * q; t < 2 * q + 2; ++t) EXPECT_GT(dot(winding_normal(w, t), n), 0.999f);
  }
  EXPECT_EQ(inner, 6);
  EXPECT_EQ(skin, 6);
}

TEST(KvlMesh, WallColourFromBytesOrGreyWhenNearlyBlack) {
  struct Case {
    uint8_t bytes[4];
    float r, g, b;
  } cases[] = {
      {{2, 3, 4, 255}, 0.5f, 0.5f, 0.55f},
      {{0, 0, 0, 0}, 0.5f, 0.5f, 0.55f},
      {{255, 0, 0, 0}, 1.0f, 0.0f, 0.0f},
      {{5, 4, 4, 0}, 5 / 255.0f, 4 / 255.0f, 4 / 255.0f},  // sum 13/255 >= 0.05
  };
  for (const Case& c : cases) {
    Kvl level;
    level.volumes.push_back(room(1, {}, {4, 4, 4}));
    std::copy(c.bytes, c.bytes + 4, level.volumes[0].colour);
    const auto parts = kvl_mesh_build_lists(level);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_FLOAT_EQ(parts[0].colour[0], c.r) << int(c.bytes[0]);
    EXPECT_FLOAT_EQ(parts[0].colour[1], c.g);
    EXPECT_FLOAT_EQ(parts[0].colour[2], c.b);
    EXPECT_FLOAT_EQ(parts[0].colour[3], 1.0f);
  }
}

TEST(KvlMesh, OpenAndSkyFacesGetNothingWindowFacesGoToTheWindowPart) {
  Kvl level;
  Kvl_Volume v = room(1, {}, {10, 10, 10});
  v.covers[int(Kvl_Face::RIGHT)] = Kvl_Cover::OPEN;
  v.covers[int(Kvl_Face::TOP)] = Kvl_Cover::SKY;
  v.covers[int(Kvl_Face::FRONT)] = Kvl_Cover::WINDOW;
  level.volumes.push_back(v);
  const auto parts = kvl_mesh_build_lists(level);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_FALSE(parts[0].window);
  EXPECT_EQ(quads(parts[0]), 6u);  // three inner walls and their skins
  EXPECT_FLOAT_EQ(area_at(parts[0], {-1, 0, 0}, {5, 0, 0}), 0.0f);  // right: no wall
  EXPECT_FLOAT_EQ(area_at(parts[0], {1, 0, 0}, {5.35f, 0, 0}), 0.0f);  // and no skin
  EXPECT_FLOAT_EQ(area_at(parts[0], {0, -1, 0}, {0, 5, 0}), 0.0f);    // top likewise
  EXPECT_FLOAT_EQ(area_at(parts[0], {0, 1, 0}, {0, 5.35f, 0}), 0.0f);
  EXPECT_NEAR(area_at(parts[0], {1, 0, 0}, {-5, 0, 0}), 100.0f, 1e-3f);  // left: wall and skin
  EXPECT_NEAR(area_at(parts[0], {-1, 0, 0}, {-5.35f, 0, 0}), 10.7f * 10.7f, 1e-2f);
  EXPECT_TRUE(parts[1].window);
  EXPECT_EQ(quads(parts[1]), 1u);  // the glass, no skin
  EXPECT_NEAR(area_facing(parts[1], {0, 0, -1}), 100.0f, 1e-3f);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(parts[1].colour[i], kKvlWindowColour[i]);
}

TEST(KvlMesh, AllFacesOpenAndNonRoomsGiveNoParts) {
  Kvl level;
  Kvl_Volume v = room(1, {}, {10, 10, 10});
  for (auto& c : v.covers) c = Kvl_Cover::OPEN;
  level.volumes.push_back(v);
  Kvl_Volume loose = room(2, {50, 0, 0}, {4, 4, 4});
  loose.flags = 0;  // kind 0 without the solid flag is an obstacle
  level.volumes.push_back(loose);
  Kvl_Volume other = room(3, {-50, 0, 0}, {4, 4, 4});
  other.kind = 5;
  level.volumes.push_back(other);
  EXPECT_TRUE(kvl_mesh_build_lists(level).empty());
}

// Two 10 m rooms side by side along x, `gap` metres apart, the second raised
// by 9 m (overlapping the first by 1 m in y).
Kvl side_by_side(float gap) {
  Kvl level;
  level.volumes.push_back(room(1, {0, 0, 0}, {10, 10, 10}));
  level.volumes.push_back(room(2, {10 + gap, 9, 0}, {10, 10, 10}));
  return level;
}

TEST(KvlMesh, RoomsBackToBackHaveNoSkinBetweenThem) {
  struct Case {
    float gap;
    size_t quads_each;
  } cases[] = {{0.2f, 11u}, {0.4f, 11u}, {0.5f, 12u}};
  for (const Case& c : cases) {
    const auto parts = kvl_mesh_build_lists(side_by_side(c.gap));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(quads(parts[0]), c.quads_each) << c.gap;
    EXPECT_EQ(quads(parts[1]), c.quads_each) << c.gap;
    const float skin_area = c.quads_each == 12u ? 10.7f * 10.7f : 0.0f;
    EXPECT_NEAR(area_at(parts[0], {1, 0, 0}, {5.35f, 0, 0}), skin_area, 1e-2f) << c.gap;
    EXPECT_NEAR(area_at(parts[1], {-1, 0, 0}, {4.65f + c.gap, 0, 0}), skin_area, 1e-2f) << c.gap;
  }
  // Same id: not another room, so the skin stays.
  Kvl same = side_by_side(0.2f);
  same.volumes[1].id = 1;
  EXPECT_EQ(quads(kvl_mesh_build_lists(same)[0]), 12u);
  // Overlap of only 0.1 m in y is not enough.
  Kvl edge = side_by_side(0.2f);
  edge.volumes[1].position.y = 9.95f;
  EXPECT_EQ(quads(kvl_mesh_build_lists(edge)[0]), 12u);
}

// A 10 m room with a 4 m room beyond its right face, joined by open links.
Kvl doorway(Kvl_Cover right_cover = Kvl_Cover::WALL) {
  Kvl level;
  level.volumes.push_back(room(1, {0, 0, 0}, {10, 10, 10}, {open_link(Kvl_Face::RIGHT, 2, Kvl_Face::LEFT)}));
  level.volumes.push_back(room(2, {7, 1, 0}, {4, 4, 4}, {open_link(Kvl_Face::LEFT, 1, Kvl_Face::RIGHT)}));
  level.volumes[0].covers[int(Kvl_Face::RIGHT)] = right_cover;
  return level;
}

TEST(KvlMesh, OpeningCutsFourStripsAndNoSkin) {
  const auto parts = kvl_mesh_build_lists(doorway());
  ASSERT_EQ(parts.size(), 2u);
  // Big room: five walls with skins plus four strips around the doorway.
  EXPECT_EQ(quads(parts[0]), 14u);
  EXPECT_NEAR(area_at(parts[0], {-1, 0, 0}, {5, 0, 0}), 100.0f - 16.0f, 1e-3f);
  EXPECT_FLOAT_EQ(area_at(parts[0], {1, 0, 0}, {5.35f, 0, 0}), 0.0f);  // no skin on the doorway wall
  // Small room: its whole left face is the opening, so no strip survives.
  EXPECT_EQ(quads(parts[1]), 10u);
  EXPECT_FLOAT_EQ(area_at(parts[1], {1, 0, 0}, {5, 0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(area_at(parts[1], {-1, 0, 0}, {4.65f, 0, 0}), 0.0f);

  // The strips surround the hole: no strip vertex lies strictly inside it.
  for (const Mesh_Vertex& v : parts[0].vertices) {
    if (nrm(v).x > -0.5f) continue;
    const bool inside = v.pos[1] > -1 + 1e-3f && v.pos[1] < 3 - 1e-3f && std::fabs(v.pos[2]) < 2 - 1e-3f;
    EXPECT_FALSE(inside);
  }
}

TEST(KvlMesh, OpeningInAWindowFacePutsItsStripsInTheWindowPart) {
  const auto parts = kvl_mesh_build_lists(doorway(Kvl_Cover::WINDOW));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_FALSE(parts[0].window);
  EXPECT_EQ(quads(parts[0]), 10u);
  EXPECT_TRUE(parts[1].window);
  EXPECT_EQ(quads(parts[1]), 4u);
  EXPECT_NEAR(area_facing(parts[1], {-1, 0, 0}), 84.0f, 1e-3f);
  EXPECT_FALSE(parts[2].window);  // the small room's walls
}

TEST(KvlMesh, LinkWithoutAMatchingFaceCutsNothing) {
  Kvl level = doorway();
  level.volumes[0].links[0].face = Kvl_Face(6);  // names no face
  const auto parts = kvl_mesh_build_lists(level);
  // The big room's right face stays whole; the small room backs it, so it
  // has no skin.
  EXPECT_NEAR(area_at(parts[0], {-1, 0, 0}, {5, 0, 0}), 100.0f, 1e-3f);
  EXPECT_FLOAT_EQ(area_at(parts[0], {1, 0, 0}, {5.35f, 0, 0}), 0.0f);
}

TEST(KvlMesh, DeformedRoomQuadsFaceInAndSkipOpenLinkedFaces) {
  Kvl level;
  // An open link opens its face wherever it leads: room 2 lies far away (no
  // opening), 99 names no volume, and the left link names no face of room 2.
  // A closed link, and an open one naming no face of this room, leave their
  // faces drawn.
  Kvl_Volume v = room(1, {0, 0, 0}, {10, 10, 10}, {open_link(Kvl_Face::RIGHT, 2, Kvl_Face::LEFT),
                                                    Kvl_Face_Link{Kvl_Face::TOP, 2, Kvl_Face::BOTTOM, false},
                                                    open_link(Kvl_Face(255), 2, Kvl_Face::BOTTOM),
                                                    open_link(Kvl_Face::LEFT, 2, Kvl_Face(6)),
                                                    open_link(Kvl_Face::FRONT, 99, Kvl_Face::BACK)});
  v.corners[7] = Vec3{0.1f, 0.1f, 0.1f};  // pull the (+,+,+) corner out by 1 m each way
  level.volumes.push_back(v);
  Kvl_Volume far = room(2, {500, 0, 0}, {4, 4, 4});
  for (auto& c : far.covers) c = Kvl_Cover::OPEN;
  level.volumes.push_back(far);
  const auto parts = kvl_mesh_build_lists(level);
  ASSERT_EQ(parts.size(), 1u);
  // Quads only on the top, bottom and back faces, and no skins.
  ASSERT_EQ(quads(parts[0]), 3u);
  int top = 0, bottom = 0, back = 0;
  for (size_t q = 0; q < 3; ++q) {
    const Vec3 n = nrm(parts[0].vertices[4 * q]);
    const Vec3 c = (pos(parts[0].vertices[4 * q]) + pos(parts[0].vertices[4 * q + 2])) * 0.5f;
    EXPECT_LT(dot(n, c), 0.0f) << q;  // toward the inside
    EXPECT_NEAR(length(n), 1.0f, 1e-5f);
    top += c.y > 4.0f;
    bottom += std::fabs(c.y + 5.0f) < 1e-4f;
    back += std::fabs(c.z + 5.0f) < 1e-4f;
  }
  EXPECT_EQ(top, 1);
  EXPECT_EQ(bottom, 1);
  EXPECT_EQ(back, 1);
  // The top face follows the moved corner: corner 7 is at (6, 6, 6).
  bool found = false;
  for (const Mesh_Vertex& mv : parts[0].vertices) found |= length(pos(mv) - Vec3{6, 6, 6}) < 1e-4f;
  EXPECT_TRUE(found);
}

TEST(KvlMesh, TextureCoordinatesGrowByOneEveryFourMetres) {
  Kvl_Face_Frame f;
  f.centre = {0, 0, 0};
  f.normal = {0, 0, 1};
  f.u = {1, 0, 0};
  f.v = {0, 1, 0};
  f.half_u = 8;
  f.half_v = 4;
  std::vector<Mesh_Vertex> vs;
  std::vector<uint32_t> is;
  emit_face_rect(vs, is, f, -8, -4, 8, 4);
  emit_skin_rect(vs, is, f);
  ASSERT_EQ(vs.size(), 8u);
  for (const Mesh_Vertex& v : vs) {
    EXPECT_FLOAT_EQ(v.uv[0], v.pos[0] / 4);
    EXPECT_FLOAT_EQ(v.uv[1], v.pos[1] / 4);
  }
  EXPECT_FLOAT_EQ(vs[1].uv[0] - vs[0].uv[0], 4.0f);
  EXPECT_FLOAT_EQ(vs[5].uv[0] - vs[4].uv[0], 16.7f / 4);
  EXPECT_FLOAT_EQ(vs[4].pos[2], 0.35f);
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7}), is);

  // Thinner than a millimetre either way: nothing.
  emit_face_rect(vs, is, f, 0, 0, 0.0009f, 4);
  emit_face_rect(vs, is, f, 0, 0, 4, 0.0009f);
  emit_face_rect(vs, is, f, 1, 0, -1, 4);
  EXPECT_EQ(vs.size(), 8u);
  EXPECT_EQ(is.size(), 12u);
}

TEST(KvlMesh, DeformedFaceTextureAxesRunAlongItsEdges) {
  Kvl_Volume v = room(1, {}, {8, 8, 8});
  std::vector<Mesh_Vertex> vs;
  std::vector<uint32_t> is;
  emit_deformed_face(vs, is, v, Kvl_Face::FRONT);  // corners 4, 5, 7, 6
  ASSERT_EQ(vs.size(), 4u);
  const float expect[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(vs[k].uv[0], expect[k][0], 1e-5f);
    EXPECT_NEAR(vs[k].uv[1], expect[k][1], 1e-5f);
    EXPECT_FLOAT_EQ(vs[k].normal[2], -1.0f);
  }
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 1, 0, 3, 2}), is);
  emit_deformed_face(vs, is, v, Kvl_Face::NONE);
  EXPECT_EQ(vs.size(), 4u);
  // A collapsed face keeps a zero normal rather than NaN.
  Kvl_Volume flat = room(2, {}, {0, 0, 0});
  emit_deformed_face(vs, is, flat, Kvl_Face::TOP);
  ASSERT_EQ(vs.size(), 8u);
  for (int k = 4; k < 8; ++k)
    for (float c : vs[k].normal) EXPECT_EQ(c, 0.0f);
}

TEST(KvlMesh, CacheBuildsOncePerNameAndEmptiesOnDestroy) {
  Kvl a;
  a.volumes.push_back(room(1, {}, {10, 10, 10}));
  Kvl b = doorway();
  Kvl_Mesh_Set& first = kvl_render_get(nullptr, "a.kvl", a);
  EXPECT_EQ(first.name, "a.kvl");
  EXPECT_EQ(first.parts.size(), 1u);
  Kvl_Mesh_Set& again = kvl_render_get(nullptr, "a.kvl", b);  // the name decides
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(again.parts.size(), 1u);
  Kvl_Mesh_Set& other = kvl_render_get(nullptr, "a.kv", b);
  EXPECT_NE(&other, &first);
  EXPECT_EQ(other.parts.size(), 2u);
  Kvl empty;
  EXPECT_TRUE(kvl_render_get(nullptr, "empty.kvl", empty).parts.empty());
  EXPECT_EQ(kvl_cache_size(), 3u);
  kvl_cache_destroy(nullptr);
  EXPECT_EQ(kvl_cache_size(), 0u);
  kvl_cache_destroy(nullptr);
}

// ---- the indexed build against the plain one

// The interior lists built the plain way: each wall tried against every face
// of every other room, each link followed by searching the volume list. The
// level's build must give exactly these lists, in this order.
bool plain_backed_by(const Kvl_Face_Frame& f, const Kvl_Face_Frame& g) {
  if (dot(f.normal, g.normal) > -0.99f) return false;
  const Vec3 d = g.centre - f.centre;
  if (std::fabs(dot(d, f.normal)) > 0.45f) return false;
  const float reach_u = f.half_u + g.half_u * std::fabs(dot(f.u, g.u)) + g.half_v * std::fabs(dot(f.u, g.v)) - 0.1f;
  const float reach_v = f.half_v + g.half_u * std::fabs(dot(f.v, g.u)) + g.half_v * std::fabs(dot(f.v, g.v)) - 0.1f;
  return std::fabs(dot(d, f.u)) < reach_u && std::fabs(dot(d, f.v)) < reach_v;
}

std::vector<Kvl_Mesh_Lists> plain_build_lists(const Kvl& level) {
  std::vector<Kvl_Mesh_Lists> out;
  for (const Kvl_Volume& v : level.volumes) {
    if (!v.is_room()) continue;
    Kvl_Mesh_Lists wall, window;
    for (int fi = 0; fi < kKvlFaceCount; ++fi) {
      const Kvl_Face face = Kvl_Face(fi);
      const Kvl_Cover cover = v.covers[fi];
      if (cover == Kvl_Cover::OPEN || cover == Kvl_Cover::SKY) continue;
      Kvl_Mesh_Lists& target = cover == Kvl_Cover::WINDOW ? window : wall;
      if (kvl_volume_is_deformed(v)) {
        if (!kvl_face_has_open_link(v, face)) emit_deformed_face(target.vertices, target.indices, v, face);
        continue;
      }
      const Kvl_Face_Frame f = kvl_face_frame(v, face);
      Kvl_Opening o;
      if (kvl_face_opening(level, v, face, o)) {
        const float a = std::max(-f.half_u, o.u_min), b = std::min(f.half_u, o.u_max);
        emit_face_rect(target.vertices, target.indices, f, -f.half_u, -f.half_v, a, f.half_v);
        emit_face_rect(target.vertices, target.indices, f, b, -f.half_v, f.half_u, f.half_v);
        emit_face_rect(target.vertices, target.indices, f, a, -f.half_v, b, std::max(-f.half_v, o.v_min));
        emit_face_rect(target.vertices, target.indices, f, a, std::min(f.half_v, o.v_max), b, f.half_v);
        continue;
      }
      emit_face_rect(target.vertices, target.indices, f, -f.half_u, -f.half_v, f.half_u, f.half_v);
      if (cover != Kvl_Cover::WALL) continue;
      bool backed = false;
      for (const Kvl_Volume& other : level.volumes) {
        if (!other.is_room() || other.id == v.id) continue;
        for (int gi = 0; gi < kKvlFaceCount && !backed; ++gi) backed = plain_backed_by(f, kvl_face_frame(other, Kvl_Face(gi)));
        if (backed) break;
      }
      if (!backed) emit_skin_rect(wall.vertices, wall.indices, f);
    }
    if (!wall.indices.empty()) {
      const float r = v.colour[0] / 255.0f, g = v.colour[1] / 255.0f, b = v.colour[2] / 255.0f;
      if (r + g + b < 0.05f)
        std::copy(kKvlDarkWallColour, kKvlDarkWallColour + 4, wall.colour);
      else
        wall.colour[0] = r, wall.colour[1] = g, wall.colour[2] = b, wall.colour[3] = 1.0f;
      out.push_back(std::move(wall));
    }
    if (!window.indices.empty()) {
      std::copy(kKvlWindowColour, kKvlWindowColour + 4, window.colour);
      window.window = true;
      out.push_back(std::move(window));
    }
  }
  return out;
}

// Bit-for-bit equality of two builds (NaN coordinates included).
void expect_same_lists(const std::vector<Kvl_Mesh_Lists>& got, const std::vector<Kvl_Mesh_Lists>& want,
                       const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].vertices.size(), want[i].vertices.size()) << what << " part " << i;
    EXPECT_EQ(std::memcmp(got[i].vertices.data(), want[i].vertices.data(), got[i].vertices.size() * sizeof(Mesh_Vertex)),
              0)
        << what << " part " << i;
    EXPECT_EQ(got[i].indices, want[i].indices) << what << " part " << i;
    EXPECT_EQ(std::memcmp(got[i].colour, want[i].colour, sizeof got[i].colour), 0) << what << " part " << i;
    EXPECT_EQ(got[i].window, want[i].window) << what << " part " << i;
  }
}

// A small deterministic generator, so the levels are the same everywhere.
struct Level_Rand {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  float unit() { return float(next() % 1000001) / 1000000.0f; }  // 0 .. 1
  float in(float lo, float hi) { return lo + (hi - lo) * unit(); }
  bool chance(uint32_t percent) { return next() % 100 < percent; }
  template <class T, size_t N>
  T pick(const T (&from)[N]) { return from[next() % N]; }
};

// A block of rooms on a grid whose spacing leaves the walls of neighbours
// on both sides of every threshold of the skin test (plane gap about
// 0.45 m, overlap about 0.1 m, facing about -0.99), with open links to
// neighbours and to missing or repeated ids, every cover, deformed rooms,
// obstacles, and rotations unit, tilted, not unit or degenerate.
Kvl generated_level(uint64_t seed, int nx, int ny, int nz, bool odd_values) {
  Level_Rand rnd{seed};
  Kvl level;
  const float gaps[] = {0.0f, 0.2f, 0.449f, 0.45f, 0.451f, 0.5f, -0.3f, 3.0f};
  const float slides[] = {0.0f, 9.85f, 9.9f, 9.95f, 10.0f, -9.9f, 4.0f};
  const float tilts[] = {0.0f, 0.05f, 0.0705f, 0.0712f, 0.2f};  // half-angles around y: 8.1 degrees is -0.99
  auto id_at = [&](int x, int y, int z) { return uint32_t((y * nz + z) * nx + x + 1); };
  for (int y = 0; y < ny; ++y)
    for (int z = 0; z < nz; ++z)
      for (int x = 0; x < nx; ++x) {
        Kvl_Volume v;
        v.id = id_at(x, y, z);
        if (rnd.chance(4)) v.id = id_at(int(rnd.next() % uint32_t(nx)), y, z);  // a repeated id
        v.kind = rnd.chance(5) ? uint8_t(rnd.next() % 4) : 0;
        v.flags = rnd.chance(95) ? 1 : 0;
        v.size = Vec3{10, 10, 10};
        if (rnd.chance(30)) v.size = Vec3{rnd.in(2, 14), rnd.in(2, 14), rnd.in(2, 14)};
        v.position = Vec3{10.0f * float(x) + rnd.pick(gaps) * float(x % 2), 10.0f * float(y), 10.0f * float(z)};
        if (rnd.chance(25)) v.position.y += rnd.pick(slides);
        if (rnd.chance(25)) v.position.z += rnd.pick(slides);
        if (rnd.chance(20)) {
          const float h = rnd.pick(tilts);
          v.rotation = Quat{0, std::sin(h), 0, std::cos(h)};
        }
        if (rnd.chance(10)) v.rotation = Quat{rnd.in(-1, 1), rnd.in(-1, 1), rnd.in(-1, 1), rnd.in(-1, 1)};  // not unit
        if (rnd.chance(3)) v.rotation = Quat{0.70710678f, 0, 0, 0};  // flattens the box onto a line
        for (auto& c : v.covers) c = rnd.chance(70) ? Kvl_Cover::WALL : Kvl_Cover(rnd.next() % 4);
        if (rnd.chance(8)) v.corners[rnd.next() % 8] = Vec3{rnd.in(-0.2f, 0.2f), 0, rnd.in(-0.2f, 0.2f)};
        v.colour[0] = uint8_t(rnd.next()), v.colour[1] = uint8_t(rnd.next() % 8), v.colour[2] = 3;
        const uint32_t right = id_at(std::min(x + 1, nx - 1), y, z), left = id_at(std::max(x - 1, 0), y, z);
        if (x + 1 < nx && rnd.chance(60)) v.links.push_back(open_link(Kvl_Face::RIGHT, right, Kvl_Face::LEFT));
        if (x > 0 && rnd.chance(60)) v.links.push_back(open_link(Kvl_Face::LEFT, left, Kvl_Face::RIGHT));
        if (rnd.chance(10)) v.links.push_back(open_link(Kvl_Face(rnd.next() % 7), rnd.next() % 4096, Kvl_Face(rnd.next() % 7)));
        if (rnd.chance(5)) v.links.push_back(Kvl_Face_Link{Kvl_Face::TOP, id_at(x, std::min(y + 1, ny - 1), z), Kvl_Face::BOTTOM, false});
        if (odd_values && rnd.chance(15)) {
          const float odd[] = {NAN, INFINITY, -INFINITY, 0.0f, 1e30f, 3e38f, -1e-30f};
          switch (rnd.next() % 4) {
            case 0: v.position.x = rnd.pick(odd); break;
            case 1: v.size.z = rnd.pick(odd); break;
            case 2: v.rotation.w = rnd.pick(odd); break;
            default: v.size = Vec3{rnd.pick(odd), rnd.pick(odd), 5}; break;
          }
        }
        level.volumes.push_back(v);
      }
  level.loaded = true;
  return level;
}

TEST(KvlMesh, IndexedBuildMatchesThePlainBuildOnGeneratedLevels) {
  struct Case {
    const char* what;
    uint64_t seed;
    int nx, ny, nz;
    bool odd_values;
  } cases[] = {
      {"row", 1, 40, 1, 1, false},
      {"slab", 2, 12, 1, 12, false},
      {"block", 3, 8, 5, 8, false},
      {"block with odd values", 4, 8, 5, 8, true},
      {"tall stack with odd values", 5, 3, 40, 3, true},
  };
  for (const Case& c : cases) {
    const Kvl level = generated_level(c.seed, c.nx, c.ny, c.nz, c.odd_values);
    const auto want = plain_build_lists(level);
    EXPECT_GT(want.size(), size_t(c.nx * c.ny * c.nz) / 2) << c.what;
    expect_same_lists(kvl_mesh_build_lists(level), want, c.what);
  }
}

TEST(KvlMesh, IndexedBuildMatchesThePlainBuildAtTheEdgesOfAdjacency) {
  auto level_of = [](std::vector<Kvl_Volume> volumes) {
    Kvl level;
    level.volumes = std::move(volumes);
    return level;
  };
  // Two rooms whose facing walls are `gap` apart with the second slid by
  // `slide` along y, optionally turned about y by `half_angle` (radians).
  auto pair = [&](float gap, float slide, float half_angle, uint32_t second_id) {
    Kvl_Volume a = room(1, {0, 0, 0}, {10, 10, 10});
    Kvl_Volume b = room(second_id, {10 + gap, slide, 0}, {10, 10, 10});
    b.rotation = Quat{0, std::sin(half_angle), 0, std::cos(half_angle)};
    return level_of({a, b});
  };
  struct Case {
    const char* what;
    Kvl level;
  } cases[] = {
      {"touching", pair(0, 0, 0, 2)},
      {"plane gap just inside", pair(0.449f, 0, 0, 2)},
      {"plane gap at the limit", pair(0.45f, 0, 0, 2)},
      {"plane gap just past", pair(0.4501f, 0, 0, 2)},
      {"overlap just over 0.1 m", pair(0.2f, 9.89f, 0, 2)},
      {"overlap of 0.1 m", pair(0.2f, 9.9f, 0, 2)},
      {"overlapping walls", pair(-0.4f, 0, 0, 2)},
      {"turned within the facing limit", pair(0.1f, 0, 0.0705f, 2)},
      {"turned past the facing limit", pair(0.1f, 0, 0.0712f, 2)},
      {"same id", pair(0.1f, 0, 0, 1)},
      {"huge neighbour far off", level_of({room(1, {}, {10, 10, 10}), room(2, {5e6f, 0, 0}, {1e7f, 4, 4})})},
      {"huge rooms", level_of({room(1, {0, 0, 0}, {3e38f, 3e38f, 3e38f}), room(2, {1e38f, 0, 0}, {3e38f, 1, 1})})},
      {"infinite and NaN rooms",
       level_of({room(1, {}, {10, 10, 10}), room(2, {INFINITY, 0, 0}, {10, 10, 10}), room(3, {NAN, 0, 0}, {10, 10, 10}),
                 room(4, {10, 0, 0}, {INFINITY, 10, 10}), room(5, {-10, 0, 0}, {NAN, 10, 10})})},
      {"zero-size room inside a wall", level_of({room(1, {}, {10, 10, 10}), room(2, {5, 0, 0}, {0, 0, 0})})},
      {"coincident rooms", level_of({room(1, {}, {10, 10, 10}), room(2, {}, {10, 10, 10}), room(3, {}, {10, 10, 10})})},
  };
  for (Case& c : cases) {
    Kvl& level = c.level;
    // Doorways through the first repeated id: the link goes to the first
    // volume with it, here a far-away one.
    Kvl_Volume decoy = room(2, {900, 0, 0}, {10, 10, 10});
    decoy.flags = 0;
    level.volumes.insert(level.volumes.begin(), decoy);
    level.volumes[1].links.push_back(open_link(Kvl_Face::RIGHT, 2, Kvl_Face::LEFT));
    expect_same_lists(kvl_mesh_build_lists(level), plain_build_lists(level), c.what);
  }
}

// ---- lighting

// A triangle as drawn: its corners' positions and normals (bit for bit),
// whether it is glass, and the colour it is drawn in (the tint, or for a
// merged part the tint times its palette texel), as bytes.
struct Drawn_Triangle {
  std::array<uint32_t, 18> corners{};
  bool window = false;
  std::array<int, 4> colour{};
  auto operator<=>(const Drawn_Triangle&) const = default;
};

std::vector<Drawn_Triangle> drawn_triangles(const std::vector<Kvl_Mesh_Lists>& parts,
                                            const std::vector<bool>& through_palette,
                                            const std::vector<uint8_t>& palette, int palette_height) {
  std::vector<Drawn_Triangle> out;
  for (size_t k = 0; k < parts.size(); ++k) {
    const Kvl_Mesh_Lists& p = parts[k];
    for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
      Drawn_Triangle tri;
      tri.window = p.window;
      for (int c = 0; c < 3; ++c) {
        const Mesh_Vertex& v = p.vertices[p.indices[t + size_t(c)]];
        std::memcpy(&tri.corners[size_t(c) * 6], v.pos, 12);
        std::memcpy(&tri.corners[size_t(c) * 6 + 3], v.normal, 12);
      }
      float colour[4] = {p.colour[0], p.colour[1], p.colour[2], p.colour[3]};
      if (!through_palette.empty() && through_palette[k]) {
        // Every corner of a triangle samples one texel, at its centre.
        const Mesh_Vertex& v = p.vertices[p.indices[t]];
        const float tx = v.uv[0] * float(kKvlPaletteWidth), ty = v.uv[1] * float(palette_height);
        EXPECT_EQ(tx - std::floor(tx), 0.5f);
        EXPECT_EQ(ty - std::floor(ty), 0.5f);
        const size_t texel = size_t(ty) * size_t(kKvlPaletteWidth) + size_t(tx);
        for (int c = 0; c < 4; ++c) colour[c] *= float(palette[texel * 4 + size_t(c)]) / 255.0f;
      }
      for (int c = 0; c < 4; ++c) tri.colour[size_t(c)] = int(std::lround(colour[c] * 255.0f));
      out.push_back(tri);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KvlMesh, ALevelOfManyPartsIsDrawnFromMergedPartsHoldingTheSameTriangles) {
  // Blocks of rooms in many colours (some nearly black, drawn grey), with
  // windows, doorways, deformed rooms and, in one, NaN and infinite fields.
  for (bool odd_values : {false, true}) {
    SCOPED_TRACE(odd_values ? "odd values" : "plain");
    const Kvl level = generated_level(odd_values ? 7 : 6, 14, 4, 14, odd_values);
    const std::vector<Kvl_Mesh_Lists> rooms = kvl_mesh_build_lists(level);
    ASSERT_GT(rooms.size(), kKvlMergeAbove);
    const Kvl_Prepared merged = kvl_mesh_prepare(level);
    ASSERT_TRUE(merged.merged);
    ASSERT_EQ(merged.through_palette.size(), merged.parts.size());
    ASSERT_EQ(merged.bounds.size(), merged.parts.size());
    // Far fewer meshes, each of a few thousand vertices.
    EXPECT_LT(merged.parts.size(), rooms.size() / 8);
    size_t largest_room = 0;
    for (const Kvl_Mesh_Lists& r : rooms) largest_room = std::max(largest_room, r.vertices.size());
    for (size_t k = 0; k < merged.parts.size(); ++k) {
      const Kvl_Mesh_Lists& p = merged.parts[k];
      EXPECT_LE(p.vertices.size(), std::max<size_t>(kKvlMergeVertices, largest_room));
      // The part's bounds hold its vertices; glass and grey keep their tints,
      // a part through the palette is white.
      for (const Mesh_Vertex& v : p.vertices) {
        for (int i = 0; i < 3; ++i) {
          if (std::isnan(v.pos[i])) continue;
          EXPECT_LE(merged.bounds[k].lo[i], v.pos[i]);
          EXPECT_GE(merged.bounds[k].hi[i], v.pos[i]);
        }
      }
      if (merged.through_palette[k]) {
        EXPECT_EQ(p.colour[0] + p.colour[1] + p.colour[2], 3.0f);
      }
      if (p.window) {
        EXPECT_FALSE(merged.through_palette[k]);
      }
    }
    EXPECT_EQ(merged.palette.size(), size_t(kKvlPaletteWidth) * size_t(merged.palette_height) * 4);
    const auto want = drawn_triangles(rooms, {}, {}, 0);
    const auto got = drawn_triangles(merged.parts, merged.through_palette, merged.palette, merged.palette_height);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// A room whose walls and windows repeat an earlier room's bit for bit adds
// no part: a level may pile thousands of copies of one room on a point, each
// covering the view. One that differs in anything drawn (colour, a window,
// where it lies) keeps its parts.
TEST(KvlMesh, RoomsRepeatingAnEarlierRoomAddNoParts) {
  struct Row {
    const char* what;
    size_t copies;
  };
  const Row rows[] = {{"3 copies", 3}, {"2,000 copies", 2000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Kvl level;
    for (uint32_t i = 0; i < row.copies; ++i) level.volumes.push_back(room(i + 1, {0, 0, 0}, {30, 30, 30}));
    Kvl_Volume red = room(90001, {0, 0, 0}, {30, 30, 30});
    red.colour[0] = 255;
    Kvl_Volume glazed = room(90002, {0, 0, 0}, {30, 30, 30});
    glazed.covers[int(Kvl_Face::BACK)] = Kvl_Cover::WINDOW;
    Kvl_Volume moved = room(90003, {0, 0, 0.5f}, {30, 30, 30});
    level.volumes.push_back(red);
    level.volumes.push_back(glazed);
    level.volumes.push_back(moved);
    for (uint32_t i = 0; i < row.copies; ++i) level.volumes.push_back(room(100000 + i, {0, 0, 0}, {30, 30, 30}));
    level.volumes.push_back(red);
    level.loaded = true;
    // The first copy's walls, the red room's, the glazed room's walls and
    // window, the moved room's: one of each.
    std::atomic<uint32_t> done{0};
    const Kvl_Prepared prepared = kvl_mesh_plan(level, &done);
    EXPECT_EQ(done.load(), uint32_t(level.volumes.size()));
    EXPECT_FALSE(prepared.merged);
    ASSERT_EQ(prepared.parts.size(), 5u);
    const std::vector<Kvl_Mesh_Lists> each = kvl_mesh_build_lists(level);
    ASSERT_EQ(each.size(), 2 * row.copies + 5);
    const size_t firsts[] = {0, row.copies, row.copies + 1, row.copies + 2, row.copies + 3};
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(prepared.parts[k].vertices.size(), each[firsts[k]].vertices.size()) << k;
      EXPECT_EQ(std::memcmp(prepared.parts[k].vertices.data(), each[firsts[k]].vertices.data(),
                            each[firsts[k]].vertices.size() * sizeof(Mesh_Vertex)),
                0)
          << k;
      EXPECT_EQ(prepared.parts[k].window, each[firsts[k]].window) << k;
    }
  }
}

TEST(KvlMesh, ALevelOfFewPartsKeepsOnePartPerRoomAndKind) {
  const Kvl level = generated_level(8, 8, 2, 8, false);
  const std::vector<Kvl_Mesh_Lists> rooms = kvl_mesh_build_lists(level);
  ASSERT_LE(rooms.size(), kKvlMergeAbove);
  ASSERT_GT(rooms.size(), 64u);
  const Kvl_Prepared prepared = kvl_mesh_prepare(level);
  EXPECT_FALSE(prepared.merged);
  EXPECT_EQ(prepared.palette_height, 0);
  EXPECT_EQ(prepared.through_palette, std::vector<bool>(rooms.size(), false));
  expect_same_lists(prepared.parts, rooms, "few parts");
}

TEST(KvlMesh, AnUploadInStepsJoinsTheCacheWithItsLastPart) {
  const Kvl level = generated_level(9, 14, 4, 14, false);
  Kvl_Prepared prepared = kvl_mesh_prepare(level);
  ASSERT_TRUE(prepared.merged);
  const size_t parts = prepared.parts.size();
  size_t largest = 0;
  for (const Kvl_Mesh_Lists& p : prepared.parts)
    largest = std::max(largest, p.vertices.size() * sizeof(Mesh_Vertex) + p.indices.size() * sizeof(uint32_t));
  Kvl_Upload up = kvl_upload_begin("steps.kvl", std::move(prepared));
  // Each step takes at least one part, and no more than the bytes allow.
  size_t steps = 1;
  while (!kvl_upload_step(nullptr, up, largest)) {
    EXPECT_EQ(kvl_render_find("steps.kvl"), nullptr);
    ++steps;
  }
  EXPECT_GE(steps, 2u);
  EXPECT_LE(steps, parts);
  const Kvl_Mesh_Set* set = kvl_render_find("steps.kvl");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->parts.size(), parts);
  EXPECT_FALSE(set->tree.nodes.empty());
  // A step after the end does nothing.
  EXPECT_TRUE(kvl_upload_step(nullptr, up, largest));
  EXPECT_EQ(kvl_cache_size(), 1u);
  kvl_cache_destroy(nullptr);
}

// The bytes the allocator has handed out and not had back, in every arena
// and in blocks of their own.
size_t kvl_heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(KvlMesh, ALevelAtTheFormatsLimitGoesUpWithoutItsVerticesAllHeldAtOnce) {
  // 100,000 rooms with every wall skinned: 4.8 million vertices, some 180 MB
  // of lists. Planned, its meshes hold a few dozen bytes a room; each upload
  // step builds its own parts just before they go up, so the CPU never holds
  // more than a few steps of them; in the cache the set keeps only its
  // parts' records.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the allocator's figures are the sanitizer's";
#endif
  const Kvl level = kvl_from_bytes(kvl_writer::write(kvl_writer::rooms_at_the_limit()));
  ASSERT_EQ(level.volumes.size(), 100000u);
  constexpr size_t kRooms = 100000;
  const size_t before = kvl_heap_in_use();
  Kvl_Upload up = kvl_upload_begin("limit-steps.kvl", kvl_mesh_plan(level));
  const size_t planned = kvl_heap_in_use() - before;
  EXPECT_LE(planned, kRooms * 64) << "bytes held by the planned meshes";
  size_t most = planned;
  int steps = 1;
  while (!kvl_upload_step(nullptr, up, level, kKvlUploadStepBytes)) {
    most = std::max(most, kvl_heap_in_use() - before);
    ++steps;
  }
  EXPECT_LE(most, planned + 3 * kKvlUploadStepBytes);
  EXPECT_GE(steps, 20);  // 180 MB in steps of 8 MB
  const Kvl_Mesh_Set* set = kvl_render_find("limit-steps.kvl");
  ASSERT_NE(set, nullptr);
  size_t vertices = 0;
  for (const Kvl_Mesh& part : set->parts) vertices += part.vertex_count;
  EXPECT_EQ(vertices, kRooms * 48) << "six walls and six skins a room";
  EXPECT_LE(kvl_heap_in_use() - before, kRooms * 16) << "bytes kept once the level is meshed";
  kvl_cache_destroy(nullptr);
}

TEST(KvlLighting, FactorTable) {
  const float pi = kPiF;
  struct Case {
    uint8_t mode;
    float rate, depth, t, expect;
  } cases[] = {
      {0, 3, 0.5f, 1.3f, 1.0f},           // steady
      {7, 3, 0.5f, 1.3f, 1.0f},           // unknown modes are steady
      {1, 0, 0, pi / 5, 1.0f},            // pulse, rate 2.5: crest
      {1, 0, 0, 3 * pi / 5, 0.5f},        // trough, depth 0.5
      {1, 0, 0.2f, 3 * pi / 5, 0.8f},     // depth 0.2
      {1, 1, 0, 3 * pi / 2, 0.5f},        // own rate
      {1, -2, -1, 0, 0.75f},              // negatives take the defaults; sin 0 is the middle
      {3, 0, 0, pi / 10, 1.0f},           // blink, rate 5: on
      {3, 0, 0, 3 * pi / 10, 0.0f},       // off, no depth: dark
      {3, 0, 0.3f, 3 * pi / 10, 0.7f},    // off with depth 0.3
      {3, 0, 2.0f, 3 * pi / 10, 0.0f},    // depth past 1 never goes negative
      {3, 2, 0, pi / 4, 1.0f},            // own rate: sin(pi/2)
      {3, 2, 0, 3 * pi / 4, 0.0f},        // own rate: sin(3pi/2)
      {3, 0, 0, 0, 0.0f},                 // sin 0 is not above 0
      {2, 0, 0, 0, 0.55f},                // flicker at t 0: noise 0, depth 0.45
      {2, 0, 0.2f, 0, 0.8f},
      {2, 0, 5.0f, 0, 0.0f},              // depth capped at 1
  };
  for (const Case& c : cases)
    EXPECT_NEAR(kvl_light_factor(c.mode, c.rate, c.depth, c.t), c.expect, 1e-4f)
        << int(c.mode) << " rate " << c.rate << " depth " << c.depth << " t " << c.t;
}

TEST(KvlLighting, FlickerIsSmoothNoiseWithinItsDepth) {
  // Rate 1: whole seconds are lattice points, halfway between two the
  // smoothstep weight is one half.
  for (int k = 0; k < 20; ++k) {
    const float a = kvl_light_factor(2, 1, 0, float(k));
    const float b = kvl_light_factor(2, 1, 0, float(k + 1));
    EXPECT_NEAR(kvl_light_factor(2, 1, 0, k + 0.5f), 0.5f * (a + b), 1e-4f) << k;
    // The smoothstep has zero slope at the lattice points.
    EXPECT_NEAR(kvl_light_factor(2, 1, 0, k + 0.001f), a, 1e-3f) << k;
  }
  float lo = 2, hi = -1;
  for (int i = 0; i < 2000; ++i) {
    const float f = kvl_light_factor(2, 0, 0.3f, i * 0.0137f);
    lo = std::min(lo, f), hi = std::max(hi, f);
  }
  EXPECT_GE(lo, 0.7f - 1e-5f);
  EXPECT_LE(hi, 1.0f + 1e-5f);
  EXPECT_LT(lo, 0.8f);  // it does move
  EXPECT_GT(hi, 0.9f);
  // The default rate is 9 per second: t = 1/9 is lattice point 1.
  EXPECT_NEAR(kvl_light_factor(2, 0, 0, 1.0f / 9), kvl_light_factor(2, 1, 0, 1.0f), 1e-3f);
}

Kvl_Entity light(uint8_t kind, Vec3 at) {
  Kvl_Entity e;
  e.kind = kind;
  e.position = at;
  return e;
}

TEST(KvlLighting, CameraLightThenEntityLightsWithDefaults) {
  Kvl level;
  level.volumes.push_back(room(1, {0, 0, 0}, {100, 100, 100}));
  level.entities.push_back(light(0, {1, 1, 1}));  // a start point gives no light
  level.entities.push_back(light(11, {1, 2, 3}));
  level.entities.push_back(light(12, {-1, -2, -3}));
  Kvl_Entity own = light(11, {0, 0, 500});  // outside every room
  own.colour[0] = 10, own.colour[1] = 20, own.colour[2] = 30;
  own.intensity = 2.0f;
  own.range = 33.0f;
  level.entities.push_back(own);
  Kvl_Entity alpha_only = light(12, {0, 0, 600});
  alpha_only.colour[3] = 1;  // not all four zero: the colour is black, not the default
  level.entities.push_back(alpha_only);

  Scene_Lighting l;
  l.shadows = true;
  l.atmo_present = true;
  l.shadow_range = 77;
  l.light_count = 9;
  const Vec3 offset{100, -50, 25};
  kvl_level_lighting(l, level, offset, 0.0f);
  EXPECT_TRUE(l.shadows);  // the rest of the block is left alone
  EXPECT_TRUE(l.atmo_present);
  EXPECT_EQ(l.shadow_range, 77);
  EXPECT_FLOAT_EQ(l.ambient[0], 0.05f);
  EXPECT_FLOAT_EQ(l.ambient[2], 0.06f);
  EXPECT_FLOAT_EQ(l.sun_dir[1], -1.0f);
  EXPECT_FLOAT_EQ(l.sun_color[2], 0.24f);
  EXPECT_FLOAT_EQ(l.sun_intensity, 0.25f);
  ASSERT_EQ(l.light_count, 5);

  const Scene_Light& cam = l.lights[0];
  EXPECT_EQ(cam.position[0], 0.0f);
  EXPECT_EQ(cam.range, 120.0f);
  EXPECT_FLOAT_EQ(cam.colour[1], 0.97f);
  EXPECT_EQ(cam.intensity, 1.0f);
  EXPECT_EQ(cam.cone_cos, 0.0f);

  const Scene_Light& warm = l.lights[1];
  EXPECT_FLOAT_EQ(warm.position[0], 101);
  EXPECT_FLOAT_EQ(warm.position[1], -48);
  EXPECT_FLOAT_EQ(warm.position[2], 28);
  EXPECT_FLOAT_EQ(warm.colour[0], 1.0f);
  EXPECT_FLOAT_EQ(warm.colour[1], 229 / 255.0f);
  EXPECT_FLOAT_EQ(warm.colour[2], 179 / 255.0f);
  EXPECT_FLOAT_EQ(warm.range, 0.65f * std::sqrt(3.0f) * 100);
  EXPECT_EQ(warm.intensity, 1.0f);
  for (float d : warm.direction) EXPECT_EQ(d, 0.0f);

  const Scene_Light& cool = l.lights[2];
  EXPECT_FLOAT_EQ(cool.colour[1], 247 / 255.0f);
  EXPECT_FLOAT_EQ(cool.colour[2], 224 / 255.0f);

  const Scene_Light& set = l.lights[3];
  EXPECT_FLOAT_EQ(set.colour[0], 10 / 255.0f);
  EXPECT_FLOAT_EQ(set.colour[2], 30 / 255.0f);
  EXPECT_EQ(set.range, 33.0f);
  EXPECT_EQ(set.intensity, 2.0f);

  EXPECT_EQ(l.lights[4].colour[0], 0.0f);
  EXPECT_EQ(l.lights[4].range, 90.0f);
}

TEST(KvlLighting, IntensityCarriesTheAnimationFactor) {
  Kvl level;
  Kvl_Entity e = light(11, {});
  e.intensity = 3.0f;
  e.anim_mode = 1;
  level.entities.push_back(e);
  Scene_Lighting l;
  kvl_level_lighting(l, level, {}, 3 * kPiF / 5);  // pulse trough: 0.5
  EXPECT_NEAR(l.lights[1].intensity, 1.5f, 1e-4f);
  level.entities[0].intensity = 0;  // not positive: 1
  kvl_level_lighting(l, level, {}, 3 * kPiF / 5);
  EXPECT_NEAR(l.lights[1].intensity, 0.5f, 1e-4f);
}

TEST(KvlLighting, FallbackRangeFromTheFirstContainingRoomClamped) {
  struct Case {
    Vec3 size;
    float expect;
  } cases[] = {
      {{10, 10, 10}, 90.0f},                       // 11.3 m -> 90
      {{100, 100, 100}, 0.65f * 173.20508f},       // within the band
      {{1000, 1000, 1000}, 720.0f},                // 1125.8 m -> 720
      {{0, 0, 0}, 90.0f},                          // holds only its centre
  };
  for (const Case& c : cases) {
    Kvl level;
    level.volumes.push_back(room(1, {}, c.size));
    EXPECT_NEAR(kvl_light_fallback_range(level, {0, 0, 0}), c.expect, 1e-2f) << c.size.x;
  }
  Kvl level;
  Kvl_Volume obstacle = room(1, {}, {400, 400, 400});
  obstacle.flags = 0;  // not solid: not a room
  level.volumes.push_back(obstacle);
  EXPECT_EQ(kvl_light_fallback_range(level, {}), 90.0f);
  level.volumes.push_back(room(2, {}, {200, 200, 200}));
  level.volumes.push_back(room(3, {}, {600, 600, 600}));
  EXPECT_NEAR(kvl_light_fallback_range(level, {}), 0.65f * length(Vec3{200, 200, 200}), 1e-2f);
  EXPECT_NEAR(kvl_light_fallback_range(level, {0, 0, 200}), 0.65f * length(Vec3{600, 600, 600}), 1e-2f);
  EXPECT_EQ(kvl_light_fallback_range(level, {0, 0, 900}), 90.0f);
  Kvl none;
  EXPECT_EQ(kvl_light_fallback_range(none, {}), 90.0f);
}

TEST(KvlLighting, SixteenLightsAtMostAndNothingAfterTheSixteenth) {
  Kvl level;
  Kvl_Entity tint = light(13, {});
  level.entities.push_back(tint);  // default colour (217, 230, 255), before the cap: applies
  for (int i = 0; i < 20; ++i) {
    level.entities.push_back(light(i % 2 ? 12 : 11, {float(i), 0, 0}));
    if (i == 14) {
      Kvl_Entity green = light(13, {});
      green.colour[1] = 255;
      level.entities.push_back(green);  // right after the 16th light: left out
    }
  }
  Kvl_Entity red = light(13, {});
  red.colour[0] = 255;
  level.entities.push_back(red);  // after the cap: left out
  Scene_Lighting l;
  kvl_level_lighting(l, level, {}, 0);
  ASSERT_EQ(l.light_count, 16);
  EXPECT_EQ(l.lights[15].position[0], 14.0f);  // the 15th light-giving entity is the last one kept
  EXPECT_NEAR(l.ambient[0], 0.05f + 0.04f * 217 / 255.0f, 1e-6f);
  EXPECT_NEAR(l.ambient[1], 0.05f + 0.04f * 230 / 255.0f, 1e-6f);
  EXPECT_NEAR(l.ambient[2], 0.06f + 0.04f, 1e-6f);
}

TEST(KvlLighting, GeneratedLevelLightsEverySecondBox) {
  std::vector<Dive_Box> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back(Dive_Box{{float(10 * i), 0, 0}, {float(10 * i + 6), 8, 24}});
  const Vec3 offset{1, 2, 3};
  struct Case {
    size_t count;
    int64_t lights;
  } cases[] = {{0, 1}, {1, 2}, {2, 2}, {3, 3}, {7, 5}, {30, 16}, {31, 16}, {40, 16}};
  for (const Case& c : cases) {
    Scene_Lighting l;
    l.shadows = true;
    generated_level_lighting(l, boxes.data(), c.count, offset);
    EXPECT_EQ(l.light_count, c.lights) << c.count;
    EXPECT_TRUE(l.shadows);
    EXPECT_FLOAT_EQ(l.ambient[1], 0.042f);
    EXPECT_FLOAT_EQ(l.sun_color[2], 0.3f);
    EXPECT_FLOAT_EQ(l.sun_intensity, 0.35f);
    EXPECT_FLOAT_EQ(l.lights[0].intensity, 1.2f);
    EXPECT_EQ(l.lights[0].range, 120.0f);
    for (int64_t i = 1; i < l.light_count; ++i) {
      const float x0 = float(10 * 2 * (i - 1));  // box 2 (i - 1)
      EXPECT_FLOAT_EQ(l.lights[i].position[0], 1 + x0 + 3);
      EXPECT_FLOAT_EQ(l.lights[i].position[1], 2 + 4);
      EXPECT_FLOAT_EQ(l.lights[i].position[2], 3 + 12);
      EXPECT_FLOAT_EQ(l.lights[i].range, 1.2f * 26.0f);
      EXPECT_FLOAT_EQ(l.lights[i].colour[1], 0.55f);
      EXPECT_FLOAT_EQ(l.lights[i].intensity, 0.8f);
    }
  }
}

TEST(KvlLighting, LevelOffsetIsAnchorFromCameraInMetres) {
  const Vec3 o = kvl_level_offset(Vec3i{5000, -2000, 1}, Vec3i{1000, 1000, 0});
  EXPECT_FLOAT_EQ(o.x, 4.0f);
  EXPECT_FLOAT_EQ(o.y, -3.0f);
  EXPECT_FLOAT_EQ(o.z, 0.001f);
  // Far ends saturate instead of overflowing.
  const Vec3 far = kvl_level_offset(Vec3i{INT64_MAX, 0, 0}, Vec3i{INT64_MIN, 0, 0});
  EXPECT_TRUE(std::isfinite(far.x));
  EXPECT_GT(far.x, 9e15f);
}

}  // namespace

}  // namespace kvl_mesh_test
}  // namespace
