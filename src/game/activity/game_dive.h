// The frame's side of a dive: the start from the server's offer (step 13),
// what the fixed steps hand back (the result to send, the view back to the
// cockpit), the pilot's abort on the Dock key, the Fire action and the dive
// view of the world pass with the record it draws. A run left without a result (EXIT TO LOGIN,
// shutdown) is simply freed (dive_free).
#pragma once

#include <string>
#include <vector>

struct Game;
struct Render_Frame;
struct Scene_Lighting;
struct Camera;
struct Dive;
struct Dive_Draw;
struct Dive_Level;
struct Dive_Shot;
struct Level_Box;
struct Level_Shot;

// What the fixed steps of one frame report about a running dive.
struct Dive_Step_Out {
  std::string result;   // the "dive_result" message to send, empty when none
  bool purged = false;  // the run ended "purged": the view returns to the cockpit
};

bool game_dive_active(const Game& g);

// Step 13: a dive offer on the link starts a run (with the link ok); the
// offer text is cleared whatever happened. A run that begins turns the view
// back to the cockpit.
void game_dive_start(Game& g);

// Fire during a dive: the Fire action held (keyboard, script, joystick
// button), or the left mouse button while the pointer is captured for flight.
bool game_dive_fire_held(Game& g);

// After the fixed steps: the result goes to the server, and a purged run
// returns the view to the cockpit.
void game_dive_after_steps(Game& g, const Dive_Step_Out& out);

// The Dock key during a dive: sends "aborted" and puts the ship back. True
// when a dive was running (the key is then used up).
bool game_dive_abort(Game& g);

// Branch 5 of the world pass: the dive view replaces the star system while a
// dive runs and a scene is loaded. True when it drew.
bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera);

// What the dive view draws of `dive` (view/dive_draw.h), into `out`, whose
// lists keep their storage from frame to frame. The KVL level is pointed
// at, not copied: `out` is drawn in the frame it is filled.
void dive_draw_fill(Dive_Draw& out, const Dive& dive);
// The boxes of a generated level and a list of shots as the interiors'
// drawing takes them (shared with the ghost run's record).
void level_boxes_fill(std::vector<Level_Box>& out, const Dive_Level& level);
void level_shots_fill(std::vector<Level_Shot>& out, const std::vector<Dive_Shot>& shots);
