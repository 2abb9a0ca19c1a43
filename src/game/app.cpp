/*
 * Runs the program from its arguments to its exit code. The arguments fill an App, which then
 * picks one road: version, bot, update, headless checks or the windowed game. The roads part in
 * that order, and each starts only what it needs: version and bot return before SDL starts, the
 * updater before a GPU device is opened. The last two share the device, which is destroyed before
 * SDL shuts down.
 */
#include "game/app.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/app_globals.h"
#include "core/core_assets.h"
#include "core/core_log.h"
#include "core/core_rand.h"
#include "core/software_profile.h"
#include "core/text_format.h"
#include "gpu/gpu.h"
#include "net/net_bot.h"
#include "platform/sys_mem.h"
#include "update/updater.h"
#include "update/updater_health.h"

namespace {

// The copy supplies the terminating zero strtod needs, which a view does not promise. Text after a
// number is ignored, so "12abc" gives 12, while "abc" gives 0.
double parse_f64_or_zero(std::string_view s) {
  std::string t(s);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) return 0.0;
  return v;
}

// Takes exactly three comma-separated numbers; with any other count the position keeps its earlier
// value. An empty part counts as zero: "5,,7" gives 5, 0, 7.
void parse_at(App& app, std::string_view value) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    parts.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3) return;
  for (int i = 0; i < 3; ++i) app.at[i] = parse_f64_or_zero(parts[i]);
}

// Writes `out` only on a match, so the option chain can try one prefix after another on live App
// fields without disturbing them.
bool take_prefix(std::string_view arg, std::string_view prefix, std::string& out) {
  if (arg.substr(0, prefix.size()) != prefix) return false;
  out = std::string(arg.substr(prefix.size()));
  return true;
}

// An argument no option matches is passed over, with one line naming it (a
// mistyped option would otherwise change nothing without a word). Only the
// text up to its first "=" is named: what follows may be a password.
void unknown_argument(std::string_view a) {
  const size_t eq = a.find('=');
  const std::string_view named = eq == std::string_view::npos ? a : a.substr(0, eq + 1);
  err_line(std::string(kProgramName) + ": ignoring unknown argument " + quoted_text(named) +
           (eq == std::string_view::npos ? "" : " (its value not shown)"));
}

}  // namespace

// Arguments apply from left to right, so a repeated option keeps its last value. The empty
// branches below are complete: take_prefix has already stored the value in its condition.
Parse_Result app_parse_args(App& app, std::span<const char* const> args) {
  for (const char* raw : args) {
    std::string_view a(raw ? raw : "");
    std::string v;
    if (a == "--headless") {
      app.headless = true;
    } else if (take_prefix(a, "--shot=", app.shot)) {
    } else if (take_prefix(a, "--gate=", app.gate)) {
    } else if (take_prefix(a, "--manifest=", app.manifest)) {
      // Of --manifest and --system the later one wins. The flag marks the built-in path, which
      // app_main still has to resolve against the asset folder; a path given by hand is used as it
      // stands.
      app.manifest_is_demo = false;
    } else if (a == "--system") {
      app.manifest = kDemoManifest;
      app.manifest_is_demo = true;
    } else if (take_prefix(a, "--connect=", app.server)) {
    } else if (a == "--windowed") {
      app.windowed = true;
    } else if (a == "--update") {
      app.update = true;
    } else if (a == "--skip-launcher") {
      // accepted, changes nothing
    } else if (take_prefix(a, "--launched=", app.launched)) {
    } else if (take_prefix(a, "--architect=", app.architect)) {
    } else if (take_prefix(a, "--dive-level=", app.dive_level)) {
    } else if (a == "--shell") {
      app.shell = true;
    } else if (take_prefix(a, "--script=", app.script)) {
    } else if (take_prefix(a, "--player=", app.player)) {
    } else if (take_prefix(a, "--password=", app.password)) {
    } else if (take_prefix(a, "--mode=", app.mode)) {
    } else if (a == "--bot") {
      app.bot = true;
    } else if (a == "--bot-race") {
      app.bot = true;
      app.bot_race = true;
    } else if (take_prefix(a, "--at=", v)) {
      parse_at(app, v);
    } else if (a == "--gpu=software") {
      force_software_vulkan();
      software_profile = true;
    } else if (a == "--version") {
      if (app.mode.empty()) app.mode = "open";
      // Returns at once, so arguments after this one are not read.
      return Parse_Result::Version;
    } else {
      unknown_argument(a);
    }
  }
  if (app.mode.empty()) app.mode = "open";
  return Parse_Result::Run;
}

int bot_run(App& app) {
  Bot_Options options;
  options.server = app.server;
  options.player = app.player;
  options.mode = app.mode;
  options.race = app.bot_race;
  options.at = {app.at[0], app.at[1], app.at[2]};
  return bot_run(options);
}

// A copy that is not installed always starts. An installed one needs the launch token, either from
// --launched or from the environment; `env_token` is null when the variable is not set.
bool launch_gate_allows(const App& app, bool installed, const char* env_token) {
  if (!installed) return true;
  const std::string_view token = QIV_LAUNCH_TOKEN;
  if (app.launched == token) return true;
  if (env_token && std::string_view(env_token) == token) return true;
  return false;
}

// Opens the device through `create`, or through the GPU library when `create` is empty. Null means
// both the first attempt and any retry failed.
Gpu_Device* open_gpu_device(const std::function<Gpu_Device*()>& create) {
  auto attempt = [&] { return create ? create() : gpu_create_device(kGpuShaderFormatSpirv, false, nullptr); };
  Gpu_Device* device = attempt();
  // With the software profile already on, a second attempt would only repeat the first, so there
  // is one retry at most.
  if (!device && !software_profile) {
    LOG_WARN("CreateGPUDevice: {} — retrying on software Vulkan (lavapipe)", gpu_last_error());
    force_software_vulkan();
    // Set before the retry, as later code reads this flag to learn that the software profile
    // applies.
    software_profile = true;
    device = attempt();
  }
  if (!device) LOG_FATAL("CreateGPUDevice: {}", gpu_last_error());
  return device;
}

int app_main(int argc, char** argv, int (*headless_road)(App& app)) {
  qlog::init();
  // A process-wide generator seeded from the secure source; the procedural
  // streams never use it (they carry their own seeds).
  uint64_t seed[2] = {0, 0};
  // Without the secure source the performance counter still makes the seed vary between runs.
  if (!secure_random_bytes(seed, sizeof seed)) seed[0] = static_cast<uint64_t>(SDL_GetPerformanceCounter());
  // The cast keeps the low 32 bits, so the result mixes the low half of the first word with the
  // high half of the second.
  std::srand(static_cast<unsigned>(seed[0] ^ (seed[1] >> 32)));

  App app;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  if (app_parse_args(app, args) == Parse_Result::Version) {
    out_line(std::string(kProgramName) + " " + kProgramVersion);
    return 0;
  }

  if (app.bot) {
    if (app.player.empty()) app.player = "pilot";
    return bot_run(app);
  }

  // The headless checks and the updater never open a window; SDL's video
  // start-up would fail on a machine without a display, so they use the
  // display-less driver.
  if (app.headless || app.update) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  bool sdl_ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) == 0;
  if (!sdl_ok && (app.headless || app.update)) {
    // The driver hint is read during SDL_Init, so it has to be set before each try. The windowed
    // game gets no second driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    sdl_ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) == 0;
  }
  if (!sdl_ok) {
    LOG_FATAL("SDL_Init: {}", SDL_GetError());
    return 1;
  }

  assets_locate();
  // Resolved only now because the asset folder has to be located first.
  if (app.manifest_is_demo) app.manifest = asset_path(kDemoManifest);

  if (app.update) {
    set_running_version(kProgramVersion);
    // The health report counts the files where the game takes its assets
    // from, wherever it was started.
    set_asset_prefix(assets_root);
    bool ok = run_update();
    SDL_Quit();
    return ok ? 0 : 1;
  }

  memory_profile_apply();

  app.device = open_gpu_device();
  if (!app.device) {
    // SDL is already running here, so every way out from this point has to shut it down.
    SDL_Quit();
    return 1;
  }
  LOG_INFO("{} {} — GPU driver: {}, {}", kProgramName, kProgramVersion, gpu_get_device_driver(app.device), rss_label());
  if (software_profile) LOG_INFO("software-rendering profile: windowed, procedural sky");

  int code = 0;
  // The headless road is taken before the launch check, so it needs no token.
  if (app.headless) {
    code = headless_road(app);
  } else if (!launch_gate_allows(app, is_installed(), std::getenv("QIV_TALVOR_LAUNCH"))) {
    LOG_ERROR("start the launcher (qiv-talvor-launcher), not the game directly");
    code = 1;
  } else {
    code = run_windowed(app);
  }
  gpu_destroy_device(app.device);
  app.device = nullptr;
  SDL_Quit();
  return code;
}
