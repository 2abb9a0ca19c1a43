#include "game/game_hud.h"

#include <array>
#include <string>

#include "flight/flight_collide.h"
#include "game/game_loop.h"
#include "ui/hud.h"
#include "ui/hud_markers.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

namespace {

// The target's marker, the detour around a body that hides it, and the
// surface waypoint with its own detour when the target had none.
void nav_markers(Hud_Canvas& canvas, const Camera& camera, const System_Scene& scene, const Cruise_State& cruise,
                 Vec3i ship) {
  const Scene_Body& target = scene.bodies[size_t(cruise.target)];
  const int64_t blocker = path_blocker(scene, ship, target.position, cruise.target);
  const std::string blocker_name = scene_body_valid(scene, blocker) ? scene.bodies[size_t(blocker)].name : "";
  hud_target_marker(canvas, camera, target.position, target.name, target.radius, blocker_name);
  bool detour_drawn = false;
  if (scene_body_valid(scene, blocker)) {
    const Detour d = detour_waypoint(scene, blocker, ship, target.position);
    if (d.found) {
      hud_orbit_marker(canvas, camera, d.waypoint, blocker_name);
      detour_drawn = true;
    }
  }
  if (!cruise.waypoint_set) return;
  const Vec3i w = surface_point(scene, cruise.target, cruise.waypoint_lat, cruise.waypoint_lon, 0.0);
  const int64_t blocker2 = path_blocker(scene, ship, w, -1);
  const bool blocked2 = scene_body_valid(scene, blocker2);
  const std::string blocker2_name = blocked2 ? scene.bodies[size_t(blocker2)].name : "";
  hud_target_marker(canvas, camera, w, "WAYPOINT", 0.0, blocker2_name);
  if (!blocked2 || detour_drawn) return;
  const Detour d2 = detour_waypoint(scene, blocker2, ship, w);
  if (d2.found) hud_orbit_marker(canvas, camera, d2.waypoint, blocker2_name);
}

// Sensor labels on the bodies in view, kept off the target's text rows.
void sensor_markers(Hud_Canvas& canvas, Game& g, const System_Scene& scene, bool target_valid) {
  std::array<Hud_Label_Row, 3> rows{};
  size_t row_count = 0;
  if (target_valid) {
    const Scene_Body& target = scene.bodies[size_t(g.flight.cruise.target)];
    std::array<float, 2> at{};
    if (hud_canvas_point(g.camera, target.position, at)) {
      rows = hud_target_rows(at[0], at[1], target.name.size());
      row_count = rows.size();
    }
  }
  Hud_Marker_List list;
  hud_markers_select(list, scene, g.camera, g.flight.cruise.target, hud_sensors_of(game_link_up(g) ? &g.link : nullptr),
                     g.keys.locators);
  hud_markers_place(list, g.camera, std::span<const Hud_Label_Row>(rows.data(), row_count));
  hud_markers_draw(canvas, g.camera, list, g.keys.locators);
}

}  // namespace

void game_hud_draw(Game& g) {
  const System_Scene* scene = game_scene(g);
  Hud_Instruments in;
  in.visibility.scene_loaded = scene != nullptr;
  in.visibility.map_open = g.map_open;
  in.visibility.shell_open = g.shell.open;
  in.visibility.docked = g.link.docked;
  in.scene = scene;
  in.ship = &g.flight.ship;
  in.camera = g.camera;
  in.reference = g.flight.lock.reference;
  in.altitude = g.ground_clearance;  // step 23's, not measured again
  in.landed = g.flight.land.landed;
  in.cruise = g.flight.cruise.phase;
  in.speed_fraction = g.flight.cruise.speed_fraction;
  in.heating = g.flight.lock.heating;
  in.loadout = hud_loadout_of(g.link);

  Hud_Canvas canvas{&g.app->renderer, &g.overlay, nullptr};
  hud_draw_instruments(canvas, in);
  if (!scene) return;

  // The nav marker also shows while docked; the map and the menu shell cover it.
  const bool target_valid = scene_body_valid(*scene, g.flight.cruise.target);
  if (target_valid && !g.map_open && !g.shell.open)
    nav_markers(canvas, g.camera, *scene, g.flight.cruise, g.flight.ship.position);

  if (!hud_shown(in.visibility)) return;
  sensor_markers(canvas, g, *scene, target_valid);

  // The approach rings and arrival clock, the other ships' markers and the
  // status lines (toasts, key help, announcement) are drawn here, in that
  // order, under the same visibility as the sensor labels.
}
