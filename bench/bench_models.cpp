// Models: the pose of every node of an animated model, opening and
// flattening a large static model file and one of 20,000 nodes sharing
// accessors, and loading every model the game ships onto the software GPU.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "bench_gpu_target.h"
#include "game/activity/architect.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "render/anim_model.h"
#include "render/gltf.h"
#include "render/model.h"
#include "render/model_loader.h"

namespace {

// 32 nodes four deep (a root, 3 children, 9 grandchildren, 19 below), each
// with translation, rotation and scale channels of 64 keys.
Anim_Model posed_model() {
  Anim_Model m;
  m.nodes.resize(32);
  for (int i = 1; i < 32; ++i) m.nodes[size_t(i)].parent = i < 4 ? 0 : i < 13 ? (i - 4) / 3 + 1 : (i - 13) % 9 + 4;
  Anim_Clip& clip = m.clips.emplace_back();
  clip.name = "idle";
  for (int n = 0; n < 32; ++n) {
    for (uint8_t path : {kAnimTranslation, kAnimRotation, kAnimScale}) {
      Anim_Channel ch;
      ch.node = n;
      ch.path = path;
      for (int k = 0; k < 64; ++k) {
        const float t = float(k) / 16.0f;
        ch.times.push_back(t);
        if (path == kAnimRotation) {
          ch.values.insert(ch.values.end(), {0, std::sin(t * 0.5f), 0, std::cos(t * 0.5f)});
        } else {
          ch.values.insert(ch.values.end(), {1 + t, 0.5f * t, 1});
        }
      }
      anim_channel_check_times(ch);  // as the loader does
      clip.channels.push_back(std::move(ch));
    }
  }
  clip.duration = 63.0f / 16.0f;
  return m;
}

}  // namespace

// Target: at most 20 us for all 32 nodes.
static void BM_AnimPoseAllNodes(benchmark::State& state) {
  const Anim_Model m = posed_model();
  float t = 0;
  for (auto _ : state) {
    const Anim_State s{0, t};
    for (int64_t i = 0; i < 32; ++i) benchmark::DoNotOptimize(anim_node_transform(m, s, i));
    t += 0.013f;
    if (t > m.clips[0].duration) t = 0;
  }
}
BENCHMARK(BM_AnimPoseAllNodes)->Unit(benchmark::kMicrosecond);

// Target: at most 10 ms for a 50,000-triangle file.
static void BM_ModelParseFlatten50k(benchmark::State& state) {
  glb_writer::Builder b;
  glb_writer::Primitive p;
  const int side = 159;  // 2 x 158 x 158 = 49,928 triangles
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      p.positions.insert(p.positions.end(), {float(x), float(y), 0});
      p.normals.insert(p.normals.end(), {0, 0, 1});
      p.uvs.insert(p.uvs.end(), {float(x) / side, float(y) / side});
    }
  }
  for (int y = 0; y + 1 < side; ++y) {
    for (int x = 0; x + 1 < side; ++x) {
      const uint32_t a = uint32_t(y * side + x), c = a + uint32_t(side);
      p.indices.insert(p.indices.end(), {a, a + 1, c, a + 1, c + 1, c});
    }
  }
  glb_writer::Node n;
  n.mesh = b.add_mesh({p});
  n.translation[0] = 3;
  b.add_node(n);
  const std::string bytes = b.finish();
  for (auto _ : state) {
    Gltf_Doc doc;
    std::vector<Model_Group> groups;
    benchmark::DoNotOptimize(gltf_open(bytes, doc) && gltf_parse_model(doc, groups));
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ModelParseFlatten50k)->Unit(benchmark::kMillisecond);

// Target: at most 50 ms for every model the game names, read, parsed and
// uploaded into both caches (static, and animated as the props try first),
// as at start-up on lavapipe. The caches are emptied between runs, untimed.
static void BM_ModelsLoadAllAtStartup(benchmark::State& state) {
  Bench_Gpu_Target gpu(64, 64);
  if (!gpu.ok) {
    state.SkipWithError("no software GPU");
    return;
  }
  for (auto _ : state) {
    int loaded = 0;
    for (std::string_view name : kArchitectModels) {
      loaded += model_get(gpu.device, name).ok;
      loaded += anim_model_get(gpu.device, name).ok;
    }
    gpu_wait_for_idle(gpu.device);
    state.PauseTiming();
    if (loaded != int(2 * kArchitectModels.size())) state.SkipWithError("a model did not load");
    model_cache_destroy(gpu.device);
    anim_cache_destroy(gpu.device);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModelsLoadAllAtStartup)->Unit(benchmark::kMillisecond);

// Target: at most 0.5 s to open a file of 20,000 nodes that all show one
// mesh, flatten it and read it as an animated model (as a prop is tried).
// The mesh has a small box primitive and a primitive over a shared
// 100,000-vertex accessor whose indices run past its vertices, so every
// node meets the large data and refuses it; a clip of 2,000 channels shares
// one sampler of 100,000 keys.
static void BM_ModelLoad20000Nodes(benchmark::State& state) {
  glb_writer::Builder b;
  glb_writer::Primitive box;
  for (int i = 0; i < 24; ++i) box.positions.insert(box.positions.end(), {float(i % 2), float(i / 2 % 2), float(i / 4)});
  for (uint32_t i = 0; i < 24; ++i) box.indices.push_back(i);
  const int64_t mesh = b.add_mesh({box});
  std::vector<float> big(3 * 100000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = float(i % 97);
  const int64_t big_positions = b.add_floats(big, 3);
  std::vector<uint32_t> past(3000, 0);
  past.back() = 100000;  // one past the last vertex
  const int64_t past_indices = b.add_indices(past);
  b.json["meshes"][size_t(mesh)]["primitives"].push_back(
      {{"attributes", {{"POSITION", big_positions}, {"NORMAL", big_positions}}}, {"indices", past_indices}});
  std::vector<int64_t> roots;
  for (int i = 0; i < 20000; ++i) {
    glb_writer::Node n;
    n.mesh = mesh;
    n.translation[0] = float(i % 100), n.translation[2] = float(i / 100);
    roots.push_back(b.add_node(n));
  }
  b.set_scene(roots);
  std::vector<glb_writer::Channel> channels;
  for (int i = 0; i < 2000; ++i) channels.push_back({i, glb_writer::Path::Translation, {0, 1}, {0, 0, 0, 1, 0, 0}});
  b.add_animation("idle", channels);
  // Every channel reads the same keys.
  std::vector<float> times(100000);
  for (size_t i = 0; i < times.size(); ++i) times[i] = float(i) / 60.0f;
  b.json["animations"][0]["samplers"][0]["input"] = b.add_floats(times, 1);
  b.json["animations"][0]["samplers"][0]["output"] = big_positions;
  for (auto& ch : b.json["animations"][0]["channels"]) ch["sampler"] = 0;
  const std::string bytes = b.finish();
  size_t vertices = 0;
  for (auto _ : state) {
    Gltf_Doc doc;
    std::vector<Model_Group> groups, anim_groups;
    Anim_Model anim;
    if (!gltf_open(bytes, doc) || !gltf_parse_model(doc, groups) || !gltf_parse_anim(doc, anim, anim_groups))
      state.SkipWithError("model did not load");
    vertices = groups.empty() ? 0 : groups[0].vertices.size();
    benchmark::DoNotOptimize(anim_groups.data());
  }
  state.counters["vertices"] = double(vertices);
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_ModelLoad20000Nodes)->Unit(benchmark::kMillisecond);

namespace {

// A prop's large model (4.6 MB, 1180 parts with a mesh each, one textured
// material, no clip) in an installation of its own.
struct Large_Prop_Install {
  std::string saved = assets_root;
  std::string root;
  Large_Prop_Install() {
    char dir[] = "/tmp/qiv-bench-models-XXXXXX";
    root = mkdtemp(dir) ? dir : "/tmp";
    const std::string bytes = gltf_fixture::large_model();
    std::filesystem::create_directories(root + "/assets/models");
    for (const char* name : {"large_model", "large_twin"}) {
      std::ofstream(root + "/assets/models/" + name + ".glb", std::ios::binary) << bytes;
    }
    assets_root = root + "/";
  }
  ~Large_Prop_Install() {
    assets_root = saved;
    std::filesystem::remove_all(root);
  }
};

}  // namespace

// What the loader thread does with a prop's large model: the file opened
// and read as an animated model, then flattened as a static one (it has no
// clip). Target: at most 150 ms.
static void BM_ModelReadLargeProp(benchmark::State& state) {
  const std::string bytes = gltf_fixture::large_model();
  for (auto _ : state) {
    Gltf_Doc doc;
    std::vector<Model_Group> groups, anim_groups;
    Anim_Model anim;
    if (!gltf_open(bytes, doc) || !gltf_parse_anim(doc, anim, anim_groups) || !gltf_parse_model(doc, groups))
      state.SkipWithError("model did not load");
    benchmark::DoNotOptimize(groups.data());
  }
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_ModelReadLargeProp)->Unit(benchmark::kMillisecond);

// The same model on the software GPU: loaded whole where it is asked for
// (what a frame meeting the prop did before it was loaded beside the
// frames), and through the loader, whose costliest frame step is reported.
// Target for the costliest step: at most 100 ms.
static void BM_ModelLargePropOnTheGpu(benchmark::State& state) {
  Bench_Gpu_Target gpu(64, 64);
  if (!gpu.ok) {
    state.SkipWithError("no software GPU");
    return;
  }
  Large_Prop_Install install;
  using Clock = std::chrono::steady_clock;
  double in_frame_ms = 0, longest_step_ms = 0;
  int steps = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    anim_model_get(gpu.device, "large_twin");
    model_get(gpu.device, "large_twin");
    gpu_wait_for_idle(gpu.device);
    in_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    model_loader_ready("large_model");
    while (model_loader_pending() > 0) {
      t0 = Clock::now();
      model_loader_step(gpu.device, kModelUploadStepBytes);
      gpu_wait_for_idle(gpu.device);
      longest_step_ms = std::max(longest_step_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++steps;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state.PauseTiming();
    model_loader_stop(gpu.device);
    anim_cache_destroy(gpu.device);
    model_cache_destroy(gpu.device);
    state.ResumeTiming();
  }
  state.counters["in_frame_ms"] = in_frame_ms;
  state.counters["longest_step_ms"] = longest_step_ms;
  state.counters["steps"] = steps;
}
BENCHMARK(BM_ModelLargePropOnTheGpu)->Unit(benchmark::kMillisecond)->Iterations(1);
