// Pins the ground to the bit: patch arrays (positions, normals, uvs, indices,
// water) and a grid of height, shade and water samples of the demo system's
// bodies, the render checks' planet and a few fixture bodies are hashed
// (FNV-1a 64 over their bytes) and compared with recorded values. Any change
// of a single bit anywhere in the terrain code shows here, so speed work on
// it can prove that nothing else moved.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_params.h"
#include "terrain/terrain_patch.h"
#include "world/scene_terrain.h"
#include "scene_fixture.h"
#include "terrain_fixtures.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace terrain_golden_test {

namespace {

struct Fnv {
  uint64_t h = 0xCBF29CE484222325ULL;
  void bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= c[i];
      h *= 0x100000001B3ULL;
    }
  }
  template <typename T>
  void value(const T& v) {
    bytes(&v, sizeof(T));
  }
  void vertices(const std::vector<Mesh_Vertex>& v) {
    value(uint64_t(v.size()));
    for (const Mesh_Vertex& m : v) {
      bytes(m.pos, sizeof(m.pos));
      bytes(m.normal, sizeof(m.normal));
      bytes(m.uv, sizeof(m.uv));
    }
  }
};

std::string hex(uint64_t h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, h);
  return buf;
}

struct Golden_Body {
  const char* name;
  Terrain_Params params;
  double lat, lon;  // where the deep patches go
};

// The scene bodies with terrain: from the demo manifest, as the game and the
// render checks shape them (scene radius, pad flats).
std::vector<Golden_Body> golden_bodies() {
  std::vector<Golden_Body> out;
  Built_Scene demo(fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json").value_or(""));
  EXPECT_TRUE(demo.ok);
  if (!demo.ok) return out;
  const Scene_Body* planet = nullptr;
  const Scene_Body* moon = nullptr;
  for (const Scene_Body& b : demo.scene.bodies) {
    if (b.kind == Body_Kind::Planet && !planet) planet = &b;
    if (b.kind == Body_Kind::Moon && !moon) moon = &b;
  }
  EXPECT_TRUE(planet && moon);
  if (!planet || !moon) return out;
  // The first planet carries the pad, at (0.3, 1.2): its deep patches sit on it.
  out.push_back({"demo planet", terrain_params_for(demo.scene, *planet), 0.3, 1.2});
  out.push_back({"demo moon", terrain_params_for(demo.scene, *moon), -0.7, 2.9});
  // The render checks' planet: the first planet with the checks' seed, with
  // its air and, as the crater and headlight checks have it, airless.
  Man_Planet& mp = demo.scene.manifest.planets[size_t(planet->index)];
  mp.kind = "rock";
  mp.terrain_seed = kGateTerrainSeed;
  out.push_back({"gate planet", terrain_params_for(demo.scene, *planet), 0.9, -0.4});
  mp.atmo_density = 0;
  out.push_back({"gate planet airless", terrain_params_for(demo.scene, *planet), -0.2, 0.7});
  out.push_back({"rock world", testing_support::rock_world(), 0.1, -2.2});
  Terrain_Params ice = testing_support::terrain_body("ice", 31337, 2.1e6, 0.2, 0.8, -150.0);
  out.push_back({"ice world", ice, 0.5, 0.4});
  return out;
}

// Recorded from the terrain code as it stood before any speed work; a change
// here is a change of the ground, never a refresh.
struct Golden_Hashes {
  uint64_t patches, samples;
};
constexpr Golden_Hashes kGolden[] = {
    {0x38b49f6edd52bb84ULL, 0x84bf0407fd5613ccULL},  // demo planet
    {0xe9e29571ae4e71c1ULL, 0xda9ba673c358edfaULL},  // demo moon
    {0x994313b0f581beb5ULL, 0xcf688b9edf644954ULL},  // gate planet
    {0xe81cfbff19112701ULL, 0xb731b5476f187501ULL},  // gate planet airless
    {0x2a046d78c2336223ULL, 0xc7da864f8cf981b2ULL},  // rock world
    {0x446c3378383d568aULL, 0xcc7539d1d69e7db1ULL},  // ice world
};

uint64_t patches_hash(const Golden_Body& body) {
  Fnv fnv;
  Terrain_Geometry g;
  auto hash_patch = [&](int64_t face, int64_t level, int64_t v, int64_t u, int cells) {
    terrain_patch_geometry(body.params, face, level, v, u, cells, g);
    fnv.value(face);
    fnv.value(level);
    fnv.value(v);
    fnv.value(u);
    fnv.vertices(g.ground_vertices);
    fnv.value(uint64_t(g.indices.size()));
    fnv.bytes(g.indices.data(), g.indices.size() * sizeof(uint32_t));
    fnv.vertices(g.water_vertices);
    fnv.value(g.origin);
  };
  // The six whole faces, coarse.
  for (int64_t face = 0; face < 6; ++face) hash_patch(face, 0, 0, 0, 8);
  // Ever deeper cells over one spot, down to the deepest level just above the ground.
  const Vec3d dir = terrain_dir(body.lat, body.lon);
  const struct {
    int level, cells;
  } deep[] = {{3, 16}, {8, 16}, {12, 16}, {16, 16}, {19, 32}};
  for (const auto& d : deep) {
    const Tile_Key k = tile_key(dir, d.level);
    hash_patch(int64_t(tile_key_face(k)), d.level, int64_t(tile_key_v(k)), int64_t(tile_key_u(k)), d.cells);
  }
  return fnv.h;
}

uint64_t samples_hash(const Golden_Body& body) {
  Fnv fnv;
  constexpr int kLat = 12, kLon = 24;
  for (int i = 0; i < kLat; ++i) {
    const double lat = -1.5 + 3.0 * (i + 0.5) / kLat;
    for (int j = 0; j < kLon; ++j) {
      const double lon = -3.14 + 6.28 * (j + 0.5) / kLon;
      fnv.value(terrain_height_at(body.params, lat, lon));
      double h = 0.0;
      fnv.value(terrain_shade_at(body.params, lat, lon, h));
      fnv.value(h);
      double level = 0.0;
      fnv.value(water_level_at(body.params, lat, lon, level));
      fnv.value(level);
    }
  }
  // A fine cluster near the deep patches, where craters, basins and pad flats
  // change over metres.
  for (int i = -4; i <= 4; ++i) {
    for (int j = -4; j <= 4; ++j) {
      const double lat = body.lat + i * 2e-5, lon = body.lon + j * 2e-5;
      fnv.value(terrain_height_at(body.params, lat, lon));
      fnv.value(ground_level(body.params, lat, lon));
    }
  }
  return fnv.h;
}

TEST(TerrainGolden, PatchesAndSamplesKeepTheirBits) {
  const std::vector<Golden_Body> bodies = golden_bodies();
  ASSERT_EQ(bodies.size(), std::size(kGolden));
  // Both ways of hashing the noise lattice: in vector lanes and scalar.
  testing_support::for_each_hashing([&](const char* way) {
    SCOPED_TRACE(way);
    for (size_t i = 0; i < bodies.size(); ++i) {
      SCOPED_TRACE(bodies[i].name);
      ASSERT_TRUE(bodies[i].params.has_terrain);
      EXPECT_EQ(hex(patches_hash(bodies[i])), hex(kGolden[i].patches));
      EXPECT_EQ(hex(samples_hash(bodies[i])), hex(kGolden[i].samples));
    }
  });
}

}  // namespace

}  // namespace terrain_golden_test
}  // namespace
