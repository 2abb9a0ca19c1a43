// The docked station window: any bytes as the link's raw market, contracts,
// shipyard and fitting views must lay out every tab and the bay's side panel
// without a fault, with at most a bounded number of rows drawn.
//
// Input: the four views one after another, separated by NUL bytes (a view
// that is missing is empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/net_link.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    clay_ui_init();
    ready = true;
  }
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  Link link;
  link.docked = true;
  std::string* views[] = {&link.market_view, &link.contracts_view, &link.shipyard_view, &link.fitting_view};
  for (std::string* v : views) {
    const size_t nul = rest.find('\0');
    v->assign(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  Ui_Frame_Input in;
  in.link_up = true;
  in.link = &link;
  in.selected_slot = "p1";
  for (int frame = 0; frame < 4; ++frame) {
    in.dock_tab = frame % 3;
    in.bay_open = frame == 3;
    Ui_Actions act;
    ui_set_pointer_state(470, 300, false);
    ui_begin_layout();
    dock_modal(in, act);
    const auto list = ui_end_layout();
    // Each row draws at most a few commands; the lists are capped.
    if (list.size() > 40 * kStationRowsMax + 200) std::abort();
  }
  return 0;
}
