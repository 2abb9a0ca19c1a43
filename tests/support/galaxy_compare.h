// Star lists compared bit for bit, field by field: a star's padding bytes
// are never written, so comparing whole records would compare whatever the
// allocator left there.
#pragma once

#include <cstring>
#include <vector>

#include "world/galaxy.h"

namespace testing_support {

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool same_star_bits(const Galaxy_Star& a, const Galaxy_Star& b) {
  return same_bits(a.cell_x, b.cell_x) && same_bits(a.cell_y, b.cell_y) && same_bits(a.cell_z, b.cell_z) &&
         same_bits(a.index, b.index) && same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z) &&
         same_bits(a.star_class, b.star_class) && same_bits(a.flag, b.flag) && same_bits(a.extra, b.extra) &&
         same_bits(a.seed, b.seed);
}

// The first `n` stars of `a` and of `b` are the same, bit for bit.
inline bool same_stars(const Galaxy_Star* a, const Galaxy_Star* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!same_star_bits(a[i], b[i])) return false;
  }
  return true;
}

inline bool same_stars(const std::vector<Galaxy_Star>& a, const std::vector<Galaxy_Star>& b) {
  return a.size() == b.size() && same_stars(a.data(), b.data(), a.size());
}

}  // namespace testing_support
