// The software-rendering profile: when the machine's memory turns it on, and
// the switch to the software Vulkan driver, each with the log line that says
// why. The figures and the switch themselves are platform's.
#pragma once

#include <string>

// Reads total and available memory from `meminfo_path` and turns on
// software_profile for a small machine (4095 MB or less in total, or under
// 768 MB available), logging why. Does nothing when the profile is already on
// or the values are not known.
void memory_profile_apply(const std::string& meminfo_path = "/proc/meminfo");

// Points the Vulkan loader at Mesa's lavapipe when its driver file exists and
// logs the outcome. Does not set software_profile (callers do).
void force_software_vulkan();
