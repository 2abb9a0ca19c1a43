// The 32 bindable input actions, in their fixed order (the settings file and
// the bindings page index them by this number).
#pragma once

#include <cstdint>
#include <string_view>

enum class Action : int {
  Thrust_Fwd,
  Thrust_Back,
  Strafe_Left,
  Strafe_Right,
  Thrust_Up,
  Thrust_Down,
  Roll_Left,
  Roll_Right,
  Boost,
  Brake,
  Fire,
  Assist,
  View,
  Map,
  Nav_Cycle,
  Cruise,
  Dock,
  Jump,
  Attack,
  Race,
  Interact,
  Throttle_Full,
  Throttle_75,
  Throttle_Half,
  Throttle_25,
  Throttle_Zero,
  Target_Cycle,
  Gear,
  Orbit_Lines,
  Locators,
  Sensor,
  Lights,
};

constexpr int kActionCount = 32;

// The member name of an action ("Thrust_Fwd"), as the settings file writes it.
std::string_view action_name(Action a);

// Default SDL scancode of each action.
uint32_t action_default_scancode(Action a);
