// Architect mode against our game server (tools/peers/game_server.py): a
// game started with a server, an architect token and a developer script arms
// a model and places it, the server answers with its props view, and an
// arrow key turns the prop under the beam. What the game sent is read from
// the server's record, byte for byte; the token never reaches a log line.
#include <gtest/gtest.h>
#include <SDL.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "game_session.h"
#include "game/app.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_architect_test {

using json = nlohmann::json;
using testing_support::within;

namespace {

constexpr double kWait = 60;  // seconds; only a broken link takes that long
const std::string kToken = "arch-7Zq\"secret";
// The ship is held here, nose along -z, before every frame.
const Vec3i kShip{1000000, 2000000, 3000000};

json scenario() {
  const json view = {{"props",
                      {{{"id", "pr-1"},
                        {"model", "console_body"},
                        {"pos_m", {1000, 2000, 2700}},
                        {"rot_q", {0, 0, 0, 1}},
                        {"scale", 2},
                        {"parent_planet", 0}}}}};
  return {{"steps",
           {{{"do", "wait_for"}, {"t", "prop_place"}},
            {{"do", "send"}, {"json", {{"t", "props"}, {"data_json", view.dump()}}}}}}};
}

std::vector<std::string> received(const std::string& record_path) {
  std::vector<std::string> out;
  const std::string text = fs_util::read_file(record_path).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_object() || line.value("kind", "") != "text") continue;
    const std::string t = line.value("text", "");
    if (t.rfind(R"({"t":"pos")", 0) == 0 || t.rfind(R"({"t":"hello")", 0) == 0) continue;
    out.push_back(t);
  }
  return out;
}

// One scripted run: F9, the next prop turned 0.2 rad in yaw and in pitch,
// "]" and Return, then (once the props view is in)
// the right arrow on the prop 300 m ahead. The messages the server received.
std::vector<std::string> scripted_run(bool with_token, testing_support::Log_Capture& logs, bool& props_seen) {
  testing_support::Temp_Dir dir;
  const std::string record = dir.file("record.jsonl");
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"),
                                     {dir.write("scenario.json", scenario().dump()), record});
  EXPECT_TRUE(peer.started());
  const std::string script = dir.write("arch.txt", "0.3 key f9\n0.35 key right\n0.4 key up\n0.45 key rbracket\n0.5 key return\n");
  std::vector<std::string> args = {"--connect=" + peer.address(), "--script=" + script};
  if (with_token) args.push_back("--architect=" + kToken);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  App app;
  EXPECT_EQ(app_parse_args(app, argv), Parse_Result::Run);
  Game g;
  g.settings = settings_defaults();
  EXPECT_TRUE(game_create_records(g, app));
  EXPECT_FALSE(g.shell.open);
  uint64_t tick = 100000;
  g.timing.prev_frame_start_tick = tick;
  auto frame = [&] {
    Ship_State& s = g.session.run.flight.ship;
    s.position = kShip;
    s.orientation = Quat{0, 0, 0, 1};
    s.velocity = Vec3{};
    s.angular_velocity = Vec3{};
    tick += 16;
    timing_frame_head(g.timing, tick);
    game_frame_update(g);
    timing_frame_skip(g.timing);
  };
  // The script runs out in 32 frames; a token's placement brings the view.
  for (int i = 0; i < 40; ++i) frame();
  props_seen = within(with_token ? kWait : 1.0, [&] {
    frame();
    return !g.session.connection.link.told.props.empty();
  });
  if (props_seen) {
    frame();  // the prop is highlighted
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_RIGHT;
    e.key.keysym.sym = SDLK_RIGHT;
    SDL_PushEvent(&e);
    frame();
  }
  ws_send_text(g.session.connection.link.conn.ws, R"({"t":"marker"})");
  std::vector<std::string> got;
  within(kWait, [&] {
    got = received(record);
    return !got.empty() && got.back() == R"({"t":"marker"})";
  });
  game_shutdown(g);
  return got;
}

}  // namespace

using ArchitectGameServer = testing_support::Game_Session_Test;

TEST_F(ArchitectGameServer, APlacedPropAndATurnArriveByteForByteWithTheToken) {
  testing_support::Log_Capture logs;
  bool props_seen = false;
  const std::vector<std::string> got = scripted_run(true, logs, props_seen);
  ASSERT_TRUE(props_seen);
  const std::string token = R"(arch-7Zq\"secret)";
  const std::vector<std::string> want = {
      R"({"t":"prop_place","token":")" + token +
          R"(","model":"console_body","p2":[1000.000,2000.000,2600.000],"q2":[0.099,0.099,-0.010,0.990],"scale":1.000})",
      R"({"t":"prop_update","token":")" + token +
          R"(","to":"pr-1","p2":[1000.000,2000.000,2700.000],"q2":[0.000,0.100,0.000,0.995],"scale":2.000})",
      R"({"t":"marker"})",
  };
  EXPECT_EQ(got, want);
  // The mode's toast was echoed to the script's log; the token nowhere.
  bool toast_logged = false;
  for (const std::string& l : logs.stderr_lines()) {
    EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    toast_logged |= l.find("ARCHITECT MODE - tractor beam out") != std::string::npos;
  }
  EXPECT_TRUE(toast_logged);
  for (const std::string& l : logs.stdout_lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  for (const auto& e : logs.logs()) EXPECT_EQ(e.text.find("secret"), std::string::npos) << e.text;
}

TEST_F(ArchitectGameServer, WithoutATokenF9DoesNothing) {
  testing_support::Log_Capture logs;
  bool props_seen = true;
  const std::vector<std::string> got = scripted_run(false, logs, props_seen);
  EXPECT_FALSE(props_seen);
  EXPECT_EQ(got, std::vector<std::string>{R"({"t":"marker"})"});
  for (const std::string& l : logs.stderr_lines()) EXPECT_EQ(l.find("ARCHITECT"), std::string::npos) << l;
}

}  // namespace net_architect_test
}  // namespace
