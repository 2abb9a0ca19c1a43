/*
 * Draws a drifting field of soft coloured puffs that swell as they come nearer. nebula_puffs_init
 * seeds the generator and places the puffs, so it comes first; nebula_puffs_update then lowers
 * each depth and starts a puff afresh at the far end, and nebula_puffs_draw projects them onto a
 * 1280 x 720 canvas.
 */
#include "ui/shell_nebula.h"

#include <cmath>

#include "core/core_colour.h"
#include "core/core_math.h"
#include "render/overlay_text.h"

namespace {

constexpr uint8_t kPuffColours[5][3] = {
    {168, 44, 64}, {198, 74, 138}, {146, 52, 158}, {58, 84, 196}, {92, 62, 184},
};
constexpr float kDriftSpeed = 14.0f;  // depth units per second

}  // namespace

void nebula_puff_init(Nebula_Puffs& p, int i, float depth) {
  if (i < 0 || i >= kNebulaPuffCount) return;
  const float angle = 2.0f * kPiF * p.rng.unit();
  p.direction[i][0] = std::cos(angle);
  p.direction[i][1] = std::sin(angle);
  p.depth[i] = depth;
  // The modulo keeps the index inside the five colours even if the product comes out as 5.
  const int c = int(std::floor(5.0f * p.rng.unit())) % 5;
  for (int k = 0; k < 3; ++k) p.colour[i][k] = kPuffColours[c][k];
  p.scale[i] = p.rng.unit() + 0.6f;
}

void nebula_puffs_init(Nebula_Puffs& p) {
  p.rng = Pcg32{0xFD8CEF7CDA67746DULL, 0x22D516FFEAA6ABEFULL};
  for (int i = 0; i < kNebulaPuffCount; ++i) {
    const float depth = kNebulaNear + (kNebulaFar - kNebulaNear) * p.rng.unit();
    nebula_puff_init(p, i, depth);
  }
  p.visible = true;
}

void nebula_puffs_update(Nebula_Puffs& p, float dt) {
  for (int i = 0; i < kNebulaPuffCount; ++i) {
    p.depth[i] -= kDriftSpeed * dt;
    if (p.depth[i] <= kNebulaNear) nebula_puff_init(p, i, kNebulaFar);
  }
}

uint8_t nebula_puff_alpha(float d) {
  // Half a sine over the depth range: 0 at both ends and 1 halfway, where the alpha peaks at 38,
  // so a puff restarted at the far end does not pop in.
  const float b = std::sin(kPiF * (1.0f + (d - kNebulaNear) / -(kNebulaFar - kNebulaNear)));
  if (!(b > 0.01f)) return 0;
  return uint8_t(std::floor(std::fmin(b, 1.0f) * 38.0f));
}

void nebula_puffs_draw(const Nebula_Puffs& p, Overlay_Batch& batch) {
  if (!p.visible) return;
  for (int i = 0; i < kNebulaPuffCount; ++i) {
    const float d = p.depth[i];
    const uint8_t alpha = nebula_puff_alpha(d);
    if (alpha == 0) continue;
    const float s = 371000.0f / d;
    const float radius = 247000.0f / d * p.scale[i];
    const float cx = p.direction[i][0] * s + 640.0f, cy = p.direction[i][1] * s + 360.0f;
    // Skips a puff only when its whole disc lies off the canvas.
    if (cx < -radius || cx > 1280.0f + radius || cy < -radius || cy > 720.0f + radius) continue;
    ui_soft_disc(batch, cx, cy, radius, rgba_pack(p.colour[i][0], p.colour[i][1], p.colour[i][2]), alpha);
  }
}
