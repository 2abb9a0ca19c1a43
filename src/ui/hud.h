// The flight HUD's instruments: how the ship flies relative to the body it is
// locked to. Boresight and flight-path markers always; with a terrain body
// under the ship also the horizon ring and compass, the pitch ladder, the
// heading tape and the readout column (heading, altitude, vertical and ground
// speed, attitude, gravity grip, hull heating, landing warning).
//
// Immediate mode: lines through draw_line3d (camera-relative metres, world
// axes), bars through ui_rect and texts at scale 2 through hud_text, all on
// the 1280 x 720 canvas. Nothing is kept between frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "flight/flight_cruise.h"
#include "render/gpu_renderer.h"
#include "render/ui_text.h"

struct System_Scene;
struct Ship_State;
struct Link;

constexpr float kHudTextScale = 2.0f;

// Whether the flight HUD is drawn this frame.
struct Hud_Visibility {
  bool scene_loaded = false;  // a star-system scene
  bool map_open = false;
  bool shell_open = false;
  bool docked = false;
  bool dive = false;
  bool bay_open = false;  // the fitting bay shown (open while docked)
  bool ghost_inside = false;  // the ghost run in its riding phase
};
bool hud_shown(const Hud_Visibility& v);
// Whether the nav target, detour and waypoint markers are drawn: as the HUD,
// but also while docked (`bay_open` is the bay shown, so docked with it).
bool hud_nav_shown(const Hud_Visibility& v);

// The loadout figures the grip line weighs (0 until a loadout arrives).
struct Hud_Loadout {
  double power_out = 0;        // MW
  double power_draw = 0;       // MW
  double grav_rating_g = 0;    // what the grips hold; 0 = no limit
  double hold_mw_per_t_g = 0;  // hold power per tonne per g
  double mass_kg = 0;
};
Hud_Loadout hud_loadout_of(const Link& link);

// One frame's inputs, owned by the frame loop.
struct Hud_Instruments {
  Hud_Visibility visibility;
  const System_Scene* scene = nullptr;  // the loaded star-system scene
  const Ship_State* ship = nullptr;
  Camera camera;                // orientation and vertical field of view
  int64_t reference = -1;       // the body the ship is locked to
  double altitude = -1;         // flight_ground_clearance of this frame; < 0 none
  bool landed = false;
  Cruise_Phase cruise = Cruise_Phase::Off;
  double speed_fraction = 0;    // of the cruise drive, 0..1
  double heating = 0;           // hull heating, K
  Hud_Loadout loadout;
};

// One HUD text as drawn (tests record them).
struct Hud_Text {
  std::string text;
  float x = 0, y = 0;  // pen, canvas pixels
  float scale = 0;
  uint32_t colour = 0;  // 0xAABBGGRR
};

// Where the HUD draws: the frame's line list, the overlay batch, and in tests
// a list that every text is also copied into.
struct Hud_Canvas {
  Renderer* renderer = nullptr;
  Overlay_Batch* overlay = nullptr;
  std::vector<Hud_Text>* record = nullptr;
};

// Every HUD text goes through here: fixed formats only, outside text as "%s".
void hud_text(Hud_Canvas& canvas, float x, float y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The same at another scale (banners and prompts).
void hud_text_scaled(Hud_Canvas& canvas, float x, float y, float scale, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// A circle of `segments` lines around `centre` (camera-relative metres) in
// the plane of the unit axes s, u.
void hud_circle(Hud_Canvas& canvas, Vec3d centre, Vec3d s, Vec3d u, double radius, int segments, const Vec4& colour);

// The heading readout's whole degrees: h + 360 when negative, rounded half
// up, 360 wrapping to 0.
int hud_heading_whole(double heading_deg);

// Draws the instruments once per frame after the camera is set.
void hud_draw_instruments(Hud_Canvas& canvas, const Hud_Instruments& in);
