// Docking on the link's side: the place the server docked the ship at, the
// active contract, and the texts of the station requests a docked ship sends.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct Link;
struct Link_Contracts_View;

// Read from the "dock" verdict's data (keys = field names).
struct Dock_Place {
  std::string place_id;
  std::string name;
  std::string kind;   // "pad" for landing pads
  std::string house;
};
// False (and a zeroed record) when the text is not an object of that shape.
bool dock_place_read(std::string_view text, Dock_Place& out);

// The dock place: read from a `Dock_Place` JSON text (cleared first; left
// empty when the text is empty or does not parse), taken from a place read
// (cleared when there is none), or cleared.
void link_set_dock_place(Link& link, std::string_view json_text);
void link_set_dock_place(Link& link, const Dock_Place* place);
void link_clear_dock_place(Link& link);

// The first active contract of the contracts view read becomes
// `active_contract` and `contract_premium` (empty and 0 when none, or when
// the view did not read).
void link_set_active_contract(Link& link, const Link_Contracts_View* view);

// The station window is at a landing pad, where it shows only the market:
// the place has a name and its kind is exactly "pad".
bool dock_at_pad(const Link& link);

// The station's views a docked ship asks for, a flag each.
struct Dock_Views {
  bool market = false;
  bool contracts = false;
  bool shipyard = false;
  bool fitting = false;
};

// The views asked for on the first docked frame: market, contracts, and the
// shipyard unless the place is exactly a "pad".
Dock_Views dock_edge_views(std::string_view dock_kind);
// The request texts of `views`, in the order market, contracts, shipyard,
// fitting.
std::vector<std::string> dock_view_texts(const Dock_Views& views);
// The texts of dock_edge_views, in that order.
std::vector<std::string> dock_view_requests(std::string_view dock_kind);

// What one frame of the station window asks of the server. Empty ids and
// false flags ask nothing; `install_slot` is the selected slot a part is
// fitted to (the part alone asks nothing).
struct Dock_Requests {
  bool undock = false;
  std::string_view buy, sell, contract;
  bool fitting = false;
  std::string_view install_slot, part;
  std::string_view strip;
  bool recore = false;
  std::array<double, 3> alloc{};  // drive, shield, weapon; all 0 asks nothing
  std::string_view hull, module_buy, module_sell;
  bool repair = false;
  bool refuel = false;
};

// The message texts of one frame's requests, in the order they go out.
// Every id is escaped for JSON. An allocation that is not all finite is not
// JSON in two-decimal form, so it is left out.
std::vector<std::string> dock_request_texts(const Dock_Requests& r);
