// KVL level reader: header, volume and entity records of versions 1 to 14.
#include "world/kvl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_assets.h"
#include "core/core_log.h"
#include "platform/fs.h"
#include "world/kvl_query.h"

namespace {

// The smallest records of any version, used to keep the up-front reservation
// within what the bytes left could hold.
constexpr size_t kMinVolumeBytes = 56;
// A version 1 entity is 2 bytes of kind and tag, 2 skipped, 12 of position and 16 of rotation, 32
// in all; the 56 of a volume are counted the same way, with no links.
constexpr size_t kMinEntityBytes = 32;
// Applied to positions, sizes and light ranges as they are read, so nothing past the parse sees
// file units.
constexpr float kUnitMetres = 3.0f;

// The position is compared first so that the unsigned subtraction cannot wrap, and `count` is held
// against the difference because position + count could overflow.
bool has(const Kvl_Reader& r, size_t count) { return r.position <= r.size && r.size - r.position >= count; }

size_t remaining(const Kvl_Reader& r) { return r.position <= r.size ? r.size - r.position : 0; }

Vec3 scaled(Vec3 v) { return {v.x * kUnitMetres, v.y * kUnitMetres, v.z * kUnitMetres}; }

// The reads themselves, inlined into the parse; the public kvl_read_* call them.
inline uint32_t take_u32(Kvl_Reader& r) {
  if (!has(r, 4)) {
    r.short_read = true;
    return 0;
  }
  const uint8_t* p = r.data + r.position;
  r.position += 4;
  // Built byte by byte, so neither the host's byte order nor the alignment of the data matters: 0E
  // 00 00 00 gives 14.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint8_t take_u8(Kvl_Reader& r) {
  if (!has(r, 1)) {
    r.short_read = true;
    return 0;
  }
  return r.data[r.position++];
}

inline float take_f32(Kvl_Reader& r) {
  const uint32_t bits = take_u32(r);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline Vec3 take_vec3(Kvl_Reader& r) {
  Vec3 v;
  v.x = take_f32(r);
  v.y = take_f32(r);
  v.z = take_f32(r);
  return v;
}

inline Quat take_quat(Kvl_Reader& r) {
  Quat q;
  q.x = take_f32(r);
  q.y = take_f32(r);
  q.z = take_f32(r);
  q.w = take_f32(r);
  return q;
}

inline void take_skip(Kvl_Reader& r, size_t count) {
  if (!has(r, count)) {
    r.short_read = true;
    return;
  }
  r.position += count;
}

// A short string: a length byte and that many bytes, read past. When the text
// is cut the length byte stays unread too.
inline void take_text(Kvl_Reader& r) {
  if (!has(r, 1)) {
    r.short_read = true;
    return;
  }
  // Length byte and text go as one skip, which is what leaves both unread on a cut: a length of 5
  // needs 6 bytes.
  take_skip(r, 1 + size_t(r.data[r.position]));
}

void read_colour(Kvl_Reader& r, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = take_u8(r);
}

Kvl_Cover read_cover(Kvl_Reader& r) {
  const uint8_t b = take_u8(r);
  // A byte above 3 becomes a wall, so an unknown cover closes the face instead of opening it.
  return b < 4 ? Kvl_Cover(b) : Kvl_Cover::WALL;
}

Kvl fail(std::string_view message) {
  err_line(message);
  return Kvl{};
}

// Fields are read in file order and each version appends to the one before, so a version 4 record
// takes 32 + 12 + 4 + 8 = 56 bytes. Skipped fields must still be consumed, or every later field
// shifts. The sizes here have to agree with kvl_entity_bytes_max. Short reads are left for the
// caller to notice.
void read_entity(Kvl_Reader& r, uint32_t version, Kvl_Entity& e) {
  e.kind = take_u8(r);
  e.tag = take_u8(r);
  take_skip(r, 2);
  e.position = scaled(take_vec3(r));
  e.rotation = take_quat(r);
  if (version >= 2) take_skip(r, 12);
  if (version >= 3) read_colour(r, e.colour);
  if (version >= 4) {
    e.intensity = take_f32(r);
    // A range is a length and is scaled like the positions; the intensity above is not.
    e.range = take_f32(r) * kUnitMetres;
  }
  if (version >= 5) {
    e.aux = take_f32(r);
    e.anim_mode = take_u8(r);
    e.anim_rate = take_f32(r);
    e.anim_depth = take_f32(r);
  }
  if (version >= 7) take_skip(r, 1);
  if (version >= 9) take_skip(r, 12);
  if (version >= 10) take_text(r);
  if (version >= 11) {
    take_skip(r, 1);
    take_skip(r, 4);
  }
  if (version >= 13) take_text(r);
  if (version >= 14) take_text(r);
}

}  // namespace

uint32_t kvl_read_u32(Kvl_Reader& r) { return take_u32(r); }
uint8_t kvl_read_u8(Kvl_Reader& r) { return take_u8(r); }
float kvl_read_f32(Kvl_Reader& r) { return take_f32(r); }
Vec3 kvl_read_vec3(Kvl_Reader& r) { return take_vec3(r); }

Quat kvl_read_quat(Kvl_Reader& r) { return take_quat(r); }

void kvl_skip(Kvl_Reader& r, size_t count) { take_skip(r, count); }

void kvl_skip_short_string(Kvl_Reader& r) { take_text(r); }

Kvl kvl_from_bytes(const uint8_t* data, size_t size) {
  static constexpr uint8_t kMagic[4] = {'K', 'V', 'L', 0};
  // The size test comes first so that memcmp never reads past a shorter buffer.
  if (size < 4 || std::memcmp(data, kMagic, 4) != 0) return fail("kvl: bad magic");

  Kvl_Reader r;
  r.data = data;
  r.size = size;
  r.position = 4;
  // With 4 to 7 bytes there is no whole version field; 0 stands in and the range test below
  // refuses it.
  const uint32_t version = size < 8 ? 0 : take_u32(r);
  if (version < kKvlMinVersion || version > kKvlMaxVersion)
    return fail("kvl: unsupported version " + std::to_string(version));

  const uint32_t volume_count = take_u32(r);
  const uint32_t entity_count = take_u32(r);
  // Refused before anything is reserved or looped over.
  if (volume_count > kKvlMaxCount || entity_count > kKvlMaxCount) return fail("kvl: implausible counts");

  Kvl level;
  // No more records are reserved than the bytes left could hold.
  level.volumes.reserve(std::min<size_t>(volume_count, remaining(r) / kMinVolumeBytes));
  for (uint32_t i = 0; i < volume_count; ++i) {
    Kvl_Volume v;
    v.id = take_u32(r);
    v.kind = take_u8(r);
    v.flags = take_u8(r);
    take_skip(r, 2);
    v.position = scaled(take_vec3(r));
    v.rotation = take_quat(r);
    v.size = scaled(take_vec3(r));
    read_colour(r, v.colour);
    const uint32_t link_count = take_u32(r);
    // Tested before the links are reserved, since the count comes from the file. The flag is
    // sticky, so this also catches a cut in the previous volume's tail, and the volume loop needs
    // no test of its own.
    if (r.short_read || link_count > kKvlMaxLinks) return fail("kvl: corrupt volume");
    v.links.reserve(link_count);
    for (uint32_t k = 0; k < link_count; ++k) {
      Kvl_Face_Link link;
      link.face = Kvl_Face(take_u8(r));
      link.other_face = Kvl_Face(take_u8(r));
      link.open = take_u8(r) != 0;
      take_skip(r, 1);
      link.other_id = take_u32(r);
      v.links.push_back(link);
    }
    if (version >= 6) {
      // Corners are fractions of the size, so they are not scaled to metres.
      for (Vec3& c : v.corners) c = take_vec3(r);
    }
    if (version >= 8) take_skip(r, 12);
    if (version >= 10) take_text(r);
    if (version >= 12) {
      for (Kvl_Cover& c : v.covers) c = read_cover(r);
    }
    if (version >= 13) take_text(r);
    level.volumes.push_back(std::move(v));
  }

  // Measured after the volumes were consumed: with 320 bytes left, at most 10 entities are
  // reserved, whatever the header claims.
  level.entities.reserve(std::min<size_t>(entity_count, remaining(r) / kMinEntityBytes));
  // Once a read has come up short the parse can only end as truncated, so
  // the remaining records are not built.
  for (uint32_t i = 0; i < entity_count && !r.short_read; ++i) {
    Kvl_Entity e;
    read_entity(r, version, e);
    level.entities.push_back(e);
  }

  // One test covers every read since the header, including the last volume's links and tail. Bytes
  // left over after the last entity are not an error.
  if (r.short_read) return fail("kvl: truncated data");
  level.loaded = true;
  // Must come after the last change to the volume list: the index keeps the list's address and
  // pointers to its volumes. Moving the level keeps that storage, so the index stays valid for the
  // caller.
  kvl_index_build(level);
  return level;
}

Kvl kvl_load(const std::string& relative_path) {
  const std::string path = asset_path(relative_path);
  auto cannot_read = [&path](int error) {
    err_line("kvl: cannot read " + path + ": " + fs_util::read_error_text(error));
    return Kvl{};
  };
  // A file larger than any level is refused by its size, unread. (One byte
  // past the limit still catches a file that grows meanwhile.)
  const std::optional<uint64_t> claimed = fs_util::regular_file_size(path);
  // When no size can be had, the read below goes ahead and reports its own error.
  if (claimed && *claimed > kKvlMaxFileBytes) return cannot_read(EFBIG);
  int error = 0;
  std::optional<std::string> bytes = fs_util::read_file(path, kKvlMaxFileBytes + 1, &error);
  if (!bytes) return cannot_read(error);
  if (bytes->size() > kKvlMaxFileBytes) return cannot_read(EFBIG);
  return kvl_from_bytes(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

uint32_t kvl_file_volume_count(const std::string& relative_path) {
  const std::optional<std::string> head = fs_util::read_file(asset_path(relative_path), kKvlHeaderBytes);
  // Four bytes are compared, so the literal's terminating zero matches the fourth magic byte.
  if (!head || head->size() < kKvlHeaderBytes || std::memcmp(head->data(), "KVL", 4) != 0) return 0;
  Kvl_Reader r;
  r.data = reinterpret_cast<const uint8_t*>(head->data());
  r.size = head->size();
  // Past the magic and the version, 4 bytes each; the length test above ensures the count is
  // there.
  r.position = 8;
  return kvl_read_u32(r);
}

void kvl_destroy(Kvl& level) { level = Kvl{}; }
