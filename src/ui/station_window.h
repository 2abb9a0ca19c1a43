// The docked station window: market and contracts, the shipyard and fitting
// tabs, and the fitting bay's side panel while the bay is shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/station_scroll.h"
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
  int64_t scroll_list = -1;  // a list the wheel or a list key moved (Station_List); -1 none
  size_t scroll_first = 0;   // the row it stands at from the next frame on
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
  std::vector<Market_Lot_View> lots;  // the first kStationListMax listed
  size_t lots_listed = 0;             // the list's whole length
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

// Entries of one list of a station view that are read (market lots,
// hulls, modules, fitting slots, problems): each list shows the rows that
// fit its room and scrolls through the rest; entries past this bound are
// only counted, so a view of a million entries costs no more to hold than
// one of this many.
constexpr size_t kStationListMax = 256;
// A slot's options read: as many as a list, so every option of a slot can
// be scrolled to and fitted.
constexpr size_t kSlotOptionsMax = kStationListMax;
// No list draws more rows than this: the window is under 480 units tall and
// no row is shorter than a line of size 12 (15.6 units).
constexpr size_t kStationRowsMax = 48;

// The window's width, padding and the gap between its children: its tab
// bodies are 912 units wide.
constexpr float kStationWindowWidth = 940;
constexpr uint16_t kStationWindowPadding = 14;
constexpr uint16_t kStationWindowGap = 5;
constexpr float kStationBodyWidth = kStationWindowWidth - 2 * kStationWindowPadding;
constexpr uint16_t kHeaderGap = 10;

// Said in place of a view that was asked for in this docking and has not
// come yet.
constexpr std::string_view kStationWaiting = "WAITING FOR THE STATION";

void station_text(std::string_view text, Ui_Colour colour, uint16_t size);
// A text of groups parted by runs of blanks ("5300 kg  12.3 m/s2  ..."): when
// wider than `width` it breaks between groups, never inside one (unless a
// group is wider than a line), so a number keeps its unit and a label its
// value. Gives the height it takes.
float station_group_text(std::string_view text, Ui_Colour colour, uint16_t size, float width);

// A text broken to a width (ui_break_text) and the height it then takes.
struct Station_Text {
  std::string text;
  float height = 0;
};
Station_Text station_fit_text(std::string_view text, uint16_t size, float width);

// The room a row's text has when `count` elements `beside` wide in all
// follow it after a spacer, `gap` apart.
float station_text_room(float row_width, uint16_t gap, float beside, size_t count);

// The lines about a list's rows: how many rows lie above the first shown
// ("3 above") and after the last (station_more_text, of a list `listed`
// long with `count` of it read); none when there are none.
void station_above_line(size_t above);
void station_more_line(const Station_Fit& fit, size_t count, size_t listed);
// Called while the element that holds a list is open: when the pointer is
// over it and this frame's wheel or list keys move the list, the actions
// say where it goes from the next frame on.
void station_list_scroll(const Ui_Frame_Input& in, Station_List list, const Station_Fit& fit, Ui_Actions& act);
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
