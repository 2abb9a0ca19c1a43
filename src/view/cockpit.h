// The cockpit console drawn in front of the pilot in the cockpit view: a
// frame of lit beams, five tilted display panels with world-placed texts and
// lit bars, the console models and a radar globe of 3D lines.
//
// Cockpit coordinates: metres, x right, y up, z backwards, fixed to the ship.
// A cockpit point p is drawn at the camera-relative point
// rotate(ship orientation, p + (0, -0.9, 2.2)); the camera sits at the ship.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/core_colour.h"
#include "core/core_math.h"
#include "flight/flight_cruise.h"
#include "render/mesh.h"
#include "render/overlay_text.h"
#include "render/renderer.h"

struct Ship_State;
struct Link;
struct Remote_Pose;
struct System_Scene;

// A display panel: top-left corner, text axes (u right, v down) and metres
// per text unit.
struct Panel_Frame {
  Vec3 origin;
  Vec3 u;
  Vec3 v;
  float scale = 0.00112f;
};

constexpr int kCockpitPanels = 5;
// SHIP/TRACTOR, NAV, TARGET/CONSOLE, COMMS, SHIP STATUS.
extern const Panel_Frame kCockpitPanelFrames[kCockpitPanels];
extern const float kCockpitPanelSize[kCockpitPanels][2];  // width, height in text units

constexpr Vec3 kRadarCentre{0, 0.685f, -2.72f};
constexpr float kRadarRadius = 0.06f;
constexpr double kRadarRange = 7.48e12;  // m: bodies further away get no mark

constexpr uint32_t kCockpitTitle = rgba_pack(120, 200, 255, 255);
constexpr uint32_t kCockpitGrey = rgba_pack(110, 130, 150, 255);
constexpr uint32_t kCockpitGreen = rgba_pack(120, 235, 160, 255);
constexpr uint32_t kCockpitAmber = rgba_pack(255, 190, 90, 255);

// The targeted machine site or facility.
struct Cockpit_Site {
  std::string name;
  Vec3i position;  // mm
  std::string state;  // "standing", "rebuilding", "destroyed", ...
  int64_t rebuilt = 0;
};

// Architect-mode values of this frame.
struct Cockpit_Architect {
  bool on = false;
  bool placing = false;
  bool holding = false;
  std::string armed_model;
  float scale = 1, yaw = 0, pitch = 0;
  double reach = 0;  // m
  bool has_contact = false;  // a prop under the cursor
  std::string contact_model;
  std::string contact_id;
  Vec3i contact_position;  // mm
  float contact_scale = 1;
  double contact_distance = 0;  // m
  int64_t props_here = 0;
};

// One line of the link's console traffic (shown in architect mode).
struct Cockpit_Console_Line {
  std::string text;
  uint32_t colour = 0;
};

// One frame's inputs, filled by the frame loop.
struct Cockpit_View {
  const Ship_State* ship = nullptr;  // required
  const Link* link = nullptr;
  bool connected = false;
  const System_Scene* scene = nullptr;
  bool scene_loaded = false;
  std::span<const Remote_Pose> ships;  // the other ships at this frame's poses
  const Cruise_State* cruise = nullptr;  // the flight's; none reads as the drive off
  float throttle = 0;        // -1..1
  float speed_fraction = 0;  // -1..1, backwards negative
  bool flight_assist = true;
  bool gear_down = false;
  float acceleration = 0;  // m/s²
  float shield = 0, shield_max = 0;
  float hull = 0, hull_max = 0;
  int64_t probes_aboard = 0;
  int64_t probes_inbound = 0;
  std::string mass_lock;  // body name, empty when none
  double agl = -1;        // m, < 0 none
  bool landed = false;
  bool has_site = false;
  Cockpit_Site site;
  std::string target_pilot;  // empty when none
  int64_t hold_units = 0;
  std::span<const Cockpit_Console_Line> console;  // oldest first
  Cockpit_Architect architect;
  std::string nav_key = "N";       // the keys the empty target rows name
  std::string target_key = "TAB";
  // The panels' texts and bars; off while a window of the interface is laid
  // over the console, so that nothing is drawn over the window.
  bool screens_on = true;
};

// A cockpit point as a camera-relative point, and a cockpit axis as a world axis.
Vec3 cockpit_point(const Ship_State& ship, Vec3 p);
Vec3 cockpit_axis(const Ship_State& ship, Vec3 d);

// Where a mark sits for a vector of `relative` metres (ship axes): the
// centre within 1 m, the surface from 1 AU on, log-scaled between.
Vec3 radar_mark_position(Vec3 centre, Vec3d relative);

// The hull bar's colour: red below 35 % of the maximum, else green.
Vec4 hull_bar_colour(float fraction);

void draw_beam_box(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Ship_State& ship, Vec3 a, Vec3 b,
                   float thickness);
void draw_panel_slab(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Panel_Frame& panel,
                     const Ship_State& ship, float width, float height);
void console_bar(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Panel_Frame& panel,
                 const Ship_State& ship, float x, float y, float w, float h, float fill, const Vec4& colour);
void cockpit_line3d(Renderer& renderer, const Ship_State& ship, Vec3 a, Vec3 b, const Vec4& colour);
// Three crossing lines of half size `half` and, with `tether` and the mark
// more than 0.004 m off the equator plane, a dimmer line down to it.
// Returns the mark's cockpit position.
Vec3 cockpit_radar_mark(Renderer& renderer, const Ship_State& ship, Vec3 centre, Vec3d relative, float half,
                        const Vec4& colour, bool tether);

// The name panel A gives the ship: the loadout's hull name while connected
// and one was received, else "SPARROW".
std::string cockpit_ship_name(const Cockpit_View& v);
// What follows "NAV  " on panel B: the current system's name while
// connected (empty before the server's system arrives), else "OFFLINE".
std::string cockpit_nav_title(const Cockpit_View& v);

// Once per frame in the cockpit view, after the world draws and before
// renderer_draw_world.
void cockpit_draw(Renderer& renderer, Render_Frame& frame, Overlay_Batch& batch, const Mesh& cube,
                  const Cockpit_View& view);
