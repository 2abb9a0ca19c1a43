/*
 * Samples a body's height function on a coarse grid and picks its standout peaks and basins, and
 * also keeps the text rules of the naming prompt. surface_features_compute fills the grid, its
 * threads taking rows from one shared counter, and hands it to surface_features_pick, which
 * filters, sorts and numbers the points. The naming functions work apart from that on the caller's
 * Naming_Entry, whose active flag decides whether typing, backspace and Enter do anything.
 */
#include "terrain/surface_features.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/core_math.h"
#include "terrain/terrain_height.h"

namespace {

// Threads sampling one body's grid, the calling thread included.
constexpr int kFeatureSamplers = 4;

}  // namespace

// Divided by one less than the row count so that both poles are rows: row 0 gives -pi/2, row 49
// gives pi/2.
double feature_grid_lat(int i) { return double(i) * kPi / 49.0 - kPi / 2.0; }
// Divided by the full column count, since column 96 would be column 0 again.
double feature_grid_lon(int j) { return double(j) * 2.0 * kPi / 96.0 - kPi; }

namespace {

struct Candidate {
  int row = 0;
  int col = 0;
  double height = 0;
};

// Ties go by latitude, then longitude: the grid's row and column order.
bool earlier_on_grid(const Candidate& a, const Candidate& b) {
  return a.row != b.row ? a.row < b.row : a.col < b.col;
}

}  // namespace

std::vector<Surface_Feature> surface_features_pick(const Feature_Grid& heights, double relief_m) {
  // Adding kFeatureCols first keeps the remainder non-negative: column -1 reads 95, and 96 reads
  // 0. Rows do not wrap.
  auto at = [&](int i, int j) { return heights[size_t(i) * kFeatureCols + size_t((j + kFeatureCols) % kFeatureCols)]; };
  const double peak_floor = kFeatureRelief * relief_m;
  const double basin_ceiling = -kFeatureRelief * relief_m;
  std::vector<Candidate> peaks, basins;
  // The polar rows are neighbours only: every column of them is the same pole.
  for (int i = 1; i < kFeatureRows - 1; ++i) {
    for (int j = 0; j < kFeatureCols; ++j) {
      const double h = at(i, j);
      const bool may_peak = h >= peak_floor;
      const bool may_basin = h <= basin_ceiling;
      if (!may_peak && !may_basin) continue;
      bool above_all = true, below_all = true;
      for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
          if (di == 0 && dj == 0) continue;
          const double n = at(i + di, j + dj);
          above_all = above_all && h > n;
          below_all = below_all && h < n;
        }
      }
      if (may_peak && above_all) peaks.push_back({i, j, h});
      if (may_basin && below_all) basins.push_back({i, j, h});
    }
  }
  // std::sort may reorder equal elements; the grid tie-break leaves no two equal, which keeps the
  // ids repeatable.
  std::sort(peaks.begin(), peaks.end(), [](const Candidate& a, const Candidate& b) {
    return a.height != b.height ? a.height > b.height : earlier_on_grid(a, b);
  });
  std::sort(basins.begin(), basins.end(), [](const Candidate& a, const Candidate& b) {
    return a.height != b.height ? a.height < b.height : earlier_on_grid(a, b);
  });

  std::vector<Surface_Feature> out;
  auto add = [&](const std::vector<Candidate>& list, const char* kind) {
    for (const Candidate& c : list) {
      // The cap and the numbering span both lists: after 20 peaks only 4 basins fit, starting at
      // f20.
      if (out.size() >= kFeaturesMax) return;
      Surface_Feature f;
      f.id = "f" + std::to_string(out.size());
      f.kind = kind;
      f.lat_rad = feature_grid_lat(c.row);
      f.lon_rad = feature_grid_lon(c.col);
      f.height_m = c.height;
      out.push_back(std::move(f));
    }
  };
  add(peaks, "peak");
  add(basins, "basin");
  return out;
}

std::vector<Surface_Feature> surface_features_compute(const Terrain_Params& params) {
  const double relief = terrain_relief(params.material, params.radius_m);
  if (relief <= 0.0 || params.seed == 0) return {};
  // 4,800 full-detail heights take longer than a frame on one core: a few
  // helpers take rows as they come free. Each height is a pure function of
  // its point, so the grid is the same however the rows are shared.
  Feature_Grid heights;
  std::atomic<int> next_row{0};
  auto sample_rows = [&] {
    // The atomic increment gives each row to one thread, so the writes below never overlap and
    // need no lock.
    for (int i = next_row++; i < kFeatureRows; i = next_row++) {
      const double lat = feature_grid_lat(i);
      for (int j = 0; j < kFeatureCols; ++j)
        heights[size_t(i) * kFeatureCols + size_t(j)] = terrain_height_at(params, lat, feature_grid_lon(j));
    }
  };
  // hardware_concurrency may return 0; the clamp turns that into no helpers, while 8 cores give 3.
  const int helpers = std::clamp(int(std::thread::hardware_concurrency()), 1, kFeatureSamplers) - 1;
  std::vector<std::thread> threads;
  threads.reserve(size_t(helpers));
  for (int k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(sample_rows);
    } catch (const std::system_error&) {
      break;  // the rows left are sampled here
    }
  }
  sample_rows();
  // Joined before the pick, which reads every row, and before the locals the threads hold by
  // reference go away.
  for (std::thread& t : threads) t.join();
  return surface_features_pick(heights, relief);
}

namespace {

// Bytes of a multi-byte UTF-8 character match none of these ranges, so such a character is dropped
// whole.
bool name_byte_allowed(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '\'' ||
         c == '-';
}

}  // namespace

void naming_open(Naming_Entry& entry) {
  entry.active = true;
  entry.text.clear();
}

void naming_type(Naming_Entry& entry, std::string_view typed) {
  if (!entry.active) return;
  for (char c : typed)
    if (name_byte_allowed(c) && entry.text.size() < kNameMaxBytes) entry.text.push_back(c);
}

void naming_backspace(Naming_Entry& entry) {
  if (entry.active && !entry.text.empty()) entry.text.pop_back();
}

void naming_escape(Naming_Entry& entry) { entry.active = false; }

Naming_Send naming_enter(Naming_Entry& entry, int64_t selected_index, bool body_valid, size_t feature_count) {
  if (!entry.active) return Naming_Send::Nothing;
  // Cleared ahead of the checks, so a name that is too short closes the prompt too.
  entry.active = false;
  if (entry.text.size() < kNameMinBytes) return Naming_Send::Nothing;
  if (selected_index < 0 || !body_valid) return Naming_Send::Name_System;
  return uint64_t(selected_index) < feature_count ? Naming_Send::Feature_Name : Naming_Send::Nothing;
}
