#include "game/game_input.h"

#include <algorithm>

#include "core/settings.h"
#include "game/input_joystick.h"

void pilot_command_fill(Pilot_Command& cmd, Mouse_Stick& stick, const Settings& s, const Held_Sources& held,
                        Joystick_State* joystick, float mouse_dx, float mouse_dy, float dt, bool shell_open,
                        bool map_open, bool pointer_fire) {
  // 1. The mouse's virtual stick.
  stick = mouse_stick_update(s, stick, mouse_dx, mouse_dy, dt);

  // 2. A fresh demand.
  cmd = Pilot_Command{};
  float pitch = -stick.pitch;
  float yaw = -stick.yaw;
  float roll = 0;

  // 3./4. The joystick's stick and throttle lever (only while the shell is
  // closed). Switched off in the settings it reads as centred, which leaves
  // the mouse's demand as it is.
  if (joystick && joystick->handle && !shell_open) {
    Joy_Axes j = joystick_axes(s, *joystick);
    pitch = std::clamp(j.pitch - stick.pitch, -1.0f, 1.0f);
    yaw = std::clamp(j.yaw - stick.yaw, -1.0f, 1.0f);
    roll = std::clamp(j.roll, -1.0f, 1.0f);
    if (j.has_throttle) {
      cmd.lever = true;
      cmd.lever_at = j.throttle;
    }
  }

  // 5. Held actions, in this order (forward and back together cancel).
  auto on = [&](Action a) { return action_held(s, held, a); };
  float x = 0, y = 0, z = 0;
  if (on(Action::Roll_Left)) roll += 1;
  if (on(Action::Roll_Right)) roll -= 1;
  if (on(Action::Thrust_Fwd)) z = -1;
  if (on(Action::Thrust_Back)) z += 1;
  if (on(Action::Strafe_Left)) x = -1;
  if (on(Action::Strafe_Right)) x += 1;
  if (on(Action::Thrust_Up)) y = 1;
  if (on(Action::Thrust_Down)) y -= 1;
  cmd.boost = on(Action::Boost);
  cmd.brake = on(Action::Brake);

  // 6. No flying from behind the menu or a map.
  if (shell_open || map_open) {
    x = y = z = pitch = yaw = roll = 0;
    cmd.boost = cmd.brake = false;
  }
  cmd.axes = Vec3{x, y, z};
  cmd.turn = Vec3{pitch, yaw, roll};
  cmd.fire = on(Action::Fire) || pointer_fire;
}
