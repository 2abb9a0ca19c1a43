/*
 * Draws one frame of a running dive: the interior first, then what is inside it, all placed
 * relative to the camera. dive_view_draw lights and draws either the KVL level or the generated
 * boxes, then hands over to dive_draw. That in turn asks dive_drawn_machines which machines to
 * submit, and adds the shots and the entry marker. Both drawing functions do nothing while the
 * dive is inactive, and the dive itself is only read.
 */
#include "view/dive_draw.h"

#include <algorithm>

#include "render/lighting.h"
#include "render/renderer.h"
#include "view/kvl_mesh.h"
#include "world/scene_system.h"
#include "view/scene_gpu.h"

namespace {

Vec3 uniform(float s) { return Vec3{s, s, s}; }

Vec3 camera_relative(Vec3i origin, Vec3i camera, Vec3 p) { return level_camera_relative(origin, camera, p); }

void lit(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, Vec3 at, Vec3 scale, const Vec4& tint,
         float metallic, float roughness, float emissive) {
  draw_lit(renderer, frame, mesh, at, scale, tint, metallic, roughness, emissive);
}

void draw_generated_level(const Dive& dive, Renderer& renderer, Render_Frame& frame, Vec3i camera,
                          const Scene_Gpu& scene) {
  const std::vector<Dive_Box>& boxes = dive.generated_level.boxes;
  for (size_t i = 0; i < boxes.size(); ++i) {
    // The grey steps through 0.16, 0.18 and 0.20 with the index, so boxes next to each other in
    // the list differ in shade; box 4 gets 0.18.
    const float g = 0.16f + 0.02f * float(i % 3);
    draw_box_slabs(renderer, frame, scene.cube_mesh, dive.origin, camera, boxes[i], Vec4{g, 1.05f * g, 1.25f * g, 1.0f});
    if (i % 2 == 0)
      draw_ceiling_bar(renderer, frame, scene.cube_mesh, dive.origin, camera, boxes[i], Vec4{1.0f, 0.75f, 0.5f, 1.0f},
                       1.6f);
  }
}

}  // namespace

void dive_view_draw(const Dive& dive, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                    Vec3i camera_position, const Scene_Gpu& scene, double now) {
  if (!dive.active) return;
  const Vec3 offset = kvl_level_offset(dive.origin, camera_position);
  if (dive.has_level) {
    // The start time is subtracted in double and only the difference narrowed to float, so a large
    // clock value does not cost precision.
    kvl_level_lighting(lighting, dive.level, offset, float(now - dive.start_time));
    const Kvl_Mesh_Set& set = kvl_render_get(renderer.device, dive.level_name, dive.level);
    kvl_draw_parts(renderer, frame, set, dive.level, offset);
    const Kvl_Shape_Meshes shapes{scene.cube_mesh, scene.small_sphere_mesh, scene.cylinder_mesh};
    kvl_draw_shapes(renderer, frame, dive.level, shapes, offset);
  } else {
    level_lighting(lighting, dive.generated_level.boxes, offset, kDiveLevelLights);
    draw_generated_level(dive, renderer, frame, camera_position, scene);
  }
  dive_draw(dive, renderer, frame, camera_position, scene);
}

std::vector<size_t> dive_drawn_machines(const Dive& dive, const Mat4& view_proj, Vec3i camera_position) {
  std::vector<size_t> out;
  for (size_t i = 0; i < dive.machines.size(); ++i)
    if (dive.machines[i].alive) out.push_back(i);
  // A short list is returned without any view test and is already in ascending order.
  if (out.size() <= kDiveMachinesDrawnMax) return out;
  struct Near {
    float distance;
    size_t order;
  };
  // A machine's parts lie within 3 m of its centre.
  constexpr float kReach = 3.0f;
  std::vector<Near> seen;
  for (size_t i : out) {
    const Vec3 at = camera_relative(dive.origin, camera_position, dive.machines[i].position);
    // The box is camera-relative like the position it surrounds, so view_proj must also expect
    // camera-relative points.
    Box3 box;
    box.lo[0] = at.x - kReach, box.lo[1] = at.y - kReach, box.lo[2] = at.z - kReach;
    box.hi[0] = at.x + kReach, box.hi[1] = at.y + kReach, box.hi[2] = at.z + kReach;
    if (view_may_see(view_proj, box)) seen.push_back({length(at), i});
  }
  if (seen.size() > kDiveMachinesDrawnMax) {
    const auto nearer = [](const Near& a, const Near& b) {
      // Equal distances fall back to the list index, so a tie at the cut is settled the same way
      // for the same input.
      return a.distance < b.distance || (a.distance == b.distance && a.order < b.order);
    };
    // This only partitions: the nearest 64 come to the front in no particular order, and the
    // resize drops the rest. The enclosing check keeps the middle iterator inside the vector.
    std::nth_element(seen.begin(), seen.begin() + ptrdiff_t(kDiveMachinesDrawnMax), seen.end(), nearer);
    seen.resize(kDiveMachinesDrawnMax);
  }
  out.clear();
  for (const Near& n : seen) out.push_back(n.order);
  // The partition may have shuffled the indices, so sorting restores the list order callers are
  // promised.
  std::sort(out.begin(), out.end());
  return out;
}

void dive_draw(const Dive& dive, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
               const Scene_Gpu& scene) {
  if (!dive.active) return;
  const Mesh& sphere = scene.small_sphere_mesh;
  for (size_t i : dive_drawn_machines(dive, frame.view_proj, camera_position)) {
    // The three parts drawn here must stay within kReach of the centre, or a machine at the edge
    // of the view could be dropped while part of it still shows.
    const Vec3 at = camera_relative(dive.origin, camera_position, dive.machines[i].position);
    lit(renderer, frame, sphere, at, uniform(4.0f), Vec4{0.35f, 0.33f, 0.36f, 1.0f}, 0.7f, 0.4f, 0.0f);
    lit(renderer, frame, scene.cube_mesh, at, Vec3{5.5f, 1.2f, 1.2f}, Vec4{0.28f, 0.27f, 0.30f, 1.0f}, 0.7f, 0.4f,
        0.0f);
    lit(renderer, frame, sphere, at + Vec3{0.0f, 0.8f, 0.0f}, uniform(1.4f), Vec4{1.0f, 0.12f, 0.08f, 1.0f}, 0.0f,
        1.0f, 2.8f);
  }
  for (const Dive_Shot& s : dive.shots) {
    const Vec4 tint = s.from_player ? Vec4{0.4f, 0.9f, 1.0f, 1.0f} : Vec4{1.0f, 0.45f, 0.15f, 1.0f};
    lit(renderer, frame, sphere, camera_relative(dive.origin, camera_position, s.position), uniform(1.0f), tint, 0.0f,
        1.0f, 3.5f);
  }
  const Vec3 marker = camera_relative(dive.origin, camera_position, dive.spawn);
  // Purging turns the marker at the spawn point from dim grey to bright green, at the same size.
  if (dive.purged)
    lit(renderer, frame, sphere, marker, uniform(3.0f), Vec4{0.25f, 1.0f, 0.4f, 1.0f}, 0.0f, 1.0f, 3.0f);
  else
    lit(renderer, frame, sphere, marker, uniform(3.0f), Vec4{0.4f, 0.42f, 0.5f, 1.0f}, 0.0f, 1.0f, 0.5f);
}
