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

void scene_gpu_create(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene) {
  gpu.sphere_mesh = generate_sphere_vertices(device, 48, 32);
  gpu.small_sphere_mesh = generate_sphere_vertices(device, 12, 8);
  gpu.cube_mesh = generate_cube_vertices(device);
  gpu.cylinder_mesh = generate_cylinder_vertices(device);

  if (!scene.sky_pixels.empty()) {
    gpu.sky_texture = texture_create_rgba8(device, scene.sky_pixels.data(), kSkyWidth, kSkyHeight);
  }
  scene.sky_pixels = std::vector<uint8_t>{};

  gpu.bodies.assign(scene.bodies.size(), Scene_Body_Texture{});
  for (size_t i = 0; i < scene.bodies.size(); ++i) gpu.bodies[i].width = scene.bodies[i].texture_width;
  for (const Body_Pixels& bp : scene.body_pixels) {
    if (!scene_body_valid(scene, bp.body)) continue;
    gpu.bodies[size_t(bp.body)].texture = texture_create_rgba8(device, bp.pixels.data(), int(bp.width), int(bp.height));
  }
  scene.body_pixels = std::vector<Body_Pixels>{};

  lighting_of_star(gpu.lighting, scene.manifest);
}

void tex_bakes_poll(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  std::vector<std::unique_ptr<Tex_Bake>> done;
  tex_bakes_take(scene, done);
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
