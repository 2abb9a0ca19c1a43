// The pilot's command of a frame, read from the devices: the held keys (with
// the joystick's buttons and a script's), the mouse as a stick and the
// joystick's stick and throttle lever.
#pragma once

#include "core/input_bindings.h"
#include "session/session_command.h"

struct Joystick_State;
struct Settings;

// Once a frame, before the flight step: the mouse stick moves by the frame's
// motion, the joystick (when one is open and the menu shell closed) is read,
// lever included, and the held actions are added. Behind the menu or a map
// nothing flies. `pointer_fire`: the left button while the pointer is
// captured for flight.
void pilot_command_fill(Pilot_Command& cmd, Mouse_Stick& stick, const Settings& s, const Held_Sources& held,
                        Joystick_State* joystick, float mouse_dx, float mouse_dy, float dt, bool shell_open,
                        bool map_open, bool pointer_fire);
