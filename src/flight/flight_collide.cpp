/*
 * Pushes the ship out of solid things after a step and helps steer around them. collision_pass
 * sends planets and moons with terrain to ground_contact, and other bodies, belt rocks and ships
 * to sphere_collide; both move the ship and strip its inward velocity, and the results gather in
 * one Collision_Hit. collision_response then turns that report into sound, toasts and the end of
 * cruise. path_blocker and detour_waypoint change nothing: one finds the body in the way, the
 * other a point beside it. Positions are in millimetres, while the offsets between them are in
 * metres.
 */
#include "flight/flight_collide.h"

#include <algorithm>
#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_cruise.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"

void collision_hit_reset(Collision_Hit& hit) {
  hit.hit = false;
  hit.impact = 0;
  hit.name.clear();
  hit.body = -1;
}

bool sphere_collide(Ship_State& ship, Vec3i previous, Vec3i centre, float radius, double reach,
                    std::string_view name, Collision_Hit& hit) {
  // Negated so that a NaN radius is turned away together with the 0 that sphere_radius gives for
  // gates and pads.
  if (!(radius > 0)) return false;
  const double t = double(radius) + kSkin;
  // The push-out ends slightly beyond the skin, so the ship does not start its next test inside
  // it. For a 12 m remote ship t is 20 m and w is 20.04 m.
  const double w = 1.002 * t;
  const Vec3d from_c = m_between(centre, previous);  // previous - centre, m
  if (length(from_c) > reach + t + kSphereReachExtra) return false;

  Vec3d n;
  double d_prev = length(from_c);
  if (d_prev < t) {
    // The step began inside the skin, so the way out is straight away from the centre. At the
    // centre itself there is no direction, and up is used.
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
    // The smaller root is where the segment enters the skin; outside 0..1 that entry is not part
    // of this step.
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
  if (vn < 0) {
    ship.velocity -= nf * vn;
    impact = -vn;
  }
  hit.hit = true;
  // With >= even a contact of zero impact records its name, and a later equal impact replaces an
  // earlier one.
  if (impact >= hit.impact) {
    hit.impact = impact;
    hit.name = std::string(name);
  }
  return impact > 0;
}

void collision_response(const Collision_Hit& hit, Cruise_State& cruise, float& throttle, Flight_Events& events) {
  if (!hit.hit) return;
  // Volume rises with impact between two bounds: 30 m/s or less gives 0.25, 60 gives 0.5, and 120
  // or more gives 1.
  if (hit.impact > 3.0f) events.sound(Sfx::Clank, std::min(std::max(hit.impact / 120.0f, 0.25f), 1.0f));
  if (hit.impact > 60.0f) events.toast("COLLISION: " + hit.name, kColourFailure);
  if (hit.impact > 20.0f) {
    throttle = 0;
    if (cruise.phase != Cruise_Phase::Off) {
      cruise.phase = Cruise_Phase::Off;
      cruise.speed = 0;
      events.toast("CRUISE DISENGAGED - contact", rgba_pack(255, 170, 90));
    }
  }
}

double relief_margin(const Terrain_Params& params) { return terrain_relief(params.material, params.radius_m); }

Ground_Contact ground_contact(Ship_State& ship, const Scene_Body& body, const Terrain_Params& params, Vec3i probe) {
  Vec3d off = m_between(body.position, probe);
  double G = length(off);
  if (G < 1.0) return {};
  // The direction goes into the body's own frame because latitude and longitude turn with the
  // body; radial is rotated back below.
  Vec3d u = body_frame_rotate(body, off / G, true);
  // Rounding can leave u.y just past 1, where asin would return NaN.
  double lat = std::asin(std::clamp(u.y, -1.0, 1.0));
  double lon = std::atan2(u.z, u.x);
  double J = double(body.radius) + ground_level(params, lat, lon) + kSkin;
  if (G >= J + 0.02) return {};  // outside the 8.02 m contact band

  Vec3d radial = body_frame_rotate(body, terrain_dir(lat, lon), false);
  // This is 3 cm beyond the contact band, so testing the new position again finds no contact.
  ship.position = body.position + mm_from_m(radial * (J + 0.05));  // 8.05 m above the ground
  ship.remainder = {};
  Vec3 n = to_f32(radial);
  float vn = dot(ship.velocity, n);
  Ground_Contact gc{true, 0};
  if (vn < 0) {
    ship.velocity -= n * vn;
    gc.impact = -vn;
  }
  return gc;
}

namespace {

// The sphere a body presents to the collision passes (0: none).
float sphere_radius(const Scene_Body& b) {
  switch (b.kind) {
    case Body_Kind::Star:
    case Body_Kind::Planet:
    case Body_Kind::Moon:
    case Body_Kind::Belt_Rock:
    case Body_Kind::Station:
      return b.radius;
    case Body_Kind::Facility:
      return 0.5f * b.radius;
    case Body_Kind::Machine_Site:
      return (b.site_state == "destroyed" ? 0.15f : 0.5f) * b.radius;
    case Body_Kind::Gate:
    case Body_Kind::Pad:
      return 0.0f;
  }
  return 0.0f;
}

// Halving the difference, not the sum, keeps large coordinates of nearby points from overflowing.
Vec3i midpoint(Vec3i a, Vec3i b) { return {a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2, a.z + (b.z - a.z) / 2}; }

}  // namespace

void collision_pass(const System_Scene& scene, Ship_State& ship, Vec3i previous,
                    std::span<const Collider_Ship> ships, Collision_Hit& hit) {
  collision_hit_reset(hit);
  // Measured once, before any push-out changes the ship's position.
  const double reach = length(m_between(previous, ship.position));
  // A push out of one body can drive the ship into another, so the round repeats while some
  // contact still removes inward speed.
  for (int pass = 0; pass < kCollisionPasses; ++pass) {
    bool impact = false;
    for (size_t i = 0; i < scene.bodies.size(); ++i) {
      const Scene_Body& b = scene.bodies[i];
      if (b.kind == Body_Kind::Planet || b.kind == Body_Kind::Moon) {
        Terrain_Params params = terrain_params_for(scene, b);
        if (params.has_terrain) {
          double search = double(b.radius) + 1.6 * relief_margin(params) + kSkin + kSphereReachExtra + reach;
          if (length(m_between(b.position, ship.position)) > search) continue;
          Ground_Contact gc = ground_contact(ship, b, params, ship.position);
          // Catches a step whose end is clear of the ground but whose middle passes through a
          // ridge.
          if (!gc.contact) gc = ground_contact(ship, b, params, midpoint(previous, ship.position));
          if (!gc.contact) continue;
          hit.hit = true;
          hit.body = int64_t(i);
          if (gc.impact >= hit.impact) {
            hit.impact = gc.impact;
            hit.name = b.name;
          }
          impact = impact || gc.impact > 0;
          continue;
        }
      }
      // The call stands left of || so that it still runs when an earlier body already gave an
      // impact.
      impact = sphere_collide(ship, previous, b.position, sphere_radius(b), reach, b.name, hit) || impact;
    }
    for (const Scene_Body& rock : scene.belt_rocks)
      impact = sphere_collide(ship, previous, rock.position, rock.radius, reach, "asteroid", hit) || impact;
    for (const Collider_Ship& other : ships)
      impact = sphere_collide(ship, previous, other.position, float(kRemoteShipRadius), reach, other.name, hit) || impact;
    if (!impact) break;
  }
}

int64_t path_blocker(const System_Scene& scene, Vec3i from, Vec3i to, int64_t skip) {
  const Vec3d seg = m_between(from, to);
  const double len2 = dot(seg, seg);
  if (len2 < 1.0) return -1;
  int64_t best = -1;
  // Larger than the highest possible r of 1, so the first blocker found is accepted.
  double best_r = 2;
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    if (int64_t(i) == skip) continue;
    const Scene_Body& b = scene.bodies[i];
    if (b.kind != Body_Kind::Star && b.kind != Body_Kind::Planet && b.kind != Body_Kind::Moon) continue;
    const double R = b.radius;
    double h = 0.01 * R;
    Terrain_Params params = terrain_params_for(scene, b);
    if (params.has_terrain) h = std::max(h, 2.0 * relief_margin(params));
    // The blocking sphere is smaller than the body, so a path that grazes or ends at the surface
    // is not blocked. Without terrain, a radius of 1000 km blocks inside 990 km.
    const double core = R - h;
    if (core <= 0) continue;
    const Vec3d c = m_between(from, b.position);
    const double r = std::clamp(dot(c, seg) / len2, 0.0, 1.0);
    if (length(c - seg * r) >= core) continue;
    if (r < best_r) {
      best_r = r;
      best = int64_t(i);
    }
  }
  return best;
}

Detour detour_waypoint(const System_Scene& scene, int64_t body_index, Vec3i ship, Vec3i target) {
  if (!scene_body_valid(scene, body_index)) return {};
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  const Vec3d to_c = m_between(ship, b.position);
  const double f = length(to_c);
  const double R = b.radius;
  if (f <= R || f < 1.0) return {};
  double g = 0.01 * R;
  Terrain_Params params = terrain_params_for(scene, b);
  if (params.has_terrain) g = std::max(g, relief_margin(params));
  // The detour sphere stands off by half the ship's altitude, but at least 2g and at most a tenth
  // of R, the upper limit winning. With R = 1000 km, f = 1100 km and no terrain, H is 1050 km.
  const double H = R + std::min(0.1 * R, std::max((f - R) / 2.0, 2.0 * g));
  const Vec3d to_q = m_between(ship, target);
  if (f <= H || length(to_q) < 1.0) return {};
  const Vec3d n = to_c / f;
  Vec3d u = to_q - n * dot(to_q, n);
  // The target lies in line with the centre, so no side is nearer and any perpendicular will do.
  if (length(u) < 1.0) u = (std::fabs(n.x) + std::fabs(n.y) < 1e-6) ? Vec3d{1, 0, 0} : Vec3d{-n.y, n.x, 0};
  const double L = std::sqrt(std::max(f * f - H * H, 0.0));
  const double s = H / f;
  const double k = std::sqrt(std::max(1.0 - s * s, 0.0));
  // Unit direction of the tangent from the ship to the sphere of radius H. In proportion, f = 10
  // and H = 6 give s = 0.6, k = 0.8 and L = 8, and the waypoint ends exactly 6 from the centre.
  const Vec3d e = normalize(u) * s + n * k;
  return {true, ship + mm_from_m(e * L)};
}
