/*
 * Loads animated glTF models, keeps them in a cache by name, and poses and draws them. A load
 * fills the nodes first, then the primitives, which record their range in each node, and last the
 * clips; the groups then become GPU primitives in the same order, so the ranges still fit. To
 * draw, each node's pose is sampled from the clip at the given time and multiplied up its parent
 * chain. The cache and its name index are shared by the functions at the end and must change
 * together. References handed out hold until anim_cache_destroy.
 */
#include "render/anim_model.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/core_assets.h"
#include "core/core_log.h"
#include "platform/fs.h"
#include "render/renderer.h"

using json = nlohmann::json;

namespace {

// Key data one load may keep over all its channels: a small file pointing
// many channels at one large sampler would otherwise ask for many times its
// own size. Channels past it are skipped. 16 MiB of floats.
constexpr size_t kAnimMaxKeyFloats = size_t(1) << 22;

// Null for a missing array, a value that is no array, or an index outside it, so indexes from a
// file can be passed in unchecked.
const json* element_of(const json* arr, int64_t index) {
  if (!arr || !arr->is_array() || index < 0 || uint64_t(index) >= arr->size()) return nullptr;
  return &(*arr)[size_t(index)];
}

std::string string_or(const json& obj, const char* key, const std::string& fallback) {
  const json* v = gltf_json_get(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

void parse_nodes(const Gltf_Doc& doc, const json& nodes, Anim_Model& out) {
  const std::vector<int64_t> parents = gltf_node_parents(doc);
  // Sized once before the loop, one entry per glTF node in file order. Parent links, channel
  // targets and primitive ranges all use that same numbering.
  out.nodes.resize(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const json& src = nodes[i];
    Anim_Node& n = out.nodes[i];
    n.name = string_or(src, "name", "node" + std::to_string(i));
    anim_json_floats(src, "translation", n.translation, 3);
    anim_json_floats(src, "rotation", n.rotation, 4);
    anim_json_floats(src, "scale", n.scale, 3);
    n.parent = parents[i];
  }
}

void parse_primitives(const Gltf_Doc& doc, const json& nodes, Anim_Model& out, std::vector<Model_Group>& groups) {
  const std::vector<Gltf_Material> materials = gltf_parse_materials(doc);
  const json* meshes = gltf_json_get(doc.json, "meshes");
  const Mat4 identity = mat4_identity();
  Gltf_Primitives prims(doc);
  size_t vertices = 0, indices = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    Anim_Node& n = out.nodes[i];
    // Set before the mesh checks, so a node without a mesh has an empty range at a valid place. If
    // node 0 adds two groups, node 1 none and node 2 one, their ranges start at 0, 2 and 2 with
    // counts 2, 0 and 1.
    n.first_primitive = int64_t(groups.size());
    const json* mesh_ref = gltf_json_get(nodes[i], "mesh");
    if (!mesh_ref || !mesh_ref->is_number()) continue;
    const int64_t mesh = gltf_json_int(mesh_ref, -1);
    if (!element_of(meshes, mesh)) continue;
    // A primitive refused once is refused at every later node: it leaves the list.
    std::vector<Gltf_Primitive>& list = prims.of_mesh(mesh);
    // Packs the accepted primitives to the front while reading: from A, B, C with B refused, A and
    // C remain and `kept` is 2. `list` is a reference into `prims`, so the shorter list is what
    // the next node with this mesh gets.
    size_t kept = 0;
    for (Gltf_Primitive& p : list) {
      Model_Group g;
      // Identity matrices, because the node's transform is applied at draw time; placing the
      // vertices here as well would move them twice.
      if (!prims.append(p, identity, identity, g, vertices, indices)) continue;
      list[kept++] = p;
      g.material_index = p.material;
      if (g.material_index >= 0 && uint64_t(g.material_index) < materials.size()) {
        g.material = materials[size_t(g.material_index)];
      } else {
        // A primitive without a usable material gets one consistent mark, -1, so that a bad index
        // from the file goes no further.
        g.material_index = -1;
        g.material.emissive_strength = 0;
      }
      groups.push_back(std::move(g));
      ++n.primitive_count;
    }
    list.resize(kept);
  }
}

void parse_clips(const Gltf_Doc& doc, int64_t node_count, Anim_Model& out) {
  const json* anims = gltf_json_get(doc.json, "animations");
  if (!anims || !anims->is_array()) return;
  size_t key_floats = 0;
  for (size_t j = 0; j < anims->size(); ++j) {
    const json& src = (*anims)[j];
    // Added before its channels are looked at, so clip numbers match the file's animation numbers
    // even when a clip ends up empty.
    Anim_Clip& clip = out.clips.emplace_back();
    clip.name = string_or(src, "name", "clip" + std::to_string(j));
    const json* samplers = gltf_json_get(src, "samplers");
    const json* channels = gltf_json_get(src, "channels");
    if (!channels || !channels->is_array()) continue;
    for (const json& ch : *channels) {
      if (!ch.is_object()) continue;
      const json* sampler_ref = gltf_json_get(ch, "sampler");
      const json* sampler = sampler_ref && sampler_ref->is_number() ? element_of(samplers, gltf_json_int(sampler_ref, -1)) : nullptr;
      const json* target = gltf_json_get(ch, "target");
      if (!sampler || !target || !target->is_object()) continue;
      const json* node_ref = gltf_json_get(*target, "node");
      const int64_t node = node_ref && node_ref->is_number() ? gltf_json_int(node_ref, -1) : -1;
      if (node < 0 || node >= node_count) continue;
      const std::string path = string_or(*target, "path", "");
      uint8_t kind = 0;
      size_t per_key = 3;
      if (path == "translation") {
        kind = kAnimTranslation;
      } else if (path == "rotation") {
        kind = kAnimRotation, per_key = 4;
      } else if (path == "scale") {
        kind = kAnimScale;
      } else {
        continue;
      }
      // Sizes first: many channels may share one large sampler, and one that
      // is refused must not cost a read.
      const int64_t input = gltf_json_int(*sampler, "input", -1), output = gltf_json_int(*sampler, "output", -1);
      const size_t time_count = gltf_float_count(doc, input), value_count = gltf_float_count(doc, output);
      // Every key needs `per_key` values. Dividing avoids a product that could overflow: 10
      // rotation keys need 40 values, and with 39, 39 / 4 = 9 is below 10 and the channel is
      // skipped. Surplus values are accepted.
      if (time_count == 0 || value_count == 0 || value_count / per_key < time_count) continue;
      // `key_floats` never exceeds the limit, so the subtraction cannot wrap. The full value count
      // is charged, even when only part of it is read below.
      if (time_count + value_count > kAnimMaxKeyFloats - key_floats) continue;
      key_floats += time_count + value_count;
      std::vector<float> times = gltf_read_floats(doc, input);
      // Only the values of the keys are kept; the rest is never read.
      std::vector<float> values = gltf_read_floats(doc, output, time_count * per_key);
      // The clip lasts as long as its longest channel. A NaN last time compares false and leaves
      // the duration alone.
      if (times.back() > clip.duration) clip.duration = times.back();
      Anim_Channel& kept = clip.channels.emplace_back();
      kept.node = node;
      kept.path = kind;
      kept.times = std::move(times);
      kept.values = std::move(values);
      // Has to follow the move of the times, since it reads them from the channel; apply_channel
      // picks its search by the result.
      anim_channel_check_times(kept);
    }
  }
}

// Quaternion slerp on the raw components, taking the shorter way; nearly
// equal quaternions are blended linearly.
void slerp(const float* a, const float* b_in, float f, float* out) {
  float b[4] = {b_in[0], b_in[1], b_in[2], b_in[3]};
  float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // A quaternion and its negative are the same rotation, so turning the sign of one end picks the
  // shorter arc without changing where it leads.
  if (d < 0) {
    for (float& c : b) c = -c;
    d = -d;
  }
  // Close to 1 the sine below nears zero and the division loses its meaning; rounding can also
  // push the product past 1, where acos gives NaN. This branch takes both cases.
  if (d > 0.9999999f) {
    for (int i = 0; i < 4; ++i) out[i] = a[i] + f * (b[i] - a[i]);
    return;
  }
  const float theta = std::acos(d);
  const float s = std::sin(theta);
  // The weights follow the angle, not a straight line: for ends 90 degrees apart in these four
  // numbers and f = 0.5, both are sin 45 / sin 90, about 0.707, which keeps the length at 1.
  const float wa = std::sin((1 - f) * theta) / s, wb = std::sin(f * theta) / s;
  for (int i = 0; i < 4; ++i) out[i] = a[i] * wa + b[i] * wb;
}

// Needs at least one key; node_local skips channels without. With keys at 0, 1 and 2 and t = 1.5,
// the search gives j = 1, next = 2 and f = 0.5. Before the first key f is clamped to 0, and after
// the last one `next` stays equal to j, so the end values are held.
void apply_channel(const Anim_Channel& ch, float t, float* trs_target) {
  const size_t n = ch.times.size();
  size_t j = 0;
  if (ch.times_ascending) {
    // The first key after t, found by halving: with ascending times the
    // same key the walk from the first one stops before.
    j = size_t(std::partition_point(ch.times.begin() + 1, ch.times.end(), [t](float k) { return t >= k; }) -
               ch.times.begin()) - 1;
  } else {
    while (j + 1 < n && t >= ch.times[j + 1]) ++j;
  }
  size_t next = j;
  float f = 0;
  if (j + 1 < n) {
    next = j + 1;
    const float gap = ch.times[j + 1] - ch.times[j];
    // Keys at practically the same time are not divided by their gap; f stays 0 and the value of
    // key j is used.
    if (gap > 1e-6f) {
      f = std::clamp((t - ch.times[j]) / gap, 0.0f, 1.0f);
      if (!(f >= 0)) f = 0;  // a NaN time stays on the first key
    }
  }
  const size_t per = ch.path == kAnimRotation ? 4 : 3;
  const float* a = &ch.values[j * per];
  const float* b = &ch.values[next * per];
  if (ch.path == kAnimRotation) {
    slerp(a, b, f, trs_target);
  } else {
    for (size_t i = 0; i < per; ++i) trs_target[i] = a[i] + f * (b[i] - a[i]);
  }
}

Mat4 node_local(const Anim_Model& model, const Anim_Clip* clip, float t, int64_t index) {
  const Anim_Node& n = model.nodes[size_t(index)];
  // Starts from the node's rest pose. A channel replaces the part it drives and leaves the others
  // at rest; if two channels drive the same part, the later one wins.
  float tr[3] = {n.translation[0], n.translation[1], n.translation[2]};
  float rot[4] = {n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]};
  float sc[3] = {n.scale[0], n.scale[1], n.scale[2]};
  if (clip) {
    for (const Anim_Channel& ch : clip->channels) {
      if (ch.node != index || ch.times.empty()) continue;
      apply_channel(ch, t, ch.path == kAnimTranslation ? tr : ch.path == kAnimRotation ? rot : sc);
    }
  }
  return mat4_from_trs(Trs{{tr[0], tr[1], tr[2]}, {rot[0], rot[1], rot[2], rot[3]}, {sc[0], sc[1], sc[2]}});
}

}  // namespace

// Clears the outputs first, so nothing of an earlier model is mixed in. On false the nodes may
// already be filled, so the caller must go by the result. Clips come last: a file without geometry
// never costs a read of its key data.
bool gltf_parse_anim(const Gltf_Doc& doc, Anim_Model& out, std::vector<Model_Group>& groups) {
  out.nodes.clear();
  out.clips.clear();
  groups.clear();
  const json* nodes = gltf_json_get(doc.json, "nodes");
  if (!nodes || !nodes->is_array() || nodes->empty()) {
    gltf_error(doc, "glTF anim: no nodes");
    return false;
  }
  parse_nodes(doc, *nodes, out);
  parse_primitives(doc, *nodes, out, groups);
  if (groups.empty()) {
    gltf_error(doc, "glTF anim: no geometry");
    return false;
  }
  parse_clips(doc, int64_t(out.nodes.size()), out);
  return true;
}

void anim_channel_check_times(Anim_Channel& ch) {
  // The first time is tested for NaN on its own, because a single key never enters the loop. Later
  // NaN times fail the comparison, and equal neighbours pass. The flag describes the times as they
  // are now, so it has to be computed again after they change.
  ch.times_ascending = !ch.times.empty() && !std::isnan(ch.times[0]);
  for (size_t i = 1; i < ch.times.size() && ch.times_ascending; ++i) ch.times_ascending = ch.times[i] >= ch.times[i - 1];
}

Mat4 anim_node_transform(const Anim_Model& model, Anim_State state, int64_t node) {
  if (node < 0 || uint64_t(node) >= model.nodes.size()) return mat4_identity();
  // A clip number outside the model gives no clip, which leaves the nodes in their rest pose.
  const Anim_Clip* clip =
      state.clip >= 0 && uint64_t(state.clip) < model.clips.size() ? &model.clips[size_t(state.clip)] : nullptr;
  // Up the parent chain without recursion: a deep chain from a file must not
  // exhaust the stack. The loader leaves no loops.
  Mat4 result = node_local(model, clip, state.time, node);
  // Each parent is multiplied on the left: for node 5 under 2 under 0 the result is L0 * L2 * L5,
  // so a point passes through its own node first. A root has a negative parent, which ends the
  // walk.
  for (int64_t at = model.nodes[size_t(node)].parent; at >= 0; at = model.nodes[size_t(at)].parent) {
    result = node_local(model, clip, state.time, at) * result;
  }
  return result;
}

Anim_State anim_idle_state(const Anim_Model& model, double run_seconds) {
  for (size_t i = 0; i < model.clips.size(); ++i) {
    if (model.clips[i].name != "idle") continue;
    const double duration = model.clips[i].duration;
    double t = 0;
    // A clip of no length stays at 0, as fmod by zero would give NaN. Otherwise time wraps into
    // the clip: with a duration of 2, 7.5 becomes 1.5 and -0.5 becomes 1.5. The wrap is done in
    // double, so a long run does not make the motion coarse.
    if (duration > 1e-6) {
      t = std::fmod(run_seconds, duration);
      if (t < 0) t += duration;
    }
    return Anim_State{int64_t(i), float(t)};
  }
  return Anim_State{};
}

namespace {

// Entries never move when the cache grows: callers hold references. Names
// are found through the index (see model_get).
std::deque<Anim_Model> anim_cache;
// Points into the deque, so an entry must not outlive it. std::equal_to<> lets a string_view be
// looked up without making a string.
std::unordered_map<std::string, const Anim_Model*, Model_Name_Hash, std::equal_to<>> anim_index;

void gltf_load_anim_model(Gpu_Device* device, Anim_Model& out) {
  const std::string path = asset_path("assets/models/" + out.name + ".glb");
  std::optional<std::string> bytes = model_file_read(path, "glTF anim: cannot read ");
  if (!bytes) return;
  Gltf_Doc doc;
  if (!gltf_open(*bytes, doc, path)) return;
  std::vector<Model_Group> groups;
  if (!gltf_parse_anim(doc, out, groups)) return;
  // One primitive per group, in the same order, because the nodes address them by position. `ok`
  // is set only at the end, after each step that can fail.
  out.primitives.reserve(groups.size());
  for (const Model_Group& g : groups) out.primitives.push_back(gltf_png_texture(device, g, path));
  out.ok = true;
}

}  // namespace

const Anim_Model& anim_model_get(Gpu_Device* device, std::string_view name) {
  static const Anim_Model kRefused;
  // Checked before the name becomes part of a file path. Refused names share one empty model and
  // take no room in the cache.
  if (!model_name_valid(name)) return kRefused;
  if (const Anim_Model* had = anim_model_find(name)) return *had;
  Anim_Model& m = anim_cache.emplace_back();
  m.name = std::string(name);
  // Entered before the load, so a file that fails is remembered as well and is not read again on
  // each request.
  anim_index.emplace(m.name, &m);
  gltf_load_anim_model(device, m);
  return m;
}

const Anim_Model* anim_model_find(std::string_view name) {
  auto found = anim_index.find(name);
  return found == anim_index.end() ? nullptr : found->second;
}

const Anim_Model& anim_cache_add(Gpu_Device* device, Anim_Model model) {
  if (const Anim_Model* had = anim_model_find(model.name)) {
    // The model already cached wins, since others may hold references to it. The one handed in is
    // dropped, so its GPU meshes have to be released here.
    model_meshes_release(device, model.primitives);
    return *had;
  }
  Anim_Model& m = anim_cache.emplace_back(std::move(model));
  // Uses the stored name, as `model` has been moved from.
  anim_index.emplace(m.name, &m);
  return m;
}

void anim_model_draw(Renderer& renderer, Render_Frame& frame, const Anim_Model& model, Anim_State state,
                     const Mat4& model_matrix, const Vec4& tint) {
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    const Anim_Node& n = model.nodes[i];
    const size_t count = model.primitives.size();
    // Checks the range against the primitives really present, which are none after a failed load.
    // The start is tested first so the subtraction cannot wrap: with 5 primitives, a start of 3
    // and a count of 3, 3 is more than 2 and the node is skipped.
    if (n.primitive_count <= 0 || n.first_primitive < 0 || uint64_t(n.first_primitive) > count ||
        uint64_t(n.primitive_count) > count - size_t(n.first_primitive)) {
      continue;
    }
    const Mat4 world = model_matrix * anim_node_transform(model, state, int64_t(i));
    model_draw(renderer, frame, std::span(model.primitives).subspan(size_t(n.first_primitive), size_t(n.primitive_count)),
               world, tint);
  }
}

void anim_cache_destroy(Gpu_Device* device) {
  // The GPU meshes go first, while the entries naming them still exist. Afterwards every reference
  // from anim_model_get, anim_model_find or anim_cache_add is dangling.
  for (Anim_Model& m : anim_cache) model_meshes_release(device, m.primitives);
  anim_cache.clear();
  anim_index.clear();
}
