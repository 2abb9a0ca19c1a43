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

// Stops the scene's terrain workers (the scene's destruction).
void terrain_builder_destroy(System_Scene& scene);
