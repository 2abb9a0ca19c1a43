/*
 * Pushes the ship out of a sphere it has entered or swept through during a step, then turns the
 * strongest impact into sound, toasts and control changes. Tests against several spheres share one
 * Collision_Hit, so it has to be reset before the first test and read after the last.
 */
#include "flight_collide.h"

#include <algorithm>
#include <cmath>

#include "core_color.h"
#include "flight_cruise.h"

void collision_hit_reset(Collision_Hit& hit) {
  hit.hit = false;
  hit.impact = 0;
  hit.name.clear();
  hit.body = -1;
}

bool sphere_collide(Ship_State& ship, Vec3i previous, Vec3i centre, float radius, double reach,
                    std::string_view name, Collision_Hit& hit) {
  if (!(radius > 0)) return false;
  const double t = double(radius) + kSkin;
  // Slightly more than the skin, so the placed ship no longer counts as inside: a 92 m radius
  // gives t = 100 m and a placement at 100.2 m.
  const double w = 1.002 * t;
  const Vec3d from_c = m_between(centre, previous);  // previous - centre, m
  if (length(from_c) > reach + t + kSphereReachExtra) return false;

  Vec3d n;
  double d_prev = length(from_c);
  if (d_prev < t) {
    n = d_prev > 1e-6 ? from_c / d_prev : Vec3d{0, 1, 0};
  } else {
    // Sweep the step: the first crossing of the skin along the segment.
    const Vec3d seg = m_between(previous, ship.position);
    double a = dot(seg, seg);
    if (a < 1e-12) return false;
    double b = 2.0 * dot(from_c, seg);
    double c = dot(from_c, from_c) - t * t;
    double disc = b * b - 4.0 * a * c;
    if (disc < 0) return false;
    // The smaller root is the entry point. A ship outside and moving away gets a negative s and is
    // left alone.
    double s = (-b - std::sqrt(disc)) / (2.0 * a);
    if (s < 0 || s > 1) return false;
    Vec3d contact = from_c + seg * s;
    double len = length(contact);
    n = len >= 1e-6 ? contact / len : Vec3d{0, 1, 0};
  }

  ship.position = centre + mm_from_m(n * w);
  ship.remainder = {};
  Vec3 nf = to_f32(n);
  float vn = dot(ship.velocity, nf);
  float impact = 0;
  // Only the inward part is removed, so the ship keeps its sliding speed.
  if (vn < 0) {
    ship.velocity -= nf * vn;
    impact = -vn;
  }
  hit.hit = true;
  // Equality lets a first contact without impact still record its name.
  if (impact >= hit.impact) {
    hit.impact = impact;
    hit.name = std::string(name);
  }
  return impact > 0;
}

void collision_response(const Collision_Hit& hit, Cruise_State& cruise, float& throttle, Flight_Events& events) {
  if (!hit.hit) return;
  if (hit.impact > 3.0f) events.sound(kSfxClank, std::min(std::max(hit.impact / 120.0f, 0.25f), 1.0f));
  if (hit.impact > 60.0f) events.toast("COLLISION: " + hit.name, kColorFailure);
  if (hit.impact > 20.0f) {
    throttle = 0;
    if (cruise.phase != Cruise_Phase::Off) {
      cruise.phase = Cruise_Phase::Off;
      cruise.speed = 0;
      events.toast("CRUISE DISENGAGED - contact", rgba_pack(255, 170, 90));
    }
  }
}
