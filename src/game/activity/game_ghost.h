// The frame's side of a ghost run: the views of the world pass and the duel
// text. The run's rules are session/session_ghost.h; the camera on the
// crawler is game/game_camera.h.
#pragma once

#include <cstdint>

struct Game;
struct Camera;
struct Render_Frame;
struct Scene_Lighting;
enum class Ghost_Phase : uint8_t;

Ghost_Phase game_ghost_phase(const Game& g);

// The world pass while riding, with a scene: the ride's view replaces the world.
bool game_ghost_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera);
// The approach and planted phases inside the normal world: defence shots and
// the transceiver.
void game_ghost_world_objects(Game& g, Render_Frame& frame, const Camera& camera);
// The duel's four lines, whenever a duel runs.
void game_ghost_duel_text(Game& g);
