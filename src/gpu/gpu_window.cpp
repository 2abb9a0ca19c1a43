// Windows: surfaces and swapchains over SDL2 windows, acquire and present.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>

#include "gpu/gpu_internal.h"

using namespace gpu_detail;

namespace {

// Frames a window may have on the GPU before acquiring waits for the oldest.
constexpr size_t kFramesInFlight = 2;

Window_State* find_window(Gpu_Device* d, SDL_Window* window) {
  for (auto& w : d->windows)
    if (w->window == window) return w.get();
  return nullptr;
}

// Destroys the views and present semaphores only; the images themselves belong to the swapchain.
// The GPU must be done with them, which the callers ensure by waiting for the device to go idle
// first.
void destroy_swapchain_objects(Gpu_Device* d, Window_State* w) {
  for (auto& t : w->images) vkDestroyImageView(d->device, t->view, nullptr);
  w->images.clear();
  for (VkSemaphore s : w->present_semaphores) vkDestroySemaphore(d->device, s, nullptr);
  w->present_semaphores.clear();
}

VkSemaphore new_binary_semaphore(Gpu_Device* d) {
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore s = VK_NULL_HANDLE;
  VkResult r = vkCreateSemaphore(d->device, &si, nullptr, &s);
  if (r != VK_SUCCESS) vk_fail(d, "vkCreateSemaphore", r);
  return s;
}

// A swapchain whose images or semaphores could not all be made is given up
// whole: the frame code indexes images and present semaphores together, so a
// short list must never survive. The next acquire tries again.
bool drop_partial_swapchain(Gpu_Device* d, Window_State* w) {
  // Views go before the swapchain that owns their images. The constant false lets a failing caller
  // return this call's result directly.
  destroy_swapchain_objects(d, w);
  if (w->swapchain) vkDestroySwapchainKHR(d->device, w->swapchain, nullptr);
  w->swapchain = VK_NULL_HANDLE;
  w->extent = {0, 0};
  w->needs_recreate = true;
  return false;
}

// (Re)creates the swapchain at the window's present size. A window with no
// area keeps no swapchain (and yields no textures) until it has one again.
bool create_swapchain(Gpu_Device* d, Window_State* w) {
  // In-flight frames may still use the old images.
  vkDeviceWaitIdle(d->device);
  collect(d);
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d->physical, w->surface, &caps);
  if (r != VK_SUCCESS) return vk_fail(d, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
  int dw = 0, dh = 0;
  SDL_Vulkan_GetDrawableSize(w->window, &dw, &dh);
  VkExtent2D extent = caps.currentExtent;
  // This width means the surface leaves the size to the swapchain, so SDL's drawable size is used
  // within the surface's limits. A drawable 5000 wide with a maximum of 4096 gives 4096.
  if (extent.width == UINT32_MAX) {
    extent.width = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(dw, 0)), caps.minImageExtent.width,
                                        caps.maxImageExtent.width);
    extent.height = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(dh, 0)), caps.minImageExtent.height,
                                         caps.maxImageExtent.height);
  }
  w->needs_recreate = false;
  // The drawable size is kept apart from the extent because acquire compares it with SDL's next
  // answer. Comparing a clamped extent instead would rebuild the swapchain on every frame.
  w->drawable_w = dw;
  w->drawable_h = dh;
  VkSwapchainKHR old = w->swapchain;
  // Having no area counts as success, so a true result does not promise a swapchain; acquire tests
  // the handle again before using it.
  if (extent.width == 0 || extent.height == 0 || dw <= 0 || dh <= 0) {
    destroy_swapchain_objects(d, w);
    if (old) vkDestroySwapchainKHR(d->device, old, nullptr);
    w->swapchain = VK_NULL_HANDLE;
    w->extent = {0, 0};
    return true;
  }
  // One image above the minimum leaves a spare while the others are held for display. A maximum of
  // 0 means no limit: minimum 2 gives 3 images, but with a maximum of 2 it stays 2.
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount > 0) count = std::min(count, caps.maxImageCount);
  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = w->surface;
  ci.minImageCount = count;
  ci.imageFormat = w->vk_format;
  ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  // Drawing to the image is required, while copying from or to it is requested only where the
  // surface offers it, since asking for an unsupported usage is invalid.
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                  (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
    // Without opaque, the lowest supported bit is taken: a mask of 0xA picks 0x2. The shift drops
    // the top bit after 32 steps, which makes the value 0 and ends the loop.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
      if (caps.supportedCompositeAlpha & bit) {
        ci.compositeAlpha = static_cast<VkCompositeAlphaFlagBitsKHR>(bit);
        break;
      }
    }
  }
  ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // waits for vertical blank; always offered
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = old;
  VkSwapchainKHR fresh = VK_NULL_HANDLE;
  r = vkCreateSwapchainKHR(d->device, &ci, nullptr, &fresh);
  // Passing the old swapchain retires it even when creation fails, so it and its objects are
  // destroyed before the result is looked at. The handle is cleared too, so a failure leaves null
  // behind and the next acquire builds again.
  destroy_swapchain_objects(d, w);
  if (old) vkDestroySwapchainKHR(d->device, old, nullptr);
  w->swapchain = VK_NULL_HANDLE;
  if (r != VK_SUCCESS) return vk_fail(d, "vkCreateSwapchainKHR", r);
  w->swapchain = fresh;
  w->extent = extent;

  uint32_t n = 0;
  // The first call asks for the count and the second fills the list. The driver may make more
  // images than the minimum requested, so the count comes from here.
  vkGetSwapchainImagesKHR(d->device, fresh, &n, nullptr);
  std::vector<VkImage> images(n);
  vkGetSwapchainImagesKHR(d->device, fresh, &n, images.data());
  for (uint32_t i = 0; i < n; ++i) {
    auto t = std::make_unique<Gpu_Texture>();
    t->device = d;
    // The image is borrowed from the swapchain; only the view made below is destroyed by this
    // file.
    t->image = images[i];
    t->format = w->format;
    t->vk_format = w->vk_format;
    t->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    t->usage = kGpuTextureUsageColorTarget;
    t->width = extent.width;
    t->height = extent.height;
    // Within the command buffer that acquired it the image rests as a colour target.
    t->resting = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    t->swapchain = true;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = images[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = w->vk_format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    r = vkCreateImageView(d->device, &vi, nullptr, &t->view);
    if (r != VK_SUCCESS) {
      vk_fail(d, "vkCreateImageView", r);
      return drop_partial_swapchain(d, w);
    }
    // Stored before the semaphore is made, so that a failure there still finds this view in the
    // list and destroys it.
    w->images.push_back(std::move(t));
    // There is one present semaphore per image rather than per frame: presentation may still be
    // waiting on it until the same image is acquired again.
    VkSemaphore s = new_binary_semaphore(d);
    if (!s) return drop_partial_swapchain(d, w);
    w->present_semaphores.push_back(s);
  }
  return true;
}

// Blocks, with no time limit, until the device's timeline semaphore reaches the serial. A serial
// already reached returns at once.
bool wait_serial(Gpu_Device* d, uint64_t serial) {
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &d->timeline;
  wi.pValues = &serial;
  VkResult r = vkWaitSemaphores(d->device, &wi, UINT64_MAX);
  if (r != VK_SUCCESS) return vk_fail(d, "vkWaitSemaphores", r);
  return true;
}

}  // namespace

namespace gpu_detail {

// Takes a window apart in dependency order: idle device, views and semaphores, swapchain, then the
// surface the swapchain was made from. The handles are tested first, so a window whose swapchain
// was never made can be passed in as well, as a failed claim does.
void window_destroy(Gpu_Device* d, Window_State* w) {
  vkDeviceWaitIdle(d->device);
  collect(d);
  destroy_swapchain_objects(d, w);
  if (w->swapchain) vkDestroySwapchainKHR(d->device, w->swapchain, nullptr);
  for (VkSemaphore s : w->free_acquire_semaphores) vkDestroySemaphore(d->device, s, nullptr);
  w->free_acquire_semaphores.clear();
  if (w->surface) vkDestroySurfaceKHR(d->instance, w->surface, nullptr);
  w->swapchain = VK_NULL_HANDLE;
  w->surface = VK_NULL_HANDLE;
}

// Records the change to the present layout for each swapchain image the command buffer acquired.
// It must come after the last drawing to those images, since they leave the colour target layout
// here. No later stage is named because the present semaphore orders what follows.
void window_before_submit(Gpu_Command_Buffer* cmd) {
  for (auto& use : cmd->swapchain_uses) {
    Gpu_Texture* t = use->window->images[use->image_index].get();
    image_barrier(cmd->vk, t->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE);
  }
}

// Adds one wait and one signal for each acquired image: the GPU work waits until the image has
// been handed over, and presentation waits until the work is done. The value 0 is ignored for
// binary semaphores. The present semaphore is looked up by image index, the same way
// window_present finds it.
void window_semaphores(Gpu_Command_Buffer* cmd, std::vector<VkSemaphoreSubmitInfo>& waits,
                       std::vector<VkSemaphoreSubmitInfo>& signals) {
  for (auto& use : cmd->swapchain_uses) {
    waits.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, use->acquire_semaphore, 0,
                     VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    signals.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                       use->window->present_semaphores[use->image_index], 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                       0});
  }
}

// Queues each acquired image for display. The submit that signals the present semaphores must
// already have been made, and the command buffer's serial must be set, since it is recorded here
// for the frame limit in acquire.
void window_present(Gpu_Device* d, Gpu_Command_Buffer* cmd) {
  for (auto& use : cmd->swapchain_uses) {
    Window_State* w = use->window;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &w->present_semaphores[use->image_index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &w->swapchain;
    pi.pImageIndices = &use->image_index;
    VkResult r = vkQueuePresentKHR(d->queue, &pi);
    // Neither result is reported as an error: the window has changed, and the flag makes the next
    // acquire rebuild the swapchain.
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
      w->needs_recreate = true;
    } else if (r != VK_SUCCESS) {
      vk_fail(d, "vkQueuePresentKHR", r);
      w->needs_recreate = true;
    }
    // Recorded even when presenting failed, because the submitted work still occupies the GPU and
    // counts as a frame in flight.
    w->frame_serials.push_back(cmd->serial);
  }
}

// Puts the acquire semaphores back in each window's pool. The GPU must have finished the command
// buffer by then, since a semaphore with a wait still pending cannot be given to another acquire.
void window_recycle(Gpu_Device*, Gpu_Command_Buffer* cmd) {
  for (auto& use : cmd->swapchain_uses) use->window->free_acquire_semaphores.push_back(use->acquire_semaphore);
  cmd->swapchain_uses.clear();
}

}  // namespace gpu_detail

// Makes a surface, checks that this GPU can present to it, picks a format and builds the first
// swapchain. The window joins the device's list only when all of that has worked. On an earlier
// return the state object frees itself but not its Vulkan handles, so the failure paths destroy
// those by hand.
bool gpu_claim_window(Gpu_Device* device, SDL_Window* window) {
  if (!device || !window) return set_error("claim: no device or window");
  if (find_window(device, window)) return set_error("claim: the window is already claimed");
  if (!device->has_swapchain_extension) return set_error("claim: this GPU cannot present to windows");
  auto w = std::make_unique<Window_State>();
  w->window = window;
  if (!SDL_Vulkan_CreateSurface(window, device->instance, &w->surface)) {
    return set_error(std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError());
  }
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(device->physical, device->queue_family, w->surface, &supported);
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(device->physical, w->surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(device->physical, w->surface, &n, formats.data());
  // The outer loop sets the preference: BGRA wins even if the surface lists RGBA first. Once a
  // format is set, the last condition keeps later matches from replacing it.
  for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
    for (const auto& f : formats) {
      if (f.format == want && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR && !w->vk_format) {
        w->vk_format = want;
        w->format = want == VK_FORMAT_B8G8R8A8_UNORM ? Gpu_Texture_Format::B8G8R8A8_UNORM
                                                     : Gpu_Texture_Format::R8G8B8A8_UNORM;
      }
    }
  }
  if (!supported || !w->vk_format) {
    vkDestroySurfaceKHR(device->instance, w->surface, nullptr);
    return set_error(supported ? "claim: the window offers no 8-bit RGBA swapchain format"
                               : "claim: the GPU cannot present to this window");
  }
  if (!create_swapchain(device, w.get())) {
    // The text is copied before the teardown, so the reason reported is the one from creating the
    // swapchain.
    const std::string reason = gpu_last_error();
    window_destroy(device, w.get());
    return set_error(reason);
  }
  device->windows.push_back(std::move(w));
  return true;
}

void gpu_release_window(Gpu_Device* device, SDL_Window* window) {
  if (!device) return;
  for (auto it = device->windows.begin(); it != device->windows.end(); ++it) {
    if ((*it)->window == window) {
      window_destroy(device, it->get());
      // Erasing invalidates the iterator, so the function returns at once. A window that was never
      // claimed falls through the loop with no effect.
      device->windows.erase(it);
      return;
    }
  }
}

Gpu_Texture_Format gpu_get_swapchain_texture_format(Gpu_Device* device, SDL_Window* window) {
  Window_State* w = device ? find_window(device, window) : nullptr;
  return w ? w->format : Gpu_Texture_Format::INVALID;
}

// Gives the command buffer the window's next image to draw to. False is an error; true with a null
// texture means there is nothing to draw this time, so callers must test both. The outputs are
// cleared first, so each early return leaves them null and zero.
bool gpu_wait_and_acquire_swapchain_texture(Gpu_Command_Buffer* cmd, SDL_Window* window, Gpu_Texture** texture,
                                            uint32_t* width, uint32_t* height) {
  if (texture) *texture = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (!cmd || !texture) return set_error("acquire: no command buffer");
  Gpu_Device* d = cmd->device;
  Window_State* w = find_window(d, window);
  if (!w) return set_error("acquire: the window is not claimed");
  for (const auto& use : cmd->swapchain_uses)
    if (use->window == w) return set_error("acquire: this command buffer already holds the window's texture");
  // A minimised or hidden window, or one with no area, shows nothing.
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return true;
  int dw = 0, dh = 0;
  SDL_Vulkan_GetDrawableSize(window, &dw, &dh);
  if (dw <= 0 || dh <= 0) return true;

  // Drops finished frames and, at the limit, waits for the oldest. With serials 7 and 8 queued and
  // 6 completed, the two entries reach the limit of 2, so it waits for 7 and removes it; 8 may
  // stay in flight.
  while (!w->frame_serials.empty() && (w->frame_serials.front() <= d->completed || w->frame_serials.size() >= kFramesInFlight)) {
    if (!wait_serial(d, w->frame_serials.front())) return false;
    w->frame_serials.pop_front();
    collect(d);
  }
  if (w->needs_recreate || !w->swapchain || w->drawable_w != dw || w->drawable_h != dh) {
    if (!create_swapchain(d, w)) return false;
  }
  // An out-of-date swapchain is rebuilt and tried once more. If the second try is out of date too,
  // the loop ends after another rebuild and the caller gets true with no texture.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!w->swapchain) return true;
    VkSemaphore sem = VK_NULL_HANDLE;
    // The image index is known only after the acquire, so its semaphore cannot be chosen by image;
    // any free one from the pool will do.
    if (!w->free_acquire_semaphores.empty()) {
      sem = w->free_acquire_semaphores.back();
      w->free_acquire_semaphores.pop_back();
    } else {
      sem = new_binary_semaphore(d);
      if (!sem) return false;
    }
    uint32_t index = 0;
    VkResult r = vkAcquireNextImageKHR(d->device, w->swapchain, UINT64_MAX, sem, VK_NULL_HANDLE, &index);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
      if (r == VK_SUBOPTIMAL_KHR) w->needs_recreate = true;  // usable now, rebuilt next frame
      auto use = std::make_unique<Swapchain_Use>();
      use->window = w;
      // The index and semaphore are kept with the command buffer, because the submit, the present
      // and the recycling later all need them.
      use->image_index = index;
      use->acquire_semaphore = sem;
      cmd->swapchain_uses.push_back(std::move(use));
      Gpu_Texture* t = w->images[index].get();
      // The previous contents are not kept; the wait on `sem` (all stages)
      // orders this change after the presentation engine is done.
      image_barrier(cmd->vk, t->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
      *texture = t;
      if (width) *width = w->extent.width;
      if (height) *height = w->extent.height;
      return true;
    }
    // Not signalled: the semaphore can be used again at once.
    w->free_acquire_semaphores.push_back(sem);
    if (r != VK_ERROR_OUT_OF_DATE_KHR) return vk_fail(d, "vkAcquireNextImageKHR", r);
    if (!create_swapchain(d, w)) return false;
  }
  return true;
}
