// The ghost run's drawing: the approach objects in the normal world and the
// ride's interior, which replaces the world while riding, and the signal
// duel's text, all drawn from the run itself.
#pragma once

#include <string_view>

#include "core/core_math.h"
#include "session/session_ghost.h"
#include "view/level_draw.h"

struct Overlay_Batch;
struct Renderer;
struct Render_Frame;
struct Scene_Lighting;
struct Scene_Gpu;

// The approach's objects in the normal world (approach and planted phases):
// defence shots and the planted transceiver.
void ghost_approach_draw(const Ghost_Run& run, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
                         const Scene_Gpu& scene);
// The ride's view, which replaces the world in the riding phase: the interior's
// lighting, the boxes (dark red where the host may not go), the clearance
// strips, the machines, the panel, the core and the shots.
void ghost_view_draw(const Ghost_Run& run, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                     Vec3i camera_position, const Scene_Gpu& scene);

// Draws the duel's four lines at x 430 on the 1280 x 720 canvas, y 280 to 358.
void duel_draw(const Ghost_Run& run, Overlay_Batch& overlay, std::string_view fire_key = "SPACE");
