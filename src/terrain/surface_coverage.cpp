#include "terrain/surface_coverage.h"

#include <bitset>
#include <cmath>

namespace {

constexpr uint64_t kTileLevelsMax = 26;  // u and v hold 26 bits
constexpr int kCountLevel = 5;
constexpr size_t kCountSide = size_t(1) << kCountLevel;
constexpr size_t kCountCells = 6 * kCountSide * kCountSide;  // 6144

}  // namespace

bool tile_key_valid(uint64_t value) {
  const uint64_t level = tile_key_level(value);
  if (tile_key_face(value) > 5 || level > kTileLevelsMax) return false;
  const uint64_t side = uint64_t(1) << level;
  return tile_key_u(value) < side && tile_key_v(value) < side;
}

void mark(Coverage& coverage, Tile_Key key) {
  if (coverage.cells.insert(key).second) coverage.unfiled.push_back(key);
}

Coverage_Scan_Marks coverage_scan_cells(Vec3d p, double radius_m) {
  Coverage_Scan_Marks out;
  // Written as negated tests so that a NaN position or radius marks nothing.
  if (!(radius_m > 0)) return out;
  const double d = length(p);
  if (!(d >= 1)) return out;
  const double a = d - radius_m;
  if (!(a <= kCoverageScanClasses[0].altitude_m)) return out;

  const Vec3d u = p / d;
  const Vec3d e = std::fabs(u.y) < 0.9 ? Vec3d{0, 1, 0} : Vec3d{1, 0, 0};
  const Vec3d w = e - u * dot(e, u);
  const Vec3d t1 = w / length(w);
  const Vec3d t2 = cross(u, t1);
  for (const Coverage_Scan_Class& c : kCoverageScanClasses) {
    if (c.altitude_m < a) continue;
    out.keys[out.count++] = tile_key(u, c.level);
    const double beta = c.ring_factor * std::max(a, 1.0) / radius_m;
    const double cb = std::cos(beta), sb = std::sin(beta);
    for (int k = 0; k < 8; ++k) {
      const double phi = k * M_PI / 4;
      const Vec3d point = u * cb + (t1 * std::cos(phi) + t2 * std::sin(phi)) * sb;
      out.keys[out.count++] = tile_key(point, c.level);
    }
  }
  return out;
}

int coverage_scan(Coverage& coverage, Vec3d p_body, double radius_m) {
  if (coverage.whole_body) return 0;
  const Coverage_Scan_Marks marks = coverage_scan_cells(p_body, radius_m);
  for (int i = 0; i < marks.count; ++i) mark(coverage, marks.keys[i]);
  return marks.count;
}

void coverage_fold_cells(Coverage& coverage, std::span<const uint64_t> values) {
  coverage.cells.reserve(coverage.cells.size() + values.size());
  for (const uint64_t v : values) {
    if (v == kCoverageWholeBody) {
      coverage.whole_body = true;
    } else if (tile_key_valid(v)) {
      // A value that names no cell would count ground that is not there.
      coverage.cells.insert(v);
    }
  }
}

double coverage_fraction(const Coverage& coverage) {
  if (coverage.cells.empty()) return 0;
  std::bitset<kCountCells> seen;
  for (const Tile_Key k : coverage.cells) {
    if (!tile_key_valid(k)) continue;
    const size_t face_base = size_t(tile_key_face(k)) * kCountSide * kCountSide;
    const int level = int(tile_key_level(k));
    const uint64_t u = tile_key_u(k), v = tile_key_v(k);
    if (level >= kCountLevel) {
      const int shift = level - kCountLevel;
      seen.set(face_base + size_t(v >> shift) * kCountSide + size_t(u >> shift));
      continue;
    }
    const int shift = kCountLevel - level;
    const size_t span = size_t(1) << shift;
    const size_t u0 = size_t(u) << shift, v0 = size_t(v) << shift;
    for (size_t row = v0; row < v0 + span; ++row)
      for (size_t col = u0; col < u0 + span; ++col) seen.set(face_base + row * kCountSide + col);
  }
  return double(seen.count()) / double(kCountCells) * 100.0;
}
