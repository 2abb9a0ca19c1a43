#include "game/game_camera.h"

#include <cmath>

#include "flight/flight_ship.h"
#include "session/session_ghost.h"
#include "ui/shell_stars.h"

namespace {
const Vec3 kCockpitPoint{0.0f, 0.9f, -2.2f};
const Vec3 kChasePoint{0.0f, 4.5f, 17.0f};
}  // namespace

Vec3i offset_mm(Vec3i position, Vec3 metres) {
  // Scaled in f32 as the offsets are kept: 0.9 m is 900 mm, not 899.
  Vec3 mm = metres * 1000.0f;
  return position + Vec3i{i64_trunc_sat(mm.x), i64_trunc_sat(mm.y), i64_trunc_sat(mm.z)};
}

void camera_follow_ship(Camera& cam, Camera_View_State& st, Vec3i ship_position, Quat ship_orientation,
                        float sim_step) {
  // (The ghost run's crawler camera takes precedence here once ghost runs exist.)
  if (st.external) {
    float k = 1.0f - std::exp(-8.0f * sim_step);
    Vec3 target = rotate(ship_orientation, kChasePoint);
    st.smoothed_offset = st.smoothed_offset * (1.0f - k) + target * k;
    cam.position = offset_mm(ship_position, st.smoothed_offset);
    cam.orientation = slerp(cam.orientation, ship_orientation, k, 0.9999999f);
  } else {
    Vec3 off = rotate(ship_orientation, kCockpitPoint);
    cam.position = offset_mm(ship_position, off);
    cam.orientation = ship_orientation;
    // The external view starts from the cockpit point.
    st.smoothed_offset = off;
  }
}

void camera_menu_tilt(Camera& cam) { cam.orientation = kMenuCameraOrientation; }

Camera camera_orbit(float yaw, float pitch, float distance, Vec3d target, const Camera& main) {
  Quat q = quat_from_yaw_pitch(yaw, pitch);
  Vec3d off = to_f64(rotate(q, Vec3{0.0f, 0.0f, distance}));
  Camera c;
  c.position = mm_from_m(target + off);
  c.orientation = q;
  c.fov_deg = main.fov_deg;
  c.near = main.near;
  return c;
}

void game_camera_on_ship(Camera& cam, const Ship_State& ship) {
  cam.position = ship.position;
  cam.orientation = ship.orientation;
}

namespace {

// The camera's place on the crawler, in its own axes.
const Vec3 kCrawlerEye{0.0f, 0.6f, -1.2f};

}  // namespace

bool game_ghost_camera(const Ghost_Run& run, Camera& camera) {
  if (run.phase != Ghost_Phase::Riding) return false;
  const Quat q = run.ride_rotation;
  camera.position = run.target + mm_from_m(to_f64(run.ride_position + rotate(q, kCrawlerEye)));
  camera.orientation = q;
  return true;
}
