#include "game/game_world.h"

#include <algorithm>
#include <cmath>

#include "core/core_log.h"
#include "flight/flight_pads.h"
#include "game/game.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_remote.h"
#include "net/net_ws.h"
#include "platform/sys_mem.h"
#include "world/scene_coverage.h"
#include "world/scene_features.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

namespace {

constexpr float kAnnounceVolume = 0.8f;

// 3. The server's survey registry into the scene's coverage records.
void coverage_from_server(Game& g, System_Scene& sc) {
  if (!g.session.connection.link.raised.coverage_new) return;
  g.session.connection.link.raised.coverage_new = false;
  coverage_fold_registry(sc, g.session.connection.link.told.coverage);
}

// 4. The players' names of surface features.
void ground_names_from_server(Game& g, System_Scene& sc) {
  if (!g.session.connection.link.raised.ground_new) return;
  g.session.connection.link.raised.ground_new = false;
  ground_names_fold(sc, g.session.connection.link.told.ground_names);
}

// Where the ship stands against `reference` in this frame's checks. The
// bodies have moved to this frame's time but the ship has not yet been
// carried along (the mass lock does that later in the frame): it is placed
// against the body as it stood when the ship was last moved, carried to the
// body's present place and turn. At a few frames a second the orbital motion
// of one frame is tens of kilometres.
Vec3i ship_on_reference(const Game& g, const System_Scene& sc, int64_t reference) {
  if (!scene_body_valid(sc, reference)) return g.flight.ship.position;
  return body_carry(sc.bodies[size_t(reference)], g.flight.ship.position);
}

// 5. A surface feature the ship has reached low over `reference`, reported
// once in the run (also when the link cannot send it now).
void feature_touch_step(Game& g, System_Scene& sc, int64_t reference, Vec3i ship) {
  if (!scene_body_valid(sc, reference) || surface_features(sc, reference).empty()) return;
  const double agl = altitude_agl(sc, reference, ship);
  const std::optional<Feature_Touch> t =
      feature_touch_check(sc, reference, ship, agl, g.session.system.system_id, g.session.run.touched);
  if (!t) return;
  if (std::optional<std::string> msg = client_msg_feature_touch(t->body, t->feature, t->lat_rad, t->lon_rad, t->alt_m))
    ws_send_text(g.session.connection.link.conn.ws, *msg);
}

// 6. The ground under the ship marked as surveyed (up to 27 cells).
void coverage_scan_step(System_Scene& sc, int64_t reference, Vec3i ship) { coverage_scan_ship(sc, reference, ship); }

// 7. A body-relative spawn from the server, once the clock has settled.
void spawn_step(Game& g, const System_Scene& sc) {
  Pending_Spawn& p = g.session.system.pending;
  if (!spawn_pending_due(p, g.session.connection.link.clock.clock_gen, g.timing.frame_time)) return;
  const Quat body_rotation = p.rotation;
  const Spawn_Resolved r = spawn_resolve(sc, p);
  if (!r.found) return;
  world_place_ship(g, r.position, r.rotation);
  if (r.landed) {
    landing_spawn_landed(g.flight.land, Landed_Anchor{r.body, r.rest_radius, r.up_body, body_rotation},
                         g.flight.throttle);
  }
  mass_lock_drop(g.flight.lock);
}

// 8. Held at the station while docked; placed there once after undocking.
void dock_hold(Game& g, const System_Scene& sc) {
  Session_System& w = g.session.system;
  if (w.dock_body < 0) return;
  if (!scene_body_valid(sc, w.dock_body)) {
    w.dock_body = -1;
    return;
  }
  Ship_State& ship = g.flight.ship;
  ship.position = sc.bodies[size_t(w.dock_body)].position + mm_from_m(to_f64(w.dock_offset));
  ship.remainder = {};
  ship.velocity = {};
  if (!g.session.connection.link.system.docked) w.dock_body = -1;
}

// 8./9. The mass lock, once: docked at a station (not a pad) or in an
// activity it lets go of the reference body instead.
void mass_lock_step(Game& g, const System_Scene& sc) {
  Mass_Lock_Context mc;
  mc.docked = g.session.connection.link.system.docked;
  mc.docked_at_pad = g.session.connection.link.system.docked && g.session.connection.link.system.dock_kind == "pad";
  mc.activity = g.session.activity.dive.active || game_race_active(g);
  mc.cruise = g.flight.cruise.phase;
  mc.landed = g.flight.land.landed;
  mass_lock_update(g.flight.lock, g.flight.ship, sc, g.session.run.clock.game_time, mc, g.events);
}

// 11. Props whose parent is a planet ride its orbit; the others keep the
// server's position.
void props_on_orbits(Game& g, const System_Scene& sc) {
  for (Link_Prop& p : g.session.connection.link.told.props) {
    Vec3i at;
    if (prop_world_position(sc, p.parent_planet, p.pos_m, g.session.run.clock.game_time, at)) p.position = at;
  }
}

}  // namespace

void world_place_ship(Game& g, Vec3i position, Quat rotation) {
  g.flight.ship = Ship_State{};
  g.flight.ship.position = position;
  g.flight.ship.orientation = rotation;
  g.camera.position = position;
  g.camera.orientation = rotation;
}

void world_state_update(Game& g) {
  Session_Clock& w = g.session.run.clock;
  Link& link = g.session.connection.link;
  // 1. Clock.
  w.game_time = link_game_seconds(link);

  if (System_Scene* sc = game_scene(g)) {
    // The reference body of the last frame: what the ship flew over.
    const int64_t reference = g.flight.lock.reference;
    // 2. Every body to the game time.
    system_scene_update(*sc, w.game_time);
    // 3.-6. The server's survey and names; features and ground under the ship.
    coverage_from_server(g, *sc);
    ground_names_from_server(g, *sc);
    const Vec3i ship = ship_on_reference(g, *sc, reference);
    feature_touch_step(g, *sc, reference, ship);
    coverage_scan_step(*sc, reference, ship);
    // 7. A server spawn.
    spawn_step(g, *sc);
    // 8. The clock interval; the dock hold.
    w.clock_interval = w.game_time - w.prev_game_time;
    dock_hold(g, *sc);
    // 9. Mass lock.
    mass_lock_step(g, *sc);
    // 10. A landed ship rides its body (or is no longer landed).
    landed_repose(g.flight.land, g.flight.ship, *sc);
    // 11. Props on planet orbits.
    props_on_orbits(g, *sc);
    // 12.
    w.prev_game_time = w.game_time;
  }

  // 13. A peeked system moves with the clock too.
  if (g.life.preview) system_scene_update(*g.life.preview, w.game_time);
  // 14. Cruise limits from the server.
  cruise_apply_limits(g.flight.cruise, link.told.cruise_ceiling, link.told.cruise_tau);
  // 15. Announcement chime.
  if (link.raised.has_announce) {
    link.raised.has_announce = false;
    g.events.sound(Sfx::Go, kAnnounceVolume);
  }
  // 16. The first frame of a new system.
  if (g.session.system.first_frame_pending) {
    g.session.system.first_frame_pending = false;
    LOG_INFO("scene: first frame drawn ({})", rss_label());
  }
  // 17. Hull: the loadout's model decides; a new hull starts its pads afresh.
  if (ship_hull_select(g.flight.hull, g.flight.mule, !link.loadout.hull.empty(), link.loadout.hull))
    pad_effects_reset(g.pads);
  // 18. Machine-site states (a destruction waits for a scene).
  scene_life_site_states(g.life, link.raised.site_states, link.raised.destroyed_site);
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

void world_remote_poses(Game& g) {
  std::vector<Remote_Pose>& out = g.session.connection.remote_poses;
  const System_Scene* sc = game_scene(g);
  const std::span<const Scene_Body> bodies = sc ? std::span<const Scene_Body>(sc->bodies) : std::span<const Scene_Body>();
  // Resized, not cleared: the names keep their storage from frame to frame.
  out.resize(g.session.connection.link.system.ships.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const Remote_Ship& s = g.session.connection.link.system.ships[i];
    const World_Pose pose = remote_ship_pose(s, g.timing.frame_time, bodies);
    Remote_Pose& p = out[i];
    p.id = s.id;
    p.name = s.name;
    p.position = pose.position;
    p.rotation = pose.rotation;
    p.docked = s.docked;
  }
}
