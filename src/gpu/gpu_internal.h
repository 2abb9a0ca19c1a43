// Private records of the gpu layer's Vulkan back end (shared by its files).
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_range_alloc.h"

// Vulkan records are written as {sType} with every other field zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace gpu_detail {

// ---------------------------------------------------------------------------
// Errors

// Sets gpu_last_error() and returns false.
bool set_error(std::string text);
const char* vk_result_name(VkResult r);
// "what: VK_ERROR_..." into gpu_last_error(); notes a lost device. False.
bool vk_fail(Gpu_Device* device, const char* what, VkResult r);

// ---------------------------------------------------------------------------
// Memory: blocks of device memory shared by many buffers and images.

struct Mem_Block {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t type_index = 0;
  bool linear = true;  // buffers and images never share a block (granularity)
  bool dedicated = false;
  Range_Allocator ranges;
  uint8_t* mapped = nullptr;  // whole block, for host-visible types
};

struct Allocation {
  Mem_Block* block = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint8_t* mapped = nullptr;  // this allocation's bytes, when host-visible
};

enum class Mem_Use { Gpu, Upload, Download };

// ---------------------------------------------------------------------------
// Objects

// One VkBuffer with its memory; a buffer or transfer buffer has one or more
// (cycling adds backings while older ones are busy).
struct Backing {
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation mem;
  uint64_t last_serial = 0;  // last submission that used it
  uint32_t open_uses = 0;    // command buffers being recorded that use it
  uint64_t last_cmd = 0;     // acquire index of the last command buffer that noted it
};

struct Buffer_Object {
  Gpu_Device* device = nullptr;
  uint64_t size = 0;
  VkBufferUsageFlags vk_usage = 0;
  Mem_Use mem_use = Mem_Use::Gpu;
  std::vector<std::unique_ptr<Backing>> backings;
  Backing* current = nullptr;
};

struct Texture_Object {
  Gpu_Device* device = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  Allocation mem;
  Gpu_Texture_Format format = Gpu_Texture_Format::INVALID;
  VkFormat vk_format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = 0;
  uint32_t usage = 0;
  uint32_t width = 0, height = 0;
  // Layout the image is in between uses; every use transitions from it and
  // back, so command buffers recorded side by side agree on it.
  VkImageLayout resting = VK_IMAGE_LAYOUT_UNDEFINED;
  bool swapchain = false;
};

// ---------------------------------------------------------------------------
// Command buffers

// A block of host-visible memory for uniform data, bound with dynamic
// offsets; it serves one command buffer and returns to the pool when that
// command buffer has finished on the GPU.
struct Uniform_Chunk {
  VkBuffer buffer = VK_NULL_HANDLE;
  Allocation mem;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet sets[kGpuMaxUniformSlots + 1] = {};  // sets[n]: n dynamic uniform bindings
};

struct Uniform_Slot {
  std::vector<uint8_t> data;
  Uniform_Chunk* chunk = nullptr;  // where `data` was last written (at `offset`), null when not yet
  uint32_t offset = 0;
};

struct Swapchain_Use;

}  // namespace gpu_detail

struct Gpu_Render_Pass {
  Gpu_Command_Buffer* cmd = nullptr;
  Gpu_Pipeline* pipeline = nullptr;
  std::vector<gpu_detail::Texture_Object*> targets;
  uint32_t width = 0, height = 0;
  Gpu_Texture_Sampler_Binding samplers[kGpuMaxFragmentSamplers] = {};
  bool samplers_dirty = true;
  bool uniform_sets_dirty[2] = {true, true};
};

struct Gpu_Copy_Pass {
  Gpu_Command_Buffer* cmd = nullptr;
};

struct Gpu_Command_Buffer {
  Gpu_Device* device = nullptr;
  VkCommandBuffer vk = VK_NULL_HANDLE;
  uint64_t acquire_index = 0;  // unique per acquisition
  uint64_t serial = 0;         // submission serial once submitted
  bool internal = false;       // the device's own set-up recording
  std::vector<gpu_detail::Uniform_Chunk*> chunks;  // chunks[back] is current
  uint32_t chunk_offset = 0;
  gpu_detail::Uniform_Slot uniforms[2][kGpuMaxUniformSlots];  // [0] vertex, [1] fragment
  std::vector<gpu_detail::Backing*> used;
  std::vector<std::unique_ptr<gpu_detail::Swapchain_Use>> swapchain_uses;
  bool in_render_pass = false;
  bool in_copy_pass = false;
  Gpu_Render_Pass render_pass;
  Gpu_Copy_Pass copy_pass;
};

struct Gpu_Fence {
  uint64_t serial = 0;
};

struct Gpu_Shader {
  VkShaderModule module = VK_NULL_HANDLE;
  std::string entry;
  Gpu_Shader_Stage stage = Gpu_Shader_Stage::Vertex;
  uint32_t num_samplers = 0;
  uint32_t num_uniform_buffers = 0;
  std::string name;  // source of the code, for error texts; may be empty
};

struct Gpu_Pipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;  // owned by the device's cache
  uint32_t vertex_uniforms = 0;
  uint32_t fragment_samplers = 0;
  uint32_t fragment_uniforms = 0;
};

struct Gpu_Sampler {
  VkSampler sampler = VK_NULL_HANDLE;
};

struct Gpu_Buffer : gpu_detail::Buffer_Object {};
struct Gpu_Transfer_Buffer : gpu_detail::Buffer_Object {
  Gpu_Transfer_Buffer_Usage transfer_usage = Gpu_Transfer_Buffer_Usage::Upload;
};
struct Gpu_Texture : gpu_detail::Texture_Object {};

namespace gpu_detail {

struct Window_State {
  SDL_Window* window = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat vk_format = VK_FORMAT_UNDEFINED;
  Gpu_Texture_Format format = Gpu_Texture_Format::INVALID;
  VkExtent2D extent = {0, 0};
  int drawable_w = 0, drawable_h = 0;  // window size the swapchain was made for
  std::vector<std::unique_ptr<Gpu_Texture>> images;
  std::vector<VkSemaphore> present_semaphores;  // one per image
  std::vector<VkSemaphore> free_acquire_semaphores;
  std::deque<uint64_t> frame_serials;  // submissions that presented, oldest first
  bool needs_recreate = false;
};

struct Swapchain_Use {
  Window_State* window = nullptr;
  uint32_t image_index = 0;
  VkSemaphore acquire_semaphore = VK_NULL_HANDLE;
};

// A release waiting for the GPU: runs once every command buffer acquired
// before the release has been submitted and has finished.
struct Zombie {
  uint64_t release_index = 0;
  uint64_t serial = 0;
  bool serial_known = false;
  std::function<void()> destroy;
};

struct Layout_Key {
  uint32_t vertex_uniforms, fragment_samplers, fragment_uniforms;
  bool operator<(const Layout_Key& o) const {
    if (vertex_uniforms != o.vertex_uniforms) return vertex_uniforms < o.vertex_uniforms;
    if (fragment_samplers != o.fragment_samplers) return fragment_samplers < o.fragment_samplers;
    return fragment_uniforms < o.fragment_uniforms;
  }
};

}  // namespace gpu_detail

struct Gpu_Device {
  Gpu_Counts counts;  // see gpu_counts
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceProperties properties = {};
  VkPhysicalDeviceMemoryProperties memory_properties = {};
  bool fill_mode_non_solid = false;
  bool has_swapchain_extension = false;
  bool lost = false;
  PFN_vkCmdPushDescriptorSetKHR cmd_push_descriptor_set = nullptr;
  // Uniform blocks reach the shaders as read-only storage buffers (shader
  // creation rewrites them). Set on lavapipe: it recompiles a shader
  // specialised on the uniform-buffer values its branches and loops test
  // whenever the pipeline or the binding changes (each frame or draw with
  // the ring) and never frees those copies, megabytes per frame for the sky.
  // It never specialises on storage buffers.
  bool uniforms_in_storage_buffers = false;

  // Submissions signal `timeline` with increasing serials.
  VkSemaphore timeline = VK_NULL_HANDLE;
  uint64_t last_submitted = 0;
  uint64_t completed = 0;

  VkCommandPool command_pool = VK_NULL_HANDLE;
  std::vector<std::unique_ptr<Gpu_Command_Buffer>> command_buffers;  // all, owned
  std::vector<Gpu_Command_Buffer*> free_command_buffers;
  std::vector<Gpu_Command_Buffer*> pending_command_buffers;  // submitted, maybe running
  std::vector<uint64_t> open_acquire_indices;                // being recorded
  uint64_t acquire_counter = 0;
  // Layout set-up of new textures, submitted ahead of the next submission.
  Gpu_Command_Buffer* setup = nullptr;

  std::vector<std::unique_ptr<gpu_detail::Uniform_Chunk>> uniform_chunks;  // all, owned
  std::vector<gpu_detail::Uniform_Chunk*> free_uniform_chunks;

  VkDescriptorSetLayout empty_set_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout uniform_set_layouts[kGpuMaxUniformSlots + 1] = {};
  VkDescriptorSetLayout sampler_set_layouts[kGpuMaxFragmentSamplers + 1] = {};
  std::map<gpu_detail::Layout_Key, VkPipelineLayout> pipeline_layouts;

  std::vector<std::unique_ptr<gpu_detail::Mem_Block>> blocks;
  std::deque<gpu_detail::Zombie> zombies;
  std::vector<std::unique_ptr<gpu_detail::Window_State>> windows;
};

namespace gpu_detail {

constexpr uint32_t kUniformChunkSize = 4u << 20;

// How the uniform ring is bound: dynamic uniform buffers, or read-only
// dynamic storage buffers where the device stores uniforms that way.
inline VkDescriptorType uniform_descriptor_type(const Gpu_Device* d) {
  return d->uniforms_in_storage_buffers ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                        : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
}

// Memory
bool mem_alloc(Gpu_Device* d, const VkMemoryRequirements& req, Mem_Use use, bool linear, Allocation* out);
void mem_free(Gpu_Device* d, Allocation& a);
void mem_destroy_all(Gpu_Device* d);

// Completion, recycling and deferred destruction.
void collect(Gpu_Device* d);
void defer_destroy(Gpu_Device* d, std::function<void()> destroy);

// Records one layout change of a whole single-level image, after the source
// stages and accesses and before the destination ones.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stages,
                   VkAccessFlags2 dst_access);
// Records a layout change of a texture (resting -> `to`, or back).
void transition(VkCommandBuffer cmd, Texture_Object* t, VkImageLayout from, VkImageLayout to);
// Submits `cmd` (set-up first) and hands back its serial (0 on failure).
uint64_t submit(Gpu_Command_Buffer* cmd);

// Window back end (gpu_window.cpp)
void window_destroy(Gpu_Device* d, Window_State* w);
// Before the command buffer ends: its swapchain images go to the present layout.
void window_before_submit(Gpu_Command_Buffer* cmd);
// The acquire waits and present signals of the command buffer's submission.
void window_semaphores(Gpu_Command_Buffer* cmd, std::vector<VkSemaphoreSubmitInfo>& waits,
                       std::vector<VkSemaphoreSubmitInfo>& signals);
// After a successful submission: presents the images.
void window_present(Gpu_Device* d, Gpu_Command_Buffer* cmd);
// When the submission has finished: its acquire semaphores can be reused.
void window_recycle(Gpu_Device* d, Gpu_Command_Buffer* cmd);

}  // namespace gpu_detail
