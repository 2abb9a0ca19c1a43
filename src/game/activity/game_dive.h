// The frame's side of a dive: the start from the server's offer (step 13),
// with a large level read beside the frames and its meshes uploaded, and the
// dive view of the world pass. The run's rules are session/session_dive.h.
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "view/kvl_mesh.h"
#include "world/kvl.h"

struct Game;
struct Render_Frame;
struct Scene_Lighting;
struct Camera;

// A level read aside (kDiveReadAsideVolumes) goes up at most
// kDiveUploadStepBytes a frame.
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

// Branch 5 of the world pass: the dive view replaces the star system while a
// dive runs and a scene is loaded. True when it drew.
bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera);
