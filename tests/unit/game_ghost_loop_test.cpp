// A ghost run inside the frame loop: the offer taken off the link, the
// Interact key planting the transceiver, the ride stepped in place of the
// ship, the Fire key as the duel's pulse, and Dock aborting the run. Online
// through a socket pair whose far end reads back every message.
#include <gtest/gtest.h>
#include <SDL.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "core/core_colour.h"
#include "game/game_draw.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "session/session_ghost.h"
#include "link_test_support.h"
#include "net/net_link.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_ghost_loop_test {

using json = nlohmann::json;
using testing_support::inbox_push;
using testing_support::Ws_Test_Peer;

namespace {

// Sol, the station Port and the sealed facility Vault (body 2).
json system_json() {
  return json::parse(R"({"schema":1,"name":"Hush",
    "star":{"name":"Sol","radius_m":7e8,"color":[1,1,1]},
    "stations":[{"id":"st-1","name":"Port","pos_m":[2e11,0,0]}],
    "facilities":[{"id":"fac-9","name":"Vault","kind":"vault","pos_m":[2e11,0,90000],"sealed":true}]})");
}

std::string offer(int64_t roster) {
  return json{{"facility_id", "fac-9"}, {"name", "Vault"}, {"kind", "vault"}, {"seed", 77}, {"roster", roster}}
      .dump();
}

struct Ghost_Loop_Run : testing_support::Peer_Session {
  Ghost_Loop_Run() { enter_system("sys-hush", system_json()); }
  Vec3i facility() const {
    for (const Scene_Body& b : g.session.run.scenes.scene->bodies)
      if (b.id == "fac-9") return b.position;
    ADD_FAILURE() << "no facility";
    return Vec3i{};
  }
  // The offer arrives with the ship 300 m from the facility.
  void begin() {
    g.session.run.flight.ship.position = facility() + Vec3i{0, 0, 300'000};
    g.session.run.flight.ship.velocity = Vec3{};
    inbox_push(g.session.connection.link, json{{"t", "ghost"}, {"data_json", offer(4)}}.dump());
    g.session.run.flight.step_accumulator = 0;
    frame(10);
  }
  // The offer, the ride begun at once, and a duel with machine 0.
  void duel() {
    begin();
    ghost_link(g.session.activity.ghost, g.session.run.flight.ship, g.session.run.events);
    ASSERT_EQ(g.session.activity.ghost.phase, Ghost_Phase::Riding);
    duel_start(g.session.activity.ghost, 0);
  }
  void press(Action a) {
    const uint32_t sc = g.settings.keys[int(a)];
    key_command(g, sc, SDL_GetKeyFromScancode(SDL_Scancode(sc)));
  }
};

}  // namespace

class Ghost_Loop : public testing_support::Game_Session_Test {};

namespace {

// Glyphs of the duel's four lines (two colours) on the frame's screen text.
size_t duel_glyphs(const Overlay_Batch& overlay) {
  size_t n = 0;
  for (size_t q = 0; q + 6 <= overlay.text.size(); q += 6) {
    const uint8_t* c = overlay.text[q].colour;
    const uint32_t colour = rgba_pack(c[0], c[1], c[2], c[3]);
    n += colour == rgba_pack(120, 200, 255, 255) || colour == rgba_pack(140, 150, 170, 200);
  }
  return n;
}

}  // namespace

// The same with the font baked, so that texts reach the overlay.
class Ghost_Loop_Font : public testing_support::Game_Session_Font_Test {};

TEST_F(Ghost_Loop, OfferStartsTheApproachAndInteractPlantsTheTransceiver) {
  Ghost_Loop_Run x;
  x.begin();
  ASSERT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::Approach);
  EXPECT_TRUE(x.g.session.connection.link.told.ghost_view.empty());
  EXPECT_EQ(x.g.session.activity.ghost.target, x.facility());
  x.press(Action::Interact);
  EXPECT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::Planted);
  EXPECT_EQ(x.g.session.activity.ghost.transceiver, (Vec3{0, 0, 480}));
  // Planting asks the server for nothing.
  EXPECT_TRUE(x.sent().empty());
}

// Phase 3: the crawler moves under the pilot's keys, the ship does not, the
// camera rides with the crawler and the HUD's own ship view is gone.
TEST_F(Ghost_Loop, RideStepsTheCrawlerAndTheShipStays) {
  Ghost_Loop_Run x;
  x.begin();
  x.g.session.activity.ghost.phase = Ghost_Phase::Planted;
  x.g.session.run.flight.ship.position = x.facility() + Vec3i{0, 0, 2'600'000};
  x.frame(17);
  ASSERT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::Riding);
  for (Ghost_Machine& m : x.g.session.activity.ghost.machines) m.alive = false;
  x.g.script.loaded = true;
  x.g.script.held[x.g.settings.keys[int(Action::Thrust_Fwd)]] = true;
  const Ship_State before = x.g.session.run.flight.ship;
  const Vec3 ride = x.g.session.activity.ghost.ride_position;
  x.g.session.run.flight.step_accumulator = 0;
  x.frame(17);
  EXPECT_EQ(x.g.session.run.flight.input.translation.z, -1.0f);  // the key itself, no throttle
  EXPECT_LT(x.g.session.activity.ghost.ride_position.z, ride.z);
  EXPECT_EQ(x.g.session.run.flight.ship.position, before.position);
  EXPECT_EQ(x.g.session.run.flight.ship.velocity, before.velocity);
  EXPECT_FALSE(x.g.session.run.flight.flying);
  EXPECT_EQ(x.g.camera.orientation.w, x.g.session.activity.ghost.ride_rotation.w);
  EXPECT_EQ(x.g.camera.position, x.g.session.activity.ghost.target +
                                     mm_from_m(to_f64(x.g.session.activity.ghost.ride_position + Vec3{0, 0.6f, -1.2f})));
}

// Fire pressed twice before one duel step is one pulse.
TEST_F(Ghost_Loop, TwoPulsesBeforeAStepCountOnce) {
  Ghost_Loop_Run x;
  ASSERT_NO_FATAL_FAILURE(x.duel());
  x.g.session.activity.ghost.duel.window_low = -1.0f;
  x.g.session.activity.ghost.duel.window_high = 2.0f;
  x.press(Action::Fire);
  x.press(Action::Fire);
  x.g.session.run.flight.step_accumulator = 0;
  x.frame(17);
  EXPECT_EQ(x.g.session.activity.ghost.duel.hits, 1);
  EXPECT_EQ(x.g.session.activity.ghost.duel.misses, 0);
  x.frame(17);
  EXPECT_EQ(x.g.session.activity.ghost.duel.hits, 1);  // the request was used up
}

TEST_F(Ghost_Loop, DockAbortsTheRunInAnyPhase) {
  Ghost_Loop_Run x;
  x.begin();
  ASSERT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::Approach);
  x.press(Action::Dock);
  EXPECT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::None);
  EXPECT_EQ(x.sent(), std::vector<std::string>{
                          R"({"t":"ghost_result","data_json":"{\"facility\":\"fac-9\",\"outcome\":\"aborted\"}"})"});
}

// The duel's lines are the flight view's: the pause page opened over a duel
// shows without them, and closing it brings them back.
TEST_F(Ghost_Loop_Font, DuelLinesStayOffThePausePage) {
  Ghost_Loop_Run x;
  ASSERT_NO_FATAL_FAILURE(x.duel());
  x.frame(17);
  ASSERT_TRUE(x.g.session.activity.ghost.duel.active);
  EXPECT_GT(duel_glyphs(x.g.overlay), 0u);
  shell_open_pause(x.g.shell);
  x.frame(17);
  ASSERT_TRUE(x.g.session.activity.ghost.duel.active);
  EXPECT_EQ(duel_glyphs(x.g.overlay), 0u);
  shell_close(x.g.shell);
  x.frame(17);
  EXPECT_GT(duel_glyphs(x.g.overlay), 0u);
}

// On the approach the console's shield and hull bars are the run's: the
// ship's shield and its integrity out of 100 under the facility's fire.
TEST_F(Ghost_Loop, CockpitBarsShowTheApproach) {
  Ghost_Loop_Run x;
  x.g.session.connection.link.loadout.shield = 80;
  x.g.session.connection.link.loadout.dive_hull = 250;
  x.begin();
  ASSERT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::Approach);
  x.g.session.activity.ghost.shield = 12;
  x.g.session.activity.ghost.ship_integrity = 30;
  Cockpit_View v;
  game_cockpit_fill(x.g, v);
  EXPECT_EQ(v.shield, 12);
  EXPECT_EQ(v.shield_max, 80);  // the loadout's shield when the run began
  EXPECT_EQ(v.hull, 30);
  EXPECT_EQ(v.hull_max, 100);
  // Planted, still the run's; once the run is over, the loaded hull's again.
  x.press(Action::Interact);
  ASSERT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::Planted);
  game_cockpit_fill(x.g, v);
  EXPECT_EQ(v.hull, 30);
  x.press(Action::Dock);
  ASSERT_EQ(x.g.session.activity.ghost.phase, Ghost_Phase::None);
  game_cockpit_fill(x.g, v);
  EXPECT_EQ(v.shield, 80);
  EXPECT_EQ(v.hull, 250);
  EXPECT_EQ(v.hull_max, 250);
}

}  // namespace game_ghost_loop_test
}  // namespace
