/*
 * Turns a gentle ground contact into a landed state, keeps the ship fixed to its body and lets it
 * go again. touchdown_check asks landing_verdict about the body that was hit, and touch_down then
 * stores the ship's pose in body axes in the anchor. landed_repose rebuilds the world pose from
 * that anchor until liftoff_check clears the landed flag. Verdicts and warnings share the two
 * global ratings. The throttle lever has to be zero on landing, because liftoff_check reads it as
 * a wish to leave.
 */
#include "flight/flight_landing.h"

#include <algorithm>
#include <cmath>

#include "core/core_colour.h"
#include "flight/flight_alloc.h"
#include "flight/flight_collide.h"
#include "flight/flight_cruise.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "terrain/terrain_features.h"
#include "core/text_format.h"

double landing_hull_rating = 1.0;
double landing_grips_rating = 0.0;

std::string grips_rating_text() {
  // The negated comparison also returns empty for a NaN rating.
  if (!(landing_grips_rating > 0)) return {};
  return strprintf("  (grips rated %.2f)", landing_grips_rating);
}

void gear_toggle(Landing_State& land, Flight_Events& events) {
  land.gear_down = !land.gear_down;
  events.sound(Sfx::Dock, 0.4f);
  if (land.gear_down)
    events.toast("GEAR DOWN", kColourGood);
  else
    events.toast("GEAR UP", rgba_pack(200, 200, 210));
}

void auto_gear_update(Landing_State& land, bool wanted, bool setting_on, bool shell_open, Flight_Events& events) {
  // Compares with the previous decision, not with the gear itself, so a manual toggle holds until
  // the decision next changes: gear raised by hand near a station stays up while `wanted` remains
  // true.
  if (setting_on && wanted != land.auto_gear_prev) {
    land.gear_down = wanted;
    if (!shell_open) {
      events.sound(Sfx::Dock, 0.3f);
      events.toast(wanted ? "GEAR DOWN - station approach" : "GEAR UP", kColourGood);
    }
  }
  // Stored with the setting off too, so switching the setting on later does not act on a change
  // that is long past.
  land.auto_gear_prev = wanted;
}

// Does not move the ship; landed_repose places it from the anchor. A lever left above 0.05 would
// make liftoff_check end the landing at once.
void landing_spawn_landed(Landing_State& land, const Landed_Anchor& anchor, float& throttle) {
  land.anchor = anchor;
  land.landed = true;
  land.gear_down = true;
  throttle = 0;
}

namespace {

std::string gravity_refusal(double g, double grips_rating) {
  return strprintf("NO - gravity %.2f g exceeds grips rating %.2f", g, grips_rating);
}

// Rate limit shared by the landing refusals.
bool refusal_due(Landing_State& land, double game_time) {
  // Both refusal toasts use this one timer: a gear refusal at 10 s also silences a "NO LANDING"
  // until after 14 s.
  if (!(game_time - land.last_refusal_time > 4.0)) return false;
  land.last_refusal_time = game_time;
  return true;
}

}  // namespace

// The first failing test supplies the text, in the order gas, surface data, gravity, atmosphere.
// An airless planet is accepted without looking at the hull rating.
Landing_Verdict landing_verdict_planet(const Man_Planet& planet, double hull_rating, double grips_rating) {
  if (planet.kind == "gas") return {"NO - gas giant, crush depth", false};
  if (planet.terrain_seed == 0) return {"NO - no surface data", false};
  // Radius times the factor for the planet's kind is the surface gravity in m/s²; the division
  // turns it into g, the unit of the grips rating.
  double g = planet.radius_m * planet_grav_factor(planet.kind) / kStandardGravity;
  if (grips_rating > 0 && grips_rating < g)
    return {gravity_refusal(g, grips_rating), false};
  if (!(planet.atmo_density > 0)) return {"YES - airless", true};
  // A rating equal to the density passes: hull 1.0 may enter atmosphere 1.0 but not 1.01.
  if (hull_rating < planet.atmo_density)
    return {strprintf("NO - atmosphere %.2f exceeds hull rating %.2f", planet.atmo_density, hull_rating), false};
  return {strprintf("YES - atmosphere %.2f, hull rated to %.2f", planet.atmo_density, hull_rating), true};
}

Landing_Verdict landing_verdict(const System_Scene& scene, int64_t body_index) {
  if (!scene_body_valid(scene, body_index)) return {};
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  if (b.frame == Body_Frame::Moon) {
    Surface_Gravity sg = surface_gravity_g(scene, body_index);
    // Gravity is tested before terrain, so a moon failing both reports gravity. When no gravity is
    // found, the grips cannot refuse the landing.
    if (sg.found && landing_grips_rating > 0 && sg.g > landing_grips_rating) return {gravity_refusal(sg.g, landing_grips_rating), false};
    if (terrain_params_for(scene, b).has_terrain) return {"YES - airless", true};
    return {"NO - no surface data", false};
  }
  if (b.frame == Body_Frame::Planet) {
    const Man_Planet* p = scene_body_planet(scene, b);
    if (!p) return {"NO - no surface data", false};
    return landing_verdict_planet(*p, landing_hull_rating, landing_grips_rating);
  }
  return {};
}

// Compares only the two ratings and reports the atmosphere first when both are exceeded. Gas
// giants and missing surface data are left to landing_verdict.
std::string landing_warning(const System_Scene& scene, int64_t body_index) {
  if (!scene_body_valid(scene, body_index)) return {};
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  if (b.frame == Body_Frame::Planet) {
    const Man_Planet* p = scene_body_planet(scene, b);
    if (p && p->atmo_density > landing_hull_rating)
      return strprintf("ATMOSPHERE %.2f - HULL RATED TO %.2f", p->atmo_density, landing_hull_rating);
  }
  Surface_Gravity sg = surface_gravity_g(scene, body_index);
  if (sg.found && landing_grips_rating > 0 && sg.g > landing_grips_rating)
    return strprintf("GRAVITY %.2f g - GRIPS RATED TO %.2f", sg.g, landing_grips_rating);
  return {};
}

double altitude_agl(const System_Scene& scene, int64_t body_index, Vec3i position) {
  if (!scene_body_valid(scene, body_index)) return 0;
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  Vec3d off = m_between(b.position, position);
  double G = length(off);
  // Near the centre the direction, and with it latitude and longitude, has no useful meaning.
  if (G < 1.0) return 0;
  double lat = 0;
  double lon = body_lat_lon(b, position, lat);
  // A ship 1,002,500 m from the centre of a body of radius 1,000,000 m, over ground at 2,000 m, is
  // 500 m up. The result is negative below the ground.
  return G - double(b.radius) - ground_level(terrain_params_for(scene, b), lat, lon);
}

double body_altitude(const System_Scene& scene, int64_t body_index, Vec3i position) {
  if (!scene_body_valid(scene, body_index)) return 0;
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  double a = terrain_params_for(scene, b).has_terrain
                 ? altitude_agl(scene, body_index, position)
                 : length(m_between(b.position, position)) - double(b.radius);
  // altitude_agl can go below zero, so the clamp belongs here.
  return a < 0 ? 0 : a;
}

namespace {

// The first pad of the scene standing on `body` whose disc holds the ship.
const Scene_Body* pad_under(const System_Scene& scene, const Scene_Body& body, Vec3i position) {
  double lat = 0;
  double lon = body_lat_lon(body, position, lat);
  const double R = body.radius;
  for (const Scene_Body& pb : scene.bodies) {
    if (pb.kind != Body_Kind::Pad) continue;
    if (pb.index < 0 || pb.index >= int64_t(scene.manifest.pads.size())) continue;
    const Man_Pad& pad = scene.manifest.pads[size_t(pb.index)];
    if (pad.planet != body.index) continue;
    // Moon numbers count from 1; the manifest's may be any 64-bit value.
    bool on = body.frame == Body_Frame::Planet ? pad.moon < 1 : pad.moon == body.moon + 1;
    if (!on) continue;
    // Cosine of the angle at the body's centre between ship and pad, by the spherical law of
    // cosines.
    double c = std::sin(lat) * std::sin(pad.lat_rad) + std::cos(lat) * std::cos(pad.lat_rad) * std::cos(lon - pad.lon_rad);
    // Rounding can push the cosine just past 1, where acos gives NaN and a ship at the pad's
    // centre would miss it. Angle times R is the distance along the sphere: 0.0001 rad at R =
    // 1,000,000 m is 100 m, inside a pad of radius 120 m.
    if (R * std::acos(std::clamp(c, -1.0, 1.0)) <= pad.radius_m) return &pb;
  }
  return nullptr;
}

void touch_down(Landing_State& land, Ship_State& ship, const System_Scene& scene, int64_t body_index, float& throttle,
                Flight_Events& events) {
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  Vec3d d = m_between(b.position, ship.position);
  double r = length(d);
  if (r <= 1.0) return;  // at the centre there is no ground to stand on
  // Positions go through the same body frame as latitude, longitude and the
  // terrain, so a landed ship stays on its spot to the millimetre.
  land.anchor.body = body_index;
  land.anchor.distance = r;
  land.anchor.direction = body_frame_rotate(b, d / r, true);
  // The body's inverse rotation times the ship's leaves the part relative to the body;
  // landed_repose multiplies the body's current rotation back in.
  land.anchor.local_orientation =
      to_f32(normalize(conjugate(normalize(body_orientation(b))) * to_f64(ship.orientation)));
  ship.velocity = {};
  ship.angular_velocity = {};
  events.sound(Sfx::Dock, 0.6f);
  if (const Scene_Body* pad = pad_under(scene, b, ship.position))
    events.toast("TOUCHDOWN - " + b.name + ", on the pad: " + pad->name, kColourGood);
  else
    events.toast("TOUCHDOWN - " + b.name, kColourGood);
  throttle = 0;
  land.landed = true;
}

}  // namespace

void touchdown_check(Landing_State& land, Ship_State& ship, const Collision_Hit& hit, const System_Scene& scene,
                     double game_time, Cruise_State& cruise, float& throttle, Flight_Events& events) {
  if (!land.landed && scene_body_valid(scene, hit.body)) {
    // Both limits must hold: the impact recorded in the hit and the speed the ship has now.
    bool soft = hit.impact < 9.0f && length(ship.velocity) < 6.0f;
    if (soft) {
      Landing_Verdict v = landing_verdict(scene, hit.body);
      // The gear is tested before the verdict, so with the gear up the pilot is told about the
      // gear even on a body that refuses landing.
      if (!land.gear_down) {
        if (refusal_due(land, game_time)) events.toast("GEAR UP - lower the gear to set down", kColourHint);
      } else if (!v.allowed) {
        if (refusal_due(land, game_time)) events.toast("NO LANDING - " + v.text, kColourHint);
      } else {
        touch_down(land, ship, scene, hit.body, throttle, events);
      }
    }
  }
  // Reached on every path, including hard contacts, refusals and a ship that is already landed.
  collision_response(hit, cruise, throttle, events);
}

bool landed_repose(Landing_State& land, Ship_State& ship, const System_Scene& scene) {
  if (!land.landed) return false;
  const int64_t i = land.anchor.body;
  // The index may still be valid but now name another kind of body, so the frame is checked as
  // well.
  if (!scene_body_valid(scene, i) ||
      (scene.bodies[size_t(i)].frame != Body_Frame::Planet && scene.bodies[size_t(i)].frame != Body_Frame::Moon)) {
    land.landed = false;
    return false;
  }
  const Scene_Body& b = scene.bodies[size_t(i)];
  // Turns the stored direction and distance in metres back into world axes, then into millimetres
  // from the body's present centre.
  ship.position = b.position + mm_from_m(body_frame_rotate(b, land.anchor.direction * land.anchor.distance, false));
  // The position is rebuilt whole, so an old sub-millimetre remainder would only shift the ship
  // off its spot.
  ship.remainder = {};
  ship.orientation = to_f32(normalize(normalize(body_orientation(b)) * to_f64(land.anchor.local_orientation)));
  ship.velocity = {};
  ship.angular_velocity = {};
  return true;
}

void liftoff_check(Landing_State& land, Ship_State& ship, float throttle, const Flight_Input& input,
                   Cruise_Phase cruise, const System_Scene* scene, Flight_Events& events) {
  if (!land.landed) return;
  // The dead zones keep small stick or lever noise from lifting the ship; a lever at exactly 0.05
  // stays down. Reverse throttle counts through fabs, z translation does not, and a drive that is
  // merely charging does.
  bool go = std::fabs(throttle) > 0.05f || std::fabs(input.translation.x) > 0.2f ||
            std::fabs(input.translation.y) > 0.2f || cruise != Cruise_Phase::Off;
  if (!go) return;
  land.landed = false;
  if (scene && scene_body_valid(*scene, land.anchor.body)) {
    Vec3d up = normalize(m_between(scene->bodies[size_t(land.anchor.body)].position, ship.position));
    ship.velocity = to_f32(up * 3.0);  // zero at the centre itself
  } else {
    // Without a valid body there is no centre to point away from, so world +y serves as up.
    ship.velocity = {0, 3, 0};
  }
  events.toast("LIFT-OFF", kColourGood);
}

bool auto_gear_wanted(bool docked_online, const System_Scene* scene, const Ship_State& ship) {
  if (docked_online) return true;
  // The negated test also answers no for a NaN speed.
  if (!scene || !(length(ship.velocity) < 40.0f)) return false;
  for (const Scene_Body& b : scene->bodies)
    if (b.kind == Body_Kind::Station && length(m_between(b.position, ship.position)) < 4000.0) return true;
  return false;
}
