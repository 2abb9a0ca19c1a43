// One loaded star system: the manifest and everything derived from it to fly
// in and draw it (bodies, belt rocks, the sky, the pixels of the surface
// textures and their bakes). It holds no GPU object: the view keeps its own
// record beside it and uploads the pixels painted here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core_math.h"
#include "world/scene_manifest.h"
#include "world/scene_sky.h"
#include "world/scene_texture.h"
#include "terrain/surface_features.h"
#include "terrain/surface_coverage.h"
#include "terrain/terrain_stream.h"

enum class Body_Kind : int64_t {
  Star = 0,
  Planet = 1,
  Moon = 2,
  Belt_Rock = 3,
  Station = 4,
  Gate = 5,
  Facility = 6,
  Machine_Site = 7,
  Pad = 8,
};

// How a body moves and how frame codes name it.
enum class Body_Frame : int64_t {
  None = 0,
  Planet = 1,
  Moon = 2,
  Station = 3,
  Facility = 4,
  Pad = 5,
};

struct Scene_Body {
  std::string name;
  std::string id;  // machine sites, facilities, pads
  std::string to_system;  // gates
  bool sealed = false;
  bool has_pad = false;
  Body_Kind kind = Body_Kind::Star;
  Vec3i position;  // mm
  Vec3i prev_position;  // mm, before the latest update
  float radius = 0;  // m (a size for sites and rocks)
  Vec4 colour;  // RGBA
  float glow = 0;
  bool rings = false;
  Body_Frame frame = Body_Frame::None;
  // Index into the manifest list of its kind (planets, stations, facilities,
  // pads); a moon's planet index; 0 for the rest.
  int64_t index = 0;
  int64_t moon = 0;  // moon number within its planet, from 0
  std::string site_kind;
  std::string site_state;  // may become "destroyed" while the scene lives
  int64_t tier = 0;
  int64_t gen = 0;
  float spin_rate = 0;  // rad/s about the body's own y axis
  double spin_angle = 0;  // rad
  double prev_spin_angle = 0;  // rad, before the latest update
  Quat tilt{0, 0, 0, 0};  // spin-axis orientation; all zero where unused
  int64_t texture_width = 0;  // texels around the body of its small surface texture; 0 for other kinds
};

// The pixels of a small surface texture the build painted for body `body`,
// width x height x 4 bytes (RGBA8, rows top to bottom), waiting for a view to
// upload them.
struct Body_Pixels {
  int64_t body = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> pixels;
};

// The first four pads (manifest order) standing on a planet (pad moon 0) or on
// its moon k (pad moon k); they level that body's terrain.
struct Body_Flat_Pads {
  int64_t count = 0;
  int64_t pad[4] = {};
};

// Where one manifest pad stands, worked out once by the build: the ground of
// a body never changes while its scene lives, and sampling it for every pad
// and facility each frame would cost more than the rest of the update.
struct Pad_Ground {
  int64_t body = -1;  // index into bodies of the planet or moon it stands on; -1 none
  int64_t pad_body = -1;  // index into bodies of the pad itself; -1 when it was skipped
  double ground = 0;  // m above the body's radius at the pad
  // The spot 90 m beyond the pad's rim toward higher latitude where its
  // facilities stand, and the ground there (worked out only when a facility
  // names the pad).
  double beside_lat = 0;  // rad
  double beside_ground = 0;  // m
};

// One machine-site update from the server: the site id, its state text and
// its generation.
struct Site_State_Entry {
  std::string site;
  std::string state;
  int64_t gen = 0;
};

// Rocks of one belt, and of all belts together: a manifest listing very many
// belts still makes a bounded number of bodies.
constexpr int64_t kBeltRocksPerBelt = 400;
constexpr int64_t kBeltRocksMax = 4000;

// Planets and moons given surface textures (painted while the scene is built,
// then baked large), in body order; the rest draw in their plain colour.
constexpr int64_t kTexturedBodiesMax = 128;
// The small textures painted while the scene is built hold the build up by
// their work: one painted from terrain takes about 75 ms of a core, a plain
// or banded one about 2 ms (they are spread over the cores). They are painted
// in body order while the estimated work stays within the budget, so a system
// of a few dozen planets and moons gets every one (48 from terrain fit) and a
// manifest of thousands stops there; the bodies past it draw in their plain
// colour until their large bake arrives.
constexpr int64_t kTerrainPaintMs = 75;
constexpr int64_t kPlainPaintMs = 2;
constexpr int64_t kSmallPaintBudgetMs = 48 * kTerrainPaintMs;

// Built in place by system_scene_from_bytes, released by
// system_scene_destroy; never copied (bake threads hold pointers into it).
struct System_Scene {
  System_Scene() = default;
  System_Scene(const System_Scene&) = delete;
  System_Scene& operator=(const System_Scene&) = delete;
  ~System_Scene();  // joins any bake still running; owners call system_scene_destroy first

  Manifest manifest;
  Vec3d galactic;  // ly, used by the sky bake
  std::string manifest_bytes;  // the JSON text
  Vec3i origin;  // mm
  Vec3i star_position;  // mm, equals origin
  std::vector<Scene_Body> bodies;  // star first, then planets each followed by its moons, stations, gates,
                                   // machine sites, facilities, pads
  std::vector<Scene_Body> belt_rocks;  // at most kBeltRocksMax in all
  // Lookups made once by the build, so that placing a pad or facility never
  // walks the body or pad lists (a manifest may hold very many entries).
  std::vector<int64_t> planet_bodies;  // body index of each manifest planet; its moons follow it
  std::vector<int64_t> facility_pads;  // per manifest facility: the first pad with its pad id, or -1
  std::vector<Body_Flat_Pads> flat_pads;  // per body: the pads that level its ground
  std::vector<Pad_Ground> pad_grounds;  // per manifest pad
  // Painted by a build for a view (see system_scene_from_bytes); the view's
  // upload empties them.
  std::vector<Body_Pixels> body_pixels;  // in body order
  std::vector<uint8_t> sky_pixels;  // kSkyWidth x kSkyHeight x 4 when the sky was baked
  std::vector<std::unique_ptr<Tex_Bake>> tex_bakes;
  Tex_Bake_Pool tex_bake_pool;
  std::unique_ptr<Terrain_Builder> terrain_builder;  // terrain worker pool, made on first use
  std::array<Sky_Point, kSkyPointMax> sky_points{};
  int64_t sky_point_count = 0;
  Terrain_Map terrain;  // terrain patches per body
  std::unordered_map<Body_Key, std::vector<Surface_Feature>> features;  // per body, computed on first use
  std::unordered_map<std::string, std::string> ground_names;  // player-given feature names
  std::unordered_map<Body_Key, Coverage> coverage;  // survey coverage per planet or moon
};

// Whether `i` indexes the scene's body list.
inline bool scene_body_valid(const System_Scene& scene, int64_t i) {
  return i >= 0 && i < int64_t(scene.bodies.size());
}
// The manifest planet of a planet or moon body (its `index`), or null.
inline const Man_Planet* scene_body_planet(const System_Scene& scene, const Scene_Body& body) {
  if (body.index < 0 || body.index >= int64_t(scene.manifest.planets.size())) return nullptr;
  return &scene.manifest.planets[size_t(body.index)];
}

// origin + trunc(metres x 1000) per axis (truncating toward zero), saturating
// at the ends of the range rather than overflowing.
Vec3i scene_place(Vec3i origin, Vec3d metres);

// Reads the manifest file and builds the scene with the sky bake on.
// "ERROR: cannot read manifest <path>: <why>" and false when it cannot be read.
bool system_scene_load(System_Scene& scene, bool paint, const std::string& path, Vec3i origin);

// Builds `scene` (fresh or destroyed) from manifest bytes, which it keeps.
// With `paint` the build paints for a view: the small surface textures into
// body_pixels and, with `bake` on, the sky into sky_pixels; without, neither
// (nothing would show them). `bake` also gives the sky's point stars.
bool system_scene_from_bytes(System_Scene& scene, bool paint, std::string bytes, Vec3i origin, bool bake);

// Releases everything the scene owns (joining its bake threads) and resets
// the record. Safe on a scene that failed to build or was never built.
void system_scene_destroy(System_Scene& scene);

// The 256 x 128 texture parameters of a planet or moon (the manifest's own
// radius, no pad flats).
Terrain_Params planet_texture_params(const Man_Planet& planet);
Terrain_Params moon_texture_params(const Man_Moon& moon);
