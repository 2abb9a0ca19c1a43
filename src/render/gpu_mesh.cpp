/*
 * Builds a cube, a sphere and a cylinder of unit size around the origin as indexed triangle lists
 * on the CPU, and copies such lists, or RGBA8 pixels, into GPU memory. The generators fill two
 * vectors; mesh_upload packs both into one transfer buffer, records a copy for each and submits
 * them together. The mesh it returns holds only the vertex buffer, the index buffer and the index
 * count. Meshes go back through mesh_release and textures through texture_release, with the same
 * device that made them.
 */
#include "render/gpu_mesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_log.h"
#include "core/core_math.h"
#include "gpu/gpu.h"

namespace {

void push(std::vector<Mesh_Vertex>& v, Vec3 p, Vec3 n, float u, float t) {
  v.push_back(Mesh_Vertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, t}});
}

}  // namespace

// Each face gets four vertices of its own, 24 in all, because a corner shared by three faces needs
// three different normals. The output vectors are emptied first, so a caller can reuse them.
void cube_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  struct Face {
    Vec3 n, u, v;
  };
  // In every row u x v equals n. The corner order used below is therefore counter-clockwise seen
  // from outside on all six faces; a new or changed row has to keep this or its face turns inside
  // out.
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
    // Two triangles over the face's four vertices. For k = 2 the base is 8, which gives 8, 9, 10
    // and 8, 10, 11.
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(4 * k + i);
  }
}

// Walks a grid of latitude rows from the +y pole down to the -y pole. A segment or ring count
// below 1 leaves both vectors empty, which mesh_upload turns into an empty mesh.
void sphere_geometry(int segments, int rings, std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  if (segments < 1 || rings < 1) return;
  for (int j = 0; j <= rings; ++j) {
    float v = float(j) / float(rings);
    float theta = v * kPiF;
    // Runs to i == segments inclusive: the last column repeats the positions of the first but
    // carries u = 1 instead of 0, so the texture does not run backwards across the seam.
    for (int i = 0; i <= segments; ++i) {
      float u = float(i) / float(segments);
      float phi = u * 2.0f * kPiF;
      Vec3 n{std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      push(vertices, n * 0.5f, n, u, v);
    }
  }
  // Vertices per row, one more than the segments because of the repeated seam column.
  const uint32_t w = uint32_t(segments) + 1;
  for (uint32_t j = 0; j < uint32_t(rings); ++j)
    for (uint32_t i = 0; i < uint32_t(segments); ++i) {
      uint32_t a = j * w + i;
      // With 4 segments w is 5, so j = 1, i = 2 gives a = 7 and the triangles 7, 8, 12 and 8, 13,
      // 12, counter-clockwise from outside. In the first and last row one triangle of each pair
      // has no area, since the whole pole row lies in one point.
      for (uint32_t x : {a, a + 1, a + w, a + 1, a + w + 1, a + w}) indices.push_back(x);
    }
}

// The index loops below rely on the order in which the vertices are pushed: 0-24 lower side ring,
// 25-49 upper side ring, 50 top centre, 51 bottom centre, 52-76 top rim, 77-101 bottom rim. The
// rims repeat the positions of the side rings because the caps need normals along y while the
// sides need radial ones.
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
  // The cap texture coordinates map the disc onto a circle of radius 0.5 around (0.5, 0.5), so the
  // centre vertices carry exactly that middle.
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), 0.5f, 0.5f * std::sin(phi(i))}, {0, 1, 0}, 0.5f + 0.5f * std::cos(phi(i)),
         0.5f + 0.5f * std::sin(phi(i)));
  for (int i = 0; i <= 24; ++i)
    push(vertices, {0.5f * std::cos(phi(i)), -0.5f, 0.5f * std::sin(phi(i))}, {0, -1, 0}, 0.5f + 0.5f * std::cos(phi(i)),
         0.5f + 0.5f * std::sin(phi(i)));
  for (uint32_t i = 0; i < 24; ++i)
    for (uint32_t x : {i, i + 25, i + 1, i + 1, i + 25, i + 26}) indices.push_back(x);
  for (uint32_t i = 0; i < 24; ++i) {
    // The top fan takes the next rim vertex before the current one and the bottom fan the other
    // way round, because the same angular direction looks reversed from below. Both caps then face
    // outwards.
    for (uint32_t x : {50u, 53 + i, 52 + i}) indices.push_back(x);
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

// A GPU step of mesh_upload failed. With the device lost nothing can be drawn
// any more and the program stops; any other failure (such as memory running
// out) costs only this mesh.
Mesh mesh_upload_failed(Gpu_Device* device, Gpu_Buffer* vb, Gpu_Buffer* ib, Gpu_Transfer_Buffer* tb) {
  // Copied before the releases below, so the log names the step that failed and not a later GPU
  // call.
  const std::string reason = gpu_last_error();
  gpu_release_transfer_buffer(device, tb);
  gpu_release_buffer(device, vb);
  gpu_release_buffer(device, ib);
  err_line("ERROR: mesh upload: " + reason);
  if (gpu_device_lost(device)) std::exit(1);
  return Mesh{};
}

}  // namespace

Mesh mesh_upload(Gpu_Device* device, const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices) {
  if (!device || vertices.empty() || indices.empty()) return Mesh{};
  // Sizes are added up in 64 bits and compared with UINT32_MAX before they are narrowed, since the
  // GPU calls take 32-bit sizes and a wrapped sum would make the buffers too small for the memcpy
  // calls.
  const uint64_t vertex_bytes = uint64_t(vertices.size()) * sizeof(Mesh_Vertex);
  const uint64_t index_bytes = uint64_t(indices.size()) * sizeof(uint32_t);
  if (vertex_bytes + index_bytes > UINT32_MAX) {
    err_line("ERROR: mesh upload: mesh of " + std::to_string(vertices.size()) + " vertices is too large");
    return Mesh{};
  }
  Gpu_Buffer* vb = gpu_create_buffer(device, {kGpuBufferUsageVertex, static_cast<uint32_t>(vertex_bytes)});
  // Each creation runs only when the one before it succeeded, so a single test of tb covers all
  // three, and the failure path receives null for whatever was not made.
  Gpu_Buffer* ib = vb ? gpu_create_buffer(device, {kGpuBufferUsageIndex, static_cast<uint32_t>(index_bytes)}) : nullptr;
  Gpu_Transfer_Buffer* tb =
      ib ? gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, static_cast<uint32_t>(vertex_bytes + index_bytes)})
         : nullptr;
  if (!tb) return mesh_upload_failed(device, vb, ib, tb);
  auto* p = static_cast<uint8_t*>(gpu_map_transfer_buffer(device, tb, false));
  if (!p) return mesh_upload_failed(device, vb, ib, tb);
  std::memcpy(p, vertices.data(), vertex_bytes);
  // The indices start right behind the vertices; the second upload uses vertex_bytes as its source
  // offset for the same reason.
  std::memcpy(p + vertex_bytes, indices.data(), index_bytes);
  gpu_unmap_transfer_buffer(device, tb);
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device);
  if (!cmd) return mesh_upload_failed(device, vb, ib, tb);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  gpu_upload_to_buffer(copy, {tb, 0}, {vb, 0, static_cast<uint32_t>(vertex_bytes)}, false);
  gpu_upload_to_buffer(copy, {tb, static_cast<uint32_t>(vertex_bytes)}, {ib, 0, static_cast<uint32_t>(index_bytes)}, false);
  gpu_end_copy_pass(copy);
  if (!gpu_submit_command_buffer(cmd)) return mesh_upload_failed(device, vb, ib, tb);
  gpu_release_transfer_buffer(device, tb);
  return Mesh{vb, ib, static_cast<uint32_t>(indices.size())};
}

void mesh_release(Gpu_Device* device, Mesh& mesh) {
  gpu_release_buffer(device, mesh.vertex_buffer);
  gpu_release_buffer(device, mesh.index_buffer);
  // Clearing the handles keeps a later release or draw from using buffers that are gone.
  mesh = Mesh{};
}

Gpu_Texture* texture_create_rgba8(Gpu_Device* device, const uint8_t* pixels, int width, int height) {
  if (!device) return nullptr;
  Gpu_Texture_Create_Info ti;
  ti.format = Gpu_Texture_Format::R8G8B8A8_UNORM;
  ti.usage = kGpuTextureUsageSampler;
  // A negative size becomes 0 here; cast directly, -1 would turn into 4294967295.
  ti.width = width > 0 ? static_cast<uint32_t>(width) : 0;
  ti.height = height > 0 ? static_cast<uint32_t>(height) : 0;
  Gpu_Texture* texture = gpu_create_texture(device, ti);
  if (!texture) {
    err_line(std::string("ERROR: create texture: ") + gpu_last_error());
    return nullptr;
  }
  // Four bytes per texel, so 256 x 128 needs 131072. Even two sides of 2147483647 stay below the
  // 64-bit limit, so the comparison with UINT32_MAX sees the true size.
  const uint64_t bytes = uint64_t(ti.width) * ti.height * 4;
  Gpu_Transfer_Buffer* tb = (pixels && bytes <= UINT32_MAX)
                                ? gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, static_cast<uint32_t>(bytes)})
                                : nullptr;
  void* p = tb ? gpu_map_transfer_buffer(device, tb, false) : nullptr;
  // Another chain in which every step needs the one before, so a null cmd also stands for missing
  // pixels, too many bytes or a failed map.
  Gpu_Command_Buffer* cmd = p ? gpu_acquire_command_buffer(device) : nullptr;
  if (!cmd) {
    gpu_release_transfer_buffer(device, tb);
    gpu_release_texture(device, texture);
    return nullptr;
  }
  std::memcpy(p, pixels, bytes);
  gpu_unmap_transfer_buffer(device, tb);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  Gpu_Texture_Transfer_Info src;
  src.transfer_buffer = tb;
  // Row length and row count equal the image size: the pixels are tightly packed, without padding
  // at the row ends.
  src.pixels_per_row = ti.width;
  src.rows_per_layer = ti.height;
  Gpu_Texture_Region dst;
  dst.texture = texture;
  dst.w = ti.width;
  dst.h = ti.height;
  gpu_upload_to_texture(copy, src, dst);
  gpu_end_copy_pass(copy);
  const bool ok = gpu_submit_command_buffer(cmd);
  gpu_release_transfer_buffer(device, tb);
  if (!ok) {
    gpu_release_texture(device, texture);
    return nullptr;
  }
  return texture;
}

void texture_release(Gpu_Device* device, Gpu_Texture* texture) { gpu_release_texture(device, texture); }
