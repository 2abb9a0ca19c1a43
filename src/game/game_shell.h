// The frame loop's side of the menu shell and the interface: the shell at
// start-up, the pointer step, the frame's one layout painted at once, the
// fullscreen switch and the volumes. What the menu asks for (LAUNCH, EXIT TO
// LOGIN, QUIT) is only recorded here, in Game::shell_req; the loop carries it
// out at step 27 (game_loop.h). Main thread only.
//
// Where the loop calls it:
//   start-up, after the login fields:   game_shell_startup
//   event step:                          game_shell_event (every event)
//   after the events (step 5):           game_pointer_step
//   interface layout (step 25):          game_interface_layout
//   settings applied (step 26):          game_apply_settings
#pragma once

#include <string_view>

union SDL_Event;
struct Ui_Pointer_Input;
struct App;
struct Game;
struct Ui_Frame_Input;

// The shell opens on the login page unless a developer script is given
// without --shell; open, text input runs and the start-up sound plays;
// closed, text input (which the window system starts with) is stopped.
void game_shell_startup(Game& g, const App& app);

// The mouse's part of an event (buttons, wheel, motion) and, while the shell
// is open, its keys and text. True when the shell took the event.
bool game_shell_event(Game& g, const SDL_Event& e);

// Whether the pointer is shown: menu open, system map open, or docked online.
bool game_pointer_shown(const Game& g);
// The pointer of this frame: the mouse in window pixels with the window's
// size, or a developer-script click's place on the canvas while it lasts.
Ui_Pointer_Input game_pointer_input(const Game& g);
// The pointer of this frame on the canvas.
void game_pointer_canvas(const Game& g, float& x, float& y);
// Whether the pointer is over the station window (or the bay's panel) where
// the last frame laid it out: what the window shows there is the window's,
// the wheel and a click included.
bool game_pointer_on_window(const Game& g);
// Step 5: relative mouse mode, the motion for the flight, the layout's pointer
// and the hover sound.
void game_pointer_step(Game& g);

// The interface's view of this frame's game state (for the in-game layout).
Ui_Frame_Input game_ui_frame_input(Game& g);
// Step 25: the menu's page, or the in-flight layout (status panel and, docked
// online, the station window), painted into the overlay.
void game_interface_layout(Game& g);

// Step 26: the fullscreen setting (not in the software profile) and volumes.
void game_apply_settings(Game& g);
