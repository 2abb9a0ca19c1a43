#include <gtest/gtest.h>

#include "game/app.h"
#include "core/app_globals.h"
#include "core/core_assets.h"
#include "render/renderer.h"
#include "gpu_test_support.h"
#include "headless/headless.h"
#include "platform/fs.h"
#include "test_support.h"
#include "view/scene_draw.h"
#include "session/session_scenes.h"
#include "view/scene_views.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_life_gpu_test {

using testing_support::Gpu_Test;

struct Scene_Life_Gpu : Gpu_Test {
  App app;
  bool was_headless = headless_mode, was_software = software_profile;
  void SetUp() override {
    Gpu_Test::SetUp();
    app.device = device_;
    headless_mode = true;
    software_profile = true;  // no sky bake: these tests are about lifetimes
    ASSERT_TRUE(renderer_init(app.renderer, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
  }
  void TearDown() override {
    renderer_destroy(app.renderer);
    headless_mode = was_headless;
    software_profile = was_software;
    Gpu_Test::TearDown();
  }
  // Records and submits one frame of the live scene and the preview without
  // waiting for the GPU.
  void submit_frame(Scene_Set& set, Scene_Views& views, Gpu_Texture* target, const Camera& cam) {
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    ASSERT_NE(cmd, nullptr);
    Render_Frame f{};
    const Scene_Lighting lighting = views.scene_gpu.lighting;
    ASSERT_TRUE(renderer_begin_frame(app.renderer, f, cmd, target, kGateWidth, kGateHeight, cam, lighting, kGateClear,
                                     nullptr));
    scene_views_draw(views, set, app.renderer, f, cam, 0);
    if (set.preview) system_scene_draw(*set.preview, views.preview_gpu, app.renderer, f, cam, 0, false);
    renderer_draw_world(app.renderer, f);
    if (f.pass) gpu_end_render_pass(f.pass);
    ASSERT_TRUE(gpu_submit_command_buffer(cmd));
  }
};

namespace {

std::string demo_manifest() {
  return fs_util::read_file(testing_support::build_dir() + "/assets/demo/system.json").value_or("");
}

}  // namespace

// A scene replaced, and previews retired, right after a frame that drew them
// was submitted: the gpu layer keeps their meshes and textures until that
// frame is done (the validation layer reports any destroyed object in use).
TEST_F(Scene_Life_Gpu, ReplacedScenesAndPreviewsOutliveTheFramesThatDrewThem) {
  Scene_Set set;
  Scene_Views views;
  set.paint = true;  // as a game with a device starts
  const std::string text = demo_manifest();
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(scene_set_new_manifest(set, text));
  std::string peek = text, system = "mw:2600,2,0:0";
  ASSERT_TRUE(scene_set_peek(set, peek, system));
  scene_views_catch_up(views, set, device_);

  const Scene_Body& planet = set.scene->bodies[1];
  Camera cam;
  cam.position = planet.position + Vec3i{0, 0, mm_from_m(double(4.5f * planet.radius))};
  cam.orientation = Quat{0, 0, 0, 1};
  cam.fov_deg = 65;
  cam.near = 0.05f;

  Gpu_Texture* target = gate_target_create(device_);
  ASSERT_NE(target, nullptr);
  for (int i = 0; i < 3; ++i) {
    submit_frame(set, views, target, cam);
    // The server sends the system again: the old scene goes at once (its
    // record at the catch-up after the link step), the preview at the next
    // frame head, each while the GPU may still draw it.
    ASSERT_TRUE(scene_set_new_manifest(set, text));
    std::string again = text, sys = "x";
    ASSERT_TRUE(scene_set_peek(set, again, sys));
    scene_views_catch_up(views, set, device_);
    scene_views_frame_head(views, set, device_);
  }
  submit_frame(set, views, target, cam);
  App* a = &app;
  Gate_Pixels px = gate_pixels();
  ASSERT_TRUE(gate_readback(*a, target, px));
  EXPECT_GT(gate_scene_pixels(px), 1000);  // the rebuilt planet is there
  scene_views_shutdown(views, set, device_);  // the preview and the scene, frames possibly in flight
  scene_set_shutdown(set);
  gpu_release_texture(device_, target);
  EXPECT_EQ(gpu_validation_error_count(), validation_errors_at_start_);
}

}  // namespace scene_life_gpu_test
}  // namespace
