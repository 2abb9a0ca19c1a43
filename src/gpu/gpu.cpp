// Skeleton of the gpu layer: every call fails until the Vulkan back end lands.
#include "gpu/gpu.h"

#include <string>

namespace {

thread_local std::string g_last_error;

template <class T>
T fail(T value) {
  g_last_error = "gpu layer not available yet";
  return value;
}

}  // namespace

Gpu_Device* gpu_create_device(uint32_t, bool, const char*) { return fail<Gpu_Device*>(nullptr); }
void gpu_destroy_device(Gpu_Device*) {}
const char* gpu_get_device_driver(Gpu_Device*) { return "vulkan"; }
uint32_t gpu_get_shader_formats(Gpu_Device*) { return kGpuShaderFormatSpirv; }
bool gpu_texture_supports_format(Gpu_Device*, Gpu_Texture_Format, uint32_t) { return fail(false); }
bool gpu_wait_for_idle(Gpu_Device*) { return fail(false); }
bool gpu_device_lost(Gpu_Device*) { return false; }
const char* gpu_last_error() { return g_last_error.c_str(); }
int64_t gpu_validation_error_count() { return 0; }
uint32_t gpu_texture_format_texel_size(Gpu_Texture_Format format) {
  switch (format) {
    case Gpu_Texture_Format::R8_UNORM: return 1;
    case Gpu_Texture_Format::R8G8B8A8_UNORM:
    case Gpu_Texture_Format::B8G8R8A8_UNORM: return 4;
    case Gpu_Texture_Format::R16G16B16A16_FLOAT: return 8;
    default: return 0;
  }
}
bool gpu_claim_window(Gpu_Device*, SDL_Window*) { return fail(false); }
void gpu_release_window(Gpu_Device*, SDL_Window*) {}
Gpu_Texture_Format gpu_get_swapchain_texture_format(Gpu_Device*, SDL_Window*) { return Gpu_Texture_Format::INVALID; }
bool gpu_wait_and_acquire_swapchain_texture(Gpu_Command_Buffer*, SDL_Window*, Gpu_Texture**, uint32_t*, uint32_t*) {
  return fail(false);
}
Gpu_Texture* gpu_create_texture(Gpu_Device*, const Gpu_Texture_Create_Info&) { return fail<Gpu_Texture*>(nullptr); }
void gpu_release_texture(Gpu_Device*, Gpu_Texture*) {}
Gpu_Sampler* gpu_create_sampler(Gpu_Device*, const Gpu_Sampler_Create_Info&) { return fail<Gpu_Sampler*>(nullptr); }
void gpu_release_sampler(Gpu_Device*, Gpu_Sampler*) {}
Gpu_Buffer* gpu_create_buffer(Gpu_Device*, const Gpu_Buffer_Create_Info&) { return fail<Gpu_Buffer*>(nullptr); }
void gpu_release_buffer(Gpu_Device*, Gpu_Buffer*) {}
Gpu_Transfer_Buffer* gpu_create_transfer_buffer(Gpu_Device*, const Gpu_Transfer_Buffer_Create_Info&) {
  return fail<Gpu_Transfer_Buffer*>(nullptr);
}
void gpu_release_transfer_buffer(Gpu_Device*, Gpu_Transfer_Buffer*) {}
void* gpu_map_transfer_buffer(Gpu_Device*, Gpu_Transfer_Buffer*, bool) { return fail<void*>(nullptr); }
void gpu_unmap_transfer_buffer(Gpu_Device*, Gpu_Transfer_Buffer*) {}
Gpu_Shader* gpu_create_shader(Gpu_Device*, const Gpu_Shader_Create_Info&) { return fail<Gpu_Shader*>(nullptr); }
void gpu_release_shader(Gpu_Device*, Gpu_Shader*) {}
Gpu_Pipeline* gpu_create_graphics_pipeline(Gpu_Device*, const Gpu_Graphics_Pipeline_Create_Info&) {
  return fail<Gpu_Pipeline*>(nullptr);
}
void gpu_release_graphics_pipeline(Gpu_Device*, Gpu_Pipeline*) {}
Gpu_Command_Buffer* gpu_acquire_command_buffer(Gpu_Device*) { return fail<Gpu_Command_Buffer*>(nullptr); }
bool gpu_submit_command_buffer(Gpu_Command_Buffer*) { return fail(false); }
Gpu_Fence* gpu_submit_command_buffer_and_acquire_fence(Gpu_Command_Buffer*) { return fail<Gpu_Fence*>(nullptr); }
bool gpu_wait_for_fence(Gpu_Device*, Gpu_Fence*) { return fail(false); }
bool gpu_query_fence(Gpu_Device*, Gpu_Fence*) { return fail(false); }
void gpu_release_fence(Gpu_Device*, Gpu_Fence*) {}
void gpu_push_vertex_uniform(Gpu_Command_Buffer*, uint32_t, const void*, uint32_t) {}
void gpu_push_fragment_uniform(Gpu_Command_Buffer*, uint32_t, const void*, uint32_t) {}
Gpu_Copy_Pass* gpu_begin_copy_pass(Gpu_Command_Buffer*) { return fail<Gpu_Copy_Pass*>(nullptr); }
void gpu_upload_to_buffer(Gpu_Copy_Pass*, const Gpu_Transfer_Buffer_Location&, const Gpu_Buffer_Region&, bool) {}
void gpu_upload_to_texture(Gpu_Copy_Pass*, const Gpu_Texture_Transfer_Info&, const Gpu_Texture_Region&) {}
void gpu_download_from_texture(Gpu_Copy_Pass*, const Gpu_Texture_Region&, const Gpu_Texture_Transfer_Info&) {}
void gpu_end_copy_pass(Gpu_Copy_Pass*) {}
Gpu_Render_Pass* gpu_begin_render_pass(Gpu_Command_Buffer*, const Gpu_Color_Target_Info*, uint32_t,
                                       const Gpu_Depth_Stencil_Target_Info*) {
  return fail<Gpu_Render_Pass*>(nullptr);
}
void gpu_bind_graphics_pipeline(Gpu_Render_Pass*, Gpu_Pipeline*) {}
void gpu_set_viewport(Gpu_Render_Pass*, const Gpu_Viewport&) {}
void gpu_set_scissor(Gpu_Render_Pass*, const Gpu_Rect&) {}
void gpu_bind_vertex_buffers(Gpu_Render_Pass*, uint32_t, const Gpu_Buffer_Binding*, uint32_t) {}
void gpu_bind_index_buffer(Gpu_Render_Pass*, const Gpu_Buffer_Binding&) {}
void gpu_bind_fragment_samplers(Gpu_Render_Pass*, uint32_t, const Gpu_Texture_Sampler_Binding*, uint32_t) {}
void gpu_draw_primitives(Gpu_Render_Pass*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void gpu_draw_indexed_primitives(Gpu_Render_Pass*, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {}
void gpu_end_render_pass(Gpu_Render_Pass*) {}
