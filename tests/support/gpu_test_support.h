// GPU test fixture: a headless device on lavapipe with the validation layer,
// and helpers to make offscreen targets and read their pixels back. Every
// test built on Gpu_Test fails when validation reported an error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "render/renderer.h"
#include "ui/ui_layout.h"

namespace testing_support {

// Points Vulkan at lavapipe and turns validation on, for whatever the
// environment does not already set (CTest sets all of it).
void gpu_test_environment();

class Gpu_Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;  // destroys the device, then checks validation
  Gpu_Device* device_ = nullptr;
  int64_t validation_errors_at_start_ = 0;
};

// Gpu_Test with a renderer made on the device from the build folder's shaders
// (assets_root cleared for the test, restored after). A fixture made with
// `init_in_set_up` false leaves making the renderer to its tests
// (init_renderer); the renderer is destroyed in either case.
class Renderer_Gpu_Test : public Gpu_Test {
 protected:
  explicit Renderer_Gpu_Test(bool init_in_set_up = true) : init_in_set_up_(init_in_set_up) {}
  void SetUp() override;
  void TearDown() override;
  void init_renderer();
  Renderer renderer_;
  std::string saved_assets_root_;

 private:
  bool init_in_set_up_;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const Rgba& c);
// True when every channel is within `tolerance` of the other's.
bool near(const Rgba& a, const Rgba& b, int tolerance = 2);

// A read-back colour as numbers, for blending sums.
struct Rgb {
  double r, g, b;
};
// `top` with alpha a (0..255) over `under`, as the interface pipeline blends.
Rgb over(Ui_Colour top, Rgb under);
// The colour at canvas point (x, y) (truncated to its texel) of a read-back
// image `width` texels wide.
Rgb rgb_at(const std::vector<uint8_t>& pixels, uint32_t width, float x, float y);
// Expects every channel of `got` within 2 of `want`; `what` names the place.
void expect_rgb_near(Rgb got, Rgb want, const char* what);

// A 2D texture usable as colour target (plus `extra_usage`); asserts on failure.
Gpu_Texture* make_target(Gpu_Device* device, uint32_t width, uint32_t height,
                         Gpu_Texture_Format format = Gpu_Texture_Format::R8G8B8A8_UNORM, uint32_t extra_usage = 0);

// Copies the texture into memory (rows top to bottom, tightly packed) with its
// own command buffer and a fence wait. Empty on failure.
std::vector<uint8_t> read_texture(Gpu_Device* device, Gpu_Texture* texture, uint32_t width, uint32_t height,
                                  uint32_t texel_size = 4);

// The 4-byte texel at (x, y) of a read-back image `width` texels wide.
Rgba pixel_at(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y);

// With QIV_TEST_DUMP_DIR set, writes the read-back image there as
// "<name>.ppm" (for looking at a failing frame); otherwise does nothing.
void dump_ppm_if_asked(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, const std::string& name);

// Writes the read-back image (RGBA bytes) as a BMP file; false on failure.
bool write_bmp(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, const std::string& file);

// Clears `target` to `colour` in a render pass of a fresh command buffer and submits it.
void clear_target(Gpu_Device* device, Gpu_Texture* target, Gpu_FColor colour);

// One offscreen frame through the renderer: makes a `width` x `height` target,
// begins the frame with `camera`, `lighting`, `clear` and `overlay` (may be
// null), runs `draw` for the test's own drawing, draws world and overlay,
// submits, reads the pixels back and releases the target. Expects every step
// to succeed (the world drawn leaves the frame's pass open for the overlay)
// and the pixels to fill the image.
std::vector<uint8_t> render_offscreen(Gpu_Device* device, Renderer& renderer, uint32_t width, uint32_t height,
                                      const Camera& camera, const Scene_Lighting& lighting, Vec4 clear,
                                      Overlay_Batch* overlay, const std::function<void(Render_Frame&)>& draw = {});

// A shader from SPIR-V words; asserts on failure.
Gpu_Shader* make_shader(Gpu_Device* device, const std::vector<uint32_t>& words, Gpu_Shader_Stage stage,
                        uint32_t num_samplers, uint32_t num_uniform_buffers);

}  // namespace testing_support
