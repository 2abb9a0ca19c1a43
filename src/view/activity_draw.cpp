/*
 * Places the spheres and ship boxes of a race, and the boxes of other players' ships, into the
 * frame. Race data is in metres about race.origin, so race_draw turns each point into world
 * millimetres and adds that origin before drawing. Both kinds of ship end in ship_boxes_at, which
 * needs only a position and a rotation. No state is kept here between calls.
 */
#include "view/activity_draw.h"

#include <algorithm>
#include <cmath>

#include "flight/flight_ship.h"
#include "view/ship_boxes.h"
#include "net/net_race.h"
#include "render/renderer.h"
#include "world/remote_poses.h"
#include "view/scene_gpu.h"

namespace {

struct Sphere_Look {
  float diameter;
  Vec4 colour;
  float emissive;
};

constexpr Sphere_Look kRingPassed{5.0f, {0.35f, 0.38f, 0.45f, 1.0f}, 0.1f};
constexpr Sphere_Look kRingNext{7.0f, {0.3f, 1.0f, 0.45f, 1.0f}, 2.5f};
constexpr Sphere_Look kRingLater{5.0f, {0.35f, 0.5f, 0.9f, 1.0f}, 0.8f};
constexpr int kRingSpheres = 12;

void sphere_at(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, Vec3i camera, Vec3i at, float diameter,
               const Vec4& colour, float metallic, float roughness, float emissive) {
  // The offset from the camera is taken before narrowing to float, because a float has about seven
  // digits and would lose metres on large world positions.
  const Vec3 rel = to_f32(m_between(camera, at));
  const Mat4 model = mat4_translation(rel) * mat4_scale(Vec3{diameter, diameter, diameter});
  draw_mesh_lit(renderer, frame, mesh, model, colour, metallic, roughness, emissive, nullptr, Vec3{}, false, 0,
                Vec4{}, 0);
}

void ship_boxes_at(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Ship_Def& hull,
                   const Scene_Gpu& sc, Vec3i position, Quat rotation) {
  // Only the pose is filled in; the rest of the state keeps its initial values.
  Ship_State state{};
  state.position = position;
  state.orientation = rotation;
  draw_ship_boxes(renderer, frame, camera, hull, state, sc.cube_mesh, sc.sphere_mesh, sc.cylinder_mesh);
}

}  // namespace

Activity_View activity_view_choose(bool dive_active, bool ghost_inside, bool scene_loaded) {
  // A dive wins over a ghost run, and without a loaded scene both fall back to Normal.
  if (dive_active && scene_loaded) return Activity_View::Dive;
  if (ghost_inside && scene_loaded) return Activity_View::Ghost;
  return Activity_View::Normal;
}

Racer_Pose racer_pose(const Race_Ship& ship, double now) {
  const Race_Sample& a = ship.previous;
  const Race_Sample& b = ship.current;
  double t = 1.0;
  // Samples at 10.00 and 10.05 with now at 10.06 give t = (10.0267 - 10.00) / 0.05, about 0.53.
  // The clamp holds a racer at its newest sample when updates are late, instead of extrapolating.
  if (std::fabs(b.time - a.time) > 0.0005) t = std::clamp((now - kRacerDelay - a.time) / (b.time - a.time), 0.0, 1.0);
  return {a.position + (b.position - a.position) * t, slerp(a.rotation, b.rotation, float(t))};
}

void race_draw(const Race& race, Renderer& renderer, Render_Frame& frame, const Camera& camera,
               const Scene_Gpu& sc, const Ship_Def& racer_hull, double now) {
  const Vec3i cam = camera.position;
  const int64_t p = race_own_rings(race);
  for (size_t i = 0; i < race.rings.size(); ++i) {
    const Race_Ring& ring = race.rings[i];
    const Vec3d u = normalize_or(ring.n, Vec3d{0, 0, 1});
    // The helper axis must not be nearly parallel to the normal, or the cross product below would
    // shrink towards zero.
    const Vec3d a = std::fabs(u.y) < 0.9 ? Vec3d{0, 1, 0} : Vec3d{1, 0, 0};
    const Vec3d e1 = normalize(cross(u, a));
    const Vec3d e2 = cross(u, e1);
    const int64_t k = int64_t(i);
    // With p = 3, rings 0 to 2 are passed, 3 is next and the rest are later.
    const Sphere_Look& look = k < p ? kRingPassed : k == p ? kRingNext : kRingLater;
    for (int s = 0; s < kRingSpheres; ++s) {
      // A step of pi/6 closes the circle only with twelve spheres, so it must change together with
      // kRingSpheres.
      const double theta = double(s) * kPi / 6.0;
      const Vec3d at = ring.c + (e1 * std::cos(theta) + e2 * std::sin(theta)) * ring.r;
      sphere_at(renderer, frame, sc.small_sphere_mesh, cam, mm_from_m(at) + race.origin, look.diameter, look.colour,
                0.0f, 1.0f, look.emissive);
    }
  }
  for (const Race_Rock& rock : race.rocks) {
    sphere_at(renderer, frame, sc.small_sphere_mesh, cam, mm_from_m(rock.pos_m) + race.origin,
              float(2.0 * rock.radius_m), Vec4{0.42f, 0.4f, 0.38f, 1.0f}, 0.05f, 0.95f, 0.0f);
  }
  for (const Race_Ship& ship : race.ships) {
    if (ship.racer_id == race.racer_id) continue;
    const Racer_Pose pose = racer_pose(ship, now);
    ship_boxes_at(renderer, frame, camera, racer_hull, sc, mm_from_m(pose.position) + race.origin, pose.rotation);
  }
}

void remote_ships_draw(Renderer& renderer, Render_Frame& frame, const Camera& camera,
                       std::span<const Remote_Pose> ships, const Race& race, const Ship_Def& hull,
                       const Scene_Gpu& scene) {
  for (const Remote_Pose& s : ships) {
    // A racer drawn here too could appear twice, since race_draw uses its own delayed pose.
    if (race.active && race_roster_has(race, s.name)) continue;
    ship_boxes_at(renderer, frame, camera, hull, scene, s.position, s.rotation);
  }
}
