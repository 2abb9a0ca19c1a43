/*
 * Turns a .glb file into drawable parts and keeps the result by name. A load reads the file's
 * bytes, opens the document, walks the node tree multiplying transforms from the root down, and
 * collects transformed vertices into one group per material number before uploading each group.
 * Gltf_Primitives remembers what each mesh still has to offer, so repeated visits by the walk skip
 * what was refused earlier. The vertex and index totals in Walk run across all groups and limit
 * the whole load. Finished models, failed ones included, sit in a deque with a name index beside
 * it, while paths that could not be read are remembered separately under a lock.
 */
#include "render/model.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/core_assets.h"
#include "core/core_log.h"
#include "platform/fs.h"
#include "render/renderer.h"

using json = nlohmann::json;

// With no dot, slash or backslash accepted, a name stays a single path component when
// gltf_load_model builds its path.
bool model_name_valid(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The result refers to the stored list, and emit_mesh shrinks that list in place, so a later call
// for the same mesh returns only the primitives still worth trying. A missing mesh gets `none_`,
// cleared first because callers may write to what they receive.
std::vector<Gltf_Primitive>& Gltf_Primitives::of_mesh(int64_t mesh) {
  const json* meshes = gltf_json_get(doc_.json, "meshes");
  if (!meshes || !meshes->is_array() || mesh < 0 || uint64_t(mesh) >= meshes->size()) {
    none_.clear();
    return none_;
  }
  // Both vectors get their full size on the first valid request and are not resized again, so
  // references to the per-mesh lists stay good for the load.
  if (meshes_.empty()) meshes_.resize(meshes->size()), read_.resize(meshes->size());
  std::vector<Gltf_Primitive>& out = meshes_[size_t(mesh)];
  if (read_[size_t(mesh)]) return out;
  // Set before parsing, so a mesh without usable primitives is not parsed again; an empty list
  // alone could not tell "not read" from "nothing left".
  read_[size_t(mesh)] = true;
  const json* prims = gltf_json_get((*meshes)[size_t(mesh)], "primitives");
  if (!prims || !prims->is_array()) return out;
  static const json kNone;
  for (const json& prim : *prims) {
    if (!prim.is_object()) continue;
    const json* attrs_p = gltf_json_get(prim, "attributes");
    const json& attrs = attrs_p ? *attrs_p : kNone;
    Gltf_Primitive p;
    p.position = gltf_json_int(attrs, "POSITION", -1);
    // Integer division keeps whole vertices only: 11 floats give 3 vertices and the last two
    // floats are ignored.
    p.vertex_count = gltf_float_count(doc_, p.position) / 3;
    if (p.vertex_count == 0) continue;  // never adds anything
    p.material = gltf_json_int(prim, "material", -1);
    p.normal = gltf_json_int(attrs, "NORMAL", -1);
    p.texcoord = gltf_json_int(attrs, "TEXCOORD_0", -1);
    p.indices = gltf_json_int(prim, "indices", -1);
    const size_t index_count = gltf_index_count(doc_, p.indices);
    // An index accessor that yields no indices counts as not indexed, so the vertices are then
    // taken in order.
    p.indexed = index_count != 0;
    p.index_count = p.indexed ? index_count : p.vertex_count;
    out.push_back(p);
  }
  return out;
}

// Every refusal comes before the totals or the group change, so a false result leaves both as they
// were. `g` may already hold geometry from other nodes and meshes with the same material.
bool Gltf_Primitives::append(Gltf_Primitive& p, const Mat4& m, const Mat4& nm, Model_Group& g, size_t& vertices,
                             size_t& indices) {
  const size_t v_count = p.vertex_count;
  // These tests must come first: the next line subtracts unsigned totals, which would wrap if a
  // total were past its limit. With 4194300 vertices taken, 4 remain, and a primitive with 5 is
  // refused.
  if (vertices > kModelMaxVertices || indices > kModelMaxIndices) return false;
  if (v_count > kModelMaxVertices - vertices || p.index_count > kModelMaxIndices - indices) return false;
  // An index past the vertices would make the draw read outside its buffer.
  if (p.indexed && p.indices_fit < 0) p.indices_fit = index_max_.of(p.indices) < v_count;
  // By now `indices_fit` is 0 or 1, as the line above has replaced -1. With 24 vertices a highest
  // index of 23 passes and 24 is refused.
  if (p.indexed && !p.indices_fit) return false;
  // Only the values of whole vertices are used.
  const std::vector<float> pos = gltf_read_floats(doc_, p.position, 3 * v_count);
  // Normals and texture coordinates may be absent or shorter than the positions, so the loop
  // checks their size per vertex; a vertex without them keeps zeros. Positions need no such check
  // because `vertex_count` was derived from their own length.
  const std::vector<float> nrm = gltf_read_floats(doc_, p.normal, 3 * v_count);
  const std::vector<float> uv = gltf_read_floats(doc_, p.texcoord, 2 * v_count);
  vertices += v_count;
  indices += p.index_count;
  // Indices in the file count from the primitive's own first vertex, so they are shifted by what
  // the group already holds: with 24 vertices present, index 5 becomes 29. It must be taken before
  // the loop adds vertices.
  const uint32_t base = uint32_t(g.vertices.size());
  for (size_t v = 0; v < v_count; ++v) {
    Mesh_Vertex out{};
    const Vec3 q = mat4_transform_point(m, Vec3{pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]});
    Vec3 n{0, 0, 0};
    if (nrm.size() >= 3 * (v + 1)) n = normalize(mat4_transform_dir(nm, Vec3{nrm[3 * v], nrm[3 * v + 1], nrm[3 * v + 2]}));
    out.pos[0] = q.x, out.pos[1] = q.y, out.pos[2] = q.z;
    out.normal[0] = n.x, out.normal[1] = n.y, out.normal[2] = n.z;
    if (uv.size() >= 2 * (v + 1)) out.uv[0] = uv[2 * v], out.uv[1] = uv[2 * v + 1];
    g.vertices.push_back(out);
  }
  if (!p.indexed) {
    for (size_t v = 0; v < v_count; ++v) g.indices.push_back(base + uint32_t(v));
  } else {
    for (uint32_t k : gltf_read_indices(doc_, p.indices)) g.indices.push_back(base + k);
  }
  return true;
}

namespace {

// A node as the walk uses it, read from the JSON once: a node shown through
// many parents is visited many times.
struct Walk_Node {
  Mat4 local;
  bool object = false;
  int64_t mesh = -1;              // an element of "meshes", or -1
  std::vector<int64_t> children;  // the entries that name a node
};

// State of one load's walk, shared by all recursive visits. `groups` is keyed by the material
// number as the file gives it, so it can hold numbers that match no material.
struct Walk {
  Gltf_Primitives prims;
  std::vector<Walk_Node> nodes;
  int64_t visits_left = 0;
  // Set once a visited node names an existing mesh, even if none of its primitives is taken; it
  // decides whether gltf_parse_model falls back to placing the meshes without nodes.
  bool emitted = false;
  size_t vertices = 0;  // collected so far over all groups
  size_t indices = 0;
  std::map<int64_t, Model_Group> groups;
};

// Inverse transpose of the upper-left 3 x 3 (cofactors over the
// determinant), as a Mat4 with a zero last row and column. A singular matrix
// gives all zeros, so its normals come out zero instead of non-finite.
Mat4 normal_matrix(const Mat4& m) {
  // For a scale of (2, 1, 1) the diagonal cofactors are 1, 2, 2 and the determinant is 2, giving
  // (0.5, 1, 1): normals shrink along the stretched axis, which keeps them perpendicular to the
  // surface.
  const float a = m.at(0, 0), b = m.at(0, 1), c = m.at(0, 2);
  const float d = m.at(1, 0), e = m.at(1, 1), f = m.at(1, 2);
  const float g = m.at(2, 0), h = m.at(2, 1), i = m.at(2, 2);
  // Cofactors: C(r, c); the inverse transpose is C / det.
  const float cof[3][3] = {{e * i - f * h, -(d * i - f * g), d * h - e * g},
                           {-(b * i - c * h), a * i - c * g, -(a * h - b * g)},
                           {b * f - c * e, -(a * f - c * d), a * e - b * d}};
  const float det = a * cof[0][0] + b * cof[0][1] + c * cof[0][2];
  Mat4 n;
  if (det == 0 || !std::isfinite(det)) return n;
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) n.at(r, col) = cof[r][col] / det;
  }
  return n;
}

// Compacts the mesh's list while walking it: kept primitives move to the front and refused ones
// fall away, so A, B, C with B refused becomes A, C for the next node. `kept` never passes the
// current element, so nothing unvisited is overwritten. Once the vertex limit is reached the list
// is emptied, and later visits return at the first test.
void emit_mesh(Walk& w, int64_t mesh, const Mat4& m) {
  std::vector<Gltf_Primitive>& prims = w.prims.of_mesh(mesh);
  if (prims.empty()) return;
  const Mat4 nm = normal_matrix(m);
  size_t kept = 0;
  for (Gltf_Primitive& p : prims) {
    if (w.vertices >= kModelMaxVertices) break;  // for good: nothing more is taken
    // The lookup creates the material's group even when append then refuses, so empty groups can
    // exist; gltf_parse_model skips them. Copying `p` back also keeps its `indices_fit` result.
    if (w.prims.append(p, m, nm, w.groups[p.material], w.vertices, w.indices)) prims[kept++] = p;
  }
  prims.resize(w.vertices >= kModelMaxVertices ? 0 : kept);
}

const json* array_element(const json* arr, int64_t index) {
  if (!arr || !arr->is_array() || index < 0 || uint64_t(index) >= arr->size()) return nullptr;
  return &(*arr)[size_t(index)];
}

// A "matrix" of exactly 16 elements wins over translation, rotation and scale. glTF lists it
// column by column, and it is copied in that order without a transpose. Otherwise missing parts
// keep the identity defaults, the rotation being x, y, z, w.
Mat4 node_local_matrix(const json& node) {
  const json* mat = gltf_json_get(node, "matrix");
  if (mat && mat->is_array() && mat->size() == 16) {
    Mat4 out;
    for (size_t i = 0; i < 16; ++i) out.m[i] = gltf_json_float(&(*mat)[i], 0);
    return out;
  }
  float t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  gltf_node_floats(node, "translation", t, 3);
  gltf_node_floats(node, "rotation", r, 4);
  gltf_node_floats(node, "scale", s, 3);
  return mat4_from_trs(Trs{{t[0], t[1], t[2]}, {r[0], r[1], r[2], r[3]}, {s[0], s[1], s[2]}});
}

// Gives one entry per element of "nodes", even for elements that are not objects, so that child
// and root numbers index the result directly. A mesh number outside "meshes" stays -1 and so does
// not count as emitted.
std::vector<Walk_Node> walk_nodes(const json* nodes, const json* meshes) {
  std::vector<Walk_Node> out(nodes->size());
  const int64_t n = int64_t(nodes->size());
  for (size_t i = 0; i < out.size(); ++i) {
    const json& node = (*nodes)[i];
    Walk_Node& w = out[i];
    w.local = node_local_matrix(node);
    w.object = node.is_object();
    if (const json* mesh = gltf_json_get(node, "mesh"); mesh && mesh->is_number()) {
      const int64_t k = gltf_json_int(mesh, -1);
      if (array_element(meshes, k)) w.mesh = k;
    }
    const json* children = gltf_json_get(node, "children");
    if (!children || !children->is_array()) continue;
    for (const json& c : *children) {
      // Other entries are walked to nothing.
      const int64_t k = c.is_number() ? gltf_json_int(&c, -1) : -1;
      if (k >= 0 && k < n) w.children.push_back(k);
    }
  }
  return out;
}

// Depth first, a node's mesh before its children. A cycle needs no detection because depth and the
// visit budget both end it: a lone node listing itself as child is visited at depths 0 to 32, 33
// times.
void gltf_walk_node(Walk& w, int64_t index, const Mat4& parent, int depth) {
  if (index < 0 || uint64_t(index) >= w.nodes.size() || depth > kModelMaxDepth || w.visits_left <= 0) return;
  --w.visits_left;
  const Walk_Node& node = w.nodes[size_t(index)];
  const Mat4 world = parent * node.local;
  if (!node.object) return;
  if (node.mesh >= 0) {
    emit_mesh(w, node.mesh, world);
    w.emitted = true;
  }
  if (depth == kModelMaxDepth) return;  // the children lie past the depth limit
  for (int64_t c : node.children) {
    gltf_walk_node(w, c, world, depth + 1);
    // Leaves at once when the budget is spent, instead of stepping through the rest of each long
    // child list on the way back up.
    if (w.visits_left <= 0) return;
  }
}

}  // namespace

bool gltf_parse_model(const Gltf_Doc& doc, std::vector<Model_Group>& groups) {
  groups.clear();
  const std::vector<Gltf_Material> materials = gltf_parse_materials(doc);
  const json* meshes = gltf_json_get(doc.json, "meshes");
  if (!meshes) {
    gltf_error(doc, "glTF: no meshes");
    return false;
  }
  Walk w{Gltf_Primitives(doc), {}, 0, false, 0, 0, {}};
  const json* nodes = gltf_json_get(doc.json, "nodes");
  const bool have_nodes = nodes && nodes->is_array() && !nodes->empty();
  if (have_nodes) {
    w.nodes = walk_nodes(nodes, meshes);
    const int64_t n = int64_t(w.nodes.size());
    // Enough for any plain tree even when every node serves as a root: a node is then reached once
    // from itself and once from each ancestor within 32 levels, at most 33 times. A chain of 3
    // nodes takes 1 + 2 + 3 = 6 visits of its 99.
    w.visits_left = (kModelMaxDepth + 1) * n;
    std::vector<int64_t> roots;
    const json* scenes = gltf_json_get(doc.json, "scenes");
    if (scenes && scenes->is_array() && !scenes->empty()) {
      const json* scene = array_element(scenes, gltf_json_int(doc.json, "scene", 0));
      // A scene number out of range falls back to the first scene.
      if (!scene) scene = &(*scenes)[0];
      const json* list = gltf_json_get(*scene, "nodes");
      if (list && list->is_array()) {
        for (const json& r : *list) {
          // Out-of-range numbers are kept here and rejected by gltf_walk_node; since they fill
          // `roots`, they also prevent the fallback to every node.
          if (r.is_number()) roots.push_back(gltf_json_int(&r, -1));
        }
      }
    }
    if (roots.empty()) {
      for (int64_t i = 0; i < n; ++i) roots.push_back(i);
    }
    for (int64_t r : roots) gltf_walk_node(w, r, mat4_identity(), 0);
  }
  // Places each mesh once, untransformed, when there are no nodes or no visited node named an
  // existing mesh. Meshes that were shown but had every primitive refused do not come back this
  // way.
  if ((!have_nodes || !w.emitted) && meshes->is_array()) {
    for (size_t i = 0; i < meshes->size(); ++i) emit_mesh(w, int64_t(i), mat4_identity());
  }
  // Material -1 first, then each known material; groups of unknown
  // materials are never visited, so they stay undrawn.
  for (int64_t k = -1; k < int64_t(materials.size()); ++k) {
    auto it = w.groups.find(k);
    if (it == w.groups.end() || it->second.vertices.empty() || it->second.indices.empty()) continue;
    Model_Group& g = it->second;
    g.material_index = k;
    if (k >= 0) {
      g.material = materials[size_t(k)];
    } else {
      g.material = Gltf_Material{};
      g.material.emissive_strength = 0;
    }
    groups.push_back(std::move(g));
  }
  if (groups.empty()) {
    gltf_error(doc, "glTF: no geometry");
    return false;
  }
  return true;
}

bool model_group_image(const Model_Group& group, const std::string& model_path, Gltf_Image& out) {
  return !group.material.image.empty() && gltf_png_decode(group.material.image, model_path, out);
}

Model_Mesh model_mesh_of(const Gltf_Material& m, Mesh mesh, Gpu_Texture* texture) {
  Model_Mesh out;
  out.mesh = mesh;
  out.texture = texture;
  std::copy(std::begin(m.base_color), std::end(m.base_color), out.base_color);
  out.metallic = m.metallic;
  out.roughness = m.roughness;
  std::copy(std::begin(m.emissive), std::end(m.emissive), out.emissive);
  out.emissive_strength = m.emissive_strength;
  return out;
}

// A failed mesh upload still yields a part, holding an empty Mesh, so the parts match the groups
// one to one.
Model_Mesh gltf_png_texture(Gpu_Device* device, const Model_Group& group, const std::string& model_path) {
  const Mesh mesh = mesh_upload(device, group.vertices, group.indices);
  Gpu_Texture* texture = nullptr;
  Gltf_Image image;
  if (model_group_image(group, model_path, image))
    texture = texture_create_rgba8(device, image.rgba.data(), image.width, image.height);
  return model_mesh_of(group.material, mesh, texture);
}

namespace {

// Entries never move when the cache grows: callers hold references. Names
// are found through the index, so a lookup costs the same however many
// names a server has had the game look up.
std::deque<Model> model_cache;
// Points into `model_cache`, so the two must be filled and cleared together. Neither has a lock:
// calls that use the cache must not overlap on different threads.
std::unordered_map<std::string, const Model*, Model_Name_Hash, std::equal_to<>> model_index;

// Model files that could not be read, by path, for both loaders (and for
// a load on the loader thread, hence the lock).
std::mutex unreadable_lock;
std::unordered_set<std::string> unreadable_model_files;
thread_local uint64_t files_read_here = 0;

// The load itself; `out.ok` tells the result.
void gltf_load_model(Gpu_Device* device, Model& out) {
  const std::string path = asset_path("assets/models/" + out.name + ".glb");
  std::optional<std::string> bytes = model_file_read(path, "glTF: cannot read ");
  // Each early return leaves `ok` false and no meshes in an entry that model_get has already
  // cached.
  if (!bytes) return;
  Gltf_Doc doc;
  if (!gltf_open(*bytes, doc, path)) return;
  std::vector<Model_Group> groups;
  if (!gltf_parse_model(doc, groups)) return;
  for (const Model_Group& g : groups) out.meshes.push_back(gltf_png_texture(device, g, path));
  // Says that the file was read and parsed, not that the uploads worked: with a null device `ok`
  // is true and the meshes are empty.
  out.ok = true;
}

}  // namespace

std::optional<std::string> model_file_read(const std::string& path, std::string_view line) {
  {
    // Held only for the lookup, so a slow read on one thread does not block the other.
    std::lock_guard<std::mutex> lock(unreadable_lock);
    if (unreadable_model_files.contains(path)) return std::nullopt;
  }
  // Counts failed reads too, but not paths refused above from memory.
  ++files_read_here;
  // One byte past the limit tells a larger file without reading all of it.
  std::optional<std::string> bytes = fs_util::read_file(path, kModelFileMaxBytes + 1);
  // A file of exactly 67108864 bytes is accepted; one byte more is treated like an unreadable file
  // and remembered as such.
  if (bytes && bytes->size() <= kModelFileMaxBytes) return bytes;
  std::lock_guard<std::mutex> lock(unreadable_lock);
  // (Said once, also when both threads tried it.)
  if (unreadable_model_files.insert(path).second) err_line(std::string(line) + path);
  return std::nullopt;
}

uint64_t model_files_read_here() { return files_read_here; }

// The entry joins the cache and the index before the load runs, which is what makes a failure
// stick. Its name must be set first, as both the index key and the file path come from it. All
// invalid names share one static failed model.
const Model& model_get(Gpu_Device* device, std::string_view name) {
  static const Model kRefused;
  if (!model_name_valid(name)) return kRefused;
  if (const Model* had = model_find(name)) return *had;
  Model& m = model_cache.emplace_back();
  m.name = std::string(name);
  model_index.emplace(m.name, &m);
  gltf_load_model(device, m);
  return m;
}

// A non-null result may be a failed load, so callers still need to look at `ok`.
const Model* model_find(std::string_view name) {
  auto found = model_index.find(name);
  return found == model_index.end() ? nullptr : found->second;
}

// Takes over the handles in `model`: they end up either in the cache or released here, so the
// caller must not release them as well.
const Model& model_cache_add(Gpu_Device* device, Model model) {
  if (const Model* had = model_find(model.name)) {
    model_meshes_release(device, model.meshes);
    return *had;
  }
  Model& m = model_cache.emplace_back(std::move(model));
  // Uses the stored entry's name, because `model` has been moved from.
  model_index.emplace(m.name, &m);
  return m;
}

// The tint's alpha is multiplied too: 0.5 with a base alpha of 0.8 draws at 0.4. A failed model
// has no meshes and so queues nothing.
void model_draw(Renderer& renderer, Render_Frame& frame, std::span<const Model_Mesh> meshes, const Mat4& model,
                const Vec4& tint) {
  for (const Model_Mesh& mm : meshes) {
    const Vec4 t{tint.x * mm.base_color[0], tint.y * mm.base_color[1], tint.z * mm.base_color[2],
                 tint.w * mm.base_color[3]};
    draw_mesh_lit(renderer, frame, mm.mesh, model, t, mm.metallic, mm.roughness, mm.emissive_strength, mm.texture,
                  Vec3{mm.emissive[0], mm.emissive[1], mm.emissive[2]}, false, 0, Vec4{0, 0, 0, 0}, 0);
  }
}

void model_meshes_release(Gpu_Device* device, std::span<Model_Mesh> meshes) {
  for (Model_Mesh& mm : meshes) {
    mesh_release(device, mm.mesh);
    texture_release(device, mm.texture);
    // mesh_release zeroes its own record, but the texture is passed as a bare pointer and must be
    // cleared here, so that no part keeps a released handle.
    mm.texture = nullptr;
  }
}

// Handles are released before the records holding them are cleared. Every reference or pointer to
// a cached model is invalid afterwards, and files that could not be read may be tried again.
void model_cache_destroy(Gpu_Device* device) {
  for (Model& m : model_cache) model_meshes_release(device, m.meshes);
  model_cache.clear();
  model_index.clear();
  std::lock_guard<std::mutex> lock(unreadable_lock);
  unreadable_model_files.clear();
}
