/*
 * Turns the bytes of a .glb into checked tables, typed arrays, parent links, materials and decoded
 * images. gltf_open comes first: it fills a Gltf_Doc with the parsed JSON, a view of the binary
 * chunk and the accessor and buffer-view tables, which the readers then index. Vertex and index
 * reads go through accessor_span, which turns an accessor into a byte range known to lie inside
 * the chunk, so the copy loops need no bounds checks of their own. Gltf_Index_Max keeps its
 * results between calls. A material's image stays as PNG bytes until gltf_png_decode checks and
 * decodes it.
 */
#include "render/gltf.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cstring>

#include "core/core_log.h"
#include "core/core_math.h"
#include "core/text_format.h"

// Only the PNG decoder, kept private to this file, reading from memory.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using json = nlohmann::json;

// Shifting bytes together makes host byte order and alignment irrelevant, and reading them as
// unsigned char keeps values of 0x80 and above from being sign-extended. The bytes 67 6C 54 46
// give 0x46546C67, which is kGlbMagic.
uint32_t glb_read_u32(std::string_view bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The result points into `value`, so it lasts only while that JSON tree is alive and unchanged.
// The object test lets callers chain lookups through malformed data: a number where an object
// belongs reads as a missing member.
const json* gltf_json_get(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

int64_t gltf_json_int(const json* v, int64_t absent) {
  if (!v) return absent;
  // is_number_integer is also true for unsigned values, which is how the parser stores
  // non-negative literals. The second test leaves those to the next branch, where
  // 9223372036854775808 clamps to INT64_MAX instead of wrapping negative.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
  }
  if (v->is_number_float()) return i64_trunc_sat(v->get<double>());
  return absent;
}

int64_t gltf_json_int(const json& obj, std::string_view key, int64_t absent) {
  return gltf_json_int(gltf_json_get(obj, key), absent);
}

// Callers can receive an infinity from a finite JSON number: 1e39 fits a double but exceeds
// FLT_MAX.
float gltf_json_float(const json* v, float absent) {
  if (!v || !v->is_number()) return absent;
  const double d = v->get<double>();
  // Out of f32 range the conversion itself is undefined: go to infinity by hand.
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return float(d);
}

namespace {

// Anything but the three vector names, a missing type included, counts as one component. The
// result is never 0, which gltf_read_floats needs because it divides by it.
int64_t components_of(const json* type) {
  if (type && type->is_string()) {
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "VEC2") return 2;
    if (t == "VEC3") return 3;
    if (t == "VEC4") return 4;
  }
  return 1;
}

// Each array element gets an entry, even one that is not an object, so a table position equals the
// index used in the JSON. `fill` writes over a default-constructed T, and a missing or non-array
// member gives an empty table.
template <class T, class Fill>
std::vector<T> table_of(const json& root, std::string_view key, Fill fill) {
  std::vector<T> out;
  const json* arr = gltf_json_get(root, key);
  if (!arr || !arr->is_array()) return out;
  out.resize(arr->size());
  for (size_t i = 0; i < arr->size(); ++i) fill((*arr)[i], out[i]);
  return out;
}

// Where an accessor's elements lie in the binary chunk: `count` elements of
// `elem_bytes`, `stride` apart from `base`. False when any of it is missing,
// negative, overflows or runs past the chunk. A stride shorter than the
// element is refused too: such a view is malformed, and accepting it would
// let a small file ask for output many times its own size.
struct Span {
  size_t base = 0;
  size_t stride = 0;
  size_t count = 0;
};

bool accessor_span(const Gltf_Doc& doc, int64_t index, int64_t elem_bytes, Span& out) {
  if (index < 0 || uint64_t(index) >= doc.accessors.size()) return false;
  const Gltf_Accessor& a = doc.accessors[size_t(index)];
  if (a.buffer_view < 0 || uint64_t(a.buffer_view) >= doc.buffer_views.size()) return false;
  const Gltf_Buffer_View& v = doc.buffer_views[size_t(a.buffer_view)];
  if (a.count <= 0 || a.byte_offset < 0 || v.byte_offset < 0 || v.byte_stride < 0) return false;
  // A stride of 0 means the elements are packed back to back.
  const int64_t stride = v.byte_stride != 0 ? v.byte_stride : elem_bytes;
  if (stride < elem_bytes) return false;
  // The last element needs its own bytes, not a full stride, so the end is base + (count - 1) *
  // stride + elem_bytes. With base 100, count 3, stride 16 and 12-byte elements that is 100 + 32 +
  // 12 = 144, which a 144-byte chunk just satisfies. The file chooses these numbers, so each step
  // is tested for overflow.
  int64_t base = 0, reach = 0, end = 0;
  if (__builtin_add_overflow(v.byte_offset, a.byte_offset, &base)) return false;
  if (__builtin_mul_overflow(a.count - 1, stride, &reach)) return false;
  if (__builtin_add_overflow(base, reach, &end) || __builtin_add_overflow(end, elem_bytes, &end)) return false;
  if (uint64_t(end) > doc.bin.size()) return false;
  out.base = size_t(base);
  out.stride = size_t(stride);
  out.count = size_t(a.count);
  return true;
}

}  // namespace

void gltf_error(const Gltf_Doc& doc, std::string_view text) {
  std::string line(text);
  if (!doc.source.empty()) line += ": " + doc.source;
  err_line(line);
}

bool gltf_open(std::string_view bytes, Gltf_Doc& doc, std::string_view source) {
  doc = Gltf_Doc{};
  doc.source = source;
  // The message must be printed before the reset, because the reset also clears the source name it
  // mentions.
  const auto fail = [&doc](std::string_view text) {
    gltf_error(doc, text);
    doc = Gltf_Doc{};
    return false;
  };
  if (bytes.size() < 12) return fail("glTF: too small");
  if (glb_read_u32(bytes, 0) != kGlbMagic) return fail("glTF: not a .glb (need glTF Binary export)");
  std::string_view json_text, bin;
  bool have_json = false;
  size_t at = 12;
  // `at` never passes the end, since a chunk is stepped over only after its length has been
  // checked, so the unsigned subtraction cannot wrap. Fewer than 8 bytes cannot hold a chunk's
  // length and type.
  while (bytes.size() - at >= 8) {
    const uint32_t length = glb_read_u32(bytes, at);
    const uint32_t type = glb_read_u32(bytes, at + 4);
    at += 8;
    // A chunk running past the end ends the scan; nothing past the file is read.
    if (length > bytes.size() - at) break;
    const std::string_view data = bytes.substr(at, length);
    // A later chunk of the same type replaces the earlier one, and unknown types are skipped. A
    // missing binary chunk is no error here: `bin` stays empty and accessor_span then refuses
    // every accessor.
    if (type == kGlbChunkJson) {
      json_text = data;
      have_json = true;
    } else if (type == kGlbChunkBin) {
      bin = data;
    }
    at += length;
  }
  if (!have_json) return fail("glTF: missing JSON chunk");
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  json parsed = json::parse(json_text.begin(), json_text.end(), nullptr, false);
  if (parsed.is_discarded()) return fail("glTF: JSON parse error");
  doc.json = std::move(parsed);
  doc.bin = bin;
  doc.accessors = table_of<Gltf_Accessor>(doc.json, "accessors", [](const json& e, Gltf_Accessor& a) {
    a.buffer_view = gltf_json_int(e, "bufferView", 0);
    a.byte_offset = gltf_json_int(e, "byteOffset", 0);
    a.component_type = gltf_json_int(e, "componentType", 0);
    a.count = gltf_json_int(e, "count", 0);
    a.components = components_of(gltf_json_get(e, "type"));
  });
  doc.buffer_views = table_of<Gltf_Buffer_View>(doc.json, "bufferViews", [](const json& e, Gltf_Buffer_View& v) {
    v.byte_offset = gltf_json_int(e, "byteOffset", 0);
    v.byte_length = gltf_json_int(e, "byteLength", 0);
    v.byte_stride = gltf_json_int(e, "byteStride", 0);
  });
  return true;
}

// The conditions must stay the same as in gltf_read_floats, or the count would no longer predict
// the size of the array it returns.
size_t gltf_float_count(const Gltf_Doc& doc, int64_t accessor) {
  if (accessor < 0 || uint64_t(accessor) >= doc.accessors.size()) return 0;
  const Gltf_Accessor& a = doc.accessors[size_t(accessor)];
  Span s;
  if (a.component_type != kGltfFloat || !accessor_span(doc, accessor, 4 * a.components, s)) return 0;
  return s.count * size_t(a.components);
}

size_t gltf_index_count(const Gltf_Doc& doc, int64_t accessor) {
  if (accessor < 0 || uint64_t(accessor) >= doc.accessors.size()) return 0;
  const bool wide = doc.accessors[size_t(accessor)].component_type == kGltfUint32;
  Span s;
  return accessor_span(doc, accessor, wide ? 4 : 2, s) ? s.count : 0;
}

std::vector<float> gltf_read_floats(const Gltf_Doc& doc, int64_t accessor, size_t limit) {
  std::vector<float> out;
  if (accessor < 0 || uint64_t(accessor) >= doc.accessors.size()) return out;
  const Gltf_Accessor& a = doc.accessors[size_t(accessor)];
  if (a.component_type != kGltfFloat) return out;
  Span s;
  if (!accessor_span(doc, accessor, 4 * a.components, s)) return out;
  const size_t n = size_t(a.components);
  // Rounds the limit up to whole elements without computing limit + n - 1, which would wrap for
  // SIZE_MAX. A limit of 7 with 3 components copies 2 + 1 = 3 elements, 9 floats, and the resize
  // below cuts them back to 7.
  const size_t elements = std::min(s.count, limit / n + (limit % n != 0));
  out.resize(elements * n);
  for (size_t i = 0; i < elements; ++i) {
    std::memcpy(&out[i * n], doc.bin.data() + s.base + i * s.stride, 4 * n);
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<float> gltf_read_floats(const Gltf_Doc& doc, int64_t accessor) {
  return gltf_read_floats(doc, accessor, SIZE_MAX);
}

std::vector<uint32_t> gltf_read_indices(const Gltf_Doc& doc, int64_t accessor) {
  std::vector<uint32_t> out;
  if (accessor < 0 || uint64_t(accessor) >= doc.accessors.size()) return out;
  const bool wide = doc.accessors[size_t(accessor)].component_type == kGltfUint32;
  Span s;
  if (!accessor_span(doc, accessor, wide ? 4 : 2, s)) return out;
  out.resize(s.count);
  const auto* p = reinterpret_cast<const unsigned char*>(doc.bin.data()) + s.base;
  for (size_t i = 0; i < s.count; ++i, p += s.stride) {
    out[i] = wide ? glb_read_u32(doc.bin, s.base + i * s.stride) : uint32_t(p[0]) | uint32_t(p[1]) << 8;
  }
  return out;
}

namespace {
constexpr size_t kIndexBlock = 64;  // values per block of a run's tables
}  // namespace

// `at` counts values of the run, not bytes. The caller keeps it below the number that fit in the
// chunk, as nothing is checked here.
uint32_t Gltf_Index_Max::value(const Run& run, size_t at) const {
  const size_t offset = run.residue + at * run.stride;
  const auto* p = reinterpret_cast<const unsigned char*>(doc_.bin.data()) + offset;
  return run.wide ? glb_read_u32(doc_.bin, offset) : uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// An empty range gives 0, which leaves any maximum it is combined with unchanged.
uint32_t Gltf_Index_Max::scan(const Run& run, size_t first, size_t end) const {
  uint32_t m = 0;
  for (size_t i = first; i < end; ++i) m = std::max(m, value(run, i));
  return m;
}

Gltf_Index_Max::Run& Gltf_Index_Max::run_for(bool wide, size_t stride, size_t residue) {
  Run& run = runs_[{wide ? 4u : 2u, stride, residue}];
  // A stride of 0 marks an entry the map has just created, since accessor_span never yields a
  // stride of 0.
  if (run.stride != 0) return run;
  run.wide = wide, run.stride = stride, run.residue = residue;
  const size_t width = wide ? 4 : 2;
  // Counts the values that fit whole: with 100 bytes, residue 0, stride 2 and width 2 that is 98 /
  // 2 + 1 = 50. The size test comes first so that the subtraction cannot wrap.
  run.count = doc_.bin.size() >= residue + width ? (doc_.bin.size() - residue - width) / stride + 1 : 0;
  std::vector<uint32_t>& blocks = run.levels.emplace_back((run.count + kIndexBlock - 1) / kIndexBlock);
  for (size_t b = 0; b < blocks.size(); ++b)
    blocks[b] = scan(run, b * kIndexBlock, std::min(run.count, (b + 1) * kIndexBlock));
  const size_t block_count = blocks.size();  // `blocks` moves as levels are added
  // Each level doubles the blocks covered by joining two neighbouring entries of the level below.
  // Five blocks give levels of 5, 4 and 2 entries, and a span of 8 no longer fits.
  for (size_t span = 2; span <= block_count; span *= 2) {
    const std::vector<uint32_t>& below = run.levels.back();
    std::vector<uint32_t> level(block_count - span + 1);
    for (size_t b = 0; b < level.size(); ++b) level[b] = std::max(below[b], below[b + span / 2]);
    run.levels.push_back(std::move(level));
  }
  return run;
}

uint32_t Gltf_Index_Max::of(int64_t accessor) {
  if (auto it = known_.find(accessor); it != known_.end()) return it->second;
  uint32_t m = 0;
  Span s;
  if (accessor >= 0 && uint64_t(accessor) < doc_.accessors.size()) {
    const bool wide = doc_.accessors[size_t(accessor)].component_type == kGltfUint32;
    if (accessor_span(doc_, accessor, wide ? 4 : 2, s)) {
      Run direct;
      direct.wide = wide, direct.stride = s.stride, direct.residue = s.base;
      // Direct scans are charged to a budget shared by all accessors of this object. A scan that
      // would exceed it uses the run tables instead, with the same result.
      if (scanned_ + s.count <= 2 * doc_.bin.size() + 65536) {
        scanned_ += s.count;
        m = scan(direct, 0, s.count);
      } else {
        // Accessors that differ only by whole strides share a run. Base 1002 with stride 4 gives
        // residue 2 and first value 250, and 2 + 250 * 4 is 1002 again.
        const Run& run = run_for(wide, s.stride, s.base % s.stride);
        const size_t first = s.base / s.stride, end = first + s.count;
        // b0 rounds up and b1 rounds down, leaving the blocks that lie wholly inside the range.
        // Values 100 to 599 give b0 = 2 and b1 = 9, so 100 to 127 and 576 to 599 are scanned
        // singly.
        const size_t b0 = (first + kIndexBlock - 1) / kIndexBlock, b1 = end / kIndexBlock;
        if (b1 <= b0) {
          m = scan(run, first, end);
        } else {
          m = std::max(scan(run, first, b0 * kIndexBlock), scan(run, b1 * kIndexBlock, end));
          // Finds the largest power of two that fits the block range, then covers the range with
          // one span from each end. For blocks 2 to 8, k is 2 and the spans are 2 to 5 and 5 to 8;
          // the overlap does not matter to a maximum.
          size_t k = 0;
          while ((size_t(2) << k) <= b1 - b0) ++k;
          const std::vector<uint32_t>& level = run.levels[k];
          m = std::max({m, level[b0], level[b1 - (size_t(1) << k)]});
        }
      }
    }
  }
  known_.emplace(accessor, m);
  return m;
}

// An array of the wrong length leaves the whole target as it was, so the caller's defaults
// survive.
void gltf_node_floats(const json& obj, std::string_view key, float* target, int n) {
  const json* arr = gltf_json_get(obj, key);
  if (n <= 0 || !arr || !arr->is_array() || arr->size() != size_t(n)) return;
  for (int i = 0; i < n; ++i) target[i] = gltf_json_float(&(*arr)[size_t(i)], target[i]);
}

std::vector<int64_t> gltf_node_parents(const Gltf_Doc& doc) {
  const json* nodes = gltf_json_get(doc.json, "nodes");
  if (!nodes || !nodes->is_array()) return {};
  const int64_t n = int64_t(nodes->size());
  std::vector<int64_t> parent(size_t(n), -1);
  for (int64_t i = 0; i < n; ++i) {
    const json* children = gltf_json_get((*nodes)[size_t(i)], "children");
    if (!children || !children->is_array()) continue;
    for (const json& c : *children) {
      if (!c.is_number()) continue;
      const int64_t k = gltf_json_int(&c, -1);
      // Child indices outside the node list are dropped, so each stored parent is -1 or a valid
      // index.
      if (k >= 0 && k < n) parent[size_t(k)] = i;
    }
  }
  // Break loops: walking nodes in index order and making a node whose chain
  // returns to itself a root means the lowest index of each loop becomes
  // the root. 0 unseen, 1 on the current path, 2 settled.
  std::vector<uint8_t> state(size_t(n), 0);
  std::vector<int64_t> path;
  for (int64_t start = 0; start < n; ++start) {
    // Nodes settled by an earlier walk are not walked again, which keeps the total work linear in
    // the node count.
    if (state[size_t(start)] != 0) continue;
    path.clear();
    int64_t at = start;
    while (at >= 0 && state[size_t(at)] == 0) {
      state[size_t(at)] = 1;
      path.push_back(at);
      at = parent[size_t(at)];
    }
    if (at >= 0 && state[size_t(at)] == 1) {
      int64_t lowest = at;
      // Goes back along the path only as far as the node where the loop closed, so nodes leading
      // into the loop keep their parents. With parents 0 to 3, 3 to 1 and 1 to 3, the path is 0,
      // 3, 1 and closes at 3; the lowest of 1 and 3 is 1, which becomes the root.
      for (size_t i = path.size(); i-- > 0 && path[i] != at;) lowest = std::min(lowest, path[i]);
      parent[size_t(lowest)] = -1;
    }
    for (int64_t p : path) state[size_t(p)] = 2;
  }
  return parent;
}

std::vector<Gltf_Material> gltf_parse_materials(const Gltf_Doc& doc) {
  const json* textures = gltf_json_get(doc.json, "textures");
  const json* images = gltf_json_get(doc.json, "images");
  // Element `index` of an array member of the root, or null.
  auto element = [](const json* arr, int64_t index) -> const json* {
    if (!arr || !arr->is_array() || index < 0 || uint64_t(index) >= arr->size()) return nullptr;
    return &(*arr)[size_t(index)];
  };
  return table_of<Gltf_Material>(doc.json, "materials", [&](const json& m, Gltf_Material& out) {
    const json* ef = gltf_json_get(m, "emissiveFactor");
    if (ef && ef->is_array() && ef->size() >= 3) {
      for (size_t i = 0; i < 3; ++i) out.emissive[i] = gltf_json_float(&(*ef)[i], 0);
    }
    const json* ext = gltf_json_get(m, "extensions");
    const json* khr = ext ? gltf_json_get(*ext, "KHR_materials_emissive_strength") : nullptr;
    const json* strength = khr ? gltf_json_get(*khr, "emissiveStrength") : nullptr;
    if (strength) out.emissive_strength = gltf_json_float(strength, 1);

    const json* pbr = gltf_json_get(m, "pbrMetallicRoughness");
    if (pbr && pbr->is_object()) {
      if (const json* v = gltf_json_get(*pbr, "metallicFactor")) out.metallic = gltf_json_float(v, 1);
      if (const json* v = gltf_json_get(*pbr, "roughnessFactor")) out.roughness = gltf_json_float(v, 1);
      const json* bc = gltf_json_get(*pbr, "baseColorFactor");
      if (bc && bc->is_array() && bc->size() >= 4) {
        for (size_t i = 0; i < 4; ++i) out.base_color[i] = gltf_json_float(&(*bc)[i], 1);
      }
      const json* tex_ref = gltf_json_get(*pbr, "baseColorTexture");
      // The image is reached in steps: the texture reference's index selects a texture, whose
      // source selects an image. A missing or out-of-range step gives null and leaves the material
      // without an image.
      const json* tex = element(textures, tex_ref ? gltf_json_int(*tex_ref, "index", -1) : -1);
      const json* image = element(images, tex ? gltf_json_int(*tex, "source", -1) : -1);
      if (image) {
        const json* mime = gltf_json_get(*image, "mimeType");
        const std::string_view mime_text =
            mime && mime->is_string() ? std::string_view(mime->get_ref<const std::string&>()) : std::string_view();
        const int64_t view = gltf_json_int(*image, "bufferView", -1);
        const bool png = mime && mime->is_string() && mime_text == "image/png";
        if (png && view >= 0 && uint64_t(view) < doc.buffer_views.size()) {
          const Gltf_Buffer_View& v = doc.buffer_views[size_t(view)];
          int64_t end = 0;
          // Image bytes outside the binary chunk give no image.
          if (v.byte_offset >= 0 && v.byte_length >= 0 && !__builtin_add_overflow(v.byte_offset, v.byte_length, &end) &&
              uint64_t(end) <= doc.bin.size()) {
            // This is a view, not a copy, so it is valid only as long as the file bytes given to
            // gltf_open.
            out.image = doc.bin.substr(size_t(v.byte_offset), size_t(v.byte_length));
          }
        } else if (!png && view >= 0) {
          gltf_error(doc, "glTF: unsupported image mimeType " + quoted_text(mime_text) + " (use PNG)");
        }
      }
    }
    // Runs last so that it overrides the extension: a material with no positive emissive component
    // ends with strength 0, also when it names no emissive factor at all.
    if (out.emissive[0] <= 0 && out.emissive[1] <= 0 && out.emissive[2] <= 0) out.emissive_strength = 0;
  });
}

namespace {

// The CRC-32 that PNG uses, one table lookup per byte. The table is built once, on the first call.
uint32_t crc32_of(const unsigned char* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t read_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Walks the PNG's chunks up to IEND checking every length and checksum, so
// a damaged or cut-off file is refused rather than decoded into garbage, and
// reads the size from the header chunk, which must come first.
const char* png_scan(std::string_view png, uint32_t& width, uint32_t& height) {
  static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < 8 || std::memcmp(p, kSig, 8) != 0) return "not a PNG file";
  size_t at = 8;
  while (true) {
    // A chunk takes 12 bytes besides its data: length, type and checksum. This test also keeps the
    // subtraction in the length check below from wrapping.
    if (png.size() - at < 12) return "unexpected end of data";
    const uint32_t length = read_be32(p + at);
    if (length > png.size() - at - 12) return "unexpected end of data";
    // The checksum covers the type and the data but not the length field, hence the start at + 4
    // and the 4 extra bytes.
    if (crc32_of(p + at + 4, size_t(length) + 4) != read_be32(p + at + 8 + length)) return "invalid checksum";
    const bool header = std::memcmp(p + at + 4, "IHDR", 4) == 0;
    // The header chunk must sit right after the signature and nowhere else, so a second one is
    // refused too.
    if ((at == 8) != header || (header && length != 13)) return "bad header chunk";
    if (header) width = read_be32(p + at + 8), height = read_be32(p + at + 12);
    const bool end = std::memcmp(p + at + 4, "IEND", 4) == 0;
    at += 12 + size_t(length);
    if (end) return nullptr;
  }
}

}  // namespace

bool gltf_png_decode(std::string_view png, const std::string& model_path, Gltf_Image& out) {
  out = Gltf_Image{};
  auto failed = [&](std::string_view why) {
    err_line("glTF: " + model_path + ": embedded PNG decode failed: " + std::string(why));
    return false;
  };
  // stb_image takes the length as an int, so a larger size must be refused before the cast below.
  if (png.size() > size_t(INT_MAX)) return failed("image too large");
  uint32_t side_x = 0, side_y = 0;
  if (const char* why = png_scan(png, side_x, side_y)) return failed(why);
  // The size first: a small file can claim a huge image.
  if (side_x > uint32_t(kGltfPngMaxSide) || side_y > uint32_t(kGltfPngMaxSide)) return failed("image too large");
  const auto* p = reinterpret_cast<const stbi_uc*>(png.data());
  const int len = int(png.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(p, len, &w, &h, &comp)) return failed(stbi_failure_reason());
  if (w <= 0 || h <= 0 || w > kGltfPngMaxSide || h > kGltfPngMaxSide) return failed("image too large");
  // Grey images, with or without alpha, have fewer than 3 channels and are refused. The 16-bit
  // test is needed because the 8-bit load below would otherwise convert such files silently.
  if (stbi_is_16_bit_from_memory(p, len) || comp < 3) {
    err_line("glTF: " + model_path + ": embedded PNG must be 8-bit RGB/RGBA");
    return false;
  }
  // The final 4 asks for four channels whatever the file holds; `comp` still receives the file's
  // own count.
  stbi_uc* pixels = stbi_load_from_memory(p, len, &w, &h, &comp, 4);
  if (!pixels) return failed(stbi_failure_reason());
  out.width = w;
  out.height = h;
  // The pixels are copied so that stb_image's buffer can be freed here and the caller owns a plain
  // vector. At the largest accepted size that is 8192 * 8192 * 4 = 268435456 bytes.
  out.rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  stbi_image_free(pixels);
  return true;
}
