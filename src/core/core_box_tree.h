// A static tree of axis-aligned boxes: built once over a fixed list of items,
// then asked for the items whose boxes may meet a region (a point's
// surroundings, a segment, a view). The region test is the caller's, on node
// bounds and item boxes alike, so a query visits about the log of the item
// count plus what it finds. Boxes may reach to infinity on any side; an item
// whose box holds a NaN is never found.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

// Lower and upper corners; an empty box has lo > hi somewhere.
struct Box3 {
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

struct Box_Tree_Node {
  Box3 box;                // bounds of every item below
  uint32_t first = 0;      // a leaf's items: items[first, first + count)
  uint32_t count = 0;      // 0 for an inner node
  uint32_t left = 0, right = 0;  // an inner node's children
  uint32_t min_item = 0;   // the lowest item number below
};

struct Box_Tree {
  std::vector<Box_Tree_Node> nodes;  // nodes[0] is the root
  std::vector<uint32_t> items;       // item numbers in leaf order
  std::vector<Box3> boxes;           // each item's box, by item number
};

// Builds over `boxes` (item k has boxes[k]). Items are split at the median
// of their centres along the longest side, so the depth stays near log2 of
// the count whatever the layout.
Box_Tree box_tree_build(std::span<const Box3> boxes);

// The box around the double-precision bounds [lo, hi], rounded outward to
// float; a NaN bound makes that side reach to infinity.
Box3 box3_outward(const double lo[3], const double hi[3]);

inline bool box3_overlaps(const Box3& a, const Box3& b) {
  for (int i = 0; i < 3; ++i)
    if (!(a.lo[i] <= b.hi[i] && b.lo[i] <= a.hi[i])) return false;
  return true;
}

// Calls emit(item) for every item whose box passes `meets(box)`, visiting
// only nodes whose bounds pass it too (in no particular order), until emit
// returns false (an emit that returns nothing takes them all) or `max_nodes`
// nodes have been visited. Returns the number of nodes visited.
template <class Meets, class Emit>
uint64_t box_tree_visit(const Box_Tree& tree, Meets&& meets, Emit&& emit, uint64_t max_nodes = UINT64_MAX) {
  if (tree.nodes.empty()) return 0;
  uint32_t stack[96];
  int top = 0;
  stack[top++] = 0;
  uint64_t visited = 0;
  while (top > 0 && visited < max_nodes) {
    const Box_Tree_Node& n = tree.nodes[stack[--top]];
    ++visited;
    if (!meets(n.box)) continue;
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const uint32_t item = tree.items[i];
        if (!meets(tree.boxes[item])) continue;
        if constexpr (std::is_same_v<decltype(emit(item)), bool>) {
          if (!emit(item)) return visited;
        } else {
          emit(item);
        }
      }
      continue;
    }
    stack[top++] = n.left;
    stack[top++] = n.right;
  }
  return visited;
}

// Squared distance from `p` to the box (0 inside it).
inline float box3_distance2(const Box3& b, const float p[3]) {
  float d2 = 0;
  for (int i = 0; i < 3; ++i) {
    const float d = p[i] < b.lo[i] ? b.lo[i] - p[i] : p[i] > b.hi[i] ? p[i] - b.hi[i] : 0.0f;
    d2 += d * d;
  }
  return d2;
}

// The items whose boxes pass `meets`, handed to take(item) in increasing
// (distance(box), number) until it returns false, none is left or
// `max_nodes` nodes have been visited; distance(node bounds) must be at most
// that of any item below.
template <class Distance, class Meets, class Take>
uint64_t box_tree_best_first(const Box_Tree& tree, Distance&& distance, Meets&& meets, Take&& take,
                             uint64_t max_nodes) {
  if (tree.nodes.empty()) return 0;
  struct Entry {
    float d2;
    uint32_t number;  // an item's, or the lowest item number below a node
    uint32_t index;   // a node, or an item when `item`
    bool item;
  };
  // The heap's top is the least (distance, number): a node's is at most that
  // of any item below it.
  const auto later = [](const Entry& a, const Entry& b) {
    if (a.d2 != b.d2) return a.d2 > b.d2;
    return a.number > b.number;
  };
  std::vector<Entry> heap;
  heap.push_back({distance(tree.nodes[0].box), tree.nodes[0].min_item, 0, false});
  uint64_t visited = 0;
  while (!heap.empty() && visited < max_nodes) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Entry e = heap.back();
    heap.pop_back();
    if (e.item) {
      if (!take(e.index)) break;
      continue;
    }
    const Box_Tree_Node& n = tree.nodes[e.index];
    ++visited;
    if (!meets(n.box)) continue;
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const uint32_t item = tree.items[i];
        const Box3& b = tree.boxes[item];
        if (!meets(b)) continue;
        heap.push_back({distance(b), item, item, true});
        std::push_heap(heap.begin(), heap.end(), later);
      }
      continue;
    }
    for (uint32_t child : {n.left, n.right}) {
      heap.push_back({distance(tree.nodes[child].box), tree.nodes[child].min_item, child, false});
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  return visited;
}

// Hands take(item) the items whose boxes pass `meets`, nearest to `from`
// first (by box distance; at one distance the lower number first), until it
// returns false, none is left or `max_nodes` nodes have been visited. Only
// nodes whose bounds pass `meets` are opened, and a node waits behind the
// items that come before all of its own, so a search that stops after k
// items opens about k times the tree's depth nodes even where every box lies
// at one distance (boxes piled on one point). Returns the number of nodes
// visited.
template <class Meets, class Take>
uint64_t box_tree_nearest(const Box_Tree& tree, const float from[3], Meets&& meets, Take&& take,
                          uint64_t max_nodes = UINT64_MAX) {
  return box_tree_best_first(
      tree, [&](const Box3& b) { return box3_distance2(b, from); }, meets, take, max_nodes);
}

// Hands take(item) the items whose boxes pass `meets` in increasing item
// number, as box_tree_nearest does at one distance.
template <class Meets, class Take>
uint64_t box_tree_in_order(const Box_Tree& tree, Meets&& meets, Take&& take, uint64_t max_nodes = UINT64_MAX) {
  return box_tree_best_first(
      tree, [](const Box3&) { return 0.0f; }, meets, take, max_nodes);
}

