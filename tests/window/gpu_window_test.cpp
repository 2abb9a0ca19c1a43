// A real window: claim it, present 120 frames through a resize and a
// minimise, read a swapchain image back. Runs itself under a virtual X
// server when there is no display.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "gpu_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gpu_window_test {

using namespace testing_support;

namespace {

// Takes in pending window system events without handling any; SDL updates its own record of the
// window's size and flags as it does so.
void pump(int times) {
  for (int i = 0; i < times; ++i) SDL_PumpEvents();
}

}  // namespace

// By frame number: 0 to 39 at 320x240, 40 to 79 at 400x300, 80 to 83 minimised or hidden, 84 to
// 119 shown again.
TEST(GpuWindow, PresentsThroughResizeAndMinimise) {
  if (ran_under_virtual_display()) return;
  gpu_test_environment();
  // The count may already hold errors from earlier tests in the same process, so the end of the
  // test compares against this value.
  const int64_t errors_at_start = gpu_validation_error_count();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("gpu window test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240,
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  Gpu_Device* device = gpu_create_device(kGpuShaderFormatSpirv, false, nullptr);
  ASSERT_NE(device, nullptr) << gpu_last_error();
  ASSERT_TRUE(gpu_claim_window(device, window)) << gpu_last_error();
  const Gpu_Texture_Format format = gpu_get_swapchain_texture_format(device, window);
  // The read-back below relies on this: it assumes four bytes a pixel and reorders channels for
  // the BGRA case alone.
  ASSERT_TRUE(format == Gpu_Texture_Format::B8G8R8A8_UNORM || format == Gpu_Texture_Format::R8G8B8A8_UNORM);
  EXPECT_FALSE(gpu_claim_window(device, window));  // twice is refused

  int presented = 0, skipped = 0, presented_large = 0;
  bool read_back = false;
  for (int frame = 0; frame < 120; ++frame) {
    if (frame == 40) SDL_SetWindowSize(window, 400, 300);
    if (frame == 80) {
      SDL_MinimizeWindow(window);
      // With no window manager (a bare virtual X server) nothing iconifies
      // the window; do what the window manager would: unmap it.
      if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) SDL_HideWindow(window);
    }
    if (frame == 84) {
      SDL_RestoreWindow(window);
      SDL_ShowWindow(window);
    }
    pump(4);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
    ASSERT_NE(cmd, nullptr) << gpu_last_error();
    Gpu_Texture* texture = nullptr;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gpu_wait_and_acquire_swapchain_texture(cmd, window, &texture, &w, &h)) << gpu_last_error();
    // Success with a null texture means there is no image to draw to this frame. The command
    // buffer is still submitted, so each acquired one is finished.
    if (!texture) {
      // Frames after 84 may be skipped too, since the window can take a while to come back.
      EXPECT_GE(frame, 80) << "a visible window yielded no texture";
      ++skipped;
      ASSERT_TRUE(gpu_submit_command_buffer(cmd)) << gpu_last_error();
      continue;
    }
    ++presented;
    // Counts the size the swapchain reports, so the resize must have reached it, not just the
    // window.
    if (w == 400 && h == 300) ++presented_large;
    const float shade = (frame % 10) / 10.0f;
    Gpu_Color_Target_Info ct;
    ct.texture = texture;
    ct.clear_color = {shade, 0.25f, 1.0f - shade, 1.0f};
    ct.load_op = Gpu_Load_Op::Clear;
    Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
    ASSERT_NE(pass, nullptr) << gpu_last_error();
    gpu_end_render_pass(pass);
    // Frame 60 lies between the resize and the minimise, and 60 % 10 gives shade 0, so the clear
    // colour is {0, 0.25, 1, 1}.
    if (frame == 60) {
      // The swapchain image can be copied from like any colour target.
      Gpu_Transfer_Buffer* tb = gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Download, w * h * 4});
      ASSERT_NE(tb, nullptr);
      Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
      Gpu_Texture_Region region;
      region.texture = texture;
      region.w = w;
      region.h = h;
      Gpu_Texture_Transfer_Info dst;
      dst.transfer_buffer = tb;
      gpu_download_from_texture(copy, region, dst);
      gpu_end_copy_pass(copy);
      // The copy must have finished on the GPU before its bytes are read. This submits cmd, hence
      // the continue that skips the submit below.
      Gpu_Fence* fence = gpu_submit_command_buffer_and_acquire_fence(cmd);
      ASSERT_NE(fence, nullptr) << gpu_last_error();
      ASSERT_TRUE(gpu_wait_for_fence(device, fence));
      gpu_release_fence(device, fence);
      const auto* p = static_cast<const uint8_t*>(gpu_map_transfer_buffer(device, tb, false));
      ASSERT_NE(p, nullptr);
      Rgba got{p[0], p[1], p[2], p[3]};
      if (format == Gpu_Texture_Format::B8G8R8A8_UNORM) std::swap(got.r, got.b);
      // 0.25 * 255 is 63.75, stored as 64; the tolerance of 1 allows for rounding.
      EXPECT_TRUE(near(got, Rgba{0, 64, 255, 255}, 1)) << got;
      gpu_unmap_transfer_buffer(device, tb);
      gpu_release_transfer_buffer(device, tb);
      read_back = true;
      continue;
    }
    ASSERT_TRUE(gpu_submit_command_buffer(cmd)) << gpu_last_error();
  }
  // Four hidden frames leave 116 at most, so up to 16 more may be lost to a slow restore.
  EXPECT_GE(presented, 100);
  EXPECT_GE(skipped, 1);
  // At most 76 frames can be large: 40 before the minimise and 36 after it.
  EXPECT_GE(presented_large, 30);
  EXPECT_TRUE(read_back);

  gpu_release_window(device, window);
  gpu_destroy_device(device);
  SDL_DestroyWindow(window);
  SDL_Quit();
  // Read after the teardown, so errors raised while destroying the device count as well.
  EXPECT_EQ(gpu_validation_error_count(), errors_at_start) << "Vulkan validation reported errors";
}

}  // namespace gpu_window_test
}  // namespace
