// The frame's side of a dive: the start from the server's offer (step 13),
// what the fixed steps hand back (the result to send, the view back to the
// cockpit), the pilot's abort on the Dock key, the Fire action and the dive
// view of the world pass. A run left without a result (EXIT TO LOGIN,
// shutdown) is simply freed (dive_free).
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "view/kvl_mesh.h"
#include "world/kvl.h"

struct Game;
struct Render_Frame;
struct Scene_Lighting;
struct Camera;

// What the fixed steps of one frame report about a running dive.
struct Dive_Step_Out {
  std::string result;   // the "dive_result" message to send, empty when none
  bool purged = false;  // the run ended "purged": the view returns to the cockpit
};

// A mine's level file of more volumes than this (up to 100,000) is read, and
// its interior meshes built, on a thread of its own while the frames go on
// (on the frame loop that took seconds); then its meshes go up, at most
// kDiveUploadStepBytes a frame. Its run begins in the step 13 that uploads
// the last of them, the link still up; an offer that comes meanwhile waits.
constexpr uint32_t kDiveReadAsideVolumes = 4096;
constexpr uint64_t kDiveUploadStepBytes = uint64_t(8) << 20;

struct Dive_Level_Read {
  Kvl level;
  Kvl_Prepared meshes;
  bool has_meshes = false;  // false when the cache holds the level's set already
};

struct Dive_Reading {
  std::string offer;  // the offer text that named the file
  std::string file;
  std::future<Dive_Level_Read> job;  // valid while the file is read
  bool read = false;                 // read: `level` holds it, its meshes go up
  Kvl level;
  Kvl_Upload upload;
};

bool game_dive_active(const Game& g);

// Step 13: a dive offer on the link starts a run (with the link ok); the
// offer text is cleared whatever happened. A run that begins turns the view
// back to the cockpit.
void game_dive_start(Game& g);
// Whether a level is being read for an offer.
bool game_dive_reading(const Game& g);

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
