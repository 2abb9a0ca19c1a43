// The GPU side of the star systems the simulation holds (session's
// Scene_Set): one Scene_Gpu per scene the set built, the demo scene's meshes
// and lighting, and the orbit-lines switch.
//
// The windowed loop owns one Scene_Views for the whole run and calls, on the
// main thread:
//   start-up, after scene_set_startup:   scene_views_catch_up
//   each frame, first thing:             scene_views_frame_head
//   after the link step:                 scene_views_catch_up
//   at the head of the GPU frame:        scene_views_catch_up
//   world pass, after begin_frame:       scene_views_draw
//   the Orbit_Lines action:              scene_views_toggle_orbit_lines (the toast text)
//   shutdown, before scene_set_shutdown: scene_views_shutdown
//
// A record is made for each live scene and preview the set built since the
// last catch-up: its pixels uploaded and, for the live scene with a device,
// its bodies' terrain faces handed to its terrain workers (terrain_prepare).
// The record of a system built on a worker (the set's ready one) is made
// before it goes live, one bounded step per catch-up (scene_gpu_create_step),
// so that no frame uploads the whole of a very large system.
// Records are freed through the gpu layer's deferred release, so a scene (or
// preview) replaced in a frame whose command buffer was already submitted is
// freed only once the GPU has finished with it: the record of a system the set
// destroyed at the next catch-up, those of retired scenes at the frame head.
#pragma once

#include <cstdint>
#include <vector>

#include "view/scene_demo.h"
#include "view/scene_gpu.h"

struct Scene_Set;
struct Gpu_Device;
struct Renderer;
struct Render_Frame;
struct Camera;

// A record whose scene is no longer the set's live one or its preview.
struct Scene_Gpu_Parked {
  uint64_t stamp = 0;
  Scene_Gpu gpu;
};

struct Scene_Views {
  Scene_Gpu scene_gpu;  // the record of the set's live scene, or of its ready one while it is made
  uint64_t scene_stamp = 0;  // the scene it was made for (0: none)
  uint64_t announced = 0;  // the live scene whose "scene: built" line was logged
  uint64_t drawn_stamp = 0;  // the live scene drawn last
  size_t drawn_frames = 0;  // the frames it has been drawn in
  Scene_Gpu preview_gpu;  // the record of the set's preview
  uint64_t preview_stamp = 0;
  std::vector<Scene_Gpu_Parked> parked;  // records of retired scenes, waiting for the frame head
  Demo_Scene demo;
  bool demo_made = false;
  bool orbit_lines = true;
};

// The record of the set's live scene, or null without one (or while it is
// not complete).
Scene_Gpu* scene_views_live(Scene_Views& views, const Scene_Set& set);
// The record of the set's preview, or null without one.
Scene_Gpu* scene_views_preview(Scene_Views& views, const Scene_Set& set);

// Frees the records of scenes the set no longer holds, and makes those of
// the live scene, the preview and the demo that have none yet.
void scene_views_catch_up(Scene_Views& views, Scene_Set& set, Gpu_Device* device);

// Frame head: every retired scene goes, the last retired first (its terrain
// workers stopped, its patches and record freed, then the set destroys it);
// then the catch-up.
void scene_views_frame_head(Scene_Views& views, Scene_Set& set, Gpu_Device* device);

// The world pass: the live system (and its orbit lines when on), else the
// demo, else only a sky with a fixed sun. t is the game time. A system of
// more than kSceneDrawnBodiesMax bodies draws kSceneDrawnBodiesStep more of
// them each frame from the one it went live in, up to that bound.
void scene_views_draw(Scene_Views& views, Scene_Set& set, Renderer& renderer, Render_Frame& frame,
                      const Camera& camera, double t);

// Flips the orbit-lines switch; returns the toast text for it.
const char* scene_views_toggle_orbit_lines(Scene_Views& views);
// The toast colour of that text (0xAABBGGRR).
constexpr uint32_t kOrbitLinesToastColour = 0xFFDCB496u;

// Frees the demo and the records of the current scene, the preview and every
// retired scene (their terrain workers stopped first). The GPU may still be
// drawing them; the releases are deferred.
void scene_views_shutdown(Scene_Views& views, Scene_Set& set, Gpu_Device* device);
