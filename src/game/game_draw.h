// The GPU frame of the main loop: the frame's lighting block (headlights,
// shadow range), the cockpit console's inputs, and the activities' part of
// the world pass (view/activity_draw.h draws it from the game's records).
#pragma once

#include "core/core_math.h"
#include "flight/flight_ship.h"
#include "render/lighting.h"
#include "view/cockpit.h"

struct Camera;
struct Game;

// The ship's two headlights as spot lights, relative to `camera` (mm), while
// the block has room; a full block takes none, one with 15 only the left.
void add_ship_headlights(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera);

// The lighting block of a frame with a loaded star system: origin at the
// ship, shadow range from the ground clearance (-1 unknown: the renderer's
// default), no lights but the headlights (when on and not in the bay).
void frame_lighting_setup(Scene_Lighting& lighting, const Ship_State& ship, Vec3i camera, double ground_clearance,
                          bool headlights);

// The speed gauge: the speed along the nose over `max_speed`, 0..1; moving
// backwards, minus the backward speed over 0.35 `max_speed`, -1..0.
float cockpit_speed_fraction(const Ship_State& ship, float max_speed);

// The change of speed since the last cockpit frame over the simulation step
// (at least 1e-4 s); 0 on the first. Records `speed` for the next frame.
float cockpit_acceleration(double& last_speed, double speed, float step);

// Whether the world pass draws the console: the cockpit view with no map,
// menu or bay over it, and a scene (star system or demo) to take the cube from.
bool game_cockpit_shown(Game& g);

// The console's inputs of this frame, from the loop's records.
void game_cockpit_fill(Game& g, Cockpit_View& v);

// The console of the cockpit view, when shown; after the world draws.
void game_cockpit_draw(Game& g, Renderer& renderer, Render_Frame& frame);

// The other players' ships in the normal world, at this frame's poses
// (World_State::remote_poses); during a race the roster's players are left
// to the race.
void activity_remote_ships_draw(Game& g, Renderer& renderer, Render_Frame& frame, const Camera& camera);

// The activities' part of the normal world: the other ships, then the race.
void game_activity_draw(Game& g, Renderer& renderer, Render_Frame& frame, const Camera& camera);
