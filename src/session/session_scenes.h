// Which star systems exist while the game runs, as the simulation holds
// them: the current system (live or not), whether the offline demo is shown,
// a preview of a peeked system, the scenes retired and waiting for the next
// frame head, and a large manifest being built on a worker thread. Their GPU
// records are the view's (view/scene_views.h): each scene the set builds gets
// a stamp, and the view keeps one record per stamp.
//
// The windowed loop owns one Scene_Set for the whole run and calls, on the
// main thread:
//   start-up (renderer and link up):  scene_set_startup
//       then, when scene_live: ship at default_spawn_point(*set.scene);
//       when demo_created: ship at kDemoOrigin + kDemoShipOffset, identity, at rest.
//   the link ended, nothing to fly in:  scene_set_offline_demo (the same spawn)
//   with the game time t:             scene_set_update (then the pending spawn step)
//   before link_update:               scene_set_site_states (the link's lists)
//   link_update returned true and its manifest text is not empty:
//                                     scene_set_begin_manifest; once it has built
//                                     (at once, or when scene_set_poll_build says
//                                     so) apply the default spawn, then the
//                                     server's spawn pose, and re-resolve remote
//                                     ships' anchors
//   each frame, before link_update:   scene_set_poll_build
//   while the link is up and it holds a peek answer:
//                                     scene_set_peek (on true reset the map view)
//   map closed / preview dropped:     scene_set_retire_preview
//   shutdown, before the link closes: scene_set_shutdown (after the view's)
//
// A scene the set replaces is never destroyed while its GPU record may be in
// use: the old system's scene goes at once (its terrain workers stopped
// first) and leaves its record to the view; a preview, the emptied record of
// a system built on a worker, and a built system a newer manifest replaced
// before it went live, are retired and destroyed at the next frame head,
// after the view has freed their records (scene_set_drop_last_retired).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "world/scene_system.h"

struct Scene_Build;

// The offline demo sits one astronomical unit out along x; the ship starts
// 40 m, 10 m, 300 m off it.
constexpr Vec3i kDemoOrigin{149597870700000, 0, 0};
constexpr Vec3i kDemoShipOffset{40000, 10000, 300000};

struct Scene_Set {
  Scene_Set();
  ~Scene_Set();
  Scene_Set(const Scene_Set&) = delete;
  Scene_Set& operator=(const Scene_Set&) = delete;

  std::unique_ptr<System_Scene> scene;  // always allocated; holds a system while scene_live
  bool scene_live = false;
  uint64_t scene_stamp = 1;  // what `scene` holds; a new one with every change of its content
  bool from_manifest = false;  // `scene` was built from a server's manifest (not a file)
  bool demo_created = false;
  Vec3i demo_origin;  // where the demo stands while demo_created
  std::unique_ptr<System_Scene> preview;  // none, or a built peeked system
  uint64_t preview_stamp = 0;
  std::vector<std::unique_ptr<System_Scene>> retired;  // scenes to destroy at the next frame head
  std::vector<uint64_t> retired_stamps;  // their stamps, in the same order
  bool paint = false;  // builds paint their pixels for a view (a device exists)
  uint64_t stamps = 1;  // the last stamp given (0 is none)
  std::unique_ptr<Scene_Build> building;  // the server's newest system, built on a worker thread
  std::vector<std::unique_ptr<Scene_Build>> dropped;  // older builds a newer manifest replaced
  // That system once built, while the view makes its GPU record over a few
  // frames; it goes live once the view sets `ready_recorded`. Its stamp names
  // the record.
  std::unique_ptr<System_Scene> ready;
  uint64_t ready_stamp = 0;
  bool ready_recorded = false;
};

// The live star system, or null.
System_Scene* session_scene(Scene_Set& set);
const System_Scene* session_scene(const Scene_Set& set);

// Start-up choice. Connected at start: nothing yet (the server's manifest
// comes later). Else a manifest path: load it (false after the loader's
// message: the caller exits with 1). Else the demo scene at kDemoOrigin.
// `paint`: every build from now on paints its pixels for a view.
bool scene_set_startup(Scene_Set& set, bool paint, bool connected, const std::string& manifest_path);

// Offline with nothing to fly in (no system live or being built, no demo):
// the demo at kDemoOrigin, as an offline start has it. True when it was made
// now (the caller puts the ship at kDemoOrigin + kDemoShipOffset).
bool scene_set_offline_demo(Scene_Set& set);

// Moves the live scene and the preview to game time t.
void scene_set_update(Scene_Set& set, double t);

// Applies the link's machine-site states (in order) to the live scene and
// empties the list, with or without one. The destroyed site is applied and
// emptied only with a live scene; without one it waits.
void scene_set_site_states(Scene_Set& set, std::vector<Site_State_Entry>& states, std::string& destroyed_site);

// Rebuilds the current scene from a server manifest (origin 0; the sky bake
// only outside the software profile). True when it built: the scene is live
// and the preview, if any, is retired. On failure nothing remains of the old
// system and scene_live is false, so nothing reads an empty scene.
bool scene_set_new_manifest(Scene_Set& set, const std::string& manifest_json);

// A server's manifest up to this size is built within the frame that brings
// it, as the systems a server normally sends (a few kilobytes): its parsing
// and records take milliseconds, and its painting is held to the paint budget
// of scene_system.h. A larger one (up to the 4 MiB a manifest may hold, some
// 28,000 bodies) would hold the frame loop for seconds, so it is built on a
// worker thread while the frames go on, then waits
// as the `ready` system while the view uploads it a bounded part per frame,
// and goes live once its record is complete.
constexpr size_t kSceneBuildInFrameBytes = 64 * 1024;

enum class Scene_Build_State { Built, Building, Failed };

// The old system goes at once (as scene_set_new_manifest), and so does any
// build still in flight: the newest manifest wins. A manifest within
// kSceneBuildInFrameBytes is built here (Built or Failed); a larger one starts
// building on a worker (Building) and scene_set_poll_build finishes it.
Scene_Build_State scene_set_begin_manifest(Scene_Set& set, const std::string& manifest_json);

// Once per frame: frees the dropped builds that have finished; once the
// build in flight is done, Failed (nothing live) or the system becomes the
// `ready` one; once the view has recorded that, Built (the scene is live, the
// preview retired, as after scene_set_new_manifest; the emptied record of the
// old system is retired too). Building while a system is built or recorded,
// and also when none is.
Scene_Build_State scene_set_poll_build(Scene_Set& set);

// Whether a manifest is being built on a worker, or a built one waits for
// its GPU record.
bool scene_set_building(const Scene_Set& set);

// Builds a preview from a peek answer (never baked). The old preview is
// retired first. Both texts are emptied, whatever the outcome, so each answer
// is used once. True when a preview now exists.
bool scene_set_peek(Scene_Set& set, std::string& peek_manifest, std::string& peek_system);

// The map closed or dropped the preview: it waits for the next frame head.
void scene_set_retire_preview(Scene_Set& set);

// Frame head, once the view has freed its record: destroys the last retired
// scene.
void scene_set_drop_last_retired(Scene_Set& set);

// Destroys the demo, the current scene, the preview and every retired
// scene, after waiting for any build in flight (the view has freed their
// records first).
void scene_set_shutdown(Scene_Set& set);
