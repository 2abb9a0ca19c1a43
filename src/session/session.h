// One run's simulation, in the records it lives in, grouped by how long each
// lives: the run (start-up to shutdown), the connection (a login to the
// link's end), the star system (one manifest) and the activity (a dive, a
// ghost run or a race), each group reset whole at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "flight/flight_ship.h"
#include "flight/flight_collide.h"
#include "net/dock.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "session/session_dive.h"
#include "session/session_flight.h"
#include "session/session_ghost.h"
#include "session/session_race.h"
#include "session/session_scenes.h"
#include "world/remote_poses.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"

// The frame's clock as the steps see it.
struct Session_Tick {
  double now = 0;  // s, the frame time
  float dt = 0;    // s, the frame's step
};

// The game clock the world-state step reads at the start of every frame.
struct Session_Clock {
  double game_time = 0;       // s, read at the start of every frame
  double prev_game_time = 0;  // game time of the last frame that had a scene
  double clock_interval = 0;  // game time - prev_game_time, taken with a scene
};

// A number no connection or star system record of this run had before:
// each new one takes its own, so what came in one can be told from what
// comes in the next.
uint64_t session_new_id();

struct Session_Run {
  Scene_Set scenes;     // the star system, the demo flag, the preview, the retired scenes
  Flight_Frame flight;  // the ship, hulls, tunings, throttle, assist, lock, cruise, landing
  // What the frame raised for the pilot (the game's outbox): the toasts go to
  // the link's list, the sounds to the audio.
  Flight_Events events;
  Session_Clock clock;
  // Surface features already reported; never emptied. Keyed by the system
  // id the scene was entered with (`Session_System::system_id`), which the
  // link forgets once the connection is lost.
  Touched_Features touched;
  // Kept across connections: a re-login must not sound the alarm again nor
  // repeat the "CORE" toast.
  bool police_latch = false;
  bool core_latch = false;
};

// What the "pos" report says about the frame the ship flies in.
struct Pos_Report {
  std::string fr;  // frame code, empty when none
  Vec3d off;       // m from the reference body
  Pos_Body_Block body;
};

// The frame state of the link step.
struct Link_Step {
  // False for the rest of a frame in which the session ended.
  bool link_ok = true;
  Pos_Report report;  // rebuilt every frame
  double gate_cooldown_until = 0;  // frame time before which no gate is taken
  std::vector<Collider_Ship> colliders;  // this frame's other ships
};

struct Session_Connection {
  uint64_t id = session_new_id();
  Link link;  // online play; its toasts are the game's
  Link_Step step;
  // The other players' ships at this frame's poses, in the link's order
  // (world_remote_poses). What runs before it in a frame (the keys) reads
  // the last frame's: the poses the pilot saw drawn.
  std::vector<Remote_Pose> remote_poses;
  bool docked_last_frame = false;  // to find the first docked frame
  Dock_Views views_asked;          // the station's views asked for in this docking
};

struct Session_System {
  uint64_t id = session_new_id();
  std::string system_id;      // survives the connection's end: offline flight stays in it
  Pending_Spawn pending;      // a body-relative spawn waiting for the clock (queued by the link step)
  bool first_frame_pending = false;  // the link step built a new scene in the last frame
  int64_t dock_body = -1;     // the station docked at, -1 none (chosen when docking)
  Vec3 dock_offset;           // m, the ship's offset from the dock body when it was chosen
};

struct Session_Activity {
  Dive dive;        // a combat run inside a facility, while one is on
  Ghost_Run ghost;  // a ghost run against a sealed facility (Ghost_Phase::None: none)
  Ghost_Requests ghost_requests;  // Interact and the duel's pulse, taken by the next ride step
  Race_Frame race;                // a race of the game server, while one is on
  Dive_Aside dive_aside;          // a mine's offer whose level is read beside the frames
};

struct Session {
  Session_Run run;
  Session_Connection connection;
  Session_System system;
  Session_Activity activity;
};

// Leaving for the login page or shutting down: the dive and the ghost run
// are freed (no result is sent for either), the race ends, and an offer
// whose level is being read is dropped.
void session_activity_end(Session_Activity& activity);

// The connection and the star system a dive offer comes in now.
Dive_Origin session_dive_origin(const Session& session);

// The link is up: a connect completed and the link was not ended since.
bool session_link_up(const Session_Connection& connection);

// The link's end (EXIT TO LOGIN): the link torn down and the connection's
// records back to their start.
void session_connection_end(Session_Connection& connection);
// The same for an end the link itself brought (a lost link, a refused login,
// a closed session): what it raised for the pilot and was not yet shown or
// heard, the toasts with the comms log and the sound cues, stays.
void session_connection_end_told(Session_Connection& connection);

// A new system from the server: the whole group of the old one goes (its
// id, the pending spawn, the dock body, a first frame not yet drawn). The new
// one's id and first frame are set once it is built.
void session_system_enter(Session_System& system);
