// One run's simulation, in the records it lives in, grouped by how long each
// lives: the run (start-up to shutdown), the connection (a login to the
// link's end), the star system (one manifest) and the activity (a dive, a
// ghost run or a race), each group reset whole at its end.
#pragma once

#include "flight/flight_ship.h"
#include "session/session_dive.h"
#include "session/session_flight.h"
#include "session/session_ghost.h"
#include "session/session_race.h"
#include "session/session_scenes.h"

struct Session_Run {
  Scene_Set scenes;     // the star system, the demo flag, the preview, the retired scenes
  Flight_Frame flight;  // the ship, hulls, tunings, throttle, assist, lock, cruise, landing
  // What the frame raised for the pilot (the game's outbox): the toasts go to
  // the link's list, the sounds to the audio.
  Flight_Events events;
};
struct Session_Connection {};
struct Session_System {};

struct Session_Activity {
  Dive dive;        // a combat run inside a facility, while one is on
  Ghost_Run ghost;  // a ghost run against a sealed facility (Ghost_Phase::None: none)
  Ghost_Requests ghost_requests;  // Interact and the duel's pulse, taken by the next ride step
  Race_Frame race;                // a race of the game server, while one is on
};

struct Session {
  Session_Run run;
  Session_Connection connection;
  Session_System system;
  Session_Activity activity;
};

// Leaving for the login page or shutting down: the dive and the ghost run
// are freed (no result is sent for either), and the race ends.
void session_activity_end(Session_Activity& activity);
