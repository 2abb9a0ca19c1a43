// The shipyard and fitting tabs and the fitting bay's side panel, laid out
// and clicked through the real layout, widgets and painter.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station_harness.h"
#include "test_support.h"
#include "ui/bay.h"
#include "ui/station_tabs.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace station_tabs_test {

using nlohmann::json;
using station_test::Station_Harness;
using station_test::same;
using station_test::text_colour;

namespace {

json shipyard() {
  return json::parse(R"({
    "hulls":[{"id":"wren","name":"Wren","price":0,"cargo_cap":10,"max_speed":180,"dive_hull":40,"slots":2},
             {"id":"ox","name":"Ox","price":5200,"cargo_cap":60,"max_speed":120,"dive_hull":90,"slots":4}],
    "modules":[{"id":"rack","name":"Rack","price":300,"cargo_bonus":2,"speed_mult":1.2,"dive_bonus":0},
               {"id":"fins","name":"Fins","price":450,"cargo_bonus":0,"speed_mult":1.2,"dive_bonus":0},
               {"id":"plate","name":"Plate","price":700,"cargo_bonus":0,"speed_mult":1.2,"dive_bonus":15},
               {"id":"blank","name":"Blank","price":1,"cargo_bonus":0,"speed_mult":1,"dive_bonus":0}],
    "current":{"hull":"wren","hull_name":"Wren","modules":["rack","rack"],"cargo_cap":14,"max_speed":180,
               "dive_hull":40,"slots":2}})");
}

json fitting() {
  return json::parse(R"({
    "hull_name":"Wren","model":"hull_wren",
    "slots":[{"id":"p1","type":"power","size":2,"part_id":"pile_a","part_name":"Pile A","condition":0.9995,
              "options":[{"id":"pile_a","name":"Pile A","size":2,"mass":900,"power":-20,"heat":4,"price":100},
                         {"id":"pile_b","name":"Pile B","size":2,"mass":1200,"power":5,"heat":0,"price":99999},
                         {"id":"pile_c","name":"Pile C","size":2,"mass":10,"power":0,"heat":1,"price":5}]},
             {"id":"l1","type":"life","size":1,"part_id":"","part_name":"","condition":1,"options":[]},
             {"id":"m1","type":"scanner","size":1,"part_id":"scan","part_name":"Scan","condition":0.35,"options":[]}],
    "summary":{"mass":5300,"power_out":20,"power_draw":20,"heat_out":7,"heat_diss":7,"cargo_cap":14,"shield":3,
               "value":4200,"piles":1,"core_mwh":0,"core_burn":0},
    "alloc":{"drive":0,"shield":0,"weapon":0},
    "max_speed":180,"accel_fwd":12.34,"accel_man":3.21,"problems":["too hot"],"credits":500,
    "grav_rating_g":1.5,"recore_cost":0})");
}

// The market `market` laid out: the rows it shows (a B button each).
size_t market_rows_shown(Station_Harness& h, const json& market) {
  h.link.told.market_view = market.dump();
  h.frame();
  size_t shown = 0;
  for (const Ui_Render_Command& c : h.commands) shown += c.type == Ui_Command_Type::Text && c.text == "B";
  return shown;
}

}  // namespace

TEST(StationShipyard, RowsEffectsAndOwnedModules) {
  Station_Harness h;
  h.in.dock_tab = 1;
  h.link.told.shipyard_view = shipyard().dump();
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "FLYING: WREN - 14 cargo, 180 m/s, 40 dive hull, 2/2 slots"), kStationGreen));
  EXPECT_TRUE(same(text_colour(h, "HULLS - hold must be empty to swap"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "WREN          0cr  cargo 10   180m/s  hull  40  2 slots"), kStationGreen));
  EXPECT_TRUE(same(text_colour(h, "OX         5200cr  cargo 60   120m/s  hull  90  4 slots"), kStationWhite));
  EXPECT_TRUE(same(text_colour(h, "FLYING"), kStationGreen));
  EXPECT_FALSE(h.has("Hull_wren"));
  EXPECT_TRUE(same(text_colour(h, "MODULES - fit to free slots, sell at 70%"), kStationAmber));
  // Cargo wins over speed, dive over speed, and neutral shows no effect.
  EXPECT_TRUE(same(text_colour(h, "RACK           300cr  +2 cargo  x2"), kStationGreen));
  EXPECT_TRUE(same(text_colour(h, "FINS           450cr  +20% speed  x0"), kStationWhite));
  EXPECT_TRUE(h.has_text("PLATE          700cr  +15 dive hull  x0"));
  EXPECT_TRUE(h.has_text("BLANK            1cr    x0"));
  EXPECT_TRUE(h.has("ModS_rack"));
  EXPECT_FALSE(h.has("ModS_fins"));
  EXPECT_EQ(h.click("Hull_ox").hull, "ox");
  EXPECT_EQ(h.click("ModB_fins").module_buy, "fins");
  EXPECT_EQ(h.click("ModS_rack").module_sell, "rack");

  h.link.told.shipyard_view.clear();
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "SHIPYARD OFFLINE"), kStationMuted));
  h.link.told.shipyard_view = R"({"hulls":"many"})";
  h.frame();
  EXPECT_FALSE(h.has_text("SHIPYARD OFFLINE"));
  EXPECT_FALSE(h.has_text("HULLS - hold must be empty to swap"));
}

TEST(StationFitting, SheetLinesAndColours) {
  struct Case {
    const char* what;
    json patch;
    const char* line;
    Ui_Colour colour;
    bool absent = false;
  } cases[] = {
      {"budgets exactly met stay muted", json::object(),
       "POWER 20/20 MW   HEAT 7/7   CARGO 14   SHIELD 3   VALUE 4200 cr   CREDITS 500 cr", kStationMuted},
      {"power over budget", {{"summary", {{"power_draw", 21}}}},
       "POWER 21/20 MW   HEAT 7/7   CARGO 14   SHIELD 3   VALUE 4200 cr   CREDITS 500 cr", kStationRed},
      {"no core capacity is a full core", json::object(), "PILES 1   GRIPS RATED 1.50 g   CORE 100%", kStationMuted},
      {"low core, recore priced",
       {{"summary", {{"core_mwh", 100}, {"core_burn", 95}}}, {"recore_cost", 800}},
       "PILES 1   GRIPS RATED 1.50 g   CORE 5%   RECORE 800 cr", kStationRed},
      {"no piles hide the line", {{"summary", {{"piles", 0}}}, {"recore_cost", 800}},
       "PILES 0   GRIPS RATED 1.50 g   CORE 100%   RECORE 800 cr", kStationMuted, true},
      {"title", json::object(), "WREN - 5300 kg  12.3 m/s2 fwd  3.2 rcs  180 m/s ceiling", kStationGreen},
      {"problems", json::object(), "! too hot", kStationRed},
      {"zero weights", json::object(), "POWER  DRIVE  0%  SHIELD  0%  WEAPON  0%", kStationAmber},
      {"weights as shares", {{"alloc", {{"drive", 0.5}, {"shield", 0.3}, {"weapon", 0.2}}}},
       "POWER  DRIVE 50%  SHIELD 30%  WEAPON 20%", kStationAmber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station_Harness h;
    h.in.dock_tab = 2;
    json v = fitting();
    v.merge_patch(c.patch);
    h.link.told.fitting_view = v.dump();
    h.frame();
    if (c.absent) {
      EXPECT_FALSE(h.has_text(c.line));
      EXPECT_FALSE(h.has("Recore"));
    } else {
      EXPECT_TRUE(same(text_colour(h, c.line), c.colour));
    }
    EXPECT_EQ(h.has("Recore"), v["recore_cost"] > 0 && v["summary"]["piles"] > 0);
  }
}

TEST(StationFitting, AllocationBayAndRecoreButtons) {
  Station_Harness h;
  h.in.dock_tab = 2;
  json v = fitting();
  v["alloc"] = {{"drive", 0.5}, {"shield", 0.3}, {"weapon", 0.2}};
  v["recore_cost"] = 800;
  h.link.told.fitting_view = v.dump();
  struct Case {
    const char* id;
    std::array<double, 3> alloc;
  } cases[] = {{"AllocD", {1.5, 0.3, 0.2}}, {"AllocS", {0.5, 1.3, 0.2}}, {"AllocW", {0.5, 0.3, 1.2}}, {"AllocR", {1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(h.click(c.id).alloc, c.alloc);
  }
  EXPECT_TRUE(h.has_text("3D BAY"));
  EXPECT_TRUE(h.click("BayOpen").bay);
  EXPECT_TRUE(h.has_text("RECORE - 800 cr"));
  EXPECT_TRUE(h.click("Recore").recore);
}

TEST(StationFitting, SlotColumnsConditionAndSelection) {
  Station_Harness h;
  h.in.dock_tab = 2;
  h.link.told.fitting_view = fitting().dump();
  h.frame();
  // Power and life slots sit in CORE, the scanner in MODULES.
  const Ui_Box core = *h.find_box("SlotSel_p1");
  const Ui_Box life = *h.find_box("SlotSel_l1");
  const Ui_Box mods = *h.find_box("SlotSel_m1");
  EXPECT_LT(core.x, mods.x);
  EXPECT_FLOAT_EQ(core.x + core.width, life.x + life.width);
  EXPECT_TRUE(same(text_colour(h, "CORE"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "MODULES"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "POWER     s2 Pile A"), kStationWhite));
  EXPECT_TRUE(same(text_colour(h, "LIFE      s1 - empty -"), kStationMuted));
  EXPECT_TRUE(same(text_colour(h, "SCANNER   s1 Scan"), kStationWhite));
  EXPECT_TRUE(same(text_colour(h, "35%"), kStationRed));
  EXPECT_FALSE(h.has_text("100%"));  // 0.9995 shows no condition
  EXPECT_TRUE(same(text_colour(h, "PICK A SLOT"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "choose a socket to see what fits it"), kStationMuted));
  EXPECT_EQ(h.click("SlotSel_m1").slot, "m1");

  h.in.selected_slot = "p1";
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "POWER     s2 Pile A"), kStationAmber));
  EXPECT_TRUE(h.has_text(">"));
  EXPECT_TRUE(same(text_colour(h, "FITS POWER SLOT (size 2)"), kStationAmber));
  EXPECT_TRUE(h.has_text("STRIP PILE A (refund 70%)"));
  EXPECT_TRUE(same(text_colour(h, "PILE A               900kg +20MW  +4h    100cr"), kStationGreen));
  EXPECT_TRUE(same(text_colour(h, "PILE B              1200kg  -5MW  +0h  99999cr"), kStationMuted));
  EXPECT_TRUE(h.has_text("PILE C                10kg  +0MW  +1h      5cr"));
  EXPECT_TRUE(same(text_colour(h, "FITTED"), kStationGreen));
  EXPECT_FALSE(h.has("OptFit_p1_pile_a"));
  // Too dear is the server's call: FIT still asks.
  const Ui_Actions& a = h.click("OptFit_p1_pile_b");
  EXPECT_EQ(a.slot, "p1");
  EXPECT_EQ(a.part, "pile_b");
  EXPECT_EQ(h.click("SlotRm_p1").strip, "p1");

  h.in.selected_slot = "gone";
  h.frame();
  EXPECT_TRUE(h.has_text("PICK A SLOT"));
}

TEST(StationFitting, OfflineAndUnreadable) {
  Station_Harness h;
  h.in.dock_tab = 2;
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "FITTING OFFLINE - dock to refit"), kStationMuted));
  h.link.told.fitting_view = R"({"slots":[{"id":5}]})";
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "FITTING SHEET UNREADABLE"), kStationRed));
  EXPECT_TRUE(h.has("BtnUndock"));
}

// A view asked for in this docking that has not come yet: the tab (or the
// bay's panel, or the market column) says it waits for the station instead
// of calling the station offline.
TEST(StationViews, AViewAskedForIsWaitedFor) {
  struct Row {
    int64_t tab;
    bool bay;
    Dock_Views waiting;
    const char* offline;  // shown when nothing is waited for ("" none)
    const char* shown;    // shown while waiting
  };
  Dock_Views market, shipyard, fitting;
  market.market = shipyard.shipyard = fitting.fitting = true;
  const Row rows[] = {
      {0, false, market, "", "WAITING FOR THE STATION"},
      {1, false, shipyard, "SHIPYARD OFFLINE", "WAITING FOR THE STATION"},
      {2, false, fitting, "FITTING OFFLINE - dock to refit", "WAITING FOR THE STATION"},
      {0, true, fitting, "FITTING BAY - no sheet", "FITTING BAY - waiting for the station"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    Station_Harness h;
    h.in.dock_tab = row.tab;
    h.in.bay_open = row.bay;
    h.frame();
    EXPECT_FALSE(h.has_text(row.shown));
    if (*row.offline) {
      EXPECT_TRUE(h.has_text(row.offline));
    }
    h.in.station_waiting = row.waiting;
    h.frame();
    EXPECT_TRUE(same(text_colour(h, row.shown), kStationMuted));
    if (*row.offline) {
      EXPECT_FALSE(h.has_text(row.offline));
    }
  }
}

TEST(StationBay, SidePanelTextsAndButtons) {
  Station_Harness h;
  h.in.bay_open = true;
  h.in.dock_tab = 2;
  h.frame();
  EXPECT_FALSE(h.has("DockModal"));
  EXPECT_TRUE(same(text_colour(h, "FITTING BAY - no sheet"), kStationMuted));
  EXPECT_TRUE(h.click("BayClose0").bay);

  h.link.told.fitting_view = fitting().dump();
  h.frame();
  EXPECT_TRUE(h.has("BayPanel"));
  EXPECT_TRUE(same(text_colour(h, "FITTING BAY - WREN"), kStationGreen));
  EXPECT_TRUE(same(text_colour(h, "5300 kg  12.3 m/s2  180 m/s  PWR 20/20  HEAT 7/7  GRIPS 1.50 g"), kStationMuted));
  EXPECT_TRUE(same(text_colour(h, "drag to turn the ship - click a socket - wheel zooms"), kStationMuted));
  EXPECT_TRUE(same(text_colour(h, "PICK A SOCKET ON THE HULL"), kStationAmber));
  EXPECT_TRUE(h.click("BayClose").bay);

  h.in.selected_slot = "p1";
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "POWER SLOT (size 2) - PILE A"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "PILE A               900kg    100cr"), kStationGreen));
  EXPECT_TRUE(same(text_colour(h, "PILE B              1200kg  99999cr"), kStationMuted));
  EXPECT_TRUE(h.has_text("STRIP (refund 70%)"));
  EXPECT_EQ(h.click("BayRm_p1").strip, "p1");
  const Ui_Actions& a = h.click("BayFit_p1_pile_c");
  EXPECT_EQ(a.slot, "p1");
  EXPECT_EQ(a.part, "pile_c");
  EXPECT_FALSE(a.bay);

  h.in.selected_slot = "l1";
  h.frame();
  EXPECT_TRUE(h.has_text("LIFE SLOT (size 1) - empty"));
  EXPECT_FALSE(h.has("BayRm_l1"));
}

// The bay's summary line can be wider than its panel: it then breaks between
// its groups ("42000 kg", "GRIPS 0.00 g"), so no unit or word is left alone
// on a line, and every line stays inside the panel.
TEST(StationBay, SummaryBreaksBetweenItsGroupsOnly) {
  struct Case {
    double mass, accel, speed, draw, out, heat, diss, grips;
    size_t lines;
  } cases[] = {
      {42000, 14.5, 320, 9, 20, 6, 12, 0, 2},  // a byte too wide: "g" would stand alone
      {5300, 12.34, 180, 20, 20, 7, 7, 1.5, 1},
      {1234567, 123.4, 12345, 1234, 5678, 910, 1112, 12.25, 2},
  };
  for (const Case& c : cases) {
    char full[256];
    std::snprintf(full, sizeof full, "%.0f kg  %.1f m/s2  %.0f m/s  PWR %.0f/%.0f  HEAT %.0f/%.0f  GRIPS %.2f g", c.mass,
                  c.accel, c.speed, c.draw, c.out, c.heat, c.diss, c.grips);
    SCOPED_TRACE(full);
    json v = fitting();
    v["summary"]["mass"] = c.mass;
    v["accel_fwd"] = c.accel;
    v["max_speed"] = c.speed;
    v["summary"]["power_draw"] = c.draw;
    v["summary"]["power_out"] = c.out;
    v["summary"]["heat_out"] = c.heat;
    v["summary"]["heat_diss"] = c.diss;
    v["grav_rating_g"] = c.grips;
    Station_Harness h;
    h.in.bay_open = true;
    h.link.told.fitting_view = v.dump();
    h.frame();
    const Ui_Box panel = *h.find_box("BayPanel");
    // The summary's lines: the texts between the title and the hint.
    std::vector<Ui_Render_Command> lines;
    bool in_summary = false;
    for (const Ui_Render_Command& cmd : h.commands) {
      if (cmd.type != Ui_Command_Type::Text) continue;
      if (cmd.text == "drag to turn the ship - click a socket - wheel zooms") break;
      if (in_summary) lines.push_back(cmd);
      in_summary = in_summary || cmd.text == "FITTING BAY - WREN";
    }
    ASSERT_EQ(lines.size(), c.lines);
    std::string joined;
    for (const Ui_Render_Command& line : lines) {
      joined += (joined.empty() ? "" : "  ") + std::string(line.text);
      EXPECT_TRUE(same(line.colour, kStationMuted));
      EXPECT_LE(line.box.x + line.box.width, panel.x + panel.width - 12 + 0.01f) << line.text;
    }
    // Only the double blanks between groups gave way to breaks.
    EXPECT_EQ(joined, full);
  }
}

TEST(StationFitting, HostileSheetsStayBounded) {
  json big = fitting();
  big["slots"] = json::array();
  for (int i = 0; i < 1000; ++i) {
    big["slots"].push_back({{"id", "s" + std::to_string(i)}, {"type", i % 2 ? "power" : "bay"}, {"part_name", "x"}});
  }
  json dup = fitting();
  dup["slots"].push_back({{"id", "p1"}, {"type", "cruise"}, {"size", 9}, {"part_name", ""}});
  dup["slots"].push_back({{"id", ""}, {"type", "drive"}});
  json huge = fitting();
  huge["summary"]["mass"] = 1e308;
  huge["credits"] = -5;
  struct Case {
    const char* what;
    std::string view;
    const char* shows;
  } cases[] = {
      {"1000 slots", big.dump(), "CORE"},
      // The last slot of an id is the selected one; an empty id is never it.
      {"duplicate and empty ids", dup.dump(), "FITS CRUISE SLOT (size 9)"},
      {"1e308 and negative credits", huge.dump(), "POWER 20/20 MW   HEAT 7/7   CARGO 14   SHIELD 3   VALUE 4200 cr   CREDITS -5 cr"},
      {"price 1e308", R"({"credits":1e308})", "FITTING SHEET UNREADABLE"},
      {"not JSON", "data", "FITTING SHEET UNREADABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::Log_Capture logs;
    Station_Harness h;
    h.in.dock_tab = 2;
    h.in.selected_slot = "p1";
    h.link.told.fitting_view = c.view;
    h.frame();
    h.frame(500, 400, true);
    EXPECT_TRUE(h.has_text(c.shows));
    size_t rows = 0;
    for (const Ui_Render_Command& cmd : h.commands) rows += cmd.type == Ui_Command_Type::Text && cmd.text == "-";
    EXPECT_LE(rows, 2 * kStationRowsMax);
    h.in.bay_open = true;
    h.frame();
    h.in.bay_open = false;
    EXPECT_TRUE(logs.logs().empty());
    h.link.told.fitting_view = fitting().dump();
    h.frame();
    EXPECT_TRUE(h.has_text("FITS POWER SLOT (size 2)"));
  }
}

// Lists of a station view longer than any window shows: each is read up to
// its bound and the rest only counted, and the window's count of the rows it
// does not show is of the whole list.
TEST(StationViews, ListsAreReadUpToTheirBoundsAndCountedWhole) {
  constexpr size_t kListed = 1000;
  json market = {{"lots", json::array()}};
  json yard = {{"hulls", json::array()}, {"modules", json::array()}, {"current", {{"modules", json::array()}}}};
  json sheet = {{"model", "ship_mule"}, {"slots", json::array()}, {"problems", json::array()}};
  json options = json::array();
  constexpr size_t kOptions = kSlotOptionsMax + 44;
  for (size_t i = 0; i < kOptions; ++i) options.push_back({{"id", "o" + std::to_string(i)}, {"price", 1}});
  for (size_t i = 0; i < kListed; ++i) {
    const std::string k = std::to_string(i);
    market["lots"].push_back({{"commodity", "c" + k}, {"buy", 1}, {"sell", 1}});
    yard["hulls"].push_back({{"id", "h" + k}});
    yard["modules"].push_back({{"id", "m" + k}});
    yard["current"]["modules"].push_back("m0");
    sheet["slots"].push_back({{"id", "s" + k}, {"type", "weapon"}, {"mount", "mount_top"}});
    sheet["problems"].push_back("p" + k);
  }
  sheet["slots"][0]["options"] = options;
  Market_View m;
  ASSERT_TRUE(market_view_read(market.dump(), m));
  EXPECT_EQ(m.lots.size(), kStationListMax);
  EXPECT_EQ(m.lots_listed, kListed);
  EXPECT_EQ(m.lots.back().commodity, "c" + std::to_string(kStationListMax - 1));
  Shipyard_View y;
  ASSERT_TRUE(shipyard_view_read(yard.dump(), y));
  EXPECT_EQ(y.hulls.size(), kStationListMax);
  EXPECT_EQ(y.hulls_listed, kListed);
  EXPECT_EQ(y.modules.size(), kStationListMax);
  EXPECT_EQ(y.modules_listed, kListed);
  EXPECT_EQ(y.current.modules.size(), kStationListMax);
  EXPECT_EQ(y.current_modules_listed, kListed);
  Fitting_View f;
  ASSERT_TRUE(fitting_view_read(sheet.dump(), f));
  EXPECT_EQ(f.slots.size(), kStationListMax);
  EXPECT_EQ(f.slots_listed, kListed);
  EXPECT_EQ(f.slots[0].options.size(), kSlotOptionsMax);
  EXPECT_EQ(f.slots[0].options_listed, kOptions);
  EXPECT_EQ(f.problems.size(), kStationListMax);
  EXPECT_EQ(f.problems_listed, kListed);
  View bay;
  ASSERT_TRUE(bay_view_parse(sheet.dump(), bay));
  EXPECT_EQ(bay.slots.size(), kStationListMax);
  // A wrong element among those read still refuses the view.
  market["lots"][3] = "ore";
  EXPECT_FALSE(market_view_read(market.dump(), m));

  // The market shows the rows that fit and counts the rest of all 1000:
  // those read apart from those that were not, which no scrolling shows.
  market["lots"][3] = {{"commodity", "c3"}};
  Station_Harness h;
  const size_t shown = market_rows_shown(h, market);
  ASSERT_GT(shown, 5u);
  EXPECT_TRUE(h.has_text("+" + std::to_string(kStationListMax - shown) + " more (" +
                         std::to_string(kListed - kStationListMax) + " not read)"));
  // The shipyard's FLYING line counts every fitted module.
  h.in.dock_tab = 1;
  h.link.told.shipyard_view = yard.dump();
  h.frame();
  EXPECT_TRUE(h.has_text("FLYING:  - 0 cargo, 0 m/s, 0 dive hull, 1000/0 slots"));
}

// The line under a list tells the rows still to scroll to from the entries
// of the server's list that were never read (past the read bound), which no
// scrolling shows: at the end of a list read in part only those are left.
TEST(StationScroll, RowsNotReadAreToldApartFromRowsBelow) {
  const struct {
    size_t more, unread;
    const char* text;
  } texts[] = {
      {0, 0, ""},
      {12, 0, "+12 more"},
      {12, 44, "+12 more (44 not read)"},
      {0, 44, "+44 not read"},
  };
  for (const auto& t : texts) EXPECT_EQ(station_more_text(t.more, t.unread), t.text) << t.more << ", " << t.unread;

  // 300 lots listed, 256 of them read: at the top and at the end.
  json market = {{"lots", json::array()}};
  for (int i = 0; i < 300; ++i) market["lots"].push_back({{"commodity", "c" + std::to_string(i)}, {"buy", 1}, {"sell", 1}});
  Station_Harness h;
  const size_t shown = market_rows_shown(h, market);
  ASSERT_GT(shown, 5u);
  EXPECT_TRUE(h.has_text("+" + std::to_string(kStationListMax - shown) + " more (44 not read)"));
  h.in.station_scroll.first[size_t(Station_List::Lots)] = SIZE_MAX;
  h.frame();
  EXPECT_TRUE(h.has("Buy_c255"));
  EXPECT_TRUE(h.has_text("+44 not read"));
  for (const Ui_Render_Command& c : h.commands)
    EXPECT_FALSE(c.type == Ui_Command_Type::Text && c.text.ends_with(" more")) << c.text;
}

// The bay's hints name what the mouse does and, over the panel, the wheel
// and the list keys that reach the lists scrolling the options.
TEST(StationBay, HintsNameTheWheelAndTheListKeysThatScrollTheOptions) {
  Station_Harness h;
  h.in.bay_open = true;
  h.link.told.fitting_view = fitting().dump();
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "drag to turn the ship - click a socket - wheel zooms"), kStationMuted));
  EXPECT_TRUE(same(text_colour(h, "options scroll: wheel over this panel, UP/DOWN PGUP/PGDN HOME/END"), kStationMuted));
  h.in.list_keys = "UP/DOWN";
  h.frame();
  EXPECT_TRUE(h.has_text("options scroll: wheel over this panel, UP/DOWN"));
  h.in.list_keys.clear();
  h.frame();
  EXPECT_TRUE(h.has_text("options scroll: wheel over this panel"));
}

namespace {

// The top of the element `id` as laid out now.
float top_of(const Station_Harness& h, std::string_view id) {
  const std::optional<Ui_Box> b = h.find_box(id);
  EXPECT_TRUE(b) << id;
  return b ? b->y : -1.0f;
}

}  // namespace

// What follows a list that scrolls stands still at every place of it: the
// shipyard's MODULES heading and list under the hulls, the bay's CLOSE BAY
// under its options (the line counting the rest goes at the end, and the
// rows differ in height: the hull flown has no button).
TEST(StationScroll, WhatFollowsAScrollingListStaysAtEveryPlace) {
  json yard = shipyard();
  for (int i = 0; i < 40; ++i) {
    yard["hulls"].push_back({{"id", "h" + std::to_string(i)}, {"name", "Hull " + std::to_string(i)}, {"price", 10},
                             {"cargo_cap", 10}, {"max_speed", 100}, {"dive_hull", 10}, {"slots", 2}});
  }
  yard["hulls"][30]["id"] = "wren";  // the one flown, far down the list
  json sheet = fitting();
  json& options = sheet["slots"][0]["options"];
  for (int i = 0; i < 60; ++i) {
    options.push_back({{"id", "o" + std::to_string(i)}, {"name", "Opt " + std::to_string(i)}, {"size", 2}, {"mass", 1},
                       {"power", 0}, {"heat", 0}, {"price", 1}});
  }
  options[50]["id"] = "pile_a";  // the fitted one: no FIT button
  const struct {
    const char* what;
    int64_t tab;
    bool bay;
    Station_List list;
    size_t count;
    std::vector<const char*> after;
  } cases[] = {
      {"hulls", 1, false, Station_List::Hulls, 42, {"ModB_rack", "BtnUndock"}},
      {"bay options", 2, true, Station_List::Bay_Options, 63, {"BayClose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station_Harness h;
    h.link.told.shipyard_view = yard.dump();
    h.link.told.fitting_view = sheet.dump();
    h.in.dock_tab = c.tab;
    h.in.bay_open = c.bay;
    h.in.selected_slot = "p1";
    std::vector<float> at;
    size_t places = 0;
    for (size_t first = 0; first <= c.count; ++first) {
      h.in.station_scroll.first[size_t(c.list)] = first;
      h.frame();
      std::vector<float> now;
      for (const char* id : c.after) now.push_back(top_of(h, id));
      if (at.empty()) at = now;
      EXPECT_EQ(now, at) << "at row " << first;
      ++places;
    }
    EXPECT_GT(places, 10u);
  }
  // (The heading of the modules stands still with them.)
  Station_Harness h;
  h.link.told.shipyard_view = yard.dump();
  h.in.dock_tab = 1;
  std::optional<float> heading;
  for (size_t first = 0; first <= 42; ++first) {
    h.in.station_scroll.first[size_t(Station_List::Hulls)] = first;
    h.frame();
    const std::optional<Ui_Render_Command> t = h.text_command("MODULES - fit to free slots, sell at 70%");
    ASSERT_TRUE(t);
    if (!heading) heading = t->box.y;
    EXPECT_EQ(t->box.y, *heading) << "at row " << first;
  }
}

}  // namespace station_tabs_test
}  // namespace
