// .kvl level files: any bytes must parse or fail cleanly; a level that loads
// holds only what its file could carry, and a failed one is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/kvl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Kvl level = kvl_from_bytes(data, size);
  if (!level.loaded) {
    if (!level.volumes.empty() || !level.entities.empty()) std::abort();
    return 0;
  }
  // Every record takes at least its version-1 size.
  if (16 + level.volumes.size() * 56 + level.entities.size() * 32 > size) std::abort();
  for (const Kvl_Volume& v : level.volumes) {
    if (v.links.size() > kKvlMaxLinks) std::abort();
    for (Kvl_Cover c : v.covers)
      if (uint8_t(c) > uint8_t(Kvl_Cover::SKY)) std::abort();
  }

  // ---- Level users: the collision queries and the interior mesh build run
  // ---- on the loaded level here once they exist.

  kvl_destroy(level);
  if (level.loaded || !level.volumes.empty() || !level.entities.empty()) std::abort();
  return 0;
}
