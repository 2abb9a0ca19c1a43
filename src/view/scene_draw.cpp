/*
 * Draws a star system around the camera and fills the lighting its bodies share. system_scene_draw
 * finds the nearest air, ground and eclipsers, sets the sky, then queues the bodies, or a limited
 * selection of them when the scene is large. For one body, system_scene_draw_body aims the
 * sunlight and hands a Body_Painter to the code for its kind. That overwrites the frame's sun
 * direction, so system_scene_draw sets the camera's own again after the loop. Orbit lines are a
 * separate pass that shares none of this state.
 */
#include "view/scene_draw.h"

#include <algorithm>
#include <cmath>

#include "core/app_globals.h"
#include "render/renderer.h"
#include "view/scene_gpu.h"
#include "view/terrain_draw.h"
#include "world/scene_frames.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

constexpr float kAtmoScaleHeight = 8500.0f;
constexpr double kNearRadii = 2.5;  // closer than this, planets and moons are terrain
constexpr double kLightingRadii = 6.0;  // atmosphere and terrain body reach
// Keep this above kNearRadii, so that faces are under way before they are needed: for a body of
// 1,000 km radius, preparation starts inside 6,000 km and terrain replaces the sphere inside 2,500
// km.
constexpr double kStreamRadii = 6.0;  // closer than this, the terrain faces are made ready
constexpr double kPadDrawLimit = 400000.0;  // metres

// Camera-relative metres of a world position: the difference is taken in
// integer millimetres first, so far from the origin nothing is lost.
Vec3 rel_m(const Camera& camera, Vec3i p) { return to_f32(m_between(camera.position, p)); }
double dist_m(const Camera& camera, Vec3i p) { return length(m_between(camera.position, p)); }

Vec4 scaled(Vec4 c, float r, float g, float b) { return {r * c.x, g * c.y, b * c.z, c.w}; }

// One lit mesh of a body: model = translation(P + offset) x rotation x scale,
// no emissive colour, no surface values.
struct Body_Painter {
  Renderer& renderer;
  Render_Frame& frame;
  Vec3 P;  // body centre, camera-relative metres

  // `rotation` turns the mesh about its own centre and leaves `offset` alone. A caller that tilts
  // a body built of several parts has to rotate the offsets itself, as draw_facility does, or the
  // parts drift out of place.
  void draw(const Mesh& mesh, Vec3 scale, Vec3 offset, const Vec4& tint, float metallic, float roughness,
            float emissive, Quat rotation = Quat{0, 0, 0, 1}, Gpu_Texture* texture = nullptr) {
    Trs trs;
    trs.translation = P + offset;
    trs.rotation = rotation;
    trs.scale = scale;
    draw_mesh_lit(renderer, frame, mesh, mat4_from_trs(trs), tint, metallic, roughness, emissive, texture,
                  Vec3{0, 0, 0}, false, 0, Vec4{0, 0, 0, 0}, 0.0f);
  }
};

Vec3 uniform(float s) { return {s, s, s}; }

// tilt x spin about the body's own y axis, in 32-bit as the drawing wants.
Quat body_draw_rotation(const Scene_Body& body) {
  // A quaternion holds the sine and cosine of half the angle: a spin of 180 degrees gives h = 90
  // degrees and {0, 1, 0, 0}.
  const float h = float(body.spin_angle) * 0.5f;
  const Quat spin{0, std::sin(h), 0, std::cos(h)};
  const Quat& t = body.tilt;
  // An all-zero tilt is no rotation at all, and multiplying by it would wipe out the spin, so it
  // is treated as upright.
  const bool no_tilt = t.x == 0 && t.y == 0 && t.z == 0 && t.w == 0;  // bodies that never turn
  return no_tilt ? spin : t * spin;
}

void draw_planet_or_moon(System_Scene& scene, Scene_Gpu& gpu, Body_Painter& p, const Camera& camera,
                         const Scene_Body& body, double d, bool sphere_only) {
  const float R = body.radius;
  const Terrain_Params params = terrain_params_for(scene, body);
  const Quat rot = body_draw_rotation(body);
  // The terrain's faces are built by the workers while the body is still a
  // sphere (in worker mode: without a frame step each call builds its own).
  if (frame_dt > 0 && d < kStreamRadii * double(R)) terrain_prepare(scene, gpu, p.renderer.device, body, params);
  // The negated comparison sends a distance that is not a number to the sphere. `sphere_only`
  // affects just this choice; the preparation above does not look at it.
  const bool far = !params.has_terrain || sphere_only || !(d < kNearRadii * double(R));
  if (far) {
    p.draw(gpu.sphere_mesh, uniform(2 * R), {}, body.colour, 0.05f, 0.85f, 0, rot,
           scene_gpu_body(gpu, scene, body).texture);
  } else {
    terrain_draw_body(scene, gpu, p.renderer, p.frame, camera.position, body, rot, params);
  }
  // Rings are added whether the body was drawn as a sphere or as terrain. The disc is 4.6 R
  // across, so it reaches 2.3 R from the centre, which must stay within the reach
  // scene_drawn_bodies allows a body.
  if (body.kind == Body_Kind::Planet && body.rings) {
    p.draw(gpu.cylinder_mesh, {4.6f * R, 0.02f * R, 4.6f * R}, {}, scaled(body.colour, 0.9f, 0.85f, 0.8f), 0.1f,
           0.9f, 0.05f);
  }
}

// The rotation a pad is drawn with: +y turned to its up, away from the centre
// of the body it stands on (upright when that body is not found or the pad
// sits within 1 m of its centre). `u` receives the up.
Quat pad_draw_rotation(const System_Scene& scene, const Scene_Body& pad, Vec3& u) {
  // Set before the lookups, because draw_pad places parts along `u` even when no body is found.
  u = Vec3{0, 1, 0};
  if (pad.index >= 0 && pad.index < int64_t(scene.manifest.pads.size())) {
    const Man_Pad& mp = scene.manifest.pads[size_t(pad.index)];
    const int64_t bi = scene_body_index(scene, mp.planet, mp.moon);
    if (bi >= 0) {
      const Vec3d up = m_between(scene.bodies[size_t(bi)].position, pad.position);
      if (length(up) > 1.0) u = to_f32(normalize(up));
    }
  }
  return pad_up_rotation(u);
}

// The pad body a facility stands beside, or null.
const Scene_Body* facility_pad_body(const System_Scene& scene, const Scene_Body& facility) {
  // Follows facility index to pad index to pad ground to body index, checking the range at every
  // step. A broken link gives null and the facility is drawn upright. The pointer refers into
  // scene.bodies, so it must not be kept across a change to that vector.
  if (!facility.has_pad || facility.index < 0 || facility.index >= int64_t(scene.facility_pads.size())) return nullptr;
  const int64_t pi = scene.facility_pads[size_t(facility.index)];
  if (pi < 0 || pi >= int64_t(scene.pad_grounds.size())) return nullptr;
  const int64_t at = scene.pad_grounds[size_t(pi)].pad_body;
  return scene_body_valid(scene, at) ? &scene.bodies[size_t(at)] : nullptr;
}

void draw_facility(const System_Scene& scene, const Scene_Gpu& gpu, Body_Painter& p, const Scene_Body& body, double d) {
  const float R = body.radius;
  const Vec4 C = body.colour;
  // Beside a pad the facility stands on the ground as the pad does: every
  // part and its offset turned with the pad's rotation.
  Quat q{0, 0, 0, 1};
  if (const Scene_Body* pad = facility_pad_body(scene, body)) {
    Vec3 up;
    q = pad_draw_rotation(scene, *pad, up);
  }
  p.draw(gpu.cube_mesh, {1.4f * R, 0.5f * R, 0.9f * R}, {}, C, 0.3f, 0.8f, 0, q);
  // The offset is turned by q as well, so the tower stays on top of the block when the ground is
  // tilted.
  p.draw(gpu.cylinder_mesh, {0.3f * R, 0.8f * R, 0.3f * R}, rotate(q, {0, 0.4f * R, 0}), scaled(C, 0.8f, 0.8f, 0.8f),
         0.3f, 0.9f, 0, q);
  const Vec4 beacon = body.sealed ? Vec4{0.5f, 0.75f, 1.0f, 1} : Vec4{1.0f, 0.15f, 0.1f, 1};
  p.draw(gpu.small_sphere_mesh, uniform(facility_beacon_size(d)), rotate(q, {0, 0.9f * R, 0}), beacon, 0, 1.0f, 3.0f,
         q);
  if (body.sealed) {
    const Vec4 seal{0.30f, 0.32f, 0.38f, 1};
    // The two seal columns have a fixed size in metres, while their distance from the centre grows
    // with R.
    p.draw(gpu.cylinder_mesh, {40, 90, 40}, rotate(q, {0.5f * R, 0.3f * R, 0}), seal, 0.6f, 0.5f, 0.15f, q);
    p.draw(gpu.cylinder_mesh, {40, 90, 40}, rotate(q, {-0.5f * R, 0.3f * R, 0}), seal, 0.6f, 0.5f, 0.15f, q);
  }
}

void draw_machine_site(const Scene_Gpu& gpu, Body_Painter& p, const Scene_Body& body, double t) {
  const float R = body.radius;
  const Vec4 base{0.10f, 0.11f, 0.10f, 1};
  const Vec4 dark{0.085f, 0.0935f, 0.085f, 1};
  const Vec4 violet{0.72f, 0.5f, 1.0f, 1};
  // Swings between 0.2 and 1.0, once per 2 pi / 2.2, or about 2.86 units of t. Just the rebuilding
  // state uses it: its bar glows between 0.3 and 1.5, its ball between 0.4 and 2.0.
  const float pulse = float(0.6 + 0.4 * std::sin(2.2 * t));
  const Mesh& cube = gpu.cube_mesh;
  const Mesh& cyl = gpu.cylinder_mesh;
  const Mesh& ball = gpu.small_sphere_mesh;
  // The state outranks the kind: a destroyed foundry is a ruin.
  if (body.site_state == "rebuilding") {
    p.draw(cyl, {0.08f * R, R, 0.08f * R}, {-0.5f * R, 0.5f * R, 0}, base, 0.5f, 0.7f, 0.1f);
    p.draw(cyl, {0.08f * R, R, 0.08f * R}, {0.5f * R, 0.5f * R, 0}, base, 0.5f, 0.7f, 0.1f);
    p.draw(cube, {0.6f * R, 0.08f * R, 0.08f * R}, {0, R, 0}, violet, 0.2f, 0.6f, 1.5f * pulse);
    p.draw(ball, uniform(0.15f * R), {0, 0.5f * R, 0}, violet, 0, 1.0f, 2 * pulse);
  } else if (body.site_state == "destroyed") {
    p.draw(cube, {1.1f * R, 0.12f * R, 0.8f * R}, {}, {0.07f, 0.077f, 0.07f, 1}, 0.2f, 0.95f, 0);
    p.draw(cube, {0.4f * R, 0.18f * R, 0.3f * R}, {0.4f * R, 0.06f * R, -0.3f * R}, {0.06f, 0.066f, 0.06f, 1}, 0.2f,
           0.95f, 0);
    p.draw(ball, uniform(30), {-0.2f * R, 0.1f * R, 0}, {0.36f, 0.2f, 0.5f, 1}, 0, 1.0f, 0.6f);
  } else if (body.site_kind == "foundry") {
    p.draw(cube, {1.2f * R, 0.5f * R, 0.9f * R}, {}, base, 0.4f, 0.75f, 0);
    p.draw(cube, uniform(0.5f * R), {0.3f * R, 0.55f * R, -0.2f * R}, dark, 0.4f, 0.75f, 0);
    p.draw(cube, {0.9f * R, 0.06f * R, 0.05f * R}, {0, 0.2f * R, 0.46f * R}, violet, 0.2f, 0.6f, 2.2f);
  } else if (body.site_kind == "depot") {
    p.draw(cube, {1.6f * R, 0.15f * R, 1.6f * R}, {}, base, 0.4f, 0.8f, 0);
    p.draw(cube, {0.9f * R, 0.12f * R, 0.9f * R}, {0, 0.3f * R, 0}, dark, 0.4f, 0.8f, 0);
    p.draw(ball, uniform(0.1f * R), {0, 0.55f * R, 0}, violet, 0, 1.0f, 1.8f);
  } else if (body.site_kind == "stronghold") {
    p.draw(cube, uniform(R), {}, base, 0.5f, 0.7f, 0);
    for (int k = 0; k < 4; ++k) {
      // Corner directions at 45, 135, 225 and 315 degrees. At 0.9 R from the centre a column
      // stands at about 0.64 R on both axes, just outside the block's corner at 0.5 R.
      const float b = kPiF / 4 + float(k) * kPiF / 2;
      p.draw(cyl, {0.12f * R, 0.9f * R, 0.12f * R}, {0.9f * R * std::cos(b), 0.3f * R, 0.9f * R * std::sin(b)},
             {0.08f, 0.088f, 0.08f, 1}, 0.5f, 0.7f, 0.1f);
    }
    p.draw(ball, uniform(0.22f * R), {0, 0.9f * R, 0}, violet, 0, 1.0f, 3.0f);
  } else {  // a mast
    // Centred at 0.9 R with a height of 1.8 R, the mast has its foot at the body's position and
    // its tip just under the ball. A site kind not named above also ends up here.
    p.draw(cyl, {0.1f * R, 1.8f * R, 0.1f * R}, {0, 0.9f * R, 0}, base, 0.5f, 0.7f, 0);
    p.draw(cube, {0.45f * R, 0.12f * R, 0.45f * R}, {}, dark, 0.4f, 0.8f, 0);
    p.draw(ball, uniform(0.14f * R), {0, 1.85f * R, 0}, violet, 0, 1.0f, 2.6f);
  }
}

void draw_pad(const System_Scene& scene, const Scene_Gpu& gpu, Body_Painter& p, const Scene_Body& body, double d) {
  if (d > kPadDrawLimit) return;
  const float R = body.radius;
  const Vec4 C = body.colour;
  Vec3 u;
  const Quat q = pad_draw_rotation(scene, body, u);
  p.draw(gpu.cylinder_mesh, {2 * R, 3, 2 * R}, {}, C, 0.15f, 0.7f, 0, q);
  p.draw(gpu.cylinder_mesh, {2.04f * R, 1, 2.04f * R}, u * 3.5f, scaled(C, 1.4f, 1.4f, 1.3f), 0.2f, 0.6f, 0.15f, q);
  // The post is 40 m tall and centred 20 m up, so it starts at the pad's centre plane. The light
  // sits 22 m further along `u`, 42 m up, just clear of the top; this relies on `u` and `q`
  // describing the same up.
  const Vec3 m = rotate(q, Vec3{0.95f * R, 20, 0});
  p.draw(gpu.cylinder_mesh, {2.5f, 40, 2.5f}, m, {0.35f, 0.36f, 0.40f, 1}, 0.6f, 0.5f, 0, q);
  p.draw(gpu.small_sphere_mesh, uniform(pad_light_size(d)), m + u * 22.0f, {0.4f, 1.0f, 0.5f, 1}, 0, 1.0f, 2.5f);
}

}  // namespace

// Stars skip the view test and are never dropped, but they use up places in `most`: with a limit
// of 100, one star and 300 visible bodies, the 99 nearest are kept. More stars than `most` are all
// returned. The pointers refer into the scene's two vectors and hold until those change.
std::vector<const Scene_Body*> scene_drawn_bodies(const System_Scene& scene, const Mat4& view_proj,
                                                  const Camera& camera, size_t most) {
  most = std::min(most, kSceneDrawnBodiesMax);
  struct Near {
    double key;    // how far the body's reach lies from the camera
    size_t order;  // its place in bodies, then belt rocks
  };
  const size_t bodies = scene.bodies.size();
  // One index runs over both vectors: with 10 bodies, 12 means belt_rocks[2].
  const auto body_at = [&](size_t k) { return k < bodies ? &scene.bodies[k] : &scene.belt_rocks[k - bodies]; };
  std::vector<size_t> chosen;  // the stars, then those seen
  std::vector<Near> seen;
  for (size_t k = 0; k < bodies + scene.belt_rocks.size(); ++k) {
    const Scene_Body& b = *body_at(k);
    if (b.kind == Body_Kind::Star) {
      chosen.push_back(k);
      continue;
    }
    // Everything a body draws lies within a few radii of it (a ring 2.3),
    // or a beacon's 4 km.
    const double reach = 5.0 * double(b.radius) + 4000.0;
    // The box is built relative to the camera, the same space the draws use. It encloses the whole
    // sphere of `reach`, so the test may keep a body that is out of view at a corner, but the box
    // itself cuts off nothing within that reach.
    const Vec3d d = m_between(camera.position, b.position);
    const double c[3] = {d.x, d.y, d.z};
    Box3 box;
    for (int i = 0; i < 3; ++i) box.lo[i] = float(c[i] - reach), box.hi[i] = float(c[i] + reach);
    if (!view_may_see(view_proj, box)) continue;
    // Inside a body's reach the key is 0 rather than negative, so such bodies tie and come first.
    seen.push_back({std::max(0.0, length(d) - reach), k});
  }
  // The inner min keeps this unsigned subtraction from wrapping round to a huge number when there
  // are more stars than `most`.
  const size_t room = most - std::min(chosen.size(), most);
  if (seen.size() > room) {
    // Breaking ties by place makes the order total, so equal distances give the same selection
    // every time.
    const auto nearer = [](const Near& a, const Near& b) { return a.key < b.key || (a.key == b.key && a.order < b.order); };
    // A full sort is not needed here: this just gathers the `room` nearest at the front, in no
    // particular order.
    std::nth_element(seen.begin(), seen.begin() + ptrdiff_t(room), seen.end(), nearer);
    seen.resize(room);
  }
  for (const Near& n : seen) chosen.push_back(n.order);
  // Returns the selection to scene order, the order in which system_scene_draw queues a small
  // scene.
  std::sort(chosen.begin(), chosen.end());
  std::vector<const Scene_Body*> out;
  out.reserve(chosen.size());
  for (size_t k : chosen) out.push_back(body_at(k));
  return out;
}

// Gives the shortest turn from +y to `u`, which must have unit length. For u = {1, 0, 0}, c is 0,
// the axis is {0, 0, -1} and the half angle 45 degrees, giving about {0, 0, -0.707, 0.707}.
Quat pad_up_rotation(Vec3 u) {
  // Rounding can push a unit vector's component slightly past 1, where acos would return not a
  // number.
  const float c = std::clamp(u.y, -1.0f, 1.0f);
  // Close to straight up or down, the axis worked out below shrinks towards zero length and has no
  // reliable direction, so both cases are answered directly.
  if (c > 0.99999f) return Quat{0, 0, 0, 1};
  if (c < -0.99999f) return Quat{0, 0, -1, std::cos(kPiF / 2)};  // a half turn
  const Vec3 axis = normalize(Vec3{u.z, 0, -u.x});
  const float half = std::acos(c) / 2;
  const float s = std::sin(half);
  return Quat{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

// Growing with distance keeps the beacon about equally large on screen: 30 m up to 5 km away, 600
// m at 100 km, and 4,000 m from about 667 km. scene_drawn_bodies counts on that upper limit in its
// reach.
float facility_beacon_size(double d) { return std::clamp(float(0.006 * d), 30.0f, 4000.0f); }
// Works like the beacon: 4 m up to 1 km away, 200 m at 50 km, and 600 m from 150 km on.
float pad_light_size(double d) { return std::clamp(float(0.004 * d), 4.0f, 600.0f); }

void system_scene_draw_body(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame,
                            const Camera& camera, const Scene_Body& body, double t, bool sphere_only) {
  const Vec3 P = rel_m(camera, body.position);
  if (body.kind != Body_Kind::Star) {
    // Every body is lit from its own direction to the star; each queued draw
    // keeps the sun direction in force when it was queued.
    const Vec3 S = rel_m(camera, scene.star_position);
    // Both points are relative to the camera, so it cancels out and leaves the direction light
    // travels from the star to this body.
    const Vec3 dir = normalize(P - S);
    frame.lighting.sun_dir[0] = dir.x;
    frame.lighting.sun_dir[1] = dir.y;
    frame.lighting.sun_dir[2] = dir.z;
  }
  Body_Painter p{renderer, frame, P};
  const float R = body.radius;
  const Vec4 C = body.colour;
  const double d = dist_m(camera, body.position);
  switch (body.kind) {
    case Body_Kind::Star:
      p.draw(gpu.sphere_mesh, uniform(2 * R), {}, C, 0, 1.0f, body.glow);
      break;
    case Body_Kind::Planet:
    case Body_Kind::Moon:
      draw_planet_or_moon(scene, gpu, p, camera, body, d, sphere_only);
      break;
    case Body_Kind::Belt_Rock:
      p.draw(gpu.small_sphere_mesh, uniform(2 * R), {}, C, 0.05f, 0.95f, 0);
      break;
    case Body_Kind::Station:
      p.draw(gpu.cylinder_mesh, {0.5f * R, 1.6f * R, 0.5f * R}, {}, C, 0.7f, 0.35f, 0);
      p.draw(gpu.cube_mesh, {R, 0.3f * R, R}, {0, 0.55f * R, 0}, C, 0.6f, 0.45f, 0.03f);
      break;
    case Body_Kind::Gate:
      p.draw(gpu.cube_mesh, {0.15f * R, R, 0.15f * R}, {-0.6f * R, 0, 0}, C, 0.7f, 0.4f, 0.1f);
      p.draw(gpu.cube_mesh, {0.15f * R, R, 0.15f * R}, {0.6f * R, 0, 0}, C, 0.7f, 0.4f, 0.1f);
      p.draw(gpu.cube_mesh, {1.35f * R, 0.12f * R, 0.12f * R}, {0, 0.5f * R, 0}, scaled(C, 1.2f, 1.2f, 1.3f), 0.2f,
             0.6f, 1.2f);
      break;
    case Body_Kind::Facility:
      draw_facility(scene, gpu, p, body, d);
      break;
    case Body_Kind::Machine_Site:
      draw_machine_site(gpu, p, body, t);
      break;
    case Body_Kind::Pad:
      draw_pad(scene, gpu, p, body, d);
      break;
  }
}

void system_scene_draw(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame,
                       const Camera& camera, double t, bool sphere_only, size_t drawn_max) {
  tex_bakes_poll(scene, gpu, renderer.device);

  // The sun.
  const Vec3 v = rel_m(camera, scene.star_position);
  const float vlen = length(v);
  const Vec3 toward = normalize(v);
  gpu.lighting.sun_dir[0] = -toward.x;
  gpu.lighting.sun_dir[1] = -toward.y;
  gpu.lighting.sun_dir[2] = -toward.z;
  // Radius over distance approximates the star's angular radius in radians: 700,000 km seen from
  // 150 million km gives about 0.0047. It stays 0 within 1 m of the star, where the division would
  // blow up, and when the scene has no star body.
  float sun_radius = 0;
  if (vlen > 1.0f) {
    for (const Scene_Body& b : scene.bodies) {
      if (b.kind != Body_Kind::Star) continue;
      sun_radius = b.radius / vlen;
      break;
    }
  }

  Scene_Lighting& L = frame.lighting;

  // The atmosphere the camera may be in: the nearest planet with air within
  // 6 radii (the earlier body on a tie).
  const Scene_Body* atmo = nullptr;
  double atmo_d = 0;
  for (const Scene_Body& b : scene.bodies) {
    if (b.frame != Body_Frame::Planet) continue;
    // The index is used to look up manifest.planets, so the frame test comes first and the range
    // test guards the access.
    if (b.index < 0 || b.index >= int64_t(scene.manifest.planets.size())) continue;
    if (!(scene.manifest.planets[size_t(b.index)].atmo_density > 0)) continue;
    const double d = dist_m(camera, b.position);
    // Distances run from the body's centre, so the surface is at 1 radius and this limit lies 5
    // radii above it.
    if (!(d <= kLightingRadii * double(b.radius))) continue;
    if (!atmo || d < atmo_d) {
      atmo = &b;
      atmo_d = d;
    }
  }
  if (atmo) {
    const Man_Planet& mp = scene.manifest.planets[size_t(atmo->index)];
    const Vec3 c = rel_m(camera, atmo->position);
    L.atmo_center[0] = c.x;
    L.atmo_center[1] = c.y;
    L.atmo_center[2] = c.z;
    L.atmo_radius = atmo->radius;
    L.atmo_density = float(mp.atmo_density);
    L.atmo_color[0] = mp.atmo_tint.x;
    L.atmo_color[1] = mp.atmo_tint.y;
    L.atmo_color[2] = mp.atmo_tint.z;
    L.atmo_scale_height = kAtmoScaleHeight;
    L.atmo_present = true;
  } else {
    // The fields are written in this case too, so the air of an earlier planet does not linger in
    // the frame's lighting.
    L.atmo_center[0] = L.atmo_center[1] = L.atmo_center[2] = 0;
    L.atmo_radius = 0;
    L.atmo_density = 0;
    L.atmo_color[0] = L.atmo_color[1] = L.atmo_color[2] = 0;
    L.atmo_scale_height = 0;
    L.atmo_present = false;
  }

  // The terrain body: the nearest body with terrain within 6 radii.
  const Scene_Body* ground = nullptr;
  double ground_d = 0;
  Terrain_Params ground_params;
  for (const Scene_Body& b : scene.bodies) {
    const double d = dist_m(camera, b.position);
    if (!(d <= kLightingRadii * double(b.radius))) continue;
    // Distance is tested before the terrain parameters are worked out, which spares that work for
    // bodies that could not win. `ground`, `ground_d` and `ground_params` change together, so the
    // parameters belong to the chosen body.
    if (ground && !(d < ground_d)) continue;
    Terrain_Params tp = terrain_params_for(scene, b);
    if (!tp.has_terrain) continue;
    ground = &b;
    ground_d = d;
    ground_params = std::move(tp);
  }
  if (ground) {
    const Vec3 c = rel_m(camera, ground->position);
    L.terrain_center[0] = c.x;
    L.terrain_center[1] = c.y;
    L.terrain_center[2] = c.z;
    L.terrain_radius = ground->radius;
    lighting_set_terrain(L, ground_params.material, ground_params.sea_m, ground_params.air);
    L.terrain_present = true;
  } else {
    // The centre and radius keep whatever they held; this flag alone marks them as not in use.
    L.terrain_present = false;
  }

  renderer_set_sky(frame, camera, toward, sun_radius, gpu.sky_texture, scene.sky_points.data(),
                   scene.sky_point_count);

  // Eclipsers: the eight planets and moons nearest the camera.
  L.eclipser_count = 0;
  L.sun_angular_radius = sun_radius;
  // Runs parallel to L.eclipsers: slot i in both describes the same body, so they must be written
  // together.
  double ecl_d[kMaxEclipsers] = {};
  for (const Scene_Body& b : scene.bodies) {
    if (b.kind != Body_Kind::Planet && b.kind != Body_Kind::Moon) continue;
    const Vec3 c = rel_m(camera, b.position);
    const double d = dist_m(camera, b.position);
    const Eclipser e{{c.x, c.y, c.z}, b.radius};
    if (L.eclipser_count < kMaxEclipsers) {
      ecl_d[L.eclipser_count] = d;
      L.eclipsers[L.eclipser_count++] = e;
      continue;
    }
    // With the list full, the farthest entry gives way to a nearer body: if the largest distance
    // held is 9 and the new one is 5, that slot is replaced. Equal distances keep the earlier
    // body, and the slots end up in no order of distance.
    int far = 0;
    for (int i = 1; i < kMaxEclipsers; ++i)
      if (ecl_d[i] > ecl_d[far]) far = i;
    if (ecl_d[far] > d) {
      ecl_d[far] = d;
      L.eclipsers[far] = e;
    }
  }

  // Up to this size the whole scene is queued without a view test, and `drawn_max` has no effect.
  if (scene.bodies.size() + scene.belt_rocks.size() <= kSceneDrawnBodiesMax) {
    for (const Scene_Body& b : scene.bodies) {
      system_scene_draw_body(scene, gpu, renderer, frame, camera, b, t, sphere_only);
    }
    for (const Scene_Body& b : scene.belt_rocks) {
      system_scene_draw_body(scene, gpu, renderer, frame, camera, b, t, sphere_only);
    }
  } else {
    for (const Scene_Body* b : scene_drawn_bodies(scene, frame.view_proj, camera, drawn_max)) {
      system_scene_draw_body(scene, gpu, renderer, frame, camera, *b, t, sphere_only);
    }
  }

  // What is drawn after the scene sees the sun from the camera.
  L.sun_dir[0] = -toward.x;
  L.sun_dir[1] = -toward.y;
  L.sun_dir[2] = -toward.z;
}

void scene_orbit_lines_draw(const System_Scene& scene, Renderer& renderer, const Camera& camera, double t) {
  const double x = t - kSceneEpoch;
  const Vec4 planet_colour{0.42f, 0.62f, 0.95f, 0.42f};
  const Vec4 moon_colour{0.8f, 0.68f, 0.42f, 0.35f};
  // Goes through a world position in integer millimetres before taking the camera away, as for the
  // bodies, so lines and bodies line up far from the origin.
  auto at = [&](Vec3d from_star_m) { return rel_m(camera, scene_place(scene.star_position, from_star_m)); };
  for (const Man_Planet& pl : scene.manifest.planets) {
    // Lines past the list's capacity are dropped: a manifest of thousands of
    // orbits stops working them out there.
    if (renderer.lines.size() + 2 > kLineVertexCapacity) break;
    Vec3 prev = at(orbit_point(pl, 0.0));
    for (int k = 1; k <= 256; ++k) {
      // Taking k modulo 256 makes the last point the same as the first, so the ring closes exactly
      // instead of ending a rounding error away. Steps are equal in angle around the star, not in
      // time.
      const double nu = double(k % 256) / 256.0 * 2 * kPi;
      const Vec3 cur = at(orbit_point(pl, nu));
      draw_line3d(renderer, prev, cur, planet_colour);
      prev = cur;
    }
    if (pl.moons.empty()) continue;
    // The planet's current place on its orbit, the centre for its moons' rings. When t is not
    // above zero, the manifest's phase is used directly as the angle.
    const double nu_now = t > 0 ? kepler_true_anomaly(planet_mean_anomaly(pl, x), pl.ecc) : pl.phase_rad;
    const Vec3d P = orbit_point(pl, nu_now);
    for (const Man_Moon& mo : pl.moons) {
      auto moon_point = [&](int k) {
        const double a = double(k % 96) / 96.0 * 2 * kPi;
        // The y coordinate stays at the planet's, so a moon's ring is a level circle of radius
        // orbit_m whatever the tilt of the planet's own orbit.
        return at(Vec3d{P.x + std::cos(a) * mo.orbit_m, P.y, P.z + std::sin(a) * mo.orbit_m});
      };
      Vec3 mprev = moon_point(0);
      for (int k = 1; k <= 96; ++k) {
        const Vec3 cur = moon_point(k);
        draw_line3d(renderer, mprev, cur, moon_colour);
        mprev = cur;
      }
    }
  }
}
