// The frame's side of online play: the connect, the position report the link
// sends, a new star system from the server with the ship at its spawn pose,
// the other ships tied to their bodies, collided with and drawn, and what the
// link reports about the session, the loadout, respawns and sound cues.
//
// Where the loop calls it, in frame order:
//   start-up, script without the menu:  game_link_startup_connect
//   link step (step 10):                game_link_update
//   before the fixed steps (step 15):   game_link_colliders
//   after docking (after step 12):      game_link_after_dock
//   after the activity starts (13):     game_link_cues
//   world pass:                         activity_remote_ships_draw
//                                       (game_draw.h)
//   shutdown, after the scenes:         link_destroy
// Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "flight/flight_collide.h"
#include "session/session.h"
#include "world/scene_frames.h"

struct App;
struct Game;
struct Link;
struct Settings;
struct Ship_State;
struct System_Scene;
struct Renderer;
struct Render_Frame;
struct Camera;

constexpr size_t kStatusTextMax = 127;
constexpr uint32_t kCoreToastColour = 0xff5ac8ffu;
constexpr float kCueVolume = 0.5f;
constexpr float kAlarmVolume = 0.6f;

// The link is up: a connect completed and the link was not ended since.
bool game_link_up(const Game& g);

// The start-up connect of a scripted start without the menu: the player
// "pilot" when none was given. False after "cannot reach %s" (the caller
// ends with 1).
bool game_link_startup_connect(Game& g, App& app);

// The login page's connect: the settings' pilot and server, the run's mode
// and the typed password. The menu's status text: empty on success.
std::string game_link_connect(Game& g, std::string_view password);
// "CANNOT REACH %s - %s" (with the link's error) or "CANNOT REACH %s", cut to
// 127 bytes.
std::string connect_status_text(std::string_view server, std::string_view error);

// The report inputs for a ship flying at `reference` (-1 none): the body's
// frame code and the offset from it; for planets and moons also the pose in
// the body's turning frame.
Pos_Report pos_report_inputs(const System_Scene* scene, int64_t reference, const Ship_State& ship, bool landed);

// The link step: the report inputs, link_update, a new system (which queues
// a body-relative spawn for the world-state step), the other ships' anchors
// and the session outcome.
void game_link_update(Game& g);

// After docking: a new loadout and a respawn.
void game_link_after_dock(Game& g);

// The link's sound cues, then the police alarm, into the frame's sounds.
void game_link_cues(Game& g);

// The other ships the collision passes hold the ship out of: every one not
// docked, at its pose for this frame (with a scene; none without).
std::span<const Collider_Ship> game_link_colliders(Game& g);

