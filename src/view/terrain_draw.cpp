#include "view/terrain_draw.h"

#include "render/gpu_lighting.h"
#include "render/gpu_renderer.h"
#include "terrain/terrain_render.h"
#include "view/scene_gpu.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

void terrain_draw_body(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame, Vec3i camera_mm,
                       const Scene_Body& body, Quat body_rotation, const Terrain_Params& params) {
  const Scene_Body_Texture& texture = scene_gpu_body(gpu, scene, body);
  Terrain_Body_Pose pose;
  pose.key = scene_body_key(body);
  pose.position = body.position;
  pose.radius = body.radius;
  pose.colour = body.colour;
  pose.texture = texture.texture;
  pose.texture_width = texture.width;
  pose.axes[0] = body_frame_rotate(body, Vec3d{1, 0, 0}, false);
  pose.axes[1] = body_frame_rotate(body, Vec3d{0, 1, 0}, false);
  pose.axes[2] = body_frame_rotate(body, Vec3d{0, 0, 1}, false);
  pose.rotation = body_rotation;
  Terrain_Renderer_Gpu out;
  out.device = renderer.device;
  out.renderer = &renderer;
  out.frame = &frame;
  terrain_draw_body(scene.terrain, scene.terrain_builder, out, camera_mm, pose, params);
}

void lighting_set_terrain(Scene_Lighting& lighting, std::string_view material, double sea_m, double air) {
  lighting.terrain_sea_m = sea_m;
  lighting.terrain_relief = terrain_relief(material, lighting.terrain_radius);
  lighting.terrain_air = air;
  lighting.terrain_ice = material == "ice";
}

void terrain_destroy(System_Scene& scene, Gpu_Device* device) {
  Terrain_Renderer_Gpu out;
  out.device = device;
  terrain_destroy(scene.terrain, out);
}
