// Meshes (vertex + index buffer pairs), the primitive generators, RGBA8
// textures. mesh_upload and the texture_create_rgba8 functions are the only
// makers of meshes and RGBA8 textures in the game.
//
// Every GPU entry point accepts a null device and then creates nothing (an
// empty Mesh, a null texture), so scenes can be built without a GPU.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/core_vertex.h"
#include "gpu/gpu_handles.h"

// A value; the owner releases it with mesh_release (the gpu layer defers the
// actual release until the GPU has finished every frame that may draw it).
struct Mesh {
  Gpu_Buffer* vertex_buffer = nullptr;
  Gpu_Buffer* index_buffer = nullptr;
  uint32_t index_count = 0;
};

inline bool mesh_valid(const Mesh& m) { return m.vertex_buffer && m.index_buffer && m.index_count > 0; }

// Uploads into a new Mesh. An empty vertex or index list uploads nothing and
// gives an empty Mesh (failure), so a malformed model never ends the game.
Mesh mesh_upload(Gpu_Device* device, const std::vector<Mesh_Vertex>& vertices, const std::vector<uint32_t>& indices);

// Uploads several meshes as mesh_upload does each, in one submission through
// one transfer buffer of at most `max_bytes` (a larger batch is split into
// several submissions; a mesh larger than that fails). The meshes come back
// in the order of `sources`; each failure costs only its own mesh, except
// that a failed transfer buffer or submission fails every mesh it carries.
std::vector<Mesh> mesh_upload_batch(Gpu_Device* device, std::span<const Mesh_Source> sources,
                                    uint64_t max_bytes = UINT32_MAX);
void mesh_release(Gpu_Device* device, Mesh& mesh);  // zeroes the record

// CPU-side primitive geometry (what the generators upload).
void cube_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices);
void sphere_geometry(int segments, int rings, std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices);
void cylinder_geometry(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices);

Mesh generate_cube_vertices(Gpu_Device* device);
Mesh generate_sphere_vertices(Gpu_Device* device, int segments, int rings);
Mesh generate_cylinder_vertices(Gpu_Device* device);

// R8G8B8A8 texture from width x height x 4 bytes, rows top to bottom; null on failure.
Gpu_Texture* texture_create_rgba8(Gpu_Device* device, const uint8_t* pixels, int width, int height);
// Several of them through one transfer buffer and one submission, in the
// order of `sources`; each that cannot be made is null (a failed transfer
// buffer or submission fails them all).
struct Texture_Source {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};
std::vector<Gpu_Texture*> texture_create_rgba8_batch(Gpu_Device* device, std::span<const Texture_Source> sources);
// An R8G8B8A8 texture whose texels are set later, by texture_upload_rows;
// null on failure.
Gpu_Texture* texture_create_rgba8_unfilled(Gpu_Device* device, int width, int height);
// Rows y to y + rows - 1 of such a texture, `width` its width, from `pixels`
// (rows x width x 4 bytes, top to bottom).
struct Texture_Rows {
  Gpu_Texture* texture = nullptr;
  const uint8_t* pixels = nullptr;
  int width = 0;
  int y = 0;
  int rows = 0;
};
// Uploads several such parts through one transfer buffer and one
// submission; false, having uploaded none, when a part is empty or the
// transfer buffer or the submission fails (or there is no device). The
// transfer buffer is `staging` (of `staging_bytes`, the caller's, cycled)
// when the parts fit it, else one made for the call.
bool texture_upload_rows(Gpu_Device* device, std::span<const Texture_Rows> parts,
                         Gpu_Transfer_Buffer* staging = nullptr, uint64_t staging_bytes = 0);
void texture_release(Gpu_Device* device, Gpu_Texture* texture);
