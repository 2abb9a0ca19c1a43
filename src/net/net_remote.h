// Other players' ships: the snapshot entries the server sends twice a second,
// the two newest samples kept per ship and the body each ship is tied to.
// The pose a ship is shown at is the game's (game/game_world.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/core_math.h"

struct Link;
struct Scene_Body;

// One ship of a snapshot as read (absent keys stay zero).
struct Ws_Ship_Snap {
  std::string id;
  std::string name;
  Vec3d p;                 // world position, m
  Vec3 v;                  // m/s (not used)
  Quat q{0, 0, 0, 0};      // rotation (x, y, z, w)
  bool docked = false;
  std::string fr;          // frame code of the body it flies at, or empty
  Vec3d off;               // position relative to that body, m
  Vec3d bo;                // body-fixed position, m
  Quat bq{0, 0, 0, 0};     // body-fixed rotation
  bool ld = false;         // landed
  std::string at;          // the server's description of where the ship is
};

// Body kinds a sample can be tied to (0 when none).
constexpr uint8_t kRemoteFrameNone = 0;
constexpr uint8_t kRemoteFramePlanet = 1;
constexpr uint8_t kRemoteFrameMoon = 2;
constexpr uint8_t kRemoteFrameStation = 3;
constexpr uint8_t kRemoteFrameFacility = 4;

struct Remote_Sample {
  Vec3d p;                 // world position, m
  Quat q;                  // identity when the received one was not usable
  double time = 0;         // frame-loop time at which this state was current
  uint8_t frame_kind = kRemoteFrameNone;
  int32_t frame_index = 0;  // planet, station or facility index; a moon's planet
  int32_t moon_index = 0;   // moons only
  Vec3d off;               // offset from the body, m
  bool has_bq = false;     // bo/bq describe a body-fixed pose
  Vec3d bo;                // body-fixed position, m
  Quat bq;                 // body-fixed rotation, normalised
  bool ld = false;
};

struct Remote_Ship {
  std::string id;
  std::string name;
  Remote_Sample prev;      // older sample
  Remote_Sample cur;       // newest sample
  bool docked = false;
  std::string at;
  uint64_t last_tick = 0;  // link tick when last seen
  Vec3i anchor_pos;        // mm, world position of the anchor body this frame
  bool anchored = false;   // an anchor body was found this frame
  int64_t anchor_index = -1;  // that body's index in the scene's bodies
};

// The frame code of a snapshot entry: kind, index and moon number. Anything
// that is not one of "p<n>", "m<n>.<n>", "s<n>", "f<n>" gives kind 0.
void remote_frame_parse(std::string_view fr, uint8_t& kind, int32_t& index, int32_t& moon);

// Whether two samples are tied to the same body (kind, index and moon).
bool remote_same_frame(const Remote_Sample& a, const Remote_Sample& b);

// The most other ships the link keeps. Each is drawn, marked on the HUD and
// collided with every frame; a race, the busiest gathering the server runs,
// counts its racers in one byte. Ships past it are left out, the first ones
// seen kept.
constexpr size_t kRemoteShipsMax = 256;

// One snapshot entry into the link's ship list, stamped with local time `t`.
// False when it was a new ship and the list already held kRemoteShipsMax.
bool link_apply_snapshot(Link& link, const Ws_Ship_Snap& snap, double t);

// Ties every ship to the first body of `bodies` named by its newest sample's
// frame (once per frame, after link_update, while a scene exists).
void link_resolve_anchors(Link& link, std::span<const Scene_Body> bodies);

// Ships not in a snapshot for more than 4 ticks of the link's `tick` go; the
// order of the rest is kept and the id lookup follows.
void link_ships_expire(Link& link);

// Drops every ship (and the id lookup); a new system may say again that
// ships were left out.
void link_ships_clear(Link& link);
