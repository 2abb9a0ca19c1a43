/*
 * Fits the bay into the frame: game_bay_step refreshes it and feeds it the pointer input, and
 * later the camera, lighting and world pass replace the normal view while it is shown.
 */
#include "game/game_bay.h"

#include "game/game_camera.h"
#include "game/game_link.h"
#include "game/game.h"
#include "game/game_shell.h"
#include "ui/bay.h"
#include "world/scene_system.h"

bool game_bay_shown(const Game& g) { return g.bay.open && game_link_up(g) && g.session.connection.link.system.docked; }

void game_bay_step(Game& g) {
  const bool docked = game_link_up(g) && g.session.connection.link.system.docked;
  // Runs before the shown test, so the bay also learns of an undocking or a lost link.
  bay_refresh(g.bay, g.bay_refresh, docked, g.session.connection.link.told.fitting_view, g.app ? g.app->device : nullptr);
  if (!game_bay_shown(g)) return;
  Bay_Input in;
  in.dx = g.mouse.held_dx;
  in.dy = g.mouse.held_dy;
  in.left_down = g.mouse.left_down;
  in.left_click = g.mouse.left_click;
  in.drag_distance = g.mouse.drag_distance;
  // The wheel is summed for the map also while the bay is shown; it zooms here.
  in.zoom_steps = g.maps.zoom_steps;
  // Cleared once taken, so the map does not zoom by the same steps.
  g.maps.zoom_steps = 0;
  in.dt = g.timing.sim_step;
  in.fov_deg = g.camera.fov_deg;
  game_pointer_canvas(g, in.canvas_x, in.canvas_y);
  // The panel's box of the last frame, where its buttons were judged.
  in.on_panel = game_pointer_on_window(g);
  const Bay_Pick r = bay_pointer_step(g.bay, in);
  if (!r.picked) return;
  g.selected_slot = r.slot_id;
  g.session.run.events.toast(r.toast, kBayToastColour);
}

void game_bay_camera(const Bay_State& bay, bool shown, const Camera& main, Camera& cam) {
  // The orbit target is the origin, not the ship's place in the system.
  if (shown) cam = camera_orbit(bay.yaw, bay.pitch, bay.distance, Vec3d{}, main);
}

void game_bay_lighting(const Bay_State& bay, bool shown, Scene_Lighting& lighting) {
  if (shown) lighting = bay_lighting(bay);
}

// The result says whether the bay owns this pass, not whether anything was drawn.
bool game_bay_world_pass(Game& g, Render_Frame& frame, const Camera& cam) {
  if (!game_bay_shown(g)) return false;
  Bay_Meshes meshes;
  if (g.session.run.scenes.scene_live && g.session.run.scenes.scene) {
    meshes = {&g.scene_views.scene_gpu.sphere_mesh, &g.scene_views.scene_gpu.cube_mesh};
  } else if (g.session.run.scenes.demo_created) {
    meshes = {&g.scene_views.demo.sphere_mesh, &g.scene_views.demo.cube_mesh};
  } else {
    return true;  // nothing provides the meshes yet: an empty bay
  }
  bay_draw(g.bay, g.app->renderer, frame, meshes, cam.position, g.app->device);
  return true;
}
