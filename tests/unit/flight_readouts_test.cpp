// The figures a pilot reads while cruising toward a planet, followed frame by
// frame through the game loop: the status panel's SHIP and NAV rows, the
// HUD's arrival clock beside the target and the cockpit's ship name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "flight/flight_landing.h"
#include "game/dev_script.h"
#include "game/game_draw.h"
#include "game/game.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "view/cockpit.h"
#include "ui/hud_nav.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace flight_readouts_test {

using json = nlohmann::json;

namespace {

// A star and one gas planet (no terrain: its altitude is over the sphere).
std::string manifest() {
  return R"({"schema":1,"name":"Readton","star":{"radius_m":7e8,"color":[1,1,1]},)"
         R"("planets":[{"name":"Gale","type":"gas","orbit_m":1e11,"radius_m":1e7,"color":[1,1,1]}]})";
}

using Readouts = testing_support::Game_Session_Test;

// What the pilot reads in one frame.
struct Seen {
  std::string ship_row;      // the panel's SHIP value
  std::string nav_row;       // the panel's NAV value
  std::string hud_clock;     // the HUD's "ETA %02d:%02d" beside the target; empty when none
  std::string cockpit_ship;  // the name on the cockpit's panel A
};

Seen read_figures(Game& g) {
  Seen s;
  Ui_Actions act;
  Overlay_Batch overlay;
  const std::span<const Ui_Render_Command> cmds = ui_ingame_layout(game_ui_frame_input(g), act, overlay);
  std::vector<std::string> texts;
  for (const Ui_Render_Command& c : cmds)
    if (c.type == Ui_Command_Type::Text) texts.emplace_back(c.text);
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    if (texts[i] == "SHIP") s.ship_row = texts[i + 1];
    if (texts[i] == "NAV") s.nav_row = texts[i + 1];
  }
  Renderer renderer;
  std::vector<Hud_Text> hud;
  Hud_Canvas canvas{&renderer, nullptr, &hud};
  hud_approach(canvas, *g.session.run.scenes.scene, g.camera, g.session.run.flight.ship.position, g.session.run.flight.cruise, g.session.run.flight.land.gear_down,
               g.settings);
  for (const Hud_Text& t : hud)
    if (t.text.rfind("ETA ", 0) == 0) s.hud_clock = t.text;
  Cockpit_View view;
  game_cockpit_fill(g, view);
  s.cockpit_ship = cockpit_ship_name(view);
  return s;
}

}  // namespace

// Each figure is worked out afresh every frame from that frame's distance and
// cruise speed, as its own rule says. The two arrival figures are two
// different readings on purpose: the panel adds the governor's time constant
// (the time the drive takes to slow down), the HUD's clock is the distance to
// the surface at the present speed. (While the governor holds the speed at
// distance / 8 s, both read about the same from one frame to the next: the
// ship closes the same share of the distance every second.) The cockpit
// names the ship as the panel does, from the loadout that arrived.
TEST_F(Readouts, FiguresFollowTheCruiseTowardAPlanet) {
  clay_ui_init();
  testing_support::Game_Session r;
  r.start();
  r.enter({{"t", "welcome"}, {"system", "sys-read"}, {"manifest_json", manifest()}});
  r.push({{"t", "loadout"}, {"data_json", json({{"hull", "mule"}, {"hull_name", "Mule"}, {"slots", 4}}).dump()}});
  r.frames(2);
  ASSERT_FALSE(r.g.session.connection.link.raised.has_loadout);  // taken by the loop

  Game& g = r.g;
  const int64_t gale = r.body_of(Body_Kind::Planet);
  const Scene_Body& planet = r.scene().bodies[size_t(gale)];
  // 2e8 m above Gale, nose on it, cruising at full throttle.
  const Vec3d out = normalize(Vec3d{0.3, 0.2, 1.0});
  g.session.run.flight.ship.position = planet.position + mm_from_m(out * (double(planet.radius) + 2e8));
  g.session.run.flight.ship.orientation = script_aim_orientation(to_f32(-out));
  g.session.run.flight.ship.velocity = {};
  g.session.run.flight.cruise.target = gale;
  g.session.run.flight.cruise.phase = Cruise_Phase::Cruising;
  g.session.run.flight.cruise.speed = 1000;
  g.session.run.flight.throttle = 1;

  int frames = 0, both = 0;
  bool arrived = false;
  for (; frames < 4000 && !arrived; ++frames) {
    r.frame(50);
    g.session.run.flight.throttle = 1;
    arrived = g.session.run.flight.cruise.phase != Cruise_Phase::Cruising;
    if (arrived) break;
    g.session.run.flight.ship.orientation = script_aim_orientation(
        to_f32(normalize(m_between(g.session.run.flight.ship.position, r.scene().bodies[size_t(gale)].position))));
    const Seen s = read_figures(g);
    SCOPED_TRACE(testing::Message() << "frame " << frames << ": " << s.nav_row << " | " << s.hud_clock);
    ASSERT_EQ(s.ship_row.rfind("Mule  ", 0), 0u) << s.ship_row;
    ASSERT_EQ(s.cockpit_ship, "Mule");

    // This frame's figures from this frame's values.
    const Scene_Body& target = r.scene().bodies[size_t(gale)];
    const double speed = g.session.run.flight.cruise.speed;
    const double d = body_altitude(r.scene(), gale, g.session.run.flight.ship.position);
    char nav_eta[64];
    std::snprintf(nav_eta, sizeof nav_eta, "  ETA %.0fs", kCruiseDefaultTau + d / speed);
    EXPECT_NE(s.nav_row.find(nav_eta), std::string::npos) << nav_eta;
    const double surface = std::max(length(m_between(g.session.run.flight.ship.position, target.position)) - target.radius, 0.0);
    const int clock = int(surface / speed);
    char hud_eta[32];
    std::snprintf(hud_eta, sizeof hud_eta, "ETA %02d:%02d", clock / 60, clock % 60);
    if (s.hud_clock.empty()) continue;  // the target off the screen this frame
    ++both;
    EXPECT_EQ(s.hud_clock, hud_eta);
    // The two differ by the governor's time constant (each rounded its way).
    EXPECT_NEAR(kCruiseDefaultTau + surface / speed - clock, kCruiseDefaultTau, 1.0);
  }
  EXPECT_TRUE(arrived) << "still cruising after " << frames << " frames";
  EXPECT_GT(both, 100);
}

}  // namespace flight_readouts_test
}  // namespace
