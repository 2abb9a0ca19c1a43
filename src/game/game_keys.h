// The pilot's key commands in flight: a key-down that the menu shell did not
// take goes to the naming prompt, the architect keys, the bound press
// actions, and last the fixed keycodes behind them. Each command checks the
// game state, changes it, may send one message to the game server and may
// raise a toast. Main thread only, inside the event step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/game_key_state.h"
#include "terrain/surface_features.h"
#include "ui/key_hints.h"
#include "ui/station_scroll.h"

struct Game;
struct Settings;
struct Session;
struct Flight_Frame;
struct Flight_Events;
struct Link;
struct Remote_Pose;
struct Scene_Set;
struct Scene_Views;
struct Game_Maps;
struct Architect_State;
struct Shell_State;
struct Camera_View_State;

// The records the commands read and change, taken from the game for one
// key. Each names the record it stands for.
struct Key_Frame {
  Key_Command_State& keys;
  Architect_State& architect;  // the architect keys
  const Settings& settings;
  std::string_view architect_token;  // empty when the run has none
  Session& session;                  // the dive and the ghost run
  Flight_Frame& flight;
  Flight_Events& events;  // the toasts and sounds the commands raise
  Link& link;
  const std::vector<Remote_Pose>& remote_poses;  // the other ships where the last frame showed them
  Scene_Set& scenes;
  Scene_Views& scene_views;  // the orbit-lines switch
  Game_Maps& maps;
  bool& map_open;
  Shell_State& shell;
  Camera_View_State& view;
  bool& headlights;
  double frame_time = 0;
  // Docked, the keys that scroll the station window's list under the
  // pointer are counted here (none when null).
  Station_List_Keys* list_keys = nullptr;
};

// One key-down that is not a repeat, while the menu shell is closed.
void key_command(Game& g, uint32_t scancode, int32_t keycode);
void key_command(Key_Frame& kf, uint32_t scancode, int32_t keycode);

// Typed text while the menu shell is closed: only the naming prompt takes it.
void key_text_input(Game& g, std::string_view text);
void key_text_input(Key_Frame& kf, std::string_view text);

// The keys the hints name, as `s` binds them.
Key_Hints key_hints_of(const Settings& s);
