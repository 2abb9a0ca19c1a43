// The launcher program: its command line, the screen it draws each frame and
// the whole run from start-up to shutdown.
#pragma once

#include <SDL2/SDL.h>

#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_news.h"
#include "launcher/launcher_ui.h"
#include "update/updater.h"
#include "update/updater_health.h"

constexpr const char* kLauncherVersion = QIV_VERSION;

enum class Launcher_Command { Run, Version, Update };
// The first of "--version" and "--update" among the arguments acts; every
// other argument is ignored.
Launcher_Command launcher_command(int argc, const char* const* argv);

// A status text of more than 28 characters: its first 25 bytes and "...".
std::string cut_status(std::string_view text);
// The status line's rows: a text of more than 28 characters goes on to a
// second row, so the end of a long text ("development tree - updates
// disabled") is seen. The first row ends at its last " - " or ": " within
// the first 28 characters (the first of these kinds found, in that order)
// when the rest then fits the second row; otherwise at its last space there,
// so a long reason is laid from the first row on. The second row is cut as
// cut_status does. One row when it fits, or has no such break.
std::vector<std::string> status_rows(std::string_view text);
// The same rows when each is no wider than the left column in `font`; else
// rows of as many characters (up to 28) as the column holds, broken by the
// same rule, the second cut with "..." to the column.
std::vector<std::string> status_rows(std::string_view text, const Launcher_Font& font);
// The directory part of the version line: with room characters
// ((340 - version part width) / 12), a longer directory shows as "..." and
// its last room - 3 bytes (when room is above 4).
std::string version_dir_part(std::string_view dir, float version_part_width);

// The game's command line: "<install>/qiv-talvor" when that file exists,
// else the bare name found on the PATH, and the launch token.
std::vector<std::string> game_command(const std::string& install);

struct Launcher_Screen {
  Launcher_Font mono, ui;
  Plating plating;
  SDL_Texture* background = nullptr;
  Health_Report health;
  bool installed = false;
  std::string local_error;
  Pointer pointer;
  News_Layout_Cache news_layout;
};

// What the player asked for on this frame.
struct Screen_Actions {
  bool play = false, retry = false, quit = false;
  std::string open_link;  // an offer's resolved link, when one was clicked
};

// The health report is ok, and the copy is a development tree or current.
bool ready_to_play(const Launcher_Screen& s, Update_State state);

// What the screen shows that the workers publish, read once per frame.
struct Screen_Inputs {
  Update_State state = Update_State::Idle;
  std::string message;  // the updater's message
  std::string version;  // the release found
  std::string install_dir;  // as shown to people
  News_Snapshot news;
};
Screen_Inputs screen_inputs();

// A button of the left panel (button_rect(y)) and what it does.
enum class Screen_Button_Action { Play, Retry, Quit };
struct Screen_Button {
  float y = 0;
  std::string label;
  bool primary = false;
  Screen_Button_Action action = Screen_Button_Action::Quit;
};

// Where everything of the screen goes: the left panel's texts and fills in
// drawing order, its buttons, the news panel's heading and its list. Each
// text keeps inside its box.
struct Screen_Layout {
  bool ready = false;
  std::vector<Draw_Op> left;
  std::vector<Screen_Button> buttons;
  std::vector<Draw_Op> right;
  const std::vector<Draw_Op>* news = nullptr;  // held by the screen's news cache
  const Offer* clicked_offer = nullptr;
};
Screen_Layout layout_screen(Launcher_Screen& s, const Screen_Inputs& in);

// Draws the whole window (1080 x 700) for the current update and news state.
Screen_Actions draw_screen(SDL_Renderer* r, Launcher_Screen& s);

// The program: start-up, frame loop, shutdown; the process exit code.
int launcher_run(int argc, char** argv);
