/*
 * Turns boxes and points in level metres into lit cube draws and scene lighting. The box functions
 * work out centres and sizes in level space, pass each centre through level_camera_relative and
 * queue the result with draw_lit, which expects a position that is already camera-relative.
 */
#include "view/level_draw.h"

#include "render/lighting.h"
#include "render/renderer.h"

namespace {

Vec3 box_centre(const Dive_Box& box) { return (box.min + box.max) * 0.5f; }
Vec3 box_half(const Dive_Box& box) { return (box.max - box.min) * 0.5f; }

}  // namespace

Vec3 level_camera_relative(Vec3i origin, Vec3i camera, Vec3 p) {
  // Subtracting in integer millimetres and narrowing to 32-bit floats last keeps small distances
  // exact far from the world origin.
  return to_f32(m_between(camera, origin + mm_from_m(to_f64(p))));
}

void draw_lit(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, Vec3 at, Vec3 scale, const Vec4& tint,
              float metallic, float roughness, float emissive) {
  const Mat4 model = mat4_translation(at) * mat4_scale(scale);
  draw_mesh_lit(renderer, frame, mesh, model, tint, metallic, roughness, emissive, nullptr, Vec3{0, 0, 0}, false, 0,
                Vec4{0, 0, 0, 0}, 0.0f);
}

void draw_box_slabs(Renderer& renderer, Render_Frame& frame, const Mesh& cube, Vec3i origin, Vec3i camera,
                    const Dive_Box& box, const Vec4& tint) {
  const Vec3 c = box_centre(box);
  const Vec3 h = box_half(box);
  const Vec3 lo = box.min, hi = box.max;
  // Adding 1.2 m at both ends lets neighbouring slabs overlap at the edges, leaving no gap in the
  // corners: a box 10 m wide gives 2 * 5 + 2.4 = 12.4 m.
  const float wx = 2.0f * h.x + 2.4f, wy = 2.0f * h.y + 2.4f, wz = 2.0f * h.z + 2.4f;
  const struct {
    Vec3 centre, scale;
  } slabs[6] = {
      {{c.x, hi.y + 0.6f, c.z}, {wx, 1.2f, wz}}, {{c.x, lo.y - 0.6f, c.z}, {wx, 1.2f, wz}},
      {{hi.x + 0.6f, c.y, c.z}, {1.2f, wy, wz}}, {{lo.x - 0.6f, c.y, c.z}, {1.2f, wy, wz}},
      {{c.x, c.y, hi.z + 0.6f}, {wx, wy, 1.2f}}, {{c.x, c.y, lo.z - 0.6f}, {wx, wy, 1.2f}},
  };
  for (const auto& slab : slabs)
    draw_lit(renderer, frame, cube, level_camera_relative(origin, camera, slab.centre), slab.scale, tint, 0.25f, 0.75f,
             0.0f);
}

void draw_ceiling_bar(Renderer& renderer, Render_Frame& frame, const Mesh& cube, Vec3i origin, Vec3i camera,
                      const Dive_Box& box, const Vec4& tint, float emissive) {
  const Vec3 c = box_centre(box);
  const Vec3 h = box_half(box);
  // 1.2 times the half-width is 60% of the full width, so a 10 m box gets a 6 m strip.
  draw_lit(renderer, frame, cube, level_camera_relative(origin, camera, Vec3{c.x, box.max.y - 0.4f, c.z}),
           Vec3{1.2f * h.x, 0.3f, 2.0f}, tint, 0.0f, 1.0f, emissive);
}

void level_lighting(Scene_Lighting& lighting, std::span<const Dive_Box> boxes, Vec3 offset,
                    const Level_Light_Palette& palette) {
  generated_level_lighting(lighting, boxes.data(), boxes.size(), offset, palette);
}
