/*
 * Generates unit cube, sphere and cylinder triangle lists and moves meshes and RGBA8 images to the
 * GPU, many at a time where possible. mesh_upload_batch gives each mesh its own buffers, gathers
 * their bytes in a shared transfer buffer up to a size limit, and sends every such group with one
 * copy pass and one submission. Textures follow the same pattern: they are created unfilled, then
 * texture_upload_rows copies all their rows together. The single-item functions are batches of
 * one, so both paths share the same failure handling.
 */
#include "render/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "core/core_log.h"
#include "core/core_math.h"
#include "gpu/gpu.h"

namespace {

void push(std::vector<Mesh_Vertex>& v, Vec3 p, Vec3 n, float u, float t) {
  v.push_back(Mesh_Vertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, t}});
}

}  // namespace

// Twenty-four vertices and 36 indices: faces share no vertices, since each needs its own normal
// and a full 0..1 texture square.
void cube_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  struct Face {
    Vec3 n, u, v;
  };
  // The axes are chosen so that u x v = n. The quad corners pushed below, from (-u, -v) round to
  // (-u, +v), then run counter-clockwise for a viewer outside.
  static const Face faces[6] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  vertices.clear();
  indices.clear();
  for (uint32_t k = 0; k < 6; ++k) {
    const Face& f = faces[k];
    Vec3 c = f.n * 0.5f;
    push(vertices, c - f.u * 0.5f - f.v * 0.5f, f.n, 0, 0);
    push(vertices, c + f.u * 0.5f - f.v * 0.5f, f.n, 1, 0);
    push(vertices, c + f.u * 0.5f + f.v * 0.5f, f.n, 1, 1);
    push(vertices, c - f.u * 0.5f + f.v * 0.5f, f.n, 0, 1);
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(4 * k + i);
  }
}

// Produces (segments + 1) * (rings + 1) vertices and 6 * segments * rings indices. For 4 segments
// and 2 rings that is 15 and 48. Counts below 1 give empty lists and so avoid the divisions by
// zero.
void sphere_geometry(int segments, int rings, std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  if (segments < 1 || rings < 1) return;
  for (int j = 0; j <= rings; ++j) {
    float v = float(j) / float(rings);
    float theta = v * kPiF;
    for (int i = 0; i <= segments; ++i) {
      float u = float(i) / float(segments);
      float phi = u * 2.0f * kPiF;
      Vec3 n{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      // On a sphere around the origin the unit direction is also the normal; half of it is the
      // position, for a diameter of 1.
      push(vertices, n * 0.5f, n, u, v);
    }
  }
  const uint32_t w = uint32_t(segments) + 1;
  for (uint32_t j = 0; j < uint32_t(rings); ++j)
    for (uint32_t i = 0; i < uint32_t(segments); ++i) {
      // Vertex a + w lies directly below a, one row nearer the -y pole, so the four indices span
      // one grid cell.
      uint32_t a = j * w + i;
      for (uint32_t x : {a, a + 1, a + w, a + 1, a + w + 1, a + w}) indices.push_back(x);
    }
}

// There are 24 segments but 25 vertices per ring, the last closing the ring with u = 1. The fixed
// numbers in the index loops follow from the push order: side rings at 0 and 25, cap centres at 50
// and 51, cap rims at 52 and 77. Changing the segment count means changing all of them.
void cylinder_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  auto phi = [](int i) { return float(i) / 24.0f * 2.0f * kPiF; };
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), -0.5f, 0.5f * std::sin(phi(i))}, {std::cos(phi(i)), 0, std::sin(phi(i))}, i / 24.0f, 0);
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), 0.5f, 0.5f * std::sin(phi(i))}, {std::cos(phi(i)), 0, std::sin(phi(i))}, i / 24.0f, 1);
  push(vertices, {0, 0.5f, 0}, {0, 1, 0}, 0.5f, 0.5f);
  push(vertices, {0, -0.5f, 0}, {0, -1, 0}, 0.5f, 0.5f);
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), 0.5f, 0.5f * std::sin(phi(i))}, {0, 1, 0}, 0.5f + 0.5f * std::cos(phi(i)),
         0.5f + 0.5f * std::sin(phi(i)));
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), -0.5f, 0.5f * std::sin(phi(i))}, {0, -1, 0}, 0.5f + 0.5f * std::cos(phi(i)),
         0.5f + 0.5f * std::sin(phi(i)));
  for (uint32_t i = 0; i < 24; ++i)
    for (uint32_t x : {i, i + 25, i + 1, i + 1, i + 25, i + 26}) indices.push_back(x);
  for (uint32_t i = 0; i < 24; ++i) {
    for (uint32_t x : {50u, 53 + i, 52 + i}) indices.push_back(x);
    // Runs round the rim opposite to the top fan so that this cap faces down.
    for (uint32_t x : {51u, 77 + i, 78 + i}) indices.push_back(x);
  }
}

Mesh generate_cube_vertices(Gpu_Device* device) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cube_geometry(v, i);
  return mesh_upload(device, v, i);
}

Mesh generate_sphere_vertices(Gpu_Device* device, int segments, int rings) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  sphere_geometry(segments, rings, v, i);
  return mesh_upload(device, v, i);
}

Mesh generate_cylinder_vertices(Gpu_Device* device) {
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cylinder_geometry(v, i);
  return mesh_upload(device, v, i);
}

// ---------------------------------------------------------------------------
// Uploads

namespace {

// A mesh whose buffers are made, waiting for its bytes.
struct Staged_Mesh {
  size_t slot = 0;  // in the batch
  Mesh mesh;
  uint32_t offset = 0;  // of its vertices in the transfer buffer; the indices follow them
  uint32_t vertex_bytes = 0;
  uint32_t index_bytes = 0;
};

// A GPU step failed for these meshes: each is released and logged, and ends
// empty. With the device lost nothing can be drawn any more and the program
// stops; any other failure (such as memory running out) costs only these
// meshes.
void upload_failed(Gpu_Device* device, Gpu_Transfer_Buffer* tb, std::vector<Staged_Mesh>& staged) {
  // Read before anything is released, so that every log line carries the reason of the failed
  // step.
  const std::string reason = gpu_last_error();
  gpu_release_transfer_buffer(device, tb);
  for (Staged_Mesh& s : staged) {
    mesh_release(device, s.mesh);
    err_line("ERROR: mesh upload: " + reason);
  }
  // The handles are gone, and an empty list lets the caller begin the next group with the same
  // vector.
  staged.clear();
  if (gpu_device_lost(device)) std::exit(1);
}

// Fills the staged meshes from one transfer buffer of `bytes` in one copy
// pass and one submission, and hands them out.
void upload_staged(Gpu_Device* device, std::span<const Mesh_Source> sources, uint64_t bytes,
                   std::vector<Staged_Mesh>& staged, std::vector<Mesh>& meshes) {
  // Reached when every source was skipped or failed; a transfer buffer of zero bytes is not
  // requested.
  if (staged.empty()) return;
  Gpu_Transfer_Buffer* tb =
      gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, static_cast<uint32_t>(bytes)});
  if (!tb) return upload_failed(device, tb, staged);
  auto* p = static_cast<uint8_t*>(gpu_map_transfer_buffer(device, tb, false));
  if (!p) return upload_failed(device, tb, staged);
  for (const Staged_Mesh& s : staged) {
    // The bytes are read from the caller's vectors only here, found through the slot, so the
    // sources must stay unchanged until the batch call returns.
    std::memcpy(p + s.offset, sources[s.slot].vertices->data(), s.vertex_bytes);
    std::memcpy(p + s.offset + s.vertex_bytes, sources[s.slot].indices->data(), s.index_bytes);
  }
  gpu_unmap_transfer_buffer(device, tb);
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
  if (!cmd) return upload_failed(device, tb, staged);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  for (const Staged_Mesh& s : staged) {
    gpu_upload_to_buffer(copy, {tb, s.offset}, {s.mesh.vertex_buffer, 0, s.vertex_bytes}, false);
    gpu_upload_to_buffer(copy, {tb, s.offset + s.vertex_bytes}, {s.mesh.index_buffer, 0, s.index_bytes}, false);
  }
  gpu_end_copy_pass(copy);
  if (!gpu_submit_command_buffer(cmd)) return upload_failed(device, tb, staged);
  gpu_release_transfer_buffer(device, tb);
  // Meshes are handed out only after the submission succeeded. On any failure above, their slots
  // in the result stay empty.
  for (const Staged_Mesh& s : staged) meshes[s.slot] = s.mesh;
  staged.clear();
}

}  // namespace

// Result i belongs to source i. A source that is empty, too large or fails on the GPU leaves an
// empty mesh in its place and does not shift the others.
std::vector<Mesh> mesh_upload_batch(Gpu_Device* device, std::span<const Mesh_Source> sources, uint64_t max_bytes) {
  std::vector<Mesh> meshes(sources.size());
  if (!device) return meshes;
  max_bytes = std::min<uint64_t>(max_bytes, UINT32_MAX);  // offsets and sizes are 32-bit
  std::vector<Staged_Mesh> staged;
  uint64_t bytes = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::vector<Mesh_Vertex>& vertices = *sources[i].vertices;
    const std::vector<uint32_t>& indices = *sources[i].indices;
    if (vertices.empty() || indices.empty()) continue;
    const uint64_t vertex_bytes = uint64_t(vertices.size()) * sizeof(Mesh_Vertex);
    const uint64_t index_bytes = uint64_t(indices.size()) * sizeof(uint32_t);
    // A mesh that exceeds the limit on its own can never fit, so it is logged and left out instead
    // of forcing a flush.
    if (vertex_bytes + index_bytes > max_bytes) {
      err_line("ERROR: mesh upload: mesh of " + std::to_string(vertices.size()) + " vertices is too large");
      continue;
    }
    // The transfer buffer would grow too large: what is staged goes first.
    if (bytes + vertex_bytes + index_bytes > max_bytes) {
      // With a limit of 100 and meshes of 60, 30 and 20 bytes, the first two are sent together as
      // 90, and the third starts a new group at offset 0.
      upload_staged(device, sources, bytes, staged, meshes);
      bytes = 0;
    }
    Staged_Mesh s{i, Mesh{}, static_cast<uint32_t>(bytes), static_cast<uint32_t>(vertex_bytes),
                  static_cast<uint32_t>(index_bytes)};
    s.mesh.vertex_buffer = gpu_create_buffer(device, {kGpuBufferUsageVertex, s.vertex_bytes});
    if (s.mesh.vertex_buffer) s.mesh.index_buffer = gpu_create_buffer(device, {kGpuBufferUsageIndex, s.index_bytes});
    // The index buffer is attempted only after the vertex buffer was made, so this one test covers
    // the failure of either.
    if (!s.mesh.index_buffer) {
      // A list of one, so that only this mesh is released and logged while those already staged go
      // on. There is no transfer buffer yet, hence the null.
      std::vector<Staged_Mesh> one{s};
      upload_failed(device, nullptr, one);
      continue;
    }
    s.mesh.index_count = static_cast<uint32_t>(indices.size());
    staged.push_back(s);
    // Between iterations bytes equals the total size of the staged meshes and so the offset of the
    // next one. A mesh that was skipped adds nothing and leaves no gap.
    bytes += vertex_bytes + index_bytes;
  }
  // Sends the last group, which never reached the limit inside the loop.
  upload_staged(device, sources, bytes, staged, meshes);
  return meshes;
}

Mesh mesh_upload(Gpu_Device* device, const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) {
  const Mesh_Source source{&vertices, &indices};
  // The result has one entry per source even without a device, so element 0 exists.
  return mesh_upload_batch(device, {&source, 1})[0];
}

void mesh_release(Gpu_Device* device, Mesh& mesh) {
  gpu_release_buffer(device, mesh.vertex_buffer);
  gpu_release_buffer(device, mesh.index_buffer);
  // Resets the caller's mesh, so its old buffer handles cannot be released twice through it.
  mesh = Mesh{};
}

// Gives storage without defined content: it has to be filled, for instance with
// texture_upload_rows, before it is sampled. Negative sizes are passed on as 0, and the caller
// owns the returned texture.
Gpu_Texture* texture_create_rgba8_unfilled(Gpu_Device* device, int width, int height) {
  if (!device) return nullptr;
  Gpu_Texture_Create_Info ti;
  ti.format = Gpu_Texture_Format::R8G8B8A8_UNORM;
  ti.usage = kGpuTextureUsageSampler;
  ti.width = width > 0 ? static_cast<uint32_t>(width) : 0;
  ti.height = height > 0 ? static_cast<uint32_t>(height) : 0;
  Gpu_Texture* texture = gpu_create_texture(device, ti);
  if (!texture) err_line(std::string("ERROR: create texture: ") + gpu_last_error());
  return texture;
}

// Copies blocks of full rows into one or more textures with a single submission. The call succeeds
// or fails as a whole, and no part is reported on its own.
bool texture_upload_rows(Gpu_Device* device, std::span<const Texture_Rows> parts, Gpu_Transfer_Buffer* staging,
                         uint64_t staging_bytes) {
  if (!device) return false;
  // Each part sits at its own offset of one transfer buffer (4-byte texels
  // keep every offset aligned).
  std::vector<uint64_t> offsets(parts.size(), 0);
  uint64_t bytes = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Texture_Rows& p = parts[i];
    // One invalid part rejects the whole call, before any GPU object is touched.
    if (!p.texture || !p.pixels || p.width <= 0 || p.rows <= 0 || p.y < 0) return false;
    offsets[i] = bytes;
    bytes += uint64_t(p.width) * uint64_t(p.rows) * 4;
  }
  // Zero bytes means that parts was empty. The upper limit comes from the 32-bit sizes and offsets
  // of the GPU calls.
  if (bytes == 0 || bytes > UINT32_MAX) return false;
  // The caller's staging buffer is cycled (a backing the GPU still reads
  // is not written), so its backings' memory is written again and again.
  const bool own = !staging || bytes > staging_bytes;
  // A caller's staging buffer that is missing or too small is replaced by a temporary one for this
  // call: 8 MiB of rows with 4 MiB of staging takes the temporary buffer.
  Gpu_Transfer_Buffer* tb =
      own ? gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, static_cast<uint32_t>(bytes)})
          : staging;
  auto* mapped = tb ? static_cast<uint8_t*>(gpu_map_transfer_buffer(device, tb, !own)) : nullptr;
  Gpu_Command_Buffer* cmd = mapped ? gpu_acquire_command_buffer(device) : nullptr;
  const auto release = [&] {
    // The caller's staging buffer is never released here; it stays with the caller for the next
    // call.
    if (own) gpu_release_transfer_buffer(device, tb);
  };
  if (!cmd) {
    // The staging buffer outlives this call, so it must not be left mapped when no command buffer
    // could be had.
    if (mapped) gpu_unmap_transfer_buffer(device, tb);
    release();
    return false;
  }
  for (size_t i = 0; i < parts.size(); ++i)
    std::memcpy(mapped + offsets[i], parts[i].pixels, size_t(parts[i].width) * size_t(parts[i].rows) * 4);
  gpu_unmap_transfer_buffer(device, tb);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  for (size_t i = 0; i < parts.size(); ++i) {
    const Texture_Rows& p = parts[i];
    Gpu_Texture_Transfer_Info src;
    src.transfer_buffer = tb;
    src.offset = static_cast<uint32_t>(offsets[i]);
    src.pixels_per_row = static_cast<uint32_t>(p.width);
    src.rows_per_layer = static_cast<uint32_t>(p.rows);
    Gpu_Texture_Region dst;
    dst.texture = p.texture;
    // Only the start row is set; the copy begins at the first column and covers width texels of
    // each row.
    dst.y = static_cast<uint32_t>(p.y);
    dst.w = static_cast<uint32_t>(p.width);
    dst.h = static_cast<uint32_t>(p.rows);
    gpu_upload_to_texture(copy, src, dst);
  }
  gpu_end_copy_pass(copy);
  const bool ok = gpu_submit_command_buffer(cmd);
  release();
  return ok;
}

std::vector<Gpu_Texture*> texture_create_rgba8_batch(Gpu_Device* device, std::span<const Texture_Source> sources) {
  std::vector<Gpu_Texture*> textures(sources.size(), nullptr);
  if (!device) return textures;
  std::vector<Texture_Rows> parts;
  for (size_t i = 0; i < sources.size(); ++i) {
    const Texture_Source& src = sources[i];
    // A source without pixels stays null in the result and does not stop the others; the same
    // holds for a texture that could not be created.
    if (!src.pixels) continue;
    textures[i] = texture_create_rgba8_unfilled(device, src.width, src.height);
    if (textures[i]) parts.push_back({textures[i], src.pixels, src.width, 0, src.height});
  }
  // One submission carries all the images, so when it fails none of them can be taken as filled,
  // and all are released and returned as null.
  if (parts.empty() || !texture_upload_rows(device, parts)) {
    for (Gpu_Texture*& t : textures) {
      gpu_release_texture(device, t);
      t = nullptr;
    }
  }
  return textures;
}

Gpu_Texture* texture_create_rgba8(Gpu_Device* device, const uint8_t* pixels, int width, int height) {
  const Texture_Source source{pixels, width, height};
  // One source always gives one result, null when the device, the pixels or a GPU step is missing.
  return texture_create_rgba8_batch(device, {&source, 1})[0];
}

void texture_release(Gpu_Device* device, Gpu_Texture* texture) { gpu_release_texture(device, texture); }
