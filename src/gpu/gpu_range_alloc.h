// First-fit range allocator over [0, size): the bookkeeping behind the
// memory blocks that GPU buffers and textures are placed in. CPU-only.
#pragma once

#include <cstdint>
#include <map>

struct Range_Allocator {
  uint64_t size = 0;
  uint64_t used = 0;                   // bytes handed out (alignment padding excluded)
  std::map<uint64_t, uint64_t> free_;  // offset -> length, never adjacent
  // No free range is longer than this (an upper bound, exact after a failed
  // search), so a request that cannot fit is refused without a walk.
  uint64_t longest = 0;
};

void range_init(Range_Allocator& r, uint64_t size);
// Finds `size` bytes at a multiple of `alignment` (a power of two, or 0/1 for
// none). False when no free range holds them.
bool range_alloc(Range_Allocator& r, uint64_t size, uint64_t alignment, uint64_t* offset);
// Returns a range given out by range_alloc; merges it with free neighbours.
void range_free(Range_Allocator& r, uint64_t offset, uint64_t size);
inline bool range_empty(const Range_Allocator& r) { return r.used == 0; }
