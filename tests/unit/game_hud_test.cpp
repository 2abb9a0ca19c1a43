// The flight HUD as the frame loop draws it (step 29): which of its parts
// a frame shows in each state of the game, and what lasts across frames.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/game_hud.h"
#include "game_session.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_hud_test {

namespace {

// A rock planet with a moon.
constexpr const char* kManifest = testing_support::kHudManifest;

}  // namespace

// Online in that system, with the font baked so the HUD's texts reach the
// overlay's glyph list.
class Game_Hud : public testing_support::Game_Session_Font_Test {
 protected:
  void SetUp() override {
    Game_Session_Font_Test::SetUp();
    s.start();
    s.enter({{"t", "welcome"}, {"system", "sys-hud"}, {"manifest_json", kManifest}});
  }
  testing_support::Game_Session s;
};

namespace {

// Line vertices in the colours of the nav target's marker and its detour.
size_t nav_marker_vertices(const Renderer& r) {
  auto is = [](const Line_Vertex& v, const float (&c)[4]) { return std::memcmp(v.colour, c, sizeof c) == 0; };
  const float marker[4] = {1.0f, 0.78f, 0.35f, 0.9f}, detour[4] = {1.0f, 0.32f, 0.25f, 0.95f};
  size_t n = 0;
  for (const Line_Vertex& v : r.lines) n += is(v, marker) || is(v, detour);
  return n;
}

// Glyphs of the announcement's white text at the top of the screen (under
// its header, or moved off the heading tape that the ship over the planet
// shows there).
size_t banner_glyph_vertices(const Overlay_Batch& o) {
  size_t n = 0;
  for (const Text_Vertex& v : o.text) {
    const bool white = v.colour[0] == 245 && v.colour[1] == 245 && v.colour[2] == 245 && v.colour[3] == 255;
    n += white && v.pos[1] >= 0 && v.pos[1] < 250 && v.pos[0] >= 380 && v.pos[0] < 900;
  }
  return n;
}

}  // namespace

// The nav target's marker, with its surface waypoint, shows in flight and
// while docked, but not during a dive, a ghost ride or in the fitting bay
// (where the bay's camera draws).
TEST_F(Game_Hud, NavMarkersHiddenInADiveAGhostRideAndTheBay) {
  Game& g = s.g;
  g.session.run.flight.cruise.target = s.body_of(Body_Kind::Planet);
  g.session.run.flight.cruise.waypoint_set = true;
  g.session.run.flight.cruise.waypoint_lat = 0.2;
  g.session.run.flight.cruise.waypoint_lon = -0.4;
  struct Case {
    const char* what;
    bool dive;
    Ghost_Phase ghost_phase;
    bool docked, bay_open;
    bool shown;
  } cases[] = {
      {"flying", false, Ghost_Phase::None, false, false, true},
      {"docked", false, Ghost_Phase::None, true, false, true},
      {"dive", true, Ghost_Phase::None, false, false, false},
      {"ghost riding", false, Ghost_Phase::Riding, false, false, false},
      {"fitting bay", false, Ghost_Phase::None, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g.session.activity.dive.active = c.dive;
    g.session.activity.ghost.phase = c.ghost_phase;
    g.session.connection.link.system.docked = c.docked;
    g.bay.open = c.bay_open;
    g.app->renderer.lines.clear();
    game_hud_draw(g);
    EXPECT_EQ(nav_marker_vertices(g.app->renderer) > 0, c.shown);
  }
  g.session.activity.dive.active = false;
  g.session.activity.ghost.phase = Ghost_Phase::None;
  g.session.connection.link.system.docked = false;
  g.bay.open = false;
}

// The banner stays for its 20 s, long after the frame that played its
// chime, and is gone after them.
TEST_F(Game_Hud, AnnouncementBannerLastsTwentySeconds) {
  s.push({{"t", "event"}, {"kind", "announce"}, {"data_json", R"({"text":"Gate maintenance at noon"})"}});
  s.frames();
  ASSERT_EQ(s.g.session.connection.link.told.announce_text, "Gate maintenance at noon");
  const double received = s.g.session.connection.link.told.announce_until - 20;
  s.frames();
  EXPECT_FALSE(s.g.session.connection.link.raised.has_announce) << "the chime is played once";
  struct Check {
    double at;  // s after receipt
    bool drawn;
  } checks[] = {{3, true}, {19, true}, {21, false}};
  for (const Check& c : checks) {
    SCOPED_TRACE(c.at);
    s.frame(uint64_t((received + c.at - s.g.timing.frame_time) * 1000));
    ASSERT_NEAR(s.g.timing.frame_time, received + c.at, 0.002);
    EXPECT_EQ(banner_glyph_vertices(s.g.overlay) > 0, c.drawn);
  }
}

}  // namespace game_hud_test
}  // namespace
