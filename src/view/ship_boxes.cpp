/*
 * Builds the outside view of a ship from a few stretched and tinted primitives, then adds one glow
 * for each thruster that passes the throttle and condition test. The ship's centre is first made
 * relative to the camera, and the painter carries each part from ship axes into that frame. Part
 * positions below are therefore offsets along the ship's own axes.
 */
#include "view/ship_boxes.h"

#include <cmath>

#include "flight/flight_ship.h"
#include "render/renderer.h"

namespace {

constexpr float kGlowMinThrottle = 0.03f;

}  // namespace

void Ship_Part_Painter::draw(const Mesh& mesh, Vec3 p, Vec3 scale, Quat turn, const Vec4& tint, float metallic,
                             float roughness, float emissive) const {
  Trs trs;
  trs.translation = c + rotate(R, p);
  trs.rotation = R * turn;
  trs.scale = scale;
  draw_mesh_lit(renderer, frame, mesh, mat4_from_trs(trs), tint, metallic, roughness, emissive, nullptr,
                Vec3{0, 0, 0}, false, 0, Vec4{0, 0, 0, 0}, 0.0f);
}

void draw_ship_boxes(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Ship_Def& def,
                     const Ship_State& ship, const Mesh& hull_mesh, const Mesh& canopy_mesh, const Mesh& nacelle_mesh) {
  Ship_Part_Painter p{renderer, frame, to_f32(m_between(camera.position, ship.position)), ship.orientation};
  const Quat none{0, 0, 0, 1};
  // The cylinder's axis (y) laid along the ship.
  const float h = std::sin(kPiF / 4);
  // A 90 degree turn about x, built from the half angle of 45 degrees; it carries y onto z.
  const Quat along{h, 0, 0, std::cos(kPiF / 4)};
  const Vec4 nacelle{0.40f, 0.42f, 0.48f, 1};

  p.draw(hull_mesh, {0, 0, 0.4f}, {2.6f, 1.6f, 6.4f}, none, {0.60f, 0.63f, 0.68f, 1}, 0.7f, 0.4f, 0);
  p.draw(canopy_mesh, {0, 0.5f, -2.6f}, {1.6f, 1.2f, 2.0f}, none, {0.25f, 0.30f, 0.40f, 1}, 0.9f, 0.15f, 0.1f);
  p.draw(nacelle_mesh, {-1.1f, 0, 3.2f}, {1.1f, 1.1f, 1.8f}, along, nacelle, 0.8f, 0.3f, 0);
  p.draw(nacelle_mesh, {1.1f, 0, 3.2f}, {1.1f, 1.1f, 1.8f}, along, nacelle, 0.8f, 0.3f, 0);

  for (const Thruster& t : def.thrusters) {
    // The negated comparisons also skip a NaN throttle or condition.
    if (!(t.throttle >= kGlowMinThrottle) || !(t.condition > 0)) continue;
    const float size = t.boosted ? 0.9f : 0.3f;
    const float offset = t.boosted ? 0.9f : 0.25f;
    const Vec4 colour = t.boosted ? Vec4{1.0f, 0.7f, 0.35f, 1} : Vec4{0.6f, 0.8f, 1.0f, 1};
    // Full throttle gives 1.5 * 0.3 = 0.45 for a plain thruster and 1.35 for a boosted one.
    const float s = (t.throttle + 0.5f) * size;
    p.draw(canopy_mesh, t.position - t.direction * offset, {s, s, s}, none, colour, 0, 1.0f, t.throttle * 3);
  }
}
