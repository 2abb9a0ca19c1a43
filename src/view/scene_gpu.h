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
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "gpu/gpu_handles.h"
#include "render/lighting.h"
#include "render/mesh.h"
#include "world/scene_texture.h"

struct System_Scene;
struct Scene_Body;
struct Gpu_Device;
struct Gpu_Fence;

// The surface texture of one body, or none.
struct Scene_Body_Texture {
  Gpu_Texture* texture = nullptr;
  int64_t width = 0;  // texels around the body
};

// Upload memory for terrain patches: a transfer buffer, mapped once and
// filled again and again (by a terrain worker or the main thread).
struct Terrain_Staging_Area {
  Gpu_Transfer_Buffer* buffer = nullptr;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// A submission whose copies read staging areas, with the fence that says
// when they may be filled again.
struct Terrain_Staging_Read {
  Gpu_Fence* fence = nullptr;
  std::vector<uint64_t> areas;
};

// The uploaded terrain patch meshes of a scene: the mesh named n sits in
// slot n - 1; released slots are taken again first. Beside them the ring of
// staging areas their bytes come through: area n sits in areas[n - 1] and is
// idle, handed out, or read by a submission not yet finished.
struct Terrain_Meshes {
  std::vector<Mesh> slots;
  std::vector<uint64_t> free;  // names of released slots
  std::vector<Terrain_Staging_Area> areas;
  std::vector<uint64_t> idle;  // names of areas free to hand out
  std::deque<Terrain_Staging_Read> reading;  // oldest first
};

// A finished surface bake on its way to the device (see tex_bakes_poll).
struct Tex_Bake_Upload {
  std::unique_ptr<Tex_Bake> job;
  Gpu_Texture* texture = nullptr;  // made with its first rows
  int64_t rows_done = 0;
};

// Moved, never copied: it owns what it names on the device.
struct Scene_Gpu {
  Scene_Gpu() = default;
  Scene_Gpu(const Scene_Gpu&) = delete;
  Scene_Gpu& operator=(const Scene_Gpu&) = delete;
  Scene_Gpu(Scene_Gpu&&) = default;
  Scene_Gpu& operator=(Scene_Gpu&&) = default;

  std::vector<Scene_Body_Texture> bodies;  // per body of the scene, in its order
  Gpu_Texture* sky_texture = nullptr;
  Scene_Lighting lighting;
  Mesh sphere_mesh;  // radius 0.5, 48 x 32
  Mesh small_sphere_mesh;  // radius 0.5, 12 x 8
  Mesh cube_mesh;  // side 1
  Mesh cylinder_mesh;  // radius 0.5, height 1 along y
  Terrain_Meshes terrain_meshes;
  // How far the record is made (see scene_gpu_create_step).
  bool started = false;  // the meshes and the lighting are there
  size_t pixels_done = 0;  // the scene's body_pixels entries uploaded
  bool complete = false;
  std::vector<Tex_Bake_Upload> bake_uploads;  // oldest first (a few at most)
  Gpu_Transfer_Buffer* bake_staging = nullptr;  // kTexBakeUploadBytes, made with the record when it has bakes
};

// Makes the record of a freshly built scene: the meshes, the lighting of its
// star, and the upload of the pixels the build painted (which the scene then
// no longer holds).
void scene_gpu_create(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene);

// The same in steps that each fit a frame, for a system of very many
// textured bodies: each step makes at most kSceneGpuStepTextures textures of
// at most kSceneGpuStepBytes of pixels together (always at least one), in one
// submission; the first step also makes the meshes and the lighting. True
// once the record is complete (a further call does nothing). A system with
// its sky and up to a dozen small textures takes one step.
constexpr int64_t kSceneGpuStepTextures = 16;
constexpr uint64_t kSceneGpuStepBytes = 12u << 20;
bool scene_gpu_create_step(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene);

// Once per frame: finished surface bakes of the scene go up to the device,
// at most kTexBakeUploadBytes of their texels a frame in one submission (a
// 1024 x 512 bake over four frames), and each replaces its body's texture
// once the whole of it is there. Texels written to fresh memory, by the
// copy into the transfer buffer and by the driver's copy into the texture,
// cost far more than their bytes suggest on some machines, and a frame that
// made whole textures of several bakes took many usual frames. A poll takes
// finished bakes from the scene only while fewer than
// kTexBakeUploadsPerPoll wait in `bake_uploads` (the others wait in the
// scene).
constexpr size_t kTexBakeUploadsPerPoll = 2;
constexpr uint64_t kTexBakeUploadBytes = 512 * 1024;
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
