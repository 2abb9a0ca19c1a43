// The glTF binary container: opening, the accessor tables, the bounded
// readers, the JSON lookups, materials and the embedded PNG decode.
#include "render/gltf.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <memory>

#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gltf_test {

using glb_writer::pack;
using glb_writer::pack_chunks;
using gltf_fixture::raw;
using nlohmann::json;
using testing_support::Log_Capture;

namespace {

constexpr uint32_t kJson = kGlbChunkJson, kBin = kGlbChunkBin;

// Result of one open attempt, kept together so a test can look at the flag, the document and the
// log lines after the capture has ended.
struct Opened {
  bool ok;
  Gltf_Doc doc;
  std::vector<std::string> err;
  // Held through a pointer because a short std::string stores its characters inside the object:
  // moving an Opened would then move the text and leave the views in `doc` dangling. The heap
  // string stays at one address.
  std::unique_ptr<std::string> file;  // the document's views point into it
};

// The bytes are copied to the heap first and the copy is what gets opened, so callers may pass a
// temporary. The capture must exist before gltf_open runs, and its lines are read out before it is
// destroyed on return.
Opened open_bytes(const std::string& bytes) {
  Log_Capture log;
  Opened o;
  o.file = std::make_unique<std::string>(bytes);
  o.ok = gltf_open(*o.file, o.doc);
  o.err = log.stderr_lines();
  return o;
}

// Twelve bytes with the magic in the first four and zeros after it. The cases below expect such a
// header to get as far as the chunk search, so zero version and length fields are not refused
// here.
std::string header_only(uint32_t magic) {
  std::string s(12, '\0');
  std::memcpy(s.data(), &magic, 4);
  return s;
}

// A file whose only chunk claims `length` bytes and holds `present` of them.
std::string claimed_chunk(uint32_t length, uint32_t type, size_t present) {
  // Writes the chunk header as length, then type, both in host byte order, which matches the file
  // format on a little-endian machine.
  std::string s = header_only(kGlbMagic);
  s.append(reinterpret_cast<const char*>(&length), 4);
  s.append(reinterpret_cast<const char*>(&type), 4);
  // A run of '{' is not valid JSON. If the length check let the chunk through, the log would show
  // a parse error instead of the missing chunk line, so the two outcomes can be told apart.
  s.append(std::string(present, '{'));
  return s;
}

// The cases run in the order of the checks: size, magic, finding a JSON chunk, parsing it. Each
// input gets past the earlier checks, so the expected line shows which one stopped it.
TEST(GltfOpen, FailureLinesForBrokenContainers) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string line;
  };
  std::vector<Case> cases;
  // The literal has eleven characters, so n may go up to 11. The explicit length keeps the
  // embedded zeros, which a plain C string would stop at. Twelve bytes is the first size that
  // passes, as the next case shows.
  for (size_t n = 0; n <= 11; ++n) cases.push_back({"size " + std::to_string(n), std::string("glTF\x02\0\0\0\0\0\0", n), "glTF: too small"});
  cases.push_back({"magic only", header_only(kGlbMagic), "glTF: missing JSON chunk"});
  cases.push_back({"text gltf", "{\"asset\":{\"version\":\"2.0\"}}", "glTF: not a .glb (need glTF Binary export)"});
  // The payload would start at byte 20. In 32-bit arithmetic 20 + 0xFFFFFFFF wraps to 19, which
  // looks like an end inside the file, so the bound has to be checked without wrapping.
  cases.push_back({"length 0xFFFFFFFF", claimed_chunk(0xFFFFFFFFu, kJson, 4), "glTF: missing JSON chunk"});
  // One byte short of the claimed length is already enough to drop the chunk.
  cases.push_back({"chunk past the end", claimed_chunk(100, kJson, 99), "glTF: missing JSON chunk"});
  // A chunk header takes eight bytes; the seven here must end the search without a read past the
  // file.
  cases.push_back({"half a chunk header", header_only(kGlbMagic) + std::string(7, '\0'), "glTF: missing JSON chunk"});
  cases.push_back({"only BIN", pack_chunks({{kBin, "abcd"}}), "glTF: missing JSON chunk"});
  cases.push_back({"invalid JSON", pack("{\"a\":", ""), "glTF: JSON parse error"});
  // An empty text is reported as a parse error, not as a missing chunk.
  cases.push_back({"empty JSON", pack("", ""), "glTF: JSON parse error"});
  for (const Case& c : cases) {
    Opened o = open_bytes(c.bytes);
    EXPECT_FALSE(o.ok) << c.name;
    // Comparing the whole list also proves that a failure logs exactly one line.
    EXPECT_EQ(o.err, std::vector<std::string>{c.line}) << c.name;
    // A failed open must leave the document as it was default-constructed, with nothing half
    // filled in.
    EXPECT_TRUE(o.doc.json.is_null() && o.doc.bin.empty() && o.doc.accessors.empty()) << c.name;
  }
}

TEST(GltfOpen, ChunkOrderRepeatsAndUnknownTypes) {
  // BIN first, an unknown chunk, then two JSON chunks: the second is used.
  const std::string bytes = pack_chunks(
      {{kBin, "BBBB"}, {0x12345678, "zzzz"}, {kJson, "{\"accessors\":[{}]}"}, {kJson, "{\"accessors\":[{},{}]}"}});
  Opened o = open_bytes(bytes);
  ASSERT_TRUE(o.ok);
  EXPECT_TRUE(o.err.empty());
  // Two entries can only come from the later JSON chunk, as the earlier one lists a single
  // accessor.
  EXPECT_EQ(o.doc.accessors.size(), 2u);
  EXPECT_EQ(o.doc.bin, "BBBB");
  // Two BIN chunks: the last one.
  Opened two = open_bytes(pack_chunks({{kJson, "{}"}, {kBin, "1111"}, {kBin, "2222"}}));
  EXPECT_EQ(two.doc.bin, "2222");
  // A root that is not an object still opens, with empty tables.
  Opened arr = open_bytes(pack("[1,2]", ""));
  EXPECT_TRUE(arr.ok);
  EXPECT_TRUE(arr.doc.accessors.empty() && arr.doc.buffer_views.empty());
}

TEST(GltfOpen, DeeplyNestedJsonIsBounded) {
  // A walk that used one stack frame per level could exhaust the stack at this depth. The brackets
  // are balanced, so the text is valid JSON and has to open.
  const std::string text = std::string(100000, '[') + std::string(100000, ']');
  Opened o = open_bytes(pack(text, ""));
  EXPECT_TRUE(o.ok);
  EXPECT_TRUE(o.doc.accessors.empty());
  Opened deep_obj = open_bytes(pack("{\"accessors\":" + text + "}", ""));
  EXPECT_TRUE(deep_obj.ok);
  EXPECT_EQ(deep_obj.doc.accessors.size(), 1u);  // the one element is an array: defaults
}

TEST(GltfOpen, AccessorAndViewTables) {
  const std::string text = R"({
    "accessors": [
      {"bufferView": 1, "byteOffset": 8, "componentType": 5126, "count": 2.9, "type": "VEC3"},
      {"type": "MAT4", "count": -2.9, "bufferView": "x"},
      7,
      {"type": "VEC2", "count": 1e300, "byteOffset": -1e300},
      {"type": "VEC4", "count": 18446744073709551615}
    ],
    "bufferViews": [{"byteOffset": 4, "byteLength": 12, "byteStride": 20}, "x"]})";
  Opened o = open_bytes(pack(text, ""));
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.doc.accessors.size(), 5u);
  const Gltf_Accessor& a = o.doc.accessors[0];
  EXPECT_EQ(a.buffer_view, 1);
  EXPECT_EQ(a.byte_offset, 8);
  EXPECT_EQ(a.component_type, 5126);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.components, 3);
  // MAT4 is not given sixteen components here; it counts as one, like a missing type.
  EXPECT_EQ(o.doc.accessors[1].components, 1);
  EXPECT_EQ(o.doc.accessors[1].count, -2);
  EXPECT_EQ(o.doc.accessors[1].buffer_view, 0);
  // The bare 7 still takes up a slot with default values. Dropping it would shift the later
  // accessors and break references by index.
  EXPECT_EQ(o.doc.accessors[2].count, 0);
  EXPECT_EQ(o.doc.accessors[2].components, 1);
  EXPECT_EQ(o.doc.accessors[3].count, INT64_MAX);
  EXPECT_EQ(o.doc.accessors[3].byte_offset, INT64_MIN);
  EXPECT_EQ(o.doc.accessors[3].components, 2);
  EXPECT_EQ(o.doc.accessors[4].count, INT64_MAX);
  ASSERT_EQ(o.doc.buffer_views.size(), 2u);
  EXPECT_EQ(o.doc.buffer_views[0].byte_offset, 4);
  EXPECT_EQ(o.doc.buffer_views[0].byte_length, 12);
  EXPECT_EQ(o.doc.buffer_views[0].byte_stride, 20);
  EXPECT_EQ(o.doc.buffer_views[1].byte_length, 0);
}

TEST(GltfJson, LookupsAndNumbers) {
  const json obj = json::parse(R"({"a": 1, "f": 2.9, "n": -2.9, "big": 1e300, "neg": -1e300, "u": 18446744073709551615,
                                  "s": "5", "null": null})");
  EXPECT_NE(gltf_json_get(obj, "a"), nullptr);
  EXPECT_EQ(gltf_json_get(obj, "missing"), nullptr);
  // A lookup by key in something that is not an object gives null. The JSON library's own
  // operator[] would throw on these two values.
  EXPECT_EQ(gltf_json_get(json::array({1}), "a"), nullptr);
  EXPECT_EQ(gltf_json_get(json(5), "a"), nullptr);
  // The fallback is -7, a value no number in the object produces, so it marks the keys that were
  // not read as numbers. The string "5" is one of them: text is not converted.
  const std::pair<const char*, int64_t> cases[] = {{"a", 1},          {"f", 2},          {"n", -2},        {"big", INT64_MAX},
                                                    {"neg", INT64_MIN}, {"u", INT64_MAX}, {"s", -7},        {"null", -7},
                                                    {"missing", -7}};
  for (const auto& [key, want] : cases) EXPECT_EQ(gltf_json_int(obj, key, -7), want) << key;
  // The float reader does not clamp as the integer one does: 1e300 is beyond the float range and
  // becomes infinity.
  EXPECT_TRUE(std::isinf(gltf_json_float(gltf_json_get(obj, "big"), 0)));
  EXPECT_FLOAT_EQ(gltf_json_float(gltf_json_get(obj, "f"), 0), 2.9f);
}

TEST(GltfJson, NodeFloatsNeedTheExactLength) {
  const json node = json::parse(R"({"scale": [2, 2], "rotation": [0.5, 0, "x", 1], "translation": [1, 2, 3],
                                   "bad": "x"})");
  // Two values are given where three are wanted, so none is copied and the caller's defaults
  // survive whole.
  float scale[3] = {1, 1, 1};
  gltf_node_floats(node, "scale", scale, 3);
  EXPECT_EQ(std::vector<float>(scale, scale + 3), (std::vector<float>{1, 1, 1}));
  // The length is right, so the numbers are taken even though one element is a string. That slot
  // ends as 0, which is also its starting value.
  float rot[4] = {0, 0, 0, 1};
  gltf_node_floats(node, "rotation", rot, 4);
  EXPECT_EQ(std::vector<float>(rot, rot + 4), (std::vector<float>{0.5f, 0, 0, 1}));
  float t[3] = {0, 0, 0};
  anim_json_floats(node, "translation", t, 3);
  EXPECT_EQ(std::vector<float>(t, t + 3), (std::vector<float>{1, 2, 3}));
  // The nines would show a stray write. Neither a string in place of the array nor a node that is
  // not an object may touch the output.
  float b[3] = {9, 9, 9};
  gltf_node_floats(node, "bad", b, 3);
  gltf_node_floats(json::array(), "scale", b, 3);
  EXPECT_EQ(std::vector<float>(b, b + 3), (std::vector<float>{9, 9, 9}));
}

// A document over `bin` with the given accessor and view tables.
Gltf_Doc doc_over(const std::string& bin, const json& accessors, const json& views, std::string& file) {
  // The packed bytes go into the caller's string because the returned document points into it.
  // That string must outlive the document and stay unchanged while it is in use.
  file = pack(json{{"accessors", accessors}, {"bufferViews", views}}.dump(), bin);
  Gltf_Doc doc;
  EXPECT_TRUE(gltf_open(file, doc));
  return doc;
}

TEST(GltfRead, StridesAndWidths) {
  // Three floats every 20 bytes from offset 4.
  std::vector<float> f(16, -1);
  // Byte 4 is float 1 and a stride of 20 bytes is five floats, so element e starts at float 1 +
  // 5e. The last write is at 1 + 10 + 2 = 13, inside the 16 floats.
  for (int e = 0; e < 3; ++e)
    for (int j = 0; j < 3; ++j) f[size_t(1 + e * 5 + j)] = float(10 * e + j);
  std::string file;
  Gltf_Doc doc = doc_over(raw(f),
                          json::array({{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"byteOffset", 4}},
                                       {{"bufferView", 1}, {"componentType", 5123}, {"count", 2}},
                                       {{"bufferView", 1}, {"componentType", 5125}, {"count", 1}},
                                       {{"bufferView", 1}, {"componentType", 5123}, {"count", 1}, {"type", "VEC3"}}}),
                          json::array({{{"byteStride", 20}}, {{"byteOffset", 64}}}), file);
  EXPECT_EQ(gltf_read_floats(doc, 0), (std::vector<float>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
  EXPECT_TRUE(gltf_read_floats(doc, 3).empty());  // not float data
  // The table has four accessors, so 4 is the first index past its end.
  EXPECT_TRUE(gltf_read_floats(doc, 4).empty());
  EXPECT_TRUE(gltf_read_floats(doc, -1).empty());
  EXPECT_TRUE(gltf_read_indices(doc, 9).empty());

  // The length is given because the second byte is zero and would end a C string. Read in
  // little-endian order, the four bytes are the 16-bit values 1 and 2, or the single 32-bit value
  // 0x00020001.
  const std::string bytes = std::string("\x01\x00\x02\x00", 4);
  std::string file2;
  // Accessors that name no buffer view use view 0, and those without a type have one component.
  Gltf_Doc d2 = doc_over(bytes,
                         json::array({{{"componentType", 5123}, {"count", 2}}, {{"componentType", 5125}, {"count", 1}},
                                      {{"componentType", 5121}, {"count", 2}}, {{"componentType", 5123}, {"count", 1}, {"bufferView", 3}}}),
                         json::array({json::object()}), file2);
  EXPECT_EQ(gltf_read_indices(d2, 0), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(gltf_read_indices(d2, 1), (std::vector<uint32_t>{0x00020001}));
  EXPECT_EQ(gltf_read_indices(d2, 2), (std::vector<uint32_t>{1, 2}));  // 8-bit data is read as 16-bit
  EXPECT_TRUE(gltf_read_indices(d2, 3).empty());                        // view outside the table
}

TEST(GltfRead, HostileAccessorsGiveEmptyReads) {
  // The bytes are nonzero and every case must read as empty. Each accessor is tried as 12-byte
  // VEC3 floats and as 4-byte indices, so the limits have to hold for both element sizes.
  const std::string bin(64, '\x01');
  struct Case {
    const char* name;
    json accessor;
    json view;
  };
  // With this count the byte size wraps to zero in 64 bits for both readers: 4 x 2^62 is 2^64 and
  // 12 x 2^62 is 3 x 2^64. A bound tested on the wrapped product would let the read through.
  const double two62 = 4611686018427387904.0;
  // Some cases miss by little. A view offset of 61 leaves three bytes for a four-byte index. Six
  // elements of stride 12 from offset 8 put the last one at 8 + 60 = 68, past the 64 bytes. Four
  // elements at stride 1 would fit, and are refused because they overlap.
  const std::vector<Case> cases = {
      {"count 2^62", {{"count", two62}}, json::object()},
      {"count negative", {{"count", -3}}, json::object()},
      {"count 1e300", {{"count", 1e300}}, json::object()},
      {"accessor offset past BIN", {{"count", 1}, {"byteOffset", 64}}, json::object()},
      {"view offset past BIN", {{"count", 1}}, {{"byteOffset", 61}}},
      {"negative accessor offset", {{"count", 1}, {"byteOffset", -4}}, json::object()},
      {"negative view offset", {{"count", 1}}, {{"byteOffset", -4}}},
      {"offset sum overflows", {{"count", 1}, {"byteOffset", INT64_MAX}}, {{"byteOffset", 8}}},
      {"negative stride", {{"count", 2}}, {{"byteStride", -12}}},
      {"huge stride", {{"count", 2}}, {{"byteStride", 1e300}}},
      {"count x stride overflows", {{"count", 1LL << 40}}, {{"byteStride", 1LL << 40}}},
      {"stride shorter than element", {{"count", 4}}, {{"byteStride", 1}}},
      {"one element too many", {{"count", 6}, {"byteOffset", 8}}, {{"byteStride", 12}}},
  };
  for (const Case& c : cases) {
    json fa = c.accessor, ia = c.accessor;
    fa["componentType"] = 5126;
    fa["type"] = "VEC3";
    fa["bufferView"] = 0;
    ia["componentType"] = 5125;
    ia["bufferView"] = 0;
    std::string file;
    Gltf_Doc doc = doc_over(bin, json::array({fa, ia}), json::array({c.view}), file);
    EXPECT_TRUE(gltf_read_floats(doc, 0).empty()) << c.name;
    EXPECT_TRUE(gltf_read_indices(doc, 1).empty()) << c.name;
  }
  // The last element ending exactly at the end of the chunk is read.
  std::string file;
  // The last of the five elements starts at 4 + 4 x 12 = 52 and ends at 64, the size of the chunk.
  Gltf_Doc doc = doc_over(bin, json::array({{{"count", 5}, {"componentType", 5126}, {"type", "VEC3"}, {"byteOffset", 4}}}),
                          json::array({{{"byteStride", 12}}}), file);
  EXPECT_EQ(gltf_read_floats(doc, 0).size(), 15u);
}

// Callers may size buffers from the counts or read just a prefix, so both must match the full
// read, including for refused accessors, where the count is 0.
TEST(GltfRead, CountsAndPrefixReadsAgreeWithWholeReads) {
  std::vector<float> f(64);
  for (size_t i = 0; i < f.size(); ++i) f[i] = float(i);
  std::string file;
  // The chunk is 256 bytes. View 2 starts at 250 and leaves six, too few for seven elements of any
  // type below, so its float reads are refused.
  const json views = json::array({json::object(), {{"byteStride", 20}}, {{"byteOffset", 250}}});
  json accessors = json::array();
  for (const char* type : {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT4"})
    for (int view : {0, 1, 2}) accessors.push_back({{"bufferView", view}, {"componentType", 5126}, {"count", 7}, {"type", type}});
  accessors.push_back({{"bufferView", 0}, {"componentType", 5123}, {"count", 9}});   // 16-bit indices
  accessors.push_back({{"bufferView", 1}, {"componentType", 5125}, {"count", 3}});   // 32-bit, strided
  accessors.push_back({{"bufferView", 0}, {"componentType", 5126}, {"count", -2}});  // refused
  Gltf_Doc doc = doc_over(raw(f), accessors, views, file);
  // Starts at -1 and runs to the table size, which takes in the invalid index on either side of
  // the table.
  for (int64_t a = -1; a <= int64_t(accessors.size()); ++a) {
    const std::vector<float> whole = gltf_read_floats(doc, a);
    EXPECT_EQ(gltf_float_count(doc, a), whole.size()) << a;
    EXPECT_EQ(gltf_index_count(doc, a), gltf_read_indices(doc, a).size()) << a;
    // Limits count floats, not elements: 5 stops inside the second VEC3, and 27 is one short of
    // the 28 floats in seven VEC4s. SIZE_MAX must act as no limit.
    for (size_t limit : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(9), size_t(27), SIZE_MAX}) {
      const std::vector<float> want(whole.begin(), whole.begin() + std::min(limit, whole.size()));
      EXPECT_EQ(gltf_read_floats(doc, a, limit), want) << a << " limit " << limit;
    }
  }
}

TEST(GltfRead, IndexMaximaOfManyOverlappingAccessors) {
  // Values over 6,000 bytes read by 500 accessors of both widths at many
  // offsets, strides and counts, several times the chunk over, so the
  // maxima come both from direct reads and from the block tables.
  std::string bin(6000, '\0');
  // A fixed seed and well-defined unsigned wraparound give the same data on each run. The high
  // bits are used because the low bits of such a generator repeat after short periods.
  uint32_t state = 7;
  for (char& c : bin) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 24);
  }
  // Besides tight packing there are strides of 6, 8 and 4. The offset of 2, like the even accessor
  // offsets below, puts some 32-bit values at addresses that are not multiples of four.
  const json views = json::array({json::object(), {{"byteStride", 6}}, {{"byteStride", 8}, {"byteOffset", 2}}, {{"byteStride", 4}}});
  json accessors = json::array();
  for (int i = 0; i < 500; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 8;
    // Counts run from 1 to 1600 and offsets from 0 to 598. Long strided accessors overrun the
    // chunk: 1600 at stride 8 need over 12,000 bytes. Those are refused, so the zero answer is
    // tested too.
    accessors.push_back({{"bufferView", r % 4},
                         {"componentType", (r >> 2) % 3 == 0 ? 5125 : 5123},
                         {"count", 1 + (r >> 4) % 1600},
                         {"byteOffset", 2 * ((r >> 15) % 300)}});
  }
  std::string file;
  Gltf_Doc doc = doc_over(bin, accessors, views, file);
  Gltf_Index_Max maxima(doc);
  size_t read = 0;
  // The second round asks the same object again, so an answer must not depend on what was asked
  // before it.
  for (int round = 0; round < 2; ++round) {
    for (int64_t a = -1; a <= int64_t(accessors.size()); ++a) {
      const std::vector<uint32_t> values = gltf_read_indices(doc, a);
      read += values.size();
      // An empty read is handled apart because max_element would return the end iterator, which
      // must not be dereferenced.
      const uint32_t want = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
      EXPECT_EQ(maxima.of(a), want) << a;
    }
  }
  // Both rounds read the same values, so this asks that a single round passes 2 x 6000 + 65536 =
  // 77,536.
  EXPECT_GT(read, 2 * (2 * bin.size() + 65536));  // past the direct budget
}

// Parents come from the children lists, the later listing winning, and loops are cut afterwards.
// In the case entered from outside, node 2 is claimed by 0 and then by 1, while 1 is a child of 2.
// The loop 1-2 is cut at node 1, which becomes a root, and 2 keeps 1 as its parent. In the last
// case 1.5 is cut to 1, and the entries that name no node are skipped.
TEST(GltfNodes, ParentLoopsBecomeRoots) {
  struct Case {
    const char* name;
    const char* nodes;
    std::vector<int64_t> parents;
  };
  const Case cases[] = {
      {"chain", R"([{"children":[1]},{"children":[2]},{}])", {-1, 0, 1}},
      {"self", R"([{"children":[0]}])", {-1}},
      {"A-B-A", R"([{"children":[1]},{"children":[0]}])", {-1, 0}},
      {"loop entered from outside", R"([{"children":[2]},{"children":[2]},{"children":[1]}])", {-1, -1, 1}},
      {"listed twice, last parent wins", R"([{"children":[2]},{},{},{"children":[2, 99, -1, "x", 1.5]}])", {-1, 3, 3, -1}},
  };
  for (const Case& c : cases) {
    Gltf_Doc doc;
    // Filling in the JSON alone is enough, since parents are worked out from the node list without
    // the accessor tables or the BIN chunk.
    doc.json = json{{"nodes", json::parse(c.nodes)}};
    EXPECT_EQ(gltf_node_parents(doc), c.parents) << c.name;
  }
}

TEST(GltfMaterials, FactorsStrengthAndImages) {
  glb_writer::Builder b;
  // These bytes are not a real PNG. Parsing materials hands over the embedded bytes undecoded, so
  // any content will do.
  const int64_t png_view = b.add_view("\x89PNGfake");
  b.json["materials"] = json::parse(R"([
    {"emissiveFactor": [0, 0, 0], "extensions": {"KHR_materials_emissive_strength": {"emissiveStrength": 5}}},
    {"emissiveFactor": [1, 0, 0]},
    {"emissiveFactor": [1, "x", 0.5, 9], "extensions": {"KHR_materials_emissive_strength": {"emissiveStrength": "x"}},
     "pbrMetallicRoughness": {"metallicFactor": "x", "roughnessFactor": 0.25, "baseColorFactor": [0.5, "x", 0.25, 0.75, 9]}},
    {"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}},
    {"pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}},
    {"pbrMetallicRoughness": {"baseColorTexture": {"index": 2}}},
    {"pbrMetallicRoughness": {"baseColorTexture": {"index": 3}}},
    {"pbrMetallicRoughness": {"baseColorTexture": {"index": 4}}},
    "not an object"
  ])");
  // A material names a texture, the texture's source names an image, and the image names a buffer
  // view. Materials 3 to 7 follow textures 0 to 4, and just the first chain reaches usable bytes.
  b.json["textures"] = json::parse(R"([{"source": 0}, {"source": 1}, {"source": 2}, {"source": 3}, {"source": 9}])");
  b.json["images"] = json::array({{{"mimeType", "image/png"}, {"bufferView", png_view}},
                                  {{"mimeType", "image/jpeg"}, {"bufferView", png_view}},
                                  {{"mimeType", "image/png"}, {"bufferView", 7}},
                                  {{"uri", "x.png"}}});
  b.json["bufferViews"].push_back({{"byteOffset", 4}, {"byteLength", 1 << 20}});  // past the BIN
  b.json["images"].push_back({{"mimeType", "image/png"}, {"bufferView", 1}});
  // Points the last texture at image 4, the one just added, whose view claims a mebibyte that the
  // BIN chunk does not hold.
  b.json["textures"][4]["source"] = 4;
  const std::string file = b.finish();
  Gltf_Doc doc;
  ASSERT_TRUE(gltf_open(file, doc));
  Log_Capture log;
  const std::vector<Gltf_Material> m = gltf_parse_materials(doc);
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"glTF: unsupported image mimeType \"image/jpeg\" (use PNG)"});
  ASSERT_EQ(m.size(), 9u);
  // A black emissive factor brings the strength down to 0 even though the file asks for 5.
  EXPECT_EQ(m[0].emissive_strength, 0);
  EXPECT_EQ(m[1].emissive_strength, 1);
  EXPECT_EQ(m[1].emissive[0], 1);
  // Unlike the node readers, the colour readers accept a list that is too long and ignore the
  // surplus. A string element keeps that channel's default: 0 for emissive, 1 for base colour.
  EXPECT_EQ(std::vector<float>(m[2].emissive, m[2].emissive + 3), (std::vector<float>{1, 0, 0.5f}));
  EXPECT_EQ(m[2].emissive_strength, 1);
  EXPECT_EQ(m[2].metallic, 1);
  EXPECT_EQ(m[2].roughness, 0.25f);
  EXPECT_EQ(std::vector<float>(m[2].base_color, m[2].base_color + 4), (std::vector<float>{0.5f, 1, 0.25f, 0.75f}));
  EXPECT_EQ(m[3].image, "\x89PNGfake");
  for (size_t i : {4, 5, 6, 7, 8}) EXPECT_TRUE(m[i].image.empty()) << i;
  EXPECT_EQ(m[8].metallic, 1);
  EXPECT_EQ(m[8].base_color[0], 1);
}

// RGB scanlines (filter 0) of a w x h image of one colour.
std::string rgb_rows(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // Each row is one filter byte followed by 3w colour bytes, so a 2 x 2 image takes 14 bytes.
  std::string s;
  for (int y = 0; y < h; ++y) {
    s += '\0';
    for (int x = 0; x < w; ++x) s += char(r), s += char(g), s += char(b);
  }
  return s;
}

TEST(GltfPng, DecodeAndRefusals) {
  using gltf_fixture::png_raw;
  const std::string good = png_raw(2, 2, 8, 2, rgb_rows(2, 2, 10, 20, 30));
  {
    Log_Capture log;
    Gltf_Image img;
    ASSERT_TRUE(gltf_png_decode(good, "m.glb", img));
    EXPECT_TRUE(log.stderr_lines().empty());
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 2);
    // RGB input is widened to four channels with alpha set to 255.
    EXPECT_EQ(img.rgba, (std::vector<uint8_t>{10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255}));
  }
  std::string bad_crc = good;
  // The index skips the four type letters and four data bytes, then flips one bit of the image
  // data. The chunk's length and layout stay intact, leaving the checksum to catch it.
  bad_crc[good.find("IDAT") + 8] ^= 0x40;
  std::string wide_rows;
  // Two RGB pixels at 16 bits per channel take 2 x 3 x 2 = 12 bytes, plus the filter byte. The
  // image is well formed, so it is refused for its format and not as a decoding failure.
  for (int y = 0; y < 2; ++y) wide_rows += '\0' + std::string(12, '\x7f');
  // Two kinds of refusal: the first prefix carries the decoder's own reason, the second line is
  // for PNGs that are valid but of an unsupported depth or colour type.
  const std::string decode = "glTF: m.glb: embedded PNG decode failed: ";
  const std::string format = "glTF: m.glb: embedded PNG must be 8-bit RGB/RGBA";
  struct Case {
    const char* name;
    std::string png;
    std::string line;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), decode + "unexpected end of data"},
      {"bad CRC", bad_crc, decode + "invalid checksum"},
      {"16-bit", png_raw(2, 2, 16, 2, wide_rows), format},
      {"60000 x 60000 header", png_raw(60000, 60000, 8, 6, ""), decode + "image too large"},
      {"grey", png_raw(2, 1, 8, 0, std::string("\0\x10\x20", 3)), format},
      {"JPEG bytes", "\xff\xd8\xff\xe0\0\x10JFIF", decode + "not a PNG file"},
      {"empty", "", decode + "not a PNG file"},
  };
  for (const Case& c : cases) {
    Log_Capture log;
    Gltf_Image img;
    EXPECT_FALSE(gltf_png_decode(c.png, "m.glb", img)) << c.name;
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{c.line}) << c.name;
    EXPECT_TRUE(img.rgba.empty()) << c.name;
  }
  // An encoder-made RGBA image round-trips.
  const uint8_t px[8] = {1, 2, 3, 4, 250, 251, 252, 253};
  Gltf_Image img;
  ASSERT_TRUE(gltf_png_decode(glb_writer::png_encode(px, 2, 1, 4), "m.glb", img));
  EXPECT_EQ(img.rgba, std::vector<uint8_t>(px, px + 8));
}

}  // namespace

}  // namespace gltf_test
}  // namespace
