// Which scenes exist while the game runs: the current star system (live or
// not), the demo scene of an offline start, a preview of a peeked system, and
// the previews waiting to be destroyed.
//
// The windowed loop owns one Scene_Life for the whole run and calls, on the
// main thread:
//   start-up (renderer and link up):  scene_life_startup
//       then, when scene_live: ship at default_spawn_point(*life.scene);
//       when demo_created: ship at kDemoOrigin + kDemoShipOffset, identity, at rest.
//   each frame, first thing:          scene_life_retire_previews
//   with the game time t:             scene_life_update (then the pending spawn step)
//   before link_update:               scene_life_site_states (the link's lists)
//   link_update returned true and its manifest text is not empty:
//                                     scene_life_begin_manifest; once it has built
//                                     (at once, or when scene_life_poll_build says
//                                     so) apply the default spawn, then the
//                                     server's spawn pose, and re-resolve remote
//                                     ships' anchors
//   each frame, before link_update:   scene_life_poll_build
//   while the link is up and it holds a peek answer:
//                                     scene_life_peek (on true reset the map view)
//   map closed / preview dropped:     scene_life_retire_preview
//   world pass, after begin_frame:    scene_life_draw
//   the Orbit_Lines action:           scene_life_toggle_orbit_lines (the toast text)
//   shutdown, before the link closes: scene_life_shutdown
//
// Scenes are freed through the gpu layer's deferred release, so a scene (or
// preview) replaced in a frame whose command buffer was already submitted is
// freed only once the GPU has finished with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "view/scene_demo.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

struct System_Scene;
struct Gpu_Device;
struct Renderer;
struct Render_Frame;
struct Camera;
struct Scene_Build;

// The offline demo sits one astronomical unit out along x; the ship starts
// 40 m, 10 m, 300 m off it.
constexpr Vec3i kDemoOrigin{149597870700000, 0, 0};
constexpr Vec3i kDemoShipOffset{40000, 10000, 300000};

struct Scene_Life {
  Scene_Life();
  ~Scene_Life();
  Scene_Life(const Scene_Life&) = delete;
  Scene_Life& operator=(const Scene_Life&) = delete;

  std::unique_ptr<System_Scene> scene;  // always allocated; holds a system while scene_live
  Scene_Gpu scene_gpu;  // the GPU record of `scene`
  bool scene_live = false;
  Demo_Scene demo;
  bool demo_created = false;
  std::unique_ptr<System_Scene> preview;  // none, or a built peeked system
  Scene_Gpu preview_gpu;  // the GPU record of `preview`
  std::vector<std::unique_ptr<System_Scene>> retired;  // previews to destroy at the next frame head
  std::vector<Scene_Gpu> retired_gpu;  // their GPU records, in the same order
  bool orbit_lines = true;
  std::unique_ptr<Scene_Build> building;  // the server's newest system, built on a worker thread
  std::vector<std::unique_ptr<Scene_Build>> dropped;  // older builds a newer manifest replaced
};

// Start-up choice. Connected at start: nothing yet (the server's manifest
// comes later). Else a manifest path: load it (false after the loader's
// message: the caller exits with 1). Else the demo scene at kDemoOrigin.
// A live scene built here or by scene_life_new_manifest with a device hands
// its bodies' terrain faces to its terrain workers at once (terrain_prepare).
bool scene_life_startup(Scene_Life& life, Gpu_Device* device, bool connected, const std::string& manifest_path);

// Frame head: destroys every retired preview, the last retired first.
void scene_life_retire_previews(Scene_Life& life, Gpu_Device* device);

// Moves the live scene and the preview to game time t.
void scene_life_update(Scene_Life& life, double t);

// Applies the link's machine-site states (in order) to the live scene and
// empties the list, with or without one. The destroyed site is applied and
// emptied only with a live scene; without one it waits.
void scene_life_site_states(Scene_Life& life, std::vector<Site_State_Entry>& states, std::string& destroyed_site);

// Rebuilds the current scene from a server manifest (origin 0; the sky bake
// only outside the software profile). True when it built: the scene is live
// and the preview, if any, is retired. On failure nothing remains of the old
// system and scene_live is false, so nothing reads an empty scene.
bool scene_life_new_manifest(Scene_Life& life, Gpu_Device* device, const std::string& manifest_json);

// A server's manifest up to this size is built within the frame that brings
// it, as the systems a server normally sends (a few kilobytes): its parsing
// and records take milliseconds, and its painting is held to the paint budget
// of scene_system.h. A larger one (up to the 4 MiB a manifest may hold, some
// 28,000 bodies) would hold the frame loop for seconds, so it is built on a
// worker thread while the frames go on, and only uploaded by the frame.
constexpr size_t kSceneBuildInFrameBytes = 64 * 1024;

enum class Scene_Build_State { Built, Building, Failed };

// The old system goes at once (as scene_life_new_manifest), and so does any
// build still in flight: the newest manifest wins. A manifest within
// kSceneBuildInFrameBytes is built here (Built or Failed); a larger one starts
// building on a worker (Building) and scene_life_poll_build finishes it.
Scene_Build_State scene_life_begin_manifest(Scene_Life& life, Gpu_Device* device, const std::string& manifest_json);

// Once per frame: frees the dropped builds that have finished, and finishes
// the build in flight once its worker is done: Built (the scene is uploaded
// and live, the preview retired, as after scene_life_new_manifest) or Failed
// (nothing live). Building while it is still at work, and also when none is.
Scene_Build_State scene_life_poll_build(Scene_Life& life, Gpu_Device* device);

// Whether a manifest is being built on a worker.
bool scene_life_building(const Scene_Life& life);

// Builds a preview from a peek answer (never baked). The old preview is
// retired first. Both texts are emptied, whatever the outcome, so each answer
// is used once. True when a preview now exists.
bool scene_life_peek(Scene_Life& life, Gpu_Device* device, std::string& peek_manifest, std::string& peek_system);

// The map closed or dropped the preview: it waits for the next frame head.
void scene_life_retire_preview(Scene_Life& life);

// The world pass: the live system (and its orbit lines when on), else the
// demo, else only a sky with a fixed sun. t is the game time.
void scene_life_draw(Scene_Life& life, Renderer& renderer, Render_Frame& frame, const Camera& camera, double t);

// Flips the orbit-lines switch; returns the toast text for it.
const char* scene_life_toggle_orbit_lines(Scene_Life& life);
// The toast colour of that text (0xAABBGGRR).
constexpr uint32_t kOrbitLinesToastColor = 0xFFDCB496u;

// Destroys the demo, the current scene, the preview and every retired
// preview, after waiting for any build in flight. (The GPU may still be
// drawing them; the releases are deferred.)
void scene_life_shutdown(Scene_Life& life, Gpu_Device* device);
