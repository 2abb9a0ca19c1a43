#include "view/map3d_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/core_colour.h"
#include "render/renderer.h"
#include "world/remote_poses.h"
#include "view/scene_gpu.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"

namespace {

constexpr int kOrbitDashes = 96;
constexpr double kOrbitDashSpan = 0.55 * 2.0 * kPi / kOrbitDashes;
constexpr int kMoonRingDashes = 32;
constexpr float kMoonRingDashSpan = float(0.55 * 2.0 * kPi / kMoonRingDashes);
constexpr Vec4 kOrbitColour{0.16f, 0.34f, 0.88f, 0.85f};
constexpr Vec4 kOrbitSelectedColour{1.6f, 1.05f, 0.22f, 1.0f};
constexpr Vec4 kSelectedTint{1.0f, 0.8f, 0.3f, 1.0f};
constexpr Vec4 kHoverTint{0.85f, 0.95f, 1.0f, 1.0f};
constexpr Vec4 kGateBeadTint{0.75f, 0.6f, 1.0f, 1.0f};
constexpr Vec4 kLeaderTint{0.34f, 0.4f, 0.5f, 1.0f};
constexpr Vec4 kPinTint{1.0f, 0.35f, 0.3f, 1.0f};
constexpr Vec4 kShipTint{1.0f, 1.0f, 0.5f, 1.0f};
constexpr uint32_t kPinTextColour = rgba_pack(255, 150, 130, 255);
constexpr float kGateBeadScale = 0.09f;
constexpr float kShipScale = 0.3f;

// Columns: the three axes of the model, then its origin.
Mat4 mat4_columns(Vec3 x, Vec3 y, Vec3 z, Vec3 origin) {
  Mat4 m;
  const Vec3 c[4] = {x, y, z, origin};
  for (int i = 0; i < 4; ++i) {
    m.at(0, i) = c[i].x;
    m.at(1, i) = c[i].y;
    m.at(2, i) = c[i].z;
  }
  m.at(3, 3) = 1.0f;
  return m;
}

Mat4 uniform_model(Vec3 at, float scale) { return mat4_translation(at) * mat4_scale(Vec3{scale, scale, scale}); }

// The frame's instance lists, one per mesh and material, kept from frame to
// frame (main thread only) so that drawing allocates nothing once warm.
struct Map_Batches {
  std::vector<Mesh_Instance> markers;  // small sphere, metallic 0.1, roughness 0.8
  std::vector<Mesh_Instance> spheres;  // small sphere, metallic 0, roughness 1: halos, pin head, ships
  std::vector<Mesh_Instance> cubes;    // cube, metallic 0, roughness 1: gate beads, leaders, pin stem
  void clear() {
    markers.clear();
    spheres.clear();
    cubes.clear();
  }
};
Map_Batches& batches() {
  static Map_Batches b;
  return b;
}

void add(std::vector<Mesh_Instance>& list, const Mat4& model, Vec4 tint, float emission) {
  Mesh_Instance& in = list.emplace_back();
  in.model = model;
  in.tint = tint;
  in.emissive_strength = emission;
}

// World text at `point` (relative to the eye) whose unit is s along the
// camera's right and down vectors.
void world_text_at(Overlay_Batch& overlay, const Render_Frame& frame, const Map3d_Camera& cam, Vec3 point, float s) {
  world_text_begin(overlay, frame.view_proj * mat4_columns(cam.right * s, cam.up * -s, Vec3{0, 0, 1}, point));
}

// A thin box from a to b (relative to the eye), `thickness` across.
void add_segment(std::vector<Mesh_Instance>& list, const Map3d_Camera& cam, Vec3 a, Vec3 b, float thickness,
                 Vec4 tint, float emission) {
  const Vec3 d = b - a;
  const float len = length(d);
  if (!(len > 0.0f) || !std::isfinite(len)) return;
  const Vec3 dir = d / len;
  Vec3 side = normalize(cross(dir, cam.forward));
  if (side == Vec3{}) side = cam.right;
  const Vec3 across = cross(side, dir);
  add(list, mat4_columns(d, side * thickness, across * thickness, (a + b) * 0.5f), tint, emission);
}

}  // namespace

Map3d_Body_Look map3d_body_look(const Scene_Body& body) {
  switch (body.kind) {
    case Body_Kind::Star: return {1.8f, {1.0f, 0.85f, 0.5f}, 3};
    case Body_Kind::Planet: return {0.9f, {0.45f, 0.65f, 0.9f}, 2};
    case Body_Kind::Moon: return {0.4f, {0.55f, 0.55f, 0.6f}, 1};
    case Body_Kind::Belt_Rock: return {0.5f, {0.6f, 0.6f, 0.65f}, 0};
    case Body_Kind::Station: return {0.55f, {0.35f, 0.9f, 1.0f}, 3};
    case Body_Kind::Gate: return {0.7f, {0.75f, 0.6f, 1.0f}, 3};
    case Body_Kind::Facility:
      return {0.55f, body.sealed ? Vec3{0.5f, 0.75f, 1.0f} : Vec3{1.0f, 0.3f, 0.2f}, 2};
    case Body_Kind::Machine_Site:
    case Body_Kind::Pad: return {0.5f, {0.6f, 0.6f, 0.65f}, 0};
  }
  return {0.5f, {0.6f, 0.6f, 0.65f}, 0};
}

Vec3 map3d_units(Vec3d metres) {
  // Scale by the largest component first so that no square overflows.
  const double s = std::max({std::abs(metres.x), std::abs(metres.y), std::abs(metres.z)});
  if (!std::isfinite(s) || s <= 0) return {};
  const Vec3d u = metres / s;
  const double n = length(u);
  const double d = s * n;
  if (!(d >= 1.0)) return {};
  const double r = 9.0 * std::log10(1.0 + 40.0 * d / kMapAuM);
  return to_f32(u * (r / n));
}

Vec3 map3d_orbit_point(const Man_Planet& planet, double v) { return map3d_units(orbit_point(planet, v)); }

Vec3 map3d_gate_bead(Vec3 gate, int k) { return gate + normalize(gate) * (0.8f + 0.9f * float(k)); }

Map3d_Pin map3d_pin(const Map3d_Camera& cam, Vec3 ship_rel) {
  Map3d_Pin pin;
  pin.at = ship_rel;
  pin.size = std::max(length(ship_rel), 0.001f);
  pin.head = ship_rel + cam.up * (pin.size * 0.03f);
  pin.head_radius = pin.size * 0.004f;
  pin.text = pin.head + cam.right * (pin.size * 0.012f);
  pin.text_scale = pin.size * 0.002f;
  return pin;
}

void map3d_lighting(Scene_Lighting& lighting) {
  lighting = Scene_Lighting{};
  const float ambient[3] = {0.1f, 0.11f, 0.13f};
  const float sun_dir[3] = {-0.46499056f, -0.81373346f, -0.34874293f};
  const float sun_color[3] = {0.9f, 0.9f, 1.0f};
  std::copy_n(ambient, 3, lighting.ambient);
  std::copy_n(sun_dir, 3, lighting.sun_dir);
  std::copy_n(sun_color, 3, lighting.sun_color);
  lighting.sun_intensity = 0.8f;
  lighting.light_count = 0;
}

void map3d_system_draw(Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay, const Map3d_System_Draw& in) {
  if (!in.scene || !in.positions) return;
  const System_Scene& scene = *in.scene;
  static const Scene_Gpu kNoMeshes{};
  const Scene_Gpu& meshes = in.scene_gpu ? *in.scene_gpu : kNoMeshes;
  const Map3d_Positions& positions = *in.positions;
  // A stale position list (another scene's) is read only as far as both go.
  const size_t n = std::min(scene.bodies.size(), positions.pos.size());
  if (n == 0) return;
  auto valid = [n](int64_t i) { return i >= 0 && i < int64_t(n); };
  const int64_t selected = valid(in.selected) ? in.selected : -1;
  const int64_t hovered = valid(in.hovered) ? in.hovered : -1;
  const int64_t nav = valid(in.nav_target) ? in.nav_target : -1;
  const Map3d_Camera& cam = in.camera;
  const Vec3 eye = cam.eye;
  Map_Batches& B = batches();
  B.clear();

  // The planet whose ring is highlighted: the selected one, or the selected moon's.
  int64_t ring_planet = -1;
  int64_t moon_planet = -1;
  if (selected >= 0) {
    const Body_Kind kind = scene.bodies[size_t(selected)].kind;
    if (kind == Body_Kind::Planet) ring_planet = selected;
    if (kind == Body_Kind::Moon && size_t(selected) < positions.moon_planet.size()) {
      moon_planet = positions.moon_planet[size_t(selected)];
      if (!valid(moon_planet)) moon_planet = -1;
      ring_planet = moon_planet;
    }
  }

  // Orbit rings. Dashes past the frame's line capacity would be dropped by
  // draw_line3d anyway, so they are not worked out.
  const std::string* ring_name = ring_planet >= 0 ? &scene.bodies[size_t(ring_planet)].name : nullptr;
  for (const Man_Planet& planet : scene.manifest.planets) {
    if (renderer.lines.size() + 2 > kLineVertexCapacity) break;
    const Vec4 colour = ring_name && planet.name == *ring_name ? kOrbitSelectedColour : kOrbitColour;
    const Orbit_Plane plane = orbit_plane(planet);
    auto at = [&](double v) { return map3d_units(orbit_point(planet, plane, v)) - eye; };
    for (int k = 0; k < kOrbitDashes; ++k) {
      const double t = double(k) * 2.0 * kPi / kOrbitDashes;
      draw_line3d(renderer, at(t), at(t + kOrbitDashSpan), colour);
    }
  }

  // The selected moon's ring around its planet, in the horizontal plane.
  if (moon_planet >= 0) {
    const Vec3 c = positions.pos[size_t(moon_planet)] - eye;
    auto at = [&](float a) { return c + Vec3{std::cos(a), 0.0f, std::sin(a)} * kMapMoonOffset; };
    for (int k = 0; k < kMoonRingDashes; ++k) {
      const float a = float(k) * 2.0f * kPiF / kMoonRingDashes;
      draw_line3d(renderer, at(a), at(a + kMoonRingDashSpan), kOrbitSelectedColour);
    }
  }

  // Gate beads and bodies.
  for (size_t i = 0; i < n; ++i) {
    const Scene_Body& body = scene.bodies[i];
    const int64_t bi = int64_t(i);
    const Vec3 m = positions.pos[i] - eye;
    const Map3d_Body_Look look = map3d_body_look(body);
    if (body.kind == Body_Kind::Gate)
      for (int k = 0; k < kMapGateBeads; ++k)
        add(B.cubes, uniform_model(map3d_gate_bead(positions.pos[i], k) - eye, kGateBeadScale), kGateBeadTint, 1.2f);
    if (bi == nav) add(B.spheres, uniform_model(m, 1.5f * look.size), kSelectedTint, 0.5f);
    if (bi == hovered && bi != selected) add(B.spheres, uniform_model(m, 1.9f * look.size), kHoverTint, 1.4f);
    const Vec4 tint = bi == selected ? kSelectedTint : Vec4{look.colour.x, look.colour.y, look.colour.z, 1.0f};
    add(B.markers, uniform_model(m, look.size), tint, body.kind == Body_Kind::Star ? 2.2f : 0.8f);
  }

  // Labels, with a leader from the body to every one the placer moved. The
  // placer's pixels become map units at the label's own depth, and its text
  // unit is the same number of pixels wherever it stands, so the text lands
  // inside the box it was placed with.
  for (const Map3d_Label& l : in.labels) {
    const Vec3 anchor = l.anchor - eye;
    const float units = std::max(dot(anchor, cam.forward), 0.01f) / kMapPxPerUnitAtOne;
    const Vec3 point = anchor + cam.right * ((l.x - l.x0) * units) - cam.up * ((l.y - l.y0) * units);
    if (l.leader && valid(l.body))
      add_segment(B.cubes, cam, positions.pos[size_t(l.body)] - eye, point, l.dist * 0.0008f, kLeaderTint, 0.55f);
    world_text_at(overlay, frame, cam, point, kMapTextUnitPx * units);
    world_text_printf(overlay, 0, 0, 1.0f, l.colour, "%.*s", int(l.name.size()), l.name.data());
  }

  if (in.current) {
    const Vec3i star = scene.bodies[0].position;
    // The ship's pin: sized by its distance so it reads alike at any zoom.
    const Map3d_Pin pin = map3d_pin(cam, map3d_units(m_between(star, in.ship_position)) - eye);
    const float d = pin.size;
    const float k = d * 0.03f;
    const Vec3 back = -cam.forward;
    const Vec3 stem = pin.at + cam.up * (0.55f * k);
    add(B.cubes, mat4_columns(cam.right * (d * 0.0016f), cam.up * (0.4f * k), back * (d * 0.0016f), stem), kPinTint,
        2.2f);
    add(B.spheres, uniform_model(pin.head, 2.0f * pin.head_radius), kPinTint, 2.4f);
    if (in.pin_text && dot(pin.text, cam.forward) > 0.01f) {
      world_text_at(overlay, frame, cam, pin.text, pin.text_scale);
      world_text_printf(overlay, 0, 0, 1.0f, kPinTextColour, "%.*s", int(kMapPinText.size()), kMapPinText.data());
    }
    // The other ships, where this frame shows them.
    for (const Remote_Pose& ship : in.ships) {
      const Vec3d rel = m_between(star, ship.position);
      if (!(length(rel) > 1.0)) continue;
      add(B.spheres, uniform_model(map3d_units(rel) - eye, kShipScale), kShipTint, 1.6f);
    }
  }

  draw_mesh_lit_instanced(renderer, frame, meshes.small_sphere_mesh, B.markers.data(), int64_t(B.markers.size()), 0.1f,
                          0.8f, nullptr);
  draw_mesh_lit_instanced(renderer, frame, meshes.small_sphere_mesh, B.spheres.data(), int64_t(B.spheres.size()), 0.0f,
                          1.0f, nullptr);
  draw_mesh_lit_instanced(renderer, frame, meshes.cube_mesh, B.cubes.data(), int64_t(B.cubes.size()), 0.0f, 1.0f,
                          nullptr);
}
