// The HUD's markers over the world: sensor labels on the bodies the pilot
// looks at, the navigation target marker with its off-screen edge arrow, and
// the detour marker around a body that hides the target.
//
// Pure functions over a scene and a camera; lines through draw_line3d 4 m in
// front of the camera, texts through hud_text on the 1280 x 720 canvas.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/hud.h"

struct System_Scene;

constexpr double kMetresPerAu = 1.4959786e11;
constexpr int kHudMarkersMax = 64;

// The ship's sensor limits (from the loadout; a value not above 0 takes the
// default, see hud_sensors_or_default).
struct Hud_Sensors {
  double lookat_deg = 20;
  double inner_deg = 8;
  double focus_deg = 2;
  double near_range_au = 0.5;
  double moon_range_au = 3;
  double planet_range_au = 50;
  double install_range_au = 30;
  int64_t max_labels = 9;
};
Hud_Sensors hud_sensors_or_default(const Hud_Sensors& loadout);
// The limits of the link's loadout while online (`link` set), the defaults offline.
Hud_Sensors hud_sensors_of(const Link* link);

struct Hud_Marker {
  float dir[3] = {0, 0, 0};        // unit, eye to body, world axes
  float screen[2] = {0, 0};        // canvas point
  float label_pos[2] = {0, 0};     // after placement
  float label_width = 0;           // 12 px a byte
  float size = 0;                  // ring size, degrees
  float priority = 0;
  std::string label;               // "%s %s": name and distance to the surface
  bool label_visible = false;      // placed above the bottom area
  bool leader = false;             // moved away from its ring
  bool focused = false;
  bool label_wanted = false;
  bool label_shown = false;        // within the label budget
};

struct Hud_Marker_List {
  std::array<Hud_Marker, kHudMarkersMax> markers;
  int count = 0;
};

// Priority descending.
bool marker_far_first(const Hud_Marker& a, const Hud_Marker& b);

// A canvas span kept free of sensor labels (the target's text rows).
struct Hud_Label_Row {
  float x = 0, y = 0, width = 0;
};
// The canvas point of a world point that is in front of the camera and on
// screen (|ndc| <= 1); false otherwise.
bool hud_canvas_point(const Camera& camera, Vec3i point, std::array<float, 2>& at);
// The three rows beside a target marker at canvas point (x, y).
std::array<Hud_Label_Row, 3> hud_target_rows(float x, float y, size_t name_bytes);

// Builds the markers of this frame: candidates in body order (the nav target
// skipped, at most 64), sorted by marker_far_first, labels budgeted.
void hud_markers_select(Hud_Marker_List& list, const System_Scene& scene, const Camera& camera,
                        int64_t nav_target, const Hud_Sensors& sensors, bool locators);

// Places the budgeted labels in order: a label over an earlier one or over a
// `keep_free` row moves 20 px down and is tested again (at most 16 moves); a
// label ending at or below y 650 is not shown. A label that
// would run past the canvas's right edge goes on the left of its ring
// instead (cut with "..." when it has room on neither side), and one over
// `keep_out` (the status panel) or over an area `taken` holds moves below
// it; one still over either is not shown, nor is one whose leader would
// cross an area `taken` holds or a label placed before it.
void hud_markers_place(Hud_Marker_List& list, const Camera& camera, std::span<const Hud_Label_Row> keep_free,
                       const std::optional<Ui_Box>& keep_out = std::nullopt, const Hud_Taken* taken = nullptr);

// The canvas boxes of the rings hud_markers_draw may draw (the budgeted
// markers', every marker's while the locators switch is on), added to
// `taken`: texts drawn before the rings keep off them.
void hud_marker_rings(const Hud_Marker_List& list, const Camera& camera, bool locators, Hud_Taken& taken);

// The texts of `texts` (as drawn) that a line drawn since the renderer's
// line `first_line` crosses each get a black backing over the rows their
// glyphs ink, which hides the line there: the text is read whole, where it
// is.
void hud_back_crossed(Hud_Canvas& canvas, const Camera& camera, std::span<const Hud_Text> texts, size_t first_line);

// Rings, leaders and labels of the placed markers; dim rings for the rest
// while the locators switch is on. A moved label's leader runs from its
// ring to the label's side that faces the ring.
void hud_markers_draw(Hud_Canvas& canvas, const Camera& camera, const Hud_Marker_List& list, bool locators);

// The off-screen indicator: a chevron toward the border of |x| <= 0.9,
// |y| <= 0.84 along the 2D direction (dx, dy) (canvas orientation, y down).
// Returns the border point on the canvas.
std::array<float, 2> hud_edge_arrow(Hud_Canvas& canvas, const Camera& camera, double dx, double dy,
                                    const Vec4& colour);

// The navigation marker of one point: brackets and "%s %s" in view, else the
// edge arrow with the label at the border; with a blocker name also the red
// X and "BEHIND %s".
void hud_target_marker(Hud_Canvas& canvas, const Camera& camera, Vec3i target, std::string_view name,
                       double radius, std::string_view blocker);

// The detour marker at `waypoint` around the body named `blocker`.
void hud_orbit_marker(Hud_Canvas& canvas, const Camera& camera, Vec3i waypoint, std::string_view blocker);

// The camera as the markers project through it; `ok` is false for a pose or
// field of view that cannot project (non-finite or degenerate).
struct Hud_View {
  bool ok = false;
  Quatd to_camera, to_world;
  double t = 0, tx = 0;  // tan of half the vertical field of view, and that x 16/9
  Vec3d right, up, forward;  // the camera's axes, world axes
};
Hud_View hud_view_of(const Camera& camera);

// A camera-space direction in front of the camera (z < -1e-4) to ndc, y
// positive below the view axis; false behind.
bool hud_ndc(const Hud_View& view, Vec3d camera_dir, double& nx, double& ny);

// A mark drawn 4 m in front of the camera about canvas point (x, y), or
// along the camera-relative unit direction `dir`, reaching `half` metres
// each way, is added to the canvas's taken areas (when it keeps them): the
// texts placed after it keep off it.
void hud_take_mark(Hud_Canvas& canvas, const Hud_View& view, float x, float y, double half);
void hud_take_mark(Hud_Canvas& canvas, const Camera& camera, Vec3d dir, double half);

// One line (camera-relative metres); dropped when an end is not finite as f32.
void hud_line(Hud_Canvas& canvas, Vec3d a, Vec3d b, const Vec4& colour);

// The axes of a ring facing `dir`: dir x (0, 1, 0), or (1, 0, 0) near vertical.
void hud_ring_axes(Vec3d dir, Vec3d& s, Vec3d& u);

// Outside text as the HUD draws it: bytes outside 32..126 become "-".
std::string hud_printable(std::string_view text);
