#include <gtest/gtest.h>

#include <cmath>

#include "render/renderer.h"
#include "scene_fixture.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"
#include "terrain/terrain_height.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_surface_test {

namespace {

void expect_near(Vec3d a, Vec3d b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

Scene_Body body_at(Vec3i pos, Quat tilt, double spin) {
  Scene_Body b;
  b.position = pos;
  b.tilt = tilt;
  b.spin_angle = spin;
  b.radius = 1000;
  return b;
}

}  // namespace

TEST(BodyFrame, Rotations) {
  // No tilt and no spin: the body frame is the world; a zero tilt (bodies
  // that never turn) acts the same.
  for (Quat q : {Quat{0, 0, 0, 1}, Quat{0, 0, 0, 0}}) {
    const Scene_Body b = body_at({}, q, 0);
    expect_near(body_frame_rotate(b, {1, 2, 3}, false), {1, 2, 3}, 1e-12);
    expect_near(body_frame_rotate(b, {1, 2, 3}, true), {1, 2, 3}, 1e-12);
  }
  // A quarter turn of spin takes body +X to world -Z.
  const Scene_Body spun = body_at({}, Quat{0, 0, 0, 1}, kPi / 2);
  expect_near(body_frame_rotate(spun, {1, 0, 0}, false), {0, 0, -1}, 1e-12);

  // Tilt and spin together: world = tilt(spin(v)), and the inverse undoes it.
  const Quat tilt = quat_axis_angle(Vec3{1, 0, 0}, 0.4f);
  const Scene_Body b = body_at({}, tilt, 1.1);
  const Vec3d v{0.3, -0.7, 2.0};
  const Vec3d w = body_frame_rotate(b, v, false);
  expect_near(w, rotate(to_f64(tilt), rotate(Quatd{0, std::sin(0.55), 0, std::cos(0.55)}, v)), 1e-6);
  expect_near(body_frame_rotate(b, w, true), v, 1e-12);
  // The orientation quaternion turns vectors the same way.
  expect_near(rotate(body_orientation(b), v), w, 1e-6);
}

TEST(BodyFrame, LatLonRoundTrip) {
  const Scene_Body b = body_at({123456789, -987654321, 5}, quat_axis_angle(Vec3{0.3f, 1, 0.2f}, 0.7f), 2.5);
  struct Case {
    double lat, lon;
  };
  const Case cases[] = {{0.0, 0.0}, {0.5, 1.0}, {-1.2, -2.9}, {1.5, 3.0}, {-0.01, 0.02}};
  for (const Case& c : cases) {
    const Vec3d p = terrain_dir(c.lat, c.lon) * 2.0e6;
    const World_Pose w = body_pose_to_world(b, p, Quat{});
    double lat = 9;
    const double lon = body_lat_lon(b, w.position, lat);
    EXPECT_NEAR(lat, c.lat, 1e-6) << c.lat << "," << c.lon;
    EXPECT_NEAR(lon, c.lon, 1e-6) << c.lat << "," << c.lon;
  }
  // Within 1 m of the centre there is no direction.
  double lat = 9;
  EXPECT_EQ(body_lat_lon(b, b.position + Vec3i{500, 500, 500}, lat), 0.0);
  EXPECT_EQ(lat, 0.0);
  EXPECT_EQ(body_lat_lon(b, b.position, lat), 0.0);
}

// A place taken against a body before it moved and turned is the same
// latitude, longitude and distance against it afterwards.
TEST(BodyFrame, CarryKeepsThePlaceOnAMovedAndTurnedBody) {
  Scene_Body b = body_at({-4000000000, 700000000, 15000000}, quat_axis_angle(Vec3{0.3f, 0, 1}, 0.4f), 2.9);
  b.prev_position = b.position;
  b.prev_spin_angle = b.spin_angle;
  const double lat = 0.6, lon = -2.2, r = 6.1e5;
  const Vec3i before = body_pose_to_world(b, terrain_dir(lat, lon) * r, Quat{}).position;
  // 15 km along the orbit and a turn across the wrap of the angle.
  b.position = b.position + Vec3i{9000000, -3000000, 11000000};
  b.spin_angle = 2.9 + 0.7 - 2 * kPi;
  const Vec3i after = body_carry(b, before);
  double got_lat = 0;
  const double got_lon = body_lat_lon(b, after, got_lat);
  EXPECT_NEAR(got_lat, lat, 1e-8);
  EXPECT_NEAR(got_lon, lon, 1e-8);
  EXPECT_NEAR(length(m_between(b.position, after)), r, 0.002);
  // A body that neither moved nor turned leaves the place as it was.
  b.prev_position = b.position;
  b.prev_spin_angle = b.spin_angle;
  EXPECT_LE(length(m_between(after, body_carry(b, after))), 0.002);
}

TEST(BodyFrame, PoseToWorldRotation) {
  const Quat tilt = quat_axis_angle(Vec3{0, 0, 1}, 0.3f);
  const Scene_Body b = body_at({1000, 2000, 3000}, tilt, 0.8);
  const Quat local = quat_axis_angle(Vec3{1, 0, 0}, 0.25f);
  const World_Pose w = body_pose_to_world(b, {10.0004, 0, 0}, local);
  const Quatd want = normalize(body_orientation(b) * to_f64(local));
  EXPECT_NEAR(w.rotation.x, want.x, 1e-6);
  EXPECT_NEAR(w.rotation.w, want.w, 1e-6);
  // Truncated toward zero per axis after the rotation.
  const Vec3d off = body_frame_rotate(b, {10.0004, 0, 0}, false);
  EXPECT_EQ(w.position, (Vec3i{1000 + int64_t(off.x * 1000), 2000 + int64_t(off.y * 1000), 3000 + int64_t(off.z * 1000)}));
}

TEST(SurfacePose, HeightAndOrientation) {
  Built_Scene s(R"({"schema":1,"planets":[{"name":"Big","radius_m":1000000,"type":"gas"}]})");
  ASSERT_TRUE(s.ok);
  const Scene_Body& body = s.scene.bodies[1];
  const float fov = 60;
  const double tan_half = std::tan(30.0 * kPi / 180.0);
  struct Case {
    double width;
    double want_altitude;  // above the ground (no terrain here)
  };
  const Case cases[] = {
      {1000, 500 / tan_half},  // a small view hangs D over the ground
      {2.0e6, std::max(0.05e6, 1.0e6 / tan_half - 1.0e6)},  // wider than 1.5 R: from the centre
      {1.0, 12.0},  // never lower than 12 m
  };
  for (const Case& c : cases) {
    const Camera cam = surface_pose(s.scene, 1, 0.3, -1.0, c.width, 0.0, fov);
    const double alt = length(m_between(body.position, cam.position)) - body.radius;
    EXPECT_NEAR(alt, c.want_altitude, 0.01 + 1e-6 * c.want_altitude) << c.width;
    EXPECT_EQ(cam.fov_deg, fov);
    EXPECT_EQ(cam.near, 0.5f);
    // Looking straight down: the camera's -z is the local down.
    const Vec3d up = normalize(m_between(body.position, cam.position));
    const Vec3d look = to_f64(rotate(cam.orientation, Vec3{0, 0, -1}));
    expect_near(look, -up, 1e-5);
    // Heading 0: the top of the screen (+y) points north, toward +Y.
    const Vec3d top = to_f64(rotate(cam.orientation, Vec3{0, 1, 0}));
    EXPECT_GT(top.y, 0.9 * std::cos(0.3));
  }
  // A quarter heading turns the top of the screen from north to n x u
  // (at lat 0, lon 0 with no tilt: north +Y, up +X, so -Z).
  const Camera quarter = surface_pose(s.scene, 1, 0.0, 0.0, 1000, kPi / 2, fov);
  expect_near(to_f64(rotate(quarter.orientation, Vec3{0, 1, 0})), {0, 0, -1}, 1e-5);
  expect_near(to_f64(rotate(quarter.orientation, Vec3{1, 0, 0})), {0, -1, 0}, 1e-5);
}

TEST(SurfacePose, OverAPoleAndOnAPoint) {
  Built_Scene s(R"({"schema":1,"planets":[{"radius_m":500000},{"radius_m":0}]})");
  ASSERT_TRUE(s.ok);
  // Over the north pole the spin axis is up: the fallback axes give north.
  const Camera pole = surface_pose(s.scene, 1, kPi / 2, 0.0, 1000, 0.0, 60);
  for (float v : {pole.orientation.x, pole.orientation.y, pole.orientation.z, pole.orientation.w})
    EXPECT_TRUE(std::isfinite(v));
  const Vec3d look = to_f64(rotate(pole.orientation, Vec3{0, 0, -1}));
  expect_near(look, {0, -1, 0}, 1e-5);
  // A body of zero radius still yields a finite camera at least 12 m out.
  const Camera dot = surface_pose(s.scene, 2, 0.2, 0.2, 0.0, 0.0, 60);
  EXPECT_GE(length(m_between(s.scene.bodies[2].position, dot.position)), 11.999);
}

TEST(TerrainParamsFor, Cases) {
  Built_Scene s(R"({"schema":1,"planets":[
      {"name":"gas","type":"gas","terrain_seed":5,"radius_m":7e7},
      {"name":"seedless","type":"rock","radius_m":1e6},
      {"name":"airy","type":"rock","terrain_seed":11,"radius_m":6000000.3,"atmo_density":0.3,"sea_m":-40,
       "moons":[{"name":"m0","terrain_seed":12,"radius_m":2e5},{"name":"m1","radius_m":1e5}]},
      {"name":"thick","type":"ice","terrain_seed":13,"radius_m":2e6,"atmo_density":0.9}],
    "pads":[{"planet":2,"moon":0,"lat_rad":0.1,"lon_rad":0.2,"radius_m":100},
            {"planet":2,"moon":1,"lat_rad":0.5,"radius_m":60},
            {"planet":2,"moon":0,"lat_rad":0.2,"radius_m":101},
            {"planet":2,"moon":0,"lat_rad":0.3,"radius_m":102},
            {"planet":2,"moon":0,"lat_rad":0.4,"radius_m":103},
            {"planet":2,"moon":0,"lat_rad":0.5,"radius_m":104}]})");
  ASSERT_TRUE(s.ok);
  const auto& B = s.scene.bodies;  // star, gas, seedless, airy, m0, m1, thick
  for (size_t i : {0, 1, 2, 5}) {
    const Terrain_Params p = terrain_params_for(s.scene, B[i]);
    EXPECT_FALSE(p.has_terrain) << i;
    EXPECT_EQ(p.material, "") << i;
    EXPECT_EQ(p.seed, 0u) << i;
  }
  const Terrain_Params airy = terrain_params_for(s.scene, B[3]);
  EXPECT_TRUE(airy.has_terrain);
  EXPECT_EQ(airy.material, "rock");
  EXPECT_EQ(airy.seed, 11u);
  EXPECT_DOUBLE_EQ(airy.air, 0.5);
  EXPECT_DOUBLE_EQ(airy.crater_strength, 0.5);
  EXPECT_EQ(airy.sea_m, -40);
  EXPECT_EQ(airy.radius_m, double(6000000.3f));  // the body's float radius, widened
  ASSERT_EQ(airy.flat_count, 4);  // five pads on the planet: the first four
  const double want_lat[4] = {0.1, 0.2, 0.3, 0.4};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(airy.flats[k].lat_rad, want_lat[k]);
  EXPECT_EQ(airy.flats[0].lon_rad, 0.2);
  EXPECT_EQ(airy.flats[0].radius_m, 100);

  const Terrain_Params m0 = terrain_params_for(s.scene, B[4]);
  EXPECT_TRUE(m0.has_terrain);
  EXPECT_EQ(m0.material, "rock");
  EXPECT_EQ(m0.crater_strength, 1);
  EXPECT_EQ(m0.air, 0);
  ASSERT_EQ(m0.flat_count, 1);  // the pad on moon 1 of planet 2 flattens the moon, not the planet
  EXPECT_EQ(m0.flats[0].lat_rad, 0.5);

  const Terrain_Params thick = terrain_params_for(s.scene, B[6]);
  EXPECT_EQ(thick.air, 1);
  EXPECT_EQ(thick.crater_strength, 0);
  EXPECT_EQ(thick.material, "ice");

  terrain_craters_off = true;
  EXPECT_EQ(terrain_params_for(s.scene, B[4]).crater_strength, 0);
  EXPECT_EQ(terrain_params_for(s.scene, B[3]).crater_strength, 0);
  terrain_craters_off = false;

  // A body whose indices point nowhere has no terrain.
  Scene_Body stray = B[4];
  stray.moon = 7;
  EXPECT_FALSE(terrain_params_for(s.scene, stray).has_terrain);
  stray.index = 9;
  EXPECT_FALSE(terrain_params_for(s.scene, stray).has_terrain);
}

}  // namespace scene_surface_test
}  // namespace
