/*
 * Builds the fixtures and helpers that let a test render without a window and check the resulting
 * pixels. The base fixture creates a device for each test and compares the validation error count
 * before and after; the renderer fixture adds a renderer on top and takes it down first. Offscreen
 * frames go from a fresh target through one command buffer to a read-back byte vector, which the
 * pixel helpers then index, compare or dump.
 */
#include "gpu_test_support.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "core/core_assets.h"
#include "gpu/gpu_readback.h"
#include "headless/headless.h"

namespace testing_support {

void gpu_test_environment() {
  const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  // The last argument 0 keeps a value that is already set, so a caller's environment wins over
  // these defaults.
  setenv("VK_ICD_FILENAMES", lvp, 0);
  setenv("VK_DRIVER_FILES", lvp, 0);
  setenv("QIV_GPU_VALIDATION", "1", 0);
}

void Gpu_Test::SetUp() {
  gpu_test_environment();
  // The count is not tied to a device, so a baseline keeps errors from earlier tests from failing
  // this one.
  validation_errors_at_start_ = gpu_validation_error_count();
  device_ = gpu_create_device(kGpuShaderFormatSpirv, false, nullptr);
  ASSERT_NE(device_, nullptr) << gpu_last_error();
}

void Gpu_Test::TearDown() {
  gpu_destroy_device(device_);
  device_ = nullptr;
  // Compared after the device is destroyed, so errors raised by the destruction itself count too.
  EXPECT_EQ(gpu_validation_error_count(), validation_errors_at_start_) << "Vulkan validation reported errors";
}

void Renderer_Gpu_Test::SetUp() {
  Gpu_Test::SetUp();
  // A failed ASSERT in the base SetUp returns only from that function; without this check the
  // renderer would be made on a null device.
  if (HasFatalFailure()) return;
  saved_assets_root_ = assets_root;
  assets_root.clear();  // tests run in the build folder, next to assets/
  if (init_in_set_up_) init_renderer();
}

void Renderer_Gpu_Test::init_renderer() {
  // The format matches the default of make_target, which render_offscreen draws into.
  ASSERT_TRUE(renderer_init(renderer_, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
}

void Renderer_Gpu_Test::TearDown() {
  // The renderer was made on the device, so it goes before the base class destroys that device.
  renderer_destroy(renderer_);
  assets_root = saved_assets_root_;
  Gpu_Test::TearDown();
}

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  // The casts print numbers; a uint8_t would be streamed as a character.
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

bool near(const Rgba& a, const Rgba& b, int tolerance) {
  // The bytes are promoted to int before subtracting, so 3 - 5 is -2 and does not wrap.
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

Rgb over(Ui_Colour top, Rgb under) {
  // Example: a channel of 255 with alpha 128 over 100 gives 128 + 100 * 127/255, about 177.8.
  const double a = top.a / 255.0;
  return {top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a)};
}

Rgb rgb_at(const std::vector<uint8_t>& pixels, uint32_t width, float x, float y) {
  const Rgba c = pixel_at(pixels, width, uint32_t(x), uint32_t(y));
  return {double(c.r), double(c.g), double(c.b)};
}

void expect_rgb_near(Rgb got, Rgb want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 2.0) << what;
  EXPECT_NEAR(got.g, want.g, 2.0) << what;
  EXPECT_NEAR(got.b, want.b, 2.0) << what;
}

// The caller releases the texture. A failure is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value.
Gpu_Texture* make_target(Gpu_Device* device, uint32_t width, uint32_t height, Gpu_Texture_Format format,
                         uint32_t extra_usage) {
  Gpu_Texture_Create_Info ti;
  ti.format = format;
  ti.usage = kGpuTextureUsageColorTarget | extra_usage;
  ti.width = width;
  ti.height = height;
  Gpu_Texture* t = gpu_create_texture(device, ti);
  EXPECT_NE(t, nullptr) << gpu_last_error();
  return t;
}

std::vector<uint8_t> read_texture(Gpu_Device* device, Gpu_Texture* texture, uint32_t width, uint32_t height,
                                  uint32_t texel_size) {
  std::vector<uint8_t> out;
  gpu_read_texture(device, texture, width, height, texel_size, out);
  return out;
}

Rgba pixel_at(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
  const size_t i = (size_t(y) * width + x) * 4;
  // Only the end of the data is checked, so x must be below width. Past the end, or after an empty
  // read-back, the result is all zeros. Example: (3, 2) at width 64 starts at byte 524.
  if (i + 4 > pixels.size()) return {};
  return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

void dump_ppm_if_asked(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, const std::string& name) {
  const char* dir = std::getenv("QIV_TEST_DUMP_DIR");
  if (!dir || pixels.size() < size_t(width) * height * 4) return;
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // PPM holds three bytes per pixel, so alpha is dropped.
  for (size_t i = 0; i < size_t(width) * height; ++i) out.append(reinterpret_cast<const char*>(&pixels[i * 4]), 3);
  std::FILE* f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
  if (!f) return;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

bool write_bmp(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, const std::string& file) {
  return rgba_write_bmp(pixels, width, height, file);
}

void clear_target(Gpu_Device* device, Gpu_Texture* target, Gpu_FColor colour) {
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
  ASSERT_NE(cmd, nullptr) << gpu_last_error();
  Gpu_Color_Target_Info ct;
  ct.texture = target;
  ct.clear_color = colour;
  ct.load_op = Gpu_Load_Op::Clear;
  // The pass draws nothing: beginning it with the Clear load op is what fills the target.
  Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, &ct, 1, nullptr);
  ASSERT_NE(pass, nullptr) << gpu_last_error();
  gpu_end_render_pass(pass);
  ASSERT_TRUE(gpu_submit_command_buffer(cmd)) << gpu_last_error();
}

std::vector<uint8_t> render_offscreen(Gpu_Device* device, Renderer& renderer, uint32_t width, uint32_t height,
                                      const Camera& camera, const Scene_Lighting& lighting, Vec4 clear,
                                      Overlay_Batch* overlay, const std::function<void(Render_Frame&)>& draw) {
  Gpu_Texture* target = make_target(device, width, height);
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
  EXPECT_NE(cmd, nullptr);
  Render_Frame f;
  EXPECT_TRUE(renderer_begin_frame(renderer, f, cmd, target, width, height, camera, lighting, clear, overlay));
  // The test's own drawing comes after the frame has begun and before the world is drawn.
  if (draw) draw(f);
  renderer_draw_world(renderer, f);
  EXPECT_NE(f.pass, nullptr);
  renderer_draw_overlay(renderer, f);
  gpu_end_render_pass(f.pass);
  EXPECT_TRUE(gpu_submit_command_buffer(cmd));
  std::vector<uint8_t> px = read_texture(device, target, width, height);
  gpu_release_texture(device, target);
  EXPECT_EQ(px.size(), size_t(width) * height * 4);
  return px;
}

Gpu_Shader* make_shader(Gpu_Device* device, const std::vector<uint32_t>& words, Gpu_Shader_Stage stage,
                        uint32_t num_samplers, uint32_t num_uniform_buffers) {
  Gpu_Shader_Create_Info si;
  si.code = reinterpret_cast<const uint8_t*>(words.data());
  // The size is in bytes, four to each SPIR-V word.
  si.code_size = words.size() * 4;
  si.stage = stage;
  si.num_samplers = num_samplers;
  si.num_uniform_buffers = num_uniform_buffers;
  Gpu_Shader* s = gpu_create_shader(device, si);
  EXPECT_NE(s, nullptr) << gpu_last_error();
  return s;
}

}  // namespace testing_support
