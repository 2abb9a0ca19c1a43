// Which terrain patches of planets and moons seen from near exist and are
// shown: a cube-sphere quadtree of patches per body, walked once per frame
// from the six cube faces. A patch whose four children are not all present
// is shown in their stead while the missing ones are requested, nearest
// first, from a pool of worker threads (or, when there is no frame time step,
// a few per call that the call waits for, built by the same pool). Patches
// unused for a while are freed. Nothing here touches the GPU: meshes and
// draws go out through Terrain_Gpu (view/terrain_draw does the drawing).
//
// A body's six level-0 faces are asked of the workers before the body is
// drawn near (terrain_builder_prepare); the walk uses each of them every
// frame, so they are never evicted, and it always finds a resident ancestor:
// the main thread builds nothing in worker mode. Workers write each finished
// patch into mapped upload memory the uploader hands out (staging areas);
// the main thread only records the copies.
//
// Main thread: everything here except terrain_worker_main. Workers touch only
// the builder's queue, done list, synchronous batch, staging areas and stop
// flag, under its lock, and build geometry from their job's own copy of the
// terrain parameters; the bytes of a staging area are the worker's from the
// moment it takes the area until it hands the job in.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/core_math.h"
#include "core/core_vertex.h"
#include "terrain/terrain_params.h"
#include "terrain/terrain_patch.h"

// ---- constants (the second value is the software profile's)

constexpr double kTerrainTargetCell = 2.0;  // metres
constexpr double kTerrainTargetCellSoftware = 4.0;
constexpr int64_t kTerrainDeepestLevel = 19;
constexpr double kTerrainSplitFactor = 2.6;
constexpr int64_t kTerrainPatchCap = 2000;  // resident patches per body
constexpr int64_t kTerrainPatchCapSoftware = 1600;
constexpr int64_t kTerrainQueuePerCall = 48;
constexpr int64_t kTerrainSyncBudget = 9;
constexpr int64_t kTerrainEvictPeriod = 64;  // frames of the body
constexpr int64_t kTerrainEvictAge = 240;    // frames unused
constexpr int64_t kTerrainStagingAreas = 48;  // staging areas a builder holds for its workers at most

// ---- records

// A patch mesh as its uploader names it (see Terrain_Gpu): the terrain keeps
// the name and hands it back for draws and the release. 0 names none.
using Terrain_Mesh = uint64_t;

struct Terrain_Patch {
  Terrain_Mesh ground = 0;  // surface with its skirt
  Vec3d origin;  // ground point of the cell centre, body frame, metres; both meshes are relative to it
  int64_t last_used = 0;  // body frame at which it was last drawn, kept by the walk or taken in
  Terrain_Mesh water = 0;  // valid only when has_water
  bool has_water = false;
};

// The patches of one body.
struct Terrain_Body {
  std::unordered_map<Tile_Key, Terrain_Patch> patches;  // size = resident count
  int64_t frame = 0;    // incremented at the start of every terrain_draw_body call for the body
  int64_t pending = 0;  // split requests made by the last walk
  bool faces_asked = false;  // its six faces were handed to the workers (terrain_builder_prepare)
};

// Per scene: Body_Key to the body's patches.
using Terrain_Map = std::unordered_map<Body_Key, Terrain_Body>;

struct Terrain_Walk_Item {
  int64_t face = 0;
  int64_t level = 0;
  int64_t v = 0;
  int64_t u = 0;
  double distance = 0;  // metres
};

// Mapped upload memory for one finished patch, handed out by the uploader
// (Terrain_Gpu::staging_areas) and named back to it in an upload.
struct Terrain_Staging {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  uint64_t name = 0;  // the uploader's
};

// Where a worker wrote a patch in its staging area: the ground vertices,
// then the indices, then the water vertices (none when water_count is 0).
struct Terrain_Staged_Patch {
  Terrain_Staging area;  // bytes null: not staged, the geometry's lists hold the patch
  uint32_t ground_count = 0;
  uint32_t index_count = 0;
  uint32_t water_count = 0;
};

struct Terrain_Job {
  Body_Key body = 0;
  Tile_Key tile = 0;
  Terrain_Params params;  // a copy: the job never points into the scene
  int64_t face = 0;
  int64_t level = 0;
  int64_t v = 0;
  int64_t u = 0;
  int cells = kTerrainCells;
  Terrain_Geometry geometry;  // filled by the worker
  // Filled by the worker when a staging area was free and large enough; the
  // geometry's lists are then emptied (its origin stays).
  Terrain_Staged_Patch staged;
};

struct Terrain_Job_Id {
  Body_Key body = 0;
  Tile_Key tile = 0;
  bool operator==(const Terrain_Job_Id&) const = default;
};
struct Terrain_Job_Id_Hash {
  size_t operator()(const Terrain_Job_Id& id) const;
};

// How a worker turns a job into geometry (terrain_job_build; tests may count).
using Terrain_Build_Fn = void (*)(Terrain_Job& job);
void terrain_job_build(Terrain_Job& job);

// The worker pool of one scene, shared by all its bodies.
struct Terrain_Builder {
  Terrain_Builder() = default;
  Terrain_Builder(const Terrain_Builder&) = delete;
  Terrain_Builder& operator=(const Terrain_Builder&) = delete;
  ~Terrain_Builder();  // stops and joins the workers if terrain_builder_destroy has not

  std::mutex lock;  // guards queue, done and stop
  std::condition_variable wake;
  std::deque<std::unique_ptr<Terrain_Job>> queue;  // first in, first out
  std::vector<std::unique_ptr<Terrain_Job>> done;
  // A synchronous batch (terrain_builder_build_all): jobs the main thread
  // waits for within one call, served before the queue and owned by the
  // caller; `urgent_left` counts those not yet built.
  std::deque<Terrain_Job*> urgent;
  int64_t urgent_left = 0;
  std::condition_variable urgent_done;
  // Free staging areas, all from one uploader; a worker takes one for each
  // queued job it finishes while any is left.
  std::vector<Terrain_Staging> staging;
  bool stop = false;
  std::vector<std::thread> threads;
  // Every job in the queue, in a worker's hands or done. Main thread only.
  std::unordered_set<Terrain_Job_Id, Terrain_Job_Id_Hash> in_flight;
  Terrain_Build_Fn build = terrain_job_build;  // fixed before the workers start
};

// ---- what the terrain hands on: mesh uploads, releases and draws

// One patch draw. Both ground and water go into the renderer's list as lit
// mesh draws; neither casts a shadow, as each carries its surface values.
struct Terrain_Draw {
  Terrain_Mesh mesh = 0;
  Mat4 model;  // body rotation, camera-relative patch position
  Vec4 tint;
  float metallic = 0;
  float roughness = 0;
  bool textured = false;  // drawn with the body's surface texture
  bool wire = false;
  uint32_t index_limit = 0;
  Vec4 surface;  // world up of the patch centre, its height above the body radius
  float surface_scale = 0;
};

// One mesh of an upload batch: its lists, or (area set) its bytes in a
// staging area, vertex_count vertices at vertex_offset and index_count
// indices at index_offset.
struct Terrain_Mesh_Source {
  const std::vector<Mesh_Vertex>* vertices = nullptr;
  const std::vector<uint32_t>* indices = nullptr;
  const Terrain_Staging* area = nullptr;
  uint32_t vertex_offset = 0;
  uint32_t vertex_count = 0;
  uint32_t index_offset = 0;
  uint32_t index_count = 0;
};

// Where patch meshes and draws go: the view's sends them to the gpu layer
// and the renderer's draw list (view/terrain_draw); tests record them.
struct Terrain_Gpu {
  virtual ~Terrain_Gpu() = default;
  // The name of the mesh made of these lists (never 0).
  virtual Terrain_Mesh upload(const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) = 0;
  // Several uploads at once, the meshes in the order of `sources`; by
  // default one upload after another (staged bytes read back into lists).
  // The staging areas the batch names go back to the uploader, which hands
  // them out again once nothing reads them any more.
  virtual std::vector<Terrain_Mesh> upload_many(std::span<const Terrain_Mesh_Source> sources);
  // Appends up to `count` staging areas of at least `bytes` each, writable
  // from any thread until named in an upload; by default none (the workers
  // then keep their lists).
  virtual void staging_areas(int64_t count, uint32_t bytes, std::vector<Terrain_Staging>& out);
  // Frees the mesh (a frame in flight may still draw it: the uploader
  // defers) and zeroes the name.
  virtual void release(Terrain_Mesh& mesh) = 0;
  virtual void draw_ground(const Terrain_Draw& draw) = 0;
  virtual void draw_water(const Terrain_Draw& draw) = 0;
  virtual int64_t sensor_view() const = 0;  // the global view mode; water only in 0
};

// The body as the terrain sees it.
struct Terrain_Body_Pose {
  Body_Key key = 0;
  Vec3i position;  // mm, world
  float radius = 0;
  Vec4 colour;
  bool textured = false;  // it has a surface texture
  int64_t texture_width = 0;  // texels around the body of that texture
  // The body frame's x, y and z axes in world axes (body frame to world:
  // axes[0] x + axes[1] y + axes[2] z).
  Vec3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Quat rotation;  // the body's world orientation, for the model matrices
};

// ---- per frame


// Once per frame for a body with terrain seen from near: walks, draws what
// exists, requests and builds what is missing, takes finished work in and
// evicts. Worker mode while frame_dt > 0, else synchronous.
void terrain_draw_body(Terrain_Map& terrain, std::unique_ptr<Terrain_Builder>& builder, Terrain_Gpu& gpu,
                       Vec3i camera_mm, const Terrain_Body_Pose& body, const Terrain_Params& params);

// The smallest level whose cells are at most the target size, at most 19.
int64_t terrain_deepest_level(double radius_m, int cells, double target_cell_m);

// Walks the quadtree of one body from the six faces. cam is the camera in
// the body frame (metres), ground_r the reference radius below it.
void terrain_walk(Terrain_Body& tb, Vec3d cam, double ground_r, double radius_m, int64_t deepest, bool split_allowed,
                  std::vector<Terrain_Walk_Item>& draw_list, std::vector<Terrain_Walk_Item>& requests);

// Nearest first.
bool terrain_request_less(const Terrain_Walk_Item& a, const Terrain_Walk_Item& b);

// Draws one present patch and marks it used.
void terrain_patch_draw(Terrain_Gpu& gpu, Vec3i camera_mm, const Terrain_Body_Pose& body, Terrain_Body& tb,
                        Tile_Key tile);

// Uploads the ground mesh and, when the geometry has water vertices, a water
// mesh of those with the same indices.
Terrain_Patch terrain_patch_upload(Terrain_Gpu& gpu, const Terrain_Geometry& geometry);
// The most bytes a patch of `cells` cells a side takes in a staging area
// (ground and water vertices, indices).
uint32_t terrain_patch_staging_bytes(int cells);
// Writes the job's geometry into `area` (large enough) as Terrain_Staged_Patch
// says, and empties the geometry's lists.
void terrain_job_stage(Terrain_Job& job, const Terrain_Staging& area);
// Releases both meshes (deferred by the uploader) and zeroes the record.
void terrain_patch_free(Terrain_Gpu& gpu, Terrain_Patch& patch);

// ---- the worker pool

// clamp(logical cores / 4, 1, 4); 1 in the software profile.
int terrain_worker_count();
// A builder with up to `workers` threads (those that cannot be created are
// left out; with none at all the bodies build on the main thread).
std::unique_ptr<Terrain_Builder> terrain_builder_start(int workers, Terrain_Build_Fn build = terrain_job_build);
// Builds every job of `jobs` and returns when all are built: on the
// builder's workers, with the calling thread taking jobs too, or on the
// calling thread alone when there is no builder or it has no workers. Each
// job's result is the same whoever builds it.
void terrain_builder_build_all(Terrain_Builder* builder, std::vector<Terrain_Job>& jobs);
// Moves finished jobs into their bodies; the still-queued jobs come back in `taken`.
void terrain_builder_take(Terrain_Builder& builder, Terrain_Map& terrain, Terrain_Gpu& gpu, int64_t cap,
                          std::vector<std::unique_ptr<Terrain_Job>>& taken);
// Rebuilds the queue: other bodies' jobs and this body's faces first, then
// this body's candidates in order.
void terrain_builder_queue(Terrain_Builder& builder, Body_Key key, const Terrain_Body& tb, const Terrain_Params& params,
                           int cells, int64_t cap, const std::vector<Terrain_Walk_Item>& candidates,
                           std::vector<std::unique_ptr<Terrain_Job>>& taken);
// Queues the six level-0 faces of a body that are neither resident nor in
// flight ahead of every other job (once per body: later calls do nothing),
// and gives the body its entry in `terrain` so that the next worker-mode
// terrain_draw_body, for any body, takes them in.
void terrain_builder_prepare(Terrain_Builder& builder, Terrain_Map& terrain, Body_Key key, const Terrain_Params& params);
// Tops up the workers' staging areas from `gpu` to one per job in flight, at
// most kTerrainStagingAreas (each worker-mode terrain_draw_body does so).
void terrain_builder_stage(Terrain_Builder& builder, Terrain_Gpu& gpu);
void terrain_worker_main(Terrain_Builder& builder);
// Stops and joins the workers, frees every job, clears `builder`. Returns
// once each worker has finished the job in its hands, if any.
void terrain_builder_destroy(std::unique_ptr<Terrain_Builder>& builder);
// Frees every patch of every body and empties the map.
void terrain_destroy(Terrain_Map& terrain, Terrain_Gpu& gpu);

// Patches built so far, over all builders, on the thread that calls
// terrain_draw_body (the main thread) rather than on a worker.
int64_t terrain_main_thread_builds();

// The patch key of a cell.
inline Tile_Key terrain_tile(int64_t face, int64_t level, int64_t v, int64_t u) {
  return tile_key_pack(uint64_t(face), uint64_t(level), uint64_t(u), uint64_t(v));
}
