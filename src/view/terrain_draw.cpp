#include "view/terrain_draw.h"

#include "render/lighting.h"
#include "render/renderer.h"
#include "terrain/terrain_stream.h"
#include "view/scene_gpu.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

// The terrain's uploader for one scene: meshes through the gpu layer into
// the scene's slots, draws into the renderer's list of the current frame
// (dropped without a renderer, as while the scene is destroyed), the ground
// with the body's surface texture.
struct Scene_Terrain_Gpu final : Terrain_Gpu {
  Gpu_Device* device = nullptr;
  Terrain_Meshes* meshes = nullptr;
  Renderer* renderer = nullptr;
  Render_Frame* frame = nullptr;
  Gpu_Texture* texture = nullptr;

  Terrain_Mesh keep(const Mesh& mesh) {
    if (!meshes->free.empty()) {
      const Terrain_Mesh name = meshes->free.back();
      meshes->free.pop_back();
      meshes->slots[size_t(name - 1)] = mesh;
      return name;
    }
    meshes->slots.push_back(mesh);
    return Terrain_Mesh(meshes->slots.size());
  }
  const Mesh& mesh_of(Terrain_Mesh name) const {
    static const Mesh kNone{};
    return name >= 1 && name <= meshes->slots.size() ? meshes->slots[size_t(name - 1)] : kNone;
  }
  void queue_lit(const Terrain_Draw& d) {
    if (!renderer || !frame) return;
    draw_mesh_lit(*renderer, *frame, mesh_of(d.mesh), d.model, d.tint, d.metallic, d.roughness, 0.0f,
                  d.textured ? texture : nullptr, Vec3{0, 0, 0}, d.wire, d.index_limit, d.surface, d.surface_scale);
  }

  Terrain_Mesh upload(const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) override {
    return keep(mesh_upload(device, vertices, indices));
  }
  // One submission for the whole batch.
  std::vector<Terrain_Mesh> upload_many(std::span<const Mesh_Source> sources) override {
    std::vector<Terrain_Mesh> names;
    for (const Mesh& m : mesh_upload_batch(device, sources)) names.push_back(keep(m));
    return names;
  }
  void release(Terrain_Mesh& name) override {
    if (name >= 1 && name <= meshes->slots.size()) {
      mesh_release(device, meshes->slots[size_t(name - 1)]);
      meshes->free.push_back(name);
    }
    name = 0;
  }
  void draw_ground(const Terrain_Draw& d) override { queue_lit(d); }
  void draw_water(const Terrain_Draw& d) override { queue_lit(d); }
  int64_t sensor_view() const override { return ::sensor_view; }
};

}  // namespace

void terrain_draw_body(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame, Vec3i camera_mm,
                       const Scene_Body& body, Quat body_rotation, const Terrain_Params& params) {
  const Scene_Body_Texture& texture = scene_gpu_body(gpu, scene, body);
  Terrain_Body_Pose pose;
  pose.key = scene_body_key(body);
  pose.position = body.position;
  pose.radius = body.radius;
  pose.colour = body.colour;
  pose.textured = texture.texture != nullptr;
  pose.texture_width = texture.width;
  pose.axes[0] = body_frame_rotate(body, Vec3d{1, 0, 0}, false);
  pose.axes[1] = body_frame_rotate(body, Vec3d{0, 1, 0}, false);
  pose.axes[2] = body_frame_rotate(body, Vec3d{0, 0, 1}, false);
  pose.rotation = body_rotation;
  Scene_Terrain_Gpu out;
  out.device = renderer.device;
  out.meshes = &gpu.terrain_meshes;
  out.renderer = &renderer;
  out.frame = &frame;
  out.texture = texture.texture;
  terrain_draw_body(scene.terrain, scene.terrain_builder, out, camera_mm, pose, params);
}

void lighting_set_terrain(Scene_Lighting& lighting, std::string_view material, double sea_m, double air) {
  lighting.terrain_sea_m = sea_m;
  lighting.terrain_relief = terrain_relief(material, lighting.terrain_radius);
  lighting.terrain_air = air;
  lighting.terrain_ice = material == "ice";
}

void terrain_destroy(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  Scene_Terrain_Gpu out;
  out.device = device;
  out.meshes = &gpu.terrain_meshes;
  terrain_destroy(scene.terrain, out);
}
