// The game in a real window under Xvfb on the software Vulkan driver: a
// developer script flies it and quits; a screenshot of the running game is
// left in the build folder for a reviewer.
#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>


#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using testing_support::Run_Result;
using testing_support::Temp_Dir;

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

// Waits for the game's window, lets it draw for a while, then saves the
// screen as a BMP. False when the window showed but no picture was saved.
bool screenshot_when_shown(const std::string& path, std::atomic<bool>& stop, double settle_s) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  auto t0 = std::chrono::steady_clock::now();
  bool shown = false;
  while (!stop && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
    if (find_window(dpy, DefaultRootWindow(dpy), "qiv-talvor")) {
      shown = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool saved = false;
  if (shown) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(settle_s * 1000)));
    Window root = DefaultRootWindow(dpy);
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
  return saved || !shown;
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

Run_Result run_game(const Temp_Dir& home, const std::vector<std::string>& args, const std::string& shot = {}) {
  std::atomic<bool> stop{false};
  bool shot_ok = true;
  std::thread shooter;
  if (!shot.empty()) shooter = std::thread([&] { shot_ok = screenshot_when_shown(shot, stop, 2.0); });
  Run_Result r = testing_support::run_program(testing_support::game_binary(), args, {"HOME=" + home.path()},
                                              testing_support::build_dir());
  stop = true;
  if (shooter.joinable()) shooter.join();
  EXPECT_TRUE(shot_ok) << "screenshot " << shot;
  return r;
}

// Writes the script, runs the game windowed with it and expects a clean end:
// exit 0 and no validation message.
Run_Result fly(const Temp_Dir& home, const std::string& script_text, std::vector<std::string> args,
               const std::string& shot = {}) {
  std::string script = home.write("script.txt", script_text);
  args.push_back("--windowed");
  args.push_back("--script=" + script);
  Run_Result r = run_game(home, args, shot);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("gpu validation:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("script: "), std::string::npos) << r.err;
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
// 0.1 s a frame, so the scripts leave room for slow frames on a busy machine.
// The fixture systems lie far outside the galactic disc: their skies have no
// bright star points, whose per-pixel cost still slows the software driver's
// frames and the simulation (0.1 s a frame at most) with them.
std::string data_file(const char* name) { return testing_support::source_dir() + "/tests/data/" + name; }


}  // namespace

TEST(GameWindow, ScriptFliesTheDemoSystemAndQuits) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  std::string shot = testing_support::build_dir() + "/game_window.bmp";
  std::remove(shot.c_str());
  // A quarter turn to the left, then four seconds of forward thrust.
  Run_Result r = fly(home, "# demo flight\n0.2 turn 90 0\n0.3 keydown w\n4.3 keyup w\n4.5 quit\n", {"--system"}, shot);
  EXPECT_NE(r.err.find("script: 4 entries from " + home.file("script.txt")), std::string::npos) << r.err;
  Pose pose;
  ASSERT_TRUE(final_pose(r.err, pose)) << r.err;
  // The nose points along -x after the turn.
  EXPECT_NEAR(std::fabs(pose.q[1]), std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(std::fabs(pose.q[3]), std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(pose.q[0], 0.0, 1e-3);
  std::ifstream bmp(shot, std::ios::binary);
  EXPECT_TRUE(bmp.good()) << "no screenshot at " << shot;
}

TEST(GameWindow, ManifestSystemMassLockTakesAndReleases) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  // Just inside the 4 km lock sphere of a planet of 10 m radius; turned
  // about and flown away until the lock lets go (past 4.6 km).
  Run_Result r = fly(home, "0 turn 180 0\n0 keydown w\n14 quit\n", {"--manifest=" + data_file("flight_mote.json")});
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
  Run_Result r = fly(home, "0 key t\n1 keydown s\n6 quit\n", {"--manifest=" + data_file("flight_basalt.json")});
  std::vector<std::string> want{"GEAR DOWN", "MASS LOCK: Basalt", "TOUCHDOWN - Basalt, on the pad: Basalt Pad",
                                "LIFT-OFF"};
  EXPECT_EQ(toasts_of(r.err), want) << r.err;
}
