/*
 * Turns the machine's memory figures into the global software_profile flag and, separately, points
 * the Vulkan loader at lavapipe, logging why.
 */
#include "core/software_profile.h"

#include "core/app_globals.h"
#include "core/core_log.h"
#include "platform/sys_mem.h"

void memory_profile_apply(const std::string& meminfo_path) {
  const Memory_Figures m = memory_figures(meminfo_path);
  if (software_profile) return;
  // A negative figure means unknown and fails both tests. 4096 MB in total with 700 MB available
  // misses this branch but is caught by the next one.
  if (m.total_mb >= 0 && m.total_mb <= 4095) {
    software_profile = true;
    LOG_WARN("small machine: {} MB of RAM — software-rendering profile engaged", m.total_mb);
  } else if (m.available_mb >= 0 && m.available_mb < 768) {
    software_profile = true;
    LOG_WARN("memory critical: {} MB available of {} MB — software-rendering profile engaged", m.available_mb,
             m.total_mb);
  }
}

void force_software_vulkan() {
  const std::string driver = vulkan_loader_use_lavapipe();
  if (!driver.empty()) {
    LOG_INFO("--gpu=software: forcing Mesa lavapipe ({})", driver);
    return;
  }
  // No lavapipe here: the loader keeps its own driver choice.
  LOG_INFO("--gpu=software: no Mesa lavapipe driver file found; the Vulkan loader picks the driver; software profile engaged");
}
