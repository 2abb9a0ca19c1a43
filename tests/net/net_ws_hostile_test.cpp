// The connection against a server that misbehaves on purpose
// (tools/peers/hostile_server.py): whatever it does, the game neither
// crashes nor hangs, reports what the failure table says, and teardown
// returns promptly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/net_link.h"
#include "net/net_ws.h"
#include "peer_process.h"
#include "net_test_support.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::closed_of;
using testing_support::inbox_of;
using testing_support::seconds_since;
using testing_support::within;

struct Outcome {
  bool connected = false;
  double connect_seconds = 0;
  std::string status;
  std::vector<std::string> lines;
};

Outcome connect_to(Link& link, const std::string& server) {
  testing_support::Log_Capture log;
  Outcome o;
  const auto start = Clock::now();
  o.connected = ws_connect(link, server, "ann", "Ann", "open", "secret");
  o.connect_seconds = seconds_since(start);
  o.status = link.ws.status;
  o.lines = log.stderr_lines();
  return o;
}

// Teardown is prompt and leaves nothing running.
void expect_prompt_teardown(Link& link) {
  const auto start = Clock::now();
  ws_teardown(link.ws);
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_FALSE(link.ws.reader.joinable());
  EXPECT_EQ(link.ws.socket, -1);
}

// One connect to the hostile server playing `scenario`.
struct Scenario_Run {
  testing_support::Peer_Process peer;
  Link link;
  Outcome outcome;
  explicit Scenario_Run(const char* scenario)
      : peer(testing_support::peer_script("hostile_server.py"), {scenario}) {
    if (peer.started()) outcome = connect_to(link, peer.address());
  }
};

}  // namespace

TEST(WsHostile, RefusedUpgrades) {
  struct Case {
    const char* scenario;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"refuse_403", {"ws: upgrade refused: HTTP/1.1 403 Forbidden"}},
      {"wrong_accept", {"ws: upgrade refused: HTTP/1.1 101 Switching Protocols"}},
      // A reply header that never ends within 16 KiB: no status, no line.
      {"huge_header", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario_Run run(c.scenario);
    ASSERT_TRUE(run.peer.started());
    Link& link = run.link;
    const Outcome& o = run.outcome;
    EXPECT_FALSE(o.connected);
    EXPECT_EQ(o.status, "");
    EXPECT_EQ(o.lines, c.lines);
    EXPECT_LT(o.connect_seconds, 5.0);
    EXPECT_EQ(link.ws.socket, -1);
    EXPECT_FALSE(link.ws.active);
    expect_prompt_teardown(link);
  }
}

TEST(WsHostile, SilenceAfterAcceptEndsTheHandshakeAfterEightSeconds) {
  Scenario_Run run("silent");
  ASSERT_TRUE(run.peer.started());
  const Outcome& o = run.outcome;
  EXPECT_FALSE(o.connected);
  EXPECT_EQ(o.status, "HANDSHAKE FAILED");
  EXPECT_EQ(o.lines, std::vector<std::string>{"ws: handshake recv failed"});
  EXPECT_GE(o.connect_seconds, 7.9);
  EXPECT_LT(o.connect_seconds, 10.0);
  EXPECT_EQ(run.link.ws.socket, -1);
}

TEST(WsHostile, ClosedPortIsADialFailure) {
  // A port that was just free: nothing listens there.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  Link link;
  const Outcome o = connect_to(link, server);
  EXPECT_FALSE(o.connected);
  EXPECT_EQ(o.status, "DIAL FAILED");
  EXPECT_EQ(o.lines, std::vector<std::string>{"ws: dial " + server + ": connection refused"});
  EXPECT_LT(o.connect_seconds, 2.0);
}

TEST(WsHostile, UpgradedConnectionsThatMisbehave) {
  struct Case {
    const char* scenario;
    std::vector<std::string> inbox;  // what reaches the inbox
    bool closes;                     // the reader ends the link by itself
  };
  const Case cases[] = {
      {"frame_in_reply", {R"({"t":"in_reply"})"}, false},
      {"oversized_flood", {}, true},
      {"fragment_flood", {}, true},
      {"bad_utf8", {"\xff\xfe{\"t\":\xc3("}, false},
      {"close_code", {}, true},
      {"close_no_code", {}, true},
      {"drip", {R"({"t":"drip"})"}, false},
      {"reset", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario_Run run(c.scenario);
    ASSERT_TRUE(run.peer.started());
    Link& link = run.link;
    const Outcome& o = run.outcome;
    ASSERT_TRUE(o.connected);
    EXPECT_TRUE(o.lines.empty());
    if (c.closes) {
      EXPECT_TRUE(within(10, [&] { return closed_of(link.ws); }));
    } else {
      EXPECT_TRUE(within(10, [&] { return inbox_of(link.ws).size() >= c.inbox.size(); }));
      EXPECT_FALSE(closed_of(link.ws));
    }
    EXPECT_EQ(inbox_of(link.ws), c.inbox);
    // Sending, before or after the end, neither fails loudly nor blocks.
    ws_send_text(link.ws, "{\"t\":\"dock\"}");
    expect_prompt_teardown(link);
    EXPECT_TRUE(closed_of(link.ws));
  }
}
