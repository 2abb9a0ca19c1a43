#include "session/session_scenes.h"

#include <chrono>
#include <future>
#include <utility>

#include "core/app_globals.h"
#include "core/core_log.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "platform/sys_mem.h"

// A scene built by a worker thread from a manifest; the future is declared
// after the scene so that it is waited for before the scene goes.
struct Scene_Build {
  std::unique_ptr<System_Scene> scene = std::make_unique<System_Scene>();
  std::future<bool> built;
};

Scene_Set::Scene_Set() : scene(std::make_unique<System_Scene>()) {}
Scene_Set::~Scene_Set() = default;

System_Scene* session_scene(Scene_Set& set) { return set.scene_live ? set.scene.get() : nullptr; }
const System_Scene* session_scene(const Scene_Set& set) { return set.scene_live ? set.scene.get() : nullptr; }

namespace {

uint64_t next_stamp(Scene_Set& set) { return ++set.stamps; }

void make_demo(Scene_Set& set) {
  set.demo_origin = kDemoOrigin;
  set.demo_created = true;
}

}  // namespace

bool scene_set_startup(Scene_Set& set, bool paint, bool connected, const std::string& manifest_path) {
  set.paint = paint;
  set.scene_live = false;
  if (connected) return true;
  if (!manifest_path.empty()) {
    if (!system_scene_load(*set.scene, paint, manifest_path, Vec3i{})) {
      system_scene_destroy(*set.scene);
      return false;
    }
    set.scene_stamp = next_stamp(set);
    set.from_manifest = false;
    set.scene_live = true;
    return true;
  }
  make_demo(set);
  return true;
}

bool scene_set_offline_demo(Scene_Set& set) {
  if (set.scene_live || set.demo_created || scene_set_building(set)) return false;
  make_demo(set);
  return true;
}

void scene_set_update(Scene_Set& set, double t) {
  if (set.scene_live) system_scene_update(*set.scene, t);
  if (set.preview) system_scene_update(*set.preview, t);
}

void scene_set_site_states(Scene_Set& set, std::vector<Site_State_Entry>& states, std::string& destroyed_site) {
  for (const Site_State_Entry& e : states) {
    if (!set.scene_live) continue;
    const char* state = e.state == "rebuilding" ? "rebuilding" : e.state == "destroyed" ? "destroyed" : "standing";
    for (Scene_Body& b : set.scene->bodies) {
      if (b.kind != Body_Kind::Machine_Site || b.id != e.site) continue;
      b.site_state = state;
      b.gen = e.gen;
    }
  }
  states.clear();
  // A destruction reported before any system is loaded waits for one.
  if (destroyed_site.empty() || !set.scene_live) return;
  for (Scene_Body& b : set.scene->bodies)
    if (b.kind == Body_Kind::Machine_Site && b.id == destroyed_site) b.site_state = "destroyed";
  destroyed_site.clear();
  destroyed_site.shrink_to_fit();
}

void scene_set_retire_preview(Scene_Set& set) {
  if (!set.preview) return;
  set.retired.push_back(std::move(set.preview));
  set.retired_stamps.push_back(std::exchange(set.preview_stamp, 0));
}

void scene_set_drop_last_retired(Scene_Set& set) {
  if (set.retired.empty()) return;
  std::unique_ptr<System_Scene> s = std::move(set.retired.back());
  set.retired.pop_back();
  set.retired_stamps.pop_back();
  system_scene_destroy(*s);
}

namespace {

bool build_finished(const Scene_Build& b) {
  return b.built.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A built system that has not gone live waits for the next frame head, when
// the view has freed what it recorded of it.
void retire_ready(Scene_Set& set) {
  if (!set.ready) return;
  set.retired.push_back(std::move(set.ready));
  set.retired_stamps.push_back(std::exchange(set.ready_stamp, 0));
  set.ready_recorded = false;
}

// The old system goes (and with it any build in flight): until the new one
// builds there is none, and an empty record must never be updated or drawn as
// if it held bodies. Its terrain workers stop first; its GPU record is left
// to the view (its stamp is no longer the scene's).
void drop_current(Scene_Set& set, size_t bytes) {
  if (set.scene_live) system_scene_destroy(*set.scene);
  set.scene_live = false;
  set.scene_stamp = next_stamp(set);
  if (set.building) set.dropped.push_back(std::move(set.building));
  retire_ready(set);
  LOG_INFO("scene: manifest {} bytes, building ({})", bytes, rss_label());
}

// The built scene goes live (the view makes its record, uploads its pixels
// and starts its terrain workers).
void go_live(Scene_Set& set) {
  set.from_manifest = true;
  set.scene_live = true;
  scene_set_retire_preview(set);
}

}  // namespace

bool scene_set_new_manifest(Scene_Set& set, const std::string& manifest_json) {
  drop_current(set, manifest_json.size());
  if (!system_scene_from_bytes(*set.scene, set.paint, manifest_json, Vec3i{}, !software_profile)) {
    system_scene_destroy(*set.scene);
    return false;
  }
  go_live(set);
  return true;
}

Scene_Build_State scene_set_begin_manifest(Scene_Set& set, const std::string& manifest_json) {
  if (manifest_json.size() <= kSceneBuildInFrameBytes) {
    return scene_set_new_manifest(set, manifest_json) ? Scene_Build_State::Built : Scene_Build_State::Failed;
  }
  drop_current(set, manifest_json.size());
  auto build = std::make_unique<Scene_Build>();
  build->built = std::async(std::launch::async, [scene = build->scene.get(), paint = set.paint,
                                                 bytes = manifest_json, bake = !software_profile]() mutable {
    return system_scene_from_bytes(*scene, paint, std::move(bytes), Vec3i{}, bake);
  });
  set.building = std::move(build);
  return Scene_Build_State::Building;
}

Scene_Build_State scene_set_poll_build(Scene_Set& set) {
  for (size_t i = 0; i < set.dropped.size();) {
    if (!build_finished(*set.dropped[i])) {
      ++i;
      continue;
    }
    std::unique_ptr<Scene_Build> done = std::move(set.dropped[i]);
    set.dropped.erase(set.dropped.begin() + ptrdiff_t(i));
    done->built.get();
    system_scene_destroy(*done->scene);
  }
  if (set.ready) {
    if (!set.ready_recorded) return Scene_Build_State::Building;
    // The emptied record of the old system may still be named by this
    // frame's work: it waits for the next frame head with the retired
    // previews.
    set.retired.push_back(std::exchange(set.scene, std::move(set.ready)));
    set.retired_stamps.push_back(std::exchange(set.scene_stamp, std::exchange(set.ready_stamp, 0)));
    set.ready_recorded = false;
    go_live(set);
    return Scene_Build_State::Built;
  }
  if (!set.building || !build_finished(*set.building)) return Scene_Build_State::Building;
  std::unique_ptr<Scene_Build> done = std::move(set.building);
  if (!done->built.get()) {
    system_scene_destroy(*done->scene);
    return Scene_Build_State::Failed;
  }
  set.ready = std::move(done->scene);
  set.ready_stamp = next_stamp(set);
  set.ready_recorded = false;
  return Scene_Build_State::Building;
}

bool scene_set_building(const Scene_Set& set) { return set.building != nullptr || set.ready != nullptr; }

bool scene_set_peek(Scene_Set& set, std::string& peek_manifest, std::string& peek_system) {
  scene_set_retire_preview(set);
  auto preview = std::make_unique<System_Scene>();
  const bool ok = system_scene_from_bytes(*preview, set.paint, peek_manifest, Vec3i{}, false);
  if (ok) {
    set.preview = std::move(preview);
    set.preview_stamp = next_stamp(set);
  } else {
    system_scene_destroy(*preview);
  }
  peek_manifest.clear();
  peek_manifest.shrink_to_fit();
  peek_system.clear();
  peek_system.shrink_to_fit();
  return ok;
}

void scene_set_shutdown(Scene_Set& set) {
  if (set.building) set.dropped.push_back(std::move(set.building));
  for (std::unique_ptr<Scene_Build>& b : set.dropped) {
    b->built.wait();
    system_scene_destroy(*b->scene);
  }
  set.dropped.clear();
  retire_ready(set);
  set.demo_created = false;
  if (set.scene_live) system_scene_destroy(*set.scene);
  set.scene_live = false;
  scene_set_retire_preview(set);
  while (!set.retired.empty()) scene_set_drop_last_retired(set);
}
