// Drawing of the star chart (near zoom) and the galaxy chart (far zoom).
// Everything is queued relative to the map camera's eye; one light year is
// drawn as one metre. Markers and cloud points are instances of the shown
// scene's small sphere, so a frame is two instanced draws plus a handful of
// single ones.
#include <algorithm>
#include <cmath>

#include "core/core_colour.h"
#include "render/renderer.h"
#include "ui/ui_clay.h"
#include "ui/map3d.h"
#include "view/scene_gpu.h"
#include "world/galaxy_names.h"
#include "world/scene_system.h"

namespace {

constexpr uint32_t kHereColour = rgba_pack(255, 150, 130, 255);
constexpr uint32_t kCoreTextColour = rgba_pack(255, 220, 160, 220);
constexpr uint32_t kLabelCore = rgba_pack(230, 205, 150, 245);
constexpr uint32_t kLabelOther = rgba_pack(165, 180, 205, 225);
constexpr Vec4 kHereTint{1.0f, 0.35f, 0.3f, 1.0f};
constexpr Vec4 kFrameTint{0.35f, 1.0f, 0.45f, 1.0f};
constexpr float kLabelGap = 3.0f;  // px kept clear around a chart label

// One chart label candidate: the field star, where its box sits and how it sorts.
struct Chart_Label {
  int64_t star = 0;
  int group = 0;     // 0 hovered, 1 core, 2 other
  double key = 0;    // core index or eye distance
  double dist = 0;   // eye to star, ly
  Vec3 point;        // the raised label point, eye-relative
  float x = 0, y = 0;
};

// Per-frame lists, kept between frames so a steady chart allocates nothing.
// The map draws on the main thread only.
struct Chart_Scratch {
  std::vector<Mesh_Instance> instances;
  std::vector<Chart_Label> labels;
  std::vector<Ui_Box> kept;   // the chart's texts so far, and the screen's
  std::string text;
};
Chart_Scratch& scratch() {
  static Chart_Scratch s;
  return s;
}

Vec3d star_pos(const Galaxy_Star& s) { return {s.x, s.y, s.z}; }

// Column-major: the three axes (lengths included), then the origin.
Mat4 mat4_from_axes(Vec3 x, Vec3 y, Vec3 z, Vec3 o) {
  return Mat4{{x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, o.x, o.y, o.z, 1}};
}

Mat4 sphere_model(Vec3 rel, float scale) {
  return mat4_from_axes(Vec3{scale, 0, 0}, Vec3{0, scale, 0}, Vec3{0, 0, scale}, rel);
}

Mesh_Instance sphere_instance(Vec3 rel, float scale, Vec3 tint, float emission) {
  Mesh_Instance in;
  in.model = sphere_model(rel, scale);
  in.tint = Vec4{tint.x, tint.y, tint.z, 1.0f};
  in.emissive_strength = emission;
  return in;
}

// The unit cube stretched along the given axes (lengths included).
void draw_box(Renderer& r, Render_Frame& f, const Mesh& cube, Vec3 centre, Vec3 ax, Vec3 ay, Vec3 az, Vec4 tint,
              float emission) {
  const Mat4 m = mat4_from_axes(ax, ay, az, centre);
  draw_mesh_lit(r, f, cube, m, tint, 0.0f, 1.0f, emission, nullptr, Vec3{}, false, 0, Vec4{}, 0.0f);
}

void draw_sphere(Renderer& r, Render_Frame& f, const Mesh& sphere, Vec3 rel, float scale, Vec4 tint, float emission) {
  draw_mesh_lit(r, f, sphere, sphere_model(rel, scale), tint, 0.0f, 1.0f, emission, nullptr, Vec3{}, false, 0, Vec4{},
                0.0f);
}

// Opens a world-text item at an eye-relative point: text x along the
// camera's right, text y along its down, `s` metres per text unit.
void world_text_at(Overlay_Batch& overlay, const Render_Frame& frame, const Map3d_Camera& cam, Vec3 rel, float s) {
  const Mat4 m = mat4_from_axes(cam.right * s, cam.up * -s, Vec3{0, 0, 1}, rel);
  world_text_begin(overlay, frame.view_proj * m);
}

bool in_front(const Map3d_Camera& cam, Vec3 rel) {
  float x = 0, y = 0;
  return map3d_project(cam, rel, x, y);
}

// A world text of the chart drawn when it has room: in front, wholly on the
// canvas and off every text kept so far, which it then joins.
bool text_with_room(Overlay_Batch& overlay, const Render_Frame& f, const Map3d_Camera& cam, Vec3 rel, float scale,
                    uint32_t colour, std::string_view text, std::vector<Ui_Box>& kept) {
  Ui_Box box;
  if (!map3d_text_box(cam, rel, scale, text.size(), box) || !map3d_box_on_canvas(box) || map3d_box_meets(box, kept))
    return false;
  kept.push_back(box);
  world_text_at(overlay, f, cam, rel, scale);
  world_text_printf(overlay, 0, 0, 1.0f, colour, "%.*s", int(text.size()), text.data());
  return true;
}

// The galaxy chart: the cloud, the current system's marker and the texts.
void draw_far(Map_Chart& chart, Renderer& r, Render_Frame& f, Overlay_Batch& overlay, const Scene_Gpu& shown,
              const Map3d_Camera& cam, Vec3d eye, Vec3d system_galactic, double distance) {
  Chart_Scratch& sc = scratch();
  sc.instances.clear();
  const float point_unit = float(distance * 0.0022);
  for (const Chart_Cloud_Point& p : chart.cloud) {
    const Vec3 rel = to_f32(Vec3d{p.x, p.y, p.z} - eye);
    const float a = p.arm, c = p.core;
    const Vec3 disc{a * 0.88f + (1 - a) * 0.52f, a * 0.94f + (1 - a) * 0.58f, a * 1.0f + (1 - a) * 0.74f};
    const Vec3 tint = Vec3{1.0f, 0.86f, 0.58f} * c + disc * (1 - c);
    sc.instances.push_back(sphere_instance(rel, (a * 0.5f + 0.8f) * point_unit, tint, 1.7f));
  }
  draw_mesh_lit_instanced(r, f, shown.small_sphere_mesh, sc.instances.data(), int64_t(sc.instances.size()), 0.0f, 1.0f,
                          nullptr);

  const Vec3 home = to_f32(system_galactic - eye);
  const float hd = std::max(length(home), 1.0f);
  draw_sphere(r, f, shown.small_sphere_mesh, home, 0.006f * hd, kHereTint, 2.4f);
  text_with_room(overlay, f, cam, home + cam.up * (0.01f * hd), 0.0022f * hd, kHereColour, kMapPinText, sc.kept);
  const Vec3 core = to_f32(-eye);
  const float cd = length(core);
  if (cd > 1.0f)
    text_with_room(overlay, f, cam, core + cam.up * (0.01f * cd), 0.0022f * cd, kCoreTextColour, "GALACTIC CORE",
                   sc.kept);
}

// The pin over the current system: a bar and a head, and the text beside it
// when it has room.
void draw_here_pin(Renderer& r, Render_Frame& f, Overlay_Batch& overlay, const Scene_Gpu& shown,
                   const Map3d_Camera& cam, Vec3 home) {
  const float d = std::max(length(home), 0.001f);
  const Vec3 back = -cam.forward;
  draw_box(r, f, shown.cube_mesh, home + cam.up * (0.0165f * d), cam.right * (0.0018f * d), cam.up * (0.012f * d),
           back * (0.0018f * d), kHereTint, 2.2f);
  draw_sphere(r, f, shown.small_sphere_mesh, home + cam.up * (0.03f * d), 0.009f * d, kHereTint, 2.4f);
  if (!in_front(cam, home)) return;
  text_with_room(overlay, f, cam, home + cam.up * (0.03f * d) + cam.right * (0.01f * d), 0.002f * d, kHereColour,
                 kMapPinText, scratch().kept);
}

// Four short bars around the selected star, a fixed share of its eye distance out.
void draw_selection_frame(Renderer& r, Render_Frame& f, const Scene_Gpu& shown, const Map3d_Camera& cam, Vec3 at) {
  const float e = length(at);
  if (!(e > 0.0f)) return;
  const float off = 0.02f * e, thick = 0.0055f * e, len = 0.02f * e;
  const Vec3 back = -cam.forward * thick;
  for (int side = -1; side <= 1; side += 2) {
    draw_box(r, f, shown.cube_mesh, at + cam.right * (off * float(side)), cam.right * thick, cam.up * len, back,
             kFrameTint, 2.2f);
    draw_box(r, f, shown.cube_mesh, at + cam.up * (off * float(side)), cam.right * len, cam.up * thick, back,
             kFrameTint, 2.2f);
  }
}

bool same_star(const Galaxy_Star& a, const Galaxy_Star& b) {
  return a.cell_x == b.cell_x && a.cell_y == b.cell_y && a.cell_z == b.cell_z && a.index == b.index;
}

void draw_labels(const Map_Chart& chart, Render_Frame& f, Overlay_Batch& overlay, const System_Scene& shown,
                 const Map3d_Camera& cam, Vec3d eye, double unit, int64_t hovered, int64_t selected) {
  Chart_Scratch& sc = scratch();
  sc.labels.clear();
  const double near_limit = 0.55 * chart.field_radius;
  for (size_t i = 0; i < chart.field.size(); ++i) {
    const Galaxy_Star& s = chart.field[i];
    const int64_t si = int64_t(i);
    const int16_t core = i < chart.field_core.size() ? chart.field_core[i] : int16_t(-1);
    const Vec3 rel = to_f32(star_pos(s) - eye);
    const float dist = length(rel);
    if (si != hovered && core < 0 && !(dist <= near_limit)) continue;
    float raise = (0.4f + chart_class_look(s.star_class).size) * float(unit);
    if (si == selected) raise += 0.03f * dist;  // clear of the selection frame
    Chart_Label l;
    l.point = rel + cam.up * raise;
    if (!map3d_project(cam, l.point, l.x, l.y)) continue;
    if (!(l.x >= 0.0f && l.x <= kCanvasW && l.y >= 0.0f && l.y <= 640.0f)) continue;
    if (l.x < 440.0f && l.y < 200.0f) continue;  // the corner the info texts use
    l.star = si;
    l.dist = dist;
    l.group = si == hovered ? 0 : core >= 0 ? 1 : 2;
    l.key = l.group == 1 ? double(core) : double(dist);
    sc.labels.push_back(l);
  }
  std::sort(sc.labels.begin(), sc.labels.end(), [](const Chart_Label& a, const Chart_Label& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.key != b.key) return a.key < b.key;
    return a.star < b.star;
  });
  // The texts already on the screen (the captions, the pin's) are kept
  // boxes too; 14 labels at most.
  size_t labels = 0;
  for (const Chart_Label& l : sc.labels) {
    if (labels >= kMapLabelsMax) break;
    const Galaxy_Star& s = chart.field[size_t(l.star)];
    sc.text = map3d_star_label(shown.manifest, s);
    const Ui_Box box{l.x, l.y, float(sc.text.size()) * kMapLabelCharW, kMapLabelHeight};
    const Ui_Box grown{box.x - kLabelGap, box.y - kLabelGap, box.width + 2 * kLabelGap, box.height + 2 * kLabelGap};
    if (!map3d_box_on_canvas(box) || map3d_box_meets(grown, sc.kept)) continue;
    sc.kept.push_back(box);
    ++labels;
    const uint32_t colour = l.star == hovered    ? kMapLabelHovered
                            : l.star == selected ? kMapLabelSelected
                            : l.group == 1       ? kLabelCore
                                                 : kLabelOther;
    // The same number of pixels per text unit wherever the label stands, so
    // that the text stays inside the box it was kept with.
    const float units = std::max(dot(l.point, cam.forward), 0.01f) / kMapPxPerUnitAtOne;
    world_text_at(overlay, f, cam, l.point, kMapTextUnitPx * units);
    world_text_printf(overlay, 0, 0, 1.0f, colour, "%s", sc.text.c_str());
  }
}

}  // namespace

int64_t map3d_galaxy_draw(Map3d_View& view, Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay,
                          const System_Scene& shown, const Scene_Gpu& shown_gpu, Vec3d system_galactic,
                          float cursor_x, float cursor_y, bool cursor_valid, std::span<const Ui_Box> keep_out) {
  Map_Chart& chart = view.chart;
  scratch().kept.assign(keep_out.begin(), keep_out.end());
  const double distance = view.distance;
  const Map3d_Camera cam = map3d_camera(view);
  const Vec3d centre = map_chart_centre(system_galactic, view.target);
  const Vec3d eye = system_galactic + to_f64(cam.eye);
  // A view or position that is not a number draws nothing rather than NaN geometry.
  if (!std::isfinite(distance) || !std::isfinite(eye.x) || !std::isfinite(eye.y) || !std::isfinite(eye.z)) return -1;

  if (map_chart_far(distance)) {
    map3d_chart_refresh(chart, centre, distance);
    draw_far(chart, renderer, frame, overlay, shown_gpu, cam, eye, system_galactic, distance);
    return -1;
  }

  map3d_galaxy_refresh(chart, centre, distance);
  const double unit = map_chart_unit(chart.field_stride, distance);
  const float u = float(unit);
  int64_t selected = -1;
  Chart_Scratch& sc = scratch();
  sc.instances.clear();
  for (size_t i = 0; i < chart.field.size(); ++i) {
    const Galaxy_Star& s = chart.field[i];
    const Chart_Class_Look look = chart_class_look(s.star_class);
    const Vec3 rel = to_f32(star_pos(s) - eye);
    sc.instances.push_back(sphere_instance(rel, look.size * u, Vec3{look.r, look.g, look.b}, 1.15f));
    if (i < chart.field_core.size() && chart.field_core[i] >= 0)
      sc.instances.push_back(sphere_instance(rel, 2.2f * u, Vec3{1.0f, 0.78f, 0.4f}, 0.7f));
    if (selected < 0 && chart.selected.valid && same_star(s, chart.selected.star)) selected = int64_t(i);
  }
  draw_mesh_lit_instanced(renderer, frame, shown_gpu.small_sphere_mesh, sc.instances.data(), int64_t(sc.instances.size()),
                          0.0f, 1.0f, nullptr);

  draw_here_pin(renderer, frame, overlay, shown_gpu, cam, to_f32(system_galactic - eye));
  if (selected >= 0)
    draw_selection_frame(renderer, frame, shown_gpu, cam, to_f32(star_pos(chart.field[size_t(selected)]) - eye));

  int64_t hovered = -1;
  if (cursor_valid && std::isfinite(cursor_x) && std::isfinite(cursor_y))
    hovered = map_chart_pick(chart, eye, to_f64(map3d_ray(cam, cursor_x, cursor_y)), distance);

  draw_labels(chart, frame, overlay, shown, cam, eye, unit, hovered, selected);
  return hovered;
}
