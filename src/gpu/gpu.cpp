// The gpu layer over Vulkan 1.3: device, resources, command buffers, passes.
// (Windows and swapchains are in gpu_window.cpp, memory in gpu_memory.cpp.)
#include "gpu/gpu.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/core_log.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_spirv.h"
#include "core/text_format.h"

using namespace gpu_detail;

namespace {

// Thread-local, so a failure on one thread does not replace the text another thread is about to
// read. A call that succeeds does not clear it, so the text is meaningful right after a reported
// failure and may be stale at other times.
thread_local std::string g_last_error;
// Atomic because the validation callback runs on whichever thread made the Vulkan call being
// reported.
std::atomic<int64_t> g_validation_errors{0};

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// The value has to be exactly "1"; "true", "0" or an unset variable leave validation off.
bool validation_requested() {
  const char* v = std::getenv("QIV_GPU_VALIDATION");
  return v && std::strcmp(v, "1") == 0;
}

// The messenger subscribes to warnings as well as errors, but the bit test here lets errors alone
// reach the counter and the error output.
VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    g_validation_errors.fetch_add(1);
    err_line(std::string("gpu validation: ") + (data && data->pMessage ? data->pMessage : "(no text)"));
  }
  // VK_FALSE lets the reported Vulkan call carry on as it would without validation; VK_TRUE would
  // make the layer abort it.
  return VK_FALSE;
}

// Rounds up by integer division, so `a` must not be 0 but need not be a power of two. With v = 100
// and a = 256, (100 + 255) / 256 is 1, giving 256; v = 256 gives 511 / 256 = 1 and stays 256.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// --- formats --------------------------------------------------------------

VkFormat vk_format(Gpu_Texture_Format f) {
  // Texture creation, format queries and pipeline creation test for VK_FORMAT_UNDEFINED to refuse
  // a format. A new enum value needs a case here and a size in the texel size functions, and a
  // depth format also has to be added to is_depth.
  switch (f) {
    case Gpu_Texture_Format::R8_UNORM: return VK_FORMAT_R8_UNORM;
    case Gpu_Texture_Format::R8G8B8A8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
    case Gpu_Texture_Format::B8G8R8A8_UNORM: return VK_FORMAT_B8G8R8A8_UNORM;
    case Gpu_Texture_Format::R16G16B16A16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case Gpu_Texture_Format::D16_UNORM: return VK_FORMAT_D16_UNORM;
    case Gpu_Texture_Format::D32_FLOAT: return VK_FORMAT_D32_SFLOAT;
    case Gpu_Texture_Format::INVALID: break;
  }
  return VK_FORMAT_UNDEFINED;
}

// Decides the image aspect, which attachment usages are allowed and which layout a target takes in
// a pass. A depth format left out here would be treated as colour in those places.
bool is_depth(Gpu_Texture_Format f) { return f == Gpu_Texture_Format::D16_UNORM || f == Gpu_Texture_Format::D32_FLOAT; }

// Bytes per texel in copies (depth included).
uint32_t copy_texel_size(Gpu_Texture_Format f) {
  // The public size function answers 0 for depth formats. texture_copy_region takes the buffer
  // offset modulo this size, so a 0 would be a division by zero there.
  if (f == Gpu_Texture_Format::D16_UNORM) return 2;
  if (f == Gpu_Texture_Format::D32_FLOAT) return 4;
  return gpu_texture_format_texel_size(f);
}

VkCompareOp vk_compare(Gpu_Compare_Op op) {
  switch (op) {
    case Gpu_Compare_Op::Never: return VK_COMPARE_OP_NEVER;
    case Gpu_Compare_Op::Less: return VK_COMPARE_OP_LESS;
    case Gpu_Compare_Op::Equal: return VK_COMPARE_OP_EQUAL;
    case Gpu_Compare_Op::Less_Or_Equal: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case Gpu_Compare_Op::Greater: return VK_COMPARE_OP_GREATER;
    case Gpu_Compare_Op::Not_Equal: return VK_COMPARE_OP_NOT_EQUAL;
    case Gpu_Compare_Op::Greater_Or_Equal: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case Gpu_Compare_Op::Always: return VK_COMPARE_OP_ALWAYS;
  }
  // Reached only by a value outside the enum; the comparison then passes for whatever is drawn.
  return VK_COMPARE_OP_ALWAYS;
}

VkBlendFactor vk_blend_factor(Gpu_Blend_Factor f) {
  switch (f) {
    case Gpu_Blend_Factor::Zero: return VK_BLEND_FACTOR_ZERO;
    case Gpu_Blend_Factor::One: return VK_BLEND_FACTOR_ONE;
    case Gpu_Blend_Factor::Src_Alpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case Gpu_Blend_Factor::One_Minus_Src_Alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}

VkFormat vk_vertex_format(Gpu_Vertex_Element_Format f) {
  switch (f) {
    case Gpu_Vertex_Element_Format::Float2: return VK_FORMAT_R32G32_SFLOAT;
    case Gpu_Vertex_Element_Format::Float3: return VK_FORMAT_R32G32B32_SFLOAT;
    case Gpu_Vertex_Element_Format::Float4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    // The shader sees four floats from 0 to 1: a byte of 255 arrives as 1.0 and a byte of 0 as
    // 0.0.
    case Gpu_Vertex_Element_Format::Ubyte4_Norm: return VK_FORMAT_R8G8B8A8_UNORM;
  }
  return VK_FORMAT_UNDEFINED;
}

VkAttachmentLoadOp vk_load(Gpu_Load_Op op) {
  switch (op) {
    case Gpu_Load_Op::Load: return VK_ATTACHMENT_LOAD_OP_LOAD;
    case Gpu_Load_Op::Clear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    case Gpu_Load_Op::Dont_Care: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  }
  // A value outside the enum falls back to loading, which keeps the target's contents instead of
  // losing them.
  return VK_ATTACHMENT_LOAD_OP_LOAD;
}

// Anything but Store allows the driver to discard the result at the end of the pass, so a target
// that is sampled, copied or loaded later has to be stored.
VkAttachmentStoreOp vk_store(Gpu_Store_Op op) {
  return op == Gpu_Store_Op::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// --- layouts and barriers ---------------------------------------------------

struct Layout_Access {
  VkPipelineStageFlags2 stages;
  VkAccessFlags2 access;
};

// Maps a layout to the work that may be using an image in it. A layout used by this layer without
// a case here would get the empty pair, and its transitions would then wait for nothing.
Layout_Access layout_access(VkImageLayout l) {
  switch (l) {
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      // Both shader stages are named, so a transition out of this layout waits for vertex and
      // fragment reads alike.
      return {VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
              VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      // Depth is tested and written before or after the fragment shader depending on the shader,
      // so both test stages have to be covered.
      return {VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
              VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return {VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return {VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_GENERAL:
      return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT};
    // Covers VK_IMAGE_LAYOUT_UNDEFINED, the source of a new texture's first transition: nothing
    // has used the image yet, so there is nothing to wait for.
    default:
      return {VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE};
  }
}

// Picks the one layout a texture keeps between passes. Render and copy passes move it out of this
// layout and back again, so no code has to track a current layout per texture. The order of the
// tests matters: a texture that is both rendered to and sampled rests in the shader-read layout,
// goes to the colour attachment layout for a render pass, and is ready for sampling once the pass
// ends.
VkImageLayout resting_layout(uint32_t usage, bool depth) {
  if (usage & kGpuTextureUsageSampler) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (usage & kGpuTextureUsageColorTarget) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  if ((usage & kGpuTextureUsageDepthStencilTarget) && depth) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  return VK_IMAGE_LAYOUT_GENERAL;
}

// A global barrier, tied to no particular buffer or image and changing no layout. The copy passes
// use it to order buffer contents against other work; images get their own barriers through
// transition().
void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access) {
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = src_stages;
  mb.srcAccessMask = src_access;
  mb.dstStageMask = dst_stages;
  mb.dstAccessMask = dst_access;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// --- object bookkeeping -----------------------------------------------------

bool backing_busy(const Gpu_Device* d, const Backing* b) { return b->open_uses > 0 || b->last_serial > d->completed; }

// Notes that the command buffer uses the backing (for cycling decisions).
void note_use(Gpu_Command_Buffer* cmd, Backing* b) {
  // Repeated use inside one command buffer counts once in a row: a buffer bound for three
  // successive draws adds one use. If two command buffers take turns with it, one of them may list
  // it twice, which still balances because submit() lowers open_uses once per entry in `used`.
  if (b->last_cmd == cmd->acquire_index) return;
  b->last_cmd = cmd->acquire_index;
  b->open_uses++;
  cmd->used.push_back(b);
}

// Reads how far the GPU has got; the timeline holds the serial of the latest finished submission.
// On an error the old value stays, so resources look busy for longer rather than being reused too
// early. A lost device is remembered and stops further recording in begin_command_buffer.
void refresh_completed(Gpu_Device* d) {
  uint64_t v = 0;
  VkResult r = vkGetSemaphoreCounterValue(d->device, d->timeline, &v);
  if (r == VK_SUCCESS) {
    d->completed = v;
  } else if (r == VK_ERROR_DEVICE_LOST) {
    d->lost = true;
  }
}

// Makes one Vulkan buffer with its own memory from the size, usage and memory kind stored in the
// object, so those fields must be set first. A failing step undoes the earlier ones before
// returning null, leaving the object's list untouched.
std::unique_ptr<Backing> new_backing(Buffer_Object* o) {
  Gpu_Device* d = o->device;
  auto b = std::make_unique<Backing>();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = o->size;
  bi.usage = o->vk_usage;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = vkCreateBuffer(d->device, &bi, nullptr, &b->buffer);
  if (r != VK_SUCCESS) {
    vk_fail(d, "vkCreateBuffer", r);
    return nullptr;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d->device, b->buffer, &req);
  if (!mem_alloc(d, req, o->mem_use, true, &b->mem)) {
    vkDestroyBuffer(d->device, b->buffer, nullptr);
    return nullptr;
  }
  r = vkBindBufferMemory(d->device, b->buffer, b->mem.block->memory, b->mem.offset);
  if (r != VK_SUCCESS) {
    mem_free(d, b->mem);
    vkDestroyBuffer(d->device, b->buffer, nullptr);
    vk_fail(d, "vkBindBufferMemory", r);
    return nullptr;
  }
  return b;
}

// Sets the object's fields before asking for the first backing, because new_backing reads them. On
// false the object has no backing and `current` is not set.
bool init_buffer_object(Buffer_Object* o, Gpu_Device* d, uint64_t size, VkBufferUsageFlags usage, Mem_Use use) {
  o->device = d;
  o->size = size;
  o->vk_usage = usage;
  o->mem_use = use;
  auto b = new_backing(o);
  if (!b) return false;
  // `current` is a plain pointer to memory owned by the list. It stays valid when the list grows,
  // because the list holds pointers and the backings themselves do not move.
  o->current = b.get();
  o->backings.push_back(std::move(b));
  return true;
}

// Frees the whole set of backings at once, with no check for GPU use. The release functions
// therefore run it through defer_destroy, when the last work that could use them is done.
void destroy_buffer_object(Buffer_Object* o) {
  for (auto& b : o->backings) {
    vkDestroyBuffer(o->device->device, b->buffer, nullptr);
    mem_free(o->device, b->mem);
  }
  o->backings.clear();
  o->current = nullptr;
}

// Makes `current` a backing the GPU is not using (a new one when all are busy).
bool cycle_buffer_object(Buffer_Object* o) {
  // Tries the cheapest answer first: the cached progress, then a fresh reading, then the other
  // backings, then a new one. Contents are not carried over, so after a switch the caller must
  // write whatever will be read. A buffer rewritten per frame settles at about as many backings as
  // there are frames in flight; they are kept until the object is released.
  Gpu_Device* d = o->device;
  if (!backing_busy(d, o->current)) return true;
  refresh_completed(d);
  if (!backing_busy(d, o->current)) return true;
  for (auto& b : o->backings) {
    if (!backing_busy(d, b.get())) {
      o->current = b.get();
      return true;
    }
  }
  // If this allocation fails, `current` still points at the busy backing and the caller has to
  // give up its write; overwriting it would change data the GPU may still read.
  auto b = new_backing(o);
  if (!b) return false;
  o->current = b.get();
  o->backings.push_back(std::move(b));
  return true;
}

// --- command buffers ----------------------------------------------------------

void reset_uniform_state(Gpu_Command_Buffer* c) {
  // Command buffer records are reused, so values pushed in an earlier recording have to go.
  // Clearing `chunk` matters most: a slot still naming an old chunk could be taken for already
  // written once that chunk comes round again.
  for (auto& stage : c->uniforms) {
    for (auto& s : stage) {
      s.data.clear();
      s.chunk = nullptr;
      s.offset = 0;
    }
  }
}

// Collecting first returns finished command buffers to the free list, so the list of records grows
// only when none is free. `internal` is stored with the record; setup_command_buffer passes true
// and the public acquire function false.
Gpu_Command_Buffer* begin_command_buffer(Gpu_Device* d, bool internal) {
  collect(d);
  if (d->lost) {
    set_error("the GPU device was lost");
    return nullptr;
  }
  Gpu_Command_Buffer* c = nullptr;
  if (!d->free_command_buffers.empty()) {
    c = d->free_command_buffers.back();
    d->free_command_buffers.pop_back();
  } else {
    auto owned = std::make_unique<Gpu_Command_Buffer>();
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = d->command_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkResult r = vkAllocateCommandBuffers(d->device, &ai, &owned->vk);
    if (r != VK_SUCCESS) {
      vk_fail(d, "vkAllocateCommandBuffers", r);
      return nullptr;
    }
    owned->device = d;
    c = owned.get();
    d->command_buffers.push_back(std::move(owned));
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  // The pool allows individual resets, so beginning a reused command buffer also discards what it
  // recorded before.
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkResult r = vkBeginCommandBuffer(c->vk, &bi);
  if (r != VK_SUCCESS) {
    // The record goes back on the free list before it was given an index or listed as open, so a
    // failed begin does not hold up pending releases.
    d->free_command_buffers.push_back(c);
    vk_fail(d, "vkBeginCommandBuffer", r);
    return nullptr;
  }
  // Indices only go up and start at 1. note_use compares them to recognise the current recording,
  // and collect() compares them with the moment a resource was released.
  c->acquire_index = ++d->acquire_counter;
  c->serial = 0;
  c->internal = internal;
  c->chunk_offset = 0;
  reset_uniform_state(c);
  c->in_render_pass = false;
  c->in_copy_pass = false;
  c->render_pass = Gpu_Render_Pass{};
  // The pass objects live inside the command buffer and point back to it. The pointers handed out
  // by the begin functions are therefore valid without being freed by the caller.
  c->render_pass.cmd = c;
  c->copy_pass.cmd = c;
  // From here until submission the index counts as open, which keeps resources alive that were
  // released after this command buffer was acquired.
  d->open_acquire_indices.push_back(c->acquire_index);
  return c;
}

// Ends the command buffer's hold on pending releases. Called when it is submitted, or when an
// unused setup buffer is dropped with the device.
void close_open(Gpu_Device* d, Gpu_Command_Buffer* c) {
  auto& v = d->open_acquire_indices;
  v.erase(std::remove(v.begin(), v.end(), c->acquire_index), v.end());
}

// One shared command buffer collects the first layout transitions of new textures. It is begun on
// first need and may be null on failure; the next submit() takes it along ahead of the caller's
// commands.
Gpu_Command_Buffer* setup_command_buffer(Gpu_Device* d) {
  if (!d->setup) d->setup = begin_command_buffer(d, true);
  return d->setup;
}

// Run by collect() once the command buffer's serial has completed, so the GPU no longer reads its
// uniform chunks. They go back to the device for other command buffers with their descriptor sets
// intact.
void recycle_command_buffer(Gpu_Device* d, Gpu_Command_Buffer* c) {
  for (Uniform_Chunk* ch : c->chunks) d->free_uniform_chunks.push_back(ch);
  c->chunks.clear();
  window_recycle(d, c);
  c->used.clear();
  d->free_command_buffers.push_back(c);
}

// Returns a chunk for the sole use of one command buffer until that is recycled. A reused chunk
// still holds old bytes, but flush_uniforms starts again at offset 0 and overwrites them. A new
// one is a mapped buffer plus ready-made descriptor sets, so drawing never has to allocate or
// write sets.
Uniform_Chunk* take_uniform_chunk(Gpu_Device* d) {
  if (!d->free_uniform_chunks.empty()) {
    Uniform_Chunk* ch = d->free_uniform_chunks.back();
    d->free_uniform_chunks.pop_back();
    return ch;
  }
  auto ch = std::make_unique<Uniform_Chunk>();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = kUniformChunkSize;
  // Must agree with uniform_descriptor_type, which the set layouts and descriptors below use as
  // well.
  bi.usage = d->uniforms_in_storage_buffers ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = vkCreateBuffer(d->device, &bi, nullptr, &ch->buffer);
  if (r != VK_SUCCESS) {
    vk_fail(d, "vkCreateBuffer", r);
    return nullptr;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d->device, ch->buffer, &req);
  if (!mem_alloc(d, req, Mem_Use::Upload, true, &ch->mem)) {
    vkDestroyBuffer(d->device, ch->buffer, nullptr);
    return nullptr;
  }
  vkBindBufferMemory(d->device, ch->buffer, ch->mem.block->memory, ch->mem.offset);

  // One set is made per possible slot count, holding 1, 2, up to the maximum number of
  // descriptors, so the pool needs the sum n(n + 1) / 2. With 4 slots that would be 1 + 2 + 3 + 4
  // = 10 descriptors in 4 sets.
  VkDescriptorPoolSize ps{uniform_descriptor_type(d), kGpuMaxUniformSlots * (kGpuMaxUniformSlots + 1) / 2};
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = kGpuMaxUniformSlots;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &ps;
  r = vkCreateDescriptorPool(d->device, &pi, nullptr, &ch->pool);
  if (r != VK_SUCCESS) {
    vkDestroyBuffer(d->device, ch->buffer, nullptr);
    mem_free(d, ch->mem);
    vk_fail(d, "vkCreateDescriptorPool", r);
    return nullptr;
  }
  VkDescriptorBufferInfo infos[kGpuMaxUniformSlots];
  // Every descriptor starts at offset 0 and spans the largest block. The real position comes from
  // the dynamic offsets given at bind time, so these sets are written once and stay correct for
  // the life of the chunk.
  for (auto& info : infos) info = {ch->buffer, 0, kGpuMaxUniformBlockSize};
  // sets[n] is the set with n bindings and matches uniform_set_layouts[n]; index 0 is not filled,
  // because stages without uniforms use the empty layout.
  for (uint32_t n = 1; n <= kGpuMaxUniformSlots; ++n) {
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = ch->pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &d->uniform_set_layouts[n];
    vkAllocateDescriptorSets(d->device, &ai, &ch->sets[n]);
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = ch->sets[n];
    w.dstBinding = 0;
    w.descriptorCount = n;
    w.descriptorType = uniform_descriptor_type(d);
    w.pBufferInfo = infos;
    vkUpdateDescriptorSets(d->device, 1, &w, 0, nullptr);
  }
  d->uniform_chunks.push_back(std::move(ch));
  return d->uniform_chunks.back().get();
}

// Destroying the pool frees its descriptor sets with it. Used only while the device is being torn
// down, after it has gone idle.
void destroy_uniform_chunk(Gpu_Device* d, Uniform_Chunk* ch) {
  vkDestroyDescriptorPool(d->device, ch->pool, nullptr);
  vkDestroyBuffer(d->device, ch->buffer, nullptr);
  mem_free(d, ch->mem);
}

// Writes the uniform slots the pipeline uses for one stage into the command
// buffer's current chunk (where not already there) and binds them.
bool flush_uniforms(Gpu_Render_Pass* p, int stage) {
  // The set bound for a stage belongs to one chunk, so all of the stage's slots must lie in that
  // same chunk. Slots are appended and not overwritten, which keeps the values of draws already
  // recorded. False means no chunk could be had, and the draw is then skipped.
  Gpu_Command_Buffer* c = p->cmd;
  Gpu_Device* d = c->device;
  const uint32_t n = stage == 0 ? p->pipeline->vertex_uniforms : p->pipeline->fragment_uniforms;
  if (n == 0) return true;
  const VkPhysicalDeviceLimits& limits = d->properties.limits;
  // Dynamic offsets must be multiples of the device limit for the kind of buffer in use; 16 is the
  // floor for devices that report less.
  const uint64_t align = std::max<uint64_t>(16, d->uniforms_in_storage_buffers ? limits.minStorageBufferOffsetAlignment
                                                                              : limits.minUniformBufferOffsetAlignment);
  bool changed = false;
  for (uint32_t i = 0; i < n; ++i) {
    Uniform_Chunk* current = c->chunks.empty() ? nullptr : c->chunks.back();
    Uniform_Slot& s = c->uniforms[stage][i];
    // Already written to the current chunk and not pushed since, as push_uniform clears `chunk`. A
    // value pushed once and used by many draws is therefore copied once per chunk.
    if (s.chunk && s.chunk == current) continue;
    // The test asks for room for a largest block, not for the actual data, because the descriptor
    // spans that much from the offset and must end inside the buffer.
    if (!current || c->chunk_offset + kGpuMaxUniformBlockSize > kUniformChunkSize) {
      Uniform_Chunk* fresh = take_uniform_chunk(d);
      if (!fresh) return false;
      c->chunks.push_back(fresh);
      c->chunk_offset = 0;
      // The loop's increment wraps this back to 0. If slot 2 finds the chunk full, slots 0 and 1
      // no longer match the current chunk and are copied again before slot 2. A chunk must be able
      // to hold a whole stage of slots, or the restart would repeat without end.
      i = static_cast<uint32_t>(-1);  // every slot of the stage must share the new chunk
      continue;
    }
    // A slot the pipeline declares but nobody pushed copies nothing, yet it still receives an
    // offset, because the bind call needs one per binding.
    if (!s.data.empty()) std::memcpy(current->mem.mapped + c->chunk_offset, s.data.data(), s.data.size());
    s.chunk = current;
    s.offset = c->chunk_offset;
    // The next block starts at the next aligned offset. With an alignment of 256, a block of 100
    // bytes at offset 0 moves the next one to 256. Counting an empty slot as 1 byte gives it a
    // place of its own.
    c->chunk_offset = static_cast<uint32_t>(align_up(c->chunk_offset + std::max<size_t>(s.data.size(), 1), align));
    changed = true;
  }
  // Binding is needed when an offset moved or when a pipeline was bound since the last draw.
  // Otherwise the set and offsets already in the command buffer still hold.
  if (changed || p->uniform_sets_dirty[stage]) {
    uint32_t offsets[kGpuMaxUniformSlots];
    for (uint32_t i = 0; i < n; ++i) offsets[i] = c->uniforms[stage][i].offset;
    // Set 1 carries the vertex uniforms and set 3 the fragment uniforms, in the order
    // pipeline_layout builds them. Sets bound from an older chunk remain usable, since the command
    // buffer keeps its chunks until it is recycled.
    vkCmdBindDescriptorSets(c->vk, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline->layout, stage == 0 ? 1 : 3, 1,
                            &c->chunks.back()->sets[n], n, offsets);
    p->uniform_sets_dirty[stage] = false;
  }
  return true;
}

// Brings the deferred state up to date before a draw: samplers first, then the uniforms of both
// stages. False means the draw must not be recorded, and the error text says why.
bool prepare_draw(Gpu_Render_Pass* p) {
  if (!p || !p->cmd || !p->cmd->in_render_pass) return set_error("draw outside a render pass");
  if (!p->pipeline) return set_error("draw without a bound pipeline");
  Gpu_Command_Buffer* c = p->cmd;
  Gpu_Device* d = c->device;
  const uint32_t m = p->pipeline->fragment_samplers;
  if (m > 0 && p->samplers_dirty) {
    VkDescriptorImageInfo infos[kGpuMaxFragmentSamplers];
    VkWriteDescriptorSet writes[kGpuMaxFragmentSamplers];
    // The pipeline's count decides how many slots are checked. Slots above it may be empty or hold
    // bindings from an earlier pipeline without effect.
    for (uint32_t i = 0; i < m; ++i) {
      const Gpu_Texture_Sampler_Binding& b = p->samplers[i];
      // Returning here leaves samplers_dirty set, so the next draw checks again and works once the
      // slot has been bound.
      if (!b.texture || !b.sampler) return set_error(strprintf("draw skipped: fragment sampler slot %u is not bound", i));
      // The texture is described in its resting layout, which for textures made for sampling is
      // the shader-read layout. A texture that is a target of the current pass is not in that
      // layout while the pass is open.
      infos[i] = {b.sampler->sampler, b.texture->view, b.texture->resting};
      writes[i] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[i].dstBinding = i;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[i].pImageInfo = &infos[i];
    }
    // Pushing records the descriptors in the command buffer itself, so there is no set to allocate
    // or to keep alive until the GPU is done.
    d->cmd_push_descriptor_set(c->vk, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline->layout, 2, m, writes);
    p->samplers_dirty = false;
  }
  return flush_uniforms(p, 0) && flush_uniforms(p, 1);
}

// Copies the bytes at once, so the caller may reuse its memory straight away. Nothing reaches the
// GPU until the next draw that uses the slot. Values last for the rest of the command buffer,
// across passes and pipelines; a rejected push leaves the slot's previous value in force.
void push_uniform(Gpu_Command_Buffer* cmd, int stage, uint32_t slot, const void* data, uint32_t size) {
  if (!cmd) {
    set_error("uniform push without a command buffer");
    return;
  }
  if (slot >= kGpuMaxUniformSlots || size > kGpuMaxUniformBlockSize || (!data && size > 0)) {
    set_error(strprintf("uniform push rejected (slot %u, %u bytes)", slot, size));
    return;
  }
  Uniform_Slot& s = cmd->uniforms[stage][slot];
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  s.data.assign(bytes, bytes + size);
  // Marks the slot as not yet written, so the next draw puts it at a new offset and earlier draws
  // keep the value they were recorded with.
  s.chunk = nullptr;
}

// Pipelines with equal resource counts share one layout, kept by the device until it is destroyed;
// a pipeline must not destroy its own. A failed creation is not cached, so a later call tries
// again.
VkPipelineLayout pipeline_layout(Gpu_Device* d, const Layout_Key& key) {
  auto it = d->pipeline_layouts.find(key);
  if (it != d->pipeline_layouts.end()) return it->second;
  // The set order is a contract with the shaders and the bind calls: 0 empty, 1 vertex uniforms, 2
  // fragment samplers, 3 fragment uniforms. For a key of 1, 2 and 1 this gives one uniform in set
  // 1, two samplers in set 2 and one uniform in set 3. Unused sets take the empty layout so the
  // numbers do not shift.
  VkDescriptorSetLayout sets[4] = {
      d->empty_set_layout,
      key.vertex_uniforms ? d->uniform_set_layouts[key.vertex_uniforms] : d->empty_set_layout,
      key.fragment_samplers ? d->sampler_set_layouts[key.fragment_samplers] : d->empty_set_layout,
      key.fragment_uniforms ? d->uniform_set_layouts[key.fragment_uniforms] : d->empty_set_layout,
  };
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 4;
  li.pSetLayouts = sets;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkResult r = vkCreatePipelineLayout(d->device, &li, nullptr, &layout);
  if (r != VK_SUCCESS) {
    vk_fail(d, "vkCreatePipelineLayout", r);
    return VK_NULL_HANDLE;
  }
  d->pipeline_layouts[key] = layout;
  return layout;
}

// --- device creation ------------------------------------------------------------

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// The usual two-call query: the count first, then the entries. A null layer asks for the
// extensions of the Vulkan implementation itself, a name for those the layer adds.
std::vector<VkExtensionProperties> instance_extensions(const char* layer) {
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(layer, &n, nullptr);
  std::vector<VkExtensionProperties> v(n);
  vkEnumerateInstanceExtensionProperties(layer, &n, v.data());
  // The second call may return fewer entries than the first announced; trimming removes the blank
  // rest.
  v.resize(n);
  return v;
}

bool create_instance(Gpu_Device* d) {
  uint32_t version = 0;
  // Checked before anything is created, so a loader that is too old gives a readable message with
  // its version instead of a failing instance.
  if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_3) {
    return set_error(strprintf("Vulkan 1.3 is not available (the loader offers %u.%u)", VK_API_VERSION_MAJOR(version),
                               VK_API_VERSION_MINOR(version)));
  }
  const std::vector<VkExtensionProperties> available = instance_extensions(nullptr);
  std::vector<const char*> extensions;
  // Surface support is enabled up front: windows may be claimed later.
  // (Wayland only with a Wayland display: probing for one without it makes
  // some drivers complain on standard error.)
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  for (const char* e : {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                        wayland ? "VK_KHR_wayland_surface" : ""}) {
    // Asking for an extension that is not offered would make vkCreateInstance fail, so missing
    // window systems are left out and the others still work.
    if (*e && has_extension(available, e)) extensions.push_back(e);
  }
  std::vector<const char*> layers;
  bool debug_utils = false;
  bool validation_features = false;
  if (validation_requested()) {
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> lp(n);
    vkEnumerateInstanceLayerProperties(&n, lp.data());
    bool found = false;
    for (uint32_t i = 0; i < n; ++i)
      if (std::strcmp(lp[i].layerName, kValidationLayer) == 0) found = true;
    // A missing layer is reported but does not stop start-up; the program runs on without
    // validation.
    if (found) {
      layers.push_back(kValidationLayer);
      const auto layer_ext = instance_extensions(kValidationLayer);
      // The messenger extension may come from the Vulkan implementation or from the layer, so both
      // lists are searched.
      debug_utils = has_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) ||
                    has_extension(layer_ext, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
      validation_features = has_extension(layer_ext, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
      if (debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
      if (validation_features) extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    } else {
      err_line("gpu: QIV_GPU_VALIDATION=1 but the Khronos validation layer is not installed");
    }
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "qiv-talvor";
  app.pEngineName = "qiv-talvor";
  app.apiVersion = VK_API_VERSION_1_3;

  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  // Warnings are requested here, but on_validation_message passes over them.
  messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = on_validation_message;

  // Synchronisation checking catches a missing barrier as an error.
  VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;

  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  ci.ppEnabledExtensionNames = extensions.data();
  ci.enabledLayerCount = static_cast<uint32_t>(layers.size());
  ci.ppEnabledLayerNames = layers.data();
  // Builds the pNext chain from its tail: messenger, then features, then null, with absent parts
  // left out. The messenger in the chain reports problems inside vkCreateInstance itself, before a
  // separate messenger can exist.
  const void* chain = nullptr;
  if (validation_features) {
    features.pNext = chain;
    chain = &features;
  }
  if (debug_utils) {
    messenger.pNext = chain;
    chain = &messenger;
  }
  ci.pNext = chain;
  VkResult r = vkCreateInstance(&ci, nullptr, &d->instance);
  if (r != VK_SUCCESS) return vk_fail(d, "vkCreateInstance", r);

  if (debug_utils) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(d->instance, "vkCreateDebugUtilsMessengerEXT"));
    // The features structure belongs to instance creation only, so the link to it is cut before
    // the same messenger description is used again. If the function cannot be found, the instance
    // simply works without a lasting messenger.
    messenger.pNext = nullptr;
    if (create) create(d->instance, &messenger, nullptr, &d->messenger);
  }
  return true;
}

// The result of judging one physical device. A score of -1 marks it as unusable, and the other
// fields count only when the score is positive.
struct Candidate {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  int score = -1;
  uint32_t family = 0;
  bool non_solid = false;
  bool swapchain = false;
};

// Checks the hard requirements one after another and returns at the first that fails, with the
// reason in `why`. Filled polygons drawn as lines and swapchains are optional: they are noted and
// do not affect the score.
Candidate judge(VkPhysicalDevice pd, std::string& why) {
  Candidate c;
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(pd, &props);
  if (props.apiVersion < VK_API_VERSION_1_3) {
    why = strprintf("%s offers Vulkan %u.%u only", props.deviceName, VK_API_VERSION_MAJOR(props.apiVersion),
                    VK_API_VERSION_MINOR(props.apiVersion));
    return c;
  }
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext.data());
  if (!has_extension(ext, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) {
    why = strprintf("%s lacks push descriptors", props.deviceName);
    return c;
  }
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  // The feature structures are chained so that one query fills the core, 1.2 and 1.3 features
  // together.
  f12.pNext = &f13;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &f12;
  vkGetPhysicalDeviceFeatures2(pd, &f2);
  if (!f13.dynamicRendering || !f13.synchronization2 || !f12.timelineSemaphore) {
    why = strprintf("%s lacks dynamic rendering, synchronization2 or timeline semaphores", props.deviceName);
    return c;
  }
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
  std::vector<VkQueueFamilyProperties> families(n);
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, families.data());
  bool found = false;
  // Takes the first family with graphics. Vulkan lets a graphics queue do copies too, so this one
  // queue serves draws and uploads.
  for (uint32_t i = 0; i < n && !found; ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      c.family = i;
      found = true;
    }
  }
  if (!found) {
    why = strprintf("%s has no graphics queue", props.deviceName);
    return c;
  }
  c.device = pd;
  c.non_solid = f2.features.fillModeNonSolid;
  c.swapchain = has_extension(ext, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // Ranks by kind: discrete 4, integrated 3, virtual 2, the rest 1, which includes software
  // renderers. Even the lowest rank beats the -1 of a rejected device.
  switch (props.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: c.score = 4; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: c.score = 3; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: c.score = 2; break;
    default: c.score = 1; break;
  }
  return c;
}

bool create_logical_device(Gpu_Device* d) {
  uint32_t n = 0;
  VkResult r = vkEnumeratePhysicalDevices(d->instance, &n, nullptr);
  if (r != VK_SUCCESS) return vk_fail(d, "vkEnumeratePhysicalDevices", r);
  if (n == 0) return set_error("no Vulkan device found");
  std::vector<VkPhysicalDevice> devices(n);
  vkEnumeratePhysicalDevices(d->instance, &n, devices.data());
  // Starts with a score of -1, so any device that passes replaces it. The strict comparison keeps
  // the first of equals: scores of 3, 4 and 4 select the second device. `why` is overwritten by
  // each rejection, so the final message explains the last one.
  Candidate best;
  std::string why;
  for (VkPhysicalDevice pd : devices) {
    Candidate c = judge(pd, why);
    if (c.score > best.score) best = c;
  }
  if (best.score < 0) return set_error("no usable Vulkan 1.3 device: " + why);

  d->physical = best.device;
  d->queue_family = best.family;
  d->fill_mode_non_solid = best.non_solid;
  d->has_swapchain_extension = best.swapchain;
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &driver;
  vkGetPhysicalDeviceProperties2(d->physical, &props);
  d->properties = props.properties;
  // On the llvmpipe software driver uniforms are read from storage buffers. The flag steers the
  // set layouts, the chunk buffers, the offset alignment and the rewriting of shaders, so it must
  // be settled here, before the first of those is made, and must not change later.
  d->uniforms_in_storage_buffers = driver.driverID == VK_DRIVER_ID_MESA_LLVMPIPE;
  vkGetPhysicalDeviceMemoryProperties(d->physical, &d->memory_properties);

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = d->queue_family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;

  // Only the features this layer relies on are enabled, and judge() has already confirmed them.
  // Code that starts using another feature must request it here and check for it there.
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f13.dynamicRendering = VK_TRUE;
  f13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  f12.pNext = &f13;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // Requesting an unsupported feature makes vkCreateDevice fail, so this one follows what the
  // device reported. Line-mode pipelines are refused later when it is off.
  f2.features.fillModeNonSolid = d->fill_mode_non_solid ? VK_TRUE : VK_FALSE;
  f2.pNext = &f12;

  std::vector<const char*> ext = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  // Without the swapchain extension the device still renders to textures.
  if (d->has_swapchain_extension) ext.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.pNext = &f2;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = static_cast<uint32_t>(ext.size());
  di.ppEnabledExtensionNames = ext.data();
  r = vkCreateDevice(d->physical, &di, nullptr, &d->device);
  if (r != VK_SUCCESS) return vk_fail(d, "vkCreateDevice", r);
  vkGetDeviceQueue(d->device, d->queue_family, 0, &d->queue);
  // An extension function, so its address has to be fetched from the device. It is checked now
  // because prepare_draw calls it without a test.
  d->cmd_push_descriptor_set =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(d->device, "vkCmdPushDescriptorSetKHR"));
  if (!d->cmd_push_descriptor_set) return set_error("vkCmdPushDescriptorSetKHR is missing");
  return true;
}

// Makes the objects that live as long as the device. A failure returns at once without undoing
// earlier steps: gpu_create_device then calls destroy_device_record, which copes with handles that
// are still null.
bool create_device_objects(Gpu_Device* d) {
  VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  // Submissions signal 1, 2, 3 and so on, so 0 means nothing has finished. submit() relies on this
  // when it returns 0 for failure.
  ti.initialValue = 0;
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  si.pNext = &ti;
  VkResult r = vkCreateSemaphore(d->device, &si, nullptr, &d->timeline);
  if (r != VK_SUCCESS) return vk_fail(d, "vkCreateSemaphore", r);

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets command buffers be reset one at a time, which begin_command_buffer needs to reuse one
  // while others from the pool are still running.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = d->queue_family;
  r = vkCreateCommandPool(d->device, &pi, nullptr, &d->command_pool);
  if (r != VK_SUCCESS) return vk_fail(d, "vkCreateCommandPool", r);

  // With no bindings filled in, this first creation gives the empty layout that stands in for
  // unused sets.
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  r = vkCreateDescriptorSetLayout(d->device, &li, nullptr, &d->empty_set_layout);
  if (r != VK_SUCCESS) return vk_fail(d, "vkCreateDescriptorSetLayout", r);

  // The array is sized for samplers and shared by both loops, so the number of uniform slots must
  // not exceed the number of sampler slots.
  VkDescriptorSetLayoutBinding bindings[kGpuMaxFragmentSamplers];
  // One layout per slot count, stored under that count. Both shader stages are allowed in the
  // bindings, so vertex and fragment uniforms share the same layouts and the same chunk sets.
  for (uint32_t n = 1; n <= kGpuMaxUniformSlots; ++n) {
    for (uint32_t i = 0; i < n; ++i) {
      bindings[i] = {i, uniform_descriptor_type(d), 1,
                     VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    }
    li.bindingCount = n;
    li.pBindings = bindings;
    r = vkCreateDescriptorSetLayout(d->device, &li, nullptr, &d->uniform_set_layouts[n]);
    if (r != VK_SUCCESS) return vk_fail(d, "vkCreateDescriptorSetLayout", r);
  }
  // Set only after the uniform layouts are made: Vulkan does not permit dynamic-offset descriptors
  // in a push descriptor layout. Moving this line above the first loop would break the uniforms.
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  for (uint32_t n = 1; n <= kGpuMaxFragmentSamplers; ++n) {
    for (uint32_t i = 0; i < n; ++i) {
      bindings[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    }
    li.bindingCount = n;
    li.pBindings = bindings;
    r = vkCreateDescriptorSetLayout(d->device, &li, nullptr, &d->sampler_set_layouts[n]);
    if (r != VK_SUCCESS) return vk_fail(d, "vkCreateDescriptorSetLayout", r);
  }
  return true;
}

// Tears down a device in whatever state it reached, including one whose creation failed half way,
// and frees the record itself. Objects go before the things they were made from, and the pointer
// is dead afterwards.
void destroy_device_record(Gpu_Device* d) {
  if (d->device) {
    // From here on no submission is running, so resources can be destroyed without looking at
    // serials.
    vkDeviceWaitIdle(d->device);
    while (!d->windows.empty()) {
      window_destroy(d, d->windows.back().get());
      d->windows.pop_back();
    }
    // Every submission is done: run all pending releases.
    for (Zombie& z : d->zombies) z.destroy();
    d->zombies.clear();
    // The free list holds plain pointers to chunks owned by uniform_chunks, so only the owning
    // list destroys them and the free list is just emptied.
    for (auto& ch : d->uniform_chunks) destroy_uniform_chunk(d, ch.get());
    d->uniform_chunks.clear();
    d->free_uniform_chunks.clear();
    for (auto& [key, layout] : d->pipeline_layouts) vkDestroyPipelineLayout(d->device, layout, nullptr);
    for (VkDescriptorSetLayout l : d->uniform_set_layouts)
      if (l) vkDestroyDescriptorSetLayout(d->device, l, nullptr);
    for (VkDescriptorSetLayout l : d->sampler_set_layouts)
      if (l) vkDestroyDescriptorSetLayout(d->device, l, nullptr);
    if (d->empty_set_layout) vkDestroyDescriptorSetLayout(d->device, d->empty_set_layout, nullptr);
    // Destroying the pool also frees the command buffers allocated from it, which is why they are
    // not freed one by one.
    if (d->command_pool) vkDestroyCommandPool(d->device, d->command_pool, nullptr);
    if (d->timeline) vkDestroySemaphore(d->device, d->timeline, nullptr);
    // Memory goes after the buffers and images bound to it, and before the device it was allocated
    // from.
    mem_destroy_all(d);
    vkDestroyDevice(d->device, nullptr);
  }
  // Outside the device block because the messenger belongs to the instance and exists even if no
  // device was made. It has to go before the instance.
  if (d->messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(d->instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(d->instance, d->messenger, nullptr);
  }
  if (d->instance) vkDestroyInstance(d->instance, nullptr);
  delete d;
}

bool check_cmd(Gpu_Command_Buffer* cmd, const char* what) {
  if (!cmd) return set_error(std::string(what) + ": no command buffer");
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// gpu_detail shared helpers

namespace gpu_detail {

// Returns false so that a failing function can store its message and return in one statement.
bool set_error(std::string text) {
  g_last_error = std::move(text);
  return false;
}

const char* vk_result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_UNKNOWN: return "VK_ERROR_UNKNOWN";
    default: break;
  }
  return "VkResult error";
}

// Formats the failure as call, result name and number, for example "vkCreateImage:
// VK_ERROR_OUT_OF_DEVICE_MEMORY (-2)". The number identifies results that vk_result_name has no
// name for. A lost device is also flagged here, unless `device` is null.
bool vk_fail(Gpu_Device* device, const char* what, VkResult r) {
  if (r == VK_ERROR_DEVICE_LOST && device) device->lost = true;
  return set_error(strprintf("%s: %s (%d)", what, vk_result_name(r), static_cast<int>(r)));
}

void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stages,
                   VkAccessFlags2 dst_access) {
  VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  ib.srcStageMask = src_stages;
  ib.srcAccessMask = src_access;
  ib.dstStageMask = dst_stages;
  ib.dstAccessMask = dst_access;
  ib.oldLayout = from;
  ib.newLayout = to;
  // No ownership moves between queue families, as there is a single queue.
  ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = image;
  // One mip level and one layer, which is the whole of a texture made by gpu_create_texture.
  // Textures with more levels would need a wider range here.
  ib.subresourceRange = {aspect, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &ib;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// `from` must be the layout the image is really in, or VK_IMAGE_LAYOUT_UNDEFINED, which allows the
// contents to be thrown away. The stages to wait for on both sides follow from the two layouts.
void transition(VkCommandBuffer cmd, Texture_Object* t, VkImageLayout from, VkImageLayout to) {
  const Layout_Access a = layout_access(from);
  const Layout_Access b = layout_access(to);
  image_barrier(cmd, t->image, t->aspect, from, to, a.stages, a.access, b.stages, b.access);
}

// The housekeeping step, run on acquire, on each deferred release and after waits. It reads the
// GPU's progress, recycles finished command buffers, then runs the releases that have become due.
// Without regular calls, released resources and used command buffers would pile up.
void collect(Gpu_Device* d) {
  if (!d->device) return;
  refresh_completed(d);
  auto& pending = d->pending_command_buffers;
  for (size_t i = 0; i < pending.size();) {
    // The gap is filled with the last entry, so `i` stays put and looks at the moved entry next.
    // The order of the pending list does not matter, since each entry is judged by its own serial.
    if (pending[i]->serial <= d->completed) {
      recycle_command_buffer(d, pending[i]);
      pending[i] = pending.back();
      pending.pop_back();
    } else {
      ++i;
    }
  }
  // The maximum value stands for no open command buffer, so that the test below then passes for
  // each pending release.
  uint64_t oldest_open = UINT64_MAX;
  for (uint64_t idx : d->open_acquire_indices) oldest_open = std::min(oldest_open, idx);
  std::vector<std::function<void()>> ready;
  for (auto it = d->zombies.begin(); it != d->zombies.end();) {
    // A released resource may still be used by command buffers acquired up to the release. Once
    // those are submitted or dropped, the latest submission is the last that can use it, and its
    // serial is fixed. Example: released at index 7 while 6 is open; after 6 goes out as
    // submission 41 and 7 is closed too, the release waits for 41 or a later serial.
    if (!it->serial_known && oldest_open > it->release_index) {
      it->serial = d->last_submitted;
      it->serial_known = true;
    }
    if (it->serial_known && it->serial <= d->completed) {
      ready.push_back(std::move(it->destroy));
      it = d->zombies.erase(it);
    } else {
      ++it;
    }
  }
  // Run after the walk, so the callbacks do not execute while the list is being iterated.
  for (auto& fn : ready) fn();
}

// Queues the destruction of a resource until neither open nor submitted work can use it. If
// nothing stands in the way, the collect() at the end runs the callback before this function
// returns, so the caller must not touch the resource afterwards.
void defer_destroy(Gpu_Device* d, std::function<void()> destroy) {
  Zombie z;
  // The highest index handed out so far; command buffers acquired later cannot refer to the
  // resource, because its owner has already given it up.
  z.release_index = d->acquire_counter;
  z.destroy = std::move(destroy);
  d->zombies.push_back(std::move(z));
  collect(d);
}

// Ends the recording and sends it to the queue, with pending texture set-up in front. Returns the
// serial that the timeline reaches when the work is finished, or 0 on failure. In both cases the
// command buffer is used up and later recycled.
uint64_t submit(Gpu_Command_Buffer* c) {
  Gpu_Device* d = c->device;
  // A pass left open is closed here, since a command buffer cannot be ended inside a render pass
  // and the targets still have to return to their resting layouts.
  if (c->in_render_pass) gpu_end_render_pass(&c->render_pass);
  if (c->in_copy_pass) gpu_end_copy_pass(&c->copy_pass);
  window_before_submit(c);

  // Taken out of the device before submission, so textures created from now on start a new set-up
  // buffer.
  Gpu_Command_Buffer* setup = (d->setup && d->setup != c) ? d->setup : nullptr;
  d->setup = nullptr;
  VkResult r = vkEndCommandBuffer(c->vk);
  if (r == VK_SUCCESS && setup) r = vkEndCommandBuffer(setup->vk);

  std::vector<VkCommandBufferSubmitInfo> cmds;
  // Set-up comes first in the batch, so new textures are in their resting layout before the
  // caller's commands use them. This holds even for a command buffer acquired before the texture
  // was created.
  if (setup) cmds.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, setup->vk, 0});
  cmds.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, c->vk, 0});
  std::vector<VkSemaphoreSubmitInfo> waits, signals;
  window_semaphores(c, waits, signals);
  // A timeline may only move up, so serials grow by one per submission. last_submitted changes
  // only on success, and a failed serial is used again by the next attempt.
  const uint64_t serial = d->last_submitted + 1;
  signals.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, d->timeline, serial,
                     VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});

  if (r == VK_SUCCESS) {
    VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    si.waitSemaphoreInfoCount = static_cast<uint32_t>(waits.size());
    si.pWaitSemaphoreInfos = waits.data();
    si.commandBufferInfoCount = static_cast<uint32_t>(cmds.size());
    si.pCommandBufferInfos = cmds.data();
    si.signalSemaphoreInfoCount = static_cast<uint32_t>(signals.size());
    si.pSignalSemaphoreInfos = signals.data();
    r = vkQueueSubmit2(d->queue, 1, &si, VK_NULL_HANDLE);
  }
  const bool ok = r == VK_SUCCESS;
  if (ok) {
    d->last_submitted = serial;
    ++d->counts.submissions;
  } else {
    vk_fail(d, "vkQueueSubmit2", r);
  }
  // A failed submission never runs: its resources count as free once the
  // work before it is done.
  for (Gpu_Command_Buffer* x : {setup, c}) {
    if (!x) continue;
    // On success this is the new serial; after a failure it is that of the previous submission, as
    // last_submitted was not moved.
    x->serial = d->last_submitted;
    // Turns the open uses noted during recording into a submitted use: from here the backing is
    // busy until the timeline reaches last_serial.
    for (Backing* b : x->used) {
      b->last_serial = std::max(b->last_serial, d->last_submitted);
      b->open_uses--;
    }
    close_open(d, x);
    d->pending_command_buffers.push_back(x);
  }
  // Presenting is skipped after a failed submission, because the frame's commands did not run.
  if (ok) window_present(d, c);
  return ok ? serial : 0;
}

}  // namespace gpu_detail

// ---------------------------------------------------------------------------
// Device

Gpu_Device* gpu_create_device(uint32_t shader_formats, bool, const char*) {
  if (!(shader_formats & kGpuShaderFormatSpirv)) {
    set_error("this GPU layer takes SPIR-V shaders only");
    return nullptr;
  }
  auto* d = new Gpu_Device();
  if (!create_instance(d) || !create_logical_device(d) || !create_device_objects(d)) {
    // Saved first because the teardown may store an error of its own, and the caller should see
    // why creation failed.
    const std::string reason = g_last_error;
    destroy_device_record(d);
    set_error(reason);
    return nullptr;
  }
  return d;
}

// Runs the releases that are still queued and then removes the device. Textures, buffers, samplers
// and pipelines the caller has not released are not tracked here, so they must be released before
// this call.
void gpu_destroy_device(Gpu_Device* device) {
  if (!device) return;
  if (device->setup) {
    // Layout set-up never needed by a submission: drop it unsubmitted.
    vkEndCommandBuffer(device->setup->vk);
    close_open(device, device->setup);
    device->setup = nullptr;
  }
  // Command buffers that were acquired and not submitted no longer matter once the device goes.
  device->open_acquire_indices.clear();
  destroy_device_record(device);
}

const char* gpu_get_device_driver(Gpu_Device*) { return "vulkan"; }

// The text is stored inside the device record, so the pointer is valid only as long as the device.
const char* gpu_get_device_name(Gpu_Device* device) { return device ? device->properties.deviceName : ""; }

uint32_t gpu_get_shader_formats(Gpu_Device* device) { return device ? kGpuShaderFormatSpirv : 0; }

// Answers for the combined usage: the format must support every requested use at once. A mismatch
// such as a depth format as colour target gives a plain false without setting an error.
bool gpu_texture_supports_format(Gpu_Device* device, Gpu_Texture_Format format, uint32_t usage) {
  if (!device) return set_error("no GPU device");
  const VkFormat f = vk_format(format);
  if (f == VK_FORMAT_UNDEFINED) return false;
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(device->physical, f, &fp);
  // Required whatever the usage, because gpu_create_texture makes each texture with both copy
  // directions enabled.
  VkFormatFeatureFlags need = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  if (usage & kGpuTextureUsageSampler) need |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  if (usage & kGpuTextureUsageColorTarget) {
    if (is_depth(format)) return false;
    // Blending is demanded as well, so a format accepted as a colour target works with blending
    // pipelines too.
    need |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
  }
  if (usage & kGpuTextureUsageDepthStencilTarget) {
    if (!is_depth(format)) return false;
    need |= VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  }
  return (fp.optimalTilingFeatures & need) == need;
}

// Blocks until the queue has run dry, then collects, so releases that waited only for submitted
// work are carried out. Those held back by a command buffer still being recorded remain queued.
bool gpu_wait_for_idle(Gpu_Device* device) {
  if (!device) return set_error("no GPU device");
  VkResult r = vkDeviceWaitIdle(device->device);
  if (r != VK_SUCCESS) return vk_fail(device, "vkDeviceWaitIdle", r);
  collect(device);
  return true;
}

bool gpu_device_lost(Gpu_Device* device) { return device && device->lost; }

// The pointer refers to this thread's error text and may become invalid at the next failure on the
// same thread; copy it to keep it.
const char* gpu_last_error() { return g_last_error.c_str(); }

Gpu_Counts gpu_counts(const Gpu_Device* device) { return device ? device->counts : Gpu_Counts{}; }

int64_t gpu_validation_error_count() { return g_validation_errors.load(); }

uint32_t gpu_texture_format_texel_size(Gpu_Texture_Format format) {
  switch (format) {
    case Gpu_Texture_Format::R8_UNORM: return 1;
    case Gpu_Texture_Format::R8G8B8A8_UNORM:
    case Gpu_Texture_Format::B8G8R8A8_UNORM: return 4;
    case Gpu_Texture_Format::R16G16B16A16_FLOAT: return 8;
    // Depth formats also land here and give 0; copies of depth textures go through copy_texel_size
    // instead.
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Textures and samplers

Gpu_Texture* gpu_create_texture(Gpu_Device* device, const Gpu_Texture_Create_Info& info) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  const VkFormat f = vk_format(info.format);
  const bool depth = is_depth(info.format);
  const uint32_t max_dim = device->properties.limits.maxImageDimension2D;
  if (f == VK_FORMAT_UNDEFINED || info.width == 0 || info.height == 0 || info.width > max_dim ||
      info.height > max_dim) {
    set_error(strprintf("texture %ux%u of format %u cannot be made", info.width, info.height,
                        static_cast<unsigned>(info.format)));
    return nullptr;
  }
  // Checked before any Vulkan object exists. A colour attachment needs a colour aspect and a depth
  // attachment a depth aspect, and a texture here has just one of them.
  if (((info.usage & kGpuTextureUsageColorTarget) && depth) ||
      ((info.usage & kGpuTextureUsageDepthStencilTarget) && !depth)) {
    set_error("texture usage does not fit its format");
    return nullptr;
  }
  ++device->counts.textures;
  auto t = std::make_unique<Gpu_Texture>();
  t->device = device;
  t->format = info.format;
  t->vk_format = f;
  t->aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  t->usage = info.usage;
  t->width = info.width;
  t->height = info.height;
  // Fixed for the life of the texture. Passes leave from this layout and return to it, so it must
  // not be changed once the texture is in use.
  t->resting = resting_layout(info.usage, depth);

  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = f;
  ii.extent = {info.width, info.height, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Every texture can be uploaded to and read back.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (info.usage & kGpuTextureUsageSampler) ii.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (info.usage & kGpuTextureUsageColorTarget) ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (info.usage & kGpuTextureUsageDepthStencilTarget) ii.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts with undefined contents; the caller has to upload, clear or render before
  // reading it.
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult r = vkCreateImage(device->device, &ii, nullptr, &t->image);
  if (r != VK_SUCCESS) {
    vk_fail(device, "vkCreateImage", r);
    return nullptr;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device->device, t->image, &req);
  if (!mem_alloc(device, req, Mem_Use::Gpu, false, &t->mem)) {
    vkDestroyImage(device->device, t->image, nullptr);
    return nullptr;
  }
  r = vkBindImageMemory(device->device, t->image, t->mem.block->memory, t->mem.offset);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = t->image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = f;
  vi.subresourceRange = {t->aspect, 0, 1, 0, 1};
  if (r == VK_SUCCESS) r = vkCreateImageView(device->device, &vi, nullptr, &t->view);
  Gpu_Command_Buffer* setup = r == VK_SUCCESS ? setup_command_buffer(device) : nullptr;
  // Undoes the steps taken so far. The view is tested because the failure may lie before or after
  // its creation.
  if (r != VK_SUCCESS || !setup) {
    if (r != VK_SUCCESS) vk_fail(device, "vkCreateImageView", r);
    if (t->view) vkDestroyImageView(device->device, t->view, nullptr);
    vkDestroyImage(device->device, t->image, nullptr);
    mem_free(device, t->mem);
    return nullptr;
  }
  // Recorded now but run with the next submission, ahead of the caller's commands. Until then the
  // image is still in the undefined layout on the GPU.
  transition(setup->vk, t.get(), VK_IMAGE_LAYOUT_UNDEFINED, t->resting);
  return t.release();
}

// Swapchain textures belong to their window and are ignored. Others are destroyed once no command
// buffer can be using them, so a release straight after recording a draw is fine, but the caller
// must drop its pointer now.
void gpu_release_texture(Gpu_Device* device, Gpu_Texture* texture) {
  if (!device || !texture || texture->swapchain) return;
  defer_destroy(device, [device, texture] {
    vkDestroyImageView(device->device, texture->view, nullptr);
    vkDestroyImage(device->device, texture->image, nullptr);
    mem_free(device, texture->mem);
    delete texture;
  });
}

Gpu_Sampler* gpu_create_sampler(Gpu_Device* device, const Gpu_Sampler_Create_Info& info) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  auto filter = [](Gpu_Filter f) { return f == Gpu_Filter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; };
  auto address = [](Gpu_Sampler_Address_Mode m) {
    return m == Gpu_Sampler_Address_Mode::Repeat ? VK_SAMPLER_ADDRESS_MODE_REPEAT
                                                 : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  };
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = filter(info.mag_filter);
  si.minFilter = filter(info.min_filter);
  si.mipmapMode = info.mipmap_mode == Gpu_Sampler_Mipmap_Mode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                      : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = address(info.address_mode_u);
  si.addressModeV = address(info.address_mode_v);
  si.addressModeW = address(info.address_mode_w);
  // With comparison on, sampling returns the result of comparing a reference value with the stored
  // depth, as used for shadow maps.
  si.compareEnable = info.enable_compare ? VK_TRUE : VK_FALSE;
  si.compareOp = vk_compare(info.compare_op);
  si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  auto s = std::make_unique<Gpu_Sampler>();
  VkResult r = vkCreateSampler(device->device, &si, nullptr, &s->sampler);
  if (r != VK_SUCCESS) {
    vk_fail(device, "vkCreateSampler", r);
    return nullptr;
  }
  return s.release();
}

// Deferred like the textures, because descriptors already recorded may still name this sampler.
void gpu_release_sampler(Gpu_Device* device, Gpu_Sampler* sampler) {
  if (!device || !sampler) return;
  defer_destroy(device, [device, sampler] {
    vkDestroySampler(device->device, sampler->sampler, nullptr);
    delete sampler;
  });
}

// ---------------------------------------------------------------------------
// Buffers

Gpu_Buffer* gpu_create_buffer(Gpu_Device* device, const Gpu_Buffer_Create_Info& info) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  if (info.size == 0) {
    set_error("a buffer of 0 bytes cannot be made");
    return nullptr;
  }
  // Both copy directions are enabled, since gpu_upload_to_buffer is the way data gets into these
  // buffers.
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (info.usage & kGpuBufferUsageVertex) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (info.usage & kGpuBufferUsageIndex) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  ++device->counts.buffers;
  auto b = std::make_unique<Gpu_Buffer>();
  // On failure the unique_ptr frees the empty object; init_buffer_object leaves no Vulkan handles
  // behind.
  if (!init_buffer_object(b.get(), device, info.size, usage, Mem_Use::Gpu)) return nullptr;
  return b.release();
}

// The callback destroys the backings that cycling has added as well as the current one, then the
// object itself.
void gpu_release_buffer(Gpu_Device* device, Gpu_Buffer* buffer) {
  if (!device || !buffer) return;
  defer_destroy(device, [buffer] {
    destroy_buffer_object(buffer);
    delete buffer;
  });
}

Gpu_Transfer_Buffer* gpu_create_transfer_buffer(Gpu_Device* device, const Gpu_Transfer_Buffer_Create_Info& info) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  if (info.size == 0) {
    set_error("a transfer buffer of 0 bytes cannot be made");
    return nullptr;
  }
  ++device->counts.buffers;
  auto b = std::make_unique<Gpu_Transfer_Buffer>();
  b->transfer_usage = info.usage;
  // The direction decides the kind of memory: Download for reading results back on the CPU, Upload
  // for feeding the GPU.
  const Mem_Use use = info.usage == Gpu_Transfer_Buffer_Usage::Download ? Mem_Use::Download : Mem_Use::Upload;
  if (!init_buffer_object(b.get(), device, info.size,
                          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, use)) {
    return nullptr;
  }
  return b.release();
}

void gpu_release_transfer_buffer(Gpu_Device* device, Gpu_Transfer_Buffer* transfer_buffer) {
  if (!device || !transfer_buffer) return;
  defer_destroy(device, [transfer_buffer] {
    destroy_buffer_object(transfer_buffer);
    delete transfer_buffer;
  });
}

// Returns the address of the current backing. With `cycle` the caller gets a backing the GPU is
// not using, whose old contents are not carried over. Without it the caller must make sure the GPU
// is finished, for instance by waiting on the fence of a download before reading.
void* gpu_map_transfer_buffer(Gpu_Device* device, Gpu_Transfer_Buffer* transfer_buffer, bool cycle) {
  if (!device || !transfer_buffer) {
    set_error("map: no device or transfer buffer");
    return nullptr;
  }
  if (cycle && !cycle_buffer_object(transfer_buffer)) return nullptr;
  // The address belongs to this backing; a later cycling map may return another one, so it should
  // be fetched anew and not kept.
  return transfer_buffer->current->mem.mapped;
}

void gpu_unmap_transfer_buffer(Gpu_Device*, Gpu_Transfer_Buffer*) {
  // Host-coherent memory stays mapped; a submission makes the writes visible.
}

// ---------------------------------------------------------------------------
// Shaders and pipelines

Gpu_Shader* gpu_create_shader(Gpu_Device* device, const Gpu_Shader_Create_Info& info) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  if (info.format != kGpuShaderFormatSpirv) {
    set_error("only SPIR-V shaders are supported");
    return nullptr;
  }
  // SPIR-V consists of 32-bit words, so a size that is not a multiple of 4 means a truncated or
  // wrong file.
  if (!info.code || info.code_size == 0 || info.code_size % 4 != 0) {
    set_error("SPIR-V code must be a non-empty multiple of 4 bytes");
    return nullptr;
  }
  // Vertex shaders may not use samplers because the pipeline layout has a sampler set for the
  // fragment stage only. The other limits match the sizes of the slot arrays and set layouts.
  if (info.num_uniform_buffers > kGpuMaxUniformSlots ||
      (info.stage == Gpu_Shader_Stage::Vertex && info.num_samplers > 0) ||
      info.num_samplers > kGpuMaxFragmentSamplers) {
    set_error(strprintf("shader resource counts out of range (%u uniform buffers, %u samplers)",
                        info.num_uniform_buffers, info.num_samplers));
    return nullptr;
  }
  // SPIR-V is a stream of 32-bit words; copy so the caller's bytes need no alignment.
  std::vector<uint32_t> words(info.code_size / 4);
  std::memcpy(words.data(), info.code, info.code_size);
  if (const char* why = spirv_layout_error(words)) {
    set_error(why);
    return nullptr;
  }
  // Works on the private copy, so the caller's code stays unchanged. The shader has to follow the
  // same flag as the uniform buffers, or its declarations would not match the descriptors bound to
  // it.
  if (device->uniforms_in_storage_buffers) spirv_uniform_blocks_to_storage(words);
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = words.size() * sizeof(uint32_t);
  mi.pCode = words.data();
  auto s = std::make_unique<Gpu_Shader>();
  VkResult r = vkCreateShaderModule(device->device, &mi, nullptr, &s->module);
  if (r != VK_SUCCESS) {
    vk_fail(device, "vkCreateShaderModule", r);
    return nullptr;
  }
  // The name is kept in the shader because pipeline creation reads it later.
  s->entry = info.entrypoint ? info.entrypoint : "main";
  s->stage = info.stage;
  s->num_samplers = info.num_samplers;
  s->num_uniform_buffers = info.num_uniform_buffers;
  if (info.name) s->name = info.name;
  return s.release();
}

void gpu_release_shader(Gpu_Device* device, Gpu_Shader* shader) {
  if (!device || !shader) return;
  // Pipelines hold what they need; the module can go at once.
  vkDestroyShaderModule(device->device, shader->module, nullptr);
  delete shader;
}

// Checks the description and translates it into Vulkan structures on the stack, which must all
// live until vkCreateGraphicsPipelines returns. The shader modules are needed during this call
// only; the layout comes from the device's cache and stays there even if a later step fails.
static Gpu_Pipeline* create_graphics_pipeline(Gpu_Device* device, const Gpu_Graphics_Pipeline_Create_Info& info) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  const Gpu_Shader* vs = info.vertex_shader;
  const Gpu_Shader* fs = info.fragment_shader;
  if (!vs || !fs || vs->stage != Gpu_Shader_Stage::Vertex || fs->stage != Gpu_Shader_Stage::Fragment) {
    set_error("a pipeline needs a vertex and a fragment shader");
    return nullptr;
  }
  const Gpu_Graphics_Pipeline_Target_Info& ti = info.target_info;
  const Gpu_Vertex_Input_State& vin = info.vertex_input_state;
  if (ti.num_color_targets > kGpuMaxColorTargets || vin.num_vertex_buffers > kGpuMaxVertexBuffers ||
      vin.num_vertex_attributes > kGpuMaxVertexAttributes) {
    set_error("pipeline: too many colour targets, vertex buffers or attributes");
    return nullptr;
  }
  if (info.rasterizer_state.fill_mode == Gpu_Fill_Mode::Line && !device->fill_mode_non_solid) {
    set_error("this GPU cannot draw filled polygons as lines");
    return nullptr;
  }
  // The shaders' declared counts select the layout, so they must agree with what the SPIR-V really
  // uses.
  const Layout_Key key{vs->num_uniform_buffers, fs->num_samplers, fs->num_uniform_buffers};
  VkPipelineLayout layout = pipeline_layout(device, key);
  if (!layout) return nullptr;

  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs->module;
  stages[0].pName = vs->entry.c_str();
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs->module;
  stages[1].pName = fs->entry.c_str();

  VkVertexInputBindingDescription vb[kGpuMaxVertexBuffers];
  for (uint32_t i = 0; i < vin.num_vertex_buffers; ++i) {
    vb[i] = {vin.vertex_buffer_descriptions[i].slot, vin.vertex_buffer_descriptions[i].pitch,
             VK_VERTEX_INPUT_RATE_VERTEX};
  }
  VkVertexInputAttributeDescription va[kGpuMaxVertexAttributes];
  for (uint32_t i = 0; i < vin.num_vertex_attributes; ++i) {
    const Gpu_Vertex_Attribute& a = vin.vertex_attributes[i];
    va[i] = {a.location, a.buffer_slot, vk_vertex_format(a.format), a.offset};
  }
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = vin.num_vertex_buffers;
  vi.pVertexBindingDescriptions = vb;
  vi.vertexAttributeDescriptionCount = vin.num_vertex_attributes;
  vi.pVertexAttributeDescriptions = va;

  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = info.primitive_type == Gpu_Primitive_Type::Line_List ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                                                     : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Only the counts are given here; the rectangles are dynamic state and are set by
  // gpu_begin_render_pass or the set functions.
  VkPipelineViewportStateCreateInfo vps{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vps.viewportCount = 1;
  vps.scissorCount = 1;

  const Gpu_Rasterizer_State& rs = info.rasterizer_state;
  VkPipelineRasterizationStateCreateInfo ra{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  ra.polygonMode = rs.fill_mode == Gpu_Fill_Mode::Line ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  ra.cullMode = rs.cull_mode == Gpu_Cull_Mode::Back    ? VK_CULL_MODE_BACK_BIT
                : rs.cull_mode == Gpu_Cull_Mode::Front ? VK_CULL_MODE_FRONT_BIT
                                                       : VK_CULL_MODE_NONE;
  // The viewport is flipped (y up), which flips the winding Vulkan sees in
  // framebuffer space back to the one seen in clip space: pass it through.
  ra.frontFace = rs.front_face == Gpu_Front_Face::Clockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // Widths other than 1 would need a device feature that is not enabled here.
  ra.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  const Gpu_Depth_Stencil_State& dss = info.depth_stencil_state;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = dss.enable_depth_test ? VK_TRUE : VK_FALSE;
  ds.depthWriteEnable = dss.enable_depth_write ? VK_TRUE : VK_FALSE;
  ds.depthCompareOp = vk_compare(dss.compare_op);

  VkPipelineColorBlendAttachmentState blends[kGpuMaxColorTargets] = {};
  VkFormat colour_formats[kGpuMaxColorTargets] = {};
  for (uint32_t i = 0; i < ti.num_color_targets; ++i) {
    const Gpu_Color_Target_Description& ct = ti.color_target_descriptions[i];
    const Gpu_Color_Target_Blend_State& b = ct.blend_state;
    colour_formats[i] = vk_format(ct.format);
    blends[i].blendEnable = b.enable_blend ? VK_TRUE : VK_FALSE;
    blends[i].srcColorBlendFactor = vk_blend_factor(b.src_color_blendfactor);
    blends[i].dstColorBlendFactor = vk_blend_factor(b.dst_color_blendfactor);
    blends[i].colorBlendOp = VK_BLEND_OP_ADD;
    blends[i].srcAlphaBlendFactor = vk_blend_factor(b.src_alpha_blendfactor);
    blends[i].dstAlphaBlendFactor = vk_blend_factor(b.dst_alpha_blendfactor);
    blends[i].alphaBlendOp = VK_BLEND_OP_ADD;
    blends[i].colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                               VK_COLOR_COMPONENT_A_BIT;
    // vk_format gives a valid value for depth formats too, so both tests are needed to keep them
    // out of the colour targets.
    if (colour_formats[i] == VK_FORMAT_UNDEFINED || is_depth(ct.format)) {
      set_error("pipeline: colour target format is not a colour format");
      return nullptr;
    }
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = ti.num_color_targets;
  cb.pAttachments = blends;

  const VkDynamicState dyn_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dyn.dynamicStateCount = 2;
  dyn.pDynamicStates = dyn_states;

  // With dynamic rendering there is no render pass object, so the pipeline is told the target
  // formats directly. They must match the targets of the pass it is later used in.
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = ti.num_color_targets;
  ri.pColorAttachmentFormats = colour_formats;
  // Without a depth target the format keeps its zero value, VK_FORMAT_UNDEFINED, which tells
  // Vulkan there is none.
  if (ti.has_depth_stencil_target) {
    if (!is_depth(ti.depth_stencil_format)) {
      set_error("pipeline: depth target format is not a depth format");
      return nullptr;
    }
    ri.depthAttachmentFormat = vk_format(ti.depth_stencil_format);
  }

  VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.pNext = &ri;
  pi.stageCount = 2;
  pi.pStages = stages;
  pi.pVertexInputState = &vi;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vps;
  pi.pRasterizationState = &ra;
  pi.pMultisampleState = &ms;
  pi.pDepthStencilState = &ds;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &dyn;
  pi.layout = layout;
  auto p = std::make_unique<Gpu_Pipeline>();
  VkResult r = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &pi, nullptr, &p->pipeline);
  if (r != VK_SUCCESS) {
    vk_fail(device, "vkCreateGraphicsPipelines", r);
    return nullptr;
  }
  p->layout = layout;
  // prepare_draw and flush_uniforms read these counts to know which slots a draw needs, as the
  // shaders may be gone by then.
  p->vertex_uniforms = key.vertex_uniforms;
  p->fragment_samplers = key.fragment_samplers;
  p->fragment_uniforms = key.fragment_uniforms;
  return p.release();
}

Gpu_Pipeline* gpu_create_graphics_pipeline(Gpu_Device* device, const Gpu_Graphics_Pipeline_Create_Info& info) {
  Gpu_Pipeline* p = create_graphics_pipeline(device, info);
  if (!p) {
    // A damaged shader file often shows only here, when the driver compiles
    // it: say which files went in.
    std::string names;
    // Appends the names in one bracket, giving a message that ends like " (vertex shader A,
    // fragment shader B)". Shaders that are null or unnamed are passed over, and with no names the
    // error stays as it was.
    for (const Gpu_Shader* s : {info.vertex_shader, info.fragment_shader}) {
      if (!s || s->name.empty()) continue;
      names += names.empty() ? " (" : ", ";
      names += (s->stage == Gpu_Shader_Stage::Vertex ? "vertex shader " : "fragment shader ") + quoted_text(s->name);
    }
    if (!names.empty()) set_error(g_last_error + names + ")");
  }
  return p;
}

// Leaves the layout alone, since other pipelines may share it and the device owns it.
void gpu_release_graphics_pipeline(Gpu_Device* device, Gpu_Pipeline* pipeline) {
  if (!device || !pipeline) return;
  defer_destroy(device, [device, pipeline] {
    vkDestroyPipeline(device->device, pipeline->pipeline, nullptr);
    delete pipeline;
  });
}

// ---------------------------------------------------------------------------
// Command buffers and fences

Gpu_Command_Buffer* gpu_acquire_command_buffer(Gpu_Device* device) {
  if (!device) {
    set_error("no GPU device");
    return nullptr;
  }
  // The caller should submit what it acquires: while a command buffer is open, resources released
  // after it was acquired cannot be freed.
  return begin_command_buffer(device, false);
}

// The command buffer is used up whether or not this succeeds. The pointer must not be used again,
// because the record may soon serve another recording.
bool gpu_submit_command_buffer(Gpu_Command_Buffer* cmd) {
  if (!check_cmd(cmd, "submit")) return false;
  return submit(cmd) != 0;
}

Gpu_Fence* gpu_submit_command_buffer_and_acquire_fence(Gpu_Command_Buffer* cmd) {
  if (!check_cmd(cmd, "submit")) return nullptr;
  const uint64_t serial = submit(cmd);
  if (serial == 0) return nullptr;
  auto f = std::make_unique<Gpu_Fence>();
  // A fence is just the submission's serial on the device timeline. No Vulkan object stands behind
  // it, so fences are cheap and may be released before the work is done.
  f->serial = serial;
  return f.release();
}

bool gpu_wait_for_fence(Gpu_Device* device, Gpu_Fence* fence) {
  if (!device || !fence) return set_error("wait: no device or fence");
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &device->timeline;
  wi.pValues = &fence->serial;
  // Waits without a time limit until the timeline has reached the serial. A fence for 5 is met
  // when the counter stands at 5 or beyond, so later submissions do not disturb it.
  VkResult r = vkWaitSemaphores(device->device, &wi, UINT64_MAX);
  if (r != VK_SUCCESS) return vk_fail(device, "vkWaitSemaphores", r);
  collect(device);
  return true;
}

// Asks without blocking. False means either not finished or bad arguments; only the second sets an
// error. Unlike the wait it does not collect, so polling alone frees nothing.
bool gpu_query_fence(Gpu_Device* device, Gpu_Fence* fence) {
  if (!device || !fence) return set_error("query: no device or fence");
  refresh_completed(device);
  return device->completed >= fence->serial;
}

void gpu_release_fence(Gpu_Device*, Gpu_Fence* fence) { delete fence; }

// Stage 0 is bound as descriptor set 1, so the shader's slot number is the binding within that
// set.
void gpu_push_vertex_uniform(Gpu_Command_Buffer* cmd, uint32_t slot, const void* data, uint32_t size) {
  push_uniform(cmd, 0, slot, data, size);
}

// Stage 1 is bound as descriptor set 3. Its slots are separate from the vertex ones: slot 0 here
// and slot 0 there hold different values.
void gpu_push_fragment_uniform(Gpu_Command_Buffer* cmd, uint32_t slot, const void* data, uint32_t size) {
  push_uniform(cmd, 1, slot, data, size);
}

// ---------------------------------------------------------------------------
// Copy passes

Gpu_Copy_Pass* gpu_begin_copy_pass(Gpu_Command_Buffer* cmd) {
  if (!check_cmd(cmd, "copy pass")) return nullptr;
  // Passes do not nest: Vulkan forbids copy commands while rendering is active, and the flags here
  // also serve as the check in the calls that follow.
  if (cmd->in_copy_pass || cmd->in_render_pass) {
    set_error("copy pass: another pass is open");
    return nullptr;
  }
  // Copies wait for everything recorded or submitted before them.
  memory_barrier(cmd->vk, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
  cmd->in_copy_pass = true;
  return &cmd->copy_pass;
}

// Records a copy of one region. The bytes are read from the transfer buffer when the GPU runs the
// command, so they must not be changed before that, except through a cycling map. There is no
// barrier between buffer copies of one pass, so one must not depend on another's result.
void gpu_upload_to_buffer(Gpu_Copy_Pass* pass, const Gpu_Transfer_Buffer_Location& source,
                          const Gpu_Buffer_Region& destination, bool cycle) {
  if (!pass || !pass->cmd->in_copy_pass) {
    set_error("upload outside a copy pass");
    return;
  }
  Gpu_Transfer_Buffer* tb = source.transfer_buffer;
  Gpu_Buffer* buf = destination.buffer;
  // The sums are made in 64 bits: an offset of 4294967290 plus 10 bytes would wrap to 4 in 32 bits
  // and pass the test.
  if (!tb || !buf || destination.size == 0 || uint64_t(source.offset) + destination.size > tb->size ||
      uint64_t(destination.offset) + destination.size > buf->size) {
    set_error("upload to buffer: region out of range");
    return;
  }
  // Has to come before note_use and the copy, so both see the backing chosen here. Cycling gives
  // up the old contents, so it suits uploads that replace the whole buffer, not a part of it.
  if (cycle && !cycle_buffer_object(buf)) return;
  Gpu_Command_Buffer* c = pass->cmd;
  // Both sides are noted, so neither is handed out by a cycle until this command buffer's work is
  // done.
  note_use(c, tb->current);
  note_use(c, buf->current);
  const VkBufferCopy region{source.offset, destination.offset, destination.size};
  vkCmdCopyBuffer(c->vk, tb->current->buffer, buf->current->buffer, 1, &region);
  c->device->counts.upload_bytes += destination.size;
}

namespace {

// Checks a texture copy and fills the Vulkan region; false (with the error
// set) when the region or the transfer buffer range does not fit.
bool texture_copy_region(const Gpu_Texture_Transfer_Info& tinfo, const Gpu_Texture_Region& reg,
                         VkBufferImageCopy* out) {
  const Gpu_Texture* t = reg.texture;
  const Gpu_Transfer_Buffer* tb = tinfo.transfer_buffer;
  if (!t || !tb) return set_error("texture copy: no texture or transfer buffer");
  // Textures here have a single level, layer and depth slice, so other values are refused along
  // with empty regions and regions past the edge.
  if (reg.mip_level != 0 || reg.layer != 0 || reg.z != 0 || reg.d != 1 || reg.w == 0 || reg.h == 0 ||
      uint64_t(reg.x) + reg.w > t->width || uint64_t(reg.y) + reg.h > t->height) {
    return set_error("texture copy: region out of range");
  }
  const uint32_t texel = copy_texel_size(t->format);
  // Zero means tightly packed: rows as long as the region is wide and as many as it is high.
  const uint64_t row = tinfo.pixels_per_row ? tinfo.pixels_per_row : reg.w;
  const uint64_t rows = tinfo.rows_per_layer ? tinfo.rows_per_layer : reg.h;
  // The offset must fit both the texel size and 4 bytes. An offset of 2 is refused for a one-byte
  // format, and an offset of 4 for an eight-byte one.
  if (row < reg.w || rows < reg.h || tinfo.offset % texel != 0 || tinfo.offset % 4 != 0) {
    return set_error("texture copy: bad row length or offset");
  }
  // The last row needs only the region's own texels, not the full row length. For 100 x 50 texels
  // of 4 bytes with 128 per row this is (49 * 128 + 100) * 4 = 25488 bytes.
  const uint64_t bytes = ((reg.h - 1) * row + reg.w) * texel;
  if (tinfo.offset + bytes > tb->size) return set_error("texture copy: transfer buffer too small");
  *out = VkBufferImageCopy{};
  out->bufferOffset = tinfo.offset;
  out->bufferRowLength = static_cast<uint32_t>(row);
  out->bufferImageHeight = static_cast<uint32_t>(rows);
  out->imageSubresource = {t->aspect, 0, 0, 1};
  out->imageOffset = {static_cast<int32_t>(reg.x), static_cast<int32_t>(reg.y), 0};
  out->imageExtent = {reg.w, reg.h, 1};
  return true;
}

}  // namespace

// Uploads into the texture's single image. There is no cycling here; the layout transitions make
// the copy wait for earlier reads and later reads wait for the copy.
void gpu_upload_to_texture(Gpu_Copy_Pass* pass, const Gpu_Texture_Transfer_Info& source,
                           const Gpu_Texture_Region& destination) {
  if (!pass || !pass->cmd->in_copy_pass) {
    set_error("upload outside a copy pass");
    return;
  }
  VkBufferImageCopy region;
  if (!texture_copy_region(source, destination, &region)) return;
  Gpu_Command_Buffer* c = pass->cmd;
  Gpu_Texture* t = destination.texture;
  note_use(c, source.transfer_buffer->current);
  // Leaving from the real layout instead of the undefined one keeps the texels outside the region.
  transition(c->vk, t, t->resting, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vkCmdCopyBufferToImage(c->vk, source.transfer_buffer->current->buffer, t->image,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  transition(c->vk, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, t->resting);
  // Counts the texels copied, without the padding between rows.
  c->device->counts.upload_bytes += uint64_t(region.imageExtent.width) * region.imageExtent.height * copy_texel_size(t->format);
}

// Records the copy only. The bytes can be read through gpu_map_transfer_buffer, without cycling,
// after the submission's fence has been waited for.
void gpu_download_from_texture(Gpu_Copy_Pass* pass, const Gpu_Texture_Region& source,
                               const Gpu_Texture_Transfer_Info& destination) {
  if (!pass || !pass->cmd->in_copy_pass) {
    set_error("download outside a copy pass");
    return;
  }
  VkBufferImageCopy region;
  if (!texture_copy_region(destination, source, &region)) return;
  Gpu_Command_Buffer* c = pass->cmd;
  Gpu_Texture* t = source.texture;
  // Keeps a cycling map from handing out this backing while the GPU still has to write into it.
  note_use(c, destination.transfer_buffer->current);
  transition(c->vk, t, t->resting, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vkCmdCopyImageToBuffer(c->vk, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         destination.transfer_buffer->current->buffer, 1, &region);
  transition(c->vk, t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->resting);
}

void gpu_end_copy_pass(Gpu_Copy_Pass* pass) {
  // A second call, or one on a null pass, does nothing.
  if (!pass || !pass->cmd->in_copy_pass) return;
  // Whatever reads the copied bytes next (draws, later copies, the CPU
  // after a fence) sees them.
  memory_barrier(pass->cmd->vk, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
                 VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT);
  pass->cmd->in_copy_pass = false;
}

// ---------------------------------------------------------------------------
// Render passes

namespace {

void set_flipped_viewport(VkCommandBuffer cmd, const Gpu_Viewport& v) {
  // Negative height: clip-space y points up, as the renderer's matrices expect.
  const VkViewport vp{v.x, v.y + v.h, v.w, -v.h, v.min_depth, v.max_depth};
  // For a viewport of 800 x 600 at 0, 0 this passes y = 600 and height -600, so clip-space y = 1
  // lands on row 0, the top of the image. gpu_begin_render_pass and gpu_set_viewport both go
  // through here, so pipelines can rely on the flip for their winding.
  vkCmdSetViewport(cmd, 0, 1, &vp);
}

}  // namespace

// Opens a pass in two stages: first the targets are checked and described, then commands are
// recorded. A refused pass therefore leaves no transitions behind, and in_render_pass stays false.
// A pass may have depth alone, but not be without targets.
Gpu_Render_Pass* gpu_begin_render_pass(Gpu_Command_Buffer* cmd, const Gpu_Color_Target_Info* color_targets,
                                       uint32_t num_color_targets,
                                       const Gpu_Depth_Stencil_Target_Info* depth_stencil_target) {
  if (!check_cmd(cmd, "render pass")) return nullptr;
  if (cmd->in_copy_pass || cmd->in_render_pass) {
    set_error("render pass: another pass is open");
    return nullptr;
  }
  if (num_color_targets > kGpuMaxColorTargets || (num_color_targets == 0 && !depth_stencil_target) ||
      (num_color_targets > 0 && !color_targets)) {
    set_error("render pass: no targets");
    return nullptr;
  }
  Gpu_Render_Pass& p = cmd->render_pass;
  // Pipeline, samplers and target list do not carry over from an earlier pass of the same command
  // buffer; uniform values do, as they are stored in the command buffer.
  p = Gpu_Render_Pass{};
  p.cmd = cmd;
  uint32_t w = 0, h = 0;
  // The first target sets the size and the others must equal it exactly, depth included.
  auto check_size = [&](const Gpu_Texture* t) {
    if (w == 0 && h == 0) {
      w = t->width;
      h = t->height;
    }
    return t->width == w && t->height == h;
  };
  VkRenderingAttachmentInfo colours[kGpuMaxColorTargets];
  for (uint32_t i = 0; i < num_color_targets; ++i) {
    const Gpu_Color_Target_Info& ct = color_targets[i];
    if (!ct.texture || !(ct.texture->usage & kGpuTextureUsageColorTarget) || !check_size(ct.texture)) {
      set_error("render pass: colour target missing, not a colour target, or of another size");
      return nullptr;
    }
    colours[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colours[i].imageView = ct.texture->view;
    colours[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colours[i].loadOp = vk_load(ct.load_op);
    colours[i].storeOp = vk_store(ct.store_op);
    colours[i].clearValue.color = {{ct.clear_color.r, ct.clear_color.g, ct.clear_color.b, ct.clear_color.a}};
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  if (depth_stencil_target) {
    const Gpu_Texture* t = depth_stencil_target->texture;
    if (!t || !(t->usage & kGpuTextureUsageDepthStencilTarget) || !check_size(t)) {
      set_error("render pass: depth target missing, not a depth target, or of another size");
      return nullptr;
    }
    depth.imageView = t->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = vk_load(depth_stencil_target->load_op);
    depth.storeOp = vk_store(depth_stencil_target->store_op);
    depth.clearValue.depthStencil = {depth_stencil_target->clear_depth, 0};
  }
  for (uint32_t i = 0; i < num_color_targets; ++i) {
    Gpu_Texture* t = color_targets[i].texture;
    // Brings each target out of its resting layout; the transition also makes rendering wait for
    // earlier sampling. The list in `p.targets` lets gpu_end_render_pass bring them back.
    transition(cmd->vk, t, t->resting, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    p.targets.push_back(t);
  }
  if (depth_stencil_target) {
    Gpu_Texture* t = depth_stencil_target->texture;
    transition(cmd->vk, t, t->resting, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    p.targets.push_back(t);
  }
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {w, h}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = num_color_targets;
  ri.pColorAttachments = colours;
  ri.pDepthAttachment = depth_stencil_target ? &depth : nullptr;
  vkCmdBeginRendering(cmd->vk, &ri);
  p.width = w;
  p.height = h;
  // Viewport and scissor are dynamic in the pipelines made here, so they need values before the
  // first draw. The default covers the whole target, with depth from 0 to 1.
  set_flipped_viewport(cmd->vk, Gpu_Viewport{0, 0, float(w), float(h), 0, 1});
  const VkRect2D scissor{{0, 0}, {w, h}};
  vkCmdSetScissor(cmd->vk, 0, 1, &scissor);
  // Set last, because draw, bind and end calls test it to see whether the pass is really open.
  cmd->in_render_pass = true;
  return &p;
}

// Must come before the first draw of a pass. Buffers, samplers and uniforms may be set before or
// after it.
void gpu_bind_graphics_pipeline(Gpu_Render_Pass* pass, Gpu_Pipeline* pipeline) {
  if (!pass || !pass->cmd->in_render_pass || !pipeline) {
    set_error("bind pipeline: no open pass or no pipeline");
    return;
  }
  vkCmdBindPipeline(pass->cmd->vk, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
  pass->pipeline = pipeline;
  // The new pipeline may have another layout, which can invalidate the sets bound so far, so the
  // next draw binds samplers and uniforms again. The uniform data itself is not copied again if it
  // already lies in the current chunk.
  pass->samplers_dirty = true;
  pass->uniform_sets_dirty[0] = pass->uniform_sets_dirty[1] = true;
}

// Without an open pass the call is ignored and sets no error. The setting holds until the pass
// ends; the next pass starts with its full size again.
void gpu_set_viewport(Gpu_Render_Pass* pass, const Gpu_Viewport& viewport) {
  if (!pass || !pass->cmd->in_render_pass) return;
  set_flipped_viewport(pass->cmd->vk, viewport);
}

void gpu_set_scissor(Gpu_Render_Pass* pass, const Gpu_Rect& scissor) {
  if (!pass || !pass->cmd->in_render_pass) return;
  // Vulkan rejects negative offsets; clip the rectangle to the target's origin.
  int64_t x0 = std::max<int64_t>(scissor.x, 0), y0 = std::max<int64_t>(scissor.y, 0);
  // The right and bottom edges stay where they were, so clipping shortens the rectangle: x = -10
  // with width 100 becomes x = 0 with width 90. One lying wholly outside, such as x = -50 with
  // width 20, ends up with width 0 and nothing is drawn.
  int64_t x1 = std::max<int64_t>(int64_t(scissor.x) + scissor.w, x0);
  int64_t y1 = std::max<int64_t>(int64_t(scissor.y) + scissor.h, y0);
  const VkRect2D r{{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
  vkCmdSetScissor(pass->cmd->vk, 0, 1, &r);
}

// Binds the backings that are current at this moment. If a buffer is cycled afterwards, it has to
// be bound again for draws to see the new contents.
void gpu_bind_vertex_buffers(Gpu_Render_Pass* pass, uint32_t first_slot, const Gpu_Buffer_Binding* bindings,
                             uint32_t num_bindings) {
  if (!pass || !pass->cmd->in_render_pass || !bindings || first_slot + num_bindings > kGpuMaxVertexBuffers) {
    set_error("bind vertex buffers: bad arguments");
    return;
  }
  VkBuffer buffers[kGpuMaxVertexBuffers];
  VkDeviceSize offsets[kGpuMaxVertexBuffers];
  for (uint32_t i = 0; i < num_bindings; ++i) {
    if (!bindings[i].buffer) {
      set_error("bind vertex buffers: null buffer");
      return;
    }
    // Keeps the backing from being reused while this command buffer may still read it.
    note_use(pass->cmd, bindings[i].buffer->current);
    buffers[i] = bindings[i].buffer->current->buffer;
    offsets[i] = bindings[i].offset;
  }
  vkCmdBindVertexBuffers(pass->cmd->vk, first_slot, num_bindings, buffers, offsets);
}

void gpu_bind_index_buffer(Gpu_Render_Pass* pass, const Gpu_Buffer_Binding& binding) {
  if (!pass || !pass->cmd->in_render_pass || !binding.buffer) {
    set_error("bind index buffer: bad arguments");
    return;
  }
  note_use(pass->cmd, binding.buffer->current);
  // Indices are read as 32-bit values, so index data of another width would be misread.
  vkCmdBindIndexBuffer(pass->cmd->vk, binding.buffer->current->buffer, binding.offset, VK_INDEX_TYPE_UINT32);
}

// Only stores the bindings; prepare_draw sends them to Vulkan at the next draw. A null texture or
// sampler is accepted here and reported by a draw whose pipeline uses the slot.
void gpu_bind_fragment_samplers(Gpu_Render_Pass* pass, uint32_t first_slot,
                                const Gpu_Texture_Sampler_Binding* bindings, uint32_t num_bindings) {
  if (!pass || !pass->cmd->in_render_pass || !bindings || first_slot + num_bindings > kGpuMaxFragmentSamplers) {
    set_error("bind samplers: bad arguments");
    return;
  }
  // The whole list is checked before the first slot is changed, so a refused call leaves the
  // earlier bindings as they were.
  for (uint32_t i = 0; i < num_bindings; ++i) {
    const Gpu_Texture* t = bindings[i].texture;
    if (t && !(t->usage & kGpuTextureUsageSampler)) {
      set_error("bind samplers: texture was not made for sampling");
      return;
    }
  }
  for (uint32_t i = 0; i < num_bindings; ++i) pass->samplers[first_slot + i] = bindings[i];
  pass->samplers_dirty = true;
}

// A draw that cannot be prepared is left out and the pass goes on; the reason is in
// gpu_last_error().
void gpu_draw_primitives(Gpu_Render_Pass* pass, uint32_t num_vertices, uint32_t num_instances, uint32_t first_vertex,
                         uint32_t first_instance) {
  if (!prepare_draw(pass)) return;
  vkCmdDraw(pass->cmd->vk, num_vertices, num_instances, first_vertex, first_instance);
}

// Checks and skips like gpu_draw_primitives. The vertex offset is signed and is added to each
// index before the vertex is fetched.
void gpu_draw_indexed_primitives(Gpu_Render_Pass* pass, uint32_t num_indices, uint32_t num_instances,
                                 uint32_t first_index, int32_t vertex_offset, uint32_t first_instance) {
  if (!prepare_draw(pass)) return;
  vkCmdDrawIndexed(pass->cmd->vk, num_indices, num_instances, first_index, vertex_offset, first_instance);
}

// Closes the pass and returns its targets to their resting layouts, so they can be sampled or
// copied next. Also called by submit() for a pass left open; a second call does nothing.
void gpu_end_render_pass(Gpu_Render_Pass* pass) {
  if (!pass || !pass->cmd || !pass->cmd->in_render_pass) return;
  Gpu_Command_Buffer* c = pass->cmd;
  vkCmdEndRendering(c->vk);
  for (Texture_Object* t : pass->targets) {
    // Must name the layouts gpu_begin_render_pass put the targets in; the aspect tells depth from
    // colour. If one side changes, the other has to follow.
    const VkImageLayout used = (t->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                                       : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    transition(c->vk, t, used, t->resting);
  }
  pass->targets.clear();
  c->in_render_pass = false;
}
