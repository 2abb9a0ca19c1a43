/*
 * Routes the frame's wheel, mouse and key input to the system map or the surface map, and produces
 * the camera, lighting adjustment and overlay texts for whichever is shown. One branch decision,
 * taken afresh from the surface view, the open flag and the loaded scene, keeps input, camera and
 * lighting in agreement. Wheel steps gather in Game_Maps until the input or camera step consumes
 * them. The input step also stores the canvas cursor that the surface camera reads, so it has to
 * run before the camera step for the cursor to be current.
 */
#include "game/game_map.h"

#include "core/input_actions.h"
#include "core/input_bindings.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "ui/map_chart.h"
#include "ui/map_screens.h"
#include "ui/surface_map.h"
#include "ui/ui_clay.h"
#include "session/session_scenes.h"
#include "world/scene_system.h"

namespace {

// The scene the system map shows: the held preview, else the current one.
const System_Scene* shown_scene(const System_Scene* scene, const System_Scene* preview) {
  // A preview counts only while a current scene is loaded; without one nothing is shown, even if a
  // preview is held.
  if (!scene) return nullptr;
  return preview ? preview : scene;
}

}  // namespace

Camera map_view_camera(const Map3d_View& view, const Camera& main) {
  const Map3d_Camera c = map3d_camera(view);
  Camera cam;
  cam.orientation = c.q;
  // The eye is widened to double before the change from metres to millimetres, so the scaling
  // isn't done in float.
  cam.position = mm_from_m(to_f64(c.eye));
  cam.fov_deg = kMapFovDeg;
  cam.near = main.near;
  return cam;
}

// The surface map wins over the system map and doesn't depend on map_open. Its body index must lie
// in the scene's list: with body_count 3, bodies 0 to 2 give Surface, while -1 or 3 falls through
// to the map_open test.
Map_Branch map_branch(bool map_open, bool scene_loaded, const Surface_Map_View& surface, int64_t body_count) {
  if (!scene_loaded) return Map_Branch::None;
  if (surface.open && surface.body >= 0 && surface.body < body_count) return Map_Branch::Surface;
  return map_open ? Map_Branch::System : Map_Branch::None;
}

Map_Branch game_map_branch(const Game_Maps& m, bool map_open, const System_Scene* scene) {
  return map_branch(map_open, scene != nullptr, m.surface, scene ? int64_t(scene->bodies.size()) : 0);
}

void game_map_wheel(Game_Maps& m, bool map_open, bool bay_shown, float steps) {
  // Steps add up, so wheel events of 2 and 1 before the next input step zoom by 3. An open surface
  // map takes them all, leaving the system map's zoom alone.
  if (m.surface.open) m.surface_wheel += steps;
  else if (map_open || bay_shown) m.zoom_steps += steps;
}

void game_map_open(bool& map_open) { map_open = true; }

void game_map_close(Game_Maps& m, bool& map_open, Scene_Set& scenes) {
  map_open = false;
  // The preview is destroyed at the next frame head, never mid-frame.
  scene_set_retire_preview(scenes);
  // The surface map opens from the map and never outlives it.
  surface_map_close(m.surface);
  // The click and labels are dropped with the map, so later readers don't act on a view that is
  // gone.
  m.click = false;
  m.view.labels.clear();
}

void game_map_scene_replaced(Game_Maps& m, bool& map_open, Scene_Set& scenes) {
  game_map_close(m, map_open, scenes);
  // Body indices named the old system's bodies.
  m.view.selected = -1;
  m.view.hovered = -1;
  m.surface.body = -1;
  m.surface.waypoint_set = false;
  m.surface.waypoint_body = -1;
  m.surface.selected_feature = -1;
  m.surface.hover_valid = false;
  // Without this the next surface frame would pick the ground with a camera left over from the old
  // system.
  m.surface_camera_set = false;
}

void game_map_input(Game_Maps& m, bool map_open, const System_Scene* scene, const System_Scene* preview,
                    const Settings& settings, const Held_Sources& held, const Ui_Mouse& mouse,
                    const Ui_Pointer_Input& pointer, float dt, Flight_Events& events) {
  // Taken and zeroed before the early return, so steps gathered while the map is closed can't make
  // it jump when it opens.
  const float zoom = m.zoom_steps;
  m.zoom_steps = 0;
  m.click = false;
  m.click_times.clear();
  const Map_Branch branch = game_map_branch(m, map_open, scene);
  // Surface steps survive only while that branch is active, since game_map_frame_camera consumes
  // them later.
  if (branch != Map_Branch::Surface) m.surface_wheel = 0;
  const System_Scene* shown = shown_scene(scene, preview);
  if (!map_open || !shown) return;
  // The positions must match the shown scene before map_view_input receives them; a preview may
  // have replaced the current one.
  map3d_positions_update(m.positions, *shown);

  Map3d_Input in;
  in.dx = mouse.held_dx;
  in.dy = mouse.held_dy;
  in.left_down = mouse.left_down;
  in.middle_down = mouse.middle_down;
  in.right_down = mouse.right_down;
  in.left_click = mouse.left_click;
  in.drag_distance = mouse.drag_distance;
  in.clicks = mouse.frame_clicks();
  in.zoom_steps = zoom;
  in.dt = dt;
  in.strafe_left = action_held(settings, held, Action::Strafe_Left);
  in.strafe_right = action_held(settings, held, Action::Strafe_Right);
  in.thrust_fwd = action_held(settings, held, Action::Thrust_Fwd);
  in.thrust_back = action_held(settings, held, Action::Thrust_Back);
  in.thrust_up = action_held(settings, held, Action::Thrust_Up);
  in.thrust_down = action_held(settings, held, Action::Thrust_Down);
  in.mouse_x = pointer.mouse_x;
  in.mouse_y = pointer.mouse_y;
  in.drawn_w = pointer.drawn_w;
  in.drawn_h = pointer.drawn_h;
  in.script_click = pointer.script_click;
  in.click_x = pointer.click_x;
  in.click_y = pointer.click_y;
  // The system view's input still runs under the surface map, as it supplies the canvas cursor;
  // this flag tells it that the other map is on top.
  in.surface_map_shown = branch == Map_Branch::Surface;

  const Map3d_Input_Result r = map_view_input(m.view, *shown, m.positions, in);
  m.click = r.map_click;
  m.click_times = r.click_times;
  m.cursor_x = r.canvas_x;
  m.cursor_y = r.canvas_y;
  if (!r.toast.empty()) events.toast(r.toast, kMapToastColour);
}

void game_map_peek(Game_Maps& m, Scene_Set& scenes, Link& link) {
  // Only a manifest makes a preview: an answer naming a system without one
  // has nothing to build, and must not retire the preview on show.
  if (link.told.peek_manifest.empty()) return;
  // The view is told of a new preview only when scene_set_peek reports success; otherwise it stays
  // as it was.
  if (scene_set_peek(scenes, link.told.peek_manifest, link.told.peek_system)) map_view_preview_opened(m.view);
}

// Rebuilds the texts and their boxes from nothing. With the shell open the lists stay empty, so no
// box from the previous frame lingers.
void game_map_texts(Game_Maps& m, Overlay_Batch& overlay, bool shell_open, bool map_open, const System_Scene* scene,
                    const System_Scene* preview, const Link* link, Vec3i ship, const Key_Hints& keys) {
  m.texts.clear();
  m.text_boxes.clear();
  hud_taken_clear(m.covered);
  if (shell_open) return;
  // Recorded as drawn: the boxes the map's world texts keep off.
  Hud_Canvas canvas{nullptr, &overlay, &m.texts, {}, &m.covered, 0, 0};
  // Drawn before the map test, so it is called with the map closed too; with no scene the system
  // name is empty.
  transit_screen_draw(canvas, link, scene ? std::string_view(scene->manifest.name) : std::string_view(), keys);
  // The surface map covers the system view and writes its own texts (with
  // the naming prompt it opens on a claimed feature).
  if (map_open && scene && !m.surface.open) {
    Map_Captions_Input in;
    in.view = &m.view;
    in.current = scene;
    in.preview = preview;
    in.link = link;
    in.ship_position = ship;
    in.keys = keys;
    map_captions_draw(canvas, in);
  }
  // Runs after all drawing so that the list is complete: 4 texts and 2 covered boxes give 6 boxes
  // to keep clear of.
  for (const Hud_Text& t : m.texts) m.text_boxes.push_back(hud_text_box(t));
  m.text_boxes.insert(m.text_boxes.end(), m.covered.boxes.begin(), m.covered.boxes.end());
}

// Returns true when a map supplies the camera. On false, `out` is left untouched and the caller
// keeps its own.
bool game_map_frame_camera(Game_Maps& m, bool map_open, const System_Scene* scene, const Camera& main,
                           const Settings& settings, const Held_Sources& held, const Ui_Mouse& mouse, float dt,
                           Camera& out) {
  switch (game_map_branch(m, map_open, scene)) {
    case Map_Branch::Surface: {
      const System_Scene& sc = *scene;
      Surface_Map_Input in;
      in.wheel = m.surface_wheel;
      in.left_down = mouse.left_down;
      in.dx = mouse.held_dx;
      in.dy = mouse.held_dy;
      // Right alone gives 1, left alone -1, and both held cancel to 0.
      in.rotate = (action_held(settings, held, Action::Roll_Right) ? 1.0f : 0.0f) -
                  (action_held(settings, held, Action::Roll_Left) ? 1.0f : 0.0f);
      in.dt = dt;
      in.cursor_x = m.cursor_x;
      in.cursor_y = m.cursor_y;
      // The wheel picks the ground under the cursor of the picture on screen:
      // the one drawn last frame.
      const Camera pick = m.surface_camera_set ? m.surface_camera : surface_map_camera(m.surface, sc, kMapFovDeg);
      out = surface_map_update(m.surface, sc, pick, in, kMapFovDeg);
      // Cleared once applied, or the same steps would zoom again next frame.
      m.surface_wheel = 0;
      m.surface_camera = out;
      m.surface_camera_set = true;
      return true;
    }
    case Map_Branch::System: out = map_view_camera(m.view, main); return true;
    case Map_Branch::None: break;
  }
  return false;
}

// Changes the lighting for the system map only; under the surface map or with no map it stays as
// passed in.
void game_map_lighting(const Game_Maps& m, bool map_open, const System_Scene* scene, Scene_Lighting& lighting) {
  if (game_map_branch(m, map_open, scene) == Map_Branch::System) map3d_lighting(lighting);
}
