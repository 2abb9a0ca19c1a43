/*
 * Draws a ghost run from its current phase. ghost_approach_draw works in the Approach and Planted
 * phases and ghost_view_draw in Riding, so at most one of them draws for a given state; both place
 * things relative to run.target. duel_draw ignores the phase, depends on the duel being active and
 * writes text to the overlay. In the ride, a box's index also selects its entries in run.allowed
 * and run.clearance, and either list may be shorter than the box list.
 */
#include "view/ghost_draw.h"

#include <array>
#include <string>

#include "render/lighting.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "view/kvl_mesh.h"
#include "world/scene_system.h"
#include "view/scene_gpu.h"

namespace {

Vec3 uniform(float s) { return Vec3{s, s, s}; }

const Vec4 kDisallowedWall{0.3f, 0.08f, 0.07f, 1.0f};
// Read from the high byte down, this is alpha 255, blue 255, green 200, red 120: an opaque light
// blue.
constexpr uint32_t kDuelColour = 0xFFFFC878u;  // 0xAABBGGRR
constexpr uint32_t kDuelHintColour = 0xC8AA968Cu;

Vec4 wall_tint(const Ghost_Run& run, size_t i) {
  // The size test must come first, as it guards the index. A box without an entry counts as
  // disallowed.
  if (i >= run.allowed.size() || run.allowed[i] == 0) return kDisallowedWall;
  const float g = 0.15f + 0.02f * float(i % 3);
  return Vec4{g, 1.1f * g, 1.3f * g, 1.0f};
}

// Light blue at clearance 0 to red at clearance 5.
Vec4 clearance_tint(int64_t clearance) {
  // Clearance 2 gives a = 0.4 and the colour (0.64, 0.6, 0.72). Nothing is clamped, so values
  // outside 0 to 5 run past both end colours.
  const float a = float(clearance) / 5.0f;
  return Vec4{0.4f + 0.6f * a, 0.8f - 0.5f * a, 1.0f - 0.7f * a, 1.0f};
}

}  // namespace

void ghost_approach_draw(const Ghost_Run& run, Renderer& renderer, Render_Frame& frame, Vec3i camera_position,
                         const Scene_Gpu& scene) {
  if (run.phase != Ghost_Phase::Approach && run.phase != Ghost_Phase::Planted) return;
  const Mesh& sphere = scene.small_sphere_mesh;
  for (const Dive_Shot& s : run.defence_shots)
    draw_lit(renderer, frame, sphere, level_camera_relative(run.target, camera_position, s.position), uniform(3.0f),
             Vec4{1.0f, 0.35f, 0.1f, 1.0f}, 0.0f, 1.0f, 4.0f);
  // The shots above are drawn in both phases, the transceiver only once it is planted.
  if (run.phase == Ghost_Phase::Planted)
    draw_lit(renderer, frame, sphere, level_camera_relative(run.target, camera_position, run.transceiver),
             uniform(8.0f), Vec4{0.3f, 1.0f, 0.5f, 1.0f}, 0.0f, 1.0f, 3.0f);
}

void ghost_view_draw(const Ghost_Run& run, Renderer& renderer, Render_Frame& frame, Scene_Lighting& lighting,
                     Vec3i camera_position, const Scene_Gpu& scene) {
  if (run.phase != Ghost_Phase::Riding) return;
  const Vec3i origin = run.target;
  level_lighting(lighting, run.level.boxes, kvl_level_offset(origin, camera_position), kGhostLevelLights);

  const Mesh& cube = scene.cube_mesh;
  const Mesh& sphere = scene.small_sphere_mesh;
  const std::vector<Dive_Box>& boxes = run.level.boxes;
  for (size_t i = 0; i < boxes.size(); ++i) {
    draw_box_slabs(renderer, frame, cube, origin, camera_position, boxes[i], wall_tint(run, i));
    // Strips go to boxes 1, 3, 5 and so on, so a level with a single box has none.
    if (i % 2 == 1) {
      // A box with no clearance entry reads as 0 and gets the light blue strip.
      const int64_t c = i < run.clearance.size() ? run.clearance[i] : 0;
      draw_ceiling_bar(renderer, frame, cube, origin, camera_position, boxes[i], clearance_tint(c), 1.4f);
    }
  }

  for (const Ghost_Machine& m : run.machines) {
    if (!m.alive) continue;
    const float t = float(m.level);
    // Size and brightness grow with the level: level 4 gives a body scale of 5 and a grey of 0.54,
    // level 0 gives 3 and 0.3.
    const float s = 0.5f * t + 3.0f;
    const float g = 0.3f + 0.06f * t;
    const Vec3 at = level_camera_relative(origin, camera_position, m.position);
    draw_lit(renderer, frame, sphere, at, uniform(s), Vec4{g, g, 1.05f * g, 1.0f}, 0.7f, 0.4f, 0.0f);
    draw_lit(renderer, frame, cube, at, Vec3{1.4f * s, 0.3f * s, 0.3f * s}, Vec4{0.9f * g, 0.9f * g, g, 1.0f}, 0.7f,
             0.4f, 0.0f);
    // The eye is amber up to level 3 and red from level 4.
    const Vec4 eye = m.level < 4 ? Vec4{1.0f, 0.7f, 0.15f, 1.0f} : Vec4{1.0f, 0.12f, 0.08f, 1.0f};
    // The eye's height follows the body scale, so it rises with larger machines: 1.25 m above the
    // centre at level 4.
    draw_lit(renderer, frame, sphere, level_camera_relative(origin, camera_position, m.position + Vec3{0, 0.25f * s, 0}),
             uniform(1.2f), eye, 0.0f, 1.0f, 2.6f);
  }

  if (run.has_panel) {
    const Vec3 at = level_camera_relative(origin, camera_position, run.panel_point);
    draw_lit(renderer, frame, cube, at, Vec3{5.0f, 3.0f, 0.8f}, Vec4{0.9f, 0.65f, 0.2f, 1.0f}, 0.2f, 0.6f, 1.2f);
    draw_lit(renderer, frame, cube, at, Vec3{1.2f, 5.5f, 0.5f}, Vec4{0.3f, 0.3f, 0.34f, 1.0f}, 0.7f, 0.4f, 0.0f);
  }

  const Vec3 core = level_camera_relative(origin, camera_position, run.core_point);
  // The core glows brighter with each hit: 1.6 untouched, 2.2 after 6 hits, 2.8 after 12. The
  // product is formed in float, so the division does not truncate.
  draw_lit(renderer, frame, sphere, core, uniform(7.0f), Vec4{0.9f, 0.1f, 0.12f, 1.0f}, 0.1f, 0.8f,
           1.6f + 1.2f * float(run.core_hits) / 12.0f);
  const Vec4 bar{0.25f, 0.22f, 0.24f, 1.0f};
  draw_lit(renderer, frame, cube, core, Vec3{10.0f, 1.5f, 1.5f}, bar, 0.7f, 0.4f, 0.0f);
  draw_lit(renderer, frame, cube, core, Vec3{1.5f, 10.0f, 1.5f}, bar, 0.7f, 0.4f, 0.0f);

  for (const Dive_Shot& s : run.ride_shots) {
    const Vec4 tint = s.from_player ? Vec4{0.4f, 0.9f, 1.0f, 1.0f} : Vec4{1.0f, 0.45f, 0.15f, 1.0f};
    draw_lit(renderer, frame, sphere, level_camera_relative(origin, camera_position, s.position), uniform(1.0f), tint,
             0.0f, 1.0f, 3.5f);
  }
}

void duel_draw(const Ghost_Run& run, Overlay_Batch& overlay, std::string_view fire_key) {
  if (!run.duel.active) return;
  const std::array<std::string, 4> lines = duel_lines(run, fire_key);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first three lines share the main colour; the fourth is the dimmer, partly transparent
    // hint.
    const uint32_t colour = i < 3 ? kDuelColour : kDuelHintColour;
    // The line goes in as an argument to %s, so a percent sign in it is printed and not read as a
    // format. Rows are 26 units apart: 280, 306, 332, 358.
    text_printf(overlay, 430.0f, 280.0f + 26.0f * float(i), 2.0f, colour, "%s", lines[i].c_str());
  }
}
