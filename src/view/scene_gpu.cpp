/*
 * Turns the pixels and finished bakes of a scene into GPU textures held in a Scene_Gpu, and hands
 * those textures back per body. Creation runs in bounded steps: the first makes the meshes and
 * lighting, and each step uploads some of the painted pixels and frees them from the scene until
 * pixels_done reaches the end. Later, a per-frame poll moves finished bakes through a short queue,
 * sending a few rows at a time and swapping in a texture only when its last row has gone up.
 * Bodies are matched by index, so gpu.bodies must keep the length and order of scene.bodies.
 */
#include "view/scene_gpu.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "gpu/gpu.h"
#include "view/terrain_draw.h"
#include "world/scene_sky.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "world/scene_texture.h"

namespace {

// scene_gpu_body returns references, so its "none" answer needs an object that outlives the call.
const Scene_Body_Texture kNoTexture{};

// Resets the whole block first, so fields not set here take their defaults and nothing of an
// earlier star remains. The sun direction stays zero because it depends on what is being drawn;
// the draw pass fills it in.
void lighting_of_star(Scene_Lighting& l, const Manifest& m) {
  l = Scene_Lighting{};
  l.ambient[0] = 0.03f;
  l.ambient[1] = 0.034f;
  l.ambient[2] = 0.046f;
  l.sun_dir[0] = l.sun_dir[1] = l.sun_dir[2] = 0;
  l.sun_color[0] = m.star.color.x;
  l.sun_color[1] = m.star.color.y;
  l.sun_color[2] = m.star.color.z;
  l.sun_intensity = 2.4f;
  l.light_count = 0;
  l.shadows = true;
}

// The transfer buffer the bakes' shares go through, written once: memory
// written for the first time costs far more than its bytes on some
// machines, and this is better spent while the record is made than in the
// frame that takes in the first bake.
void bake_staging_make(Scene_Gpu& gpu, Gpu_Device* device) {
  // Makes the buffer at most once per record, so both the first creation step and every upload
  // share may call this.
  if (gpu.bake_staging || !device) return;
  gpu.bake_staging =
      gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, static_cast<uint32_t>(kTexBakeUploadBytes)});
  // A failed map is tolerated: the buffer is kept and only the early first write is lost.
  if (void* p = gpu.bake_staging ? gpu_map_transfer_buffer(device, gpu.bake_staging, false) : nullptr) {
    std::memset(p, 0, kTexBakeUploadBytes);
    gpu_unmap_transfer_buffer(device, gpu.bake_staging);
  }
}

}  // namespace

// Progress lives in the record, not in locals: started guards the one-time part, pixels_done is
// the next body_pixels entry, and complete ends the work. The scene's body list must not change
// between calls, since gpu.bodies is sized once in the first.
bool scene_gpu_create_step(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene) {
  if (gpu.complete) return true;
  if (!gpu.started) {
    gpu.started = true;
    // The four shared meshes in one submission.
    std::vector<Mesh_Vertex> v[4];
    std::vector<uint32_t> i[4];
    sphere_geometry(48, 32, v[0], i[0]);
    sphere_geometry(12, 8, v[1], i[1]);
    cube_geometry(v[2], i[2]);
    cylinder_geometry(v[3], i[3]);
    // The order here fixes which mesh is which in the four assignments below.
    const Mesh_Source sources[4] = {{&v[0], &i[0]}, {&v[1], &i[1]}, {&v[2], &i[2]}, {&v[3], &i[3]}};
    std::vector<Mesh> meshes = mesh_upload_batch(device, sources);
    gpu.sphere_mesh = meshes[0];
    gpu.small_sphere_mesh = meshes[1];
    gpu.cube_mesh = meshes[2];
    gpu.cylinder_mesh = meshes[3];
    gpu.bodies.assign(scene.bodies.size(), Scene_Body_Texture{});
    // The width is known before any texture exists, so a body can have a width while its texture
    // is still null.
    for (size_t k = 0; k < scene.bodies.size(); ++k) gpu.bodies[k].width = scene.bodies[k].texture_width;
    lighting_of_star(gpu.lighting, scene.manifest);
    if (!scene.tex_bakes.empty()) bake_staging_make(gpu, device);
  }

  // This step's textures: the sky first, then the bodies' in order, as many
  // as the step's bounds allow (at least one).
  std::vector<Texture_Source> sources;
  std::vector<Gpu_Texture**> into;
  uint64_t bytes = 0;
  // The empty test lets one texture larger than the byte bound go up alone; without it such a
  // texture would stall creation forever. With 1024 x 512 textures of 2 MiB each, six fill the 12
  // MiB and the seventh waits for the next step.
  auto room = [&](uint64_t more) {
    return sources.empty() ||
           (int64_t(sources.size()) < kSceneGpuStepTextures && bytes + more <= kSceneGpuStepBytes);
  };
  const bool sky = !scene.sky_pixels.empty();
  if (sky) {
    sources.push_back({scene.sky_pixels.data(), kSkyWidth, kSkyHeight});
    into.push_back(&gpu.sky_texture);
    bytes += scene.sky_pixels.size();
  }
  const size_t first = gpu.pixels_done;
  size_t next = first;
  for (; next < scene.body_pixels.size(); ++next) {
    const Body_Pixels& bp = scene.body_pixels[next];
    // An entry naming no body of the scene is passed over but still counts as done, and its pixels
    // are freed with the others.
    if (!scene_body_valid(scene, bp.body)) continue;
    if (!room(bp.pixels.size())) break;
    sources.push_back({bp.pixels.data(), int(bp.width), int(bp.height)});
    into.push_back(&gpu.bodies[size_t(bp.body)].texture);
    bytes += bp.pixels.size();
  }
  // Sources and targets are raw pointers into the scene's pixels and gpu.bodies, so neither may be
  // resized or freed before the results are stored.
  const std::vector<Gpu_Texture*> made = texture_create_rgba8_batch(device, sources);
  for (size_t k = 0; k < made.size(); ++k) *into[k] = made[k];
  // The pixels go as soon as they are on the device.
  if (sky) scene.sky_pixels = std::vector<uint8_t>{};
  // Assigning a new vector gives the memory back, which clear() would not. The emptied sky is also
  // what keeps later steps from uploading it again.
  for (size_t k = first; k < next; ++k) scene.body_pixels[k].pixels = std::vector<uint8_t>{};
  gpu.pixels_done = next;
  if (next < scene.body_pixels.size()) return false;
  scene.body_pixels = std::vector<Body_Pixels>{};
  gpu.complete = true;
  return true;
}

void scene_gpu_create(Scene_Gpu& gpu, Gpu_Device* device, System_Scene& scene) {
  while (!scene_gpu_create_step(gpu, device, scene)) {
  }
}

namespace {

// True for a dropped bake as well as a filled one; the texture pointer tells them apart, being
// null after a drop.
bool bake_uploaded(const Tex_Bake_Upload& u) { return u.rows_done >= u.job->height; }

// A bake whose texture cannot be made (or filled) leaves its body as it was.
void bake_upload_drop(Tex_Bake_Upload& u, Gpu_Device* device) {
  if (u.texture) texture_release(device, u.texture);
  u.texture = nullptr;
  u.rows_done = u.job->height;
}

// The rows of the waiting bakes that fit this poll's bytes, oldest bake first.
void bake_upload_share(Scene_Gpu& gpu, Gpu_Device* device) {
  std::vector<Texture_Rows> parts;
  std::vector<Tex_Bake_Upload*> owners;
  uint64_t room = kTexBakeUploadBytes;
  for (Tex_Bake_Upload& u : gpu.bake_uploads) {
    const Tex_Bake& job = *u.job;
    const uint64_t row_bytes = uint64_t(job.width) * 4;
    if (bake_uploaded(u)) continue;
    // Checked before any division or pointer arithmetic: a zero width would divide by zero below,
    // and short pixel data would be read past its end.
    if (job.body < 0 || job.body >= int64_t(gpu.bodies.size()) || job.width <= 0 ||
        job.pixels.size() < row_bytes * uint64_t(job.height)) {
      bake_upload_drop(u, device);
      continue;
    }
    // Whole rows only. A 1024 x 512 bake has 4,096-byte rows, so 128 of its 512 rows go per poll;
    // a 512 x 256 bake fits one poll exactly.
    const int64_t rows = std::min<int64_t>(job.height - u.rows_done, int64_t(room / row_bytes));
    // Stops here instead of trying narrower bakes further on, so the oldest bake is served first.
    if (rows <= 0) break;
    if (!u.texture) u.texture = texture_create_rgba8_unfilled(device, int(job.width), int(job.height));
    if (!u.texture) {
      bake_upload_drop(u, device);
      continue;
    }
    parts.push_back({u.texture, job.pixels.data() + size_t(row_bytes) * size_t(u.rows_done), int(job.width),
                     int(u.rows_done), int(rows)});
    owners.push_back(&u);
    room -= uint64_t(rows) * row_bytes;
  }
  if (parts.empty()) return;
  bake_staging_make(gpu, device);
  // One result covers all parts: on failure each bake in this submission is dropped, even one with
  // rows sent in earlier polls, while on success only the row counts advance.
  const bool ok = texture_upload_rows(device, parts, gpu.bake_staging, gpu.bake_staging ? kTexBakeUploadBytes : 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (ok) {
      owners[i]->rows_done += parts[i].rows;
    } else {
      bake_upload_drop(*owners[i], device);
    }
  }
}

}  // namespace

void tex_bakes_poll(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  static_assert(kTexBakeUploadBytes >= 1024 * 4, "a share holds a row of the widest bake");
  if (gpu.bake_uploads.size() < kTexBakeUploadsPerPoll) {
    std::vector<std::unique_ptr<Tex_Bake>> done;
    tex_bakes_take(scene, done, kTexBakeUploadsPerPoll - gpu.bake_uploads.size());
    for (std::unique_ptr<Tex_Bake>& job : done) gpu.bake_uploads.push_back(Tex_Bake_Upload{std::move(job)});
  }
  if (device) {
    bake_upload_share(gpu, device);
  } else {
    // Without a device nothing is made: the bodies keep what they have.
    for (Tex_Bake_Upload& u : gpu.bake_uploads) bake_upload_drop(u, device);
  }
  // Only the front may leave, so bakes are applied in the order taken, and a later bake for the
  // same body wins. Several can finish in one poll.
  while (!gpu.bake_uploads.empty() && bake_uploaded(gpu.bake_uploads.front())) {
    Tex_Bake_Upload& u = gpu.bake_uploads.front();
    if (u.texture && u.job->body >= 0 && u.job->body < int64_t(gpu.bodies.size())) {
      Scene_Body_Texture& b = gpu.bodies[size_t(u.job->body)];
      if (b.texture) texture_release(device, b.texture);
      // Ownership passes to the body here, so the entry is erased without releasing the texture.
      b.texture = u.texture;
      b.width = u.job->width;
    } else if (u.texture) {
      texture_release(device, u.texture);
    }
    tex_bake_free(u.job);
    gpu.bake_uploads.erase(gpu.bake_uploads.begin());
  }
}

const Scene_Body_Texture& scene_gpu_body(const Scene_Gpu& gpu, const System_Scene& scene, const Scene_Body& body) {
  // std::less orders pointers even when they belong to different arrays, where a plain < promises
  // nothing. Belt rocks, kept in another list, therefore fall outside the range and get no
  // texture.
  const std::less<const Scene_Body*> before;
  const Scene_Body* first = scene.bodies.data();
  if (before(&body, first) || !before(&body, first + scene.bodies.size())) return kNoTexture;
  const size_t i = size_t(&body - first);
  // Covers a record whose body list has not been made yet.
  return i < gpu.bodies.size() ? gpu.bodies[i] : kNoTexture;
}

void scene_gpu_destroy(Scene_Gpu& gpu, Gpu_Device* device) {
  for (Tex_Bake_Upload& u : gpu.bake_uploads) {
    if (u.texture) texture_release(device, u.texture);
    tex_bake_free(u.job);
  }
  gpu_release_transfer_buffer(device, gpu.bake_staging);
  for (Scene_Body_Texture& b : gpu.bodies) {
    if (b.texture) texture_release(device, b.texture);
  }
  if (gpu.sky_texture) texture_release(device, gpu.sky_texture);
  mesh_release(device, gpu.sphere_mesh);
  mesh_release(device, gpu.small_sphere_mesh);
  mesh_release(device, gpu.cube_mesh);
  mesh_release(device, gpu.cylinder_mesh);
  for (Mesh& m : gpu.terrain_meshes.slots) mesh_release(device, m);  // any the terrain left
  for (Terrain_Staging_Area& a : gpu.terrain_meshes.areas) gpu_release_transfer_buffer(device, a.buffer);
  for (Terrain_Staging_Read& r : gpu.terrain_meshes.reading) gpu_release_fence(device, r.fence);
  // Clears every handle released above, so a second call finds nothing left to release.
  gpu = Scene_Gpu{};
}

bool scene_view_load(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, const std::string& path, Vec3i origin) {
  if (!system_scene_load(scene, device != nullptr, path, origin)) return false;
  // Runs all creation steps before returning, however many textures there are; a caller that must
  // keep its frame rate uses scene_gpu_create_step instead.
  scene_gpu_create(gpu, device, scene);
  return true;
}

bool scene_view_from_bytes(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device, std::string bytes, Vec3i origin,
                           bool bake) {
  if (!system_scene_from_bytes(scene, device != nullptr, std::move(bytes), origin, bake)) return false;
  scene_gpu_create(gpu, device, scene);
  return true;
}

void scene_view_destroy(System_Scene& scene, Scene_Gpu& gpu, Gpu_Device* device) {
  // Workers may be writing into the mapped staging areas that the record owns, so they must stop
  // before those buffers are released.
  terrain_builder_destroy(scene);
  terrain_destroy(scene, gpu, device);
  scene_gpu_destroy(gpu, device);
  system_scene_destroy(scene);
}
