#include "game/input_joystick.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/core_log.h"

void joystick_added(Joystick_State& js, int device_index) {
  if (js.handle) return;  // one device at a time; a second one is never opened
  SDL_Joystick* j = SDL_JoystickOpen(device_index);
  if (!j) return;  // a later added event tries again
  js.handle = j;
  js.id = SDL_JoystickInstanceID(j);
  const char* name = SDL_JoystickName(j);
  size_t n = name ? std::min<size_t>(std::strlen(name), 63) : 0;
  std::memset(js.name, 0, sizeof js.name);
  if (n) std::memcpy(js.name, name, n);
  js.name_len = static_cast<int64_t>(n);
  js.axis_count = std::max(0, SDL_JoystickNumAxes(j));
  js.throttle_live = false;
  js.throttle_prev = 0;
  LOG_INFO("joystick: {} ({} axes)", std::string_view(js.name, n), js.axis_count);
}

void joystick_close(Joystick_State& js, Joy_Held& held) {
  if (js.handle) SDL_JoystickClose(js.handle);
  js = Joystick_State{};
  held = Joy_Held{};
}

void joystick_removed(Joystick_State& js, Joy_Held& held, int32_t instance_id) {
  if (!js.handle || js.id != instance_id) return;
  joystick_close(js, held);
}

void joystick_button(Settings& s, Joy_Held& held, int button, bool down, bool shell_open,
                     Key_Capture* capture) {
  if (shell_open) {
    if (down && capture && capture->active) binding_capture_button(s, *capture, button);
    return;
  }
  std::optional<Action> a = action_for_button(s, button);
  if (!a) return;
  int i = static_cast<int>(*a);
  if (!down) {
    held.held[i] = false;
    return;
  }
  held.held[i] = true;
  if (action_is_press(*a)) {
    // Scancode 0 matches no binding, so the key reaches the keycode commands
    // and the button keeps its command even after the action is rebound.
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = action_keycode(*a);
    SDL_PushEvent(&e);
  }
}

float joystick_axis_value(int32_t raw, float deadzone) {
  float v = std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f);
  if (std::fabs(v) < deadzone) return 0.0f;
  float s = v > 0 ? 1.0f : -1.0f;
  // A dead zone of 1 or more leaves nothing to rescale.
  if (deadzone >= 1.0f) return 0.0f;
  return (v - s * deadzone) / (1.0f - deadzone);
}

Joy_Axes joystick_axes_from_raw(const Settings& s, Joystick_State& js, const int32_t* raw, int axis_count) {
  Joy_Axes out;
  if (!s.joy_enabled) return out;
  float v[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (axis_count > i) v[i] = joystick_axis_value(raw[i], s.joy_deadzone);
  }
  out.yaw = -v[0];
  out.pitch = s.joy_invert_pitch ? v[1] : -v[1];
  out.roll = -v[2];
  if (axis_count >= 4) {
    float t = std::clamp(0.5f * (1.0f - static_cast<float>(raw[3]) / 32767.0f), 0.0f, 1.0f);
    // A lever resting where it was at connection must not override the keys:
    // it takes over only once it is seen moving.
    if (!js.throttle_live && js.throttle_prev != 0.0f && std::fabs(t - js.throttle_prev) > 0.02f) {
      js.throttle_live = true;
    }
    js.throttle_prev = t;
    if (js.throttle_live) {
      out.has_throttle = true;
      out.throttle = t;
    }
  }
  return out;
}

Joy_Axes joystick_axes(const Settings& s, Joystick_State& js) {
  if (!js.handle) return {};
  int32_t raw[4] = {0, 0, 0, 0};
  int n = std::min(js.axis_count, 4);
  for (int i = 0; i < n; ++i) raw[i] = SDL_JoystickGetAxis(js.handle, i);
  return joystick_axes_from_raw(s, js, raw, js.axis_count);
}
