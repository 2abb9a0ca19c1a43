// One joystick at a time: connection, buttons (held actions and synthetic key
// presses for press actions), analogue axes with dead zone, throttle lever.
#pragma once

#include <cstdint>

#include "core/input_bindings.h"
#include "core/settings.h"

struct _SDL_Joystick;

struct Joystick_State {
  _SDL_Joystick* handle = nullptr;  // none while no joystick is open
  int32_t id = -1;                  // SDL instance id it was opened with
  char name[64] = {};
  int64_t name_len = 0;
  int axis_count = 0;
  bool throttle_live = false;  // the lever has moved and drives the throttle
  float throttle_prev = 0;     // lever value of the previous frame
};

// The joystick's part of the input, per action (true while a bound button is down).
struct Joy_Held {
  bool held[kActionCount] = {};
};

struct Joy_Axes {
  float pitch = 0, yaw = 0, roll = 0;
  bool has_throttle = false;  // the lever drives the throttle this frame
  float throttle = 0;
};

// Joystick added (device index of the event): opens it when none is open.
void joystick_added(Joystick_State& js, int device_index);
// Joystick removed (instance id): closes it when it is ours, releases every
// held button.
void joystick_removed(Joystick_State& js, Joy_Held& held, int32_t instance_id);
// Closes an open joystick and zeroes everything (shutdown).
void joystick_close(Joystick_State& js, Joy_Held& held);

// A button event. While the shell is open a button only ends a running key
// capture (`capture` may be null when nothing captures). Otherwise a bound
// press action also gets a synthetic key-down pushed onto SDL's queue.
void joystick_button(Settings& s, Joy_Held& held, int button, bool down, bool shell_open,
                     Key_Capture* capture);

// One analogue axis with the dead zone rescaled away.
float joystick_axis_value(int32_t raw, float deadzone);
// Stick values from raw axis readings (`raw[i]` for i < axis_count); keeps
// the lever's state in `js`.
Joy_Axes joystick_axes_from_raw(const Settings& s, Joystick_State& js, const int32_t* raw, int axis_count);
// Reads the open joystick. Zero values without one or with the joystick
// switched off in the settings.
Joy_Axes joystick_axes(const Settings& s, Joystick_State& js);
