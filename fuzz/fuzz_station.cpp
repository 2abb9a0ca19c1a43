// The docked station window: any bytes as the link's raw market, contracts,
// shipyard and fitting views must lay out every tab and the bay's side panel
// without a fault, with at most a bounded number of rows drawn; the fitting
// view also builds the bay's sockets on the hull model it names (the
// generated models of this tree), one per slot at most. The lists stand
// scrolled.
//
// Input: the four views one after another, separated by NUL bytes (a view
// that is missing is empty).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/core_assets.h"
#include "net/net_link.h"
#include "render/anim_model.h"
#include "ui/bay.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    clay_ui_init();
    assets_root = QIV_FUZZ_ASSETS_ROOT;
    ready = true;
  }
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  Link link;
  link.system.docked = true;
  Link_View_Text* views[] = {&link.told.market_view, &link.told.contracts_view, &link.told.shipyard_view,
                             &link.told.fitting_view};
  for (Link_View_Text* v : views) {
    const size_t nul = rest.find('\0');
    *v = std::string(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  Ui_Frame_Input in;
  in.link_up = true;
  in.link = &link;
  in.selected_slot = "p1";
  // Every list scrolled to a place taken from the input's length (past the
  // end of most), the wheel turned over whichever the pointer is on.
  in.station_scroll.first.fill(size % 300);
  in.scroll_input.wheel = float(int(size % 5) - 2);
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

  View view;
  if (bay_view_parse(link.told.fitting_view, view)) {
    Bay_State bay;
    bay.selected = int64_t(size % 7) - 1;
    bay.hover = 2;
    bay_build(bay, view, nullptr);
    if (bay.sockets.size() > view.slots.size() || bay.hover != -1) std::abort();
    if (bay.selected >= int64_t(bay.sockets.size())) std::abort();
    for (const Bay_Socket& s : bay.sockets) {
      const bool from_view = std::any_of(view.slots.begin(), view.slots.end(), [&](const View::Slot& v) {
        return v.id == s.id && !v.mount.empty() && s.fitted == !v.part_name.empty();
      });
      if (!from_view) std::abort();
    }
    for (float x : {0.0f, 640.0f, 1279.0f})
      if (bay_pick_socket(bay, x, 360.0f, 65.0f) >= int64_t(bay.sockets.size())) std::abort();
    bay_free(bay);
  } else if (!view.model.empty() || !view.slots.empty()) {
    std::abort();  // a refused view is left empty
  }
  // Any valid name adds a cache entry: start each input from an empty cache.
  anim_cache_destroy(nullptr);
  return 0;
}
