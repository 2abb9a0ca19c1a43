// .glb model files: any bytes must open, flatten, read as an animated model,
// pose and decode their textures without a fault, and what flattens must only
// index its own vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render/gltf.h"
#include "render/anim_model.h"
#include "render/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Gltf_Doc doc;
  if (!gltf_open(bytes, doc)) return 0;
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
    for (int64_t clip = -1; clip < int64_t(anim.clips.size()); ++clip) {
      for (float t : {-1.0f, 0.0f, 0.37f, 2.5f, 1e30f}) {
        for (size_t i = 0; i < anim.nodes.size(); ++i) anim_node_transform(anim, Anim_State{clip, t}, int64_t(i));
      }
    }
  }
  std::vector<Model_Group> groups;
  if (!gltf_parse_model(doc, groups)) return 0;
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
  return 0;
}
