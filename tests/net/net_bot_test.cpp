// The headless bot (the real game program with --bot) against our game
// server peer on loopback: the missing address, the three dock verdicts of
// the circle run, the toasts it prints, a whole race over the UDP channel on
// IPv4 and IPv6, and its memory against servers that misbehave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "game_server_peer.h"
#include "peer_process.h"
#include "net_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_bot_test {

namespace {

using testing_support::Game_Server;
using testing_support::game_binary;
using testing_support::Run_Result;
using testing_support::seconds_since;
using Clock = std::chrono::steady_clock;

// Runs the bot to its end (killed after `limit`).
Run_Result run_bot(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(150)) {
  testing_support::Watch_Result r = testing_support::watch_program(
      game_binary(), args, {}, testing_support::build_dir(), [](std::string_view) { return false; }, limit);
  EXPECT_FALSE(r.killed) << "still running at the limit\n" << r.out << r.err;
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text))
    if (l == line) return true;
  return false;
}

bool have_ipv6_loopback() {
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

nlohmann::json welcome_steps() {
  return nlohmann::json::array({
      {{"do", "wait_for"}, {"t", "hello"}},
      {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-bot"}}}},
  });
}

// A run of the bot whose peak resident memory is read from its own end
// (wait4), killed after `limit` (and with the test, as every program a test
// starts).
struct Measured_Run : Run_Result {
  double peak_mb = 0;
};

Measured_Run run_bot_measured(const std::vector<std::string>& args, std::chrono::seconds limit) {
  Measured_Run r;
  testing_support::Temp_Dir dir;
  const std::string out_path = dir.file("out"), err_path = dir.file("err");
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = {game_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = out >= 0 && err >= 0 ? testing_support::spawn_tied(argv, testing_support::environment_with({}),
                                                                      testing_support::build_dir(), out, err)
                                         : -1;
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return r;
  const auto start = Clock::now();
  int status = 0;
  rusage use{};
  while (::wait4(pid, &status, WNOHANG, &use) == 0) {
    if (seconds_since(start) > double(limit.count())) {
      ::kill(-pid, SIGKILL);
      ::wait4(pid, &status, 0, &use);
      r.killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_mb = double(use.ru_maxrss) / 1024.0;  // kilobytes
  r.out = fs_util::read_file(out_path).value_or("");
  r.err = fs_util::read_file(err_path).value_or("");
  return r;
}

TEST(BotRun, WithoutServerAddressExitsTwo) {
  const Run_Result r = run_bot({"--bot", "--player=Ann"}, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(has_line(r.err, "--bot requires --connect=host:port")) << r.err;
  EXPECT_EQ(r.out.find("bot Ann"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Circle run

struct Dock_Case {
  const char* name;
  const char* verdict;  // the peer's answer to the dock request
  int exit_code;
  const char* docked;   // in the summary
  bool failure_line;    // "bot: dock verdict missing or denied"
};

void PrintTo(const Dock_Case& c, std::ostream* os) { *os << c.name; }

class BotDock : public testing::TestWithParam<Dock_Case> {};

TEST_P(BotDock, VerdictDecidesTheExit) {
  const Dock_Case& c = GetParam();
  nlohmann::json steps = welcome_steps();
  // A ship beside us for two ticks, then the dock request's answer.
  steps.push_back({{"do", "snapshots"}, {"first_tick", 1}, {"count", 2}, {"every", 0.5},
                   {"ships", {{{"id", "relay-a"}, {"name", "Vega"}, {"p", {100.0, 0.0, 0.0}}}}}});
  steps.push_back({{"do", "dock"}, {"verdict", c.verdict}, {"place", {{"name", "Hub"}, {"kind", "station"}}}});
  Game_Server server(nlohmann::json{{"steps", steps}});
  ASSERT_TRUE(server.peer.started());

  const auto start = Clock::now();
  const Run_Result r = run_bot({"--bot", "--connect=" + server.peer.address(), "--player=Ann", "--at=10,20,30"});
  const double took = seconds_since(start);

  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  // The circle runs its full 20 s whatever the verdict.
  EXPECT_GE(took, 20.0);
  const std::vector<std::string> out = lines_of(r.out);
  const std::vector<std::string> in_order = {
      "bot Ann: connected to " + server.peer.address(), "bot Ann: welcomed into sys-bot", "bot Ann: requesting dock",
      std::string("bot Ann: done \xE2\x80\x94 system=sys-bot docked=") + c.docked + " max_remotes_seen=1"};
  size_t at = 0;
  for (const std::string& l : out)
    if (at < in_order.size() && l == in_order[at]) ++at;
  EXPECT_EQ(at, in_order.size()) << "missing or out of order: " << (at < in_order.size() ? in_order[at] : "")
                                 << "\n" << r.out;
  // Seen once, whether in the welcome's tick or after it.
  EXPECT_TRUE(has_line(r.out, "bot Ann: sees 1 other ship(s): Vega")) << r.out;
  EXPECT_EQ(has_line(r.err, "bot: dock verdict missing or denied"), c.failure_line) << r.err;
  EXPECT_FALSE(has_line(r.err, "bot: never welcomed")) << r.err;
  if (std::string(c.verdict) == "denied") {
    EXPECT_TRUE(has_line(r.out, "bot toast: DOCK DENIED: dock refused")) << r.out;
  }

  // One dock request, sent after 8 s; the position went out along a circle
  // of 800 m, 50 m above the given point.
  EXPECT_EQ(server.texts("dock").size(), 1u);
  const std::vector<nlohmann::json> pos = server.texts("pos");
  ASSERT_GE(pos.size(), 20u);
  for (const nlohmann::json& p : pos) {
    const std::vector<double> v = p.at("p").get<std::vector<double>>();
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;  // before the welcome
    EXPECT_NEAR(v[1], 70.0, 0.01);
    EXPECT_NEAR(std::hypot(v[0] - 10.0, v[2] - 30.0), 800.0, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Verdicts, BotDock,
                         testing::Values(Dock_Case{"granted", "granted", 0, "true", false},
                                         Dock_Case{"denied", "denied", 1, "false", true},
                                         Dock_Case{"never_answered", "silent", 1, "false", true}),
                         [](const testing::TestParamInfo<Dock_Case>& i) { return std::string(i.param.name); });

TEST(BotRun, EachToastIsPrintedOnce) {
  // A hit every 0.37 s for most of the run, each with its own text, beside
  // a granted dock.
  constexpr int kHits = 45;
  nlohmann::json steps = welcome_steps();
  steps.push_back({{"do", "events"}, {"kind", "npc_hit"}, {"every", 0.37}, {"count", kHits}, {"data", "T%d"}});
  steps.push_back({{"do", "dock"}, {"verdict", "granted"}, {"place", {{"name", "Hub"}, {"kind", "station"}}}});
  Game_Server server(nlohmann::json{{"steps", steps}});
  ASSERT_TRUE(server.peer.started());

  const Run_Result r = run_bot({"--bot", "--connect=" + server.peer.address(), "--player=Ann"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::map<std::string, int> printed;
  for (const std::string& l : lines_of(r.out))
    if (l.rfind("bot toast: ", 0) == 0) ++printed[l];
  for (int k = 1; k <= kHits; ++k)
    EXPECT_EQ(printed["bot toast: HIT T" + std::to_string(k)], 1) << "hit " << k << "\n" << r.out;
  EXPECT_EQ(printed["bot toast: ENTERED sys-bot"], 1) << r.out;
  EXPECT_EQ(printed["bot toast: DOCKED - Hub"], 1) << r.out;
  EXPECT_EQ(printed.size(), size_t(kHits) + 2) << r.out;
}

// ---------------------------------------------------------------------------
// Against servers that misbehave (tools/peers/hostile_server.py): the bot
// runs its 20 s and stays small whatever comes.

struct Hostile_Case {
  const char* scenario;
  const char* line;  // a line the bot must print on standard error ("" none)
  bool prefix;       // `line` starts the line
  bool in_flight;    // the link lasts long enough for the bot to fly (a quick end may come before)
};

void PrintTo(const Hostile_Case& c, std::ostream* os) { *os << c.scenario; }

class BotHostile : public testing::TestWithParam<Hostile_Case> {};

// The scenario's line among the bot's standard error lines.
bool said_the_line(const Hostile_Case& c, const std::string& err) {
  for (const std::string& l : lines_of(err))
    if (c.prefix ? l.rfind(c.line, 0) == 0 : l == c.line) return true;
  return false;
}

const std::string kLongHitToast = "bot toast: HIT " + std::string(101, 'h');
const std::string kShipFloodDone = "bot Ann: done \xE2\x80\x94 system=sys-hostile docked=false max_remotes_seen=256";

// Whether the bot's run got as far as what the scenario brings: its line,
// and what the scenario's own checks below look for.
bool saw_the_scenario(const Hostile_Case& c, const Run_Result& r) {
  if (*c.line && !said_the_line(c, r.err)) return false;
  if (std::string(c.scenario) == "npc_hit_long") return has_line(r.out, kLongHitToast);
  if (std::string(c.scenario) == "ship_flood") return has_line(r.out, kShipFloodDone);
  return true;
}

// The bot's circle lasts 20 s of wall time, and what a scenario sends can
// take a busy machine longer than that to read (a list of 1.4 million empty
// objects costs the reader about a second of CPU, and a starved reader gets
// a few hundredths of a core), or a silence of 15 s can end after it. A run
// that ended before it got that far shows nothing about it, so the bot is
// run again while the test has time for another run (ctest gives it 600 s).
// Every run is held to the same bounds.
constexpr double kAnotherRunUntil = 400;

TEST_P(BotHostile, RunsItsCourseUnder600MB) {
  const Hostile_Case& c = GetParam();
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {c.scenario});
  ASSERT_TRUE(peer.started());
  const auto start = Clock::now();
  Measured_Run r;
  for (int run = 1;; ++run) {
    r = run_bot_measured({"--bot", "--connect=" + peer.address(), "--player=Ann"}, std::chrono::seconds(120));
    EXPECT_FALSE(r.killed) << r.out << r.err;
    // No dock verdict (or no flight at all): the circle's own failure,
    // nothing worse.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    if (c.in_flight) {
      EXPECT_TRUE(has_line(r.out, "bot Ann: welcomed into sys-hostile")) << r.out;
      EXPECT_TRUE(has_line(r.err, "bot: dock verdict missing or denied")) << r.err;
    }
    EXPECT_LT(r.peak_mb, 600.0);
    std::cout << "[ figure ] bot against " << c.scenario << ": peak RSS " << int(r.peak_mb + 0.5) << " MB\n";
    // Whatever a server sends, a toast is printed as the HUD shows it: 105
    // bytes at most.
    for (const std::string& l : lines_of(r.out)) {
      if (l.rfind("bot toast: ", 0) == 0) {
        EXPECT_LE(l.size(), 11u + 105u) << l.substr(0, 200);
      }
    }
    if (testing::Test::HasFailure() || saw_the_scenario(c, r) || seconds_since(start) > kAnotherRunUntil) break;
    std::cout << "[ note ] run " << run << " ended before it got to what " << c.scenario << " sends; again\n";
  }
  if (*c.line) {
    EXPECT_TRUE(said_the_line(c, r.err)) << c.line << "\n" << r.err;
  }
  if (std::string(c.scenario) == "npc_hit_long") {
    EXPECT_TRUE(has_line(r.out, kLongHitToast)) << r.out.substr(0, 2000);
  }
  if (std::string(c.scenario) == "ship_flood") {
    EXPECT_TRUE(has_line(r.out, kShipFloodDone)) << r.out;
    EXPECT_TRUE(has_line(r.out, "bot toast: TOO MANY SHIPS HERE - showing 256")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BotHostile,
    testing::Values(
        Hostile_Case{"ship_flood", "link: more than 256 other ships here; only the first 256 seen are shown", false,
                     true},
        Hostile_Case{"big_fast", "", false, true}, Hostile_Case{"event_flood", "", false, true},
        // Lists of about 1.4 million empty objects, each message again and
        // again.
        Hostile_Case{"probes_empty", "link: the server listed 1398008 probes; only the first 256 are kept", false,
                     true},
        Hostile_Case{"ground_empty",
                     "link: the server listed 1398012 names on the ground; only the first 196608 are kept", false,
                     true},
        Hostile_Case{"props_empty", "link: the server listed 1398012 props; only the first 1024 are kept", false,
                     true},
        Hostile_Case{"props_models_50k", "link: the server listed 50000 props; only the first 1024 are kept", false,
                     true},
        // Toast, event and announcement texts of nearly 4 MiB (one of them
        // a system's new name), and hits of 20,000 bytes.
        Hostile_Case{"long_texts", "link: a system's name of 4194048 bytes is cut to 63", false, true},
        Hostile_Case{"npc_hit_long", "", false, true},
        // A system with every list of its manifest at its bound, and a
        // mine's dive offered unasked.
        Hostile_Case{"manifest_at_bounds", "", false, true}, Hostile_Case{"dive_mine", "", false, true},
        Hostile_Case{"ping_stop", "ws: link lost: the server stopped reading: ", true, false},
        Hostile_Case{"silent_after_upgrade", "ws: link lost: no data from the server for 15 s", false, true},
        Hostile_Case{"header_only",
                     "ws: link lost: no data from the server for 15 s, 2 bytes into a frame it never finished", false,
                     true},
        Hostile_Case{"length_2_63",
                     "ws: link lost: the server announced a frame of 9223372036854775808 bytes (more than 4194304)",
                     false, false},
        Hostile_Case{"bad_close_code",
                     "ws: link lost: the server closed the connection with an invalid close code 1005", false, false}),
    [](const testing::TestParamInfo<Hostile_Case>& i) { return std::string(i.param.scenario); });

// A roster naming a player of nearly 4 MiB for every racer id, then the
// result: each name is kept to 63 bytes and the race bot stays small. It
// ends on the result, or, on a machine too busy to read a gigabyte of
// rosters in the race's 90 s, with the race's time-out.
TEST(BotHostileRace, HugeRosterNamesAreCutAndTheBotStaysSmall) {
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {"roster_huge"});
  ASSERT_TRUE(peer.started());
  const Measured_Run r =
      run_bot_measured({"--bot-race", "--connect=" + peer.address(), "--player=Ann"}, std::chrono::seconds(150));
  EXPECT_FALSE(r.killed) << r.out << r.err;
  if (r.exit_code == 0) {
    EXPECT_TRUE(has_line(r.out, "bot Ann: RESULT done")) << r.out;
  } else {
    EXPECT_TRUE(has_line(r.err, "bot Ann: race timed out")) << r.out << r.err;
  }
  EXPECT_TRUE(has_line(r.err, "race: a racer's name of 4194048 bytes is cut to 63")) << r.err;
  EXPECT_LT(r.peak_mb, 600.0);
  std::cout << "[ figure ] race bot against roster_huge: peak RSS " << int(r.peak_mb + 0.5) << " MB\n";
}

// ---------------------------------------------------------------------------
// Race run

class BotRace : public testing::TestWithParam<const char*> {};

TEST_P(BotRace, FliesEveryRingToTheResult) {
  const std::string host = GetParam();
  const bool v6 = host == "::1";
  if (v6 && !have_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  nlohmann::json steps = welcome_steps();
  steps.push_back({{"do", "race"},
                   {"rid", 1},
                   {"origin_m", {5000.0, -200.0, 70.0}},
                   {"countdown", 3},
                   {"count_s", 0.3},
                   {"rings", {{{"c", {0.0, 0.0, 100.0}}, {"n", {0.0, 0.0, 1.0}}, {"r", 20.0}},
                              {{"c", {0.0, 30.0, 250.0}}, {"n", {0.0, 0.4, 2.0}}, {"r", 15.0}},
                              {{"c", {50.0, 0.0, 400.0}}, {"n", {0.0, 0.0, 1.0}}, {"r", 20.0}}}},
                   {"roster", {{{"rid", 1}, {"player", "Ann"}}, {{"rid", 9}, {"player", "Orin"}}}},
                   {"others", {{{"rid", 9}, {"p", {10.0, 0.0, 0.0}}}}}});
  Game_Server server(nlohmann::json{{"host", host}, {"steps", steps}});
  ASSERT_TRUE(server.peer.started());
  const std::string address =
      (v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(server.peer.port());

  const Run_Result r = run_bot({"--bot-race", "--connect=" + address, "--player=Ann"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> in_order = {
      "bot Ann: connected to " + address, "bot Ann: race_join sent", "bot Ann: race joined, 3 rings",
      "bot Ann: ring 1/3",              "bot Ann: ring 2/3",        "bot Ann: ring 3/3"};
  const std::vector<std::string> out = lines_of(r.out);
  size_t at = 0;
  std::string result;
  for (const std::string& l : out) {
    if (at < in_order.size() && l == in_order[at]) ++at;
    else if (l.rfind("bot Ann: RESULT ", 0) == 0) result = l.substr(16);
  }
  EXPECT_EQ(at, in_order.size()) << "missing or out of order: " << (at < in_order.size() ? in_order[at] : "")
                                 << "\n" << r.out;
  // The result is the server's payload as it came, and it came after the
  // last ring the server counted from our own positions.
  const nlohmann::json payload = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(payload.is_object()) << r.out;
  EXPECT_EQ(payload.value("rid", 0), 1);
  EXPECT_EQ(payload.value("player", ""), "Ann");
  EXPECT_EQ(payload.value("place", 0), 1);
  EXPECT_EQ(server.texts("race_join").size(), 1u);

  // Real datagrams went out, every one of them well-formed with our token.
  const std::string record = fs_util::read_file(server.record_path).value_or("");
  int udp = 0;
  for (const std::string& l : lines_of(record)) {
    const nlohmann::json j = nlohmann::json::parse(l);
    if (j.value("kind", "") != "udp") continue;
    ++udp;
    EXPECT_TRUE(j.value("valid", false)) << l;
    EXPECT_EQ(j.value("len", 0), 53) << l;
  }
  EXPECT_GE(udp, 10);
}

INSTANTIATE_TEST_SUITE_P(Loopback, BotRace, testing::Values("127.0.0.1", "::1"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "::1" ? "IPv6" : "IPv4";
                         });

}  // namespace

}  // namespace net_bot_test
}  // namespace
