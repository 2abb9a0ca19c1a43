// Memory over a long run of lit frames: once the first frames have made the
// renderer's targets, pipelines and uniform ring, drawing more frames of the
// same system must not take more resident memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "render/renderer.h"
#include "gpu_test_support.h"
#include "session/session_scenes.h"
#include "view/scene_views.h"
#include "world/scene_system.h"
#include "platform/sys_mem.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace frame_memory_gpu_test {

using testing_support::Gpu_Test;

struct Frame_Memory_Gpu : Gpu_Test {
  Renderer renderer{};
  bool was_headless = headless_mode, was_software = software_profile;
  void SetUp() override {
    Gpu_Test::SetUp();
    headless_mode = true;
    software_profile = true;  // as the software-driver game runs: no sky bake
    ASSERT_TRUE(renderer_init(renderer, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
  }
  void TearDown() override {
    renderer_destroy(renderer);
    headless_mode = was_headless;
    software_profile = was_software;
    Gpu_Test::TearDown();
  }
};

namespace {

int64_t rss_kb() { return proc_kb_field("/proc/self/status", "VmRSS:"); }

}  // namespace

// The demo system drawn as the game draws it (system draw with its sky, then
// the world passes), frame after frame with a fence wait each, from a camera
// that sees a planet, its star and the point stars: within the planet's air
// reach and out in space. (With uniform buffers, lavapipe kept a fresh
// compiled copy of the sky shader every frame: over 2 MB a frame.)
TEST_F(Frame_Memory_Gpu, LitFramesOfTheDemoSystemKeepResidentMemoryFlat) {
  Scene_Set set;
  Scene_Views views;
  ASSERT_TRUE(scene_set_startup(set, true, false, testing_support::build_dir() + "/assets/demo/system.json"));
  scene_views_catch_up(views, set, device_);
  ASSERT_TRUE(set.scene_live);
  constexpr uint32_t kW = 160, kH = 90;
  Gpu_Texture* target = testing_support::make_target(device_, kW, kH);
  ASSERT_NE(target, nullptr);

  struct Case {
    const char* where;
    float planet_radii;  // camera distance from the planet's centre
  } cases[] = {{"within the air reach", 4.5f}, {"in space", 40.0f}};
  int64_t frames_drawn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const Scene_Body& planet = set.scene->bodies[1];
    Camera cam;
    cam.position = planet.position + Vec3i{0, 0, mm_from_m(double(c.planet_radii * planet.radius))};
    cam.orientation = Quat{0, 0, 0, 1};
    cam.fov_deg = 65;
    cam.near = 0.05f;
    auto frame = [&] {
      const double t = double(frames_drawn++) / 60.0;
      Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
      ASSERT_NE(cmd, nullptr);
      Render_Frame f{};
      ASSERT_TRUE(renderer_begin_frame(renderer, f, cmd, target, kW, kH, cam, views.scene_gpu.lighting,
                                       Vec4{0.02f, 0.03f, 0.06f, 1.0f}, nullptr));
      scene_set_update(set, t);
      scene_views_draw(views, set, renderer, f, cam, t);
      ASSERT_TRUE(f.sky_enabled);
      renderer_draw_world(renderer, f);
      if (f.pass) gpu_end_render_pass(f.pass);
      Gpu_Fence* fence = gpu_submit_command_buffer_and_acquire_fence(cmd);
      ASSERT_NE(fence, nullptr);
      ASSERT_TRUE(gpu_wait_for_fence(device_, fence));
      gpu_release_fence(device_, fence);
    };

    // Warm-up: targets, pipelines, ring chunks, the driver's first compiles.
    for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(frame());
    const int64_t start = rss_kb();
    ASSERT_GT(start, 0);
    std::string trace;
    for (int i = 1; i <= 250; ++i) {
      ASSERT_NO_FATAL_FAILURE(frame());
      if (i % 50 == 0) trace += " " + std::to_string(rss_kb() - start);
    }
    // A few MB of slack for the allocator; the old growth was hundreds.
    const int64_t growth = rss_kb() - start;
    EXPECT_LT(growth, 12 * 1024) << "kB grown after every 50 frames:" << trace;

    // What was measured were real lit frames: the image is not one colour.
    const std::vector<uint8_t> px = testing_support::read_texture(device_, target, kW, kH);
    ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
    bool varied = false;
    for (size_t i = 4; i < px.size() && !varied; i += 4) varied = std::memcmp(&px[i], &px[0], 4) != 0;
    EXPECT_TRUE(varied) << "a blank frame";
  }

  scene_views_shutdown(views, set, device_);
  scene_set_shutdown(set);
  gpu_release_texture(device_, target);
  EXPECT_EQ(gpu_validation_error_count(), validation_errors_at_start_);
}

}  // namespace frame_memory_gpu_test
}  // namespace
