// The HUD's text lines at the edges of the flight view: the damage line, the
// throttle, rate and position readout of the outside view, the key help, the
// toasts, the server's announcement banner and the system-naming prompt.
//
// Pure functions of one frame's inputs; every text goes through hud_text (or
// hud_text_scaled) on the 1280 x 720 canvas, outside text only as "%s".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/core_math.h"
#include "ui/hud.h"
#include "ui/key_hints.h"

struct Thruster;
struct Toast;
struct Settings;

constexpr double kMmPerAu = 1.495978707e14;

// One frame's inputs, owned by the frame loop.
struct Hud_Status {
  // The flight HUD is up: the damage line, the readout, the key help and the
  // announcement are drawn. The toasts and an open naming prompt are drawn
  // whenever they are there.
  bool hud = true;
  bool link_up = false;
  bool scene_loaded = false;
  bool outside_view = false;    // the view toggle
  bool ghost_riding = false;    // the ghost run's riding phase
  bool architect = false;       // the architect mode
  float throttle = 0;
  Vec3 angular_velocity;        // rad/s, ship frame
  bool boost_held = false;
  bool brake_held = false;
  Vec3i ship_position;          // mm
  std::span<const Thruster> thrusters;  // the hull's, with their condition
  std::span<const Toast> toasts;        // the link's, oldest first
  std::string_view announce_text;
  double announce_until = 0;    // frame-loop seconds
  double now = 0;               // frame-loop seconds
  const Settings* settings = nullptr;   // key names of the online help; null: the defaults
  Key_Hints keys;                       // the keys the offline help names
  bool naming_open = false;
  std::string_view naming_text;
};

// "DAMAGE:" and the names of the thrusters out of order; nothing when all work.
void hud_damage_line(Hud_Canvas& canvas, std::span<const Thruster> thrusters);

// THR/RATES and POS, while the outside view is on or in the riding phase.
void hud_flight_readout(Hud_Canvas& canvas, const Hud_Status& in);

// The bottom line naming the keys: fixed offline, the bound keys online.
void hud_key_help(Hud_Canvas& canvas, const Hud_Status& in);

// The toasts 22 px apart from y 600; none in the architect mode.
void hud_toasts(Hud_Canvas& canvas, const Hud_Status& in);

// The announcement text's scale for `bytes` bytes: min(1240 / (6 bytes), 3).
float hud_announce_scale(size_t bytes);
// The banner while the announcement has text and has not expired.
void hud_announcement(Hud_Canvas& canvas, const Hud_Status& in);

// The three lines of the open naming prompt.
void hud_naming_prompt(Hud_Canvas& canvas, const Hud_Status& in);
// The naming prompt's lines from (x, y): `title` ("NAME THIS SYSTEM" in
// flight), the typed text and the hint. hud_naming_box is the box they take.
void hud_naming_lines(Hud_Canvas& canvas, float x, float y, std::string_view title, std::string_view text);
Ui_Box hud_naming_box(float x, float y, std::string_view title, std::string_view text);

// All of the above, once per frame. With a record of the taken areas
// (Hud_Canvas::taken) each keeps off them: the bottom lines (damage, readout,
// toasts, key help; broken at the canvas's `wrap_right` when set) move up
// from their places, in their order where there is room; the naming prompt
// and the banner move the least way up or down, and the banner narrows to
// stay beside the status panel (`keep_out`).
void hud_status_draw(Hud_Canvas& canvas, const Hud_Status& in);
