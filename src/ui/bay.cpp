/*
 * Turns a fitting view into sockets on the hull model's nodes, pointer input into an orbiting
 * camera and a picked socket, and draws both around the origin. bay_refresh parses the view and
 * hands it to bay_build, which fills Bay_State; bay_pointer_step then moves the camera and sets
 * hover and selection, and the picking, lighting and drawing code reads the result. Hover and
 * selection are indices into the socket list, so a rebuild has to check them again.
 */
#include "ui/bay.h"

#include <algorithm>
#include <cmath>

#include "core/core_json_read.h"
#include "render/anim_model.h"
#include "render/renderer.h"
#include "ui/station_window.h"
#include "ui/ui_clay.h"

namespace {

constexpr float kPitchLimit = 1.35f;
constexpr float kMinDistance = 9.0f, kMaxDistance = 70.0f;
constexpr float kTurnPerPixel = 0.008f;
constexpr float kSpinRate = 0.25f;  // rad/s until the first drag
constexpr float kZoomPerStep = 0.9f;
// About 4.3 degrees: for a socket 26 m away the ray may miss by some 1.95 m.
constexpr float kPickMaxAngle = 0.075f;  // rad
constexpr float kPickMinRange = 0.2f;    // m; a socket at the eye has no direction
constexpr float kFloorY = -3.2f;

// NaN goes to the low end: the limits always hold.
float clamp_finite(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

const Vec3 kSelectedColour{1.0f, 0.82f, 0.35f};
const Vec3 kHoverColour{0.9f, 0.97f, 1.0f};
const Vec3 kFittedColour{0.45f, 0.85f, 1.0f};
const Vec3 kEmptyColour{0.7f, 0.74f, 0.82f};

void draw_marker(Renderer& renderer, Render_Frame& frame, const Mesh& mesh, Vec3 rel, float scale, Vec3 colour,
                 float roughness, float emissive) {
  // The scale applies first, so it sizes the mesh about its own centre without moving `rel`.
  const Mat4 model = mat4_translation(rel) * mat4_scale(Vec3{scale, scale, scale});
  draw_mesh_lit(renderer, frame, mesh, model, Vec4{colour.x, colour.y, colour.z, 1.0f}, 0.0f, roughness, emissive,
                nullptr, Vec3{}, false, 0, Vec4{}, 0.0f);
}

}  // namespace

bool bay_view_parse(std::string_view text, View& out) {
  // The sockets are the fitting sheet's slots: as many as its reader keeps.
  return json_read_keys(text, out, [](Json_Reader& r, View& v) {
    r.text("model", v.model);
    r.list("slots", v.slots, [](Json_Reader& s, View::Slot& slot) {
      s.text("id", slot.id);
      s.text("type", slot.type);
      s.text("mount", slot.mount);
      s.text("part_name", slot.part_name);
    }, kStationListMax);
  });
}

void bay_build(Bay_State& bay, const View& view, Gpu_Device* device) {
  bay.sockets.clear();
  bay.model = view.model;
  // The name check of the model cache keeps any other text away from paths.
  const Anim_Model& model = anim_model_get(device, bay.model);
  if (model.ok) {
    for (const View::Slot& slot : view.slots) {
      // An empty mount would otherwise match a node that has no name.
      if (slot.mount.empty()) continue;
      const auto node = std::find_if(model.nodes.begin(), model.nodes.end(),
                                     [&](const Anim_Node& n) { return n.name == slot.mount; });
      if (node == model.nodes.end()) continue;
      const Mat4 rest = anim_node_transform(model, Anim_State{}, int64_t(node - model.nodes.begin()));
      Bay_Socket s;
      s.id = slot.id;
      s.label = slot.part_name.empty() ? slot.type : slot.part_name;
      // Elements 12 to 14 are the matrix's translation: where the node sits in model space.
      s.position = {rest.m[12], rest.m[13], rest.m[14]};
      s.fitted = !slot.part_name.empty();
      bay.sockets.push_back(std::move(s));
    }
  }
  // With three sockets in the new list, a selection of 3 or more becomes -1 while 0 to 2 stay.
  if (bay.selected >= int64_t(bay.sockets.size())) bay.selected = -1;
  bay.hover = -1;
}

void bay_refresh(Bay_State& bay, bool& refresh, bool docked, std::string_view raw_fitting_view, Gpu_Device* device) {
  if (!bay.open || !docked || !refresh || raw_fitting_view.empty()) return;
  View view;
  // A view that does not parse or names no model keeps the old sockets.
  if (bay_view_parse(raw_fitting_view, view) && !view.model.empty()) bay_build(bay, view, device);
  // Cleared even when the view was rejected, so a bad text is not parsed again each frame.
  refresh = false;
}

Quat bay_orientation(const Bay_State& bay) { return quat_from_yaw_pitch(bay.yaw, bay.pitch); }

// The camera looks along its own -Z, so backing off along +Z keeps the model origin in the centre
// of the view.
Vec3 bay_eye(const Bay_State& bay) { return rotate(bay_orientation(bay), Vec3{0.0f, 0.0f, bay.distance}); }

int64_t bay_pick_socket(const Bay_State& bay, float x, float y, float fov_deg) {
  const float t = std::tan(fov_deg * 0.5f * 3.14159265f / 180.0f);
  // The canvas point becomes -1..1 on both axes, with y flipped because canvas y grows downwards,
  // then is spread by the field of view and the 16:9 aspect. The centre (640, 360) gives (0, 0,
  // -1), straight at the model origin.
  const Vec3 d = normalize(Vec3{((x / kCanvasW) * 2.0f - 1.0f) * t * 1.7777778f, (1.0f - (y / kCanvasH) * 2.0f) * t, -1.0f});
  const Quat q = bay_orientation(bay);
  const Vec3 eye = rotate(q, Vec3{0.0f, 0.0f, bay.distance});
  const Vec3 ray = rotate(q, d);
  int64_t best = -1;
  // Starting at the limit makes this both the cut-off and the running best. Only the angle counts:
  // a far socket nearer the ray beats a close one beside it, and a tie keeps the lower index.
  float best_angle = kPickMaxAngle;
  for (size_t i = 0; i < bay.sockets.size(); ++i) {
    const std::array<float, 3>& p = bay.sockets[i].position;
    const Vec3 v = Vec3{p[0], p[1], p[2]} - eye;
    const float len = length(v);
    if (!(len >= kPickMinRange)) continue;
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
    const float angle = std::acos(std::clamp(dot(v / len, ray), -1.0f, 1.0f));
    if (angle < best_angle) {
      best_angle = angle;
      best = int64_t(i);
    }
  }
  return best;
}

Bay_Pick bay_pointer_step(Bay_State& bay, const Bay_Input& in) {
  // The first drag ends the slow turn for good; a button held without motion leaves it running. A
  // drag of 100 px turns the view by 0.8 rad.
  if (in.left_down && std::abs(in.dx) + std::abs(in.dy) > 0) {
    bay.spin = false;
    bay.yaw -= in.dx * kTurnPerPixel;
    bay.pitch += in.dy * kTurnPerPixel;
  } else if (bay.spin) {
    bay.yaw += kSpinRate * in.dt;
  }
  // The limit stays short of a quarter turn (1.571), so the camera never tips over the top and
  // turns upside down.
  bay.pitch = clamp_finite(bay.pitch, -kPitchLimit, kPitchLimit);
  // Each step multiplies, so zoom feels even at any range: two steps from 26 m give 21.06 m.
  // Negative steps move out.
  if (in.zoom_steps != 0) bay.distance *= std::pow(kZoomPerStep, in.zoom_steps);
  bay.distance = clamp_finite(bay.distance, kMinDistance, kMaxDistance);

  // Runs after the orbit and zoom, so the hover matches the camera as it stands this frame.
  bay.hover = in.left_down || in.on_panel ? -1 : bay_pick_socket(bay, in.canvas_x, in.canvas_y, in.fov_deg);
  Bay_Pick r;
  if (in.left_click && !in.on_panel && in.drag_distance <= kBayClickTravel) {
    // Picked afresh because hover is -1 whenever left_down is set. A click that hits no socket
    // keeps the earlier selection.
    const int64_t p = bay_pick_socket(bay, in.canvas_x, in.canvas_y, in.fov_deg);
    if (p >= 0) {
      const Bay_Socket& s = bay.sockets[size_t(p)];
      bay.selected = p;
      r.picked = true;
      r.slot_id = s.id;
      r.toast = "SOCKET: " + s.label;
    }
  }
  return r;
}

Scene_Lighting bay_lighting(const Bay_State& bay) {
  Scene_Lighting l{};
  // The direction is fixed in camera space and turned along with it, so the hull is lit from the
  // same side at every orbit angle.
  const Vec3 sun = normalize(rotate(bay_orientation(bay), Vec3{-0.35f, -0.5f, -1.0f}));
  l.ambient[0] = 0.22f, l.ambient[1] = 0.24f, l.ambient[2] = 0.3f;
  l.sun_dir[0] = sun.x, l.sun_dir[1] = sun.y, l.sun_dir[2] = sun.z;
  l.sun_color[0] = 1.0f, l.sun_color[1] = 0.96f, l.sun_color[2] = 0.9f;
  l.sun_intensity = 2.6f;
  l.light_count = 0;
  return l;
}

void bay_draw(const Bay_State& bay, Renderer& renderer, Render_Frame& frame, const Bay_Meshes& meshes, Vec3i eye_mm,
              Gpu_Device* device) {
  // Draws are camera-relative; the bay sits at the origin.
  const Vec3 origin = to_f32(-m_from_mm(eye_mm));
  const Anim_Model& model = anim_model_get(device, bay.model);
  // Drawn before the mesh check, so missing marker meshes cost only the markers and not the hull.
  if (model.ok) anim_model_draw(renderer, frame, model, Anim_State{}, mat4_translation(origin), Vec4{1, 1, 1, 1});
  if (!meshes.sphere || !meshes.cube) return;

  constexpr int kRingMarkers = 40;
  for (const float radius : {7.0f, 11.0f}) {
    for (int i = 0; i < kRingMarkers; ++i) {
      // Markers sit 9 degrees apart, and the half step puts the first at 4.5 degrees.
      const float a = 2.0f * 3.14159265f * (float(i) + 0.5f) / float(kRingMarkers);
      const Vec3 p{radius * std::cos(a), kFloorY, radius * std::sin(a)};
      draw_marker(renderer, frame, *meshes.cube, origin + p, 0.06f, Vec3{0.2f, 0.26f, 0.34f}, 1.0f, 0.5f);
    }
  }

  for (size_t i = 0; i < bay.sockets.size(); ++i) {
    const Bay_Socket& s = bay.sockets[i];
    const Vec3 p{s.position[0], s.position[1], s.position[2]};
    const bool selected = int64_t(i) == bay.selected;
    // A selected socket under the pointer keeps its selected look.
    const bool hovered = !selected && int64_t(i) == bay.hover;
    const Vec3 colour = selected ? kSelectedColour : hovered ? kHoverColour : s.fitted ? kFittedColour : kEmptyColour;
    const float scale = selected ? 0.62f : hovered ? 0.56f : 0.46f;
    draw_marker(renderer, frame, *meshes.sphere, origin + p, scale, colour, 1.0f, 1.8f);
    if (!selected && !hovered) continue;
    // A dotted line down to the floor.
    for (int k = 0; k < 8; ++k) {
      // The dots start at the socket and stop an eighth short of the floor: from y = 0 they run 0,
      // -0.4 and so on to -2.8.
      const Vec3 dot_at{p.x, p.y + (kFloorY - p.y) * float(k) / 8.0f, p.z};
      draw_marker(renderer, frame, *meshes.cube, origin + dot_at, 0.035f, colour * 0.6f, 1.0f, 0.8f);
    }
  }
}

void bay_free(Bay_State& bay) { bay = Bay_State{}; }
