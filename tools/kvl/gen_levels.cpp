// Writes the game's interior levels into the folder given as the argument:
// demo-mine.kvl (version 14), ktest001.kvl (12), shake-001.kvl (10) and
// shake-002.kvl (5). Each is a chain of rooms joined by open faces, with a
// start point in the first room, machines and lights inside the rooms, an
// ambient tint and a few loose blocks. A file carries what its version can:
// corner offsets from version 6, covers from version 12.
#include <cmath>
#include <cstdio>
#include <string>

#include "kvl_writer.h"

namespace {

using kvl_writer::Entity;
using kvl_writer::Level;
using kvl_writer::Link;
using kvl_writer::Volume;

constexpr float kUnit = 3.0f;  // metres per file unit

enum Face : uint8_t { RIGHT = 0, LEFT = 1, TOP = 2, BOTTOM = 3, FRONT = 4, BACK = 5 };
enum Cover : uint8_t { WALL = 0, OPEN = 1, WINDOW = 2 };
constexpr uint8_t kSolid = 1;

struct Room {
  float centre[3];  // metres
  float size[3];    // metres
  uint8_t colour[4];
  const char* name;
};

// Four rooms, each joined to the previous one: A, B in front of A, C to the
// right of B, D in front of C (D's far end is deformed).
const Room kRooms[] = {
    {{0, 0, 0}, {90, 60, 120}, {140, 130, 120, 255}, "intake"},
    {{0, 0, 105}, {90, 60, 90}, {110, 120, 135, 255}, "gallery"},
    {{105, 0, 105}, {120, 60, 90}, {150, 120, 90, 255}, "shaft-hall"},
    {{105, 0, 195}, {90, 60, 90}, {95, 105, 100, 255}, "deep-cut"},
};
struct Join {
  int from, to;
  uint8_t from_face, to_face;
};
const Join kJoins[] = {{0, 1, FRONT, BACK}, {1, 2, RIGHT, LEFT}, {2, 3, FRONT, BACK}};

void set3(float out[3], float x, float y, float z) {
  out[0] = x / kUnit, out[1] = y / kUnit, out[2] = z / kUnit;
}

// A point in room `r` at fractions (fx, fy, fz) of its half size from the centre.
void in_room(float out[3], int r, float fx, float fy, float fz) {
  const Room& room = kRooms[r];
  set3(out, room.centre[0] + fx * room.size[0] / 2, room.centre[1] + fy * room.size[1] / 2,
       room.centre[2] + fz * room.size[2] / 2);
}

Level build(uint32_t version, int room_count) {
  Level level;
  level.version = version;
  for (int r = 0; r < room_count; ++r) {
    Volume v;
    v.id = uint32_t(r + 1);
    v.kind = 0;
    v.flags = kSolid;
    set3(v.position, kRooms[r].centre[0], kRooms[r].centre[1], kRooms[r].centre[2]);
    set3(v.size, kRooms[r].size[0], kRooms[r].size[1], kRooms[r].size[2]);
    for (int i = 0; i < 4; ++i) v.colour[i] = kRooms[r].colour[i];
    v.name = kRooms[r].name;
    v.note = "room";
    v.extra[1] = float(r);
    level.volumes.push_back(v);
  }
  for (const Join& j : kJoins) {
    if (j.to >= room_count) continue;
    Volume& a = level.volumes[size_t(j.from)];
    Volume& b = level.volumes[size_t(j.to)];
    a.links.push_back(Link{j.from_face, j.to_face, 1, 0, b.id});
    b.links.push_back(Link{j.to_face, j.from_face, 1, 0, a.id});
    a.covers[j.from_face] = OPEN;
    b.covers[j.to_face] = OPEN;
  }
  // A glazed ceiling in the second room.
  if (room_count > 1) level.volumes[1].covers[TOP] = WINDOW;
  // The last room's far end leans: its front corners (4 to 7) move, the back
  // face it shares with the room before stays flat.
  if (room_count > 2) {
    Volume& last = level.volumes.back();
    last.corners[4][0] = -0.1f;
    last.corners[5][0] = 0.1f;
    last.corners[6][1] = 0.2f;
    last.corners[7][1] = 0.2f;
    last.corners[7][2] = 0.1f;
  }

  // Loose blocks of kinds 0 (not solid: an obstacle) to 3, one per corner
  // region of the rooms, away from the joins' centres.
  const float block_at[4][3] = {{-0.55f, -0.5f, -0.4f}, {0.5f, -0.45f, 0.2f}, {-0.5f, 0.4f, 0.45f}, {0.45f, 0.45f, -0.5f}};
  const float block_size[4][3] = {{12, 18, 12}, {15, 9, 24}, {9, 9, 9}, {30, 6, 6}};
  for (int k = 0; k < 4; ++k) {
    Volume v;
    v.id = uint32_t(100 + k);
    v.kind = uint8_t(k);
    v.flags = k == 0 ? 0 : kSolid;
    in_room(v.position, k % room_count, block_at[k][0], block_at[k][1], block_at[k][2]);
    set3(v.size, block_size[k][0], block_size[k][1], block_size[k][2]);
    const float angle = 0.3f * float(k);
    v.rotation[1] = std::sin(angle / 2);
    v.rotation[3] = std::cos(angle / 2);
    v.colour[0] = uint8_t(90 + 30 * k), v.colour[1] = 80, v.colour[2] = uint8_t(160 - 20 * k), v.colour[3] = 255;
    v.name = "block";
    level.volumes.push_back(v);
  }

  auto entity = [&](uint8_t kind, int room, float fx, float fy, float fz) -> Entity& {
    Entity e;
    e.kind = kind;
    in_room(e.position, room, fx, fy, fz);
    e.name = "e" + std::to_string(level.entities.size());
    level.entities.push_back(e);
    return level.entities.back();
  };
  // The start point near the first room's back wall, facing forward (+Z).
  Entity& start = entity(0, 0, 0, 0, -0.5f);
  start.tag = 1;
  start.rotation[1] = 1.0f, start.rotation[3] = 0.0f;  // half a turn about +Y: the nose (-Z) turns to +Z
  // Machines, one of each kind, in the later rooms.
  for (int k = 2; k <= 4; ++k) entity(uint8_t(k), (k - 1) % room_count, 0.2f * float(k - 3), -0.2f, 0.3f);
  // Lights: both kinds in every animation mode, spread over the rooms.
  for (int kind = 11; kind <= 12; ++kind) {
    for (int mode = 0; mode < 4; ++mode) {
      const int n = (kind - 11) * 4 + mode;
      Entity& e = entity(uint8_t(kind), n % room_count, kind == 11 ? -0.5f : 0.5f, 0.7f, -0.6f + 0.4f * float(mode));
      e.colour[0] = uint8_t(255 - 20 * n), e.colour[1] = uint8_t(200 + 5 * n), e.colour[2] = uint8_t(150 + 10 * n);
      e.colour[3] = 255;
      // Rooms are about a hundred metres across: lamps reach far enough to
      // light the walls of the room they hang in.
      e.intensity = kind == 11 ? 5.0f : 7.0f;
      e.range = 240.0f / kUnit;
      e.anim_mode = uint8_t(mode);
      e.anim_rate = mode == 0 ? 0.0f : 0.5f + 0.5f * float(mode);
      e.anim_depth = mode == 0 ? 0.0f : 0.4f;
    }
  }
  // A faint blue-green tint of the ambient light.
  Entity& tint = entity(13, 0, 0, 0, 0);
  tint.colour[0] = 10, tint.colour[1] = 24, tint.colour[2] = 28, tint.colour[3] = 255;
  return level;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_levels <output folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Out {
    const char* name;
    uint32_t version;
    int rooms;
  };
  const Out outs[] = {{"demo-mine.kvl", 14, 4}, {"ktest001.kvl", 12, 3}, {"shake-001.kvl", 10, 3}, {"shake-002.kvl", 5, 2}};
  for (const Out& o : outs) {
    const std::string path = dir + "/" + o.name;
    if (!kvl_writer::write_file(build(o.version, o.rooms), path)) {
      std::fprintf(stderr, "gen_levels: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
