/*
 * Charts one planet or moon from straight above, turning a small view state (latitude, longitude,
 * distance, heading) into a camera, a ground pick under the cursor, and marks and text over the
 * terrain. The key handler opens or closes the view; the update applies zoom, drag and rotation
 * and returns the camera that the draw then takes. The draw picks the ground under the mouse,
 * stores a waypoint on a click and returns true for it, and the handover copies that waypoint into
 * the cruise state. The picture is mirrored so that east lies right, and drawing, projection and
 * picking must all agree on that mirror.
 */
#include "ui/surface_map.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "core/text_format.h"
#include "flight/flight_cruise.h"
#include "net/net_link.h"
#include "render/overlay_text.h"
#include "terrain/terrain_height.h"
#include "ui/hud_status.h"
#include "ui/text_fit.h"
#include "ui/ui_clay.h"
#include "view/scene_draw.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

constexpr double kTwoPi = 2 * kPi;
// Both the distance a chart opens at and the cap on zooming out, so the first wheel step outward
// changes nothing.
constexpr double kOpenRadii = 2.6;      // opening and widest view distance, radii
constexpr double kMinDistance = 1000;   // closest view distance, m
constexpr double kPullRadii = 1.5;      // zooming in below this pulls the centre toward the mouse
// Distance factor of one wheel step in; three steps leave 0.78^3, about 47%, and a step out
// divides by it.
constexpr double kZoomPerStep = 0.78;
constexpr double kTurnRate = 1.6;       // rad/s
constexpr double kShipReachRadii = 3;   // the ship counts as near the body within this
// Segments in each grid line, which therefore samples 25 ground heights, and in each pad's ring.
constexpr int kLineSegments = 24;
constexpr double kAspect = 16.0 / 9.0;  // the canvas

// Largest first, degrees.
constexpr double kGridStepsDeg[] = {30, 15, 10, 5, 2, 1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001};
// The step functions search the table in order, one from the front and one from the back, so a new
// step must go in at its sorted place.
constexpr size_t kGridSteps = sizeof(kGridStepsDeg) / sizeof(kGridStepsDeg[0]);
double grid_step_rad(size_t i) { return kGridStepsDeg[i] * (kPi / 180.0); }

// Colours of the 3D lines have components from 0 to 1; the text colours further down are packed
// from 0 to 255.
const Vec4 kGridColour{0.59f, 0.76f, 0.88f, 0.35f};
const Vec4 kWaypointColour{1.0f, 0.78f, 0.35f, 0.9f};
const Vec4 kShipColour{0.59f, 0.76f, 0.88f, 0.85f};
const Vec4 kPadColour{0.4f, 1.0f, 0.5f, 0.9f};
const Vec4 kPeakColour{1.0f, 0.85f, 0.5f, 0.9f};
const Vec4 kBasinColour{0.6f, 0.8f, 1.0f, 0.9f};
const Vec4 kParkedColour{0.67f, 0.84f, 1.0f, 0.9f};

constexpr uint32_t kTitleColour = rgba_pack(255, 200, 90, 255);
constexpr uint32_t kInfoColour = rgba_pack(170, 215, 255, 235);
constexpr uint32_t kHoverColour = rgba_pack(225, 240, 255, 245);
constexpr uint32_t kHintColour = rgba_pack(140, 152, 172, 220);
constexpr uint32_t kGoodColour = rgba_pack(120, 255, 170, 255);
constexpr uint32_t kPadTextColour = rgba_pack(120, 255, 170, 235);
constexpr uint32_t kMineColour = rgba_pack(120, 255, 170, 235);
constexpr uint32_t kNameHintColour = rgba_pack(120, 255, 170, 200);
constexpr uint32_t kFeatureTextColour = rgba_pack(225, 240, 255, 220);
constexpr uint32_t kParkedTextColour = rgba_pack(170, 215, 255, 235);
constexpr uint32_t kClearedColour = rgba_pack(200, 200, 200, 255);

// Gate for opening the chart: bodies in other frames are refused by surface_map_open.
bool chartable(const Scene_Body& b) { return b.frame == Body_Frame::Planet || b.frame == Body_Frame::Moon; }

// Into (-pi, pi]; a value that is not finite becomes 0.
double wrap_lon(double x) {
  if (!std::isfinite(x)) return 0;
  // remainder gives [-pi, pi], so only the lower end needs moving: -pi becomes pi, and one
  // meridian never has two values.
  double r = std::remainder(x, kTwoPi);
  if (r <= -kPi) r += kTwoPi;
  return r;
}

// Into [0, 2 pi) as the view keeps it.
float wrap_heading(double h) {
  if (!std::isfinite(h)) return 0;
  double r = std::fmod(h, kTwoPi);
  if (r < 0) r += kTwoPi;
  const float f = float(r);
  // A double just under 2 pi can round up to float(2 pi), as can a tiny negative heading after the
  // addition above; both become 0 so that the range stays half open.
  return f >= float(kTwoPi) ? 0.0f : f;
}

// Run after every change to the centre or heading. The latitude is clamped short of trouble at the
// poles, while longitude and heading wrap round; a latitude that is not finite becomes 0, like the
// other two.
void apply_limits(Surface_Map_View& view) {
  view.lat = std::isfinite(view.lat) ? std::clamp(view.lat, -kSurfaceMapLatLimit, kSurfaceMapLatLimit) : 0;
  view.lon = wrap_lon(view.lon);
  view.heading = wrap_heading(view.heading);
}

// Whole degrees 0..359 of the heading.
int heading_degrees(float heading) {
  // Adding 360.5 rounds to the nearest degree and keeps small negative values positive before
  // truncation. A heading of 359.6 degrees gives 720.1, then 720, and so reads 000 rather than
  // 360.
  int d = i32_trunc_sat(double(heading) * 57.29578 + 360.5) % 360;
  return d < 0 ? d + 360 : d;
}

// Subtracts in world coordinates first and narrows to float afterwards, so points near the camera
// keep their precision however far they are from the world's origin.
Vec3 rel_of(const Camera& camera, Vec3i p) { return to_f32(m_between(camera.position, p)); }

// Canvas point of a world position on the mirrored chart; false behind the
// camera.
bool canvas_point(const Camera& camera, Vec3i p, float& x, float& y) {
  // Tangent of half the vertical field of view. The inverse turn below brings the point into
  // camera axes, where forward is -z. With a 90 degree view, t is 1, and a point at (1, 0, -2) has
  // nx = 0.5 / 1.778 = 0.281 and lands at x = 640 - 180 = 460, left of centre because of the
  // mirror.
  const double t = std::tan(double(camera.fov_deg) * kPi / 360.0);
  if (!(t > 0) || !std::isfinite(t)) return false;
  const Vec3d v = rotate(conjugate(normalize(to_f64(camera.orientation))), m_between(camera.position, p));
  if (!(v.z < 0)) return false;
  const double nx = v.x / -v.z / (t * kAspect);
  const double ny = v.y / -v.z / t;
  // Points grazing the camera plane land far off the canvas; keep the float
  // conversion inside its range.
  if (!(std::fabs(nx) < 1e6) || !(std::fabs(ny) < 1e6)) return false;
  x = float(640 - 640 * nx);
  y = float(360 - 360 * ny);
  return true;
}
// Tests the edges only; canvas_point must have succeeded first, since it leaves x and y untouched
// when it fails.
bool on_canvas(float x, float y) { return x >= 0 && x <= kCanvasW && y >= 0 && y <= kCanvasH; }

// World-axis unit vectors at (lat, lon) of a body: up, north, east.
struct Ground_Axes {
  Vec3d up, north, east;
};
// North is the derivative of the surface direction by latitude, already of unit length, and the
// third axis is perpendicular to both. All three are turned from body to world axes, so they
// follow the body's rotation.
Ground_Axes ground_axes(const Scene_Body& body, double lat, double lon) {
  Ground_Axes a;
  a.up = body_frame_rotate(body, terrain_dir(lat, lon), false);
  const Vec3d n{-std::sin(lat) * std::cos(lon), std::cos(lat), -std::sin(lat) * std::sin(lon)};
  a.north = body_frame_rotate(body, n, false);
  a.east = cross(a.north, a.up);
  return a;
}

// Endpoints are relative to the camera, in metres, and not mirrored: the frame's mirror flips
// them, whereas canvas_point mirrors its result itself for the text.
void seg(Hud_Canvas& c, Vec3d a, Vec3d b, const Vec4& colour) { draw_line3d(*c.renderer, to_f32(a), to_f32(b), colour); }

double body_radius(const Scene_Body& b) { return double(b.radius); }

void draw_grid(Hud_Canvas& c, const Surface_Map_View& view, const System_Scene& scene, const Camera& camera,
               double step) {
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const double R = body_radius(body);
  const double d = view.distance;
  // Half-spans of the grid in radians, 0.75 of the view distance to each side. A degree of
  // longitude shrinks with the cosine of latitude, so B widens: at distance R the spans are 0.75
  // and 0.75 on the equator, but 0.75 and 1.5 at 60 degrees. The caps stop at a quarter and a half
  // turn, and the 1 m floor avoids a division by zero at the pole.
  const double A = std::min(0.75 * d / R, kPi / 2);
  const double B = std::min(0.75 * d / std::max(R * std::cos(view.lat), 1.0), kPi);
  const double lift = std::max(0.002 * d, 2.0);
  // Right by the pole the table's step would make tens of thousands of
  // meridians.
  const double lat_step = surface_grid_family_step(step, view.lat, A);
  const double lon_step = surface_grid_family_step(step, view.lon, B);
  // Snaps the first line down to a multiple of the step, so lines stay fixed to the ground while
  // the view pans instead of sliding along with it.
  const double lat0 = std::floor((view.lat - A) / lat_step) * lat_step;
  const double lon0 = std::floor((view.lon - B) / lon_step) * lon_step;
  const int64_t parallels = surface_grid_line_count(lat_step, view.lat, A);
  const int64_t meridians = surface_grid_line_count(lon_step, view.lon, B);
  // Heights are sampled when the lines moved (or the view charts another
  // ground) and reused otherwise; the points drawn are the same either way.
  Surface_Grid_Heights& cache = view.grid;
  // Everything that decides where the sample points lie is compared exactly. Turning the chart, or
  // panning due east within one step, reuses the heights; a zoom that changes a half-span samples
  // them again. The lift is left out because it is added on each draw.
  const bool reuse = cache.valid && cache.scene == &scene && cache.body == view.body && cache.radius == R &&
                     cache.lat0 == lat0 && cache.lon0 == lon0 && cache.lat_step == lat_step &&
                     cache.lon_step == lon_step && cache.lat_half == A && cache.lon_half == B &&
                     cache.parallels == parallels && cache.meridians == meridians;
  if (!reuse) {
    // Moving the old vector through the new value keeps its allocation, and clear then empties it
    // without giving the memory back.
    cache = Surface_Grid_Heights{true, &scene, view.body, R, lat0, lon0, lat_step, lon_step, A, B, parallels,
                                 meridians, std::move(cache.heights)};
    cache.heights.clear();
  }
  size_t next_height = 0;
  // Heights carry no coordinates: they are stored in drawing order and read back by a running
  // index. The loops below must visit the same points in the same order on every frame, and a new
  // condition that skips a line or point must depend only on values compared for reuse, or heights
  // would land on the wrong points.
  auto point = [&](double lat, double lon) {
    if (!reuse) cache.heights.push_back(scene_ground_height(scene, body, lat, lon));
    return surface_point_over(body, lat, lon, cache.heights[next_height++], lift);
  };
  auto line = [&](auto point_at) {
    Vec3 prev = rel_of(camera, point_at(0));
    for (int k = 1; k <= kLineSegments; ++k) {
      const Vec3 next = rel_of(camera, point_at(k));
      draw_line3d(*c.renderer, prev, next, kGridColour);
      prev = next;
    }
  };
  for (int64_t i = 0; i < parallels; ++i) {
    const double p = lat0 + double(i) * lat_step;
    // At the pole a parallel shrinks to a point, and beyond it the latitude would fold over to the
    // far side. The skip depends only on lat0 and lat_step, so it keeps the cached order intact.
    if (std::fabs(p) >= kPi / 2 - 1e-12) continue;
    line([&](int k) { return point(p, lon0 + 2 * B * k / kLineSegments); });
  }
  for (int64_t j = 0; j < meridians; ++j) {
    const double m = lon0 + double(j) * lon_step;
    line([&](int k) {
      // The span can run past a pole, so the rest of the meridian is held at the latitude limit;
      // its sample count stays 25.
      return point(std::clamp(lat0 + 2 * A * k / kLineSegments, -kSurfaceMapLatLimit, kSurfaceMapLatLimit), m);
    });
  }
}

enum class Glyph { Peak, Basin, Ship, Parked };

// Small marks drawn in the screen plane: the chart looks straight down.
void glyph(Hud_Canvas& c, const Camera& camera, Vec3i at, double size, Glyph shape, const Vec4& colour) {
  // Size is a half-width in metres. Callers scale it with the view distance, so a mark keeps about
  // the same size on the canvas at any zoom, and the camera's own axes keep it upright whatever
  // the heading.
  const Vec3d p = m_between(camera.position, at);
  const Quatd q = normalize(to_f64(camera.orientation));
  const Vec3d r = rotate(q, Vec3d{1, 0, 0}) * size, u = rotate(q, Vec3d{0, 1, 0}) * size;
  switch (shape) {
    case Glyph::Peak:  // a triangle up
      seg(c, p - r - u, p + u, colour);
      seg(c, p + u, p + r - u, colour);
      seg(c, p + r - u, p - r - u, colour);
      break;
    case Glyph::Basin:  // a triangle down
      seg(c, p - r + u, p - u, colour);
      seg(c, p - u, p + r + u, colour);
      seg(c, p + r + u, p - r + u, colour);
      break;
    case Glyph::Ship:  // a chevron
      seg(c, p - r - u, p + u, colour);
      seg(c, p + u, p + r - u, colour);
      break;
    case Glyph::Parked:  // a cross turned 45 degrees
      seg(c, p - r - u, p + r + u, colour);
      seg(c, p - r + u, p + r - u, colour);
      break;
  }
}

void draw_pads(Hud_Canvas& c, const Surface_Map_View& view, const System_Scene& scene, const Camera& camera,
               double lift, const Ui_Box* keep_off) {
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const std::vector<Man_Pad>& pads = scene.manifest.pads;
  // Pads and their grounds are parallel lists joined by index, so the loop ends with the shorter
  // one.
  for (size_t i = 0; i < pads.size() && i < scene.pad_grounds.size(); ++i) {
    const Pad_Ground& g = scene.pad_grounds[i];
    // The pad's own planet and moon, never a planet's pads on its moon or
    // the other way round.
    if (g.pad_body < 0 || g.body != view.body) continue;
    const Man_Pad& pad = pads[i];
    const Vec3i centre = surface_point_over(body, pad.lat_rad, pad.lon_rad, g.ground, lift);
    const Ground_Axes a = ground_axes(body, pad.lat_rad, pad.lon_rad);
    // The ring has the pad's real radius in metres and lies along the ground, so unlike the glyphs
    // it shrinks as the view pulls away.
    hud_circle(c, m_between(camera.position, centre), a.east, a.north, pad.radius_m, kLineSegments, kPadColour);
    float x = 0, y = 0;
    if (canvas_point(camera, centre, x, y) && on_canvas(x, y))
      fit_label(c, x + 10, y - 8, kPadTextColour, pad.name, keep_off);
  }
}

// Finds the pilot's own claim on a feature, named or not; without a link there are no claims. The
// pointer leads into the link's list and holds only until that list changes.
const Ground_Name_Entry* mine_entry(const Link* link, const std::string& code, const std::string& id) {
  if (!link) return nullptr;
  for (const Ground_Name_Entry& e : link->told.ground_names)
    if (e.mine && e.body == code && e.feature == id) return &e;
  return nullptr;
}

// The body's survey record when it has one.
const Coverage* coverage_of(const System_Scene& scene, const Scene_Body& body) {
  const auto rec = scene.coverage.find(scene_body_key(body));
  return rec == scene.coverage.end() ? nullptr : &rec->second;
}

// A feature stays hidden until its ground is registered. A whole-body record answers at once,
// without looking at the cells.
bool feature_shown(const Coverage& cov, const Surface_Feature& f) {
  return cov.whole_body || surface_feature_covered(cov.cells, f.lat_rad, f.lon_rad);
}

// A feature's glyph point, its label's text and where the label starts.
struct Feature_Label {
  Vec3i at;
  std::string text;
  std::string given;  // the name a player gave it, empty when none
  bool mine = false;  // claimed by the pilot (online)
  bool on_canvas = false;
  float x = 0, y = 0;  // the glyph's canvas point
};
// Shared by the drawing and the prompt's placement, so both work from the same text and point.
// on_canvas here repeats canvas_point's answer, that the point could be projected; it does not
// test the canvas edges. An unnamed peak claimed by the pilot reads "* PEAK  +2140 m".
Feature_Label feature_label(System_Scene& scene, const Scene_Body& body, const std::string& code,
                            const Surface_Feature& f, const Camera& camera, double lift, const Link* link) {
  Feature_Label l;
  l.at = surface_point_over(body, f.lat_rad, f.lon_rad, f.height_m, lift);
  l.on_canvas = canvas_point(camera, l.at, l.x, l.y);
  l.given = feature_name(scene, code, f.id);
  const std::string name = !l.given.empty() ? l.given : f.kind == "peak" ? "PEAK" : "BASIN";
  l.mine = mine_entry(link, code, f.id) != nullptr;
  l.text = strprintf("%s%s  %+.0f m", l.mine ? "* " : "", name.c_str(), f.height_m);
  return l;
}

void draw_features(Hud_Canvas& c, const Surface_Map_View& view, System_Scene& scene, const Camera& camera,
                   double lift, const Link* link, const Key_Hints& keys, const Ui_Box* keep_off) {
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const Coverage* cov = coverage_of(scene, body);
  // A body without a survey record shows no features at all.
  if (!cov) return;
  const std::string code = body_frame_code(body);
  const std::vector<Surface_Feature>& features = surface_features(scene, view.body);
  for (size_t i = 0; i < features.size(); ++i) {
    const Surface_Feature& f = features[i];
    if (!feature_shown(*cov, f)) continue;
    const bool peak = f.kind == "peak";
    const Feature_Label l = feature_label(scene, body, code, f, camera, lift, link);
    glyph(c, camera, l.at, 0.008 * view.distance, peak ? Glyph::Peak : Glyph::Basin, peak ? kPeakColour : kBasinColour);
    if (!l.on_canvas) continue;
    fit_label(c, l.x + 10, l.y - 8, l.mine ? kMineColour : kFeatureTextColour, l.text, keep_off);
    // Only a claim that still lacks a name gets the second line; its number is the feature's
    // index, the same index that selected_feature holds.
    if (l.mine && l.given.empty())
      fit_label(c, l.x, l.y + 10, kNameHintColour, strprintf("%s to name (%d)", keys.nav.c_str(), int(i)), keep_off);
  }
}

// What Return in the naming prompt names: the selected feature of the
// chart's body ("NAME THIS PEAK" or "NAME THIS BASIN"), else the system.
const Surface_Feature* naming_feature(const Surface_Map_View& view, System_Scene& scene) {
  // The selection is a plain index, so it is checked against the list of the body now on the
  // chart; a negative or too large one means the prompt names the system.
  if (view.selected_feature < 0 || !scene_body_valid(scene, view.body)) return nullptr;
  const std::vector<Surface_Feature>& features = surface_features(scene, view.body);
  return size_t(view.selected_feature) < features.size() ? &features[size_t(view.selected_feature)] : nullptr;
}

// Where the naming prompt stands: at (400, 300), or lower down when the
// label of the feature it names (or its glyph) is shown there, so that the
// prompt never hides what it names. The chart's other labels keep off the box.
Ui_Box naming_prompt_box(const Surface_Map_View& view, System_Scene& scene, const Camera& camera, double lift,
                         const Link* link, std::string_view title, std::string_view text) {
  constexpr float kX = 400, kY = 300, kLowerY = 470;
  const Ui_Box high = hud_naming_box(kX, kY, title, text);
  const Surface_Feature* f = naming_feature(view, scene);
  if (!f) return high;
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const Coverage* cov = coverage_of(scene, body);
  if (!cov || !feature_shown(*cov, *f)) return high;  // not on the chart
  const Feature_Label l = feature_label(scene, body, body_frame_code(body), *f, camera, lift, link);
  if (!l.on_canvas) return high;
  // The offsets +10 and -8 must match those in draw_features, or the overlap test would look at a
  // place where the label is not drawn.
  const Ui_Box label = fit_label_box(l.x + 10, l.y - 8, l.text);
  const bool glyph_in = l.x >= high.x && l.x <= high.x + high.width && l.y >= high.y && l.y <= high.y + high.height;
  if (!glyph_in && !hud_box_overlaps(label.x, label.y, label.width, label.height, high)) return high;
  return hud_naming_box(kX, kLowerY, title, text);
}

void draw_parked(Hud_Canvas& c, const Surface_Map_View& view, const System_Scene& scene, const Camera& camera,
                 double lift, const Link& link, const Ui_Box* keep_off) {
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const std::string code = body_frame_code(body);
  for (const Link_Parked& p : link.told.parked) {
    if (p.body != code) continue;
    // Only the position matters, hence the identity orientation. It is reduced to latitude and
    // longitude and put back on the terrain, so the mark sits on the ground whatever height the
    // parked ship's position has.
    const World_Pose w = body_pose_to_world(body, p.bo, Quat{});
    double lat = 0;
    const double lon = body_lat_lon(body, w.position, lat);
    const Vec3i at = surface_point(scene, view.body, lat, lon, lift);
    float x = 0, y = 0;
    if (!canvas_point(camera, at, x, y) || !on_canvas(x, y)) continue;
    glyph(c, camera, at, 0.006 * view.distance, Glyph::Parked, kParkedColour);
    fit_label(c, x + 8, y - 8, kParkedTextColour, p.pilot, keep_off);
  }
}

std::string grid_text(double step) {
  const double deg = step * 180.0 / kPi;
  // Steps under one degree are shown in arc minutes: 0.25 degrees reads "15.0'".
  return deg >= 1.0 ? strprintf("%.0f deg", deg) : strprintf("%.1f'", deg * 60.0);
}

std::string lat_text(double lat) { return lat_lon_text(std::fabs(lat * 180.0 / kPi), lat >= 0 ? "N" : "S"); }
std::string lon_text(double lon) { return lat_lon_text(std::fabs(lon * 180.0 / kPi), lon >= 0 ? "E" : "W"); }

// The coverage line, drawn at x 640 on the field line's row.
Fit_Line coverage_line(const System_Scene& scene, const Scene_Body& body, float y) {
  const Coverage* rec = coverage_of(scene, body);
  // A missing record and one at zero both take the title colour; any registered ground turns the
  // line green, even 0.3%, which still prints as 0%.
  if (!rec) return {y, kTitleColour, "REGISTERED  none - fly low (20/10/5 km) or probe it"};
  const Coverage& cov = *rec;
  if (cov.whole_body) return {y, kGoodColour, "REGISTERED  whole body (probed)"};
  const double fraction = coverage_fraction(cov);
  // The count is capped before the cast because the format takes an int.
  const int unfiled = int(std::min<size_t>(cov.unfiled.size(), INT_MAX));
  return {y, fraction > 0 ? kGoodColour : kTitleColour,
          strprintf("REGISTERED  %.0f%%   UNFILED %d cells", fraction, unfiled)};
}

}  // namespace

// Refusal leaves the view as it was. Success resets distance, heading and centre and drops the
// cached grid heights; an earlier waypoint survives, as it carries its own body index and shows
// only on that body.
bool surface_map_open(Surface_Map_View& view, const System_Scene& scene, int64_t body, Vec3i ship) {
  if (!scene_body_valid(scene, body) || !chartable(scene.bodies[size_t(body)])) return false;
  const Scene_Body& b = scene.bodies[size_t(body)];
  const double R = body_radius(b);
  view.open = true;
  view.body = body;
  view.grid.valid = false;
  view.distance = kOpenRadii * R;
  view.heading = 0;
  view.lat = 0;
  view.lon = 0;
  const double d = length(m_between(b.position, ship));
  // With the ship nearby the chart opens over it, otherwise at latitude and longitude 0. Within 1
  // m of the body's centre there is no useful direction to take a latitude from.
  if (d > 1 && d < kShipReachRadii * R) {
    view.lon = body_lat_lon(b, ship, view.lat);
    apply_limits(view);
  }
  return true;
}

void surface_map_close(Surface_Map_View& view) { view.open = false; }

void surface_map_north_up(Surface_Map_View& view) { view.heading = 0; }

void surface_map_key(Surface_Map_View& view, const System_Scene* scene, bool can_open, int64_t selected_body,
                     Vec3i ship, Cruise_State& cruise, Link& toasts, double now) {
  // Closing comes before the checks, so an open chart can be shut even when opening is not allowed
  // or the scene is gone. Opening also makes the charted body the cruise target.
  if (view.open) {
    surface_map_close(view);
    return;
  }
  if (!can_open || !scene) return;
  if (surface_map_open(view, *scene, selected_body, ship))
    cruise.target = view.body;
  else
    link_toast(toasts, now, kTitleColour, "SURFACE MAP - select a planet or moon first");
}

// The waypoint lives in both the view and the cruise state, so both flags fall together. The
// cruise target itself is kept. False means there was nothing to clear, and no message is shown.
bool surface_map_clear_waypoint(Surface_Map_View& view, Cruise_State& cruise, Link& toasts, double now) {
  if (!view.waypoint_set) return false;
  view.waypoint_set = false;
  view.waypoint_body = -1;
  cruise.waypoint_set = false;
  link_toast(toasts, now, kClearedColour, "WAYPOINT CLEARED");
  return true;
}

// Picks the pilot's first claim without a name on this body, in the order of the link's list,
// passing over claims whose feature is not in the body's list. An existing selection is never
// replaced.
bool surface_map_select_claimed(Surface_Map_View& view, System_Scene& scene, const Link& link) {
  if (view.selected_feature >= 0 || !scene_body_valid(scene, view.body)) return false;
  const std::string code = body_frame_code(scene.bodies[size_t(view.body)]);
  const std::vector<Surface_Feature>& features = surface_features(scene, view.body);
  for (const Ground_Name_Entry& e : link.told.ground_names) {
    if (e.body != code || !e.mine || !e.name.empty()) continue;
    for (size_t i = 0; i < features.size(); ++i) {
      if (features[i].id != e.feature) continue;
      view.selected_feature = int64_t(i);
      return true;
    }
  }
  return false;
}

// Meant for right after a click was accepted: it takes the view's current body and does not test
// waypoint_set itself. The heights stay behind; cruise gets only the body, latitude and longitude.
void surface_map_waypoint_handover(const Surface_Map_View& view, const System_Scene& scene, Cruise_State& cruise,
                                   Link& toasts, double now, const Key_Hints& keys) {
  if (!scene_body_valid(scene, view.body)) return;
  cruise.target = view.body;
  cruise.waypoint_set = true;
  cruise.waypoint_lat = view.waypoint_lat;
  cruise.waypoint_lon = view.waypoint_lon;
  link_toast(toasts, now, kTitleColour,
             strprintf("WAYPOINT SET on %s - %s cruises there", scene.bodies[size_t(view.body)].name.c_str(),
                       keys.cruise.c_str()));
}

Camera surface_map_camera(const Surface_Map_View& view, const System_Scene& scene, float fov_deg) {
  // Seen from above with north up, a body's longitude grows to the left; the
  // chart mirrors the picture so that east (growing longitude) lies to the
  // right, and turns the pose's heading the other way so that the heading
  // still turns the top of the chart from north toward east.
  return surface_pose(scene, view.body, view.lat, view.lon, view.distance, -double(view.heading), fov_deg);
}

// Wheel, drag and rotation are applied in that order, then the limits, and only then is the new
// camera built. The wheel's pick uses render_camera, the picture the mouse is pointing at, not the
// view being changed.
Camera surface_map_update(Surface_Map_View& view, const System_Scene& scene, const Camera& render_camera,
                          const Surface_Map_Input& in, float fov_deg) {
  if (!scene_body_valid(scene, view.body)) return render_camera;
  const double R = body_radius(scene.bodies[size_t(view.body)]);
  if (in.wheel != 0 && std::isfinite(in.wheel)) {
    double hit_lat = 0, hit_lon = 0;
    const bool hit = surface_pick(view, scene, render_camera, in.cursor_x, in.cursor_y, hit_lat, hit_lon);
    const double old = view.distance;
    // The cap is applied last, so on a body so small that 2.6 radii is under 1000 m the cap wins
    // over the minimum.
    const double n = std::min(kOpenRadii * R, std::max(old * std::pow(kZoomPerStep, double(in.wheel)), kMinDistance));
    if (hit && n < kPullRadii * R && old > 0) {
      // Moves the centre by the share of the distance that was removed, which keeps the ground
      // under the mouse roughly in place. From 1000 km one step gives 780 km and f = 0.22, so the
      // centre goes 22% of the way to the pick. Zooming out makes f negative and backs away from
      // it.
      const double f = 1 - n / old;
      view.lat += f * (hit_lat - view.lat);
      // Takes the short way round: from longitude 3.1 to -3.1 the change is +0.083, not -6.2.
      view.lon += f * std::remainder(hit_lon - view.lon, kTwoPi);
    }
    view.distance = n;
  }
  if (in.left_down && (in.dx != 0 || in.dy != 0) && R > 0) {
    // Metres of ground per canvas pixel. At 72 km that is 100 m, so with north up a drag of 10
    // pixels to the right moves the centre 1000 m west and the ground follows the mouse. The sine
    // and cosine turn the drag from canvas axes to north and east.
    const double k = view.distance / 720.0;
    const double u = -k * in.dx, v = k * in.dy;
    const double c = std::cos(double(view.heading)), s = std::sin(double(view.heading));
    view.lat += (c * v - s * u) / R;
    // The latitude was just changed and is not clamped yet, so its cosine can be zero or negative
    // past the pole; the floor of 1 m keeps the divisor positive, and apply_limits wraps the
    // result.
    view.lon += (s * v + c * u) / std::max(R * std::cos(view.lat), 1.0);
  }
  // A full turn at rotate 1 takes 2 pi / 1.6, about 3.9 s, whatever the frame rate.
  view.heading = float(double(view.heading) + double(in.rotate) * in.dt * kTurnRate);
  apply_limits(view);
  return surface_map_camera(view, scene, fov_deg);
}

// Casts a ray from the cursor and meets it with a sphere of the body's radius, so relief does not
// shift the answer. It undoes canvas_point and must change with it. Both outputs are zeroed first
// and stay 0 on a miss, when the cursor is off the body's disc or the field of view is unusable.
bool surface_pick(const Surface_Map_View& view, const System_Scene& scene, const Camera& camera, float cursor_x,
                  float cursor_y, double& lat, double& lon) {
  lat = 0;
  lon = 0;
  if (!scene_body_valid(scene, view.body)) return false;
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const double t = std::tan(double(camera.fov_deg) * kPi / 360.0);
  if (!(t > 0) || !std::isfinite(t)) return false;
  // The chart shows the camera's picture mirrored: a point right of the
  // centre lies left of it for the camera.
  const Vec3d dir_cam{(1 - double(cursor_x) / 640.0) * t * kAspect, (1 - double(cursor_y) / 360.0) * t, -1};
  const Vec3d d = normalize(rotate(normalize(to_f64(camera.orientation)), dir_cam));
  const Vec3d o = m_between(body.position, camera.position);
  double r = body_radius(body);
  // Zoomed in over a deep basin the camera can sit below the radius; a ray
  // from inside would come out on the far side, so pick against the ground
  // under the view's centre there instead.
  if (length(o) <= r) r += scene_ground_height(scene, body, view.lat, view.lon);
  // Solves s^2 + 2bs + cc = 0 for the distance s along the unit ray. From 3 radii out looking
  // straight down, b = -3 and cc = 8, so disc is 1 and the near root is 3 - 1 = 2 radii.
  const double b = dot(o, d);
  const double cc = dot(o, o) - r * r;
  const double disc = b * b - cc;
  // Written with negations so that NaN also counts as a miss.
  if (!(disc >= 0) || !(r > 0)) return false;
  const double root = std::sqrt(disc);
  double s = -b - root;
  // A near root at or behind the camera means it is inside the sphere or looking away; the far
  // root is tried, and if that is behind too there is no hit.
  if (s <= 0) s = -b + root;
  if (!(s > 0)) return false;
  const Vec3d u = body_frame_rotate(body, normalize(o + d * s), true);
  // Rounding can push a unit vector's component just past 1, where asin would return NaN.
  lat = std::asin(std::clamp(u.y, -1.0, 1.0));
  lon = std::atan2(u.z, u.x);
  return true;
}

// Takes the largest step that does not exceed the wish: 0.2 rad is 11.5 degrees and gives 10. A
// wish below the whole table gets the finest step.
double surface_grid_step(double wanted_rad) {
  for (size_t i = 0; i < kGridSteps; ++i)
    if (grid_step_rad(i) <= wanted_rad) return grid_step_rad(i);
  return grid_step_rad(kGridSteps - 1);
}

// Walks from the finest step upward to the next larger one, so 5 degrees gives 10. The coarsest
// returns itself, which surface_grid_family_step relies on to stop.
double surface_grid_step_coarser(double step_rad) {
  for (size_t i = kGridSteps; i-- > 0;)
    if (grid_step_rad(i) > step_rad) return grid_step_rad(i);
  return grid_step_rad(0);
}

// Counts the multiples of the step from the one at or below the lower edge up to the upper edge. A
// step of 10 with centre 0 and half-span 43 (in degrees) starts at -50 and ends at 40: 9 + 1 = 10
// lines. An unusable step or span gives 0, so the drawing loops simply do not run.
int64_t surface_grid_line_count(double step_rad, double centre, double half) {
  if (!(step_rad > 0) || !std::isfinite(centre) || !std::isfinite(half)) return 0;
  const double first = std::floor((centre - half) / step_rad) * step_rad;
  return std::max<int64_t>(0, i64_floor_sat((centre + half - first) / step_rad) + 1);
}

// Called separately for parallels and meridians, so near a pole the meridians can thin out while
// the parallels keep the finer step. At the coarsest step the loop ends even if the count is still
// over the maximum.
double surface_grid_family_step(double step_rad, double centre, double half) {
  while (surface_grid_line_count(step_rad, centre, half) > kSurfaceGridFamilyMax) {
    const double coarser = surface_grid_step_coarser(step_rad);
    if (coarser <= step_rad) break;
    step_rad = coarser;
  }
  return step_rad;
}

bool surface_feature_covered(const Tile_Key_Set& cells, double lat, double lon) {
  // Registered ground may be held as larger tiles, so the point's level 10 tile and each of its
  // ancestors are looked up. Halving the indices climbs one level: u = 693 at level 10 is 346 at
  // level 9 and 173 at level 8.
  const Tile_Key k = tile_key(terrain_dir(lat, lon), 10);
  const uint64_t face = tile_key_face(k), u = tile_key_u(k), v = tile_key_v(k);
  for (int level = 10; level >= 0; --level) {
    const int shift = 10 - level;
    if (cells.contains(tile_key_pack(face, uint64_t(level), u >> shift, v >> shift))) return true;
  }
  return false;
}

bool surface_map_chart(Surface_Map_View& view, Hud_Canvas& c, System_Scene& scene, const Camera& camera, Vec3i ship,
                       float cursor_x, float cursor_y, bool click, const Link* link, const Key_Hints& keys,
                       const Surface_Naming& naming) {
  if (!scene_body_valid(scene, view.body) || !c.renderer) return false;
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  const double R = body_radius(body);
  const double d = view.distance;

  // The hover fields are refreshed before the click is handled, so a click stores exactly the
  // point and height the readout shows this frame. A click off the body changes nothing.
  view.hover_valid = surface_pick(view, scene, camera, cursor_x, cursor_y, view.hover_lat, view.hover_lon);
  view.hover_height = view.hover_valid ? scene_ground_height(scene, body, view.hover_lat, view.hover_lon) : 0;
  bool set = false;
  if (click && view.hover_valid) {
    view.waypoint_set = true;
    view.waypoint_body = view.body;
    view.waypoint_lat = view.hover_lat;
    view.waypoint_lon = view.hover_lon;
    view.waypoint_height = view.hover_height;
    set = true;
  }

  // Aims at about five steps across the view distance. On opening, 2.6 / 5 = 0.52 rad or 29.8
  // degrees, just short of 30, so the grid starts at 15. A zero radius gives an infinite wish
  // here, and the check below then skips the grid.
  const double step = surface_grid_step(d / R / 5);
  const double lift = std::max(0.002 * d, 2.0);
  if (R > 0 && std::isfinite(R) && d > 0 && std::isfinite(d)) draw_grid(c, view, scene, camera, step);

  const bool waypoint_here = view.waypoint_set && view.waypoint_body == view.body;
  if (waypoint_here) {
    const Vec3d p = m_between(camera.position, surface_point(scene, view.body, view.waypoint_lat, view.waypoint_lon, lift));
    const Ground_Axes a = ground_axes(body, view.waypoint_lat, view.waypoint_lon);
    // The arms follow the ground's axes, so this cross turns with the heading, unlike the glyphs;
    // their length scales with distance to keep its size on the canvas.
    const double h = 0.012 * d;
    seg(c, p - a.east * h, p + a.east * h, kWaypointColour);
    seg(c, p - a.north * h, p + a.north * h, kWaypointColour);
  }

  const double ship_d = length(m_between(body.position, ship));
  // The same reach as when opening; the chevron marks the ground beneath the ship, not its height.
  if (ship_d < kShipReachRadii * R) {
    double lat = 0;
    const double lon = body_lat_lon(body, ship, lat);
    glyph(c, camera, surface_point(scene, view.body, lat, lon, lift), 0.01 * d, Glyph::Ship, kShipColour);
  }

  // The naming prompt over the chart says what it names; the chart's labels
  // keep off it.
  std::string prompt_title;
  Ui_Box prompt;
  // The prompt's box must be settled before any label is drawn, because the labels are handed it
  // as the area to avoid; its own lines are drawn after them.
  if (naming.open) {
    const Surface_Feature* f = naming_feature(view, scene);
    prompt_title = !f ? "NAME THIS SYSTEM" : f->kind == "peak" ? "NAME THIS PEAK" : "NAME THIS BASIN";
    prompt = naming_prompt_box(view, scene, camera, lift, link, prompt_title, naming.text);
  }
  const Ui_Box* keep_off = naming.open ? &prompt : nullptr;
  draw_pads(c, view, scene, camera, lift, keep_off);
  draw_features(c, view, scene, camera, lift, link, keys, keep_off);
  if (link) draw_parked(c, view, scene, camera, lift, *link, keep_off);
  if (naming.open) hud_naming_lines(c, prompt.x, prompt.y, prompt_title, naming.text);

  // The top lines keep their rows unless one above wraps (a long name).
  std::vector<Fit_Line> top;
  top.push_back({24, kTitleColour, "SURFACE  " + body.name});
  top.push_back({48, kInfoColour,
                 strprintf("FIELD %s   GRID %s   HDG %03d", distance_text(d).c_str(), grid_text(step).c_str(),
                           heading_degrees(view.heading))});
  if (view.hover_valid)
    top.push_back({72, kHoverColour,
                   strprintf("%s  %s   GROUND %+.0f m", lat_text(view.hover_lat).c_str(),
                             lon_text(view.hover_lon).c_str(), view.hover_height)});
  if (waypoint_here) {
    // Straight-line distance from the ship to the ground itself, without the lift used for
    // drawing.
    const double away = length(m_between(ship, surface_point(scene, view.body, view.waypoint_lat, view.waypoint_lon, 0)));
    top.push_back({96, kTitleColour,
                   strprintf("WAYPOINT  %s  %s   %s away  -  %s cruises there%s", lat_text(view.waypoint_lat).c_str(),
                             lon_text(view.waypoint_lon).c_str(), distance_text(away).c_str(), keys.cruise.c_str(),
                             keys.clear ? ", U clears" : "")});
  } else {
    top.push_back({96, kHintColour, "click the ground to set a waypoint"});
  }
  const std::vector<float> rows = fit_lines_down(c, 24, top);
  // rows[1] is the row where the FIELD line ended up, always the second entry, so the coverage
  // line stays level with it even when a long body name wraps and pushes the rows down.
  const Fit_Line coverage[] = {coverage_line(scene, body, rows[1])};
  fit_lines_down(c, 640, coverage);
  const std::string back = keys.surface ? "Y or " + keys.map : keys.map;
  const Fit_Line help[] = {{690, kHintColour,
                            strprintf("wheel zoom  drag pan  %s rotate  %s north-up  %s back to the system map",
                                      keys.roll.c_str(), keys.lights.c_str(), back.c_str())}};
  fit_lines_up(c, 24, help);
  return set;
}

// Draws the terrain first and the chart's marks over it; the result is true only on a frame whose
// click set a waypoint.
bool surface_map_draw(Surface_Map_View& view, Renderer& renderer, Render_Frame& frame, Overlay_Batch& overlay,
                      System_Scene& scene, Scene_Gpu& scene_gpu, const Camera& camera, Vec3i ship, double time,
                      float cursor_x, float cursor_y, bool click, const Link* link, const Key_Hints& keys,
                      const Surface_Naming& naming) {
  if (!scene_body_valid(scene, view.body)) return false;
  const bool far_out = view.distance > body_radius(scene.bodies[size_t(view.body)]);
  system_scene_draw(scene, scene_gpu, renderer, frame, camera, time, far_out);
  // Flips the rendered picture left to right. Text is placed by canvas_point, which already
  // mirrors, and surface_pick reads the cursor the same way; without this flag, labels and clicks
  // would fall on the wrong side of the ground.
  frame.mirror_x = true;
  Hud_Canvas canvas{&renderer, &overlay, nullptr, {}, 0, 0};
  return surface_map_chart(view, canvas, scene, camera, ship, cursor_x, cursor_y, click, link, keys, naming);
}
