// Animated models: reading nodes, clips and per-node geometry, hostile
// channels and node loops, the pose of a node at a time, the idle clip of
// props, and the cache (without a GPU).
#include "render/anim_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/core_assets.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace anim_model_test {

using glb_writer::Builder;
using glb_writer::Channel;
using glb_writer::Node;
using glb_writer::Path;
using glb_writer::Primitive;
using gltf_fixture::triangle;
using nlohmann::json;
using testing_support::Log_Capture;

namespace {

// The result of one load. The bytes sit behind a pointer so that the string keeps its address when
// a Parsed is returned or moved; anything in the model or groups that refers into them lives as
// long as the Parsed does.
struct Parsed {
  bool ok = false;
  Anim_Model model;
  std::vector<Model_Group> groups;
  std::vector<std::string> err;
  std::unique_ptr<std::string> file;
};

// Runs both stages, opening and animated parse, and leaves ok false when the first one fails, so
// the second is never reached with an unopened document. The capture starts before the open so
// that lines from either stage land in err.
Parsed parse(const std::string& bytes) {
  Parsed p;
  p.file = std::make_unique<std::string>(bytes);
  Log_Capture log;
  Gltf_Doc doc;
  if (gltf_open(*p.file, doc)) p.ok = gltf_parse_anim(doc, p.model, p.groups);
  p.err = log.stderr_lines();
  return p;
}

// The mesh is the index add_mesh returned. A name left empty and an offset left at zero give a
// node at the origin that relies on the fallback name.
Node mesh_node(int64_t mesh, const std::string& name = "", Vec3 at = {}) {
  Node n;
  n.name = name;
  n.mesh = mesh;
  n.translation[0] = at.x, n.translation[1] = at.y, n.translation[2] = at.z;
  return n;
}

// A one-triangle model whose node 0 is the only node unless more are added.
Builder one_node() {
  Builder b;
  // The argument is evaluated first, so the mesh exists by the time the node refers to it.
  b.add_node(mesh_node(b.add_mesh({triangle()})));
  return b;
}

// Matrices are stored column by column, so elements 12 to 14 are the translation, which for a
// node's pose is where its origin lands.
Vec3 origin_of(const Mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }

// Each way a file can hold nothing to draw must fail with a single line. The first group differs
// only in how the node list is absent: missing, empty, of the wrong JSON type, or with no object
// at the root at all.
TEST(AnimParse, FailureLines) {
  Builder no_nodes;
  no_nodes.add_mesh({triangle()});
  Builder empty_nodes;
  empty_nodes.add_mesh({triangle()});
  // Written by hand so that the key is present but empty, unlike the case above where no node was
  // ever added.
  empty_nodes.json["nodes"] = json::array();
  Builder object_nodes;
  object_nodes.json["nodes"] = json::object();
  Builder no_mesh;
  no_mesh.add_node(Node{});
  Builder short_positions;  // 1 and 2 floats: no whole vertex
  Primitive one, two;
  one.positions = {1};
  two.positions = {1, 2};
  short_positions.add_node(mesh_node(short_positions.add_mesh({one, two})));
  Builder unused_mesh;  // a mesh no node uses is not loaded
  unused_mesh.add_mesh({triangle()});
  unused_mesh.add_node(Node{});
  Builder bad_index;
  Primitive past = triangle();
  // The triangle has vertices 0 to 2, so index 3 points past them. The primitive is dropped, and
  // as it was the only one, the load ends as having no geometry.
  past.indices = {0, 1, 3};
  bad_index.add_node(mesh_node(bad_index.add_mesh({past})));
  const std::pair<std::string, std::string> cases[] = {
      {no_nodes.finish(), "glTF anim: no nodes"},
      {empty_nodes.finish(), "glTF anim: no nodes"},
      {object_nodes.finish(), "glTF anim: no nodes"},
      {glb_writer::pack("[1]", ""), "glTF anim: no nodes"},
      {no_mesh.finish(), "glTF anim: no geometry"},
      {short_positions.finish(), "glTF anim: no geometry"},
      {unused_mesh.finish(), "glTF anim: no geometry"},
      {bad_index.finish(), "glTF anim: no geometry"},
  };
  for (const auto& [bytes, line] : cases) {
    Parsed p = parse(bytes);
    EXPECT_FALSE(p.ok) << line;
    // The whole list is compared, so a second line about the same file would fail the test too.
    EXPECT_EQ(p.err, std::vector<std::string>{line});
  }
  // Two bytes already fail in the open, hence the other prefix: the animated parse never ran.
  Parsed bad = parse("xx");
  EXPECT_EQ(bad.err, std::vector<std::string>{"glTF: too small"});
}

TEST(AnimParse, NamesAndRestTransforms) {
  Builder b = one_node();
  b.add_animation("", {});
  // Takes the key away, so the fallback name is tried with no name present; the second model below
  // tries it with a value of the wrong type.
  b.json["animations"][0].erase("name");
  Parsed unnamed = parse(b.finish());
  ASSERT_TRUE(unnamed.ok);
  ASSERT_EQ(unnamed.model.nodes.size(), 1u);
  EXPECT_EQ(unnamed.model.nodes[0].name, "node0");
  ASSERT_EQ(unnamed.model.clips.size(), 1u);
  EXPECT_EQ(unnamed.model.clips[0].name, "clip0");
  EXPECT_TRUE(unnamed.model.clips[0].channels.empty());  // kept without channels
  // With no channel to give an end time the duration stays at zero, which later code must not
  // divide by.
  EXPECT_EQ(unnamed.model.clips[0].duration, 0.0f);

  Builder named;
  const int64_t mesh = named.add_mesh({triangle()});
  Node n = mesh_node(mesh, "arm", {1, 2, 3});
  // Makes the quaternion (0, 1, 0, 0), a half turn about y. The w part has to be cleared because a
  // new node starts with the identity rotation.
  n.rotation[1] = 1, n.rotation[3] = 0;
  n.scale[0] = 2;
  named.add_node(n);
  named.add_node(mesh_node(mesh));
  named.json["nodes"][1]["name"] = 5;                          // not a string
  named.json["nodes"][1]["translation"] = {1, 2};              // wrong length: default
  named.json["nodes"][1]["matrix"] = std::vector<float>(16, 9);  // never read
  named.add_animation("walk", {});
  named.add_animation("", {});
  // An array as a name counts as no name; the fallback carries the clip's own index, so this one
  // becomes clip1.
  named.json["animations"][1]["name"] = json::array();
  Parsed p = parse(named.finish());
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.model.nodes.size(), 2u);
  const Anim_Node& a = p.model.nodes[0];
  EXPECT_EQ(a.name, "arm");
  EXPECT_EQ(std::vector<float>(a.translation, a.translation + 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(std::vector<float>(a.rotation, a.rotation + 4), (std::vector<float>{0, 1, 0, 0}));
  EXPECT_EQ(std::vector<float>(a.scale, a.scale + 3), (std::vector<float>{2, 1, 1}));
  EXPECT_EQ(p.model.nodes[1].name, "node1");
  // A translation of the wrong length is refused as a whole: the 1 and 2 that were there do not
  // reach x and y.
  EXPECT_EQ(std::vector<float>(p.model.nodes[1].translation, p.model.nodes[1].translation + 3),
            (std::vector<float>{0, 0, 0}));
  // The pose confirms it from the other side: had the matrix of nines been read, the x here would
  // be 9.
  EXPECT_EQ(origin_of(anim_node_transform(p.model, {}, 1)).x, 0.0f);
  ASSERT_EQ(p.model.clips.size(), 2u);
  EXPECT_EQ(p.model.clips[0].name, "walk");
  EXPECT_EQ(p.model.clips[1].name, "clip1");
}

TEST(AnimParse, PrimitivesPerNodeAsStored) {
  // Primitives are laid out per node and not per mesh. The shared mesh has three usable ones and
  // is used twice, the third user has one, so 3 + 0 + 3 + 1 gives seven groups.
  Builder b;
  b.add_material(glb_writer::Material{});
  // Material -1 means none, and the 0.5 is the triangle's z, which is checked below to tell this
  // primitive from its neighbours.
  Primitive plain = triangle(-1, 0.5f);
  plain.indices.clear();  // not indexed: 0, 1, 2
  Primitive unknown = triangle(7);
  // Three normals of length 4, 0 and 3: two that need scaling to unit length and one that cannot
  // be scaled, since dividing by its length would give NaN.
  plain.normals = {0, 0, 4, 0, 0, 0, 3, 0, 0};
  const int64_t shared = b.add_mesh({triangle(0), plain, unknown});
  const int64_t other = b.add_mesh({triangle()});
  b.add_node(mesh_node(shared, "a", {5, 0, 0}));
  b.add_node(Node{});
  b.add_node(mesh_node(shared, "b"));
  b.add_node(mesh_node(other, "c"));
  b.json["meshes"][0]["primitives"].push_back(3);  // not an object: skipped
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  // First primitive and count for each node. The starts are running totals, so the node without a
  // mesh still records 3, the place where the next node begins, with a count of 0.
  const std::vector<std::pair<int64_t, int64_t>> ranges = {{0, 3}, {3, 0}, {3, 3}, {6, 1}};
  ASSERT_EQ(p.model.nodes.size(), ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(p.model.nodes[i].first_primitive, ranges[i].first) << i;
    EXPECT_EQ(p.model.nodes[i].primitive_count, ranges[i].second) << i;
  }
  ASSERT_EQ(p.groups.size(), 7u);
  // Positions stay as stored; the node's translation is applied at draw time.
  EXPECT_EQ(p.groups[0].vertices[1].pos[0], 1.0f);
  EXPECT_EQ(p.groups[1].vertices[0].pos[2], 0.5f);
  EXPECT_EQ(p.groups[1].indices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(p.groups[1].vertices[0].normal[2], 1.0f);  // normalised
  EXPECT_EQ(p.groups[1].vertices[1].normal[2], 0.0f);  // zero stays zero
  EXPECT_EQ(p.groups[1].vertices[2].normal[0], 1.0f);
  // The file has one material, so 0 is the only index that resolves; 7 in the third primitive does
  // not.
  EXPECT_EQ(p.groups[0].material_index, 0);
  for (size_t k : {size_t(1), size_t(2)}) {  // none, and unknown: the default material
    EXPECT_EQ(p.groups[k].material_index, -1);
    EXPECT_EQ(p.groups[k].material.base_color[0], 1.0f);
    EXPECT_EQ(p.groups[k].material.metallic, 1.0f);
    EXPECT_EQ(p.groups[k].material.emissive_strength, 0.0f);
    EXPECT_TRUE(p.groups[k].material.image.empty());
  }
}

// The parent links come from the children lists, which a file can fill with nonsense. After the
// parse each chain must end at -1, or a walk up the parents would never finish.
TEST(AnimParse, ParentsAndLoops) {
  Builder b;
  const int64_t mesh = b.add_mesh({triangle()});
  // Each node is moved one unit along x, so the x of a pose counts the nodes on its chain, itself
  // included.
  for (int i = 0; i < 8; ++i) b.add_node(mesh_node(mesh, "", {1, 0, 0}));
  json& nodes = b.json["nodes"];
  nodes[0]["children"] = {2, 9, -1, "x", 3.7};  // out of range, negative and text are ignored; 3.7 is 3
  nodes[3]["children"] = {2};                   // listed by 0 and 3: the last wins
  nodes[4]["children"] = {5};                   // loop 4 -> 5 -> 6 -> 4
  nodes[5]["children"] = {6};
  nodes[6]["children"] = {4};
  nodes[7]["children"] = {7};  // its own parent
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  // Node 2 has the later of its two claimants. The loop is opened at node 4, which becomes a root
  // while 5 and 6 keep their parents; node 7 loses itself as parent.
  const std::vector<int64_t> want = {-1, -1, 3, 0, -1, 4, 5, -1};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(p.model.nodes[i].parent, want[i]) << i;
  // Poses walk the whole chain: node 2 sits under 3 under 0, one metre each.
  EXPECT_EQ(origin_of(anim_node_transform(p.model, {}, 2)).x, 3.0f);
  // Node 6 lies under 5, which lies under 4, where the loop was cut: three nodes, so 3.
  EXPECT_EQ(origin_of(anim_node_transform(p.model, {}, 6)).x, 3.0f);
  EXPECT_EQ(origin_of(anim_node_transform(p.model, {}, 7)).x, 1.0f);
  // Just below and just above the valid 0 to 7. Both give the identity instead of reading outside
  // the node list.
  for (int64_t outside : {int64_t(-1), int64_t(8)}) {
    const Mat4 m = anim_node_transform(p.model, {}, outside);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m.m[k], mat4_identity().m[k]);
  }
}

// A chain this long would take a stack frame per node in a recursive walk, both when loops are
// looked for and when the pose is built, and could exhaust the stack.
TEST(AnimParse, DeepChainPosesWithoutRecursion) {
  Builder b;
  const int64_t mesh = b.add_mesh({triangle()});
  const int kDepth = 200000;
  json nodes = json::array();
  for (int i = 0; i < kDepth; ++i) {
    json n = {{"translation", {0.5, 0, 0}}};
    // The last node gets no child, as the index after it would be out of range.
    if (i + 1 < kDepth) n["children"] = {i + 1};
    nodes.push_back(std::move(n));
  }
  // One mesh at the far end is enough for the load to count as having geometry.
  nodes[kDepth - 1]["mesh"] = mesh;
  b.json["nodes"] = std::move(nodes);
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  // Exact equality is sound here: 0.5 and each partial sum up to 100000 are representable in a
  // float, so nothing is rounded on the way.
  EXPECT_EQ(origin_of(anim_node_transform(p.model, {}, kDepth - 1)).x, 0.5f * kDepth);
}

// One node with a translation channel of these keys (x only) in clip 0.
Parsed keyed(const std::vector<float>& times, const std::vector<float>& xs) {
  Builder b = one_node();
  Channel c{0, Path::Translation, times, {}};
  // A translation key holds three floats, so each x is widened to (x, 0, 0) to keep the values
  // three times as many as the times.
  for (float x : xs) c.values.insert(c.values.end(), {x, 0, 0});
  b.add_animation("move", {c});
  // Clip 1 has no channels; a state that names it must fall back to the node's rest pose.
  b.add_animation("other", {});
  return parse(b.finish());
}

TEST(AnimPose, TranslationKeys) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> times, xs;
    Anim_State state;
    float want;
  };
  // A state is a clip and a time. Between keys the value is blended: at 1.5 between 10 and 30 it
  // is 10 + 0.5 * 20 = 20. For descending times the expected values are those of a walk that moves
  // on while the next key's time is not past the asked one: at 1.5 it passes 1 and 0 and ends on
  // 20, at 0.5 it stays on the first key.
  const Case cases[] = {
      {{0, 1}, {0, 10}, {0, 0.25f}, 2.5f},
      {{0, 1}, {0, 10}, {0, -1}, 0},
      {{0, 1}, {0, 10}, {0, 5}, 10},
      {{0, 1}, {0, 10}, {0, 1}, 10},
      {{0, 1}, {0, 10}, {-1, 0.5f}, 0},  // rest pose
      {{0, 1}, {0, 10}, {7, 0.5f}, 0},   // no such clip
      {{0, 1}, {0, 10}, {1, 0.5f}, 0},   // a clip that does not move the node
      {{0, 1}, {0, 10}, {0, nan}, 0},
      {{0, 1e-7f}, {4, 10}, {0, 0.5e-7f}, 4},  // keys closer than 1e-6 s: the first
      {{2}, {7}, {0, 0}, 7},                   // one key
      {{0, 1, 2}, {0, 10, 30}, {0, 1.5f}, 20},
      {{0, nan, 2}, {1, 10, 30}, {0, 1}, 1},     // NaN time stops the search, no blend
      {{2, 1, 0}, {0, 10, 20}, {0, 1.5f}, 20},   // descending: searched as stored
      {{2, 1, 0}, {0, 10, 20}, {0, 0.5f}, 0},
  };
  for (const Case& c : cases) {
    Parsed p = keyed(c.times, c.xs);
    ASSERT_TRUE(p.ok);
    // Without this the cases that expect 0 would pass just as well if the channel had been dropped
    // and the rest pose shown.
    ASSERT_EQ(p.model.clips[0].channels.size(), 1u);
    EXPECT_FLOAT_EQ(origin_of(anim_node_transform(p.model, c.state, 0)).x, c.want)
        << "t " << c.state.time << " clip " << c.state.clip << " keys " << c.times.size();
  }
}

// Checks that the paths of one clip combine in a single pose and that each is interpolated in its
// own way.
TEST(AnimPose, RotationScaleAndChannelOrder) {
  Builder b = one_node();
  const float h = std::sqrt(0.5f);
  Channel turn{0, Path::Rotation, {0, 1}, {0, 0, 0, 1, 0, h, 0, h}};  // 0 to 90 degrees about y
  // Blended as they stand, these two keys would cancel to a zero quaternion at the midpoint. One
  // has to be negated first, and the pose then stays at the identity throughout.
  Channel flip{0, Path::Rotation, {0, 1}, {0, 0, 0, 1, 0, 0, 0, -1}};  // the same orientation, negated
  Channel grow{0, Path::Scale, {0, 1}, {1, 1, 1, 3, 1, 1}};
  Channel first{0, Path::Translation, {0}, {9, 9, 9}};
  Channel second{0, Path::Translation, {0}, {0, 0, 4}};  // same path, later: overrides
  b.add_animation("turn", {turn, grow, first, second});
  b.add_animation("flip", {flip});
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  const Mat4 m = anim_node_transform(p.model, {0, 0.5f}, 0);
  // 45 degrees about y with x scaled by 2: the x axis column is 2 (cos, 0, -sin).
  EXPECT_NEAR(m.m[0], 2 * h, 1e-5f);
  EXPECT_NEAR(m.m[2], -2 * h, 1e-5f);
  EXPECT_NEAR(m.m[5], 1, 1e-5f);
  // The later channel replaces the earlier one whole. Had they been added or merged, some of the
  // 9s would show in x.
  EXPECT_EQ(origin_of(m).x, 0.0f);
  EXPECT_EQ(origin_of(m).z, 4.0f);
  const Mat4 f = anim_node_transform(p.model, {1, 0.5f}, 0);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(f.m[k], mat4_identity().m[k], 1e-6f) << k;
  // The duration is the latest end among the channels; the two with a single key at 0 do not
  // shorten it.
  EXPECT_FLOAT_EQ(p.model.clips[0].duration, 1.0f);
}

// A channel that cannot be used is left out silently, and neither the clip nor the load fails
// because of it.
TEST(AnimParse, UnfitChannelsAreSkipped) {
  Builder b = one_node();
  const Channel good{0, Path::Translation, {0, 2}, {0, 0, 0, 1, 0, 0}};
  const Channel late{0, Path::Scale, {0, 3.5f}, {1, 1, 1, 2, 2, 2}};
  const Channel short_out{0, Path::Translation, {0, 1, 9}, {0, 0, 0, 1, 1, 1}};  // 2 keys of values for 3 times
  Channel three_per_key = good;                                               // re-aimed at rotation below
  // Two keys with six values fit a translation, but a rotation needs four per key, so eight. The
  // end at 9 s would show in the duration if the channel were kept.
  three_per_key.times = {0, 9};
  // The first two fit and the third is short of values already. The other seven are spoilt below,
  // one fault each, so that no fault hides behind another.
  b.add_animation("a", {good, late, short_out, three_per_key, good, good, good, good, good, good});
  json& chans = b.json["animations"][0]["channels"];
  chans[3]["target"]["path"] = "rotation";
  chans[4]["target"]["path"] = "weights";
  // The model has node 0 alone, so 1 is the first index out of range.
  chans[5]["target"]["node"] = 1;
  chans[6]["sampler"] = "0";
  chans[7]["target"] = 3;
  chans[8]["sampler"] = 99;
  // This channel's sampler exists but its output names an accessor that does not, so the failure
  // lies one step further along than in the channel before.
  b.json["animations"][0]["samplers"][9]["output"] = 999;
  chans.push_back(5);
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.err.empty());
  const Anim_Clip& clip = p.model.clips[0];
  ASSERT_EQ(clip.channels.size(), 2u);
  EXPECT_EQ(clip.channels[0].path, kAnimTranslation);
  EXPECT_EQ(clip.channels[1].path, kAnimScale);
  EXPECT_EQ(clip.channels[1].values.size(), 6u);
  EXPECT_FLOAT_EQ(clip.duration, 3.5f);  // channels ending at 2 and 3.5 s
}

TEST(AnimParse, KeyDataPerLoadIsCapped) {
  // Many channels reading one large sampler: the kept key data stays bounded.
  Builder b = one_node();
  const size_t keys = 100000;
  Channel c{0, Path::Translation, std::vector<float>(keys), std::vector<float>(keys * 3, 1.0f)};
  for (size_t i = 0; i < keys; ++i) c.times[i] = float(i);
  b.add_animation("big", {c});
  json& anim = b.json["animations"][0];
  // The copies share one sampler, so the file hardly grows while 41 channels ask for 16.4 million
  // floats.
  for (int i = 0; i < 40; ++i) anim["channels"].push_back(anim["channels"][0]);
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  size_t floats = 0;
  for (const Anim_Channel& ch : p.model.clips[0].channels) floats += ch.times.size() + ch.values.size();
  EXPECT_EQ(p.model.clips[0].channels.size(), 10u);  // 400,000 floats each
  // The limit is 4,194,304 floats. Ten channels of 100,000 times and 300,000 values make
  // 4,000,000, and an eleventh would pass it.
  EXPECT_LE(floats, size_t(1) << 22);
}

// Two clips carry the name, so index 1 in the checks also shows that the first match wins.
TEST(AnimIdle, PlaysTheIdleClipModuloItsDuration) {
  Builder b = one_node();
  const Channel two{0, Path::Translation, {0, 2}, {0, 0, 0, 1, 0, 0}};
  const Channel none{0, Path::Translation, {0}, {0, 0, 0}};
  b.add_animation("walk", {two});
  b.add_animation("idle", {two});
  b.add_animation("idle", {none});
  Parsed p = parse(b.finish());
  ASSERT_TRUE(p.ok);
  struct Case {
    double run;
    float want;
  };
  // The run time wraps into the 2 s clip: 7 gives 1, and -0.5 gives 1.5, not the negative
  // remainder fmod alone would leave. At a billion seconds the half survives only if the remainder
  // is taken in double, as floats there are 64 apart.
  for (const Case& c : {Case{7, 1}, Case{0, 0}, Case{2, 0}, Case{-0.5, 1.5f}, Case{1e9 + 0.5, 0.5f}}) {
    const Anim_State s = anim_idle_state(p.model, c.run);
    EXPECT_EQ(s.clip, 1) << c.run;
    EXPECT_FLOAT_EQ(s.time, c.want) << c.run;
  }
  // A duration this small counts as none and the time is held at 0.
  p.model.clips[1].duration = 1e-6f;
  EXPECT_EQ(anim_idle_state(p.model, 7).time, 0.0f);
  // The match is by exact case, so the search passes on to clip 2; below, a longer name that
  // merely begins with the word does not match either.
  p.model.clips[1].name = "Idle";
  EXPECT_EQ(anim_idle_state(p.model, 7).clip, 2);
  p.model.clips[2].name = "idle2";
  EXPECT_EQ(anim_idle_state(p.model, 7).clip, -1);
}

// Points the global asset root at a temporary directory for one test and puts the old value back
// at the end, even when an assertion leaves the test early.
class Anim_Root {
 public:
  // The old root is saved before the body overwrites it. The slash is needed because asset paths
  // are appended to the root as plain text.
  Anim_Root() : saved_(assets_root) { assets_root = dir_.path() + "/"; }
  ~Anim_Root() { assets_root = saved_; }
  std::string write(const std::string& name, const std::string& bytes) {
    return dir_.write("assets/models/" + name + ".glb", bytes);
  }
  // Must be spelled exactly as the loader builds its path, because the tests compare whole log
  // lines that contain it.
  std::string path(const std::string& name) const { return dir_.path() + "/assets/models/" + name + ".glb"; }

 private:
  testing_support::Temp_Dir dir_;
  std::string saved_;
};

TEST(AnimCache, LoadsOnceCachesFailuresAndKeepsEntries) {
  Anim_Root root;
  root.write("tri", one_node().finish());
  Builder no_geometry;
  no_geometry.add_node(Node{});
  root.write("bare", no_geometry.finish());
  Log_Capture log;
  // Held as a reference through the rest of the test, to show that an entry neither moves nor is
  // replaced while the cache grows.
  const Anim_Model& first = anim_model_get(nullptr, "tri");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.name, "tri");
  EXPECT_EQ(first.primitives.size(), 1u);
  // From here a second read of the file would fail, so getting the same good entry back proves
  // that it came from the cache.
  root.write("tri", "broken");
  EXPECT_EQ(&anim_model_get(nullptr, "tri"), &first);
  // Asked for three times but logged once below: a failure is remembered as well, so a missing
  // model does not cost a file access each time.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(anim_model_get(nullptr, "missing").ok);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(anim_model_get(nullptr, "bare").ok);
  EXPECT_EQ(log.stderr_lines(),
            (std::vector<std::string>{"glTF anim: cannot read " + root.path("missing"),
                                      "glTF anim: no geometry: " + root.path("bare")}));
  // Fifty more entries would make a container that moves its elements do so, and the address check
  // after this would then fail.
  for (int i = 0; i < 50; ++i) anim_model_get(nullptr, "grow" + std::to_string(i));
  EXPECT_EQ(&anim_model_get(nullptr, "tri"), &first);
  // The cache outlives the test. Without this, entries from this directory would answer requests
  // made by the next one.
  anim_cache_destroy(nullptr);
}

TEST(AnimCache, NamesAreCheckedBeforeAnyFileAccess) {
  Anim_Root root;
  // A good model does exist under the dotted name, so its refusal can come only from the name
  // check.
  root.write("a.b", one_node().finish());
  Log_Capture log;
  // Empty, with a dot, with a path that climbs out of the folder, and 64 characters long. An empty
  // log shows that none got as far as an attempt to read.
  for (const std::string& name : {std::string(""), std::string("a.b"), std::string("../models/x"), std::string(64, 'a')}) {
    EXPECT_FALSE(anim_model_get(nullptr, name).ok) << name;
  }
  EXPECT_TRUE(log.stderr_lines().empty());
  anim_cache_destroy(nullptr);
}

TEST(AnimCache, GeneratedAnimatedModel) {
  const std::string saved = assets_root;
  assets_root = testing_support::build_dir() + "/";
  Log_Capture log;
  const Anim_Model& m = anim_model_get(nullptr, "anim_test");
  // Restored straight after the load and ahead of the assertions, since a failing ASSERT returns
  // from the test at once.
  assets_root = saved;
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(log.stderr_lines().empty());
  ASSERT_EQ(m.nodes.size(), 2u);
  const Anim_State idle = anim_idle_state(m, 0.5);
  // Guards the index below: without an idle clip it would be -1.
  ASSERT_GE(idle.clip, 0);
  EXPECT_FLOAT_EQ(m.clips[size_t(idle.clip)].duration, 4.0f);
  // The spinner moves between 0 and 0.5 s; the base stays.
  int64_t spinner = m.nodes[0].name == "spinner" ? 0 : 1;
  const Vec3 a = origin_of(anim_node_transform(m, {idle.clip, 0}, spinner));
  const Vec3 b = origin_of(anim_node_transform(m, idle, spinner));
  EXPECT_GT(b.y, a.y);
  anim_cache_destroy(nullptr);
}

}  // namespace

// The halving key search of ascending times finds the very key the walk from
// the first key finds: the poses are equal bit for bit, for every kind of
// time table, at the keys, between them, outside them and at NaN.
TEST(AnimPose, HalvingSearchMatchesTheWalkBitForBit) {
  const float nan = std::nanf(""), inf = INFINITY;
  const std::vector<std::vector<float>> tables = {
      {0, 1}, {2}, {0, 0.5f, 0.5f, 0.5f, 2, 3}, {0, 1e-7f, 1, 1.0000001f, 4}, {-inf, 0, inf},
      {0, nan, 2}, {2, 1, 0}, {0, 1, 0.5f, 3}, {nan}};
  std::vector<float> ts = {nan, -inf, inf, -1, 0, 0.25f, 0.5f, 1e-7f, 0.7f, 1, 1.0000001f, 1.5f, 2, 2.9f, 3, 3.5f, 4, 9};
  // Adds a grid of sixteenths from 0 to 4, which covers the span of the finite tables and lands on
  // many of their keys exactly.
  for (int k = 0; k <= 64; ++k) ts.push_back(float(k) / 16.0f);
  for (const std::vector<float>& times : tables) {
    Anim_Model m;
    m.nodes.resize(1);
    Anim_Clip& clip = m.clips.emplace_back();
    for (uint8_t path : {kAnimTranslation, kAnimRotation, kAnimScale}) {
      Anim_Channel& ch = clip.channels.emplace_back();
      ch.path = path;
      ch.times = times;
      for (size_t i = 0; i < times.size(); ++i) {
        // Gives each key a different value, so that choosing a neighbouring key changes the pose
        // and cannot go unnoticed.
        const float a = float(i) * 0.7f + 0.1f;
        if (path == kAnimRotation) {
          // Sine and cosine of the same angle make a unit quaternion about y.
          ch.values.insert(ch.values.end(), {0, std::sin(a), 0, std::cos(a)});
        } else {
          ch.values.insert(ch.values.end(), {a, 2 * a, 1 + a});
        }
      }
    }
    // Copied before the times are checked, so the copy's channels are not marked as ascending and
    // take the plain walk.
    Anim_Model walked = m;
    for (Anim_Channel& ch : m.clips[0].channels) anim_channel_check_times(ch);
    const bool ascending = m.clips[0].channels[0].times_ascending;
    bool has_nan = false, falls = false;
    // NaN needs its own flag because each comparison with it is false, so it would not count as a
    // fall. Equal neighbours are still ascending.
    for (size_t i = 0; i < times.size(); ++i) {
      has_nan |= std::isnan(times[i]);
      falls |= i > 0 && times[i] < times[i - 1];
    }
    EXPECT_EQ(ascending, !has_nan && !falls) << ::testing::PrintToString(times);
    for (float t : ts) {
      const Mat4 a = anim_node_transform(m, {0, t}, 0), b = anim_node_transform(walked, {0, t}, 0);
      // Bytes are compared and not numbers: a NaN in both would fail an ordinary comparison, and a
      // zero of differing sign would pass one.
      EXPECT_EQ(std::memcmp(a.m, b.m, sizeof a.m), 0) << "t " << t << " keys " << ::testing::PrintToString(times);
    }
  }
}

}  // namespace anim_model_test
}  // namespace
