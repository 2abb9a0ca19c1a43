// .kvl level files: any bytes must parse or fail cleanly; a level that loads
// holds only what its file could carry, and a failed one is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/gpu_lighting.h"
#include "render/kvl.h"
#include "render/kvl_mesh.h"
#include "render/kvl_query.h"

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

  // The level's users run on whatever loaded: collision queries from every
  // volume and entity, the interior mesh lists and the level lighting.
  for (const Kvl_Volume& v : level.volumes) {
    kvl_volume_is_deformed(v);
    kvl_volume_contains(v, v.position);
    for (int c = 0; c < 8; ++c) kvl_volume_corner(v, c);
    for (int f = 0; f < kKvlFaceCount; ++f) {
      kvl_face_frame(v, Kvl_Face(f));
      Kvl_Opening opening;
      kvl_face_opening(level, v, Kvl_Face(f), opening);
      kvl_face_has_open_link(level, v, Kvl_Face(f));
    }
  }
  Vec3 from{0, 0, 0};
  for (const Kvl_Entity& e : level.entities) {
    kvl_segment_cast(level, from, e.position);
    Vec3 centre = e.position, velocity{180, -40, 25};
    kvl_resolve_sphere(level, centre, velocity, 3.0f);
    from = e.position;
  }
  for (const Kvl_Mesh_Lists& part : kvl_mesh_build_lists(level)) {
    if (part.indices.size() % 3 != 0) std::abort();
    for (uint32_t i : part.indices)
      if (i >= part.vertices.size()) std::abort();
  }
  for (float t : {0.0f, 1.7f, 1e9f}) {
    Scene_Lighting lighting;
    kvl_level_lighting(lighting, level, Vec3{0, 0, 0}, t);
    if (lighting.light_count > 16) std::abort();
  }

  kvl_destroy(level);
  if (level.loaded || !level.volumes.empty() || !level.entities.empty()) std::abort();
  return 0;
}
