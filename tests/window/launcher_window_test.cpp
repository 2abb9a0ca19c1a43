// The launcher in a real window under Xvfb against a portal on loopback
// (tools/peers/portal_server.py). From the build tree: it shows the news and
// the store offers, clicking an offer hands its link, as one argument, through
// the real xdg-open to the browser named in BROWSER (a recording script), and
// Escape ends it with exit code 0. As an installed copy: a newer build is
// installed in place and reported in green; a refused one says why; RETRY
// after a failed check or a refusal; PLAY starts the installed game with the
// launch token; a quit during an in-place install waits for it. Its start-up
// sound, written by SDL's disk driver, is the WAV's samples times the
// interface volume's gain. Screenshots are left in the build folder.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "install_fixture.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"
#include "update/updater.h"
#include "update/updater_health.h"
#include "update/updater_http.h"
#include "x_screen.h"
#include "zip_fixture.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace launcher_window_test {

using namespace testing_support;

// From Xlib, whose header's macros clash with the test framework's names.
extern "C" _XDisplay* XOpenDisplay(const char* name);
extern "C" int XCloseDisplay(_XDisplay* display);

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (90 s at most) until `ok` holds for a fresh shot of the window; the
// last shot. A wait that runs out is a failure naming `what`.
Window_Shot wait_for_shot(const std::string& what, const std::function<bool(const Window_Shot&)>& ok) {
  Deadline d(std::chrono::seconds(90));
  Window_Shot shot;
  while (!d.passed()) {
    shot = shoot_game_window();
    if (shot.ok() && ok(shot)) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ADD_FAILURE() << "waited 90 s for " << what << (shot.ok() ? "" : " (no window on the screen)");
  return shot;
}

// The environment entry that points a test copy at `portal`.
std::string portal_env(const Peer_Process& portal) { return "QIV_TEST_PORTAL_PORT=" + std::to_string(portal.port()); }

}  // namespace

TEST(LauncherWindow, NewsOffersBrowserLinkAndEscape) {
  if (ran_under_virtual_display()) return;

  Temp_Dir portal_root;
  portal_root.write("news.json", R"([
    {"kind":"release","title":"v0.183.4","date":"2026-12-01",
     "lines":["Docking clamps release cleanly when the station spins up under load \u2026 and the pilot\u2019s view stays level",
              "Mining lasers keep their heat between jumps"]},
    {"kind":"note","title":"Server maintenance","lines":["Thursday 06:00 to 07:00 UTC"]}
  ])");
  portal_root.write("store.json", R"([
    {"name":"Founder pack","price":"24.99 EUR","blurb":"The full game, a second hull and the soundtrack","url":"store/it\"em one"},
    {"name":"Hull skin","price":"4.99 EUR","blurb":"","url":"https://shop.example/skin?a=1&b=2"}
  ])");
  portal_root.write("releases.json", "[]");
  Peer_Process portal(peer_script("portal_server.py"), {portal_root.path()});
  ASSERT_TRUE(portal.started());

  Temp_Dir home, tmp;
  const std::string record = home.file("opened.txt");
  const std::string browser = home.write("record-browser.sh",
                                         "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                                             record + ".tmp && mv " + record + ".tmp " + record + "\n");
  ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);

  // Ended and joined at once should an assertion below return early.
  Background_Program launcher(QIV_TEST_LAUNCHER_PORTAL_BIN, {},
                              {"HOME=" + home.path(), "TMPDIR=" + tmp.path(), "BROWSER=" + browser,
                               "SDL_AUDIODRIVER=dummy", portal_env(portal)},
                              {}, nullptr, std::chrono::seconds(150));

  // Where the offer list lands: under the health rows of the build tree and
  // the two rows of "development tree -" and "updates disabled".
  set_asset_prefix(build_dir() + "/");
  const Health_Report h = health();
  set_asset_prefix("");
  const int rows = int(h.items.size()) + (h.ok ? 0 : 1);
  const int status_y = 156 + 20 * rows + 8 + 22;
  const int offers_y = status_y + 20 + 30;

  // News: the release note's orange header; offers: "GET THE GAME" in orange.
  const Window_Shot shot = wait_for_shot("the news and the offers", [&](const Window_Shot& s) {
    return count_colour(s, 482, 88, 400, 22, 0xEB, 0xAA, 0x5A, 40) > 30 &&
           count_colour(s, 60, offers_y, 200, 22, 0xEB, 0xAA, 0x5A, 40) > 30 &&
           count_colour(s, 482, 110, 500, 22, 0xAC, 0x98, 0x8C, 40) > 30;
  });
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(save_shot(shot, build_dir() + "/launcher_window.bmp"));
  EXPECT_GT(count_colour(shot, 482, 88, 400, 22, 0xEB, 0xAA, 0x5A, 40), 30) << "no release note header";
  EXPECT_GT(count_colour(shot, 60, offers_y, 200, 22, 0xEB, 0xAA, 0x5A, 40), 30) << "no offer list";
  // The second news item's title in green.
  EXPECT_GT(count_colour(shot, 482, 110, 550, 120, 0x78, 0xD2, 0x8C, 40), 30) << "no plain news title";
  // The status line is whole: its second row is there, in grey.
  EXPECT_GT(count_colour(shot, 60, status_y, 340, 20, 0xAC, 0x98, 0x8C, 40), 30) << "no first status row";
  EXPECT_GT(count_colour(shot, 60, status_y + 20, 340, 20, 0xAC, 0x98, 0x8C, 40), 30) << "no \"updates disabled\"";

  // The first offer's row: its link goes out whole, quote and space included.
  ASSERT_TRUE(x_click(200, offers_y + 24 + 15));
  Deadline d(std::chrono::seconds(30));
  while (!d.passed() && read_all(record).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_all(record), "1\nhttp://127.0.0.1:" + std::to_string(portal.port()) + "/store/it\"em one\n");

  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(launcher.wait(std::chrono::seconds(150))) << "the launcher did not end after Escape";
  const Watch_Result& run = launcher.result();
  EXPECT_FALSE(run.killed) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// ---------------------------------------------------------------------------
// Installed copies: the launcher's test copy in a folder of its own beside a
// game, README.txt and a complete set of asset files, so its health report is
// ok and the update cycle runs against the loopback portal.

namespace {

namespace sfs = std::filesystem;

constexpr uint8_t kGreen[3] = {0x78, 0xD2, 0x8C};
constexpr uint8_t kRed[3] = {0xEB, 0x6E, 0x5F};
constexpr uint8_t kOrange[3] = {0xEB, 0xAA, 0x5A};

// Pixels of one of the palette's colours in a box of the shot.
int count_of(const Window_Shot& s, int x, int y, int w, int h, const uint8_t (&c)[3]) {
  return count_colour(s, x, y, w, h, c[0], c[1], c[2], 40);
}

// The status line of a copy whose health report is ok (six rows).
constexpr int kStatusY = 156 + 20 * 6 + 8 + 22;
// The primary button (PLAY or RETRY) and the line above it.
constexpr int kPrimaryX = 230, kPrimaryY = 564 + 19;

std::string release_json(const std::string& name, const std::string& version, const std::string& sha,
                         uintmax_t size = 1048576) {
  return R"({"Name":")" + name + R"(","Version":")" + version + R"(","Platform":")" + kUpdatePlatform +
         R"(","Size":)" + std::to_string(size) + R"(,"SHA256":")" + sha + R"("})";
}

struct Install {
  Temp_Dir top;
  Temp_Dir tmp;   // the launcher's TMPDIR
  Temp_Dir home;  // its HOME
  std::string dir;

  // `real_game`: the game program itself and the build's assets; otherwise a
  // stand-in game and asset files that only fill the health report.
  explicit Install(bool real_game = false, bool installed = true) {
    dir = top.path() + "/qiv talvor";
    sfs::create_directories(dir);
    sfs::copy_file(QIV_TEST_LAUNCHER_PORTAL_BIN, launcher());
    if (real_game) {
      sfs::copy_file(game_binary(), dir + "/qiv-talvor");
      sfs::create_directory_symlink(build_dir() + "/assets", dir + "/assets");
    } else {
      const std::string game = top.write("qiv talvor/qiv-talvor", game_stand_in("v0.183.4"));
      ::chmod(game.c_str(), 0755);
      for (int i = 0; i < 12; ++i) put("assets/shaders/s" + std::to_string(i) + ".spv", spirv_bytes());
      for (int i = 0; i < 5; ++i) put("assets/models/m" + std::to_string(i) + ".glb", "glb");
      put("assets/levels/l.kvl", "kvl");
      put("assets/fonts/f.ttf", "ttf");
    }
    if (installed) put("README.txt", "old readme");
  }
  std::string put(const std::string& rel, const std::string& bytes) const { return top.write("qiv talvor/" + rel, bytes); }
  std::string launcher() const { return dir + "/qiv-talvor-launcher"; }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    // A window on the test's X display, or a start-up failure (never one of
    // SDL's invisible drivers).
    std::vector<std::string> e = {"HOME=" + home.path(), "TMPDIR=" + tmp.path(), "SDL_AUDIODRIVER=dummy",
                                  "SDL_VIDEODRIVER=x11"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  // Files left under the installation whose name ends in `suffix`.
  std::vector<std::string> files_ending(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(dir))
      if (e.path().string().ends_with(suffix)) out.push_back(e.path().string());
    return out;
  }
};

// The launcher of an installation running on a thread of the test. The test
// stays connected to the X server meanwhile: a server whose last client
// leaves resets itself, and refuses connections while it does, which the
// launcher's display probe at start-up would otherwise sometimes meet. A
// launcher still running when the test leaves (a failed assertion) is killed
// at once.
class Launcher {
 public:
  Launcher(const Install& inst, const std::vector<std::string>& extra_env = {},
           std::function<bool(std::string_view)> seen = nullptr, int signal = SIGTERM)
      : display_(XOpenDisplay(nullptr)),
        program_(inst.launcher(), {}, inst.env(extra_env), inst.dir, std::move(seen), std::chrono::seconds(240),
                 signal) {}
  ~Launcher() {
    if (display_) XCloseDisplay(display_);
  }
  // Waits (generously) for the program to end by itself.
  bool ended() { return program_.wait(std::chrono::seconds(120)); }
  const Watch_Result& result() const { return program_.result(); }

 private:
  _XDisplay* display_ = nullptr;
  Background_Program program_;
};

// A portal serving `root` on a port the system picks.
std::unique_ptr<Peer_Process> start_portal(const Temp_Dir& root) {
  auto p = std::make_unique<Peer_Process>(peer_script("portal_server.py"), std::vector<std::string>{root.path()});
  EXPECT_TRUE(p->started());
  return p;
}

// A package under the portal's downloads/ and its release list offering it
// as v0.184.0.
void publish_package(const Temp_Dir& root, const std::vector<Zip_Entry>& entries) {
  const std::string name = "qiv-talvor-v0.184.0.zip";
  fs_util::make_dir(root.file("downloads"));
  ASSERT_TRUE(write_zip(root.file("downloads/" + name), entries));
  const std::string path = root.file("downloads/" + name);
  root.write("releases.json", "[" + release_json(name, "v0.184.0", sha256_file(path), sfs::file_size(path)) + "]");
}

}  // namespace

TEST(LauncherWindow, InPlaceUpdateShowsUpdatedInGreenAndInstallsTheFiles) {
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  publish_package(root, {{"qiv-talvor/qiv-talvor-launcher", "new launcher", AE_IFREG, "", "", 0755},
                         {"qiv-talvor/README.txt", "new readme"},
                         {"qiv-talvor/assets/shaders/extra.spv", "spv"},
                         {"qiv-talvor/docs/notes it's new.txt", "notes"}});
  const auto portal = start_portal(root);
  Install inst;
  const uintmax_t old_size = sfs::file_size(inst.launcher());
  Launcher run(inst, {portal_env(*portal)});

  const Window_Shot shot = wait_for_shot("the green status line after the update", [](const Window_Shot& s) {
    return count_of(s, 60, kStatusY, 340, 24, kGreen) > 30;
  });
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(save_shot(shot, build_dir() + "/launcher_updated.bmp"));
  // Only an install ends green here: the portal's build is newer than ours.
  EXPECT_GT(count_of(shot, 60, kStatusY, 340, 24, kGreen), 30) << "no green status line";
  EXPECT_EQ(count_of(shot, 60, kStatusY, 340, 24, kRed), 0);
  EXPECT_EQ(count_of(shot, 60, kStatusY, 340, 24, kOrange), 0);
  // "updated to v0.184.0" is shorter than "v0.183.4 is the newest bui...".
  int right = 0;
  for (int y = kStatusY; y < kStatusY + 24; ++y)
    for (int x = 60; x < 400; ++x)
      if (count_of(shot, x, y, 1, 1, kGreen) > 0) right = std::max(right, x);
  EXPECT_GT(right, 150);
  EXPECT_LT(right, 290);

  EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "new readme");
  EXPECT_EQ(fs_util::read_file(inst.dir + "/assets/shaders/extra.spv").value_or(""), "spv");
  EXPECT_EQ(fs_util::read_file(inst.dir + "/docs/notes it's new.txt").value_or(""), "notes");
  EXPECT_EQ(fs_util::read_file(inst.launcher()).value_or(""), "new launcher");
  // The running launcher was moved aside, whole.
  EXPECT_EQ(sfs::file_size(inst.dir + "/qiv-talvor-launcher.old"), old_size);
  EXPECT_TRUE(inst.files_ending(".qiv-new").empty());

  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_FALSE(run.result().killed) << run.result().err;
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;
  EXPECT_TRUE(sfs::is_empty(inst.tmp.path()));
}

TEST(LauncherWindow, RetryAfterAFailedCheckEndsCurrent) {
  if (ran_under_virtual_display()) return;
  // The portal has no release list yet: the first check fails.
  Temp_Dir root;
  const auto portal = start_portal(root);
  Install inst;
  Launcher run(inst, {portal_env(*portal)});

  Window_Shot shot = wait_for_shot("the failed check", [](const Window_Shot& s) {
    return count_of(s, 60, kStatusY, 340, 24, kRed) > 30 && count_of(s, 60, 542, 340, 22, kOrange) > 30;
  });
  ASSERT_TRUE(shot.ok());
  ASSERT_GT(count_of(shot, 60, kStatusY, 340, 24, kRed), 30) << "no failed check";
  EXPECT_GT(count_of(shot, 60, 542, 340, 22, kOrange), 30) << "no \"cannot verify this build\"";

  root.write("releases.json", "[" + release_json("qiv-talvor-v0.183.4.zip", "v0.183.4", std::string(64, 'a')) + "]");
  ASSERT_TRUE(x_click(kPrimaryX, kPrimaryY));  // RETRY
  shot = wait_for_shot("the check after RETRY", [](const Window_Shot& s) {
    return count_of(s, 60, kStatusY, 340, 24, kGreen) > 30 && count_of(s, 60, 542, 340, 22, kOrange) == 0;
  });
  EXPECT_TRUE(save_shot(shot, build_dir() + "/launcher_retry.bmp"));
  EXPECT_GT(count_of(shot, 60, kStatusY, 340, 24, kGreen), 30) << "the check did not end current";
  EXPECT_EQ(count_of(shot, 60, kStatusY, 340, 24, kRed), 0);
  EXPECT_EQ(count_of(shot, 60, 542, 340, 22, kOrange), 0);

  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;
}

namespace {

// The process running `exe` with exactly `args`, or 0.
pid_t find_process(const std::string& exe, const std::vector<std::string>& args) {
  for (const auto& e : sfs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (sfs::read_symlink(e.path() / "exe", ec).string() != exe || ec) continue;
    std::string cmdline = fs_util::read_file((e.path() / "cmdline").string()).value_or("");
    std::vector<std::string> argv;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      argv.push_back(cmdline.substr(at, end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    if (argv.size() == args.size() + 1 && std::equal(args.begin(), args.end(), argv.begin() + 1)) return pid_t(std::stol(name));
  }
  return 0;
}

}  // namespace

TEST(LauncherWindow, PlayStartsTheInstalledGameAndEnds) {
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  root.write("releases.json", "[" + release_json("qiv-talvor-v0.183.4.zip", "v0.183.4", std::string(64, 'a')) + "]");
  const auto portal = start_portal(root);
  Install inst(true);
  Launcher run(inst, {portal_env(*portal)});

  const Window_Shot shot = wait_for_shot("the check ending current", [](const Window_Shot& s) {
    return count_of(s, 60, kStatusY, 340, 24, kGreen) > 30;
  });
  if (count_of(shot, 60, kStatusY, 340, 24, kGreen) <= 30) {
    ASSERT_TRUE(run.ended()) << "the launcher did not end after a failed check";
    FAIL() << "the check did not end current: " << run.result().exit_code << "\n" << run.result().err;
  }
  ASSERT_TRUE(x_click(kPrimaryX, kPrimaryY));  // PLAY
  ASSERT_TRUE(run.ended()) << "the launcher did not end after PLAY";
  EXPECT_FALSE(run.result().killed);
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;

  // The installed game, with the launch token, got past its launch gate:
  // its own window comes up.
  const std::string game = inst.dir + "/qiv-talvor";
  const std::vector<std::string> args = {std::string("--launched=") + QIV_LAUNCH_TOKEN};
  // The game runs detached from the launcher, so it is not the test's own
  // child: it is held by a handle (found again once held, so the handle is
  // that game's) and ended here however the test leaves.
  std::unique_ptr<Process_Handle> held;
  Deadline d(std::chrono::seconds(30));
  while (!d.passed() && !held) {
    const pid_t pid = find_process(game, args);
    if (pid != 0) {
      held = std::make_unique<Process_Handle>(pid);
      if (!held->held() || find_process(game, args) != pid) held.reset();
    }
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(held) << "the game is not running";
  struct Ended {
    const Process_Handle& game;
    ~Ended() {
      game.signal(SIGTERM);
      if (!game.ended_within(std::chrono::seconds(30))) game.signal(SIGKILL);
    }
  } ended{*held};
  const Window_Shot game_shot =
      wait_for_shot("the game's window", [](const Window_Shot& s) { return s.w == 1280 && s.h == 720; });
  EXPECT_EQ(game_shot.w, 1280) << "no game window";
  EXPECT_TRUE(held->alive());
}

TEST(LauncherWindow, StartupSoundPlaysAtTheInterfaceVolume) {
  if (ran_under_virtual_display()) return;
  // A development tree (no portal traffic) with only the start-up sound, so
  // the start-up sound's device is the only one writing the file.
  Install inst(false, false);
  const std::string wav_path = build_dir() + "/assets/audio/ui/launch_startup.wav";
  sfs::create_directories(inst.dir + "/assets/audio/ui");
  sfs::copy_file(wav_path, inst.dir + "/assets/audio/ui/launch_startup.wav");
  inst.home.write(".config/qiv-talvor.cfg", "# settings\nvol_ui = 0.5\n");
  const std::string raw = inst.home.file("audio.raw");

  SDL_AudioSpec spec{};
  Uint8* wav = nullptr;
  Uint32 wav_len = 0;
  ASSERT_NE(SDL_LoadWAV(wav_path.c_str(), &spec, &wav, &wav_len), nullptr);
  ASSERT_EQ(spec.format, AUDIO_S16SYS);
  std::vector<int16_t> in(wav_len / 2);
  std::memcpy(in.data(), wav, in.size() * 2);
  SDL_FreeWAV(wav);

  Launcher run(inst, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw});
  // The whole sound and a tail of silence after it, then quit.
  Deadline d(std::chrono::seconds(90));
  std::error_code ec;
  while (!d.passed() && (!sfs::exists(raw) || sfs::file_size(raw, ec) < wav_len + 96000))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(wait_for_shot("the launcher's window", [](const Window_Shot&) { return true; }).ok());
  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;

  const std::string bytes = fs_util::read_file(raw).value_or("");
  ASSERT_GE(bytes.size(), wav_len);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);

  // Line the two up on the first sample above a tenth of each one's peak
  // (scaling keeps that place), then take the best fit close to it.
  auto first_loud = [](const std::vector<int16_t>& s) {
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
    for (size_t i = 0; i < s.size(); ++i)
      if (std::abs(int(s[i])) * 10 > peak) return std::pair<size_t, int>(i, peak);
    return std::pair<size_t, int>(s.size(), peak);
  };
  const auto [in_at, in_peak] = first_loud(in);
  const auto [out_at, out_peak] = first_loud(out);
  ASSERT_GT(in_peak, 1000);
  ASSERT_GT(out_peak, 0) << "nothing was played";
  double best_gain = 0, best_err = 1e300;
  for (int shift = -3; shift <= 3; ++shift) {
    const long start = long(out_at) - long(in_at) + shift;
    if (start < 0 || size_t(start) + in.size() > out.size()) continue;
    double oi = 0, ii = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      oi += double(out[size_t(start) + i]) * in[i];
      ii += double(in[i]) * in[i];
    }
    const double g = oi / ii;
    double err = 0;
    for (size_t i = 0; i < in.size(); ++i) err = std::max(err, std::abs(out[size_t(start) + i] - g * in[i]));
    if (err < best_err) {
      best_err = err;
      best_gain = g;
    }
  }
  EXPECT_NEAR(best_gain, 0.1174, 0.0005);
  EXPECT_LE(best_err, 1.0) << "the written samples are not the sound's samples times one gain";
}

// On a machine without a sound card the launcher says so in one line: the
// sound library's own lines stay out, and the other sounds are not tried.
// An ALSA configuration that defines no device stands in for the machine.
TEST(LauncherWindow, WithoutASoundDeviceOneWarning) {
  if (ran_under_virtual_display()) return;
  Install inst(false, false);
  sfs::create_directories(inst.dir + "/assets/audio/ui");
  for (const char* name : {"launch_startup.wav", "hover.wav", "click.wav"})
    sfs::copy_file(build_dir() + "/assets/audio/ui/" + name, inst.dir + "/assets/audio/ui/" + name);
  const std::string no_devices = inst.home.write("alsa.conf", "# no devices\n");
  Launcher run(inst, {"SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=" + no_devices});
  ASSERT_TRUE(wait_for_shot("the launcher's window", [](const Window_Shot&) { return true; }).ok());
  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  const Watch_Result& r = run.result();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  int warnings = 0;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << line;
    warnings += line.find("no audio device") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1) << r.err;
}

namespace {

// A package big enough that its install takes a while: a new launcher and
// README and 64 blobs of 4 MiB, published as v0.184.0.
constexpr int kBlobs = 64;
constexpr size_t kBlobSize = 4u << 20;
void publish_big_package(const Temp_Dir& root) {
  std::vector<Zip_Entry> entries = {{"qiv-talvor/qiv-talvor-launcher", "new launcher", AE_IFREG, "", "", 0755},
                                    {"qiv-talvor/README.txt", "new readme"}};
  for (int i = 0; i < kBlobs; ++i)
    entries.push_back({"qiv-talvor/data/blob" + std::to_string(i) + ".bin", std::string(kBlobSize, char('a' + i % 26))});
  publish_package(root, entries);
}
// Some of the blobs, already installed in an older form.
void put_old_blobs(const Install& inst) {
  for (int i = 0; i < kBlobs; i += 7) inst.put("data/blob" + std::to_string(i) + ".bin", "old blob");
}

}  // namespace

TEST(LauncherWindow, QuitDuringAnInPlaceInstallWaitsForIt) {
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  publish_big_package(root);
  const auto portal = start_portal(root);
  Install inst;
  put_old_blobs(inst);

  // The polite end arrives while the package is being unpacked or copied.
  bool during_install = false;
  Launcher run(inst, {portal_env(*portal)}, [&](std::string_view) {
    for (const auto& e : sfs::directory_iterator(inst.tmp.path())) {
      std::error_code ec;
      if (sfs::exists(e.path() / "qiv-talvor-unpack", ec)) return during_install = true;
    }
    return false;
  });
  ASSERT_TRUE(run.ended()) << "the launcher did not end after the polite end during its install";
  ASSERT_TRUE(during_install) << "the install was never seen running";
  EXPECT_TRUE(run.result().seen);
  EXPECT_FALSE(run.result().killed);
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;

  // All new: the install ran to its end before the program did.
  EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "new readme");
  EXPECT_EQ(fs_util::read_file(inst.launcher()).value_or(""), "new launcher");
  EXPECT_TRUE(sfs::exists(inst.dir + "/qiv-talvor-launcher.old"));
  for (int i = 0; i < kBlobs; ++i) {
    const std::string blob = inst.dir + "/data/blob" + std::to_string(i) + ".bin";
    std::error_code ec;
    EXPECT_EQ(sfs::file_size(blob, ec), kBlobSize) << blob;
    std::ifstream f(blob, std::ios::binary);
    EXPECT_EQ(f.get(), 'a' + i % 26) << blob;
  }
  EXPECT_TRUE(inst.files_ending(".qiv-new").empty());
  EXPECT_TRUE(sfs::is_empty(inst.tmp.path()));
}

// ---------------------------------------------------------------------------
// A package without the launcher, and installs killed half-way.

namespace {

// The status line green, and PLAY (the primary button's fill, with no
// "cannot verify this build" above it).
bool current_with_play(const Window_Shot& s) {
  return count_of(s, 60, kStatusY, 340, 24, kGreen) > 30 && count_of(s, 60, 542, 340, 22, kOrange) == 0 &&
         count_colour(s, 67, 566, 326, 34, 78, 40, 126, 30) > 3000;
}

// Every regular file under the installation with its digest.
std::map<std::string, std::string> digests(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) out[sfs::relative(e.path(), dir).string()] = sha256_file(e.path().string());
  }
  return out;
}

void publish_current(const Temp_Dir& root) {
  root.write("releases.json", "[" + release_json("qiv-talvor-v0.183.4.zip", "v0.183.4", std::string(64, 'a')) + "]");
}

}  // namespace

TEST(LauncherWindow, PackageWithoutALauncherUpdatesWhatItHolds) {
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  publish_package(root, {{"qiv-talvor/README.txt", "new readme"},
                         {"qiv-talvor/assets/shaders/extra.spv", "spv"},
                         {"qiv-talvor/qiv-talvor", game_stand_in("v0.184.0"), AE_IFREG, "", "", 0755}});
  const auto portal = start_portal(root);
  Install inst;
  const std::string launcher_before = sha256_file(inst.launcher());
  Launcher run(inst, {portal_env(*portal)});

  const Window_Shot shot = wait_for_shot("the check ending current with PLAY", current_with_play);
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(save_shot(shot, build_dir() + "/launcher_updated_without_launcher.bmp"));
  EXPECT_TRUE(current_with_play(shot)) << "not current with PLAY after the update";
  EXPECT_EQ(count_of(shot, 60, kStatusY, 340, 24, kRed), 0);
  EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "new readme");
  EXPECT_EQ(fs_util::read_file(inst.dir + "/assets/shaders/extra.spv").value_or(""), "spv");
  // The launcher is the one that ran, under its own name; none was set aside.
  EXPECT_EQ(sha256_file(inst.launcher()), launcher_before);
  EXPECT_FALSE(sfs::exists(inst.dir + "/qiv-talvor-launcher.old"));

  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;

  // The next start, the same build still the newest: the installation holds
  // it, so nothing is installed again (a file it would put back stays as
  // changed since).
  inst.put("README.txt", "changed since");
  Launcher again(inst, {portal_env(*portal)});
  const Window_Shot next = wait_for_shot("the check ending current with PLAY", current_with_play);
  EXPECT_TRUE(current_with_play(next)) << "not current with PLAY at the next start";
  EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "changed since");
  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(again.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(again.result().exit_code, 0) << again.result().err;
  EXPECT_TRUE(sfs::is_empty(inst.tmp.path()));
}

namespace {

// How many times the portal was asked for `path`.
int requests_of(const Temp_Dir& root, const std::string& path) {
  std::istringstream lines(fs_util::read_file(root.file("requests.log")).value_or(""));
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line == path;
  return n;
}

}  // namespace

namespace {

// A failure's own message on the status line: two red rows. (A frame may
// show the failed state before its message is written, in red on the one
// row of the message before it.) Waited for, and only then is it asserted
// to be the one expected, so a wrong message fails at once.
bool two_red_rows(const Window_Shot& s) {
  return count_of(s, 60, kStatusY, 340, 20, kRed) > 30 && count_of(s, 60, kStatusY + 20, 340, 20, kRed) > 30;
}

// Times `text` is in the log `err`.
int times_in(const std::string& err, const std::string& text) {
  int n = 0;
  for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
  return n;
}

// The failed screen of a refusal twice, before RETRY and after it: waits for
// each, asserts on each with `says` (its words given in `what`), and checks
// the installation is as it was both times and the package was fetched
// each time. The shot of the first is saved as `shot_name`.
void refused_then_retried(const Temp_Dir& root, const Install& inst, const std::map<std::string, std::string>& before,
                          const std::string& shot_name, const std::string& what,
                          const std::function<bool(const Window_Shot&)>& says) {
  const std::string package = "/downloads/qiv-talvor-v0.184.0.zip";
  Window_Shot shot = wait_for_shot("a failure's two red rows", two_red_rows);
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(save_shot(shot, build_dir() + "/" + shot_name));
  EXPECT_TRUE(two_red_rows(shot) && says(shot)) << "the status line does not say " << what;
  EXPECT_GT(count_of(shot, 60, 542, 340, 22, kOrange), 30) << "no \"cannot verify this build\"";
  EXPECT_EQ(count_of(shot, 60, kStatusY, 340, 44, kGreen), 0);
  EXPECT_EQ(digests(inst.dir), before);
  EXPECT_EQ(requests_of(root, package), 1);

  ASSERT_TRUE(x_click(kPrimaryX, kPrimaryY));  // RETRY
  Deadline d(std::chrono::seconds(90));
  while (!d.passed() && requests_of(root, package) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(requests_of(root, package), 2) << "RETRY did not fetch the package again";
  shot = wait_for_shot("a failure's two red rows after RETRY", two_red_rows);
  EXPECT_TRUE(two_red_rows(shot) && says(shot)) << "the status line does not say " << what << " after RETRY";
  EXPECT_EQ(digests(inst.dir), before);
}

}  // namespace

// A package the installation refuses (it holds a folder where the package
// has a file): the status line says why in red, RETRY is offered and runs
// the cycle again, which is refused again; the installation stays as it was.
TEST(LauncherWindow, RefusedInstallSaysWhyAndOffersRetry) {
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  publish_package(root, {{"qiv-talvor/qiv-talvor-launcher", "new launcher", AE_IFREG, "", "", 0755},
                         {"qiv-talvor/README.txt", "new readme"},
                         {"qiv-talvor/assets/shaders", "a file"}});
  const auto portal = start_portal(root);
  Install inst;
  const auto before = digests(inst.dir);
  Launcher run(inst, {portal_env(*portal)});

  // The second red row reaches past x 220 ("a file of the package is a" and
  // "folder in the installatio..."; a bare "did not finish" ends its second
  // row, "- try again", before x 180), over "cannot verify this build".
  const auto refused = [](const Window_Shot& s) { return count_of(s, 220, kStatusY + 20, 180, 20, kRed) > 10; };
  refused_then_retried(root, inst, before, "launcher_refused.bmp", "why the install was refused", refused);

  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;
  EXPECT_TRUE(inst.files_ending(".qiv-new").empty());
  EXPECT_EQ(times_in(run.result().err, "install into " + inst.dir +
                                           " failed: a file of the package is a folder in the installation - "
                                           "installation left as it was"),
            2)
      << run.result().err;
}

// A file of the installation that cannot be renamed over (an immutable
// README.txt; skipped, saying why, where the flag cannot be set): the new
// files are not put beside the old ones, the status line names the file and
// the system's reason in red, RETRY meets the same reason (not an earlier
// install to repair), and the log says it whole; nothing of the install's
// own is left in the installation.
TEST(LauncherWindow, AFileThatCannotBeReplacedLeavesTheInstallationOld) {
  {
    Temp_Dir probe;
    Immutable_File flag(probe.write("probe", "x"));
    if (!flag.held()) GTEST_SKIP() << flag.why();
  }
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  publish_package(root, {{"qiv-talvor/qiv-talvor-launcher", "new launcher", AE_IFREG, "", "", 0755},
                         {"qiv-talvor/qiv-talvor", "new game", AE_IFREG, "", "", 0755},
                         {"qiv-talvor/README.txt", "new readme"},
                         {"qiv-talvor/assets/shaders/extra.spv", "spv"},
                         {"qiv-talvor/docs/new.txt", "notes"}});
  const auto portal = start_portal(root);
  Install inst;
  Immutable_File locked(inst.dir + "/README.txt");
  ASSERT_TRUE(locked.held()) << locked.why();
  const auto before = digests(inst.dir);
  Launcher run(inst, {portal_env(*portal)});

  // "cannot replace README.txt:" over "Operation not permitted -...": the
  // first row ends past x 250 and the second past x 300, where a bare "did
  // not finish" ends its second row, "- try again", before x 180.
  const auto says = [](const Window_Shot& s) {
    return count_of(s, 250, kStatusY, 150, 20, kRed) > 10 && count_of(s, 300, kStatusY + 20, 100, 20, kRed) > 10;
  };
  refused_then_retried(root, inst, before, "launcher_unreplaceable.bmp", "which file cannot be replaced", says);

  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;
  for (const char* own : {".qiv-new", ".qiv-old", ".journal"}) EXPECT_TRUE(inst.files_ending(own).empty()) << own;
  EXPECT_EQ(times_in(run.result().err, "install into " + inst.dir +
                                           " failed: cannot replace README.txt: Operation not permitted - "
                                           "installation left as it was"),
            2)
      << run.result().err;
  EXPECT_EQ(times_in(run.result().err, "earlier install"), 0) << run.result().err;
}

TEST(LauncherProgram, UpdateComparesTheReleaseWithTheInstalledGame) {
  // The installed game is newer than the launcher, as after an update whose
  // package held no launcher; the portal's newest build is that game's. A
  // build may say more after its version.
  for (const char* answer : {"v0.184.0", "v0.184.0 (test build)"}) {
    Temp_Dir root;
    root.write("releases.json", "[" + release_json("qiv-talvor-v0.184.0.zip", "v0.184.0", std::string(64, 'a')) + "]");
    root.write("downloads/qiv-talvor-v0.184.0.zip", "a package the portal would send");
    const auto portal = start_portal(root);
    Install inst;
    ASSERT_EQ(::chmod(inst.put("qiv-talvor", game_stand_in(answer)).c_str(), 0755), 0);
    const Run_Result r = run_program(inst.launcher(), {"--update"}, inst.env({portal_env(*portal)}), inst.dir);
    EXPECT_EQ(r.exit_code, 0) << answer << "\n" << r.out << r.err;
    const std::vector<std::string> want = {"qiv-talvor v0.184.0  (" + inst.dir + ")",
                                           "  ok   shaders    12 compiled",
                                           "  ok   models     5 meshes",
                                           "  ok   levels     1 mine levels",
                                           "  ok   fonts      1 font",
                                           "  ok   libraries  system",
                                           "  ok   game       v0.184.0",
                                           "up to date: v0.184.0 is the newest build"};
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    EXPECT_EQ(lines, want) << answer << "\n" << r.err;
    // The installed release is not fetched again.
    EXPECT_EQ(fs_util::read_file(root.file("sent.log")).value_or("").find("/downloads/"), std::string::npos) << answer;
    EXPECT_TRUE(sfs::is_empty(inst.tmp.path())) << answer;
  }
}

TEST(LauncherWindow, InstallKilledWhileCopyingIsUndoneAtTheNextStart) {
  if (ran_under_virtual_display()) return;
  Temp_Dir root;
  publish_big_package(root);
  auto portal = start_portal(root);
  Install inst;
  put_old_blobs(inst);
  const auto before = digests(inst.dir);

  // The launcher is killed (SIGKILL) once its install is copying. The copy
  // of one blob never returns (a library loaded into the launcher holds
  // it), so once the journal says "copy" the install stays in its copying
  // until the kill, however fast or slow the machine is. (A named pipe
  // where that copy goes no longer holds it: the installer removes
  // whatever stands under its new copy's name and makes the file afresh.)
  const std::string journal = inst.dir + "/qiv-talvor-install.journal";
  const std::string held = "/data/blob" + std::to_string(kBlobs / 2) + ".bin.qiv-new";
  {
    Launcher run(inst, {portal_env(*portal), std::string("LD_PRELOAD=") + QIV_TEST_HOLD_COPY_LIB,
                        "QIV_TEST_HOLD_COPY_TO=" + held}, [&](std::string_view) {
      return fs_util::read_file(journal).value_or("").starts_with("copy\n") && !inst.files_ending(".qiv-new").empty();
    }, SIGKILL);
    ASSERT_TRUE(run.ended()) << "the launcher did not end after its kill";
    ASSERT_TRUE(run.result().seen) << "the install was never seen copying: " << run.result().err;
    EXPECT_EQ(run.result().exit_code, 128 + SIGKILL);
  }
  ASSERT_TRUE(fs_util::read_file(journal).value_or("").starts_with("copy\n")) << "not killed while copying";
  EXPECT_FALSE(inst.files_ending(".qiv-new").empty());

  // The next start, with this build now the newest: it puts the
  // installation back as it was and offers PLAY.
  portal.reset();
  Temp_Dir current;
  publish_current(current);
  portal = start_portal(current);
  Launcher again(inst, {portal_env(*portal)});
  const Window_Shot shot = wait_for_shot("the check ending current with PLAY", current_with_play);
  EXPECT_TRUE(save_shot(shot, build_dir() + "/launcher_after_killed_copy.bmp"));
  EXPECT_TRUE(current_with_play(shot)) << "no PLAY at the next start";
  EXPECT_TRUE(inst.files_ending(".qiv-new").empty());
  EXPECT_FALSE(sfs::exists(journal));
  auto after = digests(inst.dir);
  EXPECT_EQ(after, before);
  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(again.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(again.result().exit_code, 0) << again.result().err;
  EXPECT_NE(again.result().err.find("interrupted while copying; undone"), std::string::npos) << again.result().err;
  // What the killed install had downloaded and unpacked went at that start.
  EXPECT_TRUE(sfs::is_empty(inst.tmp.path()));
}

TEST(LauncherWindow, InstallKilledWhileMovingIsFinishedAtTheNextStart) {
  if (ran_under_virtual_display()) return;
  Install inst;
  // The new build, staged: 3,000 files and a new README; the installation
  // holds some of the files already.
  Temp_Dir staged;
  for (int i = 0; i < 3000; ++i) {
    const std::string rel = "data/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
    staged.write(rel, "new " + std::to_string(i));
    if (i % 3 == 0) inst.put(rel, "old " + std::to_string(i));
  }
  staged.write("README.txt", "new readme");
  auto want = digests(inst.dir);
  for (const auto& [rel, sum] : digests(staged.path())) want[rel] = sum;
  {
    Paused_Install killed(staged.path(), inst.dir, Install_Phase::Move, 1003);
    ASSERT_TRUE(killed.paused());
    killed.kill();
  }
  ASSERT_TRUE(fs_util::read_file(inst.dir + "/qiv-talvor-install.journal").value_or("").starts_with("move\n"));

  Temp_Dir root;
  publish_current(root);
  const auto portal = start_portal(root);
  Launcher run(inst, {portal_env(*portal)});
  const Window_Shot shot = wait_for_shot("the check ending current with PLAY", current_with_play);
  EXPECT_TRUE(current_with_play(shot)) << "no PLAY at the next start";
  EXPECT_EQ(digests(inst.dir), want);
  EXPECT_TRUE(inst.files_ending(".qiv-new").empty());
  ASSERT_TRUE(x_key_tap("Escape"));
  ASSERT_TRUE(run.ended()) << "the launcher did not end after Escape";
  EXPECT_EQ(run.result().exit_code, 0) << run.result().err;
  EXPECT_NE(run.result().err.find("interrupted while moving files into place; finished"), std::string::npos)
      << run.result().err;
}

}  // namespace launcher_window_test
}  // namespace
