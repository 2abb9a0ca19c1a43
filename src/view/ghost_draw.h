// The ghost run's drawing: the approach objects in the normal world and the
// ride's interior, which replaces the world while riding. It draws a plain
// record the game fills from its run each frame.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_math.h"
#include "session/session_ghost.h"
#include "view/level_draw.h"

struct Renderer;
struct Render_Frame;
struct Scene_Lighting;
struct Scene_Gpu;

// A living machine of the facility: interior metres and its level (1..6).
struct Ghost_Draw_Machine {
  Vec3 position;
  int64_t level = 0;
};

struct Ghost_Draw {
  Ghost_Phase phase = Ghost_Phase::None;
  Vec3i target;       // world mm: the facility, the interior's origin
  std::vector<Level_Shot> defence_shots;  // target-relative metres
  Vec3 transceiver;                       // target-relative metres
  std::vector<Level_Box> boxes;           // the interior
  std::vector<int64_t> clearance;         // per box
  std::vector<uint8_t> allowed;           // per box: 1 where the host's level reaches it
  std::vector<Ghost_Draw_Machine> machines;
  std::vector<Level_Shot> ride_shots;     // interior metres
  Vec3 core_point;
  int64_t core_hits = 0;
  Vec3 panel_point;
  bool has_panel = false;
};

// The approach's objects in the normal world (approach and planted phases):
// defence shots and the planted transceiver.
void ghost_approach_draw(const Ghost_Draw& run, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
                         const Scene_Gpu& scene);
// The ride's view, which replaces the world in the riding phase: the interior's
// lighting, the boxes (dark red where the host may not go), the clearance
// strips, the machines, the panel, the core and the shots.
void ghost_view_draw(const Ghost_Draw& run, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                     Vec3i camera_position, const Scene_Gpu& scene);
