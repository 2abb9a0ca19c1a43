// The flight frame of the main loop: the pilot's command (session_command.h)
// turned into the frame's Flight_Input, and the ship advanced in fixed steps
// of 1/60 s by whichever mode moves it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/core_math.h"
#include "flight/flight_alloc.h"
#include "flight/flight_collide.h"
#include "flight/flight_cruise.h"
#include "flight/flight_landing.h"
#include "flight/flight_masslock.h"
#include "flight/flight_ship.h"
#include "session/session_command.h"
#include "session/session_dive.h"
#include "session/session_ghost.h"

struct Dive;
struct Ghost_Run;
struct Race_Frame;
struct System_Scene;

// The ship and everything the flight frame keeps for the run.
struct Flight_Frame {
  Ship_State ship;
  Flight_Input input;
  Flight_Tuning tuning{};           // normal flight
  Flight_Tuning tuning_activity{};  // dives and races
  Ship_Def hull;                    // the player's hull
  Ship_Def hull_spare;              // the second default hull built at start-up
  bool mule = false;
  float throttle = 0;  // -0.35 .. 1
  bool assist = true;  // the pilot's flight-assist toggle
  float step_accumulator = 0;
  Vec3i previous_position;
  bool flying = false;
  Landing_State land;
  Cruise_State cruise;
  Collision_Hit last_contact;
  Mass_Lock lock;  // the reference body
};

// What one frame hands to the flight frame.
struct Flight_Context {
  float dt = 0;  // the frame's simulation step (clamped)
  bool docked = false;
  bool link_up = false;
  System_Scene* scene = nullptr;  // the loaded star-system scene, or null
  std::span<const Collider_Ship> ships;  // other ships the collisions hold the ship out of
  double game_time = 0;
  Flight_Events* events = nullptr;
  // A running dive flies the ship in its own mode (null: none); the frame
  // time, and what its steps hand back. The command's Fire counts while a
  // dive runs or the ghost ride is on.
  Dive* dive = nullptr;
  double now = 0;
  Dive_Step_Out dive_out;
  // A ghost run (null: none): the approach and planted phases step after the
  // ship's step and its collisions; riding moves the crawler in place of the
  // ship's step, taking the key requests.
  Ghost_Run* ghost = nullptr;
  Ghost_Requests* ghost_requests = nullptr;
  Ghost_Step_Out ghost_out;
  // A race whose world is ready moves the ship through that world (null: none).
  Race_Frame* race = nullptr;
  // The key bound to Cruise as the platform calls it, for the arrival hint.
  std::string cruise_key;
};

// Start-up values: identity orientation, both hulls the default, tunings at
// their start values.
void flight_frame_create(Flight_Frame& f);
void flight_frame_destroy(Flight_Frame& f);

// The Cruise action: with a star-system scene and not docked.
void flight_cruise_key(Flight_Frame& f, const System_Scene* scene, bool docked);

// Height above the ground of the body that rules the lock and the air, when
// it has terrain and the ship is between 1 m and 1.5 radii from its centre;
// -1 otherwise.
double flight_ground_clearance(const Flight_Frame& f, const System_Scene* scene);

// Once per frame: builds `f.input` and the throttle, lever and landed state.
void flight_input_update(Flight_Frame& f, const Pilot_Command& cmd, Flight_Context& cx);
// Once per frame after the input: the fixed steps due from the accumulator.
// Returns the number of steps run.
int flight_step_loop(Flight_Frame& f, const Pilot_Command& cmd, Flight_Context& cx);
