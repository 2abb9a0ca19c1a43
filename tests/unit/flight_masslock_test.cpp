#include <gtest/gtest.h>

#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_cruise.h"
#include "flight_fixture.h"
#include "flight/flight_landing.h"
#include "flight/flight_masslock.h"
#include "world/scene_surface.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_masslock_test {

using namespace flight_fixture;

namespace {

constexpr double kT0 = 1767225600.0;

struct Lock_Run {
  std::unique_ptr<System_Scene> scene = make_scene();
  Mass_Lock lock;
  Ship_State ship;
  Mass_Lock_Context ctx;
  Flight_Events ev;
  double t = kT0;

  Lock_Run() { lock.prev_game_time = kT0; }

  // One frame of 1 s of game time with the ship placed at `pos` first.
  void frame_at(Vec3i pos) {
    ship.position = pos;
    frame();
  }
  void frame() {
    t += 1.0;
    ev.clear();
    mass_lock_update(lock, ship, *scene, t, ctx, ev);
  }
  Vec3i from(int64_t b, Vec3d offset_m) const { return body(*scene, b).position + mm_from_m(offset_m); }
};

}  // namespace

TEST(MassLock, TakeKeepAndReleaseWithHysteresis) {
  Lock_Run run;
  const double R = 6e6;  // Rocky
  struct Frame {
    double radii;
    int64_t reference;
    const char* toast;
  } frames[] = {
      {420, -1, nullptr},  // outside: nothing to take
      {399, kRocky, "MASS LOCK: Rocky"},
      {420, kRocky, nullptr},  // inside the hysteresis band: kept
      {459, kRocky, nullptr},
      {461, -1, "MASS LOCK RELEASED"},
      {420, -1, nullptr},  // and not taken again above 400 R
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.radii);
    run.frame_at(run.from(kRocky, {-f.radii * R, 0, 0}));
    EXPECT_EQ(run.lock.reference, f.reference);
    if (!f.toast) {
      EXPECT_TRUE(run.ev.toasts.empty());
      continue;
    }
    ASSERT_EQ(run.ev.toasts.size(), 1u);
    EXPECT_EQ(run.ev.toasts[0].text, f.toast);
    EXPECT_EQ(run.ev.toasts[0].colour, rgba_pack(130, 190, 255));
  }
}

TEST(MassLock, SwitchesToAMoonOnlyWellInsideIt) {
  Lock_Run run;
  run.frame_at(run.from(kPebble, {0, 2e7, 0}));
  ASSERT_EQ(run.lock.reference, kRocky);
  // Pebble's ratio 1e7 / 3e7 is below 1 but not below 0.75 of Rocky's 0.17.
  run.frame_at(run.from(kPebble, {0, 1e7, 0}));
  EXPECT_EQ(run.lock.reference, kRocky);
  run.frame_at(run.from(kPebble, {0, 3e6, 0}));
  EXPECT_EQ(run.lock.reference, kPebble);
  ASSERT_EQ(run.ev.toasts.size(), 1u);
  EXPECT_EQ(run.ev.toasts[0].text, "MASS LOCK: Pebble");
}

TEST(MassLock, StationsAndFacilities) {
  struct Case {
    int64_t body;
    double distance;
    int64_t reference;
  } cases[] = {
      {kFacility, 150000, kFacility},
      {kFacility, 210000, -1},
      {kGate, 100, -1},
  };
  for (const Case& c : cases) {
    Lock_Run run;
    run.frame_at(run.from(c.body, {0, c.distance, 0}));
    EXPECT_EQ(run.lock.reference, c.reference) << c.body << " at " << c.distance;
  }
  // A facility beside a pad never locks (the pad's planet does).
  for (double d : {10.0, 150000.0}) {
    Lock_Run run;
    run.frame_at(run.from(kPadFacility, {0, d, 0}));
    EXPECT_NE(run.lock.reference, kPadFacility);
  }
  EXPECT_EQ(influence_radius(body(*make_scene(), kStation)), 200000.0);
}

TEST(MassLock, VelocityRebaseOnTakeSwitchAndRelease) {
  const Vec3 rocky_v{0, 0, 30000};  // m/s over the frame
  struct Case {
    Cruise_Phase phase;
    bool rebased;
    bool toasts;
  } cases[] = {
      {Cruise_Phase::Off, true, true},
      {Cruise_Phase::Charging, true, false},
      {Cruise_Phase::Cruising, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.phase));
    Lock_Run run;
    run.ctx.cruise = c.phase;
    Scene_Body& rocky = run.scene->bodies[kRocky];
    rocky.prev_position = rocky.position - mm_from_m(to_f64(rocky_v));  // moved during the 1 s frame
    run.ship.velocity = {0, 0, 30100};
    run.frame_at(run.from(kRocky, {0, 1e9, 0}));
    ASSERT_EQ(run.lock.reference, kRocky);
    EXPECT_NEAR(run.ship.velocity.z, c.rebased ? 100.0f : 30100.0f, 0.01f);
    EXPECT_EQ(run.ev.toasts.size(), c.toasts ? 1u : 0u);
    // Leaving again gives the body's velocity back.
    run.frame_at(run.from(kRocky, {0, 3e9, 0}));
    ASSERT_EQ(run.lock.reference, -1);
    EXPECT_NEAR(run.ship.velocity.z, 30100.0f, 0.01f);
  }
  // The first lock after cruising is not rebased either.
  Lock_Run run;
  Scene_Body& rocky = run.scene->bodies[kRocky];
  rocky.prev_position = rocky.position - mm_from_m(to_f64(rocky_v));
  run.ctx.cruise = Cruise_Phase::Cruising;
  run.frame_at(run.from(kRocky, {0, 5e9, 0}));
  run.ctx.cruise = Cruise_Phase::Off;
  run.ship.velocity = {0, 0, 150};
  run.frame_at(run.from(kRocky, {0, 1e9, 0}));
  ASSERT_EQ(run.lock.reference, kRocky);
  EXPECT_EQ(run.ship.velocity.z, 150.0f);
}

TEST(MassLock, CarriedAlongByTheBody) {
  Lock_Run run;
  run.frame_at(run.from(kGiant, {0, 1e9, 0}));
  ASSERT_EQ(run.lock.reference, kGiant);
  const Vec3d offset = m_between(body(*run.scene, kGiant).position, run.ship.position);
  // The giant moves 45 km; the ship (not spun: Giant has no spin) with it.
  Scene_Body& giant = run.scene->bodies[kGiant];
  giant.prev_position = giant.position;
  giant.position = giant.position + Vec3i{45000000, -3000, 7};
  run.frame();
  EXPECT_EQ(m_between(giant.position, run.ship.position), offset);
}

TEST(MassLock, CoRotationFadesWithHeight) {
  // Flat turns every 10 h about its tilted pole.
  struct Case {
    double radii;
    double weight;  // share of the spin the ship turns with
  } cases[] = {{1.1, 1.0}, {1.2, 1.0}, {1.6, 0.5}, {2.0, 0.0}, {3.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radii);
    Lock_Run run;
    const Scene_Body& flat = body(*run.scene, kFlat);
    const Vec3d dir = normalize(Vec3d{0.3, 0.5, -0.8});
    run.frame_at(flat.position + mm_from_m(dir * (c.radii * double(flat.radius))));
    ASSERT_EQ(run.lock.reference, kFlat);
    const Vec3d before = m_between(flat.position, run.ship.position);
    const Quat q_before = run.ship.orientation;
    run.t += 59;  // a frame of 60 s
    run.frame();
    const Vec3d after = m_between(flat.position, run.ship.position);
    const Vec3d pole = normalize(rotate(to_f64(flat.tilt), Vec3d{0, 1, 0}));
    // The turn about the pole, from the offsets projected on the equator.
    Vec3d b0 = normalize(before - pole * dot(before, pole)), a0 = normalize(after - pole * dot(after, pole));
    double angle = std::atan2(dot(cross(b0, a0), pole), dot(b0, a0));
    const double full = double(flat.spin_rate) * 60.0;
    EXPECT_NEAR(angle, full * c.weight, 1e-6);
    EXPECT_NEAR(length(after), length(before), 1e-3);
    // The ship's attitude turns by the same angle.
    Quat turn = run.ship.orientation * conjugate(q_before);
    EXPECT_NEAR(2 * std::asin(std::min(1.0f, length(Vec3{turn.x, turn.y, turn.z}))), full * c.weight, 1e-6);
  }
}

TEST(MassLock, HoveringShipStaysOverTheSameGround) {
  Lock_Run run;
  const Scene_Body& flat = body(*run.scene, kFlat);
  run.frame_at(surface_point(*run.scene, kFlat, 0.4, 2.0, 500));
  ASSERT_EQ(run.lock.reference, kFlat);
  system_scene_update(*run.scene, run.t);  // the planet catches up with the lock's clock
  double lat0 = 0, lon0 = body_lat_lon(flat, run.ship.position, lat0);
  for (int i = 0; i < 3600; ++i) {  // a minute at 60 frames a second
    run.t += 1.0 / 60.0;
    system_scene_update(*run.scene, run.t);
    run.ev.clear();
    mass_lock_update(run.lock, run.ship, *run.scene, run.t, run.ctx, run.ev);
  }
  double lat = 0, lon = body_lat_lon(flat, run.ship.position, lat);
  EXPECT_NEAR(lat, lat0, 2e-9);  // 2 mm on Flat
  EXPECT_NEAR(lon, lon0, 2e-9);
  EXPECT_NEAR(distance_m(flat.position, run.ship.position), 1e6 + 500, 0.002);
}

// The turn with the spin keeps the ship's sub-millimetre part. Rounded to
// whole millimetres each frame, the turn makes a hovering ship creep over the
// ground, the more the higher the frame rate and the nearer the pole: metres
// within minutes (near the pole a frame's turn is under half a millimetre and
// the ship is not carried at all).
TEST(MassLock, HoveringShipStaysOverTheSameGroundAtAnyFrameRate) {
  struct Case {
    double lat;
    double fps;
    double seconds;
  } cases[] = {{1.5, 60, 600}, {0.4, 500, 120}, {1.5705, 144, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "latitude " << c.lat << " at " << c.fps << " frames a second");
    Lock_Run run;
    const Scene_Body& flat = body(*run.scene, kFlat);
    run.frame_at(surface_point(*run.scene, kFlat, c.lat, 2.0, 500));
    ASSERT_EQ(run.lock.reference, kFlat);
    system_scene_update(*run.scene, run.t);
    const Vec3d start = body_frame_rotate(flat, m_between(flat.position, run.ship.position), true);
    for (int i = 0; i < int(c.fps * c.seconds); ++i) {
      run.t += 1.0 / c.fps;
      system_scene_update(*run.scene, run.t);
      run.ev.clear();
      mass_lock_update(run.lock, run.ship, *run.scene, run.t, run.ctx, run.ev);
    }
    const Vec3d end = body_frame_rotate(flat, m_between(flat.position, run.ship.position), true);
    EXPECT_LT(length(end - start), 0.01);
  }
}

TEST(MassLock, DroppedWhenDockedInActivitiesAndForBadIndices) {
  struct Case {
    const char* what;
    bool docked, at_pad, activity;
    int64_t bad_index;
    int64_t reference;
  } cases[] = {
      {"docked at a station", true, false, false, -1, -1},
      {"docked at a pad keeps the lock", true, true, false, -1, kRocky},
      {"dive or race", false, false, true, -1, -1},
      {"index outside the scene", false, false, false, 99, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lock_Run run;
    run.frame_at(run.from(kRocky, {0, 1e8, 0}));
    ASSERT_EQ(run.lock.reference, kRocky);
    run.lock.no_rebase = false;
    run.ctx.docked = c.docked;
    run.ctx.docked_at_pad = c.at_pad;
    run.ctx.activity = c.activity;
    if (c.bad_index >= 0) {
      run.lock.reference = c.bad_index;
      run.ship.position = run.from(kStar, {0, 9e12, 0});  // nothing in reach
    }
    const Vec3i before = run.ship.position;
    run.frame();
    EXPECT_EQ(run.lock.reference, c.reference);
    EXPECT_TRUE(run.ev.toasts.empty());
    if (c.reference < 0) {
      EXPECT_TRUE(run.lock.no_rebase);
      EXPECT_FALSE(run.lock.tracking);
      EXPECT_EQ(run.ship.position, before);
    }
  }
}

TEST(MassLock, NewSceneNeverTeleportsTheShip) {
  // Locked to Rocky (index 1) and landed on Flat (index 4), cruising toward
  // Giant (index 5); then a jump brings a scene whose bodies 1, 4 and 5 are
  // somewhere else entirely.
  Lock_Run run;
  run.frame_at(run.from(kRocky, {0, 1e8, 0}));
  ASSERT_EQ(run.lock.reference, kRocky);
  Landing_State land;
  land.landed = true;
  land.anchor = {kFlat, 1e6 + 8.05, {0, 1, 0}, {}};
  Cruise_State cruise;
  cruise.target = kGiant;
  cruise.waypoint_set = true;

  const char* other = R"({"schema": 1, "name": "Elsewhere", "star": {"radius_m": 1e9},
    "planets": [{"name": "A", "type": "rock", "orbit_m": 3e12, "radius_m": 1e6, "terrain_seed": 1, "rot_hours": 2},
                {"name": "B", "type": "rock", "orbit_m": 5e12, "radius_m": 1e6, "terrain_seed": 2},
                {"name": "C", "type": "rock", "orbit_m": 6e12, "radius_m": 1e6, "terrain_seed": 3},
                {"name": "D", "type": "rock", "orbit_m": 7e12, "radius_m": 1e6, "terrain_seed": 4},
                {"name": "E", "type": "rock", "orbit_m": 8e12, "radius_m": 1e6, "terrain_seed": 5}]})";
  run.scene = make_scene(other);
  flight_scene_replaced(run.lock, land, cruise);
  const Vec3i before = run.ship.position;
  run.frame();
  EXPECT_EQ(run.ship.position, before);
  EXPECT_EQ(run.lock.reference, -1);
  EXPECT_FALSE(landed_repose(land, run.ship, *run.scene));
  EXPECT_EQ(run.ship.position, before);
  EXPECT_EQ(cruise.target, -1);
  EXPECT_FALSE(cruise.waypoint_set);
}

// A lock that has never been updated has no previous game time: its first
// update, at a wall-clock game time, takes no time step, so the air does not
// hand a ship at rest the wind.
TEST(MassLock, FirstUpdateTakesNoTimeStep) {
  struct Case {
    const char* what;
    bool spawned;     // a server spawn dropped it before the first update
    bool ran_before;  // made afresh after a run
  } cases[] = {
      {"fresh", false, false},
      {"after a spawn", true, false},
      {"made afresh", false, true},
  };
  const double now = kT0 + 86400.0 * 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lock_Run run;
    run.lock = Mass_Lock{};
    if (c.ran_before) {
      run.lock.prev_game_time = kT0;
      run.frame_at(run.from(kFlat, {0, 3e6, 0}));
      ASSERT_EQ(run.lock.reference, kFlat);
      run.lock = Mass_Lock{};
    }
    if (c.spawned) mass_lock_drop(run.lock);
    const Vec3i start = above(*run.scene, kFlat, {0.3, 1, -0.2}, 2500);
    run.ship = Ship_State{};
    run.ship.position = start;
    mass_lock_update(run.lock, run.ship, *run.scene, now, run.ctx, run.ev);
    EXPECT_EQ(run.lock.dt, 0.0);
    EXPECT_EQ(run.ship.velocity, (Vec3{0, 0, 0}));
    EXPECT_EQ(run.ship.position, start);
    // A frame later the lock is taken and the drag of that frame alone acts.
    mass_lock_update(run.lock, run.ship, *run.scene, now + 1.0 / 60, run.ctx, run.ev);
    EXPECT_EQ(run.lock.reference, kFlat);
    EXPECT_GT(run.lock.air_density, 0.5);
    EXPECT_LT(length(run.ship.velocity), 0.01f);
  }
}

TEST(Air, DensityDragAndHeating) {
  EXPECT_NEAR(air_density_at(1.0, 100000), 1.225 * std::exp(-100000.0 / 8500), 1e-12);  // about 9.5e-6
  EXPECT_NEAR(air_density_at(1.0, 100000), 9.5e-6, 0.1e-6);
  EXPECT_EQ(air_density_at(1.0, 100001), 0.0);
  EXPECT_EQ(air_density_at(0.8, 0), 0.8 * 1.225);
  EXPECT_EQ(air_density_at(0.8, -50), 0.8 * 1.225);  // below the sphere: sea-level air

  // Drag: k = rho 6e-4 |v_rel| dt, never more than 0.9.
  Vec3 v{100, 0, 0};
  float rel = apply_drag(v, {0, 0, 0}, 1.0, 1.0 / 60);
  EXPECT_EQ(rel, 100.0f);
  EXPECT_NEAR(v.x, 100 - 100 * (6e-4 * 100 / 60), 1e-3);
  Vec3 fast{5000, 0, 0};
  apply_drag(fast, {10, 0, 0}, 1.2, 1.0);
  EXPECT_NEAR(fast.x, 5000 - 0.9f * 4990, 1e-2);
  Vec3 still{3, 0, 0};
  apply_drag(still, {3, 0, 0.0005f}, 1.2, 1.0);  // no relative motion to speak of
  EXPECT_EQ(still, (Vec3{3, 0, 0}));
}

TEST(Air, WindIsFixedToTheSurfaceAndFlat) {
  auto scene = make_scene();
  Scene_Body flat = body(*scene, kFlat);
  const Vec3d dir_body = normalize(Vec3d{0.2, 0.6, -0.7});
  Vec3d wind_body[2];
  for (int k = 0; k < 2; ++k) {
    flat.spin_angle = k * 1.3;
    Vec3i at = flat.position + mm_from_m(body_frame_rotate(flat, dir_body * 1.00002e6, false));
    Vec3 w = planet_wind(flat, 5, 0.8, at);
    Vec3d up = body_frame_rotate(flat, dir_body, false);
    EXPECT_NEAR(dot(to_f64(w), up), 0.0, 1e-4);        // along the ground
    EXPECT_LE(length(w), 28 * 0.8 * std::sqrt(2.0));  // the density sets the scale
    EXPECT_GT(length(w), 0.0f);
    wind_body[k] = body_frame_rotate(flat, to_f64(w), true);
  }
  EXPECT_NEAR(length(wind_body[0] - wind_body[1]), 0.0, 1e-4);  // turns with the planet
  EXPECT_EQ(planet_wind(flat, 5, 0.8, flat.position), (Vec3{0, 0, 0}));
}

TEST(Air, OverAPlanetWithAtmosphere) {
  struct Case {
    const char* what;
    Cruise_Phase phase;
    bool landed;
    bool drag;
  } cases[] = {
      {"flying", Cruise_Phase::Off, false, true},
      {"cruising", Cruise_Phase::Cruising, false, false},
      {"landed", Cruise_Phase::Off, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lock_Run run;
    run.ctx.cruise = c.phase;
    run.ctx.landed = c.landed;
    run.frame_at(run.from(kFlat, {0, 1e6 + 20000, 0}));
    ASSERT_EQ(run.lock.reference, kFlat);
    run.ship.velocity = {300, 0, 0};
    run.frame();
    const double rho = 0.8 * 1.225 * std::exp(-20000.0 / 8500);
    EXPECT_NEAR(run.lock.air_factor, 0.6 * rho / 1.225, 1e-6);  // the engine hears the air regardless
    if (c.drag) {
      EXPECT_NEAR(run.lock.air_density, rho, 1e-6 * rho);
      EXPECT_LT(run.ship.velocity.x, 300.0f);
      EXPECT_GT(run.lock.heating, 0.0);
    } else {
      EXPECT_EQ(run.lock.air_density, 0.0);
      EXPECT_EQ(run.lock.heating, 0.0);
      EXPECT_EQ(run.ship.velocity.x, 300.0f);
    }
  }
  // Above 100 km: no air at all.
  Lock_Run run;
  run.frame_at(run.from(kFlat, {0, 1e6 + 100500, 0}));
  run.ship.velocity = {300, 0, 0};
  run.frame();
  EXPECT_EQ(run.lock.air_factor, 0.0f);
  EXPECT_EQ(run.ship.velocity.x, 300.0f);
}

}  // namespace flight_masslock_test
}  // namespace
