// Matching keys and joystick buttons to the input actions, the held test of
// an action, the settings page's key capture and the mouse's virtual stick.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/input_actions.h"
#include "core/settings.h"

// What the settings page shows for each action.
extern const std::string_view action_titles[kActionCount];

// Held actions (thrust, strafe, roll, boost, brake) are polled every frame;
// the rest fire a command once per press.
inline bool action_is_press(Action a) { return static_cast<int>(a) >= static_cast<int>(Action::Fire); }

// SDL keycode of a press action's default key (kPressKeycodes, the default
// keys of Fire .. Lights in input_bindings.cpp); 0 for held actions. Joystick
// buttons become key presses with this keycode.
int32_t action_keycode(Action a);
// The press action whose default keycode this is (the keycode commands that
// keep a press action's default key working after it is rebound).
std::optional<Action> action_for_keycode(int32_t keycode);

// First action in enumeration order bound to the scancode / button.
std::optional<Action> action_for_scancode(const Settings& s, uint32_t scancode);
std::optional<Action> action_for_button(const Settings& s, int64_t button);

// Where a key-down goes once the earlier consumers (naming prompt, architect
// keys, menu shell) have passed it on.
struct Key_Route {
  enum class Kind { Ignore, Press_Action, Keycode } kind = Kind::Ignore;
  Action action = Action::Fire;  // Press_Action
  int32_t keycode = 0;           // Keycode
};
Key_Route route_key_down(const Settings& s, uint32_t scancode, int32_t keycode, bool repeat);

// The three places a held action can come from. `keyboard` is SDL's
// keyboard-state array; `script_held` (512 scancodes) only while a developer
// script is loaded, else null.
struct Held_Sources {
  const uint8_t* keyboard = nullptr;
  int keyboard_len = 0;
  const bool* joy_held = nullptr;  // 32 entries or null
  const bool* script_held = nullptr;
};
bool action_held(const Settings& s, const Held_Sources& src, Action a);

// The settings page's capture of a new key or button for one action.
struct Key_Capture {
  bool active = false;
  Action action = Action::Thrust_Fwd;
};
// A key ends the capture. Escape (scancode 41) cancels it and returns false
// (the caller plays the Back sound); any other key is swapped in: whoever
// had it takes the captured action's old key.
bool binding_capture_key(Settings& s, Key_Capture& cap, uint32_t scancode);
// A joystick button ends the capture: everyone holding the button loses it,
// then the captured action takes it. A button outside 0..63 (which the
// settings file could not hold) is refused and the capture keeps waiting.
bool binding_capture_button(Settings& s, Key_Capture& cap, int64_t button);

// The mouse as a self-centring stick: motion deflects it, and it springs back
// with a time constant of 1/3 s.
struct Mouse_Stick {
  float pitch = 0;
  float yaw = 0;
};
Mouse_Stick mouse_stick_update(const Settings& s, Mouse_Stick stick, float dx, float dy, float dt);

// The frame's event step reads SDL's queue until it is empty, including the
// key presses that joystick buttons and the developer script push while it
// runs (SDL's own poll loop would leave those for the next frame).
union SDL_Event;
void events_pump();
bool events_next(SDL_Event& e);
