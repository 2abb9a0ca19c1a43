/*
 * Fills fields of stars in view space, moves them towards the viewer and draws those still in
 * sight as streaks. Each field has one generator for filling, picking and rebirth, so the order of
 * the draws decides the pattern a seed gives. Filling must come first: it sets the ready flag,
 * without which update and draw return at once. Depth is kept as negative z, and draw works out
 * the brightness from it.
 */
#include "ui/shell_stars.h"

#include <algorithm>
#include <cmath>

#include "render/renderer.h"

namespace {

constexpr float kTwoPi = 2.0f * kPiF;
constexpr float kPhaseTurn = 6.2832f;  // the phases' own rounding of 2 pi

// Picks n stars spread evenly over the field: one in each block of count / n,
// at a random place in its block. Nothing when n is 0 or not below count.
template <class Mark>
void pick_spread(Shell_Stars& s, int64_t n, Mark&& mark) {
  if (n <= 0 || n >= s.count) return;
  // Whole-number division leaves the stars past n * step unpicked: for 26 of 900 the step is 34,
  // the blocks end at 884 and the last 16 stars are not chosen.
  const int64_t step = s.count / n;
  for (int64_t w = 0; w < n; ++w) {
    const int64_t index = w * step + int64_t(std::floor(float(step) * s.rng.unit()));
    // Should the product round up to step in the last block, the index can equal count.
    if (index < s.count) mark(w, index);
  }
}

}  // namespace

Pcg32 shell_stars_rng(uint64_t seed) {
  // seeded_pcg32 gives increment 2 F(seed + golden + 1) + 1 and state
  // F(seed + golden); one step turns that state into the recipe's.
  Pcg32 g = seeded_pcg32(seed);
  g.step();
  return g;
}

void shell_stars_init(Shell_Stars& s, int64_t count, float speed, float streak, float near, float far, float spread,
                      float gain, uint64_t seed, int64_t twinkle_count, int64_t tint_count) {
  s.count = std::clamp<int64_t>(count, 0, kShellStarCapacity);
  s.speed = speed;
  s.streak = streak;
  s.near = near;
  s.far = far;
  s.spread = spread;
  s.gain = gain;
  s.rng = shell_stars_rng(seed);
  s.time = 0;

  for (int64_t i = 0; i < s.count; ++i) {
    const float depth = near + (far - near) * s.rng.unit();
    const float angle = kTwoPi * s.rng.unit();
    // The square root spreads the stars evenly over the disc's area; without it they would crowd
    // at the centre. Scaling by depth makes the field a cone.
    const float radius = std::sqrt(s.rng.unit()) * spread * depth;
    s.positions[i][0] = radius * std::cos(angle);
    s.positions[i][1] = radius * std::sin(angle);
    s.positions[i][2] = -depth;
    s.brightness[i] = 0.35f + 0.65f * s.rng.unit();
    s.twinkle_rate[i] = 0;
    s.twinkle_phase[i] = 0;
    s.tint_group[i] = kStarWhite;
    s.tint_rate[i] = 0;
    s.tint_phase[i] = 0;
  }

  pick_spread(s, twinkle_count, [&s](int64_t, int64_t i) {
    s.twinkle_rate[i] = 0.9f + 1.7f * s.rng.unit();
    s.twinkle_phase[i] = kPhaseTurn * s.rng.unit();
  });
  // Runs after the twinkle picks and may choose the same stars. Their brightness is replaced by
  // 0.82..1; even blocks turn warm, odd ones cool.
  pick_spread(s, tint_count, [&s](int64_t v, int64_t i) {
    s.tint_group[i] = (v & 1) ? kStarCool : kStarWarm;
    s.brightness[i] = 0.82f + 0.18f * s.rng.unit();
    s.tint_rate[i] = 0.25f + 0.45f * s.rng.unit();
    s.tint_phase[i] = kPhaseTurn * s.rng.unit();
  });
  s.ready = true;
}

void shell_stars_update(Shell_Stars& s, float dt) {
  if (!s.ready) return;
  s.time += dt;
  for (int64_t i = 0; i < s.count; ++i) {
    float* p = s.positions[i];
    p[2] += s.speed * dt;
    // Rebirth draws a new place and brightness on the far disc, while the star keeps its twinkle
    // and tint.
    if (p[2] > -s.near) {
      const float angle = kTwoPi * s.rng.unit();
      const float radius = s.far * s.spread * std::sqrt(s.rng.unit());
      p[0] = radius * std::cos(angle);
      p[1] = radius * std::sin(angle);
      p[2] = -s.far;
      s.brightness[i] = 0.35f + 0.65f * s.rng.unit();
    }
  }
}

void shell_stars_draw(const Shell_Stars& s, Renderer& renderer, const Camera& camera) {
  if (!s.ready) return;
  const Quat q = camera.orientation;
  const float span = s.far - s.near;
  const float fade_start = s.near + span * 0.18f;
  for (int64_t i = 0; i < s.count; ++i) {
    const float x = s.positions[i][0], y = s.positions[i][1], z = s.positions[i][2];
    if (x * x + y * y > z * z) continue;  // outside the 45-degree cone
    const float d = -z;
    float b = (1.0f - std::clamp((d - s.near) / span, 0.0f, 1.0f)) * s.brightness[i] * s.gain;
    // Light grows as a star nears, then falls to 0 between fade_start and near, so it does not
    // vanish abruptly. For limits 18 and 320 fade_start is 72.36.
    if (d < fade_start) b *= (d - s.near) / (fade_start - s.near);
    if (s.twinkle_rate[i] > 0)
      b *= std::max(1.0f + 0.8f * std::sin(s.twinkle_rate[i] * s.time + s.twinkle_phase[i]), 0.18f);
    if (b <= 0.004f) continue;

    Vec4 colour{0.82f, 0.86f, 1.0f, b};
    const uint8_t group = s.tint_group[i];
    if (group != kStarWhite) {
      const float h = 0.5f * std::sin(s.time * s.tint_rate[i] + s.tint_phase[i]) + 0.5f;
      // Cubing holds the star near its base colour for most of the cycle: h = 0.5 moves it only
      // 0.125 of the way to the pale end.
      const float w = h * h * h;
      const Vec3 base = group == kStarWarm ? Vec3{1.0f, 0.34f, 0.26f} : Vec3{0.34f, 0.56f, 1.0f};
      const Vec3 c = base + w * (Vec3{0.92f, 0.94f, 1.0f} - base);
      colour = Vec4{c.x, c.y, c.z, std::min(3.0f * b, 1.0f)};
    }
    draw_line3d(renderer, rotate(q, Vec3{x, y, z * (1.0f + s.streak)}), rotate(q, Vec3{x, y, z}), colour);
    if (group != kStarWhite) {
      // Arms that grow with depth keep the cross about one size on screen: 4 units each way at
      // depth 1000.
      const float a = 0.004f * d;
      draw_line3d(renderer, rotate(q, Vec3{x + a, y, z}), rotate(q, Vec3{x - a, y, z}), colour);
      draw_line3d(renderer, rotate(q, Vec3{x, y + a, z}), rotate(q, Vec3{x, y - a, z}), colour);
    }
  }
}

void menu_stars_init(Shell_Stars& near_field, Shell_Stars& far_field) {
  shell_stars_init(near_field, 520, 13.0f, 0.028f, 18.0f, 320.0f, 0.85f, 1.0f, 0x5EED1057u, 0, 0);
  shell_stars_init(far_field, 900, 10.0f, 0.006f, 260.0f, 1500.0f, 0.95f, 0.5f, 0xC0FFEE01u, 26, 80);
}

Vec3 menu_sun_toward() { return normalize(Vec3{2, 1, 3}); }

void menu_stars_draw(const Shell_Stars& near_field, const Shell_Stars& far_field, Renderer& renderer,
                     Render_Frame& frame, const Camera& camera) {
  renderer_set_sky(frame, camera, menu_sun_toward(), kMenuSunAngularRadius, nullptr, nullptr, 0);
  shell_stars_draw(far_field, renderer, camera);
  shell_stars_draw(near_field, renderer, camera);
}
