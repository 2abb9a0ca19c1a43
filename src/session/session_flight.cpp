#include "session/session_flight.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "session/session_dive.h"
#include "session/session_ghost.h"
#include "session/session_race.h"
#include "world/kvl_query.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

void flight_frame_create(Flight_Frame& f) {
  f = Flight_Frame{};
  f.tuning = flight_tuning_normal();
  f.tuning_activity = flight_tuning_dive();
  cruise_reset(f.cruise);
  f.hull = ship_def_default();
  f.hull_spare = ship_def_default();
}

void flight_frame_destroy(Flight_Frame& f) {
  ship_def_destroy(f.hull);
  ship_def_destroy(f.hull_spare);
  f = Flight_Frame{};
}

void flight_input_update(Flight_Frame& f, const Pilot_Command& cmd, Flight_Context& cx) {
  // 1.-6. The pilot's command, read by the game: the joystick's lever sets
  // the throttle first.
  if (cmd.lever) f.throttle = cmd.lever_at;
  Flight_Input in;
  in.assist = f.assist;
  const float x = cmd.axes.x, y = cmd.axes.y;
  float z = cmd.axes.z;
  in.boost = cmd.boost;
  in.brake = cmd.brake;

  // 7. A dive or a race flown through its world moves the ship itself, and
  // the ghost ride holds it still: no collisions, gravity or throttle.
  const bool activity = (cx.dive && cx.dive->active) || (cx.ghost && cx.ghost->phase == Ghost_Phase::Riding) ||
                        (cx.race && race_world_ready(*cx.race));
  f.flying = !cx.docked && !activity;
  if (!activity && cx.link_up && !cx.docked && !f.land.landed && cx.scene &&
      scene_body_valid(*cx.scene, f.lock.reference)) {
    in.external_accel = body_gravity(*cx.scene, f.lock.reference, f.ship);
  }
  // Behind the menu or a map the command holds no keys: the set speed stays.
  if (!activity && !cx.docked && in.assist) {
    if (z < 0) f.throttle = std::min(1.0f, f.throttle + 0.5f * cx.dt);
    if (z > 0) f.throttle = std::max(-0.35f, f.throttle - 0.5f * cx.dt);
    if (in.brake) f.throttle = 0;
    z = -f.throttle;
  }
  in.translation = Vec3{x, y, z};
  in.rotation = cmd.turn;
  f.input = in;

  // 8. Lift-off.
  if (f.land.landed) liftoff_check(f.land, f.ship, f.throttle, f.input, f.cruise.phase, cx.scene, *cx.events);
}

int flight_step_loop(Flight_Frame& f, const Pilot_Command& cmd, Flight_Context& cx) {
  // Fire counts while a dive runs or the ghost ride is on.
  const bool fire_held =
      ((cx.dive && cx.dive->active) || (cx.ghost && cx.ghost->phase == Ghost_Phase::Riding)) && cmd.fire;
  int steps = fixed_steps_take(f.step_accumulator, cx.dt);
  if (steps > 0 && !cx.scene) f.flying = false;
  uint64_t dive_work = 0;  // the level work of this frame's dive steps
  for (int i = 0; i < steps; ++i) {
    if (dive_work >= kDiveFrameWork) {
      // A step this costly would make the next frame run six: the frame's
      // other steps are dropped, as a stall's time past 0.1 s is.
      steps = i;
      break;
    }
    f.previous_position = f.ship.position;
    if (cx.docked || f.land.landed) {
      f.ship.velocity = Vec3{};
      f.ship.angular_velocity = Vec3{};
    } else if (cx.ghost && cx.ghost->phase == Ghost_Phase::Riding) {
      // The crawler rides; the ship stays where it is.
      Ghost_Ride_Input in;
      in.translation = f.input.translation;
      in.rotation = f.input.rotation;
      in.fire_held = fire_held;
      if (cx.ghost_requests) {
        in.interact = cx.ghost_requests->interact;
        in.pulse = cx.ghost_requests->pulse;
        *cx.ghost_requests = Ghost_Requests{};
      }
      in.now = cx.now;
      in.scene = cx.scene;
      std::string result;
      ghost_step(*cx.ghost, in, *cx.events, result);
      if (!result.empty()) cx.ghost_out.result = std::move(result);
    } else if (cx.dive && cx.dive->active) {
      // One ship step with the activity tuning, then the run's own step.
      ship_step(f.hull, f.ship, f.tuning_activity, f.input);
      std::string result;
      const uint64_t before = kvl_query_work_total();
      if (dive_step(*cx.dive, f.ship, fire_held, cx.now, *cx.events, result) == Dive_Outcome::Purged)
        cx.dive_out.purged = true;
      dive_work += kvl_query_work_total() - before;
      if (!result.empty()) cx.dive_out.result = std::move(result);
    } else if (cx.scene && f.cruise.phase == Cruise_Phase::Cruising) {
      cruise_step(f.cruise, f.hull, f.ship, f.tuning, f.input, *cx.scene,
                  Cruise_Frame{f.lock.reference, f.lock.dt, cx.cruise_key}, *cx.events);
    } else if (cx.scene && f.cruise.phase == Cruise_Phase::Charging) {
      cruise_charge_step(f.cruise);
      ship_step(f.hull, f.ship, f.tuning, f.input);
    } else if (cx.race && race_world_ready(*cx.race)) {
      race_physics_step(cx.race->physics, f.hull, f.ship, f.tuning_activity, f.input, cx.race->race.origin);
    } else {
      ship_step(f.hull, f.ship, f.tuning, f.input);
    }
    if (f.flying && cx.scene) {
      collision_pass(*cx.scene, f.ship, f.previous_position, cx.ships, f.last_contact);
      touchdown_check(f.land, f.ship, f.last_contact, *cx.scene, cx.game_time, f.cruise, f.throttle, *cx.events);
    }
    // The ghost approach after the collisions: it sees where the ship really
    // is, and an uplink that stops the ship does not hide this step's hit.
    if (cx.ghost && (cx.ghost->phase == Ghost_Phase::Approach || cx.ghost->phase == Ghost_Phase::Planted)) {
      std::string result;
      ghost_approach_step(*cx.ghost, f.ship, cx.now, *cx.events, result);
      if (!result.empty()) cx.ghost_out.result = std::move(result);
    }
  }
  return steps;
}

void flight_cruise_key(Flight_Frame& f, const System_Scene* scene, bool docked) {
  if (!scene || docked) return;
  cruise_toggle(f.cruise, f.ship, *scene);
}

double flight_ground_clearance(const Flight_Frame& f, const System_Scene* scene) {
  if (!scene || !scene_body_valid(*scene, f.lock.reference)) return -1;
  const Scene_Body& b = scene->bodies[static_cast<size_t>(f.lock.reference)];
  if (!terrain_params_for(*scene, b).has_terrain) return -1;
  double d = length(m_between(b.position, f.ship.position));
  if (d < 1.0 || d >= 1.5 * b.radius) return -1;
  return altitude_agl(*scene, f.lock.reference, f.ship.position);
}
