// The world-state step against our game server (tools/peers/game_server.py):
// the game loop, without a window, joins a system whose server sets the ship
// down beside a peak, then sends its world clock, its survey registry and the
// players' feature names. What the game sent is read from the server's
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "flight/flight_landing.h"
#include "game_session.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "net_test_support.h"
#include "peak_site.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "terrain/terrain_params.h"
#include "test_support.h"
#include "world/scene_coverage.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_world_net_test {

using json = nlohmann::json;
using testing_support::within;

namespace {

constexpr double kWait = 60;  // seconds; only a broken session takes that long

std::vector<std::string> texts_of_kind(const std::string& record, const std::string& t) {
  std::vector<std::string> out;
  const std::string text = fs_util::read_file(record).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const json line = json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_object() || line.value("kind", "") != "text") continue;
    const std::string msg = line.value("text", "");
    const json m = json::parse(msg, nullptr, false);
    if (m.is_object() && m.value("t", "") == t) out.push_back(msg);
  }
  return out;
}

json event(const std::string& kind, const json& data) {
  return {{"t", "event"}, {"kind", kind}, {"data_json", data.dump()}};
}

}  // namespace

using WorldGameServer = testing_support::Game_Session_Test;

TEST_F(WorldGameServer, ALandedSpawnBesideAPeakIsReportedOnceAndTheSurveyAndNamesReachTheScene) {
  const testing_support::Peak_Site site = testing_support::peak_site();
  ASSERT_FALSE(site.feature.empty());
  testing_support::Temp_Dir dir;
  const std::string manifest = dir.write("peaks.json", site.manifest);
  const std::string record = dir.file("record.jsonl");
  // The registry: the level-6 cell under the spawn, and one far away.
  const Tile_Key under = tile_key(site.spawn_dir, 6);
  const Tile_Key far = tile_key(site.spawn_dir * -1.0, 8);
  const json scenario = {
      {"steps",
       {{{"do", "wait_for"}, {"t", "hello"}},
        testing_support::peak_welcome_step(site, manifest),
        {{"do", "sleep"}, {"seconds", 0.3}},
        {{"do", "send"}, {"json", event("world_clock", {{"game_ms", 1767225600000}, {"scale", 1.0}})}},
        {{"do", "send"},
         {"json",
          {{"t", "coverage"},
           {"data_json", json({{"bodies", {{{"body", site.frame}, {"cells", {under, far}}}}}}).dump()}}}},
        {{"do", "send"},
         {"json",
          {{"t", "ground"},
           {"data_json", json({{"names",
                                {{{"body", site.frame}, {"feature", site.feature}, {"name", "Spire Top"}},
                                 {{"body", site.frame}, {"feature", "f9"}, {"name", ""}, {"mine", true}}}}})
                             .dump()}}}}}}};
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"),
                                     {dir.write("scenario.json", scenario.dump()), record});
  ASSERT_TRUE(peer.started());

  testing_support::Game_Session r;
  ASSERT_TRUE(r.connect(peer.address()));
  testing_support::Log_Capture log;
  // Until the spawn is resolved, the registry and names are folded and the
  // peak has been reported.
  ASSERT_TRUE(within(kWait, [&] {
    r.frames();
    return r.g.session.run.scenes.scene_live && r.g.session.run.flight.land.landed && !r.g.session.system.pending.active &&
           !r.scene().ground_names.empty() && !texts_of_kind(record, "feature_touch").empty();
  })) << "landed " << r.g.session.run.flight.land.landed << ", scene " << r.g.session.run.scenes.scene_live;
  EXPECT_TRUE(log.has(spdlog::level::info, "spawn: body-frame pose resolved against Crag (landed)"));
  EXPECT_EQ(log.count_containing("scene: first frame drawn ("), 1);
  EXPECT_EQ(r.g.session.run.flight.land.anchor.body, site.body);

  // Another two seconds over the peak; then everything sent has arrived.
  r.frames(125);
  ws_send_text(r.g.session.connection.link.conn.ws, R"({"t":"marker"})");
  ASSERT_TRUE(within(kWait, [&] { return !texts_of_kind(record, "marker").empty(); }));
  const std::vector<std::string> touches = texts_of_kind(record, "feature_touch");
  ASSERT_EQ(touches.size(), 1u);
  std::smatch m;
  const std::regex shape(R"re(\{"t":"feature_touch","body":"p0","feature":"(f\d+)","lat":(-?\d+\.\d{6}),"lon":(-?\d+\.\d{6}),"alt":(-?\d+\.\d)\})re");
  ASSERT_TRUE(std::regex_match(touches[0], m, shape)) << touches[0];
  EXPECT_EQ(m[1], site.feature);
  const double lat = std::asin(site.spawn_dir.y), lon = std::atan2(site.spawn_dir.z, site.spawn_dir.x);
  EXPECT_NEAR(std::stod(m[2]), lat, 2e-6);
  EXPECT_NEAR(std::stod(m[3]), lon, 2e-6);
  EXPECT_NEAR(std::stod(m[4]), 8.05, 0.06) << "resting 8.05 m over the ground";

  // The names: the named feature only.
  System_Scene& sc = *r.g.session.run.scenes.scene;
  ASSERT_EQ(sc.ground_names.size(), 1u);
  EXPECT_EQ(sc.ground_names.at(site.frame + "|" + site.feature), "Spire Top");
  EXPECT_FALSE(r.g.session.connection.link.raised.ground_new);
  // The registry's cells are known and not filed again; the scan under the
  // ship marked finer cells of its own for filing.
  const Coverage* cov = coverage_for(sc, site.body);
  ASSERT_NE(cov, nullptr);
  EXPECT_TRUE(cov->cells.contains(under));
  EXPECT_TRUE(cov->cells.contains(far));
  EXPECT_EQ(std::count(cov->unfiled.begin(), cov->unfiled.end(), under), 0);
  EXPECT_EQ(std::count(cov->unfiled.begin(), cov->unfiled.end(), far), 0);
  for (int level : {8, 10})
    EXPECT_EQ(std::count(cov->unfiled.begin(), cov->unfiled.end(), tile_key(site.spawn_dir, level)), 1) << level;
  EXPECT_FALSE(r.g.session.connection.link.raised.coverage_new);
}

}  // namespace game_world_net_test
}  // namespace
