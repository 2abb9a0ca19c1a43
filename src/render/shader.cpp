/*
 * Turns a shader path and the device's accepted formats into a file name, entry point and format,
 * then reads that file whole and creates the shader from its bytes. Each failure is logged and
 * gives null.
 */
#include "render/shader.h"

#include "core/core_assets.h"
#include "core/core_log.h"
#include "platform/fs.h"

Shader_Source shader_source_for(const char* path, uint32_t formats) {
  std::string p = path ? path : "";
  // SPIR-V wins when both formats are offered, and is also the answer when neither is. A path
  // without the ending just gains the new one: "a.spv" and "a" both give "a.msl".
  if ((formats & kGpuShaderFormatMsl) && !(formats & kGpuShaderFormatSpirv)) {
    constexpr std::string_view spv = ".spv";
    if (p.size() >= spv.size() && p.compare(p.size() - spv.size(), spv.size(), spv) == 0) p.resize(p.size() - spv.size());
    p += ".msl";
    return {p, "main0", kGpuShaderFormatMsl};
  }
  return {p, "main", kGpuShaderFormatSpirv};
}

Gpu_Shader* shader_load(Gpu_Device* device, const char* path, Gpu_Shader_Stage stage, uint32_t uniform_buffer_count,
                        uint32_t sampler_count) {
  Shader_Source src = shader_source_for(path, gpu_get_shader_formats(device));
  const std::string full = asset_path(src.path);
  std::optional<std::string> bytes = fs_util::read_file(full);
  if (!bytes) {
    err_line("ERROR: failed to read shader file: " + full);
    return nullptr;
  }
  Gpu_Shader_Create_Info info;
  // Points into bytes, which must stay alive until the create call returns.
  info.code = reinterpret_cast<const uint8_t*>(bytes->data());
  info.code_size = bytes->size();
  info.entrypoint = src.entrypoint;
  info.format = src.format;
  info.stage = stage;
  info.num_samplers = sampler_count;
  info.num_uniform_buffers = uniform_buffer_count;
  info.name = full.c_str();
  Gpu_Shader* shader = gpu_create_shader(device, info);
  if (!shader) err_line("ERROR: CreateGPUShader failed for " + full + ": " + gpu_last_error());
  return shader;
}
