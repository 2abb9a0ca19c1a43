// Frame codes naming the bodies things are attached to ("p%d" planet,
// "m%d.%d" moon, "s%d" station, "f%d" facility), the lookups between codes
// and bodies, and where the ship is placed when a scene comes up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/core_math.h"

struct Scene_Body;
struct System_Scene;

// The frame code of a body; empty for bodies of frame None or Pad.
std::string body_frame_code(const Scene_Body& body);

// Index into bodies of the body a code names, or -1.
int64_t spawn_frame_find(const System_Scene& scene, std::string_view code);

// Index into bodies of a pad's body: the planet (moon <= 0) or its moon k
// counted from 1; -1 when there is none.
int64_t scene_body_index(const System_Scene& scene, int64_t planet, int64_t moon);

// Where the ship starts in a freshly built scene: 2.5 km off the first
// station (300 m up), else 2.5 km off the star's centre (200 m up). When that
// point lies within four radii of the star (closer, its disc fills the
// view), 2.5 km above the ground of the first planet on its +z side (200 m
// up) instead, or without planets 2.5 km beyond those four radii. The point
// found is then moved along +z out of any planet or moon that still holds
// it, and out of four radii of the star.
Vec3i default_spawn_point(const System_Scene& scene);

// The server's spawn rotation: normalised when its length is above 0.5,
// otherwise the identity.
Quat spawn_rotation(Quat q);

// A body-relative spawn pose waiting for the clock to settle.
struct Pending_Spawn {
  bool active = false;
  Vec3d position_m;  // in the body frame
  Quat rotation;  // in the body frame, normalised
  std::string frame;  // frame code
  bool landed = false;
  int64_t clock_gen = 0;  // the link's world-clock count at arrival
  double deadline = 0;  // arrival time + 2 s
};

// What the server's spawn pose does right now.
struct Spawn_Now {
  bool apply = false;  // place the ship at position/rotation now (velocity zero)
  Vec3i position;
  Quat rotation;
};

// Takes the link's spawn pose after a new manifest. An absolute pose (empty
// frame code) is applied at once; a body-relative one replaces `pending`
// (taking over the frame text, which the caller clears on the link) and the
// default spawn stays for now. The caller clears the link's has-spawn flag.
Spawn_Now spawn_take_server_pose(bool has_spawn, Vec3d p, Quat q, std::string& frame, bool landed,
                                 int64_t clock_gen, double now, Pending_Spawn& pending);

// True on the first frame a pending spawn may be resolved: a new world-clock
// message has arrived, or its 2 s are up.
bool spawn_pending_due(const Pending_Spawn& pending, int64_t clock_gen, double now);

// A resolved body-relative spawn.
struct Spawn_Resolved {
  bool found = false;  // false: the frame is not in this scene; keep the default spawn
  int64_t body = -1;
  Vec3i position;  // world, mm
  Quat rotation;  // world
  // Landed on a planet or moon: enter the landed state with this body-frame
  // direction and rest radius (the body-frame rotation is the pending one).
  bool landed = false;
  Vec3d up_body;
  double rest_radius = 0;
};

// Resolves and clears `pending` against the scene, logging the result.
Spawn_Resolved spawn_resolve(const System_Scene& scene, Pending_Spawn& pending);
