#include "game/activity/game_dive.h"

#include "core/input_bindings.h"
#include "game/activity/dive.h"
#include "game/game_link.h"
#include "game/game.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "render/renderer.h"
#include "view/dive_draw.h"
#include "view/level_draw.h"
#include "world/scene_system.h"

bool game_dive_active(const Game& g) { return g.dive.active; }

void game_dive_start(Game& g) {
  if (!g.net.link_ok || !game_link_up(g) || g.link.told.dive_view.empty()) return;
  // The offer is taken off the link first: it is used once, begun or not.
  const std::string offer = std::move(g.link.told.dive_view);
  g.link.told.dive_view.clear();
  Dive_Env env;
  env.scene = game_scene(g);
  env.loadout_dive_hull = g.link.loadout.dive_hull;
  env.loadout_shield = g.link.loadout.shield;
  env.level_override = g.app ? std::string_view(g.app->dive_level) : std::string_view();
  env.now = g.timing.frame_time;
  if (dive_begin(g.dive, offer, env, g.flight.ship, g.events)) g.view.external = false;
}

bool game_dive_fire_held(Game& g) {
  if (action_held(g.settings, game_held_sources(g), Action::Fire)) return true;
  // The pointer is captured for flight while it is hidden.
  return g.pointer.hidden && g.mouse.left_down;
}

void game_dive_after_steps(Game& g, const Dive_Step_Out& out) {
  if (!out.result.empty()) ws_send_text(g.link.conn.ws, out.result);
  if (out.purged) g.view.external = false;
}

bool game_dive_abort(Game& g) {
  if (!g.dive.active) return false;
  ws_send_text(g.link.conn.ws, dive_abort(g.dive, g.flight.ship, g.events));
  return true;
}

bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = game_scene_gpu(g);
  if (!g.dive.active || !sc) return false;
  dive_draw_fill(g.dive_draw, g.dive);
  dive_view_draw(g.dive_draw, g.app->renderer, frame, lighting, camera.position, *sc, g.timing.frame_time);
  return true;
}

void level_boxes_fill(std::vector<Level_Box>& out, const Dive_Level& level) {
  out.clear();
  for (const Dive_Box& b : level.boxes) out.push_back(Level_Box{b.min, b.max});
}

void level_shots_fill(std::vector<Level_Shot>& out, const std::vector<Dive_Shot>& shots) {
  out.clear();
  for (const Dive_Shot& s : shots) out.push_back(Level_Shot{s.position, s.from_player});
}

void dive_draw_fill(Dive_Draw& out, const Dive& dive) {
  out.active = dive.active;
  out.origin = dive.origin;
  out.level = dive.has_level ? &dive.level : nullptr;
  out.level_name = dive.level_name;
  out.start_time = dive.start_time;
  level_boxes_fill(out.boxes, dive.generated_level);
  out.machines.clear();
  for (const Dive_Machine& m : dive.machines)
    if (m.alive) out.machines.push_back(m.position);
  level_shots_fill(out.shots, dive.shots);
  out.spawn = dive.spawn;
  out.purged = dive.purged;
}
