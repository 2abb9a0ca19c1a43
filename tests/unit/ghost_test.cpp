// The ghost run: offers, the approach under defence fire, the start of the
// ride, the crawler, machines and shots, the signal duel, the result texts
// and the draw lists of both views.
#include "session/session_ghost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include "flight/flight_ship.h"
#include "net/net_client_msgs.h"
#include "render/renderer.h"
#include "test_support.h"
#include "view/ghost_draw.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace ghost_test {

namespace {

// The id goes into the text unescaped, so a facility with a quote or backslash would break the
// JSON. The roster is signed and unchecked here, which lets callers build offers with a negative
// or oversized one.
std::string offer_json(int64_t roster, uint64_t seed = 7, std::string_view facility = "fac-1") {
  return "{\"facility_id\":\"" + std::string(facility) + "\",\"name\":\"Black Spire\",\"kind\":\"vault\",\"seed\":" +
         std::to_string(seed) + ",\"roster\":" + std::to_string(roster) + "}";
}

// The first seed from 1 whose generated level has `rooms` rooms.
uint64_t seed_with_rooms(size_t rooms) {
  // The search stops after seed 999, so a generator that never gives the wanted count reports a
  // failure and does not hang.
  for (uint64_t seed = 1; seed < 1000; ++seed) {
    Dive_Level level;
    dive_level_generate(level, seed, 0);
    // Rooms sit at the odd box indices with one other box before, between and after them, so n
    // rooms make 2n + 1 boxes: five rooms give 11.
    if (level.boxes.size() == 2 * rooms + 1) return seed;
  }
  // ADD_FAILURE does not stop the caller. It marks the test failed, and the run goes on with seed
  // 0.
  ADD_FAILURE() << "no seed with " << rooms << " rooms";
  return 0;
}

// Volumes are compared exactly, so the expected number must be the same float literal that the
// code plays. Order and repeats are ignored; one match is enough.
bool has_sound(const Flight_Events& e, Sfx sfx, float volume) {
  for (const Flight_Sound& s : e.sounds)
    if (s.sfx == sfx && s.volume == volume) return true;
  return false;
}

// Holds one run with the ship, scene and event list it works on. Events pile up from step to step,
// so a test that counts toasts or checks that a sound is absent has to clear them first.
struct Ghost_Fixture : ::testing::Test {
  Ship_State ship;
  Flight_Events events;
  Ghost_Run run;
  System_Scene scene;
  Ghost_Env env;
  std::string result;

  Ghost_Fixture() {
    // Differs from both bodies' positions, so a target taken from the ship can be told from one
    // taken from the scene.
    ship.position = Vec3i{5'000'000, -7'000'000, 123'456'789};
    Scene_Body station;
    // Shares its id with the facility and comes first in the list, so a lookup by id that ignored
    // the kind would return this body.
    station.kind = Body_Kind::Station;
    station.id = "fac-1";
    station.position = Vec3i{9, 9, 9};
    Scene_Body facility;
    facility.kind = Body_Kind::Facility;
    facility.id = "fac-1";
    // Starts sealed so that the unsealed outcome has something visible to change.
    facility.sealed = true;
    facility.position = Vec3i{1'000'000'000, 2'000'000, -3'000'000};
    scene.bodies = {station, facility};
    env.scene = &scene;
    // Becomes the start time of the run. Together with the 160.4 used in step() it gives 60.4 s,
    // which the results show as 60.
    env.now = 100.0;
    env.loadout_shield = 30.0f;
  }
  // Runs after every test of the fixture, also where no offer was accepted or the run has already
  // ended. A test that makes a second run must free that one itself.
  ~Ghost_Fixture() override { ghost_free(run); }

  bool begin(const std::string& text) { return ghost_begin(run, text, env, ship, events); }
  // The ship at target + p metres.
  void put_ship(Vec3d p) { ship.position = run.target + mm_from_m(p); }
  // The time passed is 130.0 on each call, yet the timers move by 1/60 s a call. The step length
  // is therefore fixed and is not taken from the clock.
  Ghost_Outcome approach() { return ghost_approach_step(run, ship, 130.0, events, result); }
  // Begins and links a run over a level of `rooms` rooms, with a quiet
  // interior: machines dead, unless asked otherwise.
  void ride(size_t rooms, int64_t roster = 0) {
    // An ASSERT inside a helper leaves only the helper. If the offer fails here, the calling test
    // still carries on, with no run linked.
    ASSERT_TRUE(begin(offer_json(roster, seed_with_rooms(rooms))));
    // Links straight from the approach phase without flying it, so the generator has made no draws
    // for defence fire when the machines are set up.
    ghost_link(run, ship, events);
    events.clear();
  }
  // Machines are marked dead and stay in the list, so existing indices remain valid. ride() leaves
  // them alive, and a test that wants quiet calls this afterwards.
  void silence_machines() {
    for (Ghost_Machine& m : run.machines) m.alive = false;
  }
  Ghost_Outcome step(Ghost_Ride_Input in = {}) {
    // Zero stands for "not set", so a test cannot ask for a time of exactly 0.
    in.now = in.now == 0 ? 160.4 : in.now;
    in.scene = &scene;
    return ghost_step(run, in, events, result);
  }
  // Puts an alive machine of `level` at `at` and returns its index.
  int64_t machine_at(int64_t level, Vec3 at) {
    Ghost_Machine m;
    m.level = level;
    // Integer division: levels 2 and 3 both get 3 hit points, levels 4 and 5 get 4.
    m.hit_points = level / 2 + 2;
    m.position = at;
    m.alive = true;
    run.machines.push_back(m);
    // An index is returned because a later push_back may move the list and leave a reference
    // dangling.
    return int64_t(run.machines.size()) - 1;
  }
};

// ---- offers

TEST_F(Ghost_Fixture, Hostile_Offers_Print_One_Line_And_Start_Nothing) {
  // The whole line is compared for these cases. A roster of 1025 is already refused, so the
  // highest one accepted is 1024 at most.
  const struct {
    std::string text, line;
  } cases[] = {
      {"{not json", "ghost: bad offer: not valid JSON"},
      {"[1,2]", "ghost: bad offer: want an object, got array"},
      {offer_json(5000), "ghost: bad offer: roster 5000 out of range"},
      {offer_json(1025), "ghost: bad offer: roster 1025 out of range"},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so a line printed by one offer cannot count towards the next.
    testing_support::Log_Capture capture;
    EXPECT_FALSE(begin(c.text));
    EXPECT_EQ(capture.stderr_lines(), std::vector<std::string>{c.line}) << c.text;
    EXPECT_EQ(run.phase, Ghost_Phase::None);
    EXPECT_TRUE(events.toasts.empty());
    EXPECT_TRUE(events.sounds.empty());
  }
  // Wrong types: one line each, nothing started.
  for (const char* text : {R"({"facility_id":1,"name":"n","kind":"k","seed":1,"roster":1})",
                           R"({"facility_id":"f","name":"n","kind":"k","seed":-1,"roster":1})",
                           R"({"facility_id":"f","name":"n","kind":"k","seed":1,"roster":"3"})"}) {
    testing_support::Log_Capture capture;
    EXPECT_FALSE(begin(text));
    // Has to be an ASSERT, because the next line reads element 0. Only the prefix is pinned there;
    // the rest of the message may change freely.
    ASSERT_EQ(capture.stderr_lines().size(), 1u) << text;
    EXPECT_EQ(capture.stderr_lines()[0].rfind("ghost: bad offer: ", 0), 0u);
    EXPECT_EQ(run.phase, Ghost_Phase::None);
  }
}

TEST_F(Ghost_Fixture, Begin_Takes_The_Facility_And_Announces_And_A_New_Offer_Replaces_The_Run) {
  ASSERT_TRUE(begin(offer_json(3, 0x1234)));
  EXPECT_EQ(run.phase, Ghost_Phase::Approach);
  EXPECT_EQ(run.target, scene.bodies[1].position);  // the Facility body, not the station of the same id
  EXPECT_EQ(run.facility_id, "fac-1");
  EXPECT_EQ(run.name, "Black Spire");
  EXPECT_EQ(run.seed, 0x1234u);
  EXPECT_EQ(run.roster, 3);
  EXPECT_EQ(run.start_time, 100.0);
  EXPECT_EQ(run.ship_integrity, 100.0f);
  EXPECT_EQ(run.shield, 30.0f);
  EXPECT_EQ(run.shield_max, 30.0f);
  // A freshly seeded generator must match in full, which shows that beginning a run makes no
  // draws. Later tests depend on this when they replay the sequence from the seed. The key is
  // written out as a number, so changing kGhostSeedKey fails here, while tests that use the name
  // would follow the change.
  const Pcg32 g = dive_pcg32_seeded(0x1234, 0x5ea7b0231c132955ULL);
  EXPECT_EQ(run.generator.state, g.state);
  EXPECT_EQ(run.generator.inc, g.inc);
  ASSERT_EQ(events.toasts.size(), 1u);
  EXPECT_EQ(events.toasts[0].text, "GHOST CONTRACT: Black Spire - plant the transceiver");
  EXPECT_EQ(events.toasts[0].colour, 0xFF46AAFFu);
  EXPECT_TRUE(has_sound(events, Sfx::Alarm, 0.4f));

  // Another facility id: the ship's position is the target; the old run is gone.
  ASSERT_TRUE(begin(offer_json(3, 1, "elsewhere")));
  EXPECT_EQ(run.target, ship.position);
  EXPECT_EQ(run.facility_id, "elsewhere");
}

// ---- the approach

TEST_F(Ghost_Fixture, Transceiver_Goes_At_Six_Hundred_Metres_Not_Beyond) {
  ASSERT_TRUE(begin(offer_json(0)));
  // The limit is inclusive: 600.1 m is refused and 600.0 m accepted. The second position uses
  // another axis and a negative sign, so the direction of the transceiver is checked too.
  put_ship({600.1, 0, 0});
  EXPECT_FALSE(ghost_release_transceiver(run, ship));
  EXPECT_EQ(run.phase, Ghost_Phase::Approach);
  put_ship({0, 0, -600.0});
  ASSERT_TRUE(ghost_release_transceiver(run, ship));
  EXPECT_EQ(run.phase, Ghost_Phase::Planted);
  // The transceiver is placed 480 m from the target on the line towards the ship, in metres
  // relative to the target. From (0, 0, -600) that gives (0, 0, -480).
  EXPECT_EQ(run.transceiver, (Vec3{0, 0, -480}));
  EXPECT_FALSE(ghost_release_transceiver(run, ship));  // only in phase 1

  Flight_Events e;
  // Toast and sound come from a separate call, since ghost_release_transceiver takes no event
  // list. A caller must make both calls for the player to be told.
  ghost_transceiver_events(e);
  ASSERT_EQ(e.toasts.size(), 1u);
  EXPECT_EQ(e.toasts[0].text, "TRANSCEIVER AWAY - clear the envelope");
  EXPECT_EQ(e.toasts[0].colour, 0xFF96DC96u);
  EXPECT_TRUE(has_sound(e, Sfx::Chime, 0.8f));
}

// With the ship exactly on the target there is no direction to normalise, and dividing by the zero
// length would give NaN. The code falls back to the +y axis, hence (0, 480, 0).
TEST_F(Ghost_Fixture, Zero_Distance_Gives_A_Fixed_Axis_Not_A_NaN) {
  ASSERT_TRUE(begin(offer_json(0)));
  put_ship({0, 0, 0});
  ASSERT_TRUE(ghost_release_transceiver(run, ship));
  EXPECT_EQ(run.transceiver, (Vec3{0, 480, 0}));
  // Already past the 1.5 s wait, so the very next step fires and the shot's start and aim are
  // computed at zero distance too.
  run.envelope_time = 2.0f;
  approach();
  ASSERT_EQ(run.defence_shots.size(), 1u);
  const Dive_Shot& s = run.defence_shots[0];
  for (float v : {s.position.x, s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z})
    EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Ghost_Fixture, Defence_Fires_After_A_Second_And_A_Half_In_The_Envelope) {
  ASSERT_TRUE(begin(offer_json(0, 99)));
  put_ship({0, 1000, 0});
  ship.velocity = Vec3{0, 0, 0};
  int steps = 0;
  // The cap of 200 steps turns a defence that never fires into a wrong step count, not an endless
  // loop.
  while (run.defence_shots.empty() && steps < 200) {
    approach();
    ++steps;
  }
  // 90 steps of 1/60 s add up to 1.5 s and the timer must be above that, so step 91 fires. The
  // tolerance of one covers rounding in the float sum.
  EXPECT_NEAR(steps, 91, 1);  // envelope time above 1.5 s after 90 steps
  // Repeats the draws of the code in the same order: cooldown first, then the aim offsets x, y and
  // z. An extra or moved draw in the code changes every value below.
  Pcg32 g = dive_pcg32_seeded(99, kGhostSeedKey);
  // The distance part is 0.8 * 1000 / 2500 = 0.32 s here, so a farther ship is fired at less
  // often.
  const float cooldown = 0.35f + 0.35f * g.unit() + 0.8f * (1000.0f / 2500.0f);
  EXPECT_FLOAT_EQ(run.defence_cooldown, cooldown);
  // The declarators are evaluated from left to right, which fixes the draw order as x, y, z. The
  // offsets move the aim point by up to 25 m on each axis; the speed stays 700 because the
  // direction is normalised afterwards.
  const float jx = 50.0f * g.unit() - 25.0f, jy = 50.0f * g.unit() - 25.0f, jz = 50.0f * g.unit() - 25.0f;
  const Vec3 start{0, 480, 0};
  const Vec3 v = normalize(Vec3{jx, 1000 + jy, jz} - start) * 700.0f;
  const Dive_Shot& s = run.defence_shots[0];
  EXPECT_NEAR(s.position.y, 480 + v.y / 60, 1e-3);  // moved once in its first step
  EXPECT_NEAR(s.velocity.x, v.x, 1e-3);
  EXPECT_NEAR(s.velocity.y, v.y, 1e-3);
  // A new shot is also aged in the step that fires it, so one step is already gone from its 6
  // seconds.
  EXPECT_NEAR(s.life, 6.0f - 1.0f / 60, 1e-6);
}

TEST_F(Ghost_Fixture, Shield_Of_Five_Hit_By_Twelve_Leaves_Seven_On_The_Ship) {
  ASSERT_TRUE(begin(offer_json(0)));
  put_ship({0, 1000, 0});
  run.shield = 5.0f;
  // Keeps the defence from firing during the test, so the hand-made shot is the only one.
  run.defence_cooldown = 100.0f;
  run.defence_shots.push_back(Dive_Shot{{0, 1000, 0}, {0, 0, 0}, 6.0f, false});
  approach();
  EXPECT_EQ(run.shield, 0.0f);
  // The shield takes what it can and the rest goes through: 12 - 5 = 7, and 100 - 7 = 93.
  EXPECT_EQ(run.ship_integrity, 93.0f);
  // The hit sets the delay to 5 s before the countdown of the same step, so one step has already
  // been taken off.
  EXPECT_EQ(run.shield_delay, 5.0f - 1.0f / 60);
  EXPECT_TRUE(run.defence_shots.empty());
  EXPECT_TRUE(has_sound(events, Sfx::Clank, 0.9f));
  EXPECT_FALSE(has_sound(events, Sfx::Alarm, 0.7f));

  // Low integrity: the alarm too; at zero the ship dies.
  events.clear();
  // The shield is still at zero, so all 12 points reach the ship and leave exactly 0, which counts
  // as dead. The shot is 4 m off the ship, so a hit needs no exact match of positions.
  run.ship_integrity = 12.0f;
  run.defence_shots.push_back(Dive_Shot{{0, 1004, 0}, {0, 0, 0}, 6.0f, false});
  EXPECT_EQ(approach(), Ghost_Outcome::Died);
  EXPECT_TRUE(has_sound(events, Sfx::Alarm, 0.7f));
  // data_json is a string that itself holds JSON, hence the escaped quotes. This outcome carries
  // neither hops nor duration.
  EXPECT_EQ(result, R"({"t":"ghost_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"died\"}"})");
  EXPECT_EQ(run.phase, Ghost_Phase::None);
}

TEST_F(Ghost_Fixture, Shield_Grows_Back_After_Five_Quiet_Seconds) {
  ASSERT_TRUE(begin(offer_json(0)));
  // 3000 m is outside the 2500 m envelope, so no defence shot can restart the delay.
  put_ship({0, 3000, 0});
  run.shield = 10.0f;
  run.shield_delay = 5.0f;
  // 299 steps are 4.983 s, one step short of the delay, so the shield must not have moved yet.
  for (int i = 0; i < 299; ++i) approach();
  EXPECT_EQ(run.shield, 10.0f);
  int more = 0;
  while (run.shield == 10.0f && more < 10) {
    approach();
    ++more;
  }
  // Subtracting 1/60 three hundred times in floats may leave a tiny remainder, which costs one
  // extra step.
  EXPECT_LE(more, 2);  // the delay runs out after five seconds
  // The shield gains 0.05 a step, which is 3 points a second.
  EXPECT_EQ(run.shield, 10.0f + 0.05f);
}

TEST_F(Ghost_Fixture, Ride_Starts_In_The_Step_That_Leaves_The_Envelope) {
  ASSERT_TRUE(begin(offer_json(4, seed_with_rooms(5))));
  put_ship({0, 0, 500});
  ASSERT_TRUE(ghost_release_transceiver(run, ship));
  // One millimetre inside the boundary. At exactly 2500.0 m the ship counts as outside, and that
  // starts the ride.
  put_ship({0, 0, 2499.999});
  run.envelope_time = 1.0f;
  run.defence_cooldown = 100.0f;
  // Lies 2500 m from the ship and cannot hit it. It is there to show that linking clears the shots
  // of the approach.
  run.defence_shots.push_back(Dive_Shot{{0, 0, 0}, {0, 0, 0}, 6.0f, false});
  EXPECT_EQ(approach(), Ghost_Outcome::None);
  EXPECT_EQ(run.envelope_time, 1.0f + 1.0f / 60);  // inside: still growing
  EXPECT_EQ(run.phase, Ghost_Phase::Planted);

  put_ship({0, 0, 2500.0});
  ship.velocity = Vec3{1, 2, 3};
  ship.angular_velocity = Vec3{1, 1, 1};
  events.clear();
  EXPECT_EQ(approach(), Ghost_Outcome::Linked);
  EXPECT_EQ(run.phase, Ghost_Phase::Riding);
  // The step that links still runs the envelope timer first, already falling because the ship is
  // outside.
  EXPECT_NEAR(run.envelope_time, 1.0f - 1.0f / 60, 1e-6);
  EXPECT_TRUE(run.defence_shots.empty());
  EXPECT_EQ(ship.velocity, Vec3{});
  EXPECT_EQ(ship.angular_velocity, Vec3{});
  ASSERT_EQ(events.toasts.size(), 1u);
  EXPECT_EQ(events.toasts[0].text, "UPLINK ESTABLISHED - riding a maintenance crawler");
  EXPECT_TRUE(has_sound(events, Sfx::Go, 0.7f));

  // Phase 1 beyond the envelope: the timer falls, no ride.
  Ghost_Run other;
  ASSERT_TRUE(ghost_begin(other, offer_json(0), env, ship, events));
  // Less than one step of 1/60 s, so the timer would go below zero if it were not clamped.
  other.envelope_time = 0.01f;
  // Scene positions are in millimetres, so this is 3000 m from the target.
  ship.position = other.target + Vec3i{3'000'000, 0, 0};
  EXPECT_EQ(ghost_approach_step(other, ship, 1.0, events, result), Ghost_Outcome::None);
  EXPECT_EQ(other.envelope_time, 0.0f);
  EXPECT_EQ(other.phase, Ghost_Phase::Approach);
  ghost_free(other);
}

// ---- the start of the ride

TEST_F(Ghost_Fixture, Five_Rooms_Need_Clearances_One_To_Five_With_Core_And_Panel) {
  ride(5, 10);
  ASSERT_EQ(run.level.boxes.size(), 11u);
  // Rooms at the odd indices get 1 to 5; the boxes between them stay at 1, so clearance alone
  // never closes them to the rider.
  const std::vector<int64_t> want{1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1};
  EXPECT_EQ(run.clearance, want);
  // The core is in the last room, box 9, and the panel in the room before it, box 7, set 2 below
  // that box's centre.
  EXPECT_EQ(run.core_point, dive_box_centre(run.level.boxes[9]));
  ASSERT_TRUE(run.has_panel);
  EXPECT_EQ(run.panel_point, (dive_box_centre(run.level.boxes[7]) - Vec3{0, 2, 0}));
  EXPECT_EQ(run.core_hits, 12);
  // Follows from the row above: a box is open when its clearance is at most the host level, here
  // 1. Box 1 is open and box 3, which needs 2, is the first one closed.
  EXPECT_EQ(run.allowed, (std::vector<uint8_t>{1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(run.host_level, 1);
  EXPECT_EQ(run.body, 40.0f);
  EXPECT_EQ(run.grip, 100.0f);
  EXPECT_EQ(run.hops, 1);
  EXPECT_EQ(run.ride_position, run.level.start);
  EXPECT_EQ(run.ride_rotation.w, 1.0f);

  // Ten machines from the points, room by room, then the warden.
  ASSERT_EQ(run.machines.size(), 11u);
  Pcg32 g = dive_pcg32_seeded(run.seed, kGhostSeedKey);
  // Each level is one above the room's clearance, up to 5: clearance 1 gives level 2, while 4 and
  // 5 both give 5. Machine 5 starts again at the first room.
  const int64_t room_levels[5] = {2, 3, 4, 5, 5};
  for (size_t i = 0; i < 10; ++i) {
    const Ghost_Machine& m = run.machines[i];
    EXPECT_EQ(m.level, room_levels[i % 5]) << i;
    EXPECT_EQ(m.hit_points, m.level / 2 + 2);
    EXPECT_EQ(m.position, run.level.points[i]);
    // Kept in its own statement so that the cooldown is drawn before the phase, as the code does
    // for each machine.
    const float cooldown = 1.0f + 2.0f * g.unit();
    EXPECT_EQ(m.fire_cooldown, cooldown);
    EXPECT_EQ(m.phase, 6.0f * g.unit());
  }
  const Ghost_Machine& warden = run.machines[10];
  EXPECT_EQ(warden.level, 6);
  // Does not follow the level / 2 + 2 rule of the other machines, which would give 5.
  EXPECT_EQ(warden.hit_points, 6);
  EXPECT_EQ(warden.fire_cooldown, 2.0f);
  EXPECT_EQ(warden.position, (run.core_point + Vec3{0, 0, 10}));
}

// The expected values match 1 + 4k / n in integer division for room k of n, counted from 1. With
// six rooms, k = 3 gives 1 + 12 / 6 = 3 and k = 4 gives 1 + 16 / 6 = 3, so neighbouring rooms can
// share a clearance. The last room comes out at 5, and a single box has no room at all.
TEST(Ghost_Clearance, Rooms_Share_Four_Steps_Above_One) {
  const struct {
    size_t boxes;
    std::vector<int64_t> rooms;  // clearance of boxes 1, 3, 5, ...
  } cases[] = {
      {7, {2, 3, 5}}, {9, {2, 3, 4, 5}}, {13, {1, 2, 3, 3, 4, 5}}, {15, {1, 2, 2, 3, 3, 4, 5}}, {1, {}},
  };
  for (const auto& c : cases) {
    Ghost_Run run;
    // Default boxes will do, since the expected clearances depend on the count alone.
    run.level.boxes.resize(c.boxes);
    ghost_assign_clearance(run);
    ASSERT_EQ(run.clearance.size(), c.boxes);
    for (size_t i = 0; i < c.boxes; ++i) {
      const int64_t want = i % 2 == 1 ? c.rooms[i / 2] : 1;
      EXPECT_EQ(run.clearance[i], want) << c.boxes << " boxes, box " << i;
    }
  }
}

// A negative roster is not refused as an oversized one is. It adds no machines, and the warden is
// placed regardless of the roster.
TEST_F(Ghost_Fixture, Negative_Roster_Rides_With_The_Warden_Alone) {
  ASSERT_TRUE(begin(offer_json(-5)));
  ghost_link(run, ship, events);
  ASSERT_EQ(run.machines.size(), 1u);
  EXPECT_EQ(run.machines[0].level, 6);
}

// ---- the ride

TEST_F(Ghost_Fixture, Grip_Drains_And_Burns_The_Run_With_Hops_And_Duration) {
  ride(5);
  silence_machines();
  step();
  EXPECT_NEAR(run.grip, 100.0f - 0.85f / 60, 1e-4);
  // Less than the 0.014 that one step drains, so the next step empties the grip and ends the run.
  run.grip = 0.01f;
  // Set by hand so that the result must report the run's own count and not the starting value of
  // 1.
  run.hops = 3;
  EXPECT_EQ(step(), Ghost_Outcome::Burned);
  EXPECT_EQ(result,
            R"({"t":"ghost_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"burned\",\"hops\":3,\"duration_s\":60}"})");
  EXPECT_EQ(run.phase, Ghost_Phase::None);
  ASSERT_EQ(events.toasts.size(), 1u);
  EXPECT_EQ(events.toasts[0].text, "SIGNAL LOST - the Murmur closed the door");
  EXPECT_EQ(events.toasts[0].colour, 0xFF323CFFu);
  EXPECT_TRUE(has_sound(events, Sfx::Deny, 0.9f));
}

TEST_F(Ghost_Fixture, Crawler_Thrusts_Along_Its_Nose_Up_To_Its_Speed_And_Stays_In_Allowed_Boxes) {
  ride(5);
  silence_machines();
  Ghost_Ride_Input in;
  in.translation = Vec3{0, 0, -1};
  step(in);
  // Thrust gives 49 a second squared, so one step from rest reaches 0.817. The nose points along
  // -z because the ride starts unrotated.
  EXPECT_NEAR(run.ride_velocity.z, -49.0f / 60, 1e-5);
  // Ten seconds of thrust, while top speed needs only 35 / 49 = 0.71 s. The rest of the time
  // presses the crawler against the walls and closed boxes.
  for (int i = 0; i < 600; ++i) step(in);
  EXPECT_LE(length(run.ride_velocity), 35.0f + 1e-3f);
  EXPECT_TRUE(dive_level_inside(run.level, run.allowed, run.ride_position, 0.0f)) << "crawler left the allowed boxes";
  // Turning: yaw input spins the crawler about its own up axis.
  Ghost_Ride_Input yaw;
  yaw.rotation = Vec3{0, 1, 0};
  const Quat before = run.ride_rotation;
  step(yaw);
  EXPECT_NE(run.ride_rotation.w, before.w);
  // A turn about the crawler's own up axis leaves that axis where it was, so any tilt shows as y
  // below 1.
  const Vec3 up = rotate(run.ride_rotation, Vec3{0, 1, 0});
  EXPECT_NEAR(up.y, 1.0f, 1e-5);
}

TEST_F(Ghost_Fixture, Fire_Works_From_Level_Four_Only) {
  ride(5);
  silence_machines();
  Ghost_Ride_Input in;
  in.fire_held = true;
  step(in);
  EXPECT_TRUE(run.ride_shots.empty());
  // Set directly, without a duel or a refresh of the allowed boxes, because firing looks at the
  // level.
  run.host_level = 4;
  events.clear();
  step(in);
  ASSERT_EQ(run.ride_shots.size(), 1u);
  EXPECT_TRUE(run.ride_shots[0].from_player);
  EXPECT_NEAR(run.ride_shots[0].velocity.z, -250.0f, 1e-3);
  // Exactly 0.25, so the cooldown is counted down before firing sets it. The shield delay works
  // the other way round and loses a step at once.
  EXPECT_EQ(run.ride_fire_cooldown, 0.25f);
  EXPECT_TRUE(has_sound(events, Sfx::Laser, 0.35f));
  step(in);
  EXPECT_EQ(run.ride_shots.size(), 1u);  // cooling down
}

TEST_F(Ghost_Fixture, Player_Shots_Take_The_Core_Before_Machines_And_Decapitate) {
  ride(5);
  silence_machines();
  // One metre from the core, so a shot at the core's centre is close to both targets and the order
  // of the checks decides.
  const int64_t m = machine_at(2, run.core_point + Vec3{1, 0, 0});
  run.core_hits = 2;
  run.ride_shots.push_back(Dive_Shot{run.core_point, {0, 0, 0}, 2.0f, true});
  step();
  EXPECT_EQ(run.core_hits, 1);
  // Still the 3 points that a level 2 machine starts with: the core used up the shot.
  EXPECT_EQ(run.machines[size_t(m)].hit_points, 3);
  EXPECT_TRUE(has_sound(events, Sfx::Clank, 0.8f));
  run.ride_shots.push_back(Dive_Shot{run.core_point, {0, 0, 0}, 2.0f, true});
  EXPECT_EQ(step(), Ghost_Outcome::Decapitated);
  EXPECT_EQ(result,
            R"({"t":"ghost_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"decapitated\",\"hops\":1,\"duration_s\":60}"})");
  EXPECT_EQ(events.toasts.back().text, "CORE DECAPITATED - uplink withdrawing");
}

TEST_F(Ghost_Fixture, Machine_Shots_Wear_The_Body_And_Player_Shots_Destroy_Machines) {
  ride(5);
  silence_machines();
  const Vec3 p = run.ride_position;
  const int64_t m = machine_at(1, p + Vec3{0, 0, -6});
  run.machines[size_t(m)].hit_points = 1;
  // The last member tells whose shot it is. The player's shot is tested against the machine and
  // the other one, 3 m from the crawler, against the crawler's body.
  run.ride_shots.push_back(Dive_Shot{p + Vec3{0, 0, -6}, {0, 0, 0}, 2.0f, true});
  run.ride_shots.push_back(Dive_Shot{p + Vec3{0, 0, 3}, {0, 0, 0}, 2.0f, false});
  step();
  EXPECT_FALSE(run.machines[size_t(m)].alive);
  // A level 1 host starts with 40 and a hit takes 10, so a body of 10 is gone after one more and
  // the run burns.
  EXPECT_EQ(run.body, 30.0f);
  EXPECT_TRUE(run.ride_shots.empty());
  EXPECT_TRUE(has_sound(events, Sfx::Boom, 0.8f));
  EXPECT_TRUE(has_sound(events, Sfx::Clank, 0.9f));
  run.body = 10.0f;
  run.ride_shots.push_back(Dive_Shot{run.ride_position, {0, 0, 0}, 2.0f, false});
  EXPECT_EQ(step(), Ghost_Outcome::Burned);
}

TEST_F(Ghost_Fixture, Armed_Machines_Chase_Around_Twenty_Six_Metres_Others_Patrol) {
  ride(5);
  silence_machines();
  const Vec3 p = run.ride_position;
  const int64_t armed = machine_at(4, p + Vec3{0, 0, -45});
  // Same place as the armed machine and one level lower, so the level alone accounts for the
  // different movement.
  const int64_t idle = machine_at(3, p + Vec3{0, 0, -45});
  // Holds back the armed machine's shot so that the step shows movement alone.
  run.machines[size_t(armed)].fire_cooldown = 5.0f;
  step();
  // The speed grows with the distance beyond 26 m: 0.9 * (45 - 26) = 17.1, along +z towards the
  // crawler.
  EXPECT_NEAR(run.machines[size_t(armed)].velocity.z, 0.9f * (45 - 26), 0.01);  // closing in
  const Ghost_Machine& i = run.machines[size_t(idle)];
  // On patrol the velocity turns on a circle of 4 m/s at 0.4 rad/s. After one step the angle is
  // 0.4 / 60, as machine_at leaves the phase at its default.
  EXPECT_NEAR(i.velocity.x, 4.0f * std::sin(0.4f * (1.0f / 60)), 1e-4);
  EXPECT_NEAR(i.velocity.z, 4.0f * std::cos(0.4f * (1.0f / 60)), 1e-4);
}

TEST_F(Ghost_Fixture, Interact_At_The_Panel_Needs_Level_Four) {
  ride(5);
  silence_machines();
  run.ride_position = run.panel_point;
  const int64_t m = machine_at(2, run.panel_point + Vec3{0, 0, 10});
  Ghost_Ride_Input in;
  in.interact = true;
  run.host_level = 3;
  run.allowed.assign(run.allowed.size(), 1);  // keep the crawler at the panel
  EXPECT_EQ(step(in), Ghost_Outcome::None);
  EXPECT_TRUE(run.duel.active);  // a duel instead, with the machine in reach
  EXPECT_EQ(run.duel.target, m);

  // An active duel holds up the ride, so it must be cleared before interact can reach the panel.
  run.duel = Ghost_Duel{};
  run.host_level = 4;
  // Works the open boxes out again from level 4, replacing the hand-filled list. The panel's room
  // needs clearance 4 and is now open by the normal rule.
  ghost_refresh_allowed(run);
  run.ride_position = run.panel_point;
  EXPECT_EQ(step(in), Ghost_Outcome::Unsealed);
  EXPECT_EQ(result,
            R"({"t":"ghost_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"unsealed\",\"hops\":1,\"duration_s\":60}"})");
  EXPECT_FALSE(scene.bodies[1].sealed);
  EXPECT_EQ(events.toasts.back().text, "BAY DOORS OPEN - the facility is unsealed");
}

TEST_F(Ghost_Fixture, Duel_Takes_The_Nearest_Machine_Strictly_Within_Twenty_Five_Metres) {
  ride(5);
  silence_machines();
  const Vec3 p = run.ride_position;
  // Exactly at the limit of 25 m, which is already out of reach.
  machine_at(2, p + Vec3{0, 0, 25});
  Ghost_Ride_Input in;
  in.interact = true;
  step(in);
  EXPECT_FALSE(run.duel.active);
  run.machines.back().alive = false;
  const int64_t near = machine_at(2, run.ride_position + Vec3{0, 0, 24});
  // As near as the one before it. The earlier machine in the list wins a tie.
  machine_at(2, run.ride_position + Vec3{0, 0, -24});
  step(in);
  ASSERT_TRUE(run.duel.active);
  EXPECT_EQ(run.duel.target, near);
  EXPECT_EQ(run.duel.needed, 5);
  // The ride stands still while the duel runs.
  const Vec3 at = run.ride_position;
  const float grip = run.grip;
  Ghost_Ride_Input thrust;
  thrust.translation = Vec3{0, 0, -1};
  step(thrust);
  EXPECT_EQ(run.ride_position, at);
  EXPECT_EQ(run.grip, grip);
}

// ---- the duel

TEST(Ghost_Duel_Values, Levels_One_To_Six) {
  const struct {
    int64_t level, needed;
    float speed, width, period;
  } cases[] = {{1, 4, 1.2f, 0.27f, 2.22f}, {2, 5, 1.5f, 0.24f, 2.04f}, {3, 6, 1.8f, 0.21f, 1.86f},
               {4, 7, 2.1f, 0.18f, 1.68f}, {5, 8, 2.4f, 0.15f, 1.5f},   {6, 9, 2.7f, 0.12f, 1.32f}};
  for (const auto& c : cases) {
    EXPECT_EQ(duel_needed(c.level), c.needed);
    EXPECT_FLOAT_EQ(duel_speed(c.level), c.speed);
    EXPECT_FLOAT_EQ(duel_window_width(c.level), c.width);
    EXPECT_FLOAT_EQ(duel_pulse_period(c.level), c.period);
  }
}

// Opens a duel directly with duel_start, without the interact key or the search for the nearest
// machine, so a test can choose the opponent's level.
struct Duel_Fixture : Ghost_Fixture {
  int64_t target = 0;
  void start(int64_t level) {
    ride(5);
    silence_machines();
    target = machine_at(level, run.ride_position + Vec3{0, 0, 5});
    duel_start(run, target);
    events.clear();
  }
  Ghost_Outcome pulse_step(bool pulse) {
    Ghost_Ride_Input in;
    in.pulse = pulse;
    return step(in);
  }
};

TEST_F(Duel_Fixture, Start_Draws_A_Window_Inside_The_Track) {
  Pcg32 g;
  ride(5);
  silence_machines();
  target = machine_at(3, run.ride_position);
  // The generator has already been used to set up the machines, so reseeding would not match. A
  // copy taken just before the start replays the one draw for the window.
  g = run.generator;
  duel_start(run, target);
  const Ghost_Duel& d = run.duel;
  EXPECT_TRUE(d.active);
  EXPECT_EQ(d.needed, 6);
  EXPECT_EQ(d.carrier, 0.0f);
  EXPECT_EQ(d.carrier_direction, 1.0f);
  EXPECT_FLOAT_EQ(d.carrier_speed, 1.8f);
  EXPECT_FLOAT_EQ(d.pulse_timer, 1.86f);
  const float w = 0.3f - 0.03f * 3;
  // Keeps the centre at least 0.6 widths from both ends. With a width of 0.21 it lies between
  // 0.126 and 0.874, so the window spans 0.021 to 0.979 at the extremes.
  const float c = 0.6f * w + (1 - 1.2f * w) * g.unit();
  EXPECT_FLOAT_EQ(d.window_low, c - w / 2);
  EXPECT_FLOAT_EQ(d.window_high, c + w / 2);
  EXPECT_GE(d.window_low, 0.0f);
  EXPECT_LE(d.window_high, 1.0f);
}

TEST_F(Duel_Fixture, Carrier_Reflects_At_Both_Ends) {
  start(1);
  run.duel.carrier_speed = 1.2f;  // 0.02 a step
  // The step would reach 1.02; the overshoot of 0.02 is folded back to 0.98. At the low end 0.01 -
  // 0.02 = -0.01 becomes 0.01 in the same way, using the downward direction that this first bounce
  // left behind.
  run.duel.carrier = 1.0f;
  pulse_step(false);
  EXPECT_NEAR(run.duel.carrier, 0.98f, 1e-6);
  EXPECT_EQ(run.duel.carrier_direction, -1.0f);
  run.duel.carrier = 0.01f;
  pulse_step(false);
  EXPECT_NEAR(run.duel.carrier, 0.01f, 1e-6);
  EXPECT_EQ(run.duel.carrier_direction, 1.0f);
}

TEST_F(Duel_Fixture, Pulse_On_The_Window_Edge_Hits_And_Outside_Misses) {
  start(2);
  // The carrier moves before the pulse is scored, so the window has to begin at the position after
  // the next step.
  const float next = run.duel.carrier + run.duel.carrier_speed / 60.0f;
  run.duel.window_low = next;
  run.duel.window_high = next + 0.2f;
  pulse_step(true);
  EXPECT_EQ(run.duel.hits, 1);
  EXPECT_EQ(run.duel.misses, 0);
  EXPECT_TRUE(has_sound(events, Sfx::Beep, 0.6f));
  // A fresh window each pulse; then one well away from the carrier.
  run.duel.window_low = 0.9f;
  run.duel.window_high = 0.95f;
  events.clear();
  pulse_step(true);
  EXPECT_EQ(run.duel.misses, 1);
  EXPECT_TRUE(has_sound(events, Sfx::Deny, 0.4f));
}

TEST_F(Duel_Fixture, Level_Two_Needs_Five_And_Timeouts_Count_As_Misses) {
  start(2);
  int steps = 0;
  while (run.duel.active && steps < 2000) {
    pulse_step(false);
    ++steps;
  }
  // Five periods of 2.04 s run out: the duel is lost, grip pays 35.
  EXPECT_EQ(steps, 5 * 123);
  EXPECT_FALSE(run.duel.active);
  EXPECT_EQ(run.duel.misses, 5);
  // Exactly 100 - 35, because the usual drain of the ride stands still during a duel.
  EXPECT_EQ(run.grip, 65.0f);
  EXPECT_TRUE(has_sound(events, Sfx::Deny, 0.8f));
  EXPECT_EQ(events.toasts.back().text, "TRANSFER REFUSED - grip slipping");
  EXPECT_EQ(events.toasts.back().colour, 0xFF5078FFu);
  EXPECT_TRUE(run.machines[size_t(target)].alive);
}

TEST_F(Duel_Fixture, A_Lost_Duel_With_Little_Grip_Burns_The_Run) {
  start(1);
  run.grip = 30.0f;
  // A level 1 duel is lost at the fourth miss. The timer below has half a step left, so the
  // timeout adds that miss at once, and 30 - 35 leaves no grip.
  run.duel.misses = 3;
  run.duel.pulse_timer = 1.0f / 120;
  EXPECT_EQ(pulse_step(false), Ghost_Outcome::Burned);
  EXPECT_EQ(run.phase, Ghost_Phase::None);
}

TEST_F(Duel_Fixture, Win_Beats_Loss_In_One_Step) {
  start(1);
  run.duel.hits = 3;
  run.duel.misses = 3;
  run.duel.pulse_timer = 1.0f / 120;  // the timeout scores in this step too
  // The window covers the whole track, so the pulse is sure to hit wherever the carrier is.
  run.duel.window_low = 0.0f;
  run.duel.window_high = 1.0f;
  pulse_step(true);
  EXPECT_EQ(run.duel.hits, 4);
  EXPECT_EQ(run.duel.misses, 4);
  // Both scores reach the needed 4 in one step, and the win is checked before the loss.
  EXPECT_FALSE(run.duel.active);
  EXPECT_EQ(run.hops, 2);  // seized
  EXPECT_EQ(run.grip, 100.0f);
}

TEST_F(Duel_Fixture, Level_Four_Host_Has_Body_Eighty_Five_Every_Box_To_Four_And_Fires) {
  start(4);
  run.grip = 20.0f;
  // Level 4 needs 7 hits, so the next one wins.
  run.duel.hits = 6;
  run.duel.window_low = 0.0f;
  run.duel.window_high = 1.0f;
  const Vec3 at = run.machines[size_t(target)].position;
  pulse_step(true);
  EXPECT_EQ(run.host_level, 4);
  EXPECT_EQ(run.body, 85.0f);
  EXPECT_EQ(run.grip, 100.0f);
  EXPECT_EQ(run.hops, 2);
  EXPECT_EQ(run.ride_position, at);
  EXPECT_EQ(run.ride_velocity, Vec3{});
  // The seized machine is marked dead but not erased, which keeps the indices of the others valid.
  EXPECT_FALSE(run.machines[size_t(target)].alive);
  EXPECT_EQ(run.machines.size(), size_t(target) + 1);  // it stays in the list
  for (size_t i = 0; i < run.clearance.size(); ++i) EXPECT_EQ(run.allowed[i], run.clearance[i] <= 4 ? 1 : 0) << i;
  ASSERT_FALSE(events.toasts.empty());
  EXPECT_EQ(events.toasts.back().text, "HOST SEIZED: SECURITY DRONE");
  EXPECT_EQ(events.toasts.back().colour, 0xFF96DC96u);
  EXPECT_TRUE(has_sound(events, Sfx::Go, 0.7f));
  Ghost_Ride_Input fire;
  fire.fire_held = true;
  step(fire);
  EXPECT_EQ(run.ride_shots.size(), 1u);
}

TEST_F(Duel_Fixture, Four_Lines_Show_Target_Track_And_Scores) {
  start(2);
  Ghost_Duel& d = run.duel;
  // Eighths are exact in binary, so the character cells below do not depend on rounding.
  d.window_low = 0.25f;
  d.window_high = 0.375f;
  d.carrier = 0.5f;
  d.hits = 2;
  d.misses = 1;
  const std::array<std::string, 4> lines = duel_lines(run);
  EXPECT_EQ(lines[0], "SIGNAL DUEL vs LOADER");
  // The track has 41 cells, 0 to 40, and a position times 40 gives the cell. The window runs from
  // 10 to 15 with both ends included, which makes six marks, and the carrier at 0.5 is in cell 20.
  EXPECT_EQ(lines[1], "[" + std::string(10, '-') + std::string(6, '=') + std::string(4, '-') + "|" +
                          std::string(20, '-') + "]");
  EXPECT_EQ(lines[2], "YOU ##...   MURMUR #....");
  EXPECT_EQ(lines[3], "SPACE - pulse when the carrier rides the window");
  d.carrier = 1.0f;
  // Position 1.0 falls in the last cell, 40, which is character 41 after the opening bracket.
  EXPECT_EQ(duel_lines(run)[1].substr(41), "|]");
  // With Fire on another key the hint names that key.
  EXPECT_EQ(duel_lines(run, "Keypad 0")[3], "Keypad 0 - pulse when the carrier rides the window");
}

// ---- results

TEST(Ghost_Result_Text, Every_Outcome_Byte_For_Byte) {
  // The duration is rounded to whole seconds: 75.6 becomes 76, and 0.4 below becomes 0.
  EXPECT_EQ(client_msg_ghost_result("f", "decapitated", 4, 75.6),
            R"({"t":"ghost_result","data_json":"{\"facility\":\"f\",\"outcome\":\"decapitated\",\"hops\":4,\"duration_s\":76}"})");
  EXPECT_EQ(client_msg_ghost_result("f", "unsealed", 2, 0.4),
            R"({"t":"ghost_result","data_json":"{\"facility\":\"f\",\"outcome\":\"unsealed\",\"hops\":2,\"duration_s\":0}"})");
  EXPECT_EQ(client_msg_ghost_result("f", "burned", 1, 12.0),
            R"({"t":"ghost_result","data_json":"{\"facility\":\"f\",\"outcome\":\"burned\",\"hops\":1,\"duration_s\":12}"})");
  // Hops and duration are passed but left out of the text for died and aborted.
  EXPECT_EQ(client_msg_ghost_result("f", "died", 3, 9.0),
            R"({"t":"ghost_result","data_json":"{\"facility\":\"f\",\"outcome\":\"died\"}"})");
  EXPECT_EQ(client_msg_ghost_result("f", "aborted", 3, 9.0),
            R"({"t":"ghost_result","data_json":"{\"facility\":\"f\",\"outcome\":\"aborted\"}"})");
}

TEST(Ghost_Result_Text, Facility_Id_With_Quote_Backslash_And_Control_Parses_Back) {
  // The control character is added on its own because a hex escape takes every hex digit after it:
  // "\x01d" would be the single character 0x1d.
  const std::string id = std::string("a\"b\\c") + char(0x01) + "d";
  for (const char* outcome : {"decapitated", "unsealed", "burned", "died", "aborted"}) {
    const auto outer = nlohmann::json::parse(client_msg_ghost_result(id, outcome, 2, 5.0));
    EXPECT_EQ(outer.at("t"), "ghost_result");
    // The id is escaped twice, once for the inner object and once for the string that holds it, so
    // it must survive two parses.
    const auto inner = nlohmann::json::parse(outer.at("data_json").get<std::string>());
    EXPECT_EQ(inner.at("facility").get<std::string>(), id) << outcome;
    EXPECT_EQ(inner.at("outcome"), outcome);
  }
}

TEST_F(Ghost_Fixture, Abort_Sends_Facility_And_Outcome_In_Any_Phase) {
  for (int phase = 1; phase <= 3; ++phase) {
    ASSERT_TRUE(begin(offer_json(2, seed_with_rooms(5))));
    if (phase >= 2) run.phase = Ghost_Phase::Planted;
    // Linking starts from the planted phase set just above, the order in which a real approach
    // gets there.
    if (phase == 3) ghost_link(run, ship, events);
    events.clear();
    EXPECT_EQ(ghost_abort(run, events),
              R"({"t":"ghost_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"aborted\"}"})");
    EXPECT_EQ(run.phase, Ghost_Phase::None);
    ASSERT_EQ(events.toasts.size(), 1u);
    EXPECT_EQ(events.toasts[0].text, "GHOST RUN ABORTED");
    EXPECT_EQ(events.toasts[0].colour, 0xFF46AAFFu);
  }
}

// ---- drawing

struct Draw_Fixture : Ghost_Fixture {
  Renderer renderer;
  Render_Frame frame;
  Scene_Lighting lighting;
  Vec3i camera;
  Scene_Gpu meshes;

  Draw_Fixture() {
    meshes.cube_mesh.index_count = 36;
    meshes.small_sphere_mesh.index_count = 576;
  }
  // A riding run over `count` hand-made boxes in a row along x.
  void hand_level(size_t count) {
    ASSERT_TRUE(begin(offer_json(0)));
    // Set by hand in place of ghost_link, which would bring in a generated level and its machines.
    run.phase = Ghost_Phase::Riding;
    for (size_t i = 0; i < count; ++i)
      run.level.boxes.push_back(Dive_Box{{float(20 * i), 0, 0}, {float(20 * i + 10), 8, 30}});
    // Clearances must exist before the refresh below, which compares them with the host level.
    ghost_assign_clearance(run);
    run.host_level = 1;
    ghost_refresh_allowed(run);
    // Centre of box 0, (5, 4, 15) m, in millimetres. Light and model positions are relative to the
    // camera, so that box comes out at zero.
    camera = run.target + Vec3i{5000, 4000, 15000};
  }
  void draw() {
    // The draw calls append, so without this a second draw would be counted on top of the first.
    renderer.draws.clear();
    ghost_view_draw(run, renderer, frame, lighting, camera, meshes);
  }
};

TEST_F(Draw_Fixture, Two_Lights_For_One_Or_Two_Boxes_Sixteen_For_Forty) {
  for (size_t count : {size_t(1), size_t(2), size_t(40)}) {
    // hand_level adds to the existing boxes, so the level of the previous round has to go first.
    ghost_free(run);
    hand_level(count);
    draw();
    EXPECT_EQ(lighting.light_count, count == 40 ? 16 : 2) << count;
    EXPECT_FLOAT_EQ(lighting.ambient[2], 0.055f);
    EXPECT_FLOAT_EQ(lighting.sun_color[1], 0.26f);
    EXPECT_FLOAT_EQ(lighting.sun_intensity, 0.3f);
    EXPECT_EQ(lighting.lights[0].range, 110.0f);
    EXPECT_FLOAT_EQ(lighting.lights[0].colour[0], 0.8f);
    EXPECT_FLOAT_EQ(lighting.lights[0].intensity, 1.1f);
    EXPECT_FLOAT_EQ(lighting.lights[1].colour[2], 0.85f);
    EXPECT_FLOAT_EQ(lighting.lights[1].intensity, 0.7f);
    // Box 0's centre (5, 4, 15) is the camera's position.
    EXPECT_FLOAT_EQ(lighting.lights[1].position[0], 0.0f);
    EXPECT_FLOAT_EQ(lighting.lights[1].position[2], 0.0f);
    if (count == 40) {
      // Box 28 has its centre at x = 565, and the camera is at 5. This fits a light at every
      // second box from box 0, light n at box 2(n - 1), until the sixteen places are full.
      EXPECT_FLOAT_EQ(lighting.lights[15].position[0], 20.0f * 28);
    }
  }
}

TEST_F(Draw_Fixture, Only_The_Interior_Is_Drawn_And_Walls_Turn_Dark_Red_When_The_Level_Changes) {
  hand_level(9);  // clearances 1, 2, 1, 3, 1, 4, 1, 5, 1
  run.core_point = Vec3{100, 4, 15};
  run.has_panel = true;
  run.panel_point = Vec3{60, 2, 15};
  machine_at(2, Vec3{5, 4, 15});
  machine_at(5, Vec3{25, 4, 15});
  run.ride_shots.push_back(Dive_Shot{{5, 4, 10}, {}, 1.0f, true});
  draw();
  // 6 slabs a box, 4 ceiling strips, 3 a machine, panel 2, core 3, 1 shot: nothing else.
  ASSERT_EQ(renderer.draws.size(), 9u * 6 + 4 + 2 * 3 + 2 + 3 + 1);
  // A copy, because the next draw() clears the renderer's list.
  const std::vector<Mesh_Draw> before = renderer.draws;
  // Box 1 (clearance 2) is dark red at level 1, box 0 is not.
  EXPECT_FLOAT_EQ(before[6].tint.x, 0.3f);
  EXPECT_FLOAT_EQ(before[6].tint.y, 0.08f);
  EXPECT_FLOAT_EQ(before[0].tint.x, 0.15f);
  EXPECT_FLOAT_EQ(before[0].tint.z, 1.3f * 0.15f);
  // Ceiling strip of box 1 shows clearance 2; it follows box 1's slabs.
  EXPECT_FLOAT_EQ(before[12].tint.x, 0.4f + 0.6f * 0.4f);
  EXPECT_FLOAT_EQ(before[12].emissive_strength, 1.4f);

  run.host_level = 3;
  ghost_refresh_allowed(run);
  draw();
  ASSERT_EQ(renderer.draws.size(), before.size());
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    // Compares bytes, so the slightest change in tint or placement counts. It relies on both draws
    // listing the same parts in the same order.
    const bool same = std::memcmp(&before[i].tint, &renderer.draws[i].tint, sizeof(Vec4)) == 0 &&
                      std::memcmp(&before[i].model, &renderer.draws[i].model, sizeof(Mat4)) == 0;
    if (!same) ++changed;
  }
  // At level 3 the boxes with clearance 2 and 3 open, which is 2 * 6 slabs. Clearances 4 and 5
  // stay dark red, and the strips do not depend on the host level.
  EXPECT_EQ(changed, 12u);  // the slabs of boxes 1 and 3, and nothing else
}

TEST_F(Draw_Fixture, Approach_Draws_Defence_Shots_And_The_Planted_Transceiver) {
  ASSERT_TRUE(begin(offer_json(0)));
  // With the camera on the target, the translation in a model matrix equals the object's position
  // in metres from the target.
  camera = run.target;
  run.defence_shots.push_back(Dive_Shot{{1, 2, 3}, {}, 1.0f, false});
  ghost_approach_draw(run, renderer, frame, camera, meshes);
  ASSERT_EQ(renderer.draws.size(), 1u);
  EXPECT_FLOAT_EQ(renderer.draws[0].emissive_strength, 4.0f);
  EXPECT_FLOAT_EQ(renderer.draws[0].model.m[12], 1.0f);
  run.phase = Ghost_Phase::Planted;
  run.transceiver = Vec3{0, 480, 0};
  renderer.draws.clear();
  ghost_approach_draw(run, renderer, frame, camera, meshes);
  ASSERT_EQ(renderer.draws.size(), 2u);
  // Element 5 is the y scale, and 12 and 13 are the x and y translation, as the matrix is stored
  // column by column. The transceiver is drawn after the shots.
  EXPECT_FLOAT_EQ(renderer.draws[1].model.m[5], 8.0f);
  EXPECT_FLOAT_EQ(renderer.draws[1].model.m[13], 480.0f);
}

}  // namespace

}  // namespace ghost_test
}  // namespace
