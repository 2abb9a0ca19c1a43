// The dive's view: the interior's lighting and geometry, then the machines,
// shots and the entry marker, all relative to the camera, drawn from the
// running dive itself.
#pragma once

#include "core/core_math.h"
#include "session/session_dive.h"
#include "view/level_draw.h"

struct Renderer;
struct Render_Frame;
struct Scene_Lighting;
struct Scene_Gpu;

// The dive view of the world pass: replaces the frame's lighting, draws the
// level (interior meshes and loose volumes of a KVL level, or the generated
// level's slabs and ceiling strips), then dive_draw.
void dive_view_draw(const Dive& dive, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                    Vec3i camera_position, const Scene_Gpu& scene, double now);
// Machines, shots and the entry marker.
void dive_draw(const Dive& dive, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
               const Scene_Gpu& scene);
