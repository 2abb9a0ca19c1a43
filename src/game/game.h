// The windowed game's state: `Game` holds the program's own records (the
// settings, the devices and the pointer, the shell, the maps, the interface
// state, the audio, the camera and the GPU records of the scenes) and one
// `Session`, the run's simulation (session/session.h), and answers the few
// questions every step asks of it (the held keys, the toasts, the menu
// background). It includes only record headers: the steps that take `Game&`
// live in modules it does not include. The loop itself is game_loop.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/app.h"
#include "game/activity/architect.h"
#include "game/dev_script.h"
#include "game/game_event_time.h"
#include "game/activity/game_dive_read.h"
#include "game/game_camera.h"
#include "game/game_cockpit_frame.h"
#include "session/session_flight.h"
#include "game/game_key_state.h"
#include "game/game_map_state.h"
#include "game/game_timing.h"
#include "session/session_world.h"
#include "game/input_joystick.h"
#include "flight/flight_pads.h"
#include "net/net_link.h"
#include "ui/shell_nebula.h"
#include "ui/shell_stars.h"
#include "session/session.h"
#include "view/scene_views.h"
#include "core/settings.h"
#include "render/overlay_text.h"
#include "audio/audio.h"
#include "ui/bay.h"
#include "ui/hud_layout.h"
#include "ui/hud_nav.h"
#include "ui/shell.h"
#include "ui/station_window.h"
#include "ui/ui_clay.h"

struct Game {
  App* app = nullptr;
  Settings settings{};

  // input
  Joystick_State joystick;
  Joy_Held joy_held;
  float mouse_dx = 0, mouse_dy = 0;  // this frame's motion for the flight (pointer hidden)
  Event_Clock event_clock;            // when the window system's events happened
  Ui_Mouse mouse;                    // buttons, click, wheel and motion of this frame's events
  Station_List_Keys list_keys;       // the station lists' keys of this frame's events
  Ui_Pointer_State pointer;
  // The size the last frame was drawn at, which the pointer maps through (0 before the first).
  int drawn_w = 0, drawn_h = 0;
  Dev_Script script;
  Key_Command_State keys;
  Mouse_Stick mouse_stick;  // the mouse as a self-centring stick, for the pilot's command

  // world
  Scene_Views scene_views;  // the GPU records of the star systems, the demo, the orbit-lines switch

  // flight and view
  Camera camera;
  Camera_View_State view;
  Shell_State shell;         // the menu shell
  Shell_Requests shell_req;  // what the menu asked for, carried out at step 27
  bool map_open = false;
  Game_Maps maps;  // the system map's view and the surface map
  Architect_State architect;  // the prop editing of the architect token
  Session session;            // the run's simulation: clock, scenes, flight, link, system, activities
  Dive_Reading dive_reading;  // a large level read for an offer, while one is
  Dive_Reads_Dropped dive_reads_dropped;
  bool headlights = true;
  Pad_Effects pads{};  // the mule's pads and sparks, reset with every new hull
  Cockpit_Frame cockpit;

  // docked: the station window's tab, the fitting bay, the selected slot and
  // the lists' places, and the station actions the interface chose this
  // frame
  int64_t dock_tab = 0;  // 0 MARKET, 1 SHIPYARD, 2 FITTING
  Bay_State bay;
  bool bay_refresh = false;
  std::string selected_slot;
  Station_Lists station_lists;  // where each list of the window and the bay stands
  Ui_Actions ui_actions;

  // the menu background: two star fields (on the heap, ~50 KB each) and the
  // nebula puffs
  std::unique_ptr<Shell_Stars> stars_near, stars_far;
  Nebula_Puffs nebula{};

  // loop
  Loop_Timing timing;
  Cruise_Phase cruise_cue = Cruise_Phase::Off;  // the cruise phase seen in the last frame
  double ground_clearance = -1;
  bool fullscreen_applied = false;  // the window's fullscreen state

  Overlay_Batch overlay;
  std::optional<Ui_Box> status_box;  // where this frame's status panel lies; the HUD's labels keep off it
  std::optional<Ui_Box> window_box;  // the station window (or the bay's panel) of this frame: nothing goes over it
  Hud_Taken hud_taken;               // what the frame has covered, for the HUD's texts to keep off (storage reused)
  Audio audio;

  uint64_t toasts_echoed = 0;  // link toasts a scripted run has logged
};

// The held-key sources of this frame: keyboard, joystick buttons, script.
Held_Sources game_held_sources(Game& g);

// A toast on the link's list, from the frame time.
void game_toast(Game& g, std::string_view text, uint32_t colour);

// Whether the menu background is shown: the menu open before launch.
bool game_menu_background(const Game& g);
