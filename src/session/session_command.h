// What the pilot asks of the ship this frame, as the game read it from the
// keys, the mouse and the joystick. The flight step sees only this record.
#pragma once

#include "core/core_math.h"

struct Pilot_Command {
  // x, y, z demand of the held keys, -1..1; zero while the menu or a map is open
  Vec3 axes;
  // pitch, yaw, roll: the mouse stick, the joystick and the roll keys
  Vec3 turn;
  bool boost = false, brake = false;
  bool lever = false;   // the joystick's throttle lever drives the throttle this frame
  float lever_at = 0;   // where the lever puts it
  bool fire = false;    // Fire held, or the left button while the pointer is captured
};
