/*
 * Turns keys, buttons and mouse motion into actions, using the key and button tables in Settings.
 * A key-down passes through route_key_down, which picks a press action by its bound scancode or
 * else hands on the keycode, while held actions are polled with action_held. The capture functions
 * rewrite the same tables, so the next lookup already sees a new binding.
 */
#include "core/input_bindings.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

const std::string_view action_titles[kActionCount] = {
    "THRUST FORWARD", "THRUST BACK",   "STRAFE LEFT",   "STRAFE RIGHT",
    "THRUST UP",      "THRUST DOWN",   "ROLL LEFT",     "ROLL RIGHT",
    "BOOST",          "BRAKE",         "FIRE / PULSE",  "FLIGHT ASSIST",
    "TOGGLE VIEW",    "SYSTEM MAP",    "NAV TARGET",    "CRUISE DRIVE",
    "DOCK / ABORT RUN", "GATE JUMP",   "ATTACK TARGET", "JOIN RACE",
    "INTERACT (DIVE/GHOST)", "THROTTLE 100%", "THROTTLE 75%", "THROTTLE 50%",
    "THROTTLE 25%",   "THROTTLE 0%",   "CYCLE TARGET",  "LANDING GEAR",
    "ORBIT LINES",    "OBJECT LOCATORS", "SENSOR VIEW", "HEADLIGHTS",
};

namespace {

// Fire is 10, so press keycodes are indexed by action minus 10: Dock, 16, reads entry 6, 'g'.
constexpr int kFirstPress = static_cast<int>(Action::Fire);

// Default keycodes of the press actions, Fire .. Lights.
constexpr int32_t kPressKeycodes[kActionCount - kFirstPress] = {
    32,  'z', 'v', 'm', 'n', 'c', 'g', 'j', 'k', 'b', 13,
    '1', '2', '3', '4', '5', 9,   'l', 'o', 'i', 'p', 'h',
};

constexpr uint32_t kEscapeScancode = 41;

}  // namespace

int32_t action_keycode(Action a) {
  int i = static_cast<int>(a);
  if (i < kFirstPress || i >= kActionCount) return 0;
  return kPressKeycodes[i - kFirstPress];
}

std::optional<Action> action_for_keycode(int32_t keycode) {
  for (int i = kFirstPress; i < kActionCount; ++i) {
    if (kPressKeycodes[i - kFirstPress] == keycode) return static_cast<Action>(i);
  }
  return std::nullopt;
}

std::optional<Action> action_for_scancode(const Settings& s, uint32_t scancode) {
  for (int i = 0; i < kActionCount; ++i) {
    if (s.keys[i] == scancode) return static_cast<Action>(i);
  }
  return std::nullopt;
}

std::optional<Action> action_for_button(const Settings& s, int64_t button) {
  if (button < 0) return std::nullopt;  // -1 marks "unbound", never a button
  for (int i = 0; i < kActionCount; ++i) {
    if (s.jbind[i] == button) return static_cast<Action>(i);
  }
  return std::nullopt;
}

Key_Route route_key_down(const Settings& s, uint32_t scancode, int32_t keycode, bool repeat) {
  Key_Route r;
  // Auto-repeat keeps the default Ignore route, so holding a key fires its command once.
  if (repeat) return r;
  // Scancode 0 is what a joystick button's synthetic key carries: it must
  // reach the keycode commands, never a binding.
  if (scancode != 0) {
    std::optional<Action> a = action_for_scancode(s, scancode);
    if (a && action_is_press(*a)) {
      r.kind = Key_Route::Kind::Press_Action;
      r.action = *a;
      return r;
    }
  }
  r.kind = Key_Route::Kind::Keycode;
  r.keycode = keycode;
  return r;
}

bool action_held(const Settings& s, const Held_Sources& src, Action a) {
  int i = static_cast<int>(a);
  if (i < 0 || i >= kActionCount) return false;
  uint32_t sc = s.keys[i];
  if (src.keyboard && sc < static_cast<uint32_t>(src.keyboard_len) && src.keyboard[sc]) return true;
  // Indexed by action, unlike the keyboard and script arrays, which are indexed by scancode.
  if (src.joy_held && src.joy_held[i]) return true;
  if (src.script_held && sc < 512 && src.script_held[sc]) return true;
  return false;
}

bool binding_capture_key(Settings& s, Key_Capture& cap, uint32_t scancode) {
  cap.active = false;
  if (scancode == kEscapeScancode) return false;
  int c = static_cast<int>(cap.action);
  uint32_t old = s.keys[c];
  for (int i = 0; i < kActionCount; ++i) {
    // With the default keys, capturing 22 for Thrust_Fwd gives Thrust_Back the old 26. Recapturing
    // an action's own key changes nothing.
    if (s.keys[i] == scancode) s.keys[i] = old;
  }
  s.keys[c] = scancode;
  return true;
}

bool binding_capture_button(Settings& s, Key_Capture& cap, int64_t button) {
  if (button < 0 || button > 63) return false;
  cap.active = false;
  // This also clears the captured action's own entry if it had the button, so the assignment must
  // come after the loop.
  for (int i = 0; i < kActionCount; ++i) {
    if (s.jbind[i] == button) s.jbind[i] = -1;
  }
  s.jbind[static_cast<int>(cap.action)] = button;
  return true;
}

Mouse_Stick mouse_stick_update(const Settings& s, Mouse_Stick stick, float dx, float dy, float dt) {
  float dp = dy * s.mouse_sens;
  float p = s.invert_y ? stick.pitch - dp : stick.pitch + dp;
  float y = stick.yaw + dx * s.mouse_sens;
  p = std::clamp(p, -1.0f, 1.0f);
  y = std::clamp(y, -1.0f, 1.0f);
  // The exponential makes two steps of dt decay as much as one of 2 dt. At sensitivity 0.008, a dx
  // of 50 adds 0.4 yaw; from rest, a 1/60 s step then leaves about 0.38.
  float decay = std::exp(-3.0f * dt);
  return {p * decay, y * decay};
}

void events_pump() { SDL_PumpEvents(); }

// Takes one event off the queue without pumping, so events_pump has to run first to gather device
// input. An empty queue (0) and an error (-1) both end the caller's loop.
bool events_next(SDL_Event& e) { return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1; }
