/*
 * Builds the static box tree by recursive median splits of an array of item numbers, which the
 * leaves then address as ranges. box_tree_build copies the boxes, leaves out items with a NaN and
 * hands the rest to Builder, whose nodes refer to each other by index. box3_outward makes float
 * boxes that still contain their double bounds.
 */
#include "core/core_box_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr uint32_t kLeafItems = 4;

// A finite stand-in for a side's centre, for ordering only.
float centre_of(const Box3& b, int axis) {
  const float lo = b.lo[axis], hi = b.hi[axis];
  // Halved before adding, so two sides near 3e38 don't overflow to infinity.
  if (std::isfinite(lo) && std::isfinite(hi)) return 0.5f * lo + 0.5f * hi;
  if (std::isfinite(lo)) return lo;
  if (std::isfinite(hi)) return hi;
  return 0.0f;
}

struct Builder {
  const std::vector<Box3>& boxes;
  std::vector<uint32_t>& items;
  std::vector<Box_Tree_Node>& nodes;

  uint32_t build(uint32_t first, uint32_t count) {
    const uint32_t at = uint32_t(nodes.size());
    // Takes the slot before recursing, so the root lands at nodes[0]; it is filled by index
    // because the children's growth may move the array.
    nodes.emplace_back();
    Box_Tree_Node n;
    n.box = Box3{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    n.min_item = UINT32_MAX;
    float clo[3] = {INFINITY, INFINITY, INFINITY}, chi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t k = first; k < first + count; ++k) {
      const Box3& b = boxes[items[k]];
      n.min_item = std::min(n.min_item, items[k]);
      for (int i = 0; i < 3; ++i) {
        n.box.lo[i] = std::min(n.box.lo[i], b.lo[i]);
        n.box.hi[i] = std::max(n.box.hi[i], b.hi[i]);
        const float c = centre_of(b, i);
        clo[i] = std::min(clo[i], c);
        chi[i] = std::max(chi[i], c);
      }
    }
    if (count <= kLeafItems) {
      n.first = first;
      n.count = count;
      nodes[at] = n;
      return at;
    }
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (chi[i] - clo[i] > chi[axis] - clo[axis]) axis = i;
    const uint32_t half = count / 2;
    auto begin = items.begin() + first;
    // Splitting by count leaves neither half empty even when all centres tie: 5 items give 2 and
    // 3.
    std::nth_element(begin, begin + half, begin + count, [&](uint32_t a, uint32_t b) {
      return centre_of(boxes[a], axis) < centre_of(boxes[b], axis);
    });
    n.left = build(first, half);
    n.right = build(first + half, count - half);
    nodes[at] = n;
    return at;
  }
};

bool has_nan(const Box3& b) {
  for (int i = 0; i < 3; ++i)
    if (std::isnan(b.lo[i]) || std::isnan(b.hi[i])) return true;
  return false;
}

}  // namespace

Box3 box3_outward(const double lo[3], const double hi[3]) {
  Box3 b;
  for (int i = 0; i < 3; ++i) {
    const double l = std::isnan(lo[i]) ? -INFINITY : lo[i];
    const double h = std::isnan(hi[i]) ? INFINITY : hi[i];
    float fl = float(l), fh = float(h);
    // The cast rounds to nearest, so a lower bound of 0.1 becomes about 0.1000000015 and must step
    // down one float.
    if (double(fl) > l) fl = std::nextafter(fl, -INFINITY);
    if (double(fh) < h) fh = std::nextafter(fh, INFINITY);
    b.lo[i] = fl;
    b.hi[i] = fh;
  }
  return b;
}

Box_Tree box_tree_build(std::span<const Box3> boxes) {
  Box_Tree tree;
  tree.boxes.assign(boxes.begin(), boxes.end());
  tree.items.reserve(boxes.size());
  for (uint32_t k = 0; k < uint32_t(boxes.size()); ++k)
    if (!has_nan(boxes[k])) tree.items.push_back(k);
  if (tree.items.empty()) return tree;
  // An estimate, not a bound: 20 items make 15 nodes against 12 reserved.
  tree.nodes.reserve(2 * tree.items.size() / kLeafItems + 2);
  Builder{tree.boxes, tree.items, tree.nodes}.build(0, uint32_t(tree.items.size()));
  return tree;
}
