#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string_view>
#include <vector>

#include "flight/flight_alloc.h"
#include "flight/flight_pads.h"
#include "flight/flight_ship.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_alloc_test {

namespace {

Flight_Input manual(Vec3 translation, Vec3 rotation = {}) {
  Flight_Input in;
  in.translation = translation;
  in.rotation = rotation;
  return in;
}

Ship_State at_rest() { return Ship_State{}; }

float throttle_of(const Ship_Def& def, std::string_view name) {
  for (const Thruster& t : def.thrusters)
    if (t.name == name) return t.throttle;
  ADD_FAILURE() << "no thruster " << name;
  return -1;
}

// ---- a double-precision reference for the bounded least-squares problem

struct Problem {
  int n = 0;
  std::vector<double> A;  // 6 x n, row-major
  double b[6] = {};
};

// The same system the allocator solves: column j is (F_j / m, 8 tau_j / I),
// the demand (a, 8 alpha); built here from the definition in double.
Problem build_problem(const Ship_Def& def, const Flight_Input& in, const Flight_Tuning& T) {
  Problem p;
  p.n = int(def.thrusters.size());
  p.A.assign(6 * p.n, 0.0);
  double m = def.mass;
  double sx = def.size.x, sy = def.size.y, sz = def.size.z;
  double I[3] = {m / 12 * (sy * sy + sz * sz), m / 12 * (sx * sx + sz * sz), m / 12 * (sx * sx + sy * sy)};
  for (int j = 0; j < p.n; ++j) {
    const Thruster& t = def.thrusters[j];
    double f = double(t.max_force) * t.condition * ((t.boosted && in.boost) ? T.boost_factor : 1.0);
    Vec3d F = to_f64(t.direction) * f;
    Vec3d tau = cross(to_f64(t.position), F);
    double c[6] = {F.x / m, F.y / m, F.z / m, 8 * tau.x / I[0], 8 * tau.y / I[1], 8 * tau.z / I[2]};
    for (int r = 0; r < 6; ++r) p.A[r * p.n + j] = c[r];
  }
  // Manual flight (assist off, no brake): the demand is the scaled axes.
  double a[3] = {in.translation.x * T.max_accel, in.translation.y * T.max_accel, in.translation.z * T.max_accel};
  double al[3] = {in.rotation.x * T.max_angular_accel, in.rotation.y * T.max_angular_accel,
                  in.rotation.z * T.max_angular_accel};
  for (int r = 0; r < 3; ++r) {
    p.b[r] = a[r];
    p.b[r + 3] = 8 * al[r];
  }
  return p;
}

double residual(const Problem& p, const std::vector<double>& u) {
  double s = 0;
  for (int r = 0; r < 6; ++r) {
    double e = -p.b[r];
    for (int j = 0; j < p.n; ++j) e += p.A[r * p.n + j] * u[j];
    s += e * e;
  }
  return std::sqrt(s);
}

// Solves (G + eps I) x = h for a small symmetric system in place (Gauss
// with partial pivoting); eps keeps dependent columns (opposed thruster
// pairs) solvable and picks the minimum-norm split between them.
std::vector<double> solve_sym(std::vector<double> G, std::vector<double> h, int k) {
  double tr = 0;
  for (int i = 0; i < k; ++i) tr += G[i * k + i];
  for (int i = 0; i < k; ++i) G[i * k + i] += 1e-12 * (tr + 1);
  for (int c = 0; c < k; ++c) {
    int best = c;
    for (int r = c + 1; r < k; ++r)
      if (std::fabs(G[r * k + c]) > std::fabs(G[best * k + c])) best = r;
    for (int x = 0; x < k; ++x) std::swap(G[c * k + x], G[best * k + x]);
    std::swap(h[c], h[best]);
    for (int r = c + 1; r < k; ++r) {
      double f = G[r * k + c] / G[c * k + c];
      for (int x = c; x < k; ++x) G[r * k + x] -= f * G[c * k + x];
      h[r] -= f * h[c];
    }
  }
  std::vector<double> x(k);
  for (int r = k - 1; r >= 0; --r) {
    double v = h[r];
    for (int c = r + 1; c < k; ++c) v -= G[r * k + c] * x[c];
    x[r] = v / G[r * k + r];
  }
  return x;
}

// min |Au - b| subject to 0 <= u <= 1: a primal active-set method (bounded
// variables in the manner of non-negative least squares), run to its KKT
// point in double precision.
std::vector<double> bounded_lsq(const Problem& p) {
  const int n = p.n;
  std::vector<double> u(n, 0.0);
  std::vector<uint8_t> free_(n, 0);
  auto gradient = [&](int j) {
    double g = 0;
    for (int r = 0; r < 6; ++r) {
      double e = -p.b[r];
      for (int i = 0; i < n; ++i) e += p.A[r * n + i] * u[i];
      g += p.A[r * n + j] * e;
    }
    return g;
  };
  for (int outer = 0; outer < 200; ++outer) {
    // The bound variable whose gradient most wants it to move inward.
    int enter = -1;
    double best = 1e-11;
    for (int j = 0; j < n; ++j) {
      if (free_[j]) continue;
      double g = gradient(j);
      double want = (u[j] <= 0.0) ? -g : g;  // at 0 it rises when g < 0; at 1 it falls when g > 0
      if (want > best) {
        best = want;
        enter = j;
      }
    }
    if (enter < 0) break;
    free_[enter] = 1;
    for (int inner = 0; inner < 100; ++inner) {
      std::vector<int> F;
      for (int j = 0; j < n; ++j)
        if (free_[j]) F.push_back(j);
      const int k = int(F.size());
      double rhs[6];
      for (int r = 0; r < 6; ++r) {
        rhs[r] = p.b[r];
        for (int j = 0; j < n; ++j)
          if (!free_[j]) rhs[r] -= p.A[r * n + j] * u[j];
      }
      std::vector<double> G(k * k, 0.0), h(k, 0.0);
      for (int a = 0; a < k; ++a) {
        for (int r = 0; r < 6; ++r) h[a] += p.A[r * n + F[a]] * rhs[r];
        for (int c = 0; c < k; ++c)
          for (int r = 0; r < 6; ++r) G[a * k + c] += p.A[r * n + F[a]] * p.A[r * n + F[c]];
      }
      std::vector<double> x = solve_sym(G, h, k);
      // Step from u toward x as far as the box allows.
      double alpha = 1;
      int block = -1;
      for (int a = 0; a < k; ++a) {
        double from = u[F[a]], to = x[a];
        if (to < 0 && from - to > 0) {
          double t = from / (from - to);
          if (t < alpha) alpha = t, block = F[a];
        } else if (to > 1 && to - from > 0) {
          double t = (1 - from) / (to - from);
          if (t < alpha) alpha = t, block = F[a];
        }
      }
      for (int a = 0; a < k; ++a) u[F[a]] += alpha * (x[a] - u[F[a]]);
      if (block < 0) break;
      // Everything that reached a bound leaves the free set.
      for (int a = 0; a < k; ++a) {
        int j = F[a];
        if (j == block || u[j] <= 1e-12 || u[j] >= 1 - 1e-12) {
          u[j] = (u[j] < 0.5) ? 0.0 : 1.0;
          free_[j] = 0;
        }
      }
    }
  }
  return u;
}

// A certified lower bound on min 1/2 |Au - b|² over the box, from any z by
// duality: -z.b - |z|²/2 + sum_j min(0, (A^T z)_j). With z the residual of a
// near-optimal u it is tight.
double dual_bound(const Problem& p, const std::vector<double>& u) {
  double z[6];
  for (int r = 0; r < 6; ++r) {
    z[r] = -p.b[r];
    for (int j = 0; j < p.n; ++j) z[r] += p.A[r * p.n + j] * u[j];
  }
  double d = 0;
  for (int r = 0; r < 6; ++r) d += -z[r] * p.b[r] - 0.5 * z[r] * z[r];
  for (int j = 0; j < p.n; ++j) {
    double atz = 0;
    for (int r = 0; r < 6; ++r) atz += p.A[r * p.n + j] * z[r];
    d += std::min(0.0, atz);
  }
  return d;
}

// The unconstrained minimum-norm solution A^T (A A^T)^-1 b, or with `ridge`
// the damped A^T (A A^T + lambda I)^-1 b with lambda = trace(A A^T) x 1e-4 / 6
// as the allocator damps it; empty when singular.
std::vector<double> pseudo_inverse_solution(const Problem& p, bool ridge = false) {
  const int n = p.n;
  double M[6][7] = {};
  double trace = 0;
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < n; ++j) M[r][k] += p.A[r * n + j] * p.A[k * n + j];
    M[r][6] = p.b[r];
    trace += M[r][r];
  }
  if (ridge)
    for (int r = 0; r < 6; ++r) M[r][r] += std::max(trace * 1e-4 / 6, 1e-9);
  for (int k = 0; k < 6; ++k) {
    int best = k;
    for (int r = k + 1; r < 6; ++r)
      if (std::fabs(M[r][k]) > std::fabs(M[best][k])) best = r;
    if (std::fabs(M[best][k]) < 1e-9) return {};
    for (int c = 0; c < 7; ++c) std::swap(M[k][c], M[best][c]);
    double pv = M[k][k];
    for (int c = 0; c < 7; ++c) M[k][c] /= pv;
    for (int r = 0; r < 6; ++r)
      if (r != k) {
        double f = M[r][k];
        for (int c = 0; c < 7; ++c) M[r][c] -= f * M[k][c];
      }
  }
  std::vector<double> u(n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < 6; ++r) u[j] += p.A[r * n + j] * M[r][6];
  return u;
}

// Condition number of the damped normal matrix A A^T + lambda I (cyclic
// Jacobi eigenvalues; the matrix is 6 x 6 and symmetric).
double damped_condition(const Problem& p) {
  double M[6][6] = {};
  double trace = 0;
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < p.n; ++j) M[r][k] += p.A[r * p.n + j] * p.A[k * p.n + j];
    trace += M[r][r];
  }
  for (int r = 0; r < 6; ++r) M[r][r] += std::max(trace * 1e-4 / 6, 1e-9);
  for (int sweep = 0; sweep < 50; ++sweep) {
    for (int a = 0; a < 6; ++a)
      for (int b = a + 1; b < 6; ++b) {
        if (std::fabs(M[a][b]) < 1e-300) continue;
        double theta = (M[b][b] - M[a][a]) / (2 * M[a][b]);
        double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        double c = 1 / std::sqrt(t * t + 1), sn = t * c;
        for (int k = 0; k < 6; ++k) {
          double ka = M[k][a], kb = M[k][b];
          M[k][a] = c * ka - sn * kb;
          M[k][b] = sn * ka + c * kb;
        }
        for (int k = 0; k < 6; ++k) {
          double ak = M[a][k], bk = M[b][k];
          M[a][k] = c * ak - sn * bk;
          M[b][k] = sn * ak + c * bk;
        }
      }
  }
  double lo = M[0][0], hi = M[0][0];
  for (int r = 1; r < 6; ++r) lo = std::min(lo, M[r][r]), hi = std::max(hi, M[r][r]);
  return hi / lo;
}

}  // namespace

TEST(ThrustAllocation, PureForwardDemandSplitsEvenlyOverMainEngines) {
  Ship_Def def = ship_def_default();
  Ship_State s = at_rest();
  Thrust_Sum sum = allocate_thrust(def, s, flight_tuning_normal(), manual({0, 0, -0.3f}));
  // 0.3 x 100 m/s² x 8000 kg = 240000 N over two 260000 N engines. The
  // solver's damping (1e-4 of the mean eigenvalue) keeps it 0.3 % short.
  EXPECT_NEAR(throttle_of(def, "main_l"), 120000.0f / 260000.0f, 0.005f * 0.4615f);
  EXPECT_NEAR(throttle_of(def, "main_l"), throttle_of(def, "main_r"), 1e-6f);
  for (const Thruster& t : def.thrusters) {
    if (t.name == "main_l" || t.name == "main_r") continue;
    EXPECT_NEAR(t.throttle, 0.0f, 1e-5f) << t.name;
  }
  EXPECT_NEAR(sum.force.z, -240000.0f, 0.005f * 240000.0f);
  EXPECT_NEAR(sum.force.x, 0.0f, 1.0f);
  EXPECT_NEAR(sum.force.y, 0.0f, 1.0f);
  EXPECT_NEAR(length(sum.torque), 0.0f, 10.0f);  // against ~1e6 N m a single engine would give
}

TEST(ThrustAllocation, DemandBeyondTheEnginesSaturatesThem) {
  Ship_Def def = ship_def_default();
  Ship_State s = at_rest();
  Thrust_Sum sum = allocate_thrust(def, s, flight_tuning_normal(), manual({0, 0, -1}));
  EXPECT_EQ(throttle_of(def, "main_l"), 1.0f);
  EXPECT_EQ(throttle_of(def, "main_r"), 1.0f);
  EXPECT_EQ(throttle_of(def, "retro_l"), 0.0f);
  EXPECT_EQ(throttle_of(def, "retro_r"), 0.0f);
  EXPECT_NEAR(sum.force.z, -520000.0f, 1.0f);

  // Boost doubles only the boosted thrusters: the same demand now fits.
  Flight_Input boosted = manual({0, 0, -1});
  boosted.boost = true;
  sum = allocate_thrust(def, s, flight_tuning_normal(), boosted);
  EXPECT_NEAR(throttle_of(def, "main_l"), 400000.0f / 520000.0f, 0.005f);
  EXPECT_NEAR(sum.force.z, -800000.0f, 0.005f * 800000.0f);
  // Backward: the retros are not boosted, so boost changes nothing there.
  boosted.translation = {0, 0, 1};
  sum = allocate_thrust(def, s, flight_tuning_normal(), boosted);
  EXPECT_EQ(throttle_of(def, "retro_l"), 1.0f);
  EXPECT_NEAR(sum.force.z, 700000.0f, 1.0f);
}

TEST(ThrustAllocation, BoostOnTheMuleDoublesTheFourForwardGrips) {
  Ship_Def def = ship_def_mule();
  Ship_State s = at_rest();
  Flight_Input in = manual({0, 0, -1});
  Thrust_Sum plain = allocate_thrust(def, s, flight_tuning_normal(), in);
  in.boost = true;
  Thrust_Sum boosted = allocate_thrust(def, s, flight_tuning_normal(), in);
  // 1400000 N demanded; 4 x 150000 plain, 4 x 300000 boosted.
  EXPECT_NEAR(plain.force.z, -600000.0f, 1.0f);
  EXPECT_NEAR(boosted.force.z, -1200000.0f, 1.0f);
}

TEST(ThrustAllocation, ManualFlightWithNoInputLeavesEveryThrottleAtZero) {
  Ship_Def def = ship_def_default();
  Ship_State s = at_rest();
  s.velocity = {40, -3, 12};
  s.angular_velocity = {0.5f, -0.2f, 1.0f};
  s.rate_integral = {1, 2, 3};
  for (Thruster& t : def.thrusters) t.throttle = 0.7f;  // last step's values
  Flight_Input in = manual({});
  in.external_accel = {0, -9.8f, 0};  // no compensation without assist
  Thrust_Sum sum = allocate_thrust(def, s, flight_tuning_normal(), in);
  for (const Thruster& t : def.thrusters) EXPECT_EQ(t.throttle, 0.0f) << t.name;
  EXPECT_EQ(sum.force, (Vec3{0, 0, 0}));
  EXPECT_EQ(sum.torque, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.rate_integral, (Vec3{0, 0, 0}));  // switching assist off resets it
}

TEST(ThrustAllocation, KnockedOutThrusterIsNeverUsed) {
  Ship_Def def = ship_def_default();
  const std::string_view f1[] = {"main_l"};
  thrusters_toggle(def, f1);
  Ship_State s = at_rest();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> axis(-1, 1);
  for (int i = 0; i < 200; ++i) {
    Flight_Input in = manual({axis(rng), axis(rng), axis(rng)}, {axis(rng), axis(rng), axis(rng)});
    in.boost = i % 2;
    allocate_thrust(def, s, flight_tuning_normal(), in);
    ASSERT_EQ(throttle_of(def, "main_l"), 0.0f);
  }
}

TEST(ThrustAllocation, NoThrustersGiveZeroSum) {
  Ship_Def def;
  def.mass = 1000;
  def.size = {1, 1, 1};
  Ship_State s = at_rest();
  Thrust_Sum sum = allocate_thrust(def, s, flight_tuning_normal(), manual({0, 0, -1}, {1, 0, 0}));
  EXPECT_EQ(sum.force, (Vec3{0, 0, 0}));
  EXPECT_EQ(sum.torque, (Vec3{0, 0, 0}));
}

// Assist and brake: what the controller demands, read back as the force of a
// ship strong enough to deliver it (the demand stays far below saturation).
TEST(FlightAssist, VelocityTargetsAndLimits) {
  struct Case {
    const char* what;
    Vec3 translation;
    Vec3 velocity;  // world = ship frame here (identity orientation)
    bool assist, brake;
    Vec3 gravity;
    Vec3 expect_accel;  // m/s², ship frame
  } cases[] = {
      {"lever at 0 brakes a drift", {0, 0, 0}, {10, 0, -4}, true, false, {}, {-25, 0, 10}},
      {"gravity compensated", {0, 0, 0}, {0, 0, 0}, true, false, {0, -9.8f, 0}, {0, 9.8f, 0}},
      {"demand bounded to 100", {0, 0, 0}, {80, 0, 0}, true, false, {}, {-100, 0, 0}},
      {"reverse target 157.5 reached", {0, 0, 1}, {0, 0, 157.5f}, true, false, {}, {0, 0, 0}},
      {"reverse target caps", {0, 0, 1}, {0, 0, 160}, true, false, {}, {0, 0, -6.25f}},
      {"strafe target 99 reached", {1, 0, 0}, {99, 0, 0}, true, false, {}, {0, 0, 0}},
      {"climb target 99 reached", {0, -1, 0}, {0, -99, 0}, true, false, {}, {0, 0, 0}},
      {"brake without assist", {1, 0, -1}, {0, 4, 0}, false, true, {0, -2, 0}, {0, -8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A test hull: one strong thruster per axis and sign through the centre,
    // so every demanded acceleration is delivered exactly.
    Ship_Def def;
    def.mass = 1000;
    def.size = {2, 2, 2};
    const Vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (Vec3 d : dirs) def.thrusters.push_back({"t", {}, d, 1e6f, 1, false, 0});
    Ship_State s = at_rest();
    s.velocity = c.velocity;
    Flight_Input in = manual(c.translation);
    in.assist = c.assist;
    in.brake = c.brake;
    in.external_accel = c.gravity;
    Thrust_Sum sum = allocate_thrust(def, s, flight_tuning_normal(), in);
    Vec3 got = sum.force / def.mass;
    EXPECT_NEAR(got.x, c.expect_accel.x, 0.01f);
    EXPECT_NEAR(got.y, c.expect_accel.y, 0.01f);
    EXPECT_NEAR(got.z, c.expect_accel.z, 0.01f);
  }
  // In a dive the reverse target is 0.35 x 180 = 63 m/s.
  Ship_State s = at_rest();
  s.velocity = {0, 0, 63};
  Ship_Def def = ship_def_default();
  Flight_Input in = manual({0, 0, 1});
  in.assist = true;
  allocate_thrust(def, s, flight_tuning_dive(), in);
  for (const Thruster& t : def.thrusters) EXPECT_NEAR(t.throttle, 0.0f, 1e-5f) << t.name;
}

TEST(FlightAssist, RateIntegralGrowsAndIsBounded) {
  Ship_Def def = ship_def_default();
  Ship_State s = at_rest();
  Flight_Input in = manual({}, {1, 0, 0});
  in.assist = true;
  allocate_thrust(def, s, flight_tuning_normal(), in);
  // e = 1.6 rad/s, integral += 1.6 x 4 / 60
  EXPECT_NEAR(s.rate_integral.x, 1.6f * 4.0f / 60.0f, 1e-6f);
  for (int i = 0; i < 1000; ++i) allocate_thrust(def, s, flight_tuning_normal(), in);
  EXPECT_NEAR(length(s.rate_integral), 10.0f, 1e-4f);
}

// The allocator against an exact bounded solver, over random demands on both
// hulls with knocked-out thrusters and boost: throttles stay in [0, 1] and
// the residual is never better than the optimum.
TEST(ThrustAllocation, NeverBeatsTheBoundedOptimum) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> axis(-1, 1);
  std::uniform_real_distribution<float> scale(0.01f, 1.0f);
  const Flight_Tuning T = flight_tuning_normal();
  double worst_excess = 0;
  int total = 0;
  for (int hull = 0; hull < 2; ++hull) {
    for (int i = 0; i < 300; ++i) {
      Ship_Def def = hull == 0 ? ship_def_default() : ship_def_mule();
      if (i % 5 == 1) {
        std::uniform_int_distribution<size_t> pick(0, def.thrusters.size() - 1);
        def.thrusters[pick(rng)].condition = 0.0f;
      }
      float k = scale(rng) * scale(rng);
      Flight_Input in = manual(Vec3{axis(rng), axis(rng), axis(rng)} * k, Vec3{axis(rng), axis(rng), axis(rng)} * k);
      in.boost = i % 3 == 0;
      Ship_State s = at_rest();
      allocate_thrust(def, s, T, in);

      Problem p = build_problem(def, in, T);
      std::vector<double> u(p.n);
      for (int j = 0; j < p.n; ++j) {
        u[j] = def.thrusters[j].throttle;
        ASSERT_GE(u[j], 0.0);
        ASSERT_LE(u[j], 1.0);
      }
      std::vector<double> opt = bounded_lsq(p);
      double r_part = residual(p, u), r_opt = residual(p, opt);
      double lower = dual_bound(p, opt);  // <= the true optimum of |r|²/2
      double bnorm = 0;
      for (double v : p.b) bnorm += v * v;
      EXPECT_GE(0.5 * r_part * r_part, lower - 1e-9 * (bnorm + 1)) << "hull " << hull << " case " << i;
      // The reference itself has converged: its gap to the bound is tiny.
      EXPECT_LE(0.5 * r_opt * r_opt - lower, 1e-6 * (bnorm + 1)) << "hull " << hull << " case " << i;
      worst_excess = std::max(worst_excess, (r_part - r_opt) / (std::sqrt(bnorm) + 1));
      ++total;
    }
  }
  std::printf("allocation: %d cases, worst residual above the optimum %.3g of |b|\n", total, worst_excess);
}

// Where no throttle needs a bound, the result is the minimum-norm
// least-squares solution. Random hulls; the demand is made from a throttle
// set u0 inside (0, 1) that lies in the row space of the system, so that u0
// is itself the pseudo-inverse solution.
TEST(ThrustAllocation, MatchesPseudoInverseWhereNothingSaturates) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_real_distribution<float> force(1e5f, 3e5f);
  std::uniform_int_distribution<int> count(6, 12);
  const Flight_Tuning T = flight_tuning_normal();
  int checked = 0;
  double worst = 0, worst_f32 = 0;
  for (int i = 0; i < 4000 && checked < 300; ++i) {
    Ship_Def def;
    def.mass = 8000;
    def.size = {3, 2, 8};
    int n = count(rng);
    for (int j = 0; j < n; ++j) {
      Vec3 dir = normalize_or(Vec3{unit(rng), unit(rng), unit(rng)}, Vec3{0, 0, 1});
      def.thrusters.push_back({"t", {1.5f * unit(rng), unit(rng), 4 * unit(rng)}, dir, force(rng), 1, false, 0});
    }
    Problem p = build_problem(def, manual({}), T);
    // u0 = P(0.5) + A^T z: the row-space part of a mid throttle plus a
    // random row-space step.
    Problem mid = p;
    for (int r = 0; r < 6; ++r) {
      mid.b[r] = 0;
      for (int j = 0; j < n; ++j) mid.b[r] += p.A[r * n + j] * 0.5;
    }
    std::vector<double> u0 = pseudo_inverse_solution(mid);
    if (u0.empty()) continue;
    double zs[6];
    for (double& z : zs) z = unit(rng) * 2e-3;
    for (int j = 0; j < n; ++j)
      for (int r = 0; r < 6; ++r) u0[j] += p.A[r * n + j] * zs[r];
    if (!std::all_of(u0.begin(), u0.end(), [](double x) { return x > 0.02 && x < 0.98; })) continue;
    double b[6];
    for (int r = 0; r < 6; ++r) {
      b[r] = 0;
      for (int j = 0; j < n; ++j) b[r] += p.A[r * n + j] * u0[j];
    }
    // The demand as pilot axes: a = axes x 100, alpha = axes x 10.
    Flight_Input in = manual(Vec3{float(b[0] / 100), float(b[1] / 100), float(b[2] / 100)},
                             Vec3{float(b[3] / 80), float(b[4] / 80), float(b[5] / 80)});
    if (std::fabs(in.translation.x) > 1 || std::fabs(in.translation.y) > 1 || std::fabs(in.translation.z) > 1 ||
        std::fabs(in.rotation.x) > 1 || std::fabs(in.rotation.y) > 1 || std::fabs(in.rotation.z) > 1)
      continue;
    Problem q = build_problem(def, in, T);
    std::vector<double> exact = pseudo_inverse_solution(q);
    std::vector<double> damped = pseudo_inverse_solution(q, true);
    ASSERT_FALSE(exact.empty());
    ASSERT_FALSE(damped.empty());
    // A badly conditioned hull can damp the solution out of the box; then
    // bounds are in play and this is not the case under test.
    if (!std::all_of(damped.begin(), damped.end(), [](double x) { return x > 1e-3 && x < 1 - 1e-3; })) continue;
    const double cond = damped_condition(q);
    Ship_State s = at_rest();
    allocate_thrust(def, s, T, in);
    for (int j = 0; j < n; ++j) {
      double u = def.thrusters[j].throttle;
      // The allocator's f32 result is the damped solution to f32 accuracy:
      // f32 epsilon scaled by the condition of the system it solves...
      EXPECT_NEAR(u, damped[j], 1e-6 + 2.4e-7 * cond) << "case " << i << " thruster " << j << " of " << n;
      worst_f32 = std::max(worst_f32, std::fabs(u - damped[j]) / (1e-6 + 2.4e-7 * cond));
      // ...which differs from the exact pseudo-inverse by its damping only.
      worst = std::max(worst, std::fabs(u - exact[j]));
    }
    ++checked;
  }
  EXPECT_GE(checked, 100);
  std::printf("allocation: %d unsaturated cases, worst |u - damped| %.3g of the bound, |u - pinv| %.3g\n", checked, worst_f32,
              worst);
}

}  // namespace flight_alloc_test
}  // namespace
