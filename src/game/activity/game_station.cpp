/*
 * Applies the station window's choices to the loop's state first, then builds the server requests
 * from the result. The same state, tab and bay, decides which views are asked for.
 */
#include "game/activity/game_station.h"

#include <string>

#include "game/game.h"
#include "game/game_link.h"
#include "net/dock.h"
#include "net/net_link.h"
#include "session/session_dock.h"
#include "ui/bay.h"
#include "ui/station_window.h"

int64_t bay_socket_index(const Bay_State& bay, const std::string& id) {
  int64_t found = -1;
  for (size_t i = 0; i < bay.sockets.size(); ++i)
    if (bay.sockets[i].id == id) found = int64_t(i);
  return found;
}

void docked_actions(Game& g, const Ui_Actions& a) {
  if (a.tab >= 0) g.dock_tab = a.tab;
  if (a.bay) {
    g.bay.open = !g.bay.open;
    if (g.bay.open) g.bay_refresh = true;
  }
  if (!a.slot.empty()) {
    g.selected_slot = a.slot;
    // A slot the bay has no socket for still becomes the selected slot, but the bay keeps its own
    // selection.
    if (const int64_t s = bay_socket_index(g.bay, a.slot); s >= 0) g.bay.selected = s;
  }
  station_lists_apply(g.station_lists, a.scroll_list, a.scroll_first);
  Dock_Requests r;
  r.undock = a.undock;
  r.buy = a.buy;
  r.sell = a.sell;
  r.contract = a.contract;
  r.fitting = a.tab == 2;
  // Taken after the slot choice above, so a slot picked in this same frame is the one the part
  // goes to.
  r.install_slot = g.selected_slot;
  r.part = a.part;
  r.strip = a.strip;
  r.recore = a.recore;
  r.alloc = a.alloc;
  r.hull = a.hull;
  r.module_buy = a.module_buy;
  r.module_sell = a.module_sell;
  r.repair = a.repair;
  r.refuel = a.refuel;
  dock_send_all(g.session.connection.link, dock_request_texts(r));
  // (A click on FITTING asks for a fresh sheet each time; this docking need
  // not ask for it again.)
  if (r.fitting) g.session.connection.views_asked.fitting = true;
}

void station_lists_step(Game& g) {
  // Docked counts only while the link is up, so a lost link reads as undocked here.
  station_lists_follow(g.station_lists, game_link_up(g) && g.session.connection.link.system.docked, g.selected_slot);
}

void station_views_ask(Game& g) {
  const Link& link = g.session.connection.link;
  dock_views_ask(g.session.connection, dock_window_views(g.dock_tab, g.bay.open, dock_at_pad(link)));
}
