// The headless render checks ("gates"): `--headless` renders fixed scenes
// into a 640 x 360 offscreen target, reads the pixels back and compares pixel
// measures with fixed thresholds. Each gate builds and frees everything it
// uses, so any subset runs in any order. run_headless is the road.
//
// This header also carries the shared machinery of the gates: the target,
// the gate frames, the read-back, the BMP shots, the pixel measures and the
// planet scene with its camera poses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_math.h"
#include "render/lighting.h"

struct App;
struct Camera;
struct Renderer;
struct Render_Frame;
struct System_Scene;
struct Scene_Gpu;
struct Scene_Body;
struct Gpu_Texture;
struct Gpu_Device;

constexpr uint32_t kGateWidth = 640;
constexpr uint32_t kGateHeight = 360;
constexpr int64_t kGatePixels = int64_t(kGateWidth) * kGateHeight;  // 230400
constexpr size_t kGateBytes = size_t(kGatePixels) * 4;               // 921600

// Rows top to bottom, 2560 bytes a row, bytes R, G, B, A.
using Gate_Pixels = std::vector<uint8_t>;
inline Gate_Pixels gate_pixels() { return Gate_Pixels(kGateBytes, 0); }

// ---- the runner

using Gate_Fn = bool (*)(App& app);
struct Gate_Entry {
  const char* name;
  Gate_Fn run;  // null: the gate is not in this build
};
// The gates in the order of the all-gates run, as headless_gate_list.inc
// lists them.
const std::vector<Gate_Entry>& gate_table();

// 0 when no gate is called `name` (whole, case-sensitive); otherwise 0x100
// with the pass flag in the low byte.
uint16_t gate_dispatch(App& app, std::string_view name);
uint16_t gate_dispatch_in(const std::vector<Gate_Entry>& table, App& app, std::string_view name);

// ---- read-back hashes

// The FNV-1a 64 hash of every read-back of each gate, in order, as one device
// drew them. Software rasterizers give bytes that depend on the machine (the
// vector width is part of the device name), so hashes only hold for the
// device they were recorded on.
struct Gate_Hashes {
  std::string device;
  std::vector<std::pair<std::string, std::vector<uint64_t>>> gates;
};
// A hash file: '#' comment lines and blank lines, then for each device a line
//   device "<name>"
// followed by one line per gate: its name and the hex hashes of its
// read-backs, in order. False with a reason in `error` (naming the line) when
// the text is not such a file, when a gate comes before any device, or when a
// device or a device's gate comes twice.
bool gate_hashes_parse(std::string_view text, std::vector<Gate_Hashes>& out, std::string& error);
// The line of a gate's hashes as the file holds it ("m1 F5FB87E5CD005083 ...").
std::string gate_hashes_line(std::string_view gate, const std::vector<uint64_t>& hashes);

// What the runner holds the read-backs to: the running device's name and the
// recorded hashes (of any devices).
struct Gate_Hash_Check {
  std::string device;
  std::vector<Gate_Hashes> recorded;
};

// The runner after the renderer is up: one gate (app.gate) or the whole
// table in order, stopping at the first failure. Gates not in this build are
// named and skipped, and the run then fails. Returns the exit code.
// (run_headless = set the flag, start the renderer, this with gate_table(),
// free the renderer.)
// With `hashes`, every gate also logs its read-backs' hash line ("gate
// read-backs: ..."), and when hashes were recorded for the running device a
// gate whose read-backs differ from them, or that has none recorded, fails.
// A shot asked for (app.shot) that could not be written fails the run too
// (exit code 1, "N shot(s) not written" after the gates' own lines).
int headless_run_gates(App& app, const std::vector<Gate_Entry>& table, const Gate_Hash_Check* hashes = nullptr);

// The --headless road of the program: the whole table, or app.gate alone,
// on app.device. Returns the exit code.
int run_headless(App& app);

// The test set-up's hash file (the environment's QIV_GATE_HASHES) read for
// `device` into `out`; false with an error logged when it is set but cannot
// be read or parsed. Unset leaves `out` empty and `active` false.
bool gate_hash_check_from_env(const char* device, Gate_Hash_Check& out, bool& active);

// ---- target, frames, read-back, shots

Gpu_Texture* gate_target_create(Gpu_Device* device);

// Per-frame scene draw of a gate, after the frame has begun.
using Gate_Draw = std::function<void(Renderer& renderer, Render_Frame& frame)>;
// Called before each frame begins (frame index from 0).
using Gate_Before = std::function<void(int frame_index)>;

// N gate frames from `camera` with `lighting` (read again at every frame
// begin) and `clear`, then the read-back into `out`. False when any GPU step
// fails; `out` is then unchanged.
bool gate_frames(App& app, const Camera& camera, const Scene_Lighting& lighting, Vec4 clear, int frames,
                 const Gate_Draw& draw, Gate_Pixels& out, const Gate_Before& before = {});

bool gate_readback(App& app, Gpu_Texture* target, Gate_Pixels& buffer);
// When set, sees every read-back gate_readback delivers, in order (the
// runner's read-back hashes listen here).
using Gate_Readback_Watch = std::function<void(const Gate_Pixels& pixels)>;
extern Gate_Readback_Watch gate_readback_watch;

// Writes "<prefix>.<name>.bmp" when a shot prefix was given and logs
// `log_label` + " shot: <file>" ("gate" gives "gate shot: ...").
void gate_save_shot(App& app, const Gate_Pixels& pixels, std::string_view name, std::string_view log_label = "gate");
// The sunlit gate's shots ("sunlit gate shot: %s").
void dump(App& app, const Gate_Pixels& pixels, std::string_view name);
// The BMP itself; false when it could not be written (counted: the run
// then fails).
bool gate_write_bmp(const Gate_Pixels& pixels, const std::string& file);
// A BMP of `width` x `height` RGBA bytes (rows top to bottom), written by
// fs_util::write_file_through; false when the buffer is short or the file
// could not be written (then a warning names the file and why).
bool rgba_write_bmp(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, const std::string& file);

// ---- measures (over a full buffer)

int64_t gate_count_lit(const Gate_Pixels& b);  // R + G + B > 60
double gate_blueness(const Gate_Pixels& b);    // mean of B - R
// Pixels whose |dR| + |dG| + |dB| > 8 (alpha ignored).
int64_t gate_craters_differ(const Gate_Pixels& a, const Gate_Pixels& b);
inline int64_t gate_reshape_differ(const Gate_Pixels& a, const Gate_Pixels& b) { return gate_craters_differ(a, b); }
// Byte positions (alpha included) at which the buffers differ.
int64_t gate_differing_bytes(const Gate_Pixels& a, const Gate_Pixels& b);
// Pixels whose red byte is 12 or more (7 or more above the clear colour's 5).
int64_t gate_scene_pixels(const Gate_Pixels& b);
// Mean of R + G + B over the pixels x0..x1, y0..y1 (inclusive).
double gate_window_mean(const Gate_Pixels& b, int x0, int y0, int x1, int y1);
// Dark notches along row 180, x 10..569: a pixel whose R + G + B and those
// 12 px to either side all exceed 60 while it reads under 88% of both.
int64_t gate_centre_dips(const Gate_Pixels& b);
// What air did to the airless disc (pixels of `dry` whose R + G + B is at
// least 60): the mean channel change and the share of the brightness
// spread kept (0 when the disc is empty or flat).
struct Gate_Haze {
  double change = 0;
  double contrast_kept = 0;
};
Gate_Haze gate_haze(const Gate_Pixels& air, const Gate_Pixels& dry);

// ---- camera poses

// The look-at orientation: camera +X, +Y, +Z = r, u, -f for f toward the
// target (metres, relative), r = normalize(f x up) ((1, 0, 0) when that is
// zero), u = r x f.
Quat gate_look_at(Vec3 forward, Vec3 up);
// Every gate camera: fov 65, near 0.05.
Camera gate_camera_at(Vec3i position, Quat orientation);
// A gate camera at `eye` looking at `target` with `up`.
Camera gate_camera(Vec3i eye, Vec3i target, Vec3 up);
// p + d u metres, the product in f32 and each coordinate truncated to mm.
Vec3i gate_point(Vec3i p, float d, Vec3 u);

// ---- the planet gate scene

struct Gate_Planet {
  System_Scene* scene = nullptr;  // owned by the gate (see gate_planet_scene)
  Scene_Gpu* gpu = nullptr;       // the scene's GPU record, owned with it
  int64_t body = -1;              // index of the first planet in bodies
  int64_t planet = -1;            // its manifest index
  float R = 0;                    // radius, m
  Vec3i P;                        // position, mm
  Vec3 s;                         // unit vector planet to star
  Vec3 a;                         // rotation axis of rot()
};

// Loads the demo manifest at origin 0 into `scene`; finds the first planet.
// With `edit`, its manifest entry becomes kind "rock" with terrain seed
// 0xC0FFEE. False (the scene destroyed) when there is none.
bool gate_planet_scene(App& app, System_Scene& scene, Scene_Gpu& gpu, Gate_Planet& out, bool edit = true);
// Fills the pose vectors s and a of a planet already found.
void gate_planet_poses(Gate_Planet& g);
// v turned by t radians about a (toward +Y for v = s).
Vec3 gate_rot(const Gate_Planet& g, Vec3 v, float t);
// The body, its manifest entry.
Scene_Body& gate_planet_body(const Gate_Planet& g);
struct Man_Planet;
Man_Planet& gate_planet_entry(const Gate_Planet& g);
// Repaints the planet's 256 x 128 surface texture from its edited entry.
void gate_repaint_planet(App& app, const Gate_Planet& g);
// Resident terrain patches of the planet (0 when it has no terrain record).
int64_t gate_patch_count(const Gate_Planet& g);
// Latitude and longitude of a world direction in the planet's body frame.
void gate_body_lat_lon(const Gate_Planet& g, Vec3 dir, double& lat, double& lon);

constexpr uint64_t kGateTerrainSeed = 0xC0FFEE;
constexpr Vec4 kGateClear{0.02f, 0.03f, 0.06f, 1.0f};

// ---- the gates

bool gate_m0_clear(App& app);
// m0's check of the first and last pixel against the clear colour's bytes
// (5, 8, 15, 255) within one step; logs the gate's PASS or FAIL line.
bool gate_m0_verify(const Gate_Pixels& buffer, const char* driver);
bool gate_m1_jitter(App& app);
bool gate_m3_system(App& app);
bool gate_render_demo(App& app, Vec3i origin, Gate_Pixels& buffer);
bool gate_render_system(App& app, Vec3i origin, Gate_Pixels& buffer);

bool gate_sunlit(App& app);
bool gate_shadow(App& app);
bool gate_shadow_slide(App& app);
bool gate_eclipse(App& app);
bool gate_headlights(App& app);

bool gate_terrain(App& app);
bool gate_craters(App& app);
bool gate_reshape(App& app);

bool gate_sensor_view(App& app);

struct Surface_Map_View;
// n frames from the surface map's camera for `view` (fov 65), planets drawn
// as spheres while the view is wider than the planet's radius.
bool gate_surface_map_render(App& app, System_Scene& scene, Scene_Gpu& gpu, const Surface_Map_View& view,
                             Gate_Pixels& out, int frames);
// 40 frames of the scene from `camera`.
bool gate_atmosphere_render(App& app, System_Scene& scene, Scene_Gpu& gpu, const Camera& camera, Gate_Pixels& out);
bool gate_surface_map(App& app);
bool gate_atmosphere(App& app);
