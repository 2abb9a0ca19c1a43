/*
 * Draws the pilot's guidance over the world: approach rings, the navigation target and surface
 * waypoint with their detours, the cruise arrival readout, and marks on remote ships. The four
 * functions outside the namespace are independent, keep no state between calls and draw nothing
 * without a renderer. World points become camera-relative offsets first; seen_from then yields
 * both a unit direction, scaled to 4 m for line work, and a canvas point for text. Body indices
 * pass valid_body before they index the scene, so a stale or negative target draws nothing.
 */
#include "ui/hud_nav.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/core_colour.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "flight/flight_collide.h"
#include "ui/hud_markers.h"
#include "world/scene_surface.h"
#include "world/remote_poses.h"
#include "world/scene_system.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kMarkerDistance = 4.0;  // m in front of the camera
constexpr double kArcRadius = 0.10824;   // 4 tan(1.55 deg)
constexpr double kDiamondHalf = 0.029322;  // 4 tan(0.42 deg)
constexpr double kRingsFarthest = 30000;   // m
constexpr double kGearHintRange = 8000;    // m
constexpr double kEtaShownBelow = 6000;    // s

const Vec4 kMarkerColour{1.0f, 0.78f, 0.35f, 0.9f};
constexpr uint32_t kGearHintColour = rgba_pack(255, 200, 90, 220);
constexpr uint32_t kEtaColour = rgba_pack(255, 200, 90, 210);

// The sign test comes first because a negative index cast to uint64_t would become huge; the cast
// then allows comparison with the unsigned size.
bool valid_body(const System_Scene& scene, int64_t i) { return i >= 0 && uint64_t(i) < scene.bodies.size(); }

// A non-finite or non-positive radius becomes 0, which keeps the arrival time finite and makes
// approach_rings_draw skip a station without a usable size.
double radius_of(const Scene_Body& b) { return std::isfinite(b.radius) && b.radius > 0 ? double(b.radius) : 0.0; }

// Up along the screen and right, both across `dir`: the arc starts at the
// top and the brackets stay square on screen.
void screen_axes(const Hud_View& view, Vec3d dir, Vec3d& side, Vec3d& top) {
  // Removing the part of the camera's up that lies along dir leaves the part across it. Callers
  // pass directions in front of the camera, so dir is not parallel to up and the remainder can be
  // normalized.
  top = normalize(view.up - dir * dot(view.up, dir));
  side = cross(dir, top);
}

// A direction from the camera with its canvas point, when in front.
struct Seen {
  bool front = false;
  Vec3d dir;
  double distance = 0;
  double nx = 0, ny = 0;
  float x = 0, y = 0;  // canvas
};

// Below 1 m, or at a non-finite distance, the result keeps front false and no usable direction;
// the negated comparison catches NaN too. Test front before using the canvas point. ndc y already
// grows downward, so no sign flips: (0.5, -0.5) gives canvas (960, 180).
Seen seen_from(const Hud_View& view, const Camera& camera, Vec3i point) {
  Seen s;
  const Vec3d offset = m_between(camera.position, point);
  s.distance = length(offset);
  if (!(s.distance >= 1) || !std::isfinite(s.distance)) return s;
  s.dir = offset * (1.0 / s.distance);
  s.front = hud_ndc(view, rotate(view.to_camera, s.dir), s.nx, s.ny);
  s.x = float(640 + 640 * s.nx);
  s.y = float(360 + 360 * s.ny);
  return s;
}

// A limit of 1 is the canvas edge; a little more lets a mark centred just outside still draw.
bool inside(const Seen& s, double limit) { return s.front && std::fabs(s.nx) <= limit && std::fabs(s.ny) <= limit; }

// The first `fraction` of a circle around `centre`, clockwise from the top.
void arc(Hud_Canvas& c, Vec3d centre, Vec3d side, Vec3d top, double radius, double fraction, int segments,
         const Vec4& colour) {
  // Step 0 lies on top and a quarter turn on side; with a fraction of 0.5 the last point is at the
  // bottom.
  auto at = [&](int k) {
    const double t = fraction * 2 * kPi * k / segments;
    return centre + radius * (std::cos(t) * top + std::sin(t) * side);
  };
  for (int k = 0; k < segments; ++k) hud_line(c, at(k), at(k + 1), colour);
}

Vec4 ship_colour(std::string_view name, float alpha) {
  if (name.starts_with("PIRATE")) return {1.0f, 0.28f, 0.22f, alpha};
  if (name.starts_with("WARDEN")) return {0.45f, 0.72f, 1.0f, alpha};
  return {0.85f, 0.9f, 0.95f, alpha};
}

uint8_t byte_of(float unit) { return uint8_t(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f)); }

std::string name_of(const System_Scene& scene, int64_t i) {
  return valid_body(scene, i) ? hud_printable(scene.bodies[size_t(i)].name) : std::string();
}

// The marker of `point` with the body hiding it; true when a detour marker
// around that body was drawn.
bool marker_with_detour(Hud_Canvas& canvas, const System_Scene& scene, const Camera& camera, Vec3i ship, Vec3i point,
                        std::string_view name, double radius, int64_t skip, bool detour_allowed) {
  // Blocking is judged from the ship, not the camera. An index that is not a valid body counts as
  // no blocker, which leaves the name empty and the target marker plain.
  const int64_t blocker = path_blocker(scene, ship, point, skip);
  const std::string blocker_name = name_of(scene, blocker);
  hud_target_marker(canvas, camera, point, name, radius, blocker_name);
  if (!valid_body(scene, blocker) || !detour_allowed) return false;
  const Detour detour = detour_waypoint(scene, blocker, ship, point);
  if (!detour.found) return false;
  hud_orbit_marker(canvas, camera, detour.waypoint, blocker_name);
  return true;
}

}  // namespace

// Rings are centred on the line from target to ship and widen and fade outward. With spacing 250
// and the ship 800 m out, they stand at 250, 400 and 650 m; 1050 passes the 750 m limit and ends
// the loop, which relies on kSpacings ascending.
void approach_rings_draw(Hud_Canvas& canvas, const Camera& camera, Vec3i ship, Vec3i target, double ring_radius,
                         double spacing) {
  if (!canvas.renderer || !(ring_radius > 0) || !(spacing > 0) || !std::isfinite(ring_radius) ||
      !std::isfinite(spacing))
    return;
  const Vec3d out = m_between(target, ship);
  const double d = length(out);
  if (!(d >= 1.2 * spacing) || !(d <= kRingsFarthest)) return;
  const Vec3d dir = out * (1.0 / d);
  Vec3d s, u;
  hud_ring_axes(dir, s, u);
  // The line runs from the target to the ship, but drawing is camera-relative, so the target's
  // offset from the camera is added to each centre.
  const Vec3d from_camera = m_between(camera.position, target);
  constexpr double kSpacings[5] = {1.0, 1.6, 2.6, 4.2, 6.8};
  for (int i = 0; i < 5; ++i) {
    const double along = kSpacings[i] * spacing;
    if (along > d - 50) break;
    const double radius = (1 + 0.18 * i) * ring_radius;
    const Vec3d centre = from_camera + along * dir;
    // A ring that cannot be placed in f32 camera space is skipped whole.
    if (!(length(centre) + radius < 1e30)) continue;
    hud_circle(canvas, centre, s, u, radius, 24, Vec4{1.0f, 0.78f, 0.35f, 0.48f - 0.07f * float(i)});
  }
}

void hud_nav_markers(Hud_Canvas& canvas, const System_Scene& scene, const Camera& camera, Vec3i ship,
                     int64_t nav_target, std::optional<Hud_Surface_Waypoint> waypoint) {
  if (!canvas.renderer || !valid_body(scene, nav_target)) return;
  const Scene_Body& target = scene.bodies[size_t(nav_target)];
  // The target is passed as the body to skip, so it does not count as hiding its own centre.
  const bool detour = marker_with_detour(canvas, scene, camera, ship, target.position, name_of(scene, nav_target),
                                         radius_of(target), nav_target, true);
  if (!waypoint || !std::isfinite(waypoint->lat_rad) || !std::isfinite(waypoint->lon_rad)) return;
  const Vec3i point = surface_point(scene, nav_target, waypoint->lat_rad, waypoint->lon_rad, 0);
  // Here no body is skipped, since the target itself can hide a waypoint on its far side. A detour
  // already drawn for the target rules out a second one.
  marker_with_detour(canvas, scene, camera, ship, point, "WAYPOINT", 0, -1, !detour);
}

// Works from the cruise target, not the navigation target. With cruise off it shows rings and the
// gear hint, while cruising the arrival time and closing arc, and in other phases nothing.
void hud_approach(Hud_Canvas& canvas, const System_Scene& scene, const Camera& camera, Vec3i ship,
                  const Cruise_State& cruise, bool gear_down, const Settings& settings) {
  if (!canvas.renderer || !valid_body(scene, cruise.target)) return;
  const Scene_Body& target = scene.bodies[size_t(cruise.target)];
  const double radius = radius_of(target);
  const double distance = length(m_between(ship, target.position));

  if (cruise.phase == Cruise_Phase::Off) {
    if (target.kind == Body_Kind::Station) {
      approach_rings_draw(canvas, camera, ship, target.position, 0.9 * radius, 2.5 * radius);
      if (!settings.auto_gear && !gear_down && distance < kGearHintRange) {
        const std::string key = hud_printable(action_key_name(settings, Action::Gear));
        // Its place is on the row the key help climbs to over the console:
        // moved a line off whatever the frame already shows there.
        hud_label(canvas, 560, 470, kGearHintColour, "LOWER GEAR (%s)", key.c_str());
      }
    } else if (target.kind == Body_Kind::Gate) {
      approach_rings_draw(canvas, camera, ship, target.position, 234, 420);
    }
    return;
  }
  if (cruise.phase != Cruise_Phase::Cruising) return;

  const Hud_View view = hud_view_of(camera);
  // The speed floor keeps the division below away from zero, and the negated tests also reject
  // NaN.
  if (!view.ok || !(distance >= 1) || !(cruise.speed >= 1)) return;
  const Seen seen = seen_from(view, camera, target.position);
  if (!inside(seen, 1.0)) return;
  // Time to the surface, not the centre: 130 km away, radius 10 km, at 1000 m/s gives 120 s, shown
  // as 02:00. Inside the radius it is 0.
  const double eta = std::max(distance - radius, 0.0) / cruise.speed;
  // The limit keeps minutes to two digits, 99:59 at most, and the conversion to int in range.
  if (eta < kEtaShownBelow) {
    const int whole = int(eta);
    hud_label(canvas, seen.x + 26, seen.y + 14, kEtaColour, "ETA %02d:%02d", whole / 60, whole % 60);
  }
  // Closes into a full circle as the arrival time falls to 1 s.
  const double k = std::clamp(1 - (eta - 1) / 10, 0.0, 1.0);
  // At 11 s k is 0, at 6 s 0.5 and at 1 s 1; slivers up to 0.03 are not drawn.
  if (!(k > 0.03)) return;
  Vec3d side, top;
  screen_axes(view, seen.dir, side, top);
  // Segments scale with the arc's length, 20 for a half circle, and never fall below two.
  arc(canvas, kMarkerDistance * seen.dir, side, top, kArcRadius, k, std::max(int(std::floor(40 * k)), 2),
      kMarkerColour);
}

void hud_remote_ships(Hud_Canvas& canvas, const Camera& camera, std::span<const Remote_Pose> ships,
                      std::string_view target_name) {
  const Hud_View view = hud_view_of(camera);
  if (!canvas.renderer || !view.ok) return;
  for (const Remote_Pose& ship : ships) {
    const Seen seen = seen_from(view, camera, ship.position);
    if (!seen.front) continue;
    Vec3d side, top;
    screen_axes(view, seen.dir, side, top);
    const Vec3d centre = kMarkerDistance * seen.dir;

    // The empty test keeps an unnamed ship from matching when no target is set. Names are compared
    // raw and made printable only for drawing.
    if (target_name.empty() || ship.name != target_name) {
      const Vec4 colour = ship_colour(ship.name, ship.docked ? 0.25f : 0.5f);
      // Corners go round in order, top, right, bottom, left, so joining neighbours closes the
      // outline instead of crossing it.
      const Vec3d corners[4] = {centre + kDiamondHalf * top, centre + kDiamondHalf * side,
                                centre - kDiamondHalf * top, centre - kDiamondHalf * side};
      for (int k = 0; k < 4; ++k) hud_line(canvas, corners[k], corners[(k + 1) % 4], colour);
      continue;
    }
    if (!inside(seen, 1.02)) continue;
    const Vec4 colour = ship_colour(ship.name, 0.95f);
    // The brackets follow the angle that 14 m spans: about 2 degrees at 400 m, held at 5 when near
    // and 0.85 when far so they stay readable.
    const double size = std::clamp(std::atan(14 / seen.distance) * kDegPerRad, 0.85, 5.0);
    const double h = kMarkerDistance * std::tan(size / kDegPerRad);
    for (double sx : {-1.0, 1.0})
      for (double sy : {-1.0, 1.0}) {
        // Two arms run from each corner toward the middle of its sides, each a quarter of a side
        // long, leaving half the side open.
        const Vec3d corner = centre + h * (sx * side + sy * top);
        hud_line(canvas, corner, corner - 0.5 * h * sx * side, colour);
        hud_line(canvas, corner, corner - 0.5 * h * sy * top, colour);
      }
    const std::string name = hud_printable(ship.name);
    const std::string dist = distance_text(seen.distance);
    hud_label(canvas, seen.x + 26, seen.y - 8, rgba_pack(byte_of(colour.x), byte_of(colour.y), byte_of(colour.z), 235),
              "%s %s", name.c_str(), dist.c_str());
  }
}
