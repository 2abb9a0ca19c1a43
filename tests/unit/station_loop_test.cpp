// The station window clicked through the frame loop: docked online through a
// socket pair whose far end reads back what the game sends, with clicks of
// the developer script (the button's press and release as SDL events, the
// pointer at the click's canvas point).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "platform/fs.h"
#include "render/overlay_text.h"
#include "test_support.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

class Station_Loop : public testing_support::Game_Session_Test {
 protected:
  void SetUp() override {
    Game_Session_Test::SetUp();
    clay_ui_init();
  }
  void TearDown() override {
    clay_ui_destroy();
    Game_Session_Test::TearDown();
  }
};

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
  const std::string manifest =
      fs_util::read_file(testing_support::source_dir() + "/tests/data/net_station.json").value_or("");
  s.enter_system("sys-relay", nlohmann::json::parse(manifest));
  s.g.session.connection.link.system.docked = true;
  s.frames(2);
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
