// The game in a real window under Xvfb on the software Vulkan driver: a
// developer script flies it and quits; a screenshot of the running game is
// left in the build folder for a reviewer.
#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

using testing_support::Temp_Dir;
using testing_support::Watch_Result;

namespace {

Window find_window(::Display* dpy, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    bool same = std::strcmp(name, title) == 0;
    XFree(name);
    if (same) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(dpy, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

// Saves the screen with the game's window on it as a BMP. False when the
// window is not there or no picture was saved.
bool screenshot(const std::string& path) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool saved = false;
  Window root = DefaultRootWindow(dpy);
  if (find_window(dpy, root, "qiv-talvor")) {
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, root, &wa);
    XImage* img = XGetImage(dpy, root, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap);
    if (img) {
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, wa.width, wa.height, 32, SDL_PIXELFORMAT_RGB888);
      if (s) {
        for (int y = 0; y < wa.height; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
          for (int x = 0; x < wa.width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffffu;
        }
        saved = SDL_SaveBMP(s, path.c_str()) == 0;
        SDL_FreeSurface(s);
      }
      XDestroyImage(img);
    }
  }
  XCloseDisplay(dpy);
  return saved;
}

struct Pose {
  double p[3] = {0, 0, 0};
  double q[4] = {0, 0, 0, 1};
  double v[3] = {0, 0, 0};
};

bool final_pose(const std::string& err, Pose& out) {
  std::regex re(
      R"(script: final pose p=\((-?\d+), (-?\d+), (-?\d+)\) mm q=\((\S+), (\S+), (\S+), (\S+)\) v=\((\S+), (\S+), (\S+)\))");
  std::smatch m;
  if (!std::regex_search(err, m, re)) return false;
  for (int i = 0; i < 3; ++i) out.p[i] = std::stod(m[1 + i]);
  for (int i = 0; i < 4; ++i) out.q[i] = std::stod(m[4 + i]);
  for (int i = 0; i < 3; ++i) out.v[i] = std::stod(m[8 + i]);
  return true;
}

// The script's own quit: a backstop far beyond what any check needs on a slow
// machine (the mass-lock flight took a minute on a busy one). The tests end
// the game earlier, once what they check has happened; a game still running
// well past the backstop is killed.
constexpr const char* kBackstop = "240 quit\n";
constexpr std::chrono::seconds kKillLimit{360};

bool has_toast(std::string_view err, const std::string& text) {
  return err.find("script: toast " + text + "\n") != std::string_view::npos;
}

// Writes the script, runs the game windowed with it until `done` holds for its
// standard error, then asks it to quit as a window manager or terminal would
// (SIGTERM, which SDL turns into a quit event). Expects a clean end: exit 0,
// the final pose written, no validation message.
Watch_Result fly(const Temp_Dir& home, const std::string& script_text, std::vector<std::string> args,
                 const std::function<bool(std::string_view)>& done, const std::string& what) {
  std::string script = home.write("script.txt", script_text);
  args.push_back("--windowed");
  args.push_back("--script=" + script);
  Watch_Result r = testing_support::watch_program(testing_support::game_binary(), args, {"HOME=" + home.path()},
                                                  testing_support::build_dir(), done, kKillLimit);
  EXPECT_TRUE(r.seen) << (r.killed ? "the game was still running at the limit and was killed"
                                   : "the game quit (at its script's backstop?) or failed")
                      << " before " << what << "\n"
                      << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("gpu validation:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("script: final pose"), std::string::npos) << r.err;
  return r;
}

std::vector<std::string> toasts_of(const std::string& err) {
  std::vector<std::string> out;
  size_t p = 0;
  while ((p = err.find("script: toast ", p)) != std::string::npos) {
    size_t e = err.find('\n', p);
    out.push_back(err.substr(p + 14, e == std::string::npos ? std::string::npos : e - p - 14));
    p = e == std::string::npos ? err.size() : e;
  }
  return out;
}

// Script times are wall-clock seconds while the simulation takes at most
// 0.1 s a frame, so the tests wait for what the flight shows (its toasts),
// never for a script time. The fixture systems lie far outside the galactic
// disc: their skies have no bright star points, whose per-pixel cost still
// slows the software driver's frames.
std::string data_file(const char* name) { return testing_support::source_dir() + "/tests/data/" + name; }


}  // namespace

TEST(GameWindow, ScriptFliesTheDemoSystemAndQuits) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  // The landing gear on a key the script can press: its toast tells the test
  // that the script has reached that time.
  home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
  std::string shot = testing_support::build_dir() + "/game_window.bmp";
  std::remove(shot.c_str());
  // A quarter turn to the left, then forward thrust held; four seconds on,
  // the gear goes down and the screen is saved while the game still runs.
  bool shot_ok = false;
  Watch_Result r = fly(home, std::string("# demo flight\n0.2 turn 90 0\n0.3 keydown w\n4.3 key t\n") + kBackstop,
                       {"--system"},
                       [&](std::string_view err) {
                         if (!has_toast(err, "GEAR DOWN")) return false;
                         shot_ok = screenshot(shot);
                         return true;
                       },
                       "the gear went down");
  EXPECT_TRUE(shot_ok) << "no screenshot at " << shot;
  EXPECT_NE(r.err.find("script: 4 entries from " + home.file("script.txt")), std::string::npos) << r.err;
  Pose pose;
  ASSERT_TRUE(final_pose(r.err, pose)) << r.err;
  // The nose points along -x after the turn.
  EXPECT_NEAR(std::fabs(pose.q[1]), std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(std::fabs(pose.q[3]), std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(pose.q[0], 0.0, 1e-3);
  // The thrust carries the ship along its nose, however far it got.
  EXPECT_LT(pose.v[0], -0.1) << r.err;
  EXPECT_NEAR(pose.v[1], 0.0, 1e-3);
  EXPECT_NEAR(pose.v[2], 0.0, 1e-3);
}

TEST(GameWindow, ManifestSystemMassLockTakesAndReleases) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  // Just inside the 4 km lock sphere of a planet of 10 m radius; turned
  // about and flown away until the lock lets go (past 4.6 km).
  Watch_Result r = fly(home, std::string("0 turn 180 0\n0 keydown w\n") + kBackstop,
                       {"--manifest=" + data_file("flight_mote.json")},
                       [](std::string_view err) { return has_toast(err, "MASS LOCK RELEASED"); },
                       "the mass lock let go");
  std::vector<std::string> t = toasts_of(r.err);
  ASSERT_GE(t.size(), 2u) << r.err;
  EXPECT_EQ(t[0], "MASS LOCK: Mote");
  EXPECT_EQ(t[1], "MASS LOCK RELEASED");
  Pose pose;
  ASSERT_TRUE(final_pose(r.err, pose)) << r.err;
  EXPECT_GT(pose.p[2], 3390000.0);
}

TEST(GameWindow, ManifestSystemTouchdownOnAPadIsJudged) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  // The landing gear on a key the script can press.
  home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
  // The spawn lies under the ground of a planet with terrain: the first
  // contact sets the ship on its surface over the pad. The gear goes down
  // before it; backing off (the nose faces the planet) lifts the ship off.
  // (Held before the touchdown, the key would change nothing: the first
  // contact comes in the first flight step, with the ship nearly at rest.)
  Watch_Result r = fly(home, std::string("0 key t\n1 keydown s\n") + kBackstop,
                       {"--manifest=" + data_file("flight_basalt.json")},
                       [](std::string_view err) { return has_toast(err, "LIFT-OFF"); }, "the lift-off");
  std::vector<std::string> want{"GEAR DOWN", "MASS LOCK: Basalt", "TOUCHDOWN - Basalt, on the pad: Basalt Pad",
                                "LIFT-OFF"};
  EXPECT_EQ(toasts_of(r.err), want) << r.err;
}
