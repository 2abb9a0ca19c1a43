// The loader thread of the props' models: a large model file is read beside
// the frames (the asking thread reads nothing) and joins the caches as a load
// in the frame would have left them; small, missing and refused names stay
// with the load in the frame; broken files are said once; stopping drops
// what is in flight. Run with no GPU (meshes stay empty) and under TSan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "net_test_support.h"
#include "render/anim_model.h"
#include "render/model.h"
#include "render/model_loader.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace model_loader_threads_test {

namespace {

using testing_support::within;

constexpr double kLoadWait = 120;  // seconds; a load takes well under one

// An installation of its own for the test's model files; the caches and the
// loader are emptied when it goes.
class ModelLoader : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = assets_root;
    assets_root = dir_.path() + "/";
  }
  void TearDown() override {
    model_loader_stop(nullptr);
    anim_cache_destroy(nullptr);
    model_cache_destroy(nullptr);
    assets_root = saved_;
  }
  void put(const std::string& name, const std::string& bytes) { dir_.write("assets/models/" + name + ".glb", bytes); }
  // Steps the loader as the frames do until nothing is pending.
  static bool loaded() {
    return within(kLoadWait, [] {
      model_loader_step(nullptr, kModelUploadStepBytes);
      return model_loader_pending() == 0;
    });
  }

  testing_support::Temp_Dir dir_;
  std::string saved_;
};

// A file of exactly `size` bytes (a multiple of 4, at least 40) that opens as
// a one-triangle model: the triangle's file with a chunk of a type the
// reader skips.
std::string sized_model(size_t size) {
  glb_writer::Builder b;
  glb_writer::Node node;
  node.mesh = b.add_mesh({gltf_fixture::triangle()});
  b.add_node(node);
  std::vector<glb_writer::Chunk> chunks = {{kGlbChunkJson, b.json.dump()}, {kGlbChunkBin, b.bin}};
  const std::string base = glb_writer::pack_chunks(chunks);
  const size_t pad = size - base.size() - 8;
  chunks.push_back({0x12345678u, std::string(pad, 'p')});
  return glb_writer::pack_chunks(chunks);
}

void expect_same_material(const Model_Mesh& a, const Model_Mesh& b) {
  EXPECT_TRUE(std::equal(a.base_color, a.base_color + 4, b.base_color));
  EXPECT_EQ(a.metallic, b.metallic);
  EXPECT_EQ(a.roughness, b.roughness);
  EXPECT_TRUE(std::equal(a.emissive, a.emissive + 3, b.emissive));
  EXPECT_EQ(a.emissive_strength, b.emissive_strength);
}

TEST_F(ModelLoader, ALargeFileIsReadBesideTheFramesAndJoinsTheCachesAsALoadInTheFrameWould) {
  // A static prop takes both caches (the animated model first, then the
  // static one it falls back to); one with an idle clip only the first.
  for (const bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "with an idle clip" : "without a clip");
    const std::string name = idle ? "large_idle" : "large_still", twin = name + "_twin";
    const std::string bytes = gltf_fixture::large_model(300, idle);
    ASSERT_GT(bytes.size(), kModelLoadInFrameBytes);
    put(name, bytes);
    put(twin, bytes);
    const uint64_t reads = model_files_read_here();
    EXPECT_FALSE(model_loader_ready(name));
    EXPECT_FALSE(model_loader_ready(name));  // asked again: still the one load
    EXPECT_EQ(model_loader_pending(), 1u);
    EXPECT_EQ(anim_model_find(name), nullptr);
    EXPECT_EQ(model_find(name), nullptr);
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(model_loader_ready(name));
    EXPECT_EQ(model_files_read_here(), reads) << "the asking thread read the file";

    // What the two loaders make of the same file in the frame.
    const Anim_Model& want = anim_model_get(nullptr, twin);
    const Anim_Model* got = anim_model_find(name);
    ASSERT_NE(got, nullptr);
    ASSERT_TRUE(want.ok);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->name, name);
    ASSERT_EQ(got->nodes.size(), want.nodes.size());
    for (size_t i = 0; i < want.nodes.size(); ++i) {
      EXPECT_EQ(got->nodes[i].name, want.nodes[i].name);
      EXPECT_EQ(got->nodes[i].parent, want.nodes[i].parent);
      EXPECT_TRUE(std::equal(got->nodes[i].translation, got->nodes[i].translation + 3, want.nodes[i].translation));
      EXPECT_EQ(got->nodes[i].first_primitive, want.nodes[i].first_primitive);
      EXPECT_EQ(got->nodes[i].primitive_count, want.nodes[i].primitive_count);
    }
    ASSERT_EQ(got->primitives.size(), 300u);
    ASSERT_EQ(got->primitives.size(), want.primitives.size());
    for (size_t i = 0; i < want.primitives.size(); ++i) expect_same_material(got->primitives[i], want.primitives[i]);
    ASSERT_EQ(got->clips.size(), want.clips.size());
    if (idle) {
      EXPECT_EQ(got->clips[0].name, "idle");
      EXPECT_EQ(got->clips[0].duration, want.clips[0].duration);
      EXPECT_EQ(model_find(name), nullptr) << "a model with a clip never takes the static cache";
      continue;
    }
    const Model& want_static = model_get(nullptr, twin);
    const Model* got_static = model_find(name);
    ASSERT_NE(got_static, nullptr);
    ASSERT_TRUE(want_static.ok);
    EXPECT_TRUE(got_static->ok);
    ASSERT_EQ(got_static->meshes.size(), 1u);  // one material: one merged mesh
    ASSERT_EQ(got_static->meshes.size(), want_static.meshes.size());
    expect_same_material(got_static->meshes[0], want_static.meshes[0]);
  }
}

TEST_F(ModelLoader, SmallMissingAndRefusedNamesStayWithTheLoadInTheFrame) {
  put("at_bound", sized_model(kModelLoadInFrameBytes));
  put("past_bound", sized_model(kModelLoadInFrameBytes + 4));
  struct Case {
    const char* name;
    bool ready;
  };
  for (const Case& c : {Case{"at_bound", true}, Case{"missing", true}, Case{"../x", true}, Case{"", true},
                        Case{"past_bound", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_loader_ready(c.name), c.ready);
    EXPECT_EQ(model_loader_pending(), c.ready ? 0u : 1u);
    EXPECT_EQ(anim_model_find(c.name), nullptr);  // nothing loaded here
  }
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(anim_model_find("past_bound") && anim_model_find("past_bound")->ok);
}

TEST_F(ModelLoader, ABrokenLargeFileIsSaidOnceAndGivesFailedEntries) {
  // Past the bound, but no .glb; a .glb with nothing to draw; and one whose
  // node and mesh hold no geometry. Every line names the file, as a load in
  // the frame says it.
  glb_writer::Builder empty;
  empty.json["asset"] = {{"version", "2.0"}, {"note", std::string(80000, 'n')}};
  glb_writer::Builder hollow;
  hollow.json["asset"] = {{"version", "2.0"}, {"note", std::string(80000, 'n')}};
  hollow.json["meshes"] = nlohmann::json::array({nlohmann::json::object({{"primitives", nlohmann::json::array()}})});
  hollow.json["nodes"] = nlohmann::json::array({nlohmann::json::object({{"mesh", 0}})});
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // each followed by ": " and the file
  };
  const Case cases[] = {
      {"not_glb", std::string(100000, '{'), {"glTF: not a .glb (need glTF Binary export)"}},
      {"no_nodes", empty.finish(), {"glTF anim: no nodes", "glTF: no meshes"}},
      {"hollow", hollow.finish(), {"glTF anim: no geometry", "glTF: no geometry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.name, c.bytes);
    testing_support::Log_Capture log;
    EXPECT_FALSE(model_loader_ready(c.name));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(model_loader_ready(c.name));
    const std::string file = asset_path("assets/models/" + std::string(c.name) + ".glb");
    std::vector<std::string> lines;
    for (const std::string& l : c.lines) lines.push_back(l + ": " + file);
    EXPECT_EQ(log.stderr_lines(), lines);
    ASSERT_NE(anim_model_find(c.name), nullptr);
    ASSERT_NE(model_find(c.name), nullptr);
    EXPECT_FALSE(anim_model_find(c.name)->ok);
    EXPECT_FALSE(model_find(c.name)->ok);
  }
}

TEST_F(ModelLoader, StoppingDropsWhatIsInFlightAndALaterAskLoadsAgain) {
  const std::string bytes = gltf_fixture::large_model(200);
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back("large" + std::to_string(i));
    put(names.back(), bytes);
    EXPECT_FALSE(model_loader_ready(names.back()));
  }
  // Loads in the frame meanwhile, a missing file among them (the set of
  // unreadable files is shared with the loader thread).
  EXPECT_FALSE(anim_model_get(nullptr, "missing").ok);
  EXPECT_FALSE(model_get(nullptr, "missing").ok);
  model_loader_step(nullptr, 1);
  model_loader_stop(nullptr);
  EXPECT_EQ(model_loader_pending(), 0u);
  model_loader_step(nullptr, kModelUploadStepBytes);  // nothing left to take
  for (const std::string& n : names) {
    if (anim_model_find(n)) continue;  // went up before the stop
    EXPECT_FALSE(model_loader_ready(n)) << n;
  }
  ASSERT_TRUE(loaded());
  for (const std::string& n : names) {
    EXPECT_TRUE(model_loader_ready(n)) << n;
    ASSERT_NE(anim_model_find(n), nullptr) << n;
    EXPECT_EQ(anim_model_find(n)->primitives.size(), 200u) << n;
  }
}

}  // namespace

}  // namespace model_loader_threads_test
}  // namespace
