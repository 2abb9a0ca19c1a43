// What the frame benchmarks share: the renderer on the software Vulkan driver
// drawing into an offscreen RGBA8 colour target of the given size.
#pragma once

#include <cstdint>
#include <string>

#include "core/core_assets.h"
#include "core/software_profile.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "game/game_timing.h"
#include "net/net_ws.h"
#include "ui/shell.h"
#include "gpu/gpu.h"
#include "render/renderer.h"

struct Bench_Gpu_Target {
  Gpu_Device* device = nullptr;
  Renderer renderer;
  Gpu_Texture* target = nullptr;
  bool ok = false;  // device, renderer and target all made

  Bench_Gpu_Target(uint32_t width, uint32_t height) {
    force_software_vulkan();
    assets_locate();  // the shaders beside the build
    device = gpu_create_device(kGpuShaderFormatSpirv, false, nullptr);
    if (!device || !renderer_init(renderer, device, Gpu_Texture_Format::R8G8B8A8_UNORM)) return;
    Gpu_Texture_Create_Info ti;
    ti.format = Gpu_Texture_Format::R8G8B8A8_UNORM;
    ti.usage = kGpuTextureUsageColorTarget;
    ti.width = width;
    ti.height = height;
    target = gpu_create_texture(device, ti);
    ok = target != nullptr;
  }
  // The owner releases what it made on the device first (after waiting for
  // the GPU); then this releases the target, the renderer and the device.
  ~Bench_Gpu_Target() {
    if (device) gpu_wait_for_idle(device);
    if (target) gpu_release_texture(device, target);
    renderer_destroy(renderer);
    if (device) gpu_destroy_device(device);
  }
  Bench_Gpu_Target(const Bench_Gpu_Target&) = delete;
  Bench_Gpu_Target& operator=(const Bench_Gpu_Target&) = delete;
};

// The game's own device and renderer in `app`, on the software Vulkan driver,
// and an offscreen RGBA8 target of the given size for its world pass; null
// when any of them could not be made (then the device is gone again). The
// game's shutdown destroys the renderer; the caller releases the target and
// the device after it.
inline Gpu_Texture* bench_game_target(App& app, uint32_t width, uint32_t height) {
  assets_locate();  // the shaders beside the build
  force_software_vulkan();
  app.device = gpu_create_device(kGpuShaderFormatSpirv, false, nullptr);
  Gpu_Texture_Create_Info ti;
  ti.format = Gpu_Texture_Format::R8G8B8A8_UNORM;
  ti.usage = kGpuTextureUsageColorTarget | kGpuTextureUsageSampler;
  ti.width = width;
  ti.height = height;
  Gpu_Texture* target = app.device ? gpu_create_texture(app.device, ti) : nullptr;
  if (target && renderer_init(app.renderer, app.device, ti.format)) return target;
  if (target) gpu_release_texture(app.device, target);
  if (app.device) gpu_destroy_device(app.device);
  app.device = nullptr;
  return nullptr;
}

// One whole frame of the game at clock `tick` (ms): its update, then its world
// drawn into `target` and waited for, so the time around it is the frame's.
inline void bench_game_frame(Game& g, App& app, Gpu_Texture* target, uint64_t tick) {
  timing_frame_head(g.timing, tick);
  game_frame_update(g);
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(app.device);
  game_draw_world(g, cmd, target, 1280, 720);
  gpu_submit_command_buffer(cmd);
  gpu_wait_for_idle(app.device);
  timing_frame_skip(g.timing);
}

// The game online at `address` as pilot Ann, its menu closed, ready for its
// first frame; false when it could not connect or make its records.
inline bool bench_game_online(Game& g, App& app, const std::string& address) {
  g.settings = settings_defaults();
  if (!ws_connect(g.session.connection.link, address, "ann", "Ann", "open", "") || !game_create_records(g, app))
    return false;
  shell_close(g.shell);
  g.shell.in_game = true;
  return true;
}
