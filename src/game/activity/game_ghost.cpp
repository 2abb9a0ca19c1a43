#include "game/activity/game_ghost.h"

#include "game/game_keys.h"
#include "game/game_link.h"
#include "game/game.h"
#include "game/activity/game_dive.h"
#include "session/session_ghost.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "view/ghost_draw.h"
#include "view/level_draw.h"
#include "world/scene_system.h"

namespace {

// The camera's place on the crawler, in its own axes.
const Vec3 kCrawlerEye{0.0f, 0.6f, -1.2f};
constexpr uint32_t kDuelColour = 0xFFFFC878u;  // 0xAABBGGRR
constexpr uint32_t kDuelHintColour = 0xC8AA968Cu;

}  // namespace

Ghost_Phase game_ghost_phase(const Game& g) { return g.session.activity.ghost.phase; }

void game_ghost_start(Game& g) {
  if (!g.net.link_ok || !game_link_up(g) || g.link.told.ghost_view.empty()) return;
  const std::string offer = std::move(g.link.told.ghost_view);
  g.link.told.ghost_view.clear();
  Ghost_Env env;
  env.scene = game_scene(g);
  env.loadout_shield = g.link.loadout.shield;
  env.now = g.timing.frame_time;
  g.ghost_requests = Ghost_Requests{};
  ghost_begin(g.session.activity.ghost, offer, env, g.flight.ship, g.events);
}

bool game_ghost_interact(Game& g) {
  if (g.session.activity.ghost.phase == Ghost_Phase::Approach) {
    if (ghost_release_transceiver(g.session.activity.ghost, g.flight.ship)) ghost_transceiver_events(g.events);
    return true;
  }
  if (g.session.activity.ghost.phase == Ghost_Phase::Riding) {
    g.ghost_requests.interact = true;
    return true;
  }
  return false;
}

void game_ghost_fire(Game& g) {
  const Ghost_Run& run = g.session.activity.ghost;
  if (run.phase == Ghost_Phase::Riding && run.duel.active) g.ghost_requests.pulse = true;
}

bool game_ghost_abort(Game& g) {
  if (g.session.activity.ghost.phase == Ghost_Phase::None) return false;
  ws_send_text(g.link.conn.ws, ghost_abort(g.session.activity.ghost, g.events));
  g.ghost_requests = Ghost_Requests{};
  return true;
}

void game_ghost_after_steps(Game& g, const Ghost_Step_Out& out) {
  if (!out.result.empty()) ws_send_text(g.link.conn.ws, out.result);
}

bool game_ghost_camera(const Ghost_Run& run, Camera& camera) {
  if (run.phase != Ghost_Phase::Riding) return false;
  const Quat q = run.ride_rotation;
  camera.position = run.target + mm_from_m(to_f64(run.ride_position + rotate(q, kCrawlerEye)));
  camera.orientation = q;
  return true;
}

bool game_ghost_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = game_scene_gpu(g);
  if (g.session.activity.ghost.phase != Ghost_Phase::Riding || !sc) return false;
  ghost_draw_fill(g.ghost_draw, g.session.activity.ghost);
  ghost_view_draw(g.ghost_draw, g.app->renderer, frame, lighting, camera.position, *sc);
  return true;
}

void game_ghost_world_objects(Game& g, Render_Frame& frame, const Camera& camera) {
  const Scene_Gpu* sc = game_scene_gpu(g);
  if (!sc) return;
  ghost_draw_fill(g.ghost_draw, g.session.activity.ghost);
  ghost_approach_draw(g.ghost_draw, g.app->renderer, frame, camera.position, *sc);
}

void game_ghost_duel_text(Game& g) {
  // The flight view's texts stay off the menu's pages.
  const Ghost_Run& run = g.session.activity.ghost;
  if (run.phase == Ghost_Phase::Riding && !g.shell.open) duel_draw(run, g.overlay, key_hints_of(g.settings).fire);
}

void ghost_draw_fill(Ghost_Draw& out, const Ghost_Run& run) {
  out.phase = run.phase;
  out.target = run.target;
  level_shots_fill(out.defence_shots, run.defence_shots);
  out.transceiver = run.transceiver;
  level_boxes_fill(out.boxes, run.level);
  out.clearance = run.clearance;
  out.allowed = run.allowed;
  out.machines.clear();
  for (const Ghost_Machine& m : run.machines)
    if (m.alive) out.machines.push_back(Ghost_Draw_Machine{m.position, m.level});
  level_shots_fill(out.ride_shots, run.ride_shots);
  out.core_point = run.core_point;
  out.core_hits = run.core_hits;
  out.panel_point = run.panel_point;
  out.has_panel = run.has_panel;
}

void duel_draw(const Ghost_Run& run, Overlay_Batch& overlay, std::string_view fire_key) {
  if (!run.duel.active) return;
  const std::array<std::string, 4> lines = duel_lines(run, fire_key);
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint32_t colour = i < 3 ? kDuelColour : kDuelHintColour;
    text_printf(overlay, 430.0f, 280.0f + 26.0f * float(i), 2.0f, colour, "%s", lines[i].c_str());
  }
}
