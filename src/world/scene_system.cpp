/*
 * Turns manifest bytes into a populated scene: the star, the planets with their moons, then the
 * fixed sites, facilities and pads, with belt rocks in a list of their own. Both ways of loading
 * end in build_scene, where order matters: the lists of levelling pads must be filled after the
 * planets and moons exist and before a ground height is sampled or a large bake starts. Small
 * textures are painted on helper threads that finish within the build, while the large bakes may
 * outlive it. Tearing down therefore ends the background work before the data is reset.
 */
#include "world/scene_system.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/app_globals.h"
#include "core/core_log.h"
#include "core/core_rand.h"
#include "platform/fs.h"
#include "world/scene_coverage.h"
#include "world/scene_frames.h"
#include "world/scene_orbit.h"
#include "world/scene_terrain.h"

namespace {

constexpr int kSmallTexW = 256;
constexpr int kSmallTexH = 128;

// A 256 x 128 texture painted while the scene is built, for body `body`.
struct Small_Paint {
  size_t body = 0;
  std::string material;
  uint64_t seed = 0;
  Terrain_Params params;
  std::vector<uint8_t> pixels;
};

// Paints every small texture, spread over the cores (each painting is
// independent and deterministic), then hands them to the scene in list order.
// Without a view nothing could show them, so nothing is painted.
void paint_small_textures(bool paint, std::vector<Small_Paint>& paints, std::vector<Body_Pixels>& out) {
  if (!paint || paints.empty()) return;
  // The atomic counter hands an index to one painter alone, so the threads write to separate
  // entries and need no lock. The list must not grow while they run.
  std::atomic<size_t> next{0};
  auto painter = [&] {
    for (size_t i = next++; i < paints.size(); i = next++) {
      Small_Paint& sp = paints[i];
      sp.pixels.assign(size_t(kSmallTexW) * kSmallTexH * 4, 0);
      planet_texture_pixels(sp.material, sp.seed, sp.params, kSmallTexW, kSmallTexH, sp.pixels, nullptr);
    }
  };
  // The calling thread paints too, hence the minus one: 20 textures on 8 cores start 7 helpers, 3
  // textures start 2. The core count may be reported as 0, and the list is not empty here, so the
  // subtraction cannot wrap.
  const size_t helpers = std::min<size_t>(paints.size(), std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(painter);
    } catch (const std::system_error&) {
      break;  // the others, and this thread, paint the rest
    }
  }
  painter();
  // The helpers refer to the local counter and the paint list, so they must be joined before the
  // pixels are moved out and before this function returns.
  for (std::thread& t : threads) t.join();
  out.reserve(paints.size());
  for (Small_Paint& sp : paints) out.push_back({int64_t(sp.body), kSmallTexW, kSmallTexH, std::move(sp.pixels)});
}

// Leans the pole about x first, toward +Z, then swings it about y to the tilt longitude. With no
// lean the second turn still applies, so it also shifts where the body's longitude 0 points.
Quat axis_tilt(double tilt_rad, double tilt_lon_rad) {
  const float hx = float(tilt_rad) * 0.5f;
  const float hy = float(tilt_lon_rad) * 0.5f;
  const Quat qy{0, std::sin(hy), 0, std::cos(hy)};
  const Quat qx{std::sin(hx), 0, 0, std::cos(hx)};
  return qy * qx;
}

float planet_spin_rate(const Man_Planet& p) {
  // A locked planet turns once per orbit. Without a positive period it falls back to its rotation
  // hours, where a negative value spins it backward; 24 hours give about 0.0000727 rad/s.
  if (p.tidal_lock && p.period_s > 0) return float(2 * kPi / p.period_s);
  if (p.rot_hours != 0) return float(2 * kPi / (p.rot_hours * 3600));
  return 0;
}

const char* machine_site_name(const std::string& kind) {
  if (kind == "depot") return "Machine Depot";
  if (kind == "foundry") return "Machine Foundry";
  if (kind == "stronghold") return "Machine Stronghold";
  return "Machine Mast";
}

// 300 + 200 x tier in integers; a tier so large that this overflows takes
// the end of the range instead.
float machine_site_radius(int64_t tier) {
  int64_t r;
  if (__builtin_mul_overflow(tier, int64_t(200), &r)) return tier > 0 ? float(INT64_MAX) : float(INT64_MIN);
  // Tier 3 gives 900 m. The sum saturates as well, because a product that still fits can overflow
  // once 300 is added.
  return float(i64_add_sat(300, r));
}

Vec4 rgba(Vec3 c) { return {c.x, c.y, c.z, 1}; }

void add_belt_rocks(System_Scene& scene, const Man_Belt& belt) {
  const int64_t room = kBeltRocksMax - int64_t(scene.belt_rocks.size());
  // The belts share one total, so with 3900 rocks already placed a belt asking for 400 gets 100. A
  // negative count makes no rocks.
  const int64_t n = std::min({belt.count, kBeltRocksPerBelt, room});
  for (int64_t k = 0; k < n; ++k) {
    // The seed depends on the rock's number and the belt's seed alone, so a belt gives the same
    // rocks on each load, and a smaller count drops rocks from the end without changing the
    // earlier ones.
    const uint64_t c = 0x41B58FD970321369ULL + uint64_t(k);
    const uint64_t s = splitmix64_fin(c) ^ belt.seed;
    Pcg32 rng = seeded_pcg32(splitmix64(s));
    // The draws are taken in a fixed order into named values. Adding or reordering one would
    // change the look and place of the rocks.
    const float u1 = rng.unit_advance_first();
    const float u2 = rng.unit_advance_first();
    const float u3 = rng.unit_advance_first();
    const float u4 = rng.unit_advance_first();
    const float u5 = rng.unit_advance_first();
    const float a = 2.0f * kPiF * u1;
    // Rocks lie up to a full width_m to either side of the orbit and up to 0.15 of it above or
    // below the plane: a width of 1000 km spreads them 1000 km in and out, and 150 km up and down.
    const double d = (2.0 * double(u2) - 1.0) * belt.width_m + belt.orbit_m;
    const double h = (0.3 * double(u3) - 0.15) * belt.width_m;
    const float g = 0.25f * u4 + 0.25f;
    Scene_Body rock;
    rock.kind = Body_Kind::Belt_Rock;
    rock.position = scene_place(scene.origin, Vec3d{std::cos(double(a)) * d, h, std::sin(double(a)) * d});
    rock.prev_position = rock.position;
    rock.radius = 740.0f * u5 + 60.0f;
    rock.colour = {g, 0.95f * g, 0.85f * g, 1};
    scene.belt_rocks.push_back(std::move(rock));
  }
}

// Both positions start equal, so a reader of the pair sees no movement before the first update.
// Name, size and colour are left to the caller.
Scene_Body fixed_body(const System_Scene& scene, Body_Kind kind, Body_Frame frame, Vec3d pos_m) {
  Scene_Body b;
  b.kind = kind;
  b.frame = frame;
  b.position = scene_place(scene.origin, pos_m);
  b.prev_position = b.position;
  return b;
}

Vec4 pad_colour(const std::string& house) {
  if (house == "accord") return {0.62f, 0.66f, 0.72f, 1};
  if (house == "frontier") return {0.55f, 0.50f, 0.42f, 1};
  return {0.42f, 0.36f, 0.30f, 1};
}

}  // namespace

Vec3i scene_place(Vec3i origin, Vec3d metres) {
  return origin + mm_from_m(metres);
}

Terrain_Params planet_texture_params(const Man_Planet& planet) {
  Terrain_Params p;
  // Such planets keep the default parameters with has_terrain unset, which callers test for and
  // which prices their small texture as a plain one.
  if (planet.kind == "gas" || planet.terrain_seed == 0) return p;
  // Air thins the craters: a density of 0.3 gives 0.5 air and 0.5 crater strength, and from 0.6 up
  // the craters are gone.
  const double a = std::clamp(planet.atmo_density / 0.6, 0.0, 1.0);
  p.seed = planet.terrain_seed;
  p.material = planet.kind;
  p.radius_m = planet.radius_m;
  p.air = a;
  p.crater_strength = terrain_craters_off ? 0 : 1 - a;
  p.sea_m = planet.sea_m;
  p.has_terrain = true;
  return p;
}

// A moon has no air to soften its craters. The seed is not checked here, so callers must rule out
// a zero seed first.
Terrain_Params moon_texture_params(const Man_Moon& moon) {
  Terrain_Params p;
  p.seed = moon.terrain_seed;
  p.material = "rock";
  p.radius_m = moon.radius_m;
  p.crater_strength = terrain_craters_off ? 0 : 1;
  p.has_terrain = true;
  return p;
}

// The destructor body runs before the members are destroyed, so bake threads still pointing into
// the scene end while it is intact.
System_Scene::~System_Scene() { tex_bakes_destroy(*this); }

// `source` is the manifest file's path, empty for a document from the server.
static bool build_scene(System_Scene& scene, bool paint, std::string bytes, Vec3i origin, bool bake,
                        std::string_view source);

bool system_scene_load(System_Scene& scene, bool paint, const std::string& path, Vec3i origin) {
  // One byte past the limit is enough for the reader to refuse the file.
  int error = 0;
  std::optional<std::string> bytes = fs_util::read_file(path, kManifestMaxBytes + 1, &error);
  if (!bytes) {
    err_line("ERROR: cannot read manifest " + path + ": " + fs_util::read_error_text(error));
    return false;
  }
  return build_scene(scene, paint, std::move(*bytes), origin, true, path);
}

bool system_scene_from_bytes(System_Scene& scene, bool paint, std::string bytes, Vec3i origin, bool bake) {
  return build_scene(scene, paint, std::move(bytes), origin, bake, {});
}

static bool build_scene(System_Scene& scene, bool paint, std::string bytes, Vec3i origin, bool bake,
                        std::string_view source) {
  scene.manifest_bytes = std::move(bytes);
  // On failure the scene keeps the bytes and has no bodies; system_scene_destroy clears it for
  // another try.
  if (!manifest_read(scene.manifest_bytes, scene.manifest, source)) return false;
  const Manifest& m = scene.manifest;

  scene.origin = origin;
  scene.galactic = manifest_galactic(m);

  // Must follow the line that sets galactic, which the sky bake uses.
  if (bake && paint) sky_map_bake(scene);

  scene.star_position = origin;
  {
    Scene_Body star;
    star.kind = Body_Kind::Star;
    star.frame = Body_Frame::None;
    star.name = m.name;
    star.position = origin;
    star.prev_position = origin;
    star.radius = float(m.star.radius_m);
    star.colour = rgba(m.star.color);
    star.glow = 6.0f;
    scene.bodies.push_back(std::move(star));
  }

  scene.planet_bodies.reserve(m.planets.size());
  int64_t painted = 0;  // small textures, up to kTexturedBodiesMax
  int64_t paint_ms = 0;  // their estimated work, up to kSmallPaintBudgetMs
  // Whether the next small texture may be painted (counting it if so).
  auto may_paint = [&](const Terrain_Params& params) {
    const int64_t cost = params.has_terrain ? kTerrainPaintMs : kPlainPaintMs;
    // A refusal does not end the painting. With 3549 ms of the 3600 spent, a terrain texture at 75
    // is turned down while a later plain one at 2 still fits.
    if (painted >= kTexturedBodiesMax || paint_ms + cost > kSmallPaintBudgetMs) return false;
    ++painted;
    paint_ms += cost;
    return true;
  };
  std::vector<Small_Paint> paints;
  for (size_t pi = 0; pi < m.planets.size(); ++pi) {
    const Man_Planet& pl = m.planets[pi];
    scene.planet_bodies.push_back(int64_t(scene.bodies.size()));
    Scene_Body p;
    p.kind = Body_Kind::Planet;
    p.frame = Body_Frame::Planet;
    p.name = pl.name;
    p.index = int64_t(pi);
    // The epoch placement takes phase_rad as the true anomaly itself.
    p.position = scene_place(origin, orbit_point(pl, pl.phase_rad));
    p.prev_position = p.position;
    p.radius = float(pl.radius_m);
    p.colour = rgba(pl.color);
    p.rings = pl.rings;
    p.spin_rate = planet_spin_rate(pl);
    p.tilt = axis_tilt(pl.tilt_rad, pl.tilt_lon_rad);
    const Terrain_Params planet_params = planet_texture_params(pl);
    // The list size is the index this body is about to get, so this has to run before the
    // push_back below. Hashing the name gives the same planet the same seed on each load.
    if (may_paint(planet_params)) paints.push_back({scene.bodies.size(), pl.kind, fnv1a64(pl.name), planet_params, {}});
    p.texture_width = kSmallTexW;
    // Copied out because the body is moved away on the next line and the moons are placed around
    // this point.
    const Vec3i planet_pos = p.position;
    scene.bodies.push_back(std::move(p));

    for (size_t mi = 0; mi < pl.moons.size(); ++mi) {
      const Man_Moon& mo = pl.moons[mi];
      Scene_Body b;
      b.kind = Body_Kind::Moon;
      b.frame = Body_Frame::Moon;
      b.name = mo.name;
      b.index = int64_t(pi);
      b.moon = int64_t(mi);
      b.position = scene_place(planet_pos, Vec3d{std::cos(mo.phase_rad) * mo.orbit_m, 0,
                                                 std::sin(mo.phase_rad) * mo.orbit_m});
      b.prev_position = b.position;
      b.radius = float(mo.radius_m);
      b.colour = rgba(mo.color);
      // One turn per orbit, so the moon keeps the same side toward its planet. Without a positive
      // period it does not spin.
      b.spin_rate = mo.period_s > 0 ? float(2 * kPi / mo.period_s) : 0.0f;
      b.tilt = Quat{0, 0, 0, 1};
      // A moon without a terrain seed is left untextured and takes nothing from the painting
      // budget.
      if (mo.terrain_seed != 0) {
        const Terrain_Params moon_params = moon_texture_params(mo);
        if (may_paint(moon_params)) paints.push_back({scene.bodies.size(), "rock", fnv1a64(mo.name), moon_params, {}});
      }
      b.texture_width = kSmallTexW;
      scene.bodies.push_back(std::move(b));
    }
  }

  // Pads level the ground of the body they stand on, by the exact moon value:
  // 0 names the planet itself, k its moon k.
  scene.flat_pads.assign(scene.bodies.size(), Body_Flat_Pads{});
  for (size_t di = 0; di < m.pads.size(); ++di) {
    const Man_Pad& pad = m.pads[di];
    if (pad.planet < 0 || pad.planet >= int64_t(m.planets.size()) || pad.moon < 0) continue;
    // The comparison allows equality because pad moon numbers count from 1: on a planet with two
    // moons, 2 is the last valid value.
    if (pad.moon > int64_t(m.planets[size_t(pad.planet)].moons.size())) continue;
    // Moons directly follow their planet in the body list, so adding the pad's moon number finds
    // the body: for a planet at index 5, pad moon 0 gives 5 and pad moon 2 gives 7.
    Body_Flat_Pads& f = scene.flat_pads[size_t(scene.planet_bodies[size_t(pad.planet)] + pad.moon)];
    if (f.count < 4) f.pad[f.count++] = int64_t(di);
  }

  paint_small_textures(paint, paints, scene.body_pixels);
  // Large surface textures for the bodies with terrain, painted off the main
  // thread. Only planets and moons with a terrain seed qualify; the small
  // texture's fate on the GPU does not matter to the bake.
  if (!headless_mode) {
    int64_t baked = 0;
    for (size_t i = 0; i < scene.bodies.size() && baked < kTexturedBodiesMax; ++i) {
      const Scene_Body& b = scene.bodies[i];
      if (b.kind != Body_Kind::Planet && b.kind != Body_Kind::Moon) continue;
      // Reads flat_pads, so this loop has to come after the pads are assigned.
      Terrain_Params tp = terrain_params_for(scene, b);
      if (!tp.has_terrain) continue;
      // The body is passed by index, since the appends further down can move the body list in
      // memory. This count is separate from that of the small textures, so a body past their
      // budget can still get its large bake.
      tex_bake_start(scene, int64_t(i), tp, fnv1a64(b.name));
      ++baked;
    }
  }

  for (size_t si = 0; si < m.stations.size(); ++si) {
    const Man_Station& st = m.stations[si];
    Scene_Body b = fixed_body(scene, Body_Kind::Station, Body_Frame::Station, st.pos_m);
    b.name = st.name;
    b.index = int64_t(si);
    b.radius = 400;
    b.colour = {0.62f, 0.65f, 0.70f, 1};
    scene.bodies.push_back(std::move(b));
  }
  for (const Man_Gate& g : m.gates) {
    Scene_Body b = fixed_body(scene, Body_Kind::Gate, Body_Frame::None, g.pos_m);
    // A gate without a destination name shows the destination system's identifier instead.
    b.name = g.to_name.empty() ? g.to_system : g.to_name;
    b.to_system = g.to_system;
    b.radius = 600;
    b.colour = {0.50f, 0.65f, 0.90f, 1};
    b.glow = 0.6f;
    scene.bodies.push_back(std::move(b));
  }
  for (const Man_MachineSite& ms : m.machine_sites) {
    Scene_Body b = fixed_body(scene, Body_Kind::Machine_Site, Body_Frame::None, ms.pos_m);
    b.name = machine_site_name(ms.kind);
    b.id = ms.id;
    b.site_kind = ms.kind;
    b.site_state = ms.state;
    b.tier = ms.tier;
    b.gen = ms.gen;
    b.radius = machine_site_radius(ms.tier);
    b.colour = {0.10f, 0.11f, 0.10f, 1};
    scene.bodies.push_back(std::move(b));
  }
  {
    std::unordered_map<std::string_view, int64_t> pad_by_id;
    for (size_t di = 0; di < m.pads.size(); ++di) pad_by_id.emplace(m.pads[di].id, int64_t(di));  // first one wins
    scene.facility_pads.reserve(m.facilities.size());
    for (const Man_Facility& fa : m.facilities) {
      // An empty pad name counts as no pad, even if some pad has an empty id. A name that matches
      // nothing also gives -1.
      auto it = fa.pad.empty() ? pad_by_id.end() : pad_by_id.find(fa.pad);
      scene.facility_pads.push_back(it == pad_by_id.end() ? -1 : it->second);
    }
  }
  // The ground under every pad and beside every pad a facility names.
  scene.pad_grounds.assign(m.pads.size(), Pad_Ground{});
  for (size_t di = 0; di < m.pads.size(); ++di) {
    const Man_Pad& pad = m.pads[di];
    Pad_Ground& g = scene.pad_grounds[di];
    g.body = scene_body_index(scene, pad.planet, pad.moon);
    if (g.body < 0) continue;
    // The height already includes the levelling around pads, which is why flat_pads had to be
    // filled first.
    g.ground = scene_ground_height(scene, scene.bodies[size_t(g.body)], pad.lat_rad, pad.lon_rad);
    // A body of no size has no angle for the 90 m: facilities take the pad's own spot there.
    const double r = scene.bodies[size_t(g.body)].radius;
    // Distance over radius gives the angle: a pad of radius 60 m on a body of radius 100 km moves
    // the spot by 150 / 100000 = 0.0015 rad of latitude.
    g.beside_lat = pad.lat_rad + (r > 0 ? (pad.radius_m + 90) / r : 0);
  }
  {
    // Terrain sampling is costly, so pads that facilities refer to are marked first and a pad
    // shared by several facilities is sampled once.
    std::vector<bool> named(m.pads.size(), false);
    for (int64_t pi : scene.facility_pads)
      if (pi >= 0) named[size_t(pi)] = true;
    for (size_t di = 0; di < m.pads.size(); ++di) {
      Pad_Ground& g = scene.pad_grounds[di];
      if (!named[di] || g.body < 0) continue;
      g.beside_ground = scene_ground_height(scene, scene.bodies[size_t(g.body)], g.beside_lat, m.pads[di].lon_rad);
    }
  }
  for (size_t fi = 0; fi < m.facilities.size(); ++fi) {
    const Man_Facility& fa = m.facilities[fi];
    Scene_Body b = fixed_body(scene, Body_Kind::Facility, Body_Frame::Facility, fa.pos_m);
    b.name = fa.name;
    b.id = fa.id;
    b.sealed = fa.sealed;
    // Tells that the facility names a pad, not that the pad was found; facility_pads holds -1 when
    // the lookup failed.
    b.has_pad = !fa.pad.empty();
    b.index = int64_t(fi);
    b.radius = b.has_pad ? 60 : 500;
    b.colour = fa.sealed ? Vec4{0.20f, 0.22f, 0.28f, 1} : Vec4{0.25f, 0.22f, 0.20f, 1};
    b.glow = 0.4f;
    scene.bodies.push_back(std::move(b));
  }
  for (size_t di = 0; di < m.pads.size(); ++di) {
    const Man_Pad& pad = m.pads[di];
    if (pad.planet < 0 || pad.planet >= int64_t(m.planets.size())) continue;
    if (pad.moon > int64_t(m.planets[size_t(pad.planet)].moons.size())) continue;
    // Recorded before the append, when the list size equals the pad's coming index. Pads skipped
    // above keep -1, so body order and manifest order can differ, and the link between them has to
    // be stored.
    scene.pad_grounds[di].pad_body = int64_t(scene.bodies.size());
    // The manifest gives a pad by body, latitude and longitude rather than by position, so it
    // starts at the scene origin.
    Scene_Body b = fixed_body(scene, Body_Kind::Pad, Body_Frame::Pad, Vec3d{});
    b.name = pad.name;
    b.id = pad.id;
    b.index = int64_t(di);
    b.radius = float(pad.radius_m);
    b.colour = pad_colour(pad.house);
    b.glow = 0.2f;
    scene.bodies.push_back(std::move(b));
  }

  // Belts draw on the shared rock limit in manifest order, so the earlier ones are served first.
  for (const Man_Belt& belt : m.belts) add_belt_rocks(scene, belt);
  return true;
}

void system_scene_destroy(System_Scene& scene) {
  // Bake threads hold pointers into the scene and the terrain pool works on its patches, so both
  // are shut down before the lists are emptied.
  tex_bakes_destroy(scene);
  terrain_builder_destroy(scene);
  scene.terrain.clear();
  scene.features.clear();
  coverage_destroy(scene);
  scene.ground_names.clear();

  scene.manifest = Manifest{};
  scene.galactic = {};
  scene.manifest_bytes = std::string{};
  scene.origin = {};
  scene.star_position = {};
  // A build appends to this list and treats its size as the next index, so leftovers would put the
  // planet, moon and pad lookups out of step when the record is used again.
  scene.bodies = {};
  scene.belt_rocks = {};
  scene.planet_bodies = {};
  scene.facility_pads = {};
  scene.flat_pads = {};
  scene.pad_grounds = {};
  scene.body_pixels = {};
  scene.sky_pixels = {};
  scene.sky_points = {};
  scene.sky_point_count = 0;
  scene.terrain = {};
  scene.features = {};
  scene.ground_names = {};
}
