#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/input_bindings.h"
#include "core/text_format.h"
#include "platform/fs.h"
#include "game/input_joystick.h"
#include "core/settings.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace input_bindings_test {

namespace {

constexpr int idx(Action a) { return static_cast<int>(a); }
constexpr uint32_t kScW = 26, kScC = 6, kScK = 14, kScSpace = 44, kScEscape = 41;

}  // namespace

TEST(InputBindings, TablesFollowTheActionOrder) {
  EXPECT_EQ(action_titles[idx(Action::Thrust_Fwd)], "THRUST FORWARD");
  EXPECT_EQ(action_titles[idx(Action::Interact)], "INTERACT (DIVE/GHOST)");
  EXPECT_EQ(action_titles[idx(Action::Lights)], "HEADLIGHTS");
  EXPECT_EQ(action_keycode(Action::Brake), 0);  // held actions have none
  struct Case {
    Action a;
    int32_t keycode;
  } cases[] = {{Action::Fire, 32}, {Action::Cruise, 'c'}, {Action::Interact, 13}, {Action::Throttle_Full, '1'},
               {Action::Throttle_Zero, '5'}, {Action::Target_Cycle, 9}, {Action::Lights, 'h'}};
  for (const Case& c : cases) {
    EXPECT_EQ(action_keycode(c.a), c.keycode) << action_name(c.a);
    ASSERT_TRUE(action_for_keycode(c.keycode).has_value());
    EXPECT_EQ(*action_for_keycode(c.keycode), c.a);
  }
  EXPECT_FALSE(action_for_keycode('w').has_value());
}

TEST(InputBindings, KeyRoutingAfterRebinding) {
  Settings s = settings_defaults();
  // Defaults: C is Cruise.
  Key_Route r = route_key_down(s, kScC, 'c', false);
  EXPECT_EQ(r.kind, Key_Route::Kind::Press_Action);
  EXPECT_EQ(r.action, Action::Cruise);

  // Cruise rebound to K (Attack's default key, which Attack keeps): K runs
  // Cruise, the earlier action; C is owned by nobody and falls to the keycode
  // commands, which still know 'c' as Cruise.
  s.keys[idx(Action::Cruise)] = kScK;
  r = route_key_down(s, kScK, 'k', false);
  EXPECT_EQ(r.kind, Key_Route::Kind::Press_Action);
  EXPECT_EQ(r.action, Action::Cruise);
  r = route_key_down(s, kScC, 'c', false);
  EXPECT_EQ(r.kind, Key_Route::Kind::Keycode);
  EXPECT_EQ(r.keycode, 'c');
  EXPECT_EQ(*action_for_keycode(r.keycode), Action::Cruise);

  // A repeat does nothing; a held action's key goes to the keycode commands
  // (the default Brake key X also aborts a jump).
  EXPECT_EQ(route_key_down(s, kScK, 'k', true).kind, Key_Route::Kind::Ignore);
  r = route_key_down(s, 27, 'x', false);
  EXPECT_EQ(r.kind, Key_Route::Kind::Keycode);
  EXPECT_EQ(r.keycode, 'x');
}

TEST(InputBindings, HeldFromKeyboardJoystickOrScript) {
  Settings s = settings_defaults();
  uint8_t keyboard[512] = {};
  bool joy[kActionCount] = {};
  bool script[512] = {};
  Held_Sources src{keyboard, 512, joy, nullptr};
  EXPECT_FALSE(action_held(s, src, Action::Thrust_Fwd));
  keyboard[kScW] = 1;
  EXPECT_TRUE(action_held(s, src, Action::Thrust_Fwd));
  keyboard[kScW] = 0;
  joy[idx(Action::Thrust_Fwd)] = true;
  EXPECT_TRUE(action_held(s, src, Action::Thrust_Fwd));
  joy[idx(Action::Thrust_Fwd)] = false;
  script[kScW] = true;
  EXPECT_FALSE(action_held(s, src, Action::Thrust_Fwd)) << "no script loaded";
  src.script_held = script;
  EXPECT_TRUE(action_held(s, src, Action::Thrust_Fwd));
  // Two actions on one key: the held test follows each action's own key.
  s.keys[idx(Action::Boost)] = kScW;
  EXPECT_TRUE(action_held(s, src, Action::Boost));
  // Scancodes beyond the keyboard array read as up.
  s.keys[idx(Action::Brake)] = 600;
  EXPECT_FALSE(action_held(s, src, Action::Brake));
}

TEST(InputBindings, CaptureSwapsKeysAndStealsButtons) {
  Settings s = settings_defaults();
  Key_Capture cap{true, Action::Fire};
  EXPECT_TRUE(binding_capture_key(s, cap, kScW));
  EXPECT_FALSE(cap.active);
  EXPECT_EQ(s.keys[idx(Action::Fire)], kScW);
  EXPECT_EQ(s.keys[idx(Action::Thrust_Fwd)], kScSpace);

  Settings before = settings_defaults();
  s = before;
  cap = {true, Action::Fire};
  EXPECT_FALSE(binding_capture_key(s, cap, kScEscape));
  EXPECT_FALSE(cap.active);
  EXPECT_EQ(0, std::memcmp(s.keys, before.keys, sizeof s.keys));

  s.jbind[idx(Action::Dock)] = 5;
  s.jbind[idx(Action::Fire)] = 2;
  cap = {true, Action::Fire};
  binding_capture_button(s, cap, 5);
  EXPECT_EQ(s.jbind[idx(Action::Dock)], -1);
  EXPECT_EQ(s.jbind[idx(Action::Fire)], 5);
  for (int i = 0; i < kActionCount; ++i) EXPECT_NE(s.jbind[i], 2) << "the old button goes to nobody";
}

TEST(InputBindings, MouseStickDeflectsClampsAndDecays) {
  Settings s = settings_defaults();
  Mouse_Stick m = mouse_stick_update(s, {}, 0, 10, 0);
  EXPECT_NEAR(m.pitch, 0.08f, 1e-6f);
  m = mouse_stick_update(s, m, 0, 0, 0.1f);
  EXPECT_NEAR(m.pitch, 0.08f * std::exp(-0.3f), 1e-6f);
  s.invert_y = true;
  EXPECT_NEAR(mouse_stick_update(s, {}, 0, 10, 0).pitch, -0.08f, 1e-6f);
  // A flick beyond the range clamps first, then decays: after 1 s of stillness e^-3.
  m = mouse_stick_update(s, {}, 5000, 0, 0);
  EXPECT_EQ(m.yaw, 1.0f);
  for (int i = 0; i < 100; ++i) m = mouse_stick_update(s, m, 0, 0, 0.01f);
  EXPECT_NEAR(m.yaw, std::exp(-3.0f), 1e-4f);
}

TEST(Joystick, AxisDeadZoneAndSigns) {
  struct Case {
    int32_t raw;
    float want;
  } cases[] = {{3000, 0.0f},
               {32767, 1.0f},
               {-32768, -1.0f},
               {0, 0.0f},
               // exactly at the dead zone edge gives 0 after rescaling
               {static_cast<int32_t>(std::ceil(0.12 * 32767)), 0.0f}};
  for (const Case& c : cases) EXPECT_NEAR(joystick_axis_value(c.raw, 0.12f), c.want, 1e-4f) << c.raw;
  EXPECT_GT(joystick_axis_value(static_cast<int32_t>(0.13 * 32767), 0.12f), 0.0f);

  Settings s = settings_defaults();
  Joystick_State js;
  int32_t raw[3] = {32767, 32767, 32767};  // yaw right, pitch axis down, roll right
  Joy_Axes a = joystick_axes_from_raw(s, js, raw, 3);
  EXPECT_FLOAT_EQ(a.yaw, -1.0f);
  EXPECT_FLOAT_EQ(a.pitch, -1.0f);
  EXPECT_FLOAT_EQ(a.roll, -1.0f);
  EXPECT_FALSE(a.has_throttle);
  s.joy_invert_pitch = true;
  EXPECT_FLOAT_EQ(joystick_axes_from_raw(s, js, raw, 3).pitch, 1.0f);
  // Missing axes read as 0; a disabled joystick gives nothing.
  EXPECT_FLOAT_EQ(joystick_axes_from_raw(s, js, raw, 1).pitch, 0.0f);
  s.joy_enabled = false;
  EXPECT_FLOAT_EQ(joystick_axes_from_raw(s, js, raw, 3).yaw, 0.0f);
}

TEST(Joystick, ThrottleLeverTakesOverOnlyAfterMoving) {
  Settings s = settings_defaults();
  Joystick_State js;
  int32_t raw[4] = {0, 0, 0, 0};  // lever at the middle: t = 0.5
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(joystick_axes_from_raw(s, js, raw, 4).has_throttle);
  raw[3] = 32767 - 2 * 328;  // t = 0.02 .. moved by ~0.49 - more than 0.02
  Joy_Axes a = joystick_axes_from_raw(s, js, raw, 4);
  EXPECT_TRUE(a.has_throttle);
  EXPECT_NEAR(a.throttle, 0.5f * (1.0f - float(raw[3]) / 32767.0f), 1e-6f);
  // Still the lever's from now on, even at rest.
  EXPECT_TRUE(joystick_axes_from_raw(s, js, raw, 4).has_throttle);

  // A lever first read at 0 (fully forward... reversed: t=0 at raw 32767) does
  // not arm on its first move: the previous value must be non-zero.
  Joystick_State js2;
  raw[3] = 32767;  // t = 0
  joystick_axes_from_raw(s, js2, raw, 4);
  raw[3] = 0;  // t = 0.5
  EXPECT_FALSE(joystick_axes_from_raw(s, js2, raw, 4).has_throttle);
  raw[3] = 16000;  // t = 0.256, prev 0.5: moves
  EXPECT_TRUE(joystick_axes_from_raw(s, js2, raw, 4).has_throttle);
  // A small drift never arms it.
  Joystick_State js3;
  raw[3] = 0;
  joystick_axes_from_raw(s, js3, raw, 4);
  raw[3] = -600;  // t moves by ~0.009
  EXPECT_FALSE(joystick_axes_from_raw(s, js3, raw, 4).has_throttle);
}

// SDL's virtual joystick stands in for a device: connection, buttons turned
// into held actions and key presses, removal.
class Virtual_Joystick : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    joystick_close(js, held);
    SDL_Quit();
  }
  int attach(int axes, int buttons) {
    int dev = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
    EXPECT_GE(dev, 0) << SDL_GetError();
    return dev;
  }
  // Handles every queued joystick event the way the frame's event step does,
  // and collects the key-downs it produced.
  std::vector<SDL_Event> pump() {
    std::vector<SDL_Event> keys;
    events_pump();
    SDL_Event e;
    while (events_next(e)) {
      switch (e.type) {
        case SDL_JOYDEVICEADDED: joystick_added(js, e.jdevice.which); break;
        case SDL_JOYDEVICEREMOVED: joystick_removed(js, held, e.jdevice.which); break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
          joystick_button(s, held, e.jbutton.button, e.type == SDL_JOYBUTTONDOWN, shell_open, &capture);
          break;
        case SDL_KEYDOWN: keys.push_back(e); break;
        default: break;
      }
    }
    return keys;
  }
  Settings s = settings_defaults();
  Joystick_State js;
  Joy_Held held;
  Key_Capture capture;
  bool shell_open = false;
};

TEST_F(Virtual_Joystick, ButtonOfAPressActionBecomesItsDefaultKey) {
  testing_support::Log_Capture log;
  s.jbind[idx(Action::Cruise)] = 3;
  s.keys[idx(Action::Cruise)] = kScK;  // rebinding the key does not matter to the button
  int dev = attach(4, 8);
  pump();
  ASSERT_NE(js.handle, nullptr);
  EXPECT_EQ(js.axis_count, 4);
  EXPECT_EQ(log.count_containing("joystick: "), 1);
  EXPECT_EQ(log.count_containing("(4 axes)"), 1);
  SDL_Joystick* vj = SDL_JoystickFromInstanceID(js.id);
  ASSERT_NE(vj, nullptr);

  SDL_JoystickSetVirtualButton(vj, 3, SDL_PRESSED);
  std::vector<SDL_Event> keys = pump();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key.keysym.sym, 'c');
  EXPECT_EQ(keys[0].key.keysym.scancode, 0);
  EXPECT_EQ(keys[0].key.repeat, 0);
  EXPECT_TRUE(held.held[idx(Action::Cruise)]);
  // The synthetic key goes past the bindings to the keycode commands: Cruise.
  Key_Route r = route_key_down(s, keys[0].key.keysym.scancode, keys[0].key.keysym.sym, keys[0].key.repeat != 0);
  EXPECT_EQ(r.kind, Key_Route::Kind::Keycode);
  EXPECT_EQ(*action_for_keycode(r.keycode), Action::Cruise);

  SDL_JoystickSetVirtualButton(vj, 3, SDL_RELEASED);
  pump();
  EXPECT_FALSE(held.held[idx(Action::Cruise)]);
  (void)dev;
}

TEST_F(Virtual_Joystick, HeldButtonReleasedOnUnplugAndSecondDeviceIgnored) {
  s.jbind[idx(Action::Thrust_Fwd)] = 0;
  int first = attach(2, 4);
  pump();
  ASSERT_NE(js.handle, nullptr);
  int32_t first_id = js.id;
  int second = attach(6, 4);
  pump();
  EXPECT_EQ(js.id, first_id) << "a second device is never opened";
  EXPECT_EQ(js.axis_count, 2);

  SDL_JoystickSetVirtualButton(SDL_JoystickFromInstanceID(first_id), 0, SDL_PRESSED);
  EXPECT_TRUE(pump().empty()) << "a held action pushes no key";
  EXPECT_TRUE(held.held[idx(Action::Thrust_Fwd)]);

  SDL_JoystickDetachVirtual(first);
  pump();
  EXPECT_EQ(js.handle, nullptr);
  EXPECT_FALSE(held.held[idx(Action::Thrust_Fwd)]);
  // The second device stays closed until it is plugged in again.
  pump();
  EXPECT_EQ(js.handle, nullptr);
  (void)second;
}

TEST_F(Virtual_Joystick, ButtonsWhileTheShellIsOpenOnlyEndACapture) {
  s.jbind[idx(Action::Dock)] = 1;
  attach(2, 4);
  pump();
  SDL_Joystick* vj = SDL_JoystickFromInstanceID(js.id);
  shell_open = true;
  SDL_JoystickSetVirtualButton(vj, 1, SDL_PRESSED);
  EXPECT_TRUE(pump().empty());
  EXPECT_FALSE(held.held[idx(Action::Dock)]);
  SDL_JoystickSetVirtualButton(vj, 1, SDL_RELEASED);
  pump();

  capture = {true, Action::Fire};
  SDL_JoystickSetVirtualButton(vj, 1, SDL_PRESSED);
  EXPECT_TRUE(pump().empty());
  EXPECT_FALSE(capture.active);
  EXPECT_EQ(s.jbind[idx(Action::Fire)], 1);
  EXPECT_EQ(s.jbind[idx(Action::Dock)], -1);
}

namespace {

// The rows of the README's controls table: key column, action column.
std::vector<std::pair<std::string, std::string>> readme_control_rows() {
  const std::string text = fs_util::read_file(testing_support::source_dir() + "/README.md").value_or("");
  const size_t at = text.find("### Controls");
  std::vector<std::pair<std::string, std::string>> rows;
  if (at == std::string::npos) return rows;
  size_t line_start = text.find('\n', at);
  bool in_table = false;
  while (line_start != std::string::npos && line_start + 1 < text.size()) {
    const size_t end = text.find('\n', line_start + 1);
    const std::string line = text.substr(line_start + 1, end == std::string::npos ? std::string::npos : end - line_start - 1);
    line_start = end;
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    // No cell holds a "|".
    std::vector<std::string> cells;
    for (size_t from = 1, bar = line.find('|', 1); bar != std::string::npos; from = bar + 1, bar = line.find('|', from))
      cells.emplace_back(trim_blanks(std::string_view(line).substr(from, bar - from)));
    if (cells.size() == 3 && cells[0] != "Key" && cells[0].rfind("---", 0) != 0) rows.emplace_back(cells[0], cells[1]);
  }
  return rows;
}

std::vector<std::string> split_slashes(const std::string& cell) {
  std::vector<std::string> parts;
  if (cell.empty()) return parts;
  size_t from = 0;
  for (size_t at = cell.find(" / "); ; at = cell.find(" / ", from)) {
    parts.push_back(cell.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 3;
  }
  return parts;
}

}  // namespace

// The README's key table names every bound action once, each beside its
// default key as the settings file writes it (so a hint, the file and the
// README agree); the keys listed without an action are bound to none.
TEST(InputBindings, ReadmeKeyTableNamesEveryActionByItsDefaultKey) {
  const auto rows = readme_control_rows();
  ASSERT_FALSE(rows.empty());
  bool seen[kActionCount] = {};
  for (const auto& [key_cell, action_cell] : rows) {
    SCOPED_TRACE(key_cell);
    const std::vector<std::string> keys = split_slashes(key_cell);
    const std::vector<std::string> actions = split_slashes(action_cell);
    if (actions.empty()) {
      for (const std::string& key : keys) {
        const SDL_Scancode sc = SDL_GetScancodeFromName(key.c_str());
        if (key == "mouse") continue;
        ASSERT_NE(sc, SDL_SCANCODE_UNKNOWN) << key;
        EXPECT_FALSE(action_for_scancode(settings_defaults(), uint32_t(sc)).has_value()) << key;
      }
      continue;
    }
    ASSERT_EQ(keys.size(), actions.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string name = actions[i].size() > 2 ? actions[i].substr(1, actions[i].size() - 2) : actions[i];
      int found = -1;
      for (int a = 0; a < kActionCount; ++a)
        if (action_name(static_cast<Action>(a)) == name) found = a;
      ASSERT_GE(found, 0) << actions[i];
      EXPECT_FALSE(seen[found]) << name << " listed twice";
      seen[found] = true;
      EXPECT_EQ(keys[i], SDL_GetScancodeName(SDL_Scancode(action_default_scancode(static_cast<Action>(found))))) << name;
    }
  }
  for (int a = 0; a < kActionCount; ++a) EXPECT_TRUE(seen[a]) << action_name(static_cast<Action>(a)) << " not listed";
}

}  // namespace input_bindings_test
}  // namespace
