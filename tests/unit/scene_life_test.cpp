#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "render/renderer.h"
#include "scene_fixture.h"
#include "session/session_scenes.h"
#include "view/scene_draw.h"
#include "view/scene_views.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_life_test {

using testing_support::Log_Capture;

namespace {

std::string manifest(const std::string& name) {
  return "{\"schema\":1,\"name\":\"" + name +
         "\",\"star\":{\"radius_m\":7e8,\"color\":[1,1,1]},\"planets\":[{\"name\":\"P\",\"type\":\"gas\","
         "\"orbit_m\":1e11,\"radius_m\":1e7,\"color\":[1,1,1]}],\"machine_sites\":["
         "{\"id\":\"ms-1\",\"kind\":\"depot\",\"pos_m\":[1e9,0,0],\"state\":\"standing\"},"
         "{\"id\":\"ms-2\",\"kind\":\"mast\",\"pos_m\":[2e9,0,0],\"state\":\"standing\"}]}";
}

// A system whose manifest is too large to build within a frame: the star,
// the planet and 1,000 machine sites.
std::string large_manifest(const std::string& name) {
  std::string sites;
  for (int k = 0; k < 1000; ++k)
    sites += ",{\"id\":\"site-" + std::to_string(k) + "\",\"kind\":\"depot\",\"pos_m\":[1e9,0," +
             std::to_string(k) + "e6],\"state\":\"standing\"}";
  std::string text = manifest(name);
  return text.insert(text.size() - 2, sites);
}

}  // namespace

// Scenes are built here without a GPU and without bake threads.
struct Life_Test : ::testing::Test {
  Scene_Set set;
  Scene_Views views;
  bool was_headless = headless_mode;
  void SetUp() override { headless_mode = true; }
  void TearDown() override {
    shutdown();
    headless_mode = was_headless;
  }
  void shutdown() {
    scene_views_shutdown(views, set, nullptr);
    scene_set_shutdown(set);
  }
  // The frame head, and the catch-up of the view after the link step.
  void frame_head() { scene_views_frame_head(views, set, nullptr); }
  void catch_up() { scene_views_catch_up(views, set, nullptr); }
  // Frames until the build in flight has finished (a generous bound: the
  // worker takes well under a second), and the outcome.
  Scene_Build_State frames_until_built() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Scene_Build_State s = scene_set_poll_build(set);
    while (scene_set_building(set) && std::chrono::steady_clock::now() < give_up) {
      frame_head();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      s = scene_set_poll_build(set);
    }
    return s;
  }
  bool peek(const std::string& name) {
    std::string text = manifest(name), system = "mw:1,2,3:4";
    const bool ok = scene_set_peek(set, text, system);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(system.empty());
    return ok;
  }
};

namespace {

Camera cam() {
  Camera c;
  c.orientation = Quat{0, 0, 0, 1};
  c.fov_deg = 65;
  c.near = 0.05f;
  return c;
}

}  // namespace

TEST_F(Life_Test, TwoPeeksInARowRetireTheFirstAtTheThirdFrameHead) {
  // Frame 1: the first answer builds a preview.
  frame_head();
  ASSERT_TRUE(peek("First"));
  ASSERT_TRUE(set.preview);
  System_Scene* first = set.preview.get();
  // Frame 2: the second replaces it; the first waits (it may have been drawn).
  frame_head();
  ASSERT_TRUE(peek("Second"));
  ASSERT_EQ(set.retired.size(), 1u);
  EXPECT_EQ(set.retired[0].get(), first);
  EXPECT_EQ(first->manifest.name, "First");  // not destroyed yet
  EXPECT_EQ(set.preview->manifest.name, "Second");
  // Frame 3: destroyed at the head; only the second remains.
  frame_head();
  EXPECT_TRUE(set.retired.empty());
  EXPECT_EQ(set.preview->manifest.name, "Second");
}

TEST_F(Life_Test, BadPeekLeavesNoPreviewAndUsesTheAnswerOnce) {
  ASSERT_TRUE(peek("First"));
  std::string bad = "{\"schema\":2}", system = "x";
  EXPECT_FALSE(scene_set_peek(set, bad, system));
  EXPECT_FALSE(set.preview);
  EXPECT_EQ(set.retired.size(), 1u);  // the good one waits for the frame head
  EXPECT_TRUE(bad.empty());
  EXPECT_TRUE(system.empty());
}

TEST_F(Life_Test, NewManifestRetiresThePreview) {
  ASSERT_TRUE(peek("Peeked"));
  Log_Capture log;
  ASSERT_TRUE(scene_set_new_manifest(set, manifest("Home")));
  catch_up();
  EXPECT_TRUE(set.scene_live);
  EXPECT_EQ(set.scene->manifest.name, "Home");
  EXPECT_FALSE(set.preview);
  ASSERT_EQ(set.retired.size(), 1u);
  EXPECT_EQ(set.retired[0]->manifest.name, "Peeked");
  EXPECT_EQ(log.count_containing("scene: manifest " + std::to_string(manifest("Home").size()) + " bytes, building ("), 1);
  EXPECT_EQ(log.count_containing("scene: built 4 bodies, sky skipped ("), 1);
}

TEST_F(Life_Test, AManifestTooLargeForAFrameIsBuiltBesideTheFramesAndTheNewestWins) {
  ASSERT_GT(large_manifest("A").size(), kSceneBuildInFrameBytes);
  ASSERT_LE(manifest("A").size(), kSceneBuildInFrameBytes);
  ASSERT_TRUE(scene_set_new_manifest(set, manifest("Home")));
  ASSERT_TRUE(peek("Peeked"));
  System_Scene* home = set.scene.get();
  // The old system goes at once; the large one builds on a worker.
  EXPECT_EQ(scene_set_begin_manifest(set, large_manifest("Large A")), Scene_Build_State::Building);
  EXPECT_FALSE(set.scene_live);
  EXPECT_TRUE(set.scene->bodies.empty());
  // A second one while the first builds: the first is dropped, the second wins.
  EXPECT_EQ(scene_set_begin_manifest(set, large_manifest("Large B")), Scene_Build_State::Building);
  EXPECT_EQ(frames_until_built(), Scene_Build_State::Built);
  ASSERT_TRUE(set.scene_live);
  EXPECT_EQ(set.scene->manifest.name, "Large B");
  EXPECT_EQ(set.scene->bodies.size(), 1u + 1u + 1002u);
  EXPECT_FALSE(set.preview);  // retired as by a build in the frame
  // The old record waits for the next frame head with the preview.
  ASSERT_EQ(set.retired.size(), 2u);
  EXPECT_EQ(set.retired[0].get(), home);
  EXPECT_EQ(set.retired[1]->manifest.name, "Peeked");
  frame_head();
  EXPECT_TRUE(set.retired.empty());
  // A small one while a large one builds is built at once and stays.
  EXPECT_EQ(scene_set_begin_manifest(set, large_manifest("Large C")), Scene_Build_State::Building);
  EXPECT_EQ(scene_set_begin_manifest(set, manifest("Small")), Scene_Build_State::Built);
  EXPECT_TRUE(set.scene_live);
  EXPECT_FALSE(scene_set_building(set));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!set.dropped.empty() && std::chrono::steady_clock::now() < give_up) {
    EXPECT_EQ(scene_set_poll_build(set), Scene_Build_State::Building);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(set.dropped.empty());
  EXPECT_EQ(set.scene->manifest.name, "Small");
  // A large one that does not build leaves no system.
  std::string broken = large_manifest("Broken");
  broken.pop_back();
  EXPECT_EQ(scene_set_begin_manifest(set, broken), Scene_Build_State::Building);
  EXPECT_EQ(frames_until_built(), Scene_Build_State::Failed);
  EXPECT_FALSE(set.scene_live);
  // One still building when the game ends is waited for (see TearDown).
  EXPECT_EQ(scene_set_begin_manifest(set, large_manifest("Large D")), Scene_Build_State::Building);
}

// A system with more bodies than a frame draws does not go from none to
// thousands of them in one frame: its first frame draws a step's worth, the
// nearest, and each next frame a step more, up to the bound. One within the
// bound is drawn whole from its first frame.
TEST_F(Life_Test, ASystemTooLargeToDrawWholeFillsInOverItsFirstFrames) {
  struct Case {
    const char* what;
    int sites;  // in a row ahead of the camera, nearest first: machine sites, then gates
    size_t first_frame_most;  // bodies drawn in the first frame at most: all, or a few hundred
  } cases[] = {{"within the bound", 2000, 2001}, {"over the bound", 6000, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sites, gates;
    for (int k = 0; k < c.sites; ++k) {
      const std::string at = "\"pos_m\":[0,0,-" + std::to_string(1000000 + 1000 * k) + "]";
      if (k < 4000) {
        sites += std::string(k ? "," : "") + "{\"id\":\"d" + std::to_string(k) +
                 "\",\"kind\":\"depot\",\"state\":\"standing\"," + at + "}";
      } else {
        gates += std::string(gates.empty() ? "" : ",") + "{\"to_system\":\"g" + std::to_string(k) + "\"," + at + "}";
      }
    }
    const std::string text = "{\"schema\":1,\"name\":\"Row\",\"star\":{\"radius_m\":7e8,\"color\":[1,1,1]},"
                             "\"machine_sites\":[" + sites + "],\"gates\":[" + gates + "]}";
    if (scene_set_begin_manifest(set, text) == Scene_Build_State::Building) {
      ASSERT_EQ(frames_until_built(), Scene_Build_State::Built);
    }
    ASSERT_TRUE(set.scene_live);
    ASSERT_EQ(set.scene->bodies.size(), size_t(1 + c.sites));
    frame_head();
    const Camera camera = cam();
    for (int frame = 0; frame < 20; ++frame) {
      Renderer r;
      Render_Frame f{};
      f.width = 1280;
      f.height = 720;
      f.view_proj = camera_projection(camera.fov_deg, camera.near, 1280, 720) * camera_view(camera.orientation);
      scene_views_draw(views, set, r, f, camera, 1.8e9);
      // The star is one draw, a depot or a gate three.
      const size_t bodies = 1 + (r.draws.size() - 1) / 3;
      const size_t want = c.sites + 1 <= int(kSceneDrawnBodiesMax)
                              ? size_t(1 + c.sites)
                              : std::min(kSceneDrawnBodiesStep * size_t(frame + 1), kSceneDrawnBodiesMax);
      EXPECT_EQ(bodies, want) << "frame " << frame;
      if (frame == 0) {
        EXPECT_LE(bodies, c.first_frame_most);
      }
      // The nearest: the farthest drawn is the last of them in the row.
      float farthest = 0;
      for (const Mesh_Draw& d : r.draws) farthest = std::min(farthest, d.model.m[14]);
      EXPECT_NEAR(farthest, -(1e6f + 1000.0f * float(bodies - 2)), 100.0f) << "frame " << frame;
      if (want == kSceneDrawnBodiesMax) break;
    }
  }
}

TEST_F(Life_Test, BadManifestThenGoodOne) {
  ASSERT_TRUE(scene_set_new_manifest(set, manifest("Old")));
  // A manifest that fails leaves no system: nothing to update or draw.
  EXPECT_FALSE(scene_set_new_manifest(set, "{not json"));
  EXPECT_FALSE(set.scene_live);
  EXPECT_TRUE(set.scene->bodies.empty());
  scene_set_update(set, 1.8e9);  // must not touch the empty record
  Renderer r;
  Render_Frame f{};
  catch_up();
  scene_views_draw(views, set, r, f, cam(), 1.8e9);
  EXPECT_TRUE(r.draws.empty());
  EXPECT_TRUE(f.sky_enabled);  // only the sky, with the fixed sun
  EXPECT_NEAR(f.sky.sun_toward[0], 0.5345225f, 1e-6f);
  EXPECT_EQ(f.sky.has_texture, 0.0f);
  // The next valid manifest builds normally.
  ASSERT_TRUE(scene_set_new_manifest(set, manifest("New")));
  EXPECT_TRUE(set.scene_live);
  catch_up();
  scene_views_draw(views, set, r, f, cam(), 1.8e9);
  EXPECT_FALSE(r.draws.empty());
  EXPECT_EQ(r.lines.size(), 2u * 256);  // orbit lines on by default
}

TEST_F(Life_Test, OfflineStartShowsTheDemoEveryFrame) {
  ASSERT_TRUE(scene_set_startup(set, false, false, ""));
  catch_up();
  EXPECT_TRUE(set.demo_created);
  EXPECT_FALSE(set.scene_live);
  EXPECT_EQ(views.demo.origin, kDemoOrigin);
  for (int frame = 0; frame < 3; ++frame) {
    Renderer r;
    Render_Frame f{};
    scene_set_update(set, 1.8e9 + frame);
    scene_views_draw(views, set, r, f, cam(), 1.8e9 + frame);
    EXPECT_EQ(r.draws.size(), 11u);
    EXPECT_TRUE(f.grid_enabled);
  }
  EXPECT_TRUE(set.scene->bodies.empty());  // never a system scene
}

TEST_F(Life_Test, StartUpRoads) {
  // Connected: nothing yet.
  ASSERT_TRUE(scene_set_startup(set, false, true, "whatever.json"));
  EXPECT_FALSE(set.scene_live);
  EXPECT_FALSE(set.demo_created);
  // A manifest file that cannot be read: the caller exits with 1.
  Scene_Set other;
  Log_Capture log;
  EXPECT_FALSE(scene_set_startup(other, false, false, "/nonexistent/system.json"));
  EXPECT_FALSE(other.scene_live);
  EXPECT_EQ(log.stderr_lines().size(), 1u);
  // A readable one is live at once.
  testing_support::Temp_Dir dir;
  Scene_Set third;
  ASSERT_TRUE(scene_set_startup(third, false, false, dir.write("s.json", manifest("Filed"))));
  EXPECT_TRUE(third.scene_live);
  EXPECT_EQ(third.scene->manifest.name, "Filed");
  scene_set_shutdown(third);
  EXPECT_FALSE(third.scene_live);
}

TEST_F(Life_Test, SiteStatesApplyInOrderThenEmpty) {
  std::vector<Site_State_Entry> states = {{"ms-1", "rebuilding", 3}, {"ms-2", "odd", 4}, {"ms-1", "destroyed", 5}};
  std::string destroyed = "ms-2";
  // Without a live scene the state list is emptied all the same; the
  // destruction waits for a scene.
  scene_set_site_states(set, states, destroyed);
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(destroyed, "ms-2");

  ASSERT_TRUE(scene_set_new_manifest(set, manifest("Sites")));
  states = {{"ms-1", "rebuilding", 3}, {"ms-2", "odd", 4}, {"ms-1", "destroyed", 5}};
  std::string none;
  scene_set_site_states(set, states, none);
  const Scene_Body& a = set.scene->bodies[2];
  const Scene_Body& b = set.scene->bodies[3];
  EXPECT_EQ(a.site_state, "destroyed");
  EXPECT_EQ(a.gen, 5);
  EXPECT_EQ(b.site_state, "standing");
  EXPECT_EQ(b.gen, 4);
  // The waiting destruction lands on the loaded scene.
  scene_set_site_states(set, states, destroyed);
  EXPECT_EQ(b.site_state, "destroyed");
  EXPECT_EQ(b.gen, 4);
  EXPECT_TRUE(destroyed.empty());
}

TEST_F(Life_Test, OrbitLinesSwitchAndShutdownFreesEveryPreview) {
  EXPECT_STREQ(scene_views_toggle_orbit_lines(views), "ORBIT LINES OFF");
  EXPECT_STREQ(scene_views_toggle_orbit_lines(views), "ORBIT LINES ON");
  ASSERT_TRUE(peek("A"));
  ASSERT_TRUE(peek("B"));
  ASSERT_EQ(set.retired.size(), 1u);
  shutdown();
  EXPECT_FALSE(set.preview);
  EXPECT_TRUE(set.retired.empty());
}

}  // namespace scene_life_test
}  // namespace
