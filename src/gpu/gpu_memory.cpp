// Device memory for buffers and images: 32 MiB blocks shared through a range
// allocator (drivers cap the number of separate allocations, and terrain
// alone keeps thousands of buffers alive); large requests get their own.
#include <algorithm>

#include "gpu/gpu_internal.h"

namespace gpu_detail {

namespace {

constexpr uint64_t kBlockSize = 32ull << 20;

bool find_type(const Gpu_Device* d, uint32_t bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
               uint32_t* out) {
  const VkPhysicalDeviceMemoryProperties& mp = d->memory_properties;
  for (int pass = 0; pass < 2; ++pass) {
    const VkMemoryPropertyFlags want = pass == 0 ? (required | preferred) : required;
    for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
      if (!(bits & (1u << i))) continue;
      if ((mp.memoryTypes[i].propertyFlags & want) == want) {
        *out = i;
        return true;
      }
    }
  }
  return false;
}

Mem_Block* new_block(Gpu_Device* d, uint32_t type, bool linear, uint64_t size, bool dedicated) {
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = size;
  ai.memoryTypeIndex = type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkResult r = vkAllocateMemory(d->device, &ai, nullptr, &memory);
  if (r != VK_SUCCESS) {
    vk_fail(d, "vkAllocateMemory", r);
    return nullptr;
  }
  auto block = std::make_unique<Mem_Block>();
  block->memory = memory;
  block->type_index = type;
  block->linear = linear;
  block->dedicated = dedicated;
  range_init(block->ranges, size);
  if (d->memory_properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* p = nullptr;
    r = vkMapMemory(d->device, memory, 0, VK_WHOLE_SIZE, 0, &p);
    if (r != VK_SUCCESS) {
      vkFreeMemory(d->device, memory, nullptr);
      vk_fail(d, "vkMapMemory", r);
      return nullptr;
    }
    block->mapped = static_cast<uint8_t*>(p);
  }
  d->blocks.push_back(std::move(block));
  return d->blocks.back().get();
}

void free_block(Gpu_Device* d, Mem_Block* b) {
  if (b->mapped) vkUnmapMemory(d->device, b->memory);
  vkFreeMemory(d->device, b->memory, nullptr);
  auto it = std::find_if(d->blocks.begin(), d->blocks.end(), [&](const auto& p) { return p.get() == b; });
  if (it != d->blocks.end()) d->blocks.erase(it);
}

}  // namespace

bool mem_alloc(Gpu_Device* d, const VkMemoryRequirements& req, Mem_Use use, bool linear, Allocation* out) {
  VkMemoryPropertyFlags required = 0, preferred = 0;
  switch (use) {
    case Mem_Use::Gpu:
      preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      break;
    case Mem_Use::Upload:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      break;
    case Mem_Use::Download:
      required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      break;
  }
  uint32_t type = 0;
  if (!find_type(d, req.memoryTypeBits, required, preferred, &type)) return set_error("no suitable GPU memory type");

  Mem_Block* block = nullptr;
  uint64_t offset = 0;
  // In a shared block the bytes up to the next multiple of the alignment go
  // with the request: the next request of that alignment then starts right
  // after it, where a sliver left free would lengthen every later search.
  uint64_t size = req.alignment > 1 ? (req.size + req.alignment - 1) & ~(req.alignment - 1) : req.size;
  if (size <= kBlockSize / 4) {
    for (auto& b : d->blocks) {
      if (b->dedicated || b->type_index != type || b->linear != linear) continue;
      if (range_alloc(b->ranges, size, req.alignment, &offset)) {
        block = b.get();
        break;
      }
    }
    if (!block) {
      block = new_block(d, type, linear, kBlockSize, false);
      if (block && !range_alloc(block->ranges, size, req.alignment, &offset)) return set_error("GPU memory block too small");
    }
  }
  if (!block) {
    // A big request, or no room for another shared block: memory of its own.
    size = req.size;
    block = new_block(d, type, linear, size, true);
    if (!block) return false;
    range_alloc(block->ranges, size, 1, &offset);
  }
  out->block = block;
  out->offset = offset;
  out->size = size;
  out->mapped = block->mapped ? block->mapped + offset : nullptr;
  return true;
}

void mem_free(Gpu_Device* d, Allocation& a) {
  Mem_Block* b = a.block;
  if (!b) return;
  range_free(b->ranges, a.offset, a.size);
  a = Allocation{};
  if (!range_empty(b->ranges)) return;
  if (b->dedicated) {
    free_block(d, b);
    return;
  }
  // An emptied shared block goes back to the driver unless it is the last of
  // its kind: churn within a single block then never reallocates it.
  for (auto& o : d->blocks) {
    if (o.get() != b && !o->dedicated && o->type_index == b->type_index && o->linear == b->linear) {
      free_block(d, b);
      return;
    }
  }
}

void mem_destroy_all(Gpu_Device* d) {
  for (auto& b : d->blocks) {
    if (b->mapped) vkUnmapMemory(d->device, b->memory);
    vkFreeMemory(d->device, b->memory, nullptr);
  }
  d->blocks.clear();
}

}  // namespace gpu_detail
