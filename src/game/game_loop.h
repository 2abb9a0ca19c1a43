// The windowed game's loop: start-up, the per-frame loop in its fixed order,
// and shutdown. The records it drives are `Game` (game/game.h) and the
// session in it; each numbered step hands the session's steps the records
// they read and write.
#pragma once

#include <cstdint>

struct App;
struct Flight_Events;
struct Game;
struct Gpu_Command_Buffer;
struct Gpu_Texture;
struct Loop_Clock;
enum class Cruise_Phase : int64_t;

// Start-up before the first frame; false after a failure that was logged
// (the caller ends with 1).
bool game_startup(Game& g, App& app);

// The part of the start-up after the window: login fields, the per-run
// records, the start-up scene and the spawn point, the running flag. (Tests
// call it with settings of their own and no window.)
bool game_create_records(Game& g, App& app);
// One pass of the loop: steps 1 to 29, then the GPU frame and the pacing.
void game_frame(Game& g, const Loop_Clock& clock);
// Steps 1 to 29 (everything but the GPU frame).
void game_frame_update(Game& g);
// Steps 30 (after the target is acquired) to 32 without the submission: the
// lighting and camera, the world pass, the renderer's passes and the overlay
// into `target`. False when the renderer cannot begin the frame.
bool game_draw_world(Game& g, Gpu_Command_Buffer* cmd, Gpu_Texture* target, uint32_t w, uint32_t h);
// Shutdown after the last frame, in the fixed order.
void game_shutdown(Game& g);

// Step 27 carries out what the menu recorded (Game::shell_req): LAUNCH (the
// menu open), then EXIT TO LOGIN, then QUIT. Its parts, open to tests:
// LAUNCH: a pilot name is needed; with a server the link connects (a failure
// stays in the menu with its status); then the menu closes, the start-up
// sound fades and the settings are saved.
void game_launch(Game& g);
// Step 7: the world state (world_state_update), then the game's side of it:
// the camera with a ship the server's spawn placed, the pads of a new hull.
void game_world_step(Game& g);

// EXIT TO LOGIN: the link ended, the other ships' poses dropped, the
// activities ended, the cruise drive reset, the map closed, the cockpit view,
// no dock hold; the menu opens on the login page.
void game_exit_to_login(Game& g);
// The activities' own ends (dive, ghost run, race), without results: in EXIT
// TO LOGIN and at shutdown.
void game_end_activities(Game& g);

// The cruise cue sounds on a change of phase.
void cruise_cue_update(Cruise_Phase phase, Cruise_Phase& cue_state, Flight_Events& events);
// The window's fullscreen state as it opened: fullscreen unless `--windowed`
// (or the software profile, or the setting) kept it windowed.
void game_window_opened(Game& g, const App& app);
