/*
 * Builds the four-pad hull, swaps it with the default one, and animates each pad's disc and
 * sparks. A step turns each pad's thruster throttles into one force, eases the pad's level, sense
 * and axis toward it, then ages the sparks and spawns new ones at a rate set by the summed levels.
 * This state, random generator included, lives in the caller's Pad_Effects, which must be reset
 * before its first step.
 */
#include "flight/flight_pads.h"

#include <algorithm>
#include <cmath>
#include <cstring>


Ship_Def ship_def_mule() {
  struct Grip {
    const char* name;
    Vec3 dir;
    float force;
    bool boosted;
  };
  static const Grip grips[6] = {
      {"grip y+", {0, 1, 0}, 240000, false},   {"grip y-", {0, -1, 0}, 240000, false},
      {"grip fwd", {0, 0, -1}, 150000, true},  {"grip aft", {0, 0, 1}, 150000, false},
      {"grip left", {-1, 0, 0}, 150000, false}, {"grip right", {1, 0, 0}, 150000, false},
  };
  Ship_Def def;
  def.name = "mule";
  def.mass = 14000.0f;
  def.size = {4, 3, 10};
  def.thrusters.reserve(24);
  // Pads outside, grips inside: pad_force finds pad i's thrusters at 6i to 6i + 5 by this order
  // alone.
  for (const Vec3& p : kPadCentres)
    for (const Grip& g : grips) def.thrusters.push_back({g.name, p, g.dir, g.force, 1.0f, g.boosted, 0.0f});
  return def;
}

bool ship_hull_select(Ship_Def& def, bool& is_mule, bool has_loadout, std::string_view loadout_hull) {
  bool want_mule = has_loadout && loadout_hull == "mule";
  if (want_mule == is_mule) return false;
  ship_def_destroy(def);
  def = want_mule ? ship_def_mule() : ship_def_default();
  is_mule = want_mule;
  return true;
}

// ---------------------------------------------------------------------------
// Pad effects

namespace {

constexpr Vec3 kUp{0, 1, 0};
constexpr float kFullPadForce = 240000.0f;  // N for level 1
constexpr float kIdleForce = 500.0f;        // N; at or below, the pad counts as idle
constexpr float kMinCosTilt = 0.34364572f;  // cos 1.22
constexpr float kSparkFade = 0.23f;         // s

Vec3 vec3_of(const float v[3]) { return {v[0], v[1], v[2]}; }
void store(float out[3], Vec3 v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

// Turns `axis` toward `target` by at most `step` rad: reaches it when that
// is enough; no turn while the two are (anti)parallel to within 1e-9.
Vec3 turn_toward(Vec3 axis, Vec3 target, float step) {
  // Rounding can push the dot product of two unit vectors past 1, where acos gives NaN.
  const float theta = std::acos(std::clamp(dot(axis, target), -1.0f, 1.0f));
  if (theta <= step) return target;
  const Vec3 c = cross(axis, target);
  if (!(step > 0) || dot(c, c) < 1e-9f) return axis;
  const float h = 0.5f * step;
  const Vec3 n = normalize(c) * std::sin(h);
  return normalize_or(rotate(Quat{n.x, n.y, n.z, std::cos(h)}, axis), axis);
}

// n limited to the cone of 1.22 rad around +y, keeping its heading.
Vec3 limit_tilt(Vec3 n) {
  if (!(n.y < kMinCosTilt)) return n;
  const Vec3 c = cross(kUp, n);
  const Vec3 axis = dot(c, c) < 1e-9f ? Vec3{1, 0, 0} : normalize(c);
  // Sine and cosine of 0.61, half of 1.22 rad, so kUp lands on the cone's edge.
  const Vec3 v = axis * 0.57286745f;
  return rotate(Quat{v.x, v.y, v.z, 0.819648f}, kUp);
}

Vec3 pad_force(const Ship_Def& def, int pad) {
  Vec3 f{0, 0, 0};
  const size_t first = size_t(pad) * 6;
  // The sum is signed, so opposing grips cancel: y+ at throttle 0.5 and y- at 0.1 leave 96000 N
  // upward. The size bound covers a shorter list; with 16 thrusters pad 2 sums four and pad 3
  // none.
  for (size_t j = first; j < first + 6 && j < def.thrusters.size(); ++j) {
    const Thruster& t = def.thrusters[j];
    f += t.direction * (t.max_force * t.condition * t.throttle);
  }
  return f;
}

void spawn_spark(Pad_Effects& fx, Pad_Particle& p, float level_sum) {
  // Pad choice, weighted by the levels; with none lit, the last pad.
  float x = std::max(level_sum, 0.01f) * pad_rng_unit(fx.rng);
  int pad = 3;
  // With levels 0.5, 0.5, 0, 0 and a draw of 0.75, x falls to 0.25 and then to -0.25, which picks
  // pad 1.
  for (int i = 0; i < 3; ++i) {
    x -= fx.levels[i];
    if (x <= 0) {
      pad = i;
      break;
    }
  }
  const Vec3 d = vec3_of(fx.dirs[pad]);
  Vec3 e1 = cross(d, Vec3{0, 0, 1});
  if (dot(e1, e1) < 1e-6f) e1 = cross(d, Vec3{1, 0, 0});
  e1 = normalize(e1);
  const Vec3 e2 = cross(d, e1);
  const float phi = 2.0f * kPiF * pad_rng_unit(fx.rng);
  const Vec3 r = e1 * std::cos(phi) + e2 * std::sin(phi);
  store(p.pos, kPadCentres[pad] + r * (1.5f * (0.85f + 0.2f * pad_rng_unit(fx.rng))));
  const float out = 0.8f + 1.5f * pad_rng_unit(fx.rng);
  const float along = (0.5f + 2.0f * pad_rng_unit(fx.rng)) * (fx.signs[pad] < 0 ? -1.0f : 1.0f);
  store(p.vel, r * out + d * along);
  p.life = 0.08f + 0.15f * pad_rng_unit(fx.rng);
  p.max_life = kSparkFade;
  const Vec4 c = pad_flame_colour((fx.signs[pad] + 1.0f) * 0.5f);
  p.colour[0] = c.x, p.colour[1] = c.y, p.colour[2] = c.z, p.colour[3] = c.w;
}

}  // namespace

void pad_effects_reset(Pad_Effects& fx) {
  std::memset(&fx, 0, sizeof fx);
  for (auto& d : fx.dirs) store(d, kUp);
  // Xorshift never leaves a zero state, so the cleared value would make every draw 0.
  fx.rng = kPadRngStart;
}

float pad_rng_unit(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  // The top 24 bits fit a float exactly, so the largest result is 16777215/16777216 and rounding
  // cannot reach 1.
  return float(x >> 40) * (1.0f / 16777216.0f);
}

Vec4 pad_flame_colour(float k) { return {1.25f - 0.8f * k, 0.65f + 0.4f * k, 0.25f + k, 1.0f}; }

void pad_effects_step(Pad_Effects& fx, const Ship_Def& def, float dt) {
  // Capped at 1 so a long step lands on the target instead of overshooting; at dt = 1/60, a is 1/6
  // and b is 0.1.
  const float a = std::min(1.0f, 10.0f * dt);
  const float b = std::min(1.0f, 6.0f * dt);
  for (int i = 0; i < kPadCount; ++i) {
    const Vec3 f = pad_force(def, i);
    const float mag = length(f);
    fx.levels[i] += a * (std::clamp(mag / kFullPadForce, 0.0f, 1.0f) - fx.levels[i]);
    // An idle pad keeps its sense: s stays equal to the stored value and the easing below adds
    // nothing.
    float s = fx.signs[i];
    Vec3 dir = vec3_of(fx.dirs[i]);
    if (mag > kIdleForce) {
      Vec3 n = f / mag;
      s = 1.0f;
      if (n.y < 0) n = -n, s = -1.0f;  // never below the pad's plane
      dir = turn_toward(dir, limit_tilt(n), 3.0f * dt);
    } else {
      dir = turn_toward(dir, kUp, 0.9f * dt);
    }
    store(fx.dirs[i], dir);
    fx.signs[i] += b * (s - fx.signs[i]);
  }
  const float level_sum = fx.levels[0] + fx.levels[1] + fx.levels[2] + fx.levels[3];

  for (Pad_Particle& p : fx.particles) {
    if (!(p.life > 0)) continue;
    // Ageing comes before spawning, so a slot that expires now can be refilled in the same step
    // and new sparks keep their full life.
    p.life -= dt;
    for (int k = 0; k < 3; ++k) p.pos[k] += dt * p.vel[k];
  }

  // Four pads at full level owe 104.6 sparks a second, about 1.74 per step of 1/60 s; unlit pads
  // still owe 0.6.
  fx.emit_accum += dt * (26.0f * level_sum + 0.6f);
  while (fx.emit_accum >= 1.0f) {
    fx.emit_accum -= 1.0f;
    Pad_Particle* slot = nullptr;
    for (Pad_Particle& p : fx.particles)
      if (!(p.life > 0)) {
        slot = &p;
        break;
      }
    if (!slot) break;  // a full pool: the rest stays owed
    spawn_spark(fx, *slot, level_sum);
  }
}
