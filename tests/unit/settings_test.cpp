#include <gtest/gtest.h>
#include <SDL.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "temp_home.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace settings_test {

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

Settings parsed(std::string_view text) {
  Settings s = settings_defaults();
  settings_parse(s, text);
  return s;
}

constexpr int kFire = static_cast<int>(Action::Fire);

// Runs `fn` in a child process as a user whom file modes bind (nobody, when
// the test runs as root) and gives its exit code: 2 when the user could not
// be changed, -1 when the child did not exit.
int exit_code_as_nobody(const std::function<int()>& fn) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(2);
    }
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The names made in the folders it watches while it lives (inotify): a
// file made and removed again within one call shows too.
class Made_Names {
 public:
  explicit Made_Names(const std::vector<std::string>& dirs) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    for (const std::string& d : dirs) {
      EXPECT_GE(::inotify_add_watch(fd_, d.c_str(), IN_CREATE | IN_MOVED_TO), 0) << d;
    }
  }
  ~Made_Names() {
    if (fd_ >= 0) ::close(fd_);
  }
  Made_Names(const Made_Names&) = delete;
  Made_Names& operator=(const Made_Names&) = delete;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0) out.emplace_back(e->name);
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }

 private:
  int fd_;
};

// A listening socket bound at `path`, left there when the descriptor closes.
bool make_socket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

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
// Anything but a readable regular file leaves the defaults and, unless it is
// simply absent, one warning naming the file. Of a file over 1 MiB the lines
// within the first MiB are read (here the one line, then blanks), with one
// warning that the rest is not.
TEST(Settings, UnreadableOrHugeFileWarnsAndKeepsDefaults) {
  enum class Kind { Missing, Fifo, Directory, AtLimit, OverLimit, Sparse4GiB };
  const std::string line = "vol_ui=0.25\n";
  struct Case {
    Kind kind;
    float vol_ui;
    const char* why;  // nullptr: no warning; "": the one of a file over the bound
  } cases[] = {
      {Kind::Missing, 1.0f, nullptr},
      {Kind::Fifo, 1.0f, "not a regular file"},
      {Kind::Directory, 1.0f, "Is a directory"},
      {Kind::AtLimit, 0.25f, nullptr},
      {Kind::OverLimit, 0.25f, ""},
      {Kind::Sparse4GiB, 0.25f, ""},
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
      const std::string want = *c.why ? "settings: cannot read \"" + path + "\": " + c.why + "; using the defaults"
                                      : "settings: \"" + path + "\" is larger than 1048576 bytes; its lines within "
                                        "the first 1048576 bytes are read, the rest is ignored";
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
      {"mouse_sens=0.00054", &Settings::mouse_sens, 0.00054f},  // inside the range, finer than the file writes
      {"mouse_sens=0.0123456", &Settings::mouse_sens, 0.0123456f},  // taken as written
      {"mouse_sens=0.01x", &Settings::mouse_sens, 0.008f},   // whole value must parse
      // Numbers are decimal: C's hexadecimal form is malformed like any other
      // text; an exponent, inf and nan are decimal forms.
      {"mouse_sens=0x1p-7", &Settings::mouse_sens, 0.008f},
      {"mouse_sens=-0X1P-7", &Settings::mouse_sens, 0.008f},
      {"joy_deadzone=0x0.4p0", &Settings::joy_deadzone, 0.12f},
      {"vol_ui=0x1p-1", &Settings::vol_ui, 1.0f},
      {"vol_sfx=+0x.8", &Settings::vol_sfx, 1.0f},
      {"mouse_sens=1e-2", &Settings::mouse_sens, 0.01f},
      {"mouse_sens=inf", &Settings::mouse_sens, 0.008f},
      {"joy_deadzone=2.5E-1", &Settings::joy_deadzone, 0.25f},
      {"vol_sfx=-inf", &Settings::vol_sfx, 0.0f},
      {"vol_sfx=+0.5", &Settings::vol_sfx, 0.5f},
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
  settings_set_text(s.player, s.player_len, "Zo\xc3\xab");  // "Zoë"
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
  EXPECT_EQ(settings_player(r), "Zo\xc3\xab");
  EXPECT_EQ(settings_server(r), "example.org:9000");
  for (int i = 0; i < kActionCount; ++i) {
    EXPECT_EQ(r.keys[i], s.keys[i]) << i;
    EXPECT_EQ(r.jbind[i], s.jbind[i]) << i;
  }
}

// Save, read back, save again: the two files are the same bytes, and what
// was read first comes back bit for bit. A number is written with the file's
// decimals where they hold it; a value typed with more digits, or one those
// decimals would round onto a bound (and so be refused after its own save),
// is written with as many digits as it needs. A text field
// keeps every byte but line breaks and NUL, at most 63 of them, never half a
// UTF-8 character, with no blank at its ends for the next read to trim.
TEST(Settings, ReadsBackWhatItWrote) {
  const std::string a60(60, 'a'), a61(61, 'a'), a62(62, 'a');
  const std::string euro = "\xe2\x82\xac";
  struct Case {
    std::string file;  // the lines read first
    std::string line;  // what the saved file holds for it
  } cases[] = {
      {"mouse_sens=0.00054", "mouse_sens=0.00054"},  // 0.0005 would be refused
      {"mouse_sens=0.000500000001", "mouse_sens=0.000500000024"},  // the float just above the bound
      {"mouse_sens=0.00056", "mouse_sens=0.00056"},
      {"mouse_sens=0.0123456", "mouse_sens=0.0123456"},
      {"mouse_sens=0.09996", "mouse_sens=0.09996"},  // 0.1000 would be refused
      {"mouse_sens=0.09994", "mouse_sens=0.09994"},
      {"mouse_sens=0x1p-7", "mouse_sens=0.0080"},  // not a decimal number: refused
      {"mouse_sens=0.0078", "mouse_sens=0.0078"},
      {"joy_deadzone=0.4996", "joy_deadzone=0.4996"},  // 0.500 would be refused
      {"joy_deadzone=0.4994", "joy_deadzone=0.4994"},
      {"joy_deadzone=-0.0001", "joy_deadzone=0.120"},  // refused
      {"joy_deadzone=-0", "joy_deadzone=0.000"},
      {"vol_ui=0.9996", "vol_ui=0.9996"},
      {"vol_ui=0.33333", "vol_ui=0.33333"},
      {"vol_sfx=-0.0001", "vol_sfx=0.000"},
      {"vol_sfx=1e-300", "vol_sfx=0.000"},
      {"player=" + a62 + " b", "player=" + a62},  // the 63-byte cut ends on a blank
      {"player=\x01 Ann\x1b[31m\x7f", "player=\x01 Ann\x1b[31m\x7f"},
      {"player=Zo\xc3\xab", "player=Zo\xc3\xab"},
      {"player=" + a61 + "\xc3\xab", "player=" + a61 + "\xc3\xab"},  // 63 bytes: all kept
      {"player=" + a62 + "\xc3\xab", "player=" + a62},              // the cut would split it
      {"player=" + a60 + euro + "x", "player=" + a60 + euro},
      {"player=" + a61 + euro, "player=" + a61},
      {std::string("server=host\x00:81\x02 ", 17), "server=host:81\x02"},  // NUL inside
      {"server=h\ro:1", "server=ho:1"},
      {"server=\x02", "server=\x02"},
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
    EXPECT_NE(saved.find("\n" + c.line + "\n"), std::string::npos) << quoted_text(saved);
    Settings again = settings_defaults();
    settings_load_from(again, path);
    EXPECT_TRUE(settings_equal(again, first)) << quoted_text(settings_format(again));
    ASSERT_TRUE(settings_save(again, path));
    EXPECT_EQ(fs_util::read_file(path).value_or(""), saved);
    for (std::string_view text : {settings_player(first), settings_server(first)}) {
      EXPECT_EQ(text.find_first_of(std::string_view("\n\r\0", 3)), std::string_view::npos);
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
  // ".config" does not exist yet, as on a fresh account. The save makes it
  // (one level): without it no setting could ever be kept, and the game
  // reads the file only from there.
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

// A settings file kept elsewhere (say with other dotfiles) and linked into
// ".config": saving writes the file the link leads to, through a chain of
// links too, and the links stay links. Where the target's folder takes a new
// file the target is replaced whole (a new file: readers never see half of
// it); a link loop is a failed save that changes nothing.
TEST(Settings, SaveWritesThroughALink) {
  Settings s = settings_defaults();
  settings_set_text(s.player, s.player_len, "linked");
  const auto inode = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const auto is_link = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec));
  };
  const auto entries = [](const std::string& dir) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
    return n;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in home) -> what it holds
    bool target_exists;
  } cases[] = {
      {"relative", {{".config/qiv-talvor.cfg", "../dotfiles/qiv.cfg"}}, true},
      {"chain", {{".config/qiv-talvor.cfg", "middle.cfg"}, {".config/middle.cfg", "@/dotfiles/qiv.cfg"}}, true},
      {"dangling", {{".config/qiv-talvor.cfg", "../dotfiles/qiv.cfg"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_Dir home;
    std::filesystem::create_directories(home.file(".config"));
    std::filesystem::create_directories(home.file("dotfiles"));
    const std::string target = home.file("dotfiles/qiv.cfg");
    if (c.target_exists) home.write("dotfiles/qiv.cfg", "vol_ui=0.5\n");
    for (const auto& [link, to] : c.links) {
      const std::string held = to[0] == '@' ? home.path() + to.substr(1) : to;
      std::filesystem::create_symlink(held, home.file(link));
    }
    const ino_t before = inode(target);
    const std::string path = home.file(".config/qiv-talvor.cfg");
    ASSERT_TRUE(settings_save(s, path));
    EXPECT_EQ(fs_util::read_file(target).value_or(""), settings_format(s));
    for (const auto& link : c.links) EXPECT_TRUE(is_link(home.file(link.first))) << link.first;
    if (c.target_exists) {
      EXPECT_NE(inode(target), before);  // replaced, not rewritten
    }
    EXPECT_EQ(entries(home.file("dotfiles")), 1);             // no temporary file left
    EXPECT_EQ(entries(home.file(".config")), int(c.links.size()));
    Settings r = settings_defaults();
    settings_load_from(r, path);
    EXPECT_EQ(settings_player(r), "linked");
  }

  Temp_Dir home;
  std::filesystem::create_directories(home.file(".config"));
  std::filesystem::create_symlink("b.cfg", home.file(".config/a.cfg"));
  std::filesystem::create_symlink("a.cfg", home.file(".config/b.cfg"));
  Log_Capture logs;
  EXPECT_FALSE(settings_save(s, home.file(".config/a.cfg")));
  EXPECT_EQ(logs.count_containing("settings: could not write"), 1);
  EXPECT_TRUE(is_link(home.file(".config/a.cfg")));
  EXPECT_TRUE(is_link(home.file(".config/b.cfg")));
  EXPECT_EQ(entries(home.file(".config")), 2);
}

// The link leads into a folder that takes no new file (read-only to the
// player) while the file itself may be written: the save rewrites the file
// where it is, as the only way to keep the settings. Run as a user without
// the right to write that folder (root may write anywhere).
TEST(Settings, SaveThroughALinkIntoAFolderThatTakesNoNewFile) {
  Temp_Dir home;
  std::filesystem::create_directories(home.file(".config"));
  const std::string target = home.write("dotfiles/qiv.cfg", "vol_ui=0.5\n");
  std::filesystem::create_symlink("../dotfiles/qiv.cfg", home.file(".config/qiv-talvor.cfg"));
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(home.file("dotfiles").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(home.file(".config").c_str(), 0755), 0);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  const ino_t before = st.st_ino;
  Settings s = settings_defaults();
  settings_set_text(s.player, s.player_len, "kept");
  const int code = exit_code_as_nobody([&] {
    // The folder really takes no new file for this user.
    if (::access(home.file("dotfiles").c_str(), W_OK) == 0) return 3;
    return settings_save(s, home.file(".config/qiv-talvor.cfg")) ? 0 : 1;
  });
  ::chmod(home.file("dotfiles").c_str(), 0755);
  ASSERT_NE(code, -1);  // the child ended by itself
  ASSERT_EQ(code, 0);
  EXPECT_EQ(fs_util::read_file(target).value_or(""), settings_format(s));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before);  // the same file, rewritten
  EXPECT_TRUE(std::filesystem::is_symlink(home.file(".config/qiv-talvor.cfg")));
}

TEST(Settings, FailedSaveWarnsAndReportsFalse) {
  Temp_Dir dir;
  Log_Capture logs;
  // The parent is a regular file: neither the folder nor the file can be made.
  dir.write("blocker", "x");
  EXPECT_FALSE(settings_save(settings_defaults(), dir.file("blocker/deeper/qiv-talvor.cfg")));
  EXPECT_EQ(logs.count_containing("settings: could not write"), 1);
}

// The save writes only a regular file (itself or through links) or a path
// where nothing is yet. A FIFO, a socket or a folder there (a device alike)
// keeps its name and all it holds, as do a link loop and a link into a folder
// that is not there: nothing is made, not even for a moment (no temporary
// file beside it, no folder), the save is false, and one warning names the
// path, the link's target and why.
TEST(Settings, SaveLeavesWhatIsNotARegularFileAsItIs) {
  const auto entries = [](const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  enum class Thing { Fifo, Folder, Socket, Loop, Nothing };
  struct Case {
    const char* name;
    Thing thing;            // what stands where the links lead (Loop: the links lead round)
    const char* link;       // what the settings path holds as a link; nullptr: the thing itself is there
    const char* link_chain; // a second link the first leads through
    const char* why;
  } cases[] = {
      {"a link to a FIFO", Thing::Fifo, "../other/thing", nullptr, "not a regular file"},
      {"a link to a folder", Thing::Folder, "../other/thing", nullptr, "not a regular file"},
      {"links to a FIFO", Thing::Fifo, "middle", "../other/thing", "not a regular file"},
      {"a FIFO", Thing::Fifo, nullptr, nullptr, "not a regular file"},
      {"a folder", Thing::Folder, nullptr, nullptr, "not a regular file"},
      {"a socket", Thing::Socket, nullptr, nullptr, "not a regular file"},
      {"a link to a socket", Thing::Socket, "../other/thing", nullptr, "not a regular file"},
      {"a link loop", Thing::Loop, "middle", "qiv-talvor.cfg", "Too many levels of symbolic links"},
      {"a dangling link into a missing folder", Thing::Nothing, "../missing/thing", nullptr,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_Dir home;
    std::filesystem::create_directories(home.file(".config"));
    std::filesystem::create_directories(home.file("other"));
    const std::string path = home.file(".config/qiv-talvor.cfg");
    const std::string thing = c.link ? home.file("other/thing") : path;
    const std::string thing_rel = c.link ? "other/thing" : ".config/qiv-talvor.cfg";
    if (c.thing == Thing::Fifo) home.fifo(thing_rel);
    if (c.thing == Thing::Folder) home.write(thing_rel + "/kept.txt", "kept");
    if (c.thing == Thing::Socket) {
      ASSERT_TRUE(make_socket(thing));
    }
    if (c.link_chain) {
      std::filesystem::create_symlink(c.link, path);
      std::filesystem::create_symlink(c.link_chain, home.file(".config/middle"));
    } else if (c.link) {
      std::filesystem::create_symlink(c.link, path);
    }
    const auto home_before = entries(home.path());
    const auto config_before = entries(home.file(".config"));
    const auto other_before = entries(home.file("other"));
    Log_Capture log;
    {
      const Made_Names made({home.path(), home.file(".config"), home.file("other")});
      EXPECT_FALSE(settings_save(settings_defaults(), path));
      EXPECT_EQ(made.names(), std::vector<std::string>{});
    }
    struct stat st{};
    if (c.thing == Thing::Fifo || c.thing == Thing::Folder || c.thing == Thing::Socket) {
      ASSERT_EQ(::lstat(thing.c_str(), &st), 0);
      EXPECT_TRUE(c.thing == Thing::Fifo ? S_ISFIFO(st.st_mode) : c.thing == Thing::Folder ? S_ISDIR(st.st_mode)
                                                                                          : S_ISSOCK(st.st_mode));
    }
    if (c.thing == Thing::Folder) {
      EXPECT_EQ(fs_util::read_file(thing + "/kept.txt").value_or(""), "kept");
    }
    if (c.link) {
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(entries(home.path()), home_before);
    EXPECT_EQ(entries(home.file(".config")), config_before);
    EXPECT_EQ(entries(home.file("other")), other_before);
    // The target as the links lead there, each read from the link's folder
    // (a loop leads nowhere).
    std::string where = "\"" + path + "\"";
    if (c.thing != Thing::Loop && c.link) {
      where += " (a link to \"" + home.file(std::string(".config/") + (c.link_chain ? c.link_chain : c.link)) + "\")";
    }
    std::vector<std::string> warnings;
    for (const auto& e : log.logs()) warnings.push_back(e.text);
    EXPECT_EQ(warnings, std::vector<std::string>{"settings: could not write " + where + ": " + c.why});
  }
}

// A settings file of 200 MB: the player's settings, then comment lines.
// Only the first MiB is read, and from it every setting the player made:
// LAUNCH's save then keeps them, and the rest, by leaving the file as it is.
TEST(Settings, AHugeFileKeepsThePlayersSettings) {
  testing_support::Temp_Home home;
  std::filesystem::create_directories(home.path() + "/.config");
  Settings mine = settings_defaults();
  mine.mouse_sens = 0.02f;
  mine.keys[kFire] = SDL_SCANCODE_F5;
  mine.jbind[kFire] = 4;
  settings_set_text(mine.player, mine.player_len, "Ann");
  std::string text = settings_format(mine);
  const std::string comment = "# " + std::string(97, 'c') + "\n";
  while (text.size() < (size_t(3) << 20)) text += comment;
  std::ofstream(home.cfg(), std::ios::binary) << text;
  // The rest of the 200 MB, sparse: no disk used.
  ASSERT_EQ(::truncate(home.cfg().c_str(), 200 << 20), 0);
  Log_Capture log;
  Settings live = settings_defaults();
  settings_load(live);
  EXPECT_TRUE(settings_equal(live, mine)) << settings_format(live);
  EXPECT_EQ(log.count_containing("is larger than 1048576 bytes"), 1);
  ASSERT_FALSE(settings_save(live));
  Settings again = settings_defaults();
  settings_load(again);
  EXPECT_TRUE(settings_equal(again, mine)) << settings_format(again);
  EXPECT_EQ(fs_util::read_file(home.cfg(), text.size()).value_or(""), text);
  EXPECT_EQ(fs_util::regular_file_size(home.cfg()), uint64_t(200) << 20);
}

// A settings file the game cannot read (here no read permission) may hold
// the player's settings: it is not replaced by the defaults the game runs
// with. The save says so and is false; the file stays as it was. Run as a
// user the file denies (root reads anything).
TEST(Settings, AFileThatCannotBeReadIsNotReplaced) {
  Temp_Dir home;
  const std::string path = home.write(".config/qiv-talvor.cfg", "player=Ann\nvol_ui=0.5\n");
  ASSERT_EQ(::chmod(path.c_str(), 0222), 0);
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(home.file(".config").c_str(), 0777), 0);
  EXPECT_EQ(exit_code_as_nobody([&] {
              if (::access(path.c_str(), R_OK) == 0) return 3;  // the file really cannot be read
              Log_Capture log;
              Settings s = settings_defaults();
              settings_load_from(s, path);
              if (settings_save(s, path)) return 1;
              const std::string want = "settings: could not write \"" + path +
                                       "\": the file there cannot be read (Permission denied) and is left as it is";
              return log.has(spdlog::level::warn, want) ? 0 : 4;
            }),
            0);
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(fs_util::read_file(path).value_or(""), "player=Ann\nvol_ui=0.5\n");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(home.file(".config"))) (void)e, ++entries;
  EXPECT_EQ(entries, 1);  // nothing made beside it
}

// A save keeps what the file was and what it holds that the game did not
// read: a file that is there keeps its mode, owner, group and hard links; a
// read-only file (no write permission for anyone: refused for root too, whom
// the system would let write it), a file this user may not write and a file
// larger than what is read are left as they are, with a warning that says
// why. Where that costs none of this the file is still replaced through a
// temporary file (a new inode). Each case in its own folder; "another owner"
// needs root to hand the file to nobody, "not this user's to write" runs the
// save as nobody.
TEST(Settings, ASaveKeepsTheFileAsItWas) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  const std::string old_text = "player=Ann\n";
  std::string big_text;
  while (big_text.size() < (size_t(2) << 20)) big_text += "# " + std::string(97, 'c') + "\n";
  big_text += "player=Cy\nmouse_sens=0.0200\nbind.Fire=F5\n";
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;   // the file belongs to nobody (set up as root)
    bool hard_link;     // a second name in another folder
    bool big;           // the 2 MiB file, the player's lines at its end
    bool as_nobody;     // the save runs as nobody (the file is root's)
    bool saved;
    bool replaced;      // through a temporary file: a new inode
    const char* why;    // the end of the warning of a refused save
  } cases[] = {
      {"private 0600", 0600, false, false, false, false, true, true, ""},
      {"read-only 0444", 0444, false, false, false, false, false, false,
       "read-only (no write permission for anyone)"},
      {"read-only 0400", 0400, false, false, false, false, false, false,
       "read-only (no write permission for anyone)"},
      {"a hard link", 0640, false, true, false, false, true, false, ""},
      {"another owner", 0640, true, false, false, false, true, true, ""},
      {"not this user's to write", 0644, false, false, false, true, false, false, "Permission denied"},
      {"the 2 MiB file", 0644, false, false, true, false, false, false,
       "the file there is larger than 1048576 bytes, so not all of it was read, and is left as it is"},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.other_owner || c.as_nobody) && !root) {
      not_run.push_back(std::string(c.name) + " (needs root to set up)");
      continue;
    }
    Temp_Dir home;
    const std::string path = home.write(".config/qiv-talvor.cfg", c.big ? big_text : old_text);
    const std::string second = home.file("backup/qiv.cfg");
    if (c.hard_link) {
      std::filesystem::create_directories(home.file("backup"));
      ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
    }
    if (c.other_owner) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // The folders let anyone make a file, so a rename could always go ahead.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.file(".config").c_str(), 0777), 0);
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    Settings s = settings_defaults();
    settings_set_text(s.player, s.player_len, "Bo");
    const std::string want_warning = "settings: could not write \"" + path + "\": " + c.why;
    const auto save = [&]() -> int {
      Log_Capture log;
      Settings live = settings_defaults();
      settings_load_from(live, path);
      settings_set_text(live.player, live.player_len, "Bo");
      if (settings_save(live, path) != c.saved) return 1;
      std::vector<std::string> warnings;
      for (const auto& e : log.logs())
        if (e.level == spdlog::level::warn && e.text.rfind("settings: could not write", 0) == 0) warnings.push_back(e.text);
      if (warnings != (c.saved ? std::vector<std::string>{} : std::vector<std::string>{want_warning})) return 4;
      return 0;
    };
    EXPECT_EQ(c.as_nobody ? exit_code_as_nobody(save) : save(), 0) << "the save's result or its warning";

    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(fs_util::read_file(path).value_or(""),
              c.saved ? settings_format(s) : c.big ? big_text : old_text);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    if (c.hard_link) {
      EXPECT_EQ(after.st_nlink, nlink_t(2));
      EXPECT_EQ(fs_util::read_file(second).value_or(""), settings_format(s));
    }
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(home.file(".config"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"qiv-talvor.cfg"});  // no temporary file left
  }
  if (!not_run.empty()) GTEST_SKIP() << testing_support::cases_not_run(not_run, std::size(cases));
}

// A save killed part-way leaves its temporary file, named after the file
// ("qiv-talvor.cfg.tmp-" and six letters or digits); the next save of that
// file removes it. Only that: a regular file of this user by that exact
// name, never a link (nor what it leads to), a folder, another user's file,
// another file's temporary file or a name that only looks alike. The save
// makes its own temporary file by that name, and leaves none.
TEST(Settings, ASaveRemovesWhatKilledSavesLeft) {
  Temp_Dir home;
  const std::string config = home.file(".config");
  const std::string path = home.write(".config/qiv-talvor.cfg", "player=Ann\n");
  const std::string elsewhere = home.write("elsewhere.txt", "not the game's");
  struct Stale {
    std::string name;
    enum Kind { File, Link, Folder, Nobodys } kind;
    bool removed;
  } stale[] = {
      {"qiv-talvor.cfg.tmp-Ab12Cd", Stale::File, true},
      {"qiv-talvor.cfg.tmp-zzzzzz", Stale::File, true},
      {"qiv-talvor.cfg.tmp-Ab12C", Stale::File, false},
      {"qiv-talvor.cfg.tmp-Ab12Cd7", Stale::File, false},
      {"qiv-talvor.cfg.tmp-Ab_2Cd", Stale::File, false},
      {"qiv-talvor.cfg.tmp-", Stale::File, false},
      {"other.cfg.tmp-Ab12Cd", Stale::File, false},
      {".tmp-Ab12Cd", Stale::File, false},
      {"qiv-talvor.cfg.tmp-Link00", Stale::Link, false},
      {"qiv-talvor.cfg.tmp-Dir000", Stale::Folder, false},
      {"qiv-talvor.cfg.tmp-Nobody", Stale::Nobodys, false},
  };
  std::vector<std::string> not_run;
  std::vector<std::string> kept{"qiv-talvor.cfg"};
  for (const Stale& f : stale) {
    const std::string at = config + "/" + f.name;
    if (f.kind == Stale::Nobodys && ::geteuid() != 0) {
      not_run.push_back(f.name + " (needs root to hand a file to nobody)");
      continue;
    }
    if (f.kind == Stale::Link) {
      std::filesystem::create_symlink(elsewhere, at);
    } else if (f.kind == Stale::Folder) {
      home.write(".config/" + f.name + "/inside", "kept");
    } else {
      home.write(".config/" + f.name, "half a save");
    }
    if (f.kind == Stale::Nobodys) {
      ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    }
    if (!f.removed) kept.push_back(f.name);
  }
  std::sort(kept.begin(), kept.end());
  Settings s = settings_defaults();
  settings_set_text(s.player, s.player_len, "Bo");
  std::vector<std::string> made;
  {
    const Made_Names names({config});
    ASSERT_TRUE(settings_save(s, path));
    made = names.names();
  }
  EXPECT_EQ(fs_util::read_file(path).value_or(""), settings_format(s));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(config)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
  EXPECT_EQ(fs_util::read_file(elsewhere).value_or(""), "not the game's");
  EXPECT_EQ(fs_util::read_file(config + "/qiv-talvor.cfg.tmp-Dir000/inside").value_or(""), "kept");
  // The save's own temporary file, then the rename onto the file.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].substr(0, 19), "qiv-talvor.cfg.tmp-");
  EXPECT_EQ(made[0].size(), 25u);
  EXPECT_EQ(made[1], "qiv-talvor.cfg");
  if (!not_run.empty()) GTEST_SKIP() << testing_support::cases_not_run(not_run, std::size(stale));
}

TEST(Settings, CommandLineTextCannotInjectLines) {
  Settings s = settings_defaults();
  settings_set_text(s.player, s.player_len, std::string("eve\nfullscreen=false\r\x01\x7f\0Zo\xc3\xab", 28));
  EXPECT_EQ(settings_player(s), "evefullscreen=false\x01\x7fZo\xc3\xab");
  Settings r = parsed(settings_format(s));
  EXPECT_TRUE(r.fullscreen);
  EXPECT_EQ(settings_player(r), "evefullscreen=false\x01\x7fZo\xc3\xab");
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

}  // namespace settings_test
}  // namespace
