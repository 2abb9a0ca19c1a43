/*
 * Reads figures out of the kernel's "key: number kB" text files and points the Vulkan loader at a
 * software driver file. The memory label and the memory figures both go through proc_kb_field and
 * turn its kB into whole MB, with a negative number standing for "not readable" throughout. The
 * driver switch is separate and works through the process environment, so it has to run before the
 * loader reads its variables.
 */
#include "platform/sys_mem.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/fs.h"

static std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

int64_t proc_kb_field(const std::string& path, const std::string& key) {
  auto text = fs_util::read_file(path);
  if (!text) return -1;
  std::string_view rest(*text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // On a last line without a newline `nl` is npos: substr takes the whole remainder, and `rest`
    // becomes empty, which ends the loop.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line with the key decides. If its number is bad the result is -1, and later lines
    // are not tried.
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = trim(line.substr(key.size()));
    // Cuts off the unit: "VmRSS:", a tab and "123456 kB" leave "123456".
    size_t blank = value.find_first_of(" \t");
    if (blank != std::string_view::npos) value = value.substr(0, blank);
    if (value.empty()) return -1;
    std::string num(value);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(num.c_str(), &end, 10);
    // Refuses a number out of range (errno), one without digits, and one with text stuck to it,
    // such as "12x".
    if (errno != 0 || end == num.c_str() || *end != '\0') return -1;
    return v;
  }
  return -1;
}

std::string rss_label_from(const std::string& status_path) {
  int64_t kb = proc_kb_field(status_path, "VmRSS:");
  if (kb < 0) return "RSS ?";
  // Whole MB, rounded down: 123456 kB gives "RSS 120 MB".
  return "RSS " + std::to_string(kb / 1024) + " MB";
}

std::string rss_label() { return rss_label_from("/proc/self/status"); }

Memory_Figures memory_figures(const std::string& meminfo_path) {
  Memory_Figures m;
  m.total_mb = proc_kb_field(meminfo_path, "MemTotal:");
  m.available_mb = proc_kb_field(meminfo_path, "MemAvailable:");
  // Only real figures are divided: -1 / 1024 is 0 in C++, which would turn "not readable" into "no
  // memory".
  if (m.total_mb >= 0) m.total_mb /= 1024;
  if (m.available_mb >= 0) m.available_mb /= 1024;
  return m;
}

std::string vulkan_loader_use_lavapipe() {
  static const char* const kCandidates[] = {
      "/usr/share/vulkan/icd.d/lvp_icd.json",
      "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
      "/usr/share/vulkan/icd.d/lvp_icd.aarch64.json",
      "/usr/local/share/vulkan/icd.d/lvp_icd.json",
      "/usr/local/share/vulkan/icd.d/lvp_icd.x86_64.json",
  };
  for (const char* path : kCandidates) {
    if (!fs_util::file_exists(path)) continue;
    // Both variables are set because loaders differ in which name they know; the 1 replaces a
    // value already in the environment.
    setenv("VK_ICD_FILENAMES", path, 1);
    setenv("VK_DRIVER_FILES", path, 1);
    return path;
  }
  return {};
}
