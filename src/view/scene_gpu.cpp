#include "view/scene_gpu.h"

#include <functional>
#include <utility>

#include "gpu/gpu.h"
#include "view/terrain_draw.h"
#include "world/scene_sky.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "world/scene_texture.h"

namespace {

const Scene_Body_Texture kNoTexture{};

void lighting_of_star(Scene_Lighting& l, const Manifest& m) {
  l = Scene_Lighting{};
  l.ambient[0] = 0.03f;
  l.ambient[1] = 0.034f;
  l.ambient[2] = 0.046f;
  l.sun_dir[0] = l.sun_dir[1] = l.sun_dir[2] = 0;
  l.sun_color[0] = m.star.color.x;
  l.sun_color[1] = m.star.color.y;
  l.sun_color[2] = m.star.color.z;
  l.sun_intensity = 2.4f;
  l.light_count = 0;
  l.shadows = true;
}

}  // namespace

bool scene_gpu_create_step(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene) {
  if (gpu.complete) return true;
  if (!gpu.started) {
    gpu.started = true;
    // The four shared meshes in one submission.
    std::vector<Mesh_Vertex> v[4];
    std::vector<uint32_t> i[4];
    sphere_geometry(48, 32, v[0], i[0]);
    sphere_geometry(12, 8, v[1], i[1]);
    cube_geometry(v[2], i[2]);
    cylinder_geometry(v[3], i[3]);
    const Mesh_Source sources[4] = {{&v[0], &i[0]}, {&v[1], &i[1]}, {&v[2], &i[2]}, {&v[3], &i[3]}};
    std::vector<Mesh> meshes = mesh_upload_batch(device, sources);
    gpu.sphere_mesh = meshes[0];
    gpu.small_sphere_mesh = meshes[1];
    gpu.cube_mesh = meshes[2];
    gpu.cylinder_mesh = meshes[3];
    gpu.bodies.assign(scene.bodies.size(), Scene_Body_Texture{});
    for (size_t k = 0; k < scene.bodies.size(); ++k) gpu.bodies[k].width = scene.bodies[k].texture_width;
    lighting_of_star(gpu.lighting, scene.manifest);
  }

  // This step's textures: the sky first, then the bodies' in order, as many
  // as the step's bounds allow (at least one).
  std::vector<Texture_Source> sources;
  std::vector<Gpu_Texture**> into;
  uint64_t bytes = 0;
  auto room = [&](uint64_t more) {
    return sources.empty() ||
           (int64_t(sources.size()) < kSceneGpuStepTextures && bytes + more <= kSceneGpuStepBytes);
  };
  const bool sky = !scene.sky_pixels.empty();
  if (sky) {
    sources.push_back({scene.sky_pixels.data(), kSkyWidth, kSkyHeight});
    into.push_back(&gpu.sky_texture);
    bytes += scene.sky_pixels.size();
  }
  const size_t first = gpu.pixels_done;
  size_t next = first;
  for (; next < scene.body_pixels.size(); ++next) {
    const Body_Pixels& bp = scene.body_pixels[next];
    if (!scene_body_valid(scene, bp.body)) continue;
    if (!room(bp.pixels.size())) break;
    sources.push_back({bp.pixels.data(), int(bp.width), int(bp.height)});
    into.push_back(&gpu.bodies[size_t(bp.body)].texture);
    bytes += bp.pixels.size();
  }
  const std::vector<Gpu_Texture*> made = texture_create_rgba8_batch(device, sources);
  for (size_t k = 0; k < made.size(); ++k) *into[k] = made[k];
  // The pixels go as soon as they are on the device.
  if (sky) scene.sky_pixels = std::vector<uint8_t>{};
  for (size_t k = first; k < next; ++k) scene.body_pixels[k].pixels = std::vector<uint8_t>{};
  gpu.pixels_done = next;
  if (next < scene.body_pixels.size()) return false;
  scene.body_pixels = std::vector<Body_Pixels>{};
  gpu.complete = true;
  return true;
}

void scene_gpu_create(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene) {
  while (!scene_gpu_create_step(gpu, device, scene)) {
  }
}

void tex_bakes_poll(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  std::vector<std::unique_ptr<Tex_Bake>> done;
  tex_bakes_take(scene, done, kTexBakeUploadsPerPoll);
  for (std::unique_ptr<Tex_Bake>& job : done) {
    Gpu_Texture* tex = texture_create_rgba8(device, job->pixels.data(), int(job->width), int(job->height));
    if (tex) {
      if (job->body >= 0 && job->body < int64_t(gpu.bodies.size())) {
        Scene_Body_Texture& b = gpu.bodies[size_t(job->body)];
        if (b.texture) texture_release(device, b.texture);
        b.texture = tex;
        b.width = job->width;
      } else {
        texture_release(device, tex);
      }
    }
    tex_bake_free(job);
  }
}

const Scene_Body_Texture& scene_gpu_body(const Scene_Gpu& gpu, const System_Scene& scene, const Scene_Body& body) {
  const std::less<const Scene_Body*> before;
  const Scene_Body* first = scene.bodies.data();
  if (before(&body, first) || !before(&body, first + scene.bodies.size())) return kNoTexture;
  const size_t i = size_t(&body - first);
  return i < gpu.bodies.size() ? gpu.bodies[i] : kNoTexture;
}

void scene_gpu_destroy(Scene_Gpu& gpu, Gpu_Device* device) {
  for (Scene_Body_Texture& b : gpu.bodies) {
    if (b.texture) texture_release(device, b.texture);
  }
  if (gpu.sky_texture) texture_release(device, gpu.sky_texture);
  mesh_release(device, gpu.sphere_mesh);
  mesh_release(device, gpu.small_sphere_mesh);
  mesh_release(device, gpu.cube_mesh);
  mesh_release(device, gpu.cylinder_mesh);
  for (Mesh& m : gpu.terrain_meshes.slots) mesh_release(device, m);  // any the terrain left
  for (Terrain_Staging_Area& a : gpu.terrain_meshes.areas) gpu_release_transfer_buffer(device, a.buffer);
  for (Terrain_Staging_Read& r : gpu.terrain_meshes.reading) gpu_release_fence(device, r.fence);
  gpu = Scene_Gpu{};
}

bool scene_view_load(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, const std::string& path, Vec3i origin) {
  if (!system_scene_load(scene, device != nullptr, path, origin)) return false;
  scene_gpu_create(gpu, device, scene);
  return true;
}

bool scene_view_from_bytes(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, std::string bytes, Vec3i origin,
                           bool bake) {
  if (!system_scene_from_bytes(scene, device != nullptr, std::move(bytes), origin, bake)) return false;
  scene_gpu_create(gpu, device, scene);
  return true;
}

void scene_view_destroy(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  terrain_builder_destroy(scene);
  terrain_destroy(scene, gpu, device);
  scene_gpu_destroy(gpu, device);
  system_scene_destroy(scene);
}
