#include "world/scene_orbit.h"

#include <algorithm>
#include <cmath>

#include "world/scene_surface.h"
#include "world/scene_system.h"

double orbit_ecc(double e) {
  if (std::isnan(e)) return 0;
  return std::clamp(e, -kMaxOrbitEcc, kMaxOrbitEcc);
}

namespace {

// What is left of M - (E - e sin E) once solved, and the most steps taken
// beyond the first ten to get there.
constexpr double kKeplerResidual = 1e-14;
constexpr int kKeplerMoreSteps = 64;

}  // namespace

double kepler_true_anomaly(double M, double e) {
  e = orbit_ecc(e);
  const double two_pi = 2 * kPi;
  // A non-finite mean anomaly (an absurdly short period) would poison every
  // step below; such a body sits at its epoch point instead.
  double m = std::isfinite(M) ? std::fmod(M, two_pi) : 0;  // keeps the sign of M
  if (m < 0) m += two_pi;
  double E = e > 0.8 ? kPi : m;
  const auto step = [&](double x) { return x - (x - e * std::sin(x) - m) / (1 - e * std::cos(x)); };
  for (int i = 0; i < 10; ++i) E = step(E);
  // Ten steps solve the equation everywhere but just round the near point
  // of an orbit close to a parabola (e above about 0.99, M within some
  // 3e-4 of 0), where the steps from pi shrink only by a third each: E stays
  // short by hundredths, the true anomaly by up to radians, and the planet
  // would stand far off its near point. There more steps, a bounded number;
  // everywhere else the ten steps' result is kept bit for bit.
  for (int i = 0; i < kKeplerMoreSteps && std::fabs(E - e * std::sin(E) - m) > kKeplerResidual; ++i) E = step(E);
  return 2 * std::atan2(std::sqrt(1 + e) * std::sin(E / 2), std::sqrt(1 - e) * std::cos(E / 2));
}

Orbit_Plane orbit_plane(const Man_Planet& planet) {
  return {orbit_ecc(planet.ecc), std::cos(planet.incl_rad), std::sin(planet.incl_rad), std::cos(planet.node_rad),
          std::sin(planet.node_rad)};
}

Vec3d orbit_point(const Man_Planet& planet, const Orbit_Plane& plane, double nu) {
  const double e = plane.e;
  const double r = planet.orbit_m * (1 - e * e) / (1 + e * std::cos(nu));
  const double u = planet.argp_rad + nu;
  const double X = r * std::cos(u);
  const double Y = r * std::sin(u);
  const double ci = plane.ci, si = plane.si;
  const double cO = plane.cO, sO = plane.sO;
  return {cO * X - sO * ci * Y, si * Y, sO * X + cO * ci * Y};
}

Vec3d orbit_point(const Man_Planet& planet, double nu) { return orbit_point(planet, orbit_plane(planet), nu); }

double planet_mean_anomaly(const Man_Planet& planet, double x, double extra) {
  if (planet.period_s > 0) return 2 * kPi * x / planet.period_s + planet.phase_rad + extra;
  return planet.phase_rad + extra;
}

double circular_orbit_angle(double x, double period_s, double phase_rad) {
  if (period_s > 0) {
    double b = 2 * kPi * x / period_s + phase_rad;
    if (std::isfinite(b)) return b;
  }
  return phase_rad;
}

bool anchor_position(const Man_Anchor& anchor, const std::vector<Man_Planet>& planets, double t, Vec3d& p) {
  p = {};
  if (!anchor.set || anchor.planet < 0 || anchor.planet >= int64_t(planets.size())) return false;
  const Man_Planet& pl = planets[size_t(anchor.planet)];
  const double M = planet_mean_anomaly(pl, t - kSceneEpoch, anchor.track ? anchor.nu_off : 0);
  p = orbit_point(pl, kepler_true_anomaly(M, pl.ecc));
  p.y += anchor.y_off;
  return true;
}

namespace {

Vec3d planet_position_m(const Man_Planet& pl, double x) {
  return orbit_point(pl, kepler_true_anomaly(planet_mean_anomaly(pl, x), pl.ecc));
}

}  // namespace

void system_scene_update(System_Scene& scene, double t) {
  const double x = t - kSceneEpoch;
  const Vec3i S = scene.star_position;
  const Manifest& m = scene.manifest;
  const int64_t planet_count = int64_t(m.planets.size());
  for (size_t bi = 0; bi < scene.bodies.size(); ++bi) {
    Scene_Body& body = scene.bodies[bi];
    body.prev_position = body.position;
    body.prev_spin_angle = body.spin_angle;
    if (body.spin_rate != 0) {
      double a = std::fmod(double(body.spin_rate) * x, 2 * kPi);
      if (std::isfinite(a)) body.spin_angle = a;
    }
    switch (body.frame) {
      case Body_Frame::Planet:
        if (body.index >= 0 && body.index < planet_count)
          body.position = scene_place(S, planet_position_m(m.planets[size_t(body.index)], x));
        break;
      case Body_Frame::Moon: {
        if (body.index < 0 || body.index >= planet_count) break;
        const Man_Planet& pl = m.planets[size_t(body.index)];
        if (body.moon < 0 || body.moon >= int64_t(pl.moons.size())) break;
        const Man_Moon& mo = pl.moons[size_t(body.moon)];
        const Vec3d P = planet_position_m(pl, x);
        const double b = circular_orbit_angle(x, mo.period_s, mo.phase_rad);
        body.position = scene_place(S, {P.x + std::cos(b) * mo.orbit_m, P.y, P.z + std::sin(b) * mo.orbit_m});
        break;
      }
      case Body_Frame::Station: {
        if (body.index < 0 || body.index >= int64_t(m.stations.size())) break;
        const Man_Station& st = m.stations[size_t(body.index)];
        Vec3d p;
        if (anchor_position(st.anchor, m.planets, t, p)) {
          body.position = scene_place(S, p);
        } else if (st.orbit_m > 0) {
          const double b = circular_orbit_angle(x, st.period_s, st.phase_rad);
          body.position = scene_place(S, {std::cos(b) * st.orbit_m, 0, std::sin(b) * st.orbit_m});
        }
        break;
      }
      case Body_Frame::Facility: {
        if (body.index < 0 || body.index >= int64_t(m.facilities.size())) break;
        const Man_Facility& fa = m.facilities[size_t(body.index)];
        if (!fa.pad.empty()) {
          if (body.index >= int64_t(scene.facility_pads.size())) break;
          const int64_t pi = scene.facility_pads[size_t(body.index)];
          if (pi < 0 || pi >= int64_t(scene.pad_grounds.size())) break;
          const Pad_Ground& g = scene.pad_grounds[size_t(pi)];
          if (g.body < 0) break;
          body.position = surface_point_over(scene.bodies[size_t(g.body)], g.beside_lat, m.pads[size_t(pi)].lon_rad,
                                             g.beside_ground, 0);
        } else {
          Vec3d p;
          if (anchor_position(fa.anchor, m.planets, t, p)) body.position = scene_place(S, p);
        }
        break;
      }
      case Body_Frame::Pad: {
        if (body.index < 0 || body.index >= int64_t(m.pads.size())) break;
        if (body.index >= int64_t(scene.pad_grounds.size())) break;
        const Man_Pad& pad = m.pads[size_t(body.index)];
        const Pad_Ground& g = scene.pad_grounds[size_t(body.index)];
        if (g.body >= 0)
          body.position = surface_point_over(scene.bodies[size_t(g.body)], pad.lat_rad, pad.lon_rad, g.ground, 0);
        break;
      }
      case Body_Frame::None:
        break;
    }
  }
}

bool prop_world_position(const System_Scene& scene, int64_t parent_planet, Vec3d pos_m, double t, Vec3i& out) {
  if (parent_planet < 1 || parent_planet > int64_t(scene.manifest.planets.size())) return false;
  const Vec3d P = planet_position_m(scene.manifest.planets[size_t(parent_planet - 1)], t - kSceneEpoch);
  out = scene_place(scene.star_position, P + pos_m);
  return true;
}
