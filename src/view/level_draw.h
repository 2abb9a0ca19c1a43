// Drawing pieces shared by the interiors of generated levels (the dive's and
// the ghost run's): lit primitives at level points, the six wall slabs of a
// box, the strip under a box's ceiling, and the interior's lighting.
#pragma once

#include <span>

#include "core/core_math.h"
#include "session/session_dive_level.h"
#include "view/kvl_mesh.h"

struct Renderer;
struct Render_Frame;
struct Mesh;
struct Scene_Lighting;

// Camera-relative metres of a level point: level metres to whole millimetres
// around the origin (saturating), then the exact millimetre difference.
Vec3 level_camera_relative(Vec3i origin, Vec3i camera, Vec3 p);

// One lit primitive at `at` (camera-relative), scaled, without rotation or texture.
void draw_lit(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, Vec3 at, Vec3 scale, const Vec4& tint,
              float metallic, float roughness, float emissive);

// Top, bottom, +x, -x, +z, -z: cubes 1.2 m thick whose inner side lies on the
// face, 2.4 m longer than the box along the face; metallic 0.25, roughness 0.75.
void draw_box_slabs(Renderer& renderer, Render_Frame& frame, const Mesh& cube, Vec3i origin, Vec3i camera,
                    const Dive_Box& box, const Vec4& tint);

// The strip (1.2 half-width, 0.3, 2.0) just under the box's ceiling; metallic 0, roughness 1.
void draw_ceiling_bar(Renderer& renderer, Render_Frame& frame, const Mesh& cube, Vec3i origin, Vec3i camera,
                      const Dive_Box& box, const Vec4& tint, float emissive);

// The lighting of a generated level of `boxes` whose origin sits at `offset`
// (camera-relative metres), in the palette's colours.
void level_lighting(Scene_Lighting& lighting, std::span<const Dive_Box> boxes, Vec3 offset,
                    const Level_Light_Palette& palette);
