// The pilot's key commands against a loaded system, online through a socket
// pair whose far end reads back every message the commands send, and
// offline. Keys go straight to key_command unless the test is about the
// event step itself.
#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_globals.h"
#include "core/core_colour.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/game_draw.h"
#include "game/game_map.h"
#include "game/game_shell.h"
#include "session/session_world.h"
#include "view/cockpit.h"
#include "ui/status_panel.h"
#include "ui/map_chart.h"
#include "world/galaxy.h"
#include "game_session.h"
#include "link_test_support.h"
#include "test_support.h"
#include "net/net_link.h"
#include "net/net_remote.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_keys_test {

using json = nlohmann::json;
using testing_support::inbox_push;
using testing_support::Ws_Test_Peer;

namespace {

// Body order: Sol (star), Aster, Pebble (its moon), Port (station), two
// gates, two machine sites, two facilities, a pad on Aster.
json system_json() {
  return json::parse(R"({"schema":1,"name":"Keyston","discovered_by":"bob",
    "star":{"name":"Sol","radius_m":7e8,"color":[1,1,1]},
    "planets":[{"name":"Aster","type":"rock","orbit_m":1e11,"radius_m":6e6,"color":[1,1,1],
                "moons":[{"name":"Pebble","orbit_m":2e7,"radius_m":1e6,"color":[1,1,1]}]}],
    "stations":[{"id":"st-1","name":"Port","pos_m":[2e11,0,0]}],
    "gates":[{"to_system":"sys-far","to_name":"Far","pos_m":[-5e11,0,0]},
             {"to_system":"sys-near","to_name":"Near","pos_m":[2e11,0,4e9]}],
    "machine_sites":[{"id":"ms-1","kind":"depot","pos_m":[3e11,0,0],"state":"standing"},
                     {"id":"ms-2","kind":"forge","pos_m":[3e11,0,1e6],"state":"standing"}],
    "facilities":[{"id":"fac-1","name":"Dig","kind":"mine","pos_m":[4e11,0,0]},
                  {"id":"fac-2","name":"Vault","kind":"vault","pos_m":[4e11,0,1e6],"sealed":true}],
    "pads":[{"id":"pad-1","name":"Aster Pad","planet":0,"lat_rad":0.1,"lon_rad":0.2,"radius_m":40}]})");
}

enum Body : int64_t { kSol, kAster, kPebble, kPort, kGateFar, kGateNear, kSite1, kSite2, kDig, kVault, kPad };

// SDL's scancode for a letter or digit key, and its keycode.
SDL_Scancode scancode_of(char c) {
  if (c >= 'a' && c <= 'z') return SDL_Scancode(SDL_SCANCODE_A + (c - 'a'));
  if (c >= '1' && c <= '9') return SDL_Scancode(SDL_SCANCODE_1 + (c - '1'));
  return SDL_SCANCODE_UNKNOWN;
}

struct Toast_Seen {
  std::string text;
  uint32_t colour;
  bool operator==(const Toast_Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Toast_Seen& t) { return o << '"' << t.text << "\" " << std::hex << t.colour; }

// One run of the game with the system loaded, online through a socket pair.
struct Game_Run : testing_support::Peer_Session {
  void start(const json& manifest = system_json()) {
    enter_system("sys-keys", manifest);
    g.session.run.events.clear();
    g.session.connection.link.raised.toasts.clear();
  }
  void key(char c) { key_command(g, scancode_of(c), c); }
  void key(SDL_Scancode sc, SDL_Keycode k) { key_command(g, sc, k); }
  // The toasts raised by the commands since the last call.
  std::vector<Toast_Seen> toasts() {
    std::vector<Toast_Seen> out;
    for (const Flight_Toast& t : g.session.run.events.toasts) out.push_back({t.text, t.colour});
    g.session.run.events.toasts.clear();
    return out;
  }
  System_Scene& scene() { return *g.session.run.scenes.scene; }
  Scene_Body& body(int64_t i) { return scene().bodies[size_t(i)]; }
  // The ship `off` metres from a body.
  void ship_at(int64_t b, Vec3d off) { g.session.run.flight.ship.position = scene_place(body(b).position, off); }
  // Another pilot `off` metres from the ship, shown there: the keys read the
  // poses the last frame worked out, so they are worked out here as a frame
  // would.
  void other_ship(const std::string& id, const std::string& name, Vec3d off) {
    Ws_Ship_Snap s;
    s.id = id;
    s.name = name;
    const Vec3i p = scene_place(g.session.run.flight.ship.position, off);
    s.p = Vec3d{double(p.x) / 1000, double(p.y) / 1000, double(p.z) / 1000};
    s.q = Quat{};
    link_apply_snapshot(g.session.connection.link, s, g.timing.frame_time);
    world_remote_poses(g.session.connection, g.session.run.scenes, g.timing.frame_time);
  }
};

}  // namespace

class Keys : public testing_support::Game_Session_Test {};

TEST_F(Keys, TheBodiesAreWhereTheTestsExpectThem) {
  Game_Run x;
  x.start();
  const Body_Kind kinds[] = {Body_Kind::Star,         Body_Kind::Planet,       Body_Kind::Moon,
                             Body_Kind::Station,      Body_Kind::Gate,         Body_Kind::Gate,
                             Body_Kind::Machine_Site, Body_Kind::Machine_Site, Body_Kind::Facility,
                             Body_Kind::Facility,     Body_Kind::Pad};
  ASSERT_EQ(x.scene().bodies.size(), std::size(kinds));
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(x.scene().bodies[i].kind, kinds[i]) << i;
}

// G sends dock or undock by the docked flag, online with the cruise drive off.
TEST_F(Keys, DockKeySendsDockOrUndock) {
  Game_Run x;
  x.start();
  struct Row {
    bool docked;
    Cruise_Phase phase;
    bool online;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {false, Cruise_Phase::Off, true, {R"({"t":"dock"})"}},
      {true, Cruise_Phase::Off, true, {R"({"t":"undock"})"}},
      {false, Cruise_Phase::Charging, true, {}},
      {false, Cruise_Phase::Cruising, true, {}},
      {true, Cruise_Phase::Off, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.docked << int(r.phase) << r.online);
    x.g.session.connection.link.system.docked = r.docked;
    x.g.session.run.flight.cruise.phase = r.phase;
    x.g.session.connection.link.conn.ws.active = r.online;
    x.key('g');
    x.g.session.connection.link.conn.ws.active = true;
    EXPECT_EQ(x.sent(), r.want);
    EXPECT_TRUE(x.toasts().empty());
  }
}

// J asks for the nearest gate's system at any distance, also with the map open
// (nothing on the map is selected, so it falls through to the nearest gate).
TEST_F(Keys, JumpKeyAsksForTheNearestGatesSystem) {
  Game_Run x;
  x.start();
  struct Row {
    int64_t near_body;
    Vec3d off;
    bool map_open;
    bool online;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {kPort, {0, 0, 5000}, false, true, {R"({"t":"jump","to":"sys-near"})"}},  // 4e9 m from the gate
      {kPort, {0, 0, 5000}, true, true, {R"({"t":"jump","to":"sys-near"})"}},
      {kGateFar, {1e9, 0, 0}, false, true, {R"({"t":"jump","to":"sys-far"})"}},
      {kPort, {0, 0, 5000}, false, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.near_body);
    x.ship_at(r.near_body, r.off);
    x.g.map_open = r.map_open;
    x.g.session.connection.link.conn.ws.active = r.online;
    x.key('j');
    x.g.session.connection.link.conn.ws.active = true;
    EXPECT_EQ(x.sent(), r.want);
    EXPECT_EQ(x.g.map_open, r.map_open);
  }
}

// K attacks the targeted pilot when within 20 km, else the nearest one.
TEST_F(Keys, AttackKeyPrefersTheTargetedPilotInRange) {
  struct Row {
    const char* what;
    double targeted_km, other_km;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"targeted out of range", 25, 5, {R"({"t":"attack","victim":"p-other"})"}},
      {"targeted in range", 15, 5, {R"({"t":"attack","victim":"p-target"})"}},
      {"both out of range", 25, 21, {}},
      {"targeted just inside", 19.9, 30, {R"({"t":"attack","victim":"p-target"})"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Game_Run x;
    x.start();
    x.ship_at(kPort, {0, 0, 3e6});  // far from every site
    x.other_ship("p-other", "Bo", {r.other_km * 1000, 0, 0});
    x.other_ship("p-target", "Ana", {0, r.targeted_km * 1000, 0});
    x.g.keys.target_name = "Ana";
    x.key('k');
    EXPECT_EQ(x.sent(), r.want);
  }
}

// The targeted site decides alone: rubble, scaffolding and distance each
// answer with a toast and no message; untargeted, the nearest standing site
// in range is attacked. A pilot in range is attacked in the same press.
TEST_F(Keys, AttackKeyOnMachineSites) {
  const uint32_t violet = rgba_pack(200, 150, 255);
  struct Row {
    const char* target_site;
    const char* site1_state;
    double site1_km;  // ms-2 stands 1000 km beyond it
    bool pilot_near;
    std::vector<std::string> want;
    std::vector<Toast_Seen> toasts;
  };
  const Row rows[] = {
      {"ms-1", "destroyed", 5, true, {R"({"t":"attack","victim":"p-1"})"},
       {{"TARGET: already rubble - the swarm has not found it yet", violet}}},
      {"ms-1", "destroyed", 5, false, {}, {{"TARGET: already rubble - the swarm has not found it yet", violet}}},
      {"ms-1", "rebuilding", 5, false, {}, {{"TARGET: scaffolding - hit the SWARM to slow the work", violet}}},
      {"ms-1", "standing", 20, false, {}, {{"TARGET: out of range - close to 20 km", violet}}},
      {"ms-1", "standing", 19.5, false, {R"({"t":"site_attack","to":"ms-1"})"}, {}},
      {"", "standing", 10, false, {R"({"t":"site_attack","to":"ms-1"})"}, {}},
      {"", "destroyed", 10, false, {}, {}},
      {"ms-2", "standing", 10, false, {}, {{"TARGET: out of range - close to 20 km", violet}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.target_site << " " << r.site1_state << " " << r.site1_km);
    Game_Run x;
    x.start();
    x.body(kSite1).site_state = r.site1_state;
    x.ship_at(kSite1, {0, 0, -r.site1_km * 1000});
    if (r.pilot_near) x.other_ship("p-1", "Ana", {100, 0, 0});
    x.g.keys.target_site = r.target_site;
    x.key('k');
    EXPECT_EQ(x.sent(), r.want);
    EXPECT_EQ(x.toasts(), r.toasts);
  }
}

TEST_F(Keys, AttackNeedsTheLinkAndTheCruiseDriveOff) {
  Game_Run x;
  x.start();
  x.ship_at(kSite1, {0, 0, 1000});
  x.other_ship("p-1", "Ana", {100, 0, 0});
  x.g.session.run.flight.cruise.phase = Cruise_Phase::Charging;
  x.key('k');
  x.g.session.run.flight.cruise.phase = Cruise_Phase::Off;
  x.g.session.connection.link.conn.ws.active = false;
  x.key('k');
  x.g.session.connection.link.conn.ws.active = true;
  EXPECT_TRUE(x.sent().empty());
  x.key('k');
  EXPECT_EQ(x.sent(), (std::vector<std::string>{R"({"t":"attack","victim":"p-1"})",
                                                R"({"t":"site_attack","to":"ms-1"})"}));
}

// Tab walks the pilots in the link's order, then the sites, and round again.
TEST_F(Keys, TabCyclesShipsThenSites) {
  Game_Run x;
  json m = system_json();
  m["machine_sites"].erase(1);
  x.start(m);
  x.other_ship("p-1", "Ana", {1000, 0, 0});
  x.other_ship("p-2", "Bo", {2000, 0, 0});
  const Scene_Body& site = x.body(kSite1);
  const uint32_t red = rgba_pack(255, 120, 100), violet = rgba_pack(200, 150, 255);
  struct Step {
    std::string name, site;
    uint32_t colour;
  };
  const Step steps[] = {{"Ana", "", red}, {"Bo", "", red}, {site.name, "ms-1", violet}, {"Ana", "", red}};
  for (const Step& s : steps) {
    x.key(SDL_SCANCODE_TAB, SDLK_TAB);
    EXPECT_EQ(x.g.keys.target_name, s.name);
    EXPECT_EQ(x.g.keys.target_site, s.site);
    EXPECT_EQ(x.toasts(), (std::vector<Toast_Seen>{{"TARGET: " + s.name, s.colour}}));
  }
  EXPECT_TRUE(x.sent().empty());
  // Offline nothing changes.
  x.g.session.connection.link.conn.ws.active = false;
  x.key(SDL_SCANCODE_TAB, SDLK_TAB);
  x.g.session.connection.link.conn.ws.active = true;
  EXPECT_EQ(x.g.keys.target_name, "Ana");
  EXPECT_TRUE(x.toasts().empty());
}

// N steps to the next star, planet, station, gate, facility or machine site,
// passing over moons and pads, and wraps round.
TEST_F(Keys, NavCycleSkipsMoonsAndPads) {
  Game_Run x;
  x.start();
  const int64_t order[] = {kSol, kAster, kPort, kGateFar, kGateNear, kSite1, kSite2, kDig, kVault, kSol};
  for (int64_t want : order) {
    x.key('n');
    EXPECT_EQ(x.g.session.run.flight.cruise.target, want);
    EXPECT_EQ(x.toasts(), (std::vector<Toast_Seen>{{"NAV SET: " + x.body(want).name, rgba_pack(150, 200, 240)}}));
  }
  // From a moon the next eligible body after it.
  x.g.session.run.flight.cruise.target = kPebble;
  x.key('n');
  EXPECT_EQ(x.g.session.run.flight.cruise.target, kPort);
}

TEST_F(Keys, NavCycleWithTheOnlyEligibleBodyTargetedDoesNothing) {
  Game_Run x;
  x.start(json::parse(R"({"schema":1,"name":"Lone","star":{"name":"Lone","radius_m":7e8,"color":[1,1,1]},
                         "belts":[{"orbit_m":1e11,"width_m":1e9,"seed":7,"count":20}]})"));
  ASSERT_EQ(x.scene().bodies.size(), 1u);
  ASSERT_FALSE(x.scene().belt_rocks.empty());
  x.key('n');
  EXPECT_EQ(x.g.session.run.flight.cruise.target, 0);
  EXPECT_EQ(x.toasts().size(), 1u);
  x.key('n');
  EXPECT_EQ(x.g.session.run.flight.cruise.target, 0);
  EXPECT_TRUE(x.toasts().empty());
}

// A rebound action keeps its default key while no other action owns it; the
// key it was bound to runs it, first in the action order.
TEST_F(Keys, CruiseKeyAfterRebinding) {
  struct Row {
    const char* what;
    uint32_t cruise_scancode;
    char press;
    bool charging;
    size_t messages;
  };
  const Row rows[] = {
      {"default", SDL_SCANCODE_C, 'c', true, 0},
      {"rebound to F5, C pressed", SDL_SCANCODE_F5, 'c', true, 0},
      {"rebound to K, K pressed", SDL_SCANCODE_K, 'k', true, 0},
      {"rebound to K, C pressed", SDL_SCANCODE_K, 'c', true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Game_Run x;
    x.start();
    x.ship_at(kSite1, {0, 0, 1000});  // a standing site in range: Attack would send
    x.g.settings.keys[int(Action::Cruise)] = r.cruise_scancode;
    x.key(r.press);
    EXPECT_EQ(x.g.session.run.flight.cruise.phase == Cruise_Phase::Charging, r.charging);
    EXPECT_EQ(x.sent().size(), r.messages);
  }
}

TEST_F(Keys, ThrottleKeys) {
  Game_Run x;
  x.start();
  const std::pair<char, float> rows[] = {{'1', 1.0f}, {'3', 0.5f}, {'2', 0.75f}, {'4', 0.25f}, {'5', 0.0f}};
  for (auto [k, want] : rows) {
    x.key(k);
    EXPECT_EQ(x.g.session.run.flight.throttle, want) << k;
  }
}

// Each switch flips and says so (or silently, for assist and view); the gear
// also plays the Dock effect at 0.4.
TEST_F(Keys, SwitchesAndTheirToasts) {
  Game_Run x;
  x.start();
  x.g.session.run.flight.land.gear_down = false;  // (the spawn beside the station lowered it)
  const uint32_t blue = rgba_pack(150, 180, 220);
  struct Row {
    char key;
    std::function<bool(const Game&)> state;
    bool after;
    std::vector<Toast_Seen> toasts;
  };
  const Row rows[] = {
      {'l', [](const Game& g) { return g.session.run.flight.land.gear_down; }, true, {{"GEAR DOWN", rgba_pack(150, 220, 150)}}},
      {'l', [](const Game& g) { return g.session.run.flight.land.gear_down; }, false, {{"GEAR UP", rgba_pack(200, 200, 210)}}},
      {'o', [](const Game& g) { return g.scene_views.orbit_lines; }, false, {{"ORBIT LINES OFF", blue}}},
      {'o', [](const Game& g) { return g.scene_views.orbit_lines; }, true, {{"ORBIT LINES ON", blue}}},
      {'i', [](const Game& g) { return g.keys.locators; }, true, {{"LOCATORS ON - point to name", blue}}},
      {'i', [](const Game& g) { return g.keys.locators; }, false, {{"LOCATORS OFF", blue}}},
      {'z', [](const Game& g) { return g.session.run.flight.assist; }, false, {}},
      {'z', [](const Game& g) { return g.session.run.flight.assist; }, true, {}},
      {'v', [](const Game& g) { return g.view.external; }, true, {}},
      {'v', [](const Game& g) { return g.view.external; }, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    x.g.session.run.events.sounds.clear();
    x.key(r.key);
    EXPECT_EQ(r.state(x.g), r.after);
    EXPECT_EQ(x.toasts(), r.toasts);
    if (r.key == 'l') {
      ASSERT_EQ(x.g.session.run.events.sounds.size(), 1u);
      EXPECT_EQ(x.g.session.run.events.sounds[0].sfx, Sfx::Dock);
      EXPECT_EQ(x.g.session.run.events.sounds[0].volume, 0.4f);
    }
  }
  EXPECT_TRUE(x.sent().empty());
}

TEST_F(Keys, RaceInteractAndTransitAbort) {
  struct Row {
    const char* what;
    std::function<void(Game_Run&)> setup;
    SDL_Scancode sc;
    SDL_Keycode key;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"race", [](Game_Run&) {}, SDL_SCANCODE_B, SDLK_b, {R"({"t":"race_join"})"}},
      {"race docked", [](Game_Run& x) { x.g.session.connection.link.system.docked = true; }, SDL_SCANCODE_B, SDLK_b, {}},
      {"race cruising", [](Game_Run& x) { x.g.session.run.flight.cruise.phase = Cruise_Phase::Cruising; }, SDL_SCANCODE_B, SDLK_b, {}},
      {"dive facility", [](Game_Run& x) { x.ship_at(kDig, {0, 0, 14000}); }, SDL_SCANCODE_RETURN, SDLK_RETURN,
       {R"({"t":"dive_join","to":"fac-1"})"}},
      {"sealed facility", [](Game_Run& x) { x.ship_at(kVault, {0, 0, 3000}); }, SDL_SCANCODE_RETURN, SDLK_RETURN,
       {R"({"t":"ghost_join","to":"fac-2"})"}},
      {"facility too far", [](Game_Run& x) { x.ship_at(kDig, {0, 0, -15100}); }, SDL_SCANCODE_RETURN, SDLK_RETURN, {}},
      {"facility docked", [](Game_Run& x) { x.ship_at(kDig, {0, 0, 100}), x.g.session.connection.link.system.docked = true; },
       SDL_SCANCODE_RETURN, SDLK_RETURN, {}},
      {"abort in transit", [](Game_Run& x) { x.g.session.connection.link.told.has_transit = true; }, SDL_SCANCODE_X, SDLK_x,
       {R"({"t":"jump_abort"})"}},
      {"abort without transit", [](Game_Run&) {}, SDL_SCANCODE_X, SDLK_x, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Game_Run x;
    x.start();
    r.setup(x);
    x.key(r.sc, r.key);
    EXPECT_EQ(x.sent(), r.want);
  }
}

// The map opens and closes with a scene, but not while docked online.
TEST_F(Keys, MapKeyTogglesTheMap) {
  Game_Run x;
  x.start();
  x.key('m');
  EXPECT_TRUE(x.g.map_open);
  x.key('m');
  EXPECT_FALSE(x.g.map_open);
  x.g.session.connection.link.system.docked = true;
  x.key('m');
  EXPECT_FALSE(x.g.map_open);
}

// "t" puts the ship on the star side of the next body, max(4 R, 2500 m) out
// and 0.6 R up, facing it, at rest; the star itself is approached along +z.
TEST_F(Keys, DebugJumpPlacesTheShipBesideTheNextBody) {
  Game_Run x;
  x.start();
  x.g.session.run.flight.ship.velocity = Vec3{5, 6, 7};
  x.g.session.run.flight.ship.angular_velocity = Vec3{1, 2, 3};
  x.g.session.run.flight.land.landed = true;
  x.g.session.run.flight.lock.reference = kAster;
  for (int64_t i : {kSol, kAster, kPebble, kPort}) {
    SCOPED_TRACE(i);
    x.key('t');
    EXPECT_EQ(x.g.keys.debug_body, i);
    const Scene_Body& b = x.body(i);
    const double r = std::max(4.0 * b.radius, 2500.0);
    const Ship_State& s = x.g.session.run.flight.ship;
    const Vec3d off = m_between(b.position, s.position);
    // On the line toward the star (along +z for the star), raised by 0.6 R.
    const Vec3d toward = i == kSol ? Vec3d{0, 0, 1} : normalize(m_between(b.position, x.scene().star_position));
    const Vec3d flat = off - Vec3d{0, 0.6 * b.radius, 0};
    EXPECT_NEAR(length(flat), r, 0.01);
    EXPECT_NEAR(dot(normalize(flat), toward), 1.0, 1e-9);
    // Facing the body.
    const Vec3 nose = rotate(s.orientation, Vec3{0, 0, -1});
    EXPECT_NEAR(dot(to_f64(nose), normalize(off * -1.0)), 1.0, 1e-5);
    EXPECT_EQ(s.velocity, Vec3{});
    EXPECT_EQ(s.angular_velocity, Vec3{});
    EXPECT_EQ(s.remainder, Vec3{});
    EXPECT_FALSE(x.g.session.run.flight.land.landed);
    EXPECT_EQ(x.g.session.run.flight.lock.reference, -1);
  }
  // The star is 2.8e6 km across 4 radii: exactly there along +z.
  x.g.keys.debug_body = -1;
  x.key('t');
  EXPECT_EQ(x.g.session.run.flight.ship.position, scene_place(x.body(kSol).position, Vec3d{0, 0.6 * 7e8, 2.8e9}));
}

// Whatever system the reader takes, the testing key and the flight after it
// (online: gravity pulls) keep the ship's state finite and inside the world.
// A planet 1e30 m across on an orbit of 1e300 m is no such system: it is
// refused, and the key then has nothing to move the ship to.
TEST_F(Keys, DebugJumpKeepsTheShipStateFinite) {
  auto expect_sound = [](const Ship_State& s) {
    constexpr int64_t kInside = INT64_MAX / 2;
    for (const int64_t c : {s.position.x, s.position.y, s.position.z}) EXPECT_LT(std::abs(c), kInside);
    for (const float f : {s.remainder.x, s.remainder.y, s.remainder.z, s.velocity.x, s.velocity.y, s.velocity.z,
                          s.orientation.x, s.orientation.y, s.orientation.z, s.orientation.w, s.angular_velocity.x,
                          s.angular_velocity.y, s.angular_velocity.z})
      EXPECT_TRUE(std::isfinite(f));
  };
  {
    Game_Run x;
    x.peer.attach(x.g.session.connection.link);
    x.g.session.connection.link.conn.login_name = "ann";
    x.Game_Session::start();
    testing_support::Log_Capture log;
    x.push({{"t", "welcome"},
            {"system", "sys-huge"},
            {"manifest_json", R"({"schema":1,"name":"Huge","star":{"radius_m":7e8},)"
                              R"("planets":[{"name":"Big","type":"rock","orbit_m":1e300,"radius_m":1e30}]})"}});
    x.frames();
    EXPECT_FALSE(x.g.session.run.scenes.scene_live);
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"ERROR: manifest: planets[0].orbit_m 1e+300 out of range "
                                                           "(at most 1e+15 m either way)"});
    const Ship_State before = x.g.session.run.flight.ship;
    for (int i = 0; i < 2; ++i) {
      x.key('t');
      x.frames(30);
    }
    const Ship_State& s = x.g.session.run.flight.ship;
    EXPECT_EQ(s.position, before.position);
    EXPECT_EQ(s.velocity, before.velocity);
    expect_sound(s);
  }
  // Every length at its bound: the key visits each body in turn.
  Game_Run x;
  x.start(json::parse(R"({"schema":1,"name":"Wide","star":{"radius_m":1e12},
    "planets":[{"name":"Far","type":"rock","orbit_m":1e15,"ecc":0.99,"phase_rad":3.14159,"radius_m":1e12,
                "rot_hours":0.001,"tilt_rad":1,"moons":[{"name":"Wider","orbit_m":1e15,"radius_m":1e12}]},
               {"name":"Back","type":"gas","orbit_m":-1e15,"radius_m":1e12}],
    "stations":[{"name":"High","anchor":{"set":true,"planet":0,"y_off":1e15}}],
    "gates":[{"to_system":"s","pos_m":[-1e15,-1e15,-1e15]}]})"));
  const size_t bodies = x.scene().bodies.size();
  ASSERT_EQ(bodies, 6u);
  for (size_t i = 0; i < bodies; ++i) {
    SCOPED_TRACE(x.body(int64_t(i)).name);
    x.key('t');
    expect_sound(x.g.session.run.flight.ship);
    x.frames(30);
    expect_sound(x.g.session.run.flight.ship);
  }
}

// Escape opens the pause page from the event step; until it closes no flight
// command runs.
TEST_F(Keys, EscapeOpensThePausePageAndCommandsStop) {
  Game_Run x;
  x.start();
  auto push = [](SDL_Scancode sc, SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = k;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  };
  push(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  push(SDL_SCANCODE_1, SDLK_1);
  push(SDL_SCANCODE_G, SDLK_g);
  x.frame();
  EXPECT_TRUE(x.g.shell.open);
  EXPECT_EQ(x.g.session.run.flight.throttle, 0.0f);
  EXPECT_TRUE(x.sent().empty());
  // Closed again, the keys work.
  x.g.shell.open = false;
  push(SDL_SCANCODE_1, SDLK_1);
  x.frame();
  EXPECT_EQ(x.g.session.run.flight.throttle, 1.0f);
}

// F10 opens the naming prompt only in a system the pilot discovered, with the
// map closed and online.
TEST_F(Keys, F10OpensTheNamingPromptOnlyForTheDiscoverer) {
  struct Row {
    const char* discovered_by;
    bool map_open;
    bool online;
    bool opens;
  };
  const Row rows[] = {
      {"bob", false, true, false}, {"ann", false, true, true}, {"ann", true, true, false},
      {"ann", false, false, false}, {"", false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.discovered_by << r.map_open << r.online);
    Game_Run x;
    json m = system_json();
    m["discovered_by"] = r.discovered_by;
    x.start(m);
    x.g.map_open = r.map_open;
    x.g.session.connection.link.conn.ws.active = r.online;
    x.key(SDL_SCANCODE_F10, SDLK_F10);
    x.g.session.connection.link.conn.ws.active = true;
    EXPECT_EQ(x.g.keys.naming.active, r.opens);
    EXPECT_EQ(x.g.map_open, r.map_open);
    x.key(SDL_SCANCODE_RETURN, SDLK_RETURN);  // an empty name sends nothing either way
    EXPECT_TRUE(x.sent().empty());
    EXPECT_TRUE(x.toasts().empty());
  }
}

// Return sends a name of at least two bytes; the prompt closes either way.
TEST_F(Keys, NamingPromptReturnSendsTwoBytesOrMore) {
  json m = system_json();
  m["discovered_by"] = "ann";
  struct Row {
    const char* typed;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"A", {}},
      {"Al", {R"({"t":"name_system","name":"Al"})"}},
      {"Al's Rest-2", {R"({"t":"name_system","name":"Al's Rest-2"})"}},
      {"!?", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    Game_Run x;
    x.start(m);
    x.key(SDL_SCANCODE_F10, SDLK_F10);
    key_text_input(x.g, r.typed);
    x.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
    EXPECT_FALSE(x.g.keys.naming.active);
    EXPECT_EQ(x.sent(), r.want);
    EXPECT_TRUE(x.toasts().empty());
  }
}

// Only digits, letters, space, apostrophe and hyphen enter, up to 28 bytes;
// the prompt takes every key, Backspace removes one byte, Escape closes it
// without sending. Text arrives through the event step.
TEST_F(Keys, NamingPromptFiltersAndTakesEveryKey) {
  Game_Run x;
  json m = system_json();
  m["discovered_by"] = "ann";
  x.start(m);
  x.key(SDL_SCANCODE_F10, SDLK_F10);
  ASSERT_TRUE(x.g.keys.naming.active);
  auto type = [&](const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    ASSERT_LT(text.size(), sizeof e.text.text);
    std::copy(text.begin(), text.end(), e.text.text);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    x.frame();
  };
  type("N\"o\\v{a}\x01 7\xc3\xa9");
  EXPECT_EQ(x.g.keys.naming.text, "Nova 7");
  x.key('g');  // no dock: the prompt has the key
  x.key('1');
  EXPECT_EQ(x.g.session.run.flight.throttle, 0.0f);
  x.key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
  EXPECT_EQ(x.g.keys.naming.text, "Nova ");
  type("abcdefghijklmnop");  // (an SDL text event holds up to 31 bytes)
  type("qrstuvwxyz0123456789");
  EXPECT_EQ(x.g.keys.naming.text, "Nova abcdefghijklmnopqrstuvw");
  EXPECT_EQ(x.g.keys.naming.text.size(), 28u);
  x.key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  EXPECT_FALSE(x.g.keys.naming.active);
  EXPECT_FALSE(x.g.shell.open);  // Escape closed the prompt, it did not pause
  EXPECT_TRUE(x.sent().empty());
  // Closed, typed text goes nowhere and the keys are commands again.
  type("xyz");
  EXPECT_EQ(x.g.keys.naming.text, "Nova abcdefghijklmnopqrstuvw");
  x.key('g');
  EXPECT_EQ(x.sent(), std::vector<std::string>{R"({"t":"dock"})"});
}

// ---- the maps

namespace {

// The chart's selected star, as a click on the chart leaves it.
void select_star(Game& g, int32_t cx, int64_t index) {
  Chart_Selection& s = g.maps.view.chart.selected;
  s.star.cell_x = cx;
  s.star.index = index;
  s.valid = true;
}

std::string star_id(int32_t cx, int64_t index) {
  Galaxy_Star s;
  s.cell_x = cx;
  s.index = index;
  return galaxy_star_id(s);
}

// A built preview held, as after a peek answer.
void hold_preview(Game_Run& x) {
  inbox_push(x.g.session.connection.link, json{{"t", "peek"}, {"system", "sys-peek"}, {"manifest_json", system_json().dump()}}.dump());
  x.frame();
  ASSERT_NE(x.g.session.run.scenes.preview, nullptr);
}

}  // namespace

// J on the map: the chart's selected star gets a mass jump, a selected gate
// its jump, and either closes the map; a selected station, or a gate while a
// preview is shown, falls through to the nearest gate with the map left open.
TEST_F(Keys, JumpKeyOnTheMap) {
  struct Row {
    const char* what;
    bool chart;
    bool star;
    int64_t selected;
    bool preview;
    bool online;
    std::vector<std::string> want;
    bool map_after;
  };
  const std::string mass = R"({"t":"mass_jump","to":")" + star_id(3, 17) + R"("})";
  const Row rows[] = {
      {"chart star", true, true, -1, false, true, {mass}, false},
      {"chart star offline", true, true, -1, false, false, {}, true},
      {"chart without star, gate selected", true, false, kGateFar, false, true, {R"({"t":"jump","to":"sys-far"})"}, false},
      {"gate", false, false, kGateFar, false, true, {R"({"t":"jump","to":"sys-far"})"}, false},
      {"station", false, false, kPort, false, true, {R"({"t":"jump","to":"sys-near"})"}, true},
      {"gate in a preview", false, false, kGateFar, true, true, {R"({"t":"jump","to":"sys-near"})"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Game_Run x;
    x.start();
    x.ship_at(kPort, {0, 0, 5000});
    if (r.preview) hold_preview(x);
    x.sent();
    x.key('m');
    ASSERT_TRUE(x.g.map_open);
    x.g.maps.view.galaxy_mode = r.chart;
    if (r.star) select_star(x.g, 3, 17);
    x.g.maps.view.selected = r.selected;
    x.g.session.connection.link.conn.ws.active = r.online;
    x.key('j');
    x.g.session.connection.link.conn.ws.active = true;
    EXPECT_EQ(x.sent(), r.want);
    EXPECT_EQ(x.g.map_open, r.map_after);
    // A map closed by the jump let go of its preview.
    if (!r.map_after) {
      EXPECT_EQ(x.g.session.run.scenes.preview, nullptr);
    }
  }
}

// Return on the map: from a preview back to the chart (at least 180 out);
// in the chart a peek at the selected star while linked, else back to the
// system view at 34; in the system view the flight's Interact.
TEST_F(Keys, InteractKeyOnTheMap) {
  Game_Run x;
  x.start();
  hold_preview(x);
  x.key('m');
  Map3d_View& v = x.g.maps.view;
  v.distance = 50;
  v.target = Vec3{1, 2, 3};
  x.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_TRUE(v.galaxy_mode);
  EXPECT_FLOAT_EQ(v.distance, 180.0f);
  EXPECT_EQ(v.target, Vec3{});
  EXPECT_EQ(x.g.session.run.scenes.preview, nullptr);
  EXPECT_EQ(x.g.session.run.scenes.retired.size(), 1u);
  EXPECT_TRUE(x.sent().empty());

  select_star(x.g, -2, 5);
  x.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_EQ(x.sent(), std::vector<std::string>{R"({"t":"peek","to":")" + star_id(-2, 5) + R"("})"});
  EXPECT_TRUE(v.galaxy_mode);

  x.g.session.connection.link.conn.ws.active = false;  // unlinked: back to the system view
  v.distance = 300;
  x.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
  x.g.session.connection.link.conn.ws.active = true;
  EXPECT_FALSE(v.galaxy_mode);
  EXPECT_FLOAT_EQ(v.distance, 34.0f);
  EXPECT_TRUE(x.sent().empty());

  // The system view of the current scene: the dive join of the facility in reach.
  x.ship_at(kDig, {0, 0, 5000});
  x.key(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_EQ(x.sent(), std::vector<std::string>{R"({"t":"dive_join","to":"fac-1"})"});
  EXPECT_TRUE(x.g.map_open);
}

// N on the map sets the selected body as the nav target (not in a preview).
TEST_F(Keys, NavCycleOnTheMapTakesTheSelectedBody) {
  Game_Run x;
  x.start();
  x.key('m');
  x.g.maps.view.selected = kPebble;  // a moon: the map may target what N skips
  x.key('n');
  EXPECT_EQ(x.g.session.run.flight.cruise.target, kPebble);
  const std::vector<Toast_Seen> want = {{"NAV SET: Pebble", rgba_pack(150, 200, 240)}};
  EXPECT_EQ(x.toasts(), want);
}

// y opens the surface map of the map's selected planet or moon (the nav
// target follows), refuses other bodies with a toast, and closes it again; M
// and H act on it alone; u clears its waypoint.
TEST_F(Keys, SurfaceMapKeys) {
  Game_Run x;
  x.start();
  Surface_Map_View& s = x.g.maps.surface;
  x.key('y');  // map closed: nothing
  EXPECT_FALSE(s.open);
  EXPECT_TRUE(x.g.session.connection.link.raised.toasts.empty());

  x.key('m');
  x.g.maps.view.selected = kPort;
  x.key('y');
  EXPECT_FALSE(s.open);
  ASSERT_EQ(x.g.session.connection.link.raised.toasts.size(), 1u);
  EXPECT_EQ(x.g.session.connection.link.raised.toasts[0].text, "SURFACE MAP - select a planet or moon first");

  x.g.maps.view.selected = kAster;
  x.key('y');
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.body, kAster);
  EXPECT_EQ(x.g.session.run.flight.cruise.target, kAster);

  const bool lights = x.g.headlights;
  s.heading = 1.0f;
  x.key('h');
  EXPECT_EQ(s.heading, 0.0f);
  EXPECT_EQ(x.g.headlights, lights);

  s.waypoint_set = true;
  s.waypoint_body = kAster;
  x.g.session.run.flight.cruise.waypoint_set = true;
  x.g.session.connection.link.raised.toasts.clear();
  x.key('u');
  EXPECT_FALSE(s.waypoint_set);
  EXPECT_FALSE(x.g.session.run.flight.cruise.waypoint_set);
  ASSERT_EQ(x.g.session.connection.link.raised.toasts.size(), 1u);
  EXPECT_EQ(x.g.session.connection.link.raised.toasts[0].text, "WAYPOINT CLEARED");

  x.key('m');  // closes the surface map only
  EXPECT_FALSE(s.open);
  EXPECT_TRUE(x.g.map_open);
  x.key('y');
  EXPECT_TRUE(s.open);
  x.key('y');
  EXPECT_FALSE(s.open);

  // Not from the chart.
  x.g.maps.view.galaxy_mode = true;
  x.key('y');
  EXPECT_FALSE(s.open);
}

// A new system from the server closes the maps and forgets the bodies they
// named; a held preview goes with them.
TEST_F(Keys, ANewSystemClosesTheMaps) {
  Game_Run x;
  x.start();
  x.key('m');
  x.g.maps.view.selected = kAster;
  x.key('y');
  ASSERT_TRUE(x.g.maps.surface.open);
  hold_preview(x);
  x.g.maps.surface.waypoint_set = true;
  x.g.maps.surface.waypoint_body = kAster;
  inbox_push(x.g.session.connection.link, json{{"t", "jumped"}, {"system", "sys-two"}, {"manifest_json", system_json().dump()}}.dump());
  x.frame();
  EXPECT_FALSE(x.g.map_open);
  EXPECT_FALSE(x.g.maps.surface.open);
  EXPECT_FALSE(x.g.maps.surface.waypoint_set);
  EXPECT_EQ(x.g.maps.surface.body, -1);
  EXPECT_EQ(x.g.maps.view.selected, -1);
  EXPECT_EQ(x.g.session.run.scenes.preview, nullptr);
}

// A peek answer becomes the preview once; a second answer replaces it.
TEST_F(Keys, PeekAnswersBecomeThePreview) {
  Game_Run x;
  x.start();
  hold_preview(x);
  EXPECT_TRUE(x.g.session.connection.link.told.peek_manifest.empty());
  EXPECT_TRUE(x.g.session.connection.link.told.peek_system.empty());
  System_Scene* first = x.g.session.run.scenes.preview.get();
  hold_preview(x);
  EXPECT_NE(x.g.session.run.scenes.preview.get(), first);
  // A broken answer leaves no preview and is used up.
  inbox_push(x.g.session.connection.link, json{{"t", "peek"}, {"system", "sys-bad"}, {"manifest_json", "{"}}.dump());
  x.frame();
  EXPECT_EQ(x.g.session.run.scenes.preview, nullptr);
  EXPECT_TRUE(x.g.session.connection.link.told.peek_manifest.empty());
}

// An answer that names a system but carries no manifest builds nothing: the
// preview on show stays, and no manifest error is logged.
TEST_F(Keys, PeekAnswerWithoutAManifestKeepsThePreview) {
  Game_Run x;
  x.start();
  hold_preview(x);
  System_Scene* shown = x.g.session.run.scenes.preview.get();
  testing_support::Log_Capture log;
  inbox_push(x.g.session.connection.link, json{{"t", "peek"}, {"system", "sys-empty"}}.dump());
  x.frame();
  x.frame();
  EXPECT_EQ(x.g.session.run.scenes.preview.get(), shown);
  EXPECT_EQ(log.count_containing("manifest"), 0);
  for (const std::string& line : log.stderr_lines()) EXPECT_EQ(line.find("manifest"), std::string::npos) << line;
}

// The wheel goes to the open map's zoom (out past 150: the chart), to the
// surface map while it is open, and nowhere with the maps closed.
// Only motion made with a button held turns the map: a move just before the
// press, in the same frame, leaves the view as it was; a move after it turns.
TEST_F(Keys, OnlyAHeldMoveTurnsTheMap) {
  Game_Run x;
  x.start();
  x.key('m');
  auto push_move = [](int dx) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  auto push_button = [](bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  Map3d_View& v = x.g.maps.view;
  const float yaw = v.yaw;
  push_move(40);
  push_button(true);
  x.frame();
  EXPECT_EQ(v.yaw, yaw);
  push_move(40);
  x.frame();
  EXPECT_NEAR(v.yaw, yaw - 40 * 0.008f, 1e-5);
  push_button(false);
  push_move(40);
  x.frame();
  EXPECT_NEAR(v.yaw, yaw - 40 * 0.008f, 1e-5);
}

TEST_F(Keys, TheWheelZoomsTheOpenMap) {
  Game_Run x;
  x.start();
  auto wheel = [&](int steps) {
    for (int i = 0; i < std::abs(steps); ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = steps > 0 ? 1 : -1;
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    x.frame();
  };
  Map3d_View& v = x.g.maps.view;
  wheel(-3);
  EXPECT_FLOAT_EQ(v.distance, 34.0f);
  x.key('m');
  wheel(4);
  EXPECT_NEAR(v.distance, 34.0 * std::pow(0.85, 4), 1e-3);
  EXPECT_EQ(x.g.maps.zoom_steps, 0.0f);
  x.g.maps.view.selected = kAster;
  x.key('y');
  ASSERT_TRUE(x.g.maps.surface.open);
  const float before = v.distance;
  wheel(-12);
  EXPECT_EQ(v.distance, before);
  EXPECT_EQ(x.g.maps.surface_wheel, -12.0f);  // taken by the surface map's next drawn frame
  x.key('y');
  wheel(-16);
  EXPECT_TRUE(v.galaxy_mode);
}

// The keys the hints name are the keys bound now: the default texts for the
// default bindings; a rebound action by its key's name (ENTER, TAB, SPACE and
// ESC as the texts write them); several keys run together while each is one
// character, else with slashes; a fixed key a press action has taken has no
// hint (a held action on it leaves it working).
TEST(KeyHints, FollowTheBindings) {
  const Key_Hints d = key_hints_of(settings_defaults());
  const Key_Hints want;
  EXPECT_EQ(d.nav, "N");
  EXPECT_EQ(d.cruise, "C");
  EXPECT_EQ(d.jump, "J");
  EXPECT_EQ(d.map, "M");
  EXPECT_EQ(d.interact, "ENTER");
  EXPECT_EQ(d.target, "TAB");
  EXPECT_EQ(d.fire, "SPACE");
  EXPECT_EQ(d.move, "WSADRF");
  EXPECT_EQ(d.roll, "QE");
  EXPECT_EQ(d.assist, "Z");
  EXPECT_EQ(d.brake, "X");
  EXPECT_EQ(d.view, "V");
  EXPECT_EQ(d.lights, "H");
  for (const Key_Hints* k : {&d, &want}) {
    EXPECT_TRUE(k->tour && k->clear && k->surface && k->abort && k->damage && k->menu);
  }

  Settings s = settings_defaults();
  s.keys[int(Action::Cruise)] = SDL_SCANCODE_KP_ENTER;
  s.keys[int(Action::Nav_Cycle)] = SDL_SCANCODE_RETURN;
  s.keys[int(Action::Interact)] = SDL_SCANCODE_F;
  s.keys[int(Action::Thrust_Down)] = SDL_SCANCODE_PAGEDOWN;
  s.keys[int(Action::Roll_Left)] = SDL_SCANCODE_O;
  s.keys[int(Action::Fire)] = SDL_SCANCODE_TAB;
  s.keys[int(Action::Target_Cycle)] = SDL_SCANCODE_SPACE;
  s.keys[int(Action::Gear)] = SDL_SCANCODE_T;    // the tour key taken
  s.keys[int(Action::Jump)] = SDL_SCANCODE_Y;    // the surface-map key taken
  s.keys[int(Action::Brake)] = SDL_SCANCODE_U;   // a held action: u still clears
  s.keys[int(Action::Dock)] = SDL_SCANCODE_X;    // the jump abort taken
  s.keys[int(Action::Sensor)] = SDL_SCANCODE_F2;  // one of the damage keys
  s.keys[int(Action::View)] = SDL_SCANCODE_ESCAPE;
  const Key_Hints k = key_hints_of(s);
  EXPECT_EQ(k.cruise, "Keypad Enter");
  EXPECT_EQ(k.nav, "ENTER");
  EXPECT_EQ(k.interact, "F");
  EXPECT_EQ(k.move, "W/S/A/D/R/PageDown");
  EXPECT_EQ(k.roll, "OE");
  EXPECT_EQ(k.fire, "TAB");
  EXPECT_EQ(k.target, "SPACE");
  EXPECT_EQ(k.jump, "Y");
  EXPECT_EQ(k.brake, "U");
  EXPECT_EQ(k.view, "ESC");
  EXPECT_FALSE(k.tour);
  EXPECT_TRUE(k.clear);
  EXPECT_FALSE(k.surface);
  EXPECT_FALSE(k.abort);
  EXPECT_FALSE(k.damage);
  EXPECT_FALSE(k.menu);
}

// The station lists' keys the hints name: a pair is left out once a press
// action has taken either of its keys (the key-down then never reaches the
// lists); a held action on one leaves it working.
TEST(KeyHints, ListKeysLeaveOutAPairAPressActionTook) {
  EXPECT_EQ(key_hints_of(settings_defaults()).list_keys, "UP/DOWN PGUP/PGDN HOME/END");
  const struct {
    Action action;
    SDL_Scancode key;
    const char* want;
  } cases[] = {
      {Action::Cruise, SDL_SCANCODE_HOME, "UP/DOWN PGUP/PGDN"},
      {Action::Map, SDL_SCANCODE_DOWN, "PGUP/PGDN HOME/END"},
      {Action::Thrust_Down, SDL_SCANCODE_PAGEDOWN, "UP/DOWN PGUP/PGDN HOME/END"},
  };
  for (const auto& c : cases) {
    Settings s = settings_defaults();
    s.keys[int(c.action)] = c.key;
    EXPECT_EQ(key_hints_of(s).list_keys, c.want) << c.want;
  }
  Settings s = settings_defaults();
  for (const auto& [a, k] : {std::pair{Action::Cruise, SDL_SCANCODE_UP}, std::pair{Action::Map, SDL_SCANCODE_PAGEUP},
                             std::pair{Action::Jump, SDL_SCANCODE_END}})
    s.keys[int(a)] = k;
  EXPECT_EQ(key_hints_of(s).list_keys, "");
}

// The game hands the bound keys to every text that names one: the status
// panel's prompts, the cockpit's empty target rows, and the link's toasts.
TEST_F(Keys, TextsOfTheFrameNameTheBoundKeys) {
  Game_Run x;
  x.start();
  x.g.settings.keys[int(Action::Interact)] = SDL_SCANCODE_F;
  x.g.settings.keys[int(Action::Nav_Cycle)] = SDL_SCANCODE_KP_5;
  x.g.settings.keys[int(Action::Target_Cycle)] = SDL_SCANCODE_KP_6;
  EXPECT_EQ(game_ui_frame_input(x.g).interact_key, "F");
  Cockpit_View v;
  game_cockpit_fill(x.g, v);
  EXPECT_EQ(v.nav_key, "Keypad 5");
  EXPECT_EQ(v.target_key, "Keypad 6");
  inbox_push(x.g.session.connection.link, json{{"t", "feature_claimed"}, {"data_json", R"({"kind":"peak","won":true})"}}.dump());
  x.frame();
  const auto claimed = std::find_if(x.g.session.connection.link.raised.toasts.begin(), x.g.session.connection.link.raised.toasts.end(), [](const Toast& t) {
    return t.text.starts_with("FIRST ON THIS PEAK");
  });
  ASSERT_NE(claimed, x.g.session.connection.link.raised.toasts.end());
  EXPECT_EQ(claimed->text, "FIRST ON THIS PEAK - name it from the surface map (Keypad 5)");
}

}  // namespace game_keys_test
}  // namespace
