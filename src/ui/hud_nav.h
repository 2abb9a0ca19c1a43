// The HUD's navigation aids: the per-frame target, detour and surface
// waypoint markers, the approach rings toward a station or gate with the gear
// reminder, the arrival clock and arc while cruising, and the other pilots'
// ships.
//
// Pure functions of the frame's state; lines through draw_line3d
// (camera-relative metres), texts through hud_text on the 1280 x 720 canvas.
// Whether a frame shows them is the caller's decision.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui/hud.h"

struct System_Scene;
struct Settings;
struct Remote_Pose;

// A point on the nav target's surface chosen on the surface map.
struct Hud_Surface_Waypoint {
  double lat_rad = 0;
  double lon_rad = 0;
};

// Up to five rings of radius (1 + 0.18 i) a on the line from `target` toward
// the ship, at 1.0, 1.6, 2.6, 4.2 and 6.8 spacings `b` from the target; none
// beyond 30 km or inside 1.2 spacings, none farther out than 50 m short of
// the ship.
void approach_rings_draw(Hud_Canvas& canvas, const Camera& camera, Vec3i ship, Vec3i target, double ring_radius,
                         double spacing);

// The nav target's marker (with the body hiding it and a detour around that
// body), then the surface waypoint's "WAYPOINT" marker with its own blocker,
// and its detour only when the target had none. Nothing for an invalid
// `nav_target`.
void hud_nav_markers(Hud_Canvas& canvas, const System_Scene& scene, const Camera& camera, Vec3i ship,
                     int64_t nav_target, std::optional<Hud_Surface_Waypoint> waypoint);

// With the cruise drive Off: approach rings toward a station or gate target
// and the "LOWER GEAR (%s)" reminder near a station (at (560, 470), or the
// nearest line up or down that nothing drawn so far covers). While Cruising: the
// arrival clock and the arc that closes over the last ten seconds.
void hud_approach(Hud_Canvas& canvas, const System_Scene& scene, const Camera& camera, Vec3i ship,
                  const Cruise_State& cruise, bool gear_down, const Settings& settings);

// The other pilots' ships at the poses this frame shows them: the targeted
// pilot (name equal to `target_name`) gets corner brackets and "%s %s" with
// its distance while in view; every other ship a diamond.
// Nothing for a ship behind the camera or within 1 m of it.
void hud_remote_ships(Hud_Canvas& canvas, const Camera& camera, std::span<const Remote_Pose> ships,
                      std::string_view target_name);
