// What the pilot's key commands keep for the run (the commands themselves
// are game_keys.h).
#pragma once

#include <cstdint>
#include <string>

#include "terrain/surface_features.h"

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

// No combat target: a session's target means nothing to the next one.
inline void key_target_clear(Key_Command_State& k) {
  k.target_name.clear();
  k.target_site.clear();
}
