// The fitting bay drawn offscreen as the frame loop draws it (bay camera, bay
// lighting, 1280 x 720 so canvas and pixels agree) with a generated hull on
// lavapipe, validation on: the hull, the floor rings and the sockets in their
// highlight colours at their projected pixels, which the pick also finds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "render/anim_model.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "test_support.h"
#include "ui/bay.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace bay_gpu_test {

using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 1280, kH = 720;

struct Px {
  int x = 0, y = 0;
};

class Bay_Gpu_Test : public testing_support::Renderer_Gpu_Test {
 protected:
  void SetUp() override {
    Renderer_Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    sphere_ = generate_sphere_vertices(device_, 48, 32);
    cube_ = generate_cube_vertices(device_);
  }
  void TearDown() override {
    mesh_release(device_, sphere_);
    mesh_release(device_, cube_);
    anim_cache_destroy(device_);
    Renderer_Gpu_Test::TearDown();
  }

  std::vector<uint8_t> draw(const Bay_State& bay) {
    Camera cam;
    const Vec3 eye = bay_eye(bay);
    cam.position = mm_from_m(to_f64(eye));
    cam.orientation = bay_orientation(bay);
    cam.fov_deg = 65.0f;
    cam.near = 0.05f;
    const Scene_Lighting lighting = bay_lighting(bay);
    const auto draw_bay = [&](Render_Frame& f) {
      bay_draw(bay, renderer_, f, Bay_Meshes{&sphere_, &cube_}, cam.position, device_);
      view_proj_ = f.view_proj;
      eye_ = m_from_mm(cam.position);
    };
    return testing_support::render_offscreen(device_, renderer_, kW, kH, cam, lighting,
                                             Vec4{0.02f, 0.03f, 0.06f, 1.0f}, nullptr, draw_bay);
  }

  Px project(Vec3 p) const {
    const Vec3 rel = p - to_f32(eye_);
    const Vec4 c = view_proj_ * Vec4{rel.x, rel.y, rel.z, 1.0f};
    return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW)), int(std::lround((0.5f - c.y / c.w * 0.5f) * kH))};
  }

  Mesh sphere_{}, cube_{};
  Mat4 view_proj_;
  Vec3d eye_;
};

Vec3 at(const Bay_Socket& s) { return {s.position[0], s.position[1], s.position[2]}; }

TEST_F(Bay_Gpu_Test, HullRingsAndHighlightedSockets) {
  Bay_State bay;  // the start view: yaw 0.7, pitch 0.35, 26 m
  View v;
  v.model = "ship_mule";
  v.slots = {{"n", "Weapon", "mount_nose", "Pulse"},
             {"cl", "Cargo", "mount_cargo_l", ""},
             {"cr", "Cargo", "mount_cargo_r", ""},
             {"t", "Shield", "mount_top", ""},
             {"e", "Engine", "mount_engine", "Drive"}};
  bay_build(bay, v, device_);
  ASSERT_EQ(bay.sockets.size(), 5u);
  bay.selected = 2;  // right cargo mount, facing the camera
  bay.hover = 4;     // the engine, at the stern the camera looks at
  const std::vector<uint8_t> px = draw(bay);
  ASSERT_TRUE(testing_support::write_bmp(px, kW, kH, testing_support::build_dir() + "/bay.bmp"));

  // The selected socket in amber and the hovered one pale, right where the
  // pick finds them on the canvas.
  // The same view with nothing highlighted, to tell the highlight from what
  // lies under it (the hovered engine mount sits on the engine's glow).
  Bay_State plain = bay;
  plain.selected = plain.hover = -1;
  const std::vector<uint8_t> base = draw(plain);

  // The selected socket in amber and the hovered one pale, right where the
  // pick finds them on the canvas; unhighlighted, the empty one is grey-blue
  // and the fitted one blue.
  const Px sel = project(at(bay.sockets[2])), hov = project(at(bay.sockets[4]));
  auto pixel = [](const std::vector<uint8_t>& img, Px p) { return testing_support::pixel_at(img, kW, uint32_t(p.x), uint32_t(p.y)); };
  const Rgba a = pixel(px, sel), a0 = pixel(base, sel);
  EXPECT_GT(a.r, 180) << a;
  EXPECT_GT(int(a.r) - int(a.b), 35) << a;
  EXPECT_GE(int(a0.b), int(a0.r)) << a0;
  const Rgba h = pixel(px, hov), h0 = pixel(base, hov);
  EXPECT_GT(h.r, 170) << h;
  EXPECT_GT(h.b, 170) << h;
  EXPECT_LE(std::abs(int(h.b) - int(h.r)), 12) << h;
  EXPECT_GT(int(h0.b) - int(h0.r), 30) << h0;
  EXPECT_EQ(bay_pick_socket(bay, float(sel.x), float(sel.y), 65.0f), 2);
  EXPECT_EQ(bay_pick_socket(bay, float(hov.x), float(hov.y), 65.0f), 4);

  // The selected socket's dotted drop line shows below it, only when selected.
  int dots = 0;
  const Vec3 s2 = at(bay.sockets[2]);
  for (int k = 2; k < 8; ++k) {
    const Px d = project(Vec3{s2.x, s2.y + (-3.2f - s2.y) * float(k) / 8.0f, s2.z});
    bool changed = false;
    for (int dy = -1; dy <= 1 && !changed; ++dy)
      for (int dx = -1; dx <= 1 && !changed; ++dx)
        changed = !testing_support::near(pixel(px, {d.x + dx, d.y + dy}), pixel(base, {d.x + dx, d.y + dy}), 4);
    dots += changed;
  }
  EXPECT_GE(dots, 3);

  // The hull between them: lit, the mule's warm colour, no socket's.
  const Px mid = project(Vec3{1.0f, -1.0f, 3.0f});
  const Rgba m = testing_support::pixel_at(px, kW, uint32_t(mid.x), uint32_t(mid.y));
  EXPECT_GT(int(m.r) + m.g + m.b, 60) << m;
  EXPECT_GT(m.r, m.b) << m;

  // The background, read in a corner far from the bay.
  const Rgba bg = testing_support::pixel_at(px, kW, 5, 5);
  EXPECT_TRUE(testing_support::near(testing_support::pixel_at(px, kW, kW - 5, 5), bg, 1));
  EXPECT_LT(int(bg.r) + bg.g + bg.b, 60) << bg;

  // The rings: 80 markers of about one pixel; count those that show.
  int shown = 0;
  for (const float radius : {7.0f, 11.0f}) {
    for (int i = 0; i < 40; ++i) {
      const float ang = 2.0f * 3.14159265f * (float(i) + 0.5f) / 40.0f;
      const Px p = project(Vec3{radius * std::cos(ang), -3.2f, radius * std::sin(ang)});
      bool lit = false;
      for (int dy = -1; dy <= 1 && !lit; ++dy)
        for (int dx = -1; dx <= 1 && !lit; ++dx)
          lit = !testing_support::near(testing_support::pixel_at(px, kW, uint32_t(p.x + dx), uint32_t(p.y + dy)),
                                       bg, 6);
      shown += lit;
    }
  }
  EXPECT_GE(shown, 60);
}

}  // namespace

}  // namespace bay_gpu_test
}  // namespace
