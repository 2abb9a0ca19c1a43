// The race of a run: joining from the server's offer, the roster and result
// events, the per-frame state exchange and the race's rigid-body world. Its
// sounds are the game's (game/activity/game_race.h).
//
// Where the loop calls it, in frame order:
//   activity starts (step 13):  session_race_start (join, events, the exchange)
//   fixed steps (step 15):      through Flight_Context::race
//   EXIT TO LOGIN, shutdown:    race_frame_end
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "flight/physics.h"
#include "net/net_race.h"

struct Cruise_State;
struct Link;
struct Link_Race_Event;
struct Ship_Def;
struct Ship_State;

constexpr uint32_t kRaceToastColour = 0xff96dc96u;

// The race and everything the frame keeps about it for the run.
struct Race_Frame {
  Race race;
  Race_Physics physics;
  int64_t last_countdown = -1;  // -1 while no race runs
  Race_Phase last_phase = Race_Phase::Waiting;
  int64_t last_rings = 0;
};

// What a join hands to the race's world: the hull, the ship and its cruise
// drive (stopped once the world is built, so the body and the ship agree).
struct Race_Join_Ship {
  const Ship_Def* hull = nullptr;
  Ship_State* ship = nullptr;
  Cruise_State* cruise = nullptr;
};

// The race is under way and the ship flies through its world.
bool race_world_ready(const Race_Frame& rf);

// Starts a race from an offer text against `server` (the address the link
// was opened with): "RACE JOINED - fly the rings!", then the race's world
// (any earlier one destroyed first). A failed world leaves the race flown
// with the normal ship step. False, with nothing running, when the offer or
// the endpoint is bad.
bool race_frame_join(Race_Frame& rf, std::string_view server, std::string_view offer, const Race_Join_Ship& js,
                     Link& link, double now);

// The link's race events in order ("race_roster", "race_result"; others
// dropped); the list is emptied.
void race_frame_events(Race_Frame& rf, std::vector<Link_Race_Event>& events, Link& link, double now);

// Destroys the world and ends the race; the frame state back to no race.
void race_frame_end(Race_Frame& rf);

// Step 13 (with the link ok): a new offer joins against `server` (the offer
// text is dropped either way), the events are applied, the own state goes
// out and the server's come in (the ship of `js`).
void session_race_start(Race_Frame& rf, Link& link, const Race_Join_Ship& js, std::string_view server, bool link_ok,
                        double now);
