// The gpu layer on lavapipe: drawing, read-back, uniforms, samplers, cycling,
// deferred release and recording side by side, all under validation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "render/mesh.h"
#include "gpu_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gpu_layer_test {

using namespace testing_support;

namespace {

// Draws small scenes through the gpu layer into offscreen textures and compares the bytes read
// back with values worked out by hand. The helpers up front turn embedded SPIR-V words into
// pipelines, fill vertex buffers and open cleared passes. A typical test makes a target and a
// pipeline, acquires a command buffer, records a pass, ends it, hands the buffer to
// submit_and_read, checks pixels and releases what it made. Bindings go to the pass and uniforms
// to the command buffer, both before the draw that uses them. Other tests check refusals through
// gpu_last_error() or captured log lines.
const std::vector<uint32_t> kTriVert =
#include "tri.vert.inc"
    ;
const std::vector<uint32_t> kColorFrag =
#include "color.frag.inc"
    ;
const std::vector<uint32_t> kRectVert =
#include "rect.vert.inc"
    ;
const std::vector<uint32_t> kBigUniformFrag =
#include "big_uniform.frag.inc"
    ;
const std::vector<uint32_t> kTexturedFrag =
#include "textured.frag.inc"
    ;
const std::vector<uint32_t> kDepthReadFrag =
#include "depth_read.frag.inc"
    ;
const std::vector<uint32_t> kEmptyFrag =
#include "empty.frag.inc"
    ;
const std::vector<uint32_t> kMeshVert =
#include "mesh.vert.inc"

    ;

// Tightly packed, 24 bytes: pos at byte 0 and colour at byte 8. make_pipeline writes these offsets
// out as numbers, so a changed field here needs a matching change there.
struct Tri_Vertex {
  float pos[2];
  float colour[4];
};

// The 8304-byte fragment block of big_uniform.frag.
struct Big_Block {
  float first[4] = {7, 0, 0, 0};
  // 517 rows of 16 bytes are 8272 bytes; with the 16 bytes before and the 16 after, the block
  // comes to 8304.
  float middle[517][4] = {};
  // Sits at byte 8288, the very end of the block, so a push that lost the tail of the data would
  // show up as a wrong colour.
  float colour[4] = {0, 0, 0, 1};
};
static_assert(sizeof(Big_Block) == 8304);

// Pushed as a whole to vertex uniform slot 0. rect holds x0, y0, x1, y1 in clip space, and
// params[0] carries the depth; rect_block leaves the other three at 0.
struct Rect_Block {
  float rect[4];
  float params[4];
};

// The defaults describe a plain colour pass: one RGBA8 target, no depth, no culling and no vertex
// input, which suits the shaders that take their corners from a uniform block. If both vertex
// flags are set, tri_vertices wins.
struct Pipeline_Options {
  Gpu_Texture_Format colour = Gpu_Texture_Format::R8G8B8A8_UNORM;
  bool has_colour = true;
  // INVALID means no depth target at all, and compare is then ignored.
  Gpu_Texture_Format depth = Gpu_Texture_Format::INVALID;
  Gpu_Compare_Op compare = Gpu_Compare_Op::Always;
  Gpu_Cull_Mode cull = Gpu_Cull_Mode::None;
  bool tri_vertices = false;   // Tri_Vertex input at slot 0
  bool mesh_vertices = false;  // Mesh_Vertex input at slot 0
};

// The create info points at the locals vb, attrs and ct, so they have to stay in scope until the
// create call returns. The shaders remain the caller's to release. A failure is recorded as a test
// failure and null is returned.
Gpu_Pipeline* make_pipeline(Gpu_Device* d, Gpu_Shader* vs, Gpu_Shader* fs, const Pipeline_Options& o) {
  Gpu_Graphics_Pipeline_Create_Info pi;
  pi.vertex_shader = vs;
  pi.fragment_shader = fs;
  Gpu_Vertex_Buffer_Description vb;
  Gpu_Vertex_Attribute attrs[3];
  if (o.tri_vertices) {
    vb.pitch = sizeof(Tri_Vertex);
    // The last number is the byte offset: two floats of position, then the colour at 8.
    attrs[0] = {0, 0, Gpu_Vertex_Element_Format::Float2, 0};
    attrs[1] = {1, 0, Gpu_Vertex_Element_Format::Float4, 8};
    pi.vertex_input_state = {&vb, 1, attrs, 2};
  } else if (o.mesh_vertices) {
    vb.pitch = sizeof(Mesh_Vertex);
    // Three floats of position, three of normal from byte 12 and two of texture coordinate from
    // byte 24, all read from the one buffer in slot 0.
    attrs[0] = {0, 0, Gpu_Vertex_Element_Format::Float3, 0};
    attrs[1] = {1, 0, Gpu_Vertex_Element_Format::Float3, 12};
    attrs[2] = {2, 0, Gpu_Vertex_Element_Format::Float2, 24};
    pi.vertex_input_state = {&vb, 1, attrs, 3};
  }
  pi.rasterizer_state.cull_mode = o.cull;
  pi.rasterizer_state.front_face = Gpu_Front_Face::Counter_Clockwise;
  Gpu_Color_Target_Description ct;
  ct.format = o.colour;
  // Without this the target count stays at its default, which is how the depth-only pipeline of
  // the depth sampling test is made.
  if (o.has_colour) {
    pi.target_info.color_target_descriptions = &ct;
    pi.target_info.num_color_targets = 1;
  }
  if (o.depth != Gpu_Texture_Format::INVALID) {
    pi.target_info.has_depth_stencil_target = true;
    pi.target_info.depth_stencil_format = o.depth;
    pi.depth_stencil_state.enable_depth_test = true;
    pi.depth_stencil_state.enable_depth_write = true;
    pi.depth_stencil_state.compare_op = o.compare;
  }
  Gpu_Pipeline* p = gpu_create_graphics_pipeline(d, pi);
  EXPECT_NE(p, nullptr) << gpu_last_error();
  return p;
}

// A shader's code with its sampler and uniform-slot counts.
struct Shader_Code {
  // A reference, not a copy: the vector has to outlive this object. The callers pass the
  // namespace-scope shader arrays.
  const std::vector<uint32_t>& words;
  uint32_t samplers = 0, uniforms = 0;
};

// A pipeline made from the two shaders, which are released once it holds them.
Gpu_Pipeline* make_pipeline(Gpu_Device* d, Shader_Code vertex, Shader_Code fragment, const Pipeline_Options& o) {
  Gpu_Shader* vs = make_shader(d, vertex.words, Gpu_Shader_Stage::Vertex, vertex.samplers, vertex.uniforms);
  Gpu_Shader* fs = make_shader(d, fragment.words, Gpu_Shader_Stage::Fragment, fragment.samplers, fragment.uniforms);
  Gpu_Pipeline* p = make_pipeline(d, vs, fs, o);
  gpu_release_shader(d, vs);
  gpu_release_shader(d, fs);
  return p;
}

// The comparison operator is filled in either way but matters only with compare set. Less_Or_Equal
// then passes where the reference value is at most the stored depth.
Gpu_Sampler* make_sampler(Gpu_Device* d, bool compare = false) {
  Gpu_Sampler_Create_Info si;
  si.address_mode_u = si.address_mode_v = si.address_mode_w = Gpu_Sampler_Address_Mode::Clamp_To_Edge;
  si.enable_compare = compare;
  si.compare_op = Gpu_Compare_Op::Less_Or_Equal;
  Gpu_Sampler* s = gpu_create_sampler(d, si);
  EXPECT_NE(s, nullptr) << gpu_last_error();
  return s;
}

// A GPU vertex buffer filled through its own upload.
Gpu_Buffer* upload_vertices(Gpu_Device* d, const void* data, uint32_t size) {
  Gpu_Buffer* b = gpu_create_buffer(d, {kGpuBufferUsageVertex, size});
  Gpu_Transfer_Buffer* tb = gpu_create_transfer_buffer(d, {Gpu_Transfer_Buffer_Usage::Upload, size});
  EXPECT_TRUE(b && tb) << gpu_last_error();
  // The EXPECT above lets the test go on, so this return keeps a null transfer buffer from being
  // mapped.
  if (!b || !tb) return b;
  // No cycling is asked for, since this transfer buffer is new and no earlier upload can still be
  // reading it.
  std::memcpy(gpu_map_transfer_buffer(d, tb, false), data, size);
  gpu_unmap_transfer_buffer(d, tb);
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(d);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  gpu_upload_to_buffer(copy, {tb, 0}, {b, 0, size}, false);
  gpu_end_copy_pass(copy);
  EXPECT_TRUE(gpu_submit_command_buffer(cmd)) << gpu_last_error();
  // The copy may still be running here; this relies on the layer putting the real release off
  // until the GPU has finished.
  gpu_release_transfer_buffer(d, tb);
  return b;
}

// Opens a pass that clears its one colour target and, when depth is given, a depth target too.
// Passing null for depth leaves the pass without one, which must match the pipeline's options.
Gpu_Render_Pass* begin_clear_pass(Gpu_Command_Buffer* cmd, Gpu_Texture* target, Gpu_FColor clear,
                                  Gpu_Texture* depth = nullptr) {
  Gpu_Color_Target_Info ct;
  ct.texture = target;
  ct.clear_color = clear;
  ct.load_op = Gpu_Load_Op::Clear;
  Gpu_Depth_Stencil_Target_Info dt;
  dt.texture = depth;
  dt.clear_depth = 0;  // reversed depth: far is 0
  dt.load_op = Gpu_Load_Op::Clear;
  // The tests that pass a depth texture here do not read it afterwards, so its contents may be
  // dropped when the pass ends.
  dt.store_op = Gpu_Store_Op::Dont_Care;
  Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, &ct, 1, depth ? &dt : nullptr);
  EXPECT_NE(pass, nullptr) << gpu_last_error();
  return pass;
}

// y points up, so y1 is the top edge: (-1, -1, 1, 1) fills the target and (-1, -1, 0, 1) its left
// half.
Rect_Block rect_block(float x0, float y0, float x1, float y1, float z = 0) { return {{x0, y0, x1, y1}, {z, 0, 0, 0}}; }

// No vertex buffer is needed: the six vertices form two triangles placed by the pushed block. The
// push has to come before the draw, which takes whatever data its slot holds at that moment.
void draw_rect(Gpu_Command_Buffer* cmd, Gpu_Render_Pass* pass, const Rect_Block& r) {
  gpu_push_vertex_uniform(cmd, 0, &r, sizeof r);
  gpu_draw_primitives(pass, 6, 1, 0, 0);
}

// Ends the life of cmd: every pass on it must be ended before this call, and nothing may be
// recorded on it afterwards.
std::vector<uint8_t> submit_and_read(Gpu_Device* d, Gpu_Command_Buffer* cmd, Gpu_Texture* target, uint32_t w,
                                     uint32_t h) {
  EXPECT_TRUE(gpu_submit_command_buffer(cmd)) << gpu_last_error();
  return read_texture(d, target, w, h);
}

// Alpha defaults to 255, so expected colours built this way also check that the target's alpha
// came out as 1.
Rgba rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return {r, g, b, a}; }

using Gpu_Layer = Gpu_Test;

}  // namespace

TEST_F(Gpu_Layer, DeviceFactsAndFormatSupport) {
  EXPECT_STREQ(gpu_get_device_driver(device_), "vulkan");
  EXPECT_EQ(gpu_get_shader_formats(device_), kGpuShaderFormatSpirv);
  EXPECT_FALSE(gpu_device_lost(device_));
  // Support depends on format and usage together: D32_FLOAT is accepted for depth with sampling
  // but refused as a colour target, and R8G8B8A8_UNORM is refused as a depth target.
  struct Case {
    Gpu_Texture_Format format;
    uint32_t usage;
    bool supported;
  } cases[] = {
      {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageSampler | kGpuTextureUsageColorTarget, true},
      {Gpu_Texture_Format::B8G8R8A8_UNORM, kGpuTextureUsageColorTarget, true},
      {Gpu_Texture_Format::R16G16B16A16_FLOAT, kGpuTextureUsageSampler | kGpuTextureUsageColorTarget, true},
      {Gpu_Texture_Format::R8_UNORM, kGpuTextureUsageSampler, true},
      {Gpu_Texture_Format::D32_FLOAT, kGpuTextureUsageDepthStencilTarget | kGpuTextureUsageSampler, true},
      {Gpu_Texture_Format::D16_UNORM, kGpuTextureUsageDepthStencilTarget | kGpuTextureUsageSampler, true},
      {Gpu_Texture_Format::D32_FLOAT, kGpuTextureUsageColorTarget, false},
      {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageDepthStencilTarget, false},
      {Gpu_Texture_Format::INVALID, kGpuTextureUsageSampler, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    EXPECT_EQ(gpu_texture_supports_format(device_, c.format, c.usage), c.supported);
  }
}

TEST_F(Gpu_Layer, InvalidRequestsFailWithAReason) {
  // The value is SPIR-V's magic number, so the start of the code looks right and the length of 3
  // bytes is what makes the request bad.
  const uint32_t three_bytes = 0x07230203;
  Gpu_Shader_Create_Info bad_code;
  bad_code.code = reinterpret_cast<const uint8_t*>(&three_bytes);
  bad_code.code_size = 3;
  // Each bad request is copied from the one before with the earlier mistake undone, so it has one
  // thing wrong with it: here a sampler count of 1 on a vertex shader, then the MSL format, then
  // one uniform slot too many.
  Gpu_Shader_Create_Info vertex_samplers;
  vertex_samplers.code = reinterpret_cast<const uint8_t*>(kTriVert.data());
  vertex_samplers.code_size = kTriVert.size() * 4;
  vertex_samplers.num_samplers = 1;
  Gpu_Shader_Create_Info msl = vertex_samplers;
  msl.num_samplers = 0;
  msl.format = kGpuShaderFormatMsl;
  Gpu_Shader_Create_Info too_many_uniforms = msl;
  too_many_uniforms.format = kGpuShaderFormatSpirv;
  too_many_uniforms.num_uniform_buffers = kGpuMaxUniformSlots + 1;

  struct Case {
    const char* what;
    // Held as a function so that the request runs inside the loop, after the known error text has
    // been put in place.
    std::function<bool()> made;
  } cases[] = {
      {"texture 0x0", [&] { return gpu_create_texture(device_, {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageSampler, 0, 0}) != nullptr; }},
      {"depth format as colour target", [&] { return gpu_create_texture(device_, {Gpu_Texture_Format::D32_FLOAT, kGpuTextureUsageColorTarget, 4, 4}) != nullptr; }},
      {"texture too large", [&] { return gpu_create_texture(device_, {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageSampler, 1u << 20, 4}) != nullptr; }},
      {"buffer of 0 bytes", [&] { return gpu_create_buffer(device_, {kGpuBufferUsageVertex, 0}) != nullptr; }},
      {"transfer buffer of 0 bytes", [&] { return gpu_create_transfer_buffer(device_, {Gpu_Transfer_Buffer_Usage::Upload, 0}) != nullptr; }},
      {"code not whole words", [&] { return gpu_create_shader(device_, bad_code) != nullptr; }},
      {"vertex shader with samplers", [&] { return gpu_create_shader(device_, vertex_samplers) != nullptr; }},
      {"MSL shader", [&] { return gpu_create_shader(device_, msl) != nullptr; }},
      {"five uniform slots", [&] { return gpu_create_shader(device_, too_many_uniforms) != nullptr; }},
      {"null device", [&] { return gpu_create_buffer(nullptr, {kGpuBufferUsageVertex, 16}) != nullptr; }},
      {"device without SPIR-V", [&] { return gpu_create_device(kGpuShaderFormatMsl, false, nullptr) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpu_map_transfer_buffer(nullptr, nullptr, false);  // leaves a known text behind
    const std::string before = gpu_last_error();
    EXPECT_FALSE(c.made());
    // A call that fails without setting a reason would leave the planted text and be caught here.
    // It follows that the null device case must give a different text from the null mapping above.
    EXPECT_NE(gpu_last_error(), before);
    EXPECT_STRNE(gpu_last_error(), "");
  }
}

// Code that is not laid out as SPIR-V never reaches the driver (it would be
// undefined input there, and the validation layer would object).
TEST_F(Gpu_Layer, DamagedSpirvIsRefusedWithAReason) {
  // Edits a copy of a working shader, so each case has a single known damage and kColorFrag itself
  // stays intact for the other tests.
  auto damaged = [](auto edit) {
    std::vector<uint32_t> w = kColorFrag;
    edit(w);
    return w;
  };
  // The SPIR-V header is five words, with the id bound in word 3. Word 5 starts the first
  // instruction, whose high 16 bits are its length in words and low 16 its opcode. Masking with
  // 0xffff therefore sets that length to 0, and the appended 4 << 16 | 1 announces four words
  // where only one is left.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    const char* reason;
  } cases[] = {
      {"text bytes", damaged([](auto& w) { w.assign(16, 0x6c6c6568); }), "not SPIR-V code (wrong magic number)"},
      {"header only in part", damaged([](auto& w) { w.resize(4); }), "SPIR-V code is shorter than its 5-word header"},
      {"id bound 0", damaged([](auto& w) { w[3] = 0; }), "SPIR-V header is damaged (id bound 0 or schema not 0)"},
      {"zero word count", damaged([](auto& w) { w[5] &= 0xffffu; }), "SPIR-V instruction with a word count of 0"},
      {"last instruction cut short", damaged([](auto& w) { w.push_back(4u << 16 | 1u); }),
       "SPIR-V instruction runs past the end of the code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gpu_Shader_Create_Info si;
    si.code = reinterpret_cast<const uint8_t*>(c.words.data());
    si.code_size = c.words.size() * 4;
    si.stage = Gpu_Shader_Stage::Fragment;
    EXPECT_EQ(gpu_create_shader(device_, si), nullptr);
    EXPECT_STREQ(gpu_last_error(), c.reason);
  }
}

// A pipeline that cannot be made names the files its shaders came from.
TEST_F(Gpu_Layer, PipelineErrorNamesTheShaderFiles) {
  Gpu_Shader_Create_Info vi;
  vi.code = reinterpret_cast<const uint8_t*>(kTriVert.data());
  vi.code_size = kTriVert.size() * 4;
  // Only a label for messages: the code comes from the array above and nothing is read from this
  // path.
  vi.name = "/game/assets/shaders/tri.vert.spv";
  Gpu_Shader_Create_Info fi;
  fi.code = reinterpret_cast<const uint8_t*>(kColorFrag.data());
  fi.code_size = kColorFrag.size() * 4;
  fi.stage = Gpu_Shader_Stage::Fragment;
  fi.name = "/game/assets/shaders/color.frag.spv";
  Gpu_Shader* vs = gpu_create_shader(device_, vi);
  Gpu_Shader* fs = gpu_create_shader(device_, fi);
  ASSERT_NE(vs, nullptr) << gpu_last_error();
  ASSERT_NE(fs, nullptr) << gpu_last_error();
  // Made without a name here, so the second case can check that the message mentions the vertex
  // shader alone and leaves no empty entry for this one.
  Gpu_Shader* unnamed = make_shader(device_, kColorFrag, Gpu_Shader_Stage::Fragment, 0, 0);
  Gpu_Color_Target_Description depth_as_colour;
  // The one fault in the request. Both cases share it, so their messages differ just in the list
  // of shader names.
  depth_as_colour.format = Gpu_Texture_Format::D32_FLOAT;
  Gpu_Graphics_Pipeline_Create_Info pi;
  pi.vertex_shader = vs;
  pi.target_info.color_target_descriptions = &depth_as_colour;
  pi.target_info.num_color_targets = 1;
  struct Case {
    // Hides the outer fs inside the struct only; the initialisers below still name the outer
    // shader pointers.
    Gpu_Shader* fs;
    const char* error;
  } cases[] = {
      {fs, "pipeline: colour target format is not a colour format (vertex shader "
           "\"/game/assets/shaders/tri.vert.spv\", fragment shader \"/game/assets/shaders/color.frag.spv\")"},
      {unnamed, "pipeline: colour target format is not a colour format (vertex shader "
                "\"/game/assets/shaders/tri.vert.spv\")"},
  };
  for (const Case& c : cases) {
    pi.fragment_shader = c.fs;
    EXPECT_EQ(gpu_create_graphics_pipeline(device_, pi), nullptr);
    EXPECT_STREQ(gpu_last_error(), c.error);
  }
  gpu_release_shader(device_, vs);
  gpu_release_shader(device_, fs);
  gpu_release_shader(device_, unnamed);
}

// Clip space has y up and counter-clockwise front faces; read-back rows run
// top to bottom.
TEST_F(Gpu_Layer, TriangleLandsYUpAndBackFacesAreCulled) {
  const uint32_t W = 64, H = 64;
  Gpu_Texture* target = make_target(device_, W, H);
  Pipeline_Options o;
  o.tri_vertices = true;
  o.cull = Gpu_Cull_Mode::Back;
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kTriVert, 0, 0}, {kColorFrag, 0, 0}, o);
  // Counter-clockwise red in the upper-left quadrant; clockwise green in the lower right.
  const Tri_Vertex verts[6] = {
      {{-1, 0}, {1, 0, 0, 1}}, {{0, 0}, {1, 0, 0, 1}}, {{-1, 1}, {1, 0, 0, 1}},
      {{0, 0}, {0, 1, 0, 1}},  {{1, 0}, {0, 1, 0, 1}}, {{0, -1}, {0, 1, 0, 1}},
  };
  Gpu_Buffer* vb = upload_vertices(device_, verts, sizeof verts);

  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 1, 1});
  gpu_bind_graphics_pipeline(pass, pipeline);
  Gpu_Buffer_Binding b{vb, 0};
  gpu_bind_vertex_buffers(pass, 0, &b, 1);
  gpu_draw_primitives(pass, 6, 1, 0, 0);
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, cmd, target, W, H);
  ASSERT_EQ(px.size(), W * H * 4);

  const Rgba red = rgba(255, 0, 0), blue = rgba(0, 0, 255);
  // With 64 pixels over -1..1, clip y = 0 falls between rows 31 and 32. Pixel (4, 28) has its
  // centre at about (-0.86, 0.11), inside the red triangle; row 36 is below its bottom edge. Pixel
  // (36, 36) lies at about (0.14, -0.14), inside the green one, so blue there shows that culling
  // worked.
  EXPECT_EQ(pixel_at(px, W, 4, 28), red);   // just above the middle, left
  EXPECT_EQ(pixel_at(px, W, 4, 36), blue);  // just below the middle: not drawn
  EXPECT_EQ(pixel_at(px, W, 30, 2), blue);  // outside the hypotenuse
  EXPECT_EQ(pixel_at(px, W, 36, 36), blue);  // the clockwise triangle is culled
  int red_count = 0;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) red_count += pixel_at(px, W, x, y) == red;
  // The hypotenuse runs exactly through the centres of 32 pixels. Counting none of them gives 496
  // and counting all gives 528, so a tolerance of 40 around 512 accepts either edge rule.
  EXPECT_NEAR(red_count, 32 * 32 / 2, 40);  // half a quadrant

  gpu_release_buffer(device_, vb);
  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, target);
}

TEST_F(Gpu_Layer, ReversedDepthKeepsTheNearestSurface) {
  const uint32_t W = 16, H = 16;
  Gpu_Texture* target = make_target(device_, W, H);
  Gpu_Texture* depth = gpu_create_texture(device_, {Gpu_Texture_Format::D32_FLOAT, kGpuTextureUsageDepthStencilTarget, W, H});
  ASSERT_NE(depth, nullptr) << gpu_last_error();
  Pipeline_Options o;
  o.depth = Gpu_Texture_Format::D32_FLOAT;
  // Goes with the clear value of 0 in begin_clear_pass: a fragment passes when it is at least as
  // large as the stored depth, so larger means nearer.
  o.compare = Gpu_Compare_Op::Greater_Or_Equal;
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kRectVert, 0, 1}, {kBigUniformFrag, 0, 1}, o);

  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 0, 1}, depth);
  gpu_bind_graphics_pipeline(pass, pipeline);
  struct Layer {
    float z;
    float colour[4];
  } layers[] = {{0.3f, {1, 0, 0, 1}}, {0.7f, {0, 1, 0, 1}}, {0.5f, {0, 0, 1, 1}}};
  // Traced in order: 0.3 passes against the cleared 0, 0.7 passes against 0.3, and 0.5 fails
  // against 0.7. The nearest layer is neither first nor last, so a depth test that let everything
  // or just the first draw through would give another colour.
  for (const Layer& l : layers) {
    Big_Block fb;
    std::memcpy(fb.colour, l.colour, sizeof fb.colour);
    // fb is gone at the end of each loop step while the GPU runs later, so this relies on the push
    // having taken the bytes before it returns.
    gpu_push_fragment_uniform(cmd, 0, &fb, sizeof fb);
    draw_rect(cmd, pass, rect_block(-1, -1, 1, 1, l.z));
  }
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, cmd, target, W, H);
  EXPECT_EQ(pixel_at(px, W, 8, 8), rgba(0, 255, 0));  // depth 0.7 is the nearest

  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, depth);
  gpu_release_texture(device_, target);
}

// 600 draws, each with its own rectangle and (on even draws) its own
// 8304-byte colour block: more than one uniform chunk, and odd draws keep
// the previous fragment data.
TEST_F(Gpu_Layer, UniformRingGivesEveryDrawItsOwnData) {
  // Cells are 16 by 8 pixels. The 300 even draws push 300 blocks of 8304 bytes, about 2.5 million
  // bytes of fragment data in one command buffer.
  const uint32_t W = 320, H = 240, cols = 20, rows = 30, cw = W / cols, ch = H / rows;
  Gpu_Texture* target = make_target(device_, W, H);
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kRectVert, 0, 1}, {kBigUniformFrag, 0, 1}, Pipeline_Options{});
  // Gives neighbouring draws clearly different colours, each channel wrapped to a byte: i = 2
  // gives (74, 182, 26) and i = 4 gives (148, 108, 52).
  auto colour_of = [](uint32_t i) {
    return rgba(static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 91 % 256), static_cast<uint8_t>(i * 13 % 256));
  };

  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 0, 1});
  gpu_bind_graphics_pipeline(pass, pipeline);
  for (uint32_t i = 0; i < cols * rows; ++i) {
    if (i % 2 == 0) {
      Big_Block fb;
      const Rgba c = colour_of(i);
      fb.colour[0] = c.r / 255.0f;
      fb.colour[1] = c.g / 255.0f;
      fb.colour[2] = c.b / 255.0f;
      gpu_push_fragment_uniform(cmd, 0, &fb, sizeof fb);
    }
    // Cells run left to right and top to bottom, and i / cols is meant as whole-number division.
    // For i = 21, column 1 and row 1, x0 is -0.9 and y1 is about 0.933.
    const float x0 = -1 + 2.0f * (i % cols) / cols, y1 = 1 - 2.0f * (i / cols) / rows;
    draw_rect(cmd, pass, rect_block(x0, y1 - 2.0f / rows, x0 + 2.0f / cols, y1));
  }
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, cmd, target, W, H);
  int wrong = 0;
  for (uint32_t i = 0; i < cols * rows; ++i) {
    // Reads the centre of the cell, away from edges shared with its neighbours: for i = 21 that is
    // pixel (24, 12).
    const Rgba got = pixel_at(px, W, (i % cols) * cw + cw / 2, (i / cols) * ch + ch / 2);
    // An odd draw pushed no colour and must show the one before it, so cell 21 expects the colour
    // of 20. This also proves that pushing a vertex block leaves the fragment slot alone.
    const Rgba want = colour_of(i - i % 2);
    if (!near(got, want, 1)) {
      // Prints the first four bad cells; the count checked after the loop covers the rest.
      if (++wrong < 5) ADD_FAILURE() << "cell " << i << ": " << got << " instead of " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, target);
}

// Two draws in one pass with different textures in the same sampler slot;
// texture rows run top to bottom.
TEST_F(Gpu_Layer, SamplersAreBoundPerDraw) {
  const uint32_t W = 32, H = 16;
  const uint8_t red[4] = {255, 0, 0, 255};
  const uint8_t quad[16] = {0, 255, 0, 255, 255, 255, 255, 255,   // top: green, white
                            0, 0, 255, 255, 0, 0, 0, 255};        // bottom: blue, black
  Gpu_Texture* a = texture_create_rgba8(device_, red, 1, 1);
  Gpu_Texture* b = texture_create_rgba8(device_, quad, 2, 2);
  ASSERT_TRUE(a && b);
  Gpu_Sampler* sampler = make_sampler(device_);
  Gpu_Texture* target = make_target(device_, W, H);
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kRectVert, 0, 1}, {kTexturedFrag, 1, 0}, Pipeline_Options{});

  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  // Alpha is cleared to 0 so that the black texel, which has alpha 255, can be told from pixels
  // that were not drawn.
  Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 0, 0});
  gpu_bind_graphics_pipeline(pass, pipeline);
  Gpu_Texture_Sampler_Binding bind{a, sampler};
  gpu_bind_fragment_samplers(pass, 0, &bind, 1);
  draw_rect(cmd, pass, rect_block(-1, -1, 0, 1));
  // Changes the same slot between two draws of one pass. The first draw must keep its red texture
  // although nothing has run on the GPU yet.
  bind.texture = b;
  gpu_bind_fragment_samplers(pass, 0, &bind, 1);
  draw_rect(cmd, pass, rect_block(0, -1, 1, 1));
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, cmd, target, W, H);
  // The right rectangle covers columns 16 to 31, so column 18 samples at u of about 0.16 and
  // column 30 at about 0.91. Both lie in the outer quarter of a 2-texel texture, where clamping
  // gives a pure texel with nearest or linear filtering.
  EXPECT_EQ(pixel_at(px, W, 4, 8), rgba(255, 0, 0));
  EXPECT_EQ(pixel_at(px, W, 18, 2), rgba(0, 255, 0));
  EXPECT_EQ(pixel_at(px, W, 30, 2), rgba(255, 255, 255));
  EXPECT_EQ(pixel_at(px, W, 18, 14), rgba(0, 0, 255));
  EXPECT_EQ(pixel_at(px, W, 30, 14), rgba(0, 0, 0));

  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_sampler(device_, sampler);
  texture_release(device_, a);
  texture_release(device_, b);
  gpu_release_texture(device_, target);
}

TEST_F(Gpu_Layer, DrawWithAnUnboundSamplerIsSkipped) {
  const uint32_t W = 8, H = 8;
  Gpu_Texture* target = make_target(device_, W, H);
  // The pipeline declares one fragment sampler, and the test goes on to draw without binding it.
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kRectVert, 0, 1}, {kTexturedFrag, 1, 0}, Pipeline_Options{});
  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 1, 1});
  gpu_bind_graphics_pipeline(pass, pipeline);
  draw_rect(cmd, pass, rect_block(-1, -1, 1, 1));
  // Checked straight after the draw, because a later call could replace the text.
  EXPECT_NE(std::string(gpu_last_error()).find("not bound"), std::string::npos) << gpu_last_error();
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, cmd, target, W, H);
  // The clear colour is still there: the draw was left out while the pass and the command buffer
  // stayed usable.
  EXPECT_EQ(pixel_at(px, W, 4, 4), rgba(0, 0, 255));
  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, target);
}

// Mapping with cycling twice in one command buffer gives two backings, so
// the first upload still reads its own bytes.
TEST_F(Gpu_Layer, CycledTransferBufferKeepsBothUploadsOfOneCommandBuffer) {
  const uint8_t first[16] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};
  uint8_t second[16];
  // 255 minus a byte cannot equal that byte, so every byte differs between the two uploads and any
  // mix-up shows.
  for (int i = 0; i < 16; ++i) second[i] = static_cast<uint8_t>(255 - first[i]);
  Gpu_Texture* ta = gpu_create_texture(device_, {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageSampler, 2, 2});
  Gpu_Texture* tb = gpu_create_texture(device_, {Gpu_Texture_Format::R8G8B8A8_UNORM, kGpuTextureUsageSampler, 2, 2});
  Gpu_Transfer_Buffer* up = gpu_create_transfer_buffer(device_, {Gpu_Transfer_Buffer_Usage::Upload, 16});
  ASSERT_TRUE(ta && tb && up);

  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  // The last argument asks for cycling. The copies run after submission, so writing the second
  // bytes into the same memory would make both textures hold them.
  void* p1 = gpu_map_transfer_buffer(device_, up, true);
  std::memcpy(p1, first, 16);
  gpu_unmap_transfer_buffer(device_, up);
  Gpu_Texture_Region region;
  region.texture = ta;
  region.w = region.h = 2;
  gpu_upload_to_texture(copy, {up, 0, 0, 0}, region);
  void* p2 = gpu_map_transfer_buffer(device_, up, true);
  // The first backing is still needed by the copy already recorded, so the second mapping has to
  // hand out other memory.
  EXPECT_NE(p1, p2);
  std::memcpy(p2, second, 16);
  gpu_unmap_transfer_buffer(device_, up);
  region.texture = tb;
  gpu_upload_to_texture(copy, {up, 0, 0, 0}, region);
  gpu_end_copy_pass(copy);
  ASSERT_TRUE(gpu_submit_command_buffer(cmd));

  EXPECT_EQ(read_texture(device_, ta, 2, 2), std::vector<uint8_t>(first, first + 16));
  EXPECT_EQ(read_texture(device_, tb, 2, 2), std::vector<uint8_t>(second, second + 16));
  gpu_release_transfer_buffer(device_, up);
  gpu_release_texture(device_, ta);
  gpu_release_texture(device_, tb);
}

// The renderer's per-frame pattern: one upload buffer and one vertex buffer,
// both cycled, refilled every frame while earlier frames are still queued.
TEST_F(Gpu_Layer, CycledBuffersAcrossFramesInFlight) {
  const uint32_t W = 8, H = 8, frames = 4;
  Pipeline_Options o;
  o.tri_vertices = true;
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kTriVert, 0, 0}, {kColorFrag, 0, 0}, o);
  Gpu_Buffer* vb = gpu_create_buffer(device_, {kGpuBufferUsageVertex, 3 * sizeof(Tri_Vertex)});
  Gpu_Transfer_Buffer* up = gpu_create_transfer_buffer(device_, {Gpu_Transfer_Buffer_Usage::Upload, 3 * sizeof(Tri_Vertex)});
  std::vector<Gpu_Texture*> targets;
  for (uint32_t f = 0; f < frames; ++f) {
    targets.push_back(make_target(device_, W, H));
    // Runs through 0.25, 0.5, 0.75 and 1, giving each frame its own mix of red and blue, so a
    // frame drawn with another frame's vertices has the wrong colour.
    const float c = (f + 1) / float(frames);
    // One triangle with corners at (-1, -1), (3, -1) and (-1, 3) covers the whole target, since
    // its long edge just touches the corner (1, 1).
    const Tri_Vertex tri[3] = {{{-1, -1}, {c, 0, 1 - c, 1}}, {{3, -1}, {c, 0, 1 - c, 1}}, {{-1, 3}, {c, 0, 1 - c, 1}}};
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
    std::memcpy(gpu_map_transfer_buffer(device_, up, true), tri, sizeof tri);
    gpu_unmap_transfer_buffer(device_, up);
    // Cycles the vertex buffer as well: the earlier frames may not have drawn yet and still need
    // the old contents.
    gpu_upload_to_buffer(copy, {up, 0}, {vb, 0, sizeof tri}, true);
    gpu_end_copy_pass(copy);
    Gpu_Render_Pass* pass = begin_clear_pass(cmd, targets[f], {0, 0, 0, 1});
    gpu_bind_graphics_pipeline(pass, pipeline);
    // Bound after the cycled upload, so that the draw uses the backing which was just filled.
    Gpu_Buffer_Binding b{vb, 0};
    gpu_bind_vertex_buffers(pass, 0, &b, 1);
    gpu_draw_primitives(pass, 3, 1, 0, 0);
    gpu_end_render_pass(pass);
    ASSERT_TRUE(gpu_submit_command_buffer(cmd));
  }
  // Reading starts after all four frames are submitted, so the loop above has no read-back that
  // would make one frame wait for another.
  for (uint32_t f = 0; f < frames; ++f) {
    const auto px = read_texture(device_, targets[f], W, H);
    // Frame 0 gives 255 / 4 = 63.75, rounded to 64, and blue 191. The tolerance of 1 allows for
    // rounding in the shader and the target.
    const uint8_t c = static_cast<uint8_t>(std::lround(255.0 * (f + 1) / frames));
    EXPECT_TRUE(near(pixel_at(px, W, 4, 4), rgba(c, 0, 255 - c), 1)) << "frame " << f << ": " << pixel_at(px, W, 4, 4);
    gpu_release_texture(device_, targets[f]);
  }
  gpu_release_buffer(device_, vb);
  gpu_release_transfer_buffer(device_, up);
  gpu_release_graphics_pipeline(device_, pipeline);
}

// Objects released while a command buffer that uses them is still being
// recorded, or is still running, stay alive until the GPU is done.
TEST_F(Gpu_Layer, ReleaseWhileInUseIsDeferred) {
  const uint32_t W = 8, H = 8;
  for (bool before_submit : {true, false}) {
    SCOPED_TRACE(before_submit ? "released before submit" : "released in flight");
    const uint8_t yellow[4] = {255, 255, 0, 255};
    Gpu_Texture* tex = texture_create_rgba8(device_, yellow, 1, 1);
    Gpu_Sampler* sampler = make_sampler(device_);
    Gpu_Texture* target = make_target(device_, W, H);
    Gpu_Pipeline* pipeline = make_pipeline(device_, {kRectVert, 0, 1}, {kTexturedFrag, 1, 0}, Pipeline_Options{});
    std::vector<Mesh_Vertex> mv;
    std::vector<uint32_t> mi;
    cube_geometry(mv, mi);
    Mesh mesh = mesh_upload(device_, mv, mi);
    ASSERT_TRUE(mesh_valid(mesh));

    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 0, 1});
    gpu_bind_graphics_pipeline(pass, pipeline);
    Gpu_Texture_Sampler_Binding bind{tex, sampler};
    gpu_bind_fragment_samplers(pass, 0, &bind, 1);
    Gpu_Buffer_Binding vbind{mesh.vertex_buffer, 0};
    gpu_bind_vertex_buffers(pass, 0, &vbind, 1);  // bound only to be held across the release
    gpu_bind_index_buffer(pass, {mesh.index_buffer, 0});
    draw_rect(cmd, pass, rect_block(-1, -1, 1, 1));
    gpu_end_render_pass(pass);
    // Runs exactly once per round, before or after the submit. The target is left out because it
    // is read back later, and mesh is captured by reference so the check sees that the release
    // emptied it.
    auto release_all = [&] {
      texture_release(device_, tex);
      gpu_release_sampler(device_, sampler);
      gpu_release_graphics_pipeline(device_, pipeline);
      mesh_release(device_, mesh);
      EXPECT_FALSE(mesh_valid(mesh));
    };
    if (before_submit) release_all();
    Gpu_Fence* fence = gpu_submit_command_buffer_and_acquire_fence(cmd);
    ASSERT_NE(fence, nullptr);
    if (!before_submit) release_all();
    EXPECT_TRUE(gpu_wait_for_fence(device_, fence));
    // After a successful wait the query must also report the fence as signalled.
    EXPECT_TRUE(gpu_query_fence(device_, fence));
    gpu_release_fence(device_, fence);
    // Yellow proves that the texture, sampler and pipeline were still intact when the draw ran,
    // even in the round that released them before the submit.
    const auto px = read_texture(device_, target, W, H);
    EXPECT_EQ(pixel_at(px, W, 3, 3), rgba(255, 255, 0));
    gpu_release_texture(device_, target);
  }
  EXPECT_TRUE(gpu_wait_for_idle(device_));
}

// An upload made (and submitted) while the frame's command buffer is open,
// mid-pass, is visible to the frame's later draws.
TEST_F(Gpu_Layer, UploadSubmittedWhileTheFrameIsOpen) {
  const uint32_t W = 8, H = 8;
  Gpu_Texture* target = make_target(device_, W, H);
  Gpu_Sampler* sampler = make_sampler(device_);
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kRectVert, 0, 1}, {kTexturedFrag, 1, 0}, Pipeline_Options{});

  Gpu_Command_Buffer* frame = gpu_acquire_command_buffer(device_);
  Gpu_Render_Pass* pass = begin_clear_pass(frame, target, {0, 0, 0, 1});
  gpu_bind_graphics_pipeline(pass, pipeline);
  const uint8_t teal[4] = {0, 128, 128, 255};
  // The upload reaches the queue before the frame does, although it is recorded in the middle of
  // the frame's pass; that order is what makes the texels ready for the draw.
  Gpu_Texture* tex = texture_create_rgba8(device_, teal, 1, 1);  // its own command buffer, submitted now
  ASSERT_NE(tex, nullptr);
  Gpu_Texture_Sampler_Binding bind{tex, sampler};
  gpu_bind_fragment_samplers(pass, 0, &bind, 1);
  draw_rect(frame, pass, rect_block(-1, -1, 1, 1));
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, frame, target, W, H);
  EXPECT_EQ(pixel_at(px, W, 4, 4), rgba(0, 128, 128));

  texture_release(device_, tex);
  gpu_release_sampler(device_, sampler);
  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, target);
}

// A depth-only pass into a depth texture that is then sampled plainly (the
// stored depth) and with a comparison sampler.
TEST_F(Gpu_Layer, DepthTargetsAreSampledPlainAndCompared) {
  const uint32_t W = 32, H = 32;
  for (Gpu_Texture_Format format : {Gpu_Texture_Format::D32_FLOAT, Gpu_Texture_Format::D16_UNORM}) {
    SCOPED_TRACE(static_cast<int>(format));
    Gpu_Texture* depth = gpu_create_texture(device_, {format, kGpuTextureUsageDepthStencilTarget | kGpuTextureUsageSampler, W, H});
    Gpu_Texture* target = make_target(device_, W, H);
    ASSERT_TRUE(depth && target);
    Gpu_Shader* vs = make_shader(device_, kRectVert, Gpu_Shader_Stage::Vertex, 0, 1);
    Gpu_Shader* empty = make_shader(device_, kEmptyFrag, Gpu_Shader_Stage::Fragment, 0, 0);
    Gpu_Shader* reader = make_shader(device_, kDepthReadFrag, Gpu_Shader_Stage::Fragment, 2, 1);
    Pipeline_Options depth_only;
    depth_only.has_colour = false;
    depth_only.depth = format;
    // Ordinary depth here, not reversed: the pass clears to 1 and smaller values win, so the
    // rectangle at 0.25 passes.
    depth_only.compare = Gpu_Compare_Op::Less;
    Gpu_Pipeline* shadow = make_pipeline(device_, vs, empty, depth_only);
    Gpu_Pipeline* read = make_pipeline(device_, vs, reader, Pipeline_Options{});
    // Both pipelines are built from the same vertex shader, so it is released after the second one
    // exists.
    for (Gpu_Shader* s : {vs, empty, reader}) gpu_release_shader(device_, s);
    Gpu_Sampler* plain = make_sampler(device_);
    Gpu_Sampler* cmp = make_sampler(device_, true);

    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    // Filled by hand because begin_clear_pass needs a colour target, clears depth to 0 and drops
    // the depth at the end. The store operation keeps its default here, since the next pass
    // samples the result.
    Gpu_Depth_Stencil_Target_Info dt;
    dt.texture = depth;
    dt.clear_depth = 1;
    dt.load_op = Gpu_Load_Op::Clear;
    Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, nullptr, 0, &dt);
    ASSERT_NE(pass, nullptr) << gpu_last_error();
    gpu_bind_graphics_pipeline(pass, shadow);
    gpu_set_viewport(pass, {0, 0, float(W), float(H), 0, 1});
    gpu_set_scissor(pass, {0, 0, int32_t(W), int32_t(H)});
    draw_rect(cmd, pass, rect_block(-1, -1, 0, 1, 0.25f));  // left half at depth 0.25
    gpu_end_render_pass(pass);
    pass = begin_clear_pass(cmd, target, {0, 0, 0, 1});
    gpu_bind_graphics_pipeline(pass, read);
    // The same depth texture is bound twice: slot 0 reads the stored value and slot 1 compares it
    // with the pushed reference.
    const Gpu_Texture_Sampler_Binding binds[2] = {{depth, plain}, {depth, cmp}};
    gpu_bind_fragment_samplers(pass, 0, binds, 2);
    const float ref[4] = {0.5f, 0, 0, 0};
    gpu_push_fragment_uniform(cmd, 0, ref, sizeof ref);
    draw_rect(cmd, pass, rect_block(-1, -1, 1, 1));
    gpu_end_render_pass(pass);
    const auto px = submit_and_read(device_, cmd, target, W, H);
    // Red is the stored depth and green the result of the comparison. The left half holds 0.25,
    // which is 63.75 of 255 and so 64; the right half still holds the cleared 1, giving 255 in
    // both.
    EXPECT_TRUE(near(pixel_at(px, W, 8, 16), rgba(64, 0, 0), 1)) << pixel_at(px, W, 8, 16);  // 0.5 <= 0.25 fails
    EXPECT_EQ(pixel_at(px, W, 24, 16), rgba(255, 255, 0));                                    // 0.5 <= 1.0 passes

    gpu_release_sampler(device_, plain);
    gpu_release_sampler(device_, cmp);
    gpu_release_graphics_pipeline(device_, shadow);
    gpu_release_graphics_pipeline(device_, read);
    gpu_release_texture(device_, depth);
    gpu_release_texture(device_, target);
  }
}

// Every colour format can be a target and be read back, bytes as stored.
TEST_F(Gpu_Layer, EveryColourTargetFormatReadsBack) {
  struct Case {
    Gpu_Texture_Format format;
    Gpu_FColor clear;
    // The bytes of one texel in memory order, which is why the same clear colour is listed blue
    // first for B8G8R8A8_UNORM.
    std::vector<uint8_t> texel;
  } cases[] = {
      {Gpu_Texture_Format::R8G8B8A8_UNORM, {1, 0.5f, 0, 1}, {255, 128, 0, 255}},
      {Gpu_Texture_Format::B8G8R8A8_UNORM, {1, 0.5f, 0, 1}, {0, 128, 255, 255}},
      {Gpu_Texture_Format::R8_UNORM, {0.5f, 0, 0, 0}, {128}},
      // half floats 1.0, 0.5, 0.25, 1.0, little-endian
      {Gpu_Texture_Format::R16G16B16A16_FLOAT, {1, 0.5f, 0.25f, 1}, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x34, 0x00, 0x3C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    // 4, 4, 1 and 8 bytes for the four cases, checked against the expected texel before it is used
    // to cut up the read-back.
    const uint32_t texel = gpu_texture_format_texel_size(c.format);
    ASSERT_EQ(texel, c.texel.size());
    Gpu_Texture* t = make_target(device_, 4, 4, c.format, kGpuTextureUsageSampler);
    clear_target(device_, t, c.clear);
    const auto px = read_texture(device_, t, 4, 4, texel);
    ASSERT_EQ(px.size(), 16 * texel);
    // Texel 5 of the 4 x 4 image is column 1 of row 1, and the rows follow one another without
    // padding.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 5 * texel, px.begin() + 6 * texel), c.texel);
    gpu_release_texture(device_, t);
  }
}

// --- meshes and RGBA8 textures ---------------------------------------------

TEST_F(Gpu_Layer, CubeMeshDrawsItsFrontFace) {
  const uint32_t W = 32, H = 32;
  Mesh cube = generate_cube_vertices(device_);
  ASSERT_TRUE(mesh_valid(cube));
  // Six faces of two triangles with three indices each.
  EXPECT_EQ(cube.index_count, 36u);
  Gpu_Texture* target = make_target(device_, W, H);
  Pipeline_Options o;
  o.mesh_vertices = true;
  // There is no depth buffer, so culling alone decides between the two z faces, which cover the
  // same square. The side faces are seen edge-on and cover no pixels.
  o.cull = Gpu_Cull_Mode::Back;
  Gpu_Pipeline* pipeline = make_pipeline(device_, {kMeshVert, 0, 1}, {kColorFrag, 0, 0}, o);
  // Column-major: scale x and y by 1, move z into 0..1 (the cube spans -0.5..0.5).
  const float clip_from_model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1};

  Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
  Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 0, 1});
  gpu_bind_graphics_pipeline(pass, pipeline);
  gpu_push_vertex_uniform(cmd, 0, clip_from_model, sizeof clip_from_model);
  Gpu_Buffer_Binding vb{cube.vertex_buffer, 0};
  gpu_bind_vertex_buffers(pass, 0, &vb, 1);
  gpu_bind_index_buffer(pass, {cube.index_buffer, 0});
  gpu_draw_indexed_primitives(pass, cube.index_count, 1, 0, 0, 0);
  gpu_end_render_pass(pass);
  const auto px = submit_and_read(device_, cmd, target, W, H);
  EXPECT_EQ(pixel_at(px, W, 16, 16), rgba(0, 0, 255));  // the +z face, normal (0, 0, 1)
  EXPECT_EQ(pixel_at(px, W, 2, 2), rgba(0, 0, 0));      // outside the unit square

  mesh_release(device_, cube);
  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, target);
}

// Meshes of one batch, drawn side by side: each must draw exactly its own
// grid in its own colour, however the batch is cut into transfer buffers.
TEST_F(Gpu_Layer, MeshBatchEachMeshHoldsItsOwnGeometry) {
  const uint32_t W = 64, H = 64;
  // n x n quads over the pixel rectangle [x0, x1) x [y0, y1), every normal
  // the colour (the mesh shader draws |normal|); n = 0 is an empty mesh.
  struct Grid {
    // Quads along each side. The sizes vary on purpose: 1, 5, 12 and 3, with an empty mesh in the
    // middle of the batch.
    int n;
    uint32_t x0, y0, x1, y1;
    Rgba colour;
  } const grids[] = {
      {1, 2, 2, 14, 10, rgba(255, 0, 0)},    {5, 18, 2, 46, 30, rgba(0, 255, 0)},  {0, 50, 2, 62, 14, rgba(0, 0, 0)},
      {12, 2, 34, 30, 62, rgba(0, 0, 255)},  {3, 34, 34, 62, 50, rgba(255, 0, 255)},
  };
  constexpr size_t kMeshes = std::size(grids);
  // The sources keep pointers to these vectors, so they must stay in place and unchanged until the
  // last of the three uploads below.
  std::vector<Mesh_Vertex> vertices[kMeshes];
  std::vector<uint32_t> indices[kMeshes];
  std::vector<Mesh_Source> sources;
  for (size_t k = 0; k < kMeshes; ++k) {
    const Grid& g = grids[k];
    // The test of n guards the divisions: without it an empty grid would still run r = 0 and c = 0
    // and divide 0 by 0.
    for (int r = 0; g.n > 0 && r <= g.n; ++r) {
      for (int c = 0; c <= g.n; ++c) {
        const float x = float(g.x0) + float(g.x1 - g.x0) * float(c) / float(g.n);
        const float y = float(g.y0) + float(g.y1 - g.y0) * float(r) / float(g.n);
        // Turns pixel edges into clip space with y flipped: pixel x = 2 becomes -0.9375 and pixel
        // y = 2 becomes 0.9375.
        vertices[k].push_back({{2 * x / W - 1, 1 - 2 * y / H, 0.5f},
                              {g.colour.r / 255.0f, g.colour.g / 255.0f, g.colour.b / 255.0f},
                              {float(c), float(r)}});
      }
    }
    const uint32_t row = uint32_t(g.n) + 1;
    for (uint32_t r = 0; r < uint32_t(g.n); ++r) {
      for (uint32_t c = 0; c < uint32_t(g.n); ++c) {
        // The quad's top-left vertex. With n = 5 a row has 6 vertices, so r = 1 and c = 2 give a =
        // 8 and the triangles 8, 9, 15 and 8, 15, 14.
        const uint32_t a = r * row + c;
        for (uint32_t i : {a, a + 1, a + row + 1, a, a + row + 1, a + row}) indices[k].push_back(i);
      }
    }
    sources.push_back({&vertices[k], &indices[k]});
  }
  // 13 x 13 = 169 vertices and 12 x 12 x 6 = 864 indices. Vertices and indices are added up
  // because the byte limit applies to a mesh's two parts together.
  const uint64_t largest = uint64_t(169) * sizeof(Mesh_Vertex) + 864 * sizeof(uint32_t);  // the 12 x 12 grid
  ASSERT_EQ(vertices[3].size() * sizeof(Mesh_Vertex) + indices[3].size() * sizeof(uint32_t), largest);

  Gpu_Texture* target = make_target(device_, W, H);
  Gpu_Shader* vs = make_shader(device_, kMeshVert, Gpu_Shader_Stage::Vertex, 0, 1);
  Gpu_Shader* fs = make_shader(device_, kColorFrag, Gpu_Shader_Stage::Fragment, 0, 0);
  Pipeline_Options o;
  o.mesh_vertices = true;
  Gpu_Pipeline* pipeline = make_pipeline(device_, vs, fs, o);
  gpu_release_shader(device_, vs);
  gpu_release_shader(device_, fs);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  struct Case {
    const char* what;
    // The limit for one transfer buffer. At exactly largest the 12 x 12 grid still fits; one byte
    // less and that mesh must fail while the others are still made.
    uint64_t max_bytes;
    bool largest_fails;
  } cases[] = {
      {"one transfer buffer", UINT32_MAX, false},
      {"split where the next mesh would not fit", largest, false},
      {"a mesh larger than any transfer buffer", largest - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so the lines checked at the end belong to that case alone.
    Log_Capture capture;
    std::vector<Mesh> meshes = mesh_upload_batch(device_, sources, c.max_bytes);
    ASSERT_EQ(meshes.size(), kMeshes);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(device_);
    Gpu_Render_Pass* pass = begin_clear_pass(cmd, target, {0, 0, 0, 1});
    gpu_bind_graphics_pipeline(pass, pipeline);
    gpu_push_vertex_uniform(cmd, 0, identity, sizeof identity);
    for (size_t k = 0; k < meshes.size(); ++k) {
      // Meshes that were not made keep their place in the result as empty entries, so index k
      // still matches grids[k].
      const bool made = grids[k].n > 0 && !(k == 3 && c.largest_fails);
      EXPECT_EQ(mesh_valid(meshes[k]), made) << "mesh " << k;
      if (!made) {
        EXPECT_EQ(meshes[k].vertex_buffer, nullptr);
        EXPECT_EQ(meshes[k].index_buffer, nullptr);
        EXPECT_EQ(meshes[k].index_count, 0u);
        continue;
      }
      EXPECT_EQ(meshes[k].index_count, indices[k].size()) << "mesh " << k;
      Gpu_Buffer_Binding vb{meshes[k].vertex_buffer, 0};
      gpu_bind_vertex_buffers(pass, 0, &vb, 1);
      gpu_bind_index_buffer(pass, {meshes[k].index_buffer, 0});
      gpu_draw_indexed_primitives(pass, meshes[k].index_count, 1, 0, 0, 0);
    }
    gpu_end_render_pass(pass);
    const auto px = submit_and_read(device_, cmd, target, W, H);
    int wrong = 0;
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        Rgba want = rgba(0, 0, 0);
        for (const Grid& g : grids) {
          // The rectangles do not overlap, so each pixel has at most one owner. The empty grid's
          // colour is black like the clear, so its area is expected to stay untouched.
          if (x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1) want = g.colour;
        }
        // In the failing case the rectangle of mesh 3 must stay at the clear colour, which also
        // shows that no other mesh strayed into it.
        if (c.largest_fails && x >= grids[3].x0 && x < grids[3].x1 && y >= grids[3].y0 && y < grids[3].y1) {
          want = rgba(0, 0, 0);
        }
        if (pixel_at(px, W, x, y) != want && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << pixel_at(px, W, x, y) << ", not " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    const auto err = capture.stderr_lines();
    if (c.largest_fails) {
      // Exactly one line is expected: the empty mesh in the batch is not reported as an error.
      EXPECT_EQ(err, std::vector<std::string>{"ERROR: mesh upload: mesh of 169 vertices is too large"});
    } else {
      EXPECT_TRUE(err.empty());
    }
    for (Mesh& m : meshes) mesh_release(device_, m);
  }
  gpu_release_graphics_pipeline(device_, pipeline);
  gpu_release_texture(device_, target);
}

// Buffers whose sizes are not multiples of their alignment (as terrain
// patches are) lie one after another in device memory: no sliver is left
// free between them, so the free list that placing the next one walks does
// not grow with every buffer made.
TEST_F(Gpu_Layer, OddSizedBuffersLeaveNoSliversBetweenThem) {
  // Counts the free ranges over all memory blocks of the device, reading the allocator's own state
  // through gpu_internal.h.
  auto free_ranges = [&] {
    size_t n = 0;
    for (const auto& block : device_->blocks) n += block->ranges.free_.size();
    return n;
  };
  // Taken first, because only the growth matters and the device may already hold other
  // allocations.
  const size_t before = free_ranges();
  std::vector<Gpu_Buffer*> buffers;
  for (uint32_t i = 0; i < 400; ++i) {
    // 27744 is 433 x 64 + 32 and 39200 is 612 x 64 + 32. One leftover of 32 bytes per buffer would
    // add hundreds of ranges over 400 buffers.
    const uint32_t size = i % 2 ? 39200 : 27744;  // 32 past a multiple of 64
    buffers.push_back(gpu_create_buffer(device_, {i % 2 ? kGpuBufferUsageVertex : kGpuBufferUsageIndex, size}));
    ASSERT_NE(buffers.back(), nullptr);
  }
  EXPECT_LE(free_ranges(), before + 2) << "at most a new block's tail";
  for (Gpu_Buffer* b : buffers) gpu_release_buffer(device_, b);
}

TEST_F(Gpu_Layer, EmptyMeshListsAndNullDevicesCreateNothing) {
  Log_Capture capture;
  std::vector<Mesh_Vertex> v;
  std::vector<uint32_t> i;
  cube_geometry(v, i);
  // Named locals, because Case holds references to them and to v and i.
  const std::vector<Mesh_Vertex> no_vertices;
  const std::vector<uint32_t> no_indices;
  struct Case {
    const char* what;
    Gpu_Device* device;
    const std::vector<Mesh_Vertex>& vertices;
    const std::vector<uint32_t>& indices;
  } cases[] = {
      {"no vertices", device_, no_vertices, i},
      {"no indices", device_, v, no_indices},
      {"nothing", device_, no_vertices, no_indices},
      {"no device", nullptr, v, i},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m = mesh_upload(c.device, c.vertices, c.indices);
    EXPECT_EQ(m.vertex_buffer, nullptr);
    EXPECT_EQ(m.index_buffer, nullptr);
    EXPECT_EQ(m.index_count, 0u);
    mesh_release(c.device, m);  // harmless on an empty mesh
  }
  const uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(texture_create_rgba8(nullptr, px, 1, 1), nullptr);
  texture_release(nullptr, nullptr);
  texture_release(device_, nullptr);
  // Covers every call above: empty input and a null device are quiet outcomes here and log
  // nothing.
  EXPECT_TRUE(capture.stderr_lines().empty());
}

TEST_F(Gpu_Layer, RgbaTextureHoldsItsPixelsTopRowFirst) {
  Log_Capture capture;
  std::vector<uint8_t> pixels(3 * 2 * 4);
  // The 24 bytes run from 0 to 253 without wrapping, so all differ and a swapped row, column or
  // channel cannot go unnoticed.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k * 11);
  Gpu_Texture* t = texture_create_rgba8(device_, pixels.data(), 3, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(read_texture(device_, t, 3, 2), pixels);
  texture_release(device_, t);

  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, 4}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    EXPECT_EQ(texture_create_rgba8(device_, pixels.data(), w, h), nullptr);
  }
  const auto err = capture.stderr_lines();
  // One line for each of the three refused sizes, and none from the texture that was made first.
  ASSERT_EQ(err.size(), 3u);
  // rfind with position 0 gives 0 only if the line starts with this prefix.
  for (const auto& line : err) EXPECT_EQ(line.rfind("ERROR: create texture: ", 0), 0u) << line;
}

}  // namespace gpu_layer_test
}  // namespace
