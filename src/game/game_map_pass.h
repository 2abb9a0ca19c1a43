// The maps' branch of the world pass (step 31): whichever map is up is drawn
// in place of the flight world, with its clicks taken as it is drawn (a
// surface map's waypoint handed to the cruise, a chart's star chosen, the
// preview asked for). Main thread only.
#pragma once

struct Game;
struct Render_Frame;
struct Camera;

// False when no map is up (the flight world is drawn instead).
bool game_map_world_pass(Game& g, Render_Frame& frame, const Camera& camera);
