// The helper the window tests end the game with: a child is watched line by
// line, signalled once the awaited line is there, and its end is collected.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support.h"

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
    const auto r = watch_program("/bin/sh", {"-c", c.script}, {}, {},
                                 [](std::string_view err) { return has_line(err, "ready"); },
                                 std::chrono::seconds(1));
    EXPECT_EQ(r.seen, has_line(r.err, "ready")) << c.script;
    EXPECT_EQ(r.killed, c.killed) << c.script;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
  }
}
