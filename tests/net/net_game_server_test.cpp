// The link against our game server (tools/peers/game_server.py, on
// websockets): a real Link connected with ws_connect and driven by
// link_update from the test, with no game loop. The server plays a scripted
// session and records what the game sent, so both directions are checked as
// they crossed the wire. Every wait is "until it happened or a generous
// deadline"; link time is the test's own (dt values), never the wall clock.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "flight/flight_ship.h"
#include "session/session_world.h"
#include "net/net_coverage.h"
#include "net/net_link.h"
#include "net/net_remote.h"
#include "net/net_ws.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "scene_fixture.h"
#include "test_support.h"
#include "world/scene_coverage.h"
#include "world/scene_frames.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_game_server_test {

using json = nlohmann::json;
using testing_support::closed_of;
using testing_support::within;

namespace {

constexpr double kWait = 60;  // seconds; only a broken link takes that long

std::string data_file(const std::string& name) { return testing_support::source_dir() + "/tests/data/" + name; }

std::string file_text(const std::string& path) { return fs_util::read_file(path).value_or(""); }

// A welcome into the system of a manifest file, as the server sends it.
json welcome_step(const std::string& system, const std::string& manifest, const char* how = "send") {
  return {{"do", how}, {"json", {{"t", "welcome"}, {"system", system}}}, {"manifest", data_file(manifest)}};
}

const json kWaitHello = {{"do", "wait_for"}, {"t", "hello"}};

// One game server playing `scenario`, and one Link the test drives.
class Server_Link {
 public:
  explicit Server_Link(const json& scenario)
      : scenario_path_(dir_.write("scenario.json", scenario.dump())),
        record_path_(dir_.file("record.jsonl")),
        peer_(testing_support::peer_script("game_server.py"), {scenario_path_, record_path_}) {}
  // One of the server's built-in scenarios.
  explicit Server_Link(const char* built_in)
      : scenario_path_(built_in),
        record_path_(dir_.file("record.jsonl")),
        peer_(testing_support::peer_script("game_server.py"), {scenario_path_, record_path_}) {}
  ~Server_Link() { link_destroy(link); }

  bool connect(std::string_view password = "secret") {
    return peer_.started() && ws_connect(link, peer_.address(), "ann", "Ann", "open", password);
  }
  const testing_support::Peer_Process& peer() const { return peer_; }

  // One frame of link time: `dt` seconds later than the last.
  bool update(float dt = 0.0f) {
    now += dt;
    return link_update(link, now, dt, ship, fr, off, Pos_Body_Block{});
  }
  // Updates without advancing link time until `pred` holds.
  template <class Pred>
  bool update_until(Pred pred) {
    return within(kWait, [&] {
      update();
      return pred();
    });
  }

  // Every whole line the server has recorded so far.
  std::vector<json> record() const {
    std::vector<json> out;
    const std::string text = file_text(record_path_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(json::parse(text.substr(start, end - start)));
    return out;
  }
  std::vector<json> record_of(std::string_view kind) const {
    std::vector<json> out;
    for (json& line : record())
      if (line["kind"] == kind) out.push_back(std::move(line));
    return out;
  }
  // The text messages the server received, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const json& line : record_of("text")) out.push_back(line["text"]);
    return out;
  }
  // Sends a marker and waits until the server has it: every message sent
  // before it has then been recorded too.
  bool flush_to_server() {
    ws_send_text(link.conn.ws, R"({"t":"marker"})");
    return within(kWait, [&] {
      const auto t = texts();
      return !t.empty() && t.back() == R"({"t":"marker"})";
    });
  }

  Link link;
  Ship_State ship;
  std::string fr;
  Vec3d off;
  double now = 100.0;

 private:
  testing_support::Temp_Dir dir_;
  std::string scenario_path_;
  std::string record_path_;
  testing_support::Peer_Process peer_;
};

int count_toasts(const Link& link, std::string_view text) {
  int n = 0;
  for (const Toast& t : link.raised.toasts) n += t.text == text;
  return n;
}

size_t base64_decoded_size(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return 0;
  return size_t(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0);
}

}  // namespace

TEST(LinkGameServer, UpgradeAndHelloAreWhatTheServerReceives) {
  struct Case {
    const char* password;
    const char* hello;  // as the server received it
  };
  const Case cases[] = {
      {"", R"({"t":"hello","player_id":"ann","name":"Ann","mode":"open"})"},
      {"se\"cr\net", R"({"t":"hello","player_id":"ann","name":"Ann","mode":"open","password":"se\"cr\net"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Server_Link s(json{{"steps", json::array()}});
    ASSERT_TRUE(s.peer().started());
    ASSERT_TRUE(s.connect(c.password));
    ASSERT_TRUE(within(kWait, [&] { return !s.texts().empty(); }));
    EXPECT_EQ(s.texts(), std::vector<std::string>{c.hello});
    EXPECT_EQ(json::parse(c.hello).value("password", ""), c.password);

    // The upgrade request: these lines and nothing else, in this order.
    const std::vector<json> requests = s.record_of("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/ws");
    const json& headers = requests[0]["headers"];
    ASSERT_EQ(headers.size(), 5u) << headers.dump();
    const std::string key = headers[3][1];
    EXPECT_EQ(key.size(), 24u);
    EXPECT_TRUE(key.ends_with("=="));
    EXPECT_EQ(base64_decoded_size(key), 16u);
    std::string request = "GET " + requests[0]["path"].get<std::string>() + " HTTP/1.1\r\n";
    for (const json& h : headers) request += h[0].get<std::string>() + ": " + h[1].get<std::string>() + "\r\n";
    EXPECT_EQ(request, "GET /ws HTTP/1.1\r\nHost: " + s.peer().address() +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                           "\r\nSec-WebSocket-Version: 13\r\n");

    // Teardown says goodbye with a close frame that carries no code.
    link_destroy(s.link);
    ASSERT_TRUE(within(kWait, [&] { return !s.record_of("closed").empty(); }));
    EXPECT_EQ(s.record_of("closed")[0]["code"], 1005);
  }
}

TEST(LinkGameServer, WelcomeDeliversTheManifestWholeAndItBuildsTheScene) {
  const std::string manifest = file_text(data_file("scene_fixture.json"));
  ASSERT_GT(manifest.size(), 1000u);
  Built_Scene expected(manifest);
  ASSERT_TRUE(expected.ok);

  // Whole, and fragmented into a few and into many frames.
  const auto fragmented = [](int parts) {
    json step = welcome_step("sys-fixture", "scene_fixture.json", "fragments");
    step["parts"] = parts;
    return step;
  };
  const json sends[] = {welcome_step("sys-fixture", "scene_fixture.json"), fragmented(3), fragmented(200)};
  for (const json& send : sends) {
    SCOPED_TRACE(send.dump().substr(0, 80));
    Server_Link s(json{{"steps", {kWaitHello, send}}});
    ASSERT_TRUE(s.connect());
    ASSERT_TRUE(within(kWait, [&] { return s.update(); }));
    EXPECT_EQ(s.link.system.system_id, "sys-fixture");
    EXPECT_EQ(s.link.system.manifest_json, manifest);
    EXPECT_EQ(count_toasts(s.link, "ENTERED sys-fixture"), 1);

    Built_Scene scene(s.link.system.manifest_json);
    ASSERT_TRUE(scene.ok);
    EXPECT_EQ(scene.scene.manifest.system_id, "sys-fixture");
    ASSERT_EQ(scene.scene.bodies.size(), expected.scene.bodies.size());
    for (size_t i = 0; i < scene.scene.bodies.size(); ++i) {
      EXPECT_EQ(scene.scene.bodies[i].name, expected.scene.bodies[i].name);
      EXPECT_EQ(scene.scene.bodies[i].position, expected.scene.bodies[i].position);
    }
    // Nothing more arrives; a later update enters nothing.
    EXPECT_FALSE(s.update());
  }
}

TEST(LinkGameServer, ShipsMoveBetweenSnapshotsAndExpireFourTicksAfterTheirLast) {
  // One snapshot after each "pos", so every tick is seen on its own. Ship a
  // flies in world metres at 10 m/s along x; ship b sits 50 m above the
  // relay station and sinks at 4 m/s, and is sent only in ticks 1 to 4.
  const json ship_a = {{"id", "a"}, {"name", "Vega"}, {"p", {1000.0, 0.0, 0.0}}, {"v", {10.0, 0.0, 0.0}}};
  const json ship_b = {{"id", "b"},           {"name", "Orin"},       {"fr", "s0"},
                       {"off", {0, 50.0, 0}}, {"v", {0, -4.0, 0}},    {"ticks", {1, 4}},
                       {"p", {5.0e10, 50.0, 0}}};
  Server_Link s(json{{"steps",
                  {kWaitHello, welcome_step("sys-relay", "net_station.json"),
                   {{"do", "snapshots"}, {"first_tick", 1}, {"count", 10}, {"after", "pos"}, {"ships", {ship_a, ship_b}}}}}});
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(within(kWait, [&] { return s.update(); }));
  Built_Scene relay(s.link.system.manifest_json);
  ASSERT_TRUE(relay.ok);
  const Vec3i station = relay.scene.bodies[2].position;  // star, planet, station
  ASSERT_EQ(relay.scene.bodies[2].kind, Body_Kind::Station);

  for (uint64_t tick = 1; tick <= 10; ++tick) {
    SCOPED_TRACE(tick);
    s.update(0.5f);  // half a second of link time: one "pos", answered by one snapshot
    ASSERT_TRUE(s.update_until([&] { return s.link.clock.tick == tick; }));
    link_resolve_anchors(s.link, relay.scene.bodies);

    std::vector<std::string> ids;
    for (const Remote_Ship& r : s.link.system.ships) ids.push_back(r.id);
    const std::vector<std::string> expected_ids =
        tick <= 8 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"};
    EXPECT_EQ(ids, expected_ids);

    const Remote_Ship& a = s.link.system.ships[0];
    const double ax = 1000.0 + 5.0 * double(tick - 1);
    EXPECT_EQ(a.cur.p.x, ax);
    EXPECT_EQ(a.prev.p.x, tick == 1 ? ax : ax - 5.0);  // a first sample has no motion yet
    // Shown half a second late, between its two samples.
    const double t0 = a.cur.time;
    EXPECT_EQ(remote_ship_pose(a, t0 + 0.5, {}).position.x, int64_t(ax * 1000));
    EXPECT_EQ(remote_ship_pose(a, t0 + 0.25, {}).position.x, int64_t((tick == 1 ? ax : ax - 2.5) * 1000));

    if (tick <= 4) {
      const Remote_Ship& b = s.link.system.ships[1];
      EXPECT_TRUE(b.anchored);
      EXPECT_EQ(b.cur.off.y, 50.0 - 2.0 * double(tick - 1));
      const Vec3i at = remote_ship_pose(b, b.cur.time + 0.5, relay.scene.bodies).position;
      EXPECT_EQ(at.x, station.x);
      EXPECT_EQ(at.y, station.y + int64_t(b.cur.off.y * 1000));
    }
  }
  // Every "pos" of those ten half-seconds reached the server.
  ASSERT_TRUE(s.flush_to_server());
  int pos = 0;
  for (const std::string& t : s.texts()) pos += t.starts_with(R"({"t":"pos")");
  EXPECT_EQ(pos, 10);
}

TEST(LinkGameServer, PosGoesOutEveryHalfSecondOfLinkTime) {
  struct Case {
    std::vector<float> dts;
    int pos;  // "pos" messages the server receives
  };
  const Case cases[] = {
      {std::vector<float>(20, 0.1f), 4},
      {{0.3f, 0.3f, 0.3f, 0.3f, 0.3f}, 2},  // an overshoot is not carried over
      {{0.7f, 0.2f, 0.2f, 0.2f}, 2},
      {std::vector<float>(30, 0.0f), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dts.size());
    // (The reports go from the welcome on.)
    Server_Link s(json{{"steps", {kWaitHello, welcome_step("sys-relay", "net_station.json")}}});
    ASSERT_TRUE(s.connect());
    ASSERT_TRUE(s.update_until([&] { return !s.link.system.system_id.empty(); }));
    s.ship.position = Vec3i{1234567, -3000, 0};
    s.ship.velocity = Vec3{2.5f, 0, -1.25f};
    s.ship.orientation = Quat{0, 0, 0, 1};
    s.fr = "s0";
    s.off = Vec3d{10.0, 20.0, -30.5};
    for (float dt : c.dts) s.update(dt);
    ASSERT_TRUE(s.flush_to_server());

    std::vector<std::string> pos;
    for (const std::string& t : s.texts())
      if (t.starts_with(R"({"t":"pos")")) pos.push_back(t);
    ASSERT_EQ(int(pos.size()), c.pos);
    for (const std::string& t : pos)
      EXPECT_EQ(t, R"({"t":"pos","p":[1234.567,-3.000,0.000],"v":[2.50,0.00,-1.25],)"
                   R"("q":[0.00000,0.00000,0.00000,1.00000],"fr":"s0","off":[10.000,20.000,-30.500]})");
  }
}

TEST(LinkGameServer, KeepalivePingsAreAnsweredAndTheLinkStaysUp) {
  // websockets pings every 0.25 s and drops a connection whose pong is 2 s
  // late; the announcement comes only after 3 s of that.
  const json announce = {{"t", "event"}, {"kind", "announce"}, {"data_json", R"({"text":"still here"})"}};
  Server_Link s(json{{"ping_interval", 0.25},
                 {"ping_timeout", 2.0},
                 {"steps",
                  {kWaitHello,
                   {{"do", "ping"}, {"data", "abc"}},
                   {{"do", "sleep"}, {"seconds", 3.0}},
                   {{"do", "send"}, {"json", announce}}}}});
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(s.update_until([&] { return !s.link.told.announce_text.empty() || closed_of(s.link.conn.ws); }));
  EXPECT_EQ(s.link.told.announce_text, "still here");
  EXPECT_FALSE(closed_of(s.link.conn.ws));
  EXPECT_EQ(count_toasts(s.link, "LINK LOST"), 0);

  const std::vector<json> pongs = s.record_of("pong");
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0]["data"], "abc");
  EXPECT_GE(s.record_of("keepalive_pong").size(), 3u);
  EXPECT_TRUE(s.record_of("closed").empty());
}

TEST(LinkGameServer, EndsOfTheSessionShowTheirOwnTexts) {
  struct Case {
    const char* name;
    json last;  // the server's last message before it closes
    const char* login_error;
    const char* session_closed;
    int link_lost;  // "LINK LOST" toasts
  };
  const json refused = {{"t", "verdict"}, {"action", "hello"}, {"ok", false}, {"code", "BAD_CREDENTIALS"}, {"msg", "no"}};
  const json superseded = {
      {"t", "event"}, {"kind", "session_closed"}, {"data_json", R"({"code":"SESSION_SUPERSEDED"})"}};
  const json closed_plain = {{"t", "event"}, {"kind", "session_closed"}};
  const Case cases[] = {
      {"plain close", json(), "", "", 1},
      {"refused hello", refused, "WRONG USERNAME OR PASSWORD", "", 0},
      {"superseded", superseded, "", "SIGNED IN FROM ANOTHER COMPUTER - this session ended", 0},
      {"closed without a code", closed_plain, "", "SESSION CLOSED BY SERVER", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json steps = {kWaitHello, welcome_step("sys-relay", "net_station.json")};
    if (!c.last.is_null()) steps.push_back({{"do", "send"}, {"json", c.last}});
    steps.push_back({{"do", "close"}, {"code", 1000}, {"reason", "bye"}});
    Server_Link s(json{{"steps", steps}});
    ASSERT_TRUE(s.connect());
    ASSERT_TRUE(s.update_until([&] { return closed_of(s.link.conn.ws) && s.link.system.system_id.empty(); }));
    for (int i = 0; i < 5; ++i) s.update(0.1f);  // the loss is reported once, not per frame
    EXPECT_EQ(s.link.conn.login_error, c.login_error);
    EXPECT_EQ(s.link.conn.session_closed, c.session_closed);
    EXPECT_EQ(count_toasts(s.link, "LINK LOST"), c.link_lost);
    EXPECT_EQ(count_toasts(s.link, "ENTERED sys-relay"), 1);
  }
}

TEST(LinkGameServer, StationPairKeepsTwoShipsBesideTheFirstStation) {
  // The built-in session the windowed game is tested against.
  Server_Link s("station_pair");
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(s.update_until([&] { return !s.link.system.manifest_json.empty(); }));
  EXPECT_EQ(s.link.system.system_id, "sys-relay");
  Built_Scene relay(s.link.system.manifest_json);
  ASSERT_TRUE(relay.ok);
  const Scene_Body& station = relay.scene.bodies[2];
  ASSERT_EQ(station.kind, Body_Kind::Station);

  // Snapshots keep coming, twice a second, with the same two ships.
  ASSERT_TRUE(s.update_until([&] { return s.link.clock.tick >= 3; }));
  link_resolve_anchors(s.link, relay.scene.bodies);
  ASSERT_EQ(s.link.system.ships.size(), 2u);
  EXPECT_TRUE(s.link.system.ships[0].anchored);   // given relative to "s0"
  EXPECT_FALSE(s.link.system.ships[1].anchored);  // given in world metres only
  for (const Remote_Ship& r : s.link.system.ships) {
    SCOPED_TRACE(r.id);
    const Vec3i at = remote_ship_pose(r, s.now, relay.scene.bodies).position;
    const Vec3i beside{-60000, 300000, 2200000};  // mm from the station, mirrored in x for the second
    EXPECT_EQ(at.x - station.position.x, &r == &s.link.system.ships[0] ? beside.x : -beside.x);
    EXPECT_EQ(at.y - station.position.y, beside.y);
    EXPECT_EQ(at.z - station.position.z, beside.z);
  }
}

TEST(LinkGameServer, SurveyIsFiledInChunksAndKeptWhenThePeerHasClosed) {
  struct Case {
    const char* name;
    bool peer_closes;
  };
  const Case cases[] = {{"open", false}, {"closed by the peer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json steps = {kWaitHello, welcome_step("sys-fixture", "scene_fixture.json")};
    if (c.peer_closes) steps.push_back({{"do", "close"}, {"code", 1000}, {"reason", "bye"}});
    Server_Link s(json{{"steps", steps}});
    ASSERT_TRUE(s.connect());
    ASSERT_TRUE(within(kWait, [&] { return s.update(); }));
    Built_Scene scene(s.link.system.manifest_json);
    ASSERT_TRUE(scene.ok);
    const std::string system = s.link.system.system_id;
    if (c.peer_closes) {
      ASSERT_TRUE(s.update_until([&] { return closed_of(s.link.conn.ws); }));
    }

    // 3200 level-12 cells of face 1 on planet p0, beside 3 on moon m0.1.
    const int64_t p0 = spawn_frame_find(scene.scene, "p0"), m01 = spawn_frame_find(scene.scene, "m0.1");
    std::vector<Tile_Key> p0_cells, m01_cells;
    for (uint64_t i = 0; i < 3200; ++i) p0_cells.push_back(tile_key_pack(1, 12, 4095 - i % 4096, 7 + i / 4096));
    for (uint64_t i = 0; i < 3; ++i) m01_cells.push_back(tile_key_pack(5, 2, i, 3));
    for (Tile_Key k : p0_cells) mark(*coverage_for(scene.scene, p0), k);
    for (Tile_Key k : m01_cells) mark(*coverage_for(scene.scene, m01), k);
    link_coverage_message(scene.scene, s.link);

    if (c.peer_closes) {
      EXPECT_EQ(coverage_for(scene.scene, p0)->unfiled, p0_cells);
      EXPECT_EQ(coverage_for(scene.scene, m01)->unfiled, m01_cells);
      for (const std::string& t : s.texts()) EXPECT_EQ(t.find("file_coverage"), std::string::npos) << t;
      continue;
    }
    EXPECT_TRUE(coverage_for(scene.scene, p0)->unfiled.empty());
    EXPECT_TRUE(coverage_for(scene.scene, m01)->unfiled.empty());
    ASSERT_TRUE(s.flush_to_server());
    const auto text_of = [&](const char* code, const std::vector<Tile_Key>& cells, size_t from, size_t to) {
      std::string t = R"({"t":"file_coverage","body":")" + system + "|" + code + R"(","cells":[)";
      for (size_t i = from; i < to; ++i) t += (i > from ? "," : "") + std::to_string(cells[i]);
      return t + "]}";
    };
    const std::vector<std::string> want_p0 = {text_of("p0", p0_cells, 0, 1500), text_of("p0", p0_cells, 1500, 3000),
               text_of("p0", p0_cells, 3000, 3200)};
    const std::vector<std::string> want_m01 = {text_of("m0.1", m01_cells, 0, 3)};
    std::vector<std::string> got_p0, got_m01;
    for (const std::string& t : s.texts()) {
      if (t.find("|p0\"") != std::string::npos) got_p0.push_back(t);
      if (t.find("|m0.1\"") != std::string::npos) got_m01.push_back(t);
    }
    EXPECT_EQ(got_p0, want_p0);
    EXPECT_EQ(got_m01, want_m01);
  }
}

// A step can wait for the second message of a kind, and snapshots can carry
// a transit: the peek answer comes only after the second "peek", then the
// snapshot reports the jump under way.
TEST(LinkGameServer, AnswersWaitForTheirCountAndSnapshotsCarryTheTransit) {
  const std::string manifest = file_text(data_file("net_station.json"));
  const json transit = {{"to", "mw:2600,2,0:9"}, {"to_name", "Far"}, {"from_ly", {1, 2, 3}}, {"to_ly", {4, 5, 6}},
                        {"progress", 0.25}, {"left_s", 30.0}, {"ly", 5.5}};
  Server_Link s(json{{"steps",
                  {kWaitHello, welcome_step("sys-relay", "net_station.json"),
                   {{"do", "wait_for"}, {"t", "peek"}, {"count", 2}},
                   {{"do", "send"}, {"json", {{"t", "peek"}, {"system", "sys-far"}}}, {"manifest", data_file("net_station.json")}},
                   {{"do", "snapshots"}, {"first_tick", 1}, {"count", 1}, {"transit", transit}}}}});
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(within(kWait, [&] { return s.update(); }));
  ws_send_text(s.link.conn.ws, R"({"t":"peek","to":"mw:1,2,3:4"})");
  ASSERT_TRUE(s.flush_to_server());
  s.update();
  EXPECT_TRUE(s.link.told.peek_manifest.empty()) << "answered after the first peek";
  EXPECT_FALSE(s.link.told.has_transit);
  ws_send_text(s.link.conn.ws, R"({"t":"peek","to":"mw:1,2,3:4"})");
  ASSERT_TRUE(s.update_until([&] { return s.link.told.has_transit; }));
  EXPECT_EQ(s.link.told.peek_system, "sys-far");
  EXPECT_EQ(s.link.told.peek_manifest, manifest);
  EXPECT_EQ(s.link.told.transit.to, "mw:2600,2,0:9");
  EXPECT_EQ(s.link.told.transit.to_name, "Far");
  EXPECT_EQ(s.link.told.transit.progress, 0.25);
  EXPECT_EQ(s.link.told.transit.left_s, 30.0);
  EXPECT_EQ(s.link.told.transit.ly, 5.5);
  EXPECT_EQ(s.link.clock.tick, 1u);
}

// Docked at a pad, trades the market cannot make are refused as a real server
// refuses them and change nothing: selling what the hold does not have,
// buying past the stock, the credits or the hold's room. The refusal reaches
// the pilot as "<ACTION> DENIED: <msg>"; the trades that can be made go
// through.
TEST(LinkGameServer, TradesTheMarketCannotMakeAreRefusedAndChangeNothing) {
  const json market = {{"credits", 1000}, {"cargo_used", 39}, {"cargo_cap", 40},
                       {"lots",
                        {{{"commodity", "refined_ore"}, {"buy", 120}, {"sell", 100}, {"stock", 50}, {"held", 2}},
                         {{"commodity", "water"}, {"buy", 20}, {"sell", 15}, {"stock", 0}, {"held", 0}},
                         {{"commodity", "ice"}, {"buy", 5000}, {"sell", 10}, {"stock", 9}, {"held", 0}}}}};
  const json place = {{"place_id", "pad-7"}, {"name", "Cinder Pad"}, {"kind", "pad"}, {"house", "Ortega"}};
  Server_Link s(json{{"steps",
                  {kWaitHello, welcome_step("sys-relay", "net_station.json"),
                   {{"do", "station"}, {"place", place}, {"views", {{"market", market}}}}}}});
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(within(kWait, [&] { return s.update(); }));
  struct Case {
    const char* t;
    const char* commodity;
    const char* toast;
  };
  const Case cases[] = {
      {"sell", "water", "SELL DENIED: not in hold"},
      {"buy", "water", "BUY DENIED: out of stock"},
      {"buy", "ice", "BUY DENIED: not enough credits"},
      {"buy", "refined_ore", "BUY OK"},
      {"buy", "refined_ore", "BUY DENIED: hold full"},
      {"sell", "refined_ore", "SELL OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.t) + " " + c.commodity);
    const int before = count_toasts(s.link, c.toast);
    ws_send_text(s.link.conn.ws, std::string(R"({"t":")") + c.t + R"(","commodity":")" + c.commodity + R"(","qty":1})");
    EXPECT_TRUE(s.update_until([&] { return count_toasts(s.link, c.toast) == before + 1; }))
        << "no toast \"" << c.toast << "\"; the last: "
        << (s.link.raised.toasts.empty() ? std::string("none") : s.link.raised.toasts.back().text);
  }
  // The market as the server has it now: only the two trades made count.
  s.link.told.market_view.clear();
  ws_send_text(s.link.conn.ws, R"({"t":"market"})");
  ASSERT_TRUE(s.update_until([&] { return !s.link.told.market_view.empty(); }));
  const json view = json::parse(s.link.told.market_view.str(), nullptr, false);
  ASSERT_TRUE(view.is_object()) << s.link.told.market_view.str();
  EXPECT_EQ(view["credits"], 1000 - 120 + 100);
  EXPECT_EQ(view["cargo_used"], 39);
  EXPECT_EQ(view["lots"][0]["held"], 2);
  EXPECT_EQ(view["lots"][0]["stock"], 50);
  EXPECT_EQ(view["lots"][1]["held"], 0);
  EXPECT_EQ(view["lots"][1]["stock"], 0);
  EXPECT_EQ(view["lots"][2]["held"], 0);
  EXPECT_EQ(view["lots"][2]["stock"], 9);
}

}  // namespace net_game_server_test
}  // namespace
