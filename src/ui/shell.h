// The menu shell: the login page, the settings page and the pause page, with
// their keys and typed text. While it is open it owns the keyboard and the
// pointer is shown. It edits the live settings in place (pilot and server
// are the settings' own fields) and raises requests that the frame loop
// carries out: LAUNCH, EXIT TO LOGIN, QUIT, RESUME.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/input_actions.h"

struct Settings;

struct Shell_State {
  bool open = false;
  bool in_game = false;  // opened from flight: the pause page leads back
  int64_t page = 0;      // kShellLogin, kShellSettings, kShellPause
  int64_t focus = 0;     // 0 none, 1 pilot, 2 password, 3 server
  bool capturing = false;
  Action capture_action = Action::Thrust_Fwd;
  char status[128] = {};  // the login page's status line
  int64_t status_len = 0;
  char password[64] = {};  // typed on the login page, never saved
  int64_t password_len = 0;
  bool text_input = false;  // SDL text input is on for the window
};

constexpr int64_t kShellLogin = 0;
constexpr int64_t kShellSettings = 1;
constexpr int64_t kShellPause = 2;
constexpr int64_t kShellFieldMax = 63;

// What the pages asked for this frame (the loop carries them out). A launch
// raised by Return waits until the loop's launch step clears it.
struct Shell_Requests {
  bool launch = false;
  bool exit_to_login = false;
  bool quit = false;
  bool resume = false;
};

// What the pages show that is not shell state.
struct Shell_Env {
  bool caps_lock = false;
  bool software_profile = false;
  std::string_view version;
};

std::string_view shell_status(const Shell_State& sh);
// Sets the status line (cut to 127 bytes).
void shell_set_status(Shell_State& sh, std::string_view text);

// Starts or stops the window's text input (and records it).
void shell_text_input(Shell_State& sh, bool on);
// Escape in flight: the pause page, text input on.
void shell_open_pause(Shell_State& sh);
// A refused login or a closed session: the login page with the password
// focused, text input on.
void shell_open_login(Shell_State& sh, std::string_view status);
// Closes the shell and stops text input.
void shell_close(Shell_State& sh);

// A non-repeat key-down while open (SDL keycode and scancode). A running
// capture takes the key first.
void shell_key(Shell_State& sh, Settings& s, int32_t keycode, uint32_t scancode, Shell_Requests& req);
// Typed text while open: printable bytes into the focused field.
void shell_text(Shell_State& sh, Settings& s, std::string_view text);
// Declares the open page's layout (between ui_begin_layout and
// ui_end_layout) and returns the page's requests.
Shell_Requests shell_layout(Shell_State& sh, Settings& s, const Shell_Env& env);
