#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/input_bindings.h"
#include "game/dev_script.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace dev_script_test {

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

float f32_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

class Script : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override {
    script_free(ds);
    SDL_Quit();
  }
  std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> out;
    events_pump();
    SDL_Event e;
    while (events_next(e)) out.push_back(e);
    return out;
  }
  Dev_Script ds;
};

TEST(ScriptParse, EntriesFromLines) {
  Log_Capture log;
  Dev_Script ds;
  script_parse(ds,
               "# comment\r\n"
               "\n"
               "   0   keydown w  \r\n"
               "0.5 turn 10 -5\n"
               "1 click 640.9 -3.7\n"
               "1 wheel -2.5\n"
               "2 type   hello world  \n"
               "2 aim nav\n"
               "2 aim\n"
               "3 frob a\n"       // unknown command with a known key: kept, does nothing
               "3 key nokey\n"    // unknown key name: reported, dropped
               "x quit\n"         // time not a number
               "4 wheel\n"        // argument missing
               "4 click 1 two\n"  // argument not a number
               "4 turn nan 1\n"   // not a finite number
               "4 turn 1 1e39\n"  // beyond what an f32 holds
               "4 wheel -4e38\n"
               "4 type\n"         // nothing to type
               "5\n"              // one field
               "6 quit");
  ASSERT_EQ(ds.entries.size(), 9u);
  const auto& e = ds.entries;
  EXPECT_EQ(e[0].command, "keydown");
  EXPECT_EQ(e[0].a, 119u);
  EXPECT_EQ(e[0].b, 26u);
  EXPECT_EQ(e[1].command, "turn");
  EXPECT_FLOAT_EQ(f32_of(e[1].a), 10.0f);
  EXPECT_FLOAT_EQ(f32_of(e[1].b), -5.0f);
  EXPECT_EQ(static_cast<int32_t>(e[2].a), 640);
  EXPECT_EQ(static_cast<int32_t>(e[2].b), -3);
  EXPECT_FLOAT_EQ(f32_of(e[3].a), -2.5f);
  EXPECT_EQ(e[4].text, "hello world");
  EXPECT_EQ(e[5].text, "nav");
  EXPECT_EQ(e[6].text, "");
  EXPECT_EQ(e[7].command, "frob");
  EXPECT_EQ(e[8].command, "quit");
  EXPECT_DOUBLE_EQ(e[8].time, 6.0);
  std::vector<std::string> err = log.stderr_lines();
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "script: unknown key \"nokey\"");
}

TEST(ScriptParse, KeyTable) {
  struct Case {
    const char* name;
    uint32_t sc;
    int32_t kc;
  } cases[] = {{"a", 4, 'a'},          {"g", 10, 103},       {"z", 29, 122},           {"space", 44, 32},
               {"return", 40, 13},     {"lshift", 225, 0x400000E1}, {"escape", 41, 27}, {"f10", 67, 0x40000043},
               {"=", 46, 61},          {"rbracket", 48, 93}, {"5", 34, 53},            {"tab", 43, 9},
               {"right", 79, 0x4000004F}};
  for (const Case& c : cases) {
    uint32_t sc = 0;
    int32_t kc = 0;
    ASSERT_TRUE(script_key_lookup(c.name, sc, kc)) << c.name;
    EXPECT_EQ(sc, c.sc) << c.name;
    EXPECT_EQ(kc, c.kc) << c.name;
  }
  for (const char* missing : {"h", "l", "p", "u", "y", "0", "6", "9", "A", "Space"}) {
    uint32_t sc;
    int32_t kc;
    EXPECT_FALSE(script_key_lookup(missing, sc, kc)) << missing;
  }
}

TEST_F(Script, LoadReportsAndUnreadableFileIsAnError) {
  Temp_Dir dir;
  Log_Capture log;
  std::string path = dir.write("s.txt", "0 keydown w\n1 quit\n");
  ASSERT_TRUE(script_load(ds, path, 12.5));
  EXPECT_TRUE(ds.loaded);
  EXPECT_DOUBLE_EQ(ds.start_time, 12.5);
  Dev_Script bad;
  EXPECT_FALSE(script_load(bad, dir.file("missing.txt"), 0));
  EXPECT_FALSE(bad.loaded);
  std::vector<std::string> err = log.stderr_lines();
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[0], "script: 2 entries from " + path);
  EXPECT_EQ(err[1], "ERROR: cannot read script " + dir.file("missing.txt") + ": No such file or directory");
}

// A FIFO or a folder given as the script is refused at once (a FIFO with no
// writer used to block the first frame forever) with the reason in the line.
TEST(ScriptLoad, SpecialFilesAreRefusedWithAReason) {
  Temp_Dir dir;
  const std::string fifo = dir.fifo("pipe.txt");
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {fifo, "not a regular file"},
      {dir.path(), "Is a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const Case& c : cases) {
    Log_Capture log;
    Dev_Script bad;
    bool loaded = true;
    EXPECT_TRUE(testing_support::returns_despite_fifo(fifo, [&] { loaded = script_load(bad, c.path, 0); })) << c.path;
    EXPECT_FALSE(loaded) << c.path;
    EXPECT_FALSE(bad.loaded) << c.path;
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"ERROR: cannot read script " + c.path + ": " + c.why});
  }
}

TEST_F(Script, DueEntriesRunInOrderAndQuitStopsTheFrame) {
  script_parse(ds,
               "0 keydown w\n"
               "0 key c\n"
               "1 keyup w\n"
               "1 frob a\n"
               "2 quit\n"
               "2 key c\n");
  ds.loaded = true;
  ds.start_time = 100;
  // First frame, right after loading: both time-0 entries, in file order.
  EXPECT_TRUE(script_tick(ds, 100));
  std::vector<SDL_Event> ev = drain();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SDL_KEYDOWN);
  EXPECT_EQ(ev[0].key.keysym.scancode, 26);
  EXPECT_EQ(ev[0].key.keysym.sym, 'w');
  EXPECT_EQ(ev[1].key.keysym.sym, 'c');
  EXPECT_TRUE(ds.held[26]);
  EXPECT_FALSE(ds.held[6]) << "key presses, holds nothing";

  EXPECT_TRUE(script_tick(ds, 100.999));
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(script_tick(ds, 101));
  ev = drain();
  ASSERT_EQ(ev.size(), 1u) << "an unknown command does nothing";
  EXPECT_EQ(ev[0].type, SDL_KEYUP);
  EXPECT_FALSE(ds.held[26]);

  EXPECT_FALSE(script_tick(ds, 102));
  EXPECT_TRUE(drain().empty()) << "entries after quit do not run in that frame";
  EXPECT_EQ(ds.next, 5);
}

TEST_F(Script, WheelTypeAndClickEvents) {
  script_parse(ds,
               "0 wheel 0.4\n"
               "0 wheel -2.5\n"
               "0 wheel 1\n"
               "0 type hello world\n"
               "0 click 100 200\n");
  ds.loaded = true;
  EXPECT_TRUE(script_tick(ds, 0));
  std::vector<SDL_Event> ev = drain();
  ASSERT_EQ(ev.size(), 3u + 1u + 11u + 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ev[i].type, SDL_MOUSEWHEEL);
    EXPECT_EQ(ev[i].wheel.y, -1);
  }
  EXPECT_EQ(ev[3].wheel.y, 1);
  std::string typed;
  for (int i = 4; i < 15; ++i) {
    EXPECT_EQ(ev[i].type, SDL_TEXTINPUT);
    EXPECT_EQ(ev[i].text.text[1], '\0');
    typed += ev[i].text.text[0];
  }
  EXPECT_EQ(typed, "hello world");
  EXPECT_EQ(ev[15].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(ev[15].button.button, SDL_BUTTON_LEFT);
  EXPECT_FLOAT_EQ(ds.click_pos[0], 100);
  EXPECT_FLOAT_EQ(ds.click_pos[1], 200);

  // The button goes up seven frames after it went down; the pointer is held
  // at the click for 19 more frames.
  int up_frame = -1;
  for (int frame = 1; frame <= 25; ++frame) {
    script_tick(ds, frame);
    for (const SDL_Event& e : drain()) {
      if (e.type == SDL_MOUSEBUTTONUP) {
        EXPECT_EQ(up_frame, -1);
        up_frame = frame;
      }
    }
    EXPECT_EQ(ds.click_frames > 0, frame < 19) << frame;
  }
  EXPECT_EQ(up_frame, 7);
}

// At a frame a second, a click comes due while the last one's button is
// still down: that one is released first, so each is a whole click, and
// each release goes with its click's scheduled time (SDL stamps the event
// when it is pushed), in order, for the event step.
TEST_F(Script, AClickDueWhileTheLastIsDownReleasesItFirstWithItsTime) {
  script_parse(ds, "0 click 10 20\n0.3 click 10 20\n");
  ds.loaded = true;
  ds.start_time = 5;
  const auto kinds = [this] {
    std::vector<uint32_t> out;
    for (const SDL_Event& e : drain()) {
      EXPECT_EQ(e.button.which, kScriptMouseId);
      out.push_back(e.type);
    }
    return out;
  };
  EXPECT_TRUE(script_tick(ds, 5.0));
  EXPECT_EQ(kinds(), std::vector<uint32_t>{SDL_MOUSEBUTTONDOWN});
  EXPECT_TRUE(script_tick(ds, 6.0));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{SDL_MOUSEBUTTONUP, SDL_MOUSEBUTTONDOWN}));
  EXPECT_EQ(script_release_time(ds, -1), 5.0);
  EXPECT_EQ(script_release_time(ds, -1), -1) << "one release, one time";
  int up_tick = -1;
  for (int tick = 1; tick <= 10 && up_tick < 0; ++tick) {
    script_tick(ds, 6.0 + tick);
    if (kinds() == std::vector<uint32_t>{SDL_MOUSEBUTTONUP}) up_tick = tick;
  }
  EXPECT_EQ(up_tick, 7);
  EXPECT_DOUBLE_EQ(script_release_time(ds, -1), 5.3);
}

TEST(ScriptTurnAndAim, Rotations) {
  Dev_Script ds;
  ds.turn_pending = true;
  ds.turn_yaw = 90;
  ds.turn_pitch = 0;
  Quat q;
  Vec3 w{1, 2, 3};
  EXPECT_TRUE(script_apply_turn(ds, q, w));
  EXPECT_FALSE(ds.turn_pending);
  EXPECT_EQ(w, (Vec3{0, 0, 0}));
  Vec3 nose = rotate(q, Vec3{0, 0, -1});
  EXPECT_NEAR(nose.x, -1, 1e-6);  // yaw left by 90 degrees about +Y
  EXPECT_NEAR(nose.z, 0, 1e-6);
  // Pitch is about the ship's own X axis after the yaw.
  ds.turn_pending = true;
  ds.turn_yaw = 0;
  ds.turn_pitch = 90;
  script_apply_turn(ds, q, w);
  nose = rotate(q, Vec3{0, 0, -1});
  EXPECT_NEAR(nose.y, 1, 1e-6);
  EXPECT_FALSE(script_apply_turn(ds, q, w));

  struct Case {
    Vec3 dir;
  } cases[] = {{{0, 0, -1}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0.6f, 0, 0.8f}}, {{0, 0, 1}}};
  for (const Case& c : cases) {
    Quat a = script_aim_orientation(c.dir);
    Vec3 n = rotate(a, Vec3{0, 0, -1});
    EXPECT_NEAR(n.x, c.dir.x, 1e-5);
    EXPECT_NEAR(n.y, c.dir.y, 1e-5);
    EXPECT_NEAR(n.z, c.dir.z, 1e-5);
  }
  Quat back = script_aim_orientation(Vec3{0, 0, 1});
  EXPECT_EQ(back.x, 1.0f);  // the half turn about X
}

}  // namespace dev_script_test
}  // namespace
