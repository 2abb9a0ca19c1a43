// How the player's own ship is drawn from outside: the mule with its moving
// pads, glows and sparks, any other hull as boxes.
#pragma once

#include "core/core_math.h"
#include "flight/flight_pads.h"

struct Renderer;
struct Render_Frame;
struct Camera;
struct Mesh;

// The primitive meshes of the scene in use (the cube and cylinder of unit
// size, the 48 x 32 sphere).
struct Ship_Meshes {
  const Mesh* cube = nullptr;
  const Mesh* sphere = nullptr;
  const Mesh* cylinder = nullptr;
};

// Queues the mule: hull, cab, then arm, housing and glow pad by pad, then the
// live sparks, all relative to the camera and turned with the ship.
void mule_draw(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Ship_State& ship,
               const Pad_Effects& fx, const Ship_Meshes& meshes);

// What the frame shows, for the decision whether the own ship is drawn.
struct Own_Ship_View {
  bool map_open = false;
  bool external_view = false;
  bool bay_view_showing = false;  // the bay is open and the ship docked
  bool dive_active = false;
  bool ghost_interior = false;    // the ghost run is in its riding phase
};

// The player's ship from outside: nothing unless the view is external with
// no map, bay view, dive or ghost interior, and a scene's meshes are at hand
// (null `meshes`: none). The mule steps its pad effects and draws them; any
// other hull is drawn as boxes and leaves the pad effects untouched.
void own_ship_draw(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Own_Ship_View& view,
                   const Ship_State& ship, const Ship_Def& def, bool is_mule, float dt, Pad_Effects& fx,
                   const Ship_Meshes* meshes);
