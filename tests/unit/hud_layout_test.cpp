// What the pilot reads in one frame, as the frame loop lays it out: every
// text of the frame (the interface, the map's and the HUD's screen texts, the
// cockpit console's world texts) stays clear of every other and inside the
// canvas; nothing is drawn over the open station window; and the answers,
// prompts and key help a pilot needs are drawn in every state they belong to.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <span>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/game_draw.h"
#include "game/game_map.h"
#include "game/game_map_pass.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "overlay_layout.h"
#include "render/renderer.h"
#include "ui/shell.h"
#include "ui/status_panel.h"
#include "ui/surface_map.h"
#include "ui/ui_clay.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace hud_layout_test {

using testing_support::Canvas_Box;
using testing_support::Drawn_Item;
using testing_support::Drawn_Text;
using testing_support::fault_list;

namespace {

// A rock planet with a moon.
constexpr const char* kManifest = testing_support::kHudManifest;

constexpr const char* kMarket =
    R"({"station":"Tellis Highport","credits":5000,"cargo_used":2,"cargo_cap":40,"lots":[)"
    R"({"commodity":"refined_ore","buy":120,"sell":100,"stock":50,"held":2},)"
    R"({"commodity":"water","buy":20,"sell":15,"stock":300,"held":0}]})";

// Long toasts, as the game raises them.
const char* const kToasts[] = {"SELL DENIED: not in hold", "BUY OK", "NAV SET: Knuckle",
                               "LOCATORS ON - point to name", "FACILITY PURGED - return to the entry beacon"};

Canvas_Box canvas_box(const Ui_Box& b) { return {b.x, b.y, b.x + b.width, b.y + b.height}; }

}  // namespace

// In flight with the interface laid out (the layout needs its glue).
class Hud_Layout : public testing_support::Game_Session_Font_Test {
 protected:
  void SetUp() override {
    Game_Session_Font_Test::SetUp();
    clay_ui_init();
  }
  void TearDown() override { clay_ui_destroy(); Game_Session_Font_Test::TearDown(); }

  // Online in the planet's system.
  void enter() {
    s.start();
    s.enter({{"t", "welcome"}, {"system", "sys-hud"}, {"manifest_json", kManifest}});
  }

  // Online and docked at the station, its market told.
  void enter_docked() {
    enter();
    s.push({{"t", "welcome"},
            {"system", "sys-hud"},
            {"manifest_json", kManifest},
            {"docked", true},
            {"dock_place", R"({"place_id":"st-0","name":"Tellis Highport","kind":"station","house":"Tellis"})"}});
    s.push({{"t", "market"}, {"data_json", kMarket}});
  }

  // 20 km over the planet, level, the moon ahead and a little to the side:
  // the instruments' full set is shown.
  void pose_over_planet() {
    const Scene_Body& planet = s.scene().bodies.at(1);
    const Scene_Body& moon = s.scene().bodies.at(2);
    const double a = 78.0 * 3.14159265358979323846 / 180.0;
    const Vec3d up{std::cos(a), std::sin(a), 0};
    Ship_State& ship = s.g.session.run.flight.ship;
    ship.position = planet.position + mm_from_m((planet.radius + 20000.0) * up);
    const Vec3d to_moon = normalize(m_between(ship.position, moon.position));
    const Vec3d right0 = normalize(cross(to_moon, up));
    const Vec3d nose = normalize(to_moon + std::tan(4.0 / 57.29578) * (right0 - cross(right0, to_moon)));
    const Vec3d right = normalize(cross(nose, up));
    ship.orientation = to_f32(quat_from_columns(right, cross(right, nose), -nose));
    ship.velocity = Vec3{};
    ship.angular_velocity = Vec3{};
  }

  void toasts(size_t n) {
    for (size_t i = 0; i < n && i < std::size(kToasts); ++i)
      link_toast(s.g.session.connection.link, s.g.timing.frame_time, 0xff96dc96u, kToasts[i]);
  }

  // One frame and the cockpit console's world texts, as the world pass
  // draws them with the frame's camera; the texts of the whole frame.
  std::vector<Drawn_Text> frame() {
    s.frame();
    Game& g = s.g;
    Render_Frame rf{};
    rf.view_proj = camera_projection(g.camera.fov_deg, g.camera.near, 1280, 720) * camera_view(g.camera.orientation);
    game_cockpit_draw(g, g.app->renderer, rf);
    return testing_support::overlay_texts(g.overlay);
  }

  // One frame with what the world pass adds to the overlay (an open map's
  // labels and quads, the cockpit console), everything it draws in the order
  // it is drawn.
  std::vector<Drawn_Item> drawn_frame() {
    s.frame();
    Game& g = s.g;
    Render_Frame rf = testing_support::map_world_pass(g);
    game_cockpit_draw(g, g.app->renderer, rf);
    return testing_support::overlay_drawn(g.overlay);
  }

  // The interface of the frame laid out once more on its own: its texts and
  // the box of the element `id`.
  std::vector<Drawn_Text> interface_texts(std::optional<Ui_Box>* box = nullptr, const char* id = "DockModal") {
    Ui_Actions acts;
    Overlay_Batch batch;
    const std::span<const Ui_Render_Command> cmds = ui_ingame_layout(game_ui_frame_input(s.g), acts, batch);
    if (box) {
      box->reset();
      for (const Ui_Render_Command& c : cmds)
        if (c.id == ui_id(id) && c.type == Ui_Command_Type::Rectangle) *box = c.box;
    }
    return testing_support::overlay_texts(batch);
  }

  static bool has(const std::vector<Drawn_Text>& texts, const std::string& text) {
    for (const Drawn_Text& t : texts)
      if (t.text == text) return true;
    return false;
  }

  // Every toast the link holds (at most five, the newest) is drawn on the
  // screen: whole on a line, or broken at blanks onto the lines below one
  // another (the column the bottom lines keep to over the console). The
  // console's COMMS panel shows them too, cut to its width; those are not
  // the toasts.
  void expect_toasts_drawn(const std::vector<Drawn_Text>& texts) {
    ASSERT_FALSE(s.g.session.connection.link.raised.toasts.empty());
    for (const Toast& t : s.g.session.connection.link.raised.toasts) {
      bool found = false;
      for (size_t i = 0; i < texts.size() && !found; ++i) {
        std::string joined;
        for (size_t k = i; k < texts.size() && !texts[k].world && joined.size() < t.text.size(); ++k) {
          if (k > i && !(texts[k].ink.y0 > texts[k - 1].ink.y0)) break;
          joined += (k > i ? " " : "") + texts[k].text;
          found = joined == t.text;
        }
      }
      EXPECT_TRUE(found) << t.text;
    }
  }

  static bool has_prefix(const std::vector<Drawn_Text>& texts, const std::string& prefix) {
    for (const Drawn_Text& t : texts)
      if (t.text.rfind(prefix, 0) == 0) return true;
    return false;
  }

  testing_support::Game_Session s;
};

// Flying over a planet in the cockpit view and outside it, with every bottom
// line in use (a broken thruster, five toasts, the key help): the console's
// texts, the instruments, the panel and the lines all keep apart and on the
// canvas, and every toast is shown.
TEST_F(Hud_Layout, FlightOverAPlanetKeepsEveryTextApart) {
  enter();
  s.frames();  // the mass lock's first update takes no time step: it locks from the next
  pose_over_planet();
  for (Thruster& t : s.g.session.run.flight.hull.thrusters) t.condition = t.name == "main_l" ? 0.0f : 1.0f;
  toasts(5);
  for (bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "outside view" : "cockpit view");
    s.g.view.external = outside;
    const std::vector<Drawn_Text> texts = frame();
    EXPECT_TRUE(has_prefix(texts, "HDG ") && has_prefix(texts, "GRIP ")) << "the instruments are up";
    expect_toasts_drawn(texts);
    const std::vector<std::string> faults = testing_support::text_layout_faults(texts);
    EXPECT_TRUE(faults.empty()) << fault_list(faults);
  }
}

// Docked at a station in the cockpit view: the window is laid over the
// console and nothing is drawn over it; the answers to the pilot's trades
// and the naming prompt (F10) are shown beside it.
TEST_F(Hud_Layout, DockedWindowStaysClearAndAnswersShowBesideIt) {
  enter_docked();
  s.frames(2);
  ASSERT_TRUE(s.g.session.connection.link.system.docked);
  s.push({{"t", "verdict"}, {"action", "buy"}, {"ok", true}});
  s.push({{"t", "verdict"}, {"action", "sell"}, {"ok", false}, {"msg", "not in hold"}});
  s.frames();
  for (bool prompt : {false, true}) {
    SCOPED_TRACE(prompt ? "naming prompt open" : "no prompt");
    s.g.keys.naming.active = prompt;
    const std::vector<Drawn_Text> texts = frame();
    std::optional<Ui_Box> window;
    const std::vector<Drawn_Text> own = interface_texts(&window);
    ASSERT_TRUE(window);
    EXPECT_TRUE(has(texts, "BUY OK"));
    EXPECT_TRUE(has(texts, "SELL DENIED: not in hold"));
    if (prompt) {
      EXPECT_TRUE(has(texts, "NAME THIS SYSTEM"));
    }
    const std::vector<Drawn_Text> others = testing_support::texts_without(texts, own);
    const std::vector<std::string> over = testing_support::texts_over(others, canvas_box(*window), "the window");
    EXPECT_TRUE(over.empty()) << fault_list(over);
    const std::vector<std::string> faults = testing_support::text_layout_faults(texts);
    EXPECT_TRUE(faults.empty()) << fault_list(faults);
  }
}

// A long announcement beside the status panel: the banner keeps off the panel
// (and off the instruments under it) and stays on the canvas.
TEST_F(Hud_Layout, AnnouncementKeepsOffThePanelAndTheInstruments) {
  enter();
  pose_over_planet();
  const std::string text = "Gate maintenance at noon - all pilots clear the relay lanes before the hour";
  s.push({{"t", "event"}, {"kind", "announce"}, {"data_json", nlohmann::json{{"text", text}}.dump()}});
  s.frames();
  const std::vector<Drawn_Text> texts = frame();
  ASSERT_TRUE(has(texts, "ANNOUNCEMENT"));
  ASSERT_TRUE(has(texts, text));
  ASSERT_TRUE(s.g.status_box);
  const std::vector<std::string> over =
      testing_support::texts_over(testing_support::texts_without(texts, interface_texts()),
                                  canvas_box(*s.g.status_box), "the status panel");
  EXPECT_TRUE(over.empty()) << fault_list(over);
  const std::vector<std::string> faults = testing_support::text_layout_faults(texts);
  EXPECT_TRUE(faults.empty()) << fault_list(faults);
}

// A surface waypoint on the far side of the nav target, seen while looking
// away from both: the edge labels of the target, the body in the way, the
// detour and the waypoint each keep a place of their own on the canvas.
TEST_F(Hud_Layout, EdgeLabelsOfAHiddenWaypointKeepApart) {
  enter();
  Game& g = s.g;
  const int64_t planet = s.body_of(Body_Kind::Planet);
  const int64_t moon = s.body_of(Body_Kind::Moon);
  g.session.run.flight.cruise.target = moon;
  g.session.run.flight.cruise.waypoint_set = true;
  // The moon's far side from a ship beyond the planet: the planet hides both.
  const Scene_Body& p = s.scene().bodies[size_t(planet)];
  const Scene_Body& m = s.scene().bodies[size_t(moon)];
  const Vec3d out = normalize(m_between(m.position, p.position));
  g.session.run.flight.ship.position = p.position + mm_from_m(out * (double(p.radius) * 3.0));
  g.session.run.flight.cruise.waypoint_lat = 0;
  g.session.run.flight.cruise.waypoint_lon = 0;
  // Facing away, a little to the side: the markers go to the canvas's edge.
  const Vec3d nose = normalize(out + Vec3d{0.2, 0.1, 0});
  const Vec3d right = normalize(cross(nose, Vec3d{0, 1, 0}));
  g.session.run.flight.ship.orientation = to_f32(quat_from_columns(right, cross(right, nose), -nose));
  for (bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "outside view" : "cockpit view");
    g.view.external = outside;
    const std::vector<Drawn_Text> texts = frame();
    EXPECT_TRUE(has_prefix(texts, "BEHIND ")) << "the planet hides the moon";
    EXPECT_TRUE(has_prefix(texts, "WAYPOINT "));
    const std::vector<std::string> faults = testing_support::text_layout_faults(texts);
    EXPECT_TRUE(faults.empty()) << fault_list(faults);
  }
}

// The game launched offline without a system (the demo scene): the key help
// tells a new pilot how to fly.
TEST_F(Hud_Layout, OfflineDemoShowsTheKeyHelp) {
  s.start(false);
  ASSERT_FALSE(s.g.session.run.scenes.scene_live);
  const std::vector<Drawn_Text> texts = frame();
  EXPECT_TRUE(has_prefix(texts, "mouse steer  WSADRF  QE roll  Z assist  X brake  V view"));
  const std::vector<std::string> faults = testing_support::text_layout_faults(texts);
  EXPECT_TRUE(faults.empty()) << fault_list(faults);
}

// Over the system map and in a dive the flight HUD is gone, but the toasts
// the pilot's actions raise are read there: beside the map's own texts, and
// over the dive's view.
TEST_F(Hud_Layout, ToastsShowOverAMapAndInADive) {
  enter();
  toasts(5);
  game_map_open(s.g.map_open);
  std::vector<Drawn_Text> texts = frame();
  expect_toasts_drawn(texts);
  std::vector<std::string> faults = testing_support::text_layout_faults(texts);
  EXPECT_TRUE(faults.empty()) << fault_list(faults);
  game_map_close(s.g.maps, s.g.map_open, s.g.session.run.scenes);

  s.g.session.activity.dive.active = true;
  s.g.session.activity.dive.name = "Deep Vault";
  s.g.session.activity.dive.hull = s.g.session.activity.dive.hull_max = 100;
  s.g.session.activity.dive.machine_count = 3;  // none destroyed: the dive goes on
  texts = frame();
  expect_toasts_drawn(texts);
  faults = testing_support::text_layout_faults(texts);
  EXPECT_TRUE(faults.empty()) << fault_list(faults);
  s.g.session.activity.dive.active = false;
}

namespace {

// The commands from the first one of an element named in `ids` to the end
// of a layout, painted on their own: what a window or page at the end of the
// layout draws. That element's box goes to `box`.
std::vector<Drawn_Item> own_items(std::span<const Ui_Render_Command> cmds, std::initializer_list<const char*> ids,
                                  std::optional<Ui_Box>& box) {
  box.reset();
  for (size_t i = 0; i < cmds.size(); ++i) {
    bool named = false;
    for (const char* id : ids) named |= cmds[i].id == ui_id(id);
    if (!named) continue;
    box = cmds[i].box;
    Overlay_Batch batch;
    clay_ui_render(cmds.subspan(i), batch);
    return testing_support::overlay_drawn(batch);
  }
  return {};
}

// A server's law state with every row the panel has for it.
nlohmann::json law_snapshot(int64_t tick) {
  const double now = double(std::time(nullptr));
  return {{"t", "snapshot"},
          {"tick", tick},
          {"law",
           {{"mode", "open"},
            {"effective_sec", 0.45},
            {"credits", 12500},
            {"security_status", -6.5},
            {"open_bounty", 4000},
            {"criminal_until", now + 300},
            {"police_eta_s", 42}}}};
}

}  // namespace

// Docked in the cockpit view with the tallest status panel a server can make
// (a ship, an active contract, the core, the law's every row): the panel
// keeps above the window's box; on every tab, in the fitting bay and with
// the system map up, the window is drawn over all the frame draws after it,
// so nothing covers it.
TEST_F(Hud_Layout, NothingIsDrawnOverTheDockedWindow) {
  enter_docked();
  s.push({{"t", "loadout"},
          {"data_json", nlohmann::json{{"hull", "mule"}, {"hull_name", "Mule"}, {"slots", 4},
                                       {"modules", {"cargo_pod"}}, {"core_frac", 0.5}, {"core_rate_mwh_h", 1.5}}
                            .dump()}});
  s.push({{"t", "contracts"},
          {"data_json", nlohmann::json{{"contracts",
                                        {{{"facility", "f-1"}, {"name", "Old Works"}, {"system", "sys-hud"},
                                          {"kind", "ghost"}, {"premium", 0.35}, {"active", true}}}}}
                            .dump()}});
  s.push(law_snapshot(1));
  s.frames(2);
  ASSERT_TRUE(s.g.session.connection.link.system.docked);
  ASSERT_TRUE(s.g.session.connection.link.told.has_law);
  toasts(3);
  s.g.view.external = false;
  s.g.session.run.flight.cruise.target = s.body_of(Body_Kind::Moon);

  struct Case {
    const char* what;
    int64_t tab;
    bool bay;
    bool map;
  } cases[] = {{"market", 0, false, false},
               {"shipyard", 1, false, false},
               {"fitting", 2, false, false},
               {"fitting bay", 2, true, false},
               {"system map", 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.g.dock_tab = c.tab;
    s.g.bay.open = c.bay;
    if (c.map) game_map_open(s.g.map_open);
    const std::vector<Drawn_Item> drawn = drawn_frame();
    std::optional<Ui_Box> window;
    Ui_Actions acts;
    Overlay_Batch again;
    const std::vector<Drawn_Item> own =
        own_items(ui_ingame_layout(game_ui_frame_input(s.g), acts, again), {"DockModal", "BayPanel"}, window);
    ASSERT_TRUE(window);
    if (!c.map && !c.bay) {
      ASSERT_TRUE(s.g.status_box);
      EXPECT_LE(s.g.status_box->y + s.g.status_box->height, window->y) << "the panel keeps above the window";
    }
    const std::vector<std::string> over = testing_support::drawn_over(drawn, own, canvas_box(*window), "the window");
    EXPECT_TRUE(over.empty()) << fault_list(over);
    if (c.map) game_map_close(s.g.maps, s.g.map_open, s.g.session.run.scenes);
  }
  s.g.bay.open = false;
}

// The pause page and the settings page opened in flight: over the cockpit
// view with toasts up, and over the system map, its chart and a planet's
// surface map, the page is drawn over everything else of the frame.
TEST_F(Hud_Layout, NothingIsDrawnOverAMenuPageOpenedInFlight) {
  enter();
  pose_over_planet();
  toasts(5);
  Game& g = s.g;
  struct Case {
    const char* what;
    int64_t page;
    int map;  // 0 none, 1 system map, 2 its chart, 3 the planet's surface map
  } cases[] = {{"pause over the cockpit", kShellPause, 0}, {"settings over the cockpit", kShellSettings, 0},
               {"pause over the system map", kShellPause, 1}, {"settings over the system map", kShellSettings, 1},
               {"pause over the chart", kShellPause, 2},     {"pause over the surface map", kShellPause, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g.view.external = false;
    if (c.map > 0) game_map_open(g.map_open);
    if (c.map == 2) g.maps.view.galaxy_mode = true;
    if (c.map == 3) {
      ASSERT_TRUE(surface_map_open(g.maps.surface, s.scene(), s.body_of(Body_Kind::Planet), g.session.run.flight.ship.position));
    }
    shell_open_pause(g.shell);
    g.shell.page = c.page;
    const std::vector<Drawn_Item> drawn = drawn_frame();
    ASSERT_TRUE(g.shell.open);
    // The page laid out once more on its own.
    ui_begin_layout();
    const Shell_Requests ignored = shell_layout(g.shell, g.settings, Shell_Env{});
    (void)ignored;
    std::optional<Ui_Box> panel;
    const std::vector<Drawn_Item> own = own_items(ui_end_layout(), {"PausePanel", "SettingsPanel"}, panel);
    ASSERT_TRUE(panel);
    const std::vector<std::string> over = testing_support::drawn_over(drawn, own, canvas_box(*panel), "the page");
    EXPECT_TRUE(over.empty()) << fault_list(over);
    shell_close(g.shell);
    g.maps.view.galaxy_mode = false;
    if (c.map == 3) surface_map_close(g.maps.surface);
    if (c.map > 0) game_map_close(g.maps, g.map_open, g.session.run.scenes);
  }
}

}  // namespace hud_layout_test
}  // namespace
