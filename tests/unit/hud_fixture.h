// Cameras for the HUD tests.
#pragma once

#include "core/core_math.h"
#include "render/renderer.h"

namespace hud_fixture {

// A camera at `pos` looking along `nose`, up as near +y as the nose allows,
// with a 70-degree vertical field of view.
inline Camera camera_at(Vec3i pos, Vec3d nose, Vec3d up_hint = {0, 1, 0}) {
  nose = normalize(nose);
  const Vec3d right = normalize(cross(nose, up_hint));
  const Vec3d up = cross(right, nose);
  Camera c;
  c.position = pos;
  c.orientation = to_f32(quat_from_columns(right, up, -nose));
  c.fov_deg = 70;
  return c;
}

}  // namespace hud_fixture
