#include "game/game_draw.h"

#include <algorithm>

#include "game/game_camera.h"

void add_ship_headlights(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera) {
  Vec3 dir = normalize_or(rotate(ship.orientation, Vec3{0.0f, -0.12f, -1.0f}), Vec3{0, 0, -1});
  const Vec3 points[2] = {{-1.3f, -0.2f, -2.6f}, {1.3f, -0.2f, -2.6f}};
  for (const Vec3& p : points) {
    Vec3 rel = to_f32(m_between(camera, offset_mm(ship.position, rotate(ship.orientation, p))));
    Scene_Light l{};
    l.position[0] = rel.x;
    l.position[1] = rel.y;
    l.position[2] = rel.z;
    l.range = 2500.0f;
    l.color[0] = 1.0f;
    l.color[1] = 0.96f;
    l.color[2] = 0.88f;
    l.intensity = 4.0f;
    l.direction[0] = dir.x;
    l.direction[1] = dir.y;
    l.direction[2] = dir.z;
    l.cone_cos = 0.9135454f;  // cos 24 degrees
    if (!lighting_add_light(lighting, l)) return;
  }
}

void frame_lighting_setup(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera, double ground_clearance,
                          bool headlights) {
  lighting.origin[0] = ship.position.x;
  lighting.origin[1] = ship.position.y;
  lighting.origin[2] = ship.position.z;
  lighting.shadow_range =
      ground_clearance >= 0 ? static_cast<float>(std::min(1000.0, std::max(100.0, 8.0 * ground_clearance + 100.0)))
                            : 0.0f;
  lighting.light_count = 0;
  if (headlights) add_ship_headlights(lighting, ship, camera);
}
