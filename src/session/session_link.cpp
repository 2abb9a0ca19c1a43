#include "session/session_link.h"

#include "core/core_log.h"
#include "core/text_format.h"
#include "session/session_flight.h"
#include "session/session_world.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "session/session_scenes.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

namespace {

std::span<const Scene_Body> scene_bodies(const Scene_Set& scenes) {
  const System_Scene* sc = session_scene(scenes);
  return sc ? std::span<const Scene_Body>(sc->bodies) : std::span<const Scene_Body>();
}

// The new system is live: bodies stand where the game clock puts them before
// the spawn point is taken, as at start-up (a station's declared position is
// only a starting value that the first update would carry away from the ship).
void system_built(Session_System& system, Session_Connection& connection, Ship_State& ship, Scene_Set& scenes,
                  double now) {
  Link& link = connection.link;
  link.raised.coverage_new = true;
  scene_set_update(scenes, link_game_seconds(link));
  world_place_ship(ship, default_spawn_point(*scenes.scene), Quat{});
  const Spawn_Now s =
      spawn_take_server_pose(link.system.has_spawn, link.system.spawn_p, link.system.spawn_q, link.system.spawn_fr,
                             link.system.spawn_landed, link.clock.clock_gen, now, system.pending);
  if (s.apply) world_place_ship(ship, s.position, s.rotation);
  link.system.has_spawn = false;
  connection.step.gate_cooldown_until = now + 6.0;
  system.system_id = link.system.system_id;
  system.first_frame_pending = true;
}

void system_failed(Link& link) {
  link.system.has_spawn = false;
  link.system.spawn_fr.clear();
}

}  // namespace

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

Link_Step_Out session_link_update(Session_System& system, Session_Connection& connection, Flight_Frame& flight, Scene_Set& scenes, std::string_view nav_key, Session_Tick tick) {
  Link& link = connection.link;
  Link_Step& n = connection.step;
  // (Machine-site states and a destroyed site are applied by the world-state
  // step.)
  // 2. The frame the report names: the station docked at, else the body the
  // ship is locked to.
  const System_Scene* sc = session_scene(scenes);
  const int64_t reference = link.system.docked && sc && scene_body_valid(*sc, system.dock_body)
                                ? system.dock_body
                                : flight.lock.reference;
  n.report = pos_report_inputs(sc, reference, flight.ship, flight.land.landed);

  // 3. A system built beside the frames, the link, and a new system. (A toast
  // may name a key: the one bound now.)
  Link_Step_Out out;
  const Scene_Build_State finished = scene_set_poll_build(scenes);
  if (finished == Scene_Build_State::Built) system_built(system, connection, flight.ship, scenes, tick.now);
  if (finished == Scene_Build_State::Failed) system_failed(link);
  out.ship_placed = finished == Scene_Build_State::Built;
  link.raised.name_key = nav_key;
  out.new_system = link_update(link, tick.now, tick.dt, flight.ship, n.report.fr, n.report.off, n.report.body) &&
                   !link.system.manifest_json.empty();
  return out;
}

bool session_link_new_system(Session_System& system, Session_Connection& connection, Flight_Frame& flight,
                          Scene_Set& scenes, double now) {
  Link& link = connection.link;
  const Scene_Build_State built = scene_set_begin_manifest(scenes, link.system.manifest_json);
  flight_scene_replaced(flight.lock, flight.land, flight.cruise);
  session_system_enter(system);
  link_resolve_anchors(link, {});
  if (built == Scene_Build_State::Built) system_built(system, connection, flight.ship, scenes, now);
  if (built == Scene_Build_State::Failed) system_failed(link);
  return built == Scene_Build_State::Built;
}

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

Link_Finish session_link_finish(Session_Connection& connection, Scene_Set& scenes) {
  Link& link = connection.link;
  Link_Finish out;
  // 4. Other ships follow the bodies they fly at (none without a scene).
  link_resolve_anchors(link, scene_bodies(scenes));

  // 5. The session outcome: a refused login or a closed session ends the
  // link; the scene stays and can be flown offline.
  if (!link.conn.login_error.empty() || !link.conn.session_closed.empty()) {
    const std::string& text = link.conn.login_error.empty() ? link.conn.session_closed : link.conn.login_error;
    // (Copied before the link that holds it ends.)
    out.login = text.substr(0, kStatusTextMax);
    session_connection_end_told(connection);
    connection.step.link_ok = false;
    return out;
  }
  // A lost link, once the link has said so ("LINK LOST"), ends too: nothing
  // more can come over it, so the pilot flies on offline, undocked where the
  // station held the ship, in the system the scene shows. A login the server
  // never answered leaves its reason for the login page, as a failed dial.
  if (link.conn.lost_reported) {
    if (link.conn.welcome_missed) out.status = connect_status_text(link.conn.server, link.conn.ws.status);
    session_connection_end_told(connection);
    connection.step.link_ok = false;
    return out;
  }
  connection.step.link_ok = true;
  if (!link.raised.system_name.empty()) {
    if (System_Scene* s = session_scene(scenes)) s->manifest.name = link.raised.system_name;
    link.raised.system_name.clear();
    link.raised.system_name.shrink_to_fit();
  }
  return out;
}

bool session_link_offline_scene(Scene_Set& scenes, Flight_Frame& flight) {
  if (!scene_set_offline_demo(scenes)) return false;
  flight_scene_replaced(flight.lock, flight.land, flight.cruise);
  world_place_ship(flight.ship, kDemoOrigin + kDemoShipOffset, Quat{});
  return true;
}

bool session_link_after_dock(Session_Run& run, Session_System& system, Session_Connection& connection,
                             Flight_Frame& flight, Scene_Set& scenes, double now) {
  Link& link = connection.link;
  // A new loadout.
  if (link.raised.has_loadout) {
    link.raised.has_loadout = false;
    if (link.loadout.max_speed > 0) flight.tuning.max_speed = link.loadout.max_speed;
    landing_grips_rating = link.loadout.grav_rating_g;
    const float core = link.loadout.core_frac;
    if (core > 0 && core < 0.1f) {
      if (!run.core_latch) {
        link_toast(link, now, kCoreToastColour, strprintf("CORE %.0f%% - recore at a yard", double(core) * 100.0));
        run.core_latch = true;
      }
    } else {
      run.core_latch = false;
    }
  }
  // A respawn: back beside the station at rest.
  if (link.raised.respawned && connection.step.link_ok) {
    link.raised.respawned = false;
    if (System_Scene* sc = session_scene(scenes)) {
      // A ship destroyed on the ground must not be carried back to it.
      flight.land.landed = false;
      flight.land.anchor.body = -1;
      world_place_ship(flight.ship, default_spawn_point(*sc), Quat{});
      // Held afresh at the nearest station, from where the ship now is.
      system.dock_body = -1;
    }
    return true;
  }
  return false;
}

void session_link_cues(Session_Run& run, Session_Connection& connection, Flight_Events& events) {
  Link& link = connection.link;
  for (uint8_t cue : link.raised.sfx_cues) events.sound(static_cast<Sfx>(cue), kCueVolume);
  link.raised.sfx_cues.clear();
  if (!link.told.has_law) return;
  if (link.told.law.has_police && !run.police_latch) events.sound(Sfx::Alarm, kAlarmVolume);
  run.police_latch = link.told.law.has_police;
}

std::span<const Collider_Ship> session_link_colliders(Session_Connection& connection, const Scene_Set& scenes) {
  std::vector<Collider_Ship>& out = connection.step.colliders;
  out.clear();
  if (!session_scene(scenes)) return out;
  for (const Remote_Pose& s : connection.remote_poses) {
    if (s.docked) continue;
    out.push_back({s.position, s.name});
  }
  return out;
}
