// A small hand-built KVL level drawn offscreen as a dive draws it (level
// lighting, cached interior meshes, loose volumes) on lavapipe with
// validation on: lit walls, the window part, the room beyond a doorway and an
// obstacle at their projected pixels; a second fetch uploads nothing; the
// cache is released without a validation message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "view/kvl_mesh.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace kvl_mesh_gpu_test {

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 640, kH = 360;
const Vec3i kAnchor{250'000'000, -40'000, 7'000'000};

Kvl_Volume room(uint32_t id, Vec3 position, Vec3 size, uint8_t r, uint8_t g, uint8_t b) {
  Kvl_Volume v;
  v.id = id;
  v.kind = 0;
  v.flags = 1;
  v.position = position;
  v.size = size;
  v.colour[0] = r, v.colour[1] = g, v.colour[2] = b, v.colour[3] = 255;
  return v;
}

// Room A (20 x 12 x 20 m, sand) with a window in its back wall, joined by
// open links through its right wall to room B (16 x 10 x 16 m, green); a red
// obstacle box and a grey cylinder stand in A; a warm light in each room.
Kvl test_level() {
  Kvl level;
  Kvl_Volume a = room(1, {0, 0, 0}, {20, 12, 20}, 200, 150, 90);
  a.covers[int(Kvl_Face::BACK)] = Kvl_Cover::WINDOW;
  a.links.push_back(Kvl_Face_Link{Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, true});
  Kvl_Volume b = room(2, {18, 0, 0}, {16, 10, 16}, 60, 200, 80);
  b.links.push_back(Kvl_Face_Link{Kvl_Face::LEFT, 1, Kvl_Face::RIGHT, true});
  Kvl_Volume obstacle = room(3, {-6, -4, -4}, {2, 2, 2}, 230, 20, 20);
  obstacle.flags = 0;
  Kvl_Volume pillar = room(4, {-7, 0, 6}, {2, 2, 8}, 120, 120, 120);
  pillar.kind = 2;
  level.volumes = {a, b, obstacle, pillar};
  Kvl_Entity lamp_a;
  lamp_a.kind = 11;
  lamp_a.position = {0, 5, 0};
  Kvl_Entity lamp_b;
  lamp_b.kind = 12;
  lamp_b.position = {20, 4, 0};
  lamp_b.intensity = 1.5f;
  level.entities = {lamp_a, lamp_b};
  level.loaded = true;
  return level;
}

struct Px {
  int x = 0, y = 0;
};

class Kvl_Mesh_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    shapes_.cube = generate_cube_vertices(device_);
    shapes_.small_sphere = generate_sphere_vertices(device_, 12, 8);
    shapes_.cylinder = generate_cylinder_vertices(device_);
  }
  void TearDown() override {
    mesh_release(device_, shapes_.cube);
    mesh_release(device_, shapes_.small_sphere);
    mesh_release(device_, shapes_.cylinder);
    kvl_cache_destroy(device_);
    Renderer_Gpu_Test::TearDown();
  }

  // A frame lit as a dive into `level` lights it, seen from `eye` (level
  // metres) turned by `look`, of what `queue` queues.
  std::vector<uint8_t> render(const Kvl& level, Vec3 eye, Quat look, const std::function<void(Render_Frame&)>& queue) {
    Camera cam;
    cam.position = kAnchor + mm_from_m(to_f64(eye));
    cam.orientation = look;
    cam.fov_deg = 70.0f;
    cam.near = 0.05f;
    offset_ = kvl_level_offset(kAnchor, cam.position);
    Scene_Lighting lighting;
    kvl_level_lighting(lighting, level, offset_, 0.0f);
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, lighting, Vec4{0, 0, 0, 1}, nullptr,
                                             queue);
  }

  // One dive frame of `level` from `eye` (level metres) turned by `look`.
  std::vector<uint8_t> draw(const Kvl& level, Vec3 eye, Quat look) {
    const auto draw_level = [&](Render_Frame& f) {
      const Kvl_Mesh_Set& set = kvl_render_get(device_, "test-rooms.kvl", level);
      const size_t first = renderer_.draws.size();
      kvl_draw_parts(renderer_, f, set, level, offset_);
      part_draws_.assign(renderer_.draws.begin() + ptrdiff_t(first), renderer_.draws.end());
      kvl_draw_shapes(renderer_, f, level, shapes_, offset_);
      shape_draws_ = renderer_.draws.size() - first - part_draws_.size();
      view_proj_ = f.view_proj;
    };
    return render(level, eye, look, draw_level);
  }

  Px project(Vec3 level_point) const {
    const Vec3 rel = level_point + offset_;
    const Vec4 c = view_proj_ * Vec4{rel.x, rel.y, rel.z, 1.0f};
    return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW)), int(std::lround((0.5f - c.y / c.w * 0.5f) * kH))};
  }

  Rgba at(const std::vector<uint8_t>& px, Vec3 level_point) const {
    const Px p = project(level_point);
    EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < int(kW) && p.y < int(kH)) << p.x << ", " << p.y;
    return testing_support::pixel_at(px, kW, uint32_t(std::clamp(p.x, 0, int(kW) - 1)),
                                     uint32_t(std::clamp(p.y, 0, int(kH) - 1)));
  }

  Kvl_Shape_Meshes shapes_;
  std::vector<Mesh_Draw> part_draws_;  // the level parts the last draw queued
  size_t shape_draws_ = 0;             // and how many shapes
  Mat4 view_proj_;
  Vec3 offset_;
};

int sum(Rgba c) { return c.r + c.g + c.b; }

// Pixels of two pictures whose colours differ by more than 2 in a channel.
size_t differing_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t differ = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    int most = 0;
    for (size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[i + c]) - int(b[i + c])));
    differ += most > 2;
  }
  return differ;
}

// Pixels brighter than a dark wall.
size_t lit_pixels(const std::vector<uint8_t>& px) {
  size_t lit = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) lit += px[i] + px[i + 1] + px[i + 2] > 60;
  return lit;
}

TEST_F(Kvl_Mesh_Gpu_Test, LitRoomsWindowDoorwayAndShapes) {
  const Kvl level = test_level();

  // Looking back (-z) from the front of room A: the window fills the middle,
  // sand walls either side, the red obstacle low on the left.
  const std::vector<uint8_t> back = draw(level, {0, 0, 8}, Quat{});
  ASSERT_TRUE(testing_support::write_bmp(back, kW, kH, testing_support::build_dir() + "/kvl_mesh_window.bmp"));
  const Kvl_Mesh_Set& set = kvl_render_get(device_, "test-rooms.kvl", level);
  ASSERT_EQ(set.parts.size(), 3u);  // A walls, A window, B walls
  EXPECT_TRUE(set.parts[1].window);

  const Rgba glass = at(back, {2, 2, -10});
  EXPECT_GT(glass.b, glass.r + 15) << glass;  // blue-green glass
  EXPECT_GT(sum(glass), 90) << glass;
  const Rgba floor = at(back, {3, -6, -4});
  EXPECT_GT(floor.r, floor.b + 20) << floor;  // sand walls, lit
  EXPECT_GT(sum(floor), 120) << floor;
  const Rgba box = at(back, {-6, -4, -3});
  EXPECT_GT(box.r, 2 * box.g + 20) << box;
  EXPECT_GT(box.r, 2 * box.b + 20) << box;

  // Looking right (+x) from the left of room A: the wall around the doorway
  // is sand, and through it room B's green far wall.
  const Quat right = quat_axis_angle(Vec3{0, 1, 0}, -0.5f * kPiF);
  const std::vector<uint8_t> door = draw(level, {-6, 0, 0}, right);
  ASSERT_TRUE(testing_support::write_bmp(door, kW, kH, testing_support::build_dir() + "/kvl_mesh_doorway.bmp"));
  const Rgba far_wall = at(door, {26, 0, 0});
  EXPECT_GT(far_wall.g, far_wall.r + 30) << far_wall;
  EXPECT_GT(far_wall.g, far_wall.b + 30) << far_wall;
  const Rgba beside = at(door, {10, 0, 9});
  EXPECT_GT(beside.r, beside.b + 20) << beside;
  EXPECT_GT(sum(beside), 120) << beside;

  // The level's own lights count: with only the camera light the far room is darker.
  Kvl dark = level;
  dark.entities.clear();
  const std::vector<uint8_t> unlit = draw(dark, {-6, 0, 0}, right);
  EXPECT_GT(sum(far_wall), sum(at(unlit, {26, 0, 0})) + 20);
}

TEST_F(Kvl_Mesh_Gpu_Test, SecondFetchUploadsNothingAndDestroyIsClean) {
  const Kvl level = test_level();
  const int64_t errors_before = gpu_validation_error_count();
  Kvl_Mesh_Set& first = kvl_render_get(device_, "rooms-a.kvl", level);
  ASSERT_EQ(first.parts.size(), 3u);
  for (const Kvl_Mesh& p : first.parts) EXPECT_TRUE(mesh_valid(p.mesh));
  const std::vector<Kvl_Mesh> before = first.parts;
  // A later dive into the same level: no device is even needed, the set and
  // its buffers are the ones built first.
  Kvl_Mesh_Set& again = kvl_render_get(nullptr, "rooms-a.kvl", level);
  EXPECT_EQ(&again, &first);
  ASSERT_EQ(again.parts.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(again.parts[i].mesh.vertex_buffer, before[i].mesh.vertex_buffer);
    EXPECT_EQ(again.parts[i].mesh.index_buffer, before[i].mesh.index_buffer);
  }
  EXPECT_EQ(kvl_cache_size(), 1u);
  const std::vector<uint8_t> px = draw(level, {0, 0, 8}, Quat{});  // "test-rooms.kvl": a second set
  EXPECT_EQ(kvl_cache_size(), 2u);
  kvl_cache_destroy(device_);
  EXPECT_EQ(kvl_cache_size(), 0u);
  gpu_wait_for_idle(device_);
  EXPECT_EQ(gpu_validation_error_count(), errors_before);
}

// A grid of rooms joined along x by doorways, each in a colour of its own,
// every fifth with a window in its front wall: more parts than a level is
// drawn room by room with.
Kvl room_grid(int nx, int nz, Vec3 size) {
  Kvl level;
  for (int z = 0; z < nz; ++z)
    for (int x = 0; x < nx; ++x) {
      const uint32_t id = uint32_t(z * nx + x + 1);
      Kvl_Volume v = room(id, {size.x * float(x), 0, size.z * float(z)}, size, uint8_t(40 + id * 37 % 200),
                          uint8_t(id * 91 % 256), uint8_t(60 + id * 53 % 190));
      if (x > 0) v.links.push_back(Kvl_Face_Link{Kvl_Face::LEFT, id - 1, Kvl_Face::RIGHT, true});
      if (x + 1 < nx) v.links.push_back(Kvl_Face_Link{Kvl_Face::RIGHT, id + 1, Kvl_Face::LEFT, true});
      if (id % 5 == 0) v.covers[int(Kvl_Face::FRONT)] = Kvl_Cover::WINDOW;
      level.volumes.push_back(v);
    }
  Kvl_Entity lamp;
  lamp.kind = 11;
  lamp.position = {size.x * 3, 0, 0};
  level.entities = {lamp};
  level.loaded = true;
  return level;
}

TEST_F(Kvl_Mesh_Gpu_Test, AMergedLevelLooksAsItsRoomsDrawnOneByOne) {
  const Kvl level = room_grid(26, 26, {10, 8, 10});
  const size_t rooms_parts = kvl_mesh_build_lists(level).size();
  ASSERT_GT(rooms_parts, kKvlMergeAbove);
  // The same parts drawn room by room, under another name.
  Kvl_Prepared one_by_one;
  one_by_one.parts = kvl_mesh_build_lists(level);
  one_by_one.through_palette.assign(one_by_one.parts.size(), false);
  const Kvl_Mesh_Set& rooms = kvl_render_add(device_, "grid-rooms.kvl", std::move(one_by_one));
  ASSERT_EQ(rooms.parts.size(), rooms_parts);

  // Down the row of doorways from its first room, a little turned, so that
  // rooms of many colours and the windows show.
  const Quat look = quat_axis_angle(Vec3{0, 1, 0}, -0.5f * kPiF + 0.25f) * quat_axis_angle(Vec3{1, 0, 0}, -0.1f);
  const Vec3 eye{-2, 1, 2};
  const std::vector<uint8_t> merged = draw(level, eye, look);  // "test-rooms.kvl": merged
  const Kvl_Mesh_Set* set = kvl_render_find("test-rooms.kvl");
  ASSERT_NE(set, nullptr);
  EXPECT_LT(set->parts.size(), rooms_parts / 8);
  ASSERT_NE(set->palette, nullptr);

  const std::vector<uint8_t> apart =
      render(level, eye, look, [&](Render_Frame& f) { kvl_draw_parts(renderer_, f, rooms, level, offset_); });
  ASSERT_TRUE(testing_support::write_bmp(merged, kW, kH, testing_support::build_dir() + "/kvl_mesh_merged.bmp"));
  const size_t lit = lit_pixels(merged), differ = differing_pixels(merged, apart);
  const size_t pixels = size_t(kW) * kH;
  std::printf("merged level: %zu parts for %zu; lit %zu, differing %zu of %zu pixels\n", set->parts.size(),
              rooms_parts, lit, differ, pixels);
  EXPECT_GT(lit, pixels / 2);
  EXPECT_LE(differ, pixels / 1000);
}

TEST_F(Kvl_Mesh_Gpu_Test, AFrameOfALevelAtTheFormatsLimitQueuesTheNearestPartsAndShapesInView) {
  // 32,000 small rooms and 68,000 loose volumes among them, as a file may
  // hold: a frame queues at most 256 of the level's merged parts, within
  // the vertex budget, and 256 of its shapes; the rooms round the camera fill
  // the view.
  Kvl level = room_grid(200, 160, {4, 3, 4});
  ASSERT_EQ(level.volumes.size(), 32000u);
  for (uint32_t k = 0; k < 68000; ++k) {
    Kvl_Volume crate = room(40000 + k, level.volumes[k % 32000].position + Vec3{1, -1, 1}, {0.4f, 0.4f, 0.4f}, 200,
                            120, 60);
    crate.flags = 0;
    crate.kind = uint8_t(k % 4);
    level.volumes.push_back(crate);
  }
  kvl_index_build(level);
  const std::vector<uint8_t> px = draw(level, {300, 0, 300}, quat_axis_angle(Vec3{0, 1, 0}, 0.6f));
  const Kvl_Mesh_Set* set = kvl_render_find("test-rooms.kvl");
  ASSERT_NE(set, nullptr);
  size_t parts = 0, vertices = 0;
  for (const Mesh_Draw& draw : part_draws_) {
    const auto part = std::find_if(set->parts.begin(), set->parts.end(), [&](const Kvl_Mesh& p) {
      return p.mesh.vertex_buffer == draw.mesh.vertex_buffer;
    });
    ASSERT_NE(part, set->parts.end());
    ++parts;
    vertices += part->vertex_count;
  }
  const size_t shapes = shape_draws_;
  std::printf("level at the limit: %zu merged parts; a frame drew %zu of them (%zu vertices) and %zu shapes\n",
              set->parts.size(), parts, vertices, shapes);
  EXPECT_GE(parts, 1u);
  EXPECT_LT(parts, set->parts.size());
  EXPECT_LE(parts, kKvlDrawnPartsMax);
  EXPECT_LE(vertices, kKvlDrawnVerticesMax);
  EXPECT_EQ(shapes, kKvlDrawnShapesMax);
  EXPECT_GT(lit_pixels(px), size_t(kW) * kH / 2);
}

// Rooms nested round the camera, each a centimetre wider than the one
// inside it (no two alike), and 300 loose blocks piled before it: a frame
// queues rooms and shapes of at most 16 screens each by view_screen_share
// (each room fills the view; the blocks the nearest that fit), and the
// picture is the one every room and block drawn make. Closed rooms show the
// innermost alone, which hides the rest; rooms open below the 16 innermost.
// Rooms drawn one by one and merged alike. (Every room and 256 of the blocks
// were queued, each covering much of the view: a pile of 2,000 such rooms
// took minutes a frame.)
TEST_F(Kvl_Mesh_Gpu_Test, RoomsAndShapesPiledRoundTheCameraQueueAtMostSixteenScreensEach) {
  struct Row {
    uint32_t count;
    bool open_floor;
    size_t least, most;  // indices queued: 12 quads a closed room, 10 one open below
  };
  const Row rows[] = {{100, false, 72, 72}, {520, false, 72, 72}, {100, true, 16 * 60, 16 * 60}};
  for (const Row& row : rows) {
    const uint32_t count = row.count;
    SCOPED_TRACE(testing::Message() << count << (row.open_floor ? " open below" : " closed"));
    kvl_cache_destroy(device_);  // draw() names every level alike
    Kvl level;
    for (uint32_t i = 0; i < count; ++i) {
      const float grow = 0.01f * float(i);
      level.volumes.push_back(room(i + 1, {0, 0, 0}, Vec3{40 + grow, 30 + grow, 40 + grow}, uint8_t(60 + i % 150),
                                   120, uint8_t(200 - i % 100)));
      if (row.open_floor) level.volumes.back().covers[int(Kvl_Face::BOTTOM)] = Kvl_Cover::OPEN;
    }
    for (uint32_t k = 0; k < 300; ++k) {
      Kvl_Volume block = room(10000 + k, {0, -2, -12}, {6, 6, 6}, 220, 200, 40);
      block.flags = 0;
      level.volumes.push_back(block);
    }
    level.loaded = true;
    kvl_index_build(level);
    const std::vector<uint8_t> bounded = draw(level, {0, 0, 0}, Quat{});
    const Kvl_Mesh_Set* set = kvl_render_find("test-rooms.kvl");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->tree.nodes.empty(), count == 100u);

    size_t indices = 0;
    for (const Mesh_Draw& d : part_draws_) indices += d.index_count > 0 ? d.index_count : d.mesh.index_count;
    EXPECT_GE(indices, row.least);
    EXPECT_LE(indices, row.most);
    EXPECT_LE(part_draws_.size(), 16u);
    const Kvl_Index* index = kvl_index_of(level);
    ASSERT_NE(index, nullptr);
    Box3 block = index->shapes.boxes[count];
    for (int i = 0; i < 3; ++i) block.lo[i] += (&offset_.x)[i], block.hi[i] += (&offset_.x)[i];
    const float share = view_screen_share(view_proj_, block);
    ASSERT_GT(share, 0.05f);
    EXPECT_GE(shape_draws_, 1u);
    EXPECT_LE(float(shape_draws_) * share, 16.0f + 1e-3f);
    EXPECT_GT(float(shape_draws_ + 1) * share, 16.0f - 1e-3f);

    // Every room and block drawn.
    const std::vector<uint8_t> all = render(level, {0, 0, 0}, Quat{}, [&](Render_Frame& f) {
      for (const Kvl_Mesh& part : set->parts)
        draw_mesh_lit(renderer_, f, part.mesh, mat4_translation(offset_),
                      Vec4{part.colour[0], part.colour[1], part.colour[2], part.colour[3]}, 0.2f, 0.8f, 0.0f,
                      part.texture, Vec3{}, false, 0, Vec4{}, 0.0f);
      for (uint32_t k = count; k < level.volumes.size(); ++k) {
        const Kvl_Volume& v = level.volumes[k];
        draw_mesh_lit(renderer_, f, shapes_.cube,
                      mat4_translation(offset_ + v.position) * mat4_from_quat(v.rotation) * mat4_scale(v.size),
                      Vec4{v.colour[0] / 255.0f, v.colour[1] / 255.0f, v.colour[2] / 255.0f, 1.0f}, 0.5f, 0.5f, 0.0f,
                      nullptr, Vec3{}, false, 0, Vec4{}, 0.0f);
      }
    });
    const size_t lit = lit_pixels(bounded), differ = differing_pixels(bounded, all);
    const size_t pixels = size_t(kW) * kH;
    std::printf("%u nested rooms%s and 300 blocks: %zu room draws of %zu indices, %zu block draws; lit %zu, "
                "differing %zu of %zu pixels\n",
                count, row.open_floor ? " open below" : "", part_draws_.size(), indices, shape_draws_, lit, differ,
                pixels);
    EXPECT_GT(lit, pixels / 4);
    EXPECT_LE(differ, pixels / 1000);
  }
}

}  // namespace

}  // namespace kvl_mesh_gpu_test
}  // namespace
