// The docked station window: market and contracts, the header and action
// row, laid out and clicked through the real layout, widgets and painter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "flight/flight_ship.h"
#include "net/net_server_msgs.h"
#include "station_harness.h"
#include "test_support.h"
#include "ui/station_tabs.h"
#include "ui/ui_widgets.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace station_window_test {

using station_test::Station_Harness;
using station_test::same;
using station_test::text_colour;

namespace {

const char* kMarket =
    R"({"station":"Kell","credits":900,"cargo_used":3,"cargo_cap":20,"lots":[)"
    R"({"commodity":"refined_ore","buy":10,"sell":8,"stock":5,"held":2},)"
    R"({"commodity":"water","buy":-3,"sell":1,"stock":0,"held":0}]})";
const char* kContracts =
    R"({"contracts":[{"facility":"f1","name":"Deep Vent","system":"Ash","kind":"ghost","premium":0.35,"active":false},)"
    R"({"facility":"f2","name":"Old Pit","system":"Brin","kind":"dive","premium":0.25,"active":true},)"
    R"({"facility":"f3","name":"Rift","system":"Cole","kind":"Ghost","premium":0.1,"active":false}]})";

// A scene holding only the bodies given.
struct Scene_With_Bodies {
  System_Scene scene;
  explicit Scene_With_Bodies(std::vector<Scene_Body> bodies) { scene.bodies = std::move(bodies); }
};

Scene_Body station_body(Body_Kind kind, const char* name, Vec3i pos) {
  Scene_Body b;
  b.kind = kind;
  b.name = name;
  b.position = pos;
  return b;
}

}  // namespace

TEST(StationWindow, TitleAndTabsFollowTheDockPlace) {
  Ship_State ship;
  ship.position = {0, 0, 0};
  Scene_With_Bodies s({station_body(Body_Kind::Planet, "Near Planet", {1000, 0, 0}),
                       station_body(Body_Kind::Station, "Far Ring", {0, 9000000, 0}),
                       station_body(Body_Kind::Station, "Near Ring", {0, 0, 5000000}),
                       station_body(Body_Kind::Station, "Tied Ring", {0, 0, -5000000})});
  struct Case {
    const char* name;
    const char* kind;
    const char* house;
    bool scene;
    int64_t tab;
    const char* title;
    bool pad;
  } cases[] = {
      {"Anvil Pad", "pad", "accord", true, 2, "ON THE PAD - Anvil Pad (accord)", true},
      {"Kell Dock", "station", "", true, 1, "DOCKED - Kell Dock", false},
      // No place name: the nearest station body (the first of a tie), and
      // never a pad whatever the kind says.
      {"", "pad", "accord", true, 2, "DOCKED - Near Ring", false},
      {"", "pad", "", false, 0, "DOCKED - STATION", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Station_Harness h;
    h.link.system.dock_name = c.name;
    h.link.system.dock_kind = c.kind;
    h.link.system.dock_house = c.house;
    h.link.told.market_view = kMarket;
    h.in.ship = &ship;
    h.in.scene = c.scene ? &s.scene : nullptr;
    h.in.scene_loaded = c.scene;
    h.in.dock_tab = c.tab;
    h.frame();
    EXPECT_TRUE(h.has_text(c.title));
    EXPECT_TRUE(same(text_colour(h, c.title), kStationGreen));
    EXPECT_TRUE(h.has("TabMarket"));
    EXPECT_EQ(h.has("TabShipyard"), !c.pad);
    EXPECT_EQ(h.has("TabFitting"), !c.pad);
    // At a pad MARKET is drawn selected and the market body shows, whatever
    // the tab.
    const bool market_selected = c.pad || c.tab == 0;
    EXPECT_EQ(same(*h.fill("TabMarket"), *h.fill("BtnUndock")), market_selected);
    EXPECT_EQ(h.has_text("MARKET - buy/sell, stock, held - HOLD 3/20"), market_selected);
    EXPECT_EQ(h.has_text("SHIPYARD OFFLINE"), !c.pad && c.tab == 1);
    EXPECT_EQ(h.has_text("FITTING OFFLINE - dock to refit"), !c.pad && c.tab == 2);
  }
}

TEST(StationWindow, MarketRowsShowDisplayNamesAndTradeRawIds) {
  Station_Harness h;
  h.link.told.market_view = kMarket;
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "MARKET - buy/sell, stock, held - HOLD 3/20"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "REFINED ORE  10/8  x5  h2"), kStationWhite));
  EXPECT_TRUE(h.has_text("WATER  -3/1  x0  h0"));
  EXPECT_TRUE(h.has("Buy_refined_ore"));
  EXPECT_EQ(h.click("Buy_refined_ore").buy, "refined_ore");
  EXPECT_TRUE(h.act.sell.empty());
  const Ui_Actions& a = h.click("Sell_water");
  EXPECT_EQ(a.sell, "water");
  EXPECT_TRUE(a.buy.empty());
  EXPECT_FALSE(a.undock);
}

TEST(StationWindow, ContractRowsLabelsColoursAndAccept) {
  Station_Harness h;
  h.link.told.contracts_view = kContracts;
  h.frame();
  EXPECT_TRUE(same(text_colour(h, "CONTRACTS - cleanse for a premium"), kStationAmber));
  EXPECT_TRUE(same(text_colour(h, "GHOST  Deep Vent (Ash)  +35%"), kStationWhite));
  EXPECT_TRUE(same(text_colour(h, "DIVE  Old Pit (Brin)  +25%"), kStationGreen));
  EXPECT_TRUE(h.has_text("DIVE  Rift (Cole)  +10%"));  // "Ghost" is not "ghost"
  EXPECT_TRUE(same(text_colour(h, "ACTIVE"), kStationGreen));
  EXPECT_FALSE(h.has("Accept_f2"));
  EXPECT_TRUE(h.has("Accept_f3"));
  EXPECT_EQ(h.click("Accept_f1").contract, "f1");
  // No market view: nothing of the market.
  for (const std::string& t : h.texts) EXPECT_NE(t.rfind("MARKET - ", 0), 0u) << t;

  h.link.told.contracts_view = R"({"contracts":[]})";
  h.frame();
  EXPECT_FALSE(h.has_text("CONTRACTS - cleanse for a premium"));
}

TEST(StationWindow, TabAndActionButtonsWriteTheirFields) {
  Station_Harness h;
  h.link.told.market_view = kMarket;
  const Ui_Actions& a = h.click("TabShipyard");
  EXPECT_EQ(a.tab, 1);
  // The tab itself is the loop's: this frame still shows the market.
  EXPECT_TRUE(h.has_text("MARKET - buy/sell, stock, held - HOLD 3/20"));
  EXPECT_TRUE(h.has_text("REFINED ORE  10/8  x5  h2"));
  EXPECT_FALSE(h.has_text("SHIPYARD OFFLINE"));
  EXPECT_EQ(h.click("TabFitting").tab, 2);
  EXPECT_EQ(h.click("TabMarket").tab, 0);

  struct Case {
    const char* id;
    bool Ui_Actions::*field;
  } cases[] = {{"BtnRepair", &Ui_Actions::repair}, {"BtnRefuel", &Ui_Actions::refuel}, {"BtnUndock", &Ui_Actions::undock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Ui_Actions& r = h.click(c.id);
    EXPECT_TRUE(r.*c.field);
    EXPECT_EQ(int(r.repair) + int(r.refuel) + int(r.undock), 1);
    EXPECT_EQ(r.tab, -1);
  }
  EXPECT_TRUE(h.has_text("REPAIR") && h.has_text("REFUEL") && h.has_text("UNDOCK"));
}

TEST(StationWindow, ServerNamesNeverTakeTheWindowsOwnElements) {
  Station_Harness h;
  h.link.told.market_view =
      R"({"cargo_used":0,"cargo_cap":1,"lots":[{"commodity":"BtnUndock","buy":1,"sell":1,"stock":1,"held":0},)"
      R"({"commodity":"DockModal","buy":1,"sell":1,"stock":1,"held":0}]})";
  h.link.told.contracts_view = R"({"contracts":[{"facility":"BtnRepair","name":"n","system":"s","kind":"dive"}]})";
  h.frame();
  // Exactly one element is drawn under each fixed id.
  int undock = 0, modal = 0;
  for (const Ui_Render_Command& c : h.commands) {
    if (c.type != Ui_Command_Type::Rectangle) continue;
    undock += c.id == ui_id("BtnUndock");
    modal += c.id == ui_id("DockModal");
  }
  EXPECT_EQ(undock, 1);
  EXPECT_EQ(modal, 1);
  const Ui_Actions& a = h.click("Buy_BtnUndock");
  EXPECT_EQ(a.buy, "BtnUndock");
  EXPECT_FALSE(a.undock);
  const Ui_Actions& b = h.click("BtnUndock");
  EXPECT_TRUE(b.undock);
  EXPECT_TRUE(b.buy.empty());
  const Ui_Actions& c = h.click("Accept_BtnRepair");
  EXPECT_EQ(c.contract, "BtnRepair");
  EXPECT_FALSE(c.repair);
}

TEST(StationWindow, HostileViewsShowNothingAndTheNextGoodOneShows) {
  std::string many = R"({"cargo_used":0,"cargo_cap":1,"lots":[)";
  for (int i = 0; i < 5000; ++i) {
    many += std::string(i ? "," : "") + R"({"commodity":"c)" + std::to_string(i) + R"(","buy":1,"sell":1})";
  }
  many += "]}";
  struct Case {
    const char* what;
    std::string market;
    std::string contracts;
    bool market_header;  // the view reads, so its header shows
  } cases[] = {
      {"invalid JSON", "{\"lots\":[", "{{", false},
      {"wrong types", R"({"lots":{"a":1},"cargo_cap":"x"})", R"({"contracts":[{"premium":"high"}]})", false},
      {"not an object", R"("{\"lots\":[]}")", "[1,2,3]", false},
      {"price 1e308", R"({"lots":[{"commodity":"x","buy":1e308}]})", R"({"contracts":[{"facility":"a","premium":1e308}]})",
       false},
      {"empty and duplicate ids", R"({"lots":[{"commodity":""},{"commodity":"d"},{"commodity":"d"}]})",
       R"({"contracts":[{"facility":""},{"facility":""}]})", true},
      {"5000 lots", many, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::Log_Capture logs;
    Station_Harness h;
    h.link.told.market_view = c.market;
    h.link.told.contracts_view = c.contracts;
    h.frame();
    h.frame(640, 360, true);
    EXPECT_EQ(h.has_text("MARKET - buy/sell, stock, held - HOLD 0/0") || h.has_text("MARKET - buy/sell, stock, held - HOLD 0/1"),
              c.market_header);
    EXPECT_TRUE(h.has("BtnUndock"));
    size_t rows = 0;
    for (const Ui_Render_Command& cmd : h.commands) rows += cmd.type == Ui_Command_Type::Text && cmd.text == "B";
    EXPECT_LE(rows, kStationRowsMax);
    EXPECT_TRUE(logs.logs().empty());
    h.link.told.market_view = kMarket;
    h.link.told.contracts_view = kContracts;
    h.frame();
    EXPECT_TRUE(h.has_text("REFINED ORE  10/8  x5  h2"));
    EXPECT_TRUE(h.has_text("GHOST  Deep Vent (Ash)  +35%"));
  }
}

TEST(StationWindow, DuplicateIdsEachClickTheirOwnRow) {
  Station_Harness h;
  h.link.told.market_view =
      R"({"lots":[{"commodity":"ore","buy":1,"sell":1},{"commodity":"ore","buy":2,"sell":2},{"commodity":""}]})";
  h.frame();
  std::vector<Ui_Box> boxes;
  for (const Ui_Render_Command& c : h.commands) {
    if (c.id == ui_id("Buy_ore") && c.type == Ui_Command_Type::Rectangle) boxes.push_back(c.box);
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(h.click_at(boxes[1]).buy, "ore");
  EXPECT_EQ(h.click("Buy_").buy, "");  // an empty id chooses nothing
}

// The link's views are read into records once per message, not once per
// frame: frames drawn from the same texts read nothing again and draw from
// the same records, clicks choose what the records say, and every new
// message (the same bytes again too) is read once more. The shipyard and
// fitting tabs and the bay's panel do the same, the tab and the panel
// sharing one fitting record.
TEST(StationWindow, ViewsAreReadOncePerMessageNotPerFrame) {
  Station_Harness h;
  const auto deliver = [&h](const char* t, const std::string& data) {
    Ws_Server_Msg m;
    ASSERT_TRUE(ws_server_msg_read(nlohmann::json{{"t", t}, {"data_json", data}}.dump(), m));
    link_apply_message(h.link, m, 0);
  };
  deliver("market", kMarket);
  deliver("contracts", kContracts);
  const uint64_t start = station_view_reads();
  h.frame();
  EXPECT_EQ(station_view_reads(), start + 2);
  const Market_View* market = station_market_view(h.link);
  const Link_Contracts_View* contracts = station_contracts_view(h.link);
  ASSERT_TRUE(market && contracts);
  for (int i = 0; i < 20; ++i) h.frame(float(i * 50), 300);
  EXPECT_EQ(h.click("Buy_refined_ore").buy, "refined_ore");
  EXPECT_EQ(h.click("Sell_water").sell, "water");
  EXPECT_EQ(h.click("Accept_f1").contract, "f1");
  EXPECT_TRUE(h.has_text("REFINED ORE  10/8  x5  h2"));
  EXPECT_TRUE(h.has_text("GHOST  Deep Vent (Ash)  +35%"));
  EXPECT_EQ(station_view_reads(), start + 2);
  EXPECT_EQ(station_market_view(h.link), market);
  EXPECT_EQ(station_contracts_view(h.link), contracts);

  // A new market: read once, shown from the next frame on.
  const char* kSold =
      R"({"cargo_used":2,"cargo_cap":20,"lots":[{"commodity":"refined_ore","buy":10,"sell":8,"stock":6,"held":1}]})";
  deliver("market", kSold);
  h.frame();
  h.frame();
  EXPECT_EQ(station_view_reads(), start + 3);
  EXPECT_TRUE(h.has_text("REFINED ORE  10/8  x6  h1"));
  EXPECT_FALSE(h.has_text("REFINED ORE  10/8  x5  h2"));
  EXPECT_TRUE(h.has_text("MARKET - buy/sell, stock, held - HOLD 2/20"));
  deliver("market", kSold);
  h.frame();
  EXPECT_EQ(station_view_reads(), start + 4);
  // A market that does not read: nothing of it, and not read again.
  deliver("market", "{\"lots\":[");
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(station_view_reads(), start + 5);
  for (const std::string& t : h.texts) EXPECT_NE(t.rfind("MARKET - ", 0), 0u) << t;

  deliver("shipyard", R"({"hulls":[{"id":"ox","name":"Ox","price":5200,"slots":4}],"current":{"hull":"wren"}})");
  deliver("fitting", R"({"hull_name":"Wren","slots":[{"id":"p1","type":"power","size":2}],"credits":5})");
  h.in.dock_tab = 1;
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_EQ(h.click("Hull_ox").hull, "ox");
  h.in.dock_tab = 2;
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_TRUE(h.has_text("WREN - 0 kg  0.0 m/s2 fwd  0.0 rcs  0 m/s ceiling"));
  h.in.bay_open = true;
  for (int i = 0; i < 3; ++i) h.frame();
  EXPECT_TRUE(h.has_text("FITTING BAY - WREN"));
  EXPECT_EQ(station_view_reads(), start + 7);
}

// A text broken for a box of a width (size 11: 6 units a byte) keeps to
// that width, and the layout of a box that wide shows exactly its lines.
TEST(UiBreakText, LinesKeepToTheirWidthAndTheLayoutKeepsThem) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"short", 60, {"short"}},
      {"exactly ten", 66, {"exactly ten"}},
      {"two words here", 60, {"two words", "here"}},
      {"aaaaaaaaaaaaaaaaaaaaaaa", 60, {"aaaaaaaaaa", "aaaaaaaaaa", "aaa"}},
      {"ab  cd", 60, {"ab  cd"}},
      {"abcdefgh  ijkl", 60, {"abcdefgh", "ijkl"}},
      {"x\ny", 60, {"x", "y"}},
      {"  lead", 60, {"  lead"}},
      {"trail   ", 60, {"trail"}},
      {"a bcdefghijklmnop", 60, {"a", "bcdefghijk", "lmnop"}},
      {"", 60, {""}},
      {"abc", 0, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t count = 0;
    const std::string broken = ui_break_text(c.text, 11, c.width, count);
    EXPECT_EQ(count, c.lines.size());
    std::vector<std::string> got;
    for (size_t at = 0;;) {
      const size_t end = std::min(broken.find('\n', at), broken.size());
      got.push_back(broken.substr(at, end - at));
      EXPECT_LE(float(end - at) * 6.0f, std::max(c.width, 6.0f));
      if (end == broken.size()) break;
      at = end + 1;
    }
    EXPECT_EQ(got, c.lines);
    if (c.width <= 0 || broken.empty()) continue;
    Station_Harness h;
    h.run_frame(-1, -1, false, true, [&] {
      ui_open_element(ui_id("Box"));
      Ui_Element_Decl d;
      d.layout.sizing = {ui_fixed(c.width), ui_fit()};
      ui_configure_element(d);
      ui_text(broken, {{225, 232, 245, 255}, 11});
      ui_close_element();
    });
    std::vector<std::string> laid;
    for (const Ui_Render_Command& cmd : h.commands)
      if (cmd.type == Ui_Command_Type::Text) laid.emplace_back(cmd.text);
    EXPECT_EQ(laid, c.lines);
  }
}

// A list laid down its room from every place it can stand at, for lists
// of rows of differing heights: the rows shown follow each other from the
// place (held to the last place), they and the lines about them fit the
// room whenever a row does, the lines count exactly the rows not shown, the
// last place shows the end and no earlier place does, and the wheel and the
// keys move it within 0 .. the last place.
TEST(StationScroll, EveryPlaceOfAListFitsItsRoomAndCountsTheRest) {
  struct Case {
    size_t count, listed;
    float room;
  } cases[] = {{30, 30, 300}, {256, 256, 300}, {256, 1000, 160}, {12, 12, 1000}, {5, 5, 40}, {0, 0, 100}, {3, 3, 10}};
  const float line = kStationWindowGap + station_more_height();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.listed) + " in " + std::to_string(c.room));
    std::vector<float> heights(c.count);
    for (size_t i = 0; i < c.count; ++i) heights[i] = 14.0f + float((i * 7) % 5) * 6.0f;
    size_t asked = 0, calls = 0;
    const auto fit_at = [&](size_t first) {
      std::vector<int> seen(c.count, 0);
      ++calls;
      const Station_Fit f = station_rows_fitting(c.count, c.listed, c.room, kStationWindowGap, [&](size_t i) {
        ++asked;
        EXPECT_EQ(++seen[i], 1) << "row " << i << " measured twice";
        return heights[i];
      }, first);
      return f;
    };
    const Station_Fit end = fit_at(SIZE_MAX);
    for (size_t first = 0; first <= c.count + 2; ++first) {
      const Station_Fit f = fit_at(first);
      EXPECT_EQ(f.last_first, end.last_first);
      EXPECT_EQ(f.first, std::min(first, f.last_first));
      float used = f.first > 0 ? line : 0.0f;
      for (size_t i = f.first; i < f.first + f.shown; ++i) used += kStationWindowGap + heights[i];
      const bool more = f.first + f.shown < c.listed;
      if (more) used += line;
      EXPECT_FLOAT_EQ(f.used, used);
      if (f.shown > 0) {
        EXPECT_LE(f.used, c.room + 1e-3f);
      }
      if (c.count > 0 && f.first < f.last_first) {
        EXPECT_LT(f.first + f.shown, c.count) << "only the last place shows the end";
      }
    }
    const bool last_fits = c.count > 0 && kStationWindowGap + heights.back() + (c.count > 1 ? line : 0.0f) +
                                              (c.listed > c.count ? line : 0.0f) <=
                                          c.room;
    if (last_fits) {
      EXPECT_EQ(end.first + end.shown, c.count) << "the last place shows the end";
    }
    // (Each lay-out measures the rows about its place and about the end.)
    const size_t row_room = size_t(c.room / (14.0f + kStationWindowGap)) + 2;
    EXPECT_LE(asked, calls * 2 * row_room) << "rows far from the shown ones are not measured";
    // The wheel: three rows a notch, toward the top when turned up; a page
    // is the rows shown; Home and End go to the ends; nothing past them.
    const Station_Fit mid = fit_at(end.last_first / 2);
    const auto to = [&](float wheel, Station_List_Keys keys) { return station_scroll_target({wheel, keys}, mid); };
    EXPECT_EQ(to(0, {}), -1);
    EXPECT_EQ(to(-1, {}), int64_t(std::min(mid.first + kWheelRows, end.last_first)));
    EXPECT_EQ(to(1, {}), int64_t(mid.first >= size_t(kWheelRows) ? mid.first - kWheelRows : 0));
    EXPECT_EQ(to(-1e9f, {}), int64_t(end.last_first));
    EXPECT_EQ(to(1e9f, {}), 0);
    EXPECT_EQ(to(std::nanf(""), {}), -1);
    EXPECT_EQ(to(0, {.rows = 1}), int64_t(std::min(mid.first + 1, end.last_first)));
    EXPECT_EQ(to(0, {.pages = 1}), int64_t(std::min(mid.first + std::max<size_t>(mid.shown, 1), end.last_first)));
    EXPECT_EQ(to(0, {.ends = 1}), int64_t(end.last_first));
    EXPECT_EQ(to(0, {.rows = 5, .ends = -1}), int64_t(std::min<size_t>(5, end.last_first)));
  }
}

// The game's record of the lists: a new docking starts them all at the top,
// another slot its option lists; a new view or another tab keeps them.
TEST(StationScroll, ADockingStartsTheListsAtTheTopAndASlotItsOptions) {
  Station_Lists l;
  station_lists_follow(l, true, "s1");
  for (size_t i = 0; i < kStationListCount; ++i) station_lists_apply(l, int64_t(i), 10 + i);
  station_lists_apply(l, -1, 99);
  station_lists_apply(l, int64_t(kStationListCount), 99);
  station_lists_follow(l, true, "s1");
  for (size_t i = 0; i < kStationListCount; ++i) EXPECT_EQ(l.scroll.first[i], 10 + i);
  station_lists_follow(l, true, "s2");
  EXPECT_EQ(l.scroll.at(Station_List::Options), 0u);
  EXPECT_EQ(l.scroll.at(Station_List::Bay_Options), 0u);
  EXPECT_EQ(l.scroll.at(Station_List::Lots), 10u);
  EXPECT_EQ(l.scroll.at(Station_List::Module_Slots), 16u);
  station_lists_follow(l, false, "s2");
  EXPECT_EQ(l.scroll.at(Station_List::Lots), 10u) << "kept while undocked";
  station_lists_follow(l, true, "s2");
  for (size_t i = 0; i < kStationListCount; ++i) EXPECT_EQ(l.scroll.first[i], 0u);
}

}  // namespace station_window_test
}  // namespace
