/*
 * Repairs, inspects and updates an installation from the command line. run_update first settles an
 * interrupted install, then prints the report that health gathers by counting asset files and
 * asking the installed game for its version, and last takes a newer release through check,
 * download and install. Missing files are reported but do not stop the update. The steps after the
 * report talk to each other through the shared update status: each leaves a state and a message,
 * and run_update decides by them what to print and return.
 */
#include "update/updater_health.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/core_log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "update/updater.h"
#include "update/updater_http.h"
#include "update/updater_install.h"

namespace {

std::mutex g_prefix_lock;
std::string g_asset_prefix;

// Lines are cut at 1023 bytes. The arguments go straight to snprintf, so a std::string must be
// passed as its c_str().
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
  // The overall result is only ever lowered here, so a later good item cannot hide an earlier bad
  // one.
  if (!ok) report.ok = false;
}

int count_files(const std::string& dir, std::string_view suffix,
                const std::function<bool(const std::string& path)>& valid) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st{};
    // Empty files do not count, and `valid` runs last, so it is called only for files that have
    // content.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0 && (!valid || valid(path))) ++count;
  }
  ::closedir(d);
  return count;
}

bool spirv_module(std::string_view bytes) {
  constexpr uint32_t kMagic = 0x07230203;
  constexpr size_t kHeaderWords = 5;
  if (bytes.size() % 4 != 0 || bytes.size() / 4 <= kHeaderWords) return false;
  const auto word = [&](size_t i, bool swapped) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      const uint32_t byte = uint8_t(bytes[i * 4 + size_t(swapped ? 3 - b : b)]);
      w |= byte << (8 * b);
    }
    return w;
  };
  // The magic number tells the byte order: a file that starts 03 02 23 07 reads straight, one that
  // starts 07 23 02 03 reads swapped. All later words are read the same way.
  const bool swapped = word(0, true) == kMagic;
  if (word(0, swapped) != kMagic) return false;
  const uint32_t version = word(1, swapped);
  // The major version is in bits 16 to 23 and the minor in bits 8 to 15, the rest being zero:
  // 0x00010600 is 1.6, the highest accepted.
  if ((version & 0xFF0000FFu) != 0 || version >> 16 != 1 || (version >> 8 & 0xFF) > 6) return false;
  if (word(3, swapped) == 0 || word(4, swapped) != 0) return false;  // id bound, reserved
  // Each instruction's first word holds its length in words.
  const size_t words = bytes.size() / 4;
  for (size_t i = kHeaderWords; i < words;) {
    const size_t length = word(i, swapped) >> 16;
    // A length of 0 would keep the loop in place for ever, and one beyond the words left would run
    // past the end. A first word of 0x00020011 has length 2, so the walk moves on two words.
    if (length == 0 || length > words - i) return false;
    i += length;
  }
  return true;
}

bool spirv_file(const std::string& path) {
  // Our largest shader is a few kilobytes; a module over this is not one.
  constexpr size_t kMaxShaderBytes = size_t(16) << 20;
  const std::optional<std::string> bytes = fs_util::read_file(path, kMaxShaderBytes + 1);
  // A file of exactly the limit may pass; one byte more is refused.
  return bytes && bytes->size() <= kMaxShaderBytes && spirv_module(*bytes);
}

std::string installed_game_version() {
  const std::string dir = install_dir();
  if (dir.empty()) return {};
  const std::string game = dir + "/" + kGameProgram;
  if (!fs_util::file_exists(game)) return {};
  const std::optional<std::string> out = program_output({game, "--version"}, 4096, 10);
  const std::string prefix = std::string(kGameProgram) + " v";
  // One line: the program's name and version, then whatever a build adds
  // after white space ("qiv-talvor v0.183.4 (test build)").
  if (!out || !out->starts_with(prefix) || !out->ends_with("\n") || out->find('\n') != out->size() - 1) return {};
  std::string_view version(*out);
  // One byte less than the prefix is removed to keep the "v": "qiv-talvor v0.183.4 (test build)"
  // becomes "v0.183.4 (test build)", and the cut at white space leaves "v0.183.4".
  version.remove_prefix(prefix.size() - 1);  // from the "v"
  version = version.substr(0, version.find_first_of(" \t\r\n"));
  // A version text as the release list has it: "v", a digit, and no more
  // than the status block keeps.
  if (version.size() < 2 || version.size() > 31 || version[1] < '0' || version[1] > '9') return {};
  for (const char c : version) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '+' || c == '_';
    if (!ok) return {};
  }
  return std::string(version);
}

std::string join_root(std::string_view root, std::string_view path) {
  // No separator is added, so a root that is not empty must bring its own closing slash. An empty
  // root leaves the path relative to the working directory.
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
    // HOME /home/al turns /home/al/games into ~/games. With HOME "/" nothing is cut, since the
    // leading slash is needed after the "~".
    return "~" + dir.substr(home == "/" ? 0 : home.size());
  }
  return dir;
}

Health_Report health() {
  Health_Report r;
  const std::string root = asset_prefix();
  const int shaders = count_files(join_root(root, "assets/shaders"), ".spv", spirv_file);
  // Only shaders have their content checked; for the other kinds a file that is not empty is
  // enough. More files than the minimum are fine.
  add(r, "shaders", shaders >= 12, format("%d compiled", shaders));
  const int models = count_files(join_root(root, "assets/models"), ".glb");
  add(r, "models", models >= 5, format("%d meshes", models));
  const int levels = count_files(join_root(root, "assets/levels"), ".kvl");
  add(r, "levels", levels >= 1, format("%d mine levels", levels));
  const int fonts = count_files(join_root(root, "assets/fonts"), ".ttf");
  add(r, "fonts", fonts >= 1, format("%d font%s", fonts, fonts == 1 ? "" : "s"));
  const std::string dir = install_dir();
  const bool bundled = !dir.empty() && fs_util::file_exists(dir + "/libSDL2-2.0.so.0");
  // For information only: either answer passes, so this item cannot fail the report.
  add(r, "libraries", true, bundled ? "bundled" : "system");
  r.game_version = installed_game_version();
  add(r, "game", !r.game_version.empty(), r.game_version.empty() ? "no answer" : r.game_version);
  return r;
}

bool run_update() {
  // A killed install is finished or undone before the files are counted,
  // and what it left in the temporary folder goes.
  finish_interrupted_install(install_dir());
  remove_abandoned_work_dirs();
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
  // Runs on this thread, unlike start_check, so the outcome is settled when the switch reads the
  // state.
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
      // Only the state is exchanged, which leaves the message in place until download_now reports.
      // Any state but Verified afterwards counts as a failed download.
      update_status().state.exchange(Update_State::Downloading);
      download_now();
      if (update_state() != Update_State::Verified) {
        // A failed transfer's message already says "download failed" and why.
        const std::string message = update_message();
        err_line(message.starts_with("download failed") ? message : "download failed: " + message);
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
    // Reached only if the state is none of the three outcomes that check_now ends in.
    default:
      err_line("unexpected update state");
      return false;
  }
}
