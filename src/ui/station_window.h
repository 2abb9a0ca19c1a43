// The docked station window: market and contracts, the shipyard and fitting
// tabs, and the fitting bay's side panel while the bay is shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

struct Ui_Frame_Input;

// The station actions the player chose this frame. The frame loop clears it
// (tab -1) before the in-game layout, the window writes it, and the loop acts
// on it later in the same frame. Empty strings mean nothing chosen.
struct Ui_Actions {
  bool undock = false;
  bool repair = false;
  bool refuel = false;
  std::string buy;          // commodity id
  std::string sell;         // commodity id
  std::string contract;     // facility id
  std::string hull;         // hull id
  std::string module_buy;   // module id
  std::string module_sell;  // module id
  int64_t tab = -1;         // 0 MARKET, 1 SHIPYARD, 2 FITTING; -1 none
  std::string slot;         // slot id
  std::string part;         // option id
  std::string strip;        // slot id
  std::array<double, 3> alloc{};  // drive, shield, weapon; all 0 when none clicked
  bool bay = false;         // the bay toggle
  bool recore = false;
};

// Back to the cleared state: every field empty, tab -1.
void ui_actions_clear(Ui_Actions& a);

struct Market_Lot_View {
  std::string commodity;  // the id trades name
  int64_t buy = 0;        // price to buy
  int64_t sell = 0;       // price when selling
  int64_t stock = 0;
  int64_t held = 0;       // units in the hold
};

struct Market_View {
  std::string station;
  int64_t credits = 0;
  int64_t cargo_used = 0;
  int64_t cargo_cap = 0;
  std::vector<Market_Lot_View> lots;
};

// False (and an empty view) when the text is not a market view.
bool market_view_read(std::string_view text, Market_View& out);

// One frame of the window (or the bay's side panel) inside the open layout;
// only while linked and docked.
void dock_modal(const Ui_Frame_Input& in, Ui_Actions& act);

// The caption above the contract rows.
void contracts_caption();

// ---- pieces shared by the window's tab bodies

constexpr Ui_Colour kStationGreen{140, 220, 150, 255};
constexpr Ui_Colour kStationMuted{140, 152, 172, 255};
constexpr Ui_Colour kStationAmber{255, 170, 70, 255};
constexpr Ui_Colour kStationRed{255, 90, 70, 255};
constexpr Ui_Colour kStationWhite{225, 232, 245, 255};
constexpr Ui_Colour kStationPanel{16, 22, 34, 215};
constexpr Ui_Colour kStationBorder{70, 88, 118, 255};

// Rows drawn of any one server list. The window does not scroll and about
// twenty rows fill the canvas, so rows past this would only cost layout time
// off screen; a hostile view of thousands of entries stays cheap.
constexpr size_t kStationRowsMax = 48;

// The window's width and padding: its tab bodies are 912 units wide.
constexpr float kStationWindowWidth = 940;
constexpr uint16_t kStationWindowPadding = 14;

void station_text(std::string_view text, Ui_Colour colour, uint16_t size);
// A text of groups parted by runs of blanks ("5300 kg  12.3 m/s2  ..."): when
// wider than `width` it breaks between groups, never inside one, so a number
// keeps its unit and a label its value.
void station_group_text(std::string_view text, Ui_Colour colour, uint16_t size, float width);
// Opens a row of grow width whose children are centred vertically; the
// caller closes it.
void station_open_row(Ui_Id id, uint16_t gap);
// A fixed-width column panel in the window's colours, of fitting height
// unless told otherwise; the caller closes it.
void station_open_panel(Ui_Id id, float width, uint16_t padding, uint16_t gap, Ui_Sizing_Axis height = ui_fit());
// An element without id whose width grows: what follows sits at the right.
void station_spacer();
// A panel-style button as wide as its label; true when clicked.
bool station_button(std::string_view id, std::string_view label, bool small, bool selected = false,
                    Ui_Cue sound = Ui_Cue::Click);
// ASCII upper case.
std::string station_upper(std::string_view s);
// The id of a row named after a server text: prefixed, so that no text can
// take the id of one of the window's own elements.
Ui_Id station_row_id(std::string_view prefix, std::string_view server_text);
