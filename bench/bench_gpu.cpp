// CPU cost of recording lit-style draws through the gpu layer: per draw a
// 128-byte vertex push, a 1200-byte fragment push, two sampler bindings,
// vertex and index buffers and an indexed draw; then the submission. Runs on
// whatever Vulkan device the environment gives (lavapipe by default).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/software_profile.h"
#include "gpu/gpu.h"
#include "render/mesh.h"

namespace {

// Makes the device, pipeline, textures, samplers and cube mesh once, outside the timed loop. Each
// iteration then records one render pass holding the requested number of draws, submits it and
// waits for its fence with the timer paused. The reported time therefore covers recording and
// submission on the CPU, not the GPU's work. All objects belong to the one device, so they are
// released before it is destroyed.
const std::vector<uint32_t> kRectVert =
#include "rect.vert.inc"
    ;
const std::vector<uint32_t> kDepthReadFrag =
#include "depth_read.frag.inc"
    ;

Gpu_Shader* shader(Gpu_Device* d, const std::vector<uint32_t>& words, Gpu_Shader_Stage stage, uint32_t samplers,
                   uint32_t uniforms) {
  Gpu_Shader_Create_Info si;
  si.code = reinterpret_cast<const uint8_t*>(words.data());
  // The size is in bytes while the vector counts 32-bit words, hence the factor of 4.
  si.code_size = words.size() * 4;
  si.stage = stage;
  si.num_samplers = samplers;
  si.num_uniform_buffers = uniforms;
  return gpu_create_shader(d, si);
}

void BM_RecordLitDraws(benchmark::State& state) {
  force_software_vulkan();
  Gpu_Device* d = gpu_create_device(kGpuShaderFormatSpirv, false, nullptr);
  if (!d) {
    state.SkipWithError(gpu_last_error());
    return;
  }
  Gpu_Shader* vs = shader(d, kRectVert, Gpu_Shader_Stage::Vertex, 0, 1);
  // The counts must match what the loop supplies: two sampler bindings and one uniform block in
  // slot 0.
  Gpu_Shader* fs = shader(d, kDepthReadFrag, Gpu_Shader_Stage::Fragment, 2, 1);
  Gpu_Color_Target_Description ct;
  ct.format = Gpu_Texture_Format::R8G8B8A8_UNORM;
  Gpu_Graphics_Pipeline_Create_Info pi;
  pi.vertex_shader = vs;
  pi.fragment_shader = fs;
  pi.target_info.color_target_descriptions = &ct;
  pi.target_info.num_color_targets = 1;
  Gpu_Pipeline* pipeline = gpu_create_graphics_pipeline(d, pi);
  gpu_release_shader(d, vs);
  gpu_release_shader(d, fs);
  Gpu_Texture* target = gpu_create_texture(d, {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageColorTarget, 64, 64});
  // Needs the sampler usage because the draws only read it; the pass itself has no depth
  // attachment.
  Gpu_Texture* depth = gpu_create_texture(
      d, {Gpu_Texture_Format::D32_FLOAT, kGpuTextureUsageDepthStencilTarget | kGpuTextureUsageSampler, 64, 64});
  Gpu_Sampler_Create_Info sci;
  Gpu_Sampler* sampler = gpu_create_sampler(d, sci);
  // The same description is reused, so the two samplers differ only in comparison.
  sci.enable_compare = true;
  Gpu_Sampler* cmp = gpu_create_sampler(d, sci);
  Mesh cube = generate_cube_vertices(d);
  const int64_t draws = state.range(0);
  float vblock[32] = {};
  vblock[2] = 1;  // an empty rectangle: recording is measured, not fill
  // 300 floats of 4 bytes make the 1200-byte push; the 32 above make 128.
  float fblock[300] = {};

  for (auto _ : state) {
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(d);
    Gpu_Color_Target_Info cti;
    cti.texture = target;
    cti.load_op = Gpu_Load_Op::Clear;
    Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, &cti, 1, nullptr);
    const Gpu_Texture_Sampler_Binding binds[2] = {{depth, sampler}, {depth, cmp}};
    const Gpu_Buffer_Binding vb{cube.vertex_buffer, 0};
    for (int64_t i = 0; i < draws; ++i) {
      // All state is bound again for each draw, though only the fragment block changes, so each
      // draw carries the full recording cost.
      gpu_bind_graphics_pipeline(pass, pipeline);
      gpu_bind_fragment_samplers(pass, 0, binds, 2);
      fblock[0] = float(i);
      gpu_push_vertex_uniform(cmd, 0, vblock, sizeof vblock);
      gpu_push_fragment_uniform(cmd, 0, fblock, sizeof fblock);
      gpu_bind_vertex_buffers(pass, 0, &vb, 1);
      gpu_bind_index_buffer(pass, {cube.index_buffer, 0});
      gpu_draw_primitives(pass, 6, 1, 0, 0);
    }
    gpu_end_render_pass(pass);
    // Waiting in each iteration keeps submissions from piling up and leaves nothing in flight when
    // the objects are released below.
    Gpu_Fence* fence = gpu_submit_command_buffer_and_acquire_fence(cmd);
    state.PauseTiming();
    gpu_wait_for_fence(d, fence);
    gpu_release_fence(d, fence);
    state.ResumeTiming();
  }
  // Counts draws, not passes: 10 iterations of 2000 draws give 20,000 items.
  state.SetItemsProcessed(state.iterations() * draws);
  mesh_release(d, cube);
  gpu_release_sampler(d, sampler);
  gpu_release_sampler(d, cmp);
  gpu_release_texture(d, depth);
  gpu_release_texture(d, target);
  gpu_release_graphics_pipeline(d, pipeline);
  gpu_destroy_device(d);
}
BENCHMARK(BM_RecordLitDraws)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
