// The frame's side of a dive: the start from the server's offer (step 13),
// with a large level read beside the frames and its meshes uploaded, and the
// dive view of the world pass. The run's rules are session/session_dive.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "game/activity/game_dive_read.h"

struct Game;
struct Render_Frame;
struct Scene_Lighting;
struct Camera;

bool game_dive_active(const Game& g);

// Step 13: a dive offer on the link starts a run (with the link ok); the
// offer text is cleared whatever happened. A run that begins turns the view
// back to the cockpit.
void game_dive_start(Game& g);
// Whether a level is being read for an offer (of this session).
bool game_dive_reading(const Game& g);
// Reads dropped with their offer whose threads have not ended yet (their
// results are discarded when they do).
size_t game_dive_reads_dropped(const Game& g);
// Shutdown: the read in hand is dropped, and every reading thread is waited
// for (each ends by itself: nothing it writes to goes before it).
void game_dive_reads_end(Game& g);
// How far that read has gone, 0 to 100; -1 when no level is being read.
int game_dive_reading_percent(const Game& g);

// Branch 5 of the world pass: the dive view replaces the star system while a
// dive runs and a scene is loaded. True when it drew.
bool game_dive_world_pass(Game& g, Render_Frame& frame, Scene_Lighting& lighting, const Camera& camera);
