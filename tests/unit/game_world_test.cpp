// The world-state step of the loop against the flight fixture system, built
// from a server welcome without a GPU: spawns, the dock hold, the mass lock,
// a landed ship on its body, props on planet orbits, and what still runs
// without a scene.
#include <gtest/gtest.h>
#include <SDL.h>

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_globals.h"
#include "flight/flight_landing.h"
#include "flight/flight_pads.h"
#include "flight_fixture.h"
#include "session/session_world.h"
#include "game_session.h"
#include "link_test_support.h"
#include "net/net_link.h"
#include "peak_site.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_params.h"
#include "test_support.h"
#include "world/scene_coverage.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_world_test {

using json = nlohmann::json;
using testing_support::Log_Capture;
namespace ff = flight_fixture;

namespace {

// Online in the fixture system: the welcome has built the scene.
struct World_Rig : testing_support::Game_Session {
  void enter_fixture() {
    start();
    enter({{"t", "welcome"}, {"system", "sys-fixture"}, {"manifest_json", ff::kSystemJson}});
  }
  const Scene_Body& body(int64_t i) { return scene().bodies[size_t(i)]; }
  using Game_Session::body;
};

using World = testing_support::Game_Session_Test;

Pending_Spawn pending(const char* frame, Vec3d offset_m, bool landed, const Link& link, double now) {
  Pending_Spawn p;
  p.active = true;
  p.position_m = offset_m;
  p.rotation = Quat{};
  p.frame = frame;
  p.landed = landed;
  p.clock_gen = link.clock.clock_gen;
  p.deadline = now + 2.0;
  return p;
}

// Online in the peak system of `manifest`, every message the game sends read
// back by `peer`; what was sent on the way in is read off.
void enter_peaks(World_Rig& r, testing_support::Ws_Test_Peer& peer, const std::string& manifest) {
  r.start();
  peer.attach(r.g.session.connection.link);
  r.enter({{"t", "welcome"}, {"system", "sys-peaks"}, {"manifest_json", manifest}});
  peer.texts();  // the hello and the first reports
}

// The "feature_touch" messages the peer has read since.
std::vector<std::string> feature_touches(testing_support::Ws_Test_Peer& peer) {
  std::vector<std::string> touches;
  for (const std::string& t : peer.texts()) {
    if (t.find(R"("t":"feature_touch")") != std::string::npos) touches.push_back(t);
  }
  return touches;
}

}  // namespace

// A queued spawn waits while no new world clock came and its 2 s are not up.
TEST_F(World, APendingSpawnWaitsForTheWorldClockOrItsTwoSeconds) {
  struct Row {
    const char* what;
    double later;  // frame-loop seconds after queueing
    bool clock_message;
    bool taken;
  };
  const Row rows[] = {
      {"1.99 s, no clock", 1.99, false, false},
      {"2 s, no clock", 2.0, false, true},
      {"0.1 s, a world clock", 0.1, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World_Rig r;
    r.enter_fixture();
    const Vec3d offset{0, 0, 7.0e6};
    r.g.session.system.pending = pending("p0", offset, false, r.g.session.connection.link, r.g.timing.frame_time);
    const Vec3i before = r.g.session.run.flight.ship.position;
    r.g.timing.frame_time += row.later;
    if (row.clock_message) r.g.session.connection.link.clock.clock_gen += 1;
    game_world_step(r.g);
    EXPECT_EQ(r.g.session.system.pending.active, !row.taken);
    if (row.taken) {
      const World_Pose want = body_pose_to_world(r.body(ff::kRocky), offset, Quat{});
      EXPECT_LT(ff::distance_m(want.position, r.g.session.run.flight.ship.position), 0.01);
      EXPECT_EQ(r.g.camera.position, want.position);
    } else {
      EXPECT_LT(ff::distance_m(before, r.g.session.run.flight.ship.position), 0.01);
    }
  }
}

// A landed spawn stands 8.05 m above the ground, or above the sea where the
// sea is higher; a body without terrain keeps the server's distance.
TEST_F(World, ALandedSpawnRestsJustAboveTheGroundOrTheWater) {
  struct Row {
    const char* frame;
    int64_t body;
    Vec3d dir;
    bool terrain;
    bool sea_higher;
  };
  const Row rows[] = {
      {"p0", ff::kRocky, {0.3, 0.5, -0.8}, true, false},
      {"p3", ff::kMarsh, {-0.6, 0.2, 0.4}, true, true},
      {"m0.1", ff::kDust, {0.0, 0.0, 1.0}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    World_Rig r;
    r.enter_fixture();
    const Scene_Body& b = r.body(row.body);
    const Vec3d u = normalize(row.dir);
    const double server_distance = double(b.radius) + 1234.5;
    r.g.session.system.pending = pending(row.frame, u * server_distance, true, r.g.session.connection.link, r.g.timing.frame_time);
    r.g.session.run.flight.throttle = 0.6f;
    r.g.session.run.flight.land.gear_down = false;
    r.g.session.connection.link.clock.clock_gen += 1;
    Log_Capture log;
    game_world_step(r.g);

    double want = server_distance;
    if (row.terrain) {
      const Terrain_Params tp = terrain_params_for(r.scene(), b);
      const double lat = std::asin(u.y), lon = std::atan2(u.z, u.x);
      const double ground = terrain_height_at(tp, lat, lon);
      double water = 0;
      const bool wet = water_level_at(tp, lat, lon, water);
      EXPECT_EQ(wet && water > ground, row.sea_higher) << ground << " " << water;
      want = double(b.radius) + (wet && water > ground ? water : ground) + 8.05;
    }
    ASSERT_TRUE(r.g.session.run.flight.land.landed);
    EXPECT_EQ(r.g.session.run.flight.land.anchor.body, row.body);
    EXPECT_NEAR(r.g.session.run.flight.land.anchor.distance, want, 1e-6);
    EXPECT_TRUE(r.g.session.run.flight.land.gear_down);
    EXPECT_EQ(r.g.session.run.flight.throttle, 0.0f);
    // Re-posed on the body in the same frame: that far from its centre.
    EXPECT_NEAR(ff::distance_m(b.position, r.g.session.run.flight.ship.position), want, 0.003);
    EXPECT_TRUE(log.has(spdlog::level::info, std::string("spawn: body-frame pose resolved against ") + b.name +
                                                 " (landed)"));
  }
}

// Docked at a station the ship is held at its offset and the lock let go;
// once undocked it is put there one last time, then flies free. At a pad
// the lock runs as in flight.
TEST_F(World, ADockedShipIsHeldThenPlacedOnceAfterUndocking) {
  World_Rig r;
  r.enter_fixture();
  r.frames(2);
  ASSERT_GE(r.g.session.run.flight.lock.reference, 0) << "the default spawn is beside the station";
  const Vec3i station = r.body(ff::kStation).position;
  const Vec3 offset{12.5f, -3.25f, 40.0f};
  const Vec3i held = station + mm_from_m(to_f64(offset));
  r.g.session.connection.link.system.docked = true;
  r.g.session.system.dock_body = ff::kStation;
  r.g.session.system.dock_offset = offset;
  for (int i = 0; i < 2; ++i) {
    r.g.session.run.flight.ship.position = station + Vec3i{900000, 0, 0};
    r.g.session.run.flight.ship.velocity = {4, 5, 6};
    game_world_step(r.g);
    EXPECT_EQ(r.g.session.run.flight.ship.position, held);
    EXPECT_EQ(r.g.session.run.flight.ship.velocity, Vec3{});
    EXPECT_EQ(r.g.session.run.flight.lock.reference, -1);
  }
  r.g.session.connection.link.system.docked = false;
  r.g.session.run.flight.ship.position = station + Vec3i{900000, 0, 0};
  game_world_step(r.g);
  EXPECT_EQ(r.g.session.run.flight.ship.position, held);
  EXPECT_EQ(r.g.session.system.dock_body, -1);
  const Vec3i moved = held + Vec3i{0, 0, 700};
  r.g.session.run.flight.ship.position = moved;
  game_world_step(r.g);
  EXPECT_EQ(r.g.session.run.flight.ship.position, moved) << "placed once only";

  // A pad: no dock body, and the lock is kept.
  r.g.session.connection.link.system.docked = true;
  r.g.session.connection.link.system.dock_kind = "pad";
  r.g.session.run.flight.lock.reference = -1;
  game_world_step(r.g);
  EXPECT_GE(r.g.session.run.flight.lock.reference, 0);
}

// The landed ship's place is truncated toward zero to whole millimetres.
TEST_F(World, TheLandedReposeTruncatesToMillimetres) {
  struct Row {
    double dir_y;
    int64_t want_mm;
  };
  // Rocky spins about its untilted pole, so a point on the pole stays there.
  for (const Row& row : {Row{1.0, 6000123456}, Row{-1.0, -6000123456}}) {
    SCOPED_TRACE(row.dir_y);
    World_Rig r;
    r.enter_fixture();
    Landing_State& land = r.g.session.run.flight.land;
    land.landed = true;
    land.anchor = Landed_Anchor{ff::kRocky, 6000123.4567, Vec3d{0, row.dir_y, 0}, Quat{}};
    r.g.session.run.flight.ship.velocity = {1, 2, 3};
    r.g.session.run.flight.ship.remainder = {0.25f, 0.25f, 0.25f};
    game_world_step(r.g);
    EXPECT_TRUE(land.landed);
    EXPECT_EQ(r.g.session.run.flight.ship.position - r.body(ff::kRocky).position, (Vec3i{0, row.want_mm, 0}));
    EXPECT_EQ(r.g.session.run.flight.ship.remainder, Vec3{});
    EXPECT_EQ(r.g.session.run.flight.ship.velocity, Vec3{});
  }
}

// A prop whose parent is a planet rides that planet's orbit; any other
// parent leaves the server's position. Far offsets saturate.
TEST_F(World, PropsOnAPlanetRideItsOrbitAndTheOthersStay) {
  World_Rig r;
  r.enter_fixture();
  const Vec3i server{111, 222, 333};
  struct Row {
    int64_t parent;
    Vec3d off;
  };
  const Row rows[] = {{0, {5, 6, 7}}, {1, {5, 6, 7}}, {4, {-20, 0, 1.5}}, {5, {5, 6, 7}}, {-1, {5, 6, 7}},
                      {2, {1e30, -1e30, 0}}};
  for (const Row& row : rows) {
    Link_Prop p;
    p.position = server;
    p.parent_planet = row.parent;
    p.pos_m = row.off;
    r.g.session.connection.link.told.props.push_back(p);
  }
  game_world_step(r.g);
  const int64_t planet_body[] = {-1, ff::kRocky, ff::kFlat, ff::kGiant, ff::kMarsh};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& row = rows[i];
    const Vec3i at = r.g.session.connection.link.told.props[i].position;
    if (row.parent < 1 || row.parent > 4) {
      EXPECT_EQ(at, server);
    } else if (row.off.x > 1e20) {
      EXPECT_EQ(at.x, INT64_MAX);
      EXPECT_EQ(at.y, INT64_MIN);
    } else {
      // The planet was moved to the same game time in the same frame.
      const Vec3d d = m_between(r.body(planet_body[row.parent]).position, at) - row.off;
      EXPECT_LT(length(d), 0.002) << d.x << " " << d.y << " " << d.z;
    }
  }
}

// Every frame the mass lock runs once, over the world clock's interval.
TEST_F(World, TheMassLockRunsOncePerFrame) {
  World_Rig r;
  r.enter_fixture();
  // The lock's first update takes no time step (the game clock is wall-clock
  // seconds: there is no earlier frame to step from).
  r.frames();
  EXPECT_EQ(r.g.session.run.flight.lock.dt, 0.0);
  for (int i = 0; i < 5; ++i) {
    r.frames();
    EXPECT_GT(r.g.session.run.clock.clock_interval, 0);
    // A second run in the frame would have seen no time pass.
    EXPECT_DOUBLE_EQ(r.g.session.run.flight.lock.dt, r.g.session.run.clock.clock_interval);
    EXPECT_DOUBLE_EQ(r.g.session.run.flight.lock.prev_game_time, r.g.session.run.clock.game_time);
    EXPECT_DOUBLE_EQ(r.g.session.run.clock.prev_game_time, r.g.session.run.clock.game_time);
  }
}

// Before the server's system arrives only the clock and the server-driven
// updates run: no spawn, lock, re-pose or props, and the landed state is
// carried over.
TEST_F(World, WithoutASceneOnlyTheClockAndTheServerUpdatesRun) {
  World_Rig r;
  r.start();
  ASSERT_EQ(session_scene(r.g.session.run.scenes), nullptr);
  Link& link = r.g.session.connection.link;
  r.g.session.system.pending = pending("p0", {0, 0, 7e6}, false, link, r.g.timing.frame_time - 5);
  link.clock.clock_gen += 1;
  r.g.session.run.flight.land.landed = true;
  r.g.session.run.flight.land.anchor.body = 3;
  r.g.session.run.flight.lock.prev_game_time = 5;
  Link_Prop prop;
  prop.position = {1, 2, 3};
  prop.parent_planet = 1;
  link.told.props.push_back(prop);
  link.raised.has_announce = true;
  link.told.cruise_ceiling = 1234;
  link.told.cruise_tau = 7;
  link.loadout.hull = "mule";
  link.raised.site_states.push_back({"m1", "rebuilding", 3});
  link.raised.destroyed_site = "m2";
  r.g.session.system.first_frame_pending = true;
  // A peeked system moves with the clock.
  link.told.peek_manifest = ff::kSystemJson;
  ASSERT_TRUE(scene_set_peek(r.g.session.run.scenes, link.told.peek_manifest, link.told.peek_system));
  r.g.session.run.scenes.preview->bodies[size_t(ff::kRocky)].position = Vec3i{};
  const Vec3i start = r.g.session.run.flight.ship.position;

  Log_Capture log;
  r.g.session.run.events.clear();
  game_world_step(r.g);
  // 1.
  EXPECT_NEAR(r.g.session.run.clock.game_time, double(unix_ms_now()) / 1000.0, 5.0);
  // Not 2 to 12.
  EXPECT_TRUE(r.g.session.system.pending.active);
  EXPECT_EQ(r.g.session.run.flight.ship.position, start);
  EXPECT_TRUE(r.g.session.run.flight.land.landed);
  EXPECT_EQ(r.g.session.run.flight.land.anchor.body, 3);
  EXPECT_EQ(r.g.session.run.flight.lock.prev_game_time, 5);
  EXPECT_EQ(r.g.session.run.clock.prev_game_time, 0);
  EXPECT_EQ(link.told.props[0].position, (Vec3i{1, 2, 3}));
  // 13.
  EXPECT_NE(r.g.session.run.scenes.preview->bodies[size_t(ff::kRocky)].position, Vec3i{});
  // 14.
  EXPECT_EQ(r.g.session.run.flight.cruise.ceiling, 1234);
  EXPECT_EQ(r.g.session.run.flight.cruise.tau, 7);
  // 15.
  EXPECT_FALSE(link.raised.has_announce);
  ASSERT_EQ(r.g.session.run.events.sounds.size(), 1u);
  EXPECT_EQ(r.g.session.run.events.sounds[0].sfx, Sfx::Go);
  EXPECT_EQ(r.g.session.run.events.sounds[0].volume, 0.8f);
  // 16.
  EXPECT_FALSE(r.g.session.system.first_frame_pending);
  EXPECT_EQ(log.count_containing("scene: first frame drawn ("), 1);
  // 17.
  EXPECT_TRUE(r.g.session.run.flight.mule);
  EXPECT_EQ(r.g.session.run.flight.hull.name, "mule");
  // 18. The list is emptied; a destruction waits for a scene.
  EXPECT_TRUE(link.raised.site_states.empty());
  EXPECT_EQ(link.raised.destroyed_site, "m2");
}

// The frame after a new system was built says so once.
TEST_F(World, TheFrameAfterANewSystemLogsItsFirstFrameOnce) {
  World_Rig r;
  r.start();
  Log_Capture log;
  r.push({{"t", "welcome"}, {"system", "sys-fixture"}, {"manifest_json", ff::kSystemJson}});
  r.frames();
  ASSERT_TRUE(r.g.session.run.scenes.scene_live);
  EXPECT_EQ(log.count_containing("scene: first frame drawn"), 0);
  r.frames(3);
  EXPECT_EQ(log.count_containing("scene: first frame drawn ("), 1);
}

// Low over a peak the step reports it on the link once, in its number
// formats; high above it, nothing. A report made while the link cannot send
// is lost, and the feature stays reported.
TEST_F(World, APeakFlownLowOverIsReportedOnceOnTheLink) {
  const testing_support::Peak_Site site = testing_support::peak_site();
  ASSERT_FALSE(site.feature.empty());
  struct Row {
    const char* what;
    double height;  // m over the ground at the peak
    bool can_send;
    int sent;
  };
  const Row rows[] = {
      {"4999 m up", 4999, true, 1},
      {"5001 m up", 5001, true, 0},
      {"link down", 100, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World_Rig r;
    testing_support::Ws_Test_Peer peer;
    ASSERT_NO_FATAL_FAILURE(enter_peaks(r, peer, site.manifest));
    const Scene_Body& b = r.body(site.body);
    const Vec3d up{std::cos(site.lat) * std::cos(site.lon), std::sin(site.lat),
                   std::cos(site.lat) * std::sin(site.lon)};
    const double ground = scene_rest_ground(r.scene(), b, site.lat, site.lon);
    r.g.session.run.flight.ship.position = b.position + mm_from_m(up * (double(b.radius) + ground + row.height));
    r.g.session.run.flight.lock.reference = site.body;
    r.g.session.connection.link.conn.ws.open = row.can_send;
    for (int i = 0; i < 3; ++i) game_world_step(r.g);
    r.g.session.connection.link.conn.ws.open = true;
    game_world_step(r.g);
    const std::vector<std::string> touches = feature_touches(peer);
    ASSERT_EQ(int(touches.size()), row.sent);
    EXPECT_EQ(r.g.session.run.touched.size(), row.height < 5000 ? 1u : 0u);
    if (row.sent == 1) {
      char want[256];
      std::snprintf(want, sizeof want,
                    R"({"t":"feature_touch","body":"p0","feature":"%s","lat":%.6f,"lon":%.6f,"alt":%.1f})",
                    site.feature.c_str(), site.lat, site.lon, row.height);
      EXPECT_EQ(touches[0], want);
    }
  }
}

// At two frames a second a planet moves kilometres along its orbit and turns
// between frames. A ship held low over one spot (the frame's mass lock
// carries it along) is still seen over that spot by the ground checks: 2000 m
// over a peak reports the peak in the first frame; 3000 m over the equator
// marks the cells right under it at every scan level.
TEST_F(World, AtTwoFramesASecondTheGroundChecksSeeTheShipOverItsSpot) {
  const testing_support::Peak_Site site = testing_support::peak_site();
  ASSERT_FALSE(site.feature.empty());
  json manifest = json::parse(site.manifest);
  // 30 km/s along the orbit (square to the peak's meridian at the epoch),
  // and a turn in two hours.
  manifest["planets"][0]["period_s"] = 2 * kPi * 1.5e11 / 30000.0;
  manifest["planets"][0]["rot_hours"] = 2;
  struct Row {
    const char* what;
    double lat, lon;
    double height;     // m
    bool over_ground;  // over the terrain, else over the sphere
    bool touches;
  };
  const Row rows[] = {
      {"2000 m over the peak", site.lat, site.lon, 2000, true, true},
      {"3000 m over the equator", 0.0, site.lon, 3000, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World_Rig r;
    testing_support::Ws_Test_Peer peer;
    ASSERT_NO_FATAL_FAILURE(enter_peaks(r, peer, manifest.dump()));
    // The world clock at the epoch, moved on by hand.
    Link& link = r.g.session.connection.link;
    link.clock.game_ms = 1767225600000;
    link.clock.clock_receipt_ms = unix_ms_now();
    link.clock.clock_scale = 1e-9;
    game_world_step(r.g);

    System_Scene& sc = *r.g.session.run.scenes.scene;
    const Scene_Body& b = sc.bodies[size_t(site.body)];
    const double ground = row.over_ground ? scene_rest_ground(sc, b, row.lat, row.lon) : 0.0;
    r.g.session.run.flight.ship.position = surface_point_over(b, row.lat, row.lon, ground, row.height);
    r.g.session.run.flight.lock.reference = site.body;
    r.g.session.run.flight.lock.tracking = true;
    r.g.session.run.flight.lock.last_body_position = b.position;
    const Vec3d up = terrain_dir(row.lat, row.lon);

    for (int frame = 1; frame <= 3; ++frame) {
      SCOPED_TRACE(frame);
      link.clock.game_ms += 500;
      game_world_step(r.g);
      ASSERT_GT(ff::distance_m(b.prev_position, b.position), 14000.0);
      // Carried along: still over its spot.
      double lat = 0;
      const double lon = body_lat_lon(b, r.g.session.run.flight.ship.position, lat);
      ASSERT_NEAR(lat, row.lat, 1e-6);
      ASSERT_NEAR(lon, row.lon, 1e-6);
      EXPECT_EQ(r.g.session.run.touched.size(), row.touches ? 1u : 0u);
      const Coverage* c = coverage_for(sc, site.body);
      ASSERT_NE(c, nullptr);
      for (int level : {6, 8, 10}) EXPECT_TRUE(c->cells.contains(tile_key(up, level))) << level;
    }
    const std::vector<std::string> touches = feature_touches(peer);
    ASSERT_EQ(touches.size(), row.touches ? 1u : 0u);
    if (row.touches) {
      EXPECT_NE(touches[0].find(R"("feature":")" + site.feature + R"(")"), std::string::npos);
    }
  }
}

// The pads start afresh exactly when the loadout changes the hull: to the
// mule and back, not while the hull stays what it is.
TEST_F(World, ANewHullResetsThePadEffects) {
  World_Rig r;
  r.start();
  Pad_Effects fresh;
  pad_effects_reset(fresh);
  auto stir = [&] {
    r.g.pads.levels[2] = 0.8f;
    r.g.pads.signs[1] = -1.0f;
    r.g.pads.particles[5].life = 0.1f;
    r.g.pads.rng = 7;
  };
  auto is_fresh = [&] {
    const Pad_Effects& p = r.g.pads;
    bool same = p.rng == fresh.rng && p.emit_accum == fresh.emit_accum;
    for (int i = 0; i < kPadCount; ++i) {
      same = same && p.levels[i] == fresh.levels[i] && p.signs[i] == fresh.signs[i];
      for (int k = 0; k < 3; ++k) same = same && p.dirs[i][k] == fresh.dirs[i][k];
    }
    for (const Pad_Particle& q : p.particles) same = same && q.life == 0;
    return same;
  };
  EXPECT_TRUE(is_fresh()) << "at start-up";
  struct Step {
    const char* hull;  // the loadout's hull, "" none
    bool mule;
    bool reset;
  };
  const Step steps[] = {{"", false, false}, {"mule", true, true}, {"mule", true, false},
                        {"sparrow", false, true}, {"", false, false}, {"mule", true, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.hull);
    stir();
    r.g.session.connection.link.loadout.hull = s.hull;
    game_world_step(r.g);
    EXPECT_EQ(r.g.session.run.flight.mule, s.mule);
    EXPECT_EQ(is_fresh(), s.reset);
  }
}

}  // namespace game_world_test
}  // namespace
