// Docking's rules: the station a docked ship is held to, the station's views
// asked for and the survey filed on the first docked frame, and jump gates.
//
// Where the loop calls it, in frame order:
//   before the world state (step 6):      dock_body_choose
//   after the link step (step 12):        dock_link_step
// The hold itself is part of the world-state step; the station window's
// choices are the game's (game_station.h). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "flight/flight_cruise.h"
#include "net/dock.h"

struct Link;
struct Session_Activity;
struct Session_Connection;
struct Session_System;
struct Ship_State;
struct System_Scene;

constexpr double kGateReachM = 260.0;
constexpr double kGateCooldownS = 6.0;
constexpr uint32_t kGateToastColour = 0xff96dc96u;

// The nearest body of kind Station to `ship` (the first wins ties), -1 none.
int64_t dock_nearest_station(const System_Scene& scene, Vec3i ship);

// The first gate in body order with a target system within 260 m of `ship`,
// -1 none.
int64_t gate_in_reach(const System_Scene& scene, Vec3i ship);

// Docked at a station with no dock body yet: the nearest station of `scene`
// (the live system, null none) becomes it, at the ship's present offset.
// Pads never get one.
void dock_body_choose(Session_System& system, const Session_Connection& connection, const System_Scene* scene,
                      const Ship_State& ship);

// Gate jumps, then on the first docked frame the station's views and the
// survey filing; remembers whether the ship was docked. `now`: the frame time.
void dock_link_step(Session_Connection& connection, const Session_Activity& activity, System_Scene* scene,
                    const Ship_State& ship, Cruise_Phase cruise, double now);

// The views the station window shows on `tab` (0 MARKET, 1 SHIPYARD, 2
// FITTING): the fitting view while the bay is open, the market and contracts
// at a pad or on any tab but 1 and 2.
Dock_Views dock_window_views(int64_t tab, bool bay_open, bool pad);

// Docked, with the link up, ok and not lost: each of `views` not yet asked
// for in this docking is asked for now (so a tab kept from an earlier
// docking gets its view, once).
void dock_views_ask(Session_Connection& connection, const Dock_Views& views);

// The views asked for in this docking that have not come yet (none while
// the link cannot bring them): the window says it waits for them.
Dock_Views dock_views_waiting(const Session_Connection& connection);

// Each text sent to the server, in order.
void dock_send_all(Link& link, const std::vector<std::string>& texts);
