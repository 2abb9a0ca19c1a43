// Kernel memory files, the resident-memory label, the memory profile and the
// software Vulkan switch.
#pragma once

#include <cstdint>
#include <string>

// The number after `key` on the first line of `path` that begins with `key`;
// -1 when the file cannot be read, no line begins with it, or the number does not read.
int64_t proc_kb_field(const std::string& path, const std::string& key);

// "RSS %d MB" from /proc/self/status, or "RSS ?".
std::string rss_label();
std::string rss_label_from(const std::string& status_path);

// Reads total and available memory from `meminfo_path` and turns on
// software_profile for a small machine (4095 MB or less in total, or under
// 768 MB available), logging why. Does nothing when the profile is already on
// or the values are not known.
void memory_profile_apply(const std::string& meminfo_path = "/proc/meminfo");

// Points the Vulkan loader at Mesa's lavapipe when its driver file exists.
// Does not set software_profile (callers do).
void force_software_vulkan();
