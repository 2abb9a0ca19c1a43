#include <gtest/gtest.h>
#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "test_support.h"

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

Settings parsed(std::string_view text) {
  Settings s = settings_defaults();
  settings_parse(s, text);
  return s;
}

constexpr int kFire = static_cast<int>(Action::Fire);

}  // namespace

TEST(Settings, AbsentFileYieldsDefaults) {
  Temp_Dir dir;
  Settings s = settings_defaults();
  settings_load_from(s, dir.file("nope.cfg"));
  EXPECT_EQ(s.keys[0], 26u);                                     // W
  EXPECT_EQ(s.keys[static_cast<int>(Action::Boost)], 225u);     // Left Shift
  EXPECT_EQ(s.keys[static_cast<int>(Action::Lights)], 11u);     // H
  for (int i = 0; i < kActionCount; ++i) EXPECT_EQ(s.jbind[i], -1);
  EXPECT_FLOAT_EQ(s.mouse_sens, 0.008f);
  EXPECT_FLOAT_EQ(s.joy_deadzone, 0.12f);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_TRUE(s.auto_gear);
  EXPECT_EQ(settings_player(s), "pilot");
  EXPECT_EQ(settings_server(s), "127.0.0.1:8137");
}

// The file at $HOME/.config/qiv-talvor.cfg in each kind it can turn up as.
// Anything but a readable regular file of at most 1 MiB leaves the defaults
// and, unless it is simply absent, one warning naming the file.
TEST(Settings, UnreadableOrHugeFileWarnsAndKeepsDefaults) {
  enum class Kind { Missing, Fifo, Directory, AtLimit, OverLimit, Sparse4GiB };
  const std::string line = "vol_ui=0.25\n";
  struct Case {
    Kind kind;
    float vol_ui;
    const char* why;  // nullptr: no warning
  } cases[] = {
      {Kind::Missing, 1.0f, nullptr},
      {Kind::Fifo, 1.0f, "not a regular file"},
      {Kind::Directory, 1.0f, "Is a directory"},
      {Kind::AtLimit, 0.25f, nullptr},
      {Kind::OverLimit, 1.0f, "larger than 1048576 bytes"},
      {Kind::Sparse4GiB, 1.0f, "larger than 1048576 bytes"},
  };
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Temp_Dir home;
    setenv("HOME", home.path().c_str(), 1);
    const std::string path = home.file(".config/qiv-talvor.cfg");
    ASSERT_EQ(settings_path(), path);
    std::filesystem::create_directories(home.file(".config"));
    switch (c.kind) {
      case Kind::Missing: break;
      case Kind::Fifo: home.fifo(".config/qiv-talvor.cfg"); break;
      case Kind::Directory: std::filesystem::create_directories(path); break;
      case Kind::AtLimit: home.write(".config/qiv-talvor.cfg", line + std::string(kSettingsMaxBytes - line.size(), ' ')); break;
      case Kind::OverLimit: home.write(".config/qiv-talvor.cfg", line + std::string(kSettingsMaxBytes + 1 - line.size(), ' ')); break;
      case Kind::Sparse4GiB:
        home.write(".config/qiv-talvor.cfg", line);
        ASSERT_EQ(::truncate(path.c_str(), int64_t(4) << 30), 0);  // sparse: no disk used
        break;
    }
    Log_Capture log;
    Settings s = settings_defaults();
    EXPECT_TRUE(testing_support::returns_despite_fifo(path, [&] { settings_load(s); }));
    EXPECT_FLOAT_EQ(s.vol_ui, c.vol_ui);
    EXPECT_EQ(settings_format(s), settings_format(c.vol_ui == 1.0f ? settings_defaults() : parsed(line)));
    std::vector<std::string> warnings;
    for (const auto& e : log.logs()) warnings.push_back(e.text);
    if (c.why) {
      const std::string want = "settings: cannot read \"" + path + "\": " + c.why + "; using the defaults";
      EXPECT_EQ(warnings, std::vector<std::string>{want});
      EXPECT_TRUE(log.has(spdlog::level::warn, want));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

TEST(Settings, NumericRangesAndBooleans) {
  struct Case {
    const char* line;
    float Settings::*field;
    float expect;
  } cases[] = {
      {"mouse_sens=0.0005", &Settings::mouse_sens, 0.008f},  // bounds exclusive
      {"mouse_sens=0.1", &Settings::mouse_sens, 0.008f},
      {"mouse_sens=0.0006", &Settings::mouse_sens, 0.0006f},
      {"mouse_sens=0.01x", &Settings::mouse_sens, 0.008f},   // whole value must parse
      {"joy_deadzone=0", &Settings::joy_deadzone, 0.0f},
      {"joy_deadzone=0.5", &Settings::joy_deadzone, 0.12f},
      {"vol_ui=1.7", &Settings::vol_ui, 1.0f},
      {"vol_sfx=-2", &Settings::vol_sfx, 0.0f},
      {"vol_ui=loud", &Settings::vol_ui, 1.0f},
      {"vol_ui=nan", &Settings::vol_ui, 0.0f},
      {"  vol_ui  =  0.25  ", &Settings::vol_ui, 0.25f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(parsed(c.line).*(c.field), c.expect) << c.line;

  for (const char* v : {"fullscreen=True", "fullscreen=1", "fullscreen="}) EXPECT_FALSE(parsed(v).fullscreen) << v;
  EXPECT_TRUE(parsed("fullscreen=false\nfullscreen=true").fullscreen);  // last occurrence wins
  EXPECT_TRUE(parsed("fullscreen").fullscreen);                         // no "=": no effect
  EXPECT_TRUE(parsed("invert_y=true").invert_y);
}

TEST(Settings, CrLfReadsLikeLf) {
  Settings a = parsed("vol_ui=0.5\ninvert_y=true\nplayer=ann\n");
  Settings b = parsed("vol_ui=0.5\r\ninvert_y=true\r\nplayer=ann\r\n");
  EXPECT_EQ(settings_format(a), settings_format(b));
  EXPECT_EQ(settings_player(b), "ann");
}

TEST(Settings, JoystickAndKeyBindings) {
  Settings base = parsed("jbind.Fire=3");
  ASSERT_EQ(base.jbind[kFire], 3);
  for (const char* v : {"jbind.Fire=64", "jbind.Fire=-1", "jbind.Fire=x"}) {
    Settings s = base;
    settings_parse(s, v);
    EXPECT_EQ(s.jbind[kFire], 3) << v;
  }
  EXPECT_EQ(parsed("jbind.Fire=0").jbind[kFire], 0);

  EXPECT_EQ(parsed("bind.Fire=NoSuchKey").keys[kFire], 44u);
  EXPECT_EQ(parsed("bind.Fire=F5").keys[kFire], static_cast<uint32_t>(SDL_SCANCODE_F5));
  EXPECT_EQ(parsed("bind.fire=F5").keys[kFire], 44u);  // action names are case-sensitive
}

TEST(Settings, LongPlayerNameIsCut) {
  std::string name(100, 'n');
  Settings s = parsed("player=" + name);
  EXPECT_EQ(s.player_len, 63);
  EXPECT_EQ(settings_player(s), name.substr(0, 63));
}

TEST(Settings, RoundTripRestoresEveryField) {
  Temp_Dir dir;
  Settings s = settings_defaults();
  s.mouse_sens = 0.0123f;
  s.invert_y = true;
  s.joy_enabled = false;
  s.joy_invert_pitch = true;
  s.joy_deadzone = 0.25f;
  s.check_updates = false;
  s.auto_gear = false;
  s.vol_ui = 0.333f;
  s.vol_sfx = 0.5f;
  s.fullscreen = false;
  settings_set_text(s.player, s.player_len, "Ada");
  settings_set_text(s.server, s.server_len, "example.org:9000");
  s.keys[kFire] = SDL_SCANCODE_F5;
  s.jbind[kFire] = 7;
  s.jbind[0] = 0;
  std::string path = dir.file("rt.cfg");
  ASSERT_TRUE(settings_save(s, path));

  Settings r = settings_defaults();
  settings_load_from(r, path);
  EXPECT_NEAR(r.mouse_sens, s.mouse_sens, 0.00005);
  EXPECT_NEAR(r.joy_deadzone, s.joy_deadzone, 0.0005);
  EXPECT_NEAR(r.vol_ui, s.vol_ui, 0.0005);
  EXPECT_NEAR(r.vol_sfx, s.vol_sfx, 0.0005);
  EXPECT_EQ(r.invert_y, s.invert_y);
  EXPECT_EQ(r.joy_enabled, s.joy_enabled);
  EXPECT_EQ(r.joy_invert_pitch, s.joy_invert_pitch);
  EXPECT_EQ(r.check_updates, s.check_updates);
  EXPECT_EQ(r.auto_gear, s.auto_gear);
  EXPECT_EQ(r.fullscreen, s.fullscreen);
  EXPECT_EQ(settings_player(r), "Ada");
  EXPECT_EQ(settings_server(r), "example.org:9000");
  for (int i = 0; i < kActionCount; ++i) {
    EXPECT_EQ(r.keys[i], s.keys[i]) << i;
    EXPECT_EQ(r.jbind[i], s.jbind[i]) << i;
  }
}

// Save, read back, save again: the two files are the same bytes and the two
// records the same values. A number is kept at the precision the file writes
// it with, and refused when its saved form would be; a text field holds what
// the login page could hold, with no blank at its ends for the next read to
// trim.
TEST(Settings, ReadsBackWhatItWrote) {
  const std::string a62(62, 'a');
  struct Case {
    std::string file;  // the lines read first
    std::string line;  // what the saved file holds for it
  } cases[] = {
      {"mouse_sens=0.00054", "mouse_sens=0.0080"},  // saved as 0.0005, which is refused: refused
      {"mouse_sens=0.00056", "mouse_sens=0.0006"},
      {"mouse_sens=0.0123456", "mouse_sens=0.0123"},
      {"mouse_sens=0.09996", "mouse_sens=0.0080"},  // saved as 0.1000
      {"mouse_sens=0.09994", "mouse_sens=0.0999"},
      {"joy_deadzone=0.4996", "joy_deadzone=0.120"},  // saved as 0.500
      {"joy_deadzone=0.4994", "joy_deadzone=0.499"},
      {"joy_deadzone=-0.0001", "joy_deadzone=0.120"},
      {"joy_deadzone=-0", "joy_deadzone=0.000"},
      {"vol_ui=0.9996", "vol_ui=1.000"},
      {"vol_ui=0.33333", "vol_ui=0.333"},
      {"vol_sfx=-0.0001", "vol_sfx=0.000"},
      {"vol_sfx=1e-300", "vol_sfx=0.000"},
      {"player=" + a62 + " b", "player=" + a62},  // the 63-byte cut ends on a blank
      {"player=\x01 Ann\x1b[31m\x7f", "player=Ann[31m"},
      {"player=Zo\xc3\xab", "player=Zo"},
      {std::string("server=host\x00:81\x02 ", 17), "server=host:81"},  // NUL inside
      {"server=\x02", "server="},
      {"bind.Fire=f5", "bind.Fire=F5"},
      {"jbind.Fire=+07", "jbind.Fire=7"},
  };
  Temp_Dir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted_text(c.file));
    const Settings first = parsed(c.file);
    const std::string path = dir.file("rt.cfg");
    ASSERT_TRUE(settings_save(first, path));
    const std::string saved = fs_util::read_file(path).value_or("");
    EXPECT_NE(saved.find("\n" + c.line + "\n"), std::string::npos) << saved;
    Settings again = settings_defaults();
    settings_load_from(again, path);
    EXPECT_TRUE(settings_equal(again, first)) << settings_format(again);
    ASSERT_TRUE(settings_save(again, path));
    EXPECT_EQ(fs_util::read_file(path).value_or(""), saved);
    for (std::string_view text : {settings_player(first), settings_server(first)}) {
      for (char ch : text) EXPECT_TRUE(ch >= 32 && ch <= 126) << int(static_cast<unsigned char>(ch));
      EXPECT_EQ(trim_blanks(text), text);
    }
  }
}

TEST(Settings, DefaultFileHasTheFixedLines) {
  std::string text = settings_format(settings_defaults());
  EXPECT_EQ(text.rfind("# qiv-talvor settings (regenerated by the settings screen)\n"
                       "mouse_sens=0.0080\ninvert_y=false\njoy_enabled=true\njoy_invert_pitch=false\n"
                       "joy_deadzone=0.120\ncheck_updates=true\nauto_gear=true\nvol_ui=1.000\nvol_sfx=1.000\n"
                       "fullscreen=true\nplayer=pilot\nserver=127.0.0.1:8137\nbind.Thrust_Fwd=W\n",
                       0),
            0u);
  EXPECT_NE(text.find("bind.Boost=Left Shift\n"), std::string::npos);
  EXPECT_EQ(text.find("jbind."), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Settings, PathFollowsHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(settings_path(), "/home/ann/.config/qiv-talvor.cfg");
  setenv("HOME", "", 1);
  EXPECT_EQ(settings_path(), "qiv-talvor.cfg");
  if (old) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

TEST(Settings, SaveCreatesConfigFolderAndReplacesWhole) {
  Temp_Dir home;
  std::string path = home.file(".config/qiv-talvor.cfg");
  Settings s = settings_defaults();
  // ".config" does not exist yet, as on a fresh account: the save makes it,
  // or the player's settings could never be kept there.
  ASSERT_TRUE(settings_save(s, path));
  auto first = fs_util::read_file(path);
  ASSERT_TRUE(first);
  // A shorter file replaces a longer one completely, and no temporary file is left.
  settings_set_text(s.player, s.player_len, "x");
  ASSERT_TRUE(settings_save(s, path));
  EXPECT_EQ(*fs_util::read_file(path), settings_format(s));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(home.file(".config"))) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Settings, FailedSaveWarnsAndReportsFalse) {
  Temp_Dir dir;
  Log_Capture logs;
  // The parent is a regular file: neither the folder nor the file can be made.
  dir.write("blocker", "x");
  EXPECT_FALSE(settings_save(settings_defaults(), dir.file("blocker/deeper/qiv-talvor.cfg")));
  EXPECT_EQ(logs.count_containing("settings: could not write"), 1);
}

TEST(Settings, CommandLineTextCannotInjectLines) {
  Settings s = settings_defaults();
  settings_set_text(s.player, s.player_len, "eve\nfullscreen=false\r\x01\x7f");
  EXPECT_EQ(settings_player(s), "evefullscreen=false");
  Settings r = parsed(settings_format(s));
  EXPECT_TRUE(r.fullscreen);
  EXPECT_EQ(settings_player(r), "evefullscreen=false");
  std::string long_name(80, 'z');
  settings_set_text(s.server, s.server_len, long_name);
  EXPECT_EQ(s.server_len, 63);
}

TEST(Settings, DefaultsKeepTypedLoginTexts) {
  // What the DEFAULTS button does: defaults, but the typed player and server stay.
  Settings live = settings_defaults();
  settings_set_text(live.player, live.player_len, "Bo");
  live.jbind[3] = 5;
  Settings d = settings_defaults();
  std::memcpy(d.player, live.player, sizeof d.player);
  d.player_len = live.player_len;
  std::string text = settings_format(d);
  EXPECT_EQ(text.find("jbind."), std::string::npos);
  EXPECT_NE(text.find("player=Bo\n"), std::string::npos);
}
