// The chart's state: zoom switch, field and cloud rebuild rules, core stars,
// picking, selection and the double click.
#include "ui/map_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/core_log.h"
#include "world/galaxy_names.h"
#include "world/scene_manifest.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_chart_test {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 26000 ly from the galaxy's centre, which lies at the origin. The core tint ends at 14000 ly, so
// cloud points around here have none.
const Vec3d kHome{26000.0, 0.0, 0.0};

// Collects the Info lines of one test.
struct Log_Lines {
  // Lines in the order they were logged. The level is ignored, so a line of another level would be
  // collected too.
  std::vector<std::string> lines;
  Log_Lines() {
    // The callback holds this object's address, so the object must stay where it was built until
    // the destructor removes the capture. The text is copied because a view does not own it.
    qlog::set_capture([this](spdlog::level::level_enum, std::string_view t) { lines.emplace_back(t); });
  }
  ~Log_Lines() { qlog::set_capture(nullptr); }
  // rfind with position 0 can match at the start alone, which makes it a prefix test that does not
  // search the rest of the line.
  int count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// The cell coordinates keep their defaults; a test that depends on a star's identity sets them
// itself.
Galaxy_Star star_at(double x, double y, double z, uint8_t star_class = 0, int64_t index = 0) {
  Galaxy_Star s;
  s.x = x;
  s.y = y;
  s.z = z;
  s.star_class = star_class;
  s.index = index;
  return s;
}

TEST(MapChart, ZoomSwitchAt420) {
  // 420 itself is already far. NaN and infinity count as far too, so a broken distance ends up in
  // the mode that does not pick stars.
  const struct {
    double distance;
    bool far;
  } cases[] = {{419.9, false}, {420.0, true}, {3.0, false}, {60000.0, true}, {kNaN, true}, {kInf, true}};
  for (const auto& c : cases) EXPECT_EQ(map_chart_far(c.distance), c.far) << c.distance;
}

TEST(MapChart, FieldRadiusHasAFloorOf15) {
  // The radius is 1.75 times the distance, with distances below 15 taken as 15: 3, 10 and 15 give
  // 26.25, and 100 gives 175.
  const struct {
    double distance, radius;
  } cases[] = {{10.0, 26.25}, {3.0, 26.25}, {15.0, 26.25}, {100.0, 175.0}, {419.9, 734.825}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(map_chart_field_radius(c.distance), c.radius) << c.distance;
}

TEST(MapChart, MarkerUnitGrowsWithStrideAndDistance) {
  // The base is 0.27, scaled by distance / 150 once that passes 1, and then by 1 + 0.35 for each
  // stride step above 1. Stride 4 at 300 gives 0.27 x 2 x 2.05 = 1.107. Strides are held to 1 to
  // 4, so 9 gives the same as 4, and 0 the same as 1.
  const struct {
    int64_t stride;
    double distance, unit;
  } cases[] = {{1, 10.0, 0.27}, {1, 150.0, 0.27}, {2, 150.0, 0.3645}, {4, 300.0, 1.107}, {9, 300.0, 1.107},
               {0, 150.0, 0.27}};
  for (const auto& c : cases) {
    EXPECT_NEAR(map_chart_unit(c.stride, c.distance), c.unit, 1e-12) << c.stride << " " << c.distance;
  }
}

TEST(MapChart, FieldRebuildsOnlyOnLargeMovesAndLogsOnStrideChange) {
  Log_Lines log;
  Map_Chart chart;
  // The first refresh builds whatever the view is, and sets the centre and radius that the steps
  // below are measured against.
  ASSERT_TRUE(map3d_galaxy_refresh(chart, kHome, 10.0));
  EXPECT_TRUE(chart.field_built);
  EXPECT_DOUBLE_EQ(chart.field_radius, 26.25);
  EXPECT_EQ(chart.field_stride, 1);
  EXPECT_FALSE(chart.field.empty());
  EXPECT_EQ(log.count("galaxy field: "), 1);
  const double r = 26.25;
  const struct {
    Vec3d centre;
    double distance;
    bool rebuilt;
    int logs;  // field lines so far
  } steps[] = {
      {{kHome.x + 0.21 * r, 0, 0}, 10.0, false, 1},    // less than 0.22 R from the field centre
      {{kHome.x, 0, 0.2 * r}, 10.0, false, 1},
      {{kHome.x + 0.23 * r, 0, 0}, 10.0, true, 1},     // crossed: rebuilt, same stride, no line
      {{kHome.x + 0.23 * r, 0, 0}, 17.0, false, 1},    // R 29.75: changed by less than 0.15 R
      {{kHome.x + 0.23 * r, 0, 0}, 18.0, true, 1},     // R 31.5: changed by more
      {{kHome.x + 0.23 * r, 0, 0}, 400.0, true, 2},    // a new stride is announced
      {{kHome.x + 0.23 * r, 0, 0}, 400.0, false, 2},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(map3d_galaxy_refresh(chart, s.centre, s.distance), s.rebuilt) << s.centre.x << " " << s.distance;
    EXPECT_EQ(log.count("galaxy field: "), s.logs) << s.distance;
  }
  EXPECT_GT(chart.field_stride, 1);
  // Invalidation forces a build at the same view, announced again.
  map_chart_invalidate(chart, true, false);
  // The view is the one the field was built for, so neither the move nor the zoom rule can be what
  // causes this build.
  EXPECT_TRUE(map3d_galaxy_refresh(chart, chart.field_centre, 400.0));
  EXPECT_EQ(log.count("galaxy field: "), 3);
}

TEST(MapChart, FieldLogLineText) {
  Log_Lines log;
  Map_Chart chart;
  map3d_galaxy_refresh(chart, kHome, 10.0);
  // Fatal, because the next line reads lines[0]; it also shows that one build writes one line.
  ASSERT_EQ(log.lines.size(), 1u);
  // The radius of 26.25 is printed rounded, as 26.
  EXPECT_EQ(log.lines[0], "galaxy field: " + std::to_string(chart.field.size()) +
                              " stars, 26 ly radius, stride 1, centred 26000,0,0 ly");
}

// Every core star within R of the centre is on the chart exactly once, at a
// stride of 1 (where the sample already holds them) and at a coarse stride.
TEST(MapChart, CoreStarsAreOnTheChartOnce) {
  const struct {
    Vec3d centre;
    double distance;
  } cases[] = {{kHome, 10.0}, {kHome, 40.0}, {kHome, 419.9}, {{kHome.x + 300, 0, 0}, 200.0}};
  const std::vector<Core_Star>& core = galaxy_core();
  ASSERT_FALSE(core.empty());
  for (const auto& c : cases) {
    Map_Chart chart;
    ASSERT_TRUE(map3d_galaxy_refresh(chart, c.centre, c.distance));
    // Cell and index together identify a star, so a core star added on top of a sample that
    // already holds it shows up as a count of 2.
    std::map<std::tuple<int32_t, int32_t, int32_t, int64_t>, int> seen;
    for (const Galaxy_Star& s : chart.field) ++seen[{s.cell_x, s.cell_y, s.cell_z, s.index}];
    int expected_core = 0;
    for (const Core_Star& cs : core) {
      const Galaxy_Star& s = cs.star;
      const double d = length(Vec3d{s.x, s.y, s.z} - c.centre);
      const auto it = seen.find({s.cell_x, s.cell_y, s.cell_z, s.index});
      const int n = it == seen.end() ? 0 : it->second;
      // The edge belongs to the field, so a star at exactly R is expected.
      if (d <= chart.field_radius) {
        ++expected_core;
        EXPECT_EQ(n, 1) << cs.name << " at distance " << c.distance;
      } else {
        EXPECT_EQ(n, 0) << cs.name;
      }
    }
    // Covers the sampled stars as well, which the core loop above does not look at.
    for (const auto& [key, n] : seen) EXPECT_EQ(n, 1);
    // The core index kept beside each field star is that star's place in the core list.
    ASSERT_EQ(chart.field_core.size(), chart.field.size());
    int marked = 0;
    for (size_t i = 0; i < chart.field.size(); ++i) {
      const Core_Find f = galaxy_core_find(chart.field[i]);
      // Stars outside the core list are marked -1.
      ASSERT_EQ(chart.field_core[i], f.found ? f.index : -1) << i;
      marked += f.found;
    }
    // Ties two separate counts together: core stars found by distance, and entries marked as core
    // in the field.
    EXPECT_EQ(marked, expected_core);
    // Makes sure the widest view really tests something: a stride above 1 skips stars, so the core
    // stars have to be added, and there are enough of them for a gap to show.
    if (c.distance > 400) {
      EXPECT_GT(chart.field_stride, 1);
      EXPECT_GT(expected_core, 100);
    }
  }
}

TEST(MapChart, PickTakesTheNearestRayWithinTheLimit) {
  Map_Chart chart;
  chart.field_stride = 1;
  // unit at distance 200: 0.36; an "M" star 100 ly away is 0.00198 rad wide.
  chart.field = {star_at(0, 0, -100, 0), star_at(10, 0, -100, 0), star_at(0, 0, -100, 0),
                 star_at(0, 0, -0.0005, 6)};
  // The marker's angular size from the line above: 0.36 x 0.55 / 100. It is added to the ray
  // angles because the limit counts from the marker's edge, not from its middle.
  const double a = 0.00198;
  const struct {
    Vec3d dir;
    double distance;
    int64_t pick;
  } cases[] = {
      {{0, 0, -1}, 200.0, 0},                            // on the star; the first of equals
      {{std::tan(0.02 + a), 0, -1}, 200.0, 0},           // 0.02 rad off: inside the limit
      {{std::tan(0.036 + a), 0, -1}, 200.0, -1},         // 0.036 rad off: outside
      {{0.1, 0, -1}, 200.0, 1},                          // straight at the second star
      {{0.1, 0, -1}, 419.9, 1},
      {{0.1, 0, -1}, 420.0, -1},                         // far zoom never picks
      {{0, 0, 1}, 200.0, -1},                            // behind: the 0.0005 ly star is skipped
      {{0, 0, 0}, 200.0, -1},
      {{kNaN, 0, -1}, 200.0, -1},
      {{0, 0, -1}, kNaN, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_chart_pick(chart, {}, c.dir, c.distance), c.pick) << c.dir.x << " " << c.distance;
  }
  // A view position that is not a number gives no pick, even with a good direction.
  EXPECT_EQ(map_chart_pick(chart, {kNaN, 0, 0}, {0, 0, -1}, 200.0), -1);
  chart.field.clear();
  EXPECT_EQ(map_chart_pick(chart, {}, {0, 0, -1}, 200.0), -1);
}

TEST(MapChart, PickAllowsForTheMarkerSize) {
  Map_Chart chart;
  chart.field_stride = 2;  // unit at distance 200: 1.35 x 0.36 = 0.486
  // Both stars stand in the same place with the smaller one first, so neither distance nor order
  // can make the second one win, only its marker size.
  chart.field = {star_at(0, 0, -10, 0), star_at(0, 0, -10, 6)};
  // 0.08 rad off both: the "O" star's marker (1.9 x 0.486 / 10 = 0.092 rad) covers the ray,
  // the "M" star's (0.027 rad) leaves 0.053 rad, beyond the limit.
  EXPECT_EQ(map_chart_pick(chart, {}, {std::tan(0.08), 0, -1}, 200.0), 1);
  // Here even the "O" star's marker leaves about 0.14 - 0.092 = 0.048 rad, which is past the
  // limit.
  EXPECT_EQ(map_chart_pick(chart, {}, {std::tan(0.14), 0, -1}, 200.0), -1);
}

TEST(MapChart, SelectCopiesStarDistanceAndLabel) {
  Map_Chart chart;
  // 3 ly and 4 ly from home along x and z, so the distance is exactly 5.
  chart.field = {star_at(26003, 0, 4, 2, 5)};
  // Gives the star an id other than the current system's, so the first selection gets an ordinary
  // label.
  chart.field[0].cell_x = 2600;
  Manifest here;
  here.name = "Home";
  here.galactic_id = "mw:0,0,0:0";
  // One past the end, then the -1 that map_chart_pick gives for no star; neither may make the
  // selection valid.
  EXPECT_FALSE(map_chart_select(chart, 1, kHome, here));
  EXPECT_FALSE(map_chart_select(chart, -1, kHome, here));
  EXPECT_FALSE(chart.selected.valid);
  ASSERT_TRUE(map_chart_select(chart, 0, kHome, here));
  EXPECT_TRUE(chart.selected.valid);
  EXPECT_EQ(chart.selected.star.cell_x, 2600);
  EXPECT_EQ(chart.selected.star.index, 5);
  EXPECT_DOUBLE_EQ(chart.selected.distance, 5.0);
  EXPECT_EQ(chart.selected.label, map3d_star_label(here, chart.field[0]));
  // The current system's own star carries its name, cut to 40 bytes.
  here.name = std::string(50, 'n');
  // With the same id the star counts as the current system's own, so the label comes from the
  // manifest's name.
  here.galactic_id = galaxy_star_id(chart.field[0]);
  ASSERT_TRUE(map_chart_select(chart, 0, kHome, here));
  EXPECT_EQ(chart.selected.label, std::string(40, 'n'));
}

TEST(MapChart, DoubleClickPeeksOnceWithinTheWindow) {
  const Galaxy_Star a = star_at(1, 2, 3, 0, 1);
  Galaxy_Star b = a;
  // Differs in the index alone, so telling the two apart needs more than the position.
  b.index = 2;
  // One click: the star selected at that moment, the clock, whether the link is up, and whether a
  // peek is expected.
  struct Click {
    const Galaxy_Star* star;
    double time;
    bool linked;
    bool peek;
  };
  const struct {
    const char* name;
    std::vector<Click> clicks;
  } cases[] = {
      {"0.4 s apart", {{&a, 10.0, true, false}, {&a, 10.4, true, true}}},
      {"0.5 s apart", {{&a, 10.0, true, false}, {&a, 10.5, true, false}}},
      {"offline", {{&a, 10.0, false, false}, {&a, 10.2, false, false}}},
      {"another star between", {{&a, 10.0, true, false}, {&b, 10.1, true, false}, {&a, 10.2, true, false}}},
      {"a third click", {{&a, 10.0, true, false}, {&a, 10.3, true, true}, {&a, 10.6, true, true}}},
      {"first click at start", {{&a, 0.0, true, false}}},
      {"clock not a number", {{&a, 10.0, true, false}, {&a, kNaN, true, false}, {&a, 10.1, true, false}}},
      {"a time before the last", {{&a, 10.0, true, false}, {&a, 9.8, true, false}}},
  };
  for (const auto& c : cases) {
    // A fresh chart, so the last click of one case cannot pair with the first of the next.
    Map_Chart chart;
    int peeks = 0, expected = 0;
    for (const Click& k : c.clicks) {
      // The click call is not given the star; it compares the chart's selection, so this has to be
      // set first.
      chart.selected.star = *k.star;
      chart.selected.valid = true;
      const bool peek = map_chart_double_click(chart, k.time, k.linked);
      EXPECT_EQ(peek, k.peek) << c.name << " at " << k.time;
      peeks += peek;
      expected += k.peek;
    }
    EXPECT_EQ(peeks, expected) << c.name;
  }
  // Without a selected star a click is not counted.
  Map_Chart chart;
  EXPECT_FALSE(map_chart_double_click(chart, 1.0, true));
  // Not even remembered, so it cannot become the first half of a later double click.
  EXPECT_FALSE(chart.last_click.set);
}

TEST(MapChart, CloudAtHomeFillsTheDisc) {
  // About 713.5 ly, the half width at the nearest distance that counts as far.
  const double h = map_chart_cloud_half_width(420.0);
  std::vector<Chart_Cloud_Point> cloud;
  const int64_t attempts = galaxy_cloud_build(cloud, kHome, h);
  EXPECT_EQ(cloud.size(), kChartCloudPoints);
  // Points are drawn at random and some are thrown away, so it takes more attempts than points;
  // the limit on attempts is what ends the loop where the galaxy is empty.
  EXPECT_GT(attempts, int64_t(kChartCloudPoints));
  EXPECT_LE(attempts, kChartCloudAttempts);
  for (const Chart_Cloud_Point& p : cloud) {
    // The cloud is round in the x-z plane, not square. Home has z 0, so p.z is already the offset.
    // The checks are fatal to stop at the first bad point instead of reporting thousands.
    ASSERT_LE((p.x - kHome.x) * (p.x - kHome.x) + p.z * p.z, h * h);
    ASSERT_GE(p.y, -h);
    ASSERT_LE(p.y, h);
    ASSERT_EQ(p.core, 0.0f);  // 26000 ly out: no core tint
    ASSERT_GE(p.arm, 0.0f);
    ASSERT_LE(p.arm, 1.0f);
  }
  // The same view gives the same cloud.
  std::vector<Chart_Cloud_Point> again;
  // Equal attempts as well as equal points: the random numbers depend on the view alone, so a
  // rebuild does not make the cloud flicker.
  EXPECT_EQ(galaxy_cloud_build(again, kHome, h), attempts);
  ASSERT_EQ(again.size(), cloud.size());
  EXPECT_EQ(again.back().x, cloud.back().x);
  EXPECT_EQ(again.back().arm, cloud.back().arm);
}

TEST(MapChart, CloudLimits) {
  const struct {
    const char* name;
    Vec3d centre;
    double h;
    size_t points_max;
    int64_t attempts;  // -1: any
    double y_min, y_max;
  } cases[] = {
      {"outside the galaxy", {1e6, 0, 0}, 100.0, 0, kChartCloudAttempts, 0, 0},
      {"zero width", kHome, 0.0, 0, 0, 0, 0},
      {"negative width", kHome, -5.0, 0, 0, 0, 0},
      {"width not a number", kHome, kNaN, 0, 0, 0, 0},
      {"centre not a number", {kNaN, 0, 0}, 100.0, 0, 0, 0, 0},
      {"infinite width", kHome, kInf, 0, 0, 0, 0},
      {"above the disc", {kHome.x, 10000, 0}, 500.0, kChartCloudPoints, -1, -3000, 3000},
      {"over the core", {0, 0, 0}, 20000.0, kChartCloudPoints, -1, -3000, 3000},
  };
  for (const auto& c : cases) {
    // Starts with three points, so a refused or empty build has to clear the list and not just add
    // nothing.
    std::vector<Chart_Cloud_Point> cloud(3);
    const int64_t attempts = galaxy_cloud_build(cloud, c.centre, c.h);
    EXPECT_LE(cloud.size(), c.points_max) << c.name;
    if (c.attempts >= 0) {
      EXPECT_EQ(attempts, c.attempts) << c.name;
    }
    if (c.points_max == 0) {
      EXPECT_TRUE(cloud.empty()) << c.name;
    }
    // Start the wrong way round, so the first point sets both.
    double lo = 1e9, hi = -1e9;
    for (const Chart_Cloud_Point& p : cloud) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
      ASSERT_TRUE(p.core >= 0.0f && p.core <= 1.0f);
    }
    if (!cloud.empty()) {
      EXPECT_GE(lo, c.y_min) << c.name;
      EXPECT_LE(hi, c.y_max) << c.name;
      EXPECT_LT(lo, c.y_min + 500) << c.name;  // the whole disc height is used
      EXPECT_GT(hi, c.y_max - 500) << c.name;
    }
  }
}

TEST(MapChart, CloudNearTheCoreIsTintedAsCore) {
  std::vector<Chart_Cloud_Point> cloud;
  galaxy_cloud_build(cloud, {0, 0, 0}, 2000.0);
  ASSERT_FALSE(cloud.empty());
  for (const Chart_Cloud_Point& p : cloud) {
    const double d = std::sqrt(p.x * p.x + p.z * p.z);
    // The tint falls in a straight line from 1 at the centre to 0 at 14000 ly. Points here lie
    // within 2000 ly, so it stays above 0.85 and the lower limit of 0 does not come in.
    ASSERT_NEAR(p.core, 1.0 - d / 14000.0, 1e-6);
    ASSERT_EQ(p.arm, 0.0f);  // inside the bulge there is no arm
  }
}

TEST(MapChart, CloudRebuildsOnlyOnLargeMoves) {
  Log_Lines log;
  Map_Chart chart;
  ASSERT_TRUE(map3d_chart_refresh(chart, kHome, 1000.0));
  const double h = chart.cloud_half_width;
  EXPECT_DOUBLE_EQ(h, map_chart_cloud_half_width(1000.0));
  // About 1698.9 ly. Written out in numbers, so a change to the half width formula is noticed here
  // and does not just move both sides of the check above.
  EXPECT_NEAR(h, 1000.0 * 2 * 0.6370703 * 16 / 9 * 0.75, 1e-9);
  const struct {
    Vec3d centre;
    double distance;
    bool rebuilt;
  } steps[] = {
      {{kHome.x + 0.14 * h, 0, 0}, 1000.0, false},
      {{kHome.x + 0.16 * h, 0, 0}, 1000.0, true},
      {{kHome.x + 0.16 * h, 0, 0}, 1190.0, false},  // h grows by 16 percent of the new h
      {{kHome.x + 0.16 * h, 0, 0}, 1300.0, true},
      {{kNaN, 0, 0}, 1300.0, false},
      {{kHome.x, 0, 0}, kNaN, false},
  };
  // Starts at 1 for the build before the steps.
  int builds = 1;
  for (const auto& s : steps) {
    EXPECT_EQ(map3d_chart_refresh(chart, s.centre, s.distance), s.rebuilt) << s.centre.x << " " << s.distance;
    builds += s.rebuilt;
  }
  // Every build writes its line.
  EXPECT_EQ(log.count("galaxy chart: 9000 points over "), builds);
  EXPECT_TRUE(chart.cloud_built);
  EXPECT_EQ(chart.cloud.size(), kChartCloudPoints);
}

TEST(MapChart, HostileViewValuesLeaveTheChartAlone) {
  Log_Lines log;
  const struct {
    Vec3d centre;
    double distance;
  } cases[] = {{{kNaN, 0, 0}, 10.0}, {{0, kNaN, 0}, 10.0}, {{0, 0, kInf}, 10.0}, {kHome, kNaN}, {kHome, kInf},
               {kHome, -kInf}};
  // A new chart for each case, so that nothing built earlier can hide a build that should have
  // been refused.
  for (const auto& c : cases) {
    Map_Chart chart;
    EXPECT_FALSE(map3d_galaxy_refresh(chart, c.centre, c.distance));
    EXPECT_FALSE(map3d_chart_refresh(chart, c.centre, c.distance));
    EXPECT_FALSE(chart.field_built);
    EXPECT_FALSE(chart.cloud_built);
    EXPECT_TRUE(chart.field.empty());
    EXPECT_TRUE(chart.cloud.empty());
  }
  // A built field stays as it was.
  Map_Chart chart;
  ASSERT_TRUE(map3d_galaxy_refresh(chart, kHome, 10.0));
  const size_t n = chart.field.size();
  EXPECT_FALSE(map3d_galaxy_refresh(chart, {kNaN, kNaN, kNaN}, 10.0));
  EXPECT_EQ(chart.field.size(), n);
  // The refused centre must not be stored either, or later moves would be measured from NaN.
  EXPECT_EQ(chart.field_centre.x, kHome.x);
  // Far out but finite: an empty field, no failure.
  Map_Chart empty;
  // Returns true because a build took place; an empty field from a good view is not the same as a
  // refused view.
  EXPECT_TRUE(map3d_galaxy_refresh(empty, {1e300, -1e300, 1e300}, 10.0));
  EXPECT_TRUE(empty.field.empty());
  EXPECT_EQ(map_chart_pick(empty, {}, {0, 0, -1}, 10.0), -1);
  EXPECT_TRUE(map3d_chart_refresh(empty, {1e300, 0, 0}, 1000.0));
  EXPECT_TRUE(empty.cloud.empty());
  EXPECT_EQ(map_chart_pick(chart, {kNaN, 0, 0}, {0, 0, -1}, 10.0), -1);
}

TEST(MapChart, ClassLookTable) {
  // The size is the factor behind the marker widths in the pick tests: 0.55 for class 0 and 1.9
  // for class 6. Classes 10 and 255 get the look of class 0, so a bad class byte does not read
  // past the table.
  const struct {
    uint8_t star_class;
    float size, r;
  } cases[] = {{0, 0.55f, 1.0f}, {2, 0.85f, 1.0f}, {6, 1.9f, 0.28f}, {9, 1.1f, 0.42f}, {10, 0.55f, 1.0f},
               {255, 0.55f, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(chart_class_look(c.star_class).size, c.size) << int(c.star_class);
    EXPECT_EQ(chart_class_look(c.star_class).r, c.r) << int(c.star_class);
  }
}

}  // namespace

}  // namespace map_chart_test
}  // namespace
