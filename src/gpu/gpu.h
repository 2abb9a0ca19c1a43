// The gpu layer: a small, explicit GPU interface over Vulkan 1.3 (dynamic
// rendering, synchronization2, push descriptors). A device owns every object;
// work is recorded into command buffers as copy passes and render passes and
// runs on one queue in submission order.
//
// Threading: a device and everything made from it are used from one thread
// at a time (the game uses them from the main thread only). The bytes of a
// mapped transfer buffer are plain memory: another thread may write them,
// provided its writes are ordered before the submission that reads them (a
// lock handing the work back, a join) and no submission still reads them.
//
// Failures: functions that make something return null (or false) on failure
// and leave the reason in gpu_last_error(). Functions given a null device,
// command buffer or pass do nothing.
//
// ---------------------------------------------------------------------------
// Coordinate conventions
// - Clip space has y up: clip (-1, -1) is the bottom-left and (+1, +1) the
//   top-right corner of the target (the layer flips the viewport). Depth runs
//   0..1. Row 0 of every texture, upload and read-back is the top row.
// - Front faces are given per pipeline; counter-clockwise means
//   counter-clockwise as seen in that y-up clip space.
//
// Shader interface (SPIR-V, entry point as given, normally "main")
// - Vertex inputs: `layout(location = L) in ...`, all from vertex buffer slot 0
//   (or the slots the pipeline describes).
// - set 0: unused (vertex shaders take no samplers; create fails otherwise).
// - set 1: vertex-stage uniform blocks, binding = uniform slot (0..3):
//     layout(set = 1, binding = 0, std140) uniform Vs_Block { mat4 m; };
// - set 2: fragment-stage samplers, binding = sampler slot (0..7), each a
//   combined image sampler:
//     layout(set = 2, binding = 0) uniform sampler2D tex;
// - set 3: fragment-stage uniform blocks, binding = uniform slot (0..3):
//     layout(set = 3, binding = 0, std140) uniform Fs_Block { vec4 v; };
// A shader is created with its stage and the number of uniform slots and
// samplers it uses; its bindings must be exactly 0..count-1 of its sets.
// A uniform block may be at most kGpuMaxUniformBlockSize bytes.
//
// Uniform data is not push constants: gpu_push_*_uniform copies the bytes
// into a per-command-buffer ring bound with dynamic offsets. Pushed data
// stays in effect for every later draw of the same command buffer (also in
// later passes) until the slot is pushed again. On lavapipe the ring is bound
// as read-only storage buffers and shader creation rewrites the uniform
// blocks to match (that driver would otherwise recompile shaders on the
// uniform values each frame and keep every copy); shaders are written with
// uniform blocks either way.
//
// Objects and lifetime
// - Releasing a buffer, texture, sampler, pipeline or transfer buffer is
//   safe at any time: the object is destroyed once the GPU has finished every
//   submission that may use it, including command buffers still being
//   recorded at the time of the release.
// - Image layouts and barriers are automatic. Every texture can be copied
//   to (upload) and from (read-back), whatever its usage flags.
// - Command buffers are recorded independently; an upload command buffer may
//   be acquired and submitted while another (the frame's) is still open.
//   Submissions run in submission order.
// - Mapping a transfer buffer with cycle = true, or uploading into a buffer
//   with cycle = true, never touches memory the GPU may still be reading: a
//   fresh backing is used while the old one is busy.
//
// Windows: a window claimed with gpu_claim_window must have been created
// with SDL_WINDOW_VULKAN. Its swapchain texture is acquired per frame and
// presented when the command buffer that acquired it is submitted.
//
// Validation: with QIV_GPU_VALIDATION=1 in the environment, each device is
// created with the Khronos validation layer (synchronisation checks on); each
// message of error severity is printed to standard error and counted by
// gpu_validation_error_count().
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/gpu_handles.h"

struct SDL_Window;
struct Gpu_Render_Pass;
struct Gpu_Copy_Pass;
struct Gpu_Fence;

// Limits of the shader interface above.
constexpr uint32_t kGpuMaxUniformSlots = 4;          // per stage
constexpr uint32_t kGpuMaxFragmentSamplers = 8;      // fragment stage
constexpr uint32_t kGpuMaxUniformBlockSize = 16384;  // bytes per push
constexpr uint32_t kGpuMaxColorTargets = 4;
constexpr uint32_t kGpuMaxVertexBuffers = 4;
constexpr uint32_t kGpuMaxVertexAttributes = 16;

// ---------------------------------------------------------------------------
// Enumerations and flags

enum class Gpu_Texture_Format : uint32_t {
  INVALID = 0,
  R8_UNORM,
  R8G8B8A8_UNORM,
  B8G8R8A8_UNORM,
  R16G16B16A16_FLOAT,
  D16_UNORM,
  D32_FLOAT,
};

// Texture usage flags (combine with |).
constexpr uint32_t kGpuTextureUsageSampler = 1u << 0;
constexpr uint32_t kGpuTextureUsageColorTarget = 1u << 1;
constexpr uint32_t kGpuTextureUsageDepthStencilTarget = 1u << 2;

// Buffer usage flags (combine with |).
constexpr uint32_t kGpuBufferUsageVertex = 1u << 0;
constexpr uint32_t kGpuBufferUsageIndex = 1u << 1;

// Shader formats (flags). This layer accepts SPIR-V only; MSL is named so
// callers can ask for it and learn that it is not offered.
constexpr uint32_t kGpuShaderFormatSpirv = 1u << 0;
constexpr uint32_t kGpuShaderFormatMsl = 1u << 1;

enum class Gpu_Transfer_Buffer_Usage : uint32_t { Upload, Download };
enum class Gpu_Shader_Stage : uint32_t { Vertex, Fragment };
enum class Gpu_Primitive_Type : uint32_t { Triangle_List, Line_List };
enum class Gpu_Fill_Mode : uint32_t { Fill, Line };
enum class Gpu_Cull_Mode : uint32_t { None, Front, Back };
enum class Gpu_Front_Face : uint32_t { Counter_Clockwise, Clockwise };
enum class Gpu_Compare_Op : uint32_t { Never, Less, Equal, Less_Or_Equal, Greater, Not_Equal, Greater_Or_Equal, Always };
enum class Gpu_Blend_Factor : uint32_t { Zero, One, Src_Alpha, One_Minus_Src_Alpha };
enum class Gpu_Blend_Op : uint32_t { Add };
enum class Gpu_Vertex_Element_Format : uint32_t { Float2, Float3, Float4, Ubyte4_Norm };
enum class Gpu_Filter : uint32_t { Nearest, Linear };
enum class Gpu_Sampler_Mipmap_Mode : uint32_t { Nearest, Linear };
enum class Gpu_Sampler_Address_Mode : uint32_t { Repeat, Clamp_To_Edge };
enum class Gpu_Load_Op : uint32_t { Load, Clear, Dont_Care };
enum class Gpu_Store_Op : uint32_t { Store, Dont_Care };

// ---------------------------------------------------------------------------
// Device

// Creates a device: a fresh Vulkan instance (so environment changes such as
// force_software_vulkan() take effect on the next attempt), the most capable
// Vulkan 1.3 GPU, one graphics queue. Works with no window and before any
// window exists. shader_formats: the formats the caller can supply (must
// include kGpuShaderFormatSpirv). debug_mode and preferred_driver are
// accepted for symmetry and ignored (validation is chosen by the
// environment). Null on failure.
Gpu_Device* gpu_create_device(uint32_t shader_formats, bool debug_mode, const char* preferred_driver);
// Waits for the GPU, then destroys the device with its claimed windows and
// every released object. Objects still alive are reported by validation.
void gpu_destroy_device(Gpu_Device* device);

// "vulkan".
const char* gpu_get_device_driver(Gpu_Device* device);
// The physical device's own name (e.g. "llvmpipe (LLVM 15.0.6, 256 bits)");
// "" without a device.
const char* gpu_get_device_name(Gpu_Device* device);
// Shader formats the device accepts (kGpuShaderFormatSpirv).
uint32_t gpu_get_shader_formats(Gpu_Device* device);
// True when a 2D texture of `format` can be created with every usage in `usage`.
bool gpu_texture_supports_format(Gpu_Device* device, Gpu_Texture_Format format, uint32_t usage);
// Blocks until the GPU has finished all submitted work.
bool gpu_wait_for_idle(Gpu_Device* device);
// True after the device reported a lost device; every later submission fails.
bool gpu_device_lost(Gpu_Device* device);

// Text of the last failure on this thread ("" when none yet).
const char* gpu_last_error();
// Validation messages of error severity seen so far, over all devices.
int64_t gpu_validation_error_count();

// What a device has been asked for since it was created: textures and
// buffers (vertex, index and transfer) to make, submissions, and bytes to
// upload to buffers and textures. Lets a caller see how much GPU work a step
// of its own asked for.
struct Gpu_Counts {
  uint64_t textures = 0;
  uint64_t buffers = 0;
  uint64_t submissions = 0;
  uint64_t upload_bytes = 0;
};
Gpu_Counts gpu_counts(const Gpu_Device* device);

// Bytes per texel of a colour format (0 for depth formats and INVALID).
uint32_t gpu_texture_format_texel_size(Gpu_Texture_Format format);

// ---------------------------------------------------------------------------
// Windows and swapchain

// Creates the window's surface and swapchain (B8G8R8A8_UNORM when offered,
// else R8G8B8A8_UNORM; presentation waits for vertical blank).
bool gpu_claim_window(Gpu_Device* device, SDL_Window* window);
void gpu_release_window(Gpu_Device* device, SDL_Window* window);
// Format of the window's swapchain textures; INVALID for an unclaimed window.
Gpu_Texture_Format gpu_get_swapchain_texture_format(Gpu_Device* device, SDL_Window* window);
// Waits until at most one earlier frame of this window is still on the GPU,
// then acquires the next swapchain texture (re-creating the swapchain after a
// resize or when it went out of date). Returns true with *texture null when
// the window is minimised or has no area: skip the frame and submit the
// command buffer. False on failure. The texture belongs to the swapchain:
// draw into it, copy from it, never release it.
bool gpu_wait_and_acquire_swapchain_texture(Gpu_Command_Buffer* cmd, SDL_Window* window, Gpu_Texture** texture,
                                            uint32_t* width, uint32_t* height);

// ---------------------------------------------------------------------------
// Resources

struct Gpu_Texture_Create_Info {
  Gpu_Texture_Format format = Gpu_Texture_Format::INVALID;
  uint32_t usage = 0;  // kGpuTextureUsage* flags
  uint32_t width = 0;
  uint32_t height = 0;
  // 2D, one layer, one mip level, one sample.
};
Gpu_Texture* gpu_create_texture(Gpu_Device* device, const Gpu_Texture_Create_Info& info);
void gpu_release_texture(Gpu_Device* device, Gpu_Texture* texture);

struct Gpu_Sampler_Create_Info {
  Gpu_Filter min_filter = Gpu_Filter::Nearest;
  Gpu_Filter mag_filter = Gpu_Filter::Nearest;
  Gpu_Sampler_Mipmap_Mode mipmap_mode = Gpu_Sampler_Mipmap_Mode::Nearest;
  Gpu_Sampler_Address_Mode address_mode_u = Gpu_Sampler_Address_Mode::Repeat;
  Gpu_Sampler_Address_Mode address_mode_v = Gpu_Sampler_Address_Mode::Repeat;
  Gpu_Sampler_Address_Mode address_mode_w = Gpu_Sampler_Address_Mode::Repeat;
  // Depth comparison (sampler2DShadow in GLSL); off for plain sampling.
  bool enable_compare = false;
  Gpu_Compare_Op compare_op = Gpu_Compare_Op::Less_Or_Equal;
  // No anisotropy; level-of-detail bias, min and max are 0.
};
Gpu_Sampler* gpu_create_sampler(Gpu_Device* device, const Gpu_Sampler_Create_Info& info);
void gpu_release_sampler(Gpu_Device* device, Gpu_Sampler* sampler);

struct Gpu_Buffer_Create_Info {
  uint32_t usage = 0;  // kGpuBufferUsage* flags
  uint32_t size = 0;   // bytes, > 0
};
// GPU-side buffer; its contents arrive by gpu_upload_to_buffer.
Gpu_Buffer* gpu_create_buffer(Gpu_Device* device, const Gpu_Buffer_Create_Info& info);
void gpu_release_buffer(Gpu_Device* device, Gpu_Buffer* buffer);

struct Gpu_Transfer_Buffer_Create_Info {
  Gpu_Transfer_Buffer_Usage usage = Gpu_Transfer_Buffer_Usage::Upload;
  uint32_t size = 0;  // bytes, > 0
};
// CPU-visible staging memory for uploads and read-backs.
Gpu_Transfer_Buffer* gpu_create_transfer_buffer(Gpu_Device* device, const Gpu_Transfer_Buffer_Create_Info& info);
void gpu_release_transfer_buffer(Gpu_Device* device, Gpu_Transfer_Buffer* transfer_buffer);
// Pointer to the whole buffer. cycle = true: when the GPU may still read the
// current backing, switch to one it does not (the old contents are not
// carried over). cycle = false: the current backing as it is (for a
// read-back, after waiting for its fence). Null on failure.
void* gpu_map_transfer_buffer(Gpu_Device* device, Gpu_Transfer_Buffer* transfer_buffer, bool cycle);
void gpu_unmap_transfer_buffer(Gpu_Device* device, Gpu_Transfer_Buffer* transfer_buffer);

// ---------------------------------------------------------------------------
// Shaders and pipelines

struct Gpu_Shader_Create_Info {
  const uint8_t* code = nullptr;  // SPIR-V words as bytes
  size_t code_size = 0;           // bytes, a multiple of 4
  const char* entrypoint = "main";
  uint32_t format = kGpuShaderFormatSpirv;
  Gpu_Shader_Stage stage = Gpu_Shader_Stage::Vertex;
  uint32_t num_samplers = 0;         // fragment only; vertex shaders take none
  uint32_t num_uniform_buffers = 0;  // 0..kGpuMaxUniformSlots
  const char* name = nullptr;  // where the code came from (a file path), named in pipeline errors; optional
};
// Code that is not laid out as SPIR-V (magic number, header, instruction
// word counts) is refused here: the driver would take it as undefined input.
Gpu_Shader* gpu_create_shader(Gpu_Device* device, const Gpu_Shader_Create_Info& info);
// Shaders may be released as soon as the pipelines using them exist.
void gpu_release_shader(Gpu_Device* device, Gpu_Shader* shader);

struct Gpu_Vertex_Buffer_Description {
  uint32_t slot = 0;   // binding slot of gpu_bind_vertex_buffers
  uint32_t pitch = 0;  // bytes from one vertex to the next (per-vertex stepping)
};
struct Gpu_Vertex_Attribute {
  uint32_t location = 0;
  uint32_t buffer_slot = 0;
  Gpu_Vertex_Element_Format format = Gpu_Vertex_Element_Format::Float3;
  uint32_t offset = 0;
};
struct Gpu_Vertex_Input_State {
  const Gpu_Vertex_Buffer_Description* vertex_buffer_descriptions = nullptr;
  uint32_t num_vertex_buffers = 0;
  const Gpu_Vertex_Attribute* vertex_attributes = nullptr;
  uint32_t num_vertex_attributes = 0;
};
struct Gpu_Rasterizer_State {
  Gpu_Fill_Mode fill_mode = Gpu_Fill_Mode::Fill;
  Gpu_Cull_Mode cull_mode = Gpu_Cull_Mode::None;
  Gpu_Front_Face front_face = Gpu_Front_Face::Counter_Clockwise;
  // No depth bias.
};
struct Gpu_Depth_Stencil_State {
  bool enable_depth_test = false;
  bool enable_depth_write = false;
  Gpu_Compare_Op compare_op = Gpu_Compare_Op::Always;
  // No stencil.
};
struct Gpu_Color_Target_Blend_State {
  bool enable_blend = false;
  Gpu_Blend_Factor src_color_blendfactor = Gpu_Blend_Factor::One;
  Gpu_Blend_Factor dst_color_blendfactor = Gpu_Blend_Factor::Zero;
  Gpu_Blend_Op color_blend_op = Gpu_Blend_Op::Add;
  Gpu_Blend_Factor src_alpha_blendfactor = Gpu_Blend_Factor::One;
  Gpu_Blend_Factor dst_alpha_blendfactor = Gpu_Blend_Factor::Zero;
  Gpu_Blend_Op alpha_blend_op = Gpu_Blend_Op::Add;
  // All four channels are written.
};
struct Gpu_Color_Target_Description {
  Gpu_Texture_Format format = Gpu_Texture_Format::INVALID;
  Gpu_Color_Target_Blend_State blend_state;
};
struct Gpu_Graphics_Pipeline_Target_Info {
  const Gpu_Color_Target_Description* color_target_descriptions = nullptr;
  uint32_t num_color_targets = 0;
  bool has_depth_stencil_target = false;
  Gpu_Texture_Format depth_stencil_format = Gpu_Texture_Format::INVALID;
};
struct Gpu_Graphics_Pipeline_Create_Info {
  Gpu_Shader* vertex_shader = nullptr;
  Gpu_Shader* fragment_shader = nullptr;
  Gpu_Vertex_Input_State vertex_input_state;
  Gpu_Primitive_Type primitive_type = Gpu_Primitive_Type::Triangle_List;
  Gpu_Rasterizer_State rasterizer_state;
  Gpu_Depth_Stencil_State depth_stencil_state;
  Gpu_Graphics_Pipeline_Target_Info target_info;
  // One sample; viewport and scissor are set per pass.
};
// Fails (null) when the device lacks something asked for, such as line fill,
// or the driver cannot compile the shaders; the error names the shaders'
// sources when they were given names.
Gpu_Pipeline* gpu_create_graphics_pipeline(Gpu_Device* device, const Gpu_Graphics_Pipeline_Create_Info& info);
void gpu_release_graphics_pipeline(Gpu_Device* device, Gpu_Pipeline* pipeline);

// ---------------------------------------------------------------------------
// Command buffers

// Null on failure (device lost, out of memory).
Gpu_Command_Buffer* gpu_acquire_command_buffer(Gpu_Device* device);
// Ends and submits the command buffer (any pass still open is ended first)
// and presents the swapchain textures it acquired. The command buffer
// handle is invalid afterwards, also when this fails.
bool gpu_submit_command_buffer(Gpu_Command_Buffer* cmd);
// The same, and returns a fence that signals when the GPU has finished it.
Gpu_Fence* gpu_submit_command_buffer_and_acquire_fence(Gpu_Command_Buffer* cmd);
// True once the fence has signalled; waits for it (no time limit).
bool gpu_wait_for_fence(Gpu_Device* device, Gpu_Fence* fence);
bool gpu_query_fence(Gpu_Device* device, Gpu_Fence* fence);
void gpu_release_fence(Gpu_Device* device, Gpu_Fence* fence);

// Uniform data for `slot` of the vertex or fragment stage (size at most
// kGpuMaxUniformBlockSize). Allowed inside and outside passes.
void gpu_push_vertex_uniform(Gpu_Command_Buffer* cmd, uint32_t slot, const void* data, uint32_t size);
void gpu_push_fragment_uniform(Gpu_Command_Buffer* cmd, uint32_t slot, const void* data, uint32_t size);

// ---------------------------------------------------------------------------
// Copy passes (one pass at a time per command buffer)

struct Gpu_Transfer_Buffer_Location {
  Gpu_Transfer_Buffer* transfer_buffer = nullptr;
  uint32_t offset = 0;
};
struct Gpu_Buffer_Region {
  Gpu_Buffer* buffer = nullptr;
  uint32_t offset = 0;
  uint32_t size = 0;
};
struct Gpu_Texture_Transfer_Info {
  Gpu_Transfer_Buffer* transfer_buffer = nullptr;
  uint32_t offset = 0;
  uint32_t pixels_per_row = 0;  // 0: the region's width (tightly packed)
  uint32_t rows_per_layer = 0;  // 0: the region's height
};
struct Gpu_Texture_Region {
  Gpu_Texture* texture = nullptr;
  uint32_t mip_level = 0;  // always 0
  uint32_t layer = 0;      // always 0
  uint32_t x = 0, y = 0, z = 0;
  uint32_t w = 0, h = 0, d = 1;
};

Gpu_Copy_Pass* gpu_begin_copy_pass(Gpu_Command_Buffer* cmd);
// Copies region.size bytes from the transfer buffer into the buffer. cycle:
// as for mapping (a busy buffer gets a fresh backing; its other bytes are then
// undefined, so upload whole buffers when cycling).
void gpu_upload_to_buffer(Gpu_Copy_Pass* pass, const Gpu_Transfer_Buffer_Location& source,
                          const Gpu_Buffer_Region& destination, bool cycle);
void gpu_upload_to_texture(Gpu_Copy_Pass* pass, const Gpu_Texture_Transfer_Info& source,
                           const Gpu_Texture_Region& destination);
// Read-back: texels of the region into a download transfer buffer, rows top
// to bottom. Map the transfer buffer after the command buffer's fence.
void gpu_download_from_texture(Gpu_Copy_Pass* pass, const Gpu_Texture_Region& source,
                               const Gpu_Texture_Transfer_Info& destination);
void gpu_end_copy_pass(Gpu_Copy_Pass* pass);

// ---------------------------------------------------------------------------
// Render passes (one pass at a time per command buffer)

struct Gpu_FColor {
  float r = 0, g = 0, b = 0, a = 0;
};
struct Gpu_Color_Target_Info {
  Gpu_Texture* texture = nullptr;
  Gpu_FColor clear_color;
  Gpu_Load_Op load_op = Gpu_Load_Op::Load;
  Gpu_Store_Op store_op = Gpu_Store_Op::Store;
};
struct Gpu_Depth_Stencil_Target_Info {
  Gpu_Texture* texture = nullptr;
  float clear_depth = 0;
  Gpu_Load_Op load_op = Gpu_Load_Op::Load;
  Gpu_Store_Op store_op = Gpu_Store_Op::Store;
  Gpu_Load_Op stencil_load_op = Gpu_Load_Op::Dont_Care;  // no stencil formats here
  Gpu_Store_Op stencil_store_op = Gpu_Store_Op::Dont_Care;
};
struct Gpu_Viewport {
  float x = 0, y = 0, w = 0, h = 0;  // pixels, y down from the top-left corner
  float min_depth = 0, max_depth = 1;
};
struct Gpu_Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;  // pixels, y down from the top-left corner
};
struct Gpu_Buffer_Binding {
  Gpu_Buffer* buffer = nullptr;
  uint32_t offset = 0;
};
struct Gpu_Texture_Sampler_Binding {
  Gpu_Texture* texture = nullptr;
  Gpu_Sampler* sampler = nullptr;
};

// Begins rendering into the targets (all of one size). The viewport and
// scissor start as the whole target; the pipeline, buffers and samplers
// bound in a pass last until it ends. depth_stencil_target may be null;
// num_color_targets may be 0 (depth only). Null on failure.
Gpu_Render_Pass* gpu_begin_render_pass(Gpu_Command_Buffer* cmd, const Gpu_Color_Target_Info* color_targets,
                                       uint32_t num_color_targets,
                                       const Gpu_Depth_Stencil_Target_Info* depth_stencil_target);
void gpu_bind_graphics_pipeline(Gpu_Render_Pass* pass, Gpu_Pipeline* pipeline);
void gpu_set_viewport(Gpu_Render_Pass* pass, const Gpu_Viewport& viewport);
void gpu_set_scissor(Gpu_Render_Pass* pass, const Gpu_Rect& scissor);
void gpu_bind_vertex_buffers(Gpu_Render_Pass* pass, uint32_t first_slot, const Gpu_Buffer_Binding* bindings,
                             uint32_t num_bindings);
// Index buffers hold 32-bit indices.
void gpu_bind_index_buffer(Gpu_Render_Pass* pass, const Gpu_Buffer_Binding& binding);
// Textures bound here need kGpuTextureUsageSampler.
void gpu_bind_fragment_samplers(Gpu_Render_Pass* pass, uint32_t first_slot,
                                const Gpu_Texture_Sampler_Binding* bindings, uint32_t num_bindings);
// A draw is skipped (with gpu_last_error set) when no pipeline is bound or a
// sampler slot the pipeline's fragment shader uses was never bound.
void gpu_draw_primitives(Gpu_Render_Pass* pass, uint32_t num_vertices, uint32_t num_instances,
                         uint32_t first_vertex, uint32_t first_instance);
void gpu_draw_indexed_primitives(Gpu_Render_Pass* pass, uint32_t num_indices, uint32_t num_instances,
                                 uint32_t first_index, int32_t vertex_offset, uint32_t first_instance);
void gpu_end_render_pass(Gpu_Render_Pass* pass);
