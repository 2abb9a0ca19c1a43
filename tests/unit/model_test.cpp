// Static models: flattening a document into material groups, the node walk
// and its bounds, hostile primitives, and the cache (without a GPU).
#include "render/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "core/core_assets.h"
#include "render/anim_model.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace model_test {

using glb_writer::Builder;
using glb_writer::Node;
using glb_writer::Primitive;
using gltf_fixture::triangle;
using nlohmann::json;
using testing_support::Log_Capture;

namespace {

struct Parsed {
  bool ok = false;
  std::vector<Model_Group> groups;
  std::vector<std::string> err;
  std::unique_ptr<std::string> file;  // the groups' image views point into it
};

Parsed parse(const std::string& bytes) {
  Parsed p;
  p.file = std::make_unique<std::string>(bytes);
  Log_Capture log;
  Gltf_Doc doc;
  if (gltf_open(*p.file, doc)) p.ok = gltf_parse_model(doc, p.groups);
  p.err = log.stderr_lines();
  return p;
}

size_t total_vertices(const Parsed& p) {
  size_t n = 0;
  for (const Model_Group& g : p.groups) n += g.vertices.size();
  return n;
}

Node translated(int64_t mesh, float x, float y, float z) {
  Node n;
  n.mesh = mesh;
  n.translation[0] = x, n.translation[1] = y, n.translation[2] = z;
  return n;
}

TEST(ModelParse, FailureLines) {
  Builder no_meshes;
  no_meshes.add_node(Node{});
  Builder empty_meshes;
  empty_meshes.json["meshes"] = json::array();
  Builder not_array;
  not_array.json["meshes"] = json::object();
  Builder short_positions;  // 1 and 2 position floats: no whole vertex
  Primitive one, two;
  one.positions = {1};
  two.positions = {1, 2};
  short_positions.add_mesh({one, two});
  Builder unknown_material;  // only a primitive of an unknown material: nothing to draw
  unknown_material.add_mesh({triangle(3)});
  const std::pair<std::string, std::string> cases[] = {
      {no_meshes.finish(), "glTF: no meshes"},
      {glb_writer::pack("[1]", ""), "glTF: no meshes"},
      {empty_meshes.finish(), "glTF: no geometry"},
      {not_array.finish(), "glTF: no geometry"},
      {short_positions.finish(), "glTF: no geometry"},
      {unknown_material.finish(), "glTF: no geometry"},
  };
  for (const auto& [bytes, line] : cases) {
    Parsed p = parse(bytes);
    EXPECT_FALSE(p.ok) << line;
    EXPECT_EQ(p.err, std::vector<std::string>{line});
    EXPECT_TRUE(p.groups.empty());
  }
}

TEST(ModelParse, MaterialGroupsInOrder) {
  Builder b;
  glb_writer::Material red;
  red.base_color[0] = 0.5f;
  const int64_t mat = b.add_material(red);
  b.add_mesh({triangle(mat), triangle(-1), triangle(mat, 1), triangle(7)});
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.groups.size(), 2u);  // the unknown material 7 stays undrawn
  EXPECT_EQ(p.groups[0].material_index, -1);
  EXPECT_EQ(p.groups[0].vertices.size(), 3u);
  EXPECT_EQ(p.groups[0].material.emissive_strength, 0);
  EXPECT_EQ(p.groups[0].material.base_color[0], 1);
  EXPECT_EQ(p.groups[1].material_index, 0);
  EXPECT_EQ(p.groups[1].material.base_color[0], 0.5f);
  EXPECT_EQ(p.groups[1].indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(p.groups[1].vertices[3].pos[2], 1);
}

TEST(ModelParse, MissingAttributesAndNonIndexed) {
  Builder b;
  Primitive p;
  p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1};
  b.add_mesh({triangle(), p});
  Parsed r = parse(b.finish());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.groups.size(), 1u);
  const Model_Group& g = r.groups[0];
  ASSERT_EQ(g.vertices.size(), 9u);
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  for (size_t v = 3; v < 9; ++v) {
    EXPECT_EQ(g.vertices[v].normal[0], 0);
    EXPECT_EQ(g.vertices[v].normal[2], 0);
    EXPECT_EQ(g.vertices[v].uv[0], 0);
    EXPECT_EQ(g.vertices[v].uv[1], 0);
  }
  EXPECT_EQ(g.vertices[0].normal[2], 1);
  EXPECT_EQ(g.vertices[2].uv[1], 1);
}

// Nodes with meshes and transforms: the root list, the fallback and the matrix.
TEST(ModelParse, NodesScenesAndTransforms) {
  {  // nodes reference no mesh: every mesh once at the identity
    Builder b;
    b.add_mesh({triangle()});
    b.add_node(translated(-1, 5, 0, 0));
    Parsed p = parse(b.finish());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.groups[0].vertices[1].pos[0], 1);
  }
  {  // no scenes: every node is a root, in order
    Builder b;
    const int64_t m = b.add_mesh({triangle()});
    b.add_node(translated(m, 10, 0, 0));
    b.add_node(translated(m, 20, 0, 0));
    Parsed p = parse(b.finish());
    ASSERT_EQ(p.groups[0].vertices.size(), 6u);
    EXPECT_EQ(p.groups[0].vertices[0].pos[0], 10);
    EXPECT_EQ(p.groups[0].vertices[3].pos[0], 20);
  }
  {  // "scene" 5 with one scene uses scene 0
    Builder b;
    const int64_t m = b.add_mesh({triangle()});
    b.add_node(translated(m, 10, 0, 0));
    b.add_node(translated(m, 20, 0, 0));
    b.set_scene({1});
    b.json["scene"] = 5;
    Parsed p = parse(b.finish());
    ASSERT_EQ(p.groups[0].vertices.size(), 3u);
    EXPECT_EQ(p.groups[0].vertices[0].pos[0], 20);
  }
  {  // a column-major matrix with a non-number element counted as 0; normals by the inverse transpose
    Builder b;
    const int64_t m = b.add_mesh({triangle()});
    Node n;
    n.mesh = m;
    n.use_matrix = true;
    const float mat[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 3, 0, 0, 1};
    std::copy(mat, mat + 16, n.matrix);
    b.add_node(n);
    b.json["nodes"][0]["matrix"][13] = "x";
    Primitive slanted = triangle();
    slanted.normals = {1, 0, 1, 1, 0, 1, 1, 0, 1};
    b.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = b.add_floats(slanted.normals, 3);
    Parsed p = parse(b.finish());
    ASSERT_TRUE(p.ok);
    const Mesh_Vertex& v = p.groups[0].vertices[1];
    EXPECT_EQ(v.pos[0], 5);  // 2 x 1 + 3
    // (1, 0, 1) by diag(1/2, 1, 1/4), normalised.
    const float len = std::sqrt(0.25f + 0.0625f);
    EXPECT_NEAR(v.normal[0], 0.5f / len, 1e-6);
    EXPECT_NEAR(v.normal[2], 0.25f / len, 1e-6);
  }
  {  // a singular matrix gives zero normals
    Builder b;
    Node n = translated(b.add_mesh({triangle()}), 0, 0, 0);
    n.scale[2] = 0;
    b.add_node(n);
    Parsed p = parse(b.finish());
    ASSERT_TRUE(p.ok);
    for (const Mesh_Vertex& v : p.groups[0].vertices) {
      EXPECT_EQ(v.normal[0], 0);
      EXPECT_EQ(v.normal[1], 0);
      EXPECT_EQ(v.normal[2], 0);
    }
  }
}

TEST(ModelParse, WalkBounds) {
  struct Case {
    const char* name;
    int nodes;
    std::function<std::vector<int64_t>(int)> children;  // of node i
    size_t triangles;
  };
  const Case cases[] = {
      // A 40-deep chain emits depths 0 to 32.
      {"40-deep chain", 40, [](int i) { return i + 1 < 40 ? std::vector<int64_t>{i + 1} : std::vector<int64_t>{}; }, 33},
      {"self", 1, [](int) { return std::vector<int64_t>{0}; }, 33},
      {"A-B-A", 2, [](int i) { return std::vector<int64_t>{1 - i}; }, 33 + 33},
      // Each node lists the next one twice: 2^33 paths without a visit budget.
      {"doubled-child ladder", 40,
       [](int i) { return i + 1 < 40 ? std::vector<int64_t>{i + 1, i + 1} : std::vector<int64_t>{}; }, 33 * 40},
  };
  for (const Case& c : cases) {
    Builder b;
    const int64_t m = b.add_mesh({triangle()});
    for (int i = 0; i < c.nodes; ++i) {
      Node n = translated(m, 0, 1, 0);
      n.children = c.children(i);
      b.add_node(n);
    }
    b.set_scene({0});
    if (std::string(c.name) == "A-B-A") b.set_scene({0, 1});
    Parsed p = parse(b.finish());
    ASSERT_TRUE(p.ok) << c.name;
    EXPECT_EQ(total_vertices(p), 3 * c.triangles) << c.name;
  }
}

TEST(ModelParse, HostilePrimitivesAreDropped) {
  struct Case {
    const char* name;
    std::function<void(Builder&)> edit;  // applied to the second primitive
    size_t vertices;
  };
  auto second = [](Builder& b) -> json& { return b.json["meshes"][0]["primitives"][1]; };
  auto set_indices = [](Builder& b, std::vector<uint32_t> idx) { return b.add_indices(idx); };
  const Case cases[] = {
      {"index at V", [&](Builder& b) { second(b)["indices"] = set_indices(b, {0, 1, 3}); }, 3},
      {"index far past V", [&](Builder& b) { second(b)["indices"] = set_indices(b, {0, 1, 0xFFFFFFFFu}); }, 3},
      {"indices -1 (not indexed)", [&](Builder& b) { second(b)["indices"] = -1; }, 6},
      {"indices 1e300", [&](Builder& b) { second(b)["indices"] = 1e300; }, 6},
      {"indices fractional", [&](Builder& b) { second(b)["indices"] = 1.5; }, 6},  // accessor 1: the normals, a float VEC3 read as 16-bit
      {"POSITION -1", [&](Builder& b) { second(b)["attributes"]["POSITION"] = -1; }, 3},
      {"POSITION 1e300", [&](Builder& b) { second(b)["attributes"]["POSITION"] = 1e300; }, 3},
      {"POSITION text", [&](Builder& b) { second(b)["attributes"]["POSITION"] = "0"; }, 3},
      {"attributes not an object", [&](Builder& b) { second(b)["attributes"] = 4; }, 3},
      {"8-bit indices", [&](Builder& b) {
         // Read as 16-bit: 256, 2, 513, past the vertices.
         second(b)["indices"] = b.add_accessor(b.add_view(std::string("\0\1\2\0\1\2", 6)), 5121, 3, "SCALAR");
       }, 3},
      {"NORMAL count 2^62", [&](Builder& b) {
         const int64_t a = b.json["meshes"][0]["primitives"][1]["attributes"]["NORMAL"];
         b.json["accessors"][size_t(a)]["count"] = 4611686018427387904.0;
       }, 6},
  };
  for (const Case& c : cases) {
    Builder b;
    b.add_mesh({triangle(), triangle()});
    c.edit(b);
    Parsed p = parse(b.finish());
    EXPECT_TRUE(p.ok) << c.name;
    EXPECT_EQ(total_vertices(p), c.vertices) << c.name;
    for (const Model_Group& g : p.groups)
      for (uint32_t i : g.indices) ASSERT_LT(i, g.vertices.size()) << c.name;
  }
}

TEST(ModelParse, ReusedMeshGeometryIsCapped) {
  // One big mesh used by many nodes: the load stops collecting at its cap.
  Builder b;
  Primitive big;
  const size_t verts = 1 << 20;
  big.positions.assign(verts * 3, 0.5f);
  const int64_t m = b.add_mesh({big});
  for (int i = 0; i < 20; ++i) b.add_node(translated(m, float(i), 0, 0));
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(total_vertices(p), kModelMaxVertices);
}

TEST(ModelParse, PrimitivesSharedByNodesGiveTheSameGeometryAtEveryNode) {
  // Five nodes show one mesh: a triangle, a primitive indexing past its
  // vertices, a triangle drawn with 4,194,305 indices and a second
  // triangle. The bad primitive is refused at every node; the long one is
  // taken twice, then the load's 12,582,912 indices have no room for it;
  // the triangles keep coming.
  Builder b;
  Primitive bad = triangle();
  bad.indices = {0, 1, 3};
  Primitive long_one = triangle();
  long_one.indices.resize(4194305);
  for (size_t i = 0; i < long_one.indices.size(); ++i) long_one.indices[i] = uint32_t(i % 3);
  const int64_t m = b.add_mesh({triangle(), bad, long_one, triangle()});
  for (int i = 0; i < 5; ++i) b.add_node(translated(m, float(i), 0, 0));
  const std::string bytes = b.finish();
  Parsed p = parse(bytes);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.groups.size(), 1u);
  EXPECT_EQ(p.groups[0].vertices.size(), 2u * 9 + 3u * 6);
  EXPECT_EQ(p.groups[0].indices.size(), 2u * (6 + 4194305) + 3u * 6);
  // Every node's copy sits at its own place.
  EXPECT_FLOAT_EQ(p.groups[0].vertices[9].pos[0], 1.0f);
  EXPECT_FLOAT_EQ(p.groups[0].vertices.back().pos[0], 4.0f);

  // The animated reading keeps each node's primitives: the long one at the
  // first two nodes only.
  Gltf_Doc doc;
  ASSERT_TRUE(gltf_open(bytes, doc));
  Anim_Model anim;
  std::vector<Model_Group> groups;
  ASSERT_TRUE(gltf_parse_anim(doc, anim, groups));
  const int64_t counts[5] = {3, 3, 2, 2, 2};
  int64_t first = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(anim.nodes[size_t(i)].first_primitive, first) << i;
    EXPECT_EQ(anim.nodes[size_t(i)].primitive_count, counts[i]) << i;
    first += counts[i];
  }
  ASSERT_EQ(groups.size(), 12u);
  EXPECT_EQ(groups[1].indices.size(), 4194305u);
  EXPECT_EQ(groups[7].indices.size(), 3u);
}

// A temporary asset root with assets/models/.
class Model_Root {
 public:
  Model_Root() : saved_(assets_root) { assets_root = dir_.path() + "/"; }
  ~Model_Root() { assets_root = saved_; }
  std::string write(const std::string& name, const std::string& bytes) { return dir_.write("assets/models/" + name + ".glb", bytes); }
  std::string path(const std::string& name) const { return dir_.path() + "/assets/models/" + name + ".glb"; }

 private:
  testing_support::Temp_Dir dir_;
  std::string saved_;
};

// Each failure line of both loaders names the file it was about.
TEST(ModelCache, LoadFailuresNameTheFile) {
  Model_Root root;
  Builder no_meshes;
  no_meshes.add_node(Node{});
  Builder empty_meshes;
  empty_meshes.json["meshes"] = json::array();
  std::string no_chunks = glb_writer::pack("{}", "").substr(0, 12);  // the header alone
  no_chunks[8] = 12;
  struct Case {
    const char* name;
    std::string bytes;
    const char* model_line;  // the static loader's
    const char* anim_line;   // the animated loader's
  } cases[] = {
      {"small", "glTF\x02", "glTF: too small", "glTF: too small"},
      {"text", R"({"asset":{"version":"2.0"}})", "glTF: not a .glb (need glTF Binary export)",
       "glTF: not a .glb (need glTF Binary export)"},
      {"no_chunks", no_chunks, "glTF: missing JSON chunk", "glTF: missing JSON chunk"},
      {"bad_json", glb_writer::pack("{\"a\":", ""), "glTF: JSON parse error", "glTF: JSON parse error"},
      {"no_meshes", no_meshes.finish(), "glTF: no meshes", "glTF anim: no geometry"},
      {"no_nodes", empty_meshes.finish(), "glTF: no geometry", "glTF anim: no nodes"},
  };
  for (const Case& c : cases) {
    const std::string model = std::string("named_") + c.name;
    const std::string anim = std::string("named_anim_") + c.name;
    root.write(model, c.bytes);
    root.write(anim, c.bytes);
    Log_Capture log;
    EXPECT_FALSE(model_get(nullptr, model).ok) << c.name;
    EXPECT_FALSE(anim_model_get(nullptr, anim).ok) << c.name;
    EXPECT_EQ(log.stderr_lines(), (std::vector<std::string>{std::string(c.model_line) + ": " + root.path(model),
                                                            std::string(c.anim_line) + ": " + root.path(anim)}))
        << c.name;
  }
  model_cache_destroy(nullptr);
  anim_cache_destroy(nullptr);
}

TEST(ModelCache, LoadsOnceAndCachesFailures) {
  Model_Root root;
  Builder b;
  b.add_mesh({triangle()});
  root.write("tri", b.finish());
  Log_Capture log;
  const Model& first = model_get(nullptr, "tri");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.meshes.size(), 1u);
  // Replaced on disk: the cached entry is still the first load.
  root.write("tri", "broken");
  const Model& again = model_get(nullptr, "tri");
  EXPECT_EQ(&first, &again);
  EXPECT_TRUE(again.ok);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(model_get(nullptr, "cache_missing").ok);
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"glTF: cannot read " + root.path("cache_missing")});
  // Entries stay put as the cache grows.
  for (int i = 0; i < 50; ++i) model_get(nullptr, "grow" + std::to_string(i));
  EXPECT_EQ(&model_get(nullptr, "tri"), &first);
  model_cache_destroy(nullptr);
}

TEST(ModelCache, AMissingFileIsTriedAndSaidOnceForBothLoaders) {
  // A server's prop is drawn through the animated loader first and falls
  // back to the static one: a file that is not there is tried and said
  // once, whichever asks first, however often either asks again.
  Model_Root root;
  Log_Capture log;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_FALSE(anim_model_get(nullptr, "gone_prop").ok);
    EXPECT_FALSE(model_get(nullptr, "gone_prop").ok);
    EXPECT_FALSE(model_get(nullptr, "gone_static").ok);
    EXPECT_FALSE(anim_model_get(nullptr, "gone_static").ok);
  }
  EXPECT_EQ(log.stderr_lines(), (std::vector<std::string>{"glTF anim: cannot read " + root.path("gone_prop"),
                                                          "glTF: cannot read " + root.path("gone_static")}));
  // Many names later, a cached one is still the same entry.
  root.write("kept", "broken");
  const Model& kept = model_get(nullptr, "kept");
  for (int i = 0; i < 20000; ++i) model_get(nullptr, "gone" + std::to_string(i));
  EXPECT_EQ(&model_get(nullptr, "kept"), &kept);
  model_cache_destroy(nullptr);
  anim_cache_destroy(nullptr);
}

TEST(ModelCache, NamesAreCheckedBeforeAnyFileAccess) {
  Model_Root root;
  Builder b;
  b.add_mesh({triangle()});
  const std::string model = b.finish();
  root.write("a.b", model);
  root.write("ok_name-1", model);
  Log_Capture log;
  const std::string refused[] = {"", "a.b", "../models/ok_name-1", "a/b", std::string(64, 'a'), "sp ace", "caf\xc3\xa9",
                                 std::string("nul\0x", 5)};
  for (const std::string& name : refused) {
    EXPECT_FALSE(model_name_valid(name)) << name;
    EXPECT_FALSE(model_get(nullptr, name).ok) << name;
  }
  EXPECT_TRUE(log.stderr_lines().empty());
  EXPECT_TRUE(model_name_valid(std::string(63, 'Z')));
  EXPECT_TRUE(model_get(nullptr, "ok_name-1").ok);
  model_cache_destroy(nullptr);
}

TEST(ModelCache, OversizeFileIsNotRead) {
  Model_Root root;
  const std::string path = root.write("huge", "");
  {
    std::ofstream f(path, std::ios::binary);
    f.seekp(std::streamoff(kModelFileMaxBytes));
    f.put('x');  // 64 MiB + 1 byte (sparse)
  }
  Log_Capture log;
  EXPECT_FALSE(model_get(nullptr, "huge").ok);
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"glTF: cannot read " + path});
  model_cache_destroy(nullptr);
}

TEST(ModelCache, GeneratedModelsLoad) {
  // The build's own models, with the real asset root.
  const std::string saved = assets_root;
  assets_root = testing_support::build_dir() + "/";
  Log_Capture log;
  for (const char* name : {"crystal", "console_body", "console_radar", "console_buttons", "anim_test", "ship_sparrow",
                           "ship_mule", "station_anchorage"}) {
    const Model& m = model_get(nullptr, name);
    EXPECT_TRUE(m.ok) << name;
    EXPECT_FALSE(m.meshes.empty()) << name;
  }
  EXPECT_TRUE(log.stderr_lines().empty());
  model_cache_destroy(nullptr);
  assets_root = saved;
}

}  // namespace

}  // namespace model_test
}  // namespace
