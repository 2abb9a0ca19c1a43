// The terrain inputs of a scene's planets and moons.
#pragma once

#include "core/core_math.h"
#include "terrain/terrain_params.h"

struct Gpu_Device;
struct Renderer;
struct Render_Frame;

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

// The scene's entry: the body's patches live in the scene's terrain map and
// are built by its worker pool. body_rotation is the body's world
// orientation (tilt x spin); params its terrain_params_for.
void terrain_draw_body(System_Scene& scene, Renderer& renderer, Render_Frame& frame, Vec3i camera_mm,
                       const Scene_Body& body, Quat body_rotation, const Terrain_Params& params);

// The scene's destruction calls these two, in this order.
void terrain_builder_destroy(System_Scene& scene);
void terrain_destroy(System_Scene& scene, Gpu_Device* device);
