// The mule's pad effects (levels, disc directions, signs, the spark pool and
// its generator) and its drawing, recorded by a renderer with no device:
// draw_mesh_lit only queues, so the queued draws are the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "flight/flight_pads.h"
#include "view/ship_draw.h"
#include "render/renderer.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_pads_test {

namespace {

constexpr float kDt = 1.0f / 60.0f;

Pad_Effects fresh() {
  Pad_Effects fx;
  pad_effects_reset(fx);
  return fx;
}

Ship_Def idle_mule() {
  Ship_Def def = ship_def_mule();
  for (Thruster& t : def.thrusters) t.throttle = 0;
  return def;
}

// Throttle 1 on the thruster of every pad (or one pad) with this name.
void fire(Ship_Def& def, std::string_view name, int only_pad = -1) {
  for (size_t j = 0; j < def.thrusters.size(); ++j)
    if (def.thrusters[j].name == name && (only_pad < 0 || int(j / 6) == only_pad)) def.thrusters[j].throttle = 1;
}

Vec3 dir_of(const Pad_Effects& fx, int i) { return {fx.dirs[i][0], fx.dirs[i][1], fx.dirs[i][2]}; }
Vec3 col(const Mat4& m, int c) { return {m.at(0, c), m.at(1, c), m.at(2, c)}; }

void expect_vec_near(Vec3 a, Vec3 b, float tol = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Distinct fake meshes: a recording renderer never touches the buffers.
Mesh fake_mesh(uint32_t id) { return Mesh{nullptr, nullptr, id}; }

}  // namespace

TEST(PadEffects, ResetAndGenerator) {
  Pad_Effects fx = fresh();
  for (int i = 0; i < kPadCount; ++i) {
    expect_vec_near(dir_of(fx, i), {0, 1, 0}, 0);
    EXPECT_EQ(fx.signs[i], 0.0f);
    EXPECT_EQ(fx.levels[i], 0.0f);
  }
  EXPECT_EQ(fx.rng, 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(fx.emit_accum, 0.0f);
  // Worked by hand from the shifts 13, 7, 17: each draw is the state's top
  // 24 bits over 2^24.
  uint64_t x = kPadRngStart;
  EXPECT_EQ(pad_rng_unit(x), float(0xdc1b77) / 16777216.0f);
  EXPECT_EQ(x, 0xdc1b77ae0bf34dadULL);
  EXPECT_EQ(pad_rng_unit(x), float(0x64f0ee) / 16777216.0f);
  EXPECT_EQ(x, 0x64f0eeb9026e6076ULL);
  EXPECT_EQ(pad_rng_unit(x), float(0x7b07ce) / 16777216.0f);
  EXPECT_EQ(x, 0x7b07ce91e5906136ULL);
}

// The first spark of a fresh state, from its six draws worked by hand (the
// generator's states 1 to 6 from the start): pad choice, ring angle, ring
// radius, outward speed, speed along the disc, life. With every level 0 it
// comes from pad 3; the ring runs round the disc in the axes d x (0, 0, 1)
// and d x that, or from d x (1, 0, 0) when the disc lies along z.
TEST(PadEffects, TheFirstSparkFollowsItsSixDraws) {
  const float u2 = float(0x64f0ee) / 16777216.0f, u3 = float(0x7b07ce) / 16777216.0f;
  const float u4 = float(0x305f05) / 16777216.0f, u5 = float(0x2ceb16) / 16777216.0f;
  const float u6 = float(0x97101d) / 16777216.0f;
  const struct {
    const char* what;
    Vec3 disc;
    Vec3 e1, e2;
  } rows[] = {
      {"disc up", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {"disc along z", {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Pad_Effects fx = fresh();
    fx.dirs[3][0] = row.disc.x, fx.dirs[3][1] = row.disc.y, fx.dirs[3][2] = row.disc.z;
    fx.emit_accum = 1.0f;
    pad_effects_step(fx, idle_mule(), 0.0f);  // no time passes: one spark owed, nothing turns
    EXPECT_EQ(fx.rng, 0x97101dce4e7bfb79ULL);  // six draws
    EXPECT_EQ(fx.emit_accum, 0.0f);
    const Pad_Particle& p = fx.particles[0];
    const float phi = 2.0f * kPiF * u2;
    const Vec3 r = row.e1 * std::cos(phi) + row.e2 * std::sin(phi);
    expect_vec_near({p.pos[0], p.pos[1], p.pos[2]}, Vec3{3.2f, 0, 3.8f} + r * (1.5f * (0.85f + 0.2f * u3)), 1e-5f);
    expect_vec_near({p.vel[0], p.vel[1], p.vel[2]}, r * (0.8f + 1.5f * u4) + row.disc * (0.5f + 2.0f * u5), 1e-5f);
    EXPECT_NEAR(p.life, 0.08f + 0.15f * u6, 1e-7f);
    EXPECT_EQ(p.max_life, 0.23f);
    EXPECT_FLOAT_EQ(p.colour[0], 0.85f);
    EXPECT_FLOAT_EQ(p.colour[1], 0.85f);
    EXPECT_FLOAT_EQ(p.colour[2], 0.75f);
    EXPECT_EQ(p.colour[3], 1.0f);
    for (int s = 1; s < kPadSparkCount; ++s) EXPECT_LE(fx.particles[s].life, 0.0f) << s;
  }
}

TEST(PadEffects, IdleSparksComeFromTheLastPadAtTheBaseRate) {
  Pad_Effects fx = fresh();
  const Ship_Def def = idle_mule();
  int spawned = 0;
  for (int k = 0; k < 6000; ++k) {  // 100 s
    const float before = fx.particles[0].life;
    pad_effects_step(fx, def, kDt);
    for (int s = 1; s < kPadSparkCount; ++s) ASSERT_LE(fx.particles[s].life, 0.0f);  // one at a time
    const Pad_Particle& p = fx.particles[0];
    if (p.life > before) {
      ++spawned;
      const float r = std::hypot(p.pos[0] - 3.2f, p.pos[2] - 3.8f);
      EXPECT_GE(r, 1.5f * 0.85f - 1e-4f);
      EXPECT_LE(r, 1.5f * 1.05f + 0.1f);  // it may have moved a step
    }
  }
  EXPECT_NEAR(spawned, 60, 1);
  for (int i = 0; i < kPadCount; ++i) EXPECT_EQ(fx.levels[i], 0.0f);
}

TEST(PadEffects, FiveHundredNewtonsCountsAsIdle) {
  const struct {
    float force;
    bool active;
  } cases[] = {{500.0f, false}, {501.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.force);
    Ship_Def def = idle_mule();
    def.thrusters[5].max_force = c.force;  // pad 0's "grip right", (1, 0, 0)
    def.thrusters[5].throttle = 1;
    Pad_Effects fx = fresh();
    const Vec3 tilted = normalize(Vec3{0, 1, 1});
    fx.dirs[0][0] = tilted.x, fx.dirs[0][1] = tilted.y, fx.dirs[0][2] = tilted.z;
    fx.signs[0] = -0.5f;
    pad_effects_step(fx, def, 0.1f);
    const Vec3 d = dir_of(fx, 0);
    const float from_up = std::acos(d.y);
    if (c.active) {
      EXPECT_NEAR(fx.signs[0], -0.5f + 0.6f * 1.5f, 1e-6f);
      EXPECT_GT(d.x, 0.1f);  // turning toward +x
    } else {
      EXPECT_EQ(fx.signs[0], -0.5f);
      EXPECT_NEAR(from_up, kPiF / 4 - 0.09f, 1e-4f);  // back toward +y by 0.9 dt
      EXPECT_NEAR(d.x, 0.0f, 1e-6f);
    }
  }
}

TEST(PadEffects, HorizontalForceTiltsUpwardToTheLimit) {
  Ship_Def def = idle_mule();
  fire(def, "grip right", 0);
  Pad_Effects fx = fresh();
  for (int k = 0; k < 120; ++k) pad_effects_step(fx, def, kDt);
  EXPECT_GT(fx.signs[0], 0.99f);
  expect_vec_near(dir_of(fx, 0), {std::sin(1.22f), std::cos(1.22f), 0});
  EXPECT_NEAR(fx.levels[0], 150000.0f / 240000.0f, 1e-4f);
  // The other pads stayed at rest.
  expect_vec_near(dir_of(fx, 1), {0, 1, 0}, 0);
  EXPECT_EQ(fx.signs[1], 0.0f);
}

TEST(PadEffects, DownwardForceMirrorsTheDiscAndTurnsTheSignNegative) {
  Ship_Def def = idle_mule();
  fire(def, "grip y-", 1);
  fire(def, "grip right", 1);  // down and to the right
  Pad_Effects fx = fresh();
  pad_effects_step(fx, def, kDt);
  EXPECT_NEAR(fx.signs[1], -0.1f, 1e-6f);  // one step of min(1, 6 dt) toward -1
  for (int k = 0; k < 300; ++k) pad_effects_step(fx, def, kDt);
  EXPECT_LT(fx.signs[1], -0.99f);
  const float len = std::hypot(240000.0f, 150000.0f);
  expect_vec_near(dir_of(fx, 1), {-150000.0f / len, 240000.0f / len, 0});
  EXPECT_NEAR(fx.levels[1], 1.0f, 1e-4f);
  // Sparks from pad 1 leave below the disc, in orange.
  int seen = 0;
  for (const Pad_Particle& p : fx.particles) {
    if (!(p.life > 0) || p.pos[0] < 0 || p.pos[2] > 0) continue;
    ++seen;
    const Vec3 v{p.vel[0], p.vel[1], p.vel[2]};
    EXPECT_LT(dot(v, dir_of(fx, 1)), -0.49f);
    EXPECT_NEAR(p.colour[0], 1.25f - 0.8f * (fx.signs[1] + 1) / 2, 0.02f);
    EXPECT_NEAR(p.colour[2], 0.25f + (fx.signs[1] + 1) / 2, 0.02f);
  }
  EXPECT_GT(seen, 0);
}

TEST(PadEffects, FullThrottleFillsEveryPadAndSparksStayInThePool) {
  Ship_Def def = idle_mule();
  fire(def, "grip y-");
  Pad_Effects fx = fresh();
  int live_max = 0;
  for (int k = 0; k < 600; ++k) {
    pad_effects_step(fx, def, kDt);
    int live = 0;
    for (const Pad_Particle& p : fx.particles) live += p.life > 0;
    live_max = std::max(live_max, live);
  }
  for (int i = 0; i < kPadCount; ++i) EXPECT_NEAR(fx.levels[i], 1.0f, 1e-5f);
  // 104.6 a second, each living 0.08..0.23 s: about 16 at once, never the whole pool.
  EXPECT_GE(live_max, 10);
  EXPECT_LT(live_max, kPadSparkCount);
}

TEST(PadEffects, FullPoolKeepsTheDebt) {
  Pad_Effects fx = fresh();
  for (Pad_Particle& p : fx.particles) p.life = 1.0f;
  fx.emit_accum = 2.5f;
  const uint64_t rng = fx.rng;
  pad_effects_step(fx, idle_mule(), 0.01f);
  EXPECT_FLOAT_EQ(fx.emit_accum, 2.5f + 0.006f - 1.0f);
  EXPECT_EQ(fx.rng, rng);  // nothing spawned
  fx.particles[7].life = 0;
  pad_effects_step(fx, idle_mule(), 0.01f);
  EXPECT_GT(fx.particles[7].life, 0.0f);
  EXPECT_FLOAT_EQ(fx.emit_accum, 2.5f + 0.012f - 2.0f);
}

TEST(PadEffects, ZeroStepMovesNothing) {
  Ship_Def def = idle_mule();
  fire(def, "grip y+", 0);
  fire(def, "grip left", 2);
  Pad_Effects fx = fresh();
  for (int k = 0; k < 10; ++k) pad_effects_step(fx, def, kDt);  // mid-turn, sparks alive
  def.thrusters[0].throttle = 0;
  fire(def, "grip y-", 3);
  const Pad_Effects before = fx;
  pad_effects_step(fx, def, 0.0f);
  for (int i = 0; i < kPadCount; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fx.dirs[i][k], before.dirs[i][k]) << i;  // values: a zero may change sign
    EXPECT_EQ(fx.signs[i], before.signs[i]);
    EXPECT_EQ(fx.levels[i], before.levels[i]);
  }
  EXPECT_EQ(std::memcmp(fx.particles, before.particles, sizeof fx.particles), 0);
  EXPECT_EQ(fx.emit_accum, before.emit_accum);
  EXPECT_EQ(fx.rng, before.rng);
}

TEST(MuleDraw, FreshStateDrawsInOrderWithItsMatrices) {
  Renderer r;
  Render_Frame f;
  Camera cam;
  cam.position = {500, -1000, 2000};
  Ship_State ship;
  ship.position = {1500, 1000, 5000};  // 1, 2, 3 m from the camera
  ship.orientation = normalize(Quat{0.1f, 0.3f, -0.2f, 0.9f});
  const Quat q = ship.orientation;
  const Vec3 t{1, 2, 3};
  const Mesh cube = fake_mesh(1), sphere = fake_mesh(2), cyl = fake_mesh(3);
  Pad_Effects fx = fresh();
  const Vec3 tilted = normalize(Vec3{0.3f, 1, -0.2f});
  fx.dirs[2][0] = tilted.x, fx.dirs[2][1] = tilted.y, fx.dirs[2][2] = tilted.z;
  fx.levels[2] = 0.5f;
  fx.particles[5] = Pad_Particle{{1, 2, 3}, {0, 0, -4}, 0.115f, 0.23f, {1, 0.5f, 0.25f, 1}};
  mule_draw(r, f, cam, ship, fx, Ship_Meshes{&cube, &sphere, &cyl});

  ASSERT_EQ(r.draws.size(), 2u + 12u + 1u);
  const uint32_t meshes[15] = {1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};
  for (size_t k = 0; k < 15; ++k) EXPECT_EQ(r.draws[k].mesh.index_count, meshes[k]) << k;

  // Hull: at the ship, the ship's axes scaled.
  const Mat4& hull = r.draws[0].model;
  expect_vec_near(col(hull, 3), t);
  expect_vec_near(col(hull, 0), rotate(q, {3.4f, 0, 0}));
  expect_vec_near(col(hull, 2), rotate(q, {0, 0, 8.6f}));
  EXPECT_FLOAT_EQ(r.draws[0].metallic, 0.7f);
  // Cab.
  expect_vec_near(col(r.draws[1].model, 3), t + rotate(q, {0, 1.35f, -3.0f}));
  EXPECT_FLOAT_EQ(r.draws[1].emissive_strength, 0.05f);

  // Pad 0's arm from (-1.6, 0, -4) to (-3.2, 0, -3.8).
  const Vec3 arm{-1.6f, 0, 0.2f};
  const Mat4& a0 = r.draws[2].model;
  expect_vec_near(col(a0, 3), t + rotate(q, {-2.4f, 0, -3.9f}));
  expect_vec_near(col(a0, 1), rotate(q, normalize(arm)) * (0.55f * length(arm)));
  EXPECT_NEAR(length(col(a0, 0)), 0.28f, 1e-5f);
  // Pad 2's housing and glow follow its tilted disc.
  const Mat4& h2 = r.draws[2 + 3 * 2 + 1].model;
  expect_vec_near(col(h2, 3), t + rotate(q, kPadCentres[2]));
  expect_vec_near(col(h2, 1), rotate(q, tilted) * 0.16f);
  const Mesh_Draw& g2 = r.draws[2 + 3 * 2 + 2];
  expect_vec_near(col(g2.model, 3), t + rotate(q, kPadCentres[2] + tilted * 0.14f));
  expect_vec_near(col(g2.model, 1), rotate(q, tilted) * 0.05f);
  EXPECT_FLOAT_EQ(g2.emissive_strength, 5 * 0.5f + 0.35f);
  // A fresh glow (sign 0) is colour(0.5).
  const Mesh_Draw& g0 = r.draws[4];
  EXPECT_FLOAT_EQ(g0.tint.x, 0.85f);
  EXPECT_FLOAT_EQ(g0.tint.y, 0.85f);
  EXPECT_FLOAT_EQ(g0.tint.z, 0.75f);
  EXPECT_FLOAT_EQ(g0.tint.w, 1.0f);
  EXPECT_FLOAT_EQ(g0.emissive_strength, 0.35f);
  EXPECT_FLOAT_EQ(g0.roughness, 0.0f);

  // The spark: a rod along its velocity, half faded.
  const Mesh_Draw& s = r.draws[14];
  expect_vec_near(col(s.model, 3), t + rotate(q, {1, 2, 3}));
  expect_vec_near(col(s.model, 1), rotate(q, {0, 0, -1}) * (0.05f + 0.3f * 0.5f));
  EXPECT_FLOAT_EQ(s.emissive_strength, 3.0f);
  EXPECT_FLOAT_EQ(s.tint.y, 0.5f);
  for (const Mesh_Draw& d : r.draws) {
    EXPECT_EQ(d.texture, nullptr);
    EXPECT_FALSE(d.wire);
    EXPECT_EQ(d.index_limit, 0u);
  }
}

TEST(OwnShipDraw, DrawsOnlyOutsideAndStepsOnlyTheMule) {
  const Mesh cube = fake_mesh(1), sphere = fake_mesh(2), cyl = fake_mesh(3);
  const Ship_Meshes meshes{&cube, &sphere, &cyl};
  Ship_Def mule = idle_mule();
  fire(mule, "grip y+");
  Ship_Def sparrow = ship_def_default();
  Own_Ship_View outside;
  outside.external_view = true;

  const struct {
    const char* name;
    Own_Ship_View view;
    bool has_meshes;
    bool drawn;
  } cases[] = {
      {"outside", outside, true, true},
      {"cockpit", Own_Ship_View{}, true, false},
      {"map", Own_Ship_View{true, true, false, false, false}, true, false},
      {"bay", Own_Ship_View{false, true, true, false, false}, true, false},
      {"dive", Own_Ship_View{false, true, false, true, false}, true, false},
      {"ghost", Own_Ship_View{false, true, false, false, true}, true, false},
      {"no scene", outside, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ship_Meshes* m = c.has_meshes ? &meshes : nullptr;
    Renderer r;
    Render_Frame f;
    Pad_Effects fx = fresh();
    own_ship_draw(r, f, Camera{}, c.view, Ship_State{}, mule, true, kDt, fx, m);
    EXPECT_EQ(r.draws.size(), c.drawn ? 14u : 0u);
    EXPECT_EQ(fx.levels[0] > 0, c.drawn);  // frozen unless drawn

    Renderer boxes;
    Pad_Effects untouched = fresh();
    own_ship_draw(boxes, f, Camera{}, c.view, Ship_State{}, sparrow, false, kDt, untouched, m);
    EXPECT_EQ(boxes.draws.size() >= 4, c.drawn);
    EXPECT_EQ(untouched.levels[0], 0.0f);
    if (c.drawn) {
      EXPECT_EQ(boxes.draws[1].mesh.index_count, 2u);  // the canopy on the sphere
    }
  }
  ship_def_destroy(sparrow);
}

}  // namespace flight_pads_test
}  // namespace
