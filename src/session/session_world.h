// The world-state step of each frame: the game clock, the loaded system's
// bodies moved to it, the server's survey and ground names folded in, the
// surface features the ship flies over reported, the ground under it marked
// as surveyed, a pending server spawn applied, a docked ship held at its
// station, the mass lock, a landed ship kept on its turning body, props on
// their planets' orbits, and the few server-driven updates (cruise limits,
// the announcement chime, the hull, machine-site states).
//
// The loop calls world_state_update once per frame, after the events and the
// pointer step and before the link step, and world_remote_poses once per
// frame after the link's step and the activity starts, just before the
// colliders are taken. The link step writes `pending` and
// `first_frame_pending` when it builds a new system, and clears the dock
// body. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "session/session.h"
#include "world/remote_poses.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"
#include "world/scene_surface.h"

struct Flight_Events;
struct Flight_Frame;
struct Remote_Ship;
struct Scene_Body;
struct Scene_Set;
struct Ship_State;
struct System_Scene;

// The live star system of the scene set, or null.

// Puts the ship at rest at a pose. (The game puts its camera there too.)
void world_place_ship(Ship_State& ship, Vec3i position, Quat rotation);

// What a world-state step tells the game.
struct World_Step_Out {
  bool ship_placed = false;   // a server spawn moved the ship: the camera goes with it
  bool hull_changed = false;  // a new hull: its pads start afresh
};

// One frame of the world state. Without a scene only the clock and the
// server-driven updates run, and a landed ship stays as it was.
World_Step_Out world_state_update(Session_Run& run, Session_System& system, Session_Connection& connection,
                                  const Session_Activity& activity, Session_Tick tick);

// Where a ship is shown at `now`: half a second behind its newest sample,
// between its two samples, relative to its anchor body when it has one.
// `bodies` may be empty (no scene).
World_Pose remote_ship_pose(const Remote_Ship& ship, double now, std::span<const Scene_Body> bodies);

// This frame's list of the other ships' poses, one per ship of the link at
// the frame clock, relative to the loaded scene's bodies (none without a
// scene). The colliders, the HUD's markers, the attack key, the ship drawing,
// the cockpit and the system map read it.
void world_remote_poses(Session_Connection& connection, const Scene_Set& scenes, double now);
