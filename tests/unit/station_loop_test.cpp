// The station window clicked through the frame loop: docked online through a
// socket pair whose far end reads back what the game sends, with clicks of
// the developer script (the button's press and release as SDL events, the
// pointer at the click's canvas point).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "net/net_race.h"
#include "platform/fs.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "test_support.h"
#include "core/text_format.h"
#include "game/dev_script.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace station_loop_test {

class Station_Loop : public testing_support::Game_Session_Ui_Test {};

namespace {

nlohmann::json view_message(const char* t, const nlohmann::json& data) {
  return {{"t", t}, {"data_json", data.dump()}};
}

nlohmann::json short_market() {
  return {{"cargo_used", 0}, {"cargo_cap", 40},
          {"lots", {{{"commodity", "water"}, {"buy", 20}, {"sell", 15}, {"stock", 300}, {"held", 0}}}}};
}

// Hulls and modules: a view much taller than the market, as tall as the
// window holds.
nlohmann::json tall_shipyard() {
  nlohmann::json s = {
      {"hulls", nlohmann::json::array()},
      {"modules", nlohmann::json::array()},
      {"current", {{"hull", "mule"}, {"hull_name", "Mule"}, {"modules", nlohmann::json::array()}, {"slots", 3}}}};
  for (int i = 0; i < 5; ++i) {
    s["hulls"].push_back({{"id", "hull_" + std::to_string(i)}, {"name", "Hull " + std::to_string(i)},
                          {"price", 1000 * (i + 1)}, {"cargo_cap", 20}, {"max_speed", 200}, {"slots", 3}});
  }
  for (int i = 0; i < 4; ++i) {
    s["modules"].push_back({{"id", "mod_" + std::to_string(i)}, {"name", "Module " + std::to_string(i)},
                            {"price", 300}, {"cargo_bonus", 2}});
  }
  return s;
}

nlohmann::json mid_fitting() {
  nlohmann::json f = {
      {"hull_name", "Mule"},
      {"model", "ship_mule"},
      {"slots", nlohmann::json::array()},
      {"summary", {{"mass", 42000}, {"power_out", 20}, {"power_draw", 9}, {"heat_out", 6}, {"heat_diss", 12}}},
      {"alloc", {{"drive", 1}, {"shield", 1}, {"weapon", 1}}},
      {"credits", 5000}};
  for (const char* type : {"power", "drive", "thruster", "avionics", "weapon", "utility"}) {
    f["slots"].push_back({{"id", std::string(type) + "_1"}, {"type", type}, {"size", 1}});
  }
  return f;
}

// In the station system's welcome, docked, two frames on.
void dock_at_relay(testing_support::Peer_Session& s) {
  const std::string manifest =
      fs_util::read_file(testing_support::source_dir() + "/tests/data/net_station.json").value_or("");
  s.enter_system("sys-relay", nlohmann::json::parse(manifest));
  s.g.session.connection.link.system.docked = true;
  s.frames(2);
}

struct Tab_Point {
  float x = 0, y = 0;
};

// Where the layout of the game's present state puts an element.
std::optional<Tab_Point> centre_now(Game& g, const char* id) {
  Ui_Actions act;
  Overlay_Batch batch;
  for (const Ui_Render_Command& c : ui_ingame_layout(game_ui_frame_input(g), act, batch)) {
    if (c.id == ui_id(id) && c.type != Ui_Command_Type::Text) {
      return Tab_Point{c.box.x + c.box.width / 2, c.box.y + c.box.height / 2};
    }
  }
  return std::nullopt;
}

}  // namespace

// Docked with a short market, a tall shipyard and a fitting sheet between
// them: the pilot clicks each tab in turn at the place where it stood when
// the window opened. Every click changes the tab, and only the FITTING
// clicks send anything (the fresh sheet they ask for): no purchase, no fit.
// The action row stays put as well: REFUEL, clicked where it stood, refuels.
TEST_F(Station_Loop, EachTabClickedWhereItStoodOnlyChangesTheTab) {
  testing_support::Peer_Session s;
  dock_at_relay(s);
  s.push(view_message("market", short_market()));
  s.push(view_message("contracts", nlohmann::json{{"contracts", nlohmann::json::array()}}));
  s.push(view_message("shipyard", tall_shipyard()));
  s.push(view_message("fitting", mid_fitting()));
  s.frames(2);
  s.sent();  // the first docked frame's view requests
  ASSERT_EQ(s.g.dock_tab, 0);

  const char* kTabs[] = {"TabMarket", "TabShipyard", "TabFitting", "BtnRefuel"};
  Tab_Point at[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<Tab_Point> p = centre_now(s.g, kTabs[i]);
    ASSERT_TRUE(p.has_value()) << kTabs[i];
    at[i] = *p;
  }
  const int order[] = {1, 2, 0, 2, 1, 0, 1};
  std::string script;
  const auto click = [&script, &at](size_t second, int which) {
    script += std::to_string(second) + " click " + std::to_string(int(at[which].x)) + " " +
              std::to_string(int(at[which].y)) + "\n";
  };
  for (size_t k = 0; k < std::size(order); ++k) click(k + 1, order[k]);
  click(std::size(order) + 1, 3);
  testing_support::Temp_Dir dir;
  s.app.script = dir.write("tabs.txt", script);
  s.frames(30);  // the script loads; its first click comes a second later
  for (size_t k = 0; k < std::size(order); ++k) {
    SCOPED_TRACE(kTabs[order[k]]);
    s.frames(62);  // a second: the click, its release and the tab's view
    EXPECT_EQ(s.g.dock_tab, order[k]);
    const std::vector<std::string> want =
        order[k] == 2 ? std::vector<std::string>{R"({"t":"fitting"})"} : std::vector<std::string>{};
    EXPECT_EQ(s.sent(), want);
  }
  s.frames(62);
  EXPECT_EQ(s.g.dock_tab, 1);
  EXPECT_EQ(s.sent(), std::vector<std::string>{R"({"t":"refuel"})"});
}

namespace {

// Views as long as a server may send them: `n` of each list.
nlohmann::json market_of(int n) {
  nlohmann::json m = {{"cargo_used", 2}, {"cargo_cap", 40}, {"lots", nlohmann::json::array()}};
  for (int i = 0; i < n; ++i) {
    m["lots"].push_back({{"commodity", "refined_ore_" + std::to_string(i)}, {"buy", 120}, {"sell", 100},
                         {"stock", 50}, {"held", 2}});
  }
  return m;
}

nlohmann::json contracts_of(int n) {
  nlohmann::json c = {{"contracts", nlohmann::json::array()}};
  for (int i = 0; i < n; ++i) {
    // The first is the one taken: the panel's CONTRACT row names it.
    c["contracts"].push_back({{"facility", "fac-" + std::to_string(i)}, {"name", "Deep Vault " + std::to_string(i)},
                              {"system", "sys-relay"}, {"kind", i % 2 ? "ghost" : "dive"}, {"premium", 0.25},
                              {"active", i == 0}});
  }
  return c;
}

nlohmann::json shipyard_of(int n) {
  nlohmann::json s = {{"hulls", nlohmann::json::array()},
                      {"modules", nlohmann::json::array()},
                      {"current", {{"hull", "hull_0"}, {"hull_name", "Mule"}, {"modules", {"mod_1", "mod_1"}}, {"slots", 3}}}};
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s["hulls"].push_back({{"id", "hull_" + k}, {"name", "Hull " + k}, {"price", 90000}, {"cargo_cap", 40},
                          {"max_speed", 320}, {"dive_hull", 100}, {"slots", 3}});
    s["modules"].push_back({{"id", "mod_" + k}, {"name", "Cargo Pod " + k}, {"price", 1200}, {"cargo_bonus", 10}});
  }
  return s;
}

// `n` slots, core and module kinds in turn, each with `options` options;
// the first is fitted and worn; the sheet has piles, a recore and `n`
// problems.
nlohmann::json fitting_of(int n, int options_each) {
  nlohmann::json f = mid_fitting();
  f["slots"] = nlohmann::json::array();
  f["summary"]["piles"] = 2;
  f["summary"]["core_mwh"] = 10;
  f["summary"]["core_burn"] = 2;
  f["recore_cost"] = 4000;
  f["problems"] = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    nlohmann::json options = nlohmann::json::array();
    for (int j = 0; j < options_each; ++j) {
      options.push_back({{"id", "opt_" + std::to_string(j)}, {"name", "Pulse Lance " + std::to_string(j)}, {"size", 1},
                         {"mass", 400}, {"power", 3}, {"heat", 2}, {"price", 900}});
    }
    f["slots"].push_back({{"id", "slot_" + k}, {"type", i % 2 ? "weapon" : "power"}, {"size", 1},
                          {"part_id", i == 0 ? "opt_0" : ""}, {"part_name", i == 0 ? "Pulse Lance 0" : ""},
                          {"condition", 0.35}, {"options", options}});
    f["problems"].push_back("power draw over the pile's output on bus " + k);
  }
  return f;
}

// The tallest status panel: a ship and its core, the contract taken, the
// law's every row, the nav target, the sensor view, the ground below, and a
// race of eight.
nlohmann::json loadout_message() {
  return view_message("loadout", {{"hull", "hull_0"}, {"hull_name", "Mule"}, {"slots", 3}, {"modules", {"mod_1"}},
                                  {"core_frac", 0.5}, {"core_rate_mwh_h", 1.5}});
}

nlohmann::json law_message() {
  const double now = double(std::time(nullptr));
  return {{"t", "snapshot"},
          {"tick", 7},
          {"law",
           {{"mode", "open"},
            {"effective_sec", 0.45},
            {"credits", 12000},
            {"security_status", -6.5},
            {"open_bounty", 4000},
            {"criminal_until", now + 300},
            {"police_eta_s", 42}}}};
}

bool overlaps(const Ui_Box& a, const Ui_Box& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool on_canvas(const Ui_Box& b) { return b.x >= 0 && b.y >= 0 && b.x + b.width <= 1280 && b.y + b.height <= 720; }

std::string box_text(const Ui_Box& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" + std::to_string(b.height);
}

}  // namespace

// Docked with the tallest status panel a server can cause, over market,
// contract, shipyard and fitting lists of many lengths and the fitting bay:
// no text of the panel lies under the window (or the bay's panel), every
// button lies on the canvas, the tab row and UNDOCK stand where they stood,
// a list longer than its room says how many rows it does not show, and a
// click on UNDOCK, where it stood when the window opened, asks to undock.
TEST_F(Station_Loop, TallestPanelAndLongListsKeepClearOfTheWindowAndOnTheCanvas) {
  testing_support::Peer_Session s;
  const std::string manifest =
      fs_util::read_file(testing_support::source_dir() + "/tests/data/net_station.json").value_or("");
  s.enter_system("sys-relay", nlohmann::json::parse(manifest));
  s.g.session.connection.link.system.docked = true;
  s.push(loadout_message());
  s.push(law_message());
  s.g.session.run.flight.cruise.target = s.body_of(Body_Kind::Planet);
  s.frames(2);
  s.sent();
  // A race of eight while docked; the ground 1.5 km below.
  Race race;
  testing_support::race_of_eight(race, [](uint8_t id) { return "Racer " + std::to_string(id); });
  const Sensor_View view_before = sensor_view;
  sensor_view = kSensorViewWire;

  struct Case {
    const char* what;
    int64_t tab;
    bool bay;
    int lots, contracts, shipyard, fitting;
  } cases[] = {
      {"14 lots", 0, false, 14, 1, 0, 0},
      {"30 lots", 0, false, 30, 1, 0, 0},
      {"256 lots", 0, false, 256, 1, 0, 0},
      {"14 contracts", 0, false, 2, 14, 0, 0},
      {"256 contracts", 0, false, 2, 256, 0, 0},
      {"largest shipyard", 1, false, 2, 1, 256, 0},
      {"largest fitting", 2, false, 2, 1, 0, 256},
      {"largest fitting in the bay", 2, true, 2, 1, 0, 256},
  };
  // (A message holds at most 4 MiB: 80 options to each of 256 slots.)
  constexpr int kOptionsEach = 80;
  std::optional<Ui_Box> tabs_at, undock_at;
  std::string script;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    s.push(view_message("market", market_of(c.lots)));
    s.push(view_message("contracts", contracts_of(c.contracts)));
    s.push(view_message("shipyard", shipyard_of(c.shipyard)));
    s.push(view_message("fitting", fitting_of(c.fitting, kOptionsEach)));
    s.g.dock_tab = c.tab;
    s.g.selected_slot = "slot_0";
    s.g.bay.open = c.bay;
    s.frames(2);

    Ui_Frame_Input in = game_ui_frame_input(s.g);
    in.race = &race;
    in.agl = 1500;
    Ui_Actions act;
    Overlay_Batch batch;
    const std::span<const Ui_Render_Command> cmds = ui_ingame_layout(in, act, batch);
    const std::optional<Ui_Box> panel = ui_status_panel_box(cmds);
    const std::optional<Ui_Box> window = ui_window_box(cmds);
    ASSERT_TRUE(panel && window);
    EXPECT_TRUE(on_canvas(*panel)) << box_text(*panel);
    EXPECT_TRUE(on_canvas(*window)) << box_text(*window);
    if (c.bay) {
      // The bay's panel stands at the right edge, clear of the hull at the centre.
      EXPECT_FLOAT_EQ(window->x + window->width, 1270);
      EXPECT_GT(window->x, 640);
    } else {
      EXPECT_FLOAT_EQ(window->x + window->width / 2, 640);
    }
    EXPECT_FALSE(overlaps(*panel, *window)) << box_text(*panel) << " and " << box_text(*window);
    // The panel's texts run from its box to the window's.
    bool in_panel = false, more = false;
    std::vector<std::string> panel_texts;
    for (const Ui_Render_Command& cmd : cmds) {
      if (cmd.id == ui_id("Status") && cmd.type == Ui_Command_Type::Rectangle) in_panel = true;
      if (cmd.id == ui_id("DockModal") || cmd.id == ui_id("BayPanel")) in_panel = false;
      if (!in_panel || cmd.type != Ui_Command_Type::Text) continue;
      panel_texts.emplace_back(cmd.text);
      more |= cmd.text.ends_with(" more");
      EXPECT_FALSE(overlaps(cmd.box, *window)) << "\"" << cmd.text << "\" at " << box_text(cmd.box);
      EXPECT_TRUE(on_canvas(cmd.box)) << "\"" << cmd.text << "\" at " << box_text(cmd.box);
    }
    // The rows a player trades by are shown; the racers that find no room
    // are counted.
    for (const char* label : {"SHIP", "CONTRACT", "CREDITS", "STANDING", "BOUNTY ON YOU", "HOT TRANSPONDER",
                              "POLICE RESPONSE", "12000 cr"}) {
      EXPECT_NE(std::find(panel_texts.begin(), panel_texts.end(), label), panel_texts.end()) << label;
    }
    EXPECT_TRUE(more) << "the racers past the room are counted";
    // Every element with a border (the window, its buttons) on the canvas.
    size_t buttons = 0;
    for (const Ui_Render_Command& cmd : cmds) {
      if (cmd.type != Ui_Command_Type::Border) continue;
      ++buttons;
      EXPECT_TRUE(on_canvas(cmd.box)) << box_text(cmd.box);
    }
    EXPECT_GT(buttons, 3u);
    const auto box_of = [&cmds](const char* id) -> std::optional<Ui_Box> {
      for (const Ui_Render_Command& cmd : cmds)
        if (cmd.id == ui_id(id) && cmd.type == Ui_Command_Type::Rectangle) return cmd.box;
      return std::nullopt;
    };
    if (c.bay) {
      const std::optional<Ui_Box> close = box_of("BayClose");
      ASSERT_TRUE(close);
      EXPECT_TRUE(on_canvas(*close));
      continue;
    }
    const std::optional<Ui_Box> tabs = box_of("TabMarket"), undock = box_of("BtnUndock");
    ASSERT_TRUE(tabs && undock);
    for (const char* id : {"TabShipyard", "TabFitting", "BtnRepair", "BtnRefuel"}) EXPECT_TRUE(box_of(id)) << id;
    if (!tabs_at) {
      tabs_at = tabs;
      undock_at = undock;
    }
    EXPECT_EQ(tabs->y, tabs_at->y);
    EXPECT_EQ(tabs->x, tabs_at->x);
    EXPECT_EQ(undock->y, undock_at->y);
    EXPECT_EQ(undock->x, undock_at->x);
    // Every list longer than its room ends in a count of the rest.
    size_t shown_lots = 0;
    std::vector<std::string> counts;
    for (const Ui_Render_Command& cmd : cmds) {
      if (cmd.type != Ui_Command_Type::Text) continue;
      shown_lots += cmd.text == "B";
      if (cmd.text.starts_with("+") && cmd.text.ends_with(" more") && !std::count(panel_texts.begin(), panel_texts.end(), cmd.text))
        counts.emplace_back(cmd.text);
    }
    if (c.tab == 0) {
      EXPECT_GT(shown_lots, 0u);
      if (size_t(c.lots) > shown_lots) {
        EXPECT_NE(std::find(counts.begin(), counts.end(), "+" + std::to_string(c.lots - shown_lots) + " more"),
                  counts.end());
      }
    } else {
      EXPECT_FALSE(counts.empty()) << "lists of 256 do not fit";
    }
  }
  sensor_view = view_before;
  ASSERT_TRUE(undock_at);

  // Back to the market of 30, clicked where UNDOCK stood.
  s.g.bay.open = false;
  s.g.dock_tab = 0;
  s.push(view_message("market", market_of(30)));
  s.frames(2);
  s.sent();
  script = "1 click " + std::to_string(int(undock_at->x + undock_at->width / 2)) + " " +
           std::to_string(int(undock_at->y + undock_at->height / 2)) + "\n";
  testing_support::Temp_Dir dir;
  s.app.script = dir.write("undock.txt", script);
  s.frames(30 + 62);
  EXPECT_EQ(s.sent(), std::vector<std::string>{R"({"t":"undock"})"});
}

namespace {

// `n` slots as fitting_of makes them, the second (a module slot, nothing
// fitted) with `options` options.
nlohmann::json fitting_with_options(int n, int options) {
  nlohmann::json f = fitting_of(n, 1);
  nlohmann::json& list = f["slots"][1]["options"];
  list = nlohmann::json::array();
  for (int j = 0; j < options; ++j) {
    list.push_back({{"id", "opt_" + std::to_string(j)}, {"name", "Pulse Lance " + std::to_string(j)}, {"size", 1},
                    {"mass", 400}, {"power", 3}, {"heat", 2}, {"price", 900}});
  }
  return f;
}

// The first entry of a list the window shows now: the text of the row
// named by the prefix and the lowest index (from `from`, `step` apart,
// below `n`) that the layout has, at its start.
std::optional<Tab_Point> first_shown(Game& g, const std::string& prefix, int n, int from, int step) {
  Ui_Actions act;
  Overlay_Batch batch;
  const std::span<const Ui_Render_Command> cmds = ui_ingame_layout(game_ui_frame_input(g), act, batch);
  for (int i = from; i < n; i += step) {
    const Ui_Id row = ui_id(prefix + std::to_string(i));
    for (const Ui_Render_Command& c : cmds)
      if (c.id == row && c.type == Ui_Command_Type::Text) return Tab_Point{c.box.x + 4, c.box.y + c.box.height / 2};
  }
  return std::nullopt;
}

// A developer-script click at a canvas point, loaded afresh; the frames run
// until it has come (the pointer then stays there for its 20 frames).
void script_click(testing_support::Peer_Session& s, testing_support::Temp_Dir& dir, Tab_Point at) {
  script_free(s.g.script);
  s.app.script = dir.write("click.txt", "0 click " + std::to_string(int(at.x)) + " " + std::to_string(int(at.y)) + "\n");
  for (int i = 0; i < 10 && s.g.script.click_frames == 0; ++i) s.frames(1);
}

void push_wheel(int notches) {
  for (int i = 0; i < std::abs(notches); ++i) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches > 0 ? 1 : -1;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
}

void push_key(SDL_Scancode scancode, SDL_Keycode keycode, int times) {
  for (int i = 0; i < times; ++i) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = keycode;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
}

}  // namespace

// Docked beside lists of 30 and of 256 entries: with the pointer resting on
// a list, the mouse wheel (or End, Page Down, the Down arrow) takes it to its
// end, and a click on the last entry acts on it: the message for that entry
// goes out, or the slot is selected. Nothing is sent by scrolling; the
// lines about the rows say that the rest lie above; the tabs and the action
// row do not move; a wheel over the bay's
// panel does not zoom the bay behind it; and a new view of the market (the
// answer to the purchase) keeps the list where it stood, clamped to a
// shorter list.
TEST_F(Station_Loop, ScrolledToTheEndOfEachListTheLastEntryIsActedOn) {
  testing_support::Peer_Session s;
  dock_at_relay(s);
  s.sent();
  testing_support::Temp_Dir dir;

  enum class How { Wheel, End, Page_Down, Down };
  struct Case {
    const char* what;
    int64_t tab;
    bool bay;
    const char* row;       // the prefix of a row's element, before the entry's index
    const char* button;    // the prefix of the entry's button
    const char* message;   // what the click on entry %d sends ("" for a slot)
    How how;
    int from = 0, step = 1;  // the list's entries among the indices
  } cases[] = {
      {"market", 0, false, "Lot:refined_ore_", "Buy_refined_ore_", R"({"t":"buy","commodity":"refined_ore_%d","qty":1})",
       How::Wheel},
      {"market, End", 0, false, "Lot:refined_ore_", "Sell_refined_ore_",
       R"({"t":"sell","commodity":"refined_ore_%d","qty":1})", How::End},
      {"contracts", 0, false, "Contract:fac-", "Accept_fac-", R"({"t":"contract_accept","to":"fac-%d"})", How::Wheel},
      {"contracts, Down", 0, false, "Contract:fac-", "Accept_fac-", R"({"t":"contract_accept","to":"fac-%d"})",
       How::Down},
      {"hulls", 1, false, "Hull:hull_", "Hull_hull_", R"({"t":"hull_buy","to":"hull_%d"})", How::Wheel},
      {"modules", 1, false, "Module:mod_", "ModB_mod_", R"({"t":"module_buy","to":"mod_%d"})", How::Wheel},
      {"modules, Page Down", 1, false, "Module:mod_", "ModB_mod_", R"({"t":"module_buy","to":"mod_%d"})",
       How::Page_Down},
      {"fitting options", 2, false, "Opt_slot_1_opt_", "OptFit_slot_1_opt_",
       R"({"t":"fit_install","slot":"slot_1","part":"opt_%d"})", How::Wheel},
      {"fitting options, End", 2, false, "Opt_slot_1_opt_", "OptFit_slot_1_opt_",
       R"({"t":"fit_install","slot":"slot_1","part":"opt_%d"})", How::End},
      {"bay options", 2, true, "BayOpt_slot_1_opt_", "BayFit_slot_1_opt_",
       R"({"t":"fit_install","slot":"slot_1","part":"opt_%d"})", How::Wheel},
      // (The MODULES column lists the odd slots.)
      {"module slots", 2, false, "Slot_slot_", "SlotSel_slot_", "", How::Wheel, 1, 2},
  };
  for (const int n : {30, 256}) {
    s.push(view_message("market", market_of(n)));
    s.push(view_message("contracts", contracts_of(n)));
    s.push(view_message("shipyard", shipyard_of(n)));
    s.push(view_message("fitting", fitting_with_options(n, n)));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " entries");
      s.g.dock_tab = c.tab;
      s.g.bay.open = c.bay;
      s.g.selected_slot = "slot_1";
      s.frames(2);
      s.sent();
      const float bay_distance = s.g.bay.distance;
      const std::optional<Tab_Point> tab_at = centre_now(s.g, "TabMarket"), undock_at = centre_now(s.g, "BtnUndock");
      const int last = n - 1;
      const std::optional<Tab_Point> rest = first_shown(s.g, c.row, n, c.from, c.step);
      ASSERT_TRUE(rest) << "no entry of the list shown";
      script_click(s, dir, *rest);
      switch (c.how) {
        case How::Wheel: push_wheel(-(n / 3 + 2)); break;
        case How::End: push_key(SDL_SCANCODE_END, SDLK_END, 1); break;
        case How::Page_Down: push_key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, n); break;
        case How::Down: push_key(SDL_SCANCODE_DOWN, SDLK_DOWN, n); break;
      }
      s.frames(4);
      EXPECT_EQ(s.sent(), std::vector<std::string>{}) << "scrolling sends nothing";
      if (c.bay) {
        EXPECT_EQ(s.g.bay.distance, bay_distance) << "the wheel over the panel zooms nothing";
      } else {
        // The tabs and the action row stand where they stood.
        for (const auto& [id, was] : {std::pair{"TabMarket", tab_at}, std::pair{"BtnUndock", undock_at}}) {
          const std::optional<Tab_Point> now = centre_now(s.g, id);
          ASSERT_TRUE(was && now) << id;
          EXPECT_EQ(now->x, was->x) << id;
          EXPECT_EQ(now->y, was->y) << id;
        }
      }
      const std::string button = c.button + std::to_string(last);
      const std::optional<Tab_Point> at = centre_now(s.g, button.c_str());
      ASSERT_TRUE(at) << "no " << button << " in the window";
      const std::vector<std::string> texts = testing_support::ingame_layout_texts(s.g);
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.ends_with(" above"); }))
          << "the rows above are counted";
      s.frames(30);  // the pointer's hold ends
      script_click(s, dir, *at);
      s.frames(20);
      if (*c.message) {
        EXPECT_EQ(s.sent(), std::vector<std::string>{strprintf(c.message, last)});
      } else {
        EXPECT_EQ(s.sent(), std::vector<std::string>{});
        EXPECT_EQ(s.g.selected_slot, "slot_" + std::to_string(last));
      }
      if (c.tab == 0 && c.how == How::Wheel) {
        // The server's answer: the same market again, then a shorter one.
        s.push(view_message("market", market_of(n)));
        s.frames(2);
        EXPECT_TRUE(centre_now(s.g, button.c_str())) << "the new view keeps the place";
        s.push(view_message("market", market_of(n - 5)));
        s.frames(2);
        EXPECT_TRUE(centre_now(s.g, ("Buy_refined_ore_" + std::to_string(n - 6)).c_str())) << "held to the shorter list";
        s.push(view_message("market", market_of(n)));
        s.frames(2);
      }
      s.frames(30);
    }
  }
}

// Docked beside a market of 30, the pointer resting on it: the list keys
// act in the frame they are pressed in and no later. End takes the list to
// its end, and a longer market (the server's answer to a trade) does not
// take it on to the new end by itself; Home takes it back to the top, not
// to the end. A new docking starts the list at its top again.
TEST_F(Station_Loop, ListKeysActOnlyInTheirFrameAndADockingStartsAtTheTop) {
  testing_support::Peer_Session s;
  dock_at_relay(s);
  testing_support::Temp_Dir dir;
  s.g.dock_tab = 0;
  s.push(view_message("market", market_of(30)));
  s.frames(2);
  const std::optional<Tab_Point> rest = first_shown(s.g, "Lot:refined_ore_", 30, 0, 1);
  ASSERT_TRUE(rest) << "no entry of the market shown";
  script_click(s, dir, *rest);
  const auto lots = [&s] { return s.g.station_lists.scroll.at(Station_List::Lots); };
  push_key(SDL_SCANCODE_END, SDLK_END, 1);
  s.frames(2);
  const size_t end = lots();
  ASSERT_GT(end, 0u) << "End takes the list to its end";
  s.push(view_message("market", market_of(60)));
  s.frames(3);
  EXPECT_EQ(lots(), end) << "the list went on to the end of the longer market by itself";
  push_key(SDL_SCANCODE_HOME, SDLK_HOME, 1);
  s.frames(2);
  EXPECT_EQ(lots(), 0u) << "Home takes the list to its top";
  push_key(SDL_SCANCODE_END, SDLK_END, 1);
  s.frames(2);
  EXPECT_GT(lots(), end) << "End takes the longer list to its end";
  s.g.session.connection.link.system.docked = false;
  s.frames(2);
  s.g.session.connection.link.system.docked = true;
  s.frames(2);
  EXPECT_EQ(lots(), 0u) << "a new docking starts the list at its top";
}

}  // namespace station_loop_test
}  // namespace
