/*
 * Turns a level held in memory into a byte vector, one field at a time, and builds a few large or
 * degenerate levels to feed through the same path. The count-bearing header comes first, then the
 * volumes, then the entities, and the level's version decides which fields each record gets.
 * Nothing here checks ids, links or version, so malformed levels are written as given.
 */
#include "kvl_writer.h"

#include <cstdio>
#include <cstring>

namespace kvl_writer {
namespace {

// Appends to a vector owned by the caller, which must outlive this object.
class Out {
 public:
  explicit Out(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void byte(uint8_t b) { bytes_.push_back(b); }
  void bytes(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void u32(uint32_t v) {
    // Shifting makes the order low byte first on any host: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
  }
  void f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    u32(bits);
  }
  void floats(const float* p, size_t n) {
    for (size_t i = 0; i < n; ++i) f32(p[i]);
  }
  void text(const std::string& s) {
    // The length has to fit one byte, so a 300-byte string is stored as 255 and its first 255
    // bytes.
    const size_t n = s.size() < 255 ? s.size() : 255;
    byte(uint8_t(n));
    bytes(reinterpret_cast<const uint8_t*>(s.data()), n);
  }

 private:
  std::vector<uint8_t>& bytes_;
};

// Records carry no size or field tags, so order and version thresholds alone define the layout.
// Without links a room takes 56 bytes up to version 5, and version 6 adds 96 for the corners.
void put_volume(Out& o, const Volume& v, uint32_t version) {
  o.u32(v.id);
  o.byte(v.kind);
  o.byte(v.flags);
  o.bytes(v.unused, 2);
  o.floats(v.position, 3);
  o.floats(v.rotation, 4);
  o.floats(v.size, 3);
  o.bytes(v.colour, 4);
  o.u32(uint32_t(v.links.size()));
  for (const Link& l : v.links) {
    o.byte(l.face);
    o.byte(l.other_face);
    o.byte(l.open);
    o.byte(l.unused);
    o.u32(l.other_id);
  }
  if (version >= 6) {
    for (const auto& c : v.corners) o.floats(c, 3);
  }
  if (version >= 8) o.floats(v.extra, 3);
  if (version >= 10) o.text(v.name);
  if (version >= 12) o.bytes(v.covers, 6);
  if (version >= 13) o.text(v.note);
}

void put_entity(Out& o, const Entity& e, uint32_t version) {
  o.byte(e.kind);
  o.byte(e.tag);
  o.bytes(e.unused, 2);
  o.floats(e.position, 3);
  o.floats(e.rotation, 4);
  if (version >= 2) o.floats(e.extra, 3);
  if (version >= 3) o.bytes(e.colour, 4);
  if (version >= 4) {
    o.f32(e.intensity);
    o.f32(e.range);
  }
  if (version >= 5) {
    o.f32(e.aux);
    // A single byte with no padding after it, so the floats that follow are unaligned; a version 5
    // entity takes 69 bytes.
    o.byte(e.anim_mode);
    o.f32(e.anim_rate);
    o.f32(e.anim_depth);
  }
  if (version >= 7) o.byte(e.spare7);
  if (version >= 9) o.floats(e.extra9, 3);
  if (version >= 10) o.text(e.name);
  if (version >= 11) {
    o.byte(e.spare11);
    o.bytes(e.spare11_bytes, 4);
  }
  if (version >= 13) o.text(e.text13);
  if (version >= 14) o.text(e.text14);
}

}  // namespace

std::vector<uint8_t> header(uint32_t version, uint32_t volume_count, uint32_t entity_count) {
  std::vector<uint8_t> bytes;
  Out o(bytes);
  const uint8_t magic[4] = {'K', 'V', 'L', 0};
  o.bytes(magic, 4);
  o.u32(version);
  o.u32(volume_count);
  o.u32(entity_count);
  return bytes;
}

std::vector<uint8_t> volume_record(const Volume& v, uint32_t version) {
  std::vector<uint8_t> bytes;
  Out o(bytes);
  put_volume(o, v, version);
  return bytes;
}

std::vector<uint8_t> entity_record(const Entity& e, uint32_t version) {
  std::vector<uint8_t> bytes;
  Out o(bytes);
  put_entity(o, e, version);
  return bytes;
}

std::vector<uint8_t> write(const Level& level) {
  std::vector<uint8_t> bytes =
      header(level.version, uint32_t(level.volumes.size()), uint32_t(level.entities.size()));
  Out o(bytes);
  for (const Volume& v : level.volumes) put_volume(o, v, level.version);
  for (const Entity& e : level.entities) put_entity(o, e, level.version);
  return bytes;
}

bool write_file(const Level& level, const std::string& path) {
  const std::vector<uint8_t> bytes = write(level);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it can also fail
  // itself while flushing buffered data.
  return std::fclose(f) == 0 && ok;
}

Level rooms_at_the_limit() {
  Level l;
  l.version = 5;
  const int nx = 50, ny = 40, nz = 50;
  // File units of 3 m: rooms of 4 x 2 x 4 units, 5 x 3 x 5 units apart.
  const auto centre = [](int x, int y, int z, float out[3]) {
    out[0] = 5.0f * float(x), out[1] = 3.0f * float(y), out[2] = 5.0f * float(z);
  };
  for (int y = 0; y < ny; ++y)
    for (int z = 0; z < nz; ++z)
      for (int x = 0; x < nx; ++x) {
        Volume v;
        // Ids run from 1 along x, then z, then y: the last room (49, 39, 49) gets (39 * 50 + 49) *
        // 50 + 49 + 1 = 100000.
        v.id = uint32_t((y * nz + z) * nx + x + 1);
        v.flags = 1;
        centre(x, y, z, v.position);
        v.size[0] = 4, v.size[1] = 2, v.size[2] = 4;
        v.colour[0] = uint8_t(40 + v.id % 200), v.colour[1] = uint8_t(60 + v.id % 7 * 20), v.colour[2] = 120;
        v.colour[3] = 255;
        l.volumes.push_back(v);
      }
  Entity start;
  centre(0, 0, 0, start.position);
  l.entities.push_back(start);
  for (int k = 0; k < 1024; ++k) {
    Entity m;
    m.kind = uint8_t(2 + k % 3);
    // k stays below nx * ny = 2000, so all machines lie in the z = 1 row, clear of the start point
    // and lights at z = 0; k = 1023 lands in room (23, 20, 1).
    centre(k % nx, k / nx % ny, 1 + k / (nx * ny), m.position);
    l.entities.push_back(m);
  }
  for (int k = 0; k < 16; ++k) {
    Entity light;
    light.kind = 11;
    // Every third room along x, up to x = 45, which is inside the 50-room row.
    centre(3 * k, 0, 0, light.position);
    light.position[1] += 0.5f;  // 1.5 m over the room's centre
    light.intensity = 1.2f;
    l.entities.push_back(light);
  }
  return l;
}

Level piled_rooms(uint32_t count, float size) {
  Level l;
  l.version = 1;
  for (uint32_t i = 0; i < count; ++i) {
    Volume v;
    v.id = i + 1;
    v.flags = 1;
    v.size[0] = v.size[1] = v.size[2] = size;
    l.volumes.push_back(v);
  }
  return l;
}

Level piled_slabs(uint32_t count) {
  Level l = piled_rooms(count, 100);
  for (Volume& v : l.volumes) {
    v.size[1] = 1;
    // The modulo wraps past the last slab to id 1: with 100 slabs, slab 100 links to 1 through 64.
    // A count of 0 never reaches it, as there are no volumes to loop over.
    for (uint32_t k = 1; k <= 64; ++k) v.links.push_back(Link{2, 3, 1, 0, (v.id - 1 + k) % count + 1});
  }
  return l;
}

Level piled_flat_rooms(uint32_t count, float size) {
  Level l = piled_rooms(count, size);
  for (Volume& v : l.volumes) {
    // Not an all-zero quaternion, yet each square, about 1e-40, is below the smallest normal
    // float.
    v.rotation[0] = 1e-20f, v.rotation[1] = 0, v.rotation[2] = 0, v.rotation[3] = 1e-20f;
  }
  return l;
}

}  // namespace kvl_writer
