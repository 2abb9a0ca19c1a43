// The GPU side of one System_Scene, kept by the view beside it: the scene's
// shared meshes, its lighting block, the surface textures of its bodies (the
// small ones from the pixels the build painted, the large ones as their
// bakes finish), its sky texture and the meshes of its terrain patches. The
// scene itself holds no GPU object (its terrain map names patch meshes by
// the numbers given out here).
//
// Every entry point accepts a null device: then nothing is created and the
// record holds only the lighting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "gpu/gpu_handles.h"
#include "render/lighting.h"
#include "render/mesh.h"

struct System_Scene;
struct Scene_Body;
struct Gpu_Device;

// The surface texture of one body, or none.
struct Scene_Body_Texture {
  Gpu_Texture* texture = nullptr;
  int64_t width = 0;  // texels around the body
};

// The uploaded terrain patch meshes of a scene: the mesh named n sits in
// slot n - 1; released slots are taken again first.
struct Terrain_Meshes {
  std::vector<Mesh> slots;
  std::vector<uint64_t> free;  // names of released slots
};

struct Scene_Gpu {
  std::vector<Scene_Body_Texture> bodies;  // per body of the scene, in its order
  Gpu_Texture* sky_texture = nullptr;
  Scene_Lighting lighting;
  Mesh sphere_mesh;  // radius 0.5, 48 x 32
  Mesh small_sphere_mesh;  // radius 0.5, 12 x 8
  Mesh cube_mesh;  // side 1
  Mesh cylinder_mesh;  // radius 0.5, height 1 along y
  Terrain_Meshes terrain_meshes;
};

// Makes the record of a freshly built scene: the meshes, the lighting of its
// star, and the upload of the pixels the build painted (which the scene then
// no longer holds).
void scene_gpu_create(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene);

// Once per frame: swaps in every finished surface bake of the scene.
void tex_bakes_poll(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device);

// The texture of `body` when it is an entry of the scene's body list (found
// by its place there), else none.
const Scene_Body_Texture& scene_gpu_body(const Scene_Gpu& gpu, const System_Scene& scene, const Scene_Body& body);

// Releases everything the record holds (the gpu layer defers the releases)
// and resets it. Safe on a record never made.
void scene_gpu_destroy(Scene_Gpu& gpu, Gpu_Device* device);

// A scene with its record, as the game and the render checks make them: the
// build paints for a view only when there is a device. False when the scene
// did not build (no record made; the caller destroys both as after
// system_scene_load).
bool scene_view_load(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, const std::string& path, Vec3i origin);
bool scene_view_from_bytes(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, std::string bytes, Vec3i origin,
                           bool bake);
// Destroys both: the terrain workers are stopped first, then the patch
// meshes and the record are released, then the scene is destroyed.
void scene_view_destroy(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device);
