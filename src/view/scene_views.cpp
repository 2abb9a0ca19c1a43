#include "view/scene_views.h"

#include <algorithm>
#include <utility>

#include "core/core_log.h"
#include "render/renderer.h"
#include "session/session_scenes.h"
#include "view/scene_draw.h"
#include "view/terrain_draw.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "platform/sys_mem.h"

Scene_Gpu* scene_views_live(Scene_Views& views, const Scene_Set& set) {
  return set.scene_live && views.scene_stamp == set.scene_stamp && views.scene_gpu.complete ? &views.scene_gpu
                                                                                            : nullptr;
}

Scene_Gpu* scene_views_preview(Scene_Views& views, const Scene_Set& set) {
  return set.preview && views.preview_stamp == set.preview_stamp ? &views.preview_gpu : nullptr;
}

namespace {

// Frees a record; with its scene still there, its terrain workers are
// stopped first (they write into the record's upload memory) and its
// patches freed.
void record_free(Scene_Gpu& gpu, System_Scene* scene, Gpu_Device* device) {
  if (scene) {
    terrain_builder_destroy(*scene);
    terrain_destroy(*scene, gpu, device);
  }
  scene_gpu_destroy(gpu, device);
}

// The scene the set holds under `stamp` as its live or ready system, or null.
System_Scene* system_of(Scene_Set& set, uint64_t stamp) {
  if (stamp == 0) return nullptr;
  if (stamp == set.scene_stamp) return set.scene.get();
  if (set.ready && stamp == set.ready_stamp) return set.ready.get();
  return nullptr;
}

// Records whose scene is no longer live, ready or the preview are parked.
void park(Scene_Views& views, Scene_Set& set) {
  if (views.scene_stamp != 0 && !system_of(set, views.scene_stamp)) {
    views.parked.push_back({std::exchange(views.scene_stamp, 0), std::exchange(views.scene_gpu, Scene_Gpu{})});
  }
  if (views.preview_stamp != 0 && !scene_views_preview(views, set)) {
    views.parked.push_back({std::exchange(views.preview_stamp, 0), std::exchange(views.preview_gpu, Scene_Gpu{})});
  }
}

bool retired_stamp(const Scene_Set& set, uint64_t stamp) {
  for (uint64_t s : set.retired_stamps)
    if (s == stamp) return true;
  return false;
}

// The parked record of `stamp`, taken out, or an empty one.
Scene_Gpu unpark(Scene_Views& views, uint64_t stamp) {
  for (size_t i = 0; i < views.parked.size(); ++i) {
    if (views.parked[i].stamp != stamp) continue;
    Scene_Gpu gpu = std::exchange(views.parked[i].gpu, Scene_Gpu{});
    views.parked.erase(views.parked.begin() + ptrdiff_t(i));
    return gpu;
  }
  return Scene_Gpu{};
}

}  // namespace

void scene_views_catch_up(Scene_Views& views, Scene_Set& set, Gpu_Device* device) {
  park(views, set);
  // The set destroyed these scenes itself (a system replaced): nothing can
  // name them any more.
  for (size_t i = 0; i < views.parked.size();) {
    if (retired_stamp(set, views.parked[i].stamp)) {
      ++i;
      continue;
    }
    record_free(views.parked[i].gpu, nullptr, device);
    views.parked.erase(views.parked.begin() + ptrdiff_t(i));
  }
  // A live system gets its whole record at once (it is drawn from this
  // frame on); one built on a worker and waiting to go live gets one bounded
  // step of it per catch-up, its terrain workers once it is complete.
  if (set.scene_live && views.scene_stamp != set.scene_stamp) {
    views.scene_stamp = set.scene_stamp;
    scene_gpu_create(views.scene_gpu, device, *set.scene);
    if (device) terrain_prepare(*set.scene, views.scene_gpu, device);
  } else if (set.ready && !set.ready_recorded) {
    if (views.scene_stamp != set.ready_stamp) views.scene_stamp = set.ready_stamp;
    if (scene_gpu_create_step(views.scene_gpu, device, *set.ready)) {
      if (device) terrain_prepare(*set.ready, views.scene_gpu, device);
      set.ready_recorded = true;
    }
  }
  if (set.scene_live && set.from_manifest && views.announced != set.scene_stamp && scene_views_live(views, set)) {
    views.announced = set.scene_stamp;
    LOG_INFO("scene: built {} bodies, sky {} ({})", set.scene->bodies.size(),
             views.scene_gpu.sky_texture ? "baked" : "skipped", rss_label());
  }
  if (set.preview && views.preview_stamp != set.preview_stamp) {
    scene_gpu_create(views.preview_gpu, device, *set.preview);
    views.preview_stamp = set.preview_stamp;
  }
  if (set.demo_created && !views.demo_made) {
    demo_scene_create(views.demo, device, set.demo_origin);
    views.demo_made = true;
  }
}

void scene_views_frame_head(Scene_Views& views, Scene_Set& set, Gpu_Device* device) {
  park(views, set);
  while (!set.retired.empty()) {
    Scene_Gpu gpu = unpark(views, set.retired_stamps.back());
    record_free(gpu, set.retired.back().get(), device);
    scene_set_drop_last_retired(set);
  }
  scene_views_catch_up(views, set, device);
}

void scene_views_draw(Scene_Views& views, Scene_Set& set, Renderer& renderer, Render_Frame& frame,
                      const Camera& camera, double t) {
  if (Scene_Gpu* gpu = scene_views_live(views, set)) {
    if (views.drawn_stamp != set.scene_stamp) {
      views.drawn_stamp = set.scene_stamp;
      views.drawn_frames = 0;
    }
    const size_t most = (std::min(views.drawn_frames, kSceneDrawnBodiesMax) + 1) * kSceneDrawnBodiesStep;
    ++views.drawn_frames;
    system_scene_draw(*set.scene, *gpu, renderer, frame, camera, t, false, most);
    if (views.orbit_lines) scene_orbit_lines_draw(*set.scene, renderer, camera, t);
  } else if (set.demo_created && views.demo_made) {
    demo_scene_draw(views.demo, renderer, frame, camera);
  } else {
    renderer_set_sky(frame, camera, normalize(Vec3{2, 1, 3}), 0.0045f, nullptr, nullptr, 0);
  }
}

const char* scene_views_toggle_orbit_lines(Scene_Views& views) {
  views.orbit_lines = !views.orbit_lines;
  return views.orbit_lines ? "ORBIT LINES ON" : "ORBIT LINES OFF";
}

void scene_views_shutdown(Scene_Views& views, Scene_Set& set, Gpu_Device* device) {
  if (views.demo_made) demo_scene_destroy(views.demo, device);
  views.demo_made = false;
  park(views, set);
  if (views.scene_stamp != 0) record_free(views.scene_gpu, system_of(set, views.scene_stamp), device);
  views.scene_stamp = 0;
  if (views.preview_stamp != 0) record_free(views.preview_gpu, set.preview.get(), device);
  views.preview_stamp = 0;
  for (size_t i = set.retired.size(); i-- > 0;) {
    Scene_Gpu gpu = unpark(views, set.retired_stamps[i]);
    record_free(gpu, set.retired[i].get(), device);
  }
  for (Scene_Gpu_Parked& p : views.parked) record_free(p.gpu, nullptr, device);
  views.parked.clear();
}
