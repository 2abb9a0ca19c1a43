// The connection against a server that misbehaves on purpose
// (tools/peers/hostile_server.py): whatever it does, the game neither
// crashes nor hangs, reports what the failure table says, and teardown
// returns promptly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "flight/flight_ship.h"
#include "core/core_assets.h"
#include "font_fixture.h"
#include "gltf_fixture.h"
#include "game/game_models.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "render/anim_model.h"
#include "render/model.h"
#include "render/model_loader.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "ui/hud_status.h"
#include "ui/station_tabs.h"
#include "ui/station_window.h"
#include "peer_process.h"
#include "net_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_ws_hostile_test {

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::closed_of;
using testing_support::inbox_of;
using testing_support::inbox_count_of;
using testing_support::seconds_since;
using testing_support::within;

// How long a test flies a link waiting for what a stream of large messages
// brings: a busy machine may take minutes to read them; only a link that
// hangs takes this long (the peer's streams run as long).
constexpr double kStreamWait = 300;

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
  o.status = link.conn.ws.status;
  o.lines = log.stderr_lines();
  return o;
}

// Teardown is prompt and leaves nothing running.
void expect_prompt_teardown(Link& link) {
  const auto start = Clock::now();
  ws_teardown(link.conn.ws);
  // A teardown that waited on these servers would wait a minute or for good
  // (they hold on or never stop sending); half a minute leaves a busy
  // machine time to finish the message the reader has in hand.
  EXPECT_LT(seconds_since(start), 30.0);
  EXPECT_FALSE(link.conn.ws.reader.joinable());
  EXPECT_EQ(link.conn.ws.socket, -1);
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
  // (A test that stopped early leaves no reader running.)
  ~Scenario_Run() { ws_teardown(link.conn.ws); }
};

// The same, for a link that must connect, with what it logs from then on.
struct In_Flight : Scenario_Run {
  testing_support::Log_Capture log;
  using Scenario_Run::Scenario_Run;
  bool ready() const { return peer.started() && outcome.connected; }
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
    // Refused when the reply comes, before the handshake's 8 s limit.
    EXPECT_LT(o.connect_seconds, 7.5);
    EXPECT_EQ(link.conn.ws.socket, -1);
    EXPECT_FALSE(link.conn.ws.active);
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
  // (Without the limit the connect would wait the minute the server holds on.)
  EXPECT_GE(o.connect_seconds, 7.9);
  EXPECT_LT(o.connect_seconds, 20.0);
  EXPECT_EQ(run.link.conn.ws.socket, -1);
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
  // At once, not after the dial's 8 s limit.
  EXPECT_LT(o.connect_seconds, 6.0);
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
      EXPECT_TRUE(within(60, [&] { return closed_of(link.conn.ws); }));
    } else {
      EXPECT_TRUE(within(60, [&] { return inbox_of(link.conn.ws).size() >= c.inbox.size(); }));
      EXPECT_FALSE(closed_of(link.conn.ws));
    }
    EXPECT_EQ(inbox_of(link.conn.ws), c.inbox);
    // Sending, before or after the end, neither fails loudly nor blocks.
    ws_send_text(link.conn.ws, "{\"t\":\"dock\"}");
    expect_prompt_teardown(link);
    EXPECT_TRUE(closed_of(link.conn.ws));
  }
}

// ---------------------------------------------------------------------------
// A link in flight against a server that misbehaves: the frame loop's side,
// link_update once a frame, as the game and the bot run it.

namespace {

// Seconds each thread of this process has spent ready to run but waiting
// for a core, by thread id (the scheduler's own count; empty where the
// kernel does not keep it).
std::map<std::string, double> run_queue_seconds() {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ran = 0, waited = 0;
    if (in >> ran >> waited) out[task.path().filename().string()] = double(waited) * 1e-9;
  }
  return out;
}

// The waits for a core between two counts, summed over the threads alive at
// both. The reader's belong there too: a frame that waits on the reader (its
// send lock) waits as long as the reader waits for a core.
double queued_between(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  double total = 0;
  for (const auto& [id, waited] : after) {
    const auto it = before.find(id);
    if (it != before.end()) total += waited - it->second;
  }
  return total;
}

bool a_thread_ended(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  for (const auto& entry : before)
    if (after.count(entry.first) == 0) return true;
  return false;
}

// The longest single update, in seconds of wall time less the waits for a
// core: of the updates in which every thread could be counted, and of those
// in which one of ours ended (the reader, once the link ends), whose last
// wait for a core can no longer be read.
struct Held {
  double counted = 0;
  double thread_ended = 0;
};

// Runs the frame loop on the link (one update every 16 ms) until `done`
// holds or `limit` seconds pass.
template <class Done>
Held fly(Link& link, double limit, Done done) {
  Ship_State ship;
  Held held;
  const auto start = Clock::now();
  while (seconds_since(start) < limit && !done()) {
    const auto before = Clock::now();
    const auto queued_before = run_queue_seconds();
    link_update(link, seconds_since(start), 0.016f, ship, {}, {}, {});
    // A busy machine keeps ready threads waiting for a core; that is not
    // the frame being held, so it is left out (a blocked send still counts:
    // the sender then sleeps, it does not wait for a core).
    const auto queued_after = run_queue_seconds();
    const double took = seconds_since(before) - queued_between(queued_before, queued_after);
    double& longest = a_thread_ended(queued_before, queued_after) ? held.thread_ended : held.counted;
    longest = std::max(longest, took);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return held;
}

// The lines that report a lost link.
std::vector<std::string> loss_lines(const testing_support::Log_Capture& log) {
  std::vector<std::string> out;
  for (const std::string& l : log.stderr_lines())
    if (l.rfind("ws: link lost: ", 0) == 0) out.push_back(l);
  return out;
}

int toasts_saying(const Link& link, const std::string& text) {
  int n = 0;
  for (int64_t i = 0; i < int64_t(kToastLogEntries); ++i) {
    const Toast_Log_Entry& e = link.raised.toast_log[size_t(i)];
    if (std::string(e.text, size_t(e.length)) == text) ++n;
  }
  return n;
}

// A loss the server makes at once is reported within this many seconds: a
// link that never saw it would fly on for good; a busy machine may hold the
// peer, the reader or the frame loop for a while.
constexpr double kPromptLoss = 30;

struct Loss_Case {
  const char* scenario;
  const char* line;  // the one line that says why
  double at_least;   // s from the connect to the report
  double at_most;
};

void PrintTo(const Loss_Case& c, std::ostream* os) { *os << c.scenario; }

// Connects to the hostile server and flies until the loss is reported.
void expect_loss_reported(const Loss_Case& c) {
  In_Flight run(c.scenario);
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  const testing_support::Log_Capture& log = run.log;
  const auto start = Clock::now();
  fly(link, c.at_most + 5, [&] { return link.conn.lost_reported; });
  const double took = seconds_since(start);
  EXPECT_TRUE(link.conn.lost_reported) << "no loss reported in " << took << " s";
  EXPECT_EQ(loss_lines(log), std::vector<std::string>{c.line});
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most);
  // The pilot is told, whether or not the link had brought the game into a
  // system.
  EXPECT_EQ(toasts_saying(link, "LINK LOST"), 1);
  // Said once, however long the link is flown after.
  fly(link, 0.2, [] { return false; });
  EXPECT_EQ(loss_lines(log).size(), 1u);
  expect_prompt_teardown(link);
}

}  // namespace

class WsLinkLoss : public testing::TestWithParam<Loss_Case> {};

TEST_P(WsLinkLoss, OneLineSaysWhy) { expect_loss_reported(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Ended, WsLinkLoss,
    testing::Values(
        Loss_Case{"close_code", "ws: link lost: the server closed the connection (code 1000 \"bye\")", 0,
                  kPromptLoss},
        Loss_Case{"close_no_code", "ws: link lost: the server closed the connection (no close code)", 0,
                  kPromptLoss},
        Loss_Case{"bad_close_code", "ws: link lost: the server closed the connection with an invalid close code 1005",
                  0, kPromptLoss},
        Loss_Case{"length_2_63",
                  "ws: link lost: the server announced a frame of 9223372036854775808 bytes (more than 4194304)", 0,
                  kPromptLoss},
        Loss_Case{"oversized_flood",
                  "ws: link lost: the server announced a frame of 4194305 bytes (more than 4194304)", 0, kPromptLoss},
        Loss_Case{"fragment_flood",
                  "ws: link lost: the server sent a message of more than 4194304 bytes in fragments", 0, kPromptLoss},
        Loss_Case{"reset", "ws: link lost: receiving failed: Connection reset by peer", 0, kPromptLoss}),
    [](const testing::TestParamInfo<Loss_Case>& i) { return std::string(i.param.scenario); });

// A server that says nothing after the upgrade, or stops in the middle of a
// frame's header, is asked with a ping after 5 s and given up after 15 s of
// silence.
INSTANTIATE_TEST_SUITE_P(
    Silent, WsLinkLoss,
    testing::Values(Loss_Case{"silent_after_upgrade", "ws: link lost: no data from the server for 15 s", 14, 25},
                    Loss_Case{"header_only",
                              "ws: link lost: no data from the server for 15 s, 2 bytes into a frame it never finished",
                              14, 25}),
    [](const testing::TestParamInfo<Loss_Case>& i) { return std::string(i.param.scenario); });

TEST(WsHostile, ShipsPastTheBoundAreLeftOutOnce) {
  // Snapshots at one fixed tick, each naming 90,000 ships never seen before.
  In_Flight run("ship_flood");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  // Frames that applied snapshots (each stamps the server clock with the
  // frame's own time).
  int frames_with_snapshots = 0;
  double stamped = -1;
  fly(link, kStreamWait, [&] {
    if (link.clock.clock_synced && link.clock.clock_last_now != stamped) {
      stamped = link.clock.clock_last_now;
      ++frames_with_snapshots;
    }
    return frames_with_snapshots >= 10;
  });
  EXPECT_GE(frames_with_snapshots, 10);
  EXPECT_EQ(link.clock.tick, 7u);
  EXPECT_EQ(link.system.ships.size(), 256u);
  EXPECT_EQ(link.system.ship_index.size(), 256u);
  // The first ones seen are the ones kept.
  ASSERT_FALSE(link.system.ships.empty());
  EXPECT_EQ(link.system.ships.front().id, "f0-0");
  EXPECT_EQ(link.system.ships.back().id, "f0-255");
  int said = 0;
  for (const std::string& l : run.log.stderr_lines())
    if (l == "link: more than 256 other ships here; only the first 256 seen are shown") ++said;
  EXPECT_EQ(said, 1);
  EXPECT_EQ(toasts_saying(link, "TOO MANY SHIPS HERE - showing 256"), 1);
  // The link carries on.
  EXPECT_FALSE(closed_of(link.conn.ws));
  EXPECT_FALSE(link.conn.lost_reported);
  expect_prompt_teardown(link);
}

TEST(WsHostile, AFastServerWaitsInTheSocketNotInTheInbox) {
  // 4 MiB messages as fast as the socket takes them, while the game is
  // busy: the inbox stops at its bound and the server is held back.
  In_Flight run("big_fast");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  // Watched until the reader has filled the inbox (the welcome and three
  // messages: the bytes of a fourth are past the bound), then for as long
  // again and at least 3 s: time in which a reader that stored without a
  // bound would have read more, however busy the machine.
  size_t most = 0;
  double filled_at = -1;
  const auto start = Clock::now();
  while (seconds_since(start) < 300 && most <= 5) {
    const size_t held = inbox_count_of(link.conn.ws);
    most = std::max(most, held);
    if (filled_at < 0 && held >= 4) filled_at = seconds_since(start);
    if (filled_at >= 0 && seconds_since(start) >= std::max(3.0, 2 * filled_at)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(filled_at, 0) << "the inbox never filled";
  size_t bytes = 0;
  for (const std::string& m : inbox_of(link.conn.ws)) bytes += m.size();
  EXPECT_LE(bytes, 4u * 4194304u);
  EXPECT_LE(most, 5u);  // the welcome and four messages of 4 MiB
  // One frame takes at most 4 MiB of it (the welcome and one message, then
  // one message a frame); nothing is lost on the way. The reader refills
  // the inbox at its own pace (a message of two million numbers is slow to
  // read on a busy machine): each frame here waits until a message is in,
  // as the game's frames would find it on a later pass.
  Ship_State ship;
  for (int frame = 0; frame < 6; ++frame) {
    ASSERT_TRUE(within(120, [&] { return inbox_count_of(link.conn.ws) > 0; })) << "frame " << frame;
    const std::vector<std::string> taken = ws_poll(link);
    size_t taken_bytes = 0;
    for (const std::string& m : taken) taken_bytes += m.size();
    EXPECT_LE(taken_bytes, 4194304u + 64u) << "frame " << frame;
    EXPECT_GE(taken.size(), 1u) << "frame " << frame;
  }
  link_update(link, 1.0, 0.016f, ship, {}, {}, {});
  EXPECT_FALSE(closed_of(link.conn.ws));
  expect_prompt_teardown(link);
}

TEST(WsHostile, PingsToAServerThatStopsReadingNeverHoldTheFrame) {
  // The server pings without end and never reads: the pongs back up. No
  // frame waits on them, and the link ends saying why.
  In_Flight run("ping_stop");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  const Held held = fly(link, 40, [&] { return link.conn.lost_reported; });
  // A frame that waited on the pongs would wait until the server let go (a
  // minute), or at the least until the link gave up on a stalled send (8 s):
  // a second tells those apart from any frame a busy machine slows down. The
  // update in which the reader ends the link can also wait on it (its send
  // lock) while it waits for a core, which is not counted there.
  constexpr double kHeld = 1.0;
  EXPECT_LT(held.counted, kHeld);
  EXPECT_LT(held.thread_ended, kHeld);
  ASSERT_TRUE(link.conn.lost_reported);
  const std::vector<std::string> lines = loss_lines(run.log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ws: link lost: the server stopped reading: ", 0), 0u) << lines[0];
  EXPECT_EQ(toasts_saying(link, "LINK LOST"), 1);
  expect_prompt_teardown(link);
}

namespace {

// CPU seconds the calling thread has used (time it spent waiting not
// counted, so a busy machine does not inflate it).
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

TEST(WsHostile, DenseMessagesAreReadOffTheFrameLoop) {
  // Coverage lists of nearly 4 MiB, each of a hundred thousand bodies with
  // two cells, as fast as the socket takes them. The frame loop only applies
  // them: its longest frame costs the main thread well under half a second
  // of CPU, under a tenth of that (reading one such list on the frame loop
  // took 0.15 s; applying it takes a few ms). Of each list the first 8192
  // bodies are kept, one for every planet and moon a system may have.
  In_Flight run("dense");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  Ship_State ship;
  int lists = 0;
  double longest = 0;
  const auto start = Clock::now();
  while (seconds_since(start) < kStreamWait && lists < 12) {
    const double before = thread_cpu_seconds();
    link_update(link, seconds_since(start), 0.016f, ship, {}, {}, {});
    longest = std::max(longest, thread_cpu_seconds() - before);
    if (link.raised.coverage_new) {
      // One list a frame (each fills a frame's 4 MiB), in the order sent.
      link.raised.coverage_new = false;
      const size_t n = link.told.coverage.size();
      ASSERT_EQ(n, 8192u);
      for (size_t b : {size_t(0), n - 1}) {
        EXPECT_EQ(link.told.coverage[b].body, "p" + std::to_string(b));
        EXPECT_EQ(link.told.coverage[b].cells, (std::vector<uint64_t>{uint64_t(lists % 10), 7}));
      }
      ++lists;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  EXPECT_EQ(lists, 12);
  int said = 0;
  for (const std::string& l : run.log.stderr_lines())
    said += l.rfind("link: the server listed ", 0) == 0 && l.ends_with(" coverage lists; only the first 8192 are kept");
  EXPECT_EQ(said, 1);
  std::printf("longest frame: %.3f s of main-thread CPU\n", longest);
  EXPECT_LT(longest, 0.05);
  EXPECT_FALSE(closed_of(link.conn.ws));
  expect_prompt_teardown(link);
}

// ---------------------------------------------------------------------------
// What a server's messages may build: lists of empty objects, names and
// texts of megabytes, models by the thousand.

namespace {

// Flies the link (one update every 16 ms) until `done` or `limit` seconds;
// the most main-thread CPU one update took. With `clock_stopped` every
// update is at the same game time, so that nothing it raised expires
// however long a busy machine takes to read what comes after it.
template <class Done>
double fly_cpu(Link& link, double limit, Done done, bool clock_stopped = false) {
  Ship_State ship;
  double longest = 0;
  const auto start = Clock::now();
  while (seconds_since(start) < limit && !done()) {
    const double before = thread_cpu_seconds();
    link_update(link, clock_stopped ? 1.0 : seconds_since(start), 0.016f, ship, {}, {}, {});
    longest = std::max(longest, thread_cpu_seconds() - before);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return longest;
}

int stderr_lines_saying(const testing_support::Log_Capture& log, const std::string& line) {
  int n = 0;
  for (const std::string& l : log.stderr_lines()) n += l == line;
  return n;
}

struct Empty_List_Case {
  const char* scenario;
  std::function<size_t(const Link&)> kept;
  bool Link_Raised::*fresh;  // the flag a new list raises (null: none)
  size_t bound;
  const char* line;
};

}  // namespace

TEST(WsHostile, ListsOfEmptyObjectsStopAtTheirBoundsWhileRead) {
  // Messages of nearly 4 MiB whose lists hold about 1.4 million empty
  // objects, as fast as the socket takes them: each list keeps its first
  // entries up to its bound, the cut is said once, each frame stays light and
  // the link carries on.
  const Empty_List_Case cases[] = {
      {"probes_empty", [](const Link& l) { return l.told.probes.size(); }, &Link_Raised::probes_new, 256,
       "link: the server listed 1398008 probes; only the first 256 are kept"},
      {"ground_empty", [](const Link& l) { return l.told.ground_names.size(); }, &Link_Raised::ground_new,
       196608, "link: the server listed 1398012 names on the ground; only the first 196608 are kept"},
      {"props_empty", [](const Link& l) { return l.told.props.size(); }, nullptr, 1024,
       "link: the server listed 1398012 props; only the first 1024 are kept"},
  };
  for (const Empty_List_Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    In_Flight run(c.scenario);
    ASSERT_TRUE(run.ready());
    Link& link = run.link;
    int lists = 0;
    const double longest = fly_cpu(link, kStreamWait, [&] {
      if (c.kept(link) == 0) return false;
      EXPECT_EQ(c.kept(link), c.bound);
      // (Props raise no flag: the list is emptied to see the next.)
      if (c.fresh) link.raised.*c.fresh = false;
      else link.told.props.clear();
      return ++lists >= 2;
    });
    EXPECT_EQ(lists, 2);
    std::printf("%s: longest frame %.3f s of main-thread CPU\n", c.scenario, longest);
    EXPECT_LT(longest, 0.1);
    EXPECT_EQ(stderr_lines_saying(run.log, c.line), 1) << testing::PrintToString(run.log.stderr_lines());
    EXPECT_FALSE(closed_of(link.conn.ws));
    // (Teardown waits for the reader to finish the list it is reading.)
  }
}

TEST(WsHostile, DockedMarketOfMillionsOfLotsKeepsWhatTheWindowCanShow) {
  // Docked, market views of nearly 4 MiB whose lot lists hold about 1.4
  // million empty lots: the window's record of the view keeps its first
  // lots up to the bound and the whole length beside them.
  In_Flight run("market_docked");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  fly_cpu(link, 60, [&] { return !link.told.market_view.empty(); });
  ASSERT_FALSE(link.told.market_view.empty());
  EXPECT_TRUE(link.system.docked);
  const Market_View* view = station_market_view(link);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->lots.size(), kStationListMax);
  // As many lots as the peer's message holds: its bytes less the head and
  // tail of the list, three ("{},") a lot.
  const std::string head = R"({"station":"Hostile Station","credits":1,"cargo_used":0,"cargo_cap":40,"lots":[)";
  EXPECT_EQ(view->lots_listed, (size_t(4194304) - 256 - head.size() - 2) / 3);
  EXPECT_FALSE(closed_of(link.conn.ws));
}

namespace {

// The HUD of one frame drawn from the link (toasts and announcement) with
// the real font: every text recorded, and the overlay's text vertices.
struct Hud_Frame {
  std::vector<Hud_Text> texts;
  size_t vertices = 0;
};
Hud_Frame hud_frame(const Link& link, double now) {
  Hud_Frame out;
  Hud_Status in;
  in.link_up = true;
  in.scene_loaded = true;
  in.toasts = link.raised.toasts;
  in.announce_text = link.told.announce_text;
  in.announce_until = link.told.announce_until;
  in.now = now;
  Overlay_Batch batch;
  Hud_Canvas canvas;
  canvas.overlay = &batch;
  canvas.record = &out.texts;
  hud_status_draw(canvas, in);
  out.vertices = batch.text.size();
  return out;
}

}  // namespace

TEST_F(Baked_Font, WsHostileLongTextsLeaveEveryHudTextDrawn) {
  // Hits of 20,000 bytes every few seconds, then toast, event and
  // announcement texts of nearly 4 MiB: the texts are kept to what the HUD
  // shows, and a frame of the HUD draws all of its texts within what the
  // renderer uploads (past that it would drop them all).
  for (const char* scenario : {"npc_hit_long", "long_texts"}) {
    SCOPED_TRACE(scenario);
    In_Flight run(scenario);
    ASSERT_TRUE(run.ready());
    Link& link = run.link;
    const bool hits = std::string(scenario) == "npc_hit_long";
    // (The toasts are counted together: their game clock stands still.)
    const double longest = fly_cpu(
        link, kStreamWait,
        [&] {
          return hits ? link.raised.toasts.size() >= 2
                      : !link.told.announce_text.empty() && link.raised.toasts.size() >= 5;
        },
        true);
    ASSERT_FALSE(link.raised.toasts.empty());
    for (const Toast& t : link.raised.toasts) EXPECT_LE(t.text.size(), 105u);
    if (hits) {
      EXPECT_EQ(link.raised.toasts.back().text, "HIT " + std::string(101, 'h'));
    } else {
      EXPECT_EQ(link.told.announce_text, std::string(206, 't'));
    }
    const Hud_Frame f = hud_frame(link, link.told.announce_until - 1);
    size_t glyphs = 0;
    for (const Hud_Text& t : f.texts) glyphs += std::min<size_t>(t.text.size(), kTextGlyphsMax);
    EXPECT_EQ(f.vertices, glyphs * 6);
    EXPECT_LE(f.vertices, size_t(kTextVertexCapacity));
    // The key help and every toast.
    EXPECT_EQ(std::count_if(f.texts.begin(), f.texts.end(), [](const Hud_Text& t) { return t.y == 690; }), 1);
    EXPECT_EQ(std::count_if(f.texts.begin(), f.texts.end(), [](const Hud_Text& t) { return t.y >= 600 && t.y < 690; }),
              ptrdiff_t(link.raised.toasts.size()));
    std::printf("%s: longest frame %.3f s of main-thread CPU\n", scenario, longest);
    EXPECT_LT(longest, 0.25);
    EXPECT_FALSE(closed_of(link.conn.ws));
  }
}

TEST(WsHostile, PropsNamingThousandsOfMissingModelsAreLookedUpOnce) {
  // A props list naming 50,000 models that have no file: the link keeps the
  // first 1024; drawing them asks each name's file once, says once that it
  // is missing, and the frames after look names up without the disk.
  In_Flight run("props_models_50k");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  fly_cpu(link, kStreamWait, [&] { return !link.told.props.empty(); });
  ASSERT_EQ(link.told.props.size(), 1024u);
  EXPECT_EQ(link.told.props.back().model, "gone1023");
  EXPECT_EQ(stderr_lines_saying(run.log, "link: the server listed 50000 props; only the first 1024 are kept"), 1);
  Renderer renderer;
  Render_Frame frame;
  double later_frame = 0;
  for (int f = 0; f < 3; ++f) {
    const double before = thread_cpu_seconds();
    for (const Link_Prop& p : link.told.props)
      EXPECT_FALSE(world_model_draw(nullptr, renderer, frame, p.model, mat4_identity(), Vec4{1, 1, 1, 1}, 1.0));
    if (f > 0) later_frame = std::max(later_frame, thread_cpu_seconds() - before);
  }
  int anim_lines = 0, static_lines = 0;
  for (const std::string& l : run.log.stderr_lines()) {
    anim_lines += l.rfind("glTF anim: cannot read ", 0) == 0;
    static_lines += l.rfind("glTF: cannot read ", 0) == 0;
  }
  EXPECT_EQ(anim_lines, 1024);
  EXPECT_EQ(static_lines, 0);
  std::printf("props: a later frame's lookups took %.4f s of CPU\n", later_frame);
  EXPECT_LT(later_frame, 0.05);
  model_cache_destroy(nullptr);
  anim_cache_destroy(nullptr);
}

TEST(WsHostile, APropNamingALargeModelOfTheInstallationIsReadBesideTheFrames) {
  // A prop naming a 4.6 MB model file of the installation: the frame that
  // meets it leaves the file to the loader and draws nothing of it; the
  // frames after upload it a share each, and the prop is drawn (one mesh:
  // the model's one material) once all of it is up.
  testing_support::Temp_Dir install;
  const std::string bytes = gltf_fixture::large_model();
  ASSERT_GT(bytes.size(), size_t(4) << 20);
  install.write("assets/models/large_model.glb", bytes);
  const std::string saved = assets_root;
  assets_root = install.path() + "/";
  In_Flight run("props_large_model");
  ASSERT_TRUE(run.ready());
  Link& link = run.link;
  fly_cpu(link, 60, [&] { return !link.told.props.empty(); });
  ASSERT_EQ(link.told.props.size(), 1u);
  ASSERT_EQ(link.told.props[0].model, "large_model");
  Renderer renderer;
  Render_Frame frame;
  const Camera camera{};
  const uint64_t reads = model_files_read_here();
  double longest = 0;
  const auto props_frame = [&] {
    const double before = thread_cpu_seconds();
    model_loader_step(nullptr, kModelUploadStepBytes);
    renderer.draws.clear();
    game_props_draw(&link, true, nullptr, 1.0, renderer, frame, camera);
    longest = std::max(longest, thread_cpu_seconds() - before);
    return !renderer.draws.empty();
  };
  EXPECT_FALSE(props_frame());
  EXPECT_EQ(model_files_read_here(), reads) << "the frame read the model's file";
  EXPECT_TRUE(within(120, props_frame));
  EXPECT_EQ(renderer.draws.size(), 1u);
  EXPECT_EQ(model_files_read_here(), reads);
  EXPECT_TRUE(run.log.stderr_lines().empty()) << testing::PrintToString(run.log.stderr_lines());
  std::printf("large prop model: longest props frame %.4f s of main-thread CPU\n", longest);
  model_loader_stop(nullptr);
  anim_cache_destroy(nullptr);
  model_cache_destroy(nullptr);
  assets_root = saved;
}

}  // namespace net_ws_hostile_test
}  // namespace
