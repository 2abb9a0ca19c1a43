/*
 * Builds the default hull, moves the ship in fixed steps and works out the gravity acting on it.
 * ship_step takes force and torque from allocate_thrust, updates the velocity, hands the torque to
 * ship_turn and then moves the position. The position is a pair, whole millimetres plus a float
 * remainder in [0, 1), which ship_step and ship_place write together and ship_offset reads back.
 * Gravity runs from flight_gravity through body_gravity to gravity_toward; surface_gravity_g works
 * separately, from the manifest radius.
 */
#include "flight/flight_ship.h"

#include <algorithm>
#include <cmath>

#include "flight/flight_alloc.h"
#include "world/scene_system.h"

Ship_Def ship_def_default() {
  struct Row {
    const char* name;
    Vec3 pos, dir;
    float force;
    bool boosted;
  };
  // Each group is mirrored about the centre, so equal throttles within it give no net torque;
  // uneven ones can turn the ship.
  static const Row rows[] = {
      {"main_l", {-1.1f, 0, 3.8f}, {0, 0, -1}, 260000, true},
      {"main_r", {1.1f, 0, 3.8f}, {0, 0, -1}, 260000, true},
      {"retro_l", {-1.0f, 0, -3.6f}, {0, 0, 1}, 350000, false},
      {"retro_r", {1.0f, 0, -3.6f}, {0, 0, 1}, 350000, false},
      {"up_fl", {-1.3f, -0.9f, -3.0f}, {0, 1, 0}, 140000, false},
      {"up_fr", {1.3f, -0.9f, -3.0f}, {0, 1, 0}, 140000, false},
      {"up_al", {-1.3f, -0.9f, 3.0f}, {0, 1, 0}, 140000, false},
      {"up_ar", {1.3f, -0.9f, 3.0f}, {0, 1, 0}, 140000, false},
      {"dn_fl", {-1.3f, 0.9f, -3.0f}, {0, -1, 0}, 140000, false},
      {"dn_fr", {1.3f, 0.9f, -3.0f}, {0, -1, 0}, 140000, false},
      {"dn_al", {-1.3f, 0.9f, 3.0f}, {0, -1, 0}, 140000, false},
      {"dn_ar", {1.3f, 0.9f, 3.0f}, {0, -1, 0}, 140000, false},
      {"rt_f", {-1.4f, 0, -3.0f}, {1, 0, 0}, 280000, false},
      {"rt_a", {-1.4f, 0, 3.0f}, {1, 0, 0}, 280000, false},
      {"lf_f", {1.4f, 0, -3.0f}, {-1, 0, 0}, 280000, false},
      {"lf_a", {1.4f, 0, 3.0f}, {-1, 0, 0}, 280000, false},
  };
  Ship_Def def;
  def.name = "sparrow";
  def.mass = 8000.0f;
  def.size = {3, 2, 8};
  def.thrusters.reserve(std::size(rows));
  // The values follow Thruster's field order: 1.0f is the condition and 0.0f the throttle, so each
  // thruster starts intact and idle.
  for (const Row& r : rows) def.thrusters.push_back({r.name, r.pos, r.dir, r.force, 1.0f, r.boosted, 0.0f});
  return def;
}

void ship_def_destroy(Ship_Def& def) {
  def.thrusters.clear();
  def.thrusters.shrink_to_fit();
}

void thrusters_toggle(Ship_Def& def, std::span<const std::string_view> names) {
  for (Thruster& t : def.thrusters) {
    // Hulls may repeat names: on the mule, "grip y+" flips that thruster on all four pads. A name
    // listed twice still flips once.
    if (std::find(names.begin(), names.end(), t.name) == names.end()) continue;
    t.condition = t.condition > 0.0f ? 0.0f : 1.0f;
  }
}

float hum_thrust_level(std::span<const Thruster> thrusters, bool docked, bool cruising) {
  if (docked) return 0.0f;
  float main = 0.0f, other = 0.0f;
  for (const Thruster& th : thrusters) {
    float& m = th.boosted ? main : other;
    m = std::max(m, th.throttle);
  }
  if (cruising) main = 1.0f;
  return main + 0.4f * other;
}

Vec3 ship_box_inertia(const Ship_Def& def) {
  // For the default hull k is about 666.7, giving roughly 45300, 48700 and 8700 kg m²: roll about
  // z is the easiest turn.
  float k = def.mass / 12.0f;
  float sx2 = def.size.x * def.size.x, sy2 = def.size.y * def.size.y, sz2 = def.size.z * def.size.z;
  return {k * (sy2 + sz2), k * (sx2 + sz2), k * (sx2 + sy2)};
}

void ship_turn(const Ship_Def& def, Ship_State& state, Vec3 torque) {
  const float dt = kFixedStep;
  Vec3 I = ship_box_inertia(def);
  Vec3& w = state.angular_velocity;
  w.x += torque.x / I.x * dt;
  w.y += torque.y / I.y * dt;
  w.z += torque.z / I.z * dt;
  float wl = length(w);
  if (wl * dt > 1e-9f) {
    Vec3 n = w / wl;
    float h = wl * dt / 2.0f;
    float s = std::sin(h);
    // The rate is in the ship frame, so the turn multiplies on the right; on the left it would act
    // about world axes. Normalising stops rounding drift from building up.
    state.orientation = normalize(state.orientation * Quat{n.x * s, n.y * s, n.z * s, std::cos(h)});
  }
}

void ship_step(Ship_Def& def, Ship_State& state, const Flight_Tuning& tuning, const Flight_Input& input) {
  const float dt = kFixedStep;
  Thrust_Sum thrust = allocate_thrust(def, state, tuning, input);

  // Linear motion uses the orientation at the start of the step.
  Vec3 a = rotate(state.orientation, thrust.force / def.mass) + input.external_accel;
  state.velocity += a * dt;

  ship_turn(def, state, thrust.torque);

  // Whole millimetres go into the integer position, the rest stays in the
  // remainder so that slow motion is not lost. The step is 64-bit: a ship
  // thrown out of cruise can cover more than 2^31 mm in one step.
  float* rem[3] = {&state.remainder.x, &state.remainder.y, &state.remainder.z};
  int64_t* pos[3] = {&state.position.x, &state.position.y, &state.position.z};
  const float vel[3] = {state.velocity.x, state.velocity.y, state.velocity.z};
  for (int i = 0; i < 3; ++i) {
    float d = vel[i] * 1000.0f / 60.0f + *rem[i];
    // Floor, not truncation, keeps the remainder non-negative in reverse: -0.5 mm of travel with
    // 0.2 left over gives -0.3, so k = -1 and r = 0.7.
    int64_t k = i64_floor_sat(d);
    float r = d - static_cast<float>(k);
    // d a hair below an integer rounds d - floor(d) up to 1.0; carry it so
    // the remainder stays in [0, 1).
    if (r >= 1.0f) {
      k += 1;
      r = 0.0f;
    }
    *pos[i] = i64_add_sat(*pos[i], k);
    *rem[i] = r;
  }
}

Vec3d ship_offset(const Ship_State& state, Vec3i base) {
  return m_between(base, state.position) + to_f64(state.remainder) * 0.001;
}

void ship_place(Ship_State& state, Vec3i base, Vec3d offset_m) {
  const double mm[3] = {offset_m.x * 1000.0, offset_m.y * 1000.0, offset_m.z * 1000.0};
  int64_t* pos[3] = {&state.position.x, &state.position.y, &state.position.z};
  float* rem[3] = {&state.remainder.x, &state.remainder.y, &state.remainder.z};
  const int64_t b[3] = {base.x, base.y, base.z};
  for (int i = 0; i < 3; ++i) {
    int64_t k = i64_floor_sat(mm[i]);
    float r = static_cast<float>(mm[i] - static_cast<double>(k));
    // Narrowing to float can round up to 1: an offset of -1e-12 mm floors to -1 and leaves 1.0f,
    // which carries back to k = 0 and r = 0.
    if (r >= 1.0f) {
      k += 1;
      r = 0.0f;
    }
    *pos[i] = i64_add_sat(b[i], k);
    *rem[i] = r;
  }
}

int fixed_steps_take(float& accumulator, float frame_time) {
  // fmin ignores a NaN argument, so a NaN frame time counts as 0.1 s rather than spoiling the
  // accumulator.
  accumulator += std::fmin(frame_time, 0.1f);
  int steps = 0;
  // 0.04 s pending yields two steps and leaves about 0.0067 s for the next frame.
  while (accumulator >= kFixedStep) {
    accumulator -= kFixedStep;
    ++steps;
  }
  return steps;
}

double planet_grav_factor(std::string_view type) {
  if (type == "gas") return kGravGas;
  if (type == "ice") return kGravIce;
  return kGravRock;
}

Vec3 gravity_toward(Vec3i centre, double radius_m, double grav_factor, Vec3i ship) {
  if (!(radius_m > 0)) return {};
  Vec3d to_centre = m_between(ship, centre);
  double d = length(to_centre);
  if (d < 1.0) return {};
  // The distance floor caps s at 2, so the pull inside the body never exceeds four times the
  // surface value; at d = 2R, s is 0.5 and the pull a quarter.
  double s = radius_m / std::max(d, radius_m / 2.0);
  // grav_factor * radius_m is the surface gravity: kGravRock with a radius of 6000 km gives about
  // 9.23 m/s².
  double mag = grav_factor * radius_m * s * s;
  return to_f32(to_centre * (mag / d));
}

Vec3 body_gravity(const System_Scene& scene, int64_t body_index, const Ship_State& state) {
  if (!scene_body_valid(scene, body_index)) return {};
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  double factor;
  // Moons take the ice factor whatever their planet's kind, and need no manifest entry here.
  if (b.frame == Body_Frame::Moon) {
    factor = kGravIce;
  } else if (b.frame == Body_Frame::Planet) {
    const Man_Planet* p = scene_body_planet(scene, b);
    if (!p) return {};
    factor = planet_grav_factor(p->kind);
  } else {
    return {};
  }
  return gravity_toward(b.position, b.radius, factor, state.position);
}

Vec3 flight_gravity(const System_Scene* scene, const Gravity_Context& ctx, const Ship_State& state) {
  if (!scene || !ctx.online || ctx.docked || ctx.landed || ctx.activity || ctx.reference < 0) return {};
  return body_gravity(*scene, ctx.reference, state);
}

Surface_Gravity surface_gravity_g(const System_Scene& scene, int64_t body_index) {
  if (!scene_body_valid(scene, body_index)) return {};
  const Scene_Body& b = scene.bodies[size_t(body_index)];
  if (b.frame != Body_Frame::Planet && b.frame != Body_Frame::Moon) return {};
  const Man_Planet* p = scene_body_planet(scene, b);
  if (!p) return {};
  if (b.frame == Body_Frame::Planet) return {p->radius_m * planet_grav_factor(p->kind) / kStandardGravity, true};
  // An empty result has found = false, which tells an unknown body from one of zero gravity.
  if (b.moon < 0 || b.moon >= int64_t(p->moons.size())) return {};
  return {p->moons[size_t(b.moon)].radius_m * kGravIce / kStandardGravity, true};
}
