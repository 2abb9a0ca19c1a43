// The terrain inputs of a scene's planets and moons.
#pragma once

#include "core/core_math.h"
#include "terrain/terrain_params.h"

struct Scene_Body;
struct System_Scene;

// The key of a planet or moon in the scene's terrain, coverage and feature maps.
Body_Key scene_body_key(const Scene_Body& body);

// The Terrain_Params of a body (planets and moons with terrain; the zero
// record for everything else), with up to four pad flats. Pure and cheap.
Terrain_Params terrain_params_for(const System_Scene& scene, const Scene_Body& body);

// Terrain height in metres at (lat, lon) of the body; 0 without terrain.
double scene_ground_height(const System_Scene& scene, const Scene_Body& body, double lat_rad, double lon_rad);

// Ground a landed ship rests on at (lat, lon): the terrain height, raised to
// the water surface where there is water.
double scene_rest_ground(const System_Scene& scene, const Scene_Body& body, double lat_rad, double lon_rad);

// Planets and moons whose terrain faces are asked for when the scene is
// built for drawing (in body order); the others' are asked for as they come
// near (terrain_prepare_body).
constexpr int64_t kTerrainFacesAtBuildMax = 8;

// Hands the six level-0 faces of the scene's first kTerrainFacesAtBuildMax
// planets and moons with terrain to the scene's terrain workers (started
// here), so that none has to be built on the main thread when the ship
// arrives.
void terrain_prepare_scene(System_Scene& scene);
// The same for one body (params: its terrain_params_for); once per body.
void terrain_prepare_body(System_Scene& scene, const Scene_Body& body, const Terrain_Params& params);

// Stops the scene's terrain workers (the scene's destruction).
void terrain_builder_destroy(System_Scene& scene);
