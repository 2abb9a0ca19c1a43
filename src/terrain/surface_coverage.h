// Survey coverage of one planet or moon: the quadtree cells flown over low
// enough, the ones not yet filed with the game server's registry, and the
// registry's own cells. Pure record operations; the scene owns the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/core_math.h"
#include "terrain/terrain_params.h"

// A set of cells in one flat table (open addressing, linear probing). A
// record can hold hundreds of thousands of cells and the surveyed share
// walks them all, so they sit in one array rather than one node each.
class Tile_Key_Set {
 public:
  class const_iterator;
  using iterator = const_iterator;
  class const_iterator {
   public:
    using value_type = Tile_Key;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    Tile_Key operator*() const { return at_ < set_->slots_.size() ? set_->slots_[at_] : kEmpty; }
    const_iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class Tile_Key_Set;
    const_iterator(const Tile_Key_Set* set, size_t at) : set_(set), at_(at) { skip(); }
    void skip();
    const Tile_Key_Set* set_ = nullptr;
    size_t at_ = 0;  // a slot; slots_.size() stands for the empty-mark value itself
  };

  Tile_Key_Set() = default;
  Tile_Key_Set(std::initializer_list<Tile_Key> keys);

  // True when the key was not there yet.
  bool insert(Tile_Key key);
  bool contains(Tile_Key key) const;
  size_t count(Tile_Key key) const { return contains(key) ? 1 : 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(size_t n);
  void clear();
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size() + 1}; }
  bool operator==(const Tile_Key_Set& o) const;
  // The raw table, for walks that must not branch per slot: a free slot
  // holds a value that names no cell (face 63), and so does the one value
  // kept aside, which the table does not show.
  std::span<const Tile_Key> table() const { return slots_; }

 private:
  // Marks a free slot; the value itself, which names no cell, is kept aside.
  static constexpr Tile_Key kEmpty = ~Tile_Key(0);
  size_t slot_of(Tile_Key key) const;
  void grow(size_t capacity);
  std::vector<Tile_Key> slots_;  // power-of-two length, at most half full
  size_t size_ = 0;
  bool has_empty_value_ = false;
};

struct Coverage {
  Tile_Key_Set cells;  // every cell known as surveyed, local or from the registry
  std::vector<Tile_Key> unfiled;       // marked here and not yet filed, in marking order
  bool whole_body = false;             // the registry reports the body probed as a whole
};

// The registry's mark for a body probed as a whole: the signed 64-bit
// minimum, as an unsigned value (it is never a valid Tile_Key: face 32).
constexpr uint64_t kCoverageWholeBody = uint64_t(1) << 63;

// Whether a value names a cell that exists: face 0..5, level 0..26 and u, v
// inside that level's grid.
bool tile_key_valid(uint64_t value);

// Adds the cell; a cell not known before is also appended to `unfiled`.
void mark(Coverage& coverage, Tile_Key key);

// Scan classes, checked in this order: a class marks when the altitude is at
// most its limit.
struct Coverage_Scan_Class {
  double altitude_m;
  int level;
  double ring_factor;
};
inline constexpr Coverage_Scan_Class kCoverageScanClasses[3] = {
    {20000, 6, 1.5},
    {10000, 8, 1.2},
    {5000, 10, 1.0},
};

// The cells one frame's scan marks, in marking order (duplicates kept): per
// class the cell under the ship, then its ring of eight.
struct Coverage_Scan_Marks {
  Tile_Key keys[27] = {};
  int count = 0;
};

// The cells under and around a ship at `p_body` (metres from the body's
// centre, in the body's own frame) over a sphere of `radius_m`: none within
// 1 m of the centre, more than 20 km up, or for a radius that is not above 0.
Coverage_Scan_Marks coverage_scan_cells(Vec3d p_body, double radius_m);

// One frame's scan into the record: marks coverage_scan_cells unless the
// body is probed as a whole. Returns the number of marks made.
int coverage_scan(Coverage& coverage, Vec3d p_body, double radius_m);

// Folds one body's registry values into the record: the whole-body mark sets
// `whole_body`, a valid cell goes into `cells` (never into `unfiled`), any
// other value is skipped.
void coverage_fold_cells(Coverage& coverage, std::span<const uint64_t> values);

// The surveyed share of the surface in percent: the cells brought to level 5
// (a finer cell counts its ancestor there, a coarser one all its
// descendants), distinct ones counted out of 6144. 0 with no cells.
double coverage_fraction(const Coverage& coverage);
