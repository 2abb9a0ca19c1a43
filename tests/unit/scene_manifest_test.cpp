/*
 * Feeds JSON text to manifest_read and manifest_parse and checks the Manifest that comes out, the
 * line a refusal prints, and the bodies of a scene built from such text. A document is checked in
 * a fixed order: syntax and value types first, then the schema number, then the ranges of its
 * numbers, so one with several faults is refused for the earliest of these. manifest_read reports
 * a refusal on stderr, where Log_Capture picks it up, while manifest_parse hands its message back
 * in a string. Built_Scene goes from text to bodies, and system_scene_update moves those bodies to
 * a given time before their positions are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "world/scene_manifest.h"
#include "world/scene_orbit.h"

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
  // Exact comparison works here because 26010.5, 3.25 and -12 all have exact binary forms; a value
  // such as 0.1 would depend on how the reader rounds.
  EXPECT_EQ(m.galactic, (Vec3d{26010.5, 3.25, -12.0}));
  EXPECT_EQ(m.star.class_, "G");
  EXPECT_EQ(m.star.color, (Vec3{1.0f, 0.95f, 0.9f}));

  // ASSERT rather than EXPECT, since the lines below index into the list and a shorter one would
  // be read past its end.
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
  // Planet 9 does not exist, as the fixture has three planets. The reader keeps the index as
  // written and does not refuse the document, so code that follows an anchor has to check the
  // index against the planet list itself.
  EXPECT_EQ(m.stations[2].anchor.planet, 9);
  EXPECT_EQ(m.belts[0].count, 1000);
  // A negative count is read as it stands, neither refused nor raised to zero, so users of a belt
  // must cope with it.
  EXPECT_EQ(m.belts[2].count, -4);
  EXPECT_EQ(m.gates[1].to_name, "");
  EXPECT_EQ(m.machine_sites[1].state, "rebuilding");
  EXPECT_EQ(m.facilities[0].kind, "mine");
  EXPECT_EQ(m.facilities[0].pad, "pad-1");
  EXPECT_TRUE(m.facilities[2].sealed);
  ASSERT_EQ(m.pads.size(), 5u);
  EXPECT_EQ(m.pads[1].moon, 1);
  // Like the anchor's planet, a pad's moon index is not checked on reading: -3 comes through
  // unchanged.
  EXPECT_EQ(m.pads[4].moon, -3);
}

TEST(ManifestRead, OnlySchemaIsAValidEmptySystem) {
  Manifest m;
  ASSERT_TRUE(manifest_read(R"({"schema":1})", m));
  EXPECT_EQ(m.name, "");
  EXPECT_EQ(m.star.radius_m, 0);
  EXPECT_TRUE(m.planets.empty());
  // With no "galactic" key the stored position stays all zero, and manifest_galactic answers that
  // with the home point.
  EXPECT_EQ(manifest_galactic(m), (Vec3d{26000, 0, 0}));
}

// A system's name (the manifest's, a gate's target) is used as written,
// blanks at its ends included, as every other text of the document; the
// system built from it names its star and gate so.
TEST(ManifestRead, SystemNamesAreKeptAsWritten) {
  // In these raw strings \t is a backslash and a letter, which the JSON reader turns into a tab;
  // the expected values below are ordinary literals and hold the tab itself. The three gates
  // differ in to_name: one has text with blanks around it, one has no such key, and one has blanks
  // alone.
  const std::string doc = R"({"schema":1,"name":"Nova ","system_id":"sys-7 ","discovered_by":" ann",)"
                          R"("gates":[{"to_system":"sys-9 ","to_name":"\tFar Reach  "},{"to_system":" sys-3"},)"
                          R"({"to_system":"sys-4","to_name":"  "}]})";
  Manifest m;
  ASSERT_TRUE(manifest_read(doc, m));
  EXPECT_EQ(m.name, "Nova ");
  EXPECT_EQ(m.system_id, "sys-7 ");
  EXPECT_EQ(m.discovered_by, " ann");
  ASSERT_EQ(m.gates.size(), 3u);
  EXPECT_EQ(m.gates[0].to_name, "\tFar Reach  ");
  EXPECT_EQ(m.gates[0].to_system, "sys-9 ");
  EXPECT_EQ(m.gates[1].to_name, "");
  EXPECT_EQ(m.gates[1].to_system, " sys-3");
  EXPECT_EQ(m.gates[2].to_name, "  ");
  Built_Scene b(doc);
  ASSERT_TRUE(b.ok);
  std::vector<std::string> names;
  for (const Scene_Body& body : b.scene.bodies) names.push_back(body.name);
  // The star comes first and takes the system's name, then the gates follow in document order. The
  // second gate has no to_name, so its body falls back to to_system, " sys-3". The third has two
  // blanks, which count as a name because only an empty one triggers the fallback; trimming names
  // anywhere on the way would change this result.
  EXPECT_EQ(names, (std::vector<std::string>{"Nova ", "\tFar Reach  ", " sys-3", "  "}));
}

TEST(ManifestRead, GalacticHomePoint) {
  struct Case {
    const char* doc;
    Vec3d want;
  };
  // The home point replaces a position only when all three components are zero, and -0.0 counts as
  // zero because it compares equal to it. One component other than zero is enough to keep the
  // position as written: [0,0,1] stays (0,0,1) although its x is 0, and a negative x is kept too.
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
  // tier and gen are signed 64-bit values and are read at both ends of their range. Read through a
  // double, INT64_MAX would round up to 2^63, which no longer fits.
  EXPECT_EQ(m.machine_sites[0].tier, INT64_MIN);
  EXPECT_EQ(m.machine_sites[0].gen, INT64_MAX);
  // This is 2^64 - 2. The nearest double is 2^64, one past the largest seed, so a belt's seed must
  // be read as an integer just like the system's.
  EXPECT_EQ(m.belts[0].seed, 18446744073709551614ULL);
}

TEST(ManifestRead, UnknownKeysAreSkippedAndAbsentOnesLeaveZero) {
  Manifest m;
  // The null under "extra" does no harm because the value of an unknown key is never matched
  // against a type; under a known key a null is refused, as the cases in Failures show. An empty
  // planet object still takes its place in the list, so indices match the document.
  ASSERT_TRUE(manifest_read(
      R"({"schema":1,"extra":null,"planets":[{},{"name":"P","extra":{"deep":[1,{"x":null}]}}]})", m));
  EXPECT_EQ(m.name, "");
  ASSERT_EQ(m.planets.size(), 2u);
  EXPECT_EQ(m.planets[0].name, "");
  EXPECT_EQ(m.planets[1].name, "P");
  EXPECT_TRUE(m.planets[1].moons.empty());
}

TEST(ManifestRead, Failures) {
  struct Case {
    const char* doc;
    // Compared with the beginning of the line only, so a case can leave out the parser's own
    // wording after "manifest parse: ".
    const char* stderr_prefix;
  };
  // A missing schema reads as 0 and is refused by number, not as a parse error. Integer keys take
  // integer notation only, so 1.0 is refused although its value is whole. Integers that do not fit
  // are refused rather than wrapped: 9223372036854775808 is 2^63, one above the signed maximum,
  // 18446744073709551616 is 2^64, one above the largest seed, and a seed of -1 has no unsigned
  // form.
  const Case cases[] = {
      {R"({"schema":2})", "ERROR: manifest schema 2 (want 1)"},
      {R"({"name":"no schema"})", "ERROR: manifest schema 0 (want 1)"},
      {R"({"schema":-1})", "ERROR: manifest schema -1 (want 1)"},
      // The schema is checked after the read and before the values' ranges.
      {R"({"schema":2,"planets":[{"ecc":2}]})", "ERROR: manifest schema 2 (want 1)"},
      {R"({"star":{"radius_m":1e30}})", "ERROR: manifest schema 0 (want 1)"},
      {R"({"schema":2,"planets":[{"ecc":"2"}]})", "ERROR: manifest parse: "},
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
      // null is a value of the wrong type, as any other.
      {R"({"schema":1,"name":null})", "ERROR: manifest parse: name: want a string, got null"},
      {R"({"schema":null})", "ERROR: manifest parse: schema: want an integer, got null"},
      {R"({"schema":1,"star":null})", "ERROR: manifest parse: star: want an object, got null"},
      {R"({"schema":1,"planets":[null]})", "ERROR: manifest parse: planets[0]: want an object, got null"},
      {R"({"schema":1,"planets":[{"moons":null}]})", "ERROR: manifest parse: planets[0].moons: want an array, got null"},
      {R"({"schema":1,"gates":[{"pos_m":[1,null,3]}]})", "ERROR: manifest parse: gates[0].pos_m: "},
      {R"({"schema":1,"stations":[{"anchor":{"set":null}}]})", "ERROR: manifest parse: stations[0].anchor.set: "},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the count of one line below covers this document alone.
    Log_Capture cap;
    Manifest m;
    EXPECT_FALSE(manifest_read(c.doc, m)) << c.doc;
    auto err = cap.stderr_lines();
    ASSERT_EQ(err.size(), 1u) << c.doc;
    // rfind with position 0 can match only at the start of the line, so a result of 0 means the
    // line begins with the prefix.
    EXPECT_EQ(err[0].rfind(c.stderr_prefix, 0), 0u) << c.doc << " -> " << err[0];
  }
}

// Every number the scene places, turns or weighs bodies by is bounded far
// beyond any real system, so that all of the scene stays finite and inside
// the world: past a bound the document is refused with one line naming the
// value; at the bound it builds.
TEST(ManifestRead, ValuesOutsideTheirBoundsAreRefused) {
  struct Case {
    std::string doc;    // the document after "schema"
    // The whole line is compared, so changing a bound, a unit or the number format means changing
    // these texts too.
    const char* error;  // the refusal line
  };
  // Checking stops at the first bad value: the first case breaks both orbit_m and radius_m, and
  // only orbit_m is named. Most numbers are checked as doubles and print as written, but a color
  // is held in floats, so 1e39 has already become inf when it is checked. The least rotation,
  // 0.000277778 h, is one second (1/3600 h). An anchor's offsets are checked even where the
  // document gives no "set" key, as in the facility case.
  const Case cases[] = {
      {R"("planets":[{"orbit_m":1e300,"radius_m":1e30}])",
       "ERROR: manifest: planets[0].orbit_m 1e+300 out of range (at most 1e+15 m either way)"},
      {R"("planets":[{"radius_m":1e30}])",
       "ERROR: manifest: planets[0].radius_m 1e+30 out of range (at most 1e+12 m either way)"},
      {R"("planets":[{"radius_m":-1e39}])",
       "ERROR: manifest: planets[0].radius_m -1e+39 out of range (at most 1e+12 m either way)"},
      {R"("star":{"radius_m":1e13})",
       "ERROR: manifest: star.radius_m 10000000000000 out of range (at most 1e+12 m either way)"},
      {R"("star":{"color":[1,1e39,1]})", "ERROR: manifest: star.color inf out of range (at most 1000 either way)"},
      {R"("planets":[{"ecc":1}])", "ERROR: manifest: planets[0].ecc 1 out of range (above -1 and below 1)"},
      {R"("planets":[{"ecc":-1.5}])", "ERROR: manifest: planets[0].ecc -1.5 out of range (above -1 and below 1)"},
      {R"("planets":[{"period_s":1e-300}])",
       "ERROR: manifest: planets[0].period_s 1e-300 out of range (0 or less, or at least 1 s)"},
      {R"("planets":[{"rot_hours":-1e-45}])",
       "ERROR: manifest: planets[0].rot_hours -1e-45 out of range (0, or at least 0.000277778 h either way)"},
      {R"("planets":[{"tilt_rad":1e39}])",
       "ERROR: manifest: planets[0].tilt_rad 1e+39 out of range (at most 1e+09 rad either way)"},
      {R"("planets":[{"atmo_density":1e300}])",
       "ERROR: manifest: planets[0].atmo_density 1e+300 out of range (at most 1000)"},
      {R"("planets":[{"sea_m":-2e12}])",
       "ERROR: manifest: planets[0].sea_m -2000000000000 out of range (at most 1e+12 m either way)"},
      {R"("planets":[{},{"moons":[{},{"orbit_m":2e15}]}])",
       "ERROR: manifest: planets[1].moons[1].orbit_m 2000000000000000 out of range (at most 1e+15 m either way)"},
      {R"("planets":[{"moons":[{"period_s":0.5}]}])",
       "ERROR: manifest: planets[0].moons[0].period_s 0.5 out of range (0 or less, or at least 1 s)"},
      {R"("belts":[{"width_m":1e16}])",
       "ERROR: manifest: belts[0].width_m 1e+16 out of range (at most 1e+15 m either way)"},
      {R"("stations":[{"anchor":{"set":true,"nu_off":1e308}}])",
       "ERROR: manifest: stations[0].anchor.nu_off 1e+308 out of range (at most 1e+09 rad either way)"},
      {R"("stations":[{"pos_m":[0,0,-1e16]}])",
       "ERROR: manifest: stations[0].pos_m -1e+16 out of range (at most 1e+15 m either way)"},
      {R"("facilities":[{"anchor":{"y_off":1e16}}])",
       "ERROR: manifest: facilities[0].anchor.y_off 1e+16 out of range (at most 1e+15 m either way)"},
      {R"("machine_sites":[{"pos_m":[1e300,0,0]}])",
       "ERROR: manifest: machine_sites[0].pos_m 1e+300 out of range (at most 1e+15 m either way)"},
      {R"("pads":[{"lat_rad":2e9}])",
       "ERROR: manifest: pads[0].lat_rad 2000000000 out of range (at most 1e+09 rad either way)"},
      {R"("gates":[{"pos_m":[0,1e300,0]}])",
       "ERROR: manifest: gates[0].pos_m 1e+300 out of range (at most 1e+15 m either way)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Log_Capture log;
    // The schema is put in front of each fragment so that the document gets past the schema check
    // and reaches the range checks.
    Built_Scene b(R"({"schema":1,)" + c.doc + "}");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{c.error});
    EXPECT_TRUE(b.scene.bodies.empty());
  }
  // A file names itself in the line.
  Log_Capture log;
  Manifest m;
  // The optional third argument names the source, which is printed in quotes between "manifest:"
  // and the path of the value.
  EXPECT_FALSE(manifest_read(R"({"schema":1,"planets":[{"ecc":2}]})", m, "big.json"));
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{
                                    R"(ERROR: manifest: "big.json": planets[0].ecc 2 out of range (above -1 and below 1))"});

  // Every value at its bound builds, and every body stands inside the world.
  const std::string at_bounds = R"({"schema":1,"star":{"radius_m":1e12,"color":[1000,-1000,1]},
    "planets":[{"type":"rock","orbit_m":1e15,"ecc":0.999999,"phase_rad":1e9,"period_s":1,"rot_hours":-0.000277778,
                "radius_m":1e12,"sea_m":-1e12,"atmo_density":1000,"tilt_rad":-1e9,"tilt_lon_rad":1e9,
                "moons":[{"orbit_m":-1e15,"period_s":1,"radius_m":1e12,"phase_rad":-1e9}]},
               {"orbit_m":-1e15,"period_s":-1e300,"ecc":-0.999999}],
    "belts":[{"orbit_m":1e15,"width_m":1e15,"count":10}],
    "stations":[{"anchor":{"set":true,"track":true,"nu_off":1e9,"y_off":1e15}},
                {"orbit_m":1e15,"period_s":1,"phase_rad":-1e9},{"pos_m":[1e15,-1e15,1e15]}],
    "facilities":[{"pos_m":[-1e15,1e15,-1e15],"anchor":{"set":true,"planet":1,"y_off":-1e15}}],
    "machine_sites":[{"pos_m":[1e15,1e15,1e15]}],
    "pads":[{"planet":0,"moon":1,"lat_rad":1e9,"lon_rad":-1e9,"radius_m":1e12}],
    "gates":[{"pos_m":[-1e15,-1e15,-1e15]}]})";
  // The bounds on ecc are open, so 0.999999 stands in the text instead of 1, and 0.000277778 lies
  // just above 1/3600. A period of -1e300 is accepted because anything at or below 0 is. Distances
  // can add up, as with a moon's orbit around a planet that is itself 1e15 m out, so bounds on
  // single values do not by themselves show that every body stays inside the world.
  Built_Scene b(at_bounds);
  ASSERT_TRUE(b.ok);
  // Half the int64_t range: the difference of two coordinates that are both within it still fits
  // in an int64_t.
  constexpr int64_t kInside = std::numeric_limits<int64_t>::max() / 2;
  for (const double t : {0.0, 1.8e9, 4e9}) {
    // Positions and spin belong to the time of the last update, so this has to come before the
    // checks. At t = 4e9 an orbit with a period of 1 s has gone round four billion times, which
    // tests the angles far from their start.
    system_scene_update(b.scene, t);
    for (const Scene_Body& body : b.scene.bodies) {
      SCOPED_TRACE(body.name + " at " + std::to_string(t));
      for (const int64_t c : {body.position.x, body.position.y, body.position.z}) EXPECT_LT(std::abs(c), kInside);
      EXPECT_TRUE(std::isfinite(body.radius) && std::isfinite(body.spin_angle) && std::isfinite(body.spin_rate));
    }
  }
}

TEST(ManifestRead, ParseErrorNamesThePlace) {
  Manifest m;
  std::string error;
  // The path counts from zero through both lists: the second planet's first moon is
  // planets[1].moons[0].
  EXPECT_FALSE(manifest_parse(R"({"schema":1,"planets":[{},{"moons":[{"radius_m":"big"}]}]})", m, error));
  EXPECT_NE(error.find("planets[1].moons[0].radius_m"), std::string::npos) << error;
  // The closing brace is missing, so the fault lies in the document as a whole and no value's path
  // is expected.
  EXPECT_FALSE(manifest_parse(R"({"schema":1,"name":"x")", m, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace scene_manifest_test
}  // namespace
