// The game in a real window under Xvfb on the software Vulkan driver: a
// developer script flies it and quits; a screenshot of the running game is
// left in the build folder for a reviewer.
#include <gtest/gtest.h>
#include <SDL.h>
// (Before X11, whose macros clash with the game headers they pull in.)
#include "game/game_camera.h"
#include "game_server_peer.h"
#include "kvl_writer.h"
#include "level_fixture.h"
#include "net_test_support.h"
#include "peak_site.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fstream>
#include <nlohmann/json.hpp>

#include "peer_process.h"
#include "platform/fs.h"
#include "shell_harness.h"
#include "test_support.h"
#include "x_screen.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_window_test {

using testing_support::closed_port;
using testing_support::Temp_Dir;
using testing_support::Watch_Result;

namespace {

// Saves the screen with the game's window on it as a BMP. False when the
// window is not there or no picture was saved.
bool screenshot(const std::string& path) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool saved = false;
  Window root = DefaultRootWindow(dpy);
  if (testing_support::find_game_window(dpy, root)) {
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

// A saved screenshot in 32-bit RGB, or null (with the reason reported).
SDL_Surface* load_screenshot(const std::string& path) {
  SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
  if (!loaded) {
    ADD_FAILURE() << path << ": " << SDL_GetError();
    return nullptr;
  }
  SDL_Surface* pic = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  if (!pic) ADD_FAILURE() << path << ": " << SDL_GetError();
  return pic;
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
  testing_support::keep_game_windowed(home);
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

namespace {

using json = nlohmann::json;

// The "pos" reports a game server has recorded so far, with their times.
struct Pos_Seen {
  double at = 0;  // s since the connection opened
  json msg;
};
std::vector<json> record_lines(const std::string& record_path) {
  std::vector<json> out;
  std::ifstream f(record_path);
  std::string line;
  while (std::getline(f, line)) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}
std::vector<Pos_Seen> pos_reports(const std::string& record_path) {
  std::vector<Pos_Seen> out;
  for (const json& j : record_lines(record_path)) {
    if (j.value("kind", "") != "text") continue;
    json m = json::parse(j.value("text", ""), nullptr, false);
    if (!m.is_discarded() && m.value("t", "") == "pos") out.push_back({j.value("at", 0.0), std::move(m)});
  }
  return out;
}

// Pixels of a box of the saved screen brighter than `level` (0..255, the
// largest channel), and the box's largest channel value.
struct Box_Light {
  int lit = 0;
  int peak = 0;
};
Box_Light box_light(SDL_Surface* s, int cx, int cy, int half_w, int half_h, int level) {
  Box_Light out;
  for (int y = std::max(0, cy - half_h); y <= std::min(s->h - 1, cy + half_h); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
    for (int x = std::max(0, cx - half_w); x <= std::min(s->w - 1, cx + half_w); ++x) {
      const uint32_t p = row[x];
      const int v = int(std::max({(p >> 16) & 0xffu, (p >> 8) & 0xffu, p & 0xffu}));
      out.peak = std::max(out.peak, v);
      out.lit += v > level;
    }
  }
  return out;
}

}  // namespace

// Online: the script's start connects to the game server, which welcomes the
// game into a system with a station and sends two other ships hanging 60 m
// ahead of the spawn, 20 m to either side, one given against the station and
// one in world metres. The ship reports its position against the station
// twice a second; the screenshot shows the two ships before the station.
TEST(GameWindow, ScriptedConnectJoinsTheServerAndShowsTheOtherShips) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  const std::string record = home.file("record.jsonl");
  const json turned = {0.0, 0.2588190, 0.0, 0.9659258};  // 30 degrees about y: a side shows
  const json scenario = {
      {"steps",
       {{{"do", "wait_for"}, {"t", "hello"}},
        {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-relay"}}}, {"manifest", data_file("net_station.json")}},
        {{"do", "snapshots"},
         {"first_tick", 1},
         {"every", 0.5},
         {"ships",
          {{{"id", "relay-a"}, {"name", "Vega"}, {"fr", "s0"}, {"off", {-20.0, 300.0, 2440.0}}, {"q", turned},
            {"p", {5.0e10 - 20.0, 300.0, 2440.0}}},
           {{"id", "relay-b"}, {"name", "Orin"}, {"p", {5.0e10 + 20.0, 300.0, 2440.0}}, {"q", turned}}}}}}}};
  const std::string scenario_path = home.write("scenario.json", scenario.dump());
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"), {scenario_path, record});
  ASSERT_TRUE(peer.started());
  const std::string shot = testing_support::build_dir() + "/game_online.bmp";
  std::remove(shot.c_str());
  bool shot_ok = false;
  Watch_Result r = fly(home, kBackstop,
                       {"--connect=" + peer.address(), "--player=Ann", "--mode=open", "--password=sesame-4711"},
                       [&](std::string_view err) {
                         if (!has_toast(err, "ENTERED sys-relay")) return false;
                         // Reports against the station for a few seconds:
                         // the other ships have long arrived by then.
                         int framed = 0;
                         for (const Pos_Seen& p : pos_reports(record)) framed += p.msg.value("fr", "") == "s0";
                         if (framed < 6) return false;
                         shot_ok = screenshot(shot);
                         return true;
                       },
                       "six position reports against the station");
  EXPECT_TRUE(shot_ok) << "no screenshot at " << shot;
  EXPECT_NE(r.err.find("scene: built 3 bodies"), std::string::npos) << r.err;
  // The two ships in the picture: lit where the view puts them (the window
  // is centred on the screen; 20 m to the side at 60 m, seen from the
  // cockpit 0.9 m above the ship's centre, with 65 degrees of view over 720
  // rows), and nothing as bright in the empty sky between them and above.
  if (shot_ok) {
    SDL_Surface* pic = load_screenshot(shot);
    ASSERT_NE(pic, nullptr);
    const double focal = 360.0 / std::tan(32.5 * M_PI / 180.0);
    const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
    const int side = int(std::lround(focal * 20.0 / 60.0));
    const int below = int(std::lround(focal * 0.9 / 60.0));
    for (int dir : {-1, 1}) {
      SCOPED_TRACE(dir < 0 ? "left ship" : "right ship");
      const Box_Light ship = box_light(pic, x0 + 640 + dir * side, y0 + 360 + below, 24, 12, 60);
      EXPECT_GE(ship.lit, 40);
      EXPECT_GE(ship.peak, 70);
      const Box_Light sky = box_light(pic, x0 + 640 + dir * side, y0 + 360 - 60, 24, 12, 60);
      EXPECT_LE(sky.lit, 4) << "stars only";
    }
    SDL_FreeSurface(pic);
  }
  // The password went to the server and nowhere else.
  EXPECT_EQ(r.err.find("sesame-4711"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("sesame-4711"), std::string::npos) << r.out;

  std::vector<Pos_Seen> pos = pos_reports(record);
  ASSERT_GE(pos.size(), 6u);
  // Twice a second: the report waits for 0.5 s of simulation, so each gap
  // is that plus at most one frame.
  std::vector<double> gaps;
  for (size_t i = 1; i < pos.size(); ++i) gaps.push_back(pos[i].at - pos[i - 1].at);
  std::sort(gaps.begin(), gaps.end());
  // Each report waits for 0.5 s of simulation. A software-driven frame can
  // take longer than the 0.1 s the simulation step is clamped to, and then
  // the gaps stretch in wall-clock time by as much as the machine is loaded;
  // they never shrink. The cadence in simulated time is checked by the net
  // tests against the same peer.
  EXPECT_GT(gaps.front(), 0.45) << ::testing::PrintToString(gaps);
  // Against the station: the frame code and the spawn offset, no body block.
  const json& last = pos.back().msg;
  EXPECT_EQ(last.value("fr", ""), "s0") << last.dump();
  ASSERT_TRUE(last.contains("off")) << last.dump();
  EXPECT_NEAR(last["off"][0].get<double>(), 0.0, 1.0) << last.dump();
  EXPECT_NEAR(last["off"][1].get<double>(), 300.0, 1.0) << last.dump();
  EXPECT_NEAR(last["off"][2].get<double>(), 2500.0, 1.0) << last.dump();
  EXPECT_FALSE(last.contains("bo")) << last.dump();
  EXPECT_NEAR(last["p"][0].get<double>(), 5.0e10, 1.0) << last.dump();
  // The hello named the pilot; the shutdown ended the link with a close frame.
  const std::vector<json> lines = record_lines(record);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[1].value("text", "{}")),
            json::parse(R"({"t":"hello","player_id":"Ann","name":"Ann","mode":"open","password":"sesame-4711"})"));
  int close_code = 0;
  for (testing_support::Deadline d(std::chrono::seconds(30)); close_code == 0 && !d.passed();) {
    for (const json& j : record_lines(record))
      if (j.value("kind", "") == "closed") close_code = j.value("code", -1);
    if (close_code == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(close_code, 1005) << "a close frame without a code";
}

TEST(GameWindow, ScriptedConnectToAClosedPortEndsWithCannotReach) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  const int port = closed_port();
  ASSERT_GT(port, 0);
  const std::string script = home.write("script.txt", kBackstop);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  testing_support::Run_Result r =
      testing_support::run_program(testing_support::game_binary(),
                                   {"--windowed", "--script=" + script, "--connect=" + address},
                                   {"HOME=" + home.path()}, testing_support::build_dir());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot reach " + address), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
}

// Online, set down by the server on a planet beside its highest peak: the
// world step resolves the landed spawn, reports the peak once, and the
// screenshot taken from the landed ship (looking along the ground, the sun
// behind it) shows lit ground below a horizon near the middle of the view
// and black sky above it.
TEST(GameWindow, ScriptedConnectLandsBesideAPeakAndSeesTheGround) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  const testing_support::Peak_Site site = testing_support::peak_site();
  ASSERT_FALSE(site.feature.empty());
  const std::string record = home.file("record.jsonl");
  const json scenario = {
      {"steps",
       {{{"do", "wait_for"}, {"t", "hello"}},
        testing_support::peak_welcome_step(site, home.write("peaks.json", site.manifest)),
        {{"do", "send"},
         {"json",
          {{"t", "event"}, {"kind", "world_clock"}, {"data_json", R"({"game_ms":1767225600000,"scale":1.0})"}}}}}}};
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"),
                                     {home.write("scenario.json", scenario.dump()), record});
  ASSERT_TRUE(peer.started());
  const std::string shot = testing_support::build_dir() + "/game_landed.bmp";
  std::remove(shot.c_str());
  bool shot_ok = false;
  int touches = 0;
  Watch_Result r = fly(home, kBackstop, {"--connect=" + peer.address(), "--player=Ann"},
                       [&](std::string_view err) {
                         if (err.find("scene: first frame drawn (") == std::string_view::npos) return false;
                         // Six reports against the planet, landed: three
                         // seconds on the ground for the terrain to come in.
                         int landed = 0;
                         for (const Pos_Seen& p : pos_reports(record))
                           landed += p.msg.value("fr", "") == "p0" && p.msg.value("ld", false);
                         if (landed < 6) return false;
                         shot_ok = screenshot(shot);
                         return true;
                       },
                       "six landed position reports");
  for (const json& j : record_lines(record)) {
    const json m = json::parse(j.value("text", ""), nullptr, false);
    touches += m.is_object() && m.value("t", "") == "feature_touch";
  }
  EXPECT_EQ(touches, 1);
  EXPECT_NE(r.err.find("spawn: body-frame pose resolved against Crag (landed)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("scene: first frame drawn ("), std::string::npos) << r.err;
  ASSERT_TRUE(shot_ok) << "no screenshot at " << shot;

  SDL_Surface* pic = load_screenshot(shot);
  ASSERT_NE(pic, nullptr);
  const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
  // Lit share of each row of the window; above the ground, only right of the
  // status panel, which covers columns 10 to 440 from row 10 down. The sky is
  // measured left of the cockpit's COMMS and SHIP STATUS panels too, which
  // hang over columns 840 to 1280 in the top rows.
  auto row_lit = [&](int y) { return double(box_light(pic, x0 + 640, y0 + y, 639, 0, 24).lit) / 1279.0; };
  auto right_row_lit = [&](int y) { return double(box_light(pic, x0 + 865, y0 + y, 414, 0, 24).lit) / 829.0; };
  auto sky_row_lit = [&](int y) { return double(box_light(pic, x0 + 640, y0 + y, 190, 0, 24).lit) / 381.0; };
  int horizon = -1;  // the first row from the top that is mostly ground
  for (int y = 0; y < 720 && horizon < 0; ++y)
    if (right_row_lit(y) > 0.5) horizon = y;
  double sky = 0, ground = 0;
  for (int y = 20; y < 120; ++y) sky += sky_row_lit(y) / 100.0;
  for (int y = 600; y < 700; ++y) ground += row_lit(y) / 100.0;
  std::printf("landed view: horizon at row %d, sky lit %.3f, ground lit %.3f\n", horizon, sky, ground);
  EXPECT_LT(sky, 0.02) << "black sky above";
  EXPECT_GT(ground, 0.9) << "lit ground below";
  // Eyes 9 m over a peak's shoulder, looking level: the horizon lies within
  // a few degrees of the middle row.
  EXPECT_GE(horizon, 300);
  EXPECT_LE(horizon, 420);
  SDL_FreeSurface(pic);
}

namespace {

struct Rgb_Px {
  int r = 0, g = 0, b = 0;
};

// The centre of an element of a menu page, on the canvas, as the game lays
// the page out (the window is as large as the canvas).
struct Point {
  int x = 0, y = 0;
};
Point menu_centre(int64_t page, const char* id) {
  shell_test::Shell_Harness h;
  h.sh.page = page;
  h.frame();
  const Ui_Box b = h.box(id);
  return {int(b.x + b.width / 2), int(b.y + b.height / 2)};
}
Ui_Box menu_box(int64_t page, const char* id) {
  shell_test::Shell_Harness h;
  h.sh.page = page;
  h.frame();
  return h.box(id);
}

std::string click_line(double t, Point p) {
  return std::to_string(t) + " click " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
}

// The mono or stereo 16-bit / float samples of a wave file's "data" chunk as
// floats in -1..1 (interleaved), with its rate and channel count.
struct Wave {
  int rate = 0, channels = 0;
  std::vector<float> samples;
};
Wave read_wave(const std::string& path) {
  Wave w;
  std::ifstream f(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0) return w;
  int bits = 0, format = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len = 0;
    std::memcpy(&len, b.data() + at + 4, 4);
    const std::string id = b.substr(at, 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= b.size()) {
      uint16_t fmt = 0, ch = 0, bps = 0;
      uint32_t rate = 0;
      std::memcpy(&fmt, b.data() + body, 2);
      std::memcpy(&ch, b.data() + body + 2, 2);
      std::memcpy(&rate, b.data() + body + 4, 4);
      std::memcpy(&bps, b.data() + body + 14, 2);
      format = fmt == 0xFFFE ? (bps == 32 ? 3 : 1) : fmt;
      w.channels = ch;
      w.rate = int(rate);
      bits = bps;
    } else if (id == "data") {
      // The writer may not have fixed the length up: take what is there.
      const size_t end = std::min(b.size(), len == 0 || len == 0xFFFFFFFFu ? b.size() : body + len);
      for (size_t i = body; i + size_t(bits / 8) <= end; i += size_t(bits / 8)) {
        if (bits == 16) {
          int16_t v = 0;
          std::memcpy(&v, b.data() + i, 2);
          w.samples.push_back(float(v) / 32768.0f);
        } else if (bits == 32 && format == 3) {
          float v = 0;
          std::memcpy(&v, b.data() + i, 4);
          w.samples.push_back(v);
        } else if (bits == 8) {
          w.samples.push_back((float(uint8_t(b[i])) - 128.0f) / 128.0f);
        } else {
          break;
        }
      }
      break;
    }
    at = body + len + (len & 1u);
  }
  return w;
}

Rgb_Px px_at(SDL_Surface* s, int x, int y) {
  const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
  const uint32_t p = row[x];
  return {int((p >> 16) & 0xffu), int((p >> 8) & 0xffu), int(p & 0xffu)};
}

// Share of the pixels of a canvas box that pass `hit` (the window sits
// centred on the screen).
double canvas_share(SDL_Surface* pic, int xa, int xb, int ya, int yb, const std::function<bool(Rgb_Px)>& hit) {
  const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
  int n = 0, in = 0;
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x, ++n) in += hit(px_at(pic, x0 + x, y0 + y));
  return double(in) / n;
}

// The cockpit view (gear lowered at 0.5 s), then V and the outside view
// (gear raised at 6 s), each saved to the build folder and loaded; null
// pictures after a failure that was reported.
struct View_Shots {
  SDL_Surface* cockpit = nullptr;
  SDL_Surface* outside = nullptr;
};
View_Shots cockpit_then_outside(const std::string& cockpit_name, const std::string& outside_name) {
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
  const std::string cockpit_shot = testing_support::build_dir() + "/" + cockpit_name;
  const std::string shot = testing_support::build_dir() + "/" + outside_name;
  for (const std::string& s : {cockpit_shot, shot}) std::remove(s.c_str());
  int stage = 0;
  bool shots_ok = true;
  fly(home, std::string("0.5 key t\n3 key v\n6 key t\n") + kBackstop, {"--system"},
      [&](std::string_view err) {
        if (stage == 0 && has_toast(err, "GEAR DOWN")) {
          shots_ok &= screenshot(cockpit_shot);
          stage = 1;
        }
        if (stage == 1 && has_toast(err, "GEAR UP")) {
          shots_ok &= screenshot(shot);
          stage = 2;
        }
        return stage == 2;
      },
      "the view was turned outside");
  View_Shots out;
  if (!shots_ok) {
    ADD_FAILURE() << "a screenshot was not saved";
    return out;
  }
  out.cockpit = load_screenshot(cockpit_shot);
  out.outside = load_screenshot(shot);
  return out;
}

}  // namespace

// The menu end to end in a window, with sound written to a wave file: the
// script types a pilot, raises the interface volume on the settings page and
// saves, launches offline, flies, pauses, exits to the login page and quits
// there. The three pages are saved as screenshots in the build folder.
TEST(GameWindow, MenuShellLoginSettingsLaunchPauseExitQuit) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "vol_ui=0.5\nplayer=\nserver=\nfullscreen=false\nbind.Gear=T\n");
  const std::string wave = home.file("out.wav");
  const std::string conf = home.write("alsoft.conf", "[general]\ndrivers = wave\n[wave]\nfile = " + wave + "\n");

  const Point settings = menu_centre(kShellLogin, "BtnSettings"), vol_up = menu_centre(kShellSettings, "VolUiUp"),
              save = menu_centre(kShellSettings, "BtnSave"), launch = menu_centre(kShellLogin, "BtnLaunch"),
              exit_login = menu_centre(kShellPause, "BtnExitLogin"), quit = menu_centre(kShellLogin, "BtnQuit");
  // Six seconds a step: a click holds the button for seven frames, which on
  // a busy machine can take seconds of wall-clock time.
  std::string script = "0.5 key tab\n1 type Ana\n";
  script += click_line(6, settings);
  script += click_line(12, vol_up);
  script += click_line(18, save);
  script += click_line(24, launch);
  // The ship starts 2.5 km in front of the station, facing it: it turns about
  // before it thrusts, or the open throttle would end against the station.
  script += "26 turn 180 0\n27 keydown w\n29 keyup w\n30 key t\n33 key escape\n";
  script += click_line(39, exit_login);
  script += click_line(45, quit);
  script += kBackstop;
  const std::string script_path = home.write("script.txt", script);

  // Screenshots at wall-clock times after the script was loaded.
  const std::string shots[3] = {testing_support::build_dir() + "/menu_login.bmp",
                                testing_support::build_dir() + "/menu_settings.bmp",
                                testing_support::build_dir() + "/menu_pause.bmp"};
  const double shot_at[3] = {4, 15, 36};
  bool shot_ok[3] = {false, false, false};
  for (const std::string& s : shots) std::remove(s.c_str());
  std::chrono::steady_clock::time_point loaded{};
  Watch_Result r = testing_support::watch_program(
      testing_support::game_binary(), {"--windowed", "--shell", "--system", "--script=" + script_path},
      {"HOME=" + home.path(), "ALSOFT_CONF=" + conf}, testing_support::build_dir(),
      [&](std::string_view err) {
        if (err.find("script: ") == std::string_view::npos) return false;
        const auto now = std::chrono::steady_clock::now();
        if (loaded == std::chrono::steady_clock::time_point{}) loaded = now;
        const double t = std::chrono::duration<double>(now - loaded).count();
        for (int i = 0; i < 3; ++i) {
          if (!shot_ok[i] && t >= shot_at[i] && t < shot_at[i] + 2.0) shot_ok[i] = screenshot(shots[i]);
        }
        return false;  // the game quits from its own menu
      },
      kKillLimit);
  EXPECT_FALSE(r.killed) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("gpu validation:"), std::string::npos) << r.out;
  // It flew between the launch and the pause, and quit long before the backstop.
  const std::vector<std::string> toasts = toasts_of(r.err);
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "GEAR DOWN"), toasts.end()) << r.err;
  EXPECT_NE(r.err.find("script: final pose"), std::string::npos) << r.err;
  Pose pose;
  ASSERT_TRUE(final_pose(r.err, pose)) << r.err;
  EXPECT_GT(pose.v[2], 0.1) << "thrust forward, away from the station, while flying";
  EXPECT_EQ(std::find(toasts.begin(), toasts.end(), "COLLISION: Tellis Highport"), toasts.end()) << r.err;

  // SAVE and LAUNCH wrote the raised volume and the typed pilot.
  const std::string cfg = fs_util::read_file(home.file(".config/qiv-talvor.cfg")).value_or("");
  EXPECT_NE(cfg.find("vol_ui=0.550\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("player=Ana\n"), std::string::npos) << cfg;

  // The sound of the login page (the start-up sound, hovers, clicks) is in
  // the recording's first seconds.
  const Wave w = read_wave(wave);
  ASSERT_GT(w.rate, 0) << "no wave file at " << wave;
  ASSERT_GT(w.channels, 0);
  const size_t login_end = std::min(w.samples.size(), size_t(w.rate) * size_t(w.channels) * 3);
  float peak = 0;
  for (size_t i = 0; i < login_end; ++i) peak = std::max(peak, std::fabs(w.samples[i]));
  EXPECT_GT(peak, 0.01f) << login_end << " samples";

  // The pages as saved: the glow on the login panel's top edge and violet
  // light just outside it, LAUNCH in its selected colour.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(shot_ok[i]) << "no screenshot at " << shots[i];
  if (shot_ok[0]) {
    SDL_Surface* pic = load_screenshot(shots[0]);
    ASSERT_NE(pic, nullptr);
    const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
    const Ui_Box panel = menu_box(kShellLogin, "SplashPanel"), lb = menu_box(kShellLogin, "BtnLaunch");
    const int ex = x0 + int(panel.x + panel.width / 2), ey = y0 + int(std::floor(panel.y + 0.25f));
    // The sky is the median of a small patch: a streaking star may cross any
    // single pixel of it.
    const auto sky_patch = [&](int cx, int cy) {
      std::vector<int> r, g, b;
      for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x) {
          const Rgb_Px p = px_at(pic, x, y);
          r.push_back(p.r);
          g.push_back(p.g);
          b.push_back(p.b);
        }
      for (std::vector<int>* v : {&r, &g, &b}) std::nth_element(v->begin(), v->begin() + 40, v->end());
      Rgb_Px m = px_at(pic, cx, cy);
      m.r = decltype(m.r)(r[40]);
      m.g = decltype(m.g)(g[40]);
      m.b = decltype(m.b)(b[40]);
      return m;
    };
    const Rgb_Px edge = px_at(pic, ex, ey), outside = px_at(pic, ex, ey - 4), sky = sky_patch(x0 + 20, y0 + 20);
    EXPECT_NEAR(edge.r, 168, 6);
    EXPECT_NEAR(edge.g, 92, 6);
    EXPECT_NEAR(edge.b, 255, 6);
    EXPECT_GT(outside.b - sky.b, 20);
    EXPECT_GT(outside.b - outside.g, 20);
    // LAUNCH: selected (78, 40, 126, 235) over the panel over the sky.
    const Rgb_Px in = px_at(pic, x0 + int(lb.x) + 4, y0 + int(lb.y) + 4);
    auto blend = [&](double top, double a, double under) { return top * a / 255 + under * (1 - a / 255); };
    EXPECT_NEAR(in.r, blend(78, 235, blend(22, 225, sky.r)), 6);
    EXPECT_NEAR(in.g, blend(40, 235, blend(19, 225, sky.g)), 6);
    EXPECT_NEAR(in.b, blend(126, 235, blend(34, 225, sky.b)), 6);
    SDL_FreeSurface(pic);
  }
}

// Over a planet with terrain, the flight HUD is drawn over the world:
// the screenshot (left in the build folder) shows the heading tape's base
// line and the readout column in the HUD's blue where, just beside them, the
// plain world shows.
TEST(GameWindow, FlightHudOverAPlanetIsDrawn) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  const std::string shot = testing_support::build_dir() + "/game_hud.bmp";
  std::remove(shot.c_str());
  bool shot_ok = false;
  home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
  auto lifted_at = std::chrono::steady_clock::time_point{};
  // The spawn lies under Basalt's ground: with the gear down the first
  // contact sets the ship on its surface; backing off (the nose faces the
  // planet) lifts it off, and a second into the climb the screen is saved.
  Watch_Result r = fly(home, std::string("0 key t\n1 keydown s\n") + kBackstop, {"--manifest=" + data_file("flight_basalt.json")},
                       [&](std::string_view err) {
                         if (!has_toast(err, "LIFT-OFF")) return false;
                         const auto now = std::chrono::steady_clock::now();
                         if (lifted_at == std::chrono::steady_clock::time_point{}) lifted_at = now;
                         if (now - lifted_at < std::chrono::seconds(1)) return false;
                         shot_ok = screenshot(shot);
                         return true;
                       },
                       "a second after the lift-off");
  ASSERT_TRUE(shot_ok) << "no screenshot at " << shot;

  SDL_Surface* pic = load_screenshot(shot);
  ASSERT_NE(pic, nullptr);
  const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
  // The HUD's blue: blue well above red (the tape at half alpha, the
  // readouts nearly opaque); the fixture's grey-brown rock and black sky
  // are neither.
  auto hud_blue = [&](int x, int y) {
    const Rgb_Px p = px_at(pic, x0 + x, y0 + y);
    return p.b >= 60 && p.b > p.r + 25;
  };
  auto share = [&](int xa, int xb, int ya, int yb) {
    int n = 0, hit = 0;
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x, ++n) hit += hud_blue(x, y);
    return double(hit) / n;
  };
  // The base line: row 132 from x 490 to 790; the rows under it (above the
  // pointer's readout, left of the pointer) show the world.
  const double base = share(492, 788, 132, 132);
  const double below = share(492, 600, 136, 140);
  // The readout column's first line, "HDG %03d", at pen (1010, 300) and
  // scale 2, against the band just above the column.
  const double readout = share(1010, 1100, 300, 316);
  const double above = share(1010, 1100, 270, 290);
  std::printf("hud: base line %.3f (under it %.3f), readout %.3f (above it %.3f)\n", base, below, readout, above);
  EXPECT_GT(base, 0.9);
  EXPECT_LT(below, 0.02);
  EXPECT_GT(readout, 0.08) << "glyph pixels of the first readout line";
  EXPECT_LT(above, 0.02);
  SDL_FreeSurface(pic);
}

namespace {

// A key pressed and released on the game's window through the X server, for
// the keys the developer script has no name for.
bool x_key(KeySym sym) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const Window w = testing_support::find_game_window(dpy, DefaultRootWindow(dpy));
  bool sent = false;
  if (w) {
    XKeyEvent e{};
    e.display = dpy;
    e.window = w;
    e.root = DefaultRootWindow(dpy);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(dpy, sym);
    e.type = KeyPress;
    sent = XSendEvent(dpy, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e)) != 0;
    e.type = KeyRelease;
    sent = sent && XSendEvent(dpy, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e)) != 0;
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return sent;
}

// A star and one planet 1 AU out along +x: the map's opening camera (yaw 0.6,
// pitch 0.7, 34 units out) shows the star at the canvas centre and the planet
// at about (884, 252).
constexpr const char* kMapSystem = R"({"schema":1,"system_id":"sys-maps","name":"Mapsend",
  "galactic":[0.0,60000.0,0.0],
  "star":{"name":"Sol","class":"K","radius_m":1000,"color":[1.0,0.85,0.7],"temp_k":4500},
  "planets":[{"name":"Aster","type":"rock","orbit_m":1.4959786e11,"phase_rad":0,"ecc":0,"period_s":0,
              "rot_hours":0,"radius_m":6000000,"color":[0.4,0.5,0.7],"atmo_density":0}]})";

}  // namespace

// The maps through the script: M opens the map (the flight HUD goes), clicks
// pick the star and the planet, the wheel zooms out into the chart (where a
// click picks no body), Return comes back, y opens the planet's surface map,
// a click there sets a waypoint and u clears it.
TEST(GameWindow, MapsOpenZoomToTheChartAndSetAWaypoint) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
  const std::string manifest = home.write("maps.json", kMapSystem);
  const std::string flight_shot = testing_support::build_dir() + "/map_flight.bmp";
  const std::string map_shot = testing_support::build_dir() + "/map_window.bmp";
  const std::string surface_shot = testing_support::build_dir() + "/map_surface.bmp";
  for (const std::string& s : {flight_shot, map_shot, surface_shot}) std::remove(s.c_str());
  const std::string planet = "884 252";
  std::string script = "0.5 key t\n4 key m\n6 click 640 360\n9 click " + planet + "\n";
  script += "12 wheel -16\n15 click " + planet + "\n18 key return\n21 click " + planet + "\n";
  // y comes from the test once the planet is picked again; the waypoint click
  // follows well after it.
  script += "30 click 640 360\n";
  script += kBackstop;
  int stage = 0;
  bool shots_ok = true, keys_ok = true;
  Watch_Result r = fly(home, script, {"--manifest=" + manifest},
                       [&](std::string_view err) {
                         const std::vector<std::string> t = toasts_of(std::string(err));
                         const auto count = [&](const std::string& s) { return std::count(t.begin(), t.end(), s); };
                         if (stage == 0 && count("GEAR DOWN") >= 1) {
                           shots_ok &= screenshot(flight_shot);
                           stage = 1;
                         }
                         if (stage == 1 && count("MAP: Aster") >= 1) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(800));
                           shots_ok &= screenshot(map_shot);
                           stage = 2;
                         }
                         if (stage == 2 && count("MAP: Aster") >= 2) {
                           keys_ok &= x_key(XK_y);
                           stage = 3;
                         }
                         if (stage == 3 && count("WAYPOINT SET on Aster - C cruises there") >= 1) {
                           shots_ok &= screenshot(surface_shot);
                           keys_ok &= x_key(XK_u);
                           stage = 4;
                         }
                         return stage == 4 && count("WAYPOINT CLEARED") >= 1;
                       },
                       "the waypoint was set and cleared");
  ASSERT_TRUE(shots_ok) << "a screenshot was not saved";
  EXPECT_TRUE(keys_ok);

  const auto share = canvas_share;
  const auto lit = [](Rgb_Px p) { return std::max({p.r, p.g, p.b}) > 60; };
  const auto orange = [](Rgb_Px p) { return p.r > 150 && p.g > 100 && p.b < 120; };
  SDL_Surface* flight = load_screenshot(flight_shot);
  SDL_Surface* map = load_screenshot(map_shot);
  SDL_Surface* surf = load_screenshot(surface_shot);
  ASSERT_TRUE(flight && map && surf);
  // The HUD's key help line is there in flight (in the cockpit view it stands
  // above the console) and gone from the bottom rows with the map open, where
  // only the map's orange surface-map hint shares its rows and the "MAP  Aster"
  // caption stands above; the surface map's title
  // is written top left in its orange, and the map's captions are not drawn
  // over it.
  const auto grey = [&](Rgb_Px p) { return lit(p) && p.b >= p.r; };  // orange text and its edges are redder
  const double help_flight = share(flight, 12, 1020, 470, 486, lit);
  const double help_map = share(map, 12, 1020, 690, 704, grey);
  const double caption = share(map, 12, 330, 642, 656, orange);
  const double title = share(surf, 24, 190, 24, 40, orange);
  const double caption_surf = share(surf, 12, 330, 642, 656, orange);
  std::printf("maps: help line %.3f in flight, %.3f on the map; caption %.3f; surface title %.3f, caption %.3f\n",
              help_flight, help_map, caption, title, caption_surf);
  EXPECT_GT(help_flight, 0.05);
  EXPECT_LT(help_map, 0.002);
  EXPECT_GT(caption, 0.05);
  EXPECT_GT(title, 0.05);
  EXPECT_LT(caption_surf, 0.002);
  SDL_FreeSurface(flight);
  SDL_FreeSurface(map);
  SDL_FreeSurface(surf);

  // In order: the star (named after its system), the planet, nothing in the chart, the planet again
  // back in the system view; the surface map's waypoint set and cleared.
  const std::vector<std::string> want = {"GEAR DOWN", "MAP: Mapsend", "MAP: Aster", "MAP: Aster",
                                         "WAYPOINT SET on Aster - C cruises there", "WAYPOINT CLEARED"};
  std::vector<std::string> seen;
  for (const std::string& t : toasts_of(r.err))
    if (t.rfind("MAP: ", 0) == 0 || t.rfind("WAYPOINT", 0) == 0 || t.rfind("GEAR", 0) == 0) seen.push_back(t);
  EXPECT_EQ(seen, want) << r.err;
}

// Behind the login page the star fields streak and the nebula's discs glow:
// beside the panel the screenshot shows bright star pixels and tinted light,
// not the plain dark sky alone.
TEST(GameWindow, MenuBackgroundShowsStreaksAndDiscs) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "player=\nserver=\nfullscreen=false\n");
  const std::string shot = testing_support::build_dir() + "/menu_background_window.bmp";
  std::remove(shot.c_str());
  bool shot_ok = false;
  std::chrono::steady_clock::time_point loaded{};
  fly(home, kBackstop, {"--shell", "--system"},
      [&](std::string_view err) {
        if (err.find("script: ") == std::string_view::npos) return false;
        const auto now = std::chrono::steady_clock::now();
        if (loaded == std::chrono::steady_clock::time_point{}) loaded = now;
        if (std::chrono::duration<double>(now - loaded).count() < 4) return false;
        shot_ok = screenshot(shot);
        return true;
      },
      "the menu was shown for a while");
  ASSERT_TRUE(shot_ok) << "no screenshot at " << shot;
  SDL_Surface* pic = load_screenshot(shot);
  ASSERT_NE(pic, nullptr);
  const Ui_Box panel = menu_box(kShellLogin, "SplashPanel");
  // The canvas left of the panel, clear of the screen's edge.
  const int xb = int(panel.x) - 8;
  ASSERT_GT(xb, 100);
  // Star pixels are grey-white: every channel well above the dark sky. Most
  // stars are short streaks, dimmed further while they twinkle low.
  const double stars = canvas_share(pic, 4, xb, 4, 715, [](Rgb_Px p) { return std::min({p.r, p.g, p.b}) > 60; });
  // The nebula's colours lift one channel clearly above the clear colour's.
  const double tinted =
      canvas_share(pic, 4, xb, 4, 715, [](Rgb_Px p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 12; });
  std::printf("menu background: star pixels %.4f, tinted %.4f\n", stars, tinted);
  EXPECT_GT(stars, 0.0005);
  EXPECT_GT(tinted, 0.02);
  SDL_FreeSurface(pic);
}

// A bare machine: an X server of 1280 x 800 with no window manager, and no
// sound device. Fullscreen is on (the default), nothing grants it, and the
// window keeps its 1280 x 720 while SDL reports the screen's size: a click
// still lands on the button under the pointer. SETTINGS opens the settings
// page, INVERT's TOGGLE changes that setting alone, SAVE writes it. The
// console holds one warning for the missing sound device and none of the
// sound libraries' own lines.
TEST(GameWindow, BareScreenClicksLandUnderThePointerAndSoundIsOneWarning) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "player=\nserver=\nfullscreen=true\n");
  const std::string no_devices = home.write("alsa.conf", "# no devices\n");
  // A backstop of its own: on a failure the steps stop early.
  const std::string script = home.write("script.txt", "180 quit\n");
  int screen_w = 0, screen_h = 0;
  if (::Display* dpy = XOpenDisplay(nullptr)) {
    screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
    screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    XCloseDisplay(dpy);
  }
  ASSERT_EQ(screen_w, 1280);
  ASSERT_EQ(screen_h, 800);

  const Ui_Box splash = menu_box(kShellLogin, "SplashPanel"), panel = menu_box(kShellSettings, "SettingsPanel"),
               toggle = menu_box(kShellSettings, "InvertToggle");
  const Point settings = menu_centre(kShellLogin, "BtnSettings"), invert = menu_centre(kShellSettings, "InvertToggle"),
              save = menu_centre(kShellSettings, "BtnSave");
  // A page is shown when its panel's top edge glows (the window is as large
  // as the canvas: checked at the first step).
  const auto glows = [](const testing_support::Window_Shot& w, const Ui_Box& b) {
    const int width = int(b.width) - 40;
    return testing_support::count_colour(w, int(b.x) + 20, int(std::floor(b.y + 0.25f)), width, 1, 168, 92, 255, 10) >
           width / 2;
  };
  // The bright text of the INVERT row (its "ON" or "OFF"), at the panel's
  // left beside the row's button.
  const auto row_text = [&](const testing_support::Window_Shot& w) {
    return testing_support::count_colour(w, int(panel.x) + 12, int(toggle.y), 240, int(toggle.height), 225, 232, 245, 40);
  };
  testing_support::Window_Shot first;
  int invert_before = -1;
  const auto shown = [](const std::function<bool(const testing_support::Window_Shot&)>& on) {
    return [on](std::string_view) {
      const testing_support::Window_Shot w = testing_support::shoot_game_window();
      return w.ok() && on(w);
    };
  };
  testing_support::Steps steps;
  steps.list = {
      {"the login page",
       shown([&](const testing_support::Window_Shot& w) {
         first = w;
         return w.w == 1280 && w.h == 720 && glows(w, splash);
       }),
       [&] { testing_support::x_click(settings.x, settings.y); }},
      {"the settings page", shown([&](const testing_support::Window_Shot& w) {
         if (!glows(w, panel) || glows(w, splash)) return false;
         invert_before = row_text(w);
         return true;
       }),
       [&] { testing_support::x_click(invert.x, invert.y); }},
      {"the INVERT row changed",
       shown([&](const testing_support::Window_Shot& w) { return glows(w, panel) && row_text(w) != invert_before; }),
       [&] { testing_support::x_click(save.x, save.y); }},
      {"the login page again",
       shown([&](const testing_support::Window_Shot& w) { return glows(w, splash) && !glows(w, panel); }), nullptr},
  };
  const Watch_Result r = testing_support::watch_program(
      testing_support::game_binary(), {"--shell", "--script=" + script},
      {"HOME=" + home.path(), "ALSOFT_DRIVERS=alsa", "ALSA_CONFIG_PATH=" + no_devices},
      testing_support::build_dir(), std::ref(steps), kKillLimit);
  EXPECT_EQ(steps.at, steps.list.size()) << steps.stuck() << "\n" << r.err;
  // The window did not get the size asked for: what this test is about.
  ASSERT_TRUE(first.ok()) << "the game's window never showed";
  ASSERT_EQ(first.w, 1280);
  ASSERT_EQ(first.h, 720);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;

  // SAVE wrote the inverted mouse and nothing else changed.
  const std::string cfg = fs_util::read_file(home.file(".config/qiv-talvor.cfg")).value_or("");
  EXPECT_NE(cfg.find("invert_y=true\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("joy_deadzone=0.120\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("joy_enabled=true\n"), std::string::npos) << cfg;

  int ours = 0;
  std::istringstream console(r.out + r.err);
  for (std::string line; std::getline(console, line);) {
    EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << line;
    EXPECT_EQ(line.find("AL lib"), std::string::npos) << line;
    ours += line.find("sound disabled") != std::string::npos;
  }
  EXPECT_EQ(ours, 1) << r.err;
}

// V shows the own ship from outside: below the view's centre, empty space
// from the cockpit, the chase camera sees the hull.
TEST(GameWindow, ExternalViewShowsTheOwnShip) {
  if (testing_support::ran_under_virtual_display()) return;
  View_Shots shots = cockpit_then_outside("own_ship_cockpit_window.bmp", "own_ship_window.bmp");
  SDL_Surface* cockpit = shots.cockpit;
  SDL_Surface* outside = shots.outside;
  ASSERT_TRUE(cockpit && outside);
  // Below the view's centre the chase camera sees the hull, dark against the
  // sun ahead but not black; the cockpit view has only empty sky there, and
  // the key help's bright letters that stand above the console. The boxes
  // lie either side of the station's marker and above the console.
  const auto hull = [](Rgb_Px p) { return std::max({p.r, p.g, p.b}) >= 2 && std::max({p.r, p.g, p.b}) < 48; };
  const auto both_sides = [&](SDL_Surface* pic) {
    return (canvas_share(pic, 600, 619, 470, 496, hull) + canvas_share(pic, 661, 680, 470, 496, hull)) / 2;
  };
  const double before = both_sides(cockpit);
  const double after = both_sides(outside);
  int differ = 0, n = 0;
  const int x0 = (cockpit->w - 1280) / 2, y0 = (cockpit->h - 720) / 2;
  for (int y = 470; y <= 496; ++y)
    for (int x : {600, 605, 610, 615, 661, 666, 671, 676}) {
      const Rgb_Px a = px_at(cockpit, x0 + x, y0 + y), b = px_at(outside, x0 + x, y0 + y);
      differ += a.r != b.r || a.g != b.g || a.b != b.b;
      ++n;
    }
  std::printf("own ship: hull pixels %.3f in the cockpit, %.3f outside; %.3f of the pixels differ\n", before, after,
              double(differ) / n);
  // (The station's marker crosses the boxes in both.)
  EXPECT_LT(before, 0.2);
  EXPECT_GT(after, before + 0.5);
  EXPECT_GT(double(differ) / n, 0.5);
  SDL_FreeSurface(cockpit);
  SDL_FreeSurface(outside);
}

namespace {

// Where a point of the console (ship axes, m) lands on the canvas in the
// cockpit view: the camera sits 0.9 m up and 2.2 m forward of the ship's
// centre and looks along its nose.
Point cockpit_on_canvas(float x, float y, float z) {
  const float f = 360.0f / std::tan(kMainFovDeg * 0.5f * 3.14159265f / 180.0f);
  const float cx = x, cy = y - 0.9f, cz = z + 2.2f;
  return {int(std::lround(640.0f + cx / -cz * f)), int(std::lround(360.0f - cy / -cz * f))};
}

// The console's title texts are light blue: blue high, red well below it.
bool title_blue(Rgb_Px p) { return p.b >= 150 && p.g >= 110 && p.b >= p.r + 50; }

}  // namespace

// The game starts in the cockpit view with the console in front of the
// pilot: the panels' slabs and their light-blue titles. V turns the view
// outside, where none of it is drawn.
TEST(GameWindow, CockpitViewShowsTheConsole) {
  if (testing_support::ran_under_virtual_display()) return;
  View_Shots shots = cockpit_then_outside("cockpit_window.bmp", "cockpit_outside_window.bmp");
  SDL_Surface* cockpit = shots.cockpit;
  SDL_Surface* outside = shots.outside;
  ASSERT_TRUE(cockpit && outside);

  // The titles of the three front panels ("SHIP", "NAV", "TARGET"): the
  // first 100 x 24 text units of each (the text axes run right and down the
  // tilted panel, 1.12 mm a unit).
  const float kUnit = 0.00112f, kDown = -0.9079594f, kBack = 0.41905817f;
  const float front[3][3] = {{-0.54f, 0.73416f, -2.78f}, {-0.17f, 0.73416f, -2.82f}, {0.22f, 0.73416f, -2.78f}};
  for (const auto& o : front) {
    const Point a = cockpit_on_canvas(o[0] + 6 * kUnit, o[1] + 4 * kDown * kUnit, o[2] + 4 * kBack * kUnit);
    const Point b = cockpit_on_canvas(o[0] + 100 * kUnit, o[1] + 28 * kDown * kUnit, o[2] + 28 * kBack * kUnit);
    SCOPED_TRACE(a.x);
    const double in = canvas_share(cockpit, a.x, b.x, a.y, b.y, title_blue);
    const double out = canvas_share(outside, a.x, b.x, a.y, b.y, title_blue);
    std::printf("console title box (%d, %d)-(%d, %d): %.3f title pixels in the cockpit, %.3f outside\n", a.x, a.y, b.x,
                b.y, in, out);
    EXPECT_GT(in, 0.04);
    EXPECT_LT(out, 0.01);
  }

  // The SHIP panel's slab where it carries no text (offline: no bars): its
  // dim blue-grey over the plain black sky, which the outside view shows there.
  const auto slab = [](Rgb_Px p) { return std::max({p.r, p.g, p.b}) >= 2 && p.b > p.r; };
  for (const Point units : {Point{200, 100}, Point{250, 120}}) {
    const float o[3] = {-0.54f, 0.73416f, -2.78f};
    const Point c = cockpit_on_canvas(o[0] + units.x * kUnit, o[1] + units.y * kDown * kUnit,
                                      o[2] + units.y * kBack * kUnit);
    SCOPED_TRACE(c.x);
    const double in = canvas_share(cockpit, c.x - 6, c.x + 6, c.y - 6, c.y + 6, slab);
    const double out = canvas_share(outside, c.x - 6, c.x + 6, c.y - 6, c.y + 6, slab);
    const Rgb_Px px = px_at(cockpit, c.x + (cockpit->w - 1280) / 2, c.y + (cockpit->h - 720) / 2);
    std::printf("slab at (%d, %d): rgb (%d, %d, %d), %.3f slab pixels in the cockpit, %.3f outside\n", c.x, c.y, px.r,
                px.g, px.b, in, out);
    EXPECT_GT(in, 0.9);
    EXPECT_LT(out, 0.1);
  }
  SDL_FreeSurface(cockpit);
  SDL_FreeSurface(outside);
}

// Online with the server's pad hull and four props, seen from outside: the
// loadout names the hull "mule", so the chase camera shows the hull with its
// four pads beside it; of the props 80 m ahead, the animated one (playing its
// "idle" clip) and the static one are drawn, the one naming no file is
// reported once per cache and skipped, and the one naming "../x" is refused
// before any file is looked for. The screenshot is left in the build folder.
TEST(GameWindow, ServerMuleHullAndPropsAreDrawnFromOutside) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  home.write(".config/qiv-talvor.cfg", "bind.Gear=T\n");
  const std::string record = home.file("record.jsonl");
  // The game spawns 2500 m in front of the relay station (x = 5e10), nose
  // along -z; the props hang 80 m ahead, 30 m to either side.
  const double sx = 5.0e10, sy = 300.0, sz = 2500.0;
  const auto prop = [&](const char* id, const char* model, double dx, double dy) {
    return json{{"id", id}, {"model", model}, {"pos_m", {sx + dx, sy + dy, sz - 80.0}},
                {"rot_q", {0, 0, 0, 1}}, {"scale", 8}, {"parent_planet", 0}};
  };
  const json props = {{"props",
                       {prop("pr-anim", "anim_test", 30, 10), prop("pr-static", "crystal", -30, 10),
                        prop("pr-unknown", "nosuch_prop", -30, 40), prop("pr-escape", "../x", 30, 40)}}};
  const json scenario = {
      {"steps",
       {{{"do", "wait_for"}, {"t", "hello"}},
        {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-relay"}}}, {"manifest", data_file("net_station.json")}},
        {{"do", "send"}, {"json", {{"t", "loadout"}, {"data_json", json({{"hull", "mule"}}).dump()}}}},
        {{"do", "send"}, {"json", {{"t", "props"}, {"data_json", props.dump()}}}}}}};
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"),
                                     {home.write("scenario.json", scenario.dump()), record});
  ASSERT_TRUE(peer.started());
  const std::string shot = testing_support::build_dir() + "/mule_window.bmp";
  std::remove(shot.c_str());
  bool shot_ok = false;
  Watch_Result r = fly(home, std::string("1 key v\n2 key t\n") + kBackstop,
                       {"--connect=" + peer.address(), "--player=Ann"},
                       [&](std::string_view err) {
                         if (!has_toast(err, "ENTERED sys-relay") || err.find("script: toast GEAR DOWN") == err.npos) return false;
                         // A few seconds in the system: the chase camera has
                         // settled behind the ship and the props are in.
                         int framed = 0;
                         for (const Pos_Seen& p : pos_reports(record)) framed += p.msg.value("fr", "") == "s0";
                         if (framed < 4) return false;
                         shot_ok = screenshot(shot);
                         return true;
                       },
                       "the outside view with the props");
  ASSERT_TRUE(shot_ok) << "no screenshot at " << shot;

  // The file lookups: the unknown name tried once, by the animated loader
  // that draws props first, and said once; the static loader it falls back
  // to knows the file is missing. The escaping name nowhere.
  // (The game runs in the build folder, which holds the assets.)
  const std::string line = "glTF anim: cannot read assets/models/nosuch_prop.glb\n";
  const size_t first = r.err.find(line);
  EXPECT_NE(first, std::string::npos) << line << r.err;
  EXPECT_TRUE(first == 0 || r.err[first - 1] == '\n') << r.err;
  EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << "looked up again: " << line;
  EXPECT_EQ(r.err.find("glTF: cannot read"), std::string::npos) << "said twice:\n" << r.err;
  EXPECT_EQ(r.err.find("../x"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("x.glb"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("anim_test"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("crystal"), std::string::npos) << r.err;

  SDL_Surface* pic = load_screenshot(shot);
  ASSERT_NE(pic, nullptr);
  // Where the chase camera (4.5 m above, 17 m behind the ship, 65 degrees
  // over 720 rows) puts things; the window is centred on the screen.
  const double focal = 360.0 / std::tan(32.5 * M_PI / 180.0);
  const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
  const auto at = [&](double x, double y, double z, int& px, int& py) {
    const double depth = 17.0 - z;
    px = x0 + 640 + int(std::lround(focal * x / depth));
    py = y0 + 360 - int(std::lround(focal * (y - 4.5) / depth));
  };
  int px = 0, py = 0;
  // The rear pads stand 3.2 m out, well clear of the 3.4 m wide hull: the
  // pad hull's housings and glows are there; between them and the hull's
  // side only the thin arms pass.
  for (int side : {-1, 1}) {
    SCOPED_TRACE(side < 0 ? "left rear pad" : "right rear pad");
    at(side * 3.2, 0.0, 3.8, px, py);
    const Box_Light pad = box_light(pic, px, py, 10, 5, 40);
    EXPECT_GE(pad.lit, 60);
    std::printf("mule: rear pad at (%d, %d): %d lit, peak %d\n", px - x0, py - y0, pad.lit, pad.peak);
  }
  // The hull itself, lit from ahead, is seen from behind: dark, but not the
  // black of empty space.
  at(0.0, 1.1, 0.0, px, py);
  const double hull = canvas_share(pic, px - x0 - 20, px - x0 + 20, py - y0 - 10, py - y0 + 60,
                                   [](Rgb_Px c) { return std::max({c.r, c.g, c.b}) >= 2; });
  std::printf("mule: hull share %.3f\n", hull);
  EXPECT_GT(hull, 0.9);
  // The props: the animated one's glowing top (8 m up) and the static one
  // lit, nothing where the two refused ones would stand.
  struct Place {
    const char* what;
    double dx, dy;
    bool drawn;
  };
  for (const Place& p : {Place{"anim_test", 30, 18, true}, Place{"crystal", -30, 10, true},
                         Place{"unknown name", -30, 40, false}, Place{"../x", 30, 40, false}}) {
    SCOPED_TRACE(p.what);
    at(p.dx, p.dy, -80.0, px, py);
    const Box_Light b = box_light(pic, px, py, 16, 16, 60);
    std::printf("prop %s at (%d, %d): %d lit, peak %d\n", p.what, px - x0, py - y0, b.lit, b.peak);
    if (p.drawn) {
      EXPECT_GE(b.lit, 60);
    } else {
      EXPECT_LE(b.lit, 4) << "stars only";
    }
  }
  // Each drawn prop in its material's colour: the crystal's blue glow, the
  // animated block's orange top (8 m up).
  at(-30, 10, -80.0, px, py);
  const double blue = canvas_share(pic, px - x0 - 16, px - x0 + 16, py - y0 - 16, py - y0 + 16,
                                   [](Rgb_Px c) { return c.b > 120 && c.b > c.r + 40; });
  at(30, 18, -80.0, px, py);
  const double orange = canvas_share(pic, px - x0 - 16, px - x0 + 16, py - y0 - 16, py - y0 + 16,
                                     [](Rgb_Px c) { return c.r > 120 && c.r > c.b + 60; });
  std::printf("props: blue share %.3f, orange share %.3f\n", blue, orange);
  EXPECT_GE(blue, 0.02);
  EXPECT_GE(orange, 0.02);
  SDL_FreeSurface(pic);
}

// A dive against the game server: the ship starts 3.5 km from a facility;
// return asks to join, the server offers a mine run (seed 6: the level file
// "shake-001.kvl"), space holds Fire and g aborts it; the next asks get a
// generated level (aborted too), a run with no machines (purged at once), an
// unreadable offer and one with a roster out of range. The sounds go to a
// wave file through the real audio engine; a screenshot of each interior is
// left in the build folder. Each key goes in once the game shows that the
// last one took (a toast, a line on standard error, the server's record).
TEST(GameWindow, DiveRunsAgainstTheServerAndReportsEachEnd) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  const std::string record = home.file("record.jsonl");
  const json run = {{"facility_id", "fa-shaft"}, {"name", "Shaft Nine"}};
  json mine = run, generated = run, empty = run, huge = run;
  mine.update({{"kind", "mine"}, {"seed", 6}, {"roster", 3}});
  generated.update({{"kind", "pit"}, {"seed", 512}, {"roster", 3}});
  empty.update({{"kind", "pit"}, {"seed", 7}, {"roster", 0}});
  huge.update({{"kind", "pit"}, {"seed", 8}, {"roster", 5000}});
  const json scenario = {
      {"steps",
       {{{"do", "wait_for"}, {"t", "hello"}},
        {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-shaft"}}}, {"manifest", data_file("net_facility.json")}},
        {{"do", "dive"},
         {"loadout", {{"hull", "sparrow"}, {"dive_hull", 140}, {"shield", 30}}},
         {"offers", {mine, generated, empty, "{\"facility_id\":", huge}}}}}};
  const std::string scenario_path = home.write("scenario.json", scenario.dump());
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"), {scenario_path, record});
  ASSERT_TRUE(peer.started());
  const std::string wave = home.file("out.wav");
  const std::string conf = home.write("alsoft.conf", "[general]\ndrivers = wave\n[wave]\nfile = " + wave + "\n");
  const std::string script = home.write("script.txt", kBackstop);
  const std::string shots[2] = {testing_support::build_dir() + "/dive_mine.bmp",
                                testing_support::build_dir() + "/dive_generated.bmp"};
  for (const std::string& s : shots) std::remove(s.c_str());
  bool shot_ok[2] = {false, false};
  const std::string begin_toast = "DIVE: Shaft Nine - purge the machines";
  const auto toast_count = [](std::string_view err, const std::string& text) {
    int n = 0;
    for (size_t p = 0; (p = err.find("script: toast " + text + "\n", p)) != std::string_view::npos; ++p) ++n;
    return n;
  };
  const auto toasted = [toast_count](const std::string& text, int n) {
    return [toast_count, text, n](std::string_view err) { return toast_count(err, text) >= n; };
  };
  // The game's clock on the server's side: its position reports, one each
  // half second of flight (so five frames or more apart). Two more after a
  // run's toast was seen: the run has been drawn (and Fire held) for half a
  // second of its own time or more.
  const auto reports = [&] {
    int n = 0;
    for (const json& j : record_lines(record)) {
      if (j.value("kind", "") != "text") continue;
      const json m = json::parse(j.value("text", ""), nullptr, false);
      n += m.is_object() && m.value("t", "") == "pos";
    }
    return n;
  };
  int mark = 0;
  const auto two_more_reports = [&](std::string_view) { return reports() >= mark + 2; };
  const auto results_in = [&] {
    int n = 0;
    for (const json& j : record_lines(record)) n += j.value("kind", "") == "dive_result";
    return n;
  };
  const auto said = [](const std::string& line) {
    return [line](std::string_view err) { return err.find(line) != std::string_view::npos; };
  };
  testing_support::Steps steps;
  steps.list = {
      {"the welcome", toasted("ENTERED sys-shaft", 1), [] { testing_support::x_key_tap("Return"); }},
      {"the mine run", toasted(begin_toast, 1), [&] {
         mark = reports();
         testing_support::x_key_down("space");
       }},
      {"the mine drawn", two_more_reports, [&] {
         shot_ok[0] = screenshot(shots[0]);
         testing_support::x_key_up("space");
         testing_support::x_key_tap("g");
       }},
      {"the first abort", toasted("DIVE ABORTED", 1), [] { testing_support::x_key_tap("Return"); }},
      {"the generated run", toasted(begin_toast, 2), [&] { mark = reports(); }},
      {"the generated level drawn", two_more_reports, [&] {
         shot_ok[1] = screenshot(shots[1]);
         testing_support::x_key_tap("g");
       }},
      {"the second abort", toasted("DIVE ABORTED", 2), [] { testing_support::x_key_tap("Return"); }},
      {"the purged run's result", [&](std::string_view) { return results_in() >= 3; },
       [] { testing_support::x_key_tap("Return"); }},
      {"the unreadable offer", said("dive: bad offer: "), [] { testing_support::x_key_tap("Return"); }},
      {"the roster out of range", said("dive: bad offer: roster 5000 out of range"), nullptr},
  };
  testing_support::keep_game_windowed(home);
  Watch_Result r = testing_support::watch_program(
      testing_support::game_binary(),
      {"--windowed", "--script=" + script, "--connect=" + peer.address(), "--player=Ann", "--mode=open"},
      {"HOME=" + home.path(), "ALSOFT_CONF=" + conf}, testing_support::build_dir(), std::ref(steps), kKillLimit);
  EXPECT_TRUE(r.seen) << steps.stuck() << "\n" << r.err;
  EXPECT_FALSE(r.killed) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("gpu validation:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kvl: loaded shake-001.kvl: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dive: bad offer: roster 5000 out of range"), std::string::npos) << r.err;
  const std::vector<std::string> toasts = toasts_of(r.err);
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "DIVE ABORTED"), 2) << r.err;

  // The server's log of results: two aborts, then the purged run.
  std::vector<std::string> results;
  for (const json& j : record_lines(record)) {
    if (j.value("kind", "") == "dive_result") results.push_back(j.value("data_json", ""));
    const std::string text = j.value("text", "");
    if (text.find("dive") != std::string::npos) std::printf("%.2f %s\n", j.value("at", 0.0), text.c_str());
  }
  ASSERT_EQ(results.size(), 3u) << r.err;
  EXPECT_EQ(results[0], R"({"facility":"fa-shaft","outcome":"aborted"})");
  EXPECT_EQ(results[1], R"({"facility":"fa-shaft","outcome":"aborted"})");
  EXPECT_EQ(results[2].rfind(R"({"facility":"fa-shaft","outcome":"purged","kills":0,"duration_s":)", 0), 0u)
      << results[2];

  // The cues (alarm on each begin, the shots while Fire was held) reached the
  // audio engine's output.
  const Wave w = read_wave(wave);
  ASSERT_GT(w.rate, 0) << "no wave file at " << wave;
  float peak = 0;
  for (float s : w.samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.01f);

  // Inside, lit walls fill much of the view: a lit share of the game's
  // window, measured on the saved screenshots.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(shots[i]);
    ASSERT_TRUE(shot_ok[i]) << "no screenshot at " << shots[i];
    SDL_Surface* pic = load_screenshot(shots[i]);
    ASSERT_NE(pic, nullptr);
    const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
    const Box_Light all = box_light(pic, x0 + 640, y0 + 360, 639, 359, 24);
    const double share = double(all.lit) / (1280.0 * 720.0);
    std::printf("dive %d: lit share %.3f, peak %d\n", i, share, all.peak);
    EXPECT_GE(share, 0.25);
    EXPECT_GE(all.peak, 80);
    SDL_FreeSurface(pic);
  }
}

// A dive into 20,000 rooms 300 m wide piled on the start point, each filling
// the view from inside: the game draws its frames and ends at the SIGTERM a
// window manager or terminal sends, well within a minute of it, cleanly.
// (The dive's first frame took minutes to draw, the signal waiting behind
// it: the game had to be killed.)
TEST(GameWindow, SigtermEndsADiveIntoPiledRoomsWithinAMinute) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  testing_support::Dive_Level_File file;
  ASSERT_TRUE(kvl_writer::write_file(kvl_writer::piled_rooms(20000, 100), file.place("piled.kvl")));
  testing_support::Peer_Process peer(testing_support::peer_script("hostile_server.py"), {"dive_mine", "with_system"});
  ASSERT_TRUE(peer.started());
  const std::string script = home.write("script.txt", kBackstop);
  testing_support::keep_game_windowed(home);
  const std::string begun = "script: toast DIVE: Deep Shaft - purge the machines\n";
  std::chrono::steady_clock::time_point signalled{};
  Watch_Result r = testing_support::watch_program(
      testing_support::game_binary(),
      {"--windowed", "--script=" + script, "--connect=" + peer.address(), "--player=Ann", "--mode=open",
       "--dive-level=" + file.name},
      {"HOME=" + home.path()}, testing_support::build_dir(),
      [&](std::string_view err) {
        if (err.find(begun) == std::string_view::npos) return false;
        signalled = std::chrono::steady_clock::now();
        return true;
      },
      std::chrono::seconds(300));
  ASSERT_TRUE(r.seen) << "the dive did not begin\n" << r.err;
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("the game ended %.1f s after its SIGTERM\n", after);
  EXPECT_FALSE(r.killed) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_LT(after, 60.0) << r.err;
  EXPECT_NE(r.err.find("kvl: loaded " + file.name + ": 20000 volumes 0 entities"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("script: final pose"), std::string::npos) << r.err;
}

// A race against the game server: the script presses Race (B) and the server
// offers a race whose origin is the spawn point (2500 m before the relay
// station, nose along -z), with the next ring 80 m ahead, a later one beyond
// it up and to the left, and another racer standing 60 m ahead, 20 m to the
// right. The join is announced, state datagrams go both ways, and the
// screenshot shows the next ring's green beads, the later ring's blue ones
// and the other racer's hull. The race's world holds the ship where it was.
TEST(GameWindow, RaceKeyJoinsTheServersRaceAndShowsTheRingsAndTheOtherRacer) {
  if (testing_support::ran_under_virtual_display()) return;
  Temp_Dir home;
  const std::string record = home.file("record.jsonl");
  const json ahead = {0.0, 0.0, -1.0};
  const json scenario = {
      {"steps",
       {{{"do", "wait_for"}, {"t", "hello"}},
        {{"do", "send"}, {"json", {{"t", "welcome"}, {"system", "sys-relay"}}}, {"manifest", data_file("net_station.json")}},
        {{"do", "race"},
         {"origin_m", {5.0e10, 300.0, 2500.0}},
         {"countdown", 2},
         {"count_s", 0.5},
         {"rings",
          {{{"c", {0.0, 0.0, -80.0}}, {"n", ahead}, {"r", 12.0}}, {{"c", {-60.0, 40.0, -240.0}}, {"n", ahead}, {"r", 15.0}}}},
         {"roster", {{{"rid", 1}, {"player", "Ann"}}, {{"rid", 2}, {"player", "Vega"}}}},
         {"others", {{{"rid", 2}, {"p", {20.0, 0.0, -60.0}}}}}}}}};
  testing_support::Peer_Process peer(testing_support::peer_script("game_server.py"),
                                     {home.write("scenario.json", scenario.dump()), record});
  ASSERT_TRUE(peer.started());
  // The datagrams the server took, and whether each was a well-formed state
  // with the offer's token.
  const auto datagrams = [&] {
    std::vector<json> out;
    for (json& j : record_lines(record))
      if (j.value("kind", "") == "udp") out.push_back(std::move(j));
    return out;
  };
  const std::string shot = testing_support::build_dir() + "/race_window.bmp";
  std::remove(shot.c_str());
  bool shot_ok = false;
  const std::string joined = "RACE JOINED - fly the rings!";
  Watch_Result r = fly(home, std::string("1 key b\n") + kBackstop, {"--connect=" + peer.address(), "--player=Ann"},
                       [&](std::string_view err) {
                         if (!has_toast(err, joined)) return false;
                         // Twenty states answered: the other racer's entry
                         // has long come in.
                         if (datagrams().size() < 20) return false;
                         shot_ok = screenshot(shot);
                         return true;
                       },
                       "twenty race states after the join");
  const std::vector<std::string> toasts = toasts_of(r.err);
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), joined), 1) << r.err;
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "COLLISION LIVE - mind the rocks"), 1) << r.err;
  EXPECT_EQ(r.err.find("race: bad offer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("udp: "), std::string::npos) << r.err;

  // One join from the one key press; every datagram a state from one port.
  int joins = 0;
  for (const json& j : record_lines(record)) {
    const json m = json::parse(j.value("text", ""), nullptr, false);
    joins += m.is_object() && m.value("t", "") == "race_join";
  }
  EXPECT_EQ(joins, 1);
  const std::vector<json> udp = datagrams();
  ASSERT_GE(udp.size(), 20u);
  for (const json& d : udp) {
    EXPECT_TRUE(d.value("valid", false)) << d.dump();
    EXPECT_EQ(d.value("len", 0), 53) << d.dump();
    EXPECT_EQ(d.value("port", 0), udp.front().value("port", -1)) << d.dump();
  }

  // Nothing steered: the ship stayed at the spawn, now the race's origin.
  Pose pose;
  ASSERT_TRUE(final_pose(r.err, pose)) << r.err;
  EXPECT_NEAR(pose.p[0], 5.0e13, 1000.0) << r.err;
  EXPECT_NEAR(pose.p[1], 300000.0, 1000.0) << r.err;
  EXPECT_NEAR(pose.p[2], 2500000.0, 1000.0) << r.err;

  ASSERT_TRUE(shot_ok) << "no screenshot at " << shot;
  SDL_Surface* pic = load_screenshot(shot);
  ASSERT_NE(pic, nullptr);
  // Where the cockpit camera (0.9 m above the ship's centre, 65 degrees over
  // 720 rows) puts a point given from the race origin; the window is centred
  // on the screen.
  const double focal = 360.0 / std::tan(32.5 * M_PI / 180.0);
  const int x0 = (pic->w - 1280) / 2, y0 = (pic->h - 720) / 2;
  struct Px {
    int x, y;
  };
  const auto at = [&](double x, double y, double z) {
    return Px{x0 + 640 + int(std::lround(focal * x / -z)), y0 + 360 - int(std::lround(focal * (y - 0.9) / -z))};
  };
  const auto share = [&](Px c, int half, const std::function<bool(Rgb_Px)>& hit) {
    return canvas_share(pic, c.x - x0 - half, c.x - x0 + half, c.y - y0 - half, c.y - y0 + half, hit);
  };
  const auto green = [](Rgb_Px c) { return c.g > 120 && c.g > c.r + 40 && c.g > c.b + 40; };
  const auto blue = [](Rgb_Px c) { return c.b > 100 && c.b > c.r + 40; };
  // The next ring's beads (7 m across) at its left, right and top; the
  // ring's empty middle above the sight holds none of its green.
  struct Bead {
    const char* where;
    double x, y;
  };
  for (const Bead& b : {Bead{"left", -12, 0}, Bead{"right", 12, 0}, Bead{"top", 0, 12}}) {
    SCOPED_TRACE(std::string("next ring, ") + b.where);
    const double g = share(at(b.x, b.y, -80), 8, green);
    std::printf("race: next ring %s bead green share %.3f\n", b.where, g);
    EXPECT_GE(g, 0.5);
  }
  EXPECT_LE(share(at(0, 6, -80), 8, green), 0.02);
  // The later ring's smaller, blue beads (5 m across, 240 m out).
  for (const Bead& b : {Bead{"left", -75, 40}, Bead{"right", -45, 40}, Bead{"top", -60, 55}}) {
    SCOPED_TRACE(std::string("later ring, ") + b.where);
    const double bl = share(at(b.x, b.y, -240), 3, blue);
    std::printf("race: later ring %s bead blue share %.3f\n", b.where, bl);
    EXPECT_GE(bl, 0.4);
  }
  // The other racer: lit where it stands, nothing as bright in the sky above.
  const Px racer = at(20, 0, -60);
  const Box_Light hull = box_light(pic, racer.x, racer.y, 24, 12, 60);
  const Box_Light sky = box_light(pic, racer.x, racer.y - 60, 24, 12, 60);
  std::printf("race: other racer at (%d, %d): %d lit, peak %d; sky above %d lit\n", racer.x - x0, racer.y - y0,
              hull.lit, hull.peak, sky.lit);
  EXPECT_GE(hull.lit, 40);
  EXPECT_GE(hull.peak, 70);
  EXPECT_LE(sky.lit, 4) << "stars only";
  SDL_FreeSurface(pic);
}

}  // namespace game_window_test
}  // namespace
