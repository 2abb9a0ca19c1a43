#include <gtest/gtest.h>

#include <cmath>

#include "scene_fixture.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_orbit_test {

namespace {

// Ten Newton steps from a chosen start, written out independently.
double kepler_from(double E, double M, double e) {
  for (int i = 0; i < 10; ++i) E = E - (E - e * std::sin(E) - M) / (1 - e * std::cos(E));
  return 2 * std::atan2(std::sqrt(1 + e) * std::sin(E / 2), std::sqrt(1 - e) * std::cos(E / 2));
}

double wrap_2pi(double a) {
  a = std::fmod(a, 2 * kPi);
  return a < 0 ? a + 2 * kPi : a;
}

bool finite(Vec3d v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

TEST(Kepler, CircularOrbitMovesUniformly) {
  for (double M : {0.0, 0.3, 1.0, 3.0, 6.0, 7.5, 100.0}) {
    EXPECT_NEAR(wrap_2pi(kepler_true_anomaly(M, 0)), wrap_2pi(M), 1e-12) << M;
  }
}

TEST(Kepler, Cases) {
  struct Case {
    double M, e;
    double want;
  };
  const Case cases[] = {
      // e above 0.8 starts from pi, not from M' (both start points listed so
      // a wrong start shows as a mismatch after ten steps)
      {0.01, 0.9, kepler_from(kPi, 0.01, 0.9)},
      {6.2, 0.95, kepler_from(kPi, 6.2, 0.95)},
      // at or below 0.8 it starts from M'
      {0.01, 0.8, kepler_from(0.01, 0.01, 0.8)},
      {2.0, 0.3, kepler_from(2.0, 2.0, 0.3)},
      // negative M is reduced into [0, 2 pi)
      {-0.5, 0.3, kepler_from(2 * kPi - 0.5, 2 * kPi - 0.5, 0.3)},
      {-0.5, 0.0, 2 * kPi - 0.5},
  };
  for (const Case& c : cases) {
    const double nu = kepler_true_anomaly(c.M, c.e);
    EXPECT_NEAR(wrap_2pi(nu), wrap_2pi(c.want), 1e-12) << c.M << " " << c.e;
  }
  EXPECT_NE(kepler_from(kPi, 0.01, 0.9), kepler_from(0.01, 0.01, 0.9));
  EXPECT_EQ(kepler_true_anomaly(-0.5, 0.3), kepler_true_anomaly(2 * kPi - 0.5, 0.3));
}

TEST(Kepler, UnboundOrBadElementsStayFinite) {
  // |e| >= 1 has no ellipse: clamped to the nearest value inside. NaN: circular.
  struct Case {
    double e;
    double as;
  };
  const Case cases[] = {{1.0, kMaxOrbitEcc},   {1.5, kMaxOrbitEcc},   {1e300, kMaxOrbitEcc},
                        {-1.0, -kMaxOrbitEcc}, {-1.5, -kMaxOrbitEcc}, {NAN, 0.0}};
  Man_Planet p;
  p.orbit_m = 1.0e11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    for (double M : {0.0, 1.0, kPi, 5.0}) {
      const double nu = kepler_true_anomaly(M, c.e);
      EXPECT_TRUE(std::isfinite(nu));
      EXPECT_EQ(nu, kepler_true_anomaly(M, c.as));
      p.ecc = c.e;
      EXPECT_TRUE(finite(orbit_point(p, nu)));
      EXPECT_TRUE(finite(orbit_point(p, kPi)));  // the far point of a parabola
    }
  }
  for (double M : {INFINITY, -INFINITY, NAN}) EXPECT_EQ(kepler_true_anomaly(M, 0.5), kepler_true_anomaly(0, 0.5));
}

// How far the true anomaly nu leaves Kepler's equation M = E - e sin E
// unsolved for eccentricity e, as a mean anomaly in (-pi, pi]: nu turned
// back into E in long double, so the check adds little rounding of its own.
double kepler_residual(double nu, double M, double e) {
  using ld = long double;
  const ld E = 2 * std::atan2(std::sqrt(1 - ld(e)) * std::sin(ld(nu) / 2), std::sqrt(1 + ld(e)) * std::cos(ld(nu) / 2));
  const ld two_pi = 2 * 3.14159265358979323846264338327950288L;
  ld r = std::fmod(E - ld(e) * std::sin(E) - ld(M), two_pi);
  if (r > two_pi / 2) r -= two_pi;
  if (r <= -two_pi / 2) r += two_pi;
  return double(r);
}

// The most a true anomaly held in a double can leave the equation unsolved:
// its last bits move M by dM/dnu = (1 - e^2)^1.5 / (1 + e cos nu)^2 each.
double kepler_rounding(double nu, double e) {
  const double d = std::pow(1 - e * e, 1.5) / std::pow(1 + e * std::cos(nu), 2);
  return 1e-12 + 4 * d * (std::nextafter(std::fabs(nu), INFINITY) - std::fabs(nu));
}

// Every eccentricity inside (-1, 1) is solved and placed as given: the true
// anomaly solves Kepler's equation with that e (near the near point of an
// orbit close to a parabola too, where ten Newton steps from pi fall short),
// then the radius a (1 - e^2) / (1 + e cos nu), finite and never beyond
// a (1 + |e|). A negative one puts the near point half a turn round; up to
// the largest value below 1 nothing overflows.
TEST(Kepler, EveryEccentricityInsideTheRangeIsTakenAsGiven) {
  const double near_one = std::nextafter(1.0, 0.0);
  const double es[] = {-near_one, -0.9995, -0.5, 0, 0.5, 0.9, 0.999, 0.9995, 0.999999, near_one};
  constexpr double a = 1e11;
  Man_Planet p;
  p.orbit_m = a;
  for (const double e : es) {
    SCOPED_TRACE(e);
    p.ecc = e;
    for (const double M : {0.0, 1e-4, 1e-3, 0.5, 2.0, kPi, 5.0, -1.0}) {
      SCOPED_TRACE(M);
      const double nu = kepler_true_anomaly(M, e);
      EXPECT_LE(std::fabs(kepler_residual(nu, M, e)), kepler_rounding(nu, e));
      const Vec3d at = orbit_point(p, nu);
      ASSERT_TRUE(finite(at));
      EXPECT_NEAR(length(at), a * (1 - e * e) / (1 + e * std::cos(nu)), a * 1e-9);
      EXPECT_LE(length(at), a * (1 + std::fabs(e)) * (1 + 1e-9));
    }
    // Half a period from the near point the planet is a (1 + e) from the star.
    EXPECT_NEAR(length(orbit_point(p, kepler_true_anomaly(kPi, e))), a * (1 + e), a * 1e-9);
  }

  // The scene places its planets on the same orbits: at the epoch, mean
  // anomaly 0, a negative eccentricity puts the planet at its far point and
  // one above 0.999 half a period on as far out as the formula says.
  Built_Scene b(R"({"schema":1,"planets":[{"orbit_m":1e11,"ecc":-0.5,"period_s":1e6},
    {"orbit_m":1e11,"ecc":0.9995,"period_s":1e6,"phase_rad":3.141592653589793}]})");
  ASSERT_TRUE(b.ok);
  system_scene_update(b.scene, kSceneEpoch);
  const Vec3i S = b.scene.star_position;
  EXPECT_NEAR(length(m_between(S, b.scene.bodies[1].position)), 1.5e11, 1.0);
  EXPECT_NEAR(length(m_between(S, b.scene.bodies[2].position)), 1.9995e11, 1.0);
}

TEST(Orbit, AnchorPosition) {
  std::vector<Man_Planet> planets(1);
  planets[0].orbit_m = 1e11;
  planets[0].ecc = 0.2;
  planets[0].period_s = 1e6;
  planets[0].phase_rad = 0.4;
  const double t = kSceneEpoch + 12345;
  Vec3d p;
  Man_Anchor a;
  EXPECT_FALSE(anchor_position(a, planets, t, p));  // not set
  a.set = true;
  a.planet = 1;
  EXPECT_FALSE(anchor_position(a, planets, t, p));
  EXPECT_EQ(p, (Vec3d{}));
  a.planet = -1;
  EXPECT_FALSE(anchor_position(a, planets, t, p));

  a.planet = 0;
  a.y_off = 250;
  a.nu_off = 0.3;
  const double M = 2 * kPi * 12345 / 1e6 + 0.4;
  ASSERT_TRUE(anchor_position(a, planets, t, p));
  Vec3d want = orbit_point(planets[0], kepler_true_anomaly(M, 0.2));
  EXPECT_EQ(p, (Vec3d{want.x, want.y + 250, want.z}));  // untracked: the planet's centre, lifted
  a.track = true;
  ASSERT_TRUE(anchor_position(a, planets, t, p));
  want = orbit_point(planets[0], kepler_true_anomaly(M + 0.3, 0.2));
  EXPECT_EQ(p, (Vec3d{want.x, want.y + 250, want.z}));
}

TEST(SceneUpdate, PositionsAtTwoTimes) {
  Built_Scene b(scene_fixture_text(), Vec3i{5, -7, 11});
  ASSERT_TRUE(b.ok);
  System_Scene& s = b.scene;
  const Manifest& m = s.manifest;
  const Vec3i S = s.star_position;
  for (double x : {1000.0, 2.5e7}) {
    SCOPED_TRACE(x);
    const double t = kSceneEpoch + x;
    system_scene_update(s, t);
    const auto& B = s.bodies;
    auto planet_m = [&](size_t i) {
      const Man_Planet& p = m.planets[i];
      const double M = p.period_s > 0 ? 2 * kPi * x / p.period_s + p.phase_rad : p.phase_rad;
      return orbit_point(p, kepler_true_anomaly(M, p.ecc));
    };
    EXPECT_EQ(B[0].position, S);  // the star never moves
    EXPECT_EQ(B[1].position, S + mm_from_m(planet_m(0)));
    EXPECT_EQ(B[6].position, S + mm_from_m(planet_m(2)));  // period 0: frozen at phase as the mean anomaly

    // Ferro I: angle from its period; Ferro II (period 0) keeps its phase about the moving planet.
    const Vec3d P = planet_m(0);
    const Man_Moon& m1 = m.planets[0].moons[0];
    const double b1 = 2 * kPi * x / m1.period_s + m1.phase_rad;
    EXPECT_EQ(B[2].position, S + mm_from_m(Vec3d{P.x + std::cos(b1) * m1.orbit_m, P.y, P.z + std::sin(b1) * m1.orbit_m}));
    const Man_Moon& m2 = m.planets[0].moons[1];
    EXPECT_EQ(B[3].position, S + mm_from_m(Vec3d{P.x + m2.orbit_m, P.y, P.z}));

    // Stations: anchored and tracking; circular orbit; anchor to planet 9 with no orbit stays at pos_m.
    const Man_Station& s0 = m.stations[0];
    const Man_Planet& p0 = m.planets[0];
    Vec3d a = orbit_point(p0, kepler_true_anomaly(2 * kPi * x / p0.period_s + p0.phase_rad + s0.anchor.nu_off, p0.ecc));
    a.y += 5000;
    EXPECT_EQ(B[7].position, S + mm_from_m(a));
    const Man_Station& s1 = m.stations[1];
    const double b2 = 2 * kPi * x / s1.period_s + s1.phase_rad;
    EXPECT_EQ(B[8].position, (Vec3i{S.x + mm_from_m(std::cos(b2) * s1.orbit_m), S.y, S.z + mm_from_m(std::sin(b2) * s1.orbit_m)}));
    EXPECT_EQ(B[9].position, S + mm_from_m(Vec3d{1000.25, -2000.75, 3000.5}));

    // Gates and machine sites do not move.
    EXPECT_EQ(B[10].position, S + mm_from_m(Vec3d{5.0e9, 0, 0}));

    // Facilities: on the ground 90 m past the pad's rim; a pad id that names
    // no pad keeps pos_m; an untracked anchor sits on planet 1's centre, lifted.
    EXPECT_EQ(B[16].position, surface_point(s, 1, 0.2 + (150.0 + 90.0) / B[1].radius, 1.0, 0));
    EXPECT_EQ(B[17].position, S + mm_from_m(Vec3d{70, 80, 90}));
    Vec3d z = planet_m(1);
    z.y -= 100;
    EXPECT_EQ(B[18].position, S + mm_from_m(z));

    // Pads on the planet, on moon 1 (its first moon), and moon -3 (the planet).
    EXPECT_EQ(B[19].position, surface_point(s, 1, 0.2, 1.0, 0));
    EXPECT_EQ(B[20].position, surface_point(s, 2, -0.3, 2.0, 0));
    EXPECT_EQ(B[21].position, surface_point(s, 4, 0.0, 0.0, 0));
    // Without terrain heights the ground is the radius: the pad is R from its body's centre.
    EXPECT_NEAR(length(m_between(B[4].position, B[21].position)), B[4].radius, 0.01);
  }
}

TEST(SceneUpdate, SpinAndRepeatedTimes) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  System_Scene& s = b.scene;
  const double x = 1.0e6 + 0.25;
  system_scene_update(s, kSceneEpoch + x);
  const auto& B = s.bodies;
  EXPECT_DOUBLE_EQ(B[1].spin_angle, std::fmod(double(B[1].spin_rate) * x, 2 * kPi));
  EXPECT_LT(B[4].spin_angle, 0);  // negative rot_hours spins backwards
  EXPECT_GT(B[4].spin_angle, -2 * kPi);
  EXPECT_EQ(B[0].spin_angle, 0);

  // Time runs backwards before the epoch: still within one turn.
  system_scene_update(s, kSceneEpoch - x);
  EXPECT_LT(B[1].spin_angle, 0);
  EXPECT_GT(B[1].spin_angle, -2 * kPi);

  const std::vector<Scene_Body> before = s.bodies;
  system_scene_update(s, kSceneEpoch + 5000);
  for (size_t i = 0; i < B.size(); ++i) EXPECT_EQ(B[i].prev_position, before[i].position) << i;
  system_scene_update(s, kSceneEpoch + 5000);
  for (size_t i = 0; i < B.size(); ++i) {
    EXPECT_EQ(B[i].prev_position, B[i].position) << i;
  }
}

TEST(SceneUpdate, StationAnchorFallsBackToOrbitThenPosition) {
  Built_Scene b(R"({"schema":1,"planets":[{"orbit_m":1e11},{"orbit_m":2e11},{"orbit_m":3e11}],
    "stations":[{"pos_m":[1,2,3],"anchor":{"set":true,"planet":9},"orbit_m":5e10,"phase_rad":1.5},
                {"pos_m":[1,2,3],"anchor":{"set":true,"planet":9},"orbit_m":-1}]})");
  ASSERT_TRUE(b.ok);
  system_scene_update(b.scene, kSceneEpoch + 777);
  EXPECT_EQ(b.scene.bodies[4].position, (Vec3i{mm_from_m(std::cos(1.5) * 5e10), 0, mm_from_m(std::sin(1.5) * 5e10)}));
  EXPECT_EQ(b.scene.bodies[5].position, (Vec3i{1000, 2000, 3000}));
}

TEST(SceneUpdate, DegenerateValuesNeverLeaveTheRange) {
  // Absurd but well-formed numbers: an unbound orbit, a moon with a period
  // so short its angle overflows, a pad facility on a body of zero radius,
  // and positions far beyond the millimetre range. The manifest reader
  // refuses such a document; the update stays in range even with them.
  Built_Scene refused(R"({"schema":1,
    "planets":[{"orbit_m":1e11,"ecc":3.0,"period_s":1e-300,"rot_hours":1e-300,"radius_m":0,
                "moons":[{"orbit_m":1e8,"period_s":1e-300,"phase_rad":0.5}]}],
    "gates":[{"pos_m":[1e300,-1e300,0]}],
    "facilities":[{"pad":"p"}],
    "pads":[{"id":"p","planet":0,"lat_rad":0.1,"radius_m":50}]})");
  EXPECT_FALSE(refused.ok);
  // The same system built from sane values, then given those numbers.
  Built_Scene b(R"({"schema":1,
    "planets":[{"orbit_m":1e11,"radius_m":1000,"moons":[{"orbit_m":1e8,"phase_rad":0.5}]}],
    "gates":[{}],
    "facilities":[{"pad":"p"}],
    "pads":[{"id":"p","planet":0,"lat_rad":0.1,"radius_m":50}]})");
  ASSERT_TRUE(b.ok);
  Man_Planet& pl = b.scene.manifest.planets[0];
  pl.ecc = 3.0, pl.period_s = 1e-300, pl.rot_hours = 1e-300, pl.radius_m = 0;
  pl.moons[0].period_s = 1e-300;
  b.scene.bodies[1].radius = 0;
  b.scene.bodies[1].spin_rate = float(2 * kPi / (pl.rot_hours * 3600));  // as built from it: infinite
  b.scene.bodies[3].position = scene_place(b.scene.origin, Vec3d{1e300, -1e300, 0});
  system_scene_update(b.scene, kSceneEpoch + 1e9);
  for (const Scene_Body& body : b.scene.bodies) {
    EXPECT_TRUE(std::isfinite(body.spin_angle)) << body.name;
  }
  const auto& B = b.scene.bodies;
  EXPECT_EQ(B[3].position.x, INT64_MAX);  // saturated
  EXPECT_EQ(B[3].position.y, INT64_MIN);
  // The moon sits at its phase angle about the planet rather than nowhere.
  const Vec3d off = m_between(B[1].position, B[2].position);
  EXPECT_NEAR(off.x, std::cos(0.5) * 1e8, 1.0);
  EXPECT_NEAR(off.z, std::sin(0.5) * 1e8, 1.0);
  // The facility stands at its pad.
  EXPECT_EQ(B[4].position, B[5].position);

  // Near the ends of the range an offset saturates instead of wrapping around.
  Built_Scene edge(R"({"schema":1,"gates":[{"pos_m":[1,-1,0]}]})", Vec3i{INT64_MAX - 5, INT64_MIN + 5, 0});
  ASSERT_TRUE(edge.ok);
  EXPECT_EQ(edge.scene.bodies[1].position, (Vec3i{INT64_MAX, INT64_MIN, 0}));
}

TEST(SceneUpdate, PropsRideTheirPlanet) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  const double t = kSceneEpoch + 4321;
  system_scene_update(b.scene, t);
  Vec3i out{9, 9, 9};
  ASSERT_TRUE(prop_world_position(b.scene, 1, Vec3d{10, -20, 30.5}, t, out));
  const Man_Planet& p = b.scene.manifest.planets[0];
  const Vec3d P = orbit_point(p, kepler_true_anomaly(2 * kPi * 4321 / p.period_s + p.phase_rad, p.ecc));
  EXPECT_EQ(out, b.scene.star_position + mm_from_m(P + Vec3d{10, -20, 30.5}));
  for (int64_t bad : {0, -1, 4}) EXPECT_FALSE(prop_world_position(b.scene, bad, {}, t, out)) << bad;
}

}  // namespace scene_orbit_test
}  // namespace
