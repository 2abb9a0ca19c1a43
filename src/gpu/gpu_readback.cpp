/*
 * Copies a texture into a download transfer buffer on the GPU, waits for that work to finish, then
 * maps the buffer and copies its bytes into a vector.
 */
#include "gpu/gpu_readback.h"

#include <cstring>

#include "gpu/gpu.h"

bool gpu_read_texture(Gpu_Device* device, Gpu_Texture* texture, uint32_t width, uint32_t height, uint32_t texel_size,
                      std::vector<uint8_t>& out) {
  out.clear();
  // Widened before multiplying, so width times height is not cut to 32 bits; the buffer size below
  // is a 32-bit field.
  const uint64_t size = uint64_t(width) * height * texel_size;
  if (!device || !texture || size == 0 || size > UINT32_MAX) return false;
  Gpu_Transfer_Buffer_Create_Info bi;
  bi.usage = Gpu_Transfer_Buffer_Usage::Download;
  bi.size = uint32_t(size);
  Gpu_Transfer_Buffer* tb = gpu_create_transfer_buffer(device, bi);
  if (!tb) return false;
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
  if (cmd) {
    Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
    Gpu_Texture_Region src;
    src.texture = texture;
    src.w = width;
    src.h = height;
    Gpu_Texture_Transfer_Info dst;
    dst.transfer_buffer = tb;
    gpu_download_from_texture(copy, src, dst);
    gpu_end_copy_pass(copy);
    Gpu_Fence* fence = gpu_submit_command_buffer_and_acquire_fence(cmd);
    // The bytes are in the buffer only once the fence has signalled, so mapping must come after
    // the wait.
    if (fence && gpu_wait_for_fence(device, fence)) {
      if (const void* p = gpu_map_transfer_buffer(device, tb, false)) {
        out.resize(size_t(size));
        std::memcpy(out.data(), p, size_t(size));
        gpu_unmap_transfer_buffer(device, tb);
      }
    }
    if (fence) gpu_release_fence(device, fence);
  }
  gpu_release_transfer_buffer(device, tb);
  // The size is above zero here, so a non-empty result means the copy was reached.
  return !out.empty();
}
