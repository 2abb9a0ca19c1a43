// The heaviest things a server may hand the game, against the hostile server
// (tools/peers/hostile_server.py): a welcome whose manifest holds every list
// at its bound, and a mine's dive into a level file at the format's limit.
// The game flies both with frames whose work stays bounded: main-thread CPU
// per frame, and what a frame of the star system queues.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "game/activity/game_dive.h"
#include "gpu/gpu.h"
#include "game/game.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "kvl_writer.h"
#include "level_fixture.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "test_support.h"
#include "ui/status_panel.h"
#include "ui/station_window.h"
#include "ui/ui_clay.h"
#include "view/scene_draw.h"
#include "view/scene_gpu.h"
#include "view/scene_views.h"
#include "world/scene_system.h"

namespace testing_support {
void gpu_test_environment();  // (gpu_test_support.h, whose other names would meet this batch's)
}

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_heavy_test {

using testing_support::Asset_Root_Guard;
using testing_support::within;

namespace {

constexpr double kHeavyWait = 120;  // seconds; a link that works takes far less

double heavy_thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// 32,000 rooms 4 x 2 x 4 m (file units of 3 m) joined along x, 68,000 loose
// volumes among them, a start and 1,024 machines: 100,000 volumes, the most
// a file may hold.
kvl_writer::Level level_at_the_limit() {
  kvl_writer::Level l;
  const int nx = 40, ny = 20, nz = 40;
  for (int y = 0; y < ny; ++y)
    for (int z = 0; z < nz; ++z)
      for (int x = 0; x < nx; ++x) {
        kvl_writer::Volume v;
        v.id = uint32_t((y * nz + z) * nx + x + 1);
        v.flags = 1;
        v.position[0] = 4.0f * float(x), v.position[1] = 2.0f * float(y), v.position[2] = 4.0f * float(z);
        v.size[0] = 4, v.size[1] = 2, v.size[2] = 4;
        v.colour[0] = uint8_t(40 + v.id % 200), v.colour[1] = 90, v.colour[2] = 120, v.colour[3] = 255;
        if (x > 0) v.links.push_back({1, 0, 1, 0, v.id - 1});
        if (x + 1 < nx) v.links.push_back({0, 1, 1, 0, v.id + 1});
        if (v.id % 7 == 0) v.covers[2] = 2;
        l.volumes.push_back(v);
      }
  for (uint32_t k = 0; l.volumes.size() < 100000; ++k) {
    kvl_writer::Volume crate = l.volumes[k % 32000];
    crate.id = 100000 + k;
    crate.kind = uint8_t(k % 4);
    crate.flags = 0;
    crate.links.clear();
    crate.position[0] += 0.3f, crate.position[1] -= 0.2f;
    crate.size[0] = crate.size[1] = crate.size[2] = 0.1f;
    l.volumes.push_back(crate);
  }
  kvl_writer::Entity start;
  start.position[0] = 4, start.position[2] = 4;
  l.entities.push_back(start);
  for (int k = 0; k < 1024; ++k) {
    kvl_writer::Entity m;
    m.kind = uint8_t(2 + k % 3);
    m.position[0] = 4.0f * float(k % 40), m.position[1] = 2.0f * float(k / 40 % 20), m.position[2] = 8;
    l.entities.push_back(m);
  }
  return l;
}

}  // namespace

using HostileHeavy = testing_support::Game_Session_Test;

TEST_F(HostileHeavy, AManifestWithEveryListAtItsBoundIsDrawnWithinAFramesBudget) {
  // 4,096 planets, as many moons, belts, stations, facilities, machine
  // sites, pads and gates: a frame of the star system queues the stars and
  // the 4,096 bodies in view nearest the camera (every one of them would be
  // some 65,000 draws a frame). The system is built beside the frames: no
  // frame while it builds, nor after, costs the main thread a quarter second.
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {"manifest_at_bounds"});
  ASSERT_TRUE(peer.started());
  testing_support::Game_Session run;
  ASSERT_TRUE(run.connect(peer.address()));
  Game& g = run.g;
  double build = 0;
  ASSERT_TRUE(within(kHeavyWait, [&] {
    const double before = heavy_thread_cpu();
    run.frames();
    build = std::max(build, heavy_thread_cpu() - before);
    return g.session.run.scenes.scene_live;
  }));
  System_Scene& scene = *session_scene(g.session.run.scenes);
  ASSERT_EQ(scene.bodies.size(), 1u + 7u * 4096u);
  double longest = 0;
  for (int f = 0; f < 20; ++f) {
    const double before = heavy_thread_cpu();
    run.frames();
    longest = std::max(longest, heavy_thread_cpu() - before);
  }

  // A frame of the world from the ship, looking along -z.
  Camera camera;
  camera.position = g.session.run.flight.ship.position;
  camera.orientation = Quat{0, 0, 0, 1};
  camera.fov_deg = 70;
  camera.near = 0.05f;
  Renderer renderer;
  Render_Frame frame;
  frame.width = 1280;
  frame.height = 720;
  frame.view_proj = camera_projection(camera.fov_deg, camera.near, 1280, 720) * camera_view(camera.orientation);
  Scene_Gpu* gpu = scene_views_live(g.scene_views, g.session.run.scenes);
  ASSERT_NE(gpu, nullptr);
  frame.lighting = gpu->lighting;
  const double before = heavy_thread_cpu();
  system_scene_draw(scene, *gpu, renderer, frame, camera, 0, false);
  scene_orbit_lines_draw(scene, renderer, camera, 0);
  const double drawing = heavy_thread_cpu() - before;
  const size_t drawn = scene_drawn_bodies(scene, frame.view_proj, camera).size();
  std::printf("manifest at its bounds: build frame %.3f s, later frames at most %.3f s of main-thread CPU; a frame "
              "of the world queues %zu bodies, %zu draws, %zu line vertices in %.3f s\n",
              build, longest, drawn, renderer.draws.size(), renderer.lines.size(), drawing);
  EXPECT_LE(drawn, kSceneDrawnBodiesMax);
  EXPECT_GT(drawn, kSceneDrawnBodiesMax / 2);
  EXPECT_LE(renderer.draws.size(), 4 * kSceneDrawnBodiesMax);
  EXPECT_LE(renderer.lines.size(), size_t(kLineVertexCapacity));
  EXPECT_LT(drawing, 0.25);
  EXPECT_LT(build, 0.25);
  EXPECT_LT(longest, 0.25);
}

// The same welcome with a GPU device (lavapipe, validation on): the game
// makes the system's GPU record as well, which it must spread over frames.
struct HostileHeavyGpu : ::testing::Test {
  bool was_headless = headless_mode, was_software = software_profile;
  Gpu_Device* device_ = nullptr;
  int64_t validation_errors_at_start_ = 0;
  void SetUp() override {
    testing_support::gpu_test_environment();
    validation_errors_at_start_ = gpu_validation_error_count();
    device_ = gpu_create_device(kGpuShaderFormatSpirv, false, nullptr);
    ASSERT_NE(device_, nullptr) << gpu_last_error();
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    headless_mode = true;  // no large bakes: the small textures are the record's
    software_profile = true;  // as on the software driver: no sky
  }
  void TearDown() override {
    SDL_Quit();
    headless_mode = was_headless;
    software_profile = was_software;
    gpu_destroy_device(device_);
    EXPECT_EQ(gpu_validation_error_count(), validation_errors_at_start_) << "Vulkan validation reported errors";
  }
};

TEST_F(HostileHeavyGpu, AManifestWithEveryListAtItsBoundGoesLiveAfterFramesOfBoundedUploads) {
  // 4,096 planets and as many moons: the build paints dozens of small
  // textures (some 10 MB, every one of them made and copied in one frame
  // until now). Each frame makes at most 32 textures and uploads at most
  // 8 MB, and the system goes live only with every texture made.
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {"manifest_at_bounds"});
  ASSERT_TRUE(peer.started());
  Gpu_Device* device = device_;
  Gpu_Counts most;
  int frames_making = 0;  // frames that made textures before the system went live
  uint64_t made = 0;  // textures made until then
  {
    testing_support::Game_Session run;
    run.app.device = device;
    ASSERT_TRUE(run.connect(peer.address()));
    Game& g = run.g;
    const auto frame = [&] {
      const Gpu_Counts before = gpu_counts(device);
      run.frames();
      const Gpu_Counts after = gpu_counts(device);
      most.textures = std::max(most.textures, after.textures - before.textures);
      most.upload_bytes = std::max(most.upload_bytes, after.upload_bytes - before.upload_bytes);
      return after.textures - before.textures;
    };
    ASSERT_TRUE(within(kHeavyWait, [&] {
      const uint64_t textures = frame();
      const bool live = g.session.run.scenes.scene_live;
      frames_making += textures > 0 && !live;
      made += textures;
      // Live means drawn: its record is complete from that frame on.
      if (live) {
        EXPECT_NE(scene_views_live(g.scene_views, g.session.run.scenes), nullptr);
      }
      return live;
    }));
    const System_Scene& scene = *session_scene(g.session.run.scenes);
    ASSERT_EQ(scene.bodies.size(), 1u + 7u * 4096u);
    const Scene_Gpu& gpu = *scene_views_live(g.scene_views, g.session.run.scenes);
    size_t textured = 0;
    for (const Scene_Body_Texture& b : gpu.bodies) textured += b.texture != nullptr;
    EXPECT_GT(textured, 0u);
    EXPECT_EQ(textured, made);
    for (int f = 0; f < 10; ++f) frame();
  }
  std::printf("manifest at its bounds with a device: the record made over %d frames; a frame made at most %llu "
              "textures and uploaded at most %llu bytes\n",
              frames_making, static_cast<unsigned long long>(most.textures),
              static_cast<unsigned long long>(most.upload_bytes));
  EXPECT_LE(most.textures, 32u);
  EXPECT_LE(most.upload_bytes, 8u << 20);
  EXPECT_GE(frames_making, 2);
}

TEST_F(HostileHeavy, ADiveIntoALevelAtTheFormatsLimitIsReadBesideTheFrames) {
  // The server offers a mine's dive with 1,024 machines; the level file holds
  // 100,000 volumes. The frame that takes the offer returns at once, the
  // frames go on while the file is read and meshed, and the run then begins
  // with the whole level; no frame, the run's included, costs the main
  // thread more than a quarter second of CPU.
  testing_support::Temp_Dir dir;
  const std::string file = dir.file("limit.kvl");
  ASSERT_TRUE(kvl_writer::write_file(level_at_the_limit(), file));
  const Asset_Root_Guard root(testing_support::build_dir() + "/");
  const std::string name = testing_support::level_name_in_build(file);
  ASSERT_EQ(kvl_file_volume_count("assets/levels/" + name), 100000u);

  testing_support::Log_Capture log;
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {"dive_mine", "with_system"});
  ASSERT_TRUE(peer.started());
  testing_support::Game_Session run;
  run.app.dive_level = name;
  ASSERT_TRUE(run.connect(peer.address()));
  Game& g = run.g;
  double longest = 0;
  const auto frame = [&] {
    const double before = heavy_thread_cpu();
    run.frames();
    longest = std::max(longest, heavy_thread_cpu() - before);
  };
  ASSERT_TRUE(within(kHeavyWait, [&] {
    frame();
    return game_dive_reading(g) || g.session.activity.dive.active;
  }));
  EXPECT_FALSE(g.session.activity.dive.active) << "the offer's frame read the level itself";
  int reading_frames = 0;
  ASSERT_TRUE(within(kHeavyWait, [&] {
    frame();
    reading_frames += game_dive_reading(g);
    return g.session.activity.dive.active;
  }));
  EXPECT_TRUE(g.session.activity.dive.has_level);
  EXPECT_EQ(g.session.activity.dive.level.volumes.size(), 100000u);
  EXPECT_EQ(g.session.activity.dive.machines.size(), 1024u);
  for (int f = 0; f < 10; ++f) frame();
  EXPECT_TRUE(g.session.activity.dive.active);
  const std::string loaded = "kvl: loaded " + name + ": 100000 volumes 1025 entities";
  const std::vector<std::string> lines = log.stderr_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), loaded), lines.end());
  std::printf("dive at the format's limit: %d frames while reading; longest frame %.3f s of main-thread CPU\n",
              reading_frames, longest);
  EXPECT_GE(reading_frames, 1);
  EXPECT_LT(longest, 0.25);
}

namespace {

// The percentage of the panel's "READING LEVEL n%" text, or -1 without one.
int panel_reading_percent(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    int n = -1;
    char sign = 0;
    if (std::sscanf(t.c_str(), "READING LEVEL %d%c", &n, &sign) == 2 && sign == '%') return n;
  }
  return -1;
}

}  // namespace

TEST_F(HostileHeavy, ThePanelSaysTheLevelIsBeingReadUntilTheDiveBegins) {
  // A mine's dive into the most rooms a level file may hold (100,000, all
  // walls skinned, 5.6 MB): from the frame that takes the offer until the
  // run begins, the status panel's activity block says the level is being
  // read and how far, never going back; then the run's own rows.
  testing_support::Temp_Dir dir;
  const std::string file = dir.file("rooms.kvl");
  ASSERT_TRUE(kvl_writer::write_file(kvl_writer::rooms_at_the_limit(), file));
  const Asset_Root_Guard root(testing_support::build_dir() + "/");
  const std::string name = testing_support::level_name_in_build(file);

  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {"dive_mine", "with_system"});
  ASSERT_TRUE(peer.started());
  testing_support::Game_Session run;
  run.app.dive_level = name;
  ASSERT_TRUE(run.connect(peer.address()));
  const bool own_layout = !clay_ready;
  if (own_layout) clay_ui_init();
  Game& g = run.g;
  ASSERT_TRUE(within(kHeavyWait, [&] {
    run.frames();
    return game_dive_reading(g) || g.session.activity.dive.active;
  }));
  ASSERT_FALSE(g.session.activity.dive.active);
  int shown = panel_reading_percent(testing_support::ingame_layout_texts(g));
  EXPECT_GE(shown, 0) << "the frame that took the offer says nothing of the level";
  EXPECT_LE(shown, 100);
  int frames_shown = 0;
  ASSERT_TRUE(within(kHeavyWait, [&] {
    run.frames();
    if (g.session.activity.dive.active) return true;
    const int now = panel_reading_percent(testing_support::ingame_layout_texts(g));
    EXPECT_GE(now, shown) << "a reading frame without the text, or its figure going back";
    EXPECT_LE(now, 100);
    shown = std::max(shown, now);
    ++frames_shown;
    return false;
  }));
  const std::vector<std::string> texts = testing_support::ingame_layout_texts(g);
  EXPECT_EQ(panel_reading_percent(texts), -1);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "DIVE: Deep Shaft"), texts.end());
  std::printf("a level of 100,000 rooms read over %d frames after the offer's, the panel saying so in each\n",
              frames_shown);
  if (own_layout) clay_ui_destroy();
}

}  // namespace net_heavy_test
}  // namespace
