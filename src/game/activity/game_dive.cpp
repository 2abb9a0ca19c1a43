#include "game/activity/game_dive.h"

#include <chrono>
#include <utility>

#include "session/session_dive.h"
#include "game/game_link.h"
#include "game/game.h"
#include "render/renderer.h"
#include "view/dive_draw.h"
#include "view/level_draw.h"
#include "world/scene_system.h"

namespace {

std::string_view level_override(const Game& g) {
  return g.app ? std::string_view(g.app->dive_level) : std::string_view();
}

void begin(Game& g, const std::string& offer, const Dive_Env& env) {
  if (dive_begin(g.session.activity.dive, offer, env, g.session.run.flight.ship, g.session.run.events))
    g.view.external = false;
}

// Reads the level `file` of a mine offer on a thread of its own.
void read_aside(Game& g, std::string offer, std::string file) {
  const bool meshes = !kvl_render_find(file);  // a second dive into the file reuses its set
  g.dive_reading.offer = std::move(offer);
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
  Dive_Env env = session_dive_env(g.session.connection.link, session_scene(g.session.run.scenes), level_override(g), g.timing.frame_time);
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
  Dive_Start s = session_dive_start(g.session.activity.dive, g.session.connection.link, g.session.connection.step.link_ok, session_scene(g.session.run.scenes),
                                    g.session.run.flight.ship, g.session.run.events, level_override(g),
                                    g.timing.frame_time);
  if (!s.read_aside.empty()) read_aside(g, std::move(s.read_aside), std::move(s.file));
  if (s.began) g.view.external = false;
}

bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = scene_views_live(g.scene_views, g.session.run.scenes);
  if (!g.session.activity.dive.active || !sc) return false;
  dive_view_draw(g.session.activity.dive, g.app->renderer, frame, lighting, camera.position, *sc, g.timing.frame_time);
  return true;
}
