// The scene's coverage records: which bodies have one, the registry folded
// in by frame code, the frame's scan from the ship's world position, and
// their release with the scene.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene_fixture.h"
#include "world/scene_coverage.h"
#include "world/scene_frames.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_coverage_test {

namespace {

Tile_Key cell(uint64_t face, uint64_t level, uint64_t u, uint64_t v) { return tile_key_pack(face, level, u, v); }

}  // namespace

class Scene_Coverage : public ::testing::Test {
 protected:
  int64_t find(const char* code) {
    const int64_t i = spawn_frame_find(b.scene, code);
    EXPECT_GE(i, 0) << code;
    return i;
  }
  Built_Scene b{scene_fixture_text()};
};

TEST_F(Scene_Coverage, OnlyPlanetsAndMoonsHaveRecords) {
  ASSERT_TRUE(b.ok);
  int64_t pad = -1;
  for (size_t i = 0; i < b.scene.bodies.size(); ++i)
    if (b.scene.bodies[i].frame == Body_Frame::Pad) pad = int64_t(i);
  ASSERT_GE(pad, 0);
  struct Case {
    const char* what;
    int64_t body;
    bool has;
  };
  const Case cases[] = {
      {"the star", 0, false},
      {"planet p0", find("p0"), true},
      {"moon m0.1", find("m0.1"), true},
      {"gas planet p1", find("p1"), true},
      {"moon of the gas planet", find("m1.0"), true},
      {"station", find("s0"), false},
      {"facility", find("f0"), false},
      {"pad", pad, false},
      {"index -1", -1, false},
      {"index past the list", int64_t(b.scene.bodies.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Coverage* first = coverage_for(b.scene, c.body);
    EXPECT_EQ(first != nullptr, c.has);
    if (!first) continue;
    EXPECT_EQ(coverage_for(b.scene, c.body), first);  // created once, then found
    const Body_Key key = scene_body_key(b.scene.bodies[size_t(c.body)]);
    EXPECT_EQ(&b.scene.coverage.at(key), first);
    EXPECT_EQ(coverage_body_of(b.scene, key), c.body);
  }
  EXPECT_EQ(b.scene.coverage.size(), 4u);
  EXPECT_EQ(coverage_body_of(b.scene, body_key_planet(40)), -1);
}

TEST_F(Scene_Coverage, RegistryIsFoldedByFrameCode) {
  ASSERT_TRUE(b.ok);
  const Tile_Key k1 = cell(0, 6, 3, 4), k2 = cell(2, 10, 500, 7), k3 = cell(4, 8, 1, 1);
  const std::vector<Coverage_Registry_Entry> entries = {
      {"p0", {k1, cell(6, 1, 0, 0), k2, cell(0, 3, 8, 0)}},  // two values that are no cells
      {"m0.1", {k3, kCoverageWholeBody}},
      {"p9", {k1}},    // no such planet
      {"m0.7", {k1}},  // no such moon
      {"s0", {k1}},    // a station has no ground to survey
      {"x1", {k1}},
      {"", {k1}},
  };
  coverage_fold_registry(b.scene, entries);
  ASSERT_EQ(b.scene.coverage.size(), 2u);
  const Coverage& p0 = *coverage_for(b.scene, find("p0"));
  EXPECT_EQ(p0.cells, (Tile_Key_Set{k1, k2}));
  EXPECT_TRUE(p0.unfiled.empty());
  EXPECT_FALSE(p0.whole_body);
  const Coverage& m01 = *coverage_for(b.scene, find("m0.1"));
  EXPECT_EQ(m01.cells, (Tile_Key_Set{k3}));
  EXPECT_TRUE(m01.whole_body);

  // A later list adds to what is there.
  const std::vector<Coverage_Registry_Entry> more = {{"p0", {k3}}};
  coverage_fold_registry(b.scene, more);
  EXPECT_EQ(coverage_for(b.scene, find("p0"))->cells.size(), 3u);
}

TEST_F(Scene_Coverage, ScanFollowsTheShipInTheBodysOwnFrame) {
  ASSERT_TRUE(b.ok);
  // A tilted, turned body: the cells are those of the body-frame direction
  // under the ship, not of its world direction.
  const int64_t i = find("p0");
  Scene_Body& body = b.scene.bodies[size_t(i)];
  body.tilt = normalize(Quat{0.2f, 0.1f, -0.3f, 0.9f});
  body.spin_angle = 1.1;
  const double radius = body.radius;
  const Vec3d dir = normalize(Vec3d{0.4, 0.7, -0.6});
  struct Case {
    double altitude;
    int marks;
  };
  const Case cases[] = {{25000, 0}, {12000, 9}, {4000, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.altitude);
    b.scene.coverage.clear();
    const Vec3i ship = body_pose_to_world(body, dir * (radius + c.altitude), Quat{}).position;
    EXPECT_EQ(coverage_scan_ship(b.scene, i, ship), c.marks);
    const Coverage& cov = *coverage_for(b.scene, i);
    if (c.marks == 0) {
      EXPECT_TRUE(cov.cells.empty());
      continue;
    }
    for (int level : {6, 8, 10})
      EXPECT_EQ(cov.cells.count(tile_key(dir, level)), level == 6 || c.marks == 27 ? 1u : 0u) << level;
    EXPECT_EQ(cov.unfiled.front(), tile_key(dir, 6));
  }
  // A body probed as a whole, and bodies without records, are not scanned.
  const Vec3i low = body_pose_to_world(body, dir * (radius + 3000), Quat{}).position;
  coverage_for(b.scene, i)->whole_body = true;
  EXPECT_EQ(coverage_scan_ship(b.scene, i, low), 0);
  EXPECT_EQ(coverage_scan_ship(b.scene, find("s0"), b.scene.bodies[size_t(find("s0"))].position), 0);
  EXPECT_EQ(coverage_scan_ship(b.scene, -1, low), 0);
}

TEST_F(Scene_Coverage, RecordsGoWithTheScene) {
  ASSERT_TRUE(b.ok);
  mark(*coverage_for(b.scene, find("p0")), cell(0, 6, 1, 1));
  mark(*coverage_for(b.scene, find("m0.0")), cell(0, 6, 1, 2));
  system_scene_destroy(b.scene);
  EXPECT_TRUE(b.scene.coverage.empty());
  // A new scene starts with none.
  const bool was = headless_mode;
  headless_mode = true;
  ASSERT_TRUE(system_scene_from_bytes(b.scene, false, scene_fixture_text(), {}, false));
  headless_mode = was;
  EXPECT_TRUE(b.scene.coverage.empty());
}

}  // namespace scene_coverage_test
}  // namespace
