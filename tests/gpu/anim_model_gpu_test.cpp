// Animated models on the GPU: the generated test model drawn at two times of
// its idle clip, read back; only the moving node's pixels change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/core_assets.h"
#include "gpu_test_support.h"
#include "render/anim_model.h"
#include "render/renderer.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace anim_model_gpu_test {

namespace {

constexpr uint32_t kW = 320, kH = 240;

class AnimModelGpu : public testing_support::Renderer_Gpu_Test {
 protected:
  void TearDown() override {
    anim_cache_destroy(device_);
    Renderer_Gpu_Test::TearDown();
  }

  std::vector<uint8_t> frame(const Anim_Model& model, Anim_State state, const Mat4& at) {
    Camera cam;
    cam.fov_deg = 60.0f;
    cam.near = 0.05f;
    Scene_Lighting light;
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.1f;
    const Vec3 d = normalize(Vec3{0.5f, -0.6f, -0.6f});
    light.sun_dir[0] = d.x, light.sun_dir[1] = d.y, light.sun_dir[2] = d.z;
    light.sun_intensity = 2.0f;
    const auto draw_model = [&](Render_Frame& f) {
      anim_model_draw(renderer_, f, model, state, at, Vec4{1, 1, 1, 1});
      view_proj_ = f.view_proj;
    };
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, light, Vec4{0, 0, 0, 1}, nullptr,
                                             draw_model);
  }

  // Pixel row and column of a camera-relative point.
  std::pair<int, int> project(Vec3 p) const {
    const Vec4 c = view_proj_ * Vec4{p.x, p.y, p.z, 1.0f};
    return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW)), int(std::lround((0.5f - c.y / c.w * 0.5f) * kH))};
  }

  Mat4 view_proj_;
};

TEST_F(AnimModelGpu, IdleClipMovesOnlyTheAnimatedNode) {
  const Anim_Model& m = anim_model_get(device_, "anim_test");
  ASSERT_TRUE(m.ok);
  const Anim_State start = anim_idle_state(m, 0.0), later = anim_idle_state(m, 0.5);
  ASSERT_GE(start.clip, 0);
  const Mat4 at = mat4_translation(Vec3{0, -1, -4});
  const std::vector<uint8_t> a = frame(m, start, at), b = frame(m, later, at);
  ASSERT_EQ(a.size(), b.size());
  testing_support::dump_ppm_if_asked(a, kW, kH, "anim_t0");
  testing_support::dump_ppm_if_asked(b, kW, kH, "anim_t05");

  // The moving node spans about y 0.75 to 1.3 in the model, the base 0 to 0.5.
  const auto [left, top] = project(Vec3{-0.6f, 0.45f, -4});
  const auto [right, bottom] = project(Vec3{0.6f, -0.38f, -4});
  const auto [base_l, base_top] = project(Vec3{-0.45f, -0.55f, -3.5f});
  const auto [base_r, base_bottom] = project(Vec3{0.45f, -0.95f, -3.5f});
  int changed_near = 0, changed_elsewhere = 0, base_lit = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const auto pa = testing_support::pixel_at(a, kW, x, y), pb = testing_support::pixel_at(b, kW, x, y);
      const bool near_node = int(x) >= left && int(x) <= right && int(y) >= top && int(y) <= bottom;
      if (!testing_support::near(pa, pb, 2)) ++(near_node ? changed_near : changed_elsewhere);
      const bool in_base = int(x) >= base_l && int(x) <= base_r && int(y) >= base_top && int(y) <= base_bottom;
      if (in_base && pa.r + pa.g + pa.b > 30) ++base_lit;
    }
  }
  EXPECT_GT(changed_near, 100);
  EXPECT_EQ(changed_elsewhere, 0);
  EXPECT_GT(base_lit, 100);  // the still base is drawn in both frames
}

}  // namespace

}  // namespace anim_model_gpu_test
}  // namespace
