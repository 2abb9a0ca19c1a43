/*
 * Builds binary glTF 2.0 files in memory. A Builder collects a JSON description and one binary
 * buffer side by side: bytes become views, views become accessors, and meshes, materials and
 * animations refer to these by index. The add methods return the index of what they added, so
 * things must be added before whatever refers to them: materials before meshes, meshes before
 * nodes, child nodes before parents. Finally finish() joins both halves into the chunked
 * container.
 */
#include "gltf_writer.h"

#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace glb_writer {

using Json = nlohmann::json;

namespace {

// Writes the low byte first whatever the host's byte order, as the container demands: 2 becomes 02
// 00 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Copies the elements as they lie in memory, so T must be trivially copyable, and the host must be
// little-endian for the result to be valid glTF data. An empty vector skips memcpy, as its data
// pointer may be null.
template <class T>
std::string bytes_of(const std::vector<T>& v) {
  std::string out(v.size() * sizeof(T), '\0');
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

}  // namespace

// Pads each chunk to a multiple of four, the JSON one with spaces so that it still parses, others
// with zeros.
std::string pack_chunks(const std::vector<Chunk>& chunks) {
  std::string body;
  for (const Chunk& c : chunks) {
    std::string data = c.data;
    while (data.size() % 4) data.push_back(c.type == 0x4E4F534A ? ' ' : '\0');
    // The length is taken after padding: 13 bytes of JSON are stored and counted as 16.
    put_u32(body, uint32_t(data.size()));
    put_u32(body, c.type);
    body += data;
  }
  std::string out;
  put_u32(out, 0x46546C67);
  put_u32(out, 2);
  // The total includes the 12-byte header itself, so the body has to be complete first.
  put_u32(out, uint32_t(12 + body.size()));
  return out + body;
}

// The JSON chunk must come first; the binary one is left out when there is nothing in it.
std::string pack(std::string_view json_text, std::string_view bin) {
  std::vector<Chunk> chunks{{0x4E4F534A, std::string(json_text)}};
  if (!bin.empty()) chunks.push_back({0x004E4942, std::string(bin)});
  return pack_chunks(chunks);
}

Builder::Builder() {
  json["asset"] = {{"version", "2.0"}, {"generator", "qiv-talvor glb writer"}};
}

// Creates the array on first use, so unused sections stay absent; glTF does not allow empty ones.
// The first entry returns 0.
int64_t Builder::append(const char* key, Json value) {
  if (!json.contains(key)) json[key] = Json::array();
  json[key].push_back(std::move(value));
  return int64_t(json[key].size()) - 1;
}

int64_t Builder::add_view(std::string_view bytes, int64_t stride) {
  while (bin.size() % 4) bin.push_back('\0');
  // The offset is read after padding and before the bytes go in. After a view of 6 bytes the next
  // starts at 8, keeping 4-byte values aligned. A stride of 0 means tightly packed.
  Json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}};
  if (stride) view["byteStride"] = stride;
  bin.append(bytes);
  return append("bufferViews", std::move(view));
}

int64_t Builder::add_accessor(int64_t view, int64_t component_type, int64_t count, const char* type, int64_t offset) {
  Json a = {{"bufferView", view}, {"componentType", component_type}, {"count", count}, {"type", type}};
  if (offset) a["byteOffset"] = offset;
  return append("accessors", std::move(a));
}

// Takes 1 to 4 components; the first table entry just fills index 0. The count is in elements: 12
// floats with 3 components are 4 VEC3.
int64_t Builder::add_floats(const std::vector<float>& values, int components) {
  static const char* kTypes[] = {"SCALAR", "SCALAR", "VEC2", "VEC3", "VEC4"};
  const int64_t view = add_view(bytes_of(values));
  return add_accessor(view, 5126, int64_t(values.size()) / components, kTypes[components]);
}

int64_t Builder::add_indices(const std::vector<uint32_t>& indices) {
  return add_accessor(add_view(bytes_of(indices)), 5125, int64_t(indices.size()), "SCALAR");
}

int64_t Builder::add_indices_u16(const std::vector<uint16_t>& indices) {
  return add_accessor(add_view(bytes_of(indices)), 5123, int64_t(indices.size()), "SCALAR");
}

// Empty normals, texture coordinates or indices and a negative material are left out of the
// description.
int64_t Builder::add_mesh(const std::vector<Primitive>& primitives) {
  Json prims = Json::array();
  for (const Primitive& p : primitives) {
    Json attrs = {{"POSITION", add_floats(p.positions, 3)}};
    if (!p.normals.empty()) attrs["NORMAL"] = add_floats(p.normals, 3);
    if (!p.uvs.empty()) attrs["TEXCOORD_0"] = add_floats(p.uvs, 2);
    Json prim = {{"attributes", attrs}};
    if (!p.indices.empty()) prim["indices"] = add_indices(p.indices);
    if (p.material >= 0) prim["material"] = p.material;
    prims.push_back(std::move(prim));
  }
  return append("meshes", {{"primitives", prims}});
}

int64_t Builder::add_material(const Material& m) {
  Json pbr = {{"baseColorFactor", {m.base_color[0], m.base_color[1], m.base_color[2], m.base_color[3]}},
              {"metallicFactor", m.metallic},
              {"roughnessFactor", m.roughness}};
  if (!m.png.empty()) {
    // The picture's bytes go into the buffer, and the chain runs from view to image to texture to
    // material.
    const int64_t image = append("images", {{"mimeType", "image/png"}, {"bufferView", add_view(m.png)}});
    const int64_t texture = append("textures", {{"source", image}});
    pbr["baseColorTexture"] = {{"index", texture}};
  }
  Json mat = {{"pbrMetallicRoughness", pbr}, {"emissiveFactor", {m.emissive[0], m.emissive[1], m.emissive[2]}}};
  // 1 is the extension's default, so the entry is written for other strengths only.
  if (m.emissive_strength != 1) {
    mat["extensions"] = {{"KHR_materials_emissive_strength", {{"emissiveStrength", m.emissive_strength}}}};
  }
  return append("materials", std::move(mat));
}

int64_t Builder::add_node(const Node& n) {
  Json node = Json::object();
  if (!n.name.empty()) node["name"] = n.name;
  if (n.mesh >= 0) node["mesh"] = n.mesh;
  if (!n.children.empty()) node["children"] = n.children;
  // glTF allows a node either a matrix or separate translation, rotation and scale, not both.
  if (n.use_matrix) {
    node["matrix"] = std::vector<float>(std::begin(n.matrix), std::end(n.matrix));
  } else {
    node["translation"] = {n.translation[0], n.translation[1], n.translation[2]};
    node["rotation"] = {n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]};
    node["scale"] = {n.scale[0], n.scale[1], n.scale[2]};
  }
  return append("nodes", std::move(node));
}

int64_t Builder::add_animation(const std::string& name, const std::vector<Channel>& channels) {
  Json samplers = Json::array(), chans = Json::array();
  for (const Channel& c : channels) {
    // A rotation key is a quaternion of four floats, the others have three; values must hold this
    // many for each time.
    const int per_key = c.path == Path::Rotation ? 4 : 3;
    const int64_t input = add_floats(c.times, 1);
    const int64_t output = add_floats(c.values, per_key);
    samplers.push_back({{"input", input}, {"output", output}, {"interpolation", "LINEAR"}});
    static const char* kPaths[] = {"translation", "rotation", "scale"};
    // Sampler numbers count within this animation, so the sampler is pushed first and its index is
    // the new size less one. The path names are picked by the enum's value and must keep its
    // order.
    chans.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", c.node}, {"path", kPaths[int(c.path)]}}}});
  }
  return append("animations", {{"name", name}, {"samplers", samplers}, {"channels", chans}});
}

// Replaces an earlier scene. Pass top-level nodes only, as children are reached through their
// parents.
void Builder::set_scene(const std::vector<int64_t>& roots) {
  json["scenes"] = Json::array({{{"nodes", roots}}});
  json["scene"] = 0;
}

// Works on a copy, so the builder can be extended and finished again. The buffer has no URI, which
// makes it refer to the binary chunk.
std::string Builder::finish() const {
  Json doc = json;
  if (!bin.empty()) doc["buffers"] = Json::array({{{"byteLength", bin.size()}}});
  return pack(doc.dump(), bin);
}

// Expects tightly packed rows. The callback gathers the encoded bytes in the string, which stays
// empty if encoding fails.
std::string png_encode(const uint8_t* pixels, int width, int height, int channels) {
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size)); },
      &out, width, height, channels, pixels, width * channels);
  return out;
}

}  // namespace glb_writer
