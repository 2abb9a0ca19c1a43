// What the frame benchmarks share: the renderer on the software Vulkan driver
// drawing into an offscreen RGBA8 colour target of the given size.
#pragma once

#include <cstdint>

#include "core/core_assets.h"
#include "core/software_profile.h"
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
