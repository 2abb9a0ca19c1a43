// The dive's view: the interior's lighting and geometry, then the machines,
// shots and the entry marker, all relative to the camera. It draws a plain
// record the game fills from its running dive each frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "view/level_draw.h"

struct Kvl;
struct Renderer;
struct Render_Frame;
struct Scene_Lighting;
struct Scene_Gpu;

// A dive may hold a thousand machines; a frame draws at most this many of
// them (three draws each), the nearest in view. A level with no more than
// this draws every machine, seen or not.
constexpr size_t kDiveMachinesDrawnMax = 64;

struct Dive_Draw {
  bool active = false;
  Vec3i origin;              // world mm: the level's origin
  const Kvl* level = nullptr;  // a KVL level, valid while the dive runs; nullptr: the generated one
  std::string level_name;    // the KVL level's cache name
  double start_time = 0;     // frame clock seconds when the dive began
  std::vector<Level_Box> boxes;   // the generated level
  std::vector<Vec3> machines;     // the living machines, level metres
  std::vector<Level_Shot> shots;
  Vec3 spawn;                // entry point, level metres
  bool purged = false;
};

// The dive view of the world pass: replaces the frame's lighting, draws the
// level (interior meshes and loose volumes of a KVL level, or the generated
// level's slabs and ceiling strips), then dive_draw.
void dive_view_draw(const Dive_Draw& dive, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                    Vec3i camera_position, const Scene_Gpu& scene, double now);
// The machines a frame draws, as places in dive.machines in list order: all of
// them up to kDiveMachinesDrawnMax, else that many of those in view of
// view_proj, the nearest to the camera.
std::vector<size_t> dive_drawn_machines(const Dive_Draw& dive, const Mat4& view_proj, Vec3i camera_position);
// Machines, shots and the entry marker.
void dive_draw(const Dive_Draw& dive, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
               const Scene_Gpu& scene);
