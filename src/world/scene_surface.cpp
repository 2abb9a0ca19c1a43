/*
 * Converts between world positions and a body's own turning frame by combining a fixed tilt with a
 * spin about the body's y axis. World to body projects onto the tilted axes and then unwinds the
 * spin; body to world winds the spin on and then sums along the axes. Surface points and the map
 * camera start from a latitude and longitude direction, scale it by radius, ground and height, and
 * go through that same rotation. No state is kept here, so results follow the position and angles
 * the body holds at the call.
 */
#include "world/scene_surface.h"

#include <algorithm>
#include <cmath>

#include "core/core_camera.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "terrain/terrain_height.h"

namespace {

struct Tilt_Axes {
  Vec3d x, y, z;
};

// The tilt as three orthonormal columns. A zero tilt (bodies that never
// turn) leaves the axes as they are.
Tilt_Axes tilt_axes(Quat q) {
  const Quatd qd = to_f64(q);
  Tilt_Axes a;
  a.y = normalize_or(rotate(qd, Vec3d{0, 1, 0}), Vec3d{0, 1, 0});
  Vec3d xr = rotate(qd, Vec3d{1, 0, 0});
  // Taking out the part along y keeps the columns square despite rounding in the 32-bit tilt, so
  // dot products with them can serve as the inverse rotation.
  a.x = normalize_or(xr - a.y * dot(xr, a.y), Vec3d{1, 0, 0});
  a.z = cross(a.x, a.y);
  return a;
}

// A positive angle carries +X toward -Z: (1, 0, 0) turned by a quarter circle becomes (0, 0, -1).
Vec3d spin_y(Vec3d v, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {v.x * c + v.z * s, v.y, v.z * c - v.x * s};
}

}  // namespace

Vec3d body_frame_rotate(const Scene_Body& body, Vec3d v, bool to_body) {
  const Tilt_Axes a = tilt_axes(body.tilt);
  if (to_body) return spin_y(Vec3d{dot(a.x, v), dot(a.y, v), dot(a.z, v)}, -body.spin_angle);
  const Vec3d s = spin_y(v, body.spin_angle);
  return a.x * s.x + a.y * s.y + a.z * s.z;
}

double body_lat_lon(const Scene_Body& body, Vec3i world_mm, double& lat) {
  const Vec3d rel = m_between(body.position, world_mm);
  const double len = length(rel);
  // Written as a negation so that a NaN length also takes this exit.
  if (!(len >= 1.0)) {
    lat = 0;
    return 0;
  }
  const Vec3d u = body_frame_rotate(body, rel / len, true);
  // Rounding can leave u.y slightly beyond 1, where asin would return NaN.
  lat = std::asin(std::clamp(u.y, -1.0, 1.0));
  return std::atan2(u.z, u.x);
}

Vec3i body_carry(const Scene_Body& body, Vec3i world_mm) {
  const Tilt_Axes a = tilt_axes(body.tilt);
  const Vec3d rel = m_between(body.prev_position, world_mm);
  // In the tilted frame the spin is a turn about y by the angle it gained.
  const Vec3d s = spin_y(Vec3d{dot(a.x, rel), dot(a.y, rel), dot(a.z, rel)}, body.spin_angle - body.prev_spin_angle);
  return scene_place(body.position, a.x * s.x + a.y * s.y + a.z * s.z);
}

Quatd body_orientation(const Scene_Body& body) {
  const double h = body.spin_angle * 0.5;
  return to_f64(body.tilt) * Quatd{0, std::sin(h), 0, std::cos(h)};
}

World_Pose body_pose_to_world(const Scene_Body& body, Vec3d position_m, Quat rotation) {
  World_Pose w;
  w.position = scene_place(body.position, body_frame_rotate(body, position_m, false));
  w.rotation = to_f32(normalize(body_orientation(body) * to_f64(rotation)));
  return w;
}

Vec3i surface_point_over(const Scene_Body& body, double lat_rad, double lon_rad, double ground_m, double altitude_m) {
  const double r = altitude_m + double(body.radius) + ground_m;
  return scene_place(body.position, body_frame_rotate(body, terrain_dir(lat_rad, lon_rad) * r, false));
}

Vec3i surface_point(const System_Scene& scene, int64_t body_index, double lat_rad, double lon_rad, double altitude_m) {
  const Scene_Body& body = scene.bodies[size_t(body_index)];
  return surface_point_over(body, lat_rad, lon_rad, scene_ground_height(scene, body, lat_rad, lon_rad), altitude_m);
}


Camera surface_pose(const System_Scene& scene, int64_t body_index, double lat_rad, double lon_rad, double width_m,
                    double heading, float fov_deg) {
  const Scene_Body& body = scene.bodies[size_t(body_index)];
  const double R = body.radius;
  const double h = scene_ground_height(scene, body, lat_rad, lon_rad);
  const double G = R + h;
  const Vec3d dir = terrain_dir(lat_rad, lon_rad);
  const Vec3d u = body_frame_rotate(body, dir, false);

  const Vec3d axis = normalize_or(rotate(to_f64(body.tilt), Vec3d{0, 1, 0}), Vec3d{0, 0, 0});
  // North is the spin axis flattened onto the ground plane. It vanishes over a pole, so world X
  // and then world Z stand in.
  Vec3d n = axis - u * dot(axis, u);
  if (length(n) < 1e-4) n = Vec3d{1, 0, 0} - u * u.x;
  if (length(n) < 1e-4) n = Vec3d{0, 0, 1} - u * u.z;
  n = normalize_or(n, Vec3d{0, 0, 1});
  const Vec3d e = normalize_or(cross(n, u), Vec3d{1, 0, 0});
  const Vec3d f = normalize_or(n * std::cos(heading) + e * std::sin(heading), n);
  const Vec3d r = normalize_or(cross(f, u), e);

  const double D = (width_m / 2) / std::tan(double(fov_deg) * kPi / 180.0 / 2);
  // A body of no size is "wider than the view" at any width.
  const double t = R > 0 ? std::clamp((width_m - 0.5 * R) / R, 0.0, 1.0) : 1.0;
  const double S = t * t * (3 - 2 * t);
  // Close up, the height is D above the ground. Far out, the ground terms cancel and the camera
  // sits D from the body's centre, but no nearer than 1.05 R: with R = 1000, h = 20 and D = 2000,
  // A is 980 and G + A is 2000.
  double A = (1 - S) * D + S * (std::max(0.05 * R, D - R) - h);
  A = std::max(A, 12.0);

  Camera cam;
  cam.position = scene_place(body.position, body_frame_rotate(body, dir * (G + A), false));
  cam.orientation = to_f32(quat_from_columns(r, f, u));
  cam.fov_deg = fov_deg;
  cam.near = 0.5f;
  return cam;
}
