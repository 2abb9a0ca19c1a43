/*
 * Prepares the frame's lighting block, the cockpit console and the activities' objects in the
 * world. frame_lighting_setup starts the light list afresh and adds the headlights.
 * game_cockpit_draw asks game_cockpit_shown, refills the view kept in `g.cockpit` from the
 * session's records and passes it to cockpit_draw. game_activity_draw adds the other ships and the
 * race, but only to the normal world view. The last speed in `g.cockpit` carries over between
 * frames to give the acceleration.
 */
#include "game/game_draw.h"

#include <algorithm>
#include <cmath>

#include "game/game_camera.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/game_link.h"
#include "game/game_models.h"
#include "view/activity_draw.h"
#include "world/scene_system.h"

void add_ship_headlights(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera) {
  // The beams point a little below the nose: 0.12 down for 1 forward is about 7 degrees.
  Vec3 dir = normalize_or(rotate(ship.orientation, Vec3{0.0f, -0.12f, -1.0f}), Vec3{0, 0, -1});
  const Vec3 points[2] = {{-1.3f, -0.2f, -2.6f}, {1.3f, -0.2f, -2.6f}};
  for (const Vec3& p : points) {
    // The lamp is placed relative to the camera before the conversion to f32, so large world
    // coordinates do not cost precision.
    Vec3 rel = to_f32(m_between(camera, offset_mm(ship.position, rotate(ship.orientation, p))));
    Scene_Light l{};
    l.position[0] = rel.x;
    l.position[1] = rel.y;
    l.position[2] = rel.z;
    l.range = 2500.0f;
    l.colour[0] = 1.0f;
    l.colour[1] = 0.96f;
    l.colour[2] = 0.88f;
    l.intensity = 4.0f;
    l.direction[0] = dir.x;
    l.direction[1] = dir.y;
    l.direction[2] = dir.z;
    l.cone_cos = 0.9135454f;  // cos 24 degrees
    // Once a light is refused, the other one is not tried.
    if (!lighting_add_light(lighting, l)) return;
  }
}

void frame_lighting_setup(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera, double ground_clearance,
                          bool headlights) {
  lighting.origin[0] = ship.position.x;
  lighting.origin[1] = ship.position.y;
  lighting.origin[2] = ship.position.z;
  // Shadows reach further as the ship climbs, between 100 and 1000: a clearance of 50 gives 500,
  // and 112.5 or more gives 1000. A negative clearance means none is known and sets the range to
  // 0.
  lighting.shadow_range =
      ground_clearance >= 0 ? static_cast<float>(std::min(1000.0, std::max(100.0, 8.0 * ground_clearance + 100.0)))
                            : 0.0f;
  // Drops the lights of the last frame, so any other light has to be added after this call.
  lighting.light_count = 0;
  if (headlights) add_ship_headlights(lighting, ship, camera);
}

// Only motion along the nose counts. Backwards, full scale is 35% of the top speed: with a maximum
// of 200, flying back at 35 gives -0.5. The negated test also turns away a NaN maximum, and the
// finite test comes before the clamp because a clamp would let NaN through.
float cockpit_speed_fraction(const Ship_State& ship, float max_speed) {
  if (!(max_speed > 0)) return 0;
  const float along = dot(ship.velocity, rotate(ship.orientation, Vec3{0, 0, -1}));
  const float s = along >= 0 ? along / max_speed : along / (0.35f * max_speed);
  return std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
}

// `last_speed` is updated on each call, even when the result is 0 for want of an earlier speed.
// From 10 to 12 in a step of 0.1 gives 20; the floor on the step prevents a division by zero.
float cockpit_acceleration(double& last_speed, double speed, float step) {
  const double before = last_speed;
  last_speed = speed;
  if (before < 0) return 0;
  return static_cast<float>((speed - before) / std::max(double(step), 1e-4));
}

// Also false while the ship's meshes are not available, which lets game_cockpit_draw use them
// without a further check.
bool game_cockpit_shown(Game& g) {
  Ship_Meshes meshes;
  return !g.view.external && !g.map_open && !g.maps.surface.open && !g.shell.open &&
         !(g.bay.open && g.session.connection.link.system.docked) && g.session.activity.ghost.phase != Ghost_Phase::Riding &&
         game_ship_meshes(g, meshes);
}

namespace {

// The targeted machine site, when the scene has it.
void fill_site(const Game& g, const System_Scene* scene, Cockpit_View& v) {
  // The view is reused between frames, so the flag is cleared first; otherwise a dropped target
  // would stay on the console.
  v.has_site = false;
  if (!scene || g.keys.target_site.empty()) return;
  for (const Scene_Body& b : scene->bodies) {
    if (b.kind != Body_Kind::Machine_Site || b.id != g.keys.target_site) continue;
    v.has_site = true;
    v.site.name = b.name;
    v.site.position = b.position;
    v.site.state = b.site_state;
    v.site.rebuilt = b.gen;
    return;
  }
}

// The prop the beam holds, else the one under it: its index, or -1.
int64_t architect_contact(const Architect_State& a, const Link& link) {
  // The held prop is looked up by id, as its index can change with the list. If it is no longer
  // listed, the hovered one is used, after a range check for the same reason.
  if (!a.drag_prop_id.empty()) {
    for (size_t i = 0; i < link.told.props.size(); ++i)
      if (link.told.props[i].id == a.drag_prop_id) return int64_t(i);
  }
  return a.hover_prop >= 0 && a.hover_prop < int64_t(link.told.props.size()) ? a.hover_prop : -1;
}

void fill_architect(const Game& g, Cockpit_Architect& c) {
  const Architect_State& a = g.architect;
  c.on = a.architect_on;
  c.placing = a.place_pending;
  c.holding = !a.drag_prop_id.empty();
  // Negative values are raised to 0 before the cast; -1 as a size_t would be huge and clamp to the
  // last model instead of the first.
  const size_t model = std::clamp<size_t>(size_t(std::max(a.place_model, 0)), 0, kArchitectModels.size() - 1);
  c.armed_model = kArchitectModels[model];
  c.scale = a.place_scale;
  c.yaw = a.place_yaw;
  c.pitch = a.place_pitch;
  c.reach = a.place_reach;
  c.props_here = int64_t(g.session.connection.link.told.props.size());
  const int64_t contact = c.on ? architect_contact(a, g.session.connection.link) : -1;
  c.has_contact = contact >= 0;
  // Without a contact the fields below keep their earlier values, so `has_contact` must be read
  // first.
  if (!c.has_contact) return;
  const Link_Prop& p = g.session.connection.link.told.props[size_t(contact)];
  c.contact_model = p.model;
  c.contact_id = p.id;
  c.contact_position = p.position;
  c.contact_scale = p.scale;
  c.contact_distance = length(m_between(g.session.run.flight.ship.position, p.position));
}

}  // namespace

// The view points at the ship, link and cruise records instead of copying them, so those must stay
// in place while it is used. As it is reused, a field set under a condition also needs its other
// case written.
void game_cockpit_fill(Game& g, Cockpit_View& v) {
  const System_Scene* scene = session_scene(g.session.run.scenes);
  const bool up = game_link_up(g);
  const Flight_Frame& f = g.session.run.flight;
  v.ship = &f.ship;
  v.link = &g.session.connection.link;
  v.connected = up;
  v.scene = scene;
  v.scene_loaded = scene != nullptr;
  v.ships = g.session.connection.remote_poses;
  const Key_Hints keys = key_hints_of(g.settings);
  v.nav_key = keys.nav;
  v.target_key = keys.target;
  v.cruise = &f.cruise;
  v.throttle = f.throttle;
  v.speed_fraction = cockpit_speed_fraction(f.ship, f.tuning.max_speed);
  v.flight_assist = f.assist;
  v.gear_down = f.land.gear_down;
  // This moves `last_speed` on, so the fill may run only once a frame: a second call would find
  // the same speed and report no acceleration.
  v.acceleration = cockpit_acceleration(g.cockpit.last_speed, length(f.ship.velocity), g.timing.sim_step);
  // In a dive the bars show the run's hull and shield, on a ghost run's
  // approach the ship's integrity and shield under the facility's fire;
  // outside both the loaded hull's values, whole.
  if (g.session.activity.dive.active) {
    v.shield = g.session.activity.dive.shield;
    v.shield_max = g.session.activity.dive.shield_max;
    v.hull = g.session.activity.dive.hull;
    v.hull_max = g.session.activity.dive.hull_max;
  } else if (g.session.activity.ghost.phase != Ghost_Phase::None) {
    v.shield = g.session.activity.ghost.shield;
    v.shield_max = g.session.activity.ghost.shield_max;
    v.hull = g.session.activity.ghost.ship_integrity;
    v.hull_max = kGhostShipIntegrity;
  } else {
    // Value and maximum are set alike, so the bars read full, or zero without a link.
    v.shield = v.shield_max = up ? g.session.connection.link.loadout.shield : 0.0f;
    v.hull = v.hull_max = up ? g.session.connection.link.loadout.dive_hull : 0.0f;
  }
  v.probes_aboard = up ? g.session.connection.link.told.probes_aboard : 0;
  v.probes_inbound = 0;
  if (up) {
    // Adds 1 for each probe in any state other than "deployed".
    for (const Link_Probe& p : g.session.connection.link.told.probes) v.probes_inbound += p.state != "deployed";
  }
  // The lock's body index is checked against the current scene before it is used.
  if (scene && scene_body_valid(*scene, f.lock.reference))
    v.mass_lock = scene->bodies[size_t(f.lock.reference)].name;
  else
    v.mass_lock.clear();
  v.agl = g.ground_clearance;
  v.landed = f.land.landed;
  fill_site(g, scene, v);
  // A site target also names the site; the pilot is only a ship's name.
  if (g.keys.target_site.empty())
    v.target_pilot = g.keys.target_name;
  else
    v.target_pilot.clear();
  // The link keeps no cargo count or console traffic: none are shown.
  v.hold_units = 0;
  v.console = {};
  fill_architect(g, v.architect);
  // The station window (or the bay's panel) lies over the console.
  v.screens_on = !g.window_box;
}

void game_cockpit_draw(Game& g, Renderer& renderer, Render_Frame& frame) {
  if (!game_cockpit_shown(g)) {
    // Forgets the speed while the console is hidden, so its first frame back shows no acceleration
    // instead of a jump gathered over the whole gap.
    g.cockpit.last_speed = -1;
    return;
  }
  Ship_Meshes meshes;
  // Fetched again because game_cockpit_shown keeps its own copy to itself.
  game_ship_meshes(g, meshes);
  game_cockpit_fill(g, g.cockpit.view);
  cockpit_draw(renderer, frame, g.overlay, *meshes.cube, g.cockpit.view);
}

void activity_remote_ships_draw(Game& g, Renderer& renderer, Render_Frame& frame, const Camera& camera) {
  const System_Scene* sc = session_scene(g.session.run.scenes);
  // The scene is tested before scene_views_live is dereferenced below, as the ships are drawn with
  // that scene's GPU records.
  if (!sc || !g.session.connection.step.link_ok || g.map_open || g.session.connection.remote_poses.empty()) return;
  // The second default hull: its thrusters never fire, so no glows.
  remote_ships_draw(renderer, frame, camera, g.session.connection.remote_poses, g.session.activity.race.race, g.session.run.flight.hull_spare, *scene_views_live(g.scene_views, g.session.run.scenes));
}

void game_activity_draw(Game& g, Renderer& renderer, Render_Frame& frame, const Camera& camera) {
  const System_Scene* sc = session_scene(g.session.run.scenes);
  // A dive and the ghost ride draw their own views (and the ghost run's
  // approach objects are drawn with the star system).
  const bool riding = g.session.activity.ghost.phase == Ghost_Phase::Riding;
  if (g.map_open || activity_view_choose(g.session.activity.dive.active, riding, sc != nullptr) != Activity_View::Normal)
    return;
  activity_remote_ships_draw(g, renderer, frame, camera);
  // The normal view alone is not taken as proof of a scene: the race needs its GPU records, so
  // `sc` is tested here as well.
  if (g.session.activity.race.race.active && sc) {
    race_draw(g.session.activity.race.race, renderer, frame, camera, *scene_views_live(g.scene_views, g.session.run.scenes), g.session.run.flight.hull_spare, g.timing.frame_time);
  }
}
