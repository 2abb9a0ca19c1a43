// The pad hull "mule": four grip pads of six thrusters each, the choice
// between it and the default hull, and the pads' moving discs and sparks.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/core_math.h"
#include "flight/flight_ship.h"

// "mule": 14000 kg, 4 x 3 x 10 m, 24 thrusters (pad by pad; names repeat).
Ship_Def ship_def_mule();

// Rebuilds the player's hull when the wanted one differs from the current:
// the mule exactly when the loadout names "mule" (no loadout: the default).
// `is_mule` is the run's flag of the current hull. True when the hull was
// rebuilt, so the caller resets the pad effects.
bool ship_hull_select(Ship_Def& def, bool& is_mule, bool has_loadout, std::string_view loadout_hull);

// Pad centres in ship axes, pad i fed by thrusters 6i .. 6i + 5.
constexpr int kPadCount = 4;
constexpr Vec3 kPadCentres[kPadCount] = {{-3.2f, 0, -3.8f}, {3.2f, 0, -3.8f}, {-3.2f, 0, 3.8f}, {3.2f, 0, 3.8f}};
constexpr int kPadSparkCount = 64;
constexpr uint64_t kPadRngStart = 0x9E3779B97F4A7C15ULL;

// One exhaust spark, in ship axes (it moves with the ship).
struct Pad_Particle {
  float pos[3];     // m, from the ship's centre
  float vel[3];     // m/s
  float life;       // s left; 0 or less: the slot is free
  float max_life;   // s, the fade reference
  float colour[4];  // RGBA; may exceed 1
};

// The pads' thrust effects, one for the whole run; frozen while the mule is
// not drawn.
struct Pad_Effects {
  float dirs[kPadCount][3];  // unit disc axis per pad, within 1.22 rad of +y
  float signs[kPadCount];    // smoothed sense of the pad's thrust, -1 (down) .. 1 (up)
  float levels[kPadCount];   // smoothed thrust level, 0..1
  Pad_Particle particles[kPadSparkCount];
  float emit_accum;          // sparks owed, with a fraction
  uint64_t rng;              // xorshift state
};

// Start values: everything 0, discs up, the generator at its start state.
void pad_effects_reset(Pad_Effects& fx);

// One xorshift step (13, 7, 17) and the uniform in [0, 1) taken from it.
float pad_rng_unit(uint64_t& x);

// Flame colour for a blend k in 0..1: orange at 0 (pushing down), pale blue at 1.
Vec4 pad_flame_colour(float k);

// Advances the pads toward the thrust of the last allocation and ages and
// spawns sparks. dt is the simulation step.
void pad_effects_step(Pad_Effects& fx, const Ship_Def& def, float dt);
