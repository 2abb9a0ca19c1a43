// The renderer on lavapipe with validation on: set-up and teardown (also of
// a half-built renderer), a lit and shadowed frame read back and measured,
// the overlay upload rules, the sensor views, and instanced draws against
// the same meshes drawn one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "core/core_colour.h"
#include "render/renderer.h"
#include "gpu_test_support.h"
#include "ui/hud_markers.h"
#include "ui/ui_clay.h"
#include "view/terrain_draw.h"
#include "world/scene_sky.h"
#include "test_support.h"
#include "render/text_font.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace renderer_test {

using testing_support::Log_Capture;
using testing_support::Renderer_Gpu_Test;
using testing_support::Rgba;

namespace {

constexpr uint32_t kW = 640, kH = 360;

struct Patch {
  double r = 0, g = 0, b = 0;
  double sum() const { return r + g + b; }
};

// Mean colour of the (2k+1)^2 pixels around (x, y).
Patch patch_mean(const std::vector<uint8_t>& px, int x, int y, int k = 2) {
  Patch p;
  int n = 0;
  for (int yy = y - k; yy <= y + k; ++yy)
    for (int xx = x - k; xx <= x + k; ++xx) {
      if (xx < 0 || yy < 0 || xx >= int(kW) || yy >= int(kH)) continue;
      Rgba c = testing_support::pixel_at(px, kW, uint32_t(xx), uint32_t(yy));
      p.r += c.r, p.g += c.g, p.b += c.b;
      ++n;
    }
  if (n) p.r /= n, p.g /= n, p.b /= n;
  return p;
}

// Pixel of a camera-relative point (clip space is y up, rows run down).
std::pair<int, int> project(const Mat4& view_proj, Vec3 p) {
  Vec4 c = view_proj * Vec4{p.x, p.y, p.z, 1.0f};
  return {int(std::lround((c.x / c.w * 0.5f + 0.5f) * kW)), int(std::lround((0.5f - c.y / c.w * 0.5f) * kH))};
}

Mat4 box(Vec3 at, Vec3 size) { return mat4_translation(at) * mat4_scale(size); }

// `mesh` drawn lit at `model` in a plain matte `tint`: no metal, fully rough,
// no emission, texture or surface detail.
void draw_matte(Renderer& r, Render_Frame& f, const Mesh& mesh, const Mat4& model, const Vec4& tint) {
  draw_mesh_lit(r, f, mesh, model, tint, 0, 1, 0, nullptr, Vec3{}, false, 0, Vec4{}, 0);
}

}  // namespace

class Renderer_Test : public Renderer_Gpu_Test {
 protected:
  Renderer_Test() : Renderer_Gpu_Test(false) {}
  void init() { init_renderer(); }

  // One whole frame into a fresh 640 x 360 RGBA8 target, read back.
  template <class Draw>
  std::vector<uint8_t> frame(const Camera& cam, const Scene_Lighting& lighting, Overlay_Batch* batch, Draw&& draw,
                             Vec4 clear = Vec4{0.02f, 0.03f, 0.06f, 1.0f}) {
    const auto draw_and_keep_view = [&](Render_Frame& f) {
      draw(f);
      last_view_proj_ = f.view_proj;
    };
    std::vector<uint8_t> px =
        testing_support::render_offscreen(device_, r_, kW, kH, cam, lighting, clear, batch, draw_and_keep_view);
    testing_support::dump_ppm_if_asked(
        px, kW, kH, ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(++frames_));
    return px;
  }

  Renderer& r_ = renderer_;
  Mat4 last_view_proj_;
  int frames_ = 0;
};

namespace {

Camera floor_camera() {
  Camera cam;
  cam.position = Vec3i{0, 4000, 0};
  cam.orientation = quat_from_yaw_pitch(0.0f, -0.25f);
  cam.fov_deg = 65.0f;
  cam.near = 0.05f;
  return cam;
}

Scene_Lighting side_sun() {
  Scene_Lighting l;
  l.ambient[0] = 0.05f, l.ambient[1] = 0.05f, l.ambient[2] = 0.06f;
  const Vec3 d = normalize(Vec3{0.6f, -0.6f, -0.5f});  // from the front left, above
  l.sun_dir[0] = d.x, l.sun_dir[1] = d.y, l.sun_dir[2] = d.z;
  l.sun_color[0] = l.sun_color[1] = l.sun_color[2] = 1.0f;
  l.sun_intensity = 2.0f;
  l.shadows = true;
  l.shadow_range = 60.0f;
  return l;
}

}  // namespace

TEST_F(Renderer_Test, InitMakesEveryObjectAndDestroyClearsThem) {
  init();
  for (Gpu_Pipeline* p : {r_.mesh_pipeline, r_.instanced_pipeline, r_.wire_pipeline, r_.shadow_pipeline, r_.sky_pipeline, r_.grid_pipeline,
                          r_.line_pipeline, r_.tonemap_pipeline, r_.text_pipeline, r_.ui_pipeline})
    EXPECT_NE(p, nullptr);
  EXPECT_EQ(r_.depth_format, Gpu_Texture_Format::D32_FLOAT);
  EXPECT_EQ(r_.scene_color_format, Gpu_Texture_Format::R16G16B16A16_FLOAT);
  EXPECT_NE(r_.shadow_map, nullptr);
  EXPECT_NE(r_.shadow_sampler, nullptr);
  EXPECT_NE(r_.scene_sampler, nullptr);
  EXPECT_NE(r_.default_sampler, nullptr);
  EXPECT_NE(r_.white_texture, nullptr);
  EXPECT_NE(r_.grid_vertex_buffer, nullptr);
  for (void* p : {(void*)r_.text_vertex_buffer, (void*)r_.text_transfer_buffer, (void*)r_.ui_vertex_buffer,
                  (void*)r_.ui_transfer_buffer, (void*)r_.line_vertex_buffer, (void*)r_.line_transfer_buffer})
    EXPECT_NE(p, nullptr);
  EXPECT_TRUE(font_atlas.ready);
  EXPECT_EQ(r_.depth_texture, nullptr);  // made by the first frame

  // A new shadow map reads as all "far", never undefined memory.
  std::vector<uint8_t> depth = testing_support::read_texture(device_, r_.shadow_map, kShadowMapSize, kShadowMapSize, 4);
  ASSERT_EQ(depth.size(), size_t(kShadowMapSize) * kShadowMapSize * 4);
  const float* d = reinterpret_cast<const float*>(depth.data());
  EXPECT_TRUE(std::all_of(d, d + kShadowMapSize * kShadowMapSize, [](float v) { return v == 1.0f; }));

  renderer_destroy(r_);
  EXPECT_EQ(r_.mesh_pipeline, nullptr);
  EXPECT_EQ(r_.device, nullptr);
  EXPECT_FALSE(font_atlas.ready);
  EXPECT_EQ(font_atlas.texture, nullptr);
}

// A shader file that is missing, damaged (bytes that are not SPIR-V) or a
// FIFO (which used to block set-up for good) stops set-up with a line naming
// the file.
TEST_F(Renderer_Test, MissingShaderStopsSetUpAndHalfBuiltRecordIsReleased) {
  namespace fs = std::filesystem;
  enum class Fault { Missing, Garbage, Fifo };
  struct Case {
    const char* shader;
    Fault fault;
    bool mesh, shadow, grid, line, text, font, ui;
  } cases[] = {
      {"mesh.vert", Fault::Missing, false, false, false, false, false, false, false},
      {"grid.frag", Fault::Missing, true, true, false, false, false, false, false},
      {"ui.vert", Fault::Missing, true, true, true, true, true, true, false},
      {"line.frag", Fault::Garbage, true, true, true, false, false, false, false},
      {"mesh.vert", Fault::Garbage, false, false, false, false, false, false, false},
      {"text.vert", Fault::Fifo, true, true, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " fault " + std::to_string(int(c.fault)));
    testing_support::Temp_Dir dir;
    fs::create_directories(dir.file("assets/shaders"));
    const std::string file = std::string(c.shader) + ".spv";
    for (const auto& e : fs::directory_iterator("assets/shaders"))
      if (e.path().filename() != file)
        fs::copy_file(e.path(), dir.file("assets/shaders/" + e.path().filename().string()));
    const std::string path = dir.file("assets/shaders/" + file);
    std::string want;
    switch (c.fault) {
      case Fault::Missing: want = "ERROR: failed to read shader file: " + path; break;
      case Fault::Garbage:
        dir.write("assets/shaders/" + file, std::string(64, '\xa5'));
        want = "ERROR: CreateGPUShader failed for " + path + ": not SPIR-V code (wrong magic number)";
        break;
      case Fault::Fifo:
        dir.fifo("assets/shaders/" + file);
        want = "ERROR: failed to read shader file: " + path;
        break;
    }
    assets_root = dir.path() + "/";
    Log_Capture log;
    bool made = true;
    EXPECT_TRUE(testing_support::returns_despite_fifo(
        path, [&] { made = renderer_init(r_, device_, Gpu_Texture_Format::R8G8B8A8_UNORM); }));
    EXPECT_FALSE(made);
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{want});
    EXPECT_EQ(r_.mesh_pipeline != nullptr, c.mesh);
    EXPECT_EQ(r_.shadow_map != nullptr, c.shadow);
    EXPECT_EQ(r_.grid_pipeline != nullptr, c.grid);
    EXPECT_EQ(r_.grid_vertex_buffer != nullptr, c.grid);
    EXPECT_EQ(r_.line_pipeline != nullptr, c.line);
    EXPECT_EQ(r_.text_pipeline != nullptr, c.text);
    EXPECT_EQ(font_atlas.ready, c.font);
    EXPECT_EQ(r_.ui_pipeline != nullptr, c.ui);
    EXPECT_EQ(r_.white_texture, nullptr);
    renderer_destroy(r_);
    EXPECT_FALSE(font_atlas.ready);
    EXPECT_EQ(font_atlas.texture, nullptr);
  }
}

TEST_F(Renderer_Test, TargetsFollowTheFrameSize) {
  init();
  Camera cam = floor_camera();
  Scene_Lighting l;
  auto begin = [&](uint32_t w, uint32_t h) {
    Gpu_Texture* target = testing_support::make_target(device_, w, h);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    Render_Frame f;
    EXPECT_TRUE(renderer_begin_frame(r_, f, cmd, target, w, h, cam, l, Vec4{0, 0, 0, 1}, nullptr));
    EXPECT_EQ(r_.depth_width, w);
    EXPECT_EQ(r_.scene_color_height, h);
    EXPECT_EQ(f.width, w);
    EXPECT_TRUE(gpu_submit_command_buffer(cmd));
    gpu_release_texture(device_, target);
    return std::pair{r_.depth_texture, r_.scene_color_texture};
  };
  auto first = begin(320, 200);
  ASSERT_NE(first.first, nullptr);
  ASSERT_NE(first.second, nullptr);
  EXPECT_EQ(begin(320, 200), first);  // unchanged size: nothing new
  auto resized = begin(640, 360);
  EXPECT_NE(resized.first, first.first);
  EXPECT_NE(resized.second, first.second);
  EXPECT_EQ(begin(640, 360), resized);
}

TEST_F(Renderer_Test, LitCubeOnAFloorWithSkyLineQuadAndText) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  ASSERT_TRUE(mesh_valid(cube));
  const Camera cam = floor_camera();
  const Scene_Lighting lighting = side_sun();
  const Vec3 sun_toward = -Vec3{lighting.sun_dir[0], lighting.sun_dir[1], lighting.sun_dir[2]};

  // A uniform sky texture and one point star up and to the right of the view.
  const uint8_t sky_px[8] = {60, 90, 200, 255, 60, 90, 200, 255};
  Gpu_Texture* sky = texture_create_rgba8(device_, sky_px, 2, 1);
  ASSERT_NE(sky, nullptr);
  const Vec3 star_dir = rotate(cam.orientation, normalize(Vec3{0.5f, 0.45f, -1.0f}));
  const Sky_Point star{star_dir, 1.0f, Vec3{1, 1, 1}};

  // Camera-relative metres: the camera stands 4 m above the world origin.
  const Vec3 cam_m{0, 4, 0};
  const Vec3 cube_at = Vec3{-4, -1, -22} - cam_m;  // 4 m cube standing on the floor (top at y = -3)
  const Vec3 floor_at = Vec3{0, -3.5f, -40} - cam_m;

  Overlay_Batch batch;
  ui_rect(batch, 1100, 40, 100, 60, rgba_pack(0, 255, 0));
  text_printf(batch, 40, 640, 3.0f, rgba_pack(255, 255, 255), "%s", "QIV");

  std::vector<uint8_t> px = frame(cam, lighting, &batch, [&](Render_Frame& f) {
    renderer_set_sky(f, cam, sun_toward, 0.0045f, sky, &star, 1);
    const Vec4 grey{0.6f, 0.6f, 0.6f, 1}, red{0.8f, 0.3f, 0.3f, 1};
    draw_matte(r_, f, cube, box(floor_at, {120, 1, 120}), grey);
    draw_matte(r_, f, cube, box(cube_at, {4, 4, 4}), red);
    draw_line3d(r_, Vec3{3, 0, -15} - cam_m, Vec3{8, 0, -15} - cam_m, Vec4{1, 0, 0, 1});
  });
  mesh_release(device_, cube);
  texture_release(device_, sky);
  ASSERT_FALSE(px.empty());
  auto at = [&](Vec3 world) {
    auto [x, y] = project(last_view_proj_, world - cam_m);
    return patch_mean(px, x, y);
  };

  // The faces turned to the sun (front, top) are brighter than the one turned away.
  const Patch front = at({-4, -1, -20.001f}), top = at({-4, 0.999f, -22}), away = at({-2.001f, -1, -22});
  EXPECT_GT(front.sum(), 1.5 * away.sum()) << front.sum() << " vs " << away.sum();
  EXPECT_GT(top.sum(), 1.5 * away.sum()) << top.sum() << " vs " << away.sum();
  EXPECT_GT(front.r, 1.5 * front.g);  // the red tint shows

  // The floor behind the cube lies in its shadow.
  const Patch shadowed = at({-1.0f, -3, -25.5f}), lit = at({3, -3, -25.5f});
  EXPECT_GT(lit.sum(), 60.0);
  EXPECT_LT(shadowed.sum(), 0.6 * lit.sum()) << shadowed.sum() << " vs " << lit.sum();

  // Sky where nothing is drawn: the texture's blue, not the clear colour;
  // the point star lights its pixel.
  const Patch sky_top = patch_mean(px, 60, 20);
  EXPECT_GT(sky_top.b, sky_top.r + 40);
  EXPECT_GT(sky_top.b, 40.0);
  auto [sx, sy] = project(last_view_proj_, star_dir * 1000.0f);
  ASSERT_TRUE(sx > 2 && sy > 2 && sx < int(kW) - 2 && sy < 150);
  EXPECT_GT(patch_mean(px, sx, sy, 1).sum(), sky_top.sum() + 150);

  // The 3D line, the interface quad and the text where they were placed.
  // (the reddest pixel next to the projected midpoint: the line is 1 px wide)
  auto [lx, ly] = project(last_view_proj_, Vec3{5.5f, 0, -15} - cam_m);
  Rgba line{};
  for (int y = ly - 2; y <= ly + 2; ++y)
    for (int x = lx - 2; x <= lx + 2; ++x) {
      Rgba c = testing_support::pixel_at(px, kW, x, y);
      if (c.r - c.g > line.r - line.g) line = c;
    }
  EXPECT_GT(line.r, 110);
  EXPECT_LT(line.g, line.r / 2);
  const Patch quad = patch_mean(px, 575, 35);
  EXPECT_NEAR(quad.g, 255.0, 1.0);
  EXPECT_NEAR(quad.r, 0.0, 1.0);
  auto bright_in = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        Rgba c = testing_support::pixel_at(px, kW, x, y);
        n += (c.r > 200 && c.g > 200 && c.b > 200);
      }
    return n;
  };
  EXPECT_GT(bright_in(20, 318, 48, 338), 40);    // "QIV" at canvas (40, 640), size 3
  EXPECT_EQ(bright_in(120, 318, 148, 338), 0);   // and nowhere beside it
  text_free(batch);
}

// A frame marked mirror_x reaches the target as the same world picture
// mirrored left to right, pixel for pixel; the overlay drawn over it is not
// mirrored.
TEST_F(Renderer_Test, MirroredFrameShowsTheWorldReversedAndTheOverlayAsDrawn) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  ASSERT_TRUE(mesh_valid(cube));
  const Camera cam = floor_camera();
  const Scene_Lighting lighting = side_sun();
  const Vec3 cam_m{0, 4, 0};
  Overlay_Batch batch;
  auto draw = [&](bool mirror) {
    return [&, mirror](Render_Frame& f) {
      draw_matte(r_, f, cube, box(Vec3{0, -3.5f, -40} - cam_m, {120, 1, 120}), Vec4{0.6f, 0.6f, 0.6f, 1});
      draw_matte(r_, f, cube, box(Vec3{-6, -1, -22} - cam_m, {4, 4, 4}), Vec4{0.8f, 0.3f, 0.3f, 1});
      draw_line3d(r_, Vec3{-8, 2, -15} - cam_m, Vec3{-3, 2, -15} - cam_m, Vec4{0, 1, 0, 1});
      f.mirror_x = mirror;
    };
  };
  const std::vector<uint8_t> plain = frame(cam, lighting, nullptr, draw(false));
  const std::vector<uint8_t> mirrored = frame(cam, lighting, nullptr, draw(true));
  ASSERT_EQ(plain.size(), size_t(kW) * kH * 4);
  ASSERT_EQ(mirrored.size(), plain.size());
  int64_t differ = 0, asymmetric = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const Rgba a = testing_support::pixel_at(plain, kW, kW - 1 - x, y);
      const Rgba b = testing_support::pixel_at(mirrored, kW, x, y);
      const Rgba c = testing_support::pixel_at(plain, kW, x, y);
      differ += a.r != b.r || a.g != b.g || a.b != b.b;
      asymmetric += a.r != c.r || a.g != c.g || a.b != c.b;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(asymmetric, 1000) << "the scene must tell left from right";

  // A quad of the overlay stays where it was put.
  ui_rect(batch, 1100, 40, 100, 60, rgba_pack(0, 255, 0));
  const std::vector<uint8_t> over = frame(cam, lighting, &batch, draw(true));
  EXPECT_NEAR(patch_mean(over, 575, 35).g, 255.0, 1.0);
  EXPECT_LT(patch_mean(over, kW - 1 - 575, 35).g, 200.0);
  mesh_release(device_, cube);
  text_free(batch);
}

TEST_F(Renderer_Test, OverlayOverflowRules) {
  init();
  const Camera cam = floor_camera();
  const Scene_Lighting l;
  struct Case {
    size_t screen, world, ui;
    std::vector<std::string> warnings;
    uint32_t text_count, ui_count;
    size_t items;
  } cases[] = {
      {98000, 500, 10, {"WARNING: text vertex overflow (98500), dropping world text"}, 98000, 10, 0},
      {98304, 0, 98304, {}, 98304, 98304, 0},
      {98305, 30, 0,
       {"WARNING: text vertex overflow (98335), dropping world text", "WARNING: text vertex overflow (98305), dropping"},
       0, 0, 0},
      {10, 20, 98305, {"WARNING: ui vertex overflow (98305), dropping"}, 10, 0, 1},
      {0, 0, 0, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Overlay_Batch batch;
    batch.text.resize(c.screen);
    batch.ui.resize(c.ui);
    if (c.world > 0) {
      world_text_begin(batch, overlay_screen_matrix());
      batch.world_text.resize(c.world);
      batch.world_text_items.back().vertex_count = int64_t(c.world);
    }
    Log_Capture log;
    frame(cam, l, &batch, [](Render_Frame&) {});
    EXPECT_EQ(log.stderr_lines(), c.warnings) << c.screen << "/" << c.world << "/" << c.ui;
    EXPECT_EQ(r_.text_vertex_count, c.text_count);
    EXPECT_EQ(r_.ui_vertex_count, c.ui_count);
    EXPECT_EQ(r_.world_text_items.size(), c.items);
    if (c.items) {
      EXPECT_EQ(r_.world_text_first, int32_t(c.screen));
    }
  }
}

TEST_F(Renderer_Test, WorldTextAloneIsDrawnWithItsMatrix) {
  init();
  Overlay_Batch batch;
  // The item's matrix moves its text 640 canvas pixels right of where the
  // same text would land on screen.
  world_text_begin(batch, overlay_screen_matrix() * mat4_translation({640, 0, 0}));
  world_text_printf(batch, 40, 300, 4.0f, rgba_pack(255, 255, 0), "%s", "WWWW");
  std::vector<uint8_t> px = frame(floor_camera(), Scene_Lighting{}, &batch, [](Render_Frame&) {});
  int left = 0, right = 0;
  for (int y = 140; y < 180; ++y)
    for (int x = 0; x < int(kW); ++x) {
      Rgba c = testing_support::pixel_at(px, kW, x, y);
      if (c.r > 200 && c.g > 200 && c.b < 80) (x < 320 ? left : right)++;
    }
  EXPECT_EQ(left, 0);
  EXPECT_GT(right, 100);
}

namespace {

// The floor scenes: a 160 m slab 5.5 m under a camera looking along -z,
// sunlight of intensity 2.4, black clear colour. The window is the floor
// just ahead and below the camera.
Scene_Lighting floor_lighting(Vec3 sun_dir) {
  Scene_Lighting l;
  l.ambient[0] = 0.03f, l.ambient[1] = 0.034f, l.ambient[2] = 0.046f;
  const Vec3 d = normalize(sun_dir);
  l.sun_dir[0] = d.x, l.sun_dir[1] = d.y, l.sun_dir[2] = d.z;
  l.sun_color[0] = 1.0f, l.sun_color[1] = 0.97f, l.sun_color[2] = 0.92f;
  l.sun_intensity = 2.4f;
  return l;
}

double window_mean(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      Rgba c = testing_support::pixel_at(px, kW, x, y);
      sum += c.r + c.g + c.b;
    }
  return sum / double((x1 - x0 + 1) * (y1 - y0 + 1));
}

Camera level_camera(Vec3i at) {
  Camera cam;
  cam.position = at;
  cam.fov_deg = 65.0f;
  cam.near = 0.05f;
  return cam;
}

const Vec4 kFloorGrey{0.8f, 0.8f, 0.8f, 1.0f};

}  // namespace

TEST_F(Renderer_Test, OccluderAboveShadowsTheFloor) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  Scene_Lighting l = floor_lighting({0, -1, 0});
  l.shadows = true;
  auto render = [&](bool occluder) {
    std::vector<uint8_t> px = frame(level_camera({}), l, nullptr, [&](Render_Frame& f) {
      draw_matte(r_, f, cube, box({0, -6, 0}, {160, 1, 160}), kFloorGrey);
      if (occluder) draw_matte(r_, f, cube, box({0, 60, -34}, {80, 2, 80}), kFloorGrey);
    }, Vec4{0, 0, 0, 1});
    return window_mean(px, 256, 208, 383, 287);
  };
  const double open = render(false), covered = render(true);
  mesh_release(device_, cube);
  EXPECT_GE(open, 30.0);
  EXPECT_LT(covered, 0.6 * open) << covered << " vs " << open;
}

TEST_F(Renderer_Test, EclipsingSphereDarkensTheFloorWithoutShadowMaps) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  Scene_Lighting l = floor_lighting({0, -1, 0});
  l.sun_angular_radius = 0.005f;
  auto render = [&]() {
    std::vector<uint8_t> px = frame(level_camera({}), l, nullptr, [&](Render_Frame& f) {
      draw_matte(r_, f, cube, box({0, -6, 0}, {160, 1, 160}), kFloorGrey);
    }, Vec4{0, 0, 0, 1});
    return window_mean(px, 256, 208, 383, 287);
  };
  const double clear = render();
  l.eclipsers[0] = Eclipser{{0, 40, -34}, 20};
  l.eclipser_count = 1;
  const double eclipsed = render();
  mesh_release(device_, cube);
  EXPECT_GE(clear, 30.0);
  EXPECT_LT(eclipsed, 0.6 * clear) << eclipsed << " vs " << clear;
}

TEST_F(Renderer_Test, GrazingSunShadowsHoldStillAsTheCameraRises) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  Scene_Lighting l = floor_lighting({1, -0.05f, 0});
  l.shadows = true;
  auto render = [&](double d) {
    const Vec3i at{0, int64_t(d * 1000.0), 0};
    return frame(level_camera(at), l, nullptr, [&](Render_Frame& f) {
      draw_matte(r_, f, cube, box({0, float(-6.0 - d), 0}, {160, 1, 160}), kFloorGrey);
    }, Vec4{0, 0, 0, 1});
  };
  // Half a texel of the default 2000 m box.
  std::vector<uint8_t> a = render(0.0), b = render(0.48828125);
  mesh_release(device_, cube);
  double lit = window_mean(a, 64, 223, 575, 315);
  int changed = 0, count = 0;
  for (int y = 223; y <= 315; ++y)
    for (int x = 64; x <= 575; ++x, ++count) {
      Rgba ca = testing_support::pixel_at(a, kW, x, y), cb = testing_support::pixel_at(b, kW, x, y);
      changed += std::abs((ca.r + ca.g + ca.b) - (cb.r + cb.g + cb.b)) > 45;
    }
  EXPECT_GE(lit, 25.0);
  EXPECT_LE(changed, 0.005 * count) << changed << " of " << count;
}

namespace {

// A terrain-like patch: 32 x 32 cells over 400 m with rolling heights
// (6144 grid indices), then one extra quad off to the left that only a
// draw without an index limit reaches.
Mesh make_patch(Gpu_Device* device) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> idx;
  const int n = 32;
  auto height = [](float x, float z) { return 120.0f * std::sin(x * 0.02f) * std::cos(z * 0.015f); };
  for (int a = 0; a <= n; ++a)
    for (int b = 0; b <= n; ++b) {
      const float x = -200.0f + 400.0f * b / n, z = -200.0f + 400.0f * a / n;
      v.push_back(Mesh_Vertex{{x, height(x, z), z}, {0, 1, 0}, {b / float(n), a / float(n)}});
    }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const uint32_t k = uint32_t(a * (n + 1) + b), w = uint32_t(n + 1);
      for (uint32_t i : {k, k + w, k + 1, k + 1, k + w, k + w + 1}) idx.push_back(i);
    }
  const uint32_t base = uint32_t(v.size());
  for (auto [x, z] : {std::pair{-600.0f, 100.0f}, {-400.0f, 100.0f}, {-400.0f, -100.0f}, {-600.0f, -100.0f}})
    v.push_back(Mesh_Vertex{{x, 0.0f, z}, {0, 1, 0}, {0, 0}});
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + i);
  return mesh_upload(device, v, idx);
}

struct Sensor_Stats {
  double r = 0, g = 0, b = 0;
  int lit = 0;        // G > 60
  int edges = 0;      // horizontal neighbours whose G differs by more than 40
  double top = 0;     // mean channel over the first 30 rows
  int extra_lit = 0;  // lit pixels where only the extra quad lies
};

Sensor_Stats sensor_stats(const std::vector<uint8_t>& px, int ex0, int ey0, int ex1, int ey1) {
  Sensor_Stats s;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      Rgba c = testing_support::pixel_at(px, kW, x, y);
      s.r += c.r, s.g += c.g, s.b += c.b;
      s.lit += c.g > 60;
      if (y < 30) s.top += c.r + c.g + c.b;
      if (x + 1 < kW) s.edges += std::abs(int(c.g) - int(testing_support::pixel_at(px, kW, x + 1, y).g)) > 40;
      if (int(x) >= ex0 && int(x) <= ex1 && int(y) >= ey0 && int(y) <= ey1) s.extra_lit += c.g > 60;
    }
  s.top /= 30.0 * kW * 3;
  return s;
}

}  // namespace

TEST_F(Renderer_Test, SensorViewsScanAndWire) {
  init();
  Mesh patch = make_patch(device_);
  ASSERT_TRUE(mesh_valid(patch));
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -0.55f);
  Scene_Lighting l = floor_lighting({0.3f, -1, 0.2f});
  l.shadows = true;
  l.terrain_present = true;
  l.terrain_radius = 1e6f;
  lighting_set_terrain(l, "rock", 0, 0);
  const Mat4 model = mat4_translation({0, -700, -900});
  const Vec4 surface{0, 1, 0, 300};
  const uint8_t sky_px[4] = {60, 90, 200, 255};
  Gpu_Texture* sky = texture_create_rgba8(device_, sky_px, 1, 1);
  auto render = [&](Sensor_View view) {
    sensor_view = view;
    std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
      renderer_set_sky(f, cam, Vec3{0, 1, 0}, 0.0045f, sky, nullptr, 0);
      draw_mesh_lit(r_, f, patch, model, Vec4{0.5f, 0.5f, 0.5f, 1}, 0.05f, 0.9f, 0, nullptr, Vec3{}, true, 6144,
                    surface, 0);
    });
    sensor_view = kSensorViewLit;
    return px;
  };
  // Where the extra quad lands on screen.
  const Mat4 vp = camera_projection(65.0f, 0.05f, kW, kH) * camera_view(cam.orientation);
  auto [qx0, qy0] = project(vp * model, {-590, 0, 90});
  auto [qx1, qy1] = project(vp * model, {-410, 0, -90});
  ASSERT_GE(std::min(qx0, qx1), 0);
  const int ex0 = std::min(qx0, qx1), ex1 = std::max(qx0, qx1), ey0 = std::min(qy0, qy1), ey1 = std::max(qy0, qy1);

  const Sensor_Stats lit = sensor_stats(render(kSensorViewLit), ex0, ey0, ex1, ey1);
  const Sensor_Stats scan = sensor_stats(render(kSensorViewScan), ex0, ey0, ex1, ey1);
  const Sensor_Stats wire = sensor_stats(render(kSensorViewWire), ex0, ey0, ex1, ey1);

  // Scan: phosphor green on black (no sky even though one was set), with contour lines.
  EXPECT_GT(scan.g, 1.3 * scan.r);
  EXPECT_GT(scan.g, 1.3 * scan.b);
  EXPECT_LT(scan.top, 12.0);
  EXPECT_GT(lit.top, scan.top + 10.0);  // the lit view shows the sun's sky there
  EXPECT_GT(scan.edges, int(0.001 * kW * kH));
  EXPECT_LT(scan.edges, int(0.4 * kW * kH));
  EXPECT_GT(scan.extra_lit, 50);  // filled: no index limit outside the wire pipeline
  // Wire: lines only, fewer than the fill, and the index limit holds.
  EXPECT_GT(wire.lit, 1152);
  EXPECT_LT(wire.lit, scan.lit);
  EXPECT_EQ(wire.extra_lit, 0);

  // Without a wire pipeline the wire view draws filled, with every index.
  Gpu_Pipeline* saved = r_.wire_pipeline;
  r_.wire_pipeline = nullptr;
  const Sensor_Stats filled = sensor_stats(render(kSensorViewWire), ex0, ey0, ex1, ey1);
  r_.wire_pipeline = saved;
  EXPECT_EQ(filled.lit, scan.lit);
  EXPECT_GT(filled.extra_lit, 50);
  mesh_release(device_, patch);
  texture_release(device_, sky);
}

namespace {

// An Earth-sized planet 1 AU from its sun, lit and with air, seen by a
// camera at `eye` (metres from the planet centre) looking at its centre.
struct Planet_View {
  float radius = 6371000.0f;
  Vec3 sun_toward = normalize(Vec3{1.0f, 0.1f, 0.2f});  // from the planet to the sun
  float air = 1.0f;
};

Quat look_at(Vec3 f, Vec3 up_hint) {
  f = normalize(f);
  Vec3 r = normalize_or(cross(f, up_hint), Vec3{1, 0, 0});
  Vec3 u = cross(r, f);
  // Columns r, u, -f as a rotation, to a quaternion (largest-diagonal branch).
  const float m00 = r.x, m11 = u.y, m22 = -f.z;
  const float m01 = u.x, m02 = -f.x, m10 = r.y, m12 = -f.y, m20 = r.z, m21 = u.z;
  Quat q;
  float t = m00 + m11 + m22;
  if (t > 0) {
    float s = std::sqrt(t + 1.0f) * 2.0f;
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
  }
  return normalize(q);
}

double blueness(const std::vector<uint8_t>& px) {
  double s = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) s += double(px[i + 2]) - double(px[i]);
  return s / (kW * kH);
}

}  // namespace

TEST_F(Renderer_Test, PlanetDayNightSunGlowAndAir) {
  init();
  Mesh sphere = generate_sphere_vertices(device_, 48, 32);
  // A coarse checker as the surface map, for contrast under the air.
  std::vector<uint8_t> checker(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t v = ((x / 4 + y / 4) % 2) ? 230 : 90;
      uint8_t* p = &checker[size_t(y * 64 + x) * 4];
      p[0] = v, p[1] = v, p[2] = v, p[3] = 255;
    }
  Gpu_Texture* surface = texture_create_rgba8(device_, checker.data(), 64, 32);
  const Planet_View pv;
  auto render = [&](Vec3 eye, float air) {
    Camera cam;
    cam.orientation = look_at(-eye, Vec3{0, 1, 0});
    cam.fov_deg = 65.0f;
    cam.near = 0.05f;
    Scene_Lighting l;
    l.ambient[0] = l.ambient[1] = l.ambient[2] = 0.01f;
    l.sun_color[0] = 1.0f, l.sun_color[1] = 0.96f, l.sun_color[2] = 0.9f;
    l.sun_intensity = 2.2f;
    const Vec3 centre = -eye;
    l.eclipsers[0] = Eclipser{{centre.x, centre.y, centre.z}, pv.radius};  // the planet itself
    l.eclipser_count = 1;
    l.sun_angular_radius = 0.00465f;
    if (air > 0) {
      l.atmo_present = true;
      l.atmo_center[0] = centre.x, l.atmo_center[1] = centre.y, l.atmo_center[2] = centre.z;
      l.atmo_radius = pv.radius;
      l.atmo_density = air;
      l.atmo_color[0] = 0.45f, l.atmo_color[1] = 0.6f, l.atmo_color[2] = 0.95f;
      l.atmo_scale_height = 8500.0f;
    }
    return frame(cam, l, nullptr, [&](Render_Frame& f) {
      const Vec3 d = -pv.sun_toward;
      f.lighting.sun_dir[0] = d.x, f.lighting.sun_dir[1] = d.y, f.lighting.sun_dir[2] = d.z;
      renderer_set_sky(f, cam, pv.sun_toward, 0.00465f, nullptr, nullptr, 0);
      const Mat4 model = mat4_translation(centre) * mat4_scale({2 * pv.radius, 2 * pv.radius, 2 * pv.radius});
      draw_mesh_lit(r_, f, sphere, model, Vec4{0.42f, 0.5f, 0.6f, 1}, 0.05f, 0.85f, 0, surface, Vec3{}, false, 0,
                    Vec4{}, 0);
    });
  };
  const float R = pv.radius;
  const Vec3 s = pv.sun_toward;
  auto square = [&](const std::vector<uint8_t>& px, int x0, int x1) { return window_mean(px, x0, 108, x1, 251); };
  const std::vector<uint8_t> day = render(s * (4.5f * R), pv.air), night = render(s * (-4.5f * R), pv.air);
  const double D = square(day, 248, 391), N = square(night, 248, 391);
  EXPECT_GE(D, 3 * N) << D << " vs " << N;

  // The sun behind the planet and to one side: its glow shows beside the
  // disc, the near face stays dark, and the lit half is on the glow's side.
  const Vec3 side = normalize(cross(s, Vec3{0, 1, 0}));
  const std::vector<uint8_t> angled = render(normalize(side * 0.45f - s) * (4.5f * R), pv.air);
  double best = -1;
  int best_x = 0;
  for (int y = 0; y < int(kH); y += 2)
    for (int x = 0; x < int(kW); x += 2) {
      if (std::abs(x - 320) <= 71 && std::abs(y - 180) <= 71) continue;
      Rgba c = testing_support::pixel_at(angled, kW, x, y);
      if (c.r + c.g + c.b > best) best = c.r + c.g + c.b, best_x = x;
    }
  EXPECT_GE(best, 300.0);
  const double left = square(angled, 248, 319), right = square(angled, 320, 391);
  EXPECT_LE((left + right) / 2, 3 * N) << left << " " << right << " night " << N;
  if (best_x < 321) EXPECT_LE(right, 1.5 * left);
  else EXPECT_LE(left, 1.5 * right);

  // From 1.6 R the air tints the limb blue but keeps the ground's contrast.
  const Vec3 orbit = normalize(s + Vec3{0, 0.9f, 0}) * (1.6f * R);
  const std::vector<uint8_t> a = render(orbit, 1.0f), b = render(orbit, 0.0f);
  EXPECT_GE(blueness(a) - blueness(b), 1.0);
  double sa = 0, sa2 = 0, sb = 0, sb2 = 0;
  int n = 0;
  for (size_t i = 0; i + 3 < b.size(); i += 4) {
    if (b[i] + b[i + 1] + b[i + 2] < 60) continue;
    const double ba = (a[i] + a[i + 1] + a[i + 2]) / 3.0, bb = (b[i] + b[i + 1] + b[i + 2]) / 3.0;
    sa += ba, sa2 += ba * ba, sb += bb, sb2 += bb * bb, ++n;
  }
  ASSERT_GT(n, 1000);
  const double va = std::max(sa2 / n - (sa / n) * (sa / n), 0.0), vb = std::max(sb2 / n - (sb / n) * (sb / n), 0.0);
  EXPECT_GE(std::sqrt(va / vb), 0.5);
  mesh_release(device_, sphere);
  texture_release(device_, surface);
}

TEST_F(Renderer_Test, WithoutSkyOrGridTheClearColourShowsUnchanged) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  auto render = [&](bool grid) {
    return frame(floor_camera(), Scene_Lighting{}, nullptr, [&](Render_Frame& f) {
      if (!grid) return;
      f.grid_enabled = true;
      f.grid_offset = Vec3{0, -4, -30};  // 4 m under the camera, ahead of it
      f.grid_value = 180.0f;
    });
  };
  const std::vector<uint8_t> bare = render(false), grid = render(true);
  mesh_release(device_, cube);
  // The clear colour (0.02, 0.03, 0.06) passes the tone map as bytes (5, 8, 15).
  for (auto [x, y] : {std::pair{0, 0}, {320, 180}, {639, 359}})
    EXPECT_TRUE(testing_support::near(testing_support::pixel_at(bare, kW, x, y), Rgba{5, 8, 15, 255}, 1))
        << testing_support::pixel_at(bare, kW, x, y);
  // The grid lines show below the horizon only when requested.
  int lines = 0;
  for (uint32_t y = 200; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      Rgba c = testing_support::pixel_at(grid, kW, x, y);
      lines += c.b > 40 && c.b > c.r + 20;
    }
  EXPECT_GT(lines, 500);
  EXPECT_TRUE(testing_support::near(testing_support::pixel_at(grid, kW, 320, 20), Rgba{5, 8, 15, 255}, 1));
}

TEST_F(Renderer_Test, HeadlightsLightTheNightGround) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  // Night: the sun lights the ground from below. The eye is 15 m up, looking
  // 0.35 rad down; the lamps sit on a ship at the eye, aimed 0.12 below its nose.
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -0.35f);
  auto render = [&](bool on) {
    Scene_Lighting l = floor_lighting({0, 1, 0});
    l.ambient[0] = l.ambient[1] = l.ambient[2] = 0.01f;
    if (on) {
      const Vec3 dir = normalize(rotate(cam.orientation, Vec3{0, -0.12f, -1}));
      for (float side : {-1.3f, 1.3f}) {
        const Vec3 at = rotate(cam.orientation, Vec3{side, -0.2f, -2.6f});
        lighting_add_light(l, Scene_Light{{at.x, at.y, at.z}, 2500, {1.0f, 0.96f, 0.88f}, 4.0f, {dir.x, dir.y, dir.z},
                                          0.9135454f});
      }
    }
    return frame(cam, l, nullptr, [&](Render_Frame& f) {
      draw_mesh_lit(r_, f, cube, box({0, -15.5f, -100}, {400, 1, 400}), Vec4{0.42f, 0.5f, 0.6f, 1}, 0.05f, 0.85f, 0,
                    nullptr, Vec3{}, false, 0, Vec4{}, 0);
    });
  };
  const std::vector<uint8_t> on = render(true), off = render(false);
  mesh_release(device_, cube);
  int lit = 0;
  for (size_t i = 0; i + 3 < on.size(); i += 4)
    lit += (on[i] + on[i + 1] + on[i + 2]) - (off[i] + off[i + 1] + off[i + 2]) > 24;
  EXPECT_GT(lit, 4607);  // 2 % of the frame
}

TEST_F(Renderer_Test, TerrainShadingRidesInTheNormalLength) {
  init();
  // Two flat 40 m squares whose normals are 0.7 and 1.3 long.
  auto square = [&](float normal_length) {
    std::vector<Mesh_Vertex> v;
    for (auto [x, z] : {std::pair{-20.0f, 20.0f}, {20.0f, 20.0f}, {20.0f, -20.0f}, {-20.0f, -20.0f}})
      v.push_back(Mesh_Vertex{{x, 0, z}, {0, normal_length, 0}, {0, 0}});
    return mesh_upload(device_, v, {0, 1, 2, 0, 2, 3});
  };
  Mesh dark = square(0.7f), bright = square(1.3f);
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -0.6f);
  Scene_Lighting l = floor_lighting({0.2f, -1, -0.1f});
  l.terrain_present = true;
  l.terrain_radius = 1e6f;
  lighting_set_terrain(l, "rock", 0, 0);
  const Vec4 up{0, 1, 0, 50};
  auto render = [&](bool wire) {
    return frame(cam, l, nullptr, [&](Render_Frame& f) {
      for (auto [mesh, x] : {std::pair{dark, -22.0f}, {bright, 22.0f}})
        draw_mesh_lit(r_, f, mesh, mat4_translation({x, -30, -60}), Vec4{0.4f, 0.4f, 0.4f, 1}, 0.05f, 0.9f, 0, nullptr,
                      Vec3{}, wire, 0, up, 0);
    });
  };
  const std::vector<uint8_t> ground = render(true), other = render(false);
  mesh_release(device_, dark);
  mesh_release(device_, bright);
  auto [lx, ly] = project(last_view_proj_, {-22, -30, -60});
  auto [rx, ry] = project(last_view_proj_, {22, -30, -60});
  // Terrain ground (a wire-style draw near a terrain body) is shaded by the length...
  EXPECT_GT(patch_mean(ground, rx, ry).sum(), 1.4 * patch_mean(ground, lx, ly).sum());
  // ...other meshes use the normal's direction only.
  EXPECT_NEAR(patch_mean(other, rx, ry).sum(), patch_mean(other, lx, ly).sum(), 6.0);
}

TEST_F(Renderer_Test, LampAtTheEyeLightsAFarWallWithoutHoles) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  // A station-like wall 1.5 km ahead, its face away from the sun, lit only by
  // the ship's lamps beside the eye: light and view directions nearly agree
  // over the whole face, where rounding used to make some pixels not a number.
  Camera cam = level_camera({});
  Scene_Lighting l = floor_lighting({0, 0, 1});
  for (float side : {-1.3f, 1.3f})
    lighting_add_light(l, Scene_Light{{side, -0.2f, -2.6f}, 2500, {1.0f, 0.96f, 0.88f}, 4.0f, {0, -0.12f, -1},
                                      0.9135454f});
  const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit(r_, f, cube, box({0, -20, -1500}, {1200, 1200, 10}), Vec4{0.62f, 0.65f, 0.70f, 1}, 0.7f, 0.35f, 0,
                  nullptr, Vec3{}, false, 0, Vec4{}, 0);
  }, Vec4{0, 0, 0, 1});
  mesh_release(device_, cube);
  // Within the lamps' cone every pixel of the face is lit alike.
  int dark = 0, lit = 0;
  for (int y = 140; y < 220; ++y)
    for (int x = 280; x < 360; ++x) {
      const Rgba c = testing_support::pixel_at(px, kW, uint32_t(x), uint32_t(y));
      (c.r + c.g + c.b < 6 ? dark : lit) += 1;
    }
  EXPECT_EQ(dark, 0) << lit << " lit";
  EXPECT_GT(window_mean(px, 280, 140, 359, 219), 6.0);
}

TEST_F(Renderer_Test, GroundHeightHoldsAcrossAWidePatch) {
  init();
  // One 400 km patch of a 1000 km body, every vertex on the sphere (height 0)
  // above a sea at -300 m, seen from 420 km straight above its centre with
  // the sun overhead. Its rim lies 20 km under the centre's tangent plane;
  // the ground there is still above the sea and must not take the sea-floor
  // colour, so centre and rim look alike.
  const double R = 1e6;
  const int n = 32;
  const double half = 0.2;  // radians of arc from the centre to an edge
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> idx;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const double ax = -half + 2 * half * i / n, az = -half + 2 * half * j / n;
      const Vec3d d = normalize(Vec3d{std::tan(ax), 1.0, std::tan(az)});
      const Vec3d p = d * R - Vec3d{0, R, 0};
      v.push_back(Mesh_Vertex{{float(p.x), float(p.y), float(p.z)}, {float(d.x), float(d.y), float(d.z)}, {0.5f, 0.5f}});
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const uint32_t k = uint32_t(i * (n + 1) + j);
      idx.insert(idx.end(), {k, k + 1, k + uint32_t(n + 1), k + 1, k + uint32_t(n + 2), k + uint32_t(n + 1)});
    }
  Mesh patch = mesh_upload(device_, v, idx);
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -1.5707964f);
  Scene_Lighting l = floor_lighting({0, -1, 0});
  l.terrain_present = true;
  l.terrain_center[1] = -float(R + 420000.0);
  l.terrain_radius = float(R);
  lighting_set_terrain(l, "rock", -300, 0);
  const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit(r_, f, patch, mat4_translation({0, -420000, 0}), Vec4{0.6f, 0.6f, 0.6f, 1}, 0.05f, 0.9f, 0, nullptr,
                  Vec3{}, true, 0, Vec4{0, 1, 0, 0}, 0);
  }, Vec4{0, 0, 0, 1});
  mesh_release(device_, patch);
  auto [cx, cy] = project(last_view_proj_, {0, -420000, 0});
  auto [ex, ey] = project(last_view_proj_, {-170000, -434500, 0});  // near the rim (-0.17 rad)
  const Patch centre = patch_mean(px, cx, cy), rim = patch_mean(px, ex, ey);
  ASSERT_GT(centre.r, 30.0);
  EXPECT_GT(rim.r, 0.9 * centre.r) << rim.r << " vs " << centre.r;
  EXPECT_NEAR(rim.b / rim.r, centre.b / centre.r, 0.05);
}

TEST_F(Renderer_Test, PointStarsAreWholeWhateverSlotTheyHold) {
  init();
  // 256 white point stars on a 16 x 16 grid of the view, each at its own
  // fraction of a pixel, far enough apart never to touch. The sky shader
  // shares the star search among the pixels of each 2 x 2 quad by slot, so
  // every star must come out whole wherever it sits and in whatever slot.
  const Camera cam = level_camera({});
  const double t = std::tan(65.0 * 0.5 * 0.017453292), aspect = double(kW) / double(kH);
  // The ray through a point of the frame (pixel centres at + 0.5).
  auto ray = [&](double x, double y) {
    return normalize(Vec3d{(x / kW * 2 - 1) * aspect * t, (1 - y / kH * 2) * t, -1.0});
  };
  std::vector<Sky_Point> stars;
  std::vector<std::pair<double, double>> at;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      const double x = 22.0 + 38.0 * c + std::fmod(0.37 * c + 0.11 * r, 1.0);
      const double y = 12.0 + 21.5 * r + std::fmod(0.23 * r + 0.59 * c, 1.0);
      stars.push_back(Sky_Point{to_f32(ray(x, y)), 1.0f, Vec3{1, 1, 1}});
      at.emplace_back(x, y);
    }
  auto render = [&](int shift) {
    std::vector<Sky_Point> slots(stars.size());
    for (size_t i = 0; i < stars.size(); ++i) slots[(i + size_t(shift)) % slots.size()] = stars[i];
    return frame(cam, floor_lighting({0, -1, 0}), nullptr, [&](Render_Frame& f) {
      renderer_set_sky(f, cam, Vec3{0, 0, 0}, 0.0f, nullptr, slots.data(), int64_t(slots.size()));
    }, Vec4{0, 0, 0, 1});
  };
  const std::vector<uint8_t> a = render(0), b = render(1), c = render(6);
  EXPECT_TRUE(a == b) << "moving each star one slot on changed the picture";
  EXPECT_TRUE(a == c) << "moving each star six slots on changed the picture";

  // Each star's 7 x 7 pixels against the same glow worked out here: a
  // Gaussian of the angle in pixel widths (the width from the differences
  // of neighbouring rays within the quad), cut at three widths, tone-mapped.
  auto pixel_width = [&](int x, int y) {
    const int x0 = x & ~1, y0 = y & ~1;
    const Vec3d dx = ray(x0 + 1.5, y + 0.5) - ray(x0 + 0.5, y + 0.5);
    const Vec3d dy = ray(x + 0.5, y0 + 1.5) - ray(x + 0.5, y0 + 0.5);
    return length(Vec3d{std::fabs(dx.x) + std::fabs(dy.x), std::fabs(dx.y) + std::fabs(dy.y),
                        std::fabs(dx.z) + std::fabs(dy.z)});
  };
  for (size_t i = 0; i < at.size(); ++i) {
    const Vec3d s = to_f64(stars[i].direction);
    const int cx = int(at[i].first), cy = int(at[i].second);
    double got = 0, want = 0;
    for (int y = cy - 3; y <= cy + 3; ++y)
      for (int x = cx - 3; x <= cx + 3; ++x) {
        const Rgba p = testing_support::pixel_at(a, kW, uint32_t(x), uint32_t(y));
        got += p.r + p.g + p.b;
        const double w = pixel_width(x, y), cosine = dot(ray(x + 0.5, y + 0.5), s);
        const double glow = cosine > std::cos(3 * w) ? 2.5 * std::exp(-1.6 * (2 - 2 * cosine) / (w * w)) : 0.0;
        want += 3 * std::round(255 * (1 - std::exp(-glow)));
      }
    EXPECT_NEAR(got, want, 0.05 * want) << "star at " << at[i].first << ", " << at[i].second;
  }
  // Between the stars the sky stays black.
  EXPECT_EQ(testing_support::pixel_at(a, kW, 41, 22).r, 0);
}

namespace {

// The air of a 1000 km body whose radius lies `height` metres below the
// camera (negative: the camera is under the radius, as on a low pad).
void set_air(Scene_Lighting& l, float height, float radius = 1e6f) {
  l.atmo_present = true;
  l.atmo_center[0] = 0, l.atmo_center[1] = -(radius + height), l.atmo_center[2] = 0;
  l.atmo_radius = radius;
  l.atmo_density = 1.0f;
  l.atmo_color[0] = 0.45f, l.atmo_color[1] = 0.6f, l.atmo_color[2] = 0.95f;
  l.atmo_scale_height = 8500.0f;
}

}  // namespace

TEST_F(Renderer_Test, MiddaySkyIsBlueFromAboveAndBelowTheBodyRadius) {
  init();
  // Looking well up at noon. Ground lower than the body's radius (a pad, a
  // valley) puts the camera under it, still deep inside the air.
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, 1.2f);
  auto sky_at = [&](float height) {
    Scene_Lighting l = floor_lighting({0, -1, 0});
    set_air(l, height);
    const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
      renderer_set_sky(f, cam, Vec3{0, 1, 0}, 0.00465f, nullptr, nullptr, 0);
    }, Vec4{0, 0, 0, 1});
    return patch_mean(px, int(kW / 2), int(kH / 2), 4);
  };
  const Patch above = sky_at(5.0f);
  EXPECT_GT(above.b, 60.0);
  EXPECT_GT(above.b, above.r + 20.0);
  for (float height : {-3.0f, -15.0f, -400.0f}) {
    const Patch below = sky_at(height);
    EXPECT_GT(below.b, below.r + 20.0) << height;
    EXPECT_NEAR(below.b, above.b, 0.08 * above.b) << height;
    EXPECT_NEAR(below.r, above.r, 0.08 * above.r + 1.0) << height;
  }
}

TEST_F(Renderer_Test, StarsFadeInADaylitSkyAndShowAtNightAndInSpace) {
  init();
  // One bright star straight ahead, seen from just above the ground of a body
  // with air (or from space without it), the sun high, or below the horizon.
  const Camera cam = level_camera({});
  const Vec3 toward = normalize(Vec3{0, 0.2f, -1});
  const Sky_Point star{toward, 1.0f, Vec3{1, 1, 1}};
  struct Case {
    const char* name;
    bool air;
    Vec3 sun_toward;
    bool star_shows;
  } cases[] = {
      {"noon under air", true, Vec3{0, 1, 0}, false},
      {"night under air", true, Vec3{0, -1, 0}, true},
      {"space", false, Vec3{0, 1, 0}, true},
  };
  for (const Case& c : cases) {
    Scene_Lighting l = floor_lighting({0, -1, 0});
    if (c.air) set_air(l, 100.0f);
    const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
      renderer_set_sky(f, cam, c.sun_toward, 0.00465f, nullptr, &star, 1);
    }, Vec4{0, 0, 0, 1});
    const auto [sx, sy] = project(last_view_proj_, toward * 1000.0f);
    const double peak = patch_mean(px, sx, sy, 1).sum(), around = patch_mean(px, sx + 12, sy, 1).sum();
    if (c.star_shows) EXPECT_GT(peak, around + 150) << c.name;
    else EXPECT_LT(peak, around + 12) << c.name;
  }
}

TEST_F(Renderer_Test, FarGroundHazesAlikeFromJustAboveAndJustBelowTheBodyRadius) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  // A dark wall 15 km ahead, lit by nothing but the ambient; the air between
  // hazes it, whether the camera is a little above or a little below the radius.
  const Camera cam = level_camera({});
  auto wall_at = [&](float height, bool air) {
    Scene_Lighting l = floor_lighting({0, -1, 0});
    if (air) set_air(l, height);
    const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
      draw_matte(r_, f, cube, box({0, 0, -15000}, {9000, 3000, 10}), Vec4{0.3f, 0.3f, 0.3f, 1});
    }, Vec4{0, 0, 0, 1});
    return patch_mean(px, int(kW / 2), int(kH / 2), 3);
  };
  const Patch bare = wall_at(10.0f, false), above = wall_at(10.0f, true), below = wall_at(-10.0f, true);
  EXPECT_GT(above.b, bare.b + 20.0);
  EXPECT_NEAR(below.b, above.b, 0.1 * above.b);
  mesh_release(device_, cube);
}

namespace {

// A flat square of terrain ground, normals up, `half` metres from centre to edge.
Mesh flat_square(Gpu_Device* device, float half) {
  std::vector<Mesh_Vertex> v;
  for (auto [x, z] : {std::pair{-half, half}, {half, half}, {half, -half}, {-half, -half}})
    v.push_back(Mesh_Vertex{{x, 0, z}, {0, 1, 0}, {0.5f, 0.5f}});
  return mesh_upload(device, v, {0, 1, 2, 0, 2, 3});
}

// Ground of a 1000 km rock body lying `below` metres under the camera, at
// `height` above the body's radius, lit by a high sun.
struct Rock_Ground {
  float below = 30, ahead = 60, height = 0, sea = 0, air = 0;

  Scene_Lighting lighting() const {
    Scene_Lighting l = floor_lighting(normalize(Vec3{0.3f, -1, 0.2f}));
    l.terrain_present = true;
    l.terrain_center[1] = -(below + height + 1e6f);
    l.terrain_radius = 1e6f;
    lighting_set_terrain(l, "rock", sea, air);
    return l;
  }
  Vec3 centre() const { return {0, -below, -ahead}; }
  // As the patches draw it: a wire-style draw with its centre's up and height.
  void draw(Renderer& r, Render_Frame& f, const Mesh& square) const {
    draw_mesh_lit(r, f, square, mat4_translation(centre()), Vec4{0.5f, 0.5f, 0.5f, 1}, 0.05f, 0.9f, 0, nullptr, Vec3{},
                  true, 0, Vec4{0, 1, 0, height}, 0);
  }
};

}  // namespace

TEST_F(Renderer_Test, TerrainGroundColourNearTheSea) {
  init();
  Mesh square = flat_square(device_, 100.0f);
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -0.5f);
  auto ground = [&](float sea, float air, float height) {
    const Rock_Ground g{30, 60, height, sea, air};
    const std::vector<uint8_t> px =
        frame(cam, g.lighting(), nullptr, [&](Render_Frame& f) { g.draw(r_, f, square); }, Vec4{0, 0, 0, 1});
    auto [x, y] = project(last_view_proj_, g.centre());
    return patch_mean(px, x, y, 6);
  };
  // Shallow floor left bare beside the water surface looks like water; dry
  // land just above the sea does not.
  const Patch shallow = ground(-300, 0, -310), dry = ground(-300, 0, -290);
  EXPECT_GT(shallow.b, shallow.r + 25.0);
  EXPECT_LT(dry.b, dry.r + 10.0);
  // A sea level of 0 means no sea: ground under the radius is no sea floor.
  const Patch low = ground(0, 1, -10), high = ground(0, 1, 10);
  EXPECT_NEAR(low.b / low.r, high.b / high.r, 0.05);
  EXPECT_NEAR(low.sum(), high.sum(), 0.05 * high.sum());
  mesh_release(device_, square);
}

TEST_F(Renderer_Test, TerrainGroundIsMottledUpClose) {
  init();
  Mesh square = flat_square(device_, 400.0f);
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -0.8f);
  const Rock_Ground g{20, 40};
  const std::vector<uint8_t> px =
      frame(cam, g.lighting(), nullptr, [&](Render_Frame& f) { g.draw(r_, f, square); }, Vec4{0, 0, 0, 1});
  mesh_release(device_, square);
  // Brightness spread over the lower middle of the frame, all of it ground.
  double s = 0, s2 = 0;
  int n = 0;
  for (int y = 200; y < int(kH); y += 2)
    for (int x = 160; x < 480; x += 2) {
      const Rgba c = testing_support::pixel_at(px, kW, uint32_t(x), uint32_t(y));
      const double v = c.r + c.g + c.b;
      s += v, s2 += v * v, ++n;
    }
  const double mean = s / n, spread = std::sqrt(std::max(s2 / n - mean * mean, 0.0));
  EXPECT_GT(mean, 100.0);
  EXPECT_GT(spread, 0.02 * mean) << "mean " << mean;
}

TEST_F(Renderer_Test, DaylitAirLightsGroundTheSunMisses) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  // A wall 60 m ahead facing away from a high sun: in air, the bright sky
  // above lights it; at night, or without air, only the ambient does.
  const Camera cam = level_camera({});
  auto wall = [&](bool air, Vec3 sun_dir) {
    Scene_Lighting l = floor_lighting(sun_dir);
    if (air) set_air(l, 30.0f);
    const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
      draw_matte(r_, f, cube, box({0, 0, -60}, {60, 40, 1}), Vec4{0.5f, 0.5f, 0.5f, 1});
    }, Vec4{0, 0, 0, 1});
    return patch_mean(px, int(kW / 2), int(kH / 2), 4);
  };
  const Vec3 day = normalize(Vec3{0, -1, 0.5f}), night = normalize(Vec3{0, 1, 0.5f});
  const Patch bare = wall(false, day), lit = wall(true, day), dark = wall(true, night);
  EXPECT_GT(lit.b, bare.b + 20.0);
  EXPECT_GT(lit.b, lit.r + 10.0);  // the sky's light is blue
  EXPECT_LT(dark.sum(), bare.sum() + 6.0);
  mesh_release(device_, cube);
}

TEST_F(Renderer_Test, HeadlightsFadeWellBeforeTheirRange) {
  init();
  Mesh cube = generate_cube_vertices(device_);
  // The ship's lamps aimed straight down at daylit ground 300 m below barely
  // change it; at night 20 m below they light it brightly.
  Camera cam = level_camera({});
  cam.orientation = quat_from_yaw_pitch(0.0f, -1.5707964f);
  auto ground = [&](float depth, bool sun, bool lamps) {
    Scene_Lighting l = floor_lighting({0, sun ? -1.0f : 1.0f, 0});
    if (lamps)
      for (float side : {-1.3f, 1.3f})
        lighting_add_light(l, Scene_Light{{side, 0, 0}, 2500, {1.0f, 0.96f, 0.88f}, 4.0f, {0, -1, 0}, 0.9135454f});
    const std::vector<uint8_t> px = frame(cam, l, nullptr, [&](Render_Frame& f) {
      draw_matte(r_, f, cube, box({0, -depth - 0.5f, 0}, {2000, 1, 2000}), Vec4{0.6f, 0.6f, 0.6f, 1});
    }, Vec4{0, 0, 0, 1});
    return patch_mean(px, int(kW / 2), int(kH / 2), 4).sum();
  };
  const double day_off = ground(300, true, false), day_on = ground(300, true, true);
  EXPECT_LT(day_on, day_off * 1.05 + 3.0) << day_off;
  const double night_off = ground(20, false, false), night_on = ground(20, false, true);
  EXPECT_GT(night_on, night_off + 150.0);
  mesh_release(device_, cube);
}

// ---------------------------------------------------------------------------
// Instanced lit draws

namespace {

// Pixels of one kind in a read-back image: their count, mean position (pixel
// centres) and bounding box.
struct Blob {
  int count = 0;
  double x = 0, y = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
template <class Pred>
Blob blob_of(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, Pred&& is) {
  Blob b;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (!is(testing_support::pixel_at(px, w, x, y))) continue;
      ++b.count;
      b.x += x + 0.5;
      b.y += y + 0.5;
      b.x0 = std::min(b.x0, int(x)), b.y0 = std::min(b.y0, int(y));
      b.x1 = std::max(b.x1, int(x)), b.y1 = std::max(b.y1, int(y));
    }
  if (b.count) b.x /= b.count, b.y /= b.count;
  return b;
}

}  // namespace

// Typed into a field, "_" must show at every interface size (the text sizes
// 12 to 18 and the HUD's scale 2) wherever its line falls between pixel rows:
// white underscores on the dark clear colour of a 1280 x 720 frame (one pixel
// a canvas unit) light pixels under each glyph.
TEST_F(Renderer_Test, UnderscoresShowAtInterfaceSizes) {
  init();
  constexpr uint32_t kCW = 1280, kCH = 720;
  const float sizes[] = {12.0f / 11, 13.0f / 11, 14.0f / 11, 16.0f / 11, 18.0f / 11, 2.0f};
  const Font_Glyph& g = font_atlas.glyphs['_' - kFontFirstChar];
  Overlay_Batch batch;
  struct Place {
    float size, x, y;
  };
  std::vector<Place> places;
  for (size_t i = 0; i < std::size(sizes); ++i)
    for (int k = 0; k < 8; ++k) places.push_back({sizes[i], 40.0f + 60.0f * k, 40.0f + 50.0f * i + 0.125f * k});
  for (const Place& p : places) text_printf(batch, p.x, p.y, p.size, rgba_pack(255, 255, 255, 255), "_");
  const std::vector<uint8_t> px =
      testing_support::render_offscreen(device_, r_, kCW, kCH, floor_camera(), Scene_Lighting{},
                                        Vec4{0.02f, 0.03f, 0.06f, 1.0f}, &batch, [](Render_Frame&) {});
  testing_support::dump_ppm_if_asked(px, kCW, kCH, "underscores");
  for (const Place& p : places) {
    const float s = p.size * 11.0f / 48.0f;
    const float x0 = p.x + g.offset_x * s, x1 = x0 + float(g.x1 - g.x0) * s;
    const float mid = p.y + (font_atlas.baseline + g.offset_y) * s + float(g.y1 - g.y0) * s / 2;
    int lit = 0;
    for (int y = int(std::floor(mid)) - 1; y <= int(std::floor(mid)) + 1; ++y)
      for (int x = int(std::ceil(x0)) + 1; x < int(std::floor(x1)) - 1; ++x)
        lit += testing_support::pixel_at(px, kCW, uint32_t(x), uint32_t(y)).r > 150;
    EXPECT_GE(lit, int(x1 - x0) - 3) << "size " << p.size * 11 << " at y " << p.y;
  }
}

// An open window (a front part of the overlay) is drawn over everything
// else of the frame: the texts and quads appended before it and those
// appended after it are hidden under its rectangle, its own text shows on
// it, and outside the window the rest is drawn as always, texts over quads.
TEST_F(Renderer_Test, AWindowHidesTheTextsAndQuadsOfTheRestOfTheFrame) {
  init();
  const uint32_t white = rgba_pack(255, 255, 255), yellow = rgba_pack(255, 255, 0), green = rgba_pack(0, 255, 0);
  const uint32_t window_colour = rgba_pack(20, 40, 200);
  Overlay_Batch batch;
  // Canvas units; the 640 x 360 frame shows them at half size.
  ui_rect(batch, 40, 40, 200, 80, green);                 // a panel outside the window...
  text_printf(batch, 60, 60, 4.0f, white, "%s", "WWW");  // ...and its text over it
  text_printf(batch, 460, 250, 4.0f, white, "%s", "WWWWWW");  // a text the window covers
  world_text_begin(batch, overlay_screen_matrix());
  world_text_printf(batch, 460, 320, 4.0f, white, "%s", "WWWWWW");
  overlay_front_begin(batch);
  ui_rect(batch, 400, 240, 600, 300, window_colour);
  text_printf(batch, 700, 470, 4.0f, yellow, "%s", "MMMM");
  overlay_front_end(batch);
  text_printf(batch, 460, 390, 4.0f, white, "%s", "WWWWWW");  // appended after the window
  ui_rect(batch, 900, 300, 300, 60, green);                   // half under the window

  const std::vector<uint8_t> px = frame(floor_camera(), Scene_Lighting{}, &batch, [](Render_Frame&) {});
  ASSERT_FALSE(px.empty());
  struct Count {
    int white = 0, yellow = 0, green = 0, window = 0, all = 0;
  };
  // The pixels of the canvas box (x0, y0)-(x1, y1) by colour.
  auto count = [&](int x0, int y0, int x1, int y1) {
    Count c;
    for (int y = y0 / 2; y < y1 / 2; ++y)
      for (int x = x0 / 2; x < x1 / 2; ++x) {
        const Rgba p = testing_support::pixel_at(px, kW, uint32_t(x), uint32_t(y));
        ++c.all;
        c.white += p.r > 150 && p.g > 150 && p.b > 150;
        c.yellow += p.r > 150 && p.g > 150 && p.b < 100;
        c.green += p.g > 200 && p.r < 60 && p.b < 60;
        c.window += p.r == 20 && p.g == 40 && p.b == 200;
      }
    return c;
  };
  // Where the three texts and the quad lie under it, the window shows alone.
  const Count covered = count(400, 240, 1000, 460);
  EXPECT_EQ(covered.window, covered.all) << covered.white << " white, " << covered.green << " green";
  EXPECT_GT(count(400, 460, 1000, 540).yellow, 100) << "the window's own text shows on it";
  const Count panel = count(40, 40, 240, 120);
  EXPECT_GT(panel.white, 100) << "outside the window a text shows over the quad before it";
  EXPECT_GT(panel.green, 1000);
  EXPECT_GT(count(1000, 300, 1200, 360).green, 2000) << "the quad shows beside the window";
  text_free(batch);
}

// At 4:3 and 21:9 the world and the canvas are drawn into the target's
// largest centred 16:9 region, black bars beside or above it: a glyph keeps
// its shape, a label put on the canvas point of a world point covers that
// point's mark, and the pointer over the label maps back to the label's
// canvas point.
TEST_F(Renderer_Test, OffSixteenByNineTheCanvasKeepsItsShapeAndLabelsTheirMarks) {
  init();
  Camera cam;
  cam.fov_deg = 65;
  cam.near = 0.05f;
  const Vec3i point{30000, 20000, -100000};  // mm: up and to the right, 100 m ahead
  std::array<float, 2> at{};
  ASSERT_TRUE(hud_canvas_point(cam, point, at));
  const Vec3 rel = to_f32(m_between(cam.position, point));
  auto red = [](Rgba c) { return c.r > 120 && c.g < 40 && c.b < 40; };
  auto green = [](Rgba c) { return c.g > 200 && c.r < 40 && c.b < 40; };
  auto white = [](Rgba c) { return c.r > 200 && c.g > 200 && c.b > 200; };
  double reference_ratio = 0, reference_height = 0;
  const struct {
    const char* what;
    uint32_t w, h;
  } sizes[] = {{"16:9", 1280, 720}, {"4:3", 960, 720}, {"21:9", 1680, 720}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(sz.what);
    Overlay_Batch batch;
    ui_rect(batch, at[0] - 5, at[1] - 5, 10, 10, rgba_pack(0, 255, 0, 255));
    text_printf(batch, 200, 200, 8, rgba_pack(255, 255, 255, 255), "H");
    const std::vector<uint8_t> px = testing_support::render_offscreen(
        device_, r_, sz.w, sz.h, cam, Scene_Lighting{}, Vec4{0.1f, 0.1f, 0.3f, 1}, &batch, [&](Render_Frame&) {
          // The mark: a cross of 2 m arms around the point.
          draw_line3d(r_, rel - Vec3{2, 0, 0}, rel + Vec3{2, 0, 0}, Vec4{1, 0, 0, 1});
          draw_line3d(r_, rel - Vec3{0, 2, 0}, rel + Vec3{0, 2, 0}, Vec4{1, 0, 0, 1});
        });
    testing_support::dump_ppm_if_asked(px, sz.w, sz.h, std::string("aspect_") + std::to_string(sz.w));
    const Canvas_Region g = canvas_region(int32_t(sz.w), int32_t(sz.h));
    const double k = double(g.width) / 1280.0;
    EXPECT_NEAR(double(g.height) / 720.0, k, 1e-9);

    const Blob mark = blob_of(px, sz.w, sz.h, red), label = blob_of(px, sz.w, sz.h, green);
    ASSERT_GT(mark.count, 8);
    ASSERT_GT(label.count, 8);
    EXPECT_NEAR(label.x, g.x + at[0] * k, 1.0);
    EXPECT_NEAR(label.y, g.y + at[1] * k, 1.0);
    EXPECT_NEAR(mark.x, label.x, 1.0);
    EXPECT_NEAR(mark.y, label.y, 1.0);

    const Blob glyph = blob_of(px, sz.w, sz.h, white);
    ASSERT_GT(glyph.count, 50);
    const double ratio = double(glyph.x1 - glyph.x0 + 1) / double(glyph.y1 - glyph.y0 + 1);
    if (reference_ratio == 0) reference_ratio = ratio;
    EXPECT_NEAR(ratio, reference_ratio, 0.04);
    // Its height scales with the region's, its width alike.
    const double height = glyph.y1 - glyph.y0 + 1;
    if (reference_height == 0) reference_height = height;
    EXPECT_NEAR(height, reference_height * k, 2.0);
    float cx = 0, cy = 0;
    ui_canvas_point(float(label.x), float(label.y), int(sz.w), int(sz.h), cx, cy);
    EXPECT_NEAR(cx, at[0], 1.0);
    EXPECT_NEAR(cy, at[1], 1.0);

    // Bars, where there are any, are black; the region's own corner is not.
    const Rgba corner = testing_support::pixel_at(px, sz.w, uint32_t(g.x), uint32_t(g.y));
    EXPECT_GT(corner.b, 40);
    if (g.x > 0) {
      EXPECT_EQ(testing_support::pixel_at(px, sz.w, uint32_t(g.x - 1), sz.h / 2), (Rgba{0, 0, 0, 255}));
    }
    if (g.y > 0) {
      EXPECT_EQ(testing_support::pixel_at(px, sz.w, sz.w / 2, uint32_t(g.y - 1)), (Rgba{0, 0, 0, 255}));
    }
  }
}

namespace {

Camera instanced_camera() {
  Camera cam;
  cam.fov_deg = 60.0f;
  cam.near = 0.05f;
  return cam;
}

Scene_Lighting instanced_lighting() {
  Scene_Lighting l;
  l.ambient[0] = l.ambient[1] = l.ambient[2] = 0.08f;
  l.sun_dir[0] = 0.5f, l.sun_dir[1] = -0.6f, l.sun_dir[2] = -0.62f;
  l.sun_color[0] = l.sun_color[1] = l.sun_color[2] = 1.0f;
  l.sun_intensity = 1.6f;
  lighting_add_light(l, Scene_Light{{-2, 1, -4}, 30, {1, 0.8f, 0.6f}, 3, {0, 0, 0}, 0});
  return l;
}

// A 6 x 3 grid of spheres 8 m ahead, with varied sizes, tints and emission.
std::vector<Mesh_Instance> sphere_grid() {
  std::vector<Mesh_Instance> out;
  const float emission[] = {0.0f, 0.0f, 0.3f, 0.7f, 1.15f, 1.7f};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 6; ++col) {
      const int i = row * 6 + col;
      const float s = 0.35f + 0.07f * float((i * 5) % 4);
      Mesh_Instance m;
      m.model = mat4_translation({float(col) * 1.3f - 3.25f, float(row) * 1.3f - 1.3f, -8.0f}) *
                mat4_scale({s, s * (row == 1 ? 1.3f : 1.0f), s});
      m.tint = Vec4{0.2f + 0.15f * float(col), 1.0f - 0.3f * float(row), 0.3f + 0.1f * float(i % 5), 1.0f};
      m.emissive_strength = emission[(col + row) % 6];
      out.push_back(m);
    }
  return out;
}

int max_channel_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

}  // namespace

// A sphere and a cube under a sun and a warm lamp, seen from the origin along -z.
class Renderer_Instanced_Test : public Renderer_Test {
 protected:
  void SetUp() override {
    Renderer_Test::SetUp();
    if (HasFatalFailure()) return;
    init();
    sphere = generate_sphere_vertices(device_, 24, 16);
    cube = generate_cube_vertices(device_);
    ASSERT_TRUE(mesh_valid(sphere) && mesh_valid(cube));
  }
  void TearDown() override {
    mesh_release(device_, sphere);
    mesh_release(device_, cube);
    Renderer_Test::TearDown();
  }
  Mesh sphere, cube;
  const Camera cam = instanced_camera();
  const Scene_Lighting lighting = instanced_lighting();
};

TEST_F(Renderer_Instanced_Test, InstancesMatchTheSameSpheresDrawnOneByOne) {
  const std::vector<Mesh_Instance> grid = sphere_grid();
  const float metallic = 0.2f, roughness = 0.45f;
  const std::vector<uint8_t> single = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    for (const Mesh_Instance& m : grid)
      draw_mesh_lit(r_, f, sphere, m.model, m.tint, metallic, roughness, m.emissive_strength, nullptr, Vec3{}, false,
                    0, Vec4{}, 0);
  });
  // Split over two queued draws, the second past one uniform push.
  const std::vector<uint8_t> instanced = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit_instanced(r_, f, sphere, grid.data(), 5, metallic, roughness, nullptr);
    // Far behind the camera: fills the push so the rest of the grid lands in the next one.
    std::vector<Mesh_Instance> rest(kMeshInstancesPerPush + 7, Mesh_Instance{mat4_translation({0, 0, 500}), {}, 0});
    std::copy(grid.begin() + 5, grid.end(), rest.end() - (grid.size() - 5));
    draw_mesh_lit_instanced(r_, f, sphere, rest.data(), int64_t(rest.size()), metallic, roughness, nullptr);
    EXPECT_EQ(r_.instanced_draws.size(), 2u);
    EXPECT_EQ(r_.instances.size(), 5 + rest.size());
  });
  ASSERT_EQ(single.size(), instanced.size());
  EXPECT_EQ(max_channel_difference(single, instanced), 0);  // pixel-equal

  // Not a trivial match: every sphere shows, in its own tint.
  for (const Mesh_Instance& m : grid) {
    const Vec3 at{m.model.m[12], m.model.m[13], m.model.m[14]};
    auto [x, y] = project(last_view_proj_, at);
    const testing_support::Rgba c = testing_support::pixel_at(instanced, kW, uint32_t(x), uint32_t(y));
    EXPECT_GT(int(c.r) + c.g + c.b, 60) << x << "," << y;
    if (m.tint.y > m.tint.x + 0.3f) {
      EXPECT_GT(c.g, c.r) << x << "," << y;
    }
  }
  // Each instance's own emission: without it the glowing spheres darken and
  // the others stay exactly as they were.
  std::vector<Mesh_Instance> dark(grid);
  for (Mesh_Instance& m : dark) m.emissive_strength = 0;
  const std::vector<uint8_t> unlit = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit_instanced(r_, f, sphere, dark.data(), int64_t(dark.size()), metallic, roughness, nullptr);
  });
  for (const Mesh_Instance& m : grid) {
    auto [x, y] = project(last_view_proj_, Vec3{m.model.m[12], m.model.m[13], m.model.m[14]});
    const testing_support::Rgba lit = testing_support::pixel_at(instanced, kW, uint32_t(x), uint32_t(y));
    const testing_support::Rgba plain = testing_support::pixel_at(unlit, kW, uint32_t(x), uint32_t(y));
    const int gain = (int(lit.r) + lit.g + lit.b) - (int(plain.r) + plain.g + plain.b);
    if (m.emissive_strength > 0) {
      EXPECT_GT(gain, 40) << "emission " << m.emissive_strength;
    } else {
      EXPECT_EQ(lit, plain);
    }
  }
}

TEST_F(Renderer_Instanced_Test, NoInstancesDrawNothing) {
  const std::vector<uint8_t> empty = frame(cam, lighting, nullptr, [](Render_Frame&) {});
  const Mesh_Instance one{mat4_translation({0, 0, -6}), {1, 1, 1, 1}, 1.0f};
  const std::vector<uint8_t> none = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit_instanced(r_, f, sphere, &one, 0, 0, 0.5f, nullptr);
    draw_mesh_lit_instanced(r_, f, sphere, &one, -3, 0, 0.5f, nullptr);
    draw_mesh_lit_instanced(r_, f, sphere, nullptr, 4, 0, 0.5f, nullptr);
    draw_mesh_lit_instanced(r_, f, Mesh{}, &one, 1, 0, 0.5f, nullptr);
    EXPECT_TRUE(r_.instanced_draws.empty());
    EXPECT_TRUE(r_.instances.empty());
  });
  EXPECT_EQ(max_channel_difference(empty, none), 0);
  // The same instance queued once does show (the cases above are not blind).
  const std::vector<uint8_t> shown = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit_instanced(r_, f, sphere, &one, 1, 0, 0.5f, nullptr);
  });
  EXPECT_GT(max_channel_difference(empty, shown), 100);
}

// The frame keeps kMeshInstanceCapacity instances: a draw that would pass it
// keeps what fits, and later draws of the frame keep nothing. The next frame
// starts empty again.
TEST_F(Renderer_Instanced_Test, InstanceBoundDropsTheExcess) {
  const std::vector<Mesh_Instance> grid = sphere_grid();
  const std::vector<uint8_t> empty = frame(cam, lighting, nullptr, [](Render_Frame&) {});
  const std::vector<uint8_t> first_only = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit_instanced(r_, f, sphere, grid.data(), 1, 0, 0.5f, nullptr);
  });
  struct Case {
    uint32_t filler;        // cubes behind the camera queued first, in one draw
    size_t grid_kept;       // of the grid queued after them
  };
  for (const Case& c : {Case{kMeshInstanceCapacity - 1, 1}, Case{kMeshInstanceCapacity + 100, 0}}) {
    SCOPED_TRACE(c.filler);
    const std::vector<Mesh_Instance> filler(c.filler, Mesh_Instance{mat4_translation({0, 0, 50}), {1, 1, 1, 1}, 0});
    const std::vector<uint8_t> px = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
      draw_mesh_lit_instanced(r_, f, cube, filler.data(), int64_t(filler.size()), 0, 0.5f, nullptr);
      draw_mesh_lit_instanced(r_, f, sphere, grid.data(), int64_t(grid.size()), 0, 0.5f, nullptr);
      draw_mesh_lit_instanced(r_, f, sphere, grid.data(), int64_t(grid.size()), 0, 0.5f, nullptr);
      EXPECT_EQ(r_.instances.size(), size_t(kMeshInstanceCapacity));
      EXPECT_EQ(r_.instanced_draws.size(), 1 + c.grid_kept);
      if (c.grid_kept) {
        EXPECT_EQ(r_.instanced_draws.back().count, c.grid_kept);
      }
    });
    EXPECT_EQ(max_channel_difference(px, c.grid_kept == 1 ? first_only : empty), 0);
  }
  const std::vector<uint8_t> whole = frame(cam, lighting, nullptr, [&](Render_Frame& f) {
    draw_mesh_lit_instanced(r_, f, sphere, grid.data(), int64_t(grid.size()), 0, 0.5f, nullptr);
    EXPECT_EQ(r_.instances.size(), grid.size());
  });
  EXPECT_GT(max_channel_difference(whole, first_only), 100);
}

}  // namespace renderer_test
}  // namespace
