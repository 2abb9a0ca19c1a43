/*
 * Ties a ghost run to the frame loop. A text offer on the link begins the run, key actions either
 * act at once or leave a request in ghost_requests for the ride's steps, and the run's texts go
 * back over the link's socket. The key actions and the camera test the run's phase first and leave
 * everything unchanged when it does not fit. While riding, the camera and the world pass are both
 * taken over.
 */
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

}  // namespace

Ghost_Phase game_ghost_phase(const Game& g) { return g.session.activity.ghost.phase; }

void game_ghost_start(Game& g) {
  // With the link down or not ok the offer stays where it is, so a later call can still take it.
  if (!g.session.connection.step.link_ok || !game_link_up(g) || g.session.connection.link.told.ghost_view.empty()) return;
  const std::string offer = std::move(g.session.connection.link.told.ghost_view);
  // A moved-from string has no guaranteed value. The clear leaves it surely empty, so the next
  // frame does not begin a run from the same offer again.
  g.session.connection.link.told.ghost_view.clear();
  Ghost_Env env;
  env.scene = game_scene(g);
  env.loadout_shield = g.session.connection.link.loadout.shield;
  env.now = g.timing.frame_time;
  // Requests left from an earlier run must not reach the first step of this one.
  g.ghost_requests = Ghost_Requests{};
  ghost_begin(g.session.activity.ghost, offer, env, g.flight.ship, g.events);
}

bool game_ghost_interact(Game& g) {
  if (g.session.activity.ghost.phase == Ghost_Phase::Approach) {
    // True is returned even when the transceiver was not released; only a real release raises the
    // events.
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
  // Outside a duel the press is dropped rather than kept, so it cannot score in a duel that starts
  // later.
  if (run.phase == Ghost_Phase::Riding && run.duel.active) g.ghost_requests.pulse = true;
}

bool game_ghost_abort(Game& g) {
  if (g.session.activity.ghost.phase == Ghost_Phase::None) return false;
  ws_send_text(g.session.connection.link.conn.ws, ghost_abort(g.session.activity.ghost, g.events));
  g.ghost_requests = Ghost_Requests{};
  return true;
}

void game_ghost_after_steps(Game& g, const Ghost_Step_Out& out) {
  if (!out.result.empty()) ws_send_text(g.session.connection.link.conn.ws, out.result);
}

bool game_ghost_camera(const Ghost_Run& run, Camera& camera) {
  if (run.phase != Ghost_Phase::Riding) return false;
  const Quat q = run.ride_rotation;
  // The eye offset is turned into world axes before it is added, so it stays fixed to the crawler.
  // Ride positions are metres relative to the target, the camera's are millimetres: unrotated at
  // ride position zero, the eye is 0.6 m along y and 1.2 m towards negative z from the target.
  camera.position = run.target + mm_from_m(to_f64(run.ride_position + rotate(q, kCrawlerEye)));
  camera.orientation = q;
  return true;
}

bool game_ghost_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = game_scene_gpu(g);
  if (g.session.activity.ghost.phase != Ghost_Phase::Riding || !sc) return false;
  ghost_view_draw(g.session.activity.ghost, g.app->renderer, frame, lighting, camera.position, *sc);
  return true;
}

void game_ghost_world_objects(Game& g, Render_Frame& frame, const Camera& camera) {
  const Scene_Gpu* sc = game_scene_gpu(g);
  if (!sc) return;
  ghost_approach_draw(g.session.activity.ghost, g.app->renderer, frame, camera.position, *sc);
}

void game_ghost_duel_text(Game& g) {
  // The flight view's texts stay off the menu's pages.
  const Ghost_Run& run = g.session.activity.ghost;
  if (run.phase == Ghost_Phase::Riding && !g.shell.open) duel_draw(run, g.overlay, key_hints_of(g.settings).fire);
}
