/*
 * Keeps one constant table of names and default scancodes and answers both lookups by the action's
 * number.
 */
#include "core/input_actions.h"

namespace {

struct Action_Info {
  std::string_view name;
  uint32_t scancode;
};

// Rows follow the order of Action, because the lookups index by its value: Boost is 8 and reads
// row 8, scancode 225.
constexpr Action_Info kActions[kActionCount] = {
    {"Thrust_Fwd", 26},    {"Thrust_Back", 22},  {"Strafe_Left", 4},   {"Strafe_Right", 7},
    {"Thrust_Up", 21},     {"Thrust_Down", 9},   {"Roll_Left", 20},    {"Roll_Right", 8},
    {"Boost", 225},        {"Brake", 27},        {"Fire", 44},         {"Assist", 29},
    {"View", 25},          {"Map", 16},          {"Nav_Cycle", 17},    {"Cruise", 6},
    {"Dock", 10},          {"Jump", 13},         {"Attack", 14},       {"Race", 5},
    {"Interact", 40},      {"Throttle_Full", 30}, {"Throttle_75", 31}, {"Throttle_Half", 32},
    {"Throttle_25", 33},   {"Throttle_Zero", 34}, {"Target_Cycle", 43}, {"Gear", 15},
    {"Orbit_Lines", 18},   {"Locators", 12},     {"Sensor", 19},       {"Lights", 11},
};

}  // namespace

std::string_view action_name(Action a) {
  int i = static_cast<int>(a);
  // An enum can be cast from any integer, so a value outside 0..31 gets an empty name.
  if (i < 0 || i >= kActionCount) return {};
  return kActions[i].name;
}

uint32_t action_default_scancode(Action a) {
  int i = static_cast<int>(a);
  if (i < 0 || i >= kActionCount) return 0;
  return kActions[i].scancode;
}
