// The login page against our game server peer (tools/peers/game_server.py):
// LAUNCH connects with the typed pilot and password, writes the settings and
// closes the menu; a closed port, an empty pilot and a refused login keep
// the pilot on the login page; EXIT TO LOGIN ends the link and keeps the
// scene; the next flight clears a failed dial's error and a new login the
// last combat target, the last session's dive offer whose level was still
// being read, but not the station window's tab, which gets its view. The
// frame loop runs without a window, the peer on loopback.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/settings.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_draw.h"
#include "game/game_link.h"
#include "game/game_loop.h"
#include "game/activity/game_dive.h"
#include "game/activity/game_station.h"
#include "game/game_keys.h"
#include "game/game_shell.h"
#include "game_server_peer.h"
#include "game_session.h"
#include "level_fixture.h"
#include "net_test_support.h"
#include "platform/fs.h"
#include "temp_home.h"
#include "test_support.h"
#include "ui/ui_clay.h"
#include "view/cockpit.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_shell_test {

using json = nlohmann::json;
using testing_support::closed_port;
using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

constexpr double kWait = 60;  // seconds; only a broken run takes that long

std::string file_text(const std::string& path) { return fs_util::read_file(path).value_or(""); }

}  // namespace

class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    if (g.app) game_shutdown(g);
    clay_ui_destroy();
    SDL_Quit();
  }
  // The login page with pilot, server and a typed password.
  void start(std::string_view pilot, std::string_view server, std::string_view password) {
    g.settings = settings_defaults();
    clay_ui_init();
    ASSERT_TRUE(game_create_records(g, app));
    ASSERT_TRUE(g.shell.open);
    settings_set_text(g.settings.player, g.settings.player_len, pilot);
    settings_set_text(g.settings.server, g.settings.server_len, server);
    g.shell.focus = 2;
    shell_text(g.shell, g.settings, password);
  }
  void frame() {
    tick += 16;
    timing_frame_head(g.timing, tick);
    game_frame_update(g);
    timing_frame_skip(g.timing);
  }
  template <class Pred>
  bool frames_until(Pred pred) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < kWait) {
      frame();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void press_key(SDL_Keycode key, SDL_Scancode scancode) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
  }
  void press_return() { press_key(SDLK_RETURN, SDL_SCANCODE_RETURN); }
  std::string cfg() const { return home.cfg(); }

  testing_support::Temp_Home home;
  App app;
  Game g;
  uint64_t tick = 100000;
};

namespace {

using Server = testing_support::Game_Server;

const json kWaitHello = {{"do", "wait_for"}, {"t", "hello"}};

json welcome() {
  return {{"do", "send"},
          {"json", {{"t", "welcome"}, {"system", "sys-relay"}}},
          {"manifest", testing_support::source_dir() + "/tests/data/net_station.json"}};
}

// The text messages of type `t` the game sent on the server's connection
// `conn` (1, 2, ... in order of connection).
size_t sent_on(const Server& server, int conn, const std::string& t) {
  size_t n = 0;
  const std::string text = file_text(server.record_path);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_object() || line.value("kind", "") != "text" || line.value("conn", 0) != conn) continue;
    const json m = json::parse(line.value("text", ""), nullptr, false);
    n += m.is_object() && m.value("t", "") == t;
  }
  return n;
}

}  // namespace

// LAUNCH with a server: the peer gets the pilot and the password, the menu
// closes, the settings are written (never the password, in no file and no
// log line); then EXIT TO LOGIN ends the link and keeps the scene.
TEST_F(Login, LaunchConnectsSavesAndExitToLoginEndsTheLink) {
  Server server(json{{"steps", {kWaitHello, welcome()}}});
  ASSERT_TRUE(server.peer.started());
  Log_Capture log;
  start("Ana", server.peer.address(), "s3cret-pw");
  press_return();
  frame();
  EXPECT_FALSE(g.shell.open);
  EXPECT_TRUE(g.shell.in_game);
  EXPECT_FALSE(g.shell.text_input);
  ASSERT_TRUE(game_link_up(g));
  ASSERT_TRUE(frames_until([&] { return g.session.run.scenes.scene_live; }));
  const std::vector<json> got = server.texts();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0]["t"], "hello");
  EXPECT_EQ(got[0]["player_id"], "Ana");
  EXPECT_EQ(got[0]["name"], "Ana");
  EXPECT_EQ(got[0]["password"], "s3cret-pw");
  const std::string saved = file_text(cfg());
  EXPECT_EQ(saved, settings_format(g.settings));
  EXPECT_NE(saved.find("server=" + server.peer.address() + "\n"), std::string::npos);
  EXPECT_EQ(saved.find("s3cret"), std::string::npos);
  for (const auto& e : log.logs()) EXPECT_EQ(e.text.find("s3cret"), std::string::npos) << e.text;
  for (const auto& l : log.stderr_lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  for (const auto& l : log.stdout_lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;

  // EXIT TO LOGIN from the pause page.
  shell_open_pause(g.shell);
  g.shell_req.exit_to_login = true;
  frame();
  EXPECT_FALSE(game_link_up(g));
  EXPECT_TRUE(g.shell.open);
  EXPECT_FALSE(g.shell.in_game);
  EXPECT_EQ(g.shell.page, kShellLogin);
  EXPECT_TRUE(g.session.run.scenes.scene_live);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kWait));
  while (!server.saw_close() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(server.saw_close());
}

TEST_F(Login, AClosedPortKeepsTheMenuAndSavesNothing) {
  const int port = closed_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  start("Ana", address, "pw");
  press_return();
  frame();
  EXPECT_TRUE(g.shell.open);
  EXPECT_FALSE(g.shell.in_game);
  EXPECT_EQ(shell_status(g.shell), "CANNOT REACH " + address + " - DIAL FAILED");
  EXPECT_FALSE(game_link_up(g));
  EXPECT_FALSE(std::filesystem::exists(cfg()));
}

TEST_F(Login, AnEmptyPilotNeverDials) {
  Server server(json{{"steps", json::array({kWaitHello})}});
  ASSERT_TRUE(server.peer.started());
  start("", server.peer.address(), "pw");
  press_return();
  frame();
  frame();
  EXPECT_TRUE(g.shell.open);
  EXPECT_EQ(shell_status(g.shell), "ENTER A PILOT NAME");
  EXPECT_FALSE(game_link_up(g));
  EXPECT_TRUE(file_text(server.record_path).empty());
  EXPECT_FALSE(std::filesystem::exists(cfg()));
}

// The server refuses the login: the link ends and the pilot is back on the
// login page with the reason and the password field focused.
TEST_F(Login, ARefusedLoginReturnsToTheLoginPage) {
  const json refused = {{"t", "verdict"}, {"action", "hello"}, {"ok", false}, {"code", "BAD_CREDENTIALS"}, {"msg", "no"}};
  Server server(json{{"steps", {kWaitHello, {{"do", "send"}, {"json", refused}}}}});
  ASSERT_TRUE(server.peer.started());
  start("Ana", server.peer.address(), "wrong");
  press_return();
  frame();
  ASSERT_FALSE(g.shell.open);
  ASSERT_TRUE(frames_until([&] { return g.shell.open; }));
  EXPECT_EQ(shell_status(g.shell), "WRONG USERNAME OR PASSWORD");
  EXPECT_EQ(g.shell.page, kShellLogin);
  EXPECT_EQ(g.shell.focus, 2);
  EXPECT_FALSE(g.shell.in_game);
  EXPECT_TRUE(g.shell.text_input);
  EXPECT_FALSE(game_link_up(g));
}

// How a server ends the link of a game in flight: the steps it plays, and
// the line the console then gives.
struct Link_Loss {
  const char* name;
  const char* line;
  bool docked;  // the pilot docks first; the server ends it once the station's views are asked for
};

void PrintTo(const Link_Loss& c, std::ostream* os) { *os << c.name; }

json loss_steps(const Link_Loss& c) {
  const json place = {{"place_id", "st-0"}, {"name", "Tellis Highport"}, {"kind", "station"}, {"house", "Tellis"}};
  const json close = {{"do", "close"}, {"code", 1000}};
  if (std::string_view(c.name) == "closed_at_hello") return json::array({kWaitHello, close});
  if (std::string_view(c.name) == "silent_in_flight") return json::array({kWaitHello, welcome(), {{"do", "silence"}}});
  return json::array({kWaitHello, welcome(), {{"do", "dock"}, {"verdict", "granted"}, {"place", place}},
                      {{"do", "wait_for"}, {"t", "market"}}, close});
}

class LoginLinkLoss : public Login, public testing::WithParamInterface<Link_Loss> {};

// Once the link has ended the pilot is told ("LINK LOST", also before any
// system came), the panel says OFFLINE from then on, never CONNECTING, the
// station window is gone and the ship flies on offline, not held at the
// station; the menu stays closed.
TEST_P(LoginLinkLoss, ThePilotIsToldAndFliesOnOffline) {
  const Link_Loss& c = GetParam();
  Server server(json{{"steps", loss_steps(c)}});
  ASSERT_TRUE(server.peer.started());
  Log_Capture log;
  const auto loss_lines = [&log] {
    std::vector<std::string> out;
    for (const std::string& l : log.stderr_lines())
      if (l.rfind("ws: link lost: ", 0) == 0) out.push_back(l);
    return out;
  };
  const auto shown = [&](std::string_view text) {
    const std::vector<std::string> texts = testing_support::ingame_layout_texts(g);
    return std::count(texts.begin(), texts.end(), text);
  };
  const Link& link = g.session.connection.link;
  const auto lost_toasts = [&] {
    return std::count_if(link.raised.toasts.begin(), link.raised.toasts.end(),
                         [](const Toast& t) { return t.text == "LINK LOST"; });
  };
  start("Ana", server.peer.address(), "pw");
  press_return();
  frame();
  ASSERT_FALSE(g.shell.open);
  ASSERT_TRUE(game_link_up(g));
  if (c.docked) {
    ASSERT_TRUE(frames_until([&] { return g.session.run.scenes.scene_live; }));
    key_command(g, SDL_SCANCODE_G, SDLK_g);
    ASSERT_TRUE(frames_until([&] { return link.system.docked; }));
    ASSERT_EQ(shown("UNDOCK"), 1) << "the station window while docked";
  }

  // A silent server takes its 15 s of silence.
  ASSERT_TRUE(frames_until([&] { return !loss_lines().empty(); }));
  EXPECT_EQ(loss_lines(), std::vector<std::string>{c.line});
  EXPECT_EQ(lost_toasts(), 1);
  EXPECT_FALSE(game_link_up(g));
  EXPECT_FALSE(link.system.docked);
  EXPECT_FALSE(g.shell.open) << "still in flight";
  // Past the toast's 6 s.
  for (int i = 0; i < 440; ++i) frame();
  EXPECT_EQ(shown("CONNECTING..."), 0);
  EXPECT_EQ(shown("OFFLINE"), 1);
  EXPECT_EQ(shown("UNDOCK"), 0);
  EXPECT_EQ(g.session.system.dock_body, -1);
  // Not held: a push moves the ship.
  Ship_State& ship = g.session.run.flight.ship;
  const Vec3i before = ship.position;
  ship.velocity = Vec3{0, 0, -50};
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_NE(ship.position, before);
  EXPECT_EQ(loss_lines().size(), 1u);
  EXPECT_FALSE(g.shell.open);
}

INSTANTIATE_TEST_SUITE_P(
    Ended, LoginLinkLoss,
    testing::Values(Link_Loss{"closed_at_hello", "ws: link lost: the server closed the connection (code 1000)", false},
                    Link_Loss{"closed_while_docked", "ws: link lost: the server closed the connection (code 1000)",
                              true}),
    [](const testing::TestParamInfo<Link_Loss>& i) { return std::string(i.param.name); });

// A server that goes silent in flight: the link ends after its 15 s limit.
INSTANTIATE_TEST_SUITE_P(Silent, LoginLinkLoss,
                         testing::Values(Link_Loss{"silent_in_flight",
                                                   "ws: link lost: no data from the server for 15 s", false}),
                         [](const testing::TestParamInfo<Link_Loss>& i) { return std::string(i.param.name); });

// A server that takes the hello, reads on and answers the game's pings, but
// never answers the hello: 15 s (of the frames' clock) after it the link
// ends; the pilot is told ("LINK LOST") and flies on offline, and the login
// page, once the pilot goes there, says why as for a failed dial. No "pos"
// went out, as there was no welcome.
TEST_F(Login, ALoginTheServerNeverAnswersEndsWithItsReason) {
  Server server(json{{"steps", {kWaitHello, {{"do", "hold"}}}}});
  ASSERT_TRUE(server.peer.started());
  Log_Capture log;
  const Link& link = g.session.connection.link;
  start("Ana", server.peer.address(), "pw");
  press_return();
  frame();
  ASSERT_FALSE(g.shell.open);
  ASSERT_TRUE(game_link_up(g));
  const double launched = g.timing.frame_time;
  ASSERT_TRUE(frames_until([&] { return !game_link_up(g); }));
  EXPECT_GE(g.timing.frame_time - launched, 15.0);
  std::vector<std::string> losses;
  for (const std::string& l : log.stderr_lines())
    if (l.rfind("ws: link lost: ", 0) == 0) losses.push_back(l);
  EXPECT_EQ(losses, std::vector<std::string>{"ws: link lost: no welcome from the server 15 s after the hello"});
  EXPECT_EQ(std::count_if(link.raised.toasts.begin(), link.raised.toasts.end(),
                          [](const Toast& t) { return t.text == "LINK LOST"; }),
            1);
  EXPECT_FALSE(g.shell.open) << "still in flight";
  EXPECT_EQ(sent_on(server, 1, "hello"), 1u);
  EXPECT_EQ(sent_on(server, 1, "pos"), 0u);

  // EXIT TO LOGIN: the page says why.
  shell_open_pause(g.shell);
  g.shell_req.exit_to_login = true;
  frame();
  ASSERT_TRUE(g.shell.open);
  EXPECT_EQ(g.shell.page, kShellLogin);
  EXPECT_EQ(shell_status(g.shell),
            "CANNOT REACH " + server.peer.address() + " - LOGIN TIMED OUT - no answer from the server");
}

// A failed dial's error is gone once a launch flies (here offline, the
// server field emptied) and stays gone on the login page after EXIT TO
// LOGIN.
TEST_F(Login, AFailedDialsErrorGoesWithTheNextFlight) {
  const std::string address = "127.0.0.1:" + std::to_string(closed_port());
  start("Ana", address, "pw");
  press_return();
  frame();
  ASSERT_TRUE(g.shell.open);
  ASSERT_EQ(shell_status(g.shell), "CANNOT REACH " + address + " - DIAL FAILED");
  settings_set_text(g.settings.server, g.settings.server_len, "");
  press_return();
  frame();
  ASSERT_FALSE(g.shell.open);
  EXPECT_EQ(shell_status(g.shell), "");
  shell_open_pause(g.shell);
  g.shell_req.exit_to_login = true;
  frame();
  ASSERT_TRUE(g.shell.open);
  EXPECT_EQ(g.shell.page, kShellLogin);
  EXPECT_EQ(shell_status(g.shell), "");
}

// After EXIT TO LOGIN and a new login the TARGET panel starts empty: the
// pilot targeted in the session before is not shown, though the server
// shows that pilot again.
TEST_F(Login, ANewLoginStartsWithoutTheLastTarget) {
  const json vega = {{"id", "relay-v"}, {"name", "Vega"}, {"p", {50000000000.0 - 60.0, 300.0, 2200.0}}};
  Server server(json{{"steps",
                      {kWaitHello, welcome(),
                       {{"do", "snapshots"}, {"first_tick", 1}, {"every", 0.2}, {"ships", json::array({vega})}}}}});
  ASSERT_TRUE(server.peer.started());
  start("Ana", server.peer.address(), "pw");
  const auto vega_in_view = [&] {
    return game_link_up(g) && g.session.run.scenes.scene_live && !g.session.connection.link.system.ships.empty();
  };
  press_return();
  ASSERT_TRUE(frames_until(vega_in_view));
  press_key(SDLK_TAB, SDL_SCANCODE_TAB);  // the next combat target
  frame();
  Cockpit_View before;
  game_cockpit_fill(g, before);
  ASSERT_EQ(before.target_pilot, "Vega");

  shell_open_pause(g.shell);
  g.shell_req.exit_to_login = true;
  frame();
  ASSERT_EQ(g.shell.page, kShellLogin);
  ASSERT_FALSE(game_link_up(g));
  press_return();
  ASSERT_TRUE(frames_until(vega_in_view));
  Cockpit_View after;
  game_cockpit_fill(g, after);
  EXPECT_EQ(after.target_pilot, "");
  EXPECT_FALSE(after.has_site);
}

// A mine's dive whose level is still being read when the pilot leaves for
// the login page and launches again at once: the new session never dives
// (the read of the old session's offer is dropped and its result discarded)
// and the server hears of no dive in it.
TEST_F(Login, TheLastSessionsDiveOfferGoesWithIt) {
  const testing_support::Read_Aside_Level large;
  const json mine = {{"facility_id", "fa-shaft"}, {"name", "Shaft Nine"}, {"kind", "mine"}, {"seed", 3}, {"roster", 2}};
  const json shaft = {{"do", "send"},
                      {"json", {{"t", "welcome"}, {"system", "sys-shaft"}}},
                      {"manifest", testing_support::source_dir() + "/tests/data/net_facility.json"}};
  const json dive = {{"do", "dive"}, {"loadout", {{"hull", "sparrow"}, {"dive_hull", 140}}}, {"offers", {mine}}};
  Server server(json{{"steps", {kWaitHello, shaft, dive}}});
  ASSERT_TRUE(server.peer.started());
  app.dive_level = large.name;
  start("Ana", server.peer.address(), "pw");
  press_return();
  const auto in_system = [&] {
    return game_link_up(g) && g.session.run.scenes.scene_live && g.session.connection.link.loadout.dive_hull > 0;
  };
  ASSERT_TRUE(frames_until(in_system));
  key_command(g, SDL_SCANCODE_RETURN, SDLK_RETURN);  // Interact: the facility beside the ship
  ASSERT_TRUE(frames_until([&] { return game_dive_reading(g) || g.session.activity.dive.active; }));
  ASSERT_FALSE(g.session.activity.dive.active);

  // EXIT TO LOGIN, then LAUNCH, with no frame between them that could take
  // up the read.
  game_exit_to_login(g);
  ASSERT_EQ(g.shell.page, kShellLogin);
  game_launch(g);
  ASSERT_TRUE(game_link_up(g));
  EXPECT_FALSE(game_dive_reading(g));
  // Until a run begins, or the new session is in its system with no level
  // being read and the old read's thread ended; a few frames more.
  ASSERT_TRUE(frames_until([&] {
    return g.session.activity.dive.active ||
           (in_system() && !game_dive_reading(g) && game_dive_reads_dropped(g) == 0);
  }));
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_FALSE(g.session.activity.dive.active);
  EXPECT_FALSE(game_dive_reading(g));
  for (const Toast& t : g.session.connection.link.raised.toasts) EXPECT_NE(t.text.rfind("DIVE: ", 0), 0u) << t.text;
  EXPECT_EQ(sent_on(server, 1, "dive_join"), 1u);
  EXPECT_EQ(sent_on(server, 2, "dive_join"), 0u);
  EXPECT_EQ(sent_on(server, 2, "dive_result"), 0u);
}

// The FITTING tab is kept across EXIT TO LOGIN and across undocking: every
// docking after asks for the fitting sheet once (not every frame), and the
// docked pilot sees the sheet, or that it is waited for, never that the
// station is offline.
TEST_F(Login, AKeptFittingTabGetsItsSheetInEveryDocking) {
  const json place = {{"place_id", "st-0"}, {"name", "Tellis Highport"}, {"kind", "station"}, {"house", "Tellis"}};
  const json views = {{"market", {{"credits", 10}, {"lots", json::array()}}},
                      {"contracts", {{"contracts", json::array()}}},
                      {"shipyard", {{"hulls", json::array()}, {"modules", json::array()}}},
                      {"fitting", {{"hull_name", "Mule"}, {"slots", json::array()}, {"credits", 10}}}};
  Server server(json{{"steps", {kWaitHello, welcome(), {{"do", "station"}, {"place", place}, {"views", views}}}}});
  ASSERT_TRUE(server.peer.started());
  start("Ana", server.peer.address(), "pw");
  press_return();
  ASSERT_TRUE(frames_until([&] { return game_link_up(g) && g.session.run.scenes.scene_live; }));
  const Link& link = g.session.connection.link;
  const auto dock_key = [&] { key_command(g, SDL_SCANCODE_G, SDLK_g); };
  // Docked: each frame's window shows the sheet or waits for it, never the
  // offline text; until the sheet is there.
  bool offline = false;
  const auto docked_with_sheet = [&] {
    if (!link.system.docked) return false;
    for (const std::string& t : testing_support::ingame_layout_texts(g)) offline |= t == "FITTING OFFLINE - dock to refit";
    return offline || !link.told.fitting_view.empty();
  };

  // Docked, FITTING clicked: the sheet comes.
  dock_key();
  ASSERT_TRUE(frames_until([&] { return link.system.docked; }));
  Ui_Actions fitting_tab;
  fitting_tab.tab = 2;
  docked_actions(g, fitting_tab);
  ASSERT_TRUE(frames_until(docked_with_sheet));
  EXPECT_FALSE(offline);
  EXPECT_EQ(sent_on(server, 1, "fitting"), 1u);

  // EXIT TO LOGIN, LAUNCH, dock: the window opens on FITTING and its sheet
  // is asked for.
  shell_open_pause(g.shell);
  g.shell_req.exit_to_login = true;
  frame();
  ASSERT_EQ(g.shell.page, kShellLogin);
  ASSERT_EQ(g.dock_tab, 2);
  press_return();
  ASSERT_TRUE(frames_until([&] { return game_link_up(g) && !link.system.system_id.empty(); }));
  dock_key();
  ASSERT_TRUE(frames_until(docked_with_sheet));
  EXPECT_FALSE(offline) << "a docked pilot was told to dock";
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(sent_on(server, 2, "fitting"), 1u);

  // Undocked and docked again in the same session: asked once more.
  dock_key();
  ASSERT_TRUE(frames_until([&] { return !link.system.docked; }));
  dock_key();
  ASSERT_TRUE(frames_until([&] { return link.system.docked && sent_on(server, 2, "fitting") >= 2; }));
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(sent_on(server, 2, "fitting"), 2u);
  EXPECT_EQ(sent_on(server, 2, "market"), 2u);
  EXPECT_EQ(sent_on(server, 2, "shipyard"), 2u);
}

}  // namespace net_shell_test
}  // namespace
