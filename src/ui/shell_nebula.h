// The drifting nebula behind the menu shell: 18 soft coloured discs in the
// interface layer that slowly approach the viewer and swell as they come.
#pragma once

#include <cstdint>

#include "core/core_rand.h"

struct Overlay_Batch;

constexpr int kNebulaPuffCount = 18;
// Depth range of a puff: born at the far end, reborn there at the near end.
constexpr float kNebulaNear = 250.0f;
constexpr float kNebulaFar = 1400.0f;

struct Nebula_Puffs {
  float direction[kNebulaPuffCount][2];  // unit vector in the screen plane
  float depth[kNebulaPuffCount];
  uint8_t colour[kNebulaPuffCount][3];  // RGB
  float scale[kNebulaPuffCount];         // 0.6..1.6
  Pcg32 rng;
  bool visible;
};

// (Re)initialises puff `index` (below kNebulaPuffCount; others are ignored)
// at `depth`: a random direction, one of the five colours and a scale.
void nebula_puff_init(Nebula_Puffs& puffs, int index, float depth);

// Start-up: the fixed generator, then each puff in order at a depth of
// 250 + 1150 u drawn just before it; marks the set visible.
void nebula_puffs_init(Nebula_Puffs& puffs);

// Every puff comes 14 depth units a second nearer; one at the near end
// starts again at the far end.
void nebula_puffs_update(Nebula_Puffs& puffs, float dt);

// The centre alpha of a puff at depth d: sin-shaped over the depth range,
// 38 in the middle and 0 at both ends.
uint8_t nebula_puff_alpha(float depth);

// Appends one soft disc per puff that is bright enough and reaches the
// 1280 x 720 canvas. Nothing when the set is not visible.
void nebula_puffs_draw(const Nebula_Puffs& puffs, Overlay_Batch& batch);
