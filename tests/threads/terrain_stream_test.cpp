// The patch quadtree and its worker pool, against a recording stand-in for
// the gpu layer and the renderer's draw list.
#include "terrain/terrain_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include "core/app_globals.h"
#include "core/core_rand.h"
#include "render/renderer.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "view/scene_gpu.h"
#include "view/terrain_draw.h"
#include "terrain_fixtures.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_stream_test {

namespace {

// ---- stand-ins

uint64_t mesh_hash(const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) {
  return fnv1a64(std::string_view(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Mesh_Vertex))) ^
         fnv1a64(std::string_view(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(uint32_t))) * 3;
}

struct Recording_Gpu final : Terrain_Gpu {
  uint64_t next_id = 1;
  std::set<uint64_t> live;
  int64_t uploads = 0, releases = 0, bad_releases = 0;
  // The bytes of every upload, hashed, in upload order, and by mesh.
  std::vector<uint64_t> contents;
  std::map<uint64_t, uint64_t> content_of;
  std::vector<Terrain_Draw> grounds, waters;
  int64_t view = 0;

  // With `staging` on it hands out staging areas from its own memory, as the
  // view does from mapped transfer buffers: an area named in an upload stays
  // busy until the next upload (a submission the GPU has not finished yet),
  // then is handed out again.
  bool staging = false;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> areas;  // area n is areas[n - 1]
  std::vector<uint64_t> idle, busy;
  std::set<uint64_t> handed;  // handed out, not yet named in an upload
  int64_t handouts = 0, staged_meshes = 0, bad_areas = 0;

  static uint64_t id_of(Terrain_Mesh m) { return m; }
  Terrain_Mesh upload(const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) override {
    const uint64_t id = next_id++;
    contents.push_back(mesh_hash(vertices, indices));
    content_of[id] = contents.back();
    live.insert(id);
    ++uploads;
    return id;
  }
  std::vector<Terrain_Mesh> upload_many(std::span<const Terrain_Mesh_Source> sources) override {
    idle.insert(idle.end(), busy.begin(), busy.end());
    busy.clear();
    for (const Terrain_Mesh_Source& s : sources) {
      if (!s.area) continue;
      ++staged_meshes;
      // The ground and the water of a patch name the same area.
      if (handed.erase(s.area->name) == 1) {
        busy.push_back(s.area->name);
      } else if (std::count(busy.begin(), busy.end(), s.area->name) == 0) {
        ++bad_areas;
      }
    }
    return Terrain_Gpu::upload_many(sources);
  }
  void staging_areas(int64_t count, uint32_t bytes, std::vector<Terrain_Staging>& out) override {
    if (!staging) return;
    for (int64_t i = 0; i < count; ++i) {
      uint64_t name = 0;
      if (!idle.empty()) {
        name = idle.back();
        idle.pop_back();
      } else {
        areas.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
        name = areas.size();
      }
      std::vector<uint8_t>& a = *areas[size_t(name - 1)];
      if (a.size() < bytes || !handed.insert(name).second) ++bad_areas;
      ++handouts;
      out.push_back({a.data(), uint32_t(a.size()), name});
    }
  }
  void release(Terrain_Mesh& mesh) override {
    ++releases;
    if (live.erase(id_of(mesh)) != 1) ++bad_releases;
    mesh = 0;
  }
  void draw_ground(const Terrain_Draw& d) override { grounds.push_back(d); }
  void draw_water(const Terrain_Draw& d) override { waters.push_back(d); }
  int64_t sensor_view() const override { return view; }
  void clear_draws() {
    grounds.clear();
    waters.clear();
  }
};

// Sets the process-wide frame step and profile for one test.
struct Globals_Guard {
  float dt = frame_dt;
  bool soft = software_profile;
  Globals_Guard(float step, bool software) {
    frame_dt = step;
    software_profile = software;
  }
  ~Globals_Guard() {
    frame_dt = dt;
    software_profile = soft;
  }
};

// A smooth body: the quadtree behaves as on any other, the patches build fast.
Terrain_Params flat_body(double radius) { return testing_support::terrain_body("flat", 1, radius, 0, 0, 0); }

Terrain_Body_Pose pose_of(Body_Key key, double radius) {
  Terrain_Body_Pose b;
  b.key = key;
  b.position = Vec3i{5'000'000'000, -2'000'000, 700'000'000};
  b.radius = float(radius);
  b.colour = Vec4{0.5f, 0.4f, 0.3f, 1.0f};
  return b;
}

// A camera `altitude` metres above the body along body-frame direction d.
Vec3i camera_above(const Terrain_Body_Pose& b, Vec3d d, double altitude) {
  const Vec3d dn = normalize(d);
  const Vec3d w = b.axes[0] * dn.x + b.axes[1] * dn.y + b.axes[2] * dn.z;
  return b.position + mm_from_m(w * (double(b.radius) + altitude));
}

std::set<Tile_Key> resident(const Terrain_Map& terrain, Body_Key key) {
  std::set<Tile_Key> out;
  auto it = terrain.find(key);
  if (it != terrain.end()) {
    for (const auto& [tile, patch] : it->second.patches) out.insert(tile);
  }
  return out;
}

bool is_ancestor(Tile_Key a, Tile_Key b) {
  const uint64_t la = tile_key_level(a), lb = tile_key_level(b);
  if (tile_key_face(a) != tile_key_face(b) || la >= lb) return false;
  return (tile_key_u(b) >> (lb - la)) == tile_key_u(a) && (tile_key_v(b) >> (lb - la)) == tile_key_v(a);
}

// Tiles drawn by the last call, from the recorder's ground draws.
std::vector<Tile_Key> drawn_tiles(const Recording_Gpu& gpu, const Terrain_Body& tb) {
  std::map<uint64_t, Tile_Key> by_mesh;
  for (const auto& [tile, patch] : tb.patches) by_mesh[Recording_Gpu::id_of(patch.ground)] = tile;
  std::vector<Tile_Key> out;
  for (const Terrain_Draw& d : gpu.grounds) out.push_back(by_mesh.at(Recording_Gpu::id_of(d.mesh)));
  return out;
}

// Records which tiles the workers build; optionally holds each build at a gate.
struct Build_Log {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::pair<Body_Key, Tile_Key>, int> builds;
  int started = 0;
  bool gated = false;
  bool open = true;
};
Build_Log* g_log = nullptr;

void logged_build(Terrain_Job& job) {
  {
    std::unique_lock<std::mutex> hold(g_log->m);
    ++g_log->builds[{job.body, job.tile}];
    ++g_log->started;
    g_log->cv.notify_all();
    g_log->cv.wait(hold, [] { return !g_log->gated || g_log->open; });
  }
  terrain_job_build(job);
}

struct Log_Scope {
  Build_Log log;
  Log_Scope() { g_log = &log; }
  ~Log_Scope() { g_log = nullptr; }
  void close() {
    std::lock_guard<std::mutex> hold(log.m);
    log.gated = true;
    log.open = false;
  }
  void open() {
    {
      std::lock_guard<std::mutex> hold(log.m);
      log.open = true;
    }
    log.cv.notify_all();
  }
  void wait_started(int n) {
    std::unique_lock<std::mutex> hold(log.m);
    log.cv.wait(hold, [&] { return log.started >= n; });
  }
  int started() {
    std::lock_guard<std::mutex> hold(log.m);
    return log.started;
  }
  std::map<std::pair<Body_Key, Tile_Key>, int> builds() {
    std::lock_guard<std::mutex> hold(log.m);
    return log.builds;
  }
};

// Synchronous mode until nothing is requested and nothing is built; returns
// the number of calls, or -1 when it does not settle.
int converge_sync(Terrain_Map& terrain, std::unique_ptr<Terrain_Builder>& builder, Recording_Gpu& gpu, Vec3i cam,
                  const Terrain_Body_Pose& body, const Terrain_Params& params, int max_calls) {
  for (int i = 1; i <= max_calls; ++i) {
    const int64_t before = gpu.uploads;
    gpu.clear_draws();
    terrain_draw_body(terrain, builder, gpu, cam, body, params);
    EXPECT_LE(gpu.uploads - before, kTerrainSyncBudget);
    if (terrain[body.key].pending == 0 && gpu.uploads == before) return i;
  }
  return -1;
}

// Calls in worker mode until the body has nothing pending and the pool
// nothing in flight; false when that does not happen in time.
bool settle_workers(Terrain_Map& terrain, std::unique_ptr<Terrain_Builder>& builder, Recording_Gpu& gpu, Vec3i cam,
                    const Terrain_Body_Pose& body, const Terrain_Params& params) {
  for (testing_support::Deadline limit; !limit.passed();) {
    gpu.clear_draws();
    terrain_draw_body(terrain, builder, gpu, cam, body, params);
    if (terrain[body.key].pending == 0 && builder->in_flight.empty()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

std::vector<Tile_Key> faces_of(const Terrain_Map& terrain, Body_Key key) {
  std::vector<Tile_Key> out;
  for (Tile_Key t : resident(terrain, key)) {
    if (tile_key_level(t) == 0) out.push_back(t);
  }
  return out;
}

// Frees every patch and checks that each mesh went back exactly once.
void destroy_and_check(Terrain_Map& terrain, Recording_Gpu& gpu) {
  terrain_destroy(terrain, gpu);
  EXPECT_TRUE(terrain.empty());
  EXPECT_TRUE(gpu.live.empty()) << gpu.live.size() << " meshes never released";
  EXPECT_EQ(gpu.bad_releases, 0);
}

// ---- tests

TEST(TerrainQuadtree, DeepestLevel) {
  struct Case {
    double radius;
    int cells;
    double target;
    int64_t level;
  };
  const Case cases[] = {
      {1e6, 32, 2.0, 15}, {1e6, 16, 4.0, 15},  // 1.50 m and 3.00 m cells; at 14 they are 3.00 m and 5.99 m
      {1e5, 32, 2.0, 12}, {1e5, 16, 4.0, 12},  //
      {0.0, 32, 2.0, 0},  {1e12, 32, 2.0, 19},  // never deeper than 19
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terrain_deepest_level(c.radius, c.cells, c.target), c.level) << c.radius << " " << c.cells;
  }
}

// (The software profile's 16-cell patches keep the sanitizer runs short; the
// walk is the same in both profiles.)
TEST(TerrainQuadtree, SynchronousModeConvergesAndThenStaysStill) {
  Globals_Guard globals(0.0f, true);
  const double radius = 1e6;
  const Terrain_Params params = flat_body(radius);
  Terrain_Body_Pose body = pose_of(body_key_planet(2), radius);
  const Vec3i cam = camera_above(body, {0.3, 0.8, -0.5}, 2000.0);
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder;
  Recording_Gpu gpu;

  const int calls = converge_sync(terrain, builder, gpu, cam, body, params, 1000);
  ASSERT_GT(calls, 0);
  // The pool builds each call's patches, and streams nothing without a frame step.
  ASSERT_NE(builder, nullptr);
  {
    std::lock_guard<std::mutex> hold(builder->lock);
    EXPECT_TRUE(builder->queue.empty());
    EXPECT_TRUE(builder->done.empty());
  }
  const Terrain_Body& tb = terrain[body.key];
  uint64_t deepest = 0;
  for (const auto& [tile, patch] : tb.patches) deepest = std::max(deepest, tile_key_level(tile));
  // 2.6 x the patch side beats the 2 km distance down to level 10, whose children are level 11.
  EXPECT_EQ(deepest, 11u);

  const std::set<Tile_Key> settled = resident(terrain, body.key);
  const int64_t uploads = gpu.uploads;
  // Long enough for the unused to age out, across several eviction frames.
  for (int i = 0; i < int(kTerrainEvictAge + 2 * kTerrainEvictPeriod); ++i) {
    gpu.clear_draws();
    terrain_draw_body(terrain, builder, gpu, cam, body, params);
    ASSERT_EQ(terrain[body.key].pending, 0);
    if (i % 50 != 0) continue;
    // Drawn patches never overlap: a parent with all four children present is not drawn.
    const std::vector<Tile_Key> drawn = drawn_tiles(gpu, terrain[body.key]);
    ASSERT_FALSE(drawn.empty());
    for (Tile_Key a : drawn) {
      for (Tile_Key b : drawn) ASSERT_FALSE(is_ancestor(a, b));
    }
  }
  EXPECT_EQ(gpu.uploads, uploads);
  EXPECT_EQ(gpu.releases, 0) << "every resident patch is kept alive by the walk";
  EXPECT_EQ(resident(terrain, body.key), settled);

  destroy_and_check(terrain, gpu);
}

// Without a frame step each call's patches are built together, by the pool
// and the calling thread: every call uploads and draws exactly what building
// them one at a time on the calling thread does, in the same order.
TEST(TerrainQuadtree, SynchronousBuildsOnThePoolMatchOneAtATime) {
  Globals_Guard globals(0.0f, true);
  const double radius = 3e5;
  const Terrain_Params params = testing_support::terrain_body("rock", 77, radius, 0.5, 0.5, 200);
  const Terrain_Body_Pose body = pose_of(body_key_planet(3), radius);
  struct Call {
    int64_t uploads = 0;
    std::vector<uint64_t> grounds, waters;
    std::set<Tile_Key> resident;
  };
  auto run = [&](int workers, std::vector<uint64_t>& bytes) {
    Terrain_Map terrain;
    std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(workers);
    Recording_Gpu gpu;
    std::vector<Call> calls;
    // Down from 40 km to 500 m, then along the ground.
    for (int i = 0; i < 60; ++i) {
      const double alt = i < 30 ? 40000.0 / (1.0 + double(i) * 2.7) : 500.0;
      const Vec3d dir{0.4 + (i < 30 ? 0.0 : double(i - 30) * 0.002), 0.7, -0.3};
      gpu.clear_draws();
      terrain_draw_body(terrain, builder, gpu, camera_above(body, dir, alt), body, params);
      Call c;
      c.uploads = gpu.uploads;
      for (const Terrain_Draw& d : gpu.grounds) c.grounds.push_back(Recording_Gpu::id_of(d.mesh));
      for (const Terrain_Draw& d : gpu.waters) c.waters.push_back(Recording_Gpu::id_of(d.mesh));
      c.resident = resident(terrain, body.key);
      calls.push_back(std::move(c));
    }
    terrain_builder_destroy(builder);
    destroy_and_check(terrain, gpu);
    bytes = gpu.contents;
    return calls;
  };
  std::vector<uint64_t> alone_bytes, pooled_bytes;
  const std::vector<Call> alone = run(0, alone_bytes), pooled = run(3, pooled_bytes);
  ASSERT_EQ(alone.size(), pooled.size());
  // Every patch the same to the byte, uploaded in the same order.
  EXPECT_EQ(alone_bytes, pooled_bytes);
  EXPECT_GT(alone.back().uploads, 150);
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(alone[i].uploads, pooled[i].uploads) << "call " << i;
    EXPECT_EQ(alone[i].grounds, pooled[i].grounds) << "call " << i;
    EXPECT_EQ(alone[i].waters, pooled[i].waters) << "call " << i;
    EXPECT_EQ(alone[i].resident, pooled[i].resident) << "call " << i;
  }
}

// A camera racing low over the ground leaves patches behind faster than they
// age out: the body fills to its cap, then lives off the periodic eviction.
// (The software profile's cap; the full one is the same code.)
TEST(TerrainQuadtree, CapAndEvictionWithAMovingCamera) {
  Globals_Guard globals(0.0f, true);
  const int64_t cap = kTerrainPatchCapSoftware;
  const double radius = 1e6;
  const Terrain_Params params = flat_body(radius);
  Terrain_Body_Pose body = pose_of(body_key_moon(1, 0), radius);
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder;
  Recording_Gpu gpu;

  int64_t most = 0, evictions = 0;
  for (int i = 0; i < 700; ++i) {
    const double a = 0.002 * i;  // 2 km a frame along the equator
    const Vec3i cam = camera_above(body, {std::cos(a), 0.05, std::sin(a)}, 200.0);
    Terrain_Body& tb = terrain[body.key];
    const int64_t count_before = int64_t(tb.patches.size());
    const bool eviction_frame = (tb.frame + 1) % kTerrainEvictPeriod == 0;
    std::map<Tile_Key, int64_t> before;
    if (eviction_frame) {
      for (const auto& [tile, patch] : tb.patches) before[tile] = patch.last_used;
    }
    const int64_t releases = gpu.releases;
    gpu.clear_draws();
    terrain_draw_body(terrain, builder, gpu, cam, body, params);
    const int64_t count = int64_t(tb.patches.size());
    ASSERT_LE(count, cap);
    most = std::max(most, count);
    if (count_before + 4 > cap) {
      ASSERT_EQ(tb.pending, 0) << "no splits at the cap";
    }
    if (!eviction_frame) {
      ASSERT_EQ(gpu.releases, releases) << "eviction on frame " << tb.frame;
      continue;
    }
    if (gpu.releases > releases) ++evictions;
    for (const auto& [tile, used] : before) {
      if (tb.patches.count(tile)) continue;
      // Freed: old enough, and no child present.
      ASSERT_GT(tb.frame - used, kTerrainEvictAge);
      const uint64_t f = tile_key_face(tile), l = tile_key_level(tile), v = tile_key_v(tile), u = tile_key_u(tile);
      for (uint64_t c = 0; c < 4; ++c) {
        const Tile_Key child = terrain_tile(int64_t(f), int64_t(l + 1), int64_t(2 * v + (c & 1)), int64_t(2 * u + (c >> 1)));
        ASSERT_EQ(tb.patches.count(child), 0u);
      }
    }
  }
  EXPECT_GE(most, cap - 4) << "the run should reach the cap";
  EXPECT_GE(evictions, 3);
  destroy_and_check(terrain, gpu);
}

// Whatever the walk lists for drawing but lacks is a level-0 face, because
// it descends only into four children that are all present: the draw step
// builds such a face at once and never needs an ancestor to stand in.
// (Random partial quadtrees, some with absent parents over present children,
// as building out of order or the cap can leave them.)
TEST(TerrainQuadtree, OnlyAFaceCanBeMissingFromTheDrawList) {
  const double radius = 1e5;
  const int64_t deepest = terrain_deepest_level(radius, kTerrainCells, kTerrainTargetCell);
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), chance(0.0, 1.0);
  std::vector<Terrain_Walk_Item> draw_list, requests;
  int64_t listed = 0, missing = 0, deep_present = 0;
  for (int round = 0; round < 300; ++round) {
    Terrain_Body tb;
    std::vector<Terrain_Walk_Item> open;
    for (int64_t f = 0; f < 6; ++f) open.push_back({f, 0, 0, 0, 0});
    while (!open.empty()) {
      const Terrain_Walk_Item c = open.back();
      open.pop_back();
      if (chance(rng) < 0.8) tb.patches.emplace(terrain_tile(c.face, c.level, c.v, c.u), Terrain_Patch{});
      if (c.level >= 7) continue;
      for (int i = 0; i < 4; ++i) {
        if (chance(rng) < 0.6) open.push_back({c.face, c.level + 1, 2 * c.v + (i & 1), 2 * c.u + (i >> 1), 0});
      }
    }
    const Vec3d dir = normalize_or(Vec3d{unit(rng), unit(rng), unit(rng)}, Vec3d{0, 1, 0});
    const double altitude = radius * std::pow(10.0, 3.0 * chance(rng) - 3.0);  // 100 m .. 1 R
    terrain_walk(tb, dir * (radius + altitude), radius, radius, deepest, round % 2 == 0, draw_list, requests);
    for (const Terrain_Walk_Item& it : draw_list) {
      ++listed;
      if (tb.patches.count(terrain_tile(it.face, it.level, it.v, it.u))) {
        deep_present += it.level > 0;
        continue;
      }
      ++missing;
      ASSERT_EQ(it.level, 0) << "round " << round;
    }
  }
  // The rounds did reach both kinds of item.
  EXPECT_GT(missing, 0);
  EXPECT_GT(deep_present, 0);
  EXPECT_GT(listed, missing + deep_present);
}

TEST(TerrainQuadtree, PatchBuiltOnAnEvictionFrameSurvivesIt) {
  Globals_Guard globals(0.0f, false);
  const double radius = 2e5;
  const Terrain_Params params = flat_body(radius);
  Terrain_Body_Pose body = pose_of(body_key_planet(0), radius);
  Terrain_Map terrain;
  terrain[body.key].frame = 100 * kTerrainEvictPeriod - 1;  // the next call is an eviction frame
  std::unique_ptr<Terrain_Builder> builder;
  Recording_Gpu gpu;
  terrain_draw_body(terrain, builder, gpu, camera_above(body, {0, 0, 1}, 500.0), body, params);
  ASSERT_EQ(gpu.uploads, kTerrainSyncBudget) << "faces drawn plus split requests";
  EXPECT_EQ(gpu.releases, 0);
  EXPECT_EQ(int64_t(terrain[body.key].patches.size()), gpu.uploads);
  destroy_and_check(terrain, gpu);
}

TEST(TerrainQuadtree, PatchDrawRecord) {
  const double radius = 3e5;
  const Terrain_Params wet = testing_support::terrain_body("rock", 4, radius, 0, 0, 1e5);  // sea above all ground
  // A body turned a quarter about +y: body +x is world -z.
  Terrain_Body_Pose body = pose_of(body_key_planet(3), radius);
  body.axes[0] = {0, 0, -1};
  body.axes[1] = {0, 1, 0};
  body.axes[2] = {1, 0, 0};
  body.rotation = quat_axis_angle(Vec3{0, 1, 0}, kPiF / 2);
  body.textured = true;
  body.texture_width = 1024;
  const Vec3i cam = camera_above(body, {1, 0.2, 0.1}, 3000.0);

  struct Case {
    bool software;
    int64_t view;
    bool water_off;
    bool water_drawn;
    uint32_t limit;
  };
  const Case cases[] = {
      {false, 0, false, true, 6144}, {true, 0, false, true, 1536}, {false, 1, false, false, 6144},
      {false, 2, false, false, 6144}, {false, 0, true, false, 6144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit + c.view * 10 + c.water_off);
    Globals_Guard globals(0.0f, c.software);
    terrain_water_off = c.water_off;
    Recording_Gpu gpu;
    gpu.view = c.view;
    Terrain_Map terrain;
    Terrain_Body& tb = terrain[body.key];
    Terrain_Geometry g;
    const Tile_Key tile = terrain_tile(0, 4, 7, 8);
    terrain_patch_geometry(wet, 0, 4, 7, 8, terrain_patch_cells(), g);
    tb.patches[tile] = terrain_patch_upload(gpu, g);
    ASSERT_TRUE(tb.patches[tile].has_water);
    tb.frame = 77;
    terrain_patch_draw(gpu, cam, body, tb, tile);
    terrain_water_off = false;

    EXPECT_EQ(tb.patches[tile].last_used, 77);
    ASSERT_EQ(gpu.grounds.size(), 1u);
    const Terrain_Draw& d = gpu.grounds[0];
    EXPECT_EQ(Recording_Gpu::id_of(d.mesh), Recording_Gpu::id_of(tb.patches[tile].ground));
    EXPECT_EQ(d.tint.x, 0.5f);
    EXPECT_EQ(d.metallic, 0.05f);
    EXPECT_EQ(d.roughness, 0.9f);
    EXPECT_EQ(d.textured, body.textured);
    EXPECT_TRUE(d.wire);
    EXPECT_EQ(d.index_limit, c.limit);
    EXPECT_FLOAT_EQ(d.surface_scale, float(2 * kPi * radius / 1024));
    // The model matrix puts the mesh where the body frame says it is: vertex
    // + origin, turned to world axes, relative to the camera.
    const Mesh_Vertex& mv = g.ground_vertices[300];
    const Vec3d body_point = g.origin + Vec3d{mv.pos[0], mv.pos[1], mv.pos[2]};
    const Vec3d world = body.axes[0] * body_point.x + body.axes[1] * body_point.y + body.axes[2] * body_point.z;
    const Vec3d want = m_between(cam, body.position) + world;
    const Vec3 got = mat4_transform_point(d.model, Vec3{mv.pos[0], mv.pos[1], mv.pos[2]});
    EXPECT_LT(length(to_f64(got) - want), 0.05);
    const Vec3d up = normalize(body.axes[0] * g.origin.x + body.axes[1] * g.origin.y + body.axes[2] * g.origin.z);
    EXPECT_NEAR(d.surface.x, up.x, 1e-6);
    EXPECT_NEAR(d.surface.z, up.z, 1e-6);
    EXPECT_FLOAT_EQ(d.surface.w, float(length(g.origin) - radius));

    ASSERT_EQ(gpu.waters.size(), c.water_drawn ? 1u : 0u);
    if (c.water_drawn) {
      const Terrain_Draw& w = gpu.waters[0];
      EXPECT_EQ(Recording_Gpu::id_of(w.mesh), Recording_Gpu::id_of(tb.patches[tile].water));
      EXPECT_EQ(w.tint.y, 0.20f);
      EXPECT_EQ(w.roughness, 0.1f);
      EXPECT_FALSE(w.textured);
      EXPECT_FALSE(w.wire);
      EXPECT_EQ(w.index_limit, 0u);
      EXPECT_EQ(w.surface_scale, 0.0f);
      EXPECT_EQ(std::memcmp(&w.model, &d.model, sizeof(Mat4)), 0);
      EXPECT_EQ(std::memcmp(&w.surface, &d.surface, sizeof(Vec4)), 0);
    }
    destroy_and_check(terrain, gpu);
  }
}

// Two bodies share one pool; each settles on exactly the patches that the
// synchronous mode settles on, and no tile is ever built twice.
TEST(TerrainWorkers, ConvergeLikeSynchronousModeWithoutDuplicateBuilds) {
  const double r1 = 4e5, r2 = 1.5e5;
  const Terrain_Params p1 = flat_body(r1), p2 = flat_body(r2);
  const Terrain_Body_Pose b1 = pose_of(body_key_planet(1), r1);
  Terrain_Body_Pose b2 = pose_of(body_key_moon(1, 0), r2);
  b2.position = b1.position + Vec3i{600'000'000, 0, 0};
  const Vec3i cam1 = camera_above(b1, {0.2, -0.9, 0.3}, 1500.0);
  const Vec3i cam2 = camera_above(b2, {-0.6, 0.1, 0.7}, 900.0);

  std::set<Tile_Key> want1, want2;
  {
    Globals_Guard globals(0.0f, true);
    Terrain_Map terrain;
    std::unique_ptr<Terrain_Builder> none;
    Recording_Gpu gpu;
    ASSERT_GT(converge_sync(terrain, none, gpu, cam1, b1, p1, 2000), 0);
    ASSERT_GT(converge_sync(terrain, none, gpu, cam2, b2, p2, 2000), 0);
    want1 = resident(terrain, b1.key);
    want2 = resident(terrain, b2.key);
    destroy_and_check(terrain, gpu);
  }

  Globals_Guard globals(0.016f, true);
  Log_Scope log;
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(3, logged_build);
  Recording_Gpu gpu;
  bool settled = false;
  for (testing_support::Deadline limit; !settled && !limit.passed();) {
    terrain_draw_body(terrain, builder, gpu, cam1, b1, p1);
    terrain_draw_body(terrain, builder, gpu, cam2, b2, p2);
    // No tile is queued twice, and none that is resident.
    std::set<std::pair<Body_Key, Tile_Key>> queued;
    {
      std::lock_guard<std::mutex> hold(builder->lock);
      for (const auto& job : builder->queue) {
        ASSERT_TRUE(queued.insert({job->body, job->tile}).second);
        ASSERT_EQ(terrain[job->body].patches.count(job->tile), 0u);
        ASSERT_EQ(builder->in_flight.count(Terrain_Job_Id{job->body, job->tile}), 1u);
      }
    }
    settled = terrain[b1.key].pending == 0 && terrain[b2.key].pending == 0 && builder->in_flight.empty();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(settled);
  // No tile built twice, and no build wasted: every worker build became a
  // resident patch (the faces of the first frame are built on the main thread).
  size_t deeper = 0;
  for (Tile_Key t : want1) deeper += tile_key_level(t) > 0;
  for (Tile_Key t : want2) deeper += tile_key_level(t) > 0;
  const auto builds = log.builds();
  EXPECT_EQ(builds.size(), deeper);
  for (const auto& [id, n] : builds) {
    EXPECT_EQ(n, 1) << "tile " << id.second << " built " << n << " times";
    EXPECT_GT(tile_key_level(id.second), 0u);
  }
  EXPECT_EQ(resident(terrain, b1.key), want1);
  EXPECT_EQ(resident(terrain, b2.key), want2);
  // Every patch came from exactly one upload: built once, by a worker or (the
  // faces of the first frame) on the main thread.
  EXPECT_EQ(gpu.uploads, int64_t(want1.size() + want2.size()));

  terrain_builder_destroy(builder);
  EXPECT_EQ(builder, nullptr);
  destroy_and_check(terrain, gpu);
}

// Queued jobs the body no longer asks for are dropped before any worker
// starts them; the one in a worker's hands completes and is taken in.
TEST(TerrainWorkers, StaleJobsAreDropped) {
  Globals_Guard globals(0.016f, false);
  const double radius = 3e5;
  const Terrain_Params params = flat_body(radius);
  const Terrain_Body_Pose body = pose_of(body_key_planet(4), radius);
  Log_Scope log;
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(1, logged_build);
  Recording_Gpu gpu;
  // Settled over the north pole, the coarse levels are all resident.
  ASSERT_TRUE(settle_workers(terrain, builder, gpu, camera_above(body, {0, 1, 0}, 1000.0), body, params));

  // Over +x the body asks for the deep patches there; the worker takes one
  // and is held at the gate with the rest queued.
  log.close();
  const int started = log.started();
  terrain_draw_body(terrain, builder, gpu, camera_above(body, {1, 0, 0}, 1000.0), body, params);
  log.wait_started(started + 1);
  std::vector<Tile_Key> first_queue;
  {
    std::lock_guard<std::mutex> hold(builder->lock);
    for (const auto& job : builder->queue) first_queue.push_back(job->tile);
  }
  ASSERT_GE(first_queue.size(), 2u);
  Tile_Key in_hand = 0;
  for (const auto& [id, n] : log.builds()) {
    if (resident(terrain, body.key).count(id.second) == 0 && builder->in_flight.count(Terrain_Job_Id{body.key, id.second}))
      in_hand = id.second;
  }
  ASSERT_NE(in_hand, 0u);

  // Over -x nothing of that is wanted any more.
  const Vec3i there = camera_above(body, {-1, 0, 0}, 1000.0);
  terrain_draw_body(terrain, builder, gpu, there, body, params);
  {
    std::lock_guard<std::mutex> hold(builder->lock);
    ASSERT_FALSE(builder->queue.empty());
    for (const auto& job : builder->queue) {
      EXPECT_EQ(std::count(first_queue.begin(), first_queue.end(), job->tile), 0);
      EXPECT_NE(job->tile, in_hand);
    }
  }
  for (Tile_Key t : first_queue) EXPECT_EQ(builder->in_flight.count(Terrain_Job_Id{body.key, t}), 0u);
  EXPECT_EQ(builder->in_flight.count(Terrain_Job_Id{body.key, in_hand}), 1u);

  log.open();
  for (testing_support::Deadline limit;
       !limit.passed() && builder->in_flight.count(Terrain_Job_Id{body.key, in_hand});) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    terrain_draw_body(terrain, builder, gpu, there, body, params);
  }
  EXPECT_EQ(terrain[body.key].patches.count(in_hand), 1u) << "the job in hand is taken in";
  ASSERT_TRUE(settle_workers(terrain, builder, gpu, there, body, params));
  const auto builds = log.builds();
  for (Tile_Key t : first_queue) EXPECT_EQ(builds.count({body.key, t}), 0u) << "stale job built";

  terrain_builder_destroy(builder);
  destroy_and_check(terrain, gpu);
}

// Destruction lets each worker finish the job in its hands and builds nothing
// of what is still queued.
TEST(TerrainWorkers, DestroyWhileBusyDoesNotRunTheQueue) {
  Log_Scope log;
  log.close();
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(2, logged_build);
  ASSERT_EQ(builder->threads.size(), 2u);
  const Terrain_Params params = flat_body(1e5);
  {
    std::lock_guard<std::mutex> hold(builder->lock);
    for (int64_t i = 0; i < kTerrainQueuePerCall; ++i) {
      auto job = std::make_unique<Terrain_Job>();
      job->body = 7;
      job->level = 6;
      job->u = i;
      job->tile = terrain_tile(0, 6, 0, i);
      job->params = params;
      job->cells = 16;
      builder->queue.push_back(std::move(job));
    }
  }
  builder->wake.notify_all();
  log.wait_started(2);

  Terrain_Builder* raw = builder.get();
  std::thread destroyer([&] { terrain_builder_destroy(builder); });
  // Wait until the stop is set, then let the two jobs in hand finish.
  for (;;) {
    std::lock_guard<std::mutex> hold(raw->lock);
    if (raw->stop) break;
  }
  log.open();
  destroyer.join();
  EXPECT_EQ(builder, nullptr);
  EXPECT_EQ(log.started(), 2);
}

TEST(TerrainWorkers, WithoutWorkersTheBodyBuildsOnTheMainThread) {
  Globals_Guard globals(0.016f, false);
  testing_support::Log_Capture capture;
  const double radius = 2e5;
  const Terrain_Params params = flat_body(radius);
  const Terrain_Body_Pose body = pose_of(body_key_planet(5), radius);
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(0);
  ASSERT_TRUE(builder->threads.empty());
  Terrain_Map terrain;
  Recording_Gpu gpu;
  const Vec3i cam = camera_above(body, {0, 1, 0}, 800.0);
  int calls = 0;
  for (; calls < 1000; ++calls) {
    const int64_t before = gpu.uploads;
    terrain_draw_body(terrain, builder, gpu, cam, body, params);
    ASSERT_LE(gpu.uploads - before, kTerrainSyncBudget);
    {
      std::lock_guard<std::mutex> hold(builder->lock);
      ASSERT_TRUE(builder->queue.empty()) << "no queue that nothing serves";
    }
    if (terrain[body.key].pending == 0 && gpu.uploads == before) break;
  }
  EXPECT_LT(calls, 1000);
  EXPECT_GT(gpu.uploads, 6);
  EXPECT_EQ(capture.count_containing("no worker thread"), 1);
  terrain_builder_destroy(builder);
  destroy_and_check(terrain, gpu);
}

// Workers write each finished patch into a staging area the uploader handed
// out, and the upload reads it from there: every resident patch holds
// exactly the bytes of its geometry (ground and lake water), most came
// through an area, and a bounded set of areas serves again and again, none
// handed out while it is still handed out or being read.
TEST(TerrainWorkers, StagedPatchesArriveWholeThroughReusedAreas) {
  Globals_Guard globals(0.016f, true);
  const double radius = 3e5;
  const Terrain_Params params = testing_support::terrain_body("rock", 77, radius, 0.5, 0.5, 200);
  const Terrain_Body_Pose body = pose_of(body_key_planet(6), radius);
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(3);
  Recording_Gpu gpu;
  gpu.staging = true;
  // Down from 40 km to 400 m, then along the ground.
  for (int stop = 0; stop < 8; ++stop) {
    const double alt = stop < 4 ? 40000.0 / (1.0 + stop * 30.0) : 400.0;
    const Vec3d dir{0.4 + (stop < 4 ? 0.0 : (stop - 3) * 0.01), 0.7, -0.3};
    ASSERT_TRUE(settle_workers(terrain, builder, gpu, camera_above(body, dir, alt), body, params)) << "stop " << stop;
  }
  terrain_builder_destroy(builder);

  EXPECT_EQ(gpu.bad_areas, 0);
  const Terrain_Body& tb = terrain[body.key];
  int64_t wet = 0;
  for (const auto& [tile, patch] : tb.patches) {
    Terrain_Geometry g;
    terrain_patch_geometry(params, int64_t(tile_key_face(tile)), int64_t(tile_key_level(tile)),
                           int64_t(tile_key_v(tile)), int64_t(tile_key_u(tile)), terrain_patch_cells(), g);
    ASSERT_EQ(gpu.content_of.at(patch.ground), mesh_hash(g.ground_vertices, g.indices)) << "tile " << tile;
    ASSERT_EQ(patch.has_water, !g.water_vertices.empty()) << "tile " << tile;
    if (patch.has_water) {
      ASSERT_EQ(gpu.content_of.at(patch.water), mesh_hash(g.water_vertices, g.indices)) << "tile " << tile;
      ++wet;
    }
    EXPECT_EQ(patch.origin.x, g.origin.x);
    EXPECT_EQ(patch.origin.z, g.origin.z);
  }
  EXPECT_GT(wet, 0) << "the run should meet lake water";
  EXPECT_GT(gpu.staged_meshes, gpu.uploads / 2);
  EXPECT_LE(int64_t(gpu.areas.size()), 2 * kTerrainStagingAreas);
  EXPECT_GT(gpu.handouts, int64_t(gpu.areas.size()) + 50) << "areas are used again";
  destroy_and_check(terrain, gpu);
}

// Faces asked for ahead are built by the workers: arriving over the body
// builds nothing on the main thread, and neither does coming back after the
// patches there were evicted (the faces themselves are used every frame).
TEST(TerrainWorkers, FacesBuiltAheadLeaveNothingToBuildOnTheMainThread) {
  Globals_Guard globals(0.016f, true);
  const double radius = 2e5;
  const Terrain_Params params = flat_body(radius);
  const Terrain_Body_Pose body = pose_of(body_key_moon(2, 1), radius);
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(2);
  Recording_Gpu gpu;
  terrain_builder_prepare(*builder, terrain, body.key, params);
  terrain_builder_prepare(*builder, terrain, body.key, params);  // once per body
  EXPECT_EQ(builder->in_flight.size(), 6u);
  for (testing_support::Deadline limit;;) {
    {
      std::lock_guard<std::mutex> hold(builder->lock);
      if (builder->done.size() == 6) break;
    }
    ASSERT_FALSE(limit.passed());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  const int64_t before = terrain_main_thread_builds();
  // High enough over the south that the north lies beyond the horizon.
  const Vec3i north = camera_above(body, {0, 1, 0}, 500.0), south = camera_above(body, {0.1, -1, 0.2}, 20000.0);
  ASSERT_TRUE(settle_workers(terrain, builder, gpu, north, body, params));
  EXPECT_EQ(faces_of(terrain, body.key).size(), 6u);
  // Long enough over the south for the north's patches to be evicted.
  ASSERT_TRUE(settle_workers(terrain, builder, gpu, south, body, params));
  for (int i = 0; i < int(kTerrainEvictAge + 2 * kTerrainEvictPeriod); ++i) {
    gpu.clear_draws();
    terrain_draw_body(terrain, builder, gpu, south, body, params);
  }
  EXPECT_GT(gpu.releases, 0) << "the north's patches went";
  EXPECT_EQ(faces_of(terrain, body.key).size(), 6u) << "the faces stay";
  ASSERT_TRUE(settle_workers(terrain, builder, gpu, north, body, params));
  EXPECT_EQ(terrain_main_thread_builds(), before);
  EXPECT_FALSE(gpu.grounds.empty());

  terrain_builder_destroy(builder);
  destroy_and_check(terrain, gpu);
}

// Faces not yet built when the body is first drawn are built at once on the
// main thread, as ever: the jobs still queued for them are dropped, and the
// one a worker already holds is built but not taken in a second time.
TEST(TerrainWorkers, FacesNotReadyAreBuiltAtOnceAndOnlyOnce) {
  Globals_Guard globals(0.016f, true);
  const double radius = 2e5;
  const Terrain_Params params = flat_body(radius);
  const Terrain_Body_Pose body = pose_of(body_key_planet(7), radius);
  Log_Scope log;
  log.close();
  Terrain_Map terrain;
  std::unique_ptr<Terrain_Builder> builder = terrain_builder_start(1, logged_build);
  Recording_Gpu gpu;
  terrain_builder_prepare(*builder, terrain, body.key, params);
  log.wait_started(1);
  const Tile_Key in_hand = log.builds().begin()->first.second;
  ASSERT_EQ(tile_key_level(in_hand), 0u);

  const int64_t before = terrain_main_thread_builds();
  const Vec3i cam = camera_above(body, {0.3, 0.9, 0.2}, 800.0);
  terrain_draw_body(terrain, builder, gpu, cam, body, params);
  EXPECT_EQ(terrain_main_thread_builds() - before, 6);
  EXPECT_EQ(faces_of(terrain, body.key).size(), 6u);
  {
    std::lock_guard<std::mutex> hold(builder->lock);
    for (const auto& job : builder->queue) EXPECT_GT(job->level, 0) << "face job left in the queue";
  }
  for (Tile_Key face : faces_of(terrain, body.key)) {
    EXPECT_EQ(builder->in_flight.count(Terrain_Job_Id{body.key, face}), face == in_hand ? 1u : 0u);
  }

  log.open();
  ASSERT_TRUE(settle_workers(terrain, builder, gpu, cam, body, params));
  EXPECT_EQ(terrain_main_thread_builds() - before, 6);
  for (const auto& [id, n] : log.builds()) {
    EXPECT_EQ(n, 1);
    if (tile_key_level(id.second) == 0) {
      EXPECT_EQ(id.second, in_hand);
    }
  }
  EXPECT_EQ(gpu.uploads, int64_t(terrain[body.key].patches.size())) << "no patch uploaded twice";

  terrain_builder_destroy(builder);
  destroy_and_check(terrain, gpu);
}

// Through the scene: a rock planet's patches are being built from real
// terrain by the scene's workers when the scene goes away.
TEST(TerrainWorkers, SceneDestroyedWhileWorkersBuild) {
  Globals_Guard globals(0.016f, false);
  const bool was_headless = headless_mode;
  headless_mode = true;  // no surface-texture bakes
  System_Scene scene;
  Scene_Gpu gpu;
  ASSERT_TRUE(scene_view_from_bytes(scene, gpu, nullptr, R"({"schema": 1, "planets": [{"name": "P", "type": "rock",
      "terrain_seed": 77, "radius_m": 500000, "orbit_m": 1e11, "atmo_density": 0.2}]})", Vec3i{}, false));
  headless_mode = was_headless;
  const Scene_Body& body = scene.bodies.at(1);
  const Terrain_Params params = terrain_params_for(scene, body);
  ASSERT_TRUE(params.has_terrain);
  Renderer renderer;  // no device: uploads make empty meshes
  Render_Frame frame;
  const Vec3i cam = surface_point(scene, 1, 0.2, -0.7, 1500.0);
  const Quat rotation = to_f32(body_orientation(body));
  for (int i = 0; i < 3; ++i) terrain_draw_body(scene, gpu, renderer, frame, cam, body, rotation, params);
  ASSERT_NE(scene.terrain_builder, nullptr);
  EXPECT_FALSE(scene.terrain_builder->in_flight.empty()) << "work was handed to the pool";
  EXPECT_FALSE(renderer.draws.empty());
  // Ground (wire-view draws) and lake water; neither goes into the shadow map.
  for (const Mesh_Draw& d : renderer.draws) {
    EXPECT_TRUE(d.wire ? d.roughness == 0.9f : d.tint.z == 0.32f);
    EXPECT_FALSE(d.shadow_caster);
  }
  scene_view_destroy(scene, gpu, nullptr);
  EXPECT_EQ(scene.terrain_builder, nullptr);
  EXPECT_TRUE(scene.terrain.empty());
}

}  // namespace

}  // namespace terrain_stream_test
}  // namespace
