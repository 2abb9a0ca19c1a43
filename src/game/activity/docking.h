// The frame's side of docking: the station a docked ship is held to, the
// station's views asked for and the survey filed on the first docked frame,
// jump gates, and the station window's choices turned into loop state and
// requests to the server.
//
// Where the loop calls it, in frame order:
//   before the world state (step 6):      dock_body_choose
//   after the link step (step 12):        dock_link_step
//   after the interface and LAUNCH (28):  docked_actions
// The hold itself is part of the world-state step. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/core_math.h"

struct Game;
struct System_Scene;
struct Ui_Actions;
struct Bay_State;

constexpr double kGateReachM = 260.0;
constexpr double kGateCooldownS = 6.0;
constexpr uint32_t kGateToastColour = 0xff96dc96u;

// The nearest body of kind Station to `ship` (the first wins ties), -1 none.
int64_t dock_nearest_station(const System_Scene& scene, Vec3i ship);

// The first gate in body order with a target system within 260 m of `ship`,
// -1 none.
int64_t gate_in_reach(const System_Scene& scene, Vec3i ship);

// Docked at a station with no dock body yet: the nearest station becomes it,
// at the ship's present offset. Pads never get one.
void dock_body_choose(Game& g);

// Gate jumps, then on the first docked frame the station's views and the
// survey filing; remembers whether the ship was docked.
void dock_link_step(Game& g);

// The station window's choices of this frame, in their fixed order: the
// dock tab, the bay, the selected slot, and the requests to the server.
void docked_actions(Game& g, const Ui_Actions& a);

// The bay socket with this id (the last when several have it), -1 none.
int64_t bay_socket_index(const Bay_State& bay, const std::string& id);
