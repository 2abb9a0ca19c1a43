#include <gtest/gtest.h>

#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_collide.h"
#include "flight/flight_cruise.h"
#include "flight_fixture.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_collide_test {

namespace {

const Vec3i kCentre{7000000000, -3000000, 12345};

Vec3i at(Vec3d offset_m) { return kCentre + mm_from_m(offset_m); }

}  // namespace

TEST(SphereCollide, PushOutCases) {
  struct Case {
    const char* what;
    Vec3d previous;  // m from the centre
    Vec3d current;
    Vec3 velocity;
    float radius;
    bool pushed;
    Vec3d expect_dir;  // where the ship ends up, as a direction from the centre
    float impact;
  } cases[] = {
      // Radius 100: skin at 108, push-out to 108.216.
      {"resting inside the skin", {0, 105, 0}, {0, 105, 0}, {0, 0, 0}, 100, true, {0, 1, 0}, 0},
      {"moving in from above", {0, 110, 0}, {0, 104, 0}, {0, -30, 0}, 100, true, {0, 1, 0}, 30},
      // A step that crosses the whole sphere stops at the first crossing,
      // on the near side, not pushed out on the far side.
      {"tunnelling through", {-200, 0, 0}, {200, 0, 0}, {24000, 0, 0}, 100, true, {-1, 0, 0}, 24000},
      {"grazing outside the skin", {-200, 109, 0}, {200, 109, 0}, {1000, 0, 0}, 100, false, {}, 0},
      {"sliding along it", {0, 107, 0}, {1, 107, 0}, {60, 0, 0}, 100, true, {0, 1, 0}, 0},
      {"at the centre", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 100, true, {0, 1, 0}, 0},
      {"radius 0 never collides", {0, 1, 0}, {0, 0, 0}, {0, -5, 0}, 0, false, {}, 0},
      {"far outside the reach", {0, 1000, 0}, {0, 1000, 0}, {0, -5, 0}, 100, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ship_State s;
    s.position = at(c.current);
    s.remainder = {0.5f, 0.5f, 0.5f};
    s.velocity = c.velocity;
    Collision_Hit hit;
    double reach = length(c.current - c.previous);
    bool impact = sphere_collide(s, at(c.previous), kCentre, c.radius, reach, "Rock", hit);
    EXPECT_EQ(hit.hit, c.pushed);
    EXPECT_EQ(impact, c.impact > 0);
    EXPECT_NEAR(hit.impact, c.impact, c.impact * 1e-5f);
    if (!c.pushed) {
      EXPECT_EQ(s.position, at(c.current));
      continue;
    }
    Vec3d off = m_between(kCentre, s.position);
    EXPECT_NEAR(length(off), 1.002 * (c.radius + 8.0), 0.002);
    EXPECT_NEAR(dot(normalize(off), c.expect_dir), 1.0, 1e-6);
    EXPECT_EQ(s.remainder, (Vec3{0, 0, 0}));
    EXPECT_LE(dot(s.velocity, to_f32(c.expect_dir)), 1e-3f);  // nothing left going inward
    EXPECT_EQ(hit.name, "Rock");
  }
}

TEST(SphereCollide, StrongestImpactNamesTheHit) {
  Collision_Hit hit;
  Ship_State s;
  auto bump = [&](float speed, const char* name) {
    s.position = at({0, 105, 0});
    s.velocity = {0, -speed, 0};
    sphere_collide(s, s.position, kCentre, 100, 0, name, hit);
  };
  bump(5, "first");
  bump(2, "weaker");
  EXPECT_EQ(hit.name, "first");
  EXPECT_EQ(hit.impact, 5.0f);
  bump(5, "as strong");  // an equal impact takes the name
  EXPECT_EQ(hit.name, "as strong");
  collision_hit_reset(hit);
  EXPECT_FALSE(hit.hit);
  EXPECT_EQ(hit.body, -1);
  EXPECT_TRUE(hit.name.empty());
}

TEST(CollisionResponse, ConsequencesByImpact) {
  struct Case {
    float impact;
    bool sound;
    float volume;
    bool collision_toast;
    bool stops;
  } cases[] = {
      {0.0f, false, 0, false, false},   {3.0f, false, 0, false, false},  {3.5f, true, 0.25f, false, false},
      {20.0f, true, 0.25f, false, false}, {20.5f, true, 0.25f, false, true}, {60.0f, true, 0.5f, false, true},
      {60.5f, true, 60.5f / 120, true, true}, {240.0f, true, 1.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impact);
    Collision_Hit hit;
    hit.hit = true;
    hit.impact = c.impact;
    hit.name = "Vesta";
    Cruise_State cruise;
    cruise.phase = Cruise_Phase::Cruising;
    cruise.speed = 5000;
    float lever = 0.8f;
    Flight_Events ev;
    collision_response(hit, cruise, lever, ev);
    ASSERT_EQ(ev.sounds.size(), c.sound ? 1u : 0u);
    if (c.sound) {
      EXPECT_EQ(ev.sounds[0].sfx, Sfx::Clank);
      EXPECT_FLOAT_EQ(ev.sounds[0].volume, c.volume);
    }
    size_t toasts = 0;
    if (c.collision_toast) {
      ASSERT_GT(ev.toasts.size(), toasts);
      EXPECT_EQ(ev.toasts[toasts].text, "COLLISION: Vesta");
      EXPECT_EQ(ev.toasts[toasts].colour, rgba_pack(255, 120, 80));
      ++toasts;
    }
    if (c.stops) {
      EXPECT_EQ(lever, 0.0f);
      EXPECT_EQ(cruise.phase, Cruise_Phase::Off);
      EXPECT_EQ(cruise.speed, 0.0);
      ASSERT_GT(ev.toasts.size(), toasts);
      EXPECT_EQ(ev.toasts[toasts].text, "CRUISE DISENGAGED - contact");
      EXPECT_EQ(ev.toasts[toasts].colour, rgba_pack(255, 170, 90));
      ++toasts;
    } else {
      EXPECT_EQ(lever, 0.8f);
      EXPECT_EQ(cruise.phase, Cruise_Phase::Cruising);
    }
    EXPECT_EQ(ev.toasts.size(), toasts);
  }
  // A hard contact with the drive off stops the lever without a cruise toast;
  // charging is ended as well.
  Collision_Hit hit;
  hit.hit = true;
  hit.impact = 25;
  Cruise_State off, charging;
  charging.phase = Cruise_Phase::Charging;
  float lever = 1;
  Flight_Events ev;
  collision_response(hit, off, lever, ev);
  EXPECT_EQ(lever, 0.0f);
  EXPECT_TRUE(ev.toasts.empty());
  collision_response(hit, charging, lever, ev);
  EXPECT_EQ(charging.phase, Cruise_Phase::Off);
  EXPECT_EQ(ev.toasts.size(), 1u);
}

namespace {

using namespace flight_fixture;

// A ship `height` metres above the ground of Flat (ground at the radius)
// along world direction `dir`, moving with `v`.
Ship_State over_flat(const System_Scene& s, Vec3d dir, double height, Vec3 v = {}) {
  Ship_State ship;
  ship.position = above(s, kFlat, dir, height);
  ship.velocity = v;
  ship.remainder = {0.25f, 0.5f, 0.75f};
  return ship;
}

}  // namespace

TEST(GroundContact, ContactBandAndPushOut) {
  auto scene = make_scene();
  const Scene_Body& flat = body(*scene, kFlat);
  const Terrain_Params params = terrain_params_for(*scene, flat);
  ASSERT_TRUE(params.has_terrain);
  const Vec3d up = normalize(Vec3d{0.3, 1, -0.2});
  struct Case {
    double height;
    Vec3 velocity;  // along `up` for the first component only
    bool contact;
    float impact;
  } cases[] = {
      {8.03, {}, false, 0},
      {8.01, {}, true, 0},        // inside the band: lifted to 8.05
      {2.0, {-15, 0, 0}, true, 15},
      {-40.0, {-3, 0, 0}, true, 3},   // below the ground
      {7.0, {4, 0, 0}, true, 0},      // moving away: contact without impact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Ship_State ship = over_flat(*scene, up, c.height, to_f32(up) * c.velocity.x);
    const Vec3i before = ship.position;
    Ground_Contact gc = ground_contact(ship, flat, params, ship.position);
    EXPECT_EQ(gc.contact, c.contact);
    EXPECT_NEAR(gc.impact, c.impact, 1e-4f);
    if (!c.contact) {
      EXPECT_EQ(ship.position, before);
      continue;
    }
    EXPECT_NEAR(distance_m(flat.position, ship.position) - double(flat.radius), 8.05, 2e-3);
    EXPECT_NEAR(dot(normalize(m_between(flat.position, ship.position)), up), 1.0, 1e-9);
    EXPECT_EQ(ship.remainder, (Vec3{0, 0, 0}));
    EXPECT_GE(dot(ship.velocity, to_f32(up)), -1e-4f);
  }
  // Sliding along the ground: contact, no impact, the tangential motion kept.
  Vec3 along = to_f32(normalize(cross(up, Vec3d{1, 0, 0}))) * 50.0f;
  Ship_State slide = over_flat(*scene, up, 8.0, along);
  Ground_Contact gc = ground_contact(slide, flat, params, slide.position);
  EXPECT_TRUE(gc.contact);
  EXPECT_EQ(gc.impact, 0.0f);
  EXPECT_NEAR(length(slide.velocity - along), 0.0f, 1e-3f);
  // Within 1 m of the centre there is no ground to find.
  Ship_State centre;
  centre.position = flat.position;
  EXPECT_FALSE(ground_contact(centre, flat, params, centre.position).contact);
}

TEST(GroundContact, WaterAboveTheGroundCarriesTheShip) {
  auto scene = make_scene();
  const Scene_Body& marsh = body(*scene, kMarsh);
  const Terrain_Params params = terrain_params_for(*scene, marsh);
  Ship_State ship;
  ship.position = above(*scene, kMarsh, {0, 0.2, 1}, 50003.0);  // 3 m over the sea
  ship.velocity = {0, -1, 0};
  EXPECT_TRUE(ground_contact(ship, marsh, params, ship.position).contact);
  EXPECT_NEAR(distance_m(marsh.position, ship.position) - double(marsh.radius), 50008.05, 2e-3);
}

TEST(CollisionPass, WhatEachKindOfBodyPresents) {
  auto scene = make_scene();
  // Pads stand on their planet's ground; move this one into open space to
  // see what it presents by itself.
  scene->bodies[kPad].position = body(*scene, kGate).position + Vec3i{0, 50000000, 0};
  struct Case {
    const char* what;
    int64_t body;
    double from_centre;  // m along +z from the body's centre
    bool hit;
    const char* name;
    int64_t ground;  // the hit's body index
  } cases[] = {
      {"station sphere", kStation, 405, true, "Outpost", -1},
      {"gate never", kGate, 10, false, "", -1},
      {"pad never", kPad, 1, false, "", -1},
      {"standing site at half its size", kSite, 300, true, "Machine Depot", -1},
      {"destroyed site only at 0.15", kWreck, 300, false, "", -1},
      {"destroyed site inside 0.15", kWreck, 100, true, "Machine Mast", -1},
      {"facility at half its size", kFacility, 255, true, "Works", -1},
      {"moon without terrain: sphere", kDust, 2e5 + 5, true, "Dust", -1},
      {"gas giant: sphere", kGiant, 5e7 + 5, true, "Giant", -1},
      {"terrain ground names the body", kFlat, 1e6 + 5, true, "Flat", kFlat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ship_State ship;
    ship.position = body(*scene, c.body).position + mm_from_m(Vec3d{0, 0, c.from_centre});
    ship.velocity = {0, 0, -10};
    Collision_Hit hit;
    collision_pass(*scene, ship, ship.position, {}, hit);
    EXPECT_EQ(hit.hit, c.hit);
    EXPECT_EQ(hit.name, c.name);
    EXPECT_EQ(hit.body, c.ground);
    if (c.hit) {
      EXPECT_NEAR(hit.impact, 10.0f, 1e-3f);
    }
  }
}

TEST(CollisionPass, RocksAndOtherShips) {
  auto scene = make_scene();
  ASSERT_EQ(scene->belt_rocks.size(), 3u);
  const Scene_Body& rock = scene->belt_rocks[1];
  Ship_State ship;
  ship.position = rock.position + mm_from_m(Vec3d{double(rock.radius) + 4, 0, 0});
  Collision_Hit hit;
  collision_pass(*scene, ship, ship.position, {}, hit);
  EXPECT_EQ(hit.name, "asteroid");

  // Another pilot 15 m away: inside 12 m + the 8 m skin.
  const Vec3i far_away = body(*scene, kGate).position + mm_from_m(Vec3d{5000, 0, 0});
  Collider_Ship other{far_away + Vec3i{0, 15000, 0}, "Vega"};
  ship = Ship_State{};
  ship.position = far_away;
  ship.velocity = {0, 7, 0};
  collision_pass(*scene, ship, ship.position, {&other, 1}, hit);
  EXPECT_TRUE(hit.hit);
  EXPECT_EQ(hit.name, "Vega");
  EXPECT_NEAR(hit.impact, 7.0f, 1e-4f);
  EXPECT_NEAR(distance_m(other.position, ship.position), 1.002 * 20, 2e-3);
  EXPECT_EQ(hit.body, -1);
}

TEST(CollisionPass, MidpointProbeCatchesAStepThatDipsUnderTheGround) {
  // Both ends of a 10 km step are 10 m up, but the straight line between
  // them sags 12.5 m: the ground at the midpoint stops the ship there.
  auto scene = make_scene();
  const Scene_Body& flat = body(*scene, kFlat);
  const double R = flat.radius, h = 10.0, half = 5000.0 / (R + h);
  Vec3d a{std::sin(-half), std::cos(-half), 0}, b{std::sin(half), std::cos(half), 0};
  Ship_State ship;
  Vec3i prev = above(*scene, kFlat, a, h);
  ship.position = above(*scene, kFlat, b, h);
  ship.velocity = {600000, 0, 0};
  Collision_Hit hit;
  collision_pass(*scene, ship, prev, {}, hit);
  EXPECT_EQ(hit.body, kFlat);
  Vec3d up = normalize(m_between(flat.position, ship.position));
  EXPECT_NEAR(up.x, 0.0, 1e-6);  // above the midpoint
  EXPECT_NEAR(distance_m(flat.position, ship.position) - R, 8.05, 2e-3);
}

TEST(PathFunctions, BlockerByCoreRadius) {
  auto scene = make_scene();
  const Scene_Body& rocky = body(*scene, kRocky);
  // Rocky: R 6000 km; core = R - max(0.01 R, 2 x relief) = R - 60 km.
  auto path_at = [&](double miss) {
    Vec3i from = rocky.position + mm_from_m(Vec3d{-2e7, miss, 0});
    Vec3i to = rocky.position + mm_from_m(Vec3d{2e7, miss, 0});
    return path_blocker(*scene, from, to, -1);
  };
  EXPECT_EQ(path_at(5.9e6), kRocky);
  EXPECT_EQ(path_at(5.95e6), -1);  // below the radius, but only through the relief
  EXPECT_EQ(path_at(7e6), -1);
  // The skipped body is ignored; a short path is never blocked.
  Vec3i from = rocky.position + mm_from_m(Vec3d{-2e7, 0, 0});
  Vec3i to = rocky.position + mm_from_m(Vec3d{2e7, 0, 0});
  EXPECT_EQ(path_blocker(*scene, from, to, kRocky), -1);
  EXPECT_EQ(path_blocker(*scene, from, from + Vec3i{999, 0, 0}, -1), -1);
  // A small rocky moon: twice its relief (900 m floor) is more than 1 %.
  scene->bodies[kPebble].radius = 1e5;
  const Scene_Body& pebble = body(*scene, kPebble);
  auto moon_path = [&](double miss) {
    return path_blocker(*scene, pebble.position + mm_from_m(Vec3d{-1e6, 0, miss}),
                        pebble.position + mm_from_m(Vec3d{1e6, 0, miss}), -1);
  };
  EXPECT_EQ(moon_path(98000), kPebble);
  EXPECT_EQ(moon_path(98500), -1);  // core 100000 - 1800
  // Rocky, then its moons Pebble (400000 km out) and Dust (600000 km) lie on
  // one line: the first along the path wins.
  Vec3i from_far = rocky.position + mm_from_m(Vec3d{-2e7, 0, 0});
  Vec3i beyond = rocky.position + mm_from_m(Vec3d{7e8, 0, 0});
  EXPECT_EQ(path_blocker(*scene, from_far, beyond, -1), kRocky);
  EXPECT_EQ(path_blocker(*scene, from_far, beyond, kRocky), kPebble);
  EXPECT_EQ(path_blocker(*scene, beyond, from_far, -1), kDust);
}

TEST(PathFunctions, DetourWaypointIsATangentPoint) {
  auto scene = make_scene();
  const Scene_Body& flat = body(*scene, kFlat);
  const double R = flat.radius;
  const Vec3i ship = flat.position + mm_from_m(Vec3d{3 * R, 0, 0});
  struct Case {
    const char* what;
    Vec3d target;  // from the centre
    Vec3d side;    // the waypoint lies toward this side
  } cases[] = {
      {"target straight behind: the perpendicular", {-3 * R, 0, 0}, {0, -1, 0}},
      {"target off to one side", {-3 * R, 0, 2 * R}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detour d = detour_waypoint(*scene, kFlat, ship, flat.position + mm_from_m(c.target));
    ASSERT_TRUE(d.found);
    const double H = R + 0.1 * R;  // (f - R) / 2 = R is above 0.1 R
    Vec3d w = m_between(flat.position, d.waypoint);
    EXPECT_NEAR(length(w), H, 1.0);
    EXPECT_NEAR(dot(normalize(w), normalize(m_between(ship, d.waypoint))), 0.0, 1e-6);  // tangent
    EXPECT_GT(dot(w, c.side), 0.0);
  }
  // Within 2 % of the radius (twice the 1 % relief) the ship is inside the
  // clearance it would steer for: no waypoint.
  EXPECT_FALSE(detour_waypoint(*scene, kFlat, flat.position + mm_from_m(Vec3d{1.015 * R, 0, 0}),
                               flat.position).found);
  EXPECT_FALSE(detour_waypoint(*scene, kFlat, ship, ship + Vec3i{500, 0, 0}).found);
  EXPECT_FALSE(detour_waypoint(*scene, -1, ship, flat.position).found);
  EXPECT_FALSE(detour_waypoint(*scene, kBodyCount, ship, flat.position).found);
}

}  // namespace flight_collide_test
}  // namespace
