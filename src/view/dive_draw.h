// The dive's view: the interior's lighting and geometry, then the machines,
// shots and the entry marker, all relative to the camera, drawn from the
// running dive itself.
#pragma once

#include <cstddef>
#include <vector>

#include "core/core_math.h"
#include "session/session_dive.h"
#include "view/level_draw.h"

struct Renderer;
struct Render_Frame;
struct Scene_Lighting;
struct Scene_Gpu;

// A dive may hold a thousand machines; a frame draws at most this many of
// them (three draws each), the nearest in view. A level with no more than
// this draws every machine, seen or not.
constexpr size_t kDiveMachinesDrawnMax = 64;

// The dive view of the world pass: replaces the frame's lighting, draws the
// level (interior meshes and loose volumes of a KVL level, or the generated
// level's slabs and ceiling strips), then dive_draw.
void dive_view_draw(const Dive& dive, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                    Vec3i camera_position, const Scene_Gpu& scene, double now);
// The living machines a frame draws, as places in dive.machines in list
// order: all of them up to kDiveMachinesDrawnMax, else that many of those in
// view of view_proj, the nearest to the camera.
std::vector<size_t> dive_drawn_machines(const Dive& dive, const Mat4& view_proj, Vec3i camera_position);
// Machines, shots and the entry marker.
void dive_draw(const Dive& dive, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
               const Scene_Gpu& scene);
