// Dives against our game server (tools/peers/game_server.py): Interact asks
// to join the facility beside the ship, the server answers each ask with the
// next offer of its list, and the results the game sends reach its log byte
// for byte. The offers name generated levels, so no level file is read.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "session/session_dive.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game_server_peer.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_dive_test {

using json = nlohmann::json;
using testing_support::within;

namespace {

constexpr double kWait = 60;  // seconds; only a broken link takes that long

json scenario() {
  const json offers = {
      {{"facility_id", "fa-shaft"}, {"name", "Shaft Nine"}, {"kind", "pit"}, {"seed", 9}, {"roster", 2}},
      {{"facility_id", "fa-shaft"}, {"name", "Shaft Nine"}, {"kind", "pit"}, {"seed", 10}, {"roster", 0}},
      "{\"facility_id\":",
      {{"facility_id", "fa-shaft"}, {"name", "Shaft Nine"}, {"kind", "pit"}, {"seed", 11}, {"roster", 5000}},
  };
  return {{"steps",
           {{{"do", "wait_for"}, {"t", "hello"}},
            {{"do", "send"},
             {"json", {{"t", "welcome"}, {"system", "sys-shaft"}}},
             {"manifest", "tests/data/net_facility.json"}},
            {{"do", "dive"}, {"loadout", {{"hull", "sparrow"}, {"dive_hull", 140}, {"shield", 30}}}, {"offers", offers}}}}};
}

// The "dive_result" texts the server logged, in order.
std::vector<std::string> results(const std::string& record_path) {
  std::vector<std::string> out;
  const std::string text = fs_util::read_file(record_path).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start));
    if (line["kind"] == "dive_result") out.push_back(line["data_json"]);
  }
  return out;
}

}  // namespace

using DiveGameServer = testing_support::Game_Session_Test;

TEST_F(DiveGameServer, OffersOnInteractAndResultsByteForByte) {
  testing_support::Log_Capture log;
  testing_support::Server_Session online(scenario());
  ASSERT_TRUE(online.connect());
  const std::string& record = online.server.record_path;
  Game& g = online.run.g;
  auto frame = [&] { online.run.frames(); };
  ASSERT_TRUE(within(kWait, [&] {
    frame();
    return g.session.run.scenes.scene_live && g.session.connection.link.loadout.dive_hull > 0;
  }));
  auto interact = [&] { key_command(g, SDL_SCANCODE_RETURN, SDLK_RETURN); };
  auto bad_offers = [&] {
    int n = 0;
    for (const std::string& line : log.stderr_lines()) n += line.rfind("dive: bad offer: ", 0) == 0;
    return n;
  };

  // 1. A run with the loadout's hull and shield; Fire held shoots; Dock
  // aborts it.
  interact();
  ASSERT_TRUE(within(kWait, [&] {
    frame();
    return g.session.activity.dive.active;
  }));
  EXPECT_EQ(g.session.activity.dive.hull_max, 140.0f);
  EXPECT_EQ(g.session.activity.dive.shield_max, 30.0f);
  EXPECT_EQ(g.session.activity.dive.machine_count, 2);
  g.script.loaded = true;
  g.script.held[g.settings.keys[int(Action::Fire)]] = true;
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_FALSE(g.session.activity.dive.shots.empty()) << "Fire held shoots";
  g.script.held[g.settings.keys[int(Action::Fire)]] = false;
  const Vec3i entry = g.session.activity.dive.entry_position;
  key_command(g, SDL_SCANCODE_G, SDLK_g);
  EXPECT_FALSE(g.session.activity.dive.active);
  EXPECT_EQ(g.session.run.flight.ship.position, entry);

  // 2. Roster 0: purged on its first step at the entry point (in the
  // frame that began it).
  interact();
  ASSERT_TRUE(within(kWait, [&] {
    frame();
    return results(record).size() >= 2;
  }));
  EXPECT_FALSE(g.session.activity.dive.active);

  // 3. and 4. An unreadable offer and a roster out of range: no run.
  interact();
  ASSERT_TRUE(within(kWait, [&] {
    frame();
    return bad_offers() >= 1;
  }));
  interact();
  std::vector<std::string> got;
  ASSERT_TRUE(within(kWait, [&] {
    frame();
    got = results(record);
    return got.size() >= 2 && bad_offers() >= 2;
  })) << bad_offers();
  EXPECT_FALSE(g.session.activity.dive.active);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"({"facility":"fa-shaft","outcome":"aborted"})");
  const json purged = json::parse(got[1]);
  EXPECT_EQ(purged["outcome"], "purged");
  EXPECT_EQ(purged["kills"], 0);
  EXPECT_EQ(got[1].rfind(R"({"facility":"fa-shaft","outcome":"purged","kills":0,"duration_s":)", 0), 0u) << got[1];
  const std::vector<std::string> err = log.stderr_lines();
  EXPECT_NE(std::find(err.begin(), err.end(), "dive: bad offer: roster 5000 out of range"), err.end());
}

}  // namespace net_dive_test
}  // namespace
