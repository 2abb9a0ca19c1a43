/*
 * Checks how surface features are picked from a latitude and longitude height grid, and how a
 * typed name is edited and sent. Most pick tests build a flat grid with a few raised or sunk
 * points, run the pick with a fixed relief and compare the result, in order, with expected grid
 * positions. The compute tests run the same selection on real terrain and check it against the
 * height function. The naming tests drive one entry through open, type, backspace, escape and
 * enter; its active flag decides whether a call has any effect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_math.h"
#include "terrain/surface_features.h"
#include "terrain/terrain_height.h"
#include "terrain_fixtures.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace surface_features_test {

namespace {

// The pick scales its threshold by this, so a point needs at least 350 m of height or depth to
// count.
constexpr double kRelief = 1000.0;

// Serves both as input to the grid and as expected output, so a test can reuse its input spots as
// the wanted list.
struct Spot {
  int row, col;
  double height;
};

// Points not listed stay at 0, below the threshold and so never features themselves. A spot listed
// twice keeps its last height.
Feature_Grid grid_with(const std::vector<Spot>& spots) {
  Feature_Grid g;
  g.fill(0.0);
  // Row-major index. The column wraps, so -1 lands on 95 and 96 on 0; the row does not wrap and
  // must already be inside the grid.
  for (const Spot& s : spots) g[size_t(s.row) * kFeatureCols + size_t((s.col + kFeatureCols) % kFeatureCols)] = s.height;
  return g;
}

// (row, col) of each feature, and its kind, in list order.
std::vector<Spot> spots_of(const std::vector<Surface_Feature>& list) {
  std::vector<Spot> out;
  for (const Surface_Feature& f : list) {
    int row = -1, col = -1;
    // Exact comparison works because the pick must report the grid's own coordinates; a position
    // off the grid leaves -1 and fails the caller's comparison.
    for (int i = 0; i < kFeatureRows; ++i)
      if (feature_grid_lat(i) == f.lat_rad) row = i;
    for (int j = 0; j < kFeatureCols; ++j)
      if (feature_grid_lon(j) == f.lon_rad) col = j;
    out.push_back({row, col, f.height_m});
  }
  return out;
}

void expect_spots(const std::vector<Surface_Feature>& list, const std::vector<Spot>& want) {
  const std::vector<Spot> got = spots_of(list);
  // A fatal check returns from this helper alone, which keeps the loop below from reading past a
  // shorter list; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].row, want[k].row) << k;
    EXPECT_EQ(got[k].col, want[k].col) << k;
    EXPECT_EQ(got[k].height, want[k].height) << k;
    // Ids follow the position in the final list, peaks and basins numbered together from f0.
    EXPECT_EQ(list[k].id, "f" + std::to_string(k));
  }
}

}  // namespace

// Both poles have a row, so 50 rows are 49 steps of pi/49 apart. The 96 columns go round the
// circle, so the last stops one step short of pi instead of repeating -pi.
TEST(SurfaceFeatureGrid, RowsRunPoleToPoleAndColumnsFromMinusPi) {
  EXPECT_DOUBLE_EQ(feature_grid_lat(0), -kPi / 2);
  EXPECT_DOUBLE_EQ(feature_grid_lat(49), kPi / 2);
  EXPECT_DOUBLE_EQ(feature_grid_lat(1) - feature_grid_lat(0), kPi / 49);
  EXPECT_DOUBLE_EQ(feature_grid_lon(0), -kPi);
  EXPECT_DOUBLE_EQ(feature_grid_lon(48), 0.0);
  EXPECT_DOUBLE_EQ(feature_grid_lon(95), kPi - 2 * kPi / 96);
}

// No two spots touch, so ties affect the order alone. The input is shuffled: row 10 must come out
// first, column 20 before column 50.
TEST(SurfaceFeaturePick, EqualHeightsOrderByLatitudeThenLongitude) {
  const auto list = surface_features_pick(
      grid_with({{30, 5, 900}, {10, 50, 900}, {10, 20, 900}, {20, 95, 900}, {40, 40, -900}, {40, 10, -900}}), kRelief);
  expect_spots(list, {{10, 20, 900}, {10, 50, 900}, {20, 95, 900}, {30, 5, 900}, {40, 10, -900}, {40, 40, -900}});
  for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].kind, k < 4 ? "peak" : "basin");
}

TEST(SurfaceFeaturePick, PointEqualToOneNeighbourIsNeither) {
  for (int di = -1; di <= 1; ++di) {
    for (int dj = -1; dj <= 1; ++dj) {
      if (di == 0 && dj == 0) continue;
      for (double h : {800.0, -800.0}) {
        // The two tie, so each has an equal neighbour: neither is a feature.
        const auto list = surface_features_pick(grid_with({{20, 40, h}, {20 + di, 40 + dj, h}}), kRelief);
        EXPECT_TRUE(list.empty()) << di << "," << dj << " h " << h;
      }
    }
  }
}

// The limit is inclusive: 0.35 x 1000 = 350 passes and 349.999 does not, with the same rule for
// depths.
TEST(SurfaceFeaturePick, ThresholdIsAShareOfTheRelief) {
  struct Case {
    double height;
    size_t found;
  } cases[] = {{350, 1}, {349.999, 0}, {-350, 1}, {-349.999, 0}, {0.1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(surface_features_pick(grid_with({{25, 30, c.height}}), kRelief).size(), c.found) << c.height;
}

TEST(SurfaceFeaturePick, ThirtyPeaksGiveTheTwentyFourHighestAndNoBasin) {
  std::vector<Spot> spots;
  // Three rows of ten, four rows and nine columns apart so that none are neighbours; heights climb
  // from 1000 to 1290.
  for (int k = 0; k < 30; ++k) spots.push_back({2 + 4 * (k / 10), 5 + 9 * (k % 10), 1000.0 + 10 * k});
  // Far more extreme than the peaks, yet they get no place: peaks fill the list first.
  for (int k = 0; k < 5; ++k) spots.push_back({30, 5 + 9 * k, -5000.0});
  const auto list = surface_features_pick(grid_with(spots), kRelief);
  std::vector<Spot> want;
  // From k = 29 down to 6 is 24 peaks, the lowest kept being 1060 m high.
  for (int k = 29; k >= 6; --k) want.push_back(spots[size_t(k)]);
  expect_spots(list, want);
  for (const auto& f : list) EXPECT_EQ(f.kind, "peak");
  EXPECT_EQ(list.back().id, "f23");
}

TEST(SurfaceFeaturePick, ThreePeaksThenTheTwentyOneDeepestBasins) {
  std::vector<Spot> spots = {{3, 10, 700}, {3, 30, 900}, {3, 50, 800}};
  for (int k = 0; k < 40; ++k) spots.push_back({8 + 4 * (k / 10), 5 + 9 * (k % 10), -1000.0 - 10 * k});
  const auto list = surface_features_pick(grid_with(spots), kRelief);
  std::vector<Spot> want = {spots[1], spots[2], spots[0]};
  // Three peaks leave 24 - 3 = 21 places, so k runs from 39 down to 19 and the shallowest basin
  // kept is -1190. The offset of 3 skips the peaks at the front of spots.
  for (int k = 39; k >= 19; --k) want.push_back(spots[size_t(3 + k)]);
  expect_spots(list, want);
  for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].kind, k < 3 ? "peak" : "basin");
}

TEST(SurfaceFeaturePick, PolarRowsAreNeverFeatures) {
  EXPECT_TRUE(surface_features_pick(grid_with({{0, 10, 5000}, {49, 60, 5000}, {0, 70, -5000}, {49, 20, -5000}}),
                                    kRelief)
                  .empty());
  // They are still neighbours: a pole higher than row 1 keeps row 1 from
  // being a peak.
  EXPECT_TRUE(surface_features_pick(grid_with({{1, 10, 900}, {0, 11, 950}}), kRelief).empty());
  // With the polar neighbour lowered from 950 to 850, the same point in row 1 becomes a peak.
  EXPECT_EQ(surface_features_pick(grid_with({{1, 10, 900}, {0, 11, 850}}), kRelief).size(), 1u);
}

// Neighbours are taken across the seam between columns 95 and 0, diagonals included, as the spots
// in rows 20 and 21 show.
TEST(SurfaceFeaturePick, LongitudeWrapsAround) {
  struct Case {
    std::vector<Spot> spots;
    std::vector<Spot> want;
  } cases[] = {
      {{{20, 0, 900}}, {{20, 0, 900}}},                      // column 0 at lon -pi is a feature
      {{{20, 95, 900}}, {{20, 95, 900}}},                    // and so is the last column
      {{{20, 0, 900}, {21, 95, 950}}, {{21, 95, 950}}},      // column 95 neighbours column 0
      {{{20, 95, 900}, {19, 0, 900}}, {}},                   // and an equal wrapped neighbour cancels both
      {{{20, 0, -900}, {20, 95, -950}}, {{20, 95, -950}}},   // basins too
  };
  for (const Case& c : cases) expect_spots(surface_features_pick(grid_with(c.spots), kRelief), c.want);
}

TEST(SurfaceFeatureCompute, NoReliefOrNoSeedGivesNone) {
  using testing_support::terrain_body;
  EXPECT_TRUE(surface_features_compute(terrain_body("lava", 12345, 3.2e6, 0, 1, 0)).empty());
  EXPECT_TRUE(surface_features_compute(terrain_body("rock", 0, 3.2e6, 0, 1, 0)).empty());
  EXPECT_TRUE(surface_features_compute(Terrain_Params{}).empty());
}

TEST(SurfaceFeatureCompute, FeaturesSitOnTheGroundOfTheGrid) {
  const Terrain_Params p = testing_support::rock_world();
  const double relief = terrain_relief(p.material, p.radius_m);
  const auto list = surface_features_compute(p);
  ASSERT_FALSE(list.empty());
  EXPECT_LE(list.size(), kFeaturesMax);
  bool basins = false;
  for (size_t k = 0; k < list.size(); ++k) {
    const Surface_Feature& f = list[k];
    EXPECT_EQ(f.id, "f" + std::to_string(k));
    // Exact equality holds because the height is recomputed from the very coordinates the feature
    // carries.
    EXPECT_EQ(f.height_m, terrain_height_at(p, f.lat_rad, f.lon_rad));
    if (f.kind == "peak") {
      EXPECT_FALSE(basins) << "peaks come first";
      EXPECT_GE(f.height_m, 0.35 * relief);
      // Higher than the grid points around it.
      for (double dl : {-kPi / 49, kPi / 49})
        EXPECT_GT(f.height_m, terrain_height_at(p, f.lat_rad + dl, f.lon_rad)) << f.id;
    } else {
      ASSERT_EQ(f.kind, "basin");
      basins = true;
      EXPECT_LE(f.height_m, -0.35 * relief);
    }
    // Within a kind the most extreme comes first: peaks descend, basins rise toward zero.
    if (k > 0 && list[k - 1].kind == f.kind) {
      EXPECT_TRUE(f.kind == "peak" ? list[k - 1].height_m >= f.height_m : list[k - 1].height_m <= f.height_m);
    }
  }
  // The same seed gives the same list.
  const auto again = surface_features_compute(p);
  ASSERT_EQ(again.size(), list.size());
  for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(again[k].height_m, list[k].height_m);
}

// The limit counts bytes kept, not bytes typed: in the last case 27 are kept, four exclamation
// marks are dropped, and the 1 still fits as the 28th.
TEST(FeatureNaming, KeepsTwentyEightBytesOfTheAllowedCharacters) {
  struct Case {
    const char* typed;
    const char* text;
  } cases[] = {
      {"Mount O'Neil-2", "Mount O'Neil-2"},
      {"a_b!c\"d\\e{}f\tg", "abcdefg"},
      {"caf\xc3\xa9 Ridge", "caf Ridge"},  // bytes of a multi-byte character are dropped
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0!!!!1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
  };
  for (const Case& c : cases) {
    Naming_Entry e;
    naming_open(e);
    naming_type(e, c.typed);
    EXPECT_EQ(e.text, c.text) << c.typed;
  }
  // Character by character, as the text events arrive: a 29th changes nothing.
  Naming_Entry e;
  naming_open(e);
  // The 28th character, i = 27, is b; the 29th would be c, so a final b shows that it was refused.
  for (int i = 0; i < 29; ++i) naming_type(e, std::string(1, char('a' + i % 26)));
  EXPECT_EQ(e.text.size(), kNameMaxBytes);
  EXPECT_EQ(e.text.back(), 'b');
  naming_backspace(e);
  EXPECT_EQ(e.text.size(), kNameMaxBytes - 1);
  naming_type(e, "Z");
  EXPECT_EQ(e.text.back(), 'Z');
}

// A new entry starts closed. Escape closes it but leaves the text, which the next opening clears.
TEST(FeatureNaming, ClosedPromptTakesNothingAndOpeningEmptiesIt) {
  Naming_Entry e;
  naming_type(e, "abc");
  naming_backspace(e);
  EXPECT_EQ(e.text, "");
  naming_open(e);
  naming_type(e, "Old");
  naming_escape(e);
  EXPECT_FALSE(e.active);
  naming_type(e, "x");
  EXPECT_EQ(e.text, "Old");
  naming_open(e);
  EXPECT_TRUE(e.active);
  EXPECT_EQ(e.text, "");
  naming_backspace(e);  // on an empty text
  EXPECT_EQ(e.text, "");
}

// Two characters are the least that can be sent. With a valid body, a selection past the end of
// the list sends nothing rather than falling back to the system; a negative selection, or no valid
// body, names the system.
TEST(FeatureNaming, EnterSaysWhatToSend) {
  struct Case {
    const char* text;
    int64_t selected;
    bool body_valid;
    size_t features;
    Naming_Send send;
  } cases[] = {
      {"A", 2, true, 24, Naming_Send::Nothing},
      {"A", -1, false, 0, Naming_Send::Nothing},
      {"Al", 2, true, 24, Naming_Send::Feature_Name},
      {"Al", 0, true, 1, Naming_Send::Feature_Name},
      {"Al", 1, true, 1, Naming_Send::Nothing},  // selected index outside the list
      {"Al", 5, true, 0, Naming_Send::Nothing},
      {"Al", -1, true, 24, Naming_Send::Name_System},
      {"Al", 3, false, 24, Naming_Send::Name_System},  // no valid body: no feature selected
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01", -1, false, 0, Naming_Send::Name_System},
  };
  for (const Case& c : cases) {
    Naming_Entry e;
    naming_open(e);
    naming_type(e, c.text);
    EXPECT_EQ(naming_enter(e, c.selected, c.body_valid, c.features), c.send) << c.text << " " << c.selected;
    // Enter closes the prompt even when there is nothing to send.
    EXPECT_FALSE(e.active);
    EXPECT_EQ(e.text, c.text);  // left for the caller to send
  }
  // The same text and arguments would name the system if the prompt were open, so the closed state
  // alone stops it.
  Naming_Entry closed;
  closed.text = "Al";
  EXPECT_EQ(naming_enter(closed, -1, false, 0), Naming_Send::Nothing);
}

}  // namespace surface_features_test
}  // namespace
