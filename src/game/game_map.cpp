#include "game/game_map.h"

#include "core/input_actions.h"
#include "core/input_bindings.h"
#include "game/game_bay.h"
#include "game/game_camera.h"
#include "game/game_keys.h"
#include "game/game_link.h"
#include "game/game.h"
#include "game/game_shell.h"
#include "net/net_link.h"
#include "ui/map_chart.h"
#include "ui/map_screens.h"
#include "ui/surface_map.h"
#include "ui/ui_clay.h"
#include "view/scene_life.h"
#include "world/scene_system.h"

namespace {

const Link* link_if_up(const Game& g) { return game_link_up(g) ? &g.session.connection.link : nullptr; }

// The scene the system map shows: the held preview, else the current one.
const System_Scene* shown_scene(Game& g) {
  if (!game_scene(g)) return nullptr;
  return g.life.preview ? g.life.preview.get() : game_scene(g);
}
// Its GPU record.
const Scene_Gpu* shown_scene_gpu(Game& g) {
  if (!game_scene(g)) return nullptr;
  return g.life.preview ? &g.life.preview_gpu : game_scene_gpu(g);
}

Map_Branch branch_of(Game& g) {
  const System_Scene* sc = game_scene(g);
  return map_branch(g.map_open, sc != nullptr, g.maps.surface, sc ? int64_t(sc->bodies.size()) : 0);
}

bool held(Game& g, const Held_Sources& h, Action a) { return action_held(g.settings, h, a); }

}  // namespace

Camera map_view_camera(const Map3d_View& view, const Camera& main) {
  const Map3d_Camera c = map3d_camera(view);
  Camera cam;
  cam.orientation = c.q;
  cam.position = mm_from_m(to_f64(c.eye));
  cam.fov_deg = kMapFovDeg;
  cam.near = main.near;
  return cam;
}

Map_Branch map_branch(bool map_open, bool scene_loaded, const Surface_Map_View& surface, int64_t body_count) {
  if (!scene_loaded) return Map_Branch::None;
  if (surface.open && surface.body >= 0 && surface.body < body_count) return Map_Branch::Surface;
  return map_open ? Map_Branch::System : Map_Branch::None;
}

void game_map_wheel(Game& g, float steps) {
  Game_Maps& m = g.maps;
  if (m.surface.open) m.surface_wheel += steps;
  else if (g.map_open || game_bay_shown(g)) m.zoom_steps += steps;
}

void game_map_open(Game& g) { g.map_open = true; }

void game_map_close(Game& g) {
  g.map_open = false;
  // The preview is destroyed at the next frame head, never mid-frame.
  scene_life_retire_preview(g.life);
  // The surface map opens from the map and never outlives it.
  surface_map_close(g.maps.surface);
  g.maps.click = false;
  g.maps.view.labels.clear();
}

void game_map_scene_replaced(Game& g) {
  game_map_close(g);
  // Body indices named the old system's bodies.
  Game_Maps& m = g.maps;
  m.view.selected = -1;
  m.view.hovered = -1;
  m.surface.body = -1;
  m.surface.waypoint_set = false;
  m.surface.waypoint_body = -1;
  m.surface.selected_feature = -1;
  m.surface.hover_valid = false;
  m.surface_camera_set = false;
}

void game_map_input(Game& g) {
  Game_Maps& m = g.maps;
  const float zoom = m.zoom_steps;
  m.zoom_steps = 0;
  m.click = false;
  const Map_Branch branch = branch_of(g);
  if (branch != Map_Branch::Surface) m.surface_wheel = 0;
  const System_Scene* shown = shown_scene(g);
  if (!g.map_open || !shown) return;
  map3d_positions_update(m.positions, *shown);

  const Held_Sources h = game_held_sources(g);
  Map3d_Input in;
  in.dx = g.mouse.held_dx;
  in.dy = g.mouse.held_dy;
  in.left_down = g.mouse.left_down;
  in.middle_down = g.mouse.middle_down;
  in.right_down = g.mouse.right_down;
  in.left_click = g.mouse.left_click;
  in.drag_distance = g.mouse.drag_distance;
  in.zoom_steps = zoom;
  in.dt = g.timing.sim_step;
  in.strafe_left = held(g, h, Action::Strafe_Left);
  in.strafe_right = held(g, h, Action::Strafe_Right);
  in.thrust_fwd = held(g, h, Action::Thrust_Fwd);
  in.thrust_back = held(g, h, Action::Thrust_Back);
  in.thrust_up = held(g, h, Action::Thrust_Up);
  in.thrust_down = held(g, h, Action::Thrust_Down);
  const Ui_Pointer_Input p = game_pointer_input(g);
  in.mouse_x = p.mouse_x;
  in.mouse_y = p.mouse_y;
  in.window_w = p.window_w;
  in.window_h = p.window_h;
  in.script_click = p.script_click;
  in.click_x = p.click_x;
  in.click_y = p.click_y;
  in.surface_map_shown = branch == Map_Branch::Surface;

  const Map3d_Input_Result r = map_view_input(m.view, *shown, m.positions, in);
  m.click = r.map_click;
  m.cursor_x = r.canvas_x;
  m.cursor_y = r.canvas_y;
  if (!r.toast.empty()) g.events.toast(r.toast, kMapToastColour);
}

void game_map_peek(Game& g) {
  Link& link = g.session.connection.link;
  // Only a manifest makes a preview: an answer naming a system without one
  // has nothing to build, and must not retire the preview on show.
  if (link.told.peek_manifest.empty()) return;
  if (scene_life_peek(g.life, g.app ? g.app->device : nullptr, link.told.peek_manifest, link.told.peek_system))
    map_view_preview_opened(g.maps.view);
}

void game_map_texts(Game& g) {
  Game_Maps& m = g.maps;
  m.texts.clear();
  m.text_boxes.clear();
  if (g.shell.open) return;
  const Link* link = link_if_up(g);
  const System_Scene* sc = game_scene(g);
  const Key_Hints keys = key_hints_of(g.settings);
  // Recorded as drawn: the boxes the map's world texts keep off.
  Hud_Canvas canvas{nullptr, &g.overlay, &m.texts, {}, 0, 0};
  transit_screen_draw(canvas, link, sc ? std::string_view(sc->manifest.name) : std::string_view(), keys);
  // The surface map covers the system view and writes its own texts (with
  // the naming prompt it opens on a claimed feature).
  if (g.map_open && sc && !m.surface.open) {
    Map_Captions_Input in;
    in.view = &m.view;
    in.current = sc;
    in.preview = g.life.preview.get();
    in.link = link;
    in.ship_position = g.flight.ship.position;
    in.keys = keys;
    map_captions_draw(canvas, in);
  }
  for (const Hud_Text& t : m.texts) m.text_boxes.push_back(hud_text_box(t));
}

bool game_map_frame_camera(Game& g, Camera& out) {
  Game_Maps& m = g.maps;
  switch (branch_of(g)) {
    case Map_Branch::Surface: {
      const System_Scene& sc = *game_scene(g);
      const Held_Sources h = game_held_sources(g);
      Surface_Map_Input in;
      in.wheel = m.surface_wheel;
      in.left_down = g.mouse.left_down;
      in.dx = g.mouse.held_dx;
      in.dy = g.mouse.held_dy;
      in.rotate = (held(g, h, Action::Roll_Right) ? 1.0f : 0.0f) - (held(g, h, Action::Roll_Left) ? 1.0f : 0.0f);
      in.dt = g.timing.sim_step;
      in.cursor_x = m.cursor_x;
      in.cursor_y = m.cursor_y;
      // The wheel picks the ground under the cursor of the picture on screen:
      // the one drawn last frame.
      const Camera pick = m.surface_camera_set ? m.surface_camera : surface_map_camera(m.surface, sc, kMapFovDeg);
      out = surface_map_update(m.surface, sc, pick, in, kMapFovDeg);
      m.surface_wheel = 0;
      m.surface_camera = out;
      m.surface_camera_set = true;
      return true;
    }
    case Map_Branch::System: out = map_view_camera(m.view, g.camera); return true;
    case Map_Branch::None: break;
  }
  return false;
}

void game_map_lighting(Game& g, Scene_Lighting& lighting) {
  if (branch_of(g) == Map_Branch::System) map3d_lighting(lighting);
}

bool game_map_world_pass(Game& g, Render_Frame& frame, const Camera& camera) {
  Game_Maps& m = g.maps;
  Renderer& renderer = g.app->renderer;
  const double now = g.timing.frame_time;
  switch (branch_of(g)) {
    case Map_Branch::Surface: {
      System_Scene& sc = *game_scene(g);
      const bool click = surface_map_click(m.click, g.mouse.drag_distance);
      const Key_Hints keys = key_hints_of(g.settings);
      const Surface_Naming naming{g.keys.naming.active, g.keys.naming.text};
      if (surface_map_draw(m.surface, renderer, frame, g.overlay, sc, *game_scene_gpu(g), camera,
                           g.flight.ship.position, now, m.cursor_x, m.cursor_y, click, link_if_up(g), keys, naming))
        surface_map_waypoint_handover(m.surface, sc, g.flight.cruise, g.session.connection.link, now, keys);
      m.click = false;
      return true;
    }
    case Map_Branch::System: {
      const System_Scene& current = *game_scene(g);
      const System_Scene& shown = *shown_scene(g);
      if (!m.view.galaxy_mode) {
        // A peek answer taken after the input step changed the shown scene.
        map3d_positions_update(m.positions, shown);
        Map3d_Draw_Input in;
        in.scene = &shown;
        in.scene_gpu = shown_scene_gpu(g);
        in.positions = &m.positions;
        in.nav_target = g.flight.cruise.target;
        in.current = &shown == &current;
        in.ship_position = g.flight.ship.position;
        if (link_if_up(g)) in.ships = g.session.connection.remote_poses;
        in.labels_drawn = &m.view.labels;
        in.keep_out = m.text_boxes;
        map3d_draw(renderer, frame, g.overlay, m.view, in);
      } else {
        m.view.labels.clear();
        // No star is hovered while the left button drags the chart.
        const bool cursor_valid = !g.mouse.left_down;
        const int64_t star =
            map3d_galaxy_draw(m.view, renderer, frame, g.overlay, shown, *shown_scene_gpu(g), current.galactic,
                              cursor_valid ? m.cursor_x : -1.0f, cursor_valid ? m.cursor_y : -1.0f, cursor_valid,
                              m.text_boxes);
        m.view.hovered = star;
        if (m.click) map_chart_select(m.view.chart, star, shown.galactic, shown.manifest);
      }
      map_preview_update(m.view, g.life, game_link_up(g) ? &g.session.connection.link : nullptr, m.click, now);
      m.click = false;
      return true;
    }
    case Map_Branch::None: break;
  }
  return false;
}
