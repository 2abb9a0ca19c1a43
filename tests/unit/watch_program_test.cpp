// The helper the window tests end the game with: a child is watched line by
// line, signalled once the awaited line is there, and its end is collected.
// What a test starts dies with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace watch_program_test {

using testing_support::watch_program;

namespace {

bool has_line(std::string_view err, std::string_view line) {
  return err.find(std::string(line) + "\n") != std::string_view::npos;
}

}  // namespace

TEST(WatchProgram, SignalsOnceTheLineIsThereAndCollectsTheRest) {
  bool partial = false;
  // The awaited line comes in two writes; the child then answers the signal.
  const auto r = watch_program(
      "/bin/sh",
      {"-c", "trap 'echo bye >&2; exit 3' TERM; echo out; printf rea >&2; sleep 0.2; echo dy >&2; "
             "while :; do sleep 0.05; done"},
      {}, {},
      [&](std::string_view err) {
        partial = partial || (!err.empty() && err.back() != '\n');
        return has_line(err, "ready");
      });
  EXPECT_TRUE(r.seen);
  EXPECT_FALSE(r.killed);
  EXPECT_FALSE(partial) << "only complete lines are shown";
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "ready\nbye\n");
  EXPECT_EQ(r.exit_code, 3);
}

TEST(WatchProgram, EndsWithoutTheLineOrIsKilledAtTheLimit) {
  struct Case {
    const char* script;
    bool killed;
    int exit_code;
  };
  const Case cases[] = {
      {"echo other >&2", false, 0},
      {"trap '' TERM; echo ready >&2; exec sleep 60", true, 128 + 9},  // deaf to the signal
      {"exec sleep 60", true, 128 + 9},                                  // never says it
  };
  for (const Case& c : cases) {
    // Long enough for a shell to start and end on a busy machine; the two
    // that never end wait it out.
    const auto r = watch_program("/bin/sh", {"-c", c.script}, {}, {},
                                 [](std::string_view err) { return has_line(err, "ready"); },
                                 std::chrono::seconds(5));
    EXPECT_EQ(r.seen, has_line(r.err, "ready")) << c.script;
    EXPECT_EQ(r.killed, c.killed) << c.script;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
  }
}

// A run ends with its program: a helper it left in the background, still
// holding its output, goes with it; a program past its limit is killed, and
// the run says so.
TEST(WatchProgram, RunEndsWithItsProgramOrAtItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  const auto left = testing_support::run_program("/bin/sh", {"-c", "sleep 300 & echo $!"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "waited for the helper";
  EXPECT_EQ(left.exit_code, 0);
  EXPECT_FALSE(left.killed);
  const long helper = std::atol(left.out.c_str());
  ASSERT_GT(helper, 0) << left.out;
  testing_support::Deadline d(std::chrono::seconds(20));
  while (!d.passed() && !testing_support::process_gone(pid_t(helper)))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(testing_support::process_gone(pid_t(helper))) << "the helper outlived the run";

  const auto slow = testing_support::run_program("/bin/sh", {"-c", "echo started >&2; exec sleep 300"}, {}, {},
                                                 std::chrono::seconds(1));
  EXPECT_TRUE(slow.killed);
  EXPECT_EQ(slow.exit_code, 128 + SIGKILL);
  EXPECT_EQ(slow.err, "started\n[test] killed /bin/sh: still running after 1 s, its limit\n");
}

namespace {

constexpr const char* kHelperEnv = "QIV_TEST_TIED_HELPER";

// The test below, run again in a process of its own: starts a peer and a
// watched program as any test does, writes their process ids and its own,
// then waits to be killed.
void killed_helper(const char* ids) {
  testing_support::Temp_Dir root;
  testing_support::Peer_Process peer(testing_support::peer_script("portal_server.py"), {root.path()});
  ASSERT_TRUE(peer.started());
  const std::string program_ids = std::string(ids) + ".program";
  testing_support::Background_Program program("/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 300", program_ids}, {},
                                              {});
  testing_support::Deadline d(std::chrono::seconds(30));
  while (!d.passed() && fs_util::read_file(program_ids).value_or("").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string line = std::to_string(::getpid()) + " " + std::to_string(peer.pid()) + " " +
                           fs_util::read_file(program_ids).value_or("0");
  ASSERT_TRUE(fs_util::write_file_atomic(ids, line));
  std::this_thread::sleep_for(std::chrono::seconds(300));
}

}  // namespace

// A test killed outright (as ctest does at its timeout) leaves neither its
// peers nor the programs it started running.
TEST(WatchProgram, KilledTestTakesItsPeersAndProgramsWithIt) {
  if (const char* ids = std::getenv(kHelperEnv)) return killed_helper(ids);
  testing_support::Temp_Dir dir;
  const std::string ids = dir.file("ids");
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  testing_support::Background_Program helper(self, {"--gtest_filter=WatchProgram.KilledTestTakesItsPeersAndProgramsWithIt"},
                                             {std::string(kHelperEnv) + "=" + ids}, {});
  long test = 0, peer = 0, program = 0;
  testing_support::Deadline d(std::chrono::seconds(60));
  while (!d.passed() && !helper.done()) {
    std::istringstream in(fs_util::read_file(ids).value_or(""));
    if (in >> test >> peer >> program) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(test, 0) << "the helper never named its processes\n"
                     << (helper.done() ? helper.result().err : std::string("(it is still running)"));
  ASSERT_GT(peer, 0);
  ASSERT_GT(program, 0);
  EXPECT_FALSE(testing_support::process_gone(pid_t(peer)));
  EXPECT_FALSE(testing_support::process_gone(pid_t(program)));

  ASSERT_EQ(::kill(pid_t(test), SIGKILL), 0);
  testing_support::Deadline gone(std::chrono::seconds(20));
  while (!gone.passed() && !(testing_support::process_gone(pid_t(peer)) && testing_support::process_gone(pid_t(program))))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(testing_support::process_gone(pid_t(peer))) << "the peer outlived its test";
  EXPECT_TRUE(testing_support::process_gone(pid_t(program))) << "the program outlived its test";
  EXPECT_TRUE(helper.wait(std::chrono::seconds(20)));
  EXPECT_EQ(helper.result().exit_code, 128 + SIGKILL);
}

}  // namespace watch_program_test
}  // namespace
