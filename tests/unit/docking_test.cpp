// Docking against a recording peer: the request texts of the station window,
// the station a docked ship is held to while it orbits, the views and the
// survey asked for on the first docked frame, and jump gates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/activity/game_station.h"
#include "session/session_dock.h"
#include "game_session.h"
#include "link_test_support.h"
#include "net/dock.h"
#include "net/net_link.h"
#include "world/scene_coverage.h"
#include "world/scene_frames.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace docking_test {

using json = nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A planet on a ten-minute year with a station riding it (the spawn point's
// station), a still station far out, and two gates side by side (the first without a target) and one
// more beyond.
const char* kPortsJson = R"({"schema":1,"name":"Ports",
  "star":{"class":"G","radius_m":696000000,"color":[1,1,1]},
  "planets":[{"name":"Runner","type":"rock","orbit_m":1.5e11,"phase_rad":0.3,
    "period_s":600,"rot_hours":24,"radius_m":1000000,"terrain_seed":4,"color":[0.5,0.5,0.5]}],
  "stations":[{"id":"st-run","name":"Run Port","pos_m":[0,0,0],
               "anchor":{"set":true,"planet":0,"track":true,"nu_off":0.0001,"y_off":0}},
              {"id":"st-far","name":"Far Port","pos_m":[0,4e11,0]}],
  "gates":[{"to_system":"","to_name":"Dead Gate","pos_m":[0,0,-3e11]},
           {"to_system":"north","to_name":"North Gate","pos_m":[100,0,-3e11]},
           {"to_system":"south","to_name":"South Gate","pos_m":[-100,0,-3e11]}]})";

struct Dock_Rig : testing_support::Game_Session {
  testing_support::Ws_Test_Peer peer;

  // Online in the ports system, the peer recording every frame sent.
  void enter_ports() {
    start();
    peer.attach(g.session.connection.link);
    enter({{"t", "welcome"}, {"system", "sys-ports"}, {"manifest_json", kPortsJson}});
    peer.texts();  // the position reports so far
  }
  int64_t body_named(const std::string& name) {
    for (size_t i = 0; i < scene().bodies.size(); ++i)
      if (scene().bodies[i].name == name) return int64_t(i);
    ADD_FAILURE() << name;
    return -1;
  }
  // The texts sent since the last call, position reports left out.
  Strings sent() {
    Strings out;
    for (std::string& t : peer.texts())
      if (!t.starts_with(R"({"t":"pos")")) out.push_back(std::move(t));
    return out;
  }
  bool toasted(const std::string& text, uint32_t colour = 0) {
    for (const Toast& t : g.session.connection.link.raised.toasts)
      if (t.text == text && (colour == 0 || t.colour == colour)) return true;
    return false;
  }
  void verdict(const char* action, const std::string& data = "") {
    json m = {{"t", "verdict"}, {"action", action}, {"ok", true}};
    if (!data.empty()) m["data_json"] = data;
    push(m);
  }
  // The world clock moved on by `seconds` from the first call.
  void clock_at(double seconds) {
    g.session.connection.link.clock.game_ms = int64_t(1767225600000.0 + seconds * 1000.0);
    g.session.connection.link.clock.clock_receipt_ms = unix_ms_now();
    g.session.connection.link.clock.clock_scale = 1e-9;  // the clock stands still between the steps
  }
};

using Docking = testing_support::Game_Session_Test;

}  // namespace

// Every request a frame can carry goes out in its fixed order.
TEST(DockRequests, OneFrameSendsInTheFixedOrder) {
  Dock_Requests r;
  r.undock = true;
  r.buy = "ore";
  r.sell = "ice";
  r.contract = "fac-1";
  r.fitting = true;
  r.install_slot = "s1";
  r.part = "laser";
  r.strip = "s2";
  r.recore = true;
  r.alloc = {1, 1, 1};
  r.hull = "hauler";
  r.module_buy = "mb";
  r.module_sell = "ms";
  r.repair = true;
  r.refuel = true;
  const Strings want = {
      R"({"t":"undock"})",
      R"({"t":"buy","commodity":"ore","qty":1})",
      R"({"t":"sell","commodity":"ice","qty":1})",
      R"({"t":"contract_accept","to":"fac-1"})",
      R"({"t":"fitting"})",
      R"({"t":"fit_install","slot":"s1","part":"laser"})",
      R"({"t":"fit_remove","slot":"s2"})",
      R"({"t":"fit_recore"})",
      R"({"t":"fit_alloc","alloc":[1.00,1.00,1.00]})",
      R"({"t":"hull_buy","to":"hauler"})",
      R"({"t":"module_buy","to":"mb"})",
      R"({"t":"module_sell","to":"ms"})",
      R"({"t":"fit_repair"})",
      R"({"t":"refuel"})",
  };
  EXPECT_EQ(dock_request_texts(r), want);
  EXPECT_TRUE(dock_request_texts(Dock_Requests{}).empty());
}

// Two decimals of each allocation; one that is not finite is not sent, nor
// is all zero; a part without a slot asks nothing.
TEST(DockRequests, AllocationsAndInstalls) {
  struct Row {
    std::array<double, 3> alloc;
    const char* want;  // nullptr: nothing sent
  };
  const Row rows[] = {
      {{1, 1, 1}, R"({"t":"fit_alloc","alloc":[1.00,1.00,1.00]})"},             // EVEN
      {{0.5 + 1, 0.3, 0.2}, R"({"t":"fit_alloc","alloc":[1.50,0.30,0.20]})"},  // +DRIVE
      {{0, 0, -0.0}, nullptr},
      {{0, 0, 0.004}, R"({"t":"fit_alloc","alloc":[0.00,0.00,0.00]})"},
      {{kNaN, 0, 0}, nullptr},
      {{1, kInf, 1}, nullptr},
      {{1, 1, -kInf}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.alloc[0]);
    Dock_Requests r;
    r.alloc = row.alloc;
    const Strings got = dock_request_texts(r);
    if (row.want) EXPECT_EQ(got, Strings{row.want});
    else EXPECT_TRUE(got.empty()) << got.front();
  }
  Dock_Requests fit;
  fit.part = "laser";
  EXPECT_TRUE(dock_request_texts(fit).empty());
}

// Every id is escaped: quote, backslash and control bytes.
TEST(DockRequests, IdsAreEscaped) {
  const std::string evil = std::string("a\"b\\c") + char(1) + "d";
  const std::string esc = R"(a\"b\\c\u0001d)";
  Dock_Requests r;
  r.buy = r.sell = r.contract = r.install_slot = r.part = r.strip = r.hull = r.module_buy = r.module_sell = evil;
  const Strings got = dock_request_texts(r);
  ASSERT_EQ(got.size(), 8u);
  for (const std::string& t : got) {
    const json j = json::parse(t, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << t;
    EXPECT_NE(t.find(esc), std::string::npos) << t;
    for (const auto& [k, v] : j.items())
      if (k != "t" && v.is_string()) {
        EXPECT_EQ(v.get<std::string>(), evil) << t;
      }
  }
  EXPECT_EQ(got[3], R"({"t":"fit_install","slot":")" + esc + R"(","part":")" + esc + R"("})");
}

TEST(DockRequests, ViewsAskedOnDocking) {
  EXPECT_EQ(dock_view_requests("station"), (Strings{R"({"t":"market"})", R"({"t":"contracts"})", R"({"t":"shipyard"})"}));
  EXPECT_EQ(dock_view_requests(""), dock_view_requests("station"));
  EXPECT_EQ(dock_view_requests("pad"), (Strings{R"({"t":"market"})", R"({"t":"contracts"})"}));
  EXPECT_EQ(dock_view_requests("Pad").size(), 3u) << "only exactly \"pad\" is a pad";
}

// The first docked frame asks once; staying docked asks nothing; a pad asks
// no shipyard; docking again asks again. A dock place that does not parse
// gives the generic toast.
TEST_F(Docking, TheFirstDockedFrameAsksForTheViews) {
  Dock_Rig s;
  s.enter_ports();
  // The survey the ship makes between dockings is filed on docking too; this
  // test is about the views.
  const auto views = [&s] {
    Strings out;
    for (std::string& t : s.sent())
      if (t.find(R"("t":"file_coverage")") == std::string::npos) out.push_back(std::move(t));
    return out;
  };
  const Strings station = {R"({"t":"market"})", R"({"t":"contracts"})", R"({"t":"shipyard"})"};
  s.verdict("dock", R"({"place_id":"p","name":"Run Port","kind":"station","house":"H"})");
  s.frames();
  EXPECT_EQ(views(), station);
  EXPECT_TRUE(s.toasted("DOCKED - Run Port"));
  s.frames(5);
  EXPECT_TRUE(views().empty());

  s.verdict("undock");
  s.frames(2);
  EXPECT_TRUE(views().empty());
  s.verdict("dock", R"({"place_id":"p","name":"Pad 1","kind":"pad","house":"H"})");
  s.frames(3);
  EXPECT_EQ(views(), (Strings{R"({"t":"market"})", R"({"t":"contracts"})"}));
  EXPECT_EQ(s.g.session.system.dock_body, -1) << "a pad holds nothing";

  s.verdict("undock");
  s.frames();
  s.verdict("dock", R"({"name":7})");
  s.frames();
  EXPECT_EQ(views(), station);
  EXPECT_TRUE(s.toasted("DOCK OK"));
  EXPECT_TRUE(s.g.session.connection.link.system.dock_kind.empty());
}

// The station window keeps its tab, and the bay its open flag, across
// dockings and logins: every docking asks, besides its market, contracts and
// shipyard, for the view the window shows when that is none of them, once;
// the window says it waits for what was asked until it comes. At a pad the
// window shows the market on every tab.
TEST_F(Docking, AKeptTabAsksForItsViewOncePerDocking) {
  const std::string market = R"({"t":"market"})", contracts = R"({"t":"contracts"})",
                    shipyard = R"({"t":"shipyard"})", fitting = R"({"t":"fitting"})";
  struct Row {
    int64_t tab;
    bool bay, pad;
    Strings asked;
  };
  const Row rows[] = {
      {0, false, false, {market, contracts, shipyard}},
      {1, false, false, {market, contracts, shipyard}},
      {2, false, false, {market, contracts, shipyard, fitting}},
      {0, true, false, {market, contracts, shipyard, fitting}},
      {1, false, true, {market, contracts}},
      {2, false, true, {market, contracts}},
      {2, true, true, {market, contracts, fitting}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "tab " << row.tab << (row.bay ? ", the bay open" : "")
                                    << (row.pad ? ", at a pad" : ""));
    Dock_Rig s;
    s.enter_ports();
    s.g.dock_tab = row.tab;
    s.g.bay.open = row.bay;
    const auto views = [&s] {
      Strings out;
      for (std::string& t : s.sent())
        if (t.find(R"("t":"file_coverage")") == std::string::npos) out.push_back(std::move(t));
      return out;
    };
    const std::string place = row.pad ? R"({"place_id":"p","name":"Pad 1","kind":"pad","house":"H"})"
                                      : R"({"place_id":"s","name":"Run Port","kind":"station","house":"H"})";
    for (int docking = 1; docking <= 2; ++docking) {
      SCOPED_TRACE(testing::Message() << "docking " << docking);
      s.verdict("dock", place);
      s.frames();
      EXPECT_EQ(views(), row.asked);
      s.frames(5);
      EXPECT_TRUE(views().empty()) << "asked once per docking";
      s.verdict("undock");
      s.frames();
      EXPECT_TRUE(views().empty());
    }
  }
}

// What a docking asked for is waited for until it comes, and not once the
// link is lost (nothing more can come).
TEST_F(Docking, TheViewsAskedForAreWaitedForUntilTheyCome) {
  Dock_Rig s;
  s.enter_ports();
  s.g.dock_tab = 2;
  const auto waiting = [&s] {
    const Dock_Views w = dock_views_waiting(s.g.session.connection);
    return std::vector<bool>{w.market, w.contracts, w.shipyard, w.fitting};
  };
  EXPECT_EQ(waiting(), (std::vector<bool>{false, false, false, false})) << "undocked";
  s.verdict("dock", R"({"place_id":"s","name":"Run Port","kind":"station","house":"H"})");
  s.frames();
  EXPECT_EQ(waiting(), (std::vector<bool>{true, true, true, true}));
  s.push({{"t", "market"}, {"data_json", R"({"lots":[]})"}});
  s.push({{"t", "fitting"}, {"data_json", R"({"hull_name":"Mule"})"}});
  s.frames();
  EXPECT_EQ(waiting(), (std::vector<bool>{false, true, true, false}));
  {
    std::lock_guard<std::mutex> hold(s.g.session.connection.link.conn.ws.lock);
    s.g.session.connection.link.conn.ws.closed = true;
  }
  s.frames();
  EXPECT_EQ(waiting(), (std::vector<bool>{false, false, false, false}));
}

// Filing on docking: 3200 cells as 1500, 1500 and 200, written exactly as
// unsigned integers; the list empties only when its chunks went out.
TEST_F(Docking, TheSurveyIsFiledInChunksOnDocking) {
  Dock_Rig s;
  s.enter_ports();
  const int64_t runner = s.body_named("Runner");
  Coverage* c = coverage_for(*s.g.session.run.scenes.scene, runner);
  ASSERT_NE(c, nullptr);
  c->unfiled.clear();
  const uint64_t big = (uint64_t(1) << 61) + 5;
  c->unfiled.push_back(big);
  for (uint64_t i = 1; i < 3200; ++i) c->unfiled.push_back(i);

  // The link cannot send: the cells stay.
  s.g.session.connection.link.conn.ws.open = false;
  s.verdict("dock");
  s.frames();
  EXPECT_EQ(c->unfiled.size(), 3200u);
  s.g.session.connection.link.conn.ws.open = true;
  s.verdict("undock");
  s.frames();
  s.sent();

  s.verdict("dock");
  s.frames();
  Strings filed;
  for (const std::string& t : s.sent())
    if (t.starts_with(R"({"t":"file_coverage")")) filed.push_back(t);
  ASSERT_EQ(filed.size(), 3u);
  // 1500 cells a message; the last one holds the rest: the 200 left of
  // those set up and any ground the ship surveyed between the dockings.
  for (size_t i = 0; i < 3; ++i) {
    const json j = json::parse(filed[i], nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["body"], "sys-ports|" + body_frame_code(s.scene().bodies[size_t(runner)]));
    if (i < 2) {
      EXPECT_EQ(j["cells"].size(), 1500u);
    } else {
      EXPECT_GE(j["cells"].size(), 200u);
      EXPECT_LE(j["cells"].size(), 1500u);
    }
  }
  EXPECT_TRUE(filed[0].starts_with(R"({"t":"file_coverage","body":"sys-ports|p0","cells":[2305843009213693957,1,2,)"))
      << filed[0].substr(0, 80);
  EXPECT_TRUE(c->unfiled.empty());
}

// The nearest station becomes the dock body at the ship's offset; the ship
// stays exactly there while the station runs its orbit for a minute, and is
// let go once after undocking. A respawn is held at its own offset.
TEST_F(Docking, HeldAtTheNearestStationWhileItOrbits) {
  Dock_Rig s;
  s.start();
  s.peer.attach(s.g.session.connection.link);
  s.clock_at(0);
  s.enter({{"t", "welcome"}, {"system", "sys-ports"}, {"manifest_json", kPortsJson}});
  const int64_t run = s.body_named("Run Port");
  ASSERT_EQ(dock_nearest_station(s.scene(), s.g.session.run.flight.ship.position), run);
  ASSERT_EQ(dock_nearest_station(s.scene(), s.scene().bodies[size_t(s.body_named("Far Port"))].position + Vec3i{1, 0, 0}),
            s.body_named("Far Port"));

  const Vec3i start_station = s.scene().bodies[size_t(run)].position;
  s.g.session.run.flight.ship.position = start_station + Vec3i{120500, -3250, 40000};
  s.verdict("dock", R"({"name":"Run Port","kind":"station"})");
  s.frames();  // docked by the link step
  s.frames();  // the dock body chosen
  ASSERT_EQ(s.g.session.system.dock_body, run);
  const Vec3 offset = s.g.session.system.dock_offset;
  EXPECT_NEAR(offset.x, 120.5f, 1e-3f);
  EXPECT_NEAR(offset.y, -3.25f, 1e-3f);
  EXPECT_NEAR(offset.z, 40.0f, 1e-3f);

  double moved = 0;
  for (int second = 1; second <= 60; ++second) {
    s.clock_at(second);
    s.frames();
    const Vec3i station = s.scene().bodies[size_t(run)].position;
    moved = length(m_between(start_station, station));
    ASSERT_EQ(s.g.session.run.flight.ship.position, station + mm_from_m(to_f64(offset))) << second;
    ASSERT_EQ(s.g.session.run.flight.ship.velocity, Vec3{}) << second;
  }
  EXPECT_GT(moved, 1e8) << "the station ran along its orbit";

  // The verdict comes in the link step, after the hold: let go on the next
  // frame.
  s.verdict("undock");
  s.clock_at(61);
  s.frames(2);
  EXPECT_EQ(s.g.session.system.dock_body, -1);
  // Moved a little after the release, it is not put back.
  s.g.session.run.flight.ship.position = s.g.session.run.flight.ship.position + Vec3i{0, 0, 700};
  s.clock_at(62);
  s.frames();
  const Vec3d from_station = m_between(s.scene().bodies[size_t(run)].position, s.g.session.run.flight.ship.position);
  EXPECT_GT(length(from_station - to_f64(offset)), 0.5) << "placed once only";

  // A respawn: docked again, held at the respawn point's own offset.
  s.push({{"t", "event"}, {"kind", "respawned"}});
  s.frames(2);
  ASSERT_EQ(s.g.session.system.dock_body, run);
  const Vec3d respawn_offset = to_f64(s.g.session.system.dock_offset);
  EXPECT_NEAR(respawn_offset.y, 300.0, 1.0);
  EXPECT_NEAR(respawn_offset.z, 2500.0, 1.0);
}

// A gate needs a target; of two in reach the first in body order goes; none
// within 6 s of arriving or of the last jump, nor while docked.
TEST_F(Docking, GatesJumpOncePerCooldown) {
  Dock_Rig s;
  s.enter_ports();
  const int64_t dead = s.body_named("Dead Gate"), north = s.body_named("North Gate");
  const Vec3i at_dead = s.scene().bodies[size_t(dead)].position;
  EXPECT_EQ(gate_in_reach(s.scene(), at_dead), north) << "the dead gate is skipped";
  EXPECT_EQ(gate_in_reach(s.scene(), at_dead + Vec3i{0, 0, 300000}), -1);
  EXPECT_EQ(gate_in_reach(s.scene(), at_dead + Vec3i{-359000, 0, 0}), s.body_named("South Gate"));

  auto put_at_gates = [&] {
    s.g.session.run.flight.ship.position = at_dead + Vec3i{0, 0, 1000};
    s.g.session.run.flight.ship.velocity = {};
  };
  // Arrived less than 6 s ago.
  put_at_gates();
  s.frames();
  EXPECT_TRUE(s.sent().empty());

  s.g.timing.prev_frame_start_tick = s.tick += 6000;
  put_at_gates();
  s.frames();
  EXPECT_EQ(s.sent(), Strings{R"({"t":"jump","to":"north"})"});
  EXPECT_TRUE(s.toasted("GATE: North Gate", 0xff96dc96u));

  s.g.timing.prev_frame_start_tick = s.tick += 5900;
  put_at_gates();
  s.frames();
  EXPECT_TRUE(s.sent().empty()) << "within 6 s of the jump";

  s.verdict("dock");
  s.frames();
  s.sent();
  s.g.timing.prev_frame_start_tick = s.tick += 7000;
  put_at_gates();
  s.g.session.system.dock_body = -1;
  s.frames();
  for (const std::string& t : s.sent()) EXPECT_FALSE(t.starts_with(R"({"t":"jump")")) << "docked";
}

// A dive or a ghost ride in its riding phase holds the gate back like the
// Jump key; the same gate takes the ship once neither runs.
TEST_F(Docking, NoGateJumpDuringADiveOrAGhostRide) {
  Dock_Rig s;
  s.enter_ports();
  const Vec3i at_north = s.scene().bodies[size_t(s.body_named("North Gate"))].position;
  s.g.timing.prev_frame_start_tick = s.tick += 7000;
  s.frames();  // past the arrival's cool-down, away from the gates
  ASSERT_TRUE(s.g.session.connection.step.link_ok);
  s.g.session.run.flight.ship.position = at_north;
  struct Case {
    const char* what;
    bool dive;
    Ghost_Phase ghost_phase;
    bool jumps;
  } cases[] = {
      {"dive", true, Ghost_Phase::None, false},
      {"ghost riding", false, Ghost_Phase::Riding, false},
      {"ghost approaching", false, Ghost_Phase::Planted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.g.session.connection.step.gate_cooldown_until = 0;
    s.g.session.activity.dive.active = c.dive;
    s.g.session.activity.ghost.phase = c.ghost_phase;
    dock_link_step(s.g.session.connection, s.g.session.activity, session_scene(s.g.session.run.scenes), s.g.session.run.flight.ship,
                   s.g.session.run.flight.cruise.phase, s.g.timing.frame_time);
    s.g.session.activity.dive.active = false;
    s.g.session.activity.ghost.phase = Ghost_Phase::None;
    EXPECT_EQ(s.sent(), c.jumps ? Strings{R"({"t":"jump","to":"north"})"} : Strings{});
    EXPECT_EQ(s.toasted("GATE: North Gate"), c.jumps);
  }
}

// The station window's choices: tab, bay, selected slot, and their requests
// in the frame order.
TEST_F(Docking, ActionsChangeTheLoopStateAndSend) {
  Dock_Rig s;
  s.enter_ports();
  Game& g = s.g;
  g.bay.sockets = {{"s1", "A"}, {"s2", "B"}, {"s1", "C"}};
  g.bay.selected = 1;

  Ui_Actions a;
  // FIT with no slot selected before or now: nothing.
  a.part = "laser";
  docked_actions(g, a);
  EXPECT_TRUE(s.sent().empty());
  // FIT on an option: its slot is selected in the same frame (the last
  // socket with that id), then installed.
  a.slot = "s1";
  docked_actions(g, a);
  EXPECT_EQ(g.selected_slot, "s1");
  EXPECT_EQ(g.bay.selected, 2);
  EXPECT_EQ(s.sent(), Strings{R"({"t":"fit_install","slot":"s1","part":"laser"})"});
  // A slot no socket has keeps the bay's selection.
  ui_actions_clear(a);
  a.slot = "s9";
  docked_actions(g, a);
  EXPECT_EQ(g.selected_slot, "s9");
  EXPECT_EQ(g.bay.selected, 2);

  // FITTING twice asks twice; MARKET and SHIPYARD ask nothing.
  for (int64_t tab : {2, 0, 2, 1}) {
    ui_actions_clear(a);
    a.tab = tab;
    docked_actions(g, a);
    EXPECT_EQ(g.dock_tab, tab);
  }
  EXPECT_EQ(s.sent(), (Strings{R"({"t":"fitting"})", R"({"t":"fitting"})"}));

  // The bay: opening asks for a refresh, closing leaves it.
  ui_actions_clear(a);
  a.bay = true;
  g.bay_refresh = false;
  docked_actions(g, a);
  EXPECT_TRUE(g.bay.open);
  EXPECT_TRUE(g.bay_refresh);
  g.bay_refresh = false;
  docked_actions(g, a);
  EXPECT_FALSE(g.bay.open);
  EXPECT_FALSE(g.bay_refresh);
  docked_actions(g, a);
  EXPECT_TRUE(g.bay_refresh);

  // The cleared record does nothing.
  ui_actions_clear(a);
  docked_actions(g, a);
  EXPECT_EQ(g.dock_tab, 1);
  EXPECT_TRUE(s.sent().empty());

  // A closed link sends nothing; the state still changes.
  {
    std::lock_guard<std::mutex> hold(g.session.connection.link.conn.ws.lock);
    g.session.connection.link.conn.ws.closed = true;
  }
  a.undock = true;
  a.tab = 2;
  docked_actions(g, a);
  EXPECT_EQ(g.dock_tab, 2);
  EXPECT_TRUE(s.sent().empty());
}

}  // namespace docking_test
}  // namespace
