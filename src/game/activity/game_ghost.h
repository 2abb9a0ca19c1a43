// The frame's side of a ghost run: the start from the server's offer, the
// keys that drive it (Interact on the approach and while riding, Fire as the
// duel's pulse, Dock to abort), what the fixed steps hand back, the camera on
// the crawler, the views of the world pass and the duel text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Game;
struct Ghost_Run;
struct Camera;
struct Render_Frame;
struct Scene_Lighting;
enum class Ghost_Phase : uint8_t;

// The requests of the keys, consumed by each ride step.
struct Ghost_Requests {
  bool interact = false;
  bool pulse = false;  // Fire pressed while a duel runs
};

// What the fixed steps of one frame report about a ghost run.
struct Ghost_Step_Out {
  std::string result;  // the "ghost_result" message to send, empty when none
};

Ghost_Phase game_ghost_phase(const Game& g);

// Step 13, after the dive's: a ghost offer on the link (with the link ok)
// starts a run; the offer text is cleared whatever happened.
void game_ghost_start(Game& g);

// Interact: on the approach the transceiver goes out when in range; riding,
// the ride's Interact is asked for. True when the key was the run's.
bool game_ghost_interact(Game& g);
// Fire while a duel runs: one pulse for the next step.
void game_ghost_fire(Game& g);
// Dock while a run is on (any phase): "aborted" is sent. True when one was.
bool game_ghost_abort(Game& g);

// After the fixed steps: the result goes to the server.
void game_ghost_after_steps(Game& g, const Ghost_Step_Out& out);

// The main camera while riding: behind and above the crawler, turned with it.
// False when no ride is on.
bool game_ghost_camera(const Ghost_Run& run, Camera& camera);

// The world pass while riding, with a scene: the ride's view replaces the world.
bool game_ghost_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera);
// The approach and planted phases inside the normal world: defence shots and
// the transceiver.
void game_ghost_world_objects(Game& g, Render_Frame& frame, const Camera& camera);
// The duel's four lines, whenever a duel runs.
void game_ghost_duel_text(Game& g);
