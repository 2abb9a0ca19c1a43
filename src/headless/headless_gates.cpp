// The gates: frame and determinism (m0, m1, m3), light and shadow (sunlit,
// shadow, shadow_slide, eclipse, headlights), terrain (terrain, craters,
// reshape), the surface map and the air (surface_map, atmosphere) and the
// sensor views (sensor).
#include <algorithm>
#include <cmath>
#include <memory>

#include "game/app.h"
#include "core/app_globals.h"
#include "core/core_assets.h"
#include "core/core_log.h"
#include "flight/flight_ship.h"
#include "game/game_draw.h"
#include "gpu/gpu.h"
#include "render/renderer.h"
#include "headless/headless.h"
#include "view/scene_demo.h"
#include "view/scene_draw.h"
#include "view/scene_gpu.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "terrain/terrain_height.h"
#include "ui/surface_map.h"
#include "ui/surface_map_view.h"

namespace {

// A zeroed scene released on every path out of a gate.
struct Scene_Guard {
  // The destructor body runs before the members go, so scene_view_destroy still has a live scene
  // and GPU record to work on. It also runs after a failed load, and then meets a scene that was
  // never filled or that gate_planet_scene has already destroyed.
  App& app;
  std::unique_ptr<System_Scene> scene = std::make_unique<System_Scene>();
  Scene_Gpu gpu = {};
  ~Scene_Guard() { scene_view_destroy(*scene, gpu, app.device); }
};

// A process-wide switch held for one render and cleared on every path.
struct Flag_Guard {
  // The destructor stores false, not the value found on entry, so two guards on the same flag must
  // not nest: the inner one would switch the outer one off early.
  std::atomic<bool>& flag;
  Flag_Guard(std::atomic<bool>& f, bool on) : flag(f) { flag = on; }
  ~Flag_Guard() { flag = false; }
};

// The scene and its GPU record are captured by reference and must outlive the returned function;
// the camera is copied, so a pose changed later does not reach the draw. A gate whose camera moves
// between frames needs its own draw, as in gate_surface_map_render.
Gate_Draw system_draw(System_Scene& scene, Scene_Gpu& gpu, const Camera& camera) {
  return [&scene, &gpu, camera](Renderer& r, Render_Frame& f) {
    // The last argument is the switch that gate_surface_map_render calls `spheres`; false here
    // asks for terrain at any distance.
    system_scene_draw(scene, gpu, r, f, camera, 0.0, false);
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame and determinism

bool gate_m0_verify(const Gate_Pixels& buf, const char* driver) {
  // kGateClear times 255, rounded: 0.02 gives 5.1 and so 5, 0.03 gives 7.65 and so 8, 0.06 gives
  // 15.3 and so 15. The two have to change together.
  const int want[4] = {5, 8, 15, 255};
  // Byte 0 and byte 921596 start the first and the last pixel, so a read-back that stops short
  // leaves the zeros of gate_pixels at the end and fails on red, 0 against 5.
  for (const size_t at : {size_t(0), kGateBytes - 4}) {
    for (int ch = 0; ch < 4; ++ch) {
      const int v = buf[at + size_t(ch)];
      const bool good = ch == 3 ? (v == 254 || v == 255) : std::abs(v - want[ch]) <= 1;
      if (!good) {
        LOG_ERROR("M0 clear gate FAIL: pixel@{} ch{} = {}, want {}", at, ch, v, want[ch]);
        return false;
      }
    }
  }
  LOG_INFO("M0 clear gate PASS ({})", driver ? driver : "");
  return true;
}

// Nothing is drawn: beginning the pass with load op Clear and ending it with Store is what puts
// the colour into the target. This tests the device, the target and the read-back with no shader
// or mesh involved.
bool gate_m0_clear(App& app) {
  Gpu_Texture* target = gate_target_create(app.device);
  if (!target) return false;
  Gate_Pixels buf = gate_pixels();
  bool ok = false;
  if (Gpu_Command_Buffer* cmd = gpu_acquire_command_buffer(app.device)) {
    Gpu_Color_Target_Info colour;
    colour.texture = target;
    colour.clear_color = {kGateClear.x, kGateClear.y, kGateClear.z, kGateClear.w};
    colour.load_op = Gpu_Load_Op::Clear;
    colour.store_op = Gpu_Store_Op::Store;
    if (Gpu_Render_Pass* pass = gpu_begin_render_pass(cmd, &colour, 1, nullptr)) gpu_end_render_pass(pass);
    // Submitted even when no pass could begin, so the acquired command buffer is not left hanging;
    // the pixel check then decides on what the target holds.
    gpu_submit_command_buffer(cmd);
    ok = gate_readback(app, target, buf);
  }
  // The pixels are already in `buf`, so the target can go before the verdict, on the failing path
  // as well.
  gpu_release_texture(app.device, target);
  if (!ok) return false;
  return gate_m0_verify(buf, gpu_get_device_driver(app.device));
}

// The scene and the camera take the same integer millimetre offset, so their relative positions
// are exact at any origin. That is what lets gate_m1_jitter demand identical bytes.
bool gate_render_demo(App& app, Vec3i origin, Gate_Pixels& buffer) {
  Demo_Scene demo;
  demo_scene_create(demo, app.device, origin);
  const Camera cam =
      gate_camera_at(origin + Vec3i{25000, 12000, 60000}, Quat{-0.059048146f, 0.17379484f, -0.010440221f, 0.98295456f});
  const bool ok = gate_frames(app, cam, demo.lighting, kGateClear, 1,
                              [&](Renderer& r, Render_Frame& f) { demo_scene_draw(demo, r, f, cam); }, buffer);
  demo_scene_destroy(demo, app.device);
  return ok;
}

bool gate_render_system(App& app, Vec3i origin, Gate_Pixels& buffer) {
  Scene_Guard g{app};
  System_Scene& scene = *g.scene;
  if (!scene_view_load(scene, g.gpu, app.device, asset_path(kDemoManifest), origin)) return false;
  // The first body of kind Planet sets the pose. Both origins load the same manifest, so both
  // renders pick the same planet.
  const Scene_Body* planet = nullptr;
  for (const Scene_Body& b : scene.bodies)
    if (b.kind == Body_Kind::Planet) {
      planet = &b;
      break;
    }
  if (!planet) return false;
  const float R = planet->radius;
  // The identity orientation looks along -Z with +Y up. From 4.5 R out on +Z and 1.1 R up, the
  // planet's centre lies about 14 degrees below the line of sight (atan(1.1 / 4.5)). The offset
  // depends on R alone, not on the origin.
  const Camera cam =
      gate_camera_at(planet->position + mm_from_m(Vec3d{0.0, double(1.1f * R), double(4.5f * R)}), Quat{0, 0, 0, 1});
  return gate_frames(app, cam, g.gpu.lighting, kGateClear, 1, system_draw(scene, g.gpu, cam), buffer);
}

namespace {

// Each text takes one number: scene pixels, differing bytes, scene pixels. They go through
// fmt::runtime, so a wrong placeholder is not caught at compile time.
struct Jitter_Texts {
  const char* not_visible;
  const char* differ;
  const char* pass;
};

// Two renders at origins far apart must be byte-identical.
bool jitter_gate(App& app, bool (*render)(App&, Vec3i, Gate_Pixels&), Vec3i far_origin, int64_t min_pixels,
                 const Jitter_Texts& texts, const std::string& shot_file) {
  Gate_Pixels a = gate_pixels(), b = gate_pixels();
  if (!render(app, Vec3i{}, a) || !render(app, far_origin, b)) return false;
  // Visibility is tested before equality, because two empty frames would also be byte-identical
  // and prove nothing.
  const int64_t scene_px = gate_scene_pixels(a);
  if (scene_px < min_pixels) {
    LOG_ERROR(fmt::runtime(texts.not_visible), scene_px);
    return false;
  }
  const int64_t diff = gate_differing_bytes(a, b);
  if (diff != 0) {
    LOG_ERROR(fmt::runtime(texts.differ), diff);
    return false;
  }
  // A shot that fails to write does not fail the gate here; gate_write_bmp counts it and the
  // runner fails the run.
  if (!app.shot.empty() && gate_write_bmp(a, shot_file)) LOG_INFO("screenshot written: {}", shot_file);
  LOG_INFO(fmt::runtime(texts.pass), scene_px);
  return true;
}

}  // namespace

bool gate_m1_jitter(App& app) {
  // The far origin is 1 AU in millimetres plus 7 mm, so it is no whole number of metres. At 1.5e11
  // m neighbouring f32 values lie 16384 m apart, so an absolute position that slipped into f32
  // would show at once. The 2304 pixels are 1% of the frame.
  return jitter_gate(app, gate_render_demo, Vec3i{149597870700007, 0, 0}, 2304,
                     {"M1 jitter gate FAIL: scene not visible ({} scene pixels)",
                      "M1 jitter gate FAIL: {} differing bytes between origin and +1 AU render",
                      "M1 jitter gate PASS: {} scene pixels, 0 diffs across 1 AU translation"},
                     app.shot);
}

bool gate_m3_system(App& app) {
  // 3 AU in millimetres plus 13 mm. The minimum of 1152 scene pixels is 0.5% of the frame, half of
  // what m1 asks.
  return jitter_gate(app, gate_render_system, Vec3i{448793612100013, 0, 0}, 1152,
                     {"M3 system gate FAIL: system not visible ({} scene pixels)",
                      "M3 system gate FAIL: {} differing bytes across 3 AU translation",
                      "M3 system gate PASS: {} scene pixels, 0 diffs across 3 AU translation"},
                     app.shot + ".sys.bmp");
}

// ---------------------------------------------------------------------------
// Light and shadow on a floor

namespace {

// sun_dir is the way the light travels: (0, -1, 0) is a sun straight overhead, which is why the
// shadow and eclipse gates hang their blockers above the floor. The callers pass unit vectors.
Scene_Lighting floor_lighting(Vec3 sun_dir, bool shadows) {
  Scene_Lighting l{};
  l.ambient[0] = 0.03f;
  l.ambient[1] = 0.034f;
  l.ambient[2] = 0.046f;
  l.sun_dir[0] = sun_dir.x;
  l.sun_dir[1] = sun_dir.y;
  l.sun_dir[2] = sun_dir.z;
  l.sun_color[0] = 1.0f;
  l.sun_color[1] = 0.97f;
  l.sun_color[2] = 0.92f;
  l.sun_intensity = 2.4f;
  l.light_count = 0;
  l.shadows = shadows;
  return l;
}

Camera floor_camera(Vec3i at) { return gate_camera_at(at, Quat{0, 0, 0, 1}); }

// Scale first, then translation, with no rotation. The translation is relative to the camera, so a
// gate that moves its camera must shift the slab the other way to keep it in place, as
// gate_shadow_slide does.
Mat4 slab(Vec3 scale, Vec3 translation) {
  Trs t;
  t.translation = translation;
  t.scale = scale;
  return mat4_from_trs(t);
}

void draw_slab(Renderer& r, Render_Frame& f, const Mesh& cube, const Mat4& model) {
  draw_mesh_lit(r, f, cube, model, Vec4{0.8f, 0.8f, 0.8f, 1.0f}, 0, 1.0f, 0, nullptr, Vec3{0, 0, 0}, false, 0,
                Vec4{0, 0, 0, 0}, 0.0f);
}

// Black, so background pixels add nothing to a window's brightness and what is measured is light
// on the floor.
const Vec4 kFloorClear{0, 0, 0, 1};
const Mat4 kFloor = slab({160, 1, 160}, {0, -6, 0});

// The floor window: x 256..383, y 208..287.
double floor_window(const Gate_Pixels& b) { return gate_window_mean(b, 256, 208, 383, 287); }

// Declare it before the renders that draw the mesh: the mesh is then released on every return,
// after the last frame has been read back.
struct Mesh_Guard {
  App& app;
  Mesh mesh;
  ~Mesh_Guard() { mesh_release(app.device, mesh); }
};

// Frames of the floor (and optionally the occluder) from the floor camera.
bool floor_render(App& app, const Scene_Lighting& l, const Mesh& cube, const Mat4* occluder, double& mean) {
  // `mean` is 0 when the frames fail, which is no reading; callers have to look at the returned
  // flag first.
  Gate_Pixels buf = gate_pixels();
  const Camera cam = floor_camera(Vec3i{});
  const bool ok = gate_frames(
      app, cam, l, kFloorClear, 1,
      [&](Renderer& r, Render_Frame& f) {
        draw_slab(r, f, cube, kFloor);
        // The occluder hangs above the eye, so it can appear only above the centre row 180. The
        // floor window starts at row 208, so what changes there is the shadow and not the slab
        // itself.
        if (occluder) draw_slab(r, f, cube, *occluder);
      },
      buf);
  mean = ok ? floor_window(buf) : 0.0;
  return ok;
}

struct Dimming_Texts {
  const char* plain_failed;
  const char* dimmed_failed;
  const char* too_dark;    // (plain)
  const char* not_dimmed;  // (dimmed, plain)
  const char* pass;        // (plain, dimmed, percent darker)
};

// The floor window read under `plain` light and then under `dimmed` light
// (with the occluder slab, if any): the dimmed floor must read under 60% of
// a plain floor bright enough to tell.
bool floor_dimming_gate(App& app, const Scene_Lighting& plain, const Scene_Lighting& dimmed, const Mat4* occluder,
                        const Dimming_Texts& texts) {
  Mesh_Guard cube{app, generate_cube_vertices(app.device)};
  double F = 0, O = 0;
  // The plain frame never gets the occluder, even when one is given; it is the reference for the
  // second frame.
  if (!floor_render(app, plain, cube.mesh, nullptr, F)) {
    LOG_ERROR(fmt::runtime(texts.plain_failed));
    return false;
  }
  if (!floor_render(app, dimmed, cube.mesh, occluder, O)) {
    LOG_ERROR(fmt::runtime(texts.dimmed_failed));
    return false;
  }
  // Runs before the ratio test: on a nearly black floor the 60% comparison would be noise, and
  // this also keeps F away from zero for the division in the pass line. The scale is R + G + B, so
  // 30 is out of 765.
  if (F < 30) {
    LOG_ERROR(fmt::runtime(texts.too_dark), F);
    return false;
  }
  // With a plain reading of 100 the dimmed floor must come out below 60; a reading of 30 would be
  // logged as 70% darker.
  if (O >= 0.6 * F) {
    LOG_ERROR(fmt::runtime(texts.not_dimmed), O, F);
    return false;
  }
  LOG_INFO(fmt::runtime(texts.pass), F, O, (1 - O / F) * 100);
  return true;
}

}  // namespace

bool gate_shadow(App& app) {
  // Both frames use this one lighting with shadows on, so the slab is the sole difference between
  // them. The light falls straight down, so the shadow lies on the floor right under the slab,
  // around z -34.
  const Scene_Lighting l = floor_lighting({0, -1, 0}, true);
  const Mat4 occluder = slab({80, 2, 80}, {0, 60, -34});
  return floor_dimming_gate(
      app, l, l, &occluder,
      {"SHADOW gate FAIL: could not render the unoccluded frame", "SHADOW gate FAIL: could not render the occluded frame",
       "SHADOW gate FAIL: floor reads {:.1f} unoccluded — too dark to prove anything",
       "SHADOW gate FAIL: floor {:.1f} with an occluder vs {:.1f} without — the sun is not being blocked",
       "SHADOW gate PASS: floor {:.1f} lit, {:.1f} shadowed ({:.0f}% darker)"});
}

bool gate_eclipse(App& app) {
  // Shadow mapping is off and no occluder slab is drawn, so a darker floor can come only from the
  // eclipser list. Both frames share the sun's angular radius, because `eclipsed` is copied after
  // it is set.
  Scene_Lighting clear = floor_lighting({0, -1, 0}, false);
  clear.sun_angular_radius = 0.005f;
  Scene_Lighting eclipsed = clear;
  // Placed over the same stretch of floor as the slab in the shadow gate, z -34. eclipser_count
  // has to go up together with the entry.
  eclipsed.eclipsers[0] = Eclipser{{0, 40, -34}, 20};
  eclipsed.eclipser_count = 1;
  return floor_dimming_gate(
      app, clear, eclipsed, nullptr,
      {"ECLIPSE gate FAIL: could not render the clear-sky frame", "ECLIPSE gate FAIL: could not render the eclipsed frame",
       "ECLIPSE gate FAIL: floor reads {:.1f} in clear sky — too dark to prove anything",
       "ECLIPSE gate FAIL: floor {:.1f} eclipsed vs {:.1f} clear — the occluder list does nothing",
       "ECLIPSE gate PASS: floor {:.1f} clear, {:.1f} eclipsed ({:.0f}% darker)"});
}

bool gate_shadow_slide(App& app) {
  Mesh_Guard cube{app, generate_cube_vertices(app.device)};
  // A grazing sun, about 2.9 degrees above the floor (asin 0.0499). Nothing but the floor is
  // drawn, so any shadow on it is the floor wrongly shading itself, which a low sun brings out
  // most.
  const Scene_Lighting l = floor_lighting({0.99875236f, -0.04993762f, 0}, true);
  Gate_Pixels a = gate_pixels(), b = gate_pixels();
  // The camera rises by d while the floor, placed relative to the camera, drops by d, so the floor
  // stays at the same height in the world. What moves is the camera's place against the texels of
  // the shadow map.
  auto render = [&](float d, Gate_Pixels& out) {
    const Camera cam = floor_camera(Vec3i{0, mm_from_m(double(d)), 0});
    const Mat4 floor = slab({160, 1, 160}, {0, -6 - d, 0});
    return gate_frames(app, cam, l, kFloorClear, 1,
                       [&](Renderer& r, Render_Frame& f) { draw_slab(r, f, cube.mesh, floor); }, out);
  };
  // Half of one 2000 m / 2048 texel of the shadow map.
  if (!render(0.0f, a) || !render(0.48828125f, b)) {
    LOG_ERROR("SHADOW-SLIDE gate FAIL: could not render");
    return false;
  }
  // The window is 512 x 93 = 47616 floor pixels, so `count` is never zero.
  int64_t sum = 0, changed = 0, count = 0;
  for (int y = 223; y <= 315; ++y)
    for (int x = 64; x <= 575; ++x) {
      const size_t i = (size_t(y) * kGateWidth + size_t(x)) * 4;
      const int sa = a[i] + a[i + 1] + a[i + 2];
      const int sb = b[i] + b[i + 1] + b[i + 2];
      sum += sa;
      // 45 on the R + G + B sum is 15 a channel on average. The slightly higher eye shifts the
      // shading a little; the limit lets that pass and counts pixels that flip between lit and
      // shadowed.
      if (std::abs(sa - sb) > 45) ++changed;
      ++count;
    }
  const double L = double(sum) / double(count);
  const double pct = double(changed) / double(count) * 100;
  // Tested before the flips: a floor wholly in its own shadow in both frames would not change at
  // all and would pass as steady.
  if (L < 25) {
    LOG_ERROR("SHADOW-SLIDE gate FAIL: grazing-lit floor reads {:.1f} — shadow acne has eaten it", L);
    return false;
  }
  // 0.5% of 47616 is 238.08, so 239 changed pixels fail.
  if (double(changed) > 0.005 * double(count)) {
    LOG_ERROR("SHADOW-SLIDE gate FAIL: {:.1f}% of floor pixels flipped across a half-texel slide — the shadow map is "
              "shimmering",
              pct);
    return false;
  }
  LOG_INFO("SHADOW-SLIDE gate PASS: floor {:.1f} lit, {:.2f}% pixels changed across a half-texel slide", L, pct);
  return true;
}

// ---------------------------------------------------------------------------
// Sunlit planet

bool gate_sunlit(App& app) {
  Scene_Guard sg{app};
  Gate_Planet g;
  // Called with `edit` false: the planet is judged as the manifest has it, without the rock kind
  // and terrain seed that other gates put in.
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g, false)) return false;
  const float R = g.R;
  // A sideways direction square to the star's. It needs a star that does not stand straight along
  // world Y, where the cross product would vanish.
  const Vec3 L = normalize(cross(g.s, Vec3{0, 1, 0}));
  // Eye offsets from the planet's centre, all 4.5 R long. The third stands atan(0.45) = 24 degrees
  // off the line behind the planet, so the star shows 24 degrees from the planet's centre. The
  // disc reaches only asin(1 / 4.5) = 13 degrees, which leaves the star in view beside a mostly
  // dark face.
  const Vec3 offsets[3] = {g.s * (4.5f * R), g.s * (-4.5f * R), normalize(L * 0.45f - g.s) * (4.5f * R)};
  const char* names[3] = {"day", "night", "angled"};
  Gate_Pixels bufs[3] = {gate_pixels(), gate_pixels(), gate_pixels()};
  double mean[3] = {}, left[3] = {}, right[3] = {};
  bool all_ok = true;
  for (int k = 0; k < 3; ++k) {
    const Vec3i eye = gate_point(g.P, 1.0f, offsets[k]);
    const Camera cam = gate_camera(eye, g.P, Vec3{0, 1, 0});
    const bool ok =
        gate_frames(app, cam, sg.gpu.lighting, kGateClear, 1, system_draw(*sg.scene, sg.gpu, cam), bufs[k]);
    if (ok) {
      // A 144 x 144 window about the centre of the frame, then its left and right halves of 72
      // columns each.
      mean[k] = gate_window_mean(bufs[k], 248, 108, 391, 251);
      left[k] = gate_window_mean(bufs[k], 248, 108, 319, 251);
      right[k] = gate_window_mean(bufs[k], 320, 108, 391, 251);
    }
    // A failed view does not stop the loop, so the remaining shots are still written; the failed
    // one is saved as the zeros it started with. The means are not read until all three are known
    // good.
    all_ok = all_ok && ok;
    dump(app, bufs[k], names[k]);
  }
  if (!all_ok) return false;
  const double D = mean[0], N = mean[1], Lm = left[2], Rm = right[2];
  if (D < 3 * N) {
    LOG_ERROR("SUNLIT gate FAIL: day face {:.1f} vs night face {:.1f} — the night side is lit", D, N);
    return false;
  }
  // The sun's glow outside the disc of the angled frame.
  const Gate_Pixels& ang = bufs[2];
  // Scans every second pixel in both directions. The strict comparison keeps the first of equally
  // bright pixels, the topmost row and then the leftmost, and best_x settles which side the sun is
  // on.
  int best = -1, best_x = 0;
  for (int y = 0; y < int(kGateHeight); y += 2)
    for (int x = 0; x < int(kGateWidth); x += 2) {
      // Leaves out the square of 71 pixels around the centre, where the planet is, so a lit
      // crescent cannot be taken for the sun's glow.
      if (std::abs(x - 320) <= 71 && std::abs(y - 180) <= 71) continue;
      const size_t i = (size_t(y) * kGateWidth + size_t(x)) * 4;
      const int v = ang[i] + ang[i + 1] + ang[i + 2];
      if (v > best) {
        best = v;
        best_x = x;
      }
    }
  if (best < 300) {
    LOG_ERROR("SUNLIT gate FAIL: no sun glow in the angled frame (best {:.0f})", double(best));
    return false;
  }
  // The halves are equally large, so this is the mean of the whole window. The near face points
  // away from the star and should read like night; a factor of 3 leaves room for the thin lit
  // edge.
  const double face = (Lm + Rm) / 2;
  if (face > 3 * N) {
    LOG_ERROR("SUNLIT gate FAIL: with the star beside the planet the disc reads {:.1f} — the near face is lit (night "
              "is {:.1f})",
              face, N);
    return false;
  }
  // The bright edge has to be on the sun's side. With the glow on the left, L 4 and R 7 fail, as 7
  // is above 1.5 x 4; L 4 and R 5 are still accepted.
  const bool glow_left = best_x < 321;
  if ((glow_left && Rm > 1.5 * Lm) || (!glow_left && Lm > 1.5 * Rm)) {
    LOG_ERROR("SUNLIT gate FAIL: sun glow at x={} ({}) but the {} half of the disc is lit (L {:.1f} R {:.1f})", best_x,
              glow_left ? "left" : "right", Lm > Rm ? "left" : "right", Lm, Rm);
    return false;
  }
  LOG_INFO("SUNLIT gate PASS: day {:.1f} night {:.1f}, star-beside-planet face {:.1f} (L {:.1f} R {:.1f}, sun x={})", D,
           N, face, Lm, Rm, best_x);
  return true;
}

// ---------------------------------------------------------------------------
// Headlights on the night side

namespace {

// Builds the whole scene anew on each call, so the lit and the unlit frame start from the same
// state and differ in the lamps alone.
bool headlights_render(App& app, bool lights_on, Gate_Pixels& out) {
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  Man_Planet& mp = gate_planet_entry(g);
  mp.atmo_density = 0;
  // The direction straight away from the star, the middle of the night side, where sunlight cannot
  // pass for lamp light. It also serves as the local up.
  const Vec3 n = -g.s;
  double lat = 0, lon = 0;
  // The terrain is addressed in the planet's own rotating frame, so the world direction has to be
  // converted before the ground height is asked for.
  gate_body_lat_lon(g, n, lat, lon);
  // The edited entry is airless, so its ground has full craters.
  const double h = terrain_height_at(planet_texture_params(mp), lat, lon);
  // 15 m above the real ground at that spot; measured from R alone the eye could end up inside a
  // hill or far above a basin.
  const Vec3i eye = gate_point(g.P, float(double(g.R) + h + 15.0), n);
  // g.s points down here, since the eye is on the far side from the star. The view dips by
  // asin(0.343) = 20 degrees and meets level ground about 44 m ahead (15 / 0.343).
  const Vec3 f = normalize(g.s * 0.3428978f + normalize(cross(g.a, g.s)) * 0.9393727f);
  const Camera cam = gate_camera_at(eye, gate_look_at(f, n));
  // The ship shares the eye's place and orientation, so its lamps shine where the camera looks.
  Ship_State ship{};
  ship.position = eye;
  ship.orientation = cam.orientation;
  Scene_Lighting& lighting = sg.gpu.lighting;
  return gate_frames(app, cam, lighting, kGateClear, 40, system_draw(*sg.scene, sg.gpu, cam), out, [&](int) {
    // Cleared before every frame, because gate_frames reads the lighting again each time and the
    // lamps would otherwise pile up over the 40 frames. It also makes the unlit run free of local
    // lights.
    lighting.light_count = 0;
    if (lights_on) add_ship_headlights(lighting, ship, cam.position);
  });
}

}  // namespace

bool gate_headlights(App& app) {
  Gate_Pixels a = gate_pixels(), b = gate_pixels();
  if (!headlights_render(app, true, a) || !headlights_render(app, false, b)) return false;
  gate_save_shot(app, a, "headlights_on");
  gate_save_shot(app, b, "headlights_off");
  int64_t lit = 0, sa = 0, sb = 0;
  for (size_t i = 0; i + 4 <= kGateBytes; i += 4) {
    const int va = a[i] + a[i + 1] + a[i + 2];
    const int vb = b[i] + b[i + 1] + b[i + 2];
    sa += va;
    sb += vb;
    // Signed on purpose: only pixels the lamps brighten count, by more than 24 on the R + G + B
    // sum, or 8 a channel.
    if (va - vb > 24) ++lit;
  }
  const double with = double(sa) / double(kGatePixels) / 3, without = double(sb) / double(kGatePixels) / 3;
  // 2% of 230400 is 4608, so more than 4607 means at least 2%.
  if (lit > 4607) {
    LOG_INFO("HEADLIGHTS gate PASS: {} px lit by the headlights; mean {:.1f} with, {:.1f} without", lit, with, without);
    return true;
  }
  LOG_ERROR("HEADLIGHTS gate FAIL: the lights brighten {} px of the night ground (want 2%)", lit);
  return false;
}

// ---------------------------------------------------------------------------
// Terrain, craters, reshape

namespace {

struct View {
  Vec3i eye, target;
  Vec3 up;
};

// d along rot(s, t) from the planet.
Vec3i along(const Gate_Planet& g, float d, float t) { return gate_point(g.P, d, gate_rot(g, g.s, t)); }

// Stands 0.96 rad (55 degrees) from the point under the star, at 0.08 R of height, and looks
// toward the star's side, so the ground in view is in daylight.
View terrain_view(const Gate_Planet& g) {
  return {along(g, 1.08f * g.R, 0.96f), along(g, g.R, 0.35f), gate_rot(g, g.s, 0.96f)};
}
// Eye and target are 0.85 rad apart on the globe. The line to the target therefore cuts through
// the planet and dips about 24 degrees (half of that angle), so the ground fills the way ahead.
View descent_view(const Gate_Planet& g) {
  return {along(g, g.R + 6000.0f, 0.9f), along(g, g.R, 0.05f), gate_rot(g, g.s, 0.9f)};
}
View far_view(const Gate_Planet& g) { return {along(g, 4 * g.R, 0.96f), g.P, Vec3{0, 1, 0}}; }

// The pose is fixed for all frames; more frames serve to let the terrain patches build up for that
// view.
bool view_render(App& app, const Gate_Planet& g, const View& v, int frames, Gate_Pixels& out) {
  const Camera cam = gate_camera(v.eye, v.target, v.up);
  return gate_frames(app, cam, g.gpu->lighting, kGateClear, frames, system_draw(*g.scene, *g.gpu, cam), out);
}

// The darkest crater floor within about 120 km of rot(s, 0.9), and the view
// 6 km above the ground 25 km from it.
View crater_near_view(const Gate_Planet& g) {
  const float R = g.R;
  // B0 is the centre of the search. u1 and u2 span the ground plane there, u1 square to the star's
  // direction and u2 toward the star.
  const Vec3 B0 = gate_rot(g, g.s, 0.9f);
  const Vec3 u1 = normalize(cross(B0, g.s));
  const Vec3 u2 = normalize(cross(u1, B0));
  Terrain_Params tp = planet_texture_params(gate_planet_entry(g));
  // Full craters in the smooth render too, so that both aim at the same spot.
  tp.crater_strength = 1.0;
  // Falls back on the centre of the search if no sample reads below the starting shade of 2.
  Vec3 B = B0;
  float best = 2.0f;
  for (int j = -24; j <= 24; ++j)
    for (int k = -24; k <= 24; ++k) {
      // A step of 5 km is 5000 / R on the unit sphere; normalizing brings the sample back from the
      // tangent plane to the surface. The grid takes 49 x 49 = 2401 samples, out to 24 x 5 = 120
      // km along each axis.
      const Vec3 G = normalize(B0 + u1 * (float(k) * 5000.0f / R) + u2 * (float(j) * 5000.0f / R));
      // Rounding can leave G.y a hair beyond 1, for which asin gives NaN; hence the clamp.
      const double lat = std::asin(std::clamp(double(G.y), -1.0, 1.0));
      const double lon = std::atan2(double(G.z), double(G.x));
      double h = 0;
      const float shade = terrain_shade_at(tp, lat, lon, h);
      if (shade < best) {
        best = shade;
        B = G;
      }
    }
  // The eye steps back against u2, so it looks across the crater toward the star, where relief
  // shows as light and shade.
  const Vec3 eye_dir = normalize(B - u2 * (25000.0f / R));
  return {gate_point(g.P, R + 6000.0f, eye_dir), gate_point(g.P, R, B), eye_dir};
}

bool craters_render(App& app, bool smooth, bool near, Gate_Pixels& out, int64_t& patches) {
  // Declared before the scene so that it covers the load, the repaint and the frames, and is
  // cleared only after the scene has been destroyed.
  Flag_Guard craters(terrain_craters_off, smooth);
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  // No air on either twin: haze would hide relief, and the difference should come from the craters
  // alone.
  gate_planet_entry(g).atmo_density = 0;
  // The texture carries the look from afar, so it must be painted again after the edit and while
  // the crater switch holds; otherwise the far pair would compare the same old paint.
  gate_repaint_planet(app, g);
  const bool ok = near ? view_render(app, g, crater_near_view(g), 40, out) : view_render(app, g, far_view(g), 30, out);
  // Counted here because the patches go with the scene when the guard runs at return.
  patches = gate_patch_count(g);
  return ok;
}

// `sea` is a share of the terrain's relief, not metres: 0 means no sea, and 0.01 puts the water 1%
// of the relief above the ground under the camera.
bool reshape_render(App& app, double air, double sea, bool far, bool no_water, Gate_Pixels& out, int64_t& patches) {
  Flag_Guard water(terrain_water_off, no_water);
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  Man_Planet& mp = gate_planet_entry(g);
  // Set before the ground height is taken, since the air decides how strong the craters are and
  // with them the height that the sea level is built on.
  mp.atmo_density = air;
  mp.sea_m = 0;
  const Vec3 E = gate_rot(g, g.s, 0.9f);
  if (sea != 0) {
    double lat = 0, lon = 0;
    gate_body_lat_lon(g, E, lat, lon);
    // The ground under the sea-less entry as it stands.
    const double h = terrain_height_at(planet_texture_params(mp), lat, lon);
    mp.sea_m = h + sea * terrain_relief(mp.kind, mp.radius_m);
  }
  gate_repaint_planet(app, g);
  bool ok = false;
  if (far) {
    ok = view_render(app, g, far_view(g), 30, out);
  } else {
    // Looks sideways to the star's direction. 0.99875 and 0.04998 are the cosine and sine of 0.05
    // rad, so the target lies 0.05 R along the ground.
    const Vec3 side = normalize(cross(E, g.s));
    const Vec3 T = normalize(E * 0.99875027f + side * 0.04997917f);
    ok = view_render(app, g, View{gate_point(g.P, g.R + 6000.0f, E), gate_point(g.P, g.R, T), E}, 40, out);
  }
  patches = gate_patch_count(g);
  return ok;
}

}  // namespace

bool gate_terrain(App& app) {
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  Gate_Pixels a = gate_pixels(), b = gate_pixels();
  // The seventeen frames give the patches time to build before they are counted.
  if (!view_render(app, g, terrain_view(g), 17, a)) return false;
  const int64_t patches = gate_patch_count(g);
  if (patches < 30) {
    LOG_ERROR("TERRAIN gate FAIL: only {} patches built", patches);
    return false;
  }
  // Seed 0 turns the terrain off and leaves the bare sphere, which has no patches to wait for, so
  // one frame is enough.
  gate_planet_entry(g).terrain_seed = 0;
  if (!view_render(app, g, terrain_view(g), 1, b)) return false;
  const int64_t diff = gate_differing_bytes(a, b);
  gate_save_shot(app, a, "terrain", "terrain gate");
  if (diff <= 1499) {
    LOG_ERROR("TERRAIN gate FAIL: terrain view barely differs from the sphere ({} px)", diff);
    return false;
  }
  // The seed must be back before the descent, or the low view would show the sphere again and no
  // patches would be refined.
  gate_planet_entry(g).terrain_seed = kGateTerrainSeed;
  if (!view_render(app, g, descent_view(g), 40, a)) return false;
  const int64_t patches2 = gate_patch_count(g);
  gate_save_shot(app, a, "terrain_low", "terrain gate");
  // The count must grow by at least 60: a first view with 30 patches needs 90 here.
  if (patches2 < patches + 60) {
    LOG_ERROR("TERRAIN gate FAIL: descent did not refine ({} -> {} patches)", patches, patches2);
    return false;
  }
  LOG_INFO("TERRAIN gate PASS: {} patches built, {} px differ from the bare sphere, {} after descent", patches, diff,
           patches2);
  return true;
}

bool gate_craters(App& app) {
  Gate_Pixels far = gate_pixels(), far_smooth = gate_pixels(), near = gate_pixels(), near_smooth = gate_pixels();
  int64_t patches = 0, unused = 0;
  // All four pictures are made before any shot or check, in two pairs that differ only in the
  // crater switch. The patch count is kept from the cratered low view alone.
  if (!craters_render(app, false, false, far, unused)) return false;
  if (!craters_render(app, true, false, far_smooth, unused)) return false;
  if (!craters_render(app, false, true, near, patches)) return false;
  if (!craters_render(app, true, true, near_smooth, unused)) return false;
  gate_save_shot(app, far, "craters_far");
  gate_save_shot(app, far_smooth, "craters_far_smooth");
  gate_save_shot(app, near, "craters_low");
  gate_save_shot(app, near_smooth, "craters_low_smooth");
  // The limits are shares of the 230400 pixels: from afar at least 2304 (1%) must differ, and
  // below, where craters fill the view, at least 11520 (5%).
  const int64_t f = gate_craters_differ(far, far_smooth);
  if (f <= 2303) {
    LOG_ERROR("CRATERS gate FAIL: the paint from 4 R does not show the craters ({} px differ)", f);
    return false;
  }
  const int64_t g = gate_craters_differ(near, near_smooth);
  if (g <= 11519) {
    LOG_ERROR("CRATERS gate FAIL: the ground from 6 km does not show the craters ({} px differ, {} patches)", g, patches);
    return false;
  }
  LOG_INFO("CRATERS gate PASS: paint from 4 R {} px, ground from 6 km {} px differ from the smooth twin ({} patches)", f,
           g, patches);
  return true;
}

bool gate_reshape(App& app) {
  struct Row {
    const char* shot;
    double air, sea;
    bool far, no_water;
  };
  // Row 0 is the reference that rows 1, 2 and 5 each change in one setting: the sea, the air, the
  // water surface. Rows 3 and 4 repeat the sea and dry pair from 4 R. The comparisons below go by
  // index, so the order matters.
  const Row rows[6] = {
      {"reshape_sea", 0.8, 0.01, false, false},      {"reshape_dry", 0.8, 0, false, false},
      {"reshape_airless", 0, 0.01, false, false},    {"reshape_far_sea", 0.8, 0.01, true, false},
      {"reshape_far_dry", 0.8, 0, true, false},      {"reshape_sea_nowater", 0.8, 0.01, false, true},
  };
  std::vector<Gate_Pixels> buf(6, gate_pixels());
  int64_t patches = 0;
  for (int i = 0; i < 6; ++i) {
    int64_t p = 0;
    if (!reshape_render(app, rows[i].air, rows[i].sea, rows[i].far, rows[i].no_water, buf[size_t(i)], p)) return false;
    if (i == 0) patches = p;
  }
  for (int i = 0; i < 6; ++i) gate_save_shot(app, buf[size_t(i)], rows[i].shot);
  const int64_t b = gate_reshape_differ(buf[0], buf[1]);
  const int64_t c = gate_reshape_differ(buf[0], buf[2]);
  const int64_t d = gate_reshape_differ(buf[3], buf[4]);
  // Both rows have the same sea level and the same paint inputs; only the drawing of the water is
  // switched off, so this isolates the water surface. It is judged first because the sea check
  // would not tell which part is missing.
  const int64_t e = gate_reshape_differ(buf[0], buf[5]);
  if (e <= 11519) {
    LOG_ERROR("WATER gate FAIL: the water surface does not show over the sea ({} px)", e);
    return false;
  }
  if (d <= 2303) {
    LOG_ERROR("RESHAPE gate FAIL: the paint from 4 R does not show the sea ({} px)", d);
    return false;
  }
  if (b <= 11519) {
    LOG_ERROR("RESHAPE gate FAIL: the sea world does not differ from its dry twin ({} px, {} patches)", b, patches);
    return false;
  }
  if (c <= 2303) {
    LOG_ERROR("RESHAPE gate FAIL: air makes no difference to the ground ({} px)", c);
    return false;
  }
  LOG_INFO("RESHAPE gate PASS: sea vs dry {} px, air vs airless {} px, paint from 4 R {} px, water {} px differ ({} "
           "patches)",
           b, c, d, e, patches);
  return true;
}

// ---------------------------------------------------------------------------
// Surface map and air

bool gate_surface_map_render(App& app, System_Scene& scene, Scene_Gpu& gpu, const Surface_Map_View& view,
                             Gate_Pixels& out, int frames) {
  const Scene_Body& body = scene.bodies[size_t(view.body)];
  Camera cam;
  // Fills the camera once before gate_frames receives it, then again before each frame, so a pose
  // that depends on the scene follows what the scene holds by then.
  auto pose = [&] { cam = surface_map_camera(view, scene, 65.0f); };
  pose();
  // Decided once for all frames. The gate uses both sides: 2.6 R draws spheres, 1000 m draws
  // terrain.
  const bool spheres = view.distance > double(body.radius);
  return gate_frames(
      app, cam, gpu.lighting, kGateClear, frames,
      [&](Renderer& r, Render_Frame& f) {
        system_scene_draw(scene, gpu, r, f, cam, 0.0, spheres);
        f.mirror_x = true;  // as the screen shows it
      },
      out, [&](int) { pose(); });
}

bool gate_atmosphere_render(App& app, System_Scene& scene, Scene_Gpu& gpu, const Camera& camera, Gate_Pixels& out) {
  return gate_frames(app, camera, gpu.lighting, kGateClear, 40, system_draw(scene, gpu, camera), out);
}

bool gate_surface_map(App& app) {
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  const Scene_Body& body = gate_planet_body(g);
  // As the map opens on the planet, centred under rot(s, 0.96).
  Surface_Map_View view;
  view.open = true;
  view.body = g.body;
  view.distance = 2.6 * double(g.R);
  // body_lat_lon returns the longitude and writes the latitude through its last argument, so this
  // one call sets both.
  view.lon = body_lat_lon(body, gate_point(g.P, g.R, gate_rot(g, g.s, 0.96f)), view.lat);

  Gate_Pixels disc = gate_pixels(), near = gate_pixels(), bare = gate_pixels();
  if (!gate_surface_map_render(app, *sg.scene, sg.gpu, view, disc, 3)) return false;
  const int64_t lit = gate_count_lit(disc);
  // From 5% (11520) to 60% (138240) of the pixels: too few means no planet, too many means that
  // its edge is not in view.
  if (lit < kGatePixels / 20 || lit > kGatePixels * 6 / 10) {
    LOG_ERROR("SURFACE-MAP gate FAIL: disc view lit {} of {} px (want a bounded disc)", lit, kGatePixels);
    return false;
  }
  const int64_t dips = gate_centre_dips(disc);
  if (dips >= 5) {
    LOG_ERROR("SURFACE-MAP gate FAIL: the lit disc has a dark band ({} dips along the centre row) — a body eclipsing "
              "itself?",
              dips);
    return false;
  }
  // Well inside the radius, so the render switches to terrain; 60 frames let the patches refine
  // down to this height.
  view.distance = 1000.0;
  if (!gate_surface_map_render(app, *sg.scene, sg.gpu, view, near, 60)) return false;
  const int64_t lit1 = gate_count_lit(near);
  if (lit1 < kGatePixels * 9 / 10) {
    LOG_ERROR("SURFACE-MAP gate FAIL: 1 km view lit {} of {} px (want the ground filling the glass)", lit1,
              kGatePixels);
    return false;
  }
  // The same view without terrain. If the picture hardly changes, the ground above was the sphere
  // and not patches.
  gate_planet_entry(g).terrain_seed = 0;
  if (!gate_surface_map_render(app, *sg.scene, sg.gpu, view, bare, 2)) return false;
  const int64_t drawn = gate_differing_bytes(near, bare);
  gate_save_shot(app, disc, "surf_disc", "surface-map gate");
  gate_save_shot(app, near, "surf_1km", "surface-map gate");
  if (drawn < kGatePixels / 50) {
    LOG_ERROR("SURFACE-MAP gate FAIL: 1 km view is not drawn from terrain (differs from the sphere in only {} px)",
              drawn);
    return false;
  }
  LOG_INFO("SURFACE-MAP gate PASS: disc {} px lit ({} dips), 1 km {} px lit, {} px drawn from patches", lit, dips, lit1,
           drawn);
  return true;
}

namespace {

// Orbit: 1.6 R along rot(s, 0.96), looking at the planet's centre.
Camera atmo_orbit_camera(const Gate_Planet& g) {
  // Far enough out for the limb to be in view, with the star to one side, so air shows at the edge
  // while the disc's contrast can still be measured.
  return gate_camera(gate_point(g.P, 1.6f * g.R, gate_rot(g, g.s, 0.96f)), g.P, Vec3{0, 1, 0});
}

// Low: 2 km above the ground under the star, looking level.
Camera atmo_low_camera(const Gate_Planet& g) {
  const Scene_Body& body = gate_planet_body(g);
  double lat = 0;
  const double lon = body_lat_lon(body, gate_point(g.P, g.R, g.s), lat);
  // surface_point adds the 2000 m to the ground at that latitude and longitude, so the eye clears
  // the terrain there.
  const Vec3i eye = surface_point(*g.scene, g.body, lat, lon, 2000.0);
  const Vec3d up = normalize(m_between(g.P, eye));
  // Camera +Z points backward, so the view runs along -back, level with the ground. The columns
  // are right, up, back, and right = up x back keeps them right-handed. The spot must not lie on
  // world Y, where this product vanishes.
  const Vec3d back = normalize(cross(up, Vec3d{0, 1, 0}));
  return gate_camera_at(eye, to_f32(quat_from_columns(cross(up, back), up, back)));
}

}  // namespace

bool gate_atmosphere(App& app) {
  // Held over both twins: airless ground gets full craters, so with craters on, the pairs would
  // differ in relief as well as in air.
  Flag_Guard smooth(terrain_craters_off, true);
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  Man_Planet& mp = gate_planet_entry(g);
  // A blue tint, well above its red, so that air raises B - R, the measure used below.
  mp.atmo_tint = Vec3{0.45f, 0.6f, 1.0f};
  Gate_Pixels A = gate_pixels(), B = gate_pixels();
  // Air into A, then the airless twin into B.
  auto pair = [&](const Camera& cam) {
    mp.atmo_density = 1.0;
    if (!gate_atmosphere_render(app, *sg.scene, sg.gpu, cam, A)) return false;
    mp.atmo_density = 0;
    return gate_atmosphere_render(app, *sg.scene, sg.gpu, cam, B);
  };

  if (!pair(atmo_orbit_camera(g))) return false;
  // Subtracting the airless twin removes what is blue without any air, such as the clear colour,
  // whose bytes 5 and 15 alone give 10.
  const double limb = gate_blueness(A) - gate_blueness(B);
  if (limb < 1) {
    LOG_ERROR("ATMOSPHERE gate FAIL: the lit limb carries no air tint from orbit (blueness rise {:.2f})", limb);
    return false;
  }
  // The argument order counts: the airless picture B defines the disc and the contrast that A is
  // compared with.
  const Gate_Haze haze = gate_haze(A, B);
  gate_save_shot(app, A, "atmo_orbit");
  gate_save_shot(app, B, "atmo_orbit_dry");
  if (haze.contrast_kept < 0.5) {
    LOG_ERROR("ATMOSPHERE gate FAIL: the ground from orbit is washed into the haze (contrast kept {:.2f}, mean change "
              "{:.1f}/255 over the disc)",
              haze.contrast_kept, haze.change);
    return false;
  }

  if (!pair(atmo_low_camera(g))) return false;
  const double fog = gate_blueness(A) - gate_blueness(B);
  gate_save_shot(app, A, "atmo_low", "atmosphere gate");
  gate_save_shot(app, B, "atmo_low_dry", "atmosphere gate");
  if (fog < 1) {
    LOG_ERROR("ATMOSPHERE gate FAIL: the far ground does not fog toward the air (blueness rise {:.2f})", fog);
    return false;
  }
  LOG_INFO("ATMOSPHERE gate PASS: limb tint +{:.1f}, ground fog +{:.1f} (blueness over the airless shots); from orbit "
           "contrast kept {:.2f}, mean change {:.1f}/255",
           limb, fog, haze.contrast_kept, haze.change);
  return true;
}

// ---------------------------------------------------------------------------
// Sensor views

bool gate_sensor_view(App& app) {
  Scene_Guard sg{app};
  Gate_Planet g;
  if (!gate_planet_scene(app, *sg.scene, sg.gpu, g)) return false;
  // sensor_view is shared by the whole program, so it goes back to the lit view on every return;
  // otherwise the gates that follow would be drawn as a scan or wire.
  struct View_Reset {
    ~View_Reset() { sensor_view = kSensorViewLit; }
  } reset;
  Gate_Pixels buf = gate_pixels();
  sensor_view = kSensorViewScan;
  if (!view_render(app, g, descent_view(g), 40, buf)) return false;
  gate_save_shot(app, buf, "sensor_scan");

  int64_t scan_lit = 0, rs = 0, gs = 0, bs = 0;
  for (size_t i = 0; i + 4 <= kGateBytes; i += 4) {
    rs += buf[i];
    gs += buf[i + 1];
    bs += buf[i + 2];
    if (buf[i + 1] > 60) ++scan_lit;
  }
  int64_t top = 0;
  // The top 30 rows, 30 x 640 = 19200 pixels. Dividing by 57600, three channels each, gives a mean
  // on the 0..255 scale.
  for (size_t i = 0; i < size_t(19200) * 4; i += 4) top += buf[i] + buf[i + 1] + buf[i + 2];
  const double sky = double(top) / 57600.0;
  int64_t edges = 0;
  for (uint32_t y = 0; y < kGateHeight; ++y)
    for (uint32_t x = 0; x + 1 < kGateWidth; ++x) {
      // Offset 1 selects green, and i + 4 is the green of the right-hand neighbour. The loop stops
      // one column early, so no pair wraps into the next row.
      const size_t i = (size_t(y) * kGateWidth + x) * 4 + 1;
      if (std::abs(int(buf[i]) - int(buf[i + 4])) > 40) ++edges;
    }
  const double edge_frac = double(edges) / double(kGatePixels);
  const double px = double(kGatePixels);
  // Written as a negated "greater than", so an all-black frame, with every sum at 0, fails too.
  if (!(double(gs) > 1.3 * double(rs) && double(gs) > 1.3 * double(bs))) {
    LOG_ERROR("SENSOR gate FAIL: the scan is not phosphor green (mean r {:.1f} g {:.1f} b {:.1f})", double(rs) / px,
              double(gs) / px, double(bs) / px);
    return false;
  }
  if (sky > 12) {
    LOG_ERROR("SENSOR gate FAIL: the sky is not black in the scan (top rows mean {:.1f}/255)", sky);
    return false;
  }
  // Between 0.1% (about 230) and 40% (92160) of the pixels: none means no contour lines, too many
  // means noise.
  if (edge_frac < 0.001 || edge_frac > 0.4) {
    LOG_ERROR("SENSOR gate FAIL: contour edges are {:.2f}% of the frame (want some, not a smear)", edge_frac * 100);
    return false;
  }

  sensor_view = kSensorViewWire;
  // Three frames are enough, because the scene and the view are those of the scan and its patches
  // are already resident.
  if (!view_render(app, g, descent_view(g), 3, buf)) return false;
  gate_save_shot(app, buf, "sensor_wire");
  int64_t wire = 0;
  for (size_t i = 0; i + 4 <= kGateBytes; i += 4)
    if (buf[i + 1] > 60) ++wire;
  // 1152 is 0.5% of the frame. Below it a software driver gets a warning and the gate goes on to
  // pass, without the comparison against the scan; other devices fail.
  if (wire <= 1152) {
    if (software_profile) {
      LOG_WARN("SENSOR gate: WIRE drew only {} px on this software driver (SwiftShader draws no line fill) — the WIRE "
               "position is black ground here; lavapipe and GPUs draw it",
               wire);
    } else {
      LOG_ERROR("SENSOR gate FAIL: wire lit only {} px (want some)", wire);
      return false;
    }
  } else if (wire >= scan_lit) {
    LOG_ERROR("SENSOR gate FAIL: wire lit {} px vs scan {} (want fewer than the fill)", wire, scan_lit);
    return false;
  }
  // The floor of 1 keeps the ratio finite when the scan has no red at all.
  LOG_INFO("SENSOR gate PASS: scan g/r {:.2f}, sky {:.1f}, edges {:.2f}%, wire {} px vs scan {}",
           double(gs) / double(std::max<int64_t>(rs, 1)), sky, edge_frac * 100, wire, scan_lit);
  return true;
}
