// KVL interior levels: the game's own little-endian binary format of oriented
// boxes (volumes) and placed points (entities). The game only reads them; the
// reader treats every file as outside input (counts checked before any
// allocation, no read past the end, one stderr line per failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_math.h"

enum class Kvl_Face : uint8_t { RIGHT = 0, LEFT = 1, TOP = 2, BOTTOM = 3, FRONT = 4, BACK = 5, NONE = 255 };
enum class Kvl_Cover : uint8_t { WALL = 0, OPEN = 1, WINDOW = 2, SKY = 3 };

constexpr int kKvlFaceCount = 6;
constexpr uint32_t kKvlMaxCount = 100000;  // volumes, entities
constexpr uint32_t kKvlMaxLinks = 64;      // face links per volume
constexpr uint32_t kKvlMinVersion = 1;
constexpr uint32_t kKvlMaxVersion = 14;
constexpr size_t kKvlHeaderBytes = 16;  // magic, version, volume count, entity count

// The longest record of each kind a file of `version` can hold: every field
// of that version, the most face links, and each skipped text at its
// longest (a length byte and 255 bytes).
constexpr size_t kvl_volume_bytes_max(uint32_t version) {
  constexpr size_t kText = 1 + 255;
  size_t n = 56 + 8 * size_t(kKvlMaxLinks);
  if (version >= 6) n += 96;  // corners
  if (version >= 8) n += 12;
  if (version >= 10) n += kText;
  if (version >= 12) n += kKvlFaceCount;  // covers
  if (version >= 13) n += kText;
  return n;
}
constexpr size_t kvl_entity_bytes_max(uint32_t version) {
  constexpr size_t kText = 1 + 255;
  size_t n = 32;
  if (version >= 2) n += 12;
  if (version >= 3) n += 4;   // colour
  if (version >= 4) n += 8;   // intensity, range
  if (version >= 5) n += 13;  // aux, mode, rate, depth
  if (version >= 7) n += 1;
  if (version >= 9) n += 12;
  if (version >= 10) n += kText;
  if (version >= 11) n += 5;
  if (version >= 13) n += kText;
  if (version >= 14) n += kText;
  return n;
}

// The largest level file the format can hold: the header and the most
// records of the longest kind (later versions only add fields, so the last
// one's records are the longest; about 205 MB). A larger file is no level,
// and is refused by its size before any of it is read.
constexpr size_t kKvlMaxFileBytes =
    kKvlHeaderBytes + size_t(kKvlMaxCount) * (kvl_volume_bytes_max(kKvlMaxVersion) + kvl_entity_bytes_max(kKvlMaxVersion));
static_assert(kvl_volume_bytes_max(kKvlMaxVersion) == 172 + 8 * 64 + 2 * 255 &&
                  kvl_entity_bytes_max(kKvlMaxVersion) == 90 + 3 * 255,
              "the longest records of the last version");

// A face of this volume meeting a face of another. The face bytes are kept as
// read: a value outside 0..5 names no face and every user skips the link.
struct Kvl_Face_Link {
  Kvl_Face face = Kvl_Face::NONE;
  uint32_t other_id = 0;
  Kvl_Face other_face = Kvl_Face::NONE;
  bool open = false;
};

struct Kvl_Volume {
  uint32_t id = 0;
  uint8_t kind = 0;  // kind 0 with the solid flag: a room
  Vec3 position;     // box centre, level metres
  Quat rotation;     // as stored (x, y, z, w)
  Vec3 size;         // full edge lengths, metres
  uint8_t colour[4] = {0, 0, 0, 0};  // r, g, b, a
  uint8_t flags = 0;                 // bit 0: solid
  std::vector<Kvl_Face_Link> links;  // at most 64
  Vec3 corners[8];                   // offsets in fractions of size
  Kvl_Cover covers[kKvlFaceCount] = {Kvl_Cover::WALL, Kvl_Cover::WALL, Kvl_Cover::WALL,
                                     Kvl_Cover::WALL, Kvl_Cover::WALL, Kvl_Cover::WALL};

  bool solid() const { return (flags & 1) != 0; }
  bool is_room() const { return kind == 0 && solid(); }
};

struct Kvl_Entity {
  uint8_t kind = 0;  // 0 start, 2-4 machines, 11/12 lights, 13 ambient tint
  Vec3 position;     // level metres
  Quat rotation{0, 0, 0, 0};  // as stored; zero in a record that has none
  uint8_t tag = 0;
  uint8_t colour[4] = {0, 0, 0, 0};  // version 3+
  float intensity = 0;               // version 4+
  float range = 0;                   // metres, version 4+
  float aux = 0;                     // version 5+
  uint8_t anim_mode = 0;             // 0 steady, 1 pulse, 2 flicker, 3 blink (version 5+)
  float anim_rate = 0;               // version 5+
  float anim_depth = 0;              // version 5+
};

// Where each volume can reach, for the collision queries (world/kvl_query.h).
struct Kvl_Index;

struct Kvl {
  std::vector<Kvl_Volume> volumes;
  std::vector<Kvl_Entity> entities;
  bool loaded = false;
  // Made by kvl_from_bytes for the volumes as read; the queries use it only
  // while the volume list is the one it was made for, so a level built or
  // changed by hand is searched volume by volume.
  std::shared_ptr<const Kvl_Index> index;
};

// Byte reader of one parse. A read that would pass the end yields 0, sets
// `short_read` and leaves `position` where it was; the flag stays set.
struct Kvl_Reader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  bool short_read = false;
};

uint32_t kvl_read_u32(Kvl_Reader& r);
uint8_t kvl_read_u8(Kvl_Reader& r);
float kvl_read_f32(Kvl_Reader& r);
Vec3 kvl_read_vec3(Kvl_Reader& r);
Quat kvl_read_quat(Kvl_Reader& r);
void kvl_skip(Kvl_Reader& r, size_t count);
void kvl_skip_short_string(Kvl_Reader& r);

// Parses a whole file held in memory and indexes its volumes. On failure
// prints one line to stderr and returns an empty level (loaded false).
Kvl kvl_from_bytes(const uint8_t* data, size_t size);
inline Kvl kvl_from_bytes(const std::vector<uint8_t>& data) { return kvl_from_bytes(data.data(), data.size()); }

// Reads the file at `relative_path` (relative to the asset root, e.g.
// "assets/levels/demo-mine.kvl") whole and parses it. A read failure prints
// "kvl: cannot read <absolute path>: <error>" and returns an empty level.
Kvl kvl_load(const std::string& relative_path);

// The volume count in the header of the file at `relative_path` (as for
// kvl_load), without reading the rest; 0 when the file cannot be read or
// does not begin as a level file. Nothing is printed.
uint32_t kvl_file_volume_count(const std::string& relative_path);

// Frees the arrays and zeroes the record (loaded false). Safe on a zero record.
void kvl_destroy(Kvl& level);

// Face geometry in the volume's own frame (before rotation).
struct Kvl_Face_Axes {
  Vec3 normal, u, v;
  int quad[4];  // corner indices, counter-clockwise seen from outside
};
// Axes of face 0..5; nullptr for any other byte.
const Kvl_Face_Axes* kvl_face_axes(Kvl_Face face);
inline bool kvl_face_valid(Kvl_Face face) { return uint8_t(face) < kKvlFaceCount; }
