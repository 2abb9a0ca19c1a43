#include "game/activity/game_dive.h"

#include <chrono>
#include <utility>

#include "core/input_bindings.h"
#include "session/session_dive.h"
#include "game/game_link.h"
#include "game/game.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "render/renderer.h"
#include "view/dive_draw.h"
#include "view/level_draw.h"
#include "world/scene_system.h"

namespace {

Dive_Env dive_env(Game& g) {
  Dive_Env env;
  env.scene = game_scene(g);
  env.loadout_dive_hull = g.session.connection.link.loadout.dive_hull;
  env.loadout_shield = g.session.connection.link.loadout.shield;
  env.level_override = g.app ? std::string_view(g.app->dive_level) : std::string_view();
  env.now = g.timing.frame_time;
  return env;
}

void begin(Game& g, const std::string& offer, const Dive_Env& env) {
  if (dive_begin(g.session.activity.dive, offer, env, g.flight.ship, g.events)) g.view.external = false;
}

// Starts reading the level of a mine offer whose file holds more than
// kDiveReadAsideVolumes volumes; false for any other offer.
bool read_aside(Game& g, const std::string& offer, const Dive_Env& env) {
  Dive_Offer o;
  std::string error;
  if (!dive_offer_read(offer, o, error) || o.kind != "mine") return false;
  std::string file = dive_level_file(o, env.level_override);
  if (kvl_file_volume_count("assets/levels/" + file) <= kDiveReadAsideVolumes) return false;
  const bool meshes = !kvl_render_find(file);  // a second dive into the file reuses its set
  g.dive_reading.offer = offer;
  g.dive_reading.file = file;
  g.dive_reading.job = std::async(std::launch::async, [file = std::move(file), meshes] {
    Dive_Level_Read read;
    read.level = kvl_load("assets/levels/" + file);
    if (meshes && read.level.loaded) {
      read.meshes = kvl_mesh_prepare(read.level);
      read.has_meshes = true;
    }
    return read;
  });
  return true;
}

// Once the level is read, its meshes go up a step a frame; with the last
// the run begins.
void finish_reading(Game& g) {
  Dive_Reading& reading = g.dive_reading;
  if (!reading.read) {
    if (reading.job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    Dive_Level_Read read = reading.job.get();
    reading.read = true;
    reading.level = std::move(read.level);
    if (read.has_meshes && !kvl_render_find(reading.file))
      reading.upload = kvl_upload_begin(reading.file, std::move(read.meshes));
  }
  if (!kvl_upload_step(g.app ? g.app->renderer.device : nullptr, reading.upload, kDiveUploadStepBytes)) return;
  Dive_Reading done = std::move(reading);
  reading = Dive_Reading{};
  if (!g.session.connection.step.link_ok || !game_link_up(g)) return;
  Dive_Env env = dive_env(g);
  env.level_read = &done.level;
  env.level_read_file = done.file;
  begin(g, done.offer, env);
}

}  // namespace

bool game_dive_active(const Game& g) { return g.session.activity.dive.active; }

bool game_dive_reading(const Game& g) { return g.dive_reading.job.valid() || g.dive_reading.read; }

void game_dive_start(Game& g) {
  if (game_dive_reading(g)) {
    finish_reading(g);
    return;
  }
  if (!g.session.connection.step.link_ok || !game_link_up(g) || g.session.connection.link.told.dive_view.empty()) return;
  // The offer is taken off the link first: it is used once, begun or not.
  const std::string offer = std::move(g.session.connection.link.told.dive_view);
  g.session.connection.link.told.dive_view.clear();
  const Dive_Env env = dive_env(g);
  if (read_aside(g, offer, env)) return;
  begin(g, offer, env);
}

bool game_dive_fire_held(Game& g) {
  if (action_held(g.settings, game_held_sources(g), Action::Fire)) return true;
  // The pointer is captured for flight while it is hidden.
  return g.pointer.hidden && g.mouse.left_down;
}

void game_dive_after_steps(Game& g, const Dive_Step_Out& out) {
  if (!out.result.empty()) ws_send_text(g.session.connection.link.conn.ws, out.result);
  if (out.purged) g.view.external = false;
}

bool game_dive_abort(Game& g) {
  if (!g.session.activity.dive.active) return false;
  ws_send_text(g.session.connection.link.conn.ws, dive_abort(g.session.activity.dive, g.flight.ship, g.events));
  return true;
}

bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = game_scene_gpu(g);
  if (!g.session.activity.dive.active || !sc) return false;
  dive_view_draw(g.session.activity.dive, g.app->renderer, frame, lighting, camera.position, *sc, g.timing.frame_time);
  return true;
}
