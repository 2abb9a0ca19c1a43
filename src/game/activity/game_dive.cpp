#include "game/activity/game_dive.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "session/session_dive.h"
#include "game/game.h"
#include "render/renderer.h"
#include "view/dive_draw.h"
#include "view/level_draw.h"
#include "world/scene_system.h"

namespace {

std::string_view level_override(const Game& g) {
  return g.app ? std::string_view(g.app->dive_level) : std::string_view();
}

Gpu_Device* gpu_device(const Game& g) { return g.app ? g.app->renderer.device : nullptr; }

// Reads the level `file` of the mine offer set aside under `ticket` on a
// thread of its own, and plans its meshes there.
void read_aside(Game& g, uint64_t ticket, std::string file) {
  const bool meshes = !kvl_render_find(file);  // a second dive into the file reuses its set
  g.dive_reading.ticket = ticket;
  g.dive_reading.file = file;
  auto progress = std::make_shared<Dive_Read_Progress>();
  g.dive_reading.progress = progress;
  g.dive_reading.job = std::async(std::launch::async, [file = std::move(file), meshes, progress] {
    Dive_Level_Read read;
    read.level = kvl_load("assets/levels/" + file);
    if (meshes && read.level.loaded) {
      uint32_t rooms = 0;
      for (const Kvl_Volume& v : read.level.volumes) rooms += v.is_room();
      progress->rooms.store(rooms);
      read.meshes = kvl_mesh_plan(read.level, &progress->rooms_done);
      read.has_meshes = true;
    }
    return read;
  });
}

// Once the level is read, its meshes are built and go up a step a frame;
// with the last the run begins.
void finish_reading(Game& g) {
  Dive_Reading& reading = g.dive_reading;
  if (!reading.read) {
    if (reading.job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    Dive_Level_Read read = reading.job.get();
    reading.read = true;
    reading.level = std::move(read.level);
    if (read.has_meshes && !kvl_render_find(reading.file)) {
      reading.parts = read.meshes.parts.size();
      reading.upload = kvl_upload_begin(reading.file, std::move(read.meshes));
    }
  }
  // Steps while this frame has spent less than half the last frame's time
  // on them: a slow machine, whose every frame is long, takes many steps a
  // frame instead of waiting a long frame for each; a fast one one or two.
  Gpu_Device* device = gpu_device(g);
  const double budget = std::clamp(0.5 * double(g.timing.frame_dt), kDiveUploadSecondsMin, kDiveUploadSecondsMax);
  const auto began = std::chrono::steady_clock::now();
  bool uploaded = false;
  do {
    uploaded = kvl_upload_step(device, reading.upload, reading.level, kDiveUploadStepBytes);
  } while (!uploaded && std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < budget);
  if (!uploaded) return;
  Dive_Reading done = std::move(reading);
  reading = Dive_Reading{};
  Session& s = g.session;
  Dive_Env env = session_dive_env(s.connection.link, session_scene(s.run.scenes), level_override(g), g.timing.frame_time);
  env.level_read = &done.level;
  env.level_read_file = done.file;
  if (session_dive_aside_begin(s.activity.dive, s.activity.dive_aside, done.ticket, session_dive_origin(s),
                               s.connection.link, s.connection.step.link_ok, env, s.run.flight.ship, s.run.events))
    g.view.external = false;
}

// The read goes without waiting for its thread: what went up is released,
// and a result still to come is discarded when it comes.
void drop_reading(Game& g) {
  Dive_Reading& reading = g.dive_reading;
  if (reading.job.valid()) g.dive_reads_dropped.push_back(std::move(reading.job));
  kvl_upload_cancel(gpu_device(g), reading.upload);
  reading = Dive_Reading{};
}

// Dropped reads whose threads have ended: their results go.
void discard_dropped(Dive_Reads_Dropped& dropped) {
  std::erase_if(dropped, [](std::future<Dive_Level_Read>& job) {
    if (job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    job.get();
    return true;
  });
}

}  // namespace

bool game_dive_active(const Game& g) { return g.session.activity.dive.active; }

bool game_dive_reading(const Game& g) {
  return g.dive_reading.ticket != 0 && g.dive_reading.ticket == g.session.activity.dive_aside.ticket;
}

size_t game_dive_reads_dropped(const Game& g) { return g.dive_reads_dropped.size(); }

void game_dive_reads_end(Game& g) {
  drop_reading(g);
  for (std::future<Dive_Level_Read>& job : g.dive_reads_dropped) job.wait();
  g.dive_reads_dropped.clear();
}

int game_dive_reading_percent(const Game& g) {
  const Dive_Reading& r = g.dive_reading;
  if (!game_dive_reading(g)) return -1;
  // The rooms gone through for their meshes make the first half, the
  // meshes gone up the second.
  if (!r.read) {
    const uint32_t rooms = r.progress ? r.progress->rooms.load() : 0;
    const uint32_t done = r.progress ? std::min(r.progress->rooms_done.load(), rooms) : 0;
    return rooms > 0 ? int(uint64_t(done) * 50 / rooms) : 0;
  }
  if (!r.upload.set || r.parts == 0) return 100;
  return 50 + int(uint64_t(r.upload.next) * 50 / r.parts);
}

void game_dive_start(Game& g) {
  Session& s = g.session;
  const Dive_Origin origin = session_dive_origin(s);
  // An offer whose session, star system or activity has ended since it came
  // takes its read with it.
  session_dive_aside_keep(s.activity.dive_aside, origin, s.connection.link);
  discard_dropped(g.dive_reads_dropped);
  if (g.dive_reading.ticket != 0 && !game_dive_reading(g)) drop_reading(g);
  if (game_dive_reading(g)) {
    finish_reading(g);
    return;
  }
  Dive_Start st = session_dive_start(s.activity.dive, s.activity.dive_aside, origin, s.connection.link,
                                     s.connection.step.link_ok, session_scene(s.run.scenes), s.run.flight.ship,
                                     s.run.events, level_override(g), g.timing.frame_time);
  if (st.ticket != 0) read_aside(g, st.ticket, std::move(st.file));
  if (st.began) g.view.external = false;
}

bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera) {
  const Scene_Gpu* sc = scene_views_live(g.scene_views, g.session.run.scenes);
  if (!g.session.activity.dive.active || !sc) return false;
  dive_view_draw(g.session.activity.dive, g.app->renderer, frame, lighting, camera.position, *sc, g.timing.frame_time);
  return true;
}
