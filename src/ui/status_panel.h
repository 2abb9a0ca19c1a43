// The in-flight interface: the status panel at the top left and the in-game
// layout step that also holds the docked station window.
#pragma once

#include <cstdint>
#include <string>

struct Cruise_State;
struct Dive;
struct Ghost_Run;
struct Race;
struct Link;
struct Ship_State;
struct System_Scene;

// Built by the frame loop each frame just before the in-game layout; the
// interface only reads it.
struct Ui_Frame_Input {
  bool link_up = false;
  const Cruise_State* cruise = nullptr;
  const Dive* dive = nullptr;
  const Ghost_Run* ghost = nullptr;
  const Race* race = nullptr;
  const Link* link = nullptr;
  const Ship_State* ship = nullptr;
  const System_Scene* scene = nullptr;
  bool scene_loaded = false;
  bool assist = false;
  float throttle = 0;    // -1..1, negative is reverse
  float fps = 0;         // smoothed
  float speed = 0;       // m/s
  double agl = -1;       // ground clearance, m; negative when unknown
  int64_t ground_body = -1;
  bool architect = false;
  int64_t dock_tab = 0;  // 0 MARKET, 1 SHIPYARD, 2 FITTING
  std::string selected_slot;
  bool bay_open = false;
};
