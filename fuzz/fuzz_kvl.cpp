// .kvl level files: any bytes must parse or fail cleanly; a level that loads
// holds only what its file could carry, and a failed one is empty.
//
// An input that starts with "GEN1" is not a file but the recipe of a large
// one, written here with the level writer: up to 8,000 rooms on a grid
// whose walls sit on both sides of every threshold of the skin and opening
// tests, joined to their neighbours by open links, with repeated ids,
// every cover, deformed, turned, skewed and degenerate rooms and odd
// values. Byte mutations alone never grow a file that far, and that is
// where the interior build used to grow with rooms x rooms.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_recipe.h"
#include "kvl_writer.h"
#include "render/lighting.h"
#include "world/kvl.h"
#include "view/kvl_mesh.h"
#include "world/kvl_query.h"

namespace {

std::vector<uint8_t> generated_file(Fuzz_Recipe r) {
  kvl_writer::Level l;
  l.version = 1 + r.byte() % 14;
  const int nx = 1 + int(r.byte() % 64), ny = 1 + int(r.byte() % 16), nz = 1 + int(r.byte() % 64);
  const int count = std::min(nx * ny * nz, 8000);
  // Lengths are in file units of 3 m: a 10 m grid, gaps and slides around
  // 0.45 m and 0.1 m.
  const float gaps[] = {0.0f, 0.2f, 0.449f, 0.45f, 0.451f, 0.5f, -0.3f, 3.0f};
  const float slides[] = {0.0f, 9.85f, 9.9f, 9.95f, 10.0f, -9.9f, 4.0f, 0.6f};
  const float odd[] = {NAN, INFINITY, -INFINITY, 0.0f, 1e30f, 3e37f, -1e-30f, 1e7f};
  const float tilts[] = {0.0f, 0.05f, 0.0705f, 0.0712f, 0.2f, 0.7853982f};
  for (int i = 0; i < count; ++i) {
    const int x = i % nx, z = i / nx % nz, y = i / (nx * nz);
    kvl_writer::Volume v;
    v.id = uint32_t(i + 1);
    const uint32_t shape = r.byte() | r.byte() << 8;
    if (shape % 23 == 0) v.id = uint32_t(r.byte() % (i + 1) + 1);  // a repeated id
    v.kind = shape % 19 == 0 ? uint8_t(r.byte() % 4) : 0;
    v.flags = shape % 29 == 0 ? 0 : 1;
    float metres[3] = {10.0f * float(x), 10.0f * float(y), 10.0f * float(z)};
    float size[3] = {10, 10, 10};
    if (x % 2 == 1) metres[0] += gaps[r.byte() % 8];
    if (shape & 1) metres[1] += slides[r.byte() % 8];
    if (shape & 2) metres[2] += slides[r.byte() % 8];
    if (shape & 4) size[r.byte() % 3] = 2.0f + float(r.byte() % 13);
    for (int k = 0; k < 3; ++k) v.position[k] = metres[k] / 3.0f, v.size[k] = size[k] / 3.0f;
    if (shape & 8) {
      const float h = tilts[r.byte() % 6];
      v.rotation[0] = 0, v.rotation[1] = std::sin(h), v.rotation[2] = 0, v.rotation[3] = std::cos(h);
    }
    if (shape % 31 == 0) {  // not unit, or flattening the box onto a line
      for (float& q : v.rotation) q = (float(r.byte()) - 128.0f) / 128.0f;
      if (shape & 16) v.rotation[0] = 0.70710678f, v.rotation[1] = v.rotation[2] = v.rotation[3] = 0;
    }
    for (uint8_t& c : v.covers) c = r.byte() % 8 < 5 ? 0 : uint8_t(r.byte() % 5);
    if (shape % 13 == 0) v.corners[r.byte() % 8][r.byte() % 3] = (float(r.byte()) - 128.0f) / 640.0f;
    if (x + 1 < nx && (shape & 32)) v.links.push_back({0, 1, 1, 0, uint32_t(i + 2)});
    if (x > 0 && (shape & 64)) v.links.push_back({1, 0, 1, 0, uint32_t(i)});
    if (shape % 11 == 0) v.links.push_back({uint8_t(r.byte() % 7), uint8_t(r.byte() % 7), uint8_t(r.byte() % 2), 0, r.byte() * 131});
    if (shape % 37 == 0) {
      const float value = odd[r.byte() % 8];
      switch (r.byte() % 4) {
        case 0: v.position[r.byte() % 3] = value; break;
        case 1: v.size[r.byte() % 3] = value; break;
        case 2: v.rotation[r.byte() % 4] = value; break;
        default: v.size[0] = v.size[1] = value; break;
      }
    }
    v.colour[0] = uint8_t(r.byte()), v.colour[1] = uint8_t(r.byte()), v.colour[2] = uint8_t(r.byte());
    l.volumes.push_back(v);
  }
  for (uint32_t i = r.byte() % 24; i > 0; --i) {
    kvl_writer::Entity e;
    e.kind = uint8_t(r.byte() % 14);
    e.position[0] = float(r.byte()), e.position[1] = float(r.byte() % 16), e.position[2] = float(r.byte());
    l.entities.push_back(e);
  }
  return kvl_writer::write(l);
}

}  // namespace

// The collision queries keep their search lists from call to call, so the
// first run that uses them ends holding more memory than it freed; libFuzzer
// runs such an input a second time to look for a leak, and the first large
// generated level of a replay cost twice its time. They are used once here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvl_writer::Level l;
  l.volumes.emplace_back();
  l.volumes[0].flags = 1;
  const std::vector<uint8_t> file = kvl_writer::write(l);
  const Kvl level = kvl_from_bytes(file.data(), file.size());
  Vec3 centre{0, 0, 0}, velocity{0, 0, 0};
  kvl_resolve_sphere(level, centre, velocity, 3.0f);
  kvl_segment_cast(level, Vec3{0, 0, 0}, Vec3{9, 0, 0});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A generated level is large: its collision queries, each a scan of the
  // level, are tried on a part of it only.
  const bool generated = size >= 4 && std::memcmp(data, "GEN1", 4) == 0;
  std::vector<uint8_t> file;
  if (generated) {
    file = generated_file(Fuzz_Recipe{data + 4, size - 4});
    data = file.data(), size = file.size();
  }
  const size_t queried = generated ? 64 : SIZE_MAX;
  Kvl level = kvl_from_bytes(data, size);
  if (generated && !level.loaded) std::abort();  // the writer's files always load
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
  // volume and entity (of a generated level, the first 64 volumes and 4
  // entities), the interior mesh lists and the level lighting. Links
  // followed through the id index lead where the plain search leads.
  const Kvl_Id_Index ids = kvl_id_index(level);
  for (size_t i = 0; i < level.volumes.size() && i < queried; ++i) {
    const Kvl_Volume& v = level.volumes[i];
    kvl_volume_is_deformed(v);
    kvl_volume_contains(v, v.position);
    for (int c = 0; c < 8; ++c) kvl_volume_corner(v, c);
    for (int f = 0; f < kKvlFaceCount; ++f) {
      kvl_face_frame(v, Kvl_Face(f));
      Kvl_Opening opening, indexed;
      const bool found = kvl_face_opening(level, v, Kvl_Face(f), opening);
      if (kvl_face_opening(ids, v, Kvl_Face(f), indexed) != found ||
          std::memcmp(&opening, &indexed, sizeof opening) != 0)
        std::abort();
    }
  }
  Vec3 from{0, 0, 0};
  for (size_t i = 0; i < level.entities.size() && i < queried / 16; ++i) {
    const Kvl_Entity& e = level.entities[i];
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
