// Terrain drawing of a scene's planets and moons seen from near: the
// scene's entry to the patch quadtree, with the patch meshes going through
// the gpu layer into the scene's GPU record and the draws into the
// renderer's list of the frame.
#pragma once

#include <string_view>

#include "core/core_math.h"
#include "terrain/terrain_params.h"

struct Gpu_Device;
struct Renderer;
struct Render_Frame;
struct Scene_Body;
struct Scene_Gpu;
struct Scene_Lighting;
struct System_Scene;

// The body's patches live in the scene's terrain map and are built by its
// worker pool; its surface texture is the one `gpu` holds for it.
// body_rotation is the body's world orientation (tilt x spin); params its
// terrain_params_for.
void terrain_draw_body(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame, Vec3i camera_mm,
                       const Scene_Body& body, Quat body_rotation, const Terrain_Params& params);

// Hands the six terrain faces of the scene's first planets and moons
// (terrain_prepare_scene), or of `body` as it comes near
// (terrain_prepare_body), to the scene's terrain workers, with staging areas
// from `gpu` to write them into.
void terrain_prepare(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device);
void terrain_prepare(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, const Scene_Body& body,
                     const Terrain_Params& params);

// The lighting's figures of the terrain body for the ground shading: sea
// level, air, ice, and the relief of `material` at the lighting's
// terrain_radius (set first).
void lighting_set_terrain(Scene_Lighting& lighting, std::string_view material, double sea_m, double air);

// Frees every patch of the scene's terrain and its meshes in `gpu` (the gpu
// layer defers the releases).
void terrain_destroy(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device);
