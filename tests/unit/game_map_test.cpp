// The maps' pure pieces of the frame loop: the map's drawing camera and the
// choice of the world-pass branch.
#include <gtest/gtest.h>

#include <cmath>

#include "game/game_map.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_map_test {

// The drawing camera sits at the map eye in millimetres (one map unit drawn
// as one metre), looks with the view's orientation and a 65 degree field.
TEST(GameMap, MapCameraIsTheViewsEyeInMillimetres) {
  struct Row {
    float yaw, pitch, distance;
    Vec3 target;
  };
  const Row rows[] = {{0.6f, 0.7f, 34.0f, {0, 0, 0}}, {0.0f, 0.0f, 3.0f, {1, 2, 3}}, {-2.0f, -1.5f, 60000.0f, {5, 0, -7}}};
  Camera main;
  main.fov_deg = 40;
  main.near = 0.05f;
  for (const Row& r : rows) {
    Map3d_View v;
    v.yaw = r.yaw;
    v.pitch = r.pitch;
    v.distance = r.distance;
    v.target = r.target;
    const Camera c = map_view_camera(v, main);
    EXPECT_EQ(c.fov_deg, 65.0f);
    EXPECT_EQ(c.near, main.near);
    // The eye: target + R(q)(0, 0, distance), q = yaw about +Y then pitch about +X.
    const double cy = std::cos(r.yaw), sy = std::sin(r.yaw), cp = std::cos(r.pitch), sp = std::sin(r.pitch);
    const double ex = r.target.x + r.distance * sy * cp;
    const double ey = r.target.y - r.distance * sp;
    const double ez = r.target.z + r.distance * cy * cp;
    const double tol = 1e-5 * r.distance * 1000 + 2;
    EXPECT_NEAR(double(c.position.x), ex * 1000, tol);
    EXPECT_NEAR(double(c.position.y), ey * 1000, tol);
    EXPECT_NEAR(double(c.position.z), ez * 1000, tol);
    // It looks from the eye at the target: its -z axis.
    const Vec3 fwd = rotate(c.orientation, Vec3{0, 0, -1});
    const Vec3 want = normalize(Vec3{float(r.target.x - ex), float(r.target.y - ey), float(r.target.z - ez)});
    EXPECT_NEAR(dot(fwd, want), 1.0f, 1e-5f);
  }
}

// The surface map covers the system map while it is open on a body of the
// scene; without a scene neither is drawn.
TEST(GameMap, WorldPassBranch) {
  struct Row {
    bool map_open, scene;
    bool surface_open;
    int64_t body;
    Map_Branch want;
  };
  const Row rows[] = {
      {false, true, false, -1, Map_Branch::None},   {true, true, false, -1, Map_Branch::System},
      {true, false, false, -1, Map_Branch::None},   {true, true, true, 2, Map_Branch::Surface},
      {true, true, true, 3, Map_Branch::System},    // a body the scene does not have
      {true, true, true, -1, Map_Branch::System},  {true, false, true, 2, Map_Branch::None},
  };
  for (const Row& r : rows) {
    Surface_Map_View s;
    s.open = r.surface_open;
    s.body = r.body;
    EXPECT_EQ(map_branch(r.map_open, r.scene, s, 3), r.want) << r.map_open << r.scene << r.surface_open << r.body;
  }
}

}  // namespace game_map_test
}  // namespace
