/*
 * Chooses the body the ship is locked to, carries the ship along with it and applies the air of a
 * planet. Each update first moves the ship by the reference body's motion, then compares all lock
 * spheres from the new position, and last applies wind and drag for whichever reference results.
 * Mass_Lock holds the state between frames. While a lock is held outside cruise, the ship's
 * velocity is relative to that body, so taking, switching and releasing convert it, unless
 * no_rebase says otherwise.
 */
#include "flight/flight_masslock.h"

#include <algorithm>
#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_cruise.h"
#include "flight/flight_landing.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "terrain/terrain_height.h"

namespace {

// Larger than a ratio that could win, so a body without a lock sphere never passes the tests
// against 1.
constexpr double kNoRatio = 1e30;
constexpr uint32_t kLockColour = 0xFFFFBE82;  // (130, 190, 255)

// Distance as a share of the lock sphere, 1 at its edge, which makes large and small bodies
// comparable. A moon of radius 1,000 km has a 60,000 km sphere, so 30,000 km away gives 0.5.
double lock_ratio(const Scene_Body& b, Vec3i ship) {
  double infl = influence_radius(b);
  if (!(infl > 0)) return kNoRatio;
  return length(m_between(ship, b.position)) / infl;
}

// The body's motion over the frame, m/s.
Vec3 body_velocity(const Scene_Body& b, double dt) {
  return to_f32(m_between(b.prev_position, b.position) / dt);
}

// The position is recorded together with the index; otherwise the next frame would carry the ship
// by the gap between two different bodies.
void take(Mass_Lock& lock, const Scene_Body& b, int64_t index) {
  lock.reference = index;
  lock.last_body_position = b.position;
  lock.tracking = true;
}

// Turns the ship about the body's pole with its spin, fully up to 1.2 radii
// and fading out (smoothstep) by 2 radii.
void co_rotate(Ship_State& ship, const Scene_Body& b, double dt) {
  if (b.spin_rate == 0.0f || !(dt > 1e-9)) return;
  const Vec3d d = ship_offset(ship, b.position);
  const double dist = length(d);
  if (dist < 1.0) return;
  // At 1.6 radii f and s are both 0.5 and the smoothstep weight below is 0.5, so the ship turns
  // with half the spin.
  const double f = std::clamp((dist / double(b.radius) - 1.2) / 0.8, 0.0, 1.0);
  const double s = 1.0 - f;
  if (!(s > 0)) return;
  Vec3d k = rotate(to_f64(b.tilt), Vec3d{0, 1, 0});
  if (length(k) < 0.5) return;
  k = normalize(k);
  const double a = double(b.spin_rate) * dt * s * s * (3.0 - 2.0 * s);
  const double c = std::cos(a), sn = std::sin(a);
  // Rodrigues' rotation of the offset about the pole; it keeps the distance to the centre.
  const Vec3d turned = d * c + cross(k, d) * sn + k * (dot(k, d) * (1.0 - c));
  // The sub-millimetre part goes into the remainder: rounding each frame's
  // turn to whole millimetres would lose up to half a millimetre per axis
  // every frame, and a hovering ship would creep over the ground.
  ship_place(ship, b.position, turned);
  // The same turn is applied to the attitude, so the nose keeps its bearing over the ground.
  ship.orientation = normalize(to_f32(quat_axis_angle(k, a)) * ship.orientation);
}

}  // namespace

double influence_radius(const Scene_Body& body) {
  switch (body.frame) {
    case Body_Frame::Planet:
      return 400.0 * double(body.radius);
    case Body_Frame::Moon:
      return 60.0 * double(body.radius);
    case Body_Frame::Station:
    case Body_Frame::Facility:
      return body.has_pad ? 0.0 : 200000.0;
    case Body_Frame::None:
    case Body_Frame::Pad:
      return 0.0;
  }
  return 0.0;
}

// last_body_position is left as it was; clearing `tracking` is what stops it from being used.
void mass_lock_drop(Mass_Lock& lock) {
  lock.reference = -1;
  lock.tracking = false;
  lock.no_rebase = true;
}

double air_density_at(double atmo_density, double alt) {
  if (alt > 100000.0) return 0;
  // With density 1 this gives 1.225 at the sphere and about 0.45 at 8,500 m. At the 100 km cut it
  // is already near 0.00001, so the step to zero is tiny.
  return atmo_density * 1.225 * std::exp(-std::max(alt, 0.0) / 8500.0);
}

Vec3 planet_wind(const Scene_Body& body, uint64_t terrain_seed, double atmo_density, Vec3i ship) {
  const Vec3d d = m_between(body.position, ship);
  const double dist = length(d);
  if (dist < 1.0) return {};
  // Sampling in body axes makes the wind pattern turn with the planet.
  const Vec3d u = body_frame_rotate(body, d / dist, true);
  // The helper axis must not be nearly parallel to u, or removing its radial part would leave
  // almost nothing to normalise; near the poles x replaces y.
  const Vec3d axis = std::fabs(u.y) < 0.9 ? Vec3d{0, 1, 0} : Vec3d{1, 0, 0};
  const Vec3d t1 = normalize_or(axis - u * dot(u, axis), Vec3d{1, 0, 0});
  const Vec3d t2 = cross(u, t1);
  auto field = [&](uint64_t s) {
    const Vec3d p2 = u * 2.0, p4 = u * 4.0;
    // Two layers of noise, the finer at half weight; dividing by 1.5 restores the range of a
    // single layer.
    return (value_noise3(s, p2.x, p2.y, p2.z) + 0.5 * value_noise3(seed_derive(s, kGolden64), p4.x, p4.y, p4.z)) / 1.5;
  };
  // Different seeds let the two horizontal components vary separately.
  const double a = field(terrain_seed ^ 0x57494e44ULL);
  const double c = field(terrain_seed ^ 0x57494e45ULL);
  const Vec3d wind = (t1 * a + t2 * c) * (28.0 * atmo_density);
  return to_f32(body_frame_rotate(body, wind, false));
}

float apply_drag(Vec3& velocity, Vec3 wind, double rho, double dt) {
  const Vec3 rel = velocity - wind;
  const float speed = length(rel);
  if (speed > 0.001f) {
    // The cap keeps a long frame from reversing the relative motion. At density 1.225, 100 m/s and
    // 1/60 s, k is about 0.0012, a loss of 0.12 m/s.
    const float k = std::min(float(rho) * 6e-4f * speed * float(dt), 0.9f);
    velocity -= rel * k;
  }
  return speed;
}

void mass_lock_update(Mass_Lock& lock, Ship_State& ship, const System_Scene& scene, double game_time,
                      const Mass_Lock_Context& ctx, Flight_Events& events) {
  const double dt = std::isnan(lock.prev_game_time) ? 0.0 : game_time - lock.prev_game_time;
  lock.prev_game_time = game_time;
  lock.dt = dt;
  // Cleared before the early returns, so no air values from an earlier frame survive outside air.
  lock.air_density = 0;
  lock.heating = 0;
  lock.air_factor = 0;
  const bool cruising = ctx.cruise == Cruise_Phase::Cruising;

  if ((ctx.docked && !ctx.docked_at_pad) || ctx.activity) {
    mass_lock_drop(lock);
    return;
  }
  // Cruise changes locks without converting the velocity, so a first lock taken after cruise must
  // not subtract the body's motion either.
  if (cruising) lock.no_rebase = true;
  if (lock.reference >= 0 && !scene_body_valid(scene, lock.reference)) mass_lock_drop(lock);

  // Carried along by the reference body, and turned with it near the ground.
  if (lock.reference >= 0) {
    const Scene_Body& b = scene.bodies[size_t(lock.reference)];
    // Skipped for one frame after a drop, when no earlier position is valid.
    if (lock.tracking) ship.position = ship.position + (b.position - lock.last_body_position);
    lock.last_body_position = b.position;
    lock.tracking = true;
    // Runs after the carry, so the offset is measured from the body's current position.
    co_rotate(ship, b, dt);
  }

  int64_t cand = -1;
  double cand_ratio = kNoRatio;
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    if (!(influence_radius(scene.bodies[i]) > 0)) continue;
    double r = lock_ratio(scene.bodies[i], ship.position);
    if (cand < 0 || r < cand_ratio) {
      cand = int64_t(i);
      cand_ratio = r;
    }
  }
  const double cur_ratio = lock.reference >= 0 ? lock_ratio(scene.bodies[size_t(lock.reference)], ship.position)
                                               : kNoRatio;

  // Body velocities divide by dt: outside cruise (which never rebases) the
  // decision waits for a frame in which the clock moved.
  if (dt > 1e-9 || cruising) {
    const Scene_Body* named = nullptr;
    bool released = false;
    if (lock.reference < 0) {
      if (cand >= 0 && cand_ratio < 1.0) {
        const Scene_Body& nb = scene.bodies[size_t(cand)];
        // Beside a body moving at 900 m/s, a ship flying 1,000 m/s the same way keeps 100 m/s
        // relative to it.
        if (!cruising && !lock.no_rebase) ship.velocity -= body_velocity(nb, dt);
        take(lock, nb, cand);
        named = &nb;
      }
    } else if (cur_ratio > 1.15 && !(cand >= 0 && cand_ratio < 1.0)) {
      // Release needs more than 1.15 while taking needs less than 1, which prevents flicker at the
      // edge: a 200 km sphere takes inside 200 km and lets go beyond 230 km.
      const Scene_Body& ob = scene.bodies[size_t(lock.reference)];
      if (!cruising) {
        ship.velocity += body_velocity(ob, dt);
        // The velocity is back in world terms, so the next lock has to convert it again.
        lock.no_rebase = false;
      }
      lock.reference = -1;
      lock.tracking = false;
      released = true;
    } else if (cand >= 0 && cand != lock.reference && cand_ratio < 1.0 && cand_ratio < 0.75 * cur_ratio) {
      // The 0.75 margin stops two bodies from trading the lock: at a current ratio of 0.8 the
      // rival must be below 0.6.
      const Scene_Body& ob = scene.bodies[size_t(lock.reference)];
      const Scene_Body& nb = scene.bodies[size_t(cand)];
      if (!cruising) ship.velocity += body_velocity(ob, dt) - body_velocity(nb, dt);
      take(lock, nb, cand);
      named = &nb;
    }
    // Taken, switched or kept: the lock is current again.
    if (lock.reference >= 0 && !cruising) lock.no_rebase = false;
    if (ctx.cruise == Cruise_Phase::Off) {
      if (named) events.toast("MASS LOCK: " + named->name, kLockColour);
      if (released) events.toast("MASS LOCK RELEASED", kLockColour);
    }
  }

  // Air, wind and drag of a planet with an atmosphere.
  if (lock.reference < 0) return;
  const Scene_Body& b = scene.bodies[size_t(lock.reference)];
  const Man_Planet* pl = b.frame == Body_Frame::Planet ? scene_body_planet(scene, b) : nullptr;
  if (!pl) return;
  const Man_Planet& planet = *pl;
  if (!(planet.atmo_density > 0)) return;
  const double alt = length(m_between(b.position, ship.position)) - double(b.radius);
  const double rho = air_density_at(planet.atmo_density, alt);
  // Set before the return below, so a landed or cruising ship in air still has its sound factor.
  lock.air_factor = float(0.6 * std::clamp(rho / 1.225, 0.0, 1.0));
  if (ctx.cruise != Cruise_Phase::Off || ctx.landed || !(rho > 0)) return;
  const Vec3 wind = planet_wind(b, planet.terrain_seed, planet.atmo_density, ship.position);
  const float rel = apply_drag(ship.velocity, wind, rho, dt);
  lock.air_density = rho;
  // Uses the relative speed from before this frame's drag: density 1.225 at 300 m/s gives about
  // 1.76.
  lock.heating = rho * double(rel) * double(rel) * 1.6e-5;
}

// Only references to bodies are let go; the cruise phase, its speed and the gear stay as they are.
void flight_scene_replaced(Mass_Lock& lock, Landing_State& land, Cruise_State& cruise) {
  mass_lock_drop(lock);
  land.landed = false;
  land.anchor.body = -1;
  cruise.target = -1;
  cruise.descent = false;
  cruise.waypoint_set = false;
}
