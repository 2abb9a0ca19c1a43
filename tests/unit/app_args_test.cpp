// Command line, launch gate, and the game program's own exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app.h"
#include "core/app_globals.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace app_args_test {

using testing_support::run_program;

namespace {

// Starts from a fresh App, so no option carries over between cases. The result is handed out only
// to a caller that asks for it.
App parse(std::vector<const char*> args, Parse_Result* result = nullptr) {
  App app;
  Parse_Result r = app_parse_args(app, args);
  if (result) *result = r;
  return app;
}

}  // namespace

TEST(AppArgs, ModeDefaultsToOpen) {
  EXPECT_EQ(parse({}).mode, "open");
  // An option with nothing after the equals sign ends up as the default and not as an empty mode.
  EXPECT_EQ(parse({"--mode="}).mode, "open");
  EXPECT_EQ(parse({"--mode=ranked"}).mode, "ranked");
}

TEST(AppArgs, LaterOptionWinsAndPrefixesNeedEquals) {
  App a = parse({"--manifest=a.json", "--manifest=b.json"});
  EXPECT_EQ(a.manifest, "b.json");
  // A value must be joined to its option: the word after a bare one is not taken as its value, and
  // a longer word that merely begins like an option is not that option.
  App b = parse({"--manifest", "x.json", "--connectfoo", "--headlessly"});
  EXPECT_EQ(b.manifest, "");
  EXPECT_EQ(b.server, "");
  EXPECT_FALSE(b.headless);
  // The two options set the same pair, the path and the demo mark. Whichever comes last must set
  // both, or a user's own file would be treated as the demo.
  App c = parse({"--system", "--manifest=m.json"});
  EXPECT_EQ(c.manifest, "m.json");
  EXPECT_FALSE(c.manifest_is_demo);
  App d = parse({"--manifest=m.json", "--system"});
  EXPECT_TRUE(d.manifest_is_demo);
  EXPECT_EQ(d.manifest, "assets/demo/system.json");
}

// An argument no option matches changes nothing and the reading goes on,
// but each one is named on standard error, once; of one with an "=" only
// the part up to it (what follows may be a password).
TEST(AppArgs, UnknownArgumentsAreNamedAndPassedOver) {
  testing_support::Log_Capture log;
  App a = parse({"--manifest", "--headless", "--pasword=hunter2", "x.json", "--windowd", "--connect=h:1"});
  EXPECT_TRUE(a.headless);
  EXPECT_EQ(a.server, "h:1");
  EXPECT_EQ(a.manifest, "");
  EXPECT_FALSE(a.windowed);
  const std::vector<std::string> want = {
      R"(qiv-talvor: ignoring unknown argument "--manifest")",
      R"(qiv-talvor: ignoring unknown argument "--pasword=" (its value not shown))",
      R"(qiv-talvor: ignoring unknown argument "x.json")",
      R"(qiv-talvor: ignoring unknown argument "--windowd")",
  };
  EXPECT_EQ(log.stderr_lines(), want);
  EXPECT_TRUE(log.stdout_lines().empty());

  // Known options alone say nothing; after --version nothing more is read.
  testing_support::Log_Capture quiet;
  // The value has to match exactly, so one extra letter makes this option unknown.
  parse({"--headless", "--gpu=softwarex", "--version", "--nonsense"});
  EXPECT_EQ(quiet.stderr_lines(), std::vector<std::string>{R"(qiv-talvor: ignoring unknown argument "--gpu=" (its value not shown))"});
}

TEST(AppArgs, EveryOption) {
  App a = parse({"--headless", "--shot=out/s", "--gate=m0", "--connect=h:1", "--windowed", "--update",
                 "--skip-launcher", "--launched=tok", "--architect=arch", "--dive-level=lvl.kvl", "--shell",
                 "--script=s.txt", "--player=ann", "--password=pw", "--bot-race", "--at=1,2,3"});
  EXPECT_TRUE(a.headless);
  EXPECT_EQ(a.shot, "out/s");
  EXPECT_EQ(a.gate, "m0");
  EXPECT_EQ(a.server, "h:1");
  EXPECT_TRUE(a.windowed);
  EXPECT_TRUE(a.update);
  EXPECT_EQ(a.launched, "tok");
  EXPECT_EQ(a.architect, "arch");
  EXPECT_EQ(a.dive_level, "lvl.kvl");
  EXPECT_TRUE(a.shell);
  EXPECT_EQ(a.script, "s.txt");
  EXPECT_EQ(a.player, "ann");
  EXPECT_EQ(a.password, "pw");
  // Asking for the race implies the bot itself, although only the one option was given.
  EXPECT_TRUE(a.bot);
  EXPECT_TRUE(a.bot_race);
  EXPECT_EQ(a.at[0], 1.0);
  EXPECT_EQ(a.at[1], 2.0);
  EXPECT_EQ(a.at[2], 3.0);
}

TEST(AppArgs, AtNeedsExactlyThreeParts) {
  // With any count but three nothing is stored, not even the parts that were readable.
  for (const char* bad : {"--at=1,2", "--at=1,2,3,4", "--at="}) {
    App a = parse({bad});
    EXPECT_EQ(a.at[0], 0.0) << bad;
    EXPECT_EQ(a.at[1], 0.0) << bad;
  }
  // With the right count a part that is no number becomes 0 and the others keep their values.
  App b = parse({"--at=1,x,-2.5"});
  EXPECT_EQ(b.at[0], 1.0);
  EXPECT_EQ(b.at[1], 0.0);
  EXPECT_EQ(b.at[2], -2.5);
  // A malformed later option leaves the earlier position in place.
  App c = parse({"--at=1,2,3", "--at=9,9"});
  EXPECT_EQ(c.at[2], 3.0);
}

TEST(AppArgs, VersionStopsReading) {
  Parse_Result r;
  App a = parse({"--version", "--headless"}, &r);
  EXPECT_EQ(r, Parse_Result::Version);
  EXPECT_FALSE(a.headless);
}

TEST(LaunchGate, TokenMustMatchExactly) {
  const std::string token = QIV_LAUNCH_TOKEN;
  // The cut below takes 16 characters, which is one short of the token only while its length is
  // 17.
  ASSERT_EQ(token.size(), 17u);
  App a;
  EXPECT_TRUE(launch_gate_allows(a, false, nullptr));  // development tree
  // The same empty App is allowed in the case above and refused here: the second argument decides
  // whether a token is needed at all.
  EXPECT_FALSE(launch_gate_allows(a, true, nullptr));
  a.launched = token;
  EXPECT_TRUE(launch_gate_allows(a, true, nullptr));
  // One character short and one too many: neither a prefix nor an extension of the token will do.
  a.launched = token.substr(0, 16);
  EXPECT_FALSE(launch_gate_allows(a, true, nullptr));
  a.launched = token + "x";
  EXPECT_FALSE(launch_gate_allows(a, true, nullptr));
  a.launched = "";  // empty falls through to the environment
  EXPECT_TRUE(launch_gate_allows(a, true, token.c_str()));
  // A token from the environment is held to the same exact match.
  EXPECT_FALSE(launch_gate_allows(a, true, (token + "x").c_str()));
}

TEST(GameProgram, VersionLine) {
  auto r = run_program(testing_support::game_binary(), {"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "qiv-talvor v0.183.4\n");
}

TEST(GameProgram, SoftwareGpuBeforeVersionSetsTheEnvironment) {
  // The two driver variables are passed in empty, so settings of the machine that runs the test do
  // not affect the outcome.
  auto r = run_program(testing_support::game_binary(), {"--gpu=software", "--version"},
                       {"VK_ICD_FILENAMES=", "VK_DRIVER_FILES="});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "qiv-talvor v0.183.4\n");
  EXPECT_NE(r.err.find("--gpu=software"), std::string::npos);
  // In the other order reading stops at the version, so the software option is never applied and
  // its message must be absent.
  auto r2 = run_program(testing_support::game_binary(), {"--version", "--gpu=software"});
  EXPECT_EQ(r2.out, "qiv-talvor v0.183.4\n");
  EXPECT_EQ(r2.err.find("--gpu=software"), std::string::npos);
}

}  // namespace app_args_test
}  // namespace
