#include "session/session_world.h"

#include <algorithm>
#include <cmath>

#include "core/core_log.h"
#include "flight/flight_pads.h"
#include "session/session_flight.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_remote.h"
#include "net/net_ws.h"
#include "platform/sys_mem.h"
#include "world/scene_coverage.h"
#include "world/scene_features.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "session/session_scenes.h"
#include "world/scene_system.h"

namespace {

constexpr float kAnnounceVolume = 0.8f;

// 3. The server's survey registry into the scene's coverage records.
void coverage_from_server(Link& link, System_Scene& sc) {
  if (!link.raised.coverage_new) return;
  link.raised.coverage_new = false;
  coverage_fold_registry(sc, link.told.coverage);
}

// 4. The players' names of surface features.
void ground_names_from_server(Link& link, System_Scene& sc) {
  if (!link.raised.ground_new) return;
  link.raised.ground_new = false;
  ground_names_fold(sc, link.told.ground_names);
}

// Where the ship stands against `reference` in this frame's checks. The
// bodies have moved to this frame's time but the ship has not yet been
// carried along (the mass lock does that later in the frame): it is placed
// against the body as it stood when the ship was last moved, carried to the
// body's present place and turn. At a few frames a second the orbital motion
// of one frame is tens of kilometres.
Vec3i ship_on_reference(const Ship_State& ship, const System_Scene& sc, int64_t reference) {
  if (!scene_body_valid(sc, reference)) return ship.position;
  return body_carry(sc.bodies[size_t(reference)], ship.position);
}

// 5. A surface feature the ship has reached low over `reference`, reported
// once in the run (also when the link cannot send it now).
void feature_touch_step(Session_Run& run, const Session_System& system, Link& link, System_Scene& sc,
                        int64_t reference, Vec3i ship) {
  if (!scene_body_valid(sc, reference) || surface_features(sc, reference).empty()) return;
  const double agl = altitude_agl(sc, reference, ship);
  const std::optional<Feature_Touch> t =
      feature_touch_check(sc, reference, ship, agl, system.system_id, run.touched);
  if (!t) return;
  if (std::optional<std::string> msg = client_msg_feature_touch(t->body, t->feature, t->lat_rad, t->lon_rad, t->alt_m))
    ws_send_text(link.conn.ws, *msg);
}

// 6. The ground under the ship marked as surveyed (up to 27 cells).
void coverage_scan_step(System_Scene& sc, int64_t reference, Vec3i ship) { coverage_scan_ship(sc, reference, ship); }

// 7. A body-relative spawn from the server, once the clock has settled.
bool spawn_step(Session_System& system, const Link& link, Flight_Frame& flight, const System_Scene& sc, double now) {
  Pending_Spawn& p = system.pending;
  if (!spawn_pending_due(p, link.clock.clock_gen, now)) return false;
  const Quat body_rotation = p.rotation;
  const Spawn_Resolved r = spawn_resolve(sc, p);
  if (!r.found) return false;
  world_place_ship(flight.ship, r.position, r.rotation);
  if (r.landed) {
    landing_spawn_landed(flight.land, Landed_Anchor{r.body, r.rest_radius, r.up_body, body_rotation},
                         flight.throttle);
  }
  mass_lock_drop(flight.lock);
  return true;
}

// 8. Held at the station while docked; placed there once after undocking.
void dock_hold(Session_System& w, const Link& link, Ship_State& ship, const System_Scene& sc) {
  if (w.dock_body < 0) return;
  if (!scene_body_valid(sc, w.dock_body)) {
    w.dock_body = -1;
    return;
  }
  ship.position = sc.bodies[size_t(w.dock_body)].position + mm_from_m(to_f64(w.dock_offset));
  ship.remainder = {};
  ship.velocity = {};
  if (!link.system.docked) w.dock_body = -1;
}

// 8./9. The mass lock, once: docked at a station (not a pad) or in an
// activity it lets go of the reference body instead.
void mass_lock_step(const Link& link, bool activity, Flight_Frame& flight, const System_Scene& sc, double game_time,
                    Flight_Events& events) {
  Mass_Lock_Context mc;
  mc.docked = link.system.docked;
  mc.docked_at_pad = link.system.docked && link.system.dock_kind == "pad";
  mc.activity = activity;
  mc.cruise = flight.cruise.phase;
  mc.landed = flight.land.landed;
  mass_lock_update(flight.lock, flight.ship, sc, game_time, mc, events);
}

// 11. Props whose parent is a planet ride its orbit; the others keep the
// server's position.
void props_on_orbits(Link& link, const System_Scene& sc, double game_time) {
  for (Link_Prop& p : link.told.props) {
    Vec3i at;
    if (prop_world_position(sc, p.parent_planet, p.pos_m, game_time, at)) p.position = at;
  }
}

}  // namespace



void world_place_ship(Ship_State& ship, Vec3i position, Quat rotation) {
  ship = Ship_State{};
  ship.position = position;
  ship.orientation = rotation;
}

World_Step_Out world_state_update(Session_Run& run, Session_System& system, Session_Connection& connection,
                                  const Session_Activity& activity, Session_Tick tick) {
  Flight_Frame& flight = run.flight;
  Scene_Set& scenes = run.scenes;
  Flight_Events& events = run.events;
  const bool race_active = activity.race.race.active;
  World_Step_Out out;
  Session_Clock& w = run.clock;
  Link& link = connection.link;
  // 1. Clock.
  w.game_time = link_game_seconds(link);

  if (System_Scene* sc = session_scene(scenes)) {
    // The reference body of the last frame: what the ship flew over.
    const int64_t reference = flight.lock.reference;
    // 2. Every body to the game time.
    system_scene_update(*sc, w.game_time);
    // 3.-6. The server's survey and names; features and ground under the ship.
    coverage_from_server(link, *sc);
    ground_names_from_server(link, *sc);
    const Vec3i ship = ship_on_reference(flight.ship, *sc, reference);
    feature_touch_step(run, system, link, *sc, reference, ship);
    coverage_scan_step(*sc, reference, ship);
    // 7. A server spawn.
    out.ship_placed = spawn_step(system, link, flight, *sc, tick.now);
    // 8. The clock interval; the dock hold.
    w.clock_interval = w.game_time - w.prev_game_time;
    dock_hold(system, link, flight.ship, *sc);
    // 9. Mass lock.
    mass_lock_step(link, activity.dive.active || race_active, flight, *sc, w.game_time, events);
    // 10. A landed ship rides its body (or is no longer landed).
    landed_repose(flight.land, flight.ship, *sc);
    // 11. Props on planet orbits.
    props_on_orbits(link, *sc, w.game_time);
    // 12.
    w.prev_game_time = w.game_time;
  }

  // 13. A peeked system moves with the clock too.
  if (scenes.preview) system_scene_update(*scenes.preview, w.game_time);
  // 14. Cruise limits from the server.
  cruise_apply_limits(flight.cruise, link.told.cruise_ceiling, link.told.cruise_tau);
  // 15. Announcement chime.
  if (link.raised.has_announce) {
    link.raised.has_announce = false;
    events.sound(Sfx::Go, kAnnounceVolume);
  }
  // 16. The first frame of a new system.
  if (system.first_frame_pending) {
    system.first_frame_pending = false;
    LOG_INFO("scene: first frame drawn ({})", rss_label());
  }
  // 17. Hull: the loadout's model decides; a new hull starts its pads afresh.
  out.hull_changed = ship_hull_select(flight.hull, flight.mule, !link.loadout.hull.empty(), link.loadout.hull);
  // 18. Machine-site states (a destruction waits for a scene).
  scene_set_site_states(scenes, link.raised.site_states, link.raised.destroyed_site);
  return out;
}

World_Pose remote_ship_pose(const Remote_Ship& ship, double now, std::span<const Scene_Body> bodies) {
  auto lerp = [](Vec3d a, Vec3d b, double u) { return a + (b - a) * u; };
  auto blend = [](Quat a, Quat b, float u) { return slerp(a, b, u, 0.9999999f); };
  const Remote_Sample& a = ship.prev;
  const Remote_Sample& b = ship.cur;
  double u = 1.0;
  if (b.time - a.time > 0.001) u = std::clamp((now - 0.5 - a.time) / (b.time - a.time), 0.0, 1.0);
  if (std::isnan(u)) u = 1.0;
  const float uf = float(u);
  World_Pose pose;
  if (ship.anchored && b.frame_kind != kRemoteFrameNone) {
    const bool in_frame = remote_same_frame(a, b);
    if (b.has_bq && ship.anchor_index >= 0 && size_t(ship.anchor_index) < bodies.size()) {
      Vec3d bo = b.bo;
      Quat bq = b.bq;
      if (a.has_bq && in_frame) {
        bo = lerp(a.bo, b.bo, u);
        bq = blend(a.bq, b.bq, uf);
      }
      return body_pose_to_world(bodies[size_t(ship.anchor_index)], bo, bq);
    }
    const Vec3d off = in_frame ? lerp(a.off, b.off, u) : b.off;
    pose.position = ship.anchor_pos + mm_from_m(off);
  } else {
    pose.position = mm_from_m(lerp(a.p, b.p, u));
  }
  pose.rotation = blend(a.q, b.q, uf);
  return pose;
}

void world_remote_poses(Session_Connection& connection, const Scene_Set& scenes, double now) {
  std::vector<Remote_Pose>& out = connection.remote_poses;
  const System_Scene* sc = session_scene(scenes);
  const std::span<const Scene_Body> bodies = sc ? std::span<const Scene_Body>(sc->bodies) : std::span<const Scene_Body>();
  // Resized, not cleared: the names keep their storage from frame to frame.
  out.resize(connection.link.system.ships.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const Remote_Ship& s = connection.link.system.ships[i];
    const World_Pose pose = remote_ship_pose(s, now, bodies);
    Remote_Pose& p = out[i];
    p.id = s.id;
    p.name = s.name;
    p.position = pose.position;
    p.rotation = pose.rotation;
    p.docked = s.docked;
  }
}
