// The race in the frame loop: the sounds it plays (heard through the audio
// engine on a loopback device), joining and ending, the race's world in the
// fixed steps, and the draw lists of the rings, rocks, racers and the other
// ships.
#include <AL/al.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/game_draw.h"
#include "view/activity_draw.h"
#include "view/ship_boxes.h"
#include "session/session_flight.h"
#include "game/game_shell.h"
#include "game/activity/game_race.h"
#include "game_session.h"
#include "net/net_link.h"
#include "render/renderer.h"
#include "test_support.h"
#include "audio/audio.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_race_test {

using json = nlohmann::json;
using testing_support::Log_Capture;

namespace {

// What one voice of the engine was asked to play.
struct Heard {
  Sfx sfx;
  float gain;
  bool positional;
  Vec3 at;
};

struct Loopback {
  Audio audio;
  Loopback() { audio_init(audio, 1.0f, 1.0f, Audio_Output::Loopback); }
  ~Loopback() { audio_destroy(audio); }
  // The voices started so far, in the order they were taken.
  std::vector<Heard> heard() {
    std::vector<Heard> out;
    for (const Audio_Voice& v : audio.voices) {
      if (!v.busy) continue;
      ALint buffer = 0, relative = 0;
      alGetSourcei(v.source, AL_BUFFER, &buffer);
      alGetSourcei(v.source, AL_SOURCE_RELATIVE, &relative);
      Heard h{Sfx::Ok, 0, relative == AL_FALSE, {}};
      alGetSourcef(v.source, AL_GAIN, &h.gain);
      alGetSource3f(v.source, AL_POSITION, &h.at.x, &h.at.y, &h.at.z);
      for (int i = 0; i < kSfxCount; ++i)
        if (audio.clips[size_t(i)].buffer == ALuint(buffer)) h.sfx = Sfx(i);
      out.push_back(h);
    }
    return out;
  }
};

Race_Ship racer(uint8_t id, int64_t rings) {
  Race_Ship s;
  s.racer_id = id;
  s.rings_passed = rings;
  return s;
}

std::string offer(int port, int rocks = 0, std::vector<double> rock_z = {}) {
  json o = {{"udp_port", port}, {"token", 77}, {"rid", 3}, {"origin_m", {1000, 0, 0}}, {"phase", 1},
            {"rings", {{{"c", {0, 0, -100}}, {"n", {0, 0, 1}}, {"r", 10}}}}};
  json list = json::array();
  for (int i = 0; i < rocks; ++i) list.push_back({{"pos_m", {50.0 * (i + 1), 0, 0}}, {"radius_m", 2}});
  for (double z : rock_z) list.push_back({{"pos_m", {0, 0, z}}, {"radius_m", 5}});
  o["rocks"] = list;
  return o.dump();
}

}  // namespace

// ---- sounds

TEST(RaceCues, CountdownBeepsOnEachChangeThenGoOnTheStart) {
  Loopback lb;
  ASSERT_TRUE(lb.audio.enabled);
  Race_Frame rf;
  rf.race.active = true;
  rf.race.phase = Race_Phase::Countdown;
  for (uint32_t c : {3u, 3u, 2u, 1u}) {
    rf.race.countdown = c;
    race_frame_cues(rf, lb.audio, Vec3i{});
  }
  std::vector<Heard> h = lb.heard();
  ASSERT_EQ(h.size(), 3u);
  for (const Heard& b : h) {
    EXPECT_EQ(b.sfx, Sfx::Beep);
    EXPECT_FLOAT_EQ(b.gain, 0.5f);
    EXPECT_FALSE(b.positional);
  }
  // Countdown to running: Go once, not again while running.
  rf.race.phase = Race_Phase::Running;
  rf.race.countdown = 0;
  race_frame_cues(rf, lb.audio, Vec3i{});
  race_frame_cues(rf, lb.audio, Vec3i{});
  h = lb.heard();
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[3].sfx, Sfx::Go);
  EXPECT_FLOAT_EQ(h[3].gain, 0.7f);
  EXPECT_FALSE(h[3].positional);
}

TEST(RaceCues, TwoRingsInOneFrameChimeOnceAtTheSecondRelativeToTheCamera) {
  Loopback lb;
  Race_Frame rf;
  Race& r = rf.race;
  r.active = true;
  r.phase = Race_Phase::Running;
  r.racer_id = 4;
  r.origin = Vec3i{1000000, 2000000, -3000000};
  r.rings = {{{0, 0, -100}, {0, 0, 1}, 10}, {{10, 20, -200}, {0, 0, 1}, 10}, {{0, 0, -300}, {0, 0, 1}, 10}};
  r.ships = {racer(9, 3), racer(4, 0)};
  const Vec3i camera{1005000, 2000000, -3100000};
  race_frame_cues(rf, lb.audio, camera);
  EXPECT_TRUE(lb.heard().empty());  // another racer's rings are not ours
  r.ships[1].rings_passed = 2;
  race_frame_cues(rf, lb.audio, camera);
  race_frame_cues(rf, lb.audio, camera);
  const std::vector<Heard> h = lb.heard();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].sfx, Sfx::Chime);
  EXPECT_FLOAT_EQ(h[0].gain, 0.9f);
  EXPECT_TRUE(h[0].positional);
  // Ring 1 at (1010, 2020, -3200) m; the camera at (1005, 2000, -3100) m.
  EXPECT_NEAR(h[0].at.x, 5.0f, 1e-3f);
  EXPECT_NEAR(h[0].at.y, 20.0f, 1e-3f);
  EXPECT_NEAR(h[0].at.z, -100.0f, 1e-3f);
}

TEST(RaceCues, RingsPassedAboveTheRingCountStaySilent) {
  Loopback lb;
  Race_Frame rf;
  rf.race.active = true;
  rf.race.phase = Race_Phase::Running;
  rf.race.racer_id = 1;
  rf.race.rings = {{{0, 0, -100}, {0, 0, 1}, 10}, {{0, 0, -200}, {0, 0, 1}, 10}};
  rf.race.ships = {racer(1, 255)};
  race_frame_cues(rf, lb.audio, Vec3i{});
  EXPECT_TRUE(lb.heard().empty());
  EXPECT_EQ(rf.last_rings, 255);
  // The race over: the frame state is back to no race.
  race_end(rf.race);
  race_frame_cues(rf, lb.audio, Vec3i{});
  EXPECT_EQ(rf.last_countdown, -1);
  EXPECT_EQ(rf.last_rings, 0);
  EXPECT_EQ(rf.last_phase, Race_Phase::Waiting);
}

// ---- joining and the events

TEST(RaceJoin, HostOfTheServerAddress) {
  const struct {
    const char* server;
    bool joins;
    const char* line;
  } cases[] = {
      {"1.2.3.4:8137", true, nullptr},
      {"127.0.0.1", true, nullptr},
      {"host", false, "udp: bad endpoint host:9100"},
      {"[::1]:8137", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Race_Frame rf;
    Link link;
    Ship_Def hull = ship_def_default();
    Ship_State ship;
    Cruise_State cruise;
    Log_Capture capture;
    const bool ok = race_frame_join(rf, c.server, offer(9100), {&hull, &ship, &cruise}, link, 1.0);
    if (!ok && std::string(c.server) == "[::1]:8137") {
      ship_def_destroy(hull);
      GTEST_SKIP() << "no IPv6 on this machine";
    }
    EXPECT_EQ(ok, c.joins);
    EXPECT_EQ(rf.race.active, c.joins);
    EXPECT_EQ(rf.physics.ready, c.joins);
    if (c.joins) {
      EXPECT_EQ(rf.race.udp.port, 9100);
      ASSERT_EQ(link.raised.toasts.size(), 2u);
      EXPECT_EQ(link.raised.toasts[0].text, "RACE JOINED - fly the rings!");
      EXPECT_EQ(link.raised.toasts[0].colour, 0xff96dc96u);
      EXPECT_EQ(link.raised.toasts[1].text, "COLLISION LIVE - mind the rocks");
    } else {
      EXPECT_EQ(capture.stderr_lines(), std::vector<std::string>{c.line});
      EXPECT_TRUE(link.raised.toasts.empty());
    }
    race_frame_end(rf);
    ship_def_destroy(hull);
  }
}

TEST(RaceJoin, EventsApplyRosterAndEndOnAResultWithOrWithoutAWorld) {
  for (bool world : {false, true}) {
    SCOPED_TRACE(world ? "with a world" : "without a world");
    Race_Frame rf;
    Link link;
    Ship_Def hull = ship_def_default();
    Ship_State ship;
    if (!world) physics_fault_for_tests = Physics_Fault::World_Create;
    ASSERT_TRUE(race_frame_join(rf, "127.0.0.1:1", offer(9101, 2), {&hull, &ship, nullptr}, link, 1.0));
    EXPECT_EQ(rf.physics.ready, world);
    EXPECT_EQ(race_physics_body_count(rf.physics), world ? 3 : 0);
    std::vector<Link_Race_Event> events = {
        {"race_roster", R"({"rid":5,"player":"Ana"})"},
        {"race_finish", "x"},
        {"race_result", R"({"winner":"Ana"})"},
        {"race_roster", R"({"rid":6,"player":"Bo"})"},
    };
    race_frame_events(rf, events, link, 2.0);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(rf.race.active);
    EXPECT_FALSE(rf.physics.ready);
    EXPECT_EQ(race_physics_body_count(rf.physics), 0);
    EXPECT_EQ(rf.physics.force_scale, 0.0f);
    EXPECT_EQ(link.raised.toasts.back().text, R"(RACE RESULT: {"winner":"Ana"})");
    EXPECT_EQ(link.raised.toasts.back().colour, 0xff96dc96u);
    ship_def_destroy(hull);
  }
}

// ---- the race in the frame loop on real rigid bodies

namespace {

struct Race_Session : testing_support::Game_Session {
  // In a system, flying without assist toward -z, 20 m/s.
  void in_flight() {
    start();
    enter(json{{"t", "welcome"}, {"system", "sys-race"}, {"manifest_json", R"({"schema":1,"name":"Lap",)"
                                                                           R"("star":{"radius_m":7e8,"color":[1,1,1]}})"},
               {"spawn_p", {5e11, 0, 0}}});
    settings_set_text(g.settings.server, g.settings.server_len, "127.0.0.1:8137");
  }
  void join(const std::string& text) {
    g.session.run.flight.assist = false;
    g.session.run.flight.throttle = 0;
    g.session.connection.link.told.race_view = text;
    frames();
  }
  std::string offer_here(int port, double rock_z) {
    json o = json::parse(offer(port, 0, {rock_z}));
    const Vec3i p = g.session.run.flight.ship.position;
    o["origin_m"] = {double(p.x) / 1000.0, double(p.y) / 1000.0, double(p.z) / 1000.0};
    return o.dump();
  }
  double z_from_origin() { return double(g.session.run.flight.ship.position.z - g.session.activity.race.race.origin.z) / 1000.0; }
};

using Race_Loop = testing_support::Game_Session_Test;

}  // namespace

TEST_F(Race_Loop, AReadyWorldFliesTheShipInPlaceOfTheShipStep) {
  Race_Session r;
  r.in_flight();
  r.g.session.run.flight.cruise.phase = Cruise_Phase::Charging;  // engaged between the join and the offer
  // The race's origin at the ship, a rock 30 m ahead; the body takes the
  // ship's velocity when it is made.
  r.g.session.run.flight.ship.velocity = Vec3{0, 0, -20};
  r.join(r.offer_here(9102, -30));
  ASSERT_TRUE(r.g.session.activity.race.race.active);
  ASSERT_TRUE(r.g.session.activity.race.physics.ready);
  EXPECT_EQ(r.g.session.run.flight.cruise.phase, Cruise_Phase::Off);
  EXPECT_FALSE(r.g.session.run.flight.flying);
  EXPECT_EQ(r.g.session.run.flight.input.external_accel, Vec3{});
  r.frames(int(3.0 / 0.016));
  // The box stopped at the rock and bounced back; the ship step would have
  // flown on through it.
  EXPECT_GT(r.z_from_origin(), -30.0 + 5.0 - 0.5);
  EXPECT_GT(r.g.session.run.flight.ship.velocity.z, 0.0f);
  EXPECT_FALSE(r.g.session.run.flight.flying);
}

TEST_F(Race_Loop, AFailedWorldFliesTheShipStepWithSceneCollisions) {
  Race_Session r;
  r.in_flight();
  physics_fault_for_tests = Physics_Fault::Global_Init;
  r.join(r.offer_here(9103, -30));
  ASSERT_TRUE(r.g.session.activity.race.race.active);
  EXPECT_FALSE(r.g.session.activity.race.physics.ready);
  EXPECT_TRUE(r.g.session.run.flight.flying);  // the collisions and touchdown of the normal flight
  r.g.session.run.flight.ship.velocity = Vec3{0, 0, -20};
  r.frames(int(3.0 / 0.016));
  EXPECT_LT(r.z_from_origin(), -50.0);
  EXPECT_NEAR(r.g.session.run.flight.ship.velocity.z, -20.0f, 0.5f);
}

TEST_F(Race_Loop, ASecondJoinReplacesTheFirstWorld) {
  Race_Session r;
  r.in_flight();
  r.join(offer(9104, 3));
  ASSERT_TRUE(r.g.session.activity.race.physics.ready);
  EXPECT_EQ(race_physics_body_count(r.g.session.activity.race.physics), 4);
  r.join(offer(9105, 1));
  ASSERT_TRUE(r.g.session.activity.race.physics.ready);
  EXPECT_EQ(race_physics_body_count(r.g.session.activity.race.physics), 2);
  EXPECT_EQ(r.g.session.activity.race.race.udp.port, 9105);
  EXPECT_TRUE(r.g.session.connection.link.told.race_view.empty());
  // A result ends it; EXIT TO LOGIN on a running one ends it too.
  r.g.session.connection.link.raised.race_events.push_back({"race_result", "P1"});
  r.frames();
  EXPECT_FALSE(r.g.session.activity.race.race.active);
  EXPECT_EQ(race_physics_body_count(r.g.session.activity.race.physics), 0);
  r.join(offer(9106, 1));
  ASSERT_TRUE(r.g.session.activity.race.race.active);
  game_end_activities(r.g);
  EXPECT_FALSE(r.g.session.activity.race.race.active);
  EXPECT_EQ(race_physics_body_count(r.g.session.activity.race.physics), 0);
}

// ---- drawing

namespace {

Vec3 translation(const Mesh_Draw& d) { return {d.model.m[12], d.model.m[13], d.model.m[14]}; }
float scale_x(const Mesh_Draw& d) { return length(Vec3{d.model.m[0], d.model.m[1], d.model.m[2]}); }

}  // namespace

TEST(RaceDraw, TwelveSpheresPerRingPassedNextAndLater) {
  Scene_Gpu scene;
  Ship_Def hull = ship_def_default();
  Race race;
  race.active = true;
  race.racer_id = 2;
  race.origin = Vec3i{1000000, 0, 0};
  race.rings = {{{0, 0, -100}, {0, 0, 1}, 10}, {{0, 0, -200}, {0, 0, 0}, 10}, {{0, 50, -300}, {0, 1, 0}, 20}};
  race.rocks = {{{5, 5, 5}, 3}};
  const struct {
    int64_t own;  // -1: the own racer not in the list
    int next;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    race.ships.clear();
    if (c.own >= 0) race.ships.push_back(racer(2, c.own));
    Renderer ren;
    Render_Frame f{};
    Camera cam;
    cam.position = Vec3i{1000000, 0, 0};
    race_draw(race, ren, f, cam, scene, hull, 10.0);
    ASSERT_EQ(ren.draws.size(), 3u * 12u + 1u);
    for (int i = 0; i < 3; ++i) {
      const float want_d = i == c.next ? 7.0f : 5.0f;
      const Vec4 want_tint = i < c.next ? Vec4{0.35f, 0.38f, 0.45f, 1} : i == c.next ? Vec4{0.3f, 1.0f, 0.45f, 1}
                                                                                       : Vec4{0.35f, 0.5f, 0.9f, 1};
      const float want_e = i < c.next ? 0.1f : i == c.next ? 2.5f : 0.8f;
      for (int k = 0; k < 12; ++k) {
        const Mesh_Draw& d = ren.draws[size_t(i * 12 + k)];
        ASSERT_NEAR(scale_x(d), want_d, 1e-4f) << i << " " << k;
        ASSERT_EQ(d.tint.y, want_tint.y);
        ASSERT_EQ(d.tint.z, want_tint.z);
        ASSERT_EQ(d.emissive_strength, want_e);
        ASSERT_EQ(d.metallic, 0.0f);
        ASSERT_EQ(d.roughness, 1.0f);
        // On the ring's circle, in its plane.
        const Vec3 p = translation(d);
        const Vec3 ctr = to_f32(race.rings[size_t(i)].c);
        ASSERT_NEAR(length(p - ctr), float(race.rings[size_t(i)].r), 2e-3f);
        const Vec3 axis = i == 2 ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
        ASSERT_NEAR(dot(p - ctr, axis), 0.0f, 2e-3f);
      }
    }
    // Ring 0's first sphere lies along e1 = (0,0,1) x (0,1,0) = (-1,0,0).
    EXPECT_NEAR(translation(ren.draws[0]).x, -10.0f, 1e-3f);
    EXPECT_NEAR(translation(ren.draws[3]).y, -10.0f, 1e-3f);  // 90 degrees: e2 = u x e1 = (0,-1,0)
    const Mesh_Draw& rock = ren.draws.back();
    EXPECT_NEAR(scale_x(rock), 6.0f, 1e-5f);
    EXPECT_NEAR(translation(rock).x, 5.0f, 1e-3f);
    EXPECT_EQ(rock.roughness, 0.95f);
    EXPECT_EQ(rock.tint.x, 0.42f);
  }
  ship_def_destroy(hull);
}

TEST(RaceDraw, RacersAThirtiethOfASecondBehind) {
  Race_Ship s;
  s.previous = {{0, 0, 0}, Quat{}, 10.0};
  s.current = {{10, 0, 0}, Quat{0, 0.70710678f, 0, 0.70710678f}, 10.1};
  // T = 10.1 - 1/30: two thirds of the way.
  Racer_Pose p = racer_pose(s, 10.1);
  EXPECT_NEAR(p.position.x, 10.0 * (0.1 - 1.0 / 30.0) / 0.1, 1e-9);
  EXPECT_NEAR(p.rotation.y, std::sin(0.5 * (kPi / 2) * (2.0 / 3.0)), 1e-4);
  // Clamped to the two samples.
  EXPECT_EQ(racer_pose(s, 9.0).position.x, 0.0);
  EXPECT_EQ(racer_pose(s, 20.0).position.x, 10.0);
  // Samples under 0.5 ms apart: the current one.
  s.current.time = 10.0004;
  EXPECT_EQ(racer_pose(s, 10.0).position.x, 10.0);
  s.current.time = 10.0006;
  EXPECT_EQ(racer_pose(s, 10.0).position.x, 0.0);

  // Drawn at that place, the own racer not at all.
  Scene_Gpu scene;
  Ship_Def hull = ship_def_default();
  Race race;
  race.active = true;
  race.racer_id = 1;
  race.origin = Vec3i{0, 0, 7000};
  Race_Ship own = racer(1, 0);
  Race_Ship other = racer(2, 0);
  other.previous = {{0, 0, 0}, Quat{}, 5.0};
  other.current = {{30, 0, 0}, Quat{}, 5.1};
  race.ships = {own, other};
  Renderer alone;
  Render_Frame f{};
  Camera cam;
  Ship_State at;
  at.position = Vec3i{20000, 0, 7000};
  draw_ship_boxes(alone, f, cam, hull, at, scene.cube_mesh, scene.sphere_mesh, scene.cylinder_mesh);
  Renderer ren;
  race_draw(race, ren, f, cam, scene, hull, 5.1);
  ASSERT_EQ(ren.draws.size(), alone.draws.size());
  for (size_t i = 0; i < ren.draws.size(); ++i) {
    EXPECT_NEAR(translation(ren.draws[i]).x, translation(alone.draws[i]).x, 2e-3f) << i;
    EXPECT_NEAR(translation(ren.draws[i]).z, translation(alone.draws[i]).z, 2e-3f) << i;
  }
  ship_def_destroy(hull);
}

TEST_F(Race_Loop, RosterNamedShipsAreHiddenOnlyDuringTheRace) {
  Race_Session r;
  r.in_flight();
  r.push({{"t", "snapshot"},
          {"tick", 3},
          {"ships",
           {{{"id", "a"}, {"name", "Ana"}, {"p", {5e11, 0, -60}}, {"q", {0, 0, 0, 1}}},
            {{"id", "b"}, {"name", "Anab"}, {"p", {5e11, 0, 60}}, {"q", {0, 0, 0, 1}}}}}});
  r.frames();
  ASSERT_EQ(r.g.session.connection.link.system.ships.size(), 2u);
  auto drawn = [&] {
    Renderer ren;
    Render_Frame f{};
    Camera cam;
    cam.position = Vec3i{500000000000000, 0, 0};
    activity_remote_ships_draw(r.g, ren, f, cam);
    return ren.draws.size();
  };
  const size_t both = drawn();
  ASSERT_GT(both, 0u);
  EXPECT_EQ(both % 2, 0u);
  r.g.session.activity.race.race.roster[4] = "Ana";  // a roster left from an ended race changes nothing
  EXPECT_EQ(drawn(), both);
  r.join(offer(9107));
  ASSERT_TRUE(r.g.session.activity.race.race.active);
  r.g.session.connection.link.raised.race_events.push_back({"race_roster", R"({"rid":4,"player":"Ana"})"});
  r.frames();
  EXPECT_EQ(drawn(), both / 2);
  r.g.session.connection.link.raised.race_events.push_back({"race_result", "done"});
  r.frames();
  EXPECT_EQ(drawn(), both);
}

}  // namespace game_race_test
}  // namespace
