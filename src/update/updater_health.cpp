#include "update/updater_health.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/core_log.h"
#include "platform/fs.h"
#include "update/updater.h"
#include "update/updater_http.h"
#include "update/updater_install.h"

namespace {

std::mutex g_prefix_lock;
std::string g_asset_prefix;

std::string format(const char* fmt, auto... args) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, args...);
  return line;
}

}  // namespace

void set_asset_prefix(std::string_view prefix) {
  std::lock_guard<std::mutex> lock(g_prefix_lock);
  g_asset_prefix = prefix;
}

std::string asset_prefix() {
  std::lock_guard<std::mutex> lock(g_prefix_lock);
  return g_asset_prefix;
}

void add(Health_Report& report, std::string_view name, bool ok, std::string_view detail) {
  report.items.push_back(Health_Item{std::string(name), std::string(detail), ok});
  if (!ok) report.ok = false;
}

int count_files(const std::string& dir, std::string_view suffix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    struct stat st{};
    if (::stat((dir + "/" + std::string(name)).c_str(), &st) == 0 && st.st_size > 0) ++count;
  }
  ::closedir(d);
  return count;
}

std::string join_root(std::string_view root, std::string_view path) {
  return std::string(root) + std::string(path);
}

std::string install_dir_display() {
  const std::string dir = install_dir();
  if (dir.empty()) return "(development tree)";
  const char* home_env = std::getenv("HOME");
  std::string home = home_env ? home_env : "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Only a whole folder name counts: HOME /home/al is no prefix of /home/alice.
  if (!home.empty() && dir.compare(0, home.size(), home) == 0 &&
      (dir.size() == home.size() || dir[home.size()] == '/' || home == "/")) {
    return "~" + dir.substr(home == "/" ? 0 : home.size());
  }
  return dir;
}

Health_Report health() {
  Health_Report r;
  const std::string root = asset_prefix();
  const int shaders = count_files(join_root(root, "assets/shaders"), ".spv");
  add(r, "shaders", shaders >= 12, format("%d compiled", shaders));
  const int models = count_files(join_root(root, "assets/models"), ".glb");
  add(r, "models", models >= 5, format("%d meshes", models));
  const int levels = count_files(join_root(root, "assets/levels"), ".kvl");
  add(r, "levels", levels >= 1, format("%d mine levels", levels));
  const int fonts = count_files(join_root(root, "assets/fonts"), ".ttf");
  add(r, "fonts", fonts >= 1, format("%d font%s", fonts, fonts == 1 ? "" : "s"));
  const std::string dir = install_dir();
  const bool bundled = !dir.empty() && fs_util::file_exists(dir + "/libSDL2-2.0.so.0");
  add(r, "libraries", true, bundled ? "bundled" : "system");
  return r;
}

bool run_update() {
  // A killed install is finished or undone before the files are counted.
  finish_interrupted_install(install_dir());
  out_line(format("qiv-talvor %s  (%s)", running_version().c_str(), install_dir_display().c_str()));
  const Health_Report report = health();
  for (const Health_Item& item : report.items) {
    out_line(format("  %-4s %-10s %s", item.ok ? "ok" : "MISS", item.name.c_str(), item.detail.c_str()));
  }
  if (!report.ok) err_line("game files are incomplete - re-run the installer to repair");
  if (!curl_available()) {
    err_line("curl not found - cannot check for updates");
    return false;
  }
  check_now();
  switch (update_state()) {
    case Update_State::Current:
      out_line("up to date: " + update_message());
      return true;
    case Update_State::Failed:
      err_line("update check failed: " + update_message());
      return false;
    case Update_State::Available: {
      out_line("update available: " + update_message());
      update_status().state.exchange(Update_State::Downloading);
      download_now();
      if (update_state() != Update_State::Verified) {
        err_line("download failed: " + update_message());
        return false;
      }
      out_line("verified; installing...");
      if (apply()) {
        out_line("installing " + update_version() + " into " + install_dir_display() +
                 " (this process exits so files can be replaced)");
        return true;
      }
      err_line("install failed: " + update_message());
      return false;
    }
    default:
      err_line("unexpected update state");
      return false;
  }
}
