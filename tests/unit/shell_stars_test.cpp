// The menu background: both star fields (seeding, twinkle and tint picks,
// motion, the cone and the streaks they draw) and the nebula puffs, drawn
// into a renderer and an overlay batch with no device (lists only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/core_colour.h"
#include "core/core_rand.h"
#include "render/renderer.h"
#include "ui/shell_nebula.h"
#include "ui/shell_stars.h"
#include "render/overlay_text.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace shell_stars_test {

namespace {

std::unique_ptr<Shell_Stars> zeroed_stars() { return std::make_unique<Shell_Stars>(Shell_Stars{}); }

// The seeding recipe written out from its parts, independently of shell_stars_rng.
Pcg32 recipe_rng(uint64_t seed) {
  const uint64_t inc = 2 * splitmix64_fin(seed + 0x9e3779b97f4a7c16ULL) + 1;
  const uint64_t state = inc + splitmix64_fin(seed + 0x9e3779b97f4a7c15ULL) * 0x5851f42d4c957f2dULL;
  return Pcg32{state, inc};
}

// u from the output of the old state, then the state advanced.
float draw_u(Pcg32& g) {
  const uint32_t out = pcg32_output(g.state);
  g.state = g.state * 0x5851f42d4c957f2dULL + g.inc;
  return float(out >> 8) * (1.0f / 16777216.0f);
}

int64_t twinkling(const Shell_Stars& s) {
  int64_t n = 0;
  for (int64_t i = 0; i < s.count; ++i) n += s.twinkle_rate[i] > 0;
  return n;
}

int64_t tinted(const Shell_Stars& s, uint8_t group) {
  int64_t n = 0;
  for (int64_t i = 0; i < s.count; ++i) n += s.tint_group[i] == group;
  return n;
}

}  // namespace

TEST(ShellStars, SeedingFollowsTheRecipeOnTheSharedPcg32) {
  for (uint64_t seed : {0x5EED1057ULL, 0xC0FFEE01ULL, 0ULL}) {
    SCOPED_TRACE(seed);
    Pcg32 want = recipe_rng(seed);
    Pcg32 got = shell_stars_rng(seed);
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.inc, want.inc);

    // The first star of a field made with this seed.
    auto s = zeroed_stars();
    shell_stars_init(*s, 10, 13, 0.028f, 18, 320, 0.85f, 1, seed, 0, 0);
    const float depth = 18.0f + 302.0f * draw_u(want);
    const float angle = 2.0f * kPiF * draw_u(want);
    const float radius = std::sqrt(draw_u(want)) * 0.85f * depth;
    EXPECT_FLOAT_EQ(s->positions[0][0], radius * std::cos(angle));
    EXPECT_FLOAT_EQ(s->positions[0][1], radius * std::sin(angle));
    EXPECT_FLOAT_EQ(s->positions[0][2], -depth);
    EXPECT_FLOAT_EQ(s->brightness[0], 0.35f + 0.65f * draw_u(want));
    EXPECT_TRUE(s->ready);
    EXPECT_EQ(s->time, 0.0f);
  }
}

TEST(ShellStars, CountIsCappedAndEveryStarLiesInItsDisc) {
  const struct {
    int64_t asked, kept;
  } cases[] = {{1500, 1500}, {1501, 1500}, {100000, 1500}, {520, 520}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto s = zeroed_stars();
    shell_stars_init(*s, c.asked, 10, 0.006f, 260, 1500, 0.95f, 0.5f, 0xC0FFEE01u, 26, 80);
    ASSERT_EQ(s->count, c.kept);
    for (int64_t i = 0; i < s->count; ++i) {
      const float d = -s->positions[i][2];
      ASSERT_GE(d, 260.0f);
      ASSERT_LE(d, 1500.0f);
      ASSERT_LE(std::hypot(s->positions[i][0], s->positions[i][1]), 0.95f * d * 1.0001f);
      ASSERT_GE(s->brightness[i], 0.35f);
      ASSERT_LE(s->brightness[i], 1.0f);
    }
  }
}

TEST(ShellStars, TwinkleAndTintPicks) {
  const struct {
    int64_t twinkles, tints;
    int64_t want_twinkles, want_warm, want_cool;
  } cases[] = {
      {26, 80, 26, 40, 40},   // the far field's
      {0, 0, 0, 0, 0},        // none asked
      {900, 900, 0, 0, 0},    // as many as stars: none
      {5000, 901, 0, 0, 0},   // more than stars: none
      {899, 3, 899, 2, 1},    // one short of all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.twinkles << " / " << c.tints);
    auto s = zeroed_stars();
    shell_stars_init(*s, 900, 10, 0.006f, 260, 1500, 0.95f, 0.5f, 0xC0FFEE01u, c.twinkles, c.tints);
    EXPECT_EQ(twinkling(*s), c.want_twinkles);
    EXPECT_EQ(tinted(*s, kStarWarm), c.want_warm);
    EXPECT_EQ(tinted(*s, kStarCool), c.want_cool);
    for (int64_t i = 0; i < s->count; ++i) {
      if (s->twinkle_rate[i] > 0) {
        EXPECT_GE(s->twinkle_rate[i], 0.9f);
        EXPECT_LT(s->twinkle_rate[i], 2.6f);
      }
      if (s->tint_group[i] != kStarWhite) {
        EXPECT_GE(s->brightness[i], 0.82f);
        EXPECT_GE(s->tint_rate[i], 0.25f);
        EXPECT_LT(s->tint_rate[i], 0.7f);
      }
    }
  }
  // Picks are one per block of count / n, so the first tinted star (warm) is in the first block.
  auto s = zeroed_stars();
  shell_stars_init(*s, 900, 10, 0.006f, 260, 1500, 0.95f, 0.5f, 0xC0FFEE01u, 26, 80);
  for (int64_t v = 0; v < 80; ++v) {
    int64_t found = 0;
    for (int64_t i = v * 11; i < v * 11 + 11; ++i) found += s->tint_group[i] == ((v & 1) ? kStarCool : kStarWarm);
    EXPECT_EQ(found, 1) << "block " << v;
  }
}

TEST(ShellStars, UpdateMovesTowardsTheViewerAndRebirthsAtTheFarLimit) {
  auto idle = zeroed_stars();
  shell_stars_update(*idle, 1.0f);  // before init: nothing
  EXPECT_EQ(idle->time, 0.0f);

  auto s = zeroed_stars();
  shell_stars_init(*s, 2, 13, 0.028f, 18, 320, 0.85f, 1, 1, 0, 0);
  s->positions[0][2] = -100.0f;
  s->positions[1][2] = -18.5f;  // one step short of the near limit
  shell_stars_update(*s, 0.25f);
  EXPECT_FLOAT_EQ(s->time, 0.25f);
  EXPECT_FLOAT_EQ(s->positions[0][2], -96.75f);
  EXPECT_EQ(s->positions[1][2], -320.0f);
  EXPECT_LE(std::hypot(s->positions[1][0], s->positions[1][1]), 320.0f * 0.85f * 1.0001f);
  EXPECT_GE(s->brightness[1], 0.35f);
}

TEST(ShellStars, DrawKeepsTheConeEdgeAndTurnsWithTheCamera) {
  auto s = zeroed_stars();
  shell_stars_init(*s, 1, 13, 0.5f, 1, 100, 0.85f, 1, 1, 0, 0);
  s->brightness[0] = 1.0f;
  Camera cam;
  cam.orientation = quat_axis_angle(Vec3{0, 1, 0}, 0.5f);

  // Exactly on the 45-degree cone (9 + 16 = 25): drawn, as one streak.
  s->positions[0][0] = 3, s->positions[0][1] = 4, s->positions[0][2] = -5;
  Renderer r;
  shell_stars_draw(*s, r, cam);
  ASSERT_EQ(r.lines.size(), 2u);
  const Vec3 far_end = rotate(cam.orientation, Vec3{3, 4, -7.5f});
  const Vec3 near_end = rotate(cam.orientation, Vec3{3, 4, -5});
  EXPECT_FLOAT_EQ(r.lines[0].pos[0], far_end.x);
  EXPECT_FLOAT_EQ(r.lines[0].pos[2], far_end.z);
  EXPECT_FLOAT_EQ(r.lines[1].pos[0], near_end.x);
  EXPECT_FLOAT_EQ(r.lines[1].pos[2], near_end.z);
  // Depth 5 lies before the fade start 1 + 99 x 0.18.
  const float b = (1.0f - 4.0f / 99.0f) * (4.0f / 17.82f);
  EXPECT_NEAR(r.lines[0].colour[3], b, 1e-5f);
  EXPECT_FLOAT_EQ(r.lines[0].colour[0], 0.82f);
  EXPECT_FLOAT_EQ(r.lines[0].colour[2], 1.0f);

  // Just outside the cone, beyond the far limit, or nearer than near: nothing.
  for (Vec3 p : {Vec3{3, 4.001f, -5}, Vec3{0, 0, -100}, Vec3{0, 0, -0.5f}}) {
    s->positions[0][0] = p.x, s->positions[0][1] = p.y, s->positions[0][2] = p.z;
    Renderer none;
    shell_stars_draw(*s, none, cam);
    EXPECT_TRUE(none.lines.empty()) << p.y << " " << p.z;
  }

  // A tinted star adds its two sparkle lines with the tint's colour and alpha.
  s->positions[0][0] = 0, s->positions[0][1] = 0, s->positions[0][2] = -50;
  s->tint_group[0] = kStarWarm;
  s->tint_rate[0] = 0, s->tint_phase[0] = -kPiF / 2;  // w = 0: the base colour
  Renderer tint;
  shell_stars_draw(*s, tint, Camera{});
  ASSERT_EQ(tint.lines.size(), 6u);
  EXPECT_NEAR(tint.lines[2].pos[0], 0.2f, 1e-5f);
  EXPECT_NEAR(tint.lines[3].pos[0], -0.2f, 1e-5f);
  EXPECT_NEAR(tint.lines[4].pos[1], 0.2f, 1e-5f);
  EXPECT_NEAR(tint.lines[5].pos[1], -0.2f, 1e-5f);
  EXPECT_NEAR(tint.lines[4].colour[0], 1.0f, 1e-6f);
  EXPECT_NEAR(tint.lines[4].colour[1], 0.34f, 1e-6f);
  EXPECT_NEAR(tint.lines[4].colour[2], 0.26f, 1e-6f);
  const float bt = 1.0f - 49.0f / 99.0f;
  EXPECT_NEAR(tint.lines[0].colour[3], std::min(3.0f * bt, 1.0f), 1e-5f);

  // Before init nothing is drawn.
  auto idle = zeroed_stars();
  Renderer r2;
  shell_stars_draw(*idle, r2, cam);
  EXPECT_TRUE(r2.lines.empty());
}

TEST(ShellStars, MenuFieldsAreTheTwoFieldsAndDrawFarFirst) {
  auto near_field = zeroed_stars(), far_field = zeroed_stars();
  menu_stars_init(*near_field, *far_field);
  EXPECT_EQ(near_field->count, 520);
  EXPECT_EQ(far_field->count, 900);
  EXPECT_EQ(twinkling(*near_field), 0);
  EXPECT_EQ(twinkling(*far_field), 26);
  Renderer r;
  Render_Frame f;
  Camera cam;
  cam.orientation = kMenuCameraOrientation;
  menu_stars_draw(*near_field, *far_field, r, f, cam);
  EXPECT_TRUE(f.sky_enabled);
  EXPECT_FLOAT_EQ(f.sky.sun_angular_radius, 0.0045f);
  EXPECT_EQ(f.sky.point_count, 0u);
  Renderer far_only;
  shell_stars_draw(*far_field, far_only, cam);
  ASSERT_GT(far_only.lines.size(), 0u);
  ASSERT_GT(r.lines.size(), far_only.lines.size());
  EXPECT_EQ(std::memcmp(r.lines.data(), far_only.lines.data(), far_only.lines.size() * sizeof(Line_Vertex)), 0);
}

TEST(NebulaPuffs, AlphaOverTheDepthRange) {
  EXPECT_EQ(nebula_puff_alpha(825.0f), 38);
  EXPECT_EQ(nebula_puff_alpha(250.0f), 0);
  EXPECT_EQ(nebula_puff_alpha(1400.0f), 0);
  EXPECT_EQ(nebula_puff_alpha(100.0f), 0);
  EXPECT_EQ(nebula_puff_alpha(2000.0f), 0);
}

TEST(NebulaPuffs, StartUpDrawsDepthThenThePuffFromTheFixedGenerator) {
  Nebula_Puffs p{};
  nebula_puffs_init(p);
  EXPECT_TRUE(p.visible);
  Pcg32 g{0xFD8CEF7CDA67746DULL, 0x22D516FFEAA6ABEFULL};
  static const uint8_t colours[5][3] = {{168, 44, 64}, {198, 74, 138}, {146, 52, 158}, {58, 84, 196}, {92, 62, 184}};
  for (int i = 0; i < kNebulaPuffCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(p.depth[i], 250.0f + 1150.0f * draw_u(g));
    const float angle = 2.0f * kPiF * draw_u(g);
    EXPECT_FLOAT_EQ(p.direction[i][0], std::cos(angle));
    EXPECT_FLOAT_EQ(p.direction[i][1], std::sin(angle));
    const int c = int(std::floor(5.0f * draw_u(g))) % 5;
    EXPECT_EQ(p.colour[i][0], colours[c][0]);
    EXPECT_EQ(p.colour[i][2], colours[c][2]);
    EXPECT_FLOAT_EQ(p.scale[i], draw_u(g) + 0.6f);
  }
}

TEST(NebulaPuffs, DriftRebirthAndDiscs) {
  Nebula_Puffs p{};
  nebula_puffs_init(p);
  p.depth[0] = 251.0f;
  p.depth[1] = 900.0f;
  nebula_puffs_update(p, 0.1f);
  EXPECT_EQ(p.depth[0], 1400.0f);
  EXPECT_FLOAT_EQ(p.depth[1], 898.6f);

  // One puff at depth 825 straight right of the centre: a full-alpha disc.
  for (int i = 0; i < kNebulaPuffCount; ++i) p.depth[i] = 1400.0f;
  p.depth[3] = 825.0f;
  p.direction[3][0] = 1, p.direction[3][1] = 0;
  p.scale[3] = 1.0f;
  Overlay_Batch batch;
  nebula_puffs_draw(p, batch);
  ASSERT_EQ(batch.ui.size(), 14u * 9u);
  EXPECT_NEAR(batch.ui[0].pos[0], 640.0f + 371000.0f / 825.0f, 1e-3f);
  EXPECT_NEAR(batch.ui[0].pos[1], 360.0f, 1e-3f);
  EXPECT_EQ(batch.ui[0].colour[3], 38);
  EXPECT_EQ(batch.ui[0].colour[0], p.colour[3][0]);

  // Off the canvas by more than its radius: skipped; hidden set: nothing.
  p.depth[3] = 300.0f;  // centre 1876.7, radius 494: wholly right of the canvas
  p.scale[3] = 0.6f;
  Overlay_Batch off;
  nebula_puffs_draw(p, off);
  EXPECT_TRUE(off.ui.empty());
  p.depth[3] = 825.0f;
  p.visible = false;
  Overlay_Batch hidden;
  nebula_puffs_draw(p, hidden);
  EXPECT_TRUE(hidden.ui.empty());
}

}  // namespace shell_stars_test
}  // namespace
