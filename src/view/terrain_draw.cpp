/*
 * Connects the terrain code to the gpu layer and to a scene's lasting GPU record. Short-lived
 * uploader objects are built for each call, while mesh slots, staging areas and pending fences
 * stay in the record between calls. A staging area moves from idle to a writer, then into a
 * submitted copy, and returns to idle once that copy's fence has signalled. Draw calls look meshes
 * up by name and queue them for the frame; the prepare calls only ask for work and supply areas
 * for it.
 */
#include "view/terrain_draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_log.h"
#include "gpu/gpu.h"
#include "render/lighting.h"
#include "render/mesh.h"
#include "render/renderer.h"
#include "terrain/terrain_stream.h"
#include "view/scene_gpu.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

// The terrain's uploader for one scene: meshes through the gpu layer into
// the scene's slots, draws into the renderer's list of the current frame
// (dropped without a renderer, as while the scene is destroyed), the ground
// with the body's surface texture.
struct Scene_Terrain_Gpu final : Terrain_Gpu {
  // With no device, upload_many still returns one name per source, each for an empty mesh, and
  // staging_areas supplies nothing.
  Gpu_Device* device = nullptr;
  // Points at state that outlives this object, so names given out through one uploader stay valid
  // in the next one.
  Terrain_Meshes* meshes = nullptr;
  Renderer* renderer = nullptr;
  Render_Frame* frame = nullptr;
  Gpu_Texture* texture = nullptr;

  // A name is the slot index plus one, which leaves 0 free to mean no mesh: the first mesh stored
  // in slot 0 is named 1. Released names are used again before the list grows, so a name held
  // after its release may later refer to another mesh.
  Terrain_Mesh keep(const Mesh& mesh) {
    if (!meshes->free.empty()) {
      const Terrain_Mesh name = meshes->free.back();
      meshes->free.pop_back();
      meshes->slots[size_t(name - 1)] = mesh;
      return name;
    }
    meshes->slots.push_back(mesh);
    return Terrain_Mesh(meshes->slots.size());
  }
  const Mesh& mesh_of(Terrain_Mesh name) const {
    static const Mesh kNone{};
    // Name 0 and names past the end give a shared empty mesh instead of an out-of-range read.
    return name >= 1 && name <= meshes->slots.size() ? meshes->slots[size_t(name - 1)] : kNone;
  }
  void queue_lit(const Terrain_Draw& d) {
    if (!renderer || !frame) return;
    draw_mesh_lit(*renderer, *frame, mesh_of(d.mesh), d.model, d.tint, d.metallic, d.roughness, 0.0f,
                  d.textured ? texture : nullptr, Vec3{0, 0, 0}, d.wire, d.index_limit, d.surface, d.surface_scale);
  }

  // Areas whose submissions have finished are idle again.
  void reclaim() {
    auto& reading = meshes->reading;
    // Submissions are checked oldest first and the loop stops at the first unfinished one, so a
    // later batch waits behind it even if its own fence has signalled.
    while (!reading.empty() && gpu_query_fence(device, reading.front().fence)) {
      meshes->idle.insert(meshes->idle.end(), reading.front().areas.begin(), reading.front().areas.end());
      gpu_release_fence(device, reading.front().fence);
      reading.pop_front();
    }
  }
  // An idle area of at least `bytes`, or a new one when none is; 0 when
  // none could be made.
  uint64_t take_area(uint32_t bytes) {
    // Searches from the back, so the area returned last is tried first, and takes the first one
    // large enough rather than the closest fit. The chosen area leaves the idle list, which keeps
    // two writers from getting the same memory.
    auto& idle = meshes->idle;
    for (size_t i = idle.size(); i-- > 0;) {
      const uint64_t name = idle[i];
      if (meshes->areas[size_t(name - 1)].size < bytes) continue;
      idle.erase(idle.begin() + std::ptrdiff_t(i));
      return name;
    }
    Gpu_Transfer_Buffer* tb = gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, bytes});
    void* p = tb ? gpu_map_transfer_buffer(device, tb, false) : nullptr;
    if (!p) {
      gpu_release_transfer_buffer(device, tb);
      return 0;
    }
    // The mapped pointer is kept beside the buffer so that later users of the area can write
    // without mapping it again. After the push, the list's size is the new area's name, one above
    // its index.
    meshes->areas.push_back({tb, static_cast<uint8_t*>(p), bytes});
    return meshes->areas.size();
  }

  Terrain_Mesh upload(const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) override {
    const Terrain_Mesh_Source source{&vertices, &indices};
    return upload_many({&source, 1})[0];
  }
  // One copy pass and one submission for the whole batch, from the areas
  // the workers filled or (for lists) areas filled here; an empty list gives
  // an empty mesh, and a failure costs only its own mesh, except that a
  // failed submission costs the batch. The areas are idle again once the
  // submission has finished.
  std::vector<Terrain_Mesh> upload_many(std::span<const Terrain_Mesh_Source> sources) override {
    // One entry per source, in source order; entries that are skipped or fail stay empty, so the
    // returned names still line up with the input.
    std::vector<Mesh> made(sources.size());
    if (device) {
      reclaim();
      Gpu_Command_Buffer* cmd = nullptr;
      Gpu_Copy_Pass* copy = nullptr;
      std::vector<uint64_t> read;
      bool any_failed = false;
      auto failed = [&](Mesh& m) {
        err_line(std::string("ERROR: mesh upload: ") + gpu_last_error());
        mesh_release(device, m);
        any_failed = true;
      };
      for (size_t i = 0; i < sources.size(); ++i) {
        const Terrain_Mesh_Source& s = sources[i];
        // Noted before the empty test below, so that an area whose mesh turned out empty still
        // finds its way back to idle.
        if (s.area) read.push_back(s.area->name);
        const uint32_t vertex_count = s.area ? s.vertex_count : uint32_t(s.vertices->size());
        const uint32_t index_count = s.area ? s.index_count : uint32_t(s.indices->size());
        if (vertex_count == 0 || index_count == 0) continue;
        const uint32_t vertex_bytes = vertex_count * uint32_t(sizeof(Mesh_Vertex));
        const uint32_t index_bytes = index_count * uint32_t(sizeof(uint32_t));
        uint64_t area = s.area ? s.area->name : 0;
        uint32_t vertex_offset = s.vertex_offset, index_offset = s.index_offset;
        if (!s.area) {
          // One area holds both lists, with the indices directly after the vertices; the index
          // offset is therefore the vertex byte count.
          area = take_area(vertex_bytes + index_bytes);
          if (area == 0) {
            failed(made[i]);
            continue;
          }
          read.push_back(area);
          uint8_t* p = meshes->areas[size_t(area - 1)].bytes;
          std::memcpy(p, s.vertices->data(), vertex_bytes);
          std::memcpy(p + vertex_bytes, s.indices->data(), index_bytes);
          vertex_offset = 0;
          index_offset = vertex_bytes;
        }
        Mesh& m = made[i];
        m.vertex_buffer = gpu_create_buffer(device, {kGpuBufferUsageVertex, vertex_bytes});
        if (m.vertex_buffer) m.index_buffer = gpu_create_buffer(device, {kGpuBufferUsageIndex, index_bytes});
        // Acquired at the first mesh that has both of its buffers, so a batch of empty meshes
        // submits nothing. Later meshes record into the same pass.
        if (m.index_buffer && !cmd) {
          cmd = gpu_acquire_command_buffer(device);
          copy = cmd ? gpu_begin_copy_pass(cmd) : nullptr;
        }
        if (!m.index_buffer || !copy) {
          failed(m);
          continue;
        }
        // Set only once both buffers and the copy pass exist, so a mesh that failed earlier keeps
        // a count of 0.
        m.index_count = index_count;
        Gpu_Transfer_Buffer* tb = meshes->areas[size_t(area - 1)].buffer;
        gpu_upload_to_buffer(copy, {tb, vertex_offset}, {m.vertex_buffer, 0, vertex_bytes}, false);
        gpu_upload_to_buffer(copy, {tb, index_offset}, {m.index_buffer, 0, index_bytes}, false);
      }
      Gpu_Fence* fence = nullptr;
      if (cmd) {
        gpu_end_copy_pass(copy);
        fence = gpu_submit_command_buffer_and_acquire_fence(cmd);
        // Without a fence the copies cannot be relied on, so meshes already recorded are released
        // too and their entries go back as failures.
        if (!fence) {
          for (Mesh& m : made) {
            if (mesh_valid(m)) failed(m);
          }
        }
      }
      // Ground and water of a patch name the same area.
      std::sort(read.begin(), read.end());
      // unique drops only neighbouring duplicates, hence the sort before it. An area listed twice
      // would enter the idle list twice and could then be handed to two writers at once.
      read.erase(std::unique(read.begin(), read.end()), read.end());
      if (fence) {
        // The GPU may still be reading these areas, so they wait with their fence until reclaim
        // finds it signalled.
        meshes->reading.push_back({fence, std::move(read)});
      } else {
        meshes->idle.insert(meshes->idle.end(), read.begin(), read.end());
      }
      // With the device lost nothing can be drawn any more.
      if (any_failed && gpu_device_lost(device)) std::exit(1);
    }
    std::vector<Terrain_Mesh> names;
    // A failed or empty mesh takes a slot as well, so its name can be drawn and released like any
    // other.
    for (const Mesh& m : made) names.push_back(keep(m));
    return names;
  }
  // May append fewer than `count` areas when one cannot be made, so callers must go by what was
  // added to `out`. The areas stay out of the idle list until an upload_many source names them.
  void staging_areas(int64_t count, uint32_t bytes, std::vector<Terrain_Staging>& out) override {
    if (!device) return;
    reclaim();
    for (int64_t i = 0; i < count; ++i) {
      const uint64_t name = take_area(bytes);
      if (name == 0) return;
      const Terrain_Staging_Area& a = meshes->areas[size_t(name - 1)];
      out.push_back({a.bytes, a.size, name});
    }
  }
  void release(Terrain_Mesh& name) override {
    if (name >= 1 && name <= meshes->slots.size()) {
      mesh_release(device, meshes->slots[size_t(name - 1)]);
      meshes->free.push_back(name);
    }
    // Clearing the caller's name makes a second release of the same variable do nothing; otherwise
    // the slot could enter the free list twice.
    name = 0;
  }
  void draw_ground(const Terrain_Draw& d) override { queue_lit(d); }
  void draw_water(const Terrain_Draw& d) override { queue_lit(d); }
  int64_t sensor_view() const override { return ::sensor_view; }
};

}  // namespace

void terrain_draw_body(System_Scene& scene, Scene_Gpu& gpu, Renderer& renderer, Render_Frame& frame, Vec3i camera_mm,
                       const Scene_Body& body, Quat body_rotation, const Terrain_Params& params) {
  const Scene_Body_Texture& texture = scene_gpu_body(gpu, scene, body);
  Terrain_Body_Pose pose;
  pose.key = scene_body_key(body);
  pose.position = body.position;
  pose.radius = body.radius;
  pose.colour = body.colour;
  // A body without a texture is still drawn; the pose tells the terrain code so, and queue_lit
  // passes a null texture for draws not marked as textured.
  pose.textured = texture.texture != nullptr;
  pose.texture_width = texture.width;
  pose.axes[0] = body_frame_rotate(body, Vec3d{1, 0, 0}, false);
  pose.axes[1] = body_frame_rotate(body, Vec3d{0, 1, 0}, false);
  pose.axes[2] = body_frame_rotate(body, Vec3d{0, 0, 1}, false);
  pose.rotation = body_rotation;
  Scene_Terrain_Gpu out;
  out.device = renderer.device;
  out.meshes = &gpu.terrain_meshes;
  out.renderer = &renderer;
  out.frame = &frame;
  out.texture = texture.texture;
  terrain_draw_body(scene.terrain, scene.terrain_builder, out, camera_mm, pose, params);
}

namespace {

void stage_ahead(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  // Without a builder there are no workers to fill staging areas, so none are taken.
  if (!scene.terrain_builder) return;
  Scene_Terrain_Gpu out;
  out.device = device;
  out.meshes = &gpu.terrain_meshes;
  terrain_builder_stage(*scene.terrain_builder, out);
}

}  // namespace

void terrain_prepare(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  terrain_prepare_scene(scene);
  stage_ahead(scene, gpu, device);
}

void terrain_prepare(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, const Scene_Body& body,
                     const Terrain_Params& params) {
  const Body_Key key = scene_body_key(body);
  auto it = scene.terrain.find(key);
  // Makes repeated calls cheap: once a body's faces have been asked for, nothing more happens. An
  // entry that exists without that request still goes on.
  if (!params.has_terrain || (it != scene.terrain.end() && it->second.faces_asked)) return;
  terrain_prepare_body(scene, body, params);
  stage_ahead(scene, gpu, device);
}

void lighting_set_terrain(Scene_Lighting& lighting, std::string_view material, double sea_m, double air) {
  lighting.terrain_sea_m = sea_m;
  lighting.terrain_relief = terrain_relief(material, lighting.terrain_radius);
  lighting.terrain_air = air;
  // Only the exact name "ice" sets this flag.
  lighting.terrain_ice = material == "ice";
}

void terrain_destroy(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  // Releasing needs just the device and the mesh record, so the renderer, frame and texture stay
  // null.
  Scene_Terrain_Gpu out;
  out.device = device;
  out.meshes = &gpu.terrain_meshes;
  terrain_destroy(scene.terrain, out);
}
