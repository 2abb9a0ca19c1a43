// Per-frame drawing of a loaded star system: the sun and its apparent size,
// the sky, the atmosphere and terrain body the lighting should know about,
// the planets and moons that can eclipse the sun, and every body as a few
// lit meshes chosen by its kind. Planets and moons close to the camera are
// handed to the terrain.
//
// How the game loop calls it (main thread, world pass): after
// renderer_begin_frame, while a system scene is live,
//   system_scene_draw(scene, scene_gpu, renderer, frame, camera, game_time, false);
//   if (views.orbit_lines) scene_orbit_lines_draw(scene, renderer, camera, game_time);
// then renderer_draw_world. Near terrain is built on the calling thread while
// the global frame_dt is 0 (the render checks), else by the terrain workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core_math.h"

struct System_Scene;
struct Scene_Body;
struct Scene_Gpu;
struct Renderer;
struct Render_Frame;
struct Camera;

// The whole scene for one frame, after swapping in its finished surface
// bakes. Writes the sun direction of the scene's own lighting block (in
// `gpu`) and, in the frame's copy, the sun, atmosphere, terrain body,
// eclipsers and sun angular radius; queues every body and belt rock (of a
// scene of more than kSceneDrawnBodiesMax, those of scene_drawn_bodies).
// `sphere_only`: planets and moons draw as textured spheres even up close
// (the surface map from far out). `drawn_max` lowers the count such a large
// scene draws (see kSceneDrawnBodiesStep).
void system_scene_draw(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame,
                       const Camera& camera, double t, bool sphere_only, size_t drawn_max = SIZE_MAX);

// A scene of more bodies and belt rocks together than this draws, each
// frame, its stars and those others in view nearest the camera, this many in
// all, so that a frame's work does not grow with the manifest (a manifest may
// list 4,096 of each kind).
constexpr size_t kSceneDrawnBodiesMax = 4096;
// Those bodies, in the scene's order (bodies, then belt rocks); at most
// `most` of them (at most kSceneDrawnBodiesMax), the stars always.
std::vector<const Scene_Body*> scene_drawn_bodies(const System_Scene& scene, const Mat4& view_proj,
                                                  const Camera& camera, size_t most = kSceneDrawnBodiesMax);
// How many more of them each frame draws after such a scene goes live: the
// software Vulkan driver grows its memory for the draws of the first frame
// that has them, and a frame that went at once from none to thousands took
// several times the usual frame. The nearest come first.
constexpr size_t kSceneDrawnBodiesStep = 512;

// One body (an entry of bodies or belt_rocks): points the frame's sun
// direction from the star to the body (the star keeps it), then queues the
// body's meshes. t drives the pulse of rebuilding machine sites.
void system_scene_draw_body(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame,
                            const Camera& camera, const Scene_Body& body, double t, bool sphere_only);

// Planet orbit ellipses and moon orbit circles at game time t (seconds since
// the Unix epoch; t <= 0 places planets at their epoch anomaly).
void scene_orbit_lines_draw(const System_Scene& scene, Renderer& renderer, const Camera& camera, double t);

// ---- pieces of the above, for tests

// The rotation that takes +y to the unit vector u (a pad's up).
Quat pad_up_rotation(Vec3 u);
// Facility beacon and pad light sizes (metres) seen from d metres.
float facility_beacon_size(double d);
float pad_light_size(double d);
