// Streaking stars behind the menu shell: a field of points in view space that
// fly towards the viewer and are drawn as 3D line streaks, fixed to the view.
#pragma once

#include <cstdint>

#include "core/core_math.h"
#include "core/core_rand.h"

struct Renderer;
struct Render_Frame;
struct Camera;

constexpr int64_t kShellStarCapacity = 1500;

// Tint groups of a star.
constexpr uint8_t kStarWhite = 0;
constexpr uint8_t kStarWarm = 1;
constexpr uint8_t kStarCool = 2;

struct Shell_Stars {
  float positions[kShellStarCapacity][3];  // view space; z = -depth
  float brightness[kShellStarCapacity];    // 0.35..1
  int64_t count;                           // stars in use, at most kShellStarCapacity
  float speed;                             // depth units per second towards the viewer
  float streak;                            // streak length as a fraction of the depth
  float near, far;                         // depth limits
  float spread;                            // disc radius per unit of depth
  float gain;                              // overall brightness
  float twinkle_rate[kShellStarCapacity];  // 0: no twinkle
  float twinkle_phase[kShellStarCapacity];
  uint8_t tint_group[kShellStarCapacity];
  float tint_rate[kShellStarCapacity];
  float tint_phase[kShellStarCapacity];
  float time;  // seconds accumulated by updates
  Pcg32 rng;
  bool ready;
};

// The generator of a field's seed: increment = 2 F(seed + golden + 1) + 1,
// state = increment + F(seed + golden) x multiplier, F the SplitMix64
// finaliser. Drawn output-then-advance.
Pcg32 shell_stars_rng(uint64_t seed);

// Fills the record (a count outside 0..kShellStarCapacity is clamped). Every
// count / n-th star (jittered) twinkles, every count / m-th is tinted; n or
// m of 0 or at least the count gives none.
void shell_stars_init(Shell_Stars& stars, int64_t count, float speed, float streak, float near, float far,
                      float spread, float gain, uint64_t seed, int64_t twinkle_count, int64_t tint_count);

// Moves every star towards the viewer; those passing the near limit are
// reborn at the far one. Nothing before init.
void shell_stars_update(Shell_Stars& stars, float dt);

// Appends one line streak per visible star (two more crossing lines for a
// tinted star), turned by the camera orientation. Nothing before init.
void shell_stars_draw(const Shell_Stars& stars, Renderer& renderer, const Camera& camera);

// The two fields shown behind the menu.
void menu_stars_init(Shell_Stars& near_field, Shell_Stars& far_field);

// The fixed view of the menu background and its sun.
constexpr Quat kMenuCameraOrientation{-0.06994285f, 0.0f, 0.0f, 0.99755102f};
constexpr float kMenuSunAngularRadius = 0.0045f;
Vec3 menu_sun_toward();

// Sets the plain sky (sun only) for the menu background, then draws the far
// field and the near field, in that order.
void menu_stars_draw(const Shell_Stars& near_field, const Shell_Stars& far_field, Renderer& renderer,
                     Render_Frame& frame, const Camera& camera);
