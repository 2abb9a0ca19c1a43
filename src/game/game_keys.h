// The pilot's key commands in flight: a key-down that the menu shell did not
// take goes to the naming prompt, the architect keys, the bound press
// actions, and last the fixed keycodes behind them. Each command checks the
// game state, changes it, may send one message to the game server and may
// raise a toast. Main thread only, inside the event step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terrain/surface_features.h"
#include "ui/key_hints.h"

struct Game;
struct Settings;

// What the commands keep for the run.
struct Key_Command_State {
  bool locators = false;
  // The combat target: its name, and for a machine site also its body id
  // (empty for a ship).
  std::string target_name;
  std::string target_site;
  int64_t debug_body = -1;  // body of the last debug jump, -1 none
  Naming_Entry naming;      // the prompt naming a star system or a surface feature
};

// One key-down that is not a repeat, while the menu shell is closed.
void key_command(Game& g, uint32_t scancode, int32_t keycode);

// Typed text while the menu shell is closed: only the naming prompt takes it.
void key_text_input(Game& g, std::string_view text);

// The keys the hints name, as `s` binds them.
Key_Hints key_hints_of(const Settings& s);
