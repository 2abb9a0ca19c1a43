// The keys the on-screen hints name: the help lines, prompts and toasts say
// which key to press, and that must be the key bound now, not the default.
// The frame loop fills one from the settings (key_hints_of, game_keys.h);
// the defaults here are the texts for the default bindings.
#pragma once

#include <string>

struct Key_Hints {
  // Keys bound to actions, by the word the hints use for them.
  std::string nav = "N";          // Nav_Cycle
  std::string cruise = "C";       // Cruise
  std::string jump = "J";         // Jump
  std::string map = "M";          // Map
  std::string interact = "ENTER";  // Interact
  std::string target = "TAB";     // Target_Cycle
  std::string fire = "SPACE";     // Fire
  std::string move = "WSADRF";    // forward, back, left, right, up, down
  std::string roll = "QE";        // Roll_Left, Roll_Right
  std::string assist = "Z";       // Assist
  std::string brake = "X";        // Brake
  std::string view = "V";         // View
  std::string lights = "H";       // Lights (north up on the surface map)
  // The fixed keys (T tour, U clears the waypoint, Y surface map, X cuts a
  // mass jump, F1-F3 damage, ESC menu) reach their commands only while no
  // press action is bound to them; a hint for a key that cannot act is left out.
  bool tour = true;
  bool clear = true;
  bool surface = true;
  bool abort = true;
  bool damage = true;
  bool menu = true;
  // The station lists' fixed keys that reach them (those no press action
  // took), as the hints name them; empty when none does.
  std::string list_keys = "UP/DOWN PGUP/PGDN HOME/END";
};
