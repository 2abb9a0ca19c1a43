/*
 * Keeps the set of surface tiles surveyed on a body and works out what share of the surface they
 * cover. A scan from a position over the body enters its keys through mark, which also lists the
 * new ones in unfiled; folding in a list of values fills cells alone. Both rest on Tile_Key_Set, a
 * hash table with linear probing that keeps the value kEmpty as a flag, since in a slot it means
 * free. The share is counted afresh from the whole table on each call.
 */
#include "terrain/surface_coverage.h"

#include <array>
#include <cmath>

namespace {

constexpr uint64_t kTileLevelsMax = 26;  // u and v hold 26 bits
constexpr int kCountLevel = 5;
constexpr size_t kCountSide = size_t(1) << kCountLevel;
constexpr size_t kCountCells = 6 * kCountSide * kCountSide;  // 6144

// Spreads the key's bits over the table index (keys of one level and face
// differ only in their low u and v bits).
size_t mix(Tile_Key k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  return size_t(k);
}

}  // namespace

// Index n, one past the slots, stands for the kEmpty value held as a flag; without that value the
// iterator moves on to n + 1.
void Tile_Key_Set::const_iterator::skip() {
  const size_t n = set_->slots_.size();
  while (at_ < n && set_->slots_[at_] == kEmpty) ++at_;
  if (at_ == n && !set_->has_empty_value_) ++at_;
}

Tile_Key_Set::Tile_Key_Set(std::initializer_list<Tile_Key> keys) {
  reserve(keys.size());
  for (Tile_Key k : keys) insert(k);
}

// Needs a power-of-two table, so that m works as a mask, and at least one free slot, or the probe
// for a missing key would never end.
size_t Tile_Key_Set::slot_of(Tile_Key key) const {
  const size_t m = slots_.size() - 1;
  size_t i = mix(key) & m;
  while (slots_[i] != kEmpty && slots_[i] != key) i = (i + 1) & m;
  return i;
}

void Tile_Key_Set::grow(size_t capacity) {
  std::vector<Tile_Key> old(capacity, kEmpty);
  old.swap(slots_);
  for (Tile_Key k : old)
    if (k != kEmpty) slots_[slot_of(k)] = k;
}

void Tile_Key_Set::reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

bool Tile_Key_Set::insert(Tile_Key key) {
  if (key == kEmpty) {
    if (has_empty_value_) return false;
    has_empty_value_ = true;
    ++size_;
    return true;
  }
  // Keeps the table at most half full: with 16 slots the ninth key grows it to 32. Growing
  // replaces the slots, so it must come before the reference below is taken.
  if (2 * (size_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size());
  Tile_Key& slot = slots_[slot_of(key)];
  if (slot == key) return false;
  slot = key;
  ++size_;
  return true;
}

bool Tile_Key_Set::contains(Tile_Key key) const {
  if (key == kEmpty) return has_empty_value_;
  return !slots_.empty() && slots_[slot_of(key)] == key;
}

void Tile_Key_Set::clear() {
  slots_.clear();
  size_ = 0;
  has_empty_value_ = false;
}

bool Tile_Key_Set::operator==(const Tile_Key_Set& o) const {
  if (size_ != o.size_) return false;
  // Neither set holds duplicates, so equal sizes and containment one way are enough, whatever the
  // slot order.
  for (Tile_Key k : *this)
    if (!o.contains(k)) return false;
  return true;
}

bool tile_key_valid(uint64_t value) {
  const uint64_t level = tile_key_level(value);
  if (tile_key_face(value) > 5 || level > kTileLevelsMax) return false;
  const uint64_t side = uint64_t(1) << level;
  return tile_key_u(value) < side && tile_key_v(value) < side;
}

void mark(Coverage& coverage, Tile_Key key) {
  if (coverage.cells.insert(key)) coverage.unfiled.push_back(key);
}

Coverage_Scan_Marks coverage_scan_cells(Vec3d p, double radius_m) {
  Coverage_Scan_Marks out;
  // Written as negated tests so that a NaN position or radius marks nothing.
  if (!(radius_m > 0)) return out;
  const double d = length(p);
  if (!(d >= 1)) return out;
  const double a = d - radius_m;
  // Relies on the first class having the highest altitude limit.
  if (!(a <= kCoverageScanClasses[0].altitude_m)) return out;

  const Vec3d u = p / d;
  // Near the y axis another helper axis is used, or w would shrink towards zero and its division
  // would break down.
  const Vec3d e = std::fabs(u.y) < 0.9 ? Vec3d{0, 1, 0} : Vec3d{1, 0, 0};
  const Vec3d w = e - u * dot(e, u);
  const Vec3d t1 = w / length(w);
  const Vec3d t2 = cross(u, t1);
  for (const Coverage_Scan_Class& c : kCoverageScanClasses) {
    if (c.altitude_m < a) continue;
    out.keys[out.count++] = tile_key(u, c.level);
    // The ring widens with altitude; the 1 m floor keeps its angle from reaching zero or turning
    // negative at or below the radius.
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
  // Counts the keys tried, repeats and those already held included.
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
  // One byte per level-5 cell and a last one that takes the values naming
  // no cell (free slots among them), so the walk over the table has no
  // branch per slot but the rare coarse cell.
  std::array<uint8_t, kCountCells + 1> seen{};
  for (const Tile_Key k : coverage.cells.table()) {
    const uint64_t face = tile_key_face(k), level = tile_key_level(k), u = tile_key_u(k), v = tile_key_v(k);
    const bool valid = (face <= 5) & (level <= kTileLevelsMax) & ((u >> level) == 0) & ((v >> level) == 0);
    if (valid && level < kCountLevel) {
      // A level 3 cell with u = 5 has shift 2 and fills columns 20 to 23, 16 cells in all.
      const int shift = kCountLevel - int(level);
      const size_t span = size_t(1) << shift;
      const size_t u0 = size_t(u) << shift, v0 = size_t(v) << shift;
      for (size_t row = v0; row < v0 + span; ++row)
        for (size_t col = u0; col < u0 + span; ++col) seen[face * kCountSide * kCountSide + row * kCountSide + col] = 1;
      continue;
    }
    // A finer cell marks the whole level 5 cell around it: level 7 with u = 100 gives column 25.
    // The mask keeps the shift below 64 when an invalid value has a level under 5.
    const uint64_t shift = (level - kCountLevel) & 63;
    const size_t at = size_t(face * kCountSide * kCountSide + (v >> shift) * kCountSide + (u >> shift));
    const size_t keep = size_t(0) - size_t(valid);  // a mask, not a branch the table's gaps would mispredict
    seen[(at & keep) | (kCountCells & ~keep)] = 1;
  }
  size_t count = 0;
  for (size_t i = 0; i < kCountCells; ++i) count += seen[i];
  return double(count) / double(kCountCells) * 100.0;
}
