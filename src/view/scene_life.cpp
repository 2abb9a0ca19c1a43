/*
 * Owns the switch from one star system to the next, so that everything drawn or updated is either
 * a complete scene or none. scene_live is the gate: it goes false before the old system is
 * replaced and true again only in go_live, and update, site states and drawing test it first.
 * Small manifests are built on the calling thread; large ones go through a Scene_Build whose
 * worker fills a separate scene that scene_life_poll_build later swaps in. Scenes that may still
 * be named by the frame pass through the retired lists, and replaced builds through dropped until
 * their workers end.
 */
#include "view/scene_life.h"

#include <chrono>
#include <future>
#include <utility>

#include "core/app_globals.h"
#include "core/core_log.h"
#include "render/renderer.h"
#include "view/scene_draw.h"
#include "view/terrain_draw.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "platform/sys_mem.h"

// A scene built by a worker thread from a manifest; the future is declared
// after the scene so that it is waited for before the scene goes.
struct Scene_Build {
  // On the heap so that its address holds: the worker keeps a raw pointer to it, and a finished
  // build hands the same object over to Scene_Life without copying it.
  std::unique_ptr<System_Scene> scene = std::make_unique<System_Scene>();
  std::future<bool> built;
};

// Constructor and destructor are defined here because the unique_ptr members need Scene_Build
// complete, and the header only declares it.
Scene_Life::Scene_Life() : scene(std::make_unique<System_Scene>()) {}
Scene_Life::~Scene_Life() = default;

bool scene_life_startup(Scene_Life& life, Gpu_Device* device, bool connected, const std::string& manifest_path) {
  life.scene_live = false;
  if (connected) return true;
  if (!manifest_path.empty()) {
    if (!scene_view_load(*life.scene, life.scene_gpu, device, manifest_path, Vec3i{})) {
      // A failed load may have filled part of the scene or its record, so both are emptied while
      // scene_live stays false.
      scene_view_destroy(*life.scene, life.scene_gpu, device);
      return false;
    }
    if (device) terrain_prepare(*life.scene, life.scene_gpu, device);
    life.scene_live = true;
    return true;
  }
  demo_scene_create(life.demo, device, kDemoOrigin);
  life.demo_created = true;
  return true;
}

void scene_life_retire_previews(Scene_Life& life, Gpu_Device* device) {
  // The two vectors are parallel, so both are popped in the same turn. The scene is moved into a
  // local first and so outlives the scene_view_destroy call that needs it.
  while (!life.retired.empty()) {
    std::unique_ptr<System_Scene> s = std::move(life.retired.back());
    Scene_Gpu gpu = std::exchange(life.retired_gpu.back(), Scene_Gpu{});
    life.retired.pop_back();
    life.retired_gpu.pop_back();
    scene_view_destroy(*s, gpu, device);
  }
}

void scene_life_update(Scene_Life& life, double t) {
  if (life.scene_live) system_scene_update(*life.scene, t);
  if (life.preview) system_scene_update(*life.preview, t);
}

void scene_life_site_states(Scene_Life& life, std::vector<Site_State_Entry>& states, std::string& destroyed_site) {
  for (const Site_State_Entry& e : states) {
    if (!life.scene_live) continue;
    // Any text other than the two named states, an empty one included, becomes "standing". When a
    // site appears twice in the list, the later entry wins.
    const char* state = e.state == "rebuilding" ? "rebuilding" : e.state == "destroyed" ? "destroyed" : "standing";
    for (Scene_Body& b : life.scene->bodies) {
      if (b.kind != Body_Kind::Machine_Site || b.id != e.site) continue;
      b.site_state = state;
      b.gen = e.gen;
    }
  }
  states.clear();
  // A destruction reported before any system is loaded waits for one.
  if (destroyed_site.empty() || !life.scene_live) return;
  // Runs after the list, so a destruction overrides a state given for the same site in this call;
  // gen is left as it was.
  for (Scene_Body& b : life.scene->bodies)
    if (b.kind == Body_Kind::Machine_Site && b.id == destroyed_site) b.site_state = "destroyed";
  destroyed_site.clear();
  destroyed_site.shrink_to_fit();
}

void scene_life_retire_preview(Scene_Life& life) {
  // The move leaves preview null, so a second call in the same frame adds nothing.
  if (!life.preview) return;
  life.retired.push_back(std::move(life.preview));
  life.retired_gpu.push_back(std::exchange(life.preview_gpu, Scene_Gpu{}));
}

namespace {

bool build_finished(const Scene_Build& b) {
  // A zero wait only asks and never blocks. The future must still be valid, so this is called
  // before get(), which uses it up.
  return b.built.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The old system goes (and with it any build in flight): until the new one
// builds there is none, and an empty record must never be updated or drawn as
// if it held bodies.
void drop_current(Scene_Life& life, Gpu_Device* device, size_t bytes) {
  if (life.scene_live) scene_view_destroy(*life.scene, life.scene_gpu, device);
  life.scene_live = false;
  // The worker cannot be cancelled, and destroying its future would block the frame until it
  // ended. The build is set aside instead, and scene_life_poll_build frees it later.
  if (life.building) life.dropped.push_back(std::move(life.building));
  LOG_INFO("scene: manifest {} bytes, building ({})", bytes, rss_label());
}

// The built scene's record is made (its pixels uploaded) and it goes live.
void go_live(Scene_Life& life, Gpu_Device* device) {
  // Expects life.scene and life.scene_gpu to be filled already. The flag is set only after the
  // terrain is prepared.
  LOG_INFO("scene: built {} bodies, sky {} ({})", life.scene->bodies.size(),
           life.scene_gpu.sky_texture ? "baked" : "skipped", rss_label());
  if (device) terrain_prepare(*life.scene, life.scene_gpu, device);
  life.scene_live = true;
  scene_life_retire_preview(life);
}

}  // namespace

bool scene_life_new_manifest(Scene_Life& life, Gpu_Device* device, const std::string& manifest_json) {
  drop_current(life, device, manifest_json.size());
  if (!scene_view_from_bytes(*life.scene, life.scene_gpu, device, manifest_json, Vec3i{}, !software_profile)) {
    scene_view_destroy(*life.scene, life.scene_gpu, device);
    return false;
  }
  go_live(life, device);
  return true;
}

Scene_Build_State scene_life_begin_manifest(Scene_Life& life, Gpu_Device* device, const std::string& manifest_json) {
  // The limit itself counts as small: 65,536 bytes are built here, 65,537 go to a worker.
  if (manifest_json.size() <= kSceneBuildInFrameBytes) {
    return scene_life_new_manifest(life, device, manifest_json) ? Scene_Build_State::Built : Scene_Build_State::Failed;
  }
  drop_current(life, device, manifest_json.size());
  auto build = std::make_unique<Scene_Build>();
  // The worker gets its own copy of the text, since the caller's string may change or go before it
  // ends. It is told only whether a device exists, not given the device; the GPU record is made
  // later, in scene_life_poll_build.
  build->built = std::async(std::launch::async, [scene = build->scene.get(), paint = device != nullptr,
                                                 bytes = manifest_json, bake = !software_profile]() mutable {
    return system_scene_from_bytes(*scene, paint, std::move(bytes), Vec3i{}, bake);
  });
  life.building = std::move(build);
  return Scene_Build_State::Building;
}

Scene_Build_State scene_life_poll_build(Scene_Life& life, Gpu_Device* device) {
  // The index moves on only past a build that is kept, because erasing shifts the next one into
  // its place. With three builds and the first two finished, i stays 0 for two turns and then
  // steps past the third.
  for (size_t i = 0; i < life.dropped.size();) {
    if (!build_finished(*life.dropped[i])) {
      ++i;
      continue;
    }
    std::unique_ptr<Scene_Build> done = std::move(life.dropped[i]);
    life.dropped.erase(life.dropped.begin() + ptrdiff_t(i));
    done->built.get();
    // A dropped build never got a GPU record, so only the scene itself is destroyed, whether it
    // succeeded or not.
    system_scene_destroy(*done->scene);
  }
  if (!life.building || !build_finished(*life.building)) return Scene_Build_State::Building;
  // Taking the build out makes scene_life_building false, so Built or Failed is reported once per
  // build; later polls return Building again.
  std::unique_ptr<Scene_Build> done = std::move(life.building);
  if (!done->built.get()) {
    system_scene_destroy(*done->scene);
    return Scene_Build_State::Failed;
  }
  // The emptied record of the old system may still be named by this frame's
  // work: it waits for the next frame head with the retired previews.
  life.retired.push_back(std::exchange(life.scene, std::move(done->scene)));
  // Pushed straight after its scene to keep the indices matched. The exchange also leaves an empty
  // record for scene_gpu_create to fill.
  life.retired_gpu.push_back(std::exchange(life.scene_gpu, Scene_Gpu{}));
  scene_gpu_create(life.scene_gpu, device, *life.scene);
  go_live(life, device);
  return Scene_Build_State::Built;
}

// Stays true for a build that has finished but has not been polled yet; dropped builds do not
// count.
bool scene_life_building(const Scene_Life& life) { return life.building != nullptr; }

bool scene_life_peek(Scene_Life& life, Gpu_Device* device, std::string& peek_manifest, std::string& peek_system) {
  scene_life_retire_preview(life);
  auto preview = std::make_unique<System_Scene>();
  Scene_Gpu gpu;
  // Built into locals, so life.preview never points at a half-built scene; on failure they are
  // destroyed here at once.
  const bool ok = scene_view_from_bytes(*preview, gpu, device, peek_manifest, Vec3i{}, false);
  if (ok) {
    life.preview = std::move(preview);
    life.preview_gpu = std::exchange(gpu, Scene_Gpu{});
  } else {
    scene_view_destroy(*preview, gpu, device);
  }
  peek_manifest.clear();
  peek_manifest.shrink_to_fit();
  peek_system.clear();
  peek_system.shrink_to_fit();
  return ok;
}

void scene_life_draw(Scene_Life& life, Renderer& renderer, Render_Frame& frame, const Camera& camera, double t) {
  // While a large manifest builds, scene_live is false, so the picture falls back to the demo if
  // one was created, else to the bare sky.
  if (life.scene_live) {
    system_scene_draw(*life.scene, life.scene_gpu, renderer, frame, camera, t, false);
    if (life.orbit_lines) scene_orbit_lines_draw(*life.scene, renderer, camera, t);
  } else if (life.demo_created) {
    demo_scene_draw(life.demo, renderer, frame, camera);
  } else {
    renderer_set_sky(frame, camera, normalize(Vec3{2, 1, 3}), 0.0045f, nullptr, nullptr, 0);
  }
}

const char* scene_life_toggle_orbit_lines(Scene_Life& life) {
  life.orbit_lines = !life.orbit_lines;
  return life.orbit_lines ? "ORBIT LINES ON" : "ORBIT LINES OFF";
}

void scene_life_shutdown(Scene_Life& life, Gpu_Device* device) {
  // The build in flight joins the dropped ones so that one loop ends them all.
  if (life.building) life.dropped.push_back(std::move(life.building));
  for (std::unique_ptr<Scene_Build>& b : life.dropped) {
    // The worker writes into the scene, so it must have ended before the scene is destroyed; its
    // result no longer matters.
    b->built.wait();
    system_scene_destroy(*b->scene);
  }
  life.dropped.clear();
  if (life.demo_created) demo_scene_destroy(life.demo, device);
  life.demo_created = false;
  if (life.scene_live) scene_view_destroy(*life.scene, life.scene_gpu, device);
  life.scene_live = false;
  // The preview joins the retired list first, so the next call destroys it with the others.
  scene_life_retire_preview(life);
  scene_life_retire_previews(life, device);
}
