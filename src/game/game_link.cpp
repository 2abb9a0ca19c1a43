#include "game/game_link.h"

#include "core/core_log.h"
#include "core/text_format.h"
#include "view/ship_boxes.h"
#include "game/app.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/game_map.h"
#include "game/game_world.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

namespace {

std::span<const Scene_Body> scene_bodies(Game& g) {
  const System_Scene* sc = game_scene(g);
  return sc ? std::span<const Scene_Body>(sc->bodies) : std::span<const Scene_Body>();
}

// The new system is live: bodies stand where the game clock puts them before
// the spawn point is taken, as at start-up (a station's declared position is
// only a starting value that the first update would carry away from the ship).
void system_built(Game& g) {
  Link& link = g.session.connection.link;
  const double now = g.timing.frame_time;
  link.raised.coverage_new = true;
  scene_life_update(g.life, link_game_seconds(link));
  world_place_ship(g, default_spawn_point(*g.life.scene), Quat{});
  const Spawn_Now s =
      spawn_take_server_pose(link.system.has_spawn, link.system.spawn_p, link.system.spawn_q, link.system.spawn_fr,
                             link.system.spawn_landed, link.clock.clock_gen, now, g.session.system.pending);
  if (s.apply) world_place_ship(g, s.position, s.rotation);
  link.system.has_spawn = false;
  g.session.connection.step.gate_cooldown_until = now + 6.0;
  g.session.system.system_id = link.system.system_id;
  g.session.system.first_frame_pending = true;
}

void system_failed(Link& link) {
  link.system.has_spawn = false;
  link.system.spawn_fr.clear();
}

// A new manifest from the server replaces the system. Every body index held
// belonged to the old one, so they go whether or not the new one builds. A
// system too large to build within the frame is finished by a later frame.
void new_system(Game& g) {
  Link& link = g.session.connection.link;
  // The maps looked at the old system: they close with it, built or not.
  game_map_scene_replaced(g);
  const Scene_Build_State built = scene_life_begin_manifest(g.life, g.app->device, link.system.manifest_json);
  flight_scene_replaced(g.flight.lock, g.flight.land, g.flight.cruise);
  session_system_enter(g.session.system);
  link_resolve_anchors(link, {});
  if (built == Scene_Build_State::Built) system_built(g);
  if (built == Scene_Build_State::Failed) system_failed(link);
}

// A refused login or a closed session ends the link and sends the pilot back
// to the login page; the scene stays and can be flown offline.
bool session_outcome(Game& g) {
  Link& link = g.session.connection.link;
  if (link.conn.login_error.empty() && link.conn.session_closed.empty()) return false;
  const std::string& text = link.conn.login_error.empty() ? link.conn.session_closed : link.conn.login_error;
  // (Copied before the link that holds it ends.)
  const std::string status = text.substr(0, kStatusTextMax);
  session_connection_end(g.session.connection);
  shell_open_login(g.shell, status);
  return true;
}

}  // namespace

bool game_link_up(const Game& g) { return g.session.connection.link.conn.ws.active; }

std::string connect_status_text(std::string_view server, std::string_view error) {
  std::string s = "CANNOT REACH ";
  s += server;
  if (!error.empty()) {
    s += " - ";
    s += error;
  }
  if (s.size() > kStatusTextMax) s.resize(kStatusTextMax);
  return s;
}

bool game_link_startup_connect(Game& g, App& app) {
  if (app.player.empty()) app.player = "pilot";
  if (ws_connect(g.session.connection.link, app.server, app.player, app.player, app.mode, app.password)) return true;
  LOG_FATAL("cannot reach {}", app.server);
  return false;
}

std::string game_link_connect(Game& g, std::string_view password) {
  const std::string_view pilot = settings_player(g.settings);
  const std::string_view server = settings_server(g.settings);
  const std::string_view mode = g.app ? std::string_view(g.app->mode) : std::string_view();
  if (ws_connect(g.session.connection.link, server, pilot, pilot, mode, password)) return {};
  return connect_status_text(server, g.session.connection.link.conn.ws.status);
}

Pos_Report pos_report_inputs(const System_Scene* scene, int64_t reference, const Ship_State& ship, bool landed) {
  Pos_Report r;
  if (!scene || !scene_body_valid(*scene, reference)) return r;
  const Scene_Body& b = scene->bodies[size_t(reference)];
  r.fr = body_frame_code(b);
  r.off = m_between(b.position, ship.position);
  if (b.frame != Body_Frame::Planet && b.frame != Body_Frame::Moon) return r;
  // The inverse of body_pose_to_world, so that the pose reported is the one
  // every client turns back into the world.
  const Vec3d bo = body_frame_rotate(b, r.off, true);
  const Quat bq = to_f32(normalize(conjugate(body_orientation(b)) * to_f64(ship.orientation)));
  r.body.has = true;
  r.body.bo[0] = bo.x;
  r.body.bo[1] = bo.y;
  r.body.bo[2] = bo.z;
  r.body.bq[0] = bq.x;
  r.body.bq[1] = bq.y;
  r.body.bq[2] = bq.z;
  r.body.bq[3] = bq.w;
  r.body.ld = landed;
  return r;
}

void game_link_update(Game& g) {
  Link& link = g.session.connection.link;
  Link_Step& n = g.session.connection.step;
  // (Machine-site states and a destroyed site are applied by the world-state
  // step.)
  // 2. The frame the report names: the station docked at, else the body the
  // ship is locked to.
  const System_Scene* sc = game_scene(g);
  const int64_t reference = link.system.docked && sc && scene_body_valid(*sc, g.session.system.dock_body)
                                ? g.session.system.dock_body
                                : g.flight.lock.reference;
  n.report = pos_report_inputs(sc, reference, g.flight.ship, g.flight.land.landed);

  // 3. A system built beside the frames, the link, and a new system. (A toast
  // may name a key: the one bound now.)
  const Scene_Build_State finished = scene_life_poll_build(g.life, g.app->device);
  if (finished == Scene_Build_State::Built) system_built(g);
  if (finished == Scene_Build_State::Failed) system_failed(link);
  link.raised.name_key = key_hints_of(g.settings).nav;
  if (link_update(link, g.timing.frame_time, g.timing.sim_step, g.flight.ship, n.report.fr, n.report.off,
                  n.report.body) &&
      !link.system.manifest_json.empty()) {
    new_system(g);
  }
  // A peek answer becomes the preview the map shows; each answer is used once.
  if (game_link_up(g)) game_map_peek(g);

  // 4. Other ships follow the bodies they fly at (none without a scene).
  link_resolve_anchors(link, scene_bodies(g));

  // 5. The session outcome.
  n.link_ok = !session_outcome(g);
  if (!n.link_ok) return;
  if (!link.raised.system_name.empty()) {
    if (System_Scene* s = game_scene(g)) s->manifest.name = link.raised.system_name;
    link.raised.system_name.clear();
    link.raised.system_name.shrink_to_fit();
  }
}

void game_link_after_dock(Game& g) {
  Link& link = g.session.connection.link;
  Link_Step& n = g.session.connection.step;
  // A new loadout.
  if (link.raised.has_loadout) {
    link.raised.has_loadout = false;
    if (link.loadout.max_speed > 0) g.flight.tuning.max_speed = link.loadout.max_speed;
    landing_grips_rating = link.loadout.grav_rating_g;
    const float core = link.loadout.core_frac;
    if (core > 0 && core < 0.1f) {
      if (!g.session.run.core_latch) {
        game_toast(g, strprintf("CORE %.0f%% - recore at a yard", double(core) * 100.0), kCoreToastColour);
        g.session.run.core_latch = true;
      }
    } else {
      g.session.run.core_latch = false;
    }
  }
  // A respawn: back beside the station at rest.
  if (link.raised.respawned && n.link_ok) {
    link.raised.respawned = false;
    if (System_Scene* sc = game_scene(g)) {
      // A ship destroyed on the ground must not be carried back to it.
      g.flight.land.landed = false;
      g.flight.land.anchor.body = -1;
      world_place_ship(g, default_spawn_point(*sc), Quat{});
      // Held afresh at the nearest station, from where the ship now is.
      g.session.system.dock_body = -1;
    }
    g.camera.position = g.flight.ship.position;
    g.camera.orientation = g.flight.ship.orientation;
  }
}

void game_link_cues(Game& g) {
  Link& link = g.session.connection.link;
  for (uint8_t cue : link.raised.sfx_cues) g.events.sound(static_cast<Sfx>(cue), kCueVolume);
  link.raised.sfx_cues.clear();
  if (!link.told.has_law) return;
  if (link.told.law.has_police && !g.session.run.police_latch) g.events.sound(Sfx::Alarm, kAlarmVolume);
  g.session.run.police_latch = link.told.law.has_police;
}

std::span<const Collider_Ship> game_link_colliders(Game& g) {
  std::vector<Collider_Ship>& out = g.session.connection.step.colliders;
  out.clear();
  if (!game_scene(g)) return out;
  for (const Remote_Pose& s : g.session.connection.remote_poses) {
    if (s.docked) continue;
    out.push_back({s.position, s.name});
  }
  return out;
}
