// The link's per-frame update: the position report, the inbox, lost links,
// toasts, ship expiry, the two clocks and teardown.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "link_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_link_test {

using json = nlohmann::json;
using testing_support::inbox_push;
using testing_support::Ws_Test_Peer;

class Link_Update : public ::testing::Test {
 protected:
  void TearDown() override { link_destroy(link); }
  bool update(double now, float dt = 0.0f, std::string_view fr = {}, Vec3d off = {}, Pos_Body_Block body = {}) {
    return link_update(link, now, dt, ship, fr, off, body);
  }
  void push(const json& j) { inbox_push(link, j.dump()); }
  void close_link() {
    std::lock_guard<std::mutex> hold(link.conn.ws.lock);
    link.conn.ws.closed = true;
  }
  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : link.raised.toasts) out.push_back(t.text);
    return out;
  }
  // Attached, and welcomed into a system: "pos" reports go from the welcome on.
  void attach_welcomed() {
    peer.attach(link);
    push(welcome("sys-a"));
    update(0.0);
  }
  static json welcome(const std::string& system) {
    return {{"t", "welcome"}, {"system", system}, {"manifest_json", "{\"name\":\"" + system + "\"}"}};
  }
  static json snapshot(uint64_t tick, const std::vector<std::string>& ids) {
    json ships = json::array();
    for (const std::string& id : ids) ships.push_back({{"id", id}, {"name", "pilot " + id}, {"p", {1, 2, 3}}});
    return {{"t", "snapshot"}, {"tick", tick}, {"ships", ships}};
  }

  Link link;
  Ship_State ship;
  Ws_Test_Peer peer;
};

TEST_F(Link_Update, PosGoesOutOnEveryFifthCallAtATenthOfASecond) {
  attach_welcomed();
  std::vector<int> sent_at;
  for (int call = 1; call <= 20; ++call) {
    update(call * 0.1, 0.1f);
    if (!peer.texts().empty()) sent_at.push_back(call);
  }
  EXPECT_EQ(sent_at, (std::vector<int>{5, 10, 15, 20}));
}

TEST_F(Link_Update, PosTimerIsResetNotReduced) {
  // 0.3 s steps: 0.3, 0.6 (sent, back to 0), 0.3, 0.6 (sent)... An overshoot
  // carried over would send on the fifth call instead of the sixth.
  attach_welcomed();
  std::vector<int> sent_at;
  for (int call = 1; call <= 6; ++call) {
    update(call * 0.3, 0.3f);
    if (!peer.texts().empty()) sent_at.push_back(call);
  }
  EXPECT_EQ(sent_at, (std::vector<int>{2, 4, 6}));
  EXPECT_FLOAT_EQ(link.conn.pos_timer, 0.0f);
}

TEST_F(Link_Update, PosFormFollowsTheFrameAndBodyBlock) {
  attach_welcomed();
  ship.position = {1500, -3000, 2};
  ship.velocity = {2.5f, 0, -1};
  ship.orientation = {0, 0, 0, 1};
  Pos_Body_Block body;
  body.has = true;
  body.bo[0] = 10;
  body.ld = true;
  struct Row {
    std::string fr;
    bool body;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"", false, {"p", "q", "t", "v"}},
      {"s0", false, {"fr", "off", "p", "q", "t", "v"}},
      {"p1", true, {"bo", "bq", "fr", "ld", "off", "p", "q", "t", "v"}},
  };
  for (const Row& row : rows) {
    link.conn.pos_timer = 0;
    update(1.0, 0.5f, row.fr, Vec3d{1, 2, 3}, row.body ? body : Pos_Body_Block{});
    std::vector<std::string> sent = peer.texts();
    ASSERT_EQ(sent.size(), 1u) << row.fr;
    json j = json::parse(sent[0]);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, row.keys) << sent[0];
    EXPECT_EQ(j["t"], "pos");
    EXPECT_EQ(j["p"], json({1.5, -3.0, 0.002}));
    if (!row.fr.empty()) {
      EXPECT_EQ(j["fr"], row.fr);
    }
    if (row.body) {
      EXPECT_EQ(j["ld"], true);
    }
  }
}

TEST_F(Link_Update, NoPosOnAClosedOrUnopenedLink) {
  attach_welcomed();
  link.conn.ws.open = false;
  update(1.0, 0.5f);
  EXPECT_TRUE(peer.texts().empty());
  link.conn.ws.open = true;
  close_link();
  update(2.0, 0.5f);
  EXPECT_TRUE(peer.texts().empty());
  EXPECT_FLOAT_EQ(link.conn.pos_timer, 0.0f);  // a closed link does not count time either
}

// A position in no system tells the server nothing: the reports begin with
// the welcome, the first half a second after it.
TEST_F(Link_Update, NoPosBeforeTheWelcome) {
  peer.attach(link);
  for (int call = 1; call <= 20; ++call) update(call * 0.1, 0.1f);
  EXPECT_TRUE(peer.texts().empty());
  EXPECT_FLOAT_EQ(link.conn.pos_timer, 0.0f);
  push(welcome("sys-a"));
  update(2.1, 0.1f);
  std::vector<int> sent_at;
  for (int call = 1; call <= 10; ++call) {
    update(2.1 + call * 0.1, 0.1f);
    for (const std::string& t : peer.texts()) {
      EXPECT_EQ(json::parse(t)["t"], "pos");
      sent_at.push_back(call);
    }
  }
  EXPECT_EQ(sent_at, (std::vector<int>{5, 10}));
}

// The hello's answer is due 15 s (of the frames' clock) after the first
// update: a welcome or a refusal in time keeps the link (a refusal ends it
// its own way), anything else does not count. Past the limit the link ends
// with why and a connect status for the login page, and once the reader
// has gone the loss is reported as any other.
TEST_F(Link_Update, TheHellosAnswerIsDueFifteenSecondsAfterIt) {
  const json refused = {{"t", "verdict"}, {"action", "hello"}, {"ok", false}, {"code", "BAD_CREDENTIALS"}};
  const json closed = {{"t", "event"}, {"kind", "session_closed"}};
  const json announce = {{"t", "event"}, {"kind", "announce"}, {"data_json", R"({"text":"hi"})"}};
  struct Row {
    const char* name;
    std::vector<json> in_time;  // arriving 14.9 s after the hello
    bool ends;
  };
  const Row rows[] = {
      {"no answer", {}, true},
      {"snapshots and events", {snapshot(1, {"a"}), announce}, true},
      {"a hello verdict that is no welcome", {{{"t", "verdict"}, {"action", "hello"}, {"ok", true}}}, true},
      {"welcome", {welcome("sys-a")}, false},
      {"refused", {refused}, false},
      {"session closed", {closed}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Link l;
    Ws_Test_Peer p;
    p.attach(l);
    link_update(l, 100.0, 0.1f, ship, {}, {}, {});
    for (const json& m : row.in_time) inbox_push(l, m.dump());
    link_update(l, 114.9, 0.1f, ship, {}, {}, {});
    EXPECT_EQ(ws_end_reason(l.conn.ws), "");
    link_update(l, 115.0, 0.1f, ship, {}, {}, {});
    link_update(l, 200.0, 0.1f, ship, {}, {}, {});
    EXPECT_EQ(ws_end_reason(l.conn.ws), row.ends ? "no welcome from the server 15 s after the hello" : "");
    EXPECT_STREQ(l.conn.ws.status, row.ends ? "LOGIN TIMED OUT - no answer from the server" : "");
    if (row.ends) {
      // What the reader does once the socket is shut down.
      {
        std::lock_guard<std::mutex> hold(l.conn.ws.lock);
        l.conn.ws.closed = true;
      }
      testing_support::Log_Capture log;
      link_update(l, 200.1, 0.1f, ship, {}, {}, {});
      EXPECT_EQ(log.stderr_lines(),
                std::vector<std::string>{"ws: link lost: no welcome from the server 15 s after the hello"});
      ASSERT_FALSE(l.raised.toasts.empty());
      EXPECT_EQ(l.raised.toasts.back().text, "LINK LOST");
    }
    link_destroy(l);
  }
}

TEST_F(Link_Update, OfflineLinkAppliesNothingButToastsStillExpire) {
  link_toast(link, 0.0, kToastGreen, "OFFLINE NOTE");
  inbox_push(link, welcome("sys-a").dump());
  EXPECT_FALSE(update(5.0, 0.5f));
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"OFFLINE NOTE"});
  EXPECT_FALSE(update(6.5, 0.5f));
  EXPECT_TRUE(link.raised.toasts.empty());
  EXPECT_TRUE(link.system.system_id.empty());
  EXPECT_EQ(link.conn.ws.inbox.size(), 1u);  // left for a link that is up
  EXPECT_FLOAT_EQ(link.conn.pos_timer, 0.0f);
}

TEST_F(Link_Update, TwoSystemsInOneBatchReportOnceAndTheLaterWins) {
  link.conn.ws.active = true;
  push(welcome("sys-a"));
  push({{"t", "jumped"}, {"system", "sys-b"}, {"manifest_json", "{\"name\":\"sys-b\"}"}});
  EXPECT_TRUE(update(1.0));
  EXPECT_EQ(link.system.system_id, "sys-b");
  EXPECT_EQ(link.system.manifest_json, "{\"name\":\"sys-b\"}");
  EXPECT_EQ(toast_texts(), (std::vector<std::string>{"ENTERED sys-a", "ENTERED sys-b"}));
  EXPECT_FALSE(update(1.1));
}

TEST_F(Link_Update, MessagesThatDoNotFitAreSkippedAndTheRestApplied) {
  link.conn.ws.active = true;
  for (const char* bad : {"not json", "[1,2,3]", "\"welcome\"", "{\"t\":5}", "{\"t\":\"welcome\",\"system\":7}",
                          "{\"t\":\"snapshot\",\"tick\":-1}", "{\"t\":\"snapshot\",\"tick\":2.5}",
                          "{\"t\":\"welcome\",\"spawn_p\":[1,2]}", "{\"t\":\"welcome\",\"docked\":1}",
                          "{\"t\":\"snapshot\",\"ships\":[{\"id\":3}]}", "{\"t\":\"snapshot\",\"law\":[]}"}) {
    inbox_push(link, bad);
  }
  push({{"t", "nonsense"}, {"system", "x"}});
  push(welcome("sys-ok"));
  EXPECT_TRUE(update(1.0));
  EXPECT_EQ(link.system.system_id, "sys-ok");
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"ENTERED sys-ok"});
  EXPECT_EQ(link.clock.tick, 0u);
}

TEST_F(Link_Update, UnknownKeysAreIgnoredAndNullCountsAsAbsent) {
  link.conn.ws.active = true;
  push({{"t", "welcome"}, {"system", "sys-n"}, {"extra", {{"deep", {1, 2}}}}, {"docked", nullptr}, {"spawn_p", nullptr}});
  EXPECT_TRUE(update(1.0));
  EXPECT_EQ(link.system.system_id, "sys-n");
  EXPECT_FALSE(link.system.docked);
}

TEST_F(Link_Update, ShipsSilentForMoreThanFourTicksGo) {
  link.conn.ws.active = true;
  push(snapshot(10, {"a", "b", "c"}));
  update(1.0);
  ASSERT_EQ(link.system.ships.size(), 3u);
  push(snapshot(14, {"a", "c"}));
  update(1.5);
  EXPECT_EQ(link.system.ships.size(), 3u);  // b last seen at 10: 10 + 4 is not below 14
  push(snapshot(15, {"a", "c"}));
  update(2.0);
  ASSERT_EQ(link.system.ships.size(), 2u);
  EXPECT_EQ(link.system.ships[0].id, "a");
  EXPECT_EQ(link.system.ships[1].id, "c");
  // The id lookup follows the removal: c's next sample lands on c.
  push({{"t", "snapshot"}, {"tick", 16}, {"ships", {{{"id", "c"}, {"p", {7, 8, 9}}}}}});
  update(2.5);
  ASSERT_EQ(link.system.ships.size(), 2u);
  EXPECT_EQ(link.system.ships[1].cur.p, (Vec3d{7, 8, 9}));
  EXPECT_EQ(link.system.ships[0].cur.p, (Vec3d{1, 2, 3}));
}

TEST_F(Link_Update, ASixthToastDropsTheOldestAndTheLogKeepsSix) {
  for (int i = 1; i <= 7; ++i) link_toast(link, 0.0, uint32_t(i), "T" + std::to_string(i));
  EXPECT_EQ(toast_texts(), (std::vector<std::string>{"T3", "T4", "T5", "T6", "T7"}));
  EXPECT_EQ(link.raised.toast_log_index, 7 % 6);
  for (int back = 0; back < 6; ++back) {
    const Toast_Log_Entry& e = link.raised.toast_log[size_t((link.raised.toast_log_index - back + 6) % 6)];
    const std::string want = "T" + std::to_string(7 - back);
    EXPECT_EQ(std::string(e.text, size_t(e.length)), want);
    EXPECT_EQ(e.colour, uint32_t(7 - back));
  }
  EXPECT_DOUBLE_EQ(link.raised.toasts.back().expires, 6.0);
}

TEST_F(Link_Update, ALongToastIsLoggedAsItsFirst72Bytes) {
  const std::string text(100, 'x');
  link_toast(link, 0.0, kToastGreen, std::string(28, 'a') + text.substr(28));
  const Toast_Log_Entry& e = link.raised.toast_log[size_t(link.raised.toast_log_index)];
  EXPECT_EQ(e.length, 72);
  EXPECT_EQ(std::string(e.text, 72), std::string(28, 'a') + std::string(44, 'x'));
  EXPECT_EQ(link.raised.toasts.back().text.size(), 100u);
}

TEST_F(Link_Update, ALostLinkIsReportedOnceUnlessTheServerSaidWhy) {
  struct Row {
    const char* name;
    std::vector<json> before_close;
    bool toast;
  };
  const Row rows[] = {
      {"after a welcome", {welcome("sys-a")}, true},
      {"before any welcome", {}, true},
      {"session closed", {welcome("sys-a"), {{"t", "event"}, {"kind", "session_closed"}}}, false},
      {"login refused", {{{"t", "verdict"}, {"action", "hello"}, {"ok", false}, {"code", "BAD_CREDENTIALS"}}}, false},
  };
  for (const Row& row : rows) {
    link_destroy(link);
    link.conn.ws.active = true;
    for (const json& m : row.before_close) push(m);
    close_link();
    update(1.0);  // the queued messages still apply, then the loss is seen
    update(1.1);
    update(1.2);
    int lost = 0;
    for (const Toast& t : link.raised.toasts) {
      if (t.text == "LINK LOST") {
        ++lost;
        EXPECT_EQ(t.colour, 0xff5a5affu);
      }
    }
    EXPECT_EQ(lost, row.toast ? 1 : 0) << row.name;
    EXPECT_TRUE(link.system.system_id.empty()) << row.name;
  }
}

TEST_F(Link_Update, TheServerClockFollowsTheFastestSnapshots) {
  link.conn.ws.active = true;
  // Tick 100 is server time 50 s; it arrives at local 1050: offset 1000.
  push(snapshot(100, {}));
  update(1050.0);
  EXPECT_TRUE(link.clock.clock_synced);
  EXPECT_DOUBLE_EQ(link.clock.clock_offset, 1000.0);
  EXPECT_DOUBLE_EQ(link.clock.clock_last_now, 1050.0);

  // One second late, 10 s on: kept, raised by at most 0.5 % of the 10 s.
  push(snapshot(118, {}));
  update(1060.0);
  EXPECT_DOUBLE_EQ(link.clock.clock_offset, 1000.0 + 10.0 * 0.005);

  // Earlier than expected: lowered to the new measurement.
  push(snapshot(140, {}));
  update(1069.9);
  EXPECT_NEAR(link.clock.clock_offset, 999.9, 1e-9);

  // Three seconds late: reset to the measurement.
  push(snapshot(150, {}));
  update(1078.0);
  EXPECT_NEAR(link.clock.clock_offset, 1003.0, 1e-9);
}

TEST_F(Link_Update, TheGameClockIsTheWallClockUntilTheServerGivesOne) {
  // The wall clock read just before and just after the game clock: a busy
  // machine may hold the test between any two lines, so the game clock is
  // held to what those two readings allow (and a millisecond of rounding).
  struct Read {
    double game;
    double before_ms, after_ms;
  };
  const auto read = [&] {
    Read r{};
    r.before_ms = double(unix_ms_now());
    r.game = link_game_seconds(link);
    r.after_ms = double(unix_ms_now()) + 1.0;
    return r;
  };
  const Read wall = read();
  EXPECT_GE(wall.game, wall.before_ms / 1000.0);
  EXPECT_LE(wall.game, wall.after_ms / 1000.0);
  EXPECT_GT(wall.game, 1.7e9);

  link.clock.game_ms = 1000000;
  link.clock.clock_scale = 2.0;
  const int64_t receipt = unix_ms_now() - 1000;
  link.clock.clock_receipt_ms = receipt;
  // Game seconds since the receipt at `rate`, between the two readings.
  const auto expect_runs_at = [&](double rate) {
    const Read r = read();
    EXPECT_GE(r.game, 1000.0 + rate * (r.before_ms - double(receipt)) / 1000.0 - 1e-6);
    EXPECT_LE(r.game, 1000.0 + rate * (r.after_ms - double(receipt)) / 1000.0 + 1e-6);
    // (At least the second since the receipt, at that rate.)
    EXPECT_GE(r.game, 1000.0 + rate - 1e-6);
  };
  expect_runs_at(2.0);
  link.clock.clock_scale = 0;  // not positive: rate 1
  expect_runs_at(1.0);
}

TEST_F(Link_Update, WorldClockEventsSetTheGameClock) {
  link.conn.ws.active = true;
  push({{"t", "event"}, {"kind", "world_clock"}, {"data_json", R"({"game_ms":1000000,"scale":2})"}});
  push({{"t", "event"}, {"kind", "world_clock"}, {"data_json", R"({"game_ms":0,"scale":3})"}});
  const int64_t before = unix_ms_now();
  update(1.0);
  EXPECT_EQ(link.clock.game_ms, 1000000);
  EXPECT_DOUBLE_EQ(link.clock.clock_scale, 2.0);
  EXPECT_EQ(link.clock.clock_gen, 1);
  EXPECT_GE(link.clock.clock_receipt_ms, before);
  EXPECT_TRUE(link.raised.toasts.empty());
  push({{"t", "event"}, {"kind", "world_clock"}, {"data_json", R"({"game_ms":5,"scale":-1})"}});
  update(1.1);
  EXPECT_EQ(link.clock.clock_gen, 2);
  EXPECT_DOUBLE_EQ(link.clock.clock_scale, 1.0);
}

TEST_F(Link_Update, PollTakesEveryQueuedMessageInOrder) {
  inbox_push(link, "one");
  inbox_push(link, "two");
  EXPECT_EQ(ws_poll(link), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(ws_poll(link).empty());
}

TEST_F(Link_Update, TheShipListKeepsTheFirst256AndSaysSoOncePerSystem) {
  link.conn.ws.active = true;
  auto ids = [](const char* prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  auto said = [](const testing_support::Log_Capture& log) {
    int n = 0;
    for (const std::string& l : log.stderr_lines())
      n += l == "link: more than 256 other ships here; only the first 256 seen are shown";
    return n;
  };
  auto toasted = [this] {
    int n = 0;
    for (const Toast_Log_Entry& e : link.raised.toast_log)
      n += std::string(e.text, size_t(e.length)) == "TOO MANY SHIPS HERE - showing 256";
    return n;
  };
  testing_support::Log_Capture log;
  push(welcome("sys-a"));
  push(snapshot(1, ids("a", 0, 300)));
  update(1.0);
  ASSERT_EQ(link.system.ships.size(), 256u);
  EXPECT_EQ(link.system.ship_index.size(), 256u);
  EXPECT_EQ(link.system.ships.back().id, "a255");
  EXPECT_EQ(said(log), 1);
  EXPECT_EQ(toasted(), 1);
  // Known ships still move; newcomers are left out without a word more.
  json moved = snapshot(2, ids("b", 0, 50));
  for (const std::string& id : ids("a", 200, 256))
    moved["ships"].push_back({{"id", id}, {"name", "pilot " + id}, {"p", {7, 8, 9}}});
  push(moved);
  update(1.5);
  EXPECT_EQ(link.system.ships.size(), 256u);
  EXPECT_EQ(link.system.ships[255].cur.p.x, 7.0);
  EXPECT_EQ(link.system.ships[0].last_tick, 1u);
  EXPECT_EQ(said(log), 1);
  EXPECT_EQ(toasted(), 1);
  // Silent ones go as always, and make room.
  push(snapshot(6, ids("c", 0, 10)));
  update(3.0);
  EXPECT_EQ(link.system.ships.size(), 56u + 10u);
  // A new system may say it again.
  push(welcome("sys-b"));
  push(snapshot(7, ids("d", 0, 257)));
  update(4.0);
  EXPECT_EQ(link.system.ships.size(), 256u);
  EXPECT_EQ(said(log), 2);
}

TEST_F(Link_Update, ASnapshotIsReadUpTo1024Ships) {
  json big = snapshot(1, {});
  for (int i = 0; i < 5000; ++i) big["ships"].push_back({{"id", "s" + std::to_string(i)}});
  Ws_Server_Msg m;
  ASSERT_TRUE(ws_server_msg_read(big.dump(), m));
  EXPECT_EQ(m.ships.size(), 1024u);
  EXPECT_EQ(m.ships_listed, 5000u);
  EXPECT_EQ(m.ships.back().id, "s1023");
}

TEST_F(Link_Update, AFrameAppliesABoundedBatchAndTheRestWaits) {
  // 300 small messages: 256 in the first frame, the rest in the next.
  link.conn.ws.active = true;
  for (int i = 1; i <= 300; ++i) push({{"t", "event"}, {"kind", "npc_hit"}, {"data_json", std::to_string(i)}});
  update(1.0);
  EXPECT_EQ(link.raised.toasts_raised, 256u);
  EXPECT_EQ(link.raised.toasts.back().text, "HIT 256");
  update(1.1);
  EXPECT_EQ(link.raised.toasts_raised, 300u);
  EXPECT_EQ(link.raised.toasts.back().text, "HIT 300");
  EXPECT_TRUE(link.conn.ws.inbox.empty());
  EXPECT_EQ(link.conn.ws.inbox_bytes, 0u);

  // By bytes: at most 4 MiB a frame, but always the first message however
  // large; order kept.
  const std::string three_mib(3 << 20, 'b');
  const std::string largest(4194304, 'x');
  for (const std::string& m : {three_mib, three_mib, std::string("s"), largest, std::string("t")})
    inbox_push(link, m);
  struct Take {
    size_t count;
    bool waiting;
  };
  const Take takes[] = {{1, true}, {2, true}, {1, true}, {1, false}};
  for (const Take& t : takes) {
    bool waiting = !t.waiting;
    EXPECT_EQ(ws_poll(link, &waiting).size(), t.count);
    EXPECT_EQ(waiting, t.waiting);
  }
  EXPECT_EQ(link.conn.ws.inbox_bytes, 0u);
}

TEST_F(Link_Update, ALostLinkSaysWhyInOneLineOnceItsMessagesAreApplied) {
  link.conn.ws.active = true;
  link.system.system_id = "sys-a";  // in a system, as after a welcome
  link.conn.ws.end_reason = "the server closed the connection (code 1000)";
  for (int i = 1; i <= 300; ++i) push({{"t", "event"}, {"kind", "npc_hit"}, {"data_json", std::to_string(i)}});
  close_link();
  testing_support::Log_Capture log;
  update(1.0);
  // Messages that came before the end are still waiting: not lost yet.
  EXPECT_TRUE(log.stderr_lines().empty());
  EXPECT_FALSE(link.conn.lost_reported);
  update(1.1);
  update(1.2);
  EXPECT_EQ(log.stderr_lines(),
            std::vector<std::string>{"ws: link lost: the server closed the connection (code 1000)"});
  EXPECT_EQ(link.raised.toasts_raised, 301u);
  EXPECT_EQ(link.raised.toasts.back().text, "LINK LOST");
}

TEST_F(Link_Update, NewToastsAreCountedNotTimed) {
  uint64_t seen = 0;
  EXPECT_TRUE(link_new_toasts(link, seen).empty());
  // Three at one instant are three new ones, and only once.
  for (const char* t : {"a", "b", "c"}) link_toast(link, 1.0, kToastGreen, t);
  std::vector<std::string> got;
  for (const Toast& t : link_new_toasts(link, seen)) got.push_back(t.text);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(link_new_toasts(link, seen).empty());
  // More than the list holds: the ones still held, oldest first.
  for (int i = 0; i < 7; ++i) link_toast(link, 1.0, kToastGreen, std::to_string(i));
  got.clear();
  for (const Toast& t : link_new_toasts(link, seen)) got.push_back(t.text);
  EXPECT_EQ(got, (std::vector<std::string>{"2", "3", "4", "5", "6"}));
  EXPECT_EQ(seen, 10u);
  // A link begun again counts from 0.
  link_destroy(link);
  link_toast(link, 2.0, kToastGreen, "again");
  ASSERT_EQ(link_new_toasts(link, seen).size(), 1u);
  EXPECT_EQ(seen, 1u);
}

TEST_F(Link_Update, DestroyClosesTheConnectionAndLeavesAnOfflineLink) {
  peer.attach(link);
  link.conn.login_name = "pilot";
  push(welcome("sys-a"));
  push(snapshot(3, {"a"}));
  update(1.0);
  link_toast(link, 1.0, kToastGreen, "X");
  link.raised.sfx_cues.push_back(1);
  link.told.coverage.push_back({"p0", {1, 2}});
  link.conn.lost_reported = true;
  ASSERT_FALSE(link.system.ships.empty());

  link_destroy(link);
  auto frames = peer.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().opcode, 8);
  EXPECT_TRUE(frames.back().payload.empty());

  EXPECT_EQ(link.conn.ws.socket, -1);
  EXPECT_FALSE(link.conn.ws.active);
  EXPECT_FALSE(link.conn.ws.open);
  EXPECT_FALSE(link.conn.ws.closed);
  EXPECT_TRUE(link.conn.ws.inbox.empty());
  EXPECT_TRUE(link.conn.login_name.empty());
  EXPECT_TRUE(link.system.system_id.empty());
  EXPECT_TRUE(link.system.manifest_json.empty());
  EXPECT_TRUE(link.system.ships.empty());
  EXPECT_TRUE(link.system.ship_index.empty());
  EXPECT_TRUE(link.raised.toasts.empty());
  EXPECT_TRUE(link.raised.sfx_cues.empty());
  EXPECT_TRUE(link.told.coverage.empty());
  EXPECT_EQ(link.clock.tick, 0u);
  EXPECT_FALSE(link.clock.clock_synced);
  EXPECT_EQ(link.raised.toast_log_index, 0);
  EXPECT_EQ(link.raised.toast_log[1].length, 0);
  EXPECT_FALSE(link.conn.lost_reported);
  // The link is usable again, offline.
  EXPECT_FALSE(update(2.0, 0.5f));
}

TEST_F(Link_Update, ListClearsEmptyTheirListsAndKeepTheStorage) {
  link.told.props.resize(4);
  link.told.coverage.resize(4);
  link.told.probes.resize(4);
  link.told.ground_names.resize(4);
  link.told.parked.resize(4);
  const size_t cap = link.told.props.capacity();
  link_props_clear(link);
  link_coverage_clear(link);
  link_probes_clear(link);
  link_ground_clear(link);
  EXPECT_TRUE(link.told.props.empty() && link.told.coverage.empty() && link.told.probes.empty());
  EXPECT_TRUE(link.told.ground_names.empty() && link.told.parked.empty());
  EXPECT_EQ(link.told.props.capacity(), cap);
}

}  // namespace net_link_test
}  // namespace
