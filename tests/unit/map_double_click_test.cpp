// The chart's double click through the frame loop at a frame rate far
// below the double click's window: two clicks are timed by their own
// events, whether one frame reads both or each its own. The clicks come as
// the window system gives them (its record of each button event, with the
// time the button moved, just before SDL's event) and from the developer
// script (timed by its schedule). Built alone: the window system's header
// brings its macros.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "game/game.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "test_support.h"

// Last: the window system's header defines names the game's headers use.
#include <SDL_syswm.h>

namespace {
namespace map_double_click_test {

class Map_Double_Click : public testing_support::Game_Session_Ui_Test {};

// Online in the HUD's test system, the map open on the star chart with a
// star selected.
void chart_open(testing_support::Peer_Session& s) {
  s.enter_system("sys-hud", nlohmann::json::parse(testing_support::kHudManifest));
  s.g.map_open = true;
  Map3d_View& v = s.g.maps.view;
  v.galaxy_mode = true;
  v.distance = 200;
  v.chart.selected.star.cell_x = 3;
  v.chart.selected.star.cell_y = -1;
  v.chart.selected.star.cell_z = 7;
  v.chart.selected.star.index = 12;
  v.chart.selected.label = "Far Reach";
  v.chart.selected.distance = 3.0;
  v.chart.selected.valid = true;
  s.sent();
}

// A frame of a whole second, the map's world pass included.
void slow_frame(testing_support::Peer_Session& s) {
  s.frame(1000);
  testing_support::map_world_pass(s.g);
}

size_t peeks_sent(testing_support::Peer_Session& s) {
  size_t n = 0;
  for (const std::string& t : s.sent()) n += t.rfind(R"({"t":"peek")", 0) == 0;
  return n;
}

// The window system's record of a left button event at its time `ms`, then
// SDL's event for it.
void push_button(uint32_t ms, bool down) {
  SDL_SysWMmsg msg;
  SDL_zero(msg);
  SDL_VERSION(&msg.version);
  msg.subsystem = SDL_SYSWM_X11;
  msg.msg.x11.event.xbutton.type = down ? ButtonPress : ButtonRelease;
  msg.msg.x11.event.xbutton.time = ms;
  msg.msg.x11.event.xbutton.button = 1;
  SDL_Event native{};
  native.type = SDL_SYSWMEVENT;
  native.syswm.msg = &msg;
  ASSERT_EQ(SDL_PushEvent(&native), 1) << SDL_GetError();
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}


struct Case {
  int gap_ms;       // between the two releases
  bool one_frame;   // both clicks read by one frame, else the second's release by the next
  size_t peeks;
};
constexpr Case kCases[] = {
    {400, true, 1},
    {400, false, 1},
    {500, true, 0},
    {500, false, 0},
};

std::string case_name(const Case& c) {
  return std::to_string(c.gap_ms) + " ms apart, " + (c.one_frame ? "one frame" : "two frames");
}

// The window system's clicks: its clock near its 32-bit end, so that the
// second click's time wraps past it.
TEST_F(Map_Double_Click, WindowSystemClicksPeekByTheirOwnTimesAtOneFrameASecond) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(case_name(c));
    testing_support::Peer_Session s;
    chart_open(s);
    slow_frame(s);
    const uint32_t first = 0xffffffffu - 150u, second = first + uint32_t(c.gap_ms);
    push_button(first - 60, true);
    push_button(first, false);
    push_button(second - 60, true);
    if (!c.one_frame) slow_frame(s);  // it ends with the button down again
    push_button(second, false);
    for (int i = 0; i < 3; ++i) slow_frame(s);
    EXPECT_EQ(peeks_sent(s), c.peeks);
  }
}

// The script's clicks, scheduled 0.4 or 0.5 s apart: one frame comes due
// with both, or each with one.
TEST_F(Map_Double_Click, ScriptClicksPeekByTheirScheduleAtOneFrameASecond) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(case_name(c));
    testing_support::Peer_Session s;
    chart_open(s);
    // The script starts at the frame that loads it: entries from 0.1 s on
    // come due a second later, together; one at 0 at once.
    const double at = c.one_frame ? 0.1 : 0.0;
    testing_support::Temp_Dir dir;
    s.app.script = dir.write("clicks.txt", std::to_string(at) + " click 640 360\n" +
                                               std::to_string(at + c.gap_ms / 1000.0) + " click 640 360\n");
    for (int i = 0; i < 12; ++i) slow_frame(s);
    EXPECT_EQ(peeks_sent(s), c.peeks);
  }
}

}  // namespace map_double_click_test
}  // namespace
