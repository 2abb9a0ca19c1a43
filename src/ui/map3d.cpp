#include "ui/map3d.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/hud.h"
#include "ui/ui_clay.h"
#include "world/scene_system.h"

namespace {

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The canvas box of a sphere of radius `r` centred at the eye-relative point
// `c`; false unless it lies wholly in front and meets the canvas.
bool disc_box(const Map3d_Camera& cam, Vec3 c, float r, Ui_Box& out) {
  float x = 0, y = 0;
  const float depth = dot(c, cam.forward);
  if (!(depth - r > 0.01f) || !map3d_project(cam, c, x, y)) return false;
  const float px = r * kMapPxPerUnitAtOne / depth;
  out = {x - px, y - px, 2.0f * px, 2.0f * px};
  return std::isfinite(px) && out.x < kCanvasW && out.y < kCanvasH && out.x + out.width > 0 &&
         out.y + out.height > 0;
}

}  // namespace

Map3d_Camera map3d_camera(const Map3d_View& view) {
  Map3d_Camera c;
  c.q = quat_from_yaw_pitch(view.yaw, view.pitch);
  c.eye = view.target + rotate(c.q, Vec3{0, 0, view.distance});
  c.right = rotate(c.q, Vec3{1, 0, 0});
  c.up = rotate(c.q, Vec3{0, 1, 0});
  c.forward = rotate(c.q, Vec3{0, 0, -1});
  return c;
}

Vec3 map3d_ray(const Map3d_Camera& cam, float cx, float cy, float fov_deg) {
  const float nx = 2.0f * cx / kCanvasW - 1.0f;
  const float ny = 1.0f - 2.0f * cy / kCanvasH;
  const float t = std::tan(fov_deg * kPiF / 360.0f);
  return rotate(cam.q, normalize(Vec3{nx * t * 16.0f / 9.0f, ny * t, -1.0f}));
}

bool map3d_project(const Map3d_Camera& cam, Vec3 rel, float& x, float& y) {
  // Camera space: x along right, y along up, z backwards.
  const float cx = dot(rel, cam.right), cy = dot(rel, cam.up), cz = -dot(rel, cam.forward);
  if (!(cz < -0.01f)) return false;
  x = 640.0f + 640.0f * (cx / -cz) / 1.1325694f;
  y = 360.0f + 360.0f * (cy / cz) / 0.6370703f;
  return true;
}

bool map3d_text_box(const Map3d_Camera& cam, Vec3 rel, float scale, size_t bytes, Ui_Box& out) {
  float x = 0, y = 0;
  if (!map3d_project(cam, rel, x, y)) return false;
  // The text lies square to the view, so one text unit is as many pixels
  // across as down.
  const float px = scale * kMapPxPerUnitAtOne / dot(rel, cam.forward);
  out = {x, y, 6.0f * float(bytes) * px, 11.0f * px};
  return std::isfinite(out.width) && std::isfinite(out.height);
}

bool map3d_box_on_canvas(const Ui_Box& b) {
  return b.x >= 0 && b.y >= 0 && b.x + b.width <= kCanvasW && b.y + b.height <= kCanvasH;
}

bool map3d_box_meets(const Ui_Box& b, std::span<const Ui_Box> boxes) {
  return std::any_of(boxes.begin(), boxes.end(),
                     [&](const Ui_Box& o) { return hud_box_overlaps(b.x, b.y, b.width, b.height, o); });
}

void map3d_positions_update(Map3d_Positions& out, const System_Scene& scene) {
  const size_t n = scene.bodies.size();
  out.pos.assign(n, Vec3{});
  out.moon_planet.assign(n, -1);
  out.planets.clear();
  if (n == 0) return;
  const Vec3i star = scene.bodies[0].position;
  for (size_t i = 0; i < n; ++i) {
    const Scene_Body& b = scene.bodies[i];
    const Vec3d m = m_between(star, b.position);
    if (b.kind == Body_Kind::Planet) out.planets.push_back({m.x, int64_t(i), m});
    if (b.kind != Body_Kind::Moon) out.pos[i] = map3d_units(m);
  }
  // Planets ordered by x: a moon's nearest planet is then found by sweeping
  // outwards from its own x only as far as the best distance so far, so a
  // moon beside its planet looks at a handful of planets, not all of them.
  std::sort(out.planets.begin(), out.planets.end(), [](const auto& a, const auto& b) {
    return a.x < b.x || (a.x == b.x && a.body < b.body);
  });
  const auto& pl = out.planets;
  for (size_t i = 0; i < n; ++i) {
    const Scene_Body& b = scene.bodies[i];
    if (b.kind != Body_Kind::Moon) continue;
    const Vec3d m = m_between(star, b.position);
    if (pl.empty()) {
      out.pos[i] = map3d_units(m);
      continue;
    }
    double best = std::numeric_limits<double>::infinity();
    int64_t best_body = -1;
    size_t best_k = 0;
    auto consider = [&](size_t k) {
      const Vec3d d = pl[k].m - m;
      const double d2 = dot(d, d);
      if (d2 < best || (d2 == best && pl[k].body < best_body)) {
        best = d2;
        best_body = pl[k].body;
        best_k = k;
      }
    };
    const size_t start = size_t(std::lower_bound(pl.begin(), pl.end(), m.x,
                                                 [](const auto& p, double x) { return p.x < x; }) -
                                pl.begin());
    for (size_t k = start; k < pl.size(); ++k) {
      const double dx = pl[k].x - m.x;
      if (dx * dx > best) break;
      consider(k);
    }
    for (size_t k = start; k-- > 0;) {
      const double dx = m.x - pl[k].x;
      if (dx * dx > best) break;
      consider(k);
    }
    out.moon_planet[i] = best_body;
    const Vec3 base = out.pos[size_t(best_body)];
    const Vec3d dir = normalize(m - pl[best_k].m);
    out.pos[i] = base + to_f32(dir) * kMapMoonOffset;
  }
}

bool map3d_body_pos(const Map3d_Positions& positions, int64_t i, Vec3& out) {
  if (i < 0 || i >= int64_t(positions.pos.size())) {
    out = {};
    return false;
  }
  out = positions.pos[size_t(i)];
  return true;
}

int64_t map3d_pick_body(const Map3d_View& view, const Map3d_Positions& positions, float cx, float cy,
                        float fov_deg) {
  if (positions.pos.empty()) return -1;
  const Map3d_Camera cam = map3d_camera(view);
  const Vec3 ray = map3d_ray(cam, cx, cy, fov_deg);
  int64_t best = -1;
  float best_angle = 0.06f;
  for (size_t i = 0; i < positions.pos.size(); ++i) {
    const Vec3 v = positions.pos[i] - cam.eye;
    const float len = length(v);
    if (!(len >= 0.5f) || !std::isfinite(len)) continue;
    const float angle = std::acos(clampf(dot(ray, v / len), -1.0f, 1.0f));
    if (angle < best_angle) {
      best_angle = angle;
      best = int64_t(i);
    }
  }
  return best;
}

int64_t map3d_pick(const Map3d_View& view, const System_Scene& scene, const Map3d_Positions& positions, float cx,
                   float cy, bool* on_label) {
  if (on_label) *on_label = false;
  const int64_t n = int64_t(std::min(scene.bodies.size(), positions.pos.size()));
  // A label lies over the bodies: what it names is what the pointer is on.
  for (const Map3d_Label_Box& l : view.labels) {
    if (l.body >= 0 && l.body < n && cx >= l.x && cx <= l.x + l.w && cy >= l.y && cy <= l.y + l.h) {
      if (on_label) *on_label = true;
      return l.body;
    }
  }
  // Then the disc under the pointer, the nearest first: a marker hidden
  // inside a larger one (a pad or facility on its planet) is never the one
  // seen there.
  const Map3d_Camera cam = map3d_camera(view);
  const Vec3 ray = map3d_ray(cam, cx, cy);
  int64_t front = -1;
  float front_t = std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; ++i) {
    const Vec3 v = positions.pos[size_t(i)] - cam.eye;
    const float r = 0.5f * map3d_body_look(scene.bodies[size_t(i)]).size;  // the unit sphere's radius is 0.5
    const float c = dot(v, v) - r * r;
    if (!(length(v) >= 0.5f) || !(c > 0)) continue;  // too near, or the eye inside it
    const float b = dot(ray, v);
    const float disc = b * b - c;
    if (!(disc >= 0)) continue;
    const float t = b - std::sqrt(disc);
    if (t > 0 && t < front_t) {
      front_t = t;
      front = i;
    }
  }
  if (front >= 0) return front;
  const int64_t near = map3d_pick_body(view, positions, cx, cy);
  return near < n ? near : -1;
}

Map3d_Input_Result map_view_input(Map3d_View& view, const System_Scene& scene, const Map3d_Positions& positions,
                                  const Map3d_Input& in) {
  Map3d_Input_Result r;
  const bool click = in.left_click && in.drag_distance <= kMapClickTravel;
  if (click)
    for (const Ui_Click& c : in.clicks)
      if (c.drag <= kMapClickTravel) r.click_times.push_back(c.time);
  if (in.script_click) {
    r.canvas_x = in.click_x;
    r.canvas_y = in.click_y;
  } else {
    ui_canvas_point(in.mouse_x, in.mouse_y, in.drawn_w, in.drawn_h, r.canvas_x, r.canvas_y);
  }
  if (in.surface_map_shown) {
    // The surface map owns the mouse and the wheel; its waypoint click still
    // comes from here, but nothing in the hidden system view is picked.
    view.hovered = -1;
    r.map_click = click;
    return r;
  }

  const float dx = finite_or_zero(in.dx), dy = finite_or_zero(in.dy);
  const float dt = std::max(finite_or_zero(in.dt), 0.0f);
  const bool pan_chord = in.middle_down || (in.left_down && in.right_down);
  const bool orbit = in.left_down && !in.right_down && !in.middle_down;

  float side = 0, ahead = 0, rise = 0;
  if (pan_chord) {
    const float k = view.distance * 0.0022f;
    if (in.middle_down) {
      side = -dx * k;
      ahead = -dy * k;
    } else {
      rise = dy * k;
    }
  }
  if (orbit) {
    view.yaw -= dx * 0.008f;
    view.pitch = clampf(view.pitch - dy * 0.008f, -kMapPitchLimit, kMapPitchLimit);
  }

  const float s = float(in.strafe_right) - float(in.strafe_left);
  const float f = float(in.thrust_back) - float(in.thrust_fwd);
  const float u = float(in.thrust_up) - float(in.thrust_down);
  if (s != 0 || f != 0 || u != 0) {
    view.focusing = false;
    const float rate = view.distance * 0.9f * dt;
    view.target += rotate(quat_from_yaw_pitch(view.yaw, view.pitch), Vec3{s, 0, f}) * rate;
    view.target.y += u * rate;
  }

  if (view.focusing) {
    view.target += (view.focus - view.target) * (1.0f - std::exp(-5.0f * dt));
    if (length(view.focus - view.target) < 0.01f) {
      view.target = view.focus;
      view.focusing = false;
    }
  }

  const float steps = finite_or_zero(in.zoom_steps);
  if (steps != 0) {
    const float scaled = view.distance * std::pow(0.85f, steps);
    view.distance = std::isnan(scaled) ? kMapDistanceMax : clampf(scaled, kMapDistanceMin, kMapDistanceMax);
  }

  if (!view.galaxy_mode && view.distance > kMapChartDistance) {
    view.galaxy_mode = true;
    view.target = {};
    view.focusing = false;
    map_chart_invalidate(view.chart, true, true);
    r.chart_opened = true;
  }

  if (pan_chord && (side != 0 || ahead != 0 || rise != 0)) {
    view.focusing = false;
    view.target += rotate(quat_from_yaw_pitch(view.yaw, 0.0f), Vec3{side, 0, ahead});
    view.target.y += rise;
  }

  const bool system_view = !view.galaxy_mode;
  view.hovered = -1;
  view.hovered_label = false;
  if (system_view && !in.left_down && !in.middle_down)
    view.hovered = map3d_pick(view, scene, positions, r.canvas_x, r.canvas_y, &view.hovered_label);

  if (click) {
    r.map_click = true;
    if (system_view) {
      const int64_t hit = map3d_pick(view, scene, positions, r.canvas_x, r.canvas_y);
      if (hit >= 0 && scene_body_valid(scene, hit) && map3d_body_pos(positions, hit, view.focus)) {
        view.selected = hit;
        view.focusing = true;
        r.picked = hit;
        r.toast = "MAP: " + scene.bodies[size_t(hit)].name;
      }
    }
  }
  return r;
}

void map3d_label_candidates(const Map3d_View& view, const System_Scene& scene, const Map3d_Positions& positions,
                            int64_t nav_target, std::vector<Map3d_Label>& out) {
  out.clear();
  const Map3d_Camera cam = map3d_camera(view);
  const size_t n = std::min(scene.bodies.size(), positions.pos.size());
  for (size_t i = 0; i < n; ++i) {
    const Scene_Body& b = scene.bodies[i];
    const int64_t bi = int64_t(i);
    const bool hovered = bi == view.hovered;
    const bool selected = bi == view.selected;
    const bool special = hovered || selected || bi == nav_target;
    const bool promoted = (hovered && !view.hovered_label) || selected || bi == nav_target;
    const Map3d_Body_Look look = map3d_body_look(b);
    if (look.priority == 0 && !special) continue;
    const Vec3 anchor = positions.pos[i] + cam.up * (0.7f * look.size + 0.15f);
    const Vec3 rel = anchor - cam.eye;
    const float dist = length(rel);
    if (!(dist >= 1.0f && dist <= 220.0f)) continue;
    if (b.kind == Body_Kind::Moon && !special && dist > 30.0f) continue;
    float sx = 0, sy = 0;
    if (!map3d_project(cam, rel, sx, sy)) continue;
    if (!(sx >= -200.0f && sx <= 1400.0f && sy >= -100.0f && sy <= 820.0f)) continue;
    Map3d_Label l;
    l.anchor = anchor;
    l.name = b.name;
    l.colour = hovered ? kMapLabelHovered : selected ? kMapLabelSelected : kMapLabelPlain;
    l.x = l.x0 = sx;
    l.y = l.y0 = sy;
    l.w = float(b.name.size()) * kMapLabelCharW;
    l.h = kMapLabelHeight;
    l.dist = dist;
    l.priority = promoted ? 5 : look.priority;
    l.body = bi;
    out.push_back(l);
  }
}

void map3d_place_labels(std::vector<Map3d_Label>& candidates, std::vector<Map3d_Label>& placed,
                        std::span<const Ui_Box> fixed, std::span<const Ui_Box> discs) {
  placed.clear();
  std::stable_sort(candidates.begin(), candidates.end(), [](const Map3d_Label& a, const Map3d_Label& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.dist < b.dist;
  });
  if (candidates.size() > kMapLabelsMax) candidates.resize(kMapLabelsMax);
  constexpr int kScans = 8;
  for (Map3d_Label& l : candidates) {
    // On the canvas from the start: in from a side, down from the top.
    if (!(l.w <= kCanvasW) || !std::isfinite(l.x) || !std::isfinite(l.y)) continue;
    l.x = std::clamp(l.x, 0.0f, kCanvasW - l.w);
    l.y = std::max(l.y, 0.0f);
    if (l.y + l.h > kCanvasH) continue;
    const float start = l.y;
    bool keep = false;
    bool too_far = false;
    // Moves `l` just below a box (x, y, width, height) it overlaps; false
    // when that takes it too far down or off the canvas.
    auto below = [&](float ox, float oy, float ow, float oh, bool& moved) {
      const bool overlap = l.x < ox + ow && ox < l.x + l.w && l.y < oy + oh && oy < l.y + l.h;
      if (!overlap) return true;
      l.y = oy + oh + 1.0f;
      moved = true;
      return !(l.y - start > 3.0f * l.h) && l.y + l.h <= kCanvasH;
    };
    for (int scan = 0; scan < kScans && !too_far; ++scan) {
      bool moved = false;
      for (const Ui_Box& o : fixed) {
        if (!below(o.x, o.y, o.width, o.height, moved)) {
          too_far = true;
          break;
        }
      }
      for (size_t k = 0; k < placed.size() && !too_far; ++k) {
        const Map3d_Label& o = placed[k];
        if (!below(o.x, o.y, o.w, o.h, moved)) too_far = true;
      }
      // Once moved off its anchor, a label may have landed on a marker,
      // whose pale disc would swallow the letters: it keeps off those too.
      for (size_t k = 0; k < discs.size() && !too_far && l.y != start; ++k) {
        const Ui_Box& o = discs[k];
        if (!below(o.x, o.y, o.width, o.height, moved)) too_far = true;
      }
      if (!moved) {
        keep = true;
        break;
      }
    }
    if (!keep) continue;
    l.leader = l.x != l.x0 || l.y != l.y0;
    placed.push_back(l);
  }
}

void map3d_draw(Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay, const Map3d_View& view,
                const Map3d_Draw_Input& in) {
  if (in.labels_drawn) in.labels_drawn->clear();
  if (!in.scene || !in.positions) return;
  // A stale position list (another scene's) is read only as far as both go.
  const size_t n = std::min(in.scene->bodies.size(), in.positions->pos.size());
  if (n == 0) return;
  const int64_t nav = in.nav_target >= 0 && in.nav_target < int64_t(n) ? in.nav_target : -1;
  // The placer's lists, kept from frame to frame (main thread only).
  static std::vector<Map3d_Label> candidates, placed;
  static std::vector<Ui_Box> fixed, discs;
  const Map3d_Camera cam = map3d_camera(view);
  // The markers as drawn (the unit sphere's radius is 0.5), and the pin.
  discs.clear();
  for (size_t i = 0; i < n; ++i) {
    Ui_Box box;
    const float r = 0.5f * map3d_body_look(in.scene->bodies[i]).size;
    if (disc_box(cam, in.positions->pos[i] - cam.eye, r, box)) discs.push_back(box);
  }
  // The pin's text has its place beside the pin or none; the labels then
  // keep off it as they keep off the screen's texts.
  bool pin_text = false;
  fixed.assign(in.keep_out.begin(), in.keep_out.end());
  if (in.current) {
    const Vec3 ship = map3d_units(m_between(in.scene->bodies[0].position, in.ship_position)) - cam.eye;
    const Map3d_Pin pin = map3d_pin(cam, ship);
    Ui_Box box;
    pin_text = map3d_text_box(cam, pin.text, pin.text_scale, kMapPinText.size(), box) && map3d_box_on_canvas(box) &&
               !map3d_box_meets(box, in.keep_out);
    if (pin_text) fixed.push_back(box);
    // The pin from its head down to the ship's point.
    float foot_x = 0, foot_y = 0;
    if (disc_box(cam, pin.head, pin.head_radius, box) && map3d_project(cam, pin.at, foot_x, foot_y))
      discs.push_back({box.x, box.y, box.width, std::max(foot_y - box.y, box.height)});
  }
  map3d_label_candidates(view, *in.scene, *in.positions, nav, candidates);
  map3d_place_labels(candidates, placed, fixed, discs);
  if (in.labels_drawn)
    for (const Map3d_Label& l : placed) in.labels_drawn->push_back({l.body, l.x, l.y, l.w, l.h});
  Map3d_System_Draw d;
  d.scene = in.scene;
  d.scene_gpu = in.scene_gpu;
  d.positions = in.positions;
  d.camera = cam;
  d.selected = view.selected;
  d.hovered = view.hovered;
  d.nav_target = in.nav_target;
  d.current = in.current;
  d.ship_position = in.ship_position;
  d.ships = in.ships;
  d.labels = placed;
  d.pin_text = pin_text;
  map3d_system_draw(renderer, frame, overlay, d);
}
