// Key commands of a game connected to our game server
// (tools/peers/game_server.py): the messages the keys send, as the server
// received them, byte for byte. The server's own ids carry a quote and a
// control byte, which must reach it escaped.
#include <gtest/gtest.h>
#include <SDL.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game_server_peer.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_keys_test {

using json = nlohmann::json;
using testing_support::within;

namespace {

constexpr double kWait = 60;  // seconds; only a broken link takes that long

const std::string kOddId = std::string("p\"1") + '\x01';
const std::string kOddSystem = std::string("sys\"x") + '\x02';

json manifest() {
  json m = json::parse(R"({"schema":1,"name":"Wireton","discovered_by":"ann","star":{"name":"Wire","radius_m":7e8,"color":[1,1,1]},
      "stations":[{"id":"st-1","name":"Port","pos_m":[2e11,0,0]}],
      "gates":[{"to_name":"Odd","pos_m":[2e11,0,1e6]}]})");
  m["gates"][0]["to_system"] = kOddSystem;
  return m;
}

json scenario() {
  const json ship = {{"id", kOddId}, {"name", "Ana"}, {"p", {0, 0, 0}}, {"v", {0, 0, 0}}};
  return {{"steps",
           {{{"do", "wait_for"}, {"t", "hello"}},
            {{"do", "send"},
             {"json", {{"t", "welcome"}, {"system", "sys-wire"}, {"manifest_json", manifest().dump()}}}},
            {{"do", "snapshots"}, {"first_tick", 1}, {"count", 4}, {"every", 0.2}, {"ships", {ship}}}}}};
}

std::vector<std::string> received(const std::string& record_path) {
  std::vector<std::string> out;
  const std::string text = fs_util::read_file(record_path).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start));
    if (line["kind"] != "text") continue;
    const std::string t = line["text"];
    if (t.rfind(R"({"t":"pos")", 0) == 0 || t.rfind(R"({"t":"hello")", 0) == 0) continue;
    out.push_back(t);
  }
  return out;
}

}  // namespace

using KeysGameServer = testing_support::Game_Session_Test;

TEST_F(KeysGameServer, CommandMessagesArriveByteForByte) {
  testing_support::Server_Session online(scenario());
  ASSERT_TRUE(online.connect());
  const std::string& record = online.server.record_path;
  Game& g = online.run.g;
  auto frame = [&] { online.run.frames(); };
  ASSERT_TRUE(within(kWait, [&] {
    frame();
    return g.session.run.scenes.scene_live && !g.session.connection.link.system.ships.empty();
  }));

  // Beside the other pilot, with the gate the nearest.
  g.session.run.flight.ship.position = Vec3i{1000000, 0, 0};
  key_command(g, SDL_SCANCODE_G, SDLK_g);
  g.session.connection.link.system.docked = true;  // as the server's verdict would say
  key_command(g, SDL_SCANCODE_G, SDLK_g);
  g.session.connection.link.system.docked = false;
  key_command(g, SDL_SCANCODE_B, SDLK_b);
  key_command(g, SDL_SCANCODE_K, SDLK_k);
  key_command(g, SDL_SCANCODE_J, SDLK_j);
  key_command(g, SDL_SCANCODE_F10, SDLK_F10);
  key_text_input(g, "Al's Rest");
  key_command(g, SDL_SCANCODE_RETURN, SDLK_RETURN);
  ws_send_text(g.session.connection.link.conn.ws, R"({"t":"marker"})");
  const std::vector<std::string> want = {
      R"({"t":"dock"})",
      R"({"t":"undock"})",
      R"({"t":"race_join"})",
      R"({"t":"attack","victim":"p\"1\u0001"})",
      R"({"t":"jump","to":"sys\"x\u0002"})",
      R"({"t":"name_system","name":"Al's Rest"})",
      R"({"t":"marker"})",
  };
  std::vector<std::string> got;
  within(kWait, [&] {
    got = received(record);
    return !got.empty() && got.back() == R"({"t":"marker"})";
  });
  EXPECT_EQ(got, want);
}

}  // namespace net_keys_test
}  // namespace
