// Frame cost of the whole in-game layout step while docked: the pointer step,
// then the status panel and the station window declared (from the views'
// records, read once per message), laid out and painted (targets: market
// with 40 lots and 12 contracts under 0.3 ms a frame; a fitting sheet of 16
// slots with 8 options each under 0.5 ms; 4 MiB market and contracts views
// cost a frame no more than small ones).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "net/net_link.h"
#include "render/overlay_text.h"
#include "ui/station_tabs.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

namespace {

std::string market_json(int lots) {
  std::string s = R"({"station":"Kell","credits":120000,"cargo_used":12,"cargo_cap":60,"lots":[)";
  for (int i = 0; i < lots; ++i) {
    s += (i ? "," : "") + std::string(R"({"commodity":"refined_good_)") + std::to_string(i) +
         R"(","buy":1240,"sell":1100,"stock":380,"held":4})";
  }
  return s + "]}";
}

std::string contracts_json(int n) {
  std::string s = R"({"contracts":[)";
  for (int i = 0; i < n; ++i) {
    s += (i ? "," : "") + std::string(R"({"facility":"fac_)") + std::to_string(i) +
         R"(","name":"Deep Vent","system":"Ashgrove","kind":")" + (i % 2 ? "ghost" : "dive") +
         R"(","premium":0.35,"active":)" + (i == 3 ? "true" : "false") + "}";
  }
  return s + "]}";
}

std::string fitting_json(int slots, int options) {
  static const char* kTypes[] = {"power", "drive", "thruster", "avionics", "cruise", "life", "cargo", "shield"};
  std::string s = R"({"hull_name":"Wren","model":"hull_wren","slots":[)";
  for (int i = 0; i < slots; ++i) {
    s += (i ? "," : "") + std::string(R"({"id":"slot_)") + std::to_string(i) + R"(","type":")" + kTypes[i % 8] +
         R"(","size":2,"part_id":"opt_0","part_name":"Standard Part","condition":0.8,"options":[)";
    for (int k = 0; k < options; ++k) {
      s += (k ? "," : "") + std::string(R"({"id":"opt_)") + std::to_string(k) +
           R"(","name":"Option Part","size":2,"mass":900,"power":-20,"heat":4,"price":1500})";
    }
    s += "]}";
  }
  return s + R"(],"summary":{"mass":5300,"power_out":20,"power_draw":18,"heat_out":7,"heat_diss":9,"cargo_cap":14,)"
             R"("shield":3,"value":4200,"piles":1,"core_mwh":100,"core_burn":20},)"
             R"("alloc":{"drive":1,"shield":1,"weapon":1},"max_speed":180,"accel_fwd":12,"accel_man":3,)"
             R"("problems":[],"credits":5000,"grav_rating_g":1.5,"recore_cost":800})";
}

void run_window(benchmark::State& state, Ui_Frame_Input& in) {
  clay_ui_init();
  Ui_Pointer_State pointer;
  Ui_Mouse mouse;
  Ui_Pointer_Input p;
  p.shown = true;
  p.drawn_w = 1280;
  p.drawn_h = 720;
  Ui_Actions act;
  Overlay_Batch overlay;
  size_t commands = 0;
  for (auto _ : state) {
    // The pointer sweeps the window so hover changes from frame to frame.
    p.mouse_x = p.mouse_x < 940 ? p.mouse_x + 7 : 0;
    p.mouse_y = 300;
    ui_pointer_frame(pointer, p, mouse);
    overlay.text.clear();
    overlay.ui.clear();
    const auto list = ui_ingame_layout(in, act, overlay);
    commands = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["commands"] = double(commands);
  clay_ui_destroy();
}

}  // namespace

static void BM_StationMarketFrame(benchmark::State& state) {
  Link link;
  link.system.docked = true;
  link.system.dock_name = "Kell Orbital";
  link.told.market_view = market_json(40);
  link.told.contracts_view = contracts_json(12);
  Ui_Frame_Input in;
  in.link_up = true;
  in.link = &link;
  run_window(state, in);
}
BENCHMARK(BM_StationMarketFrame);

static void BM_StationFittingFrame(benchmark::State& state) {
  Link link;
  link.system.docked = true;
  link.system.dock_name = "Kell Orbital";
  link.told.fitting_view = fitting_json(16, 8);
  Ui_Frame_Input in;
  in.link_up = true;
  in.link = &link;
  in.dock_tab = 2;
  in.selected_slot = "slot_3";
  run_window(state, in);
}
BENCHMARK(BM_StationFittingFrame);

// A server's 4 MiB market and 4 MiB contracts views: read once, so a frame
// costs what the rows drawn cost, not what the texts hold.
static void BM_StationLargeViewsFrame(benchmark::State& state) {
  Link link;
  link.system.docked = true;
  link.system.dock_name = "Kell Orbital";
  std::string market = market_json(53000);
  std::string contracts = contracts_json(38000);
  state.counters["view_bytes"] = double(market.size() + contracts.size());
  link.told.market_view = std::move(market);
  link.told.contracts_view = std::move(contracts);
  // The message's one reading, before the frames.
  station_market_view(link);
  station_contracts_view(link);
  Ui_Frame_Input in;
  in.link_up = true;
  in.link = &link;
  run_window(state, in);
}
BENCHMARK(BM_StationLargeViewsFrame);
