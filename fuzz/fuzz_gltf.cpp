// .glb model files: any bytes must open, flatten, read as an animated model,
// pose and decode their textures without a fault, and what flattens must only
// index its own vertices.
//
// An input that starts with "GEN1" is not a file but the recipe of a large
// one, built here with the glTF writer: up to 12,000 nodes (flat, chained,
// a ladder of shared children, or children from the bytes) showing a few
// meshes whose primitives share large accessors, index data past the
// vertices read by many accessors over one view, and a clip of many
// channels sharing one sampler. Byte mutations alone never grow a file that
// far, and that is where the loading cost used to grow with nodes x
// accessor size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_recipe.h"
#include "gltf_writer.h"
#include "render/anim_model.h"
#include "render/gltf.h"
#include "render/model.h"

namespace {

// What is taken (and so copied once per node visit) stays small: positions
// of 3 to 6 vertices, and at most 12,000 node visits, or 400 nodes where a
// node can be reached along many paths (33 visits each at most). What is
// refused is large: a position accessor of up to 40,000 vertices whose
// primitives always index past it, through up to 200 accessors over one
// index view. Normals and texture coordinates of the small primitives read
// the large accessors, of which only the start is used.
std::string generated_file(Fuzz_Recipe r) {
  glb_writer::Builder b;
  const size_t vertex_count = 3 + r.u16() % 40000;
  std::vector<float> positions(3 * vertex_count);
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = float(i % 101) * 0.25f;
  const int64_t big = b.add_floats(positions, 3);
  const int64_t big_uv = b.add_floats(std::vector<float>(positions.begin(), positions.begin() + 2 * vertex_count), 2);
  const size_t small_count = 3 + r.byte() % 4;
  const int64_t small = b.add_floats(std::vector<float>(positions.begin(), positions.begin() + 3 * small_count), 3);
  // The small primitives' indices: within their vertices, or one past.
  std::vector<uint32_t> small_indices;
  for (size_t i = 0; i < small_count; ++i) small_indices.push_back(uint32_t(i));
  const int64_t small_fit = b.add_indices(small_indices);
  small_indices.back() = uint32_t(small_count);
  const int64_t small_past = b.add_indices_u16(std::vector<uint16_t>(small_indices.begin(), small_indices.end()));
  // One index view of 32-bit values, each at or past the large vertex
  // count, read by many accessors at different offsets, counts and widths
  // (16-bit reads of it see the halves of those values).
  const size_t index_count = 3 + r.u16() % 60000;
  std::string index_bytes(4 * index_count, '\0');
  for (size_t i = 0; i < index_count; ++i) {
    const uint32_t v = uint32_t(vertex_count + i % 7);
    std::memcpy(&index_bytes[4 * i], &v, 4);
  }
  const bool strided = r.byte() % 2;
  const int64_t index_view = b.add_view(index_bytes, strided ? 8 : 0);
  std::vector<int64_t> index_accessors;
  for (uint32_t k = 1 + r.byte() % 200; k > 0; --k) {
    // Each stays inside the view: an accessor that runs past it reads as
    // no indices, and its primitive would be taken whole at every visit.
    const int64_t offset = 4 * int64_t(r.u16() % std::min<size_t>(64, index_count));
    const int64_t width = r.byte() % 3 ? 4 : 2;
    const int64_t step = strided ? 8 : width;
    const int64_t most = (4 * int64_t(index_count) - offset - width) / step + 1;
    const int64_t count = 1 + int64_t(r.u16()) % most;
    index_accessors.push_back(b.add_accessor(index_view, width == 4 ? 5125 : 5123, count, "SCALAR", offset));
  }
  // Meshes: each primitive draws on the shared accessors.
  const uint32_t mesh_count = 1 + r.byte() % 6;
  for (uint32_t m = 0; m < mesh_count; ++m) {
    nlohmann::json prims = nlohmann::json::array();
    for (uint32_t p = 1 + r.byte() % 6; p > 0; --p) {
      const uint32_t shape = r.byte();
      const bool large = shape % 3 == 0;
      nlohmann::json attrs = {{"POSITION", shape % 7 == 0 ? -1 : large ? big : small}};
      if (shape & 8) attrs["NORMAL"] = big;
      if (shape & 16) attrs["TEXCOORD_0"] = big_uv;
      nlohmann::json prim = {{"attributes", attrs}};
      const uint32_t which = r.byte();
      if (large || (shape & 32)) {
        prim["indices"] = index_accessors[which % index_accessors.size()];
      } else if (shape & 4) {
        prim["indices"] = which % 2 ? small_fit : small_past;
      }
      if (shape & 64) prim["material"] = int(r.byte() % 3) - 1;
      prims.push_back(prim);
    }
    b.json["meshes"].push_back({{"primitives", prims}});
  }
  b.add_material(glb_writer::Material{});
  // Nodes: flat, or linked so that one node is reached along many paths.
  const uint32_t layout = r.byte() % 4;
  const size_t node_count = 1 + r.u16() % (layout == 0 ? 12000 : 400);
  nlohmann::json nodes = nlohmann::json::array();
  for (size_t i = 0; i < node_count; ++i) {
    nlohmann::json n = nlohmann::json::object();
    if (r.byte() % 4 != 0) n["mesh"] = r.byte() % (mesh_count + 1);  // one past the last names none
    n["translation"] = {float(i % 50), 0, float(i / 50)};
    const size_t next = i + 1 < node_count ? i + 1 : 0;
    if (layout == 1) n["children"] = {next};
    if (layout == 2) n["children"] = {next, next, -1, "x"};
    if (layout == 3) n["children"] = {r.u16() % node_count, r.u16() % node_count};
    nodes.push_back(std::move(n));
  }
  b.json["nodes"] = std::move(nodes);
  if (r.byte() % 2) b.set_scene({0});
  // A clip whose channels all read one sampler over the large accessors.
  const size_t channel_count = r.u16() % 4000;
  if (channel_count > 0) {
    std::vector<float> times(vertex_count);
    for (size_t i = 0; i < times.size(); ++i) times[i] = float(i) / 30.0f;
    nlohmann::json channels = nlohmann::json::array();
    static const char* kPaths[] = {"translation", "rotation", "scale", "weights"};
    for (size_t i = 0; i < channel_count; ++i)
      channels.push_back({{"sampler", 0}, {"target", {{"node", i % node_count}, {"path", kPaths[r.byte() % 4]}}}});
    b.json["animations"].push_back(
        {{"name", "idle"},
         {"samplers", {{{"input", b.add_floats(times, 1)}, {"output", big}}}},
         {"channels", channels}});
  }
  return b.finish();
}

// The checks every opened document gets. `pose_all` poses every node of
// every clip; a generated document may hold chains of 20,000 nodes under
// thousands of channels, where posing is the frame's cost, not the load's,
// so there only up to four root nodes are posed.
void check_document(const Gltf_Doc& doc, bool pose_all) {
  const std::vector<int64_t> parents = gltf_node_parents(doc);
  for (size_t i = 0; i < parents.size(); ++i) {
    // Every parent chain ends at a root.
    int64_t at = int64_t(i);
    for (size_t steps = 0; at >= 0; ++steps, at = parents[size_t(at)])
      if (steps > parents.size()) std::abort();
  }
  // The animated reading: primitive ranges stay inside the primitives, and
  // every node poses at a few times of every clip (parent chains end).
  Anim_Model anim;
  std::vector<Model_Group> anim_groups;
  if (gltf_parse_anim(doc, anim, anim_groups)) {
    for (const Anim_Node& n : anim.nodes) {
      if (n.first_primitive < 0 || n.primitive_count < 0 ||
          uint64_t(n.first_primitive + n.primitive_count) > anim_groups.size())
        std::abort();
    }
    for (const Model_Group& g : anim_groups) {
      for (uint32_t k : g.indices)
        if (k >= g.vertices.size()) std::abort();
    }
    std::vector<int64_t> posed;
    for (size_t i = 0; i < anim.nodes.size() && (pose_all || posed.size() < 4); ++i)
      if (pose_all || anim.nodes[i].parent < 0) posed.push_back(int64_t(i));
    for (int64_t clip = -1; clip < int64_t(anim.clips.size()); ++clip) {
      for (float t : {-1.0f, 0.0f, 0.37f, 2.5f, 1e30f}) {
        for (int64_t i : posed) anim_node_transform(anim, Anim_State{clip, t}, i);
      }
    }
  }
  std::vector<Model_Group> groups;
  if (!gltf_parse_model(doc, groups)) return;
  for (const Model_Group& g : groups) {
    if (g.vertices.empty() || g.indices.empty()) std::abort();
    for (uint32_t k : g.indices)
      if (k >= g.vertices.size()) std::abort();
    if (!g.material.image.empty()) {
      Gltf_Image image;
      if (gltf_png_decode(g.material.image, "fuzz.glb", image) &&
          image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "GEN1", 4) == 0) {
    const std::string bytes = generated_file(Fuzz_Recipe{data + 4, size - 4});
    Gltf_Doc doc;
    if (!gltf_open(bytes, doc)) std::abort();  // the writer's files always open
    check_document(doc, false);
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Gltf_Doc doc;
  if (!gltf_open(bytes, doc)) return 0;
  check_document(doc, true);
  return 0;
}
