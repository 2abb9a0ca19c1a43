// Shader loading from the asset folder.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/gpu.h"

// Loads "path" (relative to the asset root, normally "assets/shaders/NAME.spv").
// A device that takes MSL and not SPIR-V gets "path" without its ".spv" plus
// ".msl" with entry point "main0". Prints its own "ERROR: " line and returns
// null when the file cannot be read or the shader cannot be created.
Gpu_Shader* shader_load(Gpu_Device* device, const char* path, Gpu_Shader_Stage stage, uint32_t uniform_buffer_count,
                        uint32_t sampler_count);

// The file shader_load reads for `path` on a device offering `formats`
// (relative to the asset root), and the entry point it uses.
struct Shader_Source {
  std::string path;
  const char* entrypoint;
  uint32_t format;
};
Shader_Source shader_source_for(const char* path, uint32_t formats);
