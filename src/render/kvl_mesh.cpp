// Interior meshes of KVL levels, their cache, and the level lighting.
#include "render/kvl_mesh.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "render/gpu_renderer.h"

namespace {

constexpr float kMinEdge = 0.001f;          // thinner rectangles are dropped
constexpr float kBackedFacing = -0.99f;     // faces this opposed can back each other
constexpr float kBackedPlaneGap = 0.45f;    // metres between the two planes at most
constexpr float kBackedOverlapMargin = 0.1f;  // overlap needed along both tangents
// One texture repeat covers 4 metres: a wall 8 metres long spans 2 units of u.
constexpr float kUvPerMetre = 0.25f;

// Holds pointers so that growing the vector moves only the pointers; the references returned by
// kvl_render_get stay valid until kvl_cache_destroy.
std::vector<std::unique_ptr<Kvl_Mesh_Set>> g_cache;

Mesh_Vertex vertex(Vec3 p, Vec3 n, float u, float v) {
  return Mesh_Vertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, v}};
}

// Both orders split the quad along the diagonal 0-2 and differ only in winding. The outward order
// is counter-clockwise seen from the side to which U x V points, the inward one from the opposite
// side.
void push_quad_indices(std::vector<uint32_t>& indices, uint32_t base, bool inward) {
  const uint32_t in[6] = {0, 2, 1, 0, 3, 2};
  const uint32_t out[6] = {0, 1, 2, 0, 2, 3};
  for (uint32_t k : inward ? in : out) indices.push_back(base + k);
}

// Four vertices at (ua, va), (ub, va), (ub, vb), (ua, vb) around `origin` in the (U, V) plane.
void emit_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, Vec3 origin, Vec3 u_axis,
               Vec3 v_axis, Vec3 normal, float ua, float va, float ub, float vb, bool inward) {
  // Also catches rectangles whose end lies before their start, so callers may pass the strips
  // around an opening without checking that they exist.
  if (ub - ua < kMinEdge || vb - va < kMinEdge) return;
  const uint32_t base = uint32_t(vertices.size());
  const float us[4] = {ua, ub, ub, ua};
  const float vs[4] = {va, va, vb, vb};
  // Texture coordinates come from the position in the plane, not from the rectangle's own corner,
  // so the pieces around an opening continue one pattern without a jump.
  for (int k = 0; k < 4; ++k)
    vertices.push_back(vertex(origin + u_axis * us[k] + v_axis * vs[k], normal, kUvPerMetre * us[k],
                              kUvPerMetre * vs[k]));
  push_quad_indices(indices, base, inward);
}

// The six face frames of every room, computed once per build.
struct Room_Faces {
  // Points into the level's volume list, which must not change while the lists are built.
  const Kvl_Volume* volume;
  Kvl_Face_Frame frames[kKvlFaceCount];
};

// Three tests: the normals are nearly opposite, the planes lie close together, and the rectangles
// overlap along both tangents of f. The half sizes of g are projected onto the axes of f, so a
// neighbour turned within its plane is measured by its extent there. With aligned half widths 2
// and 1.5 the reach is 2 + 1.5 - 0.1 = 3.4; centres 3.45 apart overlap by just 0.05 and do not
// count.
bool backed_by(const Kvl_Face_Frame& f, const Kvl_Face_Frame& g) {
  if (dot(f.normal, g.normal) > kBackedFacing) return false;
  const Vec3 d = g.centre - f.centre;
  if (std::fabs(dot(d, f.normal)) > kBackedPlaneGap) return false;
  const float reach_u = f.half_u + g.half_u * std::fabs(dot(f.u, g.u)) + g.half_v * std::fabs(dot(f.u, g.v)) - kBackedOverlapMargin;
  const float reach_v = f.half_v + g.half_u * std::fabs(dot(f.v, g.u)) + g.half_v * std::fabs(dot(f.v, g.v)) - kBackedOverlapMargin;
  return std::fabs(dot(d, f.u)) < reach_u && std::fabs(dot(d, f.v)) < reach_v;
}

// Whether another room (another id) has a face that backs `f`.
bool face_backed(const std::vector<Room_Faces>& rooms, const Kvl_Volume& self, const Kvl_Face_Frame& f) {
  for (const Room_Faces& r : rooms) {
    if (r.volume->id == self.id) continue;
    for (const Kvl_Face_Frame& g : r.frames)
      if (backed_by(f, g)) return true;
  }
  return false;
}

// Sorts the faces of one room into a wall list and a window list and appends those that received
// triangles, so a room adds none, one or two entries, walls first.
void room_lists(const Kvl& level, const std::vector<Room_Faces>& rooms, const Room_Faces& room,
                std::vector<Kvl_Mesh_Lists>& out) {
  const Kvl_Volume& v = *room.volume;
  Kvl_Mesh_Lists wall, window;
  const bool deformed = kvl_volume_is_deformed(v);
  for (int fi = 0; fi < kKvlFaceCount; ++fi) {
    const Kvl_Face face = Kvl_Face(fi);
    const Kvl_Cover cover = v.covers[fi];
    // These covers produce no geometry at all, neither the inner face nor an outer skin.
    if (cover == Kvl_Cover::OPEN || cover == Kvl_Cover::SKY) continue;
    Kvl_Mesh_Lists& target = cover == Kvl_Cover::WINDOW ? window : wall;
    if (deformed) {
      // A deformed face is drawn whole or not at all: the rectangular cut below works in a flat
      // face frame, which does not follow moved corners.
      if (!kvl_face_has_open_link(level, v, face)) emit_deformed_face(target.vertices, target.indices, v, face);
      continue;
    }
    const Kvl_Face_Frame& f = room.frames[fi];
    Kvl_Opening opening;
    if (kvl_face_opening(level, v, face, opening)) {
      // The face is split into a left and a right strip of full height and the pieces below and
      // above the opening. For half sizes 3 and 1.5 and an opening of u -1..1, v -1.5..0.5, the
      // side strips are 2 wide, the upper piece runs from 0.5 to 1.5, and the lower one has no
      // height and is dropped by emit_rect.
      const float a = std::max(-f.half_u, opening.u_min);
      const float b = std::min(f.half_u, opening.u_max);
      emit_face_rect(target.vertices, target.indices, f, -f.half_u, -f.half_v, a, f.half_v);
      emit_face_rect(target.vertices, target.indices, f, b, -f.half_v, f.half_u, f.half_v);
      emit_face_rect(target.vertices, target.indices, f, a, -f.half_v, b, std::max(-f.half_v, opening.v_min));
      emit_face_rect(target.vertices, target.indices, f, a, std::min(f.half_v, opening.v_max), b, f.half_v);
      continue;
    }
    emit_face_rect(target.vertices, target.indices, f, -f.half_u, -f.half_v, f.half_u, f.half_v);
    // The skin is a second rectangle facing outwards. It is left out where another room's face
    // lies against this one, and faces with an opening never get here.
    if (cover == Kvl_Cover::WALL && !face_backed(rooms, v, f)) emit_skin_rect(wall.vertices, wall.indices, f);
  }
  if (!wall.indices.empty()) {
    const float r = v.colour[0] / 255.0f, g = v.colour[1] / 255.0f, b = v.colour[2] / 255.0f;
    // Nearly black walls take a fixed colour instead. Bytes adding up to 12 give 0.047 and are
    // replaced; a sum of 13 gives 0.051 and is kept.
    if (r + g + b < 0.05f)
      std::copy(kKvlDarkWallColour, kKvlDarkWallColour + 4, wall.colour);
    else
      wall.colour[0] = r, wall.colour[1] = g, wall.colour[2] = b, wall.colour[3] = 1.0f;
    wall.window = false;
    out.push_back(std::move(wall));
  }
  if (!window.indices.empty()) {
    std::copy(kKvlWindowColour, kKvlWindowColour + 4, window.colour);
    window.window = true;
    out.push_back(std::move(window));
  }
}

Scene_Light point_light(Vec3 position, float range, Vec3 colour, float intensity) {
  Scene_Light l{};
  l.position[0] = position.x, l.position[1] = position.y, l.position[2] = position.z;
  l.range = range;
  l.color[0] = colour.x, l.color[1] = colour.y, l.color[2] = colour.z;
  l.intensity = intensity;
  return l;  // direction and cone zero: a point light
}

void set3(float* dst, Vec3 v) { dst[0] = v.x, dst[1] = v.y, dst[2] = v.z; }

Vec3 colour_bytes(const uint8_t c[4], Vec3 fallback_bytes) {
  // All four bytes must be zero to count as unset, so a true black can be stored as 0, 0, 0 with a
  // non-zero fourth byte. That byte has no other effect on the result.
  const bool unset = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0;
  const Vec3 bytes = unset ? fallback_bytes : Vec3{float(c[0]), float(c[1]), float(c[2])};
  return bytes / 255.0f;
}

// Uses floor, so negative input also lands on the positive side: -0.25 gives 0.75.
float fract(float x) { return x - std::floor(x); }
// The same k gives the same value, so the flicker needs no stored state and depends on time alone.
float flicker_hash(float k) { return fract(std::sin(k * 12.9898f) * 43758.547f); }

// Ambient, a sun shining straight down and the camera light as light 0.
void interior_base(Scene_Lighting& lighting, Vec3 ambient, Vec3 sun_colour, float sun_intensity, float camera_range,
                   Vec3 camera_colour, float camera_intensity) {
  set3(lighting.ambient, ambient);
  set3(lighting.sun_dir, Vec3{0, -1, 0});
  set3(lighting.sun_color, sun_colour);
  lighting.sun_intensity = sun_intensity;
  // Only the count is reset; old entries are overwritten as lights are appended. Atmosphere,
  // terrain, eclipsers and the shadow flag keep what the caller set.
  lighting.light_count = 0;
  // Light positions are relative to the camera, so the zero vector puts this light at the camera
  // itself.
  lighting_add_light(lighting, point_light(Vec3{}, camera_range, camera_colour, camera_intensity));
}

}  // namespace

// ---- quad emitters

void emit_face_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Face_Frame& frame,
                    float ua, float va, float ub, float vb) {
  // The frame's normal points out of the room while the face is seen from inside, hence the
  // negated normal together with the inward winding.
  emit_rect(vertices, indices, frame.centre, frame.u, frame.v, -frame.normal, ua, va, ub, vb, true);
}

void emit_skin_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Face_Frame& frame) {
  // The skin grows on each side by the same distance it is moved outwards, so the skins of
  // neighbouring faces of a box still meet at the edges.
  const float hu = frame.half_u + kKvlSkinOffset, hv = frame.half_v + kKvlSkinOffset;
  emit_rect(vertices, indices, frame.centre + frame.normal * kKvlSkinOffset, frame.u, frame.v, frame.normal, -hu, -hv,
            hu, hv, false);
}

void emit_deformed_face(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Volume& volume,
                        Kvl_Face face) {
  const Kvl_Face_Axes* axes = kvl_face_axes(face);
  if (!axes) return;
  Vec3 c[4];
  for (int k = 0; k < 4; ++k) c[k] = kvl_volume_corner(volume, axes->quad[k]);
  // The first three corners set one normal for the whole quad, even when the fourth lies off their
  // plane. It points outwards, so the vertices store its negative for viewing from inside.
  const Vec3 n = normalize(cross(c[1] - c[0], c[2] - c[0]));
  const Vec3 t = normalize(c[1] - c[0]);
  const Vec3 b = normalize(c[3] - c[0]);
  const uint32_t base = uint32_t(vertices.size());
  for (int k = 0; k < 4; ++k) {
    const Vec3 d = c[k] - c[0];
    // Texture coordinates are measured in metres from corner 0 along its two edges, at the same
    // scale as the flat faces.
    vertices.push_back(vertex(c[k], -n, kUvPerMetre * dot(d, t), kUvPerMetre * dot(d, b)));
  }
  push_quad_indices(indices, base, true);
}

// ---- building and the cache

std::vector<Kvl_Mesh_Lists> kvl_mesh_build_lists(const Kvl& level) {
  // All frames are gathered before the first list is built, because face_backed compares each room
  // with every other one, including those later in the level.
  std::vector<Room_Faces> rooms;
  for (const Kvl_Volume& v : level.volumes) {
    if (!v.is_room()) continue;
    Room_Faces r{&v, {}};
    for (int fi = 0; fi < kKvlFaceCount; ++fi) r.frames[fi] = kvl_face_frame(v, Kvl_Face(fi));
    rooms.push_back(r);
  }
  std::vector<Kvl_Mesh_Lists> out;
  for (const Room_Faces& room : rooms) room_lists(level, rooms, room, out);
  return out;
}

// The name alone is the key: on a hit the level is not looked at, so changed content under a known
// name shows only after kvl_cache_destroy.
Kvl_Mesh_Set& kvl_render_get(Gpu_Device* device, std::string_view name, const Kvl& level) {
  for (const auto& set : g_cache)
    if (set->name == name) return *set;
  auto set = std::make_unique<Kvl_Mesh_Set>();
  set->name = std::string(name);
  for (const Kvl_Mesh_Lists& lists : kvl_mesh_build_lists(level)) {
    Kvl_Mesh part;
    part.mesh = mesh_upload(device, lists.vertices, lists.indices);
    std::copy(lists.colour, lists.colour + 4, part.colour);
    part.window = lists.window;
    // A part whose upload failed is stored as well, with an empty mesh. It is not tried again on
    // later calls, and kvl_draw_parts skips it.
    set->parts.push_back(part);
  }
  g_cache.push_back(std::move(set));
  return *g_cache.back();
}

size_t kvl_cache_size() { return g_cache.size(); }

// Every reference obtained from kvl_render_get is invalid after this call. The device must still
// exist, since the buffers are released through it.
void kvl_cache_destroy(Gpu_Device* device) {
  for (auto& set : g_cache)
    for (Kvl_Mesh& part : set->parts) mesh_release(device, part.mesh);
  g_cache.clear();
  g_cache.shrink_to_fit();
}

// ---- drawing

Vec3 kvl_level_offset(Vec3i anchor, Vec3i camera) {
  // The difference is formed in double and narrowed to float only afterwards, so two large
  // positions close to each other keep their small distance.
  const Vec3d d = m_between(camera, anchor);
  return Vec3{float(d.x), float(d.y), float(d.z)};
}

void kvl_draw_parts(Renderer& renderer, Render_Frame& frame, const Kvl_Mesh_Set& set, Vec3 offset) {
  // A translation is enough, because the vertices were built with each room's own position and
  // rotation already applied.
  const Mat4 model = mat4_translation(offset);
  for (const Kvl_Mesh& part : set.parts) {
    if (!mesh_valid(part.mesh)) continue;
    const Vec4 tint{part.colour[0], part.colour[1], part.colour[2], part.colour[3]};
    const float metallic = part.window ? 0.1f : 0.2f;
    const float roughness = part.window ? 0.15f : 0.8f;
    const float emissive = part.window ? 0.35f : 0.0f;
    draw_mesh_lit(renderer, frame, part.mesh, model, tint, metallic, roughness, emissive, nullptr, Vec3{}, false, 0,
                  Vec4{}, 0.0f);
  }
}

void kvl_draw_shapes(Renderer& renderer, Render_Frame& frame, const Kvl& level, const Kvl_Shape_Meshes& meshes,
                     Vec3 offset) {
  const Mat4 quarter_turn_x = mat4_from_quat(quat_axis_angle(Vec3{1, 0, 0}, 0.5f * kPiF));
  for (const Kvl_Volume& v : level.volumes) {
    if (v.is_room()) continue;
    const Mesh* mesh = nullptr;
    bool along_z = false;
    switch (v.kind) {
      case 0: mesh = &meshes.cube; break;
      case 1: mesh = &meshes.small_sphere; break;
      case 2:
      case 3: mesh = &meshes.cylinder, along_z = true; break;
      // This continue belongs to the loop, so volumes of other kinds are not drawn and mesh is
      // never null after the switch.
      default: continue;
    }
    if (!mesh_valid(*mesh)) continue;
    Mat4 model = mat4_translation(offset + v.position) * mat4_from_quat(v.rotation) * mat4_scale(v.size);
    // Applied before the scale: the cylinder's y axis is first turned onto z, so size.z becomes
    // its length and size.x and size.y its cross-section.
    if (along_z) model = model * quarter_turn_x;
    const Vec4 tint{v.colour[0] / 255.0f, v.colour[1] / 255.0f, v.colour[2] / 255.0f, 1.0f};
    draw_mesh_lit(renderer, frame, *mesh, model, tint, 0.5f, 0.5f, 0.0f, nullptr, Vec3{}, false, 0, Vec4{}, 0.0f);
  }
}

// ---- lighting

float kvl_light_factor(uint8_t mode, float rate, float depth, float t) {
  // A rate or depth of zero or less selects the default of the mode. In pulse and blink the rate
  // is an angular speed, so the default 2.5 repeats after about 2.5 units of t; in flicker it is
  // the number of noise steps per unit.
  switch (mode) {
    case 1: {  // pulse
      const float a = depth > 0 ? depth : 0.5f;
      const float f = rate > 0 ? rate : 2.5f;
      return (1.0f - a) + a * (0.5f + 0.5f * std::sin(t * f));
    }
    case 2: {  // flicker: smoothed value noise
      const float f = rate > 0 ? rate : 9.0f;
      const float x = t * f;
      const float k = std::floor(x);
      const float fr = x - k;
      const float h0 = flicker_hash(k), h1 = flicker_hash(k + 1.0f);
      // Blends from one step's hash to the next with a smoothstep weight, which is 0.5 at fr = 0.5
      // and flat at both ends, so no kink shows where steps join.
      const float noise = h0 + (h1 - h0) * fr * fr * (3.0f - 2.0f * fr);
      const float d = depth > 0 ? std::min(depth, 1.0f) : 0.45f;
      // Stays between 1 - d and 1: with d = 0.45 and noise 0.2 the factor is 1 - 0.45 * 0.8 =
      // 0.64.
      return 1.0f - d * (1.0f - noise);
    }
    case 3: {  // blink
      const float f = rate > 0 ? rate : 5.0f;
      if (std::sin(t * f) > 0) return 1.0f;
      return depth > 0 ? std::max(1.0f - depth, 0.0f) : 0.0f;
    }
    default: return 1.0f;
  }
}

// Takes 0.65 of the diagonal of the first room containing the light. A room of 100 x 200 x 40
// gives about 148, one of 10 x 10 x 4 is raised to 90, and a light outside every room also gets
// 90.
float kvl_light_fallback_range(const Kvl& level, Vec3 position) {
  for (const Kvl_Volume& v : level.volumes)
    if (v.is_room() && kvl_volume_contains(v, position)) return std::clamp(0.65f * length(v.size), 90.0f, 720.0f);
  return 90.0f;
}

void kvl_level_lighting(Scene_Lighting& lighting, const Kvl& level, Vec3 offset, float t) {
  interior_base(lighting, Vec3{0.05f, 0.05f, 0.06f}, Vec3{0.2f, 0.2f, 0.24f}, 0.25f, 120.0f, Vec3{1.0f, 0.97f, 0.9f},
                1.0f);
  for (const Kvl_Entity& e : level.entities) {
    if (e.kind == 13) {
      // Kind 13 adds 4 percent of its colour to the ambient light, and several add up. The
      // fallback red of 217 raises 0.05 to about 0.084.
      const Vec3 tint = colour_bytes(e.colour, Vec3{217, 230, 255}) * 0.04f;
      for (int i = 0; i < 3; ++i) lighting.ambient[i] += (&tint.x)[i];
      continue;
    }
    // A full light block skips the entity rather than ending the loop, so kind 13 entities further
    // on still reach the ambient light. The camera light holds one slot, which leaves 15 for the
    // level.
    if ((e.kind != 11 && e.kind != 12) || lighting.light_count >= kMaxSceneLights) continue;
    const Vec3 colour = colour_bytes(e.colour, e.kind == 11 ? Vec3{255, 230, 179} : Vec3{255, 247, 224});
    const float range = e.range > 0 ? e.range : kvl_light_fallback_range(level, e.position);
    const float intensity =
        (e.intensity > 0 ? e.intensity : 1.0f) * kvl_light_factor(e.anim_mode, e.anim_rate, e.anim_depth, t);
    lighting_add_light(lighting, point_light(offset + e.position, range, colour, intensity));
  }
}

void generated_level_lighting(Scene_Lighting& lighting, const Level_Box* boxes, size_t count, Vec3 offset,
                              const Level_Light_Palette& palette) {
  interior_base(lighting, palette.ambient, palette.sun_colour, palette.sun_intensity, palette.camera_range,
                palette.camera_colour, palette.camera_intensity);
  if (!boxes) return;
  // Every second box gets a light, starting with the first: five boxes light 0, 2 and 4. The loop
  // ends as soon as the light block is full.
  for (size_t i = 0; i < count; i += 2) {
    const Level_Box& b = boxes[i];
    const Vec3 centre = (b.min + b.max) * 0.5f;
    if (!lighting_add_light(lighting, point_light(offset + centre, 1.2f * length(b.max - b.min), palette.box_colour,
                                                  palette.box_intensity)))
      break;
  }
}
