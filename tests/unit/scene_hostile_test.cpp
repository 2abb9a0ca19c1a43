// Manifests built to hurt: oversized documents, belts by the thousand, pads
// and facilities whose references repeat, dangle or point at the last entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scene_fixture.h"
#include "world/scene_frames.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_hostile_test {

using testing_support::Log_Capture;

namespace {

std::string repeated(const std::string& item, int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
  return s;
}

}  // namespace

TEST(ManifestRead, DocumentSizeIsBounded) {
  const std::string head = R"({"schema": 1})";
  struct Case {
    size_t size;
    bool ok;
  };
  const Case cases[] = {{kManifestMaxBytes, true}, {kManifestMaxBytes + 1, false}, {kManifestMaxBytes * 4, false}};
  for (const Case& c : cases) {
    std::string doc = head + std::string(c.size - head.size(), ' ');
    Manifest m;
    std::string error;
    EXPECT_EQ(manifest_parse(doc, m, error), c.ok) << c.size;
    if (!c.ok) {
      EXPECT_EQ(error, "document larger than 4194304 bytes");
      Log_Capture log;
      Built_Scene b(doc);
      EXPECT_FALSE(b.ok);
      EXPECT_TRUE(b.scene.bodies.empty());
    }
  }
}

// A manifest file far over the limit is refused after reading just past it
// (this one is sparse: holding it whole would take 2 TiB).
TEST(SceneBuild, HugeManifestFileIsRefusedUnread) {
  testing_support::Temp_Dir dir;
  const std::string path = dir.write("huge.json", R"({"schema": 1})");
  ASSERT_EQ(::truncate(path.c_str(), int64_t(1) << 41), 0);
  Log_Capture log;
  System_Scene scene;
  EXPECT_FALSE(system_scene_load(scene, false, path, Vec3i{}));
  EXPECT_EQ(log.stderr_lines(),
            std::vector<std::string>{"ERROR: manifest parse: \"" + path + "\": document larger than 4194304 bytes"});
  system_scene_destroy(scene);

  const std::string small = dir.write("small.txt", "0123456789");
  struct Case {
    size_t max;
    const char* want;
  };
  const Case cases[] = {{0, ""}, {4, "0123"}, {10, "0123456789"}, {11, "0123456789"}, {SIZE_MAX, "0123456789"}};
  for (const Case& c : cases) EXPECT_EQ(fs_util::read_file(small, c.max).value_or("?"), c.want) << c.max;
}

TEST(SceneBuild, BeltRocksAreBoundedInAll) {
  // A short document could otherwise ask for 400 rocks per belt from
  // hundreds of thousands of belts.
  struct Case {
    std::string belts;
    size_t rocks;
  };
  const Case cases[] = {
      {R"({"count": 1000})", 400},
      {R"({"count": -7}, {"count": 0}, {"count": 12})", 12},
      {repeated(R"({"count": 400})", 10), 4000},
      {repeated(R"({"count": 400})", 11), 4000},
      {R"({"count": 3}, )" + repeated(R"({"count": 400})", 10) + R"(, {"count": 1})", 4000},
      {repeated(R"({"count": 9223372036854775807})", 2000), 4000},
  };
  for (const Case& c : cases) {
    Built_Scene b(R"({"schema": 1, "belts": [)" + c.belts + "]}");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.scene.belt_rocks.size(), c.rocks) << c.belts.substr(0, 60);
  }
  // The rocks that are made are those the belts would make on their own.
  Built_Scene one(R"({"schema": 1, "belts": [{"count": 3, "seed": 9, "orbit_m": 1e9, "width_m": 1e6}]})");
  Built_Scene many(R"({"schema": 1, "belts": [{"count": 3, "seed": 9, "orbit_m": 1e9, "width_m": 1e6}, )" +
                   repeated(R"({"count": 400})", 20) + "]}");
  ASSERT_EQ(many.scene.belt_rocks.size(), size_t(kBeltRocksMax));
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(many.scene.belt_rocks[k].position, one.scene.belt_rocks[k].position);
}

// Painting a terrain texture takes a good part of a second: only the first
// planets and moons get one, so a long list of them cannot stall the build.
TEST(SceneBuild, SurfaceTexturesForTheFirstBodiesOnly) {
  const std::string planet = R"({"type": "rock", "terrain_seed": 7, "radius_m": 1e5, "moons": [{"terrain_seed": 8}]})";
  Built_Scene b(R"({"schema": 1, "planets": [{"type": "gas"}, )" + repeated(planet, 70) + "]}", {}, /*threads=*/true);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.scene.tex_bakes.size(), size_t(kTexturedBodiesMax));
  // Bodies: star, the gas giant (no terrain), then each rock planet followed by its moon.
  for (size_t k = 0; k < b.scene.tex_bakes.size(); ++k) EXPECT_EQ(b.scene.tex_bakes[k]->body, int64_t(k + 2)) << k;
}

// Pads and facilities are placed through lookups made at build time; they
// must pick the same bodies and pads as walking the lists would.
TEST(SceneUpdate, PadAndFacilityReferencesResolveLikeTheLists) {
  const std::string doc = R"({"schema": 1,
    "planets": [
      {"name": "Rock", "type": "rock", "terrain_seed": 11, "radius_m": 400000, "orbit_m": 2e10, "period_s": 9e6,
       "moons": [{"name": "M1", "radius_m": 9000, "orbit_m": 1e7},
                 {"name": "M2", "radius_m": 8000, "orbit_m": 2e7, "period_s": 5e4, "terrain_seed": 12}]},
      {"name": "Gas", "type": "gas", "radius_m": 7e7, "orbit_m": 7e11}],
    "pads": [
      {"id": "a", "planet": 0, "moon": 0, "lat_rad": 0.1, "lon_rad": 0.2, "radius_m": 100},
      {"id": "a", "planet": 1, "lat_rad": 0.5, "radius_m": 100},
      {"id": "m", "planet": 0, "moon": 2, "lat_rad": -0.4, "lon_rad": 1.0, "radius_m": 40},
      {"id": "neg", "planet": 0, "moon": -1, "lat_rad": 0.7, "radius_m": 60},
      {"id": "far", "planet": 0, "moon": 3},
      {"id": "out", "planet": 2},
      {"id": "b", "planet": 0, "lat_rad": 0.3, "radius_m": 70},
      {"id": "c", "planet": 0, "lat_rad": 0.4, "radius_m": 80},
      {"id": "d", "planet": 0, "lat_rad": 0.5, "radius_m": 90},
      {"id": "e", "planet": 0, "lat_rad": 0.6, "radius_m": 95}],
    "facilities": [
      {"name": "on a", "pad": "a", "pos_m": [1, 2, 3]},
      {"name": "nowhere", "pad": "zz", "pos_m": [4, 5, 6]},
      {"name": "on m", "pad": "m"},
      {"name": "on out", "pad": "out", "pos_m": [7, 8, 9]},
      {"name": "on neg", "pad": "neg"}]})";
  Built_Scene b(doc);
  ASSERT_TRUE(b.ok);
  System_Scene& s = b.scene;
  const double t = kSceneEpoch + 4321.5;
  system_scene_update(s, t);

  // Bodies: star, Rock, M1, M2, Gas, then facilities 5..9, then the pads.
  struct Where {
    int64_t planet, moon, body;
  };
  const Where bodies[] = {{0, 0, 1}, {0, -1, 1}, {0, 1, 2}, {0, 2, 3}, {0, 3, -1}, {1, 0, 4}, {1, 1, -1}, {2, 0, -1}};
  for (const Where& w : bodies) EXPECT_EQ(scene_body_index(s, w.planet, w.moon), w.body) << w.planet << "," << w.moon;

  // Flats: only pads whose moon value names the body exactly, the first four.
  struct Flats {
    int64_t body;
    std::vector<double> radii;
  };
  const Flats flats[] = {{1, {100, 70, 80, 90}}, {3, {40}}, {2, {}}, {4, {}}};
  for (const Flats& f : flats) {
    const Terrain_Params p = terrain_params_for(s, s.bodies[size_t(f.body)]);
    ASSERT_EQ(p.flat_count, int64_t(f.radii.size())) << f.body;
    for (size_t k = 0; k < f.radii.size(); ++k) EXPECT_EQ(p.flats[k].radius_m, f.radii[k]) << f.body << " " << k;
  }

  // Facilities: the first pad of that id; a dangling id keeps the build position.
  auto beside = [&](int64_t on, const Man_Pad& pad) {
    const double dlat = (pad.radius_m + 90) / double(s.bodies[size_t(on)].radius);
    return surface_point(s, on, pad.lat_rad + dlat, pad.lon_rad, 0);
  };
  const auto& P = s.manifest.pads;
  struct Fac {
    size_t body;
    Vec3i want;
  };
  const Fac facs[] = {
      {5, beside(1, P[0])}, {6, scene_place(s.origin, {4, 5, 6})}, {7, beside(3, P[2])},
      {8, scene_place(s.origin, {7, 8, 9})}, {9, beside(1, P[3])},
  };
  for (const Fac& f : facs) EXPECT_EQ(s.bodies[f.body].position, f.want) << s.bodies[f.body].name;

  // Pads with a body stand on it; "far" and "out" have no body and no entry.
  const Scene_Body& pad_m = s.bodies[12];
  ASSERT_EQ(pad_m.kind, Body_Kind::Pad);
  EXPECT_EQ(pad_m.id, "m");
  EXPECT_EQ(pad_m.position, surface_point(s, 3, P[2].lat_rad, P[2].lon_rad, 0));
  EXPECT_EQ(s.bodies.size(), size_t(5 + 5 + 8));
}

// Every list a scene builds bodies from is bounded; one over the bound is
// refused with one line, before any record or body is made.
TEST(ManifestRead, ListsAreBounded) {
  struct Case {
    std::string lists;  // the document's lists, after "schema"
    const char* error;  // the refusal line, or null when accepted
  };
  const std::string four_k = repeated("{}", kManifestListMax);
  const std::string over = repeated("{}", kManifestListMax + 1);
  const Case cases[] = {
      {R"("planets": [)" + four_k + "]", nullptr},
      {R"("planets": [)" + over + "]", "ERROR: manifest: 4097 planets (at most 4096)"},
      {R"("belts": [)" + over + "]", "ERROR: manifest: 4097 belts (at most 4096)"},
      {R"("stations": [)" + over + "]", "ERROR: manifest: 4097 stations (at most 4096)"},
      {R"("facilities": [)" + over + "]", "ERROR: manifest: 4097 facilities (at most 4096)"},
      {R"("machine_sites": [)" + over + "]", "ERROR: manifest: 4097 machine_sites (at most 4096)"},
      {R"("pads": [)" + four_k + "]", nullptr},
      {R"("pads": [)" + over + "]", "ERROR: manifest: 4097 pads (at most 4096)"},
      {R"("gates": [)" + over + "]", "ERROR: manifest: 4097 gates (at most 4096)"},
      // Moons count over all planets together.
      {R"("planets": [{"moons": [)" + repeated("{}", 2048) + R"(]}, {}, {"moons": [)" + repeated("{}", 2048) +
           "]}]",
       nullptr},
      {R"("planets": [{"moons": [)" + repeated("{}", 2048) + R"(]}, {"moons": [)" + repeated("{}", 2049) + "]}]",
       "ERROR: manifest: 4097 moons (at most 4096)"},
      // Each list on its own: 4096 of every kind together is a valid system.
      {R"("planets": [{"moons": [)" + four_k + R"(]}], "stations": [)" + four_k + R"(], "gates": [)" + four_k +
           R"(], "belts": [)" + four_k + "]",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : c.lists.substr(0, 40));
    Log_Capture log;
    Built_Scene b(R"({"schema": 1, )" + c.lists + "}");
    if (!c.error) {
      EXPECT_TRUE(b.ok);
      EXPECT_TRUE(log.stderr_lines().empty());
      continue;
    }
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{c.error});
    EXPECT_TRUE(b.scene.bodies.empty());
    EXPECT_TRUE(b.scene.manifest.planets.empty());
  }

  // The largest document, nothing but one list: refused by its count too.
  const std::string head = R"({"schema": 1, "pads": [{})";
  const int64_t n = int64_t(kManifestMaxBytes - head.size() - 2) / 3 + 1;
  const std::string doc = head + repeated("{}", n - 1).insert(0, n > 1 ? "," : "") + "]}";
  ASSERT_LE(doc.size(), kManifestMaxBytes);
  Log_Capture log;
  Built_Scene b(doc);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(log.stderr_lines(),
            std::vector<std::string>{"ERROR: manifest: " + std::to_string(n) + " pads (at most 4096)"});
}

// The ground under pads and beside them (where their facilities stand) is
// worked out once at build; every update must put them exactly where
// sampling the ground afresh would.
TEST(SceneUpdate, PadGroundFromTheBuildEqualsSampling) {
  const std::string doc = R"({"schema": 1,
    "planets": [
      {"name": "Rock", "type": "rock", "terrain_seed": 11, "radius_m": 400000, "orbit_m": 2e10, "period_s": 9e6,
       "rot_hours": 7, "tilt_rad": 0.4, "tilt_lon_rad": 1.1, "atmo_density": 0.3, "sea_m": 150,
       "moons": [{"name": "Plain", "radius_m": 9000, "orbit_m": 1e7},
                 {"name": "Cratered", "radius_m": 8000, "orbit_m": 2e7, "period_s": 5e4, "terrain_seed": 12}]},
      {"name": "Ice", "type": "ice", "terrain_seed": 5, "radius_m": 2e6, "orbit_m": 9e10, "ecc": 0.2,
       "period_s": 4e7, "tidal_lock": true},
      {"name": "Gas", "type": "gas", "radius_m": 7e7, "orbit_m": 7e11, "rot_hours": -10}],
    "pads": [
      {"id": "r0", "planet": 0, "lat_rad": 0.1, "lon_rad": 0.2, "radius_m": 100},
      {"id": "r1", "planet": 0, "lat_rad": -0.9, "lon_rad": 2.5, "radius_m": 60},
      {"id": "r2", "planet": 0, "lat_rad": 1.2, "lon_rad": -1.0, "radius_m": 80},
      {"id": "r3", "planet": 0, "lat_rad": 0.0, "lon_rad": 3.1, "radius_m": 90},
      {"id": "r4", "planet": 0, "lat_rad": 0.5, "lon_rad": -2.9, "radius_m": 70},
      {"id": "plain", "planet": 0, "moon": 1, "lat_rad": 0.3, "radius_m": 40},
      {"id": "crater", "planet": 0, "moon": 2, "lat_rad": -0.4, "lon_rad": 1.0, "radius_m": 40},
      {"id": "ice", "planet": 1, "lat_rad": 0.7, "lon_rad": 0.6, "radius_m": 120},
      {"id": "gas", "planet": 2, "lat_rad": -0.2, "radius_m": 50}],
    "facilities": [
      {"pad": "r0"}, {"pad": "r0", "sealed": true}, {"pad": "r4"}, {"pad": "plain"}, {"pad": "crater"},
      {"pad": "ice"}, {"pad": "gas"}, {"pad": "nowhere", "pos_m": [1, 2, 3]}]})";
  Built_Scene b(doc);
  ASSERT_TRUE(b.ok);
  System_Scene& s = b.scene;
  const auto& P = s.manifest.pads;
  bool raised = false;  // some pad stands above or below its body's radius
  for (double t : {0.0, kSceneEpoch, kSceneEpoch + 4321.5, 1.9e9 + 0.125}) {
    SCOPED_TRACE(t);
    system_scene_update(s, t);
    for (size_t i = 0; i < s.bodies.size(); ++i) {
      const Scene_Body& body = s.bodies[i];
      const Man_Pad* pad = nullptr;
      double dlat = 0;
      if (body.kind == Body_Kind::Pad) {
        pad = &P[size_t(body.index)];
      } else if (body.kind == Body_Kind::Facility && body.index != 7) {
        pad = &P[size_t(s.facility_pads[size_t(body.index)])];
      }
      if (!pad) continue;
      const int64_t on = scene_body_index(s, pad->planet, pad->moon);
      ASSERT_GE(on, 0);
      if (body.kind == Body_Kind::Facility) dlat = (pad->radius_m + 90) / double(s.bodies[size_t(on)].radius);
      // What every update used to do: sample the ground where it stands.
      const Vec3i sampled = surface_point(s, on, pad->lat_rad + dlat, pad->lon_rad, 0);
      EXPECT_EQ(body.position, sampled) << body.name << " " << pad->id << " " << i;
      raised = raised || body.position != surface_point_over(s.bodies[size_t(on)], pad->lat_rad + dlat,
                                                             pad->lon_rad, 0, 0);
    }
    EXPECT_EQ(s.bodies[size_t(s.bodies.size()) - 9 - 1].position, scene_place(s.origin, {1, 2, 3}));
  }
  EXPECT_TRUE(raised);
}

}  // namespace scene_hostile_test
}  // namespace
