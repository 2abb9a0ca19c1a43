// The windowed loop as a client of the game server, without a window and
// without sockets: server messages go straight into the link's inbox, as its
// reader thread would queue them, and the frames run at a steady 16 ms.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "flight/flight_landing.h"
#include "game/game_draw.h"
#include "game/game_hud.h"
#include "game/game_keys.h"
#include "game/game_link.h"
#include "game/game.h"
#include "session/session_world.h"
#include "game_session.h"
#include "link_test_support.h"
#include "net/net_link.h"
#include "render/renderer.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_link_test {

using json = nlohmann::json;
using testing_support::inbox_push;
using testing_support::Log_Capture;

namespace {

// A star, a spinning tilted gas planet, a fixed station and a machine site,
// far enough apart that no lock sphere reaches another body.
std::string manifest(const std::string& name = "Linkton") {
  return R"({"schema":1,"name":")" + name + R"(","star":{"radius_m":7e8,"color":[1,1,1]},)"
         R"("planets":[{"name":"Gale","type":"gas","orbit_m":1e11,"radius_m":1e7,"rot_hours":7,)"
         R"("tilt_rad":0.4,"tilt_lon_rad":1.1,"color":[1,1,1]}],)"
         R"("stations":[{"id":"st-1","name":"Port","pos_m":[2e11,0,0]}],)"
         R"("machine_sites":[{"id":"ms-1","kind":"depot","pos_m":[3e11,0,0],"state":"standing"}]})";
}

json welcome(const std::string& manifest_text = manifest()) {
  return {{"t", "welcome"}, {"system", "sys-link"}, {"manifest_json", manifest_text}};
}

json event(const std::string& kind, const json& data) {
  return {{"t", "event"}, {"kind", kind}, {"data_json", data.dump()}};
}

// The loop started online: the link is up (its inbox fed by the test, nothing
// sent), so no start-up scene exists until the server's manifest arrives.
struct Link_Rig : testing_support::Game_Session {
  using Game_Session::enter;
  void enter() { enter(welcome()); }
  Vec3i station_spawn() { return scene_place(body(Body_Kind::Station).position, Vec3d{0, 300, 2500}); }
};

using Online = testing_support::Game_Session_Test;

double quat_dot(Quat a, Quat b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w; }

}  // namespace

TEST_F(Online, AnOnlineStartWaitsAtTheOriginForTheServersSystem) {
  Link_Rig r;
  r.start();
  EXPECT_FALSE(r.g.session.run.scenes.scene_live);
  EXPECT_FALSE(r.g.session.run.scenes.demo_created);
  EXPECT_EQ(r.g.session.run.flight.ship.position, Vec3i{});
  r.frames(3);
  EXPECT_FALSE(r.g.session.run.scenes.scene_live);
}

// A welcome builds the scene; the ship goes to the default spawn, then to the
// server's pose when it is absolute (its rotation normalised, or the identity
// when too short to mean one).
TEST_F(Online, AWelcomeBuildsTheSceneAndPlacesTheShip) {
  struct Row {
    const char* what;
    json spawn_p, spawn_q;
    bool at_station;
    Vec3i position;
    Quat rotation;
  };
  const Row rows[] = {
      {"no spawn", nullptr, nullptr, true, {}, Quat{}},
      {"absolute", {4e11, 12.3456, -7.0009}, {0, 2, 0, 0}, false, {400000000000000, 12345, -7000}, Quat{0, 1, 0, 0}},
      {"short rotation", {4e11, 0, 0}, {0.2, 0.2, 0.2, 0.2}, false, {400000000000000, 0, 0}, Quat{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Link_Rig r;
    r.start();
    r.g.session.run.flight.throttle = 0;
    json m = welcome();
    if (!row.spawn_p.is_null()) m["spawn_p"] = row.spawn_p;
    if (!row.spawn_q.is_null()) m["spawn_q"] = row.spawn_q;
    r.push(m);
    // The step that builds the scene places the ship; look before any flying.
    game_link_update(r.g);
    ASSERT_TRUE(r.g.session.run.scenes.scene_live);
    const Vec3i want = row.at_station ? r.station_spawn() : row.position;
    EXPECT_EQ(r.g.session.run.flight.ship.position, want);
    EXPECT_EQ(r.g.session.run.flight.ship.orientation.y, row.rotation.y);
    EXPECT_EQ(r.g.session.run.flight.ship.orientation.w, row.rotation.w);
    EXPECT_EQ(r.g.session.run.flight.ship.velocity, Vec3{});
    EXPECT_EQ(r.g.camera.position, want);
    EXPECT_FALSE(r.g.session.connection.link.system.has_spawn);
    EXPECT_FALSE(r.g.session.system.pending.active);
    EXPECT_TRUE(r.g.session.connection.link.raised.coverage_new) << "the registry's coverage is folded into the new scene";
    EXPECT_TRUE(r.g.session.system.first_frame_pending);
    EXPECT_DOUBLE_EQ(r.g.session.connection.step.gate_cooldown_until, r.g.timing.frame_time + 6.0);
    EXPECT_EQ(r.scene().manifest.name, "Linkton");
  }
}

// A spawn relative to a body waits at the default spawn for the next world
// clock (or 2 s), then lands where the body stands at that time.
TEST_F(Online, AFrameRelativeSpawnWaitsForTheWorldClockOrTwoSeconds) {
  for (bool clock_message : {true, false}) {
    SCOPED_TRACE(clock_message ? "world clock" : "deadline");
    Link_Rig r;
    r.start();
    json m = welcome();
    m["spawn_p"] = {0, 0, 2.0e7};
    m["spawn_q"] = {0, 0, 0, 1};
    m["spawn_fr"] = "p0";
    r.push(m);
    r.frames();
    ASSERT_TRUE(r.g.session.run.scenes.scene_live);
    EXPECT_TRUE(r.g.session.system.pending.active);
    EXPECT_EQ(r.g.session.system.pending.frame, "p0");
    EXPECT_TRUE(r.g.session.connection.link.system.spawn_fr.empty()) << "the record took the frame text over";
    EXPECT_DOUBLE_EQ(r.g.session.system.pending.deadline, r.g.timing.frame_time + 2.0);
    const Vec3i waiting = r.station_spawn();
    EXPECT_LT(length(m_between(waiting, r.g.session.run.flight.ship.position)), 1.0);
    r.frames(10);
    EXPECT_TRUE(r.g.session.system.pending.active) << "nothing new yet";
    EXPECT_LT(length(m_between(waiting, r.g.session.run.flight.ship.position)), 1.0);

    Log_Capture log;
    if (clock_message) {
      r.push(event("world_clock", {{"game_ms", 1767225600000}, {"scale", 1.0}}));
      r.frames(2);  // applied by the link step; taken at the next frame's world step
    } else {
      r.frames(125 - 10 - 2);  // 1.968 s after the welcome
      EXPECT_TRUE(r.g.session.system.pending.active);
      r.frames(2);
    }
    ASSERT_FALSE(r.g.session.system.pending.active);
    EXPECT_TRUE(log.has(spdlog::level::info, "spawn: body-frame pose resolved against Gale"));
    const Scene_Body& planet = r.body(Body_Kind::Planet);
    const World_Pose want = body_pose_to_world(planet, Vec3d{0, 0, 2.0e7}, Quat{});
    EXPECT_LT(length(m_between(want.position, r.g.session.run.flight.ship.position)), 5.0);
  }
}

TEST_F(Online, AJumpReplacesTheSystemAndLetsGoOfItsBodies) {
  Link_Rig r;
  r.start();
  r.enter();
  r.g.session.run.flight.cruise.target = r.body_of(Body_Kind::Planet);
  r.push({{"t", "snapshot"}, {"tick", 3}, {"ships", {{{"id", "a"}, {"name", "Ana"}, {"fr", "s0"}}}}});
  r.frames(2);  // the mass lock's first update takes no time step: it locks at the second
  ASSERT_EQ(r.g.session.connection.link.system.ships.size(), 1u);
  EXPECT_EQ(r.g.session.run.flight.lock.reference, r.body_of(Body_Kind::Station));
  r.push({{"t", "jumped"}, {"system", "sys-two"}, {"manifest_json", manifest("Two")}});
  game_link_update(r.g);
  EXPECT_EQ(r.scene().manifest.name, "Two");
  EXPECT_EQ(r.g.session.run.flight.ship.position, r.station_spawn());
  EXPECT_EQ(r.g.session.run.flight.lock.reference, -1);
  EXPECT_EQ(r.g.session.run.flight.cruise.target, -1);
  EXPECT_TRUE(r.g.session.connection.link.system.ships.empty());
}

// A manifest that does not build leaves no scene, and nothing that indexed
// the old one's bodies; the frames go on, and a later manifest builds.
TEST_F(Online, AFailedBuildClearsEveryBodyIndexAndLeavesNoScene) {
  Link_Rig r;
  r.start();
  json m = welcome();
  m["spawn_p"] = {0, 0, 2.0e7};
  m["spawn_fr"] = "p0";
  r.enter(m);
  ASSERT_TRUE(r.g.session.system.pending.active);
  r.push({{"t", "snapshot"}, {"tick", 3}, {"ships", {{{"id", "a"}, {"name", "Ana"}, {"fr", "s0"}}}}});
  r.frames(2);  // the mass lock's first update takes no time step: it locks at the second
  ASSERT_TRUE(r.g.session.connection.link.system.ships[0].anchored);
  ASSERT_GE(r.g.session.run.flight.lock.reference, 0);
  r.g.session.run.flight.land.landed = true;
  r.g.session.run.flight.land.anchor.body = r.body_of(Body_Kind::Planet);
  r.g.session.run.flight.cruise.target = r.body_of(Body_Kind::Planet);
  r.g.session.system.dock_body = r.body_of(Body_Kind::Station);

  Log_Capture log;
  r.push({{"t", "jumped"}, {"system", "sys-bad"}, {"manifest_json", "{\"schema\":1,"}});
  r.push({{"t", "snapshot"}, {"tick", 4}, {"ships", {{{"id", "b"}, {"name", "Bo"}, {"fr", "s0"}}}}});
  r.frames();
  EXPECT_FALSE(r.g.session.run.scenes.scene_live);
  EXPECT_EQ(session_scene(r.g.session.run.scenes), nullptr);
  EXPECT_EQ(r.g.session.run.flight.lock.reference, -1);
  EXPECT_FALSE(r.g.session.run.flight.land.landed);
  EXPECT_EQ(r.g.session.run.flight.land.anchor.body, -1);
  EXPECT_EQ(r.g.session.run.flight.cruise.target, -1);
  EXPECT_FALSE(r.g.session.system.pending.active);
  EXPECT_EQ(r.g.session.system.dock_body, -1);
  ASSERT_EQ(r.g.session.connection.link.system.ships.size(), 1u);
  EXPECT_FALSE(r.g.session.connection.link.system.ships[0].anchored);
  EXPECT_EQ(r.g.session.connection.link.system.ships[0].anchor_index, -1);
  EXPECT_TRUE(session_link_colliders(r.g.session.connection, r.g.session.run.scenes).empty());
  EXPECT_EQ(log.count_containing("scene: built"), 0);
  r.frames(5);  // no scene to update, lock, collide with or report against
  EXPECT_FALSE(r.g.session.run.scenes.scene_live);
  EXPECT_TRUE(r.g.session.connection.step.report.fr.empty());

  r.push(welcome(manifest("Again")));
  r.frames();
  ASSERT_TRUE(r.g.session.run.scenes.scene_live);
  EXPECT_EQ(r.scene().manifest.name, "Again");
}

TEST_F(Online, ADestroyedSiteWaitsForASceneAndIsAppliedWhenOneLoads) {
  Link_Rig r;
  r.start();
  r.push(event("site_destroyed", {{"site", "ms-1"}, {"kind", "depot"}}));
  r.frames(3);
  EXPECT_EQ(r.g.session.connection.link.raised.destroyed_site, "ms-1");
  r.push(welcome());
  r.frames();
  ASSERT_TRUE(r.g.session.run.scenes.scene_live);
  r.frames();
  EXPECT_EQ(r.body(Body_Kind::Machine_Site).site_state, "destroyed");
  EXPECT_TRUE(r.g.session.connection.link.raised.destroyed_site.empty());
}

// What the "pos" report is built from: a station gives its code and the
// offset with an empty body block; a planet adds the pose in its turning
// frame; no reference body gives none of them.
TEST_F(Online, PositionReportInputsFollowTheReferenceBody) {
  Link_Rig r;
  r.start();
  r.enter();
  r.frames(2);  // the mass lock's first update takes no time step: it locks at the second
  // Beside the station: locked to it.
  ASSERT_EQ(r.g.session.run.flight.lock.reference, r.body_of(Body_Kind::Station));
  const Pos_Report& rep = r.g.session.connection.step.report;
  EXPECT_EQ(rep.fr, "s0");
  const Vec3d off = m_between(r.body(Body_Kind::Station).position, r.g.session.run.flight.ship.position);
  EXPECT_NEAR(rep.off.y, 300.0, 1.0);
  EXPECT_NEAR(rep.off.z, 2500.0, 1.0);
  EXPECT_NEAR(rep.off.x, off.x, 1.0);
  EXPECT_FALSE(rep.body.has);
  EXPECT_EQ(rep.body.bo[0], 0.0);
  EXPECT_EQ(rep.body.bo[1], 0.0);
  EXPECT_EQ(rep.body.bo[2], 0.0);

  // Near the planet, turned and landed: the body block gives back the ship's
  // world pose through the planet's turning frame.
  const Scene_Body& planet = r.body(Body_Kind::Planet);
  Ship_State ship;
  ship.position = scene_place(planet.position, Vec3d{1.2e7, -3.0e6, 4.5e6});
  ship.orientation = normalize(Quat{0.1f, 0.7f, -0.2f, 0.6f});
  Pos_Report p = pos_report_inputs(&r.scene(), r.body_of(Body_Kind::Planet), ship, true);
  EXPECT_EQ(p.fr, "p0");
  EXPECT_EQ(p.off, m_between(planet.position, ship.position));
  ASSERT_TRUE(p.body.has);
  EXPECT_TRUE(p.body.ld);
  const World_Pose back = body_pose_to_world(planet, Vec3d{p.body.bo[0], p.body.bo[1], p.body.bo[2]},
                                             Quat{p.body.bq[0], p.body.bq[1], p.body.bq[2], p.body.bq[3]});
  EXPECT_LT(length(m_between(back.position, ship.position)), 0.002);
  EXPECT_NEAR(std::abs(quat_dot(back.rotation, ship.orientation)), 1.0, 1e-6);
  // The body frame turns: the same world offset is not the body-fixed one.
  EXPECT_GT(length(Vec3d{p.body.bo[0], p.body.bo[1], p.body.bo[2]} - p.off), 1e5);

  // No reference body: nothing.
  for (int64_t ref : {int64_t(-1), int64_t(r.scene().bodies.size())}) {
    Pos_Report none = pos_report_inputs(&r.scene(), ref, ship, true);
    EXPECT_TRUE(none.fr.empty());
    EXPECT_EQ(none.off, Vec3d{});
    EXPECT_FALSE(none.body.has);
  }
  EXPECT_TRUE(pos_report_inputs(nullptr, 0, ship, false).fr.empty());
}

// A refused login or a closed session: the status line (cut to 127 bytes),
// the link ended, the menu open; the scene stays and flies offline.
TEST_F(Online, ASessionOutcomeEndsTheLinkAndOpensTheLoginPage) {
  const std::string long_msg(186, 'x');
  struct Row {
    const char* what;
    json message;
    std::string status;
  };
  const Row rows[] = {
      {"login refused", {{"t", "verdict"}, {"action", "hello"}, {"ok", false}, {"msg", long_msg}},
       ("LOGIN FAILED: " + long_msg).substr(0, 127)},
      {"session closed", event("session_closed", {{"code", "SESSION_SUPERSEDED"}}),
       "SIGNED IN FROM ANOTHER COMPUTER - this session ended"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Link_Rig r;
    r.start();
    r.enter();
    r.push({{"t", "snapshot"}, {"tick", 3}, {"ships", {{{"id", "a"}, {"name", "Ana"}, {"fr", "s0"}}}}});
    r.frames();
    ASSERT_TRUE(game_link_up(r.g));
    ASSERT_FALSE(r.g.shell.open);
    r.push(row.message);
    game_link_update(r.g);
    EXPECT_FALSE(r.g.session.connection.step.link_ok);
    EXPECT_EQ(shell_status(r.g.shell), row.status);
    EXPECT_EQ(r.g.shell.page, kShellLogin);
    EXPECT_EQ(r.g.shell.focus, 2);
    EXPECT_FALSE(r.g.shell.in_game);
    EXPECT_LE(r.g.shell.status_len, 127);
    EXPECT_TRUE(r.g.shell.open);
    EXPECT_FALSE(game_link_up(r.g));
    EXPECT_TRUE(r.g.session.connection.link.conn.login_error.empty());
    EXPECT_TRUE(r.g.session.connection.link.conn.session_closed.empty());
    EXPECT_TRUE(r.g.session.connection.link.system.ships.empty());
    // The next frames: the scene is still loaded, offline.
    r.frames(3);
    EXPECT_TRUE(r.g.session.connection.step.link_ok);
    EXPECT_TRUE(r.g.session.run.scenes.scene_live);
    EXPECT_FALSE(game_link_up(r.g));
  }
  EXPECT_EQ(rows[0].status.size(), 127u);
}

TEST_F(Online, ANewSystemNameRenamesTheLoadedScene) {
  Link_Rig r;
  r.start();
  r.enter();
  r.push(event("system_renamed", {{"name", "Brightwater"}}));
  r.frames();
  EXPECT_EQ(r.scene().manifest.name, "Brightwater");
  EXPECT_TRUE(r.g.session.connection.link.raised.system_name.empty());
}

// The loadout sets the top speed and the grips; the core warning is shown once
// per dip below 10 %.
TEST_F(Online, LoadoutSetsTopSpeedGripsAndLatchesTheCoreWarning) {
  Link_Rig r;
  r.start();
  r.enter();
  r.frames(3);  // the gear and the lock have had their say
  const double grips_before = landing_grips_rating;
  struct Step {
    double core;
    bool toast;
  } steps[] = {{0.05, true}, {0.04, false}, {0.2, false}, {0.07, true}, {0.0, false}, {0.099, true}};
  float speed = 200.0f;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.core);
    const uint64_t before = r.g.session.connection.link.raised.toasts_raised;
    r.push({{"t", "loadout"},
          {"data_json", json({{"max_speed", speed}, {"grav_rating_g", 1.5}, {"core_frac", s.core}}).dump()}});
    r.frames();
    EXPECT_FALSE(r.g.session.connection.link.raised.has_loadout);
    EXPECT_FLOAT_EQ(r.g.session.run.flight.tuning.max_speed, speed);
    EXPECT_DOUBLE_EQ(landing_grips_rating, 1.5);
    ASSERT_EQ(r.g.session.connection.link.raised.toasts_raised - before, s.toast ? 1u : 0u);
    if (s.toast) {
      char want[64];
      std::snprintf(want, sizeof want, "CORE %.0f%% - recore at a yard", s.core * 100);
      EXPECT_EQ(r.g.session.connection.link.raised.toasts.back().text, want);
      EXPECT_EQ(r.g.session.connection.link.raised.toasts.back().colour, 0xff5ac8ffu);
    }
    speed += 10;
  }
  // A loadout without a top speed keeps the one set.
  r.push({{"t", "loadout"}, {"data_json", R"({"grav_rating_g":0})"}});
  r.frames();
  EXPECT_FLOAT_EQ(r.g.session.run.flight.tuning.max_speed, speed - 10);
  landing_grips_rating = grips_before;
}

TEST_F(Online, ARespawnPutsTheShipBackBesideTheStationAtRest) {
  Link_Rig r;
  r.start();
  r.enter();
  const Scene_Body& planet = r.body(Body_Kind::Planet);
  r.g.session.run.flight.ship.position = scene_place(planet.position, Vec3d{0, 2e7, 0});
  r.g.session.run.flight.ship.velocity = Vec3{30, 0, 0};
  r.g.session.run.flight.ship.orientation = normalize(Quat{0, 1, 0, 1});
  r.g.session.run.flight.land.landed = true;
  r.g.session.run.flight.land.anchor.body = r.body_of(Body_Kind::Planet);
  r.push(event("destroyed", {{"by", "x"}}));
  r.frames();
  EXPECT_FALSE(r.g.session.connection.link.raised.respawned);
  EXPECT_TRUE(r.g.session.connection.link.system.docked);
  EXPECT_FALSE(r.g.session.run.flight.land.landed) << "not carried back to the ground";
  EXPECT_EQ(r.g.session.run.flight.ship.position, r.station_spawn());
  EXPECT_EQ(r.g.session.run.flight.ship.velocity, Vec3{});
  EXPECT_EQ(r.g.session.run.flight.ship.orientation.w, 1.0f);
}

TEST_F(Online, ThreeCuesInOneFramePlayInQueueOrder) {
  Link_Rig r;
  r.start();
  r.enter();
  r.push({{"t", "verdict"}, {"action", "buy"}, {"ok", false}, {"msg", "no"}});  // Deny
  r.push(event("attacked", json::object()));                                     // Alarm
  r.push(event("site_destroyed", {{"site", "zz"}}));                             // Go
  game_link_update(r.g);
  session_link_cues(r.g.session.run, r.g.session.connection, r.g.session.run.events);
  ASSERT_EQ(r.g.session.run.events.sounds.size(), 3u);
  const Sfx want[] = {Sfx::Deny, Sfx::Alarm, Sfx::Go};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.g.session.run.events.sounds[i].sfx, want[i]);
    EXPECT_FLOAT_EQ(r.g.session.run.events.sounds[i].volume, 0.5f);
  }
  EXPECT_TRUE(r.g.session.connection.link.raised.sfx_cues.empty());
  r.g.session.run.events.clear();
  session_link_cues(r.g.session.run, r.g.session.connection, r.g.session.run.events);
  EXPECT_TRUE(r.g.session.run.events.sounds.empty()) << "each cue once";
}

// The link step that ends the link keeps what the link raised in its last
// frame: the sound of a refused login or of a closed session is heard, and
// a lost link's toast is shown, with a cue that came just before the loss.
TEST_F(Online, WhatTheLastFrameOfALinkRaisedIsHeardAndShown) {
  struct Row {
    const char* name;
    json last;
    bool lost;
    Sfx sound;
    bool toast;  // "LINK LOST"
  };
  const Row rows[] = {
      {"login refused", {{"t", "verdict"}, {"action", "hello"}, {"ok", false}, {"code", "BAD_CREDENTIALS"}}, false,
       Sfx::Deny, false},
      {"session closed", event("session_closed", json::object()), false, Sfx::Alarm, false},
      {"link lost", {{"t", "verdict"}, {"action", "buy"}, {"ok", false}, {"msg", "no"}}, true, Sfx::Deny, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Link_Rig r;
    r.start();
    r.enter();
    r.push(row.last);
    if (row.lost) {
      std::lock_guard<std::mutex> hold(r.g.session.connection.link.conn.ws.lock);
      r.g.session.connection.link.conn.ws.closed = true;
    }
    r.g.session.run.events.clear();
    game_link_update(r.g);
    EXPECT_FALSE(game_link_up(r.g));
    session_link_cues(r.g.session.run, r.g.session.connection, r.g.session.run.events);
    std::vector<Sfx> heard;
    for (const auto& sound : r.g.session.run.events.sounds) heard.push_back(sound.sfx);
    EXPECT_EQ(heard, std::vector<Sfx>{row.sound});
    const std::vector<Toast>& toasts = r.g.session.connection.link.raised.toasts;
    const auto lost = std::count_if(toasts.begin(), toasts.end(), [](const Toast& t) { return t.text == "LINK LOST"; });
    EXPECT_EQ(lost, row.toast ? 1 : 0);
    EXPECT_EQ(r.g.shell.open, !row.lost) << "the login page, or flight";
  }
}

// The alarm sounds when police presence appears in a snapshot carrying a law
// state; a snapshot without one leaves the latch as it was.
TEST_F(Online, PoliceAlarmSoundsOncePerArrival) {
  Link_Rig r;
  r.start();
  r.enter();
  struct Step {
    const char* what;
    json law;
    bool alarm;
  } steps[] = {
      {"police", {{"mode", "patrol"}, {"police_eta_s", 30}}, true},
      {"still police", {{"mode", "patrol"}, {"police_eta_s", 20}}, false},
      {"no law state", {{"police_eta_s", 10}}, false},
      {"gone", {{"mode", "patrol"}}, false},
      {"no law state, no police", json::object(), false},
      {"back", {{"mode", "patrol"}, {"police_eta_s", 30}}, true},
  };
  uint64_t tick_no = 10;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    r.push({{"t", "snapshot"}, {"tick", tick_no++}, {"law", s.law}});
    game_link_update(r.g);
    r.g.session.run.events.clear();
    session_link_cues(r.g.session.run, r.g.session.connection, r.g.session.run.events);
    ASSERT_EQ(r.g.session.run.events.sounds.size(), s.alarm ? 1u : 0u);
    if (s.alarm) {
      EXPECT_EQ(r.g.session.run.events.sounds[0].sfx, Sfx::Alarm);
      EXPECT_FLOAT_EQ(r.g.session.run.events.sounds[0].volume, 0.6f);
    }
  }
  r.g.session.run.events.clear();
}

// Other ships: tied to the station they fly at, drawn as boxes at their poses,
// and solid unless docked.
TEST_F(Online, RemoteShipsAreAnchoredDrawnAndCollidedWithUnlessDocked) {
  Link_Rig r;
  r.start();
  json m = welcome();
  m["spawn_p"] = {5e11, 0, 0};
  r.enter(m);
  r.push({{"t", "snapshot"},
        {"tick", 3},
        {"ships",
         {{{"id", "a"}, {"name", "Ana"}, {"q", {0, 0, 0, 1}}, {"fr", "s0"}, {"off", {100, 0, 0}}},
          {{"id", "b"}, {"name", "Bo"}, {"p", {5e11, 0, -60}}, {"q", {0, 0, 0, 1}}},
          {{"id", "c"}, {"name", "Cy"}, {"p", {5e11, 0, 60}}, {"q", {0, 0, 0, 1}}, {"docked", true}}}}});
  r.frames();
  ASSERT_EQ(r.g.session.connection.link.system.ships.size(), 3u);
  const Remote_Ship& ana = r.g.session.connection.link.system.ships[0];
  EXPECT_TRUE(ana.anchored);
  EXPECT_EQ(ana.anchor_index, r.body_of(Body_Kind::Station));
  EXPECT_EQ(ana.anchor_pos, r.body(Body_Kind::Station).position);
  EXPECT_FALSE(r.g.session.connection.link.system.ships[1].anchored);

  std::span<const Collider_Ship> solid = session_link_colliders(r.g.session.connection, r.g.session.run.scenes);
  ASSERT_EQ(solid.size(), 2u);
  EXPECT_EQ(solid[0].name, "Ana");
  EXPECT_EQ(solid[0].position, scene_place(r.body(Body_Kind::Station).position, Vec3d{100, 0, 0}));
  EXPECT_EQ(solid[1].name, "Bo");
  EXPECT_EQ(solid[1].position, (Vec3i{500000000000000, 0, -60000}));

  // Drawn: hull, canopy and two nacelles each, the hull 0.4 m behind the pose.
  Renderer ren;
  Render_Frame f{};
  Camera cam;
  cam.position = Vec3i{500000000000000, 0, 0};
  activity_remote_ships_draw(r.g, ren, f, cam);
  ASSERT_EQ(ren.draws.size(), 12u);
  EXPECT_NEAR(ren.draws[4].model.m[14], -60.0f + 0.4f, 1e-3f);
  EXPECT_NEAR(ren.draws[8].model.m[14], 60.0f + 0.4f, 1e-3f);
  EXPECT_NEAR(ren.draws[0].model.m[12], float(m_between(cam.position, solid[0].position).x), 1.0f);
  // Not with the map open.
  r.g.map_open = true;
  Renderer r2;
  activity_remote_ships_draw(r.g, r2, f, cam);
  EXPECT_TRUE(r2.draws.empty());
  r.g.map_open = false;

  // Flown at 70 m/s without assist: Bo (60 m ahead) stops the ship at its
  // 12 m sphere plus the skin; Cy (60 m behind, docked) lets it through.
  for (int dir : {-1, 1}) {
    SCOPED_TRACE(dir < 0 ? "toward Bo" : "through Cy");
    r.g.session.run.flight.assist = false;
    r.g.session.run.flight.throttle = 0;
    r.g.session.run.flight.ship = Ship_State{};
    r.g.session.run.flight.ship.position = Vec3i{500000000000000, 0, 0};
    r.g.session.run.flight.ship.velocity = Vec3{0, 0, 70.0f * float(dir)};
    const uint64_t toasts_before = r.g.session.connection.link.raised.toasts_raised;
    r.frames(int(2.5 / 0.016));
    const double z = double(r.g.session.run.flight.ship.position.z) / 1000.0;
    if (dir < 0) {
      EXPECT_NEAR(z, -60.0 + 1.002 * 20.0, 0.05);
      ASSERT_EQ(r.g.session.connection.link.raised.toasts_raised - toasts_before, 1u);
      EXPECT_EQ(r.g.session.connection.link.raised.toasts.back().text, "COLLISION: Bo");
    } else {
      EXPECT_GT(z, 150.0);
      EXPECT_EQ(r.g.session.connection.link.raised.toasts_raised, toasts_before);
    }
  }
}

// Every other ship's pose is worked out once a frame at the frame clock,
// and the colliders, the HUD's markers, the cockpit, the ship drawing and
// the attack key all read that list: a pose changed in it is what each of
// them uses, until the next frame works the list out again.
TEST_F(Online, RemoteShipPosesAreWorkedOutOncePerFrameAndRead) {
  testing_support::Peer_Session r;
  r.enter_system("sys-link", json::parse(manifest()));
  Game& g = r.g;
  g.session.run.flight.ship.position = Vec3i{500000000000000, 0, 0};
  r.push({{"t", "snapshot"},
          {"tick", 3},
          {"ships",
           {{{"id", "a"}, {"name", "Ana"}, {"q", {0, 0, 0, 1}}, {"fr", "s0"}, {"off", {100, 0, 0}}},
            {{"id", "b"}, {"name", "Bo"}, {"p", {5e11, 0, -50000}}, {"q", {0, 0, 0, 1}}},
            {{"id", "c"}, {"name", "Cy"}, {"p", {5e11, 0, 60000}}, {"q", {0, 0, 0, 1}}, {"docked", true}}}}});
  r.frames(2);
  const std::vector<Remote_Pose>& poses = g.session.connection.remote_poses;
  ASSERT_EQ(g.session.connection.link.system.ships.size(), 3u);
  ASSERT_EQ(poses.size(), 3u);
  for (size_t i = 0; i < poses.size(); ++i) {
    SCOPED_TRACE(i);
    const Remote_Ship& s = g.session.connection.link.system.ships[i];
    const World_Pose want = remote_ship_pose(s, g.timing.frame_time, r.scene().bodies);
    EXPECT_EQ(poses[i].id, s.id);
    EXPECT_EQ(poses[i].name, s.name);
    EXPECT_EQ(poses[i].docked, s.docked);
    EXPECT_EQ(poses[i].position, want.position);
    EXPECT_EQ(quat_dot(poses[i].rotation, want.rotation), 1.0);
  }
  EXPECT_EQ(poses[0].position, scene_place(r.body(Body_Kind::Station).position, Vec3d{100, 0, 0}));

  // Bo moved in the list only: 80 m ahead instead of 50 km.
  const Vec3i shown = Vec3i{500000000000000, 0, -80000};
  g.session.connection.remote_poses[1].position = shown;

  const std::span<const Collider_Ship> solid = session_link_colliders(g.session.connection, g.session.run.scenes);
  ASSERT_EQ(solid.size(), 2u);
  EXPECT_EQ(solid[1].name, "Bo");
  EXPECT_EQ(solid[1].position, shown);

  // The HUD marks the ships from the list itself.
  game_hud_draw(g);
  ASSERT_EQ(g.session.connection.remote_poses.size(), 3u);
  EXPECT_EQ(g.session.connection.remote_poses[1].position, shown);
  EXPECT_TRUE(g.session.connection.remote_poses[2].docked);

  Cockpit_View v;
  game_cockpit_fill(g, v);
  ASSERT_EQ(v.ships.size(), 3u);
  EXPECT_EQ(v.ships[1].position, shown);

  // Drawn: four parts a ship, Bo's hull 0.4 m behind its pose.
  Renderer ren;
  Render_Frame f{};
  Camera cam;
  cam.position = g.session.run.flight.ship.position;
  activity_remote_ships_draw(g, ren, f, cam);
  ASSERT_EQ(ren.draws.size(), 12u);
  EXPECT_NEAR(ren.draws[4].model.m[14], -80.0f + 0.4f, 1e-3f);

  // The attack key finds Bo in range where the list shows it.
  key_command(g, SDL_SCANCODE_K, SDLK_k);
  EXPECT_EQ(r.sent(), (std::vector<std::string>{R"({"t":"attack","victim":"b"})"}));

  // The next frame works the list out again.
  r.frames();
  EXPECT_EQ(poses[1].position,
            remote_ship_pose(g.session.connection.link.system.ships[1], g.timing.frame_time, r.scene().bodies).position);
  EXPECT_EQ(poses[1].position, (Vec3i{500000000000000, 0, -50000000}));
}

TEST_F(Online, ToastsAreTheLinksAndExpireOffline) {
  Link_Rig r;
  r.start(false);
  ASSERT_TRUE(r.g.session.run.scenes.demo_created);
  r.frames();
  game_toast(r.g, "HELLO", 0xff00ff00u);
  ASSERT_EQ(r.g.session.connection.link.raised.toasts.size(), 1u);
  EXPECT_EQ(r.g.session.connection.link.raised.toasts[0].text, "HELLO");
  EXPECT_DOUBLE_EQ(r.g.session.connection.link.raised.toasts[0].expires, r.g.timing.frame_time + 6.0);
  r.frames(int(5.9 / 0.016));
  EXPECT_EQ(r.g.session.connection.link.raised.toasts.size(), 1u);
  r.frames(int(0.2 / 0.016));
  EXPECT_TRUE(r.g.session.connection.link.raised.toasts.empty());
}

TEST_F(Online, AScriptedRunLogsTheLinksToastsToo) {
  testing_support::Temp_Dir dir;
  Link_Rig r;
  r.app.script = dir.write("run.txt", "0 key o\n");
  r.start();
  Log_Capture log;
  r.frames();  // the script loads and presses the orbit-lines key
  r.push(welcome());
  r.frames(2);
  std::vector<std::string> toasts;
  for (const std::string& l : log.stderr_lines())
    if (l.rfind("script: toast ", 0) == 0) toasts.push_back(l.substr(14));
  ASSERT_GE(toasts.size(), 2u);
  EXPECT_EQ(toasts[0], "ORBIT LINES OFF");
  EXPECT_EQ(toasts[1], "ENTERED sys-link");
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "ENTERED sys-link"), 1);
}

TEST(LinkConnect, StatusTextsForTheLoginPage) {
  EXPECT_EQ(connect_status_text("10.0.0.1:8137", ""), "CANNOT REACH 10.0.0.1:8137");
  EXPECT_EQ(connect_status_text("10.0.0.1:8137", "DIAL FAILED"), "CANNOT REACH 10.0.0.1:8137 - DIAL FAILED");
  const std::string server(63, 's');
  const std::string long_error = "TIMED OUT - server unreachable (tailnet grant for tcp 8137?)";
  const std::string full = "CANNOT REACH " + server + " - " + long_error;
  ASSERT_GT(full.size(), 127u);
  EXPECT_EQ(connect_status_text(server, long_error), full.substr(0, 127));
}

// The login page's connect takes the settings' pilot and server; a server
// address that cannot be used fails at once, without the password in any log.
TEST(LinkConnect, ConnectUsesTheSettingsAndReportsTheAddress) {
  Game g;
  App app;
  app.mode = "open";
  g.app = &app;
  g.settings = settings_defaults();
  settings_set_text(g.settings.server, g.settings.server_len, "127.0.0.1:99999");
  Log_Capture log;
  EXPECT_EQ(game_link_connect(g, "hunter2-secret"), "CANNOT REACH 127.0.0.1:99999 - BAD ADDRESS - use host:port");
  EXPECT_FALSE(game_link_up(g));
  for (const auto& e : log.logs()) EXPECT_EQ(e.text.find("hunter2"), std::string::npos) << e.text;
  for (const auto& l : log.stderr_lines()) EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
  link_destroy(g.session.connection.link);
}

// A server text the connect cannot use says why on the login page: one
// that does not split into host and port, as one whose dial fails. (None of
// them reaches the network.)
TEST(LinkConnect, AnAddressThatCannotBeUsedSaysWhy) {
  struct Row {
    const char* server;
    const char* reason;
  };
  const Row rows[] = {
      {"127.0.0.1:", "BAD ADDRESS - use host:port"},
      {"127.0.0.1:65536", "BAD ADDRESS - use host:port"},
      {"127.0.0.1:81a", "BAD ADDRESS - use host:port"},
      {"127.0.0.1:-1", "BAD ADDRESS - use host:port"},
      {"[::1]:", "BAD ADDRESS - use host:port"},
      {"::1]:8137", "BAD ADDRESS - use host:port"},
      {"127.0.0.1", "DIAL FAILED"},  // no port at all: the dial needs one
      {"[::1]", "CANNOT RESOLVE HOST"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.server);
    Game g;
    App app;
    g.app = &app;
    g.settings = settings_defaults();
    settings_set_text(g.settings.server, g.settings.server_len, r.server);
    settings_set_text(g.settings.player, g.settings.player_len, "Ana");
    Log_Capture log;
    EXPECT_EQ(game_link_connect(g, ""), std::string("CANNOT REACH ") + r.server + " - " + r.reason);
    EXPECT_FALSE(game_link_up(g));
    link_destroy(g.session.connection.link);
  }
}

}  // namespace game_link_test
}  // namespace
