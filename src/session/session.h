// One run's simulation, in the records it lives in, grouped by how long each
// lives: the run (start-up to shutdown), the connection (a login to the
// link's end), the star system (one manifest) and the activity (a dive or a
// ghost run), each group reset whole at its end.
#pragma once

#include "session/session_dive.h"
#include "session/session_ghost.h"
#include "session/session_scenes.h"

struct Session_Run {
  Scene_Set scenes;  // the star system, the demo flag, the preview, the retired scenes
};
struct Session_Connection {};
struct Session_System {};

struct Session_Activity {
  Dive dive;        // a combat run inside a facility, while one is on
  Ghost_Run ghost;  // a ghost run against a sealed facility (Ghost_Phase::None: none)
};

struct Session {
  Session_Run run;
  Session_Connection connection;
  Session_System system;
  Session_Activity activity;
};

// Leaving for the login page or shutting down: the dive and the ghost run
// are freed, and no result is sent for either.
void session_activity_end(Session_Activity& activity);
