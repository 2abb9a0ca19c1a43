// The game program's start-up on a real (software) GPU: the device line.
#include <gtest/gtest.h>

#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gpu_startup_test {

using testing_support::run_program;

TEST(GameStartup, LogsTheGpuDriverLineAfterOpeningTheDevice) {
  struct Case {
    std::vector<std::string> args;
    bool profile_line;
  // One quick gate is enough to open the device; each gate is checked by its
  // own test entry.
  } cases[] = {{{"--headless", "--gate=m0"}, false}, {{"--gpu=software", "--headless", "--gate=m0"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    const auto r = run_program(testing_support::game_binary(), c.args, {}, testing_support::build_dir());
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("qiv-talvor v0.183.4 — GPU driver: vulkan, RSS "), std::string::npos) << all;
    EXPECT_EQ(all.find("software-rendering profile: windowed, procedural sky") != std::string::npos, c.profile_line) << all;
    EXPECT_EQ(all.find("CreateGPUDevice"), std::string::npos) << all;
    EXPECT_EQ(all.find("gpu validation:"), std::string::npos) << all;
  }
}

}  // namespace gpu_startup_test
}  // namespace
