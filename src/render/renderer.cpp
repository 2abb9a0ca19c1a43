/*
 * Records a frame's meshes, lines, sky and overlay and turns them into GPU passes, with the
 * camera, shadow and visibility maths they need. After renderer_begin_frame the draws are queued;
 * renderer_draw_world then fills the shadow map, draws the scene into a texture of its own and
 * opens the tonemap pass on the target, and renderer_draw_overlay draws on in that pass, still
 * open in frame.pass. Renderer keeps GPU objects and queues across frames, Render_Frame the values
 * of one. Positions are relative to the camera, and scene depth is reversed: 1 at the near plane,
 * towards 0 far away.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/core_log.h"
#include "render/shader.h"
#include "render/text_font.h"

// Read while the passes are recorded, not when a draw is queued, so a change before
// renderer_draw_world applies to the whole frame. A change in the middle of that call would set
// the shadow pass and the shaders' shadow flag at odds.
Sensor_View sensor_view = kSensorViewLit;

const char* sensor_view_name(Sensor_View view) {
  switch (view) {
    case kSensorViewScan: return "SENSOR SCAN";
    case kSensorViewWire: return "SENSOR WIRE";
    default: return "LIT";
  }
}

namespace {

void copy3(float* dst, const float* src) { std::memcpy(dst, src, 3 * sizeof(float)); }
void copy3(float* dst, Vec3 v) {
  dst[0] = v.x;
  dst[1] = v.y;
  dst[2] = v.z;
}

// Matrices are stored column after column: columns 0 to 2 are the scaled axes, column 3 the
// translation.
Vec3 column_xyz(const Mat4& m, int col) { return {m.m[col * 4 + 0], m.m[col * 4 + 1], m.m[col * 4 + 2]}; }

// NaN goes to the low end, as a material value that is not a number has no meaning.
float clamp_or_low(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

// ---------------------------------------------------------------------------
// Matrices

Mat4 camera_projection(float fov_deg, float near, uint32_t width, uint32_t height) {
  // The factor is pi / 180. The angle is the vertical one: 90 degrees gives f = 1 / tan(45) = 1,
  // and the aspect narrows x alone.
  const float f = 1.0f / std::tan(fov_deg * 0.017453292f / 2.0f);
  const float aspect = float(width) / float(std::max<uint32_t>(height, 1));
  Mat4 p;
  p.at(0, 0) = f / aspect;
  p.at(1, 1) = f;
  p.at(3, 2) = -1.0f;
  // Clip z is the constant near and clip w the distance ahead, so depth is near / distance with no
  // far plane: with near 0.1, a point at 0.1 gets 1 and one at 10 gets 0.01. The scene's clear to
  // 0 and its Greater_Or_Equal tests depend on this. The entries not set here must start as zero.
  p.at(2, 3) = near;
  return p;
}

// The transpose of a rotation is its inverse, which holds for a unit quaternion. There is no
// translation: the camera sits at the origin, so model matrices and line points must already be
// relative to it.
Mat4 camera_view(Quat orientation) {
  const Mat4 r = mat4_from_quat(orientation);
  Mat4 v = mat4_identity();
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) v.at(row, col) = r.at(col, row);
  return v;
}

Mat4 camera_view_proj(const Camera& camera, uint32_t width, uint32_t height) {
  return camera_projection(camera.fov_deg, camera.near, width, height) * camera_view(camera.orientation);
}

// Builds the sun's orthographic view: a box 2 * range wide and 4 * range deep around the camera,
// taking camera-relative positions to clip space. The shadow pass and the mesh shader's block use
// the same matrix, so what is stored and what is looked up agree.
Mat4 shadow_matrix(const Scene_Lighting& lighting, Vec3i camera_position, float range) {
  const Vec3 raw{lighting.sun_dir[0], lighting.sun_dir[1], lighting.sun_dir[2]};
  const Vec3 d = normalize_or(raw, Vec3{0, 0, 0});
  // A sun direction of zero length has no view to build. The negated test also catches a NaN
  // length.
  if (!(length(d) >= 0.5f)) return mat4_identity();
  // With the sun almost straight up or down the cross product with the y axis would nearly vanish,
  // so the x axis takes its place.
  const Vec3 up = std::fabs(d.y) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 r = normalize_or(cross(d, up), Vec3{1, 0, 0});
  const Vec3 u = cross(r, d);
  const float E = range;
  // The eye stands two ranges back along the direction, which puts the camera in the middle of the
  // box's depth.
  const Vec3 eye = d * (-2.0f * E);
  // The width of one shadow texel in the world: the box's width over the map's size.
  const double t = 2.0 * double(E) / double(kShadowMapSize);

  // Snap the box to whole texels in the lighting origin's frame, so the
  // texel grid stays fixed on the ground while the camera moves.
  const Vec3i origin{lighting.origin[0], lighting.origin[1], lighting.origin[2]};
  // Taken in double: far from the lighting origin a float would lose the fraction of a texel that
  // the snapping needs.
  const Vec3d c = m_between(origin, camera_position);
  const double sr = dot(to_f64(r), c), su = dot(to_f64(u), c);
  // The remainder of sr by the texel size, from 0 up to t: with t 0.5 and sr 7.3 it is 0.3. Added
  // to a camera-relative point, it makes a fixed ground point move by whole texels when the camera
  // moves, so shadow edges do not shimmer.
  const double x = (sr - std::floor(sr / t) * t) - double(dot(r, eye));
  const double y = (su - std::floor(su / t) * t) - double(dot(u, eye));
  const float z = dot(d, eye);

  Mat4 view = mat4_identity();
  const Vec3 rows[3] = {r, u, -d};
  for (int row = 0; row < 3; ++row) {
    view.at(row, 0) = rows[row].x;
    view.at(row, 1) = rows[row].y;
    view.at(row, 2) = rows[row].z;
  }
  view.at(0, 3) = float(x);
  view.at(1, 3) = float(y);
  view.at(2, 3) = z;

  Mat4 proj;
  proj.at(0, 0) = 1.0f / E;
  proj.at(1, 1) = 1.0f / E;
  // Depth runs from 0 at the eye through 0.5 at the camera to 1 at four ranges from the eye. It is
  // not reversed like the scene's, hence the shadow pipeline's Less and the map's clear to 1.
  proj.at(2, 2) = -1.0f / (4.0f * E);
  proj.at(3, 3) = 1.0f;
  return proj * view;
}

// Takes the 1280 x 720 canvas to clip space: (0, 0) goes to (-1, 1), the top left, (640, 360) to
// (0, 0) and (1280, 720) to (1, -1). The negative y scale turns the canvas's downward y round.
Mat4 overlay_screen_matrix() {
  Mat4 m;
  m.at(0, 0) = 2.0f / 1280.0f;
  m.at(1, 1) = -2.0f / 720.0f;
  m.at(2, 2) = 1.0f;
  m.at(0, 3) = -1.0f;
  m.at(1, 3) = 1.0f;
  m.at(3, 3) = 1.0f;
  return m;
}

// ---------------------------------------------------------------------------
// Lit draws

bool mesh_draw_casts_shadow(const Mat4& model, float emissive_strength, bool wire, const Vec4& surface,
                            float shadow_range) {
  if (wire) return false;
  // One non-zero component of the surface vector is enough to keep the mesh out of the shadow map.
  if (surface.x != 0 || surface.y != 0 || surface.z != 0 || surface.w != 0) return false;
  if (!(emissive_strength < 1.0f)) return false;
  // Column 3 is the mesh's offset from the camera: with a range of 100, an origin farther than 150
  // casts nothing. Being negated, the test drops NaN positions as well.
  if (!(length(column_xyz(model, 3)) <= 1.5f * shadow_range)) return false;
  // The longest axis column is the largest scale of the matrix. The mesh's own extent is not
  // looked at, so the limit of two ranges concerns the scale alone.
  const float extent = std::max({length(column_xyz(model, 0)), length(column_xyz(model, 1)), length(column_xyz(model, 2))});
  return extent <= 2.0f * shadow_range;
}

void draw_mesh_lit(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, const Mat4& model, const Vec4& tint,
                   float metallic, float roughness, float emissive_strength, Gpu_Texture* texture,
                   const Vec3& emissive, bool wire, uint32_t index_limit, const Vec4& surface, float surface_scale) {
  // This queues a copy of the values and draws nothing. The mesh's buffers and the texture are
  // used when the passes are recorded, so they must live until then. An invalid mesh is queued as
  // well and passed over in both passes.
  Mesh_Draw d;
  d.mesh = mesh;
  d.model = model;
  d.tint = tint;
  d.metallic = metallic;
  d.roughness = roughness;
  d.emissive_strength = emissive_strength;
  d.emissive = emissive;
  d.texture = texture;
  // Decided now from frame.shadow_range, so renderer_begin_frame has to come first.
  d.shadow_caster = mesh_draw_casts_shadow(model, emissive_strength, wire, surface, frame.shadow_range);
  d.sun_dir = Vec3{frame.lighting.sun_dir[0], frame.lighting.sun_dir[1], frame.lighting.sun_dir[2]};
  d.wire = wire;
  d.index_limit = index_limit;
  d.surface = surface;
  d.surface_scale = surface_scale;
  renderer.draws.push_back(d);
}

// Changes the draw queued last, so it belongs directly after its draw_mesh_lit call. A count of 0
// means all indices from first on. Instanced draws go to another list and do not come between.
void draw_mesh_lit_narrow(Renderer& renderer, uint32_t first, uint32_t count) {
  if (renderer.draws.empty()) return;
  renderer.draws.back().index_first = first;
  renderer.draws.back().index_count = count;
}

void draw_mesh_lit_instanced(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, const Mesh_Instance* instances,
                             int64_t count, float metallic, float roughness, Gpu_Texture* texture) {
  if (!instances || count <= 0 || !mesh_valid(mesh)) return;
  // One capacity serves all instanced draws of the frame. With room left for 10 and 25 asked for,
  // the first 10 are taken and the rest dropped; with no room nothing is queued.
  const size_t used = std::min<size_t>(renderer.instances.size(), kMeshInstanceCapacity);
  const uint32_t n = uint32_t(std::min<uint64_t>(uint64_t(count), kMeshInstanceCapacity - used));
  if (n == 0) return;
  Mesh_Instanced_Draw d;
  d.mesh = mesh;
  d.first = uint32_t(used);
  d.count = n;
  d.metallic = metallic;
  d.roughness = roughness;
  d.texture = texture;
  d.sun_dir = Vec3{frame.lighting.sun_dir[0], frame.lighting.sun_dir[1], frame.lighting.sun_dir[2]};
  renderer.instanced_draws.push_back(d);
  for (uint32_t i = 0; i < n; ++i) {
    const Mesh_Instance& in = instances[i];
    // The same product as a single draw's vertex block, so both place the mesh alike.
    Mesh_Instance_Block& b = renderer.instances.emplace_back();
    // Uses the frame's view_proj as it is at this moment, where single draws are multiplied during
    // the scene pass, so the matrix must not change after the first instanced call.
    b.clip_from_model = frame.view_proj * in.model;
    b.model = in.model;
    b.tint_emission[0] = in.tint.x;
    b.tint_emission[1] = in.tint.y;
    b.tint_emission[2] = in.tint.z;
    // The fourth component carries the emission strength, so the alpha of the instance's tint goes
    // unused.
    b.tint_emission[3] = in.emissive_strength;
  }
}

// Fills the whole uniform block of one mesh draw from the frame's lighting and the draw's
// material. Single and instanced draws both come through here, which keeps their clamping and
// sensor modes alike.
void mesh_fragment_block_pack(const Render_Frame& frame, const Mesh_Draw& draw, bool uses_wire,
                              Mesh_Fragment_Block& out) {
  const Scene_Lighting& L = frame.lighting;
  // scene_pass reuses one block for all its draws. Clearing it gives zeros to the atmosphere and
  // terrain fields skipped below, and puts camera_pos at the origin, where the camera is.
  std::memset(&out, 0, sizeof out);
  out.camera_pos[3] = 1.0f;
  copy3(out.ambient, L.ambient);
  copy3(out.sun_dir, draw.sun_dir);
  copy3(out.sun_colour_intensity, L.sun_color);
  out.sun_colour_intensity[3] = L.sun_intensity;
  out.tint[0] = draw.tint.x;
  out.tint[1] = draw.tint.y;
  out.tint[2] = draw.tint.z;
  out.metallic = clamp_or_low(draw.metallic, 0.0f, 1.0f);
  // A roughness of 0, or NaN, becomes 0.03, so the shader does not get a perfectly smooth surface.
  out.roughness = clamp_or_low(draw.roughness, 0.03f, 1.0f);
  // Counts travel as floats. The clamp keeps the shader's loop within the array, also for a
  // negative count.
  out.light_count = float(std::clamp<int64_t>(L.light_count, 0, kMaxSceneLights));
  out.emissive_strength = draw.emissive_strength;
  // The same condition under which renderer_draw_world runs the shadow pass. Without that pass the
  // map still holds an earlier frame's depths, so the two conditions must change together.
  out.shadow_flag = (L.shadows && sensor_view == kSensorViewLit) ? 1.0f : 0.0f;
  copy3(out.emissive, draw.emissive);
  out.emissive_flag = (draw.emissive.x + draw.emissive.y + draw.emissive.z > 0) ? 1.0f : 0.0f;
  std::memcpy(out.shadow_view_proj, frame.shadow_view_proj.m, sizeof out.shadow_view_proj);
  // Copies as many bytes as the block's array holds, unused entries included, so the scene's
  // lights must keep the same layout and be no shorter. The same goes for the eclipsers.
  std::memcpy(out.lights, L.lights, sizeof out.lights);
  std::memcpy(out.eclipsers, L.eclipsers, sizeof out.eclipsers);
  out.eclipser_count = float(std::clamp<int64_t>(L.eclipser_count, 0, kMaxEclipsers));
  out.sun_angular_radius = L.sun_angular_radius;
  if (L.atmo_present) {
    copy3(out.atmo_center_radius, L.atmo_center);
    out.atmo_center_radius[3] = L.atmo_radius;
    copy3(out.atmo_color, L.atmo_color);
    out.atmo_density = L.atmo_density;
  }
  if (L.terrain_present) {
    copy3(out.terrain_center_radius, L.terrain_center);
    out.terrain_center_radius[3] = L.terrain_radius;
    out.sea_level = float(L.terrain_sea_m);
    out.relief = float(L.terrain_relief);
    out.ice_flag = L.terrain_ice ? 1.0f : 0.0f;
    out.air = float(L.terrain_air);
  }
  // 0 is the lit view, 1 a filled draw in a sensor view, 2 a draw in lines. In the wire view a
  // mesh not marked wire gets 1, as does a marked one when the line pipeline could not be made.
  out.sensor_mode = sensor_view == kSensorViewLit ? 0.0f : (uses_wire ? 2.0f : 1.0f);
  // The terrain values above go to every draw of a scene with terrain, but this flag is raised
  // just for draws marked wire.
  out.terrain_flag = (L.terrain_present && draw.wire) ? 1.0f : 0.0f;
  out.contour_step = 200.0f;
  out.surface[0] = draw.surface.x;
  out.surface[1] = draw.surface.y;
  out.surface[2] = draw.surface.z;
  out.surface[3] = draw.surface.w;
  copy3(out.translation, column_xyz(draw.model, 3));
  out.surface_scale = draw.surface_scale;
}

void draw_line3d(Renderer& renderer, Vec3 a, Vec3 b, const Vec4& colour) {
  // A line needs room for both its ends: with a capacity of 1000, one is still taken at 998 and
  // refused at 999. Half a line would pair all later vertices wrongly. Lines over the limit are
  // dropped.
  if (renderer.lines.size() > kLineVertexCapacity - 2) return;
  renderer.lines.push_back(Line_Vertex{{a.x, a.y, a.z}, {colour.x, colour.y, colour.z, colour.w}});
  renderer.lines.push_back(Line_Vertex{{b.x, b.y, b.z}, {colour.x, colour.y, colour.z, colour.w}});
}

// False means the box is certainly out of view, because it lies wholly beyond one plane. True is
// no proof of the opposite: a large box near a corner of the view can pass all five tests. Neither
// the near distance nor a far limit is tested.
bool view_may_see(const Mat4& view_proj, const Box3& box) {
  // In clip space a visible point has w > 0 and |x|, |y| <= w: the planes
  // w, w + x, w - x, w + y, w - y, each a row combination of the matrix.
  const int sides[5][2] = {{3, -1}, {3, 0}, {3, 0}, {3, 1}, {3, 1}};
  const float signs[5] = {0, 1, -1, 1, -1};
  for (int k = 0; k < 5; ++k) {
    float plane[4];
    for (int c = 0; c < 4; ++c) {
      // Row 3 gives w, and rows 0 and 1 give x and y, so the second step makes w + x from signs 1
      // and w - x from -1. The first plane has no second row and stays w alone.
      plane[c] = view_proj.at(sides[k][0], c);
      if (sides[k][1] >= 0) plane[c] += signs[k] * view_proj.at(sides[k][1], c);
    }
    // The corner farthest along the plane's normal.
    float most = plane[3];
    // For the plane (1, 0, 0, 5) and a box with x from -9 to -6 this gives 5 - 6 = -1, so the box
    // is outside. With x up to -4 it gives 1, and the box is kept.
    for (int i = 0; i < 3; ++i) most += plane[i] * (plane[i] >= 0 ? box.hi[i] : box.lo[i]);
    if (most < 0) return false;  // a NaN keeps the box
  }
  return true;
}

// Estimates the part of the view, 0 to 1, that the box covers: its corners are projected, a
// rectangle is drawn round them and cut to the view. The rectangle is at least as large as the
// box's outline, so the result errs upwards.
float view_screen_share(const Mat4& view_proj, const Box3& box) {
  // A point this close to the camera's plane already projects far outside the view.
  constexpr float kFront = 1e-4f;
  float clip[8][4];
  for (int i = 0; i < 8; ++i) {
    // The three bits of i choose low or high on each axis, so corners joined by an edge differ in
    // exactly one bit.
    const float p[3] = {(i & 1) ? box.hi[0] : box.lo[0], (i & 2) ? box.hi[1] : box.lo[1],
                        (i & 4) ? box.hi[2] : box.lo[2]};
    for (int r = 0; r < 4; ++r) {
      clip[i][r] = view_proj.at(r, 0) * p[0] + view_proj.at(r, 1) * p[1] + view_proj.at(r, 2) * p[2] + view_proj.at(r, 3);
      // A position that cannot be computed counts as filling the view, so a caller that drops
      // small things keeps it.
      if (!std::isfinite(clip[i][r])) return 1.0f;
    }
  }
  // Starts from the opposite edges of the view. A box wholly to the right, x from 3 to 5, leaves
  // lo at 1 and hi at 5, and the cut below makes the width 0.
  float lo[2] = {1, 1}, hi[2] = {-1, -1};
  bool any = false;
  const auto add = [&](const float* c) {
    for (int k = 0; k < 2; ++k) {
      const float ndc = c[k] / c[3];
      lo[k] = std::min(lo[k], ndc);
      hi[k] = std::max(hi[k], ndc);
    }
    any = true;
  };
  for (int i = 0; i < 8; ++i) {
    // A corner behind the camera has no usable projection, as dividing by a negative w would
    // mirror it. Such corners are left out, and the points where their edges cross the front stand
    // in for them.
    if (clip[i][3] >= kFront) add(clip[i]);
    // Where the edges to its higher neighbours cross into the front.
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Setting a bit leads to the higher corner and is a no-op when it is set already, so each of
      // the 12 edges is tried once.
      const int j = i | bit;
      if (j == i) continue;
      const float wa = clip[i][3], wb = clip[j][3];
      // With both ends on one side there is no crossing. Past this line wa and wb differ, so the
      // division is not by zero.
      if ((wa >= kFront) == (wb >= kFront)) continue;
      const float t = (kFront - wa) / (wb - wa);
      float c[4];
      for (int r = 0; r < 4; ++r) c[r] = clip[i][r] + t * (clip[j][r] - clip[i][r]);
      // Set exactly, as rounding in the interpolation could leave a w too small to divide by.
      c[3] = kFront;
      add(c);
    }
  }
  // No corner and no crossing in front: the box is behind the camera.
  if (!any) return 0.0f;
  float area = 1.0f;
  for (int k = 0; k < 2; ++k) {
    const float span = std::min(hi[k], 1.0f) - std::max(lo[k], -1.0f);
    if (!(span > 0)) return 0.0f;
    // A span of 2 is the full view. With x from -0.5 to 0.5 and y from -1 to 3, the factors are
    // 0.5 and, after the cut at 1, 1.0, so the share is 0.5.
    area *= span * 0.5f;
  }
  return std::isfinite(area) ? std::min(area, 1.0f) : 1.0f;
}

// ---------------------------------------------------------------------------
// Sky

// Each point fills the first 28 bytes of its 32-byte slot.
static_assert(sizeof(Sky_Point) == 28 && offsetof(Sky_Point, brightness) == 12 && offsetof(Sky_Point, colour) == 16);

// Fills the frame's sky block and switches the sky on. It reads the frame's lighting and region,
// and renderer_begin_frame switches the sky off again, so it comes after that call. The points are
// copied; of the texture the pointer alone is kept.
void renderer_set_sky(Render_Frame& frame, const Camera& camera, Vec3 sun_toward, float sun_angular_radius,
                      Gpu_Texture* sky_texture, const Sky_Point* points, int64_t point_count) {
  Sky_Uniforms& s = frame.sky;
  frame.sky_texture = sky_texture;
  const float h = camera.fov_deg * 0.5f * 0.017453292f;
  const float t = std::sin(h) / std::cos(h);
  // The camera draws into the frame's canvas region (a frame filled without
  // renderer_begin_frame has none: its whole target).
  const bool region = frame.region.width > 0;
  const float aspect = region ? float(frame.region.width) / float(std::max<int32_t>(frame.region.height, 1))
                              : float(frame.width) / float(std::max<uint32_t>(frame.height, 1));
  copy3(s.right, rotate(camera.orientation, Vec3{1, 0, 0}));
  s.aspect_tan = aspect * t;
  copy3(s.up, rotate(camera.orientation, Vec3{0, 1, 0}));
  s.tan_half_fov = t;
  copy3(s.forward, rotate(camera.orientation, Vec3{0, 0, -1}));
  s.has_texture = sky_texture ? 1.0f : 0.0f;
  copy3(s.sun_toward, sun_toward);
  s.sun_angular_radius = sun_angular_radius;
  // A null array counts as no points, and points beyond the block's slots are left out.
  const int64_t count = points ? std::clamp<int64_t>(point_count, 0, kSkyUniformPoints) : 0;
  s.point_count = uint32_t(count);
  s.pad0[0] = s.pad0[1] = s.pad0[2] = 0;
  const Scene_Lighting& L = frame.lighting;
  if (L.atmo_present) {
    copy3(s.atmo_center, L.atmo_center);
    s.atmo_radius = L.atmo_radius;
    copy3(s.atmo_color, L.atmo_color);
    s.atmo_density = L.atmo_density;
  } else {
    std::memset(s.atmo_center, 0, sizeof s.atmo_center);
    s.atmo_radius = 0;
    std::memset(s.atmo_color, 0, sizeof s.atmo_color);
    s.atmo_density = 0;
  }
  // The whole block is sent, so slots past the count are zeroed rather than left with an earlier
  // frame's points.
  std::memset(s.points, 0, sizeof s.points);
  for (int64_t i = 0; i < count; ++i) {
    const Sky_Point& p = points[i];
    copy3(s.points[i].direction, p.direction);
    s.points[i].brightness = p.brightness;
    copy3(s.points[i].colour, p.colour);
  }
  frame.sky_enabled = true;
}

// ---------------------------------------------------------------------------
// Set-up

namespace {

Gpu_Vertex_Attribute attr(uint32_t location, Gpu_Vertex_Element_Format format, uint32_t offset) {
  Gpu_Vertex_Attribute a;
  a.location = location;
  a.buffer_slot = 0;
  a.format = format;
  a.offset = offset;
  return a;
}

const Gpu_Vertex_Attribute kMeshAttrs[] = {attr(0, Gpu_Vertex_Element_Format::Float3, 0),
                                           attr(1, Gpu_Vertex_Element_Format::Float3, 12),
                                           attr(2, Gpu_Vertex_Element_Format::Float2, 24)};
const Gpu_Vertex_Attribute kGridAttrs[] = {attr(0, Gpu_Vertex_Element_Format::Float3, 0)};
const Gpu_Vertex_Attribute kLineAttrs[] = {attr(0, Gpu_Vertex_Element_Format::Float3, 0),
                                           attr(1, Gpu_Vertex_Element_Format::Float4, 12)};
// Offsets follow the vertex struct by hand: two floats at 0, two at 8 and four bytes at 16 make
// the 20 bytes of Text_Vertex. A change to a struct needs the same change here and in the shader's
// inputs.
const Gpu_Vertex_Attribute kTextAttrs[] = {attr(0, Gpu_Vertex_Element_Format::Float2, 0),
                                           attr(1, Gpu_Vertex_Element_Format::Float2, 8),
                                           attr(2, Gpu_Vertex_Element_Format::Ubyte4_Norm, 16)};
// The bytes are normalised, so a colour byte of 255 reaches the shader as 1.0. Three floats and
// four bytes make the 16 bytes of Ui_Vertex.
const Gpu_Vertex_Attribute kUiAttrs[] = {attr(0, Gpu_Vertex_Element_Format::Float3, 0),
                                         attr(1, Gpu_Vertex_Element_Format::Ubyte4_Norm, 12)};

// The fixed state of one pipeline, in the terms of the pipeline table.
struct Pipeline_Spec {
  Gpu_Shader* vs = nullptr;
  Gpu_Shader* fs = nullptr;
  const Gpu_Vertex_Attribute* attrs = nullptr;
  uint32_t num_attrs = 0;
  uint32_t pitch = 0;
  Gpu_Primitive_Type primitive = Gpu_Primitive_Type::Triangle_List;
  Gpu_Fill_Mode fill = Gpu_Fill_Mode::Fill;
  Gpu_Cull_Mode cull = Gpu_Cull_Mode::None;
  bool depth_test = false, depth_write = false;
  Gpu_Compare_Op compare = Gpu_Compare_Op::Always;
  Gpu_Texture_Format colour = Gpu_Texture_Format::INVALID;  // INVALID: no colour target
  bool blend = false;
  bool has_depth = false;
};

// Translates a spec into the device's description. The description points at the locals vb and ct,
// so both must stay alive until the create call at the end. Returns null on failure and leaves the
// message to the caller.
Gpu_Pipeline* make_pipeline(Gpu_Device* device, const Pipeline_Spec& s) {
  Gpu_Graphics_Pipeline_Create_Info info;
  info.vertex_shader = s.vs;
  info.fragment_shader = s.fs;
  Gpu_Vertex_Buffer_Description vb;
  vb.slot = 0;
  vb.pitch = s.pitch;
  // Sky and tonemap have no attributes: their vertex shaders make the triangle themselves, and no
  // vertex buffer is described.
  if (s.num_attrs > 0) {
    info.vertex_input_state.vertex_buffer_descriptions = &vb;
    info.vertex_input_state.num_vertex_buffers = 1;
    info.vertex_input_state.vertex_attributes = s.attrs;
    info.vertex_input_state.num_vertex_attributes = s.num_attrs;
  }
  info.primitive_type = s.primitive;
  info.rasterizer_state.fill_mode = s.fill;
  info.rasterizer_state.cull_mode = s.cull;
  info.rasterizer_state.front_face = Gpu_Front_Face::Counter_Clockwise;
  info.depth_stencil_state.enable_depth_test = s.depth_test;
  info.depth_stencil_state.enable_depth_write = s.depth_write;
  info.depth_stencil_state.compare_op = s.compare;
  Gpu_Color_Target_Description ct;
  ct.format = s.colour;
  if (s.blend) {
    ct.blend_state.enable_blend = true;
    // Ordinary blending by alpha: at 0.25 a quarter of the new colour joins three quarters of the
    // old. The alpha channel takes its source in full, so coverage builds up rather than being
    // multiplied by itself.
    ct.blend_state.src_color_blendfactor = Gpu_Blend_Factor::Src_Alpha;
    ct.blend_state.dst_color_blendfactor = Gpu_Blend_Factor::One_Minus_Src_Alpha;
    ct.blend_state.src_alpha_blendfactor = Gpu_Blend_Factor::One;
    ct.blend_state.dst_alpha_blendfactor = Gpu_Blend_Factor::One_Minus_Src_Alpha;
  }
  if (s.colour != Gpu_Texture_Format::INVALID) {
    info.target_info.color_target_descriptions = &ct;
    info.target_info.num_color_targets = 1;
  }
  // Must agree with the pass the pipeline is used in, even when the pipeline neither tests nor
  // writes depth, as the sky's does not.
  info.target_info.has_depth_stencil_target = s.has_depth;
  info.target_info.depth_stencil_format = s.has_depth ? Gpu_Texture_Format::D32_FLOAT : Gpu_Texture_Format::INVALID;
  return gpu_create_graphics_pipeline(device, info);
}

// The shader objects loaded during set-up; all are released when set-up ends,
// whatever its outcome (pipelines keep what they need).
struct Shader_Set {
  Gpu_Device* device = nullptr;
  // renderer_init loads 17 shaders. The array has to grow with that number, because the destructor
  // releases just what is stored here.
  Gpu_Shader* loaded[20] = {};
  int count = 0;
  Gpu_Shader* load(const char* name, Gpu_Shader_Stage stage, uint32_t ubos, uint32_t samplers) {
    // The uniform and sampler counts must match what the shader file declares. A shader that
    // failed to load is null, is not stored, and is left for the caller to test.
    Gpu_Shader* s = shader_load(device, (std::string("assets/shaders/") + name + ".spv").c_str(), stage, ubos, samplers);
    if (s && count < 20) loaded[count++] = s;
    return s;
  }
  ~Shader_Set() {
    for (int i = 0; i < count; ++i) gpu_release_shader(device, loaded[i]);
  }
};

bool pipeline_or_error(Gpu_Pipeline*& out, Gpu_Device* device, const Pipeline_Spec& spec, const char* what) {
  out = make_pipeline(device, spec);
  if (!out) err_line(std::string("ERROR: ") + what + " pipeline: " + gpu_last_error());
  return out != nullptr;
}

Gpu_Sampler* make_sampler(Gpu_Device* device, Gpu_Filter filter, Gpu_Sampler_Address_Mode address) {
  Gpu_Sampler_Create_Info info;
  info.min_filter = filter;
  info.mag_filter = filter;
  info.mipmap_mode = Gpu_Sampler_Mipmap_Mode::Nearest;
  info.address_mode_u = info.address_mode_v = info.address_mode_w = address;
  return gpu_create_sampler(device, info);
}

// Uploads `size` bytes into a fresh GPU buffer through a one-off transfer
// buffer and its own command buffer; false when any step is missing.
bool upload_once(Gpu_Device* device, Gpu_Buffer* buffer, const void* data, uint32_t size) {
  Gpu_Transfer_Buffer* tb = gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, size});
  if (!tb) return false;
  bool ok = false;
  if (void* p = gpu_map_transfer_buffer(device, tb, false)) {
    std::memcpy(p, data, size);
    // Unmapped before the copy is recorded, so the written bytes are handed over by the time the
    // GPU reads them.
    gpu_unmap_transfer_buffer(device, tb);
    if (Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device)) {
      Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
      gpu_upload_to_buffer(copy, {tb, 0}, {buffer, 0, size}, false);
      gpu_end_copy_pass(copy);
      ok = gpu_submit_command_buffer(cmd);
    }
  }
  // Reached on success and on each failure after creation, so the transfer buffer does not leak
  // when mapping or submission fails.
  gpu_release_transfer_buffer(device, tb);
  return ok;
}

// A new shadow map holds depth 1 (nothing shadowed), so a frame that reads it
// before any shadow pass has run never samples undefined memory.
bool clear_shadow_map(Gpu_Device* device, Gpu_Texture* shadow_map) {
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
  if (!cmd) return false;
  Gpu_Depth_Stencil_Target_Info depth;
  depth.texture = shadow_map;
  depth.clear_depth = 1.0f;
  depth.load_op = Gpu_Load_Op::Clear;
  depth.store_op = Gpu_Store_Op::Store;
  Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, nullptr, 0, &depth);
  if (pass) gpu_end_render_pass(pass);
  // The acquired command buffer is submitted even when the pass did not open; the result then
  // reports either failure.
  const bool submitted = gpu_submit_command_buffer(cmd);
  return pass && submitted;
}

// Both handles are written even if one is null. The one that was made then sits in the Renderer,
// where renderer_destroy finds it.
bool make_vertex_pair(Gpu_Device* device, uint32_t bytes, Gpu_Buffer*& buffer, Gpu_Transfer_Buffer*& transfer) {
  buffer = gpu_create_buffer(device, {kGpuBufferUsageVertex, bytes});
  transfer = gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, bytes});
  return buffer && transfer;
}

}  // namespace

// Creates all that lives for the run, storing each object in r as soon as it exists. After a false
// return renderer_destroy can therefore release what was made. It expects a fresh Renderer:
// objects already in r would be overwritten, not released.
bool renderer_init(Renderer& r, Gpu_Device* device, Gpu_Texture_Format swapchain_format) {
  r.device = device;
  r.swapchain_format = swapchain_format;
  r.depth_format = Gpu_Texture_Format::D32_FLOAT;
  // Reversed depth pays off with floats: they are densest near 0, where the far distances lie, and
  // so even out the precision lost there.
  if (!gpu_texture_supports_format(device, Gpu_Texture_Format::D32_FLOAT, kGpuTextureUsageDepthStencilTarget)) {
    err_line("ERROR: D32_FLOAT depth unsupported (required for reversed-Z)");
    return false;
  }
  Shader_Set shaders;
  shaders.device = device;
  using St = Gpu_Shader_Stage;

  Gpu_Shader* mesh_vs = shaders.load("mesh.vert", St::Vertex, 1, 0);
  // The two samplers are the material's texture and the shadow map, bound in that order by
  // scene_pass.
  Gpu_Shader* mesh_fs = shaders.load("mesh.frag", St::Fragment, 1, 2);
  if (!mesh_vs || !mesh_fs) return false;

  // Half floats keep brightness above 1 until the tonemap. The choice is stored because the scene
  // pipelines and the texture made in renderer_begin_frame must have the same format.
  r.scene_color_format =
      gpu_texture_supports_format(device, Gpu_Texture_Format::R16G16B16A16_FLOAT,
                                  kGpuTextureUsageSampler | kGpuTextureUsageColorTarget)
          ? Gpu_Texture_Format::R16G16B16A16_FLOAT
          : swapchain_format;

  Pipeline_Spec mesh;
  mesh.vs = mesh_vs;
  mesh.fs = mesh_fs;
  mesh.attrs = kMeshAttrs;
  mesh.num_attrs = 3;
  mesh.pitch = sizeof(Mesh_Vertex);
  mesh.cull = Gpu_Cull_Mode::Back;
  mesh.depth_test = mesh.depth_write = true;
  // Larger is nearer in reversed depth. On equal depth the later draw wins.
  mesh.compare = Gpu_Compare_Op::Greater_Or_Equal;
  mesh.colour = r.scene_color_format;
  mesh.has_depth = true;
  if (!pipeline_or_error(r.mesh_pipeline, device, mesh, "mesh")) return false;

  Gpu_Shader* instanced_vs = shaders.load("mesh_instanced.vert", St::Vertex, 1, 0);
  if (!instanced_vs) return false;
  // A copy with another vertex shader: the fragment shader and state stay the same, so instanced
  // and single meshes are shaded alike.
  Pipeline_Spec instanced = mesh;
  instanced.vs = instanced_vs;
  if (!pipeline_or_error(r.instanced_pipeline, device, instanced, "instanced mesh")) return false;
  // Sized once to the frame's limit, so queueing instances does not reallocate.
  r.instances.reserve(kMeshInstanceCapacity);

  Pipeline_Spec wire = mesh;
  wire.fill = Gpu_Fill_Mode::Line;
  // Made without pipeline_or_error, since line filling may be unsupported and set-up should go on.
  // The null left behind is what scene_pass tests before choosing lines.
  r.wire_pipeline = make_pipeline(device, wire);
  if (!r.wire_pipeline)
    err_line(std::string("WARNING: wire pipeline unavailable (") + gpu_last_error() +
             "): the sensor view's WIRE position draws filled");

  Gpu_Shader* shadow_vs = shaders.load("shadow.vert", St::Vertex, 1, 0);
  Gpu_Shader* shadow_fs = shaders.load("shadow.frag", St::Fragment, 0, 0);
  if (!shadow_vs || !shadow_fs) return false;
  Pipeline_Spec shadow = mesh;
  shadow.vs = shadow_vs;
  shadow.fs = shadow_fs;
  // Storing the faces turned away from the sun moves the stored depth behind the lit surface,
  // which keeps lit faces from shadowing themselves.
  shadow.cull = Gpu_Cull_Mode::Front;
  // The shadow matrix has ordinary depth, smaller being nearer, so the comparison copied from the
  // mesh spec must be turned round.
  shadow.compare = Gpu_Compare_Op::Less;
  shadow.colour = Gpu_Texture_Format::INVALID;
  if (!pipeline_or_error(r.shadow_pipeline, device, shadow, "shadow")) return false;
  Gpu_Texture_Create_Info smap;
  smap.format = Gpu_Texture_Format::D32_FLOAT;
  smap.usage = kGpuTextureUsageSampler | kGpuTextureUsageDepthStencilTarget;
  smap.width = smap.height = kShadowMapSize;
  r.shadow_map = gpu_create_texture(device, smap);
  // Nearest filtering returns a stored depth as it is; a blend of two depths across an edge would
  // belong to no surface.
  if (r.shadow_map) r.shadow_sampler = make_sampler(device, Gpu_Filter::Nearest, Gpu_Sampler_Address_Mode::Clamp_To_Edge);
  if (!r.shadow_map || !r.shadow_sampler || !clear_shadow_map(device, r.shadow_map)) {
    err_line(std::string("ERROR: shadow map: ") + gpu_last_error());
    return false;
  }

  Gpu_Shader* sky_vs = shaders.load("sky.vert", St::Vertex, 0, 0);
  Gpu_Shader* sky_fs = shaders.load("sky_space.frag", St::Fragment, 1, 1);
  if (!sky_vs || !sky_fs) return false;
  // Neither tests nor writes depth, so it must be drawn before everything else in the scene pass,
  // or it would paint over it.
  Pipeline_Spec sky;
  sky.vs = sky_vs;
  sky.fs = sky_fs;
  sky.colour = r.scene_color_format;
  sky.has_depth = true;
  if (!pipeline_or_error(r.sky_pipeline, device, sky, "sky")) return false;

  Gpu_Shader* grid_vs = shaders.load("grid.vert", St::Vertex, 1, 0);
  Gpu_Shader* grid_fs = shaders.load("grid.frag", St::Fragment, 1, 0);
  if (!grid_vs || !grid_fs) return false;
  Pipeline_Spec grid;
  grid.vs = grid_vs;
  grid.fs = grid_fs;
  grid.attrs = kGridAttrs;
  grid.num_attrs = 1;
  grid.pitch = 12;
  // Tested but not written: meshes hide the grid, while the grid does not hide the lines drawn
  // after it.
  grid.depth_test = true;
  grid.compare = Gpu_Compare_Op::Greater_Or_Equal;
  grid.colour = r.scene_color_format;
  grid.blend = true;
  grid.has_depth = true;
  if (!pipeline_or_error(r.grid_pipeline, device, grid, "grid")) return false;
  // Two triangles in the plane y = 0, 400 units on a side around the origin; scene_pass moves them
  // by the frame's grid offset.
  static const float kGridQuad[18] = {-200, 0, -200, 200, 0, -200, 200, 0, 200, -200, 0, -200, 200, 0, 200, -200, 0, 200};
  r.grid_vertex_buffer = gpu_create_buffer(device, {kGpuBufferUsageVertex, sizeof kGridQuad});
  if (!r.grid_vertex_buffer || !upload_once(device, r.grid_vertex_buffer, kGridQuad, sizeof kGridQuad)) return false;

  Gpu_Shader* line_vs = shaders.load("line.vert", St::Vertex, 1, 0);
  Gpu_Shader* line_fs = shaders.load("line.frag", St::Fragment, 0, 0);
  if (!line_vs || !line_fs) return false;
  // Lines take over the grid's depth test without writing, and its blending; the shaders, vertex
  // layout and primitive are their own.
  Pipeline_Spec line = grid;
  line.vs = line_vs;
  line.fs = line_fs;
  line.attrs = kLineAttrs;
  line.num_attrs = 2;
  line.pitch = sizeof(Line_Vertex);
  line.primitive = Gpu_Primitive_Type::Line_List;
  if (!pipeline_or_error(r.line_pipeline, device, line, "line")) return false;

  Gpu_Shader* tone_vs = shaders.load("tonemap.vert", St::Vertex, 1, 0);
  Gpu_Shader* tone_fs = shaders.load("tonemap.frag", St::Fragment, 0, 1);
  if (!tone_vs || !tone_fs) return false;
  Pipeline_Spec tone;
  tone.vs = tone_vs;
  tone.fs = tone_fs;
  // This pass writes to the target itself, without depth. The text and interface pipelines run
  // inside the same pass, so they have the same colour format and no depth either.
  tone.colour = swapchain_format;
  if (!pipeline_or_error(r.tonemap_pipeline, device, tone, "tonemap")) return false;
  r.scene_sampler = make_sampler(device, Gpu_Filter::Linear, Gpu_Sampler_Address_Mode::Clamp_To_Edge);
  if (!r.scene_sampler) return false;

  Gpu_Shader* text_vs = shaders.load("text.vert", St::Vertex, 1, 0);
  Gpu_Shader* text_fs = shaders.load("text.frag", St::Fragment, 0, 1);
  if (!text_vs || !text_fs) return false;
  Pipeline_Spec text;
  text.vs = text_vs;
  text.fs = text_fs;
  text.attrs = kTextAttrs;
  text.num_attrs = 3;
  text.pitch = sizeof(Text_Vertex);
  text.colour = swapchain_format;
  text.blend = true;
  if (!pipeline_or_error(r.text_pipeline, device, text, "text")) return false;

  if (!font_init(device)) return false;

  Gpu_Shader* ui_vs = shaders.load("ui.vert", St::Vertex, 1, 0);
  Gpu_Shader* ui_fs = shaders.load("ui.frag", St::Fragment, 0, 0);
  if (!ui_vs || !ui_fs) return false;
  Pipeline_Spec ui = text;
  ui.vs = ui_vs;
  ui.fs = ui_fs;
  ui.attrs = kUiAttrs;
  ui.num_attrs = 2;
  ui.pitch = sizeof(Ui_Vertex);
  if (!pipeline_or_error(r.ui_pipeline, device, ui, "ui")) return false;

  // One buffer holds screen text and world text one after the other, so the capacity limits their
  // sum.
  if (!make_vertex_pair(device, kTextVertexCapacity * sizeof(Text_Vertex), r.text_vertex_buffer, r.text_transfer_buffer))
    return false;
  if (!make_vertex_pair(device, kUiVertexCapacity * sizeof(Ui_Vertex), r.ui_vertex_buffer, r.ui_transfer_buffer))
    return false;
  if (!make_vertex_pair(device, kLineVertexCapacity * sizeof(Line_Vertex), r.line_vertex_buffer, r.line_transfer_buffer))
    return false;

  // Bound wherever a draw or the sky has no texture, so the sampler slot is filled; multiplying by
  // white leaves the colour as it is.
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  r.white_texture = texture_create_rgba8(device, kWhite, 1, 1);
  r.default_sampler = make_sampler(device, Gpu_Filter::Linear, Gpu_Sampler_Address_Mode::Repeat);
  return r.white_texture && r.default_sampler;
}

// Releases what exists and passes over nulls, so it also serves after a renderer_init that stopped
// half way.
void renderer_destroy(Renderer& r) {
  Gpu_Device* dev = r.device;
  for (Gpu_Pipeline* p : {r.mesh_pipeline, r.instanced_pipeline, r.wire_pipeline, r.shadow_pipeline, r.sky_pipeline, r.grid_pipeline,
                          r.text_pipeline, r.tonemap_pipeline, r.ui_pipeline, r.line_pipeline})
    if (p) gpu_release_graphics_pipeline(dev, p);
  for (Gpu_Texture* t : {r.depth_texture, r.shadow_map, r.scene_color_texture})
    if (t) gpu_release_texture(dev, t);
  // Made by texture_create_rgba8, so it goes back through that function's counterpart and not with
  // the plain textures above.
  if (r.white_texture) texture_release(dev, r.white_texture);
  for (Gpu_Sampler* s : {r.shadow_sampler, r.scene_sampler, r.default_sampler})
    if (s) gpu_release_sampler(dev, s);
  for (Gpu_Buffer* b : {r.grid_vertex_buffer, r.text_vertex_buffer, r.ui_vertex_buffer, r.line_vertex_buffer})
    if (b) gpu_release_buffer(dev, b);
  for (Gpu_Transfer_Buffer* t : {r.text_transfer_buffer, r.ui_transfer_buffer, r.line_transfer_buffer})
    if (t) gpu_release_transfer_buffer(dev, t);
  font_destroy(dev);
  // Resets all handles and sizes, so a released object cannot be used or released again through r.
  r = Renderer{};
}

// ---------------------------------------------------------------------------
// Frame begin

namespace {

// (Re)creates a size-dependent target; false when it cannot be made.
bool ensure_target(Gpu_Device* device, Gpu_Texture*& texture, uint32_t& tw, uint32_t& th, Gpu_Texture_Format format,
                   uint32_t usage, uint32_t width, uint32_t height) {
  // A new size drops the old texture first. The format and usage are not compared, so they must
  // stay the same for a given target.
  if (texture && (tw != width || th != height)) {
    gpu_release_texture(device, texture);
    texture = nullptr;
  }
  if (!texture) {
    Gpu_Texture_Create_Info info;
    info.format = format;
    info.usage = usage;
    info.width = width;
    info.height = height;
    texture = gpu_create_texture(device, info);
    if (!texture) return false;
    // Stored after the texture exists. After a failure the pointer is null, and the next call
    // tries again whatever the sizes say.
    tw = width;
    th = height;
  }
  return true;
}

}  // namespace

bool renderer_begin_frame(Renderer& r, Render_Frame& frame, Gpu_Command_Buffer* cmd, Gpu_Texture* target,
                          uint32_t width, uint32_t height, const Camera& camera, const Scene_Lighting& lighting,
                          Vec4 clear, Overlay_Batch* overlay) {
  // Both targets come first: on a false return the frame and the queues are untouched, and the
  // caller can give the frame up with renderer_drop_frame.
  if (!ensure_target(r.device, r.depth_texture, r.depth_width, r.depth_height, r.depth_format,
                     kGpuTextureUsageDepthStencilTarget, width, height))
    return false;
  if (!ensure_target(r.device, r.scene_color_texture, r.scene_color_width, r.scene_color_height, r.scene_color_format,
                     kGpuTextureUsageSampler | kGpuTextureUsageColorTarget, width, height))
    return false;
  // The line queue is not emptied here; upload_lines does that once the lines are taken.
  r.draws.clear();
  r.instanced_draws.clear();
  r.instances.clear();

  frame.cmd = cmd;
  frame.target = target;
  frame.pass = nullptr;
  frame.width = width;
  frame.height = height;
  // The limit keeps the conversion to a signed size from turning negative.
  frame.region = canvas_region(int32_t(std::min<uint32_t>(width, 1u << 30)), int32_t(std::min<uint32_t>(height, 1u << 30)));
  // The aspect is the region's, not the window's: 1600 x 1000 has a region of 1600 x 900, so the
  // world keeps its shape between the bars.
  frame.view_proj = camera_view_proj(camera, uint32_t(frame.region.width), uint32_t(frame.region.height));
  frame.lighting = lighting;
  frame.overlay = overlay;
  frame.clear = clear;
  frame.sky_enabled = false;
  frame.sky_texture = nullptr;
  frame.grid_enabled = false;
  frame.grid_offset = Vec3{};
  frame.grid_value = 0;
  frame.mirror_x = false;
  // Set before the matrix, which is built from it; draw_mesh_lit reads it as well to choose the
  // casters.
  frame.shadow_range = shadow_range_of(lighting);
  frame.shadow_view_proj = shadow_matrix(lighting, camera.position, frame.shadow_range);
  return true;
}

// For a frame that is begun or refused but not drawn: lines are otherwise emptied during
// renderer_draw_world, and leftovers would show up in the next frame.
void renderer_drop_frame(Renderer& r) { r.lines.clear(); }

// ---------------------------------------------------------------------------
// World passes

namespace {

bool region_fills_target(const Render_Frame& frame) {
  const Canvas_Region& g = frame.region;
  return g.x == 0 && g.y == 0 && uint32_t(g.width) == frame.width && uint32_t(g.height) == frame.height;
}

// Viewport and scissor on the region of the pass's target.
void set_region(Gpu_Render_Pass* pass, const Canvas_Region& g) {
  gpu_set_viewport(pass, Gpu_Viewport{float(g.x), float(g.y), float(g.width), float(g.height), 0, 1});
  gpu_set_scissor(pass, Gpu_Rect{g.x, g.y, g.width, g.height});
}

void upload_lines(Renderer& r, Render_Frame& frame) {
  // Zero until the copy is recorded, so after a failed mapping scene_pass draws no lines instead
  // of old ones.
  r.line_vertex_count = 0;
  const uint32_t n = uint32_t(std::min<size_t>(r.lines.size(), kLineVertexCapacity));
  if (n > 0) {
    Gpu_Copy_Pass* copy = gpu_begin_copy_pass(frame.cmd);
    if (void* p = gpu_map_transfer_buffer(r.device, r.line_transfer_buffer, true)) {
      const uint32_t bytes = n * uint32_t(sizeof(Line_Vertex));
      std::memcpy(p, r.lines.data(), bytes);
      gpu_unmap_transfer_buffer(r.device, r.line_transfer_buffer);
      gpu_upload_to_buffer(copy, {r.line_transfer_buffer, 0}, {r.line_vertex_buffer, 0, bytes}, true);
      r.line_vertex_count = n;
    }
    gpu_end_copy_pass(copy);
  }
  // Emptied on failure as well, so the lines of one frame do not reach the next.
  r.lines.clear();
}

void bind_mesh_buffers(Gpu_Render_Pass* pass, const Mesh& mesh) {
  const Gpu_Buffer_Binding vb{mesh.vertex_buffer, 0};
  gpu_bind_vertex_buffers(pass, 0, &vb, 1);
  gpu_bind_index_buffer(pass, Gpu_Buffer_Binding{mesh.index_buffer, 0});
}

// The indices a draw takes from index_first on (none past the mesh's end).
uint32_t mesh_draw_index_count(const Mesh_Draw& d) {
  // For a mesh of 36 indices, first 30 with count 12 gives 6, first 30 with count 0 also gives 6,
  // and first 36 gives 0. Testing first keeps the subtraction from wrapping round.
  if (d.index_first >= d.mesh.index_count) return 0;
  const uint32_t rest = d.mesh.index_count - d.index_first;
  return d.index_count == 0 ? rest : std::min(rest, d.index_count);
}

void shadow_pass(Renderer& r, Render_Frame& frame) {
  Gpu_Depth_Stencil_Target_Info depth;
  depth.texture = r.shadow_map;
  depth.clear_depth = 1.0f;
  depth.load_op = Gpu_Load_Op::Clear;
  depth.store_op = Gpu_Store_Op::Store;
  Gpu_Render_Pass* pass = gpu_begin_render_pass(frame.cmd, nullptr, 0, &depth);
  if (!pass) {
    err_line(std::string("ERROR: shadow pass did not open: ") + gpu_last_error());
    return;
  }
  // The whole map is used, whatever the canvas region is.
  gpu_set_viewport(pass, Gpu_Viewport{0, 0, float(kShadowMapSize), float(kShadowMapSize), 0, 1});
  gpu_set_scissor(pass, Gpu_Rect{0, 0, int32_t(kShadowMapSize), int32_t(kShadowMapSize)});
  gpu_bind_graphics_pipeline(pass, r.shadow_pipeline);
  for (const Mesh_Draw& d : r.draws) {
    if (!d.shadow_caster || !mesh_valid(d.mesh)) continue;
    // The caster's full matrix goes up in one piece, as this pass needs just the clip position.
    // The queue is the one scene_pass draws, but instanced meshes are not in it and cast no
    // shadow.
    const Mat4 m = frame.shadow_view_proj * d.model;
    gpu_push_vertex_uniform(frame.cmd, 0, m.m, sizeof m.m);
    bind_mesh_buffers(pass, d.mesh);
    gpu_draw_indexed_primitives(pass, mesh_draw_index_count(d), 1, d.index_first, 0, 0);
  }
  gpu_end_render_pass(pass);
}

void scene_pass(Renderer& r, Render_Frame& frame) {
  const bool lit = sensor_view == kSensorViewLit;
  Gpu_Color_Target_Info colour;
  colour.texture = r.scene_color_texture;
  // The sensor views stand on black, and the sky is left out below for the same views.
  colour.clear_color = lit ? Gpu_FColor{frame.clear.x, frame.clear.y, frame.clear.z, frame.clear.w}
                          : Gpu_FColor{0, 0, 0, 1};
  colour.load_op = Gpu_Load_Op::Clear;
  colour.store_op = Gpu_Store_Op::Store;
  Gpu_Depth_Stencil_Target_Info depth;
  depth.texture = r.depth_texture;
  // In reversed depth 0 is infinitely far, so the first surface at each pixel passes the test.
  depth.clear_depth = 0.0f;
  depth.load_op = Gpu_Load_Op::Clear;
  // No later pass reads the scene's depth, so the GPU need not write it back.
  depth.store_op = Gpu_Store_Op::Dont_Care;
  Gpu_Render_Pass* pass = gpu_begin_render_pass(frame.cmd, &colour, 1, &depth);
  frame.pass = pass;
  // Without a pass the world is left out, but renderer_draw_world goes on to the overlay and the
  // target.
  if (!pass) return;
  if (!region_fills_target(frame)) set_region(pass, frame.region);

  if (frame.sky_enabled && lit) {
    gpu_bind_graphics_pipeline(pass, r.sky_pipeline);
    const Gpu_Texture_Sampler_Binding sky{frame.sky_texture ? frame.sky_texture : r.white_texture, r.default_sampler};
    gpu_bind_fragment_samplers(pass, 0, &sky, 1);
    gpu_push_fragment_uniform(frame.cmd, 0, &frame.sky, sizeof frame.sky);
    // Three vertices and no buffer: one triangle that the vertex shader spreads over the view.
    gpu_draw_primitives(pass, 3, 1, 0, 0);
  }

  Mesh_Fragment_Block block;
  for (const Mesh_Draw& d : r.draws) {
    if (!mesh_valid(d.mesh)) continue;
    // Needs the view, the mesh's mark and the pipeline; if one is missing the mesh is filled. The
    // same flag selects the sensor mode in the fragment block, so the shader knows which of the
    // two it is drawing.
    const bool use_wire = sensor_view == kSensorViewWire && d.wire && r.wire_pipeline;
    gpu_bind_graphics_pipeline(pass, use_wire ? r.wire_pipeline : r.mesh_pipeline);
    const Gpu_Texture_Sampler_Binding samplers[2] = {{d.texture ? d.texture : r.white_texture, r.default_sampler},
                                                     {r.shadow_map, r.shadow_sampler}};
    gpu_bind_fragment_samplers(pass, 0, samplers, 2);
    const Mesh_Vertex_Block vblock{frame.view_proj * d.model, d.model};
    gpu_push_vertex_uniform(frame.cmd, 0, &vblock, sizeof vblock);
    mesh_fragment_block_pack(frame, d, use_wire, block);
    gpu_push_fragment_uniform(frame.cmd, 0, &block, sizeof block);
    bind_mesh_buffers(pass, d.mesh);
    uint32_t count = mesh_draw_index_count(d);
    // Caps the drawn lines of a wire mesh, after any narrowing: a count of 900 with a limit of 600
    // draws 600. A limit of 0 means none, and filled draws ignore it.
    if (use_wire && d.index_limit != 0) count = std::min(count, d.index_limit);
    gpu_draw_indexed_primitives(pass, count, 1, d.index_first, 0, 0);
  }

  // Instanced draws: the fragment block holds white and no emission (the
  // instances bring theirs); the instances go up one uniform push at a time.
  if (!r.instanced_draws.empty()) gpu_bind_graphics_pipeline(pass, r.instanced_pipeline);
  for (const Mesh_Instanced_Draw& d : r.instanced_draws) {
    const Gpu_Texture_Sampler_Binding samplers[2] = {{d.texture ? d.texture : r.white_texture, r.default_sampler},
                                                     {r.shadow_map, r.shadow_sampler}};
    gpu_bind_fragment_samplers(pass, 0, samplers, 2);
    Mesh_Draw material;
    material.model = mat4_identity();
    material.tint = Vec4{1, 1, 1, 1};
    material.metallic = d.metallic;
    material.roughness = d.roughness;
    material.sun_dir = d.sun_dir;
    // Not in lines even in the wire view, so instances get the filled sensor mode there.
    mesh_fragment_block_pack(frame, material, false, block);
    gpu_push_fragment_uniform(frame.cmd, 0, &block, sizeof block);
    bind_mesh_buffers(pass, d.mesh);
    // If a push held 64, then 150 instances would go as 64, 64 and 22.
    for (uint32_t at = 0; at < d.count; at += kMeshInstancesPerPush) {
      const uint32_t n = std::min(kMeshInstancesPerPush, d.count - at);
      // Each push replaces the last one in slot 0, and each draw counts its instances from 0
      // again, so the data must start at the group's first block.
      gpu_push_vertex_uniform(frame.cmd, 0, &r.instances[d.first + at], n * uint32_t(sizeof(Mesh_Instance_Block)));
      gpu_draw_indexed_primitives(pass, d.mesh.index_count, n, 0, 0, 0);
    }
  }

  if (frame.grid_enabled) {
    gpu_bind_graphics_pipeline(pass, r.grid_pipeline);
    const Mat4 m = frame.view_proj * mat4_translation(frame.grid_offset);
    gpu_push_vertex_uniform(frame.cmd, 0, m.m, sizeof m.m);
    // The first three values are zero and the fourth carries the frame's grid value.
    const float fblock[4] = {0, 0, 0, frame.grid_value};
    gpu_push_fragment_uniform(frame.cmd, 0, fblock, sizeof fblock);
    const Gpu_Buffer_Binding vb{r.grid_vertex_buffer, 0};
    gpu_bind_vertex_buffers(pass, 0, &vb, 1);
    gpu_draw_primitives(pass, 6, 1, 0, 0);
  }

  // Lines come last: they are tested against the finished depth and blend over meshes and grid.
  if (r.line_vertex_count > 0) {
    gpu_bind_graphics_pipeline(pass, r.line_pipeline);
    gpu_push_vertex_uniform(frame.cmd, 0, frame.view_proj.m, sizeof frame.view_proj.m);
    const Gpu_Buffer_Binding vb{r.line_vertex_buffer, 0};
    gpu_bind_vertex_buffers(pass, 0, &vb, 1);
    gpu_draw_primitives(pass, r.line_vertex_count, 1, 0, 0);
  }
  gpu_end_render_pass(pass);
  frame.pass = nullptr;
}

// Copies the overlay to the GPU and prepares its draw list. This happens inside
// renderer_draw_world, so what is appended to the batch after that call is not shown.
void upload_overlay_vertices(Renderer& r, Render_Frame& frame) {
  // The counts and lists are emptied first, so each early return or failed mapping below leaves
  // nothing stale to draw.
  r.text_vertex_count = 0;
  r.ui_vertex_count = 0;
  r.world_text_items.clear();
  r.overlay_draws.clear();
  const Overlay_Batch* batch = frame.overlay;
  if (!batch) return;
  size_t S = batch->text.size(), W = batch->world_text.size(), U = batch->ui.size();
  // World text gives way first. With a capacity of 1000, 700 screen and 500 world vertices make
  // 1200, so the 700 are kept. Screen text goes as well only if it is too long by itself.
  if (S + W > kTextVertexCapacity) {
    err_line("WARNING: text vertex overflow (" + std::to_string(S + W) + "), dropping world text");
    W = 0;
  }
  if (S > kTextVertexCapacity) {
    err_line("WARNING: text vertex overflow (" + std::to_string(S) + "), dropping");
    S = 0;
  }
  if (U > kUiVertexCapacity) {
    err_line("WARNING: ui vertex overflow (" + std::to_string(U) + "), dropping");
    U = 0;
  }
  if (S == 0 && W == 0 && U == 0) return;
  size_t world_uploaded = 0;
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(frame.cmd);
  if (S + W > 0) {
    if (auto* p = static_cast<Text_Vertex*>(gpu_map_transfer_buffer(r.device, r.text_transfer_buffer, true))) {
      if (S > 0) std::memcpy(p, batch->text.data(), S * sizeof(Text_Vertex));
      if (W > 0) {
        std::memcpy(p + S, batch->world_text.data(), W * sizeof(Text_Vertex));
        // World vertices follow the screen text in the shared buffer while items count from their
        // own list's start: with 600 screen vertices, an item at 30 is drawn from 630.
        r.world_text_first = int32_t(S);
        world_uploaded = W;
      }
      gpu_unmap_transfer_buffer(r.device, r.text_transfer_buffer);
      gpu_upload_to_buffer(copy, {r.text_transfer_buffer, 0},
                           {r.text_vertex_buffer, 0, uint32_t((S + W) * sizeof(Text_Vertex))}, true);
      r.text_vertex_count = uint32_t(S);
    }
  }
  if (U > 0) {
    if (void* p = gpu_map_transfer_buffer(r.device, r.ui_transfer_buffer, true)) {
      std::memcpy(p, batch->ui.data(), U * sizeof(Ui_Vertex));
      gpu_unmap_transfer_buffer(r.device, r.ui_transfer_buffer);
      gpu_upload_to_buffer(copy, {r.ui_transfer_buffer, 0}, {r.ui_vertex_buffer, 0, uint32_t(U * sizeof(Ui_Vertex))},
                           true);
      r.ui_vertex_count = uint32_t(U);
    }
  }
  gpu_end_copy_pass(copy);

  // The draws within what was uploaded; a world-text item reaching past the
  // uploaded vertices would draw stale memory.
  overlay_draw_order(*batch, r.overlay_order);
  for (const Overlay_Draw& d : r.overlay_order) {
    const size_t end = d.first + d.count;
    switch (d.list) {
      case Overlay_List::Ui:
      case Overlay_List::Text: {
        // The order was worked out from the full batch. A list that was dropped or not mapped has
        // a count of 0 here, so all its draws fall away.
        const size_t uploaded = d.list == Overlay_List::Ui ? r.ui_vertex_count : r.text_vertex_count;
        if (d.first < uploaded) r.overlay_draws.push_back({d.list, d.first, std::min(end, uploaded) - d.first});
        break;
      }
      case Overlay_List::World_Text: {
        // Items are filtered into a new list, so the draw's range must be counted again: of items
        // 4 to 6 with the middle one empty, two remain, at the new list's end.
        const size_t first = r.world_text_items.size();
        for (size_t i = d.first; i < end && i < batch->world_text_items.size(); ++i) {
          const World_Text_Item& item = batch->world_text_items[i];
          if (item.first_vertex >= 0 && item.vertex_count > 0 &&
              item.first_vertex + item.vertex_count <= int64_t(world_uploaded))
            r.world_text_items.push_back(item);
        }
        if (r.world_text_items.size() > first)
          r.overlay_draws.push_back({d.list, first, r.world_text_items.size() - first});
        break;
      }
    }
  }
}

void tonemap_pass(Renderer& r, Render_Frame& frame) {
  // Decides whether the target needs clearing: a region that covers it all is overwritten
  // completely, so its old contents need not be loaded.
  const bool whole = region_fills_target(frame);
  Gpu_Color_Target_Info colour;
  colour.texture = frame.target;
  // The bars beside or above the region are black.
  colour.load_op = whole ? Gpu_Load_Op::Dont_Care : Gpu_Load_Op::Clear;
  colour.clear_color = Gpu_FColor{0, 0, 0, 1};
  colour.store_op = Gpu_Store_Op::Store;
  Gpu_Render_Pass* pass = gpu_begin_render_pass(frame.cmd, &colour, 1, nullptr);
  // Not ended here: renderer_draw_overlay draws on in it. It is null when the pass did not open,
  // and the overlay is then skipped.
  frame.pass = pass;
  if (!pass) return;
  // The scene texture has the target's size: copied texel for texel (whole
  // viewport), only inside the region.
  if (!whole) {
    const Canvas_Region& g = frame.region;
    gpu_set_scissor(pass, Gpu_Rect{g.x, g.y, g.width, g.height});
  }
  gpu_bind_graphics_pipeline(pass, r.tonemap_pipeline);
  // Mirrors the world image alone; the overlay is drawn afterwards and keeps its texts readable.
  const float mirror[4] = {frame.mirror_x ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  gpu_push_vertex_uniform(frame.cmd, 0, mirror, sizeof mirror);
  const Gpu_Texture_Sampler_Binding scene{r.scene_color_texture, r.scene_sampler};
  gpu_bind_fragment_samplers(pass, 0, &scene, 1);
  gpu_draw_primitives(pass, 3, 1, 0, 0);
}

}  // namespace

// The order is fixed by what each step needs. Copies cannot be recorded inside a render pass, so
// the lines go up before the first one and the overlay before the tonemap pass, which stays open.
// The shadow map must be complete before the scene samples it.
void renderer_draw_world(Renderer& r, Render_Frame& frame) {
  upload_lines(r, frame);
  if (frame.lighting.shadows && sensor_view == kSensorViewLit) shadow_pass(r, frame);
  scene_pass(r, frame);
  upload_overlay_vertices(r, frame);
  tonemap_pass(r, frame);
}

// Draws the list prepared by upload_overlay_vertices, in its order and without depth, so later
// draws cover earlier ones. It needs the pass that tonemap_pass opened and leaves it open.
void renderer_draw_overlay(Renderer& r, Render_Frame& frame) {
  Gpu_Render_Pass* pass = frame.pass;
  if (!pass) return;
  if (r.overlay_draws.empty()) return;
  // The canvas and the world texts' clip space both map onto the region.
  if (!region_fills_target(frame)) set_region(pass, frame.region);
  const Mat4 screen = overlay_screen_matrix();
  // The pipeline bound last: a run of draws of one kind binds it once.
  enum class Bound : uint8_t { None, Ui, Text } bound = Bound::None;
  for (const Overlay_Draw& d : r.overlay_draws) {
    if (d.list == Overlay_List::Ui) {
      if (bound != Bound::Ui) {
        gpu_bind_graphics_pipeline(pass, r.ui_pipeline);
        // Pushed with the pipeline, as nothing else changes it during a run of quads. After a text
        // draw the slot may hold a world item's matrix, and the rebinding restores it.
        gpu_push_vertex_uniform(frame.cmd, 0, screen.m, sizeof screen.m);
        const Gpu_Buffer_Binding vb{r.ui_vertex_buffer, 0};
        gpu_bind_vertex_buffers(pass, 0, &vb, 1);
        bound = Bound::Ui;
      }
      gpu_draw_primitives(pass, uint32_t(d.count), 1, uint32_t(d.first), 0);
      continue;
    }
    // Without the font atlas the quads are still drawn and all text is left out.
    if (!font_atlas.ready) continue;
    if (bound != Bound::Text) {
      gpu_bind_graphics_pipeline(pass, r.text_pipeline);
      const Gpu_Texture_Sampler_Binding atlas{font_atlas.texture, font_atlas.sampler};
      gpu_bind_fragment_samplers(pass, 0, &atlas, 1);
      const Gpu_Buffer_Binding vb{r.text_vertex_buffer, 0};
      gpu_bind_vertex_buffers(pass, 0, &vb, 1);
      bound = Bound::Text;
    }
    if (d.list == Overlay_List::Text) {
      // Pushed for each screen-text draw, because a world text under the same pipeline may have
      // put its own matrix into the slot.
      gpu_push_vertex_uniform(frame.cmd, 0, screen.m, sizeof screen.m);
      gpu_draw_primitives(pass, uint32_t(d.count), 1, uint32_t(d.first), 0);
      continue;
    }
    for (size_t i = d.first; i < d.first + d.count; ++i) {
      const World_Text_Item& item = r.world_text_items[i];
      // Each item has its own matrix straight to clip space, so items cannot be joined into one
      // draw.
      gpu_push_vertex_uniform(frame.cmd, 0, item.matrix.m, sizeof item.matrix.m);
      gpu_draw_primitives(pass, uint32_t(item.vertex_count), 1, uint32_t(item.first_vertex + r.world_text_first), 0);
    }
  }
}
