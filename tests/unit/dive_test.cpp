// The dive run: the offer reader, the start inside a facility (KVL and
// generated levels), the fixed steps of the fight and the result texts.
#include "session/session_dive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/core_assets.h"
#include "flight/flight_ship.h"
#include "kvl_writer.h"
#include "net/net_client_msgs.h"
#include "test_support.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace dive_test {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The strings go in without escaping, so callers must pass text free of quotes and backslashes.
// The seed is printed as an unsigned decimal integer.
std::string offer_json(std::string_view kind, uint64_t seed, int64_t roster, std::string_view facility = "fac-1") {
  return "{\"facility_id\":\"" + std::string(facility) + "\",\"name\":\"Deep Pit\",\"kind\":\"" + std::string(kind) +
         "\",\"seed\":" + std::to_string(seed) + ",\"roster\":" + std::to_string(roster) + "}";
}

// A level written into a temporary asset root; positions and sizes given in
// metres (the file stores 3 m units).
class Level_Root {
 public:
  // Redirects the global assets_root for this object's lifetime. The old value is saved in the
  // initialiser list, before the body overwrites it, and the destructor puts it back. An object
  // must therefore be alive before a test calls begin on a level file.
  Level_Root() : saved_(assets_root) { assets_root = dir_.path() + "/"; }
  ~Level_Root() { assets_root = saved_; }
  void write(const std::string& name, const kvl_writer::Level& level) {
    const std::vector<uint8_t> bytes = kvl_writer::write(level);
    dir_.write("assets/levels/" + name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  testing_support::Temp_Dir dir_;
  std::string saved_;
};

// Converts metres to file units, so a 60 m cube is stored with sides of 20.
kvl_writer::Volume room(uint32_t id, Vec3 centre_m, Vec3 size_m) {
  kvl_writer::Volume v;
  v.id = id;
  v.kind = 0;
  v.flags = 1;
  v.position[0] = centre_m.x / 3.0f;
  v.position[1] = centre_m.y / 3.0f;
  v.position[2] = centre_m.z / 3.0f;
  v.size[0] = size_m.x / 3.0f;
  v.size[1] = size_m.y / 3.0f;
  v.size[2] = size_m.z / 3.0f;
  return v;
}

kvl_writer::Entity entity(uint8_t kind, Vec3 at_m) {
  kvl_writer::Entity e;
  e.kind = kind;
  e.position[0] = at_m.x / 3.0f;
  e.position[1] = at_m.y / 3.0f;
  e.position[2] = at_m.z / 3.0f;
  return e;
}

// Rooms in a row along x, 60 m cubes 100 m apart, no entities.
kvl_writer::Level rooms(int count) {
  kvl_writer::Level level;
  // Room i is centred at x = 100 * i with walls 30 m either side, which leaves 40 m of solid space
  // between neighbours.
  for (int i = 0; i < count; ++i)
    level.volumes.push_back(room(uint32_t(i + 1), Vec3{100.0f * float(i), 0, 0}, Vec3{60, 60, 60}));
  return level;
}

// Holds one ship, one dive and the environment that begin reads. Tests change env before they call
// begin and change the dive's fields after it. Events pile up across calls, so a test that counts
// them clears them just before the step it looks at.
struct Dive_Fixture : ::testing::Test {
  Ship_State ship;
  Flight_Events events;
  Dive dive;
  System_Scene scene;
  Dive_Env env;
  std::string result;

  Dive_Fixture() {
    ship.position = Vec3i{5'000'000, -7'000'000, 123'456'789};
    Scene_Body facility;
    facility.kind = Body_Kind::Facility;
    facility.id = "fac-1";
    facility.position = Vec3i{1'000'000'000, 2'000'000, -3'000'000};
    Scene_Body station;
    station.kind = Body_Kind::Station;
    station.id = "fac-2";
    station.position = Vec3i{9, 9, 9};
    // The facility stands second, so a lookup that simply took the first body would give the wrong
    // origin. The station's id lets a test ask for a matching id on a body of the wrong kind.
    scene.bodies = {station, facility};
    env.scene = &scene;
    env.now = 100.0;
  }
  ~Dive_Fixture() override { dive_free(dive); }

  bool begin(const std::string& text) { return dive_begin(dive, text, env, ship, events); }
  // Works from whole millimetres and leaves ship.remainder out, so a reading can be short of the
  // true place by a fraction of a millimetre.
  Vec3 level_position() const { return to_f32(m_between(dive.origin, ship.position)); }
  void put_ship(Vec3 p) {
    // The position is cut to whole millimetres and the remainder cleared, so that no leftover
    // fraction from earlier motion shifts the place the test asked for.
    ship.position = dive.origin + mm_from_m(to_f64(p));
    ship.remainder = Vec3{};
  }
  // The ship's own step as the caller runs it: position += velocity / 60.
  void coast() { ship_place(ship, dive.origin, ship_offset(ship, dive.origin) + to_f64(ship.velocity) * (1.0 / 60.0)); }
  // Does not integrate the ship's velocity; tests that need flight call coast first. The default
  // time is one second after the start time set in env.
  Dive_Outcome step(bool fire = false, double now = 101.0) { return dive_step(dive, ship, fire, now, events, result); }
  // Keeps the machines out of a test: dead, with a roster they do not count against.
  void silence_machines() {
    for (Dive_Machine& m : dive.machines) m.alive = false;
    // One more than the number of machines, so the kills stay short of it, unless a test sets them
    // by hand, and the dive does not end as purged.
    dive.machine_count = int64_t(dive.machines.size()) + 1;
  }
};

// ---- the offer

TEST(Dive_Offer_Read, Reads_Fields_By_Name_And_The_Seed_Exactly) {
  Dive_Offer offer;
  std::string error;
  ASSERT_TRUE(dive_offer_read(
      R"({"roster":1024,"seed":18446744073709551615,"kind":"mine","name":"N","facility_id":"f","extra":[1]})", offer,
      error))
      << error;
  EXPECT_EQ(offer.facility_id, "f");
  EXPECT_EQ(offer.name, "N");
  EXPECT_EQ(offer.kind, "mine");
  // This is 2^64 - 1. Reading it through a double would round it to 2^64, so the reader has to
  // keep it as an integer.
  EXPECT_EQ(offer.seed, 18446744073709551615ULL);
  EXPECT_EQ(offer.roster, 1024);
}

TEST(Dive_Offer_Read, Refuses_Bad_Offers_With_One_Reason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"facility_id":"f","kind":"x","seed":1,"roster":5000})", "roster 5000 out of range"},
      {R"({"facility_id":"f","kind":"x","seed":1,"roster":-1})", "roster -1 out of range"},
      {R"({"facility_id":"f","kind":"x","seed":1,"roster":1025})", "roster 1025 out of range"},
      {R"([1,2])", "want an object, got array"},
      {R"({"facility_id":)", "not valid JSON"},
  };
  for (const auto& c : cases) {
    Dive_Offer offer;
    // A leftover value that a failed read must overwrite: the record comes back with roster 0, not
    // 77.
    offer.roster = 77;
    std::string error;
    EXPECT_FALSE(dive_offer_read(c.text, offer, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(offer.roster, 0) << c.text;
  }
  // Wrong kinds and inexact numbers name the field.
  for (const char* text : {R"({"seed":1.5})", R"({"seed":-1})", R"({"roster":"3"})", R"({"name":4})"}) {
    Dive_Offer offer;
    std::string error;
    EXPECT_FALSE(dive_offer_read(text, offer, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST_F(Dive_Fixture, Bad_Offer_Prints_One_Line_And_Changes_Nothing) {
  for (int64_t roster : {int64_t(5000), int64_t(-1)}) {
    testing_support::Log_Capture capture;
    // Taken before begin, so the later comparison shows that a refused offer does not move the
    // ship.
    const Vec3i before = ship.position;
    EXPECT_FALSE(begin(offer_json("vault", 3, roster)));
    EXPECT_EQ(capture.stderr_lines(),
              std::vector<std::string>{"dive: bad offer: roster " + std::to_string(roster) + " out of range"});
    EXPECT_FALSE(dive.active);
    EXPECT_EQ(ship.position, before);
    EXPECT_TRUE(events.toasts.empty());
  }
}

// ---- beginning in a generated level

TEST_F(Dive_Fixture, Generated_Begin_Places_Ship_Machines_And_Announces) {
  // Motion and remainder start out nonzero, so the zero checks below show that begin cleared them.
  ship.velocity = Vec3{5, 6, 7};
  ship.angular_velocity = Vec3{1, 1, 1};
  ship.remainder = Vec3{0.5f, 0.5f, 0.5f};
  env.loadout_shield = 40;
  const Vec3i entry = ship.position;
  ASSERT_TRUE(begin(offer_json("vault", 0x200, 9)));
  EXPECT_TRUE(dive.active);
  EXPECT_FALSE(dive.has_level);
  EXPECT_EQ(dive.origin, scene.bodies[1].position);
  EXPECT_EQ(dive.entry_position, entry);
  EXPECT_EQ(dive.generated_level.boxes.size(), 15u);
  EXPECT_EQ(dive.spawn, (Vec3{0, 0, 20}));
  EXPECT_EQ(ship.position, (dive.origin + Vec3i{0, 0, 20000}));
  EXPECT_EQ(ship.remainder, Vec3{});
  EXPECT_EQ(ship.velocity, Vec3{});
  EXPECT_EQ(ship.angular_velocity, Vec3{});
  // The loadout sets no dive hull in this test, so the hull takes its default of 100, while the
  // shield comes from the 40 given.
  EXPECT_EQ(dive.hull, 100.0f);
  EXPECT_EQ(dive.hull_max, 100.0f);
  EXPECT_EQ(dive.shield, 40.0f);
  EXPECT_EQ(dive.shield_max, 40.0f);
  EXPECT_EQ(dive.start_time, 100.0);
  EXPECT_EQ(dive.machine_count, 9);

  // Each machine draws its fire cooldown, then its phase, from the dive's generator.
  Pcg32 g = dive_pcg32_seeded(0x200, kDiveSeedKey);
  ASSERT_EQ(dive.machines.size(), 9u);
  for (size_t i = 0; i < dive.machines.size(); ++i) {
    const Dive_Machine& m = dive.machines[i];
    EXPECT_EQ(m.position, dive.generated_level.points[i]);
    EXPECT_EQ(m.hit_points, 3);
    EXPECT_TRUE(m.alive);
    // Replays the draws with a second generator of the same seeding. A unit draw lies in [0, 1),
    // so cooldowns fall in 1..3 s and phases in 0..6. The two draws stay in separate statements
    // because their order matters, and the match from the first machine on shows that building the
    // level takes nothing from this generator.
    const float cooldown = 1.0f + 2.0f * g.unit();
    const float phase = 6.0f * g.unit();
    EXPECT_EQ(m.fire_cooldown, cooldown);
    EXPECT_EQ(m.phase, phase);
  }
  ASSERT_EQ(events.toasts.size(), 1u);
  EXPECT_EQ(events.toasts[0].text, "DIVE: Deep Pit - purge the machines");
  EXPECT_EQ(events.toasts[0].colour, 0xFF46AAFFu);
  ASSERT_EQ(events.sounds.size(), 1u);
  EXPECT_EQ(events.sounds[0].sfx, Sfx::Alarm);
  EXPECT_EQ(events.sounds[0].volume, 0.4f);
}

TEST_F(Dive_Fixture, Without_The_Facility_The_Level_Sits_At_The_Ship_And_Hull_Comes_From_The_Loadout) {
  env.loadout_dive_hull = 250;
  const Vec3i entry = ship.position;
  ASSERT_TRUE(begin(offer_json("vault", 1, 2, "fac-2")));  // a station carries that id, not a facility
  EXPECT_EQ(dive.origin, entry);
  EXPECT_EQ(dive.hull, 250.0f);
  dive_free(dive);
  env.scene = nullptr;
  ASSERT_TRUE(begin(offer_json("vault", 1, 2)));
  // With no scene the level's origin is where the ship was, and begin then moves the ship 20 m
  // along z to the spawn point. The origin is therefore 20000 mm behind the ship's new position.
  EXPECT_EQ(dive.origin, (ship.position - Vec3i{0, 0, 20000}));
}

TEST_F(Dive_Fixture, Missing_Mine_Level_Falls_Back_To_Generated) {
  Level_Root root;  // holds no levels
  testing_support::Log_Capture capture;
  ASSERT_TRUE(begin(offer_json("mine", 6, 5)));
  EXPECT_FALSE(dive.has_level);
  EXPECT_TRUE(dive.level_name.empty());
  // For seed 6 the shift leaves 0, so the generated level has 11 boxes.
  EXPECT_EQ(dive.generated_level.boxes.size(), 11u + 2u * ((6u >> 8) % 3u));
  EXPECT_EQ(dive.machines.size(), 5u);
  EXPECT_EQ(dive.machine_count, 5);
  const auto lines = capture.stderr_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Seed 6 picks entry 6 & 3 = 2 of the four mine levels, and the one line printed must name the
  // file that could not be had.
  EXPECT_NE(lines[0].find("shake-001.kvl"), std::string::npos);
}

// ---- beginning in a KVL level

TEST_F(Dive_Fixture, Seed_Six_Mine_Loads_The_Third_Level) {
  Level_Root root;
  kvl_writer::Level level = rooms(2);
  kvl_writer::Entity start = entity(0, Vec3{12, 3, -6});
  start.rotation[0] = 0;
  start.rotation[1] = 2;  // half a turn about y, not unit length
  start.rotation[2] = 0;
  start.rotation[3] = 0;
  // The start is neither first nor alone: an entity of kind 13 comes before it and takes part in
  // nothing, so begin has to search by kind.
  level.entities = {entity(13, Vec3{}), start, entity(3, Vec3{30, 0, 0}), entity(4, Vec3{-20, 0, 0}),
                    entity(2, Vec3{0, 10, 0})};
  root.write("shake-001.kvl", level);
  testing_support::Log_Capture capture;
  ASSERT_TRUE(begin(offer_json("mine", 6, 2)));
  EXPECT_EQ(capture.stderr_lines(), std::vector<std::string>{"kvl: loaded shake-001.kvl: 2 volumes 5 entities"});
  ASSERT_TRUE(dive.has_level);
  EXPECT_EQ(dive.level_name, "shake-001.kvl");
  EXPECT_NEAR(dive.spawn.x, 12.0f, 1e-4f);
  EXPECT_NEAR(dive.spawn.z, -6.0f, 1e-4f);
  EXPECT_EQ(dive.last_position, dive.spawn);
  // The stored (0, 2, 0, 0) has length 2 and is normalised to (0, 1, 0, 0), a half turn about y.
  EXPECT_EQ(ship.orientation.y, 1.0f);
  EXPECT_EQ(ship.orientation.w, 0.0f);
  // Entities of kinds 3 and 4 fill a roster of 2; the kind-2 one is not reached.
  ASSERT_EQ(dive.machines.size(), 2u);
  EXPECT_EQ(dive.machines[0].hit_points, 3);
  // The kind of the entity sets its strength: kind 3 gives 3 hit points and kind 4 gives 5.
  EXPECT_EQ(dive.machines[1].hit_points, 5);
  Pcg32 g = dive_pcg32_seeded(6, kDiveSeedKey);
  // Machines placed from entities draw in the same order as those in a generated level, cooldown
  // first and then phase.
  EXPECT_EQ(dive.machines[0].fire_cooldown, 1.0f + 2.0f * g.unit());
  EXPECT_EQ(dive.machines[0].phase, 6.0f * g.unit());
  EXPECT_EQ(dive.machine_count, 2);
}

TEST_F(Dive_Fixture, Level_Override_And_Seed_Choose_The_File) {
  Level_Root root;
  const char* names[4] = {"demo-mine.kvl", "ktest001.kvl", "shake-001.kvl", "shake-002.kvl"};
  // File i holds i + 1 rooms, so the volume count below shows that the contents were loaded and
  // not just the name chosen.
  for (int i = 0; i < 4; ++i) root.write(names[i], rooms(i + 1));
  root.write("mine-x.kvl", rooms(7));
  // The low two bits choose the file: 4 gives 0, 9 gives 1, the value ending in E gives 2 and 7
  // gives 3.
  for (uint64_t seed : {uint64_t(4), uint64_t(9), uint64_t(0xFFFFFFFFFFFFFFFEULL), uint64_t(7)}) {
    ASSERT_TRUE(begin(offer_json("mine", seed, 1)));
    EXPECT_EQ(dive.level_name, names[seed & 3]);
    EXPECT_EQ(dive.level.volumes.size(), (seed & 3) + 1);
  }
  // An override wins over the seed, which would have picked demo-mine.kvl with its single room.
  env.level_override = "mine-x.kvl";
  ASSERT_TRUE(begin(offer_json("mine", 0, 1)));
  EXPECT_EQ(dive.level_name, "mine-x.kvl");
  EXPECT_EQ(dive.level.volumes.size(), 7u);
}

TEST_F(Dive_Fixture, Rooms_Give_Machines_When_No_Entity_Does) {
  Level_Root root;
  // The number of machines is the least of the rooms, the roster and 4: 6 rooms with a roster of
  // 10 give 4, and 2 rooms give 2.
  const struct {
    int rooms;
    int64_t roster;
    size_t machines;
  } cases[] = {{5, 10, 4}, {6, 10, 4}, {6, 3, 3}, {2, 10, 2}, {5, 0, 0}};
  for (const auto& c : cases) {
    root.write("demo-mine.kvl", rooms(c.rooms));
    ASSERT_TRUE(begin(offer_json("mine", 0, c.roster)));
    ASSERT_EQ(dive.machines.size(), c.machines) << c.rooms << " rooms, roster " << c.roster;
    // The number to be killed follows the machines placed, not the roster offered; otherwise a
    // roster of 10 with 4 machines could not be purged.
    EXPECT_EQ(dive.machine_count, int64_t(c.machines));
    for (size_t i = 0; i < dive.machines.size(); ++i) {
      EXPECT_NEAR(dive.machines[i].position.x, 100.0f * float(i), 1e-3f);
      EXPECT_EQ(dive.machines[i].hit_points, 3);
      // Machines placed by room take a fixed cooldown and phase instead of drawing them.
      EXPECT_EQ(dive.machines[i].fire_cooldown, 2.0f);
      EXPECT_EQ(dive.machines[i].phase, 0.0f);
    }
    // No start entity: the first room's centre, no rotation.
    EXPECT_NEAR(dive.spawn.x, 0.0f, 1e-4f);
    EXPECT_EQ(ship.orientation.w, 1.0f);
  }
}

TEST_F(Dive_Fixture, Start_Rotation_And_Position_From_Hostile_Values_Stay_Defined) {
  Level_Root root;
  const struct {
    float q[4];
    Quat want;
  } cases[] = {
      {{0, 0, 0, 0}, Quat{}},
      {{kNaN, 0, 0, 1}, Quat{}},
      {{0, std::numeric_limits<float>::infinity(), 0, 1}, Quat{}},
      {{0, 0, 3, 4}, Quat{0, 0, 0.6f, 0.8f}},
  };
  // A rotation of zero length or with a NaN or an infinity cannot be normalised, so it becomes the
  // identity. The last case has length 5 and shows that a usable one is scaled, 3 / 5 = 0.6 and 4
  // / 5 = 0.8.
  for (const auto& c : cases) {
    kvl_writer::Level level = rooms(1);
    kvl_writer::Entity start = entity(0, Vec3{1, 2, 3});
    std::copy(std::begin(c.q), std::end(c.q), start.rotation);
    level.entities = {start};
    root.write("demo-mine.kvl", level);
    // Set to something other than the identity, so an orientation left over from before begin
    // would be noticed.
    ship.orientation = Quat{0.5f, 0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(begin(offer_json("mine", 0, 1)));
    EXPECT_NEAR(ship.orientation.x, c.want.x, 1e-6f);
    EXPECT_NEAR(ship.orientation.y, c.want.y, 1e-6f);
    EXPECT_NEAR(ship.orientation.z, c.want.z, 1e-6f);
    EXPECT_NEAR(ship.orientation.w, c.want.w, 1e-6f);
  }
  // A start at NaN and at 1e30 m: the millimetre conversions saturate.
  kvl_writer::Level level = rooms(1);
  level.entities = {entity(0, Vec3{kNaN, 3e30f, -3e30f})};
  root.write("demo-mine.kvl", level);
  ASSERT_TRUE(begin(offer_json("mine", 0, 1)));
  // NaN converts to 0 mm, which leaves the origin's own x. In y and z the converted values are
  // already at the int64 limits, and adding the origin's 2 km and -3 km must saturate rather than
  // wrap.
  EXPECT_EQ(ship.position.x, dive.origin.x);
  EXPECT_EQ(ship.position.y, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ship.position.z, std::numeric_limits<int64_t>::min());
  step();  // and a step from there stays defined
}

// ---- the steps

TEST_F(Dive_Fixture, Empty_Roster_Is_Purged_At_Once) {
  ASSERT_TRUE(begin(offer_json("vault", 5, 0)));
  const Vec3i entry = dive.entry_position;
  // Drops the toast and the alarm from begin, so the counts below cover this step alone.
  events.clear();
  // No kills are needed and the ship is still at the spawn point, so the first step both purges
  // and ends the dive. The 12.4 s since the start are reported as 12.
  EXPECT_EQ(step(false, 112.4), Dive_Outcome::Purged);
  EXPECT_EQ(result,
            R"({"t":"dive_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"purged\",\"kills\":0,\"duration_s\":12}"})");
  EXPECT_FALSE(dive.active);
  EXPECT_EQ(ship.position, entry);
  EXPECT_EQ(ship.velocity, Vec3{});
  ASSERT_EQ(events.sounds.size(), 1u);
  EXPECT_EQ(events.sounds[0].sfx, Sfx::Go);
  EXPECT_EQ(events.sounds[0].volume, 0.8f);
  ASSERT_EQ(events.toasts.size(), 1u);
  EXPECT_EQ(events.toasts[0].text, "FACILITY PURGED - return to the entry beacon");
  EXPECT_EQ(events.toasts[0].colour, 0xFF96DC96u);
}

TEST_F(Dive_Fixture, Shot_On_A_Shield_Of_Four_Takes_Six_Hull_Then_Shield_Regrows_After_Five_Seconds) {
  env.loadout_shield = 50;
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  silence_machines();
  dive.shield = 4;
  const Vec3 p = level_position();
  // The shot stands still 2 m ahead of the ship, near enough to hit. It does 10 damage: the shield
  // takes 4 and the hull the other 6, 100 - 6 = 94.
  dive.shots.push_back(Dive_Shot{p + Vec3{0, 0, -2}, Vec3{}, 3.0f, false});
  events.clear();
  EXPECT_EQ(step(), Dive_Outcome::None);
  EXPECT_EQ(dive.shield, 0.0f);
  EXPECT_EQ(dive.hull, 94.0f);
  EXPECT_TRUE(dive.shots.empty());
  ASSERT_EQ(events.sounds.size(), 1u);
  EXPECT_EQ(events.sounds[0].sfx, Sfx::Clank);
  EXPECT_EQ(events.sounds[0].volume, 0.9f);

  int steps = 1;
  // The bound of 400 keeps the loop finite should the shield stay at 0.
  while (dive.shield == 0.0f && steps < 400) {
    step();
    ++steps;
  }
  // Five seconds are 300 steps of 1/60 s, counted from the hit itself; the spare two steps allow
  // for rounding as the time adds up.
  EXPECT_GE(steps, 300);
  EXPECT_LE(steps, 302);
  EXPECT_FLOAT_EQ(dive.shield, 0.05f);
  for (int i = 0; i < 60; ++i) step();
  // The shield regains 3 a second, 0.05 a step, so 60 further steps add 3 to the 0.05 already
  // there.
  EXPECT_NEAR(dive.shield, 3.05f, 1e-3f);
}

TEST_F(Dive_Fixture, Low_Hull_Hit_Sounds_The_Alarm_And_Death_Ends_The_Dive_Where_The_Ship_Is) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  silence_machines();
  // The hit brings this down to 25, which adds the alarm to the clank. At 94, in the test before,
  // the clank came alone.
  dive.hull = 35;
  const Vec3 p = level_position();
  dive.shots.push_back(Dive_Shot{p, Vec3{}, 3.0f, false});
  events.clear();
  EXPECT_EQ(step(), Dive_Outcome::None);
  ASSERT_EQ(events.sounds.size(), 2u);
  EXPECT_EQ(events.sounds[1].sfx, Sfx::Alarm);
  EXPECT_EQ(events.sounds[1].volume, 0.7f);
  dive.kills = 2;
  // Exactly one hit's damage, so the hull ends at 0, and 0 already counts as dead.
  dive.hull = 10;
  dive.shots.push_back(Dive_Shot{p, Vec3{}, 3.0f, false});
  const Vec3i at = ship.position;
  // The 30.5 s that have passed are written as 30. Two kills equal the silenced count of 1 + 1 as
  // well, yet the death decides the outcome.
  EXPECT_EQ(step(false, 130.5), Dive_Outcome::Died);
  EXPECT_EQ(result,
            R"({"t":"dive_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"died\",\"kills\":2,\"duration_s\":30}"})");
  EXPECT_FALSE(dive.active);
  // Death leaves the ship in place, whereas a purge or an abort takes it back to its entry
  // position.
  EXPECT_EQ(ship.position, at);
}

TEST_F(Dive_Fixture, Machine_Closes_Only_Beyond_Twenty_Eight_Metres) {
  for (float gap : {28.0f, 29.0f, 20.0f}) {
    ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
    Dive_Machine& m = dive.machines[0];
    // The ship rests at the spawn point, so the machine is exactly gap metres from it along -z and
    // has to fly along +z to close in.
    m.position = dive.spawn - Vec3{0, 0, gap};
    // Long enough that the machine does not fire during the step.
    m.fire_cooldown = 100;
    m.phase = 0.3f;
    step();
    const Vec3 toward{0, 0, 1};
    // The closing speed is 0.9 times the distance beyond 28 m: 0 at 28, 0.9 at 29 and -7.2 at 20,
    // where the machine backs away.
    EXPECT_NEAR(dot(m.velocity, toward), 0.9f * (gap - 28.0f), 1e-4f) << gap;
    // The sideways motion uses the phase after it has moved on by one step, hence the 1/60 added
    // to 0.3.
    EXPECT_NEAR(m.velocity.x, -8.0f * std::sin(0.3f + 1.0f / 60.0f), 1e-4f) << gap;
    EXPECT_EQ(m.velocity.y, 0.0f);
  }
}

TEST_F(Dive_Fixture, Machine_Fires_Within_Ninety_Metres_And_Patrols_Beyond_One_Hundred_And_Ten) {
  Level_Root root;
  kvl_writer::Level level;
  level.volumes = {room(1, Vec3{}, Vec3{600, 600, 600})};
  // One machine is 40 m from the start, inside the firing range, and the other 200 m, where it
  // patrols. The room is 600 m wide so that no wall comes between them and the ship.
  level.entities = {entity(0, Vec3{}), entity(2, Vec3{0, 0, -40}), entity(2, Vec3{0, 0, 200})};
  root.write("demo-mine.kvl", level);
  ASSERT_TRUE(begin(offer_json("mine", 0, 2)));
  ASSERT_EQ(dive.machines.size(), 2u);
  // One step's worth of cooldown, so it runs out during the step below.
  dive.machines[0].fire_cooldown = 1.0f / 60.0f;
  dive.machines[1].phase = 1.0f;
  // Copied before the step, so the test can replay the draws that the step makes.
  Pcg32 g = dive.generator;
  step();
  ASSERT_EQ(dive.shots.size(), 1u);
  EXPECT_FALSE(dive.shots[0].from_player);
  EXPECT_EQ(dive.machines[0].fire_cooldown, 1.6f + 1.2f * g.unit());
  EXPECT_NEAR(length(dive.shots[0].velocity), 110.0f, 1e-3f);
  // Besides the new cooldown a shot takes three more draws. The equal states also show that the
  // patrolling machine draws nothing.
  g.next();
  g.next();
  g.next();
  EXPECT_EQ(dive.generator.state, g.state);
  const float phase = 1.0f + 1.0f / 60.0f;
  // The patrol heading turns at half the phase, and since sine and cosine share the factor 5 the
  // speed stays at 5 m/s.
  EXPECT_NEAR(dive.machines[1].velocity.x, 5.0f * std::sin(phase / 2), 1e-5f);
  EXPECT_NEAR(dive.machines[1].velocity.z, 5.0f * std::cos(phase / 2), 1e-5f);
}

TEST_F(Dive_Fixture, Last_Kill_Purges_But_Ends_Only_Near_The_Entry) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  Dive_Machine& m = dive.machines[0];
  m.position = Vec3{0, 0, -20};
  m.hit_points = 1;
  m.fire_cooldown = 100;
  put_ship(Vec3{0, 0, -1.0f});  // 21 m from the entry point
  // Moved together with the ship, so the step does not take the jump for a flight from the old
  // position.
  dive.last_position = level_position();
  // A player's shot resting on the machine, which has one hit point left, so this step makes the
  // last kill.
  dive.shots.push_back(Dive_Shot{m.position, Vec3{}, 1.0f, true});
  events.clear();
  // The purge is recorded at once, but at 21 m from the spawn point the dive goes on; at 17.5 m
  // the next step ends it.
  EXPECT_EQ(step(true), Dive_Outcome::None);
  EXPECT_TRUE(dive.purged);
  EXPECT_FALSE(m.alive);
  EXPECT_EQ(dive.kills, 1);
  std::vector<Sfx> sounds;
  for (const Flight_Sound& s : events.sounds) sounds.push_back(s.sfx);
  EXPECT_EQ(sounds, (std::vector<Sfx>{Sfx::Go, Sfx::Laser, Sfx::Clank, Sfx::Boom}));
  put_ship(Vec3{0, 0, 2.5f});  // 17.5 m
  dive.last_position = level_position();
  EXPECT_EQ(step(), Dive_Outcome::Purged);
  EXPECT_NE(result.find(R"(\"kills\":1)"), std::string::npos);
}

TEST_F(Dive_Fixture, Player_Fire_Leaves_Forward_Every_Quarter_Second) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  silence_machines();
  ship.velocity = Vec3{0, 0, -10};
  const Vec3 p = level_position();
  step(true);
  ASSERT_EQ(dive.shots.size(), 1u);
  EXPECT_TRUE(dive.shots[0].from_player);
  // The ship's own velocity is added to the shot's 250 m/s, so -10 and -250 along z give -260.
  EXPECT_EQ(dive.shots[0].velocity, (Vec3{0, 0, -260}));
  // A shot starts 5 m ahead of the ship and already moves in the step that fires it, which is also
  // why its life is one step short of 2.5 s.
  EXPECT_NEAR(dive.shots[0].position.z, p.z - 5.0f - 260.0f / 60.0f, 1e-4f);
  EXPECT_NEAR(dive.shots[0].life, 2.5f - 1.0f / 60.0f, 1e-6f);
  int fired = 1;
  for (int i = 1; i < 60; ++i) {
    const float cooldown = dive.fire_cooldown;
    step(true);
    // The cooldown only falls between shots, so a rise marks a new one. A quarter second is 15
    // steps, which makes 4 shots in 60 steps.
    if (dive.fire_cooldown > cooldown) ++fired;
  }
  EXPECT_EQ(fired, 4);
}

TEST_F(Dive_Fixture, Shots_Leaving_Every_Box_Are_Removed_Swapping_From_The_End) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  silence_machines();
  // Box 0 spans z -30..30: the second shot steps out of it, the others stay.
  dive.shots = {Dive_Shot{{0, 0, 10}, {0, 0, 0}, 2, true}, Dive_Shot{{0, 0, 29.7f}, {0, 0, 60}, 2, true},
                Dive_Shot{{0, 5, 10}, {0, 0, 0}, 2, true}};
  ASSERT_TRUE(dive_level_inside(dive.generated_level, {}, Vec3{0, 0, 10}, 0.2f));
  // The second shot moves 1 m in a step, from 29.7 to 30.7. This check makes sure that no corridor
  // of this seed happens to hold that point.
  ASSERT_FALSE(dive_level_inside(dive.generated_level, {}, Vec3{0, 0, 30.7f}, 0.2f));
  step();
  ASSERT_EQ(dive.shots.size(), 2u);
  EXPECT_EQ(dive.shots[0].position.y, 0.0f);
  // The last shot has filled the slot of the removed one, so code that holds an index into the
  // shots must not expect it to name the same shot after a step.
  EXPECT_EQ(dive.shots[1].position.y, 5.0f);
}

TEST_F(Dive_Fixture, Fast_Ship_Into_A_Generated_Wall_Stays_Inside) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  silence_machines();
  ship.velocity = Vec3{0, 0, 180};
  for (int i = 0; i < 120; ++i) {
    // Flight comes before the dive step, which then corrects a position that is already past the
    // wall.
    coast();
    step();
    // The margin is a millimetre short of the 3 m radius because positions are kept in whole
    // millimetres.
    ASSERT_TRUE(dive_level_inside(dive.generated_level, {}, level_position(), 3.0f - 1e-3f)) << i;
  }
  EXPECT_LT(length(ship.velocity), 180.0f);
}

TEST_F(Dive_Fixture, Fast_Ship_Into_A_Level_Wall_Stays_Inside) {
  Level_Root root;
  root.write("demo-mine.kvl", rooms(1));  // 60 m room around the origin
  for (Vec3 velocity : {Vec3{180, 0, 0}, Vec3{0, -180, 0}, Vec3{120, 100, -90}}) {
    ASSERT_TRUE(begin(offer_json("mine", 0, 1)));
    silence_machines();
    ship.velocity = velocity;
    for (int i = 0; i < 120; ++i) {
      coast();
      step();
      const Vec3 p = level_position();
      // The walls are at 30 m and the radius is 3 m, so the centre may reach 27 m, with a
      // centimetre allowed for the contact.
      for (float c : {p.x, p.y, p.z}) ASSERT_LE(std::fabs(c), 27.0f + 1e-2f) << i;
    }
    // The velocity into the walls is gone.
    EXPECT_LT(length(ship.velocity), 1.0f);
  }
}

// A step that ends beyond a wall is set back a ship's radius inside it, and
// the ship is put there though the sphere then rests exactly a radius from
// the wall and pushes nothing; the velocity is the sphere test's to change,
// so it is kept.
TEST_F(Dive_Fixture, A_Step_Beyond_A_Level_Wall_Is_Set_Back_Inside_With_Its_Velocity) {
  Level_Root root;
  root.write("demo-mine.kvl", rooms(1));  // walls at +-30 m
  ASSERT_TRUE(begin(offer_json("mine", 0, 1)));
  silence_machines();
  dive.last_position = Vec3{0, 0, 0};
  // From 0 to 40 m in one step puts the centre well past the wall at 30, where a test of the end
  // position alone would find no wall near the ship.
  put_ship(Vec3{40, 0, 0});
  ship.velocity = Vec3{300, 0, 0};
  step();
  const Vec3 p = level_position();
  EXPECT_NEAR(p.x, 27.0f, 1e-3f);
  EXPECT_NEAR(p.y, 0.0f, 1e-3f);
  EXPECT_NEAR(p.z, 0.0f, 1e-3f);
  EXPECT_EQ(ship.remainder, Vec3{});
  EXPECT_EQ(ship.velocity, (Vec3{300, 0, 0}));
  // The next step sweeps from here, so this has to be the corrected point and not the 40 m the
  // ship had reached.
  EXPECT_EQ(dive.last_position, (Vec3{27, 0, 0}));
}

TEST_F(Dive_Fixture, Abort_Sends_Facility_And_Outcome_Only) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 1)));
  const Vec3i entry = dive.entry_position;
  ship.velocity = Vec3{1, 2, 3};
  events.clear();
  // The message is returned rather than stored in a result argument, and it carries neither kills
  // nor duration.
  EXPECT_EQ(dive_abort(dive, ship, events), R"({"t":"dive_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"aborted\"}"})");
  EXPECT_FALSE(dive.active);
  EXPECT_EQ(ship.position, entry);
  EXPECT_EQ(ship.velocity, Vec3{});
  ASSERT_EQ(events.toasts.size(), 1u);
  EXPECT_EQ(events.toasts[0].text, "DIVE ABORTED");
  EXPECT_EQ(events.toasts[0].colour, 0xFF46AAFFu);
}

TEST(Dive_Result_Text, Facility_Id_Is_Escaped_Twice) {
  // The control character is joined on separately because a hex escape right before the d would
  // take the d as one of its digits.
  const std::string id = std::string("a\"b\\c") + char(1) + "d";
  // Inner: {"facility":"a\"b\\c\u0001d",...}; then the whole inner text escaped again.
  EXPECT_EQ(client_msg_dive_result(id, "died", 7, 12.6),
            R"({"t":"dive_result","data_json":"{\"facility\":\"a\\\"b\\\\c\\u0001d\",\"outcome\":\"died\",\"kills\":7,\"duration_s\":13}"})");
  EXPECT_EQ(client_msg_dive_result(id, "purged", 0, 0.4),
            R"({"t":"dive_result","data_json":"{\"facility\":\"a\\\"b\\\\c\\u0001d\",\"outcome\":\"purged\",\"kills\":0,\"duration_s\":0}"})");
  // The kills and the time are passed as before, but an aborted dive leaves both out of the text.
  EXPECT_EQ(client_msg_dive_result(id, "aborted", 7, 12.6),
            R"({"t":"dive_result","data_json":"{\"facility\":\"a\\\"b\\\\c\\u0001d\",\"outcome\":\"aborted\"}"})");
}

TEST_F(Dive_Fixture, New_Offer_Replaces_A_Running_Dive) {
  ASSERT_TRUE(begin(offer_json("vault", 1, 3)));
  dive.kills = 2;
  // Begins again with no dive_free in between, so begin itself must reset the kills, the facility
  // and the machines of the running dive.
  ASSERT_TRUE(begin(offer_json("vault", 2, 1, "other")));
  EXPECT_EQ(dive.kills, 0);
  EXPECT_EQ(dive.facility_id, "other");
  EXPECT_EQ(dive.machines.size(), 1u);
}

}  // namespace

}  // namespace dive_test
}  // namespace
