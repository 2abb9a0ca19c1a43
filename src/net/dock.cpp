/*
 * Keeps the link's record of where the ship is docked and which contract is active, and turns
 * station requests into message texts. A dock place arrives as JSON or as a record already read,
 * and both end in the same setter, which clears the old place first. The request builders only
 * return texts in sending order; sending is left to the caller.
 */
#include "net/dock.h"

#include <cmath>

#include "core/core_json_read.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_server_msgs.h"

bool dock_place_read(std::string_view text, Dock_Place& out) {
  return json_read_keys(text, out, [](Json_Reader& f, Dock_Place& d) {
    f.text("place_id", d.place_id);
    f.text("name", d.name);
    f.text("kind", d.kind);
    f.text("house", d.house);
  });
}

// Empty or unreadable text becomes a null place, so the overload below clears the old one instead
// of keeping stale names.
void link_set_dock_place(Link& link, std::string_view json_text) {
  Dock_Place d;
  link_set_dock_place(link, !json_text.empty() && dock_place_read(json_text, d) ? &d : nullptr);
}

void link_set_dock_place(Link& link, const Dock_Place* place) {
  link_clear_dock_place(link);
  if (!place) return;
  link.system.dock_name = place->name;
  link.system.dock_kind = place->kind;
  link.system.dock_house = place->house;
}

void link_clear_dock_place(Link& link) {
  link.system.dock_name.clear();
  link.system.dock_kind.clear();
  link.system.dock_house.clear();
}

// Clearing first covers a null view and a list without an active contract. With contracts A
// (inactive), B and C (both active), B is taken.
void link_set_active_contract(Link& link, const Link_Contracts_View* view) {
  link.told.active_contract.clear();
  link.told.contract_premium = 0;
  if (!view) return;
  for (const Link_Contract& c : view->contracts) {
    if (!c.active) continue;
    link.told.active_contract = c.name;
    link.told.contract_premium = c.premium;
    return;
  }
}

bool dock_at_pad(const Link& link) { return !link.system.dock_name.empty() && link.system.dock_kind == "pad"; }

// "pad" gives two views; any other kind, even an empty one, gives three. Fitting stays off here.
Dock_Views dock_edge_views(std::string_view dock_kind) {
  Dock_Views v;
  v.market = v.contracts = true;
  v.shipyard = dock_kind != "pad";
  return v;
}

std::vector<std::string> dock_view_texts(const Dock_Views& views) {
  std::vector<std::string> out;
  if (views.market) out.push_back(client_msg_market());
  if (views.contracts) out.push_back(client_msg_contracts());
  if (views.shipyard) out.push_back(client_msg_shipyard());
  if (views.fitting) out.push_back(client_msg_fitting());
  return out;
}

std::vector<std::string> dock_view_requests(std::string_view dock_kind) {
  return dock_view_texts(dock_edge_views(dock_kind));
}

// The ids are string views, so the strings behind them must live until this returns.
std::vector<std::string> dock_request_texts(const Dock_Requests& r) {
  std::vector<std::string> out;
  if (r.undock) out.push_back(client_msg_undock());
  if (!r.buy.empty()) out.push_back(client_msg_buy(r.buy));
  if (!r.sell.empty()) out.push_back(client_msg_sell(r.sell));
  if (!r.contract.empty()) out.push_back(client_msg_contract_accept(r.contract));
  if (r.fitting) out.push_back(client_msg_fitting());
  if (!r.install_slot.empty() && !r.part.empty()) out.push_back(client_msg_fit_install(r.install_slot, r.part));
  if (!r.strip.empty()) out.push_back(client_msg_fit_remove(r.strip));
  if (r.recore) out.push_back(client_msg_fit_recore());
  const auto& a = r.alloc;
  // NaN differs from 0, so it passes this test and is dropped by the finite check, which must come
  // before the result is dereferenced. With {0.5, 0, 0} all three values are sent.
  if (a[0] != 0 || a[1] != 0 || a[2] != 0) {
    if (std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]))
      out.push_back(*client_msg_fit_alloc(a[0], a[1], a[2]));
  }
  if (!r.hull.empty()) out.push_back(client_msg_hull_buy(r.hull));
  if (!r.module_buy.empty()) out.push_back(client_msg_module_buy(r.module_buy));
  if (!r.module_sell.empty()) out.push_back(client_msg_module_sell(r.module_sell));
  if (r.repair) out.push_back(client_msg_fit_repair());
  if (r.refuel) out.push_back(client_msg_refuel());
  return out;
}
