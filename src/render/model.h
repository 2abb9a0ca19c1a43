// Static models: a .glb file flattened at load into one mesh per material,
// every node's transform baked into the vertices, kept in a process-wide
// cache for the rest of the run.
//
// Loading is two steps: gltf_parse_model turns the file into CPU vertex and
// index lists per material (no GPU, tested and fuzzed on its own), then
// gltf_png_texture uploads each group with its texture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "render/gltf.h"
#include "render/mesh.h"

struct Renderer;
struct Render_Frame;

// One drawable part (also used by the animated models).
struct Model_Mesh {
  Mesh mesh;
  Gpu_Texture* texture = nullptr;
  float base_color[4] = {1, 1, 1, 1};
  float metallic = 1;
  float roughness = 1;
  float emissive[3] = {0, 0, 0};
  float emissive_strength = 0;
};

struct Model {
  std::string name;
  std::vector<Model_Mesh> meshes;
  bool ok = false;
};

// One material's geometry, ready for upload. `material_index` is -1 for
// primitives that name no material (drawn with the default material).
struct Model_Group {
  int64_t material_index = -1;
  Gltf_Material material;
  std::vector<Mesh_Vertex> vertices;
  std::vector<uint32_t> indices;
};

// Model names from outside become file names: only [A-Za-z0-9_-], 1 to 63 bytes.
bool model_name_valid(std::string_view name);

// Node walk limits: depths 0 to 32 are walked, and one load's walk ends
// after 33 x node-count visits (a ladder of nodes listing the same child
// twice would otherwise double the work at every level).
constexpr int kModelMaxDepth = 32;
// Geometry one load may collect over all its materials; primitives past it
// are dropped, so a small file reusing a big mesh from many nodes (or
// spreading it over many materials) stays bounded: 128 MiB of vertices.
constexpr size_t kModelMaxVertices = size_t(1) << 22;
constexpr size_t kModelMaxIndices = size_t(3) << 22;

// Flattens an opened document into material groups, in draw order (no
// material first, then materials 0, 1, ...), each with at least one vertex
// and one index. False with "glTF: no meshes" or "glTF: no geometry" on
// stderr when there is nothing to draw. A primitive with an index at or past
// its vertex count is dropped; primitives naming an unknown material stay
// undrawn; a singular node matrix gives zero normals.
bool gltf_parse_model(const Gltf_Doc& doc, std::vector<Model_Group>& groups);

// One primitive of the file as a load sees it, worked out once however many
// nodes show its mesh: its accessors and what it would add.
struct Gltf_Primitive {
  int64_t material = -1;
  int64_t position = -1, normal = -1, texcoord = -1, indices = -1;  // accessor indices
  size_t vertex_count = 0;  // whole vertices
  size_t index_count = 0;   // indices it adds (its vertices in order when not indexed)
  bool indexed = false;
  int8_t indices_fit = -1;  // whether its indices stay below vertex_count; -1 not yet known
};

// The primitives of one load. Each mesh's list is read once; a primitive is
// checked against the load's limits before anything of it is read, its
// indices are checked once, and only what it adds is read. One that is
// refused will be refused again (the load's totals only grow), so the caller
// drops it from the list: showing a mesh from many nodes costs what the mesh
// adds, not nodes x what the file holds.
class Gltf_Primitives {
 public:
  explicit Gltf_Primitives(const Gltf_Doc& doc) : doc_(doc), index_max_(doc) {}
  // The primitives of element `mesh` of "meshes" that may still be taken, in
  // order: those that are objects with at least one whole vertex.
  std::vector<Gltf_Primitive>& of_mesh(int64_t mesh);
  // Appends the primitive's vertices (positions through `m`, normals through
  // `nm` and normalised) and indices to `g`, counting them into the load's
  // running totals. False, with nothing appended, when it has an index at or
  // past its vertex count or would pass the load's limits.
  bool append(Gltf_Primitive& p, const Mat4& m, const Mat4& nm, Model_Group& g, size_t& vertices, size_t& indices);

 private:
  const Gltf_Doc& doc_;
  Gltf_Index_Max index_max_;
  std::vector<std::vector<Gltf_Primitive>> meshes_;
  std::vector<bool> read_;
  std::vector<Gltf_Primitive> none_;  // what a missing mesh has
};

// Uploads one group and its embedded PNG (texture problems only leave the
// mesh untextured, with their line on stderr naming `model_path`).
Model_Mesh gltf_png_texture(Gpu_Device* device, const Model_Group& group, const std::string& model_path);

// The halves of gltf_png_texture for a load whose reading runs on another
// thread: the group's embedded PNG decoded (false, with its line on stderr
// when it does not decode, when the material has none), and the drawable
// part made of an uploaded mesh, its texture and the group's material.
bool model_group_image(const Model_Group& group, const std::string& model_path, Gltf_Image& out);
Model_Mesh model_mesh_of(const Gltf_Material& material, Mesh mesh, Gpu_Texture* texture);

// Hashes a model name of either text kind, so the caches find a name given
// as a view without making a text of it.
struct Model_Name_Hash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The bytes of a model file (at most kModelFileMaxBytes), for the static
// and the animated loader. A file that cannot be read is said once, as
// `line` followed by the path, by whichever loader tried it first, and is
// remembered until model_cache_destroy: neither loader tries it again.
std::optional<std::string> model_file_read(const std::string& path, std::string_view line);

// The cached model of this name, loading "assets/models/<name>.glb" on first
// use; a failed load is cached too and never retried. An invalid name gives
// a failed model without touching any file or the cache. The reference stays
// valid until model_cache_destroy.
const Model& model_get(Gpu_Device* device, std::string_view name);

// The cached model of this name, or null: nothing is loaded.
const Model* model_find(std::string_view name);

// Puts a model loaded elsewhere into the cache, as model_get would have. When
// the name is there already (loaded meanwhile), the new meshes are released
// and the cached entry stays.
const Model& model_cache_add(Gpu_Device* device, Model model);

// Model files the calling thread has read (or tried to), so a caller can tell
// that a step left the reading to another thread.
uint64_t model_files_read_here();

// Queues one lit draw per mesh, tint multiplied by each mesh's base colour.
void model_draw(Renderer& renderer, Render_Frame& frame, std::span<const Model_Mesh> meshes, const Mat4& model,
                const Vec4& tint);

// Releases the meshes' buffers and textures (also of the animated models).
void model_meshes_release(Gpu_Device* device, std::span<Model_Mesh> meshes);

// Releases every cached mesh and texture and empties the cache.
void model_cache_destroy(Gpu_Device* device);

// Files larger than this are not read.
constexpr size_t kModelFileMaxBytes = size_t(64) << 20;
