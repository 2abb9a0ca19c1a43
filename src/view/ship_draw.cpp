/*
 * Decides whether the player's own ship is visible from outside and draws it either as the mule
 * with animated pads or as plain boxes. The mule path advances the pad effects first and then
 * reads their directions, levels and particles to place the moving parts. Both paths share the
 * part painter, so positions are given in ship axes.
 */
#include "view/ship_draw.h"

#include <algorithm>
#include <cmath>

#include "render/renderer.h"
#include "view/ship_boxes.h"

namespace {

constexpr Vec3 kUp{0, 1, 0};

Vec3 vec3_of(const float v[3]) { return {v[0], v[1], v[2]}; }

// Shortest-arc rotation taking +y onto the unit vector v.
Quat up_onto(Vec3 v) {
  // Rounding can push the dot product of unit vectors just past 1, where acos would give NaN.
  const float c = std::clamp(dot(kUp, v), -1.0f, 1.0f);
  if (c > 0.99999f) return Quat{0, 0, 0, 1};
  // Opposite vectors have a zero cross product and so no axis; a half turn about x takes +y to -y.
  if (c < -0.99999f) return Quat{1, 0, 0, 0};
  return quat_axis_angle(normalize(cross(kUp, v)), std::acos(c));
}

}  // namespace

void mule_draw(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Ship_State& ship,
               const Pad_Effects& fx, const Ship_Meshes& meshes) {
  if (!meshes.cube || !meshes.cylinder) return;
  const Ship_Part_Painter paint{renderer, frame, to_f32(m_between(camera.position, ship.position)), ship.orientation};
  const Quat none{0, 0, 0, 1};
  const Mesh& cube = *meshes.cube;
  const Mesh& cyl = *meshes.cylinder;

  paint.draw(cube, {0, 0, 0}, {3.4f, 2.2f, 8.6f}, none, {0.55f, 0.57f, 0.6f, 1}, 0.7f, 0.5f, 0);
  paint.draw(cube, {0, 1.35f, -3.0f}, {2.0f, 0.9f, 2.2f}, none, {0.28f, 0.33f, 0.42f, 1}, 0.85f, 0.2f, 0.05f);

  for (int i = 0; i < kPadCount; ++i) {
    const Vec3 p = kPadCentres[i];
    // The arm starts on the hull side its pad lies on; a coordinate of exactly 0 counts as the
    // negative side.
    const Vec3 anchor{p.x > 0 ? 1.6f : -1.6f, 0, p.z > 0 ? 4.0f : -4.0f};
    const Vec3 arm = p - anchor;
    const float arm_len = length(arm);
    paint.draw(cyl, (anchor + p) * 0.5f, {0.28f, 0.55f * arm_len, 0.28f}, up_onto(normalize(arm)),
               {0.42f, 0.44f, 0.48f, 1}, 0.75f, 0.4f, 0);
    const Vec3 d = vec3_of(fx.dirs[i]);
    const Quat tilt = up_onto(d);
    paint.draw(cyl, p, {1.5f, 0.16f, 1.5f}, tilt, {0.34f, 0.36f, 0.41f, 1}, 0.55f, 0.65f, 0);
    // Signs from -1 to 1 become a colour position from 0 to 1, so 0 lands at 0.5.
    paint.draw(cyl, p + d * 0.14f, {1.32f, 0.05f, 1.32f}, tilt, pad_flame_colour((fx.signs[i] + 1.0f) * 0.5f), 0.25f,
               0, 5.0f * fx.levels[i] + 0.35f);
  }

  for (const Pad_Particle& s : fx.particles) {
    if (!(s.life > 0)) continue;
    // With half its life left, f is 0.5: the spark is 0.2 long and its emissive is 3.
    const float f = s.life / s.max_life;
    paint.draw(cube, vec3_of(s.pos), {0.03f, 0.05f + 0.3f * f, 0.03f}, up_onto(normalize_or(vec3_of(s.vel), kUp)),
               {s.colour[0], s.colour[1], s.colour[2], s.colour[3]}, 0.2f, 0, 6.0f * f);
  }
}

void own_ship_draw(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Own_Ship_View& view,
                   const Ship_State& ship, const Ship_Def& def, bool is_mule, float dt, Pad_Effects& fx,
                   const Ship_Meshes* meshes) {
  if (view.map_open || !view.external_view || view.bay_view_showing || view.dive_active || view.ghost_interior)
    return;
  if (!meshes) return;
  if (is_mule) {
    // Stepped only past the visibility tests, so the effects stand still while the ship is hidden.
    pad_effects_step(fx, def, dt);
    mule_draw(renderer, frame, camera, ship, fx, *meshes);
  } else if (meshes->cube && meshes->sphere && meshes->cylinder) {
    draw_ship_boxes(renderer, frame, camera, def, ship, *meshes->cube, *meshes->sphere, *meshes->cylinder);
  }
}
