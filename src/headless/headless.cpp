/*
 * Runs named checks, called gates, against an off-screen renderer and holds the tools for them.
 * Control goes from run_headless through headless_run_gates and run_gate to gate_dispatch_in,
 * which calls the gate's function. The tools draw frames and read them back, reduce pixels to
 * numbers, build cameras and set up a planet scene. Two variables link the halves:
 * gate_readback_watch lets run_gate see each read-back, and shots_not_written turns a passed run
 * into a failed one.
 */
#include "headless/headless.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game/app.h"
#include "core/app_globals.h"
#include "core/core_assets.h"
#include "core/core_log.h"
#include "core/core_rand.h"
#include "gpu/gpu.h"
#include "gpu/gpu_readback.h"
#include "render/renderer.h"
#include "render/anim_model.h"
#include "view/kvl_mesh.h"
#include "render/model.h"
#include "world/scene_surface.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "world/scene_texture.h"
#include "core/text_format.h"
#include "platform/fs.h"

// ---------------------------------------------------------------------------
// Runner

const std::vector<Gate_Entry>& gate_table() {
  // The included list is expanded by the macro, so each entry becomes its name as text beside its
  // function. The table is built once, on first use.
  static const std::vector<Gate_Entry> table = {
#define QIV_GATE(name, run) {#name, run},
#include "headless/headless_gate_list.inc"
#undef QIV_GATE
  };
  return table;
}

uint16_t gate_dispatch(App& app, std::string_view name) { return gate_dispatch_in(gate_table(), app, name); }

// The result carries two facts: 0 means no gate has that name, 0x100 means it was found but failed
// or has no function, and 0x101 means it passed. Callers test the low byte for success and the
// high bit for existence.
uint16_t gate_dispatch_in(const std::vector<Gate_Entry>& table, App& app, std::string_view name) {
  for (const Gate_Entry& g : table) {
    if (name != g.name) continue;
    if (!g.run) {
      LOG_ERROR("gate {} is not in this build", g.name);
      return 0x100;
    }
    return uint16_t(0x100 | (g.run(app) ? 1 : 0));
  }
  return 0;
}

namespace {

// One gate; with `hashes`, its read-backs' hashes are logged and, when
// `recorded` holds this device's, held to them.
uint16_t run_gate(const std::vector<Gate_Entry>& table, App& app, std::string_view name, const Gate_Hash_Check* hashes,
                  const Gate_Hashes* recorded) {
  if (!hashes) return gate_dispatch_in(table, app, name);
  std::vector<uint64_t> seen;
  // The callback holds a reference to the local list, so it must be removed before this function
  // returns; that happens straight after the dispatch.
  gate_readback_watch = [&](const Gate_Pixels& px) {
    seen.push_back(fnv1a64(std::string_view(reinterpret_cast<const char*>(px.data()), px.size())));
  };
  uint16_t r = gate_dispatch_in(table, app, name);
  gate_readback_watch = nullptr;
  // Anything but a pass goes back as it is; hashes are compared only for a gate that passed.
  if (r != 0x101) return r;
  LOG_INFO("gate read-backs: {}", gate_hashes_line(name, seen));
  if (!recorded) return r;
  for (const auto& [gate, want] : recorded->gates) {
    if (gate != name) continue;
    // The lists must agree in length and order too, so an extra or missing read-back fails the
    // gate even if the other hashes match.
    if (want == seen) return r;
    LOG_ERROR("gate {} read back other pixels than recorded: {}", name, gate_hashes_line(name, want));
    return 0x100;
  }
  LOG_ERROR("gate {} has no read-back hashes recorded", name);
  return 0x100;
}

}  // namespace

namespace {

// Shots asked for (--shot) that could not be written in this run; each has
// logged a warning naming the file and why.
int shots_not_written = 0;

// The exit code of a run whose gates passed: a shot asked for and not
// written fails it, so a script that wanted the pictures learns it has none.
int passed_run_result() {
  if (shots_not_written == 0) return 0;
  LOG_ERROR("{} {} not written", shots_not_written, shots_not_written == 1 ? "shot" : "shots");
  return 1;
}

}  // namespace

// Runs the gate named in app.gate, or the whole table when that is empty, and returns a process
// exit code: 0 for a pass, 1 otherwise. The count of unwritten shots starts afresh, so it covers
// this run alone.
int headless_run_gates(App& app, const std::vector<Gate_Entry>& table, const Gate_Hash_Check* hashes) {
  shots_not_written = 0;
  const Gate_Hashes* recorded = nullptr;
  if (hashes) {
    // No break here, so with two entries for the same device the later one is used.
    for (const Gate_Hashes& d : hashes->recorded)
      if (d.device == hashes->device) recorded = &d;
    LOG_INFO("gate read-backs: device \"{}\"", hashes->device);
    if (recorded)
      LOG_INFO("gate read-backs are held to the hashes recorded for this device");
    else
      LOG_WARN("gate read-backs are not compared: no hashes recorded for this device");
  }
  if (!app.gate.empty()) {
    const uint16_t r = run_gate(table, app, app.gate, hashes, recorded);
    // Only an unknown name gives a value below 0x100; a gate that exists but failed falls through
    // to the plain return of 1.
    if (r < 0x100) {
      LOG_ERROR("no gate named {}", quoted_text(app.gate));
      return 1;
    }
    if ((r & 0xFF) != 0) {
      LOG_INFO("GATE PASS: {}", app.gate);
      return passed_run_result();
    }
    return 1;
  }
  // Gates not in this build are reported and skipped; the run can then
  // never claim that every gate passed.
  std::string missing;
  for (const Gate_Entry& g : table) {
    if (!g.run) {
      LOG_ERROR("gate {} is not in this build", g.name);
      missing += missing.empty() ? g.name : std::string(", ") + g.name;
      continue;
    }
    // The first failing gate ends the run, so the gates after it are not tried.
    if ((run_gate(table, app, g.name, hashes, recorded) & 0xFF) == 0) return 1;
  }
  if (!missing.empty()) {
    LOG_ERROR("gates missing from this build: {}", missing);
    return 1;
  }
  LOG_INFO("ALL GATES PASS");
  return passed_run_result();
}

int run_headless(App& app) {
  headless_mode = true;
  Gate_Hash_Check hashes;
  bool check_hashes = false;
  // False means the check could not be set up and stops the run. Whether there is anything to
  // compare comes back separately in check_hashes.
  if (!gate_hash_check_from_env(gpu_get_device_name(app.device), hashes, check_hashes)) return 1;
  if (!renderer_init(app.renderer, app.device, Gpu_Texture_Format::R8G8B8A8_UNORM)) return 1;
  const int result = headless_run_gates(app, gate_table(), check_hashes ? &hashes : nullptr);
  // The model and level caches hold meshes of this device: released before
  // the renderer, the animated one first, the level one last.
  anim_cache_destroy(app.device);
  model_cache_destroy(app.device);
  kvl_cache_destroy(app.device);
  renderer_destroy(app.renderer);
  return result;
}

// ---------------------------------------------------------------------------
// Target, frames, read-back

Gpu_Texture* gate_target_create(Gpu_Device* device) {
  Gpu_Texture_Create_Info info;
  // The same format that run_headless gives the renderer; its four bytes per texel are what
  // gate_readback asks for.
  info.format = Gpu_Texture_Format::R8G8B8A8_UNORM;
  info.usage = kGpuTextureUsageColorTarget;
  info.width = kGateWidth;
  info.height = kGateHeight;
  return gpu_create_texture(device, info);
}

// Draws the given number of frames into one target and reads back only after the last, so the
// pixels show the final frame. The before callback gets the frame number and runs ahead of that
// frame's command buffer, so it can change the scene between frames. The target is released on
// each way out.
bool gate_frames(App& app, const Camera& camera, const Scene_Lighting& lighting, Vec4 clear, int frames,
                 const Gate_Draw& draw, Gate_Pixels& out, const Gate_Before& before) {
  Gpu_Texture* target = gate_target_create(app.device);
  if (!target) return false;
  for (int i = 0; i < frames; ++i) {
    if (before) before(i);
    Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(app.device);
    if (!cmd) {
      gpu_release_texture(app.device, target);
      return false;
    }
    Render_Frame frame{};
    if (!renderer_begin_frame(app.renderer, frame, cmd, target, kGateWidth, kGateHeight, camera, lighting, clear,
                              nullptr)) {
      // The command buffer is submitted even though the frame did not start, so that it is not
      // left open.
      gpu_submit_command_buffer(cmd);
      gpu_release_texture(app.device, target);
      return false;
    }
    // The gate's own draw calls go in before the world is drawn, while the frame is still open.
    if (draw) draw(app.renderer, frame);
    renderer_draw_world(app.renderer, frame);
    if (frame.pass) gpu_end_render_pass(frame.pass);
    gpu_submit_command_buffer(cmd);
    frame = Render_Frame{};
  }
  const bool ok = gate_readback(app, target, out);
  gpu_release_texture(app.device, target);
  return ok;
}

Gate_Readback_Watch gate_readback_watch;

bool gate_readback(App& app, Gpu_Texture* target, Gate_Pixels& buffer) {
  std::vector<uint8_t> pixels;
  if (!gpu_read_texture(app.device, target, kGateWidth, kGateHeight, 4, pixels)) return false;
  // The buffer keeps its size: extra pixels are dropped, and a longer buffer keeps its old bytes
  // at the end. The watcher then sees the whole buffer.
  std::copy_n(pixels.begin(), std::min(buffer.size(), pixels.size()), buffer.begin());
  if (gate_readback_watch) gate_readback_watch(buffer);
  return true;
}

// ---------------------------------------------------------------------------
// Shots

bool gate_write_bmp(const Gate_Pixels& pixels, const std::string& file) {
  // A failure is counted here as well as returned, so the run's exit code shows it even if the
  // gate ignores the result.
  if (rgba_write_bmp(pixels, kGateWidth, kGateHeight, file)) return true;
  ++shots_not_written;
  return false;
}

bool rgba_write_bmp(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, const std::string& file) {
  // The side limit keeps later sizes within int: 16384 x 16384 x 4 is 2^30 bytes, which still fits
  // with the header room added.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || pixels.size() < size_t(width) * height * 4)
    return false;
  // Bytes R, G, B, A in memory: ABGR8888 on a little-endian machine. The
  // surface only wraps the pixels; nothing is copied.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels.data()), int(width),
                                                            int(height), 32, int(width) * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!surface) return false;
  // Made in memory, then written as the programs write every file they keep
  // for the player: never into a FIFO or a device, keeping an old file's
  // mode, owner and links, never over a read-only file.
  std::string bmp(size_t(width) * height * 4 + 1024, '\0');
  // The buffer allows four bytes a pixel plus 1024 for the headers; what is not used is cut off
  // below.
  SDL_RWops* out = SDL_RWFromMem(bmp.data(), int(bmp.size()));
  // The 0 tells SDL to leave the stream open, because its position is read next as the file's
  // length.
  bool ok = out && SDL_SaveBMP_RW(surface, out, 0) == 0;
  if (ok) bmp.resize(size_t(SDL_RWtell(out)));
  if (out) SDL_RWclose(out);
  SDL_FreeSurface(surface);
  int error = 0;
  if (ok && !fs_util::write_file_through(file, bmp, &error)) {
    LOG_WARN("shot {} not written: {}", quoted_text(file), fs_util::read_error_text(error));
    ok = false;
  }
  return ok;
}

void gate_save_shot(App& app, const Gate_Pixels& pixels, std::string_view name, std::string_view log_label) {
  // Without a shot path nothing is written and nothing counts as missing. With the path "out" and
  // the name "noon" the file is out.noon.bmp.
  if (app.shot.empty()) return;
  const std::string file = app.shot + "." + std::string(name) + ".bmp";
  if (gate_write_bmp(pixels, file)) LOG_INFO("{} shot: {}", log_label, file);
}

void dump(App& app, const Gate_Pixels& pixels, std::string_view name) {
  gate_save_shot(app, pixels, name, "sunlit gate");
}

// ---------------------------------------------------------------------------
// Measures

namespace {

// Brightness as R + G + B, from 0 to 765; alpha is left out.
int sum3(const uint8_t* p) { return int(p[0]) + int(p[1]) + int(p[2]); }

}  // namespace

// Counts pixels brighter than 60 out of 765: (20, 20, 20) is not lit, (21, 20, 20) is.
int64_t gate_count_lit(const Gate_Pixels& b) {
  int64_t n = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    if (sum3(&b[i]) > 60) ++n;
  return n;
}

// Mean of blue minus red, negative for a reddish picture. The divisor is the fixed gate pixel
// count, so a shorter buffer gives a value nearer zero.
double gate_blueness(const Gate_Pixels& b) {
  int64_t sum = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) sum += int64_t(b[i + 2]) - int64_t(b[i]);
  return double(sum) / double(kGatePixels);
}

int64_t gate_craters_differ(const Gate_Pixels& a, const Gate_Pixels& b) {
  int64_t n = 0;
  const size_t len = std::min(a.size(), b.size());
  for (size_t i = 0; i + 4 <= len; i += 4) {
    const int d = std::abs(int(a[i]) - int(b[i])) + std::abs(int(a[i + 1]) - int(b[i + 1])) +
                  std::abs(int(a[i + 2]) - int(b[i + 2]));
    // The three channel differences are added before the test: 3 + 3 + 2 = 8 is ignored, 3 + 3 + 3
    // = 9 counts.
    if (d > 8) ++n;
  }
  return n;
}

// Counts bytes rather than pixels, alpha included, so one pixel can add up to four. Only the
// common length is compared; a difference in size is not counted.
int64_t gate_differing_bytes(const Gate_Pixels& a, const Gate_Pixels& b) {
  int64_t n = 0;
  const size_t len = std::min({a.size(), b.size(), kGateBytes});
  for (size_t i = 0; i < len; ++i)
    if (a[i] != b[i]) ++n;
  return n;
}

// Looks at red alone and counts values at least 7 away from 5. As red cannot go below 0, that
// means 12 and up.
int64_t gate_scene_pixels(const Gate_Pixels& b) {
  int64_t n = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    if (std::abs(int(b[i]) - 5) >= 7) ++n;
  return n;
}

// Mean of R + G + B over a window whose corners are both included: x 10 to 11 on one row is two
// pixels. The caller must keep the window inside the picture, as the coordinates are not checked.
// A window with its corners reversed gives 0.
double gate_window_mean(const Gate_Pixels& b, int x0, int y0, int x1, int y1) {
  int64_t sum = 0, n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      sum += sum3(&b[(size_t(y) * kGateWidth + size_t(x)) * 4]);
      ++n;
    }
  return n > 0 ? double(sum) / double(n) : 0.0;
}

int64_t gate_centre_dips(const Gate_Pixels& b) {
  constexpr size_t row = size_t(180) * kGateWidth;
  // A side that falls off the row reads as dark, so it never makes a dip.
  auto at = [&](int x) { return x < 0 ? 0 : sum3(&b[(row + size_t(x)) * 4]); };
  int64_t n = 0;
  for (int x = 10; x <= 569; ++x) {
    const int c = at(x), l = at(x - 12), r = at(x + 12);
    // A dip is a lit pixel below 88% of both pixels 12 columns away. Between neighbours of 100, 87
    // counts (8700 < 8800) and 88 does not. Whole numbers keep the test exact.
    if (c > 60 && l > 60 && r > 60 && 100 * c < 88 * l && 100 * c < 88 * r) ++n;
  }
  return n;
}

// Compares one view with and without air. The first result is the mean absolute change per
// channel; the second is the spread of brightness with air divided by the spread without, so 1
// means contrast is unchanged and less means it is flattened.
Gate_Haze gate_haze(const Gate_Pixels& air, const Gate_Pixels& dry) {
  int64_t n = 0, change = 0;
  double sa = 0, sa2 = 0, sb = 0, sb2 = 0;
  const size_t len = std::min({air.size(), dry.size(), kGateBytes});
  for (size_t i = 0; i + 4 <= len; i += 4) {
    const int vb = sum3(&dry[i]);
    // The picture without air decides which pixels count, so both sums cover the same set and dark
    // sky stays out.
    if (vb < 60) continue;
    const int va = sum3(&air[i]);
    for (int ch = 0; ch < 3; ++ch) change += std::abs(int(air[i + size_t(ch)]) - int(dry[i + size_t(ch)]));
    const double ba = va / 3.0, bb = vb / 3.0;
    sa += ba;
    sa2 += ba * ba;
    sb += bb;
    sb2 += bb * bb;
    ++n;
  }
  Gate_Haze h;
  if (n == 0) return h;
  const double k = double(n);
  h.change = double(change) / (3 * k);
  // Variance is the mean square less the squared mean, and rounding can push it just below zero,
  // which the square root could not take. Brightness 20 and 40 gives 1000 - 900 = 100; if air
  // makes them 25 and 35 the variance is 25, so the contrast kept is 5 / 10 = 0.5.
  const double var_a = std::max(sa2 / k - (sa / k) * (sa / k), 0.0);
  const double var_b = std::max(sb2 / k - (sb / k) * (sb / k), 0.0);
  h.contrast_kept = var_b > 0 ? std::sqrt(var_a) / std::sqrt(var_b) : 0.0;
  return h;
}

// ---------------------------------------------------------------------------
// Poses

Quat gate_look_at(Vec3 forward, Vec3 up) {
  // Builds the axes right, up and back, as the camera looks along -z. Looking along (0, 0, -1)
  // with up (0, 1, 0) gives the three world axes, which is no rotation. When forward and up are
  // parallel their cross product vanishes, and the fallback x axis stands in for right.
  const Vec3 f = normalize(forward);
  const Vec3 r = normalize_or(cross(f, up), Vec3{1, 0, 0});
  const Vec3 u = cross(r, f);
  return to_f32(quat_from_columns(to_f64(r), to_f64(u), to_f64(-f)));
}

Camera gate_camera_at(Vec3i position, Quat orientation) {
  Camera c;
  c.position = position;
  c.orientation = orientation;
  c.fov_deg = 65.0f;
  c.near = 0.05f;
  return c;
}

Camera gate_camera(Vec3i eye, Vec3i target, Vec3 up) {
  return gate_camera_at(eye, gate_look_at(to_f32(m_between(eye, target)), up));
}

// The direction must have unit length for d to be the distance in metres.
Vec3i gate_point(Vec3i p, float d, Vec3 u) { return p + mm_from_m(to_f64(u * d)); }

// ---------------------------------------------------------------------------
// The planet gate scene

void gate_planet_poses(Gate_Planet& g) {
  // The direction to the star and an axis at right angles to it, about which gate_rot turns. If
  // the star lies along the y axis the cross product vanishes and z is used. The scene and planet
  // position must be set before this runs.
  g.s = normalize(to_f32(m_between(g.P, g.scene->star_position)));
  g.a = normalize_or(cross(g.s, Vec3{0, 1, 0}), Vec3{0, 0, 1});
}

// Loads the demo scene and describes its first planet. On failure the scene is torn down here; on
// success it stays loaded and the caller must destroy it. The description points at the caller's
// scene and GPU objects, so they must outlive it.
bool gate_planet_scene(App& app, System_Scene& scene, Scene_Gpu& gpu, Gate_Planet& out, bool edit) {
  out = Gate_Planet{};
  if (!scene_view_load(scene, gpu, app.device, asset_path(kDemoManifest), Vec3i{})) {
    scene_view_destroy(scene, gpu, app.device);
    return false;
  }
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    if (scene.bodies[i].kind != Body_Kind::Planet) continue;
    out.body = int64_t(i);
    break;
  }
  // A planet has two indices, one into the scene's bodies and one into the manifest. The second is
  // checked here because later helpers use it directly.
  const int64_t pi = out.body >= 0 ? scene.bodies[size_t(out.body)].index : -1;
  if (pi < 0 || pi >= int64_t(scene.manifest.planets.size())) {
    scene_view_destroy(scene, gpu, app.device);
    return false;
  }
  out.scene = &scene;
  out.gpu = &gpu;
  out.planet = pi;
  const Scene_Body& b = scene.bodies[size_t(out.body)];
  out.R = b.radius;
  out.P = b.position;
  gate_planet_poses(out);
  // This changes only the manifest entry; gate_repaint_planet makes a texture from the new values.
  if (edit) {
    Man_Planet& mp = scene.manifest.planets[size_t(pi)];
    mp.kind = "rock";
    mp.terrain_seed = kGateTerrainSeed;
  }
  return true;
}

Vec3 gate_rot(const Gate_Planet& g, Vec3 v, float t) {
  // A quaternion takes half the angle. For t = pi the sine is 1 and the cosine 0, a half turn,
  // which carries the direction to the star to the opposite side of the planet.
  const float h = t / 2;
  const float sh = std::sin(h);
  const Quat q{g.a.x * sh, g.a.y * sh, g.a.z * sh, std::cos(h)};
  return rotate(q, v);
}

// Returns a reference into the scene's list, so it holds only while that list is not resized. The
// index starts out of a successful gate_planet_scene; a failed one may leave it negative.
Scene_Body& gate_planet_body(const Gate_Planet& g) { return g.scene->bodies[size_t(g.body)]; }
Man_Planet& gate_planet_entry(const Gate_Planet& g) { return g.scene->manifest.planets[size_t(g.planet)]; }

// Replaces the planet's texture with one painted from its current manifest entry. The seed is the
// hash of the name, so a changed kind or terrain shows up while the same name keeps the same seed.
void gate_repaint_planet(App& app, const Gate_Planet& g) {
  Scene_Body_Texture& body = g.gpu->bodies[size_t(g.body)];
  if (body.texture) texture_release(app.device, body.texture);
  body.texture = nullptr;
  const Man_Planet& mp = gate_planet_entry(g);
  const Terrain_Params params = planet_texture_params(mp);
  constexpr int W = 256, H = 128;
  std::vector<uint8_t> px(size_t(W) * H * 4);
  planet_texture_pixels(mp.kind, fnv1a64(mp.name), params, W, H, px, nullptr);
  body.texture = texture_create_rgba8(app.device, px.data(), W, H);
  body.width = W;
}

int64_t gate_patch_count(const Gate_Planet& g) {
  const auto it = g.scene->terrain.find(scene_body_key(gate_planet_body(g)));
  // A body with no terrain entry counts as having no patches.
  return it == g.scene->terrain.end() ? 0 : int64_t(it->second.patches.size());
}

void gate_body_lat_lon(const Gate_Planet& g, Vec3 dir, double& lat, double& lon) {
  const Vec3d u = normalize(body_frame_rotate(gate_planet_body(g), to_f64(dir), true));
  // Rounding can leave y slightly beyond 1, where the arcsine would give NaN. Both results are in
  // radians: the body's +x axis has longitude 0 and its +z axis pi / 2.
  lat = std::asin(std::clamp(u.y, -1.0, 1.0));
  lon = std::atan2(u.z, u.x);
}
