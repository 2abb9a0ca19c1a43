#include "ui/hud_markers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/core_colour.h"
#include "core/text_format.h"
#include "net/net_link.h"
#include "render/text_font.h"
#include "ui/ui_widgets.h"
#include "world/scene_system.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kMarkerDistance = 4.0;  // m in front of the camera
constexpr double kBracketHalf = 0.06982;  // 4 tan(1 deg)
// At 4 m this is about 0.75 degrees along each axis, so the X ends inside the brackets, whose half
// size is 0.06982.
constexpr double kCrossHalf = 0.05237;    // 4 tan(3 deg)
// The share of the half canvas within which a point counts as in view. Arrow tips stand on the
// same border: x from 64 to 1216, y from 57.6 to 662.4.
constexpr double kEdgeX = 0.9, kEdgeY = 0.84;

const Vec4 kMarkerColour{1.0f, 0.78f, 0.35f, 0.9f};
const Vec4 kBlockedColour{1.0f, 0.32f, 0.25f, 0.95f};
constexpr uint32_t kLabelColour = rgba_pack(255, 200, 90, 255);
constexpr uint32_t kBlockedText = rgba_pack(255, 90, 70, 255);
// A text's backing: black, as the dark outline of the sensor labels, and
// opaque, so nothing of the mark it hides shows through the letters.
constexpr uint32_t kBackingColour = rgba_pack(0, 0, 0, 255);

// Zero, negative, infinite and NaN values count as unset, so a setting of 0 yields the fallback
// and does not switch anything off.
double value_or(double v, double fallback) { return std::isfinite(v) && v > 0 ? v : fallback; }

using View = Hud_View;

bool finite(Vec3d v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

View view_of(const Camera& camera) { return hud_view_of(camera); }

void ndc_of(const View& view, Vec3d c, double& nx, double& ny) { hud_ndc(view, c, nx, ny); }

// A canvas point back to the marker plane 4 m in front of the camera.
Vec3d canvas_to_world(const View& view, double x, double y) {
  // The inverse of hud_ndc, with y negated because the canvas runs down. The ray is normalised, so
  // the point lies 4 m away along it and not at a depth of 4 m, which matches marks placed as 4 m
  // times a unit direction.
  const double nx = (x - 640) / 640, ny = (y - 360) / 360;
  return kMarkerDistance * rotate(view.to_world, normalize(Vec3d{nx * view.tx, -ny * view.t, -1}));
}

void seg(Hud_Canvas& c, Vec3d a, Vec3d b, const Vec4& colour) { hud_line(c, a, b, colour); }
void ring_axes(Vec3d dir, Vec3d& s, Vec3d& u) { hud_ring_axes(dir, s, u); }

void red_x(Hud_Canvas& c, const View& view, Vec3d centre) {
  const Vec3d a = kCrossHalf * (view.right + view.up), b = kCrossHalf * (view.right - view.up);
  seg(c, centre - a, centre + a, kBlockedColour);
  seg(c, centre - b, centre + b, kBlockedColour);
}

// Where a marker of a world point lands: brackets in view, else the edge
// arrow. `x, y` is the canvas point (in view) or the arrow's border point.
struct Placed {
  bool drawn = false;
  bool in_view = false;
  float x = 0, y = 0;
  Vec3d at;  // the marker's centre 4 m out (camera-relative metres)
};

// Draws the mark and tells the caller where its texts belong. Without a usable view or renderer,
// or for a point nearer than 1 m, `drawn` stays false and the caller must write no text.
// `distance` is left untouched when the view or renderer is missing, so callers set it first.
Placed place_marker(Hud_Canvas& c, const Camera& camera, Vec3i point, const Vec4& colour, double& distance) {
  Placed p;
  const View view = view_of(camera);
  if (!view.ok || !c.renderer) return p;
  const Vec3d offset = m_between(camera.position, point);
  distance = length(offset);
  if (!(distance >= 1) || !std::isfinite(distance)) return p;
  const Vec3d dir = offset * (1.0 / distance);
  const Vec3d v = rotate(view.to_camera, dir);
  double nx = 0, ny = 0;
  // The offset was scaled to unit length, so this limit is an angle and not a distance; it keeps
  // the perspective division away from a depth near zero.
  const bool front = v.z < -1e-4;
  if (front) ndc_of(view, v, nx, ny);
  p.drawn = true;
  if (front && std::fabs(nx) <= kEdgeX && std::fabs(ny) <= kEdgeY) {
    p.in_view = true;
    p.x = float(640 + 640 * nx);
    p.y = float(360 + 360 * ny);
    p.at = kMarkerDistance * dir;
    // Corner brackets: each corner two arms of half the half size.
    for (double sx : {-1.0, 1.0})
      for (double sy : {-1.0, 1.0}) {
        const Vec3d corner = p.at + kBracketHalf * (sx * view.right + sy * view.up);
        seg(c, corner, corner - 0.5 * kBracketHalf * sx * view.right, colour);
        seg(c, corner, corner - 0.5 * kBracketHalf * sy * view.up, colour);
      }
    hud_take_mark(c, view, p.x, p.y, kBracketHalf);
    return p;
  }
  // Behind: the projection flips, so take the camera-space x and y directly.
  const double dx = front ? nx : v.x / view.tx, dy = front ? ny : -v.y / view.t;
  // A point in front but outside the border keeps its projected direction: nx = 1.8, ny = 0 is
  // scaled back to 0.9 and the tip lands at (1216, 360).
  const std::array<float, 2> a = hud_edge_arrow(c, camera, dx, dy, colour);
  p.x = a[0];
  p.y = a[1];
  // The arrow's tip taken back to 4 m, so that the red X can be drawn over an arrow as well as
  // over brackets.
  p.at = canvas_to_world(view, a[0], a[1]);
  // The chevron reaches 0.0628 m back from its tip and 0.0489 m aside.
  hud_take_mark(c, view, p.x, p.y, 0.0628);
  return p;
}

std::string sanitised(const std::string& s) { return hud_printable(s); }

// Labels are treated as rows 20 px high: pens at y = 100 and 119 collide, 100 and 120 do not.
bool rows_overlap(float x, float y, float w, float ox, float oy, float ow) {
  return std::fabs(y - oy) < 20 && x < ox + ow && ox < x + w;
}

// A marker's ring radius on the canvas.
float ring_px(const Hud_Marker& m, const View& view) { return float(std::tan(m.size / kDegPerRad) / view.t * 360); }

// A moved label's leader on the canvas: from the ring's edge to an elbow
// 15 px beside the label's middle row, then on to 5 px from the label, on
// the side of the label that faces the ring (a label pushed left of its
// ring by the canvas's edge is joined on its right).
struct Leader {
  float edge[2], elbow[2], end[2];
};

Leader leader_path(const Hud_Marker& m, float ring) {
  const float lx = m.label_pos[0], ly = m.label_pos[1] + 8;
  // The side is chosen by the label's right end against the ring's centre. A label at x = 300, 120
  // wide, with its ring at 500 ends at 420, so the elbow is at 435 and the leader stops at 425.
  const bool left_of_ring = lx + m.label_width <= m.screen[0];
  const float near_x = left_of_ring ? lx + m.label_width : lx, out = left_of_ring ? 1.0f : -1.0f;
  Leader l{{0, 0}, {near_x + 15 * out, ly}, {near_x + 5 * out, ly}};
  const float dx = l.elbow[0] - m.screen[0], dy = l.elbow[1] - m.screen[1], d = std::hypot(dx, dy);
  // With the elbow exactly on the ring's centre there is no direction to follow, and the edge
  // point falls back to the centre.
  l.edge[0] = m.screen[0] + (d > 0 ? ring * dx / d : 0);
  l.edge[1] = m.screen[1] + (d > 0 ? ring * dy / d : 0);
  return l;
}

// The box a text's glyphs ink as text_printf lays them; none without ink.
std::optional<Ui_Box> ink_box(const Hud_Text& t) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (size_t i = 0; i < t.text.size() && i < kTextGlyphsMax; ++i) {
    uint8_t c = uint8_t(t.text[i]);
    // A byte the font does not cover is measured as a dash, so it still widens the box.
    if (c < kFontFirstChar || c >= kFontFirstChar + kFontGlyphCount) c = '-';
    float g[4];
    if (!font_glyph_box(c, t.x + 6.0f * t.scale * float(i), t.y, t.scale, g)) return std::nullopt;
    const Font_Glyph& glyph = font_atlas.glyphs[c - kFontFirstChar];
    if (glyph.x1 <= glyph.x0 || glyph.y1 <= glyph.y0) continue;  // a blank
    x0 = any ? std::min(x0, g[0]) : g[0];
    y0 = any ? std::min(y0, g[1]) : g[1];
    x1 = any ? std::max(x1, g[2]) : g[2];
    y1 = any ? std::max(y1, g[3]) : g[3];
    any = true;
  }
  if (!any) return std::nullopt;
  return Ui_Box{x0, y0, x1 - x0, y1 - y0};
}

// Whether the segment from a to b meets the box (its edges included).
bool segment_meets(const float a[2], const float b[2], const Ui_Box& box) {
  // Clips the segment against the four sides in turn; t0..t1 is the part still inside. From (0, 5)
  // to (10, 5) against a box with x 4..6 and y 0..10, the left side raises t0 to 0.4 and the right
  // side lowers t1 to 0.6, so they meet. Once t0 passes t1 nothing is left.
  double t0 = 0, t1 = 1;
  const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double(a[0]) - box.x, double(box.x) + box.width - a[0], double(a[1]) - box.y,
                       double(box.y) + box.height - a[1]};
  for (int i = 0; i < 4; ++i) {
    // No movement across this side, so dividing is impossible: the segment is either wholly
    // outside it (q negative) or not limited by it. A segment of zero length passes through here
    // four times and is tested as a point.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

bool leader_meets(const Leader& l, const Ui_Box& box) {
  return segment_meets(l.edge, l.elbow, box) || segment_meets(l.elbow, l.end, box);
}

}  // namespace

Hud_View hud_view_of(const Camera& camera) {
  Hud_View v;
  const Quatd q = to_f64(camera.orientation);
  const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  v.t = std::tan(double(camera.fov_deg) / kDegPerRad * 0.5);
  // Half the horizontal extent at depth 1, fixed to the canvas's 16:9 shape.
  v.tx = v.t * 16.0 / 9.0;
  // Returns with `ok` still false for a zero or non-finite orientation and for an unusable field
  // of view. The axes are not set then, so callers test `ok` before using them.
  if (!std::isfinite(n) || n < 1e-12 || !(v.t > 1e-6) || !std::isfinite(v.t)) return v;
  const double inv = 1.0 / std::sqrt(n);
  // Normalised here so that the rotations keep lengths; directions turned into camera space stay
  // unit vectors.
  v.to_world = Quatd{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
  v.to_camera = conjugate(v.to_world);
  v.right = rotate(v.to_world, Vec3d{1, 0, 0});
  v.up = rotate(v.to_world, Vec3d{0, 1, 0});
  v.forward = rotate(v.to_world, Vec3d{0, 0, -1});
  v.ok = finite(v.right) && finite(v.up) && finite(v.forward);
  return v;
}

// `half` is in metres at the 4 m marker distance. With a 90 degree field of view t is 1, so the
// brackets' 0.06982 becomes 6.3 px and the box is about 12.6 px wide. Without a taken list nothing
// is recorded.
void hud_take_mark(Hud_Canvas& canvas, const Hud_View& view, float x, float y, double half) {
  if (!canvas.taken || !view.ok) return;
  const float r = float(half / kMarkerDistance / view.t * 360);
  if (r > 0) canvas.taken->boxes.push_back(Ui_Box{x - r, y - r, 2 * r, 2 * r});
}

void hud_take_mark(Hud_Canvas& canvas, const Camera& camera, Vec3d dir, double half) {
  const Hud_View view = hud_view_of(camera);
  double nx = 0, ny = 0;
  // The direction is in world axes and its length does not matter, since the projection divides by
  // depth. One that points behind the camera records nothing.
  if (!canvas.taken || !view.ok || !hud_ndc(view, rotate(view.to_camera, dir), nx, ny)) return;
  hud_take_mark(canvas, view, float(640 + 640 * nx), float(360 + 360 * ny), half);
}

// The camera looks along -z, so points in front have a negative z. Dividing y by the negative
// depth turns it to run down the canvas: (0, 1, -2) with t = 1 gives ny = -0.5, which is row 180,
// above the middle. On false nx and ny are left as they were.
bool hud_ndc(const Hud_View& view, Vec3d c, double& nx, double& ny) {
  if (!(c.z < -1e-4)) return false;
  nx = c.x / -c.z / view.tx;
  ny = c.y / c.z / view.t;
  return true;
}

// The ends are checked after narrowing to float, the form in which they are drawn, and a line with
// a non-finite end is dropped whole. `canvas.renderer` must be set: it is dereferenced without a
// test.
void hud_line(Hud_Canvas& canvas, Vec3d a, Vec3d b, const Vec4& colour) {
  const Vec3 fa = to_f32(a), fb = to_f32(b);
  for (float f : {fa.x, fa.y, fa.z, fb.x, fb.y, fb.z})
    if (!std::isfinite(f)) return;
  draw_line3d(*canvas.renderer, fa, fb, colour);
}

void hud_ring_axes(Vec3d dir, Vec3d& s, Vec3d& u) {
  // Crossing with the y axis would give a vector near zero for a direction near vertical, so from
  // |y| = 0.95 on the x axis is used. `dir` must be a unit vector for u to be one too.
  const Vec3d e = std::fabs(dir.y) >= 0.95 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  s = normalize(cross(e, dir));
  u = cross(dir, s);
}

// Replaces byte by byte, so the length stays the same and label widths counted at 12 px a byte
// still hold; a two-byte UTF-8 character becomes two dashes.
std::string hud_printable(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (uint8_t(ch) < 32 || uint8_t(ch) > 126) ch = '-';
  return out;
}

// Each setting falls back on its own, so one bad value does not discard the others.
Hud_Sensors hud_sensors_or_default(const Hud_Sensors& in) {
  const Hud_Sensors d;
  Hud_Sensors s;
  s.lookat_deg = value_or(in.lookat_deg, d.lookat_deg);
  s.inner_deg = value_or(in.inner_deg, d.inner_deg);
  s.focus_deg = value_or(in.focus_deg, d.focus_deg);
  s.near_range_au = value_or(in.near_range_au, d.near_range_au);
  s.moon_range_au = value_or(in.moon_range_au, d.moon_range_au);
  s.planet_range_au = value_or(in.planet_range_au, d.planet_range_au);
  s.install_range_au = value_or(in.install_range_au, d.install_range_au);
  s.max_labels = in.max_labels >= 1 ? in.max_labels : d.max_labels;
  return s;
}

Hud_Sensors hud_sensors_of(const Link* link) {
  if (!link) return Hud_Sensors{};
  // The values are matched by position, so their order here must follow the fields of Hud_Sensors.
  return hud_sensors_or_default(Hud_Sensors{link->loadout.hud_lookat_deg, link->loadout.hud_inner_deg,
                                            link->loadout.hud_focus_deg, link->loadout.hud_near_range_au,
                                            link->loadout.hud_moon_range_au, link->loadout.hud_planet_range_au,
                                            link->loadout.hud_install_range_au, link->loadout.hud_max_labels});
}

// Strict, so that markers of equal priority are not swapped by the insertion sort.
bool marker_far_first(const Hud_Marker& a, const Hud_Marker& b) { return a.priority > b.priority; }

bool hud_canvas_point(const Camera& camera, Vec3i point, std::array<float, 2>& at) {
  const View view = view_of(camera);
  if (!view.ok) return false;
  const Vec3d offset = m_between(camera.position, point);
  const double r = length(offset);
  if (!(r > 0) || !std::isfinite(r)) return false;
  const Vec3d v = rotate(view.to_camera, offset * (1.0 / r));
  // Tested on the unit direction, as in place_marker. Here the whole canvas counts as visible, not
  // just the part inside the arrow border, and `at` is written only on success.
  if (!(v.z < -1e-4)) return false;
  double nx = 0, ny = 0;
  ndc_of(view, v, nx, ny);
  if (!(std::fabs(nx) <= 1 && std::fabs(ny) <= 1)) return false;
  at = {float(640 + 640 * nx), float(360 + 360 * ny)};
  return true;
}

// The rows a target's texts take at their wanted places, so body labels can leave them free. For a
// 5-byte name at (640, 360) the name row starts at (658, 352) and is 144 px wide. The x + 18, y -
// 8 and y + 30 offsets are those hud_target_marker uses for a mark in view and must change with
// them.
std::array<Hud_Label_Row, 3> hud_target_rows(float x, float y, size_t name_bytes) {
  const float n = float(name_bytes);
  return {Hud_Label_Row{x + 18, y + 30, 12 * (n + 12)}, Hud_Label_Row{x + 26, y + 14, 108},
          Hud_Label_Row{x + 18, y - 8, 12 * (n + 7)}};
}

void hud_markers_select(Hud_Marker_List& list, const System_Scene& scene, const Camera& camera,
                        int64_t nav_target, const Hud_Sensors& sensors_in, bool locators) {
  // Emptied before the view is tested, so a bad camera leaves no markers of an earlier call.
  list.count = 0;
  const View view = view_of(camera);
  if (!view.ok) return;
  const Hud_Sensors sensors = hud_sensors_or_default(sensors_in);
  const double cos_look = std::cos(sensors.lookat_deg / kDegPerRad);
  // The cap fills in body order, before anything is sorted by priority.
  for (size_t i = 0; i < scene.bodies.size() && list.count < kHudMarkersMax; ++i) {
    // A negative `nav_target` matches no body.
    if (int64_t(i) == nav_target) continue;
    const Scene_Body& b = scene.bodies[i];
    const Vec3d offset = m_between(camera.position, b.position);
    const double r = length(offset);
    if (!(r >= 1) || !std::isfinite(r)) continue;
    const Vec3d dir = offset * (1.0 / r);
    const double c = dot(dir, view.forward);
    // A larger cosine means nearer the boresight, so this drops bodies outside the look cone
    // without an acos. Written negated so that NaN is dropped too.
    if (!(c >= cos_look)) continue;
    const Vec3d v = rotate(view.to_camera, dir);
    if (!(v.z < -1e-4)) continue;
    double nx = 0, ny = 0;
    ndc_of(view, v, nx, ny);
    if (!(std::fabs(nx) <= 1 && std::fabs(ny) <= 1)) continue;
    const double radius = value_or(b.radius, 0);
    const double a = std::atan(radius / r) * kDegPerRad;
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN,
    // hence the clamp.
    const double o = std::acos(std::clamp(c, -1.0, 1.0)) * kDegPerRad;
    const double au = r / kMetresPerAu;

    bool focused = false, wanted = false;
    // Three tiers, first match wins: the boresight on the body's disc or within the focus angle; a
    // near body anywhere in the look cone; and within the inner angle, a body inside the range for
    // its kind. Kinds without a range of their own have no limit.
    if (o <= a || o <= sensors.focus_deg) {
      focused = wanted = true;
    } else if (au <= sensors.near_range_au) {
      wanted = true;
    } else if (o <= sensors.inner_deg) {
      double range = -1;  // no limit
      switch (b.kind) {
        case Body_Kind::Planet: range = sensors.planet_range_au; break;
        case Body_Kind::Moon: range = sensors.moon_range_au; break;
        case Body_Kind::Station:
        case Body_Kind::Gate:
        case Body_Kind::Facility: range = sensors.install_range_au; break;
        default: break;
      }
      wanted = range < 0 || au <= range;
    }
    // With locators on, an unwanted body stays in the list for its faint ring but takes no label.
    if (!wanted && !locators) continue;

    Hud_Marker& m = list.markers[size_t(list.count++)];
    m = Hud_Marker{};
    m.dir[0] = float(dir.x);
    m.dir[1] = float(dir.y);
    m.dir[2] = float(dir.z);
    m.screen[0] = float(640 + 640 * nx);
    m.screen[1] = float(360 + 360 * ny);
    // The ring is 35 % wider than the body's angular radius, within limits. A body of 6000 km
    // radius at 600,000 km has a = 0.573 degrees; 1.35 times that is 0.774, raised to 0.8 so the
    // ring stays visible.
    m.size = float(std::clamp(1.35 * a, 0.8, 7.0));
    // Apparent size weighted from 0.35 at the cone's edge to 1 on the boresight: a = 2 scores 0.7
    // at the edge and 2 in the centre. As a is below 90, the million added for focus puts a
    // focused body ahead of the unfocused ones.
    m.priority = float(((c - cos_look) / std::max(1 - cos_look, 1e-6) * 0.65 + 0.35) * a + (focused ? 1e6 : 0));
    // Measured to the surface, and 0 inside the body.
    m.label = b.name + " " + distance_text(std::max(r - radius, 0.0));
    m.label_width = 12.0f * float(m.label.size());
    m.focused = focused;
    m.label_wanted = wanted;
  }
  // Insertion sort: stable (ties keep body order) and no allocation.
  for (int i = 1; i < list.count; ++i)
    for (int j = i; j > 0 && marker_far_first(list.markers[size_t(j)], list.markers[size_t(j - 1)]); --j)
      std::swap(list.markers[size_t(j)], list.markers[size_t(j - 1)]);
  // Spent in priority order and only by markers that want a label. `label_shown` grants a label;
  // hud_markers_place may still find no room and leave `label_visible` false.
  int64_t budget = sensors.max_labels;
  for (int i = 0; i < list.count && budget > 0; ++i) {
    Hud_Marker& m = list.markers[size_t(i)];
    if (!m.label_wanted) continue;
    m.label_shown = true;
    --budget;
  }
}

// Labels are placed in list order, so an earlier, higher-priority label holds its place and later
// ones give way. The positions depend on the camera, so it must be the one used for selecting and
// drawing.
void hud_markers_place(Hud_Marker_List& list, const Camera& camera, std::span<const Hud_Label_Row> keep_free,
                       const std::optional<Ui_Box>& keep_out, const Hud_Taken* taken) {
  const View view = view_of(camera);
  for (int i = 0; i < list.count; ++i) {
    Hud_Marker& m = list.markers[size_t(i)];
    m.label_visible = m.leader = false;
    if (!m.label_shown || !view.ok) continue;
    const float ring = ring_px(m, view);
    // A label with room on neither side of its ring (a long name) is cut
    // with "..." to the wider side's room.
    const float right_room = kHudCanvasWidth - kHudLabelMargin - (m.screen[0] + ring + 10);
    const float left_room = m.screen[0] - ring - 10 - kHudLabelMargin;
    // For a 30 px ring at x = 640 both sides offer 598 px, or 49 bytes, so a label of 50 bytes is
    // cut. With no room at all the length is set to 0, because a negative float must not be
    // converted to size_t.
    if (m.label_width > right_room && m.label_width > left_room) {
      const float room = std::max(right_room, left_room);
      m.label = ui_field_shown(m.label, false, room > 0 ? size_t(room / 12) : 0);
      m.label_width = 12.0f * float(m.label.size());
    }
    float x = m.screen[0] + ring + 10;
    // Kept on the canvas: past its right edge the label goes left of the ring.
    if (x + m.label_width > kHudCanvasWidth) x = std::max(kHudLabelMargin, m.screen[0] - ring - 10 - m.label_width);
    // Ten pixels above the ring's centre, which centres a 20 px row on it.
    const float anchor = m.screen[1] - 10;
    float y = anchor;
    auto on_panel = [&](float at_y) { return keep_out && hud_box_overlaps(x, at_y, m.label_width, 20, *keep_out); };
    // The area a label stands on, when it is taken (a label is 22 px high).
    auto on_taken = [&](float at_y) -> const Ui_Box* {
      if (!taken) return nullptr;
      for (const Ui_Box& b : taken->boxes)
        if (hud_box_overlaps(x, at_y, m.label_width, 22, b)) return &b;
      return nullptr;
    };
    // Over an earlier label or a target row it steps 20 px down from its own
    // place and looks again; the panel and taken areas it clears in one move.
    // Kept so on purpose: moving to 20 px below the label it met instead was
    // tried and undone before, and the HUD's label tests stand on this rule.
    for (int move = 0; move < 16; ++move) {
      // Negative means no collision yet. The first rule that hits decides the move: earlier
      // labels, target rows, the panel, then taken areas. A label at y = 350 over a row at 345
      // goes to 370 and is tested again from there.
      float next = -1;
      for (int k = 0; k < i && next < 0; ++k) {
        const Hud_Marker& o = list.markers[size_t(k)];
        // An earlier label that was hidden after being placed still holds its row here; the leader
        // test further down counts visible labels only.
        if (o.label_shown && rows_overlap(x, y, m.label_width, o.label_pos[0], o.label_pos[1], o.label_width))
          next = y + 20;
      }
      for (const Hud_Label_Row& row : keep_free)
        if (next < 0 && rows_overlap(x, y, m.label_width, row.x, row.y, row.width)) next = y + 20;
      if (next < 0 && on_panel(y)) next = keep_out->y + keep_out->height + kHudLabelMargin;
      if (const Ui_Box* b = next < 0 ? on_taken(y) : nullptr) next = b->y + b->height + kHudLabelMargin;
      if (next < 0) break;
      y = next;
    }
    m.label_pos[0] = x;
    m.label_pos[1] = y;
    // Panel and taken areas are tested again because the loop may have used up its 16 moves while
    // still on one.
    m.label_visible = y < 650 && !on_panel(y) && !on_taken(y);
    // One 20 px step is enough to call for a leader; a smaller shift leaves the label visibly
    // beside its ring.
    m.leader = m.label_visible && std::fabs(y - anchor) > 15;
    if (!m.leader) continue;
    // A leader that would cross a text drawn before it (a toast, the
    // target's label) or a label placed before it reads as a strike
    // through: such a label is not shown.
    const Leader l = leader_path(m, ring);
    bool crossing = taken && std::any_of(taken->boxes.begin(), taken->boxes.end(),
                                         [&](const Ui_Box& b) { return leader_meets(l, b); });
    for (int k = 0; k < i && !crossing; ++k) {
      const Hud_Marker& o = list.markers[size_t(k)];
      crossing = o.label_visible && leader_meets(l, Ui_Box{o.label_pos[0], o.label_pos[1], o.label_width, 22});
    }
    // Hiding the label makes hud_markers_draw treat the body as unlabelled: a faint ring with
    // locators on, otherwise nothing.
    if (crossing) m.label_visible = m.leader = false;
  }
}

// Puts an opaque strip behind each text that a line passes through. The lines must already be in
// the renderer's list, and `first_line` must be the first vertex of a pair, since vertices are
// read two at a time from there.
void hud_back_crossed(Hud_Canvas& canvas, const Camera& camera, std::span<const Hud_Text> texts, size_t first_line) {
  const View view = view_of(camera);
  if (!canvas.renderer || !canvas.overlay || texts.empty() || !view.ok) return;
  // The lines on the canvas: those with both ends in front of the camera.
  std::vector<std::array<float, 4>> segments;
  const std::vector<Line_Vertex>& lines = canvas.renderer->lines;
  const auto seen_at = [&](const Line_Vertex& v, float& x, float& y) {
    double nx = 0, ny = 0;
    if (!hud_ndc(view, rotate(view.to_camera, Vec3d{v.pos[0], v.pos[1], v.pos[2]}), nx, ny)) return false;
    x = float(640 + 640 * nx);
    y = float(360 + 360 * ny);
    return std::isfinite(x) && std::isfinite(y);
  };
  for (size_t i = first_line; i + 1 < lines.size(); i += 2) {
    std::array<float, 4> s{};
    if (seen_at(lines[i], s[0], s[1]) && seen_at(lines[i + 1], s[2], s[3])) segments.push_back(s);
  }
  for (const Hud_Text& t : texts) {
    // Over the rows its glyphs ink (a text just below or above it keeps its
    // own), 2 px wider on each side.
    const std::optional<Ui_Box> ink = ink_box(t);
    if (!ink) continue;
    const Ui_Box strip{ink->x - 2, ink->y, ink->width + 4, ink->height};
    const bool crossed = std::any_of(segments.begin(), segments.end(), [&](const std::array<float, 4>& s) {
      // Each entry holds x, y, x, y, so elements 0 and 2 start its two end points.
      return segment_meets(&s[0], &s[2], strip);
    });
    if (crossed) ui_rect(*canvas.overlay, strip.x, strip.y, strip.width, strip.height, kBackingColour);
  }
}

// These boxes are for texts placed after the body labels. They must not be in the list given to
// hud_markers_place: a leader starts on its own ring, inside that ring's box, and would count as
// crossing it.
void hud_marker_rings(const Hud_Marker_List& list, const Camera& camera, bool locators, Hud_Taken& taken) {
  const View view = view_of(camera);
  if (!view.ok) return;
  for (int i = 0; i < list.count; ++i) {
    const Hud_Marker& m = list.markers[size_t(i)];
    if (!m.label_shown && !locators) continue;
    // The outline ring, 7 % wider than the marker's.
    const float r = ring_px(m, view) * 1.07f;
    if (r > 0) taken.boxes.push_back(Ui_Box{m.screen[0] - r, m.screen[1] - r, 2 * r, 2 * r});
  }
}

void hud_markers_draw(Hud_Canvas& canvas, const Camera& camera, const Hud_Marker_List& list, bool locators) {
  const View view = view_of(camera);
  if (!view.ok || !canvas.renderer) return;
  int drawn = 0;
  for (int i = 0; i < list.count; ++i) {
    const Hud_Marker& m = list.markers[size_t(i)];
    const Vec3d dir{m.dir[0], m.dir[1], m.dir[2]};
    if (!finite(dir)) continue;
    const Vec3d centre = kMarkerDistance * dir;
    Vec3d s, u;
    ring_axes(dir, s, u);
    const double radius = kMarkerDistance * std::tan(m.size / kDegPerRad);
    // No room was found or no label was granted, so at most the faint locator ring is drawn, and
    // the fade count does not advance.
    if (!m.label_visible) {
      if (locators) hud_circle(canvas, centre, s, u, radius, 20, Vec4{0.75f, 0.85f, 0.95f, 0.3f});
      continue;
    }
    // Each visible label dims the next unfocused one by 9 %, down to 0.46 after six. The third one
    // has a fade of 0.82 and a text alpha of 176.
    const float fade = m.focused ? 1.0f : 1.0f - 0.09f * float(std::min(drawn, 6));
    ++drawn;
    const Vec4 colour{0.75f, 0.85f, 0.95f, 0.6f * fade};
    hud_circle(canvas, centre, s, u, radius * 1.07, 28, Vec4{0, 0, 0, 0.55f * fade});
    hud_circle(canvas, centre, s, u, radius, 28, colour);
    const float lx = m.label_pos[0], ly = m.label_pos[1];
    if (m.leader) {
      const Leader l = leader_path(m, ring_px(m, view));
      const Vec3d end = canvas_to_world(view, l.end[0], l.end[1]);
      const Vec3d elbow = canvas_to_world(view, l.elbow[0], l.elbow[1]);
      // Taken afresh on the drawn circle's radius instead of from `l.edge`, so the leader starts
      // on the ring as drawn in space.
      const Vec3d edge = centre + radius * normalize(elbow - centre);
      seg(canvas, edge, elbow, colour);
      seg(canvas, elbow, end, colour);
    }
    const std::string text = sanitised(m.label);
    const uint8_t alpha = uint8_t(std::clamp(fade * 215.0f, 0.0f, 255.0f));
    const uint32_t dark = rgba_pack(0, 0, 0, alpha);
    // Four dark copies, one pixel off to each side, form the outline; the light text is added
    // after them.
    const float offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& o : offsets) hud_text(canvas, lx + o[0], ly + o[1], dark, "%s", text.c_str());
    hud_text(canvas, lx, ly, rgba_pack(0xcd, 0xdc, 0xf0, alpha), "%s", text.c_str());
  }
}

// (dx, dy) is a direction in half-canvas units with y down; only its direction matters. The border
// point is returned even when there is no view or renderer to draw the chevron with.
std::array<float, 2> hud_edge_arrow(Hud_Canvas& canvas, const Camera& camera, double dx, double dy,
                                    const Vec4& colour) {
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::hypot(dx, dy) < 1e-6) {
    dx = 0;  // straight behind: point at the bottom border
    dy = 1;
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Scales the direction until it meets the nearer border. For (1, 2) the factors are 0.9 and
  // 0.42, so the tip is at (0.42, 0.84), canvas (908.8, 662.4). The test above rules out both
  // components being 0, which keeps k finite.
  const double k = std::min(dx != 0 ? kEdgeX / std::fabs(dx) : inf, dy != 0 ? kEdgeY / std::fabs(dy) : inf);
  const double bx = dx * k, by = dy * k;
  const std::array<float, 2> point{float(640 + 640 * bx), float(360 + 360 * by)};
  const View view = view_of(camera);
  if (!view.ok || !canvas.renderer) return point;
  const double len = std::hypot(dx, dy);
  const Vec3d toward = (dx / len) * view.right - (dy / len) * view.up;  // canvas y runs down
  // `toward` turned by a quarter, so the two strokes spread evenly on either side of the arrow's
  // axis.
  const Vec3d side = (dy / len) * view.right + (dx / len) * view.up;
  const Vec3d tip = canvas_to_world(view, point[0], point[1]);
  const Vec3d back = tip - 0.0628 * toward;
  seg(canvas, tip, back + 0.0489 * side, colour);
  seg(canvas, tip, back - 0.0489 * side, colour);
  return point;
}

void hud_target_marker(Hud_Canvas& canvas, const Camera& camera, Vec3i target, std::string_view name,
                       double radius, std::string_view blocker) {
  double distance = 0;
  const Placed p = place_marker(canvas, camera, target, kMarkerColour, distance);
  if (!p.drawn) return;
  // Copied because a string_view need not end in a null byte, which the "%s" formats rely on.
  const std::string label(name), blocked(blocker);
  // A non-finite radius counts as 0, which gives the distance to the centre.
  const std::string dist = distance_text(std::max(distance - (std::isfinite(radius) ? radius : 0.0), 0.0));
  const View view = view_of(camera);
  // The red X goes over the marker: the texts keep off it too.
  if (!blocked.empty()) hud_take_mark(canvas, view, p.x, p.y, kCrossHalf);
  // Beside an arrow the label starts 60 px left of the tip. The mark's box is recorded before this
  // call, so hud_label can step off it.
  hud_label(canvas, p.in_view ? p.x + 18 : p.x - 60, p.y - 8, kLabelColour, "%s %s", label.c_str(), dist.c_str());
  if (blocked.empty()) return;
  red_x(canvas, view, p.at);
  hud_label(canvas, p.in_view ? p.x + 18 : p.x - 60, p.in_view ? p.y + 30 : p.y + 10, kBlockedText, "BEHIND %s",
            blocked.c_str());
}

void hud_orbit_marker(Hud_Canvas& canvas, const Camera& camera, Vec3i waypoint, std::string_view blocker) {
  double distance = 0;
  const Placed p = place_marker(canvas, camera, waypoint, kBlockedColour, distance);
  if (!p.drawn) return;
  const std::string blocked(blocker);
  // At an arrow this stands 28 px below the tip, a third row under the target's texts at -8 and
  // +10, so the two markers can share a border point.
  hud_label(canvas, p.in_view ? p.x + 18 : p.x - 60, p.in_view ? p.y - 8 : p.y + 28, kBlockedText, "AROUND %s",
            blocked.c_str());
}
