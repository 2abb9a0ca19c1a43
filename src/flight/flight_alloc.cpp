/*
 * Turns pilot demand into one throttle per thruster. allocate_thrust works in the ship frame and
 * first forms a demanded linear and angular acceleration, either straight from the stick or
 * through a velocity and turn-rate controller. It then solves a damped least-squares problem over
 * the six axes, fixes the worst out-of-range thruster at its bound and solves again for the
 * others. The rate integral in the ship state carries over from call to call and advances by 1/60
 * s each time, so the controller expects one call per fixed step.
 */
#include "flight/flight_alloc.h"

#include <cmath>
#include <vector>

Flight_Tuning flight_tuning_normal() {
  return {450.0f, kNormalPitchRate, kNormalYawRate, kNormalRollRate, 100.0f, 0.35f, 99.0f, 10.0f, 2.5f, 6.0f, 4.0f, 2.0f};
}

Flight_Tuning flight_tuning_dive() {
  Flight_Tuning t = flight_tuning_normal();
  t.max_speed = 180.0f;
  return t;
}

namespace {

// The rotational rows of the least-squares system are weighted so that a
// turn demand competes fairly with a linear one.
constexpr float kRotWeight = 8.0f;

// The 1e-9 test keeps a vanishing length out of the division when limit is 0.
Vec3 clamp_length(Vec3 v, float limit) {
  float len = length(v);
  if (len > limit && len >= 1e-9f) return v * (limit / len);
  return v;
}

struct Alloc_Scratch {
  std::vector<float> columns;  // 6 per thruster
  std::vector<float> force;    // effective force per thruster, N
  std::vector<uint8_t> active;
};

// Solves M y = b (6 x 6, augmented in column 6) by Gauss-Jordan elimination
// with partial pivoting. False when a pivot is too small to divide by.
bool solve6(float m[6][7], float y[6]) {
  for (int k = 0; k < 6; ++k) {
    int best = k;
    for (int r = k + 1; r < 6; ++r)
      if (std::fabs(m[r][k]) > std::fabs(m[best][k])) best = r;
    float pivot = m[best][k];
    // Written as a negated test so that a NaN pivot also ends the solve.
    if (!(std::fabs(pivot) >= 1e-12f)) return false;
    if (best != k)
      for (int c = 0; c < 7; ++c) std::swap(m[k][c], m[best][c]);
    for (int c = 0; c < 7; ++c) m[k][c] /= pivot;
    for (int r = 0; r < 6; ++r) {
      if (r == k) continue;
      float f = m[r][k];
      if (f == 0.0f) continue;
      for (int c = 0; c < 7; ++c) m[r][c] -= f * m[k][c];
    }
  }
  for (int r = 0; r < 6; ++r) y[r] = m[r][6];
  return true;
}

}  // namespace

Thrust_Sum allocate_thrust(Ship_Def& def, Ship_State& state, const Flight_Tuning& tuning, const Flight_Input& input) {
  const Flight_Tuning& T = tuning;
  Quat inv = conjugate(state.orientation);
  Vec3 v_s = rotate(inv, state.velocity);
  Vec3 g_s = rotate(inv, input.external_accel);

  Vec3 a, alpha;
  if (!input.assist && !input.brake) {
    // Without the controller the integral has no error to follow; clearing it means assist later
    // starts without an old correction.
    state.rate_integral = Vec3{};
    a = input.translation * T.max_accel;
    alpha = input.rotation * T.max_angular_accel;
  } else {
    Vec3 t{};
    Vec3 w_t{};
    if (!input.brake) {
      t = input.translation * T.max_speed;
      if (T.side_speed_cap > 0) {
        t.x = std::fmin(std::fmax(t.x, -T.side_speed_cap), T.side_speed_cap);
        t.y = std::fmin(std::fmax(t.y, -T.side_speed_cap), T.side_speed_cap);
      }
      // Positive z is backward: with the normal tuning a full backward stick asks for 0.35 x 450 =
      // 157.5 m/s, while forward keeps 450.
      if (t.z > 0 && T.reverse_fraction > 0) t.z = std::fmin(t.z, T.reverse_fraction * T.max_speed);
      w_t = {input.rotation.x * T.pitch_rate, input.rotation.y * T.yaw_rate, input.rotation.z * T.roll_rate};
    }
    Vec3 e = w_t - state.angular_velocity;
    // A steady error of 0.3 rad/s with gain 4 adds 0.3 x 4 / 60 = 0.02 per call. The clamp below
    // stops the sum growing without end when the thrusters cannot meet the demand.
    state.rate_integral += e * T.integral_gain / 60.0f;
    state.rate_integral = clamp_length(state.rate_integral, T.max_angular_accel);
    // Gravity is taken off before the clamp, so holding still under brake demands exactly -g_s,
    // and that share counts against max_accel.
    a = clamp_length((t - v_s) * T.velocity_gain - g_s, T.max_accel);
    alpha = clamp_length(e * T.rate_gain + state.rate_integral, T.max_angular_accel);
  }

  const size_t n = def.thrusters.size();
  // Kept per thread so that the buffers' capacity is reused; assign rewrites every entry, so
  // nothing carries over from the previous ship.
  thread_local Alloc_Scratch scratch;
  scratch.columns.assign(n * 6, 0.0f);
  scratch.force.assign(n, 0.0f);
  scratch.active.assign(n, 1);
  float* col = scratch.columns.data();

  const float m = def.mass;
  const Vec3 I = ship_box_inertia(def);
  for (size_t j = 0; j < n; ++j) {
    Thruster& th = def.thrusters[j];
    th.throttle = 0.0f;
    float f = th.max_force * th.condition * ((th.boosted && input.boost) ? T.boost_factor : 1.0f);
    scratch.force[j] = f;
    Vec3 F = th.direction * f;
    Vec3 tau = cross(th.position, F);
    // Column j is the acceleration thruster j gives at full throttle, which makes the unknowns of
    // the system the throttles themselves.
    float* c = col + j * 6;
    c[0] = F.x / m;
    c[1] = F.y / m;
    c[2] = F.z / m;
    c[3] = kRotWeight * tau.x / I.x;
    c[4] = kRotWeight * tau.y / I.y;
    c[5] = kRotWeight * tau.z / I.z;
  }

  float b[6] = {a.x, a.y, a.z, kRotWeight * alpha.x, kRotWeight * alpha.y, kRotWeight * alpha.z};
  const size_t passes = n > 1 ? n : 1;
  for (size_t pass = 0; pass < passes; ++pass) {
    bool any = false;
    for (size_t j = 0; j < n; ++j) any = any || scratch.active[j];
    if (!any) break;

    // Solving (A Aᵀ + lambda I) y = b and then u = Aᵀ y keeps the system 6 x 6 however many
    // thrusters there are. The lambda term keeps it solvable when the active thrusters cannot push
    // along some axis.
    float M[6][7] = {};
    for (size_t j = 0; j < n; ++j) {
      if (!scratch.active[j]) continue;
      const float* c = col + j * 6;
      for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 6; ++k) M[r][k] += c[r] * c[k];
    }
    float trace = 0;
    for (int r = 0; r < 6; ++r) trace += M[r][r];
    float lambda = trace * 1e-4f / 6.0f;
    if (lambda < 1e-9f) lambda = 1e-9f;
    for (int r = 0; r < 6; ++r) {
      M[r][r] += lambda;
      M[r][6] = b[r];
    }
    float y[6];
    if (!solve6(M, y)) break;

    size_t worst = n;
    float worst_violation = 0;
    for (size_t j = 0; j < n; ++j) {
      if (!scratch.active[j]) continue;
      const float* c = col + j * 6;
      float u = c[0] * y[0] + c[1] * y[1] + c[2] * y[2] + c[3] * y[3] + c[4] * y[4] + c[5] * y[5];
      def.thrusters[j].throttle = u;
      // Positive only outside [0, 1]: u = 1.3 gives 0.3 and u = -0.2 gives 0.2, so the first would
      // be fixed before the second.
      float violation = std::fmax(-u, u - 1.0f);
      if (violation > worst_violation) {
        worst_violation = violation;
        worst = j;
      }
    }
    if (worst == n) break;
    Thruster& th = def.thrusters[worst];
    th.throttle = std::fmin(std::fmax(th.throttle, 0.0f), 1.0f);
    scratch.active[worst] = 0;
    const float* c = col + worst * 6;
    // The fixed thruster's share leaves the demand, so the next pass spreads only the remainder.
    // One thruster is fixed per pass, hence n passes are enough.
    for (int r = 0; r < 6; ++r) b[r] -= c[r] * th.throttle;
  }

  Thrust_Sum sum{};
  for (size_t j = 0; j < n; ++j) {
    Thruster& th = def.thrusters[j];
    // Written as a test that fails for NaN, so a broken definition still
    // leaves every throttle in [0, 1].
    th.throttle = (th.throttle > 0.0f) ? std::fmin(th.throttle, 1.0f) : 0.0f;
    if (th.throttle > 0.0f) {
      Vec3 F = (th.direction * scratch.force[j]) * th.throttle;
      sum.force += F;
      sum.torque += cross(th.position, F);
    }
  }
  return sum;
}
