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

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "flight/flight_cruise.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "ui/hud_layout.h"
#include "ui/ui_layout.h"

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
// Whether the HUD's status lines (damage, readout, key help, banner) are
// drawn: as the HUD, also without a star-system scene (the offline demo).
bool hud_lines_shown(const Hud_Visibility& v);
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

constexpr float kHudCanvasWidth = 1280, kHudCanvasHeight = 720;
constexpr float kHudLabelMargin = 2;  // px a label keeps from the canvas's edges

// Where the HUD draws: the frame's line list, the overlay batch, and in tests
// a list that every text is also copied into.
struct Hud_Canvas {
  Renderer* renderer = nullptr;
  Overlay_Batch* overlay = nullptr;
  std::vector<Hud_Text>* record = nullptr;
  // What the in-flight layout covers this frame (the status panel): marker
  // labels keep off it. None without a panel.
  std::optional<Ui_Box> keep_out = {};
  // What the frame has covered so far (panels, windows, the console's
  // screens, texts): labels and the free-standing lines step off it. None:
  // only `keep_out` is kept.
  Hud_Taken* taken = nullptr;
  // A column canvas: a text that would run past this x continues on the lines
  // below (11 px a line at scale 1) at the same x. 0: texts are not wrapped.
  float wrap_right = 0;
  // The free-standing bottom lines: where a block finds no room as it is
  // (an open window fills the canvas beside the status panel), it is broken
  // at this x instead, to stand in the column left of it. 0: none.
  float narrow_right = 0;
  // The pen y of the last line a text drew.
  float last_line_y = 0;
};

// Every HUD text goes through here: fixed formats only, outside text as "%s".
void hud_text(Hud_Canvas& canvas, float x, float y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The same at another scale (banners and prompts).
void hud_text_scaled(Hud_Canvas& canvas, float x, float y, float scale, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// A marker's label (scale 2): drawn at (x, y) when its box lies on the canvas
// and off the canvas's keep-out box; else moved the least way that fits:
// inside the canvas's edges, then beside the keep-out box on its right, or
// below it when there is no room there. Over a taken area it steps a line
// down or up, the nearer first, to the nearest free place; with none within
// eight lines it is not drawn.
void hud_label(Hud_Canvas& canvas, float x, float y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Whether a box (top left x, y) shares any point with `box`.
bool hud_box_overlaps(float x, float y, float width, float height, const Ui_Box& box);
// The canvas box a drawn text takes: its bytes' advances by one line.
Ui_Box hud_text_box(const Hud_Text& text);
// Where hud_label puts a box of `width` x `height` whose wanted top left is
// (x, y).
std::array<float, 2> hud_label_fit(float x, float y, float width, float height, const std::optional<Ui_Box>& keep_out);
// The lines a text is broken into to fit `max_bytes` a line: between its
// double-spaced groups where it can, else between words, else inside a word.
std::vector<std::string> hud_wrap_lines(std::string_view text, size_t max_bytes);

// A circle of `segments` lines around `centre` (camera-relative metres) in
// the plane of the unit axes s, u.
void hud_circle(Hud_Canvas& canvas, Vec3d centre, Vec3d s, Vec3d u, double radius, int segments, const Vec4& colour);

// The heading readout's whole degrees: h + 360 when negative, rounded half
// up, 360 wrapping to 0.
int hud_heading_whole(double heading_deg);

// Draws the instruments once per frame after the camera is set.
void hud_draw_instruments(Hud_Canvas& canvas, const Hud_Instruments& in);
