// The headless road of the game program itself, on lavapipe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace headless_cli_test {

using testing_support::run_program;
using testing_support::Temp_Dir;

namespace {

bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

TEST(HeadlessCli, UnknownGateNameIsQuotedAndFails) {
  // Names are whole and case-sensitive.
  const auto r = run_program(testing_support::game_binary(), {"--headless", "--gate=M0"}, {},
                             testing_support::build_dir());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE((r.out + r.err).find("no gate named \"M0\""), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("PASS"), std::string::npos);
  EXPECT_EQ(r.err.find("gpu validation: "), std::string::npos) << r.err;
}

TEST(HeadlessCli, OneGateWithShotsUnderThePrefix) {
  Temp_Dir dir;
  const std::string prefix = dir.file("shot");
  const auto r = run_program(testing_support::game_binary(), {"--headless", "--gate=m1", "--shot=" + prefix}, {},
                             testing_support::build_dir());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // m1 writes its shot under the prefix itself, no extension added.
  EXPECT_TRUE(file_exists(prefix));
  EXPECT_NE((r.out + r.err).find("screenshot written: " + prefix + "\n"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("M1 jitter gate PASS: "), std::string::npos);
  EXPECT_NE((r.out + r.err).find("GATE PASS: m1"), std::string::npos);
  EXPECT_EQ(r.err.find("gpu validation: "), std::string::npos) << r.err;

  // Without a prefix nothing is written and no shot line is logged.
  const auto q = run_program(testing_support::game_binary(), {"--headless", "--gate=shadow"}, {},
                             testing_support::build_dir());
  EXPECT_EQ(q.exit_code, 0);
  EXPECT_EQ((q.out + q.err).find("shot"), std::string::npos);
}

// A shot the program cannot write fails the run: the gate itself passes,
// the warning names the shot and why, and the program ends with 1.
TEST(HeadlessCli, AShotThatCannotBeWrittenFailsTheRun) {
  Temp_Dir dir;
  struct Case {
    const char* name;
    std::string prefix;
    const char* why;
  } cases[] = {
      {"a folder that is not there", dir.file("missing/shot"), "No such file or directory"},
      {"a folder in place of the shot", dir.file("taken"), "not a regular file"},
  };
  ASSERT_EQ(::mkdir(dir.file("taken").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_program(testing_support::game_binary(), {"--headless", "--gate=m1", "--shot=" + c.prefix}, {},
                               testing_support::build_dir());
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exit_code, 1) << all;
    EXPECT_NE(all.find("M1 jitter gate PASS: "), std::string::npos) << all;
    EXPECT_NE(all.find("shot \"" + c.prefix + "\" not written: " + c.why), std::string::npos) << all;
    EXPECT_NE(all.find("1 shot not written"), std::string::npos) << all;
    EXPECT_EQ(all.find("screenshot written: "), std::string::npos) << all;
    EXPECT_EQ(r.err.find("gpu validation: "), std::string::npos) << r.err;
  }
}

}  // namespace headless_cli_test
}  // namespace
