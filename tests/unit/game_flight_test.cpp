#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "flight_fixture.h"
#include "game/game_input.h"
#include "game/input_joystick.h"
#include "session/session_flight.h"
#include "core/settings.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_flight_test {

namespace {

constexpr uint32_t kW = 26, kS = 22, kA = 4, kD = 7, kR = 21, kF = 9, kQ = 20, kE = 8, kX = 27, kShift = 225;

// The devices of a frame (held keys, the mouse, a joystick) fill the pilot's
// command, which the flight step then takes.
struct Rig {
  Settings s = settings_defaults();
  uint8_t keys[512] = {};
  Joystick_State* joystick = nullptr;
  float mouse_dx = 0, mouse_dy = 0;
  bool shell_open = false;
  Mouse_Stick stick;
  Pilot_Command cmd;
  Flight_Frame f;
  Flight_Events ev;
  Flight_Context cx;
  Rig() {
    flight_frame_create(f);
    cx.dt = 0.1f;
    cx.events = &ev;
  }
  ~Rig() { flight_frame_destroy(f); }
  const Flight_Input& frame() {
    pilot_command_fill(cmd, stick, s, Held_Sources{keys, 512, nullptr, nullptr}, joystick, mouse_dx, mouse_dy, cx.dt,
                       shell_open, false, false);
    cx.cruise_key = action_key_name(s, Action::Cruise);
    flight_input_update(f, cmd, cx);
    return f.input;
  }
};

}  // namespace

TEST(FlightInput, HeldKeysWithoutAssist) {
  struct Case {
    std::vector<uint32_t> down;
    Vec3 translation;
    float roll;
    bool boost, brake;
  } cases[] = {
      {{kW}, {0, 0, -1}, 0, false, false},
      {{kW, kS}, {0, 0, 0}, 0, false, false},
      {{kS}, {0, 0, 1}, 0, false, false},
      {{kA, kD}, {0, 0, 0}, 0, false, false},
      {{kD, kR}, {1, 1, 0}, 0, false, false},
      {{kF}, {0, -1, 0}, 0, false, false},
      {{kQ, kE}, {0, 0, 0}, 0, false, false},
      {{kQ}, {0, 0, 0}, 1, false, false},
      {{kShift, kX}, {0, 0, 0}, 0, true, true},
  };
  for (const Case& c : cases) {
    Rig r;
    r.f.assist = false;
    for (uint32_t k : c.down) r.keys[k] = 1;
    const Flight_Input& in = r.frame();
    EXPECT_EQ(in.translation, c.translation) << c.down.size() << " keys from " << c.down[0];
    EXPECT_EQ(in.rotation.z, c.roll);
    EXPECT_EQ(in.boost, c.boost);
    EXPECT_EQ(in.brake, c.brake);
    EXPECT_FALSE(in.assist);
  }
}

TEST(FlightInput, AssistThrottleSetsSpeedAndSurvivesTheMenu) {
  Rig r;
  r.keys[kS] = 1;
  for (int i = 0; i < 20; ++i) r.frame();
  EXPECT_FLOAT_EQ(r.f.throttle, -0.35f);  // backward at most 0.35
  EXPECT_FLOAT_EQ(r.f.input.translation.z, 0.35f);
  r.keys[kS] = 0;
  r.keys[kW] = 1;
  r.frame();
  EXPECT_NEAR(r.f.throttle, -0.30f, 1e-6f);
  r.keys[kS] = 1;  // both held: no change
  r.frame();
  EXPECT_NEAR(r.f.throttle, -0.30f, 1e-6f);
  r.keys[kS] = 0;
  for (int i = 0; i < 40; ++i) r.frame();
  EXPECT_FLOAT_EQ(r.f.throttle, 1.0f);
  // Behind the menu the keys are ignored, but the set speed is kept.
  r.shell_open = true;
  const Flight_Input& in = r.frame();
  EXPECT_FLOAT_EQ(in.translation.z, -1.0f);
  EXPECT_FALSE(in.brake);
  r.shell_open = false;
  r.keys[kW] = 0;
  r.keys[kX] = 1;  // brake stops the throttle
  r.frame();
  EXPECT_EQ(r.f.throttle, 0.0f);
}

TEST(FlightInput, MouseStickSteersAndLiftOffNeedsThrottle) {
  Rig r;
  r.mouse_dy = 10;  // down: the stick's pitch rises, the nose demand is negative
  const Flight_Input& in = r.frame();
  EXPECT_NEAR(in.rotation.x, -0.08f * std::exp(-0.3f), 1e-6f);
  r.mouse_dy = 0;

  Rig l;
  l.f.land.landed = true;
  l.f.assist = false;
  l.keys[kW] = 1;
  l.frame();
  EXPECT_TRUE(l.f.land.landed) << "forward without assist sets no throttle";
  l.f.assist = true;
  l.frame();  // throttle 0.05: not yet
  EXPECT_TRUE(l.f.land.landed);
  l.frame();
  EXPECT_FALSE(l.f.land.landed);
  // No valid landed body: straight up along world y.
  EXPECT_EQ(l.f.ship.velocity, (Vec3{0, 3, 0}));
  ASSERT_EQ(l.ev.toasts.size(), 1u);
  EXPECT_EQ(l.ev.toasts[0].text, "LIFT-OFF");
  EXPECT_EQ(l.ev.toasts[0].colour, 0xff96dc96u);
}

// An SDL virtual joystick stands in for a device: its stick adds to the
// mouse's demand; switched off in the settings it leaves the mouse's alone.
TEST(FlightInput, JoystickStickJoinsTheMouseUnlessSwitchedOff) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
  int dev = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 4, 0, 0);
  ASSERT_GE(dev, 0) << SDL_GetError();
  Joystick_State js;
  Joy_Held held;
  joystick_added(js, dev);
  ASSERT_NE(js.handle, nullptr);
  SDL_JoystickSetVirtualAxis(js.handle, 0, 32767);   // full right: yaw -1
  SDL_JoystickSetVirtualAxis(js.handle, 1, 16384);   // half back: pitch about -0.43
  SDL_JoystickSetVirtualAxis(js.handle, 2, -32768);  // full left: roll +1
  SDL_JoystickUpdate();

  for (bool enabled : {true, false}) {
    Rig r;
    r.s.joy_enabled = enabled;
    r.joystick = &js;
    r.f.throttle = 0.3f;
    r.stick = {0.5f, -0.5f};
    const Flight_Input& in = r.frame();
    const Mouse_Stick m = r.stick;  // after this frame's decay
    ASSERT_NEAR(m.pitch, 0.5f * std::exp(-0.3f), 1e-6f);
    float joy_pitch = enabled ? -(16384.0f / 32767.0f - 0.12f) / 0.88f : 0.0f;
    float joy_yaw = enabled ? -1.0f : 0.0f;
    EXPECT_NEAR(in.rotation.x, std::clamp(joy_pitch - m.pitch, -1.0f, 1.0f), 1e-5f) << enabled;
    EXPECT_NEAR(in.rotation.y, std::clamp(joy_yaw - m.yaw, -1.0f, 1.0f), 1e-5f) << enabled;
    EXPECT_EQ(in.rotation.z, enabled ? 1.0f : 0.0f);
    EXPECT_EQ(r.f.throttle, 0.3f) << "a lever never seen moving leaves the throttle";
  }
  joystick_close(js, held);
  SDL_JoystickDetachVirtual(dev);
  SDL_Quit();
}

TEST(FlightSteps, FixedStepsAndRestingModes) {
  Rig r;
  r.cx.dt = 0.051f;  // 3 steps (0.05 in f32 falls just short of three)
  r.f.assist = false;
  r.keys[kW] = 1;
  r.frame();
  EXPECT_EQ(flight_step_loop(r.f, r.cmd, r.cx), 3);
  EXPECT_LT(r.f.ship.velocity.z, 0.0f);
  EXPECT_FALSE(r.f.flying) << "no scene: nothing to collide with";
  r.cx.docked = true;
  r.frame();
  flight_step_loop(r.f, r.cmd, r.cx);
  EXPECT_EQ(r.f.ship.velocity, (Vec3{0, 0, 0}));
}

// The arrival hint names the key bound to Cruise as the platform calls it,
// whichever key that is now.
TEST(FlightSteps, CruiseArrivalNamesTheBoundKey) {
  struct Case {
    uint32_t key;
    const char* toast;
  } cases[] = {
      {0, "ARRIVED: Rocky - C again to cruise down"},  // the default binding
      {SDL_SCANCODE_F5, "ARRIVED: Rocky - F5 again to cruise down"},
      {SDL_SCANCODE_RSHIFT, "ARRIVED: Rocky - Right Shift again to cruise down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toast);
    Rig r;
    if (c.key) r.s.keys[static_cast<int>(Action::Cruise)] = c.key;
    auto scene = flight_fixture::make_scene();
    r.cx.scene = scene.get();
    // 193 km above Rocky, nose down, cruising in fast: arrives on the first step.
    r.f.ship.position = flight_fixture::above(*scene, flight_fixture::kRocky, {0, 1, 0}, 193000);
    r.f.ship.orientation = quat_axis_angle(Vec3{-1, 0, 0}, kPiF / 2);
    r.f.cruise.phase = Cruise_Phase::Cruising;
    r.f.cruise.speed = 5e6;
    r.f.cruise.target = flight_fixture::kRocky;
    r.frame();
    flight_step_loop(r.f, r.cmd, r.cx);
    EXPECT_EQ(r.f.cruise.phase, Cruise_Phase::Off);
    ASSERT_EQ(r.ev.toasts.size(), 1u);
    EXPECT_EQ(r.ev.toasts[0].text, c.toast);
  }
}

// The ghost approach steps after the collisions: a step that both hits a
// body and makes the uplink (planted, the ship beyond the envelope) feels the
// hit before the uplink stops the ship.
TEST(FlightSteps, TheGhostApproachStepsAfterTheCollisions) {
  Rig r;
  auto scene = flight_fixture::make_scene();
  r.cx.scene = scene.get();
  r.cx.dt = 0.02f;  // one step
  r.f.assist = false;
  const Vec3d up = normalize(Vec3d{0.3, 1, 0.2});
  r.f.ship.position = flight_fixture::above(*scene, flight_fixture::kDust, up, 8.5);
  r.f.ship.velocity = to_f32(up * -100.0);
  Ghost_Run ghost;
  ghost.phase = Ghost_Phase::Planted;
  ghost.target = flight_fixture::above(*scene, flight_fixture::kDust, up, 10000);
  r.cx.ghost = &ghost;
  r.frame();
  ASSERT_TRUE(r.f.flying);
  EXPECT_EQ(flight_step_loop(r.f, r.cmd, r.cx), 1);
  EXPECT_EQ(ghost.phase, Ghost_Phase::Riding);
  EXPECT_EQ(r.f.ship.velocity, (Vec3{0, 0, 0}));
  EXPECT_GT(r.f.last_contact.impact, 90.0f);
  std::vector<std::string> toasts;
  for (const auto& t : r.ev.toasts) toasts.push_back(t.text);
  EXPECT_EQ(toasts, (std::vector<std::string>{"COLLISION: Dust", "UPLINK ESTABLISHED - riding a maintenance crawler"}));
  ASSERT_FALSE(r.ev.sounds.empty());
  EXPECT_EQ(r.ev.sounds[0].sfx, Sfx::Clank);
}

}  // namespace game_flight_test
}  // namespace
