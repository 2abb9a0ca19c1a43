// .glb model files: any bytes must open, flatten and decode their textures
// without a fault, and what flattens must only index its own vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render/gltf.h"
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
