#include <gtest/gtest.h>

#include <cmath>

#include "core/core_rand.h"
#include "scene_fixture.h"
#include "world/scene_orbit.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_system_test {

using testing_support::Log_Capture;

namespace {

Vec3i add_mm(Vec3i a, Vec3d m) { return a + mm_from_m(m); }

}  // namespace

TEST(SceneBuild, BodyOrderKindsAndFrames) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  struct Want {
    const char* name;
    Body_Kind kind;
    Body_Frame frame;
    int64_t index;
    int64_t moon;
  };
  const Want want[] = {
      {"Fixture Prime", Body_Kind::Star, Body_Frame::None, 0, 0},
      {"Ferro", Body_Kind::Planet, Body_Frame::Planet, 0, 0},
      {"Ferro I", Body_Kind::Moon, Body_Frame::Moon, 0, 0},
      {"Ferro II", Body_Kind::Moon, Body_Frame::Moon, 0, 1},
      {"Zephyr", Body_Kind::Planet, Body_Frame::Planet, 1, 0},
      {"Zephyr I", Body_Kind::Moon, Body_Frame::Moon, 1, 0},
      {"Glacia", Body_Kind::Planet, Body_Frame::Planet, 2, 0},
      {"Anchor Hub", Body_Kind::Station, Body_Frame::Station, 0, 0},
      {"Ring Yard", Body_Kind::Station, Body_Frame::Station, 1, 0},
      {"Stray Dock", Body_Kind::Station, Body_Frame::Station, 2, 0},
      {"Beta Reach", Body_Kind::Gate, Body_Frame::None, 0, 0},
      {"sys-c", Body_Kind::Gate, Body_Frame::None, 0, 0},
      {"Machine Depot", Body_Kind::Machine_Site, Body_Frame::None, 0, 0},
      {"Machine Foundry", Body_Kind::Machine_Site, Body_Frame::None, 0, 0},
      {"Machine Stronghold", Body_Kind::Machine_Site, Body_Frame::None, 0, 0},
      {"Machine Mast", Body_Kind::Machine_Site, Body_Frame::None, 0, 0},  // "Depot": kinds match exactly
      {"Pad Works", Body_Kind::Facility, Body_Frame::Facility, 0, 0},
      {"Ghost Works", Body_Kind::Facility, Body_Frame::Facility, 1, 0},
      {"Anchor Works", Body_Kind::Facility, Body_Frame::Facility, 2, 0},
      {"Ferro Pad", Body_Kind::Pad, Body_Frame::Pad, 0, 0},
      {"Moon Pad", Body_Kind::Pad, Body_Frame::Pad, 1, 0},
      // pads 2 (planet 5 of 3) and 3 (moon 2 of a one-moon planet) leave no entry
      {"Negative Moon Pad", Body_Kind::Pad, Body_Frame::Pad, 4, 0},
  };
  ASSERT_EQ(b.scene.bodies.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Scene_Body& body = b.scene.bodies[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(body.name, want[i].name);
    EXPECT_EQ(body.kind, want[i].kind);
    EXPECT_EQ(body.frame, want[i].frame);
    EXPECT_EQ(body.index, want[i].index);
    EXPECT_EQ(body.moon, want[i].moon);
  }
}

TEST(SceneBuild, PerKindValues) {
  Built_Scene b(scene_fixture_text(), Vec3i{1000, -2000, 3000});
  ASSERT_TRUE(b.ok);
  const auto& B = b.scene.bodies;
  const Vec3i O{1000, -2000, 3000};
  EXPECT_EQ(b.scene.origin, O);
  EXPECT_EQ(b.scene.star_position, O);
  EXPECT_EQ(b.scene.galactic, (Vec3d{26010.5, 3.25, -12.0}));

  // star
  EXPECT_EQ(B[0].position, O);
  EXPECT_FLOAT_EQ(B[0].radius, 696000000.0f);
  EXPECT_EQ(B[0].colour.w, 1.0f);
  EXPECT_FLOAT_EQ(B[0].colour.y, 0.95f);
  EXPECT_EQ(B[0].glow, 6.0f);
  EXPECT_EQ(B[0].tilt.w, 0.0f);  // the star is never rotated: all zero
  EXPECT_EQ(B[0].texture_width, 0);

  // planet: spin, tilt, texture width, rings
  EXPECT_FLOAT_EQ(B[1].spin_rate, float(2 * kPi / (24 * 3600.0)));
  EXPECT_FLOAT_EQ(B[4].spin_rate, float(2 * kPi / (-10 * 3600.0)));  // negative rot_hours turns the other way
  EXPECT_FLOAT_EQ(B[6].spin_rate, 0.0f);  // tidal lock needs a positive period
  EXPECT_TRUE(B[4].rings);
  EXPECT_EQ(B[1].texture_width, 256);
  const float hx = 0.41f * 0.5f, hy = 0.2f * 0.5f;
  const Quat tilt = Quat{0, std::sin(hy), 0, std::cos(hy)} * Quat{std::sin(hx), 0, 0, std::cos(hx)};
  EXPECT_EQ(B[1].tilt.x, tilt.x);
  EXPECT_EQ(B[1].tilt.y, tilt.y);
  EXPECT_EQ(B[1].tilt.z, tilt.z);
  EXPECT_EQ(B[1].tilt.w, tilt.w);

  // moons: tilt identity, spin from period, texture width 256 even without a texture
  EXPECT_EQ(B[2].tilt.w, 1.0f);
  EXPECT_FLOAT_EQ(B[2].spin_rate, float(2 * kPi / 2360000.0));
  EXPECT_EQ(B[3].spin_rate, 0.0f);
  EXPECT_EQ(b.gpu.bodies[3].texture, nullptr);
  EXPECT_EQ(B[3].texture_width, 256);

  // stations, gates, sites, facilities, pads
  EXPECT_EQ(B[9].position, add_mm(O, {1000.25, -2000.75, 3000.5}));
  EXPECT_EQ(B[7].radius, 400.0f);
  EXPECT_EQ(B[7].colour.x, 0.62f);
  EXPECT_EQ(B[10].to_system, "sys-b");
  EXPECT_EQ(B[11].to_system, "sys-c");
  EXPECT_EQ(B[10].radius, 600.0f);
  EXPECT_EQ(B[10].glow, 0.6f);
  EXPECT_EQ(B[10].position, add_mm(O, {5.0e9, 0, 0}));
  EXPECT_EQ(B[12].radius, 500.0f);  // 300 + 200 x 1
  EXPECT_EQ(B[14].radius, 300.0f);
  EXPECT_EQ(B[15].radius, 900.0f);
  EXPECT_EQ(B[12].id, "ms-1");
  EXPECT_EQ(B[12].site_kind, "depot");
  EXPECT_EQ(B[13].site_state, "rebuilding");
  EXPECT_EQ(B[12].gen, 3);
  EXPECT_EQ(B[13].tier, 2);
  EXPECT_TRUE(B[16].has_pad);
  EXPECT_EQ(B[16].radius, 60.0f);
  EXPECT_TRUE(B[17].has_pad);  // a pad text that names no pad still counts here
  EXPECT_FALSE(B[18].has_pad);
  EXPECT_EQ(B[18].radius, 500.0f);
  EXPECT_TRUE(B[18].sealed);
  EXPECT_EQ(B[18].colour.x, 0.20f);
  EXPECT_EQ(B[16].colour.x, 0.25f);
  EXPECT_EQ(B[16].glow, 0.4f);
  EXPECT_EQ(B[16].position, add_mm(O, {7, 8, 9}));
  EXPECT_EQ(B[19].position, O);  // pads wait for the first update
  EXPECT_EQ(B[19].colour.x, 0.62f);
  EXPECT_EQ(B[20].colour.x, 0.55f);
  EXPECT_EQ(B[21].colour.x, 0.42f);
  EXPECT_EQ(B[19].glow, 0.2f);
  EXPECT_EQ(B[19].radius, 150.0f);
  EXPECT_EQ(B[19].id, "pad-1");

  // lighting
  const Scene_Lighting& l = b.gpu.lighting;
  EXPECT_EQ(l.ambient[1], 0.034f);
  EXPECT_EQ(l.sun_dir[1], 0.0f);
  EXPECT_EQ(l.sun_color[2], 0.9f);
  EXPECT_EQ(l.sun_intensity, 2.4f);
  EXPECT_TRUE(l.shadows);
  EXPECT_EQ(l.light_count, 0);

  // no device: no sky, no textures, no meshes
  EXPECT_EQ(b.gpu.sky_texture, nullptr);
  EXPECT_EQ(b.scene.sky_point_count, 0);
  EXPECT_FALSE(mesh_valid(b.gpu.sphere_mesh));
}

TEST(SceneBuild, ConstructionPositionsUsePhaseAsTrueAnomaly) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  const Manifest& m = b.scene.manifest;
  // Ferro: e = 0.1, nu = phase 0.5, with the inclination and node rotation.
  const Man_Planet& p = m.planets[0];
  const double nu = 0.5, e = 0.1;
  const double r = p.orbit_m * (1 - e * e) / (1 + e * std::cos(nu));
  const double X = r * std::cos(p.argp_rad + nu), Y = r * std::sin(p.argp_rad + nu);
  const Vec3d want{std::cos(p.node_rad) * X - std::sin(p.node_rad) * std::cos(p.incl_rad) * Y,
                   std::sin(p.incl_rad) * Y,
                   std::sin(p.node_rad) * X + std::cos(p.node_rad) * std::cos(p.incl_rad) * Y};
  EXPECT_EQ(b.scene.bodies[1].position, mm_from_m(want));
  // Ferro I: the planet's position plus the phase offset, each axis truncated separately.
  const Man_Moon& mo = p.moons[0];
  const Vec3i offset{mm_from_m(std::cos(1.0) * mo.orbit_m), 0, mm_from_m(std::sin(1.0) * mo.orbit_m)};
  EXPECT_EQ(b.scene.bodies[2].position, b.scene.bodies[1].position + offset);
}

TEST(SceneBuild, BeltRocks) {
  Built_Scene b(scene_fixture_text());
  ASSERT_TRUE(b.ok);
  const auto& rocks = b.scene.belt_rocks;
  ASSERT_EQ(rocks.size(), 403u);  // 1000 -> 400, 3, and none for a negative count
  // Rock 0 of belt 0 from the stated stream.
  Pcg32 rng = seeded_pcg32(splitmix64(splitmix64_fin(0x41B58FD970321369ULL) ^ 77));
  float u[5];
  for (float& x : u) x = rng.unit_advance_first();
  const double a = double(2.0f * kPiF * u[0]);
  const double d = (2.0 * u[1] - 1.0) * 3.0e10 + 4.0e11;
  const double h = (0.3 * u[2] - 0.15) * 3.0e10;
  EXPECT_EQ(rocks[0].position, (Vec3i{mm_from_m(std::cos(a) * d), mm_from_m(h), mm_from_m(std::sin(a) * d)}));
  EXPECT_EQ(rocks[0].radius, 740.0f * u[4] + 60.0f);
  const float g = 0.25f * u[3] + 0.25f;
  EXPECT_EQ(rocks[0].colour.x, g);
  EXPECT_EQ(rocks[0].colour.z, 0.85f * g);
  EXPECT_EQ(rocks[0].kind, Body_Kind::Belt_Rock);
  for (const Scene_Body& r : rocks) {
    EXPECT_GE(r.radius, 60.0f);
    EXPECT_LT(r.radius, 800.0f);
  }
  // Same seed, same pattern: the second belt's rocks are the first belt's
  // first three, scaled by their own orbit and width.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(rocks[400 + k].radius, rocks[k].radius);
    EXPECT_EQ(rocks[400 + k].colour.x, rocks[k].colour.x);
  }
}

TEST(SceneBuild, EmptyAndMinimalSystems) {
  {
    Built_Scene b(R"({"schema":1})");
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.scene.bodies.size(), 1u);
    EXPECT_EQ(b.scene.bodies[0].kind, Body_Kind::Star);
    EXPECT_EQ(b.scene.bodies[0].name, "");
    EXPECT_EQ(b.scene.bodies[0].radius, 0.0f);
    EXPECT_EQ(b.scene.galactic, (Vec3d{26000, 0, 0}));
  }
  {
    // No planets: the rest still builds, and the pad that names a planet does not.
    Built_Scene b(R"({"schema":1,"stations":[{"name":"S"}],"gates":[{"to_system":"g"}],"machine_sites":[{}],
                "facilities":[{"name":"F"}],"pads":[{"name":"P","planet":0}],"belts":[{"count":2}]})");
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.scene.bodies.size(), 5u);
    EXPECT_EQ(b.scene.bodies[0].kind, Body_Kind::Star);
    EXPECT_EQ(b.scene.bodies[4].kind, Body_Kind::Facility);
    EXPECT_EQ(b.scene.belt_rocks.size(), 2u);
  }
}

TEST(SceneBuild, FailureKeepsBytesAndBuildsNothing) {
  Log_Capture cap;
  System_Scene scene;
  EXPECT_FALSE(system_scene_from_bytes(scene, false, R"({"schema":2,"planets":[{}]})", {}, true));
  EXPECT_EQ(scene.manifest_bytes, R"({"schema":2,"planets":[{}]})");
  EXPECT_TRUE(scene.bodies.empty());
  EXPECT_TRUE(scene.tex_bakes.empty());
  ASSERT_EQ(cap.stderr_lines().size(), 1u);
  EXPECT_EQ(cap.stderr_lines()[0], "ERROR: manifest schema 2 (want 1)");
  system_scene_destroy(scene);
  EXPECT_TRUE(scene.manifest_bytes.empty());
  system_scene_destroy(scene);  // twice is harmless
}

TEST(SceneBuild, LoadReportsUnreadableFile) {
  Log_Capture cap;
  System_Scene scene;
  EXPECT_FALSE(system_scene_load(scene, false, "/nonexistent/dir/system.json", {}));
  ASSERT_EQ(cap.stderr_lines().size(), 1u);
  EXPECT_EQ(cap.stderr_lines()[0], "ERROR: cannot read manifest /nonexistent/dir/system.json: No such file or directory");
  system_scene_destroy(scene);
}

// A FIFO given as --manifest= used to block in open() for good; it and the
// other special files are refused at once as unreadable, and the line says
// why.
TEST(SceneBuild, SpecialManifestFilesAreUnreadable) {
  testing_support::Temp_Dir dir;
  const std::string fifo = dir.fifo("system.json");
  const std::pair<std::string, const char*> cases[] = {
      {fifo, "not a regular file"},
      {dir.path(), "Is a directory"},
      {"/dev/null", "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& [file, why] : cases) {
    const std::string& path = file;  // a lambda below takes it
    Log_Capture cap;
    System_Scene scene;
    bool loaded = true;
    EXPECT_TRUE(testing_support::returns_despite_fifo(
        fifo, [&] { loaded = system_scene_load(scene, false, path, {}); }))
        << path;
    EXPECT_FALSE(loaded) << path;
    EXPECT_TRUE(scene.bodies.empty()) << path;
    EXPECT_EQ(cap.stderr_lines(), std::vector<std::string>{"ERROR: cannot read manifest " + path + ": " + why});
    system_scene_destroy(scene);
  }
}

// A parse error names the file it came from (quoted, so an odd file name
// cannot split the line); the same document from the server names none.
// The schema line is the same either way.
TEST(SceneBuild, ParseErrorNamesTheManifestFile) {
  testing_support::Temp_Dir dir;
  struct Case {
    const char* doc;
    const char* error;  // the parse error; nullptr for a document that parses
  } cases[] = {
      {R"({"schema":1,)",
       "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {R"({"schema":1,"name":5})", "name: want a string, got integer"},
      {R"({"schema":2})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const std::string path = dir.write("odd\nname.json", c.doc);
    const std::string from_file = c.error ? "ERROR: manifest parse: \"" + dir.path() + "/odd\\x0aname.json\": " + c.error
                                          : "ERROR: manifest schema 2 (want 1)";
    const std::string from_server = c.error ? std::string("ERROR: manifest parse: ") + c.error
                                            : "ERROR: manifest schema 2 (want 1)";
    {
      Log_Capture cap;
      System_Scene scene;
      EXPECT_FALSE(system_scene_load(scene, false, path, {}));
      EXPECT_EQ(cap.stderr_lines(), std::vector<std::string>{from_file});
      system_scene_destroy(scene);
    }
    {
      Log_Capture cap;
      System_Scene scene;
      EXPECT_FALSE(system_scene_from_bytes(scene, false, c.doc, {}, false));
      EXPECT_EQ(cap.stderr_lines(), std::vector<std::string>{from_server});
      system_scene_destroy(scene);
    }
  }
}

TEST(SceneBuild, BakeJobsOnlyForBodiesWithTerrain) {
  Built_Scene b(scene_fixture_text(), {}, /*threads=*/true);
  ASSERT_TRUE(b.ok);
  // Ferro (rock), Ferro I (seed 99) and Glacia (ice); not the gas giant,
  // not the seedless moons.
  std::vector<int64_t> bodies;
  std::vector<int64_t> widths;
  for (const auto& job : b.scene.tex_bakes) {
    bodies.push_back(job->body);
    widths.push_back(job->width);
  }
  EXPECT_EQ(bodies, (std::vector<int64_t>{1, 2, 6}));
  EXPECT_EQ(widths, (std::vector<int64_t>{1024, 512, 1024}));
  EXPECT_EQ(b.scene.tex_bakes[1]->material, "rock");
  EXPECT_EQ(b.scene.tex_bakes[1]->seed, fnv1a64("Ferro I"));
  EXPECT_LE(b.scene.tex_bake_pool.threads.size(), size_t(kTexBakeThreads));

  Built_Scene headless(scene_fixture_text());
  EXPECT_TRUE(headless.scene.tex_bakes.empty());
}

// Every planet and every moon with a terrain seed gets its small texture
// while a system of a few dozen bodies is built; a manifest with more terrain
// than the build's painting budget holds has the terrain bodies past it
// unpainted, in body order.
TEST(SceneBuild, SmallTexturesForEveryBodyUpToThePaintingBudget) {
  // A rock planet with terrain, with a terrain moon and a seedless one, and
  // beside it a gas giant and a rock without a seed (both plain or banded).
  auto group = [](int seed, bool others) {
    std::string g = R"({"type": "rock", "terrain_seed": )" + std::to_string(seed) + R"(, "radius_m": 2e5)";
    if (!others) return g + "}";
    return g + R"(, "moons": [{"terrain_seed": )" + std::to_string(seed + 1000) +
           R"(, "radius_m": 3e4}, {"radius_m": 1e4}]}, {"type": "gas"}, {"type": "rock"})";
  };
  const int64_t fit = kSmallPaintBudgetMs / kTerrainPaintMs;
  struct Row {
    const char* what;
    int groups;
    bool others;
    int64_t painted_terrain;
  };
  const Row rows[] = {
      {"18 planets with their moons and neighbours", 18, true, 36},
      {"more terrain than the budget holds", int(fit) + 6, false, fit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string planets;
    for (int i = 0; i < row.groups; ++i) planets += std::string(i ? "," : "") + group(i + 1, row.others);
    const bool was = headless_mode;
    headless_mode = true;  // no bakes
    System_Scene s;
    ASSERT_TRUE(system_scene_from_bytes(s, true, R"({"schema": 1, "planets": [)" + planets + "]}", {}, false));
    headless_mode = was;
    std::vector<bool> has_pixels(s.bodies.size(), false);
    for (const Body_Pixels& p : s.body_pixels) {
      ASSERT_LT(size_t(p.body), s.bodies.size());
      EXPECT_EQ(p.width, 256);
      EXPECT_EQ(p.height, 128);
      EXPECT_EQ(p.pixels.size(), size_t(256 * 128 * 4));
      has_pixels[size_t(p.body)] = true;
    }
    int64_t terrain = 0, painted_terrain = 0, plain = 0;
    for (size_t i = 0; i < s.bodies.size(); ++i) {
      const Scene_Body& b = s.bodies[i];
      if (b.kind != Body_Kind::Planet && b.kind != Body_Kind::Moon) continue;
      SCOPED_TRACE(i);
      const bool seedless_moon =
          b.kind == Body_Kind::Moon && s.manifest.planets[size_t(b.index)].moons[size_t(b.moon)].terrain_seed == 0;
      if (seedless_moon) {
        EXPECT_FALSE(has_pixels[i]);  // never a texture
      } else if (terrain_params_for(s, b).has_terrain) {
        EXPECT_EQ(has_pixels[i], terrain < row.painted_terrain) << terrain;  // the first ones in body order
        ++terrain;
        painted_terrain += has_pixels[i] ? 1 : 0;
      } else {
        EXPECT_TRUE(has_pixels[i]);
        ++plain;
      }
    }
    EXPECT_EQ(painted_terrain, row.painted_terrain);
    EXPECT_EQ(plain, row.others ? 2 * row.groups : 0);
    system_scene_destroy(s);
  }
}

}  // namespace scene_system_test
}  // namespace
