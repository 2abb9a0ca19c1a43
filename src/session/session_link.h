// The session's side of online play: the position report the link sends, a
// new star system from the server with the ship at its spawn pose, the other
// ships tied to their bodies and collided with, and what the link reports
// about the session, the loadout, respawns and sound cues.
//
// Where the loop calls it, in frame order:
//   start-up, script without the menu:  game_link_startup_connect (game/)
//   link step (step 10):                game_link_update (session_link_update,
//                                       the map's reset, session_link_new_system,
//                                       the peek, session_link_finish)
//   before the fixed steps (step 15):   session_link_colliders
//   after docking (after step 12):      session_link_after_dock
//   after the activity starts (13):     session_link_cues
//   world pass:                         activity_remote_ships_draw
//                                       (game_draw.h)
//   shutdown, after the scenes:         link_destroy
// Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "flight/flight_collide.h"
#include "session/session.h"
#include "world/scene_frames.h"

struct Link;
struct Settings;
struct Ship_State;
struct System_Scene;
struct Renderer;
struct Render_Frame;
struct Camera;
struct Flight_Events;
struct Flight_Frame;
struct Gpu_Device;
struct Scene_Set;

constexpr size_t kStatusTextMax = 127;
constexpr uint32_t kCoreToastColour = 0xff5ac8ffu;
constexpr float kCueVolume = 0.5f;
constexpr float kAlarmVolume = 0.6f;

// The report inputs for a ship flying at `reference` (-1 none): the body's
// frame code and the offset from it; for planets and moons also the pose in
// the body's turning frame.
Pos_Report pos_report_inputs(const System_Scene* scene, int64_t reference, const Ship_State& ship, bool landed);

// What the link step's first call tells the game.
struct Link_Step_Out {
  bool new_system = false;   // a manifest came: the game resets its maps, then session_link_new_system
  bool ship_placed = false;  // a system built beside the frames placed the ship: the camera goes with it
};

// The link step, first call: the report inputs, a system built beside the
// frames, link_update. (`nav_key`: the key bound to Nav_Cycle, which a toast
// may name.)
Link_Step_Out session_link_update(Session_System& system, Session_Connection& connection, Flight_Frame& flight,
                                  Scene_Set& scenes, std::string_view nav_key, Session_Tick tick);

// A new manifest replaces the system (which queues a body-relative spawn for
// the world-state step). True when it was built and the ship placed.
bool session_link_new_system(Session_System& system, Session_Connection& connection, Flight_Frame& flight,
                             Scene_Set& scenes, double now);

// "CANNOT REACH %s - %s" (with the connect status) or "CANNOT REACH %s", cut
// to 127 bytes: the login page's text for a server the game could not log in to.
std::string connect_status_text(std::string_view server, std::string_view error);

// What the end of the link step tells the login page.
struct Link_Finish {
  // A refused login or a closed session: the login page opens with this
  // status text.
  std::optional<std::string> login;
  // A login the server never answered: the login page's status line says so
  // (connect_status_text), the page opening only when the pilot goes there.
  std::optional<std::string> status;
};

// The link step's last call: the other ships' anchors and the session
// outcome. A refused login or a closed session ends the connection and
// gives the login page's status text; a lost link ends it (the pilot stays in
// flight, offline), with a status only when the welcome never came.
Link_Finish session_link_finish(Session_Connection& connection, Scene_Set& scenes);

// With the link down and nothing to fly in (a link that ended before the
// server's first system came, on a start that connected at once): the demo
// scene with the ship at its spawn, as an offline start has them. True when
// the ship was placed (the game puts its camera on it).
bool session_link_offline_scene(Scene_Set& scenes, Flight_Frame& flight);

// After docking: a new loadout and a respawn. True on a respawn (the game
// puts its camera on the ship).
bool session_link_after_dock(Session_Run& run, Session_System& system, Session_Connection& connection,
                             Flight_Frame& flight, Scene_Set& scenes, double now);

// The link's sound cues, then the police alarm, into the frame's sounds.
void session_link_cues(Session_Run& run, Session_Connection& connection, Flight_Events& events);

// The other ships the collision passes hold the ship out of: every one not
// docked, at its pose for this frame (with a scene; none without).
std::span<const Collider_Ship> session_link_colliders(Session_Connection& connection, const Scene_Set& scenes);
