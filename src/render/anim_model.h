// Animated models: a .glb file keeping its node tree, each node with its own
// rest transform and primitives, and keyframed clips that move nodes by
// translation, rotation and scale. Kept in a process-wide cache of their own
// (a file may also sit in the static-model cache).
//
// Loading is two steps like the static models: gltf_parse_anim reads nodes,
// clips and per-node geometry on the CPU (tested and fuzzed on its own), then
// each primitive is uploaded with gltf_png_texture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "render/gltf.h"
#include "render/model.h"

struct Renderer;
struct Render_Frame;

struct Anim_Node {
  std::string name;
  int64_t parent = -1;  // -1 for a root; parent chains never loop
  float translation[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
  float scale[3] = {1, 1, 1};
  int64_t first_primitive = 0;
  int64_t primitive_count = 0;
};

enum : uint8_t { kAnimTranslation = 0, kAnimRotation = 1, kAnimScale = 2 };

struct Anim_Channel {
  int64_t node = 0;
  uint8_t path = kAnimTranslation;
  std::vector<float> times;   // seconds, as stored
  std::vector<float> values;  // 3 per key, 4 for rotation
  // The times never fall and none is NaN, so the key search may halve its
  // range; set by anim_channel_check_times, false keeps it linear.
  bool times_ascending = false;
};

// Notes whether the channel's key times are ascending (see above).
void anim_channel_check_times(Anim_Channel& ch);

struct Anim_Clip {
  std::string name;
  float duration = 0;  // the largest last key time over the channels
  std::vector<Anim_Channel> channels;
};

struct Anim_Model {
  std::string name;
  std::vector<Anim_Node> nodes;
  std::vector<Model_Mesh> primitives;  // each node's are contiguous
  std::vector<Anim_Clip> clips;
  bool ok = false;
};

// What to play: a clip index outside the model's clips gives the rest pose.
struct Anim_State {
  int64_t clip = -1;
  float time = 0;
};

// Reads nodes, parents, clips and each node's primitives (one group per
// primitive, in node order, positions as stored) into `out` and `groups`;
// `out.primitives` is left alone. False with "glTF anim: no nodes" or
// "glTF anim: no geometry" on stderr.
bool gltf_parse_anim(const Gltf_Doc& doc, Anim_Model& out, std::vector<Model_Group>& groups);

// The node's transform in model space (column-major) for this clip and time.
// An index outside the nodes gives the identity.
Mat4 anim_node_transform(const Anim_Model& model, Anim_State state, int64_t node);

// The cached animated model of this name, loading "assets/models/<name>.glb"
// on first use; failed loads are cached too. An invalid name gives a failed
// model without touching any file or the cache. Entries never move, so the
// reference stays valid until anim_cache_destroy.
const Anim_Model& anim_model_get(Gpu_Device* device, std::string_view name);

// The cached animated model of this name, or null: nothing is loaded.
const Anim_Model* anim_model_find(std::string_view name);

// Puts a model loaded elsewhere into the cache, as anim_model_get would have.
// When the name is there already (loaded meanwhile), the new primitives are
// released and the cached entry stays.
const Anim_Model& anim_cache_add(Gpu_Device* device, Anim_Model model);

// Queues one lit draw per primitive of every node, at `model` x the node's pose.
void anim_model_draw(Renderer& renderer, Render_Frame& frame, const Anim_Model& model, Anim_State state,
                     const Mat4& model_matrix, const Vec4& tint);

// What a placed prop plays: the first clip named "idle" at `run_seconds`
// modulo its duration (time 0 for a duration of 1e-6 s or less), or the rest
// pose when there is no such clip.
Anim_State anim_idle_state(const Anim_Model& model, double run_seconds);

// Releases every cached primitive and texture and empties the cache.
void anim_cache_destroy(Gpu_Device* device);
