#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_fixture.h"
#include "world/scene_manifest.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_manifest_test {

using testing_support::Log_Capture;

TEST(ManifestRead, FixtureFieldsByKey) {
  Manifest m;
  ASSERT_TRUE(manifest_read(scene_fixture_text(), m));
  EXPECT_EQ(m.schema, 1);
  EXPECT_EQ(m.name, "Fixture Prime");
  EXPECT_EQ(m.system_id, "sys-fixture");
  EXPECT_EQ(m.galactic_id, "mw:2601,0,-2:3");
  EXPECT_TRUE(m.uncharted);
  EXPECT_EQ(m.seed, 18446744073709551615ULL);  // the top of the unsigned range, exactly
  EXPECT_DOUBLE_EQ(m.base_security, 0.75);
  EXPECT_EQ(m.galactic, (Vec3d{26010.5, 3.25, -12.0}));
  EXPECT_EQ(m.star.class_, "G");
  EXPECT_EQ(m.star.color, (Vec3{1.0f, 0.95f, 0.9f}));

  ASSERT_EQ(m.planets.size(), 3u);
  const Man_Planet& p = m.planets[0];
  EXPECT_EQ(p.kind, "rock");  // "type" sets the material; the planet's "kind" key is not read
  EXPECT_EQ(p.terrain_seed, 12345678901234567890ULL);  // above 2^63 and not a double
  EXPECT_DOUBLE_EQ(p.atmo_density, 0.3);
  EXPECT_DOUBLE_EQ(p.tilt_lon_rad, 0.2);
  ASSERT_EQ(p.moons.size(), 2u);
  EXPECT_EQ(p.moons[0].terrain_seed, 99u);
  EXPECT_EQ(p.moons[1].terrain_seed, 0u);  // absent key
  EXPECT_TRUE(m.planets[2].tidal_lock);
  EXPECT_DOUBLE_EQ(m.planets[2].phase_rad, -0.5);

  ASSERT_EQ(m.stations.size(), 3u);
  EXPECT_TRUE(m.stations[0].anchor.set);
  EXPECT_TRUE(m.stations[0].anchor.track);
  EXPECT_DOUBLE_EQ(m.stations[0].anchor.y_off, 5000);
  EXPECT_EQ(m.stations[2].anchor.planet, 9);
  EXPECT_EQ(m.belts[0].count, 1000);
  EXPECT_EQ(m.belts[2].count, -4);
  EXPECT_EQ(m.gates[1].to_name, "");
  EXPECT_EQ(m.machine_sites[1].state, "rebuilding");
  EXPECT_EQ(m.facilities[0].kind, "mine");
  EXPECT_EQ(m.facilities[0].pad, "pad-1");
  EXPECT_TRUE(m.facilities[2].sealed);
  ASSERT_EQ(m.pads.size(), 5u);
  EXPECT_EQ(m.pads[1].moon, 1);
  EXPECT_EQ(m.pads[4].moon, -3);
}

TEST(ManifestRead, OnlySchemaIsAValidEmptySystem) {
  Manifest m;
  ASSERT_TRUE(manifest_read(R"({"schema":1})", m));
  EXPECT_EQ(m.name, "");
  EXPECT_EQ(m.star.radius_m, 0);
  EXPECT_TRUE(m.planets.empty());
  EXPECT_EQ(manifest_galactic(m), (Vec3d{26000, 0, 0}));
}

// A system's name (the manifest's, a gate's target) is read as a player
// reads it: a blank typed at either end is no part of it. The identifiers
// the server and the gates go by keep every byte, and the system built from
// it names its star and gate by the trimmed names.
TEST(ManifestRead, SystemNamesLoseBlanksAtTheirEnds) {
  const std::string doc = R"({"schema":1,"name":"Nova ","system_id":"sys-7 ","discovered_by":" ann",)"
                          R"("gates":[{"to_system":"sys-9 ","to_name":"\tFar Reach  "},{"to_system":" sys-3"}]})";
  Manifest m;
  ASSERT_TRUE(manifest_read(doc, m));
  EXPECT_EQ(m.name, "Nova");
  EXPECT_EQ(m.system_id, "sys-7 ");
  EXPECT_EQ(m.discovered_by, " ann");
  ASSERT_EQ(m.gates.size(), 2u);
  EXPECT_EQ(m.gates[0].to_name, "Far Reach");
  EXPECT_EQ(m.gates[0].to_system, "sys-9 ");
  EXPECT_EQ(m.gates[1].to_name, "");
  EXPECT_EQ(m.gates[1].to_system, " sys-3");
  Built_Scene b(doc);
  ASSERT_TRUE(b.ok);
  std::vector<std::string> names;
  for (const Scene_Body& body : b.scene.bodies) names.push_back(body.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Nova", "Far Reach", " sys-3"}));
}

TEST(ManifestRead, GalacticHomePoint) {
  struct Case {
    const char* doc;
    Vec3d want;
  };
  const Case cases[] = {
      {R"({"schema":1,"galactic":[0,0,0]})", {26000, 0, 0}},
      {R"({"schema":1,"galactic":[0.0,-0.0,0.0]})", {26000, 0, 0}},
      {R"({"schema":1,"galactic":[0,0,1]})", {0, 0, 1}},
      {R"({"schema":1,"galactic":[-5,0,0]})", {-5, 0, 0}},
  };
  for (const Case& c : cases) {
    Manifest m;
    ASSERT_TRUE(manifest_read(c.doc, m)) << c.doc;
    EXPECT_EQ(manifest_galactic(m), c.want) << c.doc;
  }
}

TEST(ManifestRead, ExactIntegers) {
  Manifest m;
  ASSERT_TRUE(manifest_read(R"({"schema":1,"seed":9007199254740993,
      "machine_sites":[{"tier":-9223372036854775808,"gen":9223372036854775807}],
      "belts":[{"seed":18446744073709551614}]})",
                            m));
  EXPECT_EQ(m.seed, 9007199254740993ULL);  // 2^53 + 1 is lost by any double on the way
  EXPECT_EQ(m.machine_sites[0].tier, INT64_MIN);
  EXPECT_EQ(m.machine_sites[0].gen, INT64_MAX);
  EXPECT_EQ(m.belts[0].seed, 18446744073709551614ULL);
}

TEST(ManifestRead, NullAndUnknownKeysLeaveZero) {
  Manifest m;
  ASSERT_TRUE(manifest_read(
      R"({"schema":1,"name":null,"star":null,"planets":[null,{"name":"P","moons":null,"extra":{"deep":[1,{"x":2}]}}]})",
      m));
  EXPECT_EQ(m.name, "");
  ASSERT_EQ(m.planets.size(), 2u);
  EXPECT_EQ(m.planets[0].name, "");
  EXPECT_EQ(m.planets[1].name, "P");
  EXPECT_TRUE(m.planets[1].moons.empty());
}

TEST(ManifestRead, Failures) {
  struct Case {
    const char* doc;
    const char* stderr_prefix;
  };
  const Case cases[] = {
      {R"({"schema":2})", "ERROR: manifest schema 2 (want 1)"},
      {R"({"name":"no schema"})", "ERROR: manifest schema 0 (want 1)"},
      {R"({"schema":-1})", "ERROR: manifest schema -1 (want 1)"},
      {R"({"schema":1,)", "ERROR: manifest parse: "},
      {"", "ERROR: manifest parse: "},
      {R"([1,2,3])", "ERROR: manifest parse: "},
      {R"({"schema":"1"})", "ERROR: manifest parse: "},
      {R"({"schema":1.0})", "ERROR: manifest parse: "},
      {R"({"schema":9223372036854775808})", "ERROR: manifest parse: "},
      {R"({"schema":1,"seed":-1})", "ERROR: manifest parse: "},
      {R"({"schema":1,"seed":1.5})", "ERROR: manifest parse: "},
      {R"({"schema":1,"seed":18446744073709551616})", "ERROR: manifest parse: "},
      {R"({"schema":1,"name":5})", "ERROR: manifest parse: "},
      {R"({"schema":1,"uncharted":1})", "ERROR: manifest parse: "},
      {R"({"schema":1,"galactic":[1,2]})", "ERROR: manifest parse: "},
      {R"({"schema":1,"galactic":[1,2,"3"]})", "ERROR: manifest parse: "},
      {R"({"schema":1,"planets":{}})", "ERROR: manifest parse: "},
      {R"({"schema":1,"planets":[5]})", "ERROR: manifest parse: "},
      {R"({"schema":1,"planets":[{"moons":[{"radius_m":"big"}]}]})", "ERROR: manifest parse: "},
      {R"({"schema":1,"belts":[{"count":1.0}]})", "ERROR: manifest parse: "},
      {R"({"schema":1,"stations":[{"anchor":true}]})", "ERROR: manifest parse: "},
  };
  for (const Case& c : cases) {
    Log_Capture cap;
    Manifest m;
    EXPECT_FALSE(manifest_read(c.doc, m)) << c.doc;
    auto err = cap.stderr_lines();
    ASSERT_EQ(err.size(), 1u) << c.doc;
    EXPECT_EQ(err[0].rfind(c.stderr_prefix, 0), 0u) << c.doc << " -> " << err[0];
  }
}

TEST(ManifestRead, ParseErrorNamesThePlace) {
  Manifest m;
  std::string error;
  EXPECT_FALSE(manifest_parse(R"({"schema":1,"planets":[{},{"moons":[{"radius_m":"big"}]}]})", m, error));
  EXPECT_NE(error.find("planets[1].moons[0].radius_m"), std::string::npos) << error;
  EXPECT_FALSE(manifest_parse(R"({"schema":1,"name":"x")", m, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace scene_manifest_test
}  // namespace
