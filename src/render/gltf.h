// glTF binary container (.glb): the container reader, the accessor and
// buffer-view tables, the typed readers for vertex and index data, the JSON
// lookups the model loaders share, the material reader and the embedded PNG
// decode. Everything here works on bytes only (no GPU), so it is tested and
// fuzzed on its own.
//
// Model files come from outside: every read is bounded by the binary chunk,
// and a count, offset, length or stride that is negative, overflows or runs
// past the data gives an empty read instead.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Gltf_Accessor {
  int64_t buffer_view = 0;
  int64_t byte_offset = 0;
  int64_t component_type = 0;
  int64_t count = 0;
  int64_t components = 1;
};

struct Gltf_Buffer_View {
  int64_t byte_offset = 0;
  int64_t byte_length = 0;
  int64_t byte_stride = 0;
};

// One opened file. `bin` is a view into the file bytes handed to gltf_open,
// which must outlive the document.
struct Gltf_Doc {
  std::string source;  // the file's path, named in the loaders' error lines ("" for none)
  nlohmann::json json;
  std::string_view bin;
  std::vector<Gltf_Accessor> accessors;
  std::vector<Gltf_Buffer_View> buffer_views;
};

constexpr int64_t kGltfFloat = 5126;
constexpr int64_t kGltfUint32 = 5125;
constexpr uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kGlbChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kGlbChunkBin = 0x004E4942;   // "BIN\0"

// Reads the container and its JSON chunk. False (with an empty document and
// one line on stderr) when the bytes are not a usable .glb. `source` names
// the file the bytes came from in that line and the later ones.
bool gltf_open(std::string_view bytes, Gltf_Doc& doc, std::string_view source = {});

// One error line of a loader on stderr: `text`, then ": " and the document's
// file when it has one ("glTF: no geometry: assets/models/ship.glb").
void gltf_error(const Gltf_Doc& doc, std::string_view text);

// The little-endian u32 at `offset`; the caller makes sure four bytes are there.
uint32_t glb_read_u32(std::string_view bytes, size_t offset);

// The member `key` of `value` when `value` is an object that has it, else
// null. Every key lookup of the loaders goes through here.
const nlohmann::json* gltf_json_get(const nlohmann::json& value, std::string_view key);

// A JSON number used as an integer: a fraction is truncated toward zero and
// values beyond the range saturate (1e300 stays defined). Any other type, or
// a missing value, gives `absent`.
int64_t gltf_json_int(const nlohmann::json* value, int64_t absent);
// The same for the member `key` of `obj`.
int64_t gltf_json_int(const nlohmann::json& obj, std::string_view key, int64_t absent);
// A JSON number as f32; any other type gives `absent`.
float gltf_json_float(const nlohmann::json* value, float absent);

// The accessor's data as `count` x `components` floats, element after
// element; empty when the accessor or its view is missing, it is not float
// data, or any part of it lies outside the binary chunk.
std::vector<float> gltf_read_floats(const Gltf_Doc& doc, int64_t accessor);
// `count` index values (32-bit for type 5125, else 16-bit); empty under the
// same conditions.
std::vector<uint32_t> gltf_read_indices(const Gltf_Doc& doc, int64_t accessor);

// How many values gltf_read_floats / gltf_read_indices give for an
// accessor, from the tables alone (0 where they give none).
size_t gltf_float_count(const Gltf_Doc& doc, int64_t accessor);
size_t gltf_index_count(const Gltf_Doc& doc, int64_t accessor);
// The first `limit` values of gltf_read_floats (all of them when there are
// fewer): the accessor is checked whole, but only what is kept is read.
std::vector<float> gltf_read_floats(const Gltf_Doc& doc, int64_t accessor, size_t limit);

// Index values of one document's index accessors, for a check against a
// vertex count. Each accessor is worked out once. Many accessors may cover
// the same stretch of the binary chunk, so past a budget of direct reads
// linear in the chunk's size the maxima come from block tables, one per run
// of values (width, stride, start modulo stride) that they read: the work
// stays linear in the file, not accessors x data.
class Gltf_Index_Max {
 public:
  explicit Gltf_Index_Max(const Gltf_Doc& doc) : doc_(doc) {}
  // The largest value of gltf_read_indices(accessor); 0 when that is empty.
  uint32_t of(int64_t accessor);

 private:
  struct Run {
    bool wide = false;
    size_t residue = 0, stride = 0, count = 0;
    // levels[k][b]: the largest value in blocks b .. b + 2^k - 1.
    std::vector<std::vector<uint32_t>> levels;
  };
  uint32_t value(const Run& run, size_t at) const;
  uint32_t scan(const Run& run, size_t first, size_t end) const;
  Run& run_for(bool wide, size_t stride, size_t residue);

  const Gltf_Doc& doc_;
  std::unordered_map<int64_t, uint32_t> known_;
  std::map<std::array<size_t, 3>, Run> runs_;
  size_t scanned_ = 0;  // values read directly so far
};

// Fills `target[0..n)` from the member `key` of `obj` when it is an array of
// exactly n elements; an element that is not a number leaves its value.
void gltf_node_floats(const nlohmann::json& obj, std::string_view key, float* target, int n);
inline void anim_json_floats(const nlohmann::json& obj, std::string_view key, float* target, int n) {
  gltf_node_floats(obj, key, target, n);
}

// The parent of every node from the "children" lists (a node listed by
// several parents keeps the last), -1 for a root. A node whose parent chain
// returns to itself becomes a root, so walking up a chain always ends.
std::vector<int64_t> gltf_node_parents(const Gltf_Doc& doc);

struct Gltf_Material {
  float base_color[4] = {1, 1, 1, 1};
  float metallic = 1;
  float roughness = 1;
  float emissive[3] = {0, 0, 0};
  float emissive_strength = 1;
  std::string_view image;  // embedded PNG bytes inside the binary chunk, or empty
};

// One material per element of "materials", in order.
std::vector<Gltf_Material> gltf_parse_materials(const Gltf_Doc& doc);

// Decoded RGBA8 pixels, rows top to bottom.
struct Gltf_Image {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// Sides over this are refused before decoding.
constexpr int kGltfPngMaxSide = 8192;

// Decodes an embedded PNG to RGBA8 (RGB gains opaque alpha). False, with the
// decode or format line on stderr naming `model_path`, when it is not an
// 8-bit RGB/RGBA PNG of a size we accept.
bool gltf_png_decode(std::string_view png, const std::string& model_path, Gltf_Image& out);
