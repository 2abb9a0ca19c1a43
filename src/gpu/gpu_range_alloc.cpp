/*
 * Hands out and takes back byte ranges by keeping a map of the free ones, sorted by offset.
 * Allocation takes the first free range that still fits after alignment and puts the unused ends
 * back; freeing joins the range to the neighbours that touch it. Ranges in use are counted only as
 * a total, so the caller must give back the same offset and size it was given.
 */
#include "gpu/gpu_range_alloc.h"

#include <algorithm>

void range_init(Range_Allocator& r, uint64_t size) {
  r.size = size;
  r.used = 0;
  r.free_.clear();
  r.longest = size;
  if (size > 0) r.free_[0] = size;
}

bool range_alloc(Range_Allocator& r, uint64_t size, uint64_t alignment, uint64_t* offset) {
  if (size == 0 || size > r.size || size > r.longest) return false;
  if (alignment == 0) alignment = 1;
  uint64_t longest = 0;
  for (auto it = r.free_.begin(); it != r.free_.end(); ++it) {
    const uint64_t start = it->first;
    const uint64_t end = start + it->second;
    longest = std::max(longest, it->second);
    // Rounds up to a multiple: start 10 with alignment 8 gives 17 & ~7 = 16. The test below also
    // catches a sum that wrapped past 64 bits.
    const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
    if (aligned < start || aligned > end || end - aligned < size) continue;
    r.free_.erase(it);
    // The padding before the aligned start and the tail stay free.
    if (aligned > start) r.free_[start] = aligned - start;
    if (aligned + size < end) r.free_[aligned + size] = end - (aligned + size);
    r.used += size;
    *offset = aligned;
    return true;
  }
  r.longest = longest;
  return false;
}

void range_free(Range_Allocator& r, uint64_t offset, uint64_t size) {
  if (size == 0) return;
  r.used -= size;
  uint64_t start = offset;
  uint64_t len = size;
  auto next = r.free_.lower_bound(offset);
  if (next != r.free_.begin()) {
    // Free ranges 0..16 and 32..64 with 16..32 given back end up as one entry, 0 -> 64.
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      len += prev->second;
      r.free_.erase(prev);
    }
  }
  if (next != r.free_.end() && offset + size == next->first) {
    len += next->second;
    r.free_.erase(next);
  }
  r.free_[start] = len;
  r.longest = std::max(r.longest, len);
}
