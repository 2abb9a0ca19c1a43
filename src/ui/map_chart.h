// The star and galaxy chart shown when the system map is zoomed far out: the
// sampled star field of the near zoom, the density cloud of the far zoom, the
// chart star the pilot selected and the double click that peeks it. One map
// unit is one light year here; positions are galactic.
//
// Pure state and logic; the map record holds a Map_Chart for the whole run
// and its drawing reads the field and the cloud. Main thread only (the core
// star list it reads has no lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "world/galaxy.h"

struct Manifest;

// At this camera distance and beyond the chart shows the galaxy cloud.
constexpr double kChartFarDistance = 420.0;
constexpr int64_t kChartFieldBudget = 8000;
constexpr size_t kChartCloudPoints = 9000;
constexpr int64_t kChartCloudAttempts = 4000000;
// Two clicks on one star closer than this (s, by the clicks' own times)
// peek it.
constexpr double kChartPeekWindow = 0.45;
constexpr size_t kChartLabelMax = 40;

// Marker size factor and colour by star class (Galaxy_Star::star_class).
struct Chart_Class_Look {
  float size;
  float r, g, b;
};
// Any class outside the table looks like "M".
Chart_Class_Look chart_class_look(uint8_t star_class);

struct Chart_Cloud_Point {
  double x = 0, y = 0, z = 0;  // ly
  float core = 0;  // 0..1, nearness to the galactic centre
  float arm = 0;   // 0..1, nearness to a spiral arm
};

// The chart star chosen by a click.
struct Chart_Selection {
  Galaxy_Star star;
  std::string label;  // at most 40 bytes
  double distance = 0;  // ly from the current system
  bool valid = false;
};

// The previous click on a chart star, for the double click.
struct Chart_Click {
  Galaxy_Cell cell;
  int64_t index = 0;
  double time = 0;  // when it happened, s on the frame clock's line
  bool set = false;
};

struct Map_Chart {
  std::vector<Galaxy_Star> field;
  std::vector<int16_t> field_core;  // per field star: its core index, -1 for none
  Vec3d field_centre;
  double field_radius = 0;
  int64_t field_stride = 0;
  bool field_built = false;

  std::vector<Chart_Cloud_Point> cloud;
  Vec3d cloud_centre;
  double cloud_half_width = 0;
  bool cloud_built = false;

  Chart_Selection selected;
  Chart_Click last_click;
};

// Far zoom (galaxy cloud) at 420 ly and beyond; a distance that is not a
// number counts as far, where nothing can be picked.
bool map_chart_far(double distance);

// The chart's view centre: the current system's galactic position plus the
// camera target (ly).
inline Vec3d map_chart_centre(Vec3d system_galactic, Vec3 pan) {
  return {system_galactic.x + pan.x, system_galactic.y + pan.y, system_galactic.z + pan.z};
}

// Radius of the sampled star field: max(distance, 15) x 1.75 ly.
double map_chart_field_radius(double distance);
// Half width of the galaxy cloud: three quarters of the view's width.
double map_chart_cloud_half_width(double distance);
// The width of the view at the camera target (ly), for the captions.
double map_chart_across(double distance);

// Near zoom: rebuilds the field when it was never built, the centre moved at
// least 0.22 R or the radius changed by at least 0.15 R. True when rebuilt.
// A centre or distance that is not finite leaves the field as it was.
bool map3d_galaxy_refresh(Map_Chart& chart, Vec3d centre, double distance);

// Far zoom: rebuilds the cloud when it was never built, the centre moved at
// least 0.15 h or h changed by at least 0.2 h. True when rebuilt. A centre or
// distance that is not finite leaves the cloud as it was.
bool map3d_chart_refresh(Map_Chart& chart, Vec3d centre, double distance);

// Fills `cloud` (cleared first) with up to 9000 density points over the disc
// of half width `h` around the centre; returns the attempts made (at most
// 4,000,000). Empty for h <= 0 or anything not finite.
int64_t galaxy_cloud_build(std::vector<Chart_Cloud_Point>& cloud, Vec3d centre, double h);

// The marker unit of the near zoom: grows with the camera distance and the
// field's stride.
double map_chart_unit(int64_t stride, double distance);

// The field star under the ray from `eye` along `dir` (galactic ly; `dir` of
// any length), or -1: always -1 in far zoom, on an empty field, or for a ray
// that is not finite.
int64_t map_chart_pick(const Map_Chart& chart, Vec3d eye, Vec3d dir, double distance);

// A click picked field star `index`: it becomes the selected star with its
// distance from `system_galactic` and its label for `manifest`. False, and
// nothing changes, for an index outside the field.
bool map_chart_select(Map_Chart& chart, int64_t index, Vec3d system_galactic, const Manifest& manifest);

// Called on every click in chart mode with a star selected: true when it is
// the second click on the same star within 0.45 s and the game is linked (the
// caller then sends the peek). Every such click becomes the last one.
bool map_chart_double_click(Map_Chart& chart, double now, bool linked);

// Entering or leaving chart mode, or back from a preview: the next draw builds
// afresh.
inline void map_chart_invalidate(Map_Chart& chart, bool field, bool cloud) {
  if (field) chart.field_built = false;
  if (cloud) chart.cloud_built = false;
}
