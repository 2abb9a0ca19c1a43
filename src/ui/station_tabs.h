// The SHIPYARD and FITTING tab bodies of the station window and the fitting
// bay's side panel, and the station views they and the market draw from:
// each read from the link's view text once per text, not once per frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_server_msgs.h"

struct Link;
struct Market_View;
struct Ui_Actions;
struct Ui_Frame_Input;

struct Shipyard_Hull {
  std::string id;
  std::string name;
  int64_t price = 0;
  int64_t cargo_cap = 0;
  double max_speed = 0;  // m/s
  double dive_hull = 0;
  int64_t slots = 0;
};

struct Shipyard_Module {
  std::string id;
  std::string name;
  int64_t price = 0;
  int64_t cargo_bonus = 0;
  double speed_mult = 1;  // 1 = no change
  double dive_bonus = 0;
};

// Each list holds the first kStationListMax entries of the view's; the
// whole lengths are kept beside them.
struct Shipyard_View {
  std::vector<Shipyard_Hull> hulls;
  std::vector<Shipyard_Module> modules;
  Link_Loadout_View current;  // its modules: the first kStationListMax fitted
  size_t hulls_listed = 0;
  size_t modules_listed = 0;
  size_t current_modules_listed = 0;
};

struct Fitting_Option {
  std::string id;
  std::string name;
  int64_t size = 0;
  double mass = 0;   // kg
  double power = 0;  // MW drawn; a producer's is negative
  double heat = 0;
  int64_t price = 0;
};

struct Fitting_Slot {
  std::string id;
  std::string type;
  int64_t size = 0;
  std::string part_id;    // empty when nothing is fitted
  std::string part_name;  // empty when nothing is fitted
  double condition = 1;   // 1 = intact
  std::vector<Fitting_Option> options;  // the first kSlotOptionsMax listed
  size_t options_listed = 0;
};

struct Fitting_Summary {
  double mass = 0;        // kg
  double power_out = 0;   // MW available
  double power_draw = 0;  // MW used
  double heat_out = 0;
  double heat_diss = 0;
  int64_t cargo_cap = 0;
  double shield = 0;
  int64_t value = 0;  // credits
  int64_t piles = 0;
  double core_mwh = 0;
  double core_burn = 0;
};

struct Fitting_Alloc {
  double drive = 0, shield = 0, weapon = 0;
};

struct Fitting_View {
  std::string hull_name;
  std::string model;
  std::vector<Fitting_Slot> slots;  // the first kStationListMax listed
  size_t slots_listed = 0;
  Fitting_Summary summary;
  Fitting_Alloc alloc;
  double max_speed = 0;  // m/s
  double accel_fwd = 0;  // m/s2
  double accel_man = 0;  // m/s2
  std::vector<std::string> problems;  // the first kStationListMax listed
  size_t problems_listed = 0;
  int64_t credits = 0;
  double grav_rating_g = 0;
  int64_t recore_cost = 0;
};

// False (and an empty view) when the text is not a view of that shape.
bool shipyard_view_read(std::string_view text, Shipyard_View& out);
bool fitting_view_read(std::string_view text, Fitting_View& out);

// The link's station views read into records. A record is read when the
// link's text for it is new (a message came, or the text was set) and then
// kept, so every frame draws from the same record and a frame's cost does not
// grow with the size of what the server sent. Null when the text is empty or
// does not read as that view. A record stays valid until the next call for
// the same view with another text.
const Market_View* station_market_view(const Link& link);
const Link_Contracts_View* station_contracts_view(const Link& link);
const Shipyard_View* station_shipyard_view(const Link& link);
const Fitting_View* station_fitting_view(const Link& link);
// View texts read into records so far, every view counted.
uint64_t station_view_reads();

// The six slot types the CORE column lists; every other type is a module's.
bool fitting_core_kind(std::string_view type);
// (1 - burn / capacity) x 100, or 100 without a capacity.
double fitting_core_percent(const Fitting_Summary& s);

// One slot column of the fitting tab: the core slots or the module slots,
// as many as fit `room` in height from where the column stands, with how
// many lie above and below them.
void fitting_slot_list(const Ui_Frame_Input& in, Ui_Actions& act, const Fitting_View& view, std::string_view id,
                       std::string_view title, bool core, float room = 1e6f);

// The tab bodies, drawn inside the window between its header and actions.
// `room`: the height the window leaves them; each line a body adds to the
// window takes the window's gap above it out of it too.
void shipyard_body(const Ui_Frame_Input& in, Ui_Actions& act, float room);
void fitting_body(const Ui_Frame_Input& in, Ui_Actions& act, float room);
// Drawn by the window in its place while the bay is open.
void bay_side_panel(const Ui_Frame_Input& in, Ui_Actions& act);
