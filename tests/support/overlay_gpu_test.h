// A renderer fixture for painting interface pages: frames of the 1280 x 720
// canvas (one pixel a unit) with an overlay batch, over the menu's clear
// colour, and the read-back colours measured against the blends expected.
#pragma once

#include <functional>
#include <vector>

#include "gpu_test_support.h"

namespace testing_support {

class Overlay_Gpu_Test : public Renderer_Gpu_Test {
 protected:
  static constexpr uint32_t kW = 1280, kH = 720;

  // The camera the pages are painted with (the world shows only what `draw` adds).
  static Camera overlay_camera() {
    Camera cam;
    cam.fov_deg = 65;
    cam.near = 0.05f;
    return cam;
  }
  // One frame: the clear colour tone-mapped, whatever `draw` adds to the
  // world, then `batch` over it.
  std::vector<uint8_t> paint_overlay(Overlay_Batch& batch, const Camera& cam,
                                     const std::function<void(Render_Frame&)>& draw = {}) {
    return render_offscreen(device_, renderer_, kW, kH, cam, Scene_Lighting{}, Vec4{0.02f, 0.03f, 0.06f, 1}, &batch,
                            draw);
  }
  static Rgb at(const std::vector<uint8_t>& px, float x, float y) { return rgb_at(px, kW, x, y); }
  static void expect_near(Rgb got, Rgb want, const char* what) { expect_rgb_near(got, want, what); }
};

}  // namespace testing_support
