/*
 * Keeps the star chart's state current between frames and turns clicks into a selection. The two
 * refreshes compare the wanted view with the centre and size stored at the last build, so small
 * pans and zooms reuse the old data and cost almost nothing. Near zoom fills the star field and
 * its parallel core indices, far zoom fills a random point cloud shaped by the galaxy's density.
 * Picking returns an index into the current field, which selecting turns into a copied star, and
 * the double click then compares that copy with the previous click.
 */
#include "ui/map_chart.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/core_log.h"
#include "core/core_rand.h"
#include "world/galaxy_names.h"

namespace {

// The 65-degree camera: tan(32.5 deg), and the 16:9 canvas.
constexpr double kTanHalfFov = 0.6370703;
constexpr double kAspect = 16.0 / 9.0;
constexpr double kPickLimit = 0.035;  // rad
constexpr double kCloudDiscHeight = 3000.0;
// Density at which a candidate point is sure to be kept; 0.07 keeps about half.
constexpr double kCloudDensityScale = 0.14;
constexpr uint64_t kCloudSeedWord = 0x63686172746d7761ULL;

constexpr Chart_Class_Look kClassLook[kGalaxyClassCount] = {
    {0.55f, 1.0f, 0.26f, 0.14f}, {0.7f, 1.0f, 0.52f, 0.2f},  {0.85f, 1.0f, 0.88f, 0.48f}, {1.0f, 1.0f, 0.97f, 0.82f},
    {1.2f, 0.72f, 0.84f, 1.0f},  {1.5f, 0.44f, 0.62f, 1.0f}, {1.9f, 0.28f, 0.46f, 1.0f},  {0.5f, 0.86f, 0.95f, 1.0f},
    {0.5f, 0.45f, 1.0f, 0.9f},   {1.1f, 0.42f, 0.1f, 0.55f},
};

bool finite3(Vec3d v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3d star_pos(const Galaxy_Star& s) { return {s.x, s.y, s.z}; }

// The rebuild rule both refreshes share: never built, moved at least `move` x
// size, or resized by at least `resize` x size.
bool needs_rebuild(bool built, Vec3d centre, Vec3d old_centre, double size, double old_size, double move,
                   double resize) {
  // Callers reject non-finite input first, since NaN would fail both comparisons below and read as
  // no change. At distance 100 the field radius is 175 ly, so it rebuilds after a 38.5 ly move or
  // a 26.25 ly change of radius.
  if (!built) return true;
  if (length(centre - old_centre) >= move * size) return true;
  return std::fabs(size - old_size) >= resize * size;
}

}  // namespace

Chart_Class_Look chart_class_look(uint8_t star_class) {
  return kClassLook[star_class < kGalaxyClassCount ? star_class : 0];
}

// Negated so that NaN, which fails every comparison, gives true.
bool map_chart_far(double distance) { return !(distance < kChartFarDistance); }

double map_chart_field_radius(double distance) { return std::max(distance, 15.0) * 1.75; }

// Twice the distance times the half-angle tangent gives the height, and the aspect makes it the
// width: about 226.5 ly at distance 100.
double map_chart_across(double distance) { return distance * 2.0 * kTanHalfFov * kAspect; }

double map_chart_cloud_half_width(double distance) { return map_chart_across(distance) * 0.75; }

double map_chart_unit(int64_t stride, double distance) {
  // A stride of 0, before the first build, counts as 1, and growth stops at stride 4. Up to
  // distance 150 the unit therefore runs from 0.27 to about 0.55 ly.
  const double steps = double(std::clamp<int64_t>(stride - 1, 0, 3));
  return (steps * 0.35 + 1.0) * std::max(distance, 150.0) * 0.0018;
}

bool map3d_galaxy_refresh(Map_Chart& chart, Vec3d centre, double distance) {
  if (!finite3(centre) || !std::isfinite(distance)) return false;
  const double r = map_chart_field_radius(distance);
  if (!needs_rebuild(chart.field_built, centre, chart.field_centre, r, chart.field_radius, 0.22, 0.15)) {
    return false;
  }
  const int64_t stride = galaxy_sample_stride(centre, r, kChartFieldBudget);
  std::vector<Galaxy_Star> sample = galaxy_sample(centre, r, stride);
  const std::vector<Core_Star>& core = galaxy_core();
  chart.field.clear();
  chart.field.reserve(sample.size() + kCoreNameCount);
  chart.field.insert(chart.field.end(), sample.begin(), sample.end());
  // Must stay the same length as the field, entry for entry: each later push to one needs a push
  // to the other.
  chart.field_core.assign(sample.size(), -1);
  chart.field_core.reserve(chart.field.capacity());

  // The named stars are always on the chart, whatever the stride, and never
  // twice. Their core index is kept beside the field for the drawing.
  std::array<bool, kCoreNameCount> present{};
  for (size_t i = 0; i < sample.size(); ++i) {
    const Core_Find f = galaxy_core_find(sample[i]);
    if (f.found && f.index >= 0 && f.index < kCoreNameCount) {
      present[size_t(f.index)] = true;
      chart.field_core[i] = int16_t(f.index);
    }
  }
  const double r2 = r * r;
  for (size_t i = 0; i < core.size() && i < present.size(); ++i) {
    const Vec3d d = star_pos(core[i].star) - centre;
    if (!present[i] && dot(d, d) <= r2) {
      chart.field.push_back(core[i].star);
      chart.field_core.push_back(int16_t(i));
    }
  }

  // Worked out before the stored stride and flag are overwritten, so that panning at a steady
  // stride does not log every rebuild.
  const bool announce = !chart.field_built || stride != chart.field_stride;
  chart.field_centre = centre;
  chart.field_radius = r;
  chart.field_stride = stride;
  chart.field_built = true;
  if (announce) {
    LOG_INFO("galaxy field: {} stars, {:.0f} ly radius, stride {}, centred {:.0f},{:.0f},{:.0f} ly",
             chart.field.size(), r, stride, centre.x, centre.y, centre.z);
  }
  return true;
}

int64_t galaxy_cloud_build(std::vector<Chart_Cloud_Point>& cloud, Vec3d centre, double h) {
  cloud.clear();
  if (!(h > 0.0) || !std::isfinite(h) || !finite3(centre)) return 0;
  cloud.reserve(kChartCloudPoints);
  double y_min = std::max(centre.y - h, -kCloudDiscHeight);
  double y_max = std::min(centre.y + h, kCloudDiscHeight);
  // The height range is empty when the centre lies more than h outside the disc. With y 5000 and h
  // 700 it would run from 4300 to 3000, so the whole disc height is used instead.
  if (!(y_min <= y_max)) {
    y_min = -kCloudDiscHeight;
    y_max = kCloudDiscHeight;
  }
  // The seed depends on whole light years of x and h alone, so equal inputs repeat the same cloud.
  // Unsigned arithmetic lets the multiplication wrap without undefined behaviour.
  const uint64_t cx = static_cast<uint64_t>(i64_trunc_sat(centre.x));
  const uint64_t th = static_cast<uint64_t>(i64_trunc_sat(h));
  Pcg32 rng = seeded_pcg32(splitmix64((cx * 0x9e3779b97f4a7c15ULL) ^ kCloudSeedWord ^ th));
  rng.step();
  const double h2 = h * h;
  int64_t attempts = 0;
  // The attempt limit ends the loop where the density is too low to fill the cloud.
  while (attempts < kChartCloudAttempts && cloud.size() < kChartCloudPoints) {
    ++attempts;
    // All three numbers are drawn before any test; changing the order or number of draws changes
    // every later point.
    const double u1 = rng.unit();
    const double u2 = rng.unit();
    const double u3 = rng.unit();
    const double x = (2.0 * u1 - 1.0) * h + centre.x;
    const double z = (2.0 * u2 - 1.0) * h + centre.z;
    const double dx = x - centre.x, dz = z - centre.z;
    if (dx * dx + dz * dz > h2) continue;
    const double y = y_min + u3 * (y_max - y_min);
    const double rho = galaxy_density(x, y, z);
    if (!(rho > 0.0)) continue;
    // Rejection sampling: the chance of keeping a point is proportional to its density, up to the
    // scale.
    if (double(rng.unit()) > rho / kCloudDensityScale) continue;
    const double d = std::sqrt(x * x + z * z);
    double arm = 0.0;
    if (d > 3500.0) {
      const double r = galaxy_arm_distance(x, z);
      // A bell curve with deviation 0.32 in the units of the arm distance: 1 on the arm, about
      // 0.61 at 0.32. Within 3500 ly of the axis it stays 0.
      arm = std::exp(-(r * r) / 0.2048);
    }
    Chart_Cloud_Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.core = float(std::clamp(1.0 - d / 14000.0, 0.0, 1.0));
    p.arm = float(arm);
    cloud.push_back(p);
  }
  return attempts;
}

bool map3d_chart_refresh(Map_Chart& chart, Vec3d centre, double distance) {
  if (!finite3(centre) || !std::isfinite(distance)) return false;
  const double h = map_chart_cloud_half_width(distance);
  if (!needs_rebuild(chart.cloud_built, centre, chart.cloud_centre, h, chart.cloud_half_width, 0.15, 0.2)) {
    return false;
  }
  galaxy_cloud_build(chart.cloud, centre, h);
  chart.cloud_centre = centre;
  chart.cloud_half_width = h;
  // Set even when no point was kept, so an empty cloud is not rebuilt every frame.
  chart.cloud_built = true;
  LOG_INFO("galaxy chart: {} points over {:.0f} ly, centred {:.0f},{:.0f},{:.0f} ly", chart.cloud.size(), h,
           centre.x, centre.y, centre.z);
  return true;
}

int64_t map_chart_pick(const Map_Chart& chart, Vec3d eye, Vec3d dir, double distance) {
  if (map_chart_far(distance) || chart.field.empty()) return -1;
  if (!finite3(eye) || !finite3(dir)) return -1;
  const Vec3d ray = normalize(dir);
  if (ray == Vec3d{}) return -1;
  const double unit = map_chart_unit(chart.field_stride, distance);
  int64_t best = -1;
  // Starting at the limit means a star must beat 0.035 rad to be picked at all.
  double best_value = kPickLimit;
  for (size_t i = 0; i < chart.field.size(); ++i) {
    const Galaxy_Star& s = chart.field[i];
    const Vec3d v = star_pos(s) - eye;
    const double p = length(v);
    if (!(p >= 0.001)) continue;
    // Rounding can push the cosine just past 1, where acos would give NaN.
    const double c = std::clamp(dot(ray, v) / p, -1.0, 1.0);
    // The angle off the ray less the marker's approximate angular radius, so anywhere on a marker
    // counts as 0. With size 1, unit 0.27 and 10 ly, 0.027 rad is taken off. Among equal values
    // the earlier field entry wins.
    const double value = std::max(std::acos(c) - double(chart_class_look(s.star_class).size) * unit / p, 0.0);
    if (value < best_value) {
      best_value = value;
      best = int64_t(i);
    }
  }
  return best;
}

bool map_chart_select(Map_Chart& chart, int64_t index, Vec3d system_galactic, const Manifest& manifest) {
  if (index < 0 || size_t(index) >= chart.field.size()) return false;
  const Galaxy_Star& s = chart.field[size_t(index)];
  Chart_Selection& sel = chart.selected;
  // Copied, because a rebuild replaces the field and its indices; the selection outlives both.
  sel.star = s;
  sel.valid = true;
  sel.distance = length(star_pos(s) - system_galactic);
  sel.label = map3d_star_label(manifest, s);
  if (sel.label.size() > kChartLabelMax) sel.label.resize(kChartLabelMax);
  return true;
}

bool map_chart_double_click(Map_Chart& chart, double now, bool linked) {
  if (!chart.selected.valid) return false;
  const Galaxy_Star& s = chart.selected.star;
  const Galaxy_Cell cell{s.cell_x, s.cell_y, s.cell_z};
  Chart_Click& last = chart.last_click;
  // Compared by cell and index within it, which hold across field rebuilds.
  const bool same = last.set && last.cell == cell && last.index == s.index;
  // (Times from two clocks can come out of order: that is no double click.)
  const double gap = now - last.time;
  const bool peek = same && gap >= 0 && gap < kChartPeekWindow && linked;
  // Recorded after a peek or while unlinked too, so clicks at 10.0, 10.3 and 10.6 s peek on the
  // second and the third.
  last.cell = cell;
  last.index = s.index;
  last.time = now;
  last.set = true;
  return peek;
}
