// Models: the pose of every node of an animated model, opening and
// flattening a large static model file, and loading every model the game
// ships onto the software GPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench_gpu_target.h"
#include "game/architect.h"
#include "gltf_writer.h"
#include "render/anim_model.h"
#include "render/gltf.h"
#include "render/model.h"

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
