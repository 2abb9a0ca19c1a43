// A small writer of glTF binary files (.glb): meshes with positions,
// normals, texture coordinates and indices, materials with a base colour and
// an optional embedded PNG, nodes with names and TRS or matrix transforms,
// and animation clips. Used by the model generator and by the tests, which
// also reach into `json` and `bin` to build malformed files on purpose.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace glb_writer {

// The container: header, then each (type, data) chunk padded to four bytes
// (JSON with spaces, others with zeros). Chunk types are the u32 values.
struct Chunk {
  uint32_t type;
  std::string data;
};
std::string pack_chunks(const std::vector<Chunk>& chunks);
// The usual two-chunk file; an empty `bin` leaves the BIN chunk out.
std::string pack(std::string_view json_text, std::string_view bin);

struct Primitive {
  std::vector<float> positions;  // 3 per vertex
  std::vector<float> normals;    // 3 per vertex, or empty
  std::vector<float> uvs;        // 2 per vertex, or empty
  std::vector<uint32_t> indices; // empty: not indexed
  int64_t material = -1;         // -1: none
};

struct Material {
  float base_color[4] = {1, 1, 1, 1};
  float metallic = 1;
  float roughness = 1;
  float emissive[3] = {0, 0, 0};
  float emissive_strength = 1;  // written as the extension when not 1
  std::string png;              // embedded base-colour image, or empty
};

struct Node {
  std::string name;  // empty: no "name"
  int64_t mesh = -1;
  std::vector<int64_t> children;
  float translation[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float scale[3] = {1, 1, 1};
  bool use_matrix = false;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

enum class Path { Translation, Rotation, Scale };
struct Channel {
  int64_t node = 0;
  Path path = Path::Translation;
  std::vector<float> times;
  std::vector<float> values;  // 3 per key, 4 for rotation
};

class Builder {
 public:
  // The document as it is being built; tests may edit it before finish().
  nlohmann::json json = nlohmann::json::object();
  std::string bin;

  Builder();
  // A buffer view over `bytes` appended to the binary data (4-byte aligned).
  int64_t add_view(std::string_view bytes, int64_t stride = 0);
  int64_t add_accessor(int64_t view, int64_t component_type, int64_t count, const char* type, int64_t offset = 0);
  int64_t add_floats(const std::vector<float>& values, int components);
  int64_t add_indices(const std::vector<uint32_t>& indices);     // 32-bit
  int64_t add_indices_u16(const std::vector<uint16_t>& indices);  // 16-bit
  int64_t add_mesh(const std::vector<Primitive>& primitives);
  int64_t add_material(const Material& material);
  int64_t add_node(const Node& node);
  int64_t add_animation(const std::string& name, const std::vector<Channel>& channels);
  // Sets the default scene with these root nodes.
  void set_scene(const std::vector<int64_t>& roots);
  std::string finish() const;

 private:
  int64_t append(const char* key, nlohmann::json value);
};

// PNG bytes of an RGBA8 (4 channels) or RGB8 (3 channels) image, rows top to bottom.
std::string png_encode(const uint8_t* pixels, int width, int height, int channels);

}  // namespace glb_writer
