// Reading a colour target back to the CPU: one copy pass, a fence, a map.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_handles.h"

// The texture's top-left width x height texels, rows top to bottom, each
// texel_size bytes, into `out` (resized to fit). Waits for the GPU. False,
// with `out` left empty, when any step fails (gpu_last_error says which).
bool gpu_read_texture(Gpu_Device* device, Gpu_Texture* texture, uint32_t width, uint32_t height, uint32_t texel_size,
                      std::vector<uint8_t>& out);
