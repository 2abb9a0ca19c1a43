#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "core/core_rand.h"
#include "platform/threads.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_bake_test {

namespace {

// `n` planets whose bakes paint quickly: a material without relief still
// has terrain parameters (and so a bake job) but no terrain overlay.
std::string many_planets(int n, const char* type, bool moons = true) {
  std::string doc = R"({"schema":1,"planets":[)";
  for (int i = 0; i < n; ++i) {
    if (i) doc += ",";
    doc += R"({"name":"P)" + std::to_string(i) + R"(","type":")" + type + R"(","terrain_seed":)" +
           std::to_string(i + 1) + R"(,"radius_m":1000000,"orbit_m":)" + std::to_string(1e9 * (i + 1)) +
           (moons ? R"(,"moons":[{"name":"M","terrain_seed":3,"radius_m":1000}]})" : "}");
  }
  return doc + "]}";
}

bool build(System_Scene& s, std::string doc) {
  const bool was = headless_mode;
  headless_mode = false;
  const bool ok = system_scene_from_bytes(s, false, std::move(doc), {}, true);
  headless_mode = was;
  return ok;
}

// The niceness of every thread of this process named `name`.
std::vector<int> nice_of_threads(const std::string& name) {
  std::vector<int> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After "pid (comm) ": state is field 3 and the niceness field 19.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    for (int i = 3; i < 19 && (fields >> f); ++i) {
    }
    int nice = 0;
    if (fields >> nice) out.push_back(nice);
  }
  return out;
}

// The same once `count` such threads exist (a thread names itself when it
// starts), or what there is at the deadline.
std::vector<int> nice_of_started_threads(const std::string& name, size_t count) {
  std::vector<int> seen = nice_of_threads(name);
  for (testing_support::Deadline limit; seen.size() < count && !limit.passed(); seen = nice_of_threads(name)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return seen;
}

}  // namespace

// The painters work beside the frames at a lower priority than the thread
// that runs them (the frame's), which the software Vulkan driver's drawing
// threads share.
TEST(SceneBakes, PaintersRunBelowTheFramesPriority) {
  System_Scene s;
  // Jobs enough that the painters are still at work when looked at.
  ASSERT_TRUE(build(s, many_planets(40, "rock")));
  const std::vector<int> painters = nice_of_started_threads("qiv-paint", size_t(kTexBakeThreads));
  system_scene_destroy(s);
  EXPECT_EQ(painters, std::vector<int>(size_t(kTexBakeThreads), background_nice()));
  EXPECT_GT(background_nice(), getpriority(PRIO_PROCESS, 0));  // this thread keeps its own
}

// A frame takes in at most a couple of finished bakes from the scene (their
// texels then go up a share a frame); without a device they are let go at
// once.
TEST(SceneBakes, APollTakesInAtMostTwoFinishedBakes) {
  System_Scene s;
  ASSERT_TRUE(build(s, many_planets(3, "lava")));
  ASSERT_EQ(s.tex_bakes.size(), 6u);
  const auto all_done = [&] {
    for (const auto& job : s.tex_bakes)
      if (!job->done.load(std::memory_order_acquire)) return false;
    return true;
  };
  for (testing_support::Deadline limit(testing_support::Deadline::kBackground); !all_done() && !limit.passed();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(all_done());
  Scene_Gpu gpu;
  scene_gpu_create(gpu, nullptr, s);
  for (size_t left : {4u, 2u, 0u}) {
    tex_bakes_poll(s, gpu, nullptr);
    EXPECT_EQ(s.tex_bakes.size(), left);
  }
  system_scene_destroy(s);
}

TEST(SceneBakes, DestroyRightAfterBuildCancelsAndJoins) {
  for (const char* type : {"rock", "lava"}) {
    System_Scene s;
    ASSERT_TRUE(build(s, many_planets(40, type)));
    EXPECT_EQ(s.tex_bakes.size(), 80u);  // a planet and its moon each
    // Many jobs, few painters.
    EXPECT_LE(s.tex_bake_pool.threads.size(), size_t(kTexBakeThreads));
    system_scene_destroy(s);
    EXPECT_TRUE(s.tex_bakes.empty());
    EXPECT_TRUE(s.tex_bake_pool.threads.empty());
    EXPECT_TRUE(s.bodies.empty());
  }
}

TEST(SceneBakes, PollCollectsEveryJob) {
  System_Scene s;
  ASSERT_TRUE(build(s, many_planets(2, "lava", false)));
  ASSERT_EQ(s.tex_bakes.size(), 2u);
  Scene_Gpu gpu;
  scene_gpu_create(gpu, nullptr, s);
  Tex_Bake* first = s.tex_bakes[0].get();
  // A bounded wait for the painters (each job is a few milliseconds of noise).
  // Idle painters are joined once every job is in: by a poll that finds
  // them out of their loop, which the one that takes the last job may not
  // (a painter marks its job done before it leaves).
  for (testing_support::Deadline limit;
       !(s.tex_bakes.empty() && s.tex_bake_pool.threads.empty()) && !limit.passed();) {
    tex_bakes_poll(s, gpu, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(s.tex_bakes.empty());
  EXPECT_TRUE(s.tex_bake_pool.threads.empty());
  EXPECT_NE(first, nullptr);
  // Without a device no texture can be made: bodies keep what they had.
  EXPECT_EQ(gpu.bodies[1].texture, nullptr);
  EXPECT_EQ(gpu.bodies[1].width, 256);
  system_scene_destroy(s);
}

TEST(SceneBakes, FinishedJobsThatWereNeverCollected) {
  System_Scene s;
  ASSERT_TRUE(build(s, many_planets(1, "lava", false)));
  for (testing_support::Deadline limit; !limit.passed();) {
    bool all = true;
    for (auto& job : s.tex_bakes) all = all && job->done.load(std::memory_order_acquire);
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The painted pixels match the painter run on the main thread.
  const Tex_Bake& job = *s.tex_bakes[0];
  std::vector<uint8_t> px(job.pixels.size());
  planet_texture_pixels(job.material, job.seed, job.params, job.width, job.height, px, nullptr);
  EXPECT_EQ(px, job.pixels);
  EXPECT_EQ(job.seed, fnv1a64("P0"));
  system_scene_destroy(s);
}

TEST(SceneBakes, SceneLeftWithoutDestroyStillJoins) {
  // An owner that forgets system_scene_destroy must not end the process
  // with a joinable thread.
  auto s = std::make_unique<System_Scene>();
  ASSERT_TRUE(build(*s, many_planets(6, "rock")));
  s.reset();
  SUCCEED();
}

TEST(SceneBakes, ConcurrentScenes) {
  // Several scenes built and torn down from several threads at once, as the
  // current and preview scenes may be. Each thread notes what it found; the
  // checks are made here, once every thread has ended.
  struct Seen {
    bool built = false;
    size_t bodies = 0, bakes = 0;
    bool emptied = false;  // bakes, painters and bodies all gone after destroy
  };
  constexpr int kThreads = 3, kRounds = 3;
  std::vector<std::vector<Seen>> seen(kThreads, std::vector<Seen>(kRounds));
  const bool was = headless_mode;
  headless_mode = false;  // bake jobs are made only outside the headless checks
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen] {
      for (int k = 0; k < kRounds; ++k) {
        Seen& out = seen[size_t(t)][size_t(k)];
        System_Scene s;
        out.built = system_scene_from_bytes(s, false, many_planets(4 + t, "rock"), {}, true);
        out.bodies = s.bodies.size();
        out.bakes = s.tex_bakes.size();
        if (k == 1) {
          Scene_Gpu gpu;
          scene_gpu_create(gpu, nullptr, s);
          tex_bakes_poll(s, gpu, nullptr);
        }
        system_scene_destroy(s);
        out.emptied = s.tex_bakes.empty() && s.tex_bake_pool.threads.empty() && s.bodies.empty();
      }
    });
  for (auto& th : threads) th.join();
  headless_mode = was;
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kRounds; ++k) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", round " + std::to_string(k));
      const Seen& got = seen[size_t(t)][size_t(k)];
      EXPECT_TRUE(got.built);
      // A star, then each planet with its moon; a bake job for every planet and moon.
      EXPECT_EQ(got.bodies, size_t(1 + 2 * (4 + t)));
      EXPECT_EQ(got.bakes, size_t(2 * (4 + t)));
      EXPECT_TRUE(got.emptied);
    }
  }
}

TEST(SceneBakes, DestroyStopsTerrainWorkersAndFreesPatches) {
  System_Scene s;
  ASSERT_TRUE(build(s, many_planets(1, "rock")));
  s.terrain_builder = terrain_builder_start(2);
  ASSERT_NE(s.terrain_builder, nullptr);
  s.terrain[body_key_planet(0)].patches[terrain_tile(0, 0, 0, 0)] = Terrain_Patch{};
  system_scene_destroy(s);
  EXPECT_EQ(s.terrain_builder, nullptr);
  EXPECT_TRUE(s.terrain.empty());
  // And when the owner forgets to destroy, the workers are still joined.
  auto forgotten = std::make_unique<System_Scene>();
  forgotten->terrain_builder = terrain_builder_start(2);
  forgotten.reset();
}

}  // namespace scene_bake_test
}  // namespace
