// The docked station window painted through the overlay on lavapipe: the
// market tab and the fitting tab, measured at their panel, buttons and text,
// and saved as screenshots in the build folder.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "game/game_camera.h"
#include "overlay_gpu_test.h"
#include "render/renderer.h"
#include "station_harness.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace station_gpu_test {

using station_test::Station_Harness;
using testing_support::Overlay_Gpu_Test;
using testing_support::over;
using testing_support::Rgb;

// Feeds made-up server views to a station harness, paints the overlay batch it produces and checks
// the resulting pixels. In each test the view strings and inputs are set first, then the harness
// runs its frames, and only then is its batch painted, since the paint shows what those frames
// left there. The pixel buffer and the harness are then used together: the harness tells where a
// box or text was laid out, the buffer what colour landed there. Expected colours are blended over
// a painted empty batch rather than written as constants.
class Station_Gpu : public Overlay_Gpu_Test {
 protected:
  // The overlay over an empty world (the clear colour, tone-mapped).
  std::vector<uint8_t> paint(Overlay_Batch& batch) { return paint_overlay(batch, overlay_camera()); }
  // Pixels in the text's line box within 40 of the colour on every channel.
  int text_pixels(const std::vector<uint8_t>& px, const Station_Harness& h, std::string_view text, Ui_Colour c) {
    // A text that was not laid out is reported by name here, and the 0 returned then fails the
    // caller's minimum as well.
    auto cmd = h.text_command(text);
    if (!cmd) {
      ADD_FAILURE() << "no text " << text;
      return 0;
    }
    int n = 0;
    for (float y = cmd->box.y; y < cmd->box.y + cmd->box.height; ++y) {
      for (float x = cmd->box.x; x < cmd->box.x + cmd->box.width; ++x) {
        const Rgb p = at(px, x, y);
        // The comparison adds 1 or 0. For a red of 200, values above 160 and below 240 pass; glyph
        // edges blended further towards the background are not counted, so callers ask for a
        // minimum and not an exact number.
        n += std::fabs(p.r - c.r) < 40 && std::fabs(p.g - c.g) < 40 && std::fabs(p.b - c.b) < 40;
      }
    }
    return n;
  }
  // Panel background, the selected UNDOCK fill, and a few texts in colour.
  void expect_window(const std::vector<uint8_t>& px, const Station_Harness& h, const char* panel) {
    // An empty batch gives the background as it comes out of tone mapping, which is what the panel
    // colours are blended over.
    Overlay_Batch empty;
    const Rgb clear = at(paint(empty), 0, 0);
    const Ui_Box p = *h.find_box(panel);
    expect_near(at(px, p.x + 6, p.y + 6), over(kStationPanel, clear), "panel");
    // Half a pixel in from the left edge falls on the border, and half the height keeps clear of
    // the corners.
    expect_near(at(px, p.x + 0.5f, p.y + p.height / 2), over(kStationBorder, clear), "border");
    expect_near(at(px, p.x + p.width + 4, p.y + 10), clear, "outside");
  }
};

TEST_F(Station_Gpu, MarketTabPaintsPanelRowsAndButtons) {
  Station_Harness h;
  h.link.system.dock_name = "Kell Orbital";
  h.link.told.market_view =
      R"({"cargo_used":3,"cargo_cap":20,"lots":[{"commodity":"refined_ore","buy":10,"sell":8,"stock":5,"held":2},)"
      R"({"commodity":"water","buy":4,"sell":3,"stock":90,"held":0},{"commodity":"iron_bloom","buy":55,"sell":41,"stock":12,"held":1}]})";
  h.link.told.contracts_view =
      R"({"contracts":[{"facility":"f1","name":"Deep Vent","system":"Ash","kind":"ghost","premium":0.35},)"
      R"({"facility":"f2","name":"Old Pit","system":"Brin","kind":"dive","premium":0.25,"active":true}]})";
  h.frame();
  h.frame();
  const std::vector<uint8_t> px = paint(h.batch);
  ASSERT_FALSE(px.empty());
  // The picture is written before the colour checks, so a failed check still leaves it to look at.
  ASSERT_TRUE(testing_support::write_bmp(px, kW, kH, testing_support::build_dir() + "/station_market.bmp"));
  expect_window(px, h, "DockModal");
  const Ui_Box undock = *h.find_box("BtnUndock");
  Overlay_Batch empty;
  // The button lies on the panel and the panel on the background, so the expected colour is
  // blended in that order.
  const Rgb under = over(kStationPanel, at(paint(empty), 0, 0));
  expect_near(at(px, undock.x + 3, undock.y + 3), over({120, 60, 40, 235}, under), "UNDOCK selected");
  EXPECT_GT(text_pixels(px, h, "DOCKED - Kell Orbital", kStationGreen), 100);
  EXPECT_GT(text_pixels(px, h, "REFINED ORE  10/8  x5  h2", kStationWhite), 50);
  EXPECT_GT(text_pixels(px, h, "CONTRACTS - cleanse for a premium", kStationAmber), 50);
  EXPECT_GT(text_pixels(px, h, "ACTIVE", kStationGreen), 10);
}

TEST_F(Station_Gpu, FittingTabPaintsSheetSlotsAndOptions) {
  Station_Harness h;
  h.link.system.dock_name = "Kell Orbital";
  h.in.dock_tab = 2;
  h.in.selected_slot = "p1";
  // The expected texts follow from these numbers: a draw of 24 against an output of 20 gives
  // "POWER 24/20", a condition of 0.35 gives "35%", and the slot's part_id equals the first
  // option's id, which gives "FITTED".
  h.link.told.fitting_view = R"({"hull_name":"Wren","model":"hull_wren",
    "slots":[{"id":"p1","type":"power","size":2,"part_id":"pile_a","part_name":"Pile A","condition":0.35,
              "options":[{"id":"pile_a","name":"Pile A","mass":900,"power":-20,"heat":4,"price":100},
                         {"id":"pile_b","name":"Pile B","mass":1200,"power":-30,"heat":6,"price":99999}]},
             {"id":"d1","type":"drive","size":2,"part_id":"dr","part_name":"Drive Mk1","condition":1,"options":[]},
             {"id":"m1","type":"scanner","size":1,"part_id":"","part_name":"","condition":1,"options":[]}],
    "summary":{"mass":5300,"power_out":20,"power_draw":24,"heat_out":7,"heat_diss":9,"cargo_cap":14,"shield":3,
               "value":4200,"piles":1,"core_mwh":100,"core_burn":20},
    "alloc":{"drive":2,"shield":1,"weapon":1},"max_speed":180,"accel_fwd":12.3,"accel_man":3.2,
    "problems":["power draw over supply"],"credits":500,"grav_rating_g":1.5,"recore_cost":800})";
  h.frame();
  h.frame();
  const std::vector<uint8_t> px = paint(h.batch);
  ASSERT_FALSE(px.empty());
  ASSERT_TRUE(testing_support::write_bmp(px, kW, kH, testing_support::build_dir() + "/station_fitting.bmp"));
  expect_window(px, h, "DockModal");
  EXPECT_GT(text_pixels(px, h, "POWER 24/20 MW   HEAT 7/9   CARGO 14   SHIELD 3   VALUE 4200 cr   CREDITS 500 cr",
                        kStationRed),
            100);
  EXPECT_GT(text_pixels(px, h, "POWER     s2 Pile A", kStationAmber), 30);
  EXPECT_GT(text_pixels(px, h, "35%", kStationRed), 5);
  EXPECT_GT(text_pixels(px, h, "FITTED", kStationGreen), 10);
  // Shares of the allocated total: 2 + 1 + 1 = 4, so drive is 2/4 = 50% and shield and weapon are
  // 1/4 = 25% each.
  EXPECT_GT(text_pixels(px, h, "POWER  DRIVE 50%  SHIELD 25%  WEAPON 25%", kStationAmber), 50);
}

// A market of 30 lots scrolled to its twelfth: the line over the rows
// counts the lots above in the muted colour, the rows from the twelfth on
// are painted, and the line under them counts the rest.
TEST_F(Station_Gpu, ScrolledMarketPaintsTheLinesAboutItsRows) {
  Station_Harness h;
  h.link.system.dock_name = "Kell Orbital";
  nlohmann::json lots = nlohmann::json::array();
  // Only the number in the name differs between lots, so a row's text tells which lot it shows.
  for (int i = 0; i < 30; ++i)
    lots.push_back({{"commodity", "ore_" + std::to_string(i)}, {"buy", 10}, {"sell", 8}, {"stock", 5}, {"held", 0}});
  h.link.told.market_view = nlohmann::json{{"cargo_used", 0}, {"cargo_cap", 20}, {"lots", lots}}.dump();
  // The index counts from zero: 11 puts ore_11 first and leaves ore_0 to ore_10, eleven lots,
  // above.
  h.in.station_scroll.first[size_t(Station_List::Lots)] = 11;
  h.frame();
  h.frame();
  const std::vector<uint8_t> px = paint(h.batch);
  ASSERT_FALSE(px.empty());
  ASSERT_TRUE(testing_support::write_bmp(px, kW, kH, testing_support::build_dir() + "/station_market_scrolled.bmp"));
  expect_window(px, h, "DockModal");
  EXPECT_GT(text_pixels(px, h, "11 above", kStationMuted), 20);
  EXPECT_GT(text_pixels(px, h, "ORE 11  10/8  x5  h0", kStationWhite), 50);
  // The last lot above the scroll position must be absent from the laid-out texts, not just
  // unpainted.
  EXPECT_FALSE(h.has_text("ORE 10  10/8  x5  h0"));
  std::string more;
  // The number before " more" depends on how many rows fit the panel, so the line is found by its
  // ending instead of a fixed count.
  for (const Ui_Render_Command& c : h.commands)
    if (c.type == Ui_Command_Type::Text && c.text.ends_with(" more")) more = std::string(c.text);
  ASSERT_FALSE(more.empty());
  EXPECT_GT(text_pixels(px, h, more, kStationMuted), 20);
}

}  // namespace station_gpu_test
}  // namespace
