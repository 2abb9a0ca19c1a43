// The GPU frame of the main loop: the frame's lighting block (headlights,
// shadow range) and, with the renderer, the world pass and the overlay.
#pragma once

#include "core/core_math.h"
#include "flight/flight_ship.h"
#include "render/gpu_lighting.h"

// The ship's two headlights as spot lights, relative to `camera` (mm), while
// the block has room; a full block takes none, one with 15 only the left.
void add_ship_headlights(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera);

// The lighting block of a frame with a loaded star system: origin at the
// ship, shadow range from the ground clearance (-1 unknown: the renderer's
// default), no lights but the headlights (when on and not in the bay).
void frame_lighting_setup(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera, double ground_clearance,
                          bool headlights);
