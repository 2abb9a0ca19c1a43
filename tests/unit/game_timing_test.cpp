#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/app_globals.h"
#include "game/game_camera.h"
#include "game/game_draw.h"
#include "game/game_timing.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_timing_test {

namespace {

// A clock the test moves by hand; every wait is recorded and advances it.
struct Fake_Clock {
  uint64_t now = 0;
  std::vector<uint32_t> waits;
  Loop_Clock clock() {
    return Loop_Clock{[this] { return now; }, [this](uint32_t ms) {
                        waits.push_back(ms);
                        now += ms;
                      }};
  }
};

// One pass: the frame head, `work_ms` of work, then the pacing.
void run_frame(Loop_Timing& t, Fake_Clock& fc, uint64_t work_ms) {
  Loop_Clock c = fc.clock();
  timing_frame_head(t, c.ticks_ms());
  timing_fps_update(t);
  fc.now += work_ms;
  timing_pace(t, c);
}

}  // namespace

TEST(FrameTiming, PacingFillsTheFrameTo16ms) {
  struct Case {
    uint64_t work;
    std::vector<uint32_t> waits;
  } cases[] = {{5, {11}}, {0, {16}}, {15, {1}}, {16, {}}, {20, {}}};
  for (const Case& c : cases) {
    Fake_Clock fc;
    fc.now = 1000;
    Loop_Timing t;
    t.prev_frame_start_tick = 1000;
    run_frame(t, fc, c.work);
    EXPECT_EQ(fc.waits, c.waits) << "work " << c.work;
    EXPECT_EQ(t.prev_frame_start_tick, 1000u);
  }
  // Steady 5 ms frames therefore run at 16 ms intervals.
  Fake_Clock fc;
  fc.now = 500;
  Loop_Timing t;
  t.prev_frame_start_tick = 484;
  for (int i = 0; i < 3; ++i) run_frame(t, fc, 5);
  EXPECT_FLOAT_EQ(t.frame_dt, 0.016f);
  EXPECT_EQ(t.frame_start_tick, 532u);
}

TEST(FrameTiming, StallIsClampedForTheSimulationOnly) {
  Loop_Timing t;
  t.prev_frame_start_tick = 10000;
  timing_frame_head(t, 12000);
  EXPECT_FLOAT_EQ(t.frame_dt, 2.0f);
  EXPECT_FLOAT_EQ(frame_dt, 2.0f);
  EXPECT_FLOAT_EQ(t.sim_step, 0.1f);
  EXPECT_DOUBLE_EQ(t.frame_time, 12.0);
}

TEST(FrameTiming, ZeroStepLeavesFpsAndSkippedFramesDoNotWait) {
  Loop_Timing t;
  t.prev_frame_start_tick = 777;
  timing_frame_head(t, 777);
  EXPECT_EQ(t.frame_dt, 0.0f);
  EXPECT_EQ(t.sim_step, 0.0f);
  timing_fps_update(t);
  EXPECT_EQ(t.fps, 60.0f);
  // A 10 ms frame alone does not make a reading: the readout waits for a
  // second of frames.
  timing_frame_head(t, 787);
  timing_fps_update(t);
  EXPECT_EQ(t.fps, 60.0f);
  // A frame that could not be drawn ends at once, and the next one measures
  // from its start.
  timing_frame_skip(t);
  EXPECT_EQ(t.prev_frame_start_tick, 787u);
  // A tick that steps back counts as no time.
  timing_frame_head(t, 700);
  EXPECT_EQ(t.frame_dt, 0.0f);
}

// The readout counts the frames drawn per second of wall time, whatever the
// simulation's clamp makes of a slow frame, and frames that could not be
// drawn count for their time only.
TEST(FrameTiming, FpsReadsTheFramesDrawnPerSecondOfWallTime) {
  struct Case {
    const char* name;
    std::vector<uint64_t> work_ms;  // repeated in turn, frame after frame
    std::vector<bool> drawn;        // likewise; empty: every frame drawn
    float fps;
  } cases[] = {
      {"steady 16 ms", {5}, {}, 62.5f},
      {"a slow software driver", {400}, {}, 2.5f},
      {"a frame every 2 s", {2000}, {}, 0.5f},
      {"uneven frames", {20, 180}, {}, 10.0f},
      {"every other frame not drawn", {100}, {true, false}, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake_Clock fc;
    fc.now = 5000;
    Loop_Timing t;
    t.prev_frame_start_tick = 5000;
    for (size_t i = 0; fc.now < 5000 + 12000; ++i) {
      Loop_Clock clock = fc.clock();
      timing_frame_head(t, clock.ticks_ms());
      timing_fps_update(t);
      fc.now += c.work_ms[i % c.work_ms.size()];
      if (c.drawn.empty() || c.drawn[i % c.drawn.size()])
        timing_pace(t, clock);
      else
        timing_frame_skip(t);
      // The simulation still never steps more than 0.1 s.
      EXPECT_LE(t.sim_step, kMaxSimStep);
    }
    EXPECT_NEAR(t.fps, c.fps, 0.02f * c.fps);
  }
}

// Until a whole second of frames was counted the readout has measured
// nothing: its start value is not a reading.
TEST(FrameTiming, FpsIsMeasuredOnlyOnceItsFirstSecondIsCounted) {
  Fake_Clock fc;
  fc.now = 5000;
  Loop_Timing t;
  t.prev_frame_start_tick = 5000;
  EXPECT_FALSE(t.fps_measured);
  while (fc.now < 5000 + 1500) {
    Loop_Clock clock = fc.clock();
    timing_frame_head(t, clock.ticks_ms());
    timing_fps_update(t);
    EXPECT_EQ(t.fps_measured, fc.now >= 5000 + 1000) << fc.now;
    fc.now += 100;
    timing_pace(t, clock);
  }
  EXPECT_TRUE(t.fps_measured);
  EXPECT_NEAR(t.fps, 10.0f, 0.2f);
}

TEST(Camera, CockpitAndExternalViews) {
  Camera cam;
  Camera_View_State st;
  Vec3i ship{1000000, 0, -5};
  Quat yaw90 = quat_axis_angle(Vec3{0, 1, 0}, kPiF / 2);  // nose toward -x
  camera_follow_ship(cam, st, ship, yaw90, 1.0f / 60);
  // Cockpit point (0, 0.9, -2.2) turned: (-2.2, 0.9, 0) m.
  EXPECT_EQ(cam.position.x, 1000000 - 2200);
  EXPECT_EQ(cam.position.y, 900);
  EXPECT_NEAR(double(cam.position.z), -5.0, 1.0);
  EXPECT_EQ(cam.orientation.y, yaw90.y);
  EXPECT_NEAR(st.smoothed_offset.x, -2.2f, 1e-5f);

  // External view: one step of k = 1 - e^-8dt toward (0, 4.5, 17).
  st.external = true;
  Quat q_id;
  Camera ext;
  Camera_View_State es;
  es.external = true;
  camera_follow_ship(ext, es, Vec3i{}, q_id, 1.0f / 60);
  float k = 1.0f - std::exp(-8.0f / 60.0f);
  EXPECT_NEAR(k, 0.125f, 0.001f);
  EXPECT_NEAR(es.smoothed_offset.y, 0.9f * (1 - k) + 4.5f * k, 1e-5f);
  EXPECT_NEAR(es.smoothed_offset.z, -2.2f * (1 - k) + 17.0f * k, 1e-5f);
  // A zero step does not move it.
  Vec3 before = es.smoothed_offset;
  Vec3i pos_before = ext.position;
  camera_follow_ship(ext, es, Vec3i{}, yaw90, 0.0f);
  EXPECT_EQ(es.smoothed_offset, before);
  EXPECT_EQ(ext.position, pos_before);
  EXPECT_EQ(ext.orientation.w, 1.0f);
  // Many steps settle behind and above the ship, looking its way.
  for (int i = 0; i < 600; ++i) camera_follow_ship(ext, es, Vec3i{}, yaw90, 1.0f / 60);
  EXPECT_NEAR(double(ext.position.x), 17000.0, 2.0);
  EXPECT_NEAR(double(ext.position.y), 4500.0, 2.0);
  EXPECT_NEAR(std::fabs(ext.orientation.y), std::fabs(yaw90.y), 1e-5f);
}

TEST(Camera, MenuTiltAndOrbit) {
  Camera cam;
  cam.position = {1, 2, 3};
  cam.orientation = quat_axis_angle(Vec3{0, 1, 0}, 1.0f);
  camera_menu_tilt(cam);
  EXPECT_EQ(cam.position, (Vec3i{1, 2, 3}));
  Vec3 fwd = rotate(cam.orientation, Vec3{0, 0, -1});
  EXPECT_NEAR(std::asin(-fwd.y) * 180 / kPi, 8.0, 0.05);  // looking about 8 degrees down
  EXPECT_NEAR(fwd.x, 0.0f, 1e-6f);

  Camera main;
  main.fov_deg = kMainFovDeg;
  main.near = kMainNear;
  Camera bay = camera_orbit(0.0f, 0.0f, 26.0f, Vec3d{}, main);
  EXPECT_EQ(bay.position, (Vec3i{0, 0, 26000}));
  EXPECT_EQ(bay.fov_deg, 65.0f);
  EXPECT_EQ(bay.near, 0.05f);
  Camera orbit = camera_orbit(kPiF / 2, 0.0f, 10.0f, Vec3d{1, 0, 0}, main);
  EXPECT_NEAR(double(orbit.position.x), 11000.0, 1.0);  // R_y(90) (0, 0, 10) = (10, 0, 0)
}

TEST(Headlights, TwoSpotsWhileThereIsRoom) {
  Ship_State ship;
  ship.position = {1000000, 2000000, 3000000};
  Scene_Lighting l;
  frame_lighting_setup(l, ship, Vec3i{1000000, 2000000, 3010000}, 50.0, true);
  ASSERT_EQ(l.light_count, 2);
  EXPECT_FLOAT_EQ(l.shadow_range, 500.0f);
  EXPECT_EQ(l.origin[2], 3000000);
  EXPECT_FLOAT_EQ(l.lights[0].position[0], -1.3f);
  EXPECT_FLOAT_EQ(l.lights[1].position[0], 1.3f);
  EXPECT_NEAR(l.lights[0].position[2], -12.6f, 1e-4f);  // 2.6 m ahead of a ship 10 m in front of the camera
  EXPECT_NEAR(l.lights[0].direction[1], -0.12f / std::sqrt(1.0144f), 1e-6f);
  EXPECT_FLOAT_EQ(l.lights[0].cone_cos, 0.9135454f);
  struct Case {
    double clearance;
    float range;
  } cases[] = {{-1, 0}, {0, 100}, {5, 140}, {200, 1000}};
  for (const Case& c : cases) {
    frame_lighting_setup(l, ship, ship.position, c.clearance, false);
    EXPECT_FLOAT_EQ(l.shadow_range, c.range) << c.clearance;
    EXPECT_EQ(l.light_count, 0);
  }
  Scene_Light dummy{};
  l.light_count = 0;
  for (int i = 0; i < 15; ++i) lighting_add_light(l, dummy);
  add_ship_headlights(l, ship, ship.position);
  EXPECT_EQ(l.light_count, 16);
  EXPECT_FLOAT_EQ(l.lights[15].position[0], -1.3f) << "only the left one fits";
  add_ship_headlights(l, ship, ship.position);
  EXPECT_EQ(l.light_count, 16);
}

TEST(CockpitGauge, SpeedAlongTheNoseOverTheTopSpeed) {
  // The nose is the ship's -z; backwards counts against 0.35 of the top speed.
  struct Case {
    Vec3 velocity;
    float yaw;
    float want;
  } cases[] = {
      {{0, 0, -225}, 0, 0.5f},       {{0, 0, -900}, 0, 1.0f},  {{0, 0, 78.75f}, 0, -0.5f},
      {{0, 0, 1000}, 0, -1.0f},      {{300, 0, 0}, 0, 0.0f},   {{0, 0, 0}, 0, 0.0f},
      {{-225, 0, 0}, 1.5707964f, 0.5f},  // turned a quarter left, flying left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Ship_State ship;
    ship.velocity = c.velocity;
    ship.orientation = quat_from_yaw_pitch(c.yaw, 0);
    EXPECT_NEAR(cockpit_speed_fraction(ship, 450.0f), c.want, 1e-4f);
  }
  Ship_State ship;
  ship.velocity = {0, 0, -100};
  EXPECT_EQ(cockpit_speed_fraction(ship, 0.0f), 0.0f);  // no top speed known
}

TEST(CockpitGauge, AccelerationSinceTheLastCockpitFrame) {
  double last = -1;
  EXPECT_EQ(cockpit_acceleration(last, 100.0, 0.02f), 0.0f);  // nothing to compare with
  EXPECT_EQ(last, 100.0);
  EXPECT_NEAR(cockpit_acceleration(last, 101.0, 0.02f), 50.0f, 1e-3f);
  EXPECT_NEAR(cockpit_acceleration(last, 100.0, 0.02f), -50.0f, 1e-3f);
  // A zero step is floored at 0.1 ms.
  EXPECT_NEAR(cockpit_acceleration(last, 100.5, 0.0f), 5000.0f, 1e-2f);
}

}  // namespace game_timing_test
}  // namespace
