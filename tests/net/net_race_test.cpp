// The race channel against a real race endpoint on loopback
// (tools/peers/race_peer.py): state datagrams both ways, older and foreign
// datagrams left out, and ending the race while the reader waits.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "flight/flight_ship.h"
#include "net/net_race.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_race_test {

namespace {

using testing_support::Peer_Process;
using testing_support::peer_script;
using testing_support::seconds_since;
using testing_support::Temp_Dir;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kToken = 0xC0FFEE0012345678ull;
constexpr uint8_t kRid = 4;
constexpr uint8_t kOther = 9;

struct Race_Peer {
  Temp_Dir dir;
  std::string record_path = dir.file("record.jsonl");
  Peer_Process peer;
  explicit Race_Peer(nlohmann::json scenario)
      : peer(peer_script("race_peer.py"), {dir.write("scenario.json", complete(scenario).dump()), record_path}) {}
  static nlohmann::json complete(nlohmann::json s) {
    s["token"] = kToken;
    s["rid"] = kRid;
    s["other_rid"] = kOther;
    return s;
  }
  // Every datagram the peer received, in order.
  std::vector<nlohmann::json> record() const {
    std::vector<nlohmann::json> out;
    const std::string text = fs_util::read_file(record_path).value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return out;
  }
};

std::string offer(int port) {
  return R"({"udp_port":)" + std::to_string(port) + R"(,"token":)" + std::to_string(kToken) + R"(,"rid":)" +
         std::to_string(kRid) + R"(,"origin_m":[1000,-20,5.5],"phase":1,"rings":[{"c":[0,0,50],"n":[0,0,1],"r":20}]})";
}

// What the game saw over a run of frames.
struct Seen {
  std::vector<uint32_t> countdowns;  // each change
  std::vector<float> other_x;        // the other racer's x after each frame
  uint32_t last_seq = 0;
  int frames = 0;
};

// Ticks the race like the frame loop does until the state of the peer's
// `answers`-th answer is in (the peer answers no more than that), or 60 s.
// Each frame waits for an answer before the next, so that a countdown value
// is seldom passed over in one frame; a loaded machine can hold the peer's
// answers for seconds.
Seen fly(Race& race, const Ship_State& ship, uint32_t seq_start, int answers) {
  Seen seen;
  const auto start = Clock::now();
  const uint32_t want = seq_start + uint32_t(answers);
  while (seconds_since(start) < 60) {
    race_tick(race, ship, seconds_since(start));
    ++seen.frames;
    if (seen.countdowns.empty() || seen.countdowns.back() != race.countdown) seen.countdowns.push_back(race.countdown);
    if (const Race_Ship* o = race_ship(race, kOther)) seen.other_x.push_back(float(o->current.position.x));
    if (race.last_server_seq == want) break;
    testing_support::within(2, [&] {
      std::lock_guard<std::mutex> lock(race.udp.lock);
      return !race.udp.queue.empty();
    });
  }
  seen.last_seq = race.last_server_seq;
  return seen;
}

// The countdown values seen count down from at most `from` to 0 (a busy
// machine may hand two answers to one frame, so one may be passed over).
// Before the first answer the countdown reads 0; on a quick loopback the
// first answer may already be in by the first frame.
void expect_countdown(std::vector<uint32_t> seen, uint32_t from) {
  if (!seen.empty() && seen.front() == 0u) seen.erase(seen.begin());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LE(seen.front(), from);
  EXPECT_EQ(seen.back(), 0u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i], seen[i - 1]);
}

Ship_State ship_at_offset() {
  Ship_State ship;
  ship.position = {1000000 + 12250, -20000 - 500, 5500 + 3000};  // origin + (12.25, -0.5, 3) m
  ship.velocity = {7, 8, 9};
  ship.orientation = {0, 0.6f, 0, 0.8f};
  return ship;
}

float f32_at(const std::vector<uint8_t>& d, size_t at) { return std::bit_cast<float>(race_get_u32(d, at)); }

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void exchange_states(const std::string& host) {
  Race_Peer peer({{"host", host}, {"countdown", 3}, {"rings", 5}, {"answers", 8}});
  ASSERT_TRUE(peer.peer.started());
  Race race;
  ASSERT_TRUE(race_begin(race, host, offer(peer.peer.port())));
  const Ship_State ship = ship_at_offset();
  const Seen seen = fly(race, ship, 100, 8);
  EXPECT_EQ(seen.last_seq, 108u);
  expect_countdown(seen.countdowns, 3);
  EXPECT_EQ(race.phase, Race_Phase::Running);
  ASSERT_EQ(race.ships.size(), 2u);
  const Race_Ship* own = race_ship(race, kRid);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->current.position.x, 12.25);
  EXPECT_EQ(own->current.position.y, -0.5);
  EXPECT_EQ(own->current.position.z, 3.0);
  EXPECT_EQ(own->current.rotation.y, 0.6f);
  EXPECT_EQ(own->rings_passed, 5);
  EXPECT_TRUE(own->flag);  // past the scenario's last ring
  EXPECT_EQ(race_ship(race, kOther)->current.position.x, 18.0);
  EXPECT_EQ(race_ship(race, kOther)->rings_passed, 0);
  race_end(race);

  // The peer saw every frame's datagram, numbered from 1, from one port.
  const std::vector<nlohmann::json> rec = peer.record();
  ASSERT_GE(rec.size(), 8u);
  for (size_t i = 0; i < rec.size(); ++i) {
    EXPECT_TRUE(rec[i]["valid"].get<bool>()) << i;
    EXPECT_EQ(rec[i]["port"], rec[0]["port"]);
    const std::vector<uint8_t> d = from_hex(rec[i]["hex"]);
    ASSERT_EQ(d.size(), 53u);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(race_get_u32(d, 1), i + 1);
    EXPECT_EQ(race_get_u32(d, 5) | uint64_t(race_get_u32(d, 9)) << 32, kToken);
    EXPECT_EQ(f32_at(d, 13), 12.25f);
    EXPECT_EQ(f32_at(d, 17), -0.5f);
    EXPECT_EQ(f32_at(d, 21), 3.0f);
    EXPECT_EQ(f32_at(d, 29), 8.0f);
    EXPECT_EQ(f32_at(d, 41), 0.6f);
    EXPECT_EQ(f32_at(d, 49), 0.8f);
  }
}

TEST(RaceNet, StatesExchangedOverIPv4) { exchange_states("127.0.0.1"); }

TEST(RaceNet, StatesExchangedOverIPv6) {
  const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool have_v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) ::close(probe);
  if (!have_v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  exchange_states("::1");
}

// Older datagrams behind newer ones are dropped, across the wrap of the
// server's sequence too.
TEST(RaceNet, OlderDatagramsAreDropped) {
  const uint32_t start = 0xFFFFFFF0u;
  Race_Peer peer({{"seq_start", start}, {"countdown", 2}, {"stale_after", {1, 2, 3}}, {"answers", 24}});
  ASSERT_TRUE(peer.peer.started());
  Race race;
  ASSERT_TRUE(race_begin(race, "127.0.0.1", offer(peer.peer.port())));
  const Seen seen = fly(race, ship_at_offset(), start, 24);
  EXPECT_EQ(seen.last_seq, start + 24u);  // past the wrap
  expect_countdown(seen.countdowns, 2);
  for (float x : seen.other_x) EXPECT_NE(x, -999.0f);
  EXPECT_EQ(race_ship(race, kOther)->current.position.x, 34.0);
  race_end(race);
}

// A datagram from another socket far ahead in sequence would make every
// later state of the server look old; it never reaches the race.
TEST(RaceNet, DatagramFromAnotherSocketIsIgnored) {
  Race_Peer peer({{"countdown", 3}, {"spoof_after", {1, 2, 5}}, {"answers", 10}});
  ASSERT_TRUE(peer.peer.started());
  Race race;
  ASSERT_TRUE(race_begin(race, "127.0.0.1", offer(peer.peer.port())));
  const Seen seen = fly(race, ship_at_offset(), 100, 10);
  EXPECT_EQ(seen.last_seq, 110u);
  expect_countdown(seen.countdowns, 3);
  for (float x : seen.other_x) EXPECT_NE(x, -777.0f);
  EXPECT_EQ(race_ship(race, kOther)->current.position.x, 20.0);
  race_end(race);
}

// With a server that never answers the reader waits in its receive; ending
// the race wakes it and joins it at once.
TEST(RaceNet, EndingWakesTheWaitingReader) {
  Race_Peer peer(nlohmann::json{{"silent", true}});
  ASSERT_TRUE(peer.peer.started());
  for (int run = 0; run < 5; ++run) {
    Race race;
    ASSERT_TRUE(race_begin(race, "127.0.0.1", offer(peer.peer.port())));
    for (int i = 0; i < 3; ++i) race_tick(race, ship_at_offset(), i * 0.016);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    race_end(race);
    // A reader left in its receive would keep race_end waiting for good; a
    // busy machine may keep the woken reader from a core for a while.
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_FALSE(race.udp.reader.joinable());
    EXPECT_FALSE(race.active);
  }
  EXPECT_TRUE(testing_support::within(120, [&] { return peer.record().size() >= 15; }));
}

}  // namespace

}  // namespace net_race_test
}  // namespace
