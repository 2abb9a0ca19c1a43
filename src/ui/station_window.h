// The docked station window: market and contracts, the shipyard and fitting
// tabs, and the fitting bay's side panel while the bay is shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// One frame of the window (or the bay's side panel) inside the open layout;
// only while linked and docked.
void dock_modal(const Ui_Frame_Input& in, Ui_Actions& act);
