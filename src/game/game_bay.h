// The frame loop's side of the fitting bay: whether it is shown, the refresh
// and pointer step, and its camera, lighting and world-pass branch.
//
// Where the loop calls it:
//   after the events (3):   game_bay_step
//   GPU frame (30):         game_bay_camera, game_bay_lighting
//   world pass (31):        game_bay_world_pass
#pragma once

#include "render/renderer.h"

struct Bay_State;
struct Game;
struct Scene_Lighting;

// The bay is shown while it is open and the ship docked.
bool game_bay_shown(const Game& g);

// Step 3: the sockets built once the fitting view is there, then the orbit,
// the wheel, hover and a short click's pick (the slot selected, a toast).
void game_bay_step(Game& g);

// Step 30: the bay's orbit camera (about the flight camera `main`) replaces
// whatever camera was chosen, and its lighting block the scene's (no
// headlights); both only while it is `shown`.
void game_bay_camera(const Bay_State& bay, bool shown, const Camera& main, Camera& cam);
void game_bay_lighting(const Bay_State& bay, bool shown, Scene_Lighting& lighting);

// Step 31: the bay view, drawn with the meshes of the scene in use; false when
// the bay is not shown.
bool game_bay_world_pass(Game& g, Render_Frame& frame, const Camera& cam);
