// The application record, the command line and the program's start-up roads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "render/renderer.h"

struct SDL_Window;
struct Gpu_Device;

constexpr const char* kProgramName = "qiv-talvor";
constexpr const char* kProgramVersion = QIV_VERSION;  // "v0.183.4"
constexpr const char* kDemoManifest = "assets/demo/system.json";

struct App {
  SDL_Window* window = nullptr;
  Gpu_Device* device = nullptr;
  Renderer renderer{};
  bool headless = false;
  std::string shot;
  std::string gate;
  std::string manifest;
  std::string server;
  std::string player;
  std::string mode;
  std::string password;
  bool bot = false;
  std::string script;
  bool windowed = false;
  bool shell = false;
  std::string launched;
  bool update = false;
  std::string dive_level;
  std::string architect;
  bool bot_race = false;
  double at[3] = {0, 0, 0};
  bool running = false;
  // --system was the last manifest option: the demo manifest, resolved
  // against the asset root once it is known.
  bool manifest_is_demo = false;
};

enum class Parse_Result { Run, Version };

// Reads the arguments (without the program path) into `app`. `--gpu=software`
// takes effect at once; `--version` stops the reading and returns Version.
// `mode` becomes "open" when it ends up empty.
Parse_Result app_parse_args(App& app, std::span<const char* const> args);

// The launch gate: an installed copy starts only with the launch token, given
// on the command line or in QIV_TALVOR_LAUNCH.
bool launch_gate_allows(const App& app, bool installed, const char* env_token);

// The run's GPU device: created for SPIR-V shaders; after a failure, unless
// the software profile is already on, forces software Vulkan, turns the
// profile on and tries once more. Null (after the fatal log line) when there
// is still none. `create` stands in for the device creation in tests.
Gpu_Device* open_gpu_device(const std::function<Gpu_Device*()>& create = {});

// Whole program: the roads of the entry point. Returns the exit code. The
// headless checks sit above the game, so the entry point hands their road in
// (run_headless, headless/headless.h).
int app_main(int argc, char** argv, int (*headless_road)(App& app));

// The roads main hands the App to, each in its own module.
int bot_run(App& app);
bool run_update();
int run_windowed(App& app);  // 0 after a normal end, 1 on a start-up failure
bool is_installed();
