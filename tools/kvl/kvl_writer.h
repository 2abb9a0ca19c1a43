// Writer of KVL level files, any version 1 to 14, with every field the
// version has, the ones the game reads past included. Written from the record
// tables on its own (no code shared with the game's reader), so the two check
// each other. Used by the level generator, the tests, the fuzz seeds and the
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvl_writer {

// Lengths and positions are in file units (3 m), as stored.
struct Link {
  uint8_t face = 0;
  uint8_t other_face = 0;
  uint8_t open = 0;    // any non-zero value means open
  uint8_t unused = 0;  // the entry's spare byte
  uint32_t other_id = 0;
};

struct Volume {
  uint32_t id = 0;
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint8_t unused[2] = {0, 0};
  float position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
  float size[3] = {1, 1, 1};
  uint8_t colour[4] = {0, 0, 0, 0};
  std::vector<Link> links;
  float corners[8][3] = {};  // version 6+
  float extra[3] = {0, 0, 0};  // version 8+, read past
  std::string name;            // version 10+, read past (at most 255 bytes are written)
  uint8_t covers[6] = {0, 0, 0, 0, 0, 0};  // version 12+
  std::string note;                        // version 13+, read past
};

struct Entity {
  uint8_t kind = 0;
  uint8_t tag = 0;
  uint8_t unused[2] = {0, 0};
  float position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float extra[3] = {0, 0, 0};        // version 2+, read past
  uint8_t colour[4] = {0, 0, 0, 0};  // version 3+
  float intensity = 0;               // version 4+
  float range = 0;                   // version 4+
  float aux = 0;                     // version 5+
  uint8_t anim_mode = 0;             // version 5+
  float anim_rate = 0;               // version 5+
  float anim_depth = 0;              // version 5+
  uint8_t spare7 = 0;                // version 7+, read past
  float extra9[3] = {0, 0, 0};       // version 9+, read past
  std::string name;                  // version 10+, read past
  uint8_t spare11 = 0;               // version 11+, read past
  uint8_t spare11_bytes[4] = {0, 0, 0, 0};  // version 11+, read past
  std::string text13;                // version 13+, read past
  std::string text14;                // version 14+, read past
};

struct Level {
  uint32_t version = 14;
  std::vector<Volume> volumes;
  std::vector<Entity> entities;
};

// The 16-byte header: magic, version and the two counts.
std::vector<uint8_t> header(uint32_t version, uint32_t volume_count, uint32_t entity_count);
// One record in the layout of `version`; the link count is links.size().
std::vector<uint8_t> volume_record(const Volume& v, uint32_t version);
std::vector<uint8_t> entity_record(const Entity& e, uint32_t version);
// The whole file.
std::vector<uint8_t> write(const Level& level);
// Writes the file; false on any failure.
bool write_file(const Level& level, const std::string& path);

// The most rooms a level file may hold, in its smallest records: 100,000
// rooms 12 x 6 x 12 m in a 50 x 40 x 50 grid, 3 m apart (so no wall backs
// another and every wall has its outer skin), in version 5 (56 bytes a room,
// 5.6 MB in all), with a start point in the first room, 1,024 machines and
// 16 lights in the rooms along x.
Level rooms_at_the_limit();

// Levels that pile their volumes on the origin (the start point of a level
// with no start entity is the first room's centre), as a file from outside
// may: `count` identical solid rooms `size` units wide in version 1 (56
// bytes a room) with no entities.
Level piled_rooms(uint32_t count, float size);
// `count` slabs 100 x 1 x 100 units piled on the origin, each with 64 open
// links from its top face to the bottom faces of the next 64 slabs (3 m
// apart, so no link cuts an opening and every one is looked at), in
// version 1 (568 bytes a slab: 100,000 of them make a file at the size
// bound).
Level piled_slabs(uint32_t count);
// Rooms `size` units wide whose stored rotation (1e-20, 0, 0, 1e-20)
// flattens space onto their centre, piled.
Level piled_flat_rooms(uint32_t count, float size);

}  // namespace kvl_writer
