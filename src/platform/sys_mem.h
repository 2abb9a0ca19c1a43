// Kernel memory files, the resident-memory label, the machine's memory
// figures and the switch of the Vulkan loader to the software driver. What
// they mean for the program (the software profile, its log lines) is decided
// above this layer, in core/software_profile.
#pragma once

#include <cstdint>
#include <string>

// The number after `key` on the first line of `path` that begins with `key`;
// -1 when the file cannot be read, no line begins with it, or the number does not read.
int64_t proc_kb_field(const std::string& path, const std::string& key);

// "RSS %d MB" from /proc/self/status, or "RSS ?".
std::string rss_label();
std::string rss_label_from(const std::string& status_path);

// Total and available memory in whole MB ("MemTotal:" and "MemAvailable:"
// of a meminfo file); -1 for a figure that cannot be read.
struct Memory_Figures {
  int64_t total_mb = -1;
  int64_t available_mb = -1;
};
Memory_Figures memory_figures(const std::string& meminfo_path);

// Points the Vulkan loader at Mesa's lavapipe when one of its driver files
// exists and returns that file; "" when there is none (the loader keeps its
// own driver choice).
std::string vulkan_loader_use_lavapipe();
