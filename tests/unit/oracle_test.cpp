// Checks the galaxy and terrain numerics against the separate Python reference
// model in tools/oracle (written from the same rules without reading this
// code) on its committed query set and on a generated spread of queries:
// counts, identifiers and texts equal, 64-bit floats bit for bit, the 32-bit
// shade factor bit for bit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/core_rand.h"
#include "session/session_dive_level.h"
#include "world/galaxy.h"
#include "world/galaxy_names.h"
#include "terrain/surface_features.h"
#include "terrain/surface_coverage.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_params.h"
#include "oracle_run.h"
#include "terrain_fixtures.h"
#include "test_support.h"
#include "core/text_format.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace oracle_test {

namespace {

using json = nlohmann::json;

using testing_support::run_oracle;

// Hex-float text carries each bit of the value, 1.5 being 0x1.8p+0, so a query's input reaches the
// model without decimal rounding.
std::string hex(double v) { return strprintf("%a", v); }

// A wider spread than the committed set: cells across the disc, noise points
// and terrain points over the whole sphere of four kinds of body.
json generated_queries() {
  json q = json::array();
  // The fixed seeds give each process the same queries, which the shared cache relies on, since
  // their text is part of its key. A draw added or removed anywhere shifts all later queries. The
  // second argument is made odd by 2n + 1.
  Pcg32 rng{splitmix64(2024), 2 * splitmix64(2025) + 1};
  for (int i = 0; i < 30; ++i) {
    // The radius is drawn evenly, not by area, so the cells crowd towards the centre and thin out
    // to the rim at 50000.
    const double r = 50000.0 * rng.unit(), a = 6.283185307179586 * rng.unit();
    const Galaxy_Cell c = galaxy_cell_of(r * std::cos(a), 600.0 * rng.unit() - 300.0, r * std::sin(a));
    q.push_back({{"q", "galaxy_cell"}, {"name", "spread " + std::to_string(i)}, {"cell", {c.x, c.y, c.z}}});
  }
  for (int i = 0; i < 40; ++i) {
    // Each range straddles zero, so rounding down and rounding towards zero, which differ only for
    // negative coordinates, can't be confused unnoticed.
    const double x = 2000.0 * rng.unit() - 1000.0, y = 80.0 * rng.unit() - 40.0, z = 3.0 * rng.unit() - 1.5;
    const uint64_t seed = (uint64_t(rng.next()) << 32) | rng.next();
    q.push_back({{"q", "value_noise3"}, {"name", "spread " + std::to_string(i)}, {"seed", std::to_string(seed)},
                 {"point", {hex(x), hex(y), hex(z)}}});
  }
  // The four bodies differ in what they switch on: air with a sea, neither of them, ice with a sea
  // level below zero, and a levelled pad. Keys left out are read as zero by `params_of`.
  const json bodies[] = {
      {{"seed", "12345"}, {"material", "rock"}, {"radius_m", 3.2e6}, {"crater_strength", 0.4}, {"air", 0.6}, {"sea_m", 300.0}},
      {{"seed", "777"}, {"material", "rock"}, {"radius_m", 8e5}, {"crater_strength", 1.0}},
      {{"seed", "31337"}, {"material", "ice"}, {"radius_m", 2.1e6}, {"crater_strength", 0.8}, {"air", 0.2}, {"sea_m", -150.0}},
      {{"seed", "4242"}, {"material", "rock"}, {"radius_m", 1.8e6}, {"crater_strength", 0.2}, {"air", 0.8},
       {"flats", {{{"lat_rad", 0.2}, {"lon_rad", 0.5}, {"radius_m", 30000.0}}}}},
  };
  for (int i = 0; i < 160; ++i) {
    // The bodies take turns, which gives each of them 40 of the 160 points.
    const json& body = bodies[i % 4];
    // The arcsine of an even draw in -1 to 1 spreads points evenly by area; drawing the latitude
    // itself would crowd them at the poles.
    double lat = std::asin(2.0 * rng.unit() - 1.0), lon = 6.283185307179586 * rng.unit() - 3.141592653589793;
    // This is every second point of the fourth body, the one with the pad. Its radius of 30000 m
    // on a body of 1.8e6 m is about 0.0167 radians, and the offsets reach 0.02 each way, so points
    // fall on both sides of the rim.
    if (i % 4 == 3 && i % 8 == 7) {  // near the pad: inside, the blend ring and just outside
      lat = 0.2 + (rng.unit() - 0.5) * 0.04;
      lon = 0.5 + (rng.unit() - 0.5) * 0.04;
    }
    q.push_back({{"q", "terrain_height_at"}, {"name", "spread " + std::to_string(i)}, {"params", body},
                 {"lat_rad", hex(lat)}, {"lon_rad", hex(lon)}});
    // Every fourth point belongs to the first body, so the water queries of this spread all ask
    // about the one with air and a sea at 300 m.
    if (i % 4 == 0) {
      q.push_back({{"q", "water_level_at"}, {"name", "spread " + std::to_string(i)}, {"params", body},
                   {"lat_rad", hex(lat)}, {"lon_rad", hex(lon)}});
    }
  }
  // Directions over the whole sphere, some pushed onto a cube edge, at every
  // level the key holds.
  for (int i = 0; i < 60; ++i) {
    // An even height along one axis with an even angle around it covers the unit sphere evenly.
    const double z = 2.0 * rng.unit() - 1.0, a = 6.283185307179586 * rng.unit(), r = std::sqrt(1.0 - z * z);
    double d[3] = {r * std::cos(a), z, r * std::sin(a)};
    // Every fifth direction gets one component set to the size of the next, keeping its own sign.
    // When these two are the largest, the direction lies exactly where two cube faces meet, and
    // both programs must break the tie the same way. For i = 4 the x component takes the size of
    // y.
    if (i % 5 == 4) d[(i / 5) % 3] = std::copysign(std::fabs(d[(i / 5 + 1) % 3]), d[(i / 5) % 3]);
    // The level runs through 0 to 26, and 60 directions use each of them at least twice.
    q.push_back({{"q", "tile_key"}, {"name", "spread " + std::to_string(i)}, {"dir", {hex(d[0]), hex(d[1]), hex(d[2])}},
                 {"level", i % 27}});
  }
  // Generated dive levels: any 64-bit seed, rosters from none to the largest.
  for (int i = 0; i < 40; ++i) {
    const uint64_t seed = (uint64_t(rng.next()) << 32) | rng.next();
    // The first query asks for 1024. The others draw 0 to 47 and subtract 4, giving -4 to 43, so
    // zero and negative counts are asked for as well.
    const int64_t count = i == 0 ? 1024 : int64_t(rng.next() % 48) - 4;
    q.push_back({{"q", "dive_level"}, {"name", "spread " + std::to_string(i)}, {"seed", std::to_string(seed)},
                 {"count", count}});
  }
  return q;
}

// A file that can't be opened gives an empty string and no error. The cache lookup depends on
// this, because the first run finds no cache file.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The second parameter lets hashes be chained: the result for one text is the starting value for
// the next. Bytes are taken as unsigned so that those above 127 aren't sign-extended before the
// XOR.
uint64_t fnv1a(const std::string& text, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The model takes most of a minute and every test here runs in its own
// process, often several at once: the first one runs it and leaves the
// output in the build folder under a lock, keyed by the model's source and
// both query sets, and the others read it.
json compute_oracle_output(const std::string& generated) {
  // The committed queries come first and the spread is appended. The temporary folder lives until
  // the end of the function, so the query file is still there while the model reads it.
  json all = run_oracle(testing_support::source_dir() + "/tools/oracle/queries.json");
  testing_support::Temp_Dir dir;
  json more = run_oracle(dir.write("spread.json", generated));
  if (all.empty() || more.empty()) return json::array();  // a failed run is never cached
  for (json& e : more) all.push_back(std::move(e));
  return all;
}

const json& oracle_output() {
  // The static is set once per process, so several tests in one process parse the cache or run the
  // model a single time.
  static const json out = [] {
    const std::string oracle_dir = testing_support::source_dir() + "/tools/oracle/";
    const std::string generated = generated_queries().dump();
    // The chain covers the model's source, then the committed queries, then the generated ones, so
    // a change to any of them makes the cached output stale. The C++ code under test is left out
    // on purpose of the key's meaning: only the model's answers are stored.
    const uint64_t key =
        fnv1a(generated, fnv1a(file_text(oracle_dir + "queries.json"), fnv1a(file_text(oracle_dir + "oracle.py"))));
    const std::string key_text = strprintf("%016llx", static_cast<unsigned long long>(key));
    // A lock taken with flock lives as long as any copy of its descriptor, so the close-on-exec
    // flag keeps a started program from holding it on. If the file can't be opened, the work goes
    // on without a lock.
    const int lock = ::open("oracle_cache.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Later processes wait here while the first one computes, then find its finished output in the
    // cache.
    if (lock >= 0) ::flock(lock, LOCK_EX);
    json all;
    // With exceptions turned off, a missing or damaged cache parses to a discarded value and
    // counts as a miss instead of stopping the tests.
    const json cached = json::parse(file_text("oracle_cache.json"), nullptr, false);
    // The order of the tests matters: `value` throws on anything but an object, so the type is
    // settled before the key is read.
    if (!cached.is_discarded() && cached.is_object() && cached.value("key", std::string{}) == key_text &&
        cached.contains("out") && cached.at("out").is_array()) {
      all = cached.at("out");
    } else {
      all = compute_oracle_output(generated);
      if (!all.empty()) {
        // The output goes to a second name first, and the unnamed stream is closed at the end of
        // this statement, before the rename. The cache name therefore never refers to a
        // half-written file, even for a process that got no lock.
        std::ofstream("oracle_cache.json.tmp", std::ios::binary | std::ios::trunc)
            << json{{"key", key_text}, {"out", all}}.dump();
        std::rename("oracle_cache.json.tmp", "oracle_cache.json");
      }
    }
    // Closing the descriptor also releases the lock, by which time the cache is in place.
    if (lock >= 0) ::close(lock);
    return all;
  }();
  return out;
}

// A float: {"f64": hex}, {"f32": hex of the widened value}, a hex-float
// string or a JSON number.
double f64_of(const json& v) {
  // One level is unwrapped and the inner text or number goes through the same function. A 32-bit
  // value is given widened, which is exact, so it can be compared as a 64-bit one.
  if (v.is_object()) return f64_of(v.contains("f32") ? v.at("f32") : v.at("f64"));
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return v.get<double>();
}

// An unsigned 64-bit value: a decimal or "0x" string, or a JSON integer.
uint64_t u64_of(const json& v) {
  // Base 0 lets the prefix decide: "0x10" is 16 and "10" is ten, but a leading zero would mean
  // octal.
  if (v.is_string()) return std::strtoull(v.get<std::string>().c_str(), nullptr, 0);
  return v.get<uint64_t>();
}

Vec3d vec_of(const json& a) { return {f64_of(a.at(0)), f64_of(a.at(1)), f64_of(a.at(2))}; }

// A key that is absent counts as 0.0, which is how a query says no air, no sea or no craters.
double num_or_zero(const json& o, const char* key) { return o.contains(key) ? f64_of(o.at(key)) : 0.0; }

Terrain_Params params_of(const json& p) {
  Terrain_Params t;
  t.seed = p.contains("seed") ? u64_of(p.at("seed")) : 0;
  t.material = p.value("material", std::string{});
  t.radius_m = num_or_zero(p, "radius_m");
  t.crater_strength = num_or_zero(p, "crater_strength");
  t.air = num_or_zero(p, "air");
  t.sea_m = num_or_zero(p, "sea_m");
  if (p.contains("flats")) {
    for (const json& f : p.at("flats")) {
      // At most four flats are taken over; further ones in a query are ignored.
      if (t.flat_count >= 4) break;
      t.flats[t.flat_count++] = {num_or_zero(f, "lat_rad"), num_or_zero(f, "lon_rad"), num_or_zero(f, "radius_m")};
    }
  }
  // This is derived from the relief rather than read from the query, so it has to come after the
  // material and radius are set.
  t.has_terrain = terrain_relief(t.material, t.radius_m) != 0.0;
  return t;
}

// Bit-for-bit comparison of a 64-bit float with the oracle's value.
void expect_bits(double mine, const json& theirs, const std::string& what) {
  const double want = f64_of(theirs);
  // Comparing bits is stricter than == in one way and looser in another: 0.0 and -0.0 differ here,
  // while two NaNs with the same bits agree.
  EXPECT_EQ(std::bit_cast<uint64_t>(mine), std::bit_cast<uint64_t>(want))
      << what << ": " << hex(mine) << " vs oracle " << hex(want);
}

// Every entry of one query kind, with its name for failure messages.
template <typename Check>
int for_each_query(const char* kind, Check check) {
  // The count goes back to the caller, which checks it against a minimum. Without that, a kind
  // missing from the output would pass with nothing compared.
  int n = 0;
  for (const json& e : oracle_output()) {
    if (e.at("q") != kind) continue;
    const std::string name = std::string(kind) + " '" + e.value("name", std::string{}) + "'";
    SCOPED_TRACE(name);
    // An ASSERT that fails inside `check` leaves only that call, so the remaining entries are
    // still compared.
    check(e.at("in"), e.at("result"), name);
    ++n;
  }
  return n;
}

// for_each_query for a terrain query kind: every entry checked with the
// noise lattice hashed in vector lanes and again scalar; the count of one pass.
template <typename Check>
int for_each_terrain_query(const char* kind, Check check) {
  int n = 0;
  testing_support::for_each_hashing([&](const char* way) {
    SCOPED_TRACE(way);
    // The count is overwritten, not added up, so the minimums in the tests mean queries and don't
    // depend on how many ways of hashing are run.
    n = for_each_query(kind, check);
  });
  return n;
}

}  // namespace

// `for_each_query` skips kinds it isn't asked for, so a new kind in the query file would go
// unchecked without a word. Here it fails until it is added to the list. The size check catches a
// failed model run, which leaves an empty array.
TEST(Oracle, RunsAndEveryQueryKindIsChecked) {
  const json& out = oracle_output();
  ASSERT_GT(out.size(), 300u);  // the committed set and the generated one
  const std::set<std::string> known = {"galaxy_cell", "galaxy_density", "galaxy_core", "value_noise3",
                                       "terrain_relief", "face_point", "crater_field", "terrain_sample",
                                       "terrain_height_at", "terrain_shade_at", "terrain_basins_near",
                                       "water_level_at", "tile_key", "surface_features", "coverage_scan",
                                       "dive_level"};
  for (const json& e : out) EXPECT_TRUE(known.count(e.at("q").get<std::string>())) << e.at("q");
}

TEST(Oracle, GalaxyCells) {
  const int n = for_each_query("galaxy_cell", [](const json& in, const json& want, const std::string& name) {
    const Galaxy_Cell cell{in.at("cell").at(0).get<int32_t>(), in.at("cell").at(1).get<int32_t>(),
                           in.at("cell").at(2).get<int32_t>()};
    EXPECT_EQ(galaxy_cell_hash(cell), u64_of(want.at("hash")));
    // The density is taken at the middle of a cell 10 units wide, so cell 3 is sampled at 35. The
    // factor 1000 below is the cell's volume, 10 × 10 × 10.
    const double density = galaxy_density((cell.x + 0.5) * 10.0, (cell.y + 0.5) * 10.0, (cell.z + 0.5) * 10.0);
    expect_bits(density, want.at("density"), name + " density");
    expect_bits(density * 1000.0, want.at("lambda"), name + " lambda");
    std::vector<Galaxy_Star> stars;
    galaxy_stars_into(cell, stars);
    // Both the stated count and the length of the list must agree, and they are asserted because
    // the loop reads the two lists by the same index.
    ASSERT_EQ(int64_t(stars.size()), want.at("count").get<int64_t>());
    ASSERT_EQ(stars.size(), want.at("stars").size());
    for (size_t i = 0; i < stars.size(); ++i) {
      const Galaxy_Star& s = stars[i];
      const json& w = want.at("stars").at(i);
      const std::string at = name + " star " + std::to_string(i);
      EXPECT_EQ(s.cell_x, w.at("cell_x").get<int32_t>()) << at;
      EXPECT_EQ(s.cell_y, w.at("cell_y").get<int32_t>()) << at;
      EXPECT_EQ(s.cell_z, w.at("cell_z").get<int32_t>()) << at;
      EXPECT_EQ(s.index, w.at("index").get<int64_t>()) << at;
      // Positions are compared bit for bit as well, so even a changed order of additions that
      // moves the last bit will show.
      expect_bits(s.x, w.at("x"), at + " x");
      expect_bits(s.y, w.at("y"), at + " y");
      expect_bits(s.z, w.at("z"), at + " z");
      EXPECT_EQ(int(s.star_class), w.at("class").get<int>()) << at;
      EXPECT_EQ(galaxy_class_name(s.star_class), w.at("class_name").get<std::string>()) << at;
      EXPECT_EQ(int(s.flag), w.at("flag").get<int>()) << at;
      expect_bits(double(s.extra), w.at("extra"), at + " extra");
      EXPECT_EQ(s.seed, u64_of(w.at("seed"))) << at;
      EXPECT_EQ(galaxy_star_id(s), w.at("id").get<std::string>()) << at;
      EXPECT_EQ(galaxy_star_label("", "", s), w.at("label").get<std::string>()) << at;
    }
  });
  EXPECT_GE(n, 6);
}

TEST(Oracle, GalaxyDensityAndCore) {
  const int n = for_each_query("galaxy_density", [](const json& in, const json& want, const std::string& name) {
    const Vec3d p = vec_of(in.at("point"));
    expect_bits(galaxy_density(p.x, p.y, p.z), want, name);
  });
  EXPECT_GE(n, 1);
  const int m = for_each_query("galaxy_core", [](const json&, const json& want, const std::string& name) {
    const std::vector<Core_Star>& core = galaxy_core();
    // The core takes no input: the list itself is the result, and a single query covers it.
    ASSERT_EQ(core.size(), want.size());
    for (size_t i = 0; i < core.size(); ++i) {
      const json& w = want.at(i);
      // The model's rank must equal the position, which ties the order of the two lists together
      // and not only their contents.
      EXPECT_EQ(w.at("rank").get<size_t>(), i);
      EXPECT_EQ(core[i].name, w.at("name").get<std::string>()) << i;
      EXPECT_EQ(galaxy_star_id(core[i].star), w.at("id").get<std::string>()) << i;
      EXPECT_EQ(int(core[i].star.star_class), w.at("class").get<int>()) << i;
    }
  });
  EXPECT_EQ(m, 1);
}

TEST(Oracle, NoiseReliefAndFacePoints) {
  // `n` is assigned afresh for each kind, so each minimum below applies to its own kind alone.
  int n = for_each_query("value_noise3", [](const json& in, const json& want, const std::string& name) {
    const Vec3d p = vec_of(in.at("point"));
    expect_bits(value_noise3(u64_of(in.at("seed")), p.x, p.y, p.z), want, name);
  });
  EXPECT_GE(n, 12);
  n = for_each_query("terrain_relief", [](const json& in, const json& want, const std::string& name) {
    expect_bits(terrain_relief(in.at("material").get<std::string>(), f64_of(in.at("radius_m"))), want, name);
  });
  EXPECT_GE(n, 1);
  n = for_each_query("face_point", [](const json& in, const json& want, const std::string& name) {
    // The three components are checked separately, so a failure names the axis, which helps to
    // spot swapped or negated ones.
    const Vec3d p = face_point(in.at("face").get<int>(), f64_of(in.at("s")), f64_of(in.at("t")));
    expect_bits(p.x, want.at(0), name + " x");
    expect_bits(p.y, want.at(1), name + " y");
    expect_bits(p.z, want.at(2), name + " z");
  });
  EXPECT_GE(n, 6);
}

TEST(Oracle, CratersBasinsAndWater) {
  int n = for_each_terrain_query("crater_field", [](const json& in, const json& want, const std::string& name) {
    expect_bits(crater_field(u64_of(in.at("seed")), vec_of(in.at("dir")), f64_of(in.at("radius_m")),
                             f64_of(in.at("relief"))),
                want, name);
  });
  EXPECT_GE(n, 4);
  n = for_each_terrain_query("terrain_basins_near", [](const json& in, const json& want, const std::string& name) {
    const Terrain_Params p = params_of(in.at("params"));
    // A query may state the relief itself; otherwise it is derived from the material and radius,
    // as it is for a whole body.
    const double relief = in.contains("relief") ? f64_of(in.at("relief")) : terrain_relief(p.material, p.radius_m);
    Terrain_Basin basins[kMaxBasins];
    const int count = terrain_basins_near(p, relief, vec_of(in.at("dir")), basins);
    // Only the first `count` entries of the array are filled, so the count must match before any
    // of them is read. The order of the basins is part of the comparison.
    ASSERT_EQ(size_t(count), want.size());
    for (int i = 0; i < count; ++i) {
      const json& w = want.at(i);
      const std::string at = name + " basin " + std::to_string(i);
      expect_bits(basins[i].centre.x, w.at("centre").at(0), at + " centre x");
      expect_bits(basins[i].centre.y, w.at("centre").at(1), at + " centre y");
      expect_bits(basins[i].centre.z, w.at("centre").at(2), at + " centre z");
      expect_bits(basins[i].radius, w.at("radius"), at + " radius");
      expect_bits(basins[i].t, w.at("t"), at + " t");
      expect_bits(basins[i].level_m, w.at("level"), at + " level");
      expect_bits(basins[i].depth_m, w.at("depth"), at + " depth");
    }
  });
  EXPECT_GE(n, 1);
  n = for_each_terrain_query("water_level_at", [](const json& in, const json& want, const std::string& name) {
    // The level is compared for dry points too. Starting from -1 exposes a call that returns
    // without setting it, unless the model's own value is -1.
    double level = -1;
    const bool water =
        water_level_at(params_of(in.at("params")), f64_of(in.at("lat_rad")), f64_of(in.at("lon_rad")), level);
    EXPECT_EQ(water, want.at("water").get<bool>());
    expect_bits(level, want.at("level"), name + " level");
  });
  EXPECT_GE(n, 1);
}

TEST(Oracle, TerrainHeights) {
  int n = for_each_terrain_query("terrain_sample", [](const json& in, const json& want, const std::string& name) {
    const Terrain_Params p = params_of(in.at("params"));
    const double relief = in.contains("relief") ? f64_of(in.at("relief")) : terrain_relief(p.material, p.radius_m);
    // The relief is checked first, since an error there would spread into each value after it.
    expect_bits(relief, want.at("relief"), name + " relief");
    double crater = 0, height = 0;
    // One call gives three results: the mask is returned, while the crater part and the height
    // come back through the last two arguments.
    const double mask = terrain_sample(p, relief, vec_of(in.at("dir")), in.at("detail").get<int64_t>(), &crater, height);
    expect_bits(height, want.at("height"), name + " height");
    expect_bits(mask, want.at("mask"), name + " mask");
    expect_bits(crater, want.at("crater"), name + " crater");
  });
  EXPECT_GE(n, 6);
  n = for_each_terrain_query("terrain_height_at", [](const json& in, const json& want, const std::string& name) {
    expect_bits(terrain_height_at(params_of(in.at("params")), f64_of(in.at("lat_rad")), f64_of(in.at("lon_rad"))),
                want, name);
  });
  EXPECT_GE(n, 6);
  n = for_each_terrain_query("terrain_shade_at", [](const json& in, const json& want, const std::string& name) {
    double height = 0;
    const float shade =
        terrain_shade_at(params_of(in.at("params")), f64_of(in.at("lat_rad")), f64_of(in.at("lon_rad")), height);
    expect_bits(height, want.at("height"), name + " height");
    // The shade is a 32-bit float; widening it is exact, so equal bits after widening mean equal
    // bits before.
    expect_bits(double(shade), want.at("shade"), name + " shade");
  });
  EXPECT_GE(n, 1);
}

TEST(Oracle, TileKeysAndSurfaceFeatures) {
  int n = for_each_query("tile_key", [](const json& in, const json& want, const std::string& name) {
    // The whole key is compared and then each part read back from it, so both the packing and the
    // functions that unpack it are covered.
    const Tile_Key key = tile_key(vec_of(in.at("dir")), in.at("level").get<int>());
    EXPECT_EQ(key, u64_of(want.at("key"))) << name;
    EXPECT_EQ(tile_key_face(key), want.at("face").get<uint64_t>()) << name;
    EXPECT_EQ(tile_key_level(key), want.at("level").get<uint64_t>()) << name;
    EXPECT_EQ(tile_key_u(key), want.at("u").get<uint64_t>()) << name;
    EXPECT_EQ(tile_key_v(key), want.at("v").get<uint64_t>()) << name;
  });
  // The generated spread supplies 60 of these, so at least 30 must come from the committed set.
  EXPECT_GE(n, 60 + 30);
  n = for_each_terrain_query("surface_features", [](const json& in, const json& want, const std::string& name) {
    std::vector<Surface_Feature> mine;
    // A query with a grid tests only the picking step on given heights; one without it runs the
    // full computation from a body's parameters.
    if (in.contains("grid")) {
      // 50 rows of 96 heights, or a fill with listed points set in order.
      const json& g = in.at("grid");
      Feature_Grid heights;
      // An object is the short form, with one height everywhere and a few exceptions. Each point
      // is row, column, height, so row 2, column 5 lands at 2 × 96 + 5 = 197, and a later point on
      // the same place replaces an earlier one.
      if (g.is_object()) {
        heights.fill(num_or_zero(g, "fill"));
        for (const json& pt : g.value("points", json::array()))
          heights.at(pt.at(0).get<size_t>() * kFeatureCols + pt.at(1).get<size_t>()) = f64_of(pt.at(2));
      } else {
        // The shape is asserted first, so a grid of the wrong size is reported as a failure and no
        // partly filled grid goes on to the picking step.
        ASSERT_EQ(g.size(), size_t(kFeatureRows));
        for (size_t i = 0; i < g.size(); ++i) {
          ASSERT_EQ(g.at(i).size(), size_t(kFeatureCols));
          for (size_t j = 0; j < size_t(kFeatureCols); ++j) heights[i * kFeatureCols + j] = f64_of(g.at(i).at(j));
        }
      }
      mine = surface_features_pick(heights, f64_of(in.at("relief")));
    } else {
      mine = surface_features_compute(params_of(in.at("params")));
    }
    ASSERT_EQ(mine.size(), want.size());
    // Features are compared by position in the list, so their order counts as well as their
    // contents.
    for (size_t k = 0; k < mine.size(); ++k) {
      const json& w = want.at(k);
      const std::string at = name + " " + w.at("id").get<std::string>();
      EXPECT_EQ(mine[k].id, w.at("id").get<std::string>()) << at;
      EXPECT_EQ(mine[k].kind, w.at("kind").get<std::string>()) << at;
      // The grid point: its row and column give the same latitude and longitude bits.
      expect_bits(feature_grid_lat(w.at("row").get<int>()), w.at("lat"), at + " row");
      expect_bits(feature_grid_lon(w.at("col").get<int>()), w.at("lon"), at + " col");
      expect_bits(mine[k].lat_rad, w.at("lat"), at + " lat");
      expect_bits(mine[k].lon_rad, w.at("lon"), at + " lon");
      expect_bits(mine[k].height_m, w.at("height"), at + " height");
    }
  });
  EXPECT_GE(n, 15);
}

TEST(Oracle, CoverageScanMarks) {
  const int n = for_each_query("coverage_scan", [](const json& in, const json& want, const std::string&) {
    const Coverage_Scan_Marks m = coverage_scan_cells(vec_of(in.at("pos_m")), f64_of(in.at("radius_m")));
    // Only the first `count` keys are meaningful. The raw marks are compared in order and may name
    // the same cell more than once.
    std::vector<uint64_t> marks(m.keys, m.keys + m.count), want_marks;
    for (const json& k : want.at("marks")) want_marks.push_back(u64_of(k));
    EXPECT_EQ(marks, want_marks);
    // What a fresh record takes from it: each cell once, in first-marking order.
    Coverage cov;
    coverage_scan(cov, vec_of(in.at("pos_m")), f64_of(in.at("radius_m")));
    std::vector<uint64_t> want_distinct;
    for (const json& k : want.at("distinct")) want_distinct.push_back(u64_of(k));
    EXPECT_EQ(cov.unfiled, want_distinct);
  });
  EXPECT_GE(n, 19);
}

TEST(Oracle, DiveLevels) {
  // These two flags check the query set itself: it must hold seed 0 with 11 boxes and seed 0x200
  // with 15, so that both cases can't drop out of the committed file unseen.
  bool seed0 = false, seed200 = false;
  const int n = for_each_query("dive_level", [&](const json& in, const json& want, const std::string& name) {
    const uint64_t seed = u64_of(in.at("seed"));
    Dive_Level level;
    dive_level_generate(level, seed, in.at("count").get<int64_t>());
    // The sizes are asserted first because the loops below index the model's lists by the
    // positions in these ones.
    ASSERT_EQ(level.boxes.size(), want.at("boxes").size());
    ASSERT_EQ(level.points.size(), want.at("points").size());
    // Once set, a flag stays set, whichever query comes later.
    seed0 = seed0 || (seed == 0 && level.boxes.size() == 11);
    seed200 = seed200 || (seed == 0x200 && level.boxes.size() == 15);
    const auto expect_vec = [&](Vec3 mine, const json& theirs, const std::string& at) {
      expect_bits(mine.x, theirs.at(0), at + " x");
      expect_bits(mine.y, theirs.at(1), at + " y");
      expect_bits(mine.z, theirs.at(2), at + " z");
    };
    for (size_t i = 0; i < level.boxes.size(); ++i) {
      expect_vec(level.boxes[i].min, want.at("boxes").at(i).at("min"), name + " box " + std::to_string(i) + " min");
      expect_vec(level.boxes[i].max, want.at("boxes").at(i).at("max"), name + " box " + std::to_string(i) + " max");
    }
    expect_vec(level.start, want.at("start"), name + " start");
    for (size_t i = 0; i < level.points.size(); ++i)
      expect_vec(level.points[i], want.at("points").at(i), name + " point " + std::to_string(i));
    dive_level_destroy(level);
  });
  // The spread adds 40 levels, so at least 10 must come from the committed set.
  EXPECT_GE(n, 10 + 40);
  EXPECT_TRUE(seed0);
  EXPECT_TRUE(seed200);
}

}  // namespace oracle_test
}  // namespace
