/*
 * Streams quadtree terrain patches to the GPU and draws them, one body per call. terrain_draw_body
 * takes in what the workers finished, walks the six faces for a draw list and a list of wanted
 * children, builds missing faces itself, draws, and then queues the wanted children; when frame_dt
 * is not above 0 it builds a limited number of them in the same call instead. Job lists and
 * staging areas are shared with the workers under Terrain_Builder::lock, while in_flight and the
 * patch maps are used without it and so belong to the calling thread.
 */
#include "terrain/terrain_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/app_globals.h"
#include "core/core_log.h"
#include "terrain/terrain_height.h"

namespace {

std::atomic<int64_t> main_thread_builds{0};

int64_t patch_cap() { return software_profile ? kTerrainPatchCapSoftware : kTerrainPatchCap; }
double target_cell() { return software_profile ? kTerrainTargetCellSoftware : kTerrainTargetCell; }

// The axes are the columns of the rotation. to_body applies the transpose, which undoes this only
// while the three axes are orthonormal.
Vec3d to_world(const Terrain_Body_Pose& body, Vec3d v) {
  return body.axes[0] * v.x + body.axes[1] * v.y + body.axes[2] * v.z;
}
Vec3d to_body(const Terrain_Body_Pose& body, Vec3d w) {
  return {dot(body.axes[0], w), dot(body.axes[1], w), dot(body.axes[2], w)};
}

// Centre direction of a cell.
Vec3d cell_centre(int64_t face, int64_t level, int64_t v, int64_t u) {
  // The half picks the middle of the cell, and the result runs from -1 to 1 across the face: at
  // level 1, u = 1 gives 1.5 / 2 = 0.75 and so s = 0.5.
  const double s = 2.0 * std::ldexp(double(u) + 0.5, -int(level)) - 1.0;
  const double t = 2.0 * std::ldexp(double(v) + 0.5, -int(level)) - 1.0;
  return normalize_or(face_point(int(face), s, t), Vec3d{0, 1, 0});
}

// Arc length of a level-L patch side.
double patch_arc(double radius_m, int64_t level) { return (kPi / 2.0) * radius_m / std::ldexp(1.0, int(level)); }

Tile_Key item_tile(const Terrain_Walk_Item& it) { return terrain_tile(it.face, it.level, it.v, it.u); }

bool has_patch(const Terrain_Body& tb, Tile_Key k) { return tb.patches.find(k) != tb.patches.end(); }

// A job for the patch of a walk item.
Terrain_Job make_job(Body_Key key, const Terrain_Params& params, int cells, const Terrain_Walk_Item& it) {
  Terrain_Job job;
  job.body = key;
  job.tile = item_tile(it);
  job.params = params;
  job.face = it.face;
  job.level = it.level;
  job.v = it.v;
  job.u = it.u;
  job.cells = cells;
  return job;
}

// A built patch to upload: its geometry, or where a worker staged it.
struct Patch_Upload {
  const Terrain_Geometry* geometry = nullptr;
  const Terrain_Staged_Patch* staged = nullptr;
  // Staging empties the geometry's arrays, so for a staged patch the recorded count has to answer
  // instead.
  bool has_water() const { return staged->area.bytes ? staged->water_count > 0 : !geometry->water_vertices.empty(); }
};

// The result points into the job, which must neither move nor be freed until the upload has
// returned.
Patch_Upload upload_of(const Terrain_Job& job) { return {&job.geometry, &job.staged}; }

// The patches of these uploads, in their order, uploaded in one batch
// (ground, then water, of each in turn).
std::vector<Terrain_Patch> upload_patches(Terrain_Gpu& gpu, std::span<const Patch_Upload> uploads) {
  std::vector<Terrain_Mesh_Source> sources;
  for (const Patch_Upload& up : uploads) {
    const Terrain_Geometry& g = *up.geometry;
    const Terrain_Staged_Patch& st = *up.staged;
    if (!st.area.bytes) {
      sources.push_back({&g.ground_vertices, &g.indices});
      // Water lies over the same grid of samples as the ground, so both meshes use one index list.
      if (up.has_water()) sources.push_back({&g.water_vertices, &g.indices});
      continue;
    }
    // These offsets must follow the order in which terrain_job_stage packs an area: ground
    // vertices, indices, water vertices. A 32-cell patch has 35 x 35 = 1225 ground vertices and 6
    // x 34 x 34 = 6936 indices.
    const uint32_t ground_bytes = st.ground_count * uint32_t(sizeof(Mesh_Vertex));
    const uint32_t index_bytes = st.index_count * uint32_t(sizeof(uint32_t));
    Terrain_Mesh_Source m;
    m.area = &st.area;
    m.vertex_count = st.ground_count;
    m.index_offset = ground_bytes;
    m.index_count = st.index_count;
    sources.push_back(m);
    if (up.has_water()) {
      // The index range stays as set for the ground; only the vertex range moves.
      m.vertex_offset = ground_bytes + index_bytes;
      m.vertex_count = st.water_count;
      sources.push_back(m);
    }
  }
  const std::vector<Terrain_Mesh> meshes = gpu.upload_many(sources);
  std::vector<Terrain_Patch> patches(uploads.size());
  // Meshes come back one per source, in order. This cursor stays in step because the water test
  // here is the one that decided whether a water source was pushed.
  size_t next = 0;
  for (size_t i = 0; i < uploads.size(); ++i) {
    patches[i].origin = uploads[i].geometry->origin;
    patches[i].ground = meshes[next++];
    if (uploads[i].has_water()) {
      patches[i].water = meshes[next++];
      patches[i].has_water = true;
    }
  }
  return patches;
}

// Makes an uploaded patch resident, used on the body's current frame so that
// an eviction in the same call cannot free it.
Terrain_Patch& take_in(Terrain_Body& tb, Tile_Key tile, Terrain_Patch patch) {
  patch.last_used = tb.frame;
  // emplace leaves an entry that already exists untouched, and the new patch's meshes would then
  // have no owner, so callers pass only tiles that are not resident.
  return tb.patches.emplace(tile, patch).first->second;
}

// Frees patches not used for more than kTerrainEvictAge frames, leaves of the resident tree first.
// If a parent and its four children are all stale, this pass removes the children and a later one
// the parent. Freeing the parent first would strand the children, since the walk reaches them only
// through resident ancestors or from a face.
void evict(Terrain_Gpu& gpu, Terrain_Body& tb) {
  // Decided against the map as it stands, so the outcome does not depend on
  // the order in which parents and children are visited.
  std::vector<Tile_Key> old;
  for (const auto& [key, patch] : tb.patches) {
    if (tb.frame - patch.last_used <= kTerrainEvictAge) continue;
    const int64_t face = int64_t(tile_key_face(key)), level = int64_t(tile_key_level(key));
    const int64_t v = int64_t(tile_key_v(key)), u = int64_t(tile_key_u(key));
    bool child = false;
    for (int64_t i = 0; i < 4 && !child; ++i) {
      child = has_patch(tb, terrain_tile(face, level + 1, 2 * v + (i & 1), 2 * u + (i >> 1)));
    }
    if (!child) old.push_back(key);
  }
  for (Tile_Key key : old) {
    auto it = tb.patches.find(key);
    // The meshes are released before the entry goes, as the map holds the handles needed to do it.
    terrain_patch_free(gpu, it->second);
    tb.patches.erase(it);
  }
}

}  // namespace

// A tile key says nothing about its body, so the same key recurs on different bodies and both
// parts must enter the hash. The right shifts carry high bits down into the low ones.
size_t Terrain_Job_Id_Hash::operator()(const Terrain_Job_Id& id) const {
  uint64_t h = id.body * 0x9e3779b97f4a7c15ULL;
  h ^= id.tile + 0x632be59bd9b4e019ULL + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 29;
  return size_t(h);
}

// The default build function. It touches nothing but the job, so different jobs can be built on
// different threads at once.
void terrain_job_build(Terrain_Job& job) {
  terrain_patch_geometry(job.params, job.face, job.level, job.v, job.u, job.cells, job.geometry);
}

// Finds the first level whose cells are no larger than the target. With a radius of 1,000,000 m
// and 32 cells, a level-0 cell is about 49,087 m and each level halves it; a target of 100 m is
// met at level 9 (about 96 m), unless kTerrainDeepestLevel stops the search earlier. A cell count
// below 1 is treated as 1 to avoid dividing by zero.
int64_t terrain_deepest_level(double radius_m, int cells, double target_cell_m) {
  for (int64_t level = 0; level < kTerrainDeepestLevel; ++level) {
    if (patch_arc(radius_m, level) / double(std::max(cells, 1)) <= target_cell_m) return level;
  }
  return kTerrainDeepestLevel;
}

bool terrain_request_less(const Terrain_Walk_Item& a, const Terrain_Walk_Item& b) { return a.distance < b.distance; }

// Depth-first walk from the six faces. A cell is replaced by its children only when all four are
// resident; otherwise the cell itself goes to the draw list and its missing children, if wanted,
// to the requests. The walk builds nothing, but it does mark the children it looks at as used.
void terrain_walk(Terrain_Body& tb, Vec3d cam, double ground_r, double radius_m, int64_t deepest, bool split_allowed,
                  std::vector<Terrain_Walk_Item>& draw_list, std::vector<Terrain_Walk_Item>& requests) {
  draw_list.clear();
  requests.clear();
  const double cam_d = length(cam);
  // A camera exactly at the body's centre has no direction; the zero vector avoids a division by
  // zero.
  const Vec3d cam_dir = cam_d > 0 ? cam / cam_d : Vec3d{0, 0, 0};
  std::vector<Terrain_Walk_Item> stack;
  for (int64_t f = 0; f < 6; ++f) stack.push_back({f, 0, 0, 0, 0});

  while (!stack.empty()) {
    Terrain_Walk_Item it = stack.back();
    stack.pop_back();
    const Vec3d c = cell_centre(it.face, it.level, it.v, it.u);
    const double arc = patch_arc(radius_m, it.level);
    // Distance is measured to the sphere through the ground under the camera, not to the body
    // radius, so standing on high terrain does not make the nearest cells seem farther away.
    const double d = length(cam - c * ground_r);
    it.distance = d;
    const bool near = kTerrainSplitFactor * arc > d;
    const bool deeper = near && it.level < deepest;

    // A cell that needs no split is still descended when its own patch is missing, so that
    // resident children can stand in for it. This concerns faces only, since deeper cells are
    // pushed only when resident.
    bool descend = true;
    if (!deeper && (it.level >= deepest || has_patch(tb, item_tile(it)))) descend = false;
    if (descend) {
      // Standing in for a missing face asks for nothing new: requests come only from cells close
      // enough to split, and only while the cap has room.
      const bool may_request = deeper && split_allowed;
      Terrain_Walk_Item kids[4];
      int present = 0;
      for (int i = 0; i < 4; ++i) {
        // (2u, 2v), (2u, 2v + 1), (2u + 1, 2v), (2u + 1, 2v + 1)
        Terrain_Walk_Item k{it.face, it.level + 1, 2 * it.v + (i & 1), 2 * it.u + (i >> 1), d};
        kids[i] = k;
        auto p = tb.patches.find(item_tile(k));
        if (p != tb.patches.end()) {
          // Marked even when a sibling is missing, so that an incomplete set does not age out
          // while the rest is being built.
          p->second.last_used = tb.frame;
          ++present;
        } else if (may_request) {
          // The child carries its parent's distance, so siblings compare equal when the requests
          // are sorted.
          requests.push_back(k);
        }
      }
      // With fewer than four the cell falls through and is drawn whole; descending into a partial
      // set would leave a hole in the ground.
      if (present == 4) {
        for (const Terrain_Walk_Item& k : kids) stack.push_back(k);
        continue;
      }
    }
    // Beyond the horizon a patch is not drawn at all.
    if (cam_d <= 1.02 * radius_m ||
        dot(c, cam_dir) >= radius_m / cam_d - 1.5 * arc / radius_m - 0.08) {
      // The cosine of the horizon angle is radius / cam_d, loosened by the patch's extent and a
      // further 0.08. At two radii from the centre, a level-4 cell with an arc of about 0.098
      // radii passes from 0.5 - 0.147 - 0.08 = 0.273, about 74 degrees off the camera direction
      // rather than 60. Within 1.02 radii the test is skipped.
      draw_list.push_back(it);
    }
  }
}

Terrain_Patch terrain_patch_upload(Terrain_Gpu& gpu, const Terrain_Geometry& geometry) {
  // An empty staged record has no area, which makes upload_patches read the geometry's own arrays.
  const Terrain_Staged_Patch none;
  const Patch_Upload one{&geometry, &none};
  return upload_patches(gpu, {&one, 1})[0];
}

// Room for the largest patch, one with water: 32 cells need 2 x 1225 = 2450 vertices and 6936
// indices. The sum is formed in 64 bits and narrowed at the end.
uint32_t terrain_patch_staging_bytes(int cells) {
  const uint64_t side = uint64_t(std::max(cells, 0)) + 3, quads = side - 1;
  return uint32_t(2 * side * side * sizeof(Mesh_Vertex) + 6 * quads * quads * sizeof(uint32_t));
}

namespace {

// Must be asked before terrain_job_stage, which empties the arrays measured here.
uint64_t staged_bytes(const Terrain_Geometry& g) {
  return (uint64_t(g.ground_vertices.size()) + g.water_vertices.size()) * sizeof(Mesh_Vertex) +
         uint64_t(g.indices.size()) * sizeof(uint32_t);
}

}  // namespace

// Packs the patch into the area without gaps. The area must hold at least staged_bytes of the
// geometry, as nothing is checked here, and the counts are recorded first because the arrays are
// empty afterwards.
void terrain_job_stage(Terrain_Job& job, const Terrain_Staging& area) {
  Terrain_Geometry& g = job.geometry;
  Terrain_Staged_Patch& st = job.staged;
  st.area = area;
  st.ground_count = uint32_t(g.ground_vertices.size());
  st.index_count = uint32_t(g.indices.size());
  st.water_count = uint32_t(g.water_vertices.size());
  uint8_t* at = area.bytes;
  auto put = [&at](const auto& list) {
    const size_t n = list.size() * sizeof(list[0]);
    // An empty vector may return a null pointer, which memcpy does not accept even for zero bytes.
    if (n > 0) std::memcpy(at, list.data(), n);
    at += n;
  };
  put(g.ground_vertices);
  put(g.indices);
  put(g.water_vertices);
  // The lists' memory goes with them: the job keeps only the origin.
  std::vector<Mesh_Vertex>().swap(g.ground_vertices);
  // Swapping with a temporary gives the memory back; clear() would keep the capacity for as long
  // as the job lives.
  std::vector<uint32_t>().swap(g.indices);
  std::vector<Mesh_Vertex>().swap(g.water_vertices);
}

// Resets the patch so that no released handle stays in it. Removing the map entry is left to the
// caller.
void terrain_patch_free(Terrain_Gpu& gpu, Terrain_Patch& patch) {
  gpu.release(patch.ground);
  if (patch.has_water) gpu.release(patch.water);
  patch = Terrain_Patch{};
}

void terrain_patch_draw(Terrain_Gpu& gpu, Vec3i camera_mm, const Terrain_Body_Pose& body, Terrain_Body& tb,
                        Tile_Key tile) {
  // at() throws for a tile that is not resident, so a new patch must go through take_in before it
  // is drawn.
  Terrain_Patch& patch = tb.patches.at(tile);
  patch.last_used = tb.frame;

  const Vec3d rotated = to_world(body, patch.origin);
  // The large positions cancel in whole millimetres, and only the remaining offset becomes float
  // metres (1500 mm gives 1.5). Subtracting in float would lose precision far from the world
  // origin.
  const Vec3i at = mm_from_m(rotated) + body.position - camera_mm;
  const Vec3 pos{float(double(at.x) / 1000.0), float(double(at.y) / 1000.0), float(double(at.z) / 1000.0)};
  Mat4 model = mat4_from_quat(body.rotation);
  model.at(0, 3) = pos.x;
  model.at(1, 3) = pos.y;
  model.at(2, 3) = pos.z;

  const Vec3d up = normalize_or(rotated, Vec3d{0, 1, 0});
  // The up direction at the patch centre, and in w the height of that point above the body radius.
  const Vec4 surface{float(up.x), float(up.y), float(up.z), float(length(patch.origin) - double(body.radius))};
  // Has to equal the cell count the patch was built with, because the index limit below follows
  // from it: 32 cells give 32 x 32 x 6 = 6144 of the 6936 indices.
  const int cells = terrain_patch_cells();

  Terrain_Draw d;
  d.mesh = patch.ground;
  d.model = model;
  d.tint = body.colour;
  d.metallic = 0.05f;
  d.roughness = 0.9f;
  d.textured = body.textured;
  d.wire = true;
  // Exactly the grid proper: the wire view shows the grid without its skirt.
  d.index_limit = uint32_t(cells * cells * 6);
  d.surface = surface;
  // The body's circumference divided by the texture width: a radius of 1,000,000 m and 4096 texels
  // give about 1534 m a texel. It is 0 without a texture, and the width test prevents a division
  // by zero.
  d.surface_scale =
      body.textured && body.texture_width > 0 ? float(2.0 * kPi * double(body.radius) / double(body.texture_width)) : 0.0f;
  gpu.draw_ground(d);

  // Relaxed order is enough, since the switch guards no other data. Water shares the ground's
  // model matrix because its vertices are relative to the same origin.
  if (patch.has_water && !terrain_water_off.load(std::memory_order_relaxed) && gpu.sensor_view() == 0) {
    Terrain_Draw w;
    w.mesh = patch.water;
    w.model = model;
    w.tint = Vec4{0.05f, 0.20f, 0.32f, 1.0f};
    w.metallic = 0.0f;
    w.roughness = 0.1f;
    w.surface = surface;
    gpu.draw_water(w);
  }
}

// ---- worker pool

int terrain_worker_count() {
  if (software_profile) return 1;
  const int cores = int(std::thread::hardware_concurrency());
  // A quarter of the hardware threads: 8 give 2 workers, and 16 or more give 4.
  // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1.
  return std::clamp(cores / 4, 1, 4);
}

namespace {

// Takes the next job of the synchronous batch, if any, and builds it.
bool build_one_urgent(Terrain_Builder& builder) {
  // The job belongs to the caller of terrain_builder_build_all, which stays blocked until the
  // batch is finished, so a plain pointer is enough.
  Terrain_Job* job = nullptr;
  {
    std::lock_guard<std::mutex> hold(builder.lock);
    if (builder.urgent.empty()) return false;
    job = builder.urgent.front();
    builder.urgent.pop_front();
  }
  builder.build(*job);
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(builder.lock);
    // Counts jobs finished, not jobs taken, so 0 means that no thread is still building one of the
    // batch.
    last = --builder.urgent_left == 0;
  }
  if (last) builder.urgent_done.notify_all();
  return true;
}

}  // namespace

void terrain_worker_main(Terrain_Builder& builder) {
  for (;;) {
    std::unique_ptr<Terrain_Job> job;
    {
      std::unique_lock<std::mutex> hold(builder.lock);
      // Tested again after each wake-up, because waits can end without cause and another thread
      // may have emptied the lists first.
      while (builder.queue.empty() && builder.urgent.empty()) {
        if (builder.stop) return;
        builder.wake.wait(hold);
      }
      // Stopping wins over waiting jobs; those left in the queue are freed with the builder.
      if (builder.stop) return;
      if (builder.queue.empty() || !builder.urgent.empty()) {
        // build_one_urgent locks the same mutex, so holding it here would deadlock. Another thread
        // may have taken the job by then, in which case the loop simply goes round again.
        hold.unlock();
        build_one_urgent(builder);
        continue;
      }
      job = std::move(builder.queue.front());
      builder.queue.pop_front();
    }
    // Built without the lock, so other workers and the main thread can reach the lists meanwhile.
    builder.build(*job);
    // Into a staging area, if one is free and large enough: the main thread
    // then only records the copy.
    const uint64_t bytes = staged_bytes(job->geometry);
    Terrain_Staging area;
    {
      std::lock_guard<std::mutex> hold(builder.lock);
      // Only the last area is looked at. If it is missing or too small, the job keeps its arrays
      // and is uploaded from those.
      if (!builder.staging.empty() && builder.staging.back().size >= bytes) {
        area = builder.staging.back();
        builder.staging.pop_back();
      }
    }
    if (area.bytes) terrain_job_stage(*job, area);
    // Nobody is woken: the main thread collects the done list on its next call.
    std::lock_guard<std::mutex> hold(builder.lock);
    // The tile stays in in_flight until terrain_builder_take handles the job, which prevents a
    // second request for it in the meantime.
    builder.done.push_back(std::move(job));
  }
}

std::unique_ptr<Terrain_Builder> terrain_builder_start(int workers, Terrain_Build_Fn build) {
  auto builder = std::make_unique<Terrain_Builder>();
  // Set before the first thread starts, because workers read it without the lock. The builder
  // lives on the heap since the threads keep a reference to it.
  builder->build = build ? build : terrain_job_build;
  for (int i = 0; i < workers; ++i) {
    try {
      builder->threads.emplace_back(terrain_worker_main, std::ref(*builder));
    } catch (const std::system_error&) {
      // Left out; the others (if any) serve the queue.
    }
  }
  if (builder->threads.empty()) {
    LOG_WARN("terrain: no worker thread could be started, patches are built on the main thread");
  }
  return builder;
}

namespace {

void builder_stop_and_join(Terrain_Builder& builder) {
  {
    std::lock_guard<std::mutex> hold(builder.lock);
    // Set under the lock so that a worker between testing stop and going to sleep cannot miss the
    // notification.
    builder.stop = true;
  }
  builder.wake.notify_all();
  for (std::thread& t : builder.threads) {
    if (t.joinable()) t.join();
  }
  // With the list empty a second call does nothing, which terrain_builder_destroy relies on: the
  // destructor runs this again.
  builder.threads.clear();
}

}  // namespace

// Workers use the builder's members, and destroying a thread that is still joinable ends the
// program, so the join comes before any member is destroyed.
Terrain_Builder::~Terrain_Builder() { builder_stop_and_join(*this); }

void terrain_builder_destroy(std::unique_ptr<Terrain_Builder>& builder) {
  if (!builder) return;
  builder_stop_and_join(*builder);
  builder.reset();  // frees the jobs still queued or done
}

// Returns when every job is built. The calling thread builds too, and a lone job or a builder
// without threads is handled entirely on it.
void terrain_builder_build_all(Terrain_Builder* builder, std::vector<Terrain_Job>& jobs) {
  if (!builder || builder->threads.empty() || jobs.size() < 2) {
    for (Terrain_Job& job : jobs) (builder ? builder->build : terrain_job_build)(job);
    main_thread_builds += int64_t(jobs.size());
    return;
  }
  {
    std::lock_guard<std::mutex> hold(builder->lock);
    // Pointers into the caller's vector, which must not grow or shrink until the batch is done.
    for (Terrain_Job& job : jobs) builder->urgent.push_back(&job);
    builder->urgent_left += int64_t(jobs.size());
  }
  builder->wake.notify_all();
  while (build_one_urgent(*builder)) ++main_thread_builds;
  std::unique_lock<std::mutex> hold(builder->lock);
  // The urgent list is empty by now, but workers may still be writing to jobs they took from it.
  builder->urgent_done.wait(hold, [&] { return builder->urgent_left == 0; });
}

void terrain_builder_take(Terrain_Builder& builder, Terrain_Map& terrain, Terrain_Gpu& gpu, int64_t cap,
                          std::vector<std::unique_ptr<Terrain_Job>>& taken) {
  std::vector<std::unique_ptr<Terrain_Job>> done;
  taken.clear();
  {
    std::lock_guard<std::mutex> hold(builder.lock);
    done.swap(builder.done);
    // Unstarted jobs are handed back to be ranked afresh against this frame's requests. Their ids
    // remain in in_flight, so the caller must pass them on to terrain_builder_queue or those tiles
    // could not be queued again.
    for (auto& job : builder.queue) taken.push_back(std::move(job));
    builder.queue.clear();
  }
  // Each patch taken in is resident at once, so the checks of the next job
  // count it; its meshes arrive with the whole batch's upload below. The
  // staging area of a job not taken in goes straight back to the workers.
  std::vector<Patch_Upload> uploads;
  std::vector<Terrain_Patch*> slots;
  std::vector<Terrain_Staging> unused;
  for (auto& job : done) {
    // Cleared before the checks, so a patch discarded below can be asked for again.
    builder.in_flight.erase(Terrain_Job_Id{job->body, job->tile});
    auto tb = terrain.find(job->body);
    if (tb == terrain.end() || has_patch(tb->second, job->tile) || int64_t(tb->second.patches.size()) >= cap) {
      if (job->staged.area.bytes) unused.push_back(job->staged.area);
      continue;
    }
    // These pointers are kept while further patches are inserted, so the patch map must not move
    // its elements.
    slots.push_back(&take_in(tb->second, job->tile, Terrain_Patch{}));
    uploads.push_back(upload_of(*job));
  }
  if (!unused.empty()) {
    std::lock_guard<std::mutex> hold(builder.lock);
    builder.staging.insert(builder.staging.end(), unused.begin(), unused.end());
  }
  const std::vector<Terrain_Patch> patches = upload_patches(gpu, uploads);
  for (size_t i = 0; i < slots.size(); ++i) {
    // The uploaded patch knows nothing of the frame in which its slot was taken, so that mark is
    // carried over the assignment.
    const int64_t last_used = slots[i]->last_used;
    *slots[i] = patches[i];
    slots[i]->last_used = last_used;
  }
}

// Rebuilds the queue from the jobs handed back and the new candidates. Jobs of other bodies and
// this body's faces are kept and go first; its deeper jobs survive only if a candidate within the
// limits names them again.
void terrain_builder_queue(Terrain_Builder& builder, Body_Key key, const Terrain_Body& tb, const Terrain_Params& params,
                           int cells, int64_t cap, const std::vector<Terrain_Walk_Item>& candidates,
                           std::vector<std::unique_ptr<Terrain_Job>>& taken) {
  std::vector<std::unique_ptr<Terrain_Job>> fresh;
  std::unordered_map<Tile_Key, std::unique_ptr<Terrain_Job>> mine;
  for (auto& job : taken) {
    if (job->body == key && has_patch(tb, job->tile)) {
      // Built by this call meanwhile: a face it could not wait for.
      builder.in_flight.erase(Terrain_Job_Id{key, job->tile});
    } else if (job->body != key || job->level == 0) {
      fresh.push_back(std::move(job));
    } else {
      mine.emplace(job->tile, std::move(job));
    }
  }
  taken.clear();

  // Reused and new jobs both use up room and the per-call limit; tiles already resident or being
  // built use neither.
  int64_t room = cap - int64_t(tb.patches.size());
  int64_t n = 0;
  for (const Terrain_Walk_Item& c : candidates) {
    if (room < 1 || n >= kTerrainQueuePerCall) break;
    const Tile_Key tile = item_tile(c);
    // Already resident: nothing to do.
    if (has_patch(tb, tile)) continue;
    auto old = mine.find(tile);
    if (old != mine.end()) {
      // Reused rather than made again, but placed by its new rank among the candidates.
      fresh.push_back(std::move(old->second));
      mine.erase(old);
    } else if (builder.in_flight.count(Terrain_Job_Id{key, tile})) {
      continue;  // a worker has it
    } else {
      builder.in_flight.insert(Terrain_Job_Id{key, tile});
      fresh.push_back(std::make_unique<Terrain_Job>(make_job(key, params, cells, c)));
    }
    ++n;
    --room;
  }
  // Jobs this body no longer asks for are dropped before any worker starts them.
  for (auto& [tile, job] : mine) builder.in_flight.erase(Terrain_Job_Id{key, tile});
  // Their ids have just left in_flight, so a later call may request the same tiles again.
  mine.clear();

  {
    std::lock_guard<std::mutex> hold(builder.lock);
    for (auto& job : fresh) builder.queue.push_back(std::move(job));
  }
  builder.wake.notify_all();
}

// Asks for the six faces ahead of the first draw, which would otherwise build them on the main
// thread. It also creates the body's map entry, without which terrain_builder_take would discard
// the results.
void terrain_builder_prepare(Terrain_Builder& builder, Terrain_Map& terrain, Body_Key key, const Terrain_Params& params) {
  Terrain_Body& tb = terrain[key];
  if (tb.faces_asked || builder.threads.empty()) return;
  tb.faces_asked = true;
  const int cells = terrain_patch_cells();
  std::vector<std::unique_ptr<Terrain_Job>> faces;
  for (int64_t f = 0; f < 6; ++f) {
    const Terrain_Walk_Item face{f, 0, 0, 0, 0};
    const Tile_Key tile = item_tile(face);
    // insert reports false for a tile already in flight, so the check and the mark are one step.
    if (has_patch(tb, tile) || !builder.in_flight.insert(Terrain_Job_Id{key, tile}).second) continue;
    faces.push_back(std::make_unique<Terrain_Job>(make_job(key, params, cells, face)));
  }
  if (faces.empty()) return;
  {
    std::lock_guard<std::mutex> hold(builder.lock);
    // Pushing to the front in reverse, 5 down to 0, leaves face 0 first and all of them ahead of
    // the waiting splits.
    for (auto it = faces.rbegin(); it != faces.rend(); ++it) builder.queue.push_front(std::move(*it));
  }
  builder.wake.notify_all();
}

void terrain_destroy(Terrain_Map& terrain, Terrain_Gpu& gpu) {
  for (auto& [key, tb] : terrain) {
    for (auto& [tile, patch] : tb.patches) terrain_patch_free(gpu, patch);
    tb.patches.clear();
  }
  terrain.clear();
}

// ---- per frame

void terrain_builder_stage(Terrain_Builder& builder, Terrain_Gpu& gpu) {
  // One free area for each job in flight, up to the limit: with 3 jobs and 1 free area it asks for
  // 2 more, if the limit allows 3.
  const int64_t want = std::min<int64_t>(int64_t(builder.in_flight.size()), kTerrainStagingAreas);
  int64_t have = 0;
  {
    std::lock_guard<std::mutex> hold(builder.lock);
    have = int64_t(builder.staging.size());
  }
  if (have >= want) return;
  std::vector<Terrain_Staging> fresh;
  // Called without the lock, so workers are not held up by the allocation. Getting no areas is
  // fine, as jobs then keep their arrays.
  gpu.staging_areas(want - have, terrain_patch_staging_bytes(terrain_patch_cells()), fresh);
  if (fresh.empty()) return;
  std::lock_guard<std::mutex> hold(builder.lock);
  builder.staging.insert(builder.staging.end(), fresh.begin(), fresh.end());
}

int64_t terrain_main_thread_builds() { return main_thread_builds.load(); }

void terrain_draw_body(Terrain_Map& terrain, std::unique_ptr<Terrain_Builder>& builder, Terrain_Gpu& gpu,
                       Vec3i camera_mm, const Terrain_Body_Pose& body, const Terrain_Params& params) {
  Terrain_Body& tb = terrain[body.key];
  // The body's own clock: last_used and the eviction age are counted in these frames.
  tb.frame += 1;

  const Vec3d cam = to_body(body, m_between(body.position, camera_mm));
  const double cam_d = length(cam);
  const double radius = double(body.radius);
  const int cells = terrain_patch_cells();
  const int64_t cap = patch_cap();
  const int64_t deepest = terrain_deepest_level(radius, cells, target_cell());

  bool worker_mode = frame_dt > 0;
  std::vector<std::unique_ptr<Terrain_Job>> taken;
  if (worker_mode) {
    if (!builder) builder = terrain_builder_start(terrain_worker_count());
    if (builder->threads.empty()) {
      worker_mode = false;  // nothing would serve a queue
    } else {
      // Done before the walk, so patches finished since the last call can already be drawn in this
      // one.
      terrain_builder_take(*builder, terrain, gpu, cap, taken);
    }
  }

  double ground_r = radius;
  if (cam_d > 1.0) {
    // Rounding can push the ratio just past 1, where asin returns NaN. Very near the centre the
    // direction means little, and the plain radius is kept.
    const double lat = std::asin(std::clamp(cam.y / cam_d, -1.0, 1.0));
    const double lon = std::atan2(cam.z, cam.x);
    ground_r = radius + terrain_height_at(params, lat, lon);
  }

  std::vector<Terrain_Walk_Item> draw_list, requests;
  // A split is useful only as a full set of four, so all four must fit: with a cap of 100, 96
  // resident patches allow it and 97 do not.
  const bool split_allowed = int64_t(tb.patches.size()) + 4 <= cap;
  terrain_walk(tb, cam, ground_r, radius, deepest, split_allowed, draw_list, requests);
  // Nearest first. Stability keeps the four siblings, which share one distance, next to each
  // other, so whole sets tend to be completed together.
  std::stable_sort(requests.begin(), requests.end(), terrain_request_less);
  tb.pending = int64_t(requests.size());

  // What this call builds: the draw list's misses and, without workers
  // streaming, the nearest splits, within the synchronous budget and the cap.
  // They are planned first and built together; they are then taken in, and
  // the draw list drawn, in the order of one-at-a-time building.
  int64_t budget = kTerrainSyncBudget;
  // Counts planned patches as well, so the cap holds before any of them is in the map.
  int64_t resident = int64_t(tb.patches.size());
  std::vector<Terrain_Job> jobs;
  // A miss that does not fit stays false and is skipped below, since drawing it would look up a
  // patch that is not there.
  std::vector<bool> drawn(draw_list.size(), false);
  auto planned = [&](Tile_Key tile) {
    return std::any_of(jobs.begin(), jobs.end(), [&](const Terrain_Job& j) { return j.tile == tile; });
  };
  for (size_t i = 0; i < draw_list.size(); ++i) {
    const Terrain_Walk_Item& it = draw_list[i];
    if (!has_patch(tb, item_tile(it))) {
      // The walk descends only into four children that are all present, so
      // a missing item is a level-0 face: no ancestor can stand in for it, and
      // it is built at once (in worker mode outside the synchronous budget).
      if (resident >= cap || (!worker_mode && budget <= 0)) continue;
      jobs.push_back(make_job(body.key, params, cells, it));
      ++resident;
      if (!worker_mode) --budget;
    }
    drawn[i] = true;
  }
  // Jobs before this index fill gaps in the draw list, in its order; those after it are splits.
  const size_t face_jobs = jobs.size();
  if (!worker_mode) {
    for (const Terrain_Walk_Item& r : requests) {
      if (budget <= 0 || resident >= cap) break;
      const Tile_Key tile = item_tile(r);
      if (has_patch(tb, tile) || planned(tile)) continue;
      jobs.push_back(make_job(body.key, params, cells, r));
      ++resident;
      --budget;
    }
  }

  if (worker_mode) {
    // Faces not built ahead (terrain_builder_prepare); the workers have the splits.
    for (Terrain_Job& job : jobs) terrain_job_build(job);
    main_thread_builds += int64_t(jobs.size());
  } else {
    if (!builder && jobs.size() > 1) builder = terrain_builder_start(terrain_worker_count());
    terrain_builder_build_all(builder.get(), jobs);
  }

  // All of them are uploaded at once, in the order they are taken in: the
  // draws in between only add to the frame's list, which is submitted later.
  std::vector<Patch_Upload> uploads;
  // The job vector must not change from here on, as the uploads point into it.
  for (const Terrain_Job& job : jobs) uploads.push_back(upload_of(job));
  const std::vector<Terrain_Patch> patches = upload_patches(gpu, uploads);

  size_t next = 0;
  for (size_t i = 0; i < draw_list.size(); ++i) {
    if (!drawn[i]) continue;
    const Tile_Key tile = item_tile(draw_list[i]);
    // Face jobs were pushed in draw-list order, so a single cursor matches them up.
    if (next < face_jobs && jobs[next].tile == tile) {
      take_in(tb, tile, patches[next]);
      ++next;
    }
    terrain_patch_draw(gpu, camera_mm, body, tb, tile);
  }

  if (worker_mode) {
    // The draw list's misses were built above, so only the splits are queued.
    terrain_builder_queue(*builder, body.key, tb, params, cells, cap, requests, taken);
    // Comes after queueing, because the number of areas wanted depends on the jobs now in flight.
    terrain_builder_stage(*builder, gpu);
  } else {
    // Splits become resident after the drawing and replace their parents from the next walk on.
    for (size_t k = face_jobs; k < jobs.size(); ++k) take_in(tb, jobs[k].tile, patches[k]);
  }

  // Runs last: what was drawn in this call has age 0, so its meshes are not released while the
  // frame's draw list still refers to them.
  if (tb.frame % kTerrainEvictPeriod == 0) evict(gpu, tb);
}

// ---- the uploader's default

std::vector<Terrain_Mesh> Terrain_Gpu::upload_many(std::span<const Terrain_Mesh_Source> sources) {
  std::vector<Terrain_Mesh> meshes;
  std::vector<Mesh_Vertex> vertices;
  std::vector<uint32_t> indices;
  for (const Terrain_Mesh_Source& s : sources) {
    // Uploads one source at a time. It must return exactly one mesh per source, in order, as
    // upload_patches matches them by position.
    if (!s.area) {
      meshes.push_back(upload(*s.vertices, *s.indices));
      continue;
    }
    // A staged source is copied back into arrays that upload can take; the two buffers are reused
    // from one source to the next.
    vertices.resize(s.vertex_count);
    indices.resize(s.index_count);
    if (s.vertex_count > 0) std::memcpy(vertices.data(), s.area->bytes + s.vertex_offset, s.vertex_count * sizeof(Mesh_Vertex));
    if (s.index_count > 0) std::memcpy(indices.data(), s.area->bytes + s.index_offset, s.index_count * sizeof(uint32_t));
    meshes.push_back(upload(vertices, indices));
  }
  return meshes;
}

// By default no areas are offered, so workers find none free and jobs keep their arrays.
void Terrain_Gpu::staging_areas(int64_t, uint32_t, std::vector<Terrain_Staging>&) {}
